// The lens EV maps: the radial gain the camera's processor applies to each
// lens image, as a 65 x 65 map per lens built from the frame's ISP records.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>

#include "auto_exposure_base.h"
#include "render_projection/fisheye2plane_render/fisheye_maps.h"
#include "llog/llog.h"

namespace vxc {

namespace {

// Exponents of the record's weights and step: a shift by them must stay
// within 16 bits, and an exponent of 0 names no weight at all.
bool UsableExponent(int v) { return v >= 1 && v <= 15; }

}  // namespace

// Fills maps with one 65 x 65 gain map per lens, in the element type that kind names. Gains are
// first worked out in raw with 1024 as 1.0 and rescaled at the end. Any mode other than 1 and
// unusable exponents leave raw at its neutral start.
aError AutoExposureBase::CalcEvMap(const CrvImg_BeISP_StaticData_t& sd_in, const CrvImg_BeISP_DynamicData_t& dd_in,
                                   std::vector<cv::Mat>& maps, int kind) {
  const CrvImg_BeISP_StaticData_t sd = sd_in;
  const CrvImg_BeISP_DynamicData_t dd = dd_in;
  cv::Mat raw[2] = {cv::Mat(65, 65, CV_16U, cv::Scalar(1024)), cv::Mat(65, 65, CV_16U, cv::Scalar(1024))};
  const int c = sd.evmap_exp_c, e = sd.evmap_exp_e;
  // Bits 8 to 11 must hold exactly 1: 0x0130 is radial whatever its exposure count of 3.
  const bool radial = ((sd.isp_mode >> 8) & 0xF) == 1;
  if (radial && (!UsableExponent(c) || !UsableExponent(e))) {
    LLOGE << "vxc: CalcEvMap: evmap_exp_c or evmap_exp_e outside 1..15; the maps stay neutral";
  } else if (radial) {
    const int s = sd.evmap_extent;
    // h is the extent the 65 samples span and f its middle. An extent of 4096 gives h = 2048 and f
    // = 1024, and sample 32 falls on 1024.
    const int h = s >> 1, f = s >> 2;
    // Chooses the spacing of the 128 radii. With f = 1024, c = 4 gives 256 << 3 = 2048 > 1024, so
    // shift is 3 and the step 16; c = 3 does not reach beyond f, and the mean of both exponents is
    // used. Exponents of 1 to 15 keep shift within 0 to 14, so the step fits 16 bits.
    const int shift = (256 << (c - 1)) > f ? c - 1 : static_cast<uint8_t>(((c + e) >> 1) - 1);
    const uint16_t step = shift <= 14 ? static_cast<uint16_t>(2 << shift) : 0;
    for (int i = 0; i < 2; ++i) {
      double r[128], v[128];
      for (int j = 0; j < 128; ++j) r[j] = static_cast<double>(step) * j;
      const float g = dd.evmap_gain[i], p = dd.evmap_power[i];
      // 2 << (c - 1) is 2 to the power c. With c = 4, e = 5, 100 for evmap_count_n and 20 for
      // evmap_count_e this is 16 * 80 + 32 * 20 = 1920; divided by a step of 16, the full-gain
      // radius is table index 120.
      const int64_t num = (int64_t(2) << (c - 1)) * (int(sd.evmap_count_n) - int(sd.evmap_count_e)) +
                          (int64_t(2) << (e - 1)) * int(sd.evmap_count_e);
      const double o = step != 0 ? static_cast<double>(num) / step : 0.0;
      // A full-gain radius below zero gives every radius the edge gain
      // (min(o, j) / o is 1). A radius of 0 makes that ratio 0/0: raised to
      // the power 0 it is still 1 (the edge gain everywhere), to any other
      // power it is no number, and the profile is flat (below).
      bool flat = g == 1.0f;
      for (int j = 0; j < 128 && !flat; ++j) {
        // The gain rises from 1 at the centre to g at index o and stays there: g = 3, p = 2 and o
        // = 100 give 2 * 0.25 + 1 = 1.5 at index 50.
        v[j] = (g - 1.0) * std::pow(std::min(o, static_cast<double>(j)) / o, static_cast<double>(p)) + 1.0;
        // A gain or exponent that is not a number gives no gain either,
        // rather than a map of undefined values.
        flat = !std::isfinite(v[j]);
      }
      if (flat) std::fill(v, v + 128, 1.0);
      const float uf = dd.ev_ratio[i];
      // The frame's ratio can only raise the map; values below 1 count as 1.
      const double u = std::isfinite(uf) ? std::max(static_cast<double>(uf), 1.0) : 1.0;
      const int cx = static_cast<uint16_t>(f + sd.evmap_dx[i]);
      const int cy = static_cast<uint16_t>(f + sd.evmap_dy[i]);
      for (int j = 0; j < 65; ++j) {
        for (int k = 0; k < 65; ++k) {
          const int x = (k * h) >> 6, y = (j * h) >> 6;
          const double dxv = std::abs(cx - x), dyv = std::abs(cy - y);
          const double d = std::sqrt(dxv * dxv + dyv * dyv);
          double ev;
          if (d <= r[0]) {
            ev = v[0];
          } else if (d >= r[127]) {
            ev = v[127];
          } else {
            int lo = 0, hi = 127;
            // Keeps r[lo] <= d < r[hi] until the two are neighbours, so the division below is by
            // one step and not by zero. With a step of 16, d = 40 ends between 32 and 48 and takes
            // the middle of both gains.
            while (lo < hi - 1) {
              const int mid = (lo + hi) / 2;
              if (r[mid] > d) {
                hi = mid;
              } else {
                lo = mid;
              }
            }
            ev = v[lo] + (v[hi] - v[lo]) * (d - r[lo]) / (r[hi] - r[lo]);
          }
          const double val = std::clamp(ev * u * 1024.0, 0.0, 65535.0);
          raw[i].at<uint16_t>(j, k) = static_cast<uint16_t>(val);
        }
      }
    }
  }
  maps.resize(2);
  if (kind == CV_16U || kind == CV_8UC2) {
    for (int i = 0; i < 2; ++i) {
      cv::Mat m;
      // Rescales so that gain 4.0 becomes 65535 and 1.0 about 16384; larger gains saturate.
      // CV_8UC2 carries the same 16-bit values as byte pairs, while CV_32F holds a quarter of the
      // gain.
      raw[i].convertTo(m, CV_16U, 65535.0 / 4096.0);
      if (kind == CV_8UC2) {
        maps[i].create(65, 65, CV_8UC2);
        std::memcpy(maps[i].data, m.data, 65 * 65 * 2);
      } else {
        maps[i] = m;
      }
    }
  } else if (kind == CV_32F) {
    for (int i = 0; i < 2; ++i) raw[i].convertTo(maps[i], CV_32F, 1.0 / 4096);
  } else {
    LLOGE << "vxc Unsupport data type for:" << kind;
  }
  return aError(kOk, "", "vxc");
}

}  // namespace vxc

namespace vxc {

glm::quat AutoExposureBase::ConvertToGlmQuat(const std::vector<double>& v) {
  if (v.size() != 4) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  // glm's constructor takes w first.
  return glm::quat(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                   static_cast<float>(v[3]));
}

double AutoExposureBase::CalaulateRotationAngle(const glm::quat& a, const glm::quat& b) {
  // The clamp keeps rounding from pushing the value past 1, where acos has no result. The absolute
  // value below treats q and -q as the same rotation: a dot of 0.7071 gives 90 degrees either way.
  const float dot = std::clamp(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w, -1.0f, 1.0f);
  return static_cast<double>(2.0f * std::acos(std::fabs(dot)) * 57.29578f);
}

// Call it once per frame, since each call appends an orientation. Angles join neighbouring frames,
// so the first call adds none and the second adds one.
aError AutoExposureBase::InitGlmParams(ae::AeParams& params) {
  quat_history_a_.push_back(ConvertToGlmQuat(params.rot_a_));
  quat_history_b_.push_back(ConvertToGlmQuat(params.rot_b_));
  if (quat_history_a_.size() > glm_history_len_) {
    quat_history_a_.pop_front();
    quat_history_b_.pop_front();
  }
  if (quat_history_a_.size() > 1) {
    angle_history_a_.push_back(CalaulateRotationAngle(quat_history_a_[quat_history_a_.size() - 2], quat_history_a_.back()));
    angle_history_b_.push_back(CalaulateRotationAngle(quat_history_b_[quat_history_b_.size() - 2], quat_history_b_.back()));
    if (angle_history_b_.size() > glm_history_len_) {
      angle_history_a_.pop_front();
      angle_history_b_.pop_front();
    }
  }
  return aError(kOk, "", "vxc");
}

}  // namespace vxc

namespace vxc {

aError AutoExposureBase::RenderEvmap(ae::AeParams& params, const CrvImg_BeISP_StaticData_t& sd,
                                     const CrvImg_BeISP_DynamicData_t& dd) {
  if (params.dewarp_map_.empty() || params.alpha_blend_map_.empty()) {
    LLOGE << "vxc: RenderEvmap: ae_params.dewarp_map_.empty() || ae_params.alpha_blend_map_.empty()";
    return aError(kInvalidParam, "ae_params.dewarp_map_.empty() || ae_params.alpha_blend_map_.empty()", "vxc");
  }
  // Written as a negated comparison so that a field of view or aspect that is not a number is
  // refused too.
  if (!(params.h_fov_cam_ > 0.0) || !(params.aspect_ > 0.0)) {
    LLOGE << "vxc: RenderEvmap: ae_params.h_fov_cam_ <= 0.0 || ae_params.aspect_ <= 0.0";
    return aError(kInvalidParam, "ae_params.h_fov_cam_ <= 0.0 || ae_params.aspect_ <= 0.0", "vxc");
  }
  const aError e = CalcEvMap(sd, dd, evmaps_, CV_16U);
  if (e.code_ != kOk) {
    LLOGE << "vxc: " << e;
    return e;
  }
  if (swap_ev_maps_) std::swap(evmaps_[0], evmaps_[1]);
  render_param_.fov = static_cast<float>(params.h_fov_cam_);
  render_param_.distance = static_cast<float>(params.proj_distance_);
  render_param_.aspect = static_cast<float>(params.aspect_);
  render_param_.paniniAlpha = static_cast<float>(params.proj_aux_);
  render_param_.viewSize = cv::Point(65, 65);
  auto to_quat = [](const std::vector<double>& v) {
    const glm::quat q = ConvertToGlmQuat(v);
    TkQuat t;
    t.x = q.x;
    t.y = q.y;
    t.z = q.z;
    t.w = q.w;
    return t;
  };
  render_param_.rotation = to_quat(params.rot_b_);
  render_param_.extraRotation = to_quat(params.rot_a_);
  if (fisheye_maps_ == nullptr) fisheye_maps_ = std::make_shared<FisheyeMaps>();
  const int half = params.dewarp_map_.rows / 2;
  // Both halves are views that share the pixels of params.dewarp_map_, not copies. With an odd row
  // count the last row belongs to neither: 131 rows give 0 to 64 and 65 to 129.
  fisheye_maps_->pano2fisheye_map0_ = params.dewarp_map_.rowRange(0, half);
  fisheye_maps_->pano2fisheye_map1_ = params.dewarp_map_.rowRange(half, 2 * half);
  fisheye_maps_->alpha_blend_map_ = params.alpha_blend_map_;
  return aError(kOk, "", "vxc");
}

}  // namespace vxc
