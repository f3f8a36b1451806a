#pragma once

// Colour fingerprint of a frame for finding visually similar sections: joint
// hue-saturation-value histograms of the whole frame and of its centre,
// normalised together.

#include <vector>

#include <opencv2/core.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "Utils/camfx_api.h"

namespace vxa {
namespace dynamic_ae {
namespace cvflow {

class CAMFX_API HsvHistFeatExtractor {
 public:
  explicit HsvHistFeatExtractor(bool compress);
  bool IsOpen() const { return false; }
  // Sums the four value bins of each hue-saturation pair: 512 to 128 values.
  void CompressHist(const std::vector<float>& in, std::vector<float>& out) const;
  // `image` is 8-bit BGR, or with `preprocessed` an 8-bit HSV image used as it
  // is. Returns 0, or 2 for an image that is empty or not 8-bit three-channel
  // (the result then stays invalid).
  int GetModuleResult(const cv::Mat& image, int frame_id, AutoEditorVectorResult& result, bool preprocessed);

 private:
  int max_side_ = 320;
  bool compress_ = false;
  std::vector<float> hist_;
};

}  // namespace cvflow
}  // namespace dynamic_ae
}  // namespace vxa
