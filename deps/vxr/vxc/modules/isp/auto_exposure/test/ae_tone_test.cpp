// Tone and gamma curves of the auto-exposure base: the gamma composition
// judged by numpy's interpolation, the clipping ramps, the deviation limit
// and the frame and face tone curves over frames.
#include "auto_exposure_base.h"
#include "llog/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

class ToneProbe : public vxc::AutoExposureBase {
 public:
  ToneProbe() : AutoExposureBase(vxc::ae::AeConfig()) {
    block_ = std::make_unique<vxc::origin_v3::crvimg_param_t>(*param_);
    param_ = block_.get();
    param_->algo_log_enable = 0;
  }
  vxc::aError Init() override { return vxc::aError(vxc::kOk, "", "vxc"); }
  std::unique_ptr<vxc::origin_v3::crvimg_param_t> block_;
};

cv::Mat Identity16() {
  cv::Mat m(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) m.at<uint16_t>(i) = static_cast<uint16_t>(257 * i);
  return m;
}

nlohmann::json ToneOracle(const std::vector<int>& gamma, const std::vector<int>& adj) {
  const std::string base = testing::TempDir() + "ae_tone_oracle_" + std::to_string(getpid());
  nlohmann::json in{{"gamma", gamma}, {"adj", adj}};
  std::ofstream(base + ".in.json") << in.dump();
  std::ofstream(base + ".py") << "import json,sys,numpy as np\n"
                                 "d=json.load(open(sys.argv[1]))\n"
                                 "g=np.array(d['gamma'],float); a=np.array(d['adj'],float)\n"
                                 "out=np.interp(g/257.0, np.arange(256), a)\n"
                                 "json.dump(out.tolist(), open(sys.argv[2],'w'))\n";
  const std::string cmd = std::string(VEYRA_PYTHON " ") + base + ".py " + base + ".in.json " + base + ".json";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  nlohmann::json out;
  std::ifstream res(base + ".json");
  if (res.good()) res >> out;
  for (const char* ext : {".py", ".in.json", ".json"}) std::remove((base + ext).c_str());
  return out;
}

std::vector<int> Values(const cv::Mat& m) {
  std::vector<int> v(256);
  for (int i = 0; i < 256; ++i) v[i] = m.at<uint16_t>(i);
  return v;
}

// The adjustment curve alone: composed onto the identity gamma curve
// (curve entry i serves the 16-bit input 257 i).
cv::Mat Adjustment(ToneProbe& ae, const cv::Mat& tone) {
  cv::Mat gamma = Identity16();
  cv::Mat t = tone.clone();
  EXPECT_EQ(ae.CalcuGammaCurves(t, gamma).code_, vxc::kOk);
  return gamma;
}

TEST(GammaCurves, AdjustmentComposedOntoTheGammaCurveMatchesNumpyInterpolation) {
  ToneProbe ae;
  ae.param_->gamma_adjust_enable = 1;
  ae.param_->tonecurve.BP_enable = 1;
  ae.tonecurve_.bp_black_ = 2570;
  ae.tonecurve_.bp_black_step_ = 1000;
  ae.tonecurve_.bp_white_ = 0;
  ae.tonecurve_.bp_white_step_ = 1000;
  cv::Mat tone(1, 256, CV_16U), gamma(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) {
    tone.at<uint16_t>(i) = static_cast<uint16_t>(std::min(65535.0, 257 * i + 1500 * std::sin(i / 40.0)));
    gamma.at<uint16_t>(i) = static_cast<uint16_t>(65535 * std::pow(i / 255.0, 1 / 2.2));
  }
  const cv::Mat adj = Adjustment(ae, tone);
  const nlohmann::json expect = ToneOracle(Values(gamma), Values(adj));
  ASSERT_EQ(expect.size(), 256u);
  cv::Mat out = gamma.clone();
  ae.CalcuGammaCurves(tone, out);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(out.at<uint16_t>(i), expect[i].get<double>(), 1.0) << i;
}

TEST(GammaCurves, DeviationLimitAndRamps) {
  ToneProbe ae;
  const cv::Mat id = Identity16();
  const struct {
    const char* what;
    bool adjust, ramps;
    float black, black_step, white, white_step;
    int shift;  // tone = identity + shift (clamped)
    std::vector<std::pair<int, int>> expect;  // index, value
  } cases[] = {
      {"identity tone", true, false, 0, 0, 0, 0, 0, {{0, 0}, {100, 25700}, {255, 65535}}},
      {"deviation 2000 halved", true, false, 0, 0, 0, 0, 2000, {{10, 2570 + 1000}, {200, 51400 + 1000}}},
      {"black ramp", false, true, 2570, 1000, 0, 1000, 0, {{0, 0}, {10, 0}, {11, 2827 - 1570}, {12, 3084 - 570}, {13, 3341}}},
      {"white ramp", false, true, 0, 1000, 2570, 1000, 0,
       {{255, 65535}, {245, 65535}, {244, 62708 + 1570}, {243, 62451 + 570}, {242, 62194}}},
      {"black below its step", false, true, 900, 1000, 0, 1000, 0, {{0, 0}, {1, 257}, {3, 771}}},
      // A ramp without a step never stops: it runs to the last entry (the
      // white one to entry 1; entry 0 is not its to change).
      {"black ramp without a step", false, true, 2570, 0, 0, 1000, 0,
       {{10, 0}, {11, 257}, {128, 32896 - 2570}, {255, 65535 - 2570}}},
      {"white ramp without a step", false, true, 0, 1000, 2570, 0, 0,
       {{245, 65535}, {244, 62708 + 2570}, {1, 257 + 2570}, {0, 0}}},
      // Adjustment off: a tone far from the identity leaves it the identity.
      {"adjustment off", false, false, 0, 0, 0, 0, 2000, {{10, 2570}, {200, 51400}}},
  };
  for (const auto& c : cases) {
    ae.param_->gamma_adjust_enable = c.adjust;
    ae.param_->tonecurve.BP_enable = c.ramps;
    ae.tonecurve_.bp_black_ = c.black;
    ae.tonecurve_.bp_black_step_ = c.black_step;
    ae.tonecurve_.bp_white_ = c.white;
    ae.tonecurve_.bp_white_step_ = c.white_step;
    cv::Mat tone = id.clone();
    for (int i = 0; i < 256; ++i) tone.at<uint16_t>(i) = static_cast<uint16_t>(std::min(65535, 257 * i + c.shift));
    const cv::Mat adj = Adjustment(ae, tone);
    for (const auto& [i, v] : c.expect) EXPECT_EQ(adj.at<uint16_t>(i), v) << c.what << " entry " << i;
  }
}

TEST(GammaCurves, FarDeviationsAndRampsNeverWrap) {
  ToneProbe ae;
  ae.param_->gamma_adjust_enable = 1;
  // A tone curve at white everywhere: its deviation (up to 65535) brightens.
  ae.param_->tonecurve.BP_enable = 0;
  cv::Mat white(1, 256, CV_16U, cv::Scalar(65535));
  const cv::Mat up = Adjustment(ae, white);
  for (int i = 0; i < 256; ++i) {
    EXPECT_GE(up.at<uint16_t>(i), 257 * i) << i;
    EXPECT_LE(up.at<uint16_t>(i), 257 * i + 1000) << i;
  }
  // A darkening tone with a long black ramp: entries the ramp passes stay
  // dark instead of wrapping to white.
  ae.param_->tonecurve.BP_enable = 1;
  ae.tonecurve_.bp_black_ = 2570;
  ae.tonecurve_.bp_black_step_ = 100;
  ae.tonecurve_.bp_white_ = 0;
  ae.tonecurve_.bp_white_step_ = 100;
  cv::Mat dark(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) dark.at<uint16_t>(i) = static_cast<uint16_t>(std::max(0, 257 * i - 2000));
  const cv::Mat down = Adjustment(ae, dark);
  for (int i = 0; i < 40; ++i) EXPECT_LE(down.at<uint16_t>(i), 257 * i) << i;
}

TEST(ToneCurve, SkyModeRelaxesToTheIdentityAndTheFirstCurveIsTheTarget) {
  ToneProbe ae;
  ae.param_->tonecurve.midgray_fix = 0;
  ae.sky_ae_state_ = 1;  // sky: no update, the zero target becomes the identity
  cv::Mat stats(64, 64, CV_16U, cv::Scalar(30000));
  const cv::Mat first = ae.CalcToneCurve(stats, 116.7, 0, 2400, 0, 16);
  ASSERT_EQ(first.type(), CV_16U);
  for (int i = 0; i < 256; i += 15) EXPECT_NEAR(first.at<uint16_t>(i), 257 * i, 1) << i;
  const cv::Mat f32 = ae.CalcToneCurve(stats, 116.7, 0, 2400, 0, 32);
  EXPECT_EQ(f32.type(), CV_32F);
  EXPECT_NEAR(f32.at<float>(200), 200 * 257.0f, 1.0f);
  // The 8-bit form of the identity is the 8-bit identity.
  const cv::Mat e8 = ae.CalcToneCurve(stats, 116.7, 0, 2400, 0, 8);
  ASSERT_EQ(e8.type(), CV_8U);
  for (int i : {0, 1, 64, 128, 200, 254, 255}) EXPECT_EQ(e8.at<uint8_t>(i), i) << i;

  // A normal scene: the first curve after a reset is the target; the next
  // moves tonecurve.conver_step of the way toward a new one.
  ae.sky_ae_state_ = 3;
  ae.tonecurve_.ResetParams();
  cv::Mat dark(64, 64, CV_16U);
  cv::randu(dark, 0, 20000);
  const cv::Mat t1 = ae.CalcToneCurve(dark, 40, 0, 2400, 0, 32);
  cv::Mat target;
  ae.tonecurve_.tone_curve_.convertTo(target, CV_32F, 257.0);
  EXPECT_LT(cv::norm(t1, target, cv::NORM_INF), 1e-2);
  const cv::Mat prev = ae.tonecurve_.valid_curve_.clone();
  ae.CalcToneCurve(dark, 40, 0, 2400, 0, 16);
  const float step = ae.param_->tonecurve.conver_step;
  for (int i = 1; i < 256; i += 17) {
    const float want = prev.at<float>(i) + (ae.tonecurve_.tone_curve_.at<float>(i) - prev.at<float>(i)) * step;
    EXPECT_GE(ae.tonecurve_.valid_curve_.at<float>(i) + 1e-3f, want) << i;
  }
}

TEST(ToneCurve, FaceCurveRelaxesWithoutAFaceAndFollowsOne) {
  ToneProbe ae;
  ae.face_ae_state_ = 3;
  cv::Mat face(40, 40, CV_16U, cv::Scalar(20000));
  const cv::Mat none = ae.CalcFaceToneCurve(face, 100, 2400, 16);  // settled without faces
  for (int i = 0; i < 256; i += 15) EXPECT_EQ(none.at<uint16_t>(i), 257 * i) << i;
  ae.face_ae_state_ = 1;
  cv::Mat empty;
  const cv::Mat still = ae.CalcFaceToneCurve(empty, 100, 2400, 16);
  EXPECT_EQ(cv::norm(still, none, cv::NORM_INF), 0);
  cv::Mat lit(40, 40, CV_16U);
  cv::randu(lit, 5000, 40000);
  const cv::Mat followed = ae.CalcFaceToneCurve(lit, 100, 2400, 16);
  ASSERT_EQ(followed.type(), CV_16U);
  for (int i = 1; i < 256; ++i) EXPECT_GE(followed.at<uint16_t>(i), followed.at<uint16_t>(i - 1)) << i;
}

TEST(ToneCurve, TopOfHistogramMovesByFourAndAlternatesAroundItsCandidate) {
  ToneProbe ae;
  cv::Mat low(8, 8, CV_8UC2, cv::Scalar(0, 100));  // nothing in 221..255: candidate 221
  std::vector<int> seen;
  for (int k = 0; k < 11; ++k) seen.push_back(ae.CalcuToneMapHist(low));
  EXPECT_EQ(seen, (std::vector<int>{251, 247, 243, 239, 235, 231, 227, 223, 219, 223, 219}));
  cv::Mat top(8, 8, CV_8UC2, cv::Scalar(0, 100));
  for (int k = 0; k < 4; ++k) top.at<cv::Vec2b>(0, k)[1] = 255;
  ae.high_bin_index_ = 251;
  EXPECT_EQ(ae.CalcuToneMapHist(top), 255);
  EXPECT_EQ(ae.CalcuToneMapHist(top), 255);  // at its candidate
}

}  // namespace

namespace {

TEST(GammaCurves, TraceLinesShowTheDeviationAndItsLimit) {
  ToneProbe ae;
  ae.param_->algo_log_enable = 1;
  ae.param_->gamma_adjust_enable = 1;
  ae.param_->tonecurve.BP_enable = 0;
  const struct {
    int shift;
    const char* line;
  } cases[] = {{0, "[ALGO]maxshift:0.00, gammamax:0.00"}, {2000, "[ALGO]maxshift:2000.00, gammamax:1000.00"}};
  for (const auto& c : cases) {
    crv::testing::LogCapture log;
    cv::Mat tone(1, 256, CV_16U);
    for (int i = 0; i < 256; ++i) tone.at<uint16_t>(i) = static_cast<uint16_t>(std::min(65535, 257 * i + c.shift));
    Adjustment(ae, tone);
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    EXPECT_TRUE(log.Contains("[ALGO]adj1curv_ori:")) << c.shift;
  }
}

// The tone trace: the header of levels 0 to 250 and the curves, only with
// the log switch on, and the 16-bit result only for a 16-bit curve.
TEST(ToneCurve, TraceLinesFollowTheLogSwitchAndTheOutputDepth) {
  const struct {
    bool logging;
    int bits;
    bool header, current;
  } cases[] = {{true, 16, true, true}, {true, 8, true, false}, {true, 32, true, false}, {false, 16, false, false}};
  for (const auto& c : cases) {
    ToneProbe ae;
    ae.param_->algo_log_enable = c.logging;
    ae.param_->tonecurve.midgray_fix = 0;
    ae.sky_ae_state_ = 1;
    // A target far from the identity, so that its line cannot read as the header.
    ae.tonecurve_.tone_curve_ = cv::Mat(1, 256, CV_32F, cv::Scalar(200));
    cv::Mat stats(16, 16, CV_16U, cv::Scalar(30000));
    crv::testing::LogCapture log;
    ae.CalcToneCurve(stats, 116.7, 0, 2400, 0, c.bits);
    const std::string what = std::to_string(c.logging) + " bits " + std::to_string(c.bits);
    EXPECT_EQ(log.Contains("[ALGO]tone_target:    0   25   50   75  100  125  150  175  200  225  250"), c.header)
        << what << "\n" << log.Text();
    EXPECT_EQ(log.Contains("tone_target:"), c.header) << what;
    EXPECT_EQ(log.Contains("tone_currrr:"), c.current) << what << "\n" << log.Text();
  }
}

}  // namespace

namespace {

// numpy's shape-preserving cubic of the exposure curves through (0, 0),
// (mean, target) and (255, 255), sampled at 0..255.
std::vector<double> FixCurveOracle(double mean, double target) {
  std::string dir = __FILE__;
  dir = dir.substr(0, dir.rfind('/'));
  const std::string base = testing::TempDir() + "ae_fix_oracle_" + std::to_string(getpid());
  std::ofstream(base + ".py") << "import json,sys\n"
                                 "sys.path.insert(0, sys.argv[1])\n"
                                 "import numpy as np\n"
                                 "from ae_pchip import pchip\n"
                                 "f=pchip([0.0, float(sys.argv[2]), 255.0], [0.0, float(sys.argv[3]), 255.0])\n"
                                 "json.dump([float(v) for v in f(np.arange(256.0))], open(sys.argv[4],'w'))\n";
  char args[128];
  std::snprintf(args, sizeof(args), " %.17g %.17g ", mean, target);
  const std::string cmd = std::string(VEYRA_PYTHON " ") + base + ".py " + dir + args + base + ".json";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  nlohmann::json out;
  std::ifstream res(base + ".json");
  if (res.good()) res >> out;
  for (const char* ext : {".py", ".json"}) std::remove((base + ext).c_str());
  return out.is_array() ? out.get<std::vector<double>>() : std::vector<double>();
}

// The tone curve of one frame of statistics at `mean`, computed once without
// and once with the mid-grey fix.
void ToneCurvesWithAndWithoutTheFix(double mean, ToneProbe* plain, ToneProbe* fixed) {
  plain->param_->tonecurve.midgray_fix = 0;
  fixed->param_->tonecurve.midgray_fix = 1;
  cv::Mat stats(64, 64, CV_16U);
  cv::randu(stats, 0, 40000);
  for (ToneProbe* p : {plain, fixed}) {
    p->sky_ae_state_ = 3;
    p->tonecurve_.ResetParams();
    cv::Mat s = stats.clone();
    p->CalcToneCurve(s, mean, 0, 2400, 0, 32);
  }
}

// The mid-grey fix divides the frame's tone curve by the cubic through the
// frame's mean and its target: the fixed curve is c(i) i / fix(i) with the
// cubic numpy computes, the same frame without the fix giving c.
TEST(ToneCurve, MidGreyFixDividesByTheShapePreservingCubic) {
  int shown = 0;
  for (double mean : {20.0, 40.0, 60.0, 90.0, 120.0, 150.0, 200.0}) {
    ToneProbe plain, fixed;
    ToneCurvesWithAndWithoutTheFix(mean, &plain, &fixed);
    const double target = fixed.tonecurve_.tone_target_;
    ASSERT_EQ(target, plain.tonecurve_.tone_target_);
    const std::vector<double> fix = FixCurveOracle(mean, target);
    ASSERT_EQ(fix.size(), 256u) << mean;
    const cv::Mat c = plain.tonecurve_.tone_curve_, f = fixed.tonecurve_.tone_curve_;
    ASSERT_EQ(f.type(), CV_32F);
    double moved = 0, worst = 0;
    for (int i = 1; i < 256; ++i) {
      const double want = c.at<float>(i) * i / static_cast<float>(fix[i]);
      worst = std::max(worst, std::abs(f.at<float>(i) - want) / std::max(1.0, std::abs(want)));
      moved = std::max(moved, std::abs(static_cast<double>(f.at<float>(i)) - i));
    }
    // A curve that stays on one side of the identity is replaced by it and
    // says nothing about the cubic; enough of the means must not.
    std::printf("mean %.0f target %.3f: moved %.3f, worst %.3g\n", mean, target, moved, worst);
    if (moved < 0.5) continue;
    ++shown;
    EXPECT_LT(worst, 1e-5) << mean << " target " << target;
  }
  EXPECT_GE(shown, 3);
  // A mean at either end of the level range gives no cubic to divide by:
  // the curve is left as it was.
  for (double mean : {0.0, 255.0}) {
    ToneProbe plain, fixed;
    ToneCurvesWithAndWithoutTheFix(mean, &plain, &fixed);
    EXPECT_EQ(cv::norm(plain.tonecurve_.tone_curve_, fixed.tonecurve_.tone_curve_, cv::NORM_INF), 0) << mean;
  }
}

}  // namespace
