#pragma once

// The gyro stabiliser's engine: pre-filters, the orientation filter and the
// bounded, timestamped orientation history with its queries and archive.

#include "Utils/camfx_api.h"
#include "ahrs/Deque.h"
#include "ahrs/GyroData.h"
#include "ahrs/InertialStatistic.h"
#include "common/mem_stream.h"
#include "filter/JitterFilter.h"
#include "filter/SimpleFilter.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <complex>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace crv {
namespace Stabilizer {

using QuaternionVector = std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;
using GyroDataVector = std::vector<GyroData, Eigen::aligned_allocator<GyroData>>;
using ArchiveOut = crv::mem_ostream<std::integral_constant<bool, true>>;
using ArchiveIn = crv::mem_istream<std::integral_constant<bool, true>>;

class CAMFX_API GyroProcessImpl {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  GyroProcessImpl(GYROTYPE gyroType, FILTERTYPE filterType, VIDEOMODE videoMode);
  ~GyroProcessImpl();
  GyroProcessImpl(const GyroProcessImpl&) = delete;
  GyroProcessImpl& operator=(const GyroProcessImpl&) = delete;

  void reset();
  void resetAllFilters();
  std::string getVersion() const;

  // Configuration (not locked: not concurrent with input or queries).
  void setQ(double q);
  void setFilterType(FILTERTYPE t);
  int setLowpassFilter(double sampleRate, double cutoff, int taps);
  void setUsePreFilter(bool on);
  void setAcceFilterCoef(double c);
  int initGyroFilter(const Eigen::Matrix3d*, const Eigen::Matrix3d*, const Eigen::Vector3d*, const Eigen::Vector3d*);
  int setSearchType(int t);
  void resetPreVisitIndex();
  void setCacheSize(int n);
  int clearCache();

  // History writes; the callers hold the lock.
  int pushGLMatrix(const Eigen::Quaterniond& q, double t);
  void SurePushGLMatrix(const Eigen::Quaterniond& q, double t);
  void pushGLMatrix(const Eigen::Quaterniond& q, double t, QuaternionVector& qs, std::vector<double>& ts);

  void updateMeanQuaternion();
  Eigen::Quaterniond getMeanRotationQuaternion() const;

  // Sample input.
  int inputGyroData(const GyroData& sample, bool aligned);
  int inputDMPGyroData(const DMPGyroData& sample);
  int inputGyroDataBlock(const GyroData& sample, bool aligned);
  int endGyroDataBlock();
  int inputGyroDataBackWard(const GyroData& sample, bool aligned);
  void preProcessGyrodata(GyroDataVector& samples, bool aligned);
  static void verifyGyrodata(const GyroDataVector& input, GyroDataVector& output);

  // Batch paths: the whole batch is integrated into the history, which is
  // then levelled with the batch's gravity. 0; -2 fewer than three samples
  // or no positive sample interval; -10 stopped by forceTermination; -1 no
  // low-pass for the batch's rate (the history stays unlevelled).
  int inputGyroDataBatchWithBoxGravityFilter(const GyroDataVector& samples, bool alignGravity, bool aligned);
  int inputGyroDataBatchWithGravityFitting(const GyroDataVector& samples, bool alignGravity, bool aligned);
  // The same with a causal low-pass of the world-frame acceleration; -1
  // for fewer than three samples.
  int inputGyroDataBatch2(const GyroDataVector& samples, bool unused, bool aligned);

  // Gravity per released sample in the frame of the batch's first one,
  // windowed over gravityWindow and low-passed; empty for fewer than three
  // samples, no positive interval or no low-pass for the batch's rate.
  using Vector3dVector = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
  Vector3dVector calcGravity(const GyroDataVector& samples, bool unused, bool alreadyAligned);
  static Eigen::Quaterniond calcMainRotation(const GyroDataVector& samples, GYROTYPE type, bool alreadyAligned);
  static Eigen::Quaterniond calcMainRotation(const std::vector<GyroRawData>& samples, GYROTYPE type,
                                             bool alreadyAligned);
  // 1 when the horizontal acceleration in the history's frame stays at or
  // above horizonThreshold over five evaluations; 0 not; -1 empty; -2 too
  // few samples; -3 too short a history.
  int CalcHorizonAccel(const GyroDataVector& samples);

  // A whole batch by filterType: 6 the per-sample input (forward, then
  // backward when asked), 10 the box-gravity path, 12 integration only,
  // others the gravity-fitted path. 0; -1 empty; -2 no positive sample
  // interval; -3 an exception in the box path; -10 stopped.
  int inputGyroDataBatch(const GyroDataVector& samples, bool backward, bool aligned);
  int inputGyroDataBatchWithFilter(const GyroDataVector& samples, bool backward, bool aligned);
  // Raw-count twins; the batch returns 0, or -1 for an empty batch, fewer
  // than three samples on an integration path or no low-pass for its rate.
  int inputGyroData(const GyroRawData& sample, bool aligned);
  int inputGyroDataBatch(const std::vector<GyroRawData>& samples, bool backward, bool aligned);
  // Clips separated by markers (time <= -1e-4 s, clip index k in acc.x):
  // one orientation per clip at targetTimes[k - 1], pushed with time k.
  // Clips whose index has no target time are skipped. 0; -1 without an
  // orientation filter.
  using TargetTimes = std::vector<double, Eigen::aligned_allocator<double>>;
  int inputGyroDataMultiBatch(const GyroDataVector& samples, const TargetTimes& targetTimes, bool useViewDirection,
                              const Eigen::Vector3d& viewDirection, bool aligned);
  int inputGyroDataMultiBatch(const std::vector<GyroRawData>& samples, const TargetTimes& targetTimes,
                              bool useViewDirection, const Eigen::Vector3d& viewDirection, bool aligned);

  // Queries.
  int getSmoothedQuaternion(double t, Eigen::Quaterniond& out);
  int getMultipleQuaternions(const std::vector<double>& times, QuaternionVector& out);
  int getSmoothedGLMatrix(double t, Eigen::Matrix3d& out);
  int getSmoothedMatrix(Eigen::Matrix3d* out, double t);
  int getPredictedMatrix(Eigen::Matrix3d* out, double dt);
  int seachRecordIndexBisearch(double x, int first, int end) const;
  int seachRecordIndexByOrder(double x, int first, int end) const;

  // History record (not locked).
  bool archive(std::vector<char>& out) const;
  bool archive2(ArchiveOut& out) const;
  bool load(const std::vector<char>& bytes);
  bool load2(ArchiveIn& in);
  bool archiveToFile(const std::string& path) const;
  bool loadFromFile(const std::string& path);

  int searchType = 1;
  std::shared_ptr<IGyroFilterBase> orientFilter;
  std::shared_ptr<GyroFilterFIR> firFilter;
  std::shared_ptr<JitterFilter> jitterFilter;
  uint32_t inputCount = 0;
  bool usePreFilter = false;
  GYROTYPE gyroType;
  VIDEOMODE videoMode;
  FILTERTYPE filterType;
  double lastTimestamp = 0.0;
  double sampleInterval = 0.002;
  double gravityWindow = 10.0;
  QuaternionDeque rotations;
  DoubleDeque timestamps;
  Eigen::Quaterniond meanQuaternion = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond backwardQuaternion = Eigen::Quaterniond::Identity();
  int preVisitIndex = 0;
  int cacheSize = 50;
  GyroSampleQueue blockSamples;
  StepRotationQueue blockRotations;
  int accelFilterWin = 601;
  double clipThreshold = 0.015;
  bool calcZDirection = false;
  int zDirectionFlag = 0;
  double horizonThreshold = 1.5;
  bool forceTermination = false;
  std::mutex processMutex;
  uint32_t skipStep = 1;
  uint32_t recordCount = 0;
  std::vector<double> videoTimestamps;
  int videoIndex = 0;
  double videoWindow = 0.0;
  std::shared_ptr<InertialStatistic> inertialStatistic;

  // Run detection: gyro activity and the world-frame vertical acceleration
  // of the last seconds; running is a step rate of 2.08 to 4.5 Hz seen on
  // five consecutive calls while the camera turns.
  using Complexes = std::vector<std::complex<double>, Eigen::aligned_allocator<std::complex<double>>>;
  int InputRunDetectionData(const GyroData& sample, bool alreadyAligned);
  void RunDetectionReset();
  int RunDetection(double& activity, double& frequency, double& amplitude);
  bool GetAccelFreq(double& frequency, double& amplitude);
  static int FFT(const Complexes& input, Complexes& output);
  static void Change(Complexes& values);
  // Roll angles of the history at the given times, unwrapped and centred
  // on a robust mean; -1 for no times.
  int CalcRollAngle(const TargetTimes& times, TargetTimes& angles);
  using Vector3fVector = std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>>;
  void SmoothGravities(Vector3fVector& vectors);

  std::deque<double, Eigen::aligned_allocator<double>> runActivity;
  std::deque<double> runTimestamps;
  std::deque<double> runVerticalAccel;
  int runDetectCount = 0;
  int runningFlag = 0;
  unsigned runWindowLength = 1500;
  unsigned runSpectrumLength = 2048;
  std::mutex runMutex;  // the run queues, fed and read from different threads

  // Clips of uneven vertical acceleration: (start, end) times of the long
  // runs of samples whose unevenness lies below the recording's mean by
  // more than clipThreshold; at once, or fed in parts and committed.
  using Clips = std::vector<Eigen::Vector2d, Eigen::aligned_allocator<Eigen::Vector2d>>;
  int setImuSelectClipsThres(ImuSelectClipsLevel level);
  int ImuSelectClips(const GyroDataVector& samples, Clips& clips);
  int ImuSelectClipsSetSize(size_t size);
  int ImuSelectClipsFeed(const GyroDataVector& samples);
  int ImuSelectClipsCommit(Clips& clips);
  // The orientation state: history and mean rotation, out and back in.
  bool getAhrsData(DoubleDeque& timestampsOut, QuaternionDeque& orientationsOut, Eigen::Quaterniond& meanOut) const;
  bool setAhrsData(const DoubleDeque& timestampsIn, const QuaternionDeque& orientationsIn,
                   const Eigen::Quaterniond& meanIn);

  std::deque<double, Eigen::aligned_allocator<double>> clipFeedTimes;
  std::deque<double> clipFeedValues;
  TargetTimes clipTimes;
  TargetTimes clipMeans;
  int clipScoreStep = 50;
  int clipWindow = 2000;
  int clipHalfWindow = 1000;
  int clipFeedCount = 0;
  double clipFeedSum = 0.0;

 private:
  void appendHistory(Eigen::Quaterniond q, double t);
  bool frameWindowKeeps(double t);
  Eigen::Quaterniond interpolate(size_t c, double u) const;
  int smoothedUnlocked(double t, Eigen::Quaterniond& out);
  int inputLocked(const GyroData& sample, bool aligned);
};

}  // namespace Stabilizer
}  // namespace crv
