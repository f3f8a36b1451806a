/*
 * Turns frames of planar microphone samples into processed output frames. aspQVO3ProcessApi scales
 * and filters a frame, queues it in in_fifo, and for each whole block of N samples runs one of
 * four paths (wind, stereo, beam or plain), then equalisers, a level measure and gain control;
 * out_fifo cuts the blocks back into frames. The stages hand audio on through in_block and
 * out_block of one objQVO3, so an instance serves one call at a time. The order is init, reset,
 * any number of process calls, then uninit. Init checks the configuration once, and the later code
 * relies on that.
 */
#include "asp_qvo3.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "asp_agc.h"
#include "asp_bf.h"
#include "asp_filters.h"
#include "asp_ns.h"
#include "asp_share.h"
#include "asp_wnd.h"
#include "asp_xover.h"

namespace vxa {
namespace asp {

// Owns the stages and buffers of one chain. Stages whose switch is off mostly stay null, so the
// code asks the switch before it touches them. Arrays per microphone have k entries, those per
// output l.
struct objQVO3 {
  objQVO3Config cfg;
  int32_t k_in;    // channels as the caller delivers them
  int32_t k;       // channels inside the chain (3 after the variant-5 reorder)
  int32_t l;
  int32_t d;
  int32_t f;
  int32_t sr;
  int32_t n;
  int32_t bands;
  // How many sub-blocks the gain control cuts a block into; 0 in the configuration is stored as 1.
  float divisor;
  objHPF** hpf;
  objHPF** mon_hpf;
  float* mon_level;
  // Rises on quiet blocks and falls on good ones up to a cap; a channel counts as faulty once it
  // is past half of that cap.
  int32_t* mon_count;
  int32_t* mon_fault;
  int32_t any_fault;
  objNSMMSE** ns;
  objWND* wnd;
  objSTEREO* stereo;
  objBF* bf;
  objIIREQ** iir1;  // count x L
  objIIREQ** iir2;
  objFFTEQ** fft_eq;
  objXOVER** xover;
  objAGC** agc;  // L, or L x B band-major per channel
  int32_t agc_count;
  objFFTWin* win;
  RFFT_PARAM* fft;
  float* level;
  // Slow average of the wind estimate. At 1 the first set of equalisers and band settings applies,
  // at 0 the second, and values between mix the two.
  float wind_w;
  int32_t wind_channel;
  int32_t stereo_left;
  int32_t stereo_right;
  int16_t stereo_xover_on;
  float* in_frame;
  float* out_frame;
  float* in_block;
  float* out_block;
  float* band_block;
  float* out_block2;
  float* mon_block;
  float* syn_buf;    // 2N
  float* wind_ola;   // N
  audioProcBuffer** in_fifo;
  audioProcBuffer** out_fifo;
};

// Returns N, or 0 for a rate the chain cannot run at. Above 16 kHz the whole multiples of 16 kHz
// times 128 are rounded to a power of two on a log scale: 48000 gives 384 and so 512, 44100 gives
// 256, 96000 gives 768 and so 1024, while 192000 would need 2048 and is refused.
int aspQVO3BlockLength(int sample_rate, int ns_mode) {
  if (sample_rate < 16000) return 0;
  if (sample_rate == 16000) return ns_mode == 2 ? 256 : 128;
  const double x = static_cast<double>(sample_rate / 16000) * 128.0;
  const int e = static_cast<int>(std::round(std::log2(x)));
  const int n = 1 << e;
  return n > 1024 ? 0 : n;
}

namespace {

// Just the value 1 turns a switch on; any other number counts as off.
bool Qvo3On(int16_t s) { return s == 1; }

// Both comparisons are false for a NaN, so it is refused too, as is exactly half the sample rate.
bool Qvo3FreqOk(float f, int sr) { return f > 0.0f && f < sr / 2.0f; }

// Settings of a stage are checked when its switch is on, so the fields of an unused stage may hold
// anything. Passing this is what lets the paths index channels without further checks.
bool Qvo3ConfigOk(const objQVO3Config& c) {
  if (c.in_channels <= 0 || c.in_channels > kQvo3MaxChannels) return false;
  if (c.out_channels <= 0 || c.out_channels > c.in_channels) return false;
  if (c.delivered_channels <= 0 || c.delivered_channels > kQvo3MaxChannels) return false;
  if (c.frame_len <= 0 || c.frame_len > kQvo3MaxFrame) return false;
  if (c.sample_rate <= 0) return false;
  if (aspQVO3BlockLength(c.sample_rate, c.ns_mode) == 0) return false;
  if (!std::isfinite(c.input_gain) || !std::isfinite(c.agc_divisor)) return false;
  int k = c.in_channels;
  if (c.device_variant == 5) {
    if (c.in_channels != 4) return false;
    k = 3;
    if (c.out_channels > 3) return false;
  }
  // At 16 kHz outside mode 2, init builds the high-pass without a cutoff, so the value does not
  // matter there.
  if (Qvo3On(c.hpf_switch) && !(c.sample_rate == 16000 && c.ns_mode != 2) && !Qvo3FreqOk(c.hpf_cutoff, c.sample_rate))
    return false;
  if (Qvo3On(c.iir1_switch) && (c.iir1_count < 0 || c.iir1_count > kQvo3MaxIir)) return false;
  if (Qvo3On(c.iir2_switch) && (c.iir2_count < 0 || c.iir2_count > kQvo3MaxIir)) return false;
  if (Qvo3On(c.iir1_switch)) {
    for (int i = 0; i < c.iir1_count; ++i) {
      if (c.iir1_type[i] >= 0 && c.iir1_type[i] <= 4 && !Qvo3FreqOk(c.iir1_freq[i], c.sample_rate)) return false;
      if (c.iir1_type[i] == 0 && !(c.iir1_q[i] > 0.0f)) return false;
    }
  }
  if (Qvo3On(c.iir2_switch)) {
    for (int i = 0; i < c.iir2_count; ++i) {
      if (c.iir2_type[i] >= 0 && c.iir2_type[i] <= 4 && !Qvo3FreqOk(c.iir2_freq[i], c.sample_rate)) return false;
      if (c.iir2_type[i] == 0 && !(c.iir2_q[i] > 0.0f)) return false;
    }
  }
  if (Qvo3On(c.mbagc_switch)) {
    if (c.agc_bands < 1 || c.agc_bands > kQvo3MaxBands) return false;
    for (int i = 0; i + 1 < c.agc_bands; ++i) {
      if (!Qvo3FreqOk(c.xover_freq[i], c.sample_rate)) return false;
      if (i > 0 && !(c.xover_freq[i] > c.xover_freq[i - 1])) return false;
    }
  }
  // The wind path goes before stereo when both are on, so the stereo settings count with wind off.
  if (Qvo3On(c.stereo_switch) && !Qvo3On(c.wind_switch)) {
    if (k < 2 || c.out_channels < 2) return false;
    if (c.stereo_left < 0 || c.stereo_left >= k || c.stereo_right < 0 || c.stereo_right >= k) return false;
    if (Qvo3On(c.stereo_xover_switch) && !Qvo3FreqOk(c.stereo_xover_freq, c.sample_rate)) return false;
  }
  if (Qvo3On(c.wind_switch) && (c.wind_default_channel < 0 || c.wind_default_channel >= k)) return false;
  return true;
}

void Qvo3Free(objQVO3* s);

template <typename T>
T* Qvo3Calloc(size_t n, bool* ok) {
  // Asks for at least one element, because calloc may return null for zero and that would look
  // like a failure. A failure clears ok and is never set back, so a run of calls can be checked
  // once.
  T* p = static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
  if (!p) *ok = false;
  return p;
}

inline int32_t Qvo3ToInt(float v) {
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31; casting anything higher to int32 is undefined, so
  // it is replaced by the limit. A NaN becomes 0.
  if (v >= 2147483520.0f) return 2147483647;
  if (v <= -2147483648.0f) return static_cast<int32_t>(-2147483647 - 1);
  return static_cast<int32_t>(v);
}

// Spectrum of one 2N time buffer whose newest block is `block`; the buffer
// slides afterwards.
void Qvo3Analyse(objQVO3* s, float* time_buf, const float* block, float* re, float* im) {
  // The first half still holds the previous block, so successive transforms overlap by half. The
  // slide at the end puts the new block there for the next call.
  const int n = s->n;
  std::memcpy(time_buf + n, block, sizeof(float) * n);
  asp_share_time_to_freq(time_buf, 2 * n, re, im, s->fft, s->win);
  std::memmove(time_buf, time_buf + n, sizeof(float) * n);
}

// Synthesis of one spectrum into `ola` (2N) and N limited output samples.
void Qvo3Synth(objQVO3* s, const float* re, const float* im, float* ola, float* out) {
  const int n = s->n;
  asp_share_freq_to_time(s->syn_buf, 2 * n, re, im, s->fft, s->win);
  // The first half of ola is now complete and goes out; the second waits for the next block. It
  // has to be cleared after the shift because the next call adds onto it.
  for (int i = 0; i < 2 * n; ++i) ola[i] += s->syn_buf[i];
  asp_share_limit_range(ola, out, n);
  std::memmove(ola, ola + n, sizeof(float) * n);
  std::memset(ola + n, 0, sizeof(float) * n);
}

// Mode 0 uses the fixed noise curve and the others track the noise. The same mode went to
// asp_ns_init_api as the estimator type, so the settings there fit the estimator run here.
void Qvo3NsEstimate(objQVO3* s, objNSMMSE* ns) {
  if (s->cfg.ns_mode != 0) {
    asp_ns_imcra(ns);
  } else {
    asp_ns_template_noise(ns);
  }
}

void Qvo3NsGain(objQVO3* s, objNSMMSE* ns) {
  if (Qvo3On(s->cfg.wiener_switch)) {
    asp_ns_wf_gain(ns);
  } else {
    asp_ns_mmse_gain(ns);
  }
}

// The inverse transform writes 2N samples over spec_re, where asp_ola_and_limit reads them. The
// spectrum is lost, so each step that edits it has to come before this call.
void Qvo3NsFinish(objQVO3* s, objNSMMSE* ns, float* out) {
  const int n = s->n;
  asp_share_freq_to_time(ns->spec_re, 2 * n, ns->spec_re, ns->spec_im, ns->fft, s->win);
  asp_ola_and_limit(ns, out);
}

void Qvo3CopySpec(objNSMMSE* ns, const float* re, const float* im, int bins) {
  std::memcpy(ns->spec_re, re, sizeof(float) * bins);
  std::memcpy(ns->spec_im, im, sizeof(float) * bins);
}

// Fills suppressor bins [from, to) from channel `choice`; a new choice is
// faded in from the previous one over the fade length.
void Qvo3WindFill(objQVO3* s, objNSMMSE* ns, int idx, int choice, int from, int to) {
  objWND* w = s->wnd;
  const int ch = choice < 0 ? 0 : choice;
  // A change of channel makes the one in use the fade source and restarts the counter. With a
  // length of 2, as in the first 100 blocks, the new channel enters at 0.5 and is at 1 on the next
  // step.
  if (ch != w->fade_last[idx]) {
    w->fade_cnt[idx] = 0;
    w->fade_src[idx] = w->fade_last[idx];
    w->fade_last[idx] = ch;
  }
  int len = w->block_count < 100 ? 2 : w->fade_len[idx];
  if (len < 1) len = 1;
  const float* nr = w->spec_re[ch];
  const float* ni = w->spec_im[ch];
  if (w->fade_cnt[idx] < len) {
    const int cnt = ++w->fade_cnt[idx];
    const float a = static_cast<float>(cnt) / static_cast<float>(len);
    const float* orr = w->spec_re[w->fade_src[idx]];
    const float* oi = w->spec_im[w->fade_src[idx]];
    for (int k = from; k < to; ++k) {
      ns->spec_re[k] = nr[k] * a + orr[k] * (1.0f - a);
      ns->spec_im[k] = ni[k] * a + oi[k] * (1.0f - a);
    }
  } else {
    std::memcpy(ns->spec_re + from, nr + from, sizeof(float) * (to - from));
    std::memcpy(ns->spec_im + from, ni + from, sizeof(float) * (to - from));
  }
}

// Finds dead or weak microphones from their level above 1 kHz. It filters a copy, so the audio in
// in_block is not changed.
void Qvo3FaultMonitor(objQVO3* s, const float* in_block, bool* failed) {
  const int n = s->n;
  const int k = s->k;
  std::memcpy(s->mon_block, in_block, sizeof(float) * k * n);
  objHPFParam p{n, k};
  if (asp_hpf_process_api(s->mon_hpf, s->mon_block, p) != 0) {
    *failed = true;
    return;
  }
  float top = -100.0f;
  for (int c = 0; c < k; ++c) {
    const float r = std::fmax(asp_calc_rms(s->mon_block + c * n, n), -100.0f);
    s->mon_level[c] = 0.95f * s->mon_level[c] + 0.05f * r;
    top = std::fmax(top, s->mon_level[c]);
  }
  const float t = top - 10.0f;
  s->any_fault = 0;
  for (int c = 0; c < k; ++c) {
    const float l = s->mon_level[c];
    // A channel is quiet below 0 dB, or more than 10 dB under the loudest one while below 100 dB.
    // With the loudest at 95, one at 80 is quiet; at 105 it would pass whatever the others do.
    if (l < 0.0f || (l < 100.0f && l < t)) {
      s->mon_count[c] = s->mon_count[c] + 1 < 400 ? s->mon_count[c] + 1 : 400;
    } else {
      s->mon_count[c] = s->mon_count[c] > 0 ? s->mon_count[c] - 1 : 0;
    }
    // It takes 201 more quiet blocks than good ones to mark a channel, about 2 seconds with 512
    // samples at 48 kHz. From the cap of 400 it takes 200 good blocks to clear it, so the state
    // does not flicker.
    s->mon_fault[c] = s->mon_count[c] > 200 ? 1 : 0;
    s->any_fault |= s->mon_fault[c];
  }
}

void Qvo3SpectralFault(objQVO3* s) {
  objWND* w = s->wnd;
  const int k = s->k;
  // Averages the log power of bins 100 to 142, about 4.7 to 6.7 kHz with 1024 points at 48 kHz.
  // With N = 128 the range ends at bin 128, the last one there is.
  const int hi = 142 < s->n ? 142 : s->n;
  float top = -100.0f;
  for (int c = 0; c < k; ++c) {
    double sum = 0.0;
    int count = 0;
    for (int j = 100; j <= hi; ++j) {
      sum += std::log10(static_cast<double>(w->spec_re[c][j]) * w->spec_re[c][j] +
                        static_cast<double>(w->spec_im[c][j]) * w->spec_im[c][j]);
      ++count;
    }
    const float r = count ? static_cast<float>(10.0 * sum / count) : -100.0f;
    s->mon_level[c] = 0.95f * s->mon_level[c] + 0.05f * std::fmax(r, -100.0f);
    top = std::fmax(top, s->mon_level[c]);
  }
  s->any_fault = 0;
  for (int c = 0; c < k; ++c) {
    const float l = s->mon_level[c];
    // The louder a channel is, the further it must lie under the loudest to count as quiet: 7 dB
    // below 110, 10 dB below 115 and 25 dB below 120. With the loudest at 126, a channel at 112 is
    // quiet by the second of these.
    const bool quiet = l < 0.0f || (l < 110.0f && l < top - 7.0f) || (l < top - 10.0f && l < 115.0f) ||
                       (l < top - 25.0f && l < 120.0f);
    if (quiet) {
      s->mon_count[c] = s->mon_count[c] + 1 < 200 ? s->mon_count[c] + 1 : 200;
    } else {
      s->mon_count[c] = s->mon_count[c] > 0 ? s->mon_count[c] - 1 : 0;
    }
    s->mon_fault[c] = s->mon_count[c] > 100 ? 1 : 0;
    s->any_fault |= s->mon_fault[c];
  }
}

// If all are faulty the answer is channel 0, so the result can be used as an index without a
// check. Qvo3LastHealthy likewise ends at the last channel.
int Qvo3FirstHealthy(const objQVO3* s) {
  for (int c = 0; c < s->k; ++c) {
    if (!s->mon_fault[c]) return c;
  }
  return 0;
}

int Qvo3LastHealthy(const objQVO3* s) {
  for (int c = s->k - 1; c >= 0; --c) {
    if (!s->mon_fault[c]) return c;
  }
  return s->k - 1;
}

// Transforms the microphones, lets the wind detector choose among them, and builds each output
// from the chosen spectra. The choice d can be negative when there is none, and channel 0 is used
// then.
void Qvo3WindPath(objQVO3* s) {
  const int n = s->n;
  const int k = s->k;
  const int bins = n + 1;
  const objQVO3Config& c = s->cfg;
  objWND* w = s->wnd;
  for (int ch = 0; ch < k; ++ch) {
    Qvo3Analyse(s, w->time_buf[ch], s->in_block + ch * n, w->spec_re[ch], w->spec_im[ch]);
    if (Qvo3On(c.fft_eq_switch)) asp_fft_eq_process(s->fft_eq[ch], w->spec_re[ch], w->spec_im[ch]);
  }
  const bool buffered = Qvo3On(c.wind_buf_switch);
  int d;
  float a;
  if (buffered) {
    asp_wnd_buf_calc_features(w);
    asp_wnd_set_buf(w);
    asp_wnd_get_buf(w);
    asp_wnd_buf_state(w);
    if (Qvo3On(c.fault_switch)) asp_wnd_buf_fault_detect(w, &s->any_fault, s->mon_fault);
    d = asp_wnd_buf_ch_select(w, s->wind_channel);
    a = 0.5f * (w->wind_prob + w->level_measure);
  } else {
    asp_wnd_calc_features(w);
    asp_wnd_state(w);
    d = asp_wnd_ch_select(w, s->wind_channel);
    a = w->wind_prob;
    if (Qvo3On(c.fault_switch)) Qvo3SpectralFault(s);
  }
  // A step of 0.005 gives a time constant of 200 blocks, about 2 seconds with 512 samples at 48
  // kHz, so the settings mixed by wind_w drift instead of following single gusts.
  s->wind_w = static_cast<float>(0.995 * s->wind_w + 0.005 * a);
  const float ww = s->wind_w;
  if (Qvo3On(c.mbagc_switch)) {
    for (int o = 0; o < s->l; ++o) {
      for (int b = 0; b < s->bands; ++b) {
        objAGC* agc = s->agc[o * s->bands + b];
        // Maximum gain and target are worked out anew from the configuration on each block. That
        // also undoes the lowered targets of the bad-scene step further down.
        agc->max_gain = c.band_max_gain_a[b] * ww + c.band_max_gain_b[b] * (1.0f - ww);
        agc->peak.target = c.band_target_a[b] * ww + c.band_target_b[b] * (1.0f - ww);
      }
    }
  }
  // Runs after the selection, so a faulty choice is replaced for this block at once, while a moved
  // wind_channel reaches the selector on the next block. Without faults the configured default
  // returns.
  if (Qvo3On(c.fault_switch)) {
    if (s->any_fault) {
      const int healthy = Qvo3FirstHealthy(s);
      if (s->mon_fault[s->wind_channel]) s->wind_channel = healthy;
      if (d >= 0 && d < k && s->mon_fault[d]) {
        w->ch_low = w->ch_high = healthy;
        w->selected = healthy;
        d = healthy;
      }
    } else {
      s->wind_channel = c.wind_default_channel;
    }
  }
  std::memset(s->out_block, 0, sizeof(float) * s->l * n);
  if (Qvo3On(c.ns_switch)) {
    const int split = w->level_hi < bins ? w->level_hi : bins;
    for (int o = 0; o < s->l; ++o) {
      objNSMMSE* ns = s->ns[o];
      // With buffering the frame count stands still until the detector has more blocks than its
      // history length. That holds asp_ns_imcra in its start-up and keeps the peak suppressor off.
      const bool count = !buffered || w->block_count > w->hist_len;
      if (count) ns->frame_count++;
      if (!Qvo3On(c.crossfade_switch)) {
        Qvo3WindFill(s, ns, 0, d < 0 ? 0 : d, 0, bins);
      } else {
        // With the crossfade, bins below split come from the low choice and the rest from ch_high.
        // Index 0 or 1 gives each part its own fade.
        Qvo3WindFill(s, ns, 0, d < 0 ? 0 : d, 0, split);
        Qvo3WindFill(s, ns, 1, w->ch_high < 0 ? 0 : w->ch_high, split, bins);
      }
      // The order matters: the pitch detector sets the voicing that the peak suppressor reads, and
      // the latter overwrites power and flags, so the estimate that fills them for the gain rule
      // must follow.
      if (Qvo3On(c.pitch_vad_switch)) asp_ns_pitch_vad(ns);
      if (Qvo3On(c.peak_switch) && count) asp_ns_peak_suppress(ns, w->wind_prob2, ns->voicing);
      Qvo3NsEstimate(s, ns);
      Qvo3NsGain(s, ns);
      if (Qvo3On(c.grating_switch)) asp_grating_noise_suppress(ns);
      if (c.device_variant == 2 && w->wind_prob2 > 0.9f) {
        const float f = asp_ns_bad_scene_suppress(ns);
        if (Qvo3On(c.mbagc_switch)) {
          for (int oo = 0; oo < s->l; ++oo) {
            // Lowers the targets of bands from index 3 up, so that the gain control does not raise
            // again what was just turned down. They are set afresh at the next block.
            for (int b = 3; b < s->bands; ++b) s->agc[oo * s->bands + b]->peak.target *= f;
          }
        }
      }
      if (c.ns_mode == 0 && c.device_variant == 8) asp_preisp_noise_suppress_qvo3_internal(ns);
      Qvo3NsFinish(s, ns, s->out_block + o * n);
    }
  } else {
    // Without the suppressor one channel is rebuilt into the first output; the other outputs stay
    // at the zeros written above. wind_ola carries the second half to the next block.
    const int ch = d < 0 ? 0 : d;
    asp_share_freq_to_time(s->syn_buf, 2 * n, w->spec_re[ch], w->spec_im[ch], s->fft, s->win);
    for (int i = 0; i < n; ++i) {
      float v = s->wind_ola[i] + s->syn_buf[i];
      v = v > 2147483648.0f ? 2147483648.0f : (v < -2147483648.0f ? -2147483648.0f : v);
      s->out_block[i] = v;
      s->wind_ola[i] = s->syn_buf[n + i];
    }
  }
}

// Makes a left and right pair from two microphones. Both are transformed in one call, equalised,
// cleaned and turned back into out_block.
void Qvo3StereoPath(objQVO3* s) {
  const int n = s->n;
  const int bins = n + 1;
  const objQVO3Config& c = s->cfg;
  objSTEREO* st = s->stereo;
  if (Qvo3On(c.fault_switch)) {
    if (s->any_fault) {
      s->stereo_xover_on = 0;
      // Left searches from the first channel and right from the last, so they differ as long as
      // the faulty side has another healthy channel to go to. With two microphones and one faulty,
      // both sides carry the same one.
      if (s->mon_fault[s->stereo_left]) s->stereo_left = Qvo3FirstHealthy(s);
      if (s->mon_fault[s->stereo_right]) s->stereo_right = Qvo3LastHealthy(s);
    } else {
      s->stereo_left = c.stereo_left;
      s->stereo_right = c.stereo_right;
    }
    st->left = s->stereo_left;
    st->right = s->stereo_right;
  }
  const float* left;
  const float* right;
  if (Qvo3On(s->stereo_xover_on)) {
    // The crossover works in place and leaves its pair in the first two channels of in_block, so
    // left and right are read from there and no longer by microphone index.
    asp_stereo_crossover(st, s->in_block);
    left = s->in_block;
    right = s->in_block + n;
  } else {
    left = s->in_block + s->stereo_left * n;
    right = s->in_block + s->stereo_right * n;
  }
  std::memcpy(st->time_buf[0] + n, left, sizeof(float) * n);
  std::memcpy(st->time_buf[1] + n, right, sizeof(float) * n);
  asp_share_time_to_freq_C2(st->time_buf[0], st->time_buf[1], 2 * n, st->spec_re[0], st->spec_im[0], st->spec_re[1],
                            st->spec_im[1], s->fft, s->win);
  for (int ch = 0; ch < 2; ++ch) std::memmove(st->time_buf[ch], st->time_buf[ch] + n, sizeof(float) * n);
  const bool ns_on = Qvo3On(c.ns_switch);
  const int lr[2] = {s->stereo_left, s->stereo_right};
  if (Qvo3On(c.fft_eq_switch)) {
    for (int ch = 0; ch < 2; ++ch) {
      if (ns_on) {
        s->ns[ch]->frame_count++;
        // The equaliser is chosen by microphone, not by side. This form writes straight into the
        // suppressor's spectrum, which is why the copy further down is made with the equaliser
        // off.
        asp_fft_eq_process(s->fft_eq[lr[ch]], st->spec_re[ch], st->spec_im[ch], s->ns[ch]->spec_re,
                           s->ns[ch]->spec_im);
      } else {
        asp_fft_eq_process(s->fft_eq[lr[ch]], st->spec_re[ch], st->spec_im[ch]);
      }
    }
  }
  if (ns_on) {
    if (!Qvo3On(c.fft_eq_switch)) {
      for (int ch = 0; ch < 2; ++ch) {
        s->ns[ch]->frame_count++;
        Qvo3CopySpec(s->ns[ch], st->spec_re[ch], st->spec_im[ch], bins);
      }
    }
    const bool shared = Qvo3On(c.shared_noise_switch);
    // Side 0 must go first: with a shared estimate side 1 copies its arrays. The gain rule and the
    // inverse transform of side 0 leave those arrays as they were, so the copy is still good after
    // them.
    for (int ch = 0; ch < 2; ++ch) {
      objNSMMSE* ns = s->ns[ch];
      if (ch == 0 || !shared) {
        Qvo3NsEstimate(s, ns);
        if (c.ns_mode == 3) asp_limit_noise_spec(ns);
      } else {
        objNSMMSE* src = s->ns[0];
        // The shared estimate is the whole per-bin noise state of the first
        // suppressor, its frame power included; only the spectrum the gain
        // is applied to stays this channel's own.
        std::memcpy(ns->noise, src->noise, sizeof(float) * bins);
        std::memcpy(ns->xi, src->xi, sizeof(float) * bins);
        std::memcpy(ns->v, src->v, sizeof(float) * bins);
        std::memcpy(ns->gamma, src->gamma, sizeof(float) * bins);
        std::memcpy(ns->spp, src->spp, sizeof(float) * bins);
        std::memcpy(ns->power, src->power, sizeof(float) * bins);
      }
      Qvo3NsGain(s, ns);
      if (c.ns_mode == 3 && c.device_variant == 8) asp_highfreq_noise_suppress_qvo3_external(ns);
      if (c.ns_mode == 0 && c.device_variant == 8) asp_preisp_noise_suppress_qvo3_internal(ns);
      Qvo3NsFinish(s, ns, s->out_block + ch * n);
    }
  } else {
    for (int ch = 0; ch < 2; ++ch) Qvo3Synth(s, st->spec_re[ch], st->spec_im[ch], st->ola_buf[ch], s->out_block + ch * n);
  }
}

// Combines the microphone spectra with the beam weights in place; the first l spectra then serve
// as the outputs. With the suppressor off just the first one is synthesised and the other outputs
// stay silent.
void Qvo3BeamPath(objQVO3* s) {
  const int n = s->n;
  const int k = s->k;
  const int bins = n + 1;
  const objQVO3Config& c = s->cfg;
  objBF* bf = s->bf;
  for (int ch = 0; ch < k; ++ch) {
    Qvo3Analyse(s, bf->time_buf[ch], s->in_block + ch * n, bf->spec_re[ch], bf->spec_im[ch]);
    if (Qvo3On(c.fft_eq_switch)) asp_fft_eq_process(s->fft_eq[ch], bf->spec_re[ch], bf->spec_im[ch]);
  }
  if (Qvo3On(c.bf_cross_switch)) {
    asp_bf_calc_output_cross(bf);
  } else {
    asp_bf_calc_output(bf->spec_re, bf->spec_im, bf->weights, bins, k);
  }
  std::memset(s->out_block, 0, sizeof(float) * s->l * n);
  if (Qvo3On(c.ns_switch)) {
    for (int o = 0; o < s->l; ++o) {
      objNSMMSE* ns = s->ns[o];
      ns->frame_count++;
      Qvo3CopySpec(ns, bf->spec_re[o], bf->spec_im[o], bins);
      Qvo3NsEstimate(s, ns);
      Qvo3NsGain(s, ns);
      if (c.ns_mode == 0 && c.device_variant == 8) asp_preisp_noise_suppress_qvo3_internal(ns);
      Qvo3NsFinish(s, ns, s->out_block + o * n);
    }
  } else {
    Qvo3Synth(s, bf->spec_re[0], bf->spec_im[0], bf->ola_buf[0], s->out_block);
  }
}

// Passes the first l microphones on. With the suppressor off that is a plain copy, without a
// transform and its overlap delay. The equaliser is inside the suppressor branch, so it too needs
// that switch.
void Qvo3PlainPath(objQVO3* s) {
  const int n = s->n;
  const objQVO3Config& c = s->cfg;
  std::memcpy(s->out_block, s->in_block, sizeof(float) * s->l * n);
  if (!Qvo3On(c.ns_switch)) return;
  for (int o = 0; o < s->l; ++o) {
    objNSMMSE* ns = s->ns[o];
    std::memcpy(ns->ana_buf + n, s->out_block + o * n, sizeof(float) * n);
    ns->frame_count++;
    asp_share_time_to_freq(ns->ana_buf, 2 * n, ns->spec_re, ns->spec_im, s->fft, s->win);
    if (Qvo3On(c.fft_eq_switch)) asp_fft_eq_process(s->fft_eq[o], ns->spec_re, ns->spec_im);
    Qvo3NsEstimate(s, ns);
    if (c.ns_mode == 3) asp_limit_noise_spec(Qvo3On(c.shared_noise_switch) ? s->ns[0] : ns);
    Qvo3NsGain(s, ns);
    if (c.ns_mode == 0 && c.device_variant == 8) asp_preisp_noise_suppress_qvo3_internal(ns);
    asp_share_freq_to_time(s->syn_buf, 2 * n, ns->spec_re, ns->spec_im, s->fft, s->win);
    for (int i = 0; i < 2 * n; ++i) ns->ola_buf[i] += s->syn_buf[i];
    asp_share_limit_range(ns->ola_buf, s->out_block + o * n, n);
    // Slides both buffers by a block for the next call. Unlike the other paths, this one keeps its
    // overlap in the suppressor's ana_buf and ola_buf.
    asp_share_update_win_buffer(ns->ana_buf, ns->ola_buf, n);
  }
}

// Runs the equalisers one after another on each output, filter r of output o being at r * l + o.
// The second set has a part only when wind handling is on too; the first set's switch turns off
// both.
int Qvo3Iir(objQVO3* s) {
  const objQVO3Config& c = s->cfg;
  const int n = s->n;
  if (!Qvo3On(c.iir1_switch)) return 0;
  auto run = [&](objIIREQ** set, int count, float* block) {
    for (int r = 0; r < count; ++r) {
      for (int o = 0; o < s->l; ++o) {
        if (asp_iir_eq_process(set[r * s->l + o], block + o * n, n) != 0) return false;
      }
    }
    return true;
  };
  const bool mix = Qvo3On(c.iir2_switch) && Qvo3On(c.wind_switch);
  if (!mix) return run(s->iir1, c.iir1_count, s->out_block) ? 0 : kQvo3ErrIir;
  // Both sets start from the same input, so it is copied before the first set changes it in place.
  // Running both on each block also keeps their filter states current while wind_w favours one.
  std::memcpy(s->out_block2, s->out_block, sizeof(float) * s->l * n);
  if (!run(s->iir1, c.iir1_count, s->out_block) || !run(s->iir2, c.iir2_count, s->out_block2)) return kQvo3ErrIir;
  const float w = s->wind_w;
  for (int i = 0; i < s->l * n; ++i) s->out_block[i] = s->out_block[i] * w + s->out_block2[i] * (1.0f - w);
  return 0;
}

// Brings the level to its target, either in bands or over the whole signal. The attenuation step
// reads s->level, so that has to be updated for this block first.
int Qvo3Agc(objQVO3* s) {
  const objQVO3Config& c = s->cfg;
  const int n = s->n;
  const int l = s->l;
  if (Qvo3On(c.mbagc_switch)) {
    const int bands = s->bands;
    if (bands >= 2 && Qvo3On(c.att_switch)) {
      for (int o = 0; o < l; ++o) {
        for (int b = 1; b < bands; ++b) {
          asp_agc_attenuation_gain_calc(s->agc[o * bands + b], s->level[o], c.band_max_gain_b[b]);
        }
      }
    }
    for (int o = 0; o < l; ++o) {
      if (asp_crossover_process_api(s->xover[o], s->out_block + o * n, s->band_block + o * bands * n, n, bands) != 0)
        return kQvo3ErrXover;
    }
    const int wind = (Qvo3On(c.wind_switch) && s->wnd && s->wnd->wind_prob > 0.6f) ? s->wnd->wind_flag : 0;
    for (int b = 0; b < bands; ++b) {
      const int m = s->agc[b]->block_len;
      // The sub-blocks are handled in time order. With N = 512 and a divisor of 4 there are four
      // of 128 samples, and each goes into the second half of the controller's buffer behind the
      // older samples.
      for (int sb = 0; static_cast<float>(sb) < s->divisor; ++sb) {
        float g = 0.0f;
        for (int o = 0; o < l; ++o) {
          objAGC* agc = s->agc[o * bands + b];
          agc->wind_flag = wind;
          std::memcpy(agc->ana_buf + m, s->band_block + (o * bands + b) * n + sb * m, sizeof(float) * m);
          if (asp_agc_calc_gain(agc, 1) != 0) return kQvo3ErrAgc;
          // The outputs share the smallest gain, so a loud side turns both down and the balance
          // between them holds. This is why all gains are found before the first is applied.
          g = o == 0 ? agc->out_gain : std::fmin(g, agc->out_gain);
        }
        for (int o = 0; o < l; ++o) {
          float* dst = s->band_block + (o * bands + b) * n + sb * m;
          if (asp_agc_apply_gain_and_update_buffer(s->agc[o * bands + b], g, dst) != 0) return kQvo3ErrAgc;
        }
      }
    }
    for (int o = 0; o < l; ++o) {
      float* out = s->out_block + o * n;
      std::memcpy(out, s->band_block + o * bands * n, sizeof(float) * n);
      for (int b = 1; b < bands; ++b) asp_vec_add(out, s->band_block + (o * bands + b) * n, out, n);
      asp_share_limit_range(out, out, n);
    }
    return 0;
  }
  if (!Qvo3On(c.agc_switch)) return 0;
  if (Qvo3On(c.att_switch)) {
    for (int o = 0; o < l; ++o) asp_agc_attenuation_gain_calc(s->agc[o], s->level[o], c.agc_max_gain);
  }
  const int m = s->agc[0]->block_len;
  for (int sb = 0; static_cast<float>(sb) < s->divisor; ++sb) {
    float g = 0.0f;
    for (int o = 0; o < l; ++o) {
      objAGC* agc = s->agc[o];
      std::memcpy(agc->ana_buf + m, s->out_block + o * n + sb * m, sizeof(float) * m);
      if (asp_agc_calc_gain(agc, 1) != 0) return kQvo3ErrAgc;
      g = o == 0 ? agc->out_gain : std::fmin(g, agc->out_gain);
    }
    for (int o = 0; o < l; ++o) {
      if (asp_agc_apply_gain_and_update_buffer(s->agc[o], g, s->out_block + o * n + sb * m) != 0) return kQvo3ErrAgc;
    }
  }
  return 0;
}

// Also cleans up after an init that stopped halfway. Arrays not yet made are null and skipped, and
// agc_count is set before the first controller is built, so those already made are found.
void Qvo3Free(objQVO3* s) {
  if (!s) return;
  for (int c = 0; c < s->k; ++c) {
    if (s->hpf) asp_hpf_uninit_api(s->hpf[c]);
    if (s->mon_hpf) asp_hpf_uninit_api(s->mon_hpf[c]);
    if (s->fft_eq) asp_fft_eq_uninit(s->fft_eq[c]);
  }
  for (int o = 0; o < s->l; ++o) {
    if (s->ns) asp_ns_uninit_api(s->ns[o]);
    if (s->xover) asp_crossover_uninit_api(s->xover[o]);
  }
  // Goes over the full table and not the configured counts; slots that were not filled are null
  // from calloc.
  for (int i = 0; i < kQvo3MaxIir * s->l; ++i) {
    if (s->iir1) asp_iir_eq_uninit(s->iir1[i]);
    if (s->iir2) asp_iir_eq_uninit(s->iir2[i]);
  }
  for (int i = 0; i < s->agc_count; ++i) {
    if (s->agc) asp_agc_uninit_api(s->agc[i]);
  }
  asp_wnd_buf_uninit_api(s->wnd);
  asp_stereo_uninit_api(s->stereo);
  asp_bf_uninit_api(s->bf);
  asp_share_win_uninit(s->win);
  asp_share_rfft_uninit(s->fft);
  audioprocbuffer_free_all(s->in_fifo, s->k);
  audioprocbuffer_free_all(s->out_fifo, s->l);
  void* plain[] = {s->hpf,      s->mon_hpf,  s->mon_level, s->mon_count,  s->mon_fault, s->ns,
                   s->iir1,     s->iir2,     s->fft_eq,    s->xover,      s->agc,       s->level,
                   s->in_frame, s->out_frame, s->in_block, s->out_block, s->band_block, s->out_block2,
                   s->mon_block, s->syn_buf, s->wind_ola};
  for (void* p : plain) std::free(p);
  std::free(s);
}

}  // namespace

// Builds the chain or returns null, freeing what it had made. It does not call aspQVO3ResetApi,
// which the caller must do before the first frame: the suppressor's smoothing window is filled
// there.
extern "C" objQVO3* aspQVO3InitApi(const objQVO3Config* config) {
  if (!config || !Qvo3ConfigOk(*config)) return nullptr;
  const objQVO3Config& c = *config;
  bool ok = true;
  auto* s = Qvo3Calloc<objQVO3>(1, &ok);
  if (!s) return nullptr;
  s->cfg = c;
  s->k_in = c.in_channels;
  s->k = c.device_variant == 5 ? 3 : c.in_channels;
  s->l = c.out_channels;
  s->d = c.delivered_channels;
  s->f = c.frame_len;
  s->sr = c.sample_rate;
  s->n = aspQVO3BlockLength(c.sample_rate, c.ns_mode);
  s->divisor = c.agc_divisor == 0.0f ? 1.0f : c.agc_divisor;
  s->bands = (c.agc_bands >= 1 && c.agc_bands <= kQvo3MaxBands) ? c.agc_bands : 1;
  s->stereo_xover_on = c.stereo_xover_switch;
  s->stereo_left = c.stereo_left;
  s->stereo_right = c.stereo_right;
  s->wind_channel = c.wind_default_channel;
  const int n = s->n, k = s->k, l = s->l, f = s->f;
  const int agc_len = static_cast<int>(n / s->divisor);
  // The divisor matters only to a gain control: its sub-blocks must tile
  // the block.
  const bool agc_on = Qvo3On(c.mbagc_switch) || Qvo3On(c.agc_switch);
  // The gain control runs ceil(divisor) sub-blocks of agc_len samples, which must fit into the
  // block. For N = 512 a divisor of 2.5 gives 3 * 204 = 612 and is refused. The negated test also
  // catches a NaN.
  if (agc_on && (!(s->divisor >= 1.0f) || agc_len <= 0 ||
                 static_cast<long long>(std::ceil(s->divisor)) * agc_len > n)) {
    Qvo3Free(s);
    return nullptr;
  }
  s->hpf = Qvo3Calloc<objHPF*>(k, &ok);
  s->mon_hpf = Qvo3Calloc<objHPF*>(k, &ok);
  s->fft_eq = Qvo3Calloc<objFFTEQ*>(k, &ok);
  s->mon_level = Qvo3Calloc<float>(k, &ok);
  s->mon_count = Qvo3Calloc<int32_t>(k, &ok);
  s->mon_fault = Qvo3Calloc<int32_t>(k, &ok);
  s->ns = Qvo3Calloc<objNSMMSE*>(l, &ok);
  s->xover = Qvo3Calloc<objXOVER*>(l, &ok);
  s->iir1 = Qvo3Calloc<objIIREQ*>(kQvo3MaxIir * l, &ok);
  s->iir2 = Qvo3Calloc<objIIREQ*>(kQvo3MaxIir * l, &ok);
  s->agc = Qvo3Calloc<objAGC*>(l * s->bands, &ok);
  s->level = Qvo3Calloc<float>(l, &ok);
  if (!ok) {
    Qvo3Free(s);
    return nullptr;
  }
  auto fail = [&]() {
    Qvo3Free(s);
    return static_cast<objQVO3*>(nullptr);
  };
  if (Qvo3On(c.hpf_switch)) {
    for (int ch = 0; ch < k; ++ch) {
      // This choice has to match the cutoff test in Qvo3ConfigOk, which skips the check for the
      // form without a cutoff.
      s->hpf[ch] = (c.sample_rate == 16000 && c.ns_mode != 2) ? asp_hpf_init_api()
                                                               : asp_hpf_init_api2(c.sample_rate, c.hpf_cutoff);
      if (!s->hpf[ch]) return fail();
    }
  }
  if (Qvo3On(c.fault_switch)) {
    for (int ch = 0; ch < k; ++ch) {
      s->mon_hpf[ch] = asp_hpf_init_api2(c.sample_rate, 1000.0f);
      if (!s->mon_hpf[ch]) return fail();
      s->mon_level[ch] = -180.0f;
    }
  }
  if (Qvo3On(c.ns_switch)) {
    for (int o = 0; o < l; ++o) {
      s->ns[o] = asp_ns_init_api(n, c.sample_rate, c.ns_mode, c.device_variant, c.bf_switch, c.ns_params,
                                 static_cast<int>(c.ns_int_param));
      if (!s->ns[o]) return fail();
    }
  }
  if (Qvo3On(c.wind_switch)) {
    if (Qvo3On(c.wind_buf_switch)) {
      s->wnd = asp_wnd_buf_init_api(n, c.sample_rate, k, c.wind_int_param, c.wind_short_param, c.device_variant,
                                    c.wind_param_a, c.wind_param_b, c.wind_param_c, c.wind_param_d, c.wind_param_e,
                                    static_cast<float>(c.wind_buf_count == 0 ? 1 : c.wind_buf_count));
    } else {
      s->wnd = asp_wnd_init_api(n, c.sample_rate, k, c.wind_int_param, c.wind_short_param, c.device_variant,
                                c.wind_param_a, c.wind_param_b, c.wind_param_c, c.wind_param_d, c.wind_param_e);
    }
    if (!s->wnd) return fail();
  }
  // With one microphone only the wind path, which runs first, can have the
  // stereo switch on: there is no pair to make a stereo record of.
  if (Qvo3On(c.stereo_switch) && k >= 2) {
    s->stereo = asp_stereo_init_api(n, k, c.sample_rate, c.stereo_left, c.stereo_right, c.stereo_param,
                                    c.stereo_xover_freq);
    if (!s->stereo) return fail();
  }
  if (Qvo3On(c.bf_switch)) {
    s->bf = asp_bf_init_api(n, c.sample_rate, static_cast<int16_t>(k), c.device_variant, c.bf_weight_set,
                            c.bf_xover_freq);
    if (!s->bf) return fail();
  }
  if (Qvo3On(c.iir1_switch)) {
    for (int r = 0; r < c.iir1_count; ++r) {
      for (int o = 0; o < l; ++o) {
        s->iir1[r * l + o] = asp_iir_eq_init(c.iir1_type[r], c.sample_rate, c.iir1_freq[r], c.iir1_gain[r], c.iir1_q[r]);
        if (!s->iir1[r * l + o]) return fail();
      }
    }
  }
  if (Qvo3On(c.iir2_switch)) {
    for (int r = 0; r < c.iir2_count; ++r) {
      for (int o = 0; o < l; ++o) {
        s->iir2[r * l + o] = asp_iir_eq_init(c.iir2_type[r], c.sample_rate, c.iir2_freq[r], c.iir2_gain[r], c.iir2_q[r]);
        if (!s->iir2[r * l + o]) return fail();
      }
    }
  }
  for (int ch = 0; ch < k; ++ch) {
    s->fft_eq[ch] = asp_fft_eq_init(c.device_variant, n + 1, c.sample_rate, ch);
    if (!s->fft_eq[ch]) return fail();
  }
  const float sr = static_cast<float>(c.sample_rate);
  if (Qvo3On(c.mbagc_switch)) {
    const int b = s->bands;
    for (int o = 0; o < l; ++o) {
      // There is one crossover frequency fewer than bands. The last argument is a whole number for
      // any b, since of b - 1 and 3 * (b - 1) + 1 one is even; four bands give 3 * 10 / 2 = 15.
      s->xover[o] = asp_crossover_init_api(c.sample_rate, c.xover_freq, b, b - 1, (b - 1) * (3 * (b - 1) + 1) / 2);
      if (!s->xover[o]) return fail();
    }
    s->agc_count = l * b;
    for (int o = 0; o < l; ++o) {
      for (int bb = 0; bb < b; ++bb) {
        // Times are configured in milliseconds and handed over in samples: 200 ms at 48 kHz become
        // 9600.
        objAGC* agc = asp_agc_init_api(agc_len, c.band_target_a[bb], c.band_max_gain_a[bb], c.band_knee[bb],
                                       c.band_release[bb] / 1000.0f * sr, c.band_ceil_fall[bb] / 1000.0f * sr,
                                       c.band_ceil_rise[bb] / 1000.0f * sr, c.wind_switch,
                                       static_cast<int16_t>(c.band_sub_switch[bb]));
        s->agc[o * b + bb] = agc;
        if (!agc) return fail();
        if (Qvo3On(c.att_switch)) asp_agc_attenuation_param_set(agc, c.att_threshold, c.att_slope, c.att_floor);
      }
    }
  } else if (Qvo3On(c.agc_switch)) {
    s->agc_count = l;
    for (int o = 0; o < l; ++o) {
      objAGC* agc = asp_agc_init_api(agc_len, c.agc_target, c.agc_max_gain, c.agc_knee, c.agc_release / 1000.0f * sr,
                                     c.agc_ceil_fall / 1000.0f * sr, c.agc_ceil_rise / 1000.0f * sr, c.wind_switch, 0);
      s->agc[o] = agc;
      if (!agc) return fail();
      if (Qvo3On(c.att_switch)) asp_agc_attenuation_param_set(agc, c.att_threshold, c.att_slope, c.att_floor);
    }
  }
  // Sized by the delivered channel count k_in, not k: the float mode copies all k_in channels, and
  // variant 5 has four of them against three inside the chain.
  s->in_frame = Qvo3Calloc<float>(static_cast<size_t>(s->k_in) * f, &ok);
  s->out_frame = Qvo3Calloc<float>(static_cast<size_t>(l) * f, &ok);
  s->in_block = Qvo3Calloc<float>(static_cast<size_t>(s->k_in) * n, &ok);
  s->out_block = Qvo3Calloc<float>(static_cast<size_t>(l) * n, &ok);
  s->band_block = Qvo3Calloc<float>(static_cast<size_t>(l) * s->bands * n, &ok);
  s->out_block2 = Qvo3Calloc<float>(static_cast<size_t>(l) * n, &ok);
  s->mon_block = Qvo3Calloc<float>(static_cast<size_t>(k) * n, &ok);
  s->syn_buf = Qvo3Calloc<float>(2 * static_cast<size_t>(n), &ok);
  s->wind_ola = Qvo3Calloc<float>(n, &ok);
  s->in_fifo = audioprocbuffer_init(k, f, n, 0);
  s->out_fifo = audioprocbuffer_init(l, f, n, 1);
  s->win = asp_share_win_init(2 * n, n, k);
  s->fft = asp_share_rfft_init(2 * n);
  if (!ok || !s->in_fifo || !s->out_fifo || !s->win || !s->fft) return fail();
  return s;
}

// Returns the stages to their start state, with the configuration kept, and stops at the first
// stage that fails. It is also part of setting up, as the suppressors are not ready before it.
extern "C" int aspQVO3ResetApi(objQVO3* s) {
  if (!s) return kQvo3ErrState;
  const objQVO3Config& c = s->cfg;
  for (int o = 0; o < s->l; ++o) s->level[o] = 0.0f;
  if (Qvo3On(c.fault_switch)) {
    for (int ch = 0; ch < s->k; ++ch) {
      asp_hpf_reset_api(s->mon_hpf[ch]);
      s->mon_level[ch] = 0.0f;
      s->mon_count[ch] = 0;
      s->mon_fault[ch] = 0;
    }
    s->any_fault = 0;
  }
  if (Qvo3On(c.hpf_switch)) {
    for (int ch = 0; ch < s->k; ++ch) {
      if (asp_hpf_reset_api(s->hpf[ch]) != 0) return kQvo3ErrHpf;
    }
  }
  if (Qvo3On(c.ns_switch)) {
    for (int o = 0; o < s->l; ++o) {
      if (asp_ns_reset_api(s->ns[o]) != 0) return kQvo3ErrNs;
    }
  }
  if (s->wnd && asp_wnd_reset_api(s->wnd) != 0) return kQvo3ErrWind;
  if (s->stereo && asp_stereo_reset_api(s->stereo) != 0) return kQvo3ErrStereo;
  if (s->bf && asp_bf_reset_api(s->bf) != 0) return kQvo3ErrBf;
  if (!Qvo3On(c.mbagc_switch) && Qvo3On(c.agc_switch)) {
    for (int o = 0; o < s->l; ++o) {
      if (asp_agc_reset_api(s->agc[o]) != 0) return kQvo3ErrAgc;
    }
  }
  if (Qvo3On(c.mbagc_switch)) {
    for (int o = 0; o < s->l; ++o) {
      if (asp_crossover_reset_api(s->xover[o]) != 0) return kQvo3ErrXover;
    }
  }
  if (Qvo3On(c.iir1_switch)) {
    for (int i = 0; i < c.iir1_count * s->l; ++i) {
      if (asp_iir_eq_reset(s->iir1[i]) != 0) return kQvo3ErrIir;
    }
  }
  s->wind_w = 0.0f;
  return kQvo3Ok;
}

// Takes k_in channels of f samples, one channel after the other, and writes d channels the same
// way. Each error return comes before the first write to out, so the caller's buffer is untouched
// then.
extern "C" int aspQVO3ProcessApi(objQVO3* s, const int32_t* in, int32_t* out) {
  if (!s || !in || !out) return kQvo3ErrState;
  const objQVO3Config& c = s->cfg;
  const int f = s->f, n = s->n, l = s->l, kin = s->k_in;
  const size_t total = static_cast<size_t>(kin) * f;
  if (c.ns_mode == 2) {
    // Float input and output: the words are the caller's float samples,
    // taken as they are.
    std::memcpy(s->in_frame, in, sizeof(float) * total);
  } else if (c.device_variant == 5) {
    // Inner channels 0, 1 and 2 take delivered channels 3, 2 and 0; delivered channel 1 is
    // dropped.
    const int map[3] = {3, 2, 0};
    for (int ch = 0; ch < 3; ++ch) {
      for (int i = 0; i < f; ++i) s->in_frame[ch * f + i] = static_cast<float>(in[map[ch] * f + i]) * c.input_gain;
    }
  } else {
    for (size_t i = 0; i < total; ++i) s->in_frame[i] = static_cast<float>(in[i]) * c.input_gain;
  }
  const int k = s->k;
  if (Qvo3On(c.hpf_switch)) {
    // The high-pass works on the frame as delivered, ahead of the queue, so its length is f and
    // not the block length n.
    objHPFParam p{f, k};
    if (asp_hpf_process_api(s->hpf, s->in_frame, p) != 0) return kQvo3ErrHpf;
  }
  if (asp_buffer_set_data(s->in_frame, f, k, s->in_fifo) != 0) return kQvo3ErrState;
  // Frame and block lengths need not match, so a call may process no block, one or several; what
  // is left over waits in the queue.
  while (asp_buffer_get_data(s->in_block, n, k, s->in_fifo) == 0) {
    // The wind path has its own fault detection on the spectra it already holds, so the
    // time-domain monitor is for the other paths.
    if (Qvo3On(c.fault_switch) && !Qvo3On(c.wind_switch)) {
      bool failed = false;
      Qvo3FaultMonitor(s, s->in_block, &failed);
      if (failed) break;
    }
    // The first switch found on wins, so wind handling hides stereo, and stereo hides the
    // beamformer.
    if (Qvo3On(c.wind_switch)) {
      Qvo3WindPath(s);
    } else if (Qvo3On(c.stereo_switch)) {
      Qvo3StereoPath(s);
    } else if (Qvo3On(c.bf_switch)) {
      Qvo3BeamPath(s);
    } else {
      Qvo3PlainPath(s);
    }
    const int iir = Qvo3Iir(s);
    if (iir != 0) return iir;
    for (int o = 0; o < l; ++o) {
      // Measured after the equalisers and before gain control, which uses it. The comparison also
      // replaces a NaN or minus infinity by -100, so one bad block cannot spoil the average for
      // good.
      const double r = asp_calc_rms(s->out_block + o * n, n);
      const double v = 0.95 * s->level[o] + 0.05 * r;
      s->level[o] = static_cast<float>(v > -100.0 ? v : -100.0);
    }
    const int agc = Qvo3Agc(s);
    if (agc != 0) return agc;
    asp_buffer_set_data(s->out_block, n, l, s->out_fifo);
  }
  // If the queue does not hold a full frame yet, the call delivers silence and still succeeds.
  if (asp_buffer_get_data(s->out_frame, f, l, s->out_fifo) != 0) {
    std::memset(s->out_frame, 0, sizeof(float) * l * f);
  }
  asp_share_limit_range(s->out_frame, s->out_frame, l * f);
  // The caller's buffer holds D channels; with D < L only the first D of
  // the processed channels fit.
  const int written = (l < s->d ? l : s->d) * f;
  if (c.ns_mode == 2) {
    std::memcpy(out, s->out_frame, sizeof(float) * written);
  } else {
    for (int i = 0; i < written; ++i) out[i] = Qvo3ToInt(s->out_frame[i]);
  }
  // Delivered channels beyond the processed ones repeat the first. This copies from out, so it
  // must follow the loop that fills it.
  for (int o = l; o < s->d; ++o) std::memcpy(out + static_cast<size_t>(o) * f, out, sizeof(int32_t) * f);
  return kQvo3Ok;
}

extern "C" int aspQVO3UninitApi(objQVO3* s) {
  if (!s) return kQvo3ErrState;
  Qvo3Free(s);
  return kQvo3Ok;
}

}  // namespace asp
}  // namespace vxa
