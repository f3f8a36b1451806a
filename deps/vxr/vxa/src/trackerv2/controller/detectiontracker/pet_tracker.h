#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/plane_tracker.h"

namespace vxa {

class TrackerAlgorithm;

// Follows one dog or pet by detection. While tracking, the box moves to the
// detection that overlaps it most; after too many frames without one it
// recovers by centre distance, size and a colour histogram of the target
// taken at Init. The target is lost once nothing confirmed it for
// max_lost_recover_ms.
class LongTermPetTracker : public PlaneTracker {
 public:
  // Status values of Update.
  static constexpr int kTracking = 0;
  static constexpr int kDetectorError = 1;
  static constexpr int kLost = 2;
  static constexpr int kRecovering = 3;
  static constexpr int kInvalidInput = 34;
  // Histogram layout: kHueBins x kSatBins hue-saturation bins, then the
  // dark and the unsaturated pixel counts.
  static constexpr int kHueBins = 5;
  static constexpr int kSatBins = 3;
  static constexpr int kHistSize = kHueBins * kSatBins + 2;

  explicit LongTermPetTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm);
  ~LongTermPetTracker() override;

  // Reads the configuration and opens the detector: 0, 1 when the file was
  // refused, else the detector's open status.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  // Uses `detector` in place of the configured one (it must be open).
  void SetDetector(const std::shared_ptr<Detector>& detector) { detector_ = detector; }

  int CheckInput(const cv::Mat& image, const cv::Rect_<double>& box) const;
  // 1 x kHistSize float counts of the patch under `box`, scaled so that its
  // longer side is patch_size_ pixels.
  void GetNormPatchHist(const cv::Mat& image, const cv::Rect_<double>& box, cv::Mat& hist) const;
  void UpdateFromDetector(const cv::Mat& image);
  void RecoverFromDetector(const cv::Mat& image);

  int max_lost_recover_ms() const { return max_lost_recover_ms_; }
  const std::string& pet_detector_model() const { return pet_detector_model_; }
  int detector_engine() const { return detector_engine_; }
  int lost_count() const { return lost_count_; }
  const cv::Mat& target_hist() const { return target_hist_; }
  // The detections of the last step.
  const std::vector<ObjectDetection>& detections() const { return detections_; }

 private:
  int max_lost_recover_ms_ = 3000;
  std::string pet_detector_model_;
  int detector_engine_ = 1;
  int lost_count_ = 0;
  int status_ = 0;
  long long current_time_ = 0;
  long long last_seen_time_ = 0;
  cv::Rect_<double> target_box_;
  std::vector<ObjectDetection> detections_;
  int max_lost_frames_ = 3;
  float recover_iou_gate_ = 0.3f;
  float patch_size_ = 128.0f;
  cv::Mat patch_hist_;
  cv::Mat target_hist_;
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
};

// Correlation of two histograms over the bins where their sum exceeds the
// pixel count of a full patch divided by the bin count; 0 when no bin does.
float PetHistCorrelation(const cv::Mat& reference, const float* values);

}  // namespace vxa
