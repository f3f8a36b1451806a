#pragma once

// Stand-ins of the head tracker tests: a tracking algorithm that moves the
// box by a script, a re-identification model with planted feature rows,
// a head detector that reports the part of the frame it was shown, and
// access to the tracker's state.

#include <deque>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "detection_tracker_test_support.h"
#include "roireid/roireid.h"
#include "trackerv2/controller/longtermtracker/tvk_head_tracker.h"
#include "trackerv2/tracker_algorithm.h"

namespace vxa {

struct TvkHeadTrackerProbe {
  static cv::Rect_<double>& target(TvkHeadTracker& t) { return t.target_box_; }
  static std::shared_ptr<Detector>& person(TvkHeadTracker& t) { return t.person_detector_; }
  static std::shared_ptr<Detector>& head_detector(TvkHeadTracker& t) { return t.head_detector_; }
  static cv::Rect_<double>& head(TvkHeadTracker& t) { return t.head_box_; }
  static cv::Mat& pos(TvkHeadTracker& t) { return t.pos_feats_; }
  static cv::Mat& neg(TvkHeadTracker& t) { return t.neg_feats_; }
  static std::vector<cv::Mat>& pos_crops(TvkHeadTracker& t) { return t.pos_crops_; }
  static int& status(TvkHeadTracker& t) { return t.status_; }
  static int& near(TvkHeadTracker& t) { return t.near_detection_count_; }
  static int& misses(TvkHeadTracker& t) { return t.head_miss_count_; }
  static int& hits(TvkHeadTracker& t) { return t.head_hit_count_; }
  static std::vector<cv::Rect_<double>>& history(TvkHeadTracker& t) { return t.head_history_; }
  static int& frame(TvkHeadTracker& t) { return t.frame_count_; }
  static vxa::TvkHeadTrackerConfig& config(TvkHeadTracker& t) { return t.config_; }
  static bool& ready(TvkHeadTracker& t) { return t.algorithm_ready_; }
  static void debug(TvkHeadTracker& t, bool view, bool save, const std::string& dir) {
    t.debug_view_ = view;
    t.debug_save_ = save;
    t.debug_dir_ = dir;
  }
};

}  // namespace vxa

namespace tvktest {

// Moves the box by (dx, dy) per step; steps listed in `fail` fail.
class ScriptedAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>& box) override {
    ++inits;
    last_init = box;
    return init_status;
  }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    ++updates;
    if (fail_all) return 7;
    result = box + cv::Point_<double>(dx, dy);
    score = 1.0f;
    return 0;
  }
  int init_status = 0;
  int inits = 0, updates = 0;
  bool fail_all = false;
  double dx = 0, dy = 0;
  cv::Rect_<double> last_init;
};

// Answers every region with the planted row of the first listed region it
// equals (by its centre's nearest planted centre), or with `rows` as given.
class PlantedReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return 1;
  }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    seen = regions;
    ++calls;
    if (status != 0) return status;
    if (!fixed.empty()) {
      *features = fixed.clone();
      return 0;
    }
    *features = cv::Mat(static_cast<int>(regions.size()), dims, CV_32FC1, cv::Scalar(0));
    for (size_t i = 0; i < regions.size(); ++i) {
      const cv::Point2d c(regions[i].x + regions[i].width / 2.0, regions[i].y + regions[i].height / 2.0);
      double best = 1e18;
      for (const auto& p : planted) {
        const double d = cv::norm(c - p.first);
        if (d < best) {
          best = d;
          p.second.copyTo(features->row(static_cast<int>(i)));
        }
      }
    }
    return 0;
  }
  // A row pointing along axis `axis`, tilted towards axis+1 by `tilt`.
  static cv::Mat Axis(int axis, float tilt = 0.0f, int dims = 8) {
    cv::Mat r(1, dims, CV_32FC1, cv::Scalar(0));
    r.at<float>(0, axis) = 1.0f;
    r.at<float>(0, (axis + 1) % dims) = tilt;
    return r;
  }
  void Plant(cv::Point2d centre, const cv::Mat& row) { planted.emplace_back(centre, row.clone()); }

  int dims = 8;
  std::vector<std::pair<cv::Point2d, cv::Mat>> planted;
  cv::Mat fixed;
  int status = 0;
  int calls = 0;
  std::vector<cv::Rect_<int>> seen;
};

// Reports `heads` (frame coordinates) moved into the view it is given, and
// keeps where that view lay.
class ViewHeadDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool) override {
    cv::Size whole;
    cv::Point ofs;
    image.locateROI(whole, ofs);
    view = cv::Rect(ofs.x, ofs.y, image.cols, image.rows);
    ++calls;
    for (const auto& h : heads) {
      detections.push_back(dtrtest::Det(h.x - ofs.x, h.y - ofs.y, h.width, h.height, 4, "head"));
    }
    return status;
  }
  std::vector<cv::Rect_<double>> heads;
  cv::Rect view;
  int calls = 0;
  int status = 0;
};

}  // namespace tvktest
