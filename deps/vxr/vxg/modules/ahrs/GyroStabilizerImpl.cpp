/*
 * Turns inertial samples into a bounded history of timed orientations and answers queries by
 * interpolating in it. A sample passes a range gate, the still-mean correction, the jitter filter
 * and, when switched on, the FIR filter; after axis alignment orientFilter processes it and
 * pushGLMatrix stores the result. The block path first swaps in an acceleration worked out over a
 * window, and a backward pass, run after the forward one, blends a second estimate into the stored
 * records. rotations and timestamps are parallel and must change together. Sample inputs and time
 * queries take processMutex, which is not recursive, so code already holding it calls the unlocked
 * helpers.
 */
#include "ahrs/GyroStabilizerImpl.h"

#include "common/Utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace crv {
namespace Stabilizer {

namespace {

// First value of a record; both loaders refuse data that starts with anything else before they
// change a member.
constexpr uint64_t kRecordTag = 20400;
// Norm of a rate with all three axes at 35, so the gate is a sphere through the corners of that
// cube.
constexpr double kGyroGate = 60.6217782649107;  // 35 * sqrt(3) rad/s
constexpr double kAccGate = 34.64101615137754;  // 20 * sqrt(3) g

// The sign tells whether two quaternions lie in the same hemisphere; q and -q are the same
// rotation, so a negative result can be cured by negating one of them.
double quatDot(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) { return a.coeffs().dot(b.coeffs()); }

}  // namespace

// reset() comes last because it uses inertialStatistic without a null check.
GyroProcessImpl::GyroProcessImpl(GYROTYPE gyroTypeIn, FILTERTYPE filterTypeIn, VIDEOMODE videoModeIn)
    : gyroType(gyroTypeIn), videoMode(videoModeIn), filterType(filterTypeIn) {
  orientFilter = IGyroFilterBase::create(filterType, videoMode);
  firFilter = std::make_shared<GyroFilterFIR>();
  jitterFilter = std::make_shared<JitterFilter>();
  inertialStatistic = std::make_shared<InertialStatistic>(501, 50);
  accelFilterWin = 601;
  reset();
}

GyroProcessImpl::~GyroProcessImpl() = default;

// Empties the history and the block window and turns the pre-filter off. skipStep, cacheSize,
// accelFilterWin, the video times and the mean rotation keep their values. Takes no lock.
void GyroProcessImpl::reset() {
  if (orientFilter) orientFilter->reset();
  rotations.clear();
  rotations.head = 0;
  timestamps.clear();
  timestamps.head = 0;
  blockSamples.clear();
  blockRotations.clear();
  recordCount = 0;
  searchType = 1;
  preVisitIndex = 0;
  usePreFilter = false;
  inputCount = 0;
  videoIndex = 0;
  clipThreshold = 0.015;
  zDirectionFlag = 0;
  inertialStatistic->clearWindows();
}

void GyroProcessImpl::resetAllFilters() {
  if (orientFilter) orientFilter->reset();
  jitterFilter->reset();
}

std::string GyroProcessImpl::getVersion() const {
  char text[32];
  std::snprintf(text, sizeof(text), "V%d.%d.%d", 2, 0, 2);
  return text;
}

void GyroProcessImpl::setQ(double q) {
  if (orientFilter) orientFilter->setQ(q);
}

// The new filter replaces the old one together with its state; a value given earlier through setQ
// is not passed on.
void GyroProcessImpl::setFilterType(FILTERTYPE t) {
  filterType = t;
  orientFilter = IGyroFilterBase::create(t, videoMode);
}

// Takes effect on samples only while usePreFilter is on.
int GyroProcessImpl::setLowpassFilter(double sampleRate, double cutoff, int taps) {
  firFilter->redesign(sampleRate, cutoff, taps);
  return 0;
}

void GyroProcessImpl::setUsePreFilter(bool on) { usePreFilter = on; }
void GyroProcessImpl::setAcceFilterCoef(double /*c*/) {}

int GyroProcessImpl::initGyroFilter(const Eigen::Matrix3d*, const Eigen::Matrix3d*, const Eigen::Vector3d*,
                                    const Eigen::Vector3d*) {
  return 0;
}

int GyroProcessImpl::setSearchType(int t) {
  searchType = t != 0 ? 1 : 0;
  return 0;
}

void GyroProcessImpl::resetPreVisitIndex() { preVisitIndex = 0; }

// A negative n means no limit: pushGLMatrix compares the size with the value as unsigned, so -1
// becomes 4294967295.
void GyroProcessImpl::setCacheSize(int n) {
  cacheSize = n;
  if (n >= 0) {
    // A push comes before the matching pop, so the history briefly holds n + 1 entries.
    rotations.reserve(static_cast<size_t>(n) + 2);
    timestamps.reserve(static_cast<size_t>(n) + 2);
  }
}

int GyroProcessImpl::clearCache() {
  rotations.clear();
  timestamps.clear();
  preVisitIndex = 0;
  return 0;
}

// Negates q when it points away from the newest entry, so neighbouring entries stay in one
// hemisphere and can be averaged or blended without sign jumps.
void GyroProcessImpl::appendHistory(Eigen::Quaterniond q, double t) {
  if (!rotations.empty() && quatDot(q, rotations.back()) < 0.0) q.coeffs() = -q.coeffs();
  rotations.push_back(q);
  timestamps.push_back(t);
}

// Tells whether t lies within videoWindow of a video time. videoIndex is a cursor that only moves
// forward, so times must come in ascending order, and the caller makes sure that videoTimestamps
// is not empty. With times 1.0 and 2.0 and a window of 0.1, t = 1.05 moves the cursor to 1 and is
// kept for its distance of 0.05 to 1.0, while t = 1.5 is dropped.
bool GyroProcessImpl::frameWindowKeeps(double t) {
  const std::vector<double>& V = videoTimestamps;
  const int n = static_cast<int>(V.size());
  const double W = videoWindow;
  int k = videoIndex;
  bool keep = false;
  if (k > 0 && k < n) {
    if (V[k] > t) {
      keep = V[k] - t < W || t - V[k - 1] < W;
    } else {
      // t has reached frame k, so it is measured against that frame and the cursor moves on by
      // one.
      keep = t - V[k] < W;
      k += 1;
    }
  } else if (k == 0 && n > 0) {
    if (V[0] > t) {
      keep = V[0] - t < W;
    } else if (n < 2) {
      k = n;
    } else {
      int i = 1;
      while (i < n && !(V[i] > t)) ++i;
      if (i < n) {
        k = i;
        keep = V[i] - t < W || t - V[i - 1] < W;
      } else {
        k = n;
      }
    }
  } else if (k == n) {
    keep = t - V[n - 1] < W;
    // n + 1 matches none of the branches, so later samples are dropped until reset() puts the
    // cursor back to 0.
    if (!keep) k = n + 1;
  }
  videoIndex = k;
  return keep;
}

int GyroProcessImpl::pushGLMatrix(const Eigen::Quaterniond& q, double t) {
  // recordCount counts calls, not stored entries: a skipStep of 3 stores calls 0, 3, 6 and so on.
  // A skipStep of 0 stores nothing, and testing it first avoids a modulo by zero.
  if (skipStep != 0 && recordCount % skipStep == 0) {
    if (videoTimestamps.empty() || frameWindowKeeps(t)) appendHistory(q, t);
    // With the default cacheSize of 50, the 51st entry pushes out the oldest.
    if (static_cast<uint64_t>(rotations.size()) > static_cast<uint64_t>(static_cast<uint32_t>(cacheSize))) {
      rotations.pop_front();
      timestamps.pop_front();
    }
  }
  recordCount += 1;
  return 0;
}

// Bypasses skipStep, the video window and the cache limit, and leaves recordCount alone.
void GyroProcessImpl::SurePushGLMatrix(const Eigen::Quaterniond& q, double t) { appendHistory(q, t); }

// Same thinning and sign rule for the caller's own vectors, without video window or size limit. It
// advances the shared recordCount, so mixing both overloads shifts which calls are stored.
void GyroProcessImpl::pushGLMatrix(const Eigen::Quaterniond& q, double t, QuaternionVector& qs,
                                   std::vector<double>& ts) {
  if (skipStep != 0 && recordCount % skipStep == 0) {
    Eigen::Quaterniond kept = q;
    if (!qs.empty() && quatDot(kept, qs.back()) < 0.0) kept.coeffs() = -kept.coeffs();
    qs.push_back(kept);
    ts.push_back(t);
  }
  recordCount += 1;
}

void GyroProcessImpl::updateMeanQuaternion() {
  // An empty history keeps the previous mean.
  if (!rotations.empty()) meanQuaternion = averageQuaternions(rotations);
}

Eigen::Quaterniond GyroProcessImpl::getMeanRotationQuaternion() const { return meanQuaternion; }

// ---- sample input ----

int GyroProcessImpl::inputGyroData(const GyroData& sample, bool aligned) {
  // Written as a negated "less than" so that a NaN norm, for which the comparison is false, is
  // refused too.
  if (!(sample.gyro.norm() < kGyroGate) || !(sample.acc.norm() < kAccGate)) return -1;
  // A sample without a time cannot be placed in the history.
  if (!std::isfinite(sample.timestamp)) return -1;
  std::lock_guard<std::mutex> lock(processMutex);
  return inputLocked(sample, aligned);
}

// The caller holds processMutex. Returns the filter's result, 1 when the jitter filter yields no
// sample, and -1 without a filter or while the FIR filter is still filling.
int GyroProcessImpl::inputLocked(const GyroData& sample, bool aligned) {
  if (!orientFilter) return -1;
  GyroData s = sample;
  // The statistic must see the raw rate; fed after the subtraction, it would measure its own
  // correction.
  inertialStatistic->Process(s.gyro, s.timestamp);
  s.gyro -= inertialStatistic->GetLastStillMeanValue();
  inputCount += 1;
  if (!jitterFilter->filterGyrodata(s, s)) return 1;
  if (usePreFilter) {
    s = firFilter->filter(s);
    // The sample has already entered the FIR filter, so the window fills even though nothing is
    // stored. With 32 taps, inputs 1 to 31 stop here and the 32nd is the first to go on.
    if (firFilter->tapCount() > inputCount) return -1;
  }
  if (!aligned) AlignAxes(s, gyroType);
  const int r = orientFilter->processMain(s);
  const Eigen::Quaterniond q(orientFilter->rotation);
  // The history holds the sample time shifted by the delay the filter reports, and queries search
  // by that shifted time.
  const double t = s.timestamp + orientFilter->getDeylayTime();
  pushGLMatrix(q, t);
  lastTimestamp = t;
  return r;
}

// The orientation arrives ready-made, so the gates, the filters and the still-mean correction are
// skipped; only the change of axes is applied.
int GyroProcessImpl::inputDMPGyroData(const DMPGyroData& sample) {
  if (!std::isfinite(sample.timestamp)) return -1;
  // The history is shared with the other inputs and the queries.
  std::lock_guard<std::mutex> lock(processMutex);
  if (!orientFilter) return -1;
  const Eigen::Matrix3d R = sample.quat.toRotationMatrix();
  Eigen::Matrix3d A;
  A << 0, -1, 0, 0, 0, -1, -1, 0, 0;
  // A and C each have determinant -1, so the product with a rotation between them has +1 and can
  // be turned into a quaternion.
  const Eigen::Matrix3d C = Eigen::Vector3d(1.0, 1.0, -1.0).asDiagonal();
  const Eigen::Quaterniond q(Eigen::Matrix3d(A * R.transpose() * C));
  pushGLMatrix(q, sample.timestamp);
  return 0;
}

// Slides a window of accelFilterWin samples and releases its middle one with the window's
// acceleration. At 601, sizes 1, 3, 5 release indices 0, 1, 2, and the full window releases index
// 300, so output lags by 300 samples. accelFilterWin must be odd: an even window, once full, would
// stay even and release nothing more. inputGyroData takes the lock itself, so it must not be held
// here.
int GyroProcessImpl::inputGyroDataBlock(const GyroData& sample, bool aligned) {
  if (!std::isfinite(sample.timestamp)) return -1;
  GyroData s = sample;
  if (!aligned) AlignAxes(s, gyroType);
  if (!blockSamples.empty()) {
    const GyroData& p = blockSamples.back();
    const double dt = s.timestamp - p.timestamp;
    // The rotation vector over the step, from the mean of the two rates;
    // its quaternion holds the half angle.
    const Eigen::Vector3d r = -0.5 * dt * (p.gyro + s.gyro);
    const double phi = r.norm();
    // Below this angle the division by phi is unreliable or 0/0, so the step counts as no
    // rotation.
    if (phi > 1e-10) {
      const Eigen::Vector3d v = r * std::sin(phi / 2.0) / phi;
      blockRotations.emplace_back(std::cos(phi / 2.0), v.x(), v.y(), v.z());
    } else {
      blockRotations.emplace_back(Eigen::Quaterniond::Identity());
    }
  }
  blockSamples.push_back(s);
  if (static_cast<long long>(blockSamples.size()) > accelFilterWin) {
    blockSamples.pop_front();
    // Keeps one rotation fewer than samples, each leading from one sample to the next.
    if (!blockRotations.empty()) blockRotations.pop_front();
  }
  if (blockSamples.size() % 2 == 1) {
    Eigen::Vector3d a;
    AccelerateOrientFilter(blockSamples, blockRotations, a);
    GyroData c = blockSamples[blockSamples.size() / 2];
    c.acc = a;
    inputGyroData(c, true);
  }
  return 0;
}

// Releases the half window still waiting when the feed ends. Dropping two samples at the front
// moves the middle on by one: a window of 601 shrinks to 599, whose index 299 is the old 301, the
// one after the last released.
int GyroProcessImpl::endGyroDataBlock() {
  while (blockRotations.size() >= 2) {
    for (int i = 0; i < 2; ++i) {
      blockSamples.pop_front();
      blockRotations.pop_front();
    }
    Eigen::Vector3d a;
    AccelerateOrientFilter(blockSamples, blockRotations, a);
    GyroData c = blockSamples[(blockSamples.size() - 1) / 2];
    c.acc = a;
    inputGyroData(c, true);
  }
  return 0;
}

// Takes the samples again from newest to oldest and blends each result into the stored forward
// one. The forward pass must have filled the history first, since its end times are read at once.
int GyroProcessImpl::inputGyroDataBackWard(const GyroData& sample, bool aligned) {
  if (!std::isfinite(sample.timestamp)) return -1;
  std::lock_guard<std::mutex> lock(processMutex);
  if (!orientFilter) return -1;
  GyroData s = sample;
  inertialStatistic->Process(s.gyro, s.timestamp);
  s.gyro -= inertialStatistic->GetLastStillMeanValue();
  const double tLast = timestamps.back();
  const double tFirst = timestamps.front();
  // Weight of the backward result: 0 at the newest record, 1 at the oldest, so each pass counts
  // most where it has run longest. For a history from 0 to 10 s, a sample at 2.5 s gives 0.75.
  const double a = (tLast - sample.timestamp) / (tLast - tFirst);
  if (jitterFilter->filterGyrodata(s, s)) {
    const int n = static_cast<int>(rotations.size());
    // An exact match with the newest time starts the pass: the cursor goes to the last record,
    // whose sign the backward quaternions then follow.
    if (s.timestamp == tLast) {
      preVisitIndex = n - 1;
      backwardQuaternion = rotations.back();
    }
    if (!aligned) AlignAxes(s, gyroType);
    orientFilter->processMain(s);
    Eigen::Quaterniond q(orientFilter->rotation);
    if (quatDot(q, backwardQuaternion) < 0.0) q.coeffs() = -q.coeffs();
    backwardQuaternion = q;
    int k = preVisitIndex;
    if (k >= 0 && k < n) {
      // a exceeds 1 for a sample older than the history and is NaN (0/0) when the history spans no
      // time; the record is then left as it is.
      if (a > 1.0 || std::isnan(a)) {
        preVisitIndex = k - 1;
      } else {
        // The cursor normally steps back one record per sample; when the times do not match, the
        // record is searched for instead.
        if (std::fabs(timestamps[static_cast<size_t>(k)] - s.timestamp) > 1e-16) {
          k = seachRecordIndexBisearch(s.timestamp, 0, n);
        }
        if (k >= 0 && k < n) {
          Eigen::Quaterniond& f = rotations[static_cast<size_t>(k)];
          const double d = quatDot(q, f);
          double wb, wf;
          // Here acos would leave its domain or sin(theta) would be zero, so the weights are
          // linear.
          if (std::fabs(d) >= 1.0) {
            wb = a;
            wf = 1.0 - a;
          } else {
            const double theta = std::acos(d);
            wb = std::sin(a * theta) / std::sin(theta);
            wf = std::sin((1.0 - a) * theta) / std::sin(theta);
          }
          f.coeffs() = wb * q.coeffs() + wf * f.coeffs();
        }
        preVisitIndex = k - 1;
      }
    }
  }
  lastTimestamp = s.timestamp;
  return 0;
}

// Changes the samples in place. They leave with aligned axes, so feed them on with aligned set to
// true. A window of 601 gives a half width of 300.
void GyroProcessImpl::preProcessGyrodata(GyroDataVector& samples, bool aligned) {
  if (!aligned) {
    for (GyroData& s : samples) AlignAxes(s, gyroType);
  }
  GyroDataFIRFilter(samples, (accelFilterWin - 1) / 2);
}

// Appends to output, without clearing it, the samples whose time is later than the last one kept:
// times 1, 2, 2, 1.5, 3 leave 1, 2, 3.
void GyroProcessImpl::verifyGyrodata(const GyroDataVector& input, GyroDataVector& output) {
  if (input.empty()) return;
  output.push_back(input.front());
  double last = input.front().timestamp;
  for (size_t i = 1; i < input.size(); ++i) {
    if (input[i].timestamp > last) {
      output.push_back(input[i]);
      last = input[i].timestamp;
    }
  }
}

// ---- queries ----

int GyroProcessImpl::seachRecordIndexBisearch(double x, int first, int end) const {
  // end is exclusive. The result is the last index whose time is not after x, but never below
  // first: for times 0, 10, 20, 30, x = 12 gives 1, x = 30 gives 3 and x = -5 gives 0. The times
  // must be ascending.
  const int last = end - 1;
  // A single entry is its own answer; an empty or negative range gives -1.
  if (first < 0 || first >= last) return first == last ? first : -1;
  int lo = first, hi = last;
  while (lo + 1 < hi) {
    const int mid = static_cast<int>((lo + hi) * 0.5);
    if (timestamps[static_cast<size_t>(mid)] > x) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return timestamps[static_cast<size_t>(lo) + 1] > x ? lo : lo + 1;
}

int GyroProcessImpl::seachRecordIndexByOrder(double x, int first, int end) const {
  // Linear twin of the bisection; with first at 0 it returns -1 for an x before the oldest time,
  // where the bisection returns 0.
  const int start = std::max(first, 0);
  if (start >= end) return start - 1;
  for (int i = start; i < end; ++i) {
    const double t = timestamps[static_cast<size_t>(i)];
    if (t > x || std::isnan(x)) return i - 1;
  }
  return end - 1;
}

// Spherical interpolation between records c and c + 1, both of which must exist; u = 0 gives the
// first and u = 1 the second.
Eigen::Quaterniond GyroProcessImpl::interpolate(size_t c, double u) const {
  const Eigen::Quaterniond& q0 = rotations[c];
  const Eigen::Quaterniond& q1 = rotations[c + 1];
  const double d = quatDot(q0, q1);
  double w0, w1;
  // Nearly equal rotations make sin(theta) vanish, so the weights turn linear.
  if (std::fabs(d) >= 0.9999999999999998) {
    w0 = 1.0 - u;
    w1 = u;
  } else {
    const double theta = std::acos(std::fabs(d));
    w0 = std::sin((1.0 - u) * theta) / std::sin(theta);
    w1 = std::sin(u * theta) / std::sin(theta);
  }
  // The angle was taken from |d|, so a negative d needs the second quaternion negated to follow
  // the shorter arc.
  if (d < 0.0) w1 = -w1;
  Eigen::Quaterniond q;
  q.coeffs() = w0 * q0.coeffs() + w1 * q1.coeffs();
  const double n2 = q.coeffs().squaredNorm();
  if (n2 > 0.0) q.coeffs() /= std::sqrt(n2);
  return q;
}

namespace {
double intervalParameter(double x, double t0, double t1) {
  double denom = t1 - t0;
  // Equal times would divide by zero. The tiny denominator gives 0 for x at t0 and a huge value
  // beyond it, which the callers clamp.
  if (!(denom > 0.0)) denom += 2.2250738585072014e-308;
  return (x - t0) / denom;
}
}  // namespace

// The caller holds processMutex. Returns 0 for an interpolated result, 2 with fewer than two
// records and 3 at or after the newest record, which is then returned unchanged. With times 0, 10,
// 20, t = 12 gives c = 1 and u = 0.2.
int GyroProcessImpl::smoothedUnlocked(double t, Eigen::Quaterniond& out) {
  const int n = static_cast<int>(timestamps.size());
  if (n == 0) {
    out = Eigen::Quaterniond::Identity();
    return 2;
  }
  if (n == 1) {
    out = rotations.front();
    return 2;
  }
  const int c = seachRecordIndexBisearch(t, 0, n);
  if (c < n - 1) {
    double u = intervalParameter(t, timestamps[static_cast<size_t>(c)], timestamps[static_cast<size_t>(c) + 1]);
    // A time before the oldest record lands in interval 0 with a negative u and gets the oldest
    // orientation.
    if (u < 0.0) u = 0.0;
    if (u > 1.000001) u = 1.0;
    out = interpolate(static_cast<size_t>(c), u);
    preVisitIndex = c;
    return 0;
  }
  out = rotations.back();
  preVisitIndex = 0;
  return 3;
}

int GyroProcessImpl::getSmoothedQuaternion(double t, Eigen::Quaterniond& out) {
  std::lock_guard<std::mutex> lock(processMutex);
  return smoothedUnlocked(t, out);
}

// Holds the lock for the whole list, so the answers come from one state of the history. times
// should be ascending, because the search walks forward from the previous hit. An empty history
// returns -1 with out cleared.
int GyroProcessImpl::getMultipleQuaternions(const std::vector<double>& times, QuaternionVector& out) {
  std::lock_guard<std::mutex> lock(processMutex);
  out.clear();
  const int n = static_cast<int>(timestamps.size());
  if (n == 0) return -1;
  if (times.empty()) return 0;
  int c = n == 1 ? 0 : seachRecordIndexBisearch(times[0], 0, n);
  const int nrot = static_cast<int>(rotations.size());
  size_t i = 0;
  for (; i < times.size(); ++i) {
    if (!(c >= 0 && c < n - 2)) break;
    const double x = times[i];
    int j = c;
    while (j < n && x >= timestamps[static_cast<size_t>(j)]) ++j;
    // j is the first record later than x, so the interval starts one before it; no such record
    // means x is at or past the newest.
    c = j < n ? j - 1 : n - 1;
    if (c + 1 >= nrot) {
      out.push_back(rotations.back());
      preVisitIndex = 0;
    } else if (c == -1) {
      out.push_back(rotations.front().normalized());
      // x was before the oldest record; the cursor returns to 0 so that the following times can
      // still be searched.
      c = 0;
      preVisitIndex = 0;
    } else {
      double u = intervalParameter(x, timestamps[static_cast<size_t>(c)], timestamps[static_cast<size_t>(c) + 1]);
      u = std::clamp(u, 0.0, 1.0);
      out.push_back(interpolate(static_cast<size_t>(c), u));
      preVisitIndex = c;
    }
  }
  for (; i < times.size(); ++i) out.push_back(rotations.back());
  return 0;
}

int GyroProcessImpl::getSmoothedGLMatrix(double t, Eigen::Matrix3d& out) {
  Eigen::Quaterniond q;
  const int r = getSmoothedQuaternion(t, q);
  out = q.toRotationMatrix();
  return r;
}

int GyroProcessImpl::getSmoothedMatrix(Eigen::Matrix3d* out, double t) {
  const int r = getSmoothedGLMatrix(t, *out);
  // getPredictedMatrix applies the same turn; the two must stay alike or smoothed and predicted
  // orientations would differ by it.
  if (gyroType == 3) rotYaw(-30.0, *out);
  return r;
}

int GyroProcessImpl::getPredictedMatrix(Eigen::Matrix3d* out, double dt) {
  // The prediction reads the live filter, not the history, so it must not overlap a sample input.
  std::lock_guard<std::mutex> lock(processMutex);
  if (!orientFilter) return -1;
  Eigen::Matrix3d M;
  const int r = orientFilter->getPredictedGLMatrix(dt, M);
  *out = M;
  if (gyroType == 3) rotYaw(-30.0, *out);
  return r;
}

// ---- history record ----

bool GyroProcessImpl::archive(std::vector<char>& out) const {
  ArchiveOut stream;
  archive2(stream);
  out = stream.data();
  return true;
}

bool GyroProcessImpl::archive2(ArchiveOut& out) const {
  // readHistory reads these fields back in the same order and widths; change both together. Cache
  // size, skip step and filter state are not part of the record.
  out << kRecordTag << static_cast<int32_t>(gyroType) << static_cast<int32_t>(videoMode)
      << static_cast<int32_t>(filterType);
  out << rotations << timestamps << meanQuaternion;
  return true;
}

bool GyroProcessImpl::load(const std::vector<char>& bytes) {
  ArchiveIn stream(bytes);
  return load2(stream);
}

namespace {

// Reads the history fields after the tag; the counts must fit the bytes
// present and agree with each other. Throws the stream's error when short.
template <typename Stream>
bool readHistory(Stream& in, GyroProcessImpl& p) {
  int32_t gyro = 0, video = 0, filter = 0;
  in >> gyro >> video >> filter;
  p.gyroType = gyro;
  p.filterType = filter;
  // Read into locals, so the stored history is replaced only once everything has arrived and the
  // counts agree.
  QuaternionDeque rotations;
  DoubleDeque times;
  Eigen::Quaterniond mean;
  in >> rotations >> times >> mean;
  // Every orientation has its time.
  if (rotations.size() != times.size()) return false;
  p.rotations = std::move(rotations);
  p.timestamps = std::move(times);
  p.meanQuaternion = mean;
  return true;
}

}  // namespace

bool GyroProcessImpl::load2(ArchiveIn& in) {
  uint64_t tag = 0;
  in.read(tag);
  if (tag != kRecordTag) return false;
  try {
    return readHistory(in, *this);
  } catch (const std::exception&) {
    return false;
  }
}

bool GyroProcessImpl::archiveToFile(const std::string& path) const {
  // Written beside the target and renamed over it only when complete, so a
  // failed write never leaves a damaged record under the path.
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) return false;
  std::vector<char> bytes;
  archive(bytes);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The call stands left of && so that it runs even after an earlier failure; otherwise a failed
  // write would leave the file open.
  ok = std::fflush(file) == 0 && ok;
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  ok = ::fsync(fileno(file)) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  // On failure only the temporary file goes; a record already under the path stays.
  std::remove(temp.c_str());
  return false;
}

bool GyroProcessImpl::loadFromFile(const std::string& path) {
  crv::file_istream<std::integral_constant<bool, true>> in(path);
  if (!in.handle()) return false;
  try {
    uint64_t tag = 0;
    // Read inside the try block, so a file too short to hold the tag returns false instead of
    // throwing.
    in.read(tag);
    if (tag != kRecordTag) return false;
    return readHistory(in, *this);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Stabilizer
}  // namespace crv
