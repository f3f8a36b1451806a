#pragma once

// Small numeric helpers shared by the portrait bokeh sources.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>

namespace vxa {
namespace bokeh {
namespace detail {

// Nanoseconds on the monotonic clock.
inline int64_t BokehSteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using BokehClockFn = int64_t (*)();

// The clock every stopwatch below reads; tests put a clock of their own in.
inline std::atomic<BokehClockFn>& BokehClock() {
  static std::atomic<BokehClockFn> clock{&BokehSteadyNs};
  return clock;
}

// Milliseconds on the monotonic clock since construction, from whole
// microseconds.
class BokehStopwatch {
 public:
  BokehStopwatch() : start_(BokehClock().load()()) {}
  double ElapsedMs() const {
    const int64_t ns = BokehClock().load()() - start_;
    return static_cast<double>(ns / 1000) / 1000.0;
  }

 private:
  int64_t start_;
};

// Schraudolph's bit-pattern approximation of e^s: the upper word of a double
// is the integer part of s * 1512775 + 1072632448 (single precision), the
// lower word that of s widened to double. Values whose upper word would not
// fit an int (and NaN) take the pattern the processor gives them, INT32_MIN,
// instead of an undefined conversion.
inline double SchraudolphExp(float s) {
  const float upper_f = s * 1512775.0f + 1072632448.0f;
  int32_t upper = std::numeric_limits<int32_t>::min();
  if (upper_f > -2147483648.0f && upper_f < 2147483648.0f) upper = static_cast<int32_t>(upper_f);
  const double widened = s;
  uint64_t bits = 0;
  std::memcpy(&bits, &widened, sizeof bits);
  bits = (static_cast<uint64_t>(static_cast<uint32_t>(upper)) << 32) | (bits & 0xFFFFFFFFull);
  double out = 0.0;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// A mean of byte values truncated toward zero; float round-off outside the
// byte range and NaN are held to the range instead of an undefined cast.
inline unsigned char TruncateToByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<unsigned char>(v);
}

inline unsigned char TruncateToByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<unsigned char>(v);
}

// Whether a frame has the layout of an image format: 0, 8-bit BGR; 1, planar
// I420 in one continuous 8-bit channel of 3H/2 rows by W, W and H even.
inline bool FrameFitsFormat(const cv::Mat& frame, int image_format) {
  if (frame.data == nullptr || frame.dims != 2 || frame.empty()) return false;
  if (image_format == 0) return frame.type() == CV_8UC3;
  if (image_format == 1) {
    const int luma_rows = (2 * frame.rows) / 3;
    return frame.type() == CV_8UC1 && frame.isContinuous() && frame.rows % 3 == 0 && luma_rows % 2 == 0 &&
           frame.cols % 2 == 0;
  }
  return false;
}

}  // namespace detail
}  // namespace bokeh
}  // namespace vxa
