// The fixed-memory Staple tracker: its patch geometry, its refusals (and
// that a refused frame teaches it nothing), and its tracking on made
// sequences of real photographs, scored with the OTB measures beside
// OpenCV's CSRT and KCF and the Staple tracker on OpenCV's DFT.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/library/staple_zede/staple_tracker.h"
#include "trackerv2/library/test/staple_test_support.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/person_tracker_lite.h"
#include "llog/log_capture.h"
#include "util/vxa_log.h"

namespace {

TEST(ZedeStaple, PatchGeometryOfTheBox) {
  vxt_zede::StapleTrackerZede t;
  ASSERT_EQ(t.Init(stapletest::Textured(480, 640, 1), {100, 100, 100, 50}), 0);
  EXPECT_EQ(t.target_size(), cv::Size(100, 50));
  EXPECT_EQ(t.bg_size(), cv::Size(174, 124));
  EXPECT_FLOAT_EQ(static_cast<float>(t.area_scale()), 1.0211883f);
  EXPECT_EQ(t.norm_bg_size(), cv::Size(178, 127));
  EXPECT_EQ(t.norm_target_size(), cv::Size(102, 51));
  EXPECT_EQ(t.norm_delta_size(), cv::Size(77, 77));
  EXPECT_EQ(t.norm_search_size(), cv::Size(178, 127));

  // ReInit with a box twice as large moves the target but keeps the
  // normalised sizes and the resize factor.
  ASSERT_EQ(t.ReInit(stapletest::Textured(480, 640, 1), {50, 50, 200, 100}), 0);
  EXPECT_EQ(t.target_size(), cv::Size(200, 100));
  EXPECT_EQ(t.norm_bg_size(), cv::Size(178, 127));
  EXPECT_FLOAT_EQ(static_cast<float>(t.area_scale()), 1.0211883f);
}

TEST(ZedeStaple, RefusedInputsReturnOne) {
  const cv::Mat image = stapletest::Textured(240, 320, 2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const cv::Rect_<double> refused[] = {{10, 10, 5, 5}, {300, 10, 40, 40}, {10, 220, 40, 40}, {nan, 10, 40, 40},
                                       {-1, 10, 40, 40}};
  vxt_zede::StapleTrackerZede t;
  for (const auto& box : refused) EXPECT_EQ(t.Init(image, box), 1) << box;
  EXPECT_EQ(t.Init(cv::Mat(), {10, 10, 40, 40}), 1);
  EXPECT_EQ(t.Init(image, {10, 10, 6, 6}), 0);
  EXPECT_EQ(t.CheckInput(image, {300, 10, 40, 40}), 34);
}

// A tracker whose submodules refuse to start.
class RefusingZede : public vxt_zede::StapleTrackerZede {
 public:
  int ReInit(const cv::Mat&, const cv::Rect_<double>&) override { return 7; }
};

TEST(ZedeStaple, RecordsKeepTheirOriginLines) {
  const cv::Mat image = stapletest::Textured(240, 320, 2);
  const int32_t saved = vxa::g_log_level;
  struct Case {
    const char* what;
    int level;
    int code;
    const char* record;  // empty: nothing is written
  } cases[] = {
      {"empty image", 3, 1, "E staple_tracker.cpp:0305:  invalid input box, img width 0, img height 0"},
      {"box outside", 3, 1,
       "E staple_tracker.cpp:0317:  img cols is 320, rows is 240, invalid input box. box x 300.000000, y "
       "10.000000, width 40.000000, height 40.000000"},
      {"submodules refuse", 3, 7, "E staple_tracker.cpp:0127:  staple zede tracker init submodules failed"},
      {"submodules refuse, logging off", 0, 7, ""},
      {"box outside, logging off", 0, 1, ""},
      {"accepted", 3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::g_log_level = c.level;
    const std::string what = c.what;
    testing::internal::CaptureStderr();
    int code;
    if (what.rfind("submodules", 0) == 0) {
      RefusingZede t;
      code = t.Init(image, {10, 10, 40, 40});
    } else {
      vxt_zede::StapleTrackerZede t;
      const cv::Mat in = what == "empty image" ? cv::Mat() : image;
      code = t.Init(in, what.rfind("box outside", 0) == 0 ? cv::Rect_<double>(300, 10, 40, 40)
                                                           : cv::Rect_<double>(10, 10, 40, 40));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code);
    if (*c.record) {
      EXPECT_NE(err.find(c.record), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("staple_tracker.cpp"), std::string::npos) << err;
    }
  }

  // The destructor's note needs both the setting and the debug level.
  vxt_zede::StapleCfg cfg;
  for (const bool verbose : {false, true}) {
    for (const int level : {3, 4}) {
      cfg.verbose = verbose;
      vxa::g_log_level = level;
      const crv::testing::LogCapture log;
      { vxt_zede::StapleTrackerZede t(cfg); }
      const std::string text = log.Text();
      const bool written =
          text.find(" I staple_tracker.cpp:0082:  ~StapleTrackerZede(): Deconstructing...") != std::string::npos;
      EXPECT_EQ(written, verbose && level == 4) << text;
    }
  }
  vxa::g_log_level = saved;
}

TEST(ZedeStaple, RefusedUpdateLearnsNothing) {
  stapletest::ExpectRefusedUpdateLearnsNothing<vxt_zede::StapleTrackerZede>(2, true);
}

TEST(ZedeStaple, SwitchesAndClamps) {
  const cv::Mat image = stapletest::Textured(240, 320, 4);
  // Without the scale filter the result keeps the box's size; without
  // colour the response is the translation response alone.
  vxt_zede::StapleCfg cfg;
  cfg.scale_enabled = false;
  cfg.colour_weight = 0.0;
  vxt_zede::StapleTrackerZede t(cfg);
  EXPECT_FALSE(t.has_scale_estimator());
  ASSERT_EQ(t.Init(image, {100, 80, 40, 30}), 0);
  cv::Rect_<double> out;
  float score = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(t.Update(image, {100, 80, 40, 30}, out, score), 0);
    EXPECT_EQ(out.size(), cv::Size2d(40, 30));
    // A still target: the peak stays at the centre.
    EXPECT_NEAR(out.x, 100, 1.0);
    EXPECT_NEAR(out.y, 80, 1.0);
  }
  // A box at the right edge: the centre stays half a target inside.
  vxt_zede::StapleTrackerZede edge;
  ASSERT_EQ(edge.Init(image, {260, 100, 60, 40}), 0);
  ASSERT_EQ(edge.Update(image, {260, 100, 60, 40}, out, score), 0);
  EXPECT_LE(out.x + out.width, 320.0 + 1e-9);
  EXPECT_GE(out.x, 0.0);

  // Boxes so thin that the scale samples have no whole cell across (no
  // scale features at all), or tiny, still track within the image and keep
  // their size on a still image.
  for (const cv::Rect_<double> box : {cv::Rect_<double>(150, 20, 6, 200), cv::Rect_<double>(20, 100, 280, 6),
                                      cv::Rect_<double>(0, 0, 6, 6)}) {
    vxt_zede::StapleTrackerZede thin;
    ASSERT_EQ(thin.Init(image, box), 0) << box;
    cv::Rect_<double> b = box;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(thin.Update(image, b, out, score), 0) << box;
      EXPECT_GE(out.x, -1e-9);
      EXPECT_GE(out.y, -1e-9);
      EXPECT_LE(out.x + out.width, 320.0 + 1e-9);
      EXPECT_LE(out.y + out.height, 240.0 + 1e-9);
      EXPECT_NEAR(out.width, box.width, 0.03 * box.width + 1) << box;
      EXPECT_NEAR(out.height, box.height, 0.03 * box.height + 1) << box;
      if (thin.CheckInput(image, out) == 0) b = out;
    }
  }
}

TEST(ZedeStaple, StepsReuseTheBuffersOfInit) {
  // The target grows and moves across frames; the merged response stays in
  // the storage Init gave it.
  const cv::Mat photo = cv::imread(std::string(madeseq::kData) + "coffee.png");
  ASSERT_FALSE(photo.empty());
  cv::Mat frame;
  cv::resize(photo, frame, cv::Size(640, 480));
  vxt_zede::StapleTrackerZede t;
  ASSERT_EQ(t.Init(frame, {250, 180, 120, 90}), 0);
  const uchar* storage = t.response().data;
  cv::Rect_<double> box(250, 180, 120, 90), out;
  for (int f = 1; f <= 6; ++f) {
    const double g = 1.0 + 0.02 * f;
    const cv::Mat warp = (cv::Mat_<double>(2, 3) << g, 0, 310 * (1 - g) + 3 * f, 0, g, 225 * (1 - g));
    cv::Mat moved;
    cv::warpAffine(frame, moved, warp, frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    float score = 0;
    ASSERT_EQ(t.Update(moved, box, out, score), 0);
    box = out;
    EXPECT_EQ(t.response().data, storage) << "frame " << f;
  }
  // The target moved 18 pixels right and grew by about 12 percent.
  EXPECT_NEAR(out.x + out.width / 2, 310 + 18, 4);
  EXPECT_GT(out.width, 120 * 1.04);
}

// The person variant differs from the default settings only in its
// translation feature.
TEST(ZedeStaple, PersonVariantTakesGreyFeaturesAndOtherwiseTheDefaults) {
  const vxt_zede::PersonTrackerLite lite;
  const vxt_zede::StapleTrackerZede plain;
  EXPECT_EQ(lite.cfg().translation.feature_type, vxt_zede::CF_GRAY);
  EXPECT_NE(plain.cfg().translation.feature_type, vxt_zede::CF_GRAY);
  EXPECT_EQ(lite.cfg().translation.cell_size, plain.cfg().translation.cell_size);
  EXPECT_EQ(lite.cfg().scale.feature_type, plain.cfg().scale.feature_type);
  EXPECT_EQ(lite.cfg().scale_enabled, plain.cfg().scale_enabled);
  EXPECT_EQ(lite.cfg().colour_weight, plain.cfg().colour_weight);
  const vxt::AlgorithmParam param;
  vxt_zede::PersonTrackerLite configured;
  EXPECT_EQ(configured.ReadParam(param), 0);
  EXPECT_EQ(configured.cfg().translation.feature_type, vxt_zede::CF_GRAY) << "ReadParam changes nothing";
}

TEST(ZedeStapleSequence, AtLeastAsGoodAsKcf) {
  for (const stapletest::PhotoCase& c : stapletest::kPhotoCases) {
    madeseq::Sequence s;
    ASSERT_NO_FATAL_FAILURE(stapletest::MakePhotoSequence(c, &s));
    vxt_zede::StapleTrackerZede zede;
    vxt_zede::PersonTrackerLite grey;  // the person variant: grey features
    vxt::StapleTrackerv2 first;
    const auto ours = stapletest::RunOn(zede, s);
    const auto ours_grey = stapletest::RunOn(grey, s);
    const auto staple = stapletest::RunOn(first, s);
    ASSERT_EQ(ours.size(), s.truth.size()) << c.name;
    const std::vector<double> scores = stapletest::ScoreBesideOpenCv(s, ours, {staple, ours_grey});
    ASSERT_EQ(scores.size(), 10u) << c.name;
    madeseq::Report(c.name, scores);
    std::printf("%s Staple on OpenCV's DFT success AUC %.3f precision@20 %.3f\n", c.name, scores[6], scores[7]);
    std::printf("%s grey-feature variant success AUC %.3f precision@20 %.3f\n", c.name, scores[8], scores[9]);
    stapletest::ExpectAtLeastKcf(c.name, scores);
  }
}

}  // namespace
