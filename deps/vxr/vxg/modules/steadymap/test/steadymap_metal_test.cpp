// The flow-map kernel on the GPU layer: the same maps as the CPU path, and
// the device's failures reported as failed frames.
#include "SteadymapMultiSystem/SteadymapMultiSystem.h"
#include "SteadymapRender/SteadymapMapMetal.h"
#include "llog/log_capture.h"
#include "mtl/device_limits.h"
#include "mtl/metal.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <vector>

namespace {

using steadymap::MultiSteadymapSystem;
using steadymap::SteadymapRender2;
using Gyro = crv::Stabilizer::GyroStabilizer;

const char* const kDualFisheye =
    "2_135.1111111_127.5_127.5_0_-180_90_135.1111111_383.5_127.5_0_-180_90_512_256_0";
// The same pair with a lens type whose polynomial has every term.
const char* const kDualPolynomial =
    "2_135.1111111_127.5_127.5_0_-180_90_135.1111111_383.5_127.5_0_-180_90_512_256_140";
// One omnidirectional lens: mirror parameter, focal lengths, centre, turn,
// offset, five distortion terms, image size and lens type.
const char* const kOmni =
    "1_0.9_300_300_319.5_239.5_0_-90_0_0_0_0_-0.2_0.05_0_0.001_-0.001_640_480_140_196608";

std::shared_ptr<Gyro> TurningGyro(double rate) {
  auto gyro = std::make_shared<Gyro>(0, 6, 0);
  crv::DoubleDeque ts;
  crv::QuaternionDeque qs;
  for (int i = 0; i <= 400; ++i) {
    ts.push_back(i / 200.0);
    qs.push_back(Eigen::Quaterniond(Eigen::AngleAxisd(rate * i / 200.0, Eigen::Vector3d(0.2, 1.0, 0.5).normalized())));
  }
  EXPECT_TRUE(gyro->setAhrsData(ts, qs, Eigen::Quaterniond::Identity()));
  return gyro;
}

class SteadymapMetal : public testing::Test {
 protected:
  void SetUp() override { mtl::hooks().Reset(); }
  void TearDown() override { mtl::hooks().Reset(); }
};

TEST_F(SteadymapMetal, KernelMapsEqualTheCpuMaps) {
  struct Case {
    const char* offset;
    Eigen::Vector2i lens;
    double readout;
  };
  for (const Case& c : {Case{kDualFisheye, Eigen::Vector2i(256, 256), 0.03}, Case{kOmni, Eigen::Vector2i(320, 240), 0.03},
                        Case{kDualPolynomial, Eigen::Vector2i(256, 256), 0.03},
                        Case{kDualPolynomial, Eigen::Vector2i(256, 256), 0.3}}) {
    std::shared_ptr<Gyro> gyro = TurningGyro(1.0);
    const Eigen::Vector2i render(64, 32);
    MultiSteadymapSystem cpu, gpu;
    cpu.setReadoutTime(c.readout);
    gpu.setReadoutTime(c.readout);
    gpu.setComputeType(SteadymapRender2::kMetal);
    ASSERT_EQ(cpu.init(c.offset, render, render, c.lens, gyro, true), 0) << c.offset;
    ASSERT_EQ(gpu.init(c.offset, render, render, c.lens, gyro, true), 0) << c.offset;
    const size_t lenses = cpu.renders().size();
    crv::FlowMap a(32 * lenses, 64), b(32 * lenses, 64);
    MultiSteadymapSystem::Timestamps ts(lenses, 1.0);
    MultiSteadymapSystem::SweepModes modes(lenses, crv::SweepMode::VERTICAL);
    Eigen::Quaterniond qa, qb;
    ASSERT_EQ(cpu.getMultiEquirectangleFlowMap(ts, modes, a, qa), 0);
    ASSERT_EQ(gpu.getMultiEquirectangleFlowMap(ts, modes, b, qb), 0);
    int valid = 0, mismatched = 0;
    for (Eigen::Index y = 0; y < a.rows(); ++y)
      for (Eigen::Index x = 0; x < a.cols(); ++x) {
        const bool va = a(y, x).x() >= 0.f, vb = b(y, x).x() >= 0.f;
        if (va != vb) {
          ++mismatched;  // only at the rim of the valid field
          continue;
        }
        if (!va) continue;
        ++valid;
        EXPECT_NEAR(a(y, x).x(), b(y, x).x(), 2e-4) << c.offset << " " << x << " " << y;
        EXPECT_NEAR(a(y, x).y(), b(y, x).y(), 2e-4) << c.offset << " " << x << " " << y;
      }
    EXPECT_GT(valid, static_cast<int>(a.size() / 3)) << c.offset;
    EXPECT_LT(mismatched, static_cast<int>(a.size() / 100 + 4)) << c.offset;
  }
}

TEST_F(SteadymapMetal, FailedGpuFrameFailsTheMap) {
  std::shared_ptr<Gyro> gyro = TurningGyro(0.5);
  const Eigen::Vector2i render(32, 16), lens(256, 256);
  MultiSteadymapSystem system;
  system.setComputeType(SteadymapRender2::kMetal);
  ASSERT_EQ(system.init(kDualFisheye, render, render, lens, gyro, true), 0);
  crv::FlowMap map(32, 32);
  Eigen::Quaterniond q;
  const MultiSteadymapSystem::Timestamps ts{1.0, 1.0};
  const MultiSteadymapSystem::SweepModes modes(2, crv::SweepMode::VERTICAL);
  ASSERT_EQ(system.getEquirectangleFlowMap(ts, modes, map, q), 0);
  mtl::hooks().fail_command_buffer = 1;
  EXPECT_EQ(system.getEquirectangleFlowMap(ts, modes, map, q), -1);
  MultiSteadymapSystem multi;
  multi.setComputeType(SteadymapRender2::kMetal);
  MultiSteadymapSystem::GyroList gyros{gyro, TurningGyro(0.4)};
  ASSERT_EQ(multi.initMultiImu(kDualFisheye, render, render, lens, gyros, true), 0);
  ASSERT_EQ(multi.getEquirectangleFlowMapMultiIMU(ts, modes, map, q), 0);
  mtl::hooks().fail_command_buffer = 1;
  EXPECT_EQ(multi.getEquirectangleFlowMapMultiIMU(ts, modes, map, q), -1);
  // One lens on a map of another size than the runner's.
  crv::FlowMap other(10, 10);
  EXPECT_EQ(system.getEquirectangleFlowMap(1.0, crv::SweepMode::VERTICAL, q, other, 0), -1);
  EXPECT_EQ(system.getEquirectangleFlowMap(ts, modes, map, q), 0);
}

TEST_F(SteadymapMetal, RunnerRefusalsAndFailedSetUp) {
  steadymap::SteadymapMapMetal runner;
  EXPECT_EQ(runner.Wait(), -1);
  ASSERT_EQ(runner.Init(16, 8), 0);
  steadymap::SteadymapGpuParam param{};
  double quats[51 * 4] = {};
  for (int i = 0; i < 51; ++i) quats[4 * i + 3] = 1.0;
  cv::Mat wrong(8, 15, CV_32FC2);
  EXPECT_EQ(runner.Submit(param, quats, wrong), -1);
  EXPECT_EQ(runner.Wait(), -1);
  cv::Mat right(8, 16, CV_32FC2, cv::Scalar(5, 5));
  ASSERT_EQ(runner.Submit(param, quats, right), 0);
  EXPECT_EQ(runner.Wait(), 0);
  EXPECT_EQ(runner.Wait(), -1);
  // A runner set up again for another size between a frame's submission and
  // its wait cannot read that frame's map back into the caller's map.
  ASSERT_EQ(runner.Submit(param, quats, right), 0);
  ASSERT_EQ(runner.Init(32, 8), 0);
  EXPECT_EQ(runner.Wait(), -1);
  ASSERT_EQ(runner.Init(16, 8), 0);
  steadymap::SteadymapMapMetal flat;
  EXPECT_EQ(flat.Init(16, 1), -1);
  // An encoder the device cannot make fails the frame; nothing is pending.
  mtl::hooks().fail_encoder = 1;
  EXPECT_EQ(runner.Submit(param, quats, right), -1);
  EXPECT_EQ(runner.Wait(), -1);
  mtl::hooks().fail_encoder = 0;

  // A render whose GPU set-up fails after an earlier success has no runner
  // and fails its frames instead of reaching for one.
  std::shared_ptr<Gyro> gyro = TurningGyro(0.5);
  SteadymapRender2 render;
  render.stabilizer_ = gyro;
  ASSERT_EQ(render.Init(SteadymapRender2::kMetal, 16, 8), 0);
  mtl::hooks().fail_allocation = 1;
  EXPECT_EQ(render.Init(SteadymapRender2::kMetal, 16, 8), -1);
  EXPECT_EQ(render.computeType(), SteadymapRender2::kMetal);
  crv::FlowMap map(8, 16);
  EXPECT_EQ(render.getFlowMap(map, Eigen::Quaterniond::Identity(), Eigen::Quaterniond::Identity(), 1.0, 0.0,
                              crv::SweepMode::VERTICAL, Eigen::Vector2d::Zero()),
            -1);
  EXPECT_EQ(render.getFlowMapNew(map, Eigen::Quaterniond::Identity(), Eigen::Quaterniond::Identity(), 1.0, 0.0,
                                 crv::SweepMode::VERTICAL, Eigen::Vector2d::Zero()),
            -1);
  EXPECT_EQ(render.Wait(), -1);
  EXPECT_EQ(render.Init(SteadymapRender2::kVulkan, 16, 8), -1);
  EXPECT_EQ(render.computeType(), SteadymapRender2::kMetal);
  // The CPU type is taken as it is, and its frames need no wait.
  EXPECT_EQ(render.Init(SteadymapRender2::kCpu, 16, 8), 0);
  EXPECT_EQ(render.computeType(), SteadymapRender2::kCpu);
  EXPECT_EQ(render.Wait(), 0);

  // The system reports a lens whose render cannot be set up. What the
  // failed set-up leaves: the new map size and stabiliser, the lens model
  // of the failed lens but not its render or rotation, the calibrated size
  // of lens 0 (256 x 256 here) and the earlier band size.
  MultiSteadymapSystem system;
  system.setComputeType(SteadymapRender2::kMetal);
  std::shared_ptr<Gyro> earlier = TurningGyro(0.1);
  ASSERT_EQ(system.init(kDualFisheye, Eigen::Vector2i(16, 8), Eigen::Vector2i(16, 8), Eigen::Vector2i(128, 128),
                        earlier, true),
            0);
  mtl::hooks().fail_allocation = 1;
  EXPECT_EQ(system.init(kDualFisheye, Eigen::Vector2i(32, 16), Eigen::Vector2i(40, 20), Eigen::Vector2i(200, 200), gyro,
                        true),
            -1);
  EXPECT_TRUE(system.renders().empty());
  EXPECT_EQ(system.projections().size(), 1u);
  EXPECT_TRUE(system.lensRotations().empty());
  ASSERT_EQ(system.gyros().size(), 1u);
  EXPECT_EQ(system.gyros()[0], gyro);
  EXPECT_EQ(system.flowMapSize(), Eigen::Vector2i(40, 20));
  EXPECT_EQ(system.lensSize(), Eigen::Vector2i(256, 256));
  EXPECT_EQ(system.renderSize(), Eigen::Vector2i(16, 8));
}

// A runner whose set-up failed at any step says which and takes no frame;
// frames it cannot take are refused before anything is committed, and an
// encoder the device cannot make is logged with its error.
TEST_F(SteadymapMetal, RunnerSetUpFailuresAndFramesItCannotTake) {
  steadymap::SteadymapGpuParam param{};
  double quats[51 * 4] = {};
  for (int i = 0; i < 51; ++i) quats[4 * i + 3] = 1.0;
  const struct {
    const char* name;
    int width, height;
    bool pipeline;   // the pipeline fails
    int allocation;  // the n-th texture or buffer fails
    const char* line;
  } setups[] = {
      {"pipeline", 16, 8, true, 0, "new pipeline fail"},
      {"texture", 16, 8, false, 1, "new texture fail"},
      {"parameter buffer", 16, 8, false, 2, "new buffer fail"},
      {"orientation buffer", 16, 8, false, 3, "new buffer fail"},
      {"no columns", 0, 8, false, 0, "new texture fail"},
      {"no rows", 16, 0, false, 0, "new texture fail"},
      {"one row", 16, 1, false, 0, "map size invalid: [16 x 1]"},
  };
  for (const auto& c : setups) {
    SCOPED_TRACE(c.name);
    steadymap::SteadymapMapMetal runner;
    crv::testing::LogCapture log;
    mtl::hooks().fail_pipeline = c.pipeline ? 1 : 0;
    mtl::FailAllocationAt(c.allocation);
    EXPECT_EQ(runner.Init(c.width, c.height), -1);
    mtl::hooks().fail_pipeline = 0;
    mtl::FailAllocationAt(0);
    EXPECT_TRUE(log.ContainsError(c.line)) << log.Text();
    cv::Mat map(8, 16, CV_32FC2, cv::Scalar(5, 5)), empty(0, 0, CV_32FC2);
    EXPECT_EQ(runner.Submit(param, quats, map), -1);
    EXPECT_EQ(runner.Wait(), -1);
    EXPECT_EQ(cv::countNonZero(map.reshape(1) != 5), 0);
    EXPECT_EQ(runner.Submit(param, quats, empty), -1);
    EXPECT_EQ(runner.Wait(), -1);
    // The same failure on a runner set up before: what the earlier Init made
    // beyond the failed step stays, but no frame starts any work. An armed
    // command-buffer failure that is still armed afterwards shows that none
    // was asked for.
    steadymap::SteadymapMapMetal again;
    ASSERT_EQ(again.Init(16, 8), 0);
    mtl::hooks().fail_pipeline = c.pipeline ? 1 : 0;
    mtl::FailAllocationAt(c.allocation);
    EXPECT_EQ(again.Init(c.width, c.height), -1);
    mtl::hooks().fail_pipeline = 0;
    mtl::FailAllocationAt(0);
    if (c.height == 1) {
      // Refused before anything was replaced: the runner keeps its size.
      ASSERT_EQ(again.Submit(param, quats, map), 0);
      EXPECT_EQ(again.Wait(), 0);
      EXPECT_EQ(cv::countNonZero(map.reshape(1) == 5), 0);
      continue;
    }
    mtl::hooks().fail_command_buffer = 1;
    EXPECT_EQ(again.Submit(param, quats, map), -1);
    EXPECT_EQ(mtl::hooks().fail_command_buffer.load(), 1);
    mtl::hooks().fail_command_buffer = 0;
    EXPECT_EQ(again.Wait(), -1);
    EXPECT_EQ(cv::countNonZero(map.reshape(1) != 5), 0);
  }

  steadymap::SteadymapMapMetal runner;
  ASSERT_EQ(runner.Init(16, 8), 0);
  cv::Mat shorter(7, 16, CV_32FC2, cv::Scalar(5, 5)), single(8, 16, CV_32FC1, cv::Scalar(5)),
      right(8, 16, CV_32FC2, cv::Scalar(5, 5));
  const struct {
    const char* name;
    cv::Mat* map;
    const double* quats;
    const char* line;  // nullptr: no line
  } frames[] = {{"a row short", &shorter, quats, "map size change:[16 x 7]"},
                {"one channel", &single, quats, "map size change:[16 x 8]"},
                {"no orientations", &right, nullptr, nullptr}};
  for (const auto& f : frames) {
    SCOPED_TRACE(f.name);
    crv::testing::LogCapture log;
    EXPECT_EQ(runner.Submit(param, f.quats, *f.map), -1);
    EXPECT_EQ(runner.Wait(), -1);
    if (f.line) EXPECT_TRUE(log.ContainsError(f.line)) << log.Text();
    EXPECT_EQ(cv::countNonZero(f.map->reshape(1) != 5), 0);
  }
  crv::testing::LogCapture log;
  mtl::hooks().fail_encoder = 1;
  EXPECT_EQ(runner.Submit(param, quats, right), -1);
  mtl::hooks().fail_encoder = 0;
  EXPECT_TRUE(log.ContainsError("vxc: -30")) << log.Text();
  EXPECT_EQ(runner.Wait(), -1);
  ASSERT_EQ(runner.Submit(param, quats, right), 0);
  EXPECT_EQ(runner.Wait(), 0);
}

// The kernel alone on one fisheye lens record: a quaternion and its
// negation are one orientation, so a table whose every other entry is
// negated gives the same map; the shift is added to both coordinates of
// every valid texel, each by its own component.
TEST_F(SteadymapMetal, KernelTakesEitherSignOfAnOrientationAndAddsTheShift) {
  const int W = 48, H = 24;
  steadymap::SteadymapGpuParam param{};
  param.center[0] = param.center[1] = 127.5f;
  param.focal[0] = param.focal[1] = 81.5f;
  param.src_size[0] = param.src_size[1] = 256.f;
  param.inv_src_size[0] = param.inv_src_size[1] = 1.f;
  param.pos_scale[0] = param.pos_scale[1] = 256.f;
  param.qci[3] = param.qwm[3] = param.q_c0_f0[3] = 1.f;
  param.camera_model = 0;
  param.is_horizon_sweep = 0;
  param.flip = 1.f;
  param.max_fov = 1.6f;
  param.distort_coeffs[0] = 1.f;
  // The frame turns by 0.3 rad about a tilted axis over the readout.
  double plain[51 * 4], flipped[51 * 4];
  const Eigen::Vector3d axis = Eigen::Vector3d(0.3, 1.0, -0.4).normalized();
  for (int i = 0; i < 51; ++i) {
    const Eigen::Quaterniond q(Eigen::AngleAxisd(0.3 * i / 50.0, axis));
    const double sign = i % 2 ? -1.0 : 1.0;
    const double c[4] = {q.x(), q.y(), q.z(), q.w()};
    for (int k = 0; k < 4; ++k) plain[4 * i + k] = c[k], flipped[4 * i + k] = sign * c[k];
  }
  auto run = [&](const double* table, float sx, float sy) {
    steadymap::SteadymapMapMetal runner;
    EXPECT_EQ(runner.Init(W, H), 0);
    steadymap::SteadymapGpuParam p = param;
    p.shift[0] = sx;
    p.shift[1] = sy;
    cv::Mat map(H, W, CV_32FC2, cv::Scalar(7, 7));
    EXPECT_EQ(runner.Submit(p, table, map), 0);
    EXPECT_EQ(runner.Wait(), 0);
    return map;
  };
  const cv::Mat a = run(plain, 0.f, 0.f), b = run(flipped, 0.f, 0.f), c = run(plain, 0.25f, -0.5f);
  int valid = 0, invalid = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const cv::Vec2f va = a.at<cv::Vec2f>(y, x), vb = b.at<cv::Vec2f>(y, x), vc = c.at<cv::Vec2f>(y, x);
      if (va == cv::Vec2f(-1.f, -1.f)) {
        ++invalid;
        EXPECT_EQ(vb, va) << x << "," << y;
        EXPECT_EQ(vc, va) << x << "," << y;
        continue;
      }
      ++valid;
      EXPECT_NEAR(vb[0], va[0], 1e-5) << x << "," << y;
      EXPECT_NEAR(vb[1], va[1], 1e-5) << x << "," << y;
      EXPECT_NEAR(vc[0], va[0] + 0.25f, 1e-6) << x << "," << y;
      EXPECT_NEAR(vc[1], va[1] - 0.5f, 1e-6) << x << "," << y;
    }
  EXPECT_GT(valid, W * H / 4);
  EXPECT_GT(invalid, W * H / 4);
}

// A time factor that is not a number (here every one: the lens's inverse
// size is NaN) takes the first orientation sample, as a factor before the
// readout does: the map equals the one of a table holding that sample
// everywhere, and the kernel finishes.
TEST_F(SteadymapMetal, KernelTimeFactorsThatAreNotNumbersTakeTheFirstSample) {
  const int W = 40, H = 20;
  steadymap::SteadymapGpuParam param{};
  param.center[0] = param.center[1] = 127.5f;
  param.focal[0] = param.focal[1] = 81.5f;
  param.src_size[0] = param.src_size[1] = 256.f;
  param.pos_scale[0] = param.pos_scale[1] = 256.f;
  param.qci[3] = param.qwm[3] = param.q_c0_f0[3] = 1.f;
  param.flip = 1.f;
  param.max_fov = 1.6f;
  param.distort_coeffs[0] = 1.f;
  double turning[51 * 4], first[51 * 4];
  const Eigen::Vector3d axis = Eigen::Vector3d(0.2, 1.0, 0.5).normalized();
  for (int i = 0; i < 51; ++i) {
    const Eigen::Quaterniond q(Eigen::AngleAxisd(0.1 + 0.4 * i / 50.0, axis));
    const Eigen::Quaterniond q0(Eigen::AngleAxisd(0.1, axis));
    const double c[4] = {q.x(), q.y(), q.z(), q.w()}, c0[4] = {q0.x(), q0.y(), q0.z(), q0.w()};
    for (int k = 0; k < 4; ++k) turning[4 * i + k] = c[k], first[4 * i + k] = c0[k];
  }
  auto run = [&](const double* table, float inv) {
    steadymap::SteadymapMapMetal runner;
    EXPECT_EQ(runner.Init(W, H), 0);
    steadymap::SteadymapGpuParam p = param;
    p.inv_src_size[0] = p.inv_src_size[1] = inv;
    cv::Mat map(H, W, CV_32FC2, cv::Scalar(7, 7));
    EXPECT_EQ(runner.Submit(p, table, map), 0);
    EXPECT_EQ(runner.Wait(), 0);
    return map;
  };
  const cv::Mat got = run(turning, std::nanf("")), want = run(first, 1.f / 256.f);
  int valid = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const cv::Vec2f g = got.at<cv::Vec2f>(y, x), w = want.at<cv::Vec2f>(y, x);
      if (w != cv::Vec2f(-1.f, -1.f)) ++valid;
      EXPECT_NEAR(g[0], w[0], 1e-3) << x << "," << y;
      EXPECT_NEAR(g[1], w[1], 1e-3) << x << "," << y;
    }
  EXPECT_GT(valid, W * H / 4);
}

// The kernel's lens models on one record each, the orientation fixed (an
// identity table), against OpenCV's projection of the same rays: the
// pinhole with radial-tangential distortion, and the two omnidirectional
// models, whose division by z + xi r is OpenCV's projection of the point
// (x, y, z + xi r); the extended one with its thin-prism terms (OpenCV's
// s1 to s4). Texels whose ray lies outside the mirror's field hold (-1, -1).
TEST_F(SteadymapMetal, KernelLensModelsAgreeWithOpenCvProjection) {
  const int W = 64, H = 33;
  struct Case {
    const char* what;
    int model;
    float xi, flip, maxFov;
    std::vector<float> k;     // the record's coefficients
    std::vector<double> cvK;  // OpenCV's k1, k2, p1, p2, k3, k4, k5, k6, s1, s2, s3, s4
  };
  const Case cases[] = {
      {"pinhole", 2, 0.f, 1.f, 3.f, {-0.21f, 0.043f, -0.006f, 0.0012f, -0.0009f},
       {-0.21, 0.043, 0.0012, -0.0009, -0.006, 0, 0, 0, 0, 0, 0, 0}},
      {"pinhole mirrored", 2, 0.f, -1.f, 3.f, {0.08f, -0.01f, 0.002f, -0.0015f, 0.0007f},
       {0.08, -0.01, -0.0015, 0.0007, 0.002, 0, 0, 0, 0, 0, 0, 0}},
      {"omnidirectional", 3, 0.85f, 1.f, 1.4f, {-0.18f, 0.035f, -0.004f, 0.0011f, -0.0008f},
       {-0.18, 0.035, 0.0011, -0.0008, -0.004, 0, 0, 0, 0, 0, 0, 0}},
      {"extended omnidirectional", 6, 1.1f, -1.f, 1.7f,
       {-0.15f, 0.03f, -0.003f, 0.f, 0.f, 0.0013f, -0.0007f, 0.f, 0.f, 0.0021f, -0.0016f, 0.0004f, 0.0009f},
       {-0.15, 0.03, -0.0007, 0.0013, -0.003, 0, 0, 0, 0.0021, 0.0004, -0.0016, 0.0009}},
  };
  for (const Case& c : cases) {
    steadymap::SteadymapGpuParam param{};
    param.center[0] = 321.5f;
    param.center[1] = 238.25f;
    param.focal[0] = 280.f;
    param.focal[1] = 265.f;
    param.src_size[0] = 640.f;
    param.src_size[1] = 480.f;
    param.inv_src_size[0] = param.inv_src_size[1] = 1.f;
    param.pos_scale[0] = 640.f;
    param.pos_scale[1] = 480.f;
    param.qci[3] = param.qwm[3] = param.q_c0_f0[3] = 1.f;
    param.camera_model = c.model;
    param.xi = c.xi;
    param.flip = c.flip;
    param.max_fov = c.maxFov;
    for (size_t i = 0; i < c.k.size(); ++i) param.distort_coeffs[i] = c.k[i];
    double table[51 * 4] = {};
    for (int i = 0; i < 51; ++i) table[4 * i + 3] = 1.0;
    steadymap::SteadymapMapMetal runner;
    ASSERT_EQ(runner.Init(W, H), 0);
    cv::Mat map(H, W, CV_32FC2, cv::Scalar(7, 7));
    ASSERT_EQ(runner.Submit(param, table, map), 0);
    ASSERT_EQ(runner.Wait(), 0);

    const cv::Matx33d K(param.focal[0] * c.flip, 0, param.center[0], 0, param.focal[1], param.center[1], 0, 0, 1);
    int compared = 0, outside = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double theta = M_PI / 2 - y * M_PI / (H - 1), phi = 2 * M_PI - x * 2 * M_PI / W;
        const cv::Point3d ray(std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), std::sin(theta));
        const cv::Vec2f got = map.at<cv::Vec2f>(y, x);
        cv::Point3d point = ray;
        if (c.model == 2) {
          if (ray.z < 0.35) continue;  // far off axis the distortion folds back
        } else {
          if (ray.z < std::cos(c.maxFov) - 0.01 - 1e-3) {
            EXPECT_EQ(got, cv::Vec2f(-1.f, -1.f)) << c.what << " " << x << "," << y;
            ++outside;
            continue;
          }
          if (ray.z < std::cos(c.maxFov) - 0.01 + 1e-3 || ray.z < 0.1) continue;
          point.z += c.xi;  // |ray| = 1
        }
        std::vector<cv::Point2d> px;
        cv::projectPoints(std::vector<cv::Point3d>{point}, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, c.cvK, px);
        EXPECT_NEAR(got[0], px[0].x / 639.0, 2e-5) << c.what << " " << x << "," << y;
        EXPECT_NEAR(got[1], px[0].y / 479.0, 2e-5) << c.what << " " << x << "," << y;
        ++compared;
      }
    EXPECT_GT(compared, W * H / 8) << c.what;
    if (c.model != 2) EXPECT_GT(outside, W * H / 10) << c.what;
  }
}

// Orientation samples far enough apart (0.1 rad a sample, about y) for
// the kernel's spherical interpolation: a pinhole record with no vertical
// focal length holds every source row at the centre, so the time factor
// is the same for every texel (50 f = 0.6 and 3.25 here) and the x
// position shows the interpolated turn, against Eigen's rotation by
// (50 f) * 0.1 rad.
TEST_F(SteadymapMetal, KernelInterpolatesDistantSamplesAlongTheTurn) {
  const int W = 48, H = 25;
  double table[51 * 4];
  for (int i = 0; i < 51; ++i) {
    const Eigen::Quaterniond q(Eigen::AngleAxisd(0.1 * i, Eigen::Vector3d::UnitY()));
    table[4 * i] = q.x(), table[4 * i + 1] = q.y(), table[4 * i + 2] = q.z(), table[4 * i + 3] = q.w();
  }
  for (const double g : {0.6, 3.25}) {
    steadymap::SteadymapGpuParam param{};
    param.center[0] = 320.f;
    param.center[1] = 240.f;
    param.focal[0] = 300.f;
    param.src_size[0] = 641.f;
    param.src_size[1] = 481.f;
    param.inv_src_size[1] = static_cast<float>(g / 50.0 / 0.5);  // the row is 240 / 480 = 0.5
    param.pos_scale[0] = 641.f;
    param.pos_scale[1] = 481.f;
    param.qci[3] = param.qwm[3] = param.q_c0_f0[3] = 1.f;
    param.camera_model = 2;
    param.flip = 1.f;
    steadymap::SteadymapMapMetal runner;
    ASSERT_EQ(runner.Init(W, H), 0);
    cv::Mat map(H, W, CV_32FC2, cv::Scalar(7, 7));
    ASSERT_EQ(runner.Submit(param, table, map), 0);
    ASSERT_EQ(runner.Wait(), 0);
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.1 * g, Eigen::Vector3d::UnitY()).toRotationMatrix();
    int compared = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double theta = M_PI / 2 - y * M_PI / (H - 1), phi = 2 * M_PI - x * 2 * M_PI / W;
        const Eigen::Vector3d ray =
            R * Eigen::Vector3d(std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), std::sin(theta));
        if (ray.z() < 0.4) continue;
        const cv::Vec2f got = map.at<cv::Vec2f>(y, x);
        EXPECT_NEAR(got[0], (320.0 + 300.0 * ray.x() / ray.z()) / 640.0, 1e-4) << g << " " << x << "," << y;
        EXPECT_NEAR(got[1], 0.5, 1e-6) << g << " " << x << "," << y;
        ++compared;
      }
    EXPECT_GT(compared, W * H / 10) << g;
  }
}

}  // namespace
