#include "trackerv2/box_util.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/vxa_log.h"

namespace vxa {

namespace {

double BoxArea(const cv::Rect_<double>& r) { return r.width * r.height; }

bool BoxIsEmpty(const cv::Rect_<double>& r) { return !(r.width > 0.0) || !(r.height > 0.0); }

// Degenerate boxes give a divisor that is not positive; their share is 0
// rather than a value that is not a number.
double BoxShare(double num, double den) { return den > 0.0 ? num / den : 0.0; }

cv::Rect_<double> EnclosingBox(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  if (BoxIsEmpty(a)) return b;
  if (BoxIsEmpty(b)) return a;
  const double x0 = std::min(a.x, b.x);
  const double y0 = std::min(a.y, b.y);
  const double x1 = std::max(a.x + a.width, b.x + b.width);
  const double y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

double BoxUnion(const cv::Rect_<double>& a, const cv::Rect_<double>& b, double inter) {
  return BoxArea(a) + BoxArea(b) - inter;
}

}  // namespace

double BoxUtil::Intersection(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double iw = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double ih = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return (iw > 0.0 && ih > 0.0) ? iw * ih : 0.0;
}

double BoxUtil::IOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double inter = Intersection(a, b);
  return BoxShare(inter, BoxUnion(a, b, inter));
}

double BoxUtil::GIOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double inter = Intersection(a, b);
  const double uni = BoxUnion(a, b, inter);
  const double enclosing = BoxArea(EnclosingBox(a, b));
  return BoxShare(inter, uni) - BoxShare(enclosing - uni, enclosing);
}

double BoxUtil::IOA(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  return BoxShare(Intersection(a, b), BoxArea(a));
}

double BoxUtil::IOSmaller(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double inter = Intersection(a, b);
  const double p = BoxShare(inter, BoxArea(a));
  const double q = BoxShare(inter, BoxArea(b));
  return q > p ? q : p;
}

double BoxUtil::HIOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double inter = Intersection(a, b);
  if (inter == 0.0) return 0.0;
  const double iou = BoxShare(inter, BoxUnion(a, b, inter));
  const double bottom_a = a.y + a.height;
  const double bottom_b = b.y + b.height;
  const double ih = std::min(bottom_a, bottom_b) - std::max(a.y, b.y);
  const double eh = std::max(bottom_a, bottom_b) - std::min(a.y, b.y);
  return static_cast<float>(iou * ih / (eh + std::numeric_limits<double>::epsilon()));
}

double BoxUtil::AreaRatio(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double r = BoxArea(a) / BoxArea(b);
  const double ratio = (1.0 / r > r) ? 1.0 / r : r;
  if (std::isnan(ratio)) return std::numeric_limits<double>::infinity();
  return ratio;
}

double BoxUtil::DIOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double ratio = AreaRatio(a, b);
  const double size_credit = std::isinf(ratio) ? 0.0 : IOU(a, b) * std::sqrt(std::min(1.0 / ratio, ratio));
  const double dx = (a.x + a.width / 2.0) - (b.x + b.width / 2.0);
  const double dy = (a.y + a.height / 2.0) - (b.y + b.height / 2.0);
  const cv::Rect_<double> e = EnclosingBox(a, b);
  const double diag2 = e.width * e.width + e.height * e.height;
  return size_credit - (dx * dx + dy * dy) / (diag2 + 0.01);
}

double BoxUtil::Eud(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double dx = (a.x + a.width / 2.0) - (b.x + b.width / 2.0);
  const double dy = (a.y + a.height / 2.0) - (b.y + b.height / 2.0);
  return std::sqrt(dx * dx + dy * dy);
}

bool BoxUtil::IsCrowded(const std::vector<cv::Rect_<double>>& boxes, int index) {
  if (boxes.empty()) return false;
  if (index < 0 || static_cast<size_t>(index) >= boxes.size()) {
    VXA_LOGE("box index %d outside a list of %zu boxes", index, boxes.size());
    return false;
  }
  const cv::Rect_<double>& target = boxes[static_cast<size_t>(index)];
  for (size_t j = 0; j < boxes.size(); ++j) {
    if (j == static_cast<size_t>(index)) continue;
    if (IOA(target, boxes[j]) > 0.1) return true;
    if (GIOU(target, boxes[j]) > 0.05) return true;
  }
  return false;
}

bool BoxUtil::IsCrowded(const cv::Rect_<double>& box, const std::vector<cv::Rect_<double>>& boxes) {
  const size_t n = boxes.size();
  if (n < 2) return false;
  // Pairwise IoU of the list, column-major, 0 on the diagonal.
  std::vector<double> pair_iou(n * n, 0.0);
  for (size_t j = 0; j < n; ++j) {
    for (size_t i = 0; i < n; ++i) {
      if (i != j) pair_iou[j * n + i] = IOU(boxes[i], boxes[j]);
    }
  }
  std::vector<size_t> candidates;
  double best = -1.0;
  size_t best_index = n;
  for (size_t j = 0; j < n; ++j) {
    const double g = GIOU(box, boxes[j]);
    if (g > 0.0) candidates.push_back(j);
    if (g > best) {
      best = g;
      best_index = j;
    }
  }
  if (candidates.empty()) {
    if (best_index == n) return false;
    candidates.push_back(best_index);
  }
  for (size_t q : candidates) {
    for (size_t k = 0; k < n; ++k) {
      if (pair_iou[k * n + q] > 0.05) return true;
    }
  }
  return false;
}

}  // namespace vxa
