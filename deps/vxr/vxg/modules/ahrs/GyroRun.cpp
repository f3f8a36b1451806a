// Run detection from the gyro activity and the spectrum of the vertical
// acceleration, roll angles of the history and gravity smoothing.

#include "ahrs/GyroStabilizerImpl.h"
#include "common/Utils.h"

#include <algorithm>
#include <cmath>

namespace crv {
namespace Stabilizer {

int GyroProcessImpl::InputRunDetectionData(const GyroData& sample, bool alreadyAligned) {
  if (!(sample.gyro.norm() < 60.6217782649107) || !(sample.acc.norm() < 34.64101615137754) || !orientFilter)
    return -1;
  GyroData s = sample;
  if (!jitterFilter->filterGyrodata(s, s)) return 1;
  if (usePreFilter) {
    s = firFilter->filter(s);
    if (firFilter->tapCount() > inputCount) return -1;
  }
  if (!alreadyAligned) AlignAxes(s, gyroType);
  {
    std::lock_guard<std::mutex> lock(runMutex);
    runActivity.push_back(s.gyro.cwiseAbs().sum());
    runTimestamps.push_back(s.timestamp);
    if (runActivity.size() > runWindowLength) {
      runActivity.pop_front();
      runTimestamps.pop_front();
    }
  }
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  const int r = getSmoothedQuaternion(s.timestamp + orientFilter->getDeylayTime(), q);
  const double vertical = (q.conjugate() * s.acc).z();
  std::lock_guard<std::mutex> lock(runMutex);
  runVerticalAccel.push_back(vertical);
  if (runVerticalAccel.size() > runSpectrumLength) runVerticalAccel.pop_front();
  return r;
}

void GyroProcessImpl::RunDetectionReset() {
  {
    std::lock_guard<std::mutex> lock(runMutex);
    jitterFilter->reset();
    runActivity.clear();
    runTimestamps.clear();
    runVerticalAccel.clear();
    runDetectCount = 0;
  }
  const double interval = (timestamps.back() - timestamps.front()) / static_cast<double>(timestamps.size());
  const bool fast = interval < 0.0015;
  std::lock_guard<std::mutex> lock(runMutex);
  runWindowLength = fast ? 3000 : 1500;
  runSpectrumLength = fast ? 4096 : 2048;
}

bool GyroProcessImpl::GetAccelFreq(double& frequency, double& amplitude) {
  const size_t N = runSpectrumLength;
  frequency = amplitude = 0.0;
  if (runVerticalAccel.size() != N || N < 4) return false;
  double mean = 0.0;
  for (double v : runVerticalAccel) mean += v;
  mean /= static_cast<double>(N);
  Complexes x(N), X;
  for (size_t k = 0; k < N; ++k) x[k] = std::complex<double>(runVerticalAccel[k] - mean, 0.0);
  FFT(x, X);
  size_t best = 0;
  for (size_t k = 1; k < N / 2; ++k)
    if (std::abs(X[k]) > std::abs(X[best])) best = k;
  // The spectrum length stands for its sample interval: 2048 values for
  // 500 Hz, 4096 for 1000 Hz.
  const double T = N <= 2048 ? 0.002 : 0.001;
  frequency = static_cast<double>(best) / (T * static_cast<double>(N));
  amplitude = std::abs(X[best]) / static_cast<double>(N);
  return true;
}

int GyroProcessImpl::RunDetection(double& activity, double& frequency, double& amplitude) {
  std::lock_guard<std::mutex> processLock(processMutex);
  std::lock_guard<std::mutex> lock(runMutex);
  if (runTimestamps.size() < 501) return -1;
  double sum = 0.0;
  for (double a : runActivity) sum += a;
  activity = sum / static_cast<double>(runActivity.size());
  const bool ok = GetAccelFreq(frequency, amplitude);
  if (activity < 0.3) {
    runDetectCount = 0;
    return 0;
  }
  if (ok && frequency >= 2.08 && frequency <= 4.5 && amplitude >= 0.05) {
    if (runDetectCount++ >= 4) {
      runningFlag = 1;
      return 1;
    }
    return runningFlag == 1 ? 1 : 0;
  }
  runDetectCount = 0;
  return runningFlag == 1 ? 1 : 0;
}

void GyroProcessImpl::Change(Complexes& values) {
  const size_t n = values.size();
  if (n < 3) return;
  size_t j = n / 2;
  for (size_t i = 1; i + 1 < n; ++i) {
    if (i < j) std::swap(values[i], values[j]);
    size_t k = n / 2;
    while (k > 0 && j >= k) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
}

int GyroProcessImpl::FFT(const Complexes& input, Complexes& output) {
  if (input.size() < 4) return -1;
  size_t N = 8;
  while (N < input.size()) N *= 2;
  Complexes out(input.begin(), input.end());
  out.resize(N, std::complex<double>(0.0, 0.0));
  Change(out);
  for (size_t len = 2; len <= N; len *= 2) {
    const std::complex<double> wlen(std::cos(-2.0 * M_PI / len), std::sin(-2.0 * M_PI / len));
    for (size_t s = 0; s < N; s += len) {
      std::complex<double> w(1.0, 0.0);
      for (size_t j = 0; j < len / 2; ++j) {
        const std::complex<double> u = out[s + j];
        const std::complex<double> v = out[s + j + len / 2] * w;
        out[s + j] = u + v;
        out[s + j + len / 2] = u - v;
        w *= wlen;
      }
    }
  }
  output.swap(out);
  return 0;
}

int GyroProcessImpl::CalcRollAngle(const TargetTimes& times, TargetTimes& angles) {
  if (times.empty()) return -1;
  QuaternionVector qs;
  getMultipleQuaternions(std::vector<double>(times.begin(), times.end()), qs);
  std::vector<double> copy;
  const size_t first = angles.size();
  for (const Eigen::Quaterniond& q : qs) {
    double a = std::atan2(2.0 * (q.y() * q.z() - q.w() * q.x()), 1.0 - 2.0 * (q.x() * q.x() + q.y() * q.y()));
    if (!copy.empty()) {
      const double last = angles.back();
      if (last > M_PI / 2 && a < -M_PI / 2)
        a += 2.0 * M_PI;
      else if (a > M_PI / 2 && last < -M_PI / 2)
        a -= 2.0 * M_PI;
    }
    angles.push_back(a);
    copy.push_back(a);
  }
  const size_t n = copy.size();
  if (n == 0) return 0;
  std::sort(copy.begin(), copy.end());
  double mu = 0.0;
  if (n <= 10) {
    for (double v : copy) mu += v;
    mu /= static_cast<double>(n);
  } else {
    const size_t lo = static_cast<size_t>(0.3 * n), hi = static_cast<size_t>(0.7 * n);
    for (size_t i = lo; i < hi; ++i) mu += copy[i];
    mu /= static_cast<double>(hi - lo);
  }
  for (size_t i = first; i < angles.size(); ++i) angles[i] -= mu;
  return 0;
}

void GyroProcessImpl::SmoothGravities(Vector3fVector& vectors) {
  // Single precision throughout, the block length included.
  const float dt = static_cast<float>(sampleInterval);
  if (dt < 1e-10f) return;
  long b = static_cast<long>(std::floor(0.1f / dt + 0.5f));
  if (b < 2) b = 1;
  const long c = static_cast<long>(vectors.size()) / b;
  if (c < 2) return;
  Vector3fVector d(c);
  for (long j = 0; j < c; ++j) d[j] = vectors[j * b];
  for (int pass = 0; pass < 5; ++pass) {
    const Vector3fVector prev = d;
    for (long j = 1; j + 1 < c; ++j) d[j] = (prev[j - 1] + prev[j] + prev[j + 1]) / 3.0f;
  }
  const long end = (c - 1) * b;
  for (long j = 0; j < end; ++j) {
    const long p = j / b;
    const float l = static_cast<float>(j % b) / static_cast<float>(b);
    vectors[j] = d[p] * (1.0f - l) + d[p + 1] * l;
  }
  for (size_t j = static_cast<size_t>(end); j < vectors.size(); ++j) vectors[j] = vectors[end - 1];
}

}  // namespace Stabilizer
}  // namespace crv
