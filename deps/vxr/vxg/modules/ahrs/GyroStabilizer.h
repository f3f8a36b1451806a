#pragma once

// The gyro stabiliser: one processor per camera, fed with inertial samples
// and asked for the orientation at any time.

#include "Utils/camfx_api.h"
#include "ahrs/Deque.h"
#include "ahrs/GyroData.h"
#include "common/mem_stream.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace crv {
namespace Stabilizer {

class GyroProcessImpl;

class CAMFX_API GyroStabilizer {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  using Quaternions = std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;
  using Samples = std::vector<GyroData, Eigen::aligned_allocator<GyroData>>;
  using RecordOut = crv::mem_ostream<std::integral_constant<bool, true>>;
  using RecordIn = crv::mem_istream<std::integral_constant<bool, true>>;

  GyroStabilizer(GYROTYPE gyroType, FILTERTYPE filterType, VIDEOMODE videoMode);
  virtual ~GyroStabilizer();

  int setLowpassFilter(double sampleRate, double cutoff, int taps);
  void setGyroFilterCoef(double c);
  void setUsePreFilter(bool on);
  void preProcessGyrodata(Samples& samples);
  void verifyGyrodata(const Samples& input, Samples& output);
  int inputGyroData(const GyroData& sample);
  int inputGyroDataBackward(const GyroData& sample);
  int inputDMPGyroData(const DMPGyroData& sample);
  int inputGyroDataBlock(const GyroData& sample, bool aligned);
  int endGyroDataBlock();

  // Whole recorded batches (see GyroProcessImpl::inputGyroDataBatch).
  using TargetTimes = std::vector<double, Eigen::aligned_allocator<double>>;
  using Directions = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
  int inputGyroDataBatch(const Samples& samples, bool backward, bool aligned);
  int inputGyroDataBatch(const std::vector<GyroRawData>& samples, bool backward, bool aligned);
  // The view direction argument is not used: clips are seen along -x.
  int inputGyroDataMultiBatch(const Samples& samples, const TargetTimes& targetTimes, bool useViewDirection,
                              const Eigen::Vector3d& unused);
  int inputGyroDataMultiBatch(const std::vector<GyroRawData>& samples, const TargetTimes& targetTimes,
                              bool useViewDirection, const Eigen::Vector3d& unused);
  Directions calcGravity(const Samples& samples, bool unused, bool aligned);
  static Eigen::Quaterniond calcMainRotation(const Samples& samples, GYROTYPE type);

  // Run detection and roll angles (see GyroProcessImpl).
  int InputRunDetectionData(const GyroData& sample, bool alreadyAligned);
  void RunDetectionReset();
  int RunDetection(double& activity, double& frequency, double& amplitude);
  int CalcRollAngle(const TargetTimes& times, TargetTimes& angles);

  // Clip selection and the orientation state (see GyroProcessImpl).
  using Clips = std::vector<Eigen::Vector2d, Eigen::aligned_allocator<Eigen::Vector2d>>;
  int setImuSelectClipsThres(ImuSelectClipsLevel level);
  int ImuSelectClips(const Samples& samples, Clips& clips);
  int ImuSelectClipsSetSize(size_t size);
  int ImuSelectClipsFeed(const Samples& samples);
  int ImuSelectClipsCommit(Clips& clips);
  bool getAhrsData(DoubleDeque& timestampsOut, QuaternionDeque& orientationsOut, Eigen::Quaterniond& meanOut) const;
  bool setAhrsData(const DoubleDeque& timestampsIn, const QuaternionDeque& orientationsIn,
                   const Eigen::Quaterniond& meanIn);

  int getSmoothedMatrix(Eigen::Matrix3d* out, double t);
  int getSmoothedQuaternion(Eigen::Quaterniond& out, double t);
  int getMultipleQuaternions(const std::vector<double>& times, Quaternions& out);
  int getPredictedMatrix(Eigen::Matrix3d* out, double dt);
  Eigen::Quaterniond getMeanRotationQuaternion() const;
  void updateAverageQuaternion();

  void setFilterType(FILTERTYPE t);
  int initNoiseParams(const Eigen::Matrix3d* a, const Eigen::Matrix3d* b, const Eigen::Vector3d* c,
                      const Eigen::Vector3d* d);
  void setSearchType(bool t);
  void resetPreVisitIndex();
  void clearCache();
  void setCacheSize(int n);
  void setQ(double q);
  void reset();

  bool archive(std::vector<char>& out) const;
  bool load(const std::vector<char>& bytes);
  bool archive2(RecordOut& out) const;
  bool load2(RecordIn& in);
  bool archiveToFile(const std::string& path) const;
  bool loadFromFile(const std::string& path);

  int getRecordNum() const;
  int getRealRecordNum() const;
  void setSkipStep(unsigned n);
  unsigned getSkipStep() const;
  double getLastTimeStamp();
  GYROTYPE getGyroType() const;
  void setVideoMode(VIDEOMODE mode);
  VIDEOMODE getVideoMode() const;
  FILTERTYPE getFilterType() const;
  int getCacheSize() const;
  void setAccelFilterWin(int n);
  void SetCalcZDirectionMode(bool on);
  int GetZDirectionFlag();
  void SetForceTerminationFlag(bool on);
  double getAheadTimestamp();
  double getTailTimestamp();
  QuaternionDeque& GetAllRotations();
  DoubleDeque& GetAllTimestamps();
  // Runs edit on the stored orientations and their timestamps while holding
  // the stabiliser's lock, so that no feed or query sees a half-rewritten
  // history. edit must not call back into this stabiliser.
  void EditHistory(const std::function<void(QuaternionDeque&, const DoubleDeque&)>& edit);
  void SetVideoTimestamps(std::vector<double>& times);
  void SetSweepTime(double sweep);

  // Drops the samples before the last gap of 5 s or more preceding t: 1
  // when it did, 0 when there was none, -1 when t lies outside the samples.
  int inputGyroDataCheck(Samples& samples, double t);

 private:
  std::shared_ptr<GyroProcessImpl> processImpl;
};

}  // namespace Stabilizer
}  // namespace crv
