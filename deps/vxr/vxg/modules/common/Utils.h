#pragma once

#include "Utils/camfx_api.h"
#include "ahrs/Deque.h"
#include "ahrs/GyroData.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/StdVector>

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

}  // namespace crv
