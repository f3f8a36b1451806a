// The auto-exposure pipeline's handle on the white-balance engine: its own
// tuning record, its gain factors, the blending between camera and engine,
// and the colour-matrix inversion.

#include <array>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auto_exposure_awb.h"
#include "awb_offline_bp/corv_awb/src/corv_awb.h"
#include "awb_mixing.h"
#include "llog/log_capture.h"

namespace {

// A dynamic ISP record of 220 bytes with the fields the adapter reads.
struct DynRecord {
  alignas(8) uint8_t b[220] = {};
  DynRecord(uint16_t wb_rg, uint16_t wb_bg, float ev) {
    const float factor = 1.0f;
    const uint32_t count = static_cast<uint32_t>(ev * 100);
    std::memcpy(b + 11, &factor, 4);
    std::memcpy(b + 15, &count, 4);
    const int16_t ccm[6] = {1024, 0, 0, 1024, 0, 1024};
    std::memcpy(b + 180, ccm, 12);
    std::memcpy(b + 192, &wb_rg, 2);
    std::memcpy(b + 194, &wb_bg, 2);
  }
  vxc::CrvImg_BeISP_DynamicData_t* get() { return reinterpret_cast<vxc::CrvImg_BeISP_DynamicData_t*>(b); }
};

cv::Mat Stats(const std::string& png) {
  cv::Mat img = cv::imread("/usr/lib/python3/dist-packages/skimage/data/" + png, cv::IMREAD_COLOR);
  EXPECT_FALSE(img.empty());
  cv::Mat small;
  cv::resize(img, small, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
  return small;
}

TEST(AwbAdapter, EachAdapterReadsItsOwnTuning) {
  vxc::AutoExposureAwb plain("");
  EXPECT_EQ(plain.error().code_, 0);
  EXPECT_EQ(plain.GetAwbParam()->wb_init.rg, g_crvawb_param_imx06cm_hdr.wb_init.rg);
  // A damaged text is reported and leaves the compiled-in values.
  vxc::AutoExposureAwb bad(R"({"awb_params": {"wb_init": )");
  EXPECT_NE(bad.error().code_, 0);
  EXPECT_EQ(std::memcmp(bad.GetAwbParam(), &g_crvawb_param_imx06cm_hdr, sizeof(crvawb_param_s)), 0);
  vxc::AutoExposureAwb hostile(R"({"awb_params": {"ls_remove_num": 60000}})");
  EXPECT_NE(hostile.error().code_, 0);
  EXPECT_EQ(hostile.GetAwbParam()->ls_remove_num, g_crvawb_param_imx06cm_hdr.ls_remove_num);
  // Two adapters never share a record.
  EXPECT_NE(plain.GetAwbParam(), bad.GetAwbParam());
  plain.GetAwbParam()->p3_params.enable = 1;
  EXPECT_EQ(bad.GetAwbParam()->p3_params.enable, 0);
  EXPECT_EQ(g_crvawb_param_imx06cm_hdr.p3_params.enable, 0);
}

TEST(AwbAdapter, DefaultFactorsAreOneAndReportTheEngine) {
  vxc::AutoExposureAwb awb("");
  DynRecord dyn(2048, 2048, 100.0f);
  const cv::Mat stats = Stats("coffee.png");
  float rg = 0, bg = 0;
  unsigned short grw_rg = 0, grw_bg = 0, tg_rg = 0, tg_bg = 0;
  unsigned int status = 7;
  for (int i = 0; i < 5; ++i) awb.GetAwbGain(stats, dyn.get(), rg, bg, grw_rg, grw_bg, tg_rg, tg_bg, status);
  EXPECT_EQ(rg, 1.0f);
  EXPECT_EQ(bg, 1.0f);
  EXPECT_EQ(status, 0u);
  EXPECT_GT(grw_rg, 0);
  EXPECT_GT(tg_rg, 0);
  // A larger statistics picture is shrunk and scaled to 8 bits first.
  cv::Mat big16;
  cv::resize(stats, big16, cv::Size(64, 48));
  big16.convertTo(big16, CV_16UC3, 256);
  awb.GetAwbGain(big16, dyn.get(), rg, bg, grw_rg, grw_bg, tg_rg, tg_bg, status);
  EXPECT_EQ(rg, 1.0f);
  // Camera gains below 100 skip the step but the call still answers.
  DynRecord tiny(49, 49, 100.0f);
  awb.GetAwbGain(stats, tiny.get(), rg, bg, grw_rg, grw_bg, tg_rg, tg_bg, status);
  EXPECT_EQ(rg, 1.0f);
}

TEST(AwbAdapter, BlendTowardsTheEngineTakesTwentyFiveCalls) {
  vxc::AutoExposureAwb awb("");
  unsigned short grw_rg = 5000, grw_bg = 5000;
  unsigned int in_grw_rg = 5000, in_grw_bg = 5000, in_rg = 4096, in_bg = 4096, calc_rg = 6000, calc_bg = 3000;
  unsigned int out_rg = 0, out_bg = 0;
  unsigned char water = 0;
  int s = -1;
  float c = -1;
  // Three calm calls: keep the camera gains.
  for (int i = 0; i < 3; ++i)
    awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(out_rg, in_rg);
  // The gray worlds drift apart past "up": blend towards the engine.
  grw_rg = 9000;
  awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(out_rg, calc_rg);
  int calls = 0;
  while (s == 2 && calls < 100) {
    awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
    ++calls;
  }
  EXPECT_EQ(calls, 25);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(c, 1.0f);
  // Going under water turns back to the camera.
  water = 1;
  awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(out_rg, in_rg);
  // Back towards the camera: every call of the way hands out the camera's
  // gains, and the share grows by the same step until the camera has it.
  calls = 0;
  while (s == 3 && calls < 100) {
    out_rg = out_bg = 1;
    awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
    EXPECT_EQ(out_rg, in_rg) << calls;
    EXPECT_EQ(out_bg, in_bg) << calls;
    ++calls;
  }
  EXPECT_EQ(calls, 25);
  EXPECT_EQ(s, 0);
}

// Halfway towards the engine, either a gray-world distance that falls
// below "down" or going under water turns back to the camera, from the
// share reached: the way back starts at one minus it.
TEST(AwbAdapter, BlendTowardsTheEngineTurnsBackHalfway) {
  for (const bool by_water : {false, true}) {
    vxc::AutoExposureAwb awb("");
    unsigned short grw_rg = 5000, grw_bg = 5000;
    unsigned int in_grw_rg = 5000, in_grw_bg = 5000, in_rg = 4096, in_bg = 4096, calc_rg = 6000, calc_bg = 3000;
    unsigned int out_rg = 0, out_bg = 0;
    unsigned char water = 0;
    int s = -1;
    float c = -1;
    for (int i = 0; i < 3; ++i)
      awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
    grw_rg = 9000;  // 4000 apart: past "up" (1300)
    for (int i = 0; i < 6; ++i)
      awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
    ASSERT_EQ(s, 2) << by_water;
    EXPECT_NEAR(c, 5 * 0.04f, 1e-5) << by_water;
    if (by_water) {
      water = 1;
    } else {
      grw_rg = 5500;  // 500 apart: below "down" (900)
    }
    awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
    EXPECT_EQ(s, 3) << by_water;
    EXPECT_EQ(out_rg, in_rg) << by_water;
    EXPECT_EQ(out_bg, in_bg) << by_water;
    EXPECT_NEAR(c, 1 - 6 * 0.04f, 1e-5) << by_water;
    // And on the way back, coming up from under water or a gray-world
    // distance that falls below "in" turns towards the engine again, from
    // one minus the camera's share.
    if (by_water) {
      water = 0;
    } else {
      grw_rg = 9000;
      awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
      ASSERT_EQ(s, 3);
      grw_rg = 5500;  // from 4000 apart to 500: below "in" (2400)
    }
    awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
    EXPECT_EQ(s, 2) << by_water;
    EXPECT_EQ(out_rg, calc_rg) << by_water;
    EXPECT_NEAR(c, by_water ? 1 - 0.80f : 1 - 0.84f, 1e-5) << by_water;
  }
}

// A statistics picture of 32 x 24 is used as it is; any other size is
// shrunk to it and taken as 16-bit. The same scene both ways gives the
// engine the same gray world and target. The information lines are
// written only with the record's log switch on.
TEST(AwbAdapter, StatisticsOfEitherSizeAndTheLogSwitch) {
  const cv::Mat stats = Stats("coffee.png");
  cv::Mat big16;
  cv::resize(stats, big16, cv::Size(64, 48), 0, 0, cv::INTER_NEAREST);
  big16.convertTo(big16, CV_16UC3, 256);
  DynRecord dyn(2048, 2048, 100.0f);
  unsigned short grw[2][2] = {}, tg[2][2] = {};
  for (int k = 0; k < 2; ++k) {
    vxc::AutoExposureAwb awb("");
    float rg = 0, bg = 0;
    unsigned int status = 0;
    for (int i = 0; i < 5; ++i)
      awb.GetAwbGain(k == 0 ? stats : big16, dyn.get(), rg, bg, grw[k][0], grw[k][1], tg[k][0], tg[k][1], status);
  }
  EXPECT_GT(grw[0][0], 0);
  EXPECT_EQ(grw[0][0], grw[1][0]);
  EXPECT_EQ(grw[0][1], grw[1][1]);
  EXPECT_EQ(tg[0][0], tg[1][0]);
  EXPECT_EQ(tg[0][1], tg[1][1]);

  for (const bool on : {false, true}) {
    vxc::AutoExposureAwb awb("");
    awb.GetAwbParam()->p3_params.enable = 1;
    awb.GetAwbParam()->ae_params.algo_log_enable = on ? 1 : 0;
    crv::testing::LogCapture log;
    float rg = 0, bg = 0;
    unsigned short a = 0, b = 0, t = 0, u = 0;
    unsigned int status = 0;
    awb.GetAwbGain(stats, dyn.get(), rg, bg, a, b, t, u, status);
    EXPECT_EQ(log.Contains("[WBALGO] grw["), on) << log.Text();
    EXPECT_EQ(log.Contains("[WBALGO]final awb"), on) << log.Text();
  }
}

// The camera's gains, doubled to 4096 = 1.0, must each be at least 100 for
// the engine to be stepped; a gain below that is reported on the standard
// output with both values and the engine is left alone.
TEST(AwbAdapter, CameraGainsBelowOneHundredAreRefusedOnTheStandardOutput) {
  const cv::Mat stats = Stats("coffee.png");
  const struct {
    uint16_t wb_rg, wb_bg;
    const char* line;  // nullptr: the engine is stepped
  } cases[] = {{50, 50, nullptr},
               {49, 50, "error: invalid input rg bg: 98 100\n"},
               {50, 49, "error: invalid input rg bg: 100 98\n"},
               {2048, 2048, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.wb_rg) + " " + std::to_string(c.wb_bg));
    DynRecord dyn(c.wb_rg, c.wb_bg, 100.0f);
    vxc::AutoExposureAwb awb("");
    float rg = 0, bg = 0;
    unsigned short a = 0, b = 0, t = 0, u = 0;
    unsigned int status = 0;
    testing::internal::CaptureStdout();
    awb.GetAwbGain(stats, dyn.get(), rg, bg, a, b, t, u, status);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.line == nullptr) {
      EXPECT_EQ(std::string::npos, out.find("invalid input rg bg")) << out;
    } else {
      EXPECT_NE(std::string::npos, out.find(c.line)) << out;
    }
  }
}

TEST(AwbAdapter, ColourMatrixInversionUndoesTheMatrix) {
  vxc::AutoExposureAwb awb("");
  DynRecord dyn(2048, 2048, 100.0f);
  const int16_t ccm[6] = {1400, -300, -200, 1350, -100, 1250};
  std::memcpy(dyn.b + 180, ccm, 12);
  cv::Mat img8 = cv::imread("/usr/lib/python3/dist-packages/skimage/data/chelsea.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(img8.empty());
  cv::Mat orig;
  // Lifted off black so that the matrix pushes no value out of range.
  img8.convertTo(orig, CV_16UC3, 64, 8192);
  // The camera's matrix, applied with OpenCV.
  const cv::Matx33f M(1400, -300, 1024 - 1400 + 300, -200, 1350, 1024 + 200 - 1350, -100, 1024 + 100 - 1250, 1250);
  cv::Mat f, mixed;
  orig.convertTo(f, CV_32FC3);
  cv::transform(f, f, M * (1.0f / 1024));
  f.convertTo(mixed, CV_16UC3);
  cv::Mat out;
  awb.ProcessAwbBeCcmInvert(mixed, dyn.get(), out);
  cv::Mat diff;
  cv::absdiff(out, orig, diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  double lo = 0, hi = 0;
  cv::minMaxLoc(f.reshape(1), &lo, &hi);
  ASSERT_GT(lo, 0.0);
  ASSERT_LT(hi, 65535.0);
  EXPECT_LE(worst, 2.0);
  // The identity leaves the picture alone.
  DynRecord id(2048, 2048, 100.0f);
  cv::Mat copy = orig.clone(), same;
  awb.ProcessAwbBeCcmInvert(copy, id.get(), same);
  EXPECT_EQ(cv::norm(same, orig, cv::NORM_INF), 0.0);
}

// A back-end step on the camera's full-size 16-bit picture: shrunk to
// 32 x 24 by area means, the camera's colour matrix undone, taken to 8 bits
// and stepped with the camera's gains. The engine's gray-world and target
// gains then are those of steps on the picture before the matrix, shrunk by
// OpenCV; the picture with the matrix left in, or shrunk by point samples,
// gives others. A call with camera gains below 100 reads the engine without
// a step of its own. Pictures: a photograph, and a gray field whose 14 x 14
// cells each have a red corner that only an area mean sees.
TEST(AwbAdapter, BackEndStepUndoesTheMatrixOnTheShrunkPicture) {
  DynRecord dyn(2200, 1800, 150.0f);
  const int16_t ccm[6] = {1500, -350, -250, 1400, -150, 1350};
  std::memcpy(dyn.b + 180, ccm, 12);
  const cv::Matx33f M(1500, -350, 1024 - 1500 + 350, -250, 1400, 1024 + 250 - 1400, -150, 1024 + 150 - 1350, 1350);
  cv::Mat photo8 = cv::imread("/usr/lib/python3/dist-packages/skimage/data/chelsea.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(photo8.empty());
  cv::Mat photo, cells(24 * 14, 32 * 14, CV_16UC3, cv::Scalar(20000, 20000, 20000));
  photo8.convertTo(photo, CV_16UC3, 64, 8192);
  for (int y = 0; y < cells.rows; y += 14) {
    for (int x = 0; x < cells.cols; x += 14) cells(cv::Rect(x, y, 5, 5)).setTo(cv::Scalar(12000, 14000, 50000));
  }
  DynRecord tiny(49, 49, 150.0f);
  const int kSteps = 6;  // the engine's estimate settles over a few steps
  float rg = 0, bg = 0;
  unsigned int status = 0;
  auto steps = [&](const cv::Mat& full16, int interpolation) {
    cv::Mat small, small8;
    cv::resize(full16, small, cv::Size(32, 24), 0, 0, interpolation);
    small.convertTo(small8, CV_8UC3, 1.0 / 256);
    vxc::AutoExposureAwb awb("");
    std::vector<unsigned short> g(4);
    for (int k = 0; k < kSteps; ++k) awb.GetAwbGain(small8, dyn.get(), rg, bg, g[0], g[1], g[2], g[3], status);
    return g;
  };
  auto apart = [](const std::vector<unsigned short>& a, const std::vector<unsigned short>& b) {
    return std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1]));
  };
  for (const cv::Mat* orig : {&photo, &cells}) {
    SCOPED_TRACE(orig == &photo ? "photograph" : "cells");
    cv::Mat f, mixed;
    orig->convertTo(f, CV_32FC3);
    cv::transform(f, f, M * (1.0f / 1024));
    double lo = 0, hi = 0;
    cv::minMaxLoc(f.reshape(1), &lo, &hi);
    ASSERT_GT(lo, 0.0);
    ASSERT_LT(hi, 65535.0);
    f.convertTo(mixed, CV_16UC3);
    std::vector<unsigned short> got(4);
    {
      vxc::AutoExposureAwb awb("");
      unsigned int cam_rg = 0, cam_bg = 0;
      for (int k = 0; k < kSteps; ++k) awb.ProcessAwbBe(mixed, dyn.get(), cam_rg, cam_bg);
      EXPECT_EQ(cam_rg, 4400u);
      EXPECT_EQ(cam_bg, 3600u);
      awb.GetAwbGain(Stats("coffee.png"), tiny.get(), rg, bg, got[0], got[1], got[2], got[3], status);
    }
    const std::vector<unsigned short> want = steps(*orig, cv::INTER_AREA);
    ASSERT_GT(want[0], 0);
    ASSERT_GT(want[1], 0);
    // The two pictures differ by the rounding of the shrunk 16-bit values
    // only, which the 8-bit tiles do not keep.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_GT(apart(steps(mixed, cv::INTER_AREA), want), 0.03 * want[0]);
    if (orig == &cells) EXPECT_GT(apart(steps(*orig, cv::INTER_LINEAR), want), 0.03 * want[0]);
  }
}

TEST(AwbAdapter, TwoAdaptersInTwoThreads) {
  const cv::Mat stats = Stats("astronaut.png");
  auto run = [&](float* out) {
    vxc::AutoExposureAwb awb("");
    awb.GetAwbParam()->p3_params.enable = 1;
    DynRecord dyn(2200, 1900, 100.0f);
    float rg = 0, bg = 0;
    unsigned short a = 0, b = 0, c = 0, d = 0;
    unsigned int st = 0;
    for (int i = 0; i < 30; ++i) awb.GetAwbGain(stats, dyn.get(), rg, bg, a, b, c, d, st);
    out[0] = rg;
    out[1] = bg;
  };
  float x[2], y[2], z[2];
  std::thread t1(run, x), t2(run, y);
  t1.join();
  t2.join();
  run(z);
  EXPECT_EQ(x[0], z[0]);
  EXPECT_EQ(y[0], z[0]);
  EXPECT_EQ(y[1], z[1]);
}

// On the way towards the engine each call mixes the engine's gains with the
// last result by the share reached: c x engine + (1 - c) x last. With every
// weight at 100 and no clamp the mix is the result; the engine's gains are
// read from the call's own log line.
TEST(AwbAdapter, BlendMixesTheEngineGainsWithTheLastResult) {
  const cv::Mat stats = Stats("coffee.png");
  vxc::AutoExposureAwb awb("");
  crvawb_p3_params_s& p3 = awb.GetAwbParam()->p3_params;
  ae_test::EnableAwbMixing(p3);
  awb.GetAwbParam()->ae_params.algo_log_enable = 1;
  DynRecord dyn(2048, 2048, 100.0f);  // camera gains 4096, 4096
  auto set_in_grw = [&](uint32_t rg, uint32_t bg) {
    std::memcpy(dyn.b + 212, &rg, 4);
    std::memcpy(dyn.b + 216, &bg, 4);
  };
  float rg = 0, bg = 0;
  unsigned short grw_rg = 0, grw_bg = 0, t = 0, u = 0;
  unsigned int status = 0;
  // The engine's gray world of the first calls, from a twin adapter.
  std::vector<std::pair<unsigned short, unsigned short>> twin;
  {
    vxc::AutoExposureAwb other("");
    for (int i = 0; i < 3; ++i) {
      other.GetAwbGain(stats, dyn.get(), rg, bg, grw_rg, grw_bg, t, u, status);
      twin.emplace_back(grw_rg, grw_bg);
    }
  }
  // Calm: the camera's gray world is the engine's, the camera's gains are
  // kept.
  for (int i = 0; i < 3; ++i) {
    set_in_grw(twin[i].first, twin[i].second);
    awb.GetAwbGain(stats, dyn.get(), rg, bg, grw_rg, grw_bg, t, u, status);
    ASSERT_EQ(grw_rg, twin[i].first) << i;
    ASSERT_FLOAT_EQ(rg, 1.0f) << i;
    ASSERT_FLOAT_EQ(bg, 1.0f) << i;
  }
  // The gray worlds part: the blend starts from the last result (share 0),
  // then takes one step of the share per call.
  float last_rg = 4096, last_bg = 4096;
  for (int step = 0; step < 4; ++step) {
    set_in_grw(grw_rg + 4000u, grw_bg + 4000u);
    crv::testing::LogCapture log;
    awb.GetAwbGain(stats, dyn.get(), rg, bg, grw_rg, grw_bg, t, u, status);
    const std::string text = log.Text();
    const size_t at = text.rfind("cal_wb[rg=");
    ASSERT_NE(at, std::string::npos) << text;
    unsigned calc_rg = 0, calc_bg = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "cal_wb[rg=%u|bg=%u]", &calc_rg, &calc_bg), 2);
    const float c = step * p3.covrerate_mix;
    const float want_rg = std::floor(c * float(calc_rg) + (1 - c) * last_rg);
    const float want_bg = std::floor(c * float(calc_bg) + (1 - c) * last_bg);
    EXPECT_NEAR(rg * 4096, want_rg, 1.0) << step;
    EXPECT_NEAR(bg * 4096, want_bg, 1.0) << step;
    last_rg = std::floor(rg * 4096 + 0.5f);
    last_bg = std::floor(bg * 4096 + 0.5f);
  }
  // The engine's gains are not the camera's, or the mix would show nothing.
  EXPECT_GT(std::fabs(last_rg - 4096) + std::fabs(last_bg - 4096), 20.0f);
}

// The blend towards the engine starts when the gray-world distance rises
// past "up", not when it reaches it.
TEST(AwbAdapter, BlendStartsOnlyPastUp) {
  for (const int over : {0, 1}) {
    vxc::AutoExposureAwb awb("");
    const unsigned up = awb.GetAwbParam()->p3_params.grw_thr[1];
    unsigned short grw_rg = 5000, grw_bg = 5000;
    unsigned int in_grw_rg = 5000, in_grw_bg = 5000, in_rg = 4096, in_bg = 4096, calc_rg = 6000, calc_bg = 3000;
    unsigned int out_rg = 0, out_bg = 0;
    unsigned char water = 0;
    int s = -1;
    float c = -1;
    for (int i = 0; i < 3; ++i)
      awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
    ASSERT_EQ(s, 0);
    grw_bg = static_cast<unsigned short>(in_grw_bg + up + over);
    awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, c);
    EXPECT_EQ(s, over ? 2 : 0) << over;
    EXPECT_EQ(out_bg, over ? calc_bg : in_bg) << over;
  }
}

// Each statistics pixel becomes one tile of the engine's block: a colour
// cast on the picture moves the engine's gray world by its inverse, as the
// engine does on tiles made directly.
TEST(AwbAdapter, GrayWorldUndoesACastOnTheStatisticsPicture) {
  cv::Mat base;
  Stats("coffee.png").convertTo(base, CV_8UC3, 0.6);
  std::vector<cv::Mat> ch;
  cv::split(base, ch);
  cv::Mat cast_b, cast_r, cast;
  ch[0].convertTo(cast_b, CV_8U, 1.25);
  ch[2].convertTo(cast_r, CV_8U, 0.8);
  cv::merge(std::vector<cv::Mat>{cast_b, ch[1], cast_r}, cast);
  DynRecord dyn(2048, 2048, 100.0f);
  auto gray_world = [&](const cv::Mat& stats) {
    vxc::AutoExposureAwb awb("");
    float rg = 0, bg = 0;
    unsigned short grw_rg = 0, grw_bg = 0, t = 0, u = 0;
    unsigned int status = 0;
    for (int i = 0; i < 6; ++i) awb.GetAwbGain(stats, dyn.get(), rg, bg, grw_rg, grw_bg, t, u, status);
    return std::make_pair(double(grw_rg), double(grw_bg));
  };
  const auto g0 = gray_world(base), g1 = gray_world(cast);
  ASSERT_GT(g0.first, 0.0);
  ASSERT_GT(g0.second, 0.0);
  // The cast as the rounded picture holds it; the engine's tile selection
  // and weights move the estimate by a few percent (3.1 % measured).
  const double kr = cv::sum(cast_r)[0] / cv::sum(ch[2])[0], kb = cv::sum(cast_b)[0] / cv::sum(ch[0])[0];
  EXPECT_NEAR(g1.first / g0.first, 1 / kr, 0.05 / kr);
  EXPECT_NEAR(g1.second / g0.second, 1 / kb, 0.05 / kb);
}

// With the engine in charge each ratio of engine to camera gain is held to
// the adjustment range, also when only the blue one leaves it.
TEST(AwbAdapter, EachRatioIsHeldToTheAdjustmentRange) {
  const cv::Mat stats = Stats("coffee.png");
  for (const bool blue_only : {true, false}) {
    vxc::AutoExposureAwb awb("");
    crvawb_p3_params_s& p3 = awb.GetAwbParam()->p3_params;
    ae_test::EnableAwbMixing(p3);
    awb.GetAwbParam()->ae_params.algo_log_enable = 1;
    DynRecord dyn(2048, 2048, 100.0f);  // camera gains 4096, 4096; its gray world 0: far off
    float rg = 0, bg = 0;
    unsigned short grw_rg = 0, grw_bg = 0, t = 0, u = 0;
    unsigned int status = 0;
    auto call = [&](unsigned& calc_rg, unsigned& calc_bg) {
      crv::testing::LogCapture log;
      awb.GetAwbGain(stats, dyn.get(), rg, bg, grw_rg, grw_bg, t, u, status);
      const std::string text = log.Text();
      const size_t at = text.rfind("cal_wb[rg=");
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(std::sscanf(text.c_str() + at, "cal_wb[rg=%u|bg=%u]", &calc_rg, &calc_bg), 2);
    };
    unsigned calc_rg = 0, calc_bg = 0;
    for (int i = 0; i < 4; ++i) call(calc_rg, calc_bg);
    // The engine alone: the factors are its ratios.
    ASSERT_NEAR(rg, calc_rg / 4096.0f, 1.5f / 4096) << blue_only;
    ASSERT_NEAR(bg, calc_bg / 4096.0f, 1.5f / 4096) << blue_only;
    const float r = calc_rg / 4096.0f, b = calc_bg / 4096.0f;
    ASSERT_GT(std::fabs(r - b), 0.05f);
    // A limit between the two ratios: only one of them is outside.
    const float m = (r + b) / 2;
    const bool blue_high = b > r;
    if (blue_only == blue_high) {
      p3.adj_thresh_min = 0.01f;
      p3.adj_thresh_max = m;
    } else {
      p3.adj_thresh_min = m;
      p3.adj_thresh_max = 100.0f;
    }
    call(calc_rg, calc_bg);
    const float now_r = calc_rg / 4096.0f, now_b = calc_bg / 4096.0f;
    EXPECT_NEAR(rg, blue_only ? now_r : m, 1.5f / 4096) << blue_only;
    EXPECT_NEAR(bg, blue_only ? m : now_b, 1.5f / 4096) << blue_only;
  }
}

// A blend fraction that reaches exactly 1.0 ends the blend on that call,
// towards the engine (state 2 to 1) and back to the camera (3 to 0). The
// line after the move names both distances, both flags, both fractions
// and both states.
TEST(AwbAdapter, ABlendEndsOnTheCallItsFractionReachesOne) {
  struct Case {
    unsigned short start_rg, turn_rg;  // gray-world red gains around 5000
    int blending, settled;
  } cases[] = {{5000, 6500, 2, 1}, {9000, 5500, 3, 0}};
  for (const Case& c : cases) {
    vxc::AutoExposureAwb awb("");
    awb.GetAwbParam()->p3_params.covrerate_mix = 0.25f;
    unsigned short grw_rg = c.start_rg, grw_bg = 5000;
    unsigned int in_grw_rg = 5000, in_grw_bg = 5000, in_rg = 4096, in_bg = 4096, calc_rg = 6000, calc_bg = 3000;
    unsigned int out_rg = 0, out_bg = 0;
    unsigned char water = 0;
    int s = -1;
    float f = -1;
    for (int i = 0; i < 3; ++i)
      awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, f);
    ASSERT_EQ(s, c.blending == 2 ? 0 : 1);
    grw_rg = c.turn_rg;
    awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, f);
    ASSERT_EQ(s, c.blending);
    ASSERT_EQ(f, 0.0f);
    for (const float step : {0.25f, 0.5f}) {
      awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, f);
      ASSERT_EQ(s, c.blending);
      ASSERT_EQ(f, step);
    }
    awb.GetAwbParam()->ae_params.algo_log_enable = 1;
    {
      crv::testing::LogCapture log;
      awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, f);
      const unsigned d = c.turn_rg - 5000;
      const unsigned o_rg = c.blending == 2 ? calc_rg : in_rg, o_bg = c.blending == 2 ? calc_bg : in_bg;
      const std::string line = "[WBALGO] out_tg[" + std::to_string(o_rg) + " rg|" + std::to_string(o_bg) +
                               " bg] grw_thr[" + std::to_string(d) + " prev|" + std::to_string(d) +
                               " curr] under_water[0 prev|0 curr] converrate[0.50 prev|0.75 curr] status[" +
                               std::to_string(c.blending) + " prev|" + std::to_string(c.blending) + " curr]";
      EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
    }
    awb.GetAwbParam()->ae_params.algo_log_enable = 0;
    awb.GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, s, f);
    EXPECT_EQ(s, c.settled) << c.blending;
    EXPECT_EQ(f, 1.0f) << c.blending;
  }
}

// With the blend on and the engine's gains in use, their weight comes from
// the distance between the engine's and the camera's gains, in the default
// table: 0-1000 68, 1000-1600 76, 1600-2200 82, 2200-3600 90, 3600-9000 96
// (96 above it too), at EV 100 scaled by 100 %.
TEST(AwbAdapter, EngineWeightFollowsTheDistanceTable) {
  cv::Mat stats = Stats("coffee.png");
  std::vector<cv::Mat> planes;
  cv::split(stats, planes);
  planes[2] *= 0.5;  // a cast the engine undoes: its red gain goes far from the camera's
  cv::merge(planes, stats);
  auto table = [](unsigned d) {
    const unsigned rows[5][3] = {{0, 1000, 68}, {1000, 1600, 76}, {1600, 2200, 82}, {2200, 3600, 90}, {3600, 9000, 96}};
    for (const auto& r : rows)
      if (r[0] <= d && d <= r[1]) return r[2];
    return d > 9000 ? 96u : 70u;
  };
  std::set<unsigned> weights;
  // Camera gains of 1.0, 0.68 and 0.39: the engine's gains, held to 1.5
  // times the camera's, lie 2896, 1980 and 1131 away.
  for (const uint16_t camera : {2048, 1400, 800}) {
    vxc::AutoExposureAwb awb("");
    awb.GetAwbParam()->p3_params.enable = 1;
    awb.GetAwbParam()->ae_params.algo_log_enable = 1;
    DynRecord dyn(camera, camera, 100.0f);
    const uint32_t far = 60000;  // the camera's gray world far from the engine's: engine gains from the start
    std::memcpy(dyn.b + 212, &far, 4);
    std::memcpy(dyn.b + 216, &far, 4);
    float rg = 0, bg = 0;
    unsigned short a = 0, b = 0, t = 0, u = 0;
    unsigned int status = 0;
    for (int i = 0; i < 6; ++i) {
      crv::testing::LogCapture log;
      awb.GetAwbGain(stats, dyn.get(), rg, bg, a, b, t, u, status);
      const std::string text = log.Text();
      const size_t at = text.rfind(" params[ratio=");
      ASSERT_NE(at, std::string::npos) << text;
      unsigned d = 0, w = 0;
      int idx = -1;
      ASSERT_EQ(std::sscanf(text.c_str() + at, " params[ratio=%u|idx=%d|weight=%u]", &d, &idx, &w), 3) << text;
      EXPECT_EQ(idx, 0) << camera << " " << i;
      EXPECT_EQ(w, table(d)) << camera << " " << i << " distance " << d;
      weights.insert(w);
    }
  }
  EXPECT_EQ(weights.size(), 3u);
}

// A statistics block that describes more tiles than the layout holds (a
// 100 x 64 grid): the preparation takes the first 4096 tiles and reads
// nothing past the block nor writes past the tile buffer.
TEST(AwbAdapter, AStatisticsBlockOfTooManyTilesIsReadOnlyAsFarAsItGoes) {
  crvawb_param_s rec = g_crvawb_param_imx06cm_hdr;
  CorvAWBClass a;
  ASSERT_EQ(a.CrvAwb_SetAlgParamAddr(&rec), 0u);
  ASSERT_EQ(a.CrvAAA_Awb_AlgInit(0, 0), 0u);
  auto block = std::make_unique<crvawb_cfa_stat_s>();
  std::memset(block.get(), 0, sizeof(*block));
  block->header[17] = 100;
  block->header[18] = 64;
  const uint16_t one = 1, shift = 4;
  std::memcpy(block->header + 24, &one, 2);
  std::memcpy(block->header + 26, &one, 2);
  std::memcpy(block->header + 224, &shift, 2);
  for (uint32_t i = 0; i < 4096; ++i) {
    const uint32_t v[3] = {1000 + i % 7, 2000, 4000};
    std::memcpy(block->tiles + i * 20, v, 12);
  }
  a.stat_cols = 100;
  a.stat_rows = 64;
  for (uint32_t& w : a.fov_attr) w = 0x80000C;
  a.CrvAwb_CfaStat_Give(block.get());
  a.frame_cnt = 1;
  crv_awb_tites_info_t info{};
  _ZEDE_DSP_IMG_WB_GAIN_s_ gain{};
  ASSERT_EQ(a.CrvAAA_Awb_CfaDataPrepare(0, 0, 0, &info, &gain), 0u);
  ASSERT_NE(info.tiles, nullptr);
  EXPECT_EQ(info.tiles[0].rg, 2000u * 4096 / 1000);
  EXPECT_EQ(info.tiles[4095].rg, 2000u * 4096 / (1000 + 4095 % 7));
  EXPECT_EQ(info.tiles[4095].bg, 2048u);
}

}  // namespace

namespace {

// One engine-weighted step with the camera's gray world far from the engine's
// (engine gains from the first call); returns the logged distance, exposure
// index and weight.
struct WeightLine {
  unsigned distance = 0, weight = 0;
  int idx = -1;
};
WeightLine EngineWeightStep(const crvawb_p3_ev_range_s (&ev_ranges)[5], const crvawb_p3_range_s* wg_ranges = nullptr) {
  cv::Mat stats = Stats("coffee.png");
  std::vector<cv::Mat> planes;
  cv::split(stats, planes);
  planes[2] *= 0.5;
  cv::merge(planes, stats);
  vxc::AutoExposureAwb awb("");
  awb.GetAwbParam()->p3_params.enable = 1;
  awb.GetAwbParam()->ae_params.algo_log_enable = 1;
  std::copy(std::begin(ev_ranges), std::end(ev_ranges), awb.GetAwbParam()->p3_params.ev_range_arr);
  if (wg_ranges) std::copy(wg_ranges, wg_ranges + 5, awb.GetAwbParam()->p3_params.wg_range_arr);
  DynRecord dyn(2048, 2048, 100.0f);
  const uint32_t far = 60000;
  std::memcpy(dyn.b + 212, &far, 4);
  std::memcpy(dyn.b + 216, &far, 4);
  float rg = 0, bg = 0;
  unsigned short a = 0, b = 0, t = 0, u = 0;
  unsigned int status = 0;
  crv::testing::LogCapture log;
  awb.GetAwbGain(stats, dyn.get(), rg, bg, a, b, t, u, status);
  const std::string text = log.Text();
  WeightLine out;
  const size_t at = text.rfind(" params[ratio=");
  EXPECT_NE(at, std::string::npos) << text;
  if (at != std::string::npos)
    EXPECT_EQ(std::sscanf(text.c_str() + at, " params[ratio=%u|idx=%d|weight=%u]", &out.distance, &out.idx, &out.weight),
              3)
        << text;
  return out;
}

}  // namespace

// The exposure table scales the distance weight by the first range that holds
// the EV (100 here); with none holding it the weight stays and the index is 5.
TEST(AwbAdapter, ExposureRangeScalesTheEngineWeight) {
  using R = crvawb_p3_ev_range_s;
  const R none[5] = {{0, 10, 50}, {10, 20, 50}, {20, 30, 50}, {200, 300, 50}, {1000, 2000, 50}};
  const WeightLine plain = EngineWeightStep(none);
  EXPECT_EQ(plain.idx, 5);
  // Camera gains 1.0: the engine's red gain held to 1.5 times lies 2896 away,
  // in the fourth distance range (weight 90).
  EXPECT_EQ(plain.weight, 90u) << plain.distance;
  const struct {
    R ranges[5];
    int idx;
    unsigned weight;
  } cases[] = {
      {{{0, 10, 50}, {10, 20, 50}, {50, 150, 50}, {90, 110, 10}, {0, 1000, 10}}, 2, 45},  // the first holding range
      {{{100, 100, 30}, {0, 1000, 10}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0, 27},          // both bounds included
      {{{0, 10, 50}, {10, 20, 50}, {20, 30, 50}, {30, 40, 50}, {99, 101, 33}}, 4, 29},    // 33 * 90 / 100 truncated
  };
  for (const auto& c : cases) {
    const WeightLine w = EngineWeightStep(c.ranges);
    EXPECT_EQ(w.idx, c.idx);
    EXPECT_EQ(w.distance, plain.distance);
    EXPECT_EQ(w.weight, c.weight) << c.idx;
  }
}

// Only a 32 x 24 picture is taken as it is: a 16-bit picture of another
// width or another height alone is shrunk by area to 32 x 24 and brought to
// 8 bits, so a picture of the same content gives the same engine gains.
TEST(AwbAdapter, StatisticsOfOneOtherSideAreShrunkToo) {
  const cv::Mat stats = Stats("coffee.png");
  DynRecord dyn(2048, 2048, 100.0f);
  auto gains = [&](const cv::Mat& img) {
    vxc::AutoExposureAwb awb("");
    float rg = 0, bg = 0;
    unsigned short grw_rg = 0, grw_bg = 0, t = 0, u = 0;
    unsigned int status = 0;
    for (int i = 0; i < 3; ++i) awb.GetAwbGain(img, dyn.get(), rg, bg, grw_rg, grw_bg, t, u, status);
    return std::make_pair(grw_rg, grw_bg);
  };
  const auto want = gains(stats);
  for (const cv::Size size : {cv::Size(32, 48), cv::Size(64, 24)}) {
    cv::Mat big16;
    cv::resize(stats, big16, size, 0, 0, cv::INTER_NEAREST);
    big16.convertTo(big16, CV_16UC3, 256);
    EXPECT_EQ(gains(big16), want) << size;
  }
}

// An adapter with the given distance thresholds (down, up, back, in) and
// fixed inputs, whose green-weighted ratios `Status` passes one frame.
struct ThresholdAdapter {
  explicit ThresholdAdapter(const std::array<uint16_t, 4>& thr) : awb("") {
    std::copy(thr.begin(), thr.end(), awb.GetAwbParam()->p3_params.grw_thr);
  }
  void Status(unsigned short rg, unsigned short bg) {
    awb.GetStatus(rg, bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg, water, state, frac);
  }
  vxc::AutoExposureAwb awb;
  unsigned int in_grw_rg = 1000, in_grw_bg = 1000, in_rg = 2000, in_bg = 2100, calc_rg = 3000, calc_bg = 3100;
  unsigned int out_rg = 0, out_bg = 0;
  unsigned char water = 0;
  int state = -1;
  float frac = -1;
};

// On the engine's gains a distance that only reaches down is not below it:
// the state stays; one less leaves for the blend back with the engine's
// target kept for this call.
TEST(AwbAdapter, EngineGainsAreLeftOnlyBelowDown) {
  const struct {
    unsigned short distance;
    int state;
  } cases[] = {{100, 1}, {99, 3}};
  for (const auto& c : cases) {
    ThresholdAdapter a({100, 500, 50, 300});
    // 600 past the camera's: state 1 on the first three calls.
    for (int i = 0; i < 3; ++i) a.Status(1600, 1000);
    ASSERT_EQ(a.state, 1);
    a.Status(static_cast<unsigned short>(1000 + c.distance), 1000);
    EXPECT_EQ(a.state, c.state) << c.distance;
    EXPECT_EQ(a.out_rg, a.calc_rg) << c.distance;
    EXPECT_EQ(a.out_bg, a.calc_bg) << c.distance;
  }
}

// A distance on a range's bound is in that range, at either end.
TEST(AwbAdapter, DistanceOnARangeBoundTakesThatRange) {
  const crvawb_p3_ev_range_s none[5] = {{0, 10, 50}, {10, 20, 50}, {20, 30, 50}, {200, 300, 50}, {1000, 2000, 50}};
  const unsigned d = EngineWeightStep(none).distance;
  ASSERT_GT(d, 10u);
  auto u = [](unsigned v) { return static_cast<uint16_t>(v); };
  const crvawb_p3_range_s low[5] = {{0, u(d - 1), 5}, {u(d), u(d + 5), 11}, {0, 0, 0}, {0, 0, 0}, {65000, 65001, 7}};
  const crvawb_p3_range_s high[5] = {{0, u(d - 5), 5}, {u(d - 4), u(d), 13}, {0, 0, 0}, {0, 0, 0}, {65000, 65001, 7}};
  EXPECT_EQ(EngineWeightStep(none, low).weight, 11u);
  EXPECT_EQ(EngineWeightStep(none, high).weight, 13u);
}

// Leaving the engine's gains through back needs a previous distance above
// back: from exactly back the fall below down keeps the engine's target for
// this call instead of the camera's.
TEST(AwbAdapter, FallThroughBackNeedsAPreviousDistanceAboveIt) {
  ThresholdAdapter a({40, 500, 50, 300});
  for (unsigned short rg : {1600, 1600, 1600, 1050}) {  // three far calls, then exactly back: state 1 kept
    a.Status(rg, 1000);
    ASSERT_EQ(a.state, 1) << rg;
  }
  a.Status(1030, 1000);
  EXPECT_EQ(a.state, 3);
  EXPECT_EQ(a.out_rg, a.calc_rg);
  EXPECT_EQ(a.out_bg, a.calc_bg);
}

// The statistics picture fills a block of exactly 32 x 24 tiles: with every
// luma weight equal, dark tiles included, the gray world of a plain picture
// is still its own channel ratio, 4096 G / R and 4096 G / B, as no empty tile
// from past the picture joins the average.
TEST(AwbAdapter, GrayWorldOfAPlainPictureCountsOnlyItsOwnTiles) {
  struct Case {
    cv::Scalar bgr;
    unsigned rg, bg;  // 4096 G / R and 4096 G / B, truncated
  } cases[] = {{{100, 120, 150}, 3276, 4915}, {{150, 120, 100}, 4915, 3276}, {{120, 120, 120}, 4096, 4096}};
  for (const Case& c : cases) {
    for (const bool dark_weighted : {false, true}) {
      vxc::AutoExposureAwb awb("");
      if (dark_weighted) {
        awb.GetAwbParam()->luma_weight_num = 64;
        for (auto& state : awb.GetAwbParam()->luma_weight_lut)
          for (auto& w : state) w = 8;
      }
      const cv::Mat stats(24, 32, CV_8UC3, c.bgr);
      DynRecord dyn(2048, 2048, 100.0f);
      float rg = 0, bg = 0;
      unsigned short grw_rg = 0, grw_bg = 0, t = 0, u = 0;
      unsigned int status = 0;
      for (int i = 0; i < 4; ++i) awb.GetAwbGain(stats, dyn.get(), rg, bg, grw_rg, grw_bg, t, u, status);
      EXPECT_NEAR(grw_rg, c.rg, 1) << c.bgr << " " << dark_weighted;
      EXPECT_NEAR(grw_bg, c.bg, 1) << c.bgr << " " << dark_weighted;
    }
  }
}
