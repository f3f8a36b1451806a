/*
 * Checks the SiamRPN helpers (anchors, Hann window, scale and ratio penalty, patch cropping) and
 * the defaults of the tracker's config. For the first three, a test writes its arguments into an
 * OracleDir, runs a Python script on that directory and compares the doubles read back with the
 * C++ result. The cropping tests compare against pixels of a photograph cut out with plain OpenCV
 * calls, and the config tests compare against literal values. Sizes are asserted before elements
 * are indexed, so a failed script run shows up as a size mismatch and not as a read past the end.
 */
#include "trackerv2/library/siamrpn/siamrpn_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "tracking_oracle.h"
#include "trackerv2/library/siamrpn/siamrpn_config.h"

namespace {

// The answer of siamrpn_oracle.py (numpy) for args; empty when it failed.
std::vector<double> Oracle(const trackoracle::OracleDir& dir, const std::string& args) {
  {
    // The inner scope closes the stream, which flushes the arguments to disk before the script is
    // started.
    std::ofstream f(dir.path() + "/args.json");
    f << args;
  }
  // VEYRA_PYTHON has to be a string literal, because it is joined to the blank by literal
  // concatenation. The quotes keep a directory path with blanks in one shell argument.
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/trackerv2/library/siamrpn/test/siamrpn_oracle.py '" + dir.path() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return dir.ReadDoubles("out.f64");
}

// A fragment without braces, so that a test can splice it behind its own mode and map side inside
// one JSON object.
const char kPublishedAnchorArgs[] = R"("total_stride": 8, "scales": [8], "ratios": [0.33, 0.5, 1, 2, 3])";

// The sides cover a single cell, an even side and two odd ones. A side n must give n * n * 5
// anchors for the five ratios, so n = 2 means 20 anchors and 80 doubles from the oracle.
TEST(SiamrpnAnchors, MatchThePublishedGeneratorForEveryMapSide) {
  for (int n : {1, 2, 17, 25}) {
    SCOPED_TRACE(n);
    trackoracle::OracleDir dir;
    const std::vector<double> want =
        Oracle(dir, "{\"mode\": \"anchors\", \"score_size\": " + std::to_string(n) + ", " + kPublishedAnchorArgs + "}");
    std::vector<vxt::Anchor> anchors;
    vxt::CreateAnchors(n, anchors);
    ASSERT_EQ(want.size(), anchors.size() * 4);
    for (size_t i = 0; i < anchors.size(); ++i) {
      const vxt::Anchor& a = anchors[i];
      // The comparison is exact: the float is widened to double, so the oracle's value must itself
      // be representable as a float. Four consecutive doubles belong to one anchor, in the order
      // cx, cy, w, h.
      ASSERT_EQ(a.cx, want[i * 4]) << i;
      ASSERT_EQ(a.cy, want[i * 4 + 1]) << i;
      ASSERT_EQ(a.w, want[i * 4 + 2]) << i;
      ASSERT_EQ(a.h, want[i * 4 + 3]) << i;
    }
  }
}

// 3125 is 25 * 25 cells times 5 ratios. Index 625 = 25 * 25 is the first cell of the second ratio,
// which pins the order: one ratio fills the whole map before the next begins. Its cx is -(25 / 2)
// * 8 = -96, and its width follows from ratio 0.5 as int(sqrt(64 / 0.5)) * 8 = 11 * 8 = 88.
TEST(SiamrpnAnchors, DefaultMapHas3125AndAnEmptyMapClearsTheList) {
  // Seven stale entries show that the list is replaced: appending would give 3132.
  std::vector<vxt::Anchor> anchors(7);
  vxt::CreateAnchors(25, anchors);
  ASSERT_EQ(anchors.size(), 3125u);
  EXPECT_EQ(anchors[625].w, 88.f);
  EXPECT_EQ(anchors[625].cx, -96.f);
  EXPECT_EQ(anchors.back().cx, 96.f);
  EXPECT_EQ(anchors.back().h, 96.f);
  vxt::CreateAnchors(0, anchors);
  EXPECT_TRUE(anchors.empty());
  vxt::CreateAnchors(-3, anchors);
  EXPECT_TRUE(anchors.empty());
  // A side whose square overflows makes no room for anchors either.
  vxt::CreateAnchors(-100000, anchors);
  // The square of -100000 is 10^10, beyond the 2^31 - 1 that a 32-bit int holds, and the list must
  // still come back empty.
  EXPECT_TRUE(anchors.empty());
}

TEST(SiamrpnWindow, IsTheOuterProductOfNumpyHanningWindows) {
  // A window without rows or without columns holds no value.
  for (const cv::Size& empty : {cv::Size(4, 0), cv::Size(0, 4)}) {
    // Starting from a filled 3 x 3 matrix shows that an empty window also replaces the old shape
    // and does not merely return early.
    cv::Mat w(3, 3, CV_32F, cv::Scalar(1.f));
    vxt::CalculateHann(empty, w);
    EXPECT_EQ(w.rows, empty.height);
    EXPECT_EQ(w.cols, empty.width);
    EXPECT_EQ(w.type(), CV_32F);
  }
  // The unequal sides expose a swap of width and height. A side of 2 is an edge case: numpy's
  // hanning(2) is {0, 0}, so the whole window is zero.
  const cv::Size sizes[] = {{25, 25}, {3, 5}, {7, 2}, {2, 9}};
  for (const cv::Size& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    trackoracle::OracleDir dir;
    const std::vector<double> want = Oracle(dir, "{\"mode\": \"hann\", \"width\": " + std::to_string(s.width) +
                                                     ", \"height\": " + std::to_string(s.height) + "}");
    cv::Mat w;
    vxt::CalculateHann(s, w);
    ASSERT_EQ(w.type(), CV_32F);
    ASSERT_EQ(w.rows, s.height);
    ASSERT_EQ(w.cols, s.width);
    ASSERT_EQ(want.size(), static_cast<size_t>(s.area()));
    for (int r = 0; r < s.height; ++r) {
      for (int c = 0; c < s.width; ++c) {
        // The oracle's values are read row by row, so element (r, c) sits at r * width + c. The
        // tolerance covers the step from double to float.
        EXPECT_NEAR(w.at<float>(r, c), want[static_cast<size_t>(r * s.width + c)], 1e-6) << r << "," << c;
      }
    }
  }
}

TEST(SiamrpnPenalty, MatchesThePublishedScaleAndRatioPenalty) {
  vxt::SiamrpnTrackerConfig config;
  // Boxes around a 60 x 40 target seen in a 150-pixel template crop: the
  // target's own size, a doubled one, squashed, stretched and tiny ones.
  const float tw = 60.f, th = 40.f, crop = 150.f;
  const float e = static_cast<float>(config.exemplar_size);
  // Boxes are measured in template input pixels, so the target is scaled from the crop to the
  // exemplar side. With a side of 127 it becomes 60 * 127 / 150 = 50.8 by 40 * 127 / 150 = 33.87.
  const float sw = tw * e / crop, sh = th * e / crop;
  const std::vector<vxt::Anchor> boxes = {{0, 0, sw, sh},        {3, -2, 2 * sw, 2 * sh}, {0, 0, sw, sh / 3},
                                          {0, 0, 4 * sw, sh},    {0, 0, 2, 3},            {0, 0, 250, 250},
                                          {-96, 96, 104, 32}};
  std::vector<double> flat;
  // The same cx, cy, w, h order as in the anchor test, four doubles per box.
  for (const auto& b : boxes) flat.insert(flat.end(), {b.cx, b.cy, b.w, b.h});
  trackoracle::OracleDir dir;
  dir.Write("boxes.f64", flat);
  std::ostringstream args;
  // A stream prints six significant digits by default, so the oracle reads k as 0.14 and not as
  // the widened float. The difference is far below the 1e-5 tolerance used for the results.
  args << "{\"mode\": \"penalty\", \"target_w\": " << tw << ", \"target_h\": " << th
       << ", \"exemplar_size\": " << config.exemplar_size << ", \"crop_side\": " << crop
       << ", \"k\": " << static_cast<double>(config.penalty_k) << "}";
  const std::vector<double> want = Oracle(dir, args.str());
  const std::vector<float> got = vxt::CreatePenalty(tw, th, boxes, crop, config);
  ASSERT_EQ(got.size(), boxes.size());
  ASSERT_EQ(want.size(), boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-5) << i;
    // The penalty may only lower a score: it stays above zero even for the extreme boxes and
    // reaches 1 at most.
    EXPECT_GT(got[i], 0.f);
    EXPECT_LE(got[i], 1.f);
  }
  // A box of the target's own size has scale change 1 and ratio change 1, giving exp(-(1 * 1 - 1)
  // * k) = 1. The doubled box has scale change 2 at the same ratio, giving exp(-(2 * 1 - 1) *
  // 0.14) = exp(-0.14).
  EXPECT_NEAR(got[0], 1.f, 1e-6);
  EXPECT_NEAR(got[1], std::exp(-0.14), 1e-5);
  EXPECT_TRUE(vxt::CreatePenalty(tw, th, {}, crop, config).empty());
}

// A 160 x 120 piece of a real photograph.
cv::Mat Photo() {
  // imread returns an empty matrix when the file can't be read, and that is passed on for the
  // caller to assert. The clone gives the piece its own memory, so the full picture can be
  // released.
  cv::Mat full = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  return full.empty() ? cv::Mat() : full(cv::Rect(150, 40, 160, 120)).clone();
}

TEST(SiamrpnSamplePatch, CropsInsideTheImageAndPadsEverySideAlikeOutsideIt) {
  const cv::Mat photo = Photo();
  ASSERT_FALSE(photo.empty());
  // Inside: crop side 10 at (50.5, 50.5) starts at R(46.5) = 47.
  cv::Mat want;
  // The expected patch uses the same linear resize, so the two must agree bit for bit.
  cv::resize(photo(cv::Rect(47, 47, 10, 10)), want, cv::Size(31, 31), 0, 0, cv::INTER_LINEAR);
  cv::Mat got = vxt::GetSamplePatch(photo, {50.5f, 50.5f}, 10, 31);
  ASSERT_EQ(got.type(), photo.type());
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);

  // 10 pixels off the left edge: x1 = -10, so a 10-pixel black border on
  // every side; the crop's left 10 columns are black, the rest the photo.
  const int s = 40;
  // With s = 40 the centre is (9, 49), and the crop spans columns -10 to 29 and rows 30 to 69.
  // Only the left edge is crossed.
  const cv::Point2f centre(-10.f + (s / 2 - 1), 30.f + (s / 2 - 1));
  // Crop side and output side are equal, so nothing is interpolated and pixels can be compared
  // exactly.
  got = vxt::GetSamplePatch(photo, centre, s, s);
  ASSERT_EQ(got.size(), cv::Size(s, s));
  // countNonZero takes a single channel only, so reshape(1) lays the colour channels side by side
  // as extra columns.
  EXPECT_EQ(cv::countNonZero(got(cv::Rect(0, 0, 10, s)).reshape(1)), 0);
  EXPECT_EQ(cv::norm(got(cv::Rect(10, 0, 30, s)), photo(cv::Rect(0, 30, 30, s)), cv::NORM_INF), 0.0);

  // Far outside, or not a number on one axis: all black, without a border
  // as wide as the distance (ten million pixels would not fit in memory).
  const cv::Point2f far[] = {{-500.f, -500.f}, {1e7f, 50.f}, {50.f, -1e7f}, {50.f, NAN}, {NAN, 50.f}};
  // NaN is tried on one axis at a time, so a check of x alone or y alone would not pass.
  // Converting NaN to an integer is undefined in C++, so it can't simply run through the
  // coordinate arithmetic.
  for (const cv::Point2f& at : far) {
    SCOPED_TRACE(::testing::Message() << at.x << ", " << at.y);
    got = vxt::GetSamplePatch(photo, at, 20, 16);
    ASSERT_EQ(got.size(), cv::Size(16, 16));
    ASSERT_EQ(got.type(), photo.type());
    EXPECT_EQ(cv::countNonZero(got.reshape(1)), 0);
  }

  // A crop side of zero, an output side of zero and an empty image give an empty matrix, unlike a
  // far-off centre, which gives a black patch of full size.
  EXPECT_TRUE(vxt::GetSamplePatch(photo, {50.f, 50.f}, 0, 16).empty());
  EXPECT_TRUE(vxt::GetSamplePatch(photo, {50.f, 50.f}, 16, 0).empty());
  EXPECT_TRUE(vxt::GetSamplePatch(cv::Mat(), {50.f, 50.f}, 16, 16).empty());
}

TEST(SiamrpnConfig, DefaultsMatchTheModelsAndCopiesShareTheDescriptions) {
  const vxt::SiamrpnTrackerConfig config;
  EXPECT_EQ(config.siamrpn_model_engine, "mnn");
  // (255 - 127) / 8 + 9 = 16 + 9 = 25, the side of the head's output maps checked below and of the
  // default anchor map.
  EXPECT_EQ((config.search_size - config.exemplar_size) / config.stride + 9, 25);
  EXPECT_EQ(config.coreml_params.compute_units, 2);
  const auto& whole = config.GetModelDescription().GetModelInfo();
  EXPECT_EQ(whole.description, "siamese rpn");
  ASSERT_EQ(whole.output_shapes.size(), 4u);
  EXPECT_EQ(whole.output_shapes[3], (std::vector<int32_t>{1, 128, 29, 29}));
  const auto& head = config.head_model_description->GetModelInfo();
  ASSERT_EQ(head.output_shapes.size(), 2u);
  // 20 = 4 * 5 and 10 = 2 * 5: four box values and two class scores for the five anchors of a
  // cell.
  EXPECT_EQ(head.output_shapes[0], (std::vector<int32_t>{1, 20, 25, 25}));
  EXPECT_EQ(head.output_shapes[1], (std::vector<int32_t>{1, 10, 25, 25}));
  EXPECT_EQ(config.template_neck_model_description->GetModelInfo().input_names.size(), 2u);
  vxt::SiamrpnTrackerConfig copy;
  // Assignment and copy construction are both covered. Equal pointers prove that a copy refers to
  // the same description objects and does not clone them.
  copy = config;
  EXPECT_EQ(copy.head_model_description.get(), config.head_model_description.get());
  EXPECT_EQ(vxt::SiamrpnTrackerConfig(config).model_description.get(), config.model_description.get());
}

// Every field of the five descriptions and every default of the record, as
// the models' interfaces and the settings table give them.
TEST(SiamrpnConfig, FreshRecordHoldsTheDefaultsAndTheFiveModelInterfaces) {
  const vxt::SiamrpnTrackerConfig c;
  for (const std::string* path : {&c.siamrpn_template, &c.siamrpn_template_neck, &c.siamrpn_detect, &c.siamrpn_head,
                                  &c.siamrpn_template_onnx, &c.siamrpn_search_onnx, &c.siamrpn_template_neck_onnx,
                                  &c.siamrpn_head_onnx}) {
    EXPECT_TRUE(path->empty());
  }
  EXPECT_EQ(c.template_model_id, 0);
  EXPECT_EQ(c.template_neck_model_id, 0);
  EXPECT_EQ(c.detect_model_id, 0);
  EXPECT_EQ(c.head_model_id, 0);
  EXPECT_EQ(c.exemplar_size, 127);
  EXPECT_EQ(c.search_size, 255);
  EXPECT_EQ(c.stride, 8);
  EXPECT_FLOAT_EQ(c.penalty_k, 0.14f);
  EXPECT_FLOAT_EQ(c.window_influence, 0.35f);
  EXPECT_FLOAT_EQ(c.lr, 0.55f);

  using Shapes = std::vector<std::vector<int32_t>>;
  using Names = std::vector<std::string>;
  // The sides belong together: sliding a 5 x 5 kernel over a 29 x 29 map without padding leaves 29
  // - 5 + 1 = 25 positions a side.
  const std::vector<int32_t> feat29{1, 128, 29, 29}, kern5{1, 128, 5, 5}, corr25{1, 128, 25, 25};
  const Names four{"output_0", "output_1", "output_2", "output_3"};
  struct Want {
    const vxa::util::ModelDescription* d;
    const char* name;
    Shapes in;
    Names in_names;
    Shapes out;
    Names out_names;
  } wants[] = {
      {c.model_description.get(), "siamese rpn", {{1, 3, 255, 255}}, {"input"}, {feat29, feat29, feat29, feat29},
       four},
      {c.template_model_description.get(), "siamrpn_template", {{1, 3, 127, 127}}, {"input"},
       {{1, 128, 15, 15}, {1, 128, 15, 15}}, {"output_0", "output_1"}},
      {c.search_model_description.get(), "siamrpn_search", {{1, 3, 255, 255}}, {"input"},
       {feat29, feat29, feat29, feat29}, four},
      {c.template_neck_model_description.get(), "siamrpn_template_neck", {{1, 128, 7, 7}, {1, 128, 7, 7}},
       {"input_0", "input_1"}, {kern5, kern5, kern5, kern5}, four},
      {c.head_model_description.get(), "siamrpn_head", {corr25, corr25, corr25, corr25},
       {"input_0", "input_1", "input_2", "input_3"}, {{1, 20, 25, 25}, {1, 10, 25, 25}}, {"output_0", "output_1"}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    // Fatal on purpose, because the next line dereferences the pointer.
    ASSERT_NE(w.d, nullptr);
    const vxa::util::ModelInfo& info = w.d->GetModelInfo();
    EXPECT_EQ(info.description, w.name);
    EXPECT_FALSE(info.is_image_input);
    EXPECT_EQ(info.input_shapes, w.in);
    EXPECT_EQ(info.input_names, w.in_names);
    EXPECT_EQ(info.output_shapes, w.out);
    EXPECT_EQ(info.output_names, w.out_names);
    EXPECT_TRUE(info.input_element_sizes.empty());
    EXPECT_TRUE(info.output_element_sizes.empty());
  }
  // Comparing addresses shows that the accessor hands out the whole-model description itself, not
  // a copy or one of the four partial models.
  EXPECT_EQ(&c.GetModelDescription(), c.model_description.get());
}

}  // namespace
