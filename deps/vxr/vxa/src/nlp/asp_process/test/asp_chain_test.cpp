#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "asp_qvo3.h"
#include "asp_test_util.h"

namespace {

using namespace vxa::asp;

std::vector<float> ChainTone(size_t n, double amp, double freq, unsigned seed = 0) {
  std::vector<float> v(n);
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, amp * 0.01);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2.0 * M_PI * freq * i / 48000.0) + g(rng));
  return v;
}

// Every stage switched on at once: a three-microphone, two-output chain with
// high-pass, fault monitor, wind path with buffered detector and cross-fade,
// noise suppression with every special suppressor, both EQ sets and the
// multi-band gain control.
objQVO3Config ChainEverythingConfig(int frame) {
  objQVO3Config c = asp_test::HandlerChainConfig(frame);
  c.in_channels = 3;
  c.out_channels = 2;
  c.delivered_channels = 3;
  c.agc_bands = 3;
  c.hpf_cutoff = 80.0f;
  for (int b = 0; b < 5; ++b) {
    c.band_target_a[b] = c.band_target_b[b] = 1.0e9f;
    c.band_max_gain_a[b] = c.band_max_gain_b[b] = 8.0f;
    c.band_knee[b] = 2.0f;
    c.band_release[b] = 60.0f;
    c.band_sub_switch[b] = 1.0f;
  }
  c.xover_freq[0] = 300.0f;
  c.xover_freq[1] = 3000.0f;
  c.ns_switch = c.hpf_switch = c.wind_switch = c.stereo_switch = c.bf_switch = 1;
  c.iir1_switch = c.fft_eq_switch = c.mbagc_switch = c.iir2_switch = 1;
  c.stereo_xover_switch = c.bf_cross_switch = c.shared_noise_switch = c.grating_switch = 1;
  c.crossfade_switch = c.peak_switch = c.att_switch = c.pitch_vad_switch = c.fault_switch = 1;
  c.wind_buf_switch = 1;
  c.wind_buf_count = 3;
  c.ns_mode = 3;
  c.device_variant = 2;
  c.stereo_left = 0;
  c.stereo_right = 2;
  c.stereo_xover_freq = 500.0f;
  c.bf_xover_freq = 800.0f;
  c.wind_param_a = 100.0f;
  c.wind_param_b = 1500.0f;
  c.wind_param_c = 100.0f;
  c.wind_param_d = 200.0f;
  c.wind_param_e = 300.0f;
  c.iir1_count = 2;
  c.iir1_type[0] = 0;
  c.iir1_freq[0] = 1000.0f;
  c.iir1_gain[0] = 3.0f;
  c.iir1_q[0] = 1.0f;
  c.iir1_type[1] = 4;
  c.iir1_freq[1] = 100.0f;
  c.iir2_count = 1;
  c.iir2_type[0] = 1;
  c.iir2_freq[0] = 400.0f;
  c.iir2_gain[0] = -3.0f;
  for (float& p : c.ns_params) p = 1.5f;
  return c;
}

// The handler's configuration at 480-sample frames: the first call returns
// the pre-filled zeros; afterwards one call in 16 processes no block; every
// call returns 480 samples; overall delay 480 + 512 samples.
TEST(AspChain, HandlerConfigurationFramingAndDelay) {
  const objQVO3Config cfg = asp_test::HandlerChainConfig(480);
  objQVO3* s = aspQVO3InitApi(&cfg);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(aspQVO3ResetApi(s), 0);
  std::vector<int32_t> in(480), out(480, 7);
  for (int i = 0; i < 480; ++i) in[i] = static_cast<int32_t>(1e8 * std::sin(i * 0.01));
  ASSERT_EQ(aspQVO3ProcessApi(s, in.data(), out.data()), 0);
  for (int v : out) EXPECT_EQ(v, 0);
  aspQVO3UninitApi(s);

  // A step: the first nonzero output sample appears 992 samples late.
  std::vector<float> x(480 * 20, 0.0f);
  for (size_t i = 3000; i < x.size(); ++i) x[i] = 1e8f;
  const auto y = asp_test::RunChain(cfg, {x});
  size_t first = 0;
  while (first < y[0].size() && y[0][first] == 0.0f) ++first;
  EXPECT_EQ(first, 3000u + 992u);
}

TEST(AspChain, DeliveredChannelsRepeatTheFirst) {
  objQVO3Config cfg = asp_test::HandlerChainConfig(512);
  cfg.delivered_channels = 2;
  const auto y = asp_test::RunChain(cfg, {ChainTone(512 * 30, 3e8, 440.0)});
  ASSERT_EQ(y.size(), 2u);
  EXPECT_EQ(y[0], y[1]);
  double e = 0;
  for (float v : y[0]) e += std::fabs(v);
  EXPECT_GT(e, 0.0);
}

// Fewer delivered than processed channels: only the delivered ones are
// written, nothing past the caller's buffer.
TEST(AspChain, FewerDeliveredThanProcessedStaysInBuffer) {
  objQVO3Config cfg = asp_test::HandlerChainConfig(480);
  cfg.in_channels = 2;
  cfg.out_channels = 2;
  cfg.delivered_channels = 1;
  objQVO3* s = aspQVO3InitApi(&cfg);
  ASSERT_NE(s, nullptr);
  aspQVO3ResetApi(s);
  std::vector<int32_t> in(960, 1 << 24), out(480 + 480, 12345);
  for (int k = 0; k < 10; ++k) ASSERT_EQ(aspQVO3ProcessApi(s, in.data(), out.data()), 0);
  for (int i = 480; i < 960; ++i) ASSERT_EQ(out[i], 12345) << i;
  aspQVO3UninitApi(s);
}

// Device variant 5 builds three channels from four: channel 0 from input 3.
TEST(AspChain, VariantFiveReordersChannels) {
  objQVO3Config cfg = asp_test::HandlerChainConfig(512);
  cfg.agc_switch = 0;
  cfg.att_switch = 0;
  cfg.in_channels = 4;
  cfg.device_variant = 5;
  std::vector<std::vector<float>> in(4, std::vector<float>(512 * 4, 0.0f));
  for (size_t i = 0; i < in[3].size(); ++i) in[3][i] = static_cast<float>(i + 1);
  const auto y = asp_test::RunChain(cfg, in);
  for (size_t i = 0; i < y[0].size(); ++i) EXPECT_EQ(y[0][i], static_cast<float>(i + 1)) << i;
}

// Refused configurations give no state; the entry points refuse null.
TEST(AspChain, RefusesBadConfigurations) {
  const std::vector<std::function<void(objQVO3Config&)>> bad = {
      [](objQVO3Config& c) { c.frame_len = 0; },
      [](objQVO3Config& c) { c.frame_len = -480; },
      [](objQVO3Config& c) { c.frame_len = kQvo3MaxFrame + 1; },
      [](objQVO3Config& c) { c.frame_len = 1 << 30; },
      [](objQVO3Config& c) { c.in_channels = 0; },
      [](objQVO3Config& c) { c.in_channels = 1000; },
      [](objQVO3Config& c) { c.out_channels = 0; },
      [](objQVO3Config& c) { c.out_channels = 2; },  // more than the inputs
      [](objQVO3Config& c) { c.delivered_channels = 0; },
      [](objQVO3Config& c) { c.delivered_channels = 100; },
      [](objQVO3Config& c) { c.sample_rate = 0; },
      [](objQVO3Config& c) { c.sample_rate = 8000; },
      [](objQVO3Config& c) { c.sample_rate = 384000; },
      [](objQVO3Config& c) { c.sample_rate = -48000; },
      [](objQVO3Config& c) { c.iir1_switch = 1; c.iir1_count = 21; },
      [](objQVO3Config& c) { c.iir1_switch = 1; c.iir1_count = 1; c.iir1_freq[0] = 30000.0f; },
      [](objQVO3Config& c) { c.iir1_switch = 1; c.iir1_count = 1; c.iir1_freq[0] = 1000.0f; c.iir1_q[0] = 0.0f; },
      [](objQVO3Config& c) { c.mbagc_switch = 1; c.agc_bands = 6; },
      [](objQVO3Config& c) { c.mbagc_switch = 1; c.agc_bands = 0; },
      [](objQVO3Config& c) { c.hpf_switch = 1; c.hpf_cutoff = 0.0f; },
      [](objQVO3Config& c) { c.hpf_switch = 1; c.hpf_cutoff = 24000.0f; },
      [](objQVO3Config& c) { c.agc_divisor = 0.5f; },
      [](objQVO3Config& c) { c.agc_divisor = 3.0f; },  // 170-sample blocks: not a multiple of 8
      [](objQVO3Config& c) { c.agc_divisor = NAN; },
      [](objQVO3Config& c) { c.device_variant = 5; },  // needs four inputs
      [](objQVO3Config& c) { c.ns_mode = 7; },
      [](objQVO3Config& c) { c.stereo_switch = 1; },   // one microphone
      [](objQVO3Config& c) {
        c.in_channels = 2;
        c.out_channels = 2;
        c.stereo_switch = 1;
        c.stereo_right = 5;
      },
      [](objQVO3Config& c) {
        c.in_channels = 2;
        c.wind_switch = 1;
        c.wind_default_channel = 2;
      },
  };
  int i = 0;
  for (const auto& mutate : bad) {
    objQVO3Config cfg = asp_test::HandlerChainConfig(480);
    mutate(cfg);
    objQVO3* s = aspQVO3InitApi(&cfg);
    EXPECT_EQ(s, nullptr) << "case " << i;
    if (s) aspQVO3UninitApi(s);
    ++i;
  }
  EXPECT_EQ(aspQVO3InitApi(nullptr), nullptr);
  EXPECT_EQ(aspQVO3ResetApi(nullptr), 1);
  EXPECT_EQ(aspQVO3UninitApi(nullptr), 1);
  int32_t buf[480] = {};
  EXPECT_EQ(aspQVO3ProcessApi(nullptr, buf, buf), 1);
  const objQVO3Config ok = asp_test::HandlerChainConfig(480);
  objQVO3* s = aspQVO3InitApi(&ok);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(aspQVO3ProcessApi(s, nullptr, buf), 1);
  EXPECT_EQ(aspQVO3ProcessApi(s, buf, nullptr), 1);
  aspQVO3UninitApi(s);
}

TEST(AspChain, BlockLengthFollowsRate) {
  EXPECT_EQ(aspQVO3BlockLength(48000, 0), 512);
  EXPECT_EQ(aspQVO3BlockLength(32000, 0), 256);
  EXPECT_EQ(aspQVO3BlockLength(16000, 0), 128);
  EXPECT_EQ(aspQVO3BlockLength(16000, 2), 256);
  EXPECT_EQ(aspQVO3BlockLength(44100, 0), 256);
  EXPECT_EQ(aspQVO3BlockLength(96000, 0), 1024);
  EXPECT_EQ(aspQVO3BlockLength(8000, 0), 0);
  EXPECT_EQ(aspQVO3BlockLength(192000, 0), 0);
}

// Every stage on, on three microphones with a tone and noise: the chain runs
// every frame, output stays finite and bounded, and reset keeps it usable.
TEST(AspChain, EveryStageOnRuns) {
  for (int frame : {480, 512, 1000}) {
    const objQVO3Config cfg = ChainEverythingConfig(frame);
    std::vector<std::vector<float>> in;
    for (int c = 0; c < 3; ++c) in.push_back(ChainTone(static_cast<size_t>(frame) * 200, 2e8 * (c + 1), 300.0 + 200 * c, c));
    // The second pass runs the same chain again after a reset (some stages
    // keep their state through it, so it need not repeat the first).
    for (int passes : {1, 2}) {
      const auto y = asp_test::RunChain(cfg, in, passes);
      ASSERT_EQ(y.size(), 3u);
      ASSERT_EQ(y[0].size(), in[0].size());
      double energy = 0.0;
      for (const auto& ch : y) {
        for (float v : ch) {
          ASSERT_TRUE(std::isfinite(v));
          ASSERT_LE(std::fabs(v), 2147483648.0f);
          energy += static_cast<double>(v) * v;
        }
      }
      EXPECT_GT(energy, 0.0) << frame << " pass " << passes;
      EXPECT_EQ(y[2], y[0]);
    }
  }
  // Each analysis path on its own, too.
  for (int path = 0; path < 3; ++path) {
    objQVO3Config cfg = ChainEverythingConfig(480);
    if (path >= 1) cfg.wind_switch = 0;
    if (path >= 2) cfg.stereo_switch = 0;
    cfg.ns_mode = static_cast<int16_t>(path == 2 ? 4 : path);
    std::vector<std::vector<float>> in;
    for (int c = 0; c < 3; ++c) in.push_back(ChainTone(480 * 300, 2e8, 500.0 * (c + 1), c + 10));
    const auto y = asp_test::RunChain(cfg, in);
    for (float v : y[0]) ASSERT_TRUE(std::isfinite(v)) << "path " << path;
  }
}

}  // namespace
