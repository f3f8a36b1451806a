#pragma once

#include <memory>
#include <string>

#include "trackerv2/controller/longtermtracker/uav_person_tracker.h"

namespace vxa {

// The UAV person tracker on the LightTrack deep tracking algorithm: it
// configures the algorithm's three models with the detector and the
// re-identification model, runs re-identification at low precision, and
// keeps at most five person detections a check frame unless more lie near
// the target.
class UavPersonDeepTracker : public UavPersonTracker {
 public:
  static constexpr size_t kKeptDetections = 5;

  explicit UavPersonDeepTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm);

  // Reads the "UavPersonDeepTracker" section, storing each value as it is
  // read, and opens the algorithm's models, the detector and the
  // re-identification model, in that order. 1 for an unreadable or damaged
  // file (the values read before the fault are kept, nothing is opened);
  // else the status of the first that does not open.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // Takes a UavPersonDeepTrackerConfig; another tracker's configuration or
  // one out of range is refused (kRefused) before anything is opened.
  int SetParameterFromObject(const TrackerConfig& config) override;

 protected:
  void UpdateDetection(const cv::Mat& image) override;

 private:
  // OpenModels at the re-identification model's low precision; logs its
  // failure (and, for a re-identification model of the other task type, a
  // hint) from the setter that called it.
  int OpenDeepModels(bool from_object, const char** failure, const char** hint);
};

}  // namespace vxa
