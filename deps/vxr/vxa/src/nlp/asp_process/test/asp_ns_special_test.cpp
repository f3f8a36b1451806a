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

}  // namespace
