#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "lighttrack/light_tracker_config.h"
#include "trackerv2/library/impl_tracker_algorithm.h"

namespace vxt {

class LightTrack;

// The s x s square centred on the box, bordered with `pad` where it leaves
// the image, resized bilinearly to m x m.
cv::Mat GetSearchPatch(cv::Mat image, const cv::Rect_<double>& box, const int& crop_size, const int& model_size,
                       const cv::Scalar& pad);

// LightTrack: a template of the target's context square, then per frame a
// classification and box map over the search square, a size and aspect
// penalty with a Hann window picking the cell, and a blended size.
class LightTrackerImpl {
 public:
  explicit LightTrackerImpl(const LightTrackerConfig& config);
  // Builds on a back end of the caller's (nullptr: none).
  LightTrackerImpl(const LightTrackerConfig& config, std::shared_ptr<LightTrack> backend);

  int status() const { return status_; }
  int Init(const cv::Mat& image, const cv::Rect_<double>& box);
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score);
  int CreateTemplate(const cv::Mat& image, const cv::Rect_<double>& box);
  void UpdateCtxSize();
  // The raw classification map of the last Update that ran the networks.
  void GetConfMap(std::vector<float>& out) const {
    if (&out != &conf_map_) out = conf_map_;
  }
  float context_size() const { return context_size_; }
  int search_crop_size() const { return search_crop_size_; }
  const cv::Mat& window() const { return window_; }

 private:
  bool Checked();

  std::vector<float> conf_map_;
  float context_size_ = 0;
  int search_crop_size_ = 0;
  float model_scale_ = 0;
  cv::Point2f target_size_;
  cv::Mat window_;
  cv::Scalar pad_color_;
  int status_ = 0;
  LightTrackerConfig config_;
  std::shared_ptr<LightTrack> backend_;
};

class LightTracker : public ImplTrackerAlgorithm<LightTrackerImpl> {
 public:
  LightTracker();
  ~LightTracker() override;

  // Takes the model files and ids, engine, tracker name, penalty, window
  // weight and size rate; the grid step, crop sizes and context stay the
  // defaults. Applies the model name, then builds the implementation and
  // returns its creation status.
  int ReadParam(const vxt::AlgorithmParam& param) override;

  const LightTrackerConfig& config() const { return config_; }

 private:
  LightTrackerConfig config_;
};

}  // namespace vxt
