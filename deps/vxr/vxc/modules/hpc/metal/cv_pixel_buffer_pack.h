#pragma once

#include <cstddef>
#include <cstdint>

#include "Utils/aError.h"
#include "corevideo/corevideo.h"

namespace cv {
class Mat;
}

namespace vxc {

using CVPixelBufferRef = ::corevideo::PixelBuffer*;

// Bytes per pixel of a pixel format type; 0 for planar and unknown types.
int GetPixelBufferFormatSize(uint32_t format);

// Copies the pixels of `src` into `dst`, plane by plane, never past the end
// of a row or plane of either buffer.
void CopyCVPixelBuffer(CVPixelBufferRef src, CVPixelBufferRef dst);

// One pixel buffer with its size and type: created (and released) by the
// pack, or wrapped for a caller who keeps it alive.
class CVPixelBufferPack {
 public:
  CVPixelBufferPack(size_t width, size_t height, uint32_t format, bool opengl_compatible);
  explicit CVPixelBufferPack(CVPixelBufferRef buffer);
  ~CVPixelBufferPack();
  CVPixelBufferPack(const CVPixelBufferPack&) = delete;
  CVPixelBufferPack& operator=(const CVPixelBufferPack&) = delete;

  aError Upload(const cv::Mat& src_mat);
  aError Download(cv::Mat& dst_mat);
  // NV12 as one 8-bit matrix: the Y rows, then the interleaved CbCr rows.
  aError UploadNV12(const cv::Mat& src_mat);
  aError DownloadNV12(cv::Mat& dst_mat);
  aError CopyFrom(CVPixelBufferRef src);
  aError CopyTo(CVPixelBufferRef dst);

  CVPixelBufferRef cv_px_buf_ = nullptr;
  bool owned_ = false;
  size_t width_ = 0;
  size_t height_ = 0;
  uint32_t format_ = 0;
};

}  // namespace vxc
