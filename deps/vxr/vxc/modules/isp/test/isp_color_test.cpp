/*
 * Checks colour temperature estimates, the illuminant table and the camera-to-sRGB conversion
 * against references worked out apart from the library. For the formulas, a test runs a numpy
 * script in a scratch directory and reads its out.txt back through ReadNumbers; where matrices are
 * needed it first writes them there as raw floats. The order in which the script writes is the
 * sole link between a number and its meaning, so script and index arithmetic must change together.
 * The remaining tests compare with fixed values, with cv::transform or with a profile reduced to
 * one illuminant.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "isp/color/color.h"
#include "isp/test/isp_test_util.h"
#include "llog/log_capture.h"

namespace {

using V3u16 = cv::Vec<uint16_t, 3>;

namespace color = vxc::isp::color;

// Spaces and newlines separate numbers alike, and reading stops at the first token that is not a
// number. A file that cannot be opened gives an empty vector, so callers assert the size before
// they index.
std::vector<double> ReadNumbers(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> v;
  double d;
  while (in >> d) v.push_back(d);
  return v;
}

// The published correlated-temperature and Planckian-locus approximations,
// transcribed in numpy, against ours.
TEST(IspColour, TemperatureFormulasMatchNumpy) {
  isp_test::ScratchDir dir;
  // Writes five temperatures, one for each point, then an x y pair for each of ten temperatures.
  // The 1e-7 in the denominator has to match the library's formula for the two to agree this
  // closely.
  const char* script = R"(
def cct(x, y):
    n = -(x - 0.3366) / (y - 0.1735 + 1e-7)
    return -949.86315 + 6253.80338 * np.exp(n / 0.92159) + 28.70599 * np.exp(n / 0.20039) + 0.00004 * np.exp(n / 0.07125)
def locus(T):
    if T <= 4000: x = -0.2661239e9 / T**3 - 0.2343589e6 / T**2 + 0.8776956e3 / T + 0.179910
    else: x = -3.0258469e9 / T**3 + 2.1070379e6 / T**2 + 0.2226347e3 / T + 0.240390
    if T <= 2222: y = -1.1063814 * x**3 - 1.34811020 * x**2 + 2.18555832 * x - 0.20219683
    elif T <= 4000: y = -0.9549476 * x**3 - 1.37418593 * x**2 + 2.09137015 * x - 0.16748867
    else: y = 3.0817580 * x**3 - 5.87338670 * x**2 + 3.75112997 * x - 0.37001483
    return x, y
pts = [(0.31271, 0.32902), (0.3127, 0.3290), (0.34, 0.35), (0.44757, 0.40745), (0.2806, 0.2883)]
temps = [1667, 2000, 2222, 2500, 4000, 4001, 5000, 6500, 10000, 25000]
with open('out.txt', 'w') as f:
    for x, y in pts: f.write('%.9g\n' % cct(x, y))
    for T in temps: f.write('%.9g %.9g\n' % locus(float(T)))
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  const std::vector<double> want = ReadNumbers(dir.File("out.txt"));
  // Five temperatures and ten pairs make 25 numbers. A short file must stop the test here, since
  // the loops below index without checking.
  ASSERT_EQ(5u + 20u, want.size());
  const float pts[5][2] = {{0.31271f, 0.32902f}, {0.3127f, 0.3290f}, {0.34f, 0.35f}, {0.44757f, 0.40745f},
                           {0.2806f, 0.2883f}};
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(want[i], color::CIExyToTemperature(pts[i][0], pts[i][1]), 1e-4 * want[i]) << i;
  // D65's chromaticity lies at about 6504 K (the approximation gives 6500).
  EXPECT_NEAR(6504.0, color::CIExyToTemperature(0.31271f, 0.32902f), 5.0);
  // Same values in the same order as temps in the script. They sit on the ends of the range, 1667
  // and 25000, and on the branch limits 2222 and 4000, with 4001 just past the last.
  const float temps[] = {1667, 2000, 2222, 2500, 4000, 4001, 5000, 6500, 10000, 25000};
  for (int i = 0; i < 10; ++i) {
    const auto xy = color::TemperatureToCIExy(temps[i]);
    // Pairs start after the five temperatures: for 2500 K, i is 3, so x is want[11] and y is
    // want[12].
    EXPECT_NEAR(want[5 + 2 * i], xy.first, 1e-6) << temps[i];
    EXPECT_NEAR(want[6 + 2 * i], xy.second, 1e-6) << temps[i];
  }
  // One kelvin outside either end gives the fixed point (0.34, 0.35) and a log message instead of
  // an extrapolated value. The capture is made anew in each round, so a message from the first
  // cannot satisfy the second.
  for (float t : {1666.f, 25001.f}) {
    crv::testing::LogCapture log;
    const auto xy = color::TemperatureToCIExy(t);
    EXPECT_FLOAT_EQ(0.34f, xy.first);
    EXPECT_FLOAT_EQ(0.35f, xy.second);
    EXPECT_TRUE(log.Contains("vxc:: incorrect color temperature!"));
  }
}

TEST(IspColour, IlluminantTemperaturesAndIdentity) {
  // Every EXIF light-source code, and the unknown ones on either side.
  const float kelvin[26] = {0,    5500, 4150, 2850, 5500, 0,    0,    0,    0,    5500, 6500, 7500, 6400,
                            5050, 4150, 3525, 2925, 2850, 5500, 6500, 5500, 6500, 7500, 5000, 3200, 0};
  for (uint32_t code = 0; code < 26; ++code)
    EXPECT_EQ(kelvin[code], vxc::isp::IlluminantToTemperature(code)) << code;
  // The largest code must also give 0, which would fail if the code were used as a table index
  // without a range check.
  EXPECT_EQ(0.f, vxc::isp::IlluminantToTemperature(0xffffffffu));
  EXPECT_TRUE(vxc::isp::IsIdentity(cv::Matx<float, 3, 3>::eye()));
  cv::Matx<float, 3, 3> m = cv::Matx<float, 3, 3>::eye();
  // The check is exact: even a deviation of 1e-7 in one element means the matrix is not the
  // identity.
  m(2, 1) = 1e-7f;
  EXPECT_FALSE(vxc::isp::IsIdentity(m));
  // NaN compares false with everything, so a check that looks for a difference above some limit
  // would take this matrix for the identity.
  m(2, 1) = NAN;
  EXPECT_FALSE(vxc::isp::IsIdentity(m));
}

// A camera matrix, a white balance and a dual profile: the temperature and
// the camera-to-sRGB matrix against numpy.
TEST(IspColour, ColourMatrixAndTemperatureMatchNumpy) {
  isp_test::ScratchDir dir;
  // XYZ -> camera of a plausible sensor under A (code 17) and D65 (code 21).
  const cv::Matx<float, 3, 3> m1(0.8f, -0.2f, -0.05f, -0.45f, 1.25f, 0.2f, -0.1f, 0.2f, 0.75f);
  const cv::Matx<float, 3, 3> m2(0.7f, -0.15f, -0.1f, -0.4f, 1.2f, 0.25f, -0.05f, 0.15f, 0.6f);
  // The third white balance is the cold white of DualProfileSelectsAMatrixOutsideItsTemperatures,
  // whose estimate lies above 6500 K, so it takes the script's branch that uses m2 unblended.
  std::vector<cv::Vec3f> wbs = {{0.45f, 1.f, 0.75f}, {0.6f, 1.f, 0.5f}, {0.35f, 1.f, 0.9f}};
  std::string wb_py = "wbs = [";
  // The white balances go into the script as Python literals. to_string keeps six decimals, which
  // is ample for values with two.
  for (const auto& w : wbs) wb_py += "(" + std::to_string(w[0]) + "," + std::to_string(w[1]) + "," + std::to_string(w[2]) + "),";
  wb_py += "]\n";
  // Raw float32 files hand numpy the very bits the library gets, in the row order that reshape(3,
  // 3) expects.
  isp_test::WriteMat(dir.File("m1.raw"), cv::Mat(m1));
  isp_test::WriteMat(dir.File("m2.raw"), cv::Mat(m2));
  // Weights are linear in 1/T, being 1 at T1 and 0 at T2. At 4000 K the weight is (1/4000 -
  // 1/6500) / (1/2850 - 1/6500), about 0.49, where a blend linear in T would give 0.68. The loop
  // estimates a temperature, blends the matrices for it and finds the white point again until that
  // moves by less than 1e-7. The rows of C are scaled to sum to 1, so white stays white through
  // the matrix and its inverse.
  const std::string script = wb_py + R"(
m1 = np.fromfile('m1.raw', dtype=np.float32).reshape(3, 3).astype(np.float64)
m2 = np.fromfile('m2.raw', dtype=np.float32).reshape(3, 3).astype(np.float64)
srgb = np.array([[0.412453, 0.35758, 0.180423], [0.212671, 0.71516, 0.072169], [0.019334, 0.119193, 0.950227]])
def cct(x, y):
    n = -(x - 0.3366) / (y - 0.1735 + 1e-7)
    return -949.86315 + 6253.80338 * np.exp(n / 0.92159) + 28.70599 * np.exp(n / 0.20039) + 0.00004 * np.exp(n / 0.07125)
def xy(wb, M):
    A = np.linalg.inv(M); A = A / A.sum(axis=1, keepdims=True)
    X = A @ np.array(wb); return X[0] / X.sum(), X[1] / X.sum()
T1, T2 = 2850.0, 6500.0
def blended(wb):
    x, y = 0.34, 0.35
    for i in range(30):
        T = cct(x, y); w = (1 / T - 1 / T2) / (1 / T1 - 1 / T2)
        nx, ny = xy(wb, w * m1 + (1 - w) * m2)
        if abs(nx - x) + abs(ny - y) < 1e-7: return cct(nx, ny)
        if i == 29: return cct((x + nx) / 2, (y + ny) / 2)
        x, y = nx, ny
with open('out.txt', 'w') as f:
    for wb in wbs:
        f.write('%.9g\n' % cct(*xy(wb, m1)))
        T = blended(wb)
        f.write('%.9g\n' % T)
        if T <= T1: M = m1
        elif T >= T2: M = m2
        else:
            g = (1 / T - 1 / T2) / (1 / T1 - 1 / T2); M = g * m1 + (1 - g) * m2
        C = M @ srgb; C = C / C.sum(axis=1, keepdims=True)
        f.write(' '.join('%.9g' % v for v in np.linalg.inv(C).ravel()) + '\n')
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  const std::vector<double> want = ReadNumbers(dir.File("out.txt"));
  // Each white balance yields 11 numbers: the temperature under m1 alone, the blended temperature
  // and nine matrix elements.
  ASSERT_EQ(wbs.size() * 11, want.size());
  for (size_t i = 0; i < wbs.size(); ++i) {
    const double* w = &want[11 * i];
    EXPECT_NEAR(w[0], color::EstimateColorTemperature(wbs[i], m1), 2e-4 * w[0]) << i;
    vxc::DngImageParams p;
    p.white_balance = wbs[i];
    p.color_profile.has_matrix = true;
    p.color_profile.dual_illuminant = true;
    p.color_profile.color_matrix1 = m1;
    p.color_profile.color_matrix2 = m2;
    // Codes 17 and 21 resolve to 2850 K and 6500 K, which the script has as T1 and T2. Changing a
    // code here means changing the constant there.
    p.color_profile.calibration_illuminant1 = 17;
    p.color_profile.calibration_illuminant2 = 21;
    EXPECT_NEAR(w[1], color::EstimateColorTemperature(p), 2e-4 * w[1]) << i;
    const cv::Matx<float, 3, 3> got = vxc::isp::ComputeColorMatrix(p.color_profile, wbs[i]);
    // val runs row by row, as does ravel() in the script, so element k is the same on both sides.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(w[2 + k], got.val[k], 2e-4) << i << " element " << k;
  }
}

// A pair of matrices far apart sends the blended estimate round a two-step
// cycle between about 4300 K and 14300 K that never settles: after the
// thirtieth pass the temperature of the midpoint of the last two estimates
// is taken, against numpy.
TEST(IspColour, DualEstimateThatNeverSettlesTakesTheMidpointOfTheLastTwo) {
  isp_test::ScratchDir dir;
  const cv::Matx<float, 3, 3> m1(0.8f, -0.2f, -0.05f, -0.45f, 1.25f, 0.2f, -0.1f, 0.2f, 0.75f);
  const cv::Matx<float, 3, 3> m2(0.77f, -0.6f, -0.36f, -1.09f, 1.88f, 0.12f, 0.38f, 0.21f, 0.4f);
  const cv::Vec3f wb(1.45f, 1.f, 1.52f);
  isp_test::WriteMat(dir.File("m1.raw"), cv::Mat(m1));
  isp_test::WriteMat(dir.File("m2.raw"), cv::Mat(m2));
  // Runs the blending loop for this one white balance and writes whether it settled, then the
  // temperature. The white balance passes through float32 first, so numpy starts from the same
  // rounded values as the library.
  const std::string script = R"(
m1 = np.fromfile('m1.raw', dtype=np.float32).reshape(3, 3).astype(np.float64)
m2 = np.fromfile('m2.raw', dtype=np.float32).reshape(3, 3).astype(np.float64)
wb = np.array([1.45, 1.0, 1.52], dtype=np.float32).astype(np.float64)
def cct(x, y):
    n = -(x - 0.3366) / (y - 0.1735 + 1e-7)
    return -949.86315 + 6253.80338 * np.exp(n / 0.92159) + 28.70599 * np.exp(n / 0.20039) + 0.00004 * np.exp(n / 0.07125)
def xy(M):
    A = np.linalg.inv(M); A = A / A.sum(axis=1, keepdims=True)
    X = A @ wb; return X[0] / X.sum(), X[1] / X.sum()
T1, T2 = 2850.0, 6500.0
x, y = 0.34, 0.35
settled = 0
for i in range(30):
    T = cct(x, y); w = (1 / T - 1 / T2) / (1 / T1 - 1 / T2)
    nx, ny = xy(w * m1 + (1 - w) * m2)
    if abs(nx - x) + abs(ny - y) < 1e-7:
        settled = 1; x, y = nx, ny; break
    if i == 29: x, y = (x + nx) / 2, (y + ny) / 2
    else: x, y = nx, ny
with open('out.txt', 'w') as f:
    f.write('%d %.9g\n' % (settled, cct(x, y)))
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  const std::vector<double> want = ReadNumbers(dir.File("out.txt"));
  ASSERT_EQ(2u, want.size());
  // The case is useful just as long as the loop fails to settle. With matrices that converge, the
  // midpoint rule would go untested, so the test stops here.
  ASSERT_EQ(0, want[0]);
  // Pins the midpoint's temperature well away from both ends of the cycle, so returning either of
  // the last two estimates could not pass the comparison that follows.
  EXPECT_NEAR(6328, want[1], 5);
  // The tolerance is ten times that of the settling cases, about 13 K here, still tiny beside the
  // distance to 4300 K or 14300 K.
  EXPECT_NEAR(want[1], color::EstimateColorTemperature(wb, 2850, 6500, m1, m2), 2e-3 * want[1]);
}

TEST(IspColour, CameraToSrgbConversion) {
  // A zeroed profile is the identity and leaves the image alone.
  const vxc::ColorProfile none = vxc::isp::GetColorProfile();
  EXPECT_FALSE(none.has_matrix);
  EXPECT_TRUE(vxc::isp::IsIdentity(vxc::isp::ComputeColorMatrix(none, cv::Vec3f(0.5f, 1.f, 0.5f))));
  cv::Mat img(2, 3, CV_16UC3, cv::Scalar(100, 2000, 60000));
  const cv::Mat before = img.clone();
  // The image is converted in place, so a copy taken beforehand is needed to show that nothing
  // changed.
  ASSERT_EQ(vxc::kOk, vxc::isp::ConvertCameraRGB2SRGB(img, 65535, none, cv::Vec3f(0.5f, 1.f, 0.5f)).code_);
  EXPECT_EQ(0, cv::norm(img, before, cv::NORM_INF));
  // Against cv::transform, then rounded, clamped and limited to white.
  const cv::Matx<float, 3, 3> m(1.5f, -0.4f, -0.1f, -0.2f, 1.3f, -0.1f, 0.f, -0.6f, 1.6f);
  cv::Mat src(4, 5, CV_16UC3);
  cv::randu(src, 0, 65535);
  // Red becomes -0.4 x 60000 = -24000, which must end as 0 and not wrap round to a large 16-bit
  // value. Green becomes 1.3 x 60000 = 78000 and must stop at the white level, 50000.
  src.at<V3u16>(0, 0) = V3u16(0, 60000, 0);  // negative red
  cv::Mat f, want;
  // The transform runs in float so that negative and too large results survive until the
  // conversion back, which rounds them and saturates to 0 to 65535. The white limit is applied
  // after that.
  src.convertTo(f, CV_32FC3);
  cv::transform(f, f, m);
  f.convertTo(want, CV_16UC3);
  cv::min(want, 50000, want);
  cv::Mat got = src.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::color::ConvertCameraRGB2SRGB(got, 50000, m).code_);
  // One level is allowed because the two computations may round a value near a half differently.
  EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 1);
  EXPECT_EQ(0, got.at<V3u16>(0, 0)[0]);
  // Created after the valid conversions, so the captured error can come from the refused 8-bit
  // image alone.
  crv::testing::LogCapture log;
  cv::Mat wrong(2, 2, CV_8UC3);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::color::ConvertCameraRGB2SRGB(wrong, 255, m).code_);
  EXPECT_TRUE(log.ContainsError("vxc: input should be CV_16UC3"));
}

TEST(IspColour, DualProfileSelectsAMatrixOutsideItsTemperatures) {
  // A white far towards red and one far towards blue of both illuminants.
  const cv::Matx<float, 3, 3> m1(0.8f, -0.2f, -0.05f, -0.45f, 1.25f, 0.2f, -0.1f, 0.2f, 0.75f);
  const cv::Matx<float, 3, 3> m2(0.7f, -0.15f, -0.1f, -0.4f, 1.2f, 0.25f, -0.05f, 0.15f, 0.6f);
  vxc::ColorProfile p;
  p.has_matrix = p.dual_illuminant = true;
  p.color_matrix1 = m1;
  p.color_matrix2 = m2;
  p.calibration_illuminant1 = 17;
  p.calibration_illuminant2 = 21;
  // A profile with one illuminant uses color_matrix1, which is why only2 has m2 copied into that
  // slot.
  vxc::ColorProfile only1 = p, only2 = p;
  only1.dual_illuminant = only2.dual_illuminant = false;
  only2.color_matrix1 = m2;
  const cv::Vec3f warm(2.f, 1.f, 0.1f), cold(0.35f, 1.f, 0.9f);
  // Both whites must lie outside 2850 to 6500 K, or the comparisons below would meet a blended
  // matrix instead of a selected one.
  ASSERT_LT(vxc::isp::color::EstimateColorTemperature(warm, 2850, 6500, m1, m2), 2850.f);
  ASSERT_GT(vxc::isp::color::EstimateColorTemperature(cold, 2850, 6500, m1, m2), 6500.f);
  // The match is exact because one matrix is taken whole. A weight carried on past the ends of the
  // range would mix in some of the other matrix and differ.
  EXPECT_EQ(vxc::isp::ComputeColorMatrix(only1, warm), vxc::isp::ComputeColorMatrix(p, warm));
  EXPECT_EQ(vxc::isp::ComputeColorMatrix(only2, cold), vxc::isp::ComputeColorMatrix(p, cold));
}

}  // namespace
