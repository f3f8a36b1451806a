#pragma once

// The person trackers of the UAV family as their configuration tests see
// them: with the settings a file stores.

#include <string>
#include <vector>

namespace uavtest {

// `Tracker` (the person tracker or one derived from it) with the settings
// its file stores, in the order the tracker reads its keys.
template <class Tracker>
class StoredSettings : public Tracker {
 public:
  using Tracker::Tracker;
  std::vector<std::string> Stored() const {
    return {this->detector_model_path_,
            std::to_string(this->detector_engine_),
            this->reid_model_path_,
            this->reid_task_type_,
            std::to_string(this->reid_engine_),
            std::to_string(this->max_lost_recover_ms_),
            std::to_string(this->detect_interval_)};
  }
};

}  // namespace uavtest
