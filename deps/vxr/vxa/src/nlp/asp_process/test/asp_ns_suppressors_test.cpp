#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "asp_ns.h"
#include "asp_test_util.h"

namespace {

using namespace vxa::asp;

void NsRandomSpectrum(objNSMMSE* ns, std::mt19937& rng, const std::vector<float>& amp) {
  std::uniform_real_distribution<float> ph(0.0f, 6.2831853f);
  for (int k = 0; k < ns->fft_len; ++k) {
    const float a = amp[k < ns->bin_count ? k : ns->fft_len - k];
    const float p = ph(rng);
    ns->spec_re[k] = a * std::cos(p);
    ns->spec_im[k] = a * std::sin(p);
  }
}

void NsAppend(std::vector<float>& to, const float* a, int n) { to.insert(to.end(), a, a + n); }

// The template step against numpy, bin by bin over all 513 bins: the frame
// power, the a-posteriori SNR against the device template, the
// decision-directed a-priori SNR with its per-bin floor and v, in single
// precision; the previous frame's G^2 gamma is set per bin so that the rule
// and the floor both take part.
TEST(AspNoiseEstimator, TemplateStepMatchesNumpy) {
  objNSMMSE* ns = asp_ns_init_api(512, 48000, 0, 8, 0, nullptr, 0);
  ASSERT_NE(ns, nullptr);
  ASSERT_EQ(asp_ns_reset_api(ns), 0);
  const int bins = 513;
  std::mt19937 rng(77);
  std::vector<float> in, out;
  for (int f = 0; f < 3; ++f) {
    std::vector<float> amp(bins);
    for (int k = 0; k < bins; ++k) amp[k] = std::sqrt(ns->noise[k]) * (0.2f + 3.0f * ((k * 7 + f * 13) % 11) / 10.0f);
    NsRandomSpectrum(ns, rng, amp);
    std::uniform_real_distribution<float> dd(0.0f, 0.2f);
    for (int k = 0; k < bins; ++k) ns->dd_prev[k] = dd(rng);
    NsAppend(in, ns->spec_re, bins);
    NsAppend(in, ns->spec_im, bins);
    NsAppend(in, ns->noise, bins);
    NsAppend(in, ns->dd_prev, bins);
    NsAppend(in, ns->xi_min, bins);
    asp_ns_template_noise(ns);
    NsAppend(out, ns->power, bins);
    NsAppend(out, ns->gamma, bins);
    NsAppend(out, ns->xi, bins);
    NsAppend(out, ns->v, bins);
  }
  asp_ns_uninit_api(ns);
  const std::string dir = asp_test::ScratchDir();
  asp_test::WriteFloats(dir + "/tmpl_in.f32", in);
  asp_test::WriteFloats(dir + "/tmpl_out.f32", out);
  const std::string report = asp_test::RunPython(
      "import numpy as np\n"
      "f32 = np.float32\n"
      "x = np.fromfile('" + dir + "/tmpl_in.f32', f32).reshape(3, 5, 513)\n"
      "y = np.fromfile('" + dir + "/tmpl_out.f32', f32).reshape(3, 4, 513)\n"
      "worst = 0.0\n"
      "floors = 0\n"
      "for f in range(3):\n"
      "  re, im, noise, dd, xmin = x[f]\n"
      "  p = re * re + im * im\n"
      "  g = p / (noise + f32(2147483648.0 / 10000.0))\n"
      "  xi = np.maximum(f32(0.92) * dd + f32(0.08) * np.maximum(g - f32(1), f32(0)), xmin)\n"
      "  v = g * xi / (xi + f32(1))\n"
      "  floors += int(np.sum(xi == xmin))\n"
      "  for want, got in zip((p, g, xi, v), y[f]):\n"
      "    worst = max(worst, float(np.max(np.abs(got - want) / np.maximum(np.abs(want), 1e-30))))\n"
      "print(worst, floors)\n");
  const auto r = asp_test::ParseNumbers(report);
  ASSERT_EQ(r.size(), 2u) << report;
  EXPECT_LT(r[0], 1e-5) << report;
  EXPECT_GT(r[1], 10.0) << report;
  EXPECT_LT(r[1], 3 * 513 - 10.0) << report;
}

// Reset returns a used suppressor to the state the estimators start from:
// time buffers, spectrum, counters, levels and every per-bin estimator array
// zero, the a-priori SNR 40 at every bin, the smoothing window 1/3, 2/3, 1,
// 2/3, 1/3, and the noise zero, except in template mode, where the template
// noise stays.
TEST(AspNoiseEstimator, ResetClearsAUsedSuppressor) {
  for (int16_t type : {0, 1}) {
    objNSMMSE* ns = asp_ns_init_api(512, 48000, type, 8, 0, nullptr, 0);
    ASSERT_NE(ns, nullptr);
    ASSERT_EQ(asp_ns_reset_api(ns), 0);
    const std::vector<float> noise(ns->noise, ns->noise + 513);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(1.0f, 2.0f);
    for (int f = 0; f < 30; ++f) {
      for (int i = 0; i < ns->buf_capacity; ++i) ns->ana_buf[i] = ns->ola_buf[i] = u(rng);
      NsRandomSpectrum(ns, rng, std::vector<float>(513, 1e7f));
      ns->frame_count++;
      if (type == 0) {
        asp_ns_template_noise(ns);
      } else {
        asp_ns_imcra(ns);
      }
      asp_ns_mmse_gain(ns);
      asp_ns_pitch_vad(ns);
      asp_ns_peak_suppress(ns, 0.0f, 0.0f);
      asp_grating_noise_suppress(ns);
    }
    ns->scene_level = 170.0f;
    ns->cep_peak = ns->voicing = 1.0f;
    ASSERT_EQ(asp_ns_reset_api(ns), 0);
    auto zero = [](const float* p, int n) {
      for (int i = 0; i < n; ++i) {
        if (p[i] != 0.0f) return false;
      }
      return true;
    };
    EXPECT_TRUE(zero(ns->ana_buf, ns->buf_capacity)) << type;
    EXPECT_TRUE(zero(ns->ola_buf, ns->buf_capacity)) << type;
    EXPECT_TRUE(zero(ns->spec_re, 1024) && zero(ns->spec_im, 1024)) << type;
    EXPECT_EQ(ns->frame_count, 0);
    EXPECT_EQ(ns->min_count1, 0);
    EXPECT_EQ(ns->min_count2, 0);
    EXPECT_EQ(ns->grating_level, 0.0f);
    EXPECT_EQ(ns->cep_peak, 0.0f);
    EXPECT_EQ(ns->voicing, 0.0f);
    EXPECT_EQ(ns->scene_level, 0.0f);
    const float* per_bin[] = {ns->power_fsmooth, ns->power, ns->power_tsmooth, ns->power2_tsmooth, ns->power2_fsmooth,
                              ns->min1, ns->tmp1, ns->min2, ns->tmp2, ns->noise_raw, ns->zeta, ns->spp,
                              ns->gamma_min2, ns->gamma, ns->dd_prev, ns->zeta2, ns->q_absence, ns->v, ns->gain,
                              ns->power_avg};
    int i = 0;
    for (const float* p : per_bin) EXPECT_TRUE(zero(p, 513)) << type << " array " << i++;
    for (int k = 0; k < 513; ++k) {
      ASSERT_EQ(ns->xi[k], 40.0f) << k;
      ASSERT_EQ(ns->noise[k], type == 0 ? noise[k] : 0.0f) << type << " " << k;
    }
    const float win[5] = {1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    for (int j = 0; j < 5; ++j) EXPECT_FLOAT_EQ(ns->smooth_win[j], win[j]) << j;
    asp_ns_uninit_api(ns);
  }
}

// The peak suppressor's reference (dB) and the adaptive estimator's smoothed
// power (linear) are separate: a suppressor that only learns (no wind) in
// front of each estimate leaves the spectrum and every noise value as they
// are without it.
TEST(AspSpecialSuppressors, PeakLearningLeavesTheNoiseEstimateAlone) {
  objNSMMSE* plain = asp_ns_init_api(512, 48000, 1, 0, 0, nullptr, 0);
  objNSMMSE* learning = asp_ns_init_api(512, 48000, 1, 0, 0, nullptr, 0);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(learning, nullptr);
  ASSERT_EQ(asp_ns_reset_api(plain), 0);
  ASSERT_EQ(asp_ns_reset_api(learning), 0);
  std::mt19937 rng_a(9), rng_b(9);
  std::vector<float> amp(513);
  for (int f = 0; f < 80; ++f) {
    for (int k = 0; k < 513; ++k) amp[k] = 1e7f * (1.0f + 0.5f * std::sin(0.05f * k + 0.3f * f));
    NsRandomSpectrum(plain, rng_a, amp);
    NsRandomSpectrum(learning, rng_b, amp);
    plain->frame_count++;
    learning->frame_count++;
    asp_ns_peak_suppress(learning, 0.0f, 0.0f);
    for (int k = 0; k < 513; ++k) ASSERT_EQ(learning->spec_re[k], plain->spec_re[k]) << f << " " << k;
    asp_ns_imcra(plain);
    asp_ns_imcra(learning);
    for (int k = 0; k < 513; ++k) ASSERT_EQ(learning->noise[k], plain->noise[k]) << "frame " << f << " bin " << k;
  }
  asp_ns_uninit_api(plain);
  asp_ns_uninit_api(learning);
}

// The narrow-peak suppressor frame by frame against a numpy model: learning
// while the frame count is below 1000 or the wind level below 0.25 (the
// spectrum passes untouched), then detection against the reference and the
// neighbours, the spread weight, the attenuation towards 2 dB above the
// reference and the voicing share below 8 kHz. The fixture holds narrow
// peaks (one at the 3 kHz edge, on either side of 8 kHz and near 16 kHz),
// a broad raise that is no peak, a steady tone that is in the reference and
// one that rises 8 dB above it, peaks whose test turns on the lower or the
// last upper neighbour, and at 16 kHz a raise up to the last bin, where the
// neighbours and the spread stop at the spectrum's end.
TEST(AspSpecialSuppressors, PeakSuppressorMatchesTheNumpyModel) {
  const int bins = 513, len = 1024;
  struct Frame {
    int count;
    float wind, voicing;
    int kind;
  };
  std::vector<Frame> frames;
  for (int i = 0; i < 40; ++i) frames.push_back({960 + i, 1.0f, 0.0f, 0});
  const Frame tail[] = {{999, 1.0f, 0.0f, 1},  {1000, 0.2f, 0.0f, 1}, {1000, 0.25f, 0.0f, 1},
                        {1001, 1.0f, 1.0f, 1}, {1002, 0.6f, 0.5f, 2}, {1003, 1.0f, 0.0f, 2},
                        {1004, 1.0f, 0.0f, 3}, {5000, 0.9f, 0.2f, 1}, {5001, 0.9f, 0.2f, 0}};
  frames.insert(frames.end(), std::begin(tail), std::end(tail));
  std::vector<float> start, in, out, params;
  std::mt19937 rng(5);
  for (int rate : {48000, 16000}) {
    objNSMMSE* ns = asp_ns_init_api(512, rate, 1, 0, 0, nullptr, 0);
    ASSERT_NE(ns, nullptr);
    ASSERT_EQ(asp_ns_reset_api(ns), 0);
    NsAppend(start, ns->peak_ref, bins);
    NsAppend(start, ns->peak_weight, bins);
    for (size_t f = 0; f < frames.size(); ++f) {
      std::vector<float> amp(bins);
      for (int k = 0; k < bins; ++k) {
        amp[k] = 1e6f * (1.0f + k / 100.0f) * (1.0f + 0.2f * std::sin(0.7f * k + 1.3f * f));
        if (k == 150) amp[k] *= 10.0f;  // steady tone
        if (k == 320) amp[k] *= frames[f].kind == 0 ? 10.0f : frames[f].kind == 1 ? 15.8f : 25.1f;
      }
      if (frames[f].kind == 1) {
        for (int k : {66, 200, 201, 300}) amp[k] *= 17.8f;  // +25 dB
        amp[120] *= 5.0f;                                   // +14 dB
        for (int k = 250; k < 290; ++k) amp[k] *= 3.16f;    // broad +10 dB
        for (int k = 400; k < bins; ++k) amp[k] *= 3.16f;
      } else if (frames[f].kind == 2) {
        for (int k : {90, 169, 170, 335}) amp[k] *= 17.8f;
      } else if (frames[f].kind == 3) {
        // +15 dB at bin 100 is a peak only with the +100 dB bin 117, its last
        // upper neighbour, left out; +20 dB at bin 245 only with its quiet
        // lower neighbours counted against the raise above it.
        amp[100] *= 5.62f;
        amp[117] *= 1e5f;
        amp[245] *= 10.0f;
        for (int k = 250; k < 290; ++k) amp[k] *= 3.16f;
      }
      NsRandomSpectrum(ns, rng, amp);
      NsAppend(in, ns->spec_re, len);
      NsAppend(in, ns->spec_im, len);
      params.insert(params.end(),
                    {static_cast<float>(rate), static_cast<float>(frames[f].count), frames[f].wind, frames[f].voicing});
      ns->frame_count = frames[f].count;
      asp_ns_peak_suppress(ns, frames[f].wind, frames[f].voicing);
      NsAppend(out, ns->spec_re, len);
      NsAppend(out, ns->spec_im, len);
      for (int k = 0; k < bins; ++k) out.push_back(ns->flags[k]);
      NsAppend(out, ns->peak_weight, bins);
      NsAppend(out, ns->peak_ref, bins);
    }
    asp_ns_uninit_api(ns);
  }
  const std::string dir = asp_test::ScratchDir();
  asp_test::WriteFloats(dir + "/peak_start.f32", start);
  asp_test::WriteFloats(dir + "/peak_in.f32", in);
  asp_test::WriteFloats(dir + "/peak_out.f32", out);
  asp_test::WriteFloats(dir + "/peak_params.f32", params);
  const std::string report = asp_test::RunPython(
      "import numpy as np\n"
      "B, L = 513, 1024\n"
      "rd = lambda n: np.fromfile('" +
      dir +
      "/peak_' + n + '.f32', np.float32)\n"
      "st = rd('start').astype(np.float64).reshape(2, 2, B)\n"
      "prm = rd('params').reshape(-1, 4); F = len(prm)\n"
      "ins = rd('in').reshape(F, 2, L); outs = rd('out').reshape(F, -1).astype(np.float64)\n"
      "f32 = lambda a: np.float32(a).astype(np.float64)\n"
      "msg = []; flagged = 0; unchanged = 0\n"
      "for f in range(F):\n"
      "  rate, count, a, voi = (float(x) for x in prm[f])\n"
      "  if f % (F // 2) == 0: ref = st[f // (F // 2), 0].copy(); pw = st[f // (F // 2), 1].copy()\n"
      "  b = lambda fr: min(int(L * fr // rate), B)\n"
      "  lo, hi, mid = b(3000), b(16000), int(L * 8000 // rate)\n"
      "  re32, im32 = ins[f, 0], ins[f, 1]\n"
      "  P = re32[:B] * re32[:B] + im32[:B] * im32[:B]\n"
      "  db = 10 * np.log10(P.astype(np.float64))\n"
      "  re = re32.astype(np.float64); im = im32.astype(np.float64)\n"
      "  fl = np.zeros(B)\n"
      "  if a < 0.25 or count < 1000:\n"
      "    ref[lo:hi] = f32(0.9 * ref[lo:hi] + 0.1 * db[lo:hi])\n"
      "  else:\n"
      "    for k in range(lo, hi):\n"
      "      if not db[k] > ref[k] + 6: continue\n"
      "      d = k // 10\n"
      "      nb = list(range(k - d - 8, k - d)) + [j for j in range(k + d, k + d + 8) if j < B]\n"
      "      if db[k] > np.mean(db[nb]) + 12: fl[max(lo, k - d - 1):min(k + d + 2, B)] = 1\n"
      "    for k in range(lo, hi):\n"
      "      pw[k] = 1.0 if fl[k] else f32(0.8 * pw[k] + 0.2 * np.sum(fl[k - 5:k + 6]) / 11)\n"
      "      fk = min((10 ** ((ref[k] - db[k] + 2) / 10)) ** 0.6, 1.0)\n"
      "      g = pw[k] * ((1.2 - voi) * a / 1.2 if k < mid else a)\n"
      "      gain = (1 - g) + g * fk\n"
      "      re[k] *= gain; im[k] *= gain\n"
      "      if k < L // 2: re[L - k] = re[k]; im[L - k] = -im[k]\n"
      "      if not fl[k]: ref[k] = f32(0.9 * ref[k] + 0.1 * db[k])\n"
      "    flagged += int(fl[lo:hi].sum())\n"
      "  o = outs[f]\n"
      "  unchanged += int(np.array_equal(o[:2 * L], np.concatenate([re32, im32]).astype(np.float64)))\n"
      "  for name, got, want, tol in (('spec_re', o[:L], re, 1e-4), ('spec_im', o[L:2 * L], im, 1e-4),\n"
      "                               ('flags', o[2 * L:2 * L + B], fl, 0), ('peak_weight', o[2 * L + B:2 * L + 2 * "
      "B], pw, 1e-5),\n"
      "                               ('ref', o[2 * L + 2 * B:], ref, 1e-3)):\n"
      "    bad = np.flatnonzero(np.abs(got - want) > tol * np.maximum(1.0, np.abs(want)))\n"
      "    if len(bad): msg.append('frame %d %s: %d differ, first bin %d: %r != %r' % (f, name, len(bad), bad[0], "
      "got[bad[0]], want[bad[0]]))\n"
      "print(flagged, unchanged)\n"
      "print('\\n'.join(msg) if msg else 'ok')\n");
  const auto eol = report.find('\n');
  ASSERT_NE(eol, std::string::npos) << report;
  EXPECT_EQ(report.substr(eol + 1), "ok\n") << report;
  const auto counts = asp_test::ParseNumbers(report.substr(0, eol));
  ASSERT_EQ(counts.size(), 2u) << report;
  EXPECT_GT(counts[0], 40) << "the fixture flags peaks";
  // The 42 learning frames of each rate pass untouched; the detecting ones
  // do not.
  EXPECT_EQ(counts[1], 84) << report;
}

// The bad-scene suppressor's worked level: 170 dB in the 3-10 kHz range
// gives g = 10^-0.7, nothing at 200 Hz and the full g from 6.5 kHz up, on
// a square-root ramp between.
TEST(AspSpecialSuppressors, BadSceneAt170dBAttenuatesFullyFrom6500Hz) {
  objNSMMSE* ns = asp_ns_init_api(512, 48000, 1, 0, 0, nullptr, 0);
  ASSERT_NE(ns, nullptr);
  ASSERT_EQ(asp_ns_reset_api(ns), 0);
  const float amp = static_cast<float>(std::sqrt(1e17));
  for (int k = 0; k < 1024; ++k) {
    ns->spec_re[k] = amp;
    ns->spec_im[k] = 0.0f;
  }
  ns->scene_level = 170.0f;
  const double want = std::pow(10.0, -0.7);
  EXPECT_NEAR(asp_ns_bad_scene_suppress(ns), want, 1e-5);
  EXPECT_NEAR(ns->scene_level, 170.0f, 1e-3f);
  // bin(200) = 4, bin(6500) = 138 for 1024 points at 48 kHz.
  const struct {
    int bin;
    double factor;
  } cases[] = {{0, 1.0},
               {3, 1.0},
               {4, 1.0},
               {5, 1.0 - std::sqrt(1.0 / 134) * (1 - want)},
               {71, 1.0 - std::sqrt(0.5) * (1 - want)},
               {137, 1.0 - std::sqrt(133.0 / 134) * (1 - want)},
               {138, want},
               {300, want},
               {511, want},
               {512, want}};
  for (const auto& c : cases) EXPECT_NEAR(ns->spec_re[c.bin] / amp, c.factor, 2e-5) << "bin " << c.bin;
  EXPECT_NEAR(ns->spec_re[1024 - 300] / amp, want, 2e-5) << "mirrored upper half";
  asp_ns_uninit_api(ns);
}

// The bad-scene level over a run of frames against a numpy model: the
// 0.8/0.2 smoothing of the mean dB level, no change at or below 160 dB, the
// gain above it, and a zero-power bin that takes the level to -infinity.
TEST(AspSpecialSuppressors, BadSceneSuppressorMatchesTheNumpyModel) {
  const int bins = 513, len = 1024;
  objNSMMSE* ns = asp_ns_init_api(512, 48000, 1, 0, 0, nullptr, 0);
  ASSERT_NE(ns, nullptr);
  ASSERT_EQ(asp_ns_reset_api(ns), 0);
  ns->scene_level = 150.0f;
  const float levels[] = {150, 175, 180, 172, 160, 140, 190, 185};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  std::vector<float> in, out;
  const int frames = sizeof(levels) / sizeof(levels[0]);
  for (int f = 0; f <= frames; ++f) {
    std::vector<float> amp(bins);
    for (int k = 0; k < bins; ++k) amp[k] = std::pow(10.0f, ((f < frames ? levels[f] : 180.0f) + u(rng)) / 20.0f);
    if (f == frames) amp[150] = 0.0f;
    NsRandomSpectrum(ns, rng, amp);
    NsAppend(in, ns->spec_re, len);
    NsAppend(in, ns->spec_im, len);
    out.push_back(asp_ns_bad_scene_suppress(ns));
    out.push_back(ns->scene_level);
    NsAppend(out, ns->spec_re, len);
    NsAppend(out, ns->spec_im, len);
  }
  asp_ns_uninit_api(ns);
  const std::string dir = asp_test::ScratchDir();
  asp_test::WriteFloats(dir + "/scene_in.f32", in);
  asp_test::WriteFloats(dir + "/scene_out.f32", out);
  const std::string report = asp_test::RunPython(
      "import numpy as np\n"
      "B, L = 513, 1024\n"
      "b = lambda f: int(L * f // 48000)\n"
      "rd = lambda n: np.fromfile('" +
      dir +
      "/scene_' + n + '.f32', np.float32)\n"
      "ins = rd('in').reshape(-1, 2, L); F = len(ins); outs = rd('out').reshape(F, -1).astype(np.float64)\n"
      "s = 150.0; msg = []; active = 0\n"
      "for f in range(F):\n"
      "  re = ins[f, 0].astype(np.float64); im = ins[f, 1].astype(np.float64)\n"
      "  P = ins[f, 0] * ins[f, 0] + ins[f, 1] * ins[f, 1]\n"
      "  with np.errstate(divide='ignore'): db = 10 * np.log10(P[b(3000):b(10000)].astype(np.float64))\n"
      "  s = float(np.float32(0.8 * s + 0.2 * np.mean(db)))\n"
      "  g = 1.0\n"
      "  if s > 160:\n"
      "    active += 1\n"
      "    g = min((10 ** ((160 - s) / 10)) ** 0.7, 1.0)\n"
      "    k = np.arange(b(200), B)\n"
      "    h = np.sqrt(np.minimum((k - b(200)) / (b(6500) - b(200)), 1.0))\n"
      "    re[k] *= (1 - h) + h * g; im[k] *= (1 - h) + h * g\n"
      "    m = k[(k >= 1) & (k < L // 2)]; re[L - m] = re[m]; im[L - m] = -im[m]\n"
      "  o = outs[f]\n"
      "  if abs(o[0] - g) > 1e-5 * max(g, 1e-3): msg.append('frame %d gain %r != %r' % (f, o[0], g))\n"
      "  if not (o[1] == s or abs(o[1] - s) <= 1e-3): msg.append('frame %d level %r != %r' % (f, o[1], s))\n"
      "  for name, got, want in (('spec_re', o[2:2 + L], re), ('spec_im', o[2 + L:], im)):\n"
      "    bad = np.flatnonzero(np.abs(got - want) > 1e-4 * np.maximum(np.abs(want), 1.0))\n"
      "    if len(bad): msg.append('frame %d %s: %d differ, first bin %d: %r != %r' % (f, name, len(bad), bad[0], "
      "got[bad[0]], want[bad[0]]))\n"
      "if active < 4 or active == F: msg.append('fixture shows %d active frames of %d' % (active, F))\n"
      "if s != -np.inf: msg.append('zero power should take the level to -inf, got %r' % s)\n"
      "print('\\n'.join(msg) if msg else 'ok')\n");
  EXPECT_EQ(report, "ok\n") << report;
}

// Both tone suppressors against a numpy model of the neighbourhood test and
// the gain towards half the neighbours' power, with the tone at 16 kHz
// (bins 338-343, offsets 6 and 17 bins) and at 8 kHz, of heights that only
// the internal variant's 5 dB threshold passes, that both pass, and none;
// a tone frequency outside 4-16 kHz changes nothing. At 32 kHz the 16 kHz
// neighbourhood runs into the spectrum's end and stops there.
TEST(AspSpecialSuppressors, ToneSuppressorsMatchTheNumpyModel) {
  const int bins = 513, len = 1024;
  struct Case {
    float freq;
    int tone_bin;
    float rise_db;
    int rate;
  };
  const Case cases[] = {{16000, 340, 30, 48000}, {16000, 338, 6.5f, 48000}, {16000, 343, 9.5f, 48000},
                        {16000, 341, 3, 48000},  {8000, 170, 20, 48000},    {3999, 85, 30, 48000},
                        {16001, 341, 30, 48000}, {4000, 85, 30, 48000},     {16000, 510, 30, 32000}};
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> in, out;
  for (int variant = 0; variant < 2; ++variant) {
    for (const Case& c : cases) {
      objNSMMSE* ns = asp_ns_init_api(512, c.rate, 0, 8, 0, nullptr, 0);
      ASSERT_NE(ns, nullptr);
      ASSERT_EQ(asp_ns_reset_api(ns), 0);
      std::vector<float> amp(bins, 1.0f);
      for (int k = 0; k < bins; ++k) {
        ns->power[k] = std::pow(10.0f, (120.0f + u(rng)) / 10.0f);
        if (k == c.tone_bin) ns->power[k] *= std::pow(10.0f, c.rise_db / 10.0f);
        amp[k] = std::sqrt(ns->power[k]);
      }
      NsRandomSpectrum(ns, rng, amp);
      ns->tone_freq = c.freq;
      in.push_back(c.freq);
      in.push_back(static_cast<float>(c.rate));
      NsAppend(in, ns->power, bins);
      NsAppend(in, ns->spec_re, len);
      NsAppend(in, ns->spec_im, len);
      if (variant == 0) {
        asp_preisp_noise_suppress_qvo3_internal(ns);
      } else {
        asp_highfreq_noise_suppress_qvo3_external(ns);
      }
      NsAppend(out, ns->spec_re, len);
      NsAppend(out, ns->spec_im, len);
      NsAppend(out, ns->power, bins);
      asp_ns_uninit_api(ns);
    }
  }
  const std::string dir = asp_test::ScratchDir();
  asp_test::WriteFloats(dir + "/tone_in.f32", in);
  asp_test::WriteFloats(dir + "/tone_out.f32", out);
  const std::string report = asp_test::RunPython(
      "import numpy as np\n"
      "B, L = 513, 1024\n"
      "rd = lambda n: np.fromfile('" +
      dir +
      "/tone_' + n + '.f32', np.float32)\n"
      "ins = rd('in').reshape(2, -1, 2 + B + 2 * L); C = ins.shape[1]; outs = rd('out').reshape(2, C, "
      "-1).astype(np.float64)\n"
      "msg = []; hits = [[], []]\n"
      "for v, (O, T) in enumerate(((300.0, 5.0), (800.0, 8.0))):\n"
      "  for c in range(C):\n"
      "    x = ins[v, c]; f0 = np.float32(x[0]); R = int(x[1]); P = x[2:2 + B].astype(np.float64)\n"
      "    re = x[2 + B:2 + B + L].astype(np.float64); im = x[2 + B + L:].astype(np.float64)\n"
      "    n = 0\n"
      "    if 4000 <= f0 <= 16000:\n"
      "      k0 = int((f0 - np.float32(150)) / np.float32(R) * np.float32(L)); k1 = int((f0 + np.float32(150)) / "
      "np.float32(R) * np.float32(L))\n"
      "      o = int(L * O / R)\n"
      "      if (f0, v, R) == (16000, 0, 48000) and (k0, k1, o) != (338, 344, 6): msg.append('16 kHz internal range %r' % ((k0, "
      "k1, o),))\n"
      "      if (f0, v, R) == (16000, 1, 48000) and (k0, k1, o) != (338, 344, 17): msg.append('16 kHz external range %r' % ((k0, "
      "k1, o),))\n"
      "      ldb = 10 * np.log10(P)\n"
      "      for k in range(k0, min(k1, B)):\n"
      "        nb = list(range(k - o - 8, k - o)) + list(range(k + o, min(k + o + 8, B)))\n"
      "        M = np.mean(ldb[nb])\n"
      "        if ldb[k] > M + T:\n"
      "          n += 1\n"
      "          for j in range(k - o - 8, min(k + o + 8, B)):\n"
      "            g = min(0.5 * 10 ** (M / 10) / P[j], 1.0)\n"
      "            re[j] *= g; im[j] *= g\n"
      "            if 1 <= j < L // 2: re[L - j] = re[j]; im[L - j] = -im[j]\n"
      "    hits[v].append(n)\n"
      "    got = outs[v, c]\n"
      "    for name, a, w in (('spec_re', got[:L], re), ('spec_im', got[L:2 * L], im), ('power', got[2 * L:], P)):\n"
      "      bad = np.flatnonzero(np.abs(a - w) > 1e-4 * np.maximum(np.abs(w), 1.0))\n"
      "      if len(bad): msg.append('variant %d case %d %s: %d differ, first bin %d: %r != %r' % (v, c, name, "
      "len(bad), bad[0], a[bad[0]], w[bad[0]]))\n"
      "# internal passes the 6.5 dB tone that the external does not; both the 9.5 dB one\n"
      "if not (hits[0][1] > 0 and hits[1][1] == 0 and hits[0][2] > 0 and hits[1][2] > 0 and hits[0][3] == 0 and "
      "hits[1][3] == 0):\n"
      "  msg.append('fixture thresholds not shown: %r' % hits)\n"
      "if hits[0][5] or hits[0][6] or hits[1][5] or hits[1][6] or not hits[0][7] or not hits[0][8]: "
      "msg.append('frequency range: %r' % hits)\n"
      "print('\\n'.join(msg) if msg else 'ok')\n");
  EXPECT_EQ(report, "ok\n") << report;
}

// The grating suppressor over frames whose 2-6 kHz to 0.2-2 kHz energy
// ratio is above 0.4, between 0.2 and 0.4, and below 0.2, against a numpy
// model: the level's rise by a quarter of its distance to 1, its 0.95 decay
// with and without the 0.05 step, and the weight applied to bins 1 .. hop-1
// with the mirrored upper half (bins 0 and hop keep their values).
TEST(AspSpecialSuppressors, GratingSuppressorMatchesTheNumpyModel) {
  const int bins = 513, len = 1024;
  objNSMMSE* ns = asp_ns_init_api(512, 48000, 1, 0, 0, nullptr, 0);
  ASSERT_NE(ns, nullptr);
  ASSERT_EQ(asp_ns_reset_api(ns), 0);
  // Amplitude of the 2-6 kHz bins against the 0.2-2 kHz ones (86 against
  // 38 bins): ratios of about 2.3, 0.6, 0.36, 0.25 and 0.05; bins below 0.2 kHz
  // and above 6 kHz are loud and must not count. The last two frames are
  // flat, with ratios of 0.39 and 0.195 just below the thresholds.
  const float high[] = {1.0f, 0.55f, 0.4f, 0.15f, 0.15f, 1.0f, 0.4f, 0.33f, 0.15f, 0.4151f, 0.2935f};
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(0.8f, 1.2f);
  std::vector<float> in, out;
  in.insert(in.end(), ns->grating_weight, ns->grating_weight + bins);
  for (size_t f = 0; f < sizeof(high) / sizeof(high[0]); ++f) {
    const float h = high[f];
    std::vector<float> amp(bins);
    for (int k = 0; k < bins; ++k) {
      const float jitter = f < 9 ? u(rng) : 1.0f;
      amp[k] = 1e6f * jitter * (k < 4 || k >= 128 ? 30.0f : (k >= 42 ? h : 1.0f));
    }
    NsRandomSpectrum(ns, rng, amp);
    NsAppend(in, ns->spec_re, len);
    NsAppend(in, ns->spec_im, len);
    out.push_back(asp_grating_noise_suppress(ns));
    out.push_back(ns->grating_level);
    NsAppend(out, ns->spec_re, len);
    NsAppend(out, ns->spec_im, len);
  }
  asp_ns_uninit_api(ns);
  const std::string dir = asp_test::ScratchDir();
  asp_test::WriteFloats(dir + "/grating_in.f32", in);
  asp_test::WriteFloats(dir + "/grating_out.f32", out);
  const std::string report = asp_test::RunPython(
      "import numpy as np\n"
      "B, L, H = 513, 1024, 512\n"
      "rd = lambda n: np.fromfile('" + dir + "/grating_' + n + '.f32', np.float32)\n"
      "x = rd('in'); w = x[:B].astype(np.float64); ins = x[B:].reshape(-1, 2, L); F = len(ins)\n"
      "outs = rd('out').reshape(F, -1).astype(np.float64)\n"
      "lev = 0.0; msg = []; seen = set()\n"
      "for f in range(F):\n"
      "  re = ins[f, 0].astype(np.float64); im = ins[f, 1].astype(np.float64)\n"
      "  E = lambda a, b: np.sum(re[a:b] ** 2 + im[a:b] ** 2)\n"
      "  r = E(L // 24, L // 8) / (E(L // 240, L // 24) + 214748.359375)\n"
      "  seen.add(0 if r > 0.4 else 1 if r > 0.2 else 2)\n"
      "  if f >= 9 and not (0.38 < r < 0.4 or 0.19 < r < 0.2): msg.append('flat frame %d ratio %r' % (f, r))\n"
      "  lev = float(np.float32(0.75 * lev + 0.25 if r > 0.4 else 0.95 * lev + (0.05 if r > 0.2 else 0.0)))\n"
      "  k = np.arange(1, H); g = w[k] * lev + (1 - lev)\n"
      "  re[k] *= g; im[k] *= g; re[L - k] = re[k]; im[L - k] = -im[k]\n"
      "  o = outs[f]\n"
      "  if abs(o[0] - lev) > 1e-6 or abs(o[1] - lev) > 1e-6: msg.append('frame %d level %r %r != %r' % (f, o[0], o[1], lev))\n"
      "  for name, got, want in (('spec_re', o[2:2 + L], re), ('spec_im', o[2 + L:], im)):\n"
      "    bad = np.flatnonzero(np.abs(got - want) > 1e-4 * np.maximum(np.abs(want), 1.0))\n"
      "    if len(bad): msg.append('frame %d %s: %d differ, first bin %d: %r != %r' % (f, name, len(bad), bad[0], got[bad[0]], want[bad[0]]))\n"
      "if seen != {0, 1, 2}: msg.append('fixture ratios cover only %r' % seen)\n"
      "if not (w[1:H] < 0.9).any(): msg.append('weights never attenuate')\n"
      "print('\\n'.join(msg) if msg else 'ok')\n");
  EXPECT_EQ(report, "ok\n") << report;
}

// The overlap-add keeps the frame's second half for the next call, and the
// limit holds exactly at 2^31 on either side.
TEST(AspSpecialSuppressors, OverlapAddCarriesTheSecondHalf) {
  objNSMMSE* ns = asp_ns_init_api(512, 48000, 1, 0, 0, nullptr, 0);
  ASSERT_NE(ns, nullptr);
  ASSERT_EQ(asp_ns_reset_api(ns), 0);
  for (int i = 0; i < 1024; ++i) ns->spec_re[i] = i < 512 ? 0.0f : 1000.0f + i;
  std::vector<float> out(512);
  asp_ola_and_limit(ns, out.data());
  for (int i = 0; i < 512; ++i) ns->spec_re[i] = 0.5f * i;
  ns->spec_re[7] = 3.0e9f;
  ns->spec_re[9] = -3.0e9f;
  asp_ola_and_limit(ns, out.data());
  for (int i = 0; i < 512; ++i) {
    const float want = i == 7 ? 2147483648.0f : i == 9 ? -2147483648.0f : 1512.0f + 1.5f * i;
    ASSERT_EQ(out[i], want) << "sample " << i;
  }
  asp_ns_uninit_api(ns);
}

// The log-spectral-amplitude gain of every estimator type, seven frames each,
// against a numpy model of the estimator with scipy's exponential integral
// in place of the table: the per-bin gain and its floor, the start-up rule,
// dd_prev, the smoothed power, the band smoothing of the type and the gain
// applied to the spectrum with its mirrored upper half. The a-priori SNR of
// each frame is low or high in the 0-2 kHz and 2-8 kHz regions by turns, so
// both outcomes of the type-0 region test are seen. The Wiener gain runs on
// the same frames for types 0 and 3: no cap on the floor factor, no start-up
// rule, and band smoothing only for type 0.
TEST(AspNoiseSuppression, LogSpectralGainMatchesTheNumpyModel) {
  const int bins = 513, len = 1024, frames = 7;
  const int counts[frames] = {19, 20, 21, 22, 40, 41, 42};
  const float lo_scale[frames] = {3, 100, 3, 100, 3, 3, 3};
  const float hi_scale[frames] = {3, 3, 100, 100, 3, 3, 3};
  const std::string dir = asp_test::ScratchDir();
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::normal_distribution<float> nd(0.0f, 1.0f);
  auto logu = [&](float lo, float hi) { return lo * std::pow(hi / lo, u(rng)); };
  for (int run = 0; run < 7; ++run) {
    const bool wiener = run >= 5;
    const int type = wiener ? (run - 5) * 3 : run;
    objNSMMSE* ns = asp_ns_init_api(512, 48000, static_cast<int16_t>(type), 0, 0, nullptr, 0);
    ASSERT_NE(ns, nullptr);
    ASSERT_EQ(asp_ns_reset_api(ns), 0);
    const std::string p = dir + "/lsa" + std::to_string(run) + "_";
    asp_test::WriteFloats(p + "floor.f32", std::vector<float>(ns->gain_floor, ns->gain_floor + bins));
    asp_test::WriteFloats(p + "bg0.f32", std::vector<float>(ns->band_gain, ns->band_gain + 21));
    std::vector<float> in, out;
    for (int f = 0; f < frames; ++f) {
      for (int k = 0; k < bins; ++k) {
        const float s = k < 42 ? lo_scale[f] : (k < 170 ? hi_scale[f] : 30.0f);
        ns->xi[k] = s * logu(0.01f, 1.0f);
        ns->v[k] = -0.5f + 7.0f * u(rng);
        ns->gamma[k] = logu(0.1f, 100.0f);
        ns->power[k] = logu(1e6f, 1e14f);
        ns->noise[k] = ns->power[k] * logu(1e-3f, 1e2f);
        // The last frame's 2-8 kHz region is of high SNR up to 6 kHz and
        // silent from there to 8 kHz: low over the whole region.
        if (f == 6 && k >= 42 && k < 170) ns->xi[k] = k < 146 ? 5.2f + 0.3f * u(rng) : 0.01f;
      }
      // Gains of exactly the smoothing thresholds 0.8, 0.95 and 0.98.
      const float exact_xi[] = {4.0f, 19.0f, 49.0f};
      for (int i = 0; i < 9; ++i) {
        const int k = (i < 3 ? 12 : i < 6 ? 60 : 150) + i % 3;
        ns->xi[k] = exact_xi[i % 3];
        ns->v[k] = 6.0f;
        ns->noise[k] = ns->power[k] * 1e-6f;
      }
      // The ends of the table and the limits of the rule.
      const float edge_v[] = {0.1f, 5.0f, 0.05f, -1.0f, 0.0f, 0.19999f, 0.2f, 4.9999f, 5.0001f};
      for (int i = 0; i < 9; ++i) ns->v[50 + 7 * i] = edge_v[i];
      for (int k = 0; k < len; ++k) {
        ns->spec_re[k] = 1e7f * nd(rng);
        ns->spec_im[k] = 1e7f * nd(rng);
      }
      ns->frame_count = counts[f];
      for (float* a : {ns->xi, ns->v, ns->gamma, ns->power, ns->noise}) in.insert(in.end(), a, a + bins);
      in.insert(in.end(), ns->spec_re, ns->spec_re + len);
      in.insert(in.end(), ns->spec_im, ns->spec_im + len);
      if (wiener) {
        asp_ns_wf_gain(ns);
      } else {
        asp_ns_mmse_gain(ns);
      }
      for (float* a : {ns->gain, ns->dd_prev, ns->power_avg}) out.insert(out.end(), a, a + bins);
      out.insert(out.end(), ns->band_gain, ns->band_gain + 21);
      out.insert(out.end(), ns->spec_re, ns->spec_re + len);
      out.insert(out.end(), ns->spec_im, ns->spec_im + len);
    }
    asp_test::WriteFloats(p + "in.f32", in);
    asp_test::WriteFloats(p + "out.f32", out);
    asp_ns_uninit_api(ns);
  }
  const std::string report = asp_test::RunPython(
      "import numpy as np\n"
      "from scipy.special import exp1\n"
      "B, L, H, F, eps = 513, 1024, 512, 7, np.float32(214748.359375)\n"
      "counts = [19, 20, 21, 22, 40, 41, 42]\n"
      "f32 = lambda a: np.asarray(a, np.float32).astype(np.float64)\n"
      "E1 = exp1(0.1 * np.arange(1, 51)).astype(np.float32).astype(np.float64)\n"
      "fixed = [4, 5, 7, 9, 11, 14, 17, 22, 27, 34, 43, 54, 68, 86, 108, 137, 172, 217, 273, 344, 433]\n"
      "hz = [0, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600, 8000]\n"
      "e0 = [int(f * L / 48000) for f in hz]\n"
      "msg = []\n"
      "def close(name, a, b, rtol, atol=0.0):\n"
      "  bad = np.flatnonzero(~np.isclose(a, b, rtol=rtol, atol=atol))\n"
      "  if len(bad): msg.append('%s: %d differ, first at %d: %r != %r' % (name, len(bad), bad[0], a[bad[0]], b[bad[0]]))\n"
      "def smooth(g, bg, j, lo, hi, keep, w):\n"
      "  if hi <= lo: return\n"
      "  bg[j] = np.float32(keep * bg[j] + w * np.mean(g[lo:hi]))\n"
      "seen = {'low0': 0, 'high0': 0, 'snr0': 0, 'startup': 0, 'capped': 0, 'above1': 0}\n"
      "for r in range(7):\n"
      "  wf = r >= 5; t = (r - 5) * 3 if wf else r\n"
      "  d = '" + dir + "/lsa%d_' % r\n"
      "  rd = lambda n: np.fromfile(d + n + '.f32', np.float32)\n"
      "  floor = rd('floor').astype(np.float64); bg = rd('bg0').astype(np.float64)\n"
      "  ins = rd('in').reshape(F, -1); outs = rd('out').reshape(F, -1)\n"
      "  pavg = np.zeros(B)\n"
      "  for f in range(F):\n"
      "    x = ins[f].astype(np.float64)\n"
      "    xi, v, gam, P, N = (x[i * B:(i + 1) * B] for i in range(5))\n"
      "    re = x[5 * B:5 * B + L].copy(); im = x[5 * B + L:5 * B + 2 * L].copy()\n"
      "    vk = np.where(v > 0.1, v, 0.1)\n"
      "    idx = np.clip(np.trunc(10 * vk - 1).astype(int), 0, 49)\n"
      "    G = f32(np.where(vk > 5, f32(xi / (xi + 1)), xi / (xi + 1) * np.exp(0.5 * E1[idx])))\n"
      "    pavg = 0.8 * pavg + 0.2 * P\n"
      "    fac = np.sqrt(N / (pavg + eps))\n"
      "    fl = (fac if wf else np.minimum(4, fac)) * floor\n"
      "    startup = not wf and 1 <= t <= 4 and counts[f] <= 20\n"
      "    u = xi / (xi + 1)\n"
      "    g = fl.copy() if startup else np.maximum(u if wf else G, fl)\n"
      "    seen['startup'] += startup; seen['capped'] += int(np.sum(fac > 4)); seen['above1'] += int(np.sum(g > 1))\n"
      "    g = f32(np.minimum(g, 1))\n"
      "    dd = u * u * gam if wf else G * G * gam\n"
      "    if t == 0:\n"
      "      m = np.minimum(xi, 10)\n"
      "      seen['snr0'] += int(np.mean(m[0:L // 24]) >= 5) * int(np.mean(m[L // 24:L // 6]) >= 5)\n"
      "      if np.mean(m[0:L // 24]) < 5:\n"
      "        seen['low0'] += 1\n"
      "        for j in range(7): smooth(g, bg, j, e0[j], e0[j + 1], 0.9, 0.1); s = slice(e0[j], e0[j + 1]); g[s] = np.where(g[s] < f32(0.98), bg[j], g[s])\n"
      "      if np.mean(m[L // 24:L // 6]) < 5:\n"
      "        seen['high0'] += 1\n"
      "        for j in range(7, 11): smooth(g, bg, j, e0[j], e0[j + 1], 0.9, 0.1); s = slice(e0[j], e0[j + 1]); g[s] = np.where(g[s] < f32(0.98), bg[j], g[s])\n"
      "    elif t == 3 and not wf:\n"
      "      for j in range(20):\n"
      "        s = slice(fixed[j], fixed[j + 1]); smooth(g, bg, j, fixed[j], fixed[j + 1], 0.9, 0.1); g[s] = np.where(g[s] < f32(0.95), bg[j], g[s])\n"
      "    elif t == 4 and not wf:\n"
      "      for j in range(20):\n"
      "        s = slice(fixed[j], fixed[j + 1]); sel = g[s] < f32(0.8)\n"
      "        if sel.any(): bg[j] = np.float32(0.8 * bg[j] + 0.2 * np.mean(g[s][sel])); g[s] = np.where(sel, bg[j], g[s])\n"
      "    re[:H + 1] *= g[:H + 1]; im[:H + 1] *= g[:H + 1]\n"
      "    k = np.arange(1, H); re[L - k] = re[k]; im[L - k] = -im[k]\n"
      "    o = outs[f].astype(np.float64)\n"
      "    tag = '%s type %d frame %d ' % ('wiener' if wf else 'lsa', t, f)\n"
      "    close(tag + 'gain', o[0:B], g, 2e-5, 1e-9)\n"
      "    close(tag + 'dd_prev', o[B:2 * B], dd, 2e-5, 1e-9)\n"
      "    close(tag + 'power_avg', o[2 * B:3 * B], pavg, 1e-5)\n"
      "    close(tag + 'band_gain', o[3 * B:3 * B + 21], bg, 2e-5, 1e-9)\n"
      "    close(tag + 'spec_re', o[3 * B + 21:3 * B + 21 + L], re, 2e-5, 1e-3)\n"
      "    close(tag + 'spec_im', o[3 * B + 21 + L:], im, 2e-5, 1e-3)\n"
      "for n in seen:\n"
      "  if seen[n] == 0: msg.append('fixture never shows ' + n)\n"
      "print('\\n'.join(msg) if msg else 'ok')\n");
  EXPECT_EQ(report, "ok\n") << report;
}

}  // namespace
