#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "mot_scene.h"
#include "roireid/roireid.h"

namespace motscene {

// The colour layout of each region (the made scenes' engineered
// appearance) in place of a trained re-identification network.
class SceneReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    std::vector<vxa::ObjectDetection> dets;
    for (const cv::Rect_<int>& r : regions) dets.push_back(trktest::Det(r.x, r.y, r.width, r.height));
    std::vector<cv::Mat> rows;
    motscene::HistFeatures(image, dets, rows);
    features->release();
    for (const cv::Mat& row : rows) features->push_back(row);
    return 0;
  }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&, const std::vector<cv::Rect_<int>>&,
                cv::Mat*) override {
    return 1;
  }
};

}  // namespace motscene
