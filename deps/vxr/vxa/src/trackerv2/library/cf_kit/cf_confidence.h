#pragma once

#include <opencv2/core/types.hpp>

namespace cv {
class Mat;
}

namespace vxt {

// Confidence of a correlation-filter tracking step: the score of a frame is
// the APCE of its response. The mode says which frames the tracker may
// learn from: 0 every frame; 2 every fifth frame once 60 frames were
// tracked (a model that drifts slowly over sparse frames); any other mode
// the frames whose peak and APCE keep up with their running means.
class CfConfidence {
 public:
  void Init(const cv::Mat& image, const cv::Rect_<double>& box);
  void Update(const cv::Mat& image, const cv::Rect_<double>& box, const cv::Mat& response, float& score);
  bool IsConfident() const;

  void set_mode(int mode) { mode_ = mode; }
  int mode() const { return mode_; }
  // Frames tracked since Init.
  int frames() const { return frames_; }

 private:
  int mode_ = 0;
  int frames_ = 0;
  double peak_ = 0.0;
  double apce_ = 0.0;
  double peak_sum_ = 0.0;
  double apce_sum_ = 0.0;
};

}  // namespace vxt
