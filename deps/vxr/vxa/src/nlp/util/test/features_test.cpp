#include "features/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "audio_test_util.h"
#include "features/processing.h"

using audio_test::ScratchDir;

namespace {

std::vector<float> Signal(int n) {
  std::vector<float> y(static_cast<size_t>(n));
  unsigned s = 7;
  for (int i = 0; i < n; ++i) {
    s = s * 1664525U + 1013904223U;
    const float env = (i / 2000) % 2 == 0 ? 1.F : 0.2F;
    y[static_cast<size_t>(i)] = env * (0.4F * std::sin(0.03F * static_cast<float>(i)) +
                                       0.2F * (static_cast<float>(s >> 8) / 16777216.F - 0.5F));
  }
  return y;
}

std::vector<float> Flat(const std::vector<std::vector<float>>& rows) {
  std::vector<float> v;
  for (const auto& r : rows) v.insert(v.end(), r.begin(), r.end());
  return v;
}

void ExpectClose(const std::vector<float>& got, const std::vector<float>& want, double rel, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(got.size(), want.size());
  double scale = 0;
  for (float v : want) scale = std::max(scale, std::fabs(static_cast<double>(v)));
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], rel * scale + 1e-6) << i;
  }
}

}  // namespace

// RMS, the filter bank, its energies and MFCC against numpy and scipy.
TEST(Features, AgainstNumpy) {
  const std::vector<float> y = Signal(16000);
  {
    std::ofstream f(ScratchDir() + "/feat_y.f32", std::ios::binary);
    f.write(reinterpret_cast<const char*>(y.data()), static_cast<std::streamsize>(y.size() * 4));
  }
  std::vector<std::vector<float>> rms;
  ASSERT_EQ(vxa::nlp::Features::RMS(y, rms, 1000, 1000, false, "constant"), 0);
  ASSERT_EQ(vxa::nlp::Features::RMS(y, rms, 2048, 512, true, "constant"), 0);
  ASSERT_EQ(rms.size(), 2U);
  const vxa::nlp::Matrixf F = vxa::nlp::create_fbank_matrix(400, 40, 0, 8000, 16000, "triangular");
  const auto fbank = vxa::nlp::Features::FBANK(y, 400, 160, 400, "hamming", false, "reflect", 40, true, "triangular",
                                               0, 8000, 16000, 2.F, 1e-10F, 1.F, 80.F);
  const auto mfcc = vxa::nlp::Features::MFCC(y, 16000, 512, 512, 160, "hann", true, "reflect", 2.F, 40, 0, 8000, 13,
                                             "ortho", 2, true, "none");
  const std::string d = ScratchDir();
  audio_test::RunPython(
      "import numpy as np, scipy.signal as ss, scipy.fft as sf\n"
      "d = '" + d + "'\n"
      "y = np.fromfile(d + '/feat_y.f32', dtype=np.float32).astype(np.float64)\n"
      "def rms(x, fl, hop):\n"
      "    n = (x.size - fl) // hop + 1\n"
      "    return np.sqrt(np.mean(np.stack([x[i * hop:i * hop + fl] for i in range(n)]) ** 2, axis=1))\n"
      "r = np.concatenate([rms(y, 1000, 1000), rms(np.pad(y, 1024), 2048, 512)])\n"
      "r.astype(np.float32).tofile(d + '/rms.f32')\n"
      "m = lambda f: 2595 * np.log10(1 + f / 700.0)\n"
      "hz = 700 * (10 ** (np.linspace(m(0), m(8000), 42) / 2595) - 1)\n"
      "f = np.linspace(0, 8000, 201)\n"
      "c, b = hz[1:41], hz[1:41] - hz[0:40]\n"
      "s = (f[:, None] - c[None, :]) / b[None, :]\n"
      "F = np.maximum(np.minimum(s + 1, 1 - s), 0)\n"
      "F.astype(np.float32).tofile(d + '/fbank.f32')\n"
      "n = (y.size - 400) // 160 + 1\n"
      "w = ss.get_window('hamming', 400, fftbins=True)\n"
      "P = np.abs(np.fft.rfft(np.stack([y[i * 160:i * 160 + 400] * w for i in range(n)]), axis=1)) ** 2\n"
      "E = 10 * np.log10(np.maximum(P @ F, 1e-10)); E = np.maximum(E, E.max() - 80)\n"
      "E.astype(np.float32).tofile(d + '/fbank_e.f32')\n"
      "def mel(sr, n_fft, n_mels, fmin, fmax):\n"
      "    f_sp = 200.0 / 3; mll = 1000.0 / f_sp; ls = np.log(6.4) / 27.0\n"
      "    h2m = lambda h: h / f_sp if h < 1000 else mll + np.log(h / 1000.0) / ls\n"
      "    m2h = lambda mm: np.where(mm > mll, 1000.0 * np.exp(ls * (mm - mll)), f_sp * mm)\n"
      "    fft = np.arange(n_fft // 2 + 1) * sr / n_fft\n"
      "    h = m2h(np.linspace(h2m(fmin), h2m(fmax), n_mels + 2))\n"
      "    fd = np.diff(h); ramps = h[:, None] - fft[None, :]\n"
      "    W = np.maximum(0, np.minimum(-ramps[:-2] / fd[:-1, None], ramps[2:] / fd[1:, None]))\n"
      "    return W * (2.0 / (h[2:n_mels + 2] - h[:n_mels]))[:, None]\n"
      "p = np.pad(y, 256, mode='reflect'); n = (p.size - 512) // 160 + 1\n"
      "w = ss.get_window('hann', 512, fftbins=True)\n"
      "P = np.abs(np.fft.rfft(np.stack([p[i * 160:i * 160 + 512] * w for i in range(n)]), axis=1)) ** 2\n"
      "M = mel(16000, 512, 40, 0, 8000) @ P.T\n"
      "sf.dct(np.log(M.T + 1e-6), type=2, norm='ortho', axis=1)[:, :13].astype(np.float32).tofile(d + '/mfcc.f32')\n");
  std::vector<float> got_rms = rms[0];
  got_rms.insert(got_rms.end(), rms[1].begin(), rms[1].end());
  ExpectClose(got_rms, audio_test::ReadRaw<float>(d + "/rms.f32"), 1e-5, "rms");
  ASSERT_EQ(F.rows(), 201);
  ASSERT_EQ(F.cols(), 40);
  ExpectClose(std::vector<float>(F.data(), F.data() + F.size()), audio_test::ReadRaw<float>(d + "/fbank.f32"), 1e-4,
              "filter bank");
  ExpectClose(Flat(fbank), audio_test::ReadRaw<float>(d + "/fbank_e.f32"), 1e-4, "fbank energies");
  ASSERT_EQ(mfcc[0].size(), 13U);
  ExpectClose(Flat(mfcc), audio_test::ReadRaw<float>(d + "/mfcc.f32"), 1e-4, "mfcc");
}

TEST(Features, ShapesAndEdges) {
  const auto S = vxa::nlp::Features::STFT(std::vector<float>(22050, 0.1F), 2048, -1, -1, "hann", true, "reflect");
  EXPECT_EQ(S.size(), 44U);  // hop 512
  EXPECT_EQ(S[0].size(), 1025U);
  const auto M = vxa::nlp::Features::MelSpectrogram(std::vector<float>(22050, 0.1F), 22050, 2048, 512, "hann", true,
                                                    "reflect", 2.F, 128, 0, 11025);
  EXPECT_EQ(M.size(), 44U);
  EXPECT_EQ(M[0].size(), 128U);
  const auto silent = vxa::nlp::Features::MFCC(std::vector<float>(4096, 0.F), 16000, 512, 512, 256, "hann", true,
                                               "reflect", 2.F, 40, 0, 8000, 20, "ortho", 2, true, "none");
  ASSERT_EQ(silent[0].size(), 20U);
  EXPECT_NEAR(silent[3][0], std::log(1e-6) * std::sqrt(40.0), 1e-3);
  EXPECT_NEAR(silent[3][1], 0.F, 1e-4);
  std::vector<std::vector<float>> rms;
  ASSERT_EQ(vxa::nlp::Features::RMS(std::vector<float>(1000, 0.5F), rms, 100, 100, false, "constant"), 0);
  EXPECT_EQ(rms[0], std::vector<float>(10, 0.5F));
  // One-sample frames measure each sample's magnitude.
  ASSERT_EQ(vxa::nlp::Features::RMS({3.F, -4.F, 0.5F}, rms, 1, 1, false, "constant"), 0);
  EXPECT_EQ(rms.back(), (std::vector<float>{3.F, 4.F, 0.5F}));
  rms.pop_back();
  EXPECT_EQ(vxa::nlp::Features::RMS(std::vector<float>(50, 0.5F), rms, 100, 100, false, "constant"), -1);
  EXPECT_EQ(rms.size(), 1U);
  const vxa::nlp::Matrixf zeros = vxa::nlp::create_fbank_matrix(400, 40, 0, 8000, 16000, "rectangular");
  EXPECT_EQ(zeros.rows(), 201);
  EXPECT_EQ(zeros.cwiseAbs().maxCoeff(), 0.F);
  // No band asked for, or fewer than none: a bank without columns.
  for (int bands : {0, -1}) {
    const vxa::nlp::Matrixf empty = vxa::nlp::create_fbank_matrix(400, bands, 0, 8000, 16000, "triangular");
    EXPECT_EQ(empty.rows(), 201);
    EXPECT_EQ(empty.cols(), 0);
  }
  vxa::nlp::Matrixf a(1, 2);
  a << 10.F, 1.F;
  EXPECT_FLOAT_EQ(vxa::nlp::amplitude_to_db(a, 1.F, 1e-10F, 1.F, 80.F)(0, 0), 20.F);
}
