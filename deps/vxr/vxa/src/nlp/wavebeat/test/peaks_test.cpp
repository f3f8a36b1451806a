/*
 * Checks peak picking and the beat selection built on it. The first test sends one batch of curves
 * to scipy and to FindPeaks and requires identical indices; the others use small hand-made curves
 * whose answers can be worked out on paper. Curves and scipy results travel as text, so their
 * order in the generated program and in the reading loop must match.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "audio_test_util.h"
#include "wavebeat_util.h"

namespace {

struct PeakCase {
  const char* what;
  std::vector<float> x;
  float height;
  float distance;
};

std::string PyList(const std::vector<float>& x) {
  std::ostringstream s;
  // Nine significant digits are enough for a float to survive the trip through text unchanged, so
  // both sides see the same samples.
  s.precision(9);
  s << "[";
  for (float v : x) {
    if (std::isnan(v)) {
      s << "float('nan'),";
    } else {
      s << v << ",";
    }
  }
  s << "]";
  return s.str();
}

std::vector<float> Noise(int n, unsigned seed) {
  std::vector<float> x(static_cast<size_t>(n));
  unsigned s = seed;
  for (auto& v : x) {
    // The unsigned product wraps modulo 2^32, which makes the sequence repeatable. The upper 24
    // bits divided by 2^24 fit a float exactly and lie in [0, 1): seed 1 gives 1103527590, then
    // 4310654 / 16777216, about 0.257.
    s = s * 1103515245U + 12345U;
    v = static_cast<float>(s >> 8) / 16777216.F;
  }
  return x;
}

}  // namespace

// The same peaks as scipy.signal.find_peaks with height and distance.
TEST(FindPeaks, AgreesWithScipy) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The two distance cases sit on either side of the limit: peaks at 10 and 25 are 15 apart, under
  // 21.5, so the lower one goes, while 10 and 32 are exactly 22 apart and both stay.
  std::vector<PeakCase> cases = {
      {"single", {0, 1, 0}, 0.F, 0.F},
      {"plateau even", {0, 2, 2, 2, 2, 0}, 0.F, 0.F},
      {"plateau odd", {0, 1, 3, 3, 3, 1, 0}, 0.F, 0.F},
      {"plateau to the end", {0, 1, 1}, 0.F, 0.F},
      {"falling start", {1, 0, 0}, 0.F, 0.F},
      {"rising end", {0, 1, 2}, 0.F, 0.F},
      {"nan neighbours", {0, 1, nan, 2, 0, 3, nan, 0.5F, 0.2F}, 0.F, 0.F},
      {"height exact", {0, 0.5F, 0, 0.49F, 0, 0.7F, 0}, 0.5F, 0.F},
      {"distance 21.5", [] { std::vector<float> v(40, 0.F); v[10] = 1.F; v[25] = 0.6F; return v; }(), 0.F, 21.5F},
      {"distance exact 22", [] { std::vector<float> v(40, 0.F); v[10] = 1.F; v[32] = 0.6F; return v; }(), 0.F, 22.F},
      {"ties", {0, 1, 0, 1, 0, 1, 0, 1, 0}, 0.F, 3.F},
      {"noise", Noise(400, 1), 0.3F, 7.3F},
      {"noise far", Noise(600, 9), 0.6F, 43.066F},
  };
  std::string program = "import numpy as np\nfrom scipy.signal import find_peaks\nnan = float('nan')\n";
  for (const auto& c : cases) {
    program += "x = np.array(" + PyList(c.x) + ", dtype=np.float32)\n";
    // scipy rejects a distance below 1, so the 0 that means no spacing here is passed as None.
    program += "p, _ = find_peaks(x, height=" + std::to_string(c.height) + ", distance=" +
               (c.distance >= 1.F ? std::to_string(c.distance) : std::string("None")) + ")\n";
    // The count comes first, so a case without peaks still prints a 0 and the cases after it stay
    // aligned.
    program += "print(len(p), *p)\n";
  }
  const std::string out = audio_test::RunPython(program);
  std::istringstream in(out);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t n = 0;
    ASSERT_TRUE(in >> n) << out;
    std::vector<int> want(n);
    for (auto& v : want) {
      in >> v;
    }
    const auto got = vxa::wavebeat::FindPeaks(c.x, c.height, c.distance);
    EXPECT_EQ(got.first, want);
    ASSERT_EQ(got.second.size(), got.first.size());
    for (size_t i = 0; i < got.first.size(); ++i) {
      EXPECT_EQ(got.second[i], c.x[static_cast<size_t>(got.first[i])]);
    }
  }
}

TEST(FindPeaks, LocalMaximaEdges) {
  // The result holds midpoints, left edges and right edges. The plateau at 1 to 4 has its midpoint
  // at (1 + 4) / 2 = 2, rounded down; the lone peak at 6 is its own edges.
  const auto r = vxa::wavebeat::_local_maxima_1d({0, 2, 2, 2, 2, 0, 1, 0});
  ASSERT_EQ(r.size(), 3U);
  EXPECT_EQ(r[0], (std::vector<int>{2, 6}));
  EXPECT_EQ(r[1], (std::vector<int>{1, 6}));
  EXPECT_EQ(r[2], (std::vector<int>{4, 6}));
  EXPECT_TRUE(vxa::wavebeat::_local_maxima_1d({1, 2})[0].empty());
  EXPECT_EQ(vxa::wavebeat::SelectByProperty({0.9F, 0.4F, 0.6F}, 0.5F, 0.7F),
            (std::vector<bool>{true, false, true}));
}

TEST(FindBeats, NormalisesAndPicksByKind) {
  // The largest magnitude is 2, so the curve becomes 1, 0.75, 0.5, 0.49, -1 and 0.8 at the marked
  // frames. Frame 100 falls below one half for each kind; "beat" also drops 35, too close to 20,
  // and "downbeat" drops 60 as well, 40 frames after 20.
  const float fps = 86.1328125F;
  std::vector<float> curve(200, 0.F);
  curve[20] = 2.F;
  curve[35] = 1.5F;    // 15 frames after a stronger beat
  curve[60] = 1.F;     // exactly half of the largest magnitude
  curve[100] = 0.98F;  // just below half
  curve[150] = -2.F;
  curve[170] = 1.6F;
  auto times = [&](std::initializer_list<int> frames) {
    std::vector<float> t;
    for (int f : frames) {
      // The same single-precision division as the expected result needs, since the vectors are
      // compared for exact equality.
      t.push_back(static_cast<float>(f) / fps);
    }
    return t;
  };
  const auto beats = vxa::wavebeat::FindBeats(curve, curve, fps, "beat");
  ASSERT_EQ(beats.size(), 3U);
  EXPECT_EQ(beats[0], times({20}));
  EXPECT_EQ(beats[1], times({20, 60, 170}));
  EXPECT_FLOAT_EQ(beats[2][150], -1.F);
  EXPECT_EQ(vxa::wavebeat::FindBeats(curve, curve, fps, "downbeat")[1], times({20, 170}));
  EXPECT_EQ(vxa::wavebeat::FindBeats(curve, curve, fps, "other")[1], times({20, 35, 60, 170}));

  // With no magnitude to scale by, a silent curve must still give a result: no picked beats, and
  // the first frame as the place of the maximum.
  const std::vector<float> zeros(50, 0.F);
  const auto none = vxa::wavebeat::FindBeats(zeros, zeros, fps, "beat");
  EXPECT_TRUE(none[1].empty());
  EXPECT_EQ(none[0], times({0}));
  // The zeros at 11 to 29 form a plateau between two dips, a local maximum of height 0 that must
  // not count as a beat.
  std::vector<float> negative(50, 0.F);
  negative[10] = -1.F;
  negative[30] = -0.1F;
  EXPECT_TRUE(vxa::wavebeat::FindBeats(negative, negative, fps, "beat")[1].empty());
}
