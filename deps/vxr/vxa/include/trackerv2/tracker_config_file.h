#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vxa {

// Codes of the configuration file reader; 0 is success.
enum TrackerConfigFileCode : int {
  kConfigFileOk = 0,
  kConfigFileUnreadable = 1,
  kConfigFileTooLarge = 2,
  kConfigFileNotJson = 3,
  kConfigFileNoSection = 4,
  kConfigFileMissingKey = 5,
  kConfigFileWrongType = 6,
  kConfigFileOutOfRange = 7,
};

// A tracker configuration file: one JSON document, smaller than kMaxBytes,
// whose top-level key is the tracker's name. The values are read by
// section ("model_path", "param", or a nested section such as
// "AlgorithmParam/param") and key, below the tracker's object. Numbers
// must lie in their ranges. Values are looked up and converted as the JSON library's
// checked calls do (at() and get<T>()), and every refusal is logged once as
// "Error reading configuration file for tracker: %s\r\n": the library's own
// text for a document it cannot parse, a missing section or key and a value
// of the wrong type, a text naming the key for a refusal of ours.
class TrackerConfigFile {
 public:
  static constexpr size_t kMaxBytes = 10240;
  // Engine numbers index the engine table: 0 CoreML, 1 MNN, 2 TensorRT, 3.
  static constexpr int kEngineCount = 4;
  // Detection tasks of the detector catalogue (0 to 39, 7 being no task).
  static constexpr int kDetectionTaskCount = 40;
  static constexpr int kNoDetectionTask = 7;

  // `log_prefix` opens the error line of trackers that put their name first
  // ("TvkHeadTracker: ").
  explicit TrackerConfigFile(const std::string& log_prefix = std::string());
  ~TrackerConfigFile();
  TrackerConfigFile(const TrackerConfigFile&) = delete;
  TrackerConfigFile& operator=(const TrackerConfigFile&) = delete;

  // Reads and parses the file; `model_dir` is the folder model names are
  // relative to. A document without the tracker's object (or one that is
  // not an object) is refused by the first lookup in it. A file that cannot
  // be read leaves no document behind: every lookup is then refused.
  int Load(const std::string& config_path, const std::string& tracker_name, const std::string& model_dir);
  // The same from the file's text.
  int Parse(const std::string& text, const std::string& tracker_name, const std::string& model_dir);

  // The text of the last refusal logged with the error line; empty when
  // there was none since the last Load or Parse.
  const std::string& Error() const;
  // Logs a refusal of the caller's own (a value the reader took but the
  // tracker has no use for) with the same line, and keeps it as Error().
  void Refuse(const std::string& why) const;

  // Strings (and model names) are then looked up as by the library's
  // operator[] instead of its checked at(): a missing key, or a key under a
  // missing section, reads as null and is refused as a value that is not a
  // string ("type must be string, but is null"). Numbers keep the checked
  // lookup.
  void LookUpStringsByName();
  // Further lookups are made below another top-level object of the same
  // document, as read by Load or Parse.
  void UseObject(const std::string& tracker_name);

  bool Has(const std::string& section, const std::string& key) const;
  // The model folder followed directly by the file's name: no separator is
  // put between them, so a folder ends with its own ("models/").
  int GetModelPath(const std::string& section, const std::string& key, std::string* path) const;
  // Integers also accept a JSON real (truncated toward zero) and a boolean
  // (1 or 0); the value must lie in [min, max].
  int GetInt(const std::string& section, const std::string& key, int* value, int min, int max) const;
  // An engine code, any integer: a code no engine answers to is refused by
  // the model that is opened with it, not here.
  int GetEngine(const std::string& section, const std::string& key, int* engine) const;
  // An engine number of an algorithm section, as its name: "coreml",
  // "mnn" or "tensorrt".
  int GetEngineName(const std::string& section, const std::string& key, std::string* name) const;
  int GetDetectionTask(const std::string& section, const std::string& key, int* task) const;
  // Every n-th update, n at least 1.
  int GetInterval(const std::string& section, const std::string& key, int* interval) const;
  // Any number or a boolean (1 or 0) that a float holds, converted as the
  // library converts it.
  int GetFloat(const std::string& section, const std::string& key, float* value) const;
  int GetBool(const std::string& section, const std::string& key, bool* value) const;
  int GetString(const std::string& section, const std::string& key, std::string* value) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vxa
