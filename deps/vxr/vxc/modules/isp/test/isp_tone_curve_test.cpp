#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "isp/curve/histogram.h"
#include "isp/curve/tone_curve.h"
#include "isp/test/isp_test_util.h"
#include "llog/log_capture.h"

namespace {

vxc::LUT<unsigned int> PhotoHistogram() {
  // The green channel of a photograph made linear and dark (a scene that
  // wants more exposure), 1024 bins over 0 .. 65535.
  cv::Mat img = cv::imread("/usr/lib/python3/dist-packages/skimage/data/chelsea.png", cv::IMREAD_COLOR);
  cv::Mat f, lin;
  img.convertTo(f, CV_32FC3, 1.0 / 255);
  cv::pow(f, 2.2, lin);
  lin.convertTo(lin, CV_16UC3, 65535 * 0.3);
  vxc::LUT<unsigned int> g;
  vxc::LUT<unsigned int> b, r;
  vxc::isp::MakeHistogramBGR(lin, b, g, r, 65535.f, 65535.f / 1023, 1, cv::Mat());
  return g;
}

// Histograms of 1024 bins for the estimate. The photograph's, and the same
// moved 60 bins up so that its darkest bins are empty and the black point is
// above 0. "top spike": 30 % of the samples spread over bins 1 .. 300 and
// 70 % in the last bin, so that the third segment closes there and the
// later ones never close. "far outlier": every sample in bins 0 .. 101 but
// one in bin 500, so that the high clip walk runs down to d10 (hi = 103).
enum class HistShape { kPhoto, kPhotoLifted, kTopSpike, kFarOutlier };

vxc::LUT<unsigned int> ShapedHistogram(HistShape shape) {
  vxc::LUT<unsigned int> hist;
  hist.Resize(1023);
  std::fill(hist.Data(), hist.Data() + 1024, 0u);
  if (shape == HistShape::kPhoto || shape == HistShape::kPhotoLifted) {
    const vxc::LUT<unsigned int> photo = PhotoHistogram();
    const int lift = shape == HistShape::kPhotoLifted ? 60 : 0;
    for (int i = lift; i < 1024; ++i) hist[i] = photo[i - lift];
  } else if (shape == HistShape::kTopSpike) {
    for (int i = 1; i <= 300; ++i) hist[i] = 100;
    hist[1023] = 70000;
  } else {
    for (int i = 0; i <= 101; ++i) hist[i] = 980 + static_cast<unsigned>(i % 7);
    hist[500] = 1;
  }
  return hist;
}

// The automatic estimate and the curves against a numpy transcription.
class ToneCurveVsNumpy : public ::testing::TestWithParam<HistShape> {};

TEST_P(ToneCurveVsNumpy, AutoParamsAndCurvesMatchNumpy) {
  isp_test::ScratchDir dir;
  const vxc::LUT<unsigned int> hist = ShapedHistogram(GetParam());
  ASSERT_EQ(1024u, hist.Size());
  std::vector<uint32_t> hv(hist.Data(), hist.Data() + hist.Size());
  isp_test::WriteBytes(dir.File("h.raw"), hv.data(), hv.size() * 4);
  const char* script = R"(
import math
f = np.float32
h = np.fromfile('h.raw', dtype=np.uint32).astype(np.int64)
S = len(h); a, b, c, d = 0.004, 65535.0, 0.02, 0.25
total = f(h.sum()); mean = f(f((np.arange(S) * h).sum()) / total)
n = min(S, int(mean))
s = [0.0] * 7; k = 0
for j in range(S):
    if k > 6: break
    s[k] += h[j]
    if s[k] > total / 8:
        ex = s[k] - total / 8; s[k] = math.log2(j + 1)
        if k < 6: s[k + 1] = ex
        k += 1
if s[6] > math.log(1 + S): s[6] = 1.5 * s[5] - 0.5 * s[4]
for k in range(1, 7):
    if s[k] == 0: s[k] = s[k - 1]
Q = ((s[2]-s[1])/max(s[3]-s[1],.5) + (s[3]-s[2])/max(s[3]-s[2],.5) + (s[4]-s[3])/max(s[4]-s[3],.5) + (s[5]-s[4])/max(s[5]-s[3],.5) + (s[6]-s[5])/max(s[6]-s[3],.5)) / 5
top = int(np.nonzero(h)[0].max()); U = int(total * c / 100); d10 = S // 10
if top <= d10: hi = top + 1
else:
    run = 0; k = top
    while True:
        if k - 1 <= d10: hi = k; break
        run += h[k]
        if run > U: hi = k; break
        k -= 1
run = 0; k = 0
while True:
    if k + 1 >= d10: lo = k; break
    run += h[k]
    if run > U: lo = k; break
    k += 1
kw = b / (S - 1); black = int(lo * kw); white = int(hi * kw); mv = mean * kw
u = math.log2((mv - black) / b / a)
pts = [(-16, .001), (-12, .05), (-10, .15), (-8, .5), (-4, 1.), (-2, 1.3), (0, 1.5), (3, 2.), (5, 2.)]
def target(e, base):
    if e < -16: return .001 * base
    for i in range(1, 9):
        if pts[i][0] > e:
            t = (e - pts[i-1][0]) / (pts[i][0] - pts[i-1][0]); return (pts[i-1][1] + t * (pts[i][1] - pts[i-1][1])) * base
    return 2. * base
ev = math.log2((b - black) * target(u, .25) / (mv - black)) + d
wp = white / b
st = min(max((wp * 2 ** ev - 1) * 2.3 / (max(ev, 0) + 1), 0), 1)
co = min(max((1 - Q) * .8, 0), 1)
# The curves of that setting (no contrast): gain and tone.
N = 4095; rng = 4095.0
g0 = 2 ** ev; K = (ev + 1 if ev > 0 else 1) * st
if K <= 0:
    gain = np.full(N + 1, g0)
else:
    G = np.arange(1, N + 1) * (K / (rng - 0.1))
    gain = np.concatenate([[g0], np.log1p(g0 * G) / G])
if ev > 0 and gain[-1] < 1:
    r = np.arange(N + 1) / N; gain = gain * ((1 / gain[-1]) * r + (1 - r))
gain.astype(f).tofile('gain.want')
# Contrast 0.5: the anchor is the mean BT.709 position after the gain, the
# S-curve a cubic Bezier sampled at 1000 points, each position replaced by
# the curve's height there.
xv = np.arange(N + 1) / rng
pv = np.where(xv < 0.018, 4.5 * xv, 1.099 * np.power(xv, 0.45) - 0.099)
t = np.arange(S) / (S - 1) * rng
gt = np.where(t < 1, gain[0], np.where(t >= N, gain[N], np.interp(t, np.arange(N + 1), gain)))
wv = np.clip(np.trunc(t * gt), 0, N).astype(np.int64)
an = (h * pv[wv]).sum() / h.sum()
co5 = 0.5
P = np.array([(0, 0), (an * (1 + co5) / 2, an * (1 - co5) / 2),
              (an + (1 - an) * (1 - co5) / 2, an + (1 - an) * (1 + co5) / 2), (1, 1)])
C = 3 * (P[1] - P[0]); B = 3 * (P[2] - P[1]) - C; A = P[3] - P[0] - C - B
ts = (np.arange(1000) / 999)[:, None]
bz = A * ts ** 3 + B * ts ** 2 + C * ts + P[0]
L = np.clip(np.searchsorted(bz[:, 0], pv[1:N], side='right'), 1, 999)
F = (bz[L, 0] - pv[1:N]) / (bz[L, 0] - bz[L - 1, 0])
pv[1:N] = F * bz[L - 1, 1] + (1 - F) * bz[L, 1]
tone5 = np.clip(np.where(pv < 0.081, pv / 4.5, np.power((pv + 0.099) / 1.099, 1 / 0.45)), 0, 1)
tone5.astype(f).tofile('tone5.want')
with open('params.txt', 'w') as fo: fo.write('%.9g %.9g %.9g %.9g\n' % (ev, st, co, wp))
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  std::ifstream in(dir.File("params.txt"));
  double ev = 0, st = 0, co = 0, wp = 0;
  ASSERT_TRUE(static_cast<bool>(in >> ev >> st >> co >> wp));
  float e = 0, s = 0, c = 0, w = 0;
  ASSERT_EQ(vxc::kOk, vxc::isp::AutoCurveParams(hist, 0.004f, 65535.f, 0.02f, 0.25f, e, s, c, w).code_);
  EXPECT_NEAR(ev, e, 1e-4);
  EXPECT_NEAR(st, s, 1e-4);
  EXPECT_NEAR(co, c, 1e-4);
  EXPECT_NEAR(wp, w, 1e-6);
  if (GetParam() == HistShape::kPhoto || GetParam() == HistShape::kPhotoLifted)
    EXPECT_GT(e, 0.5f);  // the dark scene asks for exposure

  vxc::LUT<float> gain, tone;
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeCurve(hist, 4095.f, gain, tone, e, s, 0.f).code_);
  const cv::Mat want = isp_test::ReadMat(dir.File("gain.want"), 1, 4096, CV_32FC1);
  ASSERT_FALSE(want.empty());
  for (int v = 0; v <= 4095; v += 7) ASSERT_NEAR(want.at<float>(v), gain[v], 2e-4 * want.at<float>(v)) << v;
  for (int v = 0; v <= 4095; v += 13) ASSERT_NEAR(v / 4095.0, tone[v], 2e-6) << v;
  // With contrast: an S-curve that stays increasing and ends at 0 and 1.
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeCurve(hist, 4095.f, gain, tone, e, s, 0.5f).code_);
  EXPECT_EQ(0.f, tone[0]);
  EXPECT_NEAR(1.f, tone[4095], 1e-6);
  for (int v = 1; v <= 4095; ++v) ASSERT_GE(tone[v], tone[v - 1]) << v;
  const cv::Mat want5 = isp_test::ReadMat(dir.File("tone5.want"), 1, 4096, CV_32FC1);
  ASSERT_FALSE(want5.empty());
  for (int v = 0; v <= 4095; v += 5) ASSERT_NEAR(want5.at<float>(v), tone[v], 2e-4) << v;
}

INSTANTIATE_TEST_SUITE_P(Histograms, ToneCurveVsNumpy,
                         ::testing::Values(HistShape::kPhoto, HistShape::kPhotoLifted, HistShape::kTopSpike,
                                           HistShape::kFarOutlier));

TEST(IspToneCurve, WorkedValues) {
  EXPECT_FLOAT_EQ(0.1875f, vxc::isp::curve::TargetAvg(-6.f, 0.25f));
  EXPECT_FLOAT_EQ(2.f, vxc::isp::curve::TargetAvg(4.f, 1.f));
  EXPECT_FLOAT_EQ(0.001f, vxc::isp::curve::TargetAvg(-20.f, 1.f));
  EXPECT_FLOAT_EQ(0.375f, vxc::isp::curve::TargetAvg(0.f, 0.25f));
  const cv::Point_<float> mid = vxc::isp::curve::Bezier({{0, 0}, {0, 1}, {1, 0}, {1, 1}}, 0.5f);
  EXPECT_FLOAT_EQ(0.5f, mid.x);
  EXPECT_FLOAT_EQ(0.5f, mid.y);

  struct Case {
    int bin;
    const char* log;
  };
  for (const Case& k : {Case{0, "vxc: auto curve failed for probably a black image"},
                        Case{500, "vxc: auto curve failed for probably a black or white image"}}) {
    vxc::LUT<unsigned int> h;
    h.Resize(1023);
    std::fill(h.Data(), h.Data() + 1024, 0u);
    h[k.bin] = 1000;
    crv::testing::LogCapture log;
    float e = 9, s = 9, c = 9, w = 9;
    EXPECT_EQ(vxc::kInvalidParam, vxc::isp::AutoCurveParams(h, 0, 1023, 0.02f, 0, e, s, c, w).code_);
    EXPECT_TRUE(log.Contains(k.log));
    EXPECT_EQ(0.f, e);
    EXPECT_EQ(1.f, w);
  }
  // One sample low and the rest in the top bin: the first segment closes
  // there, the others stay empty and take its value, so the spread is
  // exactly 0.
  {
    vxc::LUT<unsigned int> h;
    h.Resize(1023);
    std::fill(h.Data(), h.Data() + 1024, 0u);
    h[10] = 1;
    h[1023] = 1000;
    crv::testing::LogCapture log;
    float e = 9, s = 9, c = 9, w = 9;
    EXPECT_EQ(vxc::kInvalidParam, vxc::isp::AutoCurveParams(h, 0, 1023, 0.02f, 0, e, s, c, w).code_);
    EXPECT_TRUE(log.Contains("vxc: auto curve failed for probably a gray image"));
  }
  // Strength 0: a pure gain; ev 1 with a strong compression ends at gain 1.
  vxc::LUT<unsigned int> none;
  vxc::LUT<float> gain, tone;
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeCurve(none, 1000.f, gain, tone, 1.5f, 0.f, 0.f).code_);
  EXPECT_FLOAT_EQ(std::exp2(1.5f), gain[600]);
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeCurve(none, 1000.f, gain, tone, 1.f, 1.f, 0.f).code_);
  EXPECT_NEAR(1.f, gain[1000], 1e-5);
  EXPECT_FLOAT_EQ(2.f, gain[0]);
  // At ev 0 the compressed curve keeps its end below 1: with K = 1 the last
  // entry is ln(1 + 1000 / 999.9) / (1000 / 999.9), about ln 2.
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeCurve(none, 1000.f, gain, tone, 0.f, 1.f, 0.f).code_);
  EXPECT_NEAR(std::log(1.0 + 1000 / 999.9) / (1000 / 999.9), gain[1000], 1e-4);
  EXPECT_NEAR(std::log(1.5) / 0.5, gain[500], 1e-3);
  EXPECT_FLOAT_EQ(1.f, gain[0]);
  // Contrast with a histogram without counts has no anchor: the curve is the
  // one without contrast, never 0 / 0.
  vxc::LUT<unsigned int> zeros;
  zeros.Resize(255);
  std::fill(zeros.Data(), zeros.Data() + 256, 0u);
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeCurve(zeros, 1000.f, gain, tone, 0.f, 0.f, 0.5f).code_);
  for (int v = 0; v <= 1000; v += 10) ASSERT_NEAR(v / 1000.0, tone[v], 2e-6) << v;
}

// Modes 0 and 4 and the exposure measure, from the table of exposures: the
// automatic estimate m, its strength s1 and white point w are the plain
// estimate's for the same histogram, measure and bias; each strength is then
// (2^ev * w - 1) * 2.3 / (ev > 0 ? ev + 1 : 1), clamped to 0 .. 1.
TEST(IspToneCurve, LocalToneMappingTableAndExposureMeasure) {
  const vxc::LUT<unsigned int> hist = PhotoHistogram();
  struct Case {
    int mode;
    float bias, baseline;
    float time, f_number;
    unsigned iso;
    float measure;  // exposure_time * iso / f_number^2, or 0
  };
  const Case cases[] = {
      {0, 0.f, 0.f, 0.f, 0.f, 0, 0.f},          {0, -4.f, 0.3f, 0.f, 0.f, 0, 0.f},
      {0, 3.f, 0.f, 0.f, 0.f, 0, 0.f},          {4, 0.f, 0.f, 0.f, 0.f, 0, 0.f},
      {4, -3.f, -0.5f, 0.f, 0.f, 0, 0.f},       {2, 0.f, 0.f, 0.01f, 2.f, 200, 0.5f},
      {2, 0.f, 0.f, 0.01f, 0.f, 200, 0.f},      {2, 0.f, 0.f, 0.f, 2.f, 200, 0.f},
      {2, 0.f, 0.f, 0.002f, 4.f, 0, 0.f}};
  auto strength = [](float ev, float w) {
    const float d = ev > 0.f ? ev + 1.f : 1.f;
    return std::min(std::max((std::exp2(ev) * w - 1.f) * 2.3f / d, 0.f), 1.f);
  };
  for (const Case& k : cases) {
    vxc::DngImageParams p;
    p.exposure_bias = k.bias;
    p.baseline_exposure = k.baseline;
    p.exposure_time = k.time;
    p.f_number = k.f_number;
    p.iso = k.iso;
    float m = 0, s1 = 0, c1 = 0, w = 0;
    ASSERT_EQ(vxc::kOk, vxc::isp::AutoCurveParams(hist, k.measure, 65535.f, 0.02f, k.bias, m, s1, c1, w).code_);
    m -= k.baseline;
    std::array<float, 3> want{7.f, m, 7.f};
    if (k.mode == 0) {
      const float e = std::min(std::max(m, -2.f), 4.f);
      want = {e - 1.f - 2.f * s1, e, e > 0.f ? 0.5f * e + 2.f : e + 2.f};
    } else if (k.mode == 4) {
      want = {m - 1.f - 2.f * s1, 0.f, std::min(std::max(m, -1.f), 1.f)};
    }
    for (float& v : want) v += k.baseline;
    std::array<float, 3> e{7.f - k.baseline, 0, 7.f - k.baseline}, s{}, c{};
    vxc::ToneMapMode mode = static_cast<vxc::ToneMapMode>(k.mode);
    ASSERT_EQ(vxc::kOk, vxc::isp::AutoLocalToneMappingParams(p, hist, 65535, &e, &s, &c, mode).code_);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(want[i], e[i], 1e-5) << "mode " << k.mode << " bias " << k.bias << " measure " << k.measure << " #" << i;
      EXPECT_NEAR(strength(want[i], w), s[i], 1e-5) << "mode " << k.mode << " bias " << k.bias << " #" << i;
      EXPECT_EQ(c1, c[i]);
    }
  }
  // The measure moves the estimate: a scene of measure 0.5 is a bright one.
  float e0 = 0, e1 = 0, s = 0, c = 0, w = 0;
  ASSERT_EQ(vxc::kOk, vxc::isp::AutoCurveParams(hist, 0.f, 65535.f, 0.02f, 0.f, e0, s, c, w).code_);
  ASSERT_EQ(vxc::kOk, vxc::isp::AutoCurveParams(hist, 0.5f, 65535.f, 0.02f, 0.f, e1, s, c, w).code_);
  EXPECT_GT(std::fabs(e0 - e1), 0.1f);

  // Lists that are not there are refused, not written through.
  std::array<float, 3> a{}, b{}, d{};
  vxc::DngImageParams p;
  vxc::ToneMapMode mode = vxc::TONE_MAP_MODE_2;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::AutoLocalToneMappingParams(p, hist, 65535, nullptr, &b, &d, mode).code_);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::AutoLocalToneMappingParams(p, hist, 65535, &a, nullptr, &d, mode).code_);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::AutoLocalToneMappingParams(p, hist, 65535, &a, &b, nullptr, mode).code_);
}

TEST(IspToneCurve, LocalToneMappingModes) {
  const vxc::LUT<unsigned int> hist = PhotoHistogram();
  vxc::DngImageParams p;
  p.baseline_exposure = 0.f;
  std::array<float, 3> e{7, 7, 7}, s{}, c{};
  vxc::ToneMapMode mode = vxc::TONE_MAP_MODE_2;
  ASSERT_EQ(vxc::kOk, vxc::isp::AutoLocalToneMappingParams(p, hist, 65535, &e, &s, &c, mode).code_);
  const float m = e[1];
  EXPECT_EQ(7.f, e[0]);  // mode 2 keeps the caller's values
  EXPECT_EQ(c[1], c[0]);
  EXPECT_EQ(c[1], c[2]);
  mode = vxc::TONE_MAP_MODE_1;
  ASSERT_EQ(vxc::kOk, vxc::isp::AutoLocalToneMappingParams(p, hist, 65535, &e, &s, &c, mode).code_);
  const float cl = std::min(std::max(m, -1.f), 1.f);
  EXPECT_FLOAT_EQ(cl - 4, e[0]);
  EXPECT_FLOAT_EQ(cl, e[1]);
  EXPECT_FLOAT_EQ(cl + 4, e[2]);
  mode = vxc::TONE_MAP_MODE_5;
  ASSERT_EQ(vxc::kOk, vxc::isp::AutoLocalToneMappingParams(p, hist, 65535, &e, &s, &c, mode).code_);
  EXPECT_EQ(0.f, e[0]);
  EXPECT_EQ(0.f, e[1]);
  EXPECT_FLOAT_EQ(m, e[2]);
  // Mode 3 with a baseline: the estimate is taken off and put back, the
  // other two anchors are the baseline itself.
  p.baseline_exposure = 0.5f;
  mode = vxc::TONE_MAP_MODE_3;
  ASSERT_EQ(vxc::kOk, vxc::isp::AutoLocalToneMappingParams(p, hist, 65535, &e, &s, &c, mode).code_);
  EXPECT_FLOAT_EQ(0.5f, e[0]);
  EXPECT_FLOAT_EQ(m, e[1]);
  EXPECT_FLOAT_EQ(0.5f, e[2]);
  // No estimate (a black frame): mode 3 and the baseline on both sides.
  vxc::LUT<unsigned int> black;
  black.Resize(255);
  std::fill(black.Data(), black.Data() + 256, 0u);
  black[0] = 100;
  p.baseline_exposure = 0.5f;
  mode = vxc::TONE_MAP_MODE_0;
  crv::testing::LogCapture log;
  ASSERT_EQ(vxc::kOk, vxc::isp::AutoLocalToneMappingParams(p, black, 255, &e, &s, &c, mode).code_);
  EXPECT_EQ(vxc::TONE_MAP_MODE_3, mode);
  EXPECT_TRUE(log.Contains("vxc: skip local tone mapping. "));
  EXPECT_FLOAT_EQ(0.5f, e[0]);
  EXPECT_FLOAT_EQ(0.f, e[1]);
  EXPECT_FLOAT_EQ(0.5f, e[2]);
  EXPECT_EQ(0.f, c[0]);
}

}  // namespace
