// Head tracker configuration files, which the tracker reads from disk: the
// input is the file's bytes, read with a model folder that holds a link to
// a folder outside it. Besides not crashing, an accepted file keeps the
// reader's promises: model paths that begin with the model folder as it was
// given, a known task name and an interval of at least 1 (the frame
// count is taken modulo it). Engine codes are any integer: the models
// refuse the ones they do not know.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "roireid/roireid_config.h"
#include "trackerv2/controller/longtermtracker/tvk_head_tracker.h"
#include "trackerv2/tracker_config_file.h"

namespace {

void TvkConfigFault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "tvk_head_tracker_config: %s: %s\n", what, detail.c_str());
  std::abort();
}

const std::string& TvkModelFolder() {
  static const std::string dir = veyra_fuzz::ModelFolderWithLinks() + "/";
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  const std::string& models = TvkModelFolder();
  const std::string path = veyra_fuzz::PrivateDir() + "/tvk.json";
  veyra_fuzz::WriteInputFile(path, data, size);
  vxa::TvkHeadTrackerConfig config(1);
  const int r = vxa::ReadTvkHeadTrackerConfig(path, models, &config);
  if (r != 0 && r != 1) TvkConfigFault("a code other than 0 or 1", std::to_string(r));
  if (size >= vxa::TrackerConfigFile::kMaxBytes && r == 0) TvkConfigFault("an oversized file was read", "");
  if (r != 0) return 0;
  for (const std::string* model : {&config.detector_model_, &config.roi_reid_, &config.head_detector_model_}) {
    if (model->compare(0, models.size(), models) != 0) TvkConfigFault("a model path without the folder", *model);
  }
  if (vxa::kNameToReIDTask.find(config.roi_reid_task_type_) == vxa::kNameToReIDTask.end()) {
    TvkConfigFault("an unknown task name", config.roi_reid_task_type_);
  }
  if (config.detect_interval_ < 1) TvkConfigFault("an interval below 1", std::to_string(config.detect_interval_));
  return 0;
}
