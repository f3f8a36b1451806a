/*
 * Checks the shared audio routines, from real FFT, Hann window, windowed transforms and limiter to
 * level meter and sample FIFOs, against numpy and scipy or against fixed numbers. The numerical
 * comparisons write raw float32 files to a scratch directory, run a short Python script on them
 * and parse the numbers it prints. An FFT record and a window record are created separately and
 * passed together to the windowed transforms, so both must be built for the same length. Records
 * and FIFOs are created by an init call that returns null on refused arguments, and are released
 * by the matching uninit or free call once the checks are done.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "asp_share.h"
#include "asp_test_util.h"

namespace {

using namespace vxa::asp;

// The fixed seed makes each run produce the same values in -1 to 1, so a failure can be repeated.
std::vector<float> ShareRandom(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = u(rng);
  return v;
}

// Forward transform against numpy's rfft, for every power of two up to the
// largest window length.
TEST(AspShare, RealFftMatchesNumpy) {
  // The output packs a spectrum of n reals into n floats: y[0] to y[n/2] are the real parts, and
  // the imaginary part of bin k is -y[n-k]. For n = 8, bins 1, 2 and 3 take theirs from -y[7],
  // -y[6] and -y[5]. Bins 0 and n/2 have no imaginary part for real input, so the script puts
  // zeros there.
  for (int n = 4; n <= 2048; n *= 2) {
    RFFT_PARAM* p = asp_share_rfft_init(n);
    ASSERT_NE(p, nullptr);
    std::vector<float> x = ShareRandom(n, n);
    std::vector<float> y(n);
    ASSERT_EQ(asp_share_rfft_process(p, x.data(), y.data()), 0);
    const std::string dir = asp_test::ScratchDir();
    asp_test::WriteFloats(dir + "/fft_x.f32", x);
    asp_test::WriteFloats(dir + "/fft_y.f32", y);
    const std::string out = asp_test::RunPython(
        "import numpy as np\n"
        "x = np.fromfile('" + dir + "/fft_x.f32', np.float32).astype(np.float64)\n"
        "y = np.fromfile('" + dir + "/fft_y.f32', np.float32).astype(np.float64)\n"
        "n = len(x); X = np.fft.rfft(x)\n"
        "re = y[:n//2+1]; im = np.concatenate([[0], -y[n-1:n//2:-1], [0]])\n"
        "print(np.max(np.abs(re - X.real)) + np.max(np.abs(im - X.imag)), np.max(np.abs(X)))\n");
    // The script prints two numbers, the worst error and the spectrum's peak. The limit is
    // relative to the peak because bin sizes grow with n.
    const auto v = asp_test::ParseNumbers(out);
    ASSERT_EQ(v.size(), 2u) << out;
    EXPECT_LT(v[0], 1e-5 * v[1]) << "n=" << n;
    // The inverse returns n times the frame.
    std::vector<float> z(n);
    ASSERT_EQ(asp_share_irfft_process(p, y.data(), z.data()), 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(z[i] / n, x[i], 2e-6) << "n=" << n << " i=" << i;
    asp_share_rfft_uninit(p);
  }
}

TEST(AspShare, RejectsUnsupportedSizes) {
  // 0, 2 and -8 lie below the smallest accepted size of 4, while 3, 6 and 100 are not powers of
  // two.
  for (int n : {0, 2, 3, 6, 100, -8}) EXPECT_EQ(asp_share_rfft_init(n), nullptr) << n;
  EXPECT_EQ(asp_share_rfft_process(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(asp_share_irfft_process(nullptr, nullptr, nullptr), -1);
  // Window arguments refused here: a length of 4096, above the largest accepted 2048; a hop longer
  // than the window; 1000 with hop 384, which does not divide it; and a zero third argument.
  EXPECT_EQ(asp_share_win_init(4096, 2048, 1), nullptr);
  EXPECT_EQ(asp_share_win_init(1024, 2048, 1), nullptr);
  EXPECT_EQ(asp_share_win_init(1000, 384, 1), nullptr);
  EXPECT_EQ(asp_share_win_init(1024, 512, 0), nullptr);
  // A one-sample window has no Hann shape (its cosine would divide by zero).
  EXPECT_EQ(asp_share_win_init(1, 1, 1), nullptr);
  // Channel count, block length and frame length must each be nonzero; one zero among them is
  // enough for a null result.
  EXPECT_EQ(audioprocbuffer_init(0, 480, 512, 1), nullptr);
  EXPECT_EQ(audioprocbuffer_init(1, 0, 512, 1), nullptr);
  EXPECT_EQ(audioprocbuffer_init(1, 480, 0, 1), nullptr);
}

// The largest window fills its buffers exactly, and each sample's analysis
// and synthesis weights with those one hop on add to 1.
TEST(AspShare, LargestWindowReconstructsWithinItsBuffers) {
  const int hop = 1024, len = 2048;
  objFFTWin* w = asp_share_win_init(len, hop, 2);
  ASSERT_NE(w, nullptr);
  // In overlap-add, sample n + hop of one frame lands on sample n of the next. The two products of
  // analysis and synthesis weight must therefore add to 1 for the signal to keep its level.
  for (int n = 0; n < hop; ++n)
    EXPECT_NEAR(w->ana_win[n] * w->syn_win[n] + w->ana_win[n + hop] * w->syn_win[n + hop], 1.0f, 1e-5f) << n;
  asp_share_win_uninit(w);
}

// The analysis window is scipy's symmetric Hann window, and weighted
// overlap-add of consecutive hops gives the input back one hop late.
TEST(AspShare, WindowIsHannAndOverlapAddReconstructs) {
  const int hop = 512, len = 1024;
  objFFTWin* w = asp_share_win_init(len, hop, 1);
  ASSERT_NE(w, nullptr);
  const std::string dir = asp_test::ScratchDir();
  asp_test::WriteFloats(dir + "/win.f32", std::vector<float>(w->ana_win, w->ana_win + len));
  const auto err = asp_test::ParseNumbers(asp_test::RunPython(
      "import numpy as np\nfrom scipy.signal import windows\n"
      "w = np.fromfile('" + dir + "/win.f32', np.float32)\n"
      "print(np.max(np.abs(w - windows.hann(1024, sym=True))))\n"));
  ASSERT_EQ(err.size(), 1u);
  EXPECT_LT(err[0], 1e-6);

  RFFT_PARAM* p = asp_share_rfft_init(len);
  const int hops = 12;
  std::vector<float> x = ShareRandom(hop * hops, 7);
  // Scaled up to the size of 32-bit integer samples, yet far below the limiter's bound of
  // 2147483008, so limiting leaves the signal unchanged. The tolerance further down, 1e8 * 1e-5 =
  // 1000, is relative to this scale.
  for (auto& v : x) v *= 1e8f;
  std::vector<float> ana(len, 0.0f), ola(len, 0.0f), re(len), im(len), y(len), out;
  // Each pass puts the new hop in the second half of ana, transforms there and back, and adds the
  // frame to ola. The first hop of ola then has both its contributions and can be output. The
  // buffer update must come last: it moves the newer half of ana and ola to the front for the next
  // pass, so running it earlier would lose finished output.
  for (int h = 0; h < hops; ++h) {
    std::copy(x.begin() + h * hop, x.begin() + (h + 1) * hop, ana.begin() + hop);
    asp_share_time_to_freq(ana.data(), len, re.data(), im.data(), p, w);
    // Bins 0 and len/2 of a real frame are purely real, so their imaginary parts must be written
    // as exact zeros.
    EXPECT_EQ(im[0], 0.0f);
    EXPECT_EQ(im[len / 2], 0.0f);
    asp_share_freq_to_time(y.data(), len, re.data(), im.data(), p, w);
    for (int i = 0; i < len; ++i) ola[i] += y[i];
    std::vector<float> o(hop);
    asp_share_limit_range(ola.data(), o.data(), hop);
    out.insert(out.end(), o.begin(), o.end());
    asp_share_update_win_buffer(ana.data(), ola.data(), hop);
  }
  // Input hop 0 enters ana at 512 and is complete only in pass 1, so out[512] corresponds to x[0].
  // The first output hop is skipped because it has no input to match. No division by len is needed
  // here, unlike after asp_share_irfft_process: the windowed inverse already scales its result.
  for (int i = hop; i < hop * (hops - 1); ++i) EXPECT_NEAR(out[i], x[i - hop], 1e8 * 1e-5) << i;
  asp_share_rfft_uninit(p);
  asp_share_win_uninit(w);
}

TEST(AspShare, LimitAndLevel) {
  // Two values beyond the limit and one within it, limited in place. The bound is 2^31 - 640, a
  // multiple of 128, which is the float spacing just below 2^31, so it is held exactly and can be
  // compared for equality.
  float v[3] = {3.0e9f, -3.0e9f, 1.0e9f};
  asp_share_limit_range(v, v, 3);
  EXPECT_EQ(v[0], 2147483008.0f);
  EXPECT_EQ(v[1], -2147483008.0f);
  EXPECT_EQ(v[2], 1.0e9f);
  std::vector<float> full(512, 2147483648.0f);
  // The level is not normalised to full scale: a constant 2^31 reads about 186.64 dB, not 0.
  EXPECT_NEAR(asp_calc_rms(full.data(), 512), 20.0 * std::log10(2147483648.0), 0.01);
  std::vector<float> zero(512, 0.0f);
  // Silence gives an infinite level, and the comparison with -100 fixes its sign as negative.
  // Callers must be able to take minus infinity.
  EXPECT_TRUE(std::isinf(asp_calc_rms(zero.data(), 512)));
  EXPECT_LT(asp_calc_rms(zero.data(), 512), -100.0f);
  // The first sample counts: numpy's 20 log10(sqrt(mean(x^2))) of (3e4, 0, 0, 0).
  const std::vector<float> impulse{3.0e4f, 0.0f, 0.0f, 0.0f};
  // The mean square is 9e8 / 4, its root 15000, and 20 log10(15000) is 83.5218. Leaving out the
  // first sample would give silence instead.
  EXPECT_NEAR(asp_calc_rms(impulse.data(), 4), 83.521824, 1e-4);
}

// One block and frame length pair, with the number of samples a FIFO should hold right after an
// init whose last argument is 1.
struct FifoCase {
  int block, frame, prefill;
};

TEST(AspShare, FifoPrefillUnderflowOverflow) {
  // In each row the prefill equals the frame length minus the greatest common divisor of block and
  // frame. For 480 and 512 the divisor is 32, giving 480; for 100 and 192 it is 4, giving 188;
  // when the frame divides the block it is 0. This is also the largest remainder that cutting a
  // stream of such blocks into frames can leave.
  const FifoCase cases[] = {{480, 512, 480}, {1024, 512, 0}, {480, 192, 96}, {960, 192, 0}, {100, 192, 188}};
  for (const auto& c : cases) {
    audioProcBuffer** b = audioprocbuffer_init(2, c.block, c.frame, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0]->fill, c.prefill) << c.block << "/" << c.frame;
    EXPECT_EQ(b[1]->fill, c.prefill);
    audioprocbuffer_free_all(b, 2);
  }
  // With a last argument of 0 the FIFOs start empty, so even a pull of one sample returns 4.
  audioProcBuffer** b = audioprocbuffer_init(2, 480, 512, 0);
  std::vector<float> src(2 * 480), dst(2 * 512, -1.0f);
  for (int i = 0; i < 960; ++i) src[i] = static_cast<float>(i);
  EXPECT_EQ(asp_buffer_get_data(dst.data(), 1, 2, b), 4);
  ASSERT_EQ(asp_buffer_set_data(src.data(), 480, 2, b), 0);
  // A pull is all or nothing: asking for 512 with 480 held returns 4 and leaves the fill as it
  // was.
  EXPECT_EQ(asp_buffer_get_data(dst.data(), 512, 2, b), 4);
  EXPECT_EQ(b[0]->fill, 480);
  ASSERT_EQ(asp_buffer_get_data(dst.data(), 100, 2, b), 0);
  EXPECT_EQ(dst[0], 0.0f);
  EXPECT_EQ(dst[99], 99.0f);
  EXPECT_EQ(dst[100], 480.0f);  // second channel starts at dst + n
  // Pushes go on until one is refused. From a fill of 380 and a capacity of 8192, 16 pushes fit
  // and reach 8060; a seventeenth would need 8540. The checks after the loop show that the refused
  // push added nothing and that it was refused only for lack of room.
  int pushes = 0;
  while (asp_buffer_set_data(src.data(), 480, 2, b) == 0) ++pushes;
  EXPECT_EQ(b[0]->fill, 380 + 480 * pushes);
  EXPECT_LE(b[0]->fill, b[0]->capacity);
  EXPECT_GT(b[0]->fill + 480, b[0]->capacity);
  audioprocbuffer_free_all(b, 2);
}

// The two- and four-channel transforms against numpy: each channel's
// spectrum is rfft of its frame times the symmetric Hann window, and the
// two-channel inverse, like the one-channel inverse written over its own
// real array, is irfft of each spectrum (imaginary DC and Nyquist parts
// ignored) times the synthesis window 1 / (w[k]^2 + w[k + hop]^2) * w.
TEST(AspShare, MultiChannelTransformsMatchNumpy) {
  const int len = 1024, hop = 512, half = len / 2 + 1;
  objFFTWin* w = asp_share_win_init(len, hop, 1);
  RFFT_PARAM* p = asp_share_rfft_init(len);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(p, nullptr);
  // The filler 7 makes an output that is never written stand out, notably the imaginary parts of
  // bins 0 and len/2, which must come back as 0.
  std::vector<std::vector<float>> x(4), re(4, std::vector<float>(len, 7.0f)), im(4, std::vector<float>(len, 7.0f));
  for (int c = 0; c < 4; ++c) {
    // A separate seed and scale for each channel make swapped or mixed channels show up as large
    // errors.
    x[c] = ShareRandom(len, 40 + c);
    for (auto& v : x[c]) v *= 1e6f * static_cast<float>(c + 1);
  }
  asp_share_time_to_freq_C2(x[0].data(), x[1].data(), len, re[0].data(), im[0].data(), re[1].data(), im[1].data(), p, w);
  std::vector<std::vector<float>> re4(4, std::vector<float>(len, 7.0f)), im4(4, std::vector<float>(len, 7.0f));
  float* xs[4] = {x[0].data(), x[1].data(), x[2].data(), x[3].data()};
  float* rs[4] = {re4[0].data(), re4[1].data(), re4[2].data(), re4[3].data()};
  float* is[4] = {im4[0].data(), im4[1].data(), im4[2].data(), im4[3].data()};
  asp_share_time_to_freq_C4(xs, len, rs, is, p, w);

  // Spectra for the inverse: random, with nonzero imaginary DC and Nyquist
  // parts that the inverse must ignore.
  std::vector<std::vector<float>> sre(2), sim(2), y(2, std::vector<float>(len, 7.0f));
  for (int c = 0; c < 2; ++c) {
    // The input spectra hold exactly 513 bins, although the frame has 1024 samples, so the inverse
    // may read no further than that.
    sre[c] = ShareRandom(half, 60 + c);
    sim[c] = ShareRandom(half, 70 + c);
    for (auto& v : sre[c]) v *= 1e7f;
    for (auto& v : sim[c]) v *= 1e7f;
  }
  ASSERT_EQ(asp_share_freq_to_time_C2(y[0].data(), y[1].data(), len, sre[0].data(), sim[0].data(), sre[1].data(),
                                      sim[1].data(), p, w),
            0);
  // The one-channel inverse of the second spectrum, into its own real
  // array, after a forward transform of other data.
  std::vector<float> other_re(len), other_im(len);
  // This forward call uses the same p and w on unrelated data, so anything it leaves behind in
  // them must not affect the inverse that follows.
  asp_share_time_to_freq(x[3].data(), len, other_re.data(), other_im.data(), p, w);
  std::vector<float> single_re = sre[1];
  // The array enters holding 513 real parts and leaves holding 1024 samples, so it has to be grown
  // to the full frame before the in-place call.
  single_re.resize(len);
  ASSERT_EQ(asp_share_freq_to_time(single_re.data(), len, single_re.data(), sim[1].data(), p, w), 0);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(im[c][0], 0.0f);
    EXPECT_EQ(im[c][len / 2], 0.0f);
  }

  const std::string dir = asp_test::ScratchDir();
  // The order of these appends must match the script's reshapes. The spectra come as six pairs of
  // real and imaginary parts, two from the C2 call and then four from the C4 call, which is why
  // the script's source list reads 0, 1, 0, 1, 2, 3.
  std::vector<float> all_x, all_spec, all_in, all_y;
  for (int c = 0; c < 4; ++c) all_x.insert(all_x.end(), x[c].begin(), x[c].end());
  for (int c = 0; c < 2; ++c) {
    all_spec.insert(all_spec.end(), re[c].begin(), re[c].begin() + half);
    all_spec.insert(all_spec.end(), im[c].begin(), im[c].begin() + half);
  }
  for (int c = 0; c < 4; ++c) {
    all_spec.insert(all_spec.end(), re4[c].begin(), re4[c].begin() + half);
    all_spec.insert(all_spec.end(), im4[c].begin(), im4[c].begin() + half);
  }
  for (int c = 0; c < 2; ++c) {
    all_in.insert(all_in.end(), sre[c].begin(), sre[c].end());
    all_in.insert(all_in.end(), sim[c].begin(), sim[c].end());
    all_y.insert(all_y.end(), y[c].begin(), y[c].end());
  }
  // Appended as a third row; the script compares it with the same expected frame as channel 1,
  // since both come from the second spectrum.
  all_y.insert(all_y.end(), single_re.begin(), single_re.end());
  asp_test::WriteFloats(dir + "/mc_x.f32", all_x);
  asp_test::WriteFloats(dir + "/mc_spec.f32", all_spec);
  asp_test::WriteFloats(dir + "/mc_in.f32", all_in);
  asp_test::WriteFloats(dir + "/mc_y.f32", all_y);
  const auto v = asp_test::ParseNumbers(asp_test::RunPython(
      "import numpy as np\nfrom scipy.signal import windows\n"
      "L, H, K = 1024, 512, 513\n"
      "w = windows.hann(L, sym=True)\n"
      "x = np.fromfile('" + dir + "/mc_x.f32', np.float32).astype(np.float64).reshape(4, L)\n"
      "s = np.fromfile('" + dir + "/mc_spec.f32', np.float32).astype(np.float64).reshape(6, 2, K)\n"
      "src = [0, 1, 0, 1, 2, 3]\n"
      "fwd = 0.0\n"
      "for i in range(6):\n"
      "  X = np.fft.rfft(x[src[i]] * w)\n"
      "  fwd = max(fwd, np.max(np.abs(s[i, 0] - X.real) + np.abs(s[i, 1] - X.imag)) / np.max(np.abs(X)))\n"
      "g = np.fromfile('" + dir + "/mc_in.f32', np.float32).astype(np.float64).reshape(2, 2, K)\n"
      "y = np.fromfile('" + dir + "/mc_y.f32', np.float32).astype(np.float64).reshape(3, L)\n"
      "norm = 1.0 / (w[:H] ** 2 + w[H:] ** 2)\n"
      "syn = np.tile(norm, 2) * w\n"
      "inv = 0.0\n"
      "for c in range(2):\n"
      "  Z = g[c, 0] + 1j * g[c, 1]\n"
      "  Z[0] = Z[0].real; Z[-1] = Z[-1].real\n"
      "  want = np.fft.irfft(Z, L) * syn\n"
      "  inv = max(inv, np.max(np.abs(y[c] - want)) / np.max(np.abs(want)))\n"
      "  if c == 1: inv = max(inv, np.max(np.abs(y[2] - want)) / np.max(np.abs(want)))\n"
      "print(fwd, inv)\n"));
  ASSERT_EQ(v.size(), 2u);
  // Both numbers are worst errors divided by the peak of the expected result, so one limit suits
  // the differently scaled channels.
  EXPECT_LT(v[0], 1e-5);
  EXPECT_LT(v[1], 1e-5);
  asp_share_rfft_uninit(p);
  asp_share_win_uninit(w);
}

// Capacity follows the block length above 4096 samples; zero samples move
// nothing and succeed; a missing FIFO is refused instead of read.
TEST(AspShare, FifoCapacityZeroCountAndMissingFifo) {
  // In these rows the capacity is twice the block length but at least 8192: 4096 gives exactly
  // 8192, and 4097 is the first length to exceed it, with 8194.
  const struct {
    int block, capacity;
  } caps[] = {{480, 8192}, {4096, 8192}, {4097, 8194}, {6000, 12000}};
  for (const auto& c : caps) {
    audioProcBuffer** b = audioprocbuffer_init(1, c.block, 512, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0]->capacity, c.capacity) << c.block;
    std::vector<float> big(static_cast<size_t>(c.capacity) + 1, 1.0f);
    // One sample too many is refused as a whole. The FIFO is still empty afterwards, which is why
    // the next push of exactly the capacity succeeds.
    EXPECT_EQ(asp_buffer_set_data(big.data(), c.capacity + 1, 1, b), 4) << c.block;
    EXPECT_EQ(asp_buffer_set_data(big.data(), c.capacity, 1, b), 0) << c.block;
    EXPECT_EQ(b[0]->fill, c.capacity);
    audioprocbuffer_free_all(b, 1);
  }
  // Prefilled with 480 samples, so that a change in either direction by the calls below would be
  // visible in the fill.
  audioProcBuffer** b = audioprocbuffer_init(2, 480, 512, 1);
  ASSERT_NE(b, nullptr);
  std::vector<float> v(16, 3.0f);
  EXPECT_EQ(asp_buffer_set_data(v.data(), 0, 2, b), 0);
  EXPECT_EQ(asp_buffer_get_data(v.data(), 0, 2, b), 0);
  EXPECT_EQ(b[0]->fill, 480);
  EXPECT_EQ(b[1]->fill, 480);
  EXPECT_EQ(v[0], 3.0f);
  EXPECT_EQ(asp_buffer_set_data(v.data(), 4, 1, nullptr), 4);
  EXPECT_EQ(asp_buffer_get_data(v.data(), 4, 1, nullptr), 4);
  // A negative count or no channels is refused and changes nothing.
  for (int n : {-1, -480}) {
    EXPECT_EQ(asp_buffer_get_data(v.data(), n, 2, b), 4) << n;
    EXPECT_EQ(asp_buffer_set_data(v.data(), n, 2, b), 4) << n;
  }
  // The channel count passed to a call is checked as well as the sample count, even though the
  // FIFOs themselves are valid.
  EXPECT_EQ(asp_buffer_get_data(v.data(), 4, 0, b), 4);
  EXPECT_EQ(asp_buffer_set_data(v.data(), 4, 0, b), 4);
  EXPECT_EQ(b[0]->fill, 480);
  EXPECT_EQ(b[1]->fill, 480);
  audioprocbuffer_free_all(b, 2);
}

// Samples leave every channel in the order they came, a block may be taken
// in several pulls, and exactly what is held can be taken; one channel is a
// FIFO too.
TEST(AspShare, FifoDeliversInOrderPullByPull) {
  for (int channels : {1, 2}) {
    audioProcBuffer** b = audioprocbuffer_init(channels, 480, 512, 0);
    ASSERT_NE(b, nullptr);
    std::vector<float> src(static_cast<size_t>(channels) * 480);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i);
    ASSERT_EQ(asp_buffer_set_data(src.data(), 480, channels, b), 0);
    // The pulls add up to the 480 samples pushed, so the last one empties the FIFO exactly.
    const int pulls[] = {100, 100, 280};
    int taken = 0;
    for (int n : pulls) {
      std::vector<float> dst(static_cast<size_t>(channels) * n, -1.0f);
      ASSERT_EQ(asp_buffer_get_data(dst.data(), n, channels, b), 0) << channels << " channels, " << n;
      for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < n; ++i) {
          // Both arrays hold one channel after another, but with different strides: n in dst and
          // 480 in src. In the second pull, sample 0 of channel 1 is dst[100] and must equal
          // src[480 + 100], which is 580.
          ASSERT_EQ(dst[static_cast<size_t>(c) * n + i], src[static_cast<size_t>(c) * 480 + taken + i])
              << channels << " channels, channel " << c << ", sample " << taken + i;
        }
      }
      taken += n;
      for (int c = 0; c < channels; ++c) EXPECT_EQ(b[c]->fill, 480 - taken);
    }
    float one = 5.0f;
    // Nothing is left, so a further pull of one sample returns 4 and does not touch the
    // destination.
    EXPECT_EQ(asp_buffer_get_data(&one, 1, channels, b), 4);
    EXPECT_EQ(one, 5.0f);
    audioprocbuffer_free_all(b, channels);
  }
}

// The transforms write their N samples (N / 2 + 1 bins) and nothing past
// them; the record's tables hold cos and sin of i times the single-precision
// step -6.2831852 / N (numpy's float32 arithmetic).
TEST(AspShare, TransformsStayWithinTheirFramesAndTablesFollowTheStep) {
  // Guard value placed just past each output. Inputs stay within 1 and n is at most 1024, so no
  // transform result here can reach 12345 and pass for the mark.
  const float kMark = 12345.0f;
  for (int n : {4, 64, 1024}) {
    RFFT_PARAM* p = asp_share_rfft_init(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->fft_size, n);
    EXPECT_EQ(p->quarter_size, n / 4);
    std::vector<float> x = ShareRandom(n, 3 * n);
    std::vector<float> y(n + 1, kMark), z(n + 1, kMark);
    ASSERT_EQ(asp_share_rfft_process(p, x.data(), y.data()), 0);
    EXPECT_EQ(y[n], kMark) << n;
    ASSERT_EQ(asp_share_irfft_process(p, y.data(), z.data()), 0);
    EXPECT_EQ(z[n], kMark) << n;
    // The inverse is run again, now over its own input. The result can match x only if the earlier
    // call left the spectrum in y intact.
    ASSERT_EQ(asp_share_irfft_process(p, y.data(), y.data()), 0);
    EXPECT_EQ(y[n], kMark) << n;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i] / n, x[i], 2e-6) << n << " " << i;

    objFFTWin* w = asp_share_win_init(n, n / 2, 1);
    ASSERT_NE(w, nullptr);
    // Room for the n/2 + 1 bins plus one guard element at index n/2 + 1.
    std::vector<float> re(n / 2 + 2, kMark), im(n / 2 + 2, kMark), re2(n / 2 + 2, kMark), im2(n / 2 + 2, kMark);
    asp_share_time_to_freq_C2(x.data(), x.data(), n, re.data(), im.data(), re2.data(), im2.data(), p, w);
    for (auto* v : {&re, &im, &re2, &im2}) EXPECT_EQ((*v)[n / 2 + 1], kMark) << n;
    std::vector<float> y1(n + 1, kMark), y2(n + 1, kMark);
    ASSERT_EQ(asp_share_freq_to_time(y1.data(), n, re.data(), im.data(), p, w), 0);
    EXPECT_EQ(y1[n], kMark) << n;
    // The marks are restored so that the two-channel call is judged by its own writes to y1, not
    // by those of the call before.
    std::fill(y1.begin(), y1.end(), kMark);
    ASSERT_EQ(asp_share_freq_to_time_C2(y1.data(), y2.data(), n, re.data(), im.data(), re2.data(), im2.data(), p, w),
              0);
    EXPECT_EQ(y1[n], kMark) << n;
    EXPECT_EQ(y2[n], kMark) << n;
    asp_share_win_uninit(w);

    // Entry j of each table belongs to angle (j + 1) times the step; angle 0 is not stored. Size
    // 64 has 15 entries, the first being cos and sin of about -0.0982, so the sines are negative.
    // Size 4 has none, and the comparison is skipped.
    const int count = n / 4 - 1;
    if (count > 0) {
      const std::string dir = asp_test::ScratchDir();
      std::vector<float> tables(p->cos_table, p->cos_table + count);
      tables.insert(tables.end(), p->sin_table, p->sin_table + count);
      asp_test::WriteFloats(dir + "/tables.f32", tables);
      const auto v = asp_test::ParseNumbers(asp_test::RunPython(
          "import numpy as np\n"
          "n = " + std::to_string(n) + "; m = n // 4 - 1\n"
          "t = np.fromfile('" + dir + "/tables.f32', np.float32)\n"
          "a = np.arange(1, m + 1, dtype=np.float32) * np.float32(-6.2831852 / n)\n"
          "print(np.max(np.abs(t[:m] - np.cos(a))), np.max(np.abs(t[m:] - np.sin(a))))\n"));
      ASSERT_EQ(v.size(), 2u);
      EXPECT_LT(v[0], 1e-7) << n;
      EXPECT_LT(v[1], 1e-7) << n;
    }
    asp_share_rfft_uninit(p);
  }
}

}  // namespace
