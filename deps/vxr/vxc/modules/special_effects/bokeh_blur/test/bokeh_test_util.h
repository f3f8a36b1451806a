#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>

#include "corevideo/corevideo.h"
#include "llog/llog.h"
#include "llog/log_capture.h"
#include "mtl/metal.h"

namespace bokeh_test {

// A pixel buffer released when the holder goes.
struct BufferReleaser {
  void operator()(corevideo::PixelBuffer* b) const {
    if (b != nullptr) b->Release();
  }
};
using Buffer = std::unique_ptr<corevideo::PixelBuffer, BufferReleaser>;

inline Buffer NewBuffer(int width, int height, corevideo::OSType format) {
  corevideo::PixelBufferAttributes attributes;
  attributes.metal_compatible = true;
  corevideo::PixelBuffer* b = nullptr;
  corevideo::PixelBuffer::Create(static_cast<size_t>(width), static_cast<size_t>(height), format, &attributes, &b);
  return Buffer(b);
}

// An NV12 buffer holding a luma plane (CV_8UC1) and an interleaved chroma
// plane (CV_8UC2 of half the size).
inline Buffer NewNV12(const cv::Mat& y, const cv::Mat& uv,
                      corevideo::OSType format = corevideo::fmt::k420BiPlanarVideo) {
  Buffer b = NewBuffer(y.cols, y.rows, format);
  for (size_t plane = 0; plane < 2; ++plane) {
    const cv::Mat& src = plane == 0 ? y : uv;
    auto* base = static_cast<uint8_t*>(b->BaseAddressOfPlane(plane));
    for (int r = 0; r < src.rows; ++r) {
      std::memcpy(base + r * b->BytesPerRowOfPlane(plane), src.ptr(r), src.cols * src.elemSize());
    }
  }
  return b;
}

// The pixels of a 32-bit buffer as a CV_8UC4 image (a copy).
inline cv::Mat ReadBGRA(corevideo::PixelBuffer* b) {
  cv::Mat out(static_cast<int>(b->Height()), static_cast<int>(b->Width()), CV_8UC4);
  const auto* base = static_cast<const uint8_t*>(b->BaseAddress());
  for (int r = 0; r < out.rows; ++r) std::memcpy(out.ptr(r), base + r * b->BytesPerRow(), out.cols * 4);
  return out;
}

// Luma and interleaved chroma as the one-channel NV12 layout OpenCV reads.
inline cv::Mat Nv12Image(const cv::Mat& y, const cv::Mat& uv) {
  cv::Mat m(y.rows * 3 / 2, y.cols, CV_8UC1);
  y.copyTo(m.rowRange(0, y.rows));
  cv::Mat(uv.rows, uv.cols * 2, CV_8UC1, const_cast<uint8_t*>(uv.data), uv.step).copyTo(m.rowRange(y.rows, m.rows));
  return m;
}

// Luma and planar U, V (each half size) as one I420 image.
inline cv::Mat I420Image(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v) {
  cv::Mat m(y.rows * 3 / 2, y.cols, CV_8UC1);
  y.copyTo(m.rowRange(0, y.rows));
  const size_t plane = static_cast<size_t>(u.rows) * u.cols;
  std::memcpy(m.ptr(y.rows), u.data, plane);
  std::memcpy(m.ptr(y.rows) + plane, v.data, plane);
  return m;
}

// The planes of an I420 image: luma, U and V (copies).
inline void SplitI420(const cv::Mat& m, cv::Mat& y, cv::Mat& u, cv::Mat& v) {
  const int h = m.rows / 3 * 2, w = m.cols;
  y = m.rowRange(0, h).clone();
  const size_t plane = static_cast<size_t>(h / 2) * (w / 2);
  u = cv::Mat(h / 2, w / 2, CV_8UC1, const_cast<uint8_t*>(m.ptr(h))).clone();
  v = cv::Mat(h / 2, w / 2, CV_8UC1, const_cast<uint8_t*>(m.ptr(h)) + plane).clone();
}

// Clears the device's and the pixel buffers' injected failures on the way
// in and out.
struct CleanHooks {
  CleanHooks() { Reset(); }
  ~CleanHooks() { Reset(); }
  static void Reset() {
    mtl::hooks().Reset();
    corevideo::faults().Reset();
  }
};

using LogCapture = crv::testing::LogCapture;

}  // namespace bokeh_test
