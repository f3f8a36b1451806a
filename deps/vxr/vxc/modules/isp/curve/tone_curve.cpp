/*
 * Derives tone settings from a histogram and turns a setting into lookup tables. AutoCurveParams
 * measures the histogram, asks TargetAvg for the wanted brightness and returns exposure, strength,
 * contrast and white point. AutoLocalToneMappingParams runs it once and spreads the result over
 * three exposures. MakeCurve is a separate step that fills a gain table and a tone table from such
 * a setting, with Bezier shaping the contrast. The functions keep no state between calls.
 */
#include "isp/curve/tone_curve.h"

#include <cmath>

#include "llog/llog.h"

namespace vxc {
namespace isp {

namespace curve {

// Interpolates linearly between the table points and stays flat outside -16 ... 5. An ev of -6
// lies halfway between -8 (0.5) and -4 (1.0), giving 0.75 * base. The negated test sends NaN to
// the first entry.
float TargetAvg(float ev, float base) {
  static const float kEv[9] = {-16, -12, -10, -8, -4, -2, 0, 3, 5};
  static const float kTarget[9] = {0.001f, 0.05f, 0.15f, 0.5f, 1.0f, 1.3f, 1.5f, 2.0f, 2.0f};
  if (!(ev >= kEv[0])) return kTarget[0] * base;
  for (int i = 1; i < 9; ++i)
    if (kEv[i] > ev) {
      const float t = (ev - kEv[i - 1]) / (kEv[i] - kEv[i - 1]);
      return (kTarget[i - 1] + t * (kTarget[i] - kTarget[i - 1])) * base;
    }
  return kTarget[8] * base;
}

// Cubic curve in power form, starting at p[0] for t = 0 and ending at p[3] for t = 1. Points after
// the fourth are ignored, and fewer than four give the origin.
cv::Point_<float> Bezier(std::vector<cv::Point_<float>> p, float t) {
  if (p.size() < 4) return cv::Point_<float>(0.f, 0.f);
  const cv::Point_<float> C = 3.f * (p[1] - p[0]);
  cv::Point_<float> B;
  B.x = static_cast<float>(3.0 * (static_cast<double>(p[2].x) - p[1].x)) - C.x;
  B.y = static_cast<float>(3.0 * (static_cast<double>(p[2].y) - p[1].y)) - C.y;
  const cv::Point_<float> A = p[3] - p[0] - C - B;
  return A * (t * t * t) + B * (t * t) + C * t + p[0];
}

}  // namespace curve

aError AutoCurveParams(const LUT<unsigned int>& hist, float a, float b, float c, float d, float& ev, float& strength,
                       float& contrast, float& white_point) {
  // Neutral values go out first, so each failing return below leaves the caller with a setting
  // that changes nothing.
  ev = 0.f;
  strength = 0.f;
  contrast = 0.f;
  white_point = 1.f;
  const int S = static_cast<int>(hist.Size());
  float total = 0.f, weighted = 0.f;
  for (int i = 0; i < S; ++i) {
    total += static_cast<float>(hist.Data()[i]);
    weighted += static_cast<float>(static_cast<uint32_t>(i) * hist.Data()[i]);
  }
  const float mean = weighted / total;
  if (mean < 0.1f) {
    LLOGW << "vxc: auto curve failed for probably a black image";
    return aError(kInvalidParam, "", "vxc");
  }
  // With no counts the mean is 0 / 0 = NaN, which passes the black test above and must not be cast
  // to int. Taking S here lets the n >= S test below reject it.
  const int n = std::isnan(mean) ? S : std::min(S, static_cast<int>(mean));
  double low = 0, high = 0;
  for (int i = 0; i < S; ++i) (i < n ? low : high) += hist.Data()[i];
  float s[7] = {0, 0, 0, 0, 0, 0, 0};
  int h = 0;
  const float eighth = total / 8.f;
  // Finds seven positions that cut the counts into eighths, as log2(bin + 1). At most one position
  // closes per bin, and the surplus moves on to the next. With 800 samples and 250 of them in bin
  // 3 as the first filled bin, s[0] becomes log2(4) = 2 and 150 carry over, so s[1] closes at bin
  // 4.
  for (int j = 0; j < S && h <= 6; ++j) {
    s[h] += static_cast<float>(hist.Data()[j]);
    if (s[h] > eighth) {
      const float excess = s[h] - eighth;
      s[h] = static_cast<float>(std::log2(static_cast<double>(j) + 1.0));
      if (h < 6) s[h + 1] = excess;
      ++h;
    }
  }
  // Samples are needed on both sides of the mean; a histogram with a single filled bin has none
  // below it and ends here.
  if (n >= S || low <= 0 || high <= 0) {
    LLOGW << "vxc: auto curve failed for probably a black or white image";
    return aError(kInvalidParam, "", "vxc");
  }
  const float L = std::log(1.f + static_cast<float>(S));
  // Extends the last step by half its length: positions 10 and 11 give 11.5.
  if (s[6] > L) s[6] = 1.5f * s[5] - 0.5f * s[4];
  for (int k = 1; k < 7; ++k)
    if (s[k] == 0.f) s[k] = s[k - 1];
  // Averages five ratios of a step to the span around it; the floor of 0.5 keeps coinciding
  // positions from dividing by zero. Evenly spaced positions give (1/2 + 1 + 1 + 1/2 + 1/3) / 5 =
  // 0.67, which becomes a contrast of about 0.27 at the end.
  const float Q = ((s[2] - s[1]) / std::max(s[3] - s[1], 0.5f) + (s[3] - s[2]) / std::max(s[3] - s[2], 0.5f) +
                   (s[4] - s[3]) / std::max(s[4] - s[3], 0.5f) + (s[5] - s[4]) / std::max(s[5] - s[3], 0.5f) +
                   (s[6] - s[5]) / std::max(s[6] - s[3], 0.5f)) /
                  5.f;
  if (!(Q > 0.f)) {
    LLOGW << "vxc: auto curve failed for probably a gray image";
    return aError(kInvalidParam, "", "vxc");
  }
  int top = S - 1;
  while (top > 0 && hist.Data()[top] == 0) --top;
  // The number of samples that may be clipped at each end: 0.02 percent of 1,000,000 is about 200.
  const uint64_t U = static_cast<uint64_t>(total * c / 100.f);
  const int d10 = S / 10;
  int hi = 0;
  // hi is the bin where the count from the top first exceeds U. The walk stops just above the
  // lowest tenth, so with 4096 bins hi is at least 410 unless the image has nothing above bin 409.
  if (top <= d10) {
    hi = top + 1;
  } else {
    uint64_t run = 0;
    for (int k = top;; --k) {
      if (k - 1 <= d10) {
        hi = k;
        break;
      }
      run += hist.Data()[k];
      if (run > U) {
        hi = k;
        break;
      }
    }
  }
  int lo = 0;
  if (S < 10) {
    lo = -1;
  } else {
    // The same walk from the bottom, held inside the lowest tenth: with 4096 bins lo is at most
    // 408.
    uint64_t run = 0;
    for (int k = 0;; ++k) {
      if (k + 1 >= d10) {
        lo = k;
        break;
      }
      run += hist.Data()[k];
      if (run > U) {
        lo = k;
        break;
      }
    }
  }
  // Converts a bin index to a value, with the last bin at b: 256 bins and b = 1020 give 4 per bin.
  const float kw = b / static_cast<float>(S - 1);
  const int black = static_cast<int>(static_cast<float>(lo) * kw);
  const int white = static_cast<int>(static_cast<float>(hi) * kw);
  const float mv = mean * kw;
  // The mean level above black, as a share of b and per unit of exposure, in stops. Without
  // exposure data it is 0, for which the target is 1.5 * 0.25 = 0.375.
  const float u = a > 0.f ? std::log2((mv - static_cast<float>(black)) / b / a) : 0.f;
  const float target = curve::TargetAvg(u, 0.25f);
  if (verbose)
    LLOGI << "avg ev: " << u << " target: " << target << "avg luma: " << (mv - static_cast<float>(black)) / b;
  // The gain that takes the mean to the target once black is removed. With b = 1000, black 0, mean
  // 100 and target 0.2 the gain is 2, so ev is 1 + d.
  ev = std::log2((b - static_cast<float>(black)) * target / (mv - static_cast<float>(black))) + d;
  white_point = static_cast<float>(white) / b;
  // Compression is needed as far as the gain pushes the white point past 1. White point 0.8 at ev
  // 1 reaches 1.6, so the strength is 0.6 * 2.3 / 2 = 0.69.
  strength = static_cast<float>(std::min(
      std::max((white_point * std::exp2(ev) - 1.f) * 2.3f / static_cast<double>(std::max(ev, 0.f) + 1.f), 0.0), 1.0));
  contrast = std::min(std::max((1.f - Q) * 0.8f, 0.f), 1.f);
  return aError(kOk, "", "vxc");
}

// The middle exposure comes from AutoCurveParams; the outer two are derived from it without the
// baseline exposure, which is added back to all three at the end. mode is both input and output.
aError AutoLocalToneMappingParams(const DngImageParams& params, const LUT<unsigned int>& hist, unsigned short range,
                                  std::array<float, 3>* evs, std::array<float, 3>* strengths,
                                  std::array<float, 3>* contrasts, ToneMapMode& mode) {
  if (!evs || !strengths || !contrasts) {
    LLOGE << "vxc: the three lists are needed";
    return aError(kInvalidParam, "", "vxc");
  }
  std::array<float, 3>& e = *evs;
  std::array<float, 3>& s = *strengths;
  std::array<float, 3>& k = *contrasts;
  const float a = (params.f_number != 0.f && params.iso != 0 && params.exposure_time != 0.f)
                      ? params.exposure_time * static_cast<float>(params.iso) / (params.f_number * params.f_number)
                      : 0.f;
  float w = 1.f;
  const aError err = AutoCurveParams(hist, a, static_cast<float>(range), 0.02f, params.exposure_bias, e[1], s[1], k[1], w);
  const float base = params.baseline_exposure;
  // A failed estimate is not passed on as an error: the function still returns kOk, and the switch
  // to mode 3 is what tells the caller. The middle ev ends at 0 and the outer two at the baseline.
  if (err.code_ == kInvalidParam) {
    LLOGW << "vxc: skip local tone mapping. ";
    mode = TONE_MAP_MODE_3;
    e[1] = e[1] - base;
    e[0] = e[2] = 0.f;
  } else {
    const float m = e[1] - base;
    e[1] = m;
    const float s1 = s[1];
    switch (static_cast<int>(mode)) {
      // With m = 1 and s1 = 0.5 the exposures are -1, 1 and 2.5.
      case 0: {
        const float ee = std::min(std::max(m, -2.f), 4.f);
        e[0] = ee - 1.f - 2.f * s1;
        e[1] = ee;
        e[2] = ee > 0.f ? 0.5f * ee + 2.f : ee + 2.f;
        break;
      }
      case 1: {
        const float ee = std::min(std::max(m, -1.f), 1.f);
        e[0] = ee - 4.f;
        e[1] = ee;
        e[2] = ee + 4.f;
        break;
      }
      case 3: e[0] = 0.f; e[2] = 0.f; break;
      case 4:
        e[0] = m - 1.f - 2.f * s1;
        e[1] = 0.f;
        e[2] = std::min(std::max(m, -1.f), 1.f);
        break;
      case 5: e[0] = 0.f; e[1] = 0.f; e[2] = m; break;
      // Mode 2 lands here, so the outer two entries keep what the caller put in the list, and the
      // baseline is still added to them.
      default: break;
    }
  }
  for (int i = 0; i < 3; ++i) {
    e[i] = e[i] + base;
    const float dk = e[i] > 0.f ? e[i] + 1.f : 1.f;
    // Strengths are computed afresh from the final ev, replacing the one from AutoCurveParams. At
    // ev 0 and white point 1 nothing is pushed past white and the result is 0.
    s[i] = std::min(std::max((std::exp2(e[i]) * w - 1.f) * 2.3f / dk, 0.f), 1.f);
  }
  k[0] = k[1];
  k[2] = k[1];
  if (verbose) LLOGI << "ev list: " << e[0] << " " << e[1] << " " << e[2];
  return aError(kOk, "", "vxc");
}

aError MakeCurve(const LUT<unsigned int>& hist, float range, LUT<float>& gain, LUT<float>& tone, float ev,
                 float strength, float contrast) {
  // The negated test also rejects NaN. Up to 16777216 a float holds each integer exactly, so the
  // table indices convert without loss.
  if (!(range >= 1.f) || range > 16777216.f) {
    LLOGE << "vxc: range should be 1 or more";
    return aError(kInvalidParam, "", "vxc");
  }
  const int N = static_cast<int>(range);
  gain.Resize(N);
  tone.Resize(N);
  const float g0 = std::exp2(ev);
  const float K = (ev > 0.f ? ev + 1.f : 1.f) * strength;
  if (K <= 0.f) {
    for (int v = 0; v <= N; ++v) gain[v] = g0;
  } else {
    // G grows evenly from 0 to about K, and ln(1 + g0 * G) / G tends to g0 as G nears 0, so entry
    // 0 is set directly instead of dividing by zero. With g0 = 2 the gain falls to 1.39 at G = 0.5
    // and 1.10 at G = 1.
    gain[0] = g0;
    const float step = K / static_cast<float>(static_cast<double>(range) - 0.1);
    float G = 0.f;
    for (int v = 1; v <= N; ++v) {
      G += step;
      gain[v] = static_cast<float>(std::log(1.0 + static_cast<double>(g0) * G) / G);
    }
  }
  // Brightening should not leave the top darker than it came in. The correction grows from 1 at
  // value 0 to 1 / G at N: with G = 0.8 the middle entry is multiplied by 1.125 and the last gain
  // becomes 1.
  if (ev > 0.f && gain[N] < 1.f) {
    const float G = gain[N];
    for (int v = 0; v <= N; ++v) {
      const float r = static_cast<float>(v) / static_cast<float>(N);
      gain[v] *= (1.f / G) * r + (1.f - r);
    }
  }
  // Contrast is applied to BT.709-encoded values, where linear 0.18 sits near 0.41. The last loop
  // decodes again, so without contrast the tone table is close to v / range.
  std::vector<float> p(static_cast<size_t>(N) + 1);
  for (int v = 0; v <= N; ++v) {
    const double x = static_cast<double>(v) / range;
    p[v] = static_cast<float>(x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099);
  }
  if (std::fabs(static_cast<double>(contrast)) > 0.001) {
    const int S = static_cast<int>(hist.Size());
    double num = 0, den = 0;
    for (int i = 0; i < S; ++i) {
      // Bins are spread over 0 ... range, so the histogram may have a different number of entries
      // from the tables.
      const float t = S > 1 ? static_cast<float>(i) / static_cast<float>(S - 1) * range : 0.f;
      float g;
      if (t < 1.f) {
        g = gain[0];
      } else if (t >= static_cast<float>(N)) {
        g = gain[N];
      } else {
        const int i0 = static_cast<int>(t);
        const float f = t - static_cast<float>(i0);
        g = gain[i0] * (1.f - f) + gain[i0 + 1] * f;
      }
      const int w = std::min(std::max(static_cast<int>(t * g), 0), N);
      num += static_cast<double>(hist.Data()[i]) * p[w];
      den += hist.Data()[i];
    }
    // Without counts there is no anchor: keep the curve without contrast.
    if (den > 0) {
      // The anchor is the average encoded value after the gain. The curve runs below the diagonal
      // near black and above it near white: anchor 0.4 and contrast 0.5 give the inner points
      // (0.3, 0.1) and (0.55, 0.85).
      const float a = static_cast<float>(num / den);
      const std::vector<cv::Point_<float>> ctrl = {
          {0.f, 0.f},
          {a * (1.f + contrast) / 2.f, a * (1.f - contrast) / 2.f},
          {a + (1.f - a) * (1.f - contrast) / 2.f, a + (1.f - a) * (1.f + contrast) / 2.f},
          {1.f, 1.f}};
      std::vector<cv::Point_<float>> samples(1000);
      for (int k = 0; k < 1000; ++k) samples[k] = curve::Bezier(ctrl, static_cast<float>(k) / 999.f);
      int L = 1;
      for (int v = 1; v <= N - 1; ++v) {
        // The samples are spaced in t, not x, so the pair around p[v] has to be searched for. p
        // rises with v, which lets the search go on from the last place, and L stays at 1 or more
        // so that samples[L - 1] exists.
        L = std::max(L - 1, 1);
        while (L < 999 && !(samples[L].x > p[v])) ++L;
        const float F = (samples[L].x - p[v]) / (samples[L].x - samples[L - 1].x);
        p[v] = F * samples[L - 1].y + (1.f - F) * samples[L].y;
      }
    }
  }
  for (int v = 0; v <= N; ++v) {
    const double q = p[v];
    const double y = q < 0.081 ? q / 4.5 : std::pow((q + 0.099) / 1.099, 2.2222222222222223);
    tone[v] = static_cast<float>(std::min(std::max(y, 0.0), 1.0));
  }
  return aError(kOk, "", "vxc");
}

}  // namespace isp
}  // namespace vxc
