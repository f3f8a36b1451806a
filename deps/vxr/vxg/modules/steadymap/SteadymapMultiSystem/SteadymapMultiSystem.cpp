/*
 * Builds one lens model, one render and one rotation per lens, then uses them to fill flow maps.
 * The init overloads lead to setUp, which fills lists that share the lens number as index; the
 * mapping calls depend on that order and on init having run. A mapping call derives one correcting
 * rotation from the stabilisers, starts a render for each timestamp into its own horizontal band
 * of the map, and waits for the renders before it returns. The static dewarp map goes another way:
 * it needs no object and projects each direction on the spot.
 */
#include "SteadymapMultiSystem/SteadymapMultiSystem.h"

#include "common/Utils.h"
#include "hpc/common/metal_feature.h"

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace steadymap {

namespace {

// Lens 0 of a two-lens camera looks the other way round its axis.
const Eigen::Quaterniond kHalfTurnZ(0.0, 0.0, 0.0, 1.0);

// Columns wrap round, so the full turn is divided by W; rows run from pole to pole with both
// included, so the half turn is divided by H - 1. A band of 360 by 181 gives one degree per column
// and per row. H must be at least 2, which setUp checks.
crv::internal::EquirectangleProjection BandProjection(const Eigen::Vector2i& renderSize) {
  const double W = renderSize.x(), H = renderSize.y();
  crv::internal::EquirectangleProjection p;
  p.lonOffset = 0.0;
  p.radPerCol = 2.0 * M_PI / W;
  p.radPerRow = M_PI / (H - 1.0);
  p.colPerRad = W / (2.0 * M_PI);
  p.rowPerRad = (H - 1.0) / M_PI;
  return p;
}

// Shared by setUp and the static dewarp map, so both place the lenses alike. The half turn is
// multiplied on the right and so acts on a direction before the calibrated rotation does.
Eigen::Quaterniond LensRotation(const CorvanaLens::CameraParams& p, Eigen::Index lens, Eigen::Index lenses) {
  Eigen::Quaterniond r(p.rotation);
  if (lens == 0 && lenses == 2) r = r * kHalfTurnZ;
  return r;
}

// Returns null when the calibration yields no model, which the caller must check. The valid field
// of view is left for the caller to set.
std::shared_ptr<crv::GeometryWrapperBase> LensModel(const CorvanaLens::CameraParams& p,
                                                    const Eigen::Vector2i& lensSize) {
  std::shared_ptr<crv::GeometryWrapperBase> model =
      crv::GeometryWrapperBase::create(crv::GeometryWrapperBase::fromCameraParams(p), p.model_type);
  if (!model) return model;
  if (p.flip != 0) model->setFlip(true);
  model->resetResolution(static_cast<double>(lensSize.x()), static_cast<double>(lensSize.y()));
  return model;
}

}  // namespace

MultiSteadymapSystem::MultiSteadymapSystem() = default;
MultiSteadymapSystem::~MultiSteadymapSystem() = default;

int MultiSteadymapSystem::init(const std::string& offset, Eigen::Vector2i renderSize, Eigen::Vector2i flowMapSize,
                               Eigen::Vector2i lensSize, GyroPtr& gyro, bool normalize) {
  CorvanaLens::CameraParamsList params;
  // Only a text that yields no lens is refused here; the list form judges
  // the lenses a partly read text leaves.
  CorvanaLens::OffsetParser::Parse(offset, params);
  if (params.size() == 0) return -1;
  return init(params, renderSize, flowMapSize, lensSize, gyro, normalize);
}

// One stabiliser serves all lenses here, so gyros_ ends up with a single entry. That is enough for
// allLensFlowMap, which reads entry 0, while the multi-IMU mapping needs an entry per timestamp.
int MultiSteadymapSystem::init(const CorvanaLens::CameraParamsList& params, Eigen::Vector2i renderSize,
                               Eigen::Vector2i flowMapSize, Eigen::Vector2i lensSize, GyroPtr& gyro,
                               bool normalize) {
  return setUp(params, renderSize, flowMapSize, lensSize, nullptr, &gyro, normalize);
}

int MultiSteadymapSystem::initMultiImu(const std::string& offset, Eigen::Vector2i renderSize,
                                       Eigen::Vector2i flowMapSize, Eigen::Vector2i lensSize, GyroList& gyros,
                                       bool normalize) {
  CorvanaLens::CameraParamsList params;
  CorvanaLens::OffsetParser::Parse(offset, params);
  if (params.size() == 0) return -1;
  return initMultiImu(params, renderSize, flowMapSize, lensSize, gyros, normalize);
}

// Takes one stabiliser per lens, in lens order; a list shorter than the lenses is refused with -1.
int MultiSteadymapSystem::initMultiImu(const CorvanaLens::CameraParamsList& params, Eigen::Vector2i renderSize,
                                       Eigen::Vector2i flowMapSize, Eigen::Vector2i lensSize, GyroList& gyros,
                                       bool normalize) {
  return setUp(params, renderSize, flowMapSize, lensSize, &gyros, nullptr, normalize);
}

// The callers pass exactly one of gyros and gyro. Which one is set decides both who feeds the
// renders and how far the field of view is widened.
int MultiSteadymapSystem::setUp(const CorvanaLens::CameraParamsList& params, const Eigen::Vector2i& renderSize,
                                const Eigen::Vector2i& flowMapSize, const Eigen::Vector2i& lensSize,
                                GyroList* gyros, GyroPtr* gyro, bool normalize) {
  const Eigen::Index n = params.size();
  if (n == 0) return -1;
  // Refused before anything changes: sizes that the normalisation and the
  // band's latitude step divide by, too few stabilisers for the lenses, and
  // lens models the calibration cannot build.
  if (lensSize.x() < 2 || lensSize.y() < 2 || renderSize.x() < 1 || renderSize.y() < 2) return -1;
  if (gyros && static_cast<Eigen::Index>(gyros->size()) < n) return -1;
  for (Eigen::Index g = 0; g < n; ++g)
    if (!crv::GeometryWrapperBase::create(crv::GeometryWrapperBase::fromCameraParams(params[g]),
                                          params[g].model_type))
      return -1;

  flowMapSize_ = flowMapSize;
  lensSize_ = Eigen::Vector2i(params[0].width, params[0].height);
  // The loop below appends, so the old entries must go first or lens g would no longer sit at
  // index g.
  FreeAllRenders();
  FreeAllProjections();
  if (gyro) {
    gyros_.assign(1, *gyro);
  } else if (gyros != &gyros_) {
    // Reached only for a foreign list; if gyros_ itself was handed in, it is already in place.
    gyros_ = *gyros;
  }
  const crv::internal::EquirectangleProjection band = BandProjection(renderSize);
  lensRotations_.clear();
  for (Eigen::Index g = 0; g < n; ++g) {
    const CorvanaLens::CameraParams& p = params[g];
    const Eigen::VectorXd vector = crv::GeometryWrapperBase::fromCameraParams(p);
    std::shared_ptr<crv::GeometryWrapperBase> model = crv::GeometryWrapperBase::create(vector, p.model_type);
    if (p.flip != 0) model->setFlip(true);
    model->resetResolution(static_cast<double>(lensSize.x()), static_cast<double>(lensSize.y()));
    const double fov = CorvanaLens::GetFov(p.lens_type) * M_PI / 180.0;
    // The model accepts directions somewhat beyond the nominal field: 200 degrees become 240 with
    // one shared stabiliser and 210 with one per lens. The render's mapping gets the nominal
    // value, its GPU parameters the widened one.
    const double maxFov = fov * (gyro ? 1.2 : 1.05);
    model->setMaxValidFov(maxFov);
    projections_.push_back(model);
    auto render = std::make_shared<SteadymapRender2>();
    render->setPanoMappingFunction(model, band, fov, lensSize, flowMapSize, normalize);
    render->stabilizer_ = gyro ? *gyro : gyros_[static_cast<size_t>(g)];
    render->SetGpuParam(vector, maxFov, p.model_type, p.flip);
    // The compute type is read here, so setComputeType has to come before init to have an effect
    // on these renders.
    if (render->Init(computeType_, renderSize.x(), renderSize.y()) != 0) return -1;
    renders_.push_back(render);
    lensRotations_.push_back(LensRotation(p, g, n));
  }
  // Up to this point lensSize_ held the calibrated size of lens 0; now it takes the size the
  // models were scaled to. The mapping calls cut their bands by renderSize_.
  lensSize_ = lensSize;
  renderSize_ = renderSize;
  return 0;
}

// Leaves lensRotations_ as it is, so the mapping calls compare the lens number or count with both
// lists.
void MultiSteadymapSystem::FreeAllRenders() { renders_.clear(); }

void MultiSteadymapSystem::FreeAllProjections() { projections_.clear(); }

bool MultiSteadymapSystem::IsComputeTypeSupport(SteadymapRender2::ComputeType type) {
  if (type == SteadymapRender2::kCpu) return true;
  if (type == SteadymapRender2::kMetal) return vxc::metal_feature::MetalSupport();
  return false;
}

// Renders a single lens over the whole of the given map. The orientation qwm goes to the render as
// passed, without refQuat_ or an average, and no correction is returned.
int MultiSteadymapSystem::getEquirectangleFlowMap(double timestamp, crv::SweepMode mode,
                                                  const Eigen::Quaterniond& qwm, crv::FlowMapRef map,
                                                  int lensIndex) {
  if (lensIndex < 0 || static_cast<size_t>(lensIndex) >= renders_.size() ||
      static_cast<size_t>(lensIndex) >= lensRotations_.size())
    return -1;
  flowMapSize_ = Eigen::Vector2i(static_cast<int>(map.cols()), static_cast<int>(map.rows()));
  SteadymapRender2& render = *renders_[static_cast<size_t>(lensIndex)];
  const int status = render.getFlowMap(map, qwm, lensRotations_[static_cast<size_t>(lensIndex)], timestamp,
                                       readoutTime_, mode, Eigen::Vector2d::Zero());
  const int waited = render.Wait();
  // A frame that was never made is a failure even when nothing was pending.
  return status != 0 ? -1 : waited;
}

// Common path of the single-stabiliser mappings: averages the orientations of gyros_[0] at all
// timestamps and renders lens i at timestamps[i] against that average. Returns -1 for lists that
// do not fit or a failed band, and -2 for a map of the wrong shape; those early returns leave the
// correction untouched.
int MultiSteadymapSystem::allLensFlowMap(const Timestamps& timestamps, const SweepModes& modes, crv::FlowMapRef map,
                                         Eigen::Quaterniond& correction, bool alternateReadout) {
  const size_t n = timestamps.size();
  if (gyros_.empty() || !gyros_[0] || n > renders_.size() || n > lensRotations_.size() || modes.size() < n)
    return -1;
  const std::vector<double> times(timestamps.begin(), timestamps.end());
  Quaternions quats;
  gyros_[0]->getMultipleQuaternions(times, quats);
  const Eigen::Quaterniond mean = crv::averageQuaternions(quats);
  // The turn from the mean orientation to the reference one; it is the identity when the two
  // agree.
  const Eigen::Quaterniond C = mean.conjugate() * refQuat_;
  const Eigen::Index W = renderSize_.x(), H = renderSize_.y();
  // The map must have room for all renders, even when fewer timestamps are given: two lenses
  // rendered at 360 by 181 need 362 rows and 360 columns.
  if (map.rows() != H * static_cast<Eigen::Index>(renders_.size()) || map.cols() != W) return -2;
  int status = 0;
  for (size_t i = 0; i < n; ++i) {
    auto band = map.block(static_cast<Eigen::Index>(i) * H, 0, H, W);
    flowMapSize_ = Eigen::Vector2i(static_cast<int>(W), static_cast<int>(H));
    // With alternation, lenses 0, 2 and so on get the negated readout time and the odd ones the
    // plain one.
    const double readout = alternateReadout && i % 2 == 0 ? -readoutTime_ : readoutTime_;
    status = renders_[i]->getFlowMap(band, C, lensRotations_[i], timestamps[i], readout, modes[i],
                                     Eigen::Vector2d::Zero());
    if (status == -1) break;
  }
  // Every band started is waited for; one that did not complete fails the
  // whole map.
  for (size_t j = 0; j < n; ++j)
    if (renders_[j]->Wait() != 0) status = -1;
  correction = C.conjugate();
  return status;
}

int MultiSteadymapSystem::getEquirectangleFlowMap(const Timestamps& timestamps, const SweepModes& modes,
                                                  crv::FlowMapRef map, Eigen::Quaterniond& correction) {
  return allLensFlowMap(timestamps, modes, map, correction, false);
}

// Drops the status. A refused call hands back the identity set here, so a caller that must tell
// failure apart uses the overload that returns an int.
Eigen::Quaterniond MultiSteadymapSystem::getEquirectangleFlowMap(const Timestamps& timestamps,
                                                                 const SweepModes& modes, crv::FlowMapRef map) {
  Eigen::Quaterniond correction = Eigen::Quaterniond::Identity();
  allLensFlowMap(timestamps, modes, map, correction, false);
  return correction;
}

// Differs from getEquirectangleFlowMap in the sign of the readout time, which alternates from lens
// to lens.
int MultiSteadymapSystem::getMultiEquirectangleFlowMap(const Timestamps& timestamps, const SweepModes& modes,
                                                       crv::FlowMapRef map, Eigen::Quaterniond& correction) {
  return allLensFlowMap(timestamps, modes, map, correction, true);
}

Eigen::Quaterniond MultiSteadymapSystem::getMultiEquirectangleFlowMap(const Timestamps& timestamps,
                                                                      const SweepModes& modes,
                                                                      crv::FlowMapRef map) {
  Eigen::Quaterniond correction = Eigen::Quaterniond::Identity();
  allLensFlowMap(timestamps, modes, map, correction, true);
  return correction;
}

// Like allLensFlowMap, but lens i is read from its own stabiliser gyros_[i] at its own time, and
// the average is taken over the corrections themselves.
int MultiSteadymapSystem::getEquirectangleFlowMapMultiIMU(Timestamps timestamps, SweepModes modes,
                                                          crv::FlowMapRef map, Eigen::Quaterniond& correction) {
  const size_t n = timestamps.size();
  if (n > gyros_.size() || n > renders_.size() || n > lensRotations_.size() || modes.size() < n) return -1;
  for (size_t i = 0; i < n; ++i)
    if (!gyros_[i]) return -1;
  Eigen::Matrix4d A = Eigen::Matrix4d::Zero();
  for (size_t i = 0; i < n; ++i) {
    Eigen::Quaterniond s;
    gyros_[i]->getSmoothedQuaternion(s, timestamps[i]);
    const Eigen::Quaterniond p = s.conjugate() * refQuat_;
    // The outer product is the same for p and -p, so stabilisers that report opposite signs for
    // one orientation do not cancel out.
    A += p.coeffs() * p.coeffs().transpose();
  }
  Eigen::JacobiSVD<Eigen::Matrix4d, Eigen::ColPivHouseholderQRPreconditioner> svd(A, Eigen::ComputeFullU);
  Eigen::Quaterniond C;
  // Singular values come sorted from the largest, so column 0 is the unit quaternion that agrees
  // best with all the summed ones. It is read back in the coefficient order in which it was
  // summed.
  C.coeffs() = svd.matrixU().col(0);
  // Set before the map's shape is judged, so a caller that gets -2 still receives the correction.
  correction = C.conjugate();
  if (n == 0) return 0;
  const Eigen::Index W = renderSize_.x(), H = renderSize_.y();
  int status = 0;
  for (size_t i = 0; i < n; ++i) {
    // The shape is the same for each lens, so a mismatch returns on the first pass, before a
    // render has started.
    if (map.rows() != H * static_cast<Eigen::Index>(renders_.size()) || map.cols() != W) return -2;
    auto band = map.block(static_cast<Eigen::Index>(i) * H, 0, H, W);
    flowMapSize_ = Eigen::Vector2i(static_cast<int>(W), static_cast<int>(H));
    status = renders_[i]->getFlowMapNew(band, C, lensRotations_[i], timestamps[i], readoutTime_, modes[i],
                                        Eigen::Vector2d::Zero());
    if (status == -1) break;
  }
  for (size_t j = 0; j < n; ++j)
    if (renders_[j]->Wait() != 0) status = -1;
  return status;
}

Eigen::Quaterniond MultiSteadymapSystem::getEquirectangleFlowMapMultiIMU(Timestamps timestamps, SweepModes modes,
                                                                         crv::FlowMapRef map) {
  Eigen::Quaterniond correction = Eigen::Quaterniond::Identity();
  getEquirectangleFlowMapMultiIMU(std::move(timestamps), std::move(modes), map, correction);
  return correction;
}

// A text that cannot be read, or that yields no lens, leaves the map as it was.
void MultiSteadymapSystem::createStaticDewarpMap(const std::string& offset, Eigen::Vector2i size,
                                                 Eigen::Vector2i lensSize, const Eigen::Quaterniond& q,
                                                 crv::FlowMapRef map, bool) {
  CorvanaLens::CameraParamsList params;
  if (CorvanaLens::OffsetParser::Parse(offset, params) == -1 || params.size() == 0) return;
  createStaticDewarpMap(params, size, lensSize, q, map, false);
}

// Fills the map on the calling thread, one band per lens from top to bottom, with lens positions
// scaled to 0..1. The band height follows from the map's own rows.
void MultiSteadymapSystem::createStaticDewarpMap(const CorvanaLens::CameraParamsList& params, Eigen::Vector2i,
                                                 Eigen::Vector2i lensSize, const Eigen::Quaterniond& q,
                                                 crv::FlowMapRef map, bool) {
  const Eigen::Index n = params.size();
  if (n == 0) return;
  const Eigen::Index rows = map.rows(), cols = map.cols();
  // Whole division: 363 rows for two lenses give bands of 181, and the last row is not written.
  const Eigen::Index e = rows / n;
  // A band needs two rows for its latitude step, and a lens two pixels a
  // side to normalise by.
  if (cols <= 0 || e < 2 || lensSize.x() < 2 || lensSize.y() < 2) return;
  // Longitude falls from +180 degrees at column 0 and latitude from +90 at the band's top row to
  // -90 at its last. With 360 columns and 181 rows both move one degree at a time, so the last
  // column is at -179.
  const double lambdaStep = 2.0 * M_PI / static_cast<double>(cols);
  const double phiStep = -M_PI / static_cast<double>(e - 1);
  // The last pixel maps to exactly 1: for a width of 1000, pixel 999 times 1/999.
  const double sx = 1.0 / (lensSize.x() - 1), sy = 1.0 / (lensSize.y() - 1);
  for (Eigen::Index i = 0; i < n; ++i) {
    const CorvanaLens::CameraParams& p = params[i];
    std::shared_ptr<crv::GeometryWrapperBase> model = LensModel(p, lensSize);
    // The band of a lens without a model keeps its old content; the others are still filled.
    if (!model) continue;
    model->setMaxValidFov(CorvanaLens::GetFov(p.lens_type) * M_PI / 180.0 * 1.05);
    // Applies q to the direction first, then the lens rotation.
    const Eigen::Matrix3d M = (LensRotation(p, i, n) * q).toRotationMatrix();
    for (Eigen::Index k = 0; k < e; ++k) {
      const double phi = M_PI / 2.0 + static_cast<double>(k) * phiStep;
      const double cp = std::cos(phi), sp = std::sin(phi);
      for (Eigen::Index j = 0; j < cols; ++j) {
        const double lambda = M_PI - static_cast<double>(j) * lambdaStep;
        const Eigen::Vector3d d(cp * std::cos(lambda), cp * std::sin(lambda), sp);
        Eigen::Vector2d pixel(static_cast<double>(j), static_cast<double>(k));
        // A direction the lens does not see gets the invalid marker, never
        // the position the entry started from.
        if (!model->Project(M * d, pixel)) {
          map(i * e + k, j) = Eigen::Vector2f(-1.f, -1.f);
          continue;
        }
        map(i * e + k, j) = Eigen::Vector2f(static_cast<float>(pixel.x() * sx), static_cast<float>(pixel.y() * sy));
      }
    }
  }
}

// Interpolates the exposure table at t and returns half the value times 1000: with entries (0,
// 0.01) and (1, 0.02), t = 0.5 gives 0.015 and so 7.5. Times must rise strictly, as the slope
// divides by their difference.
double MultiSteadymapSystem::getExposureTime(double t) const {
  const size_t m = exposureTable_.size();
  if (m == 0) return 0.0;
  // One entry has no slope to follow: its exposure holds at every time.
  if (m == 1) return exposureTable_[0].second * 1000.0 * 0.5;
  size_t lo = 0, hi = m - 1;
  if (hi >= 2) {
    while (lo + 1 < hi) {
      const size_t mid = static_cast<size_t>((lo + hi) * 0.5);
      if (exposureTable_[mid].first > t)
        hi = mid;
      else
        lo = mid;
    }
  }
  // lo is at most m - 2, so lo + 1 exists. A time outside the table continues the slope of the
  // nearest segment: in the example above t = 2 gives 0.03 and so 15.
  const auto& a = exposureTable_[lo];
  const auto& b = exposureTable_[lo + 1];
  const double u = (t - a.first) / (b.first - a.first);
  const double e = (1.0 - u) * a.second + u * b.second;
  return e * 1000.0 * 0.5;
}

// Undoes the rotation of lens 0, including the half turn it has on a two-lens camera, after a
// quarter turn about y. Before init there is no lens, and the identity is returned.
Eigen::Quaterniond MultiSteadymapSystem::GetProperQbm() const {
  if (lensRotations_.empty()) return Eigen::Quaterniond::Identity();
  const double h = 0.7071067811865476;
  return lensRotations_[0].conjugate() * Eigen::Quaterniond(h, 0.0, h, 0.0);
}

}  // namespace steadymap
