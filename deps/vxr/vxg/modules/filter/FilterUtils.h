#pragma once

#include "Utils/camfx_api.h"
#include "geometry/internal/projections.h"
#include "geometry/internal/geometry_wapper.h"
#include "lens/OffsetParser.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <utility>
#include <vector>

namespace crv {

class ProjectBoundry;

namespace Stabilizer {

// A stereographic view: diagonal field of view (degrees), projection
// distance (1 stereographic, 0 perspective), a value kept for callers, and
// the aspect ratio height / width.
struct StereoProjectParameter {
  double diagFov = 0.0;
  double distance = 1.0;
  double reserved = 0.0;
  double aspect = 1.0;
};

}  // namespace Stabilizer

// 0 for lens types 34 and 35, 1 for every other type.
CAMFX_API int getFisheyeType(int lensType);

// Whether two lenses form a stereo pair: the second turned by about half a
// turn about z against the first, whatever the signs of their quaternions.
CAMFX_API bool CheckIf3DCamera(const CorvanaLens::CameraParamsList& lenses);

// The corner of a stereographic view in its image plane.
CAMFX_API Eigen::Vector2d GetBoundryCorner(const Stabilizer::StereoProjectParameter& view);
// The half extents of the usable lens area, measured at the lens image's
// edge midpoints turned by q, in the plane of projection distance d.
CAMFX_API Eigen::Vector2d GetBoundryCorner(const internal::FisheyePolynomialProjection& projection,
                                           const Eigen::Quaterniond& q, double d);

// The view orientation that looks at the centre of the lens image, for a
// lens turned by q.
CAMFX_API Eigen::Quaterniond getQuaternionToRenderCenter(const internal::FisheyePolynomialProjection& projection,
                                                         const Eigen::Quaterniond& q);
CAMFX_API Eigen::Quaterniond getQuaternionToRenderCenter(std::shared_ptr<GeometryWrapperBase> model,
                                                         const Eigen::Quaterniond& q);
// The same for the first lens of a calibration string, turned half a turn
// about z; the identity when the string gives no usable lens.
CAMFX_API Eigen::Quaterniond getQuaternionToRenderCenter(const std::string& offset);

// How far a stereographic view may turn before its corner leaves the lens
// area whose half extents are p; 1e-5 when the view does not fit at all.
CAMFX_API double GetRotationThreshold(const Stabilizer::StereoProjectParameter& view, const Eigen::Vector2d& p);

// Turns a back towards b by at most maxAngle.
CAMFX_API Eigen::Quaterniond boundryConstrainOrient(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                                    std::shared_ptr<ProjectBoundry> boundary, double maxAngle);
// Turns a back towards b no further than the boundary allows about the
// axis of their relative turn.
CAMFX_API Eigen::Quaterniond boundryConstrainOrientPano(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                                        std::shared_ptr<ProjectBoundry> boundary, double lower,
                                                        double upper);
// As boundryConstrainOrientPano, but a view inside the boundary and turned by
// less than upper passes unchanged.
CAMFX_API Eigen::Quaterniond boundryConstrainOrient2(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                                     std::shared_ptr<ProjectBoundry> boundary, double lower,
                                                     double upper);
// The turn from a towards c that keeps b inside the boundary, at most a
// quarter of a half turn; c itself without a boundary.
CAMFX_API Eigen::Quaterniond boundryConstrainOrientWithHorizonRectification(const Eigen::Quaterniond& a,
                                                                            const Eigen::Quaterniond& b,
                                                                            const Eigen::Quaterniond& c,
                                                                            std::shared_ptr<ProjectBoundry> boundary);
// Clamps the angle of q into [lower, upper], keeping its axis and direction.
CAMFX_API Eigen::Quaterniond limitRotRange(const Eigen::Quaterniond& q, double lower, double upper);

// Horizon refinement of a whole orientation sequence: each orientation is
// rolled about its x axis towards the nearest attitude with one of its other
// axes horizontal, by at most c per sample (up to 2c only where the
// correction is small, and faded over n samples in and out of long runs of
// large corrections); orientations whose x axis has a z component of e or
// more are left alone. A negative n or a c of 0 or less changes nothing.
using HorizonQuaternions = std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;
using HorizonValues = std::vector<double, Eigen::aligned_allocator<double>>;
using HorizonFlags = std::vector<char, Eigen::aligned_allocator<char>>;
using HorizonRuns = std::vector<std::pair<int, int>, Eigen::aligned_allocator<std::pair<int, int>>>;
CAMFX_API void refineToHorizonQuat(HorizonQuaternions& orientations, int n, double c, double e);
// Writes, for each orientation it levels, its roll angle, its levelled form
// and flag 1 when the angle is below 2c; the caller sizes and fills the three.
CAMFX_API void rectifyRelativeHorizonQuat(const HorizonQuaternions& orientations, HorizonValues& angles,
                                          HorizonQuaternions& rectified, HorizonFlags& flags, double c, double e);
// Ramps of n samples down to 0 inside every run of zero flags longer than 2n.
CAMFX_API void calcWeights(int n, const HorizonFlags& flags, HorizonValues& weights);
// Appends the (first, last) index of every run of zero flags.
CAMFX_API void findContinuousZeros(const HorizonFlags& flags, HorizonRuns& runs);

}  // namespace crv
