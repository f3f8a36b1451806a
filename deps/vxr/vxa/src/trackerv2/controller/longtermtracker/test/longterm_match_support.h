#pragma once

// The short-term algorithm and the detector the long-term tracker tests
// run on made sequences.

#include <memory>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_ball_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_head_tracker.h"
#include "trackerv2/tracker_algorithm.h"

namespace ltmatch {

// A short-term algorithm of our test: normalised cross-correlation of the
// learnt patch in a window around the last box; its score is the peak.
class MatchAlgorithm : public vxa::TrackerAlgorithm {
 public:
  // Like the real algorithms: a start that fails leaves nothing started,
  // and a step before a successful start is refused with 34.
  int Init(const cv::Mat& image, const cv::Rect_<double>& box) override {
    const cv::Rect r = cv::Rect(box) & cv::Rect(0, 0, image.cols, image.rows);
    if (r.area() <= 0) {
      patch_.release();
      return 1;
    }
    patch_ = image(r).clone();
    ++inits;
    return 0;
  }
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    ++steps;
    if (patch_.empty()) return 34;
    const cv::Rect frame(0, 0, image.cols, image.rows);
    const cv::Rect window =
        cv::Rect(static_cast<int>(box.x) - 40, static_cast<int>(box.y) - 40, patch_.cols + 80, patch_.rows + 80) & frame;
    score = 0.0f;
    result = box;
    if (window.width < patch_.cols || window.height < patch_.rows) return 0;
    cv::Mat response;
    cv::matchTemplate(image(window), patch_, response, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(response, nullptr, &best, nullptr, &at);
    result = cv::Rect_<double>(window.x + at.x, window.y + at.y, patch_.cols, patch_.rows);
    score = static_cast<float>(best);
    return 0;
  }
  int ReadParam(const vxt::AlgorithmParam& p) override {
    param = p;
    ++reads;
    return 0;
  }
  vxt::AlgorithmParam param;
  int reads = 0;
  int inits = 0;
  int steps = 0;

 private:
  cv::Mat patch_;
};

// An algorithm whose steps answer what the test sets: a failure code, or a
// weak score at the box it was given; its restarts can be refused.
class ScriptedStepAlgorithm : public MatchAlgorithm {
 public:
  int Init(const cv::Mat& image, const cv::Rect_<double>& box) override {
    ++starts;
    if (refuse_restarts && starts > 1) return 1;
    return MatchAlgorithm::Init(image, box);
  }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    result = box;
    score = step_score;
    return step_code;
  }
  int step_code = 0;
  float step_score = 0.2f;
  bool refuse_restarts = false;
  int starts = 0;
};

// A ball detector that sees every ball of the scene it is told about.
class SceneDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat&, std::vector<vxa::ObjectDetection>& detections, bool) override {
    ++calls;
    detections = balls;
    return 0;
  }
  std::vector<vxa::ObjectDetection> balls;
  int calls = 0;
};

// The ball tracker, its detector a scripted scene.
class ScriptedBallTracker : public vxa::LongTermBallTracker {
 public:
  ScriptedBallTracker(const std::shared_ptr<vxa::TrackerAlgorithm>& a, std::shared_ptr<SceneDetector> balls)
      : LongTermBallTracker(a), balls_(std::move(balls)) {}

 protected:
  std::shared_ptr<vxa::Detector> CreateDetector() override { return balls_; }

 private:
  std::shared_ptr<SceneDetector> balls_;
};

// The head tracker, its head and person detectors scripted scenes.
class ScriptedHeadTracker : public vxa::LongTermHeadTracker {
 public:
  ScriptedHeadTracker(const std::shared_ptr<vxa::TrackerAlgorithm>& a, std::shared_ptr<SceneDetector> heads,
                      std::shared_ptr<SceneDetector> persons)
      : LongTermHeadTracker(a), heads_(std::move(heads)), persons_(std::move(persons)) {}

 protected:
  std::shared_ptr<vxa::Detector> CreateDetector() override { return heads_; }
  std::shared_ptr<vxa::Detector> CreatePersonDetector() override { return persons_; }

 private:
  std::shared_ptr<SceneDetector> heads_;
  std::shared_ptr<SceneDetector> persons_;
};

// A detection of `label` at `box`, scored 0.9.
inline vxa::ObjectDetection Found(const char* label, const cv::Rect_<double>& box) {
  vxa::ObjectDetection d;
  d.label = label;
  d.score = 0.9f;
  d.box = box;
  return d;
}

inline double Iou(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double inter = (a & b).area();
  const double uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0.0;
}

}  // namespace ltmatch
