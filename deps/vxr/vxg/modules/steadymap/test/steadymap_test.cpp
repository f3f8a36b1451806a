// The flow maps through libcamfx's exports: the static dewarp map against
// dual-fisheye frames that ffmpeg's v360 filter makes from a known
// panorama, stabilised maps under a constant turn against the rolling
// shutter worked out in numpy, and the refusals of bad input.
#include "SteadymapMultiSystem/SteadymapMultiSystem.h"
#include "SteadymapRender/SteadymapRender.h"
#include "ahrs/GyroStabilizer.h"
#include "lens/OffsetParser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using steadymap::MultiSteadymapSystem;
using steadymap::SteadymapRender2;
using Gyro = crv::Stabilizer::GyroStabilizer;

// Two equidistant lenses of 256 x 256 pixels side by side, each seeing
// 180 degrees at the rim of its image circle (radius 128 pixels), as v360
// writes a dual-fisheye frame. The lens type has the plain radian
// polynomial and a nominal field of 190 degrees, so the radius token is
// f * 95 degrees with f = 256 / pi pixels per radian. Both lenses carry the
// same turn; the two-lens half turn about z sends lens 0 backwards.
const char* const kDualFisheye =
    "2_135.1111111_127.5_127.5_0_-180_90_135.1111111_383.5_127.5_0_-180_90_512_256_0";

std::string TempPath(const std::string& name) {
  return testing::TempDir() + "steadymap_" + std::to_string(getpid()) + "_" + name;
}

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

nlohmann::json RunOracle(const nlohmann::json& request) {
  const std::string in = TempPath("oracle_in.json"), out = TempPath("oracle_out.json");
  std::ofstream(in) << request.dump();
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxg/modules/steadymap/test/rolling_shutter_oracle.py " + in + " " + out;
  EXPECT_EQ(Shell(cmd), 0) << cmd;
  nlohmann::json answer;
  std::ifstream f(out);
  if (f.good()) f >> answer;
  std::remove(in.c_str());
  std::remove(out.c_str());
  return answer;
}

// A stabiliser whose history turns at a constant rate about an axis, from
// t = 0 to t = 2 at 200 samples a second.
std::shared_ptr<Gyro> TurningGyro(const Eigen::Vector3d& axis, double rate) {
  auto gyro = std::make_shared<Gyro>(0, 6, 0);
  crv::DoubleDeque ts;
  crv::QuaternionDeque qs;
  for (int i = 0; i <= 400; ++i) {
    const double t = i / 200.0;
    ts.push_back(t);
    qs.push_back(Eigen::Quaterniond(Eigen::AngleAxisd(rate * t, axis.normalized())));
  }
  EXPECT_TRUE(gyro->setAhrsData(ts, qs, Eigen::Quaterniond::Identity()));
  return gyro;
}

// cv::PSNR over the pixels of the mask only.
double Psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat ma = cv::Mat::zeros(a.size(), a.type()), mb = cv::Mat::zeros(b.size(), b.type());
  a.copyTo(ma, mask);
  b.copyTo(mb, mask);
  // PSNR of the whole picture, rescaled from all pixels to the masked ones.
  const double all = static_cast<double>(a.total()), inside = cv::countNonZero(mask);
  const double mse = std::pow(10.0, -cv::PSNR(ma, mb) / 10.0) * 255.0 * 255.0 * all / inside;
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct PanoLensStub {
  bool Project(const Eigen::Vector3d&, Eigen::Vector2d& out) const {
    out = Eigen::Vector2d::Zero();
    return true;
  }
};

TEST(StaticDewarpMap, DualFisheyeFromV360RoundTripsToThePanorama) {
  const std::string pano = TempPath("pano.png"), dual = TempPath("dual.png");
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i 'testsrc2=s=512x256,gblur=sigma=1.5' -frames:v 1 " + pano), 0);
  ASSERT_EQ(Shell("ffmpeg -v error -y -i " + pano + " -vf 'v360=e:dfisheye:w=512:h=256:h_fov=180:v_fov=180' " + dual),
            0);
  const cv::Mat P = cv::imread(pano), D = cv::imread(dual);
  std::remove(pano.c_str());
  std::remove(dual.c_str());
  ASSERT_FALSE(P.empty());
  ASSERT_FALSE(D.empty());

  const int W = 512, e = 256;
  crv::FlowMap map = crv::FlowMap::Constant(2 * e, W, Eigen::Vector2f(7.f, 7.f));
  MultiSteadymapSystem::createStaticDewarpMap(kDualFisheye, Eigen::Vector2i(W, e), Eigen::Vector2i(256, 256),
                                              Eigen::Quaterniond::Identity(), map, false);

  // Each panorama pixel from the lens in whose image circle it lies
  // furthest inside (the rim of a v360 lens is black beyond 180 degrees).
  cv::Mat mx(e, W, CV_32F), my(e, W, CV_32F), mask(e, W, CV_8U, cv::Scalar(0));
  for (int k = 0; k < e; ++k) {
    for (int j = 0; j < W; ++j) {
      double best = 0.9;
      for (int lens = 0; lens < 2; ++lens) {
        const Eigen::Vector2f m = map(lens * e + k, j);
        ASSERT_FALSE(m.x() == 7.f && m.y() == 7.f) << "entry not written at " << k << ", " << j;
        if (m.x() < 0.f) continue;
        const double x = m.x() * 255.0, y = m.y() * 255.0;
        const double r = std::hypot(x - 127.5, y - 127.5) / 128.0;
        if (r < best) {
          best = r;
          mx.at<float>(k, j) = static_cast<float>(x + 256.0 * lens);
          my.at<float>(k, j) = static_cast<float>(y);
          mask.at<uint8_t>(k, j) = 255;
        }
      }
    }
  }
  // Everything but the poles and the seam between the lenses.
  EXPECT_GT(cv::countNonZero(mask), W * e * 70 / 100);
  // Each lens sees 5 % beyond its nominal 95 degrees off axis, to 99.75
  // degrees: 141.87 pixels from the centre at 256 / pi pixels a radian.
  // Beyond that an entry holds the invalid marker.
  double rim = 0.0;
  int outside = 0;
  for (int y = 0; y < 2 * e; ++y)
    for (int j = 0; j < W; ++j) {
      const Eigen::Vector2f m = map(y, j);
      if (m == Eigen::Vector2f(-1.f, -1.f)) {
        ++outside;
        continue;
      }
      rim = std::max(rim, std::hypot(m.x() * 255.0 - 127.5, m.y() * 255.0 - 127.5));
    }
  EXPECT_GT(outside, W * e / 4);
  EXPECT_GT(rim, 140.0);
  EXPECT_LT(rim, 99.75 * 256.0 / 180.0 + 0.05);
  cv::Mat back;
  cv::remap(D, back, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  // Our rows run from +90 to -90 degrees in e - 1 steps and our columns
  // start at the panorama's left edge; v360 samples pixel centres.
  cv::Mat rx(e, W, CV_32F), ry(e, W, CV_32F);
  for (int k = 0; k < e; ++k)
    for (int j = 0; j < W; ++j) {
      rx.at<float>(k, j) = static_cast<float>(j - 0.5);
      ry.at<float>(k, j) = static_cast<float>(k * 256.0 / (e - 1) - 0.5);
    }
  cv::Mat reference;
  cv::remap(P, reference, rx, ry, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  const double psnr = Psnr(back, reference, mask);

  EXPECT_GT(psnr, 28.0);  // about 31.7 dB

  // The same frame read with the lenses swapped is another picture.
  cv::Mat swapped;
  cv::hconcat(D.colRange(256, 512), D.colRange(0, 256), swapped);
  cv::remap(swapped, back, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  EXPECT_LT(Psnr(back, reference, mask), psnr - 10.0);
}

TEST(StaticDewarpMap, BandsPolesAndRefusedInput) {
  const Eigen::Vector2i lens(256, 256);
  // Three lenses over 200 rows: bands of 66 rows, the last two rows kept.
  CorvanaLens::CameraParamsList three;
  ASSERT_EQ(CorvanaLens::OffsetParser::Parse(kDualFisheye, three), 0);
  CorvanaLens::CameraParamsList list(3);
  for (int i = 0; i < 3; ++i) list[i] = three[i % 2];
  crv::FlowMap map = crv::FlowMap::Constant(200, 64, Eigen::Vector2f(5.f, 5.f));
  MultiSteadymapSystem::createStaticDewarpMap(list, Eigen::Vector2i(64, 66), lens, Eigen::Quaterniond::Identity(), map,
                                              false);
  for (int j = 0; j < 64; ++j) {
    EXPECT_EQ(map(198, j), Eigen::Vector2f(5.f, 5.f));
    EXPECT_EQ(map(199, j), Eigen::Vector2f(5.f, 5.f));
    // A band's first and last rows are its poles: one lens position each.
    for (int band = 0; band < 3; ++band) {
      EXPECT_NEAR(map(band * 66, j).x(), map(band * 66, 0).x(), 1e-4);
      EXPECT_NEAR(map(band * 66 + 65, j).y(), map(band * 66 + 65, 0).y(), 1e-4);
    }
  }

  // Bands of two rows, the least with a latitude step: each row is a pole,
  // written throughout with one lens position.
  {
    crv::FlowMap poles = crv::FlowMap::Constant(4, 16, Eigen::Vector2f(5.f, 5.f));
    MultiSteadymapSystem::createStaticDewarpMap(kDualFisheye, Eigen::Vector2i(16, 2), lens,
                                                Eigen::Quaterniond::Identity(), poles, false);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) {
        ASSERT_NE(poles(y, x), Eigen::Vector2f(5.f, 5.f)) << x << " " << y;
        EXPECT_NEAR(poles(y, x).x(), poles(y, 0).x(), 1e-4) << x << " " << y;
        EXPECT_NEAR(poles(y, x).y(), poles(y, 0).y(), 1e-4) << x << " " << y;
      }
  }

  // A lens of two pixels a side is the smallest with a normalisation.
  for (const Eigen::Vector2i small : {Eigen::Vector2i(2, 2), Eigen::Vector2i(2, 256), Eigen::Vector2i(256, 2)}) {
    crv::FlowMap m = crv::FlowMap::Constant(4, 16, Eigen::Vector2f(5.f, 5.f));
    MultiSteadymapSystem::createStaticDewarpMap(kDualFisheye, Eigen::Vector2i(16, 2), small,
                                                Eigen::Quaterniond::Identity(), m, false);
    EXPECT_NE(m(0, 0), Eigen::Vector2f(5.f, 5.f)) << small.transpose();
    EXPECT_NE(m(3, 15), Eigen::Vector2f(5.f, 5.f)) << small.transpose();
  }

  struct Case {
    const char* what;
    std::string offset;
    int rows;
    Eigen::Vector2i lensSize;
  };
  const Case cases[] = {
      // The parser refuses the count but leaves two default records.
      {"wrong token count", "2_1_2_3_4_5_6_1_2_3_4_5_6_1_2", 8, lens},
      {"band of one row", kDualFisheye, 2, lens},
      {"lens one pixel wide", kDualFisheye, 8, Eigen::Vector2i(1, 256)},
      {"empty calibration", "", 8, lens},
  };
  for (const Case& c : cases) {
    crv::FlowMap m = crv::FlowMap::Constant(c.rows, 16, Eigen::Vector2f(5.f, 5.f));
    MultiSteadymapSystem::createStaticDewarpMap(c.offset, Eigen::Vector2i(16, c.rows / 2), c.lensSize,
                                                Eigen::Quaterniond::Identity(), m, false);
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < 16; ++x) {
        ASSERT_TRUE(std::isfinite(m(y, x).x()) && std::isfinite(m(y, x).y())) << c.what;
        ASSERT_EQ(m(y, x), Eigen::Vector2f(5.f, 5.f)) << c.what;
      }
  }
}

// The maps under a constant turn while the lines are read out: every entry
// must be the lens position that numpy finds for the orientation at that
// position's own readout time. Lens 0 is read along its rows, lens 1 along
// its columns; the alternating form reads lens 0 backwards in time.
// The map against the oracle's solution, lens by lens, away from the rim of
// the valid field (where a slightly different time decides visibility) and
// on the sensor. The refinement stops once a pass moves less than 4 pixels,
// so the map is the converged position to within a fraction of a pixel
// (about 0.1), far below the shift the readout causes.
void ExpectOracleMaps(const crv::FlowMap& map, const nlohmann::json& answer, const std::string& form,
                      double shiftAtLeast = 3.0) {
  ASSERT_EQ(answer["maps"].size(), 2u) << form;
  double largestShift = 0.0, largestError = 0.0;
  int compared = 0, outside = 0;
  for (int l = 0; l < 2; ++l) {
    const auto& expected = answer["maps"][l];
    const auto& still = answer["global"][l];
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 96; ++x) {
        if (answer["outer"][l][y][x].get<bool>()) {
          ++outside;
          EXPECT_EQ(map(l * 48 + y, x), Eigen::Vector2f(-1.f, -1.f)) << form << " " << l << " " << x << " " << y;
          continue;
        }
        if (!answer["inner"][l][y][x].get<bool>()) continue;
        const double ex = expected[y][x][0], ey = expected[y][x][1];
        const Eigen::Vector2f got = map(l * 48 + y, x);
        ASSERT_GE(got.x(), 0.f) << form << " " << l << " " << x << " " << y;
        largestError = std::max(largestError, std::hypot(got.x() - ex, got.y() - ey) * 255.0);
        largestShift = std::max(largestShift, std::hypot(ex - still[y][x][0].get<double>(),
                                                         ey - still[y][x][1].get<double>()) * 255.0);
        ++compared;
      }
  }
  EXPECT_GT(compared, 2 * 96 * 48 / 3) << form;
  EXPECT_GT(outside, 2 * 96 * 48 / 10) << form;
  EXPECT_LT(largestError, 0.25) << form;
  EXPECT_GT(largestShift, shiftAtLeast) << form;
}

TEST(StabilisedFlowMap, ConstantTurnGivesTheRollingShutterShift) {
  const double rate = 0.6, readout = 0.2;  // rad/s and s: up to 3.4 degrees
  const Eigen::Vector3d axis(0.3, 0.1, 1.0);
  std::shared_ptr<Gyro> gyro = TurningGyro(axis, rate);
  const Eigen::Vector2i render(96, 48), lens(256, 256);
  MultiSteadymapSystem single, multi;
  single.setReadoutTime(readout);
  multi.setReadoutTime(readout);
  ASSERT_EQ(single.init(kDualFisheye, render, render, lens, gyro, true), 0);
  MultiSteadymapSystem::GyroList gyros{gyro, gyro};
  ASSERT_EQ(multi.initMultiImu(kDualFisheye, render, render, lens, gyros, true), 0);
  ASSERT_EQ(single.renders().size(), 2u);
  const MultiSteadymapSystem::Timestamps ts{1.0, 1.0};
  const MultiSteadymapSystem::SweepModes modes{crv::SweepMode::VERTICAL, crv::SweepMode::HORIZONTAL};
  Eigen::Quaterniond mean;
  gyro->getSmoothedQuaternion(mean, 1.0);

  enum Form { kSame, kAlternating, kPerLens, kOneLens };
  for (Form form : {kSame, kAlternating, kPerLens, kOneLens}) {
    crv::FlowMap map(96, 96);
    Eigen::Quaterniond correction;
    int status = -9;
    if (form == kOneLens) {
      // Lens by lens into its own band, with the correction given.
      correction = mean;
      for (int l = 0; l < 2; ++l) {
        status = single.getEquirectangleFlowMap(1.0, modes[l], mean.conjugate(), map.block(l * 48, 0, 48, 96), l);
        if (status != 0) break;
      }
      EXPECT_EQ(single.flowMapSize(), Eigen::Vector2i(96, 48));
    }
    if (form == kSame) status = single.getEquirectangleFlowMap(ts, modes, map, correction);
    if (form == kAlternating) status = single.getMultiEquirectangleFlowMap(ts, modes, map, correction);
    if (form == kPerLens) status = multi.getEquirectangleFlowMapMultiIMU(ts, modes, map, correction);
    ASSERT_EQ(status, 0) << form;
    // The correction undoes the mean orientation of the frame.
    EXPECT_LT(correction.angularDistance(mean), 1e-9) << form;

    const double first = form == kAlternating ? -readout : readout;
    // One stabiliser per lens widens the valid field by 5 %, one for all by 20 %.
    nlohmann::json request = {{"rate", rate}, {"axis", {axis.x(), axis.y(), axis.z()}}, {"readouts", {first, readout}},
                              {"timestamp", 1.0}, {"width", 96}, {"height", 48}, {"lens", 256},
                              {"focal", 256.0 / M_PI}, {"max_fov_deg", 95.0 * (form == kPerLens ? 1.05 : 1.2)}, {"sweep", {1, 0}}};
    for (int i = 0; i < 2; ++i) {
      const Eigen::Quaterniond r = single.lensRotations()[i];
      request["lens_rotations"].push_back({r.x(), r.y(), r.z(), r.w()});
    }
    ExpectOracleMaps(map, RunOracle(request), std::to_string(form));
  }
}

// A camera motion of the stabiliser tests (Euler keyframes joined by
// Slerp, 200 samples a second) as the stabiliser's history: the maps put
// every direction where the lens reads it out at its own row's time.
TEST(StabilisedFlowMap, AGeneratedMotionGivesTheRollingShutterPositions) {
  const nlohmann::json motion = RunOracle({{"generate",
                                            {{"seed", 5}, {"hz", 200}, {"rest", 0.2}, {"moving", 1.8},
                                             {"amplitude_deg", 25.0}, {"start_euler_deg", {10.0, 5.0, -3.0}},
                                             {"bias", {0.0, 0.0, 0.0}}, {"gyro_noise", 0.0}, {"acc_noise", 0.0}}}});
  ASSERT_TRUE(motion.contains("q"));
  auto gyro = std::make_shared<Gyro>(0, 6, 0);
  crv::DoubleDeque ts;
  crv::QuaternionDeque qs;
  for (size_t i = 0; i < motion["t"].size(); ++i) {
    ts.push_back(motion["t"][i].get<double>());
    const auto& q = motion["q"][i];
    qs.push_back(Eigen::Quaterniond(q[3].get<double>(), q[0].get<double>(), q[1].get<double>(), q[2].get<double>()));
  }
  ASSERT_TRUE(gyro->setAhrsData(ts, qs, Eigen::Quaterniond::Identity()));
  const double readout = 0.2;
  const Eigen::Vector2i render(96, 48), lens(256, 256);
  MultiSteadymapSystem single;
  single.setReadoutTime(readout);
  ASSERT_EQ(single.init(kDualFisheye, render, render, lens, gyro, true), 0);
  const MultiSteadymapSystem::SweepModes modes{crv::SweepMode::VERTICAL, crv::SweepMode::HORIZONTAL};
  for (const double at : {0.6, 1.3}) {
    crv::FlowMap map(96, 96);
    Eigen::Quaterniond correction;
    ASSERT_EQ(single.getEquirectangleFlowMap({at, at}, modes, map, correction), 0) << at;
    nlohmann::json request = {{"trajectory", {{"t", motion["t"]}, {"q", motion["q"]}}},
                              {"mean", {correction.x(), correction.y(), correction.z(), correction.w()}},
                              {"readouts", {readout, readout}}, {"timestamp", at}, {"width", 96}, {"height", 48},
                              {"lens", 256}, {"focal", 256.0 / M_PI}, {"max_fov_deg", 95.0 * 1.2}, {"sweep", {1, 0}}};
    for (int i = 0; i < 2; ++i) {
      const Eigen::Quaterniond r = single.lensRotations()[i];
      request["lens_rotations"].push_back({r.x(), r.y(), r.z(), r.w()});
    }
    ExpectOracleMaps(map, RunOracle(request), at == 0.6 ? "at 0.6 s" : "at 1.3 s", 1.5);
  }
}

TEST(StabilisedFlowMap, RefusesWhatItCannotRender) {
  std::shared_ptr<Gyro> gyro = TurningGyro(Eigen::Vector3d::UnitZ(), 0.1);
  MultiSteadymapSystem system;
  const Eigen::Vector2i render(16, 8), lens(256, 256);
  // Set-up: a calibration the parser refuses, a lens too small to
  // normalise, a band without a latitude step, too few stabilisers.
  EXPECT_EQ(system.init("2_1_2_3_4_5_6_1_2_3_4_5_6_1_2", render, render, lens, gyro, true), -1);
  EXPECT_EQ(system.init(kDualFisheye, render, render, Eigen::Vector2i(1, 1), gyro, true), -1);
  EXPECT_EQ(system.init(kDualFisheye, render, render, Eigen::Vector2i(1, 256), gyro, true), -1);
  EXPECT_EQ(system.init(kDualFisheye, render, render, Eigen::Vector2i(256, 1), gyro, true), -1);
  EXPECT_EQ(system.init(kDualFisheye, Eigen::Vector2i(16, 1), render, lens, gyro, true), -1);
  MultiSteadymapSystem::GyroList one{gyro};
  EXPECT_EQ(system.initMultiImu(kDualFisheye, render, render, lens, one, true), -1);
  EXPECT_TRUE(system.renders().empty());

  ASSERT_EQ(system.init(kDualFisheye, render, render, lens, gyro, true), 0);
  crv::FlowMap map = crv::FlowMap::Constant(16, 16, Eigen::Vector2f(3.f, 3.f));
  Eigen::Quaterniond correction(0.5, 0.5, 0.5, 0.5);
  const auto V = crv::SweepMode::VERTICAL;
  struct Case {
    const char* what;
    MultiSteadymapSystem::Timestamps ts;
    MultiSteadymapSystem::SweepModes modes;
    int rows;
    int status;
  };
  const Case cases[] = {
      {"more timestamps than lenses", {1.0, 1.0, 1.0}, {V, V, V}, 16, -1},
      {"fewer sweep modes than timestamps", {1.0, 1.0}, {V}, 16, -1},
      {"map a row short", {1.0, 1.0}, {V, V}, 15, -2},
      {"no timestamps, wrong size", {}, {}, 15, -2},
  };
  for (const Case& c : cases) {
    crv::FlowMap m = crv::FlowMap::Constant(c.rows, 16, Eigen::Vector2f(3.f, 3.f));
    Eigen::Quaterniond q = correction;
    EXPECT_EQ(system.getEquirectangleFlowMap(c.ts, c.modes, m, q), c.status) << c.what;
    EXPECT_TRUE(q.coeffs() == correction.coeffs()) << c.what;
    EXPECT_EQ(m(0, 0), Eigen::Vector2f(3.f, 3.f)) << c.what;
  }
  // No timestamps and a map of the right size: nothing is rendered, status
  // 0, and the correction is what the mean of no orientations gives, the
  // first singular vector of a zero matrix (numpy's and Eigen's SVD both
  // give the first unit vector: a half turn about x), not the identity.
  {
    crv::FlowMap m = crv::FlowMap::Constant(16, 16, Eigen::Vector2f(3.f, 3.f));
    Eigen::Quaterniond q = correction;
    EXPECT_EQ(system.getEquirectangleFlowMap({}, {}, m, q), 0);
    EXPECT_NEAR(std::fabs(q.x()), 1.0, 1e-12);
    EXPECT_NEAR(q.vec().tail<2>().norm() + std::fabs(q.w()), 0.0, 1e-12);
    EXPECT_EQ(m(0, 0), Eigen::Vector2f(3.f, 3.f));
  }
  // One lens: an index that is no lens.
  for (int index : {-1, 2}) EXPECT_EQ(system.getEquirectangleFlowMap(1.0, V, correction, map, index), -1);
  EXPECT_EQ(map(0, 0), Eigen::Vector2f(3.f, 3.f));
  // The multi-stabiliser form with a single stabiliser for two lenses.
  EXPECT_EQ(system.getEquirectangleFlowMapMultiIMU({1.0, 1.0}, {V, V}, map, correction), -1);

  // A stabiliser without history fails the frame instead of reporting an
  // untouched map as made.
  auto empty = std::make_shared<Gyro>(0, 6, 0);
  ASSERT_EQ(system.init(kDualFisheye, render, render, lens, empty, true), 0);
  EXPECT_EQ(system.getEquirectangleFlowMap(1.0, V, Eigen::Quaterniond::Identity(), map, 1), -1);
}

// What a set-up keeps: the sizes, one stabiliser per lens or one for all
// (also after a set-up with several), and lenses down to two pixels a side.
TEST(StabilisedFlowMap, SetUpKeepsTheSizesAndTheStabilisers) {
  std::shared_ptr<Gyro> g0 = TurningGyro(Eigen::Vector3d::UnitZ(), 0.1), g1 = TurningGyro(Eigen::Vector3d::UnitX(), 0.2);
  MultiSteadymapSystem system;
  MultiSteadymapSystem::GyroList gyros{g0, g1};
  ASSERT_EQ(system.initMultiImu(kDualFisheye, Eigen::Vector2i(16, 8), Eigen::Vector2i(20, 10), Eigen::Vector2i(200, 100),
                                gyros, true),
            0);
  EXPECT_EQ(system.lensSize(), Eigen::Vector2i(200, 100));
  EXPECT_EQ(system.renderSize(), Eigen::Vector2i(16, 8));
  EXPECT_EQ(system.flowMapSize(), Eigen::Vector2i(20, 10));
  ASSERT_EQ(system.renders().size(), 2u);
  EXPECT_EQ(system.renders()[0]->stabilizer_, g0);
  EXPECT_EQ(system.renders()[1]->stabilizer_, g1);
  EXPECT_EQ(system.gyros().size(), 2u);
  for (const Eigen::Vector2i small : {Eigen::Vector2i(2, 2), Eigen::Vector2i(2, 256), Eigen::Vector2i(256, 2)}) {
    ASSERT_EQ(system.init(kDualFisheye, Eigen::Vector2i(16, 8), Eigen::Vector2i(16, 8), small, g1, true), 0)
        << small.transpose();
    EXPECT_EQ(system.lensSize(), small);
    ASSERT_EQ(system.gyros().size(), 1u);
    EXPECT_EQ(system.gyros()[0], g1);
    ASSERT_EQ(system.renders().size(), 2u);
    for (const auto& render : system.renders()) {
      EXPECT_EQ(render->stabilizer_, g1);
      EXPECT_EQ(render->lensSize(), small);
    }
  }
}

// Without a stabiliser neither float form makes a map; with one, both do.
TEST(StabilisedFlowMap, ARenderWithoutAStabiliserMakesNoMap) {
  SteadymapRender2 render;
  auto lens = std::make_shared<PanoLensStub>();
  crv::internal::EquirectangleProjection band{0.0, 0.1, 0.1, 10.0, 10.0};
  render.setPanoMappingFunction(lens, band, 1.0, Eigen::Vector2i(64, 32), Eigen::Vector2i(8, 8), true);
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  const auto V = crv::SweepMode::VERTICAL;
  crv::FlowMap map = crv::FlowMap::Constant(8, 8, Eigen::Vector2f(3.f, 3.f));
  EXPECT_EQ(render.getFlowMap(map, I, I, 1.0, 0.0, V, Eigen::Vector2d::Zero()), -1);
  EXPECT_EQ(render.getFlowMapNew(map, I, I, 1.0, 0.0, V, Eigen::Vector2d::Zero()), -1);
  EXPECT_EQ(map(0, 0), Eigen::Vector2f(3.f, 3.f));
  EXPECT_EQ(map(7, 7), Eigen::Vector2f(3.f, 3.f));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(render.backMapPoint(Eigen::Vector2d(2, 3), I, I, 1.0, 0.0, V, Eigen::Vector2d::Zero()),
            Eigen::Vector2d(inf, inf));
  render.stabilizer_ = TurningGyro(Eigen::Vector3d::UnitZ(), 0.0);
  EXPECT_EQ(render.backMapPoint(Eigen::Vector2d(2, 3), I, I, 1.0, 0.0, V, Eigen::Vector2d(0.5, -2.0)),
            Eigen::Vector2d(0.5, -2.0));
  EXPECT_EQ(render.getFlowMap(map, I, I, 1.0, 0.0, V, Eigen::Vector2d(0.5, -0.25)), 0);
  EXPECT_EQ(map(7, 7), Eigen::Vector2f(0.5f, -0.25f));
  EXPECT_EQ(render.getFlowMapNew(map, I, I, 1.0, 0.0, V, Eigen::Vector2d(-0.5, 0.25)), 0);
  EXPECT_EQ(map(0, 0), Eigen::Vector2f(-0.5f, 0.25f));
}

// A lens model whose position along one axis is the azimuth of the ray it
// is given (so that it reads off the orientation it was handed: the
// stabiliser turns about z at 1 rad/s) and along the other axis a fixed
// pixel plus gain times that azimuth; it fails inside a window of that
// second coordinate.
struct AzimuthLens {
  bool alongX = false;  // the fixed-plus-gain pixel is x (a sweep along x)
  double fixed = 0.0, gain = 0.0;
  double failFrom = 1e300, failTo = 1e300;
  bool Project(const Eigen::Vector3d& v, Eigen::Vector2d& out) const {
    const double azimuth = std::atan2(v.y(), v.x());
    const double t = fixed + gain * azimuth;
    out = alongX ? Eigen::Vector2d(t, azimuth) : Eigen::Vector2d(azimuth, t);
    return !(t > failFrom && t < failTo);
  }
};

// The pano pixel (0, 0) of this band looks along +x: its azimuth is the
// stabiliser's angle, 1 rad a second, at the time the sample picked.
const crv::internal::EquirectangleProjection kEquator{0.0, 0.1, M_PI / 2.0, 10.0, 10.0};

// The time factor picks the orientation samples of a readout of 1 s
// around t = 1: below 0 the first (0.5 s), from 50 f >= 50 the last
// (1.5 s), and in between the time 0.5 + f s, for a sweep along y or x and
// for pixel or normalised positions; backMapPoint reads the stabiliser at
// that exact time.
TEST(StabilisedFlowMap, TimeFactorsPickTheOrientationSamples) {
  std::shared_ptr<Gyro> gyro = TurningGyro(Eigen::Vector3d::UnitZ(), 1.0);
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  for (const bool normalize : {false, true}) {
    for (const bool alongX : {false, true}) {
      const Eigen::Vector2i lensSize = normalize ? Eigen::Vector2i(1001, 501) : Eigen::Vector2i(1000, 500);
      const double side = alongX ? 1000.0 : 500.0;
      const double scaleT = normalize ? 1.0 / side : 1.0, scaleA = normalize ? 1.0 / (alongX ? 500.0 : 1000.0) : 1.0;
      for (const double f : {-0.3, 0.0, 0.01, 0.5, 0.999, 1.0, 1.7}) {
        auto lens = std::make_shared<AzimuthLens>();
        lens->alongX = alongX;
        lens->fixed = f * side;
        SteadymapRender2 render;
        render.setPanoMappingFunction(lens, kEquator, 1.0, lensSize, Eigen::Vector2i(2, 1), normalize);
        render.stabilizer_ = gyro;
        const auto mode = alongX ? crv::SweepMode::HORIZONTAL : crv::SweepMode::VERTICAL;
        const double tau = 0.5 + std::min(std::max(f, 0.0), 1.0);
        const Eigen::Vector2f want = alongX ? Eigen::Vector2f(f * side * scaleT, tau * scaleA)
                                            : Eigen::Vector2f(tau * scaleA, f * side * scaleT);
        const std::string what = std::to_string(normalize) + std::to_string(alongX) + " f " + std::to_string(f);
        for (const bool fresh : {false, true}) {
          crv::FlowMap map = crv::FlowMap::Constant(1, 1, Eigen::Vector2f(3.f, 3.f));
          const int status = fresh ? render.getFlowMapNew(map, I, I, 1.0, 1.0, mode, Eigen::Vector2d::Zero())
                                   : render.getFlowMap(map, I, I, 1.0, 1.0, mode, Eigen::Vector2d::Zero());
          ASSERT_EQ(status, 0) << what;
          EXPECT_NEAR(map(0, 0).x(), want.x(), 1e-6) << what << " fresh " << fresh;
          EXPECT_NEAR(map(0, 0).y(), want.y(), 1e-6) << what << " fresh " << fresh;
        }
        if (f > 1.0) continue;  // the exact time would lie past the history
        const Eigen::Vector2d exact = render.backMapPoint(Eigen::Vector2d::Zero(), I, I, 1.0, 1.0, mode,
                                                          Eigen::Vector2d(0.25, -0.5));
        const double at = (0.5 + f) * scaleA;
        EXPECT_NEAR(alongX ? exact.y() : exact.x(), at + (alongX ? -0.5 : 0.25), 1e-9) << what;
        EXPECT_NEAR(alongX ? exact.x() : exact.y(), f * side * scaleT + (alongX ? 0.25 : -0.5), 1e-9) << what;
      }
    }
  }
}

// A lens whose capture time moves its own position by 5 pixels for every
// 5 pixels of position: the passes never settle, so the map is the fifth
// step from the start (four refinements and the final pass: 505 + 5 * 5
// pixels, seen at 0.5 + 0.525 s). A failed final projection writes the
// invalid marker; failed refinements with a final projection that works
// do not, and a failed first projection gives the marker at once.
TEST(StabilisedFlowMap, RefinementPassesAndFailedProjections) {
  std::shared_ptr<Gyro> gyro = TurningGyro(Eigen::Vector3d::UnitZ(), 1.0);
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  struct Case {
    const char* what;
    double failFrom, failTo;
    Eigen::Vector2f want;
  };
  const Case cases[] = {
      {"never settles", 1e300, 1e300, Eigen::Vector2f(1.025f, 530.f)},
      {"final pass fails", 527.0, 1e300, Eigen::Vector2f(-1.f, -1.f)},
      {"refinements fail", 507.0, 523.0, Eigen::Vector2f(1.025f, 530.f)},
      {"first projection fails", 500.0, 1e300, Eigen::Vector2f(-1.f, -1.f)},
  };
  for (const Case& c : cases) {
    auto lens = std::make_shared<AzimuthLens>();
    lens->fixed = -495.0;
    lens->gain = 1000.0;
    lens->failFrom = c.failFrom;
    lens->failTo = c.failTo;
    SteadymapRender2 render;
    render.setPanoMappingFunction(lens, kEquator, 1.0, Eigen::Vector2i(1000, 1000), Eigen::Vector2i(2, 1), false);
    render.stabilizer_ = gyro;
    crv::FlowMap map = crv::FlowMap::Constant(1, 1, Eigen::Vector2f(3.f, 3.f));
    ASSERT_EQ(render.getFlowMap(map, I, I, 1.0, 1.0, crv::SweepMode::VERTICAL, Eigen::Vector2d::Zero()), 0);
    EXPECT_NEAR(map(0, 0).x(), c.want.x(), 1e-4) << c.what;
    EXPECT_NEAR(map(0, 0).y(), c.want.y(), 1e-3) << c.what;
  }
}

// The orientations of the given times, each the stabiliser's own (a turn
// of 1 rad a second about z); the list is emptied first, also for no times.
TEST(StabilisedFlowMap, PreFilledOrientationsAreTheStabilisersAtEachTime) {
  std::shared_ptr<Gyro> gyro = TurningGyro(Eigen::Vector3d::UnitZ(), 1.0);
  steadymap::Quaternions out(3, Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5));
  EXPECT_EQ(steadymap::PreFillQuaternionsNew(gyro, out, {}, 1.0), 0);
  EXPECT_TRUE(out.empty());
  out.assign(2, Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5));
  const std::vector<double> times{0.25, 0.7, 1.0, 1.93};
  EXPECT_EQ(steadymap::PreFillQuaternionsNew(gyro, out, times, 1.0), 0);
  ASSERT_EQ(out.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i)
    EXPECT_LT(out[i].angularDistance(Eigen::Quaterniond(Eigen::AngleAxisd(times[i], Eigen::Vector3d::UnitZ()))), 1e-9)
        << times[i];
}

TEST(StabilisedFlowMap, ExposureTableAndFixedFrame) {
  MultiSteadymapSystem system;
  EXPECT_EQ(system.getExposureTime(0.5), 0.0);
  EXPECT_TRUE(system.GetProperQbm().coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
  system.setExposureTable({{0.0, 0.01}, {1.0, 0.03}});
  EXPECT_NEAR(system.getExposureTime(0.5), 10.0, 1e-12);
  EXPECT_NEAR(system.getExposureTime(2.0), 25.0, 1e-12);
  system.setExposureTable({{0.0, 0.01}});
  EXPECT_NEAR(system.getExposureTime(3.0), 5.0, 1e-12);
  EXPECT_TRUE(MultiSteadymapSystem::IsComputeTypeSupport(SteadymapRender2::kCpu));
  EXPECT_FALSE(MultiSteadymapSystem::IsComputeTypeSupport(SteadymapRender2::kVulkan));
}

// Tables of three and more entries, unevenly spaced, against scipy's linear
// interpolation with extrapolation from the end pairs; timestamps on the
// entries, between them and outside the table.
TEST(StabilisedFlowMap, ExposureLookupOfLongerTablesMatchesScipy) {
  const std::vector<std::vector<std::pair<double, double>>> tables = {
      {{0.0, 0.010}, {0.5, 0.030}, {2.0, 0.020}},
      {{0.0, 0.010}, {0.1, 0.040}, {0.3, 0.005}, {1.0, 0.025}},
      {{1.0, 0.002}, {1.5, 0.008}, {1.7, 0.001}, {2.9, 0.030}, {3.0, 0.012}},
      {{0.0, 0.1}, {0.2, 0.3}, {0.25, 0.05}, {0.9, 0.2}, {1.0, 0.4}, {1.6, 0.02}, {4.0, 0.15}, {4.5, 0.6}},
  };
  std::vector<double> times;
  for (int i = -10; i <= 60; ++i) times.push_back(i * 0.0873);
  for (double t : {0.0, 0.1, 0.25, 0.3, 0.5, 1.0, 1.5, 1.7, 2.0, 2.9, 3.0, 4.0, 4.5}) times.push_back(t);
  nlohmann::json request = {{"tables", tables}, {"times", times}};
  const std::string in = TempPath("exposure_in.json"), out = TempPath("exposure_out.json"),
                    script = TempPath("exposure.py");
  std::ofstream(in) << request.dump();
  std::ofstream(script) << "import json, sys\nfrom scipy.interpolate import interp1d\n"
                           "r = json.load(open(sys.argv[1]))\nres = []\n"
                           "for tab in r['tables']:\n"
                           "    f = interp1d([p[0] for p in tab], [p[1] for p in tab], kind='linear', "
                           "fill_value='extrapolate')\n"
                           "    res.append([float(f(t)) * 500.0 for t in r['times']])\n"
                           "json.dump(res, open(sys.argv[2], 'w'))\n";
  ASSERT_EQ(Shell(std::string(VEYRA_PYTHON " ") + script + " " + in + " " + out), 0);
  nlohmann::json answer;
  std::ifstream(out) >> answer;
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(script.c_str());
  ASSERT_EQ(answer.size(), tables.size());
  MultiSteadymapSystem system;
  for (size_t k = 0; k < tables.size(); ++k) {
    system.setExposureTable(tables[k]);
    for (size_t i = 0; i < times.size(); ++i)
      EXPECT_NEAR(system.getExposureTime(times[i]), answer[k][i].get<double>(), 1e-9)
          << "table " << k << " at " << times[i];
  }
}

// The fixed frame turns the first lens's rotation back and adds a quarter
// turn about y; of two lenses the first carries a half turn about z.
TEST(StabilisedFlowMap, FixedFrameOfTheFirstLens) {
  CorvanaLens::CameraParamsList parsed;
  ASSERT_EQ(CorvanaLens::OffsetParser::Parse(kDualFisheye, parsed), 0);
  ASSERT_EQ(parsed.size(), 2);
  const Eigen::Matrix3d R0 = Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.2, -1.0, 0.4).normalized()).toRotationMatrix();
  const Eigen::Matrix3d R1 = Eigen::AngleAxisd(-1.3, Eigen::Vector3d(1.0, 0.5, 0.1).normalized()).toRotationMatrix();
  const Eigen::Matrix3d quarterY = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()).toRotationMatrix();
  const Eigen::Matrix3d halfZ = Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Vector2i render(16, 8), lens(256, 256);
  auto gyro = TurningGyro(Eigen::Vector3d::UnitZ(), 0.0);
  struct Case {
    int lenses;
    Eigen::Matrix3d want;
  };
  const Case cases[] = {{1, R0.transpose() * quarterY}, {2, (R0 * halfZ).transpose() * quarterY},
                        {3, R0.transpose() * quarterY}};
  for (const Case& c : cases) {
    CorvanaLens::CameraParamsList P(c.lenses);
    for (int i = 0; i < c.lenses; ++i) {
      P[i] = parsed[i % 2];
      P[i].rotation = i == 0 ? R0 : R1;
    }
    MultiSteadymapSystem system;
    ASSERT_EQ(system.init(P, render, render, lens, gyro, true), 0) << c.lenses;
    const Eigen::Quaterniond q = system.GetProperQbm();
    EXPECT_NEAR(q.norm(), 1.0, 1e-12) << c.lenses;
    EXPECT_LT((q.toRotationMatrix() - c.want).norm(), 1e-12) << c.lenses;
  }
  // With an identity lens rotation the result is a quarter turn about y.
  CorvanaLens::CameraParamsList one(1);
  one[0] = parsed[0];
  one[0].rotation = Eigen::Matrix3d::Identity();
  MultiSteadymapSystem system;
  ASSERT_EQ(system.init(one, render, render, lens, gyro, true), 0);
  const Eigen::Quaterniond q = system.GetProperQbm();
  EXPECT_NEAR(q.x(), 0.0, 1e-15);
  EXPECT_NEAR(q.y(), 0.7071067811865476, 1e-15);
  EXPECT_NEAR(q.z(), 0.0, 1e-15);
  EXPECT_NEAR(q.w(), 0.7071067811865476, 1e-15);
}

// The kernel record takes each parameter layout at its own places, the
// pinhole one (five coefficients in a vector of the fisheye's length)
// included, scaled from the calibration size to the working size.
TEST(GpuRecord, ParameterLayoutsAndScaling) {
  SteadymapRender2 render;
  auto lens = std::make_shared<PanoLensStub>();
  crv::internal::EquirectangleProjection band{0.0, 0.1, 0.1, 10.0, 10.0};
  render.setPanoMappingFunction(lens, band, 1.0, Eigen::Vector2i(641, 481), Eigen::Vector2i(8, 8), true);
  struct Case {
    int model;
    std::vector<double> p;
    float cx, fy, k4, xi;
  };
  // Calibrated at 1281 x 961, worked at 641 x 481: half scale.
  const Case cases[] = {
      {0, {640, 480, 1, 0.1, 0.2, 0.3, 1281, 961, 400, 410, 7}, 320.f, 205.f, 0.f, -9.f},
      {2, {640, 480, 0.1, 0.2, 0.3, 0.4, 0.5, 1281, 961, 400, 410}, 320.f, 205.f, 0.5f, -9.f},
      {3, {640, 480, 0.1, 0.2, 0.3, 0.4, 0.5, 1281, 961, 400, 410, 0.8}, 320.f, 205.f, 0.5f, 0.8f},
  };
  for (const Case& c : cases) {
    Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(c.p.data(), static_cast<Eigen::Index>(c.p.size()));
    render.SetGpuParam(v, 3.0, c.model, 1);
    const steadymap::SteadymapGpuParam& g = render.gpuParam();
    EXPECT_FLOAT_EQ(g.center[0], c.cx) << c.model;
    EXPECT_FLOAT_EQ(g.focal[1], c.fy) << c.model;
    EXPECT_FLOAT_EQ(g.distort_coeffs[4], c.k4) << c.model;
    if (c.xi > -9.f) EXPECT_FLOAT_EQ(g.xi, c.xi) << c.model;
    EXPECT_EQ(g.camera_model, c.model);
    EXPECT_FLOAT_EQ(g.flip, -1.f);
    EXPECT_FLOAT_EQ(g.max_fov, 1.5f);
    EXPECT_FLOAT_EQ(g.src_size[0], 641.f);
  }
  // Another length leaves the record as it was.
  const steadymap::SteadymapGpuParam before = render.gpuParam();
  render.SetGpuParam(Eigen::VectorXd::Ones(13), 1.0, 0, 0);
  EXPECT_EQ(std::memcmp(&before, &render.gpuParam(), sizeof before), 0);
  // So does a working lens of one pixel on either side, whose positions
  // the kernel could not normalise.
  for (const Eigen::Vector2i small : {Eigen::Vector2i(1, 481), Eigen::Vector2i(641, 1)}) {
    SteadymapRender2 other;
    other.setPanoMappingFunction(lens, band, 1.0, small, Eigen::Vector2i(8, 8), true);
    const steadymap::SteadymapGpuParam empty = other.gpuParam();
    std::vector<double> p = {640, 480, 1, 0.1, 0.2, 0.3, 1281, 961, 400, 410, 7};
    other.SetGpuParam(Eigen::Map<const Eigen::VectorXd>(p.data(), 11), 2.0, 0, 0);
    EXPECT_EQ(std::memcmp(&empty, &other.gpuParam(), sizeof empty), 0) << small.transpose();
  }
  // So does a calibration size that cannot be scaled from, on either side.
  for (const auto& size : {std::pair<double, double>(1281, 1), std::pair<double, double>(1, 961)}) {
    std::vector<double> p = {640, 480, 1, 0.1, 0.2, 0.3, size.first, size.second, 400, 410, 7};
    render.SetGpuParam(Eigen::Map<const Eigen::VectorXd>(p.data(), 11), 2.0, 0, 0);
    EXPECT_EQ(std::memcmp(&before, &render.gpuParam(), sizeof before), 0) << size.first << " x " << size.second;
  }
}

// A lens model that sends every direction to one pixel, so that a grid
// node's displacement is that pixel less the node's own position.
struct FixedPixelLens {
  Eigen::Vector2d pixel;
  bool Project(const Eigen::Vector3d&, Eigen::Vector2d& out) const {
    out = pixel;
    return true;
  }
};

TEST(GridFlowMap, NodeSpacingAndFixedPointStorage) {
  auto gyro = TurningGyro(Eigen::Vector3d::UnitZ(), 0.0);
  SteadymapRender2 render;
  auto lens = std::make_shared<FixedPixelLens>();
  lens->pixel = Eigen::Vector2d(0.0, 0.0);
  crv::internal::EquirectangleProjection band{0.0, 0.01, 0.01, 100.0, 100.0};
  render.setPanoMappingFunction(lens, band, 1.0, Eigen::Vector2i(1920, 1080), Eigen::Vector2i(61, 35), false);
  render.stabilizer_ = gyro;
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();

  crv::GridMap grid(35, 61);
  ASSERT_EQ(render.getFlowMap(grid, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d(0.0, 0.0)), 0);
  // 1920 / 60 = 32 and ceil(1080 / 34) = 32 pixels between nodes; a
  // displacement is stored as 16 d + 0.5 cut toward zero, so -32 pixels is
  // -511.5, stored -511.
  EXPECT_EQ(grid(0, 1).x(), -32 * 16 + 1);
  EXPECT_EQ(grid(1, 0).y(), -32 * 16 + 1);
  EXPECT_EQ(grid(0, 2).x(), -64 * 16 + 1);
  EXPECT_EQ(grid(1, 1), crv::GridVec(-511, -511));
  EXPECT_EQ(grid(34, 60), crv::GridVec(-60 * 32 * 16 + 1, -34 * 32 * 16 + 1));

  // Node (0, 0) stores the shift itself: 16 d + 0.5 cut toward zero, so
  // that negative displacements come out one step nearer zero than
  // rounding would give. Out of range the stored value is held at the
  // end of the 16-bit range that has the displacement's sign.
  struct Case {
    double shift;
    int stored;
  };
  const Case cases[] = {{-1.0, -15},        {-0.03, 0},         {0.03, 0},           {-0.05, 0},
                        {0.05, 1},          {-0.5 / 16, 0},     {-1.5 / 16, -1},     {1.5 / 16, 2},
                        {-2.0 / 16, -1},    {2.0 / 16, 2},      {0.5 / 16, 1},       {2047.9, 32766},
                        {2048.0, 32767},    {2100.0, 32767},    {-2048.0, -32767},   {-2048.1, -32768},
                        {-3000.0, -32768}};
  for (const Case& c : cases) {
    ASSERT_EQ(render.getFlowMap(grid, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d(c.shift, c.shift)), 0);
    EXPECT_EQ(grid(0, 0).x(), c.stored) << c.shift;
    // The offset forms subtract.
    ASSERT_EQ(render.getFlowMap(grid, Eigen::Vector2d(-c.shift, -c.shift), I, I, 1.0, 0.0, crv::SweepMode::VERTICAL), 0);
    EXPECT_EQ(grid(0, 0).y(), c.stored) << c.shift;
  }

  // More columns than lens pixels: one pixel between nodes.
  crv::GridMap wide(4, 3000);
  ASSERT_EQ(render.getFlowMap(wide, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d(0.0, 0.0)), 0);
  EXPECT_EQ(wide(0, 1).x(), -15);

  // The smallest grid, two nodes a side: one interval spans the lens, 2048
  // pixels (the power of two at or above 1920 and 1080).
  crv::GridMap tiny(2, 2);
  tiny.fill(crv::GridVec(9, 9));
  ASSERT_EQ(render.getFlowMap(tiny, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d(0.0, 0.0)), 0);
  EXPECT_EQ(tiny(0, 0), crv::GridVec(0, 0));
  EXPECT_EQ(tiny(0, 1), crv::GridVec(-32767, 0));
  EXPECT_EQ(tiny(1, 0), crv::GridVec(0, -32767));

  // Grids without an interval between nodes, and no stabiliser.
  crv::GridMap thin(1, 8);
  thin.fill(crv::GridVec(9, 9));
  EXPECT_EQ(render.getFlowMap(thin, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d(0.0, 0.0)), -1);
  EXPECT_EQ(thin(0, 0), crv::GridVec(9, 9));
  crv::GridMap narrow(8, 1);
  narrow.fill(crv::GridVec(9, 9));
  EXPECT_EQ(render.getFlowMap(narrow, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d(0.0, 0.0)), -1);
  EXPECT_EQ(narrow(7, 0), crv::GridVec(9, 9));
  // A grid without rows is left as it is, and that is no failure.
  crv::GridMap none(0, 8);
  EXPECT_EQ(render.getFlowMap(none, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d(0.0, 0.0)), 0);
  render.stabilizer_.reset();
  EXPECT_EQ(render.getFlowMap(grid, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d(0.0, 0.0)), -1);
}

// A lens model that answers one pixel for every direction and keeps the
// directions it was asked about.
struct RecordingLens {
  Eigen::Vector2d pixel;
  mutable std::mutex lock;
  mutable std::vector<Eigen::Vector3d> seen;
  bool Project(const Eigen::Vector3d& d, Eigen::Vector2d& out) const {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(d);
    out = pixel;
    return true;
  }
};

// The orientations a grid reads at its capture fraction come from the
// stabiliser at the readout's sample times: t_i = (t - r/2) + 0.02 i r for
// i = 0..50 and one more at (t - r/2) + 1.02 r. The camera turns about x, so
// the pole that every node looks at (no degrees per column or row) shows
// the orientation in the direction the lens is asked about. Each fraction
// f = pixel / lens width reads sample 50 f, between samples by slerp, the
// last one from 51 on; the expected orientations are the stabiliser's own
// answers at the times computed here.
TEST(GridFlowMap, CaptureFractionsReadTheReadoutsSampleTimes) {
  auto gyro = TurningGyro(Eigen::Vector3d::UnitX(), 0.5);
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  const double timestamp = 1.0, readout = 0.1;
  std::vector<double> times(52);
  for (int i = 0; i <= 50; ++i) times[i] = (timestamp - 0.5 * readout) + (0.02 * i) * readout;
  times[51] = (timestamp - 0.5 * readout) + 1.02 * readout;
  Gyro::Quaternions answers;
  ASSERT_EQ(gyro->getMultipleQuaternions(times, answers), 0);
  ASSERT_EQ(answers.size(), 52u);
  Eigen::Quaterniond first;
  gyro->getSmoothedQuaternion(first, timestamp);
  const Eigen::Vector3d pole = Eigen::Vector3d::UnitZ();
  struct Case {
    double g;  // sample position 50 f
    Eigen::Quaterniond want;
  } cases[] = {
      {0.0, answers[0]},   {7.0, answers[7]},   {33.0, answers[33]}, {50.0, answers[50]},
      {50.5, answers[50].slerp(0.5, answers[51])}, {51.0, answers[51]}, {60.0, answers[51]},
  };
  const int width = 5000;
  for (const Case& c : cases) {
    SteadymapRender2 render;
    auto lens = std::make_shared<RecordingLens>();
    lens->pixel = Eigen::Vector2d(c.g / 50.0 * width, 3.0);
    crv::internal::EquirectangleProjection band{0.0, 0.0, 0.0, 1.0, 1.0};
    render.setPanoMappingFunction(lens, band, 1.0, Eigen::Vector2i(width, 100), Eigen::Vector2i(2, 2), false);
    render.stabilizer_ = gyro;
    // Once at another time first, so that nothing of that call can pass
    // for this one.
    crv::GridMap grid(2, 2);
    ASSERT_EQ(render.getFlowMap(grid, Eigen::Vector2d::Zero(), I, I, 0.4, 0.3, crv::SweepMode::HORIZONTAL), 0);
    lens->seen.clear();
    ASSERT_EQ(render.getFlowMap(grid, Eigen::Vector2d::Zero(), I, I, timestamp, readout, crv::SweepMode::HORIZONTAL),
              0);
    // Two lookups per node: at the frame's orientation, then at the
    // fraction's.
    ASSERT_EQ(lens->seen.size(), 8u) << c.g;
    const Eigen::Vector3d atFrame = first * pole, atFraction = c.want * pole;
    int frames = 0, fractions = 0;
    for (const Eigen::Vector3d& d : lens->seen) {
      if ((d - atFraction).norm() < 1e-9) ++fractions;
      else if ((d - atFrame).norm() < 1e-9) ++frames;
    }
    EXPECT_EQ(fractions, 4) << c.g;
    EXPECT_EQ(frames + fractions, 8) << c.g;
  }
}

// A lens with a side shorter than a pixel has no node spacing, and a
// stabiliser without orientations gives none: refused, the grid untouched.
// A lens with a side of no pixels is no set-up failure: its nodes are
// written (its time factors are not numbers or infinite, and take the first
// or the last orientation sample). A stabiliser without orientations is.
TEST(GridFlowMap, ALensWithASideOfNoPixelsIsMappedAndAStabiliserWithoutOrientationsRefused) {
  auto gyro = TurningGyro(Eigen::Vector3d::UnitZ(), 0.0);
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  const Eigen::Vector2i sizes[] = {{0, 1080}, {1920, 0}, {0, 0}};
  for (const Eigen::Vector2i& size : sizes) {
    SteadymapRender2 render;
    auto lens = std::make_shared<FixedPixelLens>();
    lens->pixel = Eigen::Vector2d(1.0, 1.0);
    crv::internal::EquirectangleProjection band{0.0, 0.01, 0.01, 100.0, 100.0};
    render.setPanoMappingFunction(lens, band, 1.0, size, Eigen::Vector2i(4, 4), false);
    render.stabilizer_ = gyro;
    crv::GridMap grid(4, 4);
    grid.fill(crv::GridVec(9, 9));
    EXPECT_EQ(render.getFlowMap(grid, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d::Zero()), 0)
        << size.transpose();
    // Node (0, 0) lies at pixel (0, 0): the lens's (1, 1) is one pixel on
    // each axis, 16 in fixed point.
    EXPECT_EQ(grid(0, 0), crv::GridVec(16, 16)) << size.transpose();
  }
  // A stabiliser without orientations has none to give for the readout.
  {
    SteadymapRender2 render;
    auto lens = std::make_shared<FixedPixelLens>();
    lens->pixel = Eigen::Vector2d(1.0, 1.0);
    crv::internal::EquirectangleProjection band{0.0, 0.01, 0.01, 100.0, 100.0};
    render.setPanoMappingFunction(lens, band, 1.0, Eigen::Vector2i(64, 64), Eigen::Vector2i(4, 4), false);
    render.stabilizer_ = std::make_shared<Gyro>(0, 6, 0);
    crv::GridMap grid(4, 4);
    grid.fill(crv::GridVec(9, 9));
    EXPECT_EQ(render.getFlowMap(grid, I, I, 1.0, 0.01, crv::SweepMode::VERTICAL, Eigen::Vector2d::Zero()), -1);
    EXPECT_EQ(grid(2, 1), crv::GridVec(9, 9));
  }
  // One pixel a side is a lens.
  SteadymapRender2 render;
  auto lens = std::make_shared<FixedPixelLens>();
  lens->pixel = Eigen::Vector2d(0.0, 0.0);
  crv::internal::EquirectangleProjection band{0.0, 0.01, 0.01, 100.0, 100.0};
  render.setPanoMappingFunction(lens, band, 1.0, Eigen::Vector2i(1, 1), Eigen::Vector2i(4, 4), false);
  render.stabilizer_ = gyro;
  crv::GridMap grid(4, 4);
  EXPECT_EQ(render.getFlowMap(grid, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d::Zero()), 0);
}

// A lens that answers a position that is not a number, with success: the
// orientation of such a time factor is the first sample's, and the node
// holds the lowest stored value (no index is taken from the number).
TEST(GridFlowMap, ALensAnsweringNotANumberLeavesTheLowestValue) {
  auto gyro = TurningGyro(Eigen::Vector3d::UnitZ(), 0.0);
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  for (const bool refine : {false, true}) {
    SteadymapRender2 render;
    auto lens = std::make_shared<FixedPixelLens>();
    lens->pixel = Eigen::Vector2d(std::nan(""), std::nan(""));
    crv::internal::EquirectangleProjection band{0.0, 0.01, 0.01, 100.0, 100.0};
    render.setPanoMappingFunction(lens, band, 1.0, Eigen::Vector2i(64, 64), Eigen::Vector2i(4, 4), refine);
    render.stabilizer_ = gyro;
    crv::GridMap grid(4, 4);
    grid.fill(crv::GridVec(9, 9));
    ASSERT_EQ(render.getFlowMap(grid, I, I, 1.0, 0.01, crv::SweepMode::VERTICAL, Eigen::Vector2d::Zero()), 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(grid(y, x), crv::GridVec(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::min()))
            << refine << " " << y << " " << x;
  }
}

// A lens model that returns the panorama position a direction came from,
// so that a grid node's source is the position fed to the mapping.
struct PanoPositionLens {
  double radPerCol, radPerRow;
  bool Project(const Eigen::Vector3d& d, Eigen::Vector2d& out) const {
    const double theta = std::asin(std::max(-1.0, std::min(1.0, d.z())));
    out = Eigen::Vector2d(-std::atan2(d.y(), d.x()) / radPerCol, (M_PI / 2.0 - theta) / radPerRow);
    return true;
  }
};

// A lens model that counts its projections; each answer lies `step` pixels
// further along than the one before, so with a step of 4 or more no
// refinement pass settles.
struct CountingLens {
  double step = 0.0;
  mutable std::atomic<long> calls{0};
  bool Project(const Eigen::Vector3d&, Eigen::Vector2d& out) const {
    out = Eigen::Vector2d(step * static_cast<double>(calls++), 0.0);
    return true;
  }
};

// The shift forms refine the capture time, one pass when it settles at
// once and at most four when it never does; the offset forms map each node
// twice, the first position and the final one.
TEST(GridFlowMap, ShiftFormsRefineTheCaptureTimeAndOffsetFormsDoNot) {
  auto gyro = TurningGyro(Eigen::Vector3d::UnitZ(), 0.0);
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  const auto V = crv::SweepMode::VERTICAL;
  const Eigen::Vector4f rect(0.f, 0.f, 60.f, 34.f);
  const Eigen::Vector2d centre(30.0, 17.0), zero = Eigen::Vector2d::Zero();
  const long nodes = 35 * 61;
  for (const double step : {0.0, 10.0}) {
    SteadymapRender2 render;
    auto lens = std::make_shared<CountingLens>();
    lens->step = step;
    crv::internal::EquirectangleProjection band{0.0, 0.01, 0.01, 100.0, 100.0};
    render.setPanoMappingFunction(lens, band, 1.0, Eigen::Vector2i(60, 34), Eigen::Vector2i(61, 35), false);
    render.stabilizer_ = gyro;
    crv::GridMap grid(35, 61);
    const long refined = step == 0.0 ? 3 : 6;
    lens->calls = 0;
    ASSERT_EQ(render.getFlowMap(grid, I, I, 1.0, 0.01, V, zero), 0);
    EXPECT_EQ(lens->calls, refined * nodes) << "shift form, step " << step;
    lens->calls = 0;
    ASSERT_EQ(render.getFlowMap(grid, I, I, 1.0, 0.01, V, zero, rect, centre, 1.0, 1.0), 0);
    EXPECT_EQ(lens->calls, refined * nodes) << "stretched shift form, step " << step;
    lens->calls = 0;
    ASSERT_EQ(render.getFlowMap(grid, zero, I, I, 1.0, 0.01, V), 0);
    EXPECT_EQ(lens->calls, 2 * nodes) << "offset form, step " << step;
    lens->calls = 0;
    ASSERT_EQ(render.getFlowMap(grid, zero, I, I, 1.0, 0.01, V, rect, centre, 1.0, 1.0), 0);
    EXPECT_EQ(lens->calls, 2 * nodes) << "stretched offset form, step " << step;
  }
}

TEST(GridFlowMap, StretchKeepsItsCentreAndRimAndBendsBetween) {
  auto gyro = TurningGyro(Eigen::Vector3d::UnitZ(), 0.0);
  SteadymapRender2 render;
  auto lens = std::make_shared<PanoPositionLens>(PanoPositionLens{0.01, 0.01});
  crv::internal::EquirectangleProjection band{0.0, 0.01, 0.01, 100.0, 100.0};
  // A 60 x 34 pixel lens under a 61 x 35 grid: one pixel between nodes.
  render.setPanoMappingFunction(lens, band, 1.0, Eigen::Vector2i(60, 34), Eigen::Vector2i(61, 35), false);
  render.stabilizer_ = gyro;
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  crv::GridMap plain(35, 61), bent(35, 61), bentOffset(35, 61);
  ASSERT_EQ(render.getFlowMap(plain, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d::Zero()), 0);
  const Eigen::Vector4f rect(0.f, 0.f, 60.f, 34.f);
  const Eigen::Vector2d centre(30.0, 17.0);
  ASSERT_EQ(render.getFlowMap(bent, I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, Eigen::Vector2d::Zero(), rect, centre, 1.0,
                              1.0),
            0);
  ASSERT_EQ(render.getFlowMap(bentOffset, Eigen::Vector2d::Zero(), I, I, 1.0, 0.0, crv::SweepMode::VERTICAL, rect,
                              centre, 1.0, 1.0),
            0);
  // Unbent, every node finds its own position.
  for (int y = 0; y < 35; ++y)
    for (int x = 0; x < 61; ++x) {
      ASSERT_LE(std::abs(plain(y, x).x()), 1) << x << " " << y;
      ASSERT_LE(std::abs(plain(y, x).y()), 1) << x << " " << y;
      ASSERT_EQ(bent(y, x), bentOffset(y, x)) << x << " " << y;
    }
  // The centre and the rim of the rectangle stay; a node half way out
  // moves along the longer side by the sine term (0.066 of the half width).
  EXPECT_LE(std::abs(bent(17, 30).x()), 1);
  EXPECT_LE(std::abs(bent(17, 0).x()), 1);
  EXPECT_LE(std::abs(bent(17, 60).x()), 1);
  EXPECT_LE(std::abs(bent(0, 30).y()), 1);
  EXPECT_NEAR(bent(17, 15).x() / 16.0, -30.0 * 0.065971654343409, 0.1);
  EXPECT_NEAR(bent(17, 45).x() / 16.0, 30.0 * 0.065971654343409, 0.1);
  EXPECT_LE(std::abs(bent(17, 15).y()), 1);
}

}  // namespace
