// Gyro stabiliser: samples of a turning camera at 1 kHz fed one by one, and
// the queries a renderer makes per frame (one time, or one per image row).
#include "ahrs/GyroStabilizer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using crv::Stabilizer::GyroData;
using crv::Stabilizer::GyroStabilizer;

GyroData TurningSample(int i) {
  const double t = 0.001 * i;
  GyroData s;
  s.timestamp = t;
  s.gyro = Eigen::Vector3d(0.4 * std::sin(t), 0.3 * std::cos(0.7 * t), 0.2);
  s.acc = Eigen::Vector3d(0.1 * std::sin(t), 0.05, -0.99);
  return s;
}

void BM_GyroInput1kHz(benchmark::State& state) {
  GyroStabilizer stab(200, 6, 0);
  stab.setCacheSize(2000);
  // A history to query afterwards, however few samples the timing takes.
  int i = 0;
  for (; i < 200; ++i) stab.inputGyroData(TurningSample(i));
  for (auto _ : state) benchmark::DoNotOptimize(stab.inputGyroData(TurningSample(i++)));
  state.SetItemsProcessed(state.iterations());
  // The samples made a history the renderer can query: the camera turned.
  Eigen::Quaterniond q;
  const int code = stab.getSmoothedQuaternion(q, 0.001 * (i - 50));
  if (code != 0 || std::fabs(q.norm() - 1.0) > 1e-6 || q.angularDistance(Eigen::Quaterniond::Identity()) < 1e-6) {
    state.SkipWithError(("the samples left no orientation to query (code " + std::to_string(code) + ")").c_str());
  }
}
BENCHMARK(BM_GyroInput1kHz);

void BM_GyroQueries(benchmark::State& state) {
  GyroStabilizer stab(200, 6, 0);
  stab.setCacheSize(2000);
  for (int i = 0; i < 2000; ++i) stab.inputGyroData(TurningSample(i));
  const int rows = static_cast<int>(state.range(0));
  std::vector<double> times(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) times[static_cast<size_t>(r)] = 1.0 + 0.03 * r / rows;
  GyroStabilizer::Quaternions out;
  int code = 0;
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  for (auto _ : state) {
    if (rows == 1) {
      code = stab.getSmoothedQuaternion(q, 1.0137);
      benchmark::DoNotOptimize(q.coeffs().data());
    } else {
      code = stab.getMultipleQuaternions(times, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Every query answered with a turned orientation.
  if (code != 0 || (rows > 1 && static_cast<int>(out.size()) != rows) ||
      (rows == 1 && q.angularDistance(Eigen::Quaterniond::Identity()) < 1e-6)) {
    state.SkipWithError("the queries were not answered");
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_GyroQueries)->Arg(1)->Arg(1080);

}  // namespace
