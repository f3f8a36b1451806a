/*
 * Box checks, score-series filters and image sizing for the analysis modules. GetScore turns
 * sampled scores into per-frame series, and HandleBorder then can zero the frames outside the
 * sampled span. The smoothing functions return their input unchanged when the window does not fit,
 * so short series pass through.
 */
#include "application/dynamic_ae/utils/module_util.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "util/util_functions.h"

namespace vxa {
namespace dynamic_ae {

bool IsBoxAvailable(const cv::Rect2d& box, const cv::Size& image, float min_ratio) {
  const int32_t w = static_cast<int32_t>(std::ceil(box.x + box.width)) - static_cast<int32_t>(std::ceil(box.x));
  const int32_t h = static_cast<int32_t>(std::ceil(box.y + box.height)) - static_cast<int32_t>(std::ceil(box.y));
  const float wr = static_cast<float>(w) / static_cast<float>(image.width);
  const float hr = static_cast<float>(h) / static_cast<float>(image.height);
  const float m = std::min(wr, hr);
  // The tolerance lets a ratio equal to min_ratio pass despite float rounding.
  return m > min_ratio || static_cast<double>(std::fabs(m - min_ratio)) < 1e-6;
}

// True means the box lies strictly inside the margins. For 1920x1080 and r 0.25, x must exceed 480
// and the right edge stay below 1440; a box starting exactly at 480 fails.
bool FilterBorder(cv::Rect2d box, cv::Size image, float r) {
  const float W = static_cast<float>(image.width);
  const float H = static_cast<float>(image.height);
  return box.x > static_cast<int>(W * r) && box.x + box.width < static_cast<int>(W - W * r) &&
         box.y > static_cast<int>(H * r) && box.y + box.height < static_cast<int>(H - H * r);
}

// Only the first and last id are used, so frame_ids must be ascending. Ids from 5 to 90 with
// frame_count 100 zero frames 0-4 and 91-99 and keep 5 and 90. A series too short for an index
// raises through at().
void HandleBorder(std::vector<float>& first, std::vector<float>& second, const std::vector<int>& frame_ids,
                  int frame_count) {
  if (frame_ids.empty()) return;
  const int lo = std::min(std::max(frame_ids.front(), 0), frame_count);
  const int hi = std::min(std::max(frame_ids.back(), 0), frame_count);
  for (int i = 0; i < lo; ++i) {
    first.at(static_cast<size_t>(i)) = 0.f;
    second.at(static_cast<size_t>(i)) = 0.f;
  }
  for (int i = hi + 1; i < frame_count; ++i) {
    first.at(static_cast<size_t>(i)) = 0.f;
    second.at(static_cast<size_t>(i)) = 0.f;
  }
}

void HandleBorder(FullModuleItem& item, const std::vector<int>& frame_ids, int frame_count) {
  HandleBorder(item.ori_score, item.pps_score, frame_ids, frame_count);
}

std::vector<float> MedianSmooth(const std::vector<float>& series, float a, float b) {
  // The | 1 makes the window odd: 4 * 1.5 gives 6, then 7. A negative product stays negative and
  // becomes a huge unsigned value below, so the series is returned as is.
  const int window = static_cast<int>(a * b) | 1;
  if (static_cast<size_t>(window) <= series.size()) return MedianFilt<float>(series, window);
  return series;
}

// Smoothing runs on the sampled scores before interpolation, so the window counts samples, not
// frames. ori_score stays unsmoothed in either case.
void GetScore(FullModuleItem& item, const SampledModuleItem& sampled, int frame_count, float a, float b,
              bool smooth) {
  item.ori_score = LinearInterp<float>(0, frame_count, sampled.frame_ids, sampled.scores);
  if (smooth) {
    item.pps_score = LinearInterp<float>(0, frame_count, sampled.frame_ids, MedianSmooth(sampled.scores, a, b));
  } else {
    item.pps_score = item.ori_score;
  }
}

std::vector<float> MinSmooth(const std::vector<float>& series, int window) {
  // An even window is raised to the next odd one, 4 becoming 5.
  if (window >= 1 && series.size() >= static_cast<size_t>(window)) return MinimumFilt(series, window | 1);
  return series;
}

std::vector<float> MaskFilter(const std::vector<float>& reference, const std::vector<float>& scores,
                              const std::vector<int>& frame_ids, float a, float b, float floor) {
  int w = static_cast<int>(a * b);
  if (w < 2) w = 1;
  const int half = w / 2;
  const int size = static_cast<int>(reference.size());
  std::vector<float> out;
  // Only as many positions as there are scores are gated.
  const size_t count = std::min(frame_ids.size(), scores.size());
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // The window is w frames from s: for w 4 and frame 10 it covers 8 to 11. Clamping both ends
    // keeps the index valid, and a window wholly outside reference leaves the peak at 0.
    const int s = frame_ids[i] - half;
    const int begin = std::max(s, 0);
    const int end = std::min(std::max(s + w, 0), size);
    float m = 0.f;
    for (int k = begin; k < end; ++k) m = std::max(m, reference[static_cast<size_t>(k)]);
    const float t = scores[i];
    if (std::fabs(m - 10.f) < 1e-6f) {
      out.push_back(t < 0.f ? 0.f : t);
    } else if (t < 0.f) {
      out.push_back(0.f);
    } else {
      // NaN is tested explicitly and replaced by floor; in the branch for a peak of 10 it passes
      // through.
      out.push_back(std::isnan(t) ? floor : std::max(t, floor));
    }
  }
  return out;
}

// Works on a copy; the first and last elements are never changed. {0, 10, 0, 10, 10} becomes {0,
// 0, 0, 10, 10}, since adjacent tens protect each other. The comparison with 10 is exact.
std::vector<float> RemoveIsolatedTens(std::vector<float>& series) {
  std::vector<float> out = series;
  if (out.size() < 3) return out;
  for (size_t j = 1; j + 1 < out.size(); ++j) {
    if (out[j] == 10.f && out[j - 1] != 10.f && out[j + 1] != 10.f) out[j] = 0.f;
  }
  return out;
}

// A score of 1 becomes 10, the value MaskFilter and RemoveIsolatedTens test for.
std::vector<float> WeightingScore(const std::vector<float>& series) {
  std::vector<float> out;
  out.reserve(series.size());
  for (float v : series) out.push_back(v * 10.f);
  return out;
}

// Rebuilds both lists together so that index i still refers to the same frame in each. Entries
// beyond the shorter list are dropped.
void FilterEmptyDetResult(std::vector<int>& frame_ids, std::vector<DetResult>& dets) {
  std::vector<int> ids;
  std::vector<DetResult> kept;
  // Only pairs that exist in both lists are considered.
  const size_t count = std::min(frame_ids.size(), dets.size());
  for (size_t i = 0; i < count; ++i) {
    if (!dets[i].confs.empty() && !dets[i].bbox.empty()) {
      ids.push_back(frame_ids[i]);
      kept.push_back(dets[i]);
    }
  }
  frame_ids = std::move(ids);
  dets = std::move(kept);
}

// Returns the scale, by which coordinates in dst can be divided to get back to src. Sides are
// truncated: 1000x501 with long_side 500 gives 500x250. src must not be empty.
float ResizeKeepRation(const cv::Mat& src, int long_side, cv::Mat& dst) {
  const double scale = static_cast<double>(long_side) / static_cast<double>(std::max(src.rows, src.cols));
  const int width = static_cast<int>(static_cast<double>(src.cols) * scale);
  const int height = static_cast<int>(static_cast<double>(src.rows) * scale);
  cv::resize(src, dst, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  return static_cast<float>(scale);
}

// Computes in float where ResizeKeepRation uses double, so the two may truncate to different pixel
// sizes.
cv::Size GetResizedByLongSize(const cv::Size& size, int long_side) {
  const float scale = static_cast<float>(long_side) / static_cast<float>(std::max(size.width, size.height));
  return cv::Size(static_cast<int>(static_cast<float>(size.width) * scale),
                  static_cast<int>(static_cast<float>(size.height) * scale));
}

}  // namespace dynamic_ae
}  // namespace vxa
