#pragma once

// Helpers of the keyer tests: pixel buffers over OpenCV images, a capture of
// the log, a private temporary folder, and the keying passes rebuilt from
// OpenCV's own image operations (remap, filter2D, Sobel, boxFilter, resize)
// to judge the GPU keyer against.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "corevideo/corevideo.h"
#include "llog/llog.h"
#include "llog/log_capture.h"

namespace chroma_key_test {

// A pixel buffer owned by the test.
class Buffer {
 public:
  Buffer(int width, int height, corevideo::OSType format) {
    corevideo::PixelBufferAttributes attributes;
    attributes.metal_compatible = true;
    corevideo::PixelBuffer::Create(width, height, format, &attributes, &buffer_);
  }
  // A BGRA (or one-channel 8-bit) buffer holding `image`.
  explicit Buffer(const cv::Mat& image, corevideo::OSType format = corevideo::fmt::k32BGRA)
      : Buffer(image.cols, image.rows, format) {
    Write(image);
  }
  ~Buffer() {
    if (buffer_ != nullptr) buffer_->Release();
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  corevideo::PixelBuffer* get() const { return buffer_; }
  void Write(const cv::Mat& image) {
    const size_t row_bytes = image.cols * image.elemSize();
    for (int y = 0; y < image.rows; ++y) {
      std::memcpy(static_cast<uint8_t*>(buffer_->BaseAddress()) + y * buffer_->BytesPerRow(), image.ptr(y), row_bytes);
    }
  }
  // The pixels as an image of `type` (CV_8UC4 or CV_8UC1).
  cv::Mat Read(int type) const {
    cv::Mat image(static_cast<int>(buffer_->Height()), static_cast<int>(buffer_->Width()), type);
    const size_t row_bytes = image.cols * image.elemSize();
    for (int y = 0; y < image.rows; ++y) {
      std::memcpy(image.ptr(y), static_cast<uint8_t*>(buffer_->BaseAddress()) + y * buffer_->BytesPerRow(), row_bytes);
    }
    return image;
  }

 private:
  corevideo::PixelBuffer* buffer_ = nullptr;
};

// A folder of the test's own (mode 0700), removed with its files.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/chroma_key_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
    if (!path_.empty()) chmod(path_.c_str(), 0700);
  }
  ~TempDir() {
    if (path_.empty()) return;
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using LogCapture = crv::testing::LogCapture;

// ---------------------------------------------------------------- reference keying

struct Settings {
  float similarity, smoothness, spill, edge;  // on a scale of 1
};

// The key's chroma pair of a red, green, blue colour.
inline cv::Vec2f KeyPair(const cv::Scalar& rgb) {
  const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
  return cv::Vec2f(static_cast<float>(-0.100644 * r - 0.338572 * g + 0.439216 * b + 0.501961),
                   static_cast<float>(0.439216 * r - 0.398942 * g - 0.040274 * b + 0.501961));
}

// The corrected distance of version 3, in double precision from the
// written-out formula.
inline double CorrectedDistance(double r, double g, double b, const cv::Vec2f& key) {
  const double cb = -0.100644 * r - 0.338572 * g + 0.439216 * b + 0.501961;
  const double cr = 0.439216 * r - 0.398942 * g - 0.040274 * b + 0.501961;
  double d = std::hypot(cb - key[0], 1.5 * (cr - key[1]));
  const double gate = 1.0 / (1.0 + std::exp(15.0 * (cb - 0.5))) / (1.0 + std::exp(15.0 * (cr - 0.5)));
  const double a = (std::max(cb, 0.5) - 0.5) / 0.05, bb = (std::max(cr, 0.5) - 0.5) / 0.05;
  d -= gate * std::exp(-0.5 * (a * a + bb * bb)) * 1.1 * 0.1;
  const double t = std::min(std::max((cb - 0.55) / 0.04, 0.0), 1.0);
  return d + 0.15 * t * t * (3.0 - 2.0 * t);
}

// min(base / width, 1) where that is greater than 0, else 0 (a quotient that
// is not a number gives 0).
inline float Ramp(float base, float width) {
  const float t = base / width;
  return t > 0.f ? std::min(t, 1.f) : 0.f;
}

// Masks of the mask stage: alpha, spill and gray (gray already in 8-bit steps).
struct Masks {
  cv::Mat alpha, spill, gray;
};

// Planes of a BGRA frame as floats 0..1 in blue, green, red, alpha order.
inline std::vector<cv::Mat> FramePlanes(const cv::Mat& bgra) {
  cv::Mat f;
  bgra.convertTo(f, CV_32F, 1.0 / 255.0);
  std::vector<cv::Mat> planes;
  cv::split(f, planes);
  return planes;
}

// The gray plane stored as 8 bits.
inline cv::Mat GrayOf(const std::vector<cv::Mat>& p) {
  cv::Mat gray = 0.299f * p[2] + 0.587f * p[1] + 0.114f * p[0];
  cv::Mat g8;
  gray.convertTo(g8, CV_8U, 255.0);
  g8.convertTo(gray, CV_32F, 1.0 / 255.0);
  return gray;
}

// The filtered distance of the green variant: the corrected distances of
// four bilinear taps half a texel around the centre (OpenCV's remap with
// pixel centres on whole numbers), twice, and of the centre, over 9.
inline cv::Mat GreenFilteredDistance(const cv::Mat& bgra, const cv::Vec2f& key) {
  const std::vector<cv::Mat> p = FramePlanes(bgra);
  cv::Mat rgb;
  cv::merge(std::vector<cv::Mat>{p[2], p[1], p[0]}, rgb);
  auto distance_of = [&key](const cv::Mat& colours) {
    cv::Mat d(colours.size(), CV_32F);
    for (int y = 0; y < colours.rows; ++y) {
      for (int x = 0; x < colours.cols; ++x) {
        const cv::Vec3f c = colours.at<cv::Vec3f>(y, x);
        d.at<float>(y, x) = static_cast<float>(CorrectedDistance(c[0], c[1], c[2], key));
      }
    }
    return d;
  };
  const float offsets[4][2] = {{-0.5f, -1.f}, {0.5f, 1.f}, {1.f, -0.5f}, {-1.f, 0.5f}};  // (dx, dy)
  cv::Mat sum = cv::Mat::zeros(bgra.size(), CV_32F);
  for (const auto& o : offsets) {
    cv::Mat mx(bgra.size(), CV_32F), my(bgra.size(), CV_32F);
    for (int y = 0; y < bgra.rows; ++y) {
      for (int x = 0; x < bgra.cols; ++x) {
        mx.at<float>(y, x) = x + o[0];
        my.at<float>(y, x) = y + o[1];
      }
    }
    cv::Mat shifted;
    cv::remap(rgb, shifted, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    sum += distance_of(shifted);
  }
  return (2.f * sum + distance_of(rgb)) / 9.f;
}

// Green variant: the filtered distance, the 5 x 5 Gaussian, smoothstep.
inline Masks GreenMasks(const cv::Mat& bgra, const cv::Vec2f& key, const Settings& s) {
  const std::vector<cv::Mat> p = FramePlanes(bgra);
  const cv::Mat filtered = GreenFilteredDistance(bgra, key);
  cv::Mat taps = cv::getGaussianKernel(5, 0.5, CV_32F);
  cv::Mat blurred;
  cv::filter2D(filtered, blurred, CV_32F, taps * taps.t(), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  Masks m;
  m.gray = GrayOf(p);
  m.alpha.create(bgra.size(), CV_32F);
  m.spill.create(bgra.size(), CV_32F);
  for (int y = 0; y < bgra.rows; ++y) {
    for (int x = 0; x < bgra.cols; ++x) {
      const float base = blurred.at<float>(y, x) - s.similarity;
      m.spill.at<float>(y, x) = std::pow(Ramp(base, s.spill), 1.5f);
      const float t = Ramp(base, s.smoothness);
      m.alpha.at<float>(y, x) = t * t * (3.f - 2.f * t);
    }
  }
  return m;
}

// Other keys: plain distances (the offset scaled by the pixel's alpha) of
// four nearest neighbours and the centre, powers 1.5.
inline Masks PlainMasks(const cv::Mat& bgra, const cv::Vec2f& key, const Settings& s) {
  const std::vector<cv::Mat> p = FramePlanes(bgra);
  cv::Mat cb = -0.100644f * p[2] - 0.338572f * p[1] + 0.439216f * p[0] + 0.501961f * p[3] - key[0];
  cv::Mat cr = 0.439216f * p[2] - 0.398942f * p[1] - 0.040274f * p[0] + 0.501961f * p[3] - key[1];
  cv::Mat d;
  cv::magnitude(cb, cr, d);
  cv::Mat padded;
  cv::copyMakeBorder(d, padded, 1, 1, 1, 1, cv::BORDER_REPLICATE);
  auto at = [&](int dx, int dy) { return padded(cv::Rect(1 + dx, 1 + dy, d.cols, d.rows)); };
  cv::Mat dist = (2.f * (at(-1, -1) + at(0, 1) + at(1, -1) + at(-1, 0)) + d) / 9.f;
  Masks m;
  m.gray = GrayOf(p);
  m.alpha.create(bgra.size(), CV_32F);
  m.spill.create(bgra.size(), CV_32F);
  for (int y = 0; y < bgra.rows; ++y) {
    for (int x = 0; x < bgra.cols; ++x) {
      const float base = dist.at<float>(y, x) - s.similarity;
      m.spill.at<float>(y, x) = std::pow(Ramp(base, s.spill), 1.5f);
      m.alpha.at<float>(y, x) = std::pow(Ramp(base, s.smoothness), 1.5f);
    }
  }
  return m;
}

inline cv::Mat Detail(const cv::Mat& gray) {
  cv::Mat gx, gy, mag;
  cv::Sobel(gray, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(gray, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::magnitude(gx, gy, mag);
  mag *= 1.5f;
  return cv::min(cv::max(mag, 0.f), 1.f);
}

// The alpha mask of GetAlphaV3 as 8-bit values.
inline cv::Mat AlphaV3(const cv::Mat& bgra, const cv::Vec2f& key, bool green, const Settings& s) {
  const Masks m = green ? GreenMasks(bgra, key, s) : PlainMasks(bgra, key, s);
  cv::Mat a = m.alpha + Detail(m.gray) * (s.edge * 0.3f);
  cv::Mat out;
  cv::Mat(cv::min(cv::max(a, 0.f), 1.f)).convertTo(out, CV_8U, 255.0);
  return out;
}

// The composite of version 3 (alpha 255) or of the first pipeline (the
// input's alpha), 8-bit BGRA.
inline cv::Mat Composite(const cv::Mat& bgra, const cv::Mat& background, const Masks& m, const Settings& s, bool v3) {
  const cv::Mat detail = Detail(m.gray);
  cv::Mat alpha = m.alpha + detail * (s.edge * 0.3f);
  alpha = cv::min(cv::max(alpha, 0.f), 1.f);
  cv::Mat band;
  if (v3) {
    cv::Mat lap;
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, 1, 0, 1, -4, 1, 0, 1, 0);
    cv::filter2D(m.alpha, lap, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::Mat edges;
    cv::Mat(cv::abs(lap) > 0.01f).convertTo(edges, CV_32F, 1.0 / 255.0);
    cv::boxFilter(edges, band, CV_32F, cv::Size(5, 5), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
  }
  cv::Mat bg_f, bg;
  background.convertTo(bg_f, CV_32F, 1.0 / 255.0);
  cv::resize(bg_f, bg, bgra.size(), 0, 0, cv::INTER_LINEAR);
  const std::vector<cv::Mat> p = FramePlanes(bgra);
  cv::Mat out(bgra.size(), CV_8UC4);
  for (int y = 0; y < bgra.rows; ++y) {
    for (int x = 0; x < bgra.cols; ++x) {
      float c[3] = {p[0].at<float>(y, x), p[1].at<float>(y, x), p[2].at<float>(y, x)};
      const float a = alpha.at<float>(y, x), sp = m.spill.at<float>(y, x);
      const float luma = 0.2126f * c[2] + 0.7152f * c[1] + 0.0722f * c[0];
      if (!v3 || band.at<float>(y, x) > 0.5f) {
        for (float& v : c) v = luma * (1.f - sp) + v * sp;
      }
      const cv::Vec4f b = bg.at<cv::Vec4f>(y, x);
      cv::Vec4b& o = out.at<cv::Vec4b>(y, x);
      for (int k = 0; k < 3; ++k) o[k] = cv::saturate_cast<uchar>((c[k] * a + b[k] * (1.f - a)) * 255.f);
      o[3] = v3 ? 255 : bgra.at<cv::Vec4b>(y, x)[3];
    }
  }
  return out;
}

// Share of pixels of two 8-bit images that differ by more than `tolerance`
// in any channel.
inline double ShareDiffering(const cv::Mat& a, const cv::Mat& b, int tolerance) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  cv::Mat flat = diff.reshape(1, static_cast<int>(diff.total()));
  cv::Mat worst;
  cv::reduce(flat, worst, 1, cv::REDUCE_MAX);
  return cv::countNonZero(worst > tolerance) / static_cast<double>(a.total());
}

}  // namespace chroma_key_test
