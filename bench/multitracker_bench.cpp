// Per-frame time of the multi-person building blocks with ten people: the
// Hungarian assignment of ten tracks to twelve boxes, one head multi-object
// tracker update, and one person step of the person multi-object tracker on
// a 1080p frame, its appearance from a colour-histogram embedding of the
// person boxes; one multi-plane frame, one frame of the no-lead multi-person
// tracker, one frame of the lead multi-person tracker and one frame of the
// registry's multi-person tracker over them, each with ten people at 1080p.
// Run on two cores: taskset -c 4,5 bench_multitracker

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "roireid/roireid.h"
#include "trackerv2/controller/longtermtracker/box_kalman_filter.h"
#include "trackerv2/controller/multitracker/hungarian_match.h"
#include "trackerv2/controller/multitracker/tvk_head_mot.h"
#include "trackerv2/controller/multitracker/tvk_lead_multiperson_tracker.h"
#include "trackerv2/controller/multitracker/tvk_multiperson_tracker.h"
#include "trackerv2/controller/multitracker/tvk_multiplane_tracker.h"
#include "trackerv2/controller/multitracker/tvk_nolead_multiperson_tracker.h"
#include "trackerv2/controller/multitracker/tvk_person_mot.h"
#include "trackerv2/tracker_config.h"
#include "util/vxa_log.h"

namespace {

constexpr int kMtbPeople = 10;

// Hue-saturation histogram of each region, one unit row per region.
class MtbColourReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    cv::Mat hsv;
    cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
    *features = cv::Mat::zeros(static_cast<int>(regions.size()), 64, CV_32F);
    for (size_t i = 0; i < regions.size(); ++i) {
      const cv::Rect r = regions[i] & cv::Rect(0, 0, image.cols, image.rows);
      if (r.area() <= 0) continue;
      cv::Mat roi = hsv(r);
      const int channels[] = {0, 1};
      const int sizes[] = {16, 4};
      const float hr[] = {0, 180}, sr[] = {0, 256};
      const float* ranges[] = {hr, sr};
      cv::Mat hist;
      cv::calcHist(&roi, 1, channels, cv::Mat(), hist, 2, sizes, ranges);
      hist.reshape(1, 1).copyTo(features->row(static_cast<int>(i)));
    }
    return 0;
  }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&, const std::vector<cv::Rect_<int>>&,
                cv::Mat*) override {
    return 1;
  }
};

class MtbNoDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat&, std::vector<vxa::ObjectDetection>&, bool) override { return 0; }
};

// Ten people walking across a 1080p frame, each in a colour of its own.
cv::Rect2d MtbPersonAt(int person, int frame) {
  const double x = std::fmod(80.0 + 170.0 * person + 3.0 * frame * (person % 2 ? 1 : -1) + 3840.0, 1920.0 - 120.0);
  return {x, 300.0 + 40.0 * (person % 3), 110.0, 300.0};
}

std::vector<vxa::ObjectDetection> MtbPersons(int frame) {
  std::vector<vxa::ObjectDetection> out;
  for (int p = 0; p < kMtbPeople; ++p) {
    vxa::ObjectDetection d;
    d.box = MtbPersonAt(p, frame);
    d.class_id = 0;
    d.label = "person";
    d.score = 0.9f;
    out.push_back(d);
  }
  return out;
}

cv::Mat MtbFrame(int frame) {
  cv::Mat image(1080, 1920, CV_8UC3, cv::Scalar(70, 90, 80));
  for (int p = 0; p < kMtbPeople; ++p) {
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(p * 17, 200, 200));
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    const cv::Vec3b c = bgr.at<cv::Vec3b>(0, 0);
    cv::rectangle(image, MtbPersonAt(p, frame), cv::Scalar(c[0], c[1], c[2]), cv::FILLED);
  }
  return image;
}

void BM_HungarianTenTracksTwelveBoxes(benchmark::State& state) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<std::vector<float>> costs(kMtbPeople, std::vector<float>(12));
  for (auto& row : costs) {
    for (float& v : row) v = u(rng);
  }
  std::vector<int> assignment;
  for (auto _ : state) {
    vxa::HungarianAlgorithm solver;
    benchmark::DoNotOptimize(solver.Solve(costs, assignment));
  }
}
BENCHMARK(BM_HungarianTenTracksTwelveBoxes);

void BM_HeadMotTenHeads(benchmark::State& state) {
  vxa::TvkHeadMotWrapperCfg cfg;
  vxa::TvkHeadMotWrapper mot(cfg);
  int frame = 0;
  for (auto _ : state) {
    std::vector<vxa::ObjectDetection> heads = MtbPersons(frame);
    for (auto& h : heads) {
      h.box = cv::Rect2d(h.box.x + 30, h.box.y, 50, 60);
      h.class_id = 4;
      h.label = "head";
    }
    mot.Update(heads, frame++);
    benchmark::DoNotOptimize(mot.GetActiveTracks().size());
  }
}
BENCHMARK(BM_HeadMotTenHeads);

void BM_PersonMotStepTenPeople1080p(benchmark::State& state) {
  vxa::g_log_level = vxa::kVxaLogError;
  vxa::TvkPersonMotWrapper mot(-1, -1);
  mot.CreateTracker({}, std::make_shared<MtbNoDetector>(), std::make_shared<MtbColourReID>());
  int frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const cv::Mat image = MtbFrame(frame);
    const std::vector<vxa::ObjectDetection> persons = MtbPersons(frame);
    state.ResumeTiming();
    mot.UpdatePersonWithFace(image, persons, {}, frame);
    ++frame;
    benchmark::DoNotOptimize(mot.GetActiveTracks().size());
  }
  state.counters["tracks"] = static_cast<double>(mot.next_track_id_);
}
BENCHMARK(BM_PersonMotStepTenPeople1080p)->Unit(benchmark::kMillisecond);

// The heads of the ten people, as a head detector would give them.
class MtbHeadDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat&, std::vector<vxa::ObjectDetection>& out, bool) override {
    out.clear();
    for (int p = 0; p < kMtbPeople; ++p) {
      const cv::Rect2d b = MtbPersonAt(p, frame);
      vxa::ObjectDetection d;
      d.box = cv::Rect2d(b.x + 30, b.y, 50, 60);
      // A single-class head model answers its class 0.
      d.class_id = 0;
      d.label = "head";
      d.score = 0.8f;
      out.push_back(d);
    }
    return 0;
  }
  int frame = 0;
};

class MtbProcessor : public vxa::TvkMultiPlaneProcessor {
 public:
  int Init(const cv::Mat&, long long, const cv::Rect_<double>&, std::string) override { return 0; }
  int Update(const cv::Mat&, long long, const cv::Rect_<double>&) override { return 0; }
  cv::Rect_<double> GetTargetPosition() override { return {}; }
  cv::Rect2d GetMergeTrackedBox(const cv::Size&) const override { return {}; }
  cv::Rect2d MergeTrackedBoxProcess(const cv::Rect2d& b) override { return b; }
};

// Persons with the seven head-and-shoulder landmarks of a pose detector.
std::vector<vxa::ObjectDetection> MtbPosedPersons(int frame) {
  std::vector<vxa::ObjectDetection> out = MtbPersons(frame);
  for (auto& d : out) {
    const float x = static_cast<float>(d.box.x), y = static_cast<float>(d.box.y);
    const cv::Point2f nose(x + 55, y + 30);
    d.keypoints = {nose, nose, nose, {x + 35, y + 30}, {x + 75, y + 30}, {x + 10, y + 80}, {x + 100, y + 80}};
    d.keypoint_scores.assign(7, 0.9f);
  }
  return out;
}

// One multi-plane frame with ten people at 1080p: a person step with the
// landmark update on every fourth frame, a head step (on the crop around the
// targets) with the head assignment on the others.
void BM_MultiPlaneFrameTenPeople1080p(benchmark::State& state) {
  vxa::g_log_level = vxa::kVxaLogError;
  MtbProcessor p;
  auto heads = std::make_shared<MtbHeadDetector>();
  p.head_detector_ = heads;
  p.config_ = std::make_shared<vxa::TvkMultiPersonTrackerConfig>();
  p.config_->use_head_crop_ = true;
  p.person_mot_ = std::make_shared<vxa::TvkPersonMotWrapper>(-1, -1);
  p.person_mot_->CreateTracker({}, std::make_shared<MtbNoDetector>(), std::make_shared<MtbColourReID>());
  p.target_ids_ = std::make_shared<vxa::TvkMultiPlaneTracker::TargetIdSet>();
  p.head_infos_ = std::make_shared<vxa::TvkMultiPlaneTracker::HeadInfoMap>();
  int frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const cv::Mat image = MtbFrame(frame);
    const std::vector<vxa::ObjectDetection> persons = MtbPosedPersons(frame);
    heads->frame = frame;
    state.ResumeTiming();
    p.frame_count_ = frame;
    if (frame % 4 == 0) {
      p.person_mot_->UpdatePersonWithFace(image, persons, {}, frame);
      p.target_ids_->clear();
      for (const auto& t : p.person_mot_->GetActiveTracks()) p.target_ids_->insert(t->id_);
      p.UpdateTrackedBoxes(image, true);
    } else {
      p.UpdateHeadDetection(image, 0.1f);
      p.UpdateTrackedBoxes(image, false);
    }
    ++frame;
    benchmark::DoNotOptimize(p.GetTrackedBoxes().size());
  }
  state.counters["heads"] = static_cast<double>(p.head_infos_->size());
}
BENCHMARK(BM_MultiPlaneFrameTenPeople1080p)->Unit(benchmark::kMillisecond);

// The persons of a pose detector, landmarks included.
class MtbPosedPersonDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat&, std::vector<vxa::ObjectDetection>& out, bool) override {
    out = MtbPosedPersons(frame);
    return 0;
  }
  int frame = 0;
};

// One frame of the no-lead multi-person tracker with ten people at 1080p:
// head detection on a crop around the last people on odd frames, the person
// detector's landmark heads matched to the head tracks on even frames, the
// head multi-object update, the counting and the smoothed union.
void BM_NoLeadTrackerFrameTenPeople1080p(benchmark::State& state) {
  vxa::g_log_level = vxa::kVxaLogError;
  vxa::TvkNoLeadMultiPersonTracker t;
  auto heads = std::make_shared<MtbHeadDetector>();
  auto persons = std::make_shared<MtbPosedPersonDetector>();
  auto config = std::make_shared<vxa::TvkMultiPersonTrackerConfig>();
  config->use_head_crop_ = true;
  config->use_box_smoothing_ = true;
  t.SetConfig(config);
  t.head_detector_ = heads;
  t.person_detector_ = persons;
  t.head_mot_ = std::make_shared<vxa::TvkHeadMotWrapper>(vxa::TvkHeadMotWrapperCfg{});
  t.box_filter_ = std::make_shared<vxa::BoxKalmanFilter>(10.0f);
  int frame = 0;
  long long timestamp = 0;
  t.Init(MtbFrame(0), timestamp, {}, "person");
  for (auto _ : state) {
    state.PauseTiming();
    const cv::Mat image = MtbFrame(frame);
    heads->frame = persons->frame = frame;
    state.ResumeTiming();
    timestamp += 33;
    benchmark::DoNotOptimize(t.Update(image, timestamp, {}));
    ++frame;
  }
  state.counters["framed"] = static_cast<double>(t.GetTrackedBoxes().size());
}
BENCHMARK(BM_NoLeadTrackerFrameTenPeople1080p)->Unit(benchmark::kMillisecond);

// One frame of the lead tracker with ten people at 1080p, all of them
// targets: a person step (detection on the crop around the targets,
// association, person tracker update, search regions) every third frame, a
// head step with the head assignment on the others, then the framing box
// through the smoothing filter.
void BM_LeadTrackerFrameTenPeople1080p(benchmark::State& state) {
  vxa::g_log_level = vxa::kVxaLogError;
  vxa::TvkLeadMultiPersonTracker t;
  auto heads = std::make_shared<MtbHeadDetector>();
  auto persons = std::make_shared<MtbPosedPersonDetector>();
  t.head_detector_ = heads;
  t.person_detector_ = persons;
  t.config_ = std::make_shared<vxa::TvkMultiPersonTrackerConfig>();
  t.config_->use_head_crop_ = true;
  t.config_->use_detection_crop_ = true;
  t.config_->person_step_interval_ = 3;
  t.person_mot_ = std::make_shared<vxa::TvkPersonMotWrapper>(-1, -1);
  t.person_mot_->CreateTracker({}, persons, std::make_shared<MtbColourReID>());
  t.target_ids_ = std::make_shared<vxa::TvkMultiPlaneTracker::TargetIdSet>();
  t.head_infos_ = std::make_shared<vxa::TvkMultiPlaneTracker::HeadInfoMap>();
  t.box_filter_ = std::make_shared<vxa::BoxKalmanFilter>(1.0f);
  const cv::Mat first = MtbFrame(0);
  t.UpdatePersonMot(first);
  const cv::Rect2d lead = MtbPersonAt(0, 0);
  t.Init(first, 0, cv::Rect2d(lead.x + 30, lead.y, 50, 60), "person");
  for (const auto& track : t.person_mot_->GetActiveTracks()) t.target_ids_->insert(track->id_);
  int frame = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const cv::Mat image = MtbFrame(frame);
    heads->frame = persons->frame = frame;
    state.ResumeTiming();
    benchmark::DoNotOptimize(t.Update(image, 33LL * frame, {}));
    ++frame;
  }
  state.counters["targets"] = static_cast<double>(t.target_ids_->size());
}
BENCHMARK(BM_LeadTrackerFrameTenPeople1080p)->Unit(benchmark::kMillisecond);

// One frame of the registry's multi-person tracker with ten people at
// 1080p: the no-lead tracker's frame, then its tracked boxes and target
// position taken over and the collective box of the heads.
void BM_MultiPersonTrackerFrameTenPeople1080p(benchmark::State& state) {
  vxa::g_log_level = vxa::kVxaLogError;
  vxa::TvkMultiPersonTracker t;
  auto heads = std::make_shared<MtbHeadDetector>();
  auto persons = std::make_shared<MtbPosedPersonDetector>();
  t.config_ = std::make_shared<vxa::TvkMultiPersonTrackerConfig>();
  t.config_->use_head_crop_ = true;
  t.head_detector_ = t.light_head_detector_ = heads;
  t.person_detector_ = persons;
  vxa::TvkHeadMotWrapperCfg head_cfg;
  head_cfg.update_hook = &vxa::TvkMultiPersonTracker::KeepMeasuredBoxOnVirtual;
  t.head_mot_ = std::make_shared<vxa::TvkHeadMotWrapper>(head_cfg);
  t.ShareWithTrackers();
  int frame = 0;
  t.Init(MtbFrame(0), 0, {}, "person");
  for (auto _ : state) {
    state.PauseTiming();
    const cv::Mat image = MtbFrame(frame);
    heads->frame = persons->frame = frame;
    state.ResumeTiming();
    benchmark::DoNotOptimize(t.Update(image, 33LL * (frame + 1), {}));
    ++frame;
  }
  state.counters["framed"] = static_cast<double>(t.GetRangeValidBox().size());
}
BENCHMARK(BM_MultiPersonTrackerFrameTenPeople1080p)->Unit(benchmark::kMillisecond);

}  // namespace
