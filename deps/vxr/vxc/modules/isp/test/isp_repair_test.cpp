#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "isp/color/repair.h"
#include "isp/test/isp_test_util.h"
#include "llog/log_capture.h"

namespace {

using V3u16 = cv::Vec<uint16_t, 3>;

TEST(IspRepair, HighlightRecoveryKeepsTheSumAndShrinksTheChroma) {
  const V3u16 a = vxc::isp::color::HighlightRecovery<unsigned short>(V3u16(65535, 30000, 20000), 60000);
  EXPECT_NEAR(65077, a[0], 2);
  EXPECT_NEAR(30144, a[1], 2);
  EXPECT_NEAR(20314, a[2], 2);
  EXPECT_NEAR(65535 + 30000 + 20000, a[0] + a[1] + a[2], 2);
  EXPECT_EQ(V3u16(50000, 65000, 50000), (vxc::isp::color::HighlightRecovery<unsigned short>(V3u16(50000, 65000, 50000), 60000)));
  EXPECT_EQ(V3u16(61000, 61000, 61000), (vxc::isp::color::HighlightRecovery<unsigned short>(V3u16(61000, 61000, 61000), 60000)));
  cv::Mat img(2, 2, CV_16UC3, cv::Scalar(65535, 30000, 20000)), out;
  ASSERT_EQ(vxc::kOk, vxc::isp::HighlightRecovery(img, out, 60000).code_);
  EXPECT_EQ(a, out.at<V3u16>(1, 1));
  // An output already of the input's size and type is written through,
  // the input's own buffer included (an in-place call).
  const uchar* outData = out.data;
  ASSERT_EQ(vxc::kOk, vxc::isp::HighlightRecovery(img.clone(), out, 60000).code_);
  EXPECT_EQ(outData, out.data);
  const uchar* imgData = img.data;
  ASSERT_EQ(vxc::kOk, vxc::isp::HighlightRecovery(img, img, 60000).code_);  // in place
  EXPECT_EQ(imgData, img.data);
  EXPECT_EQ(a, img.at<V3u16>(0, 1));
  // An output of another type or size is made anew, not written through.
  for (cv::Mat other : {cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(0)), cv::Mat(1, 2, CV_16UC3, cv::Scalar::all(0))}) {
    cv::Mat src(2, 2, CV_16UC3, cv::Scalar(65535, 30000, 20000));
    ASSERT_EQ(vxc::kOk, vxc::isp::HighlightRecovery(src, other, 60000).code_);
    ASSERT_EQ(CV_16UC3, other.type());
    ASSERT_EQ(src.size(), other.size());
    EXPECT_EQ(a, other.at<V3u16>(1, 0));
  }
  crv::testing::LogCapture log;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::HighlightRecovery(cv::Mat(2, 2, CV_8UC3), out, 60000).code_);
  EXPECT_TRUE(log.ContainsError("vxc: invalid input"));
}

// Vibrance against a numpy transcription on random pixels, and its example.
TEST(IspRepair, SaturationMatchesNumpy) {
  isp_test::ScratchDir dir;
  cv::Mat img(32, 40, CV_8UC3);
  cv::randu(img, 0, 256);
  img.at<cv::Vec3b>(0, 0) = cv::Vec3b(100, 150, 200);
  isp_test::WriteMat(dir.File("in.raw"), img);
  const char* script = R"(
img = np.fromfile('in.raw', dtype=np.uint8).reshape(32, 40, 3).astype(np.int64)
A = np.array([min(max(min(s, 82 - s), 10), 32) for s in range(128)])
B = np.array([max(0, min(L, 16, (216 - L) // 2)) for L in range(256)])
for amount in (100, 40, 250):
    k = 128 if amount > 100 else int(amount * 1.28)
    out = img.copy()
    mx = img.max(axis=2); mn = img.min(axis=2)
    ssum = img[:, :, 0] + 2 * img[:, :, 1] + img[:, :, 2]
    L = np.where(ssum < 4, 1, ssum >> 2)
    s = (mx - mn) * 127 // (mx + 1)
    g = B[L] * A[s] * k
    for c in range(3):
        ch = img[:, :, c]
        new = np.clip(ch - (((mx - ch) * g) >> 16), 0, 255)
        out[:, :, c] = np.where((g > 0) & (ch != mx), new, ch)
    out.astype(np.uint8).tofile('out%d.raw' % amount)
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  for (int amount : {100, 40, 250}) {
    cv::Mat got = img.clone();
    ASSERT_EQ(vxc::kOk, vxc::isp::Saturation(got, amount).code_);
    const cv::Mat want = isp_test::ReadMat(dir.File("out" + std::to_string(amount) + ".raw"), 32, 40, CV_8UC3);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(0, cv::norm(got, want, cv::NORM_INF)) << amount;
    if (amount == 100) EXPECT_EQ(cv::Vec3b(41, 121, 200), got.at<cv::Vec3b>(0, 0));
  }
  cv::Mat same = img.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::Saturation(same, -50).code_);
  EXPECT_EQ(0, cv::norm(same, img, cv::NORM_INF));
}

// The vibrance pass writes its timing line only when asked to.
TEST(IspRepair, SaturationTimesItselfOnlyWhenVerbose) {
  const bool was = vxc::isp::verbose;
  for (const bool on : {false, true}) {
    vxc::isp::verbose = on;
    crv::testing::LogCapture log;
    cv::Mat img(8, 8, CV_8UC3, cv::Scalar(100, 150, 200));
    ASSERT_EQ(vxc::kOk, vxc::isp::Saturation(img, 100).code_);
    EXPECT_EQ(cv::Vec3b(41, 121, 200), img.at<cv::Vec3b>(7, 7));
    EXPECT_EQ(on, log.Contains("Vibrance: ")) << on;
  }
  vxc::isp::verbose = was;
}

// The radial warp against scipy's bilinear map_coordinates with mirrored
// borders, on a smooth image.
TEST(IspRepair, ChannelWarpMatchesScipy) {
  isp_test::ScratchDir dir;
  cv::Mat img(41, 57, CV_32FC1);
  cv::RNG rng(50106);
  rng.fill(img, cv::RNG::UNIFORM, 0.f, 255.f);
  cv::GaussianBlur(img, img, cv::Size(0, 0), 3.0);
  isp_test::WriteMat(dir.File("in.raw"), img);
  const std::vector<double> radii = {0, 10, 20, 30};
  const std::vector<double> shifts = {0, 1.5, -2.0, 3.0};
  const char* script = R"(
from scipy import ndimage
img = np.fromfile('in.raw', dtype=np.float32).reshape(41, 57).astype(np.float64)
radii = [0, 10, 20, 30]; shifts = [0, 1.5, -2.0, 3.0]
cy, cx = (41 - 1) / 2, (57 - 1) / 2
ys, xs = np.mgrid[0:41, 0:57].astype(np.float64)
d = np.hypot(xs - cx, ys - cy)
k = np.interp(d, radii, shifts)
sc = np.where(d > 0, k / np.where(d > 0, d, 1), 0)
out = ndimage.map_coordinates(img, [ys + (ys - cy) * sc, xs + (xs - cx) * sc], order=1, mode='mirror')
out.astype(np.float32).tofile('out.raw')
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  const cv::Mat want = isp_test::ReadMat(dir.File("out.raw"), 41, 57, CV_32FC1);
  ASSERT_FALSE(want.empty());
  cv::Mat got = img.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::color::ChannelWarp(got, shifts, radii).code_);
  // OpenCV weighs with 1/32-pixel steps: within a small share of the local slope.
  EXPECT_LT(cv::norm(got, want, cv::NORM_INF), 0.5);
  EXPECT_GT(cv::norm(got, img, cv::NORM_INF), 2.0);  // it moved
  // The centre of an odd-sized image lies at distance 0 and stays put.
  EXPECT_EQ(img.at<float>(20, 28), got.at<float>(20, 28));
}

// A warp needs an image, at least one radius and a shift for every radius.
TEST(IspRepair, ChannelWarpRefusesMissingRadiiOrShifts) {
  const cv::Mat img(8, 8, CV_32FC1, cv::Scalar(3.f));
  struct Case {
    cv::Mat image;
    std::vector<double> shifts, radii;
  };
  const Case cases[] = {{img.clone(), {}, {}}, {img.clone(), {1.0}, {0.5, 1.0}}, {cv::Mat(), {1.0}, {1.0}}};
  for (const Case& c : cases) {
    cv::Mat image = c.image;
    EXPECT_EQ(vxc::kInvalidParam, vxc::isp::color::ChannelWarp(image, c.shifts, c.radii).code_) << c.radii.size();
  }
}

TEST(IspRepair, PurpleFringeAndShiftRecords) {
  // A bright blue patch with a purple rim: the rim loses blue and red.
  cv::Mat img(20, 20, CV_8UC3, cv::Scalar(60, 50, 70));
  img(cv::Rect(0, 0, 10, 20)).setTo(cv::Scalar(250, 200, 210));
  img.at<cv::Vec3b>(5, 11) = cv::Vec3b(200, 80, 150);
  const cv::Mat before = img.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::dev::RemovePurpleFringe(img).code_);
  const cv::Vec3b rim = img.at<cv::Vec3b>(5, 11);
  EXPECT_LT(rim[0], 200);
  EXPECT_LT(rim[2], 150);
  EXPECT_EQ(80, rim[1]);
  // Far from the bright area nothing changes.
  EXPECT_EQ(before.at<cv::Vec3b>(10, 18), img.at<cv::Vec3b>(10, 18));
  cv::Mat none;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::dev::RemovePurpleFringe(none).code_);

  EXPECT_EQ(13u, vxc::isp::color::ca_fisheye_1.radius.size());
  EXPECT_DOUBLE_EQ(2.4, vxc::isp::color::ca_fisheye_1.radius.back());
  EXPECT_DOUBLE_EQ(8.1, vxc::isp::color::ca_wide_2.radius.back());
  EXPECT_DOUBLE_EQ(0.000365, vxc::isp::color::ca_wide_3.blue_shift.back());
}

// Purple fringes on a scene of bright blue patches (one at the border)
// against numpy and scipy's 5x5 box filter with mirrored borders.
TEST(IspRepair, PurpleFringeMatchesNumpy) {
  isp_test::ScratchDir dir;
  cv::Mat img(24, 30, CV_8UC3);
  cv::RNG rng(50106);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      const int g = rng.uniform(20, 120);
      img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(rng.uniform(g - 10, 256)), static_cast<uchar>(g),
                                          static_cast<uchar>(rng.uniform(g - 10, 220)));
    }
  for (const cv::Rect& r : {cv::Rect(0, 2, 3, 7), cv::Rect(12, 9, 2, 5), cv::Rect(20, 18, 6, 2)})
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x)
        img.at<cv::Vec3b>(y, x)[0] = static_cast<uchar>(rng.uniform(230, 256));
  isp_test::WriteMat(dir.File("in.raw"), img);
  const std::string script = R"(
from scipy import ndimage
img = np.fromfile('in.raw', dtype=np.uint8).reshape(24, 30, 3).astype(np.int64)
span = np.float32(1) - np.float32(0.9)
mask = np.clip((img[:, :, 0].astype(np.float32) / np.float32(255) - np.float32(0.9)) / span, 0, 1)
blurred = ndimage.uniform_filter(mask.astype(np.float64), size=5, mode='mirror')
h = np.trunc(blurred * 255).astype(np.int64)
c0, c1, c2 = img[:, :, 0].copy(), img[:, :, 1], img[:, :, 2].copy()
on = (h > 0) & (c1 < c0) & (c1 < c2)
l = np.minimum(c0 - c1, h)
m = np.minimum(c2 - c1, np.trunc(l.astype(np.float32) * np.float32(0.33)).astype(np.int64))
t = np.trunc(m.astype(np.float32) / np.float32(0.15)).astype(np.int64)
c0 = np.where(on, c0 - np.minimum(l, t), c0)
c2 = np.where(on, c2 - m, c2)
np.stack([c0, c1, c2], axis=2).astype(np.uint8).tofile('want.raw')
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  const cv::Mat want = isp_test::ReadMat(dir.File("want.raw"), 24, 30, CV_8UC3);
  ASSERT_FALSE(want.empty());
  cv::Mat got = img.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::dev::RemovePurpleFringe(got).code_);
  ASSERT_GT(cv::norm(img, want, cv::NORM_L1), 1000.0);  // the scene does have fringes
  // The box sums may round differently at a whole step of the mask: one
  // level at most, on a few pixels.
  cv::Mat diff;
  cv::absdiff(got, want, diff);
  EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1);
  EXPECT_LE(cv::countNonZero(diff.reshape(1)), 6);
}

// One- and two-lens calibration strings naming a lens type.
std::string OneLens(int type) {
  return "1_960.500_960.000_959.500_0.000_0.000_90.000_1920_1920_" + std::to_string((4 << 8) | type);
}
std::string TwoLens(int type) {
  return "2_1000.500_1001.500_900.500_0.000_0.000_0.000_3000.500_2881.500_901.500_10.000_20.000_30.000_"
         "3840_1920_" + std::to_string((5 << 8) | type);
}

TEST(IspRepair, LensTypesPickTheirShiftRecords) {
  using vxc::isp::color::ChromaticAberrationInfo;
  struct Case {
    int type;
    uint16_t id;
    const ChromaticAberrationInfo* record;  // null: no record
  } cases[] = {
      {19, 0x28A0, &vxc::isp::color::ca_fisheye_1}, {34, 0x4880, &vxc::isp::color::ca_wide_1},
      {35, 0x4900, &vxc::isp::color::ca_wide_2},    {58, 0x6180, &vxc::isp::color::ca_wide_3},
      {81, 0x8880, &vxc::isp::color::ca_by_family}, {50, 0x5880, &vxc::isp::color::ca_by_family},
      {102, 0x9080, &vxc::isp::color::ca_wide_1},   {13, 0x1020, nullptr},
      {70, 0x71A0, nullptr},                        {12, 0, nullptr},
      {103, 0, nullptr},                            {14, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.id, vxc::LensIDFromLensType(c.type));
    crv::testing::LogCapture log;
    const ChromaticAberrationInfo got = vxc::isp::color::CaInfoFromLensType(c.type);
    if (c.record) {
      EXPECT_EQ(c.record->frame_size, got.frame_size);
      EXPECT_EQ(c.record->radius, got.radius);
      EXPECT_EQ(c.record->red_shift, got.red_shift);
      EXPECT_EQ(c.record->blue_shift, got.blue_shift);
    } else {
      EXPECT_EQ(0.0, got.frame_size);
      EXPECT_TRUE(got.radius.empty());
      EXPECT_TRUE(log.Contains("vxc: no chroma aberration info for this lens type. "));
    }
  }
}

// The raw fix against an independent transcription: scipy samples each
// shifted colour plane bilinearly at the displaced photosite positions.
TEST(IspRepair, RawChromaticAberrationFixMatchesScipy) {
  struct Case {
    const char* name;
    int lenses, type;
    crv::RAWTYPE raw;
    double frame;  // the record's frame size
    std::vector<double> radius, red, blue;
  };
  const auto& f1 = vxc::isp::color::ca_fisheye_1;
  const auto& w2 = vxc::isp::color::ca_wide_2;
  const auto& bf = vxc::isp::color::ca_by_family;
  const Case cases[] = {
      {"two fisheye lenses, RGGB", 2, 19, crv::RAW_RGGB, f1.frame_size, f1.radius, f1.red_shift, f1.blue_shift},
      {"one wide lens, BGGR", 1, 35, crv::RAW_BGGR, w2.frame_size, w2.radius, w2.red_shift, w2.blue_shift},
      {"one lens of the family record, GRBG", 1, 81, crv::RAW_GRBG, bf.frame_size, bf.radius, bf.red_shift,
       bf.blue_shift},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    isp_test::ScratchDir dir;
    const int h = 120, w = 200, rows = h * c.lenses;
    cv::Mat frame(rows, w, CV_16UC1);
    cv::randu(frame, 0, 65535);  // sharp content: a wrong position shows at once
    isp_test::WriteMat(dir.File("in.raw"), frame);
    auto list = [](const std::vector<double>& v) {
      std::string t = "[";
      for (double x : v) t += std::to_string(x) + ",";
      return t + "]";
    };
    char head[512];
    std::snprintf(head, sizeof head, "rows, w, n, h = %d, %d, %d, %d\nframe_size = %.17g\n", rows, w, c.lenses, h,
                  c.frame);
    // Red and blue photosite of the 2 x 2 cell for each layout.
    const char* sites = c.raw == crv::RAW_RGGB   ? "red = (0, 0); blue = (1, 1)\n"
                        : c.raw == crv::RAW_BGGR ? "red = (1, 1); blue = (0, 0)\n"
                                                 : "red = (1, 0); blue = (0, 1)\n";
    std::string script = std::string(head) + sites + "radius = " + list(c.radius) + "\nreds = " + list(c.red) +
                         "\nblues = " + list(c.blue) + "\n" + R"(
from scipy import ndimage
img = np.fromfile('in.raw', dtype=np.uint16).reshape(rows, w)
out = img.copy()
cx, cy = (w - 1) / 2, (h - 1) / 2
s = max(h, w) / frame_size
ys, xs = np.mgrid[0:h:2, 0:w:2].astype(np.float64)
D = np.hypot(xs - cx, ys - cy) / s
for k in range(n):
    lens = img[k * h:(k + 1) * h].astype(np.float64)
    for (sx, sy), table in ((red, reds), (blue, blues)):
        shift = np.interp(D, radius, table)
        qx, qy = xs + sx, ys + sy
        px = (qx + (qx - cx) * shift / D).astype(np.float32).astype(np.float64)
        py = (qy + (qy - cy) * shift / D).astype(np.float32).astype(np.float64)
        px = np.clip(px, sx, w - 1); py = np.clip(py, sy, h - 1)
        plane = lens[sy::2, sx::2]
        v = ndimage.map_coordinates(plane, [(py - sy) / 2, (px - sx) / 2], order=1, mode='nearest')
        out[k * h + sy:(k + 1) * h:2, sx::2] = np.floor(v).astype(np.uint16)
out.tofile('out.raw')
)";
    ASSERT_EQ(0, isp_test::RunPython(dir, script));
    const cv::Mat want = isp_test::ReadMat(dir.File("out.raw"), rows, w, CV_16UC1);
    ASSERT_FALSE(want.empty());

    const std::string offset = c.lenses == 2 ? TwoLens(c.type) : OneLens(c.type);
    cv::Mat got;
    ASSERT_EQ(vxc::kOk, vxc::isp::RawChromaticAberrationFix(frame, got, offset, c.raw).code_);
    ASSERT_EQ(frame.size(), got.size());
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1.0);
    EXPECT_GT(cv::countNonZero(got != frame), rows * w / 8);  // red and blue moved

    // In place: the same result, and the caller's other view of the input
    // keeps the frame as it was.
    cv::Mat same = frame.clone(), alias = same;
    ASSERT_EQ(vxc::kOk, vxc::isp::RawChromaticAberrationFix(same, same, offset, c.raw).code_);
    EXPECT_EQ(0, cv::norm(same, got, cv::NORM_INF));
    EXPECT_EQ(0, cv::norm(alias, frame, cv::NORM_INF));
  }
}

// A frame whose red and blue planes were displaced outward by the lens's
// shifts (an analytic scene evaluated by numpy at the shifted positions)
// comes back close to the undisplaced scene.
TEST(IspRepair, RawChromaticAberrationFixUndoesTheLensShift) {
  isp_test::ScratchDir dir;
  const char* script = R"(
h, w = 768, 1024
s = max(h, w) / 4.712
radius = np.arange(13) * 0.2
reds = [0, 0, 0, 0, 0, 0.0001, 0.0001, 0.0005, 0.0007, 0.0006, 0.0004, 0.0004, 0.0004]
blues = [0, 0.0002, 0.0004, 0.0006, 0.0007, 0.0007, 0.0007, 0.001, 0.0008, 0.0012, 0.0015, 0.002, 0.002]
cx, cy = (w - 1) / 2, (h - 1) / 2
def scene(x, y):
    return 30000 + 20000 * np.sin(2 * np.pi * x / 48 + 0.3) * np.cos(2 * np.pi * y / 40)
ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
truth = scene(xs, ys)
cells_x, cells_y = xs - xs % 2, ys - ys % 2
D = np.hypot(cells_x - cx, cells_y - cy) / s
seen = truth.copy()
for (sx, sy), table in (((0, 0), reds), ((1, 1), blues)):
    site = (xs % 2 == sx) & (ys % 2 == sy)
    k = np.interp(D, radius, table) * s  # pixels, outward
    r = np.hypot(xs - cx, ys - cy)
    px = xs - (xs - cx) / r * k; py = ys - (ys - cy) / r * k
    seen[site] = scene(px, py)[site]
np.round(seen).astype(np.uint16).tofile('seen.raw')
np.round(truth).astype(np.uint16).tofile('truth.raw')
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  const cv::Mat seen = isp_test::ReadMat(dir.File("seen.raw"), 768, 1024, CV_16UC1);
  const cv::Mat truth = isp_test::ReadMat(dir.File("truth.raw"), 768, 1024, CV_16UC1);
  ASSERT_FALSE(seen.empty());
  vxc::DngImageParams params;
  params.raw_type = crv::RAW_RGGB;
  params.iso = 100;
  params.exposure_time = 0.01f;
  params.f_number = 2.0f;
  params.lens_offset = OneLens(19);
  cv::Mat fixed;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawChromaticAberrationFix(seen, fixed, params).code_);
  // Error on the red and blue photosites of the outer ring, before and after.
  auto error = [&](const cv::Mat& m, int sx, int sy) {
    double sum = 0;
    int count = 0;
    for (int y = sy; y < m.rows; y += 2)
      for (int x = sx; x < m.cols; x += 2) {
        if (std::hypot(x - 511.5, y - 383.5) < 400) continue;
        sum += std::abs(double(m.at<uint16_t>(y, x)) - truth.at<uint16_t>(y, x));
        ++count;
      }
    return sum / count;
  };
  for (cv::Point site : {cv::Point(0, 0), cv::Point(1, 1)}) {
    const double before = error(seen, site.x, site.y), after = error(fixed, site.x, site.y);
    SCOPED_TRACE(site.x);
    EXPECT_GT(before, 50.0);  // the shift is visible
    EXPECT_LT(after, 0.4 * before);
  }
  // Green is copied.
  EXPECT_EQ(seen.at<uint16_t>(700, 1), fixed.at<uint16_t>(700, 1));
}

TEST(IspRepair, RawChromaticAberrationFixRefusals) {
  cv::Mat frame(8, 8, CV_16UC1, cv::Scalar(100));
  vxc::DngImageParams params;
  params.raw_type = crv::RAW_RGGB;
  {
    // No calibration string: nothing to do, the output stays unset.
    crv::testing::LogCapture log;
    cv::Mat out;
    EXPECT_EQ(vxc::kOk, vxc::isp::RawChromaticAberrationFix(frame, out, params).code_);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.Contains("vxc: no offset string, skip CA"));
  }
  {
    // A calibration string with an unknown exposure is refused.
    crv::testing::LogCapture log;
    params.lens_offset = OneLens(19);
    cv::Mat out;
    EXPECT_EQ(vxc::kInvalidParam, vxc::isp::RawChromaticAberrationFix(frame, out, params).code_);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.ContainsError("vxc: invalid dng parameters. "));
  }
  // A lens without a record, or a string that is no calibration: output untouched.
  for (const std::string& offset : {OneLens(13), std::string("not a calibration")}) {
    cv::Mat out;
    EXPECT_EQ(vxc::kOk, vxc::isp::RawChromaticAberrationFix(frame, out, offset, crv::RAW_RGGB).code_);
    EXPECT_TRUE(out.empty());
  }
  // Frames the calibration does not fit are refused before any read.
  const cv::Mat odd(9, 8, CV_16UC1, cv::Scalar(1)), bytes(8, 8, CV_8UC1, cv::Scalar(1)),
      three_rows_each(6, 8, CV_16UC1, cv::Scalar(1));
  for (const auto& bad : {std::make_pair(odd, OneLens(19)), std::make_pair(bytes, OneLens(19)),
                          std::make_pair(three_rows_each, TwoLens(19)), std::make_pair(cv::Mat(), OneLens(19))}) {
    cv::Mat out;
    EXPECT_EQ(vxc::kInvalidParam,
              vxc::isp::RawChromaticAberrationFix(bad.first, out, bad.second, crv::RAW_RGGB).code_);
  }
  // An unknown Bayer layout fails with the lookup's error.
  crv::testing::LogCapture log;
  cv::Mat out;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::RawChromaticAberrationFix(frame, out, OneLens(19), crv::RAW_NONE).code_);
  EXPECT_TRUE(log.ContainsError("GetFilterFromRawType(raw_type, &filter_code) failed: "));
}

}  // namespace
