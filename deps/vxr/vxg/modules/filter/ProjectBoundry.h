/*
 * Relates a rendered view to one or two source lenses and answers how far that view may turn, or
 * how wide it may open, before its border leaves the valid lens image. The base class owns the
 * source side (lenses, rotations, limits) together with the checks and refinements, while the
 * three subclasses supply the destination projection through the pure virtual methods. A
 * back-mapped point travels from view position to ray, through the combined rotation, into the
 * lens and out as a source position. Configure both the source and the destination before asking
 * for mappings or checks, since fresh objects carry only defaults and empty lens pointers.
 * Rotation limits are stored values, so reading them recomputes nothing.
 */
#pragma once

#include "Utils/camfx_api.h"
#include "common/mem_stream.h"
#include "geometry/internal/geometry_wapper.h"
#include "geometry/internal/projections.h"
#include "lens/OffsetParser.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Helpers of the boundary classes that a program never calls.
#define CRV_BOUNDARY_PRIVATE __attribute__((visibility("hidden")))

namespace crv {

// Direction of the rolling shutter: exposure follows the column
// (HORIZONTAL) or the row (any other value).
enum class SweepMode : unsigned char { HORIZONTAL = 0, VERTICAL = 1 };

using OrientationFunction = std::function<Eigen::Quaterniond(double)>;

// Relates a destination view (perspective, Panini or stereographic) to one
// or two source lenses and decides whether a turned view still comes from
// the valid area of the lens image.
class CAMFX_API ProjectBoundry {
 public:
  using Out = mem_ostream<std::integral_constant<bool, true>>;
  using In = mem_istream<std::integral_constant<bool, true>>;

  // The numbers are explicit, and a zero-initialised value selects STEREOSCOPIC, not PERSPECTIVE.
  enum eProjectType { STEREOSCOPIC = 0, PERSPECTIVE = 1, PANINI = 2 };

  // The result is held through the base class, so methods that are not virtual there, such as
  // UpdateRotateThreshold, can be reached only after a cast to the concrete view.
  static std::shared_ptr<ProjectBoundry> create(eProjectType type);

  ProjectBoundry();
  explicit ProjectBoundry(std::shared_ptr<ProjectBoundry> other);
  virtual ~ProjectBoundry();

  // The vector's length is known only at run time and each view interprets it in its own override,
  // so the caller has to know which projection it is configuring.
  virtual bool setDestParameters(const Eigen::VectorXd& params) = 0;
  virtual bool setDestFov(double hfov) = 0;
  // Has no result, unlike setDestFov, so a caller that needs a success flag has to use that one.
  virtual void updateDestFov(double hfov) = 0;
  // Not const, so it cannot be called through a const reference, although the overrides below only
  // return a stored field. The perspective view keeps the base version.
  virtual double GetProjectDistance();
  virtual Eigen::Vector2d GetDestinateResolution() const = 0;
  virtual Eigen::Vector2d GetProjectAreaOffBoundry(const Eigen::Quaterniond& q) const;
  // The orientation varies during the exposure here, so it is described by f, a function of one
  // double, rather than by a single quaternion. None of the views below override it: a new
  // projection inherits this and the other non-pure methods once it supplies the pure virtual
  // ones.
  virtual Eigen::Vector2d GetProjectAreaOffBoundry(const Eigen::Quaterniond& base, const Eigen::Quaterniond& first,
                                                   double t0, double sweep, SweepMode mode,
                                                   const OrientationFunction& f) const;
  // The largest turn about axis, between lo and hi, that keeps the view inside.
  virtual double CalcAnisotropicRotateThreshold(const Eigen::Vector3d& axis, double lo, double hi) const;
  // Maps from the view back to the source, with the result in src. Test the returned bool before
  // using src, because the interface promises nothing about its contents on false.
  virtual bool BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const = 0;
  virtual bool BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const = 0;
  virtual bool MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst, const Eigen::Quaterniond& q) const = 0;
  // Takes lineTime where the boundary checks take sweep. Both are plain doubles, so the compiler
  // will not notice when one is passed for the other.
  virtual bool RSBackMapPoint(const Eigen::Vector2d& dst, double t0, double lineTime, SweepMode mode,
                              Eigen::Vector2d& src, const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                              const OrientationFunction& f) const;
  virtual bool RSBackMapPoint1(const Eigen::Vector2d& dst, double t0, double lineTime, SweepMode mode,
                               Eigen::Vector2d& src, const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                               const OrientationFunction& f) const;
  virtual std::pair<double, double> GetDestinateFov() const = 0;
  virtual double GetDestinateDiagFov() const = 0;
  // Not const: treat the call as one that may change the destination state, and do not run it on
  // an object that other threads are reading.
  virtual double GetMaxHFovWithBoundry(const Eigen::Quaterniond& q, double minFov, double maxFov) = 0;
  virtual Eigen::Vector2d DestProject(const Eigen::Vector3d& dir) const = 0;
  virtual Eigen::Vector3d DestBackProject(const Eigen::Vector2d& p) const = 0;
  virtual double GetMaxValidDstFov() const;
  virtual double getMaxAvailableFovOf360GravityCalib() const = 0;
  virtual bool achive(Out& out) const;
  virtual bool load(In& in);
  virtual bool loadIgnoreHeader(In& in);

  // Source side.
  bool setOffsetString(const std::string& offset, bool withOffsetRotation);
  // Static, so an offset string can be examined before any boundary exists; getOffsetRotate
  // instead returns the value stored in an object.
  static int checkOffsetRotate(const std::string& offset);
  int getOffsetRotate() const { return offsetRotate_; }
  bool setSourceParameters(const CorvanaLens::CameraParams& p);
  Eigen::Vector2d GetSourceResolution() const;
  void UpdateMaxResidentBoundry();
  // Keeps 5 percent below the stored threshold. With the default of 1.3963 rad (80 degrees) it
  // returns about 1.3265 rad, or 76 degrees, while the maximum getter below returns its field
  // unscaled.
  double getMinimalRotateThreshold() const { return 0.95 * rotateThreshold_; }
  double getMaxinalRotatThreshold() const { return maxRotateThreshold_; }
  // A fixed pi/4, or 45 degrees, that does not follow rotateThreshold_: lowering the stored
  // threshold leaves this limit as it is.
  double getIsotropicConstrainThreshold() const { return 0.7853981633974483; }
  Eigen::Quaterniond GetRefinedQuaternionWithinIsotropicBoundry(const Eigen::Quaterniond& q) const;
  double GetRoll() const;
  int getSourceLayout() const { return sourceLayout_; }
  // Whether the view can turn a quarter turn about the lens's gravity axis:
  // in quarter-degree steps, or by the largest turn about that axis.
  bool if360GravityCalibAvailable() const;
  bool if360GravityCalibAvailable2() const;
  // An angle between lo and hi about axis at which the view is out, hi when
  // there is none.
  double checkIfInMonoBoundry(double lo, double hi, const Eigen::Vector3d& axis) const;
  // How much further the view q may turn about dir while keeping clearance.
  double GetRefinedRotAngleWithinBoundryByDirection(const Eigen::Quaterniond& q, const Eigen::Vector3d& dir) const;
  // q pulled back towards the identity along its own axis until it fits.
  Eigen::Quaterniond GetRefinedQuaternionWithinBoundry(const Eigen::Quaterniond& q) const;
  // Takes the margin from the caller. Working along the rotation's own axis keeps the direction of
  // the turn and changes only its size: a 40 degree turn may become 25 degrees about the same
  // axis, but not a turn about another one.
  Eigen::Quaterniond GetRefinedQuaternionWithinBoundry2(const Eigen::Quaterniond& q, double margin) const;
  // The view turned so that its axis v points to t, as far as the boundary allows.
  Eigen::Quaterniond RefineQuaternionAlongPitchAndYaw(const Eigen::Quaterniond& qCam, const Eigen::Quaterniond& qView,
                                                      const Eigen::Vector3d& t, const Eigen::Vector3d& v);
  // The view turned about its axis relative to the camera until it fits.
  Eigen::Quaterniond RefineQuaternionAlongRoll(const Eigen::Quaterniond& qCam, const Eigen::Quaterniond& qView);
  // The turn from a towards c, limited to largest and to what keeps b inside.
  Eigen::Quaterniond RefineQuaternionWithHorizonRectification(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                                              const Eigen::Quaterniond& c, double lo,
                                                              double largest) const;
  // Whether the smallest field of view of lens 0 exceeds the view's diagonal.
  bool IfOutOfBdInCertainRotAngle() const;

  bool isStrictInSourceImage(const Eigen::Vector2d& p) const;
  bool isStrictInSourceImage1(const Eigen::Vector2d& p) const;
  bool isInSourceImage(const Eigen::Vector2d& p) const;
  bool isInSourceImage1(const Eigen::Vector2d& p) const;

  Eigen::Vector2d GetProposedCropSize(double pitch, double yaw, int unused) const;
  double GetMaxHorizonFovGivenRoll(double roll);

  // Boundary checks: true when some border point of the view leaves the
  // valid source area.
  bool checkIfOutOfBoundry(const Eigen::Quaterniond& q) const;
  bool checkIfOutOfBoundry(const Eigen::Quaterniond& q, double maxRowOffset, double scaleRatio) const;
  // maxSpan is a Vector2d, which is what separates this overload from the one above with two
  // doubles; the remaining overloads combine the same optional limits.
  bool checkIfOutOfBoundry(const Eigen::Quaterniond& q, const Eigen::Vector2d& maxSpan) const;
  bool checkIfOutOfBoundry(const Eigen::Quaterniond& q, const Eigen::Vector2d& maxSpan, double maxRowOffset,
                           double scaleRatio) const;
  // Rolling-shutter form: fA and fB replace the fixed quaternion. Both must hold a callable, since
  // invoking an empty std::function throws std::bad_function_call.
  bool checkIfOutOfBoundry(double t0, double sweep, SweepMode mode, const OrientationFunction& fA,
                           const OrientationFunction& fB) const;
  // Four doubles stand side by side, the two limits first and the timing after them. Swapped
  // arguments still compile, so check the order at each call.
  bool checkIfOutOfBoundry(double maxRowOffset, double scaleRatio, double t0, double sweep, SweepMode mode,
                           const OrientationFunction& fA, const OrientationFunction& fB) const;
  bool checkIfOutOfBoundry(const Eigen::Vector2d& maxSpan, double t0, double sweep, SweepMode mode,
                           const OrientationFunction& fA, const OrientationFunction& fB) const;
  bool checkIfOutOfBoundry(const Eigen::Vector2d& maxSpan, double maxRowOffset, double scaleRatio, double t0,
                           double sweep, SweepMode mode, const OrientationFunction& fA,
                           const OrientationFunction& fB) const;
  // qB is a non-const reference, so it needs a named variable and its value should be treated as
  // possibly changed after the call. Pass a copy if the original is still needed; the Strict and
  // Final forms share this signature.
  bool checkIfOutOfBoundry(const Eigen::Quaterniond& qA, Eigen::Quaterniond& qB, double t0, double sweep,
                           SweepMode mode, const OrientationFunction& f) const;
  bool checkIfOutOfBoundryStrict(const Eigen::Quaterniond& qA, Eigen::Quaterniond& qB, double t0, double sweep,
                                 SweepMode mode, const OrientationFunction& f) const;
  bool checkIfOutOfBoundryFinal(const Eigen::Quaterniond& qA, Eigen::Quaterniond& qB, double t0, double sweep,
                                SweepMode mode, const OrientationFunction& f) const;

  std::vector<Eigen::Vector2d> GetBoundryPoints(double t0, double sweep, SweepMode mode,
                                                const OrientationFunction& fA, const OrientationFunction& fB) const;
  // Delivers its points through out and is not const, whereas GetBoundryPoints returns a new
  // vector and can be used on a const boundary.
  void CalculateBackMapBoundry(int n, std::vector<Eigen::Vector2d>& out, double t0, double sweep, SweepMode mode,
                               const OrientationFunction& fA, const OrientationFunction& fB);
  void calSrcBordrInDst(const OrientationFunction& fA, const OrientationFunction& fB, int n, double t,
                        std::vector<double>& radii, std::vector<Eigen::Vector2d>& dst) const;

 protected:
  // Only declared here, which is enough because runCheck takes it by reference. Its contents can
  // therefore change without touching this header or recompiling its users.
  struct Check;
  // Protected yet hidden from the library's exported symbols: a subclass built in another shared
  // library can compile a call to it but will fail to link. The same holds for the other helpers
  // marked this way.
  CRV_BOUNDARY_PRIVATE bool runCheck(const Check& c) const;
  CRV_BOUNDARY_PRIVATE double lineTime(double sweep, SweepMode mode) const;
  // lens rotation ⊗ q ⊗ render centre ⊗ roll ⊗ conj(snapped)
  CRV_BOUNDARY_PRIVATE Eigen::Quaterniond chain(const Eigen::Quaterniond& lens, const Eigen::Quaterniond& q) const;
  // Sets the threshold of a boundary whose layout gives no measure.
  CRV_BOUNDARY_PRIVATE void reduceRotateThreshold();
  CRV_BOUNDARY_PRIVATE Eigen::Quaterniond refineAlongAxis(const Eigen::Quaterniond& q, double margin) const;

  // Both pointers start empty. Copying a boundary with the implicit copy constructor copies the
  // pointers, so the two objects then share the same lens objects.
  std::shared_ptr<GeometryWrapperBase> lens0_;
  std::shared_ptr<GeometryWrapperBase> lens1_;
  int32_t reserved_ = -1;
  // The rotations start as identity, so with defaults the product in chain reduces to q itself.
  // Quaternion products do not commute: applied to a vector, that product acts from right to left,
  // the conjugated snapped rotation first and the lens rotation last, so the factors cannot be
  // reordered.
  Eigen::Quaterniond lens0Rotation_ = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond lens1Rotation_ = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond snappedRotation_ = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond rollRotation_ = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond renderCenterRotation_ = Eigen::Quaterniond::Identity();
  // These defaults make sense only as degrees, unlike the rotation thresholds, which are radians.
  // The horizontal and vertical values are 0.75 and 1.25 times 150, giving 112.5 and 187.5.
  double fov0_ = 150.0, hfov0_ = 112.5, vfov0_ = 187.5;
  double fov1_ = 150.0, hfov1_ = 112.5, vfov1_ = 187.5;
  // The largest finite double, so until a real radius is stored, a comparison against it excludes
  // no finite distance.
  double validRadius0_ = 1.7976931348623157e308;
  double validRadius1_ = 1.7976931348623157e308;
  int32_t sourceLayout_ = 1;
  double areaTolerance_ = 0.08;
  int32_t offsetRotate_ = 0;
  Eigen::Quaterniond outputRotation_ = Eigen::Quaterniond::Identity();
  int32_t outputRotationFlag_ = 1;
  Eigen::Vector2d maxResidentBoundry_ = Eigen::Vector2d::Zero();
  // Radians; both limits start at 80 degrees. The inline getters above are compiled into their
  // callers, so moving or resizing fields in this class means rebuilding everything that includes
  // the header.
  double rotateThreshold_ = 1.3962634015954636;
  double maxRotateThreshold_ = 1.3962634015954636;
  Eigen::Vector2d sourceCenter_ = Eigen::Vector2d::Zero();
  Eigen::Vector2d destCenter_ = Eigen::Vector2d::Zero();
  double marginRatio_ = 0.01;
};

// A rectilinear destination view.
class CAMFX_API PerspectiveProjectBoundry : public ProjectBoundry {
 public:
  PerspectiveProjectBoundry() = default;
  bool setDestParameters(const Eigen::VectorXd& params) override;
  bool setDestFov(double hfov) override;
  void updateDestFov(double hfov) override;
  Eigen::Vector2d GetDestinateResolution() const override;
  bool BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const override;
  bool BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const override;
  bool MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst, const Eigen::Quaterniond& q) const override;
  std::pair<double, double> GetDestinateFov() const override;
  double GetDestinateDiagFov() const override;
  double GetMaxHFovWithBoundry(const Eigen::Quaterniond& q, double minFov, double maxFov) override;
  Eigen::Vector2d DestProject(const Eigen::Vector3d& dir) const override;
  Eigen::Vector3d DestBackProject(const Eigen::Vector2d& p) const override;
  // Constant zero, whatever the current field of view; the other two views compute their own
  // answer.
  double getMaxAvailableFovOf360GravityCalib() const override { return 0.0; }
  // Not virtual, and each view declares its own, so a call is resolved by the static type of the
  // object.
  bool UpdateRotateThreshold();

 private:
  CRV_BOUNDARY_PRIVATE void focal(double half);
  double fx_ = 1.0, fy_ = 1.0, ifx_ = 1.0, ify_ = 1.0;
  Eigen::Vector2d center_{0.5, 0.5};
};

namespace internal {

// General stereographic view: projection centre d sphere radii behind the
// sphere centre.
struct CAMFX_API StereographicProjection {
  // The image radius grows as sin(a) / (d + cos(a)) for a ray at angle a from the axis. With d = 1
  // this is tan(a / 2), which gives 1 at 90 degrees; with d = 0 it is tan(a), a rectilinear view.
  // For d between 0 and 1 the denominator reaches zero at cos(a) = -d, so d = 0.5 can only show
  // rays less than 120 degrees off the axis.
  double fx = 1.0, ifx = 1.0, fy = 1.0, ify = 1.0, d = 1.0;
  Eigen::Vector2d center{0.5, 0.5};
  bool achive(ProjectBoundry::Out& out) const;
  bool load(ProjectBoundry::In& in);
};

}  // namespace internal

// Keeps its projection in view_, which the base class cannot reach; this is why it overrides
// saving and both ways of loading, where the perspective view does not.
class CAMFX_API PaniniProjectBoundry : public ProjectBoundry {
 public:
  PaniniProjectBoundry() = default;
  bool setDestParameters(const Eigen::VectorXd& params) override;
  bool setDestFov(double hfov) override;
  void updateDestFov(double hfov) override;
  double GetProjectDistance() override { return view_.d; }
  Eigen::Vector2d GetDestinateResolution() const override;
  bool BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const override;
  bool BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const override;
  bool MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst, const Eigen::Quaterniond& q) const override;
  std::pair<double, double> GetDestinateFov() const override;
  double GetDestinateDiagFov() const override;
  double GetMaxHFovWithBoundry(const Eigen::Quaterniond& q, double minFov, double maxFov) override;
  Eigen::Vector2d DestProject(const Eigen::Vector3d& dir) const override;
  Eigen::Vector3d DestBackProject(const Eigen::Vector2d& p) const override;
  double GetMaxValidDstFov() const override;
  double getMaxAvailableFovOf360GravityCalib() const override;
  // Saving and loading have to agree on the fields and their order, so a change here needs the
  // same change in the loaders.
  bool achive(Out& out) const override;
  bool load(In& in) override;
  bool loadIgnoreHeader(In& in) override;
  bool UpdateRotateThreshold();

 private:
  // Reports failure through its result, which DestBackProject cannot do because it returns only a
  // vector. The same applies to project and DestProject.
  CRV_BOUNDARY_PRIVATE bool backDir(const Eigen::Vector2d& p, Eigen::Vector3d& dir) const;
  CRV_BOUNDARY_PRIVATE bool project(const Eigen::Vector3d& dir, Eigen::Vector2d& p) const;
  CRV_BOUNDARY_PRIVATE void focal(double half);
  CRV_BOUNDARY_PRIVATE void setFov(double hfov);
  internal::PaniniProjection view_;
};

// Uses the general stereographic model above, so the projection distance it reports is the d of
// that model.
class CAMFX_API StereoscopicProjectBoundry : public ProjectBoundry {
 public:
  StereoscopicProjectBoundry() = default;
  bool setDestParameters(const Eigen::VectorXd& params) override;
  bool setDestFov(double hfov) override;
  void updateDestFov(double hfov) override;
  double GetProjectDistance() override { return proj_.d; }
  Eigen::Vector2d GetDestinateResolution() const override;
  bool BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const override;
  bool BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const override;
  bool MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst, const Eigen::Quaterniond& q) const override;
  std::pair<double, double> GetDestinateFov() const override;
  double GetDestinateDiagFov() const override;
  double GetMaxHFovWithBoundry(const Eigen::Quaterniond& q, double minFov, double maxFov) override;
  Eigen::Vector2d DestProject(const Eigen::Vector3d& dir) const override;
  Eigen::Vector3d DestBackProject(const Eigen::Vector2d& p) const override;
  double GetMaxValidDstFov() const override;
  double getMaxAvailableFovOf360GravityCalib() const override;
  bool achive(Out& out) const override;
  bool load(In& in) override;
  bool loadIgnoreHeader(In& in) override;
  bool UpdateRotateThreshold();

 private:
  // One number is enough because a stereographic view is symmetric about its axis: the angle of a
  // ray depends only on its distance from the image centre. A Panini view lacks this symmetry, so
  // its counterpart takes a whole point.
  CRV_BOUNDARY_PRIVATE double angle(double r) const;
  CRV_BOUNDARY_PRIVATE void focal(double half);
  CRV_BOUNDARY_PRIVATE void setFov(double hfov);
  internal::StereographicProjection proj_;
};

}  // namespace crv
