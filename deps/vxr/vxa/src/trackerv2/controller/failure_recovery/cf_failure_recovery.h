#pragma once

#include <memory>

#include "trackerv2/controller/failure_recovery/failure_recovery.h"

namespace vxa {

class OcclutionDetect;

// The failure checks of the correlation-filter trackers: a loss is also a
// score far below its own running mean, occlusions are judged by an
// occlusion detector learnt at each Init, and persons are watched with the
// detection tracker of the frame's persons rather than re-identification.
// Recovery is the base's.
class CFFailureRecovery : public FailureRecovery {
 public:
  CFFailureRecovery(const std::shared_ptr<Detector>& detector, const FailureRecoveryConfig& config,
                    const std::string& label);
  ~CFFailureRecovery() override;

  int Init(const cv::Mat& image, const cv::Rect_<double>& box, const std::vector<ObjectDetection>& detections,
           int index) override;
  // 0 (out_box and near_person written), 36 for a target hidden by another
  // person, 35 when the target's track was not found.
  int RunNearPersonFailureDetect(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& out_box,
                                 bool& near_person) override;
  bool DetectLost(const float& score, const float& threshold) override;
  bool DetectOcclusion(const cv::Mat& image, const cv::Rect_<double>& box) override;
  FailureStatus DetectPersonOcclusion(const cv::Mat& image, const cv::Rect_<double>& box) override;

  float score_sum() const { return score_sum_; }
  int score_count() const { return score_count_; }

 private:
  std::shared_ptr<OcclutionDetect> occlusion_detector_;
  float score_sum_ = 0.0f;
  int score_count_ = 0;
};

}  // namespace vxa
