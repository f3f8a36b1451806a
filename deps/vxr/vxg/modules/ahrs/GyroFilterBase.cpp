#include "ahrs/GyroData.h"

#include "ahrs/OrientationAKF.h"
#include "ahrs/OrientationAKFPlus.h"

#include "common/Utils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace crv {
namespace Stabilizer {

namespace {

// The state image of the base filter; subclasses append their own.
struct GyroFilterBaseImage {
  int32_t initialised;
  double accRange;
  double gyroRange;
  double gravityRef[3];
  double magRef[3];
  double rotation[9];
  double angularRate[3];
  double lastAccel[3];
};

}  // namespace

GyroData toGyroData(const GyroRawData& raw) {
  GyroData out;
  out.timestamp = static_cast<double>(raw.timestamp) / 1000000.0;
  const double accScale = 8.0 * std::ldexp(1.0, -15);
  const double gyroScale = 2000.0 * std::ldexp(1.0, -15) * M_PI / 180.0;
  for (int k = 0; k < 3; ++k) {
    out.acc[k] = (static_cast<double>(raw.acc[k]) - 32768.0) * accScale;
    out.gyro[k] = (static_cast<double>(raw.gyro[k]) - 32768.0) * gyroScale;
  }
  out.mag.setZero();
  return out;
}

IGyroFilterBase::IGyroFilterBase() = default;
IGyroFilterBase::~IGyroFilterBase() = default;

void IGyroFilterBase::reset() {
  initialised = false;
  rotation.setIdentity();
}

int IGyroFilterBase::getPredictedGLMatrix(double dt, Eigen::Matrix3d& out) {
  Eigen::Matrix3d step;
  so3FromMu(-angularRate * dt, step);
  out = step * rotation;
  return 0;
}

double IGyroFilterBase::getDeylayTime() { return 0.0; }
double IGyroFilterBase::getFilterTimeStep() { return 0.001; }

int IGyroFilterBase::getStorageSize() { return static_cast<int>(sizeof(GyroFilterBaseImage)); }

int IGyroFilterBase::save(void*& out) {
  const int size = getStorageSize();
  void* buffer = std::calloc(1, static_cast<size_t>(size));
  if (!buffer) return 0;
  GyroFilterBaseImage image{};
  image.initialised = initialised ? 1 : 0;
  image.accRange = accRange;
  image.gyroRange = gyroRange;
  for (int k = 0; k < 3; ++k) {
    image.gravityRef[k] = gravityRef[k];
    image.magRef[k] = magRef[k];
    image.angularRate[k] = angularRate[k];
    image.lastAccel[k] = lastAccel[k];
  }
  for (int k = 0; k < 9; ++k) image.rotation[k] = rotation.data()[k];
  std::memcpy(buffer, &image, sizeof(image));
  out = buffer;
  return size;
}

int IGyroFilterBase::load(void*& in) {
  if (!in) return 0;
  GyroFilterBaseImage image;
  std::memcpy(&image, in, sizeof(image));
  initialised = image.initialised != 0;
  accRange = image.accRange;
  gyroRange = image.gyroRange;
  for (int k = 0; k < 3; ++k) {
    gravityRef[k] = image.gravityRef[k];
    magRef[k] = image.magRef[k];
    angularRate[k] = image.angularRate[k];
    lastAccel[k] = image.lastAccel[k];
  }
  for (int k = 0; k < 9; ++k) rotation.data()[k] = image.rotation[k];
  return getStorageSize();
}

bool IGyroFilterBase::checkAccExceedRange(const Eigen::Vector3d& v) const {
  return std::fabs(v.x()) < accRange && std::fabs(v.y()) < accRange && std::fabs(v.z()) < accRange;
}

bool IGyroFilterBase::checkGyroExceedRange(const Eigen::Vector3d& v) const {
  return std::fabs(v.x()) < gyroRange && std::fabs(v.y()) < gyroRange &&
         std::fabs(v.z()) < gyroRange;
}

std::shared_ptr<IGyroFilterBase> IGyroFilterBase::create(FILTERTYPE filterType, VIDEOMODE videoMode) {
  if (videoMode != 1) return std::make_shared<OrientationAKF>();
  const unsigned type = static_cast<unsigned>(filterType);
  if (type <= 5) return nullptr;
  if (type == 13) return std::make_shared<OrientationAKFPlus>();
  return std::make_shared<OrientationAKF>();
}

}  // namespace Stabilizer
}  // namespace crv
