#pragma once

// A perspective camera that orbits the centre of a cube map: turns a pixel
// of an equi-angular cube-map frame into a viewing ray and projects rays
// into normalised device coordinates of the camera.

#include <opencv2/core.hpp>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Utils/camfx_api.h"

namespace vxb {

// A face of the cube, by its axis in the cube's own frame.
enum CubemapDirection : int32_t {
  kCubemapPosY = 1,
  kCubemapNegY = 2,
  kCubemapNegX = 3,
  kCubemapPosX = 4,
  kCubemapPosZ = 5,
  kCubemapNegZ = 6,
};

// The equi-angular face coordinate x (in -0.5..0.5) as the plain cube
// coordinate; 200 (x unchanged) outside +-pi/2.
CAMFX_API int EAC(float& x);
// Undoes the equi-angular encoding of a ray on face `dir`; 200 for an
// undefined face.
CAMFX_API int EACProcess(cv::Vec3f& ray, const CubemapDirection& dir);

class CAMFX_API PerspectiveProjection {
 public:
  PerspectiveProjection() = default;

  void SetRotation(const glm::quat& q);
  glm::mat4 getViewMatrix() const;
  glm::mat4 getProjectionMatrix() const;
  glm::vec2 Project(const glm::vec3& v) const;
  int Project(const cv::Vec3f& ray, cv::Point2d& out) const;
  // A pixel of the 3264 x 2176 cube-map frame as a unit ray in the camera's
  // frame; 200 for a point outside every face.
  int CalculateRay(const cv::Point2d& point, cv::Vec3f& ray) const;

  float fov_ = 0.8552113f;  // vertical, radians (49 degrees)
  float distance_ = 1.0f;
  float aspect_ = 16.0f / 9.0f;
  glm::vec3 position_{0.0f, 0.0f, 1.0f};
  glm::vec3 front_{0.0f, 0.0f, -1.0f};
  glm::vec3 up_{0.0f, 1.0f, 0.0f};
  glm::vec3 right_{1.0f, 0.0f, 0.0f};
  glm::quat rotation_{1.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace vxb
