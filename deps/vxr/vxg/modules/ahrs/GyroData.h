#pragma once

#include "Utils/camfx_api.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <memory>

namespace crv {
namespace Stabilizer {

// Threshold levels of the clip selection; a higher level marks fewer samples.
enum ImuSelectClipsLevel { CLIPS_LEVEL_LOW = 0, CLIPS_LEVEL_MIDDLE = 1, CLIPS_LEVEL_HIGH = 2 };

// One calibrated inertial sample: acceleration in g, angular rate in rad/s.
struct GyroData {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  Eigen::Vector3d acc = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
  Eigen::Vector3d mag = Eigen::Vector3d::Zero();
  double timestamp = 0.0;
};

// One sample in the sensor's offset-binary counts; time in microseconds.
struct GyroRawData {
  int64_t timestamp = 0;
  uint16_t acc[3] = {32768, 32768, 32768};
  uint16_t gyro[3] = {32768, 32768, 32768};
};

// A sample carrying the orientation of the sensor's own motion processor.
struct DMPGyroData {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  Eigen::Vector3d acc = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
  Eigen::Vector3d mag = Eigen::Vector3d::Zero();
  double timestamp = 0.0;
  Eigen::Quaterniond quat = Eigen::Quaterniond::Identity();
};

// Axis layout of the inertial sensor (see AlignAxes).
using GYROTYPE = int;
// Orientation filter and batch path selector.
using FILTERTYPE = int;
// Video mode; only 1 lets the filter type choose the filter.
using VIDEOMODE = int;

// Converts a raw sample: ±8 g and ±2000 °/s full scale around 32768.
CAMFX_API GyroData toGyroData(const GyroRawData& raw);

// The orientation filter interface and its default behaviour.
class CAMFX_API IGyroFilterBase {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  IGyroFilterBase();
  virtual ~IGyroFilterBase();

  virtual void reset();
  virtual bool isReady() = 0;
  virtual void setQ(double q) = 0;
  virtual int getPredictedGLMatrix(double dt, Eigen::Matrix3d& out);
  virtual int processMain(const GyroData& sample) = 0;
  virtual int processGyro(const Eigen::Vector3d& rate, double t) = 0;
  virtual int processAcce(const Eigen::Vector3d& acc, double t) = 0;
  virtual int processMag(const Eigen::Vector3d& mag, double t) = 0;
  virtual double getDeylayTime();
  virtual double getFilterTimeStep();
  // The caller releases the buffer with freeBuffer.
  virtual int save(void*& out);
  virtual int load(void*& in);
  virtual int getStorageSize();

  bool checkAccExceedRange(const Eigen::Vector3d& v) const;
  bool checkGyroExceedRange(const Eigen::Vector3d& v) const;

  // The orientation filter for a filter type and video mode; empty for
  // types 0 to 5 in video mode 1.
  static std::shared_ptr<IGyroFilterBase> create(FILTERTYPE filterType, VIDEOMODE videoMode);

  bool initialised = false;
  double accRange = 8.0;
  double gyroRange = 32.0;
  Eigen::Vector3d gravityRef{0.0, 0.0, -1.0};
  Eigen::Vector3d magRef{0.0, 1.0, 0.0};
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d angularRate = Eigen::Vector3d::Zero();
  Eigen::Vector3d lastAccel = Eigen::Vector3d::Zero();
};

}  // namespace Stabilizer
}  // namespace crv
