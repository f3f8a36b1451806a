// The stitcher geometry against numpy and scipy: the five projections both
// ways (and each backward map against its forward map), the flow warp, the
// coverage mask and the thin-plate spline against scipy's RBFInterpolator.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <sstream>

#include "elastic_flow_stitch/common_utils.h"
#include "flow_oracle_support.h"

namespace {

using vxc::elasticflow::CommonUtils;

const std::string kOracle = std::string(VEYRA_EFS_TEST_DIR) + "/efs_oracle.py";

std::string MatJson(const cv::Mat& m) {
  cv::Mat d;
  m.convertTo(d, CV_64F);
  std::ostringstream s;
  s.precision(17);
  s << "[";
  for (int i = 0; i < 9; ++i) s << (i ? "," : "") << d.at<double>(i / 3, i % 3);
  s << "]";
  return s.str();
}

struct Projection {
  const char* kind;
  float param;
  // Panorama-surface window (u0, v0, u1, v1) the backward test samples.
  float u0, v0, u1, v1;
};

const Projection kProjections[] = {
    {"persp", 1.f, -250, -180, 250, 180},     {"sphere", 1.f, -700, 150, 700, 800},
    {"cylinder", 1.f, -700, -250, 700, 250},  {"panini", 1.f, -500, -300, 500, 300},
    {"panini", 2.f, -700, -300, 700, 300},    {"omni", 1.f, -100, -100, 400, 400},
    {"omni", 1.4f, -100, -100, 400, 400},
};

void Forward(const Projection& p, const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& us,
             std::vector<float>& vs, const cv::Mat& R, const cv::Mat& K) {
  const std::string k = p.kind;
  if (k == "persp") CommonUtils::Persp2PerspForward(xs, ys, us, vs, R, K);
  if (k == "sphere") CommonUtils::Persp2Spher(xs, ys, us, vs, R, K);
  if (k == "cylinder") CommonUtils::Persp2Cylind(xs, ys, us, vs, R, K);
  if (k == "panini") CommonUtils::Persp2Panini(xs, ys, us, vs, R, K, p.param);
  if (k == "omni") CommonUtils::Persp2Omni(xs, ys, us, vs, R, K, p.param);
}

void Backward(const Projection& p, const cv::Mat& u, const cv::Mat& v, cv::Mat& x, cv::Mat& y, const cv::Mat& R,
              const cv::Mat& K) {
  const std::string k = p.kind;
  if (k == "persp") CommonUtils::Persp2PerspBackward(u, v, x, y, R, K);
  if (k == "sphere") CommonUtils::Spher2Persp(u, v, x, y, R, K);
  if (k == "cylinder") CommonUtils::Cylind2Persp(u, v, x, y, R, K);
  if (k == "panini") CommonUtils::Panini2Persp(u, v, x, y, R, K, p.param);
  if (k == "omni") CommonUtils::Omni2Persp(u, v, x, y, R, K, p.param);
}

cv::Mat Camera() { return (cv::Mat_<double>(3, 3) << 520.0, 0, 320.0, 0, 515.0, 240.0, 0, 0, 1); }

class Projections : public ::testing::TestWithParam<Projection> {};

TEST_P(Projections, ForwardMatchesNumpy) {
  const Projection p = GetParam();
  const cv::Mat K = Camera();
  const cv::Mat R = CommonUtils::AngleToRotation(12.f, -35.f, 4.f);
  std::vector<float> xs, ys, us, vs;
  for (int y = -40; y <= 520; y += 37)
    for (int x = -60; x <= 700; x += 41) {
      xs.push_back(float(x));
      ys.push_back(float(y));
    }
  xs.push_back(320.f);  // the principal point
  ys.push_back(240.f);
  Forward(p, xs, ys, us, vs, R, K);
  ASSERT_EQ(us.size(), xs.size());
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("xs.f32"), cv::Mat(xs));
  flowtest::WriteRaw(dir.file("ys.f32"), cv::Mat(ys));
  std::ostringstream a;
  a << R"({"mode":"forward","kind":")" << p.kind << R"(","param":)" << p.param << R"(,"K":)" << MatJson(K)
    << R"(,"R":)" << MatJson(R) << "}";
  ASSERT_TRUE(flowtest::RunOracle(kOracle, dir, a.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  ASSERT_EQ(ref.size(), 2 * xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    const double ru = ref[i], rv = ref[xs.size() + i];
    EXPECT_NEAR(us[i], ru, 2e-3 + 2e-5 * std::fabs(ru)) << p.kind << " point " << i;
    EXPECT_NEAR(vs[i], rv, 2e-3 + 2e-5 * std::fabs(rv)) << p.kind << " point " << i;
  }
}

TEST_P(Projections, BackwardMatchesNumpyAndInvertsForward) {
  const Projection p = GetParam();
  const cv::Mat K = Camera();
  const cv::Mat R = CommonUtils::AngleToRotation(-8.f, 20.f, -3.f);
  const int H = 41, W = 57;
  cv::Mat u(H, W, CV_32F), v(H, W, CV_32F);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      u.at<float>(y, x) = p.u0 + (p.u1 - p.u0) * x / (W - 1);
      v.at<float>(y, x) = p.v0 + (p.v1 - p.v0) * y / (H - 1);
    }
  cv::Mat xm, ym;
  Backward(p, u, v, xm, ym, R, K);
  ASSERT_EQ(xm.size(), u.size());
  ASSERT_EQ(xm.type(), CV_32F);
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("u.f32"), u);
  flowtest::WriteRaw(dir.file("v.f32"), v);
  std::ostringstream a;
  a << R"({"mode":"backward","kind":")" << p.kind << R"(","param":)" << p.param << R"(,"height":)" << H
    << R"(,"width":)" << W << R"(,"K":)" << MatJson(K) << R"(,"R":)" << MatJson(R) << "}";
  ASSERT_TRUE(flowtest::RunOracle(kOracle, dir, a.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  ASSERT_EQ(ref.size(), static_cast<size_t>(2 * H * W));
  std::vector<float> xs, ys, us, vs;
  std::vector<int> where;
  int valid = 0;
  for (int k = 0; k < H * W; ++k) {
    const float ox = xm.at<float>(k / W, k % W), oy = ym.at<float>(k / W, k % W);
    const double rx = ref[k], ry = ref[H * W + k];
    // Far outside the frame (the direction almost parallel to the image
    // plane) single and double precision part ways; only the sign of
    // "far" must agree there.
    const bool ours_far = ox == CommonUtils::kInvalidMap || std::fabs(ox) > 1e4 || std::fabs(oy) > 1e4;
    if (rx == -1e16 || std::fabs(rx) > 1e4 || std::fabs(ry) > 1e4) {
      if (rx == -1e16 && std::fabs(ox) < 1e4 && std::fabs(oy) < 1e4)
        ADD_FAILURE() << p.kind << " pixel " << k << " has a source " << ox << "," << oy;
      if (rx != -1e16) {
        EXPECT_TRUE(ours_far) << p.kind << " pixel " << k;
      }
      if (ox == CommonUtils::kInvalidMap) {
        EXPECT_EQ(oy, CommonUtils::kInvalidMap);
      }
      continue;
    }
    ++valid;
    EXPECT_NEAR(ox, rx, 1e-2 + 2e-5 * std::fabs(rx)) << p.kind << " pixel " << k;
    EXPECT_NEAR(oy, ry, 1e-2 + 2e-5 * std::fabs(ry)) << p.kind << " pixel " << k;
    if (std::fabs(rx) < 2000 && std::fabs(ry) < 2000) {
      xs.push_back(ox);
      ys.push_back(oy);
      where.push_back(k);
    }
  }
  EXPECT_GT(valid, H * W / 4) << p.kind;
  // The forward projection of the source pixel is the panorama pixel again.
  Forward(p, xs, ys, us, vs, R, K);
  for (size_t i = 0; i < xs.size(); ++i) {
    const int k = where[i];
    EXPECT_NEAR(us[i], u.at<float>(k / W, k % W), 0.05) << p.kind << " pixel " << k;
    EXPECT_NEAR(vs[i], v.at<float>(k / W, k % W), 0.05) << p.kind << " pixel " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Projections, ::testing::ValuesIn(kProjections),
                         [](const ::testing::TestParamInfo<Projection>& i) {
                           return std::string(i.param.kind) + "_" + std::to_string(i.index);
                         });

TEST(ProjectionEdges, IdentityCameraAnglesAndEmptyLists) {
  const cv::Mat I = cv::Mat::eye(3, 3, CV_32F);
  std::vector<float> us{9.f}, vs{9.f};
  CommonUtils::Persp2Spher({}, {}, us, vs, I, I);
  EXPECT_TRUE(us.empty());
  EXPECT_TRUE(vs.empty());
  CommonUtils::Persp2Spher({0.f}, {0.f}, us, vs, I, I);
  EXPECT_NEAR(us[0], 0.f, 1e-4);
  EXPECT_NEAR(vs[0], 300.f * CV_PI / 2, 1e-3);
  CommonUtils::Persp2Omni({0.f, std::tan(float(CV_PI) * 2 / 3)}, {0.f, 0.f}, us, vs, I, I, 1.f);
  EXPECT_EQ(us[0], 150.f);
  // tan(120 deg) < 0: a point behind the camera at 120 degrees off the axis
  std::vector<float> bx{1.f}, by{0.f};
  cv::Mat R = CommonUtils::AngleToRotation(0.f, 120.f, 0.f);
  CommonUtils::Persp2Omni(bx, by, us, vs, R, I, 1.f);
  EXPECT_EQ(us[0], -1.f);
  EXPECT_EQ(vs[0], -1.f);
  // The limit is the cosine of 100 degrees less 0.01 (about 100.6 degrees):
  // a ray 100 degrees off the axis is still mapped, one at 101 degrees is not.
  std::vector<float> ox{0.f}, oy{0.f};
  CommonUtils::Persp2Omni(ox, oy, us, vs, CommonUtils::AngleToRotation(0.f, 100.f, 0.f), I, 1.f);
  const double c100 = std::cos(100.0 * CV_PI / 180.0), s100 = std::sin(100.0 * CV_PI / 180.0);
  EXPECT_NEAR(us[0], 300.0 * (0.5 + s100 / (1.0 + c100)), 0.05);
  EXPECT_NEAR(vs[0], 150.0, 0.05);
  CommonUtils::Persp2Omni(ox, oy, us, vs, CommonUtils::AngleToRotation(0.f, 101.f, 0.f), I, 1.f);
  EXPECT_EQ(us[0], -1.f);
  EXPECT_EQ(vs[0], -1.f);
  // On the rim of the field of a mirror of xi 3 (at u = v = 225 the square
  // root's argument is exactly 0) the direction is still defined: f = -rho^2
  // gives (0.25, 0.25, -0.125), which a camera turned round sees at (-2, 2).
  cv::Mat rim_u(1, 1, CV_32F, cv::Scalar(225.f)), rim_v = rim_u.clone(), rim_x, rim_y;
  CommonUtils::Omni2Persp(rim_u, rim_v, rim_x, rim_y, CommonUtils::AngleToRotation(0.f, 180.f, 0.f), I, 3.f);
  EXPECT_NEAR(rim_x.at<float>(0), -2.f, 1e-4);
  EXPECT_NEAR(rim_y.at<float>(0), 2.f, 1e-4);
  // A positive pan turns the optical axis to the right.
  const cv::Mat r90 = CommonUtils::AngleToRotation(0.f, 90.f, 0.f);
  ASSERT_EQ(r90.type(), CV_32F);
  const cv::Mat z = r90 * (cv::Mat_<float>(3, 1) << 0, 0, 1);
  EXPECT_NEAR(z.at<float>(0), 1.f, 1e-6);
  EXPECT_NEAR(z.at<float>(2), 0.f, 1e-6);
  // Camera parameter sets: mode 1 leaves the backward set alone.
  std::vector<float> F, B{1.f, 2.f};
  CommonUtils::SetCameraParams(I, I, F, B, 1);
  EXPECT_EQ(F.size(), 9u);
  EXPECT_EQ(B.size(), 2u);
  CommonUtils::SetCameraParams(I, I, F, B, 0);
  EXPECT_EQ(B.size(), 9u);
  // A camera that sends every pixel to the zero direction: the sphere's
  // ratio Y / r is no number and counts as 0, which is the equator.
  std::vector<float> zx{3.f}, zy{4.f}, zu, zv;
  CommonUtils::Persp2Spher(zx, zy, zu, zv, cv::Mat::zeros(3, 3, CV_32F), I);
  EXPECT_EQ(zu[0], 0.f);
  EXPECT_NEAR(zv[0], 300.0 * CV_PI / 2, 1e-3);
  // The cylinder's height of the zero direction is no number either, and counts as 0.
  CommonUtils::Persp2Cylind(zx, zy, zu, zv, cv::Mat::zeros(3, 3, CV_32F), I);
  EXPECT_EQ(zu[0], 0.f);
  EXPECT_EQ(zv[0], 0.f);
  // Output maps of another size are made anew with the size of the panorama maps.
  cv::Mat pu(3, 4, CV_32F, cv::Scalar(0.f)), pv = pu.clone();
  cv::Mat big_x(50, 60, CV_32F, cv::Scalar(5.f)), big_y(40, 70, CV_32F, cv::Scalar(5.f));
  CommonUtils::Persp2PerspBackward(pu, pv, big_x, big_y, I, I);
  EXPECT_EQ(big_x.size(), pu.size());
  EXPECT_EQ(big_y.size(), pv.size());
  EXPECT_EQ(big_y.at<float>(2, 3), 0.f);
  // So are output maps of the right size but another type.
  cv::Mat wide_x(3, 4, CV_64F, cv::Scalar(5.0)), wide_y(3, 4, CV_8U, cv::Scalar(5));
  pu.at<float>(1, 2) = 7.f;
  pv.at<float>(1, 2) = -2.f;
  CommonUtils::Persp2PerspBackward(pu, pv, wide_x, wide_y, I, I);
  ASSERT_EQ(wide_x.type(), CV_32F);
  ASSERT_EQ(wide_y.type(), CV_32F);
  EXPECT_NEAR(wide_x.at<float>(1, 2), 7.f / 300.f, 1e-7);
  EXPECT_NEAR(wide_y.at<float>(1, 2), -2.f / 300.f, 1e-7);
  // Mode 2 fills only the backward set: K * R^T of a camera with a turn.
  const cv::Mat K = Camera(), Rt = CommonUtils::AngleToRotation(10.f, 20.f, 5.f);
  std::vector<float> onlyF{7.f}, onlyB;
  CommonUtils::SetCameraParams(K, Rt, onlyF, onlyB, 2);
  EXPECT_EQ(onlyF, std::vector<float>{7.f});
  cv::Mat r64;
  Rt.convertTo(r64, CV_64F);
  const cv::Mat want = K * r64.t();
  ASSERT_EQ(onlyB.size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(onlyB[i], want.at<double>(i / 3, i % 3), 1e-3) << i;
}

TEST(FlowMaps, WarpAlongAFlowMatchesNumpyBilinear) {
  cv::Mat img;
  flowtest::Photo("camera.png")(cv::Rect(100, 100, 96, 80)).convertTo(img, CV_32F);
  cv::GaussianBlur(img, img, cv::Size(0, 0), 3.0);
  cv::Mat flow(img.size(), CV_32FC2);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x)
      flow.at<cv::Vec2f>(y, x) = cv::Vec2f(3.3f * std::sin(y * 0.11f), -2.1f * std::cos(x * 0.07f));
  const cv::Point2f off(1.25f, -0.5f);
  cv::Mat warped = img.clone();
  CommonUtils::FlowMap(flow, warped, off);
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("image.f32"), img);
  flowtest::WriteRaw(dir.file("flow.f32"), flow);
  std::ostringstream a;
  a << R"({"mode":"flowmap","height":)" << img.rows << R"(,"width":)" << img.cols << R"(,"ox":1.25,"oy":-0.5})";
  ASSERT_TRUE(flowtest::RunOracle(kOracle, dir, a.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  ASSERT_EQ(ref.size(), img.total());
  // OpenCV's bilinear remap quantises positions to 1/32 pixel.
  // Next to the border the step to the zero outside makes that 1/32 worth
  // up to 255 / 32.
  for (int k = 0; k < static_cast<int>(ref.size()); ++k) {
    const int y = k / img.cols, x = k % img.cols;
    const cv::Vec2f f = flow.at<cv::Vec2f>(y, x);
    const float sx = x + f[0] + off.x, sy = y + f[1] + off.y;
    const bool edge = sx < 1.f || sy < 1.f || sx > img.cols - 2.f || sy > img.rows - 2.f;
    ASSERT_NEAR(warped.at<float>(y, x), ref[k], edge ? 8.0 : 2.0) << y << "," << x;
  }
  // Zero flow and a one-pixel offset move the image left and clear the last column.
  cv::Mat moved = img.clone();
  CommonUtils::FlowMap(cv::Mat::zeros(img.size(), CV_32FC2), moved, cv::Point2f(1.f, 0.f));
  EXPECT_EQ(cv::norm(moved.colRange(0, img.cols - 1), img.colRange(1, img.cols), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(moved.col(img.cols - 1), cv::NORM_INF), 0.0);
  // An image without columns is left as it is.
  cv::Mat no_cols(6, 0, CV_32F);
  EXPECT_NO_THROW(CommonUtils::FlowMap(cv::Mat::zeros(6, 4, CV_32FC2), no_cols, cv::Point2f(0.f, 0.f)));
  EXPECT_TRUE(no_cols.empty());
  // A flow that is not two floats per pixel, or smaller than the image, is
  // not read: the image stays as it was.
  const cv::Mat flows[] = {cv::Mat(img.size(), CV_64FC2, cv::Scalar(3.0, 2.0)),
                           cv::Mat(img.size(), CV_32FC1, cv::Scalar(3.f)),
                           cv::Mat(img.rows - 1, img.cols, CV_32FC2, cv::Scalar(3.f, 2.f)),
                           cv::Mat(img.rows, img.cols - 1, CV_32FC2, cv::Scalar(3.f, 2.f))};
  for (const cv::Mat& bad : flows) {
    cv::Mat kept = img.clone();
    CommonUtils::FlowMap(bad, kept, cv::Point2f(0.f, 0.f));
    EXPECT_EQ(cv::norm(kept, img, cv::NORM_INF), 0.0) << bad.type() << " " << bad.size();
  }
}

TEST(FlowMaps, CoverageMaskMatchesNumpyOpening) {
  const int H = 60, W = 80;
  cv::Mat x(H, W, CV_32F), y(H, W, CV_32F);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      x.at<float>(r, c) = 1.3f * c - 20.f + 6.f * std::sin(r * 0.3f);
      y.at<float>(r, c) = 0.9f * r - 5.f;
    }
  x(cv::Rect(30, 10, 12, 12)).setTo(CommonUtils::kInvalidMap);
  y(cv::Rect(30, 10, 12, 12)).setTo(CommonUtils::kInvalidMap);
  x(cv::Rect(60, 30, 3, 25)).setTo(500.f);  // a strip outside the source
  x.at<float>(40, 5) = 70.f;                 // exactly the width: outside
  cv::Mat mask;
  CommonUtils::CalcMaskUseMap(mask, x, y, 70, 45);
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("x.f32"), x);
  flowtest::WriteRaw(dir.file("y.f32"), y);
  ASSERT_TRUE(flowtest::RunOracle(kOracle, dir, R"({"mode":"mask","height":60,"width":80,"src_w":70,"src_h":45})"));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  ASSERT_EQ(mask.type(), CV_8U);
  for (int k = 0; k < H * W; ++k) ASSERT_EQ(mask.at<uchar>(k / W, k % W), ref[k]) << k;
  // A three-pixel strip inside the source disappears in the opening.
  cv::Mat sx(20, 20, CV_32F, cv::Scalar(-5.f)), sy(20, 20, CV_32F, cv::Scalar(3.f));
  sx(cv::Rect(8, 0, 3, 20)).setTo(4.f);
  CommonUtils::CalcMaskUseMap(mask, sx, sy, 10, 10);
  EXPECT_EQ(cv::countNonZero(mask), 0);
  // Table values of exactly 0 are inside the source, exactly its width or height outside.
  const struct {
    float x, y;
    int covered;
  } edges[] = {{0.f, 0.f, 100}, {0.f, 9.99f, 100}, {10.f, 0.f, 0}, {0.f, 10.f, 0}, {-0.001f, 0.f, 0}};
  for (const auto& e : edges) {
    CommonUtils::CalcMaskUseMap(mask, cv::Mat(10, 10, CV_32F, cv::Scalar(e.x)), cv::Mat(10, 10, CV_32F, cv::Scalar(e.y)),
                                10, 10);
    EXPECT_EQ(cv::countNonZero(mask), e.covered) << e.x << "," << e.y;
  }
  // Tables that are not floats, or not of one size, cover nothing; the mask
  // still has the x table's rows and the y table's columns.
  struct BadTables {
    cv::Mat x, y;
  };
  const BadTables bad[] = {
      {cv::Mat(12, 10, CV_32F, cv::Scalar(3.f)), cv::Mat(10, 10, CV_32F, cv::Scalar(3.f))},
      {cv::Mat(10, 10, CV_64F, cv::Scalar(3.0)), cv::Mat(10, 10, CV_32F, cv::Scalar(3.f))},
      {cv::Mat(10, 10, CV_32F, cv::Scalar(3.f)), cv::Mat(10, 10, CV_64F, cv::Scalar(3.0))},
  };
  for (const BadTables& t : bad) {
    CommonUtils::CalcMaskUseMap(mask, t.x, t.y, 10, 10);
    EXPECT_EQ(mask.rows, t.x.rows);
    EXPECT_EQ(mask.cols, t.y.cols);
    EXPECT_EQ(cv::countNonZero(mask), 0) << t.x.type() << " " << t.x.size() << " / " << t.y.type();
  }
}

struct TpsCase {
  const char* name;
  int points;
  double regularization;
};

class ThinPlate : public ::testing::TestWithParam<TpsCase> {};

TEST_P(ThinPlate, GridDisplacementMatchesScipyRbf) {
  const TpsCase c = GetParam();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> px(0.f, 250.f), py(0.f, 180.f), noise(-0.3f, 0.3f);
  std::vector<cv::Point2f> src, dst;
  for (int i = 0; i < c.points; ++i) {
    const cv::Point2f q(px(rng), py(rng));
    const cv::Point2f d(4.f * std::sin(q.y / 40.f) + 2.f + noise(rng), -3.f * std::cos(q.x / 50.f) + noise(rng));
    dst.push_back(q);
    src.push_back(q - d);
  }
  const std::vector<cv::Point2f> src0 = src, dst0 = dst;
  cv::Mat mx(190, 260, CV_32F), my(190, 260, CV_32F);
  const uchar* mx_data = mx.data;
  std::vector<cv::Point2f> asrc, adst;
  cv::Point2f origin(0.f, 0.f);
  CommonUtils::ThinPlateSpline(src, dst, mx, my, c.regularization, asrc, adst, origin, 1.0, 0, 16, cv::noArray());
  EXPECT_EQ(mx.data, mx_data);  // filled, never reallocated
  EXPECT_EQ(src, src0);         // no refit: every correspondence stays
  EXPECT_EQ(dst, dst0);
  const int gh = 190 / 16, gw = 260 / 16;
  ASSERT_EQ(adst.size(), static_cast<size_t>(gh * gw));
  cv::Mat nodes(c.points, 2, CV_64F), disp(c.points, 2, CV_64F), at(gh * gw, 2, CV_64F);
  for (int i = 0; i < c.points; ++i) {
    nodes.at<double>(i, 0) = dst[i].x;
    nodes.at<double>(i, 1) = dst[i].y;
    disp.at<double>(i, 0) = double(dst[i].x) - src[i].x;
    disp.at<double>(i, 1) = double(dst[i].y) - src[i].y;
  }
  for (int k = 0; k < gh * gw; ++k) {
    at.at<double>(k, 0) = (k % gw) * 16;
    at.at<double>(k, 1) = (k / gw) * 16;
    EXPECT_EQ(adst[k], cv::Point2f(float((k % gw) * 16), float((k / gw) * 16)));
  }
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("nodes.f64"), nodes);
  flowtest::WriteRaw(dir.file("disp.f64"), disp);
  flowtest::WriteRaw(dir.file("at.f64"), at);
  std::ostringstream a;
  a.precision(17);
  a << R"({"mode":"tps","smoothing":)" << 8.0 * CV_PI * c.regularization << "}";
  ASSERT_TRUE(flowtest::RunOracle(kOracle, dir, a.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  ASSERT_EQ(ref.size(), static_cast<size_t>(2 * gh * gw));
  for (int k = 0; k < gh * gw; ++k) {
    EXPECT_NEAR(adst[k].x - asrc[k].x, ref[2 * k], 1e-3) << c.name << " node " << k;
    EXPECT_NEAR(adst[k].y - asrc[k].y, ref[2 * k + 1], 1e-3) << c.name << " node " << k;
  }
}

const TpsCase kTpsCases[] = {
    {"interpolating", 40, 0.0},
    {"smoothed", 60, 0.5},
    {"heavily_smoothed", 30, 50.0},
};
INSTANTIATE_TEST_SUITE_P(Fits, ThinPlate, ::testing::ValuesIn(kTpsCases),
                         [](const ::testing::TestParamInfo<TpsCase>& i) { return std::string(i.param.name); });

TEST(ThinPlateEdges, OutliersAreDroppedInOrderAndAnchorsNeedAnOrigin) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> px(0.f, 200.f);
  std::vector<cv::Point2f> src, dst;
  for (int i = 0; i < 60; ++i) {
    const cv::Point2f q(px(rng), px(rng));
    dst.push_back(q);
    src.push_back(q - cv::Point2f(2.f, 1.f));
  }
  src[17] = dst[17] - cv::Point2f(60.f, -45.f);  // a gross mismatch
  const cv::Point2f keep_after = dst[18];
  cv::Mat mx(200, 200, CV_32F), my(200, 200, CV_32F);
  std::vector<cv::Point2f> asrc, adst;
  cv::Point2f origin(-1.f, -1.f);
  // A grid step of 0 (the grid would divide by it) leaves the maps as they are.
  cv::Mat zx(40, 40, CV_32F, cv::Scalar(7.f)), zy = zx.clone();
  std::vector<cv::Point2f> zsrc = src, zdst = dst;
  CommonUtils::ThinPlateSpline(zsrc, zdst, zx, zy, 1.0, asrc, adst, origin, 1.0, 3, 0, cv::noArray());
  EXPECT_EQ(cv::countNonZero(zx != 7.f), 0);
  EXPECT_EQ(cv::countNonZero(zy != 7.f), 0);
  // Maps that are not single floats, or not of one size, are not written:
  // filled as floats of the x map's size they would be overrun or half
  // overwritten.
  struct BadMaps {
    cv::Mat x, y;
  } bad_maps[] = {
      {cv::Mat(40, 40, CV_64F, cv::Scalar(7.0)), cv::Mat(40, 40, CV_64F, cv::Scalar(7.0))},
      {cv::Mat(40, 40, CV_32F, cv::Scalar(7.f)), cv::Mat(40, 40, CV_64F, cv::Scalar(7.0))},
      {cv::Mat(40, 40, CV_32FC2, cv::Scalar(7.f, 7.f)), cv::Mat(40, 40, CV_32F, cv::Scalar(7.f))},
      {cv::Mat(30, 40, CV_32F, cv::Scalar(7.f)), cv::Mat(40, 40, CV_32F, cv::Scalar(7.f))},
      {cv::Mat(40, 40, CV_32F, cv::Scalar(7.f)), cv::Mat(40, 30, CV_32F, cv::Scalar(7.f))},
  };
  for (BadMaps& b : bad_maps) {
    const cv::Mat x0 = b.x.clone(), y0 = b.y.clone();
    std::vector<cv::Point2f> bsrc = src, bdst = dst;
    CommonUtils::ThinPlateSpline(bsrc, bdst, b.x, b.y, 1.0, asrc, adst, origin, 1.0, 3, 16, cv::noArray());
    EXPECT_EQ(b.x.size(), x0.size());
    EXPECT_EQ(cv::norm(b.x, x0, cv::NORM_INF), 0.0) << x0.type() << " " << x0.size() << " / " << y0.size();
    EXPECT_EQ(cv::norm(b.y, y0, cv::NORM_INF), 0.0) << x0.type() << " " << x0.size() << " / " << y0.size();
  }
  // So does a y map that is not of floats.
  cv::Mat bytes_y(40, 40, CV_8U, cv::Scalar(7));
  zsrc = src;
  zdst = dst;
  CommonUtils::ThinPlateSpline(zsrc, zdst, zx, bytes_y, 1.0, asrc, adst, origin, 1.0, 3, 16, cv::noArray());
  EXPECT_EQ(cv::countNonZero(zx != 7.f), 0);
  EXPECT_EQ(cv::countNonZero(bytes_y != 7), 0);
  // Maps that are windows of larger planes are written inside the window only.
  cv::Mat plane_x(48, 56, CV_32F, cv::Scalar(-3.f)), plane_y = plane_x.clone();
  const cv::Rect window(0, 0, 40, 40);
  cv::Mat wx = plane_x(window), wy = plane_y(window);
  zsrc = src;
  zdst = dst;
  CommonUtils::ThinPlateSpline(zsrc, zdst, wx, wy, 1.0, asrc, adst, origin, 1.0, 3, 16, cv::noArray());
  cv::Mat outside = cv::Mat::ones(plane_x.size(), CV_8U);
  outside(window).setTo(0);
  EXPECT_EQ(cv::countNonZero((plane_x != -3.f) & outside), 0);
  EXPECT_EQ(cv::countNonZero((plane_y != -3.f) & outside), 0);
  EXPECT_NE(wx.at<float>(20, 20), -3.f);
  CommonUtils::ThinPlateSpline(src, dst, mx, my, 1.0, asrc, adst, origin, 1.0, 3, 16, cv::noArray());
  EXPECT_LT(dst.size(), 60u);
  EXPECT_TRUE(std::find(dst.begin(), dst.end(), keep_after) != dst.end());
  for (size_t i = 0; i < dst.size(); ++i) EXPECT_NEAR(cv::norm(dst[i] - src[i]), std::sqrt(5.0), 1e-4) << i;
  EXPECT_TRUE(asrc.empty());
  EXPECT_TRUE(adst.empty());
  // With the outlier gone the warp is the pure shift.
  EXPECT_NEAR(mx.at<float>(100, 100), 98.f, 0.05);
  EXPECT_NEAR(my.at<float>(100, 100), 99.f, 0.05);
  // Maps smaller than one grid cell keep the identity, without a crash.
  cv::Mat sx(8, 8, CV_32F), sy(8, 8, CV_32F);
  CommonUtils::ThinPlateSpline(src, dst, sx, sy, 1.0, asrc, adst, origin, 1.0, 0, 16, cv::noArray());
  EXPECT_EQ(sx.at<float>(3, 5), 5.f);
  // Narrower than one cell but taller: still no grid.
  cv::Mat nx(40, 8, CV_32F), ny(40, 8, CV_32F);
  EXPECT_NO_THROW(CommonUtils::ThinPlateSpline(src, dst, nx, ny, 1.0, asrc, adst, origin, 1.0, 0, 16, cv::noArray()));
  EXPECT_EQ(nx.at<float>(30, 5), 5.f);
  EXPECT_EQ(ny.at<float>(30, 5), 30.f);
}

TEST(ThinPlateEdges, AnchorsAreAppendedForFifteenSurvivorsAndAnOriginOfNoNegativeCoordinate) {
  struct AnchorCase {
    int points;
    cv::Point2f origin;
    bool records;
  };
  const AnchorCase cases[] = {
      {15, {0.f, 0.f}, true},   {14, {0.f, 0.f}, false},   {15, {-1.f, 4.f}, false},
      {15, {4.f, -1.f}, false}, {15, {-1.f, -1.f}, false}, {20, {7.f, 3.f}, true},
  };
  for (const AnchorCase& c : cases) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> px(0.f, 60.f);
    std::vector<cv::Point2f> src, dst;
    for (int i = 0; i < c.points; ++i) {
      const cv::Point2f q(px(rng), px(rng));
      dst.push_back(q);
      src.push_back(q - cv::Point2f(3.f, -2.f));
    }
    cv::Mat mx(64, 48, CV_32F), my(64, 48, CV_32F);
    // The lists are the caller's: earlier anchors stay in front of the new ones.
    std::vector<cv::Point2f> asrc{{-9.f, -9.f}}, adst{{-8.f, -8.f}};
    cv::Point2f origin = c.origin;
    CommonUtils::ThinPlateSpline(src, dst, mx, my, 0.0, asrc, adst, origin, 1.0, 0, 16, cv::noArray());
    const size_t nodes = (64 / 16) * (48 / 16);
    ASSERT_EQ(asrc.size(), c.records ? 1 + nodes : 1u) << c.points << " " << c.origin;
    ASSERT_EQ(adst.size(), asrc.size());
    EXPECT_EQ(asrc[0], cv::Point2f(-9.f, -9.f));
    EXPECT_EQ(adst[0], cv::Point2f(-8.f, -8.f));
    for (size_t k = 1; k < asrc.size(); ++k) {
      const int i = static_cast<int>(k - 1) / 3, j = static_cast<int>(k - 1) % 3;
      EXPECT_EQ(adst[k], c.origin + cv::Point2f(16.f * j, 16.f * i)) << k;
      // The fitted field is the pure shift, dst - src = (3, -2).
      EXPECT_NEAR(adst[k].x - asrc[k].x, 3.f, 1e-3) << k;
      EXPECT_NEAR(adst[k].y - asrc[k].y, -2.f, 1e-3) << k;
    }
    EXPECT_NEAR(mx.at<float>(40, 30), 27.f, 1e-3);
    EXPECT_NEAR(my.at<float>(40, 30), 42.f, 1e-3);
  }
}

}  // namespace
