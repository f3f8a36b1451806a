#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "metal/cv_pixel_buffer_pack.h"

namespace vxc {
namespace bokeh_blur {
class ChromaKeyFilterMetal;
}
}  // namespace vxc

namespace vxb {
namespace bokeh_blur {

// The facade over the GPU chroma keyer: creates it, forwards settings to it
// and keys camera pixel buffers with it. Every operation but Init and InitV3
// fails with -10 while no keyer is held. The key colour, background and
// similarity maxima live in the keyer, so a new Init starts from its
// defaults again. One thread at a time.
class ChromaKeyFilterWrapper {
 public:
  ChromaKeyFilterWrapper();
  ~ChromaKeyFilterWrapper();

  // Both create a fresh keyer, replacing the one held before.
  vxc::aError Init();
  vxc::aError InitV3();

  // Red, green, blue; the fourth component is not read.
  vxc::aError SetKeyColor(const cv::Scalar& color);
  // A four-channel 8-bit image.
  vxc::aError SetBackGroundImg(cv::Mat img);
  // The image form is not offered by the GPU keyer; it leaves `out` alone.
  vxc::aError ApplyFilter(cv::Mat img, float similarity, float smoothness, float spill, float edge_enhancement,
                          cv::Mat out);
  // Both maxima must be finite and above zero: the version-3 keying divides
  // the similarity by them.
  vxc::aError SetSimilarity_Max(float green_max, float blue_max);

  // The four tuning values are on a scale of 100, the similarity on a
  // scale of the key class's similarity maximum in the version-3 forms.
  vxc::aError ApplyFilter(vxc::CVPixelBufferRef in, float similarity, float smoothness, float spill,
                          float edge_enhancement, vxc::CVPixelBufferRef out);
  vxc::aError ApplyFilterV3(vxc::CVPixelBufferRef in, float similarity, float smoothness, float spill,
                            float edge_enhancement, vxc::CVPixelBufferRef out);
  // The alpha mask (255 kept, 0 removed) that ApplyFilterV3 keys with at the
  // same values, into a one-component 8-bit buffer of the source's size.
  vxc::aError GetAlphaV3(vxc::CVPixelBufferRef in, float similarity, float smoothness, float spill,
                         float edge_enhancement, vxc::CVPixelBufferRef out);

 private:
  std::shared_ptr<vxc::bokeh_blur::ChromaKeyFilterMetal> filter_;
};

}  // namespace bokeh_blur
}  // namespace vxb
