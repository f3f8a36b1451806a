#pragma once

// Per-cell median over the last few values of a float field, kept on
// quantised values with an incrementally maintained median bin.

#include <cstdint>
#include <deque>
#include <vector>

namespace vxc {
namespace flow {

class TemporalMedianFilter {
 public:
  // `bins` bins of width 1 / |scale| counted from `anchor` (downward for a
  // negative scale); at most `window` (<= 255) values per cell. A negative
  // bin count throws std::length_error.
  TemporalMedianFilter(int width, int height, float anchor, float scale, int bins, int window);

  // Filters data[y * stride + x] in place for y < height, x < width; rows[y]
  // marks the rows whose cells take a new value. The grid must fit the one
  // the filter was built for (cells beyond it are left alone).
  void Run(float* data, int width, int height, int stride, const std::vector<bool>& rows);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int binOf(float v) const;

  int width_;
  int height_;
  int window_;
  float anchor_;
  float scale_;
  int num_bins_;
  std::vector<uint8_t> histograms_;
  std::vector<std::deque<float>> histories_;
  std::vector<int> median_bins_;
  std::vector<uint8_t> counts_below_;
  std::vector<uint8_t> counts_upto_;
  int transitions_[9][2];
};

}  // namespace flow
}  // namespace vxc
