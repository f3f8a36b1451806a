// Exposure gain curves from a luma ratio (table position, smoothing across
// frames, blends), the per-pixel gain of local exposure, and the luma
// measurements behind the ratio.

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "auto_exposure_base.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"

namespace vxc {

namespace {

// Turns a luma ratio into a 256-entry gain curve by finding the ratio between two neighbouring
// rows of an eight-row table and mixing their curves, and applies gains to 16-bit images. The
// lookup gives the position; SmoothPosition can then pull it towards the last frame's, kept in
// pre_curve_index_, before the rows are mixed. It clamps to luma_ratio_min_ and luma_ratio_max_,
// so both must hold the frame's limits before a smoothing call. Both LeProcess overloads reduce
// the image to luma, build a float gain map in parallel rows and multiply the channels by it. The
// measurements at the end work on 16-bit luma.
struct TablePos {
  // The upper row of the pair, from 1 to 7, so index - 1 is a valid row too.
  int index;
  // Weight of row index; lr is the weight of row index - 1, and the two add up to 1.
  float hr;
  float lr;
  // Set only when the ratio lies strictly outside the table; a ratio equal to an end threshold is
  // not limited.
  bool limited;
};

// The table position of x, in the precision of x (the gain tables are read
// with double and with float positions).
template <typename T>
TablePos LookupAt(T x, const origin_v3::crvimg_ae_gain_param_s* t) {
  // Ratios outside the table are pinned to its first or last row instead of being extrapolated.
  if (x < t[0].ratio_thr) return {1, 0.0f, 1.0f, true};
  if (x > t[7].ratio_thr) return {7, 1.0f, 0.0f, true};
  // Taken before the scan so that row 0 is used in full even if rows 0 and 1 share a threshold.
  if (x == t[0].ratio_thr) return {1, 0.0f, 1.0f, false};
  int i = 7;
  for (int k = 1; k <= 7; ++k) {
    if (x <= t[k].ratio_thr) {
      i = k;
      break;
    }
  }
  const float span = t[i].ratio_thr - t[i - 1].ratio_thr;
  // The scan stops at the first threshold not below x, so x lies above t[i - 1] and hr falls in
  // (0, 1]. With thresholds 1.0 and 2.0, x = 1.25 gives hr 0.25 and lr 0.75.
  const float hr = span > 0 ? static_cast<float>((x - t[i - 1].ratio_thr) / span) : 1.0f;
  return {i, hr, 1.0f - hr, false};
}

TablePos LookupD(double x, const origin_v3::crvimg_ae_gain_param_s* t) { return LookupAt(x, t); }
TablePos LookupF(float x, const origin_v3::crvimg_ae_gain_param_s* t) { return LookupAt(x, t); }

// Only 8 changes the depth. 32 returns a header that shares the curve's pixels, other values a
// deep copy, both in the curve's own depth.
cv::Mat ByBits(const cv::Mat& curve, int bits) {
  if (bits == 8) return AutoExposureBase::CvtNormal(curve, CV_8U, 0, 255, 256);
  if (bits == 32) return curve;
  return curve.clone();
}

}  // namespace

// The variant without smoothing: it neither reads nor moves pre_curve_index_, so repeating the
// call gives the same curve.
cv::Mat AutoExposureBase::CalcAeGainCurve(double luma_ratio, const origin_v3::crvimg_ae_gain_param_s* gain_param,
                                          float, bool* limited) {
  // On this path the table is not read and *limited keeps whatever the caller stored in it.
  if (param_->ae_ratio_curve_enable != 0) return CalcAeRatioCurve(luma_ratio);
  const TablePos pos = LookupD(luma_ratio, gain_param);
  if (limited != nullptr) *limited = pos.limited;
  AlgoLog("[CalcAeGainCurve-beSmooth] luma_ratio: %.3f ae_gain_index: %d hr: %.3f lr: %.3f", luma_ratio, pos.index,
          pos.hr, pos.lr);
  cv::Mat curve(1, 256, CV_16U);
  const uint16_t* hi = gain_param[pos.index].gain_curve;
  const uint16_t* lo = gain_param[pos.index - 1].gain_curve;
  for (int k = 0; k < 256; ++k) {
    // Truncated, not rounded. Entries 1000 (hi) and 500 (lo) at hr 0.25 give 250 + 375 = 625.
    curve.at<uint16_t>(0, k) = static_cast<uint16_t>(hi[k] * pos.hr + lo[k] * pos.lr);
  }
  AlgoLog("[CalcAeGainCurve] ae_gain_index: %d hr: %.3f lr: %.3f", pos.index, pos.hr, pos.lr);
  return curve;
}

cv::Mat AutoExposureBase::CalcAeGainCurve(double luma_ratio, const origin_v3::crvimg_ae_gain_param_s* gain_param,
                                          float unused, bool* limited, int bits) {
  // Returns ahead of ByBits, so the ratio curve stays 16-bit even when bits is 8.
  if (param_->ae_ratio_curve_enable != 0) return CalcAeRatioCurve(luma_ratio);
  return ByBits(CalcAeGainCurve(luma_ratio, gain_param, unused, limited), bits);
}

// Moves the table position towards the ratio's, within the limits in
// force; updates the previous position.
void AutoExposureBase::SmoothPosition(const char* name, double luma_ratio,
                                      const origin_v3::crvimg_ae_gain_param_s* gain_param, int& index, float& hr,
                                      float& lr, bool& limited) {
  // Turns row and weights back into a ratio, so that positions in different row pairs can be
  // compared and blended. A ratio outside the table comes back as the end threshold it was pinned
  // to.
  const float c = lr * gain_param[index - 1].ratio_thr + hr * gain_param[index].ratio_thr;
  const float p = pre_curve_index_;
  // Frame 0 uses a fixed 0.3, later frames the tuned ratio. From p = 1.0 to c = 2.0, 0.3 gives s =
  // 1.3.
  const float a = frame_idx_ != 0 ? param_->conver_rate_info.curve_blend_ratio : 0.3f;
  const float s = p + (c - p) * a;
  // Once the relative gap is under the threshold the position jumps to c, which ends the ever
  // smaller steps of the blend: p = 1.98 and c = 2.0 differ by 0.01. A zero c is tested first
  // because it is the divisor.
  float j = (c != 0 && std::fabs(1.0f - p / c) < param_->lumaratio_thr.index_stable_thr) ? c : s;
  if (luma_ratio_min_ > j) {
    j = luma_ratio_min_;
    AlgoLog("[%s-final limited] LT luma_ratio_min: %.3f final_ratio_index: %.3f", name, luma_ratio_min_,
            luma_ratio_min_);
  }
  // Tested after the minimum, so the maximum wins if the two limits cross.
  if (j > luma_ratio_max_) {
    j = luma_ratio_max_;
    AlgoLog("[%s-final limited] GT luma_ratio_max: %.3f final_ratio_index: %.3f", name, luma_ratio_max_,
            luma_ratio_max_);
  }
  AlgoLog("[%s] cur_curve_index: %.3f pre_curve_index_: %.3f cur_curve_blend_index:%.3f blend_ratio:%.3f", name, c,
          p, j, param_->conver_rate_info.curve_blend_ratio);
  // The blend or a clamp may have moved j into another row pair, so all four outputs are looked up
  // again together. From here limited tells about the table's ends, not about the two clamps
  // above.
  const TablePos pos = LookupF(j, gain_param);
  index = pos.index;
  hr = pos.hr;
  lr = pos.lr;
  limited = pos.limited;
  AlgoLog("[%s-final] cur_curve_blend_index: %.3f ae_gain_index: %d hr: %.3f lr: %.3f", name, j, index, hr, lr);
  // Stored after the clamps. Each smoothing call moves this on, so two in one frame take two
  // steps, the second starting where the first ended.
  pre_curve_index_ = j;
  if (param_->ae_iterate_enable != 0) pre_ev_ = base_ev_ * j;
  AlgoLog("[%s] final_ev_: %.3f fina_ae_index:%.3f", name, base_ev_ * j, j);
  (void)luma_ratio;
}

cv::Mat AutoExposureBase::CalcAeGainCurve(double luma_ratio, const origin_v3::crvimg_ae_gain_param_s* gain_param,
                                          float, bool* limited, int bits, int smooth) {
  // Leaves before any smoothing, so pre_curve_index_ and *limited stay as they were.
  if (param_->ae_ratio_curve_enable != 0) return CalcAeRatioCurve(luma_ratio);
  const TablePos pos = LookupD(luma_ratio, gain_param);
  AlgoLog("[CalcAeGainCurve-beSmooth] luma_ratio: %.3f ae_gain_index: %d hr: %.3f lr: %.3f", luma_ratio, pos.index,
          pos.hr, pos.lr);
  int index = pos.index;
  float hr = pos.hr, lr = pos.lr;
  bool lim = pos.limited;
  if (smooth != 0) SmoothPosition("CalcAeGainCurve", luma_ratio, gain_param, index, hr, lr, lim);
  if (limited != nullptr) *limited = lim;
  cv::Mat curve(1, 256, CV_16U);
  const uint16_t* hi = gain_param[index].gain_curve;
  const uint16_t* lo = gain_param[index - 1].gain_curve;
  for (int k = 0; k < 256; ++k) {
    // The difference is taken in int because it may be negative: lo 2000, hi 1000 and hr 0.25 give
    // 1750.
    curve.at<uint16_t>(0, k) = static_cast<uint16_t>(lo[k] + (int(hi[k]) - int(lo[k])) * hr);
  }
  return ByBits(curve, bits);
}

// Finds the same position as the smoothing curve overload but hands out row and weights instead of
// a curve, and does not consult ae_ratio_curve_enable. With smooth set it moves pre_curve_index_
// as well. Null outputs are skipped.
void AutoExposureBase::CalcBlendInfo(double luma_ratio, const origin_v3::crvimg_ae_gain_param_s* gain_param,
                                     uint8_t* gain_index, double* hr_out, double* lr_out, bool* limited, int,
                                     int smooth) {
  const TablePos pos = LookupD(luma_ratio, gain_param);
  AlgoLog("[CalcBlendInfo-beSmooth] luma_ratio: %.3f ae_gain_index: %d hr: %.3f lr: %.3f", luma_ratio, pos.index,
          pos.hr, pos.lr);
  int index = pos.index;
  float hr = pos.hr, lr = pos.lr;
  bool lim = pos.limited;
  if (smooth != 0) SmoothPosition("CalcBlendInfo", luma_ratio, gain_param, index, hr, lr, lim);
  if (gain_index != nullptr) *gain_index = static_cast<uint8_t>(index);
  if (hr_out != nullptr) *hr_out = hr;
  if (lr_out != nullptr) *lr_out = lr;
  if (limited != nullptr) *limited = lim;
  AlgoLog("[CalcBlendInfo ********] gain_index: %d lf:%.3f   hr: %.3f", index, lr, hr);
}

// w is the share of a, and b gets the rest: 1000 and 3000 with w = 0.25 give 2500.
cv::Mat AutoExposureBase::CalcAeBlendGainCurve(const cv::Mat& a, const cv::Mat& b, double w) {
  cv::Mat out(1, 256, CV_16U, cv::Scalar(0));
  // A refused input yields a curve of zeros, not an empty matrix, so a caller testing empty() does
  // not notice the failure.
  if (a.total() < 256 || b.total() < 256 || a.depth() != CV_16U || b.depth() != CV_16U) {
    LLOGE << "vxc: CalcAeBlendGainCurve: a.total() < 256 || b.total() < 256";
    return out;
  }
  // The loop walks 256 values from one row pointer, which needs them contiguous; a column cut out
  // of a larger matrix is copied first.
  const cv::Mat ca = a.isContinuous() ? a : a.clone();
  const cv::Mat cb = b.isContinuous() ? b : b.clone();
  const uint16_t* pa = ca.ptr<uint16_t>(0);
  const uint16_t* pb = cb.ptr<uint16_t>(0);
  for (int i = 0; i < 256; ++i) {
    // With w between 0 and 1 the value already fits and the mask changes nothing; outside that
    // range it wraps to the low 16 bits.
    out.at<uint16_t>(0, i) = static_cast<uint16_t>(static_cast<int64_t>(pa[i] * w + pb[i] * (1 - w)) & 0xFFFF);
  }
  return out;
}

// Evaluates the mixed curve at a single luma without building all 256 entries. LeProcess calls it
// for each pixel from parallel rows, so it must go on writing nothing but out.
void AutoExposureBase::CalcAeGainCurve(double luma_ratio, const origin_v3::crvimg_ae_gain_param_s* gain_param,
                                       uint16_t v, uint16_t& out) {
  const TablePos pos = LookupD(luma_ratio, gain_param);
  const uint16_t* hi = gain_param[pos.index].gain_curve;
  const uint16_t* lo = gain_param[pos.index - 1].gain_curve;
  auto g = [&](int n) { return lo[n] + (int(hi[n]) - int(lo[n])) * pos.hr; };
  const int k = v >> 8;
  // The luma in units of curve entries: v = 640 gives k = 2 and p = 2.5, halfway between entries 2
  // and 3.
  const float p = static_cast<float>(v * 0.00390625);
  float r = g(k);
  if (p > static_cast<float>(k)) {
    const int m = std::min(k + 1, 255);
    // At k = 255, m is 255 as well; the p >= m branch then takes the last entry and avoids
    // dividing by m - k = 0.
    r = p >= static_cast<float>(m) ? g(m) : g(k) + (g(m) - g(k)) * (p - k) / static_cast<float>(m - k);
  }
  out = static_cast<uint16_t>(std::clamp(r, 0.0f, 65535.0f));
}

// Builds the curve without the table: codes up to 30 are multiplied by the ratio, the ends are
// fixed at 0 and 255, and the interpolator joins them. The knots are on the 0 to 255 scale, not
// multiplied by 257.
cv::Mat AutoExposureBase::CalcAeRatioCurve(double luma_ratio) {
  const float knots[7] = {0, 0.4f, 0.5f, 1, 1.5f, 2, 10};
  float r;
  // Written as a negation so that NaN lands here too, along with zero and negative ratios.
  if (!(luma_ratio > 0)) {
    r = 0;
  } else if (luma_ratio > 10) {
    r = 10;
  } else {
    int k = 1;
    while (k < 6 && knots[k] < luma_ratio) ++k;
    // The segment width cancels out, so r is the ratio itself up to float rounding.
    r = knots[k - 1] + (static_cast<float>(luma_ratio) - knots[k - 1]) * (knots[k] - knots[k - 1]) /
                           (knots[k] - knots[k - 1]);
  }
  std::vector<double> x{0, 4, 8, 12, 24, 30, 255};
  std::vector<double> y{0};
  // A ratio of 2 gives 8, 16, 24, 48, 60. A ratio of 10 gives 40, 80, 120, 240 and then 255,
  // capped from 300.
  for (int n : {4, 8, 12, 24, 30}) y.push_back(std::min(255.0, n * static_cast<double>(r)));
  y.push_back(255);
  const PchipInterpolator p(x, y);
  cv::Mat out(1, 256, CV_16U, cv::Scalar(0));
  for (int i = 0; i < 255; ++i) {
    // The segment the interpolator's search picks, its cubic in the order
    // ((b t + a) + c t^2) + d t^3, truncated and kept to its low 16 bits.
    size_t k = 0;
    while (k < p.splines_.size() && !(p.splines_[k].x0 > i)) ++k;
    // k is one past the last segment that starts at or before i, hence the step back. With starts
    // 0, 4, 8 and i = 5, the scan ends at k = 2 and segment 1 is used.
    const Spline& sp = k == p.splines_.size() ? p.splines_.back() : p.splines_[std::max<size_t>(k, 1) - 1];
    const double t = i - sp.x0;
    const double v = ((sp.b * t + sp.a) + sp.c * t * t) + sp.d * t * t * t;
    out.at<uint16_t>(0, i) = static_cast<uint16_t>(static_cast<int64_t>(v) & 0xFFFF);
  }
  out.at<uint16_t>(0, 0) = 0;
  out.at<uint16_t>(0, 255) = 255;
  return out;
}

// --- Local exposure -------------------------------------------------------------

namespace {

// Every channel times the pixel's gain, limited to 16 bits.
void ApplyGainMap(const cv::Mat& in, const cv::Mat& gain_map, cv::Mat& out) {
  std::vector<cv::Mat> channels;
  // The planes are copies, so out may be the same matrix as in.
  cv::split(in, channels);
  for (cv::Mat& c : channels) {
    cv::Mat f;
    c.convertTo(f, CV_32F);
    // An element-wise product, so gain_map must be single-channel CV_32F of the image's size.
    f = f.mul(gain_map);
    cv::min(f, 65535.0, f);
    f.convertTo(c, CV_16U);
  }
  cv::merge(channels, out);
}

}  // namespace

// A single-channel image is passed on as a shared header without copying, so luma must be treated
// as read-only.
aError AutoExposureBase::LumaOf(const cv::Mat& image_in, ePixelFormat format, cv::Mat& luma) {
  if (image_in.channels() == 1) {
    luma = image_in;
    return aError(kOk, "", "vxc");
  }
  aError e = ConvertImageFormat(image_in, format, GRAY, luma, true, color_range_, yuv_enc_);
  if (e.code_ != kOk) LLOGE << "vxc: " << e;
  return e;
}

// Turns the curve into a gain per luma code, looks it up for each pixel's luma and applies that
// one gain to all channels, which keeps their proportions until 16 bits are reached.
aError AutoExposureBase::LeProcess(const cv::Mat& image_in, ePixelFormat pixel_format, const cv::Mat& curve,
                                   cv::Mat& image_out, bool face_blend) {
  if (image_in.depth() != CV_16U) {
    LLOGE << "vxc: LeProcess: image_in.depth() != CV_16U";
    return aError(kInvalidParam, "image_in.depth() != CV_16U", "vxc");
  }
  // An empty curve is refused as a short one, not by the reshape.
  cv::Mat c16;
  // Flattening to one row lets a column of 256 values pass the width check as well.
  if (!curve.empty()) curve.reshape(1, 1).convertTo(c16, CV_16U);
  if (c16.cols < 256) {
    LLOGE << "vxc: LeProcess: curve.cols < 256";
    return aError(kInvalidParam, "curve.cols < 256", "vxc");
  }
  cv::Mat gain_lut(1, c16.cols, CV_32F, cv::Scalar(0));
  for (int i = 1; i < c16.cols; ++i) {
    // Code i stands for i * 257 in 16 bits, so an identity curve gives gain 1: 25700 / 100 / 257.
    // Entry 0 is left at 0 because it would divide by zero.
    gain_lut.at<float>(0, i) = static_cast<float>(c16.at<uint16_t>(0, i)) / i / 257;
  }
  cv::Mat luma;
  aError e = LumaOf(image_in, pixel_format, luma);
  if (e.code_ != kOk) return e;
  cv::Mat gain_map(luma.size(), CV_32F, cv::Scalar(0));
  const float* lut = gain_lut.ptr<float>(0);
  // Each task writes only its own row of gain_map and reads the rest, so no locking is needed.
  tbb::parallel_for(0, luma.rows, [&](int y) {
    const uint16_t* l = luma.ptr<uint16_t>(y);
    float* g = gain_map.ptr<float>(y);
    for (int x = 0; x < luma.cols; ++x) {
      const uint16_t v = l[x];
      const int k = v >> 8;
      const float p = static_cast<float>(v * 0.00390625);
      float r = lut[k];
      if (p > static_cast<float>(k)) {
        const int m = std::min(k + 1, 255);
        r = p >= static_cast<float>(m) ? lut[m] : lut[k] + (lut[m] - lut[k]) * (p - k) / static_cast<float>(m - k);
      }
      g[x] = r;
    }
  });
  // Has to come before ApplyGainMap, which consumes the finished map.
  if (face_blend) BlendFaceGains(gain_lut, gain_map);
  ApplyGainMap(image_in, gain_map, image_out);
  return aError(kOk, "", "vxc");
}

aError AutoExposureBase::LeProcess(const cv::Mat& image_in, const cv::Mat& evmap, cv::Mat& image_out, int enable) {
  // Reports success without writing image_out, so the caller must not count on an output here.
  if (enable == 0) return aError(kOk, "", "vxc");
  if (image_in.depth() != CV_16U) {
    LLOGE << "vxc: LeProcess: image_in.depth() != CV_16U";
    return aError(kInvalidParam, "image_in.depth() != CV_16U", "vxc");
  }
  if (evmap.depth() != CV_16U || evmap.empty()) {
    LLOGE << "vxc: LeProcess: evmap.depth() != CV_16U";
    return aError(kInvalidParam, "evmap.depth() != CV_16U", "vxc");
  }
  LLOGI << "evmap size:" << evmap.rows << " " << evmap.cols << " " << evmap.channels();
  LLOGI << "image_in size:" << image_in.rows << " " << image_in.cols << " " << image_in.channels();
  cv::Mat luma;
  // The work image handed here is always BGR.
  aError e = LumaOf(image_in, BGR24, luma);
  if (e.code_ != kOk) return e;
  cv::Mat first = evmap;
  if (evmap.channels() > 1) cv::extractChannel(evmap, first, 0);
  cv::Mat map;
  cv::resize(first, map, image_in.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat gain_map(luma.size(), CV_32F, cv::Scalar(0));
  const origin_v3::crvimg_ae_gain_param_s* table = param_->ae_gain_lut[0];
  tbb::parallel_for(0, luma.rows, [&](int y) {
    const uint16_t* l = luma.ptr<uint16_t>(y);
    const uint16_t* m = map.ptr<uint16_t>(y);
    float* g = gain_map.ptr<float>(y);
    for (int x = 0; x < luma.cols; ++x) {
      // Map values up to 1024 count as 1024, so the ratio never exceeds 1; a value of 2048 gives
      // 0.5.
      const double ev = m[x] <= 1024 ? 1024.0 : m[x];
      const float r = static_cast<float>(1024.0 / ev);
      uint16_t o = 0;
      CalcAeGainCurve(r, table, l[x], o);
      // The gain is curve output over luma, 600 / 1000 = 0.6. A zero on either side falls back to
      // the plain ratio, which avoids dividing by zero and a gain of 0.
      g[x] = (l[x] != 0 && o != 0) ? static_cast<float>(static_cast<double>(o) / l[x]) : r;
    }
  });
  ApplyGainMap(image_in, gain_map, image_out);
  return aError(kOk, "", "vxc");
}

cv::Mat AutoExposureBase::StatisticLuma(const cv::Mat& image, int grid_rows, int grid_cols) {
  if (grid_rows < 1 || grid_cols < 1) return cv::Mat();
  cv::Mat out(grid_rows, grid_cols, CV_16U, cv::Scalar(0));
  const cv::Mat img = image.clone();
  // Whole cells only; the remainder at the right and bottom is not measured. 1000 columns in 16
  // cells give a width of 62 and leave 8 columns out.
  const int h = img.rows / grid_rows, w = img.cols / grid_cols;
  // With fewer pixels than cells the grid comes back as zeros, while an invalid grid size gives an
  // empty matrix.
  if (h < 1 || w < 1) return out;
  for (int i = 0; i < grid_rows; ++i) {
    for (int j = 0; j < grid_cols; ++j) {
      const cv::Rect r(w * j, h * i, std::min(img.cols, w * j + w) - w * j, std::min(img.rows, h * i + h) - h * i);
      out.at<uint16_t>(i, j) = static_cast<uint16_t>(static_cast<int64_t>(cv::mean(img(r))[0]));
    }
  }
  return out;
}

// Weights each pixel by its brightness, through the high byte, and by its place, then divides the
// target by the mean. y_idx_weight therefore needs 256 entries. A mean of 12800 counts as 800, so
// a target of 1200 gives 1.5.
float AutoExposureBase::AeRatioWeighted(const cv::Mat& image, float luma_target, const uint8_t* y_idx_weight,
                                        const uint8_t* weight, size_t weight_count) {
  if (image.depth() != CV_16U || image.channels() != 1 || !image.isContinuous()) return 1.0f;
  const uint16_t* v = image.ptr<uint16_t>(0);
  // Weights follow the pixels in row order; whichever of the two is longer has its tail ignored.
  const size_t n = std::min(image.total(), weight_count);
  double sw = 0, sv = 0;
  for (size_t k = 0; k < n; ++k) {
    const double w = double(y_idx_weight[v[k] >> 8]) * weight[k];
    sw += w;
    sv += v[k] * w;
  }
  // No weighted pixel: nothing measured, keep the exposure.
  if (!(sw > 0)) return 1.0f;
  // A black frame counts as one 16-bit step, so the ratio stays finite.
  const double mean = std::max(sv / sw, 1.0);
  // The 16-bit mean is taken at a sixteenth, not at 1/257: the curve
  // choice reads the ratio on that scale.
  return static_cast<float>(luma_target / (mean * 0.0625));
}

}  // namespace vxc
