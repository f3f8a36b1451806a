// The stabiliser fed from one thread while another queries it; built also
// with ThreadSanitizer (gyro_stabilizer_tsan_test), which fails the test on
// any access to the history outside the processor's lock.
#include "ahrs/GyroStabilizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

using crv::Stabilizer::GyroData;
using crv::Stabilizer::GyroStabilizer;
using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr int kUnmappedAxes = 200;

// Samples and the sensor's own orientations go in on one thread while
// single and multiple queries run on another.
TEST(GyroStabilizer, FedAndQueriedFromTwoThreads) {
  auto stab = std::make_shared<GyroStabilizer>(kUnmappedAxes, 6, 0);
  stab->setCacheSize(400);
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::thread feeder([&] {
    pthread_setname_np(pthread_self(), "gyro-feed");
    for (int i = 0; i < 4000; ++i) {
      GyroData s;
      s.acc = Vector3d(0, std::sin(i * 0.001), -std::cos(i * 0.001));
      s.gyro = Vector3d(1.0, 0, 0);
      s.timestamp = 0.001 * i;
      stab->inputGyroData(s);
      crv::Stabilizer::DMPGyroData dmp;
      dmp.timestamp = 0.001 * i + 0.0005;
      if (i % 100 == 0) stab->inputDMPGyroData(dmp);
    }
    done = true;
  });
  std::vector<double> times(32);
  GyroStabilizer::Quaternions out;
  while (!done) {
    Quaterniond q;
    stab->getSmoothedQuaternion(q, 1.0);
    for (size_t k = 0; k < times.size(); ++k) times[k] = 1.0 + 0.01 * k;
    if (stab->getMultipleQuaternions(times, out) == 0) {
      EXPECT_EQ(out.size(), times.size());
      ++answered;
    }
  }
  feeder.join();
  EXPECT_EQ(stab->getRealRecordNum(), 400);
  EXPECT_NEAR(stab->getTailTimestamp(), 3.998, 1e-9);
}

}  // namespace
