#pragma once

// One lens's flow maps: for every pixel of an equirectangular output the
// position in that lens's image to sample, with the camera's rotation during
// the rolling-shutter readout taken from a gyro stabiliser.

#include "Utils/camfx_api.h"
#include "ahrs/GyroStabilizer.h"
#include "filter/ProjectBoundry.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <opencv2/core/mat.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Eigen {
template <>
struct NumTraits<Eigen::Vector2f> : GenericNumTraits<Eigen::Vector2f> {
  enum { IsComplex = 0, IsInteger = 0, IsSigned = 1, RequireInitialization = 1, ReadCost = 1, AddCost = 1, MulCost = 1 };
};
template <>
struct NumTraits<Eigen::Matrix<int16_t, 2, 1>> : GenericNumTraits<Eigen::Matrix<int16_t, 2, 1>> {
  enum { IsComplex = 0, IsInteger = 0, IsSigned = 1, RequireInitialization = 1, ReadCost = 1, AddCost = 1, MulCost = 1 };
};
}  // namespace Eigen

namespace crv {
namespace internal {

// One equirectangular band: longitude offset, radians per column, radians
// per row, columns per radian, rows per radian.
struct EquirectangleProjection {
  double lonOffset = 0.0;
  double radPerCol = 0.0;
  double radPerRow = 0.0;
  double colPerRad = 0.0;
  double rowPerRad = 0.0;
};

}  // namespace internal

using FlowMap = Eigen::Matrix<Eigen::Vector2f, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using FlowMapRef = Eigen::Ref<FlowMap, 0, Eigen::OuterStride<>>;
using GridVec = Eigen::Matrix<int16_t, 2, 1>;
using GridMap = Eigen::Matrix<GridVec, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using GridMapRef = Eigen::Ref<GridMap, 0, Eigen::OuterStride<>>;

// A CV_32FC2 header over the map's memory (no copy), rows a stride apart.
CAMFX_API cv::Mat eig2cv(FlowMapRef map);

}  // namespace crv

// Members of the exported classes that a program never calls.
#define STEADYMAP_PRIVATE __attribute__((visibility("hidden")))

namespace steadymap {

class SteadymapMapMetal;

// The record the flow-map kernel reads; 176 bytes, laid out as the kernel
// declares it.
struct SteadymapGpuParam {
  float center[2];
  float focal[2];
  float src_size[2];
  float inv_src_size[2];
  float qci[4];
  float qwm[4];
  float q_c0_f0[4];
  float shift[2];
  float xi;
  int32_t camera_model;
  int32_t is_horizon_sweep;
  float flip;
  float max_fov;
  float distort_coeffs[13];
  float pos_scale[2];
  uint8_t padding[8];
};
static_assert(sizeof(SteadymapGpuParam) == 176, "kernel record size");
static_assert(offsetof(SteadymapGpuParam, qci) == 32, "kernel record layout");
static_assert(offsetof(SteadymapGpuParam, xi) == 88, "kernel record layout");
static_assert(offsetof(SteadymapGpuParam, distort_coeffs) == 108, "kernel record layout");
static_assert(offsetof(SteadymapGpuParam, pos_scale) == 160, "kernel record layout");

using Quaternions = std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;

// The orientations at the given times, each corrected by the (unit)
// difference of two reads at timestamp. Always 0.
CAMFX_API int PreFillQuaternionsNew(std::shared_ptr<crv::Stabilizer::GyroStabilizer> stabilizer, Quaternions& out,
                                    const std::vector<double>& times, double timestamp);

class CAMFX_API SteadymapRender2 {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  enum ComputeType : int32_t { kCpu = 0, kMetal = 1, kVulkan = 2 };
  using PanoMapping = std::function<bool(const Eigen::Vector2d&, const Eigen::Quaterniond&, Eigen::Vector2d&)>;

  SteadymapRender2();
  ~SteadymapRender2();
  SteadymapRender2(const SteadymapRender2&) = delete;
  SteadymapRender2& operator=(const SteadymapRender2&) = delete;

  // Binds the panorama-to-lens mapping of a lens model (anything with
  // Project(direction, pixel) through ->) and a band projection.
  template <class Lens, class Projection>
  void setPanoMappingFunction(const Lens& lens, const Projection& projection, double /*fov*/,
                              const Eigen::Vector2i& lensSize, const Eigen::Vector2i& flowMapSize, bool normalize) {
    // A lens one pixel wide has no extent to normalise by; its positions
    // stay as they are rather than becoming infinite.
    const Eigen::Vector2d scale =
        normalize ? Eigen::Vector2d(1.0 / std::max(1, lensSize.x() - 1), 1.0 / std::max(1, lensSize.y() - 1))
                  : Eigen::Vector2d(1.0, 1.0);
    panoMapping_ = [lens, projection, scale](const Eigen::Vector2d& uv, const Eigen::Quaterniond& q,
                                             Eigen::Vector2d& out) {
      const double theta = M_PI / 2.0 - uv.y() * projection.radPerRow;
      const double phi = 2.0 * M_PI - projection.lonOffset - uv.x() * projection.radPerCol;
      const Eigen::Vector3d d(std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), std::sin(theta));
      const bool ok = lens->Project(q * d, out);
      out.x() *= scale.x();
      out.y() *= scale.y();
      return ok;
    };
    lensSize_ = lensSize;
    flowMapSize_ = flowMapSize;
    normalized_ = normalize ? 1.0 : 0.0;
  }

  void SetGpuParam(Eigen::VectorXd params, double fov, int cameraModel, int flip);
  int Init(ComputeType type, int width, int height);

  int getFlowMap(crv::FlowMapRef map, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci, double timestamp,
                 double readoutTime, crv::SweepMode mode, const Eigen::Vector2d& shift);
  int getFlowMapNew(crv::FlowMapRef map, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                    double timestamp, double readoutTime, crv::SweepMode mode, const Eigen::Vector2d& shift);
  Eigen::Vector2d backMapPoint(const Eigen::Vector2d& pano, const Eigen::Quaterniond& qwm,
                               const Eigen::Quaterniond& qci, double timestamp, double readoutTime,
                               crv::SweepMode mode, const Eigen::Vector2d& shift);

  // Fixed-point grid maps over the lens image: each node holds, in 1/16
  // pixel, the move from its own position to the source position found.
  int getFlowMap(crv::GridMapRef grid, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci, double timestamp,
                 double readoutTime, crv::SweepMode mode, const Eigen::Vector2d& shift);
  int getFlowMap(crv::GridMapRef grid, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci, double timestamp,
                 double readoutTime, crv::SweepMode mode, const Eigen::Vector2d& shift, const Eigen::Vector4f& rect,
                 const Eigen::Vector2d& warpCenter, double stretchRatioA, double stretchRatioB);
  int getFlowMap(crv::GridMapRef grid, const Eigen::Vector2d& offset, const Eigen::Quaterniond& qwm,
                 const Eigen::Quaterniond& qci, double timestamp, double readoutTime, crv::SweepMode mode);
  int getFlowMap(crv::GridMapRef grid, const Eigen::Vector2d& offset, const Eigen::Quaterniond& qwm,
                 const Eigen::Quaterniond& qci, double timestamp, double readoutTime, crv::SweepMode mode,
                 const Eigen::Vector4f& rect, const Eigen::Vector2d& warpCenter, double stretchRatioA,
                 double stretchRatioB);

  void FlowMapCpu(crv::FlowMapRef map, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                  const Eigen::Quaterniond& q_c0_f0, crv::SweepMode mode, const Eigen::Vector2d& timeScale,
                  const Eigen::Vector2d& shift);
  void FlowMapMetal(crv::FlowMapRef map, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                    const Eigen::Quaterniond& q_c0_f0, crv::SweepMode mode, const Eigen::Vector2d& timeScale,
                    const Eigen::Vector2d& shift);
  void FlowMapVulkan(crv::FlowMapRef map, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                     const Eigen::Quaterniond& q_c0_f0, crv::SweepMode mode, const Eigen::Vector2d& timeScale,
                     const Eigen::Vector2d& shift);
  int Wait();

  ComputeType computeType() const { return computeType_; }
  const SteadymapGpuParam& gpuParam() const { return gpuParam_; }
  const Eigen::Vector2i& lensSize() const { return lensSize_; }

  std::shared_ptr<crv::Stabilizer::GyroStabilizer> stabilizer_;

 private:
  struct GridOptions;
  STEADYMAP_PRIVATE int sampleFrame(double timestamp, double readoutTime, bool usePreFill);
  STEADYMAP_PRIVATE Eigen::Quaterniond orientationAt(double f) const;
  STEADYMAP_PRIVATE int gridMap(crv::GridMapRef grid, const GridOptions& options);

  std::shared_ptr<SteadymapMapMetal> metal_;
  PanoMapping panoMapping_;
  Eigen::Vector2i lensSize_ = Eigen::Vector2i::Zero();
  Eigen::Vector2i flowMapSize_ = Eigen::Vector2i::Zero();
  double normalized_ = 0.0;
  std::vector<double> sampleTimes_;
  Quaternions sampleQuats_;
  SteadymapGpuParam gpuParam_;
  ComputeType computeType_ = kCpu;
};

}  // namespace steadymap
