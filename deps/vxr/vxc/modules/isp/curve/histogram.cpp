/*
 * Counts image samples into histogram tables and finds the bin where a given share of the counts
 * is reached. Two binning schemes sit side by side: integer samples shifted right by an amount
 * chosen from the white level, and samples divided by a float bin width, counted in four parallel
 * row chunks. The LUT tables are resized and zeroed before counting, and values beyond the range
 * land in the end bins. UpperBound and LowerBound walk a filled table from its top or bottom.
 * RawHistogramG stands apart, with a fixed array of 4096 bins for the green samples of a mosaic.
 */
#include "isp/curve/histogram.h"

#include <cmath>
#include <vector>

#include <tbb/parallel_for_each.h>

#include "isp/white_balance/white_balance.h"
#include "llog/llog.h"

namespace vxc {
namespace isp {

namespace {

aError HistOk() { return aError(kOk, "", "vxc"); }

// The counting loops write up to index bins - 1, the value handed to Resize here.
void HistRebuild(LUT<unsigned int>& h, int bins) {
  h.Resize(bins - 1);
  std::fill(h.Data(), h.Data() + h.Size(), 0u);
}

// Keeps the largest bin index at 8192 or less: 8191 is not shifted, 16384 >> 1 and 32770 >> 2 give
// 8192, and 65535 >> 3 gives 8191.
int HistShift(unsigned w) { return w < 8192 ? 0 : w <= 16384 ? 1 : w <= 32770 ? 2 : 3; }

// Every step-th sample of every step-th row into shifted bins; three
// channels are averaged.
template <typename T>
void HistCountShifted(const cv::Mat& m, LUT<unsigned int>& h, int shift, int top, int step) {
  const int cn = m.channels();
  unsigned int* bins = h.Data();
  for (int y = 0; y < m.rows; y += step) {
    const T* row = m.ptr<T>(y);
    for (int x = 0; x < m.cols; x += step)
      for (int c = 0; c < cn; ++c) ++bins[std::min(static_cast<int>(row[x * cn + c]) >> shift, top)];
  }
  // The three channels were counted into one table. Integer division drops remainders, so a bin
  // with 5 counts ends as 1.
  if (cn == 3)
    for (uint32_t i = 0; i < h.Size(); ++i) bins[i] /= 3;
}

// The bin count of a maximum value and a bin width, or 0 where they give no
// table: a width of 0 or less, a maximum below the first bin, values that
// are not numbers or a count beyond the int range.
int HistRangedBins(float max_value, float width) {
  // A maximum of 1 with width 0.25 gives 1.125 / 0.25 + 1 = 5.5, so 5 bins centred on 0, 0.25 ...
  // 1. A width of 0 yields an infinity or NaN here, which the negated tests turn into 0.
  const float bins = (0.5f * width + max_value) / width + 1.f;
  if (!(width > 0.f) || !(bins >= 1.f && bins < 2147483648.f)) return 0;
  return static_cast<int>(bins);
}

int HistRangedBin(float v, float width, int last) {
  if (std::isnan(v)) return 0;
  const float b = (v + 0.5f * width) / width;
  if (!(b < static_cast<float>(last))) return last;
  return b < 0.f ? 0 : std::min(static_cast<int>(b), last);
}

// The four row chunks of the parallel forms, each counting into private
// tables that are then added in chunk order.
template <typename T>
void HistRangedChunks(const cv::Mat& src, const cv::Mat& mask, std::vector<LUT<unsigned int>*> outs, int bins,
                      float width, int step, cv::Point offset) {
  const int rows = src.rows, cols = src.cols, cn = src.channels();
  // Rounded up, so four chunks cover all rows: 10 rows give chunks of 3, 3, 3 and 1. With few rows
  // the later chunks are empty.
  const int q = (rows + 3) / 4;
  const size_t n = outs.size();
  std::vector<std::vector<LUT<unsigned int>>> parts(n, std::vector<LUT<unsigned int>>(4));
  const std::vector<int> chunks = {0, 1, 2, 3};
  const int last = bins - 1;
  tbb::parallel_for_each(chunks.begin(), chunks.end(), [&](int ch) {
    for (size_t k = 0; k < n; ++k) HistRebuild(parts[k][ch], bins);
    const int lo = ch * q, hi = std::min((ch + 1) * q, rows);
    int y = offset.y;
    // Moves to the first grid row in this chunk, so all chunks share one grid: offset 1, step 4
    // and lo = 6 give 1 + 2 * 4 = 9, as in 1, 5, 9.
    if (y < lo) y += ((lo - y + step - 1) / step) * step;
    for (; y < hi; y += step) {
      const T* row = src.ptr<T>(y);
      const uint8_t* mrow = mask.empty() ? nullptr : mask.ptr<uint8_t>(y);
      for (int x = offset.x; x < cols; x += step) {
        if (mrow && mrow[x] == 0) continue;
        for (size_t k = 0; k < n; ++k)
          ++parts[k][ch].Data()[HistRangedBin(static_cast<float>(row[x * cn + static_cast<int>(k)]), width, last)];
      }
    }
  });
  // Merging starts after the parallel loop has returned, so the outputs need no locking.
  for (int ch = 0; ch < 4; ++ch)
    for (size_t k = 0; k < n; ++k) {
      const LUT<unsigned int>& p = parts[k][ch];
      if (p.Size() == 0 || p.Size() != outs[k]->Size()) continue;
      for (uint32_t i = 0; i < p.Size(); ++i) outs[k]->Data()[i] += p.Data()[i];
    }
}

bool HistMaskOk(const cv::Mat& src, const cv::Mat& mask) {
  return mask.empty() || (mask.rows == src.rows && mask.cols == src.cols && mask.type() == CV_8UC1);
}

}  // namespace

aError MakeHistogram(cv::InputArray src_arr, const DngImageParams& params, LUT<unsigned int>& hist, int step) {
  if (src_arr.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: not supported type";
    return aError(kNotImplement, "", "vxc");
  }
  const cv::Mat in_mat = src_arr.getMat();
  const unsigned w = static_cast<uint16_t>(static_cast<int>(params.white_level));
  const int shift = HistShift(w);
  // Sized before the checks below, so a failure there still leaves a zeroed table of the right
  // size.
  HistRebuild(hist, static_cast<int>(w >> shift) + 1);
  if (step < 1) {
    LLOGE << "vxc: step should be 1 or more";
    return aError(kInvalidParam, "", "vxc");
  }
  if (in_mat.type() == CV_16UC1) {
    // Balancing goes into a separate image, so the caller's raw frame stays as it was; BGR input
    // is counted without balancing.
    cv::Mat temp_raw(in_mat.size(), CV_16UC1);
    const aError err = RawWhiteBalancing(in_mat, temp_raw, params);
    if (err.code_ != kOk) {
      LLOGE << "RawWhiteBalancing(in_mat, temp_raw, params)" << " failed: " << err;
      return err;
    }
    HistCountShifted<uint16_t>(temp_raw, hist, shift, static_cast<int>(w >> shift), step);
    return HistOk();
  }
  if (in_mat.type() == CV_16UC3) {
    HistCountShifted<uint16_t>(in_mat, hist, shift, static_cast<int>(w >> shift), step);
    return HistOk();
  }
  LLOGE << "vxc: not supported type";
  return aError(kInvalidParam, "", "vxc");
}

aError MakeHistogram(cv::InputArray src_arr, unsigned short white, LUT<unsigned int>& hist, int step) {
  if (src_arr.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: not supported type";
    return aError(kNotImplement, "", "vxc");
  }
  const cv::Mat m = src_arr.getMat();
  if (m.depth() != CV_8U && m.depth() != CV_16U) {
    LLOGE << "vxc: unsupported type";
    return aError(kUnsupport, "", "vxc");
  }
  if (step < 1) {
    LLOGE << "vxc: step should be 1 or more";
    return aError(kInvalidParam, "", "vxc");
  }
  // Other channel counts return kOk with a zeroed table. The white level matters for 16-bit input
  // only; 8-bit input gets 256 bins.
  const bool counted = m.channels() == 1 || m.channels() == 3;
  if (m.depth() == CV_8U) {
    HistRebuild(hist, 256);
    if (counted) HistCountShifted<uint8_t>(m, hist, 0, 255, step);
  } else {
    const int shift = HistShift(white);
    HistRebuild(hist, (white >> shift) + 1);
    if (counted) HistCountShifted<uint16_t>(m, hist, shift, white >> shift, step);
  }
  return HistOk();
}

aError MakeHistogram(cv::InputArray src_arr, LUT<unsigned int>& hist, float max_value, float bin_width, int step,
                     cv::InputArray mask_arr, cv::Point offset, int) {
  const int bins = HistRangedBins(max_value, bin_width);
  if (bins == 0) {
    LLOGE << "vxc: maximum value or bin width out of range";
    return aError(kInvalidParam, "", "vxc");
  }
  HistRebuild(hist, bins);
  if (src_arr.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: unsupport type";
    return aError(kUnsupport, "", "vxc");
  }
  const cv::Mat src = src_arr.getMat();
  if (src.empty() || src.channels() != 1) {
    LLOGE << "vxc: input type should be 1 channel";
    return aError(kInvalidParam, "", "vxc");
  }
  const cv::Mat mask = mask_arr.empty() ? cv::Mat() : mask_arr.getMat();
  if (!HistMaskOk(src, mask)) {
    LLOGE << "vxc: mask type should be CV_8UC1";
    return aError(kInvalidParam, "", "vxc");
  }
  if (step < 1 || offset.x < 0 || offset.y < 0) {
    LLOGE << "vxc: step or offset out of range";
    return aError(kInvalidParam, "", "vxc");
  }
  switch (src.depth()) {
    case CV_8U: HistRangedChunks<uint8_t>(src, mask, {&hist}, bins, bin_width, step, offset); break;
    case CV_16U: HistRangedChunks<uint16_t>(src, mask, {&hist}, bins, bin_width, step, offset); break;
    case CV_32F: HistRangedChunks<float>(src, mask, {&hist}, bins, bin_width, step, offset); break;
    default: break;
  }
  return HistOk();
}

// The order of the tables in each call below is the channel order, so h0 takes channel 0.
aError MakeHistogramBGR(cv::InputArray src_arr, LUT<unsigned int>& h0, LUT<unsigned int>& h1, LUT<unsigned int>& h2,
                        float max_value, float bin_width, int step, cv::InputArray mask_arr) {
  const int bins = HistRangedBins(max_value, bin_width);
  if (bins == 0) {
    LLOGE << "vxc: maximum value or bin width out of range";
    return aError(kInvalidParam, "", "vxc");
  }
  HistRebuild(h0, bins);
  HistRebuild(h1, bins);
  HistRebuild(h2, bins);
  if (src_arr.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: unsupport type";
    return aError(kUnsupport, "", "vxc");
  }
  const cv::Mat src = src_arr.getMat();
  if (src.empty() || src.channels() != 3) {
    LLOGE << "vxc: input type should be 3 channel";
    return aError(kInvalidParam, "", "vxc");
  }
  const cv::Mat mask = mask_arr.empty() ? cv::Mat() : mask_arr.getMat();
  if (!HistMaskOk(src, mask)) {
    LLOGE << "vxc: mask type should be CV_8UC1";
    return aError(kInvalidParam, "", "vxc");
  }
  if (step < 1) {
    LLOGE << "vxc: step should be 1 or more";
    return aError(kInvalidParam, "", "vxc");
  }
  switch (src.depth()) {
    case CV_8U: HistRangedChunks<uint8_t>(src, mask, {&h0, &h1, &h2}, bins, bin_width, step, {0, 0}); break;
    case CV_16U: HistRangedChunks<uint16_t>(src, mask, {&h0, &h1, &h2}, bins, bin_width, step, {0, 0}); break;
    case CV_32F: HistRangedChunks<float>(src, mask, {&h0, &h1, &h2}, bins, bin_width, step, {0, 0}); break;
    default: break;
  }
  return HistOk();
}

namespace {

float HistTotal(const LUT<unsigned int>& h) {
  float total = 0.f;
  for (uint32_t i = 0; i < h.Size(); ++i) total += static_cast<float>(h.Data()[i]);
  return total;
}

}  // namespace

int UpperBound(const LUT<unsigned int>& hist, float ratio, float* fraction) {
  const float total = HistTotal(hist);
  const int threshold = static_cast<int>(ratio * total + 1.f);
  // Reached by negative ratios: no bin is needed, so the result lies one past the last bin.
  if (threshold <= 0) {
    if (fraction) *fraction = 0.f / total;
    return hist.Size() == 0 ? 1 : static_cast<int>(hist.Size());
  }
  long long running = 0;
  int i = static_cast<int>(hist.Size()) - 1;
  for (; i > 0; --i) {
    running += hist.Data()[i];
    if (running >= threshold) break;
  }
  // The walk never leaves the table: short of the threshold it ends at 0.
  if (i == 0 && hist.Size() > 0 && running < threshold) running += hist.Data()[0];
  if (fraction) *fraction = static_cast<float>(running) / total;
  return std::max(i, 0);
}

// Mirror of UpperBound, from bin 0 up: counts 5, 3, 2 and a ratio of 0.5 give a threshold of 6,
// reached in bin 1 with a fraction of 0.8. A negative ratio gives -1, one before the first bin.
int LowerBound(const LUT<unsigned int>& hist, float ratio, float* fraction) {
  const float total = HistTotal(hist);
  const int threshold = static_cast<int>(ratio * total + 1.f);
  if (threshold <= 0) {
    if (fraction) *fraction = 0.f / total;
    return -1;
  }
  long long running = 0;
  const int last = static_cast<int>(hist.Size()) - 1;
  int i = 0;
  for (; i <= last; ++i) {
    running += hist.Data()[i];
    if (running >= threshold) break;
  }
  // If the threshold was not reached, i has run one past the end and is brought back to the last
  // bin, or to 0 for an empty table.
  i = std::min(i, std::max(last, 0));
  if (fraction) *fraction = static_cast<float>(running) / total;
  return i;
}

aError RawHistogramG(cv::InputArray src_arr, const DngImageParams& params, std::array<unsigned int, 4096>& hist,
                     int step) {
  hist.fill(0u);
  // Other kinds become an empty Mat, whose type is CV_8UC1, so the type check below rejects them
  // too.
  const cv::Mat m = src_arr.kind() == cv::_InputArray::MAT ? src_arr.getMat() : cv::Mat();
  if (m.type() != CV_16UC1) {
    LLOGE << "vxc: input type should be CV_16UC1";
    return aError(kInvalidParam, "", "vxc");
  }
  if (step < 1) {
    LLOGE << "vxc: step should be 1 or more";
    return aError(kInvalidParam, "", "vxc");
  }
  uint32_t filter = 0;
  const aError err = GetFilterFromRawType(params.raw_type, &filter);
  if (err.code_ != kOk) {
    LLOGE << "GetFilterFromRawType(params.raw_type, &filter)" << " failed: " << err;
    return err;
  }
  for (int r = 0; r < m.rows; r += step) {
    // Each row has four bits of the code, two per column, and this reads the low bit of column 1's
    // colour: 1 for green, 0 for red or blue, when the green is in column 0. A low byte of 0x94
    // gives column 1 in row 0 and column 0 in row 1.
    const int first = static_cast<int>((filter >> (4 * (r % 8) + 2)) & 1u);
    const uint16_t* row = m.ptr<uint16_t>(r);
    // An even step stays on the green columns; an odd one would mix in the row's other colour.
    // Dividing by 16 puts 65535 in bin 4095, the last one.
    for (int c = first; c < m.cols; c += step) ++hist[row[c] / 16];
  }
  return HistOk();
}

}  // namespace isp
}  // namespace vxc
