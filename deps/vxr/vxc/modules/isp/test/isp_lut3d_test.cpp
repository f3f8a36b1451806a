#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "isp/curve/lut3d.h"
#include "isp/test/isp_test_util.h"
#include "llog/log_capture.h"

namespace {

using Lut = vxc::LUT3d<unsigned char>;

// A smooth colour style: a cross-channel matrix and a curve per channel.
void FillStyle(Lut& lut) {
  lut.ResetToIdentity();
  for (int i = 0; i < 17; ++i)
    for (int j = 0; j < 17; ++j)
      for (int k = 0; k < 17; ++k) {
        const double r = std::min(255, 16 * i) / 255.0, g = std::min(255, 16 * j) / 255.0,
                     b = std::min(255, 16 * k) / 255.0;
        const double o[3] = {std::pow(0.85 * r + 0.1 * g + 0.05 * b, 0.8), 0.1 * r + 0.8 * g + 0.1 * b,
                             std::pow(0.05 * r + 0.15 * g + 0.8 * b, 1.2)};
        auto& n = lut.table.at<cv::Vec3b>(i * 17 + j, k);
        for (int c = 0; c < 3; ++c) n[c] = cv::saturate_cast<uchar>(o[c] * 255.0);
      }
}

// The table as a .cube file whose grid puts node k at input level 16 k, as
// ours does (a domain of 256/255 of the unit cube).
void WriteCube(const Lut& lut, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fprintf(f, "LUT_3D_SIZE 17\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX %.10f %.10f %.10f\n", 256.0 / 255, 256.0 / 255,
               256.0 / 255);
  for (int k = 0; k < 17; ++k)
    for (int j = 0; j < 17; ++j)
      for (int i = 0; i < 17; ++i) {
        const cv::Vec3b& n = lut.table.at<cv::Vec3b>(i * 17 + j, k);
        std::fprintf(f, "%.8f %.8f %.8f\n", n[0] / 255.0, n[1] / 255.0, n[2] / 255.0);
      }
  std::fclose(f);
}

TEST(IspLut3d, TetrahedralInterpolationMatchesFfmpeg) {
  isp_test::ScratchDir dir;
  Lut lut;
  FillStyle(lut);
  WriteCube(lut, dir.File("style.cube"));
  // Every level of each channel against pseudo-random partners, plus the
  // corners of the cube.
  cv::Mat rgb(64, 256, CV_8UC3);
  cv::randu(rgb, 0, 256);
  for (int x = 0; x < 256; ++x) {
    rgb.at<cv::Vec3b>(0, x) = cv::Vec3b(x, x, x);
    rgb.at<cv::Vec3b>(1, x)[0] = static_cast<uchar>(x);
    rgb.at<cv::Vec3b>(2, x)[1] = static_cast<uchar>(x);
    rgb.at<cv::Vec3b>(3, x)[2] = static_cast<uchar>(x);
  }
  isp_test::WriteMat(dir.File("in.rgb"), rgb);
  const std::string cmd = "ffmpeg -hide_banner -v error -y -f rawvideo -pix_fmt rgb24 -s 256x64 -i '" +
                          dir.File("in.rgb") + "' -vf \"lut3d=file='" + dir.File("style.cube") +
                          "':interp=tetrahedral\" -f rawvideo -pix_fmt rgb24 '" + dir.File("out.rgb") + "'";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  const cv::Mat want = isp_test::ReadMat(dir.File("out.rgb"), 64, 256, CV_8UC3);
  ASSERT_FALSE(want.empty());
  cv::Mat got(rgb.size(), CV_8UC3);
  ASSERT_EQ(vxc::kOk, (lut.Apply<unsigned char, unsigned char>(rgb, got).code_));
  // ffmpeg truncates its interpolated value to 8 bits where we round: ours
  // is the same or one level above, never below.
  cv::Mat diff;
  cv::subtract(got, want, diff, cv::noArray(), CV_16SC3);
  double lo = 0, hi = 0;
  cv::minMaxLoc(diff.reshape(1), &lo, &hi);
  EXPECT_GE(lo, 0);
  EXPECT_LE(hi, 1);
}

// The interpolated value itself, from ffmpeg on float samples: ours is that
// value rounded to the nearest level, a half level rounded so that the offset
// from the cell's first node is even. With a grid
// step of 16 levels the exact value is a whole number of sixteenths, so
// ffmpeg's single-precision value tells a half level from its neighbours.
TEST(IspLut3d, TetrahedralInterpolationRoundsFfmpegsExactValue) {
  isp_test::ScratchDir dir;
  Lut lut;
  FillStyle(lut);
  WriteCube(lut, dir.File("style.cube"));
  cv::Mat rgb(64, 256, CV_8UC3);
  cv::randu(rgb, 0, 256);
  for (int x = 0; x < 256; ++x) {
    rgb.at<cv::Vec3b>(0, x) = cv::Vec3b(x, x, x);
    rgb.at<cv::Vec3b>(1, x) = cv::Vec3b(x, 255 - x, x / 2);
    rgb.at<cv::Vec3b>(2, x) = cv::Vec3b(x / 3, x, 255 - x);
  }
  isp_test::WriteMat(dir.File("in.rgb"), rgb);
  // Planar float in ffmpeg's order (green, blue, red), exactly level / 255.
  ASSERT_EQ(0, isp_test::RunPython(dir, R"PY(
rgb = np.fromfile('in.rgb', np.uint8).reshape(64, 256, 3).astype(np.float32) / np.float32(255)
np.stack([rgb[:, :, 1], rgb[:, :, 2], rgb[:, :, 0]]).astype('<f4').tofile('in.f32')
)PY"));
  const std::string cmd = "ffmpeg -hide_banner -v error -y -f rawvideo -pix_fmt gbrpf32le -s 256x64 -i '" +
                          dir.File("in.f32") + "' -vf \"lut3d=file='" + dir.File("style.cube") +
                          "':interp=tetrahedral\" -f rawvideo -pix_fmt gbrpf32le '" + dir.File("out.f32") + "'";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  ASSERT_EQ(0, isp_test::RunPython(dir, R"PY(
p = np.fromfile('out.f32', '<f4').reshape(3, 64, 256).astype(np.float64) * 255
np.stack([p[2], p[0], p[1]], axis=2).astype('<f8').tofile('want.f64')
)PY"));
  const cv::Mat want = isp_test::ReadMat(dir.File("want.f64"), 64, 256, CV_64FC3);
  ASSERT_FALSE(want.empty());
  cv::Mat got(rgb.size(), CV_8UC3);
  ASSERT_EQ(vxc::kOk, (lut.Apply<unsigned char, unsigned char>(rgb, got).code_));
  int compared = 0, fractional = 0, halves = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c) {
        const double v = want.at<cv::Vec3d>(y, x)[c];
        const double sixteenths = std::round(v * 16);
        ASSERT_NEAR(v * 16, sixteenths, 0.01) << "pixel " << x << "," << y << " channel " << c;
        const double exact = sixteenths / 16;
        ++compared;
        const double frac = exact - std::floor(exact);
        if (frac != 0) ++fractional;
        if (frac == 0.5) ++halves;
        // The offset from the cell's first node is what is rounded, halves
        // to even: 10.5 from a node of 11 is 11, from a node of 10 is 10.
        const cv::Vec3b in = rgb.at<cv::Vec3b>(y, x);
        const int node = lut.table.at<cv::Vec3b>(in[0] / 16 * 17 + in[1] / 16, in[2] / 16)[c];
        const int level = std::min(255, std::max(0, node + static_cast<int>(std::nearbyint(exact - node))));
        EXPECT_EQ(level, got.at<cv::Vec3b>(y, x)[c]) << "pixel " << x << "," << y << " channel " << c << ": " << v;
      }
  // Most samples fall between levels, where rounding and truncation differ,
  // and many on a half level.
  EXPECT_EQ(compared, 64 * 256 * 3);
  EXPECT_GT(fractional, 0.5 * compared);
  EXPECT_GT(halves, 0.02 * compared);
}

TEST(IspLut3d, IdentityTableAndItsTopCell) {
  Lut lut;
  lut.ResetToIdentity();
  EXPECT_EQ(cv::Vec3b(255, 0, 128), lut.table.at<cv::Vec3b>(16 * 17, 8));
  struct Case {
    cv::Vec<int, 3> in, out;
  };
  const Case cases[] = {{{0, 0, 0}, {0, 0, 0}},         {{240, 17, 100}, {240, 17, 100}}, {{255, 255, 255}, {254, 254, 254}},
                        {{249, 3, 248}, {248, 3, 248}}, {{300, 10, 10}, {254, 10, 10}},  {{7, 7, 7}, {7, 7, 7}}};
  for (const Case& c : cases) EXPECT_EQ(c.out, lut.InterpTetrahedral(c.in)) << c.in;
}

TEST(IspLut3d, RefusalsLeaveTheOutput) {
  Lut lut;
  lut.ResetToIdentity();
  const cv::Mat src(4, 4, CV_8UC3, cv::Scalar::all(9));
  struct Case {
    cv::Mat src, dst;
    const char* log;
  };
  const Case cases[] = {{cv::Mat(4, 4, CV_8UC4), cv::Mat(4, 4, CV_8UC3), "vxc: input should be 3 channel. "},
                        {cv::Mat(4, 4, CV_16UC3), cv::Mat(4, 4, CV_8UC3), "vxc: input type doesn't match. "},
                        {src, cv::Mat(), "vxc: input output size doesn't match. "},
                        {src, cv::Mat(4, 4, CV_16UC3), "vxc: output type doesn't match. "},
                        {src, cv::Mat(4, 4, CV_8UC1), "vxc: output should be 3 channel. "}};
  for (const Case& c : cases) {
    crv::testing::LogCapture log;
    cv::Mat dst = c.dst;
    if (!dst.empty()) dst.setTo(cv::Scalar::all(1));
    EXPECT_EQ(vxc::kInvalidParam, (lut.Apply<unsigned char, unsigned char>(c.src, dst).code_)) << c.log;
    EXPECT_TRUE(log.ContainsError(c.log)) << c.log;
    if (!dst.empty()) {
      EXPECT_EQ(0, cv::countNonZero(dst.reshape(1) != 1));
    }
  }
  Lut emptied;
  emptied.table.release();
  cv::Mat dst(4, 4, CV_8UC3);
  EXPECT_EQ(vxc::kInvalidParam, (emptied.Apply<unsigned char, unsigned char>(src, dst).code_));

  crv::testing::LogCapture log;
  const cv::Mat before = lut.table.clone();
  EXPECT_EQ(vxc::kInvalidParam, lut.LoadFromMat(cv::Mat(289, 17, CV_32FC3, cv::Scalar::all(0))).code_);
  EXPECT_EQ(vxc::kInvalidParam, lut.LoadFromMat(cv::Mat(17, 289, CV_8UC3, cv::Scalar::all(0))).code_);
  EXPECT_EQ(vxc::kInvalidParam, lut.LoadFromMat(cv::Mat(289, 16, CV_8UC3, cv::Scalar::all(0))).code_);
  EXPECT_EQ(vxc::kInvalidParam, lut.LoadFromMat(cv::Mat(288, 17, CV_8UC3, cv::Scalar::all(0))).code_);
  EXPECT_TRUE(log.ContainsError("vxc: invalid matrix. "));
  EXPECT_EQ(0, cv::norm(before, lut.table, cv::NORM_INF));
  EXPECT_EQ(vxc::kOk, lut.LoadFromMat(cv::Mat(289, 17, CV_8SC3, cv::Scalar::all(3))).code_);
  EXPECT_EQ(cv::Vec3b(3, 3, 3), lut.table.at<cv::Vec3b>(100, 5));
}

// A table of the right shape is written where it lies, so headers on it see
// the identity; any other is rebuilt as 289 x 17 three bytes.
TEST(IspLut3d, ResetToIdentityKeepsAFittingTableAndRebuildsOthers) {
  struct Case {
    int rows, cols, type;
  };
  const Case cases[] = {{289, 17, CV_8UC3}, {289, 17, CV_32FC3}, {289, 16, CV_8UC3}, {288, 17, CV_8UC3},
                        {17, 289, CV_8UC3}, {289, 17, CV_8UC4}, {0, 0, CV_8UC3}};
  for (const Case& c : cases) {
    Lut lut;
    lut.table = cv::Mat(c.rows, c.cols, c.type, cv::Scalar::all(7));
    const cv::Mat held = lut.table;
    lut.ResetToIdentity();
    ASSERT_EQ(289, lut.table.rows) << c.rows << "x" << c.cols;
    ASSERT_EQ(17, lut.table.cols) << c.rows << "x" << c.cols;
    ASSERT_EQ(CV_8UC3, lut.table.type()) << c.rows << "x" << c.cols;
    for (int i = 0; i < 17; ++i)
      for (int j = 0; j < 17; ++j)
        for (int k = 0; k < 17; ++k)
          ASSERT_EQ(cv::Vec3b(std::min(255, 16 * i), std::min(255, 16 * j), std::min(255, 16 * k)),
                    lut.table.at<cv::Vec3b>(i * 17 + j, k))
              << c.rows << "x" << c.cols << " node " << i << "," << j << "," << k;
    const bool fits = c.rows == 289 && c.cols == 17 && c.type == CV_8UC3;
    EXPECT_EQ(fits, held.data == lut.table.data) << c.rows << "x" << c.cols << " type " << c.type;
  }
}

// With a stride of 1 the node of the input itself is the output: a table of
// 256 nodes per axis holding (255 - in2, in0, 7 * in1 mod 256).
TEST(IspLut3d, DirectLookupOfAFullTable) {
  Lut lut;
  lut.range = 256;
  lut.stride = 1;
  lut.size = 256;
  lut.table.create(256 * 256, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      cv::Vec3b* row = lut.table.ptr<cv::Vec3b>(i * 256 + j);
      for (int k = 0; k < 256; ++k)
        row[k] = cv::Vec3b(static_cast<uchar>(255 - k), static_cast<uchar>(i), static_cast<uchar>((7 * j) & 255));
    }
  cv::Mat src(48, 64, CV_8UC3);
  cv::randu(src, 0, 256);
  cv::Mat dst(src.size(), CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(vxc::kOk, (lut.Apply<unsigned char, unsigned char>(src, dst).code_));
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const cv::Vec3b in = src.at<cv::Vec3b>(y, x);
      ASSERT_EQ(cv::Vec3b(static_cast<uchar>(255 - in[2]), in[0], static_cast<uchar>((7 * in[1]) & 255)),
                dst.at<cv::Vec3b>(y, x))
          << x << "," << y;
    }
}

TEST(IspLut3d, TimingLineOnlyWhenVerbose) {
  const bool was = vxc::isp::verbose;
  Lut lut;
  lut.ResetToIdentity();
  const cv::Mat src(8, 8, CV_8UC3, cv::Scalar::all(40));
  for (const bool on : {false, true}) {
    vxc::isp::verbose = on;
    crv::testing::LogCapture log;
    cv::Mat dst(src.size(), CV_8UC3);
    ASSERT_EQ(vxc::kOk, (lut.Apply<unsigned char, unsigned char>(src, dst).code_));
    EXPECT_EQ(on, log.Contains("3D LUT: ")) << on;
  }
  vxc::isp::verbose = was;
}

}  // namespace
