#pragma once

#include "Utils/camfx_api.h"

#include <Eigen/Core>

#include <string>

namespace CorvanaLens {

enum CAMERAMODLETYPE : int {
  FISHEYE_POLYNOMIAL = 0,
  PINHOLE_RADTAN = 2,
  OMNI_RADTAN = 3,
  OMNI_RADTAN_PRO = 6,
};

// The calibrated parameters of one lens, as the lens models take them.
struct CameraParams {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  Eigen::VectorXd coeffs;
  int width = 0;
  int height = 0;
  double fx = 0.0;
  double fy = 0.0;
  Eigen::Vector2d center = Eigen::Vector2d::Zero();
  double xi = 0.0;
  int lens_type = -1;
  CAMERAMODLETYPE model_type = static_cast<CAMERAMODLETYPE>(-1);
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  int lens_version = 11;
  int flip = 0;
};

}  // namespace CorvanaLens

namespace Eigen {
template <>
struct NumTraits<CorvanaLens::CameraParams> : GenericNumTraits<CorvanaLens::CameraParams> {
  enum { IsComplex = 0, IsInteger = 0, IsSigned = 1, RequireInitialization = 1, ReadCost = 1, AddCost = 1, MulCost = 1 };
};
}  // namespace Eigen

namespace CorvanaLens {

using CameraParamsList = Eigen::Matrix<CameraParams, Eigen::Dynamic, 1>;

class CAMFX_API OffsetParser {
 public:
  // 0 on success; 1 for a lens count of 0; 3 for a two-lens layout of the
  // wrong length; -1 for anything else unreadable.
  static int Parse(const std::string& offset, CameraParamsList& params);
  // 0 on success; -1 (offset unchanged) for no lenses or an unknown model.
  static int ParamsToOffset(const CameraParamsList& params, std::string& offset);
};

CAMFX_API int getProperOffsetVersion(const CameraParamsList& params);
CAMFX_API void GetDegreeCoeffs(Eigen::Matrix<double, 5, 1>& coeffs, int lens_type);
CAMFX_API double GetFov(int lens_type);

}  // namespace CorvanaLens
