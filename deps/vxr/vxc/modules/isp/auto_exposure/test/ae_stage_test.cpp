// Exposure stages: AE gain curves from the compiled-in tables and their
// smoothing across frames, local exposure judged by numpy, white-balance
// gains and the green-scene factor, and the tuning dump in the user's log
// folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "auto_exposure_base.h"
#include "awb_mixing.h"
#include "awb_offline_bp/corv_awb/src/crvawb_param.h"
#include "llog/log_capture.h"

namespace {

using nlohmann::json;

class StageProbe : public vxc::AutoExposureBase {
 public:
  StageProbe() : AutoExposureBase(vxc::ae::AeConfig()) {}
  vxc::aError Init() override { return vxc::aError(vxc::kOk, "", "vxc"); }
};

const json& StageOracle() {
  static const json doc = [] {
    char dir[] = "/tmp/ae_stage_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string path = std::string(dir) + "/oracle.json";
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AE_TEST_DIR + "/ae_stage_oracle.py " + path;
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::ifstream in(path);
    json j = json::parse(in);
    std::remove(path.c_str());
    rmdir(dir);
    return j;
  }();
  return doc;
}

cv::Mat FromJson(const json& values, int rows, int cols, int type) {
  const std::vector<double> v = values.get<std::vector<double>>();
  cv::Mat d(rows, cols * CV_MAT_CN(type), CV_64F);
  for (size_t i = 0; i < v.size(); ++i) d.at<double>(static_cast<int>(i / d.cols), static_cast<int>(i % d.cols)) = v[i];
  cv::Mat out;
  d.convertTo(out, CV_MAT_DEPTH(type));
  return out.reshape(CV_MAT_CN(type), rows);
}

const vxc::origin_v3::crvimg_ae_gain_param_s* Table(StageProbe& p) { return p.param_->ae_gain_lut[0]; }

TEST(AeGainCurve, TablePositions) {
  StageProbe p;
  bool limited = true;
  const cv::Mat neutral = p.CalcAeGainCurve(1.0, Table(p), 0.0f, &limited);
  EXPECT_FALSE(limited);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(neutral.at<uint16_t>(0, i), 257 * i) << i;
  // ratio, record whose curve results, limited
  const struct {
    double ratio;
    int record;
    bool limited;
  } cases[] = {{0.2, 0, true}, {0.35f, 0, false}, {5.0, 7, true}};
  for (const auto& c : cases) {
    const cv::Mat curve = p.CalcAeGainCurve(c.ratio, Table(p), 0.0f, &limited);
    EXPECT_EQ(limited, c.limited) << c.ratio;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(curve.at<uint16_t>(0, i), Table(p)[c.record].gain_curve[i]) << c.ratio;
  }
  // Halfway between the neutral record and record 4.
  const cv::Mat half = p.CalcAeGainCurve(1.125, Table(p), 0.0f, &limited);
  for (int i = 0; i < 256; i += 15) {
    EXPECT_NEAR(half.at<uint16_t>(0, i), (Table(p)[3].gain_curve[i] + Table(p)[4].gain_curve[i]) / 2.0, 1.0) << i;
  }
  const cv::Mat u8 = p.CalcAeGainCurve(0.7, Table(p), 0.0f, &limited, 8);
  ASSERT_EQ(u8.type(), CV_8UC1);
  EXPECT_EQ(u8.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(u8.at<uint8_t>(0, 255), 255);
}

TEST(AeGainCurve, SmoothingAcrossFramesAndLimits) {
  StageProbe p;
  bool limited = false;
  p.frame_idx_ = 0;
  p.pre_curve_index_ = 1.0f;
  p.luma_ratio_min_ = 0.8f;
  p.luma_ratio_max_ = 1.33f;
  const cv::Mat smoothed = p.CalcAeGainCurve(2.0, Table(p), 0.0f, &limited, 16, 1);
  EXPECT_NEAR(p.pre_curve_index_, 1.3f, 1e-6);
  // The curve is the table's at the smoothed position, not at the ratio's.
  bool plain_limited = false;
  const cv::Mat at_position = p.CalcAeGainCurve(static_cast<double>(1.3f), Table(p), 0.0f, &plain_limited);
  ASSERT_EQ(smoothed.cols, 256);
  // (read with a float position there, a double one here: a level apart at most)
  EXPECT_LE(cv::norm(smoothed, at_position, cv::NORM_INF), 1.0);
  // The blend weights too are those of the smoothed position.
  uint8_t si = 0, pi = 0;
  double shr = 0, slr = 0, phr = 0, plr = 0;
  p.pre_curve_index_ = 1.0f;
  p.frame_idx_ = 0;
  p.CalcBlendInfo(2.0, Table(p), &si, &shr, &slr, &limited, 0, 1);
  p.CalcBlendInfo(static_cast<double>(1.3f), Table(p), &pi, &phr, &plr, &plain_limited, 0, 0);
  EXPECT_EQ(si, pi);
  EXPECT_NEAR(shr, phr, 1e-6);
  EXPECT_NEAR(slr, plr, 1e-6);
  p.pre_curve_index_ = 1.0f;
  // Nearly there: the target position is taken as it is.
  p.pre_curve_index_ = 1.0f;
  p.frame_idx_ = 4;
  p.CalcAeGainCurve(1.005, Table(p), 0.0f, &limited, 16, 1);
  EXPECT_NEAR(p.pre_curve_index_, 1.005f, 1e-6);
  // Crossed limits: the upper one wins.
  p.luma_ratio_min_ = 1.5f;
  p.luma_ratio_max_ = 1.2f;
  p.CalcAeGainCurve(3.0, Table(p), 0.0f, &limited, 16, 1);
  EXPECT_NEAR(p.pre_curve_index_, 1.2f, 1e-6);
  uint8_t index = 0;
  double hr = 0, lr = 0;
  p.luma_ratio_min_ = 0.1f;
  p.luma_ratio_max_ = 10.0f;
  p.pre_curve_index_ = 1.0f;
  p.CalcBlendInfo(1.25, Table(p), &index, &hr, &lr, &limited, 0, 0);
  EXPECT_EQ(index, 4);
  EXPECT_NEAR(hr, 1.0, 1e-6);
  EXPECT_NEAR(lr, 0.0, 1e-6);
  EXPECT_EQ(p.pre_curve_index_, 1.0f);
}

// The stable-position threshold and the iterate switch come from the tuning
// record: a tighter threshold smooths what the compiled-in 0.01 takes as it
// is, and the switch carries the final position into the previous EV.
TEST(AeGainCurve, StableThresholdAndIterateFromTheRecord) {
  StageProbe p;
  vxc::origin_v3::crvimg_param_t& t = *p.param_;
  const vxc::origin_v3::crvimg_param_t keep = t;
  EXPECT_FLOAT_EQ(t.lumaratio_thr.index_stable_thr, 0.01f);
  EXPECT_EQ(t.ae_iterate_enable, 0);
  struct Case {
    float thr;
    uint8_t iterate;
    float want;
  } cases[] = {{0.01f, 0, 1.005f}, {0.001f, 0, 1.0f + 0.005f * 0.25f}, {0.01f, 1, 1.005f}};
  for (const Case& c : cases) {
    t.lumaratio_thr.index_stable_thr = c.thr;
    t.ae_iterate_enable = c.iterate;
    t.conver_rate_info.curve_blend_ratio = 0.25f;
    bool limited = false;
    p.frame_idx_ = 4;
    p.pre_curve_index_ = 1.0f;
    p.luma_ratio_min_ = 0.8f;
    p.luma_ratio_max_ = 1.33f;
    p.base_ev_ = 2.0f;
    p.pre_ev_ = 7.0f;
    p.CalcAeGainCurve(1.005, Table(p), 0.0f, &limited, 16, 1);
    EXPECT_NEAR(p.pre_curve_index_, c.want, 1e-6) << c.thr;
    EXPECT_NEAR(p.pre_ev_, c.iterate ? 2.0f * c.want : 7.0f, 1e-5) << int(c.iterate);
  }
  t = keep;
}

// Every entry of a curve comes from the table, the first one too: a table
// whose curves start above 0 gives that start in the basic and the
// smoothing forms.
TEST(AeGainCurve, FirstEntryComesFromTheTable) {
  StageProbe p;
  vxc::origin_v3::crvimg_param_t& t = *p.param_;
  const vxc::origin_v3::crvimg_param_t keep = t;
  t.ae_gain_lut[0][3].gain_curve[0] = 1200;
  t.ae_gain_lut[0][4].gain_curve[0] = 1400;
  bool limited = false;
  // 1.125: halfway between records 3 and 4.
  EXPECT_EQ(p.CalcAeGainCurve(1.125, Table(p), 0.0f, &limited).at<uint16_t>(0, 0), 1300);
  EXPECT_EQ(p.CalcAeGainCurve(1.125, Table(p), 0.0f, &limited, 16, 0).at<uint16_t>(0, 0), 1300);
  t = keep;
}

// A limit line is written only when the limit moves the position: a
// position already at the upper limit is not "GT" it, and with both limits
// equal a position below them is raised by the lower one alone.
TEST(AeGainCurve, LimitLinesOnlyWhenTheLimitMovesThePosition) {
  StageProbe p;
  vxc::origin_v3::crvimg_param_t& t = *p.param_;
  const vxc::origin_v3::crvimg_param_t keep = t;
  t.algo_log_enable = 1;
  t.conver_rate_info.curve_blend_ratio = 0.25f;
  const struct {
    double ratio;
    float pre, min, max;
    bool lt, gt;
    float want;
  } cases[] = {
      // With both limits at 1.2, a position below them is raised by the
      // lower one alone and one above them lowered by the upper one alone.
      {0.5, 1.0f, 1.2f, 1.2f, true, false, 1.2f},
      {3.0, 2.0f, 1.2f, 1.2f, false, true, 1.2f},
      // From 0.5, a quarter of the way towards 1.0 is exactly 0.625: at the
      // upper limit, not above it.
      {1.0, 0.5f, 0.1f, 0.625f, false, false, 0.625f},
      {1.0, 0.5f, 0.1f, 0.6f, false, true, 0.6f},
  };
  for (const auto& c : cases) {
    p.frame_idx_ = 4;
    p.pre_curve_index_ = c.pre;
    p.luma_ratio_min_ = c.min;
    p.luma_ratio_max_ = c.max;
    bool limited = false;
    crv::testing::LogCapture log;
    p.CalcAeGainCurve(c.ratio, Table(p), 0.0f, &limited, 16, 1);
    EXPECT_FLOAT_EQ(p.pre_curve_index_, c.want) << c.ratio << " " << c.max;
    EXPECT_EQ(log.Contains("[CalcAeGainCurve-final limited] LT luma_ratio_min"), c.lt) << c.ratio << " " << c.max;
    EXPECT_EQ(log.Contains("[CalcAeGainCurve-final limited] GT luma_ratio_max"), c.gt) << c.ratio << " " << c.max;
  }
  t = keep;
}

// A curve of fewer than 256 entries cannot be blended: the result stays the
// zero curve whichever input is short, and nothing past the short one is read.
TEST(AeGainCurve, BlendOfAShortCurveIsTheZeroCurve) {
  StageProbe p;
  const cv::Mat full(1, 256, CV_16U, cv::Scalar(4000));
  const cv::Mat shorter(1, 100, CV_16U, cv::Scalar(2000));
  const cv::Mat wide(1, 256, CV_32F, cv::Scalar(2000));
  const std::pair<cv::Mat, cv::Mat> cases[] = {{full, shorter}, {shorter, full}, {full, wide}, {wide, full}};
  for (const auto& c : cases) {
    const cv::Mat out = p.CalcAeBlendGainCurve(c.first, c.second, 0.5);
    ASSERT_EQ(out.type(), CV_16UC1);
    ASSERT_EQ(out.total(), 256u);
    EXPECT_EQ(cv::countNonZero(out), 0) << c.first.total() << " " << c.second.total();
  }
}

TEST(AeGainCurve, SingleValueBlendAndRatioCurve) {
  StageProbe p;
  uint16_t out = 1;
  p.CalcAeGainCurve(1.0, Table(p), 0, out);
  EXPECT_EQ(out, 0);
  p.CalcAeGainCurve(0.2, Table(p), 65535, out);
  EXPECT_EQ(out, Table(p)[0].gain_curve[255]);
  p.CalcAeGainCurve(1.0, Table(p), 32768 + 128, out);
  EXPECT_NEAR(out, 32896 + 128.5, 1.0);
  cv::Mat a(1, 256, CV_16U, cv::Scalar(1000)), b(1, 256, CV_16U, cv::Scalar(1001));
  EXPECT_EQ(p.CalcAeBlendGainCurve(a, b, 1.0).at<uint16_t>(0, 9), 1000);
  EXPECT_EQ(p.CalcAeBlendGainCurve(a, b, 0.0).at<uint16_t>(0, 9), 1001);
  EXPECT_EQ(p.CalcAeBlendGainCurve(a, b, 0.5).at<uint16_t>(0, 9), 1000);
  const cv::Mat r = p.CalcAeRatioCurve(1.0);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(r.at<uint16_t>(0, i), i, 1.0) << i;
  EXPECT_EQ(p.CalcAeRatioCurve(20.0).at<uint16_t>(0, 30), 255);  // the capped knot
}

TEST(AeLocalExposure, GreyImageThroughCurveMatchesNumpy) {
  const json& le = StageOracle()["le"];
  const int rows = le["rows"].get<int>(), cols = le["cols"].get<int>();
  const cv::Mat img = FromJson(le["image"], rows, cols, CV_16UC1);
  const cv::Mat curve = FromJson(le["curve"], 1, 256, CV_16UC1);
  const cv::Mat want = FromJson(le["expected"], rows, cols, CV_16UC1);
  StageProbe p;
  cv::Mat out = img.clone();
  ASSERT_EQ(p.LeProcess(out, vxc::GRAY, curve, out, false).code_, 0);
  EXPECT_LE(cv::norm(out, want, cv::NORM_INF), 1.0);
}

TEST(AeLocalExposure, ColourRatiosKeptAndClipPerChannel) {
  StageProbe p;
  // The curve doubles every level from 16 on.
  cv::Mat curve(1, 256, CV_16U);
  for (int i = 0; i < 256; ++i) curve.at<uint16_t>(0, i) = static_cast<uint16_t>(std::min(514 * i, 65535));
  cv::Mat frame(2, 2, CV_16UC3, cv::Scalar(8000, 12000, 10000));
  frame.at<cv::Vec3w>(1, 1) = cv::Vec3w(20000, 40000, 30000);
  cv::Mat out;
  ASSERT_EQ(p.LeProcess(frame, vxc::BGR24, curve, out, false).code_, 0);
  EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(16000, 24000, 20000));
  // Luma about 33000 reads gain 65535 / 33000 / ... each channel clips alone.
  const cv::Vec3w hi = out.at<cv::Vec3w>(1, 1);
  EXPECT_EQ(hi[1], 65535);
  EXPECT_LT(hi[0], 65535);
  crv::testing::LogCapture log;
  cv::Mat eight(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), keep = eight.clone();
  EXPECT_EQ(p.LeProcess(eight, vxc::BGR24, curve, eight, false).message_, "image_in.depth() != CV_16U");
  EXPECT_EQ(cv::norm(eight, keep, cv::NORM_INF), 0.0);
  EXPECT_TRUE(log.ContainsError("vxc: LeProcess: image_in.depth() != CV_16U"));
  // A colour conversion to luma that fails: its error comes back and no
  // output is written.
  cv::Mat two(2, 2, CV_16UC2, cv::Scalar(1000, 2000)), sentinel(1, 1, CV_16U, cv::Scalar(7));
  const vxc::aError e = p.LeProcess(two, vxc::BGR24, curve, sentinel, false);
  EXPECT_NE(e.code_, 0);
  EXPECT_EQ(sentinel.size(), cv::Size(1, 1));
  EXPECT_EQ(sentinel.at<uint16_t>(0, 0), 7);
}

TEST(AeLocalExposure, EvMapUndoesTheCameraGain) {
  StageProbe p;
  cv::Mat frame(4, 4, CV_16UC3, cv::Scalar(20000, 20000, 20000));
  frame.at<cv::Vec3w>(0, 0) = cv::Vec3w(0, 0, 0);
  // Gain 1.0 (and below) reads the neutral record: level v / 256 to 257
  // times that level.
  cv::Mat flat(3, 3, CV_16U, cv::Scalar(900));
  cv::Mat out;
  ASSERT_EQ(p.LeProcess(frame, flat, out, 1).code_, 0);
  // Every row and column takes the gain, the first ones too.
  for (const cv::Point at : {cv::Point(1, 0), cv::Point(0, 1), cv::Point(3, 3), cv::Point(2, 2)})
    EXPECT_NEAR(out.at<cv::Vec3w>(at)[1], 20000.0 * 257 / 256, 1.0) << at;
  // Only the map's first channel counts: a second one of gain 2.0 changes nothing.
  cv::Mat first_of_two(3, 3, CV_16UC2, cv::Scalar(900, 2048)), out_two;
  ASSERT_EQ(p.LeProcess(frame, first_of_two, out_two, 1).code_, 0);
  EXPECT_EQ(cv::norm(out_two, out, cv::NORM_INF), 0.0);
  // Gain 2.0: darkening towards half, through the darkening records.
  cv::Mat two(3, 3, CV_16U, cv::Scalar(2048));
  ASSERT_EQ(p.LeProcess(frame, two, out, 1).code_, 0);
  const int v = out.at<cv::Vec3w>(2, 2)[0];
  EXPECT_LT(v, 20000);
  EXPECT_GT(v, 5000);
  EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(0, 0, 0));
  cv::Mat untouched(1, 1, CV_16U, cv::Scalar(5));
  EXPECT_EQ(p.LeProcess(frame, two, untouched, 0).code_, 0);
  EXPECT_EQ(untouched.at<uint16_t>(0, 0), 5);
  EXPECT_EQ(p.LeProcess(frame, cv::Mat(2, 2, CV_8U), out, 1).message_, "evmap.depth() != CV_16U");
  // A frame the colour conversion refuses: its error comes back and no
  // output is written.
  cv::Mat two_channel(4, 4, CV_16UC2, cv::Scalar(1000, 2000)), sentinel(1, 1, CV_16U, cv::Scalar(7));
  EXPECT_NE(p.LeProcess(two_channel, flat, sentinel, 1).code_, 0);
  EXPECT_EQ(sentinel.size(), cv::Size(1, 1));
  EXPECT_EQ(sentinel.at<uint16_t>(0, 0), 7);
}

TEST(AeLuma, StatisticsGridAndWeightedRatio) {
  cv::Mat img(10, 10, CV_16U, cv::Scalar(0));
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) img.at<uint16_t>(y, x) = static_cast<uint16_t>(100 * (y / 3) + 10 * (x / 3));
  }
  img.row(9).setTo(60000);
  img.col(9).setTo(60000);
  const cv::Mat grid = vxc::AutoExposureBase::StatisticLuma(img, 3, 3);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(grid.at<uint16_t>(i, j), 100 * i + 10 * j);
  }
  // A grid without rows or columns measures nothing.
  EXPECT_TRUE(vxc::AutoExposureBase::StatisticLuma(img, 3, 0).empty());
  EXPECT_TRUE(vxc::AutoExposureBase::StatisticLuma(img, 0, 3).empty());
  // A frame at 8-bit level 64 (16448) against a target of 128: the target
  // over a sixteenth of the mean, 128 / 1028.
  std::vector<uint8_t> yw(256, 1), w(64 * 64, 1);
  const cv::Mat stats(64, 64, CV_16U, cv::Scalar(64 * 257));
  EXPECT_FLOAT_EQ(vxc::AutoExposureBase::AeRatioWeighted(stats, 128.0f, yw.data(), w.data(), w.size()),
                  static_cast<float>(128.0 / 1028.0));
  const cv::Mat black(64, 64, CV_16U, cv::Scalar(0));
  EXPECT_TRUE(std::isfinite(vxc::AutoExposureBase::AeRatioWeighted(black, 128.0f, yw.data(), w.data(), w.size())));
  std::vector<uint8_t> none(64 * 64, 0);
  EXPECT_EQ(vxc::AutoExposureBase::AeRatioWeighted(stats, 128.0f, yw.data(), none.data(), none.size()), 1.0f);
  // The weighted mean: left half at level 50 weighted 3, right half at 150
  // weighted 1 gives (3 * 50 + 150) / 4 = 75; weighting level 150 by 2 by
  // its luma as well gives (3 * 50 + 2 * 150) / 5 = 90. Against the flat
  // frame at 64 the ratios scale by 64 / mean, whatever scale the target is
  // read on.
  cv::Mat halves(64, 64, CV_16U, cv::Scalar(50 * 257));
  halves.colRange(32, 64).setTo(150 * 257);
  std::vector<uint8_t> left3(64 * 64, 1);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 32; ++x) left3[y * 64 + x] = 3;
  const float flat = vxc::AutoExposureBase::AeRatioWeighted(stats, 128.0f, yw.data(), w.data(), w.size());
  EXPECT_NEAR(vxc::AutoExposureBase::AeRatioWeighted(halves, 128.0f, yw.data(), left3.data(), left3.size()) / flat,
              64.0 / 75, 1e-4);
  std::vector<uint8_t> yw150 = yw;
  yw150[150] = 2;
  EXPECT_NEAR(vxc::AutoExposureBase::AeRatioWeighted(halves, 128.0f, yw150.data(), left3.data(), left3.size()) / flat,
              64.0 / 90, 1e-4);
}

TEST(AeWhiteBalance, GainsAppliedAsNumpyRounds) {
  for (const json& c : StageOracle()["wb"]) {
    const int type = c["depth"].get<int>() == 8 ? CV_8UC3 : CV_16UC3;
    SCOPED_TRACE(type);
    cv::Mat img = FromJson(c["image"], 5, 7, type);
    const cv::Mat want = FromJson(c["expected"], 5, 7, type);
    vxc::AutoExposureBase::AwbBeWbgainApply(img, c["r"].get<float>(), c["b"].get<float>(), img, 0);
    EXPECT_EQ(cv::norm(img, want, cv::NORM_INF), 0.0);
  }
  // RGB order (blue in channel 2): blue takes the blue gain, channel 0 the
  // red gain, channel 1 is left alone; in place and into a new image alike.
  for (bool in_place : {true, false}) {
    cv::Mat rgb(1, 2, CV_8UC3, cv::Scalar(10, 20, 30)), out;
    vxc::AutoExposureBase::AwbBeWbgainApply(rgb, 2.5f, 3.0f, in_place ? rgb : out, 2);
    EXPECT_EQ(cv::Vec3b(25, 20, 90), (in_place ? rgb : out).at<cv::Vec3b>(0, 1)) << in_place;
  }
  // A destination of the image's shape keeps its own green (and alpha):
  // only red and blue are written into it.
  {
    cv::Mat bgra(2, 3, CV_16UC4, cv::Scalar(1000, 2000, 3000, 4000));
    cv::Mat given(2, 3, CV_16UC4, cv::Scalar(7, 8, 9, 10));
    vxc::AutoExposureBase::AwbBeWbgainApply(bgra, 1.5f, 0.5f, given, 0);
    EXPECT_EQ(cv::Vec4w(500, 8, 4500, 10), given.at<cv::Vec4w>(1, 2));
    // Of another shape it is made anew from the image.
    cv::Mat other(1, 1, CV_16UC4, cv::Scalar(7, 8, 9, 10));
    vxc::AutoExposureBase::AwbBeWbgainApply(bgra, 1.5f, 0.5f, other, 0);
    ASSERT_EQ(other.size(), bgra.size());
    EXPECT_EQ(cv::Vec4w(500, 2000, 4500, 4000), other.at<cv::Vec4w>(1, 2));
  }
  crv::testing::LogCapture log;
  cv::Mat grey(2, 2, CV_8U, cv::Scalar(5));
  vxc::AutoExposureBase::AwbBeWbgainApply(grey, 2, 2, grey, 0);
  EXPECT_EQ(grey.at<uint8_t>(0, 0), 5);
  EXPECT_TRUE(log.ContainsError("vxc: AwbBeWbgainApply: img.channels() < 3"));
}

TEST(AeWhiteBalance, FaceStatesDecideTheGains) {
  StageProbe p;
  std::vector<uint8_t> dyn(220, 0);
  vxc::CrvImg_BeISP_DynamicData_t rec;
  std::memcpy(&rec, dyn.data(), sizeof(rec));
  rec.version = 4;
  rec.wb_rg = 2048;
  rec.wb_bg = 2048;
  cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
  uint16_t grw_rg = 0, grw_bg = 0, tg_rg = 0, tg_bg = 0;
  uint32_t sky = 0;
  struct Case {
    int state;
    uint16_t ct;
    float r, b, ratio;
  } cases[] = {{1, 4500, 1.0f, 1.1f, 1.0f}, {1, 2000, 1.0f, 1.08f, 1.0f}, {1, 3600, 1.0f, 1.09f, 1.0f},
               {1, 12000, 1.0f, 1.0f, 1.0f}, {3, 4500, 1.0f, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    p.face_ae_state_ = c.state;
    p.frame_idx_ = 3;
    rec.color_temp = c.ct;
    float r = 1, b = 1;
    ASSERT_EQ(p.CalcuAwbGain(frame, vxc::BGR24, &rec, r, b, grw_rg, grw_bg, tg_rg, tg_bg, sky).code_, 0);
    EXPECT_NEAR(r, c.r, 1e-5) << c.ct;
    EXPECT_NEAR(b, c.b, 1e-5) << c.ct;
    EXPECT_EQ(p.facewb_blend_ratio_, c.ratio);
  }
  // Faces leaving: the share falls by the ramp.
  p.face_ae_state_ = 2;
  p.facewb_blend_ratio_ = 1.0f;
  p.face_out_cnt_ = 60;
  float r = 1, b = 1;
  p.CalcuAwbGain(frame, vxc::BGR24, &rec, r, b, grw_rg, grw_bg, tg_rg, tg_bg, sky);
  EXPECT_NEAR(p.facewb_blend_ratio_, 0.985f, 1e-6);
  // A frame of the statistics size is not shrunk.
  StageProbe fresh;
  cv::Mat small(24, 32, CV_8UC3, cv::Scalar(50, 60, 70));
  fresh.CalcuAwbGain(small, vxc::BGR24, &rec, r, b, grw_rg, grw_bg, tg_rg, tg_bg, sky);
  EXPECT_TRUE(fresh.awb_pyramid_.empty());
  cv::Mat grey(24, 32, CV_8UC1);
  r = b = 1;
  EXPECT_EQ(fresh.CalcuAwbGain(grey, vxc::BGR24, &rec, r, b, grw_rg, grw_bg, tg_rg, tg_bg, sky).message_,
            "src_image.type() != CV_8UC3 && src_image.type() != CV_8UC4");
  EXPECT_EQ(r, 1.0f);
  // 1920 x 1080 shrinks through 480 x 270 and 120 x 67.
  cv::Mat hd(1080, 1920, CV_8UC3, cv::Scalar(1, 2, 3)), stat;
  StageProbe shrink;
  shrink.AwbFastResizeArea(hd, stat);
  ASSERT_EQ(shrink.awb_pyramid_.size(), 2u);
  EXPECT_EQ(shrink.awb_pyramid_[1].size(), cv::Size(120, 67));
  EXPECT_EQ(stat.size(), cv::Size(32, 24));
}

// The statistics the engine sees, judged by what the engine makes of them:
// a frame shrunk here and the same frame shrunk by OpenCV's area resize (or
// converted to BGR by OpenCV) give the same gains. On the first frame the
// face-blended gains of a settled face are replaced by the engine's own
// after its extra steps; settled without faces they stay exactly 1.
TEST(AeWhiteBalance, FirstFrameStatisticsAndSettling) {
  vxc::CrvImg_BeISP_DynamicData_t rec{};
  rec.version = 4;
  rec.wb_rg = 2048;
  rec.wb_bg = 2048;
  rec.color_temp = 4500;
  struct Gains {
    float r = 1, b = 1;
    uint16_t grw_rg = 0, grw_bg = 0, tg_rg = 0, tg_bg = 0;
    uint32_t sky = 0;
  };
  // The camera's own gray world far from the frame's, and the engine's
  // mixing on: the engine's gains leave 1 from the first step.
  // Unequal red and blue, so that a frame read with red and blue exchanged
  // cannot give the same gains.
  const uint32_t camera_grw_rg = 1000, camera_grw_bg = 3000;
  std::memcpy(reinterpret_cast<uint8_t*>(&rec) + 212, &camera_grw_rg, 4);
  std::memcpy(reinterpret_cast<uint8_t*>(&rec) + 216, &camera_grw_bg, 4);
  const auto first_frame = [&rec](const cv::Mat& frame, vxc::ePixelFormat format, int state) {
    StageProbe p;
    crvawb_p3_params_s& p3 = p.awb_.GetAwbParam()->p3_params;
    ae_test::EnableAwbMixing(p3);
    p.face_ae_state_ = state;
    Gains g;
    EXPECT_EQ(p.CalcuAwbGain(frame, format, &rec, g.r, g.b, g.grw_rg, g.grw_bg, g.tg_rg, g.tg_bg, g.sky).code_, 0);
    return g;
  };
  const auto cast = [](int rows, int cols) {
    cv::Mat m(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(40 + (x * 90) / cols), static_cast<uint8_t>(90 + (y * 60) / rows),
                                          static_cast<uint8_t>(200 - (y * 80) / rows));
    return m;
  };
  for (const cv::Size size : {cv::Size(64, 48), cv::Size(32, 48), cv::Size(96, 24)}) {
    const cv::Mat frame = cast(size.height, size.width);
    cv::Mat shrunk;
    cv::resize(frame, shrunk, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
    const Gains here = first_frame(frame, vxc::BGR24, 1), opencv = first_frame(shrunk, vxc::BGR24, 1);
    EXPECT_EQ(here.r, opencv.r) << size;
    EXPECT_EQ(here.b, opencv.b) << size;
    EXPECT_EQ(here.grw_rg, opencv.grw_rg) << size;
    EXPECT_EQ(here.grw_bg, opencv.grw_bg) << size;
  }
  const cv::Mat frame = cast(48, 64);
  const Gains bgr = first_frame(frame, vxc::BGR24, 1);
  // The record and the cast move the engine's gains well away from 1, and
  // away from the face ratios (1.0, 1.1) of 4500 K.
  EXPECT_GT(std::fabs(bgr.r - 1.0f), 0.02f) << bgr.r << " " << bgr.b;
  EXPECT_GT(std::fabs(bgr.b - 1.1f), 0.02f) << bgr.r << " " << bgr.b;
  cv::Mat rgb;
  cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
  const Gains from_rgb = first_frame(rgb, vxc::RGB24, 1);
  EXPECT_EQ(from_rgb.r, bgr.r);
  EXPECT_EQ(from_rgb.b, bgr.b);
  EXPECT_EQ(from_rgb.grw_rg, bgr.grw_rg);
  EXPECT_EQ(from_rgb.grw_bg, bgr.grw_bg);
  const Gains settled = first_frame(frame, vxc::BGR24, 3);
  EXPECT_EQ(settled.r, 1.0f);
  EXPECT_EQ(settled.b, 1.0f);
}

// On the first frame the white-balance engine is stepped again while its
// gains keep moving: the stop comes after the first extra step that moves
// both gains by less than 0.005, or after the tenth. The engine starts
// without its full-search frames here, so it settles over several steps; a
// twin engine stepped by hand on the same statistics gives the gains of
// every step. A settled face hands the first comparison its ratios
// (1.0, 1.1 at 4500 K).
TEST(AeWhiteBalance, FirstFrameStepsTheEngineUntilItsGainsSettle) {
  const auto slow_start = [](StageProbe& p) {
    crvawb_param_s* const record = p.awb_.GetAwbParam();
    ae_test::EnableAwbMixing(record->p3_params);
    record->init_full_frames = 0;
  };
  vxc::CrvImg_BeISP_DynamicData_t rec{};
  rec.version = 4;
  rec.wb_rg = 2048;
  rec.wb_bg = 2048;
  rec.color_temp = 4500;
  const float exposure_factor = 1.0f;
  const uint32_t exposure_count = 10000;  // EV 100
  std::memcpy(reinterpret_cast<uint8_t*>(&rec) + 11, &exposure_factor, 4);
  std::memcpy(reinterpret_cast<uint8_t*>(&rec) + 15, &exposure_count, 4);
  struct Case {
    cv::Scalar bgr;
    int calls;  // engine steps the frame takes
  } cases[] = {{cv::Scalar(82, 150, 70), 3}, {cv::Scalar(86, 150, 68), 10}, {cv::Scalar(88, 150, 64), 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bgr);
    const cv::Mat frame(24, 32, CV_8UC3, c.bgr);
    std::vector<std::pair<float, float>> steps;
    {
      StageProbe twin;
      slow_start(twin);
      float r = 1, b = 1;
      uint16_t grw_rg = 0, grw_bg = 0, tg_rg = 0, tg_bg = 0;
      uint32_t sky = 0;
      for (int k = 0; k < 11; ++k) {
        twin.awb_.GetAwbGain(frame, &rec, r, b, grw_rg, grw_bg, tg_rg, tg_bg, sky);
        steps.emplace_back(r, b);
      }
    }
    size_t last = 10;
    std::pair<float, float> before(1.0f, 1.1f);
    for (size_t k = 1; k < 10; ++k) {
      const float dr = steps[k].first - before.first, db = steps[k].second - before.second;
      if (std::fabs(dr) < 0.005 && std::fabs(db) < 0.005) {
        last = k;
        break;
      }
      before = steps[k];
    }
    ASSERT_EQ(static_cast<int>(last) + 1, c.calls);
    if (last < 10) {
      // Steps past the stop would still move the gains.
      ASSERT_GT(std::fabs(steps[10].first - steps[last].first) + std::fabs(steps[10].second - steps[last].second), 0.002f);
    }
    StageProbe p;
    slow_start(p);
    p.face_ae_state_ = 1;
    float r = 1, b = 1;
    uint16_t grw_rg = 0, grw_bg = 0, tg_rg = 0, tg_bg = 0;
    uint32_t sky = 0;
    ASSERT_EQ(p.CalcuAwbGain(frame, vxc::BGR24, &rec, r, b, grw_rg, grw_bg, tg_rg, tg_bg, sky).code_, 0);
    EXPECT_EQ(r, steps[last].first);
    EXPECT_EQ(b, steps[last].second);
  }
}

// The ramp of faces leaving, with a ramp of one frame.
TEST(AeWhiteBalance, LeavingRampOfOneFrame) {
  StageProbe p;
  auto& thr = p.param_->faceluma.out_state_thr;
  const auto keep = thr;
  thr = 1;
  vxc::CrvImg_BeISP_DynamicData_t rec{};
  rec.version = 4;
  rec.color_temp = 4500;
  p.face_ae_state_ = 2;
  p.facewb_blend_ratio_ = 1.0f;
  p.face_out_cnt_ = 10;
  p.frame_idx_ = 5;
  const cv::Mat frame(24, 32, CV_8UC3, cv::Scalar(90, 120, 150));
  float r = 1, b = 1;
  uint16_t a = 0, c = 0, d = 0, e = 0;
  uint32_t sky = 0;
  p.CalcuAwbGain(frame, vxc::BGR24, &rec, r, b, a, c, d, e, sky);
  thr = keep;
  // a = 10 / 1 * 0.03 = 0.3, m = 1 - 0.3.
  EXPECT_NEAR(p.facewb_blend_ratio_, 0.7f, 1e-6);
  EXPECT_NEAR(b, 0.7f * 1.1f + 0.3f, 1e-6);
}

TEST(AeWhiteBalance, GreenSceneFactor) {
  StageProbe p;
  float g = 0;
  p.GetGreenEVC(g, 2000);
  EXPECT_EQ(g, 1.0f);
  p.grw_rg_ = 600;
  p.tg_rg_ = 300;
  p.grw_bg_ = p.tg_bg_ = 400;
  p.GetGreenEVC(g, 1800);
  EXPECT_FLOAT_EQ(g, 0.953125f);
  // Between two lv knots the rows of the knots on either side are mixed:
  // 1600 / 300 gives wb_ratio 698, in the last threshold interval
  // (ratio_h 130), where the factor rows differ most.
  p.grw_rg_ = 1600;
  const struct {
    float lv, factor;
  } between[] = {
      {2150, 213 / 256.0f},  // knots 2000 and 2300, half way: factors 215 and 212
      {2450, 224 / 256.0f},  // knots 2300 and 2600, half way: factors 227 and 222
  };
  for (const auto& c : between) {
    p.GetGreenEVC(g, c.lv);
    EXPECT_FLOAT_EQ(g, c.factor) << c.lv;
  }
  p.grw_rg_ = 300;
  p.GetGreenEVC(g, 1800);
  EXPECT_EQ(g, 1.0f);
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

constexpr char kTunerLogFolder[] = "/Library/Application Support/Corvana/Corvana Atelier/log";

// Constructs an exposure object with both dump switches of the block on.
void DumpWithBothSwitches() {
  auto& block = vxc::origin_v3::crvimg_a3_param;
  const vxc::origin_v3::crvimg_param_t keep = block;
  block.algo_log_enable = 1;
  block.dump_param_enable = 1;
  struct Dumper : vxc::AutoExposureBase {
    Dumper() : AutoExposureBase(vxc::ae::AeConfig()) {}
    vxc::aError Init() override { return vxc::aError(vxc::kOk, "", "vxc"); }
  };
  { Dumper d; }
  block = keep;
}

std::vector<std::filesystem::path> FilesIn(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string DumpStamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &local);
  return stamp;
}

TEST(AeDump, WrittenIntoTheTunersFolderUnderHomeOnlyWhenAsked) {
  char home[] = "/tmp/ae_home_XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  const ScopedEnv env("HOME", home);
  const std::string logdir = std::string(home) + kTunerLogFolder;
  { StageProbe none; }
  {
    // The folder is the tuners' to make: without it nothing is written and
    // nothing is created.
    crv::testing::LogCapture log;
    DumpWithBothSwitches();
    EXPECT_TRUE(log.ContainsError("dump param err: open logfile failed")) << log.Text();
    EXPECT_TRUE(FilesIn(home).empty());
  }
  ASSERT_TRUE(std::filesystem::create_directories(logdir));
  // Dumps of other days stay; a file of the dump's own name is replaced.
  for (int i = 0; i < 12; ++i) {
    std::ofstream(logdir + "/ae_dump_2000010" + std::to_string(i % 10) + "_00000" + std::to_string(i / 10) + ".log")
        << "old";
  }
  const std::time_t t0 = std::time(nullptr);
  std::vector<std::string> candidates;
  for (std::time_t t = t0; t <= t0 + 5; ++t) {
    candidates.push_back(logdir + "/ae_dump_" + DumpStamp(t) + ".log");
    std::ofstream(candidates.back()) << std::string(200000, 'x');
  }
  auto& block = vxc::origin_v3::crvimg_a3_param;
  const vxc::origin_v3::crvimg_param_t keep = block;
  // Distinct values in every row and column of the green-scene tables.
  for (int k = 0; k < 5; ++k) {
    for (int i = 0; i < 5; ++i) {
      block.green_evc_info.green_wb_thr[k][i] = static_cast<uint16_t>(300 + 10 * k + i);
      block.green_evc_info.green_evc_lut[k][i] = static_cast<uint16_t>(200 + 10 * k + i);
    }
  }
  const auto green = block.green_evc_info;
  crv::testing::LogCapture log;
  DumpWithBothSwitches();
  block = keep;
  EXPECT_EQ(FilesIn(logdir).size(), 12u + candidates.size());
  std::string dumped, s;
  for (const std::string& c : candidates) {
    const std::string text = ReadAll(c);
    if (text.find("xxxxxxxx") == std::string::npos) {
      EXPECT_TRUE(dumped.empty()) << "two dumps: " << dumped << " and " << c;
      dumped = c;
      s = text;
    }
  }
  ASSERT_FALSE(dumped.empty());
  EXPECT_TRUE(log.Contains("------------------>" + dumped + "\n")) << log.Text();
  EXPECT_EQ(s.rfind("============================== dump ae param... ==============================\n", 0), 0u);
  EXPECT_NE(s.find("algo_log_enable: 1\n"), std::string::npos);
  EXPECT_NE(s.find("\tlumaratio_thr.luma_ratio_max: "), std::string::npos);
  EXPECT_NE(s.find("reverse_src_evmap_enable: 0\n"), std::string::npos);
  // A table block: the face tone curve's first point-strength table, its
  // first row of four values as "%3d, " each.
  const auto& psl = keep.tonecurve_face.point_strength_lut[0];
  char row[64];
  std::snprintf(row, sizeof(row), "%3d, %3d, %3d, %3d, ", int(psl[0][0]), int(psl[0][1]), int(psl[0][2]), int(psl[0][3]));
  EXPECT_NE(s.find(std::string("\ttonecurve_face.point_strength_lut:\n\t\ttonecurve.point_strength_lut_0:\n\t\t") + row +
                   "\n"),
            std::string::npos)
      << row;
  // The green-scene block whole: of each table the first value of every
  // row, on one line.
  char green_block[512];
  std::snprintf(green_block, sizeof(green_block),
                "\n\ngreen_evc_info\n\tgreen_evc_info.green_evc_en:%d\n"
                "\tgreen_evc_info.lv: %4d, %4d, %4d, %4d, %4d\n"
                "\tgreen_evc_info.green_wb_thr:\n\t%3d,%3d,%3d,%3d,%3d,\n"
                "\tgreen_evc_info.green_evc_lut:\n\t%3d,%3d,%3d,%3d,%3d,\n\nsky\n",
                int(green.green_evc_en), int(green.lv[0]), int(green.lv[1]), int(green.lv[2]), int(green.lv[3]),
                int(green.lv[4]), 300, 310, 320, 330, 340, 200, 210, 220, 230, 240);
  EXPECT_NE(s.find(green_block), std::string::npos) << s.substr(s.find("green_evc_info"), 400);
  std::filesystem::remove_all(home);
}

// The path is formed in 256 bytes: one of 256 characters or more is cut to
// its first 255, said in the log, and that name is written.
TEST(AeDump, APathTooLongForItsBufferIsCutAndUsed) {
  // The name as it is when whole; '9' stands for any digit.
  const std::string whole = "ae_dump_99999999_999999.log";
  const size_t lengths[] = {255, 256, 259, 262};
  for (const size_t path_len : lengths) {
    SCOPED_TRACE(path_len);
    char base[] = "/tmp/ae_home_XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const size_t tail = std::strlen(kTunerLogFolder) + 1 + whole.size();
    std::string home = std::string(base) + "/";
    home += std::string(path_len - tail - home.size(), 'h');
    const std::string logdir = home + kTunerLogFolder;
    ASSERT_TRUE(std::filesystem::create_directories(logdir));
    const ScopedEnv env("HOME", home);
    crv::testing::LogCapture log;
    DumpWithBothSwitches();
    EXPECT_EQ(log.ContainsError("路径拼接长度超限"), path_len >= 256) << log.Text();
    const auto files = FilesIn(logdir);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    const std::string want = whole.substr(0, whole.size() - (std::min<size_t>(path_len, 255) < path_len ? path_len - 255 : 0));
    ASSERT_EQ(name.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(want[i] == '9' ? std::isdigit(static_cast<unsigned char>(name[i])) != 0 : name[i] == want[i]) << name;
    }
    EXPECT_EQ(ReadAll(files[0]).rfind("============================== dump ae param...", 0), 0u);
    std::filesystem::remove_all(base);
  }
}

TEST(AeDump, WithoutAHomeNothingIsWritten) {
  char cwd_dir[] = "/tmp/ae_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(cwd_dir), nullptr);
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(cwd_dir);
  const char* old = std::getenv("HOME");
  const std::string keep = old != nullptr ? old : "";
  unsetenv("HOME");
  crv::testing::LogCapture log;
  DumpWithBothSwitches();
  if (old != nullptr) setenv("HOME", keep.c_str(), 1);
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(log.ContainsError("无法获取用户目录")) << log.Text();
  EXPECT_FALSE(log.Contains("------------------>"));
  EXPECT_FALSE(log.Contains("dump param err"));
  EXPECT_TRUE(FilesIn(cwd_dir).empty());
  std::filesystem::remove_all(cwd_dir);
}

}  // namespace

namespace {

TEST(AeEvMap, RadialGainOfTheLensMaps) {
  vxc::CrvImg_BeISP_StaticData_t sd{};
  vxc::CrvImg_BeISP_DynamicData_t dd{};
  sd.isp_mode = 0x0110;  // radial EV maps, one exposure
  sd.evmap_extent = 2048;  // lens grid 1024 wide, centre 512
  sd.evmap_exp_c = 4;
  sd.evmap_exp_e = 4;  // step 16 px
  sd.evmap_count_n = 20;
  sd.evmap_count_e = 10;  // full gain from 320 px on
  sd.evmap_dx[1] = 16;  // lens 1 one sample to the right
  dd.evmap_gain[0] = dd.evmap_gain[1] = 2.0f;
  dd.evmap_power[0] = dd.evmap_power[1] = 1.0f;
  dd.ev_ratio[0] = 1.0f;
  dd.ev_ratio[1] = 0.5f;  // below 1 counts as 1
  std::vector<cv::Mat> maps;
  ASSERT_EQ(vxc::AutoExposureBase::CalcEvMap(sd, dd, maps, CV_16U).code_, 0);
  ASSERT_EQ(maps.size(), 2u);
  ASSERT_EQ(maps[0].size(), cv::Size(65, 65));
  ASSERT_EQ(maps[0].type(), CV_16UC1);
  // Gain 1 at the centre (16384), 1.5 half way out, 2 at and past 320 px.
  EXPECT_NEAR(maps[0].at<uint16_t>(32, 32), 16384, 1);
  EXPECT_NEAR(maps[0].at<uint16_t>(32, 42), 16384 * 1.5, 16);
  EXPECT_NEAR(maps[0].at<uint16_t>(32, 52), 32768, 16);
  EXPECT_NEAR(maps[0].at<uint16_t>(0, 0), 32768, 16);
  EXPECT_NEAR(maps[1].at<uint16_t>(32, 33), 16384, 1);
  std::vector<cv::Mat> f;
  ASSERT_EQ(vxc::AutoExposureBase::CalcEvMap(sd, dd, f, CV_32F).code_, 0);
  EXPECT_NEAR(f[0].at<float>(32, 32), 0.25f, 1e-6);
  std::vector<cv::Mat> bytes;
  ASSERT_EQ(vxc::AutoExposureBase::CalcEvMap(sd, dd, bytes, CV_8UC2).code_, 0);
  ASSERT_EQ(bytes[0].type(), CV_8UC2);
  EXPECT_EQ(std::memcmp(bytes[0].data, maps[0].data, 65 * 65 * 2), 0);
  // Exponents of 0 name no weight: neutral maps, no shift by -1.
  for (auto bad : {std::pair<int, int>{0, 4}, {4, 0}, {40, 4}}) {
    sd.evmap_exp_c = static_cast<uint16_t>(bad.first);
    sd.evmap_exp_e = static_cast<uint16_t>(bad.second);
    ASSERT_EQ(vxc::AutoExposureBase::CalcEvMap(sd, dd, maps, CV_16U).code_, 0);
    EXPECT_EQ(cv::countNonZero(maps[0] != 16384), 0) << bad.first << " " << bad.second;
  }
  // Another EV-map mode: neutral too.
  sd.evmap_exp_c = sd.evmap_exp_e = 4;
  sd.isp_mode = 0x0210;
  ASSERT_EQ(vxc::AutoExposureBase::CalcEvMap(sd, dd, maps, CV_16U).code_, 0);
  EXPECT_EQ(cv::countNonZero(maps[0] != 16384), 0);
}

// The records' radial profiles against numpy: a positive full-gain radius,
// a negative one (the whole lens at its edge gain), a radius of 0, a gain
// below 1 with a soft exponent, the second step rule, a step exponent,
// saturation, gains or exponents that are not numbers, a radius of 0
// under the exponent 0, and a gain of 80 that 16 bits cannot hold.
TEST(AeEvMap, LensMapsFollowTheRecordsRadialProfile) {
  struct Case {
    uint16_t mode, extent, c, e;
    int n, n_e, dx0, dx1, dy0, dy1;
    float g0, g1, p0, p1, u0, u1;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {0x0110, 2048, 4, 4, 20, 10, 0, 16, 0, 0, 2.0f, 2.0f, 1.0f, 1.0f, 1.0f, 0.5f},
      {0x0110, 2048, 6, 2, 2, 10, 0, 0, 0, -20, 1.5f, 3.0f, 1.0f, 2.0f, 1.0f, 1.25f},  // radius -7.375
      {0x0110, 2048, 4, 4, 0, 0, 0, 0, 0, 0, 2.0f, 0.5f, 1.0f, 1.0f, 1.0f, 2.0f},      // radius 0
      {0x0110, 2048, 3, 5, 40, 12, -30, 25, 7, -9, 0.6f, 1.8f, 0.5f, 2.5f, 1.7f, 1.0f},
      {0x0110, 4096, 1, 5, 200, 30, 5, -5, 0, 3, 1.4f, 1.0f, 0.75f, 1.0f, 1.0f, 3.0f},  // step 8
      {0x0110, 2048, 4, 4, 20, 10, 0, 0, 0, 0, 1.9f, 2.2f, inf, 0.0f, 1.0f, 1.0f},      // a step profile
      {0x0110, 2048, 4, 4, 20, 10, 0, 0, 0, 0, 8.0f, 2.0f, 1.0f, 1.0f, 1.0f, 3.0f},     // saturated edges
      {0x0110, 2048, 4, 4, 20, 10, 0, 0, 0, 0, nan, inf, 1.0f, 1.0f, 1.0f, 1.0f},
      {0x0110, 2048, 4, 4, 20, 10, 0, 0, 0, 0, 2.0f, -inf, nan, 1.0f, 1.5f, 1.0f},
      {0x0210, 2048, 4, 4, 20, 10, 0, 0, 0, 0, 2.0f, 2.0f, 1.0f, 1.0f, 2.0f, 2.0f},     // no radial model
      {0x0110, 2048, 4, 4, 0, 0, 0, 0, 0, 0, 2.0f, 0.5f, 0.0f, 1.0f, 1.0f, 1.0f},      // radius 0, exponents 0 and 1
      {0x0110, 2048, 4, 4, 20, 10, 0, 0, 0, 0, 80.0f, 16.0f, 1.0f, 1.0f, 1.0f, 5.0f},   // gain 80 past 16 bits
  };
  char dir[] = "/tmp/ae_evmap_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const auto num = [](float v) -> std::string {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    std::ostringstream o;
    o.precision(9);
    o << v;
    return o.str();
  };
  {
    std::ofstream f(std::string(dir) + "/cases.json");
    f << "[";
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& k = cases[i];
      f << (i ? "," : "") << "{\"mode\":" << k.mode << ",\"extent\":" << k.extent << ",\"c\":" << k.c
        << ",\"e\":" << k.e << ",\"n\":" << k.n << ",\"n_e\":" << k.n_e << ",\"dx\":[" << k.dx0 << "," << k.dx1
        << "],\"dy\":[" << k.dy0 << "," << k.dy1 << "],\"gain\":[" << num(k.g0) << "," << num(k.g1)
        << "],\"power\":[" << num(k.p0) << "," << num(k.p1) << "],\"ratio\":[" << num(k.u0) << "," << num(k.u1)
        << "]}";
    }
    f << "]";
  }
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AE_TEST_DIR + "/ae_evmap_oracle.py " + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint16_t> want(cases.size() * 2 * 65 * 65);
  {
    std::ifstream f(std::string(dir) + "/raw.bin", std::ios::binary);
    f.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size() * 2));
    ASSERT_TRUE(f && f.peek() == EOF);
  }
  std::filesystem::remove_all(dir);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    vxc::CrvImg_BeISP_StaticData_t sd{};
    vxc::CrvImg_BeISP_DynamicData_t dd{};
    sd.isp_mode = k.mode;
    sd.evmap_extent = k.extent;
    sd.evmap_exp_c = k.c;
    sd.evmap_exp_e = k.e;
    sd.evmap_count_n = static_cast<uint8_t>(k.n);
    sd.evmap_count_e = static_cast<uint16_t>(k.n_e);
    sd.evmap_dx[0] = static_cast<int8_t>(k.dx0);
    sd.evmap_dx[1] = static_cast<int8_t>(k.dx1);
    sd.evmap_dy[0] = static_cast<int8_t>(k.dy0);
    sd.evmap_dy[1] = static_cast<int8_t>(k.dy1);
    dd.evmap_gain[0] = k.g0;
    dd.evmap_gain[1] = k.g1;
    dd.evmap_power[0] = k.p0;
    dd.evmap_power[1] = k.p1;
    dd.ev_ratio[0] = k.u0;
    dd.ev_ratio[1] = k.u1;
    std::vector<cv::Mat> unit, fixed;
    ASSERT_EQ(vxc::AutoExposureBase::CalcEvMap(sd, dd, unit, CV_32F).code_, 0);
    ASSERT_EQ(vxc::AutoExposureBase::CalcEvMap(sd, dd, fixed, CV_16U).code_, 0);
    ASSERT_EQ(unit.size(), 2u);
    ASSERT_EQ(fixed.size(), 2u);
    for (int lens = 0; lens < 2; ++lens) {
      const cv::Mat expected(65, 65, CV_16U, want.data() + (i * 2 + lens) * 65 * 65);
      cv::Mat got_raw;
      unit[lens].convertTo(got_raw, CV_64F, 4096.0);  // raw / 4096 is exact in single precision
      cv::Mat expected64, expected16;
      expected.convertTo(expected64, CV_64F);
      EXPECT_EQ(cv::norm(got_raw, expected64, cv::NORM_INF), 0.0) << "case " << i << " lens " << lens;
      expected.convertTo(expected16, CV_16U, 65535.0 / 4096.0);  // OpenCV's rounding and saturation
      EXPECT_EQ(cv::norm(fixed[lens], expected16, cv::NORM_INF), 0.0) << "case " << i << " lens " << lens;
    }
  }
  // The negative radius puts lens 0 at 1.5 and lens 1 at 3 x 1.25 everywhere.
  EXPECT_EQ(want[2 * 65 * 65 + 32 * 65 + 32], 1536);
  EXPECT_EQ(want[3 * 65 * 65], static_cast<uint16_t>(3.0 * 1.25 * 1024));
  // A radius of 0: under the exponent 0 every radius has the edge gain 2,
  // under the exponent 1 the profile is 0/0 and flat.
  EXPECT_EQ(want[20 * 65 * 65 + 17 * 65 + 40], 2048);
  EXPECT_EQ(want[21 * 65 * 65 + 17 * 65 + 40], 1024);
  // A gain of 80 (80 x 1 and 16 x 5) is past what 16 bits hold: the edges
  // stay at the largest value instead of wrapping round to a gain of 16.
  EXPECT_EQ(want[22 * 65 * 65], 65535);
  EXPECT_EQ(want[23 * 65 * 65], 65535);
  EXPECT_EQ(want[22 * 65 * 65 + 32 * 65 + 32], 1024);
  EXPECT_EQ(want[23 * 65 * 65 + 32 * 65 + 32], 5120);
}

TEST(AeEvMap, ReverseDividesByTheMap) {
  StageProbe p;
  cv::Mat img(4, 4, CV_16U, cv::Scalar(20000));
  cv::Mat map(2, 2, CV_16U, cv::Scalar(2048));
  map.at<uint16_t>(0, 0) = 500;  // at most 1024 counts as gain 1
  double mean = 0;
  const cv::Mat r = p.ReverseEvmap(img, cv::Mat(4, 4, CV_16U, cv::Scalar(2048)), mean, true);
  EXPECT_EQ(mean, 1024.0);
  EXPECT_EQ(r.at<uint16_t>(1, 1), 10000);
  const cv::Mat keep = p.ReverseEvmap(img, cv::Mat(4, 4, CV_16U, cv::Scalar(700)), mean, true);
  EXPECT_EQ(keep.at<uint16_t>(2, 2), 20000);
  EXPECT_TRUE(p.ReverseEvmap(img, cv::Mat(4, 4, CV_32F), mean, true).empty());
  // Just above gain 1: 20000 * 1024 / 1025, truncated.
  const cv::Mat above = p.ReverseEvmap(img, cv::Mat(4, 4, CV_16U, cv::Scalar(1025)), mean, true);
  EXPECT_EQ(above.at<uint16_t>(3, 3), 19980);
  // Without the unit mean the map's own mean is the numerator: a map of
  // 1024 and 3072 in halves has mean 2048, so the 3072 half gives
  // 20000 * 2048 / 3072 and the other half doubles.
  cv::Mat halves(4, 4, CV_16U, cv::Scalar(1024));
  halves.colRange(2, 4).setTo(3072);
  const cv::Mat by_mean = p.ReverseEvmap(img, halves, mean, false);
  EXPECT_EQ(mean, 2048.0);
  EXPECT_EQ(by_mean.at<uint16_t>(0, 0), 40000);
  EXPECT_EQ(by_mean.at<uint16_t>(0, 3), 13333);
  // Three channels share one factor; a result past 65535 stops there.
  cv::Mat bgr(4, 4, CV_16UC3, cv::Scalar(100, 20000, 40000));
  const cv::Mat b = p.ReverseEvmap(bgr, halves, mean, false);
  EXPECT_EQ(b.at<cv::Vec3w>(1, 0), cv::Vec3w(200, 40000, 65535));
  EXPECT_EQ(b.at<cv::Vec3w>(1, 3), cv::Vec3w(66, 13333, 26666));
  // An 8-bit image comes back as an unchanged copy.
  const cv::Mat bytes(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat c8 = p.ReverseEvmap(bytes, cv::Mat(4, 4, CV_16U, cv::Scalar(4096)), mean, true);
  ASSERT_EQ(c8.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(c8, bytes, cv::NORM_INF), 0);
  EXPECT_NE(c8.data, bytes.data);
}

}  // namespace

namespace {

TEST(AeEvMap, OrientationHistories) {
  StageProbe p;
  vxc::ae::AeParams params;
  EXPECT_EQ(vxc::AutoExposureBase::ConvertToGlmQuat({1, 2, 3}).w, 1.0f);
  const glm::quat id = vxc::AutoExposureBase::ConvertToGlmQuat({1, 0, 0, 0});
  const glm::quat z90 = vxc::AutoExposureBase::ConvertToGlmQuat({0.7071068, 0, 0, 0.7071068});
  EXPECT_NEAR(vxc::AutoExposureBase::CalaulateRotationAngle(id, z90), 90.0, 1e-3);
  EXPECT_NEAR(vxc::AutoExposureBase::CalaulateRotationAngle(z90, -z90), 0.0, 1e-2);
  // glm's own rotation agrees.
  const glm::quat g = glm::angleAxis(glm::radians(30.0f), glm::vec3(0, 1, 0));
  EXPECT_NEAR(vxc::AutoExposureBase::CalaulateRotationAngle(id, g), 30.0, 1e-3);
  // Two turns that both have parts about every axis: the angle between
  // them is glm's angle of the relative rotation.
  const glm::vec3 axes[] = {glm::normalize(glm::vec3(1, 2, 3)), glm::normalize(glm::vec3(-2, 1, 0.5f)),
                            glm::normalize(glm::vec3(0.3f, -1, 2))};
  const float turns[][2] = {{20, 75}, {-40, 10}, {120, 130}};
  for (const glm::vec3& u : axes)
    for (const glm::vec3& v : axes)
      for (const auto& t : turns) {
        const glm::quat qa = glm::angleAxis(glm::radians(t[0]), u), qb = glm::angleAxis(glm::radians(t[1]), v);
        double want = glm::degrees(glm::angle(glm::inverse(qa) * qb));
        if (want > 180) want = 360 - want;
        EXPECT_NEAR(vxc::AutoExposureBase::CalaulateRotationAngle(qa, qb), want, 0.05) << t[0] << " " << t[1];
      }
  for (int k = 0; k < 12; ++k) {
    const glm::quat q = glm::angleAxis(glm::radians(3.0f * k), glm::vec3(0, 0, 1));
    params.rot_a_ = {q.w, q.x, q.y, q.z};
    params.rot_b_ = {1, 0, 0, 0};
    p.InitGlmParams(params);
    if (k == 0) {
      EXPECT_EQ(p.quat_history_a_.size(), 1u);
      EXPECT_TRUE(p.angle_history_a_.empty());
    }
  }
  EXPECT_EQ(p.quat_history_a_.size(), 10u);
  EXPECT_EQ(p.angle_history_b_.size(), 10u);
  EXPECT_NEAR(p.angle_history_a_.back(), 3.0, 1e-2);
  EXPECT_NEAR(p.angle_history_b_.back(), 0.0, 1e-2);
}

}  // namespace
