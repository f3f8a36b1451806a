// The sample galleries of the Tvk gallery trackers: which candidate a
// check frame takes, how a full gallery makes room, which candidates
// become samples, and how the scores read the nearest samples. Distances
// are checked against OpenCV's own vector norm.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

#include "detector/object_class.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/controller/longtermtracker/tvk_gallery_steps.h"

namespace {

using vxa::TrackDetectionFeat;
namespace tvk = vxa::tvk;

// A unit row of 8 values pointing mostly along `axis`, tilted by `tilt`
// towards the next axis.
cv::Mat GalleryRow(int axis, float tilt = 0.0f) {
  cv::Mat row = cv::Mat::zeros(1, 8, CV_32F);
  row.at<float>(0, axis % 8) = 1.0f;
  row.at<float>(0, (axis + 1) % 8) = tilt;
  return row / cv::norm(row);
}

TrackDetectionFeat GalleryCandidate(const cv::Rect_<double>& box, const cv::Mat& feature, float score = 0.9f) {
  TrackDetectionFeat c;
  c.detection.box = box;
  c.detection.score = score;
  c.feature = feature;
  return c;
}

struct AdoptCase {
  const char* what;
  bool at_least_own;  // the confident check's rule; off: the confusing one
  std::vector<tvk::ProposalScore> scores;
  int best;
  cv::Rect_<double> box;  // the target box after
};

// The chosen candidate becomes the target: a detection always; the tracked
// box's own entry (score -1) only moves the box on the confusing check,
// where it is the box itself.
TEST(TvkGallery, AdoptProposalMovesTheTargetToTheChoice) {
  const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(40, 80, 120));
  const tvk::GalleryRules rules{{20, 40}, 72, 0.45, 0.0001, &vxa::BoxUtil::IOU, true};
  const cv::Rect_<double> own(10, 10, 30, 60), other(200, 10, 30, 60);
  const AdoptCase cases[] = {
      {"confident, a detection", true, {{0.0f, 0.0f}, {2.0f, 0.0f}}, 1, other},
      {"confident, its own entry", true, {{2.0f, 0.0f}, {1.0f, 0.0f}}, 0, own},
      {"confusing, a detection", false, {{0.0f, 0.0f}, {2.0f, 0.0f}}, 1, other},
      {"confusing, nothing qualifies", false, {{1.0f, 1.0f}, {1.4f, 1.4f}}, -1, {1, 2, 3, 4}},
  };
  for (const AdoptCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TrackDetectionFeat> candidates{GalleryCandidate(own, GalleryRow(0), -1.0f),
                                               GalleryCandidate(other, GalleryRow(3), 0.8f)};
    tvk::SampleGallery gallery;
    tvk::SampleHistory history;
    tvk::RecordCandidates(1, candidates, 64, &history);
    cv::Rect_<double> target = c.best < 0 ? cv::Rect_<double>(1, 2, 3, 4) : own;
    EXPECT_EQ(tvk::AdoptProposal(image, c.scores, &candidates, 1.5f, c.at_least_own, 0.0, &vxa::BoxUtil::IOU, rules, 1,
                                 &gallery, &history, &target),
              c.best);
    EXPECT_EQ(target, c.box);
  }
}

// A frame's detections: those scoring 0.3 or more, clipped to the image,
// kept when both sides are longer than 5 pixels.
TEST(TvkGallery, DetectionsAreClippedAndMustBeLargerThanTheMinimum) {
  const cv::Mat image(100, 100, CV_8UC3, cv::Scalar(40, 80, 120));
  auto det = [](double x, double y, double w, double h, float score) {
    vxa::ObjectDetection d;
    d.box = {x, y, w, h};
    d.score = score;
    return d;
  };
  const std::vector<vxa::ObjectDetection> found{
      det(10, 10, 20, 20, 0.3f),     // kept
      det(10, 10, 20, 20, 0.29f),    // scores too low
      det(90, 90, 20, 20, 0.9f),     // kept as (90, 90, 10, 10)
      det(10, 10, 5, 20, 0.9f),      // 5 wide
      det(10, 10, 20, 5, 0.9f),      // 5 high
      det(-10, 10, 15.5, 20, 0.9f),  // kept as (0, 10, 5.5, 20)
      det(97, 10, 20, 20, 0.9f),     // 3 wide once clipped
  };
  std::vector<vxa::ObjectDetection> kept;
  tvk::KeepClippedDetections(found, image, 0.3f, 5.0f, &kept);
  std::vector<cv::Rect_<double>> boxes;
  for (const vxa::ObjectDetection& d : kept) boxes.push_back(d.box);
  const std::vector<cv::Rect_<double>> want{{10, 10, 20, 20}, {90, 90, 10, 10}, {0, 10, 5.5, 20}};
  EXPECT_EQ(boxes, want);
}

struct CrowdCase {
  const char* what;
  std::vector<cv::Rect_<double>> boxes;
  std::vector<int> kept;  // indices into boxes, in the order kept
};

// A crowded frame keeps the detections near the 100 x 100 target at
// (100, 100) (IOU above 0.1, area within a factor of 6), then fills up to
// five with the others strictly larger than the area in the free place of
// their descending list; five or fewer stay as they are.
TEST(TvkGallery, ACrowdedFrameKeepsTheNearAndTheLargest) {
  auto far = [](int k, double w) { return cv::Rect_<double>(400 + 30 * k, 400, w, 10); };
  const CrowdCase cases[] = {
      {"eight others", {far(0, 30), far(1, 80), far(2, 10), far(3, 50), far(4, 70), far(5, 20), far(6, 60), far(7, 40)},
       {1, 3, 4, 6, 7}},
      {"two near, six others",
       {far(0, 10), {110, 100, 100, 100}, far(1, 60), far(2, 30), {100, 120, 90, 90}, far(3, 50), far(4, 20),
        far(5, 40)},
       {1, 4, 2, 5, 7}},
      {"ties at the free place are dropped",
       {far(0, 50), far(1, 50), far(2, 40), far(3, 40), far(4, 30), far(5, 30), far(6, 20)},
       {0, 1, 2, 3}},
      // IOU 0.11 but nine times the area: not near.
      {"overlapping but too large",
       {{50, 50, 300, 300}, {110, 100, 100, 100}, far(0, 10), far(1, 20), far(2, 30), far(3, 40)},
       {1, 0, 3, 4, 5}},
      // IOU 0.15 inside the target but under a sixth of its area: not near,
      // and the smallest of the others.
      {"inside but under a sixth of the area",
       {{120, 120, 30, 50}, far(0, 200), far(1, 300), far(2, 400), far(3, 500), far(4, 600)},
       {1, 2, 3, 4, 5}},
      {"five stay", {far(0, 10), far(1, 20), far(2, 30), far(3, 40), far(4, 50)}, {0, 1, 2, 3, 4}},
      // IOU 0.1 is not near, nor is six times the target's area.
      {"at the limits",
       {{100 + 900.0 / 11, 100, 100, 100}, {110, 100, 100, 100}, {100, 100, 300, 200}, far(0, 10), far(1, 20),
        far(2, 30)},
       {1, 0, 2, 4, 5}},
  };
  const cv::Rect_<double> target(100, 100, 100, 100);
  for (const CrowdCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<vxa::ObjectDetection> dets;
    for (const cv::Rect_<double>& b : c.boxes) {
      vxa::ObjectDetection d;
      d.box = b;
      dets.push_back(d);
    }
    tvk::KeepNearAndLargest(target, 5, &dets);
    std::vector<cv::Rect_<double>> want;
    for (int k : c.kept) want.push_back(c.boxes[static_cast<size_t>(k)]);
    std::vector<cv::Rect_<double>> got;
    for (const vxa::ObjectDetection& d : dets) got.push_back(d.box);
    EXPECT_EQ(got, want);
  }
}

struct PickCase {
  const char* what;
  std::vector<tvk::ProposalScore> scores;
  std::vector<cv::Rect_<double>> boxes;  // the first is the tracked box
  bool at_least_own;
  bool with_overlap;
  int best;
};

TEST(TvkGallery, PickProposalTakesTheBestQualifiedCandidate) {
  const cv::Rect_<double> own(100, 100, 50, 100), beside(120, 110, 50, 100), far(400, 100, 50, 100);
  const PickCase cases[] = {
      {"nothing qualifies", {{1.0f, 1.0f}, {1.4f, 1.4f}}, {own, far}, true, true, -1},
      {"the ratio alone qualifies", {{0.0f, 0.0f}, {0.2f, 1.6f}}, {own, far}, true, true, 1},
      {"equal appearances go to the first", {{0.0f, 0.0f}, {2.0f, 0.0f}, {2.0f, 0.0f}}, {own, far, far}, true, true,
       1},
      {"an overlapping candidate beats a better one elsewhere", {{0.0f, 0.0f}, {2.0f, 0.0f}, {4.0f, 0.0f}},
       {own, beside, far}, true, true, 1},
      {"without the overlap the best of all", {{0.0f, 0.0f}, {2.0f, 0.0f}, {4.0f, 0.0f}}, {own, beside, far}, false,
       false, 2},
      {"none below the tracked box's own appearance", {{3.0f, 0.0f}, {2.0f, 0.0f}}, {own, far}, true, true, 0},
      {"not even by its ratio", {{1.0f, 0.0f}, {0.5f, 2.0f}}, {own, far}, true, true, -1},
      {"unless its own appearance is not asked", {{1.0f, 0.0f}, {0.5f, 2.0f}}, {own, far}, false, false, 1},
  };
  for (const PickCase& c : cases) {
    std::vector<TrackDetectionFeat> candidates;
    for (const auto& b : c.boxes) candidates.push_back(GalleryCandidate(b, cv::Mat()));
    EXPECT_EQ(tvk::PickProposal(c.scores, candidates, 1.5f, c.at_least_own, 0.0,
                                c.with_overlap ? &vxa::BoxUtil::IOU : nullptr),
              c.best)
        << c.what;
  }
  EXPECT_EQ(tvk::PickProposal({}, {}, 1.5f, true, 0.0, &vxa::BoxUtil::IOU), -1);
}

TEST(TvkGallery, AFullGalleryKeepsEverySecondSampleWithItsPatch) {
  const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(40, 80, 120));
  const tvk::GalleryRules rules{{20, 40}, 8, 0.45, 0.0001, &vxa::BoxUtil::IOU, true};
  tvk::SampleGallery gallery;
  tvk::SampleHistory history;
  // Seven samples, one row short of the capacity.
  for (int i = 0; i < 7; ++i) {
    const std::vector<TrackDetectionFeat> one{GalleryCandidate({10.0 * i, 10, 30, 60}, GalleryRow(i))};
    ASSERT_TRUE(tvk::AddSamples(image, one, {0}, true, rules, i, &gallery, &history));
  }
  ASSERT_EQ(gallery.pos_features.rows, 7);
  ASSERT_EQ(gallery.pos_patches.size(), 7u);
  const std::vector<TrackDetectionFeat> next{GalleryCandidate({200, 10, 30, 60}, GalleryRow(7))};
  ASSERT_TRUE(tvk::AddSamples(image, next, {0}, true, rules, 7, &gallery, &history));
  // Rows 0, 2, 4 and 6 stay, then the new one.
  ASSERT_EQ(gallery.pos_features.rows, 5);
  ASSERT_EQ(gallery.pos_patches.size(), 5u);
  const int kept[] = {0, 2, 4, 6, 7};
  for (int r = 0; r < 5; ++r) EXPECT_EQ(cv::norm(gallery.pos_features.row(r), GalleryRow(kept[r])), 0.0) << r;
  for (const cv::Mat& p : gallery.pos_patches) EXPECT_EQ(p.size(), cv::Size(20, 40));
  EXPECT_TRUE(gallery.neg_features.empty());
}

TEST(TvkGallery, OnlyCandidatesWithAFeatureInsideTheImageBecomeSamples) {
  const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(40, 80, 120));
  tvk::GalleryRules rules{{20, 40}, 72, 0.45, 0.0001, &vxa::BoxUtil::IOU, true};
  tvk::SampleGallery gallery;
  tvk::SampleHistory history;
  const cv::Mat wide = cv::Mat::ones(1, 16, CV_32F) / 4.0f;
  const std::vector<TrackDetectionFeat> candidates{
      GalleryCandidate({10, 10, 30, 60}, GalleryRow(0), -1.0f),  // the tracked box
      GalleryCandidate({50, 10, 30, 60}, cv::Mat()),             // no feature
      GalleryCandidate({400, 10, 30, 60}, GalleryRow(2)),        // outside the image
      GalleryCandidate({90, 10, 30, 60}, wide),                  // a feature of another width
      GalleryCandidate({300, 200, 60, 60}, GalleryRow(4)),       // partly inside
  };
  tvk::RecordCandidates(3, candidates, 64, &history);
  EXPECT_FALSE(tvk::AddSamples(image, candidates, {1, 2, 9, -1}, false, rules, 3, &gallery, &history));
  EXPECT_EQ(history.at(3).unlabelled, 1) << "nothing was added";

  ASSERT_TRUE(tvk::AddSamples(image, candidates, {0}, true, rules, 3, &gallery, &history));
  EXPECT_FALSE(tvk::AddSamples(image, candidates, {3}, true, rules, 3, &gallery, &history));
  ASSERT_TRUE(tvk::AddSamples(image, candidates, {1, 2, 4}, false, rules, 3, &gallery, &history));
  EXPECT_EQ(gallery.pos_features.rows, 1);
  EXPECT_EQ(gallery.neg_features.rows, 1);
  EXPECT_EQ(cv::norm(gallery.neg_features.row(0), GalleryRow(4)), 0.0);
  ASSERT_EQ(gallery.neg_patches.size(), 1u);
  // The part inside the image, resized.
  EXPECT_EQ(gallery.neg_patches[0].size(), cv::Size(20, 40));
  // Every index of a call that added something is marked, the skipped ones
  // too, as the replay reads them.
  const tvk::SampleRecord& record = history.at(3);
  EXPECT_EQ(record.unlabelled, 0);
  const int labels[] = {1, -1, -1, 0, -1};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(record.candidates[i].sample_label, labels[i]) << i;

  // Without patches the rows still go in.
  rules.keep_patches = false;
  tvk::SampleGallery rows_only;
  ASSERT_TRUE(tvk::AddSamples(image, candidates, {0, 4}, true, rules, 5, &rows_only, &history));
  EXPECT_EQ(rows_only.pos_features.rows, 2);
  EXPECT_TRUE(rows_only.pos_patches.empty());
  EXPECT_EQ(history.size(), 1u) << "a frame without an entry gets none";

  // A box of one pixel is still a sample.
  rules.keep_patches = true;
  tvk::SampleGallery tiny;
  const std::vector<TrackDetectionFeat> dot{GalleryCandidate({5, 5, 1, 1}, GalleryRow(1))};
  ASSERT_TRUE(tvk::AddSamples(image, dot, {0}, true, rules, 3, &tiny, &history));
  EXPECT_EQ(tiny.pos_features.rows, 1);
  ASSERT_EQ(tiny.pos_patches.size(), 1u);
  EXPECT_EQ(tiny.pos_patches[0].size(), cv::Size(20, 40));
}

TEST(TvkGallery, ScoresReadTheNearestSamplesOfEachGallery) {
  tvk::SampleGallery gallery;
  // Seven positive views around axis 0, the nearest first; two negatives
  // around axis 3.
  const float tilts[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  for (float t : tilts) tvk::ConcatRows(gallery.pos_features, GalleryRow(0, t));
  tvk::ConcatRows(gallery.neg_features, GalleryRow(3, 0.2f));
  tvk::ConcatRows(gallery.neg_features, GalleryRow(3, 0.4f));
  const cv::Mat query = GalleryRow(0);
  const std::vector<TrackDetectionFeat> candidates{GalleryCandidate({0, 0, 10, 10}, query),
                                                   GalleryCandidate({0, 0, 10, 10}, cv::Mat()),
                                                   GalleryCandidate({0, 0, 10, 10}, GalleryRow(3, 0.2f))};
  tvk::ProposalDetail detail;
  const std::vector<tvk::ProposalScore> scores =
      tvk::ScoreProposals(candidates, gallery, 5, 0.45f, true, &detail);
  ASSERT_EQ(scores.size(), 3u);
  ASSERT_EQ(detail.pos.size(), 3u);
  ASSERT_EQ(detail.sums.size(), 2u);

  // The five nearest positives, by the cosine distance of unit rows:
  // half the squared Euclidean distance.
  ASSERT_EQ(detail.pos[0].size(), 5u);
  float pos_sum = 0.0f;
  for (size_t k = 0; k < 5; ++k) {
    const double d = 0.5 * std::pow(cv::norm(query, GalleryRow(0, tilts[k])), 2);
    EXPECT_EQ(detail.pos[0][k].second, static_cast<int>(k));
    EXPECT_NEAR(detail.pos[0][k].first, d, 1e-6) << k;
    pos_sum += tvk::SimilarityKernel(detail.pos[0][k].first);
  }
  EXPECT_FLOAT_EQ(detail.sums[0][0], pos_sum);
  // Orthogonal negatives add next to nothing; the nearest positive is at
  // distance 0, so the ratio is unbounded.
  EXPECT_LT(detail.sums[1][0], 1e-6f);
  EXPECT_NEAR(scores[0].appearance, pos_sum, 1e-6);
  EXPECT_TRUE(std::isinf(scores[0].ratio));

  // Without a feature: the least likely score, nothing read.
  EXPECT_EQ(scores[1].appearance, -5.0f);
  EXPECT_EQ(scores[1].ratio, 0.0f);
  EXPECT_TRUE(detail.pos[1].empty());
  EXPECT_EQ(detail.sums[0][1], 0.0f);

  // A candidate on a negative sample: the positives are capped at the
  // distance cap, the nearest negative is at 0.
  EXPECT_LT(scores[2].appearance, -0.9f);
  EXPECT_NEAR(scores[2].ratio, 0.0f, 1e-5);

  // Without the negatives the same candidate looks like nothing at all.
  const std::vector<tvk::ProposalScore> positive_only =
      tvk::ScoreProposals(candidates, gallery, 5, 0.45f, false, nullptr);
  EXPECT_NEAR(positive_only[2].appearance, 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(positive_only[2].ratio, 1.0f);
}

// Nearest samples by cosine distance (1 - dot product of unit rows), the
// nearest first, the earlier of equal ones first; a feature that does not
// fit the gallery finds none.
TEST(TvkGallery, NearestSamplesByCosineDistance) {
  const cv::Mat gallery = (cv::Mat_<float>(4, 2) << 0, 1, 1, 0, 0.6f, 0.8f, 1, 0);
  const cv::Mat feature = (cv::Mat_<float>(1, 2) << 1, 0);
  const std::vector<std::pair<float, int>> near = tvk::NearestSamples(feature, gallery, 3);
  ASSERT_EQ(near.size(), 3u);
  EXPECT_EQ(near[0].second, 1);
  EXPECT_EQ(near[1].second, 3);
  EXPECT_EQ(near[2].second, 2);
  EXPECT_NEAR(near[2].first, 0.4f, 1e-6);
  cv::Mat wide;
  feature.convertTo(wide, CV_64F);
  EXPECT_TRUE(tvk::NearestSamples(wide, gallery, 3).empty());
  EXPECT_TRUE(tvk::NearestSamples(cv::Mat(1, 3, CV_32F, cv::Scalar(1)), gallery, 3).empty());
  EXPECT_TRUE(tvk::NearestSamples(feature, cv::Mat(), 3).empty());
}

}  // namespace
