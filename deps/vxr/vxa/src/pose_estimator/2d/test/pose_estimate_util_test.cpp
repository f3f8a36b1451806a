#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "pose_estimator/2d/pose_estimate_util.h"

namespace {

// A (1, C, H, W) map over owned values.
class PoseMap : public vxa::FeatureMap<float> {
 public:
  PoseMap(int c, int h, int w) : c_(c), h_(h), w_(w), v_(static_cast<size_t>(c) * h * w) {}
  int Channel() const override { return c_; }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  int ElementSize() const override { return static_cast<int>(v_.size()); }
  float* Ptr() const override { return const_cast<float*>(v_.data()); }
  float At(int, int c, int h, int w) const override { return v_[(static_cast<size_t>(c) * h_ + h) * w_ + w]; }
  float& Set(int c, int h, int w) { return v_[(static_cast<size_t>(c) * h_ + h) * w_ + w]; }

 private:
  int c_, h_, w_;
  std::vector<float> v_;
};

TEST(PoseEstimatePreprocess, WidensToTheInputShapeAndCropsLikeAScaledWarp) {
  struct Case {
    cv::Rect2d box;
    double w, h;  // the adjusted box, before the quarter more
  };
  const std::vector<Case> cases = {{{200, 100, 150, 200}, 150, 200},
                                   {{100, 200, 300, 150}, 300, 400},
                                   {{300, 50, 60, 300}, 225, 300}};
  cv::Mat frame(480, 640, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), 3.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    cv::Point2f center, scale;
    cv::Mat crop;
    ASSERT_EQ(vxa::PoseEstimatePreprocess(frame, c.box, cv::Size(192, 256), center, scale, crop), 0);
    EXPECT_FLOAT_EQ(center.x, static_cast<float>(c.box.x + c.box.width / 2));
    EXPECT_FLOAT_EQ(center.y, static_cast<float>(c.box.y + c.box.height / 2));
    EXPECT_NEAR(scale.x, c.w / 200 * 1.25, 1e-5);
    EXPECT_NEAR(scale.y, c.h / 200 * 1.25, 1e-5);
    ASSERT_EQ(crop.size(), cv::Size(192, 256));
    ASSERT_EQ(crop.type(), frame.type());
    // Without rotation the crop is the area of the enlarged box scaled onto
    // the input: the same warp written as a plain scale and translation.
    const double sx = c.w * 1.25, sy = c.h * 1.25;
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 192 / sx, 0, -(center.x - sx / 2) * 192 / sx, 0, 256 / sy,
                       -(center.y - sy / 2) * 256 / sy);
    cv::Mat expected;
    cv::warpAffine(frame, expected, m, cv::Size(192, 256), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::Mat diff;
    cv::absdiff(crop, expected, diff);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 2.0);
  }
  // Outside the frame the crop is black.
  cv::Point2f center, scale;
  cv::Mat crop;
  const cv::Mat white(100, 100, CV_8UC4, cv::Scalar::all(255));
  ASSERT_EQ(vxa::PoseEstimatePreprocess(white, cv::Rect2d(-60, -80, 75, 100), cv::Size(192, 256), center, scale, crop),
            0);
  EXPECT_EQ(crop.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
  EXPECT_EQ(crop.at<cv::Vec4b>(255, 191), cv::Vec4b(255, 255, 255, 255));
}

TEST(GetAffineTransform, InverseUndoesTheForwardMap) {
  for (const float rotation : {0.0f, 30.0f, -90.0f}) {
    cv::Mat fwd, back;
    const cv::Point2f center(320, 240), scale(1.2f, 1.6f), shift(0.1f, -0.05f);
    vxa::GetAffineTransform(center, scale, rotation, cv::Size(48, 64), shift, false, fwd);
    vxa::GetAffineTransform(center, scale, rotation, cv::Size(48, 64), shift, true, back);
    ASSERT_EQ(fwd.type(), CV_64F);
    std::vector<cv::Point2f> pts = {{300, 200}, {10, 470}, {600, 20}}, mid, again;
    vxa::AffineTransform(pts, fwd, mid);
    vxa::AffineTransform(mid, back, again);
    ASSERT_EQ(again.size(), 3u);
    for (size_t i = 0; i < pts.size(); ++i) {
      EXPECT_NEAR(again[i].x, pts[i].x, 1e-2) << rotation;
      EXPECT_NEAR(again[i].y, pts[i].y, 1e-2) << rotation;
    }
    // The shifted centre lands on the middle of the output; OpenCV's own
    // rotation matrix turns directions the same way.
    std::vector<cv::Point2f> c;
    vxa::AffineTransform({center + cv::Point2f(240 * 0.1f, 320 * -0.05f)}, fwd, c);
    EXPECT_NEAR(c[0].x, 24, 1e-3);
    EXPECT_NEAR(c[0].y, 32, 1e-3);
    // The map is a similarity: the box's width onto the output's width, and
    // the box turned the way OpenCV's rotation matrix turns it.
    const cv::Mat rot = cv::getRotationMatrix2D(cv::Point2f(0, 0), rotation, 1.0);
    for (int r = 0; r < 2; ++r) {
      for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(fwd.at<double>(r, k) / (48.0 / 240.0), rot.at<double>(r, k), 1e-5)
            << rotation << " element " << r << ", " << k;
      }
    }
  }
}

TEST(PoseHeatmaps, ParsePeaksAndRefinement) {
  PoseMap map(4, 8, 10);
  // 0: all equal and non-negative; 1: all at most -1; 2 and 3: peaks.
  for (int h = 0; h < 8; ++h) {
    for (int w = 0; w < 10; ++w) {
      map.Set(0, h, w) = 0.25f;
      map.Set(1, h, w) = -1.0f - 0.01f * w;
    }
  }
  map.Set(2, 4, 2) = 0.9f;   // column 2: refined
  map.Set(2, 4, 3) = 0.5f;   // right neighbour larger than the left
  map.Set(2, 5, 2) = 0.1f;   // the row below larger than above
  map.Set(3, 3, 1) = 0.8f;   // column 1: not refined
  map.Set(3, 3, 2) = 0.7f;
  std::vector<cv::Mat> heatmaps;
  ASSERT_EQ(vxa::ParserFeature(map, heatmaps), 0);
  ASSERT_EQ(heatmaps.size(), 4u);
  EXPECT_EQ(heatmaps[2].at<float>(4, 3), 0.5f);
  std::vector<float> values;
  std::vector<cv::Point2f> at;
  ASSERT_EQ(vxa::GetMaxPreds(heatmaps, values, at), 0);
  EXPECT_EQ(values, (std::vector<float>{0.25f, -1.0f, 0.9f, 0.8f}));
  EXPECT_EQ(at, (std::vector<cv::Point2f>{{0, 0}, {0, 0}, {2, 4}, {1, 3}}));
  // Heatmap cells onto a frame: with centre (5, 4) and a box of 10 x 8
  // pixels, one cell is one pixel.
  std::vector<vxa::PoseEstimationResult> results(1);
  const cv::Point2f center(5, 4), scale(0.05f, 0.04f);
  ASSERT_EQ(vxa::PoseEstimatePostprocess(heatmaps, cv::Size(100, 100), center, scale, results), 0);
  ASSERT_EQ(results.size(), 5u);
  EXPECT_NEAR(results[3].point.x, 2.25f, 1e-4);
  EXPECT_NEAR(results[3].point.y, 4.25f, 1e-4);
  EXPECT_FLOAT_EQ(results[3].score, 0.9f);
  EXPECT_NEAR(results[4].point.x, 1.0f, 1e-4);
  EXPECT_NEAR(results[4].point.y, 3.0f, 1e-4);
  EXPECT_FLOAT_EQ(results[2].score, 0.0f);
  // Outside the frame: pulled onto the edge with score 0.
  std::vector<vxa::PoseEstimationResult> off;
  ASSERT_EQ(vxa::PoseEstimatePostprocess({heatmaps[2]}, cv::Size(2, 3), center, scale, off), 0);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].point, cv::Point2f(1, 2));
  EXPECT_EQ(off[0].score, 0.0f);
  std::vector<vxa::PoseEstimationResult> left;
  ASSERT_EQ(vxa::PoseEstimatePostprocess({heatmaps[2]}, cv::Size(100, 100), cv::Point2f(-2, 4), scale, left), 0);
  EXPECT_EQ(left[0].point.x, 0.0f);
  EXPECT_EQ(left[0].score, 0.0f);
}

TEST(PoseHeatmaps, PeaksOnTheLastColumnStayAndPointsBelowTheFrameScoreZero) {
  PoseMap map(1, 8, 10);
  map.Set(0, 4, 9) = 0.9f;  // the last column: not refined
  map.Set(0, 4, 8) = 0.5f;
  map.Set(0, 5, 9) = 0.2f;
  std::vector<cv::Mat> heatmaps;
  ASSERT_EQ(vxa::ParserFeature(map, heatmaps), 0);
  const cv::Point2f center(5, 4), scale(0.05f, 0.04f);
  std::vector<vxa::PoseEstimationResult> edge;
  ASSERT_EQ(vxa::PoseEstimatePostprocess(heatmaps, cv::Size(100, 100), center, scale, edge), 0);
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_NEAR(edge[0].point.x, 9.0f, 1e-4);
  EXPECT_NEAR(edge[0].point.y, 4.0f, 1e-4);
  EXPECT_FLOAT_EQ(edge[0].score, 0.9f);
  // Inside the frame's width but below its last row, and the reverse; a
  // point on exactly the frame's width or height is outside it too.
  struct Case {
    cv::Size frame;
    cv::Point2f point;
  };
  ASSERT_EQ(edge[0].point, cv::Point2f(9, 4));
  for (const Case& c : {Case{{100, 3}, {9, 2}}, Case{{4, 100}, {3, 4}}, Case{{9, 100}, {8, 4}}, Case{{100, 4}, {9, 3}},
                        Case{{9, 4}, {8, 3}}}) {
    std::vector<vxa::PoseEstimationResult> out;
    ASSERT_EQ(vxa::PoseEstimatePostprocess(heatmaps, c.frame, center, scale, out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].point.x, c.point.x, 1e-4) << c.frame;
    EXPECT_NEAR(out[0].point.y, c.point.y, 1e-4) << c.frame;
    EXPECT_EQ(out[0].score, 0.0f) << c.frame;
  }
}

// One peak on an 8 x 10 heatmap, mapped one cell to one pixel: it moves a
// quarter cell towards its larger neighbour only from column 2 to C - 2 and
// from row 2 to R - 2; equal neighbours leave that axis alone. A peak on the
// first column or row lands on 0, inside the frame, and keeps its score.
TEST(PoseHeatmaps, RefinementStaysOffTheTwoOuterCellsOfEachSide) {
  struct Case {
    int col, row;
    float left, right, up, down;  // the four neighbours
    cv::Point2f expected;
  };
  const std::vector<Case> cases = {
      {2, 2, 0.1f, 0.3f, 0.3f, 0.1f, {2.25f, 1.75f}},  // first refined row and column
      {8, 6, 0.3f, 0.1f, 0.1f, 0.3f, {7.75f, 6.25f}},  // last refined column and row
      {5, 1, 0.1f, 0.3f, 0.1f, 0.3f, {5, 1}},          // row 1
      {5, 7, 0.1f, 0.3f, 0.1f, 0.0f, {5, 7}},          // row R - 1
      {1, 4, 0.1f, 0.3f, 0.1f, 0.3f, {1, 4}},          // column 1
      {9, 4, 0.1f, 0.0f, 0.1f, 0.3f, {9, 4}},          // column C - 1
      {4, 3, 0.2f, 0.2f, 0.3f, 0.1f, {4, 2.75f}},      // equal left and right
      {4, 3, 0.3f, 0.1f, 0.2f, 0.2f, {3.75f, 3}},      // equal above and below
      {0, 4, 0.0f, 0.3f, 0.1f, 0.3f, {0, 4}},          // column 0, scored at x = 0
      {5, 0, 0.1f, 0.3f, 0.0f, 0.3f, {5, 0}},          // row 0, scored at y = 0
  };
  const cv::Point2f center(5, 4), scale(0.05f, 0.04f);
  for (const Case& c : cases) {
    cv::Mat heatmap = cv::Mat::zeros(8, 10, CV_32F);
    heatmap.at<float>(c.row, c.col) = 0.9f;
    if (c.col > 0) heatmap.at<float>(c.row, c.col - 1) = c.left;
    if (c.col < 9) heatmap.at<float>(c.row, c.col + 1) = c.right;
    if (c.row > 0) heatmap.at<float>(c.row - 1, c.col) = c.up;
    if (c.row < 7) heatmap.at<float>(c.row + 1, c.col) = c.down;
    std::vector<vxa::PoseEstimationResult> out;
    ASSERT_EQ(vxa::PoseEstimatePostprocess({heatmap}, cv::Size(100, 100), center, scale, out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].point.x, c.expected.x, 1e-4) << c.col << ", " << c.row;
    EXPECT_NEAR(out[0].point.y, c.expected.y, 1e-4) << c.col << ", " << c.row;
    EXPECT_FLOAT_EQ(out[0].score, 0.9f) << c.col << ", " << c.row;
  }
}

// A negative peak above -1 keeps its value but sits at (0, 0); a peak of
// exactly 0 keeps its place. The score of a negative peak is 0.
TEST(PoseHeatmaps, NegativePeaksSitAtTheOrigin) {
  cv::Mat below(8, 10, CV_32F, cv::Scalar(-0.6f));
  below.at<float>(5, 7) = -0.2f;
  cv::Mat zero(8, 10, CV_32F, cv::Scalar(-0.6f));
  zero.at<float>(5, 7) = 0.0f;
  std::vector<float> values;
  std::vector<cv::Point2f> at;
  ASSERT_EQ(vxa::GetMaxPreds({below, zero}, values, at), 0);
  EXPECT_EQ(values, (std::vector<float>{-0.2f, 0.0f}));
  EXPECT_EQ(at, (std::vector<cv::Point2f>{{0, 0}, {7, 5}}));
  std::vector<vxa::PoseEstimationResult> out;
  ASSERT_EQ(vxa::PoseEstimatePostprocess({below}, cv::Size(100, 100), cv::Point2f(5, 4), cv::Point2f(0.05f, 0.04f),
                                         out),
            0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].score, 0.0f);
  EXPECT_NEAR(out[0].point.x, 0.0f, 1e-4);
  EXPECT_NEAR(out[0].point.y, 0.0f, 1e-4);
}

// A heatmap of one row is scanned like any other; an empty list gives
// nothing, with the status of success.
TEST(PoseHeatmaps, OneRowAndOneColumnHeatmapsPeakAndAnEmptyListGivesNothing) {
  const cv::Mat row = (cv::Mat_<float>(1, 5) << 0.1f, 0.2f, 0.1f, 0.7f, 0.3f);
  const cv::Mat column = row.t();
  std::vector<float> values;
  std::vector<cv::Point2f> at;
  ASSERT_EQ(vxa::GetMaxPreds({row}, values, at), 0);
  ASSERT_EQ(vxa::GetMaxPreds({column}, values, at), 0);
  EXPECT_EQ(values, (std::vector<float>{0.7f, 0.7f}));
  EXPECT_EQ(at, (std::vector<cv::Point2f>{{3, 0}, {0, 3}}));
  EXPECT_EQ(vxa::GetMaxPreds({}, values, at), 0);
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(at.size(), 2u);
  // Mapping back appends and succeeds; nothing to map appends nothing.
  std::vector<cv::Point2f> frame;
  EXPECT_EQ(vxa::TransformPreds({}, cv::Point2f(5, 4), cv::Point2f(0.05f, 0.04f), cv::Size(10, 8), frame), 0);
  EXPECT_TRUE(frame.empty());
  EXPECT_EQ(vxa::TransformPreds({{2, 4}}, cv::Point2f(5, 4), cv::Point2f(0.05f, 0.04f), cv::Size(10, 8), frame), 0);
  ASSERT_EQ(frame.size(), 1u);
  EXPECT_NEAR(frame[0].x, 2.0f, 1e-4);
  EXPECT_NEAR(frame[0].y, 4.0f, 1e-4);
}

TEST(PoseHeatmaps, NoHeatmapIsRefused) {
  std::vector<vxa::PoseEstimationResult> results;
  // Heatmaps are read at the first one's size: one of another size, or not
  // of floats, would be read past its end.
  const cv::Mat good = cv::Mat::zeros(8, 10, CV_32F);
  for (const cv::Mat& other : {cv::Mat(cv::Mat::zeros(4, 5, CV_32F)), cv::Mat(cv::Mat::zeros(8, 10, CV_8U)),
                               cv::Mat(cv::Mat::zeros(8, 10, CV_32FC2))}) {
    EXPECT_EQ(vxa::PoseEstimatePostprocess({good, other}, cv::Size(10, 10), cv::Point2f(5, 5), cv::Point2f(1, 1),
                                           results),
              vxa::kPoseNoHeatmapStatus)
        << other.size() << " type " << other.type();
  }
  EXPECT_EQ(vxa::PoseEstimatePostprocess({}, cv::Size(10, 10), cv::Point2f(5, 5), cv::Point2f(1, 1), results),
            vxa::kPoseNoHeatmapStatus);
  EXPECT_EQ(vxa::PoseEstimatePostprocess({cv::Mat()}, cv::Size(10, 10), cv::Point2f(5, 5), cv::Point2f(1, 1),
                                         results),
            vxa::kPoseNoHeatmapStatus);
  EXPECT_TRUE(results.empty());
  std::vector<cv::Mat> none;
  EXPECT_EQ(vxa::ParserFeature(PoseMap(0, 4, 4), none), 0);
  EXPECT_TRUE(none.empty());
}

}  // namespace
