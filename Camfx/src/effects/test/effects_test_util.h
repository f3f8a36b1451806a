#pragma once

// Pixel-buffer fixtures of the effect tests: NV12 buffers made from BGR
// pictures with OpenCV's own converter, and BGRA buffers read back as images.

#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "corevideo/corevideo.h"

namespace fxtest {

// Owns one reference to a pixel buffer.
struct Buffer {
  corevideo::PixelBuffer* ref = nullptr;
  Buffer() = default;
  explicit Buffer(corevideo::PixelBuffer* b) : ref(b) {}
  Buffer(Buffer&& o) noexcept : ref(o.ref) { o.ref = nullptr; }
  Buffer& operator=(Buffer&& o) noexcept {
    std::swap(ref, o.ref);
    return *this;
  }
  Buffer(const Buffer&) = delete;
  ~Buffer() {
    if (ref) ref->Release();
  }
  corevideo::PixelBuffer* get() const { return ref; }
};

inline Buffer MakeBuffer(int width, int height, corevideo::OSType format) {
  corevideo::PixelBuffer* b = nullptr;
  EXPECT_EQ(corevideo::PixelBuffer::Create(width, height, format, nullptr, &b),
            corevideo::kReturnSuccess);
  return Buffer(b);
}

// A colourful test picture: gradients, and blocks with sharp edges unless
// `smooth` (for comparisons across different scaling filters).
inline cv::Mat TestPicture(int width, int height, int seed = 0, bool smooth = false) {
  cv::Mat bgr(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    auto* row = bgr.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      row[x] = cv::Vec3b(static_cast<uchar>((x * 255) / std::max(1, width - 1)),
                         static_cast<uchar>((y * 255) / std::max(1, height - 1)),
                         smooth ? static_cast<uchar>(((x + y + seed) * 255) / std::max(1, width + height))
                                : static_cast<uchar>(((x / 37 + y / 29 + seed) % 2) ? 200 : 60));
    }
  }
  return bgr;
}

// NV12 bytes of a BGR picture as OpenCV converts it (BT.601, video range):
// the Y rows, then the interleaved CbCr rows.
inline cv::Mat BgrToNv12(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  cv::Mat nv12(h * 3 / 2, w, CV_8UC1);
  std::memcpy(nv12.data, i420.data, static_cast<size_t>(w) * h);
  const uchar* u = i420.data + static_cast<size_t>(w) * h;
  const uchar* v = u + static_cast<size_t>(w / 2) * (h / 2);
  uchar* uv = nv12.data + static_cast<size_t>(w) * h;
  for (int i = 0; i < (w / 2) * (h / 2); ++i) {
    uv[2 * i] = u[i];
    uv[2 * i + 1] = v[i];
  }
  return nv12;
}

inline void FillNv12(corevideo::PixelBuffer* b, const cv::Mat& nv12) {
  const int w = static_cast<int>(b->Width()), h = static_cast<int>(b->Height());
  auto* y = static_cast<uchar*>(b->BaseAddressOfPlane(0));
  auto* uv = static_cast<uchar*>(b->BaseAddressOfPlane(1));
  for (int r = 0; r < h; ++r) std::memcpy(y + r * b->BytesPerRowOfPlane(0), nv12.ptr(r), w);
  for (int r = 0; r < h / 2; ++r) {
    std::memcpy(uv + r * b->BytesPerRowOfPlane(1), nv12.ptr(h + r), w);
  }
}

inline Buffer MakeNv12(const cv::Mat& bgr) {
  Buffer b = MakeBuffer(bgr.cols, bgr.rows, corevideo::fmt::k420BiPlanarVideo);
  FillNv12(b.get(), BgrToNv12(bgr));
  return b;
}

// The NV12 buffer's content as one matrix (Y rows, then CbCr rows).
inline cv::Mat ReadNv12(corevideo::PixelBuffer* b) {
  const int w = static_cast<int>(b->Width()), h = static_cast<int>(b->Height());
  cv::Mat out(h * 3 / 2, w, CV_8UC1);
  for (int r = 0; r < h; ++r) {
    std::memcpy(out.ptr(r), static_cast<uchar*>(b->BaseAddressOfPlane(0)) + r * b->BytesPerRowOfPlane(0), w);
  }
  for (int r = 0; r < h / 2; ++r) {
    std::memcpy(out.ptr(h + r), static_cast<uchar*>(b->BaseAddressOfPlane(1)) + r * b->BytesPerRowOfPlane(1), w);
  }
  return out;
}

inline cv::Mat ReadBgra(corevideo::PixelBuffer* b) {
  const int w = static_cast<int>(b->Width()), h = static_cast<int>(b->Height());
  cv::Mat out(h, w, CV_8UC4);
  for (int r = 0; r < h; ++r) {
    std::memcpy(out.ptr(r), static_cast<uchar*>(b->BaseAddress()) + r * b->BytesPerRow(),
                static_cast<size_t>(w) * 4);
  }
  return out;
}

// OpenCV's own NV12 to BGRA conversion of an NV12 matrix.
inline cv::Mat Nv12ToBgraReference(const cv::Mat& nv12) {
  cv::Mat bgra;
  cv::cvtColor(nv12, bgra, cv::COLOR_YUV2BGRA_NV12);
  return bgra;
}

inline double MeanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d);
  double s = 0;
  for (int i = 0; i < a.channels(); ++i) s += m[i];
  return s / a.channels();
}

inline double MaxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  double mx = 0;
  cv::minMaxLoc(d.reshape(1), nullptr, &mx);
  return mx;
}

}  // namespace fxtest
