#pragma once

#include "Utils/camfx_api.h"
#include "ahrs/Deque.h"
#include "ahrs/GyroData.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/StdVector>

#include <utility>
#include <string>
#include <vector>

namespace crv {

using QuaternionList = std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;
using Vector3dList = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
using GyroDataList =
    std::vector<Stabilizer::GyroData, Eigen::aligned_allocator<Stabilizer::GyroData>>;
using GyroRawDataList = std::vector<Stabilizer::GyroRawData>;

CAMFX_API double getMaxShutterTime(const Eigen::Vector3d& rate, double b, double c);

// Eigenvector average; q and -q count alike.
CAMFX_API Eigen::Quaterniond averageQuaternions(QuaternionList& quaternions);
CAMFX_API Eigen::Quaterniond averageQuaternions(QuaternionList& quaternions,
                                                std::vector<double> weights);
CAMFX_API Eigen::Quaterniond averageQuaternions(
    Deque<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>& quaternions);

CAMFX_API void so3FromTwoVecN(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Matrix3d& R);
CAMFX_API void so3FromMu(const Eigen::Vector3d& mu, Eigen::Matrix3d& R);
CAMFX_API void toCrossMatrix(const Eigen::Vector3d& v, Eigen::Matrix3d& M);
CAMFX_API void rotvec2Quaternion(const Eigen::Vector3d& r, Eigen::Quaterniond& q);
// J: rows w, x, y, z; columns r_x, r_y, r_z.
CAMFX_API void rotvec2Quaternion(const Eigen::Vector3d& r, Eigen::Quaterniond& q,
                                 Eigen::Matrix<double, 4, 3>& J);
CAMFX_API void quaternion2Rotvec(const Eigen::Quaterniond& q, Eigen::Vector3d& r);
CAMFX_API void cvtRotvecToQuaternions(const Vector3dList& rotvecs, QuaternionList& quaternions);

CAMFX_API void AlignAxes(Stabilizer::GyroData& sample, Stabilizer::GYROTYPE type);

// Faces: 0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z.
CAMFX_API int getFaceId(const Eigen::Vector3d& v);
CAMFX_API Eigen::Vector3d FaceAccel(int face);
CAMFX_API Eigen::Vector3d getMainAccelDirection(const Vector3dList& vectors);
CAMFX_API Eigen::Quaterniond getMainRotation(const GyroDataList& samples,
                                             Stabilizer::GYROTYPE type, bool alreadyAligned);
CAMFX_API Eigen::Quaterniond getMainRotation(const GyroRawDataList& samples,
                                             Stabilizer::GYROTYPE type, bool alreadyAligned);

CAMFX_API void freeBuffer(void*& p);

// View frames: column 0 opposite the viewing direction f, column 1 the
// side vector, column 2 completing a right-handed frame. The second
// argument of lookAt and lookAt2 is not used.
CAMFX_API Eigen::Matrix3d lookAt(const Eigen::Vector3d& f, const Eigen::Vector3d& unused, const Eigen::Vector3d& up);
CAMFX_API Eigen::Vector3d calcLeft(const Eigen::Vector3d& f, const Eigen::Vector3d& up);
CAMFX_API Eigen::Vector3d calcUp(const Eigen::Vector3d& f, const Eigen::Vector3d& up);
CAMFX_API Eigen::Matrix3d lookAtWithFixedLeft(const Eigen::Vector3d& f, const Eigen::Vector3d& left);
// Up hint: up, else d0 x d, else c, whichever first makes a sine of at least x.
CAMFX_API Eigen::Matrix3d lookAt2(const Eigen::Vector3d& f, const Eigen::Vector3d& unused, const Eigen::Vector3d& up,
                                  const Eigen::Vector3d& c, const Eigen::Vector3d& d, double x);
CAMFX_API Eigen::Matrix3d lookAtCentrVec(Eigen::Vector3d& v, int withPitch);
CAMFX_API Eigen::Matrix3d lookAtCentrVec(const Eigen::Vector3d& a, const Eigen::Vector3d& b, int keepA);
CAMFX_API Eigen::Matrix3d lookAtCentrVec2(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c,
                                          const Eigen::Vector3d& d, int keepA, double x);
// M = M * Rz(degrees).
CAMFX_API void rotYaw(double degrees, Eigen::Matrix3d& M);
CAMFX_API void slerp(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Vector3d& out, double t);

// Field-of-view conversions (full angles, radians) between the centre of a
// sphere of radius r and a projection centre d behind it.
CAMFX_API double getRealFOV(double d, double fov, double r);
CAMFX_API double getRealFOVFromStereoGraphicProj(double d, double fov, double r);
CAMFX_API double getStereoGraphicFovFromSphereFov(double d, double fov, double r);
CAMFX_API std::pair<double, double> getFullImageCamFov(double diagonal, double aspect);
CAMFX_API double exchangleFov(double fov, double k);
CAMFX_API double exchangleRealFov(double fov, double k, double d);

// Camera mount, horizon and front direction.
CAMFX_API Eigen::Quaterniond getOrientSensorFromCameraBody(const Eigen::Vector3d& anglesDeg, const Eigen::Quaterniond& q);
CAMFX_API Eigen::Vector3d getOffsetEulerAngle(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
CAMFX_API void RemoveYawRotations(const Eigen::Matrix3d& R, const Eigen::Vector3d& v, Eigen::Matrix3d& out);
CAMFX_API void FocusedToCameraBaseQuaternion(const Eigen::Quaterniond& q, Eigen::Quaterniond& out, Eigen::Vector3d v);
CAMFX_API Eigen::Quaterniond calcAdjustFront(const Eigen::Quaterniond& q, const Eigen::Vector3d& v);
CAMFX_API Eigen::Matrix3d FromHorizonalRotation(const Eigen::Vector3d& a, Stabilizer::GYROTYPE type, bool alreadyAligned);
CAMFX_API Eigen::Quaterniond adjustHorizonalLine(const Stabilizer::GyroData& sample, Stabilizer::GYROTYPE type,
                                                 const Eigen::Quaterniond& q, bool alreadyAligned);
CAMFX_API void normalizeAccel(Eigen::Vector3d& acc, const Eigen::Vector3d& bias, const Eigen::Quaterniond& q,
                              Stabilizer::GYROTYPE type);
CAMFX_API void quaternionW2I(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Matrix3d& R);
CAMFX_API Eigen::MatrixXd getRotation2d(const Eigen::Quaterniond& q, int width, int height);

// Cleaning and analysis of a recorded sample sequence (in place where the
// sequence is not const): block means over factor samples; samples within
// the gyro's range, reduced to the longest run without a gap over maxGap;
// offsets of readings stuck near full scale; the rotation R with
// first-gyro = R * second-gyro, false (R = diag(-1, -1, 1)) when it is not
// near that half turn about z or cannot be estimated.
CAMFX_API void DownSamplingGyroDatas(GyroDataList& samples, int factor);
CAMFX_API void FilterInvalidGyroDatas(GyroDataList& samples, const Eigen::Vector3d& bias, const Eigen::Vector3d& unused,
                                      double maxGap);
CAMFX_API void EstimateDrift(const GyroDataList& samples, Eigen::Vector3d& gyroOffset, Eigen::Vector3d& accOffset,
                             double accRange, double gyroRange);
CAMFX_API bool CalcRotation(const GyroDataList& first, const GyroDataList& second, Eigen::Matrix3d& R);

// The calibration string with the lens orientations rewritten so that lens
// lensIndex follows the measured orientation q and the other lenses move
// with it (rigs of one, two and six lenses); any string that cannot be
// refined comes back unchanged.
CAMFX_API std::string refineOffsetWithIMUMeasure(const std::string& offset, int lensIndex, const Eigen::Quaterniond& q);

}  // namespace crv
