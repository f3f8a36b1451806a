/*
 * Estimates wind noise from how coherent the microphones are and how loud the band is, then picks
 * the microphone to use. Spectra are expected in spec_re and spec_im before a block is processed.
 * The streaming form runs calc_features, state and ch_select per block with recursive smoothing.
 * The buffered form runs buf_calc_features, set_buf, buf_state and buf_ch_select, and decides only
 * when the history ring has wrapped to 0. asp_wnd_reset_api loads the vote factors, so it belongs
 * between creation and the first block.
 */
#include "asp_wnd.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vxa {
namespace asp {

namespace {

constexpr float kWndPi = 3.1415926f;
// Scales auto- and cross-powers alike, so it cancels in the coherence ratio and only keeps the
// stored floats small.
constexpr double kWndScale = 2147500000.0;

// NaN fails both comparisons and passes through, so callers must keep it out of v.
float WndClamp01(double v) { return static_cast<float>(v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v)); }

// IEC 61672 A-weighting as a linear gain, 1 at 1 kHz.
float WndAWeight(double f) {
  if (f <= 0.0) return 0.0f;
  const double f2 = f * f;
  const double ra = (12194.0 * 12194.0 * f2 * f2) /
                    ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) * (f2 + 12194.0 * 12194.0));
  // The bare formula gives about 0.794 at 1 kHz; the added 2 dB, a factor of 1.259, brings it to
  // 1.
  return static_cast<float>(ra * std::pow(10.0, 2.0 / 20.0));
}

// A power of zero (digital silence) counts as 0 dB: its logarithm would
// otherwise reach the smoothed probability and level as NaN or minus
// infinity and stay there.
double WndLog10Power(double p) { return p > 0.0 ? std::log10(p) : 0.0; }

// Clears *ok on failure and never sets it, so a long run of allocations can be checked once at the
// end. A size of 0 still yields a valid pointer.
float* WndAlloc(size_t n, bool* ok) {
  auto* p = static_cast<float*>(std::calloc(n ? n : 1, sizeof(float)));
  if (!p) *ok = false;
  return p;
}

float** WndAllocRows(int rows, size_t n, bool* ok) {
  auto** p = static_cast<float**>(std::calloc(rows ? rows : 1, sizeof(float*)));
  if (!p) {
    *ok = false;
    return nullptr;
  }
  // A failed row leaves a null entry and *ok false; the array is still returned so that
  // WndFreeRows can release the others.
  for (int r = 0; r < rows; ++r) p[r] = WndAlloc(n, ok);
  return p;
}

void WndFreeRows(float** p, int rows) {
  if (!p) return;
  for (int r = 0; r < rows; ++r) std::free(p[r]);
  std::free(p);
}

// Lists the other microphones for k = 0 to channels - 2 without ever returning i. With three
// channels, i = 1 gives 2, then 0.
int WndPartner(int i, int k, int channels) { return (i + k + 1) % channels; }

// Band powers, log-sum, relative change and cross-spectra of one block;
// `smooth` selects the plain (smoothed) or buffered (per-block) form.
float WndFeatures(objWND* w, bool smooth) {
  const int n = w->block_len;
  const int kch = w->channels;
  // Limits the band to bins 1 to n - 1, so DC and the bin at half the sample rate never count.
  const int a = w->level_lo > 1 ? w->level_lo : 1;
  const int b = w->level_hi < n ? w->level_hi : n;
  const int h = w->level_hi / 2;
  const int c = w->coh_lo > 1 ? w->coh_lo : 1;
  const int e = w->coh_hi < n ? w->coh_hi : n;
  // Bin at 500 Hz: with 16000 Hz and n = 256 it is 16.
  const int b500 = static_cast<int>(500.0f / static_cast<float>(w->sample_rate) * 2.0f * n);
  const float al = w->alpha;
  const float be = w->beta;
  for (int i = 0; i < kch; ++i) {
    const float* re = w->spec_re[i];
    const float* im = w->spec_im[i];
    double o = 0.0, t = 0.0;
    for (int j = a; j < b; ++j) {
      w->scratch[j] = re[j] * re[j] + im[j] * im[j];
      o += w->scratch[j];
      t += w->aweight[j] * w->scratch[j];
    }
    double u = 0.0;
    // The log-sum covers only the lower half of the band and stays 0 without the wind flag.
    // Logarithms keep a single strong bin from dominating the sum.
    if (w->log_enable == 1 && w->wind_flag == 1) {
      for (int j = a; j < h && j < b; ++j) u += 10.0 * WndLog10Power(w->scratch[j] * w->aweight[j]);
    }
    // Must be read before aw_pow is updated below, since the change is measured against the
    // previous value. Adding 1 to the divisor avoids a division by zero after a reset, and the cap
    // of 20 limits sudden onsets.
    const double q = w->aw_pow[i];
    const double r = std::fabs(t - q) / (q + 1.0);
    if (smooth) {
      w->change[i] = static_cast<float>(0.99 * w->change[i] + 0.01 * std::fmin(r, 20.0));
    } else {
      w->change[i] = static_cast<float>(std::fmin(r, 20.0));
    }
    if ((w->device_mode == 4 || w->device_mode == 5 || w->device_mode == 8) && w->wind_flag == 1) {
      // Takes the bins below 500 Hz out of the weighted power, so that under wind these modes
      // compare microphones by the higher bins. The change above was still computed from the full
      // sum.
      for (int j = a; j < b500 && j < b; ++j) t -= w->aweight[j] * w->scratch[j];
    }
    if (smooth) {
      w->band_pow[i] = static_cast<float>(al * w->band_pow[i] + (1.0 - al) * o);
      w->aw_pow[i] = static_cast<float>(al * w->aw_pow[i] + (1.0 - al) * t);
      w->log_sum[i] = static_cast<float>(al * w->log_sum[i] + (1.0 - al) * u);
    } else {
      w->band_pow[i] = static_cast<float>(o);
      w->aw_pow[i] = static_cast<float>(t);
      w->log_sum[i] = static_cast<float>(u);
    }
    for (int j = c; j < e; ++j) {
      // Averaged over time in both forms, even when `smooth` is false: the coherence of a single
      // block without averaging is 1 whatever the signals are.
      w->auto_pow[i][j] =
          static_cast<float>(be * w->auto_pow[i][j] + (1.0 - be) * (re[j] * re[j] + im[j] * im[j]) / kWndScale);
    }
    for (int k = 0; k < kch - 1; ++k) {
      const int m = WndPartner(i, k, kch);
      // Row i * (K - 1) + k holds the averaged product of spectrum i and the conjugate of its k-th
      // partner.
      float* cr = w->cross_re[i * (kch - 1) + k];
      float* ci = w->cross_im[i * (kch - 1) + k];
      const float* rm = w->spec_re[m];
      const float* imm = w->spec_im[m];
      for (int j = c; j < e; ++j) {
        cr[j] = static_cast<float>(be * cr[j] + (1.0 - be) * (re[j] * rm[j] + im[j] * imm[j]) / kWndScale);
        ci[j] = static_cast<float>(be * ci[j] + (1.0 - be) * (im[j] * rm[j] - re[j] * imm[j]) / kWndScale);
      }
    }
  }
  double mean = 0.0;
  // A second pass is needed because the auto-power of a partner with a higher index is not updated
  // until the loop above has reached it.
  for (int i = 0; i < kch; ++i) {
    double sum = 0.0;
    if (kch < 2) {
      // A single microphone has no partner: treat it as fully coherent so
      // that only its level speaks for wind.
      w->coherence[i] = 1.0f;
      mean += 1.0;
      continue;
    }
    for (int k = 0; k < kch - 1; ++k) {
      const int m = WndPartner(i, k, kch);
      const float* cr = w->cross_re[i * (kch - 1) + k];
      const float* ci = w->cross_im[i * (kch - 1) + k];
      for (int j = c; j < e; ++j) {
        const double den = static_cast<double>(w->auto_pow[m][j]) * w->auto_pow[i][j];
        // Magnitude-squared coherence of one bin. Bins where either microphone has no power are
        // skipped and so count as incoherent.
        if (den > 0.0) sum += (static_cast<double>(cr[j]) * cr[j] + static_cast<double>(ci[j]) * ci[j]) / den;
      }
    }
    const int width = w->coh_hi - w->coh_lo + 1;
    w->coherence[i] = (e > c && width > 0) ? static_cast<float>(sum / width / (kch - 1)) : 0.0f;
    mean += w->coherence[i];
  }
  return static_cast<float>(kch > 0 ? mean / kch : 0.0);
}

float WndProbability(double a, double level, bool sine) {
  // Falls from 1 at coherence 0.1 to 0 at 0.75, since wind is largely uncorrelated between
  // microphones.
  const double p1 = WndClamp01(std::cos((a - 0.1) / 0.65 * kWndPi / 2.0));
  // Maps the level logarithmically: 0 at 1e17 and 1 at 6e18, because log10(60) is 1.778.
  const double arg = (WndLog10Power(level) - 17.0) / 1.7781506;
  double p2;
  if (sine) {
    // Held at 1 from arg = 1 on, as the sine would fall again beyond its peak. With coherence
    // 0.425 and level 7.75e17 both factors are 0.707 and the result is 0.5.
    p2 = arg >= 1.0 ? 1.0 : WndClamp01(std::sin(arg * kWndPi / 2.0));
  } else {
    p2 = WndClamp01(std::cos(arg * kWndPi / 2.0));
  }
  return static_cast<float>(p1 * p2);
}

// Remembers wind for a while: wind_recent drops only after 201 calls in a row at or below the
// threshold, and one call above it restarts the count.
void WndRecent(objWND* w, float threshold) {
  if (w->wind_prob > threshold) {
    w->wind_recent = 1;
    w->quiet_count = 0;
  } else {
    ++w->quiet_count;
    if (w->quiet_count > 200) w->wind_recent = 0;
  }
}

// Common constructor of both forms; hist = 0 builds the streaming one without history arrays, and
// the functions that need the history then return -1. Frequencies are in Hz, times in
// milliseconds.
objWND* WndCreate(int n, int sr, int kch, int profile, int log_enable, int16_t mode, float f_low, float f_high,
                  float t1, float t2, float ts, int hist) {
  if (n <= 0 || sr <= 0 || kch <= 0 || hist < 0) return nullptr;
  auto* w = static_cast<objWND*>(std::calloc(1, sizeof(objWND)));
  if (!w) return nullptr;
  bool ok = true;
  w->block_len = n;
  w->sample_rate = sr;
  w->channels = kch;
  w->device_mode = mode;
  w->vote_profile = profile;
  w->log_enable = log_enable;
  w->fft_len = 2 * n;
  w->bins = n + 1;
  // Converts Hz to bins of a 2n-point FFT, rounding down. At 16000 Hz and n = 256, the coherence
  // limits of 100 and 1500 Hz become bins 3 and 48.
  w->level_lo = static_cast<int32_t>(2.0f * n * f_low / static_cast<float>(sr));
  w->level_hi = static_cast<int32_t>(2.0f * n * f_high / static_cast<float>(sr));
  w->coh_lo = static_cast<int32_t>(2.0 * n * 100.0 / sr);
  w->coh_hi = static_cast<int32_t>(2.0 * n * 1500.0 / sr);
  // Milliseconds to whole blocks: 100 ms at 16000 Hz and n = 256 is 6.25, stored as 6.
  w->fade_len[0] = static_cast<int32_t>((t1 / 1000.0) * sr / n);
  w->fade_len[1] = static_cast<int32_t>((t2 / 1000.0) * sr / n);
  w->alpha = 0.9f;
  w->beta = 0.75f;
  w->gamma = 0.75f;
  const double t = (ts / 1000.0) * sr / n;
  // Chosen so that an old value decays to 10 % after t + 1 blocks. For 144 ms at 16000 Hz and n =
  // 256, t is 9 and the factor 0.794.
  w->prob_smooth = static_cast<float>(std::pow(0.1, 1.0 / (t + 1.0)));
  w->hist_len = hist;
  const size_t n2 = 2 * static_cast<size_t>(n);
  w->time_buf = WndAllocRows(kch, n2, &ok);
  w->spec_re = WndAllocRows(kch, n2, &ok);
  w->spec_im = WndAllocRows(kch, n2, &ok);
  w->auto_pow = WndAllocRows(kch, n2, &ok);
  w->band_pow = WndAlloc(kch, &ok);
  w->aw_pow = WndAlloc(kch, &ok);
  w->log_sum = WndAlloc(kch, &ok);
  w->change = WndAlloc(kch, &ok);
  w->coherence = WndAlloc(kch, &ok);
  w->share = WndAlloc(kch, &ok);
  w->votes = static_cast<int32_t*>(std::calloc(kch, sizeof(int32_t)));
  ok = ok && w->votes;
  // Ordered pairs, so both directions are stored. One microphone gives 0 pairs and an empty row
  // array.
  const int pairs = kch * (kch - 1);
  w->cross_re = WndAllocRows(pairs, n2, &ok);
  w->cross_im = WndAllocRows(pairs, n2, &ok);
  w->scratch = WndAlloc(n + 1, &ok);
  w->aweight = WndAlloc(n + 1, &ok);
  if (hist > 0) {
    w->hist_re = WndAllocRows(kch, static_cast<size_t>(hist) * (n + 1), &ok);
    w->hist_im = WndAllocRows(kch, static_cast<size_t>(hist) * (n + 1), &ok);
    w->hist_aw = WndAlloc(static_cast<size_t>(hist) * kch, &ok);
    w->hist_band = WndAlloc(static_cast<size_t>(hist) * kch, &ok);
    w->hist_coh = WndAlloc(hist, &ok);
    w->hist_sum = WndAlloc(kch, &ok);
  }
  // Single check for all allocations above; the release function accepts the null members of a
  // partly built object.
  if (!ok) {
    asp_wnd_buf_uninit_api(w);
    return nullptr;
  }
  for (int k = 0; k <= n; ++k) w->aweight[k] = WndAWeight(static_cast<double>(k) * sr / (2.0 * n));
  int initial = 0;
  if (mode == 2 || mode == 3 || mode == 7 || mode == 10) initial = 1;
  if (mode == 4 || mode == 5 || mode == 8) initial = 2;
  // The starting microphone of the mode may not exist on this device; channel 0 always does.
  if (initial >= kch) initial = 0;
  w->selected = initial;
  w->prev_selected = initial;
  w->ch_low = initial;
  w->ch_high = initial;
  w->first_level = 1;
  return w;
}

}  // namespace

objWND* asp_wnd_init_api(int n, int sr, int kch, int profile, int log_enable, int16_t mode, float f_low,
                         float f_high, float t1, float t2, float ts) {
  return WndCreate(n, sr, kch, profile, log_enable, mode, f_low, f_high, t1, t2, ts, 0);
}

objWND* asp_wnd_buf_init_api(int n, int sr, int kch, int profile, int log_enable, int16_t mode, float f_low,
                             float f_high, float t1, float t2, float ts, float hist) {
  // At least one history slot, since the buffered functions use hist_len as a modulus and divisor.
  const int h = static_cast<int>(hist) < 1 ? 1 : static_cast<int>(hist);
  return WndCreate(n, sr, kch, profile, log_enable, mode, f_low, f_high, t1, t2, ts, h);
}

// Clears the running estimates and loads the vote factors, but keeps the currently selected
// microphone.
int asp_wnd_reset_api(objWND* w) {
  if (!w) return -1;
  const size_t n2 = sizeof(float) * 2 * w->block_len;
  const int kch = w->channels;
  for (int i = 0; i < kch; ++i) {
    std::memset(w->time_buf[i], 0, n2);
    std::memset(w->spec_re[i], 0, n2);
    std::memset(w->spec_im[i], 0, n2);
    std::memset(w->auto_pow[i], 0, n2);
    w->band_pow[i] = w->aw_pow[i] = w->log_sum[i] = w->change[i] = w->coherence[i] = w->share[i] = 0.0f;
    w->votes[i] = 0;
  }
  for (int p = 0; p < kch * (kch - 1); ++p) {
    std::memset(w->cross_re[p], 0, n2);
    std::memset(w->cross_im[p], 0, n2);
  }
  std::memset(w->scratch, 0, sizeof(float) * (w->block_len + 1));
  w->coh_feature = 0.0f;
  w->wind_prob = 0.0f;
  w->wind_prob2 = 0.0f;
  w->wind_count = 0;
  w->quiet_count = 0;
  w->block_count = 0;
  w->switch_count = 0;
  w->level_db = 0.0f;
  w->level_measure = 0.0f;
  w->fade_cnt[0] = w->fade_cnt[1] = 0;
  w->gamma = 0.75f;
  w->first_level = 1;
  w->last_candidate = w->selected;
  static const float kFactors[4][4] = {
      {0.95f, 0.7f, 0.5f, 0.5f}, {0.98f, 0.96f, 0.95f, 0.95f}, {0.96f, 0.94f, 0.92f, 0.9f}, {0.97f, 0.95f, 0.93f, 0.92f}};
  // Profiles 1 to 3 use their own row and any other value uses the last. The four columns serve
  // rising ranges of wind probability in asp_wnd_ch_select.
  const int row = (w->vote_profile >= 1 && w->vote_profile <= 3) ? w->vote_profile - 1 : 3;
  std::memcpy(w->vote_factor, kFactors[row], sizeof(w->vote_factor));
  return 0;
}

int asp_wnd_calc_features(objWND* w, float* feature) {
  if (!w) return -1;
  const float mean = WndFeatures(w, true);
  // Smooths the block's mean coherence again over time, keeping 75 % of the old value.
  w->coh_feature = w->beta * w->coh_feature + (1.0f - w->beta) * mean;
  if (feature) *feature = w->coh_feature;
  return 0;
}

int asp_wnd_state(objWND* w) {
  if (!w) return -1;
  const double a = w->coh_feature;
  const double level = w->band_pow[w->selected];
  double b;
  // Either very low coherence or a very high level is enough for full wind; calm needs both high
  // coherence and a low level. What lies between is graded. The level is that of the selected
  // microphone.
  if (a < 0.1 || level > 6e18) {
    b = 1.0;
  } else if (a > 0.75 && level < 1e17) {
    b = 0.0;
  } else {
    b = WndProbability(a, level, false);
  }
  w->wind_prob = static_cast<float>(w->prob_smooth * w->wind_prob + (1.0 - w->prob_smooth) * WndClamp01(b));
  const int m = w->device_mode;
  if (m == 4 || m == 5 || m == 8) {
    if (level > 8e18) {
      w->wind_count = w->wind_count < 200 ? w->wind_count + 1 : 200;
    } else if (w->wind_count > 0) {
      --w->wind_count;
    }
    // Set only while the counter stands at its limit: it takes 200 loud blocks from zero, and a
    // single quieter block clears it.
    w->wind_flag = w->wind_count == 200 ? 1 : 0;
  } else {
    if (level > 5e19) {
      w->wind_count = w->wind_count < 400 ? w->wind_count + 1 : 400;
    } else if (w->wind_count > 0) {
      --w->wind_count;
    }
    // Between 200 and 300 the flag keeps its value, which prevents flicker. From zero, 301 loud
    // blocks set it; from the limit of 400, 201 quieter blocks clear it.
    if (w->wind_count > 300) w->wind_flag = 1;
    if (w->wind_count < 200) w->wind_flag = 0;
  }
  return 0;
}

int asp_wnd_ch_select(objWND* w, int default_mic) {
  if (!w) return -1;
  const int kch = w->channels;
  const int m = w->device_mode;
  w->prev_selected = w->selected;
  // Saturates at 1000, enough to tell the two start-up phases from normal running and never able
  // to overflow.
  if (w->block_count < 1000) ++w->block_count;
  if (w->block_count <= 100) {
    // A short vote memory at the start: at 0.5, four equal votes lift a share above 0.9.
    w->gamma = 0.5f;
  } else if (w->block_count <= 200) {
    w->gamma = 0.9f;
  } else {
    const float p = w->wind_prob;
    w->gamma = p < 0.25f ? w->vote_factor[0] : p < 0.4f ? w->vote_factor[1] : p < 0.6f ? w->vote_factor[2] : w->vote_factor[3];
  }
  float d = 1.0f;
  if (w->wind_flag == 1) {
    // Wind overrides the memory chosen above: at 0.98 a new microphone needs 114 votes in a row to
    // climb from 0 past 0.9. The factor d also asks it to be at least 20 % weaker than the current
    // candidate.
    w->gamma = 0.98f;
    d = 0.8f;
  }
  const bool mode458 = m == 4 || m == 5 || m == 8;
  const bool mode310 = m == 3 || m == 10;
  int cand = 0;
  if (mode458 && w->wind_flag == 1) {
    for (int i = 1; i < kch; ++i) {
      if (w->aw_pow[i] < w->aw_pow[cand]) cand = i;
    }
    // Microphone 2 is preferred: another one wins only with at most 80 % of its power.
    if (kch > 2 && w->aw_pow[cand] > 0.8f * w->aw_pow[2]) cand = 2;
  } else if (mode310 && kch > 1) {
    // Microphone 0 must be more than 10 % weaker than microphone 1 to get the vote.
    cand = 0.9f * w->aw_pow[1] > w->aw_pow[0] ? 0 : 1;
  } else if (w->wind_flag == 1 && w->log_enable == 1) {
    for (int i = 1; i < kch; ++i) {
      if (w->log_sum[i] < w->log_sum[cand]) cand = i;
    }
  } else {
    for (int i = 1; i < kch; ++i) {
      if (d * w->aw_pow[cand] > w->aw_pow[i]) cand = i;
    }
  }
  w->votes[cand] += 1;
  for (int i = 0; i < kch; ++i) {
    // One vote is cast per block, so the shares add up to at most 1 and no two can exceed 0.9
    // together. If no share passes its limit, the earlier selection stays.
    w->share[i] = static_cast<float>(static_cast<double>(w->share[i]) * w->gamma + w->votes[i] * (1.0 - w->gamma));
    w->votes[i] = 0;
  }
  if (mode458) {
    if (kch > 2 && w->share[2] > 0.75f) {
      w->selected = 2;
    } else {
      if (w->share[0] > 0.9f) w->selected = 0;
      if (kch > 1 && w->share[1] > 0.9f) w->selected = 1;
    }
  } else if (mode310 && kch > 1) {
    // Uneven limits favour microphone 1: a share above 0.5 selects it, while going back to 0 takes
    // more than 0.96. Under near-certain wind, microphone 0 must also not fluctuate much more than
    // microphone 1.
    if (w->share[1] > 0.5f) {
      w->selected = 1;
    } else if (w->share[0] > 0.96f) {
      if (!(w->wind_prob > 0.95f) || 1.2f * w->change[1] > w->change[0]) w->selected = 0;
    }
  } else {
    for (int i = 0; i < kch; ++i) {
      if (w->share[i] > 0.9f) w->selected = i;
    }
  }
  // Runs before the calm check because that check reads wind_recent.
  WndRecent(w, 0.25f);
  // With no wind now or recently, the fixed choice replaces the voted one. The shares keep
  // running, so voting resumes from current values when wind returns.
  if ((m == 2 || m == 7 || mode458) && w->wind_prob <= 0.25f && !w->wind_recent) {
    w->selected = (default_mic >= 0 && default_mic < kch) ? default_mic : 0;
  } else if (mode310 && w->wind_prob <= 0.2f && kch > 1) {
    w->selected = 1;
  }
  w->ch_low = w->ch_high = w->selected;
  return w->selected;
}

int asp_wnd_buf_calc_features(objWND* w) {
  if (!w) return -1;
  w->coh_feature = WndFeatures(w, false);
  return w->channels;
}

// Copies the features of the current block into the slot at ring and advances it. A ring of 0
// afterwards means a full set of hist_len blocks is ready, which the decision functions wait for.
int asp_wnd_set_buf(objWND* w) {
  if (!w || w->hist_len <= 0) return -1;
  const int nb = w->block_len + 1;
  const int kch = w->channels;
  const int r = w->ring;
  for (int i = 0; i < kch; ++i) {
    std::memcpy(w->hist_re[i] + static_cast<size_t>(r) * nb, w->spec_re[i], sizeof(float) * nb);
    std::memcpy(w->hist_im[i] + static_cast<size_t>(r) * nb, w->spec_im[i], sizeof(float) * nb);
    w->hist_aw[r * kch + i] = w->aw_pow[i];
    w->hist_band[r * kch + i] = w->band_pow[i];
  }
  w->hist_coh[r] = w->coh_feature;
  w->ring = (r + 1) % w->hist_len;
  return 0;
}

// Called after asp_wnd_set_buf, when ring points at the oldest slot, it replaces the current
// spectra with those of hist_len - 1 blocks ago. With 10 slots that is a delay of 9 blocks, and
// zeros come out until the slots have been filled. Features must be computed first, as the current
// spectra are overwritten.
int asp_wnd_get_buf(objWND* w) {
  if (!w || w->hist_len <= 0) return -1;
  const int nb = w->block_len + 1;
  for (int i = 0; i < w->channels; ++i) {
    std::memcpy(w->spec_re[i], w->hist_re[i] + static_cast<size_t>(w->ring) * nb, sizeof(float) * nb);
    std::memcpy(w->spec_im[i], w->hist_im[i] + static_cast<size_t>(w->ring) * nb, sizeof(float) * nb);
  }
  return 0;
}

int asp_wnd_buf_state(objWND* w) {
  if (!w || w->hist_len <= 0) return -1;
  // Evaluated once per full history; the other blocks return 0 and keep the previous result.
  if (w->ring != 0) return 0;
  const int h = w->hist_len;
  const int kch = w->channels;
  double a = 0.0, s = 0.0;
  // Averages coherence over the blocks, and band power over blocks and microphones.
  for (int r = 0; r < h; ++r) {
    a += w->hist_coh[r];
    for (int i = 0; i < kch; ++i) s += w->hist_band[r * kch + i];
  }
  a /= h;
  s /= static_cast<double>(h) * kch;
  double b;
  if (a < 0.1 && s > 6e18) {
    b = 1.0;
  } else if (a > 0.75 && s < 1e17) {
    b = 0.0;
  } else {
    b = WndProbability(a, s, true);
  }
  // Not smoothed over time, as the averages already span the whole history.
  w->wind_prob = WndClamp01(b);
  // The second probability follows the selected microphone's latest level instead of the overall
  // mean, and is smoothed.
  const double l = w->band_pow[w->selected];
  double b2;
  if (l > 6e18) {
    b2 = 1.0;
  } else if (l < 1e17) {
    b2 = 0.0;
  } else {
    b2 = WndProbability(a, l, true);
  }
  w->wind_prob2 = static_cast<float>(w->prob_smooth * w->wind_prob2 + (1.0 - w->prob_smooth) * b2);
  const int m = w->device_mode;
  const double thr = (m == 4 || m == 5) ? 8e18 : (m == 7 || m == 8) ? 1e20 : 5e19;
  if (s > thr) {
    w->wind_count = w->wind_count < 8 ? w->wind_count + 1 : 8;
  } else if (w->wind_count > 0) {
    --w->wind_count;
  }
  // Counts whole history windows here, not blocks: seven loud ones from zero set the flag, and
  // five quieter ones from 8 clear it. At 4 to 6 it stays as it was.
  if (w->wind_count >= 7) w->wind_flag = 1;
  if (w->wind_count <= 3) w->wind_flag = 0;
  return 0;
}

// Compares the microphones' mean log level over bins 128 to 170 and marks those far below the
// loudest. Results are written only when the ring is at 0; otherwise it also returns 0 but leaves
// the outputs untouched. Each output pointer may be null.
int asp_wnd_buf_fault_detect(objWND* w, int* any_fault, int* faults, float* threshold) {
  if (!w || w->hist_len <= 0) return -1;
  if (w->ring != 0) return 0;
  const int kch = w->channels;
  const int nb = w->block_len + 1;
  const int lo = 128, hi = 170 < nb - 1 ? 170 : nb - 1;
  float top = -100.0f;
  // Levels go into the scratch array (one per microphone, K <= N + 1).
  for (int i = 0; i < kch; ++i) {
    double sum = 0.0;
    int count = 0;
    for (int r = 0; r < w->hist_len; ++r) {
      const float* re = w->hist_re[i] + static_cast<size_t>(r) * nb;
      const float* im = w->hist_im[i] + static_cast<size_t>(r) * nb;
      for (int j = lo; j <= hi; ++j) {
        // A bin of exactly zero makes the average minus infinity, which the test for l < 0 below
        // then marks as faulty.
        sum += std::log10(static_cast<double>(re[j]) * re[j] + static_cast<double>(im[j]) * im[j]);
        ++count;
      }
    }
    w->scratch[i] = count ? static_cast<float>(10.0 * sum / count) : -100.0f;
    if (w->scratch[i] > top) top = w->scratch[i];
  }
  int any = 0;
  for (int i = 0; i < kch; ++i) {
    const float l = w->scratch[i];
    // The quieter a microphone is in absolute terms, the smaller the gap that condemns it. With
    // the loudest at 118 dB, 109 is faulty because it is below both 110 and 111, while 112 passes
    // because it is not below 108. From 120 dB up a microphone is never marked.
    const bool bad = l < 0.0f || (l < 110.0f && l < top - 7.0f) || (l < 115.0f && l < top - 10.0f) ||
                     (l < 120.0f && l < top - 25.0f);
    if (faults) faults[i] = bad ? 1 : 0;
    any |= bad ? 1 : 0;
  }
  if (any_fault) *any_fault = any;
  if (threshold) *threshold = top - 7.0f;
  return 0;
}

int asp_wnd_buf_ch_select(objWND* w, int default_mic) {
  if (!w || w->hist_len <= 0) return -1;
  const int kch = w->channels;
  const int m = w->device_mode;
  w->prev_selected = w->selected;
  if (w->block_count < 1000) ++w->block_count;
  // Counted on each block, ahead of the early return, so the hold time of 200 is in blocks
  // although the probability changes only once per window.
  WndRecent(w, m == 8 ? 0.4f : 0.25f);
  if (w->ring != 0) return w->selected;
  for (int i = 0; i < kch; ++i) {
    double s = 0.0;
    for (int r = 0; r < w->hist_len; ++r) s += w->hist_aw[r * kch + i];
    w->hist_sum[i] = static_cast<float>(s);
  }
  int cand = 0;
  if (m == 8) {
    for (int i = 1; i < kch; ++i) {
      if (w->hist_sum[i] < w->hist_sum[cand]) cand = i;
    }
    // Microphone 2 keeps priority unless another has at most a quarter of its summed power, or a
    // sixteenth under wind.
    const float f = w->wind_flag == 1 ? 0.0625f : 0.25f;
    if (kch > 2 && w->hist_sum[cand] > f * w->hist_sum[2]) cand = 2;
  } else {
    const float f = w->wind_flag == 1 ? 0.8f : 1.0f;
    for (int i = 1; i < kch; ++i) {
      if (w->hist_sum[i] < f * w->hist_sum[cand]) cand = i;
    }
  }
  if (w->wind_flag == 1) {
    // Under wind the choice moves only once the count for an unchanged candidate exceeds 10
    // windows; a different candidate restarts it at 1. Without wind the candidate is taken at
    // once.
    if (cand == w->last_candidate) {
      ++w->switch_count;
    } else {
      w->last_candidate = cand;
      w->switch_count = 1;
    }
    if (w->switch_count > 10) w->selected = cand;
  } else {
    w->last_candidate = cand;
    w->selected = cand;
  }
  const int def = (default_mic >= 0 && default_mic < kch) ? default_mic : 0;
  if ((m == 2 || m == 4 || m == 5 || m == 7) && w->wind_prob <= 0.25f && !w->wind_recent) {
    w->selected = def;
  } else if (m == 3 && w->wind_prob <= 0.2f && kch > 1) {
    // The default returns in two cases: when it is calm, and when wind is so strong that the
    // probability exceeds 0.95 with the flag set.
    w->selected = 1;
  } else if (m == 8 && ((w->wind_prob <= 0.4f && !w->wind_recent) || (w->wind_flag == 1 && w->wind_prob > 0.95f))) {
    w->selected = def;
  }
  const float level = static_cast<float>(10.0 * WndLog10Power(w->hist_sum[w->selected]));
  // The first level seeds the smoother directly, so it does not have to climb from 0 dB.
  if (w->first_level) {
    w->level_db = level;
    w->first_level = 0;
  } else {
    w->level_db = 0.8f * w->level_db + 0.2f * level;
  }
  // Maps 195 to 210 dB onto 0 to 1 with a square root that lifts low values: 198.75 dB is a
  // quarter of the way and gives 0.5.
  w->level_measure = std::sqrt(WndClamp01((w->level_db - 195.0) / 15.0));
  w->ch_low = w->ch_high = w->selected;
  return w->selected;
}

int asp_wnd_uninit_api(objWND* w) { return asp_wnd_buf_uninit_api(w); }

// Releases both forms and partly built objects: members that were never allocated are null, which
// free and WndFreeRows accept. The row counts must match those used in WndCreate, so channels has
// to stay unchanged.
int asp_wnd_buf_uninit_api(objWND* w) {
  if (!w) return -1;
  const int kch = w->channels;
  WndFreeRows(w->time_buf, kch);
  WndFreeRows(w->spec_re, kch);
  WndFreeRows(w->spec_im, kch);
  WndFreeRows(w->auto_pow, kch);
  WndFreeRows(w->cross_re, kch * (kch - 1));
  WndFreeRows(w->cross_im, kch * (kch - 1));
  WndFreeRows(w->hist_re, kch);
  WndFreeRows(w->hist_im, kch);
  float* singles[] = {w->band_pow, w->aw_pow, w->log_sum,   w->change,    w->coherence, w->share,
                      w->scratch,  w->aweight, w->hist_aw, w->hist_band, w->hist_coh,  w->hist_sum};
  for (float* p : singles) std::free(p);
  std::free(w->votes);
  std::free(w);
  return 0;
}

}  // namespace asp
}  // namespace vxa
