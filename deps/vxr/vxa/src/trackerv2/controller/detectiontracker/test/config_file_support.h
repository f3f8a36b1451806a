#pragma once

// What the trackers' configuration tests share: a private folder whose one
// configuration file each case writes again and hands to a tracker, the
// numbers a reader keeps as the file writes them, and configuration
// records a test makes on the heap.

#include <string>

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
