#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "asp_agc.h"
#include "asp_filters.h"
#include "asp_qvo3.h"
#include "asp_share.h"
#include "asp_test_util.h"
#include "asp_wnd.h"

namespace {

using namespace vxa::asp;

std::vector<float> ChainTone(size_t n, double amp, double freq, unsigned seed = 0) {
  std::vector<float> v(n);
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, amp * 0.01);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2.0 * M_PI * freq * i / 48000.0) + g(rng));
  return v;
}

// The crossover filters for numpy: two identical second-order Butterworth
// sections by the bilinear transform, K = tan(f x 3.1415926 / fs) and 1/K
// rounded to single precision, the square root of 2 written as 1.414.
const char kChainXoverPy[] =
    "def xover_sec(k, hp):\n"
    "  d = 1 + 1.414 * k + k * k\n"
    "  s = -1 if hp else 1\n"
    "  a1 = (2 - 2 * k * k) / d if hp else (2 * k * k - 2) / d\n"
    "  return [k * k / d, s * 2 * k * k / d, k * k / d, 1.0, a1, (1 - 1.414 * k + k * k) / d]\n"
    "def xover_sos(f, hp):\n"
    "  t = np.tan(f * 3.1415926 / 48000.0)\n"
    "  k = np.float32(1.0 / t if hp else t).astype(np.float64)\n"
    "  return np.array([xover_sec(k, hp)] * 2)\n";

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

// The sub-block divisor is read only by a gain control: with none switched
// on, a divisor that no gain control could use leaves the chain a plain copy.
TEST(AspChain, TheDivisorIsNotCheckedWithoutAGainControl) {
  for (float divisor : {0.5f, 1000.0f}) {
    objQVO3Config cfg = asp_test::HandlerChainConfig(512);
    cfg.agc_switch = 0;
    cfg.att_switch = 0;
    cfg.agc_divisor = divisor;
    std::vector<std::vector<float>> in(1, std::vector<float>(4 * 512));
    for (size_t i = 0; i < in[0].size(); ++i) in[0][i] = static_cast<float>(i + 1);
    const auto y = asp_test::RunChain(cfg, in);
    ASSERT_EQ(y[0].size(), in[0].size()) << divisor;
    for (size_t i = 0; i < y[0].size(); ++i) ASSERT_EQ(y[0][i], in[0][i]) << divisor << " " << i;
  }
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
      // 170-sample blocks: not a multiple of 8, and three of them would leave
      // the last 2 samples of every block out of the gain control.
      [](objQVO3Config& c) { c.agc_divisor = 3.0f; },
      [](objQVO3Config& c) { c.agc_divisor = NAN; },
      [](objQVO3Config& c) { c.device_variant = 5; },  // needs four inputs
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

// Without noise suppression the mode only picks the block length and the
// sample format (mode 2): any other mode, in range or not, runs the chain
// as mode 0 does, at 16 kHz as at 48 kHz.
TEST(AspChain, ModesOutsideTheSuppressorsRunWithoutIt) {
  for (const int rate : {48000, 16000}) {
    objQVO3Config base = asp_test::HandlerChainConfig(480);
    base.sample_rate = rate;
    std::vector<float> in(480 * 60);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::round(4e8 * std::sin(0.05 * i) * std::sin(0.0007 * i));
    const auto want = asp_test::RunChain(base, {in});
    ASSERT_EQ(want.size(), 1u);
    for (const int16_t mode : {1, 3, 4, 5, 7, -1, 300}) {
      objQVO3Config c = base;
      c.ns_mode = mode;
      EXPECT_EQ(asp_test::RunChain(c, {in}), want) << "rate " << rate << " mode " << mode;
    }
  }
}

// Divisors whose sub-blocks tile the block are taken (0 stands for 1): with
// 2 or 4 the gain is decided per 256 or 128 samples, so a burst half-way
// through a block is met earlier than with one decision a block.
TEST(AspChain, SubBlockDivisorsThatTileTheBlockAreTaken) {
  std::vector<float> in(480 * 80, 0.0f);
  for (size_t i = 0; i < in.size(); ++i) {
    const double a = i < 480 * 40 + 256 ? 2e7 : 1.5e9;
    in[i] = static_cast<float>(std::round(a * std::sin(0.031 * i)));
  }
  std::map<float, std::vector<float>> out;
  for (const float divisor : {0.0f, 1.0f, 2.0f, 4.0f}) {
    objQVO3Config c = asp_test::HandlerChainConfig(480);
    c.agc_divisor = divisor;
    const auto y = asp_test::RunChain(c, {in});
    ASSERT_EQ(y.size(), 1u) << divisor;
    out[divisor] = y[0];
  }
  EXPECT_EQ(out[0.0f], out[1.0f]);
  EXPECT_NE(out[2.0f], out[1.0f]);
  EXPECT_NE(out[4.0f], out[2.0f]);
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

// Integer-valued tone, so that the int32 frames the chain sees hold exactly
// the floats a reference run starts from.
std::vector<float> ChainIntTone(size_t n, double amp, double freq) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(std::trunc(amp * std::sin(2.0 * M_PI * freq * i / 48000.0)));
  return v;
}

// Level in dB of the last `tail` samples of y relative to the same samples
// of x (RMS, so that sample peaks missing a tone's crest do not matter).
double ChainTailGainDb(const std::vector<float>& y, const std::vector<float>& x, size_t tail) {
  double ey = 0.0, ex = 0.0;
  for (size_t i = y.size() - tail; i < y.size(); ++i) {
    ey += static_cast<double>(y[i]) * y[i];
    ex += static_cast<double>(x[i]) * x[i];
  }
  return 10.0 * std::log10(ey / ex);
}

// The configurable high-pass filter and three rows of equaliser set 1 run on
// every output channel, each channel with its own filters: the chain's output
// equals the modules run on their own in the same order.
TEST(AspChain, HighPassAndEqualiserRowsRunOnEveryChannel) {
  objQVO3Config cfg = asp_test::HandlerChainConfig(512);
  cfg.agc_switch = cfg.att_switch = 0;
  cfg.in_channels = cfg.out_channels = cfg.delivered_channels = 2;
  cfg.hpf_switch = 1;
  cfg.hpf_cutoff = 150.0f;
  cfg.iir1_switch = 1;
  cfg.iir1_count = 3;
  const int16_t types[3] = {0, 1, 4};
  const float freqs[3] = {1000.0f, 400.0f, 100.0f}, gains[3] = {6.0f, -4.0f, 0.0f};
  for (int r = 0; r < 3; ++r) {
    cfg.iir1_type[r] = types[r];
    cfg.iir1_freq[r] = freqs[r];
    cfg.iir1_gain[r] = gains[r];
    cfg.iir1_q[r] = 0.8f;
  }
  std::vector<std::vector<float>> in = {ChainIntTone(512 * 20, 3e7, 90.0), ChainIntTone(512 * 20, 2e7, 1100.0)};
  for (size_t i = 0; i < in[0].size(); ++i) in[0][i] += std::trunc(1e7 * std::sin(i * 0.3));
  const auto y = asp_test::RunChain(cfg, in);
  ASSERT_EQ(y.size(), 2u);

  objHPF* hpf[2] = {asp_hpf_init_api2(48000, 150.0f), asp_hpf_init_api2(48000, 150.0f)};
  objIIREQ* eq[2][3];
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 3; ++r) eq[c][r] = asp_iir_eq_init(types[r], 48000, freqs[r], gains[r], 0.8f);
  std::vector<float> frame(1024);
  for (size_t fr = 0; fr < in[0].size() / 512; ++fr) {
    for (int c = 0; c < 2; ++c) std::copy_n(in[c].begin() + fr * 512, 512, frame.begin() + c * 512);
    ASSERT_EQ(asp_hpf_process_api(hpf, frame.data(), objHPFParam{512, 2}), 0);
    for (int c = 0; c < 2; ++c) {
      for (int r = 0; r < 3; ++r) ASSERT_EQ(asp_iir_eq_process(eq[c][r], frame.data() + c * 512, 512), 0);
      for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(y[c][fr * 512 + i], static_cast<float>(static_cast<int32_t>(frame[c * 512 + i])))
            << "channel " << c << " sample " << fr * 512 + i;
      }
    }
  }
  for (int c = 0; c < 2; ++c) {
    asp_hpf_uninit_api(hpf[c]);
    for (int r = 0; r < 3; ++r) asp_iir_eq_uninit(eq[c][r]);
  }
}

// Two channels share one gain: a loud and a quiet channel keep their ratio,
// and the loud channel's level limits the gain to
// 10 x 10^(-(level - 150) / (20 x 1.5)) (above the floor of 5).
TEST(AspChain, SharedGainFollowsTheLevelDependentLimit) {
  objQVO3Config cfg = asp_test::HandlerChainConfig(512);
  cfg.in_channels = cfg.out_channels = cfg.delivered_channels = 2;
  const size_t len = 512 * 300;
  const std::vector<std::vector<float>> loud = {ChainIntTone(len, 1e8, 1000.0), ChainIntTone(len, 2.5e7, 3000.0)};
  const auto y = asp_test::RunChain(cfg, loud);
  ASSERT_EQ(y.size(), 2u);
  const double level = 20.0 * std::log10(1e8 / std::sqrt(2.0));
  const double limit_db = 20.0 * std::log10(10.0 * std::pow(10.0, -(level - 150.0) / 30.0));
  EXPECT_NEAR(ChainTailGainDb(y[0], loud[0], 24000), limit_db, 0.3);
  EXPECT_NEAR(ChainTailGainDb(y[1], loud[1], 24000), limit_db, 0.3);
  // Attenuation off, and quieter tones far below the target: the full
  // maximum gain of 10 (20 dB) on both.
  cfg.att_switch = 0;
  const std::vector<std::vector<float>> soft = {ChainIntTone(len, 3e7, 1000.0), ChainIntTone(len, 7.5e6, 3000.0)};
  const auto z = asp_test::RunChain(cfg, soft);
  EXPECT_NEAR(ChainTailGainDb(z[0], soft[0], 24000), 20.0, 0.3);
  EXPECT_NEAR(ChainTailGainDb(z[1], soft[1], 24000), 20.0, 0.3);
}

// Multi-band gain control on two channels, bands split at 1 kHz, after a
// +6 dB peak at 6 kHz in equaliser set 1: a low tone gets band 0's maximum
// gain, the high tone 6 dB plus band 1's; with attenuation on, the level
// limits band 1 (down to its floor of 1) and leaves band 0 alone.
TEST(AspChain, MultiBandGainPerBand) {
  objQVO3Config cfg = asp_test::HandlerChainConfig(512);
  cfg.agc_switch = 0;
  cfg.in_channels = cfg.out_channels = cfg.delivered_channels = 2;
  cfg.mbagc_switch = 1;
  cfg.agc_bands = 2;
  cfg.xover_freq[0] = 1000.0f;
  for (int b = 0; b < 2; ++b) {
    cfg.band_target_a[b] = cfg.band_target_b[b] = 2.0e9f;
    cfg.band_max_gain_a[b] = cfg.band_max_gain_b[b] = b == 0 ? 2.0f : 4.0f;
    cfg.band_knee[b] = 2.0f;
    cfg.band_release[b] = 50.0f;
  }
  cfg.att_threshold = 100.0f;
  cfg.att_floor = 1.0f;
  cfg.iir1_switch = 1;
  cfg.iir1_count = 1;
  cfg.iir1_type[0] = 0;
  cfg.iir1_freq[0] = 6000.0f;
  cfg.iir1_gain[0] = 6.0f;
  cfg.iir1_q[0] = 1.0f;
  const size_t len = 512 * 300;
  const std::vector<std::vector<float>> in = {ChainIntTone(len, 1e7, 200.0), ChainIntTone(len, 1e7, 6000.0)};
  const struct {
    int16_t att;
    double low_db, high_db;
  } cases[] = {{0, 6.02, 18.04}, {1, 6.02, 6.0}};
  for (const auto& c : cases) {
    cfg.att_switch = c.att;
    const auto y = asp_test::RunChain(cfg, in);
    ASSERT_EQ(y.size(), 2u);
    EXPECT_NEAR(ChainTailGainDb(y[0], in[0], 24000), c.low_db, 0.3) << "attenuation " << c.att;
    EXPECT_NEAR(ChainTailGainDb(y[1], in[1], 24000), c.high_db, 0.3) << "attenuation " << c.att;
  }
}

// Multi-band gain control at its band-count limits, one band and five: with
// every band far below its target each band gets its own maximum gain, so a
// tone's gain is |sum over bands of gain x band response| at its frequency.
// The band responses come from scipy (sosfreqz of the fourth-order crossover
// sections, K = tan(pi f / fs), band i = the high-passes below it, its
// low-pass, then the all-passes above); the tones' levels from numpy's FFT.
TEST(AspChain, MultiBandGainAtOneAndFiveBands) {
  const float xover[4] = {300.0f, 1000.0f, 3000.0f, 8000.0f};
  const float gains[5] = {1.5f, 2.0f, 3.0f, 4.0f, 6.0f};
  const double tones[5] = {100.0, 600.0, 1800.0, 5000.0, 14000.0};
  const size_t len = 512 * 300;
  std::vector<float> x(len);
  for (size_t i = 0; i < len; ++i) {
    double v = 0.0;
    for (double f : tones) v += 2e6 * std::sin(2.0 * M_PI * f * i / 48000.0);
    x[i] = static_cast<float>(std::trunc(v));
  }
  const std::string dir = asp_test::ScratchDir();
  asp_test::WriteFloats(dir + "/mb_in.f32", x);
  for (const int bands : {1, kQvo3MaxBands}) {
    objQVO3Config cfg = asp_test::HandlerChainConfig(512);
    cfg.agc_switch = cfg.att_switch = 0;
    cfg.mbagc_switch = 1;
    cfg.agc_bands = bands;
    for (int b = 0; b < 5; ++b) {
      cfg.xover_freq[b < 4 ? b : 3] = xover[b < 4 ? b : 3];
      cfg.band_target_a[b] = cfg.band_target_b[b] = 2.0e9f;
      cfg.band_max_gain_a[b] = cfg.band_max_gain_b[b] = gains[b];
      cfg.band_knee[b] = 2.0f;
      cfg.band_release[b] = 50.0f;
    }
    const auto y = asp_test::RunChain(cfg, {x});
    ASSERT_EQ(y.size(), 1u);
    asp_test::WriteFloats(dir + "/mb_out.f32", y[0]);
    const auto r = asp_test::ParseNumbers(asp_test::RunPython(
        "import numpy as np\n"
        "from scipy import signal\n" +
        std::string(kChainXoverPy) +
        "B = " + std::to_string(bands) + "\n"
        "fc = [300.0, 1000.0, 3000.0, 8000.0][:B - 1]\n"
        "g = [1.5, 2.0, 3.0, 4.0, 6.0][:B]\n"
        "tones = [100.0, 600.0, 1800.0, 5000.0, 14000.0]\n"
        "resp = lambda f, hp: signal.sosfreqz(xover_sos(f, hp), worN=tones, fs=48000.0)[1]\n"
        "LP = [resp(f, False) for f in fc]; HP = [resp(f, True) for f in fc]\n"
        "H = np.zeros(len(tones), complex)\n"
        "for i in range(B):\n"
        "  h = np.ones(len(tones), complex)\n"
        "  for j in range(i): h = h * HP[j]\n"
        "  if i < B - 1:\n"
        "    h = h * LP[i]\n"
        "    for j in range(i + 1, B - 1): h = h * (LP[j] + HP[j])\n"
        "  H += g[i] * h\n"
        "x = np.fromfile('" + dir + "/mb_in.f32', np.float32).astype(np.float64)[-48000:]\n"
        "y = np.fromfile('" + dir + "/mb_out.f32', np.float32).astype(np.float64)[-48000:]\n"
        "X, Y = np.abs(np.fft.rfft(x)), np.abs(np.fft.rfft(y))\n"
        "k = np.array(tones).astype(int)\n"
        "print(' '.join(str(v) for v in 20 * np.log10(Y[k] / X[k] / np.abs(H))))\n"));
    ASSERT_EQ(r.size(), 5u);
    for (int t = 0; t < 5; ++t) EXPECT_NEAR(r[t], 0.0, 0.05) << bands << " bands, tone " << tones[t] << " Hz";
  }
}

// The band count matters only to the multi-band gain control: with the
// single-band one, any count (0 as in the handler's configuration, negative,
// above five) gives sixteen microphones that carry the same signal the same
// output as one microphone, since all channels share one gain.
TEST(AspChain, SingleBandGainIgnoresTheBandCount) {
  const size_t len = 512 * 40;
  std::vector<float> x = ChainIntTone(len, 1e8, 1000.0);
  for (size_t i = len / 2; i < len; ++i) x[i] = std::trunc(x[i] * 0.05f);
  const auto mono = asp_test::RunChain(asp_test::HandlerChainConfig(480), {x});
  ASSERT_EQ(mono.size(), 1u);
  for (const int bands : {0, -1, 9}) {
    objQVO3Config cfg = asp_test::HandlerChainConfig(480);
    cfg.agc_bands = bands;
    cfg.in_channels = cfg.out_channels = cfg.delivered_channels = kQvo3MaxChannels;
    const auto y = asp_test::RunChain(cfg, std::vector<std::vector<float>>(kQvo3MaxChannels, x));
    ASSERT_EQ(y.size(), static_cast<size_t>(kQvo3MaxChannels)) << bands;
    for (int c = 0; c < kQvo3MaxChannels; ++c) EXPECT_EQ(y[c], mono[0]) << "band count " << bands << " channel " << c;
  }
}

// Reset returns every stage it covers to its initial state: with frames of
// one block the FIFOs are empty between calls, so a run after a reset repeats
// the first run exactly. (The gain control keeps its buffers and ceiling
// through a reset, so it stays off here.)
TEST(AspChain, ResetRepeatsTheFirstRun) {
  objQVO3Config base = asp_test::HandlerChainConfig(512);
  base.agc_switch = base.att_switch = 0;
  base.in_channels = base.out_channels = base.delivered_channels = 2;
  base.ns_switch = 1;
  base.ns_mode = 1;
  base.hpf_switch = 1;
  base.hpf_cutoff = 100.0f;
  base.iir1_switch = 1;
  base.iir1_count = 1;
  base.iir1_freq[0] = 2000.0f;
  base.iir1_gain[0] = 4.0f;
  base.iir1_q[0] = 1.0f;
  for (float& p : base.ns_params) p = 1.5f;
  const std::vector<std::function<void(objQVO3Config&)>> paths = {
      [](objQVO3Config&) {},
      [](objQVO3Config& c) {
        c.stereo_switch = 1;
        c.stereo_left = 0;
        c.stereo_right = 1;
      },
      [](objQVO3Config& c) {
        c.bf_switch = 1;
        c.out_channels = c.delivered_channels = 1;
      },
  };
  std::vector<std::vector<float>> in;
  for (int c = 0; c < 2; ++c) {
    in.push_back(ChainTone(512 * 60, 2e8, 300.0 + 700.0 * c, c + 3));
    for (size_t i = 0; i < in[c].size(); ++i) in[c][i] *= static_cast<float>(0.5 + 0.5 * std::sin(i * 1e-3));
  }
  int i = 0;
  for (const auto& path : paths) {
    objQVO3Config cfg = base;
    path(cfg);
    const auto once = asp_test::RunChain(cfg, in, 1);
    const auto twice = asp_test::RunChain(cfg, in, 2);
    ASSERT_EQ(once.size(), twice.size());
    for (size_t c = 0; c < once.size(); ++c) EXPECT_EQ(once[c], twice[c]) << "path " << i << " channel " << c;
    ++i;
  }
}

// Reset forgets the smoothed block level that sets the level-dependent gain
// limit: right after a loud passage (about 175 dB, a limit of 5) and a reset,
// a quiet tone (about 137 dB) is lifted with the full maximum gain of 10 as on
// a new chain, not with the limit the old level would still give for some 20
// blocks.
TEST(AspChain, ResetForgetsTheBlockLevel) {
  const objQVO3Config cfg = asp_test::HandlerChainConfig(512);
  const std::vector<float> loud = ChainTone(512 * 60, 1.5e9, 440.0, 1);
  const std::vector<float> quiet = ChainTone(512 * 30, 1e7, 440.0, 2);
  auto run = [&](objQVO3* s, const std::vector<float>& x) {
    std::vector<float> y;
    std::vector<int32_t> in(512), out(512);
    for (size_t b = 0; b + 512 <= x.size(); b += 512) {
      for (int i = 0; i < 512; ++i) in[i] = static_cast<int32_t>(x[b + i]);
      EXPECT_EQ(aspQVO3ProcessApi(s, in.data(), out.data()), 0);
      y.insert(y.end(), out.begin(), out.end());
    }
    return y;
  };
  auto peak = [](const std::vector<float>& y, int from, int to) {
    double p = 0.0;
    for (int i = from * 512; i < to * 512; ++i) p = std::fmax(p, std::fabs(y[i]));
    return p;
  };
  objQVO3* fresh = aspQVO3InitApi(&cfg);
  objQVO3* reused = aspQVO3InitApi(&cfg);
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(reused, nullptr);
  ASSERT_EQ(aspQVO3ResetApi(fresh), 0);
  ASSERT_EQ(aspQVO3ResetApi(reused), 0);
  run(reused, loud);
  ASSERT_EQ(aspQVO3ResetApi(reused), 0);
  const auto want = run(fresh, quiet);
  const auto got = run(reused, quiet);
  aspQVO3UninitApi(fresh);
  aspQVO3UninitApi(reused);
  const double in_peak = peak(quiet, 0, 30);
  EXPECT_NEAR(peak(want, 10, 20) / in_peak, 10.0, 0.5);
  EXPECT_NEAR(peak(got, 10, 20) / peak(want, 10, 20), 1.0, 0.03);
}

// Reset restarts the gain control and the block level: through a loud
// passage, a reset and a quiet passage the chain's output is that of one gain
// control (its own rules are checked against numpy) created with the
// handler's values, given each block's level-dependent limit from the
// smoothed block level, and reset, level and all, where the chain is.
TEST(AspChain, ResetRestartsTheGainControl) {
  const objQVO3Config cfg = asp_test::HandlerChainConfig(512);
  objQVO3* s = aspQVO3InitApi(&cfg);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(aspQVO3ResetApi(s), 0);
  objAGC* agc = asp_agc_init_api(512, 1050000000.0f, 10.0f, 2.0f, 2400.0f, 0.0f, 0.0f, 0, 0);
  ASSERT_NE(agc, nullptr);
  asp_agc_attenuation_param_set(agc, 150.0f, 1.5f, 5.0f);
  ASSERT_EQ(asp_agc_reset_api(agc), 0);
  float level = 0.0f;
  const std::vector<float> loud = ChainTone(512 * 40, 1.5e9, 440.0, 1);
  const std::vector<float> quiet = [] {
    std::vector<float> q(512 * 10);
    for (size_t i = 0; i < q.size(); ++i) q[i] = static_cast<float>(std::lround(60.0 * std::sin(0.05 * i)));
    return q;
  }();
  std::vector<int32_t> in(512), out(512);
  std::vector<float> x(512), want(512);
  for (const std::vector<float>* part : {&loud, &quiet}) {
    if (part == &quiet) {
      ASSERT_EQ(aspQVO3ResetApi(s), 0);
      ASSERT_EQ(asp_agc_reset_api(agc), 0);
      level = 0.0f;
    }
    for (size_t b = 0; b + 512 <= part->size(); b += 512) {
      for (int i = 0; i < 512; ++i) {
        in[i] = static_cast<int32_t>((*part)[b + i]);
        x[i] = static_cast<float>(in[i]);
      }
      ASSERT_EQ(aspQVO3ProcessApi(s, in.data(), out.data()), 0);
      const double v = 0.95 * level + 0.05 * asp_calc_rms(x.data(), 512);
      level = static_cast<float>(v > -100.0 ? v : -100.0);
      asp_agc_attenuation_gain_calc(agc, level, 10.0f);
      std::copy(x.begin(), x.end(), agc->ana_buf + 512);
      ASSERT_EQ(asp_agc_calc_gain(agc, 1), 0);
      ASSERT_EQ(asp_agc_apply_gain_and_update_buffer(agc, agc->out_gain, want.data()), 0);
      asp_share_limit_range(want.data(), want.data(), 512);
      for (int i = 0; i < 512; ++i) {
        ASSERT_NEAR(out[i], std::trunc(want[i]), 1.0 + 1e-6 * std::fabs(want[i])) << (part == &quiet) << " " << b + i;
      }
    }
  }
  asp_agc_uninit_api(agc);
  aspQVO3UninitApi(s);
}

// A sample of 2^31 after the input gain is clamped to the limiter's ceiling.
TEST(AspChain, OverloadIsClampedToTheLimit) {
  objQVO3Config cfg = asp_test::HandlerChainConfig(512);
  cfg.agc_switch = cfg.att_switch = 0;
  cfg.input_gain = 2.0f;
  const auto y = asp_test::RunChain(cfg, {std::vector<float>(512 * 2, 1073741824.0f)});
  ASSERT_EQ(y.size(), 1u);
  for (float v : y[0]) ASSERT_EQ(v, 2147483008.0f);
}

// Noise-suppression mode 2 exchanges float words: each channel's floats come
// back bit for bit (fractions and signs kept, no input gain), clamped only at
// the limiter's ceiling, behind the output buffer's pre-fill: none for 512-
// sample frames at 48 kHz, 480 samples for 480-sample frames, and 128 samples
// for 128-sample frames at 16 kHz, where mode 2 makes the block 256 samples.
TEST(AspChain, FloatModePassesTheWordsUnchanged) {
  struct Case {
    int rate, frame;
    size_t delay;
  };
  for (const Case& t : {Case{48000, 512, 0}, Case{48000, 480, 480}, Case{16000, 128, 128}}) {
    objQVO3Config cfg = asp_test::HandlerChainConfig(t.frame);
    cfg.agc_switch = cfg.att_switch = 0;
    cfg.sample_rate = t.rate;
    cfg.ns_mode = 2;
    cfg.input_gain = 2.0f;
    cfg.in_channels = cfg.out_channels = 2;
    cfg.delivered_channels = 3;
    objQVO3* s = aspQVO3InitApi(&cfg);
    ASSERT_NE(s, nullptr) << t.rate << " " << t.frame;
    ASSERT_EQ(aspQVO3ResetApi(s), 0);
    const int f = t.frame, calls = 12;
    std::vector<std::vector<float>> x(2, std::vector<float>(static_cast<size_t>(f) * calls));
    for (int c = 0; c < 2; ++c) {
      for (size_t i = 0; i < x[c].size(); ++i) {
        x[c][i] = static_cast<float>((c ? -1.0 : 1.0) * (1e5 * std::sin(0.013 * i + c) + 0.37 * (i % 7)));
      }
    }
    x[0][100] = 3.0e9f;
    x[1][101] = -3.0e9f;
    std::vector<std::vector<float>> y(3);
    std::vector<int32_t> in(2 * f), out(3 * f);
    for (int call = 0; call < calls; ++call) {
      for (int c = 0; c < 2; ++c) std::memcpy(in.data() + c * f, x[c].data() + call * f, sizeof(float) * f);
      ASSERT_EQ(aspQVO3ProcessApi(s, in.data(), out.data()), 0);
      for (int c = 0; c < 3; ++c) {
        std::vector<float> part(f);
        std::memcpy(part.data(), out.data() + c * f, sizeof(float) * f);
        y[c].insert(y[c].end(), part.begin(), part.end());
      }
    }
    aspQVO3UninitApi(s);
    for (int c = 0; c < 3; ++c) {
      const std::vector<float>& src = x[c == 2 ? 0 : c];
      for (size_t i = 0; i < y[c].size(); ++i) {
        float want = i < t.delay ? 0.0f : src[i - t.delay];
        if (want > 2147483000.0f) want = 2147483008.0f;
        if (want < -2147483000.0f) want = -2147483008.0f;
        ASSERT_EQ(y[c][i], want) << t.rate << "/" << t.frame << " channel " << c << " sample " << i;
      }
    }
  }
}

}  // namespace

namespace {

using namespace vxa::asp;

// Two microphones, two outputs, the stereo path with the fault monitor and
// nothing else: each output is its microphone through the transforms.
objQVO3Config HandlerChainConfigFor2() {
  objQVO3Config c = asp_test::HandlerChainConfig(512);
  c.in_channels = c.out_channels = c.delivered_channels = 2;
  c.agc_switch = c.att_switch = 0;
  c.device_variant = 0;
  c.stereo_switch = 1;
  c.fault_switch = 1;
  c.stereo_left = 0;
  c.stereo_right = 1;
  return c;
}

// The fault monitor in the stereo path, two microphones, the second
// one at several levels beside a first one of 140 dB (noise of RMS 1e7 on
// the 2^31 scale): a microphone counts as faulty after more than 200 blocks
// quieter than 100 dB and more than 10 dB below the loudest, and the right
// output then moves to the last healthy microphone, the first one. A silent
// microphone is faulty from its 201st block on.
TEST(AspChain, FaultMonitorMovesTheStereoRightChannel) {
  const int n = 512, blocks = 300;
  objQVO3Config cfg = HandlerChainConfigFor2();
  const struct {
    double rms1;
    bool faulty;
  } cases[] = {
      {0.0, true},    // silent
      {1e4, true},    // 80 dB
      {3e6, false},   // 129.5 dB: 10 dB down but above 100 dB
      {2e6, false},   // 126 dB
  };
  for (const auto& c : cases) {
    std::mt19937 rng(9);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<std::vector<float>> in(2, std::vector<float>(static_cast<size_t>(blocks) * n));
    for (size_t i = 0; i < in[0].size(); ++i) {
      in[0][i] = static_cast<float>(std::round(1e7 * g(rng)));
      in[1][i] = static_cast<float>(std::round(c.rms1 * g(rng)));
    }
    const auto out = asp_test::RunChain(cfg, in);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[1].size(), in[0].size());
    auto same_block = [&](int b) {
      for (int i = b * n; i < (b + 1) * n; ++i) {
        if (out[1][i] != out[0][i]) return false;
      }
      return true;
    };
    EXPECT_EQ(same_block(blocks - 1), c.faulty) << c.rms1;
    EXPECT_FALSE(same_block(150)) << c.rms1;
    if (c.rms1 == 0.0) {
      int first = -1;
      for (size_t i = 0; i < out[1].size() && first < 0; ++i) {
        if (out[1][i] != 0.0f) first = static_cast<int>(i / n);
      }
      // Frames of one block leave in the same call: the 201st block
      // (index 200) is the first with the first microphone on the right.
      EXPECT_EQ(first, 200);
      EXPECT_FALSE(same_block(200));  // its overlap still holds the silence
      EXPECT_TRUE(same_block(202));
    }
  }
}

// Reset clears the fault monitor's counters: a microphone silent long enough
// to saturate its counter, then heard again after a reset, plays on its own
// output at once instead of waiting the 200 blocks a kept counter would
// take to fall back under the fault line.
TEST(AspChain, ResetClearsTheFaultCounters) {
  const int n = 512, before = 600, after = 60;
  objQVO3Config cfg = HandlerChainConfigFor2();
  objQVO3* s = aspQVO3InitApi(&cfg);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(aspQVO3ResetApi(s), 0);
  std::mt19937 rng(4);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<int32_t> in(2 * n), out(2 * n);
  auto run = [&](bool second_heard) {
    for (int i = 0; i < n; ++i) {
      in[i] = static_cast<int32_t>(std::lround(1e7 * g(rng)));
      in[n + i] = second_heard ? static_cast<int32_t>(std::lround(1e7 * g(rng))) : 0;
    }
    return aspQVO3ProcessApi(s, in.data(), out.data());
  };
  for (int b = 0; b < before; ++b) ASSERT_EQ(run(false), 0);
  ASSERT_TRUE(std::equal(out.begin(), out.begin() + n, out.begin() + n)) << "the silent microphone is faulty";
  ASSERT_EQ(aspQVO3ResetApi(s), 0);
  for (int b = 0; b < after; ++b) {
    ASSERT_EQ(run(true), 0);
    if (b >= 2) {
      ASSERT_FALSE(std::equal(out.begin(), out.begin() + n, out.begin() + n)) << "block " << b << " after the reset";
    }
  }
  aspQVO3UninitApi(s);
}

}  // namespace

namespace {

using namespace vxa::asp;

// Noise with a tone that comes and goes, on each of `channels` microphones,
// integer-valued for the chain's int32 frames.
std::vector<std::vector<float>> PathInput(int channels, int blocks, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<std::vector<float>> in(channels, std::vector<float>(static_cast<size_t>(blocks) * 512));
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i < in[c].size(); ++i) {
      const double tone = (i / 9600) % 2 ? 3e7 * std::sin(2.0 * M_PI * (700.0 + 300.0 * c) * i / 48000.0) : 0.0;
      in[c][i] = static_cast<float>(std::round(2e6 * (1 + c) * g(rng) + tone));
    }
  }
  return in;
}

objQVO3Config PathConfig(int channels, int16_t ns_mode) {
  objQVO3Config c = asp_test::HandlerChainConfig(512);
  c.in_channels = c.out_channels = c.delivered_channels = channels;
  c.agc_switch = c.att_switch = 0;
  c.device_variant = 0;
  c.ns_switch = 1;
  c.ns_mode = ns_mode;
  for (float& p : c.ns_params) p = 2.0f;
  return c;
}

double PathMaxDiff(const std::vector<float>& a, const std::vector<float>& b) {
  double d = 0.0, top = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    d = std::fmax(d, std::fabs(static_cast<double>(a[i]) - b[i]));
    top = std::fmax(top, std::fabs(static_cast<double>(b[i])));
  }
  return a.size() == b.size() && top > 0.0 ? d / top : 1.0;
}

// The same suppressor behind each path: with unit weights the beamformer
// path hands channel 0's spectrum to noise suppression, and the stereo path
// (no low-band crossover) the left and right microphones' spectra, so both
// give what the plain path gives for those channels, whether the overlap-add
// is the suppressor's own or the plain path's (in mode 3 the stereo path
// only: the beamformer path applies no noise ceiling). Every output channel
// is processed in every block, also in mode 3.
TEST(AspChain, SuppressionGivesTheSameSamplesBehindEachPath) {
  const auto in = PathInput(2, 80, 4);
  for (int16_t mode : {int16_t{1}, int16_t{3}}) {
    const auto plain = asp_test::RunChain(PathConfig(2, mode), in);
    ASSERT_EQ(plain.size(), 2u);
    objQVO3Config bcfg = PathConfig(1, mode);
    bcfg.in_channels = 2;
    bcfg.bf_switch = 1;
    const auto beam = asp_test::RunChain(bcfg, in);
    ASSERT_EQ(beam.size(), 1u);
    // The beamformer path puts no ceiling on the mode-3 noise estimate.
    if (mode == 1) {
      EXPECT_LT(PathMaxDiff(beam[0], plain[0]), 1e-5) << "beamformer path";
    } else {
      EXPECT_GT(PathMaxDiff(beam[0], plain[0]), 1e-3) << "beamformer path, mode 3";
    }
    objQVO3Config scfg = PathConfig(2, mode);
    scfg.stereo_switch = 1;
    scfg.stereo_left = 0;
    scfg.stereo_right = 1;
    const auto stereo = asp_test::RunChain(scfg, in);
    ASSERT_EQ(stereo.size(), 2u);
    for (int c = 0; c < 2; ++c) EXPECT_LT(PathMaxDiff(stereo[c], plain[c]), 1e-5) << "stereo path, channel " << c;
    // Suppression changed the signal, and differently on each channel.
    EXPECT_GT(PathMaxDiff(plain[0], in[0]), 1e-2);
    EXPECT_GT(PathMaxDiff(plain[1], in[1]), 1e-2);
    // Swapped microphones swap the outputs.
    scfg.stereo_left = 1;
    scfg.stereo_right = 0;
    const auto swapped = asp_test::RunChain(scfg, in);
    for (int c = 0; c < 2; ++c) EXPECT_LT(PathMaxDiff(swapped[c], plain[1 - c]), 1e-5) << "swapped, channel " << c;
    // Variant 0 has no equaliser table: with the spectral equaliser on, the
    // stereo path equalises into the suppressors' spectra and nothing changes.
    scfg.stereo_left = 0;
    scfg.stereo_right = 1;
    scfg.fft_eq_switch = 1;
    const auto eq = asp_test::RunChain(scfg, in);
    for (int c = 0; c < 2; ++c) EXPECT_LT(PathMaxDiff(eq[c], plain[c]), 1e-5) << "equaliser on, channel " << c;
  }
}

// A suppression type without settings (above 4, or negative) is taken: its
// factors and floors are 0, so once the start-up estimate is replaced its
// noise estimate is 0 and the gain is 1 in every bin. Behind the plain path
// such a suppressor leaves a noisy signal's spectrum as the chain without
// suppression gives it (Welch spectra from scipy), while type 4 on the same
// input lowers the noise between the tone bursts.
TEST(AspChain, SuppressionTypesWithoutSettingsPassTheSpectrum) {
  const auto in = PathInput(1, 240, 11);
  objQVO3Config plain_cfg = PathConfig(1, 0);
  plain_cfg.ns_switch = 0;
  const auto plain = asp_test::RunChain(plain_cfg, in);
  ASSERT_EQ(plain.size(), 1u);
  const std::string dir = asp_test::ScratchDir();
  asp_test::WriteFloats(dir + "/untyped_plain.f32", plain[0]);
  for (const int16_t mode : {int16_t{5}, int16_t{7}, int16_t{-1}, int16_t{4}}) {
    for (const int16_t wiener : {int16_t{0}, int16_t{1}}) {
      objQVO3Config c = PathConfig(1, mode);
      c.wiener_switch = wiener;
      const auto y = asp_test::RunChain(c, in);
      ASSERT_EQ(y.size(), 1u) << "mode " << mode;
      const std::string name = dir + "/untyped_" + std::to_string(mode) + "_" + std::to_string(wiener) + ".f32";
      asp_test::WriteFloats(name, y[0]);
      // Skips the first 40 blocks (start-up, and the one block after it that
      // still meets the start-up estimate); the noise-only stretches are the
      // odd 9600-sample periods of the input.
      const auto r = asp_test::ParseNumbers(asp_test::RunPython(
          "import numpy as np\n"
          "from scipy import signal\n"
          "x = np.fromfile('" + dir + "/untyped_plain.f32', np.float32).astype(np.float64)\n"
          "y = np.fromfile('" + name + "', np.float32).astype(np.float64)\n"
          "s = 40 * 512\n"
          "c = signal.correlate(y[s:], x[s:], mode='full', method='fft')\n"
          "lag = int(np.argmax(c)) - (len(x) - s - 1)\n"
          "xa, ya = x[s:len(x) - lag], y[s + lag:]\n"
          "f, px = signal.welch(xa, 48000, nperseg=1024)\n"
          "f, py = signal.welch(ya, 48000, nperseg=1024)\n"
          "band = (f >= 100) & (f <= 20000)\n"
          "d = 10 * np.log10(py[band] / px[band])\n"
          "quiet = ((np.arange(s, len(x) - lag) // 9600) % 2 == 0)\n"
          "w = 40.0 / 41.0 if " + std::to_string(wiener) + " else 1.0\n"
          "e0 = np.max(np.abs(y[512:19 * 512] - w * x[:18 * 512])) / np.max(np.abs(x[:18 * 512]))\n"
          "print(np.max(np.abs(d)), 10 * np.log10(np.mean(ya[quiet] ** 2) / np.mean(xa[quiet] ** 2)), lag, e0)\n"));
      ASSERT_EQ(r.size(), 4u);
      // One block of delay behind the suppressor's overlap-add.
      EXPECT_EQ(r[2], 512.0) << "mode " << mode << " wiener " << wiener;
      if (mode == 4) {
        EXPECT_LT(r[1], -3.0) << "type 4 suppresses the noise, wiener " << wiener;
      } else {
        EXPECT_LT(r[0], 0.01) << "mode " << mode << " wiener " << wiener;
        EXPECT_LT(std::fabs(r[1]), 0.01) << "mode " << mode << " wiener " << wiener;
        // Start-up holds no gain at its floor for these types: with the
        // a-priori SNR at its reset value of 40 the log-spectral-amplitude
        // gain is limited to 1, the Wiener gain is 40/41.
        EXPECT_LT(r[3], 1e-4) << "start-up, mode " << mode << " wiener " << wiener;
      }
    }
  }
}

// The stereo path on three microphones, left 0 and right 2, crossover at
// 500 Hz. With the low-band switch on both outputs carry the low band of the
// microphone quietest below the crossover (microphone 1, until a rumble on
// it from block 100 hands the low band to microphone 2 over one block) and
// each side's own high band; with it off they carry microphones 0 and 2.
// The oracle filters with scipy's sosfilt on the fourth-order crossover
// coefficients (two Butterworth sections, K = tan(pi f / fs)) and applies the
// per-block choice and fade; the chain adds one block of delay.
TEST(AspChain, StereoLowBandComesFromTheQuietestMicrophone) {
  const int n = 512, blocks = 200;
  const size_t len = static_cast<size_t>(n) * blocks;
  std::vector<std::vector<float>> in(3, std::vector<float>(len));
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 1.0);
  for (size_t i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const double rumble1 = i >= 100u * n ? 4e8 * std::sin(2.0 * M_PI * 150.0 * t) : 0.0;
    in[0][i] = static_cast<float>(std::round(3e8 * std::sin(2.0 * M_PI * 80.0 * t) + 5e7 * std::sin(2.0 * M_PI * 3000.0 * t) + 1e6 * g(rng)));
    in[1][i] = static_cast<float>(std::round(2e7 * std::sin(2.0 * M_PI * 1200.0 * t) + rumble1 + 1e6 * g(rng)));
    in[2][i] = static_cast<float>(std::round(2e8 * std::sin(2.0 * M_PI * 100.0 * t) + 4e7 * std::sin(2.0 * M_PI * 6000.0 * t) + 1e6 * g(rng)));
  }
  const std::string dir = asp_test::ScratchDir();
  std::vector<float> all;
  for (const auto& c : in) all.insert(all.end(), c.begin(), c.end());
  asp_test::WriteFloats(dir + "/stx_in.f32", all);
  for (const int16_t on : {int16_t{1}, int16_t{0}}) {
    objQVO3Config cfg = asp_test::HandlerChainConfig(n);
    cfg.agc_switch = cfg.att_switch = 0;
    cfg.device_variant = 0;
    cfg.in_channels = 3;
    cfg.out_channels = cfg.delivered_channels = 2;
    cfg.stereo_switch = 1;
    cfg.stereo_left = 0;
    cfg.stereo_right = 2;
    cfg.stereo_xover_switch = on;
    cfg.stereo_xover_freq = 500.0f;
    const auto y = asp_test::RunChain(cfg, in);
    ASSERT_EQ(y.size(), 2u);
    std::vector<float> out = y[0];
    out.insert(out.end(), y[1].begin(), y[1].end());
    asp_test::WriteFloats(dir + "/stx_out.f32", out);
    const auto r = asp_test::ParseNumbers(asp_test::RunPython(
        "import numpy as np\n"
        "from scipy import signal\n" +
        std::string(kChainXoverPy) +
        "N, on = 512, " + std::to_string(on) + "\n"
        "x = np.fromfile('" + dir + "/stx_in.f32', np.float32).astype(np.float64).reshape(3, -1)\n"
        "y = np.fromfile('" + dir + "/stx_out.f32', np.float32).astype(np.float64).reshape(2, -1)\n"
        "lp, hp = xover_sos(500.0, False), xover_sos(500.0, True)\n"
        "low = np.array([signal.sosfilt(lp, c) for c in x])\n"
        "hl, hr = signal.sosfilt(hp, x[0]), signal.sosfilt(hp, x[2])\n"
        "want = np.zeros((2, x.shape[1])); prev = 0; picks = []\n"
        "F = np.arange(N) / N\n"
        "for b in range(x.shape[1] // N):\n"
        "  sl = slice(b * N, (b + 1) * N)\n"
        "  s = int(np.argmin([np.sum(low[c, sl] ** 2) for c in range(3)]))\n"
        "  lo = low[s, sl] if s == prev else low[s, sl] * F + low[prev, sl] * (1 - F)\n"
        "  want[0, sl] = lo + hl[sl]; want[1, sl] = lo + hr[sl]; prev = s; picks.append(s)\n"
        "if not on: want = x[[0, 2]]\n"
        "e = [np.max(np.abs(y[c, N:] - want[c, :-N])) / np.max(np.abs(want[c])) for c in range(2)]\n"
        "print(e[0], e[1], picks[50], picks[150])\n"));
    ASSERT_EQ(r.size(), 4u);
    EXPECT_LT(r[0], 1e-4) << "left, low-band switch " << on;
    EXPECT_LT(r[1], 1e-4) << "right, low-band switch " << on;
    // The oracle's own choices: microphone 1, then microphone 2.
    EXPECT_EQ(r[2], 1.0);
    EXPECT_EQ(r[3], 2.0);
  }
}

// A faulty microphone turns the stereo low band off for good. Microphone 1,
// neither left nor right, is silent for 300 blocks and then carries only a
// 4 kHz tone, so it stays the quietest below the crossover throughout: until
// it turns faulty (block 200) both outputs are its empty low band plus each
// side's high band (scipy's sosfilt); from then on, also after the fault has
// cleared, they are microphones 0 and 2 as they came in.
TEST(AspChain, AFaultTurnsTheStereoLowBandOffForGood) {
  const int n = 512, blocks = 700;
  const size_t len = static_cast<size_t>(n) * blocks;
  std::vector<std::vector<float>> in(3, std::vector<float>(len));
  for (size_t i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    in[0][i] = static_cast<float>(std::round(3e8 * std::sin(2.0 * M_PI * 80.0 * t) + 5e7 * std::sin(2.0 * M_PI * 3000.0 * t)));
    in[1][i] = i >= 300u * n ? static_cast<float>(std::round(1e8 * std::sin(2.0 * M_PI * 4000.0 * t))) : 0.0f;
    in[2][i] = static_cast<float>(std::round(2e8 * std::sin(2.0 * M_PI * 100.0 * t) + 4e7 * std::sin(2.0 * M_PI * 6000.0 * t)));
  }
  objQVO3Config cfg = asp_test::HandlerChainConfig(n);
  cfg.agc_switch = cfg.att_switch = 0;
  cfg.device_variant = 0;
  cfg.in_channels = 3;
  cfg.out_channels = cfg.delivered_channels = 2;
  cfg.stereo_switch = cfg.stereo_xover_switch = cfg.fault_switch = 1;
  cfg.stereo_left = 0;
  cfg.stereo_right = 2;
  cfg.stereo_xover_freq = 500.0f;
  const auto y = asp_test::RunChain(cfg, in);
  ASSERT_EQ(y.size(), 2u);
  const std::string dir = asp_test::ScratchDir();
  std::vector<float> all;
  for (const auto& c : in) all.insert(all.end(), c.begin(), c.end());
  asp_test::WriteFloats(dir + "/stf_in.f32", all);
  asp_test::WriteFloats(dir + "/stf_out.f32", std::vector<float>(y[0].begin(), y[0].end()));
  std::vector<float> right = y[1];
  asp_test::WriteFloats(dir + "/stf_right.f32", right);
  // Output block b holds input block b - 1; the blocks next to the switch
  // mix both through the overlap and are left out.
  const auto r = asp_test::ParseNumbers(asp_test::RunPython(
      "import numpy as np\n"
      "from scipy import signal\n" +
      std::string(kChainXoverPy) +
      "N = 512\n"
      "x = np.fromfile('" + dir + "/stf_in.f32', np.float32).astype(np.float64).reshape(3, -1)\n"
      "y = [np.fromfile('" + dir + "/stf_out.f32', np.float32).astype(np.float64),\n"
      "     np.fromfile('" + dir + "/stf_right.f32', np.float32).astype(np.float64)]\n"
      "hp = xover_sos(500.0, True)\n"
      "src = [x[0], x[2]]\n"
      "for c in range(2):\n"
      "  hi = signal.sosfilt(hp, src[c])\n"
      "  a, b = 2 * N, 199 * N\n"
      "  e1 = np.max(np.abs(y[c][a + N:b + N] - hi[a:b])) / np.max(np.abs(hi[a:b]))\n"
      "  e2 = np.max(np.abs(y[c][203 * N:] - src[c][202 * N:-N])) / np.max(np.abs(src[c]))\n"
      "  print(e1, e2)\n"));
  ASSERT_EQ(r.size(), 4u);
  for (int c = 0; c < 2; ++c) {
    EXPECT_LT(r[2 * c], 1e-4) << "channel " << c << ", low band on";
    EXPECT_LT(r[2 * c + 1], 1e-4) << "channel " << c << ", low band off";
  }
}

// With the shared estimate the right suppressor takes the left one's noise
// state, so its gain depends on the left microphone alone: for a fixed left
// input the right output is linear in the right input. Without sharing it
// is not.
TEST(AspChain, SharedEstimateMakesTheRightGainFollowTheLeft) {
  const auto a = PathInput(2, 60, 6);
  const auto b = PathInput(2, 60, 7);
  for (bool shared : {true, false}) {
    objQVO3Config cfg = PathConfig(2, 1);
    cfg.stereo_switch = 1;
    cfg.stereo_left = 0;
    cfg.stereo_right = 1;
    cfg.shared_noise_switch = shared ? 1 : 0;
    auto with_right = [&](const std::vector<float>& r) {
      std::vector<std::vector<float>> in = {a[0], r};
      return asp_test::RunChain(cfg, in)[1];
    };
    std::vector<float> sum(a[1].size());
    for (size_t i = 0; i < sum.size(); ++i) sum[i] = a[1][i] + b[1][i];
    const auto ya = with_right(a[1]);
    const auto yb = with_right(b[1]);
    const auto ys = with_right(sum);
    std::vector<float> lin(ya.size());
    for (size_t i = 0; i < lin.size(); ++i) lin[i] = ya[i] + yb[i];
    if (shared) {
      EXPECT_LT(PathMaxDiff(ys, lin), 1e-5);
      // The same microphone on both sides: the right suppressor's whole
      // state is the left one's, so the outputs are the same.
      const auto both = asp_test::RunChain(cfg, {a[0], a[0]});
      EXPECT_LT(PathMaxDiff(both[1], both[0]), 1e-6);
    } else {
      EXPECT_GT(PathMaxDiff(ys, lin), 1e-3);
    }
  }
}

}  // namespace

namespace {

using namespace vxa::asp;

// A fault counter stops at 400: after any silence longer than 400 blocks a
// microphone that comes back takes the same number of blocks to recover,
// and that is more than 200.
TEST(AspChain, FaultCounterStopsAt400) {
  const int n = 512;
  std::vector<int> delays;
  for (int silent : {451, 500}) {
    const int blocks = silent + 330;
    std::mt19937 rng(12);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<std::vector<float>> in(2, std::vector<float>(static_cast<size_t>(blocks) * n));
    for (size_t i = 0; i < in[0].size(); ++i) {
      in[0][i] = static_cast<float>(std::round(1e7 * g(rng)));
      in[1][i] = i / n < static_cast<size_t>(silent) ? 0.0f : static_cast<float>(std::round(1e7 * g(rng)));
    }
    const auto out = asp_test::RunChain(HandlerChainConfigFor2(), in);
    ASSERT_EQ(out.size(), 2u);
    int back = -1;
    for (int b = silent; b < blocks && back < 0; ++b) {
      bool same = true;
      for (int i = b * n; i < (b + 1) * n && same; ++i) same = out[1][i] == out[0][i];
      if (!same) back = b;
    }
    ASSERT_GE(back, 0) << silent;
    delays.push_back(back - silent);
  }
  EXPECT_EQ(delays[0], delays[1]);
  EXPECT_GT(delays[0], 200);
}

// The time-domain fault monitor block by block: a model of its rules (1 kHz
// high-pass, level smoothing, the -10 dB line, the counter capped at 400 and
// the fault line above 200), fed through the filter and level modules, tells
// in which block the right output, moved to the first microphone while the
// second is faulty, comes back to the second after a silence long enough to
// fill the counter.
TEST(AspChain, FaultMonitorRecoversWhenItsCounterSaysSo) {
  const int n = 512, silent_from = 20, silent = 450, blocks = silent_from + silent + 320;
  std::mt19937 rng(31);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<std::vector<float>> in(2, std::vector<float>(static_cast<size_t>(blocks) * n));
  for (size_t i = 0; i < in[0].size(); ++i) {
    const size_t b = i / n;
    in[0][i] = static_cast<float>(std::round(1e7 * g(rng)));
    const bool quiet = b >= static_cast<size_t>(silent_from) && b < static_cast<size_t>(silent_from + silent);
    in[1][i] = quiet ? 0.0f : static_cast<float>(std::round(1e7 * g(rng)));
  }
  objHPF* hpf[2] = {asp_hpf_init_api2(48000, 1000.0f), asp_hpf_init_api2(48000, 1000.0f)};
  ASSERT_NE(hpf[0], nullptr);
  ASSERT_NE(hpf[1], nullptr);
  float level[2] = {0.0f, 0.0f};
  int count[2] = {0, 0};
  std::vector<int> faulty(blocks, 0);
  std::vector<float> block(2 * n);
  for (int b = 0; b < blocks; ++b) {
    for (int c = 0; c < 2; ++c) std::copy(in[c].begin() + b * n, in[c].begin() + (b + 1) * n, block.begin() + c * n);
    ASSERT_EQ(asp_hpf_process_api(hpf, block.data(), objHPFParam{n, 2}), 0);
    float top = -100.0f;
    for (int c = 0; c < 2; ++c) {
      level[c] = 0.95f * level[c] + 0.05f * std::fmax(asp_calc_rms(block.data() + c * n, n), -100.0f);
      top = std::fmax(top, level[c]);
    }
    for (int c = 0; c < 2; ++c) {
      const bool quiet = level[c] < 0.0f || (level[c] < 100.0f && level[c] < top - 10.0f);
      count[c] = quiet ? std::min(count[c] + 1, 400) : std::max(count[c] - 1, 0);
    }
    faulty[b] = count[1] > 200;
  }
  asp_hpf_uninit_api(hpf[0]);
  asp_hpf_uninit_api(hpf[1]);
  int healthy_again = -1;
  for (int b = silent_from + silent; b < blocks && healthy_again < 0; ++b) {
    if (!faulty[b]) healthy_again = b;
  }
  ASSERT_GT(healthy_again, silent_from + silent + 200);
  ASSERT_TRUE(faulty[healthy_again - 1]);
  const auto out = asp_test::RunChain(HandlerChainConfigFor2(), in);
  ASSERT_EQ(out.size(), 2u);
  auto same = [&](int b) {
    for (int i = b * n; i < (b + 1) * n; ++i) {
      if (out[1][i] != out[0][i]) return false;
    }
    return true;
  };
  for (int b = silent_from + silent; b < healthy_again; ++b) ASSERT_TRUE(same(b)) << "block " << b;
  EXPECT_FALSE(same(healthy_again));
}

}  // namespace

namespace {

using namespace vxa::asp;

// Power of y at `freq` over its last `len` samples (a plain DFT bin).
double PathTonePower(const std::vector<float>& y, double freq, size_t len) {
  double re = 0.0, im = 0.0;
  const size_t from = y.size() - len;
  for (size_t i = from; i < y.size(); ++i) {
    re += y[i] * std::cos(2.0 * M_PI * freq * i / 48000.0);
    im += y[i] * std::sin(2.0 * M_PI * freq * i / 48000.0);
  }
  return re * re + im * im;
}

// Mode 0 (no noise template, so otherwise transparent) on device variant 8
// runs the internal tone suppressor behind the plain, stereo and
// beamformer paths: a 16 kHz tone well above its neighbourhood loses more
// than 10 dB, a 5 kHz one nothing; on variant 0 neither changes.
TEST(AspChain, VariantEightSuppressesThe16kHzToneBehindEveryPath) {
  const int blocks = 40;
  std::mt19937 rng(21);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<std::vector<float>> in(2, std::vector<float>(static_cast<size_t>(blocks) * 512));
  for (int c = 0; c < 2; ++c) {
    for (size_t i = 0; i < in[c].size(); ++i) {
      in[c][i] = static_cast<float>(std::round(1e6 * g(rng) + 1e8 * std::sin(2.0 * M_PI * 16000.0 * i / 48000.0) +
                                               1e8 * std::sin(2.0 * M_PI * 5000.0 * i / 48000.0)));
    }
  }
  const size_t len = 4800;
  const double in16 = PathTonePower(in[0], 16000.0, len), in5 = PathTonePower(in[0], 5000.0, len);
  for (int path = 0; path < 3; ++path) {
    for (int16_t variant : {int16_t{8}, int16_t{0}}) {
      objQVO3Config cfg = PathConfig(2, 0);
      cfg.device_variant = variant;
      if (path == 1) {
        cfg.stereo_switch = 1;
        cfg.stereo_left = 0;
        cfg.stereo_right = 1;
      } else if (path == 2) {
        cfg.bf_switch = 1;
        cfg.out_channels = cfg.delivered_channels = 1;
      }
      const auto out = asp_test::RunChain(cfg, in);
      ASSERT_FALSE(out.empty());
      for (size_t c = 0; c < out.size(); ++c) {
        const double d16 = 10.0 * std::log10(PathTonePower(out[c], 16000.0, len) / in16);
        const double d5 = 10.0 * std::log10(PathTonePower(out[c], 5000.0, len) / in5);
        if (variant == 8) {
          EXPECT_LT(d16, -10.0) << "path " << path << " channel " << c;
        } else {
          EXPECT_NEAR(d16, 0.0, 0.5) << "path " << path << " channel " << c;
        }
        EXPECT_NEAR(d5, 0.0, 0.5) << "path " << path << " variant " << variant << " channel " << c;
      }
    }
  }
}

}  // namespace

namespace {

// Independent low-frequency rumble on every microphone, one gain each (the
// signature of wind: loud, incoherent between microphones).
std::vector<std::vector<float>> WindInput(const std::vector<double>& gains, int blocks, unsigned seed) {
  std::vector<std::vector<float>> in(gains.size(), std::vector<float>(static_cast<size_t>(blocks) * 512));
  for (size_t c = 0; c < gains.size(); ++c) {
    std::mt19937 rng(seed + static_cast<unsigned>(c));
    std::normal_distribution<double> g(0.0, 1.2e8 * gains[c]);
    double y = 0.0;
    for (auto& x : in[c]) {
      y = 0.95 * y + 0.05 * g(rng);
      x = static_cast<float>(std::round(y));
    }
  }
  return in;
}

objQVO3Config WindConfig(int mics, int default_mic) {
  objQVO3Config c = asp_test::HandlerChainConfig(512);
  c.in_channels = mics;
  c.out_channels = c.delivered_channels = 1;
  c.agc_switch = c.att_switch = 0;
  c.device_variant = 8;
  c.wind_switch = 1;
  c.wind_param_a = 50.0f;
  c.wind_param_b = 1000.0f;
  c.wind_param_c = 40.0f;
  c.wind_param_d = 80.0f;
  c.wind_param_e = 200.0f;
  c.wind_default_channel = default_mic;
  return c;
}

// Relative error of output block b against microphone m one block earlier
// (the overlap-add delay).
double WindBlockError(const std::vector<float>& out, const std::vector<float>& mic, int b) {
  double d = 0.0, top = 0.0;
  for (int i = 0; i < 512; ++i) {
    const size_t t = static_cast<size_t>(b) * 512 + i;
    d = std::fmax(d, std::fabs(static_cast<double>(out[t]) - mic[t - 512]));
    top = std::fmax(top, std::fabs(static_cast<double>(mic[t - 512])));
  }
  return top > 0.0 ? d / top : 1.0;
}

int WindMatchingMic(const std::vector<float>& out, const std::vector<std::vector<float>>& in, int b) {
  for (size_t m = 0; m < in.size(); ++m) {
    if (WindBlockError(out, in[m], b) < 1e-4) return static_cast<int>(m);
  }
  return -1;
}

}  // namespace

// Without noise suppression the wind path resynthesises the chosen
// microphone alone: in wind the output is the quietest microphone, and it
// follows the quiet one when another becomes quieter.
TEST(AspChain, WindPathPlaysTheQuietMicrophone) {
  auto in = WindInput({1.0, 0.5, 1.2}, 500, 1);
  const auto late = WindInput({1.0, 1.0, 0.5}, 500, 17);
  for (size_t m = 0; m < in.size(); ++m) in[m].insert(in[m].end(), late[m].begin(), late[m].end());
  const auto out = asp_test::RunChain(WindConfig(3, 0), in);
  ASSERT_EQ(out.size(), 1u);
  std::vector<int> pick(1000, -1);
  for (int b = 1; b < 1000; ++b) pick[b] = WindMatchingMic(out[0], in, b);
  // Only the block of a switch mixes two microphones (the overlap of the old
  // one with the new one); there is no cross-fade.
  for (int b = 2; b < 999; ++b) {
    if (pick[b] == -1) {
      EXPECT_NE(pick[b - 1], -1) << "block " << b;
      EXPECT_NE(pick[b + 1], -1) << "block " << b;
      EXPECT_NE(pick[b - 1], pick[b + 1]) << "block " << b << " mixes microphones";
    }
  }
  for (int b = 50; b < 500; ++b) ASSERT_EQ(pick[b], 1) << "block " << b;
  for (int b = 600; b < 1000; ++b) ASSERT_EQ(pick[b], 2) << "block " << b;
}

// The wind path's resynthesis stops at +-2^31 before the equaliser: a
// constant +-4 x 2^30 through a -12 dB low shelf, whose gain at DC is
// 10^(-12/20), settles at 2^31 x 10^(-12/20), not at the unclamped
// 4 x 2^30 x 10^(-12/20), which the limiter would pass.
TEST(AspChain, WindPathClampsItsOverloadBeforeTheEqualiser) {
  objQVO3Config c = WindConfig(2, 0);
  c.input_gain = 4.0f;
  c.iir1_switch = 1;
  c.iir1_count = 1;
  c.iir1_type[0] = kAspIirLowShelf;
  c.iir1_freq[0] = 1000.0f;
  c.iir1_gain[0] = -12.0f;
  c.iir1_q[0] = 1.0f;
  for (float sign : {1.0f, -1.0f}) {
    const std::vector<float> level(60 * 512, sign * 1073741824.0f);
    const auto out = asp_test::RunChain(c, {level, level});
    ASSERT_EQ(out.size(), 1u);
    const double want = sign * 2147483648.0 * std::pow(10.0, -12.0 / 20.0);
    for (size_t i = 40 * 512; i < out[0].size(); ++i) ASSERT_NEAR(out[0][i], want, 1e-3 * std::fabs(want)) << i;
  }
}

// The spectral fault monitor of the plain detector: a microphone far below
// the others counts as quiet from the first block, is faulty after 101
// blocks, and the path then plays the first healthy microphone instead.
TEST(AspChain, WindPathLeavesAFaultyMicrophone) {
  const auto in = WindInput({1.0, 1e-6, 1.2}, 300, 3);
  objQVO3Config c = WindConfig(3, 1);
  c.fault_switch = 1;
  const auto out = asp_test::RunChain(c, in);
  ASSERT_EQ(out.size(), 1u);
  std::vector<int> pick(300, -1);
  for (int b = 1; b < 300; ++b) pick[b] = WindMatchingMic(out[0], in, b);
  // Until then the quiet microphone plays; the block in which the fault
  // takes effect mixes its overlap with the first healthy one.
  double loud = 0.0, quiet = 0.0;
  for (size_t t = 2 * 512; t < 101 * 512; ++t) {
    loud = std::fmax(loud, std::fabs(in[0][t]));
    quiet = std::fmax(quiet, std::fabs(out[0][t]));
  }
  EXPECT_LT(quiet, 1e-4 * loud);
  EXPECT_EQ(pick[101], -1);
  for (int b = 102; b < 300; ++b) ASSERT_EQ(pick[b], 0) << "block " << b;
}

// With a steady choice the suppressor of the wind path sees the chosen
// microphone's spectra and counts every frame, so it gives what the plain
// path gives for that microphone alone.
TEST(AspChain, WindPathSuppressesTheChosenMicrophoneLikeThePlainPath) {
  const auto in = WindInput({0.5, 1.0, 1.2}, 200, 1);
  for (int16_t mode : {int16_t{0}, int16_t{1}}) {
    objQVO3Config c = WindConfig(3, 0);
    c.ns_switch = 1;
    c.ns_mode = mode;
    for (float& p : c.ns_params) p = 2.0f;
    const auto wind = asp_test::RunChain(c, in);
    objQVO3Config pc = PathConfig(1, mode);
    pc.device_variant = 8;
    const auto plain = asp_test::RunChain(pc, {in[0]});
    ASSERT_EQ(wind.size(), 1u);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_LT(PathMaxDiff(wind[0], plain[0]), 1e-6) << "mode " << mode;
    EXPECT_GT(PathMaxDiff(plain[0], in[0]), 1e-2) << "mode " << mode;
  }
}

// Weight of the newer frame at sample i of an output block: the shared
// window is a symmetric Hann of 2N points, used for analysis and, normalised
// by the sum of its overlapping squares, for synthesis.
double WindNewFrameWeight(int i) {
  const double a = 0.5 - 0.5 * std::cos(2.0 * i * 3.1415926 / 1023.0);
  const double b = 0.5 - 0.5 * std::cos(2.0 * (i + 512) * 3.1415926 / 1023.0);
  return a * a / (a * a + b * b);
}

// With the template noise estimate of a device profile that has no template
// (6) the noise is zero and the gain 1, so the suppressor passes the spectra
// it is handed: a change of microphone then shows the fade of the spectra,
// block by block, next to the instant switch of the path without
// suppression. The fade takes 2 blocks while the
// detector's block counter is below 100 (factors 0.5 and 1.0), later the
// detector's first fade length (trunc(40 ms x 48000 / 512) = 3 blocks).
TEST(AspChain, WindPathFadesANewMicrophoneIn) {
  auto in = WindInput({1.0, 0.5, 1.2}, 500, 1);
  const auto late = WindInput({1.0, 1.0, 0.5}, 300, 17);
  for (size_t m = 0; m < in.size(); ++m) in[m].insert(in[m].end(), late[m].begin(), late[m].end());
  objQVO3Config c = WindConfig(3, 0);
  c.device_variant = 6;
  const auto instant = asp_test::RunChain(c, in);
  c.ns_switch = 1;
  c.ns_mode = 0;
  for (float& p : c.ns_params) p = 2.0f;
  const auto faded = asp_test::RunChain(c, in);
  ASSERT_EQ(instant.size(), 1u);
  ASSERT_EQ(faded.size(), 1u);
  const int blocks = 800;
  std::vector<int> pick(blocks, -1);
  for (int b = 1; b < blocks; ++b) pick[b] = WindMatchingMic(instant[0], in, b);
  std::vector<int> switches;
  for (int b = 2; b + 1 < blocks; ++b) {
    if (pick[b] == -1) switches.push_back(b);
  }
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_LT(switches[0], 100);
  EXPECT_GT(switches[1], 500);
  EXPECT_EQ(pick[switches[0] - 1], 0);
  EXPECT_EQ(pick[switches[0] + 1], 1);
  EXPECT_EQ(pick[switches[1] - 1], 1);
  EXPECT_EQ(pick[switches[1] + 1], 2);
  for (int j : switches) {
    const int from = pick[j - 1], to = pick[j + 1];
    const int len = j < 100 ? 2 : 3;
    auto alpha = [&](int b) { return b < j ? 0.0 : std::fmin(1.0, (b - j + 1.0) / len); };
    double err = 0.0, top = 0.0;
    for (int b = j - 2; b <= j + len + 2; ++b) {
      for (int i = 0; i < 512; ++i) {
        const size_t t = static_cast<size_t>(b) * 512 + i;
        const double x_old = in[from][t - 512], x_new = in[to][t - 512];
        const double h = WindNewFrameWeight(i);
        const double mix_prev = alpha(b - 1) * x_new + (1.0 - alpha(b - 1)) * x_old;
        const double mix_cur = alpha(b) * x_new + (1.0 - alpha(b)) * x_old;
        const double want = (1.0 - h) * mix_prev + h * mix_cur;
        err = std::fmax(err, std::fabs(faded[0][t] - want));
        top = std::fmax(top, std::fabs(want));
      }
    }
    EXPECT_LT(err / top, 1e-5) << "switch at block " << j;
  }
  // Away from the switches the suppressor passes the chosen microphone.
  for (int b = 1; b < blocks; ++b) {
    bool near = false;
    for (int j : switches) near = near || (b >= j - 1 && b <= j + 4);
    if (!near) ASSERT_LT(WindBlockError(faded[0], in[pick[b]], b), 1e-4) << "block " << b;
  }
}

// With the cross-fade switch on, the spectrum below the detector's level
// split and the one above it fade each with their own counter and length.
// Given the same length (both 40 ms) and a choice that moves both at once,
// they fade exactly like the whole spectrum does with the switch off; with
// the upper band's length at 80 ms the output differs.
TEST(AspChain, CrossFadeBandsKeepTheirOwnCounters) {
  auto in = WindInput({1.0, 0.5, 1.2}, 500, 1);
  const auto late = WindInput({1.0, 1.0, 0.5}, 300, 17);
  for (size_t m = 0; m < in.size(); ++m) in[m].insert(in[m].end(), late[m].begin(), late[m].end());
  objQVO3Config c = WindConfig(3, 0);
  c.device_variant = 6;
  c.ns_switch = 1;
  c.ns_mode = 0;
  for (float& p : c.ns_params) p = 2.0f;
  c.wind_param_d = c.wind_param_c;
  const auto whole = asp_test::RunChain(c, in);
  c.crossfade_switch = 1;
  const auto split = asp_test::RunChain(c, in);
  ASSERT_EQ(whole.size(), 1u);
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0], whole[0]);
  c.wind_param_d = 80.0f;
  const auto longer = asp_test::RunChain(c, in);
  EXPECT_NE(longer[0], whole[0]);
}

namespace {

// White noise whose level in the spectral fault monitor is about `db`: a
// 1024-point Hann window gives each bin a mean power of 383.6 sigma^2, and
// the mean of the logarithm of an exponentially distributed power lies
// 2.507 dB below the logarithm of its mean.
std::vector<float> WindWhite(double db, size_t len, unsigned seed) {
  const double sigma = std::sqrt(std::pow(10.0, (db + 2.507) / 10.0) / 383.6);
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, sigma);
  std::vector<float> v(len);
  for (auto& x : v) x = static_cast<float>(std::round(g(rng)));
  return v;
}

struct WindFaultCase {
  double loud_db, quiet_db;
  bool faulty;
  // Amplitude of a sine on bin 142 added to the quiet microphone.
  double tone = 0.0;
};

}  // namespace

// Each rule of the spectral fault monitor on its own: a microphone counts as
// quiet below 110 dB and 7 dB under the loudest, below 115 dB and 10 dB
// under, or below 120 dB and 25 dB under. A quiet one becomes faulty after
// 101 quiet blocks (the smoothed levels, starting from 0 after reset, need
// up to about 45 blocks to part far enough) and the path leaves it for the
// first healthy microphone.
TEST(AspChain, SpectralFaultMonitorRules) {
  const WindFaultCase cases[] = {
      {113.0, 105.0, true},   // 8 dB under, below 110
      {112.0, 106.5, false},  // 5.5 dB under
      {124.0, 112.0, true},   // 12 dB under, below 115
      {124.0, 118.0, false},  // 6 dB under, above 110
      {120.5, 111.5, false},  // 9 dB under, above 110
      {145.0, 117.0, true},   // 28 dB under, below 120
      {150.0, 122.0, false},  // 28 dB under, above 120
      {140.0, 117.0, false},  // 23 dB under, above 115
      // White noise at 108 dB with a sine on bin 142, the last bin of the
      // level's mean: numpy puts the mean over bins 100..142 at 116 dB, above
      // 115, and the mean without bin 142 at 113.7 dB.
      {130.0, 108.0, false, 1.4e8},
  };
  for (const auto& fc : cases) {
    const size_t len = 400 * 512;
    std::vector<std::vector<float>> in = {WindWhite(fc.loud_db, len, 5), WindWhite(fc.quiet_db, len, 6),
                                          WindWhite(fc.loud_db, len, 7)};
    for (size_t i = 0; i < len; ++i) {
      in[1][i] += static_cast<float>(std::round(fc.tone * std::sin(2.0 * M_PI * 142.0 * static_cast<double>(i) / 1024.0)));
    }
    objQVO3Config c = WindConfig(3, 1);
    c.fault_switch = 1;
    const auto out = asp_test::RunChain(c, in);
    ASSERT_EQ(out.size(), 1u);
    const std::string what = std::to_string(fc.loud_db) + " / " + std::to_string(fc.quiet_db) + " dB";
    // The sine makes the detector's start-up vote for another microphone.
    for (int b = fc.tone > 0.0 ? 60 : 5; b < 100; ++b) ASSERT_EQ(WindMatchingMic(out[0], in, b), 1) << what << ", block " << b;
    for (int b = 300; b < 400; ++b) ASSERT_EQ(WindMatchingMic(out[0], in, b), fc.faulty ? 0 : 1) << what << ", block " << b;
  }
}

// The spectral fault monitor's counter stops at 200: a microphone silent for
// any time longer than that takes the same number of blocks to recover once
// it is heard again: more than the 100 counts above the fault line, and
// fewer than the 300 a counter stopping at 400, as the time-domain
// monitor's does, would need.
TEST(AspChain, SpectralFaultCounterStopsAt200) {
  const int n = 512, from = 10, after = 300;
  std::vector<int> delays;
  for (int silent : {260, 330, 420}) {
    const int blocks = from + silent + after;
    const size_t len = static_cast<size_t>(blocks) * n;
    std::vector<std::vector<float>> in = {WindWhite(130.0, len, 21), WindWhite(130.0, len, 22),
                                          WindWhite(130.0, len, 23)};
    for (size_t i = static_cast<size_t>(from) * n; i < static_cast<size_t>(from + silent) * n; ++i) in[1][i] = 0.0f;
    objQVO3Config c = WindConfig(3, 1);
    c.fault_switch = 1;
    const auto out = asp_test::RunChain(c, in);
    ASSERT_EQ(out.size(), 1u);
    for (int b = from + 150; b < from + silent; ++b) ASSERT_EQ(WindMatchingMic(out[0], in, b), 0) << silent << ", block " << b;
    int back = -1;
    for (int b = from + silent + 1; b < blocks && back < 0; ++b) {
      if (WindMatchingMic(out[0], in, b) == 1) back = b;
    }
    ASSERT_GE(back, 0) << silent;
    for (int b = back; b < blocks; ++b) ASSERT_EQ(WindMatchingMic(out[0], in, b), 1) << silent << ", block " << b;
    delays.push_back(back - (from + silent));
  }
  EXPECT_EQ(delays[0], delays[1]);
  EXPECT_EQ(delays[0], delays[2]);
  EXPECT_GT(delays[0], 100);
  EXPECT_LT(delays[0], 300);
}

// The counter's ceiling of 200 seen through the time it takes a microphone
// to become faulty a second time. Microphone 1 carries only sines on the
// even bins 100..142 (the same spectrum every block, so its level is exact):
// at 100 dB for 300 blocks, at 125 dB for 170, at 100 dB again, beside two
// at 130 dB. numpy follows the monitor's levels, counter and fault flags
// block by block and gives the blocks where the fault starts the first and
// the second time; the path leaves microphone 1 that many blocks apart.
TEST(AspChain, SpectralFaultComesBackAsTheCeilingSays) {
  const int n = 512, blocks = 600;
  const size_t len = static_cast<size_t>(blocks) * n;
  std::vector<std::vector<float>> in = {WindWhite(130.0, len, 31), std::vector<float>(len), WindWhite(130.0, len, 33)};
  for (size_t i = 0; i < len; ++i) {
    const size_t b = i / n;
    const double amp = b >= 300 && b < 470 ? 9326.0 : 523.8;
    double v = 0.0;
    for (int bin = 100; bin <= 142; bin += 2) {
      v += std::sin(2.0 * M_PI * bin * static_cast<double>(i) / 1024.0 + 0.7 * bin * bin);
    }
    in[1][i] = static_cast<float>(std::round(amp * v));
  }
  objQVO3Config c = WindConfig(3, 1);
  c.fault_switch = 1;
  const auto out = asp_test::RunChain(c, in);
  ASSERT_EQ(out.size(), 1u);
  int leave = -1, back = -1, again = -1;
  for (int b = 1; b < blocks && again < 0; ++b) {
    const int pick = WindMatchingMic(out[0], in, b);
    if (leave < 0) {
      if (pick == 0) leave = b;
    } else if (back < 0) {
      if (pick == 1) back = b;
    } else if (pick == 0) {
      again = b;
    }
  }
  std::vector<float> all;
  for (const auto& mic : in) all.insert(all.end(), mic.begin(), mic.end());
  const std::string dir = asp_test::ScratchDir();
  asp_test::WriteFloats(dir + "/spectral_fault_in.f32", all);
  const auto r = asp_test::ParseNumbers(asp_test::RunPython(
      "import numpy as np\n"
      "x = np.fromfile('" + dir + "/spectral_fault_in.f32', np.float32).astype(np.float64).reshape(3, -1)\n"
      "N = 512; w = 0.5 - 0.5 * np.cos(2 * np.arange(2 * N) * np.pi / (2 * N - 1))\n"
      "buf = np.zeros((3, 2 * N)); level = np.zeros(3); count = np.zeros(3)\n"
      "fault = []; margin = 1e9\n"
      "with np.errstate(divide='ignore'):\n"
      "  for b in range(x.shape[1] // N):\n"
      "    buf[:, N:] = x[:, b * N:(b + 1) * N]\n"
      "    p = np.abs(np.fft.rfft(buf * w, axis=1)) ** 2\n"
      "    buf[:, :N] = buf[:, N:]\n"
      "    r = 10 * np.mean(np.log10(p[:, 100:143]), axis=1)\n"
      "    level = 0.95 * level + 0.05 * np.maximum(r, -100)\n"
      "    M = max(level.max(), -100)\n"
      "    l = level[1]\n"
      "    margin = min(margin, *[abs(l - t) for t in (0, 110, M - 7, M - 10, 115, M - 25, 120)])\n"
      "    quiet = l < 0 or (l < 110 and l < M - 7) or (l < M - 10 and l < 115) or (l < M - 25 and l < 120)\n"
      "    count[1] = min(count[1] + 1, 200) if quiet else max(count[1] - 1, 0)\n"
      "    fault.append(count[1] > 100)\n"
      "f = np.array(fault, int); on = np.flatnonzero(np.diff(f) == 1) + 1\n"
      "print(margin, len(on), *on)\n"));
  ASSERT_EQ(r.size(), 4u);
  ASSERT_GT(r[0], 1e-3) << "a level too close to a threshold";
  ASSERT_EQ(r[1], 2.0);
  ASSERT_GT(leave, 0);
  ASSERT_GT(back, leave);
  ASSERT_GT(again, back);
  EXPECT_EQ(again - leave, r[3] - r[2]) << "numpy: faulty from block " << r[2] << " and again from " << r[3]
                                        << "; left at " << leave << ", back at " << back << ", left again at "
                                        << again;
}

namespace {

// The detector's wind measure per block, from the detector alone on the same
// analysis: the wind probability, or with the buffered detector the mean of
// it and the level measure.
std::vector<double> WindMeasures(const std::vector<std::vector<float>>& in, bool buffered, int hist) {
  const int n = 512, k = static_cast<int>(in.size());
  const int blocks = static_cast<int>(in[0].size() / n);
  objWND* w = buffered ? asp_wnd_buf_init_api(n, 48000, k, 0, 0, 8, 50.0f, 1000.0f, 40.0f, 80.0f, 200.0f,
                                              static_cast<float>(hist))
                       : asp_wnd_init_api(n, 48000, k, 0, 0, 8, 50.0f, 1000.0f, 40.0f, 80.0f, 200.0f);
  objFFTWin* win = asp_share_win_init(2 * n, n, 1);
  RFFT_PARAM* fft = asp_share_rfft_init(2 * n);
  std::vector<double> a;
  if (!w || !win || !fft || asp_wnd_reset_api(w) != 0) return a;
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < k; ++i) {
      std::copy(in[i].begin() + static_cast<long>(b) * n, in[i].begin() + static_cast<long>(b + 1) * n,
                w->time_buf[i] + n);
      asp_share_time_to_freq(w->time_buf[i], 2 * n, w->spec_re[i], w->spec_im[i], fft, win);
      std::copy(w->time_buf[i] + n, w->time_buf[i] + 2 * n, w->time_buf[i]);
    }
    if (buffered) {
      asp_wnd_buf_calc_features(w);
      asp_wnd_set_buf(w);
      asp_wnd_get_buf(w);
      asp_wnd_buf_state(w);
      asp_wnd_buf_ch_select(w, 0);
      a.push_back(0.5f * (w->wind_prob + w->level_measure));
    } else {
      asp_wnd_calc_features(w);
      asp_wnd_state(w);
      asp_wnd_ch_select(w, 0);
      a.push_back(w->wind_prob);
    }
  }
  if (buffered) {
    asp_wnd_buf_uninit_api(w);
  } else {
    asp_wnd_uninit_api(w);
  }
  asp_share_rfft_uninit(fft);
  asp_share_win_uninit(win);
  return a;
}

}  // namespace

// With the wind path and both equaliser sets the output is set 1's result
// times the smoothed wind value W plus set 2's times 1 - W, where
// W = 0.995 W + 0.005 a follows the detector's wind measure a from 0 after
// reset. Set 1's and set 2's results come from runs with one set each.
TEST(AspChain, WindValueMixesTheEqualiserSets) {
  const auto in = WindInput({1.0, 0.5, 1.2}, 400, 1);
  for (int16_t buffered : {int16_t{0}, int16_t{1}}) {
    objQVO3Config c = WindConfig(3, 0);
    c.wind_buf_switch = buffered;
    c.wind_buf_count = 5;
    c.iir1_switch = 1;
    c.iir1_count = 1;
    c.iir1_type[0] = 0;
    c.iir1_freq[0] = 200.0f;
    c.iir1_gain[0] = 6.0f;
    c.iir1_q[0] = 1.0f;
    const auto y1 = asp_test::RunChain(c, in);
    c.iir1_gain[0] = -6.0f;
    const auto y2 = asp_test::RunChain(c, in);
    c.iir1_gain[0] = 6.0f;
    c.iir2_switch = 1;
    c.iir2_count = 1;
    c.iir2_type[0] = 0;
    c.iir2_freq[0] = 200.0f;
    c.iir2_gain[0] = -6.0f;
    c.iir2_q[0] = 1.0f;
    const auto mix = asp_test::RunChain(c, in);
    const auto a = WindMeasures(in, buffered == 1, 5);
    ASSERT_EQ(a.size(), 400u);
    double wv = 0.0, err = 0.0, top = 0.0, last = 0.0;
    for (int b = 0; b < 400; ++b) {
      wv = static_cast<float>(0.995 * wv + 0.005 * a[b]);
      for (int i = 0; i < 512; ++i) {
        const size_t t = static_cast<size_t>(b) * 512 + i;
        err = std::fmax(err, std::fabs(mix[0][t] - (wv * y1[0][t] + (1.0 - wv) * y2[0][t])));
        top = std::fmax(top, std::fabs(y1[0][t]));
      }
      last = wv;
    }
    EXPECT_LT(err / top, 1e-5) << "buffered " << buffered;
    // The input is wind: W has moved well away from 0.
    EXPECT_GT(last, 0.2) << "buffered " << buffered;
  }
}

// A faulty microphone moves only a choice that falls on it: with one source
// heard by microphones 1 and 2 (no wind) the detector keeps the default
// microphone 2, and the fault of microphone 0 leaves it there.
TEST(AspChain, WindPathKeepsAHealthyChoiceWhenAnotherMicrophoneFails) {
  const size_t len = 300 * 512;
  const auto src = WindWhite(130.0, len, 8);
  std::vector<std::vector<float>> in = {WindWhite(60.0, len, 9), src, src};
  for (auto& x : in[2]) x = std::round(0.8f * x);
  objQVO3Config c = WindConfig(3, 2);
  c.fault_switch = 1;
  const auto out = asp_test::RunChain(c, in);
  ASSERT_EQ(out.size(), 1u);
  for (int b = 2; b < 300; ++b) ASSERT_EQ(WindMatchingMic(out[0], in, b), 2) << "block " << b;
}

namespace {

using namespace vxa::asp;

// One band of the multi-band gain control behind the wind path, with
// immediate release and ceiling and a target far above the signal: its gain
// is the band's maximum gain (the one in force when the block before was
// gained), and the gain of each block is faded in over the block from the
// last one's.
objQVO3Config WindBandGainConfig(float max_gain_a, float max_gain_b) {
  objQVO3Config c = WindConfig(3, 0);
  c.mbagc_switch = 1;
  c.agc_bands = 1;
  c.band_target_a[0] = c.band_target_b[0] = 2.0e9f;
  c.band_max_gain_a[0] = max_gain_a;
  c.band_max_gain_b[0] = max_gain_b;
  c.band_knee[0] = 2.0f;
  c.band_release[0] = 0.0f;
  c.band_ceil_fall[0] = c.band_ceil_rise[0] = 0.0f;
  return c;
}

// Largest error of `out` against the path's output `y` one block earlier,
// taken with gain g[b] faded in over block b from g[b - 1], relative to
// the largest output sample; from the fourth block on, past the gain
// control's start-up.
double BandGainError(const std::vector<float>& out, const std::vector<float>& y, const std::vector<double>& g) {
  double err = 0.0, top = 0.0;
  for (size_t b = 3; b < g.size(); ++b) {
    for (int i = 0; i < 512; ++i) {
      const double r = i / 512.0;
      const size_t t = b * 512 + i;
      const double want = y[t - 512] * (g[b] * r + g[b - 1] * (1.0 - r));
      err = std::fmax(err, std::fabs(out[t] - want));
      top = std::fmax(top, std::fabs(want));
    }
  }
  return err / top;
}

}  // namespace

// The multi-band gain control's maximum gain follows the smoothed wind
// value: W times set a's plus 1 - W times set b's, W = 0.995 W + 0.005 a
// from the detector's wind measure a (checked alone above). With equal sets
// the gain is that set's value throughout.
TEST(AspChain, WindValueMixesTheBandGainLimits) {
  const auto in = WindInput({1.0, 0.5, 1.2}, 400, 1);
  objQVO3Config plain = WindConfig(3, 0);
  const auto y = asp_test::RunChain(plain, in);
  const auto a = WindMeasures(in, false, 5);
  ASSERT_EQ(a.size(), 400u);
  for (float fixed : {2.0f, 5.0f}) {
    const auto out = asp_test::RunChain(WindBandGainConfig(fixed, fixed), in);
    EXPECT_LT(BandGainError(out[0], y[0], std::vector<double>(400, fixed)), 1e-5) << fixed;
  }
  const struct {
    float ga, gb;
  } sets[] = {{5.0f, 2.0f}, {1.5f, 6.0f}};
  for (const auto& s : sets) {
    // The ceiling moves after the block's gain is taken: block b plays the
    // limit set in block b - 1.
    std::vector<double> g(400, s.ga);
    double wv = 0.0;
    for (int b = 0; b + 1 < 400; ++b) {
      wv = static_cast<float>(0.995 * wv + 0.005 * a[b]);
      g[b + 1] = static_cast<float>(s.ga * wv + s.gb * (1.0 - wv));
    }
    EXPECT_GT(wv, 0.2);
    const auto out = asp_test::RunChain(WindBandGainConfig(s.ga, s.gb), in);
    EXPECT_LT(BandGainError(out[0], y[0], g), 1e-5) << s.ga << " " << s.gb;
  }
}

// The band's target follows the wind value the same way. With the maximum
// gain out of reach and a release of 50 ms, the chain's band output is that
// of one gain control (its own rules are checked against numpy) fed with the
// path's output and given, in each block, the targets mixed by that block's W.
TEST(AspChain, WindValueMixesTheBandTargets) {
  const auto in = WindInput({1.0, 0.5, 1.2}, 400, 1);
  const auto y = asp_test::RunChain(WindConfig(3, 0), in);
  const auto a = WindMeasures(in, false, 5);
  ASSERT_EQ(a.size(), 400u);
  const struct {
    float ta, tb;
  } sets[] = {{3e8f, 1.2e9f}, {1.5e9f, 2e8f}};
  for (const auto& s : sets) {
    objQVO3Config c = WindBandGainConfig(40.0f, 40.0f);
    c.band_target_a[0] = s.ta;
    c.band_target_b[0] = s.tb;
    c.band_release[0] = 50.0f;
    const auto out = asp_test::RunChain(c, in);
    objAGC* agc = asp_agc_init_api(512, s.ta, 40.0f, 2.0f, 50.0f / 1000.0f * 48000.0f, 0.0f, 0.0f, 1, 0);
    ASSERT_NE(agc, nullptr);
    std::vector<float> block(512);
    double wv = 0.0, err = 0.0, top = 0.0;
    for (int b = 0; b < 400; ++b) {
      wv = static_cast<float>(0.995 * wv + 0.005 * a[b]);
      const float w = static_cast<float>(wv);
      agc->peak.target = s.ta * w + s.tb * (1.0f - w);
      std::copy(y[0].begin() + b * 512, y[0].begin() + (b + 1) * 512, agc->ana_buf + 512);
      ASSERT_EQ(asp_agc_calc_gain(agc, 1), 0);
      ASSERT_EQ(asp_agc_apply_gain_and_update_buffer(agc, agc->out_gain, block.data()), 0);
      for (int i = 0; i < 512; ++i) {
        err = std::fmax(err, std::fabs(out[0][b * 512 + i] - block[i]));
        top = std::fmax(top, std::fabs(block[i]));
      }
    }
    asp_agc_uninit_api(agc);
    EXPECT_GT(wv, 0.2);
    EXPECT_LT(err / top, 1e-5) << s.ta << " " << s.tb;
  }
}

// Strong wind on two microphones (about 165 dB in 3-10 kHz after suppression)
// with the buffered detector and device variant 2: each suppressor's scene
// gain f multiplies the targets of bands 3 and up of every output channel,
// so a band of one output is held at target x f and with two outputs (whose
// suppressors see the same spectrum) at target x f x f; band 2 keeps its
// target, and without variant 2 so does band 3. A band's output is the
// chain's output less that of the same chain with the band's maximum gain 0.
TEST(AspChain, StrongWindScalesTheUpperBandTargets) {
  const auto in = WindInput({3.0, 1.5}, 300, 1);
  auto band_peak = [&](int outputs, int16_t variant, int band) {
    auto run = [&](float band_gain) {
      objQVO3Config c = WindConfig(2, 0);
      c.out_channels = c.delivered_channels = outputs;
      c.device_variant = variant;
      c.wind_buf_switch = 1;
      c.wind_buf_count = 1;
      c.ns_switch = 1;
      c.ns_mode = 0;
      for (float& p : c.ns_params) p = 1.0f;
      c.mbagc_switch = 1;
      c.agc_bands = 4;
      c.xover_freq[0] = 300.0f;
      c.xover_freq[1] = 1000.0f;
      c.xover_freq[2] = 2000.0f;
      for (int b = 0; b < 4; ++b) {
        c.band_target_a[b] = c.band_target_b[b] = b == band ? 5e6f : 1e12f;
        c.band_max_gain_a[b] = c.band_max_gain_b[b] = b == band ? band_gain : 1.0f;
        c.band_knee[b] = 2.0f;
        c.band_release[b] = 50.0f;
      }
      return asp_test::RunChain(c, in);
    };
    const auto with = run(1.0f);
    const auto without = run(0.0f);
    std::vector<double> peak(outputs, 0.0);
    for (int o = 0; o < outputs; ++o) {
      for (size_t i = 100 * 512; i < with[o].size(); ++i) {
        peak[o] = std::fmax(peak[o], std::fabs(static_cast<double>(with[o][i]) - without[o][i]) / 5e6);
      }
    }
    return peak;
  };
  // The band's own settling (its peak against its target without the scene
  // gain) is taken out of both measurements.
  const double settled = band_peak(1, 0, 3)[0];
  EXPECT_GT(settled, 0.8);
  EXPECT_LT(settled, 1.05);
  const double f = band_peak(1, 2, 3)[0] / settled;
  EXPECT_GT(f, 0.2);
  EXPECT_LT(f, 0.7);
  for (double p : band_peak(2, 2, 3)) EXPECT_NEAR(p / settled / (f * f), 1.0, 0.1);
  for (double p : band_peak(2, 2, 2)) EXPECT_GT(p, 0.8);
  for (double p : band_peak(2, 0, 3)) EXPECT_NEAR(p, settled, 0.02);
}

// The buffered detector (history of 50 blocks, device variant 0, no fallback)
// moves to the second microphone at its decision of block 100, when the
// first one has become the louder: from that block on the new microphone
// fades in over the configured length (40 ms: 3 blocks) instead of the 2
// blocks of the start-up. With a configured 25 ms (2 blocks) the suppressed
// output is the same up to that switch and differs from it on.
TEST(AspChain, ASwitchAtBlock100FadesOverTheConfiguredLength) {
  std::vector<std::vector<float>> in(2, std::vector<float>(130 * 512));
  for (int ch = 0; ch < 2; ++ch) {
    std::mt19937 rng(1 + ch);
    std::normal_distribution<double> g(0.0, 1.2e8);
    double v = 0.0;
    for (size_t i = 0; i < in[ch].size(); ++i) {
      v = 0.95 * v + 0.05 * g(rng);
      const bool quiet = (ch == 0) == (i < 50 * 512);
      in[ch][i] = static_cast<float>(std::round(v * (quiet ? 0.3 : 1.0)));
    }
  }
  auto run = [&](float fade_ms) {
    objQVO3Config c = WindConfig(2, 0);
    c.device_variant = 0;
    c.wind_buf_switch = 1;
    c.wind_buf_count = 50;
    c.wind_param_c = fade_ms;
    c.ns_switch = 1;
    c.ns_mode = 0;
    for (float& p : c.ns_params) p = 1.0f;
    return asp_test::RunChain(c, in)[0];
  };
  const auto two = run(25.0f);
  const auto three = run(40.0f);
  auto block_diff = [&](int b) {
    double d = 0.0;
    for (int i = 0; i < 512; ++i) d = std::fmax(d, std::fabs(two[b * 512 + i] - three[b * 512 + i]));
    return d;
  };
  for (int b = 0; b < 99; ++b) ASSERT_EQ(block_diff(b), 0.0) << "block " << b;
  EXPECT_GT(block_diff(99), 1e6);
}

// With a divisor the single-band gain control runs once per sub-block of
// N / divisor samples, in order: the chain's output is that of one gain
// control (its own rules are checked against numpy) of that block length
// fed with the path's output sub-block by sub-block.
TEST(AspChain, TheGainControlRunsOncePerSubBlock) {
  std::mt19937 rng(21);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<float> x(512 * 120);
  for (size_t i = 0; i < x.size(); ++i) {
    const double env = 2e6 + 3e8 * std::fabs(std::sin(i / 9000.0));
    x[i] = static_cast<float>(std::round(env * std::sin(i * 0.05) + 1e6 * g(rng)));
  }
  for (float divisor : {1.0f, 2.0f, 4.0f}) {
    objQVO3Config c = asp_test::HandlerChainConfig(512);
    c.att_switch = 0;
    c.agc_switch = 0;
    const auto y = asp_test::RunChain(c, {x});
    c.agc_switch = 1;
    c.agc_divisor = divisor;
    const auto out = asp_test::RunChain(c, {x});
    const int m = static_cast<int>(512 / divisor);
    objAGC* agc = asp_agc_init_api(m, c.agc_target, c.agc_max_gain, c.agc_knee, c.agc_release / 1000.0f * 48000.0f,
                                   c.agc_ceil_fall / 1000.0f * 48000.0f, c.agc_ceil_rise / 1000.0f * 48000.0f, 0, 0);
    ASSERT_NE(agc, nullptr);
    std::vector<float> part(m);
    double err = 0.0, top = 0.0;
    for (size_t at = 0; at + m <= y[0].size(); at += m) {
      std::copy(y[0].begin() + at, y[0].begin() + at + m, agc->ana_buf + m);
      ASSERT_EQ(asp_agc_calc_gain(agc, 1), 0);
      ASSERT_EQ(asp_agc_apply_gain_and_update_buffer(agc, agc->out_gain, part.data()), 0);
      for (int i = 0; i < m; ++i) {
        const double want = std::fmax(-2147483648.0, std::fmin(2147483647.0, part[i]));
        err = std::fmax(err, std::fabs(out[0][at + i] - want));
        top = std::fmax(top, std::fabs(want));
      }
    }
    asp_agc_uninit_api(agc);
    EXPECT_LT(err / top, 1e-5) << "divisor " << divisor;
  }
}

namespace {

using namespace vxa::asp;

// Amplitude of the `freq` sinusoid in x[from:] by a least-squares fit of a
// sine and a cosine (numpy).
std::vector<double> BeamToneLevels(const std::string& file, int from, const std::vector<double>& freqs) {
  std::string list;
  for (double f : freqs) list += std::to_string(f) + ",";
  return asp_test::ParseNumbers(asp_test::RunPython(
      "import numpy as np\n"
      "x = np.fromfile('" + file + "', np.float32).astype(np.float64)[" + std::to_string(from) + ":]\n"
      "t = np.arange(len(x)) / 48000.0\n"
      "for f in [" + list + "]:\n"
      "  A = np.stack([np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t), np.ones_like(t)], 1)\n"
      "  c = np.linalg.lstsq(A, x, rcond=None)[0]\n"
      "  print(np.hypot(c[0], c[1]))\n"));
}

// The beamformer path without suppression. With the built-in weights (unit
// on microphone 0) the output is microphone 0 one block late, sample for
// sample. With the cross output (crossover 800 Hz) the low band comes from
// the microphone quietest there: a 100 Hz rumble of microphone 0 gives way
// to microphone 1's 100-fold quieter one, while the 5 kHz tone that only
// microphone 0 carries keeps its level.
TEST(AspChain, BeamformerPathWithoutSuppression) {
  const int n = 512, blocks = 120;
  const size_t len = static_cast<size_t>(n) * blocks;
  std::vector<std::vector<float>> in(2, std::vector<float>(len));
  for (size_t i = 0; i < len; ++i) {
    const double t = i / 48000.0;
    in[0][i] = static_cast<float>(3e7 * std::sin(2 * M_PI * 100 * t) + 3e7 * std::sin(2 * M_PI * 5000 * t + 0.3));
    in[1][i] = static_cast<float>(3e5 * std::sin(2 * M_PI * 100 * t + 1.0) + 1e5 * std::sin(2 * M_PI * 11000 * t));
  }
  objQVO3Config c = PathConfig(1, 0);
  c.ns_switch = 0;
  c.in_channels = 2;
  c.bf_switch = 1;
  const auto plain = asp_test::RunChain(c, in);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(plain[0].size(), len);
  double err = 0.0;
  for (size_t i = n; i < len; ++i) err = std::fmax(err, std::fabs(plain[0][i] - in[0][i - n]));
  EXPECT_LT(err, 3e7 * 1e-5) << "microphone 0, one block late";
  c.bf_cross_switch = 1;
  c.bf_xover_freq = 800.0f;
  const auto cross = asp_test::RunChain(c, in);
  ASSERT_EQ(cross.size(), 1u);
  const std::string file = asp_test::ScratchDir() + "/beam_cross.f32";
  asp_test::WriteFloats(file, cross[0]);
  const auto lv = BeamToneLevels(file, 10 * n, {100.0, 5000.0, 11000.0});
  ASSERT_EQ(lv.size(), 3u);
  EXPECT_NEAR(lv[0], 3e5, 3e5 * 0.05) << "100 Hz from microphone 1";
  EXPECT_NEAR(lv[1], 3e7, 3e7 * 0.02) << "5 kHz from microphone 0";
  EXPECT_LT(lv[2], 1e5 * 0.05) << "microphone 1's 11 kHz tone stays out";
}

}  // namespace
