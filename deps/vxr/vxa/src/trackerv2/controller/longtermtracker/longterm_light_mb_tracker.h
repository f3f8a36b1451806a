#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "trackerv2/operations/auto_buffer.h"
#include "trackerv2/plane_tracker.h"

namespace vxa {

class TrackerAlgorithm;

// The long-term LightTrack tracker on the mobile model, with a closer watch
// over the target's appearance: a colour descriptor compared with the first
// frame's on every update, a grey-level correlation that confirms a
// recovery, a sweep of the search position around the last one while the
// target is uncertain, and a renewed reference while it is tracked with
// confidence. Result codes as the LightTrack tracker's.
class LongTermLightMbTracker : public PlaneTracker {
 public:
  explicit LongTermLightMbTracker(std::shared_ptr<TrackerAlgorithm> algorithm);
  ~LongTermLightMbTracker() override;

  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& caller_box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  // 1 x 37 floats: 7 x 5 hue-saturation counts of the box scaled to a
  // longer side of 128, then its dark (value below 45) and grey (saturation
  // below 30) pixel counts.
  void GetNormPatchHist(const cv::Mat& image, const cv::Rect_<double>& box, cv::Mat& descriptor) const;
  // 128 x 128 patch of 1.2 times the box about its centre.
  cv::Mat CreateNormPatch(const cv::Mat& image, const cv::Rect_<double>& box);
  // Correlation of two descriptors over the bins holding more than an
  // average share of a patch's pixels; 0 when there are none.
  float NormMatCorr(const cv::Mat& a, const cv::Mat& b) const;
  // Mean of the latest three confidences, this one included.
  float GetMeanConf(const float& conf);
  // The search box while uncertain: a five-step sweep around the target.
  cv::Rect_<double> UpdateRecvPosition(const cv::Mat& image);

  int frame_count() const { return frame_count_; }
  void set_frame_count(int n) { frame_count_ = n; }
  void set_target_box(const cv::Rect_<double>& box) { target_box_ = box; }

 private:
  int32_t max_lost_recover_ms_ = 3000;
  int32_t engine_ = 1;
  int32_t template_period_ = 60;
  float low_threshold_ = 6.0f;
  float recover_threshold_ = 7.0f;
  int32_t frame_count_ = 0;
  float init_aspect_ = 0.0f;
  float init_area_ = 0.0f;
  float search_side_ = 0.0f;
  int64_t current_ts_ = 0;
  cv::Rect_<double> target_box_;
  int64_t last_confident_ts_ = 0;
  int32_t status_ = 0;
  uint64_t conf_window_length_ = 10;
  float patch_size_ = 128.0f;
  cv::Mat template_patch_;
  cv::Mat current_patch_;
  cv::Mat current_desc_;
  cv::Mat reference_desc_;
  std::vector<float> conf_window_;
  AutoIncBuffer buffer_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  bool debug_draw_ = false;
};

}  // namespace vxa
