#include "trackerv2/box_ruler.h"

#include "trackerv2/box_util.h"

namespace vxa {

namespace {
// A negative size would wrap around to a huge width: it counts as 0.
uint64_t RulerSize(int v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }
}  // namespace

BoxRuler::BoxRuler(int frame_width, int frame_height, bool panorama)
    : width(RulerSize(frame_width)), height(RulerSize(frame_height)), is_panorama(panorama) {}

double BoxRuler::GetGiouDist(const cv::Rect_<double>& track_box, const cv::Rect_<double>& det_box) const {
  cv::Rect_<double> a = track_box;
  cv::Rect_<double> b = det_box;
  if (is_panorama) {
    const double d = (a.x + a.width / 2.0) - (b.x + b.width / 2.0);
    const double w = static_cast<double>(width);
    if (d > w / 2.0) {
      b.x += w;
    } else if (d < -w / 2.0) {
      a.x += w;
    }
  }
  return 1.0 - BoxUtil::GIOU(a, b);
}

double BoxRuler::GetDiouDist(const cv::Rect_<double>& track_box, const cv::Rect_<double>& det_box) const {
  return 1.0 - BoxUtil::DIOU(track_box, det_box);
}

}  // namespace vxa
