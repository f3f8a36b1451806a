#pragma once

// Engineered stand-ins for the Tvk trackers' models: a detector that finds
// whatever is not the empty background, and a colour embedding in place of
// a trained re-identification network.

#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/object_class.h"
#include "roireid/roireid.h"

namespace tvktest {

// Finds every object that is not the known empty background: the
// difference image, thresholded and closed, one box per large blob. Two
// objects that touch become one box, as a real detector may merge them.
class BackgroundDetector : public vxa::Detector {
 public:
  BackgroundDetector(cv::Mat background, int class_id, std::string label)
      : background_(std::move(background)), class_id_(class_id), label_(std::move(label)) {}
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool) override {
    cv::Mat diff, grey, mask;
    cv::absdiff(image, background_, diff);
    cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, mask, 25, 255, cv::THRESH_BINARY);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const auto& c : contours) {
      const cv::Rect r = cv::boundingRect(c);
      if (r.area() < 600) continue;
      vxa::ObjectDetection d;
      d.box = cv::Rect_<double>(r);
      d.class_id = class_id_;
      d.label = label_;
      d.score = 0.9f;
      detections.push_back(d);
    }
    return 0;
  }

 private:
  cv::Mat background_;
  int class_id_;
  std::string label_;
};

// An engineered colour embedding in place of a trained re-identification
// network (none is installed): the unit-length 8 x 4 x 4 hue, saturation,
// value histogram of the coloured pixels of each region. Like a trained
// network it looks at the animal rather than at the grey field around it;
// a region with no coloured pixel gets a zero row.
class HistogramReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    *features = cv::Mat::zeros(static_cast<int>(regions.size()), 128, CV_32F);
    cv::Mat hsv;
    cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
    for (size_t i = 0; i < regions.size(); ++i) {
      const cv::Rect r = regions[i] & cv::Rect(0, 0, image.cols, image.rows);
      if (r.area() <= 0) return vxa::kRoiReIDBadRegion;
      const cv::Mat part = hsv(r);
      const int channels[] = {0, 1, 2};
      const int sizes[] = {8, 4, 4};
      const float hr[] = {0, 180}, sr[] = {0, 256}, vr[] = {0, 256};
      const float* ranges[] = {hr, sr, vr};
      cv::Mat h;
      cv::Mat coloured;
      cv::inRange(part, cv::Scalar(0, 40, 0), cv::Scalar(180, 255, 255), coloured);
      cv::calcHist(&part, 1, channels, coloured, h, 3, sizes, ranges);
      if (cv::countNonZero(coloured) == 0) continue;
      cv::normalize(cv::Mat(1, 128, CV_32F, h.ptr<float>()), features->row(static_cast<int>(i)), 1.0, 0.0,
                    cv::NORM_L2);
    }
    return 0;
  }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return 1;
  }
};

}  // namespace tvktest
