/*
 * Estimates how far one audio stream trails another by comparing 32-bit words that mark which
 * frequency bands are louder than their running average. For each block the core windows both
 * streams, turns each into such a word, pushes the far word into a history, and only then compares
 * the near word with every stored lag. The resulting lag passes two filters: a histogram check
 * inside the binary estimator, then a majority vote in the core. Creating a core only allocates;
 * initialising it builds the transform and window, and blocks are refused until then.
 */
#include "tde_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/vxa_log.h"

namespace vxa {
namespace nlp {
namespace asp_align {

namespace {

// Costs are differing bits in Q9, so they range from 0 to 32 * 512 = 16384. On that scale the
// offset 1024 is 2 bits, the lower limit 8704 is 17 bits and the minimum spread 2816 is 5.5 bits.
constexpr int32_t kTdeMaxBitCountsQ9 = 32 << 9;
constexpr int32_t kTdeProbabilityOffset = 1024;
constexpr int32_t kTdeProbabilityLowerLimit = 8704;
constexpr int32_t kTdeProbabilityMinSpread = 2816;
constexpr float kTdeHistogramMax = 3000.0f;
constexpr float kTdeLastHistogramMax = 250.0f;
constexpr float kTdeMinHistogramThreshold = 1.5f;
constexpr int kTdeMinRequiredHits = 10;
// Bands 3 to 34 are exactly 32, one per bit of a uint32_t; a wider range would shift past the
// word. At 16 kHz and 128 points a band is 125 Hz, so they cover 375 to 4250 Hz.
constexpr int kTdeBandFirst = 3;
constexpr int kTdeBandLast = 34;

int TdePopCount(uint32_t v) { return __builtin_popcount(v); }

// Averages start at half of the first positive magnitude so that bits can be set at once: a first
// value of 8 gives a mean of 4, updated to 4.0625, and the bit is set. Leading silence leaves the
// flag clear and so does not start them. An all-zero spectrum yields 0 because the comparison is
// strict.
uint32_t TdeBinarySpectrum(const float* x, TdeSpectrumState* st) {
  if (!st->initialised) {
    for (int k = kTdeBandFirst; k <= kTdeBandLast; ++k) {
      if (x[k] > 0.0f) {
        st->mean[k] = x[k] / 2.0f;
        st->initialised = 1;
      }
    }
  }
  uint32_t out = 0;
  for (int k = kTdeBandFirst; k <= kTdeBandLast; ++k) {
    st->mean[k] = st->mean[k] + (x[k] - st->mean[k]) / 64.0f;
    if (x[k] > st->mean[k]) out |= 1u << (k - kTdeBandFirst);
  }
  return out;
}

void TdeMagnitudes(TdeCore_t* core, const float* buf, float* mag) {
  float tmp[128];
  for (int i = 0; i < 128; ++i) tmp[i] = buf[i] * core->window[i];
  nn_share_rfft_process(core->fft, tmp, core->fft_out);
  // The transform output is packed: real parts at k, imaginary parts at 128 - k, and the purely
  // real DC and Nyquist bins at 0 and 64.
  const float* o = core->fft_out;
  mag[0] = std::fabs(o[0]);
  mag[64] = std::fabs(o[64]);
  for (int k = 1; k < 64; ++k) mag[k] = std::sqrt(o[k] * o[k] + o[128 - k] * o[128 - k]);
}

}  // namespace

::vxa::asp::RFFT_PARAM* nn_share_rfft_init(int n) { return ::vxa::asp::asp_share_rfft_init(n); }
int nn_share_rfft_process(const ::vxa::asp::RFFT_PARAM* setup, const float* in, float* out) {
  return ::vxa::asp::asp_share_rfft_process(setup, in, out);
}
int nn_share_rfft_uninit(::vxa::asp::RFFT_PARAM* setup) { return ::vxa::asp::asp_share_rfft_uninit(setup); }

BinaryDelayEstimatorFarend* nn_aec_tde_creatbinarydelayestimatorfarend(int history) {
  if (history < 2) return nullptr;
  auto* f = static_cast<BinaryDelayEstimatorFarend*>(std::calloc(1, sizeof(BinaryDelayEstimatorFarend)));
  if (!f) return nullptr;
  f->far_bit_counts = static_cast<int32_t*>(std::calloc(history, sizeof(int32_t)));
  f->binary_far_history = static_cast<uint32_t*>(std::calloc(history, sizeof(uint32_t)));
  f->history_size = history;
  // calloc left the pointers null, so the free function can also take a half-built object.
  if (!f->far_bit_counts || !f->binary_far_history) {
    nn_aec_tde_freebinarydelayestimatorfarend(f);
    return nullptr;
  }
  return f;
}

void nn_aec_tde_initbinarydelayestimatorfarend(BinaryDelayEstimatorFarend* f) {
  if (!f) return;
  std::memset(f->far_bit_counts, 0, sizeof(int32_t) * f->history_size);
  std::memset(f->binary_far_history, 0, sizeof(uint32_t) * f->history_size);
}

void nn_aec_tde_freebinarydelayestimatorfarend(BinaryDelayEstimatorFarend* f) {
  if (!f) return;
  std::free(f->far_bit_counts);
  std::free(f->binary_far_history);
  std::free(f);
}

// The index is the lag: after the shift, slot 0 holds the newest word and slot i the one from i
// blocks ago, while the oldest drops out. The bit counts must move in step, as they later set how
// fast each lag adapts.
void nn_aec_tde_addbinaryfarspectrum(BinaryDelayEstimatorFarend* f, uint32_t spectrum) {
  const int h = f->history_size;
  std::memmove(f->binary_far_history + 1, f->binary_far_history, sizeof(uint32_t) * (h - 1));
  std::memmove(f->far_bit_counts + 1, f->far_bit_counts, sizeof(int32_t) * (h - 1));
  f->binary_far_history[0] = spectrum;
  f->far_bit_counts[0] = TdePopCount(spectrum);
}

BinaryDelayEstimator* nn_aec_tde_creatbinarydelayestimator(BinaryDelayEstimatorFarend* farend, int lookahead) {
  if (!farend || lookahead < 0) return nullptr;
  auto* e = static_cast<BinaryDelayEstimator*>(std::calloc(1, sizeof(BinaryDelayEstimator)));
  if (!e) return nullptr;
  const int h = farend->history_size;
  e->farend = farend;
  e->lookahead = lookahead;
  e->near_history_size = lookahead + 1;
  e->robust_validation_enabled = 1;
  // One slot more than there are lags: compare_delay starts at h, so the extra entry stands in for
  // the held lag until there is one.
  e->mean_bit_counts = static_cast<int32_t*>(std::calloc(h + 1, sizeof(int32_t)));
  e->bit_counts = static_cast<int32_t*>(std::calloc(h, sizeof(int32_t)));
  e->binary_near_history = static_cast<uint32_t*>(std::calloc(lookahead + 1, sizeof(uint32_t)));
  e->histogram = static_cast<float*>(std::calloc(h + 1, sizeof(float)));
  if (!e->mean_bit_counts || !e->bit_counts || !e->binary_near_history || !e->histogram) {
    nn_aec_tde_freebinarydelayestimator(e);
    return nullptr;
  }
  return e;
}

void nn_aec_tde_initbinarydelayestimator(BinaryDelayEstimator* e) {
  if (!e) return;
  const int h = e->farend->history_size;
  for (int i = 0; i <= h; ++i) e->mean_bit_counts[i] = 20 << 9;
  std::memset(e->bit_counts, 0, sizeof(int32_t) * h);
  std::memset(e->binary_near_history, 0, sizeof(uint32_t) * e->near_history_size);
  e->minimum_probability = kTdeMaxBitCountsQ9;
  e->last_delay_probability = kTdeMaxBitCountsQ9;
  // -2 means that no lag is held yet and stays distinct from the error code -1.
  e->last_delay = -2;
  e->last_candidate_delay = -2;
  e->compare_delay = h;
  e->candidate_hits = 0;
  e->last_delay_histogram = 0.0f;
  std::memset(e->histogram, 0, sizeof(float) * (h + 1));
}

// The far-end object is only borrowed and survives this call.
void nn_aec_tde_freebinarydelayestimator(BinaryDelayEstimator* e) {
  if (!e) return;
  std::free(e->mean_bit_counts);
  std::free(e->bit_counts);
  std::free(e->binary_near_history);
  std::free(e->histogram);
  std::free(e);
}

// The far word of the same block must already have been added, otherwise the lags are off by one
// block.
int nn_aec_tde_processbinaryspectrum(BinaryDelayEstimator* e, uint32_t near_spectrum) {
  if (!e) return -1;
  const BinaryDelayEstimatorFarend* f = e->farend;
  const int h = f->history_size;
  if (e->near_history_size > 1) {
    std::memmove(e->binary_near_history + 1, e->binary_near_history, sizeof(uint32_t) * (e->near_history_size - 1));
  }
  e->binary_near_history[0] = near_spectrum;
  const uint32_t near = e->binary_near_history[e->lookahead];
  for (int i = 0; i < h; ++i) {
    e->bit_counts[i] = TdePopCount(near ^ f->binary_far_history[i]);
    // A far word without bits says nothing about the delay, so its cost stays as it is. Otherwise
    // more bits mean faster adaptation: 16 bits give shift 10, 32 bits give 7. With shift 10, a
    // cost of 10240 and 4 differing bits (target 2048), the cost falls by 8192 >> 10 = 8.
    if (f->far_bit_counts[i] > 0) {
      const int shift = 13 - (3 * f->far_bit_counts[i]) / 16;
      const int32_t target = e->bit_counts[i] * 512;
      const int32_t d = target - e->mean_bit_counts[i];
      // Shifting the magnitude in both branches rounds toward zero; shifting a negative difference
      // directly would round down and bias the costs low.
      if (d >= 0) {
        e->mean_bit_counts[i] += d >> shift;
      } else {
        e->mean_bit_counts[i] -= (-d) >> shift;
      }
    }
  }
  int candidate = 0;
  int32_t best = kTdeMaxBitCountsQ9;
  int32_t worst = 0;
  for (int i = 0; i < h; ++i) {
    // The strict comparison lets the smallest lag win a tie.
    if (e->mean_bit_counts[i] < best) {
      best = e->mean_bit_counts[i];
      candidate = i;
    }
    if (e->mean_bit_counts[i] > worst) worst = e->mean_bit_counts[i];
  }
  const int32_t valley = worst - best;
  // Between initialisations this ceiling only falls, and not below 8704: a best cost of 9000
  // lowers it to 10024, one of 6000 to 8704. A shallow valley may not lower it.
  if (e->minimum_probability > kTdeProbabilityLowerLimit && valley > kTdeProbabilityMinSpread) {
    int32_t threshold = best + kTdeProbabilityOffset;
    if (threshold < kTdeProbabilityLowerLimit) threshold = kTdeProbabilityLowerLimit;
    if (threshold < e->minimum_probability) e->minimum_probability = threshold;
  }
  // The test below needs the value before ageing. The stored one rises by 1 per block, so a very
  // good cost from long ago gradually stops barring slightly worse ones.
  const int32_t prev_probability = e->last_delay_probability;
  e->last_delay_probability++;
  const bool valid = valley > kTdeProbabilityOffset && (best < e->minimum_probability || best <= prev_probability);
  bool robust = valid;
  if (e->robust_validation_enabled) {
    if (candidate == e->last_candidate_delay) {
      ++e->candidate_hits;
    } else {
      e->last_candidate_delay = candidate;
      e->candidate_hits = 1;
    }
    const float depth = static_cast<float>(valley) / 16384.0f;
    e->histogram[candidate] = std::fmin(e->histogram[candidate] + depth, kTdeHistogramMax);
    float decrease = depth;
    // Until a smaller lag has 10 consecutive hits, or a larger one 1000, the held lag's histogram
    // loses only the cost gap to the best lag; after that it loses the full valley depth.
    const int needed = candidate < e->last_delay ? kTdeMinRequiredHits : 1000;
    if (e->candidate_hits < needed) {
      decrease = static_cast<float>(e->mean_bit_counts[e->compare_delay] - best) / 16384.0f;
    }
    for (int i = 0; i < h; ++i) {
      const bool in_last = i >= e->last_delay - 2 && i <= e->last_delay + 1 && i != candidate;
      // Lags beside the candidate keep their value unless they also lie near the held lag. The
      // rest fade, so only a lag that keeps winning builds support.
      const bool in_cand = i >= candidate - 2 && i <= candidate + 1;
      if (in_last) {
        e->histogram[i] -= decrease;
      } else if (!in_cand) {
        e->histogram[i] -= depth;
      }
      if (e->histogram[i] < 0.0f) e->histogram[i] = 0.0f;
    }
    const float reference = e->histogram[e->compare_delay];
    const int diff = candidate - e->last_delay;
    float fraction = 1.0f;
    // Share of the held lag's support that a rival must reach: 4 lags later needs 0.8, 10 or more
    // later 0.5; 5 lags earlier needs 0.5, 15 or more earlier all of it.
    if (diff > 0) {
      fraction = std::fmax(1.0f - 0.05f * diff, 0.5f);
    } else if (diff < 0) {
      fraction = std::fmin(0.25f - 0.05f * diff, 1.0f);
    }
    const float threshold = std::fmax(reference * fraction, kTdeMinHistogramThreshold);
    const bool hist_valid = e->histogram[candidate] >= threshold && e->candidate_hits > kTdeMinRequiredHits;
    // A first estimate may pass on either test, while replacing a held lag takes both.
    if (e->last_delay < 0) {
      robust = valid || hist_valid;
    } else {
      robust = valid && hist_valid;
    }
    // Strong histogram support can also win without a valid cost. The value to beat is capped at
    // 250 while entries may grow to 3000, so it can be outgrown.
    robust = robust || (hist_valid && e->histogram[candidate] > e->last_delay_histogram);
  }
  if (robust) {
    if (candidate != e->last_delay) {
      e->last_delay_histogram = std::fmin(e->histogram[candidate], kTdeLastHistogramMax);
      // compare_delay still names the old lag here, so its support is cut to the new candidate's
      // before the index moves on.
      e->histogram[e->compare_delay] = std::fmin(e->histogram[e->compare_delay], e->histogram[candidate]);
    }
    // Moves of up to two lags are ignored: with 12 held, 14 changes nothing and 15 is taken. From
    // -2 a candidate of 0 is not taken either, but the core reads -2 as 0.
    if (candidate > e->last_delay + 2 || e->last_delay > candidate + 2) e->last_delay = candidate;
    if (best < e->last_delay_probability) e->last_delay_probability = best;
    if (e->last_delay >= 0) e->compare_delay = e->last_delay;
  }
  return e->last_delay;
}

int nn_aec_tde_creatcore(TdeCore_t** out, int history, int votes) {
  if (!out) return -1;
  *out = nullptr;
  if (votes <= 0) return -1;
  auto* core = static_cast<TdeCore_t*>(std::calloc(1, sizeof(TdeCore_t)));
  if (!core) return -1;
  core->history = history;
  core->votes = votes;
  core->far_state.size = 65;
  core->near_state.size = 65;
  core->farend = nn_aec_tde_creatbinarydelayestimatorfarend(history);
  // A history below 2 makes farend null and therefore this result too; the check below catches
  // both. Lookahead 0 means the newest near word is compared.
  core->estimator = nn_aec_tde_creatbinarydelayestimator(core->farend, 0);
  core->vote_hist = static_cast<int32_t*>(std::calloc(history > 0 ? history : 1, sizeof(int32_t)));
  core->delay_history = static_cast<int32_t*>(std::calloc(votes, sizeof(int32_t)));
  if (!core->farend || !core->estimator || !core->vote_hist || !core->delay_history) {
    nn_aec_tde_freecore(core);
    return -1;
  }
  core->estimator->robust_validation_enabled = 1;
  *out = core;
  return 0;
}

int nn_aec_tde_initcore(TdeCore_t* core) {
  if (!core || !core->farend || !core->estimator) return -1;
  std::memset(core->far_buf, 0, sizeof(core->far_buf));
  std::memset(core->near_buf, 0, sizeof(core->near_buf));
  std::memset(core->far_state.mean, 0, sizeof(core->far_state.mean));
  std::memset(core->near_state.mean, 0, sizeof(core->near_state.mean));
  core->far_state.initialised = 0;
  core->near_state.initialised = 0;
  nn_aec_tde_initbinarydelayestimatorfarend(core->farend);
  nn_aec_tde_initbinarydelayestimator(core->estimator);
  std::memset(core->vote_hist, 0, sizeof(int32_t) * core->history);
  std::memset(core->delay_history, 0, sizeof(int32_t) * core->votes);
  core->last_committed = 0;
  core->final_delay = 0;
  // The transform is kept when a core is initialised again.
  if (!core->fft) core->fft = nn_share_rfft_init(128);
  if (!core->fft) return -1;
  std::memset(core->fft_out, 0, sizeof(core->fft_out));
  for (int i = 0; i < 128; ++i) {
    const float c = static_cast<float>(std::cos(static_cast<float>(i) * 2.0f * 3.14159265358979f / 128.0f));
    // Square root of a periodic Hann window: 0 at i = 0 and 1 at i = 64.
    core->window[i] = static_cast<float>(std::sqrt(static_cast<double>(0.5f * (1.0f - c))));
  }
  return 0;
}

int nn_aec_tde_freecore(TdeCore_t* core) {
  if (!core) return -1;
  nn_aec_tde_freebinarydelayestimator(core->estimator);
  nn_aec_tde_freebinarydelayestimatorfarend(core->farend);
  std::free(core->vote_hist);
  std::free(core->delay_history);
  nn_share_rfft_uninit(core->fft);
  std::free(core);
  return 0;
}

// Each call must bring the next 64 samples of both streams; joined to the previous 64 they form
// half-overlapping windows. Returns 1 when a new delay is committed, 0 when not, and -1 without a
// core or transform.
int nn_aec_tde_ProcessBlock(TdeCore_t* core, const float* far64, const float* near64) {
  if (!core || !core->fft) return -1;
  std::memmove(core->far_buf, core->far_buf + 64, sizeof(float) * 64);
  std::memcpy(core->far_buf + 64, far64, sizeof(float) * 64);
  std::memmove(core->near_buf, core->near_buf + 64, sizeof(float) * 64);
  std::memcpy(core->near_buf + 64, near64, sizeof(float) * 64);
  TdeMagnitudes(core, core->far_buf, core->far_mag);
  TdeMagnitudes(core, core->near_buf, core->near_mag);
  nn_aec_tde_addbinaryfarspectrum(core->farend, TdeBinarySpectrum(core->far_mag, &core->far_state));
  const int result =
      nn_aec_tde_processbinaryspectrum(core->estimator, TdeBinarySpectrum(core->near_mag, &core->near_state));
  if (result == -1) return -1;
  const int estimate = result == -2 ? 0 : result;
  std::memmove(core->delay_history + 1, core->delay_history, sizeof(int32_t) * (core->votes - 1));
  core->delay_history[0] = estimate;
  std::memset(core->vote_hist, 0, sizeof(int32_t) * core->history);
  for (int i = 0; i < core->votes; ++i) {
    const int v = core->delay_history[i];
    if (v < 0 || v >= core->history) {
      VXA_LOGW("Delay exceed the estimate range!");
      continue;
    }
    core->vote_hist[v]++;
  }
  // Lag 0 also stands for "no estimate" and for the zeros that fill a fresh history, so its votes
  // are dropped and it cannot be committed.
  core->vote_hist[0] = 0;
  int winner = 0;
  int count = 0;
  for (int i = 1; i < core->history; ++i) {
    if (core->vote_hist[i] > count) {
      count = core->vote_hist[i];
      winner = i;
    }
  }
  // With 100 votes at least 81 must agree, which is 324 ms of blocks. A winner within two lags of
  // the committed one is ignored, so lags 1 and 2 are not committed from the initial 0.
  if (static_cast<float>(count) > 0.8f * static_cast<float>(core->votes) && winner != 0 &&
      (winner > core->last_committed + 2 || winner < core->last_committed - 2)) {
    core->last_committed = winner;
    core->final_delay = winner * 64;
    return 1;
  }
  return 0;
}

int get_tde_final(const TdeCore_t* core) { return core ? core->final_delay : 0; }

}  // namespace asp_align
}  // namespace nlp
}  // namespace vxa
