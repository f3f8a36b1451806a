// The exposure curve toolkit judged by numpy and scipy: shape-preserving and
// cubic spline interpolation, the ISP record's control-point curve, 16-bit
// curve application, composition, inversion and resampling.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "auto_exposure_base.h"
#include "auto_exposure_curve.h"
#include "llog/log_capture.h"
#include "origin_v3/crvimg_param.h"

namespace {

using nlohmann::json;
using vxc::AutoExposureBase;

const json& CurveOracle() {
  static const json doc = [] {
    char dir[] = "/tmp/ae_curve_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string path = std::string(dir) + "/oracle.json";
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AE_TEST_DIR + "/ae_curve_oracle.py " + path;
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::ifstream in(path);
    json j = json::parse(in);
    std::remove(path.c_str());
    rmdir(dir);
    return j;
  }();
  return doc;
}

std::vector<double> D(const json& j) { return j.get<std::vector<double>>(); }

cv::Mat Row16(const std::vector<double>& v) {
  cv::Mat m(1, static_cast<int>(v.size()), CV_16U);
  for (size_t i = 0; i < v.size(); ++i) m.at<uint16_t>(0, static_cast<int>(i)) = static_cast<uint16_t>(v[i]);
  return m;
}

// A base object without a back end, for the operations that read the tuning.
class CurveProbe : public AutoExposureBase {
 public:
  CurveProbe() : AutoExposureBase(vxc::ae::AeConfig()) {}
  vxc::aError Init() override { return vxc::aError(vxc::kOk, "", "vxc"); }
};

TEST(AePchip, MatchesTheShapeRuleIncludingFlatEndsAndExtrapolation) {
  for (const json& c : CurveOracle()["pchip"]) {
    std::vector<double> x = D(c["x"]), y = D(c["y"]);
    SCOPED_TRACE(c["x"].dump() + " " + c["y"].dump());
    const vxc::PchipInterpolator p(x, y);
    const std::vector<double> slopes = vxc::PchipInterpolator::GetDerivatives(x, y);
    const std::vector<double> want_slopes = D(c["slopes"]);
    ASSERT_EQ(slopes.size(), want_slopes.size());
    for (size_t k = 0; k < slopes.size(); ++k) EXPECT_NEAR(slopes[k], want_slopes[k], 1e-9) << k;
    const std::vector<double> xs = D(c["xs"]), ys = D(c["ys"]);
    for (size_t k = 0; k < xs.size(); ++k) EXPECT_NEAR(p(xs[k]), ys[k], 1e-7 * (1 + std::fabs(ys[k]))) << xs[k];
  }
}

// The compiled-in gain tables pass through their tuned levels (the first
// few and the levels from 16 up) and between them follow scipy's monotone
// cubic; each ends at 0 and full scale.
TEST(AeGainTables, CompiledInCurvesFollowTheirTunedLevels) {
  const auto& p = vxc::origin_v3::crvimg_a3_param;
  const float thresholds[8] = {0.35f, 0.5f, 0.7f, 1.0f, 1.25f, 1.67f, 2.8f, 4.0f};
  const struct {
    const char* name;
    const vxc::origin_v3::crvimg_ae_gain_param_s* table;
  } tables[] = {{"ae", p.ae_gain_lut[0]},
                {"ae_pre", p.ae_gain_lut[1]},
                {"face", p.face_ae_gain_lut[0]},
                {"face_pre", p.face_ae_gain_lut[1]}};
  for (const auto& t : tables) {
    const json& records = CurveOracle()["gain_tables"][t.name];
    for (int r = 0; r < 8; ++r) {
      SCOPED_TRACE(std::string(t.name) + " record " + std::to_string(r));
      const auto& g = t.table[r];
      EXPECT_EQ(g.ratio_thr, thresholds[r]);
      const std::vector<double> want = D(records[r]["curve"]);
      for (int l = 0; l < 256; ++l) ASSERT_NEAR(g.gain_curve[l], want[l], 1.0) << l;
      if (!records[r]["knots"].is_null()) {
        const std::vector<double> xs = D(records[r]["knots"][0]), ys = D(records[r]["knots"][1]);
        for (size_t k = 0; k < xs.size(); ++k) EXPECT_EQ(g.gain_curve[static_cast<int>(xs[k])], ys[k]) << xs[k];
      }
      EXPECT_EQ(g.gain_curve[0], 0);
      EXPECT_EQ(g.gain_curve[255], 65535);
      for (int l = 1; l < 256; ++l) ASSERT_LE(g.gain_curve[l - 1], g.gain_curve[l]) << l;
    }
  }
}

// Worked shapes: a peak, an end slope limited to three secants, one that
// turns against its secant, and flat end intervals that keep their estimate
// (the curve dips below 0 after x = 0 and rises above 1 before x = 3).
TEST(AePchip, EndSlopesOfWorkedShapes) {
  struct Case {
    std::vector<double> x, y, slopes;
    std::vector<std::pair<double, double>> values;
  } cases[] = {
      {{0, 2}, {1, 5}, {2, 2}, {{-1, -1}, {0, 1}, {1, 3}, {3, 7}}},
      {{0, 1, 2}, {0, 1, 0}, {2, 0, -2}, {{-1, -3}, {0, 0}, {0.5, 0.75}, {1, 1}, {1.5, 0.75}, {2, 0}, {3, -3}}},
      {{0, 1, 2}, {0, 1, -5}, {3, 0, -9.5}, {}},
      {{0, 1, 2}, {0, 1, 5}, {0, 1.6, 5.5}, {}},
      {{0, 1, 2, 3}, {0, 0, 1, 1}, {-0.5, 0, 0, -0.5}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.y));
    const std::vector<double> s = vxc::PchipInterpolator::GetDerivatives(c.x, c.y);
    ASSERT_EQ(s.size(), c.slopes.size());
    for (size_t k = 0; k < s.size(); ++k) EXPECT_NEAR(s[k], c.slopes[k], 1e-12) << k;
    const vxc::PchipInterpolator p(c.x, c.y);
    for (const auto& [x, want] : c.values) EXPECT_NEAR(p(x), want, 1e-12) << x;
  }
  std::vector<double> x{0, 1, 2, 3}, y{0, 0, 1, 1};
  const vxc::PchipInterpolator p(x, y);
  EXPECT_LT(p(0.25), 0.0);
  EXPECT_GT(p(2.75), 1.0);
}

TEST(AePchip, InvalidKnotsBuildNoSegments) {
  struct Case {
    std::vector<double> x, y;
  } cases[] = {{{0}, {1}}, {{0, 1, 2}, {1, 2}}, {{0, 0, 1}, {0, 1, 2}}, {{2, 1, 0}, {0, 1, 2}}, {{}, {}}};
  for (Case& c : cases) {
    const vxc::PchipInterpolator p(c.x, c.y);
    EXPECT_TRUE(p.splines_.empty());
    EXPECT_EQ(p(0.5), 0.0);
  }
}

TEST(AeSpline, SegmentSearchEvaluatesScipyCubicSplines) {
  for (const json& c : CurveOracle()["splines"]) {
    vxc::SplineInterpolator s;
    const std::vector<double> x0 = D(c["x0"]), a = D(c["a"]), b = D(c["b"]), cc = D(c["c"]), d = D(c["d"]);
    for (size_t k = 0; k < x0.size(); ++k) s.splines_.push_back({a[k], b[k], cc[k], d[k], x0[k]});
    const std::vector<double> xs = D(c["xs"]), ys = D(c["ys"]);
    for (size_t k = 0; k < xs.size(); ++k) EXPECT_NEAR(s(xs[k]), ys[k], 1e-8 * (1 + std::fabs(ys[k]))) << xs[k];
  }
}

TEST(AeSpline, EquationText) {
  const vxc::Spline s{1, 0.5, 0, 0, 2};
  EXPECT_EQ(s.Eqn(), "0(x-2)^3 + 0(x-2)^2 + 0.5(x-2) + 1");
}

TEST(AeRatioCurve, FixedPointCurveMatchesNumpy) {
  CurveProbe p;
  for (const json& c : CurveOracle()["ratio_curves"]) {
    const double ratio = c["ratio"].get<double>();
    const cv::Mat r = p.CalcAeRatioCurve(ratio);
    ASSERT_EQ(r.type(), CV_16UC1);
    ASSERT_EQ(r.cols, 256);
    const std::vector<double> want = D(c["curve"]);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(r.at<uint16_t>(0, i), want[i]) << ratio << " " << i;
  }
}

TEST(AeInterCurve, ControlPointBlockMatchesScipy) {
  for (const json& c : CurveOracle()["blocks"]) {
    const std::vector<double> block = D(c["block"]);
    std::vector<unsigned char> bytes(block.begin(), block.end());
    cv::Mat u8, f32;
    ASSERT_EQ(AutoExposureBase::InterCurve(bytes.data(), 64, u8, 256, CV_8U).code_, 0);
    ASSERT_EQ(AutoExposureBase::InterCurve(bytes.data(), 64, f32, 256, CV_32F).code_, 0);
    ASSERT_EQ(u8.type(), CV_8UC1);
    ASSERT_EQ(u8.cols, 256);
    const std::vector<double> want8 = D(c["u8"]), wantf = D(c["f32"]);
    for (int i = 0; i < 256; ++i) {
      EXPECT_NEAR(f32.at<float>(0, i), wantf[i], 1e-3 * (1 + std::fabs(wantf[i]))) << i;
      // Rounding of a value right at .5 may differ by one.
      EXPECT_NEAR(u8.at<uint8_t>(0, i), want8[i], 1) << i;
    }
  }
}

TEST(AeInterCurve, RefusesShortBlocksBadTypesAndFoldedKnots) {
  crv::testing::LogCapture log;
  std::vector<unsigned char> block(64);
  for (int k = 0; k < 32; ++k) block[2 * k] = block[2 * k + 1] = static_cast<unsigned char>(k * 8);
  cv::Mat out(1, 3, CV_8U, cv::Scalar(7));
  struct Case {
    int len, type;
    const char* message;
  } cases[] = {{63, CV_16S, "data_len < 64"},
               {64, CV_16S, "cv_type != CV_8U && cv_type != CV_16U && cv_type != CV_32F"}};
  for (const Case& c : cases) {
    const vxc::aError e = AutoExposureBase::InterCurve(block.data(), c.len, out, 256, c.type);
    EXPECT_EQ(e.code_, vxc::kInvalidParam);
    EXPECT_EQ(e.message_, c.message);
    EXPECT_TRUE(log.ContainsError(std::string("vxc: InterCurve: ") + c.message));
    EXPECT_EQ(out.cols, 3);
  }
  block[20] = block[18];  // x of point 10 repeats point 9
  EXPECT_EQ(AutoExposureBase::InterCurve(block.data(), 64, out, 256, CV_8U).code_, vxc::kInvalidParam);
  EXPECT_EQ(out.cols, 3);
}

TEST(AeCurveApply, TablesMatchNumpyInterpolation) {
  const json& o = CurveOracle();
  const std::vector<double> values = D(o["values"]);
  cv::Mat src(1, static_cast<int>(values.size()), CV_16U);
  for (size_t i = 0; i < values.size(); ++i) src.at<uint16_t>(0, static_cast<int>(i)) = uint16_t(values[i]);
  std::vector<cv::Mat> tables;
  for (const json& t : o["tables"]) tables.push_back(Row16(D(t)));
  for (size_t k = 0; k < tables.size(); ++k) {
    SCOPED_TRACE(k);
    const std::vector<double> want = D(o["apply1"][k]);
    cv::Mat dst;
    ASSERT_EQ(AutoExposureBase::ApplyCurvesU16(src, dst, tables[k].data).code_, 0);
    const cv::Mat lut = AutoExposureBase::ApplyLUT16(src, tables[k]);
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_NEAR(dst.at<uint16_t>(0, int(i)), want[i], 1.0) << values[i];
      EXPECT_NEAR(lut.at<uint16_t>(0, int(i)), want[i], 1.0) << values[i];
    }
  }
  // Two chained tables, in place.
  const std::vector<double> want2 = D(o["apply2"]);
  cv::Mat img = src.clone();
  ASSERT_EQ(AutoExposureBase::ApplyCurvesU16(img, img, tables[0].data, tables[1].data).code_, 0);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(img.at<uint16_t>(0, int(i)), want2[i], 2.0) << values[i];
}

TEST(AeCurveApply, ThreeChannelFrameAndFallingTable) {
  // A falling table must fall, not wrap around to the top of the range.
  cv::Mat t(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) t.at<uint16_t>(0, i) = static_cast<uint16_t>(65535 - 257 * i);
  cv::Mat frame(4, 5, CV_16UC3);
  cv::randu(frame, 0, 65536);
  cv::Mat out;
  ASSERT_EQ(AutoExposureBase::ApplyCurvesU16(frame, out, t.data).code_, 0);
  ASSERT_EQ(out.type(), CV_16UC3);
  for (int y = 0; y < frame.rows; ++y) {
    for (int x = 0; x < frame.cols * 3; ++x) {
      const int v = frame.ptr<uint16_t>(y)[x];
      const double want = v >= 65280 ? 0.0 : 65535.0 - v * 257.0 / 256.0;
      EXPECT_NEAR(out.ptr<uint16_t>(y)[x], want, 1.0) << v;
    }
  }
}

// A table of 257 entries or more is looked up directly, so one shorter
// than the 65536 a 16-bit value can index is refused (the frame comes back
// as it was) rather than read past its end; 256 entries interpolate.
TEST(AeCurveApply, DirectTablesMustHoldEverySixteenBitValue) {
  const cv::Mat src(2, 3, CV_16U, cv::Scalar(300));
  const struct {
    int entries;
    int want;
  } cases[] = {{256, 1000}, {257, 300}, {65535, 300}, {65536, 1000}};
  for (const auto& c : cases) {
    const cv::Mat lut(1, c.entries, CV_16U, cv::Scalar(1000));
    const cv::Mat out = AutoExposureBase::ApplyLUT16(src, lut);
    EXPECT_EQ(c.want, out.at<uint16_t>(1, 2)) << c.entries;
  }
}

TEST(AeCurveApply, RefusesEightBitFrames) {
  crv::testing::LogCapture log;
  cv::Mat t(1, 256, CV_16U, cv::Scalar(0));
  const cv::Mat src(2, 2, CV_8U, cv::Scalar(9));
  cv::Mat dst(1, 1, CV_8U, cv::Scalar(3));
  const vxc::aError e = AutoExposureBase::ApplyCurvesU16(src, dst, t.data);
  EXPECT_EQ(e.code_, vxc::kInvalidParam);
  EXPECT_EQ(e.message_, "src.depth() != CV_16U");
  EXPECT_TRUE(log.ContainsError("vxc: ApplyCurvesU16: src.depth() != CV_16U"));
  EXPECT_EQ(dst.cols, 1);
  EXPECT_EQ(dst.at<uint8_t>(0, 0), 3);
}

TEST(AeCurveApply, EightBitImageThroughStretchedCurveMatchesOpenCvLut) {
  cv::Mat curve(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) curve.at<uint16_t>(0, i) = static_cast<uint16_t>(1000 + 200 * i);
  cv::Mat img(3, 7, CV_8UC3);
  cv::randu(img, 0, 256);
  const cv::Mat out = AutoExposureBase::CurveApply(img, curve);
  // The curve spans its own extremes, so it is the identity on 8 bits.
  EXPECT_EQ(cv::norm(out, img, cv::NORM_INF), 0.0);
}

TEST(AeCurveMix, ComposesAndBlendsTowardsTheLineOf256PerEntry) {
  CurveProbe probe;
  vxc::origin_v3::crvimg_param_t& p = *probe.param_;
  const vxc::origin_v3::crvimg_param_t keep = p;
  for (const json& c : CurveOracle()["mix"]) {
    const double strength = c["strength"].get<double>();
    SCOPED_TRACE(strength);
    for (double& m : p.mix_strength) m = strength;
    const cv::Mat first = Row16(D(c["first"])), second = Row16(D(c["second"]));
    const cv::Mat got = probe.CurveMix(first, second, 200);
    const std::vector<double> want = D(c["result"]);
    ASSERT_EQ(got.cols, 256);
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(got.at<uint16_t>(0, i), want[i], 2.0) << i;
    // The line blended towards is 256 i: white moves towards 65280.
    EXPECT_EQ(got.at<uint16_t>(0, 255), static_cast<uint16_t>(65280 + 255 * strength));
  }
  p = keep;
}

// A strength above 1 pushes a blended entry (v - 256 i) * c + 256 i past
// the 16 bits of the result: it is held at 65535 (white) or 0 (black), not
// wrapped around to the other end. Strength 2 over a second curve that is
// white for the first 128 entries, black for the next 64 and 100 above the
// line 256 i for the rest.
TEST(AeCurveMix, BlendsPastTheSixteenBitsAreHeldAtTheirEnds) {
  CurveProbe probe;
  vxc::origin_v3::crvimg_param_t& p = *probe.param_;
  const vxc::origin_v3::crvimg_param_t keep = p;
  for (double& m : p.mix_strength) m = 2.0;
  cv::Mat first(1, 256, CV_16U), second(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) {
    first.at<uint16_t>(0, i) = static_cast<uint16_t>(257 * i);
    second.at<uint16_t>(0, i) = static_cast<uint16_t>(i < 128 ? 65535 : i < 192 ? 0 : 256 * i + 100);
  }
  const cv::Mat got = probe.CurveMix(first, second, 200);
  ASSERT_EQ(got.cols, 256);
  for (int i = 0; i < 256; ++i) {
    const int want = i < 128 ? 65535 : i < 192 ? 0 : 256 * i + 200;
    EXPECT_EQ(got.at<uint16_t>(0, i), want) << i;
  }
  p = keep;
}

TEST(AeCurveMix, StrengthFollowsTheFieldOfViewKnots) {
  CurveProbe probe;
  vxc::origin_v3::crvimg_param_t& p = *probe.param_;
  const vxc::origin_v3::crvimg_param_t keep = p;
  const double strengths[6] = {1.0, 0.8, 0.6, 0.4, 0.2, 0.0};
  for (int k = 0; k < 6; ++k) p.mix_strength[k] = strengths[k];
  cv::Mat first(1, 256, CV_16U), darken(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) {
    first.at<uint16_t>(0, i) = static_cast<uint16_t>(257 * i);
    darken.at<uint16_t>(0, i) = static_cast<uint16_t>(128 * i);
  }
  // fov, strength: 0 means plain composition.
  // Below the first knot the strength is the first knot's.
  p.mix_strength[0] = 0.7;
  const std::pair<int, double> cases[] = {{0, 1.0}, {100, 0.7}, {110, 0.7}, {115, 0.75}, {140, 0.4}, {155, 0.1}, {170, 0.0}};
  for (const auto& c : cases) {
    const cv::Mat got = probe.CurveMix(first, darken, c.first);
    const double want = (128.0 * 200 - 256.0 * 200) * c.second + 256.0 * 200;
    EXPECT_NEAR(got.at<uint16_t>(0, 200), want, 2.0) << c.first;
  }
  crv::testing::LogCapture log;
  const cv::Mat longer(1, 300, CV_16U, cv::Scalar(0));
  EXPECT_EQ(probe.CurveMix(first, longer, 0).cols, 256);
  EXPECT_TRUE(log.ContainsError("MisMatched Curve Lengths!"));
  // A shorter second curve is read up to its own last entry.
  cv::Mat shorter(1, 100, CV_16U);
  for (int i = 0; i < 100; ++i) shorter.at<uint16_t>(0, i) = static_cast<uint16_t>(600 * i + 7);
  const cv::Mat held = probe.CurveMix(first, shorter, 0);
  for (int i = 99; i < 256; ++i) ASSERT_EQ(held.at<uint16_t>(0, i), 600 * 99 + 7) << i;
  p = keep;
}

TEST(AeCurveInverse, RisingCurvesInvertAsNumpyInterp) {
  for (const json& c : CurveOracle()["inverse"]) {
    const std::vector<double> curve = D(c["curve"]), want = D(c["inverse"]);
    cv::Mat f(1, 256, CV_32F);
    for (int i = 0; i < 256; ++i) f.at<float>(0, i) = static_cast<float>(curve[i]);
    const cv::Mat inv = vxc::AutoExposureBase::GetInverseCurveFLT(f, 255);
    ASSERT_EQ(inv.cols, 256);
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(inv.at<float>(0, i), want[i], 2e-3) << i;
    // Integer form over a curve of whole levels.
    const cv::Mat u16 = Row16(D(c["curve_u"]));
    const std::vector<double> want_u = D(c["inverse_u"]);
    const cv::Mat inv16 = vxc::AutoExposureBase::GetInverseCurveU16(u16, 255);
    ASSERT_EQ(inv16.cols, 256);
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(inv16.at<uint16_t>(0, i), want_u[i], 1.0) << i;
  }
}

TEST(AeCurveInverse, FlatStartAndUnsupportedTypes) {
  cv::Mat f(1, 256, CV_32F);
  for (int i = 0; i < 256; ++i) f.at<float>(0, i) = i < 10 ? 0.0f : static_cast<float>(i);
  const cv::Mat inv = vxc::AutoExposureBase::GetInverseCurveFLT(f, 255);
  EXPECT_EQ(inv.at<float>(0, 0), 0.0f);
  EXPECT_NEAR(inv.at<float>(0, 10), 10.0f, 1e-5);
  crv::testing::LogCapture log;
  EXPECT_TRUE(vxc::AutoExposureBase::GetInverseCurveFLT(cv::Mat(1, 256, CV_16U), 255).empty());
  EXPECT_TRUE(vxc::AutoExposureBase::GetInverseCurve(cv::Mat(1, 256, CV_32F)).empty());
  // An 8- or 16-bit curve of more than one channel is another type too.
  EXPECT_TRUE(vxc::AutoExposureBase::GetInverseCurve(cv::Mat(1, 256, CV_8UC2, cv::Scalar::all(7))).empty());
  EXPECT_TRUE(vxc::AutoExposureBase::GetInverseCurve(cv::Mat(1, 256, CV_16UC3, cv::Scalar::all(7))).empty());
  EXPECT_TRUE(vxc::AutoExposureBase::GetInverseCurveU16(cv::Mat(1, 256, CV_16UC2, cv::Scalar::all(7)), 255).empty());
  EXPECT_TRUE(vxc::AutoExposureBase::GetInverseCurveFLT(cv::Mat(1, 256, CV_32FC2, cv::Scalar::all(7)), 255).empty());
  EXPECT_TRUE(log.ContainsError("Unsupport type"));
  cv::Mat u8(1, 256, CV_8U);
  for (int i = 0; i < 256; ++i) u8.at<uint8_t>(0, i) = static_cast<uint8_t>(i);
  const cv::Mat inv8 = vxc::AutoExposureBase::GetInverseCurve(u8);
  ASSERT_EQ(inv8.type(), CV_16UC1);
  ASSERT_EQ(inv8.cols, 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(inv8.at<uint16_t>(0, i), i);
  // An empty curve leaves only the two end pairs: the identity, in 8 and
  // 16 bits alike; a range of 0 is the one entry 0.
  for (const int type : {CV_8U, CV_16U}) {
    const cv::Mat id = vxc::AutoExposureBase::GetInverseCurve(cv::Mat(0, 0, type));
    const int n = type == CV_8U ? 256 : 65536;
    ASSERT_EQ(id.cols, n);
    cv::Mat ramp(1, n, CV_32S);
    for (int i = 0; i < n; ++i) ramp.at<int>(0, i) = i;
    cv::Mat id32;
    id.convertTo(id32, CV_32S);
    EXPECT_EQ(cv::norm(id32, ramp, cv::NORM_INF), 0);
  }
  const cv::Mat lone = vxc::AutoExposureBase::GetInverseCurveFLT(cv::Mat(1, 4, CV_32F, cv::Scalar(3)), 0);
  ASSERT_EQ(lone.cols, 1);
  EXPECT_EQ(lone.at<float>(0, 0), 0.0f);
  const cv::Mat lone16 = vxc::AutoExposureBase::GetInverseCurveU16(cv::Mat(0, 0, CV_16U), 0);
  ASSERT_EQ(lone16.cols, 1);
  EXPECT_EQ(lone16.at<uint16_t>(0, 0), 0);
  EXPECT_TRUE(vxc::AutoExposureBase::GetInverseCurveFLT(f, -1).empty());
  EXPECT_TRUE(vxc::AutoExposureBase::GetInverseCurveU16(Row16(std::vector<double>(4, 1.0)), 65536).empty());
  // The smallest range: a two-entry curve of 0 and 1.
  const cv::Mat two = vxc::AutoExposureBase::GetInverseCurveFLT((cv::Mat_<float>(1, 2) << 0, 1), 1);
  ASSERT_EQ(two.cols, 2);
  EXPECT_EQ(two.at<float>(0, 0), 0.0f);
  EXPECT_EQ(two.at<float>(0, 1), 1.0f);
}

TEST(AeCurveResample, CvtNormalMatchesNumpyAndRounds) {
  for (const json& c : CurveOracle()["resample"]) {
    const std::vector<double> curve = D(c["curve"]), want = D(c["f"]);
    const int n = c["n"].get<int>();
    cv::Mat src(1, static_cast<int>(curve.size()), CV_64F);
    for (size_t i = 0; i < curve.size(); ++i) src.at<double>(0, int(i)) = curve[i];
    const cv::Mat f = AutoExposureBase::CvtNormal(src, CV_32F, 0, 65535, n);
    const cv::Mat u = AutoExposureBase::CvtNormal(src, CV_16U, 0, 65535, n);
    ASSERT_EQ(f.cols, n);
    ASSERT_EQ(u.type(), CV_16UC1);
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(f.at<float>(0, i), want[i], 0.02) << i;
      EXPECT_NEAR(u.at<uint16_t>(0, i), std::round(want[i]), 1.0) << i;
    }
  }
  // Half away from zero: 63.75 -> 64, 127.5 -> 128, 191.25 -> 191.
  const cv::Mat three = (cv::Mat_<double>(1, 3) << 10, 20, 30);
  const cv::Mat r = AutoExposureBase::CvtNormal(three, CV_8U, 0, 255, 5);
  const cv::Mat want = (cv::Mat_<uint8_t>(1, 5) << 0, 64, 128, 191, 255);
  EXPECT_EQ(cv::norm(r, want, cv::NORM_INF), 0.0);
  // A flat curve has nothing to stretch.
  const cv::Mat flat = AutoExposureBase::CvtNormal(cv::Mat(1, 4, CV_64F, cv::Scalar(3)), CV_16U, 0, 65535, 256);
  EXPECT_EQ(cv::countNonZero(flat), 0);
  // [0, 1] stretched to 0..5 and sampled three times is numpy.interp's
  // [0, 2.5, 5]: an integer type takes 2.5 half away from zero (3, where
  // OpenCV's own conversion would give 2); both float types keep it.
  const cv::Mat two = (cv::Mat_<double>(1, 2) << 0, 1);
  const struct {
    int type;
    double mid;
  } kinds[] = {{CV_8U, 3}, {CV_16U, 3}, {CV_16S, 3}, {CV_32S, 3}, {CV_32F, 2.5}, {CV_64F, 2.5}};
  for (const auto& k : kinds) {
    const cv::Mat m = AutoExposureBase::CvtNormal(two, k.type, 0, 5, 3);
    ASSERT_EQ(m.depth(), k.type) << k.type;
    cv::Mat d;
    m.convertTo(d, CV_64F);
    EXPECT_EQ(d.at<double>(0, 0), 0) << k.type;
    EXPECT_EQ(d.at<double>(0, 1), k.mid) << k.type;
    EXPECT_EQ(d.at<double>(0, 2), 5) << k.type;
  }
}

// The piecewise-linear lookup (numpy.interp between the knots) at its ends:
// an x at or below the first knot gives the first value, one past the last
// knot (or past the last value) the last value, and without knots every x
// lies before the first position.
TEST(AeCurveResample, InterpolateAtAndBeyondItsKnots) {
  const cv::Mat ys = (cv::Mat_<double>(1, 3) << 7, 9, 4);
  const std::vector<double> xs = {1, 2, 4};
  const struct {
    double x;
    std::vector<double> xs;
    cv::Mat ys;
    double want;
  } cases[] = {
      {0.5, xs, ys, 7},   {1, xs, ys, 7},   {1.5, xs, ys, 8},   {3, xs, ys, 6.5},
      {4, xs, ys, 4},     {9, xs, ys, 4},   {5, {1}, (cv::Mat_<double>(1, 1) << 7), 7},
      {0.5, {1}, (cv::Mat_<double>(1, 1) << 7), 7}, {3, {}, ys, 7}, {-3, {}, ys, 7},
      {3, {1, 2, 4, 8}, (cv::Mat_<double>(1, 2) << 7, 9), 9},
  };
  for (const auto& c : cases) {
    const double got = AutoExposureBase::Interpolate(c.x, c.xs, c.ys);
    EXPECT_EQ(got, c.want) << c.x << " over " << c.xs.size() << " knots";
  }
  // No values: nothing to read.
  EXPECT_EQ(AutoExposureBase::Interpolate(1.5, xs, cv::Mat()), 0.0);
}

TEST(AeCurveResample, WideningTheIdentity) {
  cv::Mat id(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) id.at<uint16_t>(0, i) = static_cast<uint16_t>(i);
  const cv::Mat wide = AutoExposureBase::InterpCurveU16_255_65535(id);
  ASSERT_EQ(wide.cols, 65536);
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(wide.at<uint16_t>(0, i), i) << i;
}

TEST(AeCurveLog, CurveLineAndRefusals) {
  CurveProbe probe;
  const uint8_t keep = probe.param_->algo_log_enable;
  crv::testing::LogCapture log;
  cv::Mat c(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) c.at<uint16_t>(0, i) = static_cast<uint16_t>(257 * i);
  probe.LogForCurve("x:", c, 16);
  EXPECT_TRUE(log.Contains("[ALGO]x:    0   25   50   75  100  125  150  175  200  225  250"));
  probe.LogForCurve("x:", cv::Mat(1, 255, CV_16U), 16);
  EXPECT_TRUE(log.Contains("LogForCurve : Invalid input err!!!"));
  probe.LogForCurve(std::string(120, 'n').c_str(), c, 16);
  EXPECT_TRUE(log.Contains("LogForCurve : Log buffer overflow err!!!"));
  probe.param_->algo_log_enable = keep;
}

}  // namespace

// A 256-entry curve of 8-bit levels (floor(sqrt(255 k))) widened to 16
// bits, against numpy in float32 following the widening rule (x = i * r
// with r = float(255 / 65535), linear between the two levels, times 257,
// rounded to nearest): the sum of all entries and a few of them.
TEST(AeCurveResample, WideningASquareRootCurveMatchesNumpy) {
  cv::Mat p(1, 256, CV_16U);
  for (int k = 0; k < 256; ++k) p.at<uint16_t>(0, k) = static_cast<uint16_t>(std::sqrt(k * 255.0));
  const cv::Mat wide = AutoExposureBase::InterpCurveU16_255_65535(p);
  ASSERT_EQ(wide.type(), CV_16UC1);
  ASSERT_EQ(wide.cols, 65536);
  uint64_t sum = 0;
  for (int i = 0; i < 65536; ++i) sum += wide.at<uint16_t>(0, i);
  EXPECT_EQ(sum, 2853778886u);
  const struct {
    int i, v;
  } cases[] = {{0, 0},         {1, 15},       {100, 1500},   {257, 3855},   {1000, 7855}, {20000, 36191},
               {32767, 46131}, {40000, 51051}, {65277, 65277}, {65534, 65534}, {65535, 65535}};
  for (const auto& c : cases) EXPECT_EQ(wide.at<uint16_t>(0, c.i), c.v) << c.i;
}

// The two ends are the end entries times 257 truncated, not the interior
// rule's rounding: on a float curve (its type is not checked) whose ends
// are 0.002 and 254.999 they are 0 and 65534 (numpy: float32 products
// 0.514 and 65534.742).
TEST(AeCurveResample, WideningTruncatesTheEnds) {
  cv::Mat p(1, 256, CV_32F);
  for (int k = 0; k < 256; ++k) p.at<float>(0, k) = static_cast<float>(k);
  p.at<float>(0, 0) = 0.002f;
  p.at<float>(0, 255) = 254.999f;
  const cv::Mat wide = AutoExposureBase::InterpCurveU16_255_65535(p);
  ASSERT_EQ(wide.cols, 65536);
  EXPECT_EQ(wide.at<uint16_t>(0, 0), 0);
  EXPECT_EQ(wide.at<uint16_t>(0, 65535), 65534);
  EXPECT_EQ(wide.at<uint16_t>(0, 257), 257);
}

// A curve that saturates at its maximum over its upper half: the saturated
// entries are dropped and the top of the inverse is the line from the last
// kept point (254, 127) to (255, 255). Integer interpolation truncates.
// The 8-bit form of the same curve inverts alike.
TEST(AeCurveInverse, SaturatedTopIsDroppedAndIntegerInterpolationTruncates) {
  cv::Mat c16(1, 256, CV_16U), c8(1, 256, CV_8U);
  for (int i = 0; i < 256; ++i) {
    c16.at<uint16_t>(0, i) = static_cast<uint16_t>(std::min(2 * i, 255));
    c8.at<uint8_t>(0, i) = static_cast<uint8_t>(std::min(2 * i, 255));
  }
  const cv::Mat a = AutoExposureBase::GetInverseCurveU16(c16, 255);
  const cv::Mat b = AutoExposureBase::GetInverseCurve(c8);
  ASSERT_EQ(a.cols, 256);
  ASSERT_EQ(b.type(), CV_16UC1);
  ASSERT_EQ(b.cols, 256);
  for (int j = 0; j < 256; ++j) {
    const int want = j == 255 ? 255 : j / 2;
    EXPECT_EQ(a.at<uint16_t>(0, j), want) << j;
    EXPECT_EQ(b.at<uint16_t>(0, j), want) << j;
  }
  // A 16-bit curve inverts over the whole 16-bit range.
  cv::Mat id(1, 65536, CV_16U);
  for (int i = 0; i < 65536; ++i) id.at<uint16_t>(0, i) = static_cast<uint16_t>(i);
  const cv::Mat inv = AutoExposureBase::GetInverseCurve(id);
  ASSERT_EQ(inv.cols, 65536);
  for (int j = 0; j < 65536; j += 4099) EXPECT_EQ(inv.at<uint16_t>(0, j), j) << j;
  EXPECT_EQ(inv.at<uint16_t>(0, 65535), 65535);
}
