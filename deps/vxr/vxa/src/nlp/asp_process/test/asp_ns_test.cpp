#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "asp_ns.h"
#include "asp_qvo3.h"
#include "asp_test_util.h"

namespace {

using namespace vxa::asp;

objQVO3Config NsChainConfig(int16_t mode) {
  objQVO3Config c = asp_test::HandlerChainConfig(512);
  c.agc_switch = 0;
  c.att_switch = 0;
  c.ns_switch = 1;
  c.ns_mode = mode;
  c.device_variant = 0;
  for (float& p : c.ns_params) p = 2.0f;
  return c;
}

// Segmental SNR (20 ms frames, clamped to [-10, 35] dB, speech frames only)
// of each file against the clean speech, measured with numpy after finding
// the processing delay by cross-correlation.
std::vector<double> NsSegSnr(const std::string& clean, const std::vector<std::string>& files) {
  std::string list;
  for (const auto& f : files) list += "'" + f + "',";
  return asp_test::ParseNumbers(asp_test::RunPython(
      "import numpy as np\n"
      "from scipy.signal import correlate\n"
      "c = np.fromfile('" + clean + "', np.float32).astype(np.float64)\n"
      "def seg(ref, y):\n"
      "  n = min(len(ref), len(y)); ref = ref[:n]; y = y[:n]\n"
      "  W = 960; e = [np.sum(ref[i:i+W]**2) for i in range(0, n-W, W)]\n"
      "  top = max(e); out = []\n"
      "  for k, i in enumerate(range(0, n-W, W)):\n"
      "    if e[k] < top * 1e-4: continue\n"
      "    err = np.sum((ref[i:i+W] - y[i:i+W])**2) + 1e-9\n"
      "    out.append(np.clip(10*np.log10(e[k]/err), -10, 35))\n"
      "  return np.mean(out)\n"
      "for f in [" + list + "]:\n"
      "  y = np.fromfile(f, np.float32).astype(np.float64)\n"
      "  xc = correlate(y[:240000], c[:240000], mode='full', method='fft')\n"
      "  lag = int(np.argmax(xc)) - (240000 - 1)\n"
      "  lag = max(lag, 0)\n"
      "  print(seg(c, y[lag:]), lag)\n"));
}

// Speech in white, pink and babble-like noise at 5 dB SNR: suppression
// raises the segmental SNR; clean speech passes nearly unchanged.
TEST(AspNoiseSuppression, RaisesSegmentalSnrAndKeepsCleanSpeech) {
  const std::vector<float> speech = asp_test::Speech48k(0);
  ASSERT_FALSE(speech.empty());
  const std::vector<float> b1 = asp_test::Speech48k(1), b2 = asp_test::Speech48k(2), b3 = asp_test::Speech48k(3);
  const std::string dir = asp_test::ScratchDir();
  // Two seconds of noise alone before the speech let the estimator learn.
  std::vector<float> clean(96000, 0.0f);
  for (float s : speech) clean.push_back(static_cast<float>(s * 0.25 * 2147483648.0));
  clean.resize(clean.size() - clean.size() % 512);
  asp_test::WriteFloats(dir + "/ns_clean.f32", clean);
  asp_test::WriteFloats(dir + "/ns_b1.f32", b1);
  asp_test::WriteFloats(dir + "/ns_b2.f32", b2);
  asp_test::WriteFloats(dir + "/ns_b3.f32", b3);
  asp_test::RunPython(
      "import numpy as np\n"
      "d = '" + dir + "'\n"
      "c = np.fromfile(d + '/ns_clean.f32', np.float32).astype(np.float64)\n"
      "n = len(c); rng = np.random.default_rng(5)\n"
      "white = rng.standard_normal(n)\n"
      "f = np.fft.rfftfreq(n, 1/48000.0); f[0] = f[1]\n"
      "pink = np.fft.irfft(np.fft.rfft(rng.standard_normal(n)) / np.sqrt(f), n)\n"
      "bab = np.zeros(n)\n"
      "for k, name in enumerate(['b1', 'b2', 'b3', 'b1', 'b2', 'b3']):\n"
      "  s = np.fromfile(d + '/ns_' + name + '.f32', np.float32).astype(np.float64)\n"
      "  s = np.tile(s, n // len(s) + 2)\n"
      "  o = 7919 * (k + 1)\n"
      "  bab += s[o:o+n]\n"
      "act = c[np.abs(c) > 0]\n"
      "ps = np.mean(act**2)\n"
      "for name, z in (('white', white), ('pink', pink), ('babble', bab)):\n"
      "  z = z * np.sqrt(ps / np.mean(z**2) / 10**(5/10))\n"
      "  (c + z).astype(np.float32).tofile(d + '/ns_noisy_' + name + '.f32')\n");
  std::vector<std::string> files;
  for (const char* noise : {"white", "pink", "babble"}) {
    const std::string noisy_path = dir + "/ns_noisy_" + noise + ".f32";
    const std::vector<float> noisy = asp_test::ReadFloats(noisy_path);
    ASSERT_EQ(noisy.size(), clean.size());
    const auto y = asp_test::RunChain(NsChainConfig(4), {noisy});
    asp_test::WriteFloats(dir + "/ns_out_" + noise + ".f32", y[0]);
    files.push_back(noisy_path);
    files.push_back(dir + "/ns_out_" + noise + ".f32");
  }
  const auto yc = asp_test::RunChain(NsChainConfig(4), {clean});
  asp_test::WriteFloats(dir + "/ns_out_clean.f32", yc[0]);
  files.push_back(dir + "/ns_out_clean.f32");
  const auto v = NsSegSnr(dir + "/ns_clean.f32", files);
  ASSERT_EQ(v.size(), 14u);
  const char* names[] = {"white", "pink", "babble"};
  for (int i = 0; i < 3; ++i) {
    const double before = v[4 * i], after = v[4 * i + 2];
    std::printf("%s: segmental SNR %.2f dB -> %.2f dB (delay %g)\n", names[i], before, after, v[4 * i + 3]);
    EXPECT_EQ(v[4 * i + 3], 512.0) << names[i];
    EXPECT_GT(after, before + 1.0) << names[i];
  }
  std::printf("clean: segmental SNR of the output %.2f dB\n", v[12]);
  EXPECT_EQ(v[13], 512.0);
  EXPECT_GT(v[12], 20.0);
}

// Noise of one frame whose every bin has power `power`, run `frames`
// times through the template estimator and the gain rule.
void NsTemplateFrames(objNSMMSE* ns, float power, int frames) {
  for (int frame = 0; frame < frames; ++frame) {
    for (int k = 0; k <= ns->hop; ++k) {
      const float a = std::sqrt(power);
      ns->spec_re[k] = a * std::cos(k * 0.3f + frame);
      ns->spec_im[k] = a * std::sin(k * 0.3f + frame);
    }
    ns->frame_count++;
    asp_ns_template_noise(ns);
    asp_ns_mmse_gain(ns);
  }
}

// Without a template (a device profile that has none, or a transform of
// another length than 1024) the template estimator sees no noise: the gains
// stay at 1 and speech passes.
TEST(AspNoiseSuppression, TemplateModeWithoutTemplateIsTransparent) {
  struct Case {
    int hop;
    int16_t device;
  };
  for (const Case c : {Case{512, 6}, Case{512, 0}, Case{512, 9}, Case{256, 8}, Case{256, 4}}) {
    SCOPED_TRACE(testing::Message() << "hop " << c.hop << " device " << c.device);
    objNSMMSE* ns = asp_ns_init_api(c.hop, 48000, 0, c.device, 0, nullptr, 0);
    ASSERT_NE(ns, nullptr);
    ASSERT_EQ(asp_ns_reset_api(ns), 0);
    for (int k = 0; k <= c.hop; ++k) ASSERT_EQ(ns->noise[k], 0.0f) << k;
    NsTemplateFrames(ns, 1e18f, 30);
    for (int k = 0; k <= c.hop; ++k) EXPECT_NEAR(ns->gain[k], 1.0f, 1e-3f) << k;
    asp_ns_uninit_api(ns);
  }
}

// Device profiles with a template: a fixed noise spectrum of 513 bins,
// largest at the lowest bins (1e14 to 5e15 at bin 1) and falling to 1e10 to
// 1e12 between 8 and 16 kHz, bin 0 negligible; the array profiles have a
// beamformed form of their own and profile 8 five variants. Reset keeps the
// scaled template noise and clears the unscaled copy; noise well below the
// template at the low bins is held near the gain floor, where a profile
// without a template passes it.
TEST(AspNoiseSuppression, DeviceTemplatesSuppressNoiseBelowThem) {
  struct Case {
    int16_t device;
    int16_t beamformer;
    int variant;
  };
  std::vector<Case> cases;
  for (int16_t d : {2, 3, 4, 5}) {
    cases.push_back({d, 0, 0});
    cases.push_back({d, 1, 0});
  }
  cases.push_back({7, 0, 0});
  cases.push_back({10, 0, 0});
  for (int v = 0; v <= 4; ++v) cases.push_back({8, 0, v});
  std::vector<std::vector<float>> templates;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << " beamformer " << c.beamformer << " variant "
                                    << c.variant);
    objNSMMSE* ns = asp_ns_init_api(512, 48000, 0, c.device, c.beamformer, nullptr, c.variant);
    ASSERT_NE(ns, nullptr);
    const std::vector<float> raw(ns->noise_raw, ns->noise_raw + 513);
    const std::vector<float> noise(ns->noise, ns->noise + 513);
    EXPECT_GE(raw[1], 1e14f);
    EXPECT_LE(raw[1], 5e15f);
    EXPECT_LT(raw[0], raw[1] * 1e-6f);
    for (int k = 2; k <= 512; ++k) ASSERT_LE(raw[k], raw[k - 1]) << k;
    // 8 kHz and 16 kHz at 46.875 Hz a bin.
    for (int k = 171; k <= 341; ++k) {
      ASSERT_GE(raw[k], 1e10f) << k;
      ASSERT_LE(raw[k], 1e12f) << k;
    }
    for (int k = 0; k <= 512; ++k) ASSERT_GT(noise[k], 0.0f) << k;
    // The estimate is the template times each bin's factor (2 below 350 Hz).
    for (int k = 0; k <= 512; ++k) ASSERT_FLOAT_EQ(noise[k], raw[k] * ns->beta[k]) << k;
    EXPECT_FLOAT_EQ(noise[6], raw[6] * 2.0f);
    templates.push_back(raw);
    ASSERT_EQ(asp_ns_reset_api(ns), 0);
    for (int k = 0; k <= 512; ++k) {
      ASSERT_EQ(ns->noise[k], noise[k]) << k;
      ASSERT_EQ(ns->noise_raw[k], 0.0f) << k;
    }
    NsTemplateFrames(ns, 1e12f, 100);
    // Up to 1400 Hz (floors 0.1 and 0.05): far below the 1 of a profile
    // without a template.
    for (int k = 1; k < 29; ++k) EXPECT_LT(ns->gain[k], 0.6f) << k;
    asp_ns_uninit_api(ns);
  }
  for (size_t i = 0; i < templates.size(); ++i) {
    for (size_t j = i + 1; j < templates.size(); ++j) EXPECT_NE(templates[i], templates[j]) << i << " " << j;
  }
  // Profile 8's variants other than 1 to 4 share one table; the beamformer
  // flag leaves the profiles without an array form alone.
  for (const Case c : {Case{8, 0, 9}, Case{8, 1, 0}, Case{7, 1, 0}}) {
    objNSMMSE* ns = asp_ns_init_api(512, 48000, 0, c.device, c.beamformer, nullptr, c.variant);
    const std::vector<float> raw(ns->noise_raw, ns->noise_raw + 513);
    EXPECT_EQ(raw, templates[c.device == 8 ? 10 : 8]) << c.device << " " << c.variant;
    asp_ns_uninit_api(ns);
  }
}

// Adaptive estimator during start-up: after 20 frames of a steady spectrum
// the noise estimate is the mean frequency-smoothed power of those frames,
// and every gain is held at its floor meanwhile.
TEST(AspNoiseSuppression, StartupPhase) {
  // Type 2 has no band smoothing, so the floor is seen as it is.
  objNSMMSE* ns = asp_ns_init_api(512, 48000, 2, 0, 0, nullptr, 0);
  ASSERT_EQ(asp_ns_reset_api(ns), 0);
  for (int frame = 1; frame <= 20; ++frame) {
    for (int k = 0; k <= 512; ++k) {
      ns->spec_re[k] = 3e7f;
      ns->spec_im[k] = 4e7f;
    }
    ns->frame_count = frame;
    asp_ns_imcra(ns);
    asp_ns_mmse_gain(ns);
    for (int k = 1; k < 512; k += 50) EXPECT_LE(ns->gain[k], 4.0f * ns->gain_floor[k] + 1e-6f);
  }
  for (int k = 1; k < 512; k += 37) EXPECT_NEAR(ns->noise[k], 2.5e15f, 2.5e15f * 1e-3f) << k;
  EXPECT_EQ(ns->noise[0], 0.0f);  // edge bins are never frequency-smoothed
  asp_ns_uninit_api(ns);

  // Each start-up frame four times the power of the one before stands well
  // above the noise learnt so far, yet the gain stays at its floor; the
  // first frame after the start-up that stands as far above the noise is
  // let through.
  ns = asp_ns_init_api(512, 48000, 2, 0, 0, nullptr, 0);
  ASSERT_EQ(asp_ns_reset_api(ns), 0);
  float amplitude = 1e6f;
  for (int frame = 1; frame <= 21; ++frame) {
    amplitude *= 2.0f;
    if (frame == 21) amplitude *= 64.0f;
    for (int k = 0; k <= 512; ++k) {
      ns->spec_re[k] = amplitude;
      ns->spec_im[k] = 0.0f;
    }
    ns->frame_count = frame;
    asp_ns_imcra(ns);
    asp_ns_mmse_gain(ns);
    for (int k = 1; k < 512; k += 25) {
      if (frame <= 20) {
        ASSERT_LE(ns->gain[k], 4.0f * ns->gain_floor[k] + 1e-6f) << "frame " << frame << " bin " << k;
      } else {
        EXPECT_GT(ns->gain[k], 0.5f) << "bin " << k;
      }
    }
  }
  asp_ns_uninit_api(ns);
  EXPECT_EQ(asp_ns_reset_api(nullptr), -1);
  EXPECT_EQ(asp_ns_uninit_api(nullptr), -1);
  // Sizes no transform supports, and rates that would divide by zero.
  const int refused[][2] = {{500, 48000}, {8, 48000}, {2048, 48000}, {512, 0}, {512, -48000}};
  for (const auto& r : refused) EXPECT_EQ(asp_ns_init_api(r[0], r[1], 1, 0, 0, nullptr, 0), nullptr) << r[0] << " " << r[1];
}

TEST(AspNoiseSuppression, OverlapAddClampsAndGratingRises) {
  objNSMMSE* ns = asp_ns_init_api(512, 48000, 1, 0, 0, nullptr, 0);
  asp_ns_reset_api(ns);
  ns->spec_re[0] = 3.0e9f;
  ns->spec_re[1] = -3.0e9f;
  float out[512];
  asp_ola_and_limit(ns, out);
  EXPECT_EQ(out[0], 2147483648.0f);
  EXPECT_EQ(out[1], -2147483648.0f);
  // 2-6 kHz energy well above 0.4 x the 0.2-2 kHz energy.
  for (int k = 0; k <= 512; ++k) {
    ns->spec_re[k] = (k >= 43 && k < 128) ? 1e9f : 1e7f;
    ns->spec_im[k] = 0.0f;
  }
  EXPECT_NEAR(asp_grating_noise_suppress(ns), 0.25f, 1e-6f);
  EXPECT_NEAR(ns->spec_re[10], 1e7f, 1.0f);  // below 1 kHz untouched
  asp_ns_uninit_api(ns);
}

}  // namespace

namespace {

using namespace vxa::asp;

// The adaptive estimator frame by frame against a numpy model of its steps
// (start-up averaging, the two minimum windows, the noise-like indicator,
// the conditional smoothing, speech presence and the noise update), on
// noise with two bursts of louder "speech" in the low and middle bins.
TEST(AspNoiseEstimator, AdaptiveStepMatchesTheNumpyModel) {
  const int frames = 160, bins = 513;
  objNSMMSE* ns = asp_ns_init_api(512, 48000, 1, 8, 0, nullptr, 0);
  ASSERT_NE(ns, nullptr);
  ASSERT_EQ(asp_ns_reset_api(ns), 0);
  ASSERT_EQ(ns->bin_count, bins);
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<float> spectrum, noise, spp, flags;
  for (int f = 1; f <= frames; ++f) {
    const bool burst = (f >= 70 && f < 90) || (f >= 120 && f < 135);
    for (int k = 0; k < bins; ++k) {
      float a = 1e6f * (1.0f + k / 50.0f);
      if (burst && k >= 20 && k < 120) a *= 8.0f;
      ns->spec_re[k] = a * g(rng);
      ns->spec_im[k] = a * g(rng);
      spectrum.push_back(ns->spec_re[k]);
      spectrum.push_back(ns->spec_im[k]);
    }
    ns->frame_count = f;
    asp_ns_imcra(ns);
    for (int k = 0; k < bins; ++k) {
      noise.push_back(ns->noise[k]);
      spp.push_back(ns->spp[k]);
      flags.push_back(ns->flags[k]);
    }
  }
  const std::string dir = asp_test::ScratchDir();
  asp_test::WriteFloats(dir + "/imcra_spectrum.f32", spectrum);
  asp_test::WriteFloats(dir + "/imcra_noise.f32", noise);
  asp_test::WriteFloats(dir + "/imcra_spp.f32", spp);
  asp_test::WriteFloats(dir + "/imcra_flags.f32", flags);
  asp_test::WriteFloats(dir + "/imcra_beta.f32", std::vector<float>(ns->beta, ns->beta + bins));
  asp_test::WriteFloats(dir + "/imcra_ximin.f32", std::vector<float>(ns->xi_min, ns->xi_min + bins));
  asp_ns_uninit_api(ns);
  const auto r = asp_test::ParseNumbers(asp_test::RunPython(
      "import numpy as np\n"
      "d = '" + dir + "/imcra_'\n"
      "F, B, V, eps = 160, 513, 50, 214748.359375\n"
      "rd = lambda n: np.fromfile(d + n + '.f32', np.float32).astype(np.float64)\n"
      "spectrum = rd('spectrum').reshape(F, B, 2); beta = rd('beta'); ximin = rd('ximin')\n"
      "cn = rd('noise').reshape(F, B); cp = rd('spp').reshape(F, B); cf = rd('flags').reshape(F, B)\n"
      "b = np.array([1, 2, 3, 2, 1]) / 3.0\n"
      "def smooth(P, out, fl=None, prev=None):\n"
      "  for k in range(1, B - 1):\n"
      "    m = np.arange(k - 2, k + 3); ok = (m >= 0) & (m < B)\n"
      "    wt = b[ok] * (fl[m[ok]] if fl is not None else 1.0)\n"
      "    out[k] = np.sum(wt * P[m[ok]]) / wt.sum() if wt.sum() > 0 else prev[k]\n"
      "z = lambda: np.zeros(B)\n"
      "Sf, S, S2, S2f, Smin, Stmp, S2min, S2tmp, lam, lraw = [z() for _ in range(10)]\n"
      "c1 = c2 = 0; T = np.where(np.arange(B) < 512 * 4000 // 48000, 1.5, 3.0)\n"
      "en = ep = 0.0; fm = 0\n"
      "for f in range(1, F + 1):\n"
      "  old1 = c1; c1 += 1; c2 += 1\n"
      "  P = spectrum[f - 1, :, 0] ** 2 + spectrum[f - 1, :, 1] ** 2\n"
      "  smooth(P, Sf); S = 0.95 * S + 0.05 * Sf\n"
      "  fl = np.zeros(B); p = np.zeros(B)\n"
      "  if f <= 20:\n"
      "    for a in (S2, Smin, Stmp, S2min, S2tmp, S2f, lam, lraw): a += Sf / 20\n"
      "  else:\n"
      "    if old1 >= V: Smin = np.minimum(Stmp, S); Stmp = S.copy(); c1 = 0\n"
      "    else: Smin = np.minimum(Smin, S); Stmp = np.minimum(Stmp, S)\n"
      "    den = 1.66 * Smin + eps\n"
      "    fl = ((P / den < T) & (S / den < 1.67)).astype(float)\n"
      "    smooth(P, S2f, fl, S2)\n"
      "    S2 = 0.95 * S2 + 0.05 * S2f\n"
      "    if c2 > V: S2min = np.minimum(S2tmp, S2); S2tmp = S2.copy(); c2 = 0\n"
      "    else: S2min = np.minimum(S2min, S2); S2tmp = np.minimum(S2tmp, S2)\n"
      "    den = 1.66 * S2min + eps; g2 = P / den; z2 = S / den\n"
      "    gam = P / (lam + eps); xi = np.maximum(0.08 * np.maximum(gam - 1, 0), ximin); v = gam * xi / (xi + 1)\n"
      "    q = np.where((g2 <= 1) & (z2 <= 1.67), 1.0, np.where((g2 > 1) & (g2 <= 3) & (z2 <= 1.67), (3 - g2) / 2, 0.0))\n"
      "    with np.errstate(divide='ignore', invalid='ignore'):\n"
      "      p = np.where(1 - q < 0.1, 0.0, 1 / (1 + q / (1 - q) * (1 + xi) * np.exp(-v)))\n"
      "    at = 0.85 + 0.15 * p; lraw = at * lraw + (1 - at) * P; lam = beta * lraw\n"
      "  fm += int(np.sum(fl != cf[f - 1]))\n"
      "  en = max(en, np.max(np.abs(cn[f - 1] - lam) / (lam + eps)))\n"
      "  ep = max(ep, np.max(np.abs(cp[f - 1] - p)))\n"
      "print(en, ep, fm, int(np.sum(cf[20:])), int(np.sum(cp[20:] > 0.5)))\n"));
  ASSERT_EQ(r.size(), 5u);
  EXPECT_LT(r[0], 1e-4) << "noise";
  EXPECT_LT(r[1], 1e-4) << "speech presence";
  EXPECT_LE(r[2], 10) << "noise-like flags that differ";
  // The fixture exercises both outcomes: many noise-like bins, and bins
  // the bursts mark as speech.
  EXPECT_GT(r[3], 10000);
  EXPECT_GT(r[4], 100);
}

}  // namespace

namespace {

using namespace vxa::asp;

// Per-bin factors, floors and a-priori limits of each estimator type at
// 48 kHz (bin(f) = trunc(1024 f / 48000)): the last bin below each band edge
// and the edge bin itself.
TEST(AspNoiseEstimator, PerBinSettingsFollowTheBandTables) {
  struct Band {
    double edge;  // lower edge in Hz
    float beta, floor_gain, xi_min;
  };
  const float fa[6] = {1.1f, 1.2f, 1.3f, 1.4f, 1.5f, 1.6f};
  const std::vector<std::vector<Band>> tables = {
      {{0, 2.0f, 0.1f, 0.1f}, {350, 1.1f, 0.1f, 0.1f}, {700, 1.2f, 0.05f, 0.05f}, {1400, 1.3f, 0.01f, 0.01f},
       {2800, 1.4f, 0.01f, 0.01f}, {5600, 1.5f, 0.01f, 0.01f}, {8000, 1.6f, 0.01f, 0.01f}},
      {{0, 4, 0.7f, 1.0f}, {1000, 4, 0.7f, 0.9f}, {1500, 3, 0.7f, 0.8f}, {2000, 2, 0.7f, 0.7f},
       {3000, 2, 0.5f, 0.5f}, {4000, 2, 0.4f, 0.4f}, {6000, 2, 0.25f, 0.25f}, {8000, 2, 0.2f, 0.2f}},
      {{0, 3, 0.05f, 0.05f}, {200, 1, 0.05f, 0.05f}, {500, 2, 0.05f, 0.05f}, {1000, 4, 0.025f, 0.025f},
       {2000, 8, 0.025f, 0.025f}, {8000, 10, 0.025f, 0.025f}},
      {{0, 4, 0.01f, 0.01f}},
      {{0, 1.4f, 0.1f, 0.1f}, {500, 1.5f, 0.05f, 0.05f}, {1500, 1.6f, 0.05f, 0.05f}, {3000, 1.8f, 0.05f, 0.05f},
       {8000, 2.0f, 0.05f, 0.05f}},
  };
  auto bin = [](double f) { return static_cast<int>(1024.0 * f / 48000.0); };
  for (int type = 0; type < 5; ++type) {
    objNSMMSE* ns = asp_ns_init_api(512, 48000, static_cast<int16_t>(type), 0, 0, fa, 0);
    ASSERT_NE(ns, nullptr);
    const auto& t = tables[type];
    for (size_t i = 0; i < t.size(); ++i) {
      const int first = bin(t[i].edge), last = i + 1 < t.size() ? bin(t[i + 1].edge) - 1 : 512;
      for (int k : {first, last}) {
        EXPECT_FLOAT_EQ(ns->beta[k], t[i].beta) << "type " << type << " bin " << k;
        EXPECT_FLOAT_EQ(ns->gain_floor[k], t[i].floor_gain) << "type " << type << " bin " << k;
        EXPECT_FLOAT_EQ(ns->xi_min[k], t[i].xi_min) << "type " << type << " bin " << k;
      }
    }
    if (type == 3) {
      EXPECT_FLOAT_EQ(ns->noise_ceiling[bin(200) - 1], 1e16f);
      EXPECT_FLOAT_EQ(ns->noise_ceiling[bin(200)], 1e12f);
      EXPECT_FLOAT_EQ(ns->noise_ceiling[512], 1e12f);
    }
    asp_ns_uninit_api(ns);
  }
  // Types without a table get no settings at all.
  for (const int16_t type : {int16_t{5}, int16_t{7}, int16_t{-1}}) {
    objNSMMSE* ns = asp_ns_init_api(512, 48000, type, 0, 0, fa, 0);
    ASSERT_NE(ns, nullptr);
    for (int k = 0; k <= 512; ++k) {
      ASSERT_EQ(ns->beta[k], 0.0f) << "type " << type << " bin " << k;
      ASSERT_EQ(ns->gain_floor[k], 0.0f) << "type " << type << " bin " << k;
      ASSERT_EQ(ns->xi_min[k], 0.0f) << "type " << type << " bin " << k;
      ASSERT_EQ(ns->noise_ceiling[k], 0.0f) << "type " << type << " bin " << k;
    }
    asp_ns_uninit_api(ns);
  }
  // Device mode 10 lowers the template type's floors from 5 kHz to 16 kHz.
  objNSMMSE* ns = asp_ns_init_api(512, 48000, 0, 10, 0, fa, 0);
  ASSERT_NE(ns, nullptr);
  const struct {
    int k;
    float v;
  } mode10[] = {{bin(5000) - 1, 0.01f}, {bin(5000), 0.002f}, {bin(16000) - 1, 0.002f}, {bin(16000), 0.01f}};
  for (const auto& m : mode10) {
    EXPECT_FLOAT_EQ(ns->gain_floor[m.k], m.v) << m.k;
    EXPECT_FLOAT_EQ(ns->xi_min[m.k], m.v) << m.k;
  }
  // Device mode 10 also adds two bands (edges at 11.2 and 16 kHz, in bins of
  // an assumed 48 kHz rate) and starts 14 band gains at 1; mode 8 all 21.
  const float lo10[14] = {0, 5, 7, 10, 14, 21, 29, 42, 59, 85, 119, 170, 238, 341};
  const float hi10[14] = {5, 7, 10, 14, 21, 29, 42, 59, 85, 119, 170, 238, 341, 513};
  for (int j = 0; j < 14; ++j) {
    EXPECT_EQ(ns->band_lo[j], lo10[j]) << j;
    EXPECT_EQ(ns->band_hi[j], hi10[j]) << j;
    EXPECT_EQ(ns->band_gain[j], 1.0f) << j;
  }
  EXPECT_EQ(ns->band_gain[14], 0.0f);
  asp_ns_uninit_api(ns);
  const struct {
    int16_t mode;
    int ones;
    float last_hi;
  } gains[] = {{0, 12, 513.0f}, {8, 21, 513.0f}};
  for (const auto& g : gains) {
    ns = asp_ns_init_api(512, 48000, 0, g.mode, 0, fa, 0);
    ASSERT_NE(ns, nullptr);
    EXPECT_EQ(ns->band_hi[11], g.last_hi);
    for (int j = 0; j < 21; ++j) EXPECT_EQ(ns->band_gain[j], j < g.ones ? 1.0f : 0.0f) << g.mode << " " << j;
    asp_ns_uninit_api(ns);
  }
  // At 48001 Hz bin(1500) is 31 (1536000 / 48001 = 31.9993): type 4's
  // 1.6 starts there.
  ns = asp_ns_init_api(512, 48001, 4, 0, 0, fa, 0);
  ASSERT_NE(ns, nullptr);
  EXPECT_FLOAT_EQ(ns->beta[30], 1.5f);
  EXPECT_FLOAT_EQ(ns->beta[31], 1.6f);
  asp_ns_uninit_api(ns);
  // bin(5000) is computed in integers: at 40008 Hz it is 127 (1024 x 5001
  // / 40008 would already be 128).
  ns = asp_ns_init_api(512, 40008, 0, 10, 0, fa, 0);
  ASSERT_NE(ns, nullptr);
  EXPECT_FLOAT_EQ(ns->gain_floor[126], 0.01f);
  EXPECT_FLOAT_EQ(ns->gain_floor[127], 0.002f);
  asp_ns_uninit_api(ns);
}

}  // namespace

namespace {

using namespace vxa::asp;

// The cepstral voicing detector against numpy (log spectrum, the liftering
// recursion with scipy's lfilter, the unnormalised inverse FFT): harmonic
// frames with a 200 Hz spacing set voicing to 1 once the smoothed peak
// passes 300; flat frames then halve it. A 100 Hz spacing puts the peak at
// quefrency 60, just past the searched range: those frames stay unvoiced.
TEST(AspNoiseEstimator, VoicingMatchesTheNumpyModel) {
  for (double spacing : {200.0, 100.0}) {
    SCOPED_TRACE(spacing);
    objNSMMSE* ns = asp_ns_init_api(512, 48000, 1, 0, 0, nullptr, 0);
    ASSERT_NE(ns, nullptr);
    ASSERT_EQ(asp_ns_reset_api(ns), 0);
    ASSERT_EQ(ns->cep_len, 128);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.5f, 1.5f);
    std::vector<float> spectrum, voicing, cep;
    const int frames = 24;
    for (int f = 0; f < frames; ++f) {
      for (int k = 0; k <= 512; ++k) {
        const double p = f < 12 ? 1e12 * (1.02 + std::cos(2.0 * M_PI * k * 46.875 / spacing)) : 1e12 * u(rng);
        ns->spec_re[k] = static_cast<float>(std::sqrt(p));
        ns->spec_im[k] = 0.0f;
        spectrum.push_back(ns->spec_re[k]);
      }
      voicing.push_back(asp_ns_pitch_vad(ns));
      if (f == 11) cep.assign(ns->cep_buf, ns->cep_buf + 128);
    }
    asp_ns_uninit_api(ns);
    const std::string dir = asp_test::ScratchDir();
    asp_test::WriteFloats(dir + "/vad_spectrum.f32", spectrum);
    asp_test::WriteFloats(dir + "/vad_voicing.f32", voicing);
    asp_test::WriteFloats(dir + "/vad_cep.f32", cep);
    const auto r = asp_test::ParseNumbers(asp_test::RunPython(
        "import numpy as np\n"
        "from scipy.signal import lfilter\n"
        "d = '" + dir + "/vad_'\n"
        "rd = lambda n: np.fromfile(d + n + '.f32', np.float32).astype(np.float64)\n"
        "spectrum = rd('spectrum').reshape(24, 513); cv = rd('voicing'); cc = rd('cep')\n"
        "M = 128; peak_s = 0.0; v = 0.0; vm = []; cep7 = None\n"
        "for f in range(24):\n"
        "  x = 10 * np.log10(spectrum[f, :M // 2 + 1] ** 2)\n"
        "  y = lfilter([0.8006, -1.6012, 0.8006], [1.0, -1.561, 0.6414], x)\n"
        "  c = M * np.fft.irfft(y, M)\n"
        "  if f == 11: cep7 = c\n"
        "  peak_s = 0.9 * peak_s + 0.1 * max(0.0, np.max(c[20:60]))\n"
        "  v = 1.0 if peak_s > 300 else v * 0.5\n"
        "  vm.append(v)\n"
        "print(np.max(np.abs(cep7 - cc)) / np.max(np.abs(cep7)), np.max(np.abs(np.array(vm) - cv)), *vm)\n"));
    ASSERT_EQ(r.size(), 2u + frames);
    EXPECT_LT(r[0], 1e-3) << "cepstrum";
    EXPECT_EQ(r[1], 0.0) << "voicing";
    if (spacing == 200.0) {
      EXPECT_EQ(r[2 + 11], 1.0);  // the harmonic frames reach the threshold
      EXPECT_LT(r[2 + frames - 1], 0.1);  // and the flat frames halve it away
    } else {
      for (int f = 0; f < frames; ++f) EXPECT_EQ(r[2 + f], 0.0) << "frame " << f;
    }
  }
}

}  // namespace

namespace {

using namespace vxa::asp;

// The Wiener rule per bin: gain = min(max(xi/(xi+1), sqrt(noise/(avg P +
// eps)) x floor), 1) with no cap on the floor factor, dd_prev = u^2 gamma.
// Type 1 has no band smoothing, so each bin shows its own gain.
TEST(AspNoiseEstimator, WienerGainPerBin) {
  objNSMMSE* ns = asp_ns_init_api(512, 48000, 1, 0, 0, nullptr, 0);
  ASSERT_NE(ns, nullptr);
  ASSERT_EQ(asp_ns_reset_api(ns), 0);
  const double eps = 214748.359375;
  const struct {
    int k;
    float xi, power, noise_over_avg;  // noise = noise_over_avg x (0.2 P + eps)
    double gain;
  } cases[] = {
      {100, 4.0f, 1e10f, 0.0f, 0.8},     // the Wiener value itself
      {101, 0.25f, 1e10f, 0.0f, 0.2},    //
      {400, 0.01f, 1e10f, 25.0f, 1.0},   // floor factor 5 x 0.2, not capped at 4
      {401, 0.01f, 1e6f, 4.0f, 0.4},     // 2 x 0.2, with eps in the average
      {402, 99.0f, 1e10f, 100.0f, 1.0},  // never above 1
  };
  for (const auto& c : cases) {
    ns->xi[c.k] = c.xi;
    ns->power[c.k] = c.power;
    ns->noise[c.k] = static_cast<float>(c.noise_over_avg * (0.2 * c.power + eps));
    ns->gamma[c.k] = 3.0f;
  }
  ns->frame_count = 1;
  asp_ns_wf_gain(ns);
  for (const auto& c : cases) {
    EXPECT_NEAR(ns->gain[c.k], c.gain, 1e-4) << "bin " << c.k;
    const double u = c.xi / (c.xi + 1.0);
    EXPECT_NEAR(ns->dd_prev[c.k], u * u * 3.0, 1e-4 * (u * u * 3.0)) << "bin " << c.k;
  }
  asp_ns_uninit_api(ns);
}

}  // namespace
