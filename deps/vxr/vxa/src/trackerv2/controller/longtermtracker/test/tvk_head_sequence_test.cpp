#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>

#include "detector/mmdetection/mmdetection_context.h"
#include "made_sequences.h"
#include "models_folder.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "tvk_head_test_support.h"

// The head tracker on made sequences with exact ground truth: crops of
// photographs with faces move over real backgrounds, pass behind walls and
// meet other people. Persons come from the installed trained person
// network; there is no trained re-identification network, so appearance is
// an engineered colour-histogram embedding (below); no trained head network
// is installed either, so heads come from the ground truth. The OTB
// measures come from numpy, beside OpenCV's CSRT and KCF on the same frames.

namespace {

using madeseq::kData;
using madeseq::Sequence;

// The engineered embedding: a hue x saturation histogram of the coloured
// pixels (24 x 4 bins) and an 8-bin brightness histogram of the grey ones,
// square-rooted, so that the cosine of two rows is the Bhattacharyya
// coefficient of the two colour distributions.
class ColourHistogramReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return 1;
  }
  int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    constexpr int kHue = 24, kSat = 4, kGrey = 8;
    *features = cv::Mat(static_cast<int>(regions.size()), kHue * kSat + kGrey, CV_32FC1, cv::Scalar(0));
    for (size_t i = 0; i < regions.size(); ++i) {
      const cv::Rect r = regions[i] & cv::Rect(0, 0, image.cols, image.rows);
      if (r.area() <= 0) return vxa::kRoiReIDBadRegion;
      cv::Mat hsv;
      cv::cvtColor(image(r), hsv, cv::COLOR_BGR2HSV);
      float* row = features->ptr<float>(static_cast<int>(i));
      for (int y = 0; y < hsv.rows; ++y) {
        for (int x = 0; x < hsv.cols; ++x) {
          const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
          if (p[1] > 50 && p[2] > 40) {
            row[(p[0] * kHue / 180) * kSat + (p[1] - 51) * kSat / 205] += 1;
          } else {
            row[kHue * kSat + p[2] * kGrey / 256] += 1;
          }
        }
      }
      for (int k = 0; k < features->cols; ++k) row[k] = std::sqrt(row[k]);
    }
    return 0;
  }
};

// Answers with the given heads that the view shows, relative to the view.
class TruthHeads : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool) override {
    cv::Size whole;
    cv::Point ofs;
    image.locateROI(whole, ofs);
    for (const auto& h : heads) {
      const cv::Rect_<double> seen = h & cv::Rect_<double>(ofs.x, ofs.y, image.cols, image.rows);
      if (seen.area() > 0.5 * h.area())
        detections.push_back(dtrtest::Det(h.x - ofs.x, h.y - ofs.y, h.width, h.height, 4, "head"));
    }
    return 0;
  }
  std::vector<cv::Rect_<double>> heads;
};

std::shared_ptr<vxa::Detector> TrainedPersonDetector(const std::string& models) {
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, "bc1f83c5");
  config.detection_params.score_threshold = 0.65f;
  config.detection_params.max_per_class = 30;
  auto detector = std::make_shared<vxa::mmdet::MMDetectionContext>(models + "/bc1f83c5.mnn", config,
                                                                   vxa::kAIEngineMNN, false);
  return detector->IsOpen() == 0 ? detector : nullptr;
}

// The astronaut from her hair to the bottom edge; her face in that crop.
const cv::Rect kAstronautCrop(20, 12, 345, 500);
const cv::Rect_<double> kAstronautHead(152, 14, 150, 176);

cv::Rect_<double> HeadIn(const cv::Rect_<double>& person) {
  const double sx = person.width / kAstronautCrop.width, sy = person.height / kAstronautCrop.height;
  return {person.x + (kAstronautHead.x - kAstronautCrop.x) * sx, person.y + (kAstronautHead.y - kAstronautCrop.y) * sy,
          kAstronautHead.width * sx, kAstronautHead.height * sy};
}

double Iou(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double i = (a & b).area();
  return i > 0 ? i / (a.area() + b.area() - i) : 0.0;
}

TEST(TvkHeadTrackerSequence, FollowsTheAstronautBesideCsrt) {
  const std::string models = veyra_models_test::ModelsFolder();
  const auto person = TrainedPersonDetector(models);
  if (!person) GTEST_FAIL() << "no installed person network in " << models;
  const cv::Mat astronaut = cv::imread(std::string(kData) + "astronaut.png");
  const cv::Mat bg = cv::imread(std::string(kData) + "motorcycle_left.png");
  ASSERT_FALSE(astronaut.empty());
  ASSERT_FALSE(bg.empty());
  cv::Mat target;
  cv::resize(astronaut(kAstronautCrop), target, cv::Size(), 0.42, 0.42);
  const Sequence s = madeseq::MakeSequence(target, bg, 60, true);

  auto heads = std::make_shared<TruthHeads>();
  vxa::TvkHeadTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  tracker.SetModels(person, std::make_shared<ColourHistogramReID>(), heads);
  heads->heads = {HeadIn(s.truth[0])};
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "person"), 0);
  std::vector<cv::Rect_<double>> ours{s.truth[0]};
  int lost = 0, head_hits = 0;
  for (size_t f = 1; f < s.frames.size(); ++f) {
    heads->heads = {HeadIn(s.truth[f])};
    const int status = tracker.Update(s.frames[f], static_cast<long long>(f) * 33, tracker.GetTargetPosition());
    lost += status == vxa::TvkHeadTracker::kLost;
    ours.push_back(status == vxa::TvkHeadTracker::kLost ? cv::Rect_<double>() : tracker.GetTargetPosition());
    head_hits += Iou(tracker.head_box(), heads->heads[0]) > 0.5;
    if (std::getenv("VEYRA_TRACE_SEQUENCE"))
      std::printf("%zu %d truth %.0f %.0f %.0f %.0f ours %.0f %.0f %.0f %.0f\n", f, status, s.truth[f].x,
                  s.truth[f].y, s.truth[f].width, s.truth[f].height, ours.back().x, ours.back().y, ours.back().width,
                  ours.back().height);
  }
  const auto csrt = madeseq::RunOpenCv<cv::TrackerCSRT>(s);
  const auto kcf = madeseq::RunOpenCv<cv::TrackerKCF>(s);
  const std::vector<double> scores = madeseq::OtbScores(s, {ours, csrt, kcf});
  ASSERT_EQ(scores.size(), 6u);
  madeseq::Report("tvk_head", scores);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(scores[0], 0.5);
  EXPECT_GT(scores[1], 0.5);
  EXPECT_GT(head_hits, 50);
}

// The astronaut walks right past the cameraman, who stands still, and
// behind a brick wall wider than she is. The tracker must turn
// unconfident within two checks (12 frames) of her being more than half
// covered, and be confident on her again within two checks of her being
// wholly out.
TEST(TvkHeadTrackerSequence, LosesTheCoveredTargetAndFindsItAgain) {
  const std::string models = veyra_models_test::ModelsFolder();
  const auto person = TrainedPersonDetector(models);
  if (!person) GTEST_FAIL() << "no installed person network in " << models;
  const cv::Mat astronaut = cv::imread(std::string(kData) + "astronaut.png");
  cv::Mat cameraman = cv::imread(std::string(kData) + "camera.png");
  const cv::Mat bg = cv::imread(std::string(kData) + "motorcycle_right.png");
  cv::Mat brick = cv::imread(std::string(kData) + "brick.png");
  ASSERT_FALSE(astronaut.empty() || cameraman.empty() || bg.empty() || brick.empty());
  cv::Mat target, other, frame0;
  cv::resize(astronaut(kAstronautCrop), target, cv::Size(), 0.4, 0.4);
  cv::resize(cameraman(cv::Rect(120, 30, 260, 470)), other, cv::Size(), 0.42, 0.42);
  cv::resize(bg, frame0, cv::Size(640, 480));
  if (brick.channels() == 1) cv::cvtColor(brick, brick, cv::COLOR_GRAY2BGR);
  const cv::Rect wall(300, 0, 150, 480);
  cv::Mat bricks;
  cv::resize(brick, bricks, wall.size());
  const cv::Rect other_at(520, 250, other.cols, other.rows);

  const int frames = 90;
  Sequence s;
  std::vector<bool> hidden, clear;
  for (int f = 0; f < frames; ++f) {
    cv::Mat frame = frame0.clone();
    other.copyTo(frame(other_at));
    const cv::Rect at(40 + 5 * f, 240, target.cols, target.rows);
    const cv::Rect inside = at & cv::Rect(0, 0, 640, 480);
    target(cv::Rect(0, 0, inside.width, inside.height)).copyTo(frame(inside));
    bricks.copyTo(frame(wall));
    s.frames.push_back(frame);
    s.truth.push_back(inside);
    hidden.push_back((cv::Rect(inside) & wall).area() > 0.5 * inside.area());
    clear.push_back((cv::Rect(inside) & wall).area() == 0);
  }
  auto heads = std::make_shared<TruthHeads>();
  vxa::TvkHeadTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  tracker.SetModels(person, std::make_shared<ColourHistogramReID>(), heads);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "person"), 0);
  int first_hidden = -1, first_clear = -1, turned = -1, recovered = -1;
  for (int f = 1; f < frames; ++f) {
    const int status = tracker.Update(s.frames[f], f * 33LL, tracker.GetTargetPosition());
    if (hidden[f]) {
      if (first_hidden < 0) first_hidden = f;
      if (status != 0 && turned < 0) turned = f;
    }
    if (first_hidden > 0 && clear[f]) {
      if (first_clear < 0) first_clear = f;
      if (status == 0 && recovered < 0 && Iou(tracker.GetTargetPosition(), s.truth[f]) > 0.5) recovered = f;
    }
    if (std::getenv("VEYRA_TRACE_SEQUENCE"))
      std::printf("%d %d hidden %d truth %.0f ours %.0f %.0f %.0f %.0f\n", f, status, static_cast<int>(hidden[f]),
                  s.truth[f].x, tracker.GetTargetPosition().x, tracker.GetTargetPosition().y,
                  tracker.GetTargetPosition().width, tracker.GetTargetPosition().height);
  }
  ASSERT_GT(first_hidden, 0);
  std::printf("half covered from %d, unconfident from %d, wholly out from %d, found again at %d\n", first_hidden,
              turned, first_clear, recovered);
  ASSERT_GE(turned, 0) << "never noticed the wall";
  EXPECT_LE(turned - first_hidden, 12);
  ASSERT_GT(first_clear, 0);
  ASSERT_GE(recovered, 0) << "never found her again";
  EXPECT_LE(recovered - first_clear, 12);
}

}  // namespace
