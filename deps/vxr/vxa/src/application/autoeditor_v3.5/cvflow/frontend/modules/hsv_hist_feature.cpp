/*
 * Turns a frame into a normalised colour histogram vector. GetModuleResult scales the frame and
 * converts it to HSV unless told that is done, then has HistInto fill the first 256 floats of
 * hist_ from the whole image and the last 256 from its centre. Both halves are divided by their
 * common sum and written out whole or through CompressHist. Because hist_ is working storage
 * rewritten on each run, calls on one extractor must not overlap.
 */
#include "application/autoeditor_v3.5/cvflow/frontend/modules/hsv_hist_feature.h"

#include <chrono>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {
namespace cvflow {

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() /
         1000.0;
}

// Storage must hold 8 * 8 * 4 = 256 floats, with value varying fastest. Pixel (90, 128, 255) falls
// in bins 4, 4, 3, so index (4 * 8 + 4) * 4 + 3 = 147.
void HistInto(const cv::Mat& hsv, float* storage) {
  const int sizes[3] = {8, 8, 4};
  cv::Mat hist(3, sizes, CV_32F, storage);
  const int channels[3] = {0, 1, 2};
  // Upper bounds are exclusive, and 8-bit HSV in OpenCV stores hue as 0 to 179.
  const float h_range[2] = {0.f, 180.f};
  const float s_range[2] = {0.f, 256.f};
  const float v_range[2] = {0.f, 256.f};
  const float* ranges[3] = {h_range, s_range, v_range};
  cv::calcHist(&hsv, 1, channels, cv::Mat(), hist, 3, sizes, ranges, true, false);
  if (hist.data != reinterpret_cast<uchar*>(storage)) {
    // The library gave itself new storage; copy the counts back.
    std::memcpy(storage, hist.ptr<float>(), 256 * sizeof(float));
  }
}

}  // namespace

HsvHistFeatExtractor::HsvHistFeatExtractor(bool compress) : compress_(compress), hist_(512, 0.f) {}

// The two vectors must differ, as out is resized before in is read. Input shorter than 512 gives
// 128 zeros.
void HsvHistFeatExtractor::CompressHist(const std::vector<float>& in, std::vector<float>& out) const {
  out.resize(128);
  if (in.size() < 512) {
    std::fill(out.begin(), out.end(), 0.f);
    return;
  }
  for (size_t i = 0; i < 128; ++i) out[i] = in[4 * i] + in[4 * i + 1] + in[4 * i + 2] + in[4 * i + 3];
}

int HsvHistFeatExtractor::GetModuleResult(const cv::Mat& image, int frame_id, AutoEditorVectorResult& result,
                                          bool preprocessed) {
  result.valid = false;
  result.frame_id = frame_id;
  // On this return result.values keeps whatever it held before, so callers must check valid.
  if (image.empty() || image.type() != CV_8UC3) return 2;
  const auto start = std::chrono::steady_clock::now();
  // `img` is the caller's frame or an HSV image of our own; the caller's
  // pixels are never written.
  cv::Mat img = image;
  if (!preprocessed) {
    // The longer side becomes max_side_, enlarging small frames too: 1280x720 gives s = 0.25 and
    // 320x180.
    const float s = static_cast<float>(max_side_) / static_cast<float>(std::max(image.rows, image.cols));
    const int rows = static_cast<int>(static_cast<float>(image.rows) * s);
    const int cols = static_cast<int>(static_cast<float>(image.cols) * s);
    cv::Mat scaled = image;
    // The differing size makes resize allocate a new buffer, so scaled stops sharing the caller's
    // pixels.
    if (image.rows != rows || image.cols != cols) cv::resize(image, scaled, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    cv::Mat hsv;
    cv::cvtColor(scaled, hsv, cv::COLOR_BGR2HSV);
    img = hsv;
  }
  VXA_LOGD("hsv hist feature preprocess time: %.3f ms", MsSince(start));
  auto step = std::chrono::steady_clock::now();
  HistInto(img, hist_.data());
  VXA_LOGD("calc_hist_time1: %.3f ms", MsSince(step));
  step = std::chrono::steady_clock::now();
  // The middle half of each side, counted a second time: 320x180 adds 14400 to 57600 pixels, so
  // after normalising the halves sum to 0.8 and 0.2.
  const cv::Mat centre = img(cv::Rect(img.cols / 4, img.rows / 4, img.cols / 2, img.rows / 2));
  HistInto(centre, hist_.data() + 256);
  VXA_LOGD("calc_hist_time2: %.3f ms", MsSince(step));
  double total = 0.0;
  for (float v : hist_) total += v;
  const auto sum = static_cast<float>(total);
  if (sum > 0.f) {
    const double k = 1.0 / sum;
    for (float& v : hist_) v = static_cast<float>(v * k);
  }
  if (compress_) CompressHist(hist_, result.values);
  else result.values = hist_;
  result.valid = true;
  return 0;
}

}  // namespace cvflow
}  // namespace dynamic_ae
}  // namespace vxa
