/*
 * Merges several microphone spectra into one, written over channel 0. asp_bf_calc_output applies a
 * weighted complex sum to every bin, while asp_bf_calc_output_cross takes the low bins from the
 * channel with the least low-band energy, the high bins from the weighted sum, and blends the two
 * around the crossover. The spectra must be filled before either call, and channel 0's input is
 * lost afterwards.
 */
#include "asp_bf.h"

#include <cstdlib>
#include <cstring>

namespace vxa {
namespace asp {

objBF* asp_bf_init_api(int block_len, int sample_rate, int16_t channels, int16_t /*device_mode*/,
                       int /*weight_set*/, float crossover) {
  if (block_len <= 0 || sample_rate <= 0 || channels <= 0) return nullptr;
  auto* bf = static_cast<objBF*>(std::calloc(1, sizeof(objBF)));
  if (!bf) return nullptr;
  const int n = block_len;
  const int c = channels;
  bf->block_len = n;
  bf->sample_rate = sample_rate;
  bf->channels = c;
  bf->fft_len = 2 * n;
  bf->bins = n + 1;
  // A bin spans sample_rate / 2N Hz, and the blend reaches 200 Hz either side of the crossover.
  // With N 128, 16000 Hz and crossover 1000, centre_bin is 16 and h is 3, so the band runs from 13
  // to 19.
  bf->centre_bin = static_cast<int32_t>(2.0f * n * (crossover / static_cast<float>(sample_rate)));
  const int h = static_cast<int>(2.0 * n * (200.0 / sample_rate));
  bf->band_lo = bf->centre_bin - h > 0 ? bf->centre_bin - h : 0;
  bf->band_hi = bf->centre_bin + h < n ? bf->centre_bin + h : n;
  bf->low_energy = static_cast<float*>(std::calloc(c, sizeof(float)));
  bf->weights = static_cast<float*>(std::calloc(static_cast<size_t>(2) * c * (n + 1), sizeof(float)));
  bf->time_buf = static_cast<float**>(std::calloc(c, sizeof(float*)));
  bf->ola_buf = static_cast<float**>(std::calloc(c, sizeof(float*)));
  bf->spec_re = static_cast<float**>(std::calloc(c, sizeof(float*)));
  bf->spec_im = static_cast<float**>(std::calloc(c, sizeof(float*)));
  bool ok = bf->low_energy && bf->weights && bf->time_buf && bf->ola_buf && bf->spec_re && bf->spec_im;
  for (int k = 0; ok && k < c; ++k) {
    bf->time_buf[k] = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
    bf->ola_buf[k] = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
    bf->spec_re[k] = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
    bf->spec_im[k] = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
    ok = bf->time_buf[k] && bf->ola_buf[k] && bf->spec_re[k] && bf->spec_im[k];
  }
  bf->fft = ok ? asp_share_rfft_init(2 * n) : nullptr;
  if (!ok || !bf->fft) {
    asp_bf_uninit_api(bf);
    return nullptr;
  }
  // Only the real part for channel 0 is set; calloc leaves the other weights zero, which mutes
  // those channels.
  for (int b = 0; b <= n; ++b) bf->weights[2 * (b * c)] = 1.0f;
  return bf;
}

int asp_bf_reset_api(objBF* bf) {
  if (!bf) return -1;
  const size_t bytes = sizeof(float) * 2 * bf->block_len;
  for (int k = 0; k < bf->channels; ++k) {
    std::memset(bf->time_buf[k], 0, bytes);
    std::memset(bf->ola_buf[k], 0, bytes);
    std::memset(bf->spec_re[k], 0, bytes);
    std::memset(bf->spec_im[k], 0, bytes);
  }
  return 0;
}

int asp_bf_uninit_api(objBF* bf) {
  if (!bf) return -1;
  for (int k = 0; k < bf->channels; ++k) {
    // Init also calls this after a failed allocation, when the row tables themselves may be null;
    // unfilled rows are null from calloc.
    if (bf->time_buf) std::free(bf->time_buf[k]);
    if (bf->ola_buf) std::free(bf->ola_buf[k]);
    if (bf->spec_re) std::free(bf->spec_re[k]);
    if (bf->spec_im) std::free(bf->spec_im[k]);
  }
  std::free(bf->time_buf);
  std::free(bf->ola_buf);
  std::free(bf->spec_re);
  std::free(bf->spec_im);
  std::free(bf->low_energy);
  std::free(bf->weights);
  asp_share_rfft_uninit(bf->fft);
  std::free(bf);
  return 0;
}

namespace {
// Sums w * x over the channels for bin b. The weights are not conjugated here, so they must be
// stored ready to multiply: w = i turns an input of 1 into i.
inline void BfBin(float* const* re, float* const* im, const float* w, int b, int channels, float* yr, float* yi) {
  float sr = 0.0f, si = 0.0f;
  for (int k = 0; k < channels; ++k) {
    const float wr = w[2 * (b * channels + k)];
    const float wi = w[2 * (b * channels + k) + 1];
    sr += wr * re[k][b] - wi * im[k][b];
    si += wi * re[k][b] + wr * im[k][b];
  }
  *yr = sr;
  *yi = si;
}
}  // namespace

int asp_bf_calc_output(float** re, float** im, const float* weights, int bins, int channels) {
  if (bins <= 0) return 0;
  for (int b = 0; b < bins; ++b) {
    float yr = 0.0f, yi = 0.0f;
    // The sum is finished in locals before channel 0 is overwritten, since channel 0 is also an
    // input. With no channels the bin becomes zero.
    if (channels > 0) BfBin(re, im, weights, b, channels, &yr, &yi);
    re[0][b] = yr;
    im[0][b] = yi;
  }
  return 0;
}

int asp_bf_calc_output_cross(objBF* bf) {
  if (!bf) return -1;
  const int c = bf->channels;
  int sel = 0;
  for (int k = 0; k < c; ++k) {
    float e = 0.0f;
    for (int b = 0; b < bf->centre_bin && b < bf->bins; ++b) {
      e += bf->spec_re[k][b] * bf->spec_re[k][b] + bf->spec_im[k][b] * bf->spec_im[k][b];
    }
    bf->low_energy[k] = e;
    // sel never exceeds k, so its energy is already computed for this call. The strict comparison
    // lets the lowest channel win a tie.
    if (bf->low_energy[k] < bf->low_energy[sel]) sel = k;
  }
  for (int b = 0; b < bf->bins; ++b) {
    if (b < bf->band_lo) {
      bf->spec_re[0][b] = bf->spec_re[sel][b];
      bf->spec_im[0][b] = bf->spec_im[sel][b];
      continue;
    }
    float yr, yi;
    BfBin(bf->spec_re, bf->spec_im, bf->weights, b, c, &yr, &yi);
    if (b < bf->band_hi) {
      // The weighted share climbs from 0 at band_lo; in a band from 13 to 19, bin 16 gets 0.5. The
      // divisor is positive because band_lo <= b < band_hi. sel may be 0, so its bin must be read
      // before the store below.
      const float f = static_cast<float>(b - bf->band_lo) / static_cast<float>(bf->band_hi - bf->band_lo);
      yr = yr * f + bf->spec_re[sel][b] * (1.0f - f);
      yi = yi * f + bf->spec_im[sel][b] * (1.0f - f);
    }
    bf->spec_re[0][b] = yr;
    bf->spec_im[0][b] = yi;
  }
  return 0;
}

// out may be the same array as a or b, as each element is read before it is written.
int asp_vec_add(const float* a, const float* b, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = a[i] + b[i];
  return 0;
}

}  // namespace asp
}  // namespace vxa
