// Tracker configuration files, which a tracker reads from disk: the input
// is the file's bytes, read for the tracker "tracker" with a model folder
// that holds a link to a folder outside it. Besides not crashing, the
// reader keeps its promises: a model path it returns is the folder followed
// by the file's name, numbers lie in their ranges.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "fuzz_support.h"
#include "trackerv2/tracker_config_file.h"

namespace {

void ConfigFault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "tracker_config_file: %s: %s\n", what, detail.c_str());
  std::abort();
}

const std::string& ModelFolder() { return veyra_fuzz::ModelFolderWithLinks(); }

const char* const kSections[] = {"model_path", "param", "AlgorithmParam/model_path", "AlgorithmParam/param"};
const char* const kKeys[] = {"model",       "detector_model", "roi_reid",     "engine",       "detector_engine",
                             "interval",    "detect_interval", "task",        "roi_reid_task_type", "threshold",
                             "flag",        "siamrpn_template", "fairsot",    "siamrpn_model_engine",
                             "use_serialized_engine"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  const std::string& models = ModelFolder();
  const std::string path = veyra_fuzz::PrivateDir() + "/tracker.json";
  veyra_fuzz::WriteInputFile(path, data, size);
  vxa::TrackerConfigFile file;
  const int loaded = file.Load(path, "tracker", models);
  if (size >= vxa::TrackerConfigFile::kMaxBytes && loaded != vxa::kConfigFileTooLarge) {
    ConfigFault("an oversized file was not refused as such", std::to_string(loaded));
  }
  if (loaded != vxa::kConfigFileOk) return 0;

  for (const char* section : kSections) {
    for (const char* key : kKeys) {
      std::string model, name;
      // A model path is the folder followed directly by the file's name.
      if (file.GetModelPath(section, key, &model) == 0 &&
          (file.GetString(section, key, &name) != 0 || model != models + name)) {
        ConfigFault("a model path other than the folder and the name", model);
      }
      int n = 0;
      // An engine code is a plain integer: a code no engine answers to is
      // the model's to refuse.
      int m = 0;
      const int engine_read = file.GetEngine(section, key, &n);
      if (engine_read != file.GetInt(section, key, &m, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()) ||
          (engine_read == 0 && n != m)) {
        ConfigFault("an engine code read otherwise than an integer", std::to_string(n));
      }
      if (file.GetInterval(section, key, &n) == 0 && n < 1) ConfigFault("an interval below 1", std::to_string(n));
      if (file.GetDetectionTask(section, key, &n) == 0 &&
          (n < 0 || n >= vxa::TrackerConfigFile::kDetectionTaskCount || n == vxa::TrackerConfigFile::kNoDetectionTask)) {
        ConfigFault("a task outside the table", std::to_string(n));
      }
      float f = 0.0f;
      file.GetFloat(section, key, &f);
      bool b = false;
      file.GetBool(section, key, &b);
      std::string s;
      file.GetEngineName(section, key, &s);
    }
  }
  return 0;
}
