#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "covered_sequences.h"
#include "trackerv2/controller/failure_recovery/occlution_detection.h"

namespace {

using coverseq::Cover;

// Frame by frame against the ground truth: the detector learns the target
// on the first frame and judges the true box of every later one.
TEST(OcclutionDetect, ReportsTheCoveredFramesOfMadeSequences) {
  for (const Cover cover : {Cover::kBrickWall, Cover::kCoveredLens}) {
    const coverseq::CoveredSequence s = coverseq::MakeCoveredSequence(cover);
    ASSERT_FALSE(s.frames.empty());
    vxa::OcclutionDetect detector;
    ASSERT_EQ(detector.Init(s.frames[0], s.truth[0]), 0);
    int hits = 0, false_alarms = 0, covered = 0;
    for (size_t f = 1; f < s.frames.size(); ++f) {
      bool occluded = false;
      ASSERT_EQ(detector.Update(s.frames[f], s.truth[f], occluded), 0) << f;
      EXPECT_TRUE(std::isfinite(detector.last_score())) << f;
      if (std::getenv("VEYRA_TRACE_SEQUENCE"))
        std::printf("%zu visible %d rise %.3f\n", f, static_cast<int>(s.visible[f]), detector.last_score() - detector.ref_score());
      if (s.visible[f]) {
        false_alarms += occluded;
      } else {
        ++covered;
        hits += occluded;
      }
    }
    EXPECT_EQ(hits, covered) << static_cast<int>(cover);
    EXPECT_EQ(false_alarms, 0) << static_cast<int>(cover);
  }
}

TEST(OcclutionDetect, SameViewHasNoRiseAndKeepsItsModel) {
  const coverseq::CoveredSequence s = coverseq::MakeCoveredSequence(Cover::kBrickWall);
  ASSERT_FALSE(s.frames.empty());
  vxa::OcclutionDetect detector;
  ASSERT_EQ(detector.Init(s.frames[0], s.truth[0]), 0);
  const cv::Mat learnt = detector.target_hist().clone();
  EXPECT_NEAR(cv::sum(learnt)[0], 1.0, 1e-5);
  EXPECT_NEAR(cv::sum(detector.background_hist())[0], 1.0, 1e-5);
  for (int k = 0; k < 3; ++k) {
    bool occluded = true;
    ASSERT_EQ(detector.Update(s.frames[0], s.truth[0], occluded), 0);
    EXPECT_FALSE(occluded);
    EXPECT_FLOAT_EQ(detector.last_score(), detector.ref_score());
    // The box kept its size: the target model never adapts.
    EXPECT_FALSE(detector.update_target());
    EXPECT_EQ(cv::norm(detector.target_hist(), learnt, cv::NORM_INF), 0.0);
  }
  // A box grown by 3 pixels while the target still looks the same lets the
  // next call blend the model.
  bool occluded = true;
  cv::Rect_<double> grown = s.truth[0];
  grown.width += 4;
  ASSERT_EQ(detector.Update(s.frames[0], grown, occluded), 0);
  EXPECT_FALSE(occluded);
  EXPECT_TRUE(detector.update_target());
  ASSERT_EQ(detector.Update(s.frames[0], grown, occluded), 0);
  EXPECT_GT(cv::norm(detector.target_hist(), learnt, cv::NORM_INF), 0.0);
  EXPECT_NEAR(cv::sum(detector.target_hist())[0], 1.0, 1e-5);
  // The size has changed when the width or the height moved by 3 pixels or
  // more; only then may the next call blend the model.
  struct Change {
    double dw, dh;
    bool update;
  };
  for (const Change& c : {Change{3, 0, true}, Change{0, 3, true}, Change{0, -3, true}, Change{-3, 0, true},
                          Change{2, 2, false}, Change{0, -2, false}}) {
    vxa::OcclutionDetect fresh;
    ASSERT_EQ(fresh.Init(s.frames[0], s.truth[0]), 0);
    cv::Rect_<double> changed = s.truth[0];
    changed.width += c.dw;
    changed.height += c.dh;
    bool covered = true;
    ASSERT_EQ(fresh.Update(s.frames[0], changed, covered), 0);
    EXPECT_FALSE(covered);
    EXPECT_EQ(fresh.update_target(), c.update) << c.dw << " by " << c.dh;
  }
}

TEST(OcclutionDetect, GeometryNearTheBorderAndTooSmallBoxes) {
  const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(40, 120, 200));
  vxa::OcclutionDetect detector;
  // Padded to 100 + 100 = 200 wide inside a 320 image, patch of about 22500.
  ASSERT_EQ(detector.Init(image, {10, 10, 100, 100}), 0);
  EXPECT_EQ(detector.padded_size(), cv::Size(200, 200));
  EXPECT_EQ(detector.patch_size(), cv::Size(150, 150));
  EXPECT_EQ(detector.inner_size(), cv::Size(80, 80));
  EXPECT_EQ(detector.window_size(), cv::Size(75, 75));
  // A box as tall as the image is padded to the image height less one,
  // kept an even difference from the box.
  ASSERT_EQ(detector.Init(image, {100, 0, 60, 200}), 0);
  EXPECT_EQ(detector.padded_size().height, 238);
  // One pixel of surroundings on each side still makes a ring: a box three
  // pixels narrower (or lower) than the image is padded to the image less
  // one, two pixels beyond the box. A box as wide or as high as the image,
  // or wider, is padded to its own size there (the even difference from the
  // box rounds to nothing): its ring is the region's outermost pixels, and
  // it is judged all the same. Sizes from the formulas in float32 numpy.
  struct Fit {
    cv::Rect_<double> box;
    cv::Size padded, patch, inner, window;
  };
  for (const Fit& f : {Fit{{1, 10, 317, 100}, {319, 238}, {174, 130}, {275, 58}, {98, 54}},
                       Fit{{10, 1, 100, 237}, {268, 239}, {159, 142}, {66, 203}, {84, 67}},
                       Fit{{1, 10, 318, 100}, {318, 238}, {173, 130}, {276, 58}, {97, 54}},
                       Fit{{0, 0, 320, 10}, {320, 174}, {203, 111}, {288, 4}, {125, 33}},
                       Fit{{0, 0, 10, 240}, {134, 240}, {112, 201}, {4, 216}, {34, 123}},
                       Fit{{0, 0, 400, 100}, {320, 238}, {174, 129}, {350, 50}, {98, 53}},
                       // Boxes of no height or width, and one padded to just
                       // two pixels wide, still have a window to score.
                       Fit{{10, 5, 300, 0}, {318, 150}, {218, 103}, {270, 4}, {138, 23}},
                       Fit{{5, 0, 0, 230}, {114, 238}, {104, 217}, {4, 208}, {24, 137}},
                       Fit{{5, 5, 0.5, 2.5}, {2, 4}, {106, 212}, {4, 4}, {27, 133}},
                       // A box one pixel wide scores a window one pixel wide.
                       Fit{{5, 5, 1, 100}, {51, 150}, {87, 257}, {5, 90}, {1, 171}}}) {
    vxa::OcclutionDetect fitted;
    ASSERT_EQ(fitted.Init(image, f.box), 0) << f.box;
    EXPECT_EQ(fitted.padded_size(), f.padded) << f.box;
    EXPECT_EQ(fitted.patch_size(), f.patch) << f.box;
    EXPECT_EQ(fitted.inner_size(), f.inner) << f.box;
    EXPECT_EQ(fitted.window_size(), f.window) << f.box;
    bool occluded = true;
    ASSERT_EQ(fitted.Update(image, f.box, occluded), 0) << f.box;
    EXPECT_FALSE(occluded) << f.box;
    EXPECT_FLOAT_EQ(fitted.last_score(), fitted.ref_score()) << f.box;
  }
  // Refused: sides that are negative or no number, a box so far out that
  // the sizes overflow, a box padded to no pixel (0.3 wide) and one whose
  // scoring window has no pixel (0 wide: a 4 x 14 region, window -10 wide).
  struct Bad {
    cv::Rect_<double> box;
  };
  for (const Bad b : {Bad{{5, 5, 0, 10}}, Bad{{5, 5, 10, -4}}, Bad{{5, 5, -1, 100}}, Bad{{0, 0, NAN, 10}},
                      Bad{{5, 5, 0.3, 0.3}}, Bad{{NAN, 0, 10, 10}}, Bad{{0, 0, 1e300, 1e300}},
                      Bad{{-1e300, 0, 10, 10}}}) {
    vxa::OcclutionDetect fresh;
    EXPECT_NE(fresh.Init(image, b.box), 0) << b.box;
  }
  // In a picture two pixels wide a box is padded to one pixel: refused,
  // although its height alone would leave a window.
  vxa::OcclutionDetect narrow;
  EXPECT_NE(narrow.Init(cv::Mat(3, 2, CV_8UC3, cv::Scalar(40, 120, 200)), {0, 0, 1, 2}), 0);
  vxa::OcclutionDetect unready;
  bool occluded = false;
  EXPECT_NE(unready.Update(image, {10, 10, 50, 50}, occluded), 0);
}

// Only 8-bit three-channel pictures are judged. Left to the colour steps,
// a grey or 16-bit picture throws out of the HSV conversion, and a float
// one is quantised from the bytes of its floats: a score of nothing,
// reported as success.
TEST(OcclutionDetect, PicturesThatAreNot8BitColourAreRefused) {
  struct Case {
    const char* what;
    cv::Mat image;
  };
  const std::vector<Case> cases = {
      {"empty", cv::Mat()},
      {"grey", cv::Mat(100, 100, CV_8UC1, cv::Scalar(3))},
      {"16-bit colour", cv::Mat(100, 100, CV_16UC3, cv::Scalar(3000, 200, 9000))},
      {"float colour", cv::Mat(100, 100, CV_32FC3, cv::Scalar(0.2, 0.5, 0.9))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::OcclutionDetect detector;
    int status = 0;
    EXPECT_NO_THROW(status = detector.Init(c.image, {10, 10, 50, 50}));
    EXPECT_NE(status, 0);
    // Without a model an update is refused too, whatever the picture.
    bool occluded = true;
    EXPECT_NE(detector.Update(cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(90)), {10, 10, 50, 50}, occluded), 0);
    EXPECT_TRUE(occluded);
  }
}

TEST(OcclutionDetect, QuantisationCodes) {
  struct Case {
    int h, s, v, code;
  };
  const std::vector<Case> cases = {
      {0, 200, 200, 0 * 16 + 3 * 4 + 3},   {8, 40, 38, 0 * 16 + 1 * 4 + 0},    {9, 102, 103, 1 * 16 + 1 * 4 + 2},
      {23, 103, 192, 2 * 16 + 2 * 4 + 2},  {24, 193, 193, 3 * 16 + 3 * 4 + 3}, {84, 39, 39, 8 * 16 + 1 * 4 + 1},
      {172, 255, 255, 255},                {173, 255, 255, 0 * 16 + 3 * 4 + 3}, {179, 60, 60, 0 * 16 + 1 * 4 + 1},
      {100, 14, 250, 0 * 16 + 0 * 4 + 3},  {100, 15, 250, 9 * 16 + 0 * 4 + 3}, {166, 0, 0, 0},
  };
  std::vector<cv::Mat> hsv(3, cv::Mat(1, static_cast<int>(cases.size()), CV_8UC1));
  for (auto& p : hsv) p = cv::Mat(1, static_cast<int>(cases.size()), CV_8UC1);
  for (size_t i = 0; i < cases.size(); ++i) {
    hsv[0].at<uchar>(0, static_cast<int>(i)) = static_cast<uchar>(cases[i].h);
    hsv[1].at<uchar>(0, static_cast<int>(i)) = static_cast<uchar>(cases[i].s);
    hsv[2].at<uchar>(0, static_cast<int>(i)) = static_cast<uchar>(cases[i].v);
  }
  cv::Mat codes;
  vxa::OcclutionDetect().HSVimgQuantization(hsv, codes);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(codes.at<uchar>(0, static_cast<int>(i)), cases[i].code) << cases[i].h << " " << cases[i].s;
  // The first and the last hue of every bin, saturated and bright.
  const int bins[][3] = {{0, 8, 0},      {9, 13, 1},     {14, 23, 2},    {24, 28, 3},   {29, 40, 4},   {41, 54, 5},
                         {55, 70, 6},    {71, 83, 7},    {84, 95, 8},    {96, 110, 9},  {111, 128, 10}, {129, 138, 11},
                         {139, 145, 12}, {146, 158, 13}, {159, 165, 14}, {166, 172, 15}, {173, 179, 0}};
  for (const auto& b : bins) {
    for (const int h : {b[0], b[1]}) {
      std::vector<cv::Mat> one = {cv::Mat(1, 1, CV_8UC1, cv::Scalar(h)), cv::Mat(1, 1, CV_8UC1, cv::Scalar(200)),
                                  cv::Mat(1, 1, CV_8UC1, cv::Scalar(200))};
      vxa::OcclutionDetect().HSVimgQuantization(one, codes);
      EXPECT_EQ(codes.at<uchar>(0, 0), b[2] * 16 + 3 * 4 + 3) << "hue " << h;
    }
  }
}

TEST(PreprocessRGBImg, GreyWorldBalanceKeepsUnlitChannelsBlack) {
  cv::Mat image(4, 4, CV_8UC3, cv::Scalar(50, 100, 0));
  cv::Mat out;
  vxa::PreprocessRGBImg(image, out);
  // Grey is 50: blue stays, green halves, the unlit red stays 0.
  EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(50, 50, 0));
  vxa::PreprocessRGBImg(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(0)), out);
  EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
  cv::Mat bright(2, 2, CV_8UC3, cv::Scalar(10, 250, 250));
  vxa::PreprocessRGBImg(bright, out);
  // 170 / 10 saturates.
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(170, 170, 170));
}

// What the bilinear shrink of a region of `region` pixels to a patch of
// `patch` leaves of the ring of its outermost pixels, as cv::resize gives it.
int RingLeftByTheShrink(cv::Size region, cv::Size patch) {
  cv::Mat ring(region, CV_8UC1, cv::Scalar(255)), shrunk;
  ring(cv::Rect(1, 1, region.width - 2, region.height - 2)).setTo(0);
  cv::resize(ring, shrunk, patch, 0, 0, cv::INTER_LINEAR);
  return cv::countNonZero(shrunk);
}

// A detector started on `box` pads it to `padded`, shrinks that to the
// 173 x 130 patch and measures no surroundings.
void ExpectStartedWithoutSurroundings(vxa::OcclutionDetect& detector, const cv::Mat& image,
                                      const cv::Rect_<double>& box, cv::Size padded) {
  ASSERT_EQ(detector.Init(image, box), 0);
  ASSERT_EQ(detector.padded_size(), padded);
  ASSERT_EQ(detector.patch_size(), cv::Size(173, 130));
  EXPECT_EQ(cv::sum(detector.background_hist())[0], 0.0);
}

// A box that fills the image but for one pixel on each side is padded two
// pixels beyond it: a ring one pixel wide, which the bilinear shrink of a
// 639 x 479 region to a 173 x 130 patch (every patch pixel samples between
// region pixels 1 and 637) leaves empty, as cv::resize shows. With no
// surroundings measured the target's own colours still carry the score,
// and covering the centre with a colour the target lacks is an occlusion.
TEST(OcclutionDetect, ABoxThatFillsTheImageLosesItsRingAndStillJudges) {
  cv::Mat image(480, 640, CV_8UC3);
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x)
      image.at<cv::Vec3b>(y, x) = ((x / 16 + y / 16) % 2) ? cv::Vec3b(30, 60, 220) : cv::Vec3b(40, 200, 60);
  const cv::Rect_<double> box(1, 1, 637, 477);
  ASSERT_EQ(RingLeftByTheShrink(cv::Size(639, 479), cv::Size(173, 130)), 0);

  vxa::OcclutionDetect detector;
  ASSERT_NO_FATAL_FAILURE(ExpectStartedWithoutSurroundings(detector, image, box, cv::Size(639, 479)));
  EXPECT_NEAR(cv::sum(detector.target_hist())[0], 1.0, 1e-5);
  ASSERT_TRUE(std::isfinite(detector.ref_score()));
  EXPECT_LT(detector.ref_score(), -1.0f);

  bool occluded = true;
  ASSERT_EQ(detector.Update(image, box, occluded), 0);
  EXPECT_FALSE(occluded);
  EXPECT_FLOAT_EQ(detector.last_score(), detector.ref_score());

  cv::Mat covered = image.clone();
  covered(cv::Rect(100, 100, 440, 280)).setTo(cv::Scalar(220, 90, 20));
  ASSERT_EQ(detector.Update(covered, box, occluded), 0);
  EXPECT_TRUE(std::isfinite(detector.last_score()));
  EXPECT_TRUE(occluded);

  // The whole picture as the box: padded to its own 640 x 480 (the image
  // less one, brought to an even difference from the box, is the box), a
  // ring of the outermost pixels that the shrink to 173 x 130 leaves empty
  // too; it is judged the same way.
  const cv::Rect_<double> whole(0, 0, 640, 480);
  ASSERT_EQ(RingLeftByTheShrink(cv::Size(640, 480), cv::Size(173, 130)), 0);
  vxa::OcclutionDetect all;
  ASSERT_NO_FATAL_FAILURE(ExpectStartedWithoutSurroundings(all, image, whole, cv::Size(640, 480)));
  EXPECT_LT(all.ref_score(), -1.0f);
  ASSERT_EQ(all.Update(image, whole, occluded), 0);
  EXPECT_FALSE(occluded);
  ASSERT_EQ(all.Update(covered, whole, occluded), 0);
  EXPECT_TRUE(occluded);
}

// A rise of exactly half the occlusion threshold still lets the next call
// adapt the model. The reference is taken on a made patch of a 74.9 x 74.9
// box (a 150 x 150 region, so neither the patch nor the masks are
// resampled): the inner region red and green, the ring red, green and blue
// in proportions that give red and green likelihoods near 0.5 and within a
// few ten-thousandths of each other (the ring's row and column inside the
// window green), and the rest of the window red for its first n pixels and
// green for the others. The counts are searched until the window's
// likelihoods, summed and scaled in single precision as the score is
// defined, give exactly -0.5. The next box, 80 x 80 (6 pixels wider and
// higher), sees a window of a blue that neither histogram holds
// (likelihood ln 1 = 0) inside a black ring: its score is 0 and the rise
// 0.5.
TEST(OcclutionDetect, ARiseOfExactlyHalfTheThresholdStillAdaptsTheModel) {
  const cv::Mat canvas(400, 400, CV_8UC3, cv::Scalar(90, 90, 90));
  vxa::OcclutionDetect base;
  ASSERT_EQ(base.Init(canvas, {150, 150, 74.9, 74.9}), 0);
  ASSERT_EQ(base.padded_size(), cv::Size(150, 150));
  ASSERT_EQ(base.patch_size(), cv::Size(150, 150));
  ASSERT_EQ(base.inner_size(), cv::Size(60, 60));
  ASSERT_EQ(base.window_size(), cv::Size(75, 75));
  const cv::Rect window(37, 37, 75, 75), inner(45, 45, 60, 60), box(38, 38, 74, 74);
  const int kInner = 3600, kBand = 74 * 74 - kInner, kRing = 150 * 150 - 74 * 74, kEdge = 75 * 75 - 74 * 74;
  const cv::Vec3b red(0, 0, 255), green(0, 255, 0), blue(255, 0, 0);
  // a red pixels of the inner region, k1 red and k2 green of the ring and n
  // red of the band, each counted in row order.
  auto make = [&](int a, int k1, int k2, int n) {
    cv::Mat p(150, 150, CV_8UC3);
    int in = 0, band = 0, ring = 0;
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 150; ++x) {
        const cv::Point q(x, y);
        cv::Vec3b& v = p.at<cv::Vec3b>(y, x);
        if (inner.contains(q)) {
          v = in++ < a ? red : green;
        } else if (box.contains(q)) {
          v = band++ < n ? red : green;
        } else if (window.contains(q)) {
          v = green;
        } else {
          v = ring < k1 ? red : ring < k1 + k2 - kEdge ? green : blue;
          ++ring;
        }
      }
    return p;
  };
  const cv::Mat red_green = (cv::Mat_<uchar>(1, 2) << 15, 111);  // red and green, saturation and value bins 3
  auto window_score = [&](int a, int n, float l_red, float l_green) {
    float sum = 0.f;
    int in = 0, band = 0;
    for (int y = window.y; y < window.br().y; ++y)
      for (int x = window.x; x < window.br().x; ++x)
        sum += (inner.contains(cv::Point(x, y)) ? in++ < a : box.contains(cv::Point(x, y)) && band++ < n) ? l_red
                                                                                                          : l_green;
    return -(1.0f / static_cast<float>(window.area())) * sum;
  };
  int a = -1, k1 = 0, k2 = 0, n = 0;
  for (int ta = 1800; ta < 1840 && a < 0; ++ta)
    for (int tk = 5100; tk < 5320 && a < 0; ++tk) {
      // The green count that gives green the likelihood of red, and its
      // neighbours; judged first from the counts alone.
      const double t_red = ta / double(kInner), b_red = tk / double(kRing);
      const int tk2 = static_cast<int>(std::lround(tk * (1 - t_red) / t_red));
      for (int g = tk2 - 1; g <= tk2 + 1 && a < 0; ++g) {
        const double lr = std::log((t_red + 1e-4) / (b_red + 1e-4));
        const double lg = std::log((1 - t_red + 1e-4) / (g / double(kRing) + 1e-4));
        const double lo = (ta * lr + (kInner - ta + kBand + kEdge) * lg) / window.area();
        const double hi = (ta * lr + (kInner - ta + kEdge) * lg + kBand * lr) / window.area();
        if (std::abs(lr - lg) > 2e-4 || 0.5 < std::min(lo, hi) - 1e-5 || 0.5 > std::max(lo, hi) + 1e-5) continue;
        vxa::OcclutionDetect trial = base;
        bool occluded = true;
        ASSERT_EQ(trial.IsOcclution(make(ta, tk, g, 0), true, occluded), 0);
        cv::Mat l;
        trial.ComputeHueLikelihood(red_green, l);
        const float l_red = l.at<float>(0), l_green = l.at<float>(1);
        if (l_red == l_green) continue;
        // The single-precision sum drifts from the exact one by more than
        // the step of one pixel: every n is tried.
        for (int tn = 0; tn <= kBand; ++tn) {
          if (window_score(ta, tn, l_red, l_green) != -0.5f) continue;
          a = ta;
          k1 = tk;
          k2 = g;
          n = tn;
          break;
        }
      }
    }
  ASSERT_GE(a, 0) << "no made patch scores exactly -0.5";
  SCOPED_TRACE(testing::Message() << "inner red " << a << ", ring red " << k1 << " green " << k2 << ", band red " << n);
  const cv::Mat made = make(a, k1, k2, n);
  {
    // The made colours are the codes the patch was designed with.
    cv::Mat balanced, hsv, codes;
    vxa::PreprocessRGBImg(made.clone(), balanced);
    cv::cvtColor(balanced, hsv, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> planes;
    cv::split(hsv, planes);
    base.HSVimgQuantization(planes, codes);
    for (int y = window.y; y < window.br().y; ++y)
      for (int x = window.x; x < window.br().x; ++x) {
        const cv::Vec3b v = made.at<cv::Vec3b>(y, x);
        ASSERT_EQ(codes.at<uchar>(y, x), v == red ? 15 : 111) << x << ", " << y;
      }
  }
  vxa::OcclutionDetect detector = base;
  bool occluded = true;
  ASSERT_EQ(detector.IsOcclution(made, true, occluded), 0);
  ASSERT_EQ(detector.ref_score(), -0.5f);
  // The 80 x 80 box in a 120 x 120 picture is padded to 118 x 118, so its
  // window (59 pixels of the picture about the centre) lies inside the
  // blue square, 4 pixels from its edge, and the black between the square and
  // the box keeps blue out of the ring.
  cv::Mat next(120, 120, CV_8UC3, cv::Scalar(0, 0, 0));
  next(cv::Rect(26, 26, 68, 68)).setTo(cv::Scalar(255, 0, 0));
  ASSERT_EQ(detector.Update(next, {20, 20, 80, 80}, occluded), 0);
  ASSERT_EQ(detector.padded_size(), cv::Size(118, 118));
  EXPECT_EQ(detector.last_score(), 0.0f);
  EXPECT_EQ(detector.last_score() - detector.ref_score(), 0.5f);
  EXPECT_FALSE(occluded);
  EXPECT_TRUE(detector.update_target());
}

// One patch through the whole score, against masks resized by OpenCV, plain
// code counts and the mean over the central window by cv::mean. The codes
// come from the quantiser (its own table test above). A 100 x 100 box gives
// a 200 x 200 region, sampled as 150 x 150: the ring leaves out the box
// (50 px each side), the inner region is 80 x 80 (60 px each side), the
// window 75 x 75 from (37, 37).
TEST(OcclutionDetect, HistogramsAndScoreOfAPatchFollowOpenCv) {
  cv::Mat image(400, 400, CV_8UC3);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
  vxa::OcclutionDetect d;
  ASSERT_EQ(d.Init(image, {150, 150, 100, 100}), 0);
  ASSERT_EQ(d.padded_size(), cv::Size(200, 200));
  ASSERT_EQ(d.patch_size(), cv::Size(150, 150));
  ASSERT_EQ(d.inner_size(), cv::Size(80, 80));
  ASSERT_EQ(d.window_size(), cv::Size(75, 75));
  // Noise everywhere, a centre of warmer noise, so that the likelihood
  // varies from pixel to pixel and both histograms are spread.
  cv::Mat patch(150, 150, CV_8UC3);
  cv::RNG rng(11);
  rng.fill(patch, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::Mat centre = patch(cv::Rect(35, 35, 80, 80));
  rng.fill(centre, cv::RNG::UNIFORM, cv::Scalar(0, 40, 120), cv::Scalar(90, 160, 256));
  bool occluded = true;
  ASSERT_EQ(d.IsOcclution(patch, true, occluded), 0);
  EXPECT_FALSE(occluded);

  cv::Mat balanced, hsv;
  vxa::PreprocessRGBImg(patch.clone(), balanced);
  cv::cvtColor(balanced, hsv, cv::COLOR_BGR2HSV);
  std::vector<cv::Mat> planes;
  cv::split(hsv, planes);
  cv::Mat codes;
  d.HSVimgQuantization(planes, codes);
  const auto mask_of = [](const cv::Rect& r, bool ring) {
    cv::Mat m(200, 200, CV_8UC1, cv::Scalar::all(ring ? 255 : 0));
    m(r).setTo(cv::Scalar::all(ring ? 0 : 255));
    cv::Mat out;
    cv::resize(m, out, cv::Size(150, 150), 0, 0, cv::INTER_LINEAR);
    return out;
  };
  const auto hist_of = [&codes](const cv::Mat& mask) {
    std::vector<double> h(256, 0.0);
    double n = 0;
    for (int y = 0; y < codes.rows; ++y)
      for (int x = 0; x < codes.cols; ++x) {
        const int c = codes.at<uchar>(y, x);
        if (mask.at<uchar>(y, x) == 0 || c == 255) continue;
        h[static_cast<size_t>(c)] += 1;
        n += 1;
      }
    for (double& v : h) v /= n;
    return h;
  };
  const std::vector<double> bg = hist_of(mask_of({50, 50, 100, 100}, true));
  const std::vector<double> fg = hist_of(mask_of({60, 60, 80, 80}, false));
  ASSERT_EQ(d.background_hist().total(), 256u);
  ASSERT_EQ(d.target_hist().total(), 256u);
  for (int c = 0; c < 256; ++c) {
    EXPECT_NEAR(d.background_hist().at<float>(c), bg[static_cast<size_t>(c)], 1e-6) << c;
    EXPECT_NEAR(d.target_hist().at<float>(c), fg[static_cast<size_t>(c)], 1e-6) << c;
  }
  cv::Mat l(codes.size(), CV_64FC1);
  for (int y = 0; y < codes.rows; ++y)
    for (int x = 0; x < codes.cols; ++x) {
      const size_t c = codes.at<uchar>(y, x);
      l.at<double>(y, x) = std::log((fg[c] + 0.0001) / (bg[c] + 0.0001));
    }
  const double score = -cv::mean(l(cv::Rect(37, 37, 75, 75)))[0];
  // The window's own pixels decide: one more row or column moves the mean.
  ASSERT_GT(std::abs(score + cv::mean(l(cv::Rect(37, 37, 76, 75)))[0]), 5e-4);
  ASSERT_GT(std::abs(score + cv::mean(l(cv::Rect(37, 37, 75, 76)))[0]), 5e-4);
  EXPECT_NEAR(d.ref_score(), score, 1e-4);
  // The likelihood plane covers every pixel of the codes, the border too.
  cv::Mat plane;
  d.ComputeHueLikelihood(codes, plane);
  ASSERT_EQ(plane.size(), codes.size());
  ASSERT_EQ(plane.type(), CV_32FC1);
  for (int y = 0; y < codes.rows; ++y)
    for (int x = 0; x < codes.cols; ++x) ASSERT_NEAR(plane.at<float>(y, x), l.at<double>(y, x), 1e-4) << x << ", " << y;
}

}  // namespace
