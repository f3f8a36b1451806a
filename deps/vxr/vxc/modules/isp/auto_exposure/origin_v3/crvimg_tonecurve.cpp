/*
 * Turns a luma image into a 256-entry tone curve through a chain run by both Update overloads.
 * CalcHistoStat fills hist_ and hist_cdf_, Hist2Point reads the cumulative sum to place the anchor
 * arrays, AnchorPointCalc merges those with a mid point into anchors_, and BezierCurveCal and
 * FillCurve turn the result into tone_curve_. The steps pass data through members, so their order
 * matters. Histograms are scaled to a sum near 4096, and percentiles count in 256ths of it.
 * valid_curve_ and the bp_ values carry over from frame to frame until ResetParams clears them.
 */
#include "origin_v3/crvimg_tonecurve.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "llog/llog.h"

namespace vxc {
namespace origin_v3 {

namespace {

void TcAlgoLog(bool enabled, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TcAlgoLog(bool enabled, const char* format, ...) {
  if (!enabled) return;
  // Longer messages are cut to 255 characters by vsnprintf, never written past the buffer.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  LLOGI << "[ALGO]" << text;
}

// Breakpoint-table lookup over count ascending breakpoints, in double with
// the signed difference of the values.
template <typename X, typename Y>
double TcLookup(double v, const X* x, const Y* y, int count) {
  // Values outside the table take its end entries, so nothing is extrapolated. Inside, x {0, 10}
  // and y {100, 50} at v = 4 give 100 + 4 * -50 / 10 = 80.
  if (v <= x[0]) return y[0];
  if (v >= x[count - 1]) return y[count - 1];
  int j = 1;
  while (j < count - 1 && !(x[j] >= v)) ++j;
  const double span = static_cast<double>(x[j]) - static_cast<double>(x[j - 1]);
  if (span == 0) return y[j];
  return y[j - 1] + (v - x[j - 1]) * (static_cast<double>(y[j]) - static_cast<double>(y[j - 1])) / span;
}

// Truncates toward zero. The detour through int64_t gives a negative value a defined result,
// modulo 65536, where a direct cast from double to an unsigned type would be undefined.
uint16_t TcU16(double v) { return static_cast<uint16_t>(static_cast<int64_t>(v)); }

// A level moved by a signed step: levels are never below 0 (an unsigned
// wrap would turn a dark anchor into the brightest one).
uint16_t TcShift(int level, int step) { return static_cast<uint16_t>(std::clamp(level + step, 0, 65535)); }

// Finds the level at which a cumulative histogram reaches h / 256 of the pixels; the factor 16
// brings h to the 4096 scale. An exact hit returns its own level, otherwise the last level still
// below it: h = 128 gives q = 2048, and with cdf[99] = 2000 and cdf[100] = 2100 the result is 99.
uint16_t TcPosition(const uint16_t* cdf, uint16_t h) {
  const uint16_t q = static_cast<uint16_t>(16 * h);
  if (cdf[0] >= q) return 0;
  if (cdf[255] <= q) return 255;
  int j = 1;
  while (j < 255 && cdf[j] < q) ++j;
  return static_cast<uint16_t>(cdf[j] == q ? j : j - 1);
}

// Each bin was rounded on its own, so cdf[255] can end slightly off 4096. Code that needs the real
// total reads cdf[255].
void TcCdf(const uint16_t* hist, uint16_t* cdf) {
  cdf[0] = hist[0];
  for (int i = 1; i < 256; ++i) cdf[i] = static_cast<uint16_t>(cdf[i - 1] + hist[i]);
}

// Plain histogram of channel 0 over [0, upper), normalised to 4096.
// Returns the number of counted pixels.
double TcPlainHist(const cv::Mat& image, float upper, uint16_t* hist) {
  // Both early returns leave hist untouched, so callers zero it beforehand.
  if (image.empty()) return 0;
  cv::Mat counts;
  const int channels[] = {0};
  const int size[] = {256};
  const float range[] = {0.0f, upper};
  const float* ranges[] = {range};
  // The upper bound is exclusive. With upper = 255 the levels 0 to 254 still fall into the bins of
  // their own number, but pixels at 255 are not counted.
  cv::calcHist(&image, 1, channels, cv::Mat(), counts, 1, size, ranges, true, false);
  const double total = cv::sum(counts)[0];
  if (total <= 0) return 0;
  const uint64_t t = static_cast<uint64_t>(total);
  for (int i = 0; i < 256; ++i) {
    const uint64_t c = static_cast<uint64_t>(counts.at<float>(i));
    // Adding t / 2 rounds to the nearest integer: 3 of 1000 pixels give (12288 + 500) / 1000 = 12.
    hist[i] = static_cast<uint16_t>((c * 4096 + t / 2) / t);
  }
  return total;
}

}  // namespace

// An all-zero curve means "nothing computed yet": CalcCurrValid and LinerTarget test the sum for
// it.
Tonecurve::Tonecurve()
    : tone_curve_(cv::Mat::zeros(1, 256, CV_32F)), valid_curve_(cv::Mat::zeros(1, 256, CV_32F)) {}

// Blends two neighbouring rows of N values at x, clamping to the first and last row outside the
// breakpoints, which must ascend. A count of 0 leaves out as it was.
template <int N>
int Tonecurve::InterpolateLutTarget(uint16_t x, const uint16_t* bp, const uint16_t (*rows)[N], uint16_t* out,
                                    uint16_t count) {
  if (count == 0) return 0;
  if (x < bp[0]) {
    std::copy(rows[0], rows[0] + N, out);
    return 0;
  }
  if (x >= bp[count - 1]) {
    std::copy(rows[count - 1], rows[count - 1] + N, out);
    return 0;
  }
  for (int i = 0; i + 1 < count; ++i) {
    if (!(bp[i] <= x && x <= bp[i + 1])) continue;
    // A repeated breakpoint has zero width and would divide by zero below, so its lower row is
    // taken as it is.
    if (bp[i] == bp[i + 1]) {
      std::copy(rows[i], rows[i] + N, out);
      return 0;
    }
    // Signed integers let a row fall as well as rise, and the division truncates toward zero.
    // Between breakpoints 100 and 200, x = 155 turns 10 and 20 into 10 + 550 / 100 = 15, and 20
    // and 10 into 20 - 5 = 15.
    for (int k = 0; k < N; ++k)
      out[k] = static_cast<uint16_t>(static_cast<int32_t>(rows[i][k]) +
                                     (static_cast<int32_t>(x) - bp[i]) *
                                         (static_cast<int32_t>(rows[i + 1][k]) - static_cast<int32_t>(rows[i][k])) /
                                         (static_cast<int32_t>(bp[i + 1]) - bp[i]));
    return 0;
  }
  return 0;
}

// The same lookup for whole N x N tables, but computed in double and truncated only at the end. T
// may be signed: 0 and -6 at a quarter of the way give -1.5, stored as -1.
template <int N, typename T>
int Tonecurve::Interpolate2DLutTarget(uint16_t x, const uint16_t* bp, const T (*tables)[N][N], T (*out)[N],
                                      uint16_t count) {
  if (count == 0) return 0;
  auto copy = [&](int t) {
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) out[r][c] = tables[t][r][c];
  };
  if (x <= bp[0]) {
    copy(0);
    return 0;
  }
  if (x >= bp[count - 1]) {
    copy(count - 1);
    return 0;
  }
  for (int i = 0; i + 1 < count; ++i) {
    if (!(bp[i] <= x && x <= bp[i + 1])) continue;
    if (bp[i] == bp[i + 1]) {
      copy(i);
      return 0;
    }
    const double f = (static_cast<double>(x) - bp[i]) / (static_cast<double>(bp[i + 1]) - bp[i]);
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c)
        out[r][c] = static_cast<T>(static_cast<int64_t>(
            tables[i][r][c] + f * (static_cast<double>(tables[i + 1][r][c]) - static_cast<double>(tables[i][r][c]))));
    return 0;
  }
  return 0;
}

// Works on exactly six breakpoints. Past the two end checks the search stops with bp[j - 1] < x <=
// bp[j], so the divisor cannot be zero.
double Tonecurve::GetAdjustRatio(uint32_t x, const uint16_t* bp, const double* values) {
  if (bp[0] >= x) return values[0];
  if (x >= bp[5]) return values[5];
  int j = 1;
  while (j < 5 && !(bp[j] >= x)) ++j;
  return values[j - 1] + (static_cast<double>(x) - bp[j - 1]) * (values[j] - values[j - 1]) /
                             (static_cast<double>(bp[j]) - bp[j - 1]);
}

// Builds a histogram in which a pixel counts by its position weight times the weight of its group
// of four levels, so level_weights needs 64 entries. Expects 8-bit data and reads channel 0 only.
// A larger image contributes just its top left R x C pixels, a smaller one all it has.
template <int C, int R>
int Tonecurve::GetYuvHisto(uint32_t* total, uint16_t* hist, std::array<std::array<uint8_t, C>, R> weights,
                           const uint8_t* level_weights, const cv::Mat& image) {
  uint64_t bins[256] = {};
  uint64_t sum = 0;
  const int rows = std::min(R, image.rows);
  const int cols = std::min(C, image.cols);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = image.ptr<uint8_t>(r);
    for (int c = 0; c < cols; ++c) {
      const uint8_t p = row[c * image.channels()];
      // A weight of 0 is raised to 1, so no pixel is dropped entirely: position weight 3 with
      // level weight 0 counts 3.
      const uint64_t w = static_cast<uint64_t>(std::max<int>(weights[r][c], 1)) * std::max<int>(level_weights[p / 4], 1);
      bins[p] += w;
      sum += w;
    }
  }
  for (int i = 0; i < 256; ++i) hist[i] = sum ? static_cast<uint16_t>((bins[i] * 4096 + sum / 2) / sum) : 0;
  // The nominal scale of hist, not the number of pixels; it is reported even if the image was
  // empty.
  if (total) *total = 4096;
  return 0;
}

// Fills the histogram and its cumulative sum for the whole frame, then, if enabled, moves the
// smoothed black and white values one step. With BP_enable off, those values stay where they were.
int Tonecurve::CalcHistoStat(crvimg_tonecurve_s* p, uint16_t* hist, uint16_t* cdf, cv::Mat image, double lv) {
  std::fill(hist, hist + 256, 0);
  if (p->use_crv_histo == 1) {
    uint64_t bins[256] = {};
    uint64_t total = 0;
    const int rows = std::min(64, image.rows);
    const int cols = std::min(64, image.cols);
    for (int r = 0; r < rows; ++r) {
      const uint8_t* row = image.ptr<uint8_t>(r);
      for (int c = 0; c < cols; ++c) {
        const uint8_t px = row[c * image.channels()];
        const uint64_t w =
            static_cast<uint64_t>(std::max<int>(p->crv_hist_weight[r][c], 1)) * std::max<int>(p->y_idx_weight[px / 4], 1);
        bins[px] += w;
        total += w;
      }
    }
    if (total)
      for (int i = 0; i < 256; ++i) hist[i] = static_cast<uint16_t>((bins[i] * 4096 + total / 2) / total);
  } else {
    TcPlainHist(image, 256.0f, hist);
  }
  TcCdf(hist, cdf);

  if (p->BP_enable) {
    uint16_t b = 0;
    for (int i = 0; i < 256; ++i)
      if (cdf[i] >= p->BP_thr[0]) {
        b = static_cast<uint16_t>(i);
        break;
      }
    // Measured down from the actual end of the cumulative sum, since rounding can keep it from
    // being 4096.
    const uint16_t limit = static_cast<uint16_t>(cdf[255] - p->BP_thr[1]);
    uint16_t w = 0;
    // Searches down from the top for the brightest level that leaves more than the threshold above
    // it, or exactly it, and keeps its distance from 255. With a limit of 4000, cdf[240] = 3990
    // and cdf[241] = 4010, w is 15. Levels below 129 are not searched, so w is at most 126.
    for (int t = 255; t >= 129; --t)
      if (cdf[t] <= limit) {
        w = static_cast<uint16_t>(255 - t);
        break;
      }
    const uint16_t L = static_cast<uint16_t>(static_cast<int64_t>(lv));
    uint16_t black_row[6] = {};
    uint16_t white_row[6] = {};
    // Reads only the first four breakpoints of lv_thr_strength; Hist2Point uses eight of the same
    // table.
    InterpolateLutTarget<6>(L, p->lv_thr_strength, p->BP_black_lut, black_row, 4);
    InterpolateLutTarget<6>(L, p->lv_thr_strength, p->BP_white_lut, white_row, 4);
    const uint16_t u = TcU16(TcLookup(b, p->BP_black_list, black_row, 6));
    const uint16_t v = TcU16(TcLookup(w, p->BP_white_list, white_row, 6));
    const float s = p->conver_step;
    // Exponential smoothing: with s = 0.1 a value starting at 0 and aiming at 20 goes to 2, then
    // 3.8. A step of 1 would follow each frame at once.
    bp_black_ += (static_cast<float>(u) - bp_black_) * s;
    bp_white_ += (static_cast<float>(v) - bp_white_) * s;
    // The steps are looked up from this frame's u and v, not from the smoothed values, and then
    // smoothed separately.
    const float sb = static_cast<float>(TcLookup(u, p->BP_step_list, p->BP_black_step, 6));
    const float sw = static_cast<float>(TcLookup(v, p->BP_step_list, p->BP_white_step, 6));
    bp_black_step_ += (sb - bp_black_step_) * s;
    bp_white_step_ += (sw - bp_white_step_) * s;
    TcAlgoLog(log_enable_, "BP b:%d->%d->%.0f s%.2f->%.2f, w:%d->%d->%.0f s%.2f->%.2f", b, u,
              static_cast<double>(bp_black_), static_cast<double>(sb), static_cast<double>(bp_black_step_), w, v,
              static_cast<double>(bp_white_), static_cast<double>(sw), static_cast<double>(bp_white_step_));
  }
  return 0;
}

// Face variant without black and white points. Failure is possible only on the plain path, when no
// pixel lies below 255; it returns before the cumulative sum is rebuilt, so cdf keeps its earlier
// content while hist is already zero.
int Tonecurve::CalcHistoStat(crvimg_facetone_s* p, uint16_t* hist, uint16_t* cdf, cv::Mat image) {
  std::fill(hist, hist + 256, 0);
  if (p->use_crv_histo == 1) {
    uint32_t total = 0;
    GetYuvHisto<16, 16>(&total, hist, p->crv_histo_weight, p->y_idx_weight, image);
  } else if (TcPlainHist(image, 255.0f, hist) <= 0) {
    return -1;
  }
  TcCdf(hist, cdf);
  return 0;
}

// Places six anchors from hist_cdf_, which CalcHistoStat must have filled. mid is also an output:
// it is shifted here, and Update uses the shifted value as the height of the mid point.
int Tonecurve::Hist2Point(crvimg_tonecurve_s* p, uint16_t& mid, double lv, float tonegreen_evc) {
  TcAlgoLog(log_enable_, "tonegreen_evc:%.2f\n", static_cast<double>(tonegreen_evc));
  const uint16_t L = static_cast<uint16_t>(static_cast<int64_t>(lv));
  const int8_t shift = static_cast<int8_t>(static_cast<int64_t>(
      TcLookup(hist_cdf_[std::min<uint16_t>(mid, 255)], p->hist_midgray_thr, p->midgray_shift, 6)));
  mid = TcShift(mid, shift);

  uint16_t rows[4][12] = {};
  // The target table is reduced in two stages, first by mid for each of the four lv breakpoints,
  // then by lv across the four results.
  for (int a = 0; a < 4; ++a) InterpolateLutTarget<12>(mid, p->input_midgray_lut, p->wide_hist_target_lut[a], rows[a], 6);
  uint16_t H[12] = {};
  InterpolateLutTarget<12>(L, p->lv_thr_target, rows, H, 4);
  uint16_t S[6][6] = {};
  Interpolate2DLutTarget<6, uint16_t>(L, p->lv_thr_strength, p->point_strength_lut, S, 8);

  int B[6] = {};
  for (int k = 0; k < 6; ++k) {
    const uint16_t h = p->histsum_lut[k];
    // H serves as the breakpoint side of this lookup and hist_cdf_lut as its values, so the
    // interpolated H must ascend. The result is the level that should hold percentile h.
    const uint16_t T = TcU16(TcLookup(h, H, p->hist_cdf_lut, 12));
    B[k] = static_cast<int>(static_cast<float>(T) * tonegreen_evc);
    // The unsigned cast also catches small negative products, since -1 becomes 65535. On this
    // return, anchors before k are already replaced, the others are not, and mid has been shifted.
    if (static_cast<uint16_t>(B[k]) >= 256) {
      std::fputs("param out of bounds !\n", stdout);
      std::fflush(stdout);
      return -1;
    }
    const uint16_t C = TcPosition(hist_cdf_, h);
    tone_anchor_x_[k] = C;
    // The table turns the distance between wanted and actual level into a step, and the sign sets
    // its direction. With C = 60, B = 100 and a step of 12 the anchor becomes 60 -> 72; with B =
    // 20 and the same step, 60 -> 48.
    const int16_t d = static_cast<int16_t>(B[k] - C);
    const uint16_t E = TcU16(TcLookup(std::abs(static_cast<int>(d)), p->point_diff_lut, S[k], 6));
    tone_anchor_y_[k] = B[k] == C ? C : d > 0 ? TcShift(C, E) : TcShift(C, -static_cast<int>(E));
  }
  TcAlgoLog(log_enable_,
            "tone_anch:[0]%d->%d->%d [1]%d->%d->%d [2]%d->%d->%d [3]%d->%d->%d [4]%d->%d->%d [5]%d->%d->%d\n",
            tone_anchor_x_[0], B[0], tone_anchor_y_[0], tone_anchor_x_[1], B[1], tone_anchor_y_[1], tone_anchor_x_[2],
            B[2], tone_anchor_y_[2], tone_anchor_x_[3], B[3], tone_anchor_y_[3], tone_anchor_x_[4], B[4],
            tone_anchor_y_[4], tone_anchor_x_[5], B[5], tone_anchor_y_[5]);
  return 0;
}

// Face variant with four anchors and no exposure factor; mean is only read.
int Tonecurve::Hist2Point(crvimg_facetone_s* p, uint16_t& mean, double lv) {
  const uint16_t L = static_cast<uint16_t>(static_cast<int64_t>(lv));
  uint16_t rows[4][12] = {};
  for (int a = 0; a < 4; ++a)
    InterpolateLutTarget<12>(mean, p->input_midgray_lut, p->wide_hist_target_lut[a], rows[a], 6);
  uint16_t H[12] = {};
  InterpolateLutTarget<12>(L, p->lv_thr_target, rows, H, 4);
  uint16_t S[4][4] = {};
  Interpolate2DLutTarget<4, uint16_t>(L, p->lv_thr_strength, p->point_strength_lut, S, 8);

  const uint16_t f = hist_cdf_[std::min<uint16_t>(mean, 255)];
  // Dividing by 16 brings the cumulative count from the 4096 scale to 256ths, and m lies halfway
  // between that and 120: f = 2560 gives r = 160 and m = 140. The two inner percentiles sit
  // point_shift_range below and above m, the outer two come from the parameters.
  const int r = f / 16;
  const int m = (r + 120) / 2;
  const uint16_t levels[4] = {p->histsum_lut[0], TcShift(m, -static_cast<int>(p->point_shift_range)),
                              TcShift(m, p->point_shift_range), p->histsum_lut[1]};
  TcAlgoLog(log_enable_, "midgray_ref:%d, midgray_shift:%d", r, m);
  for (int i = 0; i < 4; ++i) {
    const uint16_t T = TcU16(TcLookup(levels[i], H, p->hist_cdf_lut, 12));
    if (T >= 256) {
      std::fputs("param out of bounds !\n", stdout);
      std::fflush(stdout);
      return -1;
    }
    const uint16_t C = TcPosition(hist_cdf_, levels[i]);
    face_anchor_x_[i] = C;
    const int16_t d = static_cast<int16_t>(T - C);
    const uint16_t E = TcU16(TcLookup(std::abs(static_cast<int>(d)), p->point_diff_lut, S[i], 4));
    face_anchor_y_[i] = T == C ? C : d > 0 ? TcShift(C, E) : TcShift(C, -static_cast<int>(E));
  }
  return 0;
}

// Raises or lowers the anchors around the face level by signed steps from a 7 x 7 table, blended
// by face_index. The row is chosen by the segment that holds the face, the column by the anchor.
int Tonecurve::AnchorPointFaceShift(crvimg_tonecurve_s* p, std::vector<uint16_t>& xs, std::vector<uint16_t>& ys,
                                    uint16_t face_luma, float face_index) {
  const int size = static_cast<int>(xs.size());
  int c = 0;
  // c becomes the left end of the first segment whose right end lies above the face: xs 0, 40, 90
  // with a face at 60 give c = 1.
  for (int k = 0; k + 2 <= size && k <= size - 2; ++k)
    if (xs[k + 1] > face_luma) {
      c = k;
      break;
    }
  int8_t A[7][7] = {};
  // The index breakpoints are in 256ths, so a face_index of 1.5 looks up 384.
  const uint16_t index = static_cast<uint16_t>(static_cast<int64_t>(face_index * 256.0f));
  Interpolate2DLutTarget<7, int8_t>(index, p->ae_index_lut, p->face_adjust_value, A, 3);
  auto add = [&](int k, int8_t step) {
    if (k < 0 || k >= size || k >= static_cast<int>(ys.size())) return;
    // Points at 0 and 255 stay fixed, which holds the ends of the curve in place.
    if (xs[k] == 0 || xs[k] == 255) return;
    ys[k] = TcShift(ys[k], step);
  };
  if (c <= 6) {
    for (int k = 0; k < std::min(size, 7); ++k) add(k, A[c][k]);
  } else {
    // Beyond the seventh anchor the last row slides along so that its final column lands on c: for
    // c = 7 it covers anchors 1 to 7.
    for (int k = c - 6; k <= c; ++k) add(k, A[6][k - c + 6]);
  }
  return 0;
}

void Tonecurve::AnchorLog(const char* name, std::vector<uint16_t> xs, std::vector<uint16_t> ys) {
  char buffer[200];
  const int used = std::snprintf(buffer, sizeof(buffer), "%s", name);
  if (used < 0 || used >= static_cast<int>(sizeof(buffer))) {
    LLOGI << "AnchorLog : Log buffer overflow err!!!";
    return;
  }
  size_t pos = static_cast<size_t>(used);
  for (size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const int n = std::snprintf(buffer + pos, sizeof(buffer) - pos, "[%d]:%d->%d\t", static_cast<int>(i), xs[i], ys[i]);
    // snprintf returns the length it wanted, so a value reaching the space left means the text was
    // cut. The whole line is then dropped, and this notice is logged even with log_enable_ off.
    if (n < 0 || pos + static_cast<size_t>(n) >= sizeof(buffer)) {
      LLOGI << "AnchorLog: print anchor err after " << i << "anchors";
      return;
    }
    pos += static_cast<size_t>(n);
  }
  TcAlgoLog(log_enable_, "%s", buffer);
}

// Builds the control points from (0, 0), the tone anchors, (255, 255) and the mid point (x, y).
// The anchors must already ascend in x, because the insertion below uses a binary search.
int Tonecurve::AnchorPointCalc(uint16_t x, uint16_t y, crvimg_tonecurve_s* p, float face_index) {
  std::vector<uint16_t> xs{0}, ys{0};
  for (int k = 0; k < 6; ++k) {
    // Anchors too close to the mid point are left out so that it alone shapes that stretch. With
    // skip_range 5 and x = 100, an anchor at 97 goes and one at 95 stays.
    if (std::abs(static_cast<int>(x) - static_cast<int>(tone_anchor_x_[k])) < p->skip_range) continue;
    xs.push_back(tone_anchor_x_[k]);
    ys.push_back(tone_anchor_y_[k]);
  }
  xs.push_back(255);
  ys.push_back(255);
  const size_t at = static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin());
  xs.insert(xs.begin() + static_cast<long>(at), x);
  ys.insert(ys.begin() + static_cast<long>(at), y);
  if (face_shift_enable_) {
    // Runs after the mid point is inserted, so that point can be shifted too and counts in the
    // anchor numbering.
    AnchorPointFaceShift(p, xs, ys, face_luma_, face_index);
    TcAlgoLog(log_enable_, "ae_index:%.2f", static_cast<double>(face_index));
    AnchorLog("face_anchor", xs, ys);
  }
  anchors_.clear();
  for (size_t j = 0; j < xs.size(); ++j) anchors_.emplace_back(static_cast<float>(xs[j]), static_cast<float>(ys[j]));
  return 0;
}

// Face variant: all four anchors are kept whatever their distance from x, so there are always
// seven control points.
int Tonecurve::AnchorPointCalc(uint16_t x, uint16_t y) {
  std::vector<uint16_t> xs{0}, ys{0};
  for (int i = 0; i < 4; ++i) {
    xs.push_back(face_anchor_x_[i]);
    ys.push_back(face_anchor_y_[i]);
  }
  xs.push_back(255);
  ys.push_back(255);
  const size_t at = static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin());
  xs.insert(xs.begin() + static_cast<long>(at), x);
  ys.insert(ys.begin() + static_cast<long>(at), y);
  if (log_enable_) AnchorLog("facetone_anch", xs, ys);
  anchors_.clear();
  for (size_t j = 0; j < xs.size(); ++j) anchors_.emplace_back(static_cast<float>(xs[j]), static_cast<float>(ys[j]));
  return 0;
}

// De Casteljau's scheme: each pass replaces neighbours by their blend at t until one point is
// left. Points 0, 100 and 255 at t = 0.5 become 50 and 177.5, then 113.75. It overwrites points,
// which is why they are passed by value.
cv::Point2f Tonecurve::computeBezierPoint(float t, std::vector<cv::Point2f> points) {
  if (t < 0.0f || t > 1.0f) throw std::out_of_range("Parameter t must be in [0, 1] range.");
  if (points.empty()) return cv::Point2f();
  for (size_t left = points.size(); left > 1; --left)
    for (size_t k = 0; k + 1 < left; ++k) {
      points[k].x = (1.0f - t) * points[k].x + t * points[k + 1].x;
      points[k].y = (1.0f - t) * points[k].y + t * points[k + 1].y;
    }
  return points[0];
}

std::vector<cv::Point2f> Tonecurve::BezierCurveCal(std::vector<cv::Point2f> points, float lower, float upper) {
  std::vector<cv::Point2f> out;
  out.reserve(256);
  if (points.empty()) return out;
  // Needed because TcShift limits anchor heights to 65535, not 255, so a control point can lie
  // above the curve's range.
  auto clamp = [&](float v) { return v > lower ? std::min(upper, v) : lower; };
  float t = 0.0f;
  do {
    cv::Point2f p = computeBezierPoint(t, points);
    p.x = clamp(p.x);
    p.y = clamp(p.y);
    out.push_back(p);
    // The step is 1 / 255. Rounding adds up in the float t, so the last sample may fall just short
    // of the end point; FillCurve and interpolate use the last sample's level beyond it.
    t = static_cast<float>(static_cast<double>(t) + 0.00392156862745098);
  } while (t <= 1.0f);
  return out;
}

// Linear lookup between samples whose x must not decrease. An x outside all segments gets the last
// level, even on the low side, so FillCurve handles that side itself.
float Tonecurve::interpolate(float x, const std::vector<cv::Point2f>& P) {
  if (P.empty()) return 0.0f;
  for (size_t j = 1; j < P.size(); ++j) {
    if (!(P[j - 1].x <= x && x <= P[j].x)) continue;
    // Coinciding samples (a steep or clamped stretch) give their own level
    // rather than 0 / 0.
    if (P[j].x == P[j - 1].x) return P[j - 1].y;
    return P[j - 1].y + (P[j].y - P[j - 1].y) * ((x - P[j - 1].x) / (P[j].x - P[j - 1].x));
  }
  return P.back().y;
}

void Tonecurve::FillCurve(const std::vector<cv::Point2f>& P) {
  if (P.empty()) return;
  float* out = tone_curve_.ptr<float>();
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i);
    if (P[0].x > x)
      out[i] = P[0].y;
    else if (x > P.back().x)
      out[i] = P.back().y;
    else
      out[i] = interpolate(x, P);
  }
}

// Chains the steps for the whole frame. The mid point maps tone_mean to the image mean as shifted
// by Hist2Point.
int Tonecurve::Update(crvimg_tonecurve_s* params, cv::Mat& image8, double tone_mean, double face_luma, double lv,
                      float face_index, float tonegreen_evc) {
  uint16_t mean = static_cast<uint16_t>(static_cast<int64_t>(cv::mean(image8)[0]));
  if (CalcHistoStat(params, hist_, hist_cdf_, image8, lv) != 0) return -1;
  Hist2Point(params, mean, lv, tonegreen_evc);
  // Cleared on each call so that a frame without a face does not apply the level stored for an
  // earlier one.
  face_shift_enable_ = false;
  if (face_luma > 0 && params->face_enable) {
    face_shift_enable_ = true;
    face_luma_ = static_cast<uint16_t>(static_cast<int64_t>(face_luma));
  }
  AnchorPointCalc(static_cast<uint16_t>(static_cast<int64_t>(tone_mean)), mean, params, face_index);
  const std::vector<cv::Point2f> P = BezierCurveCal(anchors_, 0.0f, 255.0f);
  FillCurve(P);
  // Read back from the finished curve, because a Bezier curve is pulled toward its inner control
  // points but need not pass through them.
  tone_target_ = static_cast<double>(interpolate(static_cast<float>(tone_mean), P));
  return 0;
}

// Face variant. On -1 the tone curve and tone_target_ keep their previous values.
int Tonecurve::Update(crvimg_facetone_s* params, cv::Mat& face, double face_target, double lv) {
  uint16_t mean = static_cast<uint16_t>(static_cast<int64_t>(cv::mean(face)[0]));
  if (CalcHistoStat(params, hist_, hist_cdf_, face) != 0) return -1;
  Hist2Point(params, mean, lv);
  const uint16_t g = TcU16(TcLookup(mean, params->input_midgray_lut, params->midgray_shift_limit, 6));
  int16_t h = static_cast<int16_t>(static_cast<int>(static_cast<int64_t>(face_target)) - mean);
  // The move toward face_target is capped by a limit that depends on the mean: mean 80, target 120
  // and g = 25 give the mid point 80 -> 105.
  if (std::abs(static_cast<int>(h)) >= g && h != 0) h = static_cast<int16_t>(h > 0 ? g : -static_cast<int>(g));
  AnchorPointCalc(mean, TcShift(mean, h));
  const std::vector<cv::Point2f> P = BezierCurveCal(anchors_, 0.0f, 255.0f);
  FillCurve(P);
  tone_target_ = static_cast<double>(interpolate(static_cast<float>(mean), P));
  return 0;
}

int Tonecurve::MidFix(cv::Mat& curve, cv::Mat& reference) {
  cv::Mat F(1, 256, CV_32F);
  const float* c = curve.ptr<float>();
  const float* r = reference.ptr<float>();
  float* f = F.ptr<float>();
  int above = 0, below = 0;
  for (int i = 0; i < 256; ++i) {
    // Rescales entry i by how far the reference moved it: c = 120 and r = 150 at i = 100 give 80.
    // A zero reference yields 0 instead of a division by zero.
    f[i] = r[i] == 0.0f ? 0.0f : c[i] * static_cast<float>(i) / r[i];
    // At i = 0 a positive entry gives infinity and counts as above, while 0 / 0 is NaN and counts
    // on neither side.
    const double ratio = static_cast<double>(c[i]) / i;
    if (ratio > 1) ++above;
    if (ratio < 1) ++below;
  }
  // Takes at least 244 of the 256 entries on one side, as 0.95 * 256 is 243.2.
  if (above / 256.0 > 0.95 || below / 256.0 > 0.95)
    for (int i = 0; i < 256; ++i) f[i] = static_cast<float>(i);
  tone_curve_ = F.clone();
  return 0;
}

cv::Mat Tonecurve::CalcCurrValid(float rate) {
  cv::Mat R;
  // With nothing handed out yet there is no curve to blend from, so the tone curve is taken whole,
  // whatever the rate.
  if (cv::sum(valid_curve_)[0] == 0) {
    R = tone_curve_.clone();
  } else {
    R.create(1, 256, CV_32F);
    const float* tc = tone_curve_.ptr<float>();
    const float* vc = valid_curve_.ptr<float>();
    float* out = R.ptr<float>();
    for (int i = 0; i < 256; ++i) {
      float v = (tc[i] - vc[i]) * rate + vc[i];
      // Keeps the blended curve from falling by holding the previous output level. Without a dip,
      // 100 moving toward 140 at rate 0.25 gives 110.
      if (i >= 1 && v < out[i - 1]) v = out[i - 1];
      out[i] = v;
    }
  }
  // A separate copy, so a caller that edits the returned curve does not disturb the next blend.
  valid_curve_ = R.clone();
  return R;
}

// Works on tone_curve_ only; the handed-out curve follows at the next CalcCurrValid. An all-zero
// curve becomes the identity at once.
void Tonecurve::LinerTarget(float rate) {
  float* t = tone_curve_.ptr<float>();
  if (cv::sum(tone_curve_)[0] == 0) {
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i);
  } else {
    t[0] = t[0] + (0.0f - t[0]) * rate;
    for (int i = 1; i < 256; ++i) {
      float v = t[i] + (static_cast<float>(i) - t[i]) * rate;
      // Compares with the already relaxed neighbour, so the result never falls from one entry to
      // the next.
      if (v < t[i - 1]) v = t[i - 1];
      t[i] = v;
    }
  }
  // Each call leaves 1 - rate of the four values, so 20 at rate 0.5 becomes 10. The steps relax
  // only while a black or white value is nonzero.
  if (bp_white_ != 0.0f || bp_black_ != 0.0f) {
    bp_black_ += (0.0f - bp_black_) * rate;
    bp_black_step_ += (0.0f - bp_black_step_) * rate;
    bp_white_ += (0.0f - bp_white_) * rate;
    bp_white_step_ += (0.0f - bp_white_step_) * rate;
  }
}

// Zeroed curves make the next CalcCurrValid start without blending. Histograms, anchors and
// tone_target_ are left alone, as Update rewrites them.
void Tonecurve::ResetParams() {
  tone_curve_ = cv::Mat::zeros(1, 256, CV_32F);
  valid_curve_ = cv::Mat::zeros(1, 256, CV_32F);
  bp_black_ = bp_black_step_ = bp_white_ = bp_white_step_ = 0.0f;
}

}  // namespace origin_v3
}  // namespace vxc

namespace vxc {
namespace origin_v3 {

// The template bodies live in this source file, so other translation units can link only against
// the sizes instantiated here. A new size used elsewhere needs its own line.
template int Tonecurve::InterpolateLutTarget<6>(uint16_t, const uint16_t*, const uint16_t (*)[6], uint16_t*, uint16_t);
template int Tonecurve::InterpolateLutTarget<12>(uint16_t, const uint16_t*, const uint16_t (*)[12], uint16_t*,
                                                 uint16_t);
template int Tonecurve::Interpolate2DLutTarget<6, uint16_t>(uint16_t, const uint16_t*, const uint16_t (*)[6][6],
                                                            uint16_t (*)[6], uint16_t);
template int Tonecurve::Interpolate2DLutTarget<4, uint16_t>(uint16_t, const uint16_t*, const uint16_t (*)[4][4],
                                                            uint16_t (*)[4], uint16_t);
template int Tonecurve::Interpolate2DLutTarget<7, int8_t>(uint16_t, const uint16_t*, const int8_t (*)[7][7],
                                                          int8_t (*)[7], uint16_t);
template int Tonecurve::GetYuvHisto<16, 16>(uint32_t*, uint16_t*, std::array<std::array<uint8_t, 16>, 16>,
                                            const uint8_t*, const cv::Mat&);

}  // namespace origin_v3
}  // namespace vxc
