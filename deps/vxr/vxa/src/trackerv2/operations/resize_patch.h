#pragma once

#include <cstdint>
#include <opencv2/core/types.hpp>

namespace cv {
class Mat;
}

namespace vxa {

struct AutoIncBuffer;

enum PatchResizeMode : int32_t {
  kPatchResizeAuto = 0,    // area when shrinking the width, bilinear when growing it
  kPatchResizeLinear = 1,
  kPatchResizeArea = 2,
};

// Bilinear resampling of roi of an 8-bit interleaved image onto the packed
// dst grid (half-pixel centres, 11-bit weights); taps outside the image
// replicate its edge pixels, taps outside roi but inside the image read them.
void ResizeRoiNe10(uint8_t* dst, unsigned dst_width, unsigned dst_height, uint8_t* src, unsigned src_width,
                   unsigned src_height, unsigned channels, unsigned src_stride, cv::Rect roi, AutoIncBuffer& buf);
// Bilinear resize of the whole src to dst's current size.
void ResizeImage(const cv::Mat& src, cv::Mat& dst, AutoIncBuffer& buf);
// ResizeRoiNe10 of a continuous src into dst's current size.
void ResizeRoi(const cv::Mat& src, cv::Mat& dst, cv::Rect roi, AutoIncBuffer& buf);
// A size-sized window around centre sampled into dst's current size.
void SamplePatchAt(const cv::Mat& src, const cv::Point2f& centre, const cv::Size& size, cv::Mat& dst,
                   AutoIncBuffer& buf);
// The patch_size window around centre, edge-replicated where it leaves the
// image, resized to model_size.
void SamplePatch(const cv::Mat& src, const cv::Point2f& centre, const cv::Size& patch_size, const cv::Size& model_size,
                 cv::Mat& dst);
void ResizePatch(const cv::Mat& src, cv::Mat& dst, const cv::Size& size, PatchResizeMode mode);
// Population statistics of a continuous CV_32FC1 matrix.
void MeanStdDev32FC1(const cv::Mat& m, float* mean, float* stddev);
// To zero mean and unit deviation, in place (no floor on the deviation).
void Whiten32FC1(cv::Mat& m);

}  // namespace vxa
