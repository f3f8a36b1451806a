/*
 * Checks the line-finding steps of BoardAlignment one by one: dark strokes become an edge image,
 * edges become Hough segments, and segments are split into flat and steep, then filtered by place
 * and slope, next to the medians and outlier filters. Points and segments travel as float matrices
 * with one item per row: two columns for a point, four for a bare segment, and a fifth holding the
 * slope, which the location and slope filters need. Expected values are nested vectors, and small
 * helpers convert between both forms. The last test feeds unfit types, shapes and settings,
 * expecting no exception and unchanged outputs.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "application/aimeeting/whiteboard/boardalignment.h"

namespace {

using Rows = std::vector<std::vector<float>>;

// Each row vector is viewed as a column, reshaped to one row and copied in by push_back, so the
// result does not point into the argument. Rows must be of equal length, and no rows give an empty
// matrix.
cv::Mat LinesMat(const Rows& rows) {
  cv::Mat m;
  for (const auto& r : rows) m.push_back(cv::Mat(r).reshape(1, 1));
  return m;
}

// A segment row with its slope as the fifth column.
std::vector<float> LinesSeg(float x1, float y1, float x2, float y2) {
  // The tiny term keeps an upright segment from dividing by zero: (50, 10) to (50, 300) gives 290
  // / 2e-10, huge but finite. For widths of a pixel or more it is lost in float rounding.
  return {x1, y1, x2, y2, (y2 - y1) / ((x2 - x1) + 2e-10f)};
}

// Reads the elements as float, so the matrix must be CV_32F. An empty matrix gives no rows, which
// lets filtered results be compared exactly with ==.
Rows LinesRows(const cv::Mat& m) {
  Rows out;
  for (int r = 0; r < m.rows; ++r) out.emplace_back(m.ptr<float>(r), m.ptr<float>(r) + m.cols);
  return out;
}

TEST(BoardLines, MediansAndCentroid) {
  vxa::aimeeting::BoardAlignment aligner;
  struct SlopeCase {
    std::vector<float> values;
    float median;
  };
  // An even count averages the two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives 2.5,
  // and {-1, 7} gives 3. The inputs are unsorted on purpose of the first two cases.
  for (const auto& c : std::vector<SlopeCase>{{{3, 1, 2}, 2.0f}, {{4, 1, 3, 2}, 2.5f}, {{5}, 5.0f}, {{-1, 7}, 3.0f}}) {
    float median = -99.0f;
    aligner.ComputeMedianSlope(cv::Mat(c.values), median);
    EXPECT_EQ(median, c.median);
  }
  // No values means no median, so the caller's number has to survive; -99 cannot be mistaken for a
  // computed result.
  float untouched = -99.0f;
  aligner.ComputeMedianSlope(cv::Mat(), untouched);
  EXPECT_EQ(untouched, -99.0f);

  struct PointCase {
    Rows points;
    std::vector<float> median;
  };
  // The expected points are the medians of x and y taken per column. With four points, 0, 1, 2 and
  // 100 give 1.5, a point that is not in the input, and the far one barely matters.
  for (const auto& c : std::vector<PointCase>{{{{0, 10}, {2, 30}, {1, 20}}, {1, 20}},
                                              {{{0, 0}, {1, 1}, {2, 2}, {100, 100}}, {1.5f, 1.5f}}}) {
    cv::Mat median;
    aligner.ComputeMedianPoint(LinesMat(c.points), median);
    EXPECT_EQ(LinesRows(median), Rows{c.median});
  }

  cv::Mat centroid;
  aligner.Centeroid(LinesMat({{0, 0}, {2, 4}}), centroid);
  EXPECT_EQ(LinesRows(centroid), (Rows{{1, 2}}));
  cv::Mat kept = LinesMat({{5, 5}});
  aligner.Centeroid(cv::Mat(), kept);
  EXPECT_EQ(LinesRows(kept), (Rows{{5, 5}}));
}

TEST(BoardLines, PointOutliersGoByTheMedianDeviation) {
  vxa::aimeeting::BoardAlignment aligner;
  cv::Mat kept;
  // The median is 1.5, so the deviations are 1.5, 0.5, 0.5 and 98.5 and their median is 1. Points
  // 1 and 2 lie within it, while 0 goes together with 100.
  aligner.RemoveOutliers(LinesMat({{0, 0}, {1, 1}, {2, 2}, {100, 100}}), kept);
  EXPECT_EQ(LinesRows(kept), (Rows{{1, 1}, {2, 2}}));
  // Appended after what the output held.
  cv::Mat more = LinesMat({{9, 9}});
  aligner.RemoveOutliers(LinesMat({{0, 0}, {1, 1}, {2, 2}, {100, 100}}), more);
  EXPECT_EQ(LinesRows(more), (Rows{{9, 9}, {1, 1}, {2, 2}}));
  // Two points or fewer are copied whole.
  for (const Rows& few : {Rows{{3, 4}}, Rows{{0, 0}, {50, 80}}}) {
    cv::Mat out;
    aligner.RemoveOutliers(LinesMat(few), out);
    EXPECT_EQ(LinesRows(out), few);
  }
  // The first point is judged like every other: the median itself stays.
  cv::Mat first_kept;
  // The median is 12 and the deviations are 0, 2, 1, 1 and 88, with median 1. 11 and 13 sit
  // exactly on that bound and stay, 10 is beyond it, and the input order is kept.
  aligner.RemoveOutliers(LinesMat({{12, 12}, {10, 10}, {11, 11}, {13, 13}, {100, 100}}), first_kept);
  EXPECT_EQ(LinesRows(first_kept), (Rows{{12, 12}, {11, 11}, {13, 13}}));
  // A deviation on x alone is enough to drop a point.
  cv::Mat skewed;
  // All y values are equal, so the median deviation on y is 0. The comparison has to accept a
  // deviation equal to the bound, or no point would pass on y.
  aligner.RemoveOutliers(LinesMat({{0, 0}, {1, 0}, {2, 0}, {50, 0}}), skewed);
  EXPECT_EQ(LinesRows(skewed), (Rows{{1, 0}, {2, 0}}));
}

TEST(BoardLines, SlopeOutliers) {
  vxa::aimeeting::BoardAlignment aligner;
  // The fifth column is written by hand so that two slopes are exactly equal. The median is 0.1
  // and the deviations are 0, 0 and 0.4, so their median is 0 and just the equal slopes remain.
  const Rows three = {{0, 0, 10, 1, 0.1f}, {0, 5, 10, 6, 0.1f}, {0, 0, 10, 5, 0.5f}};
  cv::Mat kept;
  aligner.RemoveSlopeOutliers(LinesMat(three), kept);
  EXPECT_EQ(LinesRows(kept), (Rows{three[0], three[1]}));
  // With one or two segments there is no majority to judge by, so even the slopes 0.1 and 0.5 are
  // returned together.
  for (const Rows& few : {Rows{three[2]}, Rows{three[0], three[2]}}) {
    cv::Mat out;
    aligner.RemoveSlopeOutliers(LinesMat(few), out);
    EXPECT_EQ(LinesRows(out), few);
  }
}

TEST(BoardLines, SlopeClassesFollowTheBoxDiagonal) {
  vxa::aimeeting::BoardAlignment aligner;
  struct Case {
    const char* name;
    cv::Rect box;
    std::vector<float> segment;
    bool horizontal;
    bool vertical;
  };
  // Both thresholds are H / W at the default ratios: 0.5625 for 640 x 360.
  const std::vector<Case> cases = {
      {"flat", {0, 0, 640, 360}, {10, 10, 300, 12}, true, false},
      {"just flatter than the diagonal", {0, 0, 640, 360}, {0, 0, 100, 56}, true, false},
      {"just steeper than the diagonal", {0, 0, 640, 360}, {0, 0, 100, 57}, false, true},
      {"upright, no division by zero", {0, 0, 640, 360}, {50, 10, 50, 300}, false, true},
      {"falling steeply", {0, 0, 640, 360}, {100, 300, 110, 0}, false, true},
      {"steep for a wide box is flat for a tall one", {0, 0, 360, 640}, {0, 0, 100, 170}, true, false},
  };
  // For 640 x 360, 56 / 100 = 0.56 is under 0.5625 and 57 / 100 = 0.57 is over it. For 360 x 640
  // the threshold is 1.78, so 1.7 still counts as flat. The falling segment has slope -30 and is
  // steep by its magnitude.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat h, v;
    aligner.LinesDivideBySlope(LinesMat({c.segment}), c.box, h, v);
    EXPECT_EQ(h.rows, c.horizontal ? 1 : 0);
    EXPECT_EQ(v.rows, c.vertical ? 1 : 0);
    const cv::Mat& got = c.horizontal ? h : v;
    // Must stop the test here on failure, since the slope is read from the fifth column through a
    // raw pointer below.
    ASSERT_EQ(got.cols, 5);
    const float* p = got.ptr<float>();
    EXPECT_FLOAT_EQ(p[4], (p[3] - p[1]) / ((p[2] - p[0]) + 2e-10f));
  }
  cv::Mat slopes;
  aligner.GetSlopes(LinesMat({{0, 0, 10, 5}, {7, 0, 7, 3}}), slopes);
  ASSERT_EQ(slopes.rows, 2);
  EXPECT_FLOAT_EQ(slopes.at<float>(0), 0.5f);
  // The segment has no width, so the slope is 3 / 2e-10 = 1.5e10 instead of infinity.
  EXPECT_FLOAT_EQ(slopes.at<float>(1), 1.5e10f);
}

TEST(BoardLines, LocationFilterKeepsLinesWhereAnEdgeCanRun) {
  vxa::aimeeting::BoardAlignment aligner;
  const cv::Rect square(0, 0, 360, 360);
  struct Case {
    const char* name;
    cv::Rect box;
    std::vector<float> segment;
    bool is_horizontal;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"top edge of the board", square, LinesSeg(10, 5, 300, 8), true, true},
      {"top line through the top edge at 0.3 W", square, LinesSeg(120, 6, 200, 46), true, true},
      {"top line through the top edge at a third", square, LinesSeg(130, 5, 210, 45), true, false},
      {"flat line at 0.2 H, margin is strict", square, LinesSeg(10, 72, 300, 72), true, false},
      {"flat line just inside the margin", square, LinesSeg(10, 71, 300, 71), true, true},
      {"flat line on the box's top side, strict too", square, LinesSeg(10, 0, 300, 0), true, false},
      {"writing in the middle", square, LinesSeg(60, 170, 300, 172), true, false},
      {"bottom edge of the board", square, LinesSeg(20, 350, 340, 345), true, true},
      {"line below the box", square, LinesSeg(20, 365, 340, 365), true, false},
      {"left edge of the board", square, LinesSeg(10, 20, 14, 340), false, true},
      {"right edge of the board", square, LinesSeg(350, 10, 346, 350), false, true},
      {"vertical stroke in the middle", square, LinesSeg(150, 40, 152, 300), false, false},
      {"right edge of a tall box", {0, 0, 360, 640}, LinesSeg(300, 20, 302, 600), false, true},
  };
  // Two cases differ in where the extended line meets y = 0. From (120, 6) with slope 0.5 it does
  // so at x = 120 - 12 = 108, which is 0.3 of 360, and is kept; from (130, 5) it does so at 120, a
  // third, and is dropped. The flat margin of 0.2 H ends at y = 72, which itself is outside.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat one = LinesMat({c.segment});
    cv::Mat kh, kv;
    // The segment goes in as one class and the other input is empty, so an empty class must be
    // accepted without spoiling the result for its partner.
    aligner.LinesFilterLocation(c.is_horizontal ? one : cv::Mat(), c.is_horizontal ? cv::Mat() : one, c.box, kh, kv);
    EXPECT_EQ((c.is_horizontal ? kh : kv).rows, c.kept ? 1 : 0);
    EXPECT_EQ((c.is_horizontal ? kv : kh).rows, 0);
    // Kept segments are added below rows already there.
    cv::Mat more_h = LinesMat({{1, 2, 3, 4, 5}}), more_v = LinesMat({{1, 2, 3, 4, 5}});
    aligner.LinesFilterLocation(c.is_horizontal ? one : cv::Mat(), c.is_horizontal ? cv::Mat() : one, c.box, more_h,
                                more_v);
    // One row was there before, so a kept segment makes two and a dropped one leaves it alone; the
    // other output keeps its single row.
    EXPECT_EQ((c.is_horizontal ? more_h : more_v).rows, c.kept ? 2 : 1);
    EXPECT_EQ((c.is_horizontal ? more_v : more_h).rows, 1);
  }
}

TEST(BoardLines, SlopeConsensusNeedsAllFourSides) {
  vxa::aimeeting::BoardAlignment aligner;
  const cv::Rect box(0, 0, 640, 360);
  const Rows top = {LinesSeg(10, 10, 600, 14), LinesSeg(20, 12, 500, 15)};
  const Rows bottom = {LinesSeg(10, 350, 600, 344)};
  const Rows left = {LinesSeg(12, 10, 15, 350)};
  const Rows right = {LinesSeg(630, 10, 626, 350)};
  // Lines on the top and bottom only: false, the horizontal lines set.
  cv::Mat fh, fv;
  // The bottom line is passed first, yet the output lists the top lines first: rows are grouped by
  // side, not by input order. The horizontal result is filled in although the return value is
  // false.
  EXPECT_FALSE(aligner.LinesFilterSlope(LinesMat({bottom[0], top[0], top[1]}), cv::Mat(), box, fh, fv));
  EXPECT_EQ(LinesRows(fh), (Rows{top[0], top[1], bottom[0]}));
  EXPECT_TRUE(fv.empty());

  // All sides: top before bottom, left before right.
  cv::Mat gh, gv;
  EXPECT_TRUE(aligner.LinesFilterSlope(LinesMat({bottom[0], top[0]}), LinesMat({right[0], left[0]}), box, gh, gv));
  EXPECT_EQ(LinesRows(gh), (Rows{top[0], bottom[0]}));
  EXPECT_EQ(LinesRows(gv), (Rows{left[0], right[0]}));

  // A segment reaching across the middle counts as right: with no other
  // line on the left, the left side is missing.
  const Rows across = {LinesSeg(300, 10, 340, 350)};
  cv::Mat ah, av;
  EXPECT_FALSE(aligner.LinesFilterSlope(LinesMat({top[0], bottom[0]}), LinesMat(across), box, ah, av));
  EXPECT_TRUE(aligner.LinesFilterSlope(LinesMat({top[0], bottom[0]}), LinesMat({across[0], left[0]}), box, ah, av));
  // The same matrix was handed to the refused call before, and it still ends up with just these
  // two rows, so results do not pile up here as they do in the outlier and location filters.
  EXPECT_EQ(LinesRows(av), (Rows{left[0], across[0]}));

  cv::Mat nh, nv;
  EXPECT_FALSE(aligner.LinesFilterSlope(cv::Mat(), LinesMat(left), box, nh, nv));
  // Both classes have a line, but bottom and right are missing, so one line per class is not
  // enough.
  EXPECT_FALSE(aligner.LinesFilterSlope(LinesMat(top), LinesMat(left), box, nh, nv));
}

TEST(BoardLines, HoughThresholdIsLoweredOnlyWhileNothingIsFound) {
  vxa::aimeeting::BoardAlignment aligner;
  // The reference result: distance step 1 pixel, angle step half a degree, shortest segment 45 and
  // largest gap 10. Only the vote threshold varies, so a match shows which threshold found the
  // lines.
  auto opencv_lines = [](const cv::Mat& edges, int threshold) {
    std::vector<cv::Vec4i> segments;
    cv::HoughLinesP(edges, segments, 1.0, CV_PI / 360.0, threshold, 45.0, 10.0);
    cv::Mat f;
    cv::Mat(segments).convertTo(f, CV_32F);
    // The segments arrive as one column of four-channel elements; reshaping to one channel gives
    // one row of four floats per segment.
    return f.reshape(1, static_cast<int>(segments.size()));
  };
  struct Case {
    const char* name;
    int length;  // of one straight stroke in a 360 x 360 edge image
    int threshold;
  };
  // A stroke gathers about one vote per pixel: 100 pixels pass the second
  // threshold (86), 300 already the first (130), 60 only the last (52).
  for (const Case& c : {Case{"long stroke", 300, 130}, Case{"medium stroke", 100, 86}, Case{"short stroke", 60, 52}}) {
    SCOPED_TRACE(c.name);
    cv::Mat edges(360, 360, CV_8UC1, cv::Scalar(0));
    // Both ends are drawn, so subtracting 1 makes the stroke exactly c.length pixels: 100 covers x
    // = 20 to 119.
    cv::line(edges, cv::Point(20, 180), cv::Point(20 + c.length - 1, 180), cv::Scalar(255), 1, cv::LINE_8);
    cv::Mat lines;
    aligner.GetHoughLines(edges, lines);
    const cv::Mat expected = opencv_lines(edges, c.threshold);
    // Guards against an empty reference, which would let two empty results pass as a match.
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_EQ(lines.type(), CV_32FC1);
    EXPECT_EQ(cv::norm(lines, expected, cv::NORM_INF), 0.0);
  }
  // Nothing straight at all: four tries, then an empty matrix.
  cv::Mat blank(360, 360, CV_8UC1, cv::Scalar(0));
  // The circle is 11 pixels across, far shorter than the 45 a segment needs, so there are edge
  // pixels but no segment at any threshold.
  cv::circle(blank, cv::Point(180, 180), 5, cv::Scalar(255), 1);
  // Starts with a stale row to show that finding nothing clears the output rather than keeping old
  // lines.
  cv::Mat lines = LinesMat({{1, 2, 3, 4}});
  aligner.GetHoughLines(blank, lines);
  EXPECT_TRUE(lines.empty());
}

TEST(BoardLines, EdgesAreTheDarkStrokes) {
  vxa::aimeeting::BoardAlignment aligner;
  // A faint picture: the stretch to the full range still finds the frame.
  cv::Mat image(200, 300, CV_8UC3, cv::Scalar(120, 121, 122));
  // The frame is only about 20 grey levels darker than its background. It covers x 40 to 239 and y
  // 30 to 149, and at() below takes the row first, so (30, 140) means y = 30, x = 140.
  cv::rectangle(image, cv::Rect(40, 30, 200, 120), cv::Scalar(100, 100, 100), 2);
  cv::Mat edges;
  aligner.EdgeDetection(image, edges);
  ASSERT_EQ(edges.size(), image.size());
  ASSERT_EQ(edges.type(), CV_8UC1);
  EXPECT_EQ(edges.at<uchar>(30, 140), 255);  // on the top stroke
  EXPECT_EQ(edges.at<uchar>(90, 40), 255);   // on the left stroke
  EXPECT_EQ(edges.at<uchar>(90, 140), 0);    // inside
  EXPECT_EQ(edges.at<uchar>(5, 5), 0);       // outside
}

TEST(BoardLines, UnusableInputsAreRefusedWithoutThrowing) {
  vxa::aimeeting::BoardAlignment aligner;
  const cv::Mat marker = LinesMat({{42, 42}});
  // The size is compared first because cv::norm throws on matrices of different sizes.
  auto untouched = [&](const cv::Mat& m) { return m.size() == marker.size() && cv::norm(m, marker) == 0.0; };
  // Keeps the expected error messages out of the test output. Only one stderr capture may be open
  // at a time, so it has to be ended at the bottom of the test.
  testing::internal::CaptureStderr();
  {
    cv::Mat out = marker.clone();
    EXPECT_NO_THROW(aligner.EdgeDetection(cv::Mat(50, 50, CV_8UC1, cv::Scalar(9)), out));
    EXPECT_TRUE(untouched(out));
    EXPECT_NO_THROW(aligner.EdgeDetection(cv::Mat(), out));
    EXPECT_TRUE(untouched(out));
    vxa::aimeeting::BoardAlignment even;
    // OpenCV's smoothing filters with a centre pixel need an odd kernel size. A separate object is
    // changed so that the shared one keeps its defaults.
    even.blur_kernel_size_ = 4;
    EXPECT_NO_THROW(even.EdgeDetection(cv::Mat(50, 50, CV_8UC3, cv::Scalar(9, 9, 9)), out));
    EXPECT_TRUE(untouched(out));
  }
  {
    cv::Mat out = marker.clone();
    EXPECT_NO_THROW(aligner.GetHoughLines(cv::Mat(50, 50, CV_8UC3, cv::Scalar(255, 255, 255)), out));
    EXPECT_TRUE(untouched(out));
    vxa::aimeeting::BoardAlignment no_divisor;
    no_divisor.line_length_divisor_ = 0;
    cv::Mat edges(100, 100, CV_8UC1, cv::Scalar(0));
    // A clear full-width line is drawn so that the untouched output is due to the zero divisor and
    // not to a lack of lines.
    cv::line(edges, cv::Point(0, 50), cv::Point(99, 50), cv::Scalar(255));
    EXPECT_NO_THROW(no_divisor.GetHoughLines(edges, out));
    EXPECT_TRUE(untouched(out));
    // A divisor of 1 is usable: the shorter side is the shortest segment.
    vxa::aimeeting::BoardAlignment whole_side;
    whole_side.line_length_divisor_ = 1;
    cv::Mat wide(100, 200, CV_8UC1, cv::Scalar(0));
    cv::line(wide, cv::Point(0, 50), cv::Point(199, 50), cv::Scalar(255));
    cv::Mat found;
    whole_side.GetHoughLines(wide, found);
    EXPECT_FALSE(found.empty());
    // The shorter side is 100 and the divisor 1, so no segment may be shorter than 100. The check
    // for emptiness keeps at() from reading a matrix without data.
    if (!found.empty()) EXPECT_GE(std::abs(found.at<float>(0, 2) - found.at<float>(0, 0)), 100.0f);
  }
  {
    cv::Mat h, v;
    // Integer segments, a box without width (H / W would divide by zero) and a zero band ratio
    // share the same outputs, which must still be empty after all three calls.
    cv::Mat ints = (cv::Mat_<int>(1, 4) << 0, 0, 10, 1);
    EXPECT_NO_THROW(aligner.LinesDivideBySlope(ints, cv::Rect(0, 0, 640, 360), h, v));
    EXPECT_NO_THROW(aligner.LinesDivideBySlope(LinesMat({{0, 0, 10, 1}}), cv::Rect(0, 0, 0, 360), h, v));
    vxa::aimeeting::BoardAlignment no_band;
    no_band.band_ratio_ = 0.0f;
    EXPECT_NO_THROW(no_band.LinesDivideBySlope(LinesMat({{0, 0, 10, 1}}), cv::Rect(0, 0, 640, 360), h, v));
    EXPECT_TRUE(h.empty() && v.empty());
    cv::Mat kh, kv;
    // These segments have four columns, so the slope that the filter relies on is absent and
    // nothing may be kept.
    EXPECT_NO_THROW(aligner.LinesFilterLocation(LinesMat({{0, 0, 10, 1}}), LinesMat({{0, 0, 1, 10}}),
                                                cv::Rect(0, 0, 640, 360), kh, kv));
    EXPECT_TRUE(kh.empty() && kv.empty());
    cv::Mat fh, fv;
    EXPECT_NO_THROW(EXPECT_FALSE(aligner.LinesFilterSlope(LinesMat({{0, 0, 10, 1}}), LinesMat({{0, 0, 1, 10}}),
                                                          cv::Rect(0, 0, 640, 360), fh, fv)));
  }
  {
    float median = 7.0f;
    // Values must form a single float column: a 2 x 2 matrix is refused, and so are doubles.
    EXPECT_NO_THROW(aligner.ComputeMedianSlope(LinesMat({{1, 2}, {3, 4}}), median));
    EXPECT_EQ(median, 7.0f);
    EXPECT_NO_THROW(aligner.ComputeMedianSlope(cv::Mat(3, 1, CV_64FC1, cv::Scalar(2.0)), median));
    EXPECT_EQ(median, 7.0f);
    cv::Mat out = marker.clone();
    EXPECT_NO_THROW(aligner.ComputeMedianPoint(LinesMat({{1, 2, 3}}), out));
    EXPECT_NO_THROW(aligner.RemoveOutliers(cv::Mat(4, 2, CV_64FC1, cv::Scalar(1)), out));
    EXPECT_NO_THROW(aligner.Centeroid(cv::Mat(4, 3, CV_32FC1, cv::Scalar(1)), out));
    EXPECT_TRUE(untouched(out));
    // Here the segment is fine but the output already has two columns, so a one-column slope
    // cannot be appended below it. The row count has to stay 1.
    cv::Mat slopes = LinesMat({{1, 2}});
    EXPECT_NO_THROW(aligner.GetSlopes(LinesMat({{0, 0, 10, 5}}), slopes));
    EXPECT_EQ(slopes.rows, 1);
    cv::Mat kept = LinesMat({{1, 2}});
    // Two segments would normally be copied whole, but five columns do not fit below a row of two.
    EXPECT_NO_THROW(aligner.RemoveSlopeOutliers(LinesMat({LinesSeg(0, 0, 10, 1), LinesSeg(0, 0, 10, 2)}), kept));
    EXPECT_EQ(kept.rows, 1);
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
