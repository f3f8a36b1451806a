/*
 * Keeps a bounded queue of per-frame detections and links a given detection back through it, one
 * frame at a time. Update stores a frame at the front; GetPreDets walks from there towards older
 * frames and stops at the first one without an acceptable match. A frame has to be queried before
 * it is stored, or the detection finds itself at distance 0.
 */
#include "trackerv2/prev_detections.h"

#include <algorithm>
#include <cmath>

#include "trackerv2/box_util.h"

namespace vxa {
namespace basketball_ae {

PrevDetections::PrevDetections(int capacity) : capacity_(capacity) {
  // The queue starts full of empty frames, which end the walk, so a chain cannot be complete
  // before capacity_ updates.
  if (capacity_ > 0) frames_.resize(static_cast<size_t>(capacity_));
  chain_.reserve(static_cast<size_t>(std::max(capacity_, 0)) + 1);
}

void PrevDetections::Update(const std::vector<ObjectDetection>& detections) {
  if (capacity_ <= 0) return;
  frames_.push_front(detections);
  while (frames_.size() > static_cast<size_t>(capacity_)) frames_.pop_back();
}

const std::vector<ObjectDetection>& PrevDetections::GetPreDets(const ObjectDetection& detection, bool& complete) {
  chain_.clear();
  chain_.push_back(detection);
  cv::Rect_<double> cur = detection.box;
  int count = 0;
  for (const auto& frame : frames_) {
    if (frame.empty()) break;
    float best = 1.0f;
    const ObjectDetection* choice = nullptr;
    for (const auto& det : frame) {
      // OpenCV's union of rectangles takes the other box when one is empty,
      // which is the enclosing box that the normalisation needs.
      const cv::Rect_<double> e = cur | det.box;
      const double diagonal = std::sqrt(e.width * e.width + e.height * e.height);
      // Centre distance over the enclosing diagonal: 10 x 10 boxes 20 apart give 20 / 31.6 = 0.63
      // and link, 70 apart give 70 / 80.6 = 0.87 and do not.
      const float r = static_cast<float>(BoxUtil::Eud(cur, det.box) / diagonal);
      if (r <= 0.85f && r < best) {
        best = r;
        choice = &det;
      }
    }
    if (!choice) break;
    chain_.push_back(*choice);
    cur = choice->box;
    ++count;
  }
  std::reverse(chain_.begin(), chain_.end());
  // With a capacity of 0 this is true for the detection alone.
  complete = count == capacity_;
  return chain_;
}

}  // namespace basketball_ae
}  // namespace vxa
