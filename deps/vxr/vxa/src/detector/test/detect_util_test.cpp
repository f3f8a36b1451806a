/*
 * Checks the detector's pre- and postprocessing helpers against fixed literals and against results
 * computed by a separate oracle. For the oracle, a test writes raw input into a temporary
 * directory, calls RunOracle with JSON that names the mode and its settings, runs the vxa function
 * on the same data, and compares it with the files the oracle left in that directory. The row
 * functions work in place, replacing the list passed in with the surviving rows, so a test that
 * needs its input again copies it first. Seeds are fixed, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>

#include "det_test_support.h"
#include "detector/detect_util.h"

namespace {

// The upper bound of a uniform fill is exclusive, so 256 lets the bytes cover 0 to 255. The same
// size and seed give the same picture again.
cv::Mat NoiseImage(int w, int h, unsigned seed) {
  cv::Mat m(h, w, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// Copies the memory in storage order and ignores the row step, so the matrix must be continuous
// and hold 32-bit floats. total() counts pixels, hence the factor channels(): a 2 x 2 matrix of
// three channels gives 12 floats.
std::vector<float> FloatsOf(const cv::Mat& m) {
  return std::vector<float>(reinterpret_cast<const float*>(m.data),
                            reinterpret_cast<const float*>(m.data) + m.total() * m.channels());
}

// Writes the pixels as one block without a header, so the reader has to learn width and height
// from elsewhere, here from the JSON arguments. The matrix must be continuous; a view into a
// larger one would put foreign bytes between its rows.
void WriteBytes(const std::string& path, const cv::Mat& m) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(m.data), static_cast<std::streamsize>(m.total() * m.elemSize()));
}

cv::Mat ReadBytes(const std::string& path, int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  std::ifstream f(path, std::ios::binary);
  f.read(reinterpret_cast<char*>(m.data), static_cast<std::streamsize>(m.total() * m.elemSize()));
  // A file shorter than w * h * 3 bytes sets the stream's fail state, and the caller gets an empty
  // matrix instead of a half-filled one. A longer file is not noticed, since just the expected
  // count is read.
  return f ? m : cv::Mat();
}

TEST(LetterBox, PartRoundingCases) {
  struct Case {
    cv::Size src;
    bool scale_up;
    float r;
    cv::Size unpadded;
    float pad_x, pad_y;
    int top, bottom, left;
  };
  // The ratio is the smaller of the two side ratios: 1280 x 721 gives min(0.5, 0.888) = 0.5, and
  // 360.5 rows become 361. The remaining 279 rows are split as 139 + 140, while the reported pad
  // stays at the fractional 139.5. In the last case scaling up is forbidden, so the ratio is held
  // at 1 and both axes get a border: (640 - 320) / 2 = 160 and (640 - 240) / 2 = 200.
  const Case cases[] = {
      {{1920, 1080}, true, 640.0f / 1920.0f, {640, 360}, 0, 140, 140, 140, 0},
      {{1280, 721}, true, 0.5f, {640, 361}, 0, 139.5f, 139, 140, 0},
      {{320, 240}, false, 1.0f, {320, 240}, 160, 200, 200, 200, 160},
  };
  for (const Case& c : cases) {
    cv::Mat image(c.src, CV_8UC3, cv::Scalar(10, 20, 30));
    std::vector<float> ratio, pad;
    vxa::LetterBox(ratio, pad, image, cv::Size(640, 640), 114, false, c.scale_up);
    ASSERT_EQ(image.size(), cv::Size(640, 640)) << c.src;
    ASSERT_EQ(ratio.size(), 2u);
    ASSERT_EQ(pad.size(), 2u);
    EXPECT_FLOAT_EQ(ratio[0], c.r);
    EXPECT_FLOAT_EQ(ratio[1], c.r);
    EXPECT_FLOAT_EQ(pad[0], c.pad_x);
    EXPECT_FLOAT_EQ(pad[1], c.pad_y);
    // The picture starts right under the top border and ends above the bottom one.
    if (c.top > 0) {
      EXPECT_EQ(image.at<cv::Vec3b>(c.top - 1, c.left + 1)[0], 114);
    }
    // Picture rows run from top to 639 - bottom. For the 721-row source that is 139 to 499, which
    // are 361 rows, so row 138 and row 500 must already be border. A split of 140 + 139 would fail
    // here even though the padded size is the same.
    EXPECT_EQ(image.at<cv::Vec3b>(c.top, c.left + 1)[0], 10);
    EXPECT_EQ(image.at<cv::Vec3b>(639 - c.bottom, c.left + 1)[0], 10);
    if (c.bottom > 0) {
      EXPECT_EQ(image.at<cv::Vec3b>(640 - c.bottom, c.left + 1)[0], 114);
    }
  }
}

TEST(LetterBox, MatchesOpenCvResizeAndBorder) {
  dettest::TempDir dir;
  struct Case {
    int w, h, nw, nh;
    bool up;
  };
  // The sources cover shrinking and enlarging, odd sides and targets that are not square. The two
  // 97 x 45 entries get the same seed and so the same noise, which leaves the scale_up flag as
  // their one difference.
  for (const Case& c : {Case{1280, 721, 640, 640, true}, Case{333, 517, 416, 736, true}, Case{97, 45, 640, 384, true},
                        Case{97, 45, 640, 384, false}, Case{2000, 300, 320, 320, true}}) {
    const cv::Mat src = NoiseImage(c.w, c.h, static_cast<unsigned>(c.w * 7 + c.h));
    WriteBytes(dir.path() + "/image.u8", src);
    char args[256];
    std::snprintf(args, sizeof(args),
                  "{\"mode\":\"letterbox\",\"w\":%d,\"h\":%d,\"new_w\":%d,\"new_h\":%d,\"color\":114,\"scale_up\":%s}",
                  c.w, c.h, c.nw, c.nh, c.up ? "true" : "false");
    ASSERT_TRUE(dettest::RunOracle(dir.path(), args));
    // LetterBox replaces the image it is given, so it works on a clone and src stays as it was
    // written for the oracle.
    cv::Mat image = src.clone();
    std::vector<float> ratio, pad;
    vxa::LetterBox(ratio, pad, image, cv::Size(c.nw, c.nh), 114, false, c.up);
    const std::vector<double> meta = dettest::ReadDoubles(dir.path() + "/meta.f64");
    // The count is checked before the values are indexed. The first five are used here: output
    // width, output height, ratio, horizontal pad and vertical pad.
    ASSERT_EQ(meta.size(), 7u);
    ASSERT_EQ(image.size(), cv::Size(static_cast<int>(meta[0]), static_cast<int>(meta[1])));
    EXPECT_FLOAT_EQ(ratio[0], static_cast<float>(meta[2]));
    EXPECT_FLOAT_EQ(pad[0], static_cast<float>(meta[3]));
    EXPECT_FLOAT_EQ(pad[1], static_cast<float>(meta[4]));
    const cv::Mat want = ReadBytes(dir.path() + "/out.u8", image.cols, image.rows);
    ASSERT_FALSE(want.empty());
    // A norm of zero demands identical bytes in picture and border alike, so a different
    // interpolation, rounding or split of an odd border shows up as soon as it changes one pixel.
    EXPECT_EQ(cv::norm(image, want, cv::NORM_INF), 0.0) << c.w << "x" << c.h;
  }
}

TEST(DetectPreprocess, MatchesOpenCvNearestAndBorderAndRoundTrips) {
  dettest::TempDir dir;
  // Sources sharing one side with the input (1280 x 640, 640 x 480) are
  // framed too: only an image of exactly the input's size is passed through.
  for (const cv::Size s :
       {cv::Size(1280, 720), cv::Size(333, 517), cv::Size(101, 99), cv::Size(1280, 640), cv::Size(640, 480)}) {
    const cv::Mat src = NoiseImage(s.width, s.height, 5);
    WriteBytes(dir.path() + "/image.u8", src);
    char args[200];
    std::snprintf(args, sizeof(args), "{\"mode\":\"detectpre\",\"w\":%d,\"h\":%d,\"new_w\":640,\"new_h\":640}",
                  s.width, s.height);
    ASSERT_TRUE(dettest::RunOracle(dir.path(), args));
    float scale = 0, px = 0, py = 0;
    const cv::Mat out = vxa::DetectPreprocess(src, cv::Size(640, 640), &scale, &px, &py);
    const std::vector<double> meta = dettest::ReadDoubles(dir.path() + "/meta.f64");
    // In this mode the metadata holds width, height and the two pads, but no scale at index 2 as
    // the letterbox mode has. The scale is tested through the round trip below.
    ASSERT_EQ(out.size(), cv::Size(static_cast<int>(meta[0]), static_cast<int>(meta[1])));
    EXPECT_FLOAT_EQ(px, static_cast<float>(meta[2]));
    EXPECT_FLOAT_EQ(py, static_cast<float>(meta[3]));
    EXPECT_EQ(cv::norm(out, ReadBytes(dir.path() + "/out.u8", out.cols, out.rows), cv::NORM_INF), 0.0);
    // A source box framed into the input and mapped back lands within a pixel.
    const cv::Rect2d box(s.width * 0.2, s.height * 0.3, s.width * 0.5, s.height * 0.4);
    // The pad can end in .5 while pixels start at a whole column or row, so the forward mapping
    // adds the floor of the pad. RemapBoxOnSrc receives the unfloored pad, and that half pixel is
    // part of what the tolerances below absorb.
    const cv::Rect2d framed(box.x * scale + std::floor(px), box.y * scale + std::floor(py), box.width * scale,
                            box.height * scale);
    const cv::Rect2d back = vxa::RemapBoxOnSrc(framed, cv::Size(640, 640), s, scale, px, py);
    EXPECT_NEAR(back.x, box.x, 1.0);
    EXPECT_NEAR(back.y, box.y, 1.0);
    // The far edges get more room than the near ones: one input pixel spans 1 / scale source
    // pixels. For the 1280 x 720 source the scale is 0.5, so the limit is 1 + 2 = 3 pixels.
    EXPECT_NEAR(back.x + back.width, box.x + box.width, 1.0 + 1.0 / scale);
    EXPECT_NEAR(back.y + back.height, box.y + box.height, 1.0 + 1.0 / scale);
  }
}

TEST(DetectPreprocess, SameSizeIsSharedAndEmptyIsRefused) {
  const cv::Mat src(640, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  // The outputs start with values that differ from the expected 1, 0 and 0, so the checks prove
  // that the pass-through case writes them too.
  float scale = 0, px = 5, py = 5;
  const cv::Mat out = vxa::DetectPreprocess(src, cv::Size(640, 640), &scale, &px, &py);
  // Equal data pointers mean that no pixels were copied. Writing into the result would therefore
  // change the source, which callers must keep in mind for this size alone.
  EXPECT_EQ(out.data, src.data);
  EXPECT_EQ(scale, 1.0f);
  EXPECT_EQ(px, 0.0f);
  EXPECT_EQ(py, 0.0f);
  const cv::Mat none = vxa::DetectPreprocess(cv::Mat(), cv::Size(640, 640), &scale, &px, &py);
  EXPECT_TRUE(none.empty());
  cv::Mat empty;
  std::vector<float> ratio, pad;
  vxa::LetterBox(ratio, pad, empty, cv::Size(640, 640), 114, false, true);
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(ratio.empty());
  // An input without pixels frames nothing; one of a single row or column
  // is a size like any other.
  struct Target {
    cv::Size size;
    bool framed;
  };
  for (const Target t : {Target{{0, 640}, false}, Target{{640, 0}, false}, Target{{-4, 640}, false},
                         Target{{640, 1}, true}, Target{{1, 640}, true}}) {
    const cv::Mat pic(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat framed = vxa::DetectPreprocess(pic, t.size, &scale, &px, &py);
    EXPECT_EQ(framed.size(), t.framed ? t.size : cv::Size()) << t.size;
    cv::Mat boxed = pic.clone();
    // Starts each case with an empty ratio, so that a size of 0 after the call means this call
    // wrote nothing, whatever order the targets are listed in.
    ratio.clear();
    vxa::LetterBox(ratio, pad, boxed, t.size, 114, false, true);
    // The two functions refuse in different ways: DetectPreprocess returns an empty matrix, while
    // LetterBox leaves the picture at its old size and adds no ratio.
    EXPECT_EQ(boxed.size(), t.framed ? t.size : pic.size()) << t.size;
    EXPECT_EQ(ratio.size(), t.framed ? 2u : 0u) << t.size;
  }
  // 1280 x 720 scales by 0.5 to 640 x 360, so the picture fills rows 140 to 499. The rows tested
  // lie on both sides of its first row and just below its last. The border value here is 127, not
  // the 114 that the LetterBox calls pass in.
  const cv::Mat pre = vxa::DetectPreprocess(cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(9)), cv::Size(640, 640),
                                            &scale, &px, &py);
  EXPECT_EQ(scale, 0.5f);
  EXPECT_EQ(py, 140.0f);
  EXPECT_EQ(pre.at<cv::Vec3b>(139, 0), cv::Vec3b(127, 127, 127));
  EXPECT_EQ(pre.at<cv::Vec3b>(500, 0), cv::Vec3b(127, 127, 127));
  EXPECT_EQ(pre.at<cv::Vec3b>(140, 0), cv::Vec3b(9, 9, 9));
}

TEST(Remap, BoxesAndLandmarks) {
  // This box covers the whole padded input. Its top maps to (0 - 140) / 0.5 = -280 and is held at
  // 0; its bottom maps to (640 - 140) / 0.5 = 1000 and is held at the source height 720.
  const cv::Rect2d src_box = vxa::RemapBoxOnSrc(cv::Rect2d(0, 0, 640, 640), cv::Size(640, 640), cv::Size(1280, 720),
                                                0.5f, 0.0f, 140.0f);
  EXPECT_EQ(src_box, cv::Rect2d(0, 0, 1279, 720));
  // The panorama variant does not hold the box inside the picture: x becomes (-10 - 0) / 0.5 = -20
  // and stays negative, and y becomes (150 - 140) / 0.5 = 20.
  const cv::Rect2d pano = vxa::RemapBoxOnPano(cv::Rect2d(-10, 150, 100, 100), cv::Size(640, 640),
                                              cv::Size(1280, 720), 0.5f, 0.0f, 140.0f);
  EXPECT_DOUBLE_EQ(pano.x, -20.0);
  EXPECT_DOUBLE_EQ(pano.y, 20.0);
  // Points are limited on both sides: 700 / 0.5 = 1400 is cut to the width 1280, -10 rises to 0,
  // and (139 - 140) / 0.5 = -2 rises to 0 as well.
  const std::vector<cv::Point2f> pts =
      vxa::RemapLandmarksOnSrc({{700.f, 150.f}, {-5.f, 139.f}}, cv::Size(1280, 720), 0.5f, 0.0f, 140.0f);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_FLOAT_EQ(pts[0].x, 1280.0f);
  EXPECT_FLOAT_EQ(pts[0].y, 20.0f);
  EXPECT_FLOAT_EQ(pts[1].x, 0.0f);
  EXPECT_FLOAT_EQ(pts[1].y, 0.0f);
}

TEST(Grids, MeshStackConcatenateAnchors) {
  // pairs starts with an entry of its own because StackArray appends to the list instead of
  // replacing it; {9, 9} must still come first afterwards.
  std::vector<std::vector<int>> gx, gy, pairs = {{9, 9}};
  vxa::MeshGrid({0, 1, 2}, {5, 6}, gx, gy);
  EXPECT_EQ(gx, (std::vector<std::vector<int>>{{0, 1, 2}, {0, 1, 2}}));
  EXPECT_EQ(gy, (std::vector<std::vector<int>>{{5, 5, 5}, {6, 6, 6}}));
  vxa::StackArray(gx, gy, pairs);
  EXPECT_EQ(pairs, (std::vector<std::vector<int>>{{9, 9}, {0, 5}, {1, 5}, {2, 5}, {0, 6}, {1, 6}, {2, 6}}));
  // Two rows against one do not match, so nothing is added and the count stays at 1 + 6 = 7.
  vxa::StackArray(gx, {{1}}, pairs);
  EXPECT_EQ(pairs.size(), 7u);
  // Pairs are taken up to the first row's length in every row, and never
  // past the end of a shorter row; lists of other row counts or first-row
  // lengths give none.
  using Grid = std::vector<std::vector<int>>;
  struct Stack {
    const char* what;
    Grid a, b, want;
  };
  const Stack stacks[] = {
      {"both empty", {}, {}, {}},
      {"empty first rows", {{}}, {{}}, {}},
      {"a longer row is cut at the first row's length", {{1, 2}, {3, 4, 5}}, {{6, 7}, {8, 9, 10}},
       {{1, 6}, {2, 7}, {3, 8}, {4, 9}}},
      {"a shorter row of a", {{1, 2}, {3}}, {{6, 7}, {8, 9}}, {{1, 6}, {2, 7}, {3, 8}}},
      {"a shorter row of b", {{1, 2}, {3, 4}}, {{6, 7}, {8}}, {{1, 6}, {2, 7}, {3, 8}}},
      {"a longer row of b", {{1, 2}, {3, 4}}, {{6, 7}, {8, 9, 10}}, {{1, 6}, {2, 7}, {3, 8}, {4, 9}}},
      {"other row counts", {{1, 2}}, {{6, 7}, {8, 9}}, {}},
      {"other first-row lengths", {{1, 2}, {3, 4}}, {{6}, {8, 9}}, {}},
  };
  for (const Stack& c : stacks) {
    Grid got;
    vxa::StackArray(c.a, c.b, got);
    EXPECT_EQ(got, c.want) << c.what;
  }

  const auto anchors = vxa::MakeAnchors(640, 0.5f);
  // Strides 8, 16 and 32 on a 640 input give 80 x 80 + 40 x 40 + 20 x 20 = 6400 + 1600 + 400 =
  // 8400 anchors. x runs fastest, so index 80 starts the second row of the finest grid, and index
  // 6400 starts the next grid at (0.5, 0.5) again.
  ASSERT_EQ(anchors.size(), 8400u);
  EXPECT_EQ(anchors[0], (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(anchors[80], (std::vector<float>{0.5f, 1.5f}));
  EXPECT_EQ(anchors[6400], (std::vector<float>{0.5f, 0.5f}));

  // Row 0 is cell (0, 0) of stride 8, row 6400 cell (0, 0) of stride 16,
  // row 6401 cell (1, 0) of stride 16.
  std::vector<std::vector<float>> rows(8400, std::vector<float>{0.5f, 0.25f, 0.0f, std::log(2.0f), 0.5f, 0.5f});
  vxa::Concatenate(rows, cv::Size(640, 640), false);
  // Decoding is (offset + cell) * stride for the centre and exp(value) * stride for the size. Row
  // 0 gives 0.5 * 8 = 4, 0.25 * 8 = 2, exp(0) * 8 = 8 and exp(log 2) * 8 = 16. Element 4 is
  // multiplied by the class score: 0.5 * 0.5 = 0.25.
  EXPECT_FLOAT_EQ(rows[0][0], 4.0f);
  EXPECT_FLOAT_EQ(rows[0][1], 2.0f);
  EXPECT_FLOAT_EQ(rows[0][2], 8.0f);
  EXPECT_FLOAT_EQ(rows[0][3], 16.0f);
  EXPECT_FLOAT_EQ(rows[0][4], 0.25f);
  EXPECT_FLOAT_EQ(rows[6401][0], 24.0f);
  // The last row is cell 19 in both directions of the 20 x 20 grid with stride 32, so its centre
  // is (0.5 + 19) * 32. A grid built in another order would fail here or at row 6401.
  EXPECT_FLOAT_EQ(rows[8399][0], (19.5f) * 32.0f);

  std::vector<std::vector<float>> boxes = {{10, 20, 4, 6, 0.9f}};
  // Turns centre and size into corners and divides by the scale: (10 - 2) / 0.5 = 16, (20 - 3) /
  // 0.5 = 34, (10 + 2) / 0.5 = 24, (20 + 3) / 0.5 = 46. The score behind the box is left alone.
  vxa::xywh2xyxy(boxes, 0.5f);
  EXPECT_EQ(boxes[0], (std::vector<float>{16, 34, 24, 46, 0.9f}));
  std::vector<std::vector<float>> empty;
  vxa::xywh2xyxy(empty, 1.0f);
  EXPECT_TRUE(empty.empty());
}

TEST(DflTarget, AgreesWithNumpyAndStaysFiniteForLargeLogits) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-20.0f, 20.0f);
  // An anchor owns 64 consecutive logits: four box sides with 16 bins each. The second argument of
  // DflTarget picks the anchor, so anchor 2 reads 128 to 191.
  std::vector<float> logits(3 * 64);
  for (float& v : logits) v = d(rng);
  // Logits far above the exponential's range in the last anchor.
  for (int j = 128; j < 192; ++j) logits[j] = 150.0f + static_cast<float>(j % 7) * 3.0f;
  dettest::TempDir dir;
  dettest::WriteFloats(dir.path() + "/logits.f32", logits);
  ASSERT_TRUE(dettest::RunOracle(dir.path(), "{\"mode\":\"dfl\"}"));
  const std::vector<double> want = dettest::ReadDoubles(dir.path() + "/dfl.f64");
  ASSERT_EQ(want.size(), 12u);
  for (int a = 0; a < 3; ++a) {
    const std::vector<float> got = vxa::DflTarget(logits, a);
    ASSERT_EQ(got.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      ASSERT_TRUE(std::isfinite(got[k])) << a << " " << k;
      EXPECT_NEAR(got[k], want[a * 4 + k], 1e-4) << a << " " << k;
    }
  }
  // Equal logits give every bin the weight 1 / 16, so the result is the mean of the bin indices 0
  // to 15, which is 7.5.
  const std::vector<float> equal(64, 1000.0f);
  for (const float v : vxa::DflTarget(equal, 0)) EXPECT_FLOAT_EQ(v, 7.5f);
}

TEST(Yolov8Rows, PartCasesAndOpenCvAgreement) {
  // The best class score decides. Row 1 reaches exactly 0.25 and is dropped, because the score
  // must exceed the threshold. Row 2 has a tie, and the lower class index wins. Row 3 overlaps row
  // 0 with an IoU of about 0.78 and goes although its class differs, so suppression runs across
  // classes.
  std::vector<std::vector<float>> rows = {{100.7f, 50.2f, 21.9f, 10.5f, 0.1f, 0.9f},
                                          {300.f, 300.f, 20.f, 20.f, 0.25f, 0.1f},
                                          {500.f, 500.f, 20.f, 20.f, 0.6f, 0.6f},
                                          // Overlaps the first, another class, lower score.
                                          {101.f, 51.f, 22.f, 10.f, 0.8f, 0.2f}};
  vxa::Yolov8DetectPostprocess(rows, 0.45f, 0.25f);
  ASSERT_EQ(rows.size(), 2u);
  // The box comes back as whole pixels, 21 wide and 10 high from 21.9 and 10.5, followed by the
  // best score and its class index.
  EXPECT_EQ(rows[0], (std::vector<float>{90, 45, 111, 55, 0.9f, 1}));
  EXPECT_EQ(rows[1], (std::vector<float>{490, 490, 510, 510, 0.6f, 0}));

  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(0, 640), size(8, 120), score(0, 1);
  // These two counts and the thresholds in the call below are repeated as literals in the oracle's
  // JSON, so a change has to be made in both places. The oracle cannot find the row length
  // otherwise, as flat has no separators.
  const int n = 600, c = 3;
  std::vector<float> flat;
  std::vector<std::vector<float>> random_rows;
  for (int i = 0; i < n; ++i) {
    // A braced list is evaluated from left to right, so the random draws always land in the order
    // x, y, width, height.
    std::vector<float> r = {pos(rng), pos(rng), size(rng), size(rng)};
    for (int k = 0; k < c; ++k) r.push_back(score(rng));
    flat.insert(flat.end(), r.begin(), r.end());
    random_rows.push_back(r);
  }
  dettest::TempDir dir;
  dettest::WriteFloats(dir.path() + "/rows.f32", flat);
  ASSERT_TRUE(dettest::RunOracle(
      dir.path(), "{\"mode\":\"yolov8rows\",\"n\":600,\"classes\":3,\"thr\":0.45,\"score_thr\":0.5}"));
  const std::vector<double> want = dettest::ReadDoubles(dir.path() + "/rows.f64");
  vxa::Yolov8DetectPostprocess(random_rows, 0.45f, 0.5f);
  ASSERT_EQ(random_rows.size() * 6, want.size());
  // Guards against an empty comparison: if both sides dropped nearly everything, the loop below
  // would pass without testing much.
  ASSERT_GT(random_rows.size(), 10u);
  for (size_t i = 0; i < random_rows.size(); ++i) {
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(random_rows[i][k], want[i * 6 + k], 1e-6) << i;
  }
}

TEST(Yolov8Rows, PoseKeepsKeypointsAndSuppressesWithInclusiveAreas) {
  std::vector<std::vector<float>> rows = {
      {100, 100, 20, 20, 0.9f, 1.5f, -2.5f, 0.3f},
      {101, 100, 20, 20, 0.8f, 7.0f, 8.0f, 0.4f},   // overlaps the first
      {300, 300, 10, 10, 0.7f, 9.0f, 9.5f, 0.5f},
      {500, 500, 10, 10, 0.2f, 0.0f, 0.0f, 0.0f},  // below the threshold
  };
  vxa::Yolov8PosePostprocess(rows, 0.5f, 0.25f);
  ASSERT_EQ(rows.size(), 2u);
  // Whatever follows the score is carried along untouched, negative keypoint coordinates included;
  // the box alone is converted to corners.
  EXPECT_EQ(rows[0], (std::vector<float>{90, 90, 110, 110, 0.9f, 1.5f, -2.5f, 0.3f}));
  EXPECT_EQ(rows[1], (std::vector<float>{295, 295, 305, 305, 0.7f, 9.0f, 9.5f, 0.5f}));
  std::vector<std::vector<float>> basket = {{50, 50, 10, 10, 0.9f, 0.7f}, {50, 50, 10, 10, 0.1f, 0.7f}};
  vxa::BasketPostprocess(basket, 0.5f, 0.25f);
  ASSERT_EQ(basket.size(), 1u);
  // Element 5 went in as 0.7 and comes back as 0, so after this call it no longer carries the
  // class score.
  EXPECT_EQ(basket[0], (std::vector<float>{45, 45, 55, 55, 0.9f, 0.0f}));
}

TEST(Basketball, PreprocessCanvasAndRefusal) {
  cv::Mat out;
  // A refusal is reported as -1, which cannot be mistaken for a scale, and leaves out as it was.
  EXPECT_EQ(vxa::BasketballPreprocess(cv::Mat(10, 10, CV_8UC1), cv::Size(640, 640), out), -1.0f);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(vxa::BasketballPreprocess(cv::Mat(0, 0, CV_8UC3), cv::Size(640, 640), out), -1.0f);
  const cv::Mat src(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_FLOAT_EQ(vxa::BasketballPreprocess(src, cv::Size(640, 640), out), 0.5f);
  ASSERT_EQ(out.type(), CV_32FC3);
  const std::vector<float> v = FloatsOf(out);
  const size_t plane = 640 * 640;
  // The matrix is typed as interleaved CV_32FC3, but its memory holds three planes one after
  // another, so at<Vec3f> would mix pixels. The 640 x 360 picture sits at the top with the whole
  // border below it, starting at row 360. Values are not divided by 255 and the channel order is
  // kept.
  EXPECT_EQ(v[0], 1.0f);                   // channel 0, row 0
  EXPECT_EQ(v[plane + 359 * 640], 2.0f);   // channel 1, row 359
  EXPECT_EQ(v[plane + 360 * 640], 114.0f);  // channel 1, row 360: padding
  EXPECT_EQ(v[2 * plane + 639 * 640 + 639], 114.0f);
  cv::Mat rgb;
  vxa::BasketryPreprocess(cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 51, 255)), rgb);
  const std::vector<float> r = FloatsOf(rgb);
  // Planes have 2 * 2 = 4 values, so they start at 0, 4 and 8. Unlike the function above, this one
  // swaps blue and red and divides by 255: 255 gives 1 and 51 gives 0.2.
  EXPECT_FLOAT_EQ(r[0], 1.0f);  // red plane first
  EXPECT_FLOAT_EQ(r[4], 0.2f);
  EXPECT_FLOAT_EQ(r[8], 0.0f);
}

}  // namespace

namespace {

TEST(Yolov8Rows, ARowWithoutClassScoresHasScoreZeroAndClassZero) {
  // No class scores: best stays 0, which passes a negative threshold.
  std::vector<std::vector<float>> rows = {{100.7f, 50.2f, 21.9f, 10.5f}};
  vxa::Yolov8DetectPostprocess(rows, 0.45f, -0.5f);
  ASSERT_EQ(rows.size(), 1u);
  // The row went in with four elements and comes back with six, since score and class are always
  // written.
  EXPECT_EQ(rows[0], (std::vector<float>{90, 45, 111, 55, 0, 0}));
  // All scores at or below zero never win either.
  rows = {{100.7f, 50.2f, 21.9f, 10.5f, -0.2f, 0.0f, -0.1f}};
  vxa::Yolov8DetectPostprocess(rows, 0.45f, -0.5f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<float>{90, 45, 111, 55, 0, 0}));
  // Too short to hold a box: left out rather than read past its end.
  rows = {{100.f, 50.f, 20.f}};
  vxa::Yolov8DetectPostprocess(rows, 0.45f, -0.5f);
  EXPECT_TRUE(rows.empty());
}

TEST(Yolov8Rows, ThresholdsBelowZeroOrMissingSuppressByTheGreedyRule) {
  // Two overlapping boxes (IoU 0.68) and one apart; OpenCV's suppression
  // throws on such thresholds, the rule itself still applies.
  const std::vector<std::vector<float>> in = {{105, 105, 10, 10, 0.7f}, {5, 5, 10, 10, 0.9f}, {6, 6, 10, 10, 0.8f}};
  struct Case {
    float iou, score;
    std::vector<std::vector<float>> want;
  };
  const float nan = std::nanf("");
  // The outer cases show the rule (IoU > threshold) at its limits. With -0.1 even the IoU of 0
  // between separate boxes exceeds it, so just the best box remains. With NaN the comparison is
  // false for any IoU, so nothing is suppressed. The input is not sorted by score, but the results
  // are.
  const std::vector<Case> cases = {
      {0.5f, 0.25f, {{0, 0, 10, 10, 0.9f, 0}, {100, 100, 110, 110, 0.7f, 0}}},
      {-0.1f, 0.25f, {{0, 0, 10, 10, 0.9f, 0}}},
      {nan, 0.25f, {{0, 0, 10, 10, 0.9f, 0}, {1, 1, 11, 11, 0.8f, 0}, {100, 100, 110, 110, 0.7f, 0}}},
      {0.5f, -1.0f, {{0, 0, 10, 10, 0.9f, 0}, {100, 100, 110, 110, 0.7f, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<float>> rows = in;
    vxa::Yolov8DetectPostprocess(rows, c.iou, c.score);
    EXPECT_EQ(rows, c.want) << c.iou << " " << c.score;
  }
  // Scores of zero rank below every positive one and keep their order.
  std::vector<std::vector<float>> rows = {{5, 5, 10, 10}, {105, 105, 10, 10, 0.0f}, {6, 6, 10, 10, 1e-30f}};
  vxa::Yolov8DetectPostprocess(rows, 0.5f, -0.5f);
  EXPECT_EQ(rows, (std::vector<std::vector<float>>{{1, 1, 11, 11, 1e-30f, 0}, {100, 100, 110, 110, 0, 0}}));
}

TEST(Yolov8Rows, BoxesNoIntegerRectangleHoldsAreLeftOut) {
  // Converting NaN or infinity to int is undefined in C++, so such rows must go before the
  // conversion. 2.0e9 is still below the largest int, 2147483647, yet its row must be dropped too,
  // so a bare range test against int would not do.
  const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 2.0e9f, -2.0e9f};
  for (int pos = 0; pos < 4; ++pos) {
    for (const float b : bad) {
      std::vector<float> broken = {300.f, 300.f, 20.f, 20.f, 0.9f};
      broken[pos] = b;
      std::vector<std::vector<float>> rows = {broken, {100.f, 100.f, 20.f, 20.f, 0.8f}};
      vxa::Yolov8DetectPostprocess(rows, 0.45f, 0.25f);
      ASSERT_EQ(rows.size(), 1u) << pos << " " << b;
      EXPECT_EQ(rows[0], (std::vector<float>{90, 90, 110, 110, 0.8f, 0})) << pos << " " << b;
    }
  }
}

TEST(Yolov8Rows, PoseAndBasketThresholdsReadTheScoreOnly) {
  // Element 5 is a keypoint x (pose) or the class score (basket): it never
  // decides whether a row is kept; a score equal to the threshold is dropped.
  std::vector<std::vector<float>> pose = {{100, 100, 10, 10, 0.2f, 40.0f, 41.0f, 0.9f},
                                          {300, 300, 10, 10, 0.6f, 0.1f, 0.2f, 0.3f},
                                          {500, 500, 10, 10, 0.25f, 50.0f, 51.0f, 0.9f}};
  // A filter that read element 5 would fail both ways: it would keep the rows with 40 and 50 and
  // drop the one with 0.1.
  vxa::Yolov8PosePostprocess(pose, 0.5f, 0.25f);
  ASSERT_EQ(pose.size(), 1u);
  EXPECT_EQ(pose[0], (std::vector<float>{295, 295, 305, 305, 0.6f, 0.1f, 0.2f, 0.3f}));
  std::vector<std::vector<float>> basket = {{100, 100, 10, 10, 0.2f, 0.9f},
                                            {300, 300, 10, 10, 0.6f, 0.1f},
                                            {500, 500, 10, 10, 0.25f, 0.9f}};
  vxa::BasketPostprocess(basket, 0.5f, 0.25f);
  ASSERT_EQ(basket.size(), 1u);
  EXPECT_EQ(basket[0], (std::vector<float>{295, 295, 305, 305, 0.6f, 0.0f}));
}

TEST(Basketball, PreprocessOfASourceThatScalesToNoPixelsIsAllPadding) {
  // 1 x 1000 into 640 x 640: r = 0.64, the scaled width truncates to 0.
  cv::Mat out;
  EXPECT_FLOAT_EQ(vxa::BasketballPreprocess(cv::Mat(1000, 1, CV_8UC3, cv::Scalar(1, 2, 3)), cv::Size(640, 640), out),
                  0.64f);
  ASSERT_EQ(out.size(), cv::Size(640, 640));
  double lo = 0, hi = 0;
  // minMaxLoc wants a single channel, so reshape(1) lays the three channels side by side. Equal
  // extremes then prove that all 640 * 640 * 3 values are border.
  cv::minMaxLoc(out.reshape(1), &lo, &hi);
  EXPECT_EQ(lo, 114.0);
  EXPECT_EQ(hi, 114.0);
}

TEST(Basketball, BasketryPreprocessOfFourChannelsAndRefusal) {
  cv::Mat rgb;
  // Two rows by three columns, so a mix-up of width and height shows in the size check; each plane
  // has six values.
  vxa::BasketryPreprocess(cv::Mat(2, 3, CV_8UC4, cv::Scalar(0, 51, 255, 7)), rgb);
  ASSERT_EQ(rgb.type(), CV_32FC3);
  ASSERT_EQ(rgb.size(), cv::Size(3, 2));
  const std::vector<float> r = FloatsOf(rgb);
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(r[i], 1.0f) << i;       // red plane
    EXPECT_FLOAT_EQ(r[6 + i], 0.2f) << i;   // green plane
    EXPECT_FLOAT_EQ(r[12 + i], 0.0f) << i;  // blue plane; alpha is gone
  }
  // A 1-channel source leaves the output as it was.
  cv::Mat kept(2, 2, CV_32FC3, cv::Scalar(5, 6, 7));
  const uchar* data = kept.data;
  vxa::BasketryPreprocess(cv::Mat(2, 2, CV_8UC1, cv::Scalar(9)), kept);
  // An unchanged data pointer shows that the output was not even reallocated, and the values below
  // show that it was not written.
  EXPECT_EQ(kept.data, data);
  ASSERT_EQ(kept.type(), CV_32FC3);
  EXPECT_EQ(FloatsOf(kept), (std::vector<float>{5, 6, 7, 5, 6, 7, 5, 6, 7, 5, 6, 7}));
}

TEST(Basketball, PostprocessDecodesGridRowsIntoSourcePixels) {
  // A 64 x 64 input: 8 x 8 + 4 x 4 + 2 x 2 rows. Row 65 is cell (1, 0) of stride 16.
  std::vector<std::vector<float>> rows(84, std::vector<float>{0, 0, 0, 0, 0.1f, 0.1f});
  rows[65] = {0.5f, 0.5f, std::log(2.0f), 0.0f, 0.9f, 0.8f};
  // Cell (2, 0) decodes to centre (32, 8) and 32 x 16, which shares 24 of 32 columns with row 65:
  // IoU 384 / 640 = 0.6, above 0.45. Its score 0.8 * 0.8 = 0.64 is below 0.72, so this is the row
  // that goes.
  rows[66] = {0.0f, 0.5f, std::log(2.0f), 0.0f, 0.8f, 0.8f};  // overlaps row 65
  vxa::BasketballPostprocess(rows, cv::Size(64, 64), 0.5f, 0.45f, 0.25f);
  ASSERT_EQ(rows.size(), 1u);
  // Centre (24, 8), 32 x 16 at the input; divided by the scale 0.5.
  EXPECT_EQ(rows[0], (std::vector<float>{16, 0, 80, 32, 0.9f * 0.8f, 0.8f}));
}

}  // namespace
