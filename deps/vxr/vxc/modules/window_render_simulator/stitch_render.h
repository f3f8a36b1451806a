#pragma once

// Renders panoramas, single-lens panoramas, belts and planar windows from
// the lens images of a one- or multi-lens camera through the maps of a map
// container, in 8- or 16-bit samples with one to three channels. The
// renderer never computes maps; its owner fills the container.

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "Utils/camfx_api.h"
#include "Utils/enums.h"
#include "window_render_simulator/map_maker_render.h"

namespace vxc {
namespace stitcher {

// How two lenses share one combined input image: 2 stacks them top (lens 0)
// and bottom (lens 1); every other value puts them side by side.
enum FisheyeLayout : int32_t {
  kFisheyeSideBySide = 0,
  kFisheyeTopBottom = 2,
};

class StitchRender {
 public:
  CAMFX_API StitchRender();
  CAMFX_API StitchRender(ePixelFormat pixelFormat, eBitType bitType, std::shared_ptr<MapContainer> container,
                         bool split);

  CAMFX_API void Init(ePixelFormat pixelFormat, eBitType bitType, std::shared_ptr<MapContainer> container, bool split,
                      cv::Vec2f invalidMapValue);

  // One plane of a 360-degree panorama (columns wrap) or of a planar window
  // through the container's stacked lens maps. `crop` = (x offset, y offset,
  // horizontal scale, vertical scale) of a virtual panorama; all zero maps
  // the destination onto the maps one to one.
  CAMFX_API void RenderPano(cv::InputArray lensImages, cv::InputArray rotation, cv::InputOutputArray dst, int plane,
                            cv::Vec4f crop);
  CAMFX_API void RenderWindow(cv::InputArray lensImages, cv::InputArray rotation, cv::InputOutputArray dst, int plane,
                              cv::Vec4f crop);
  // A panorama from the image of lens `lensIndex` alone.
  CAMFX_API void RenderSinglePano(cv::InputArray lensImage, cv::InputArray rotation, cv::InputOutputArray dst,
                                  int lensIndex, int plane, cv::Vec4f crop);
  // The overlap strip of a lens pair as each of the two lenses sees it, into
  // two 8-bit images of `size`.
  CAMFX_API void RenderBelt(cv::InputArray lensImages, cv::InputOutputArray first, cv::InputOutputArray second,
                            int beltIndex, cv::Size size, const std::vector<cv::Rect>& regions);

  CAMFX_API static cv::Scalar GetMaxVal(eBitType bitType);
  CAMFX_API static cv::Scalar GetBlackVal(ePixelFormat pixelFormat, eBitType bitType, int plane);
  CAMFX_API static float GetColorBitConvertRate(eBitType bitType);
  CAMFX_API static unsigned char GetCamIndex(const cv::Mat& camIndexMap, float x, float y);
  CAMFX_API static void ProcessInputFisheyes(cv::InputArray input, std::vector<cv::Mat>& lenses, bool split,
                                             FisheyeLayout layout);
  CAMFX_API static void RotPanoCoord(const cv::Mat& rotation, const cv::Mat& panoToSphereMap, float& x, float& y);

  ePixelFormat pixel_format_ = BGR24;
  eBitType bit_type_ = BIT_8;
  std::shared_ptr<MapContainer> map_container_;
  FisheyeLayout fisheye_layout_ = kFisheyeSideBySide;
  bool split_input_ = false;
  cv::Vec2f invalid_map_value_{0.f, 0.f};
  float max_value_override_ = -1.f;

 private:
  void RenderDispatch(cv::InputArray lensImages, cv::InputArray rotation, cv::InputOutputArray dst, int plane,
                      cv::Vec4f crop, bool wrap);

  template <typename T, int N>
  void RenderPanoImpl(const std::vector<cv::Mat>& lenses, cv::InputArray rotation,
                      std::shared_ptr<MapContainer> container, cv::InputOutputArray dst, int plane,
                      const cv::Scalar& maxVal, const cv::Scalar& blackVal, cv::Vec4f crop, cv::Vec2f invalidMapValue,
                      bool wrap);

  template <typename T, int N>
  void RenderSinglePanoImpl(cv::InputArray lensImage, cv::InputArray rotation, std::shared_ptr<MapContainer> container,
                            cv::InputOutputArray dst, int lensIndex, int plane, ePixelFormat pixelFormat,
                            eBitType bitType, cv::Vec4f crop);
};

}  // namespace stitcher
}  // namespace vxc
