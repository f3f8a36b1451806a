#include <gtest/gtest.h>

#include <cmath>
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
    return init_code;
  }
  int ReadParam(const vxt::AlgorithmParam& p) override {
    param = p;
    ++reads;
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
  int init_code = 0;
  int inits = 0;
  int reads = 0;
  vxt::AlgorithmParam param;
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
  // Likewise near the top edge, also with the centre exactly 15% of the
  // height (72 of 480) from it.
  fx.tracker.set_target_box({300, 10, 100, 20});
  EXPECT_EQ(fx.tracker.UpdateRecvPosition(image), cv::Rect_<double>(425, 10, 50, 50));
  fx.tracker.set_target_box({300, 52, 100, 40});
  EXPECT_EQ(fx.tracker.UpdateRecvPosition(image), cv::Rect_<double>(425, 52, 50, 50));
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

// Pearson's correlation of two lists, as OpenCV's histogram comparison by
// correlation defines it.
double MbPearson(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i] / n, mb += b[i] / n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

// Only the bins whose two counts together exceed an average share of a
// patch (128 x 128 / 37, about 442.8) take part; none kept is 0.
TEST(LongTermLightMbTracker, DescriptorSimilarityCorrelatesTheWellFilledBins) {
  MbFixture fx;
  cv::Mat a = cv::Mat::zeros(1, 37, CV_32FC1), b = cv::Mat::zeros(1, 37, CV_32FC1);
  // Kept: bin 0 (first), 300 + 300 (the sum counts, not the difference),
  // the dark and grey counts; left out: 442 + 0 and 200 + 200.
  const float av[] = {500, 300, 442, 200, 1000, 700, 0, 3000, 450};
  const float bv[] = {0, 300, 0, 200, 900, 100, 600, 2500, 0};
  const int at[] = {0, 5, 6, 7, 12, 20, 33, 35, 36};
  std::vector<double> ka, kb;
  for (int i = 0; i < 9; ++i) {
    a.at<float>(at[i]) = av[i];
    b.at<float>(at[i]) = bv[i];
    if (av[i] + bv[i] > 16384.0 / 37) ka.push_back(av[i]), kb.push_back(bv[i]);
  }
  ASSERT_EQ(ka.size(), 7u);
  EXPECT_NEAR(fx.tracker.NormMatCorr(a, b), MbPearson(ka, kb), 1e-6);
  EXPECT_NEAR(fx.tracker.NormMatCorr(a, b),
              cv::compareHist(cv::Mat(std::vector<float>(ka.begin(), ka.end())),
                              cv::Mat(std::vector<float>(kb.begin(), kb.end())), cv::HISTCMP_CORREL),
              1e-6);
  // No bin above the share: similarity 0.
  cv::Mat thin = cv::Mat::zeros(1, 37, CV_32FC1);
  thin.at<float>(3) = 200;
  EXPECT_EQ(fx.tracker.NormMatCorr(thin, thin), 0.0f);
}

// A patch of every colour: the 35 counts are OpenCV's histogram, also at
// the thresholds of the dark (value 45) and grey (saturation 30) pixels;
// a box of one pixel is a whole patch. A saturation on an inner edge of the
// uniform bins (52, 103, 154, 205) opens the upper bin, where OpenCV's
// single-precision bin width puts some such values one bin lower: those
// pixels are counted apart, by OpenCV's hue histogram.
TEST(LongTermLightMbTracker, ColourDescriptorOfEveryHueMatchesOpenCvsHistogram) {
  MbFixture fx;
  cv::Mat image(128, 128, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(image, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::Mat d, hsv, hist;
  fx.tracker.GetNormPatchHist(image, cv::Rect(0, 0, 128, 128), d);
  cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
  std::vector<cv::Mat> ch;
  cv::split(hsv, ch);
  ASSERT_GT(cv::countNonZero(ch[1] == 30), 0);
  ASSERT_GT(cv::countNonZero(ch[2] == 45), 0);
  const cv::Mat dark = ch[2] < 45, grey = (ch[1] < 30) & ~dark;
  const int channels[] = {0, 1}, sizes[] = {7, 5};
  const float hr[] = {0, 180}, sr[] = {1, 256};
  const float* ranges[] = {hr, sr};
  const cv::Mat colour = ~(dark | grey);
  cv::Mat edge = cv::Mat::zeros(hsv.size(), CV_8UC1);
  for (int k = 1; k < 5; ++k) edge |= ch[1] == 1 + 51 * k;
  cv::calcHist(&hsv, 1, channels, colour & ~edge, hist, 2, sizes, ranges);
  for (int k = 1; k < 5; ++k) {
    const int hue[] = {0}, hue_bins[] = {7};
    const float* hue_range[] = {hr};
    cv::Mat on_edge;
    cv::calcHist(&hsv, 1, hue, colour & (ch[1] == 1 + 51 * k), on_edge, 1, hue_bins, hue_range);
    ASSERT_GT(cv::sum(on_edge)[0], 0) << k;
    for (int h = 0; h < 7; ++h) hist.at<float>(h, k) += on_edge.at<float>(h);
  }
  for (int i = 0; i < 35; ++i) {
    EXPECT_GT(hist.at<float>(i / 5, i % 5), 0) << i;
    EXPECT_EQ(d.at<float>(i), hist.at<float>(i / 5, i % 5)) << i;
  }
  EXPECT_EQ(d.at<float>(35), cv::countNonZero(dark));
  EXPECT_EQ(d.at<float>(36), cv::countNonZero(grey));
  fx.tracker.GetNormPatchHist(image, cv::Rect(5, 5, 1, 1), d);
  EXPECT_EQ(cv::sum(d)[0], 128.0 * 128.0);
}

// The weak-frame tests one by one, with the confidences before them setting
// the mean of the latest three.
TEST(LongTermLightMbTracker, EachWeakFrameTestMakesItUncertainOnItsOwn) {
  MbFixture fx;
  cv::Mat ref, cur;
  fx.tracker.GetNormPatchHist(fx.frame, fx.box, ref);
  fx.tracker.GetNormPatchHist(fx.black, fx.box, cur);
  // The covered frame's colours are far from the target's.
  ASSERT_LT(fx.tracker.NormMatCorr(ref, cur), 0.75f);
  struct Case {
    const char* what;
    std::vector<float> before;
    float conf;
    bool covered;
    int status;
  };
  const Case cases[] = {
      {"below 0.7 x 6 on the target", {9, 9}, 4.1f, false, 3},
      {"below 0.83 x 6, target", {9, 9}, 4.5f, false, 0},
      {"below 0.83 x 6, other colours, mean 7.5", {9, 9}, 4.5f, true, 3},
      {"above 0.83 x 6, other colours, mean 7.67", {9, 9}, 5.0f, true, 0},
      {"mean 5.5 on the target", {5.5f, 5.5f}, 5.5f, false, 0},
      {"mean 5.5, other colours", {5.5f, 5.5f}, 5.5f, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MbFixture f;
    ASSERT_EQ(f.tracker.Init(f.frame, 0, f.box, "unknown"), 0);
    long long ts = 0;
    for (float v : c.before) ASSERT_EQ(f.Step(ts += 40, v, f.frame), 0);
    EXPECT_EQ(f.Step(ts += 40, c.conf, c.covered ? f.black : f.frame), c.status);
  }
}

// Init refuses boxes of 5 pixels or less and a refused algorithm start; a
// new start leaves a target lost for good behind.
TEST(LongTermLightMbTracker, InitRefusesSmallBoxesAndFailedStartsAndRestartsTracking) {
  MbFixture fx;
  const cv::Rect_<double>& b = fx.box;
  for (const cv::Rect_<double>& small : {cv::Rect_<double>(b.x, b.y, 5, 40), cv::Rect_<double>(b.x, b.y, 40, 5)})
    EXPECT_EQ(fx.tracker.Init(fx.frame, 0, small, "unknown"), 1) << small;
  EXPECT_EQ(fx.tracker.Init(fx.frame, 0, {b.x, b.y, 5.01, 5.01}, "unknown"), 0);
  fx.algorithm->init_code = 34;
  EXPECT_EQ(fx.tracker.Init(fx.frame, 0, b, "unknown"), 1);
  fx.algorithm->init_code = 0;
  ASSERT_EQ(fx.tracker.Init(fx.frame, 0, b, "unknown"), 0);
  EXPECT_EQ(fx.Step(3000, 9.0f, fx.frame), 2);
  ASSERT_EQ(fx.tracker.Init(fx.frame, 4000, b, "unknown"), 0);
  EXPECT_EQ(fx.Step(4040, 9.0f, fx.frame), 0);
}

// The file's models, with the folder in front, and engine go to the
// algorithm with the mobile variant and the algorithm's own coefficients;
// a file without one of its keys reaches no algorithm.
TEST(LongTermLightMbTracker, ReadsItsFileIntoTheMobileVariant) {
  const cfgtest::ConfigFile config("vxa-light-mb-file");
  const std::string models = config.Models();
  const auto text = [](const std::string& model_path, const std::string& param) {
    return R"({"LongTermLightMbTracker": {"model_path": {)" + model_path + R"(}, "param": {)" + param + "}}}";
  };
  const std::string all = R"("template_model": "t.crv", "search_model": "s.crv", "head_model": "h.crv",
      "model_engine": 0)";
  MbFixture fx;
  ASSERT_EQ(config.Read(fx.tracker, text(all, R"("max_lost_recover_ms": 1500)")), 0);
  const vxt::AlgorithmParam& p = fx.algorithm->param;
  EXPECT_EQ(p.light_template_model, models + "t.crv");
  EXPECT_EQ(p.light_search_model, models + "s.crv");
  EXPECT_EQ(p.light_head_model, models + "h.crv");
  EXPECT_EQ(p.light_engine_type, 0);
  EXPECT_EQ(p.light_tracker_name, "mobilev2");
  EXPECT_FLOAT_EQ(p.light_penalty_k, 0.007f);
  EXPECT_FLOAT_EQ(p.light_window_influence, 0.225f);
  EXPECT_FLOAT_EQ(p.light_lr, 0.5f);
  const std::string no_search = R"("template_model": "t.crv", "head_model": "h.crv", "model_engine": 1)";
  for (const std::string& bad : {text(no_search, R"("max_lost_recover_ms": 1500)"), text(all, "")}) {
    MbFixture other;
    EXPECT_EQ(config.Read(other.tracker, bad), 1) << bad;
    EXPECT_EQ(other.algorithm->reads, 0);
  }
}

}  // namespace
