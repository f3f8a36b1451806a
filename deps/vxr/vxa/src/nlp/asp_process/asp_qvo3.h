#pragma once

#include <cstdint>

// Microphone processing chain: int32 frames of any fixed length in, blocks
// of N samples through high-pass, one analysis path (wind, stereo,
// beamformer or plain, with optional noise suppression and spectral EQ),
// parametric EQs, level tracking and single- or multi-band gain control,
// int32 frames of the same length out.
namespace vxa {
namespace asp {

constexpr int kQvo3MaxChannels = 16;
constexpr int kQvo3MaxFrame = 48000;
constexpr int kQvo3MaxIir = 20;
constexpr int kQvo3MaxBands = 5;

// Status codes of the four entry points.
enum Qvo3Status : int {
  kQvo3Ok = 0,
  kQvo3ErrState = 1,
  kQvo3ErrHpf = 2,
  kQvo3ErrNs = 3,
  kQvo3ErrAgc = 5,
  kQvo3ErrWind = 7,
  kQvo3ErrStereo = 8,
  kQvo3ErrBf = 9,
  kQvo3ErrIir = 10,
  kQvo3ErrXover = 12,
  kQvo3ErrWindow = 13,
};

struct objQVO3Config {
  int32_t in_channels;
  int32_t sample_rate;
  int32_t frame_len;
  int32_t out_channels;
  int32_t delivered_channels;
  int32_t agc_bands;
  float hpf_cutoff;
  float agc_target;
  float agc_max_gain;
  float agc_knee;
  float agc_release;
  float agc_divisor;
  float input_gain;
  float band_target_a[5];
  float band_max_gain_a[5];
  float band_target_b[5];
  float band_max_gain_b[5];
  float band_knee[5];
  float band_release[5];
  float band_sub_switch[5];
  float agc_ceil_fall;
  float agc_ceil_rise;
  float band_ceil_fall[5];
  float band_ceil_rise[5];
  float wind_param_e;
  float att_threshold;
  float att_slope;
  float att_floor;
  float stereo_param;
  int32_t bf_weight_set;
  int16_t ns_switch;
  int16_t hpf_switch;
  int16_t agc_switch;
  int16_t wind_switch;
  int16_t stereo_switch;
  int16_t bf_switch;
  int16_t iir1_switch;
  int16_t fft_eq_switch;
  int16_t mbagc_switch;
  int16_t iir2_switch;
  int16_t stereo_xover_switch;
  int16_t bf_cross_switch;
  int16_t shared_noise_switch;
  int16_t wiener_switch;
  int16_t grating_switch;
  int16_t crossfade_switch;
  int16_t peak_switch;
  int16_t att_switch;
  int16_t pitch_vad_switch;
  int16_t fault_switch;
  int16_t wind_short_param;
  int16_t wind_buf_switch;
  int16_t ns_mode;
  int32_t wind_int_param;
  int16_t iir1_count;
  int16_t iir2_count;
  float stereo_xover_freq;
  float bf_xover_freq;
  int16_t device_variant;
  int16_t stereo_left;
  int16_t stereo_right;
  float wind_param_a;
  float wind_param_b;
  float wind_param_c;
  float wind_param_d;
  int32_t wind_default_channel;
  int32_t wind_buf_count;
  int16_t iir1_type[20];
  float iir1_freq[20];
  float iir1_gain[20];
  float iir1_q[20];
  int16_t iir2_type[20];
  float iir2_freq[20];
  float iir2_gain[20];
  float iir2_q[20];
  float xover_freq[4];
  float ns_params[6];
  float ns_int_param;
};

struct objQVO3;

// Block length N of the chain for a rate and noise-suppression mode; 0 when
// the rate is not supported.
int aspQVO3BlockLength(int sample_rate, int ns_mode);

extern "C" {
// A new chain, or null when the configuration is refused (sizes out of
// range, unsupported rate, too many filters or bands, unusable filter
// frequencies, channel indices outside the input).
objQVO3* aspQVO3InitApi(const objQVO3Config* config);
int aspQVO3ResetApi(objQVO3* state);
// `in`: K x F samples channel-major; `out`: D x F samples. out == in is
// allowed when D <= K.
int aspQVO3ProcessApi(objQVO3* state, const int32_t* in, int32_t* out);
int aspQVO3UninitApi(objQVO3* state);
}

}  // namespace asp
}  // namespace vxa
