// The per-frame core of the exposure: statistics of the frame, scene
// states, luma target, face blend, metering and convergence of the
// exposure value, and the frame's AE gain curve and tone curve.

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "auto_exposure_base.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"

namespace vxc {

namespace {

// Compiled-in values of settings no tuning key sets.
constexpr bool kGlobalAeIterate = false;
// Speeds up convergence while conver_mode_ is 1: a rate of 0.2 becomes 0.3.
constexpr float kCoverStepScale = 1.5f;

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Linear interpolation through n knots, flat beyond both ends. The keys must ascend, since the
// search takes the first one not below x.
template <typename K, typename V>
float Knots(float x, const K* k, const V* y, int n) {
  // Only NaN differs from itself; it gets 0 instead of running through the comparisons.
  if (!(x == x)) return 0.0f;
  if (x <= k[0]) return static_cast<float>(y[0]);
  if (x >= k[n - 1]) return static_cast<float>(y[n - 1]);
  int t = n - 1;
  for (int i = 1; i <= n - 2; ++i) {
    if (k[i] >= x) {
      t = i;
      break;
    }
  }
  if (k[t - 1] >= x) return static_cast<float>(y[t - 1]);
  // An exact hit returns the knot's own value, free of rounding. Between keys 10 and 20 with
  // values 0 and 1, x = 15 gives 0.5 below.
  if (x >= k[t]) return static_cast<float>(y[t]);
  return static_cast<float>(y[t - 1]) + (static_cast<float>(y[t]) - static_cast<float>(y[t - 1])) *
                                            (x - static_cast<float>(k[t - 1])) /
                                            static_cast<float>(k[t] - k[t - 1]);
}

}  // namespace

// Evens out the map's local effect by scaling each pixel by mean / map value. The caller gets the
// mean back to correct the exposure by the same amount; with unit_mean it is the neutral 1024.
cv::Mat AutoExposureBase::ReverseEvmap(const cv::Mat& img, const cv::Mat& evmap, double& mean, bool unit_mean) {
  if (evmap.depth() != CV_16U || evmap.empty()) {
    LLOGE << "vxc: ReverseEvmap: evmap.depth() != CV_16U";
    return cv::Mat();
  }
  cv::Mat result = img.clone();
  cv::Mat first = evmap;
  if (evmap.channels() > 1) cv::extractChannel(evmap, first, 0);
  cv::Mat m;
  cv::resize(first, m, img.size(), 0, 0, cv::INTER_LINEAR);
  // Taken from the map before resizing, so the image's size has no influence on it.
  mean = unit_mean ? 1024.0 : cv::mean(first)[0];
  if (img.type() != CV_16UC1 && img.type() != CV_16UC3) return result;
  const int ch = img.channels();
  const double scale = mean;
  tbb::parallel_for(0, result.rows, [&](int y) {
    uint16_t* r = result.ptr<uint16_t>(y);
    const uint16_t* e = m.ptr<uint16_t>(y);
    for (int x = 0; x < result.cols; ++x) {
      // The floor of 1024 also keeps the divisor away from zero. At a scale of 1024, a map value
      // of 2048 turns a pixel of 1000 into 500.
      const double k = e[x] <= 1024 ? 1024.0 : e[x];
      for (int c = 0; c < ch; ++c) {
        r[x * ch + c] = static_cast<uint16_t>(std::min(65535.0, std::trunc(r[x * ch + c] * scale / k)));
      }
    }
  });
  return result;
}

// Renders the tracked faces through the AE and gamma curves. face_luma is the weighted mean over
// the valid faces, while target, image and spread come from the one face with the largest region
// weight.
void AutoExposureBase::CalFaceLumaForTone(const cv::Mat& ae_curve, cv::Mat& face_image, float& face_luma,
                                          float& face_target, float& face_cov) {
  const std::map<int, Track> tracks = tracker_.GetTracks();
  if (tracks.empty()) {
    // NaN marks that no face was measured; the other outputs keep the caller's values.
    face_luma = NAN;
    return;
  }
  double sum_w = 0, sum_wm = 0;
  int chosen = -1;
  float best = -1.0f;
  for (const auto& [id, track] : tracks) {
    (void)track;
    if (!face_valid_map_[id]) continue;
    cv::Mat img;
    // 257 spreads 8 bits over the full 16-bit range, 255 becoming 65535.
    face_image_map_[id].convertTo(img, CV_16U, 257);
    if (img.empty()) continue;
    (void)ApplyCurvesU16(img, img, ae_curve.ptr<uint16_t>(0), gamma_curve_.ptr<uint16_t>(0));
    const double mean = cv::mean(img)[0];
    const double w = luma_weight_face_map_[id];
    sum_w += w;
    sum_wm += mean * w;
    AlgoLog("FaceINFO frame:%lu, face No.%d, face mean:%.3f, luma_weight_face_map_:%.3f",
            static_cast<unsigned long>(frame_idx_), id, mean, w);
    const float rw = face_region_weight_map_[id];
    // A strict comparison starting from -1: a face of weight 0 can still be chosen, and on a tie
    // the lower id stays.
    if (rw > best) {
      best = rw;
      chosen = id;
    }
  }
  // Brought back to the 0 to 255 scale. If no face was counted both sums are 0 and the quotient is
  // NaN, the same mark as for no tracks.
  face_luma = static_cast<float>(sum_wm / sum_w / 257);
  // face_image stays untouched here, and the caller relies on its being empty to skip the face
  // tone curve.
  if (chosen < 0) return;
  cv::Mat img;
  face_image_map_[chosen].convertTo(img, CV_16U, 257);
  (void)ApplyCurvesU16(img, img, ae_curve.ptr<uint16_t>(0));
  const float target = static_cast<float>(cv::mean(img)[0] / 257);
  // The target starts from the mean after the AE curve alone, is scaled by the blend ratio and
  // then read through gamma: a mean of 100 at ratio 1.2 reads gamma entry 120.
  const float g = facetone_blend_ratio_ * target;
  const int at = std::clamp(static_cast<int>(g), 0, 255);
  face_target = static_cast<float>(gamma_curve_.at<uint16_t>(0, at)) / 257;
  AlgoLog("SingleFaceINFO No.%d, face target:%.2f->%.2f->%.2f[gam]\n", chosen, target, g, face_target);
  (void)ApplyCurvesU16(img, img, gamma_curve_.ptr<uint16_t>(0));
  img.copyTo(face_image);
  const float u = static_cast<float>(cv::mean(face_image)[0] / 257);
  AlgoLog("SingleFaceINFO No.%d, face mean:%.2f\n", chosen, u);
  // A black face keeps the caller's face_cov, since u is the divisor below.
  if (u != 0) {
    cv::Mat f8;
    face_image.convertTo(f8, CV_8U, 1.0 / 256);
    float s = 0;
    std::vector<int> h(256, 0);
    for (int y = 0; y < f8.rows; ++y) {
      for (int x = 0; x < f8.cols; ++x) {
        const int v = f8.at<uint8_t>(y, x);
        // Pixels at 255 are left out of the spread.
        if (v < 255) ++h[v];
      }
    }
    for (int i = 0; i < 256; ++i) s = static_cast<float>(s + h[i] * (static_cast<double>(i) - u) * (i - u));
    // The squared deviations are divided by the 256 bins, not by the pixel count, so the result
    // grows with the size of the face image.
    face_cov = std::sqrt(s / 256.0f) / u;
  }
}

// Measures the frame, derives a target ratio, blends in faces, converges the exposure and builds
// both curves from the result. It advances pre_ev_, pre_ev_for_stats_, pre_ev_tg_ and the smoothed
// curve position, so a second call on the same frame takes a further step of convergence.
aError AutoExposureBase::CalcuGlobalCurves(const cv::Mat& src, ePixelFormat format, const cv::Mat& ev_map, float ev,
                                           cv::Mat& ae_curve, cv::Mat& tone_curve) {
  if (format == NV12 || format == YUV420) {
    LLOGE << "vxc: CalcuGlobalCurves: ePixelFormat::NV12 == format || ePixelFormat::YUV420 == format";
    return aError(kUnsupport, "ePixelFormat::NV12 == format || ePixelFormat::YUV420 == format", "vxc");
  }
  TimeLogger timer(__FILE__, "CalcuGlobalCurves", enable_perf_log);
  origin_v3::crvimg_param_t& p = *param_;
  cv::Mat s;
  src.convertTo(s, CV_16U, 256);
  cv::Mat v = CurveApply(s, inv_gamma_curve_);
  cv::Mat u = CurveApply(v, inv_evmap_curve_);
  // Gray is made after the curves have run on the separate channels; as the curves need not be
  // linear, converting first could give another luma.
  if (s.channels() > 1) {
    aError e = ConvertImageFormat(v, format, GRAY, v, true, FULL_RANGE, yuv_enc_);
    if (e.code_ == kOk) e = ConvertImageFormat(u, format, GRAY, u, true, FULL_RANGE, yuv_enc_);
    if (e.code_ != kOk) {
      LLOGE << "vxc: " << e;
      return e;
    }
  }
  // Keeps the exposure as passed in; cur_ev_ and base_ev_ take the value corrected by the map.
  in_ev_ = ev;
  if (ev_map_enable_ && !ev_map.empty()) {
    double ratio = 1.0;
    const cv::Mat reversed = ReverseEvmap(u, ev_map, ratio, reverse_src_evmap_);
    if (!reversed.empty()) u = reversed;
    // The pixels were evened out to the map's mean, so the exposure takes over that mean relative
    // to 1024: a mean of 2048 doubles ev, and 1024 leaves it alone.
    ev = static_cast<float>(ev * ratio * (1.0 / 1024));
  }
  cur_ev_ = base_ev_ = ev;
  // Needs the corrected exposure and the map-reversed luma, so it cannot move above the map step.
  const float lv_first = CalLvIndex(cur_ev_, static_cast<float>(cv::mean(u)[0] / 64));
  timer.Mark("StatisticGlobal");
  cv::Mat v1 = v.clone(), v2 = v.clone();

  // Face state.
  const bool face = p.faceluma.enable != 0 && face_num_[0] != 0 && !tracker_.GetTracks().empty();
  // Must run before face_ae_state_ is read. Below, state 0 ramps the face influence in by in_ra, 1
  // holds it, 2 ramps it out by out_ra, and other values take the path without a face.
  CheckFaceState(!face);
  float in_ra = 0, out_ra = 0;
  if (face_ae_state_ == 0 && p.faceluma.in_state_thr != 0) {
    // 5 counted frames of a threshold of 20 give 0.25. With a threshold of 0 the ratio stays 0.
    in_ra = Clamp01(static_cast<float>(face_in_cnt_) / p.faceluma.in_state_thr);
  } else if (face_ae_state_ == 2 && p.faceluma.out_state_thr != 0) {
    out_ra = Clamp01(static_cast<float>(face_out_cnt_) / p.faceluma.out_state_thr);
  }
  AlgoLog("face_ae_disable:%d face_num_[1]:%d face_num_[0]:%d GetTracks_size:%zu face_ae_state_:%d in_ra:%.3f "
          "out_ra:%.3f\n",
          face ? 0 : 1, face_num_[1], face_num_[0], tracker_.GetTracks().size(), face_ae_state_, in_ra, out_ra);
  std::map<int, cv::Mat> faces;
  if (face_ae_state_ == 0 || face_ae_state_ == 1) {
    for (const auto& [id, track] : tracker_.GetTracks()) {
      (void)track;
      if (face_valid_map_[id]) face_image_map_[id].convertTo(faces[id], CV_16U, 257);
    }
  }

  // Sky and flat scenes.
  bool not_sky = true;
  if (p.sky.sky_enable != 0) {
    // With counting enabled the flag is decided anew from the counter; otherwise its present value
    // is used.
    if (p.sky.sky_cnt_enable != 0) use_sky_flag_ = sky_cnt_ >= p.sky.sky_cnt_thr;
    // Sky and underwater both count as the special scene, so either flag makes this false.
    not_sky = use_sky_flag_ ? false : !use_underwater_flag_;
  }
  if (p.flat_enable != 0) CalFlatDetection(v, not_sky);
  CheckSkyState(not_sky);
  float sky_in = 0, sky_out = 0;
  if (sky_ae_state_ == 0 && p.sky.in_state_thr != 0) {
    // The rate shortens the ramp: 5 of 20 at rate 2 gives 0.5, and 1 is reached after 10.
    sky_in = Clamp01(static_cast<float>(sky_in_cnt_) / p.sky.in_state_thr * p.sky.in_state_rate);
  } else if (sky_ae_state_ == 2 && p.sky.out_state_thr != 0) {
    sky_out = Clamp01(static_cast<float>(sky_out_cnt_) / p.sky.out_state_thr * p.sky.out_state_rate);
  }
  AlgoLog("sky_ae_state_:%d sky_ae_in_ratio:%.3f sky_ae_out_ratio:%.3f sky_cnt:%d use_sky_flag:%d "
          "use_underwater_flag:%d",
          sky_ae_state_, sky_in, sky_out, static_cast<int>(sky_cnt_), use_sky_flag_, use_underwater_flag_);
  const float lv0 = lv_first;
  const float lv = lv0;

  // One exposure step (the first-frame iteration is off in the compiled-in
  // tuning).
  cv::Mat n = CurveApply(u, evmap_curve_);
  // The tone curve at the end is measured on v2, which is the plain v unless the source map is
  // being reversed.
  if (reverse_src_evmap_) v2 = n.clone();
  // Supplies luma_ratio_global_, which the face branches below use as their base, so it has to
  // come first.
  aError e = CalcuLumaTargetV3(n, v1, luma_ratio_global_, lv);
  if (e.code_ != kOk) {
    LLOGE << "vxc: " << e;
    return e;
  }
  if (face_ae_state_ == 0 || face_ae_state_ == 1) {
    e = ApplyFaceAeHpc(lv, faces);
    const float k = std::min(p.faceluma.face_curve_blend_conver_rate, in_ra);
    // Moves from the last frame's weight towards the new one: 0.2 towards 1.0 with k = 0.25 gives
    // 0.4. In state 1 in_ra is 0, so for a rate that is not negative k is 0 and the weight holds
    // its last value.
    fbf_weight_ = static_cast<float>(face_curve_blend_brt_ + static_cast<double>(k) * (fbf_weight_ - face_curve_blend_brt_));
    face_curve_blend_weight_ = static_cast<float>(
        final_face_curve_brt_ + static_cast<double>(k) * (face_curve_blend_weight_ - final_face_curve_brt_));
    if (e.code_ != kOk) {
      LLOGE << "vxc: " << e;
      return e;
    }
  } else if (face_ae_state_ == 2) {
    // The factor acts on the already reduced weight, so the fade compounds over frames: out_ra of
    // 0.25 and then 0.5 leaves 0.75 and then 0.375. At out_ra = 1 it is zero.
    luma_weight_ *= 1 - out_ra;
    face_curve_blend_weight_ *= 1 - out_ra;
    fbf_weight_ *= 1 - out_ra;
    // Slides from the face ratio to the global one as luma_weight_ falls. The max on the upper
    // limit keeps the bounds in order, which std::clamp requires.
    luma_ratio_cur_ = std::clamp(static_cast<float>(luma_weight_ * (luma_ratio_face_ - luma_ratio_global_) +
                                                    luma_ratio_global_),
                                 luma_ratio_limit_min_, std::max(luma_ratio_limit_min_, luma_ratio_limit_max_));
    luma_ratio_noface_ = static_cast<float>(luma_ratio_global_);
  } else {
    luma_ratio_noface_ = luma_ratio_cur_ = static_cast<float>(luma_ratio_global_);
    face_curve_blend_weight_ = fbf_weight_ = 0;
  }
  // Both weights are saved as the starting point of the next frame's blend; a frame that fails
  // earlier leaves the old values in place.
  final_face_curve_brt_ = face_curve_blend_weight_;
  face_curve_blend_brt_ = fbf_weight_;
  AlgoLog("final face curve brt: %.3f face curve blend brt:%.3f", final_face_curve_brt_, face_curve_blend_brt_);

  // Meter.
  const float tg_tmp = cur_ev_ * luma_ratio_cur_;
  // A stored target of 0 means there is none yet, so the new one is taken whole. Otherwise 100
  // towards 200 at a step of 0.5 gives 150.
  tg_ev_ = pre_ev_tg_ == 0 ? tg_tmp : pre_ev_tg_ + (tg_tmp - pre_ev_tg_) * p.conver_rate_info.gain_conver_step;
  AlgoLog("[AE-meter] cur_ev:%.3f rt:%.3f ev_tg_tmp:%.3f pre_ev_tg:%.3f tg_conver:%.3f ev_tg:%.3f", cur_ev_,
          luma_ratio_cur_, tg_tmp, pre_ev_tg_, p.conver_rate_info.gain_conver_step, tg_ev_);
  CheckCoverMode(lv);

  // Convergence: equal steps on the exposure upward and on its reciprocal
  // downward.
  float rate = p.conver_rate_info.conver_step;
  if (conver_mode_ == 1) rate *= kCoverStepScale;
  if (face_ae_state_ == 2) rate *= p.faceluma.out_state_rate;
  if (face_ae_state_ == 0) rate *= p.faceluma.in_state_rate;
  // Frame 0 starts from its own exposure. Later frames continue from the stats value, which holds
  // the progress that the tolerance band keeps out of pre_ev_.
  const float pre = frame_idx_ == 0 ? cur_ev_ : (kGlobalAeIterate ? pre_ev_ : pre_ev_for_stats_);
  float conv;
  if (tg_ev_ >= pre) {
    // Upward, 100 towards 200 at rate 0.25 gives 125.
    conv = pre + (tg_ev_ - pre) * rate;
  } else {
    const float den = (pre - tg_ev_) * rate + tg_ev_;
    // Downward, 200 towards 100 at rate 0.25 gives 20000 / 125 = 160, since 1/160 lies a quarter
    // of the way from 1/200 to 1/100. A zero divisor keeps the old exposure.
    conv = den != 0 ? pre * tg_ev_ / den : pre;
  }
  AlgoLog("[AE-conver] conver_mode:%d pre_ev:%.3f tg_ev:%.3f conver_rt:%.3f conver_ev:%.3f", conver_mode_, pre, tg_ev_,
          rate, conv);
  CalLumaRatioThr(lv, in_ra, out_ra, sky_in, sky_out);

  // Tolerance band.
  const float ev_ratio = cur_ev_ != 0 ? conv / cur_ev_ : 0.0f;
  const float lo = luma_ratio_min_, hi = luma_ratio_max_;
  float r = ev_ratio, stats_lo = lo, stats_hi = hi;
  if (p.lumaratio_thr.abrit_enable != 0) {
    float up = ev_ratio_up_thr_, down = ev_ratio_down_thr_;
    if (p.green_evc_info.green_evc_en != 0 && green_evc_ > 0) {
      // A green value above 1 widens the band on both sides: at 1.5, an upper threshold of 1.2
      // becomes 1.8 and a lower one of 0.9 becomes 0.6. The bounds at 1 keep the neutral ratio
      // inside.
      ev_ratio_up_thr_ = up = std::max(1.0f, up * green_evc_);
      ev_ratio_down_thr_ = down = std::min(1.0f, down / green_evc_);
    }
    // Only the part beyond the band is applied: a ratio of 1.5 with a threshold of 1.2 gives 1.25.
    // Inside the band r is 1 and the exposure rests.
    if (ev_ratio > 1 && ev_ratio > up && ev_ratio / up > 0.01f) {
      r = ev_ratio / up;
      // The limit for the stats value grows by the same factor, so the band's share is not cut off
      // there.
      stats_hi = hi * up;
    } else if (ev_ratio < 1 && ev_ratio < down) {
      r = ev_ratio / down;
      if (r > 0.01f) {
        stats_lo = lo * down;
      } else {
        r = 1;
      }
    } else {
      r = 1;
    }
    AlgoLog("[AE-abrit] ev_ratio:%.3f up_thr:%.3f down_thr:%.3f ev_ratio_tmp:%.3f", ev_ratio, up, down, r);
    AlgoLog("AE-abrit] luma_ratio_min_for_stats:%.3f luma_ratio_max_for_stats:%.3f", stats_lo, stats_hi);
  }
  pre_ev_ = std::min(hi, std::max(lo, r)) * cur_ev_;
  // Uses the full ev_ratio rather than r, so convergence goes on from frame to frame even while
  // the band holds pre_ev_ still.
  pre_ev_for_stats_ = std::min(stats_hi, std::max(stats_lo, ev_ratio)) * cur_ev_;
  pre_ev_tg_ = tg_ev_;
  pre_lv_index_ = lv;
  const float x = kGlobalAeIterate ? pre_ev_ : pre_ev_for_stats_;
  // Close enough to the target, the stats value snaps onto it: 198 against 200 is 0.01 away.
  // Without this the proportional steps would only creep closer.
  if (tg_ev_ != 0 && p.lumaratio_thr.ev_stable_thr > std::fabs(1 - x / tg_ev_)) {
    pre_ev_for_stats_ = tg_ev_;
    if (kGlobalAeIterate) pre_ev_ = tg_ev_;
  }

  // AE ratio of the gain curve.
  const float l = ev != 0 ? pre_ev_ / ev : 1.0f;
  if (p.faceluma.tone_blend_enable != 0) {
    const float tone_r = static_cast<float>(face_luma_.BlendRatio_Calc(param_, lv0, face_y_ave_, 1));
    const float ae_r = static_cast<float>(face_luma_.BlendRatio_Calc(param_, lv0, face_y_ave_, 0));
    AlgoLog("[FaceToneBlendInfo]:face_ae_ratio:%.2f face_tone_ratio:%.2f\n", ae_r, tone_r);
    // The last frame's ratio, from which the ramps of states 0 and 2 start.
    const float a = ae_blend_ratio_;
    switch (face_ae_state_) {
      case 0:
        // Scales only the distance from 1: l = 1.5 with tone_r 0.5 gives 1.25.
        facetone_blend_ratio_ = static_cast<float>(1 + (l - 1) * static_cast<double>(tone_r));
        ae_blend_ratio_ = a + (static_cast<float>(1 + (l - 1) * static_cast<double>(ae_r)) - a) * in_ra;
        break;
      case 1:
        facetone_blend_ratio_ = static_cast<float>(1 + (l - 1) * static_cast<double>(tone_r));
        ae_blend_ratio_ = static_cast<float>(1 + (l - 1) * static_cast<double>(ae_r));
        break;
      case 2:
        facetone_blend_ratio_ = 1;
        ae_blend_ratio_ = a + (l - a) * out_ra;
        break;
      default:
        facetone_blend_ratio_ = 1;
        ae_blend_ratio_ = l;
    }
  } else {
    ae_blend_ratio_ = l;
  }
  // Applied after the switch so that blended ratios are held to the limits too.
  ae_blend_ratio_ = std::min(luma_ratio_max_, std::max(luma_ratio_min_, ae_blend_ratio_));
  AlgoLog("[CalcuGlobalCurves] frame:%lu ae_blend_ratio_:%.3f facetone_blend_ratio_:%.3f ev:%.3f pre_ev:%.3f "
          "pre_ev_for_stats:%.3f",
          static_cast<unsigned long>(frame_idx_), ae_blend_ratio_, facetone_blend_ratio_, ev, pre_ev_,
          pre_ev_for_stats_);
  AlgoLog("[CalcuGlobalCurves] luma_ratio_max:%.3f luma_ratio_min:%.3f", luma_ratio_max_, luma_ratio_min_);

  if (p.ae_curve_blend_enalbe != 0) {
    const float w = Knots(lv0, p.ae_curve_lv_thr, p.ae_curve_blend_rt, 9);
    // Smooths the weight over frames: w = 1.0, a previous 0.5 and a rate of 0.2 give 0.6.
    ae_curve_blend_weight_ =
        static_cast<float>(p.blend_conver_rt * w + (1 - p.blend_conver_rt) * ae_curve_blend_weight_pre_);
    ae_curve_blend_weight_pre_ = ae_curve_blend_weight_;
    AlgoLog("curve_blend_weight:%.3f  ae_curve_blend_weight_: %.3f", w, ae_curve_blend_weight_);
  }

  // AE gain curve.
  bool flag = false;
  const double a = ae_blend_ratio_;
  // Read before any curve is built, because the smoothing calls below overwrite pre_curve_index_.
  // The secondary curves thus sit at the last frame's position.
  const double c = pre_curve_index_;
  // Mode 1 smooths and moves pre_curve_index_; mode 0 looks the ratio up directly and leaves it
  // alone.
  auto A = [&](double ratio, const origin_v3::crvimg_ae_gain_param_s* set, int mode) {
    return CalcAeGainCurve(ratio, set, 0.0f, &flag, 16, mode);
  };
  auto B = [&](const cv::Mat& x, const cv::Mat& y, double w) { return CalcAeBlendGainCurve(x, y, w); };
  const origin_v3::crvimg_ae_gain_param_s* gain = p.ae_gain_lut[0];
  const origin_v3::crvimg_ae_gain_param_s* gain_pre = p.ae_gain_lut[1];
  const origin_v3::crvimg_ae_gain_param_s* face_gain = p.face_ae_gain_lut[0];
  const origin_v3::crvimg_ae_gain_param_s* face_gain_pre = p.face_ae_gain_lut[1];
  const bool face_blend = p.faceluma.face_curve_blend_curve_enable != 0;
  const bool ae_blend = p.ae_curve_blend_enalbe != 0;
  auto G = [&]() {
    if (!ae_blend) return A(a, gain, 1);
    const cv::Mat g1 = A(a, gain, 1);
    const cv::Mat g2 = A(c, gain_pre, 0);
    return B(g1, g2, ae_curve_blend_weight_);
  };
  auto Fc = [&]() {
    if (!face_blend) return A(a, face_gain, 1);
    const cv::Mat f1 = A(a, face_gain, 1);
    const cv::Mat f2 = A(c, face_gain_pre, 0);
    return B(f1, f2, fbf_weight_);
  };
  cv::Mat curve;
  if (p.faceluma.curve_blend_enable == 0) {
    curve = A(a, gain, 1);
  } else if (face_curve_blend_weight_ == 0) {
    curve = G();
  } else if (face_curve_blend_weight_ == 1) {
    curve = Fc();
  } else if (face_blend && ae_blend) {
    // Both lambdas smooth, so G starts from the position Fc left behind; swapping the two lines
    // would change both curves.
    const cv::Mat f = Fc();
    const cv::Mat g = G();
    curve = B(f, g, face_curve_blend_weight_);
  } else if (face_blend) {
    const cv::Mat f = Fc();
    // Taken at last frame's position without smoothing, so only the face side moves the state
    // here; the next two branches do the reverse.
    const cv::Mat g = A(c, gain, 0);
    curve = B(f, g, face_curve_blend_weight_);
  } else if (ae_blend) {
    const cv::Mat g = G();
    const cv::Mat f = A(c, face_gain, 0);
    curve = B(f, g, face_curve_blend_weight_);
  } else {
    const cv::Mat g = A(a, gain, 1);
    const cv::Mat f = A(c, face_gain, 0);
    curve = B(f, g, face_curve_blend_weight_);
  }
  if (!curve.empty()) {
    const uint16_t* q = curve.ptr<uint16_t>(0);
    AlgoLog("[AE curve] in : %d  %d  %d  %d  %d  %d  %d  %d  %d  %d  %d", 0, 25, 50, 75, 100, 125, 150, 175, 200, 225,
            250);
    AlgoLog("[AE curve] out: %d  %d  %d  %d  %d  %d  %d  %d  %d  %d  %d", q[0] / 257, q[25] / 257, q[50] / 257,
            q[75] / 257, q[100] / 257, q[125] / 257, q[150] / 257, q[175] / 257, q[200] / 257, q[225] / 257,
            q[250] / 257);
  } else {
    AlgoLog("wide_ae_curve empty!");
  }
  timer.Mark("SmoothAeCurve");
  ae_curve = curve.clone();

  // Tone curve.
  if (p.tonecurve.enable != 0 && gamma_curve_.total() == 256) {
    cv::Mat t;
    (void)ApplyCurvesU16(v2, t, ae_curve.ptr<uint16_t>(0), gamma_curve_.ptr<uint16_t>(0));
    const double m = cv::mean(t)[0];
    float face_cov = 0;
    cv::Mat f;
    if (face_ae_state_ == 3) {
      face_luma_for_tone_ = face_target_for_tone_ = 0;
    } else {
      CalFaceLumaForTone(ae_curve, f, face_luma_for_tone_, face_target_for_tone_, face_cov);
    }
    cv::Mat tone = CalcToneCurve(t, m / 257, face_luma_for_tone_, lv0, face_cov, 16);
    if (face_ae_state_ != 3) AlgoLog("face_cov:%.2f\n", face_cov);
    timer.Mark("CalcToneCurve");
    if (p.tonecurve_face.enable != 0) {
      // Without a chosen face there is no face image to make a curve of.
      cv::Mat ftone;
      // f is the chosen face's image after both curves, and the target belongs to that same face.
      if (!f.empty()) ftone = CalcFaceToneCurve(f, face_target_for_tone_, lv0, 16);
      timer.Mark("CalcFaceToneCurve");
      float rr = facetone_curve_blend_ratio_;
      switch (face_ae_state_) {
        case 0:
          // Covers a share in_ra of the remaining distance: from 0 towards 0.8 at in_ra 0.25 gives
          // 0.2. The result is stored below and is the next frame's start.
          rr = rr + (p.tonecurve_face.blend_ratio - rr) * in_ra;
          break;
        case 1:
          rr = p.tonecurve_face.blend_ratio;
          break;
        case 2:
          rr = rr - out_ra * rr;
          break;
        default:
          rr = 0;
      }
      facetone_curve_blend_ratio_ = rr;
      // An empty, all-zero or differently sized face curve leaves the scene's tone curve as it is.
      if (rr > 0 && !ftone.empty() && cv::sum(ftone)[0] > 0 && ftone.total() == tone.total()) {
        for (int i = 0; i < tone.cols; ++i) {
          // rr is the face's share: 4000 and 2000 at 0.25 give 2500.
          tone.at<uint16_t>(0, i) =
              static_cast<uint16_t>(ftone.at<uint16_t>(0, i) * rr + tone.at<uint16_t>(0, i) * (1 - rr));
        }
      }
      AlgoLog("[FaceToneBlendInfo]facetone_blend_ratio_:%.2f\n", rr);
    }
    tone_curve = tone.clone();
  } else {
    // Callers still get 256 entries when the tone curve is off, all of them zero, so zeros must
    // not be taken for a usable mapping.
    tone_curve = cv::Mat(1, 256, CV_16UC1, cv::Scalar(0));
  }
  return aError(kOk, "", "vxc");
}

}  // namespace vxc
