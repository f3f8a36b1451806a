#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "asp_bf.h"
#include "asp_share.h"
#include "asp_test_util.h"
#include "asp_wnd.h"
#include "asp_xover.h"

namespace {

using namespace vxa::asp;

std::vector<float> ModRandom(size_t n, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, sigma);
  std::vector<float> v(n);
  for (auto& x : v) x = static_cast<float>(g(rng));
  return v;
}

// One-pole low-pass: the low-frequency rumble of wind.
std::vector<float> ModLowPass(std::vector<float> v, double a) {
  double y = 0.0;
  for (auto& x : v) {
    y = a * y + (1.0 - a) * x;
    x = static_cast<float>(y);
  }
  return v;
}

// With weights 1/C per channel the beamformer's output is the mean of the
// channels' spectra (numpy's mean of the same spectra); with the built-in
// unit weights it is channel 0; through the transforms it gives the channel
// mean back in time.
TEST(AspBeamformer, UnitWeightsGiveChannelMean) {
  const int n = 512, c = 3;
  objBF* bf = asp_bf_init_api(n, 48000, c, 8, 0, 0.0f);
  ASSERT_NE(bf, nullptr);
  objFFTWin* win = asp_share_win_init(2 * n, n, 1);
  RFFT_PARAM* fft = asp_share_rfft_init(2 * n);
  std::vector<std::vector<float>> x;
  for (int k = 0; k < c; ++k) x.push_back(ModRandom(4 * n, 1e8, k + 1));
  std::vector<float> weights(2 * c * (n + 1), 0.0f);
  for (int b = 0; b <= n; ++b) {
    for (int k = 0; k < c; ++k) weights[2 * (b * c + k)] = 1.0f / c;
  }
  std::vector<float> ola(2 * n, 0.0f), y(2 * n), out;
  std::vector<float> unit_re0;
  for (int blk = 0; blk < 4; ++blk) {
    for (int k = 0; k < c; ++k) {
      std::copy(x[k].begin() + blk * n, x[k].begin() + (blk + 1) * n, bf->time_buf[k] + n);
      asp_share_time_to_freq(bf->time_buf[k], 2 * n, bf->spec_re[k], bf->spec_im[k], fft, win);
      std::copy(bf->time_buf[k] + n, bf->time_buf[k] + 2 * n, bf->time_buf[k]);
    }
    std::vector<float> re0(bf->spec_re[0], bf->spec_re[0] + n + 1);
    std::vector<float> mean_re(n + 1, 0.0f), mean_im(n + 1, 0.0f);
    for (int k = 0; k < c; ++k) {
      for (int b = 0; b <= n; ++b) {
        mean_re[b] += bf->spec_re[k][b] / c;
        mean_im[b] += bf->spec_im[k][b] / c;
      }
    }
    ASSERT_EQ(asp_bf_calc_output(bf->spec_re, bf->spec_im, weights.data(), n + 1, c), 0);
    for (int b = 0; b <= n; ++b) {
      EXPECT_NEAR(bf->spec_re[0][b], mean_re[b], 1e-3 * (std::fabs(mean_re[b]) + 1e6));
      EXPECT_NEAR(bf->spec_im[0][b], mean_im[b], 1e-3 * (std::fabs(mean_im[b]) + 1e6));
    }
    asp_share_freq_to_time(y.data(), 2 * n, bf->spec_re[0], bf->spec_im[0], fft, win);
    for (int i = 0; i < 2 * n; ++i) ola[i] += y[i];
    out.insert(out.end(), ola.begin(), ola.begin() + n);
    asp_share_update_win_buffer(y.data(), ola.data(), n);
    // The built-in weights pass channel 0 unchanged.
    std::copy(re0.begin(), re0.end(), bf->spec_re[1]);
    std::copy(re0.begin(), re0.end(), bf->spec_re[0]);
    ASSERT_EQ(asp_bf_calc_output(bf->spec_re, bf->spec_im, bf->weights, n + 1, c), 0);
    for (int b = 0; b <= n; b += 64) EXPECT_FLOAT_EQ(bf->spec_re[0][b], re0[b]);
  }
  const std::string dir = asp_test::ScratchDir();
  std::vector<float> all;
  for (int k = 0; k < c; ++k) all.insert(all.end(), x[k].begin(), x[k].end());
  asp_test::WriteFloats(dir + "/bf_in.f32", all);
  asp_test::WriteFloats(dir + "/bf_out.f32", out);
  const auto v = asp_test::ParseNumbers(asp_test::RunPython(
      "import numpy as np\n"
      "x = np.fromfile('" + dir + "/bf_in.f32', np.float32).reshape(3, -1).mean(axis=0)\n"
      "y = np.fromfile('" + dir + "/bf_out.f32', np.float32)\n"
      "print(np.max(np.abs(y[512:2048] - x[:1536])) / np.max(np.abs(x)))\n"));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_LT(v[0], 1e-5);
  asp_share_rfft_uninit(fft);
  asp_share_win_uninit(win);
  asp_bf_uninit_api(bf);
}

// Cross output: below the band the channel with the least low-band energy;
// equal energies keep the lower index.
TEST(AspBeamformer, CrossOutputPicksQuietestChannel) {
  const int n = 512;
  objBF* bf = asp_bf_init_api(n, 48000, 3, 0, 0, 1000.0f);
  ASSERT_NE(bf, nullptr);
  EXPECT_EQ(bf->centre_bin, 21);
  for (int k = 0; k < 3; ++k) {
    for (int b = 0; b <= n; ++b) {
      bf->spec_re[k][b] = k == 1 ? 1.0f : 5.0f + k;
      bf->spec_im[k][b] = 0.0f;
    }
  }
  ASSERT_EQ(asp_bf_calc_output_cross(bf), 0);
  EXPECT_EQ(bf->spec_re[0][0], 1.0f);
  EXPECT_EQ(bf->spec_re[0][bf->band_lo - 1], 1.0f);
  EXPECT_EQ(bf->spec_re[0][bf->band_hi + 5], 5.0f);  // unit weights: channel 0 above the band
  // Channels 1 and 2 equally quiet: channel 1 is taken, whichever order the
  // values are compared in.
  for (int b = 0; b <= n; ++b) {
    bf->spec_re[0][b] = 9.0f;
    bf->spec_re[1][b] = 2.0f;
    bf->spec_im[1][b] = 1.0f;
    bf->spec_re[2][b] = -2.0f;
    bf->spec_im[2][b] = -1.0f;
  }
  ASSERT_EQ(asp_bf_calc_output_cross(bf), 0);
  EXPECT_EQ(bf->spec_re[0][0], 2.0f);
  EXPECT_EQ(bf->spec_im[0][bf->band_lo - 1], 1.0f);
  EXPECT_EQ(asp_bf_calc_output_cross(nullptr), -1);
  asp_bf_uninit_api(bf);
}

struct WndFeed {
  objWND* w;
  objFFTWin* win;
  RFFT_PARAM* fft;
  void Block(const std::vector<std::vector<float>>& x, int blk) {
    const int n = w->block_len;
    for (int k = 0; k < w->channels; ++k) {
      std::copy(x[k].begin() + blk * n, x[k].begin() + (blk + 1) * n, w->time_buf[k] + n);
      asp_share_time_to_freq(w->time_buf[k], 2 * n, w->spec_re[k], w->spec_im[k], fft, win);
      std::copy(w->time_buf[k] + n, w->time_buf[k] + 2 * n, w->time_buf[k]);
    }
    asp_wnd_calc_features(w);
    asp_wnd_state(w);
    asp_wnd_ch_select(w, 0);
  }
};

// Incoherent low-frequency noise on two microphones (wind) against one
// low-frequency source heard by both (a real sound): the coherence feature
// and the wind probability separate them.
TEST(AspWindDetector, SeparatesIncoherentFromCoherent) {
  const int n = 512, blocks = 300;
  const size_t len = static_cast<size_t>(n) * blocks;
  objFFTWin* win = asp_share_win_init(2 * n, n, 1);
  RFFT_PARAM* fft = asp_share_rfft_init(2 * n);
  auto run = [&](const std::vector<std::vector<float>>& x, float* coh, float* prob) {
    objWND* w = asp_wnd_init_api(n, 48000, 2, 0, 0, 0, 100.0f, 1500.0f, 100.0f, 200.0f, 200.0f);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(asp_wnd_reset_api(w), 0);
    WndFeed feed{w, win, fft};
    for (int b = 0; b < blocks; ++b) feed.Block(x, b);
    *coh = w->coh_feature;
    *prob = w->wind_prob;
    asp_wnd_uninit_api(w);
  };
  // Calibrated so the low band carries about 1e17 (the detector's level scale).
  const double sigma = 5.5e6;
  const auto wind_a = ModLowPass(ModRandom(len, sigma, 1), 0.95);
  const auto wind_b = ModLowPass(ModRandom(len, sigma, 2), 0.95);
  const auto source = ModLowPass(ModRandom(len + 3, sigma, 3), 0.95);
  std::vector<float> near(source.begin() + 3, source.end()), far(source.begin(), source.end() - 3);
  float coh_wind, p_wind, coh_src, p_src;
  run({wind_a, wind_b}, &coh_wind, &p_wind);
  run({near, far}, &coh_src, &p_src);
  std::printf("wind: coherence %.3f probability %.3f; source: coherence %.3f probability %.3f\n", coh_wind, p_wind,
              coh_src, p_src);
  EXPECT_LT(coh_wind, 0.3f);
  EXPECT_GT(coh_src, 0.9f);
  EXPECT_GT(p_wind, 0.6f);
  EXPECT_LT(p_src, 0.1f);
  asp_share_rfft_uninit(fft);
  asp_share_win_uninit(win);
}

// Stereo low band: the microphone with the least low-band energy feeds both
// outputs; a change of choice fades over one block.
TEST(AspStereo, LowBandFromQuietestMicrophone) {
  const int n = 256;
  objSTEREO* s = asp_stereo_init_api(n, 3, 48000, 0, 2, 0.02f, 300.0f);
  ASSERT_NE(s, nullptr);
  auto block = [&](double loud0, double loud1, double loud2, unsigned seed) {
    std::vector<float> b;
    const double amp[3] = {loud0, loud1, loud2};
    for (int c = 0; c < 3; ++c) {
      const auto r = ModLowPass(ModRandom(n, amp[c], seed + c), 0.97);
      b.insert(b.end(), r.begin(), r.end());
    }
    return b;
  };
  for (int i = 0; i < 10; ++i) {
    auto b = block(1e9, 1e6, 1e9, 10 * i);
    ASSERT_EQ(asp_stereo_crossover(s, b.data()), 0);
  }
  EXPECT_EQ(s->selected, 1);
  // Once the previous blocks' filter tails have died away, microphone 0 is
  // the quiet one.
  std::vector<float> b;
  for (int i = 0; i < 5; ++i) {
    b = block(1e6, 1e9, 1e9, 500 + 10 * i);
    asp_stereo_crossover(s, b.data());
  }
  EXPECT_EQ(s->selected, 0);
  EXPECT_EQ(asp_stereo_crossover(nullptr, b.data()), -1);
  asp_stereo_uninit_api(s);
}

}  // namespace
