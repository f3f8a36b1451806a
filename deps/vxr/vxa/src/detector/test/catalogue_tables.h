#pragma once

// The catalogue's rows as the model tables list them, shared by the
// catalogue and detection-context tests.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dettest {

// Every model version each task's model knows.
const std::map<int, std::vector<std::string>>& KnownVersions();

// The release version of each task per aspect ratio 0 to 4 ("" where there
// is none); tasks without a model of their own are absent.
const std::map<int, std::vector<std::string>>& Releases();

// Rows (task, version) whose own numbers contradict each other: the
// catalogue keeps them and its check refuses them.
const std::set<std::pair<int, std::string>>& KnownContradictions();

}  // namespace dettest
