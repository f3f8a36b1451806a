/*
 * Compares the resampler with the Python package resampy, first its filter tables and 3:1 weights,
 * then its output on a chirp and on noise. Helpers generate a signal, wrap it in an audio object,
 * run the general or the 3:1 path and copy the result back into a vector, while Python works on
 * the same samples through files in the scratch directory. Both sides must use the same filter
 * settings, so the zero count, beta and rolloff in the Python text have to stay in step with the
 * tables. Further tests cover equal rates, unknown filters, short or missing buffers, interleaved
 * channels and framing.
 */
#include "resample/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "audio_test_util.h"

using audio_test::ScratchDir;

namespace {

constexpr double kBestBeta = 14.769656459379492;
constexpr double kFastBeta = 8.555504641634386;

void WriteFloats(const std::string& path, const std::vector<float>& v) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

// The generator restarts from the same seed on each call, so equal arguments give equal samples.
// The comparison with resampy relies on this: it writes a signal to disk in one loop and builds it
// again in the next. Any kind other than "chirp" gives noise.
std::vector<float> Signal(const std::string& kind, int n, int rate) {
  std::vector<float> x(static_cast<size_t>(n));
  unsigned s = 12345;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    if (kind == "chirp") {
      // 50 Hz to just under the rate's Nyquist over the signal.
      const double f1 = 0.49 * rate;
      const double dur = static_cast<double>(n) / rate;
      // The phase is the integral of a frequency that rises linearly from 50 Hz to f1. At 44100 Hz
      // f1 is 21609, just under the 22050 limit, so downsampling has to filter out much of the
      // sweep.
      x[static_cast<size_t>(i)] = static_cast<float>(0.8 * std::sin(2 * M_PI * (50 * t + (f1 - 50) * t * t / (2 * dur))));
    } else {
      s = s * 1664525U + 1013904223U;
      // The shift leaves 23 bits, 0 to 2^23 - 1. Subtracting and then dividing by 2^22 maps them
      // to [-1, 1) with no rounding in float.
      x[static_cast<size_t>(i)] = static_cast<float>(static_cast<int>(s >> 9) - (1 << 22)) / static_cast<float>(1 << 22);
    }
  }
  return x;
}

// The vector holds the samples of all channels interleaved, so its size times 4 is the whole byte
// count whatever the channel number. The caller has to release the object with AudioObjDestroy.
vxa::nlp::AudioObj Make(const std::vector<float>& x, int rate, int channels) {
  vxa::nlp::AudioAttr a;
  a.data_type = 0;
  a.sample_rate = rate;
  a.channel = channels;
  a.data_bytes = static_cast<uint32_t>(x.size() * 4);
  vxa::nlp::AudioObj o = vxa::nlp::AudioObjCreate(a);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!x.empty()) {
    std::memcpy(o.data, x.data(), x.size() * 4);
  }
  return o;
}

std::vector<float> Floats(const vxa::nlp::AudioObj& o) {
  std::vector<float> v(o.attr.data_bytes / 4);
  if (!v.empty()) {
    std::memcpy(v.data(), o.data, v.size() * 4);
  }
  return v;
}

// Runs one conversion and returns the output samples. The return code is checked with EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::vector<float> Resample(const std::vector<float>& x, int from, int to, vxa::nlp::AudioResampleType type,
                            bool lite = false, int channels = 1) {
  vxa::nlp::AudioObj in = Make(x, from, channels);
  vxa::nlp::AudioAttr oa = in.attr;
  oa.sample_rate = to;
  // The sample count is cut to a whole number before it is turned into bytes: 9000 samples from
  // 16000 to 44100 Hz give 24806.25, so 24806 floats. The count covers all channels together, so a
  // stereo input should divide evenly, as 6000 to 2000 does at 3:1.
  oa.data_bytes = static_cast<uint32_t>(static_cast<double>(x.size()) * to / from) * 4;
  vxa::nlp::AudioObj out = vxa::nlp::AudioObjCreate(oa);
  const int rc = lite ? vxa::nlp::LibrosaResampleLite(in, out, type) : vxa::nlp::LibrosaResample(in, out, type);
  EXPECT_EQ(rc, 0);
  // The samples are copied out first because the buffer belongs to the object destroyed below.
  std::vector<float> y = Floats(out);
  vxa::nlp::AudioObjDestroy(in);
  vxa::nlp::AudioObjDestroy(out);
  return y;
}

// The reference resampler run with the same filter: its public call, and
// its kernel at the time positions of a time register that adds the
// increment once per output (the public call multiplies instead, which can
// land an output a rounding away on the other side of an input sample).
const char* kResampy =
    "import numpy as np, resampy, scipy.signal as ss\n"
    "from resampy.filters import sinc_window\n"
    "from resampy.interpn import resample_f_s\n"
    "def run(path, sr, sr_new, zeros, beta, rolloff, out):\n"
    "    x = np.fromfile(path, dtype=np.float32)\n"
    "    win = lambda n: ss.get_window(('kaiser', beta), n, fftbins=False)\n"
    "    y = resampy.resample(x, sr, sr_new, filter='sinc_window', num_zeros=zeros, precision=9,\n"
    "                         window=win, rolloff=rolloff)\n"
    "    y.astype(np.float32).tofile(out + '.api')\n"
    "    ratio = float(sr_new) / sr\n"
    "    w, _, _ = sinc_window(num_zeros=zeros, precision=9, window=win, rolloff=rolloff)\n"
    "    if ratio < 1: w = ratio * w\n"
    "    d = np.diff(w, append=w[-1])\n"
    "    t, inc, ts = 0.0, 1.0 / ratio, []\n"
    "    for _ in range(y.size):\n"
    "        ts.append(t); t += inc\n"
    "    k = np.zeros(len(ts), dtype=np.float32)\n"
    "    resample_f_s(x, np.array(ts), w, d, 512, min(1.0, ratio), k)\n"
    "    k.astype(np.float32).tofile(out)\n";

}  // namespace

// The tables are the sinc windows of the resampler's own formula.
TEST(Resample, FilterTablesMatchTheReferenceSincWindow) {
  const auto& best = vxa::nlp::kKaiserBestFilter;
  const auto& fast = vxa::nlp::kKaiserFastFilter;
  // The window has 2^9 = 512 steps per zero crossing plus the end point: 64 * 512 + 1 = 32769 and
  // 16 * 512 + 1 = 8193.
  ASSERT_EQ(best.size(), 32769U);
  ASSERT_EQ(fast.size(), 8193U);
  // At the centre both the sinc and the Kaiser window are 1, which leaves the rolloff itself as
  // the first entry.
  EXPECT_DOUBLE_EQ(best[0], 0.94759372);
  EXPECT_DOUBLE_EQ(best[512], 0.05207911);
  EXPECT_DOUBLE_EQ(best.back(), 2e-08);
  EXPECT_DOUBLE_EQ(fast[0], 0.85);
  EXPECT_DOUBLE_EQ(fast.back(), -2.629e-05);
  WriteFloats(ScratchDir() + "/dummy", {});
  const std::string out = audio_test::RunPython(
      "import numpy as np, scipy.signal as ss\n"
      "from resampy.filters import sinc_window\n"
      "for z, b, r, name in [(64, 14.769656459379492, 0.9475937167399596, 'best'), (16, 8.555504641634386, 0.85, 'fast')]:\n"
      "    w, _, _ = sinc_window(num_zeros=z, precision=9, window=lambda n: ss.get_window(('kaiser', b), n, fftbins=False), rolloff=r)\n"
      "    w.astype('<f8').tofile('" + ScratchDir() + "/' + name + '.f64')\n");
  for (const auto* name : {"best", "fast"}) {
    SCOPED_TRACE(name);
    const auto ref = audio_test::ReadRaw<double>(ScratchDir() + "/" + name + ".f64");
    const auto& table = std::string(name) == "best" ? best : fast;
    ASSERT_EQ(ref.size(), table.size());
    for (size_t i = 0; i < ref.size(); ++i) {
      // The table entries are rounded to 8 decimals, so they may be off by half a unit, 5e-9; the
      // bound adds a little slack.
      ASSERT_NEAR(table[i], ref[i], 5.1e-9) << i;
    }
  }
  // The 3:1 weights: every entry read from the reference window at the
  // positions a ratio of exactly one third lands on.
  audio_test::RunPython(
      "import numpy as np, scipy.signal as ss\n"
      "from resampy.filters import sinc_window\n"
      "for z, b, r, c, name in [(64, 14.769656459379492, 0.9475937167399596, 192, 'best'), (16, 8.555504641634386, 0.85, 48, 'fast')]:\n"
      "    w, _, _ = sinc_window(num_zeros=z, precision=9, window=lambda n: ss.get_window(('kaiser', b), n, fftbins=False), rolloff=r)\n"
      "    w = np.round(w * 1e8) / 1e8\n"
      "    first = w[170 * np.arange(c)] / 3\n"
      "    k = np.arange(c - 1)\n"
      "    second = np.append((w[170 + 170 * k] + 2.0 / 3 * (w[171 + 170 * k] - w[170 + 170 * k])) / 3, 0.0)\n"
      "    np.concatenate([first, second]).astype('<f8').tofile('" + ScratchDir() + "/' + name + '.w64')\n");
  // Holds one filter's two weight arrays for the 3:1 path. Each output has two wings, one starting
  // at the centre of the window and one 170 2/3 entries away, and both step by 170 entries.
  struct WeightCase {
    const char* name;
    const float* first;
    const float* second;
    size_t count;
  };
  const WeightCase weights[] = {
      {"best", vxa::nlp::kBestFirstPartWeight, vxa::nlp::kBestSecondPartWeight,
       sizeof(vxa::nlp::kBestFirstPartWeight) / sizeof(float)},
      {"fast", vxa::nlp::kFastFirstPartWeight, vxa::nlp::kFastSecondPartWeight,
       sizeof(vxa::nlp::kFastFirstPartWeight) / sizeof(float)},
  };
  for (const auto& c : weights) {
    SCOPED_TRACE(c.name);
    const auto ref = audio_test::ReadRaw<double>(ScratchDir() + "/" + c.name + ".w64");
    // The file holds the first wing and then the second, so the second starts at c.count. With 192
    // weights per wing that makes 384 values.
    ASSERT_EQ(ref.size(), 2 * c.count);
    for (size_t i = 0; i < c.count; ++i) {
      // The weights are floats compared with doubles. Near the largest, 0.9476 / 3 = 0.316,
      // neighbouring floats lie about 3e-8 apart, so the bound is one such step.
      ASSERT_NEAR(c.first[i], ref[i], 3e-8) << i;
      ASSERT_NEAR(c.second[i], ref[c.count + i], 3e-8) << i;
    }
    // The second wing starts further out and has one step fewer inside the table: (32769 - 170) /
    // 170 gives 191 against 192 for the first. The spare last slot must be zero so that both wings
    // can be summed over the same count.
    EXPECT_EQ(c.second[c.count - 1], 0.F);
  }
  // The count above was taken from the first array alone, so the length of the second is checked
  // here.
  EXPECT_EQ(sizeof(vxa::nlp::kBestSecondPartWeight), 192 * sizeof(float));
  EXPECT_EQ(sizeof(vxa::nlp::kFastSecondPartWeight), 48 * sizeof(float));
  (void)kBestBeta;
  (void)kFastBeta;
}

// Both filters at up- and down-sampling ratios, on a chirp and on noise,
// against the reference resampler run with the same filter.
TEST(Resample, AgreesWithResampy) {
  struct Case {
    const char* signal;
    int from;
    int to;
    vxa::nlp::AudioResampleType type;
  };
  const std::vector<Case> cases = {
      {"chirp", 44100, 22050, vxa::nlp::kResampleBest}, {"noise", 44100, 22050, vxa::nlp::kResampleFast},
      {"noise", 22050, 44100, vxa::nlp::kResampleBest}, {"chirp", 16000, 44100, vxa::nlp::kResampleFast},
      {"noise", 48000, 44100, vxa::nlp::kResampleBest}, {"chirp", 44100, 16000, vxa::nlp::kResampleBest},
  };
  // All runs are added to one program, so Python and its imports start just once. The inputs are
  // written in the same loop and are therefore in place before it runs.
  std::string program = kResampy;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string in = ScratchDir() + "/rs_in" + std::to_string(i);
    WriteFloats(in, Signal(c.signal, 9000, c.from));
    // The three numbers are zero count, beta and rolloff. They must describe the same window as
    // the table that c.type selects, or the outputs would differ by far more than the bound.
    const bool best = c.type == vxa::nlp::kResampleBest;
    program += "run('" + in + "', " + std::to_string(c.from) + ", " + std::to_string(c.to) + ", " +
               (best ? "64, 14.769656459379492, 0.9475937167399596" : "16, 8.555504641634386, 0.85") + ", '" +
               in + ".out')\n";
  }
  audio_test::RunPython(program);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.signal) + " " + std::to_string(c.from) + "->" + std::to_string(c.to));
    const std::vector<float> x = Signal(c.signal, 9000, c.from);
    const std::vector<float> y = Resample(x, c.from, c.to, c.type);
    const std::string base = ScratchDir() + "/rs_in" + std::to_string(i) + ".out";
    const auto kernel = audio_test::ReadRaw<float>(base);
    const auto api = audio_test::ReadRaw<float>(base + ".api");
    // Equal sizes also confirm that resampy cuts the output length the same way, for example 9000
    // * 44100 / 48000 = 8268.75 to 8268.
    ASSERT_EQ(y.size(), kernel.size());
    ASSERT_EQ(y.size(), api.size());
    double worst_kernel = 0;
    double worst_api = 0;
    for (size_t k = 0; k < y.size(); ++k) {
      worst_kernel = std::max(worst_kernel, std::fabs(static_cast<double>(y[k]) - kernel[k]));
      worst_api = std::max(worst_api, std::fabs(static_cast<double>(y[k]) - api[k]));
    }
    EXPECT_LT(worst_kernel, 2e-5);
    // Where the table step is a whole number both time grids agree.
    if (512 * c.to % c.from == 0 || c.to > c.from) {
      // From 44100 to 22050 the step is 512 / 2 = 256 and the check applies. From 48000 to 44100
      // it is 470.4, so a time that is a rounding away picks other table entries, and only the
      // kernel comparison holds.
      EXPECT_LT(worst_api, 2e-5);
    }
  }
}

TEST(Resample, EqualRatesCopyAndUnknownFilterIsSilent) {
  const std::vector<float> x = Signal("noise", 300, 8000);
  EXPECT_EQ(Resample(x, 8000, 8000, vxa::nlp::kResampleBest), x);
  // With equal rates the samples are copied whatever the filter, so even a type outside the enum
  // gives the input back.
  EXPECT_EQ(Resample(x, 8000, 8000, static_cast<vxa::nlp::AudioResampleType>(2)), x);
  // With different rates an unknown type still returns 0, as Resample checks, but the 300 * 4000 /
  // 8000 = 150 output samples are all zero.
  const std::vector<float> silent = Resample(x, 8000, 4000, static_cast<vxa::nlp::AudioResampleType>(2));
  ASSERT_EQ(silent.size(), 150U);
  for (float v : silent) {
    ASSERT_EQ(v, 0.F);
  }
  // An output smaller than the kernel's count is not written past.
  vxa::nlp::AudioObj in = Make(x, 8000, 1);
  vxa::nlp::AudioAttr oa = in.attr;
  oa.sample_rate = 4000;
  // Room for 10 floats, while 300 samples at half the rate would make 150.
  oa.data_bytes = 40;
  vxa::nlp::AudioObj out = vxa::nlp::AudioObjCreate(oa);
  EXPECT_EQ(vxa::nlp::LibrosaResample(in, out, vxa::nlp::kResampleBest), 0);
  vxa::nlp::AudioObjDestroy(in);
  // An input that names samples but holds no buffer gives silence, not a read through null.
  vxa::nlp::AudioObj hollow;
  // 80 bytes are 20 samples, which at half the rate fill the 10 floats of out exactly. The object
  // was not made by AudioObjCreate and is not destroyed.
  hollow.attr = oa;
  hollow.attr.sample_rate = 8000;
  hollow.attr.data_bytes = 80;
  // Filling the output with a non-zero byte first proves that the zeros found afterwards were
  // written by the call and not left over.
  std::fill(out.data, out.data + oa.data_bytes, static_cast<uint8_t>(0x7f));
  EXPECT_EQ(vxa::nlp::LibrosaResample(hollow, out, vxa::nlp::kResampleBest), 0);
  EXPECT_TRUE(std::all_of(out.data, out.data + oa.data_bytes, [](uint8_t b) { return b == 0; }));
  vxa::nlp::AudioObjDestroy(out);
}

// The 3:1 path gives the general path's samples, per channel.
TEST(Resample, LiteThirdsTheRateLikeTheGeneralPath) {
  for (auto type : {vxa::nlp::kResampleBest, vxa::nlp::kResampleFast}) {
    SCOPED_TRACE(type);
    // The channels carry different signals, so samples swapped or mixed between them would show up
    // against the mono runs.
    const std::vector<float> left = Signal("chirp", 3000, 48000);
    const std::vector<float> right = Signal("noise", 3000, 48000);
    std::vector<float> stereo(6000);
    for (size_t i = 0; i < 3000; ++i) {
      stereo[2 * i] = left[i];
      stereo[2 * i + 1] = right[i];
    }
    // 6000 interleaved values become 2000, that is 1000 frames of two channels, each compared with
    // its own mono run through the general path.
    const std::vector<float> y = Resample(stereo, 48000, 16000, type, true, 2);
    const std::vector<float> yl = Resample(left, 48000, 16000, type);
    const std::vector<float> yr = Resample(right, 48000, 16000, type);
    ASSERT_EQ(y.size(), 2000U);
    for (size_t i = 0; i < 1000; ++i) {
      ASSERT_NEAR(y[2 * i], yl[i], 2e-6) << i;
      ASSERT_NEAR(y[2 * i + 1], yr[i], 2e-6) << i;
    }
  }
  vxa::nlp::AudioObj in = Make(std::vector<float>(100, 1.F), 44100, 1);
  vxa::nlp::AudioAttr oa = in.attr;
  oa.sample_rate = 22050;
  vxa::nlp::AudioObj out = vxa::nlp::AudioObjCreate(oa);
  // 44100 to 22050 is 2:1, and the lite path refuses any ratio but 3:1.
  EXPECT_EQ(vxa::nlp::LibrosaResampleLite(in, out, vxa::nlp::kResampleBest), -1);
  vxa::nlp::AudioObjDestroy(in);
  vxa::nlp::AudioObjDestroy(out);
  float x[4] = {};
  float yy[4] = {};
  EXPECT_EQ(vxa::nlp::ResampleKernelLite(x, yy, 1.F / 3, vxa::nlp::kBestFirstPartWeight,
                                         vxa::nlp::kBestSecondPartWeight, 4, 32769, 191, 512, 1),
            -1);
}

TEST(Resample, FrameLaysOutByPositionInTheFrame) {
  std::vector<float> x(10);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(i);
  }
  std::vector<std::vector<float>> frames;
  // Ten samples in frames of 4 with a hop of 2 give (10 - 4) / 2 + 1 = 4 frames, starting at 0, 2,
  // 4 and 6. The outer index is the position inside a frame, so frames[1] collects samples 1, 3, 5
  // and 7.
  ASSERT_EQ(vxa::nlp::Util::Frame(x, frames, 4, 2), 0);
  ASSERT_EQ(frames.size(), 4U);
  EXPECT_EQ(frames[1], (std::vector<float>{1, 3, 5, 7}));
  EXPECT_EQ(frames[3], (std::vector<float>{3, 5, 7, 9}));
  std::vector<std::vector<float>> one;
  // One single frame tells the two axes apart: four positions outside, one frame inside.
  ASSERT_EQ(vxa::nlp::Util::Frame(std::vector<float>(4), one, 4, 3), 0);
  EXPECT_EQ(one.size(), 4U);
  EXPECT_EQ(one[0].size(), 1U);
  std::vector<std::vector<float>> none;
  // A signal shorter than a frame and a hop of zero are errors, while a frame length of zero
  // succeeds with nothing to lay out. The vector stays empty through all three calls.
  EXPECT_EQ(vxa::nlp::Util::Frame(std::vector<float>(3), none, 4, 1), -1);
  EXPECT_EQ(vxa::nlp::Util::Frame(x, none, 4, 0), -1);
  EXPECT_EQ(vxa::nlp::Util::Frame(x, none, 0, 1), 0);
  EXPECT_TRUE(none.empty());
}
