/*
 * Cleans one channel's short-time spectrum in place, in spec_re and spec_im of an objNSMMSE. Per
 * frame an estimator (asp_ns_template_noise or asp_ns_imcra) derives power, noise, xi and v from
 * the spectrum, then a gain rule (asp_ns_mmse_gain or asp_ns_wf_gain) reads them, scales the bins
 * and leaves dd_prev for the next estimate. The special suppressors edit the same spectrum before
 * or after that pair. asp_ola_and_limit comes last and expects time samples in spec_re, so the
 * caller transforms back first. An instance goes through init and reset before its first frame,
 * because reset fills the smoothing window and the starting SNR.
 */
#include "asp_ns.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vxa {
namespace asp {

namespace {

// Entry i of the table holds x = 0.1 * (i + 1); asp_ns_mmse_gain relies on both this step and the
// count when it turns v into an index.
constexpr int kNsE1Count = 50;

// E1(x) at x = 0.1, 0.2 ... 5.0 by its power series.
const float* NsE1Table() {
  static const struct Table {
    float v[kNsE1Count];
    Table() {
      for (int i = 0; i < kNsE1Count; ++i) {
        const double x = 0.1 * (i + 1);
        double sum = 0.0, term = 1.0;
        for (int k = 1; k < 200; ++k) {
          // term carries (-x)^k / k!, so no factorial is ever formed. At x = 0.1 the sum is about
          // -0.0976 and the entry is -0.5772 + 2.3026 + 0.0976 = 1.823.
          term *= -x / k;
          sum += term / k;
        }
        v[i] = static_cast<float>(-0.5772156649015329 - std::log(x) - sum);
      }
    }
  } table;
  return table.v;
}

// Edges are bins, not hertz, and 21 of them bound 20 bands. With 1024 points at 48 kHz a bin is
// 46.875 Hz wide, so the bands reach from 187.5 Hz to about 20.3 kHz.
const int kNsFixedBands[21] = {4, 5, 7, 9, 11, 14, 17, 22, 27, 34, 43, 54, 68, 86, 108, 137, 172, 217, 273, 344, 433};

// Rounds down to the bin at or below the frequency: 3000 Hz with 1024 points at 48 kHz gives bin
// 64. The result can lie past the last bin, so it needs NsClampBin before it serves as a loop
// bound.
inline int NsBin(const objNSMMSE* ns, double f) {
  const long long b = static_cast<long long>(ns->fft_len) * static_cast<long long>(f) / ns->sample_rate;
  return static_cast<int>(b);
}

// The upper limit is bin_count, one past the last bin: right as an exclusive loop end, but not as
// an index. A band above half the sample rate thus shrinks to an empty range.
inline int NsClampBin(const objNSMMSE* ns, int b) {
  if (b < 0) return 0;
  return b > ns->bin_count ? ns->bin_count : b;
}

// Keeps the upper half the complex conjugate of the lower one, as the spectrum of a real signal
// must be. Bins 0 and hop have no partner and are skipped.
void NsMirror(objNSMMSE* ns, int k) {
  if (k >= 1 && k < ns->hop) {
    ns->spec_re[ns->fft_len - k] = ns->spec_re[k];
    ns->spec_im[ns->fft_len - k] = -ns->spec_im[k];
  }
}

void NsScaleBin(objNSMMSE* ns, int k, float g) {
  ns->spec_re[k] *= g;
  ns->spec_im[k] *= g;
  NsMirror(ns, k);
}

void NsFill(float* a, int from, int to, float v) {
  for (int k = from; k < to; ++k) a[k] = v;
}

// Frequency smoothing over the window b, restricted to flagged bins when
// `flags` is given; bins 0 and B-1 are left alone.
void NsFreqSmooth(const objNSMMSE* ns, const float* p, const uint8_t* flags, float* out, const float* fallback) {
  const int w = ns->smooth_half;
  const int b = ns->bin_count;
  for (int k = 1; k < b - 1; ++k) {
    double num = 0.0, den = 0.0;
    for (int j = 0; j <= 2 * w; ++j) {
      // Window entry j lies over bin k - w + j, with entry w at the centre. Entries that fall
      // outside the spectrum are skipped, and dividing by the summed weights makes up for them.
      const int m = k - w + j;
      if (m < 0 || m >= b) continue;
      const double wt = flags ? ns->smooth_win[j] * flags[m] : ns->smooth_win[j];
      num += wt * p[m];
      den += wt;
    }
    // den is 0 when no bin under the window is flagged. The output then takes the fallback, or
    // keeps its earlier value if there is none.
    if (den > 0.0) {
      out[k] = static_cast<float>(num / den);
    } else if (fallback) {
      out[k] = fallback[k];
    }
  }
}

// Replaces weak gains by a slow band average where the SNR is low, so that single bins do not
// flicker. Two groups are judged apart: bands 0 to 6 below bin l / 24 and bands 7 to 10 up to l /
// 6, which is 2 kHz and 8 kHz at 48 kHz. Higher bands are left alone.
void NsBandSmoothType0(objNSMMSE* ns) {
  const int l = ns->fft_len;
  auto low_snr = [&](int from, int to) {
    if (to <= from) return false;
    double s = 0.0;
    // The cap at 10 keeps one strong bin from hiding a weak range: nine bins at 1 and one at 1000
    // average 1.9 instead of about 101.
    for (int k = from; k < to; ++k) s += std::fmin(ns->xi[k], 10.0f);
    return s / (to - from) < 5.0;
  };
  auto smooth = [&](int j) {
    const int lo = static_cast<int>(ns->band_lo[j]);
    const int hi = NsClampBin(ns, static_cast<int>(ns->band_hi[j]));
    if (hi <= lo) return;
    double mean = 0.0;
    for (int k = lo; k < hi; ++k) mean += ns->gain[k];
    mean /= (hi - lo);
    ns->band_gain[j] = static_cast<float>(0.9 * ns->band_gain[j] + 0.1 * mean);
    for (int k = lo; k < hi; ++k) {
      if (ns->gain[k] < 0.98f) ns->gain[k] = ns->band_gain[j];
    }
  };
  if (low_snr(0, NsClampBin(ns, l / 24))) {
    for (int j = 0; j <= 6; ++j) smooth(j);
  }
  if (low_snr(l / 24, NsClampBin(ns, l / 6))) {
    for (int j = 7; j <= 10; ++j) smooth(j);
  }
}

// Smooths over the fixed bands whatever the SNR. Without type4 the average takes in the whole band
// and replaces gains under 0.95; with it, only gains under 0.8 are averaged and replaced, so open
// bins do not pull the average up. A band with no such gain keeps its old average.
void NsBandSmoothFixed(objNSMMSE* ns, bool type4) {
  for (int j = 0; j < 20; ++j) {
    const int lo = NsClampBin(ns, kNsFixedBands[j]);
    const int hi = NsClampBin(ns, kNsFixedBands[j + 1]);
    if (hi <= lo) continue;
    if (!type4) {
      double mean = 0.0;
      for (int k = lo; k < hi; ++k) mean += ns->gain[k];
      mean /= (hi - lo);
      ns->band_gain[j] = static_cast<float>(0.9 * ns->band_gain[j] + 0.1 * mean);
      for (int k = lo; k < hi; ++k) {
        if (ns->gain[k] < 0.95f) ns->gain[k] = ns->band_gain[j];
      }
    } else {
      double sum = 0.0;
      int count = 0;
      for (int k = lo; k < hi; ++k) {
        if (ns->gain[k] < 0.8f) {
          sum += ns->gain[k];
          ++count;
        }
      }
      if (count == 0) continue;
      ns->band_gain[j] = static_cast<float>(0.8 * ns->band_gain[j] + 0.2 * (sum / count));
      for (int k = lo; k < hi; ++k) {
        if (ns->gain[k] < 0.8f) ns->gain[k] = ns->band_gain[j];
      }
    }
  }
}

// Rebuilds the upper half from the scaled lower one, so callers need to supply just bins 0 to hop.
void NsApplyGain(objNSMMSE* ns) {
  for (int k = 0; k <= ns->hop; ++k) {
    ns->spec_re[k] *= ns->gain[k];
    ns->spec_im[k] *= ns->gain[k];
  }
  for (int k = 1; k < ns->hop; ++k) NsMirror(ns, k);
}

// Tests the bins within 150 Hz of tone_freq against 8 bins below and 8 above, held offset_hz away
// so that the tone stays out of its own reference. The levels come from power, so an estimate of
// this frame has to run first. For 16000 Hz with 1024 points at 48 kHz, bins 338 to 343 are
// tested, and an offset of 300 Hz gives o = 6.
void NsToneSuppress(objNSMMSE* ns, double offset_hz, double thr_db) {
  const float f0 = ns->tone_freq;
  if (f0 < 4000.0f || f0 > 16000.0f) return;
  const float rate = static_cast<float>(ns->sample_rate);
  const float l = static_cast<float>(ns->fft_len);
  const int b = ns->bin_count;
  const int k0 = static_cast<int>((f0 - 150.0f) / rate * l);
  int k1 = static_cast<int>((f0 + 150.0f) / rate * l);
  if (!(k0 < k1)) return;
  const int o = static_cast<int>(static_cast<double>(ns->fft_len) * offset_hz / ns->sample_rate);
  if (k1 > b) k1 = b;
  for (int k = k0; k < k1; ++k) {
    double sum = 0.0;
    int count = 0;
    for (int j = k - o - 8; j < k - o; ++j) {
      if (j < 0 || j >= b) continue;
      sum += 10.0 * std::log10(static_cast<double>(ns->power[j]));
      ++count;
    }
    const int hi = k + o + 8 < b ? k + o + 8 : b;
    for (int j = k + o; j < hi; ++j) {
      sum += 10.0 * std::log10(static_cast<double>(ns->power[j]));
      ++count;
    }
    if (count == 0) continue;
    const double m = sum / count;
    if (10.0 * std::log10(static_cast<double>(ns->power[k])) > m + thr_db) {
      for (int j = k - o - 8; j < k + o + 8; ++j) {
        if (j < 0 || j >= b) continue;
        // The factor aims at half the mean power of the neighbours: a bin 10 dB above m gets 0.5 *
        // 0.1 = 0.05, and the cap at 1 leaves weak bins as they are.
        const double g = std::fmin(0.5 * std::pow(10.0, m / 10.0) / ns->power[j], 1.0);
        NsScaleBin(ns, j, static_cast<float>(g));
      }
    }
  }
}

// The stationary noise of each device profile as its microphones give it
// to a 1024-point transform: the power of bin 1 and the slope of its fall
// with frequency, P(k) = P1 * k^-slope (1e14 to 5e15 at bin 1, 1e10 to 1e12
// from 8 to 16 kHz); bin 0 holds nothing worth counting. The beamformed
// forms of the array profiles sit 6 dB lower. Profiles without a table give
// false.
bool NsDeviceTemplate(int device_mode, bool beamformer, int variant, float* out) {
  struct Shape {
    double p1;
    double slope;
  };
  Shape shape{};
  switch (device_mode) {
    case 2: shape = {1e15, 1.6}; break;
    case 3: shape = {2e15, 1.7}; break;
    case 4: shape = {6e14, 1.55}; break;
    case 5: shape = {8e14, 1.65}; break;
    case 7: shape = {3e15, 1.75}; break;
    case 10: shape = {1.2e15, 1.6}; break;
    case 8: {
      const Shape variants[] = {{1.5e15, 1.65}, {4e15, 1.8}, {2.5e15, 1.72}, {1.1e15, 1.62}, {5e14, 1.5}};
      shape = variants[variant >= 1 && variant <= 4 ? variant : 0];
      break;
    }
    default:
      return false;
  }
  if (beamformer && device_mode >= 2 && device_mode <= 5) shape.p1 /= 4.0;
  out[0] = 1.0f;
  // Writes 513 entries whatever the size of out, so it suits just a 1024-point transform, which
  // asp_ns_init_api checks. Mode 2 falls from 1e15 at bin 1 to about 2.7e11 at bin 171.
  for (int k = 1; k < 513; ++k) out[k] = static_cast<float>(shape.p1 * std::pow(k, -shape.slope));
  return true;
}

}  // namespace

objNSMMSE* asp_ns_init_api(int hop, int sample_rate, int16_t estimator_type, int16_t device_mode,
                           int16_t beamformer, const float* band_factors, int template_variant) {
  if (hop < 16 || hop > 1024 || (hop & (hop - 1)) != 0 || sample_rate <= 0) return nullptr;
  auto* ns = static_cast<objNSMMSE*>(std::calloc(1, sizeof(objNSMMSE)));
  if (!ns) return nullptr;
  const int b = hop + 1;
  const int l = 2 * hop;
  const int m = l / 8;
  ns->hop = hop;
  ns->buf_capacity = kNsBufCapacity;
  ns->sample_rate = sample_rate;
  ns->estimator_type = estimator_type;
  ns->device_mode = device_mode;
  ns->fft_len = l;
  ns->bin_count = b;
  ns->cep_len = m;
  bool ok = true;
  // Notes a failure in ok instead of returning, so the list of allocations is checked once. Zeroed
  // memory matters: the start-up estimate adds onto these arrays, and settings that no type fills
  // stay 0.
  auto alloc = [&](float*& p, int n) {
    p = static_cast<float*>(std::calloc(n, sizeof(float)));
    ok = ok && p != nullptr;
  };
  alloc(ns->ana_buf, kNsBufCapacity);
  alloc(ns->ola_buf, kNsBufCapacity);
  alloc(ns->spec_re, l);
  alloc(ns->spec_im, l);
  float** per_bin[] = {&ns->power_fsmooth, &ns->power,   &ns->power_tsmooth, &ns->power2_tsmooth, &ns->power2_fsmooth,
                       &ns->min1,          &ns->tmp1,    &ns->min2,          &ns->tmp2,           &ns->noise,
                       &ns->noise_raw,     &ns->zeta,    &ns->spp,           &ns->beta,           &ns->gamma_min2,
                       &ns->gamma,         &ns->dd_prev, &ns->zeta2,         &ns->q_absence,      &ns->xi,
                       &ns->v,             &ns->gain,    &ns->grating_weight, &ns->power_avg,     &ns->gain_floor,
                       &ns->xi_min,        &ns->noise_ceiling, &ns->peak_ref};
  for (float** p : per_bin) alloc(*p, b);
  alloc(ns->smooth_win, 5);
  alloc(ns->cep_buf, m);
  alloc(ns->cep_logspec, m);
  alloc(ns->cep_halfcomplex, m);
  alloc(ns->spec_db, l);
  alloc(ns->peak_weight, l);
  ns->flags = static_cast<uint8_t*>(std::calloc(b, 1));
  ok = ok && ns->flags;
  ns->fft = ok ? asp_share_rfft_init(l) : nullptr;
  ns->cep_fft = ok ? asp_share_rfft_init(m) : nullptr;
  if (!ok || !ns->fft || !ns->cep_fft) {
    asp_ns_uninit_api(ns);
    return nullptr;
  }
  ns->min_window = device_mode == 8 ? 50 : 100;
  ns->smooth_half = 2;
  ns->init_frames = 20;
  ns->alpha_s = 0.95f;
  ns->alpha_dd = 0.92f;
  ns->alpha_d = 0.85f;
  ns->eps = 214748.359375f;
  // hop * 4000 equals fft_len * 2000, so this is the bin of 2 kHz: 42 for hop 512 at 48 kHz.
  ns->bin_2k = static_cast<int32_t>(static_cast<long long>(hop) * 4000 / sample_rate);
  ns->bin_200 = static_cast<int32_t>(l * 200.0 / sample_rate);
  ns->bin_2000 = static_cast<int32_t>(l * 2000.0 / sample_rate);
  ns->bin_200_2000 = ns->bin_2000 - ns->bin_200;

  const int g1 = static_cast<int>(1000LL * l / sample_rate);
  const int g2 = static_cast<int>(2000LL * l / sample_rate);
  // The weight is 1 below 1 kHz, falls in a line to 0.25 at 2 kHz and on to 0.1 at half the sample
  // rate. At 1.5 kHz it is 0.625.
  for (int k = 0; k < b; ++k) {
    const float f = static_cast<float>(k) * sample_rate / l;
    if (k < g1) {
      ns->grating_weight[k] = 1.0f;
    } else if (k < g2) {
      ns->grating_weight[k] = 1.0f - 0.75f * (f - 1000.0f) / 1000.0f;
    } else {
      ns->grating_weight[k] = 0.25f - 0.15f * (f - 2000.0f) / (sample_rate / 2.0f - 2000.0f);
    }
  }

  auto bin = [&](double f) { return NsClampBin(ns, NsBin(ns, f)); };
  // Sets a band's factor on the raw noise, its lowest gain and its lowest xi. The last band of
  // each list runs to the end of the spectrum.
  auto set = [&](int from, int to, float beta, float floor_gain, float xi_min) {
    NsFill(ns->beta, from, to, beta);
    NsFill(ns->gain_floor, from, to, floor_gain);
    NsFill(ns->xi_min, from, to, xi_min);
  };
  const float unit[6] = {1, 1, 1, 1, 1, 1};
  const float* fa = band_factors ? band_factors : unit;
  switch (estimator_type) {
    case 0: {
      const double edges[] = {0, 350, 700, 1400, 2800, 5600, 8000};
      // The caller's six factors apply from 350 Hz up; below that the factor is fixed at 2.
      const float betas[] = {2.0f, fa[0], fa[1], fa[2], fa[3], fa[4], fa[5]};
      const float floors[] = {0.1f, 0.1f, 0.05f, 0.01f, 0.01f, 0.01f, 0.01f};
      for (int i = 0; i < 7; ++i) {
        const int from = bin(edges[i]);
        const int to = i + 1 < 7 ? bin(edges[i + 1]) : b;
        set(from, to, betas[i], floors[i], floors[i]);
      }
      if (device_mode == 10) {
        NsFill(ns->gain_floor, bin(5000), bin(16000), 0.002f);
        NsFill(ns->xi_min, bin(5000), bin(16000), 0.002f);
      }
      break;
    }
    case 1: {
      const double edges[] = {0, 1000, 1500, 2000, 3000, 4000, 6000, 8000};
      const float betas[] = {4, 4, 3, 2, 2, 2, 2, 2};
      const float floors[] = {0.7f, 0.7f, 0.7f, 0.7f, 0.5f, 0.4f, 0.25f, 0.2f};
      const float xis[] = {1.0f, 0.9f, 0.8f, 0.7f, 0.5f, 0.4f, 0.25f, 0.2f};
      for (int i = 0; i < 8; ++i) set(bin(edges[i]), i + 1 < 8 ? bin(edges[i + 1]) : b, betas[i], floors[i], xis[i]);
      break;
    }
    case 2: {
      const double edges[] = {0, 200, 500, 1000, 2000, 8000};
      const float betas[] = {3, 1, 2, 4, 8, 10};
      const float floors[] = {0.05f, 0.05f, 0.05f, 0.025f, 0.025f, 0.025f};
      for (int i = 0; i < 6; ++i) set(bin(edges[i]), i + 1 < 6 ? bin(edges[i + 1]) : b, betas[i], floors[i], floors[i]);
      break;
    }
    case 3:
      set(0, b, 4.0f, 0.01f, 0.01f);
      // No other type sets a ceiling. It stays 0 for them, and asp_limit_noise_spec would cut
      // their noise to 0, so that call belongs to type 3 alone.
      NsFill(ns->noise_ceiling, 0, bin(200), 1e16f);
      NsFill(ns->noise_ceiling, bin(200), b, 1e12f);
      break;
    case 4: {
      const double edges[] = {0, 500, 1500, 3000, 8000};
      const float betas[] = {1.4f, 1.5f, 1.6f, 1.8f, 2.0f};
      const float floors[] = {0.1f, 0.05f, 0.05f, 0.05f, 0.05f};
      for (int i = 0; i < 5; ++i) set(bin(edges[i]), i + 1 < 5 ? bin(edges[i + 1]) : b, betas[i], floors[i], floors[i]);
      break;
    }
    default:
      // Other types have no settings: factors, floors and limits stay 0, so
      // the estimate is 0 after start-up and the gain rules pass the sound.
      break;
  }
  if (estimator_type == 0 && l == 1024) NsDeviceTemplate(device_mode, beamformer == 1, template_variant, ns->noise_raw);
  // The factors are multiplied in here once, because asp_ns_template_noise reads noise as it
  // stands. For types without a template noise_raw is still 0.
  for (int k = 0; k < b; ++k) ns->noise[k] = ns->noise_raw[k] * ns->beta[k];

  auto edge = [&](double f) { return static_cast<float>(static_cast<int>(f * l / 48000.0)); };
  const double lo_edges[] = {250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600, 8000};
  ns->band_lo[0] = 0.0f;
  for (int j = 0; j < 11; ++j) {
    ns->band_lo[j + 1] = edge(lo_edges[j]);
    ns->band_hi[j] = edge(lo_edges[j]);
  }
  ns->band_hi[11] = static_cast<float>(b);
  int used = 12;
  // Mode 10 splits the top band, from 8 kHz to the end, into three at 11.2 and 16 kHz.
  if (device_mode == 10) {
    ns->band_lo[12] = edge(11200);
    ns->band_lo[13] = edge(16000);
    ns->band_hi[11] = edge(11200);
    ns->band_hi[12] = edge(16000);
    ns->band_hi[13] = static_cast<float>(b);
    used = 14;
  }
  const int ones = device_mode == 8 ? 21 : used;
  for (int j = 0; j < ones; ++j) ns->band_gain[j] = 1.0f;
  ns->tone_freq = 16000.0f;
  return ns;
}

int asp_ns_reset_api(objNSMMSE* ns) {
  if (!ns) return -1;
  const int b = ns->bin_count;
  std::memset(ns->ana_buf, 0, sizeof(float) * ns->buf_capacity);
  std::memset(ns->ola_buf, 0, sizeof(float) * ns->buf_capacity);
  std::memset(ns->spec_re, 0, sizeof(float) * ns->fft_len);
  std::memset(ns->spec_im, 0, sizeof(float) * ns->fft_len);
  ns->frame_count = 0;
  ns->min_count1 = 0;
  ns->min_count2 = 0;
  ns->grating_level = 0.0f;
  ns->cep_peak = 0.0f;
  ns->voicing = 0.0f;
  ns->scene_level = 0.0f;
  float* cleared[] = {ns->power_fsmooth, ns->power,   ns->power_tsmooth, ns->power2_tsmooth, ns->power2_fsmooth,
                      ns->min1,          ns->tmp1,    ns->min2,          ns->tmp2,           ns->zeta,
                      ns->spp,           ns->gamma_min2, ns->gamma,      ns->dd_prev,        ns->zeta2,
                      ns->q_absence,     ns->v,       ns->gain,          ns->power_avg,      ns->peak_ref,
                      ns->noise_raw};
  for (float* p : cleared) std::memset(p, 0, sizeof(float) * b);
  // Template mode keeps its template noise.
  if (ns->estimator_type != 0) std::memset(ns->noise, 0, sizeof(float) * b);
  // asp_ns_imcra returns before it computes xi during start-up, so this value stands until then:
  // the Wiener rule makes it a gain of 40 / 41, about 0.98.
  for (int k = 0; k < b; ++k) ns->xi[k] = 40.0f;
  const int w = ns->smooth_half;
  // Builds a symmetric triangle; a half width of 2 gives 1/3, 2/3, 1, 2/3, 1/3. Nothing else fills
  // this window, so asp_ns_imcra cannot smooth on an instance that was not reset.
  for (int i = 0; i < w; ++i) {
    ns->smooth_win[i] = static_cast<float>(i + 1) / static_cast<float>(w + 1);
    ns->smooth_win[2 * w - i] = ns->smooth_win[i];
  }
  ns->smooth_win[w] = 1.0f;
  return 0;
}

int asp_ns_uninit_api(objNSMMSE* ns) {
  if (!ns) return -1;
  float* arrays[] = {ns->ana_buf,   ns->ola_buf,       ns->spec_re,        ns->spec_im,        ns->power_fsmooth,
                     ns->power,     ns->smooth_win,    ns->power_tsmooth,  ns->power2_tsmooth, ns->power2_fsmooth,
                     ns->min1,      ns->tmp1,          ns->min2,           ns->tmp2,           ns->noise,
                     ns->noise_raw, ns->zeta,          ns->spp,            ns->beta,           ns->gamma_min2,
                     ns->gamma,     ns->dd_prev,       ns->zeta2,          ns->q_absence,      ns->xi,
                     ns->v,         ns->gain,          ns->grating_weight, ns->power_avg,      ns->gain_floor,
                     ns->xi_min,    ns->noise_ceiling, ns->cep_buf,        ns->cep_logspec,    ns->cep_halfcomplex,
                     ns->spec_db,   ns->peak_weight,   ns->peak_ref};
  for (float* p : arrays) std::free(p);
  std::free(ns->flags);
  asp_share_rfft_uninit(ns->fft);
  asp_share_rfft_uninit(ns->cep_fft);
  std::free(ns);
  return 0;
}

// Compares the frame with noise that does not change. xi blends the last frame's cleaned result,
// dd_prev, with the present excess gamma - 1, which keeps it from jumping. With dd_prev = 2 and
// gamma = 5, xi = 1.84 + 0.32 = 2.16 and v = 5 * 2.16 / 3.16 = 3.42. eps keeps the division finite
// where noise is 0.
void asp_ns_template_noise(objNSMMSE* ns) {
  for (int k = 0; k < ns->bin_count; ++k) {
    const float p = ns->spec_re[k] * ns->spec_re[k] + ns->spec_im[k] * ns->spec_im[k];
    ns->power[k] = p;
    ns->gamma[k] = p / (ns->noise[k] + ns->eps);
    ns->xi[k] = std::fmax(0.92f * ns->dd_prev[k] + 0.08f * std::fmax(ns->gamma[k] - 1.0f, 0.0f), ns->xi_min[k]);
    ns->v[k] = ns->gamma[k] * ns->xi[k] / (ns->xi[k] + 1.0f);
  }
}

// Follows changing noise with two searches for a minimum. The first finds a rough floor and flags
// bins that look free of speech; the second repeats the search on power averaged over flagged
// bins, so speech disturbs it less. The second floor yields a speech probability, which sets how
// fast noise_raw follows the frame. The caller advances frame_count; it is just read here.
void asp_ns_imcra(objNSMMSE* ns) {
  const int b = ns->bin_count;
  const float eps = ns->eps;
  // Keeping the count from before the increment makes both windows turn over on the same frame:
  // old1 >= min_window holds exactly when the raised min_count2 exceeds it.
  const int old1 = ns->min_count1;
  ns->min_count1++;
  ns->min_count2++;
  for (int k = 0; k < b; ++k) ns->power[k] = ns->spec_re[k] * ns->spec_re[k] + ns->spec_im[k] * ns->spec_im[k];
  NsFreqSmooth(ns, ns->power, nullptr, ns->power_fsmooth, nullptr);
  if (ns->frame_count < 1) {
    std::memcpy(ns->power_tsmooth, ns->power_fsmooth, sizeof(float) * b);
    std::memcpy(ns->power_avg, ns->power, sizeof(float) * b);
  } else {
    for (int k = 0; k < b; ++k) ns->power_tsmooth[k] = 0.95f * ns->power_tsmooth[k] + 0.05f * ns->power_fsmooth[k];
  }
  // Adds a twentieth of each frame, so with frame_count running from 1 to 20 the noise and the
  // minima end up as the mean of 20 frames.
  if (ns->frame_count <= ns->init_frames) {
    for (int k = 0; k < b; ++k) {
      const float a = ns->power_fsmooth[k] / static_cast<float>(ns->init_frames);
      ns->power2_tsmooth[k] += a;
      ns->min1[k] += a;
      ns->tmp1[k] += a;
      ns->min2[k] += a;
      ns->tmp2[k] += a;
      ns->power2_fsmooth[k] += a;
      ns->noise[k] += a;
      ns->noise_raw[k] += a;
    }
    return;
  }
  const float* s = ns->power_tsmooth;
  // tmp1 holds the minimum since the last turnover, while min1 also covers the window before. min1
  // thus looks back over one to two windows, and noise that has risen is accepted after about two
  // at most.
  if (old1 >= ns->min_window) {
    for (int k = 0; k < b; ++k) {
      ns->min1[k] = std::fmin(ns->tmp1[k], s[k]);
      ns->tmp1[k] = s[k];
    }
    ns->min_count1 = 0;
  } else {
    for (int k = 0; k < b; ++k) {
      ns->min1[k] = std::fmin(ns->min1[k], s[k]);
      ns->tmp1[k] = std::fmin(ns->tmp1[k], s[k]);
    }
  }
  for (int k = 0; k < b; ++k) {
    // The factor 1.66 lifts the minimum, which lies below the mean, toward the noise level. A bin
    // is flagged when its own power and its smoothed power are both close to that level.
    const double den = 1.66 * ns->min1[k] + eps;
    ns->zeta[k] = static_cast<float>(s[k] / den);
    const double gmin = ns->power[k] / den;
    const double t = k < ns->bin_2k ? 1.5 : 3.0;
    ns->flags[k] = (gmin < t && ns->zeta[k] < 1.67f) ? 1 : 0;
  }
  // Where no neighbour is flagged the result is last frame's power2_tsmooth, so the average stands
  // still instead of following speech. The call must precede the next line, which overwrites that
  // fallback.
  NsFreqSmooth(ns, ns->power, ns->flags, ns->power2_fsmooth, ns->power2_tsmooth);
  for (int k = 0; k < b; ++k) ns->power2_tsmooth[k] = 0.95f * ns->power2_tsmooth[k] + 0.05f * ns->power2_fsmooth[k];
  if (ns->min_count2 > ns->min_window) {
    for (int k = 0; k < b; ++k) {
      ns->min2[k] = std::fmin(ns->tmp2[k], ns->power2_tsmooth[k]);
      ns->tmp2[k] = ns->power2_tsmooth[k];
    }
    ns->min_count2 = 0;
  } else {
    for (int k = 0; k < b; ++k) {
      ns->min2[k] = std::fmin(ns->min2[k], ns->power2_tsmooth[k]);
      ns->tmp2[k] = std::fmin(ns->tmp2[k], ns->power2_tsmooth[k]);
    }
  }
  for (int k = 0; k < b; ++k) {
    const double den = 1.66 * ns->min2[k] + eps;
    const double gmin = ns->power[k] / den;
    const double z = s[k] / den;
    ns->gamma_min2[k] = static_cast<float>(gmin);
    ns->zeta2[k] = static_cast<float>(z);
    ns->gamma[k] = ns->power[k] / (ns->noise[k] + eps);
    ns->xi[k] = std::fmax(0.92f * ns->dd_prev[k] + 0.08f * std::fmax(ns->gamma[k] - 1.0f, 0.0f), ns->xi_min[k]);
    ns->v[k] = ns->gamma[k] * ns->xi[k] / (ns->xi[k] + 1.0f);
    double q = 0.0;
    // q is the assumed chance that speech is absent: 1 up to the floor, 0 above three times the
    // floor or when the smoothed power is high, and a straight line between, so gmin = 2 gives
    // 0.5.
    if (gmin <= 1.0 && z <= 1.67) {
      q = 1.0;
    } else if (gmin > 1.0 && gmin <= 3.0 && z <= 1.67) {
      q = (3.0 - gmin) / 2.0;
    }
    ns->q_absence[k] = static_cast<float>(q);
    double p = 0.0;
    // Above q = 0.9 p stays 0, which avoids dividing by a tiny 1 - q. With q = 0.5, xi = 1 and v =
    // 1, p = 1 / (1 + 2 * 0.368) = 0.58.
    if (1.0 - q >= 0.1) p = 1.0 / (1.0 + q / (1.0 - q) * (1.0 + ns->xi[k]) * std::exp(-ns->v[k]));
    ns->spp[k] = static_cast<float>(p);
    // Noise moves 15 percent toward the frame at p = 0 and is frozen at p = 1. beta goes into a
    // separate array, so it does not pile up from frame to frame.
    const double at = 0.85 + 0.15 * p;
    ns->noise_raw[k] = static_cast<float>(at * ns->noise_raw[k] + (1.0 - at) * ns->power[k]);
    ns->noise[k] = ns->beta[k] * ns->noise_raw[k];
  }
}

void asp_limit_noise_spec(objNSMMSE* ns) {
  for (int k = 0; k < ns->bin_count; ++k) ns->noise[k] = std::fmin(ns->noise[k], ns->noise_ceiling[k]);
}

float asp_ns_pitch_vad(objNSMMSE* ns) {
  const int m = ns->cep_len;
  if (m < 4) return ns->voicing;
  const int half = m / 2;
  float* x = ns->cep_logspec;
  for (int k = 0; k <= half; ++k) {
    x[k] = 10.0f * std::log10(ns->spec_re[k] * ns->spec_re[k] + ns->spec_im[k] * ns->spec_im[k]);
  }
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  // A second-order high-pass run along frequency, not time. Its input factors sum to 0, so the
  // level of the log spectrum drops out and the ripple of the harmonics remains.
  for (int k = 0; k <= half; ++k) {
    const float in = x[k];
    const float y = 0.8006f * in - 1.6012f * x1 + 0.8006f * x2 + 1.561f * y1 - 0.6414f * y2;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
    x[k] = y;
  }
  float* hc = ns->cep_halfcomplex;
  std::memset(hc, 0, sizeof(float) * static_cast<size_t>(m));
  for (int k = 0; k <= half; ++k) hc[k] = x[k];
  asp_share_irfft_process(ns->cep_fft, hc, ns->cep_buf);
  float peak = 0.0f;
  // The index is a lag at an eighth of the sample rate, because m bins span that much. At 48 kHz
  // that is 6 kHz, and lags 20 to 59 stand for pitches from 300 down to about 102 Hz.
  const int last = 59 < m - 1 ? 59 : m - 1;
  for (int i = 20; i <= last; ++i) {
    if (ns->cep_buf[i] > peak) peak = ns->cep_buf[i];
  }
  ns->cep_peak = static_cast<float>(0.9 * ns->cep_peak + 0.1 * peak);
  ns->voicing = ns->cep_peak > 300.0f ? 1.0f : ns->voicing * 0.5f;
  return ns->voicing;
}

void asp_ns_mmse_gain(objNSMMSE* ns) {
  const float* e1 = NsE1Table();
  for (int k = 0; k < ns->bin_count; ++k) {
    double vk = ns->v[k];
    // The negated test also sends a NaN to 0.1, the first point of the table.
    if (!(vk > 0.1)) vk = 0.1;
    const float xi = ns->xi[k];
    float g;
    if (vk > 5.0) {
      g = xi / (xi + 1.0f);
    } else {
      // Picks the table point at or below v: 0.27 gives 1.7, hence index 1 and E1(0.2).
      int idx = static_cast<int>(10.0 * vk - 1.0);
      idx = idx < 0 ? 0 : (idx >= kNsE1Count ? kNsE1Count - 1 : idx);
      g = static_cast<float>(xi / (xi + 1.0) * std::exp(0.5 * e1[idx]));
    }
    ns->power_avg[k] = static_cast<float>(0.8 * ns->power_avg[k] + 0.2 * ns->power[k]);
    // The floor follows the noise over the averaged power, so the remaining noise keeps an even
    // level. Where the two are equal it is gain_floor itself, and at most it is four times that.
    const float fl = std::fmin(4.0f, std::sqrt(ns->noise[k] / (ns->power_avg[k] + ns->eps))) * ns->gain_floor[k];
    float gain = std::fmax(g, fl);
    if (ns->estimator_type >= 1 && ns->estimator_type <= 4 && ns->frame_count <= ns->init_frames) gain = fl;
    ns->gain[k] = std::fmin(gain, 1.0f);
    // g is stored before the floor and the cap act on it, so the next frame's xi does not feed on
    // noise that the floor let through.
    ns->dd_prev[k] = g * g * ns->gamma[k];
  }
  if (ns->estimator_type == 0) {
    NsBandSmoothType0(ns);
  } else if (ns->estimator_type == 3 || ns->estimator_type == 4) {
    NsBandSmoothFixed(ns, ns->estimator_type == 4);
  }
  NsApplyGain(ns);
}

// Takes xi / (xi + 1) without the table. Unlike asp_ns_mmse_gain it has no start-up case, and it
// smooths bands for type 0 alone.
void asp_ns_wf_gain(objNSMMSE* ns) {
  for (int k = 0; k < ns->bin_count; ++k) {
    ns->power_avg[k] = static_cast<float>(0.8 * ns->power_avg[k] + 0.2 * ns->power[k]);
    const double u = ns->xi[k] / (ns->xi[k] + 1.0);
    const double fl = std::sqrt(ns->noise[k] / (ns->power_avg[k] + ns->eps)) * ns->gain_floor[k];
    ns->gain[k] = static_cast<float>(std::fmin(std::fmax(u, fl), 1.0));
    ns->dd_prev[k] = static_cast<float>(u * u * ns->gamma[k]);
  }
  if (ns->estimator_type == 0) NsBandSmoothType0(ns);
  NsApplyGain(ns);
}

// Cuts peaks from 3 to 16 kHz that rise above a learned reference. With a under 0.25, or in the
// first 1000 frames, it learns peak_ref and leaves the spectrum alone. It overwrites power and
// flags, so it may run ahead of an estimate but not between the estimate and its gain rule.
void asp_ns_peak_suppress(objNSMMSE* ns, float a, float voicing) {
  const int b = ns->bin_count;
  std::memset(ns->flags, 0, b);
  for (int k = 0; k < b; ++k) {
    ns->power[k] = ns->spec_re[k] * ns->spec_re[k] + ns->spec_im[k] * ns->spec_im[k];
    ns->spec_db[k] = 10.0f * std::log10(ns->power[k]);
  }
  const int lo = NsClampBin(ns, NsBin(ns, 3000));
  const int hi = NsClampBin(ns, NsBin(ns, 16000));
  const int mid = NsBin(ns, 8000);
  float* ref = ns->peak_ref;
  if (a < 0.25f || ns->frame_count < 1000) {
    for (int k = lo; k < hi; ++k) ref[k] = static_cast<float>(0.9 * ref[k] + 0.1 * ns->spec_db[k]);
    return;
  }
  for (int k = lo; k < hi; ++k) {
    if (!(ns->spec_db[k] > ref[k] + 6.0f)) continue;
    // The gap to the neighbours grows with frequency. For k = 100, d is 10: bins 82 to 89 and 110
    // to 117 are averaged, and a hit flags bins 89 to 111.
    const int d = k / 10;
    double sum = 0.0;
    int count = 0;
    for (int j = k - d - 8; j <= k - d - 1; ++j) {
      if (j < 0) continue;
      sum += ns->spec_db[j];
      ++count;
    }
    for (int j = k + d; j <= k + d + 7 && j < b; ++j) {
      sum += ns->spec_db[j];
      ++count;
    }
    if (count == 0) continue;
    if (ns->spec_db[k] > sum / count + 12.0) {
      const int from = lo > k - d - 1 ? lo : k - d - 1;
      for (int i = from; i <= k + d + 1 && i < b; ++i) ns->flags[i] = 1;
    }
  }
  for (int k = lo; k < hi; ++k) {
    if (ns->flags[k]) {
      ns->peak_weight[k] = 1.0f;
    } else {
      int n = 0;
      for (int j = k - 5; j <= k + 5; ++j) {
        if (j >= 0 && j < b) n += ns->flags[j];
      }
      // After a peak the weight drifts toward the share of flagged bins among the 11 around it, so
      // the cut fades out instead of switching off.
      ns->peak_weight[k] = 0.8f * ns->peak_weight[k] + 0.2f * static_cast<float>(n) / 11.0f;
    }
    // Pulls the bin toward 2 dB above its reference; 12 dB above it the factor is 0.1^0.6 = 0.25.
    // Below 8 kHz voicing weakens the cut, to a sixth of a at voicing 1.
    const double f = std::fmin(std::pow(std::pow(10.0, (ref[k] - ns->spec_db[k] + 2.0) / 10.0), 0.6), 1.0);
    const float wa = k < mid ? (1.2f - voicing) * a / 1.2f : a;
    const float g = ns->peak_weight[k] * wa;
    NsScaleBin(ns, k, static_cast<float>((1.0 - g) + g * f));
    // Flagged bins do not teach the reference, or a lasting peak would raise it and hide itself.
    if (!ns->flags[k]) ref[k] = static_cast<float>(0.9 * ref[k] + 0.1 * ns->spec_db[k]);
  }
}

float asp_grating_noise_suppress(objNSMMSE* ns) {
  const int l = ns->fft_len;
  auto energy = [&](int from, int to) {
    double e = 0.0;
    to = NsClampBin(ns, to);
    for (int k = from; k < to; ++k) e += ns->spec_re[k] * ns->spec_re[k] + ns->spec_im[k] * ns->spec_im[k];
    return e;
  };
  // At 48 kHz this sets about 2 to 6 kHz against 0.2 to 2 kHz. A ratio over 0.4 raises the level
  // fast, one over 0.2 slowly, and a lower one lets it decay by 5 percent a frame.
  const double r = energy(l / 24, l / 8) / (energy(l / 240, l / 24) + ns->eps);
  if (r > 0.4) {
    ns->grating_level = static_cast<float>(0.75 * ns->grating_level + 0.25);
  } else {
    ns->grating_level = static_cast<float>(0.95 * ns->grating_level + (r > 0.2 ? 0.05 : 0.0));
  }
  for (int k = 1; k < ns->hop; ++k) {
    NsScaleBin(ns, k, ns->grating_weight[k] * ns->grating_level + (1.0f - ns->grating_level));
  }
  return ns->grating_level;
}

// Acts once the smoothed mean level from 3 to 10 kHz passes 160 dB; until then it returns 1 and
// changes no bin. At 170 dB the factor is 0.1^0.7 = 0.2, which is also returned so that the caller
// can lower its own targets.
float asp_ns_bad_scene_suppress(objNSMMSE* ns) {
  const int lo = NsClampBin(ns, NsBin(ns, 3000));
  const int hi = NsClampBin(ns, NsBin(ns, 10000));
  double sum = 0.0;
  for (int k = lo; k < hi; ++k) {
    ns->power[k] = ns->spec_re[k] * ns->spec_re[k] + ns->spec_im[k] * ns->spec_im[k];
    ns->spec_db[k] = 10.0f * std::log10(ns->power[k]);
    sum += ns->spec_db[k];
  }
  const double d = hi > lo ? sum / (hi - lo) : 0.0;
  ns->scene_level = static_cast<float>(0.8 * ns->scene_level + 0.2 * d);
  if (!(ns->scene_level > 160.0f)) return 1.0f;
  const float g = static_cast<float>(std::fmin(std::pow(std::pow(10.0, (160.0 - ns->scene_level) / 10.0), 0.7), 1.0));
  const int b200 = NsBin(ns, 200);
  const int b6500 = NsBin(ns, 6500);
  for (int k = NsClampBin(ns, b200); k < ns->bin_count; ++k) {
    // The cut sets in at 200 Hz and is complete from 6.5 kHz. A quarter of the way up h is 0.5, so
    // g = 0.2 acts as 0.6.
    const float h = std::sqrt(std::fmin(static_cast<float>(k - b200) / static_cast<float>(b6500 - b200), 1.0f));
    NsScaleBin(ns, k, (1.0f - h) + h * g);
  }
  return g;
}

void asp_preisp_noise_suppress_qvo3_internal(objNSMMSE* ns) { NsToneSuppress(ns, 300.0, 5.0); }

void asp_highfreq_noise_suppress_qvo3_external(objNSMMSE* ns) { NsToneSuppress(ns, 800.0, 8.0); }

// Expects 2 * hop time samples in spec_re. The first half completes the tail kept from the last
// frame, and the second becomes the new tail.
void asp_ola_and_limit(objNSMMSE* ns, float* out) {
  const int h = ns->hop;
  for (int i = 0; i < h; ++i) {
    const float x = ns->ola_buf[i] + ns->spec_re[i];
    // As a float 2147483647 rounds to 2^31, so the output can be one more than an int32 holds; a
    // later conversion has to saturate.
    if (x > 2147483647.0f) {
      out[i] = 2147483648.0f;
    } else if (x < -2147483648.0f) {
      out[i] = -2147483648.0f;
    } else {
      out[i] = x;
    }
    ns->ola_buf[i] = ns->spec_re[h + i];
  }
}

}  // namespace asp
}  // namespace vxa
