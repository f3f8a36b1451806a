#pragma once

// Pre-processing of camera frames for a detector: the frame is shrunk to the
// model's input size (keeping its aspect ratio when the model asks for it)
// and converted from its pixel format to 8-bit BGR. The scales from frame to
// pre-processed coordinates of the last call let the caller map boxes back.

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/enums.h"
#include "corevideo/corevideo.h"

namespace vxb {

class ImageProcessBase {
 public:
  ImageProcessBase(int input_width, int input_height, bool keep_ratio, vxc::ePixelFormat in_format,
                   vxc::eYuvEnc yuv_enc, vxc::eColorRange color_range)
      : input_width_(input_width),
        input_height_(input_height),
        keep_ratio_(keep_ratio),
        in_format_(in_format),
        yuv_enc_(yuv_enc),
        color_range_(color_range) {}
  virtual ~ImageProcessBase() = default;
  ImageProcessBase(const ImageProcessBase&) = delete;
  ImageProcessBase& operator=(const ImageProcessBase&) = delete;

  virtual vxc::aError Init() = 0;
  virtual vxc::aError PreProcess(const cv::Mat& in, cv::Mat& out) = 0;
  virtual vxc::aError PreProcess(::corevideo::PixelBuffer* in, cv::Mat& out);

  int input_width_;
  int input_height_;
  bool keep_ratio_;
  vxc::ePixelFormat in_format_;
  vxc::eYuvEnc yuv_enc_;
  vxc::eColorRange color_range_;
  float scale_x_ = 1.0f;
  float scale_y_ = 1.0f;

 protected:
  // Sets the scales for a w x h source and returns the target size.
  cv::Size TargetSize(int w, int h);
};

class ImageProcessCpu : public ImageProcessBase {
 public:
  using ImageProcessBase::ImageProcessBase;
  vxc::aError Init() override;
  vxc::aError PreProcess(const cv::Mat& in, cv::Mat& out) override;
  using ImageProcessBase::PreProcess;
};

}  // namespace vxb
