#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"

namespace vxa {

class RoiReID;
class DetectionTracker;

// How a single-target tracker has lost its target.
enum FailureStatus : int32_t {
  NoFailure = 0,
  Lost = 1,
  Occlusion = 2,
  PersonOcclusion = 3,
  // Lost or Occlusion outlasted its attempts: a wider search follows.
  OcclusionLost = 4,
  RecoveryFailed = 5,
};

struct FailureRecoveryConfig {
  int max_person_occlusion_recover_num = 90;
  int max_occlusion_lost_recover_num = 90;
  int max_occlusion_recover_num = 2;
  int max_lost_recover_num = 15;
  // The recovery threshold; the recovery keeps it with the rest of the
  // record.
  float valid_recover_thr = 0.9f;
  std::string roi_reid;
  // "tiny" or "full".
  std::string roi_reid_task_type;
  // the engine code; the model context refuses an unknown one.
  int roi_reid_engine = 1;
};

// Watches a single-target tracker frame by frame, says whether and how it
// lost its target and tries once per frame to find it again among the
// detections of the target's class. For person targets it keeps a reference
// view of the target, compared with the current box by region
// re-identification, and a detection tracker of the persons around it.
class FailureRecovery {
 public:
  // Init's status for a task name or engine number the tables do not know.
  static constexpr int kBadReIDTask = 9;
  static constexpr int kBadReIDEngine = 140;
  // A strategy's answers.
  static constexpr int kRecovered = 0;
  static constexpr int kNotRecovered = 5;

  FailureRecovery(const std::shared_ptr<Detector>& detector, const FailureRecoveryConfig& config,
                  const std::string& label);
  virtual ~FailureRecovery();

  // Prepares a new target; 0, or the re-identification model's open status
  // (opened by the first Init unless SetReID gave one).
  virtual int Init(const cv::Mat& image, const cv::Rect_<double>& box, const std::vector<ObjectDetection>& detections,
                   int index);
  // 36 when a person target is hidden by another person, else 0.
  virtual int RunNearPersonFailureDetect(const cv::Mat& image, const cv::Rect_<double>& box,
                                         cv::Rect_<double>& out_box, bool& near_person);
  virtual bool DetectLost(const float& score, const float& threshold);
  virtual bool DetectOcclusion(const cv::Mat& image, const cv::Rect_<double>& box);
  virtual FailureStatus DetectPersonOcclusion(const cv::Mat& image, const cv::Rect_<double>& box);
  virtual int RecoverFromLost(const cv::Mat& image, cv::Rect_<double>& box, std::vector<ObjectDetection>& detections,
                              int& index);
  virtual int RecoverFromOcclusion(const cv::Mat& image, cv::Rect_<double>& box);
  virtual int RecoverFromPersonOcclusion(const cv::Mat& image, cv::Rect_<double>& box);
  virtual int RecoverFromOcclusionLost(const cv::Mat& image, cv::Rect_<double>& box,
                                       std::vector<ObjectDetection>& detections, int& index);

  // Clears the failure state after a recovery; for person targets the view
  // becomes the new reference when take_reference is set.
  void Reset(const cv::Mat& image, const cv::Rect_<double>& box, const bool& take_reference);
  // Judges one tracking step: box is the box the tracker was given, new_box
  // the algorithm's answer with its score. A known status is kept.
  FailureStatus RunFailureDetect(const cv::Mat& image, const cv::Rect_<double>& box, const cv::Rect_<double>& new_box,
                                 const float& score, const float& threshold);
  void SetFailureStatus(const FailureStatus& status) { failure_status_ = status; }
  // One recovery attempt with the strategy of the current status; on
  // NoFailure box holds the target found again.
  FailureStatus RunFailureRecovery(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                                   cv::Rect_<double>& box, int& index);
  // The frame's detections of the target's class, in the detector's order.
  std::vector<ObjectDetection> Detect(const cv::Mat& image);
  // Up to five confident detections of a size like the box's, nearest first
  // when more qualify (kept in the detector's order).
  void ExtractROIforReID(const cv::Mat& image, const cv::Rect_<double>& box, std::vector<cv::Rect_<double>>& candidates);

  // A re-identification to use instead of opening the configured model.
  void SetReID(const std::shared_ptr<RoiReID>& reid) { reid_ = reid; }

  FailureStatus failure_status() const { return failure_status_; }
  int recover_count() const { return recover_count_; }
  bool near_person() const { return near_person_; }
  const cv::Rect_<double>& ref_box() const { return ref_box_; }
  const cv::Rect& last_box() const { return last_box_; }
  const cv::Mat& last_image() const { return last_image_; }
  bool IsPerson() const;

 protected:
  // The re-identification distance of the reference view and `box` in the
  // image; false (logged) when it cannot be had.
  bool ReferenceDistance(const cv::Mat& image, const cv::Rect_<double>& box, float* distance);
  void TakeReference(const cv::Mat& image, const cv::Rect_<double>& box);

  std::shared_ptr<RoiReID> reid_;
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<DetectionTracker> detection_tracker_;
  FailureRecoveryConfig config_;
  cv::Mat last_image_;
  cv::Rect last_box_;
  cv::Rect_<double> ref_box_;
  bool near_person_ = false;
  int recover_count_ = 0;
  std::string label_;
  FailureStatus failure_status_ = NoFailure;
};

}  // namespace vxa
