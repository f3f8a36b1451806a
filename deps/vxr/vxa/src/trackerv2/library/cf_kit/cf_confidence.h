#pragma once

#include <opencv2/core/types.hpp>

namespace cv {
class Mat;
}

namespace vxt {

// Confidence of a correlation-filter tracking step: the score of a frame is
// the APCE of its response; every frame is trusted for learning.
class CfConfidence {
 public:
  void Init(const cv::Mat& image, const cv::Rect_<double>& box);
  void Update(const cv::Mat& image, const cv::Rect_<double>& box, const cv::Mat& response, float& score);
  bool IsConfident() const { return true; }
};

}  // namespace vxt
