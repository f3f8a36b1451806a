#pragma once

#include <cstdint>

namespace cv {
class Mat;
template <typename T>
class Size_;
typedef Size_<int> Size;
}  // namespace cv

namespace vxa {

// 640 zeros, 0 to 255, then 384 times 255: clamps a shifted accumulator.
extern const uint8_t (&_clip8_lookups)[1280];
extern const uint8_t* const clip8_lookups;

// Bilinear resampling of 8-bit three-channel images with the arithmetic of
// the Pillow imaging library: a triangle filter whose support grows with the
// reduction, 22-bit fixed-point weights, horizontal pass first.
class PILResize {
 public:
  // 0 on success, -1 for an empty or unsupported image or no memory.
  int ImplResize(const cv::Mat& src, const cv::Size& size, cv::Mat& dst);

  int PrecomputeCoeffs(int in_size, float in0, float in1, int out_size, int** bounds, double** weights);
  void NormalizeCoeffs8bpc(int out_size, int ksize, double* weights);
  void ResampleHorizontal(const cv::Mat& src, int first_row, int ksize, int* bounds, double* weights,
                          cv::Mat& dst);
  void ResampleVertical(const cv::Mat& src, int ksize, int* bounds, double* weights, cv::Mat& dst);
  // One channel of a pass into its own plane.
  void ThreadFunHorizontal(const cv::Mat& src, int first_row, int ksize, const int* bounds,
                           const int32_t* weights, cv::Mat& plane, int channel);
  void ThreadFunVertical(const cv::Mat& src, int ksize, const int* bounds, const int32_t* weights, cv::Mat& plane,
                         int channel);
  int ImagingErrorMemoryError();
};

}  // namespace vxa
