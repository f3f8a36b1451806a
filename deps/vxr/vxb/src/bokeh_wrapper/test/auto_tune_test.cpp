// The chroma-key auto-tuner: its colour tendency, the distance-based
// measures on small fixtures, the refusal of unusable frames, masks and
// keyers, the keyings its searches ask for, step by step, on frames whose
// distances and masks settle every step, and the settings it finds for
// synthetic studio frames with a known alpha, judged by the keying that the
// effect engine runs with them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bokeh_wrapper/auto_color_picker.h"
#include "bokeh_wrapper/auto_tune.h"
#include "bokeh_wrapper/chroma_key_filter_wrapper.h"
#include "chroma_key_scene.h"
#include "chroma_key_test_util.h"
#include "segmentor/segmentor.h"

namespace {

using vxb::bokeh_blur::AutoTune;
using vxb::bokeh_blur::ChromaKeyFilterWrapper;
using TuneBuffer = chroma_key_test::Buffer;

constexpr int kTuneTestWidth = 320;
constexpr int kTuneTestHeight = 180;

std::shared_ptr<ChromaKeyFilterWrapper> TuneKeyer() {
  auto wrapper = std::make_shared<ChromaKeyFilterWrapper>();
  EXPECT_EQ(wrapper->InitV3().code_, 0);
  return wrapper;
}

// A person matte of the scene at a matting model's resolution.
class TuneStubSegmentor : public vxa::Segmentor {
 public:
  int IsOpen() const override { return 0; }
  int Segment(const cv::Mat&, vxa::SegmentationResult& result) override {
    result.mask = matte.clone();
    return 0;
  }
  cv::Mat matte;
};

// Mean absolute error against the true alpha of the alpha that the effect
// engine's keying (a fresh keyer, ApplyFilterV3) gives with these settings,
// read off composites over black and white.
double TuneEngineAlphaError(const chroma_key_scene::Scene& scene, const cv::Scalar& key, float similarity,
                            float smoothness, float spill, float edge) {
  ChromaKeyFilterWrapper engine;
  EXPECT_EQ(engine.InitV3().code_, 0);
  EXPECT_EQ(engine.SetKeyColor(key).code_, 0);
  TuneBuffer in(scene.frame), out(scene.frame.cols, scene.frame.rows, corevideo::fmt::k32BGRA);
  cv::Mat composites[2];
  for (int i = 0; i < 2; ++i) {
    cv::Mat bg(scene.frame.size(), CV_8UC4, cv::Scalar::all(i == 0 ? 0 : 255));
    EXPECT_EQ(engine.SetBackGroundImg(bg).code_, 0);
    EXPECT_EQ(engine.ApplyFilterV3(in.get(), similarity, smoothness, spill, edge, out.get()).code_, 0);
    composites[i] = out.Read(CV_8UC4);
  }
  cv::Mat diff;
  cv::subtract(composites[1], composites[0], diff, cv::noArray(), CV_32F);
  std::vector<cv::Mat> planes;
  cv::split(diff, planes);
  cv::Mat alpha = 1.f - planes[1] / 255.f;
  return cv::mean(cv::abs(alpha - scene.alpha))[0];
}

// The weighted Lab distance between two colours given as R, G, B, through
// OpenCV's own 8-bit BGR-to-Lab conversion.
float TuneLabDistance(const cv::Scalar& rgb_a, const cv::Scalar& rgb_b) {
  auto lab = [](const cv::Scalar& rgb) {
    cv::Mat bgr(1, 1, CV_8UC3, cv::Scalar(rgb[2], rgb[1], rgb[0]));
    cv::Mat out;
    cv::cvtColor(bgr, out, cv::COLOR_BGR2Lab);
    return out.at<cv::Vec3b>(0, 0);
  };
  const cv::Vec3b a = lab(rgb_a);
  const cv::Vec3b b = lab(rgb_b);
  const double dl = int(a[0]) - int(b[0]);
  const double da = int(a[1]) - int(b[1]);
  const double db = int(a[2]) - int(b[2]);
  return static_cast<float>(std::sqrt(0.2 * dl * dl + da * da + db * db));
}

TEST(AutoTune, ColourTendencyOfKeyColours) {
  struct Case {
    cv::Scalar rgb;
    const char* tendency;
  };
  AutoTune tuner;
  for (const Case& c : {Case{cv::Scalar(0, 255, 0), "green"}, Case{cv::Scalar(0, 0, 255), "blue"},
                        Case{cv::Scalar(255, 0, 0), "other_color"}, Case{cv::Scalar(70, 175, 50), "green"},
                        Case{cv::Scalar(35, 90, 190), "blue"}, Case{cv::Scalar(230, 60, 40), "other_color"}}) {
    SCOPED_TRACE(testing::Message() << c.rgb);
    std::string tendency;
    testing::internal::CaptureStdout();
    tuner.IsColorCloserToGreenOrBlue(c.rgb, tendency);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tendency, c.tendency);
    // One line on the standard output, its distances in the stream's
    // default float format.
    std::ostringstream expected;
    expected << "Lab距离 -> green:" << TuneLabDistance(c.rgb, cv::Scalar(0, 255, 0))
             << ", blue:" << TuneLabDistance(c.rgb, cv::Scalar(0, 0, 255))
             << ", red:" << TuneLabDistance(c.rgb, cv::Scalar(255, 0, 0)) << ", color:" << c.tendency << "\n";
    EXPECT_EQ(printed, expected.str());
  }
}

TEST(AutoTune, ChromaDistanceIsZeroAtKeyAndIgnoresLuma) {
  cv::Mat rgb(2, 2, CV_8UC3);
  rgb.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 255, 0);
  rgb.at<cv::Vec3b>(0, 1) = cv::Vec3b(128, 128, 128);
  rgb.at<cv::Vec3b>(1, 0) = cv::Vec3b(20, 20, 20);
  rgb.at<cv::Vec3b>(1, 1) = cv::Vec3b(0, 0, 255);
  const cv::Mat d = vxb::bokeh_blur::CalChromaDistMap(rgb, cv::Scalar(0, 255, 0));
  ASSERT_EQ(d.type(), CV_32FC1);
  EXPECT_NEAR(d.at<float>(0, 0), 0.f, 1e-6f);
  // Greys differ in luma only, so they lie at one chroma distance.
  EXPECT_NEAR(d.at<float>(0, 1), d.at<float>(1, 0), 1e-5f);
  EXPECT_GT(d.at<float>(1, 1), d.at<float>(0, 1));
  EXPECT_TRUE(vxb::bokeh_blur::CalChromaDistMap(cv::Mat(), cv::Scalar(0, 255, 0)).empty());
  EXPECT_TRUE(vxb::bokeh_blur::CalChromaDistMap(cv::Mat(2, 2, CV_8UC4), cv::Scalar(0, 255, 0)).empty());
  // An image over memory of its own but with no rows has no pixels either.
  unsigned char none[12] = {};
  EXPECT_TRUE(vxb::bokeh_blur::CalChromaDistMap(cv::Mat(0, 4, CV_8UC3, none), cv::Scalar(0, 255, 0)).empty());
}

// Alpha maps read back from 8 bits: 2/255 counts as removed and 3/255 as
// kept; 252/255 as damaged and 253/255 as whole.
TEST(AutoTune, DistanceMeasuresCountAtTheAlphaLimits) {
  AutoTune tuner;
  // Left half near the key (target), right half far from it (protected).
  cv::Mat dist(10, 20, CV_32F, cv::Scalar(0.5f));
  dist(cv::Rect(0, 0, 10, 10)).setTo(0.01f);
  cv::Mat alpha(10, 20, CV_32F);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      const int v = x < 10 ? (y < 3 ? 3 : 2) : (y < 4 ? 252 : 253);
      alpha.at<float>(y, x) = v / 255.f;
    }
  }
  float keep = -1, loss = -1;
  ASSERT_EQ(tuner.CalTargetAreaKeepWithoutMask(alpha, dist, keep), 0);
  EXPECT_FLOAT_EQ(keep, 0.3f);
  ASSERT_EQ(tuner.CalProtectedAreaLossWithoutMask(alpha, dist, loss), 0);
  EXPECT_FLOAT_EQ(loss, 0.4f);

  // Nothing near the key: target keep is 1; all key-coloured: loss 0.
  chroma_key_test::LogCapture log;
  ASSERT_EQ(tuner.CalTargetAreaKeepWithoutMask(alpha, cv::Mat(10, 20, CV_32F, cv::Scalar(0.5f)), keep), 0);
  EXPECT_EQ(keep, 1.f);
  EXPECT_TRUE(log.Contains("target_pixels_total is 0"));
  ASSERT_EQ(tuner.CalProtectedAreaLossWithoutMask(alpha, cv::Mat(10, 20, CV_32F, cv::Scalar(0.f)), loss), 0);
  EXPECT_EQ(loss, 0.f);
  EXPECT_TRUE(log.Contains("Warning: No protected pixels found with threshold 0.14"));
}

// Distances graded across the threshold candidates, so that each candidate
// takes in a different share of the frame: the target area is the largest
// one under 85 % of the frame, the protected area the largest one under
// 92 %. Only the pixels of one band are kept (or damaged), so the ratio
// tells which threshold was chosen.
TEST(AutoTune, DistanceMeasuresChooseTheLargestAreaWithinItsLimits) {
  AutoTune tuner;
  // Fills 100 pixels with bands of (count, distance); `marked` is the
  // distance whose pixels get `marked_alpha`, the rest `other_alpha`.
  auto build = [](const std::vector<std::pair<int, float>>& bands, float marked, float marked_alpha,
                  float other_alpha, cv::Mat* dist, cv::Mat* alpha) {
    *dist = cv::Mat(10, 10, CV_32F);
    *alpha = cv::Mat(10, 10, CV_32F);
    int i = 0;
    for (const auto& [count, d] : bands) {
      for (int k = 0; k < count; ++k, ++i) {
        dist->at<float>(i / 10, i % 10) = d;
        alpha->at<float>(i / 10, i % 10) = d == marked ? marked_alpha : other_alpha;
      }
    }
    ASSERT_EQ(i, 100);
  };
  cv::Mat dist, alpha;
  // Target shares at 0.07 ... 0.13: 10, 30, 50, 70, 84 and 90 %. 0.11 is the
  // largest under 85 %: 84 pixels, of which the 14 of band 0.105 are kept.
  build({{10, 0.065f}, {20, 0.075f}, {20, 0.085f}, {20, 0.095f}, {14, 0.105f}, {6, 0.12f}, {10, 0.5f}}, 0.105f,
        3 / 255.f, 2 / 255.f, &dist, &alpha);
  float keep = -1;
  ASSERT_EQ(tuner.CalTargetAreaKeepWithoutMask(alpha, dist, keep), 0);
  EXPECT_FLOAT_EQ(keep, 14.f / 84.f) << "0.10 gives 0, 0.13 gives 14/90";

  // Protected shares above 0.11 ... 0.22: 96, 93, 90, 80, 80 and 80 %. 0.15
  // is the largest under 92 %: 90 pixels, of which the 10 of band 0.16 are
  // damaged.
  build({{4, 0.10f}, {3, 0.12f}, {3, 0.14f}, {10, 0.16f}, {80, 0.5f}}, 0.16f, 250 / 255.f, 1.f, &dist, &alpha);
  float loss = -1;
  ASSERT_EQ(tuner.CalProtectedAreaLossWithoutMask(alpha, dist, loss), 0);
  EXPECT_FLOAT_EQ(loss, 10.f / 90.f) << "0.13 gives 10/93, 0.17 gives 0";
}

TEST(AutoTune, MaskMeasuresCountPersonAndBackground) {
  AutoTune tuner;
  ASSERT_EQ(tuner.SetInputImage(cv::Mat(4, 5, CV_8UC4, cv::Scalar::all(0))), 0);
  // Mask columns: 0, 129, 230, 231, 255; alpha columns 0, 0.5, 1, 1, 0.
  cv::Mat mask(4, 5, CV_8U), alpha(4, 5, CV_32F);
  const uchar m[] = {0, 129, 230, 231, 255};
  const float a[] = {0.f, 0.5f, 1.f, 1.f, 0.f};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      mask.at<uchar>(y, x) = m[x];
      alpha.at<float>(y, x) = a[x];
    }
  }
  float loss = -1, keep = -1;
  ASSERT_EQ(tuner.CalPersonAreaLossWithMask(alpha, mask, loss), 0);
  EXPECT_FLOAT_EQ(loss, 2.f / 4.f);  // person 129..255: 0.5 and 0 damaged
  ASSERT_EQ(tuner.CalBackgroundAreaKeepWithMask(alpha, mask, cv::Scalar(), keep), 0);
  EXPECT_FLOAT_EQ(keep, 2.f / 3.f);  // background 0..230: 0.5 and 1 kept
  // A three-channel frame is measured alike.
  ASSERT_EQ(tuner.SetInputImage(cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(0))), 0);
  keep = -1;
  ASSERT_EQ(tuner.CalBackgroundAreaKeepWithMask(alpha, mask, cv::Scalar(), keep), 0);
  EXPECT_FLOAT_EQ(keep, 2.f / 3.f);
}

// Empty inputs, wrong types and mismatched sizes come back as -1, the
// output untouched, never as an exception.
TEST(AutoTune, MeasuresRefuseUnusableInputs) {
  AutoTune tuner;
  ASSERT_EQ(tuner.SetInputImage(cv::Mat(10, 20, CV_8UC4, cv::Scalar::all(0))), 0);
  const cv::Mat frame(10, 20, CV_8UC4, cv::Scalar::all(0)), alpha(10, 20, CV_32F, cv::Scalar(1.f));
  const cv::Mat dist(10, 20, CV_32F, cv::Scalar(0.f)), mask(10, 20, CV_8U, cv::Scalar(0));
  const cv::Mat small_alpha(9, 20, CV_32F, cv::Scalar(1.f)), small_frame(10, 19, CV_8UC4, cv::Scalar::all(0));
  const cv::Scalar key(0, 255, 0);
  struct Case {
    const char* name;
    std::function<int(float&)> call;
  };
  const std::vector<Case> cases = {
      {"removal empty frame", [&](float& v) { return tuner.CalculateBackgroundRemovalRatioWithoutMask(cv::Mat(), alpha, key, v); }},
      {"removal size", [&](float& v) { return tuner.CalculateBackgroundRemovalRatioWithoutMask(frame, small_alpha, key, v); }},
      {"removal bgr", [&](float& v) { return tuner.CalculateBackgroundRemovalRatioWithoutMask(cv::Mat(10, 20, CV_8UC3), alpha, key, v); }},
      {"keep size", [&](float& v) { return tuner.CalculateTargetAreaKeepWithoutMask(small_frame, alpha, key, v); }},
      {"loss empty", [&](float& v) { return tuner.CalProtectedAreaLossWithoutMask(alpha, cv::Mat(), v); }},
      {"loss size", [&](float& v) { return tuner.CalProtectedAreaLossWithoutMask(small_alpha, dist, v); }},
      {"loss type", [&](float& v) { return tuner.CalProtectedAreaLossWithoutMask(mask, dist, v); }},
      {"target keep size", [&](float& v) { return tuner.CalTargetAreaKeepWithoutMask(alpha, dist.rowRange(0, 5), v); }},
      {"person size", [&](float& v) { return tuner.CalPersonAreaLossWithMask(small_alpha, mask, v); }},
      {"person float mask", [&](float& v) { return tuner.CalPersonAreaLossWithMask(alpha, alpha, v); }},
      {"background size", [&](float& v) { return tuner.CalBackgroundAreaKeepWithMask(small_alpha, mask.rowRange(0, 9), key, v); }},
      {"background mask size", [&](float& v) { return tuner.CalBackgroundAreaKeepWithMask(alpha, mask.rowRange(0, 9), key, v); }},
      {"background empty mask", [&](float& v) { return tuner.CalBackgroundAreaKeepWithMask(alpha, cv::Mat(), key, v); }},
      {"removal with mask size", [&](float& v) { return tuner.CalculateBackgroundRemovalRatioWithMask(frame, small_alpha, key, v); }},
  };
  for (const Case& c : cases) {
    float value = -7.f;
    int rc = 0;
    EXPECT_NO_THROW(rc = c.call(value)) << c.name;
    EXPECT_EQ(rc, -1) << c.name;
    EXPECT_EQ(value, -7.f) << c.name;
  }
}

TEST(AutoTune, SetPixelBufferAcceptsOnlyBgraFrames) {
  AutoTune tuner;
  EXPECT_EQ(tuner.SetPixelBuffer(nullptr), -1);
  TuneBuffer nv12(64, 32, corevideo::fmt::k420BiPlanarVideo);
  {
    chroma_key_test::LogCapture log;
    EXPECT_EQ(tuner.SetPixelBuffer(nv12.get()), -1);
    EXPECT_TRUE(log.Contains("Error: Unsupported pixel buffer format in SetPixelBuffer"));
  }
  float sim = -1, smooth = -1, spill = 0, edge = 0;
  cv::Scalar out(1, 2, 3, 4);
  ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
  // A rejected frame leaves nothing to tune.
  EXPECT_EQ(tuner.OptimizeWithoutMask(cv::Scalar(0, 255, 0), sim, smooth, out, true), -1);
  EXPECT_EQ(sim, -1.f);
  EXPECT_EQ(out, cv::Scalar(1, 2, 3, 4));
  EXPECT_EQ(tuner.GetspillAndEdgeEnhance(spill, edge), 0);
  EXPECT_EQ(spill, 30.f);
  EXPECT_EQ(edge, 20.f);

  // Frames of two sizes in turn; then one the caller's image must not see.
  for (const cv::Size& size : {cv::Size(64, 36), cv::Size(40, 30)}) {
    const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(size.width, size.height, false);
    TuneBuffer frame(scene.frame);
    ASSERT_EQ(tuner.SetPixelBuffer(frame.get()), 0);
    EXPECT_EQ(tuner.OptimizeWithoutMask(scene.key_rgb, sim, smooth, out, true), 0) << size;
  }
  cv::Mat callers(30, 40, CV_8UC4, cv::Scalar::all(77));
  ASSERT_EQ(tuner.SetInputImage(callers), 0);
  TuneBuffer frame(chroma_key_scene::MakeScene(40, 30, false).frame);
  ASSERT_EQ(tuner.SetPixelBuffer(frame.get()), 0);
  EXPECT_EQ(cv::norm(callers, cv::Mat(30, 40, CV_8UC4, cv::Scalar::all(77)), cv::NORM_INF), 0.0);
}

TEST(AutoTune, SearchesRefuseMissingFrameKeyerAndMismatchedMasks) {
  const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(64, 36, false);
  TuneBuffer frame(scene.frame);
  cv::Mat mask;
  scene.alpha.convertTo(mask, CV_8U, 255.0);
  const cv::Scalar green(0, 255, 0), blue(0, 0, 255);

  AutoTune no_keyer;
  ASSERT_EQ(no_keyer.SetPixelBuffer(frame.get()), 0);
  EXPECT_EQ(no_keyer.OpenChromaKeyFilter(nullptr), -1);
  float sim = -1, smooth = -1;
  cv::Scalar out(1, 2, 3, 4);
  EXPECT_EQ(no_keyer.OptimizeWithoutMask(green, sim, smooth, out, true), -1);
  EXPECT_EQ(no_keyer.OptimizeWithMask(green, mask, sim, smooth, out, true), -1);

  AutoTune tuner;
  ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
  EXPECT_EQ(tuner.OptimizeWithMask(green, mask, sim, smooth, out, false), -1);  // no frame yet
  ASSERT_EQ(tuner.SetPixelBuffer(frame.get()), 0);
  for (const cv::Mat& bad : {cv::Mat(), mask.rowRange(0, 35).clone(), cv::Mat(36, 63, CV_8U, cv::Scalar(0)),
                             cv::Mat(36, 64, CV_8UC2, cv::Scalar::all(0))}) {
    for (bool manual : {true, false}) {
      int rc = 0;
      EXPECT_NO_THROW(rc = tuner.OptimizeWithMask(green, bad, sim, smooth, out, manual));
      EXPECT_EQ(rc, -1);
    }
  }
  EXPECT_EQ(sim, -1.f);
  EXPECT_EQ(smooth, -1.f);
  EXPECT_EQ(out, cv::Scalar(1, 2, 3, 4));
  // Blue keys are tuned without the mask, so its size does not matter.
  EXPECT_EQ(tuner.OptimizeWithMask(blue, mask.rowRange(0, 35), sim, smooth, out, true), 0);
  EXPECT_EQ(out, blue);

  // A frame of another size than the pixel buffer's cannot be tuned.
  ASSERT_EQ(tuner.SetInputImage(cv::Mat(20, 20, CV_8UC4, cv::Scalar::all(0))), 0);
  int rc = 0;
  EXPECT_NO_THROW(rc = tuner.OptimizeWithoutMask(green, sim, smooth, out, false));
  EXPECT_EQ(rc, -1);
  EXPECT_NO_THROW(rc = tuner.OptimizeWithMask(green, cv::Mat(20, 20, CV_8U, cv::Scalar(0)), sim, smooth, out, false));
  EXPECT_EQ(rc, -1);

  // A three-channel frame of the buffer's size is searched, but the blue
  // check of an automatic pick cannot measure it: the pick fails and
  // leaves the outputs alone; a user's pick needs no such check.
  cv::Mat bgr;
  cv::cvtColor(scene.frame, bgr, cv::COLOR_BGRA2BGR);
  ASSERT_EQ(tuner.SetInputImage(bgr), 0);
  sim = smooth = -1;
  out = cv::Scalar(1, 2, 3, 4);
  EXPECT_EQ(tuner.OptimizeWithoutMask(blue, sim, smooth, out, false), -1);
  EXPECT_EQ(sim, -1.f);
  EXPECT_EQ(smooth, -1.f);
  EXPECT_EQ(out, cv::Scalar(1, 2, 3, 4));
  EXPECT_EQ(tuner.OptimizeWithoutMask(blue, sim, smooth, out, true), 0);
  EXPECT_EQ(out, blue);
}

// A wrapper whose keyer is missing fails every alpha evaluation: the
// searches stop at their first step and a user-picked colour still gets
// their starting values; an automatic blue pick fails.
// The (similarity, smoothness) pairs a tuner keys the frame with, in order.
using Keyings = std::vector<std::pair<float, float>>;

void RecordKeyings(AutoTune& tuner, Keyings* keyings) {
  tuner.SetKeyingObserver(
      [keyings](float similarity, float smoothness) { keyings->emplace_back(similarity, smoothness); });
}

// Similarity probes at smoothness 0, then a smoothness scan from 0 to
// `last` at `similarity`.
Keyings ProbesThenScan(const std::vector<float>& probes, float similarity, int last) {
  Keyings k;
  for (float p : probes) k.emplace_back(p, 0.f);
  for (int s = 0; s <= last; ++s) k.emplace_back(similarity, static_cast<float>(s));
  return k;
}

std::string KeyingsText(const Keyings& keyings) {
  std::string text;
  for (const auto& [similarity, smoothness] : keyings) {
    text += "(" + std::to_string(static_cast<int>(similarity)) + "," +
            std::to_string(static_cast<int>(smoothness)) + ") ";
  }
  return text;
}

// One search without a mask on a fresh tuner: the keyings it asked for,
// what it gave back and what it logged.
struct TuneOutcome {
  int rc = -1;
  Keyings keyings;
  float similarity = -1, smoothness = -1;
  cv::Scalar key_out;
  std::string log;
  bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }
};

TuneOutcome TuneWithoutMask(const cv::Mat& frame, const cv::Scalar& key, bool manual) {
  TuneOutcome o;
  TuneBuffer buffer(frame);
  AutoTune tuner;
  EXPECT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
  EXPECT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
  RecordKeyings(tuner, &o.keyings);
  chroma_key_test::LogCapture log;
  o.rc = tuner.OptimizeWithoutMask(key, o.similarity, o.smoothness, o.key_out, manual);
  o.log = log.Text();
  return o;
}

// A frame of vertical stripes two pixels wide, alternating between `rgb`
// and `rgb` lightened by 100 on every channel: one chroma all over, so the
// whole frame lies at distance 0 from `rgb`, and a luma edge at every pixel,
// whose detail term keeps every alpha at 15/255 or more however much the
// keyer removes.
cv::Mat SameChromaStripes(const cv::Scalar& rgb, int width, int height) {
  cv::Mat frame(height, width, CV_8UC4);
  for (int x = 0; x < width; ++x) {
    const double lift = (x / 2) % 2 == 0 ? 0 : 100;
    frame.col(x).setTo(cv::Scalar(rgb[2] + lift, rgb[1] + lift, rgb[0] + lift, 255));
  }
  return frame;
}

TEST(AutoTune, KeyerFailingAtFirstEvaluation) {
  const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(64, 36, false);
  TuneBuffer frame(scene.frame);
  cv::Mat mask;
  scene.alpha.convertTo(mask, CV_8U, 255.0);
  AutoTune tuner;
  ASSERT_EQ(tuner.OpenChromaKeyFilter(std::make_shared<ChromaKeyFilterWrapper>()), 0);
  ASSERT_EQ(tuner.SetPixelBuffer(frame.get()), 0);
  Keyings keyings;
  RecordKeyings(tuner, &keyings);
  float sim = -1, smooth = -1;
  cv::Scalar out;
  const cv::Scalar key(20, 240, 30);
  ASSERT_EQ(tuner.OptimizeWithoutMask(key, sim, smooth, out, true), 0);
  EXPECT_EQ(sim, 43.f);
  EXPECT_EQ(smooth, 0.f);
  EXPECT_EQ(out, key);
  // One try of each search: the first probe, then smoothness 0 at 50 - 7.
  EXPECT_EQ(keyings, (Keyings{{50.f, 0.f}, {43.f, 0.f}})) << KeyingsText(keyings);
  keyings.clear();
  ASSERT_EQ(tuner.OptimizeWithMask(key, mask, sim, smooth, out, true), 0);
  EXPECT_EQ(sim, 38.f);
  EXPECT_EQ(smooth, 2.f);
  EXPECT_EQ(keyings, (Keyings{{50.f, 0.f}, {38.f, 0.f}})) << KeyingsText(keyings);
  sim = -1;
  EXPECT_EQ(tuner.OptimizeWithoutMask(cv::Scalar(0, 0, 255), sim, smooth, out, false), -1);
  EXPECT_EQ(tuner.OptimizeWithMask(key, mask, sim, smooth, out, false), -1);
  EXPECT_EQ(sim, -1.f);
}

// A frame wholly of the key colour: the keyer removes every pixel at any
// setting, nothing is protected, so every smoothness scores and the scan
// ends at 100. What each entry makes of that, with the real keyer.
// Every score line of the mask search: its total is the removal and
// protection scores plus the smoothness share (at most 0.1), each printed
// with three decimals. Returns the number of lines read.
int TuneCheckMaskScoreLines(const std::string& text) {
  int lines = 0;
  size_t at = 0;
  const std::string head = "Total score: ";
  while ((at = text.find(head, at)) != std::string::npos) {
    float total = 0, removal = 0, protection = 0;
    at += head.size();
    if (std::sscanf(text.c_str() + at, "%f, background removal score: %f, person protection score: %f", &total,
                    &removal, &protection) != 3) {
      continue;
    }
    ++lines;
    const float share = total - removal - protection;
    EXPECT_GE(share, -0.0016f) << text.substr(at, 80);
    EXPECT_LE(share, 0.1016f) << text.substr(at, 80);
    EXPECT_GE(removal, 0.0f);
    EXPECT_LE(removal, 0.6f);
  }
  return lines;
}

TEST(AutoTune, UniformKeyFrameRunsToHighestSmoothness) {
  struct Case {
    const char* name;
    cv::Scalar key;  // also the frame's colour
    bool with_mask;
    bool manual;
    float similarity, smoothness;
    cv::Scalar key_out;
    const char* log;  // expected in the log, or nullptr
  };
  const cv::Scalar green(0, 255, 0, 0), blue(0, 0, 255, 0), red(255, 0, 0, 0);
  const char* too_smooth = "Auto Tune smoothness is too high > 70";
  const std::vector<Case> cases = {
      {"green picked", green, false, true, 43, 100, green, nullptr},
      {"green automatic", green, false, false, 77, 9, green, "Color Tendency: green"},
      {"other automatic", red, false, false, 43, 100, red, nullptr},
      {"blue automatic", blue, false, false, 33, 8, blue, too_smooth},
      {"green picked, mask", green, true, true, 38, 102, green, nullptr},
      {"green automatic, mask", green, true, false, 77, 9, green, "Color Tendency: green"},
      {"other automatic, mask", red, true, false, 45, 100, red, nullptr},
      {"blue automatic, mask", blue, true, false, 33, 8, blue, too_smooth},
  };
  for (const Case& c : cases) {
    const cv::Mat frame(36, 64, CV_8UC4, cv::Scalar(c.key[2], c.key[1], c.key[0], 255));
    TuneBuffer buffer(frame);
    AutoTune tuner;
    ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
    ASSERT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
    const cv::Mat no_person(36, 64, CV_8U, cv::Scalar(0));
    float similarity = -1, smoothness = -1;
    cv::Scalar key_out;
    chroma_key_test::LogCapture log;
    const int rc = c.with_mask ? tuner.OptimizeWithMask(c.key, no_person, similarity, smoothness, key_out, c.manual)
                               : tuner.OptimizeWithoutMask(c.key, similarity, smoothness, key_out, c.manual);
    EXPECT_EQ(rc, 0) << c.name;
    EXPECT_EQ(similarity, c.similarity) << c.name;
    EXPECT_EQ(smoothness, c.smoothness) << c.name;
    EXPECT_EQ(key_out, c.key_out) << c.name;
    // The blue pick ends before its smoothness scan.
    if (c.with_mask && c.log != too_smooth) EXPECT_GT(TuneCheckMaskScoreLines(log.Text()), 0) << c.name;
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log)) << c.name;
    } else {
      EXPECT_FALSE(log.Contains(too_smooth)) << c.name;
    }
  }
}

// Three stripes of one luma at graded chroma distances from a blue key
// (35, 90, 190), reckoned by hand from the colour-difference formulas:
// 120 columns at 0.115 (73, 66, 214), 120 at 0.300 (68, 103, 37) and 160 at
// 0.085 (55, 74, 220). The target area is the 70 % within 0.13 (0.09
// takes the 40 % of the 0.085 stripe, 0.13 the 0.115 stripe as well), the
// protected area the 60 % beyond 0.11. At smoothness 0 the keyer removes
// what lies within similarity / 100, so the bisection goes:
//   50: both protected stripes removed, loss 1      -> down to 25
//   25: the 0.115 stripe removed, loss about 0.5    -> down to 12
//   12: the 0.115 stripe removed, loss about 0.5    -> down to 6
//    6: nothing removed, keep 1                     -> up to (6 + 12) / 2 = 9
//    9: the 0.085 stripe removed, loss 0, keep 0.43 -> found
// and the similarity is 9 - 7 = 2. At similarity 2 the 0.115 stripe stays
// whole up to smoothness 9 (0.095 / 0.09 > 1) and is damaged from 10
// (0.95^1.5 < 0.99), where a loss of 0.5 ends the scan; the target stays
// kept throughout, so the score only grows with the smoothness: 9. An
// automatic blue pick keys once more at (2, 9) for its keep ratio, finds
// the target all kept and falls back to the blue screen's defaults.
// The three stripes, the 0.115 one `near` columns wide and the 0.300 one
// filling the rest of the first 240 columns.
cv::Mat TuneGradedStripes(int near) {
  cv::Mat frame(20, 400, CV_8UC4);
  frame.colRange(0, near).setTo(cv::Scalar(214, 66, 73, 255));
  frame.colRange(near, 240).setTo(cv::Scalar(37, 103, 68, 255));
  frame.colRange(240, 400).setTo(cv::Scalar(220, 74, 55, 255));
  return frame;
}

TEST(AutoTune, GradedDistancesBisectAndScanAsReckoned) {
  const cv::Scalar key(35, 90, 190, 0);
  const cv::Mat frame = TuneGradedStripes(120);
  {
    // The distances of the stripes, as the tuner measures them.
    cv::Mat rgb;
    cv::cvtColor(frame, rgb, cv::COLOR_BGRA2RGB);
    const cv::Mat d = vxb::bokeh_blur::CalChromaDistMap(rgb, key);
    EXPECT_NEAR(d.at<float>(0, 0), 0.115f, 1e-4f);
    EXPECT_NEAR(d.at<float>(0, 120), 0.300f, 1e-4f);
    EXPECT_NEAR(d.at<float>(0, 240), 0.085f, 1e-4f);
  }
  const Keyings searched = ProbesThenScan({50, 25, 12, 6, 9}, 2, 10);
  Keyings automatic = searched;
  automatic.emplace_back(2.f, 9.f);
  struct Case {
    bool manual;
    Keyings keyings;
    float similarity, smoothness;
    cv::Scalar key_out;
  };
  for (const Case& c : {Case{true, searched, 2, 9, key}, Case{false, automatic, 33, 8, cv::Scalar(0, 0, 255, 0)}}) {
    const TuneOutcome o = TuneWithoutMask(frame, key, c.manual);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.keyings, c.keyings) << "manual " << c.manual << ": " << KeyingsText(o.keyings);
    EXPECT_EQ(o.similarity, c.similarity) << c.manual;
    EXPECT_EQ(o.smoothness, c.smoothness) << c.manual;
    EXPECT_EQ(o.key_out, c.key_out) << c.manual;
    EXPECT_TRUE(o.Logged("Optimal similarity found: 9")) << c.manual;
    EXPECT_TRUE(o.Logged("Accepted Smoothness: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]")) << c.manual;
    // Target all kept and nothing of the rest lost: the score is the
    // protection weight plus the smoothness share, 0.3 + 9 / 100 x 0.1.
    EXPECT_TRUE(o.Logged("Total score: 0.3090 (Target removal: 0.0000 + Protection: 0.3000)"))
        << c.manual << ": " << o.log;
    // Each larger smoothness scores higher, so each becomes the best in turn.
    EXPECT_TRUE(o.Logged("Update best smoothness to 0 with score 0.3")) << c.manual;
    EXPECT_TRUE(o.Logged("Update best smoothness to 9 with score 0.309")) << c.manual;
  }
}

// The stripes above with the nearer protected stripe cut to 8 of the 240
// protected columns: from the smoothness that damages it the scan goes on
// with a small loss, and every score line it prints is the target removal
// (1 - keep) x 0.6 plus the protection (1 - loss) x 0.3 plus the
// smoothness share s / 100 x 0.1, with the loss and keep of its own step.
TEST(AutoTune, ScanScoresASmallLossByItsProtectionShare) {
  const cv::Scalar key(35, 90, 190, 0);
  TuneBuffer buffer(TuneGradedStripes(8));
  AutoTune tuner;
  ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
  ASSERT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
  chroma_key_test::LogCapture log;
  float similarity = -1, smoothness = -1;
  cv::Scalar key_out;
  ASSERT_EQ(tuner.OptimizeWithoutMask(key, similarity, smoothness, key_out, true), 0);
  const std::string text = log.Text();
  int lossy = 0, lines = 0;
  for (size_t at = text.find("Total score: "); at != std::string::npos; at = text.find("Total score: ", at + 1)) {
    const size_t step_at = text.rfind("Test smothness: ", at);
    const size_t measures_at = text.rfind("Protected area loss: ", at);
    ASSERT_NE(step_at, std::string::npos);
    ASSERT_NE(measures_at, std::string::npos);
    ASSERT_GT(measures_at, step_at);
    int step = -1;
    float loss = -1, keep = -1, total = -1, removal = -1, protection = -1;
    ASSERT_EQ(std::sscanf(text.c_str() + step_at, "Test smothness: %d", &step), 1);
    ASSERT_EQ(std::sscanf(text.c_str() + measures_at, "Protected area loss: %f, Target area keep: %f", &loss, &keep), 2);
    ASSERT_EQ(std::sscanf(text.c_str() + at, "Total score: %f (Target removal: %f + Protection: %f)", &total, &removal,
                          &protection),
              3);
    SCOPED_TRACE(text.substr(at, 70));
    ++lines;
    if (loss > 0.f) ++lossy;
    // Loss and keep are printed to 3 decimals, the scores to 4.
    EXPECT_NEAR(protection, (1.f - loss) * 0.3f, 0.0002f);
    EXPECT_NEAR(removal, (1.f - keep) * 0.6f, 0.0004f);
    EXPECT_NEAR(total, step / 100.f * 0.1f + removal + protection, 0.0002f);
  }
  EXPECT_GT(lines, 0);
  EXPECT_GT(lossy, 0) << "no step of the scan was scored with a loss";
}

// The graded stripes with the protected area cut to 250 columns: 10 at
// 0.115 and 240 at 0.170 (70, 88, 108). The bisection goes as above (at 12
// the 0.115 stripe is removed, a loss of 10 / 250 = 0.04, still too much)
// and finds similarity 2. At similarity 2 the scan damages the 0.115 stripe
// from smoothness 10 (all but its edge column, a loss of 0.036) and whole
// from 11: a loss of exactly 0.04, not accepted and no reason to stop. At 13
// the keyer's edge enhancement damages the 0.170 stripe's column beside it
// as well, a loss of 0.044 that ends the scan. Scored, 0 to 9 give 0.300 to
// 0.309 and 10 to 12 about 0.299 to 0.300: the best stays 9, and the later
// steps that scored less do not displace it.
// The protected area of the graded stripes as `near` columns at 0.115 and
// `far_cols` of the colour `far`, then the 160 target columns at 0.085.
cv::Mat TuneProtectedStripes(int near, const cv::Scalar& far, int far_cols) {
  cv::Mat frame(20, near + far_cols + 160, CV_8UC4);
  frame.colRange(0, near).setTo(cv::Scalar(214, 66, 73, 255));
  frame.colRange(near, near + far_cols).setTo(far);
  frame.colRange(near + far_cols, frame.cols).setTo(cv::Scalar(220, 74, 55, 255));
  return frame;
}

// The chroma distances of a frame from the key, as the tuner measures them.
cv::Mat TuneDistances(const cv::Mat& frame, const cv::Scalar& key) {
  cv::Mat rgb;
  cv::cvtColor(frame, rgb, cv::COLOR_BGRA2RGB);
  return vxb::bokeh_blur::CalChromaDistMap(rgb, key);
}

TEST(AutoTune, ScanGoesOnAtALossOfExactlyItsStopLimit) {
  const cv::Scalar key(35, 90, 190, 0);
  const cv::Mat frame = TuneProtectedStripes(10, cv::Scalar(108, 88, 70, 255), 240);
  EXPECT_NEAR(TuneDistances(frame, key).at<float>(0, 10), 0.1705f, 1e-4f);
  const TuneOutcome o = TuneWithoutMask(frame, key, true);
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.keyings, ProbesThenScan({50, 25, 12, 6, 9}, 2, 13)) << KeyingsText(o.keyings);
  EXPECT_EQ(o.similarity, 2.f);
  EXPECT_EQ(o.smoothness, 9.f) << "a later, lower score is not the best";
  EXPECT_EQ(o.key_out, key);
  EXPECT_TRUE(o.Logged("Protected area loss: 0.040, Target area keep: 1.000")) << o.log;
  EXPECT_TRUE(o.Logged("Protected loss too high 0.044, stop testing further smoothness.")) << o.log;
  EXPECT_TRUE(o.Logged("Accepted Smoothness: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]")) << o.log;
}

// Two smoothness values with exactly the same score, the later one not
// acceptable: only a strictly higher score displaces the best, so the scan
// keeps the earlier. The frame is the one above with the protected area cut
// to 5 columns at 0.115 and 170 of a colour farther out: at similarity 2
// nothing is lost up to smoothness 9, and the loss from 10 on, scored at 21,
// comes to exactly the score at 9, the highest of the scan.
TEST(AutoTune, AnEquallyScoredLaterSmoothnessDoesNotDisplaceTheBest) {
  const cv::Scalar key(35, 90, 190, 0);
  const cv::Mat frame = TuneProtectedStripes(5, cv::Scalar(75, 95, 69, 255), 170);
  const cv::Mat dist = TuneDistances(frame, key);
  const float similarity = 2.f;
  // Each smoothness's measures, read off the keyer's alpha, and its score by
  // the scan's rule.
  std::vector<float> losses, totals;
  {
    TuneBuffer in(frame), out(frame.cols, frame.rows, corevideo::fmt::kOneComponent8);
    const std::shared_ptr<ChromaKeyFilterWrapper> keyer = TuneKeyer();
    ASSERT_EQ(keyer->SetKeyColor(key).code_, 0);
    AutoTune measures;
    for (int s = 0; s <= 100; ++s) {
      ASSERT_EQ(keyer->GetAlphaV3(in.get(), similarity, static_cast<float>(s), 30.f, 20.f, out.get()).code_, 0);
      cv::Mat alpha;
      out.Read(CV_8UC1).convertTo(alpha, CV_32F, 1.0 / 255.0);
      float loss = 0.f, keep = 0.f;
      ASSERT_EQ(measures.CalProtectedAreaLossWithoutMask(alpha, dist, loss), 0);
      ASSERT_EQ(measures.CalTargetAreaKeepWithoutMask(alpha, dist, keep), 0);
      if (loss > 0.04f) break;
      losses.push_back(loss);
      totals.push_back(static_cast<float>(s) / 100.f * 0.1f + ((1.f - keep) * 0.6f + (1.f - loss) * 0.3f));
    }
  }
  ASSERT_GT(totals.size(), 21u);
  EXPECT_EQ(losses[9], 0.f);
  EXPECT_GT(losses[21], 0.03f) << "the later of the two is acceptable";
  ASSERT_EQ(totals[21], totals[9]);
  EXPECT_EQ(*std::max_element(totals.begin(), totals.end()), totals[9]);
  TuneBuffer buffer(frame);
  const std::shared_ptr<ChromaKeyFilterWrapper> keyer = TuneKeyer();
  ASSERT_EQ(keyer->SetKeyColor(key).code_, 0);
  AutoTune tuner;
  ASSERT_EQ(tuner.OpenChromaKeyFilter(keyer), 0);
  ASSERT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
  chroma_key_test::LogCapture log;
  EXPECT_EQ(tuner.OptimizeSmoothnessWithoutMask(dist, similarity), 9.f);
  EXPECT_TRUE(log.Contains("Update best smoothness to 9 ")) << log.Text();
  EXPECT_FALSE(log.Contains("Update best smoothness to 21 ")) << log.Text();
}

// The bisection's two extremes, a frame the keyer can never clear and a
// person it always damages, and what the scans make of them.
TEST(AutoTune, BisectionExtremesProbeTheirWholeWay) {
  struct Case {
    const char* name;
    cv::Mat frame;
    int mask;  // person mask value all over, -1 for no mask
    cv::Scalar key;
    Keyings keyings;
    float similarity, smoothness;
  };
  const cv::Scalar blue(20, 60, 150, 0), green(20, 150, 40, 0), red(150, 30, 20, 0), pure_green(0, 255, 0, 0);
  const std::vector<float> climbing = {50, 75, 87, 93, 96, 98};
  const std::vector<float> falling = {50, 25, 12, 6, 3};
  const std::vector<Case> cases = {
      // The detail term keeps every target pixel: keep 1 above every probe,
      // nothing protected; the probe ends at 99, less 7. The scan keeps
      // everything and runs to 100.
      {"without mask, kept", SameChromaStripes(blue, 64, 36), -1, blue, ProbesThenScan(climbing, 92, 100), 92, 100},
      // No person and all backdrop kept: up to 99, less 12 for a green key
      // and 5 for another; the scan runs to 100, and a green key adds 2.
      {"green, backdrop kept", SameChromaStripes(green, 64, 36), 0, green, ProbesThenScan(climbing, 87, 100), 87, 102},
      {"other, backdrop kept", SameChromaStripes(red, 64, 36), 0, red, ProbesThenScan(climbing, 94, 100), 94, 100},
      // All person, all of the key colour: the person is lost at every
      // probe, down to 3 and then 1; the scan stops at smoothness 0.
      {"green, person lost", cv::Mat(36, 64, CV_8UC4, cv::Scalar(0, 255, 0, 255)), 255, pure_green,
       ProbesThenScan(falling, 1, 0), 1, 2},
      {"other, person lost", cv::Mat(36, 64, CV_8UC4, cv::Scalar(0, 0, 255, 255)), 255, cv::Scalar(255, 0, 0, 0),
       ProbesThenScan(falling, 1, 0), 1, 0},
  };
  for (const Case& c : cases) {
    TuneBuffer buffer(c.frame);
    AutoTune tuner;
    ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
    ASSERT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
    Keyings keyings;
    RecordKeyings(tuner, &keyings);
    float similarity = -1, smoothness = -1;
    cv::Scalar key_out;
    const int rc = c.mask < 0 ? tuner.OptimizeWithoutMask(c.key, similarity, smoothness, key_out, true)
                              : tuner.OptimizeWithMask(c.key, cv::Mat(c.frame.size(), CV_8U, cv::Scalar(c.mask)),
                                                       similarity, smoothness, key_out, true);
    ASSERT_EQ(rc, 0) << c.name;
    EXPECT_EQ(keyings, c.keyings) << c.name << ": " << KeyingsText(keyings);
    EXPECT_EQ(similarity, c.similarity) << c.name;
    EXPECT_EQ(smoothness, c.smoothness) << c.name;
    EXPECT_EQ(key_out, c.key) << c.name;
  }
}

// An automatic green pick with a mask on a frame all of the key colour and
// no person: the first probe removes the whole backdrop (38 after the
// offset), every smoothness is accepted (102 with the green addition), one
// keying at (38, 102) measures the removal, all of it, so no second pass
// runs; 102 is above 70, so the green screen's defaults come back.
TEST(AutoTune, AutomaticGreenKeysOnceMoreWithWhatItFound) {
  const cv::Mat frame(36, 64, CV_8UC4, cv::Scalar(0, 255, 0, 255));
  TuneBuffer buffer(frame);
  AutoTune tuner;
  ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
  ASSERT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
  Keyings keyings;
  RecordKeyings(tuner, &keyings);
  float similarity = -1, smoothness = -1;
  cv::Scalar key_out;
  ASSERT_EQ(tuner.OptimizeWithMask(cv::Scalar(0, 255, 0, 0), cv::Mat(36, 64, CV_8U, cv::Scalar(0)), similarity,
                                   smoothness, key_out, false),
            0);
  Keyings expected = ProbesThenScan({50}, 38, 100);
  expected.emplace_back(38.f, 102.f);
  EXPECT_EQ(keyings, expected) << KeyingsText(keyings);
  EXPECT_EQ(similarity, 77.f);
  EXPECT_EQ(smoothness, 9.f);
  EXPECT_EQ(key_out, cv::Scalar(0, 255, 0, 0));
}

// An automatic green key that no pixel of the frame is near: each pass
// finds no target pixel, so both removal ratios are 0 and the background
// keep is 1. The second pass with pure green runs, ties, and the given
// colour wins.
TEST(AutoTune, AutomaticGreenWithNoPixelNearItTiesAndKeepsItsColour) {
  const cv::Scalar key(70, 175, 50, 0);
  const cv::Mat frame(36, 64, CV_8UC4, cv::Scalar(40, 30, 220, 255));
  {
    cv::Mat rgb;
    cv::cvtColor(frame, rgb, cv::COLOR_BGRA2RGB);
    double nearest = 0;
    cv::minMaxLoc(vxb::bokeh_blur::CalChromaDistMap(rgb, key), &nearest);
    ASSERT_GT(nearest, 0.13) << "a pixel lies within the largest threshold";
  }
  TuneBuffer buffer(frame);
  AutoTune tuner;
  ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
  ASSERT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
  Keyings keyings;
  RecordKeyings(tuner, &keyings);
  chroma_key_test::LogCapture log;
  float similarity = -1, smoothness = -1;
  cv::Scalar key_out;
  testing::internal::CaptureStdout();
  const int rc =
      tuner.OptimizeWithMask_without_manual(key, cv::Mat(36, 64, CV_8U, cv::Scalar(0)), similarity, smoothness, key_out);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(key_out, key);
  EXPECT_NE(printed.find(", removal ratio=0, background keep=1\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("background keep is too high > 30%, need second time auto tune\n"
                         "second auto tune will use default green color (0, 255, 0)\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("auto tune removal:  0\ndefault green removal:  0\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("use first time auto tune result"), std::string::npos) << printed;
  EXPECT_TRUE(log.Contains("Warning: No target pixels found with threshold in CalculateBackgroundRemovalRatioWithMask"));
  // The first pass's results are handed out, and each pass keyed once
  // more for its removal ratio.
  std::ostringstream first;
  first << "first time auto tune result: similarity=" << similarity << ", smoothness=" << smoothness
        << ", removal ratio=0";
  EXPECT_NE(printed.find(first.str()), std::string::npos) << printed;
  EXPECT_NE(printed.find("second time auto tune result: similarity="), std::string::npos) << printed;
  EXPECT_GE(std::count(keyings.begin(), keyings.end(), Keyings::value_type(50.f, 0.f)), 2) << KeyingsText(keyings);
}

// The second pass leaves the keyer on pure green even when the first pass
// wins. Its alpha over a sweep of similarities at a narrow smoothness is
// compared with a fresh keyer given (0, 255, 0); the sweep tells one step
// of green apart.
std::vector<cv::Mat> TuneAlphaSweep(ChromaKeyFilterWrapper& keyer) {
  std::vector<cv::Mat> sweep;
  for (const cv::Scalar& colour : {cv::Scalar(128, 128, 128, 255), cv::Scalar(160, 40, 200, 255)}) {
    TuneBuffer in(cv::Mat(8, 8, CV_8UC4, colour)), alpha(8, 8, corevideo::fmt::kOneComponent8);
    for (float similarity = -50.f; similarity <= 150.f; similarity += 0.5f) {
      EXPECT_EQ(keyer.GetAlphaV3(in.get(), similarity, 1.f, 0.f, 0.f, alpha.get()).code_, 0);
      sweep.push_back(alpha.Read(CV_8UC1));
    }
  }
  return sweep;
}

bool TuneSameSweep(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (cv::norm(a[i], b[i], cv::NORM_INF) != 0) return false;
  }
  return true;
}

TEST(AutoTune, AutomaticGreenLeavesTheKeyerOnPureGreen) {
  const std::shared_ptr<ChromaKeyFilterWrapper> reference = TuneKeyer();
  ASSERT_EQ(reference->SetKeyColor(cv::Scalar(0, 255, 0, 0)).code_, 0);
  const std::vector<cv::Mat> pure_green = TuneAlphaSweep(*reference);
  ASSERT_EQ(reference->SetKeyColor(cv::Scalar(0, 254, 0, 0)).code_, 0);
  ASSERT_FALSE(TuneSameSweep(TuneAlphaSweep(*reference), pure_green)) << "the sweep misses one step of green";

  const cv::Scalar key(70, 175, 50, 0);
  const cv::Mat frame(36, 64, CV_8UC4, cv::Scalar(40, 30, 220, 255));
  TuneBuffer buffer(frame);
  const std::shared_ptr<ChromaKeyFilterWrapper> keyer = TuneKeyer();
  AutoTune tuner;
  ASSERT_EQ(tuner.OpenChromaKeyFilter(keyer), 0);
  ASSERT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
  float similarity = -1, smoothness = -1;
  cv::Scalar key_out;
  testing::internal::CaptureStdout();
  const int rc =
      tuner.OptimizeWithMask_without_manual(key, cv::Mat(36, 64, CV_8U, cv::Scalar(0)), similarity, smoothness, key_out);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(key_out, key);
  EXPECT_TRUE(TuneSameSweep(TuneAlphaSweep(*keyer), pure_green));
}

// The smoothness scan at its person-loss limits. The frame is a dull green
// on the left and the key's pure green on the right; the person is 100
// pixels: a dull green block the keyer keeps until a wide smoothness
// damages it, and 3, 4 or 5 pixels inside the key colour, removed at every
// smoothness. A loss of
// 0.03 is accepted, 0.04 is scanned on without being accepted, 0.05 ends
// the scan at once.
TEST(AutoTune, SmoothnessScanAtTheLossLimits) {
  const cv::Scalar key(0, 255, 0, 0);
  cv::Mat frame(32, 64, CV_8UC4, cv::Scalar(110, 160, 110, 255));
  frame.colRange(32, 64).setTo(cv::Scalar(0, 255, 0, 255));
  const float similarity = 10.f;
  // The smoothness from which the keyer's alpha of the dull block falls
  // below 0.99 (the scan's stop), read off the keyer itself.
  int first_damaging = 101;
  {
    TuneBuffer in(frame), alpha(frame.cols, frame.rows, corevideo::fmt::kOneComponent8);
    const std::shared_ptr<ChromaKeyFilterWrapper> keyer = TuneKeyer();
    ASSERT_EQ(keyer->SetKeyColor(key).code_, 0);
    for (int s = 0; s <= 100 && first_damaging == 101; ++s) {
      ASSERT_EQ(keyer->GetAlphaV3(in.get(), similarity, static_cast<float>(s), 30.f, 20.f, alpha.get()).code_, 0);
      double low = 0;
      cv::minMaxLoc(alpha.Read(CV_8UC1)(cv::Rect(8, 12, 12, 9)), &low);
      if (low / 255.0 < 0.99) first_damaging = s;
    }
  }
  ASSERT_GT(first_damaging, 5);
  ASSERT_LE(first_damaging, 100) << "the dull block is never damaged";
  TuneBuffer buffer(frame);
  struct Case {
    int green_person;
    float result;
    std::string accepted;
  };
  std::string all = "Accepted Smoothness: [0";
  for (int s = 1; s < first_damaging; ++s) all += ", " + std::to_string(s);
  all += "]";
  const float last = static_cast<float>(first_damaging - 1);
  for (const Case& c : {Case{3, last, all}, Case{4, last, "Accepted Smoothness: []"},
                        Case{5, 0.f, "Accepted Smoothness: []"}}) {
    SCOPED_TRACE(c.green_person);
    cv::Mat mask(frame.size(), CV_8U, cv::Scalar(0));
    for (int i = 0; i < 100 - c.green_person; ++i) mask.at<uint8_t>(12 + i / 12, 8 + i % 12) = 255;
    mask(cv::Rect(48, 15, c.green_person, 1)).setTo(255);
    ASSERT_EQ(cv::countNonZero(mask), 100);
    AutoTune tuner;
    ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
    ASSERT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
    chroma_key_test::LogCapture log;
    EXPECT_EQ(tuner.OptimizeSmoothnessWithMask(key, mask, similarity, false), c.result);
    EXPECT_EQ(tuner.OptimizeSmoothnessWithMask(key, mask, similarity, true), c.result + 2.f);
    EXPECT_TRUE(log.Contains(c.accepted + "\n")) << c.accepted;
  }
}

// A loss of 0.04 costs the score 0.012, more than the few smoothness steps
// after it gain: the scan keeps the last smoothness before the loss, not
// the last one it tried. Four person pixels lie in a band the keyer
// damages from a smoothness a few steps below the one that damages the
// other 96.
TEST(AutoTune, SmoothnessScanKeepsTheBestScoreBeforeALoss) {
  const cv::Scalar key(0, 255, 0, 0);
  cv::Mat frame(32, 64, CV_8UC4, cv::Scalar(110, 160, 110, 255));
  frame(cv::Rect(0, 0, 32, 8)).setTo(cv::Scalar(100, 170, 100, 255));
  frame.colRange(32, 64).setTo(cv::Scalar(0, 255, 0, 255));
  const cv::Rect block(8, 12, 12, 8), band(12, 3, 4, 1);
  const float similarity = 10.f;
  int first_band = 101, first_block = 101;
  {
    TuneBuffer in(frame), alpha(frame.cols, frame.rows, corevideo::fmt::kOneComponent8);
    const std::shared_ptr<ChromaKeyFilterWrapper> keyer = TuneKeyer();
    ASSERT_EQ(keyer->SetKeyColor(key).code_, 0);
    for (int s = 0; s <= 100 && first_block == 101; ++s) {
      ASSERT_EQ(keyer->GetAlphaV3(in.get(), similarity, static_cast<float>(s), 30.f, 20.f, alpha.get()).code_, 0);
      const cv::Mat a = alpha.Read(CV_8UC1);
      double low = 0;
      cv::minMaxLoc(a(band), &low);
      if (low / 255.0 < 0.99 && first_band == 101) first_band = s;
      cv::minMaxLoc(a(block), &low);
      if (low / 255.0 < 0.99) first_block = s;
    }
  }
  ASSERT_GT(first_band, 1);
  ASSERT_GT(first_block, first_band);
  ASSERT_LT(first_block - first_band, 12) << "the steps after the loss outscore it";
  cv::Mat mask(frame.size(), CV_8U, cv::Scalar(0));
  mask(block).setTo(255);
  mask(band).setTo(255);
  ASSERT_EQ(cv::countNonZero(mask), 100);
  TuneBuffer buffer(frame);
  AutoTune tuner;
  ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
  ASSERT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
  EXPECT_EQ(tuner.OptimizeSmoothnessWithMask(key, mask, similarity, false), static_cast<float>(first_band - 1));
}

// Two accepted smoothness values with exactly the same score: the scan keeps
// the earlier one, the ranking of the accepted values puts the larger first,
// and the larger is the result. The frame is the one above; the person is
// the first pixels of the dull block and of a row of the band, as many as
// make the band's loss cost the score exactly what the smoothness steps up
// to the block's damage gain, read off the keyer's alpha at every
// smoothness and scored as the scan's rule says.
TEST(AutoTune, EquallyScoredSmoothnessesRankTheLargerFirst) {
  const cv::Scalar key(0, 255, 0, 0);
  cv::Mat frame(32, 64, CV_8UC4, cv::Scalar(110, 160, 110, 255));
  frame(cv::Rect(0, 0, 32, 8)).setTo(cv::Scalar(100, 170, 100, 255));
  frame.colRange(32, 64).setTo(cv::Scalar(0, 255, 0, 255));
  const float similarity = 10.f;
  std::vector<cv::Point> block, band;
  for (int y = 10; y < 30; ++y) {
    for (int x = 4; x < 28; ++x) block.emplace_back(x, y);
  }
  for (int x = 4; x < 28; ++x) band.emplace_back(x, 3);
  // Per smoothness: of the first n pixels of each list, how many the keyer
  // damages (alpha below 0.99) and how many it keeps (alpha 0.01 or more),
  // and how many it keeps in the whole frame.
  struct Counts {
    std::vector<int> block_lost, block_kept, band_lost, band_kept;
    int kept = 0;
  };
  std::vector<Counts> counts(101);
  {
    TuneBuffer in(frame), out(frame.cols, frame.rows, corevideo::fmt::kOneComponent8);
    const std::shared_ptr<ChromaKeyFilterWrapper> keyer = TuneKeyer();
    ASSERT_EQ(keyer->SetKeyColor(key).code_, 0);
    for (int s = 0; s <= 100; ++s) {
      ASSERT_EQ(keyer->GetAlphaV3(in.get(), similarity, static_cast<float>(s), 30.f, 20.f, out.get()).code_, 0);
      cv::Mat a;
      out.Read(CV_8UC1).convertTo(a, CV_32F, 1.0 / 255.0);
      Counts& c = counts[s];
      c.kept = cv::countNonZero(a >= 0.01f);
      auto prefix = [&a](const std::vector<cv::Point>& points, std::vector<int>& lost, std::vector<int>& kept) {
        lost.assign(1, 0);
        kept.assign(1, 0);
        for (const cv::Point& p : points) {
          lost.push_back(lost.back() + (a.at<float>(p) < 0.99f ? 1 : 0));
          kept.push_back(kept.back() + (a.at<float>(p) >= 0.01f ? 1 : 0));
        }
      };
      prefix(block, c.block_lost, c.block_kept);
      prefix(band, c.band_lost, c.band_kept);
    }
  }
  const int pixels = frame.rows * frame.cols;
  // The scan's result for a person of n block and k band pixels, equal
  // scores of accepted values ranked by the larger or the smaller first;
  // `updates` gets the smoothness values that raised the best score.
  auto scan = [&](int n, int k, bool larger_first, std::vector<int>* updates = nullptr) {
    float best_score = -std::numeric_limits<float>::infinity();
    int best = 0;
    float top_score = -std::numeric_limits<float>::infinity();
    int top = -1;
    for (int s = 0; s <= 100; ++s) {
      const Counts& c = counts[s];
      const float loss = static_cast<float>(c.block_lost[n] + c.band_lost[k]) / static_cast<float>(n + k);
      const float keep = static_cast<float>(c.kept - c.block_kept[n] - c.band_kept[k]) /
                         static_cast<float>(pixels - n - k);
      if (loss > 0.04f) break;
      const float total = (1.f - keep) * 0.6f + (1.f - loss) * 0.3f + static_cast<float>(s) / 100.f * 0.1f;
      if (loss <= 0.03f && (total > top_score || (total == top_score && larger_first))) {
        top_score = total;
        top = s;
      }
      if (total > best_score) {
        best_score = total;
        best = s;
        if (updates != nullptr) updates->push_back(s);
      }
    }
    return std::max(best, top);
  };
  int n = 0, k = 0;
  for (int kk = 1; kk <= 8 && n == 0; ++kk) {
    for (int nn = 1; nn <= static_cast<int>(block.size()); ++nn) {
      if (scan(nn, kk, true) != scan(nn, kk, false)) {
        n = nn;
        k = kk;
        break;
      }
    }
  }
  ASSERT_GT(n, 0) << "no person size gives two accepted smoothnesses of one score";
  const int expected = scan(n, k, true);
  ASSERT_GT(expected, scan(n, k, false));
  cv::Mat mask(frame.size(), CV_8U, cv::Scalar(0));
  for (int i = 0; i < n; ++i) mask.at<uint8_t>(block[i]) = 255;
  for (int i = 0; i < k; ++i) mask.at<uint8_t>(band[i]) = 255;
  TuneBuffer buffer(frame);
  AutoTune tuner;
  ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
  ASSERT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
  SCOPED_TRACE("person of " + std::to_string(n) + " block and " + std::to_string(k) + " band pixels");
  std::vector<int> updates;
  scan(n, k, true, &updates);
  chroma_key_test::LogCapture log;
  EXPECT_EQ(tuner.OptimizeSmoothnessWithMask(key, mask, similarity, false), static_cast<float>(expected));
  // Only a strictly higher score is a new best: the later of the two equal
  // scores is not announced.
  std::vector<int> logged;
  const std::string text = log.Text();
  const std::string update = "Update best smoothness to ";
  for (size_t at = text.find(update); at != std::string::npos; at = text.find(update, at + 1)) {
    logged.push_back(std::atoi(text.c_str() + at + update.size()));
  }
  EXPECT_EQ(logged, updates);
  ASSERT_FALSE(updates.empty());
  EXPECT_LT(updates.back(), expected);
  EXPECT_EQ(tuner.OptimizeSmoothnessWithMask(key, mask, similarity, true), static_cast<float>(expected + 2));
}

// A green screen beside a colour between green and magenta, with a thin
// stripe of a colour nearer the key: too few pixels to end the scan, but
// enough to hold the similarity low. The farther the wide colour from the
// key, the higher the smoothness that starts to eat it; the colours whose
// scan ends at 70 and at 71 sit on either side of the limit above which an
// automatic green pick falls back to its defaults.
TEST(AutoTune, AutomaticGreenKeepsASmoothnessOfExactly70) {
  const cv::Scalar green(0, 255, 0, 0);
  constexpr int kNear = 30;
  auto frame_of = [](int t) {
    cv::Mat frame(8, 60, CV_8UC4, cv::Scalar(0, 255, 0, 255));
    frame.colRange(30, 31).setTo(cv::Scalar(kNear, 255 - kNear, kNear, 255));
    frame.colRange(31, 60).setTo(cv::Scalar(t, 255 - t, t, 255));
    return frame;
  };
  auto tune = [&](int t, bool manual, float& similarity, float& smoothness, cv::Scalar& key_out, std::string* log) {
    TuneBuffer buffer(frame_of(t));
    AutoTune tuner;
    EXPECT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
    EXPECT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
    chroma_key_test::LogCapture capture;
    const int rc = tuner.OptimizeWithoutMask(green, similarity, smoothness, key_out, manual);
    if (log != nullptr) *log = capture.Text();
    return rc;
  };
  std::map<int, int> colour_of;  // scanned smoothness -> the first colour giving it
  for (int t = 0; t <= 255 && (colour_of.count(70) == 0 || colour_of.count(71) == 0); ++t) {
    float similarity = -1, smoothness = -1;
    cv::Scalar key_out;
    ASSERT_EQ(tune(t, true, similarity, smoothness, key_out, nullptr), 0);
    colour_of.emplace(static_cast<int>(smoothness), t);
  }
  ASSERT_EQ(colour_of.count(70), 1u) << "no colour scans to 70";
  ASSERT_EQ(colour_of.count(71), 1u) << "no colour scans to 71";
  for (const int limit : {70, 71}) {
    SCOPED_TRACE(limit);
    const int t = colour_of[limit];
    float found_similarity = -1, found_smoothness = -1;
    cv::Scalar key_out;
    ASSERT_EQ(tune(t, true, found_similarity, found_smoothness, key_out, nullptr), 0);
    ASSERT_EQ(found_smoothness, static_cast<float>(limit));
    float similarity = -1, smoothness = -1;
    std::string log;
    ASSERT_EQ(tune(t, false, similarity, smoothness, key_out, &log), 0);
    EXPECT_EQ(key_out, green);
    if (limit == 70) {
      EXPECT_EQ(similarity, found_similarity);
      EXPECT_EQ(smoothness, 70.f);
      EXPECT_EQ(log.find("smoothness is too high"), std::string::npos);
    } else {
      EXPECT_EQ(similarity, 77.f);
      EXPECT_EQ(smoothness, 9.f);
      EXPECT_NE(log.find("Color Tendency: green, Auto Tune smoothness is too high > 70"), std::string::npos);
    }
  }
}

// An automatic green key whose first pass leaves most of the pixels near it:
// the person is close to the key, so its similarity stays low, while pure
// green keys them with the person kept. The second pass removes more and
// wins: pure green with its own settings (a smoothness below 70, which the
// entry keeps).
TEST(AutoTune, AutomaticGreenTakesPureGreenWhenItRemovesMore) {
  const cv::Scalar key(72, 182, 131, 0);
  cv::Mat frame(36, 64, CV_8UC4, cv::Scalar(168, 148, 65, 255));  // backdrop, BGRA
  frame.colRange(0, 32).setTo(cv::Scalar(110, 6, 86, 255));        // person
  cv::Mat mask(frame.size(), CV_8U, cv::Scalar(0));
  mask.colRange(0, 32).setTo(255);
  TuneBuffer buffer(frame);
  AutoTune tuner;
  ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
  ASSERT_EQ(tuner.SetPixelBuffer(buffer.get()), 0);
  float similarity = -1, smoothness = -1;
  cv::Scalar key_out;
  testing::internal::CaptureStdout();
  ASSERT_EQ(tuner.OptimizeWithMask(key, mask, similarity, smoothness, key_out, false), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  float removal1 = -1, removal2 = -1, similarity2 = -1, smoothness2 = -1;
  const size_t first = printed.find("auto tune removal:  ");
  const size_t second = printed.find("default green removal:  ");
  const size_t result2 = printed.find("second time auto tune result: similarity=");
  ASSERT_NE(first, std::string::npos) << printed;
  ASSERT_NE(second, std::string::npos) << printed;
  ASSERT_NE(result2, std::string::npos) << printed;
  ASSERT_EQ(std::sscanf(printed.c_str() + first, "auto tune removal:  %f", &removal1), 1);
  ASSERT_EQ(std::sscanf(printed.c_str() + second, "default green removal:  %f", &removal2), 1);
  ASSERT_EQ(std::sscanf(printed.c_str() + result2, "second time auto tune result: similarity=%f, smoothness=%f",
                        &similarity2, &smoothness2),
            2);
  ASSERT_LT(removal1, removal2);
  ASSERT_LE(smoothness2, 70.f);
  EXPECT_EQ(key_out, cv::Scalar(0, 255, 0, 0));
  EXPECT_EQ(similarity, similarity2);
  EXPECT_EQ(smoothness, smoothness2);
}

TEST(AutoTune, ColourMaskTunesLikeItsGreyConversion) {
  const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(160, 90, false);
  TuneBuffer frame(scene.frame);
  cv::Mat grey, colour;
  scene.alpha.convertTo(grey, CV_8U, 255.0);
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  float results[2][2];
  for (int i = 0; i < 2; ++i) {
    AutoTune tuner;
    ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
    ASSERT_EQ(tuner.SetPixelBuffer(frame.get()), 0);
    cv::Scalar key;
    ASSERT_EQ(tuner.OptimizeWithMask(scene.key_rgb, i == 0 ? grey : colour, results[i][0], results[i][1], key, true),
              0);
  }
  EXPECT_EQ(results[0][0], results[1][0]);
  EXPECT_EQ(results[0][1], results[1][1]);
}

// What the auto-tuner is for: its settings key the studio frames closer to
// their true alpha than the engine's default settings do, in the engine's
// own keying.
class AutoTuneQuality : public testing::TestWithParam<bool> {};

TEST_P(AutoTuneQuality, TunedSettingsBeatDefaults) {
  const bool blue = GetParam();
  const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(kTuneTestWidth, kTuneTestHeight, blue);
  const double default_error = TuneEngineAlphaError(scene, scene.key_rgb, 50, 50, 50, 50);

  TuneBuffer frame(scene.frame);
  cv::Mat truth_mask;
  scene.alpha.convertTo(truth_mask, CV_8U, 255.0);
  auto stub = std::make_shared<TuneStubSegmentor>();
  cv::resize(scene.alpha, stub->matte, cv::Size(160, 96), 0, 0, cv::INTER_AREA);
  vxb::bokeh_blur::AutoColorPicker picker(0.1f, 0.2f);
  ASSERT_EQ(picker.Open(stub), 0);
  cv::Mat segmented_mask;
  ASSERT_EQ(picker.GetPersonMask(scene.frame, segmented_mask), 0);

  struct Run {
    const char* name;
    const cv::Mat* mask;
    bool manual;
  };
  for (const Run& run : {Run{"no mask, picked", nullptr, true}, Run{"no mask, automatic", nullptr, false},
                         Run{"true mask, picked", &truth_mask, true},
                         Run{"segmentor mask, automatic", &segmented_mask, false}}) {
    AutoTune tuner;
    ASSERT_EQ(tuner.OpenChromaKeyFilter(TuneKeyer()), 0);
    ASSERT_EQ(tuner.SetPixelBuffer(frame.get()), 0);
    float similarity = -1, smoothness = -1, spill = 0, edge = 0;
    cv::Scalar key;
    const int rc = run.mask != nullptr
                       ? tuner.OptimizeWithMask(scene.key_rgb, *run.mask, similarity, smoothness, key, run.manual)
                       : tuner.OptimizeWithoutMask(scene.key_rgb, similarity, smoothness, key, run.manual);
    ASSERT_EQ(rc, 0) << run.name;
    ASSERT_EQ(tuner.GetspillAndEdgeEnhance(spill, edge), 0);
    const double tuned_error = TuneEngineAlphaError(scene, key, std::min(similarity, 100.f),
                                                    std::min(smoothness, 100.f), spill, edge);
    std::printf("%s screen, %s: similarity %.0f smoothness %.0f key (%.0f, %.0f, %.0f): alpha error %.4f "
                "(defaults %.4f)\n",
                blue ? "blue" : "green", run.name, similarity, smoothness, key[0], key[1], key[2], tuned_error,
                default_error);
    EXPECT_LT(tuned_error, default_error) << run.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, AutoTuneQuality, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Blue" : "Green"; });

}  // namespace
