/*
 * Checks that a model description can drive a matting run and turns a frame into the model's input
 * blob. I420 frames are resized as YUV and then converted to RGB, while format 0 frames go on in
 * their own channel order. Both paths end in GeneralModelPreprocess, and the blob is handed back
 * only when that returns 0.
 */
#include "segmentor/rvm/rvm_preprocess.h"

#include <opencv2/imgproc.hpp>
#include <utility>

#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {
namespace rvm {

bool RvmDescriptionUsable(const ModelExtraInfo& info) {
  if (info.input_names.size() < 5 || info.input_shapes.size() < 5 || info.output_names.empty() ||
      info.output_shapes.empty() || info.means.size() < 3 || info.norms.size() < 3) {
    return false;
  }
  for (size_t i = 0; i < 5; ++i) {
    if (info.input_shapes[i].size() != 4) return false;
    for (int v : info.input_shapes[i]) {
      // A zero extent is refused too, so the width and height read from the first shape are
      // positive.
      if (v <= 0) return false;
    }
  }
  return info.output_shapes[0].size() == 4;
}

namespace {

// An I420 frame: one 8-bit plane of luma rows followed by both chroma planes.
bool RvmIsI420Frame(const cv::Mat& image) {
  // Three image rows stand for two luma rows: 219 rows give 146, while 100 rows do not divide by
  // 3.
  if (image.type() != CV_8UC1 || !image.isContinuous() || image.rows % 3 != 0 || image.cols % 2 != 0) return false;
  const int luma_rows = image.rows * 2 / 3;
  return luma_rows > 0 && luma_rows % 2 == 0;
}

}  // namespace

void RvmPreprocessFrame(const cv::Mat& image, const RvmConfig& config, cv::Mat& blob) {
  // A blob of the model size from an earlier frame is written over, so the
  // frame loop does not allocate it again.
  cv::Mat reuse;
  // The swap also leaves blob empty, which is what every early return below relies on.
  std::swap(reuse, blob);
  if (!config.model_description) return;
  const ModelExtraInfo& info = config.model_description->GetExtraInfo();
  if (!RvmDescriptionUsable(info)) return;
  const int w = info.input_shapes[0][3];
  const int h = info.input_shapes[0][2];
  const cv::Size size(w, h);
  if (config.input_format == 1) {
    if (!RvmIsI420Frame(image)) {
      VXA_LOGE("rvm: frame of %d x %d (type %d) is no I420 image", image.cols, image.rows, image.type());
      return;
    }
    cv::Mat resized, rgb;
    // The chroma planes add half the height again: a model height of 144 needs 216 rows.
    ResizeYuvI420(image, resized, w, h * 3 / 2);
    cv::cvtColor(resized, rgb, cv::COLOR_YUV2RGB_I420);
    if (config.input_blur) cv::blur(rgb, rgb, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    if (GeneralModelPreprocess(rgb, size, reuse, true, 1.0f, info.means, info.norms, false) == 0) blob = reuse;
  } else if (config.input_format == 0) {
    if (image.depth() != CV_8U) {
      VXA_LOGE("rvm: frame of depth %d is no 8-bit image", image.depth());
      return;
    }
    cv::Mat source = image;
    if (config.input_blur && (image.channels() == 3 || image.channels() == 4)) {
      // Resizing first makes the 3 x 3 window cover model pixels, whatever the frame size.
      cv::resize(image, source, size, 0, 0, cv::INTER_LINEAR);
      cv::blur(source, source, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    }
    if (GeneralModelPreprocess(source, size, reuse, true, 1.0f, info.means, info.norms, true) == 0) blob = reuse;
  }
}

}  // namespace rvm
}  // namespace vxa
