#pragma once

// A colour lookup table over a 17 x 17 x 17 grid of the 8-bit RGB cube,
// applied with tetrahedral interpolation. The nodes are a 289 x 17 image of
// three bytes: node (i, j, k) of input channels 0, 1, 2 is pixel
// (row i * 17 + j, column k).

#include <type_traits>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"

namespace vxc {

template <typename T, typename = std::enable_if_t<std::is_same<T, unsigned char>::value>>
class CAMFX_API LUT3d {
 public:
  LUT3d();

  void ResetToIdentity();
  aError LoadFromMat(cv::InputArray src);
  template <typename Tin, typename Tout>
  aError Apply(cv::InputArray src, cv::OutputArray dst) const;
  cv::Vec<int, 3> InterpTetrahedral(cv::Vec<int, 3> in) const;

  cv::Mat table;
  int range = 256;
  int stride = 16;
  int size = 17;
};

}  // namespace vxc
