/*
 * Estimates grey-world white balance from a 4 x 4 grid of cell sums and divides images by that
 * estimate. The BGR functions sum pixel blocks directly, while the raw ones first subtract black
 * and bin each 2 x 2 mosaic cell into one BGR pixel; both routes end in AwbTrimmedCombine. An
 * estimate is stored as red, green, blue relative to green, whereas pixels are blue, green, red,
 * so the BGR apply functions reverse it. It has to be computed before it is applied, and the
 * functions that only estimate leave the image unchanged.
 */
#include <cmath>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "isp/white_balance/white_balance.h"
#include "llog/llog.h"

namespace vxc {
namespace isp {

namespace {

aError AwbOk() { return aError(kOk, "", "vxc"); }
aError AwbInvalid() { return aError(kInvalidParam, "", "vxc"); }

// Sums start at 0.001 instead of 0, so a cell whose blocks were all rejected gives the ratio 1 and
// does not divide by zero.
struct AwbCell {
  float b = 0.001f, g = 0.001f, r = 0.001f;
};

// The 4 x 4 analysis grid: bounds 0, 2q, 4q, 6q, n with q = n / 8.
int AwbBound(int n, int i) { return i == 4 ? n : 2 * (n / 8) * i; }

// Leaves out the cells with the most extreme ratios and combines the rest.
cv::Vec<float, 3> AwbTrimmedCombine(const std::vector<AwbCell>& cells, float max_start, float min_start) {
  // Red and blue each have their own outliers, so up to four different cells are involved. An
  // index stays 0 when no ratio beats its start value, and then cell 0 is left out. The
  // comparisons are strict, so the first of equal ratios wins.
  int rmax = 0, rmin = 0, bmax = 0, bmin = 0;
  float vrmax = max_start, vrmin = min_start, vbmax = max_start, vbmin = min_start;
  float tr = 0.f, tg = 0.f, tb = 0.f;
  for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
    const float rg = cells[i].r / cells[i].g, bg = cells[i].b / cells[i].g;
    if (rg > vrmax) vrmax = rg, rmax = i;
    if (rg < vrmin) vrmin = rg, rmin = i;
    if (bg > vbmax) vbmax = bg, bmax = i;
    if (bg < vbmin) vbmin = bg, bmin = i;
    tr += cells[i].r;
    tg += cells[i].g;
    tb += cells[i].b;
  }
  cv::Vec<float, 3> e;
  // Dividing sums instead of averaging ratios gives bright cells more weight. The same cells leave
  // the numerator and the denominator, so both cover the same area.
  e[0] = (tr - cells[rmax].r - cells[rmin].r) / (tg - cells[rmax].g - cells[rmin].g);
  e[1] = 1.f;
  e[2] = (tb - cells[bmax].b - cells[bmin].b) / (tg - cells[bmax].g - cells[bmin].g);
  return e;
}

// Block sums of a three-channel 16-bit image laid out like the grid; a block
// counts when each channel c of every pixel is at most limit[c].
std::vector<AwbCell> AwbGridStats(const cv::Mat& bgr, const int limit[3], int block) {
  std::vector<AwbCell> cells(16);
  for (int cy = 0; cy < 4; ++cy)
    for (int cx = 0; cx < 4; ++cx) {
      // The last row and column of cells also take what the division by 8 leaves over. With 100
      // rows the bounds are 0, 24, 48, 72 and 100; blocks of 8 fit three times into each cell, and
      // the last 4 pixel rows are not read.
      const int y0 = AwbBound(bgr.rows, cy), y1 = AwbBound(bgr.rows, cy + 1);
      const int x0 = AwbBound(bgr.cols, cx), x1 = AwbBound(bgr.cols, cx + 1);
      double sb = 0.001, sg = 0.001, sr = 0.001;
      for (int by = 0; by < (y1 - y0) / block; ++by)
        for (int bx = 0; bx < (x1 - x0) / block; ++bx) {
          long long b = 0, g = 0, r = 0;
          // One pixel over a limit discards the block for all three channels, because a clipped
          // channel would shift the colour ratios.
          bool ok = true;
          for (int y = 0; y < block && ok; ++y) {
            const uint16_t* row = bgr.ptr<uint16_t>(y0 + by * block + y) + 3 * (x0 + bx * block);
            for (int x = 0; x < block; ++x) {
              const uint16_t* px = row + 3 * x;
              if (px[0] > limit[0] || px[1] > limit[1] || px[2] > limit[2]) {
                ok = false;
                break;
              }
              b += px[0];
              g += px[1];
              r += px[2];
            }
          }
          if (!ok) continue;
          sb += static_cast<double>(b);
          sg += static_cast<double>(g);
          sr += static_cast<double>(r);
        }
      AwbCell& c = cells[cy * 4 + cx];
      c.b = static_cast<float>(sb);
      c.g = static_cast<float>(sg);
      c.r = static_cast<float>(sr);
    }
  return cells;
}

// colour and black are indexed by mosaic position k = 2 * row + column, black_of_colour by colour:
// 0 red, 1 green, 2 blue.
struct AwbRawLevels {
  int colour[4];
  int black[4];
  int S;
  int black_of_colour[3];
};

AwbRawLevels AwbLevels(const DngImageParams& p) {
  AwbRawLevels l;
  uint32_t code = 0;
  GetFilterFromRawType(p.raw_type, &code);
  for (int k = 0; k < 4; ++k) {
    l.colour[k] = FilterColor(code, k >> 1, k & 1);
    l.black[k] = static_cast<uint16_t>(static_cast<int>(p.black_level.val[k]));
  }
  // Clearing the low four bits makes S a multiple of 16: 1023 becomes 1008.
  l.S = static_cast<int>(p.white_level) & 0xFFF0;
  for (int c = 0; c < 3; ++c) {
    // The first position of a colour decides its level; a colour absent from the layout keeps 0.
    l.black_of_colour[c] = 0;
    for (int k = 0; k < 4; ++k)
      if (l.colour[k] == c) {
        l.black_of_colour[c] = l.black[k];
        break;
      }
  }
  return l;
}

// Bins each cell of the raw frame into half-size BGR pixels and sums its
// unsaturated 8 x 8 blocks.
std::vector<AwbCell> AwbRawStats(const cv::Mat& raw, const AwbRawLevels& l) {
  // Thresholds per BGR channel: blue, green, red.
  const int limit[3] = {l.S - l.black_of_colour[2] - 25, l.S - l.black_of_colour[1] - 25,
                        l.S - l.black_of_colour[0] - 25};
  std::vector<AwbCell> cells(16);
  for (int cy = 0; cy < 4; ++cy)
    for (int cx = 0; cx < 4; ++cx) {
      const int y0 = AwbBound(raw.rows, cy), y1 = AwbBound(raw.rows, cy + 1);
      const int x0 = AwbBound(raw.cols, cx), x1 = AwbBound(raw.cols, cx + 1);
      // The bounds are even, as the inner ones are multiples of 2 and AwbRawUsable demands even
      // sizes. Each grid cell therefore starts on a whole mosaic cell, and h and w halve without
      // remainder.
      const int h = y1 - y0, w = x1 - x0;
      cv::Mat binned(h / 2, w / 2, CV_16UC3, cv::Scalar::all(0));
      for (int i = 0; i < h / 2; ++i)
        for (int j = 0; j < w / 2; ++j) {
          uint16_t* px = binned.ptr<uint16_t>(i) + 3 * j;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
              const int row = y0 + 2 * i + dy, col = x0 + 2 * j + dx;
              const int k = 2 * (row & 1) + (col & 1);
              const int v = std::min(std::max(static_cast<int>(raw.at<uint16_t>(row, col)) - l.black[k], 0), l.S);
              // 2 - colour turns red, green, blue into the channel order of the pixel. Two green
              // samples add up in channel 1 and the shift below averages them: 400 and 405 give
              // 805, then 402.
              px[2 - l.colour[k]] = static_cast<uint16_t>(px[2 - l.colour[k]] + v);
            }
          px[1] = static_cast<uint16_t>(px[1] >> 1);
        }
      const std::vector<AwbCell> one = [&] {
        // The binned cell is one grid cell of its own: sum its 4 x 4 blocks.
        std::vector<AwbCell> c(1);
        double sb = 0.001, sg = 0.001, sr = 0.001;
        // Four binned pixels span eight raw ones, hence h / 8 and w / 8 blocks.
        for (int by = 0; by < h / 8; ++by)
          for (int bx = 0; bx < w / 8; ++bx) {
            long long b = 0, g = 0, r = 0;
            bool ok = true;
            for (int y = 0; y < 4 && ok; ++y)
              for (int x = 0; x < 4; ++x) {
                const uint16_t* px = binned.ptr<uint16_t>(4 * by + y) + 3 * (4 * bx + x);
                // The limits are lowered by black because the binned values have already lost it.
                // With S = 1008 and black 64 the limit is 919, so a red sample of 1008, now 944,
                // rejects its block.
                if (px[0] > limit[0] || px[1] > limit[1] || px[2] > limit[2]) {
                  ok = false;
                  break;
                }
                b += px[0];
                g += px[1];
                r += px[2];
              }
            if (!ok) continue;
            sb += static_cast<double>(b);
            sg += static_cast<double>(g);
            sr += static_cast<double>(r);
          }
        c[0].b = static_cast<float>(sb);
        c[0].g = static_cast<float>(sg);
        c[0].r = static_cast<float>(sr);
        return c;
      }();
      cells[cy * 4 + cx] = one[0];
    }
  return cells;
}

bool AwbBgrUsable(const cv::Mat& m) { return !m.empty() && m.type() == CV_16UC3 && m.isContinuous(); }
// Even sizes guarantee whole mosaic cells. Continuity is not required, because the raw loops
// address samples by row.
bool AwbRawUsable(const cv::Mat& m) {
  return !m.empty() && m.type() == CV_16UC1 && m.rows % 2 == 0 && m.cols % 2 == 0;
}

// Runs f over the rows of a BGR pair into a fresh output when dst aliases
// nothing else, or in place.
template <typename F>
void AwbForRows(const cv::Mat& src, cv::Mat& dst, F f) {
  // Each row belongs to one task, but f is shared by the threads. It may touch only the pixel it
  // is given and must read a value before overwriting it, since s and d can be the same address.
  tbb::parallel_for(tbb::blocked_range<int>(0, src.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      const uint16_t* s = src.ptr<uint16_t>(y);
      uint16_t* d = dst.ptr<uint16_t>(y);
      for (int x = 0; x < src.cols; ++x) f(s + 3 * x, d + 3 * x);
    }
  });
}

}  // namespace

aError BgrAutoWBAnalyze(cv::InputArray src_arr, int max_value, cv::Vec<float, 3>& estimate) {
  if (src_arr.kind() != cv::_InputArray::MAT) return AwbInvalid();
  const cv::Mat src = src_arr.getMat();
  if (!AwbBgrUsable(src)) {
    LLOGE << "vxc: input is invalid";
    return AwbInvalid();
  }
  // Samples above max_value - 25 count as saturated: for 1023, 998 still passes and 999 does not.
  const int limit[3] = {max_value - 25, max_value - 25, max_value - 25};
  estimate = AwbTrimmedCombine(AwbGridStats(src, limit, 8), -1.f, 10000.f);
  return AwbOk();
}

// Divides each channel by its estimate and clamps to 0..max_value. The fraction is cut off: 400 /
// 1.5 gives 266, while WhiteBalancing16UCPU rounds to 267.
aError BgrAutoWBApply(cv::InputArray src_arr, cv::OutputArray dst_arr, int max_value,
                      const cv::Vec<float, 3>& e) {
  if (src_arr.kind() != cv::_InputArray::MAT) return AwbInvalid();
  const cv::Mat src = src_arr.getMat();
  if (!AwbBgrUsable(src)) {
    LLOGE << "vxc: invalid input.";
    return AwbInvalid();
  }
  dst_arr.create(src.rows, src.cols, CV_16UC3);
  cv::Mat dst = dst_arr.getMat();
  const float M = static_cast<float>(max_value);
  const float ee[3] = {e[2], e[1], e[0]};
  AwbForRows(src, dst, [&](const uint16_t* s, uint16_t* d) {
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint16_t>(std::min(std::max(s[c] / ee[c], 0.f), M));
  });
  return AwbOk();
}

aError UnderwaterAutoWBApply(cv::InputArray src_arr, cv::OutputArray dst_arr, int max_value,
                             const cv::Vec<float, 3>& e) {
  if (src_arr.kind() != cv::_InputArray::MAT) return AwbInvalid();
  const cv::Mat src = src_arr.getMat();
  if (!AwbBgrUsable(src)) {
    LLOGE << "vxc: invalid input.";
    return AwbInvalid();
  }
  dst_arr.create(src.rows, src.cols, CV_16UC3);
  cv::Mat dst = dst_arr.getMat();
  const float M = static_cast<float>(max_value);
  const int A = max_value / 100;
  // The balance multiplies by the reciprocals of the gains.
  const float rs[3] = {1.f / e[2], 1.f / e[1], 1.f / e[0]};
  AwbForRows(src, dst, [&](const uint16_t* s, uint16_t* d) {
    const int v[3] = {s[0], s[1], s[2]};
    float x[3];
    for (int c = 0; c < 3; ++c) {
      x[c] = rs[c] * static_cast<float>(v[c]);
      // Below A the result blends from the original to the balanced value with weight v / A. For
      // max_value 1023, A is 10, and a sample of 5 with gain 2 gives 10 * 5 / 10 + 25 / 10 = 5 + 2
      // = 7, the second term in integer division. When A is 0 the test fails for every sample, so
      // nothing divides by it.
      if (v[c] < A) x[c] = x[c] * static_cast<float>(v[c]) / static_cast<float>(A) + static_cast<float>((A - v[c]) * v[c] / A);
    }
    // L is 1.5 times the brightest input sample, capped at max_value. Green above L does not
    // trigger the limiting by itself.
    const float L = std::min(M, 1.5f * static_cast<float>(std::max(v[0], std::max(v[1], v[2]))));
    float& xb = x[0];
    float& xg = x[1];
    float& xr = x[2];
    if (xr > L || xb > L) {
      float O = 2.f * xb - xr - xg;
      float P = 1.732058f * (xr - xg);
      // For equal channels O and P are 0, and the quotient below would be 0 / 0.
      if (!(xb == xg && xg == xr)) {
        const float yb = std::min(xb, L), yg = std::min(xg, L), yr = std::min(xr, L);
        const float O2 = 2.f * yb - yr - yg;
        const float P2 = 1.732058f * (yr - yg);
        const float s = std::sqrt((O2 * O2 + P2 * P2) / (O * O + P * P));
        // s is the share of colour difference that survives clipping at L, and V softens the
        // reduction. For blue 400, green and red 100 and L = 300, O is 600 and O2 is 400, so s =
        // 2/3 and V = 8/9. The result is about 377.8, 111.1 and 111.1, which still sums to 600.
        const float V = 1.f - (1.f - s) * (1.f - s);
        O *= V;
        P *= V;
      }
      const float sum = xb + (xg + xr);
      xb = static_cast<float>(static_cast<double>(sum) / 3.0 + static_cast<double>(O) / 3.0);
      xg = sum / 3.f - O / 6.f - P / 3.464116f;
      xr = sum / 3.f - O / 6.f + P / 3.464116f;
    }
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint16_t>(std::min(std::max(x[c], 0.f), M));
  });
  return AwbOk();
}

// Chains BgrAutoWBAnalyze and BgrAutoWBApply; the near-black blend and colour limiting of
// UnderwaterAutoWBApply are not part of this path. An analysis error returns before dst is
// touched.
aError BgrAutoWBUnderwater(cv::InputArray src, cv::OutputArray dst, int max_value) {
  if (src.kind() != cv::_InputArray::MAT) return AwbInvalid();
  cv::Vec<float, 3> e;
  const aError err = BgrAutoWBAnalyze(src, max_value, e);
  if (err.code_ != kOk) return err;
  return BgrAutoWBApply(src, dst, max_value, e);
}

aError RawAutoWhiteBalancing(cv::InputArray src, const DngImageParams& params, cv::Vec<float, 3>& estimate) {
  if (src.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: unsupported data type.";
    return aError(kUnsupport, "", "vxc");
  }
  return internal::RawAutoWBGridGrayWorld(src.getMat(), params, estimate);
}

aError RawAutoWBGridGW(cv::InputArray src_arr, cv::OutputArray dst_arr, const DngImageParams& params) {
  if (src_arr.kind() != cv::_InputArray::MAT) return AwbInvalid();
  const cv::Mat src = src_arr.getMat();
  if (!AwbRawUsable(src)) {
    LLOGE << "vxc: input should be a CV_16UC1 mosaic of whole cells";
    return AwbInvalid();
  }
  const AwbRawLevels l = AwbLevels(params);
  // The minimum searches start from 2; a pair whose ratios all reach 2
  // leaves out cell (0, 0) as its minimum.
  const cv::Vec<float, 3> e = AwbTrimmedCombine(AwbRawStats(src, l), 0.f, 2.f);
  const float est[3] = {e[0], e[1], e[2]};
  // Dividing by factor balances the colour and stretches the range from black to S onto 0 to S.
  // With S = 1008, black 64 and estimate 1 it is 944 / 1008, so raw 1008 stays 1008 and raw 64
  // becomes 0.
  float factor[4];
  for (int k = 0; k < 4; ++k)
    factor[k] = est[l.colour[k]] * static_cast<float>(l.S - l.black[k]) / static_cast<float>(l.S);
  cv::Mat out = src;
  // A destination that shares the source's data is corrected in place. Any other gets its own
  // buffer here, as out would otherwise still point at src and the input would be overwritten.
  if (!(dst_arr.kind() == cv::_InputArray::MAT && dst_arr.getMat().data == src.data)) {
    dst_arr.create(src.rows, src.cols, src.type());
    out = dst_arr.getMat();
  }
  const float S = static_cast<float>(l.S);
  tbb::parallel_for(tbb::blocked_range<int>(0, src.rows / 2), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i)
      for (int dy = 0; dy < 2; ++dy) {
        const uint16_t* s = src.ptr<uint16_t>(2 * i + dy);
        uint16_t* d = out.ptr<uint16_t>(2 * i + dy);
        for (int x = 0; x < src.cols; ++x) {
          const int k = 2 * dy + (x & 1);
          const float v = static_cast<float>(static_cast<int>(s[x]) - l.black[k]) / factor[k] + 0.5f;
          d[x] = static_cast<uint16_t>(std::min(std::max(v, 0.f), S));
        }
      }
  });
  return AwbOk();
}

namespace internal {

// The start values differ from those of RawAutoWBGridGW, so the two can give different estimates
// for one frame: here the smallest ratio is also found when all ratios are 2 or more, up to 10000.
aError RawAutoWBGridGrayWorld(cv::Mat src, const DngImageParams& params, cv::Vec<float, 3>& estimate) {
  if (!AwbRawUsable(src)) {
    LLOGE << "vxc: input should be a CV_16UC1 mosaic of whole cells";
    return AwbInvalid();
  }
  estimate = AwbTrimmedCombine(AwbRawStats(src, AwbLevels(params)), -1.f, 10000.f);
  return AwbOk();
}

aError WhiteBalancing16U(cv::InputArray src, cv::OutputArray dst, unsigned short max_value,
                         const cv::Vec<float, 3>& estimate) {
  if (src.kind() != cv::_InputArray::MAT || dst.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: unsupported data type.";
    return aError(kUnsupport, "", "vxc");
  }
  cv::Mat& out = dst.getMatRef();
  return WhiteBalancing16UCPU(src.getMat(), out, max_value, estimate);
}

// Allocates nothing: dst must already have the type and size of src, and a size mismatch is
// reported as kUninited.
aError WhiteBalancing16UCPU(const cv::Mat& src, cv::Mat& dst, unsigned short max_value,
                            const cv::Vec<float, 3>& e) {
  if (src.type() != CV_16UC3 || dst.type() != CV_16UC3) {
    LLOGE << "vxc: input output data type != CV_16UC3. ";
    return AwbInvalid();
  }
  if (src.rows != dst.rows || src.cols != dst.cols) {
    LLOGE << "vxc: input output data size not match. ";
    return aError(kUninited, "", "vxc");
  }
  const float M = static_cast<float>(max_value);
  const float ee[3] = {e[2], e[1], e[0]};
  AwbForRows(src, dst, [&](const uint16_t* s, uint16_t* d) {
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint16_t>(std::min(std::max(s[c] / ee[c] + 0.5f, 0.f), M));
  });
  return AwbOk();
}

}  // namespace internal
}  // namespace isp
}  // namespace vxc
