/*
 * Splits a signal into frequency bands with cascaded biquads, and builds a stereo pair from a
 * multichannel block. Both paths take their coefficients from asp_xover_butter_sets at init and
 * keep filter histories in their records from one call to the next. The crossover walks a fixed
 * sequence of filters for each sample and writes one plane per band. The stereo path gives both
 * outputs the low band of the channel with the least low-band energy, and adds each side's own
 * high band.
 */
#include "asp_xover.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vxa {
namespace asp {

namespace {

// Direct form I: s[0] and s[1] hold the last two inputs, s[2] and s[3] the last two outputs,
// newest first. The older of each pair must be shifted before the newer is overwritten.
inline float XoverSection(const objBiquadSet& c, float* s, float x) {
  const float y = c.b0 * x + c.b1 * s[0] + c.b2 * s[1] - c.a1 * s[2] - c.a2 * s[3];
  s[1] = s[0];
  s[0] = x;
  s[3] = s[2];
  s[2] = y;
  return y;
}

// Two identical sections in cascade.
inline float XoverFilter(const objBiquadSet& c, float (*st)[4], float x) {
  return XoverSection(c, st[1], XoverSection(c, st[0], x));
}

}  // namespace

// Second-order Butterworth pair by the bilinear transform; running each twice gives -6 dB at freq.
// freq must lie strictly between 0 and half the sample rate, as a zero tangent has no finite
// inverse. For 12000 at 48000, k = 1 and d = 3.414, so the low-pass b values are about 0.293,
// 0.586, 0.293.
void asp_xover_butter_sets(int sample_rate, float freq, objBiquadSet* lp, objBiquadSet* hp) {
  const double kd = std::tan(static_cast<double>(freq) * 3.1415926 / sample_rate);
  const float k = static_cast<float>(kd);
  const float ki = static_cast<float>(1.0 / kd);
  const float d = 1.0f + 1.414f * k + k * k;
  *lp = {k * k / d, 2.0f * k * k / d, k * k / d, 1.0f, (2.0f * k * k - 2.0f) / d, (1.0f - 1.414f * k + k * k) / d};
  const float di = 1.0f + 1.414f * ki + ki * ki;
  *hp = {ki * ki / di,  -2.0f * ki * ki / di, ki * ki / di, 1.0f, (2.0f - 2.0f * ki * ki) / di,
         (1.0f - 1.414f * ki + ki * ki) / di};
}

// freqs must ascend, since band i is high-passed at the crossovers before i and low-passed at
// crossover i. A single band reads no frequency and passes unfiltered.
objXOVER* asp_crossover_init_api(int sample_rate, const float* freqs, int bands, int crossovers, int filters) {
  if (bands < 1 || bands > kXoverMaxBands || crossovers != bands - 1 || sample_rate <= 0) return nullptr;
  if (filters < 0 || filters > kXoverMaxFilters) return nullptr;
  auto* x = static_cast<objXOVER*>(std::calloc(1, sizeof(objXOVER)));
  if (!x) return nullptr;
  x->bands = bands;
  x->crossovers = crossovers;
  x->filters = filters;
  for (int k = 0; k < crossovers; ++k) asp_xover_butter_sets(sample_rate, freqs[k], &x->lp[k], &x->hp[k]);
  return x;
}

int asp_crossover_reset_api(objXOVER* x) {
  if (!x) return -1;
  std::memset(x->state, 0, sizeof(x->state));
  return 0;
}

// in and out must not overlap: in[n] is read again for each band after the first band's sample is
// stored.
int crossover_impl(objXOVER* x, const float* in, float* out, int count, int bands) {
  if (!x) return -1;
  if (bands <= 0 || count <= 0) return 0;
  if (bands > x->bands) bands = x->bands;
  for (int n = 0; n < count; ++n) {
    // f hands out state slots in visiting order, so a slot's filter depends on bands: slot 1 is
    // band 0's second low-pass with three bands, but band 1's high-pass with two. Keep the count
    // constant between resets.
    int f = 0;
    for (int i = 0; i < bands; ++i) {
      float v = in[n];
      for (int k = 0; k < i; ++k) v = XoverFilter(x->hp[k], x->state[f++], v);
      if (i < bands - 1) {
        v = XoverFilter(x->lp[i], x->state[f++], v);
        // Low plus high at each later crossover changes only the phase, matching what the upper
        // bands undergo there; without it the bands would not sum flat.
        for (int k = i + 1; k < bands - 1; ++k) {
          const float l = XoverFilter(x->lp[k], x->state[f++], v);
          const float h = XoverFilter(x->hp[k], x->state[f++], v);
          v = l + h;
        }
      }
      out[static_cast<size_t>(i) * count + n] = v;
    }
  }
  return 0;
}

template <int B>
int crossover_impl(objXOVER* x, const float* in, float* out, int count) {
  return crossover_impl(x, in, out, count, B);
}

// The header only declares the template, so other sources can link just these band counts.
template int crossover_impl<2>(objXOVER*, const float*, float*, int);
template int crossover_impl<3>(objXOVER*, const float*, float*, int);
template int crossover_impl<4>(objXOVER*, const float*, float*, int);

int asp_crossover_process_api(objXOVER* x, const float* in, float* out, int count, int bands) {
  if (!x) return -1;
  switch (bands) {
    case 2:
      return crossover_impl<2>(x, in, out, count);
    case 3:
      return crossover_impl<3>(x, in, out, count);
    case 4:
      return crossover_impl<4>(x, in, out, count);
    default:
      return crossover_impl(x, in, out, count, bands);
  }
}

int asp_crossover_uninit_api(objXOVER* x) {
  if (!x) return -1;
  std::free(x);
  return 0;
}

objSTEREO* asp_stereo_init_api(int block_len, int channels, int sample_rate, int16_t left, int16_t right,
                               float spacing, float crossover) {
  if (block_len <= 0 || channels < 2 || sample_rate <= 0) return nullptr;
  auto* s = static_cast<objSTEREO*>(std::calloc(1, sizeof(objSTEREO)));
  if (!s) return nullptr;
  const int n = block_len;
  s->block_len = n;
  s->channels = channels;
  s->sample_rate = sample_rate;
  s->left = left;
  s->right = right;
  s->spacing = spacing;
  s->fft_len = 2 * n;
  s->bins = n + 1;
  // One low-pass per channel, then one high-pass each for left and right.
  s->state = static_cast<float(*)[2][4]>(std::calloc(channels + 2, sizeof(float[2][4])));
  s->low = static_cast<float*>(std::calloc(static_cast<size_t>(channels) * n, sizeof(float)));
  s->high = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
  s->energy = static_cast<float*>(std::calloc(channels, sizeof(float)));
  bool ok = s->state && s->low && s->high && s->energy;
  for (int c = 0; c < 2 && ok; ++c) {
    s->time_buf[c] = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
    s->ola_buf[c] = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
    s->spec_re[c] = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
    s->spec_im[c] = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
    ok = s->time_buf[c] && s->ola_buf[c] && s->spec_re[c] && s->spec_im[c];
  }
  s->fft = asp_share_rfft_init(2 * n);
  if (!ok || !s->fft) {
    asp_stereo_uninit_api(s);
    return nullptr;
  }
  asp_xover_butter_sets(sample_rate, crossover, &s->lp, &s->hp);
  return s;
}

int asp_stereo_reset_api(objSTEREO* s) {
  if (!s) return -1;
  const size_t bytes = sizeof(float) * 2 * s->block_len;
  for (int c = 0; c < 2; ++c) {
    std::memset(s->time_buf[c], 0, bytes);
    std::memset(s->ola_buf[c], 0, bytes);
    std::memset(s->spec_re[c], 0, bytes);
    std::memset(s->spec_im[c], 0, bytes);
  }
  std::memset(s->state, 0, 2 * sizeof(float[2][4]));
  return 0;
}

int asp_stereo_crossover(objSTEREO* s, float* block) {
  if (!s) return -1;
  const int n = s->block_len;
  const int k = s->channels;
  // Each channel is filtered in every block, selected or not, so its history is current when the
  // selection moves to it.
  for (int c = 0; c < k; ++c) {
    float e = 0.0f;
    float* low = s->low + static_cast<size_t>(c) * n;
    const float* in = block + static_cast<size_t>(c) * n;
    for (int j = 0; j < n; ++j) {
      low[j] = XoverFilter(s->lp, s->state[c], in[j]);
      e += low[j] * low[j];
    }
    s->energy[c] = e;
  }
  int sel = 0;
  for (int c = 1; c < k; ++c) {
    if (s->energy[c] < s->energy[sel]) sel = c;
  }
  const int l = (s->left >= 0 && s->left < k) ? s->left : 0;
  const int r = (s->right >= 0 && s->right < k) ? s->right : k - 1;
  float* hl = s->high;
  float* hr = s->high + n;
  // Runs before the mixing loop, which overwrites the first two channels of block.
  for (int j = 0; j < n; ++j) {
    hl[j] = XoverFilter(s->hp, s->state[k], block[static_cast<size_t>(l) * n + j]);
    hr[j] = XoverFilter(s->hp, s->state[k + 1], block[static_cast<size_t>(r) * n + j]);
  }
  const float* ls = s->low + static_cast<size_t>(sel) * n;
  const int prev = (s->selected >= 0 && s->selected < k) ? s->selected : 0;
  const float* lp = s->low + static_cast<size_t>(prev) * n;
  for (int j = 0; j < n; ++j) {
    float lowv = ls[j];
    // A switch fades between two low bands of the same block: with n = 480, sample 120 takes 0.25
    // of the new channel and 0.75 of the old.
    if (sel != prev) {
      const float f = static_cast<float>(j) / static_cast<float>(n);
      lowv = ls[j] * f + lp[j] * (1.0f - f);
    }
    block[j] = lowv + hl[j];
    block[n + j] = lowv + hr[j];
  }
  s->selected = sel;
  return 0;
}

int asp_stereo_uninit_api(objSTEREO* s) {
  if (!s) return -1;
  std::free(s->state);
  std::free(s->low);
  std::free(s->high);
  std::free(s->energy);
  for (int c = 0; c < 2; ++c) {
    std::free(s->time_buf[c]);
    std::free(s->ola_buf[c]);
    std::free(s->spec_re[c]);
    std::free(s->spec_im[c]);
  }
  asp_share_rfft_uninit(s->fft);
  std::free(s);
  return 0;
}

}  // namespace asp
}  // namespace vxa
