#pragma once

#include <opencv2/core/types.hpp>
#include <memory>
#include <string>

#include "trackerv2/plane_tracker.h"

namespace vxt {
class StapleTrackerv2;
}  // namespace vxt

namespace vxa {

class Detector;
class DistractorTracker;
class RoiReID;
class TrackerAlgorithm;

// Follows one person with the Staple correlation filter, checked every few
// frames by a distractor-aware tracker (a person detector and a
// re-identification model): a confident check puts the filter back on the
// person, a doubtful one stops the filter learning, and a check that has
// lost every track of the person reports the target gone. Targets of any
// other label are handed whole to a long-term correlation-filter tracker
// on the same algorithm.
class StaplePersonTracker : public PlaneTracker {
 public:
  static constexpr int kTracked = 0;
  static constexpr int kError = 1;
  // The distractor tracker holds no track of the person any more.
  static constexpr int kGone = 2;

  // Statuses of the distractor tracker's checks.
  static constexpr int kCheckConfident = 0;
  static constexpr int kCheckDoubtful = 1;
  static constexpr int kCheckLost = 2;
  static constexpr int kCheckNoTarget = 3;

  explicit StaplePersonTracker(const std::shared_ptr<TrackerAlgorithm>& tracker);
  ~StaplePersonTracker() override;

  // Section "StaplePersonTracker": the detector and re-identification
  // models with their engines, "max_lost_recover_num" and
  // "detect_interval". 0, or 1 when the file is refused (values read
  // before the refused key keep their new contents). The file is kept for
  // the delegate of other labels, which reads its own sections from it.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // A person: opens the detector and the re-identification model, starts
  // the distractor tracker and the algorithm; 0 or 1 (a task type outside
  // the re-identification table opens no model). The last check's status
  // stays until the new run's first check. Another label: the
  // delegate's answer, or 1 when it refuses the configuration.
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  // A person: 0 tracked, 1 the algorithm failed, 2 the target is gone.
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override;

  int detect_interval() const { return detect_interval_; }
  int max_lost_recover_num() const { return max_lost_recover_num_; }
  const std::string& detector_model() const { return detector_model_; }
  int detector_engine() const { return detector_engine_; }
  const std::string& roi_reid() const { return roi_reid_; }
  const std::string& roi_reid_task_type() const { return roi_reid_task_type_; }
  int roi_reid_engine() const { return roi_reid_engine_; }
  // The last check's status (0 to 3).
  int distractor_status() const { return distractor_status_; }
  const std::shared_ptr<PlaneTracker>& delegate() const { return delegate_; }
  const std::shared_ptr<DistractorTracker>& distractor_tracker() const { return distractor_tracker_; }

 protected:
  // The models each person Init opens; a test may put its own in.
  virtual std::shared_ptr<Detector> CreateDetector();
  virtual std::shared_ptr<RoiReID> CreateReID();
  // The tracker of other labels, on the same algorithm.
  virtual std::shared_ptr<PlaneTracker> CreateDelegate();

 private:
  int InitPerson(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box);
  int UpdatePerson(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box);

  int detect_interval_ = 4;
  int max_lost_recover_num_ = 90;
  std::string detector_model_;
  int detector_engine_ = 1;
  std::string roi_reid_;
  std::string roi_reid_task_type_ = "tiny";
  int roi_reid_engine_ = 1;
  std::shared_ptr<DistractorTracker> distractor_tracker_;
  std::shared_ptr<TrackerAlgorithm> tracker_;
  // The same algorithm when it is the Staple filter, whose search and
  // learning steps are taken apart here.
  std::shared_ptr<vxt::StapleTrackerv2> staple_;
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<RoiReID> reid_;
  std::string label_;
  cv::Rect_<double> target_box_;
  long long last_timestamp_ = 0;
  long long frame_count_ = 0;
  int distractor_status_ = kCheckConfident;
  std::string model_dir_;
  std::string config_path_;
  std::shared_ptr<PlaneTracker> delegate_;
};

}  // namespace vxa
