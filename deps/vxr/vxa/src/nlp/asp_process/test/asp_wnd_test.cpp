#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "asp_share.h"
#include "asp_test_util.h"
#include "asp_wnd.h"

namespace {

using namespace vxa::asp;

constexpr int kWtN = 512;
constexpr int kWtRate = 48000;
constexpr double kWtPi = 3.14159265358979323846;

using WtSignals = std::vector<std::vector<float>>;

std::vector<float> WtNoise(size_t n, double sigma, unsigned seed, double lowpass) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, sigma);
  std::vector<float> v(n);
  double y = 0.0;
  for (auto& x : v) {
    y = lowpass * y + (1.0 - lowpass) * g(rng);
    x = static_cast<float>(y);
  }
  return v;
}

// Independent low-frequency rumble on every microphone (wind), one gain each.
WtSignals WtWind(int k, size_t len, std::vector<double> gains, unsigned seed) {
  WtSignals x(k);
  for (int i = 0; i < k; ++i) x[i] = WtNoise(len, 1.2e8 * gains[i], seed + i, 0.95);
  return x;
}

// One source heard by every microphone a sample apart, each at its own
// level, with a little independent noise.
WtSignals WtShared(int k, const std::vector<float>& src, double gain, unsigned seed) {
  const size_t len = src.size() - k;
  static const double kLevel[3] = {1.0, 0.8, 0.9};
  WtSignals x(k);
  for (int i = 0; i < k; ++i) {
    const auto noise = WtNoise(len, 1e4, seed + i, 0.0);
    x[i].resize(len);
    for (size_t t = 0; t < len; ++t) x[i][t] = static_cast<float>(gain * kLevel[i % 3] * src[t + i]) + noise[t];
  }
  return x;
}

WtSignals WtSpeech(int k, size_t len) {
  std::vector<float> s;
  for (int v = 0; s.size() < len + k; ++v) {
    const auto part = asp_test::Speech48k(v % 4);
    if (part.empty()) return {};
    s.insert(s.end(), part.begin(), part.end());
  }
  s.resize(len + k);
  return WtShared(k, s, 0.03 * 2147483648.0, 40);
}

WtSignals WtTones(int k, size_t len) {
  std::vector<float> s(len + k);
  for (size_t t = 0; t < s.size(); ++t) {
    const double x = static_cast<double>(t) / kWtRate;
    s[t] = static_cast<float>(4e8 * std::sin(2 * kWtPi * 300.0 * x) + 2e8 * std::sin(2 * kWtPi * 1000.0 * x));
  }
  return WtShared(k, s, 1.0, 50);
}

// Noise far beyond full scale, clipped to the 32-bit range.
WtSignals WtClipped(int k, size_t len) {
  WtSignals x(k);
  for (int i = 0; i < k; ++i) {
    x[i] = WtNoise(len, 2e10, 60 + i, 0.9);
    for (auto& v : x[i]) v = std::max(-2147483648.0f, std::min(2147483520.0f, v));
  }
  return x;
}

WtSignals WtConcat(const WtSignals& a, const WtSignals& b) {
  WtSignals x = a;
  for (size_t i = 0; i < x.size(); ++i) x[i].insert(x[i].end(), b[i].begin(), b[i].end());
  return x;
}

WtSignals WtSilence(int k, size_t len) { return WtSignals(k, std::vector<float>(len, 0.0f)); }

struct WtCase {
  const char* name;
  int k, mode, profile, log_enable, hist, default_mic, blocks;
  std::function<WtSignals(int k, size_t len)> make;
  int reset_at = -1;  // block before which the detector is reset again
};

void PrintTo(const WtCase& c, std::ostream* os) { *os << c.name; }

const size_t kWtHead = 12;

class AspWindDetectorModel : public testing::TestWithParam<WtCase> {};

// Every block of the detector against wnd_oracle.py, a numpy model of its
// features, probability, flag, vote, history, fault check and selection
// (its A-weighting checked against the IEC 61672 table): the decisions
// exactly, the powers, shares and measures within float tolerance.
TEST_P(AspWindDetectorModel, EveryBlockMatchesTheNumpyModel) {
  const WtCase& c = GetParam();
  const int n = kWtN, k = c.k;
  const size_t len = static_cast<size_t>(n) * c.blocks;
  const WtSignals x = c.make(k, len);
  ASSERT_EQ(x.size(), static_cast<size_t>(k));
  for (const auto& ch : x) ASSERT_GE(ch.size(), len);
  const float f_low = 50.0f, f_high = 1000.0f, t1 = 40.0f, t2 = 80.0f, ts = 200.0f;
  objWND* w = c.hist ? asp_wnd_buf_init_api(n, kWtRate, k, c.profile, c.log_enable, static_cast<int16_t>(c.mode),
                                            f_low, f_high, t1, t2, ts, static_cast<float>(c.hist))
                     : asp_wnd_init_api(n, kWtRate, k, c.profile, c.log_enable, static_cast<int16_t>(c.mode), f_low,
                                        f_high, t1, t2, ts);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(asp_wnd_reset_api(w), 0);
  objFFTWin* win = asp_share_win_init(2 * n, n, 1);
  RFFT_PARAM* fft = asp_share_rfft_init(2 * n);
  std::vector<float> spectra;
  std::vector<std::vector<double>> got;
  int any_fault = 0;
  std::vector<int> faults(k, 0);
  float thr = 0.0f;
  for (int b = 0; b < c.blocks; ++b) {
    if (b == c.reset_at) ASSERT_EQ(asp_wnd_reset_api(w), 0);
    for (int i = 0; i < k; ++i) {
      std::copy(x[i].begin() + static_cast<long>(b) * n, x[i].begin() + static_cast<long>(b + 1) * n,
                w->time_buf[i] + n);
      asp_share_time_to_freq(w->time_buf[i], 2 * n, w->spec_re[i], w->spec_im[i], fft, win);
      std::copy(w->time_buf[i] + n, w->time_buf[i] + 2 * n, w->time_buf[i]);
      spectra.insert(spectra.end(), w->spec_re[i], w->spec_re[i] + n + 1);
      spectra.insert(spectra.end(), w->spec_im[i], w->spec_im[i] + n + 1);
    }
    if (c.hist) {
      ASSERT_EQ(asp_wnd_buf_calc_features(w), k);
      ASSERT_EQ(asp_wnd_set_buf(w), 0);
      ASSERT_EQ(asp_wnd_get_buf(w), 0);
      ASSERT_EQ(asp_wnd_buf_state(w), 0);
      ASSERT_EQ(asp_wnd_buf_fault_detect(w, &any_fault, faults.data(), &thr), 0);
      ASSERT_EQ(asp_wnd_buf_ch_select(w, c.default_mic), w->selected);
    } else {
      float feature = -1.0f;
      ASSERT_EQ(asp_wnd_calc_features(w, &feature), 0);
      ASSERT_EQ(feature, w->coh_feature);  // handed back as well as kept
      ASSERT_EQ(asp_wnd_state(w), 0);
      ASSERT_EQ(asp_wnd_ch_select(w, c.default_mic), w->selected);
    }
    std::vector<double> row = {w->coh_feature, w->wind_prob,   w->wind_prob2,     static_cast<double>(w->wind_flag),
                               static_cast<double>(w->wind_count), static_cast<double>(w->selected),
                               static_cast<double>(w->block_count), static_cast<double>(w->wind_recent),
                               w->level_measure, static_cast<double>(any_fault), thr,
                               static_cast<double>(w->prev_selected)};
    for (const float* f : {w->band_pow, w->aw_pow, w->log_sum, w->change, w->share, w->coherence}) {
      row.insert(row.end(), f, f + k);
    }
    for (int i = 0; i < k; ++i) row.push_back(faults[i]);
    for (int i = 0; i < k; ++i) {
      double p = 0.0;
      for (int j = 0; j <= n; ++j) {
        p += static_cast<double>(w->spec_re[i][j]) * w->spec_re[i][j] +
             static_cast<double>(w->spec_im[i][j]) * w->spec_im[i][j];
      }
      row.push_back(p);
    }
    got.push_back(row);
  }
  asp_wnd_uninit_api(w);
  asp_share_rfft_uninit(fft);
  asp_share_win_uninit(win);

  const std::string base = asp_test::ScratchDir() + "/wnd_" + c.name;
  asp_test::WriteFloats(base + "_spec.f32", spectra);
  char args[512];
  std::snprintf(args, sizeof(args), " %d %d %d %d %d %d %g %g %g %g %g %d %d %d", n, kWtRate, k, c.profile,
                c.log_enable, c.mode, f_low, f_high, t1, t2, ts, c.hist, c.default_mic, c.reset_at);
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/nlp/asp_process/test/wnd_oracle.py " + base + "_spec.f32 " + base +
                          "_want.f64" + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(base + "_want.f64", std::ios::binary);
  const size_t width = kWtHead + 8 * static_cast<size_t>(k);
  std::vector<double> want(width * c.blocks);
  in.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size() * sizeof(double)));
  ASSERT_TRUE(in.good()) << "short oracle output";
  static const char* kHeadNames[kWtHead] = {"coherence feature", "wind probability", "second probability",
                                            "wind flag",         "wind counter",     "selection",
                                            "block counter",     "wind-recent flag", "level measure",
                                            "any fault",         "fault threshold",  "previous selection"};
  static const char* kPerMic[8] = {"band power", "A-weighted power", "log-sum", "relative change",
                                   "vote share", "coherence",        "fault",   "spectrum handed back"};
  int reported = 0;
  bool saw_flag = false;
  std::vector<int> seen_sel(k, 0);
  for (int b = 0; b < c.blocks && reported < 10; ++b) {
    const double* o = &want[b * width];
    saw_flag = saw_flag || o[3] == 1.0;
    seen_sel[static_cast<int>(o[5])] = 1;
    for (size_t f = 0; f < width; ++f) {
      const double g = got[b][f], e = o[f];
      const bool exact = (f >= 3 && f <= 9 && f != 8) || f == 11;
      const size_t m = f < kWtHead ? 0 : (f - kWtHead) / k;
      const bool is_fault = f >= kWtHead && m == 6;
      const double tol = exact || is_fault ? 0.0 : 1e-3 * std::fabs(e) + (f < kWtHead || m == 4 || m == 5 ? 2e-3 : 1.0);
      const bool ok = std::isfinite(g) && std::fabs(g - e) <= tol;
      if (!ok) {
        ADD_FAILURE() << c.name << " block " << b << ": "
                      << (f < kWtHead ? kHeadNames[f] : kPerMic[m]) << (f < kWtHead ? "" : " of microphone ")
                      << (f < kWtHead ? std::string() : std::to_string((f - kWtHead) % k)) << " is " << g
                      << ", the model says " << e;
        ++reported;
      }
    }
  }
  const double* last = &want[(c.blocks - 1) * width];
  std::printf("%s: feature %.3f probability %.3f flag seen %d, last selection %d, level measure %.3f\n", c.name,
              last[0], last[1], saw_flag ? 1 : 0, static_cast<int>(last[5]), last[8]);
  std::remove((base + "_spec.f32").c_str());
  std::remove((base + "_want.f64").c_str());
}

WtSignals WtDeadThird(int k, size_t len) {
  // Microphones 0 and 1 hear one low-frequency source; microphone 2 is dead.
  const auto src = WtNoise(len + k, 6e7, 70, 0.95);
  WtSignals x = WtShared(k, src, 1.0, 71);
  std::fill(x[2].begin(), x[2].end(), 0.0f);
  return x;
}

const WtCase kWtCases[] = {
    // name, K, mode, profile, log, H, default, blocks, signals
    {"wind_mode8", 3, 8, 0, 0, 0, 0, 700,
     [](int k, size_t len) { return WtWind(k, len, {1.0, 0.5, 1.2}, 1); }},
    {"wind_mode8_quieter_mic0", 3, 8, 1, 0, 0, 1, 700,
     [](int k, size_t len) { return WtWind(k, len, {0.2, 1.0, 1.0}, 5); }},
    {"wind_mode0_logsum", 2, 0, 2, 1, 0, 0, 700,
     [](int k, size_t len) { return WtWind(k, len, {3.0, 2.0}, 9); }},
    {"wind_then_quiet_mode4", 3, 4, 3, 0, 0, 1, 900,
     [](int k, size_t len) {
       return WtConcat(WtWind(k, len / 2, {1.0, 0.6, 1.2}, 11), WtWind(k, len - len / 2, {0.001, 0.001, 0.001}, 21));
     }},
    // The quiet microphone moves from 0 to 2 in the wind.
    {"wind_mode8_moves_to_mic2", 3, 8, 0, 0, 0, 1, 900,
     [](int k, size_t len) {
       return WtConcat(WtWind(k, len / 2, {0.5, 1.0, 1.0}, 15), WtWind(k, len - len / 2, {1.0, 1.0, 0.5}, 17));
     }},
    // Reset in a quiet spell after wind: the wind-recent flag outlives the
    // reset and its quiet-block count starts again from zero.
    {"wind_reset_quiet_mode8", 3, 8, 0, 0, 0, 0, 700,
     [](int k, size_t len) {
       return WtConcat(WtWind(k, 300 * kWtN, {1.0, 0.5, 1.2}, 19), WtWind(k, len - 300 * kWtN, {1e-3, 1e-3, 1e-3}, 23));
     },
     400},
    {"wind_mode3", 2, 3, 0, 0, 0, 0, 500,
     [](int k, size_t len) { return WtWind(k, len, {1.0, 0.7}, 13); }},
    // Mode 10 with the quiet microphone moving from 0 to 1: the candidate
    // rule compares 0.9 times microphone 1's power with microphone 0's.
    {"wind_mode10_quiet_mic_moves", 2, 10, 0, 0, 0, 0, 600,
     [](int k, size_t len) {
       return WtConcat(WtWind(k, len / 2, {0.5, 1.0}, 27), WtWind(k, len - len / 2, {1.0, 0.5}, 29));
     }},
    {"speech_mode8", 3, 8, 0, 0, 0, 0, 400, WtSpeech},
    {"speech_mode3", 2, 3, 1, 0, 0, 0, 400, WtSpeech},
    {"tones_mode2", 2, 2, 0, 0, 0, 0, 300, WtTones},
    {"clipped_mode7", 2, 7, 0, 0, 0, 1, 300, WtClipped},
    {"silence_then_wind_mode8", 3, 8, 0, 0, 0, 0, 400,
     [](int k, size_t len) { return WtConcat(WtSilence(k, len / 4), WtWind(k, len - len / 4, {1.0, 0.5, 1.2}, 31)); }},
    {"dead_mic2_mode8", 3, 8, 0, 0, 0, 0, 300, WtDeadThird},
    {"buf_wind_mode8", 3, 8, 0, 0, 5, 0, 600,
     [](int k, size_t len) { return WtWind(k, len, {1.0, 0.1, 2.0}, 41); }},
    {"buf_wind_mode4", 3, 4, 0, 0, 5, 0, 600,
     [](int k, size_t len) { return WtWind(k, len, {1.0, 0.6, 1.3}, 43); }},
    // Microphone 1 is the quietest but not four times quieter than 2.
    {"buf_wind_mode8_k4", 4, 8, 0, 0, 5, 0, 600,
     [](int k, size_t len) { return WtWind(k, len, {1.0, 0.6, 1.1, 0.9}, 45); }},
    {"buf_speech_mode2_h1", 2, 2, 0, 0, 1, 0, 300, WtSpeech},
    {"buf_silence_then_wind_mode0", 2, 0, 0, 0, 4, 0, 400,
     [](int k, size_t len) { return WtConcat(WtSilence(k, len / 4), WtWind(k, len - len / 4, {2.0, 1.5}, 51)); }},
    {"buf_dead_mic2_mode3", 3, 3, 0, 0, 5, 0, 300, WtDeadThird},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, AspWindDetectorModel, testing::ValuesIn(kWtCases),
                         [](const testing::TestParamInfo<WtCase>& i) { return std::string(i.param.name); });

// The record after init: the level and coherence bands, the fade lengths and
// smoothing constants, the initial microphone by mode, and the fields the
// chain keeps for its switch fades, all zero.
TEST(AspWindDetector, InitialRecord) {
  struct Row {
    int16_t mode;
    int initial;
  };
  for (const Row r : {Row{8, 2}, Row{4, 2}, Row{5, 2}, Row{2, 1}, Row{3, 1}, Row{7, 1}, Row{10, 1}, Row{0, 0}, Row{6, 0}}) {
    objWND* w = asp_wnd_init_api(256, 16000, 3, 0, 0, r.mode, 300.0f, 2000.0f, 40.0f, 90.0f, 100.0f);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->selected, r.initial) << "mode " << r.mode;
    EXPECT_EQ(w->level_lo, 9);
    EXPECT_EQ(w->level_hi, 64);
    EXPECT_EQ(w->coh_lo, 3);
    EXPECT_EQ(w->coh_hi, 48);
    EXPECT_EQ(w->fade_len[0], 2);
    EXPECT_EQ(w->fade_len[1], 5);
    // T = 6.25 blocks: s = 0.1^(1 / 7.25).
    EXPECT_NEAR(w->prob_smooth, 0.727895, 1e-5);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(w->fade_src[i], 0);
      EXPECT_EQ(w->fade_cnt[i], 0);
      EXPECT_EQ(w->fade_last[i], 0);
    }
    asp_wnd_uninit_api(w);
  }
  objWND* b = asp_wnd_buf_init_api(256, 16000, 2, 0, 0, 0, 300.0f, 2000.0f, 40.0f, 90.0f, 100.0f, 0.0f);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->hist_len, 1);
  asp_wnd_buf_uninit_api(b);
}

TEST(AspWindDetector, NullRecord) {
  int any = 0, faults[2] = {0, 0};
  for (int rc : {asp_wnd_reset_api(nullptr), asp_wnd_calc_features(nullptr), asp_wnd_state(nullptr),
                 asp_wnd_ch_select(nullptr, 0), asp_wnd_buf_calc_features(nullptr), asp_wnd_set_buf(nullptr),
                 asp_wnd_get_buf(nullptr), asp_wnd_buf_state(nullptr), asp_wnd_buf_fault_detect(nullptr, &any, faults),
                 asp_wnd_buf_ch_select(nullptr, 0), asp_wnd_uninit_api(nullptr), asp_wnd_buf_uninit_api(nullptr)}) {
    EXPECT_EQ(rc, -1);
  }
}

}  // namespace

// The fault check's levels over bins 128 to 170 of every history row, for
// a block length that has them all and for shorter ones whose spectrum ends
// below bin 170 (there the check stops at the last bin, N): each level is
// 10 times the mean of log10(re^2 + im^2), computed here in double
// precision from the spectra handed in; the threshold is the top level
// less 7, and a microphone well below it is faulty.
TEST(AspWindDetector, FaultLevelsOfShortAndLongBlocks) {
  for (int n : {128, 160, 512}) {
    SCOPED_TRACE(n);
    const int k = 3, hist = 2, nb = n + 1;
    objWND* w = asp_wnd_buf_init_api(n, 48000, k, 0, 0, 8, 50.0f, 1000.0f, 40.0f, 80.0f, 200.0f,
                                     static_cast<float>(hist));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(asp_wnd_reset_api(w), 0);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.5f, 2.0f);
    // Microphone 1 is 20 dB below the others in the checked bins; every
    // microphone is far louder just outside them.
    const float scale[k] = {1e6f, 1e5f, 1e6f};
    std::vector<double> sum(k, 0.0);
    std::vector<int> count(k, 0);
    const int hi = n < 170 ? n : 170;
    for (int r = 0; r < hist; ++r) {
      for (int i = 0; i < k; ++i) {
        for (int j = 0; j < nb; ++j) {
          const bool in = j >= 128 && j <= hi;
          w->spec_re[i][j] = (in ? scale[i] : 1e12f) * u(rng);
          w->spec_im[i][j] = (in ? scale[i] : 1e12f) * u(rng);
          if (in) {
            const double re = w->spec_re[i][j], im = w->spec_im[i][j];
            sum[i] += std::log10(re * re + im * im);
            ++count[i];
          }
        }
      }
      ASSERT_EQ(asp_wnd_set_buf(w), 0);
    }
    ASSERT_EQ(w->ring, 0);
    double top = -100.0;
    for (int i = 0; i < k; ++i) top = std::max(top, 10.0 * sum[i] / count[i]);
    int any = -1;
    std::vector<int> faults(k, -1);
    float thr = 0.0f;
    ASSERT_EQ(asp_wnd_buf_fault_detect(w, &any, faults.data(), &thr), 0);
    EXPECT_NEAR(thr, top - 7.0, 1e-3);
    EXPECT_EQ(faults, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(any, 1);
    EXPECT_EQ(count[0], hist * (hi - 127));
    asp_wnd_buf_uninit_api(w);
  }
}

namespace {

// A detector of `k` microphones whose next selection sees only the fields
// the test sets: no votes or history carry a choice yet.
objWND* WtBareDetector(int k, int mode, int hist, int log_enable = 0) {
  objWND* w = hist ? asp_wnd_buf_init_api(512, 48000, k, 0, log_enable, static_cast<int16_t>(mode), 50.0f, 1000.0f,
                                          40.0f, 80.0f, 200.0f, static_cast<float>(hist))
                   : asp_wnd_init_api(512, 48000, k, 0, log_enable, static_cast<int16_t>(mode), 50.0f, 1000.0f, 40.0f,
                                      80.0f, 200.0f);
  if (!w) return nullptr;
  asp_wnd_reset_api(w);
  w->selected = 0;
  w->wind_recent = 0;
  w->wind_flag = 0;
  for (int i = 0; i < k; ++i) w->aw_pow[i] = static_cast<float>(1 + 9 * i);  // microphone 0 is the quietest
  return w;
}

}  // namespace

// The low-wind fallbacks take effect at their probabilities exactly ("at
// most"), not just above them; a default microphone outside the array is
// read as microphone 0.
TEST(AspWindDetector, LowWindFallbacksAtTheirLimits) {
  const struct {
    bool buffered;
    int mode;
    float prob;
    int flag, default_mic, want;
  } cases[] = {
      {false, 2, 0.25f, 0, 1, 1},     {false, 2, 0.2501f, 0, 1, 0}, {false, 7, 0.25f, 0, 1, 1},
      {false, 8, 0.25f, 0, 2, 2},     {false, 8, 0.2501f, 0, 2, 0}, {false, 3, 0.2f, 0, 2, 1},
      {false, 3, 0.2001f, 0, 2, 0},   {false, 10, 0.2f, 0, 2, 1},   {false, 0, 0.1f, 0, 1, 0},
      {false, 2, 0.1f, 0, 3, 0},      {false, 2, 0.1f, 0, -1, 0},   {false, 2, 0.1f, 0, 2, 2},
      {true, 2, 0.25f, 0, 1, 1},      {true, 2, 0.2501f, 0, 1, 0},  {true, 4, 0.25f, 0, 1, 1},
      {true, 5, 0.25f, 0, 2, 2},      {true, 7, 0.25f, 0, 1, 1},    {true, 3, 0.2f, 0, 2, 1},
      {true, 3, 0.2001f, 0, 2, 0},    {true, 8, 0.4f, 0, 1, 1},     {true, 8, 0.4001f, 0, 1, 0},
      {true, 8, 0.95f, 1, 1, 0},      {true, 8, 0.9501f, 1, 1, 1},  {true, 0, 0.1f, 0, 1, 0},
      {true, 2, 0.1f, 0, 3, 0},       {true, 2, 0.1f, 0, -2, 0},
  };
  for (const auto& c : cases) {
    objWND* w = WtBareDetector(3, c.mode, c.buffered ? 1 : 0);
    ASSERT_NE(w, nullptr);
    w->wind_prob = c.prob;
    w->wind_flag = c.flag;
    const int got = c.buffered ? asp_wnd_buf_ch_select(w, c.default_mic) : asp_wnd_ch_select(w, c.default_mic);
    EXPECT_EQ(got, c.want) << (c.buffered ? "buffered" : "plain") << " mode " << c.mode << " p " << c.prob
                           << " default " << c.default_mic;
    asp_wnd_buf_uninit_api(w);
  }
}

// While the wind flag is set, the buffered selection moves to a new
// candidate only after more than 10 consecutive decisions for it; the plain
// one with log features on votes by the log-sums instead of the A-weighted
// powers.
TEST(AspWindDetector, WindyChoicesNeedTheirEvidence) {
  objWND* b = WtBareDetector(2, 0, 1);
  ASSERT_NE(b, nullptr);
  b->wind_prob = 1.0f;
  b->wind_flag = 1;
  b->hist_aw[0] = 10.0f;
  // Microphone 1 is the candidate for 5 decisions, then microphone 0 for
  // one (the count starts again), then microphone 1 for 12.
  std::vector<int> picks;
  for (int d = 0; d < 18; ++d) {
    b->hist_aw[1] = d == 5 ? 8.5f : 7.0f;  // 7 is below 0.8 times microphone 0's
    picks.push_back(asp_wnd_buf_ch_select(b, 0));
  }
  EXPECT_EQ(picks, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
  asp_wnd_buf_uninit_api(b);

  for (int log_enable : {0, 1}) {
    objWND* w = WtBareDetector(2, 0, 0, log_enable);
    ASSERT_NE(w, nullptr);
    w->wind_prob = 1.0f;
    w->wind_flag = 1;
    w->log_sum[0] = 5.0f;
    w->log_sum[1] = 1.0f;
    int got = -1;
    for (int d = 0; d < 300; ++d) got = asp_wnd_ch_select(w, 0);
    EXPECT_EQ(got, log_enable ? 1 : 0) << "log features " << log_enable;
    asp_wnd_buf_uninit_api(w);
  }
}
