/*
 * Smooths a sequence of float planes in time, in place: a cell in a working row is replaced by the
 * median of its recent values, rounded to a histogram bin. The constructor sizes the per-cell
 * state, and Run, called once per frame, updates it, with binOf mapping values to bins. History,
 * histogram and cached median counts of a cell must change together, because the incremental path
 * trusts the counts left by the previous frame.
 */
#include "flow/fds_flow/temporal_median_filter.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <stdexcept>

namespace vxc {
namespace flow {

TemporalMedianFilter::TemporalMedianFilter(int width, int height, float anchor, float scale, int bins, int window)
    : width_(width < 0 ? 0 : width),
      height_(height < 0 ? 0 : height),
      window_(window > 255 ? 255 : window),
      anchor_(anchor),
      scale_(scale),
      num_bins_(bins) {
  if (bins < 0) throw std::length_error("TemporalMedianFilter: negative bin count");
  const size_t cells = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  histograms_.assign(cells * static_cast<size_t>(num_bins_), 0);
  histories_.resize(cells);
  median_bins_.assign(cells, 0);
  counts_below_.assign(cells, 0);
  counts_upto_.assign(cells, 0);
  // key = entering position (0 below, 1 equal, 2 above the median bin) +
  // leaving position (0, 3, 6): changes of the counts below and up to it.
  static const int kTable[9][2] = {{0, 0}, {-1, 0}, {-1, -1}, {1, 0}, {0, 0}, {0, -1}, {1, 1}, {0, 1}, {0, 0}};
  for (int k = 0; k < 9; ++k) {
    transitions_[k][0] = kTable[k][0];
    transitions_[k][1] = kTable[k][1];
  }
}

int TemporalMedianFilter::binOf(float v) const {
  const float t = (v - anchor_) * scale_;
  // The negated comparisons also turn NaN into -1, which a plain range test would let through to
  // the cast.
  if (!(t > -1.f) || !(t < static_cast<float>(num_bins_))) return -1;
  return static_cast<int>(t);  // truncation toward zero: (-1, 0) is bin 0
}

void TemporalMedianFilter::Run(float* data, int width, int height, int stride, const std::vector<bool>& rows) {
  if (!data || height <= 0 || width <= 0) return;
  const int h = height < height_ ? height : height_;
  const int w = width < width_ ? width : width_;
  if (h <= 0 || w <= 0) return;
  // Rows can run in parallel without locks, as each touches only its own cells.
  tbb::parallel_for(tbb::blocked_range<int>(0, h), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      const bool work = static_cast<size_t>(y) < rows.size() && rows[static_cast<size_t>(y)];
      for (int x = 0; x < w; ++x) {
        const size_t cell = static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
        uint8_t* hist = histograms_.data() + cell * static_cast<size_t>(num_bins_);
        std::deque<float>& history = histories_[cell];
        float& value = data[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x)];
        if (!work) {
          // An idle row keeps its data but ages its history by one value per frame, and drops it
          // once under half a window. With window 5 the sizes go 5, 4, 3, 2, 1, 0. The cached
          // counts go stale here, but the shortened window forces a full scan on the next working
          // frame.
          if (!history.empty() && static_cast<int>(history.size()) >= window_ / 2) {
            const int o = binOf(history.front());
            if (o >= 0 && hist[o] > 0) --hist[o];
            history.pop_front();
          } else {
            history.clear();
            std::fill(hist, hist + num_bins_, static_cast<uint8_t>(0));
          }
          continue;
        }
        const int l = binOf(value);
        // An out-of-range value stays as it is and does not enter the history.
        if (l < 0) continue;
        int o = -1;
        if (window_ > 0 && static_cast<int>(history.size()) >= window_) {
          o = binOf(history.front());
          if (o >= 0 && hist[o] > 0) --hist[o];
          history.pop_front();
        }
        if (window_ <= 0) continue;
        // Stores the raw input before value is overwritten, so medians never feed back.
        history.push_back(value);
        if (hist[l] < 255) ++hist[l];
        const int n = static_cast<int>(history.size());
        // Rank of the lower median: 3 for n = 5, 2 for n = 4.
        const int c = (n + 1) / 2;
        const int m = median_bins_[cell];
        // One value in and one out leaves n and c unchanged, so the old median bin holds if below
        // < c <= upto. With c = 3, m = 7, below = 2, upto = 4, entering bin 3 and leaving bin 7
        // give key 3 and below = 3, so the scan runs.
        if (o >= 0) {
          const int in_pos = l < m ? 0 : (l == m ? 1 : 2);
          const int out_pos = o < m ? 0 : (o == m ? 3 : 6);
          const int* change = transitions_[in_pos + out_pos];
          const int below = counts_below_[cell] + change[0];
          const int upto = counts_upto_[cell] + change[1];
          if (below < c && upto >= c) {
            counts_below_[cell] = static_cast<uint8_t>(below);
            counts_upto_[cell] = static_cast<uint8_t>(upto);
            value = static_cast<float>(m) / scale_ + anchor_;
            continue;
          }
        }
        int sum = 0;
        for (int j = 0; j < num_bins_; ++j) {
          const int before = sum;
          sum += hist[j];
          if (sum >= c) {
            median_bins_[cell] = j;
            counts_below_[cell] = static_cast<uint8_t>(before);
            counts_upto_[cell] = static_cast<uint8_t>(sum);
            value = static_cast<float>(j) / scale_ + anchor_;
            break;
          }
        }
      }
    }
  });
}

}  // namespace flow
}  // namespace vxc
