/*
 * Converts OpenCV images between colour orders, sizes, and interleaved, planar and YUV layouts,
 * and turns feature maps into images. Several functions allocate an empty output but write into a
 * filled one after checking that it is large enough, so callers can pass their own memory.
 * FeatureMapToMat serves both feature map converters, and ChangeMatVectorLayout places its images
 * by calling ChangeMatLayout at growing offsets. Functions with a result return 0 on success.
 */
#include "util/util_functions.h"

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "util/vxa_log.h"

namespace vxa {

// Resizes the image and writes normalised floats. Returns 2 for an empty source, 3 for fewer than
// three means or norms or a channel count other than 3 or 4, and 14 for an output that is too
// small or not float. Pixels are read as bytes, so the source must be 8-bit.
int32_t GeneralModelPreprocess(const cv::Mat& source, const cv::Size& size, cv::Mat& out, bool planar,
                               const float scale, const std::vector<float>& mean,
                               const std::vector<float>& norm, bool swap) {
  if (source.data == nullptr || source.total() == 0) return 2;
  if (mean.size() < 3 || norm.size() < 3) return 3;
  cv::Mat bgr;
  if (source.channels() == 3) {
    bgr = source;
  } else if (source.channels() == 4) {
    cv::cvtColor(source, bgr, cv::COLOR_BGRA2BGR);
  } else {
    return 3;
  }
  cv::Mat resized;
  if (bgr.cols == size.width && bgr.rows == size.height) {
    resized = bgr;
  } else {
    cv::resize(bgr, resized, size, 0, 0, cv::INTER_LINEAR);
  }
  // The loop below walks the pixels as one flat array, which needs rows without gaps.
  if (!resized.isContinuous()) resized = resized.clone();
  float a[3], b[3];
  for (int c = 0; c < 3; ++c) {
    // Folds (v * scale - mean) * norm into v * a - b. With scale 1, mean 128 and norm 0.5, a value
    // of 200 gives 200 * 0.5 - 64 = 36.
    a[c] = norm[c] * scale;
    b[c] = mean[c] * norm[c];
  }
  const size_t pixels = static_cast<size_t>(resized.rows) * resized.cols;
  if (out.data != nullptr && out.total() > 0) {
    // Counts single floats, so a filled output may have another shape as long as it has room for
    // three per pixel.
    if (out.total() * out.channels() < pixels * 3 || out.depth() != CV_32F) return 14;
  } else {
    out.create(resized.rows, resized.cols, CV_32FC3);
  }
  float* dst = reinterpret_cast<float*>(out.data);
  const uint8_t* src = resized.data;
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      // With swap, output channel 0 takes source channel 2. Mean and norm follow the output order,
      // not the source order.
      const float v = static_cast<float>(src[3 * i + (swap ? 2 - c : c)]) * a[c] - b[c];
      // For 4 pixels, channel 2 of pixel 1 goes to 2 * 4 + 1 = 9 when planar and to 3 * 1 + 2 = 5
      // when interleaved.
      dst[planar ? c * pixels + i : 3 * i + c] = v;
    }
  }
  return 0;
}

namespace {

template <typename T>
int32_t FeatureMapToMat(const FeatureMap<T>& map, const TensorFormat format, cv::Mat* out, int depth) {
  const int h = map.Height(), w = map.Width(), c = map.Channel();
  if (format != kTensorFormatInterleaved && format != kTensorFormatPlanar) {
    VXA_LOGE("ERROR: invalid tensor format\n");
    return 3;
  }
  // An OpenCV type cannot encode more than CV_CN_MAX channels.
  if (out == nullptr || map.Ptr() == nullptr || h <= 0 || w <= 0 || c <= 0 || c > CV_CN_MAX) {
    VXA_LOGE("feature map of %d x %d x %d cannot become an image", c, h, w);
    return 3;
  }
  const size_t n = static_cast<size_t>(h) * w * c;
  // The map must hold all the elements that its dimensions promise, or the copies below would read
  // past its end.
  if (n > static_cast<size_t>(map.ElementSize() > 0 ? map.ElementSize() : 0)) {
    VXA_LOGE("feature map holds %d elements, not %zu", map.ElementSize(), n);
    return 3;
  }
  if (format == kTensorFormatInterleaved) {
    // A filled output keeps its own shape and type; only its size in bytes has to suffice.
    if (out->data == nullptr) {
      *out = cv::Mat::zeros(h, w, CV_MAKETYPE(depth, c));
    } else if (!out->isContinuous() || out->total() * out->elemSize() < n * sizeof(T)) {
      VXA_LOGE("output of %zu bytes cannot hold a feature map of %zu", out->total() * out->elemSize(),
               n * sizeof(T));
      return 3;
    }
    std::memcpy(out->data, map.Ptr(), n * sizeof(T));
    return 0;
  }
  std::vector<cv::Mat> planes;
  for (int k = 0; k < c; ++k) {
    cv::Mat plane = cv::Mat::zeros(h, w, CV_MAKETYPE(depth, 1));
    // Plane k starts k * h * w elements into the map. The planes are then merged into one
    // interleaved image.
    std::memcpy(plane.data, map.Ptr() + static_cast<size_t>(k) * h * w, static_cast<size_t>(h) * w * sizeof(T));
    planes.push_back(plane);
  }
  cv::merge(planes, *out);
  return 0;
}

}  // namespace

int32_t ConvertFeatureMap2Mat(const FeatureMap<float>& map, const TensorFormat format, cv::Mat* out) {
  return FeatureMapToMat(map, format, out, CV_32F);
}

int32_t ConvertFeatureMap2MatUint8(const FeatureMap<unsigned char>& map, const TensorFormat format,
                                   cv::Mat* out) {
  return FeatureMapToMat(map, format, out, CV_8U);
}

// Takes BGR or BGRA input; `rgba` chooses between four and three output channels. Other channel
// counts return 3 and leave the output alone.
int32_t ConvertToModelColour(const cv::Mat& image, bool rgba, cv::Mat& out) {
  if (image.channels() == 3) {
    cv::cvtColor(image, out, rgba ? cv::COLOR_BGR2RGBA : cv::COLOR_BGR2RGB);
  } else if (image.channels() == 4) {
    cv::cvtColor(image, out, rgba ? cv::COLOR_BGRA2RGBA : cv::COLOR_BGRA2RGB);
  } else {
    return 3;
  }
  return 0;
}

// Writes the channels of an image one after another. The offset counts elements, not bytes. A 2 x
// 2 byte image with 3 channels at offset 0 puts its planes at bytes 0, 4 and 8.
void ChangeMatLayout(const cv::Mat& source, cv::Mat& out, int32_t offset) {
  if (out.empty()) {
    // An output created here has room for this image alone, starting at 0.
    if (offset != 0) return;
    out.create(source.rows, source.cols, source.type());
  }
  const size_t e = source.elemSize1();
  const size_t plane = static_cast<size_t>(source.rows) * source.cols * e;
  // The planes must land inside the output's own memory.
  if (offset < 0 || !out.isContinuous() ||
      static_cast<size_t>(offset) * e + plane * source.channels() > out.total() * out.elemSize()) {
    VXA_LOGE("planes of %d x %d x %d at element %d do not fit the output", source.channels(), source.rows,
             source.cols, offset);
    return;
  }
  cv::Mat src = source.isContinuous() ? source : source.clone();
  if (src.channels() > 1) {
    std::vector<cv::Mat> planes;
    cv::split(src, planes);
    for (size_t k = 0; k < planes.size(); ++k) {
      std::memcpy(out.data + offset * e + k * plane, planes[k].data, plane);
    }
  } else {
    std::memcpy(out.data + offset * e, src.data, plane);
  }
}

// Stacks the planes of all images in one output. The images should share one size, depth and
// channel count, because each offset is worked out from the current image's own dimensions.
int32_t ChangeMatVectorLayout(const std::vector<cv::Mat>& images, cv::Mat& out) {
  if (images.empty()) return 0;
  if (out.empty()) {
    std::vector<cv::Mat> zeros;
    // Merging one blank image per input gives an output with the channels of all inputs together.
    for (const auto& im : images) zeros.push_back(cv::Mat::zeros(images[0].size(), im.type()));
    cv::merge(zeros, out);
  }
  for (size_t k = 0; k < images.size(); ++k) {
    const auto& im = images[k];
    // For 2 x 2 images with 3 channels, image 1 starts at element 1 * 2 * 2 * 3 = 12.
    ChangeMatLayout(im, out, static_cast<int32_t>(k * im.rows * im.cols * im.channels()));
  }
  return 0;
}

void ConvertRGB2NV12(const cv::Mat& source, cv::Mat& out) {
  const int h = source.rows, w = source.cols;
  // NV12 adds half as many rows again for colour: 4 picture rows make 6.
  const int rows = static_cast<int>(static_cast<float>(h) * 1.5f);
  // Each colour sample covers a 2 x 2 block, so both sides must be even.
  if (source.empty() || source.type() != CV_8UC3 || h % 2 != 0 || w % 2 != 0) {
    VXA_LOGE("an RGB image of %d x %d cannot become NV12", w, h);
    return;
  }
  if (out.empty()) out = cv::Mat::zeros(rows, w, CV_8UC1);
  if (!out.isContinuous() || out.total() * out.elemSize() < static_cast<size_t>(rows) * w) {
    VXA_LOGE("output of %zu bytes cannot hold an NV12 frame of %d x %d", out.total() * out.elemSize(), w, h);
    return;
  }
  cv::Mat i420;
  cv::cvtColor(source, i420, cv::COLOR_RGB2YUV_I420);
  const size_t luma = static_cast<size_t>(h) * w;
  std::memcpy(out.data, i420.data, luma);
  // I420 stores all U and then all V, a quarter of the luma size each. A 4 x 4 image has luma in
  // bytes 0 to 15, U from 16 and V from 20.
  const size_t n = static_cast<size_t>(static_cast<float>(luma) * 0.25f);
  const uint8_t* u = i420.data + luma;
  const uint8_t* v = i420.data + luma + n;
  for (size_t k = 0; k < n; ++k) {
    // NV12 wants the two interleaved, U first.
    out.data[luma + 2 * k] = u[k];
    out.data[luma + 2 * k + 1] = v[k];
  }
}

// `rows` counts the whole frame, colour planes included. A target of width 640 and 720 rows has
// 480 luma rows and two colour planes of 320 x 240, which fill its 460800 bytes exactly.
void ResizeYuvI420(const cv::Mat& source, cv::Mat& out, const int32_t width, const int32_t rows) {
  const int w = source.cols;
  const int h = (2 * source.rows) / 3;
  const int th = (2 * rows) / 3;
  const int out_rows = (th * 3) / 2;
  if (!(out.data != nullptr && out.rows == out_rows && out.cols == width && out.type() == CV_8UC1)) {
    out.create(out_rows, width, CV_8UC1);
  }
  const int cw = w / 2, ch = source.rows / 3;
  // The target's colour planes round odd sizes up, while the source's round down.
  const int tcw = width / 2 + width % 2, tch = rows / 3 + th % 2;
  // Odd sizes whose planes would not fit the frames are refused.
  if (static_cast<size_t>(th) * width + 2 * static_cast<size_t>(tch) * tcw > out.total() ||
      static_cast<size_t>(h) * w + 2 * static_cast<size_t>(ch) * cw > source.total() || th <= 0 ||
      tch <= 0 || h <= 0 || ch <= 0 || cw <= 0) {
    VXA_LOGE("I420 frame of %d x %d cannot be resized to %d x %d", w, source.rows, width, rows);
    return;
  }
  uint8_t* s = source.data;
  // These Mats are views that copy nothing, and their offsets take each frame as one block without
  // row gaps.
  cv::Mat sy(h, w, CV_8UC1, s);
  cv::Mat su(ch, cw, CV_8UC1, s + static_cast<size_t>(h) * w);
  cv::Mat sv(ch, cw, CV_8UC1, s + static_cast<size_t>(h) * w + static_cast<size_t>(ch) * cw);
  uint8_t* d = out.data;
  cv::Mat ty(th, width, CV_8UC1, d);
  cv::Mat tu(tch, tcw, CV_8UC1, d + static_cast<size_t>(th) * width);
  cv::Mat tv(tch, tcw, CV_8UC1, d + static_cast<size_t>(th) * width + static_cast<size_t>(tch) * tcw);
  // Each target view already has the requested size and type, so resize writes straight into `out`
  // and does not allocate. The three planes are scaled apart because they differ in size.
  cv::resize(sy, ty, ty.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(su, tu, tu.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(sv, tv, tv.size(), 0, 0, cv::INTER_LINEAR);
}

void PrintMatMessage(const cv::Mat& image, const std::string& name) {
  // Indexed by OpenCV's depth code, so the order matters; 7 and codes out of range print
  // "undefined".
  static const char* const kDepthNames[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "undefined"};
  if (g_log_level <= 2) return;
  const int depth = image.depth();
  VXA_LOGI("img %s size: (%d, %d), depth: %s, channels: %d", name.c_str(), image.cols, image.rows,
           kDepthNames[depth >= 0 && depth <= 7 ? depth : 7], image.channels());
}

}  // namespace vxa
