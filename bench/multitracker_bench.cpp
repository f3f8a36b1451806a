// Per-frame time of the multi-person building blocks with ten people: the
// Hungarian assignment of ten tracks to twelve boxes, one head multi-object
// tracker update, and one person step of the person multi-object tracker on
// a 1080p frame, its appearance from a colour-histogram embedding of the
// person boxes. Run on two cores: taskset -c 4,5 bench_multitracker

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "roireid/roireid.h"
#include "trackerv2/controller/multitracker/hungarian_match.h"
#include "trackerv2/controller/multitracker/tvk_head_mot.h"
#include "trackerv2/controller/multitracker/tvk_person_mot.h"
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

}  // namespace
