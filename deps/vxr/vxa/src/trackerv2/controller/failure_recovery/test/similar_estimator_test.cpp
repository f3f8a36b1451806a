#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "covered_sequences.h"
#include "scratch_dir.h"
#include "trackerv2/controller/failure_recovery/similar_estimator.h"

namespace {

cv::Mat SimPhoto(const char* name, cv::Size size) {
  cv::Mat photo = cv::imread(std::string(coverseq::kPhotos) + name);
  if (photo.channels() == 1) cv::cvtColor(photo, photo, cv::COLOR_GRAY2BGR);
  cv::resize(photo, photo, size);
  return photo;
}

// The histogram row as OpenCV builds it with a mask: hue-saturation counts
// of the pixels that are neither dark nor grey, then the two counts.
cv::Mat SimMaskedRow(const cv::Mat& image, const cv::Rect& visible) {
  const cv::Mat region = image(visible);
  const double s = std::max(region.rows / 128.0, region.cols / 128.0);
  cv::Mat scaled, hsv;
  cv::resize(region, scaled, cv::Size(), 1.0 / static_cast<float>(s), 1.0 / static_cast<float>(s), cv::INTER_LINEAR);
  cv::cvtColor(scaled, hsv, cv::COLOR_BGR2HSV);
  std::vector<cv::Mat> p;
  cv::split(hsv, p);
  const cv::Mat dark = p[2] < 45;
  const cv::Mat grey = (p[2] >= 45) & (p[1] < 30);
  const cv::Mat colour = ~(dark | grey);
  const int channels[] = {0, 1};
  const int sizes[] = {7, 5};
  const float hr[] = {0, 180}, sr[] = {1, 256};
  const float* ranges[] = {hr, sr};
  cv::Mat h;
  cv::calcHist(&hsv, 1, channels, colour, h, 2, sizes, ranges);
  cv::Mat row(1, 37, CV_32F, cv::Scalar(0));
  for (int i = 0; i < 35; ++i) row.at<float>(0, i) = h.at<float>(i / 5, i % 5);
  row.at<float>(0, 35) = static_cast<float>(cv::countNonZero(dark));
  row.at<float>(0, 36) = static_cast<float>(cv::countNonZero(grey));
  return row;
}

// compareHist's correlation of the bins the two rows fill together.
double SimCompareSelected(const cv::Mat& a, const cv::Mat& b) {
  std::vector<float> x, y;
  for (int i = 0; i < 37; ++i) {
    if (a.at<float>(0, i) + b.at<float>(0, i) > 128.0f / 37) {
      x.push_back(a.at<float>(0, i));
      y.push_back(b.at<float>(0, i));
    }
  }
  return cv::compareHist(cv::Mat(x), cv::Mat(y), cv::HISTCMP_CORREL);
}

TEST(HSVCorr, RowsAndCorrelationMatchOpenCvHistograms) {
  const cv::Mat scene = SimPhoto("astronaut.png", cv::Size(512, 512));
  const cv::Mat coffee = SimPhoto("coffee.png", cv::Size(400, 300));
  struct Case {
    const cv::Mat* init_image;
    cv::Rect_<double> init_box;
    const cv::Mat* cur_image;
    cv::Rect_<double> cur_box;
    cv::Rect init_visible, cur_visible;
  };
  const std::vector<Case> cases = {
      // Face against a shifted face, the suit, a coffee cup, a tiny box scaled
      // up and a box half outside the image (only the visible part counts).
      {&scene, {150, 40, 160, 200}, &scene, {156, 46, 160, 200}, {150, 40, 160, 200}, {156, 46, 160, 200}},
      {&scene, {150, 40, 160, 200}, &scene, {100, 300, 200, 200}, {150, 40, 160, 200}, {100, 300, 200, 200}},
      {&scene, {150, 40, 160, 200}, &coffee, {100, 40, 200, 220}, {150, 40, 160, 200}, {100, 40, 200, 220}},
      {&scene, {220, 120, 10, 10}, &scene, {300, 20, 10, 10}, {220, 120, 10, 10}, {300, 20, 10, 10}},
      {&scene, {-60, 400, 160, 200}, &scene, {440, -50, 120, 100}, {0, 400, 100, 112}, {440, 0, 72, 50}},
  };
  for (const Case& c : cases) {
    vxa::HSVCorr corr;
    corr.Init(*c.init_image, c.init_box);
    corr.Update(*c.cur_image, c.cur_box);
    const cv::Mat a = SimMaskedRow(*c.init_image, c.init_visible), b = SimMaskedRow(*c.cur_image, c.cur_visible);
    ASSERT_EQ(corr.init_hist().size(), cv::Size(37, 1));
    EXPECT_EQ(cv::norm(corr.init_hist(), a, cv::NORM_INF), 0.0) << c.init_box;
    EXPECT_EQ(cv::norm(corr.cur_hist(), b, cv::NORM_INF), 0.0) << c.cur_box;
    EXPECT_NEAR(corr.GetCorr(), SimCompareSelected(a, b), 1e-5) << c.cur_box;
  }
  // A 10 x 10 box is counted at the scaled size, like a large one.
  vxa::HSVCorr small;
  small.Init(scene, {220, 120, 10, 10});
  EXPECT_NEAR(cv::sum(small.init_hist())[0], 128.0 * 128.0, 1.0);
}

TEST(HSVCorr, DarkRegionsSameViewsAndMissingViews) {
  cv::Mat dark(200, 200, CV_8UC3, cv::Scalar(20, 10, 30));
  vxa::HSVCorr corr;
  corr.Init(dark, {20, 20, 100, 50});
  const cv::Mat& row = corr.init_hist();
  EXPECT_EQ(cv::countNonZero(row.colRange(0, 35)), 0);
  EXPECT_EQ(row.at<float>(0, 35), 128.0f * 64.0f);
  EXPECT_EQ(row.at<float>(0, 36), 0.0f);
  // Before any Update there is nothing to compare.
  EXPECT_EQ(corr.GetCorr(), 0.0f);
  corr.Update(dark, {20, 20, 100, 50});
  EXPECT_EQ(corr.GetCorr(), 1.0f);

  const cv::Mat scene = SimPhoto("astronaut.png", cv::Size(512, 512));
  corr.Init(scene, {150, 40, 160, 200});
  corr.Update(scene, {150, 40, 160, 200});
  EXPECT_FLOAT_EQ(corr.GetCorr(), 1.0f);
  // A box that left the image shows nothing of the target.
  corr.Update(scene, {600, 40, 100, 100});
  EXPECT_TRUE(corr.cur_hist().empty());
  EXPECT_EQ(corr.GetCorr(), 0.0f);
  vxa::HSVCorr none;
  EXPECT_EQ(none.GetCorr(), 0.0f);
  // Boxes that are no numbers or too large to be a target show nothing.
  for (const cv::Rect_<double> bad : {cv::Rect_<double>(NAN, 0, 10, 10), cv::Rect_<double>(0, 0, 1e300, 10)}) {
    corr.Update(scene, bad);
    EXPECT_TRUE(corr.cur_hist().empty());
    EXPECT_EQ(corr.GetCorr(), 0.0f);
    vxa::PatchCorr patch;
    patch.Init(scene, {150, 40, 160, 200});
    patch.Update(scene, bad);
    EXPECT_EQ(patch.GetCorr(), 0.0f);
  }
  // So does a box whose visible part rounds to no pixel across or down.
  for (const cv::Rect_<double> thin : {cv::Rect_<double>(200, 40, 0.3, 100), cv::Rect_<double>(200, 40, 100, 0.4),
                                       cv::Rect_<double>(511.7, 40, 10, 100)}) {
    corr.Update(scene, thin);
    EXPECT_TRUE(corr.cur_hist().empty()) << thin;
    EXPECT_EQ(corr.GetCorr(), 0.0f) << thin;
  }
  // A one-pixel box samples the pixel it covers.
  vxa::PatchCorr dot;
  EXPECT_EQ(dot.NormlizePatch(scene, {200, 200, 1, 1}).size(), cv::Size(128, 128));
}

// Two colours in equal halves give a reference row without variance among
// its selected bins: the comparison answers 1, as OpenCV's does, whatever
// the current row holds.
TEST(HSVCorr, ReferenceWithoutVarianceGivesOne) {
  auto halves = [](int red_columns) {
    cv::Mat m(128, 128, CV_8UC3, cv::Scalar(255, 0, 0));
    m.colRange(0, red_columns).setTo(cv::Scalar(0, 0, 255));
    return m;
  };
  vxa::HSVCorr corr;
  corr.Init(halves(64), {0, 0, 128, 128});
  corr.Update(halves(96), {0, 0, 128, 128});
  ASSERT_EQ(cv::countNonZero(corr.init_hist()), 2);
  EXPECT_EQ(corr.GetCorr(), 1.0f);
  EXPECT_EQ(SimCompareSelected(corr.init_hist(), corr.cur_hist()), 1.0);
  // The other way round the current row has no variance.
  corr.Init(halves(96), {0, 0, 128, 128});
  corr.Update(halves(64), {0, 0, 128, 128});
  EXPECT_EQ(corr.GetCorr(), 1.0f);
}

struct PatchPair {
  double corrcoef;
  double best_shift;
};

PatchPair SimOracle(const cv::Mat& ref, const cv::Mat& cur) {
  vxa_test::ScratchDir dir("vxa-sim");
  for (const auto& [name, patch] : {std::make_pair("ref.u8", ref), std::make_pair("cur.u8", cur)}) {
    std::ofstream f(dir.file(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(patch.data), static_cast<std::streamsize>(patch.total() * 3));
  }
  std::ofstream(dir.file("args.json")) << "{\"side\": " << ref.rows << "}";
  const std::string cmd = std::string(VEYRA_PYTHON " '") + VEYRA_FAILURE_RECOVERY_TEST_DIR +
                          "/similarity_oracle.py' '" + dir.path() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir.file("corr.f64"), std::ios::binary);
  double v[2] = {NAN, NAN};
  in.read(reinterpret_cast<char*>(v), sizeof(v));
  return {v[0], v[1]};
}

TEST(PatchCorr, BestShiftCorrelationMatchesScipy) {
  const cv::Mat scene = SimPhoto("astronaut.png", cv::Size(512, 512));
  const cv::Mat coffee = SimPhoto("coffee.png", cv::Size(400, 300));
  struct Case {
    const cv::Mat* cur_image;
    cv::Rect_<double> cur_box;
  };
  const cv::Rect_<double> init_box(150, 40, 160, 200);
  const std::vector<Case> cases = {{&scene, init_box},
                                   {&scene, {162, 48, 160, 200}},
                                   {&scene, {150, 40, 200, 250}},
                                   {&scene, {100, 300, 200, 200}},
                                   {&coffee, {100, 40, 200, 220}},
                                   // Half outside: the edge pixels repeat.
                                   {&scene, {400, 380, 160, 200}}};
  for (const Case& c : cases) {
    vxa::PatchCorr corr;
    corr.Init(scene, init_box);
    corr.Update(*c.cur_image, c.cur_box);
    const cv::Mat ref = corr.NormlizePatch(scene, init_box), cur = corr.NormlizePatch(*c.cur_image, c.cur_box);
    ASSERT_EQ(ref.size(), cv::Size(128, 128));
    const PatchPair want = SimOracle(ref, cur);
    const float got = corr.GetCorr();
    EXPECT_NEAR(got, want.best_shift, 2e-3) << c.cur_box;
    EXPECT_GE(got, want.corrcoef - 2e-3) << c.cur_box;
    EXPECT_LE(got, 1.0f + 1e-5f);
  }
  vxa::PatchCorr same;
  same.Init(scene, init_box);
  same.Update(scene, init_box);
  EXPECT_NEAR(same.GetCorr(), 1.0f, 1e-5);
}

// A box a pixel thin samples the row (or column) it lies on: bilinear
// sampling of a one-pixel line reaches no further than half a pixel either
// side, so the patch stays within half a step (1.5) of that line's value.
// A picture of another layout gives no patch.
TEST(PatchCorr, ThinBoxesSampleTheirOwnLine) {
  cv::Mat rows(64, 64, CV_8UC3), cols(64, 64, CV_8UC3);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      rows.at<cv::Vec3b>(y, x) = cv::Vec3b::all(static_cast<uchar>(3 * y));
      cols.at<cv::Vec3b>(y, x) = cv::Vec3b::all(static_cast<uchar>(3 * x));
    }
  struct Case {
    const cv::Mat* image;
    cv::Rect_<double> box;
    int value;
  };
  for (const Case& c : {Case{&rows, {8, 20, 40, 1}, 60}, Case{&cols, {20, 8, 1, 40}, 60}}) {
    vxa::PatchCorr corr;
    const cv::Mat patch = corr.NormlizePatch(*c.image, c.box);
    ASSERT_EQ(patch.size(), cv::Size(128, 128)) << c.box;
    double lo = 0, hi = 0;
    cv::minMaxLoc(patch.reshape(1), &lo, &hi);
    EXPECT_GE(lo, c.value - 1.5) << c.box;
    EXPECT_LE(hi, c.value + 1.5) << c.box;
  }
  vxa::PatchCorr corr;
  EXPECT_TRUE(corr.NormlizePatch(cv::Mat(64, 64, CV_8UC1, cv::Scalar(9)), {8, 8, 20, 20}).empty());
  EXPECT_TRUE(corr.NormlizePatch(cv::Mat(64, 64, CV_16UC3, cv::Scalar::all(9)), {8, 8, 20, 20}).empty());
}

// A covered lens gives a featureless patch: the comparison stays a number,
// tells it apart from the target and finds the target again afterwards.
TEST(PatchCorr, UniformPatchesAreNumbers) {
  const cv::Mat scene = SimPhoto("astronaut.png", cv::Size(512, 512));
  const cv::Mat black(512, 512, CV_8UC3, cv::Scalar::all(0));
  const cv::Mat grey(512, 512, CV_8UC3, cv::Scalar::all(128));
  const cv::Rect_<double> box(150, 40, 160, 200);
  struct Case {
    const cv::Mat* init;
    const cv::Mat* cur;
    float want;
  };
  const std::vector<Case> cases = {{&scene, &black, 0.0f}, {&black, &scene, 0.0f}, {&black, &black, 1.0f},
                                   {&black, &grey, 0.0f},  {&grey, &grey, 1.0f}};
  for (const Case& c : cases) {
    vxa::PatchCorr corr;
    corr.Init(*c.init, box);
    corr.Update(*c.cur, box);
    const float v = corr.GetCorr();
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(v, c.want);
  }
  vxa::PatchCorr lens;
  lens.Init(scene, box);
  lens.Update(black, box);
  EXPECT_LT(lens.GetCorr(), 0.2f);
  lens.Update(scene, box);
  EXPECT_GT(lens.GetCorr(), 0.99f);
  cv::Mat flat(20, 20, CV_32F, cv::Scalar(7.0f));
  EXPECT_EQ(vxa::PatchCorr::Whiten(flat), 0.0);
  EXPECT_EQ(cv::countNonZero(flat), 0);
  vxa::PatchCorr empty;
  EXPECT_EQ(empty.GetCorr(), 0.0f);
}

}  // namespace
