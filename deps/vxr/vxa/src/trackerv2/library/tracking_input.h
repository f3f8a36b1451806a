#pragma once

// What every single-target tracking algorithm shares: its result codes and
// the one rule by which it accepts a frame and a box.
//
// Calling order: construct; ReadParam (deep trackers) once, or again to
// rebuild the implementation; Init on the first frame; Update on every later
// frame with the box of the previous result; ReInit (or Init again) whenever
// the caller restarts the target. A refused Update changes no state.

#include <opencv2/core/types.hpp>

namespace cv {
class Mat;
}

namespace vxt {

enum AlgorithmCode : int {
  kAlgorithmOk = 0,
  // Init or Track of a correlation-filter tracker refused its input.
  kAlgorithmInputRefused = 1,
  // Invalid input, or an algorithm that is not usable (not started, no model).
  kAlgorithmInvalidInput = 34,
  // The box is too small or lies outside the image.
  kAlgorithmBoxOutside = 39,
  // A model file failed the model-registry check.
  kAlgorithmModelCheckFailed = 500,
};

enum class InputFault {
  kNone,
  // The image has no columns or no rows.
  kImage,
  // The box leaves the image, is 5 pixels or less on a side, or is not finite.
  kBox,
};

// The input rule, in double precision: an image with columns and rows, and a
// finite box inside it whose sides are both over 5 pixels. A box that touches
// the right or bottom edge is inside.
InputFault ClassifyTrackingInput(const cv::Mat& image, const cv::Rect_<double>& box);

// 0 for an acceptable input; otherwise 34, with "invalid input box." written
// as an error line from `file`, `function` and `line` while the vision log
// level is above 0.
int CheckTrackingInput(const cv::Mat& image, const cv::Rect_<double>& box, const char* file,
                       const char* function, int line);

// The guard of an Update: 0 for an acceptable input to an algorithm that is
// `ready`; otherwise 34, logged as a failed Update or as an algorithm not
// initialized, each line starting with the algorithm's `name`.
int CheckUpdate(const char* name, const cv::Mat& image, const cv::Rect_<double>& box, bool ready);

}  // namespace vxt

// The input check as written from the calling function.
#define VXT_CHECK_TRACKING_INPUT(image, box) \
  ::vxt::CheckTrackingInput((image), (box), __FILE__, __func__, __LINE__)
