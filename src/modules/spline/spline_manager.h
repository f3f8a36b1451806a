#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;

struct ExpouseCurve;
namespace uvc {
class UVCCameraExtendController;
}

namespace Rureva {

class ControlPoint;
class Spline;

// What the exposure-curve editor needs of a camera. The camera object
// implements it; the editor never owns a camera.
class CurveCamera {
 public:
  virtual ~CurveCamera() = default;
  virtual QString serialNum() const = 0;
  virtual QString displayName() const = 0;
  virtual bool autoExposure() const = 0;
  // Null when the camera has no vendor extension unit.
  virtual std::shared_ptr<uvc::UVCCameraExtendController> GetUVCExtCamera() const = 0;
  // A user edit of the curve leaves the selected preset scene: the camera
  // emits its presetSceneCancelSelected signal.
  virtual void CancelPresetSceneSelection() = 0;
  // Sends a curve record and logs a failure. Here on the calling thread; a
  // camera with a device worker sends it there.
  virtual void SendExposureCurve(const ExpouseCurve& record);
};

// The exposure-curve editor of the active camera: keeps the control points,
// samples the curve for the view, turns it into the camera's 256-entry curve
// record and keeps the points per camera in "<serial>_curve.json".
// Lives on the application's main thread.
class SplineManager : public QObject {
  Q_OBJECT

 public:
  enum ClearType { Control = 0, Line = 1 };

  // The active camera, or null while none is active. The camera controller
  // installs it once at start-up.
  using ActiveCameraSource = std::function<CurveCamera*()>;
  static void SetActiveCameraSource(ActiveCameraSource source);

  static SplineManager* Singleton();

  explicit SplineManager(QObject* parent = nullptr);
  ~SplineManager() override;

  Q_INVOKABLE QList<Rureva::ControlPoint*> getControlPoint() const { return control_points_; }
  Q_INVOKABLE QList<Rureva::ControlPoint*> getLinePoint() const { return line_points_; }
  Q_INVOKABLE void controlPointMoved(int index, float x, float y);
  Q_INVOKABLE void updateCoordinateAxisSize(int w, int h);
  Q_INVOKABLE void addControlPoint(float x, float y);
  Q_INVOKABLE void delControlPoint(int index);
  Q_INVOKABLE void resetControlPoint();

  // Loads, shows and sends the active camera's stored curve. The record
  // takes the auto-exposure state from the camera, not from the flag.
  void InitSpline(bool autoExposure);
  void SetPresetScenceCurve(const std::vector<QPointF>& points);
  // Writes the identity curve into the file of `serial`; the editor stays.
  void ResetControlCurve(const QString& serial);
  // The camera's stored points, the identity when the file has fewer than
  // two; empty for a null camera. Safe on any thread. A file with a point
  // outside the unit square (or not a number) is renamed to
  // "<file>.damaged" and yields no points.
  static std::vector<QPointF> GetCurrentCurve(CurveCamera* camera);
  // x0, y0, x1, y1, ... in fixed notation with six decimals.
  std::vector<std::string> GetCurCurve() const;

  static void GetExposureCurvePoint(QList<QPointF>& points, CurveCamera* camera);
  static void MigrateData(CurveCamera* camera);
  void UpdateExposureCurvePoint(const QList<ControlPoint*>& points, const QString& serial);
  void ClearPoint(ClearType type);
  void ResetControlPoints();
  void UpdateSpline();
  void UpdateLinePoint();
  void SetCurveToCamera();

 signals:
  void pointChanged();

 private:
  static CurveCamera* ActiveCamera();
  void LoadControlPoints(const QList<QPointF>& points);
  void OnSendTimer();
  void NotifyEdited();

  std::shared_ptr<Spline> spline_;
  QList<ControlPoint*> control_points_;
  QList<ControlPoint*> line_points_;
  int axis_width_ = 0;
  int axis_height_ = 0;
  QTimer* send_timer_ = nullptr;
  // A dragged curve still has to reach the camera.
  bool curve_dirty_ = false;
};

}  // namespace Rureva
