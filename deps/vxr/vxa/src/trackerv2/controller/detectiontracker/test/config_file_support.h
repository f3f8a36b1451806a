#pragma once

// What the trackers' configuration tests share: a private folder whose one
// configuration file each case writes again and hands to a tracker, the
// numbers a reader keeps as the file writes them, and configuration
// records a test makes on the heap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace cfgtest {

// A private folder with one configuration file (tracker.json) and the name
// of a model folder inside it (models/, never made: the model files a file
// names are missing unless a test puts them there).
class ConfigFile : public vxa_test::ConfigFolder {
 public:
  explicit ConfigFile(const std::string& prefix = "vxa-tracker-config") : ConfigFolder(prefix) {}

  // Writes `text` as the file and has `tracker` read it with `models` as
  // the model folder: SetParameter's status.
  template <class Tracker>
  int Read(Tracker& tracker, const std::string& text, const std::string& models) const {
    return tracker.SetParameter(Write(text), models);
  }
  // The same with the folder's own model folder.
  template <class Tracker>
  int Read(Tracker& tracker, const std::string& text) const {
    return Read(tracker, text, Models());
  }
};

// The wording of the readers' line for a file they stopped reading.
inline const std::string kReadErrorWording = "Error reading configuration file for tracker: ";

// What the JSON library itself reports for `text` read the way the trackers
// read their files: parsed up to its first zero byte, each name of `path`
// looked up with the library's checked at(), the value found converted with
// get<T>(). Empty when the library takes it all. The outside reference for
// the readers' error line.
template <typename T = int>
std::string LibraryRefusal(const std::string& text, std::initializer_list<std::string> path) {
  try {
    const nlohmann::json doc = nlohmann::json::parse(text.substr(0, text.find('\0')));
    const nlohmann::json* node = &doc;
    for (const std::string& name : path) node = &node->at(name);
    (void)node->get<T>();
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return std::string();
}

// The same for a string read by name: each name of `path` looked up with
// the library's inserting operator[] (a missing key reads as null), the
// value converted with get<std::string>().
inline std::string LibraryRefusalByName(const std::string& text, std::initializer_list<std::string> path) {
  try {
    nlohmann::json doc = nlohmann::json::parse(text.substr(0, text.find('\0')));
    nlohmann::json* node = &doc;
    for (const std::string& name : path) node = &(*node)[name];
    (void)node->get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return std::string();
}

// The messages of the error-level lines of a captured log that carry the
// readers' wording, in order, each without the carriage return that must
// close it (a line without one keeps a visible " <no CR>" mark instead).
inline std::vector<std::string> ReadErrors(const std::string& log) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // "[time]  pid tid E file:line:  message"
    const size_t level = line.find(" E ");
    if (level == std::string::npos || line.find(kReadErrorWording) == std::string::npos) continue;
    const size_t head_end = line.find(":  ", level);
    if (head_end == std::string::npos) continue;
    std::string message = line.substr(head_end + 3);
    if (!message.empty() && message.back() == '\r') {
      message.pop_back();
    } else {
      message += " <no CR>";
    }
    found.push_back(message);
  }
  return found;
}

// `text` with the first `from` in it written as `to`.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// A damaged configuration file: what it is, its text, how many of the
// tracker's keys are read (and kept) before the fault, and the JSON
// library's text for it (empty where the reader refuses it by a rule of
// its own).
struct DamagedFile {
  std::string what;
  std::string text;
  size_t kept;
  std::string why;
};

// Checks a tracker's answer to a damaged file: `status` (what reading it
// returned) is 1, and `log` (captured around the read) holds one line of
// the readers' wording, after `prefix` where the tracker names itself:
// `why`, or any text where `why` is empty.
template <class Log>
void ExpectRefusedOnce(int status, const Log& log, const std::string& why, const std::string& prefix = std::string()) {
  EXPECT_EQ(status, 1);
  const std::vector<std::string> errors = ReadErrors(log.Text());
  if (why.empty()) {
    EXPECT_EQ(errors.size(), 1u) << log.Text();
  } else {
    EXPECT_EQ(errors, std::vector<std::string>{prefix + kReadErrorWording + why}) << log.Text();
  }
}

// A key of a tracker's file, in the order the tracker reads it: the object
// and section it stands in, a sound value (as the file writes it) and one
// of the wrong type.
struct FileKey {
  const char* object;
  const char* section;
  const char* key;
  const char* value;
  const char* wrong_type;
  bool text;              // read as a string
  bool optional = false;  // may be left out
};

// The file of `keys`' sound values with key `changed` written as `value`,
// or left out when `value` is null (a `changed` past the last key: the
// sound file). Objects and sections stand in the order of their first key;
// a section whose keys are all left out is written empty.
template <size_t N>
std::string FileWith(const FileKey (&keys)[N], size_t changed, const char* value) {
  struct Section {
    std::string name, body;
  };
  std::vector<std::pair<std::string, std::vector<Section>>> objects;
  for (size_t i = 0; i < N; ++i) {
    const FileKey& k = keys[i];
    auto object = std::find_if(objects.begin(), objects.end(), [&k](const auto& o) { return o.first == k.object; });
    if (object == objects.end()) {
      objects.emplace_back(k.object, std::vector<Section>());
      object = objects.end() - 1;
    }
    std::vector<Section>& sections = object->second;
    auto section =
        std::find_if(sections.begin(), sections.end(), [&k](const Section& s) { return s.name == k.section; });
    if (section == sections.end()) {
      sections.push_back({k.section, std::string()});
      section = sections.end() - 1;
    }
    const char* written = i == changed ? value : k.value;
    if (written == nullptr) continue;
    std::string& s = section->body;
    s += std::string(s.empty() ? "" : ", ") + "\"" + k.key + "\": " + written;
  }
  std::string text;
  for (const auto& object : objects) {
    std::string sections;
    for (const Section& s : object.second) {
      sections += std::string(sections.empty() ? "" : ", ") + "\"" + s.name + "\": {" + s.body + "}";
    }
    text += std::string(text.empty() ? "" : ", ") + "\"" + object.first + "\": {" + sections + "}";
  }
  return "{" + text + "}";
}

// The file of `keys`' sound values.
template <size_t N>
std::string SoundFile(const FileKey (&keys)[N]) {
  return FileWith(keys, N, nullptr);
}

// Adds to `cases` the damaged files of `keys`: each key left out (unless
// it may be) and each written with its wrong type, with the library's text
// for its own lookup. The tracker keeps the first `stored` keys only: what
// is kept of a file damaged at key k is min(k, stored). A case is named by
// its key, after its object where the file has more than one.
template <size_t N>
void AddKeyFaults(const FileKey (&keys)[N], size_t stored, std::vector<DamagedFile>* cases) {
  bool one_object = true;
  for (const FileKey& k : keys) one_object = one_object && std::string(k.object) == keys[0].object;
  for (size_t k = 0; k < N; ++k) {
    const FileKey& key = keys[k];
    for (const char* value : {static_cast<const char*>(nullptr), key.wrong_type}) {
      if (value == nullptr && key.optional) continue;
      const std::string text = FileWith(keys, k, value);
      const std::initializer_list<std::string> path = {key.object, key.section, key.key};
      const std::string why = key.text ? LibraryRefusal<std::string>(text, path) : LibraryRefusal<int>(text, path);
      const std::string name = (one_object ? std::string() : std::string(key.object) + "/") + key.key +
                               (value ? std::string(" as ") + value : " missing");
      cases->push_back({name, text, std::min(k, stored), why});
    }
  }
}

// The first `kept` of a tracker's values as the whole file gives them
// (`read`), the others as they were before it (`untouched`).
inline std::vector<std::string> KeptOf(const std::vector<std::string>& read, std::vector<std::string> untouched,
                                       size_t kept) {
  std::copy(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(kept), untouched.begin());
  return untouched;
}

// A number as a file writes it and the whole number a reader keeps.
struct WrittenNumber {
  const char* text;
  int value;
};

// Values that are only compared with a count or an elapsed time, never
// divided by: 0 and numbers below it are taken, a fraction is cut toward
// zero.
inline constexpr WrittenNumber kTakenAsWritten[] = {{"0", 0}, {"-3", -3}, {"2.9", 2}, {"-2.9", -2}};

// `Config` with nothing derived from it. The configuration classes have
// virtual functions and no virtual destructor (they are held by value and
// never deleted through their base): a record a test makes on the heap is of
// this type, so that the shared pointer that destroys it destroys a final
// class, not one a derived object could hide behind.
template <class Config>
class Sealed final : public Config {
 public:
  using Config::Config;
  Sealed() = default;
  explicit Sealed(const Config& other) : Config(other) {}
};

}  // namespace cfgtest
