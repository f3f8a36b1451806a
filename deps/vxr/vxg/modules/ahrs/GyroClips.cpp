// Selection of the clips of a recording whose vertical acceleration is
// uneven, and the exchange of the orientation state.

#include "ahrs/GyroStabilizerImpl.h"
#include "common/Utils.h"

#include <cmath>

namespace crv {
namespace Stabilizer {

namespace {

// Geometric over arithmetic mean of |M - 1| + 0.1 over a window of 41
// positions around j: 1 for an even stretch, smaller the more uneven.
std::vector<double> clipScores(const std::vector<double>& means, int step) {
  const long L = static_cast<long>(means.size());
  std::vector<double> scores(L, 1.0);
  for (long j = 0; j < L; ++j) {
    long first = j - 1000;
    if (j <= 1000) first = 0;
    else if (j >= L - 1000) first = L - 2001;
    if (first < 0) first = 0;
    double logSum = 0.0, sum = 0.0;
    int K = 0;
    for (long k = first; k <= first + 2000 && k < L; k += step) {
      const double m = std::fabs(means[k] - 1.0) + 0.1;
      logSum += std::log(m);
      sum += m;
      ++K;
    }
    if (K > 0) scores[j] = std::exp(logSum / K) / (sum / K);
  }
  return scores;
}

GyroProcessImpl::Clips clipRuns(const std::vector<double>& scores, const std::vector<double>& times, double threshold) {
  GyroProcessImpl::Clips clips;
  const size_t L = scores.size();
  if (L == 0) return clips;
  double mu = 0.0;
  for (double s : scores) mu += s;
  mu /= static_cast<double>(L);
  std::vector<char> marked(L);
  for (size_t j = 0; j < L; ++j) marked[j] = scores[j] + (threshold - mu) <= 0.0;
  bool inRun = false;
  size_t start = 0;
  for (size_t j = 0; j < L; ++j) {
    if (!inRun) {
      if (marked[j]) {
        inRun = true;
        start = j;
      }
      continue;
    }
    if (marked[j]) continue;
    const size_t last = L > j + 1500 ? j + 1500 : L - 1;
    bool resumes = false;
    for (size_t k = j; k < last && !resumes; ++k) resumes = marked[k];
    if (resumes) continue;
    if (j - start >= 2101) clips.emplace_back(times[start], times[j]);
    inRun = false;
  }
  return clips;
}

// The vertical acceleration in the history's frame (1 at rest).
double clipVertical(GyroProcessImpl& p, const GyroData& sample, double& feedTime) {
  GyroData s = sample;
  AlignAxes(s, p.gyroType);
  feedTime = s.timestamp + 0.001;
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  p.getSmoothedQuaternion(feedTime, q);
  return -(q.conjugate() * s.acc).z();
}

}  // namespace

int GyroProcessImpl::setImuSelectClipsThres(ImuSelectClipsLevel level) {
  clipThreshold = level == CLIPS_LEVEL_HIGH ? 0.03 : level == CLIPS_LEVEL_MIDDLE ? 0.02 : 0.015;
  return 0;
}

int GyroProcessImpl::ImuSelectClips(const GyroDataVector& samples, Clips& clips) {
  const size_t n = samples.size();
  if (n < 5000) return -1;
  if (timestamps.size() < 5000) return -2;
  const long L = static_cast<long>(n - 2);
  std::vector<double> times(L), values(L);
  for (long i = 1; i <= L; ++i) values[i - 1] = clipVertical(*this, samples[i], times[i - 1]);
  std::vector<double> means(L);
  double sum = 0.0;
  for (long k = 0; k <= 2000; ++k) sum += values[k];
  for (long j = 0; j < L; ++j) {
    if (j > 1000 && j < L - 1000) {
      sum += values[j + 1000];
      sum -= values[j - 1001];
    }
    means[j] = sum / 2001.0;
  }
  clips = clipRuns(clipScores(means, 50), times, clipThreshold);
  return 0;
}

int GyroProcessImpl::ImuSelectClipsSetSize(size_t size) {
  if (size < 5000) return -1;
  clipFeedTimes.clear();
  clipFeedValues.clear();
  clipFeedCount = 0;
  clipFeedSum = 0.0;
  clipTimes.clear();
  clipMeans.clear();
  clipTimes.reserve(size + 2);
  clipMeans.reserve(size + 2);
  return 0;
}

int GyroProcessImpl::ImuSelectClipsFeed(const GyroDataVector& samples) {
  for (const GyroData& sample : samples) {
    double t = 0.0;
    const double v = clipVertical(*this, sample, t);
    clipFeedTimes.push_back(t);
    clipFeedValues.push_back(v);
    clipFeedSum += v;
    const int c = clipFeedCount++;
    if (c < clipWindow) continue;
    const double mean = clipFeedSum / (clipWindow + 1);
    if (clipTimes.empty()) {
      for (size_t j = 0; j + clipHalfWindow < clipFeedTimes.size(); ++j) {
        clipTimes.push_back(clipFeedTimes[j]);
        clipMeans.push_back(mean);
      }
    } else {
      clipTimes.push_back(clipFeedTimes[clipHalfWindow]);
      clipMeans.push_back(mean);
    }
    clipFeedSum -= clipFeedValues.front();
    clipFeedValues.pop_front();
    clipFeedTimes.pop_front();
  }
  return 0;
}

int GyroProcessImpl::ImuSelectClipsCommit(Clips& clips) {
  if (clipMeans.empty()) return -1;
  // The tail's positions advance by 1 ms each, whatever the sample rate.
  for (int k = 0; k < 1000; ++k) {
    clipTimes.push_back(clipTimes.back() + 0.001);
    clipMeans.push_back(clipMeans.back());
  }
  const std::vector<double> means(clipMeans.begin(), clipMeans.end());
  const std::vector<double> times(clipTimes.begin(), clipTimes.end());
  clips = clipRuns(clipScores(means, clipScoreStep), times, clipThreshold);
  return 0;
}

bool GyroProcessImpl::getAhrsData(DoubleDeque& timestampsOut, QuaternionDeque& orientationsOut,
                                  Eigen::Quaterniond& meanOut) const {
  timestampsOut = timestamps;
  orientationsOut = rotations;
  meanOut = meanQuaternion;
  return true;
}

bool GyroProcessImpl::setAhrsData(const DoubleDeque& timestampsIn, const QuaternionDeque& orientationsIn,
                                  const Eigen::Quaterniond& meanIn) {
  timestamps = timestampsIn;
  rotations = orientationsIn;
  meanQuaternion = meanIn;
  return true;
}

}  // namespace Stabilizer
}  // namespace crv
