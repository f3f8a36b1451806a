/*
 * Checks audio feature functions in two ways: small inputs with hand-worked answers, and a
 * 5000-sample signal whose windows, STFT, mel filters, mel spectrogram and DCT are recomputed by
 * numpy and scipy. For the second way the inputs go to raw float files in the scratch directory, a
 * Python program reads them and writes its results beside them, and the test reads those back, so
 * the inputs must be on disk before the program runs. Raw files carry no shape, so matrices are
 * compared in storage order, which has to be row by row to match numpy. The last two tests cover
 * timer marks and the tensor printout.
 */
#include "features/processing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "audio_test_util.h"
#include "util/timelog.h"

using audio_test::ScratchDir;
using vxa::nlp::Matrixf;
using vxa::nlp::Vectorf;

namespace {

// The stream closes when it goes out of scope, so the file is complete before Python opens it. It
// holds bare floats in the machine's byte order, as np.fromfile expects.
void WriteFloats(const std::string& path, const float* data, size_t n) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n * sizeof(float)));
}

Vectorf TestSignal(int n) {
  Vectorf y(n);
  unsigned s = 99;
  for (int i = 0; i < n; ++i) {
    // Unsigned overflow wraps modulo 2^32, so the sequence is repeatable. Dropping 8 bits leaves
    // 24, which a float holds exactly; dividing by 2^24 and subtracting 0.5 gives [-0.5, 0.5), so
    // the noise stays within 0.15 of the sine.
    s = s * 1664525U + 1013904223U;
    y(i) = 0.5F * std::sin(0.05F * static_cast<float>(i)) +
           0.3F * (static_cast<float>(s >> 8) / 16777216.F - 0.5F);
  }
  return y;
}

}  // namespace

TEST(Processing, PadModes) {
  Vectorf x(4);
  x << 1, 2, 3, 4;
  struct Case {
    const char* mode;
    std::vector<float> want;
  };
  // Reflect mirrors around the end sample without repeating it (3 2 | 1 2), symmetric repeats it
  // (2 1 | 1 2). The fill value 7 shows up only for the unknown mode name; "constant" pads with
  // zeros even though 7 is passed.
  for (const auto& c : std::vector<Case>{{"reflect", {3, 2, 1, 2, 3, 4, 3, 2}},
                                         {"symmetric", {2, 1, 1, 2, 3, 4, 4, 3}},
                                         {"edge", {1, 1, 1, 2, 3, 4, 4, 4}},
                                         {"constant", {0, 0, 1, 2, 3, 4, 0, 0}},
                                         {"other", {7, 7, 1, 2, 3, 4, 7, 7}}}) {
    SCOPED_TRACE(c.mode);
    const Vectorf p = vxa::nlp::pad(x, 2, 2, c.mode, 7.F);
    EXPECT_EQ(std::vector<float>(p.data(), p.data() + p.size()), c.want);
    EXPECT_EQ(vxa::nlp::pad(x, 0, 0, c.mode, 7.F), x);
  }
}

// Windows, frames and transforms against scipy and numpy.
TEST(Processing, WindowsStftMelDctAgainstNumpy) {
  const Vectorf y = TestSignal(5000);
  WriteFloats(ScratchDir() + "/proc_y.f32", y.data(), static_cast<size_t>(y.size()));
  // A 400-point window in a 512-point frame is centred: (512 - 400) / 2 = 56 zeros on each side,
  // hence w[56:456] in the reference.
  const Vectorf hann = vxa::nlp::getWindow("hann", 512, 400);
  const Vectorf hamming = vxa::nlp::getWindow("hamming", 400, 400);
  // Centring pads 256 samples at both ends, so 5512 samples give (5512 - 512) / 160 + 1 = 32
  // frames.
  const vxa::nlp::Matrixcf S = vxa::nlp::stft(y, 512, 160, 400, "hann", true, "reflect");
  const Matrixf P = vxa::nlp::spectrogram(S, 2.F);
  const Matrixf F = vxa::nlp::melfilter(22050, 2048, 128, 0, 11025);
  const Matrixf F2 = vxa::nlp::melfilter(16000, 512, 40, 20, 7600);
  // This call takes no window length, so its reference uses a Hann window of the full 512 points
  // and not the 400-point one above.
  const Matrixf M = vxa::nlp::melspectrogram(y, 16000, 512, 160, "hann", true, "reflect", 2.F, 40, 20, 7600);
  // The transpose puts one frame in each row, because the DCT runs along rows and has to see the
  // 40 mel bands of a frame together.
  const Matrixf D = vxa::nlp::dct(vxa::nlp::power2db(M).transpose(), true, 2);
  // The reference DCT starts from this very matrix, so the check on D measures just the decibel
  // and DCT steps and not small differences in the mel values.
  WriteFloats(ScratchDir() + "/proc_m.f32", M.data(), static_cast<size_t>(M.size()));
  const std::string d = ScratchDir();
  audio_test::RunPython(
      "import numpy as np, scipy.signal as ss, scipy.fft as sf\n"
      "d = '" + d + "'\n"
      "y = np.fromfile(d + '/proc_y.f32', dtype=np.float32).astype(np.float64)\n"
      "w = np.zeros(512); w[56:456] = ss.get_window('hann', 400, fftbins=True)\n"
      "w.astype(np.float32).tofile(d + '/hann.f32')\n"
      "ss.get_window('hamming', 400, fftbins=True).astype(np.float32).tofile(d + '/hamming.f32')\n"
      "p = np.pad(y, 256, mode='reflect')\n"
      "n = (p.size - 512) // 160 + 1\n"
      "fr = np.stack([p[i * 160:i * 160 + 512] * w for i in range(n)])\n"
      "S = np.fft.rfft(fr, axis=1)\n"
      "S.astype(np.complex64).tofile(d + '/stft.c64')\n"
      "def mel(sr, n_fft, n_mels, fmin, fmax):\n"
      "    f_sp = 200.0 / 3; mll = 1000.0 / f_sp; ls = np.log(6.4) / 27.0\n"
      "    h2m = lambda h: h / f_sp if h < 1000 else mll + np.log(h / 1000.0) / ls\n"
      "    m2h = lambda m: np.where(m > mll, 1000.0 * np.exp(ls * (m - mll)), f_sp * m)\n"
      "    fft = np.arange(n_fft // 2 + 1) * sr / n_fft\n"
      "    hz = m2h(np.linspace(h2m(fmin), h2m(fmax), n_mels + 2))\n"
      "    fd = np.diff(hz); ramps = hz[:, None] - fft[None, :]\n"
      "    W = np.maximum(0, np.minimum(-ramps[:-2] / fd[:-1, None], ramps[2:] / fd[1:, None]))\n"
      "    return W * (2.0 / (hz[2:n_mels + 2] - hz[:n_mels]))[:, None]\n"
      "mel(22050, 2048, 128, 0, 11025).astype(np.float32).tofile(d + '/mel1.f32')\n"
      "F2 = mel(16000, 512, 40, 20, 7600)\n"
      "F2.astype(np.float32).tofile(d + '/mel2.f32')\n"
      "w5 = ss.get_window('hann', 512, fftbins=True)\n"
      "S5 = np.fft.rfft(np.stack([p[i * 160:i * 160 + 512] * w5 for i in range(n)]), axis=1)\n"
      "M = F2 @ (np.abs(S5) ** 2).T\n"
      "M.astype(np.float32).tofile(d + '/melspec.f32')\n"
      "Mo = np.fromfile(d + '/proc_m.f32', dtype=np.float32).astype(np.float64).reshape(40, -1)\n"
      "db = 10 * np.log10(np.maximum(Mo, 1e-10)); db = np.maximum(db, db.max() - 80)\n"
      "sf.dct(db.T, type=2, norm='ortho', axis=1).astype(np.float32).tofile(d + '/dct.f32')\n");
  // The tolerance scales with the largest reference value, plus a small absolute part for data
  // near zero: a window peaking at 1 may differ by 1.1e-6 when rel is 1e-6. A failed ASSERT leaves
  // only this lambda, so the later comparisons still run.
  auto expect_close = [](const float* got, const std::vector<float>& want, size_t n, double rel, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(want.size(), n);
    double scale = 0;
    for (float v : want) scale = std::max(scale, std::fabs(static_cast<double>(v)));
    for (size_t i = 0; i < n; ++i) {
      ASSERT_NEAR(got[i], want[i], rel * scale + 1e-7) << i;
    }
  };
  expect_close(hann.data(), audio_test::ReadRaw<float>(d + "/hann.f32"), 512, 1e-6, "hann");
  expect_close(hamming.data(), audio_test::ReadRaw<float>(d + "/hamming.f32"), 400, 1e-6, "hamming");
  const auto ref_s = audio_test::ReadRaw<std::complex<float>>(d + "/stft.c64");
  ASSERT_EQ(static_cast<size_t>(S.size()), ref_s.size());
  // A real transform of 512 points has 512 / 2 + 1 = 257 distinct bins.
  ASSERT_EQ(S.cols(), 257);
  double smax = 0;
  for (const auto& v : ref_s) smax = std::max(smax, static_cast<double>(std::abs(v)));
  for (size_t i = 0; i < ref_s.size(); ++i) {
    ASSERT_LT(std::abs(S.data()[i] - ref_s[i]), 2e-5 * smax) << i;
  }
  expect_close(F.data(), audio_test::ReadRaw<float>(d + "/mel1.f32"), static_cast<size_t>(F.size()), 1e-4, "mel 22050");
  expect_close(F2.data(), audio_test::ReadRaw<float>(d + "/mel2.f32"), static_cast<size_t>(F2.size()), 1e-4, "mel 16000");
  expect_close(M.data(), audio_test::ReadRaw<float>(d + "/melspec.f32"), static_cast<size_t>(M.size()), 1e-4, "melspec");
  expect_close(D.data(), audio_test::ReadRaw<float>(d + "/dct.f32"), static_cast<size_t>(D.size()), 1e-5, "dct");
  (void)P;
}

TEST(Processing, SmallCases) {
  Vectorf c = Vectorf::Constant(2048, 0.5F);
  const vxa::nlp::Matrixcf S = vxa::nlp::stft(c, 512, 512, 512, "hann", false, "reflect");
  ASSERT_EQ(S.rows(), 4);
  // A periodic Hann window of 512 points sums to 256, and its transform is -128 at bin 1 and zero
  // at bin 2, so a constant 0.5 gives 128, -64 and 0.
  EXPECT_NEAR(S(1, 0).real(), 0.5F * 256, 1e-3);
  EXPECT_NEAR(S(1, 1).real(), -0.5F * 128, 1e-3);
  EXPECT_NEAR(std::abs(S(1, 2)), 0.F, 1e-3);
  // One sample short of two full frames still gives one. In the centred case below, 22050 + 2048
  // samples give 22050 / 512 = 43 hops and so 44 frames.
  EXPECT_EQ(vxa::nlp::stft(Vectorf::Zero(512 + 511), 512, 512, 512, "hann", false, "reflect").rows(), 1);
  EXPECT_EQ(vxa::nlp::stft(Vectorf::Zero(22050), 2048, 512, 2048, "hann", true, "reflect").rows(), 44);
  // Without a whole frame of signal, or without a hop, there is no frame to read.
  EXPECT_EQ(vxa::nlp::stft(Vectorf::Zero(511), 512, 2, 512, "hann", false, "reflect").rows(), 0);
  EXPECT_EQ(vxa::nlp::stft(Vectorf::Zero(1024), 512, 0, 512, "hann", false, "reflect").rows(), 0);
  vxa::nlp::Matrixcf z(1, 1);
  z(0, 0) = {3.F, 4.F};
  EXPECT_FLOAT_EQ(vxa::nlp::spectrogram(z, 2.F)(0, 0), 25.F);
  Matrixf p(1, 2);
  // The second power is first raised to the floor of 1e-10, which is -100 dB, and then held at 80
  // dB below the maximum, giving -80.
  p << 1.F, 1e-12F;
  const Matrixf db = vxa::nlp::power2db(p);
  EXPECT_FLOAT_EQ(db(0, 0), 0.F);
  EXPECT_FLOAT_EQ(db(0, 1), -80.F);
  Matrixf ones = Matrixf::Ones(1, 4);
  // The plain DCT-II doubles the sum, 2 * 4 = 8. The orthonormal form scales the first coefficient
  // by sqrt(1 / (4 * 4)) = 0.25, giving 2.
  EXPECT_NEAR(vxa::nlp::dct(ones, false, 2)(0, 0), 8.F, 1e-5);
  EXPECT_NEAR(vxa::nlp::dct(ones, true, 2)(0, 0), 2.F, 1e-5);
  EXPECT_NEAR(vxa::nlp::dct(ones, true, 2)(0, 1), 0.F, 1e-5);
  // Rows without coefficients stay without them.
  const Matrixf none = vxa::nlp::dct(Matrixf(3, 0), true, 2);
  EXPECT_EQ(none.rows(), 3);
  EXPECT_EQ(none.cols(), 0);
  // Mirror pads longer than the signal allows are held at its ends.
  Vectorf x(3);
  x << 1.F, 2.F, 3.F;
  // Position -2 already mirrors to the last sample, so -3 and -4 stay on it. Numpy would go on
  // bouncing and give 1 2 3 2 here.
  const Vectorf r = vxa::nlp::pad(x, 4, 0, "reflect", 0.F);
  EXPECT_EQ(std::vector<float>(r.data(), r.data() + r.size()), (std::vector<float>{3, 3, 3, 2, 1, 2, 3}));
  const Vectorf w = vxa::nlp::getWindow("hann", 8, 4);
  EXPECT_EQ(std::vector<float>(w.data(), w.data() + 8), (std::vector<float>{0, 0, 0, 0.5F, 1, 0.5F, 0, 0}));
}

TEST(Timer, MarksPrintInLabelOrder) {
  vxa::Timer t;
  t.Mark("pad time");
  t.Mark("fft time");
  t.Mark("pad time");
  // A repeated label collects its marks under one key. The text follows label order, so "fft time"
  // comes first although "pad time" was marked first.
  EXPECT_EQ(t.marks().at("pad time").size(), 2U);
  const std::string text = t.Text("stft");
  EXPECT_LT(text.find("fft time:"), text.find("pad time:"));
  EXPECT_NE(text.find("stft all cost: "), std::string::npos);
}

TEST(Processing, PrintTensorWritesItsShapeAndSum) {
  testing::internal::CaptureStdout();
  // The sum is 1.5 + 2 - 0.25 + 4 + 0 + 1 = 8.25, all exact in binary, so the text can be compared
  // literally. An empty tensor must print as [0,0] without looking for a first row.
  vxa::nlp::print_tensor({{1.5F, 2.F, -0.25F}, {4.F, 0.F, 1.F}});
  vxa::nlp::print_tensor({});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nTensor dims: [2,3]\nTensor total sum:8.25\n\nTensor dims: [0,0]\nTensor total sum:0\n");
}
