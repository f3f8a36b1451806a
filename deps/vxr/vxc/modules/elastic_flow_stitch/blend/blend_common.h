#pragma once

// The blending stage of the panorama stitcher: the warped frames with their
// masks and places, and the operations that find seams, equalise brightness
// between frames and blend them into the panorama (BlendTools), with the
// image helpers they share (BlenderUtils). The stitching core derives from
// BlendTools and keeps its virtual operations unchanged.

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/enums.h"
#include "elastic_flow_stitch/blend/elastic_blender.h"

namespace cv {
namespace detail {
class GraphCutSeamFinder;
}  // namespace detail
}  // namespace cv

namespace vxc {
namespace elasticflow {

// Image helpers shared by the compensation and the blenders. Panoramas are
// equirectangular (column 0 and the last column are neighbours); remap
// tables are CV_32FC2; angles are radians.
class BlenderUtils {
 public:
  static void GenRotMat(float a, float b, float c, cv::Mat& R);
  static void GenRotationMap(float a, float b, float c, cv::Size size, cv::Mat& map);
  // `pano` resampled through map - offset, after `border` wrapped columns were
  // added on each side.
  static void RemapOnPano(cv::Mat& pano, const cv::Mat& map, const cv::Point& offset, int border, int border_mode);
  // dst = src with cvRound(cols * ratio) wrapped columns on each side.
  static void ExtendImage(const cv::Mat& src, cv::Mat& dst, float ratio);
  // Folds an extended 360-degree float image back to 2 * rows columns,
  // cross-fading both seams.
  static void FuseLeftAndRightSide32F(cv::Mat& img);
  // Masked k x k mean of a three-float-channel image (in place when
  // src and dst are one image).
  static void BlurBGRWithMask(const cv::Mat& src, const cv::Mat& mask, cv::Mat& dst, int k);
  static void ExtendBlur(const cv::Size& ksize, cv::Mat& img, const cv::Mat& mask);
  // Pads a frame and its mask to the pyramid-aligned extent of `bands`
  // levels inside dst_roi; the extent comes back relative to dst_roi.
  static void SizeAdjust(cv::Mat& img, cv::Mat& mask, cv::Point tl, int bands, cv::Rect dst_roi, cv::Point& out_tl,
                         cv::Point& out_br);
  static void CreateLaplacePyr(cv::Mat img, int levels, std::vector<cv::Mat>& pyr);
  // Per-frame gains pulling `warped` towards `pano`; applied in place to
  // multi-channel images, returned in `gains` for single-channel (NV12) ones.
  static void CalcuGainedImages(const std::vector<cv::Point>& corners, const std::vector<cv::Mat>& warped,
                                std::vector<cv::Mat>& masks, const cv::Mat& pano, std::vector<cv::Mat>& images,
                                std::vector<cv::Mat>& gains, cv::InputArray map, const std::vector<cv::Rect>& rois);
  // Rebuilds an image from a guide and four gradient fields; the result is
  // shifted to be non-negative.
  static vxc::aError MLPBlender(std::vector<cv::Mat>& mlp_in, cv::Mat& out);
  // Layers 1..4 of `layers` from layer 0: right, down, left and up
  // differences inside the masks.
  static void Calcu4DirGrad(const std::vector<cv::Mat>& masks, std::vector<std::vector<cv::Mat>> layers);
  // Mask-weighted mean of CV_32FC3 images placed at their corners.
  static void InnerTemplateBlend(std::vector<cv::Mat>& images, std::vector<cv::Mat>& masks,
                                 std::vector<cv::Point>& corners, cv::Mat& dst);
};

// Mask-weighted mean of 3-channel frames (uchar or ushort elements) over
// `region`'s size; uncovered pixels are 255 with mask 0.
template <typename T>
vxc::aError TemplateBlend(const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& weights,
                          const std::vector<cv::Point>& corners, const std::vector<cv::Size>& sizes,
                          const cv::Rect& region, cv::Mat& out, cv::Mat& out_mask);
// The same for NV12 planes (chroma as CV_8UC2, U first), converted to BGR per
// pixel and multiplied by each frame's CV_32FC3 gain map on the fly.
vxc::aError TemplateBlendNV12WithBGRGain(const std::vector<cv::Mat>& y_planes, const std::vector<cv::Mat>& uv_planes,
                                         const std::vector<cv::Mat>& gains, const std::vector<cv::Mat>& weights,
                                         const std::vector<cv::Point>& corners, const std::vector<cv::Size>& sizes,
                                         const cv::Rect& region, vxc::eColorRange range, vxc::eYuvEnc enc,
                                         cv::Mat& out, cv::Mat& out_mask);

class BlendTools {
 public:
  enum BlenderMethod : int32_t {
    MultiBand = 0,
    Feather = 1,
  };

  BlendTools();
  virtual ~BlendTools();
  BlendTools(const BlendTools&) = delete;
  BlendTools& operator=(const BlendTools&) = delete;

  // Brightness and colour equalisation of images_ at the work scale
  // `mlp_scale` (0.01 to 1 of the panorama).
  virtual vxc::aError MLPCompensator(double mlp_scale);
  // Graph-cut seams between all frames at the work scale `seam_scale`
  // (0.01 to 1); rewrites masks_.
  virtual vxc::aError GraphCutSeamFinder(double seam_scale);
  // Keeps the fixed seams in masks_ as they are.
  virtual vxc::aError RefineStaticSeam();
  // Multi-band (5 bands) or feather blending with the image library's
  // blenders. Leaves images_ as 3-channel CV_16S and masks_ as copies.
  virtual vxc::aError BlenderCV(cv::Mat& pano, cv::Mat& pano_mask, BlenderMethod method);
  // Mask-weighted mean of the frames covering each panorama pixel.
  virtual vxc::aError TemplateBlender(cv::Mat& pano, cv::Mat& pano_mask);
  // Laplacian pyramid blending over `bands` bands.
  virtual vxc::aError MultiBlender(cv::Mat& pano, cv::Mat& pano_mask, int bands);
  // Draws the seams between the frames into `pano` with the given opacity.
  virtual vxc::aError AddSeams(cv::Mat& pano, float alpha);
  // The point in every frame's own coordinates, (-1, -1) where a frame does
  // not hold it.
  virtual std::vector<cv::Point> PanoPoint2RoisPoints(cv::Point point);
  // RGB24, BGR24, BGRA32, RGBA32 or NV12; anything else is refused (-3).
  virtual vxc::aError SetPixelFormat(vxc::ePixelFormat format);
  // Developed raw frames: the format is RGB24 whatever is set.
  virtual vxc::aError SetRawInput(bool raw);
  virtual void SetColorRange(vxc::eColorRange range);

  vxc::aError SetRawMode(bool raw) { return SetRawInput(raw); }
  void SetColorRange(int range) { SetColorRange(static_cast<vxc::eColorRange>(range)); }

  // The two variants behind TemplateBlender.
  vxc::aError TemplateBlenderRGBX(cv::Mat& pano, cv::Mat& pano_mask);
  vxc::aError TemplateBlenderNV12(cv::Mat& pano, cv::Mat& pano_mask);
  // The gain compensation proper, for every accepted pixel format.
  vxc::aError MLPCompensatorRGBX(double mlp_scale);

  // A fresh graph-cut seam finder (colour cost, terminal cost 10000,
  // bad-region penalty 1000) in seam_finder_.
  void ResetSeamFinder();

  // Frame i: warped pixels (3 or 4 channels, or the NV12 planes in one
  // 8-bit channel), its 8-bit mask (blending weights 0..255), its top-left
  // corner in the panorama and its size. The vectors are parallel and hold at
  // least num_images_ entries when a blending operation runs.
  std::vector<cv::Mat> images_;
  std::vector<cv::Mat> masks_;
  // Per-frame CV_32FC3 gain maps, filled by the compensation for NV12 frames.
  std::vector<cv::Mat> gains_;
  std::vector<cv::Point> corners_;
  std::vector<cv::Size> sizes_;
  // Per frame, its rectangle in the compensation's reduced 2:1 panorama.
  std::vector<cv::Rect> gain_rois_;
  // Quarter-turn remap tables of the reduced 2:1 panorama (CV_32FC2).
  cv::Mat rot_map_pos_;
  cv::Mat rot_map_neg_;
  vxc::ePixelFormat pixel_format_ = vxc::BGR24;
  vxc::eColorRange color_range_ = vxc::FULL_RANGE;
  vxc::eYuvEnc yuv_enc_ = vxc::BT601;
  int channels_ = 3;
  bool raw_input_ = false;
  // Reduced-memory blending, NV12 only.
  bool reduce_memory_ = false;
  std::unique_ptr<cv::detail::GraphCutSeamFinder> seam_finder_;
  InputMode input_mode_ = INPUT_MODE_9;
  bool mode_flag_ = false;
  // 5, 7, 9, 18, 25 or 26; 18, 25 and 26 are full 360-degree panoramas.
  int num_images_ = 0;
  // Width of a full 360-degree panorama (2:1); 0 for the other counts.
  int pano_width_ = 0;
  // The core's sphere-to-line maps: size, angle ranges of the two frame
  // groups (degrees) and the divisor of the angle step.
  cv::Size line_map_size_{600, 600};
  cv::Vec2f line_range_first_{-100.f, 20.f};
  cv::Vec2f line_range_second_{80.f, 200.f};
  int line_map_parts_ = 5;
};

}  // namespace elasticflow
}  // namespace vxc
