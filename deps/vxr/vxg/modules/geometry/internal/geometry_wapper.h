/*
 * Declares the interface through which callers use a lens model, and the template that adapts a
 * concrete projection class to it. The adapter holds its projection through a shared pointer and
 * forwards each virtual call, so a projection class needs matching members but no common base with
 * virtual functions. The static create functions choose the concrete class; after that the caller
 * sees only the base type.
 */
#pragma once

#include "Utils/camfx_api.h"
#include "common/mem_stream.h"
#include "lens/OffsetParser.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <string>

namespace crv {

// A lens geometry model: directions in the camera frame (z forward, x
// right, y down) to pixels of one lens image and back.
class CAMFX_API GeometryWrapperBase {
 public:
  using Out = mem_ostream<std::integral_constant<bool, true>>;
  using In = mem_istream<std::integral_constant<bool, true>>;

  virtual ~GeometryWrapperBase();
  // The copy owns its own projection, so rescaling or flipping it leaves the source model as it
  // was.
  virtual std::shared_ptr<GeometryWrapperBase> clone() const = 0;
  // Rescales centre and focal lengths along with the size, relative to the current resolution,
  // which must therefore be set first.
  virtual void resetResolution(double width, double height) = 0;
  virtual bool BackProject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const = 0;
  virtual bool Project(const Eigen::Vector3d& point, Eigen::Vector2d& pixel) const = 0;
  virtual Eigen::Vector2d getResolution() const = 0;
  virtual Eigen::Vector2d getCenter() const = 0;
  virtual void setFlip(bool flip) = 0;
  // Takes the full angle in radians; the projections halve it themselves.
  virtual void setMaxValidFov(double fov) = 0;
  virtual bool achive(Out& out) const = 0;
  // Expects the model name at the front and returns false when it belongs to another model.
  virtual bool load(In& in) = 0;
  // For a stream whose name has already been read, as create(In&) does to pick the class.
  virtual bool loadIgnoreHeader(In& in) = 0;

  // An empty pointer for a type without a model.
  static std::shared_ptr<GeometryWrapperBase> create(const Eigen::VectorXd& params,
                                                     CorvanaLens::CAMERAMODLETYPE type);
  // Throws std::runtime_error on an archive that ends early.
  static std::shared_ptr<GeometryWrapperBase> create(In& in);
  // The result suits create(params, type) only when the coefficient count in p matches what that
  // type reads.
  static Eigen::VectorXd fromCameraParams(const CorvanaLens::CameraParams& p);

  double getFovFromRadius(double radius) const;
  double getHorizonalFov() const;
  double getVerticalFov() const;
  double getDialogFov() const;
  // Unlike the three functions above, which return full angles, this takes a half angle, as
  // getFovFromRadius returns one.
  double getRadiusFromFov(double halfAngle) const;
};

template <typename P>
class GeometryWrapper : public GeometryWrapperBase {
 public:
  explicit GeometryWrapper(std::shared_ptr<P> projection) : projection_(std::move(projection)) {}
  std::shared_ptr<GeometryWrapperBase> clone() const override {
    // Copies the projection object itself; copying just the pointer would let both wrappers change
    // one model.
    return std::make_shared<GeometryWrapper<P>>(std::make_shared<P>(*projection_));
  }
  void resetResolution(double width, double height) override { projection_->rescale(width, height); }
  bool BackProject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const override {
    return projection_->BackProject(pixel, ray);
  }
  bool Project(const Eigen::Vector3d& point, Eigen::Vector2d& pixel) const override {
    return projection_->Project(point, pixel);
  }
  Eigen::Vector2d getResolution() const override { return projection_->resolution; }
  Eigen::Vector2d getCenter() const override { return projection_->center; }
  // Stored as a sign so that the pixel mapping can multiply by it instead of branching.
  void setFlip(bool flip) override { projection_->flip = flip ? -1.0 : 1.0; }
  void setMaxValidFov(double fov) override { projection_->setMaxValidFov(fov); }
  bool achive(Out& out) const override { return projection_->achive(out); }
  bool load(In& in) override { return projection_->load(in); }
  bool loadIgnoreHeader(In& in) override { return projection_->loadIgnoreHeader(in); }
  // Gives direct access to the wrapped object: a change made here shows in later calls through the
  // interface. A caller that alters focal must update invFocal too.
  P& projection() { return *projection_; }

 private:
  std::shared_ptr<P> projection_;
};

}  // namespace crv
