#pragma once

// The auto-exposure algorithm shared by its back ends: the per-sequence
// state, the decoding of the camera's ISP records, the curve toolkit and the
// white-balance stage.

#include <cstdint>
#include <deque>
#include <glm/gtc/quaternion.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "Utils/enums.h"
#include "auto_exposure_awb.h"
#include "auto_exposure_curve.h"
#include "auto_exposure_def.h"
#include "origin_v3/crvimg_facestatis.h"
#include "origin_v3/crvimg_lumarange.h"
#include "origin_v3/crvimg_param.h"
#include "origin_v3/crvimg_tonecurve.h"
#include "render_projection/render_buffer.h"
#include "tracker.h"

namespace vxc {

// The face weight map's 25 x 50 values (0 at the face centre, 1 at the
// border of the face region).
extern const float kFaceWeightMapData[1250];

// A track's face region in the frame: the region clipped to the frame, and
// where that clipped part lies in the unclipped region (fractions of it).
struct FaceRegionInfo {
  cv::Rect roi;
  float rel_x = 0;
  float rel_y = 0;
  float rel_w = 0;
  float rel_h = 0;
};

struct FisheyeMaps;
class Fisheye2PlaneRender;

class AutoExposureBase {
 public:
  explicit AutoExposureBase(ae::AeConfig config);
  virtual ~AutoExposureBase();
  AutoExposureBase(const AutoExposureBase&) = delete;
  AutoExposureBase& operator=(const AutoExposureBase&) = delete;

  virtual aError Init() = 0;
  virtual aError ResetProcSize(int width, int height);
  virtual aError Process(const cv::Mat& in, cv::Mat& out, ae::AeParams& params);
  virtual aError Process(CVPixelBufferRef in, CVPixelBufferRef out, ae::AeParams& params);
  virtual aError ResetProgress(double time);
  virtual void SetColorSpace(eYuvEnc enc, eColorRange range);

  // Writes every tuning value to "ae_dump_<local time>.log" in the tuners'
  // log folder under $HOME (not created here), replacing a file of that name.
  void DumpParam();

  // --- ISP records ------------------------------------------------------

  // The record of `records` (a sequence of `layout`'s record size) for
  // `time`: the first whose time is not below it, else the last one.
  static aError GetDynamicData(const std::vector<uint8_t>& records, uint32_t layout, double time,
                               CrvImg_BeISP_DynamicData_t& out);
  // Decodes the frame's records, its exposure value and the curves of the
  // frame (gamma, its inverse, the EV-map curve and its inverse).
  aError ParseAeParams(ae::AeParams& params, CrvImg_BeISP_StaticData_t& static_data,
                       CrvImg_BeISP_DynamicData_t& dynamic_data, float& ev);

  // --- Curves -----------------------------------------------------------

  // A 1 x size curve of cv_type through the 32 control points of a 64-byte
  // block (x0, y0, x1, y1, ...); the x values must rise strictly.
  static aError InterCurve(const unsigned char* data, int data_len, cv::Mat& out, int size, int cv_type);
  // The curve stretched to lo..hi by its own extremes and resampled to n
  // entries of type's depth (integers rounded half away from zero).
  static cv::Mat CvtNormal(const cv::Mat& curve, int type, double lo, double hi, int n);
  static double Interpolate(double x, const std::vector<double>& xs, const cv::Mat& ys);
  static cv::Mat GetInverseCurveFLT(const cv::Mat& curve, int max);
  static cv::Mat GetInverseCurve(const cv::Mat& curve);
  static cv::Mat GetInverseCurveU16(const cv::Mat& curve, int max);
  // A 256-entry curve of 8-bit levels widened to 65536 16-bit entries.
  static cv::Mat InterpCurveU16_255_65535(cv::Mat curve);

  // 16-bit images through one, two or three chained 256-entry tables.
  static aError ApplyCurvesU16(const cv::Mat& src, cv::Mat& dst, const void* table1);
  static aError ApplyCurvesU16(const cv::Mat& src, cv::Mat& dst, const void* table1, const void* table2);
  static aError ApplyCurvesU16(const cv::Mat& src, cv::Mat& dst, const void* table1, const void* table2,
                               const void* table3);
  static cv::Mat ApplyLUT16(const cv::Mat& src, const cv::Mat& lut);
  static cv::Mat CurveApply(const cv::Mat& image, const cv::Mat& curve);
  // second(first(v)), blended towards the identity by the strength the
  // tuning gives for the field of view fov (degrees; 0: plain composition).
  cv::Mat CurveMix(const cv::Mat& first, const cv::Mat& second, int fov);
  void LogForCurve(const char* name, const cv::Mat& curve, int bits);
  void SaveCurve(const cv::Mat& curve, const char* path);

  // --- White balance ----------------------------------------------------

  aError CalcuAwbGain(const cv::Mat& src, ePixelFormat format, CrvImg_BeISP_DynamicData_t* dyn, float& r_gain,
                      float& b_gain, uint16_t& grw_rg, uint16_t& grw_bg, uint16_t& tg_rg, uint16_t& tg_bg,
                      uint32_t& sky_cnt);
  void AwbFastResizeArea(const cv::Mat& src, cv::Mat& dst);
  static void AwbBeWbgainApply(const cv::Mat& img, float r_gain, float b_gain, cv::Mat& dst, int blue_index);
  void GetGreenEVC(float& green_evc, float lv_index);

  // --- Gain curves and local exposure ----------------------------------

  // The AE gain curve for a luma ratio: two neighbouring curves of the
  // eight-curve table blended by the ratio's position between their ratios.
  virtual cv::Mat CalcAeGainCurve(double luma_ratio, const origin_v3::crvimg_ae_gain_param_s* gain_param, float,
                                  bool* limited);
  virtual cv::Mat CalcAeGainCurve(double luma_ratio, const origin_v3::crvimg_ae_gain_param_s* gain_param, float,
                                  bool* limited, int bits);
  // With smooth set, the table position moves from the previous frame's
  // towards the ratio's and stays within the ratio limits in force.
  virtual cv::Mat CalcAeGainCurve(double luma_ratio, const origin_v3::crvimg_ae_gain_param_s* gain_param, float,
                                  bool* limited, int bits, int smooth);
  virtual void CalcBlendInfo(double luma_ratio, const origin_v3::crvimg_ae_gain_param_s* gain_param,
                             uint8_t* gain_index, double* hr, double* lr, bool* limited, int, int smooth);
  virtual cv::Mat CalcAeBlendGainCurve(const cv::Mat& a, const cv::Mat& b, double w);
  // The blended table curve read at one 16-bit input.
  virtual void CalcAeGainCurve(double luma_ratio, const origin_v3::crvimg_ae_gain_param_s* gain_param, uint16_t v,
                               uint16_t& out);
  cv::Mat CalcAeRatioCurve(double luma_ratio);

  // Every pixel's channels times the gain the curve gives its luma.
  aError LeProcess(const cv::Mat& image_in, ePixelFormat pixel_format, const cv::Mat& curve, cv::Mat& image_out,
                   bool face_blend);
  // Undoes the camera's EV map: the gain of the map's inverse pushed
  // through the AE gain table.
  aError LeProcess(const cv::Mat& image_in, const cv::Mat& evmap, cv::Mat& image_out, int enable);
  static cv::Mat StatisticLuma(const cv::Mat& image, int grid_rows, int grid_cols);
  // Target (8-bit scale) over the weighted mean luma of a 16-bit statistics
  // image.
  static float AeRatioWeighted(const cv::Mat& image, float luma_target, const uint8_t* y_idx_weight,
                               const uint8_t* weight, size_t weight_count);

  // --- Faces ------------------------------------------------------------

  // Gain map of track `id`'s face region: the face gain at its centre,
  // falling to 1 at the border of the weight map; face_weight receives the
  // face's share per pixel. Empty for a track without a region.
  cv::Mat FaceRegionGain(int id, cv::Mat& face_weight);
  // One step of track `id`'s face gain towards the limited face ratio.
  void FaceGainStep(int id, bool valid, int missed_frames);
  // Gain map of a whole 16-bit grey image from the face curves.
  virtual cv::Mat CalcuFaceGain(const cv::Mat& curve, const cv::Mat& image);
  cv::Mat CalcToneMapCurve(double ratio, double mean, int bits, int end);

  // Face regions of the frame: detections filtered by score and size, fed
  // to the tracker, and per track whether it is a valid face this frame,
  // its box, its enlarged region and the region's weight.
  aError GetValidFaceRois(const std::vector<ae::FaceParam>& faces, double ev);
  aError GetFaceImages(const cv::Mat& src_image, ePixelFormat format);
  // Keeps a face's 16 x 16 luma image (16-bit, gamma domain) as the face
  // statistics read it: linearised and on the 8-bit scale.
  void StoreFaceImage(int id, cv::Mat& wide);
  cv::Rect CalcuFaceROI(std::pair<int, Track> track);
  void AdjustFaceRegion(const std::pair<int, Track>& track, int& offset_y, int& offset_x, float& region_w,
                        float& region_h);
  aError CheckFaceState(bool face_ae_disable);
  virtual cv::Mat GetFaceGrayImage(cv::Mat& image, const ae::FaceParam& face);
  static cv::Rect validateFaceRect(const cv::Rect& rect, int width, int height);
  cv::Rect CalcuFaceROI(int width, int height);
  void FaceFastResizeArea(cv::Mat& src, cv::Mat& dst);

  // Face statistics, per-face ratios and weights, and the face-blended
  // luma ratio of the frame.
  aError ApplyFaceAeHpc(float lv, std::map<int, cv::Mat>& face_images);
  virtual cv::Mat CalcuFaceGain(const cv::Mat&, const cv::Mat&, std::pair<int, Track> track, cv::Mat& face_weight);
  void CalcuFaceCurves();
  // Lets every face region of a tracked face override the gain map of local
  // exposure.
  void BlendFaceGains(const cv::Mat& gain_lut, cv::Mat& gain_map);
  // Target over the measured luma of a 16-bit statistics image, through the
  // luma ranges when the tuning enables them.
  float AeRatio(const cv::Mat& image, float lv_index, float luma_target, const uint8_t* y_idx_weight,
                const uint8_t* weight, origin_v3::LumaRange& luma_range, bool bias);

  // --- Luma target and scene states -------------------------------------

  // Light-value index: 128 steps per doubling of scene light, 2048 at the
  // calibration point; luma on the 10-bit scale.
  float CalLvIndex(float ev, float luma);
  // Luma target by light value, the global ratio (target over measured
  // luma) and its limits.
  aError CalcuLumaTargetV3(const cv::Mat& wide_img_small_16bit_noev, const cv::Mat& wide_img_small_16bit,
                           double& luma_ratio_global, double lv_index);
  aError CheckSkyState(bool not_sky);
  aError CalLumaRatioThr(float lv, float face_in, float face_out, float sky_in, float sky_out);
  aError CheckCoverMode(float lv);
  aError CalFlatDetection(const cv::Mat& img, bool& not_flat);

  // --- Global curves ----------------------------------------------------

  // The frame's AE gain curve and tone curve from its statistics image and
  // exposure value; both outputs are written only on success.
  virtual aError CalcuGlobalCurves(const cv::Mat& src, ePixelFormat format, const cv::Mat& ev_map, float ev,
                                   cv::Mat& ae_curve, cv::Mat& tone_curve);
  void CalFaceLumaForTone(const cv::Mat& ae_curve, cv::Mat& face_image, float& face_luma, float& face_target,
                          float& face_cov);
  // The two 65 x 65 lens EV maps of the records, of kind CV_16U (gain 1 at
  // 16384), CV_32F (gain 1 at 0.25) or CV_8UC2 (the 16-bit values' bytes).
  static aError CalcEvMap(const CrvImg_BeISP_StaticData_t& sd, const CrvImg_BeISP_DynamicData_t& dd,
                          std::vector<cv::Mat>& maps, int kind);
  // Builds the two lens EV maps into evmaps_ and prepares the window
  // projection and the lens maps the back end renders the window map with.
  virtual aError RenderEvmap(ae::AeParams& params, const CrvImg_BeISP_StaticData_t& sd,
                             const CrvImg_BeISP_DynamicData_t& dd);
  // Keeps the last orientations of the frame's two quaternions (w, x, y, z)
  // and the rotation angles between consecutive ones.
  aError InitGlmParams(ae::AeParams& params);
  static glm::quat ConvertToGlmQuat(const std::vector<double>& v);
  // Angle in degrees between two unit quaternions.
  static double CalaulateRotationAngle(const glm::quat& a, const glm::quat& b);
  // A 16-bit image divided by the window's EV map (1024 = gain 1).
  cv::Mat ReverseEvmap(const cv::Mat& img, const cv::Mat& evmap, double& mean, bool unit_mean);

  // Formats an "[ALGO]" trace line when the tuning asks for it.
  void AlgoLog(const char* format, ...) const;

  void SmoothPosition(const char* name, double luma_ratio, const origin_v3::crvimg_ae_gain_param_s* gain_param,
                      int& index, float& hr, float& lr, bool& limited);
  aError LumaOf(const cv::Mat& image_in, ePixelFormat format, cv::Mat& luma);

  // --- Tone and gamma curves --------------------------------------------

  // The frame's tone curve from its 16-bit statistics image after the AE and
  // gamma curves, moved toward the frame's target by tonecurve.conver_step.
  // bits 8: CV_8U 0..255; 32: CV_32F 0..65535; else CV_16U 0..65535.
  cv::Mat CalcToneCurve(cv::Mat& src, double tone_mean, double face_luma, double lv, float face_cov, int bits);
  // The same for the chosen face's 16-bit image.
  cv::Mat CalcFaceToneCurve(cv::Mat& face, double face_target, double lv, int bits);
  // Composes onto the 16-bit gamma curve the tone curve with its deviation
  // limited (gamma_adjust_enable) and the black and white clipping ramps
  // (tonecurve.BP_enable).
  virtual aError CalcuGammaCurves(cv::Mat& tone, cv::Mat& gamma);
  // A smoothed index of the top of the histogram of channel 1 of a
  // two-channel 8-bit image.
  int CalcuToneMapHist(const cv::Mat& image);

  origin_v3::Tonecurve tonecurve_;
  origin_v3::Tonecurve tonecurve_face_;

  // --- State --------------------------------------------------------------

  int32_t src_w_ = 0;
  int32_t src_h_ = 0;
  ae::AeConfig config_;
  int32_t stat_grid_w_ = 64;
  int32_t stat_grid_h_ = 64;
  int32_t stat_grid_count_ = 4096;
  double stat_grid_norm_ = 1.0 / 4096;
  cv::Mat inv_gamma_curve_, gamma_curve_, out_gamma_curve_, evmap_curve_, inv_evmap_curve_;
  ePixelFormat pixel_format_ = BGR24;
  eYuvEnc yuv_enc_ = BT709;
  eColorRange color_range_ = FULL_RANGE;
  TkRenderProjectParam render_param_;
  std::shared_ptr<FisheyeMaps> fisheye_maps_;
  std::vector<cv::Mat> evmaps_;
  std::shared_ptr<Fisheye2PlaneRender> evmap_render_;
  size_t glm_history_len_ = 10;
  std::string compute_name_ = "cpu";
  cv::Size face_stat_size_{16, 16};
  cv::Size face_resize_size_{64, 64};
  std::deque<glm::quat> quat_history_a_, quat_history_b_;
  std::deque<double> angle_history_a_, angle_history_b_;
  bool delay_apply_ = true;
  bool prev_frame_ready_ = false;
  bool ev_map_enable_ = true;
  bool awb_enable_ = true;
  bool global_face_ae_ = true;
  bool swap_ev_maps_ = false;
  bool reverse_src_evmap_ = false;
  bool ae_locked_ = false;
  uint64_t frame_idx_ = 0;
  double last_frame_time_ = 0;
  cv::Mat held_curve_;
  origin_v3::crvimg_param_t* param_ = nullptr;
  cv::Mat src_bgr_;
  float luma_ratio_noface_ = 1.0f;
  float luma_ratio_cur_ = 1.0f;
  // The global luma ratio the last controller step aimed at.
  float luma_ratio_tg_ = 1.0f;
  double luma_ratio_global_ = 1.0;
  double luma_ratio_face_ = 0, luma_ratio_face_cur_ = 0, face_luma_mean_ = 0, face_luma_mean_cur_ = 0,
         face_y_ave_ = 0;
  float in_ev_ = 0, cur_ev_ = 0, base_ev_ = 0, tg_ev_ = 0, pre_ev_ = 0, pre_ev_for_stats_ = 0, pre_ev_tg_ = 0;
  float pre_curve_index_ = 1.0f;
  float luma_ratio_limit_min_ = 0, luma_ratio_limit_max_ = 0;
  float luma_ratio_min_ = 0, luma_ratio_max_ = 0;
  float ev_ratio_up_thr_ = 1.0f, ev_ratio_down_thr_ = 1.0f;
  float facetone_curve_blend_ratio_ = 0;
  float facewb_blend_ratio_ = 0;
  int32_t conver_mode_ = 0;
  float pre_lv_index_ = -1.0f;
  float green_evc_ = 1.0f;
  float facetone_blend_ratio_ = 1.0f, ae_blend_ratio_ = 1.0f;
  cv::Mat ae_curve_;
  cv::Mat ev_gain_curve_, noev_gain_curve_;
  std::map<int, double> luma_ratio_face_map_;
  // Mean gamma-domain luma of each face after exposure, 16-bit scale.
  std::map<int, double> face_gma_mean_map_;
  std::map<int, double> face_gain_map_, face_gain_applied_map_, face_curve_target_map_, face_curve_cur_map_,
      luma_weight_face_map_, face_blend_weight_map_;
  std::map<int, bool> face_valid_map_;
  std::map<int, cv::Mat> face_image_map_;
  std::map<int, float> face_region_weight_map_;
  std::map<int, cv::Rect> face_box_map_;
  origin_v3::FaceLuma face_luma_;
  std::map<int, FaceRegionInfo> face_region_map_;
  int32_t face_num_[2] = {0, 0};
  float first_face_box_[4] = {0, 0, 0, 0};
  cv::Mat face_weight_map_;
  double mid_luma_ = 0;
  float luma_weight_ = 0, face_curve_blend_weight_ = 0, final_face_curve_brt_ = 0, fbf_weight_ = 0,
        face_curve_blend_brt_ = 0, ae_curve_blend_weight_ = 0;
  float ae_curve_blend_weight_pre_ = 1.0f;
  int32_t face_ae_state_ = 3, face_ae_state_out_ = 3, face_ae_latched_ = 3, face_ae_hold_ = 3;
  int16_t face_out_cnt_ = 0, face_in_cnt_ = 0;
  bool use_sky_flag_ = false;
  int32_t sky_ae_state_ = 3, sky_ae_state_out_ = 3, sky_ae_latched_ = 3, sky_ae_hold_ = 3;
  int16_t sky_out_cnt_ = 0, sky_in_cnt_ = 0;
  bool use_underwater_flag_ = false;
  bool last_not_flat_ = true;
  float flat_rt_ = 0.01f, flat_thr_ = 0.01f;
  float face_luma_for_tone_ = 0, face_target_for_tone_ = 0;
  Tracker tracker_;
  origin_v3::LumaRange luma_range_noev_, luma_range_ev_;
  int32_t high_bin_index_ = 255;
  cv::Mat tone_curve_;
  cv::Size awb_stat_size_{32, 24};
  float held_wb_gains_[2] = {-1.0f, -1.0f};
  uint16_t grw_rg_ = 0, grw_bg_ = 0, tg_rg_ = 0, tg_bg_ = 0;
  uint32_t sky_cnt_ = 0;
  AutoExposureAwb awb_;
  std::vector<cv::Mat> awb_pyramid_, face_pyramid_;
  std::mutex mutex_;
};

}  // namespace vxc
