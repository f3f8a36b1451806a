// Random configurations, frame lengths and contents through the entry points
// of the alignment handler, the alignment core and the microphone chain.
// Built with AddressSanitizer and UBSan: any out-of-bounds access, leak or
// undefined conversion ends the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "asp_align_handler.h"
#include "asp_qvo3.h"
#include "asp_share.h"
#include "asp_xover.h"
#include "mix_align.h"
#include "tde_core.h"
#include "util/vxa_log.h"

namespace {

using namespace vxa::asp;

// Seeded random draws are turned into configurations and sample blocks, and these go to the
// C-style entry points in the order init, process, uninit. Where an init call returns null, the
// test takes that as a refusal and moves on to the next draw. Each test owns a generator with a
// fixed seed, so a failing iteration comes back when the same build runs again; adding or removing
// one draw shifts every later one. Most buffers are heap arrays of exactly the length handed over,
// so that the sanitizer sees an overrun of even one element. Three tests instead compare results
// with silence, a second instance or the original input.
struct FuzzRng {
  std::mt19937 rng;
  explicit FuzzRng(unsigned seed) : rng(seed) {}
  // Both bounds are inclusive and lo must not exceed hi: Int(0, 9) can return 9.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }
  // Mostly sensible values, sometimes extreme ones.
  int Pick(std::initializer_list<int> common, int lo, int hi) {
    // Four draws in five take a list entry with equal odds, and the fifth is uniform over lo..hi,
    // which may also land on a listed value. The list must not be empty, or the index range would
    // become 0..-1.
    if (Chance(0.8)) {
      auto it = common.begin();
      std::advance(it, Int(0, static_cast<int>(common.size()) - 1));
      return *it;
    }
    return Int(lo, hi);
  }
  float Sample() {
    // One draw in ten is NaN, one is an infinity and one is huge but finite; the other seven lie
    // slightly beyond full scale of 1.0.
    switch (Int(0, 9)) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return Chance(0.5) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
      case 2:
        // The distribution needs hi - lo to be representable; 2e30 fits in a float, while a span
        // from lowest to highest float would overflow.
        return std::uniform_real_distribution<float>(-1e30f, 1e30f)(rng);
      default:
        return std::uniform_real_distribution<float>(-1.2f, 1.2f)(rng);
    }
  }
  // Uses all 32 bits of the generator, so negative values and both integer extremes can occur.
  int32_t Word() { return static_cast<int32_t>(rng()); }
};

objQVO3Config FuzzChainConfig(FuzzRng& r) {
  objQVO3Config c;
  // A field that is not assigned below reaches init as zero instead of as stack leftovers.
  std::memset(&c, 0, sizeof(c));
  // The wide ranges start below zero and end well above the usual values, so init also meets
  // counts and lengths it has to judge.
  c.in_channels = r.Pick({1, 2, 3, 4}, -2, 40);
  c.out_channels = r.Pick({1, 2}, -1, 5);
  c.delivered_channels = r.Pick({1, 2, 3}, -1, 20);
  c.sample_rate = r.Pick({48000, 16000, 32000, 44100}, -1, 400000);
  c.frame_len = r.Pick({480, 512, 160, 1}, -5, 5000);
  c.agc_bands = r.Pick({0, 1, 2, 3, 5}, -1, 9);
  c.hpf_cutoff = static_cast<float>(r.Pick({80, 150}, -10, 30000));
  c.agc_target = 1.05e9f;
  c.agc_max_gain = 10.0f;
  c.agc_knee = 2.0f;
  c.agc_release = 50.0f;
  // Zero is a listed value here, so roughly 28 percent of the configurations carry a zero divisor
  // (0.8 / 3 plus a small share from the wide range).
  c.agc_divisor = static_cast<float>(r.Pick({1, 2, 0}, -3, 9));
  c.input_gain = 1.0f;
  // All five bands are filled whatever agc_bands was drawn, so the band count varies independently
  // of the band settings.
  for (int b = 0; b < 5; ++b) {
    c.band_target_a[b] = c.band_target_b[b] = 1e9f;
    c.band_max_gain_a[b] = c.band_max_gain_b[b] = 6.0f;
    c.band_knee[b] = 2.0f;
    c.band_release[b] = 50.0f;
    c.band_sub_switch[b] = static_cast<float>(r.Int(0, 1));
  }
  c.att_threshold = 150.0f;
  c.att_slope = 1.5f;
  c.att_floor = 5.0f;
  // Going through pointers lets one loop draw all 21 switches; about six are on in a typical
  // configuration. A new switch has to be added to this list, or it stays 0 from the memset and
  // its stage is never fuzzed.
  int16_t* switches[] = {&c.ns_switch,      &c.hpf_switch,          &c.agc_switch,       &c.wind_switch,
                         &c.stereo_switch,  &c.bf_switch,           &c.iir1_switch,      &c.fft_eq_switch,
                         &c.mbagc_switch,   &c.iir2_switch,         &c.stereo_xover_switch, &c.bf_cross_switch,
                         &c.shared_noise_switch, &c.wiener_switch,  &c.grating_switch,   &c.crossfade_switch,
                         &c.peak_switch,    &c.att_switch,          &c.pitch_vad_switch, &c.fault_switch,
                         &c.wind_buf_switch};
  for (int16_t* s : switches) *s = static_cast<int16_t>(r.Chance(0.3) ? 1 : 0);
  c.ns_mode = static_cast<int16_t>(r.Pick({0, 1, 3, 4}, -1, 6));
  c.device_variant = static_cast<int16_t>(r.Pick({8, 0, 2, 5, 10}, -1, 12));
  // The counts range up to 30 while the loop below fills 20 entries, so some draws ask for more
  // filters than were described.
  c.iir1_count = static_cast<int16_t>(r.Pick({0, 1, 3}, -2, 30));
  c.iir2_count = static_cast<int16_t>(r.Pick({0, 1}, -2, 30));
  for (int i = 0; i < 20; ++i) {
    c.iir1_type[i] = static_cast<int16_t>(r.Int(-1, 6));
    c.iir1_freq[i] = static_cast<float>(r.Pick({100, 1000, 5000}, -100, 50000));
    c.iir1_gain[i] = static_cast<float>(r.Int(-12, 12));
    c.iir1_q[i] = static_cast<float>(r.Pick({1, 2}, -1, 10));
    // The second filter set mirrors the first with the gain negated: 6 in one becomes -6 in the
    // other.
    c.iir2_type[i] = c.iir1_type[i];
    c.iir2_freq[i] = c.iir1_freq[i];
    c.iir2_gain[i] = -c.iir1_gain[i];
    c.iir2_q[i] = c.iir1_q[i];
  }
  c.xover_freq[0] = 300.0f;
  c.xover_freq[1] = 2000.0f;
  // Usually this keeps the four frequencies ascending, but a wide draw can break the order, for
  // example 300, 2000, 39000, 12000.
  c.xover_freq[2] = static_cast<float>(r.Pick({6000}, -10, 40000));
  c.xover_freq[3] = 12000.0f;
  c.stereo_left = static_cast<int16_t>(r.Int(-1, 4));
  c.stereo_right = static_cast<int16_t>(r.Int(-1, 4));
  c.stereo_xover_freq = static_cast<float>(r.Pick({500}, -10, 40000));
  c.bf_xover_freq = static_cast<float>(r.Pick({0, 800}, -10, 40000));
  c.bf_weight_set = r.Int(-1, 3);
  c.wind_param_a = 100.0f;
  c.wind_param_b = static_cast<float>(r.Pick({1500}, -10, 60000));
  c.wind_param_c = 100.0f;
  c.wind_param_d = 200.0f;
  c.wind_param_e = 300.0f;
  c.wind_int_param = r.Int(0, 4);
  c.wind_short_param = static_cast<int16_t>(r.Int(0, 1));
  c.wind_default_channel = r.Int(-1, 4);
  c.wind_buf_count = r.Pick({0, 3}, -3, 12);
  for (float& p : c.ns_params) p = 1.5f;
  return c;
}

TEST(AspFuzz, ChainEntryPoints) {
  vxa::g_log_level = 0;
  FuzzRng r(1234);
  int created = 0;
  for (int iter = 0; iter < 600; ++iter) {
    const objQVO3Config c = FuzzChainConfig(r);
    objQVO3* s = aspQVO3InitApi(&c);
    if (!s) continue;
    ++created;
    // The input length below multiplies these two after a cast to size_t, where a negative value
    // would wrap to a huge one, so an accepted configuration must have both positive.
    ASSERT_GT(c.frame_len, 0);
    ASSERT_GT(c.in_channels, 0);
    ASSERT_EQ(aspQVO3ResetApi(s), 0);
    const size_t in_len = static_cast<size_t>(c.in_channels) * c.frame_len;
    const size_t out_len = static_cast<size_t>(c.delivered_channels) * c.frame_len;
    std::unique_ptr<int32_t[]> in(new int32_t[in_len]);
    std::unique_ptr<int32_t[]> out(new int32_t[out_len]);
    const int frames = r.Int(1, 8);
    for (int f = 0; f < frames; ++f) {
      // One word in five spans the full 32-bit range, to provoke overflow; the rest stay within an
      // eighth of full scale.
      for (size_t i = 0; i < in_len; ++i) in[i] = r.Chance(0.2) ? r.Word() : static_cast<int32_t>(r.Int(-(1 << 28), 1 << 28));
      const int st = aspQVO3ProcessApi(s, in.get(), out.get());
      // Any of these four codes is accepted. EXPECT does not leave the function on another code,
      // so the remaining frames and the uninit call still run.
      EXPECT_TRUE(st == 0 || st == 10 || st == 5 || st == 2) << st;
    }
    ASSERT_EQ(aspQVO3UninitApi(s), 0);
  }
  std::printf("%d of 600 random configurations accepted\n", created);
  // Without this bound the test would pass even if init refused everything and no frame was ever
  // processed.
  EXPECT_GT(created, 20);
}

// The stereo path with its microphone-fault handling, two microphones:
// every block runs the time-domain fault monitor over both, and once both
// have been silent for more than 200 blocks no microphone is healthy, so
// the left and right outputs fall back to the first and the last one.
// Under the sanitizers a monitor or a choice that reaches past the last
// microphone ends the run; the outputs stay silent throughout.
TEST(AspFuzz, StereoPathWithEveryMicrophoneFaulty) {
  vxa::g_log_level = 0;
  objQVO3Config c;
  std::memset(&c, 0, sizeof(c));
  c.in_channels = c.out_channels = c.delivered_channels = 2;
  c.sample_rate = 48000;
  c.frame_len = 512;
  c.input_gain = 1.0f;
  c.agc_divisor = 1.0f;
  c.stereo_switch = 1;
  c.fault_switch = 1;
  c.stereo_left = 0;
  c.stereo_right = 1;
  const struct {
    int32_t level0, level1;
  } cases[] = {{0, 0}, {0, 1 << 24}, {1 << 24, 0}};
  for (const auto& k : cases) {
    objQVO3* s = aspQVO3InitApi(&c);
    ASSERT_NE(s, nullptr);
    std::vector<int32_t> in(2 * 512), out(2 * 512);
    std::mt19937 rng(3);
    // 260 blocks pass the 200-block limit and leave about 60 that run with the fallback outputs.
    for (int block = 0; block < 260; ++block) {
      for (int i = 0; i < 512; ++i) {
        // Microphone 0 fills the first 512 words and microphone 1 the next. A level of 1 << 24
        // gives values from -2^24 to 2^24 - 1; the cast comes before the subtraction so that this
        // is signed, and the zero test avoids a modulo by zero.
        in[i] = k.level0 ? static_cast<int32_t>(rng() % (2u * k.level0)) - k.level0 : 0;
        in[512 + i] = k.level1 ? static_cast<int32_t>(rng() % (2u * k.level1)) - k.level1 : 0;
      }
      ASSERT_EQ(aspQVO3ProcessApi(s, in.data(), out.data()), 0) << block;
      if (!k.level0 && !k.level1) {
        for (int32_t v : out) ASSERT_EQ(v, 0) << block;
      }
    }
    ASSERT_EQ(aspQVO3UninitApi(s), 0);
  }
}

// The stereo module reads a left index outside the array as the first
// microphone and a right one as the last: it gives what a record made with
// those microphones gives, and stays inside the block.
TEST(AspFuzz, StereoIndicesOutsideTheArray) {
  const int n = 64, k = 3;
  const struct {
    int16_t left, right;
  } cases[] = {{-1, -1}, {3, 3}, {-32768, 32767}, {0, 3}, {3, 2}, {2, 0}};
  for (const auto& c : cases) {
    objSTEREO* odd = asp_stereo_init_api(n, k, 48000, c.left, c.right, 0.02f, 500.0f);
    objSTEREO* ref = asp_stereo_init_api(n, k, 48000, c.left >= 0 && c.left < k ? c.left : 0,
                                         c.right >= 0 && c.right < k ? c.right : k - 1, 0.02f, 500.0f);
    ASSERT_NE(odd, nullptr);
    ASSERT_NE(ref, nullptr);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1e6f, 1e6f);
    // Several blocks in a row on the same records also compare whatever state they carry from one
    // block to the next.
    for (int block = 0; block < 4; ++block) {
      std::vector<float> a(static_cast<size_t>(k) * n);
      for (int m = 0; m < k; ++m) {
        for (int j = 0; j < n; ++j) a[static_cast<size_t>(m) * n + j] = u(rng) * static_cast<float>(m + 1);
      }
      // The crossover writes its result over its input, so each record needs its own copy of the
      // block.
      std::unique_ptr<float[]> x(new float[a.size()]), y(new float[a.size()]);
      std::copy(a.begin(), a.end(), x.get());
      std::copy(a.begin(), a.end(), y.get());
      ASSERT_EQ(asp_stereo_crossover(odd, x.get()), 0);
      ASSERT_EQ(asp_stereo_crossover(ref, y.get()), 0);
      // Left output occupies the first n values and right the next n. Exact equality is fair,
      // because both records must do the same arithmetic on the same data.
      for (int j = 0; j < 2 * n; ++j) ASSERT_EQ(x[j], y[j]) << c.left << " " << c.right << " block " << block;
    }
    asp_stereo_uninit_api(odd);
    asp_stereo_uninit_api(ref);
  }
  // Both sides share the low band and keep their own microphone's high
  // band: swapping the two indices swaps the outputs, index 0 included.
  objSTEREO* ab = asp_stereo_init_api(n, k, 48000, 0, 2, 0.02f, 500.0f);
  objSTEREO* ba = asp_stereo_init_api(n, k, 48000, 2, 0, 0.02f, 500.0f);
  ASSERT_NE(ab, nullptr);
  ASSERT_NE(ba, nullptr);
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> u(-1e6f, 1e6f);
  for (int block = 0; block < 4; ++block) {
    std::vector<float> x(static_cast<size_t>(k) * n);
    // The integer division i / n yields the microphone number, so with n = 64 sample 130 belongs
    // to microphone 2 and is scaled by 3.
    for (size_t i = 0; i < x.size(); ++i) x[i] = u(rng) * static_cast<float>(1 + i / n);
    std::vector<float> y = x;
    ASSERT_EQ(asp_stereo_crossover(ab, x.data()), 0);
    ASSERT_EQ(asp_stereo_crossover(ba, y.data()), 0);
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(x[j], y[n + j]) << "block " << block;
      ASSERT_EQ(x[n + j], y[j]) << "block " << block;
    }
  }
  asp_stereo_uninit_api(ab);
  asp_stereo_uninit_api(ba);
}

// The real transforms of every length the chain uses, run in buffers of
// exactly that length: the forward and inverse pass stay inside them, and
// the round trip gives the input back.
TEST(AspFuzz, TransformsStayInsideTheirBuffers) {
  for (int n = 4; n <= 2048; n *= 2) {
    RFFT_PARAM* p = asp_share_rfft_init(n);
    ASSERT_NE(p, nullptr) << n;
    // The spectrum also fits in n floats: of the n / 2 + 1 bins, the first and last have no
    // imaginary part.
    std::unique_ptr<float[]> x(new float[n]), f(new float[n]), y(new float[n]);
    for (int i = 0; i < n; ++i) x[i] = static_cast<float>(std::sin(0.37 * i) + 0.25 * (i % 3));
    ASSERT_EQ(asp_share_rfft_process(p, x.get(), f.get()), 0);
    ASSERT_EQ(asp_share_irfft_process(p, f.get(), y.get()), 0);
    double top = 0.0, err = 0.0;
    for (int i = 0; i < n; ++i) top = std::fmax(top, std::fabs(x[i]));
    // The inverse is not normalised, so the round trip returns n times the input and is divided by
    // n before comparing. The tolerance is relative to the input's peak.
    for (int i = 0; i < n; ++i) err = std::fmax(err, std::fabs(y[i] / n - x[i]));
    EXPECT_LT(err, 1e-4 * top) << n;
    asp_share_rfft_uninit(p);
  }
}

// The estimator reads 64 samples of each block and no more: each block
// comes in a heap array of exactly that size.
TEST(AspFuzz, EstimatorBlocksAreReadWithinTheirSamples) {
  namespace tde = vxa::nlp::asp_align;
  tde::TdeCore_t* core = nullptr;
  ASSERT_EQ(tde::nn_aec_tde_creatcore(&core, 20, 100), 0);
  // The core is created, then initialised, before the first block, and is kept for all 50 blocks,
  // so that bad samples from one block can still affect later ones.
  ASSERT_EQ(tde::nn_aec_tde_initcore(core), 0);
  FuzzRng r(7);
  for (int block = 0; block < 50; ++block) {
    std::unique_ptr<float[]> far(new float[64]), near(new float[64]);
    for (int i = 0; i < 64; ++i) {
      // About 13 of the 64 samples in a block are NaN or infinite; only a negative return counts
      // as failure.
      far[i] = r.Sample();
      near[i] = r.Sample();
    }
    EXPECT_GE(tde::nn_aec_tde_ProcessBlock(core, far.get(), near.get()), 0);
  }
  tde::nn_aec_tde_freecore(core);
}

TEST(AspFuzz, HandlerAndAlignment) {
  vxa::g_log_level = 0;
  FuzzRng r(99);
  for (int iter = 0; iter < 60; ++iter) {
    AspAlignConfig cfg{r.Pick({48000}, -1, 200000), r.Pick({1024, 480}, -4, 70000), r.Pick({10, 50}, -2, 2000),
                       r.Pick({10, 50}, -2, 2000)};
    AspAlignHandler h(cfg);
    // The result is not looked at, so Process also runs on handlers given unusable configurations.
    h.Init();
    for (int call = 0; call < 12; ++call) {
      const int channels = r.Pick({1, 2}, -1, 5);
      const int frames = r.Pick({480, 441, 960}, -3, 50000);
      // Negative frame counts become 0 and non-positive channel counts become 1 before the cast:
      // 480 frames of 2 channels give 960, and -3 frames give 0.
      const size_t n = static_cast<size_t>(frames > 0 ? frames : 0) * static_cast<size_t>(channels > 0 ? channels : 1);
      std::unique_ptr<float[]> mic(new float[n + 1]), spk(new float[n + 1]);
      for (size_t i = 0; i < n + 1; ++i) {
        mic[i] = r.Sample();
        spk[i] = r.Sample();
      }
      AudioData m, s, o;
      m.data = mic.get();
      s.data = r.Chance(0.05) ? nullptr : spk.get();
      m.channels = s.channels = channels;
      // Nine times in ten the index names an existing channel; otherwise it may fall on either
      // side of the range.
      m.channel_index = r.Chance(0.9) ? r.Int(0, channels > 0 ? channels - 1 : 0) : r.Int(-3, 6);
      s.channel_index = r.Chance(0.9) ? r.Int(0, channels > 0 ? channels - 1 : 0) : r.Int(-3, 6);
      // Sizes are in bytes, four per float: 960 samples make 3840.
      m.size = s.size = static_cast<int32_t>(n * 4);
      m.samplerate = 48000;
      s.samplerate = r.Chance(0.95) ? 48000 : 44100;
      const int st = h.Process(m, s, o);
      // A refused call promises nothing about the output. An accepted one must deliver as many
      // bytes as the microphone block, with finite leading samples even when the input held NaN or
      // infinity.
      if (st == 0) {
        ASSERT_NE(o.data, nullptr);
        ASSERT_EQ(o.size, m.size);
        for (int i = 0; i < frames; ++i) ASSERT_TRUE(std::isfinite(o.data[i]));
      }
    }
  }
  for (int iter = 0; iter < 200; ++iter) {
    const int ch = r.Pick({1, 2}, -1, 20);
    const int frame = r.Pick({480, 192, 100}, -2, 60000);
    objALIGN* a = align_init(ch, frame, r.Pick({10}, -1, 1200), r.Pick({10, 1}, -1, 1200), r.Int(-20, 20), r.Int(0, 3), 1);
    if (!a) continue;
    // Reached only for accepted arguments, since the product relies on positive channel and frame
    // counts.
    const size_t n = static_cast<size_t>(ch) * frame;
    std::unique_ptr<int32_t[]> x(new int32_t[n]), y(new int32_t[n]);
    for (int call = 0; call < 4; ++call) {
      for (size_t i = 0; i < n; ++i) {
        x[i] = r.Word();
        y[i] = r.Word();
      }
      bool ready = false;
      // The same two buffers serve as input and output, which exercises in-place use; they are
      // refilled before each call. The ready flag may take either value.
      ASSERT_EQ(align_process(a, x.get(), y.get(), x.get(), y.get(), &ready), 0);
    }
    align_uninit(a);
  }
}

}  // namespace
