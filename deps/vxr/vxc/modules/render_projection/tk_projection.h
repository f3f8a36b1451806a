#pragma once

// How a window pixel becomes a point on the unit sphere and a position in a
// panorama: an omnidirectional camera (perspective from any distance of the
// sphere centre), the general Panini projection, and the two window
// projections built from them.

#include <array>

#include "Utils/camfx_api.h"
#include "render_projection/render_buffer.h"

namespace vxc {

using TkVec3 = std::array<float, 3>;
using TkMat4 = std::array<float, 16>;  // column-major

struct PerspectiveCamera {
  float fov = 49.f;
  float distance = 1.f;
  float aspect = 16.f / 9.f;
  TkVec3 position{0.f, 0.f, 1.f};
  TkVec3 front{0.f, 0.f, -1.f};
  TkVec3 up{0.f, 1.f, 0.f};
  TkVec3 right{1.f, 0.f, 0.f};
  cv::Point2f size{1.f, 1.f};
  TkQuat rotation;

  CAMFX_API void SetRoation(const TkQuat& q);
};

class CAMFX_API ITkBasicProjection {
 public:
  virtual ~ITkBasicProjection() = default;
  // Window pixel (column, row) to a point on the unit sphere; false leaves
  // `out` as it was.
  virtual bool BackProject(float x, float y, TkVec3& out) const = 0;
};

class CAMFX_API TkOmniProjection : public ITkBasicProjection {
 public:
  TkOmniProjection();
  TkOmniProjection(float fovDeg, float distance, int width, int height);
  explicit TkOmniProjection(const PerspectiveCamera& camera);
  bool BackProject(float x, float y, TkVec3& out) const override;

  float fov = -1.f;
  float distance = -1.f;
  TkVec3 eye{0.f, 0.f, 0.f};
  cv::Point dstSize{1, 1};
  TkMat4 invProj{};
  TkMat4 invView{};

 private:
  void Build(float fovRad, float aspect, const TkVec3& target, const TkVec3& up);
};

class CAMFX_API TkPaniniProjection : public ITkBasicProjection {
 public:
  TkPaniniProjection() = default;
  TkPaniniProjection(float fovDeg, float distance, int width, int height);
  explicit TkPaniniProjection(const PerspectiveCamera& camera);
  bool BackProject(float x, float y, TkVec3& out) const override;

  float fov = -1.f;
  float distance = -1.f;
  cv::Point2d dstSize{0.0, 0.0};
  cv::Point2d center{0.0, 0.0};
  cv::Point2d focal{1.0, 1.0};
  cv::Point2d invFocal{1.0, 1.0};
};

// What the GPU kernels need of a window projection.
struct TkInnerProjectParam {
  float center[2];
  float focal[2];
  float invFocal[2];
  float invProj[16];
  float invView[16];
  float eye[3];
};

class CAMFX_API ITkRenderProjection {
 public:
  virtual ~ITkRenderProjection() = default;
  virtual void UpdateParam(const TkRenderProjectParam& param) = 0;
  virtual const TkRenderProjectParam& GetParam() const = 0;
  virtual cv::Point2f CalculateUV(float x, float y) const = 0;
};

// Positions in pixels of an equirectangular source.
class CAMFX_API TkEqui2PlaneProjection : public ITkRenderProjection {
 public:
  TkEqui2PlaneProjection(float width, float height);
  void UpdateParam(const TkRenderProjectParam& param) override;
  const TkRenderProjectParam& GetParam() const override { return param_; }
  cv::Point2f CalculateUV(float x, float y) const override;
  TkInnerProjectParam GetInnerParam() const;

  static TkVec3 Slerp(const TkVec3& start, const TkVec3& end, float ratio);

  cv::Point mapSize_;
  TkRenderProjectParam param_;
  TkOmniProjection omni_;
  TkPaniniProjection panini_;
};

// Positions normalised to 0..1 of a panorama, for the fisheye renderers.
class CAMFX_API TkFisheyeEqui2PlaneProjection : public ITkRenderProjection {
 public:
  TkFisheyeEqui2PlaneProjection(float width, float height);
  void UpdateParam(const TkRenderProjectParam& param) override;
  const TkRenderProjectParam& GetParam() const override { return param_; }
  cv::Point2f CalculateUV(float x, float y) const override;
  TkInnerProjectParam GetInnerParam() const;

  cv::Point mapSize_;
  TkRenderProjectParam param_;
  TkOmniProjection omni_;
  TkPaniniProjection panini_;
};

}  // namespace vxc
