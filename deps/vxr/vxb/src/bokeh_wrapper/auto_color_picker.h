#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxa {
class Segmentor;
}

namespace vxb {
namespace bokeh_blur {

// One colour (blue, green, red, 0) with its share of a sample.
struct ColorCandidate {
  ColorCandidate() = default;
  ColorCandidate(const cv::Scalar& color, int count, double ratio, double brightness)
      : color(color), count(count), ratio(static_cast<float>(ratio)), brightness(static_cast<float>(brightness)) {}

  cv::Scalar color;
  int32_t count = 0;
  float ratio = 0.0f;
  float brightness = 0.0f;
};

struct ColorPickResult {
  int32_t code = 0;
  cv::Scalar key_color;         // red, green, blue, 0
  cv::Scalar picked_color;      // red, green, blue, 0
  cv::Scalar picked_color_bgr;  // blue, green, red, 0
  int64_t extracted_pixels = 0;
  float coverage = 0.0f;
  uint64_t candidate_count = 0;
  std::string message;
};

// Picks the backdrop colour of a frame for chroma keying: samples the frame
// (or its background outside a person mask), counts the samples by
// quantised colour, merges colours of close chroma and returns the colour
// covering most of the sample.
//
// Status codes: 0 success, 4 nothing extracted, 6 invalid input or no
// segmentor, 7 the segmentor failed. Nothing is thrown and nothing logged;
// the caller decides what to log. One thread at a time: the sampling
// advances the picker's random engine.
class CAMFX_API AutoColorPicker {
 public:
  AutoColorPicker(float threshold1, float threshold2);

  // Attaches the person segmentor; 6 for an empty pointer, which keeps the
  // segmentor attached before.
  int Open(const std::shared_ptr<vxa::Segmentor>& segmentor);

  // Images are 8-bit BGR or BGRA (alpha ignored).
  ColorPickResult AutoPickBackgroundColorFullImage(const cv::Mat& image);
  // The mask is high on the person: 8-bit with one channel, or three
  // channels that are first turned to grey.
  ColorPickResult AutoPickBackgroundColorWithMask(const cv::Mat& image, const cv::Mat& mask);
  // Segments the image first.
  ColorPickResult AutoPickBackgroundColorWithMask(const cv::Mat& image);
  // The person mask at the image's size, 8-bit, 255 on the person.
  int GetPersonMask(const cv::Mat& image, cv::Mat& mask);

  // A random `ratio` of the image's pixels as an N x 1 column of BGR pixels.
  int ExtractAllPixels(const cv::Mat& image, cv::Mat& pixels, double ratio);
  // Every pixel where the mask is 127 or less, in row-major order.
  int ExtractBackgroundPixels(const cv::Mat& image, const cv::Mat& mask, cv::Mat& pixels);
  // Up to 20 candidates, most frequent first, from at most `max_samples`
  // pixels of the column.
  int SimpleColorClustering(const cv::Mat& pixels, std::vector<ColorCandidate>& candidates, size_t max_samples);
  int MergeSimilarColors(const std::vector<ColorCandidate>& in, std::vector<ColorCandidate>& out) const;
  // Distance of two BGR colours in the Cb-Cr plane, luma left out.
  double CalculateChromaDistance(const cv::Scalar& a, const cv::Scalar& b) const;

 private:
  struct Group {
    cv::Scalar color;
    int32_t count = 0;
    float ratio = 0.0f;
  };

  ColorPickResult PickFromPixels(const cv::Mat& pixels);

  std::shared_ptr<vxa::Segmentor> segmentor_;
  float threshold1_;
  float threshold2_;
  float merge_distance_ = 0.08f;
  std::mt19937 rng_;
};

}  // namespace bokeh_blur
}  // namespace vxb
