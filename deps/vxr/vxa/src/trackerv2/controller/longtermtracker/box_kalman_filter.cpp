#include "trackerv2/controller/longtermtracker/box_kalman_filter.h"

#include <cmath>

#include "util/vxa_log.h"

namespace vxa {

namespace {

bool BoxKalmanMeasurable(const cv::Rect2d& b) {
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
         b.width > 0 && b.height > 0;
}

// Zero-filled, or left by a refused Init: no area and aspect to rebuild a box from.
bool BoxKalmanHoldsBox(const ZedeGeneralKalFlt& f) {
  return std::isfinite(f.x[0]) && std::isfinite(f.x[1]) && f.x[2] > 0 && f.x[3] > 0 && std::isfinite(f.x[2]) &&
         std::isfinite(f.x[3]);
}

}  // namespace

BoxKalmanFilter::BoxKalmanFilter(float noise) {
  filter_.SetSystemDefaultParam(1.0f);
  filter_.SetSystemDefaultParam(noise);
}

cv::Rect2d BoxKalmanFilter::Init(const cv::Rect2d& box) {
  if (!BoxKalmanMeasurable(box)) {
    VXA_LOGW("box filter: refused a box of %f x %f\n", box.width, box.height);
    return box;
  }
  return filter_.Init(box);
}

cv::Rect2d BoxKalmanFilter::Update(const cv::Rect2d& box) {
  if (!BoxKalmanHoldsBox(filter_)) return Init(box);
  if (!BoxKalmanMeasurable(box)) {
    VXA_LOGW("box filter: refused a box of %f x %f\n", box.width, box.height);
    return ZedeGeneralKalFlt::StateToBox(filter_.x);
  }
  filter_.Propagate();
  return filter_.Update(box);
}

}  // namespace vxa
