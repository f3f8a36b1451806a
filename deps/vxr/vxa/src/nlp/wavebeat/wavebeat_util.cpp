/*
 * Turns an activation curve into event times. FindBeats scales the curve by its largest absolute
 * value and hands it to FindPeaks, which takes the local maxima, drops those that are too low and
 * then thins out those that are too close together. Frame indices become seconds only at the end,
 * through division by fps. The functions keep no state between calls.
 */
#include "wavebeat_util.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vxa {
namespace wavebeat {

// A run of equal values counts as one peak if the curve rises into it and falls after it: {0, 1,
// 1, 0} gives left 1, right 2 and midpoint (1 + 3 - 1) / 2 = 1. The first and last samples are
// never peaks, because each lacks a neighbour on one side.
std::vector<std::vector<int>> _local_maxima_1d(const std::vector<float>& x) {
  std::vector<int> mid;
  std::vector<int> left;
  std::vector<int> right;
  const int n = static_cast<int>(x.size());
  mid.reserve(static_cast<size_t>(n / 2));
  left.reserve(static_cast<size_t>(n / 2));
  right.reserve(static_cast<size_t>(n / 2));
  if (n >= 3) {
    const int i_max = n - 1;
    int i = 1;
    while (i < i_max) {
      if (x[static_cast<size_t>(i - 1)] < x[static_cast<size_t>(i)]) {
        int a = i + 1;
        while (a < i_max && x[static_cast<size_t>(a)] == x[static_cast<size_t>(i)]) {
          ++a;
        }
        if (x[static_cast<size_t>(a)] < x[static_cast<size_t>(i)]) {
          left.push_back(i);
          right.push_back(a - 1);
          mid.push_back((i + a - 1) / 2);
          // x[a] is lower than its predecessor and cannot start a peak, so the ++i below may skip
          // it.
          i = a;
        }
      }
      ++i;
    }
  }
  return {mid, left, right};
}

std::vector<bool> SelectByProperty(const std::vector<float>& values, float pmin, float /*pmax*/) {
  std::vector<bool> keep(values.size(), true);
  for (size_t i = 0; i < values.size(); ++i) {
    if (pmin > values[i]) {
      keep[i] = false;
    }
  }
  return keep;
}

// Visits peaks from highest to lowest priority and drops neighbours nearer than d. Peaks must be
// in ascending order, as each scan stops at the first one far enough away. With peaks 10, 15, 40,
// priorities 0.9, 0.8, 0.7 and distance 21.5, d is 22: 10 removes 15, and 40 stays.
std::vector<bool> SelectByPeakDistance(const std::vector<int>& peaks, std::vector<float> priority,
                                       float distance) {
  const int n = static_cast<int>(peaks.size());
  std::vector<bool> keep(peaks.size(), true);
  const auto d = static_cast<int>(std::ceil(distance));
  std::vector<int> order(peaks.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return priority[static_cast<size_t>(a)] < priority[static_cast<size_t>(b)];
  });
  for (int i = n - 1; i >= 0; --i) {
    const int j = order[static_cast<size_t>(i)];
    if (!keep[static_cast<size_t>(j)]) {
      continue;
    }
    int k = j - 1;
    while (k >= 0 && peaks[static_cast<size_t>(j)] - peaks[static_cast<size_t>(k)] < d) {
      keep[static_cast<size_t>(k)] = false;
      --k;
    }
    k = j + 1;
    while (k < n && peaks[static_cast<size_t>(k)] - peaks[static_cast<size_t>(j)] < d) {
      keep[static_cast<size_t>(k)] = false;
      ++k;
    }
  }
  return keep;
}

std::pair<std::vector<int>, std::vector<float>> FindPeaks(const std::vector<float>& x, float height,
                                                          float distance) {
  std::vector<int> peaks = _local_maxima_1d(x)[0];
  std::vector<int> kept;
  std::vector<float> heights;
  for (int p : peaks) {
    const float v = x[static_cast<size_t>(p)];
    // A peak exactly at height is kept.
    if (!(height > v)) {
      kept.push_back(p);
      heights.push_back(v);
    }
  }
  const std::vector<bool> keep = SelectByPeakDistance(kept, heights, distance);
  std::vector<int> out_peaks;
  std::vector<float> out_heights;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (keep[i]) {
      out_peaks.push_back(kept[i]);
      out_heights.push_back(heights[i]);
    }
  }
  return {out_peaks, out_heights};
}

std::vector<std::vector<float>> FindBeats(const std::vector<float>& raw, std::vector<float> activations,
                                          float fps, const std::string& kind) {
  float m = -1.F;
  for (float v : activations) {
    m = std::max(m, std::fabs(v));
  }
  for (float& v : activations) {
    v /= m;
  }
  // At 86.1328125 frames per second beats get 21.53, so they stay at least 22 frames apart, and
  // downbeats get 43.07, so 44. Another kind keeps 0, which removes no peak.
  float distance = 0.F;
  if (kind == "beat") {
    distance = 0.25F * fps;
  } else if (kind == "downbeat") {
    distance = 0.5F * fps;
  }
  const auto peaks = FindPeaks(activations, 0.5F, distance).first;
  std::vector<float> times;
  times.reserve(peaks.size());
  for (int p : peaks) {
    times.push_back(static_cast<float>(p) / fps);
  }
  // The strongest frame comes from raw, not from the normalised curve; on a tie the first wins,
  // and an empty raw gives frame 0.
  size_t best = 0;
  for (size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] > raw[best]) {
      best = i;
    }
  }
  return {{static_cast<float>(best) / fps}, times, activations};
}

}  // namespace wavebeat
}  // namespace vxa
