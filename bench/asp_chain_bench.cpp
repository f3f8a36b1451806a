// The microphone chain per second of 48 kHz audio in 10 ms frames: the
// alignment handler as the recorder runs it (delay alignment, mix, single-band
// gain control), and the chain with every stage switched on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "asp_align_handler.h"
#include "asp_qvo3.h"
#include "util/vxa_log.h"

namespace {

// Measures two microphone set-ups, each on one second of synthetic audio per iteration. The first
// feeds separate microphone and speaker signals to the alignment handler; the second feeds
// interleaved three-channel integers to the full chain through its init, reset, process and uninit
// calls. Signals and handlers are made before the timed loop, so the timings cover the
// block-by-block processing alone. Processing state carries over from one iteration to the next.
constexpr int kBenchRate = 48000;
constexpr int kBenchFrame = 480;
constexpr int kBenchFramesPerSecond = kBenchRate / kBenchFrame;

// A sine of amplitude 0.3 with Gaussian noise on top. The fixed seed repeats the same noise on
// every run, and different seeds change the noise but not the sine. At 48 kHz, 0.031 radians per
// sample is about 237 Hz.
std::vector<float> BenchSignal(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 0.05f);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.3f * std::sin(static_cast<float>(i) * 0.031f) + g(rng);
  return v;
}

void BM_HandlerSystemConfiguration(benchmark::State& state) {
  vxa::g_log_level = 0;
  vxa::asp::AspAlignHandler h({kBenchRate, 1024, 50, 50});
  h.Init();
  auto mic = BenchSignal(kBenchRate, 1), spk = BenchSignal(kBenchRate, 2);
  vxa::asp::AudioData out;
  for (auto _ : state) {
    for (int f = 0; f < kBenchFramesPerSecond; ++f) {
      vxa::asp::AudioData m, s;
      // Offsets count samples: block 99 starts at 47520 and ends exactly at the buffer's 48000.
      m.data = mic.data() + f * kBenchFrame;
      s.data = spk.data() + f * kBenchFrame;
      // The size is in bytes, four per float, so 480 samples give 1920.
      m.size = s.size = kBenchFrame * 4;
      m.samplerate = s.samplerate = kBenchRate;
      h.Process(m, s, out);
      benchmark::DoNotOptimize(out.data);
    }
  }
  state.SetLabel("one second of audio per iteration");
}
BENCHMARK(BM_HandlerSystemConfiguration)->Unit(benchmark::kMillisecond);

vxa::asp::objQVO3Config BenchEverything() {
  vxa::asp::objQVO3Config c;
  // Zeroes every field first, so one not set below is off or zero, such as wind_buf_switch, which
  // the benchmark turns on by its second argument.
  std::memset(&c, 0, sizeof(c));
  c.in_channels = 3;
  c.sample_rate = kBenchRate;
  c.frame_len = kBenchFrame;
  c.out_channels = 2;
  c.delivered_channels = 2;
  c.agc_bands = 3;
  c.hpf_cutoff = 80.0f;
  c.agc_target = 1.05e9f;
  c.agc_max_gain = 10.0f;
  c.agc_knee = 2.0f;
  c.agc_release = 50.0f;
  c.agc_divisor = 1.0f;
  c.input_gain = 1.0f;
  for (int b = 0; b < 5; ++b) {
    c.band_target_a[b] = c.band_target_b[b] = 1e9f;
    c.band_max_gain_a[b] = c.band_max_gain_b[b] = 8.0f;
    c.band_knee[b] = 2.0f;
    c.band_release[b] = 60.0f;
    c.band_sub_switch[b] = 1.0f;
  }
  c.att_threshold = 150.0f;
  c.att_slope = 1.5f;
  c.att_floor = 5.0f;
  c.ns_switch = c.hpf_switch = c.wind_switch = c.stereo_switch = c.bf_switch = 1;
  c.iir1_switch = c.fft_eq_switch = c.mbagc_switch = c.iir2_switch = 1;
  c.stereo_xover_switch = c.bf_cross_switch = c.shared_noise_switch = c.grating_switch = 1;
  c.crossfade_switch = c.peak_switch = c.att_switch = c.pitch_vad_switch = c.fault_switch = 1;
  c.ns_mode = 3;
  c.device_variant = 8;
  c.stereo_right = 2;
  c.stereo_xover_freq = 500.0f;
  c.bf_xover_freq = 800.0f;
  c.wind_param_a = 100.0f;
  c.wind_param_b = 1500.0f;
  c.wind_param_c = 100.0f;
  c.wind_param_d = 200.0f;
  c.wind_param_e = 300.0f;
  c.iir1_count = 3;
  c.iir2_count = 3;
  for (int i = 0; i < 3; ++i) {
    c.iir1_type[i] = c.iir2_type[i] = static_cast<int16_t>(i);
    // Gives 500, 1000 and 1500 Hz for the three filters, whose types are 0, 1 and 2.
    c.iir1_freq[i] = c.iir2_freq[i] = 500.0f * (i + 1);
    c.iir1_gain[i] = 3.0f;
    c.iir2_gain[i] = -3.0f;
    c.iir1_q[i] = c.iir2_q[i] = 1.0f;
  }
  c.xover_freq[0] = 300.0f;
  c.xover_freq[1] = 3000.0f;
  for (float& p : c.ns_params) p = 1.5f;
  return c;
}

// Three paths are exclusive per block; each is measured with every other
// stage on: the wind path, the stereo path and the beamformer path.
void BM_ChainEveryStage(benchmark::State& state) {
  vxa::asp::objQVO3Config c = BenchEverything();
  // The switches fall away in steps: 0 keeps wind and stereo on, 1 turns wind off, and 2 turns
  // both off, which leaves the beamformer path.
  if (state.range(0) >= 1) c.wind_switch = 0;
  if (state.range(0) >= 2) c.stereo_switch = 0;
  if (state.range(1) == 1) c.wind_buf_switch = 1;
  vxa::asp::objQVO3* s = vxa::asp::aspQVO3InitApi(&c);
  if (!s) {
    state.SkipWithError("configuration refused");
    return;
  }
  vxa::asp::aspQVO3ResetApi(s);
  // The input holds a full second, 144000 interleaved values. The output holds a single block of
  // 960 values, which each call overwrites.
  std::vector<int32_t> in(3 * kBenchRate), out(2 * kBenchFrame);
  const auto sig = BenchSignal(3 * kBenchRate, 3);
  // Scales 1.0 to about a tenth of the int32 range, so the sine peaks near 6.3e7 and the noise has
  // ample room before the cast could overflow.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>(sig[i] * 2.1e8f);
  for (auto _ : state) {
    for (int f = 0; f < kBenchFramesPerSecond; ++f) {
      vxa::asp::aspQVO3ProcessApi(s, in.data() + 3 * f * kBenchFrame, out.data());
      benchmark::DoNotOptimize(out.data());
    }
  }
  static const char* kPath[] = {"wind path", "stereo path", "beamformer path"};
  // The first argument indexes kPath directly, so it must stay within 0 to 2.
  state.SetLabel(std::string(kPath[state.range(0)]) + (state.range(1) ? ", buffered detector" : "") +
                 "; one second of 3-microphone audio per iteration");
  vxa::asp::aspQVO3UninitApi(s);
}
// The buffered detector is measured on the wind path only.
BENCHMARK(BM_ChainEveryStage)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({2, 0})->Unit(benchmark::kMillisecond);

}  // namespace
