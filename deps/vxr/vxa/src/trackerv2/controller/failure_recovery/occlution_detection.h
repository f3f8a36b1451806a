#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <vector>

namespace vxa {

// Grey-world colour balance of an 8-bit three-channel image: each channel is
// scaled to the mean of the three channel means. A channel without light
// (mean 0) stays black.
void PreprocessRGBImg(cv::Mat image, cv::Mat& out);

// Tells whether the tracked target has been covered by something that does
// not look like it. Init learns a target histogram of the box's inner region
// and a histogram of the ring around it over quantised HSV colour codes, and
// how target-like the centre of the box region is; Update measures the same
// on a new box and reports an occlusion when the centre has become markedly
// less target-like.
class OcclutionDetect {
 public:
  // Status of a box that is no number, has a negative side or pads to a
  // region under two pixels wide or high, of an image that is not 8-bit
  // colour, and of an update before the first Init.
  static constexpr int kBoxTooSmall = 1;

  int Init(const cv::Mat& image, const cv::Rect_<double>& box);
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, bool& occluded);
  int Process(const cv::Mat& image, const cv::Rect_<double>& box, const bool& first, bool& occluded);
  int IsOcclution(const cv::Mat& patch, const bool& first, bool& occluded);
  // Colour code per pixel of the H, S and V planes: hue bin << 4 | saturation
  // bin << 2 | value bin.
  void HSVimgQuantization(const std::vector<cv::Mat>& hsv, cv::Mat& codes) const;
  int BuildHistogram(const cv::Mat& codes, const bool& first);
  void ComputeHueLikelihood(const cv::Mat& codes, cv::Mat& likelihood) const;

  float ref_score() const { return ref_score_; }
  // The score of the latest call: the negated mean log-likelihood ratio of
  // the central window, low where it looks like the target.
  float last_score() const { return last_score_; }
  const cv::Mat& target_hist() const { return target_hist_; }
  const cv::Mat& background_hist() const { return background_hist_; }
  const cv::Size& padded_size() const { return padded_size_; }
  const cv::Size& patch_size() const { return patch_size_; }
  const cv::Size& inner_size() const { return inner_size_; }
  const cv::Size& window_size() const { return window_size_; }
  bool update_target() const { return update_target_; }

 private:
  float occlusion_thr_ = 1.0f;
  float learning_rate_ = 0.2f;
  float update_ratio_ = 0.5f;
  double margin_ = 0.2;
  int target_area_ = 22500;
  cv::Size box_size_{0, 0};
  cv::Size window_size_{0, 0};
  cv::Size inner_size_{0, 0};
  cv::Size padded_size_{0, 0};
  cv::Size patch_size_{0, 0};
  cv::Mat background_hist_;
  cv::Mat target_hist_;
  float ref_score_ = 0.0f;
  int bins_ = 256;
  bool update_target_ = false;
  cv::Size last_box_size_{0, 0};
  float last_score_ = 0.0f;
  bool initialised_ = false;
};

}  // namespace vxa
