#pragma once

#include "Utils/camfx_api.h"
#include "geometry/internal/projections.h"
#include "lens/OffsetParser.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>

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

// Turns a back towards b by at most maxAngle.
CAMFX_API Eigen::Quaterniond boundryConstrainOrient(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                                    std::shared_ptr<ProjectBoundry> boundary, double maxAngle);
// Clamps the angle of q into [lower, upper], keeping its axis and direction.
CAMFX_API Eigen::Quaterniond limitRotRange(const Eigen::Quaterniond& q, double lower, double upper);

}  // namespace crv
