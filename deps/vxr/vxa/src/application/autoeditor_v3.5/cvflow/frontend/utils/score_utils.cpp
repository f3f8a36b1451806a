/*
 * Turns per-frame detections and sampled scores into smoothed or masked series. Boxes become
 * scores of 0 or 1, WeightingScore lifts them to the 0 to 10 scale, and MaskFilter keeps values
 * only where a mask reaches exactly 10 on that scale. The median and the interpolation work on
 * plain lists, the first by position and the second by frame id. The functions hold no state
 * between calls.
 */
#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "util/vxa_log.h"

namespace vxa {

// The result has the length of the input, and each value is the middle of its sorted window. Zeros
// beyond both ends take part: {4, 9, 2} with kernel 3 gives the windows {0, 4, 9}, {4, 9, 2} and
// {9, 2, 0}, hence {4, 4, 2}. In a list much shorter than the kernel the zeros outnumber the
// values and win, so callers compare the lengths first.
template <typename T>
std::vector<T> MedianFilt(const std::vector<T>& values, int kernel) {
  if (kernel % 2 == 0) {
    VXA_LOGE("Each element of kernel_size should be odd.\n");
    return {};
  }
  if (kernel < 2 || values.size() < 2) return values;
  const int half = kernel / 2;
  const int n = static_cast<int>(values.size());
  std::vector<T> padded(static_cast<size_t>(n + 2 * half), T(0));
  std::copy(values.begin(), values.end(), padded.begin() + half);
  std::vector<T> out(values.size());
  std::vector<T> window(static_cast<size_t>(kernel));
  for (int i = 0; i < n; ++i) {
    std::copy(padded.begin() + i, padded.begin() + i + kernel, window.begin());
    std::stable_sort(window.begin(), window.end());
    out[i] = window[half];
  }
  return out;
}

// Outside the sampled range the nearest end value is held. Between knots the line is followed: ids
// {0, 4} with values {10, 20} give 12.5 at frame 1. An empty range, no ids, or lists of different
// lengths give an empty result.
template <typename T>
std::vector<T> LinearInterp(int first, int last, const std::vector<int>& xs, const std::vector<T>& ys) {
  std::vector<T> out;
  if (first >= last || xs.empty() || xs.size() != ys.size()) return out;
  // Subtracting as size_t wraps to the right count even when `first` is negative: -2 to 3 reserves
  // 5.
  out.reserve(static_cast<size_t>(last) - static_cast<size_t>(first));
  const size_t n = xs.size();
  // j: the last sampled position at or before the frame (of repeated ids,
  // the last one), so that the frame lies between xs[j] and xs[j + 1].
  size_t j = 0;
  for (int k = first; k < last; ++k) {
    if (k <= xs.front()) {
      // Up to the first sampled id the first value holds; of ids repeated
      // there, the last value counts at the id itself.
      size_t r = 0;
      while (k == xs.front() && r + 1 < n && xs[r + 1] == xs.front()) ++r;
      out.push_back(ys[r]);
      continue;
    }
    // This test also keeps the code below in range: past it the frame lies before the last id, so
    // xs[j + 1] exists and is greater than xs[j], and the slope never divides by zero.
    if (k >= xs.back()) {
      out.push_back(ys.back());
      continue;
    }
    while (j + 1 < n && xs[j + 1] <= k) ++j;
    // The slope in the value type, the step from the knot in double.
    const T slope = (ys[j + 1] - ys[j]) / static_cast<T>(xs[j + 1] - xs[j]);
    out.push_back(static_cast<T>(static_cast<double>(k - xs[j]) * static_cast<double>(slope) +
                                 static_cast<double>(ys[j])));
  }
  return out;
}

// The template bodies are visible only here, so another value type needs its own instantiation
// lines to link.
template std::vector<float> MedianFilt<float>(const std::vector<float>&, int);
template std::vector<float> LinearInterp<float>(int, int, const std::vector<int>&, const std::vector<float>&);

namespace autoeditor_v3 {
namespace frontend {

int GetInterval(float /*fps*/, int interval) { return interval; }

// Both edges are rounded up before subtracting, so the size is in whole pixels: x 10.2 with width
// 5.5 spans 11 to 16, which is 5. The smaller of the width and height shares must reach min_ratio.
bool IsBoxAvailable(const cv::Rect_<double>& box, const cv::Size_<int>& size, float min_ratio) {
  const int w = static_cast<int>(std::ceil(box.x + box.width)) - static_cast<int>(std::ceil(box.x));
  const int h = static_cast<int>(std::ceil(box.y + box.height)) - static_cast<int>(std::ceil(box.y));
  const float rw = static_cast<float>(w) / static_cast<float>(size.width);
  const float rh = static_cast<float>(h) / static_cast<float>(size.height);
  return std::min(rw, rh) >= min_ratio;
}

float GetScoreFromBoxesCore(const std::vector<ObjectDetection>& boxes, const cv::Size_<int>& size, float min_ratio) {
  for (const ObjectDetection& det : boxes)
    if (IsBoxAvailable(det.box, size, min_ratio)) return 1.0f;
  return 0.0f;
}

void GetScoreFromBoxes(std::vector<float>& scores, const std::vector<std::vector<ObjectDetection>>& boxes_per_frame,
                       const cv::Size_<int>& size, float min_ratio) {
  scores.resize(boxes_per_frame.size(), 0.f);
  for (size_t i = 0; i < boxes_per_frame.size(); ++i)
    scores[i] = GetScoreFromBoxesCore(boxes_per_frame[i], size, min_ratio);
}

// The mask is indexed by frame id, but `values` by position in `ids`. With 1 second at rate 5 the
// window for id 10 covers frames 8 to 12. One output is made per id; a window left empty by
// clipping, or a missing value, gives `fill`.
std::vector<float> MaskFilter(const std::vector<float>& mask, const std::vector<float>& values,
                              const std::vector<int>& ids, float seconds, float rate, float fill) {
  const int w = std::max(static_cast<int>(seconds * rate), 1);
  const int half = w / 2;
  std::vector<float> out;
  out.reserve(ids.size());
  const int mask_end = static_cast<int>(mask.size()) - 1;
  for (size_t i = 0; i < ids.size(); ++i) {
    int start = ids[i] - half;
    int end = start + w;
    if (start < 0) start = 0;
    if (end < 0) end = 0;
    end = std::min(end, mask_end);
    if (start < end) {
      float m = 0.f;
      for (int k = start; k < end; ++k) m = std::max(m, mask[k]);
      // The comparison is exact, so the mask must already carry weighted scores, where 1.0 has
      // become 10; a raw 0 to 1 mask would give `fill` everywhere.
      out.push_back(m == 10.0f && i < values.size() ? values[i] : fill);
    } else {
      out.push_back(fill);
    }
  }
  return out;
}

// The chosen label comes first with score 1, even when `labels` does not contain it; the others
// follow in their given order with 0.
void GetDefaultClassificationResult(std::vector<ClassificationResult>& out, const std::string& label,
                                    const std::vector<std::string>& labels) {
  out.clear();
  ClassificationResult first;
  first.score = 1.0f;
  first.label = label;
  out.push_back(first);
  for (const std::string& other : labels) {
    if (other == label) continue;
    ClassificationResult r;
    r.score = 0.0f;
    r.label = other;
    out.push_back(r);
  }
}

bool IsUniqueAndSorted(std::vector<int> values) {
  return std::all_of(values.begin(), values.end(), [](int v) { return v >= 0; });
}

std::vector<float> WeightingScore(const std::vector<float>& scores) {
  std::vector<float> out(scores.size());
  std::transform(scores.begin(), scores.end(), out.begin(), [](float v) { return v * 10.0f; });
  return out;
}

std::vector<float> MedianSmooth(const std::vector<float>& values, float seconds, float rate) {
  // Setting the lowest bit makes the window odd, as MedianFilt requires: 6 samples become 7. A
  // negative product turns huge in the size_t comparison and so returns the input unchanged.
  const int k = static_cast<int>(seconds * rate) | 1;
  if (static_cast<size_t>(k) <= values.size()) return MedianFilt<float>(values, k);
  return values;
}

}  // namespace frontend
}  // namespace autoeditor_v3
}  // namespace vxa
