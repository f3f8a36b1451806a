#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "asp_bf.h"
#include "asp_share.h"
#include "asp_test_util.h"
#include "asp_wnd.h"
#include "asp_xover.h"

// Allocation failures on demand: calloc of this test program fails for the
// chosen call among those asking for `mod_fail_count` elements of
// `mod_fail_size` bytes.
namespace {
size_t mod_fail_count = 0, mod_fail_size = 0;
int mod_fail_at = -1;
int mod_seen = 0;
// While `mod_track` is set, the blocks calloc hands out are noted here
// until they are freed.
bool mod_track = false;
void* mod_live[64];
int mod_live_count = 0;
}  // namespace

extern "C" void* __libc_calloc(size_t n, size_t size);
extern "C" void __libc_free(void* p);
extern "C" void* calloc(size_t n, size_t size) {
  if (mod_fail_count != 0 && n == mod_fail_count && size == mod_fail_size && mod_seen++ == mod_fail_at) return nullptr;
  void* p = __libc_calloc(n, size);
  if (mod_track && p && mod_live_count < 64) mod_live[mod_live_count++] = p;
  return p;
}
extern "C" void free(void* p) {
  if (mod_track) {
    for (int i = 0; i < mod_live_count; ++i) {
      if (mod_live[i] == p) {
        mod_live[i] = mod_live[--mod_live_count];
        break;
      }
    }
  }
  __libc_free(p);
}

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

// One kind of buffer a record asks calloc for: `calls` requests of `count`
// elements of `size` bytes.
struct ModBuffer {
  size_t count, size;
  int calls;
};

// Makes a record once for every request of every buffer kind, that request
// failing, and expects no record each time; `release` frees a record made
// anyway.
template <typename Make, typename Release>
void ModExpectEveryMissingBufferRefused(const std::vector<ModBuffer>& buffers, Make make, Release release) {
  for (const auto& b : buffers) {
    for (int at = 0; at < b.calls; ++at) {
      mod_fail_count = b.count;
      mod_fail_size = b.size;
      mod_fail_at = at;
      mod_seen = 0;
      auto* record = make();
      const int seen = mod_seen;
      mod_fail_count = 0;
      EXPECT_GT(seen, at) << b.count << " x " << b.size << ", call " << at;
      EXPECT_EQ(record, nullptr) << b.count << " x " << b.size << ", call " << at;
      if (record) release(record);
    }
  }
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

// The low-band energy that picks the cross output's channel counts only the
// bins below the centre bin: a microphone quieter there wins however loud it
// is above. A bin count of one still forms bin 0; zero forms nothing.
TEST(AspBeamformer, LowBandEnergyStopsAtTheCentreBinAndOneBinIsABin) {
  const int n = 512, c = 2;
  objBF* bf = asp_bf_init_api(n, 48000, c, 8, 0, 1000.0f);
  ASSERT_NE(bf, nullptr);
  ASSERT_EQ(bf->centre_bin, 21);  // trunc(1024 x 1000 / 48000)
  for (int b = 0; b <= n; ++b) {
    bf->spec_re[0][b] = b < 21 ? 2.0f : 0.0f;
    bf->spec_re[1][b] = b < 21 ? 1.0f : 100.0f;
    bf->spec_im[0][b] = bf->spec_im[1][b] = 0.0f;
  }
  ASSERT_EQ(asp_bf_calc_output_cross(bf), 0);
  ASSERT_GT(bf->band_lo, 0);
  EXPECT_EQ(bf->spec_re[0][0], 1.0f) << "microphone 1 is the quieter below the centre bin";
  std::vector<float> w(2 * c * (n + 1), 0.0f);
  w[0] = 1.0f;  // bin 0: 1 x channel 0 + (0.5 + 0.25i) x channel 1
  w[2] = 0.5f;
  w[3] = 0.25f;
  const struct {
    int bins;
    float re, im;
  } cases[] = {{1, 2.0f + 0.5f * 3.0f - 0.25f * 4.0f, 1.0f + 0.25f * 3.0f + 0.5f * 4.0f}, {0, 2.0f, 1.0f}};
  for (const auto& k : cases) {
    bf->spec_re[0][0] = 2.0f;
    bf->spec_im[0][0] = 1.0f;
    bf->spec_re[1][0] = 3.0f;
    bf->spec_im[1][0] = 4.0f;
    bf->spec_re[0][1] = 7.0f;
    ASSERT_EQ(asp_bf_calc_output(bf->spec_re, bf->spec_im, w.data(), k.bins, c), 0);
    EXPECT_EQ(bf->spec_re[0][0], k.re) << k.bins << " bins";
    EXPECT_EQ(bf->spec_im[0][0], k.im) << k.bins << " bins";
    EXPECT_EQ(bf->spec_re[0][1], 7.0f) << "bin 1 lies beyond " << k.bins << " bins";
  }
  asp_bf_uninit_api(bf);
}

// One microphone is weighted like several: each bin is the standard
// library's complex product of its weight and the microphone's bin.
TEST(AspBeamformer, OneMicrophoneIsWeightedToo) {
  const int bins = 33;
  std::vector<float> re = ModRandom(bins, 1.0, 21), im = ModRandom(bins, 1.0, 22), w = ModRandom(2 * bins, 1.0, 23);
  std::vector<std::complex<float>> want(bins);
  for (int b = 0; b < bins; ++b) want[b] = std::complex<float>(w[2 * b], w[2 * b + 1]) * std::complex<float>(re[b], im[b]);
  float* res[1] = {re.data()};
  float* ims[1] = {im.data()};
  ASSERT_EQ(asp_bf_calc_output(res, ims, w.data(), bins, 1), 0);
  for (int b = 0; b < bins; ++b) {
    EXPECT_NEAR(re[b], want[b].real(), 1e-6f) << b;
    EXPECT_NEAR(im[b], want[b].imag(), 1e-6f) << b;
  }
}

// Releasing a record frees every buffer it took, for one microphone and for
// several; a missing record is refused. Band sums start at the first sample
// and stop at the count, also written over an input.
TEST(AspBeamformer, ReleaseFreesEveryBufferAndBandsAddFromTheFirstSample) {
  for (int c : {1, 3}) {
    mod_live_count = 0;
    mod_track = true;
    objBF* bf = asp_bf_init_api(64, 48000, static_cast<int16_t>(c), 8, 0, 800.0f);
    const int taken = mod_live_count;
    const int released = bf ? asp_bf_uninit_api(bf) : -2;
    mod_track = false;
    ASSERT_NE(bf, nullptr);
    EXPECT_GT(taken, 4 * c) << c << " microphones";
    EXPECT_EQ(released, 0);
    EXPECT_EQ(mod_live_count, 0) << c << " microphones: blocks left unfreed";
  }
  EXPECT_EQ(asp_bf_uninit_api(nullptr), -1);
  EXPECT_EQ(asp_bf_reset_api(nullptr), -1);
  float a[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  const float b[4] = {10.0f, 20.0f, 30.0f, 40.0f};
  ASSERT_EQ(asp_vec_add(a, b, a, 3), 0);
  EXPECT_EQ(a[0], 11.0f);
  EXPECT_EQ(a[1], 22.0f);
  EXPECT_EQ(a[2], 33.0f);
  EXPECT_EQ(a[3], 4.0f);
}

// Cross output: below the band the channel with the least low-band energy;
// equal energies keep the lower index.
// Any buffer of the record that cannot be had refuses the record; a rate
// of 1 Hz is a rate, 0 is none.
TEST(AspBeamformer, ARecordMissingABufferIsRefused) {
  const int n = 128, c = 3;
  ModExpectEveryMissingBufferRefused(
      {
          {c, sizeof(float), 1},                // low-band energies
          {2 * c * (n + 1), sizeof(float), 1},  // weights
          {c, sizeof(float*), 4},               // the four channel tables
          {2 * n, sizeof(float), 4 * c},        // per channel: time, overlap, spectra
      },
      [&] { return asp_bf_init_api(n, 48000, c, 8, 0, 800.0f); }, [](objBF* bf) { asp_bf_uninit_api(bf); });
  objBF* whole = asp_bf_init_api(n, 48000, c, 8, 0, 800.0f);
  EXPECT_NE(whole, nullptr);
  asp_bf_uninit_api(whole);
  EXPECT_EQ(asp_bf_init_api(n, 0, c, 8, 0, 800.0f), nullptr);
  objBF* slow = asp_bf_init_api(n, 1, c, 8, 0, 0.0f);
  EXPECT_NE(slow, nullptr);
  if (slow) asp_bf_uninit_api(slow);
  // The smallest block is two samples (a transform of four); one sample,
  // none, or no microphone is refused.
  objBF* two = asp_bf_init_api(2, 48000, c, 8, 0, 800.0f);
  EXPECT_NE(two, nullptr);
  if (two) asp_bf_uninit_api(two);
  EXPECT_EQ(asp_bf_init_api(1, 48000, c, 8, 0, 800.0f), nullptr);
  EXPECT_EQ(asp_bf_init_api(0, 48000, c, 8, 0, 800.0f), nullptr);
  EXPECT_EQ(asp_bf_init_api(n, 48000, 0, 8, 0, 800.0f), nullptr);
}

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

// Complex weights against numpy's complex product, summed over the
// channels (no conjugate), for the beamformed spectrum and for the cross
// output at three crossover frequencies: the quietest channel below the
// band, numpy's linear fade across it, the beamformed spectrum above it up
// to bin N. Reset clears every buffer and keeps the weights and the band.
TEST(AspBeamformer, ComplexWeightsAndCrossOutputMatchNumpy) {
  const int n = 512, c = 3, bins = n + 1;
  const std::string dir = asp_test::ScratchDir();
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, 1.0f);
  const float crossovers[] = {1000.0f, 0.0f, 23900.0f};
  std::vector<float> in, out;
  for (int t = 0; t < 4; ++t) {
    const bool plain = t == 3;
    objBF* bf = asp_bf_init_api(n, 48000, c, 0, 0, plain ? 1000.0f : crossovers[t]);
    ASSERT_NE(bf, nullptr);
    for (int i = 0; i < 2 * c * bins; ++i) bf->weights[i] = g(rng);
    for (int k = 0; k < c; ++k) {
      // Channel 1 is the quietest below the crossover.
      for (int b = 0; b < 2 * n; ++b) {
        const float a = (k == 1 && b < 30) ? 0.1f : 1.0f;
        bf->spec_re[k][b] = a * g(rng);
        bf->spec_im[k][b] = a * g(rng);
      }
    }
    const size_t base = in.size();
    for (int k = 0; k < c; ++k) {
      in.insert(in.end(), bf->spec_re[k], bf->spec_re[k] + bins);
      in.insert(in.end(), bf->spec_im[k], bf->spec_im[k] + bins);
    }
    in.insert(in.end(), bf->weights, bf->weights + 2 * c * bins);
    if (plain) {
      ASSERT_EQ(asp_bf_calc_output(bf->spec_re, bf->spec_im, bf->weights, bins, c), 0);
    } else {
      ASSERT_EQ(asp_bf_calc_output_cross(bf), 0);
    }
    out.insert(out.end(), bf->spec_re[0], bf->spec_re[0] + bins);
    out.insert(out.end(), bf->spec_im[0], bf->spec_im[0] + bins);
    // The other channels are read, not written.
    EXPECT_EQ(bf->spec_re[2][7], in[base + (2 * 2) * bins + 7]);
    if (t == 0) {
      EXPECT_EQ(bf->centre_bin, 21);
      EXPECT_EQ(bf->band_lo, 17);
      EXPECT_EQ(bf->band_hi, 25);
    } else if (t == 1) {
      EXPECT_EQ(bf->centre_bin, 0);
      EXPECT_EQ(bf->band_lo, 0);
      EXPECT_EQ(bf->band_hi, 4);
    } else if (t == 2) {
      EXPECT_EQ(bf->centre_bin, 509);
      EXPECT_EQ(bf->band_hi, n);
    }
    if (t == 0) {
      const float w5 = bf->weights[5];
      for (int k = 0; k < c; ++k) {
        bf->time_buf[k][2 * n - 1] = 1.0f;
        bf->ola_buf[k][2 * n - 1] = 1.0f;
      }
      ASSERT_EQ(asp_bf_reset_api(bf), 0);
      for (int k = 0; k < c; ++k) {
        for (int i = 0; i < 2 * n; ++i) {
          ASSERT_EQ(bf->time_buf[k][i], 0.0f);
          ASSERT_EQ(bf->ola_buf[k][i], 0.0f);
          ASSERT_EQ(bf->spec_re[k][i], 0.0f);
          ASSERT_EQ(bf->spec_im[k][i], 0.0f);
        }
      }
      EXPECT_EQ(bf->weights[5], w5);
      EXPECT_EQ(bf->band_lo, 17);
      EXPECT_EQ(bf->band_hi, 25);
    }
    asp_bf_uninit_api(bf);
  }
  asp_test::WriteFloats(dir + "/bfc_in.f32", in);
  asp_test::WriteFloats(dir + "/bfc_out.f32", out);
  const auto r = asp_test::ParseNumbers(asp_test::RunPython(
      "import numpy as np\n"
      "C, B, N = 3, 513, 512\n"
      "x = np.fromfile('" + dir + "/bfc_in.f32', np.float32).astype(np.float64).reshape(4, -1)\n"
      "o = np.fromfile('" + dir + "/bfc_out.f32', np.float32).astype(np.float64).reshape(4, 2, B)\n"
      "bands = [(21, 17, 25), (0, 0, 4), (509, 505, 512), None]\n"
      "for t in range(4):\n"
      "  s = x[t, :2 * C * B].reshape(C, 2, B); X = s[:, 0] + 1j * s[:, 1]\n"
      "  w = x[t, 2 * C * B:].reshape(B, C, 2); W = (w[..., 0] + 1j * w[..., 1]).T\n"
      "  Y = np.sum(W * X, axis=0)\n"
      "  if bands[t] is not None:\n"
      "    c, lo, hi = bands[t]\n"
      "    a = int(np.argmin(np.sum(np.abs(X[:, :c]) ** 2, axis=1)))\n"
      "    f = (np.arange(B) - lo) / (hi - lo)\n"
      "    Y = np.where(np.arange(B) < lo, X[a], np.where(np.arange(B) < hi, Y * f + X[a] * (1 - f), Y))\n"
      "  got = o[t, 0] + 1j * o[t, 1]\n"
      "  print(np.max(np.abs(got - Y)))\n"));
  ASSERT_EQ(r.size(), 4u);
  for (int t = 0; t < 4; ++t) EXPECT_LT(r[t], 1e-5) << "case " << t;

  // No channels: channel 0 becomes zero; no bins: nothing changes.
  float re0[4] = {1, 2, 3, 4}, im0[4] = {5, 6, 7, 8};
  float* re[1] = {re0};
  float* im[1] = {im0};
  const float w[8] = {1, 0, 1, 0, 1, 0, 1, 0};
  ASSERT_EQ(asp_bf_calc_output(re, im, w, 0, 1), 0);
  EXPECT_EQ(re0[0], 1.0f);
  EXPECT_EQ(im0[3], 8.0f);
  ASSERT_EQ(asp_bf_calc_output(re, im, w, 3, 0), 0);
  for (int b = 0; b < 3; ++b) {
    EXPECT_EQ(re0[b], 0.0f);
    EXPECT_EQ(im0[b], 0.0f);
  }
  EXPECT_EQ(re0[3], 4.0f);
  EXPECT_EQ(asp_bf_reset_api(nullptr), -1);
  EXPECT_EQ(asp_bf_uninit_api(nullptr), -1);
  // No record without channels (its weights would be empty), without a
  // transform of length 2N, or without a sample rate (the band's bins are
  // fractions of it).
  EXPECT_EQ(asp_bf_init_api(n, 48000, 0, 0, 0, 0.0f), nullptr);
  EXPECT_EQ(asp_bf_init_api(500, 48000, 2, 0, 0, 0.0f), nullptr);
  EXPECT_EQ(asp_bf_init_api(n, 0, 2, 0, 0, 0.0f), nullptr);
  EXPECT_EQ(asp_bf_init_api(n, -48000, 2, 0, 0, 1000.0f), nullptr);

  // Bin 0 counts in the low-band energy: the channels differ there alone.
  objBF* bf = asp_bf_init_api(n, 48000, c, 0, 0, 1000.0f);
  ASSERT_NE(bf, nullptr);
  for (int k = 0; k < c; ++k) {
    for (int b = 0; b < bins; ++b) {
      bf->spec_re[k][b] = b == 0 ? 3.0f - k : 1.0f;
      bf->spec_im[k][b] = 0.0f;
    }
  }
  ASSERT_EQ(asp_bf_calc_output_cross(bf), 0);
  EXPECT_EQ(bf->spec_re[0][0], 1.0f);  // channel 2's bin 0
  asp_bf_uninit_api(bf);
  // The sum may be written over either input.
  float a[3] = {1, 2, 3}, b[3] = {10, 20, 30};
  ASSERT_EQ(asp_vec_add(a, b, a, 3), 0);
  EXPECT_EQ(a[2], 33.0f);
  ASSERT_EQ(asp_vec_add(a, b, b, 2), 0);
  EXPECT_EQ(b[1], 42.0f);
  EXPECT_EQ(b[2], 30.0f);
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

// A band count above the record's own splits into the record's bands only:
// the same samples as asking for them, and nothing written past them. A
// stereo record needs two microphones (its outputs take channels 0 and 1).
TEST(AspCrossover, ACallAskingForMoreBandsGetsTheRecordsBands) {
  const float freqs[] = {1000.0f, 4000.0f};
  const int count = 200;
  const auto x = ModRandom(count, 1e8, 3);
  for (int asked : {3, 4, 5}) {
    objXOVER* a = asp_crossover_init_api(48000, freqs, 2, 1, 2);
    objXOVER* b = asp_crossover_init_api(48000, freqs, 2, 1, 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::vector<float> want(2 * count), got(static_cast<size_t>(asked) * count, 7.0f);
    ASSERT_EQ(asp_crossover_process_api(a, x.data(), want.data(), count, 2), 0);
    ASSERT_EQ(asp_crossover_process_api(b, x.data(), got.data(), count, asked), 0);
    for (int i = 0; i < 2 * count; ++i) ASSERT_EQ(got[i], want[i]) << asked << " " << i;
    for (size_t i = 2 * count; i < got.size(); ++i) ASSERT_EQ(got[i], 7.0f) << asked << " " << i;
    asp_crossover_uninit_api(a);
    asp_crossover_uninit_api(b);
  }
  EXPECT_EQ(asp_stereo_init_api(64, 1, 48000, 0, 0, 0.02f, 500.0f), nullptr);
  objSTEREO* two = asp_stereo_init_api(64, 2, 48000, 0, 1, 0.02f, 500.0f);
  EXPECT_NE(two, nullptr);
  asp_stereo_uninit_api(two);
}

// The bands are filtered sample by sample with states kept between calls:
// a block given one sample at a time, or in uneven parts, splits into the
// same bands as the whole block in one call, for every band count.
TEST(AspCrossover, ABlockInPiecesSplitsLikeTheWholeBlock) {
  const float freqs[] = {300.0f, 1000.0f, 4000.0f, 9000.0f};
  const int count = 96;
  const auto x = ModRandom(count, 1e8, 5);
  for (int bands = 1; bands <= 5; ++bands) {
    SCOPED_TRACE(bands);
    const int filters = (3 * (bands - 1) + 1) * (bands - 1) / 2;
    objXOVER* whole = asp_crossover_init_api(48000, freqs, bands, bands - 1, filters);
    ASSERT_NE(whole, nullptr);
    std::vector<float> want(static_cast<size_t>(bands) * count);
    ASSERT_EQ(asp_crossover_process_api(whole, x.data(), want.data(), count, bands), 0);
    for (int piece : {1, 7}) {
      objXOVER* parts = asp_crossover_init_api(48000, freqs, bands, bands - 1, filters);
      ASSERT_NE(parts, nullptr);
      std::vector<float> got(want.size(), 0.0f);
      for (int at = 0; at < count; at += piece) {
        const int len = std::min(piece, count - at);
        std::vector<float> out(static_cast<size_t>(bands) * len);
        ASSERT_EQ(asp_crossover_process_api(parts, x.data() + at, out.data(), len, bands), 0);
        for (int b = 0; b < bands; ++b) {
          for (int j = 0; j < len; ++j) got[static_cast<size_t>(b) * count + at + j] = out[static_cast<size_t>(b) * len + j];
        }
      }
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "pieces of " << piece << ", " << i;
      asp_crossover_uninit_api(parts);
    }
    asp_crossover_uninit_api(whole);
  }
}

// Any buffer of the stereo record that cannot be had refuses the record, the
// record itself included; with every buffer there it is made.
TEST(AspCrossover, AStereoRecordMissingABufferIsRefused) {
  const int n = 64, k = 3;
  ModExpectEveryMissingBufferRefused(
      {
          {1, sizeof(objSTEREO), 1},          // the record
          {k + 2, sizeof(float[2][4]), 1},    // filter states
          {size_t(k) * n, sizeof(float), 1},  // low bands
          {k, sizeof(float), 1},              // low-band energies
          {2 * n, sizeof(float), 9},          // high bands; time, overlap and spectra of both sides
          {2 * n / 4, sizeof(float), 2},      // the transform's cosine and sine tables
      },
      [&] { return asp_stereo_init_api(n, k, 48000, 0, 2, 0.02f, 500.0f); },
      [](objSTEREO* s) { asp_stereo_uninit_api(s); });
  objSTEREO* whole = asp_stereo_init_api(n, k, 44100, 1, 2, 0.02f, 500.0f);
  ASSERT_NE(whole, nullptr);
  // The record keeps what it was made with; the transform is of 2N points
  // with N + 1 bins, and microphone 0 is the one selected first.
  EXPECT_EQ(whole->block_len, n);
  EXPECT_EQ(whole->channels, k);
  EXPECT_EQ(whole->sample_rate, 44100);
  EXPECT_EQ(whole->left, 1);
  EXPECT_EQ(whole->right, 2);
  EXPECT_FLOAT_EQ(whole->spacing, 0.02f);
  EXPECT_EQ(whole->fft_len, 2 * n);
  EXPECT_EQ(whole->bins, n + 1);
  EXPECT_EQ(whole->selected, 0);
  EXPECT_EQ(asp_stereo_uninit_api(whole), 0);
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


// Biquad sections with the design formulas (pre-warped bilinear Butterworth,
// 3.1415926 and 1.414 as written) run by scipy's sosfilt: a cascade of two
// identical sections per filter.
const char* kXoverPySections =
    "import numpy as np\n"
    "from scipy import signal\n"
    "def sets(f, fs):\n"
    "  t = np.tan(f * 3.1415926 / fs); f1, c = np.float32(1), np.float32(1.414)\n"
    "  K = np.float32(t); Ki = np.float32(1.0 / t)\n"
    "  D = f1 + c * K + K * K; Di = f1 + c * Ki + Ki * Ki\n"
    "  lp = [K * K / D, 2 * K * K / D, K * K / D, f1, (2 * K * K - 2) / D, (f1 - c * K + K * K) / D]\n"
    "  hp = [Ki * Ki / Di, -2 * Ki * Ki / Di, Ki * Ki / Di, f1, (2 - 2 * Ki * Ki) / Di, (f1 - c * Ki + Ki * Ki) / Di]\n"
    "  return np.array([lp, lp], np.float64), np.array([hp, hp], np.float64)\n"
    "class Filt:\n"
    "  def __init__(self, sos): self.sos = sos; self.zi = np.zeros((2, 2))\n"
    "  def __call__(self, x):\n"
    "    y, self.zi = signal.sosfilt(self.sos, x, zi=self.zi); return y\n";

// Three to five bands sample by sample against the band structure run with
// scipy (band 0 = all-passes of the higher crossovers after the first
// low-pass, band i = high-passes below it, then its low-pass and the
// all-passes above), over two blocks so the filter states carry over; every
// unrolled form and the general form give the same samples; a reset starts
// the filters afresh; the designs match scipy's Butterworth.
TEST(AspCrossover, BandsFollowTheirFilterChainsAcrossBlocks) {
  const int count = 300;
  const float freqs[4] = {200.0f, 1000.0f, 4000.0f, 10000.0f};
  const std::string dir = asp_test::ScratchDir();
  std::vector<float> in = ModRandom(2 * count, 1e6, 3);
  asp_test::WriteFloats(dir + "/xo_in.f32", in);
  for (int bands = 2; bands <= 5; ++bands) {
    const int filters = (3 * (bands - 1) + 1) * (bands - 1) / 2;
    objXOVER* x = asp_crossover_init_api(48000, freqs, bands, bands - 1, filters);
    ASSERT_NE(x, nullptr);
    std::vector<float> out(static_cast<size_t>(bands) * 2 * count);
    std::vector<float> blk(static_cast<size_t>(bands) * count);
    for (int b = 0; b < 2; ++b) {
      ASSERT_EQ(asp_crossover_process_api(x, in.data() + b * count, blk.data(), count, bands), 0);
      for (int i = 0; i < bands; ++i) {
        std::copy(blk.begin() + i * count, blk.begin() + (i + 1) * count, out.begin() + (i * 2 + b) * count);
      }
    }
    asp_test::WriteFloats(dir + "/xo_out" + std::to_string(bands) + ".f32", out);
    // The general form from a fresh start gives the first block again.
    ASSERT_EQ(asp_crossover_reset_api(x), 0);
    std::vector<float> again(static_cast<size_t>(bands) * count);
    ASSERT_EQ(crossover_impl(x, in.data(), again.data(), count, bands), 0);
    for (int i = 0; i < bands; ++i) {
      for (int j = 0; j < count; j += 7) {
        ASSERT_EQ(again[i * count + j], out[(i * 2) * count + j]) << bands << " bands, band " << i << " sample " << j;
      }
    }
    // Nothing to do for no bands or no samples.
    std::vector<float> untouched(static_cast<size_t>(bands) * count, 7.0f);
    EXPECT_EQ(crossover_impl(x, in.data(), untouched.data(), count, 0), 0);
    EXPECT_EQ(crossover_impl(x, in.data(), untouched.data(), 0, bands), 0);
    EXPECT_EQ(untouched[0], 7.0f);
    asp_crossover_uninit_api(x);
  }
  EXPECT_EQ(asp_crossover_process_api(nullptr, in.data(), in.data(), count, 2), -1);
  EXPECT_EQ(asp_crossover_reset_api(nullptr), -1);
  EXPECT_EQ(asp_crossover_uninit_api(nullptr), -1);
  EXPECT_EQ(crossover_impl<3>(nullptr, in.data(), in.data(), count), -1);
  // Counts past the coefficient tables, or a rate that makes every
  // coefficient NaN, give no record.
  const float five[5] = {200.0f, 1000.0f, 4000.0f, 10000.0f, 15000.0f};
  EXPECT_EQ(asp_crossover_init_api(48000, five, 3, 5, 7), nullptr);
  EXPECT_EQ(asp_crossover_init_api(0, freqs, 3, 2, 7), nullptr);
  const auto r = asp_test::ParseNumbers(asp_test::RunPython(
      std::string(kXoverPySections) +
      "d = '" + dir + "/xo_'\n"
      "x = np.fromfile(d + 'in.f32', np.float32).astype(np.float64)\n"
      "fr = [200.0, 1000.0, 4000.0, 10000.0]\n"
      "for B in range(2, 6):\n"
      "  got = np.fromfile(d + 'out%d.f32' % B, np.float32).astype(np.float64).reshape(B, -1)\n"
      "  err = 0.0\n"
      "  for i in range(B):\n"
      "    v = x.copy()\n"
      "    for k in range(i): v = signal.sosfilt(sets(fr[k], 48000)[1], v)\n"
      "    if i < B - 1:\n"
      "      v = signal.sosfilt(sets(fr[i], 48000)[0], v)\n"
      "      for k in range(i + 1, B - 1):\n"
      "        lp, hp = sets(fr[k], 48000); v = signal.sosfilt(lp, v) + signal.sosfilt(hp, v)\n"
      "    err = max(err, np.max(np.abs(got[i] - v)) / np.max(np.abs(v)))\n"
      "  print(err)\n"
      "lp, hp = sets(1000.0, 48000)\n"
      "blp = signal.butter(2, 1000, 'lowpass', fs=48000, output='sos')[0]\n"
      "bhp = signal.butter(2, 1000, 'highpass', fs=48000, output='sos')[0]\n"
      "print(np.max(np.abs(lp[0] - blp)), np.max(np.abs(hp[0] - bhp)))\n"));
  ASSERT_EQ(r.size(), 6u);
  // Float sections at 200 Hz round to about 1e-4 of the peak.
  for (int b = 0; b < 4; ++b) EXPECT_LT(r[b], 5e-4) << b + 2 << " bands";
  // 1.414 for the square root of 2 leaves the sets within 1e-4 of scipy's.
  EXPECT_LT(r[4], 1e-4);
  EXPECT_LT(r[5], 1e-4);
}

// The stereo low band over four blocks against a numpy model of the step
// with scipy's sosfilt: each microphone's low-pass with its own state, the
// quietest low band (ties to the lower index) shared by both outputs with a
// one-block fade on a change, each side's own high band, left and right
// channels rewritten between blocks (microphone 0 on the right too), and a
// reset that clears only the states of
// entries 0 and 1 and keeps the selection.
TEST(AspStereo, LowBandStepMatchesTheScipyModel) {
  const int n = 256, k = 3;
  objSTEREO* s = asp_stereo_init_api(n, k, 48000, 0, 2, 0.02f, 500.0f);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->selected, 0);
  const std::string dir = asp_test::ScratchDir();
  // Loud low-frequency rumble on every microphone but the quiet one of the
  // block; broadband noise on all.
  const int quiet[6] = {1, 1, 0, 2, 2, 2};
  const int lefts[6] = {0, 0, 0, 1, 1, 1};
  const int rights[6] = {2, 2, 2, 0, 0, 2};
  std::vector<float> in, out, selected;
  for (int b = 0; b < 6; ++b) {
    std::vector<float> blk;
    for (int c = 0; c < k; ++c) {
      auto r = ModLowPass(ModRandom(n, c == quiet[b] ? 1e6 : 1e8, 100 * b + c), 0.99);
      const auto w = ModRandom(n, 1e6, 1000 + 100 * b + c);
      for (int j = 0; j < n; ++j) r[j] += w[j];
      blk.insert(blk.end(), r.begin(), r.end());
    }
    in.insert(in.end(), blk.begin(), blk.end());
    s->left = lefts[b];
    s->right = rights[b];
    if (b == 4) {
      s->time_buf[0][3] = s->ola_buf[1][5] = s->spec_re[0][7] = s->spec_im[1][9] = 1.0f;
      for (int c = 0; c < 2; ++c) {
        s->time_buf[c][2 * n - 1] = s->ola_buf[c][2 * n - 1] = s->spec_re[c][2 * n - 1] = s->spec_im[c][2 * n - 1] = 1.0f;
      }
      float kept[2][4];
      std::memcpy(kept, s->state[2], sizeof(kept));
      ASSERT_NE(kept[0][0], 0.0f);
      ASSERT_EQ(asp_stereo_reset_api(s), 0);
      // Only the states of entries 0 and 1 are cleared.
      for (int e = 0; e < 2; ++e) {
        for (int q = 0; q < 2; ++q) {
          for (int v = 0; v < 4; ++v) EXPECT_EQ(s->state[e][q][v], 0.0f) << e << q << v;
        }
      }
      EXPECT_EQ(std::memcmp(kept, s->state[2], sizeof(kept)), 0);
      for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(s->time_buf[c][2 * n - 1], 0.0f) << c;
        EXPECT_EQ(s->ola_buf[c][2 * n - 1], 0.0f) << c;
        EXPECT_EQ(s->spec_re[c][2 * n - 1], 0.0f) << c;
        EXPECT_EQ(s->spec_im[c][2 * n - 1], 0.0f) << c;
      }
      EXPECT_EQ(s->time_buf[0][3], 0.0f);
      EXPECT_EQ(s->ola_buf[1][5], 0.0f);
      EXPECT_EQ(s->spec_re[0][7], 0.0f);
      EXPECT_EQ(s->spec_im[1][9], 0.0f);
    }
    ASSERT_EQ(asp_stereo_crossover(s, blk.data()), 0);
    selected.push_back(static_cast<float>(s->selected));
    out.insert(out.end(), blk.begin(), blk.begin() + 2 * n);
    // The other microphones' samples are left as they were.
    EXPECT_EQ(blk[2 * n + 5], in[in.size() - n + 5]);
  }
  asp_test::WriteFloats(dir + "/st_in.f32", in);
  asp_test::WriteFloats(dir + "/st_out.f32", out);
  asp_test::WriteFloats(dir + "/st_sel.f32", selected);
  const auto r = asp_test::ParseNumbers(asp_test::RunPython(
      std::string(kXoverPySections) +
      "N, K = 256, 3\n"
      "x = np.fromfile('" + dir + "/st_in.f32', np.float32).astype(np.float64).reshape(6, K, N)\n"
      "o = np.fromfile('" + dir + "/st_out.f32', np.float32).astype(np.float64).reshape(6, 2, N)\n"
      "lp, hp = sets(500.0, 48000)\n"
      "low = [Filt(lp) for _ in range(K)]; high = [Filt(hp), Filt(hp)]\n"
      "lefts = [0, 0, 0, 1, 1, 1]; rights = [2, 2, 2, 0, 0, 2]; prev = 0; err = 0.0; F = np.arange(N) / N; changes = 0; wrong = 0\n"
      "got = np.fromfile('" + dir + "/st_sel.f32', np.float32)\n"
      "for b in range(6):\n"
      "  if b == 4: low[0].zi[:] = 0; low[1].zi[:] = 0\n"
      "  lo = np.array([low[c](x[b, c]) for c in range(K)])\n"
      "  sel = int(np.argmin(np.sum(lo ** 2, axis=1)))\n"
      "  l = lo[sel] if sel == prev else lo[sel] * F + lo[prev] * (1 - F)\n"
      "  hl = high[0](x[b, lefts[b]]); hr = high[1](x[b, rights[b]])\n"
      "  ref = np.array([l + hl, l + hr])\n"
      "  err = max(err, np.max(np.abs(o[b] - ref)) / np.max(np.abs(ref)))\n"
      "  changes += sel != prev; wrong += sel != got[b]; prev = sel\n"
      "print(err, wrong, changes)\n"));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_LT(r[0], 2e-5);
  EXPECT_EQ(r[1], 0) << "selections that differ";
  EXPECT_GE(r[2], 2) << "the fixture changes the selection";
  EXPECT_EQ(asp_stereo_reset_api(nullptr), -1);
  EXPECT_EQ(asp_stereo_uninit_api(nullptr), -1);
  asp_stereo_uninit_api(s);
}

// Any buffer the chain asks for at set-up that cannot be had refuses the
// chain: its frames and blocks, the two FIFOs, the shared window and the
// transform. With every buffer there the handler's chain is made.
TEST(AspChainSetUp, AChainMissingABufferIsRefused) {
  const auto cfg = asp_test::HandlerChainConfig(480);  // K = L = 1, N = 512
  ModExpectEveryMissingBufferRefused(
      {
          {480, sizeof(float), 2},                      // input and output frames
          {512, sizeof(float), 5},                      // input, output, second output, monitor and wind blocks
          {1024, sizeof(float), 1},                     // synthesis buffer
          {1, sizeof(audioProcBuffer), 2},              // one FIFO channel each way
          {8192, sizeof(float), 3},                     // the FIFOs' samples and the window's work buffer
          {1, sizeof(objFFTWin), 1},                    // the window record
          {kAspWinMax, sizeof(float), 3},               // analysis and synthesis windows, the channel's buffer
          {1, sizeof(RFFT_PARAM), 1},                   // the transform record
          {1024 / 4, sizeof(float), 2},                 // its cosine and sine tables
      },
      [&] { return aspQVO3InitApi(&cfg); }, [](objQVO3* s) { aspQVO3UninitApi(s); });
  objQVO3* whole = aspQVO3InitApi(&cfg);
  EXPECT_NE(whole, nullptr);
  if (whole) aspQVO3UninitApi(whole);
}

// Each of the shared records is refused when any of its buffers cannot be
// had: the window set with its scratch, the transform's tables, and every
// channel of a FIFO.
TEST(AspShareRecords, ARecordMissingABufferIsRefused) {
  ModExpectEveryMissingBufferRefused(
      {
          {1, sizeof(objFFTWin), 1},       // the record
          {3, sizeof(float*), 1},          // the channel table
          {kAspWorkLen, sizeof(float), 1},  // work buffer
          {kAspWinMax, sizeof(float), 5},  // analysis and synthesis windows, three channel buffers
      },
      [] { return asp_share_win_init(1024, 512, 3); }, [](objFFTWin* w) { asp_share_win_uninit(w); });
  ModExpectEveryMissingBufferRefused(
      {
          {1, sizeof(RFFT_PARAM), 1},  // the record
          {64 / 4, sizeof(float), 2},  // cosine and sine tables
      },
      [] { return asp_share_rfft_init(64); }, [](RFFT_PARAM* p) { asp_share_rfft_uninit(p); });
  ModExpectEveryMissingBufferRefused(
      {
          {2, sizeof(audioProcBuffer*), 1},  // the channel table
          {1, sizeof(audioProcBuffer), 2},   // each channel's record
          {8192, sizeof(float), 2},          // each channel's samples
      },
      [] { return audioprocbuffer_init(2, 480, 512, 1); },
      [](audioProcBuffer** b) { audioprocbuffer_free_all(b, 2); });
}

}  // namespace
