/*
 * Declares the object that ties lens calibration, gyro stabilisers and renders together. An owner
 * chooses the compute type, calls one init overload, and then asks for maps as often as needed;
 * the reference orientation and readout time are read afresh by the calls that use them. The
 * static members stand apart from that cycle: they work on their arguments alone, either to dewarp
 * at a fixed orientation or to align stabiliser histories.
 */
#pragma once

// Flow maps for every lens of a multi-lens camera: a lens model and a
// flow-map render per lens built from the calibration, orientations from the
// gyro stabilisers, and the static dewarp map of a fixed orientation.

#include "SteadymapRender/SteadymapRender.h"
#include "Utils/camfx_api.h"
#include "ahrs/GyroStabilizer.h"
#include "geometry/internal/geometry_wapper.h"
#include "lens/OffsetParser.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace steadymap {

// Mapping calls write flowMapSize_ and drive the stored renders without a lock in this class, so
// calls on one object must not overlap.
class CAMFX_API MultiSteadymapSystem {
 public:
  // refQuat_ is a fixed-size Eigen member that may need stricter alignment than plain new
  // provides.
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  using GyroPtr = std::shared_ptr<crv::Stabilizer::GyroStabilizer>;
  using GyroList = std::vector<GyroPtr, Eigen::aligned_allocator<GyroPtr>>;
  using Timestamps = std::vector<double, Eigen::aligned_allocator<double>>;
  using SweepModes = std::vector<crv::SweepMode, Eigen::aligned_allocator<crv::SweepMode>>;
  using QuaternionList = std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;
  using DeltaTable = std::vector<QuaternionList, Eigen::aligned_allocator<QuaternionList>>;

  MultiSteadymapSystem();
  ~MultiSteadymapSystem();

  // renderSize is the width and height of one lens's band, not of the whole map. Returns 0, or -1
  // when the text yields no lens, a size is too small, or a model or render cannot be set up.
  int init(const std::string& offset, Eigen::Vector2i renderSize, Eigen::Vector2i flowMapSize,
           Eigen::Vector2i lensSize, GyroPtr& gyro, bool normalize);
  int init(const CorvanaLens::CameraParamsList& params, Eigen::Vector2i renderSize, Eigen::Vector2i flowMapSize,
           Eigen::Vector2i lensSize, GyroPtr& gyro, bool normalize);
  int initMultiImu(const std::string& offset, Eigen::Vector2i renderSize, Eigen::Vector2i flowMapSize,
                   Eigen::Vector2i lensSize, GyroList& gyros, bool normalize);
  int initMultiImu(const CorvanaLens::CameraParamsList& params, Eigen::Vector2i renderSize,
                   Eigen::Vector2i flowMapSize, Eigen::Vector2i lensSize, GyroList& gyros, bool normalize);
  void FreeAllRenders();
  void FreeAllProjections();
  static bool IsComputeTypeSupport(SteadymapRender2::ComputeType type);

  // Returns -1 for a lens number out of range or a failed frame, otherwise what waiting for the
  // render gives.
  int getEquirectangleFlowMap(double timestamp, crv::SweepMode mode, const Eigen::Quaterniond& qwm,
                              crv::FlowMapRef map, int lensIndex);
  int getEquirectangleFlowMap(const Timestamps& timestamps, const SweepModes& modes, crv::FlowMapRef map,
                              Eigen::Quaterniond& correction);
  Eigen::Quaterniond getEquirectangleFlowMap(const Timestamps& timestamps, const SweepModes& modes,
                                             crv::FlowMapRef map);
  int getMultiEquirectangleFlowMap(const Timestamps& timestamps, const SweepModes& modes, crv::FlowMapRef map,
                                   Eigen::Quaterniond& correction);
  Eigen::Quaterniond getMultiEquirectangleFlowMap(const Timestamps& timestamps, const SweepModes& modes,
                                                  crv::FlowMapRef map);
  // Needs initMultiImu, or at least as many stabilisers as timestamps.
  int getEquirectangleFlowMapMultiIMU(Timestamps timestamps, SweepModes modes, crv::FlowMapRef map,
                                      Eigen::Quaterniond& correction);
  Eigen::Quaterniond getEquirectangleFlowMapMultiIMU(Timestamps timestamps, SweepModes modes, crv::FlowMapRef map);

  // Reports nothing back: input it refuses leaves the map unchanged.
  static void createStaticDewarpMap(const std::string& offset, Eigen::Vector2i size, Eigen::Vector2i lensSize,
                                    const Eigen::Quaterniond& q, crv::FlowMapRef map, bool flag);
  static void createStaticDewarpMap(const CorvanaLens::CameraParamsList& params, Eigen::Vector2i size,
                                    Eigen::Vector2i lensSize, const Eigen::Quaterniond& q, crv::FlowMapRef map,
                                    bool flag);

  double getExposureTime(double t) const;
  Eigen::Quaterniond GetProperQbm() const;

  // Alignment of several stabilisers' histories to the first one's.
  static void GetSmoothDeltaQuat(const GyroList& gyros, const Timestamps& timestamps, const QuaternionList& base,
                                 DeltaTable& delta);
  // delta[k - 1] belongs to gyros[k]; a list shorter than the grid makes that stabiliser be
  // skipped.
  static void FixRotation(GyroList& gyros, double start, double end, const Timestamps& grid, DeltaTable delta);
  // base holds the mounting rotation of each stabiliser, in the order of gyros. If it is shorter
  // than gyros, no history changes.
  static void AlignAttitudeToWn(GyroList& gyros, const QuaternionList& base);

  // Owner's settings.
  void setRefQuat(const Eigen::Quaterniond& q) { refQuat_ = q; }
  // Used from the next mapping call on; no new init is needed.
  void setReadoutTime(double t) { readoutTime_ = t; }
  // Pairs of time and exposure, sorted by rising time, as getExposureTime searches them by
  // bisection.
  void setExposureTable(std::vector<std::pair<double, double>> table) { exposureTable_ = std::move(table); }
  void setComputeType(SteadymapRender2::ComputeType type) { computeType_ = type; }

  // This and the accessors below that return references show the live lists, which the next init
  // refills.
  const std::vector<std::shared_ptr<SteadymapRender2>>& renders() const { return renders_; }
  const std::vector<std::shared_ptr<crv::GeometryWrapperBase>>& projections() const { return projections_; }
  const QuaternionList& lensRotations() const { return lensRotations_; }
  const GyroList& gyros() const { return gyros_; }
  Eigen::Vector2i lensSize() const { return lensSize_; }
  Eigen::Vector2i flowMapSize() const { return flowMapSize_; }
  Eigen::Vector2i renderSize() const { return renderSize_; }

 private:
  STEADYMAP_PRIVATE int setUp(const CorvanaLens::CameraParamsList& params, const Eigen::Vector2i& renderSize,
            const Eigen::Vector2i& flowMapSize, const Eigen::Vector2i& lensSize, GyroList* gyros, GyroPtr* gyro,
            bool normalize);
  STEADYMAP_PRIVATE int allLensFlowMap(const Timestamps& timestamps, const SweepModes& modes, crv::FlowMapRef map,
                     Eigen::Quaterniond& correction, bool alternateReadout);

  // renders_, projections_ and lensRotations_ run in parallel: entry g of each belongs to lens g.
  std::vector<std::shared_ptr<SteadymapRender2>> renders_;
  std::vector<std::shared_ptr<crv::GeometryWrapperBase>> projections_;
  QuaternionList lensRotations_;
  Eigen::Quaterniond refQuat_ = Eigen::Quaterniond::Identity();
  // One entry after init, at least one per lens after initMultiImu.
  GyroList gyros_;
  Eigen::Vector2i lensSize_ = Eigen::Vector2i::Zero();
  // Holds the size passed to init until a mapping call replaces it with the size it last rendered.
  Eigen::Vector2i flowMapSize_ = Eigen::Vector2i::Zero();
  Eigen::Vector2i renderSize_ = Eigen::Vector2i::Zero();
  double readoutTime_ = 0.0;
  std::vector<std::pair<double, double>> exposureTable_;
  SteadymapRender2::ComputeType computeType_ = SteadymapRender2::kCpu;
};

}  // namespace steadymap
