// Luma target and scene states: the light-value index, the target and
// global ratio by light value, the sky and cover-mode states, the smoothed
// ratio limits and the flat-scene share.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "auto_exposure_base.h"
#include "llog/log_capture.h"
#include "test/ae_frame_records.h"

namespace {

class SceneProbe : public vxc::AutoExposureBase {
 public:
  SceneProbe() : AutoExposureBase(vxc::ae::AeConfig()) {}
  vxc::aError Init() override { return vxc::aError(vxc::kOk, "", "vxc"); }
};

// The probes share one tuning record: a test that changes it puts it back.
class RecordRestorer {
 public:
  RecordRestorer() : keep_(*SceneProbe().param_) {}
  ~RecordRestorer() { *SceneProbe().param_ = keep_; }

 private:
  vxc::origin_v3::crvimg_param_t keep_;
};

TEST(AeScene, LightValueIndexDoublesBy128) {
  SceneProbe p;
  const auto& c = p.param_->lv_calib;
  // At the calibration point (and the reference lux) the index is 2048.
  EXPECT_NEAR(p.CalLvIndex(c.ev_value, c.luma_stat), 2048.0 * 1 + 128 * std::log2(10000.0 / c.lv_lux), 1e-3);
  const float a = p.CalLvIndex(3.0f, 400.0f), b = p.CalLvIndex(6.0f, 400.0f), d = p.CalLvIndex(3.0f, 200.0f);
  EXPECT_NEAR(b - a, 128.0f, 1e-3);
  EXPECT_NEAR(d - a, 128.0f, 1e-3);
  EXPECT_TRUE(std::isinf(p.CalLvIndex(3.0f, 0.0f)));
}

TEST(AeScene, TargetAndGlobalRatioByLightValue) {
  SceneProbe p;
  vxc::origin_v3::crvimg_param_t& t = *p.param_;
  const vxc::origin_v3::crvimg_param_t keep = t;
  t.lumarange.enable = 0;
  t.green_evc_info.green_evc_en = 0;
  // lv index, frame level (8-bit), expected ratio: targets 91 below 1600,
  // 88 at 2000, 20 above 3600.
  const struct {
    double lv;
    int level;
    double ratio;
  } cases[] = {{1000, 91, 1.0}, {2000, 44, 2.0}, {5000, 40, 0.5}, {1600, 182, 0.5}};
  for (const auto& c : cases) {
    const cv::Mat img(64, 64, CV_16U, cv::Scalar(c.level * 256));
    double r = 0;
    ASSERT_EQ(p.CalcuLumaTargetV3(img, img, r, c.lv).code_, 0);
    EXPECT_NEAR(r, c.ratio, 1e-3) << c.lv;
  }
  // A black frame: the ratio stops at the upper limit.
  double r = 0;
  const cv::Mat black(64, 64, CV_16U, cv::Scalar(0));
  ASSERT_EQ(p.CalcuLumaTargetV3(black, black, r, 2000).code_, 0);
  EXPECT_EQ(r, p.luma_ratio_limit_max_);
  crv::testing::LogCapture log;
  const cv::Mat wrong(64, 64, CV_8U, cv::Scalar(3));
  r = 7;
  const vxc::aError e = p.CalcuLumaTargetV3(wrong, wrong, r, 2000);
  EXPECT_EQ(e.message_, "wide_img_small_16bit_noev.type() != CV_16UC1");
  EXPECT_EQ(r, 7);
  t = keep;
  // With the luma ranges (the compiled-in setting) a frame twice as bright
  // asks for about half the ratio.
  SceneProbe q;
  double r1 = 0, r2 = 0;
  cv::Mat dim(64, 64, CV_16U), bright;
  cv::randu(dim, 30 * 256, 50 * 256);
  bright = dim * 2;
  ASSERT_EQ(q.CalcuLumaTargetV3(dim, dim, r1, 2000).code_, 0);
  SceneProbe s;
  ASSERT_EQ(s.CalcuLumaTargetV3(bright, bright, r2, 2000).code_, 0);
  EXPECT_GT(r1, r2 * 1.4);
}

TEST(AeScene, SkyStatesAndCoverMode) {
  SceneProbe p;
  p.CheckSkyState(false);
  EXPECT_EQ(p.sky_ae_state_, 0);
  // One sky frame ends the settled normal mode but latches nothing yet.
  EXPECT_EQ(p.sky_ae_hold_, 0);
  EXPECT_EQ(p.sky_ae_latched_, 3);
  for (int k = 1; k < p.param_->sky.in_state_thr; ++k) p.CheckSkyState(false);
  EXPECT_EQ(p.sky_ae_state_, 1);
  EXPECT_EQ(p.sky_ae_latched_, 1);
  for (int k = 0; k < 200; ++k) p.CheckSkyState(false);
  EXPECT_EQ(p.sky_in_cnt_, 2 * p.param_->sky.in_state_thr);
  p.CheckSkyState(true);
  EXPECT_EQ(p.sky_ae_state_, 2);
  p.CheckSkyState(false);
  EXPECT_EQ(p.sky_ae_state_, 0);
  EXPECT_EQ(p.sky_in_cnt_, 1);
  for (int k = 0; k < p.param_->sky.out_state_thr; ++k) p.CheckSkyState(true);
  EXPECT_EQ(p.sky_ae_state_, 3);
  EXPECT_EQ(p.sky_ae_latched_, 3);
  EXPECT_EQ(p.sky_ae_hold_, 3);
  p.CheckSkyState(true);
  EXPECT_EQ(p.sky_ae_state_, 3);
  EXPECT_EQ(p.sky_out_cnt_, 0);

  SceneProbe c;
  c.pre_lv_index_ = 2000;
  c.pre_ev_for_stats_ = 10;
  c.tg_ev_ = 10;
  c.CheckCoverMode(2100);
  EXPECT_EQ(c.conver_mode_, 0);
  c.CheckCoverMode(2600);
  EXPECT_EQ(c.conver_mode_, 1);
  c.CheckCoverMode(2000);
  EXPECT_EQ(c.conver_mode_, 1);  // latched while quiet
  c.face_ae_state_ = 0;
  c.CheckCoverMode(2000);
  EXPECT_EQ(c.conver_mode_, 0);
  c.face_ae_state_ = 3;
  c.tg_ev_ = 20;
  c.CheckCoverMode(2000);
  EXPECT_EQ(c.conver_mode_, 1);
}

// Sky frames after a normal frame of the settled normal state count from
// one; a run of sky frames longer than the 16-bit count can hold keeps the
// settled sky state instead of wrapping the count below zero.
TEST(AeScene, SkyCountStartsAfterTheSettledStateAndStopsAtItsLimit) {
  {
    SceneProbe p;
    p.CheckSkyState(true);
    EXPECT_EQ(p.sky_ae_state_, 3);
    EXPECT_EQ(p.sky_ae_latched_, 3);
    EXPECT_EQ(p.sky_ae_hold_, 3);
    const int thr = p.param_->sky.in_state_thr;
    for (int k = 1; k < thr; ++k) p.CheckSkyState(false);
    EXPECT_EQ(p.sky_ae_state_, 0);
    EXPECT_EQ(p.sky_in_cnt_, thr - 1);
    p.CheckSkyState(false);
    EXPECT_EQ(p.sky_ae_state_, 1);
  }
  const RecordRestorer keep;
  SceneProbe p;
  p.param_->sky.in_state_thr = 20000;
  for (int k = 0; k < 40000; ++k) p.CheckSkyState(false);
  EXPECT_EQ(p.sky_ae_state_, 1);
  EXPECT_EQ(p.sky_in_cnt_, INT16_MAX);
}

// The tolerance band of the EV ratio and the table's ratio limits at light
// values below, between, on and above the compiled-in knots (1700, 2000,
// 2200, 2400, 2600, 2800, 3000, 3300): upper 1.05 x4, 1.07, 1.1 x3, lower
// 0.95 x4, 0.9, 0.8 x3, minimum 0.8 x6 then 1.0 x2, maximum 1.33. A
// settled normal scene moves its limits a tenth of the way there.
TEST(AeScene, EvToleranceBandFollowsItsTableByLightValue) {
  const struct {
    float lv, up, down, lo;
  } cases[] = {{1000, 1.05f, 0.95f, 0.8f}, {2500, 1.06f, 0.925f, 0.8f}, {2700, 1.085f, 0.85f, 0.8f},
               {2800, 1.1f, 0.8f, 0.8f},   {2900, 1.1f, 0.8f, 0.9f},    {4000, 1.1f, 0.8f, 1.0f}};
  for (const auto& c : cases) {
    SceneProbe p;
    p.flat_rt_ = 0;
    p.luma_ratio_min_ = p.luma_ratio_max_ = 1.0f;
    p.CalLumaRatioThr(c.lv, 0, 0, 0, 0);
    EXPECT_NEAR(p.ev_ratio_up_thr_, c.up, 1e-6) << c.lv;
    EXPECT_NEAR(p.ev_ratio_down_thr_, c.down, 1e-6) << c.lv;
    EXPECT_NEAR(p.luma_ratio_min_, 1.0f + 0.1f * (c.lo - 1.0f), 1e-6) << c.lv;
    EXPECT_NEAR(p.luma_ratio_max_, 1.0f + 0.1f * 0.33f, 1e-6) << c.lv;
  }
}

// The cover-mode thresholds and switch are the tuning record's: a wider
// light-value threshold lets the same change pass, the switch off keeps
// the mode clear.
TEST(AeScene, CoverModeSettingsComeFromTheRecord) {
  SceneProbe c;
  vxc::origin_v3::crvimg_param_t& t = *c.param_;
  const vxc::origin_v3::crvimg_param_t keep = t;
  EXPECT_EQ(t.conver_rate_info.cover_enable, 1);
  EXPECT_FLOAT_EQ(t.conver_rate_info.cover_lv_diff_thr, 0.2f);
  EXPECT_FLOAT_EQ(t.conver_rate_info.cover_ev_diff_thr, 0.3f);
  EXPECT_FLOAT_EQ(t.sky.stable_rate, 0.1f);
  struct Case {
    uint8_t enable;
    float lv_thr, ev_thr;
    float lv, tg_ev;
    int mode;
  } cases[] = {{1, 0.2f, 0.3f, 2600, 10, 1}, {1, 0.4f, 0.3f, 2600, 10, 0}, {0, 0.2f, 0.3f, 2600, 10, 0},
               {1, 0.2f, 0.3f, 2000, 13, 0},  {1, 0.2f, 0.2f, 2000, 13, 1},
               // Exactly at a threshold (2000 / 1600 and 10 / 8 are 1.25): not set.
               {1, 0.25f, 0.3f, 1600, 10, 0}, {1, 0.25f, 0.3f, 1599, 10, 1},
               {1, 0.2f, 0.25f, 2000, 8, 0},  {1, 0.2f, 0.25f, 2000, 7.99f, 1}};
  for (const Case& k : cases) {
    t.conver_rate_info.cover_enable = k.enable;
    t.conver_rate_info.cover_lv_diff_thr = k.lv_thr;
    t.conver_rate_info.cover_ev_diff_thr = k.ev_thr;
    c.conver_mode_ = 0;
    c.pre_lv_index_ = 2000;
    c.pre_ev_for_stats_ = 10;
    c.tg_ev_ = k.tg_ev;
    c.CheckCoverMode(k.lv);
    EXPECT_EQ(c.conver_mode_, k.mode) << int(k.enable) << " " << k.lv_thr << " " << k.ev_thr;
  }
  t = keep;
  // Without a previous light value (the first frame after a reset) or
  // without a reference exposure the mode clears, however large the change.
  const struct {
    float pre_lv, ref;
  } unknown[] = {{-1.f, 10.f}, {2000.f, 0.f}, {0.f, 10.f}};
  for (const auto& u : unknown) {
    c.conver_mode_ = 1;
    c.pre_lv_index_ = u.pre_lv;
    c.pre_ev_for_stats_ = u.ref;
    c.tg_ev_ = 20;
    c.CheckCoverMode(2600);
    EXPECT_EQ(0, c.conver_mode_) << u.pre_lv << " " << u.ref;
  }
}

TEST(AeScene, RatioLimitsFollowFaceSkyAndFlatness) {
  SceneProbe p;
  const auto& rt = p.param_->lumaratio_thr;
  // Settled normal scene: the limits move by the stable rate toward the
  // table's at this light value.
  p.luma_ratio_min_ = 1.0f;
  p.luma_ratio_max_ = 1.0f;
  p.flat_rt_ = 0;
  p.CalLumaRatioThr(rt.lv[0], 0, 0, 0, 0);
  EXPECT_NEAR(p.luma_ratio_min_, 1.0f + 0.1f * (rt.luma_ratio_min[0] - 1.0f), 1e-6);
  EXPECT_NEAR(p.luma_ratio_max_, 1.0f + 0.1f * (rt.luma_ratio_max[0] - 1.0f), 1e-6);
  // A flat share of 0.1 within the band 0.075..0.15 moves the table's limits
  // a third of the way toward the sky limits first.
  SceneProbe f;
  f.luma_ratio_min_ = f.luma_ratio_max_ = 1.0f;
  f.flat_thr_ = 0.15f;
  f.flat_rt_ = 0.1f;
  f.CalLumaRatioThr(rt.lv[0], 0, 0, 0, 0);
  const float lo = rt.luma_ratio_min[0] + (f.param_->sky.luma_ratio_min - rt.luma_ratio_min[0]) / 3;
  EXPECT_NEAR(f.luma_ratio_min_, 1.0f + 0.1f * (lo - 1.0f), 1e-4);
  // Settled face: toward the face limits by the face rate.
  SceneProbe g;
  g.face_ae_state_ = 1;
  g.luma_ratio_min_ = g.luma_ratio_max_ = 1.0f;
  const auto& fl = g.param_->faceluma;
  g.CalLumaRatioThr(fl.lv_thr[0], 0, 0, 0, 0);
  EXPECT_NEAR(g.luma_ratio_max_, 1.0f + fl.in_state_rate * (fl.face_luma_ratio_max[0] - 1.0f), 1e-5);
  // A face coming in (state 0) moves by the in rate times its ratio, one
  // leaving (state 2) toward the table's limits by the out rate times its
  // ratio; the sky ratios apply only without a face.
  const struct {
    int face, sky;
    float face_in, face_out, sky_in, sky_out, k;
    bool to_face, to_sky;
  } moves[] = {{0, 3, 0.5f, 0.9f, 0.7f, 0.7f, fl.in_state_rate * 0.5f, true, false},
               {2, 3, 0.9f, 0.25f, 0.7f, 0.7f, fl.out_state_rate * 0.25f, false, false},
               {3, 0, 0.9f, 0.9f, 0.4f, 0.8f, 0.4f, false, true},
               {3, 1, 0.9f, 0.9f, 0.4f, 0.8f, 0.1f, false, true},
               {3, 2, 0.9f, 0.9f, 0.4f, 0.8f, 0.8f, false, false}};
  // Sky limits apart from the start values and from the table's, so that
  // both the target and the rate of each sky state show.
  const RecordRestorer restore;
  g.param_->sky.luma_ratio_min = 0.6f;
  g.param_->sky.luma_ratio_max = 2.0f;
  for (const auto& m : moves) {
    SceneProbe h;
    h.face_ae_state_ = m.face;
    h.sky_ae_state_ = m.sky;
    h.flat_rt_ = 0;
    h.luma_ratio_min_ = h.luma_ratio_max_ = 1.0f;
    // Below the first knot of both tables: their first entries.
    h.CalLumaRatioThr(std::min<float>(rt.lv[0], fl.lv_thr[0]), m.face_in, m.face_out, m.sky_in, m.sky_out);
    const float t_max = m.to_face ? fl.face_luma_ratio_max[0] : (m.to_sky ? h.param_->sky.luma_ratio_max : rt.luma_ratio_max[0]);
    const float t_min = m.to_face ? fl.face_luma_ratio_min[0] : (m.to_sky ? h.param_->sky.luma_ratio_min : rt.luma_ratio_min[0]);
    EXPECT_NEAR(1.0f + m.k * (t_max - 1.0f), h.luma_ratio_max_, 1e-5) << m.face << " " << m.sky;
    EXPECT_NEAR(1.0f + m.k * (t_min - 1.0f), h.luma_ratio_min_, 1e-5) << m.face << " " << m.sky;
  }
}

TEST(AeScene, FlatShareWithHysteresis) {
  SceneProbe p;
  bool not_flat = true;
  const cv::Mat grey(48, 64, CV_16U, cv::Scalar(128 * 256));
  p.CalFlatDetection(grey, not_flat);
  EXPECT_FLOAT_EQ(p.flat_rt_, 1.0f);
  EXPECT_FALSE(not_flat);
  const cv::Mat black(48, 64, CV_16U, cv::Scalar(0));
  p.CalFlatDetection(black, not_flat);
  EXPECT_EQ(p.flat_rt_, 0.0f);
  EXPECT_TRUE(not_flat);
  // Strong texture everywhere is not flat.
  cv::Mat texture(48, 64, CV_16U);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) texture.at<uint16_t>(y, x) = static_cast<uint16_t>(((x / 2 + y / 2) % 2) ? 60000 : 9000);
  }
  p.CalFlatDetection(texture, not_flat);
  EXPECT_TRUE(not_flat);
  EXPECT_LT(p.flat_rt_, 0.15f);
  // Threshold after a flat frame is the lower hold value.
  p.last_not_flat_ = false;
  p.CalFlatDetection(texture, not_flat);
  EXPECT_FLOAT_EQ(p.flat_thr_, p.param_->flat_param.exit_thr);
}

// Underwater frames use their own five flat-detection values: a narrower
// mid-tone band (30..200 instead of 10..240), a looser gradient threshold
// (0.05 instead of 0.03) and their own thresholds on the share.
TEST(AeScene, UnderwaterFramesUseTheirOwnFlatBand) {
  const RecordRestorer restore;
  // Uniform levels: inside both bands, inside only the normal one (below
  // and above the underwater band), and on the bounds themselves.
  const struct {
    int level;
    bool flat_normal, flat_underwater;
  } levels[] = {{128, true, true}, {25, true, false}, {220, true, false}, {30, true, false},
                {31, true, true},  {200, true, true}, {201, true, false}, {10, false, false}, {240, true, false}};
  for (const auto& c : levels) {
    for (bool uw : {false, true}) {
      SceneProbe p;
      p.use_underwater_flag_ = uw;
      bool not_flat = true;
      p.CalFlatDetection(cv::Mat(32, 32, CV_16U, cv::Scalar(c.level * 256)), not_flat);
      EXPECT_EQ(uw ? c.flat_underwater : c.flat_normal, !not_flat) << c.level << " underwater " << uw;
      EXPECT_FLOAT_EQ(uw ? 0.1f : 0.15f, p.flat_thr_);
      p.CalFlatDetection(cv::Mat(32, 32, CV_16U, cv::Scalar(c.level * 256)), not_flat);
      const bool flat = uw ? c.flat_underwater : c.flat_normal;
      EXPECT_FLOAT_EQ(flat ? (uw ? 0.08f : 0.13f) : (uw ? 0.1f : 0.15f), p.flat_thr_) << c.level;
    }
  }
  // A step of 100 levels sets the largest gradient (48 * 100 for the 5 x 5
  // derivative); beside it a ramp of 1.5 levels a column has 128 * 1.5, 0.04
  // of it: steep for the normal threshold, flat for the underwater one.
  cv::Mat img(64, 64, CV_16U);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) {
      const double v = c < 8 ? 100 : (c < 20 ? 200 : 200 - 1.5 * (c - 19));
      img.at<uint16_t>(r, c) = static_cast<uint16_t>(std::lround(v) * 256);
    }
  SceneProbe normal, under;
  under.use_underwater_flag_ = true;
  bool nf = true, uf = true;
  normal.CalFlatDetection(img, nf);
  under.CalFlatDetection(img, uf);
  EXPECT_LT(normal.flat_rt_, 0.35f);
  EXPECT_GT(under.flat_rt_, 0.8f);
}

// The second image goes to the luma meter whatever its type: one the meter
// cannot read is refused there, with its error line, and the measurement
// stays the last one.
TEST(AeScene, LumaRangeHandsTheSecondImageToTheMeter) {
  const RecordRestorer restore;
  SceneProbe p;
  p.param_->lumarange.enable = 1;
  p.param_->lumarange.bias_enable = 0;
  p.param_->green_evc_info.green_evc_en = 0;
  p.mid_luma_ = 42;
  crv::testing::LogCapture log;
  double r = 0;
  const cv::Mat first(64, 64, CV_16U, cv::Scalar(100 * 256)), second(64, 64, CV_8U, cv::Scalar(100));
  ASSERT_EQ(p.CalcuLumaTargetV3(first, second, r, 2000).code_, 0);
  EXPECT_TRUE(log.ContainsError("vxc: AeRatio: image is not a continuous 16-bit statistics image of at most 4096 pixels"))
      << log.Text();
  EXPECT_EQ(p.mid_luma_, 42);
}

// The luma-range branch: with the bias, the target is the first image's
// mid luma times its bias; the measurement is the second image's mid luma,
// or, with the EV-map reversal, whatever the last call left (the first
// image's with the bias, the previous frame's without it).
TEST(AeScene, LumaRangeTargetAndMeasurement) {
  const RecordRestorer restore;
  auto frame = [](int lo, int hi) {
    cv::Mat m(64, 64, CV_16U);
    cv::RNG rng(lo * 7 + hi);
    rng.fill(m, cv::RNG::UNIFORM, lo * 256, hi * 256);
    return m;
  };
  const cv::Mat dim = frame(30, 50), bright = frame(90, 130);
  auto run = [](bool bias, bool reverse, double prev_mid, const cv::Mat& a, const cv::Mat& b, std::string& log_text) {
    SceneProbe p;
    p.param_->lumarange.enable = 1;
    p.param_->lumarange.bias_enable = bias ? 1 : 0;
    p.param_->green_evc_info.green_evc_en = 0;
    p.param_->algo_log_enable = 1;
    p.reverse_src_evmap_ = reverse;
    p.mid_luma_ = prev_mid;
    p.luma_ratio_limit_min_ = 0.01f;
    crv::testing::LogCapture log;
    double r = 0;
    EXPECT_EQ(0, p.CalcuLumaTargetV3(a, b, r, 2000).code_);
    log_text = log.Text();
    return std::make_pair(r, p.mid_luma_);
  };
  auto field = [](const std::string& text, const std::string& key) {
    const size_t at = text.rfind(key);
    EXPECT_NE(std::string::npos, at) << key;
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + key.size());
  };
  std::string t;
  // Bias off, no reversal: the target of the light value (88 at 2000) over
  // the second image's mid luma; a brighter first image changes nothing.
  const auto plain = run(false, false, 0, bright, bright, t);
  const auto mixed = run(false, false, 0, dim, bright, t);
  EXPECT_DOUBLE_EQ(plain.first, mixed.first);
  EXPECT_NE(std::string::npos, t.find("[ALGO]F: 0 lv_index:2000.000 LV_tg:88.0 evc_tg:88.0 \n")) << t;
  EXPECT_NEAR(88.0 / mixed.second, mixed.first, 1e-4);
  EXPECT_NEAR(field(t, "y_val:"), mixed.second, 0.05);
  // Bias off with the reversal: the mid luma stays the previous frame's.
  const auto held = run(false, true, 80.0, dim, bright, t);
  EXPECT_DOUBLE_EQ(80.0, held.second);
  EXPECT_NEAR(88.0 / 80.0, held.first, 1e-6);
  EXPECT_NE(std::string::npos, t.find("[ALGO][CalcuLumaTargetV3] lv_index:2000.0, luma_ratio_global:1.100 y_val:80.0 ->tg:88.0"))
      << t;
  // Bias on with the reversal: target and measurement both come from the
  // first image, so the ratio is the bias itself.
  const auto biased = run(true, true, 80.0, dim, bright, t);
  const double bias = field(t, "luma_range_bias_ratio:"), mid = field(t, "mid_luma: "), tg = field(t, "lumaTarget:");
  EXPECT_NEAR(mid, biased.second, 5e-4);
  EXPECT_NEAR(tg, mid * bias, 0.01 + 1e-3 * tg);
  EXPECT_NEAR(bias, biased.first, 5e-4 + 1e-3 * bias);
  EXPECT_NEAR(field(t, "->tg:"), tg, 0.05);
  // Bias on without the reversal: the same target over the second image's.
  const auto second = run(true, false, 80.0, dim, bright, t);
  EXPECT_NEAR(tg / second.second, second.first, 1e-3 * second.first);
  EXPECT_GT(second.second, biased.second * 1.5);
}

// The ratio limits by light value, read from the record's table by the
// knot rule: first and last rows outside, linear between the rows, the
// row itself on a knot; a table of one row always gives that row.
TEST(AeScene, RatioLimitsFollowTheirTableByLightValue) {
  const RecordRestorer restore;
  const struct {
    std::vector<vxc::origin_v3::crvimg_luma_curve_lut_s> table;
    double lv;
    float lo, hi;
  } cases[] = {
      {{{1000, 0.5, 2.0}, {2000, 0.8, 1.5}, {3000, 0.9, 1.1}}, 500, 0.5f, 2.0f},
      {{{1000, 0.5, 2.0}, {2000, 0.8, 1.5}, {3000, 0.9, 1.1}}, 1500, 0.65f, 1.75f},
      {{{1000, 0.5, 2.0}, {2000, 0.8, 1.5}, {3000, 0.9, 1.1}}, 2000, 0.8f, 1.5f},
      {{{1000, 0.5, 2.0}, {2000, 0.8, 1.5}, {3000, 0.9, 1.1}}, 2750, 0.875f, 1.2f},
      {{{1000, 0.5, 2.0}, {2000, 0.8, 1.5}, {3000, 0.9, 1.1}}, 4000, 0.9f, 1.1f},
      {{{2000, 0.7, 1.2}}, 500, 0.7f, 1.2f},
      {{{2000, 0.7, 1.2}}, 4000, 0.7f, 1.2f},
  };
  for (const auto& c : cases) {
    SceneProbe p;
    p.param_->lumarange.enable = 0;
    p.param_->green_evc_info.green_evc_en = 0;
    p.param_->luma.luma_curve_lut = c.table;
    double r = 0;
    // A frame far too dark for its target: the ratio stops at the upper limit.
    const cv::Mat dark(16, 16, CV_16U, cv::Scalar(2 * 256));
    ASSERT_EQ(0, p.CalcuLumaTargetV3(dark, dark, r, c.lv).code_);
    EXPECT_NEAR(c.lo, p.luma_ratio_limit_min_, 1e-5) << c.lv;
    EXPECT_NEAR(c.hi, p.luma_ratio_limit_max_, 1e-5) << c.lv;
    EXPECT_NEAR(c.hi, r, 1e-5) << c.lv;
  }
}

// The upper limit is tested first and only a ratio above it is lowered:
// with crossed limits (lower 2.0, upper 0.5) a ratio of exactly 0.5 is
// below the lower limit and is raised to it, one of 2.0 is above the upper
// limit and is lowered to 0.5, one of about 0.25 is raised to 2.0.
TEST(AeScene, RatioAtTheUpperLimitIsStillHeldByTheLowerOne) {
  const RecordRestorer restore;
  const struct {
    double level;  // 16-bit level of the uniform frame
    double want;
  } cases[] = {{128 * 256, 2.0}, {32 * 256, 0.5}, {256 * 255, 2.0}};
  for (const auto& c : cases) {
    SceneProbe p;
    p.param_->lumarange.enable = 0;
    p.param_->green_evc_info.green_evc_en = 0;
    p.param_->luma.lumatg_lut = {{2000, 64, 0}};
    p.param_->luma.luma_curve_lut = {{2000, 2.0, 0.5}};
    // Target 64 over the weighted mean of the frame on the 8-bit scale.
    const cv::Mat frame(16, 16, CV_16U, cv::Scalar(c.level));
    double r = 0;
    ASSERT_EQ(0, p.CalcuLumaTargetV3(frame, frame, r, 2000).code_);
    EXPECT_EQ(r, c.want) << c.level;
  }
}

// Without the luma ranges the measured luma is the frame's mean under the
// 64 x 64 weight grid: a grid with one cell set measures that pixel alone
// (a frame of the grid's size needs no resampling).
TEST(AeScene, WeightGridPicksThePixelsThatAreMeasured) {
  const RecordRestorer restore;
  SceneProbe p;
  p.param_->lumarange.enable = 0;
  p.param_->green_evc_info.green_evc_en = 0;
  p.param_->luma.lumatg_lut = {{2000, 64, 0}};
  p.param_->luma.luma_curve_lut = {{2000, 0.1, 10.0}};
  std::memset(p.param_->luma.weight, 0, sizeof(p.param_->luma.weight));
  p.param_->luma.weight[10][20] = 200;
  cv::Mat frame(64, 64, CV_16U, cv::Scalar(80 * 256));
  frame.at<uint16_t>(10, 20) = 40 * 256;
  double r = 0;
  ASSERT_EQ(0, p.CalcuLumaTargetV3(frame, frame, r, 2000).code_);
  EXPECT_FLOAT_EQ(static_cast<float>(r), 64.0f / 40);
}

// A weight grid of zeros weighs nothing in: the frame measures as black, so
// the ratio stops at the upper limit (as for a black frame) instead of
// becoming 0 / 0, which no limit holds and which would stay in the meter's
// smoothed target for every later frame.
TEST(AeScene, AWeightGridOfZerosMeasuresAsABlackFrame) {
  const RecordRestorer restore;
  SceneProbe p;
  p.param_->lumarange.enable = 0;
  p.param_->green_evc_info.green_evc_en = 0;
  p.param_->luma.lumatg_lut = {{2000, 64, 0}};
  p.param_->luma.luma_curve_lut = {{2000, 0.1, 10.0}};
  uint8_t grid[64][64];
  std::memcpy(grid, p.param_->luma.weight, sizeof(grid));
  std::memset(p.param_->luma.weight, 0, sizeof(p.param_->luma.weight));
  double r = 0;
  const cv::Mat frame(64, 64, CV_16U, cv::Scalar(80 * 256));
  ASSERT_EQ(0, p.CalcuLumaTargetV3(frame, frame, r, 2000).code_);
  EXPECT_EQ(r, 10.0);
  // Through the exposure step: the target exposure stays a number on that
  // frame and on the next one, measured with the grid back in place.
  SceneProbe q;
  q.param_->luma.luma_curve_lut = {{2000, 0.5, 2.0}};
  const cv::Mat stats(64, 64, CV_8UC3, cv::Scalar(60, 60, 60));
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    if (k == 1) std::memcpy(q.param_->luma.weight, grid, sizeof(grid));
    vxc::ae::AeParams params;
    params.static_vec_ = ae_test::StaticRecord();
    params.dynamic_vec_ = ae_test::DynamicRecord(10.0f, 100);
    params.frame_time_ = 33.3 * k;
    vxc::CrvImg_BeISP_StaticData_t s;
    vxc::CrvImg_BeISP_DynamicData_t d;
    float ev = 0;
    ASSERT_EQ(q.ParseAeParams(params, s, d, ev).code_, 0);
    cv::Mat ae_curve, tone;
    ASSERT_EQ(q.CalcuGlobalCurves(stats, vxc::BGR24, cv::Mat(), ev, ae_curve, tone).code_, 0);
    EXPECT_TRUE(std::isfinite(q.luma_ratio_global_)) << q.luma_ratio_global_;
    EXPECT_TRUE(std::isfinite(q.tg_ev_)) << q.tg_ev_;
    EXPECT_TRUE(std::isfinite(q.pre_ev_for_stats_)) << q.pre_ev_for_stats_;
    if (k == 0) EXPECT_FLOAT_EQ(static_cast<float>(q.luma_ratio_global_), q.luma_ratio_limit_max_);
    ++q.frame_idx_;
  }
}

// Both images go through the same mid-luma measure: one image passed as
// both gives the same mid luma from the first (bias) call and the second.
TEST(AeScene, LumaRangeMeasuresBothImagesAlike) {
  const RecordRestorer restore;
  cv::Mat img(64, 64, CV_16U);
  cv::randu(img, 20 * 256, 160 * 256);
  cv::GaussianBlur(img, img, cv::Size(9, 9), 3);
  double mids[2] = {0, 0};
  for (int reverse = 0; reverse < 2; ++reverse) {
    SceneProbe p;
    p.param_->lumarange.enable = 1;
    p.param_->lumarange.bias_enable = 1;
    p.reverse_src_evmap_ = reverse != 0;
    double r = 0;
    ASSERT_EQ(0, p.CalcuLumaTargetV3(img, img, r, 2000).code_);
    mids[reverse] = p.mid_luma_;
  }
  EXPECT_GT(mids[0], 20.0);
  EXPECT_DOUBLE_EQ(mids[1], mids[0]);
}

TEST(AeScene, FlatDetectionLogsItsCounts) {
  const RecordRestorer restore;
  SceneProbe p;
  p.param_->algo_log_enable = 1;
  bool not_flat = false;
  crv::testing::LogCapture dark;
  p.CalFlatDetection(cv::Mat(16, 16, CV_16U, cv::Scalar(0)), not_flat);
  EXPECT_TRUE(not_flat);
  EXPECT_TRUE(dark.Contains("[ALGO]flat_cnt:0 flat_rt:0.000 flat_thr:0.150 flat_flag:0")) << dark.Text();
  crv::testing::LogCapture log;
  p.CalFlatDetection(cv::Mat(16, 16, CV_16U, cv::Scalar(128 * 256)), not_flat);
  EXPECT_FALSE(not_flat);
  EXPECT_TRUE(log.Contains("[ALGO]flat_cnt:256 flat_rt:1.000 flat_thr:0.150 flat_flag:1")) << log.Text();
  p.param_->algo_log_enable = 0;
  crv::testing::LogCapture quiet;
  p.CalFlatDetection(cv::Mat(16, 16, CV_16U, cv::Scalar(0)), not_flat);
  EXPECT_FALSE(quiet.Contains("flat_cnt:"));
}

}  // namespace

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

// skimage's astronaut as linear scene light on the 64 x 64 statistics grid.
cv::Mat AstronautRadiance() {
  char dir[] = "/tmp/ae_scene_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string png = std::string(dir) + "/a.png";
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AE_TEST_DIR + "/ae_astronaut.py " + png + " 1.0 nodetect";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) std::abort();
  char line[128];
  while (std::fgets(line, sizeof(line), f) != nullptr) {
  }
  if (pclose(f) != 0) std::abort();
  cv::Mat bgr = cv::imread(png, cv::IMREAD_COLOR);
  std::remove(png.c_str());
  rmdir(dir);
  cv::Mat small, f32;
  cv::resize(bgr, small, cv::Size(64, 64), 0, 0, cv::INTER_AREA);
  small.convertTo(f32, CV_32F, 1.0 / 255);
  cv::pow(f32, 2.2, f32);
  return f32;
}

// A camera whose exposure follows the algorithm's converged exposure: the
// frame's statistics are the scene times the exposure, gamma-encoded. Runs
// `frames` frames from exposure `ev0`; returns the global ratio (target
// over measured luma) of each frame.
std::vector<double> RunCamera(const cv::Mat& radiance, float ev0, int frames, SceneProbe& p,
                              const std::function<void()>& after_frame = {}) {
  std::vector<double> ratios;
  float ev = ev0;
  for (int k = 0; k < frames; ++k) {
    cv::Mat lin = radiance * (ev / 10.0f), enc, stats;
    cv::min(lin, 1.0, lin);
    cv::pow(lin, 1 / 2.2, enc);
    enc.convertTo(stats, CV_8UC3, 255);
    vxc::ae::AeParams params;
    params.static_vec_ = ae_test::StaticRecord();
    params.dynamic_vec_ = ae_test::DynamicRecord(ev, 100);
    params.frame_time_ = 33.3 * k;
    vxc::CrvImg_BeISP_StaticData_t s;
    vxc::CrvImg_BeISP_DynamicData_t d;
    float frame_ev = 0;
    EXPECT_EQ(p.ParseAeParams(params, s, d, frame_ev).code_, 0);
    cv::Mat ae_curve, tone;
    EXPECT_EQ(p.CalcuGlobalCurves(stats, vxc::BGR24, cv::Mat(), frame_ev, ae_curve, tone).code_, 0);
    EXPECT_EQ(ae_curve.cols, 256);
    ratios.push_back(p.luma_ratio_global_);
    if (after_frame) after_frame();
    ++p.frame_idx_;
    ev = std::max(p.pre_ev_for_stats_, 0.01f);
  }
  return ratios;
}

TEST(AeGlobalCurves, DarkAndBrightExposuresConvergeToTheLumaTarget) {
  const cv::Mat radiance = AstronautRadiance();
  ASSERT_FALSE(radiance.empty());
  // Weighted mean luma against the target of the light value: from far too
  // dark and from far too bright the exposure settles at the same value,
  // where the measured luma is the tuned target.
  float settled[2] = {0, 0};
  int run = 0;
  for (float ev0 : {1.0f, 40.0f}) {
    SCOPED_TRACE(ev0);
    SceneProbe p;
    const vxc::origin_v3::crvimg_param_t keep = *p.param_;
    p.param_->lumarange.enable = 0;
    const std::vector<double> r = RunCamera(radiance, ev0, 60, p);
    *p.param_ = keep;
    if (ev0 < 10) {
      EXPECT_GT(r.front(), 1.5);
    } else {
      EXPECT_LT(r.front(), 0.7);
    }
    for (size_t k = r.size() - 10; k < r.size(); ++k) EXPECT_NEAR(r[k], 1.0, 0.05) << k;
    EXPECT_LT(std::fabs(std::log(r[10])), std::fabs(std::log(r[0])));
    settled[run++] = p.pre_ev_for_stats_;
  }
  EXPECT_NEAR(settled[0], settled[1], 0.03 * settled[0]);
  // With the compiled-in luma ranges the photograph's black background
  // keeps the low range at its upper bound, so the exposure settles where
  // the weighted mix of the range ratios is 1; both starts reach that same
  // exposure, the bright one more slowly, as each step down is limited by
  // the convergence rate.
  float ranged[2] = {0, 0};
  run = 0;
  for (float ev0 : {1.0f, 40.0f}) {
    SCOPED_TRACE(ev0);
    SceneProbe p;
    const std::vector<double> r = RunCamera(radiance, ev0, ev0 < 10 ? 90 : 200, p);
    for (size_t k = r.size() - 10; k < r.size(); ++k) EXPECT_NEAR(r[k], 1.0, 0.02) << k;
    // The middle range ends near the tuned target of about 90 levels.
    EXPECT_NEAR(p.mid_luma_, 90.0, 9.0);
    ranged[run++] = p.pre_ev_for_stats_;
  }
  EXPECT_NEAR(ranged[0], ranged[1], 0.03 * ranged[0]);
  // The shadows' pull lifts the exposure above the one that the weighted
  // mean alone asks for.
  EXPECT_GT(ranged[0], settled[0] * 1.1f);
}

// The tolerance band on every frame of a run from too dark: inside the band
// (and on the side of 1 it does not guard) the step is 1; above the upper
// tolerance it is the ratio over it, below the lower one the ratio over
// that. The run passes through all three.
TEST(AeGlobalCurves, ToleranceBandStepsByItsThresholds) {
  const cv::Mat radiance = AstronautRadiance();
  ASSERT_FALSE(radiance.empty());
  const RecordRestorer restore;
  SceneProbe p;
  p.param_->algo_log_enable = 1;
  ASSERT_NE(p.param_->lumaratio_thr.abrit_enable, 0);
  crv::testing::LogCapture log;
  // The stop test: an exposure within the stable threshold of the target
  // becomes the target.
  int snapped = 0, moving = 0;
  const auto stop_test = [&] {
    const float x = p.pre_ev_for_stats_, t = p.tg_ev_;
    if (x == t) {
      ++snapped;
    } else {
      ++moving;
      EXPECT_GE(std::fabs(1 - x / t), p.param_->lumaratio_thr.ev_stable_thr) << x << " " << t;
    }
  };
  RunCamera(radiance, 2.0f, 30, p, stop_test);
  RunCamera(radiance, 60.0f, 30, p, stop_test);
  EXPECT_GT(snapped, 0);
  EXPECT_GT(moving, 0);
  std::istringstream lines(log.Text());
  std::string line;
  int inside = 0, above = 0, below = 0;
  while (std::getline(lines, line)) {
    const size_t at = line.find("[AE-abrit] ev_ratio:");
    if (at == std::string::npos) continue;
    float er = 0, up = 0, down = 0, r = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "[AE-abrit] ev_ratio:%f up_thr:%f down_thr:%f ev_ratio_tmp:%f", &er, &up,
                          &down, &r),
              4)
        << line;
    float want = 1;
    if (er > 1 && er > up && er / up > 0.01f) {
      want = er / up;
      ++above;
    } else if (er < 1 && er < down) {
      want = er / down > 0.01f ? er / down : 1;
      ++below;
    } else {
      ++inside;
    }
    EXPECT_NEAR(r, want, 0.003) << line;
  }
  EXPECT_GT(above, 0);
  EXPECT_GT(below, 0);
  EXPECT_GT(inside, 0);
  // Every frame's curve trace names the inputs it samples: every 25th level.
  std::istringstream again(log.Text());
  int traces = 0;
  while (std::getline(again, line)) {
    if (line.find("[AE curve] in :") == std::string::npos) continue;
    ++traces;
    EXPECT_NE(line.find("[ALGO][AE curve] in : 0  25  50  75  100  125  150  175  200  225  250"), std::string::npos)
        << line;
  }
  EXPECT_EQ(traces, 60);
}

// One frame of flat statistics through the global curves.
vxc::aError FlatFrame(SceneProbe& p, float ev, cv::Mat& ae_curve, cv::Mat* tone_out = nullptr) {
  vxc::ae::AeParams params;
  params.static_vec_ = ae_test::StaticRecord();
  params.dynamic_vec_ = ae_test::DynamicRecord(ev, 100);
  vxc::CrvImg_BeISP_StaticData_t s;
  vxc::CrvImg_BeISP_DynamicData_t d;
  float frame_ev = 0;
  EXPECT_EQ(p.ParseAeParams(params, s, d, frame_ev).code_, 0);
  const cv::Mat stats(64, 64, CV_8UC3, cv::Scalar(60, 70, 80));
  cv::Mat tone;
  const vxc::aError e = p.CalcuGlobalCurves(stats, vxc::BGR24, cv::Mat(), frame_ev, ae_curve, tone);
  if (tone_out != nullptr) *tone_out = tone;
  return e;
}

// Settled without faces, the face tone curve's weight drops to 0, but only
// while that curve is enabled.
TEST(AeGlobalCurves, FaceToneWeightWithoutFaces) {
  const RecordRestorer restore;
  for (const int face_tone : {0, 1}) {
    SCOPED_TRACE(face_tone);
    SceneProbe p;
    p.param_->tonecurve.enable = 1;
    p.param_->tonecurve_face.enable = static_cast<uint8_t>(face_tone);
    p.facetone_curve_blend_ratio_ = 0.5f;
    cv::Mat ae_curve;
    ASSERT_EQ(FlatFrame(p, 10.0f, ae_curve).code_, 0);
    ASSERT_EQ(p.face_ae_state_, 3);
    EXPECT_EQ(p.facetone_curve_blend_ratio_, face_tone != 0 ? 0.0f : 0.5f);
  }
}

// The tone curve is made only when it is enabled; else it is all zeros.
TEST(AeGlobalCurves, ToneCurveOffGivesZeros) {
  const RecordRestorer restore;
  for (const int enable : {0, 1}) {
    SCOPED_TRACE(enable);
    SceneProbe p;
    p.param_->tonecurve.enable = static_cast<uint8_t>(enable);
    cv::Mat ae_curve, tone;
    ASSERT_EQ(FlatFrame(p, 10.0f, ae_curve, &tone).code_, 0);
    ASSERT_EQ(tone.type(), CV_16UC1);
    ASSERT_EQ(tone.size(), cv::Size(256, 1));
    if (enable == 0) {
      EXPECT_EQ(cv::countNonZero(tone), 0);
    } else {
      EXPECT_GT(tone.at<uint16_t>(0, 255), 60000);
    }
  }
}

// The numbers of the first info line that starts with `head`.
std::vector<float> LoggedNumbers(const std::string& text, const std::string& head) {
  std::vector<float> v;
  const size_t at = text.find(head);
  if (at == std::string::npos) return v;
  const size_t end = text.find('\n', at);
  std::string rest = text.substr(at + head.size(), end - at - head.size());
  for (char& c : rest) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-')) c = ' ';
  }
  std::istringstream in(rest);
  for (float x; in >> x;) v.push_back(x);
  return v;
}

// Faces leaving (state 2, the fifth frame of ten without faces): the face
// weights fall by the share gone, the luma ratio moves back toward the
// global one by the face weight, and the convergence slows by the leaving
// rate. Faces arriving (state 0, the fourth frame of ten) slow it by the
// arriving rate, and the share is in the trace.
TEST(AeGlobalCurves, FaceStatesBlendTheRatioAndSlowTheConvergence) {
  const RecordRestorer restore;
  {
    SceneProbe p;
    auto& f = p.param_->faceluma;
    p.param_->algo_log_enable = 1;
    p.param_->conver_rate_info.conver_step = 0.2f;
    f.out_state_thr = 10;
    f.out_state_rate = 0.5f;
    f.in_state_rate = 0.25f;
    p.face_ae_hold_ = 0;  // not yet settled without faces
    p.face_out_cnt_ = 4;
    p.luma_weight_ = 0.8f;
    p.face_curve_blend_weight_ = 0.6f;
    p.fbf_weight_ = 0.4f;
    p.luma_ratio_face_ = 2.0;
    p.param_->tonecurve.enable = 1;
    p.param_->tonecurve_face.enable = 1;
    p.facetone_curve_blend_ratio_ = 0.5f;
    crv::testing::LogCapture log;
    cv::Mat ae_curve;
    ASSERT_EQ(FlatFrame(p, 10.0f, ae_curve).code_, 0);
    ASSERT_EQ(p.face_ae_state_, 2);
    const std::string text = log.Text();
    const float out_ra = 0.5f;
    EXPECT_NE(text.find("face_ae_state_:2 in_ra:0.000 out_ra:0.500"), std::string::npos) << text;
    EXPECT_FLOAT_EQ(p.luma_weight_, 0.8f * (1 - out_ra));
    EXPECT_FLOAT_EQ(p.face_curve_blend_weight_, 0.6f * (1 - out_ra));
    EXPECT_FLOAT_EQ(p.fbf_weight_, 0.4f * (1 - out_ra));
    EXPECT_FLOAT_EQ(p.final_face_curve_brt_, 0.3f);
    EXPECT_FLOAT_EQ(p.face_curve_blend_brt_, 0.2f);
    const double g = p.luma_ratio_global_;
    ASSERT_NE(g, 2.0);
    const float want = std::clamp(static_cast<float>(0.4 * (2.0 - g) + g), p.luma_ratio_limit_min_,
                                  p.luma_ratio_limit_max_);
    EXPECT_FLOAT_EQ(p.luma_ratio_cur_, want);
    EXPECT_FLOAT_EQ(p.luma_ratio_noface_, static_cast<float>(g));
    // The face tone curve's weight falls by the same share.
    EXPECT_FLOAT_EQ(p.facetone_curve_blend_ratio_, 0.25f);
    // First frame: the target is the unsmoothed one.
    EXPECT_FLOAT_EQ(p.tg_ev_, p.cur_ev_ * p.luma_ratio_cur_);
    const std::vector<float> conv = LoggedNumbers(text, "[AE-conver] conver_mode:");
    ASSERT_EQ(conv.size(), 5u) << text;
    EXPECT_NEAR(conv[3], 0.2f * (conv[0] == 1 ? 1.5f : 1.0f) * 0.5f, 5e-4) << text;
    // The trace of the AE curve samples the curve given back, every 25th
    // entry in 8 bits.
    ASSERT_EQ(ae_curve.total(), 256u);
    const std::vector<float> out = LoggedNumbers(text, "[AE curve] out:");
    ASSERT_EQ(out.size(), 11u) << text;
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(out[k], ae_curve.at<uint16_t>(0, 25 * k) / 257) << k;
  }
  {
    SceneProbe p;
    auto& f = p.param_->faceluma;
    p.param_->algo_log_enable = 1;
    p.param_->conver_rate_info.conver_step = 0.2f;
    f.enable = 1;
    f.in_state_thr = 10;
    f.in_state_rate = 0.25f;
    f.out_state_rate = 0.5f;
    p.face_num_[0] = 1;
    p.tracker_.Run({cv::Rect(10, 10, 40, 40)});
    ASSERT_FALSE(p.tracker_.GetTracks().empty());
    const int id = p.tracker_.GetTracks().begin()->first;
    p.face_valid_map_[id] = true;
    p.face_image_map_[id] = cv::Mat(16, 16, CV_8UC1, cv::Scalar(90));
    p.face_in_cnt_ = 3;
    crv::testing::LogCapture log;
    cv::Mat ae_curve;
    ASSERT_EQ(FlatFrame(p, 10.0f, ae_curve).code_, 0);
    ASSERT_EQ(p.face_ae_state_, 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("face_ae_state_:0 in_ra:0.400 out_ra:0.000"), std::string::npos) << text;
    const std::vector<float> conv = LoggedNumbers(text, "[AE-conver] conver_mode:");
    ASSERT_EQ(conv.size(), 5u) << text;
    EXPECT_NEAR(conv[3], 0.2f * (conv[0] == 1 ? 1.5f : 1.0f) * 0.25f, 5e-4) << text;
  }
}

TEST(AeGlobalCurves, RefusesPlanarFormatsAndGivesCurves) {
  SceneProbe p;
  cv::Mat ae(1, 1, CV_16U, cv::Scalar(7)), tone = ae.clone();
  const cv::Mat stats(64, 64, CV_8UC3, cv::Scalar(100, 100, 100));
  const vxc::aError e = p.CalcuGlobalCurves(stats, vxc::NV12, cv::Mat(), 10, ae, tone);
  EXPECT_EQ(e.code_, vxc::kUnsupport);
  EXPECT_EQ(e.message_, "ePixelFormat::NV12 == format || ePixelFormat::YUV420 == format");
  EXPECT_EQ(ae.cols, 1);
}


// A probe with one settled face (face state 1 from this frame on) whose
// 16 x 16 image is `face`.
void SettleOneFace(SceneProbe& p, const cv::Mat& face) {
  auto& f = p.param_->faceluma;
  f.enable = 1;
  f.in_state_thr = 1;
  p.face_num_[0] = 1;
  p.tracker_.Run({cv::Rect(10, 10, 40, 40)});
  ASSERT_FALSE(p.tracker_.GetTracks().empty());
  const int id = p.tracker_.GetTracks().begin()->first;
  p.face_valid_map_[id] = true;
  p.face_image_map_[id] = face;
}

// The sky ratios by sky state: arriving, the share of the frames in with
// the sky counted so far times the arriving rate; leaving, the same for
// the frames out; settled either way, none. A latched state keeps its old
// leaving count, which must not leak into the ratio.
TEST(AeGlobalCurves, SkyRatiosFollowTheSkyState) {
  const RecordRestorer restore;
  struct Case {
    int want_state;
    bool sky;  // the frame shows sky
    int hold, latched, in_cnt, out_cnt;
    const char* want;
  };
  // in 4 of 10 frames at rate 0.5 and out 3 of 8 at rate 0.25.
  const Case cases[] = {
      {0, true, 3, 3, 3, 0, "sky_ae_state_:0 sky_ae_in_ratio:0.200 sky_ae_out_ratio:0.000"},
      {1, true, 3, 3, 9, 0, "sky_ae_state_:1 sky_ae_in_ratio:0.000 sky_ae_out_ratio:0.000"},
      {2, false, 0, 3, 0, 2, "sky_ae_state_:2 sky_ae_in_ratio:0.000 sky_ae_out_ratio:0.094"},
      {3, false, 3, 3, 0, 5, "sky_ae_state_:3 sky_ae_in_ratio:0.000 sky_ae_out_ratio:0.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_state);
    SceneProbe p;
    p.param_->algo_log_enable = 1;
    p.param_->flat_enable = 0;
    auto& s = p.param_->sky;
    s.sky_enable = 1;
    // The frame's sky flag comes from the sky count here: the statistics
    // record of FlatFrame flags neither sky nor water.
    s.sky_cnt_enable = 1;
    s.sky_cnt_thr = 20;
    s.in_state_thr = 10;
    s.in_state_rate = 0.5f;
    s.out_state_thr = 8;
    s.out_state_rate = 0.25f;
    p.sky_cnt_ = static_cast<decltype(p.sky_cnt_)>(c.sky ? 20 : 19);
    p.sky_ae_hold_ = c.hold;
    p.sky_ae_latched_ = c.latched;
    p.sky_in_cnt_ = static_cast<int16_t>(c.in_cnt);
    p.sky_out_cnt_ = static_cast<int16_t>(c.out_cnt);
    crv::testing::LogCapture log;
    cv::Mat ae_curve;
    ASSERT_EQ(FlatFrame(p, 10.0f, ae_curve).code_, 0);
    ASSERT_EQ(p.sky_ae_state_, c.want_state);
    EXPECT_NE(log.Text().find(c.want), std::string::npos) << log.Text();
  }
}

// Arriving and settled faces both hand their images to the face exposure,
// in 16 bits at 257 a level: the measurement of a face of level 200 reads
// 200 again.
TEST(AeGlobalCurves, ArrivingAndSettledFacesAreMeasured) {
  const RecordRestorer restore;
  for (const int in_thr : {10, 1}) {
    SCOPED_TRACE(in_thr);
    SceneProbe p;
    p.param_->algo_log_enable = 1;
    SettleOneFace(p, cv::Mat(16, 16, CV_8UC1, cv::Scalar(200)));
    p.param_->faceluma.in_state_thr = static_cast<uint16_t>(in_thr);
    crv::testing::LogCapture log;
    cv::Mat ae_curve;
    ASSERT_EQ(FlatFrame(p, 10.0f, ae_curve).code_, 0);
    ASSERT_EQ(p.face_ae_state_, in_thr == 1 ? 1 : 0);
    const std::string text = log.Text();
    const size_t at = text.find("loop_cnt:0, face_Y_val:");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("(200.00)", at), std::string::npos) << text.substr(at, 80);
  }
}

// With the face-state blend of the AE ratio on, faces leaving move the
// ratio from the last one toward the exposure's by the share gone; once
// settled without faces it is the exposure's own. The face tone target
// factor is 1 in both.
TEST(AeGlobalCurves, FaceStateBlendOfTheAeRatioWhileFacesLeave) {
  const RecordRestorer restore;
  for (const int state : {2, 3}) {
    SCOPED_TRACE(state);
    SceneProbe p;
    p.param_->faceluma.tone_blend_enable = 1;
    p.param_->faceluma.out_state_thr = 10;
    p.face_ae_hold_ = state == 2 ? 0 : 3;
    p.face_out_cnt_ = 4;
    p.ae_blend_ratio_ = 0.6f;
    p.facetone_blend_ratio_ = 0.3f;
    cv::Mat ae_curve;
    ASSERT_EQ(FlatFrame(p, 10.0f, ae_curve).code_, 0);
    ASSERT_EQ(p.face_ae_state_, state);
    const float l = p.pre_ev_ / p.cur_ev_;
    ASSERT_GT(std::fabs(l - 0.6f), 0.05f);
    const float out_ra = 0.5f;
    const float raw = state == 2 ? 0.6f + (l - 0.6f) * out_ra : l;
    EXPECT_FLOAT_EQ(p.ae_blend_ratio_, std::min(p.luma_ratio_max_, std::max(p.luma_ratio_min_, raw)));
    EXPECT_FLOAT_EQ(p.facetone_blend_ratio_, 1.0f);
  }
}

// Records the gain-curve calls of one frame. Each curve it gives back
// holds one value, 100 times the call's number, so a curve names the call
// that made it.
class GainCallProbe : public SceneProbe {
 public:
  using vxc::AutoExposureBase::CalcAeGainCurve;
  cv::Mat CalcAeGainCurve(double ratio, const vxc::origin_v3::crvimg_ae_gain_param_s* set, float, bool*, int,
                          int mode) override {
    std::string name = "?";
    if (set == param_->ae_gain_lut[0]) name = "gain";
    if (set == param_->ae_gain_lut[1]) name = "gain_pre";
    if (set == param_->face_ae_gain_lut[0]) name = "face";
    if (set == param_->face_ae_gain_lut[1]) name = "face_pre";
    return Next("A " + name + " " + std::to_string(mode) + " " + Ratio(ratio));
  }
  cv::Mat CalcAeBlendGainCurve(const cv::Mat& x, const cv::Mat& y, double w) override {
    return Next("B #" + std::to_string(x.at<uint16_t>(0, 0) / 100) + " #" +
                std::to_string(y.at<uint16_t>(0, 0) / 100) + " " + Ratio(w));
  }
  std::vector<std::string> calls;

 private:
  cv::Mat Next(const std::string& call) {
    calls.push_back(call);
    return cv::Mat(1, 256, CV_16U, cv::Scalar(static_cast<double>(100 * calls.size())));
  }
  // The ratios and weights by name, as read when the curve is made.
  std::string Ratio(double v) const {
    if (v == static_cast<double>(ae_blend_ratio_)) return "a";
    if (v == static_cast<double>(pre_curve_index_)) return "c";
    if (v == static_cast<double>(face_curve_blend_weight_)) return "w";
    if (v == static_cast<double>(fbf_weight_)) return "fbf";
    if (v == static_cast<double>(ae_curve_blend_weight_)) return "aew";
    return std::to_string(v);
  }
};

// The AE gain curve by the face curve weight and the two curve blends:
// which curves are made, in which order, how they are blended, and that the
// curve given back is the last one made.
TEST(AeGlobalCurves, GainCurveTableByFaceWeightAndBlends) {
  const RecordRestorer restore;
  struct Case {
    const char* name;
    int face_curves, face_blend, ae_blend;
    float weight;
    std::vector<std::string> want;
  };
  const std::vector<std::string> G = {"A gain 1 a", "A gain_pre 0 c", "B #1 #2 aew"};
  const std::vector<std::string> F = {"A face 1 a", "A face_pre 0 c", "B #1 #2 fbf"};
  const Case cases[] = {
      {"face curves off", 0, 1, 1, 0.5f, {"A gain 1 a"}},
      {"weight 0, AE blend", 1, 1, 1, 0.0f, G},
      {"weight 0, no AE blend", 1, 1, 0, 0.0f, {"A gain 1 a"}},
      {"weight 1, face blend", 1, 1, 0, 1.0f, F},
      {"weight 1, no face blend", 1, 0, 1, 1.0f, {"A face 1 a"}},
      {"both blends",
       1,
       1,
       1,
       0.5f,
       {"A face 1 a", "A face_pre 0 c", "B #1 #2 fbf", "A gain 1 a", "A gain_pre 0 c", "B #4 #5 aew", "B #3 #6 w"}},
      {"face blend only", 1, 1, 0, 0.5f, {"A face 1 a", "A face_pre 0 c", "B #1 #2 fbf", "A gain 0 c", "B #3 #4 w"}},
      {"AE blend only", 1, 0, 1, 0.5f, {"A gain 1 a", "A gain_pre 0 c", "B #1 #2 aew", "A face 0 c", "B #4 #3 w"}},
      {"no blend", 1, 0, 0, 0.5f, {"A gain 1 a", "A face 0 c", "B #2 #1 w"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GainCallProbe p;
    p.param_->tonecurve.enable = 0;
    auto& f = p.param_->faceluma;
    f.curve_blend_enable = static_cast<uint8_t>(c.face_curves);
    f.face_curve_blend_curve_enable = static_cast<uint8_t>(c.face_blend);
    p.param_->ae_curve_blend_enalbe = static_cast<uint8_t>(c.ae_blend);
    SettleOneFace(p, cv::Mat(16, 16, CV_8UC1, cv::Scalar(120)));
    // Settled faces keep last frame's smoothed weights.
    p.final_face_curve_brt_ = c.weight;
    p.face_curve_blend_brt_ = 0.25f;
    p.ae_curve_blend_weight_pre_ = 0.875f;
    p.pre_curve_index_ = 1.75f;
    cv::Mat ae_curve;
    ASSERT_EQ(FlatFrame(p, 10.0f, ae_curve).code_, 0);
    ASSERT_EQ(p.face_ae_state_, 1);
    ASSERT_EQ(p.face_curve_blend_weight_, c.weight);
    ASSERT_EQ(p.fbf_weight_, 0.25f);
    const std::vector<float> named = {p.ae_blend_ratio_, p.pre_curve_index_, c.weight, 0.25f,
                                      c.ae_blend != 0 ? p.ae_curve_blend_weight_ : -1.0f};
    for (size_t i = 0; i < named.size(); ++i) {
      for (size_t j = i + 1; j < named.size(); ++j) ASSERT_NE(named[i], named[j]) << i << " " << j;
    }
    EXPECT_EQ(p.calls, c.want);
    ASSERT_EQ(ae_curve.total(), 256u);
    EXPECT_EQ(ae_curve.at<uint16_t>(0, 128), 100 * p.calls.size());
  }
}

// A settled face's tone curve is mixed into the tone curve by the face tone
// weight, entry by entry and cut toward zero: the mix at 0.5 lies between
// the tone curve without it and the face's own curve (weight 1).
TEST(AeGlobalCurves, SettledFaceToneCurveIsMixedByItsWeight) {
  const RecordRestorer restore;
  cv::Mat face(16, 16, CV_8UC1);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) face.at<uint8_t>(y, x) = static_cast<uint8_t>(60 + 7 * x + y);
  }
  const auto run = [&](int face_tone, float ratio) {
    SceneProbe p;
    p.param_->tonecurve.enable = 1;
    p.param_->tonecurve_face.enable = static_cast<uint8_t>(face_tone);
    p.param_->tonecurve_face.blend_ratio = ratio;
    SettleOneFace(p, face);
    cv::Mat ae_curve, tone;
    EXPECT_EQ(FlatFrame(p, 10.0f, ae_curve, &tone).code_, 0);
    EXPECT_EQ(p.face_ae_state_, 1);
    EXPECT_EQ(p.facetone_curve_blend_ratio_, face_tone != 0 ? ratio : 0.0f);
    return tone;
  };
  const cv::Mat tone = run(0, 0.9f), own = run(1, 1.0f), mixed = run(1, 0.5f);
  ASSERT_EQ(tone.total(), 256u);
  ASSERT_EQ(own.total(), 256u);
  ASSERT_EQ(mixed.total(), 256u);
  EXPECT_GT(cv::norm(tone, own, cv::NORM_INF), 100);
  for (int i = 0; i < 256; ++i) {
    const float want = own.at<uint16_t>(0, i) * 0.5f + tone.at<uint16_t>(0, i) * 0.5f;
    EXPECT_EQ(mixed.at<uint16_t>(0, i), static_cast<uint16_t>(want)) << i;
  }
}

}  // namespace
