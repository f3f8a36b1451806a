/*
 * Checks how BoardAlignment straightens a board: four corners become an output size and a
 * perspective matrix, the matrix drives a warp, and one call does both while centring the board in
 * a frame of fixed size. Corners run top left, top right, bottom right, bottom left and land on
 * pixel positions 0 to width - 1 and 0 to height - 1. OpenCV's own functions serve as the
 * reference. On refused input the matrix calls hand back an empty matrix, whereas the warps leave
 * the caller's image as it was. Messages are read from captured stderr.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "application/aimeeting/whiteboard/boardalignment.h"
#include "util/vxa_log.h"

namespace {

using Corners = std::vector<cv::Point2f>;

// Where OpenCV itself sends each corner through the matrix.
Corners RectMapped(const Corners& corners, const cv::Mat& matrix) {
  Corners out;
  cv::perspectiveTransform(corners, out, matrix);
  return out;
}

// The part of an image that a warp of a white picture filled: pixels that
// are mostly picture, not the black border blended in by the interpolation.
cv::Rect RectFilled(const cv::Mat& image) {
  cv::Mat gray = image;
  // The conversion allocates a new buffer because the channel count changes, so the caller's image
  // is not altered. Single-channel input is used directly.
  if (image.channels() == 3) cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  // For a white source, 200 of 255 means that a pixel is at least about 78 percent picture.
  cv::Mat on = gray > 200;
  std::vector<cv::Point> points;
  cv::findNonZero(on, points);
  return cv::boundingRect(points);
}

TEST(BoardRectification, OutputSizeFollowsTheCornerGeometry) {
  // A symmetric trapezoid: left edge 300, right edge 400, top and bottom
  // 403.4, so seen from the side and widened by its foreshortening.
  const float a = std::sqrt(403.4f * 403.4f - 2500.0f);
  struct Case {
    const char* name;
    Corners corners;
    cv::Size limit;
    cv::Size size;
  };
  // The limit caps the longer side by its width: 1000 x 500 becomes 640 x 320, or 480 x 240 under
  // a 480 x 640 limit, and -1 leaves the size alone. The side view fits ratio 1 = 400 / 300 - 1 =
  // 1/3 and ratio 2 = 403.4 / 400: the root of 4 / 9 + 1.017 is 1.209, times 400 is 483.6, cut to
  // 483.
  const std::vector<Case> cases = {
      {"edge lengths, not pixel extents", {{0, 0}, {399, 0}, {399, 299}, {0, 299}}, {-1, -1}, {399, 299}},
      {"longer side bounded by the limit's width", {{0, 0}, {1000, 0}, {1000, 500}, {0, 500}}, {640, 480}, {640, 320}},
      {"also for a portrait limit", {{0, 0}, {1000, 0}, {1000, 500}, {0, 500}}, {480, 640}, {480, 240}},
      {"never enlarged", {{0, 0}, {100, 0}, {100, 50}, {0, 50}}, {640, 480}, {100, 50}},
      {"seen from the side", {{0, 0}, {a, -50}, {a, 350}, {0, 300}}, {-1, -1}, {483, 400}},
      // Left edge 1, right 5: ratio 1 = 4, ratio 2 = 100 / 5, final = sqrt(464).
      {"a side edge of one pixel", {{0, 0}, {100, 0}, {100, 5}, {0, 1}}, {-1, -1}, {107, 5}},
      {"two pixels wide", {{0, 0}, {2, 0}, {2, 64}, {0, 64}}, {-1, -1}, {2, 64}},
  };
  vxa::aimeeting::BoardAlignment aligner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat matrix;
    cv::Size size;
    testing::internal::CaptureStderr();
    aligner.GetPerspectiveMatrix(c.corners, c.limit, matrix, size);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("width vs height: ratio 1: "), std::string::npos) << log;
    EXPECT_EQ(size, c.size);
    // The type and shape are settled before the corners are sent through the matrix, so a wrong
    // matrix ends the test here instead of throwing inside OpenCV.
    ASSERT_EQ(matrix.size(), cv::Size(3, 3));
    ASSERT_EQ(matrix.type(), CV_64FC1);
    const Corners mapped = RectMapped(c.corners, matrix);
    // The far corners land on the last pixel, width - 1 and height - 1, not one past it. An output
    // 399 wide therefore has its right edge at x = 398.
    const Corners expected = {{0, 0},
                              {static_cast<float>(size.width - 1), 0},
                              {static_cast<float>(size.width - 1), static_cast<float>(size.height - 1)},
                              {0, static_cast<float>(size.height - 1)}};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(mapped[i].x, expected[i].x, 1e-3) << i;
      EXPECT_NEAR(mapped[i].y, expected[i].y, 1e-3) << i;
    }
  }
}

TEST(BoardRectification, CornersThatSpanNoQuadrilateralGiveNoMatrix) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A perspective matrix needs four finite corners with no three on one line. The last cases meet
  // that but have an edge shorter than one pixel, which leaves no usable length for the ratio.
  const std::vector<std::pair<const char*, Corners>> cases = {
      {"three corners", {{0, 0}, {100, 0}, {100, 50}}},
      {"no corners", {}},
      {"two corners in one point", {{0, 0}, {0, 0}, {100, 50}, {0, 50}}},
      {"three on one line", {{0, 0}, {50, 0}, {100, 0}, {0, 50}}},
      {"not a number", {{0, 0}, {nan, 0}, {100, 50}, {0, 50}}},
      // The output would be one pixel wide: its corners on one line.
      {"one pixel wide", {{0, 0}, {1, 0}, {1, 64}, {0, 64}}},
      // Top and bottom under a pixel long but the sides 100 and 101: the
      // board has no width to widen by its foreshortening, though the corners
      // span an area.
      {"top and bottom under a pixel", {{0, 0}, {0.9f, 0}, {0.9f, 101}, {0, 100.9f}}},
      {"sides under a pixel", {{0, 0}, {100, 0}, {110, 0.5f}, {0, 0.5f}}},
  };
  vxa::aimeeting::BoardAlignment aligner;
  for (const auto& [name, corners] : cases) {
    SCOPED_TRACE(name);
    // Both outputs start with plausible values, so the checks below prove that a refusal clears
    // them and does not leave an old matrix in use.
    cv::Mat matrix = cv::Mat::eye(3, 3, CV_64F);
    cv::Size size(7, 7);
    testing::internal::CaptureStderr();
    aligner.GetPerspectiveMatrix(corners, cv::Size(-1, -1), matrix, size);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(matrix.empty());
    EXPECT_EQ(size, cv::Size());
  }
}

TEST(BoardRectification, MatrixForCornersOfAnotherScale) {
  vxa::aimeeting::BoardAlignment aligner;
  // Corners measured on a frame twice as wide and three times as high.
  const Corners measured = {{20, 30}, {420, 60}, {400, 630}, {40, 600}};
  cv::Mat matrix;
  testing::internal::CaptureStderr();
  // The ratios are given as fractions over a common denominator: 4 / 2 = 2 for the width and 6 / 2
  // = 3 for the height, which the log line shows with two decimals.
  aligner.GetPerspectiveMatrixForSpecifiedImageSize(measured, cv::Size(320, 240), 4, 6, 2, matrix);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("w_ratio: 2.00, h_ratio: 3.00"), std::string::npos) << log;
  ASSERT_EQ(matrix.size(), cv::Size(3, 3));
  Corners here;
  // The matrix is meant for the smaller frame, so the measured corners are scaled down before the
  // check: (420, 60) becomes (210, 20), and that point must land on (319, 0).
  for (const auto& p : measured) here.emplace_back(p.x / 2.0f, p.y / 3.0f);
  const Corners mapped = RectMapped(here, matrix);
  const Corners expected = {{0, 0}, {319, 0}, {319, 239}, {0, 239}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(mapped[i].x, expected[i].x, 1e-3);
    EXPECT_NEAR(mapped[i].y, expected[i].y, 1e-3);
  }

  // The smallest ratios and outputs that still make a matrix.
  struct Smallest {
    const char* name;
    int wn, hn, d;
    cv::Size size;
  };
  // Two pixels is the least extent that keeps the destination corners apart, at 0 and 1. With
  // ratio 1 / 1 the measured corners are used as they are.
  for (const Smallest& t : {Smallest{"ratio one", 1, 1, 1, {320, 240}}, Smallest{"two pixels wide", 4, 6, 2, {2, 240}},
                            Smallest{"two pixels high", 4, 6, 2, {320, 2}}}) {
    SCOPED_TRACE(t.name);
    cv::Mat m;
    testing::internal::CaptureStderr();
    aligner.GetPerspectiveMatrixForSpecifiedImageSize(measured, t.size, t.wn, t.hn, t.d, m);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(m.size(), cv::Size(3, 3));
    Corners scaled;
    // The same scaling written with the fraction: 420 * 2 / 4 = 210.
    for (const auto& p : measured) scaled.emplace_back(p.x * t.d / t.wn, p.y * t.d / t.hn);
    const Corners got = RectMapped(scaled, m);
    const float x1 = static_cast<float>(t.size.width - 1), y1 = static_cast<float>(t.size.height - 1);
    const Corners want = {{0, 0}, {x1, 0}, {x1, y1}, {0, y1}};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(got[i].x, want[i].x, 1e-3);
      EXPECT_NEAR(got[i].y, want[i].y, 1e-3);
    }
  }

  // A zero ratio would divide by zero; five corners are not a quadrilateral;
  // an output one pixel across puts two destination corners in one point.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Refused {
    const char* name;
    Corners corners;
    int wn, hn, d;
  };
  // The numerators and the denominator are each tried at zero. With -2 the ratios would turn
  // negative and mirror the corners, so that is refused too.
  const std::vector<Refused> refused = {
      {"zero denominator", measured, 4, 6, 0},
      {"zero width numerator", measured, 0, 6, 2},
      {"zero height numerator", measured, 4, 0, 2},
      {"negative denominator", measured, 4, 6, -2},
      {"five corners", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 2}}, 1, 1, 1},
      {"three corners", {{0, 0}, {1, 0}, {1, 1}}, 1, 1, 1},
      {"three on one line", {{0, 0}, {50, 0}, {100, 0}, {0, 50}}, 1, 1, 1},
      {"not a number", {{0, 0}, {nan, 0}, {100, 50}, {0, 50}}, 1, 1, 1},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    cv::Mat m = cv::Mat::eye(3, 3, CV_64F);
    testing::internal::CaptureStderr();
    aligner.GetPerspectiveMatrixForSpecifiedImageSize(r.corners, cv::Size(320, 240), r.wn, r.hn, r.d, m);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(m.empty());
  }
  // Here the corners and ratios are good and the output size alone is at fault, in width, in
  // height and in both.
  for (const cv::Size& size : {cv::Size(1, 240), cv::Size(320, 1), cv::Size(1, 1)}) {
    SCOPED_TRACE(testing::Message() << size);
    cv::Mat m = cv::Mat::eye(3, 3, CV_64F);
    testing::internal::CaptureStderr();
    aligner.GetPerspectiveMatrixForSpecifiedImageSize(measured, size, 4, 6, 2, m);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(m.empty());
  }
}

using WarpFn = void (vxa::aimeeting::BoardAlignment::*)(const cv::Mat&, const cv::Mat&, const cv::Size&,
                                                         cv::Mat&) const;

// Pairs a name for the failure trace with a member pointer, so that one test body holds the three
// warp functions to the same behaviour.
struct WarpMember {
  const char* name;
  WarpFn fn;
};

const WarpMember kWarpMembers[] = {
    {"WarpImage", &vxa::aimeeting::BoardAlignment::WarpImage},
    {"WarpImageForServer", &vxa::aimeeting::BoardAlignment::WarpImageForServer},
    {"WarpImageForSeg", &vxa::aimeeting::BoardAlignment::WarpImageForSeg},
};

TEST(BoardRectification, WarpsMatchOpenCvAndKeepTheirOutputWhenTheMatrixIsUnusable) {
  cv::Mat source(240, 320, CV_8UC3);
  // The upper bound is exclusive, so bytes range from 0 to 255. Random texture makes a shift by
  // one pixel or another interpolation show up, which a flat picture would hide.
  cv::randu(source, 0, 256);
  const Corners quad = {{30, 20}, {290, 40}, {300, 220}, {10, 200}};
  const Corners rect = {{0, 0}, {199, 0}, {199, 149}, {0, 149}};
  const cv::Mat matrix = cv::getPerspectiveTransform(quad, rect);
  cv::Mat expected;
  cv::warpPerspective(source, expected, matrix, cv::Size(200, 150), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar::all(0));

  vxa::aimeeting::BoardAlignment aligner;
  for (const auto& member : kWarpMembers) {
    SCOPED_TRACE(member.name);
    cv::Mat out;
    (aligner.*member.fn)(source, matrix, cv::Size(200, 150), out);
    ASSERT_EQ(out.size(), cv::Size(200, 150));
    // The comparison is exact, so the interpolation and border mode must equal those of the
    // reference call, not just look alike.
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
    // Pixels that map outside the source are black.
    cv::Mat wide;
    (aligner.*member.fn)(source, cv::Mat::eye(3, 3, CV_64F), cv::Size(400, 300), wide);
    // The identity matrix keeps coordinates, so pixel (399, 299) asks for a point outside the 320
    // x 240 source. at() takes the row first.
    EXPECT_EQ(wide.at<cv::Vec3b>(299, 399), cv::Vec3b(0, 0, 0));

    // A 3 x 3 matrix of floats or doubles is warped whatever it holds, as
    // OpenCV warps it: one with NaN or infinity leaves a black picture.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Odd {
      const char* what;
      cv::Matx33d m;
      int depth;
    };
    for (const Odd& odd : {Odd{"NaN scale, double", cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, nan), CV_64F},
                           Odd{"NaN shift, float", cv::Matx33d(1, 0, nan, 0, 1, 0, 0, 0, 1), CV_32F},
                           Odd{"infinite entry, double", cv::Matx33d(inf, 0, 0, 0, 1, 0, 0, 0, 1), CV_64F},
                           Odd{"infinite entry, float", cv::Matx33d(1, 0, 0, 0, -inf, 0, 0, 0, 1), CV_32F},
                           Odd{"float matrix", cv::Matx33d(1, 0, 3, 0, 1, -2, 0, 0, 1), CV_32F}}) {
      SCOPED_TRACE(odd.what);
      cv::Mat m;
      // The entries are declared as doubles once and converted to the depth under test, which
      // carries NaN and infinity over to float.
      cv::Mat(odd.m).convertTo(m, odd.depth);
      cv::Mat reference;
      cv::warpPerspective(source, reference, m, cv::Size(200, 150), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                          cv::Scalar::all(0));
      // Starts with another size and a non-black fill, so leftovers cannot pass for the expected
      // black picture.
      cv::Mat got(20, 30, CV_8UC3, cv::Scalar(7, 8, 9));
      (aligner.*member.fn)(source, m, cv::Size(200, 150), got);
      ASSERT_EQ(got.size(), cv::Size(200, 150));
      ASSERT_EQ(got.type(), source.type());
      EXPECT_EQ(cv::norm(got, reference, cv::NORM_INF), 0.0);
      // The plain float matrix, recognised by its shift of 3, does reach the source, so it is left
      // out of the check for black.
      if (odd.depth == CV_32F && odd.m(0, 2) == 3) continue;
      // countNonZero accepts one channel only, hence the reshape, which spreads the three channels
      // over wider rows without copying.
      EXPECT_EQ(cv::countNonZero(got.reshape(1)), 0) << "nothing of the source is reached";
    }

    // A one-pixel output is warped like any other; an output without pixels
    // is no output (OpenCV would take the source's size for it).
    for (const cv::Size& thin : {cv::Size(1, 150), cv::Size(200, 1)}) {
      SCOPED_TRACE(testing::Message() << thin);
      cv::Mat reference;
      cv::warpPerspective(source, reference, matrix, thin, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
      cv::Mat got;
      (aligner.*member.fn)(source, matrix, thin, got);
      ASSERT_EQ(got.size(), thin);
      EXPECT_EQ(cv::norm(got, reference, cv::NORM_INF), 0.0);
    }
    // One zero side is enough for a refusal. The image passed in keeps its size and pixels, and
    // the log says why.
    for (const cv::Size& none : {cv::Size(0, 150), cv::Size(200, 0)}) {
      SCOPED_TRACE(testing::Message() << none);
      const cv::Mat filled(20, 30, CV_8UC3, cv::Scalar(7, 8, 9));
      cv::Mat kept = filled.clone();
      testing::internal::CaptureStderr();
      (aligner.*member.fn)(source, matrix, none, kept);
      EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot warp"), std::string::npos);
      EXPECT_EQ(cv::norm(kept, filled, cv::NORM_INF), 0.0);
    }

    const cv::Mat before(20, 30, CV_8UC3, cv::Scalar(7, 8, 9));
    struct Bad {
      const char* what;
      cv::Mat matrix;
      cv::Mat source;
      const char* log;
    };
    // An empty matrix has a message of its own, while a wrong shape, a wrong element type and a
    // missing source share the general one. The empty-source case uses the good matrix, so the
    // source is the sole cause.
    const std::vector<Bad> bad = {
        {"empty matrix", cv::Mat(), source, "perspective_matrix is empty"},
        {"affine 2 x 3 matrix", cv::Mat::eye(2, 3, CV_64F), source, "cannot warp"},
        {"integer matrix", cv::Mat::eye(3, 3, CV_32S), source, "cannot warp"},
        {"empty source", matrix, cv::Mat(), "cannot warp"},
    };
    for (const auto& b : bad) {
      SCOPED_TRACE(b.what);
      cv::Mat kept = before.clone();
      testing::internal::CaptureStderr();
      (aligner.*member.fn)(b.source, b.matrix, cv::Size(200, 150), kept);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find(b.log), std::string::npos) << log;
      EXPECT_NE(log.find(" E boardalignment.cpp:"), std::string::npos) << log;
      EXPECT_EQ(cv::norm(kept, before, cv::NORM_INF), 0.0);
    }
  }
}

TEST(BoardRectification, BoardFillsTheRequestedSizeWithItsProportionsKept) {
  struct Case {
    const char* name;
    Corners corners;
    cv::Size source;
    cv::Rect placed;  // inclusive extents as x, y, last x, last y
  };
  // The board is scaled to fit and centred. The square becomes 720 wide, leaving (1280 - 720) / 2
  // = 280 on the left. At 1000 x 300 the width decides: 1280 * 0.3 = 384 high, leaving (720 - 384)
  // / 2 = 168 above, so the rows run from 168 to 551.
  const std::vector<Case> cases = {
      {"square board, pillar-boxed", {{0, 0}, {500, 0}, {500, 500}, {0, 500}}, {501, 501}, {280, 0, 999, 719}},
      {"400 x 300 rectangle", {{0, 0}, {399, 0}, {399, 299}, {0, 299}}, {400, 300}, {159, 0, 1120, 719}},
      {"wide board, letter-boxed", {{0, 0}, {1000, 0}, {1000, 300}, {0, 300}}, {1001, 301}, {0, 168, 1279, 551}},
  };
  vxa::aimeeting::BoardAlignment aligner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat white(c.source, CV_8UC3, cv::Scalar::all(255));
    cv::Mat out;
    ASSERT_EQ(aligner.WarpToSpecifySize(white, c.corners, cv::Size(1280, 720), out), 0);
    ASSERT_EQ(out.size(), cv::Size(1280, 720));
    ASSERT_EQ(out.type(), CV_8UC3);
    const cv::Rect filled = RectFilled(out);
    EXPECT_EQ(filled.x, c.placed.x);
    EXPECT_EQ(filled.y, c.placed.y);
    EXPECT_EQ(filled.x + filled.width - 1, c.placed.width);
    EXPECT_EQ(filled.y + filled.height - 1, c.placed.height);
    // Away from the board's rectangle (and the edge pixels its bilinear
    // edge blends into) the border is black.
    cv::Mat outside = out.clone();
    // Grows the rectangle by two pixels on each side: last - first + 1 is the extent, and 4 more
    // make the 5.
    const cv::Rect board(c.placed.x - 2, c.placed.y - 2, c.placed.width - c.placed.x + 5,
                         c.placed.height - c.placed.y + 5);
    // The grown rectangle can reach beyond the picture, for example from y = -2, and a region
    // outside the matrix would throw, so it is clipped first.
    outside(board & cv::Rect(0, 0, out.cols, out.rows)).setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::countNonZero(outside.reshape(1)), 0);

    // The same picture as OpenCV's own warp onto that rectangle.
    cv::Mat textured(c.source, CV_8UC3);
    cv::randu(textured, 0, 256);
    const float x0 = static_cast<float>(c.placed.x), y0 = static_cast<float>(c.placed.y);
    const float x1 = static_cast<float>(c.placed.width), y1 = static_cast<float>(c.placed.height);
    // The destination uses the last pixels themselves, matching the inclusive extents in the
    // table.
    const cv::Mat m = cv::getPerspectiveTransform(c.corners, Corners{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    cv::Mat expected;
    cv::warpPerspective(textured, expected, m, cv::Size(1280, 720), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    ASSERT_EQ(aligner.WarpToSpecifySize(textured, c.corners, cv::Size(1280, 720), out), 0);
    // One level of difference per channel is allowed because the two matrices may be computed
    // along different paths and round differently.
    EXPECT_LE(cv::norm(out, expected, cv::NORM_INF), 1.0);
  }
}

TEST(BoardRectification, UnusableInputLeavesTheOutputAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(200, 200, 200));
  const Corners good = {{100, 100}, {500, 100}, {500, 400}, {100, 400}};
  struct Case {
    const char* name;
    cv::Mat source;
    Corners corners;
    cv::Size size;
    int code;
    const char* log;
  };
  const char* invalid = "WhiteboardProcessor::WarpToSpecifySize input invalid.";
  const char* ratio = "WhiteboardProcessor::WarpToSpecifySize corner_points w/h ratio invalid.";
  // Code 43 covers unfit input and 149 a side ratio out of range. Four equal corners also lie on
  // one line yet give 149, so the ratio is judged before the collinear check; three corners on a
  // line with reasonable side lengths pass the ratio and then give 43. 1050 / 7 and 600 / 4 are
  // both 150, so the limit works in both directions.
  const std::vector<Case> cases = {
      {"narrow output", frame, good, {4, 720}, 43, invalid},
      {"flat output", frame, good, {1280, 4}, 43, invalid},
      {"no corners", frame, {}, {1280, 720}, 43, invalid},
      {"three corners", frame, {{100, 100}, {500, 100}, {500, 400}}, {1280, 720}, 43, invalid},
      {"empty source", cv::Mat(), good, {1280, 720}, 43, invalid},
      {"corner not a number", frame, {{100, 100}, {nan, 100}, {500, 400}, {100, 400}}, {1280, 720}, 43, invalid},
      {"three corners on a line", frame, {{100, 100}, {300, 100}, {500, 100}, {100, 400}}, {1280, 720}, 43, invalid},
      {"150 times wider than high", frame, {{0, 0}, {1050, 0}, {1050, 7}, {0, 7}}, {1280, 720}, 149, ratio},
      {"150 times higher than wide", frame, {{0, 0}, {4, 0}, {4, 600}, {0, 600}}, {1280, 720}, 149, ratio},
      {"all corners in one point", frame, {{9, 9}, {9, 9}, {9, 9}, {9, 9}}, {1280, 720}, 149, ratio},
      {"no height at all", frame, {{0, 5}, {300, 5}, {300, 5}, {0, 5}}, {1280, 720}, 149, ratio},
  };
  vxa::aimeeting::BoardAlignment aligner;
  const cv::Mat before(10, 10, CV_8UC3, cv::Scalar(1, 2, 3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that a change made in one cannot carry over into the next.
    cv::Mat out = before.clone();
    testing::internal::CaptureStderr();
    EXPECT_EQ(aligner.WarpToSpecifySize(c.source, c.corners, c.size, out), c.code);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_NE(log.find(" E boardalignment.cpp:"), std::string::npos) << log;
    // The size goes first because the norm needs matrices of equal size.
    EXPECT_EQ(out.size(), before.size());
    EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0.0);
  }
  // Exactly 100 times wider than high is still a board.
  const cv::Mat strip(20, 1010, CV_8UC3, cv::Scalar::all(255));
  cv::Mat out;
  // 1000 / 10 = 100 exactly, so the limit is inclusive. A change from "greater than" to "at least"
  // would break this case.
  EXPECT_EQ(aligner.WarpToSpecifySize(strip, {{0, 0}, {1000, 0}, {1000, 10}, {0, 10}}, cv::Size(1280, 720), out), 0);
  EXPECT_EQ(out.size(), cv::Size(1280, 720));
  // Five pixels a side is the smallest output.
  EXPECT_EQ(aligner.WarpToSpecifySize(frame, good, cv::Size(5, 5), out), 0);
  EXPECT_EQ(out.size(), cv::Size(5, 5));
  // Four-channel frames are warped like any other.
  const cv::Mat bgra(300, 400, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  // The corners reach x = 500 and y = 400 while this frame is 400 x 300, so corners outside the
  // source are accepted as well.
  EXPECT_EQ(aligner.WarpToSpecifySize(bgra, good, cv::Size(640, 360), out), 0);
  EXPECT_EQ(out.type(), CV_8UC4);
}

TEST(BoardRectification, LogsFollowTheVisionLogLevel) {
  vxa::aimeeting::BoardAlignment aligner;
  // The level is a global shared by the tests in this program. It is put back at the end because
  // others look for error lines on stderr; EXPECT rather than ASSERT lets the test run on to that
  // point after a failure.
  const int32_t saved = vxa::g_log_level;
  cv::Mat out;
  vxa::g_log_level = 0;
  testing::internal::CaptureStderr();
  // The return code does not depend on the log level: the call still reports 43 while its message
  // is suppressed.
  EXPECT_EQ(aligner.WarpToSpecifySize(cv::Mat(), {}, cv::Size(10, 10), out), 43);
  aligner.WarpImage(cv::Mat(), cv::Mat(), cv::Size(3, 3), out);
  // Both calls fail in ways that log an error at the usual level, so empty stderr shows that level
  // 0 silences errors too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  vxa::g_log_level = saved;
}

}  // namespace
