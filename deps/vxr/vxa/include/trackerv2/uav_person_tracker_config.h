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

// Settings of the deep variant (solution 22): the detector and the
// re-identification model of the plain tracker, and the three LightTrack
// models of its tracking algorithm. No constructor with settings either.
class UavPersonDeepTrackerConfig : public TrackerConfig {
 public:
  static constexpr int kSolution = 22;
  int GetTrackerSolution() override { return kSolution; }

  std::string detector_model_path;
  int detector_engine = 1;
  std::string template_model_path;
  std::string search_model_path;
  std::string head_model_path;
  ModelID detector_model_id = kModelIDNone;
  ModelID template_model_id = kModelIDNone;
  ModelID search_model_id = kModelIDNone;
  ModelID head_model_id = kModelIDNone;
  ModelID reid_model_id = kModelIDNone;
  // The LightTrack models' training architecture.
  std::string model_variant = "official";
  int tracker_engine = 1;
  std::string reid_model_path;
  std::string reid_task_type = "tiny";
  int reid_engine = 1;
  int max_lost_recover_ms = 5000;
  int detect_interval = 5;
};

}  // namespace vxa
