/*
 * Prepares the shared auto-exposure state and turns the camera's raw ISP records into an exposure
 * value and lookup curves. The constructor loads the tuning and keeps any records supplied with
 * the configuration. For a frame, ParseAeParams picks those records or the frame's own, derives
 * the exposure, and leaves the curves and scene flags in members. It also stores the frame time,
 * which ResetProgress later compares with a new time to decide whether the smoothing history still
 * applies. Failures come back as aError codes, not exceptions.
 */
#include "auto_exposure_base.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>

#include "auto_exposure_param.h"
#include "llog/llog.h"

namespace vxc {

namespace {

constexpr size_t kStaticSize = sizeof(CrvImg_BeISP_StaticData_t);
constexpr size_t kDyn212 = sizeof(ae::v3::CrvImg_BeISP_DynamicData_t);
constexpr size_t kDyn220 = sizeof(ae::v4::CrvImg_BeISP_DynamicData_t);

aError AeOk() { return aError(kOk, "", "vxc"); }

aError AeCheck(const char* function, const char* condition) {
  LLOGE << "vxc: " << function << ": " << condition;
  return aError(kInvalidParam, condition, "vxc");
}

// Copies the record of `size` bytes for `time` out of a time-ordered
// sequence; the sequence must hold at least one whole record.
void ParseDynamicData(const std::vector<uint8_t>& records, size_t size, double time, void* out) {
  // Integer division ignores a partial record at the end.
  const uint32_t n = static_cast<uint32_t>(records.size() / size);
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    // Lower-bound search, so the stamps must ascend. With stamps 10, 20, 30 and time 15, lo and hi
    // meet at 1 and the record stamped 20 is taken; time 35 leaves lo at 3, which the clamp below
    // turns into index 2.
    const uint32_t mid = lo + (hi - lo) / 2;
    uint32_t stamp;
    // The stamp sits at byte 3 of the record, so it may be unaligned and is copied out rather than
    // read through a pointer.
    std::memcpy(&stamp, records.data() + size_t(mid) * size + 3, sizeof(stamp));
    if (time > static_cast<double>(stamp)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const uint32_t pick = lo == n ? n - 1 : lo;
  std::memcpy(out, records.data() + size_t(pick) * size, size);
}

}  // namespace

AutoExposureBase::AutoExposureBase(ae::AeConfig config) : awb_(config.json_string_) {
  // param_ points at the global tuning record and does not own it. It must be set before the lines
  // below, which read their settings through it.
  param_ = &origin_v3::crvimg_a3_param;
  if (!config.json_string_.empty()) (void)ParseAe(config.json_string_, param_);
  if (param_->algo_log_enable != 0 && param_->dump_param_enable != 0) DumpParam();
  tonecurve_.log_enable_ = param_->algo_log_enable != 0;
  tonecurve_face_.log_enable_ = param_->algo_log_enable != 0;
  src_w_ = config.src_w_;
  src_h_ = config.src_h_;
  swap_ev_maps_ = config.swap_ev_maps_;
  delay_apply_ = config.delay_apply_;
  // This Mat wraps the constant table without copying it, so its elements must never be written.
  face_weight_map_ = cv::Mat(25, 50, CV_32F, const_cast<float*>(kFaceWeightMapData), 50 * sizeof(float));
  config_.static_data_ = std::move(config.static_data_);
  config_.dynamic_data_ = std::move(config.dynamic_data_);
  config_.dyn_layout_ = config.dyn_layout_;
  LLOGI << "AutoExposureBase Init: " << src_w_ << "x" << src_h_;
  awb_stat_size_ = cv::Size(32, 24);
  luma_ratio_max_ = param_->lumaratio_thr.luma_ratio_max[0];
  luma_ratio_min_ = param_->lumaratio_thr.luma_ratio_min[0];
}

AutoExposureBase::~AutoExposureBase() = default;

aError AutoExposureBase::ResetProcSize(int width, int height) {
  // These formats store chroma at half resolution in both directions, so an odd side is refused
  // and the old size stays in force.
  if ((pixel_format_ == NV12 || pixel_format_ == YUV420) && (width % 2 != 0 || height % 2 != 0)) {
    return AeCheck("ResetProcSize", "width % 2 != 0 || height % 2 != 0");
  }
  if (width != src_w_ || height != src_h_) {
    src_w_ = width;
    src_h_ = height;
    LLOGI << "AutoExposureBase ResetProcSize: " << src_w_ << "x" << src_h_;
  }
  return AeOk();
}

// Both Process overloads are defaults that report kNotImplement; a back end overrides the one it
// supports.
aError AutoExposureBase::Process(const cv::Mat&, cv::Mat&, ae::AeParams&) {
  return aError(kNotImplement, "", "vxc");
}

aError AutoExposureBase::Process(CVPixelBufferRef, CVPixelBufferRef, ae::AeParams&) {
  return aError(kNotImplement, "", "vxc");
}

aError AutoExposureBase::ResetProgress(double time) {
  // A jump in either direction counts. With the last frame at 10000, time 12000 keeps the history,
  // while 5000 or 13000 clears it.
  if (std::fabs(time - last_frame_time_) < 3000) return AeOk();
  frame_idx_ = 0;
  prev_frame_ready_ = false;
  held_curve_.release();
  pre_ev_ = pre_ev_for_stats_ = pre_ev_tg_ = 0;
  pre_curve_index_ = 1.0f;
  final_face_curve_brt_ = face_curve_blend_brt_ = 0;
  ae_curve_blend_weight_pre_ = 1.0f;
  face_ae_state_ = face_ae_state_out_ = face_ae_latched_ = face_ae_hold_ = 3;
  sky_ae_state_ = sky_ae_state_out_ = sky_ae_latched_ = sky_ae_hold_ = 3;
  last_not_flat_ = true;
  conver_mode_ = 0;
  pre_lv_index_ = -1.0f;
  // The limits restart from the tuning's first entries, as in the constructor.
  luma_ratio_max_ = param_->lumaratio_thr.luma_ratio_max[0];
  luma_ratio_min_ = param_->lumaratio_thr.luma_ratio_min[0];
  ev_gain_curve_.release();
  noev_gain_curve_.release();
  luma_ratio_face_map_.clear();
  face_image_map_.clear();
  tracker_.ClearTracks();
  held_wb_gains_[0] = held_wb_gains_[1] = -1.0f;
  tonecurve_.ResetParams();
  return AeOk();
}

void AutoExposureBase::SetColorSpace(eYuvEnc enc, eColorRange range) {
  yuv_enc_ = enc;
  color_range_ = range;
}

void AutoExposureBase::AlgoLog(const char* format, ...) const {
  if (param_ == nullptr || param_->algo_log_enable == 0) return;
  char buf[256];
  va_list args;
  va_start(args, format);
  // Output is cut to 255 characters plus the terminator, so a long trace line is shortened rather
  // than overrunning buf.
  std::vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  LLOGI << "[ALGO]" << buf;
}

// --- ISP records ---------------------------------------------------------------

aError AutoExposureBase::GetDynamicData(const std::vector<uint8_t>& records, uint32_t layout, double time,
                                        CrvImg_BeISP_DynamicData_t& out) {
  // Clearing first makes fields beyond the end of a shorter record read as zero.
  std::memset(&out, 0, sizeof(out));
  if (layout > 4) return aError(kInvalidParam, "", "vxc");
  const size_t size = layout <= 3 ? kDyn212 : kDyn220;
  if (records.size() < size) return AeCheck("GetDynamicData", "records.size() < record size");
  ParseDynamicData(records, size, time, &out);
  // The version inside the record must agree with the layout that set the record size: 1 to 3 for
  // the shorter record, exactly 4 for the longer one.
  if (layout <= 3) {
    if (out.version > 3 || out.version == 0) {
      return AeCheck("GetDynamicData", "dynamic_data.version > 3 || dynamic_data.version == 0");
    }
  } else if (out.version != 4) {
    return AeCheck("GetDynamicData", "dynamic_data.version != 4");
  }
  return AeOk();
}

aError AutoExposureBase::ParseAeParams(ae::AeParams& params, CrvImg_BeISP_StaticData_t& static_data,
                                       CrvImg_BeISP_DynamicData_t& dynamic_data, float& ev) {
  // Records: the configuration's when it carries a usable set, else the
  // frame's. Every length is checked before a byte is read.
  const bool from_config = !config_.dynamic_data_.empty() && !config_.static_data_.empty() &&
                           config_.dyn_layout_ >= 1 && config_.dyn_layout_ <= 4;
  if (from_config) {
    // Once the configuration's set is chosen, a bad record there is an error; the frame's records
    // are not tried instead.
    if (config_.static_data_.size() < kStaticSize) {
      return AeCheck("ParseAeParams", "config_.static_data_.size() < sizeof(static_data)");
    }
    aError e = GetDynamicData(config_.dynamic_data_, static_cast<uint32_t>(config_.dyn_layout_), params.lookup_time_,
                              dynamic_data);
    if (e.code_ != kOk) {
      LLOGE << "vxc: " << e;
      return e;
    }
    std::memcpy(&static_data, config_.static_data_.data(), kStaticSize);
  } else {
    if (params.static_vec_.empty() || params.dynamic_vec_.empty()) {
      return AeCheck("ParseAeParams", "ae_params.static_vec_.empty() || ae_params.dynamic_vec_.empty()");
    }
    if (params.static_vec_.size() < kStaticSize) {
      return AeCheck("ParseAeParams", "ae_params.static_vec_.size() < sizeof(static_data)");
    }
    if (params.dynamic_vec_.size() < kDyn212) {
      return AeCheck("ParseAeParams", "ae_params.dynamic_vec_.size() < 212");
    }
    std::memcpy(&static_data, params.static_vec_.data(), kStaticSize);
    std::memset(&dynamic_data, 0, sizeof(dynamic_data));
    // Accepts either record length; bytes past the longer one are dropped so the copy cannot run
    // over the structure.
    std::memcpy(&dynamic_data, params.dynamic_vec_.data(), std::min(params.dynamic_vec_.size(), kDyn220));
  }

  // Exposure count, then the exposure value; a record that names no
  // exposure slot or gives no usable exposure is refused.
  const int count = (static_data.isp_mode >> 4) & 0xF;
  if (count < 1 || count > 3) return AeCheck("ParseAeParams", "expo_cnt < 1 || expo_cnt > 3");
  const bool ev_map_on = (static_data.isp_mode & 0x0F00) != 0;
  CrvImg_Expo_t* block = ev_map_on && dynamic_data.ev_ratio[0] > 1.0f ? dynamic_data.expo_alt : dynamic_data.expo;
  const int k = count - 1;
  float t = block[k].time;
  uint32_t g = block[k].gain;
  if (count == 2) {
    // The second exposure is trusted only if it has the same time as the first and at most a tenth
    // of its gain. Otherwise it is rebuilt at a sixteenth: gains 1600 and 400 give a ratio of 4,
    // so the second becomes 100. The block lies inside dynamic_data, so the caller sees the
    // rebuilt values.
    if (t < 0.00001f || g == 0 || t != block[0].time || block[0].gain / (g + 0.00001) < 10) {
      block[1].time = block[0].time;
      block[1].gain = static_cast<uint32_t>(block[0].gain * 0.0625);
      t = block[1].time;
      g = block[1].gain;
    }
  }
  // Gain is in hundredths: time 0.01 with gain 200 gives 0.02.
  const float value = t * static_cast<float>(g) / 100.0f;
  if (!std::isfinite(value) || value < 0) return AeCheck("ParseAeParams", "!std::isfinite(ev) || ev < 0");

  // Stored only after the checks above, so a refused record leaves ev and the last frame time
  // unchanged.
  ev = value;
  last_frame_time_ = params.frame_time_;
  cv::Mat e;
  if (InterCurve(dynamic_data.evmap_curve_pts, 64, e, 256, CV_32F).code_ != kOk) {
    // A damaged curve block leaves the EV-map curve neutral.
    e.create(1, 256, CV_32F);
    for (int i = 0; i < 256; ++i) e.at<float>(0, i) = static_cast<float>(i);
  }
  cv::Mat g16(1, 256, CV_16U);
  std::memcpy(g16.data, static_data.gamma_lut, sizeof(static_data.gamma_lut));
  ev_map_enable_ = ev_map_on;

  if (count == 2) {
    AlgoLog("expo_cnt:%d 0[T:%.3f G:%.3f] 1[T:%.3f G:%.3f]", count, block[0].time, block[0].gain / 100.0,
            block[1].time, block[1].gain / 100.0);
  } else {
    AlgoLog("expo_cnt:%d 0[T:%.3f G:%.3f]", count, t, g / 100.0);
  }
  AlgoLog("ev:%.3f evratio:%.3f ", ev, dynamic_data.ev_ratio[0]);

  cv::Mat gamma;
  g16.convertTo(gamma, CV_32F, 1);
  const float top = gamma.at<float>(0, 255);
  // A last entry of 256 or more marks a table on a wider scale, which is brought to 0..255; 1023
  // is scaled by 255/1023. A lower one is replaced by the tuning's curve if enabled, where 16383
  // maps to 255, and is otherwise used as it stands.
  if (top >= 256) {
    gamma *= 255.0 / top;
  } else if (param_->fallback_gamma_enable != 0) {
    cv::Mat(1, 256, CV_16U, param_->fallback_gamma_curve).convertTo(gamma, CV_32F, 0.015564914850759934);
  }
  gamma_curve_ = CvtNormal(gamma, CV_16U, 0, 65535, 256);
  // Cloned because assigning a Mat shares its data, and edits to the output curve must not reach
  // gamma_curve_.
  out_gamma_curve_ = gamma_curve_.clone();
  // The inverse is taken from the float curve on the 0..255 scale, before rounding to 16 bits.
  inv_gamma_curve_ = CvtNormal(GetInverseCurveFLT(gamma, 255).reshape(1, 1), CV_16U, 0, 65535, 256);
  evmap_curve_ = CvtNormal(e.reshape(1, 1), CV_16U, 0, 65535, 256);
  inv_evmap_curve_ = CvtNormal(GetInverseCurveFLT(e, 255).reshape(1, 1), CV_16U, 0, 65535, 256);
  reverse_src_evmap_ = ev_map_enable_ && param_->reverse_src_evmap_enable != 0;
  use_sky_flag_ = (dynamic_data.scene_flags & 2) != 0;
  use_underwater_flag_ = (dynamic_data.scene_flags & 1) != 0;
  return AeOk();
}

}  // namespace vxc
