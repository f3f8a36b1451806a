/*
 * Shapes audio with per-bin spectral gains, a single configurable biquad, or a high-pass of two
 * cascaded biquads. Each filter is a heap record made by its init, run in place on samples or
 * spectra, and freed by its uninit. The biquads carry their last two inputs and outputs from call
 * to call, so a stream must pass through its own record in order, and a reset clears that history
 * without touching the coefficients.
 */
#include "asp_filters.h"

#include <cmath>
#include <cstdlib>

namespace vxa {
namespace asp {

objFFTEQ* asp_fft_eq_init(int16_t /*device_mode*/, int bins, int /*sample_rate*/, int /*channel_index*/) {
  if (bins <= 0) return nullptr;
  auto* eq = static_cast<objFFTEQ*>(std::calloc(1, sizeof(objFFTEQ)));
  if (!eq) return nullptr;
  eq->gains = static_cast<float*>(std::calloc(bins, sizeof(float)));
  if (!eq->gains) {
    std::free(eq);
    return nullptr;
  }
  eq->bins = bins;
  // Zeroed gains from calloc would mute the spectrum.
  for (int k = 0; k < bins; ++k) eq->gains[k] = 1.0f;
  return eq;
}

int asp_fft_eq_process(objFFTEQ* eq, float* re, float* im) {
  if (!eq) return -1;
  for (int k = 0; k < eq->bins; ++k) {
    re[k] *= eq->gains[k];
    im[k] *= eq->gains[k];
  }
  return 0;
}

// Each output may share its own input array, but re_out must not be im_in, which is read after
// re_out is written.
int asp_fft_eq_process(objFFTEQ* eq, const float* re_in, const float* im_in, float* re_out, float* im_out) {
  if (!eq) return -1;
  for (int k = 0; k < eq->bins; ++k) {
    re_out[k] = re_in[k] * eq->gains[k];
    im_out[k] = im_in[k] * eq->gains[k];
  }
  return 0;
}

int asp_fft_eq_uninit(objFFTEQ* eq) {
  if (!eq) return -1;
  std::free(eq->gains);
  std::free(eq);
  return 0;
}

namespace {
// Butterworth high-pass at K = tan(pi f / fs): (b0, b1, b2, a1, a2).
void FilterButterHighPass(float k, float* b0, float* b1, float* b2, float* a1, float* a2) {
  // k must not be zero. At a quarter of the sample rate k is 1, giving b0 0.293, b1 -0.586, a1 0
  // and a2 0.172. The b terms sum to zero, so DC is removed.
  const float c = 1.0f / k;
  const float d = 1.0f + 1.414f * c + c * c;
  *b0 = c * c / d;
  *b1 = -2.0f * c * c / d;
  *b2 = c * c / d;
  *a1 = (2.0f - 2.0f * c * c) / d;
  *a2 = (1.0f - 1.414f * c + c * c) / d;
}

inline float FilterHpfStep(objHPFSection& s, float x) {
  // a0 scales the feed-forward part rather than dividing, so it must be 1 for plain coefficients;
  // left at zero it would cut off the input.
  const float y = (s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2) * s.a0 - s.a1 * s.y1 - s.a2 * s.y2;
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

void FilterHpfRun(objHPF* h, float* x, int n) {
  for (int i = 0; i < n; ++i) {
    const float u = FilterHpfStep(h->sec[0], x[i]);
    const float v = FilterHpfStep(h->sec[1], u * h->sec[0].gain);
    x[i] = v * h->sec[1].gain;
  }
}
}  // namespace

objIIREQ* asp_iir_eq_init(int16_t type, int sample_rate, float freq, float gain_db, float q) {
  auto* eq = static_cast<objIIREQ*>(std::calloc(1, sizeof(objIIREQ)));
  if (!eq) return nullptr;
  const double w = static_cast<double>(freq) * 3.1415926 / sample_rate;
  const float k = static_cast<float>(std::tan(w));
  const float a = static_cast<float>(std::pow(10.0, gain_db / 20.0));
  eq->a0 = 1.0f;
  switch (type) {
    case kAspIirPeak: {
      // At 0 dB a is 1, the b and a terms match and the signal passes unchanged. With k 1, q 1 and
      // a 2: den 3, b0 4/3, b2 0, a2 1/3, which gives a gain of 2 at the centre frequency. q must
      // not be zero.
      const float g = 1.0f / k;
      const float h = 1.0f + g * g;
      const float d = g / q;
      const float den = d + h;
      eq->b0 = (h + a * d) / den;
      eq->b1 = 2.0f * (1.0f - g * g) / den;
      eq->b2 = (h - a * d) / den;
      eq->a1 = 2.0f * (1.0f - g * g) / den;
      eq->a2 = (h - d) / den;
      break;
    }
    case kAspIirLowShelf:
      // First order, with b2 and a2 left at zero: gain is a at DC and 1 at half the sample rate.
      // The high shelf below swaps the two ends.
      eq->b0 = (a * k + 1.0f) / (k + 1.0f);
      eq->b1 = (a * k - 1.0f) / (k + 1.0f);
      eq->a1 = (k - 1.0f) / (k + 1.0f);
      break;
    case kAspIirHighShelf:
      eq->b0 = (a + k) / (k + 1.0f);
      eq->b1 = (k - a) / (k + 1.0f);
      eq->a1 = (k - 1.0f) / (k + 1.0f);
      break;
    case kAspIirLowPass: {
      const float d = 1.0f + 1.414f * k + k * k;
      eq->b0 = k * k / d;
      eq->b1 = 2.0f * k * k / d;
      eq->b2 = k * k / d;
      eq->a1 = (2.0f * k * k - 2.0f) / d;
      eq->a2 = (1.0f - 1.414f * k + k * k) / d;
      break;
    }
    case kAspIirHighPass:
      FilterButterHighPass(k, &eq->b0, &eq->b1, &eq->b2, &eq->a1, &eq->a2);
      break;
    default:
      // An unknown type passes audio through, as a0 is already 1.
      eq->b0 = 1.0f;
      break;
  }
  return eq;
}

int asp_iir_eq_process(objIIREQ* eq, float* x, int count) {
  if (!eq) return -1;
  for (int i = 0; i < count; ++i) {
    const float in = x[i];
    const float y = (eq->b0 * in + eq->b1 * eq->x1 + eq->b2 * eq->x2) * eq->a0 - eq->a1 * eq->y1 - eq->a2 * eq->y2;
    eq->x2 = eq->x1;
    eq->x1 = in;
    eq->y2 = eq->y1;
    eq->y1 = y;
    x[i] = y;
  }
  return 0;
}

int asp_iir_eq_reset(objIIREQ* eq) {
  if (!eq) return -1;
  eq->x1 = eq->x2 = eq->y1 = eq->y2 = 0.0f;
  return 0;
}

int asp_iir_eq_uninit(objIIREQ* eq) {
  if (!eq) return -1;
  std::free(eq);
  return 0;
}

objHPF* asp_hpf_init_api() {
  auto* h = static_cast<objHPF*>(std::calloc(1, sizeof(objHPF)));
  if (!h) return nullptr;
  // Fixed coefficients put the cutoff at a fixed fraction of the sample rate. Each gain brings the
  // top of the band back to 1: for the first section 4 / (1 + 1.9467 + 0.9509) is 1.026, times
  // 0.9744 is about 1.
  const float a1[2] = {-1.9467f, -1.8814f};
  const float a2[2] = {0.9509f, 0.8855f};
  const float g[2] = {0.9744f, 0.9417f};
  for (int s = 0; s < 2; ++s) {
    h->sec[s].b0 = 1.0f;
    h->sec[s].b1 = -2.0f;
    h->sec[s].b2 = 1.0f;
    h->sec[s].a0 = 1.0f;
    h->sec[s].a1 = a1[s];
    h->sec[s].a2 = a2[s];
    h->sec[s].gain = g[s];
  }
  return h;
}

objHPF* asp_hpf_init_api2(int sample_rate, float cutoff) {
  auto* h = static_cast<objHPF*>(std::calloc(1, sizeof(objHPF)));
  if (!h) return nullptr;
  const float k = static_cast<float>(std::tan(static_cast<double>(cutoff) * 3.1415926 / sample_rate));
  objHPFSection& s = h->sec[0];
  FilterButterHighPass(k, &s.b0, &s.b1, &s.b2, &s.a1, &s.a2);
  s.a0 = 1.0f;
  s.gain = 1.0f;
  // FilterHpfRun always runs both sections, so the second must be a pass-through; all zeros would
  // silence the output.
  h->sec[1].b0 = 1.0f;
  h->sec[1].a0 = 1.0f;
  h->sec[1].gain = 1.0f;
  return h;
}

// Channels lie one after another in block, samples apart. A null filter leaves its channel
// unfiltered and makes the result -1, but later channels still run.
template <int C>
int hpf_impl(objHPF** hpf, float* block, int samples) {
  if (!hpf) return -1;
  int status = 0;
  for (int c = 0; c < C; ++c) {
    if (!hpf[c]) {
      status = -1;
      continue;
    }
    FilterHpfRun(hpf[c], block + static_cast<size_t>(c) * samples, samples);
  }
  return status;
}

// The header only declares the template, so other source files can link just these channel counts.
template int hpf_impl<1>(objHPF**, float*, int);
template int hpf_impl<2>(objHPF**, float*, int);
template int hpf_impl<4>(objHPF**, float*, int);

int asp_hpf_process_api(objHPF** hpf, float* block, const objHPFParam& param) {
  if (!hpf) return -1;
  switch (param.channels) {
    case 1:
      return hpf_impl<1>(hpf, block, param.samples);
    case 2:
      return hpf_impl<2>(hpf, block, param.samples);
    case 4:
      return hpf_impl<4>(hpf, block, param.samples);
    default:
      break;
  }
  if (param.channels <= 0) return 0;
  // Unlike hpf_impl, this stops at the first null filter: with 3 channels and hpf[1] null, channel
  // 0 is already filtered and channel 2 is left as it was.
  for (int c = 0; c < param.channels; ++c) {
    if (!hpf[c]) return -1;
    hpf_impl<1>(hpf + c, block + static_cast<size_t>(c) * param.samples, param.samples);
  }
  return 0;
}

int asp_hpf_reset_api(objHPF* hpf) {
  if (!hpf) return -1;
  for (auto& s : hpf->sec) s.x1 = s.x2 = s.y1 = s.y2 = 0.0f;
  return 0;
}

int asp_hpf_uninit_api(objHPF* hpf) {
  if (!hpf) return -1;
  std::free(hpf);
  return 0;
}

}  // namespace asp
}  // namespace vxa
