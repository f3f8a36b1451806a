#pragma once

// The stitching core: turns a fixed series of frames taken at known gimbal
// angles into one panorama. It derives the camera model and one rotation per
// frame slot from the field of view and a built-in layout, the panorama's
// range and each frame's global projection map, places every fed frame after
// aligning it by dense flow and a thin-plate-spline correction to what is
// already there, keeps a blend source and mask per frame and blends them.
// Frame slots are layout positions; feed positions are arrival order, and
// blend_ids_ maps the one to the other.

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "elastic_flow_stitch/blend/blend_common.h"
#include "elastic_flow_stitch/blend/elastic_blender.h"
#include "isp/common/isp_types.h"
#include "isp/curve/lut.h"

namespace cv {
class DISOpticalFlow;
}
namespace corevideo {
class PixelBuffer;
}
namespace vxc {
using CVPixelBufferRef = ::corevideo::PixelBuffer*;
namespace flow {
class FDSFlow;
}
namespace elasticflow {
class RsEstimator;
}
}  // namespace vxc

namespace vxc {
namespace elasticflow {

enum class Compensator : int { MLP = 0 };
enum class StitchBlender : int { Template = 0, Pyramid = 1, BlenderCV = 2 };

// Levels of a raw panorama: the Bayer pattern, the black level of each
// position of the 2 x 2 cell (in position order), the white level and the
// red, green and blue gains.
struct RawLevels {
  crv::RAWTYPE raw_type = crv::RAW_NONE;
  float black[4] = {0.f, 0.f, 0.f, 0.f};
  float white = 65535.f;
  float gains[3] = {1.f, 1.f, 1.f};
};

class ElasticBlenderBase : public BlendTools {
 public:
  ElasticBlenderBase(InputMode mode, int width, int height, float scale);
  ~ElasticBlenderBase() override = 0;

  virtual vxc::aError Init();
  virtual void Reset();
  // Refines the rotations (and, for the full-sphere layouts, the focal
  // lengths) from the frames of one capture fed in capture order; the last
  // frame recomputes the global maps. The first variant keeps reduced grey
  // frames until the last one, the second matches each frame as it comes.
  virtual vxc::aError Feed4RefineRotation(const cv::Mat& src_image, float scale, bool is_gray);
  virtual vxc::aError Feed4RefineRotationPro(const cv::Mat& src_image, float scale, bool is_gray);
  virtual vxc::aError Feed(const cv::Mat& src) = 0;
  // Pixel-buffer frames; a back end without them answers -2.
  virtual vxc::aError Feed(CVPixelBufferRef buffer);
  virtual vxc::aError Blend(cv::Mat& out, bool is_preview) = 0;
  virtual vxc::aError ComputeGlobalMap();
  // The stop request as a feed reads it at each of its stop points.
  virtual bool CancelRequested() const { return cancel_.load(); }

  vxc::aError InitParams();
  vxc::aError SetProgressCallBack(std::function<void(float)> callback);
  vxc::aError SetTVKFov(float fov, bool fixed_angles);
  vxc::aError InitTVKRs(float fov, bool fixed_angles);
  vxc::aError FisheyeInitUndistortRectifyMap(cv::InputArray k_mat, cv::InputArray dist, cv::InputArray k_undis_mat,
                                             const cv::Size& size, cv::OutputArray map);

  void CalcPanoRange(int width, int height, float& u_min, float& u_max, float& v_min, float& v_max,
                     std::vector<cv::Rect>& rois, std::vector<cv::Size>& sizes, std::vector<float>& us,
                     std::vector<float>& vs);
  void GetSphereMap(cv::Mat& sphere);
  // The pan and tilt angle maps of a sphere sweep from its panorama-plane
  // coordinates (map_u, map_v); other layouts keep theirs.
  void StoreSweepAngleMaps(const cv::Mat& map_u, const cv::Mat& map_v);
  // The sweep's angle maps of the blended panorama of `pano_size` cropped to
  // `rect`: its pixels lie on the plane at the output scale from the
  // frames' union, which need not span the whole plane, so the plane's maps
  // are sampled there rather than stretched to the panorama.
  void CropSweepAngleMaps(const cv::Size& pano_size, const cv::Rect& rect);

  // Places one frame (its global maps, box, coverage and blend size).
  vxc::aError Feed(const cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y, const cv::Rect& roi,
                   cv::InputArray mask, const cv::Size& size);
  vxc::aError Blend(cv::Mat& pano, cv::Mat& mask, bool is_preview);

  void GetFlowPoints2(const cv::Mat& frame_img, const cv::Mat& pano_img, const cv::Mat& overlap, const cv::Rect& rect,
                      std::vector<cv::Point2f>& frame_pts, std::vector<cv::Point2f>& pano_pts,
                      cv::InputArray frame_guide, cv::InputArray pano_guide);
  void CalcuFlowMaps(std::vector<cv::Point2f>& frame_pts, std::vector<cv::Point2f>& pano_pts, const cv::Rect& roi,
                     const cv::Mat& mask, cv::Mat& map_x, cv::Mat& map_y);
  void SetGlobalImage(const cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y, const cv::Size& size,
                      cv::Mat& dst);
  void SetGlobalImageNV12(const cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y, const cv::Size& size,
                          cv::Mat& dst);
  void RemapNV12(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map_x, const cv::Mat& map_y,
                 const cv::Scalar& border);
  cv::Rect GetInnerRectRefine(cv::Mat& mask, int step, bool narrow);
  vxc::aError RefineBottomCircle(cv::Mat& image, cv::Mat& mask, float& ratio, bool crop);
  void SetGlobalMask(cv::Mat& frame_mask, const cv::Mat& seam_mask, const cv::Size& size);
  void SetGlobalMaskSeam(cv::Mat& frame_mask, const cv::Mat& seam_mask);
  void LocalWarpAndBlend(cv::Mat& frame, const cv::Rect& roi, cv::Mat& frame_mask, cv::Mat& seam_mask,
                         cv::Mat& flow_x, cv::Mat& flow_y, cv::InputArray base, cv::InputArray base_mask);
  bool IsolateImages(const cv::Mat& overlap, cv::Mat& frame, cv::Mat& pano_view);
  // Tables between the equirectangular panorama and a line view of one ring
  // frame: panorama position per line-view pixel, and line-view position per
  // panorama pixel (from its ray in `sphere`).
  void GetLeftSphere2LineMap(cv::Mat& map, int a, int width, int height, float from, float to);
  void GetLeftLine2SphereMap(cv::Mat& map, const cv::Mat& sphere, int a, int width, int height, float from, float to);
  // `src` resampled through `map`, horizontally cyclic over extend_border_.
  void ExtendRemap(const cv::Mat& src, const cv::Mat& map, cv::Mat& dst);

  // Panorama pixels of frame pixels seen at the given gimbal angles; empty on
  // failure. fov <= 0 takes the core's own camera matrix.
  std::vector<cv::Point> ImgPoints2PanoPoints(std::vector<cv::Point>& points, float pan, float tilt, float roll,
                                              float fov, cv::InputArray pan_map, cv::InputArray tilt_map);

  // Settings and frame geometry.
  int input_w_ = 0;
  int input_h_ = 0;
  float output_scale_ = 1.f;
  TransformType transform_type_ = TRANSFORM_SPHERE;
  float pitch_offset_ = 0.f;
  float projection_param_ = 1.f;
  Compensator compensator_ = Compensator::MLP;
  StitchBlender stitch_blender_ = StitchBlender::Template;
  std::atomic<bool> fixed_angles_{false};
  bool auto_scale_ = false;
  bool use_fisheye_ = false;
  bool refine_bottom_ = true;
  bool bottom_circle_flag_ = false;
  int isolated_frames_ = 0;
  bool graph_cut_seam_ = true;
  double seam_scale_ = 0.375;
  double compensator_param_ = 0.16;
  // The compensation's work scale before Blend divides it by the map scale.
  double compensator_undivided_ = 0.16;
  double local_seam_scale_ = 0.1;
  int erode_radius_ = 15;
  int flow_grid_step_ = 15;
  int extend_border_ = 1;
  bool wave_correct_ = true;
  int focal_rows_ = 1;

  // Camera model.
  std::vector<float> focals_;
  float ppx_ = 2014.26f;
  float ppy_ = 1526.66f;
  cv::Mat dist_coeffs_;
  float fisheye_focal_ = 2332.45f;
  float fisheye_ppx_ = 1958.54f;
  float fisheye_ppy_ = 1498.61f;
  cv::Mat fisheye_dist_;
  std::vector<cv::Mat> k_mats_;
  cv::Mat undistort_map_;
  std::vector<cv::Mat> rotations_;
  bool rough_rotations_ = true;
  float trim_ratio_9_ = 0.f;
  float trim_ratio_5_ = -100.f;
  float sphere_range_[4] = {-942.47f, 941.48f, 0.f, 941.48f};

  // Global maps and panorama plane.
  bool global_map_ready_ = false;
  int pano_w_ = 0;
  int pano_h_ = 0;
  std::vector<cv::Rect> pano_rois_;
  std::vector<cv::Size> roi_sizes_;
  std::vector<cv::Mat> global_maps_x_;
  std::vector<cv::Mat> global_maps_y_;
  std::vector<cv::Mat> global_masks_;
  cv::Mat sphere_map_;
  cv::Mat pan_angle_map_;
  cv::Mat tilt_angle_map_;
  // The angle maps of the whole panorama plane; every Blend crops from these.
  cv::Mat pano_pan_map_;
  cv::Mat pano_tilt_map_;
  std::vector<float> pan_lut_;
  std::vector<float> tilt_lut_;

  // Feeding state.
  std::vector<int> blend_ids_;
  int feed_count_ = 0;
  cv::Mat pano_image_;
  cv::Mat pano_mask_;
  // Tone curve of raw input: a warped 16-bit frame becomes 8-bit through it
  // (non-NV12 frames only).
  vxc::LUT<unsigned char> curve_lut_;
  // Levels applied to a raw-mode panorama after blending; without them the
  // blended panorama is left as it is.
  std::shared_ptr<const RawLevels> raw_info_;
  std::vector<cv::Rect> fed_rois_;
  std::vector<cv::Point2f> tps_points1_;
  std::vector<cv::Point2f> tps_points2_;
  bool wraps_around_ = false;
  std::shared_ptr<cv::DISOpticalFlow> dis_flow_;
  std::shared_ptr<vxc::flow::FDSFlow> fds_flow_;
  std::vector<cv::Mat> scaled_gray_srcs_;
  std::shared_ptr<RsEstimator> rs_estimator_;

  // Results, progress and cancel.
  cv::Mat blend_mask_;
  float bottom_ratio_ = 0.f;
  float progress_ = 0.f;
  std::function<void(float)> progress_callback_;
  std::atomic<bool> cancel_{false};

 protected:
  void ReportProgress();
  // Each channel value v of colour c (16-bit, red first) becomes
  // min(v * gain_c * white / (white - black_c), white), rounded.
  void ApplyRawGains(cv::Mat& pano) const;
  // The reduced grey frame of a refinement call; false with `error` set when
  // the conversion fails.
  bool RefineGray(const cv::Mat& src, float scale, bool is_gray, cv::Mat& gray, vxc::aError& error);
  // The estimator's settings for one refinement; virtual so that a test can
  // see the estimator a refinement works with.
  virtual void SetUpEstimator(RsEstimator& est, const cv::Size& gray_size);
  void UpdateCamerasFrom(const RsEstimator& est);
  // The line-view column and angles of feed position p; false for a frame
  // aligned in its own box.
  bool LineViewOf(int p, int& a, float& from, float& to) const;
  void FeedLineView(const cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y, const cv::Rect& roi,
                    const cv::Size& size, cv::Mat& frame_mask, const cv::Mat& masked);
  void LineViewYaw(float from, float to, int height, float& step, float& s, float& h, float& l, int a) const;
  bool IsFullSphere() const { return num_images_ == 18 || num_images_ == 25 || num_images_ == 26; }
  int StoredMode() const { return static_cast<int>(input_mode_); }
};

}  // namespace elasticflow
}  // namespace vxc
