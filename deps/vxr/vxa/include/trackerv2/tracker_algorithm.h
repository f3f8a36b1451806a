#pragma once

#include <opencv2/core/types.hpp>

namespace cv {
class Mat;
}

namespace vxt {
struct AlgorithmParam;
}

namespace vxa {

// A visual-object-tracking algorithm: an appearance model built on a box
// that then moves the box from frame to frame with a confidence. Created
// with its default settings; ReadParam, when called, comes before Init.
// Every operation returns 0 on success.
class TrackerAlgorithm {
 public:
  virtual ~TrackerAlgorithm() = default;
  virtual int Init(const cv::Mat& image, const cv::Rect_<double>& box) = 0;
  // `box` and `result` may be the same rectangle.
  virtual int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
                     float& score) = 0;
  // Rebuilds the model on a new box, as after a recovery.
  virtual int ReInit(const cv::Mat& image, const cv::Rect_<double>& box);
  // Loads models and settings from this algorithm's section.
  virtual int ReadParam(const vxt::AlgorithmParam& param);
};

}  // namespace vxa
