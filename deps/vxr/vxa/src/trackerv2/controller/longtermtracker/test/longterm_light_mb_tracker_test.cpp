#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "config_file_support.h"
#include "scripted_rig.h"
#include "trackerv2/controller/longtermtracker/longterm_light_mb_tracker.h"
#include "trackerv2/tracker_algorithm.h"

namespace {

// Scripted confidence and box scale; counts its starts.
class ScriptedMbAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>&) override {
    ++inits;
    return 0;
  }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    last_reference = box;
    result = cv::Rect_<double>(box.x, box.y, box.width * scale, box.height * scale);
    score = next_score;
    return 0;
  }
  float next_score = 10.0f;
  double scale = 1.0;
  int inits = 0;
  cv::Rect_<double> last_reference;
};

struct MbFixture : lttest::ScriptedRig<vxa::LongTermLightMbTracker, ScriptedMbAlgorithm> {
  MbFixture() { black = sequence.frames[sequence.first_covered]; }
};

TEST(LongTermLightMbTracker, MeanOfTheLatestThreeConfidences) {
  MbFixture fx;
  float mean = 0;
  for (float c : {8.0f, 6.0f, 4.0f, 2.0f}) mean = fx.tracker.GetMeanConf(c);
  EXPECT_FLOAT_EQ(mean, 4.0f);
}

TEST(LongTermLightMbTracker, SweepsTheSearchAroundTheLastPosition) {
  MbFixture fx;
  ASSERT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "unknown"), 0);
  const cv::Mat image(480, 640, CV_8UC3);
  const cv::Rect_<double> b(300, 200, 60, 40);  // side 50
  const int dx[] = {0, 0, 1, -1, 0}, dy[] = {-1, 1, 0, 0, 0};
  for (int k = 0; k < 5; ++k) {
    fx.tracker.set_target_box(b);
    fx.tracker.set_frame_count(61 + k);
    const cv::Rect_<double> r = fx.tracker.UpdateRecvPosition(image);
    EXPECT_EQ(r, cv::Rect_<double>(300 + 125 * dx[k], 200 + 125 * dy[k], 60, 40)) << 61 + k;
  }
  // Near the left edge the stored side (50, of the box above) and a square
  // box are kept, whatever the box's own size.
  fx.tracker.set_target_box({10, 200, 20, 100});
  fx.tracker.set_frame_count(63);
  EXPECT_EQ(fx.tracker.UpdateRecvPosition(image), cv::Rect_<double>(135, 200, 50, 50));
}

TEST(LongTermLightMbTracker, ColourDescriptorMatchesOpenCvsHistogram) {
  MbFixture fx;
  const cv::Rect box(170, 180, 90, 110);
  cv::Mat d;
  fx.tracker.GetNormPatchHist(fx.frame, box, d);
  ASSERT_EQ(d.cols, 37);
  // OpenCV's own: the box scaled to a longer side of 128, HSV, dark and
  // grey pixels left out of a 7 x 5 histogram over [0, 180) x [1, 256).
  cv::Mat scaled, hsv, hist;
  cv::resize(fx.frame(box), scaled, cv::Size(), 128.0 / 110, 128.0 / 110, cv::INTER_LINEAR);
  cv::cvtColor(scaled, hsv, cv::COLOR_BGR2HSV);
  std::vector<cv::Mat> ch;
  cv::split(hsv, ch);
  const cv::Mat dark = ch[2] < 45, grey = (ch[1] < 30) & ~dark;
  const cv::Mat colour = ~(dark | grey);
  const int channels[] = {0, 1}, sizes[] = {7, 5};
  const float hr[] = {0, 180}, sr[] = {1, 256};
  const float* ranges[] = {hr, sr};
  cv::calcHist(&hsv, 1, channels, colour, hist, 2, sizes, ranges);
  for (int i = 0; i < 35; ++i) EXPECT_EQ(d.at<float>(i), hist.at<float>(i / 5, i % 5)) << i;
  EXPECT_EQ(d.at<float>(35), cv::countNonZero(dark));
  EXPECT_EQ(d.at<float>(36), cv::countNonZero(grey));

  struct Case {
    cv::Scalar bgr;
    int bin;
  };
  for (const Case& c : {Case{{120, 120, 120}, 36}, Case{{20, 30, 40}, 35}}) {
    const cv::Mat flat(64, 64, CV_8UC3, c.bgr);
    fx.tracker.GetNormPatchHist(flat, cv::Rect(0, 0, 64, 64), d);
    EXPECT_EQ(cv::sum(d)[0], 128.0 * 128.0);
    EXPECT_EQ(d.at<float>(c.bin), 128.0f * 128.0f);
  }
}

TEST(LongTermLightMbTracker, OneWeakFrameMakesItUncertainAndAppearanceBringsItBack) {
  MbFixture fx;
  ASSERT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "unknown"), 0);
  EXPECT_EQ(fx.Step(40, 9.0f, fx.frame), 0);
  EXPECT_EQ(fx.Step(80, 4.0f, fx.frame), 3);  // below 0.7 x 6.0
  EXPECT_EQ(fx.tracker.GetTargetPosition(), fx.box);
  // On the covered lens the patch is uniform: it correlates with nothing,
  // however confident the algorithm.
  EXPECT_EQ(fx.Step(120, 9.0f, fx.black), 3);
  EXPECT_EQ(fx.Step(160, 9.0f, fx.frame), 0);
  // Lost for good at the time limit.
  EXPECT_EQ(fx.Step(200, 1.0f, fx.frame), 3);
  EXPECT_EQ(fx.Step(3160, 9.0f, fx.black), 2);
  EXPECT_EQ(fx.Step(3200, 9.0f, fx.frame), 2);
}

// The time limit from the file is only compared with the time since the
// last confident frame: 0 or below is taken, and even a confident first
// step is then lost for good.
TEST(LongTermLightMbTracker, ATimeLimitOfZeroOrBelowLosesAtTheFirstStep) {
  const cfgtest::ConfigFile config("vxa-light-mb-limit");
  for (const char* limit : {"0", "-1"}) {
    SCOPED_TRACE(limit);
    MbFixture fx;
    const std::string text = std::string(R"({"LongTermLightMbTracker": {"model_path": {"template_model": "t.crv",
        "search_model": "s.crv", "head_model": "h.crv", "model_engine": 1},
        "param": {"max_lost_recover_ms": )") + limit + "}}}";
    ASSERT_EQ(config.Read(fx.tracker, text), 0);
    ASSERT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "unknown"), 0);
    EXPECT_EQ(fx.Step(40, 9.0f, fx.frame), 2);
    EXPECT_EQ(fx.Step(80, 9.0f, fx.frame), 2);
  }
}

TEST(LongTermLightMbTracker, RenewsItsReferenceOnlyOnConfidentWellSizedFrames) {
  struct Case {
    const char* what;
    float conf;
    double scale;
    int renewals;
  };
  const Case cases[] = {
      {"confident", 7.6f, 1.0, 1},
      {"conf exactly 7.5", 7.5f, 1.0, 0},
      {"shrunk to 0.7 of the area", 7.6f, std::sqrt(0.7), 0},
  };
  for (const Case& c : cases) {
    MbFixture fx;
    ASSERT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "unknown"), 0);
    const int inits = fx.algorithm->inits;
    fx.algorithm->scale = 1.0;
    for (int k = 1; k < 60; ++k) ASSERT_EQ(fx.Step(k * 10, 9.0f, fx.frame), 0) << c.what << k;
    fx.algorithm->scale = c.scale;
    fx.algorithm->next_score = c.conf;
    fx.tracker.Update(fx.frame, 600, fx.tracker.GetTargetPosition());
    EXPECT_EQ(fx.algorithm->inits - inits, c.renewals) << c.what;
  }
}

}  // namespace
