#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "asp_filters.h"
#include "asp_test_util.h"
#include "asp_xover.h"

namespace {

using namespace vxa::asp;

constexpr int kFiltImpulseLen = 1 << 14;

std::vector<float> FiltImpulse(const std::function<void(float*, int)>& run) {
  std::vector<float> h(kFiltImpulseLen, 0.0f);
  h[0] = 1.0f;
  run(h.data(), kFiltImpulseLen);
  return h;
}

// Largest difference in dB between the measured response of `h` (our
// filter's impulse response) and scipy's response of `reference` (a Python
// expression giving (b, a) or an sos array) over the frequencies `freqs`.
double FiltMaxDbError(const std::vector<float>& h, const std::string& reference, int fs, const std::string& freqs,
                      bool sos) {
  const std::string path = asp_test::ScratchDir() + "/ir.f32";
  asp_test::WriteFloats(path, h);
  const std::string resp = sos ? "w, H = signal.sosfreqz(ref, worN=f, fs=fs)\n" : "w, H = signal.freqz(*ref, worN=f, fs=fs)\n";
  const auto v = asp_test::ParseNumbers(asp_test::RunPython(
      "import numpy as np\nfrom scipy import signal\n"
      "fs = " + std::to_string(fs) + "\n"
      "h = np.fromfile('" + path + "', np.float32).astype(np.float64)\n"
      "f = np.array(" + freqs + ", dtype=float)\n"
      "ref = " + reference + "\n" + resp +
      "M = np.abs(np.exp(-2j*np.pi*np.outer(f/fs, np.arange(len(h)))) @ h)\n"
      "print(np.max(np.abs(20*np.log10(M) - 20*np.log10(np.abs(H)))))\n"));
  return v.empty() ? 1e9 : v[0];
}

const char* kFiltFreqs48 = "[20, 50, 80, 100, 150, 200, 400, 1000, 3000, 10000, 20000]";

// The configurable high-pass against scipy's second-order Butterworth design
// (single-precision coefficients and 1.414 for the square root of two cost
// about 0.1 dB deep in the stop band).
TEST(AspFilters, ButterworthHighPassMatchesScipyDesign) {
  for (float fc : {80.0f, 150.0f, 1000.0f}) {
    objHPF* hpf = asp_hpf_init_api2(48000, fc);
    ASSERT_NE(hpf, nullptr);
    objHPF* arr[1] = {hpf};
    const auto h = FiltImpulse([&](float* x, int n) { ASSERT_EQ(asp_hpf_process_api(arr, x, {n, 1}), 0); });
    EXPECT_LT(FiltMaxDbError(h, "signal.butter(2, " + std::to_string(fc) + ", 'highpass', fs=fs)", 48000,
                             kFiltFreqs48, false),
              0.2)
        << fc;
    asp_hpf_uninit_api(hpf);
  }
}

// The fixed 16 kHz high-pass against its own stated sections, and the design
// points: -42 dB at 50 Hz, about -18 dB at 100 Hz, 300 Hz within 0.1 dB.
TEST(AspFilters, FixedHighPassAt16k) {
  objHPF* hpf = asp_hpf_init_api();
  objHPF* arr[1] = {hpf};
  const auto h = FiltImpulse([&](float* x, int n) { ASSERT_EQ(asp_hpf_process_api(arr, x, {n, 1}), 0); });
  EXPECT_LT(FiltMaxDbError(h,
                           "np.array([[0.9744, -2*0.9744, 0.9744, 1, -1.9467, 0.9509],"
                           " [0.9417, -2*0.9417, 0.9417, 1, -1.8814, 0.8855]])",
                           16000, "[50, 100, 168, 300, 1000, 7000]", true),
            0.05);
  const std::string path = asp_test::ScratchDir() + "/ir16.f32";
  asp_test::WriteFloats(path, h);
  const auto db = asp_test::ParseNumbers(asp_test::RunPython(
      "import numpy as np\n"
      "h = np.fromfile('" + path + "', np.float32).astype(np.float64)\n"
      "for f in (50, 100, 300):\n"
      "  print(20*np.log10(abs(np.sum(h*np.exp(-2j*np.pi*f/16000*np.arange(len(h)))))))\n"));
  ASSERT_EQ(db.size(), 3u);
  EXPECT_NEAR(db[0], -42.0, 1.5);
  EXPECT_NEAR(db[1], -18.0, 1.5);
  EXPECT_NEAR(db[2], 0.0, 0.1);
  asp_hpf_uninit_api(hpf);
}

struct FiltIirCase {
  int16_t type;
  float freq, gain_db, q;
  const char* reference;  // scipy (b, a) of the designed curve, or "" for checks at points
};

TEST(AspFilters, ParametricEqualiserResponses) {
  const FiltIirCase cases[] = {
      {kAspIirLowPass, 2000.0f, 0.0f, 0.7f, "signal.butter(2, 2000, 'lowpass', fs=fs)"},
      {kAspIirHighPass, 300.0f, 0.0f, 0.7f, "signal.butter(2, 300, 'highpass', fs=fs)"},
      // A peaking filter's designed curve: the bilinear transform of
      // (s^2 + A s/Q + 1) / (s^2 + s/Q + 1) at the pre-warped centre.
      {kAspIirPeak, 1000.0f, 6.0f, 1.0f,
       "signal.bilinear([1/(2*fs*np.tan(np.pi*1000/fs))**2, 10**(6/20)/1.0/(2*fs*np.tan(np.pi*1000/fs)), 1],"
       " [1/(2*fs*np.tan(np.pi*1000/fs))**2, 1/1.0/(2*fs*np.tan(np.pi*1000/fs)), 1], fs)"},
      {kAspIirLowShelf, 500.0f, 6.0f, 0.0f,
       "signal.bilinear([1, 10**(6/20)*2*fs*np.tan(np.pi*500/fs)], [1, 2*fs*np.tan(np.pi*500/fs)], fs)"},
      {kAspIirHighShelf, 4000.0f, -6.0f, 0.0f,
       "signal.bilinear([10**(-6/20), 2*fs*np.tan(np.pi*4000/fs)], [1, 2*fs*np.tan(np.pi*4000/fs)], fs)"},
  };
  for (const auto& c : cases) {
    objIIREQ* eq = asp_iir_eq_init(c.type, 48000, c.freq, c.gain_db, c.q);
    ASSERT_NE(eq, nullptr);
    const auto h = FiltImpulse([&](float* x, int n) { ASSERT_EQ(asp_iir_eq_process(eq, x, n), 0); });
    // Single-precision coefficients and the 1.414 of the Butterworth
    // sections cost up to about 0.1 dB deep in a stop band.
    EXPECT_LT(FiltMaxDbError(h, c.reference, 48000, kFiltFreqs48, false), 0.2) << "type " << c.type;
    asp_iir_eq_uninit(eq);
  }
  // 0 dB peaking and an unknown type pass the signal unchanged.
  for (int16_t t : {int16_t{0}, int16_t{9}}) {
    objIIREQ* eq = asp_iir_eq_init(t, 48000, 1000.0f, 0.0f, 2.0f);
    std::vector<float> x = {1.0f, -0.5f, 0.25f, 3.0f, 0.0f, 7.0f};
    const std::vector<float> ref = x;
    asp_iir_eq_process(eq, x.data(), static_cast<int>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], ref[i], 1e-5) << "type " << t;
    asp_iir_eq_uninit(eq);
  }
  EXPECT_EQ(asp_iir_eq_process(nullptr, nullptr, 0), -1);
}

TEST(AspFilters, HighPassChannelFormsAndMissingFilter) {
  objHPF* f[3] = {asp_hpf_init_api2(48000, 100.0f), asp_hpf_init_api2(48000, 100.0f),
                  asp_hpf_init_api2(48000, 100.0f)};
  std::vector<float> block(3 * 64, 1.0f);
  EXPECT_EQ(asp_hpf_process_api(f, block.data(), {64, 3}), 0);
  EXPECT_EQ(block[0], block[64]);
  EXPECT_EQ(block[64], block[128]);
  objHPF* missing[3] = {f[0], nullptr, f[2]};
  const float before = block[2 * 64 + 5];
  EXPECT_EQ(asp_hpf_process_api(missing, block.data(), {64, 3}), -1);
  EXPECT_EQ(block[2 * 64 + 5], before);  // stops at the missing channel
  EXPECT_EQ(asp_hpf_process_api(nullptr, block.data(), {64, 1}), -1);
  const std::vector<float> untouched = block;
  EXPECT_EQ(asp_hpf_process_api(f, block.data(), {64, 0}), 0);
  EXPECT_EQ(block, untouched);  // no channel, nothing filtered
  EXPECT_EQ(hpf_impl<2>(nullptr, block.data(), 64), -1);
  for (auto* h : f) asp_hpf_uninit_api(h);
}

// Without per-device tables every equaliser is flat, in place and from one
// spectrum into another; it touches exactly the bins it was made for (the
// bounds-checked form of this program fails on a bin past them).
TEST(AspFilters, SpectralEqualiserIsFlat) {
  for (int16_t mode : {int16_t{0}, int16_t{2}, int16_t{8}}) {
    for (int bins : {1, 257, 513}) {
      SCOPED_TRACE(bins);
      objFFTEQ* eq = asp_fft_eq_init(mode, bins, 48000, 0);
      ASSERT_NE(eq, nullptr);
      std::vector<float> re(bins), im(bins);
      for (int k = 0; k < bins; ++k) {
        re[k] = 3.0f + 0.5f * k;
        im[k] = -2.0f - 0.25f * k;
      }
      const std::vector<float> re0 = re, im0 = im;
      ASSERT_EQ(asp_fft_eq_process(eq, re.data(), im.data()), 0);
      EXPECT_EQ(re, re0);
      EXPECT_EQ(im, im0);
      std::vector<float> re_out(bins, 9.0f), im_out(bins, 9.0f);
      ASSERT_EQ(asp_fft_eq_process(eq, re0.data(), im0.data(), re_out.data(), im_out.data()), 0);
      EXPECT_EQ(re_out, re0);
      EXPECT_EQ(im_out, im0);
      EXPECT_EQ(asp_fft_eq_uninit(eq), 0);
    }
  }
  EXPECT_EQ(asp_fft_eq_init(0, 0, 48000, 0), nullptr);
  std::vector<float> x(4);
  EXPECT_EQ(asp_fft_eq_process(nullptr, x.data(), x.data()), -1);
  EXPECT_EQ(asp_fft_eq_process(nullptr, x.data(), x.data(), x.data(), x.data()), -1);
  EXPECT_EQ(asp_fft_eq_uninit(nullptr), -1);
}

// Two bands: fourth-order squared-Butterworth low and high pass (scipy's
// second-order Butterworth, squared) whose sum is an all-pass.
TEST(AspFilters, CrossoverBandsAndFlatSum) {
  const float f0 = 1000.0f;
  objXOVER* x = asp_crossover_init_api(48000, &f0, 2, 1, 2);
  ASSERT_NE(x, nullptr);
  std::vector<float> in(kFiltImpulseLen, 0.0f), out(2 * kFiltImpulseLen);
  in[0] = 1.0f;
  ASSERT_EQ(asp_crossover_process_api(x, in.data(), out.data(), kFiltImpulseLen, 2), 0);
  std::vector<float> low(out.begin(), out.begin() + kFiltImpulseLen);
  std::vector<float> high(out.begin() + kFiltImpulseLen, out.end());
  std::vector<float> sum(kFiltImpulseLen);
  for (int i = 0; i < kFiltImpulseLen; ++i) sum[i] = low[i] + high[i];
  const std::string lr = "np.vstack([signal.butter(2, 1000, '%s', fs=fs, output='sos')]*2)";
  std::string lp = lr, hp = lr;
  lp.replace(lp.find("%s"), 2, "lowpass");
  hp.replace(hp.find("%s"), 2, "highpass");
  EXPECT_LT(FiltMaxDbError(low, lp, 48000, "[50, 200, 500, 800, 1200, 3000]", true), 0.05);
  EXPECT_LT(FiltMaxDbError(high, hp, 48000, "[300, 800, 1200, 3000, 10000]", true), 0.05);
  EXPECT_LT(FiltMaxDbError(sum, "(np.array([1.0]), np.array([1.0]))", 48000, kFiltFreqs48, false), 0.02);

  // Three to five bands also sum flat, and one band passes the input.
  const float freqs[4] = {200.0f, 1000.0f, 4000.0f, 10000.0f};
  for (int bands = 1; bands <= 5; ++bands) {
    objXOVER* xb = asp_crossover_init_api(48000, freqs, bands, bands - 1, (bands - 1) * (3 * (bands - 1) + 1) / 2);
    ASSERT_NE(xb, nullptr);
    std::vector<float> o(static_cast<size_t>(bands) * kFiltImpulseLen);
    ASSERT_EQ(asp_crossover_process_api(xb, in.data(), o.data(), kFiltImpulseLen, bands), 0);
    std::vector<float> s(kFiltImpulseLen, 0.0f);
    for (int b = 0; b < bands; ++b) {
      for (int i = 0; i < kFiltImpulseLen; ++i) s[i] += o[static_cast<size_t>(b) * kFiltImpulseLen + i];
    }
    if (bands == 1) {
      for (int i = 0; i < 100; ++i) EXPECT_EQ(s[i], in[i]);
    } else {
      EXPECT_LT(FiltMaxDbError(s, "(np.array([1.0]), np.array([1.0]))", 48000, kFiltFreqs48, false), 0.05) << bands;
    }
    asp_crossover_uninit_api(xb);
  }
  EXPECT_EQ(asp_crossover_init_api(48000, freqs, 6, 5, 40), nullptr);
  EXPECT_EQ(asp_crossover_init_api(48000, freqs, 0, -1, 0), nullptr);
  asp_crossover_uninit_api(x);
}

// Two and four channels take the unrolled forms: each channel is filtered by
// its own filter (scipy's lfilter with the Butterworth coefficients of its
// cut-off, written from the design formulas); after a reset a missing
// filter fails the call and leaves its channel alone while every other
// channel is filtered as from a fresh start.
TEST(AspFilters, UnrolledChannelFormsFilterEachChannelOnItsOwn) {
  constexpr int kN = 256;
  for (int channels : {2, 4}) {
    std::vector<objHPF*> f;
    std::vector<float> cutoffs;
    for (int c = 0; c < channels; ++c) {
      cutoffs.push_back(150.0f * static_cast<float>(c + 1));
      f.push_back(asp_hpf_init_api2(48000, cutoffs.back()));
      ASSERT_NE(f.back(), nullptr);
    }
    std::vector<float> in(static_cast<size_t>(channels) * kN);
    for (size_t i = 0; i < in.size(); ++i) {
      in[i] = static_cast<float>(1e6 * std::sin(0.013 * static_cast<double>(i * (i % 7 + 1))) + 3e5);
    }
    std::vector<float> out = in;
    ASSERT_EQ(asp_hpf_process_api(f.data(), out.data(), {kN, channels}), 0);
    const std::string dir = asp_test::ScratchDir();
    asp_test::WriteFloats(dir + "/hpf_in.f32", in);
    asp_test::WriteFloats(dir + "/hpf_out.f32", out);
    std::string fcs;
    for (float fc : cutoffs) fcs += std::to_string(fc) + ",";
    const auto v = asp_test::ParseNumbers(asp_test::RunPython(
        "import numpy as np\nfrom scipy import signal\n"
        "C, N = " + std::to_string(channels) + ", " + std::to_string(kN) + "\n"
        "x = np.fromfile('" + dir + "/hpf_in.f32', np.float32).astype(np.float64).reshape(C, N)\n"
        "y = np.fromfile('" + dir + "/hpf_out.f32', np.float32).astype(np.float64).reshape(C, N)\n"
        "err = 0.0\n"
        "for c, fc in enumerate([" + fcs + "]):\n"
        "  k = 1 / np.tan(fc * 3.1415926 / 48000); d = 1 + 1.414 * k + k * k\n"
        "  b = [k * k / d, -2 * k * k / d, k * k / d]; a = [1, (2 - 2 * k * k) / d, (1 - 1.414 * k + k * k) / d]\n"
        "  want = signal.lfilter(b, a, x[c])\n"
        "  err = max(err, np.max(np.abs(y[c] - want)) / np.max(np.abs(want)))\n"
        "print(err)\n"));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_LT(v[0], 1e-4) << channels << " channels";

    for (objHPF* h : f) ASSERT_EQ(asp_hpf_reset_api(h), 0);
    std::vector<objHPF*> missing = f;
    missing[1] = nullptr;
    std::vector<float> again = in;
    EXPECT_EQ(asp_hpf_process_api(missing.data(), again.data(), {kN, channels}), -1) << channels;
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < kN; ++i) {
        const size_t k = static_cast<size_t>(c) * kN + i;
        ASSERT_EQ(again[k], c == 1 ? in[k] : out[k]) << channels << " channels, channel " << c << ", sample " << i;
      }
    }
    for (objHPF* h : f) asp_hpf_uninit_api(h);
  }
  EXPECT_EQ(asp_hpf_reset_api(nullptr), -1);
  EXPECT_EQ(asp_hpf_uninit_api(nullptr), -1);
}

// A reset parametric section forgets its past: the same input gives the
// same output again.
TEST(AspFilters, ParametricResetForgetsThePast) {
  objIIREQ* eq = asp_iir_eq_init(kAspIirPeak, 48000, 1000.0f, 6.0f, 1.0f);
  ASSERT_NE(eq, nullptr);
  std::vector<float> a(64), b;
  for (int i = 0; i < 64; ++i) a[i] = static_cast<float>(std::cos(i * 0.3) * 1000.0);
  b = a;
  ASSERT_EQ(asp_iir_eq_process(eq, a.data(), 64), 0);
  ASSERT_EQ(asp_iir_eq_reset(eq), 0);
  ASSERT_EQ(asp_iir_eq_process(eq, b.data(), 64), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(asp_iir_eq_reset(nullptr), -1);
  EXPECT_EQ(asp_iir_eq_uninit(nullptr), -1);
  asp_iir_eq_uninit(eq);
}

}  // namespace
