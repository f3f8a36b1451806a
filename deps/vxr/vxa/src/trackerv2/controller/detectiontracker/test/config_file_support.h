#pragma once

// What the trackers' configuration tests share: a private folder whose one
// configuration file each case writes again and hands to a tracker, the
// numbers a reader keeps as the file writes them, and configuration
// records a test makes on the heap.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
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
