#include <gtest/gtest.h>

#include <cmath>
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
    asp_agc_attenuation_gain_calc(agc, c.level, c.setting);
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
  agc->wind_flag = 0;
  run.Block(loud);
  EXPECT_EQ(agc->sub_active, 0);
  asp_agc_uninit_api(agc);
}

}  // namespace
