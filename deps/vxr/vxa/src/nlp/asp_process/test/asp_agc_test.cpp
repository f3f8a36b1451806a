#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "asp_agc.h"
#include "asp_test_util.h"

namespace {

using namespace vxa::asp;

constexpr double kAgcQ31 = 2147483648.0;
// The chain's target, 1.05e9 on the 2^31 scale.
const double kAgcTargetDb = 20.0 * std::log10(1.05e9 / 2.14748e9);

// Speech at three peak levels through the chain in the handler's
// configuration: after the first 100 ms of speech every 100 ms window's peak
// sits at the target, or 20 dB (the maximum gain) above the input when the
// target is out of reach; nothing clips. Levels are measured with numpy.
TEST(AspAgc, SpeechAtThreeLevelsReachesTarget) {
  const std::vector<float> speech = asp_test::Speech48k(0);
  ASSERT_GT(speech.size(), 48000u);
  const std::string dir = asp_test::ScratchDir();
  for (double level : {-40.0, -20.0, -6.0}) {
    std::vector<float> in(24000, 0.0f);  // half a second of silence first
    const double scale = std::pow(10.0, level / 20.0) * kAgcQ31;
    for (float s : speech) in.push_back(static_cast<float>(s * scale));
    in.resize(in.size() - in.size() % 480);
    const auto out = asp_test::RunChain(asp_test::HandlerChainConfig(480), {in});
    ASSERT_EQ(out[0].size(), in.size());
    asp_test::WriteFloats(dir + "/agc_in.f32", in);
    asp_test::WriteFloats(dir + "/agc_out.f32", out[0]);
    const auto v = asp_test::ParseNumbers(asp_test::RunPython(
        "import numpy as np\n"
        "x = np.fromfile('" + dir + "/agc_in.f32', np.float32).astype(np.float64)\n"
        "y = np.fromfile('" + dir + "/agc_out.f32', np.float32).astype(np.float64)\n"
        "d = 992\n"  // output FIFO pre-fill (480) plus the gain control's block
        "x = x[:len(x)-d]; y = y[d:]\n"
        "fs = 2.0**31; W = 4800\n"
        "onset = np.argmax(np.abs(x) > np.max(np.abs(x)) * 0.01)\n"
        "tgt = 20*np.log10(1.05e9/2.14748e9)\n"
        "errs = []; gains = []; peaks = []\n"
        "for s in range(onset + 4800, len(x) - W, W):\n"
        "  px = np.max(np.abs(x[s:s+W])); py = np.max(np.abs(y[s:s+W]))\n"
        "  if px < np.max(np.abs(x)) * 0.1: continue\n"
        "  gains.append(20*np.log10(py/px)); peaks.append(20*np.log10(py/fs))\n"
        "  errs.append(peaks[-1] - min(tgt, 20*np.log10(px/fs) + 20))\n"
        "print(np.median(errs), np.max(peaks), np.max(gains), 20*np.log10(np.max(np.abs(y))/fs),"
        " np.sum(np.abs(y) >= 2147483008.0))\n"));
    ASSERT_EQ(v.size(), 5u);
    std::printf("input %.0f dBFS: median error %.2f dB, loudest window %.2f dBFS, largest gain %.2f dB\n", level, v[0],
                v[1], v[2]);
    // Each window ends at the target, or 20 dB up when the target is out of
    // reach (a little less where the level-dependent limit lowers the gain).
    EXPECT_GT(v[0], -2.5) << "input " << level << " dBFS";
    EXPECT_LT(v[0], 0.5) << "input " << level << " dBFS";
    EXPECT_LT(v[1], kAgcTargetDb + 1.0) << "input " << level << " dBFS: loudest window";
    EXPECT_LE(v[2], 20.0 + 0.1) << "gain above the maximum";
    EXPECT_LT(v[3], -3.0) << "output peak";
    EXPECT_EQ(v[4], 0.0) << "clipped samples";
  }
}

struct AgcRun {
  objAGC* agc;
  std::vector<float> out;
  float Block(const std::vector<float>& block) {
    const int n = agc->block_len;
    std::copy(block.begin(), block.end(), agc->ana_buf + n);
    EXPECT_EQ(asp_agc_calc_gain(agc, 1), 0);
    out.resize(n);
    EXPECT_EQ(asp_agc_apply_gain_and_update_buffer(agc, agc->out_gain, out.data()), 0);
    return agc->out_gain;
  }
};

// Digital silence passes at the maximum gain; a click lowers the gain at
// once, and because the output is one block late the ramp has reached the low
// gain when the click leaves; afterwards the gain recovers at the release
// rate (90 % of the way within the release time).
TEST(AspAgc, SilenceClickAndRelease) {
  objAGC* agc = asp_agc_init_api(512, 1.05e9f, 10.0f, 2.0f, 2400.0f, 0.0f, 0.0f, 0, 0);
  ASSERT_NE(agc, nullptr);
  ASSERT_EQ(asp_agc_reset_api(agc), 0);
  AgcRun run{agc, {}};
  std::vector<float> quiet(512), silent(512, 0.0f), click(512);
  for (int i = 0; i < 512; ++i) quiet[i] = static_cast<float>(2e7 * std::sin(i * 0.05));
  EXPECT_FLOAT_EQ(run.Block(silent), 10.0f);
  for (int b = 0; b < 20; ++b) run.Block(quiet);
  const float steady = agc->out_gain;
  EXPECT_NEAR(steady, 10.0f, 0.01f);  // 2e7 peak: the target is far out of reach
  click = quiet;
  click[300] = 1.9e9f;
  const float g_click = run.Block(click);
  EXPECT_LT(g_click, 1.05e9f / 1.9e9f * 1.01f);
  const std::vector<float> delayed = run.out;  // still the block before the click
  run.Block(quiet);
  EXPECT_LT(std::fabs(run.out[300]), 1.06e9f);  // the click leaves at the low gain
  float g = 0.0f;
  for (int b = 0; b < 4; ++b) g = run.Block(quiet);  // hold, then decay of the tracked peak
  for (int b = 0; b < 6; ++b) g = run.Block(quiet);  // 6 blocks = 64 ms > 50 ms release
  EXPECT_GT(g, g_click + 0.9f * (steady - g_click) - 1.0f);
  asp_agc_uninit_api(agc);
}

TEST(AspAgc, LevelDependentLimit) {
  objAGC* agc = asp_agc_init_api(512, 1.05e9f, 10.0f, 2.0f, 2400.0f, 0.0f, 0.0f, 0, 0);
  asp_agc_attenuation_param_set(agc, 150.0f, 1.5f, 5.0f);
  const struct {
    float level, setting, expected;
  } cases[] = {{150.0f, 10.0f, 10.0f}, {159.0f, 10.0f, 5.01f}, {170.0f, 10.0f, 5.0f}, {170.0f, 3.0f, 3.0f},
               {120.0f, 10.0f, 10.0f}};
  for (const auto& c : cases) {
    EXPECT_EQ(asp_agc_attenuation_gain_calc(agc, c.level, c.setting), 0);
    EXPECT_NEAR(agc->max_gain, c.expected, 0.01f) << c.level;
  }
  asp_agc_uninit_api(agc);
}

TEST(AspAgc, SubBlockModeAndRefusals) {
  EXPECT_EQ(asp_agc_init_api(0, 1e9f, 10.0f, 2.0f, 100.0f, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(asp_agc_init_api(100, 1e9f, 10.0f, 2.0f, 100.0f, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(asp_agc_reset_api(nullptr), 5);
  EXPECT_EQ(asp_agc_calc_gain(nullptr, 1), 5);
  EXPECT_EQ(asp_agc_apply_gain_and_update_buffer(nullptr, 1.0f, nullptr), 5);
  objAGC* agc = asp_agc_init_api(512, 1.05e9f, 10.0f, 2.0f, 2400.0f, 0.0f, 0.0f, 1, 1);
  asp_agc_reset_api(agc);
  AgcRun run{agc, {}};
  std::vector<float> loud(512);
  for (int i = 0; i < 512; ++i) loud[i] = static_cast<float>(1.5e9 * std::sin(i * 0.1));
  agc->wind_flag = 1;
  run.Block(loud);
  run.Block(loud);
  EXPECT_EQ(agc->sub_active, 1);
  for (float g : agc->sub_gain) EXPECT_LT(g, 1.05e9f / 1.4e9f);
  for (float v : run.out) EXPECT_LT(std::fabs(v), 1.1e9f);
  // Both paths write exactly one block into the caller's buffer.
  for (int path = 0; path < 2; ++path) {
    agc->sub_active = path;
    std::vector<float> guarded(512 + 4, 12345.0f);
    std::copy(loud.begin(), loud.end(), agc->ana_buf + 512);
    ASSERT_EQ(asp_agc_apply_gain_and_update_buffer(agc, 0.5f, guarded.data()), 0);
    for (int g = 512; g < 516; ++g) EXPECT_EQ(guarded[g], 12345.0f) << "path " << path;
  }
  agc->sub_active = 1;
  agc->wind_flag = 0;
  run.Block(loud);
  EXPECT_EQ(agc->sub_active, 0);
  asp_agc_uninit_api(agc);
}

// Every block of the gain control against a numpy model written from its
// description (peak tracker with its two-block hold, gain curve with the
// knee, release smoothing, moving ceiling, look-ahead cross-fade, seven
// sub-block gains in wind, level-dependent limit, bypass). The record's
// decisions and the delivered samples of three runs must follow the model.
struct AgcOracleRun {
  const char* what;
  int16_t wind_enable, sub_enable;
  float ceil_fall, ceil_rise;
};

TEST(AspAgc, EveryBlockFollowsTheNumpyModel) {
  constexpr int kN = 128, kBlocks = 240, kFields = 13;
  std::mt19937 rng(17);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<float> in(static_cast<size_t>(kN) * kBlocks, 0.0f);
  for (int b = 0; b < kBlocks; ++b) {
    for (int i = 0; i < kN; ++i) {
      float& v = in[static_cast<size_t>(b) * kN + i];
      if (b < 3) {
        v = 0.0f;  // digital silence
      } else if (b < 5) {
        v = 50.0f * g(rng);  // below the silence threshold... mostly
        v = std::fmax(std::fmin(v, 90.0f), -90.0f);
      } else if (b < 60) {
        v = static_cast<float>((1e7 + 6e8 * std::fabs(std::sin(b * 0.21))) * std::sin(i * 0.07 + b)) +
            1e6f * g(rng);
      } else if (b == 60) {
        v = 1e7f * g(rng);
        if (i == 70) v = 2.5e9f;  // a click above full scale
      } else if (b < 120) {
        v = 3e6f * g(rng);
      } else if (b < 140) {
        v = 0.01f * g(rng);  // below the knee level
      } else if (b < 200) {
        v = static_cast<float>(1.5e9 * std::sin(i * 0.3 + b * 0.5));
      } else {
        v = 2e8f * g(rng);
      }
    }
  }
  std::vector<float> level(kBlocks), wind(kBlocks), enable(kBlocks);
  for (int b = 0; b < kBlocks; ++b) {
    level[b] = 140.0f + 25.0f * static_cast<float>(b % 50) / 50.0f;
    wind[b] = (b >= 30 && b < 90) || (b >= 130 && b < 170) ? 1.0f : 0.0f;
    enable[b] = (b < 4) || (b >= 100 && b < 106) ? 0.0f : 1.0f;
  }
  const AgcOracleRun runs[] = {{"one gain per block", 0, 0, 0.0f, 0.0f},
                               {"moving ceiling", 0, 0, 300.0f, 3000.0f},
                               {"sub-blocks in wind", 1, 1, 300.0f, 3000.0f}};
  const std::string dir = asp_test::ScratchDir();
  asp_test::WriteFloats(dir + "/agc_or_in.f32", in);
  asp_test::WriteFloats(dir + "/agc_or_level.f32", level);
  asp_test::WriteFloats(dir + "/agc_or_wind.f32", wind);
  asp_test::WriteFloats(dir + "/agc_or_enable.f32", enable);
  for (int bypass = 0; bypass < 2; ++bypass) {
    for (const auto& r : runs) {
      objAGC* agc = asp_agc_init_api(kN, 1.05e9f, 10.0f, 2.0f, 2400.0f, r.ceil_fall, r.ceil_rise, r.wind_enable,
                                     r.sub_enable);
      ASSERT_NE(agc, nullptr);
      asp_agc_attenuation_param_set(agc, 150.0f, 1.5f, 5.0f);
      std::vector<float> rec, out;
      std::vector<float> o(kN);
      for (int b = 0; b < kBlocks; ++b) {
        asp_agc_attenuation_gain_calc(agc, level[b], 10.0f);
        std::copy(in.begin() + static_cast<long>(b) * kN, in.begin() + static_cast<long>(b + 1) * kN,
                  agc->ana_buf + kN);
        agc->wind_flag = static_cast<int32_t>(wind[b]);
        ASSERT_EQ(asp_agc_calc_gain(agc, bypass ? static_cast<int>(enable[b]) : 1), 0);
        rec.push_back(agc->out_gain);
        rec.push_back(static_cast<float>(agc->sub_active));
        for (float s : agc->sub_gain) rec.push_back(s);
        rec.push_back(agc->smoothed);
        rec.push_back(agc->ceiling);
        rec.push_back(agc->peak.peak);
        rec.push_back(agc->max_gain);
        ASSERT_EQ(asp_agc_apply_gain_and_update_buffer(agc, agc->out_gain, o.data()), 0);
        out.insert(out.end(), o.begin(), o.end());
      }
      asp_agc_uninit_api(agc);
      asp_test::WriteFloats(dir + "/agc_or_rec.f32", rec);
      asp_test::WriteFloats(dir + "/agc_or_out.f32", out);
      const auto v = asp_test::ParseNumbers(asp_test::RunPython(
          "import numpy as np\n"
          "f32 = np.float32\n"
          "N, B, F = " + std::to_string(kN) + ", " + std::to_string(kBlocks) + ", " + std::to_string(kFields) + "\n"
          "WIND_EN, SUB_EN, CF, CR, BYPASS = " + std::to_string(r.wind_enable) + ", " +
          std::to_string(r.sub_enable) + ", " + std::to_string(r.ceil_fall) + ", " + std::to_string(r.ceil_rise) +
          ", " + std::to_string(bypass) + "\n"
          "d = '" + dir + "/'\n"
          "x = np.fromfile(d + 'agc_or_in.f32', np.float32)\n"
          "lev = np.fromfile(d + 'agc_or_level.f32', np.float32)\n"
          "wind = np.fromfile(d + 'agc_or_wind.f32', np.float32)\n"
          "ena = np.fromfile(d + 'agc_or_enable.f32', np.float32)\n"
          "rec = np.fromfile(d + 'agc_or_rec.f32', np.float32).reshape(B, F).astype(np.float64)\n"
          "got = np.fromfile(d + 'agc_or_out.f32', np.float32).astype(np.float64)\n"
          "FS = 2.14748e9\n"
          "fac = lambda t: f32(0.1 ** (N / (t + 1e-8)))\n"
          "T, REL, QREL = f32(1.05e9), fac(2400.0), f32(0.1 ** (N / (4 * (2400.0 + 1e-8))))\n"
          "CFAC = [fac(CF), fac(CR)]\n"
          "KNEE = 2.0\n"
          "M = N // 4\n"
          "ramp = np.concatenate([np.arange(N, dtype=f32) / f32(N), f32(1) - np.arange(N, dtype=f32) / f32(N)])\n"
          "sramp = np.arange(M, dtype=f32) / f32(M)\n"
          "ana = np.zeros(2 * N, f32); ola = np.zeros(2 * N, f32)\n"
          "st = dict(first=1, silence=1, sm=f32(1), ceil=f32(10), maxg=f32(10), out=f32(0), P=f32(0), cnt=0,"
          " fb=1, sub=0)\n"
          "subg = np.zeros(7, f32); subp = np.zeros(7, f32)\n"
          "DECAY = f32(1 - np.exp(-1.0))\n"
          "def curve(p, r):\n"
          "  t = 20 * np.log10(float(st['maxg'])); v = 20 * np.log10(float(T) / FS); w = v - t - KNEE\n"
          "  if float(p) < 10 ** (w / 20): return r\n"
          "  dd = 20 * np.log10(float(p) / FS)\n"
          "  if dd > 0: return r\n"
          "  L = v + (t + w - v) * np.exp(1 - w / (dd + 1e-8))\n"
          "  return f32(10 ** ((L - dd) / 20))\n"
          "def ceiling(raw):\n"
          "  c = CFAC[1 if raw > st['maxg'] else 0]\n"
          "  st['ceil'] = f32(f32(c * st['ceil']) + f32(f32(f32(1) - c) * min(raw, st['maxg'])))\n"
          "def peak():\n"
          "  b = f32(np.max(np.abs(ana)))\n"
          "  rose = False\n"
          "  if st['fb']: st['P'] = b; st['fb'] = 0\n"
          "  elif b > st['P']: st['P'] = b; st['cnt'] = 0; rose = True\n"
          "  if not rose:\n"
          "    was = st['cnt']; st['cnt'] += 1\n"
          "    if was > 1: st['P'] = f32(st['P'] + f32(f32(b - st['P']) * DECAY))\n"
          "  return f32(T / f32(st['P'] + f32(1)))\n"
          "def calc(enable, wf):\n"
          "  h = f32(np.max(np.abs(ana))) if (st['first'] or st['silence']) else f32(0)\n"
          "  if enable == 0 and st['first'] and h < 10: st['out'] = f32(1); return\n"
          "  st['first'] = 0\n"
          "  raw = f32(0)\n"
          "  if SUB_EN == 1 and WIND_EN == 1 and wf == 1:\n"
          "    st['sub'] = 1\n"
          "    for k in range(7):\n"
          "      subp[k] = np.max(np.abs(ana[k * M:k * M + 2 * M])); subg[k] = T / f32(subp[k] + f32(1))\n"
          "  else:\n"
          "    st['sub'] = 0; raw = peak()\n"
          "  if st['silence'] and h < 100: st['out'] = st['maxg']; return\n"
          "  st['silence'] = 0\n"
          "  if enable == 0: st['out'] = f32(1); return\n"
          "  if not st['sub']:\n"
          "    g = curve(st['P'], raw)\n"
          "    sm = f32(f32(REL * st['sm']) + f32(f32(f32(1) - REL) * g))\n"
          "    sm = min(sm, g, st['ceil']); st['sm'] = sm; ceiling(raw); st['out'] = sm\n"
          "  else:\n"
          "    for k in range(7):\n"
          "      r = subg[k]; gk = curve(subp[k], r)\n"
          "      st['sm'] = f32(f32(QREL * st['sm']) + f32(f32(f32(1) - QREL) * gk))\n"
          "      ceiling(r); subg[k] = min(st['ceil'], min(st['sm'], gk))\n"
          "def apply(gain):\n"
          "  global ana, ola\n"
          "  if not st['sub']:\n"
          "    y = ana * gain\n"
          "  else:\n"
          "    y = np.empty(2 * N, f32)\n"
          "    y[:M] = ana[:M] * subg[0]\n"
          "    for k in range(1, 7):\n"
          "      y[k * M:(k + 1) * M] = ana[k * M:(k + 1) * M] * (subg[k] * sramp + subg[k - 1] * (f32(1) - sramp))\n"
          "    y[7 * M:] = ana[7 * M:] * subg[6]\n"
          "  o = y[:N] * ramp[:N] + ola[:N]\n"
          "  ola[:N] = y[N:] * ramp[N:]\n"
          "  ana[:N] = ana[N:]\n"
          "  return o\n"
          "err_g = 0.0; err_o = 0.0; flags = 0\n"
          "for b in range(B):\n"
          "  cc = 10.0 * 10 ** (-(float(lev[b]) - 150.0) / (20 * 1.5))\n"
          "  st['maxg'] = min(f32(10), f32(cc)) if cc > 5.0 else min(f32(10), f32(5))\n"
          "  ana[N:] = x[b * N:(b + 1) * N]\n"
          "  calc(int(ena[b]) if BYPASS else 1, int(wind[b]))\n"
          "  want = [st['out'], st['sub']] + list(subg) + [st['sm'], st['ceil'], st['P'], st['maxg']]\n"
          "  r = rec[b]\n"
          "  flags += int(r[1] != want[1])\n"
          "  for i in [0, 9, 10, 11, 12] + (list(range(2, 9)) if want[1] else []):\n"
          "    err_g = max(err_g, abs(r[i] - float(want[i])) / max(abs(float(want[i])), 1e-3))\n"
          "  o = apply(f32(rec[b][0]))\n"
          "  seg = got[b * N:(b + 1) * N]\n"
          "  err_o = max(err_o, float(np.max(np.abs(seg - o))) / (float(np.max(np.abs(o))) + 1.0))\n"
          "print(err_g, err_o, flags)\n"));
      ASSERT_EQ(v.size(), 3u) << r.what;
      EXPECT_LT(v[0], 1e-5) << r.what << (bypass ? ", bypass blocks" : "");
      EXPECT_LT(v[1], 1e-5) << r.what << (bypass ? ", bypass blocks" : "");
      EXPECT_EQ(v[2], 0.0) << r.what << (bypass ? ", bypass blocks" : "");
    }
  }
}

// The first-call and silence thresholds are strict: a bypassed first call
// whose peak is exactly 10 is decided like any other (here still inside the
// silent start: the maximum gain), and a first peak of exactly 100 ends the
// silent start, so the smoothed gain moves; just below each, nothing moves.
TEST(AspAgc, PeaksAtTheThresholdsAreNotBelowThem) {
  const struct {
    int enable;
    float peak, gain;
    int first_call, silence_start;
    float smoothed;
  } cases[] = {{0, 9.99f, 1.0f, 1, 1, 1.0f},
               {0, 10.0f, 10.0f, 0, 1, 1.0f},
               {1, 99.99f, 10.0f, 0, 1, 1.0f},
               {1, 100.0f, 10.0f, 0, 0, 10.0f}};
  for (const auto& c : cases) {
    objAGC* agc = asp_agc_init_api(128, 1.05e9f, 10.0f, 2.0f, 2400.0f, 0.0f, 0.0f, 0, 0);
    ASSERT_NE(agc, nullptr);
    agc->ana_buf[128 + 40] = -c.peak;
    ASSERT_EQ(asp_agc_calc_gain(agc, c.enable), 0);
    EXPECT_FLOAT_EQ(agc->out_gain, c.gain) << c.peak;
    EXPECT_EQ(agc->first_call, c.first_call) << c.peak;
    EXPECT_EQ(agc->silence_start, c.silence_start) << c.peak;
    EXPECT_FLOAT_EQ(agc->smoothed, c.smoothed) << c.peak;
    asp_agc_uninit_api(agc);
  }
}

// One block of 128 samples through the gain control: the block enters the
// second half of the analysis buffer, and the buffer slides afterwards.
void AgcFeedBlock(objAGC* agc, float peak) {
  std::vector<float> block(128, 0.0f), out(128);
  block[40] = peak;
  std::copy(block.begin(), block.end(), agc->ana_buf + 128);
  ASSERT_EQ(asp_agc_calc_gain(agc, 1), 0);
  ASSERT_EQ(asp_agc_apply_gain_and_update_buffer(agc, agc->out_gain, out.data()), 0);
}

// The very first block counts as a peak that did not rise: its hold counter
// already steps there, so the peak is held through the next block only (a
// risen peak is held for two) and then moves 1 - e^-1 of the way towards
// the window's peak each block. The second block's window still holds the
// first block.
TEST(AspAgc, TheFirstPeakIsHeldOneBlockLess) {
  objAGC* agc = asp_agc_init_api(128, 1.05e9f, 10.0f, 2.0f, 2400.0f, 0.0f, 0.0f, 0, 0);
  ASSERT_NE(agc, nullptr);
  const float loud = 1.0e8f, quiet = 1.0e6f;
  const double k = 1.0 - std::exp(-1.0);
  const double d1 = loud + (quiet - loud) * k, d2 = d1 + (quiet - d1) * k, d3 = d2 + (quiet - d2) * k;
  const double expected[] = {loud, loud, d1, d2, d3};
  for (int b = 0; b < 5; ++b) {
    AgcFeedBlock(agc, b == 0 ? loud : quiet);
    EXPECT_NEAR(agc->peak.peak, expected[b], 1e-5 * loud) << "block " << b;
  }
  asp_agc_uninit_api(agc);
}

// A raw gain equal to the max gain moves the ceiling at the fall time's
// factor 0.1^(N / fall): with the ceiling at 5 after a reset under the
// floor of the level-dependent limit, a first block peaking at 100 with
// target 1010 asks for exactly 10.
TEST(AspAgc, ARawGainAtTheMaxGainMovesTheCeilingAtTheFallRate) {
  objAGC* agc = asp_agc_init_api(128, 1010.0f, 10.0f, 2.0f, 2400.0f, 300.0f, 3000.0f, 0, 0);
  ASSERT_NE(agc, nullptr);
  asp_agc_attenuation_param_set(agc, 150.0f, 1.5f, 5.0f);
  ASSERT_EQ(asp_agc_attenuation_gain_calc(agc, 200.0f, 10.0f), 0);
  ASSERT_EQ(agc->max_gain, 5.0f);
  ASSERT_EQ(asp_agc_reset_api(agc), 0);
  ASSERT_EQ(asp_agc_attenuation_gain_calc(agc, 100.0f, 10.0f), 0);
  ASSERT_EQ(agc->max_gain, 10.0f);
  AgcFeedBlock(agc, 100.0f);
  const double c = std::pow(0.1, 128.0 / 300.0);
  EXPECT_NEAR(agc->ceiling, c * 5.0 + (1.0 - c) * 10.0, 1e-5);
  asp_agc_uninit_api(agc);
}

}  // namespace
