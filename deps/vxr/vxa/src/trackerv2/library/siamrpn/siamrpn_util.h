#pragma once

// Helpers shared by the SiamRPN branches: patch crops, the anchor grid of
// the score map, the cosine window and the scale / aspect-ratio penalty.

#include <opencv2/core.hpp>
#include <vector>

namespace vxt {

struct SiamrpnTrackerConfig;

// One anchor of the score map, or one box decoded from it, in search-crop
// pixels with the centre relative to the crop centre.
struct Anchor {
  float cx = 0.f;
  float cy = 0.f;
  float w = 0.f;
  float h = 0.f;
};

// Anchor shapes of the score map, in anchor order.
constexpr int kAnchorShapes = 5;

// The square crop of side crop_side around centre, zero-padded by the same
// width on every side where it leaves the image, resized bilinearly to
// out_side x out_side. Empty when a side is not positive or the image is.
cv::Mat GetSamplePatch(cv::Mat image, cv::Point_<float> centre, const int& crop_side, const int& out_side);

// 5 x n x n anchors, index = shape * n * n + row * n + column.
void CreateAnchors(const int& score_size, std::vector<Anchor>& anchors);

// Outer product of two Hann windows, height rows by width columns, CV_32F.
void CalculateHann(const cv::Size_<int>& size, cv::Mat& window);

// Per box: exp(-(r' s' - 1) k) from the change of size and aspect ratio
// against the target (its size in frame pixels, scaled into the template
// crop of side crop_side).
std::vector<float> CreatePenalty(const float& target_w, const float& target_h, const std::vector<Anchor>& boxes,
                                 const float& crop_side, const SiamrpnTrackerConfig& config);

}  // namespace vxt
