/*
 * Levels audio by scaling it with gains worked out from its recent peaks. ana_buf holds two blocks
 * of N samples: asp_agc_calc_gain measures both and sets either one out_gain or seven sub_gain
 * values, then asp_agc_apply_gain_and_update_buffer scales, overlap-adds through ola_buf and moves
 * the newer block down. The two run in that order once per block, with new samples placed at
 * ana_buf + N beforehand. sub_active, set by the first, tells the second which gains to use.
 */
#include "asp_agc.h"

#include <cmath>
#include <cstdlib>

namespace vxa {
namespace asp {

namespace {

constexpr double kAgcFullScale = 2.14748e9;

// One-pole factor that leaves a tenth of the old value once time has passed, in the unit of block:
// equal values give 0.1, half the time used gives 0.316. The 1e-8 lets a zero time give 0, an
// immediate jump.
float AgcTimeFactor(double block, double time) { return static_cast<float>(std::pow(0.1, block / (time + 1e-8))); }

float AgcBlockPeak(const float* x, int n) {
  float m = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float a = std::fabs(x[i]);
    if (a > m) m = a;
  }
  return m;
}

// Wanted gain for a peak p whose raw gain (target over peak) is r.
float AgcGainCurve(const objAGC* agc, float p, float r) {
  const double t = 20.0 * std::log10(static_cast<double>(agc->max_gain));
  const double v = 20.0 * std::log10(static_cast<double>(agc->peak.target) / kAgcFullScale);
  const double w = v - t - agc->knee;
  if (p < std::pow(10.0, w / 20.0)) return r;
  const double d = 20.0 * std::log10(static_cast<double>(p) / kAgcFullScale);
  if (d > 0.0) return r;
  // All in dB. At d = w the exponential is 1 and the level is w + t, full gain; as d rises towards
  // 0 it dies away and the level nears the target v. With t 20, v -10 and knee 10, w is -40: d =
  // -40 gives 20 dB, d = -20 gives level -13.7, so 6.3 dB.
  const double level = v + (t + w - v) * std::exp(1.0 - w / (d + 1e-8));
  return static_cast<float>(std::pow(10.0, (level - d) / 20.0));
}

// Adding 1 keeps a zero peak from dividing by zero; digital silence gives a raw gain equal to
// target.
float AgcRawGain(const objAGC* agc, float peak) { return agc->peak.target / (peak + 1.0f); }

// Glides the ceiling towards raw, capped at max_gain, with ceil_factor[1] only when raw exceeds
// max_gain. Ceiling 8, max_gain 8, raw 4 and factor 0.5 give 6.
void AgcMoveCeiling(objAGC* agc, float raw) {
  const int idx = raw > agc->max_gain ? 1 : 0;
  const float c = agc->ceil_factor[idx];
  const float aim = raw < agc->max_gain ? raw : agc->max_gain;
  agc->ceiling = c * agc->ceiling + (1.0f - c) * aim;
}

// Full-block analysis: peak tracker over the 2N analysis buffer.
float AgcFullBlockRaw(objAGC* agc) {
  const float b = AgcBlockPeak(agc->ana_buf, agc->ana_len);
  objAGCPeak& pk = agc->peak;
  bool rose = false;
  if (pk.first_block) {
    pk.peak = b;
    pk.first_block = 0;
  } else if (b > pk.peak) {
    pk.peak = b;
    pk.hold_count = 0;
    rose = true;
  }
  if (!rose) {
    // The old count is tested, so with hold_len 1 two blocks after a rise keep the peak and the
    // third starts the decay. Silence then takes 1000 to about 368.
    const int was = pk.hold_count++;
    if (was > pk.hold_len) pk.peak = pk.peak + (b - pk.peak) * pk.decay;
  }
  return AgcRawGain(agc, pk.peak);
}

void AgcSubBlockAnalysis(objAGC* agc) {
  const int m = agc->sub_hop;
  // Seven half-overlapping windows of two hops span the 8 hops of ana_buf.
  for (int k = 0; k < agc->sub_count; ++k) {
    agc->sub_peak[k] = AgcBlockPeak(agc->ana_buf + k * m, 2 * m);
    agc->sub_gain[k] = AgcRawGain(agc, agc->sub_peak[k]);
  }
}

}  // namespace

objAGC* asp_agc_init_api(int block_len, float target, float max_gain, float knee, float release, float ceil_fall,
                         float ceil_rise, int16_t wind_enable, int16_t sub_enable) {
  if (block_len <= 0 || block_len % 8 != 0) return nullptr;
  auto* agc = static_cast<objAGC*>(std::calloc(1, sizeof(objAGC)));
  if (!agc) return nullptr;
  const int n = block_len;
  agc->block_len = n;
  agc->ana_len = 2 * n;
  agc->sub_count = 7;
  agc->sub_hop = n / 4;
  const int m = agc->sub_hop;
  agc->ana_buf = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
  agc->ola_buf = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
  agc->ramp = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
  agc->gained = static_cast<float*>(std::calloc(2 * n, sizeof(float)));
  agc->sub_ramp = static_cast<float*>(std::calloc(2 * m, sizeof(float)));
  if (!agc->ana_buf || !agc->ola_buf || !agc->ramp || !agc->gained || !agc->sub_ramp) {
    asp_agc_uninit_api(agc);
    return nullptr;
  }
  agc->first_call = 1;
  agc->first_call_thr = 10.0f;
  agc->silence_start = 1;
  agc->silence_thr = 100.0f;
  agc->smoothed = 1.0f;
  agc->max_gain = max_gain;
  agc->ceiling = max_gain;
  agc->knee = knee;
  agc->release_factor = AgcTimeFactor(n, release);
  // Four times the time gives nearly the fourth root of release_factor, so four sub-block steps
  // fade as much as one block step.
  agc->quarter_release = AgcTimeFactor(n, 4.0 * (release + 1e-8));
  agc->ceil_factor[0] = AgcTimeFactor(n, ceil_fall);
  agc->ceil_factor[1] = AgcTimeFactor(n, ceil_rise);
  for (int i = 0; i < n; ++i) {
    agc->ramp[i] = static_cast<float>(i) / static_cast<float>(n);
    // The falling half is one minus the rising half, so overlapped halves sum to 1 and a steady
    // gain adds no ripple.
    agc->ramp[n + i] = 1.0f - static_cast<float>(i) / static_cast<float>(n);
  }
  for (int j = 0; j < m; ++j) {
    agc->sub_ramp[j] = static_cast<float>(j) / static_cast<float>(m);
    agc->sub_ramp[m + j] = 1.0f - static_cast<float>(j) / static_cast<float>(m);
  }
  agc->peak.block_len = n;
  agc->peak.hold_len = 1;
  agc->peak.decay = static_cast<float>(1.0 - std::exp(-1.0));
  agc->peak.first_block = 1;
  agc->peak.target = target;
  agc->wind_enable = wind_enable;
  agc->sub_enable = sub_enable;
  return agc;
}

int asp_agc_reset_api(objAGC* agc) {
  if (!agc) return 5;
  agc->first_call = 1;
  agc->first_call_thr = 10.0f;
  agc->silence_start = 1;
  agc->silence_thr = 100.0f;
  agc->smoothed = 1.0f;
  agc->ceiling = agc->max_gain;
  agc->wind_flag = 0;
  agc->peak.peak = 0.0f;
  agc->peak.hold_count = 0;
  agc->peak.first_block = 1;
  return 0;
}

int asp_agc_uninit_api(objAGC* agc) {
  if (!agc) return 5;
  std::free(agc->ana_buf);
  std::free(agc->ola_buf);
  std::free(agc->ramp);
  std::free(agc->gained);
  std::free(agc->sub_ramp);
  std::free(agc);
  return 0;
}

// Call before asp_agc_attenuation_gain_calc, which divides by the slope that init leaves at zero.
int asp_agc_attenuation_param_set(objAGC* agc, float threshold, float slope, float floor_gain) {
  agc->att_threshold = threshold;
  agc->att_slope = slope;
  agc->att_floor = floor_gain;
  return 0;
}

int asp_agc_attenuation_gain_calc(objAGC* agc, float level, float setting) {
  // With setting 8, threshold 50 and slope 2, level 90 gives 8 * 10^(-40/40) = 0.8; a floor of 1
  // then makes max_gain 1. The floor never lifts max_gain above setting.
  const double c = static_cast<double>(setting) *
                   std::pow(10.0, -(static_cast<double>(level) - agc->att_threshold) / (20.0 * agc->att_slope));
  if (c > agc->att_floor) {
    agc->max_gain = std::fmin(setting, static_cast<float>(c));
  } else {
    agc->max_gain = std::fmin(setting, agc->att_floor);
  }
  return 0;
}

int asp_agc_calc_gain(objAGC* agc, int enable) {
  if (!agc) return 5;
  float h = 0.0f;
  if (agc->first_call || agc->silence_start) h = agc->block_len > 0 ? AgcBlockPeak(agc->ana_buf, agc->ana_len) : 0.0f;
  // While disabled and still near silent, leave first_call set and the peak tracker untouched, so
  // tracking starts on real signal.
  if (enable == 0 && agc->first_call && h < agc->first_call_thr) {
    agc->out_gain = 1.0f;
    return 0;
  }
  agc->first_call = 0;
  float raw = 0.0f;
  if (agc->sub_enable == 1 && agc->wind_enable == 1 && agc->wind_flag == 1) {
    agc->sub_active = 1;
    AgcSubBlockAnalysis(agc);
  } else {
    agc->sub_active = 0;
    raw = AgcFullBlockRaw(agc);
  }
  // Tested after the analysis, so the peak tracker keeps running through the opening silence. Once
  // a block reaches the threshold, silence_start stays 0 until a reset.
  if (agc->silence_start && h < agc->silence_thr) {
    agc->out_gain = agc->max_gain;
    return 0;
  }
  agc->silence_start = 0;
  if (enable == 0) {
    agc->out_gain = 1.0f;
    return 0;
  }
  if (!agc->sub_active) {
    const float g = AgcGainCurve(agc, agc->peak.peak, raw);
    float sm = agc->release_factor * agc->smoothed + (1.0f - agc->release_factor) * g;
    // Taking the minimum makes gain fall at once but rise slowly: from 2 with factor 0.9, g 1
    // gives 1 while g 4 gives 2.2. The ceiling used here is the previous block's, as it moves
    // afterwards.
    sm = std::fmin(sm, g);
    sm = std::fmin(sm, agc->ceiling);
    agc->smoothed = sm;
    AgcMoveCeiling(agc, raw);
    agc->out_gain = sm;
  } else {
    for (int k = 0; k < agc->sub_count; ++k) {
      const float r = agc->sub_gain[k];
      const float g = AgcGainCurve(agc, agc->sub_peak[k], r);
      agc->smoothed = agc->quarter_release * agc->smoothed + (1.0f - agc->quarter_release) * g;
      AgcMoveCeiling(agc, r);
      agc->sub_gain[k] = std::fmin(agc->ceiling, std::fmin(agc->smoothed, g));
    }
  }
  return 0;
}

int asp_agc_apply_gain_and_update_buffer(objAGC* agc, float gain, float* output) {
  if (!agc) return 5;
  const int n = agc->block_len;
  float* a = agc->ana_buf;
  float* o = agc->ola_buf;
  const float* w = agc->ramp;
  if (!agc->sub_active) {
    for (int i = 0; i < n; ++i) {
      // These samples were the upper half last time and sit in o[i] with the old gain and falling
      // ramp, so the sum is a linear crossfade between gains: from 2 to 4, mid-block is scaled by
      // 3. Output lags by one block. a[i] and o[i] must be read before the next two lines
      // overwrite them.
      output[i] = a[i] * gain * w[i] + o[i];
      a[i] = a[n + i];
      o[i] = a[n + i] * gain * w[n + i];
    }
    return 0;
  }
  const int m = agc->sub_hop;
  float* y = agc->gained;
  const float* g = agc->sub_gain;
  for (int j = 0; j < m; ++j) y[j] = a[j] * g[0];
  for (int k = 1; k < 7; ++k) {
    for (int j = 0; j < m; ++j) {
      const float r = agc->sub_ramp[j];
      // Hop k slides from g[k - 1] to g[k], reaching it at the centre of window k. The first and
      // last hops have one neighbour only and stay flat.
      y[k * m + j] = a[k * m + j] * (g[k] * r + g[k - 1] * (1.0f - r));
    }
  }
  for (int j = 0; j < m; ++j) y[7 * m + j] = a[7 * m + j] * g[6];
  for (int i = 0; i < n; ++i) {
    output[i] = y[i] * w[i] + o[i];
    a[i] = a[n + i];
    o[i] = y[n + i] * w[n + i];
  }
  return 0;
}

}  // namespace asp
}  // namespace vxa
