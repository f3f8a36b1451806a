#pragma once

#include <string>

#include "trackerv2/tracker_config.h"
#include "util/util_model_id.h"

namespace vxa {

// Settings of the person tracker for moving cameras (solution 11). There is
// no constructor with settings: whoever builds one sets every field.
class UavPersonTrackerConfig : public TrackerConfig {
 public:
  static constexpr int kSolution = 11;
  int GetTrackerSolution() override { return kSolution; }

  std::string detector_model_path;  // used as it is, no folder added
  ModelID detector_model_id = kModelIDNone;
  ModelID reid_model_id = kModelIDNone;
  int detector_engine = 1;
  std::string reid_model_path;
  // "tiny" or "full".
  std::string reid_task_type = "tiny";
  int reid_engine = 1;
  // The detection and re-identification check runs on every n-th update.
  int detect_interval = 5;
  // How long after the last confident frame a confused target still counts
  // as recoverable, in milliseconds.
  int max_lost_recover_ms = 5000;
};

}  // namespace vxa
