/*
 * Resizes 8-bit three-channel images in two separable passes with a triangle filter and
 * fixed-point weights. ImplResize checks the image, has PrecomputeCoeffs build the bounds and
 * weights for both axes, and runs only the passes whose size changes. Each pass first converts its
 * weights to integers in place and then filters the three channels on three threads, which share
 * the source and the weights but write separate planes. The tables are malloc memory that
 * ImplResize frees.
 */
#include "util/image_process/pil_resize.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

namespace vxa {

namespace {

// Entry i stands for the value i - 640, clamped to 0 to 255. Reading from the middle of the table
// lets a slightly negative or too large sum be clamped without a branch.
struct PilClipTable {
  uint8_t v[1280];
  constexpr PilClipTable() : v() {
    for (int i = 0; i < 1280; ++i) v[i] = i < 640 ? 0 : (i < 896 ? static_cast<uint8_t>(i - 640) : 255);
  }
};
constexpr PilClipTable kPilClipTable;

constexpr int kPilPrecisionBits = 22;

inline double PilTriangleFilter(double x) {
  if (x < 0.0) x = -x;
  return x < 1.0 ? 1.0 - x : 0.0;
}

inline uint8_t PilClip8(int64_t acc) {
  // The shift drops the fraction bits. The result indexes from the middle of the table, so it must
  // lie between -640 and 639.
  return clip8_lookups[acc >> kPilPrecisionBits];
}

// Runs one pass as three named threads, one per channel, then merges.
template <typename Fn>
void PilRunChannels(cv::Mat& dst, Fn&& fn) {
  std::vector<cv::Mat> planes(3);
  // Planes start at zero because the vertical pass skips rows that have no source rows, and those
  // must still hold defined pixels.
  for (auto& p : planes) p = cv::Mat::zeros(dst.rows, dst.cols, CV_8UC1);
  std::vector<std::thread> threads;
  try {
    for (int c = 0; c < 3; ++c) {
      threads.emplace_back([&fn, &planes, c] {
        pthread_setname_np(pthread_self(), "vxa pil resize");
        fn(planes[c], c);
      });
    }
  } catch (...) {
    // The threads already running still read the planes: join them first.
    for (auto& t : threads) t.join();
    throw;
  }
  // The threads use fn and planes by reference, so they must be joined before the merge and before
  // this frame ends.
  for (auto& t : threads) t.join();
  cv::merge(planes, dst);
}

}  // namespace

const uint8_t (&_clip8_lookups)[1280] = kPilClipTable.v;
const uint8_t* const clip8_lookups = kPilClipTable.v + 640;

void PILResize::ThreadFunHorizontal(const cv::Mat& src, int first_row, int ksize, const int* bounds,
                                    const int32_t* weights, cv::Mat& plane, int channel) {
  const uint8_t* data = src.data;
  const int cols = src.cols;
  for (int yy = 0; yy < plane.rows; ++yy) {
    uint8_t* out = plane.ptr<uint8_t>(yy);
    // Row 0 of the plane corresponds to source row first_row, since the rows above it are not
    // needed by the vertical pass.
    const size_t row = static_cast<size_t>(yy + first_row);
    for (int xx = 0; xx < plane.cols; ++xx) {
      const int xmin = bounds[2 * xx], count = bounds[2 * xx + 1];
      const int32_t* k = weights + static_cast<size_t>(xx) * ksize;
      // Starting at one half in fixed point makes the final shift round to nearest. Pixels 100 and
      // 101 with weights of 0.5 add up to 100.5, and with the half the result is 101.
      int64_t acc = 1 << (kPilPrecisionBits - 1);
      for (int x = 0; x < count; ++x) {
        // The index treats the image as one block of cols * 3 bytes per row, so the source must be
        // continuous; ImplResize refuses others.
        acc += static_cast<int64_t>(data[(row * cols + xmin + x) * 3 + channel]) * k[x];
      }
      out[xx] = PilClip8(acc);
    }
  }
}

void PILResize::ThreadFunVertical(const cv::Mat& src, int ksize, const int* bounds, const int32_t* weights,
                                  cv::Mat& plane, int channel) {
  const uint8_t* data = src.data;
  const int cols = src.cols;
  for (int yy = 0; yy < plane.rows; ++yy) {
    uint8_t* out = plane.ptr<uint8_t>(yy);
    // The bounds count from the first row of src, which is why ImplResize shifts them when the
    // horizontal pass has cropped the image.
    const int ymin = bounds[2 * yy], count = bounds[2 * yy + 1];
    const int32_t* k = weights + static_cast<size_t>(yy) * ksize;
    if (count <= 0) continue;
    for (int xx = 0; xx < plane.cols; ++xx) {
      int64_t acc = 1 << (kPilPrecisionBits - 1);
      for (int y = 0; y < count; ++y) {
        acc += static_cast<int64_t>(data[(static_cast<size_t>(ymin + y) * cols + xx) * 3 + channel]) * k[y];
      }
      out[xx] = PilClip8(acc);
    }
  }
}


// Returns 0, which PrecomputeCoeffs passes on as its failure value; a real kernel size is at least
// 3.
int PILResize::ImagingErrorMemoryError() {
  std::fputs("*** exception: out of memory\n", stderr);
  return 0;
}

// Computes for each output pixel the first source pixel, the number of source pixels and their
// weights, ksize slots per output pixel. Reducing 4 pixels to 2 gives scale 2, support 2 and ksize
// 5; output 0 has its centre at 1 and covers pixels 0 to 2 with raw weights 0.75, 0.75 and 0.25,
// which become 3/7, 3/7 and 1/7. On success the caller owns both arrays and releases them with
// free; on failure the pointers are left untouched.
int PILResize::PrecomputeCoeffs(int in_size, float in0, float in1, int out_size, int** bounds,
                                double** weights) {
  const double scale = (static_cast<double>(in1) - in0) / out_size;
  // When enlarging, the filter keeps a support of one source pixel; when reducing, it widens so
  // that no source pixel is skipped.
  const double filterscale = scale < 1.0 ? 1.0 : scale;
  const double support = 1.0 * filterscale;
  const int ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
  // The upper limit keeps out_size * ksize * 8, the size of the weight table in bytes, within an
  // int.
  if (out_size <= 0 || out_size > std::numeric_limits<int>::max() / (ksize * 8)) {
    return ImagingErrorMemoryError();
  }
  double* kk = static_cast<double*>(std::malloc(static_cast<size_t>(out_size) * ksize * sizeof(double)));
  int* bb = static_cast<int*>(std::malloc(static_cast<size_t>(out_size) * 2 * sizeof(int)));
  if (kk == nullptr || bb == nullptr) {
    std::free(kk);
    std::free(bb);
    return ImagingErrorMemoryError();
  }
  for (int xx = 0; xx < out_size; ++xx) {
    const double center = in0 + (xx + 0.5) * scale;
    int xmin = static_cast<int>(center - support + 0.5);
    if (xmin < 0) xmin = 0;
    int xmax = static_cast<int>(center + support + 0.5);
    if (xmax > in_size) xmax = in_size;
    const int count = xmax - xmin;
    double* k = kk + static_cast<size_t>(xx) * ksize;
    double ww = 0.0;
    for (int x = 0; x < count; ++x) {
      const double w = PilTriangleFilter((x + xmin - center + 0.5) / filterscale);
      k[x] = w;
      ww += w;
    }
    // Dividing by the sum makes the weights add up to 1, so edge pixels whose filter is cut off
    // are not darkened.
    for (int x = 0; x < count; ++x) {
      if (ww != 0.0) k[x] /= ww;
    }
    // The memory comes from malloc, and NormalizeCoeffs8bpc reads all ksize slots, so the unused
    // ones must be cleared.
    for (int x = count < 0 ? 0 : count; x < ksize; ++x) k[x] = 0;
    bb[2 * xx] = xmin;
    bb[2 * xx + 1] = count;
  }
  *bounds = bb;
  *weights = kk;
  return ksize;
}

void PILResize::NormalizeCoeffs8bpc(int out_size, int ksize, double* weights) {
  // The fixed-point values overwrite the front of the same memory.
  int32_t* fixed = reinterpret_cast<int32_t*>(weights);
  const size_t n = static_cast<size_t>(out_size) * ksize;
  // The loop must run upwards: integer i takes 4 bytes at offset 4 * i, which lies in a double
  // that has already been read. A table can be converted only once, since the doubles are gone
  // afterwards. For example, 0.75 becomes 0.75 * 4194304 = 3145728.
  for (size_t i = 0; i < n; ++i) {
    const double w = weights[i];
    fixed[i] = w < 0 ? static_cast<int32_t>(w * (1 << kPilPrecisionBits) - 0.5)
                     : static_cast<int32_t>(w * (1 << kPilPrecisionBits) + 0.5);
  }
}

void PILResize::ResampleHorizontal(const cv::Mat& src, int first_row, int ksize, int* bounds, double* weights,
                                   cv::Mat& dst) {
  NormalizeCoeffs8bpc(dst.cols, ksize, weights);
  const int32_t* fixed = reinterpret_cast<const int32_t*>(weights);
  PilRunChannels(dst, [&](cv::Mat& plane, int c) {
    ThreadFunHorizontal(src, first_row, ksize, bounds, fixed, plane, c);
  });
}

void PILResize::ResampleVertical(const cv::Mat& src, int ksize, int* bounds, double* weights, cv::Mat& dst) {
  NormalizeCoeffs8bpc(dst.rows, ksize, weights);
  const int32_t* fixed = reinterpret_cast<const int32_t*>(weights);
  PilRunChannels(dst, [&](cv::Mat& plane, int c) { ThreadFunVertical(src, ksize, bounds, fixed, plane, c); });
}

int PILResize::ImplResize(const cv::Mat& src, const cv::Size& size, cv::Mat& dst) {
  if (src.data == nullptr || src.dims == 0 || src.total() == 0) {
    std::cout << "image is empty!" << std::endl;
    return -1;
  }
  // Other layouts are refused rather than read out of bounds.
  if (src.type() != CV_8UC3 || !src.isContinuous() || size.width <= 0 || size.height <= 0) return -1;
  int* bounds_h = nullptr;
  double* kk_h = nullptr;
  int* bounds_v = nullptr;
  double* kk_v = nullptr;
  const int ksize_h = PrecomputeCoeffs(src.cols, 0.0f, static_cast<float>(src.cols), size.width, &bounds_h, &kk_h);
  if (ksize_h == 0) return -1;
  const int ksize_v = PrecomputeCoeffs(src.rows, 0.0f, static_cast<float>(src.rows), size.height, &bounds_v, &kk_v);
  if (ksize_v == 0) {
    std::free(bounds_h);
    std::free(kk_h);
    return -1;
  }
  // The vertical pass reads only rows first_row up to last_row, so the horizontal pass computes
  // just these.
  const int first_row = bounds_v[0];
  const int last_row = bounds_v[(size.height - 1) * 2] + bounds_v[(size.height - 1) * 2 + 1];
  cv::Mat current = src;
  cv::Mat result;
  if (size.width != src.cols) {
    // The intermediate image begins at first_row, so the vertical bounds are made relative to it
    // before they are used.
    for (int i = 0; i < size.height; ++i) bounds_v[i * 2] -= first_row;
    cv::Mat temp(last_row - first_row, size.width, CV_8UC3);
    ResampleHorizontal(src, first_row, ksize_h, bounds_h, kk_h, temp);
    std::free(bounds_h);
    std::free(kk_h);
    if (temp.empty()) {
      std::free(bounds_v);
      std::free(kk_v);
      return -1;
    }
    current = temp;
    result = temp;
  } else {
    std::free(bounds_h);
    std::free(kk_h);
  }
  if (size.height != src.rows) {
    cv::Mat out(size.height, current.cols, CV_8UC3);
    ResampleVertical(current, ksize_v, bounds_v, kk_v, out);
    result = out;
  }
  std::free(bounds_v);
  std::free(kk_v);
  // Neither pass ran, so a copy is made; otherwise dst would share its pixels with src.
  if (size.width == src.cols && size.height == src.rows) result = src.clone();
  dst = result;
  return dst.empty() ? -1 : 0;
}

}  // namespace vxa
