#pragma once

// Stand-in models for the detection-based tracker tests: detectors and a
// pose estimator that play back scripted answers, a re-identification model
// with scripted distances, and configuration files written per test.

#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../../test/tracker_test_support.h"
#include "detector/detector.h"
#include "pose_estimator/2d/pose_estimator.h"
#include "roireid/roireid.h"

namespace dtrtest {

using trktest::Det;

// Plays back one detection list per call (the last one is repeated); a
// status other than 0 is returned without detections.
class ScriptedDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool) override {
    last_input = image.clone();
    ++calls;
    if (status != 0) return status;
    if (script.empty()) return 0;
    const std::vector<vxa::ObjectDetection> next = script.front();
    if (script.size() > 1) script.pop_front();
    detections.insert(detections.end(), next.begin(), next.end());
    return 0;
  }
  void Push(const std::vector<vxa::ObjectDetection>& list) { script.push_back(list); }

  std::deque<std::vector<vxa::ObjectDetection>> script;
  int status = 0;
  int calls = 0;
  cv::Mat last_input;
};

class ScriptedReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int DoRoiReID(const cv::Mat& image1, const std::vector<cv::Rect_<int>>& query, const cv::Mat&,
                const std::vector<cv::Rect_<int>>& gallery, cv::Mat* distances) override {
    ++calls;
    gallery_size = gallery.size();
    query_size = query.size();
    query_image = image1.clone();
    query_box = query.empty() ? cv::Rect() : query[0];
    if (status != 0 && !fills_on_failure) return status;
    *distances = cv::Mat(1, static_cast<int>(gallery.size()), CV_32FC1, cv::Scalar(1.0f));
    for (size_t i = 0; i < gallery.size() && i < row.size(); ++i) distances->at<float>(0, static_cast<int>(i)) = row[i];
    return status;
  }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>&, cv::Mat*) override { return 1; }

  std::vector<float> row;
  int status = 0;
  // A failing model that still writes its distances.
  bool fills_on_failure = false;
  int calls = 0;
  size_t gallery_size = 0, query_size = 0;
  cv::Mat query_image;
  cv::Rect query_box;
};

class ScriptedPose : public vxa::PoseEstimator {
 public:
  int IsOpen() const override { return 0; }
  int PoseEstimate(const cv::Mat&, const cv::Rect_<double>&, std::vector<vxa::PoseEstimationResult>& out) override {
    if (status != 0) return status;
    out.insert(out.end(), points.begin(), points.end());
    return 0;
  }
  // Seventeen keypoints with the shoulders (5 and 6) at the given places.
  void Shoulders(float x5, float y5, float x6, float y6) {
    points.assign(17, vxa::PoseEstimationResult{});
    points[5].point = {x5, y5};
    points[6].point = {x6, y6};
  }
  std::vector<vxa::PoseEstimationResult> points;
  int status = 0;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline bool Exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace dtrtest
