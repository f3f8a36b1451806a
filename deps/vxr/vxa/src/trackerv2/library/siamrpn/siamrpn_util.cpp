/*
 * Provides the geometry and weighting used around the SiamRPN networks: cutting a patch from a
 * frame, laying out the anchors, and computing the cosine window and the shape penalty. The
 * functions keep no state between calls. Anchors and penalties are flat lists, and the penalty
 * list follows the order of the boxes it is given.
 */
#include "trackerv2/library/siamrpn/siamrpn_util.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "trackerv2/library/siamrpn/siamrpn_config.h"

namespace vxt {

namespace {

// Nearest integer, halves away from zero.
int Nearest(float v) { return static_cast<int>(std::lround(v)); }

// Folds a positive ratio to at least 1, so that shrinking and growing count alike: 0.5 and 2 both
// give 2.
float Change(float r) { return r < 1.f / r ? 1.f / r : r; }

// Size of a box after half the sum of its sides is added to each side: 64 x 64 gives sqrt(128 *
// 128) = 128.
float Sz(float a, float b) {
  const float q = (a + b) * 0.5f;
  return std::sqrt((a + q) * (b + q));
}

}  // namespace

cv::Mat GetSamplePatch(cv::Mat image, cv::Point_<float> centre, const int& crop_side, const int& out_side) {
  if (image.empty() || crop_side <= 0 || out_side <= 0) return cv::Mat();
  // A centre that is not finite, or so far away that the crop cannot touch
  // the image, gives an all-black patch without padding the image by the
  // distance.
  const double reach = static_cast<double>(crop_side) + image.cols + image.rows;
  // NaN compares false with any bound, so the distance tests alone would let it through to the
  // rounding.
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || std::abs(centre.x) > reach ||
      std::abs(centre.y) > reach) {
    return cv::Mat::zeros(out_side, out_side, image.type());
  }
  const int s = crop_side;
  // For a side of 255 this is 126, so a centre at x = 100 gives x1 = -26 and x2 = 229, and at
  // least 26 pixels of padding.
  const float c = static_cast<float>(s / 2 - 1);
  const int x1 = Nearest(centre.x - c);
  const int y1 = Nearest(centre.y - c);
  const int x2 = Nearest(centre.x - c + static_cast<float>(s));
  const int y2 = Nearest(centre.y - c + static_cast<float>(s));
  const int pad = std::max({-x1, -y1, x2 - image.cols, y2 - image.rows});
  const int p = std::max(pad, 0);
  cv::Mat padded;
  if (p > 0) {
    cv::copyMakeBorder(image, padded, p, p, p, p, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  } else {
    padded = image.clone();
  }
  // Both edges are rounded separately, so a side can come out one pixel longer: edges -0.5 and
  // 254.5 become -1 and 255. The resize below absorbs that.
  const cv::Rect region(x1 + p, y1 + p, x2 - x1, y2 - y1);
  // The border is as wide as the largest overhang, so the region always
  // lies inside the padded copy.
  const cv::Mat crop = padded(region);
  cv::Mat out;
  cv::resize(crop, out, cv::Size(out_side, out_side), 0, 0, cv::INTER_LINEAR);
  return out;
}

void CreateAnchors(const int& score_size, std::vector<Anchor>& anchors) {
  anchors.clear();
  const int n = score_size;
  if (n <= 0) return;
  static const float kShapes[kAnchorShapes][2] = {{104, 32}, {88, 40}, {64, 64}, {40, 80}, {32, 96}};
  // Centres the grid on 0: for n = 25 it is -96, so centres run from -96 to 96 and cell 12 lies at
  // 0.
  const float ori = static_cast<float>(-(n / 2) * 8);
  anchors.reserve(static_cast<size_t>(kAnchorShapes) * static_cast<size_t>(n) * static_cast<size_t>(n));
  for (const auto& shape : kShapes) {
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) {
        anchors.push_back({static_cast<float>(k * 8) + ori, static_cast<float>(j * 8) + ori, shape[0], shape[1]});
      }
    }
  }
}

void CalculateHann(const cv::Size_<int>& size, cv::Mat& window) {
  // Rises from 0 at the ends to 1 in the middle: five samples are 0, 0.5, 1, 0.5, 0. A negative
  // length gives an empty list.
  auto hann = [](int m) {
    std::vector<float> v(static_cast<size_t>(std::max(m, 0)));
    for (int i = 0; i < m; ++i) {
      v[static_cast<size_t>(i)] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * CV_PI * i / (m - 1))));
    }
    return v;
  };
  const std::vector<float> hw = hann(size.width);
  const std::vector<float> hh = hann(size.height);
  window.create(std::max(size.height, 0), std::max(size.width, 0), CV_32F);
  for (int r = 0; r < size.height; ++r) {
    float* row = window.ptr<float>(r);
    for (int c = 0; c < size.width; ++c) row[c] = hh[static_cast<size_t>(r)] * hw[static_cast<size_t>(c)];
  }
}

// Both factors are at least 1, so a box with the target's size and ratio gets 1 and others get
// less. Twice the size at the same ratio gives exp(-0.14), about 0.87, with the default penalty_k.
// The target's sides and crop_side must be positive, since they are divided by.
std::vector<float> CreatePenalty(const float& target_w, const float& target_h, const std::vector<Anchor>& boxes,
                                 const float& crop_side, const SiamrpnTrackerConfig& config) {
  const float e = static_cast<float>(config.exemplar_size);
  const float k = config.penalty_k;
  const float w = target_w * e / crop_side;
  const float h = target_h * e / crop_side;
  const float target_sz = Sz(w, h);
  const float target_ratio = target_w / target_h;
  std::vector<float> penalty;
  penalty.reserve(boxes.size());
  for (const Anchor& b : boxes) {
    const float s = Change(Sz(b.w, b.h) / target_sz);
    // A box of width 0 and positive height has ratio 0, which folds to infinity and makes its
    // penalty 0.
    const float r = Change((b.w / b.h) / target_ratio);
    penalty.push_back(std::exp(-(r * s - 1.f) * k));
  }
  return penalty;
}

}  // namespace vxt
