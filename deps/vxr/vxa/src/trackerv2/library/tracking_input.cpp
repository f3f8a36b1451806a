/*
 * Sorts a frame and a box into no fault, an image fault or a box fault, then turns the answer into
 * a result code and a log line. CheckUpdate runs that check before it looks at readiness. Nothing
 * is stored between calls; the global log level is only read.
 */
#include "trackerv2/library/tracking_input.h"

#include <cmath>
#include <opencv2/core/mat.hpp>

#include "llog/llog_message.h"
#include "util/vxa_log.h"

namespace vxt {

InputFault ClassifyTrackingInput(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (image.cols <= 0 || image.rows <= 0) return InputFault::kImage;
  // NaN fails every ordered comparison below, so it is refused first.
  if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.width) ||
      !std::isfinite(box.height)) {
    return InputFault::kBox;
  }
  const double cols = image.cols;
  const double rows = image.rows;
  // A negative side needs no test of its own, as it falls under the limit of 5.
  if (box.x < 0 || box.y < 0 || box.x + box.width > cols || box.height > rows || box.height <= 5 ||
      box.width > cols || box.width <= 5 || box.y + box.height > rows) {
    return InputFault::kBox;
  }
  return InputFault::kNone;
}

int CheckTrackingInput(const cv::Mat& image, const cv::Rect_<double>& box, const char* file,
                       const char* function, int line) {
  if (ClassifyTrackingInput(image, box) == InputFault::kNone) return kAlgorithmOk;
  if (vxa::g_log_level > 0) {
    vxa::log_internal::Emit(crv::LLogBaseName(file), function, line, crv::kError,
                            vxa::AnalyzeLogFunc("invalid input box.\n"));
  }
  return kAlgorithmInvalidInput;
}

int CheckUpdate(const char* name, const cv::Mat& image, const cv::Rect_<double>& box, bool ready) {
  // The macro expands here, so its error line points at CheckUpdate. The line after it supplies
  // the algorithm's name.
  if (VXT_CHECK_TRACKING_INPUT(image, box) != 0) {
    VXA_LOGE("%s Update failed.\n", name);
    return kAlgorithmInvalidInput;
  }
  if (!ready) {
    VXA_LOGE("%s is not initialized.\n", name);
    return kAlgorithmInvalidInput;
  }
  return kAlgorithmOk;
}

}  // namespace vxt
