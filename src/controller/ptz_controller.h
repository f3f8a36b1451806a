#pragma once

#include <QtCore/QObject>

#include <functional>
#include <memory>

#include "utilities/helper/preset_records.h"

namespace Rureva {

class CameraCorv;

// Pan, tilt and zoom of the active camera for the interface, the hotkeys
// and the remote-control page. Holds no values of its own: reads and
// forwards to the active camera, and re-emits its change signals.
class PtzController : public QObject {
  Q_OBJECT
  Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
  Q_PROPERTY(double hostPTZX READ hostPTZX WRITE setHostPTZX NOTIFY hostPTZXChanged)
  Q_PROPERTY(double hostPTZY READ hostPTZY WRITE setHostPTZY NOTIFY hostPTZYChanged)
  Q_PROPERTY(double pitch READ pitch WRITE setPitch NOTIFY pitchChanged)
  Q_PROPERTY(double roll READ roll WRITE setRoll NOTIFY rollChanged)
  Q_PROPERTY(double minRoll READ minRoll CONSTANT)
  Q_PROPERTY(double maxRoll READ maxRoll CONSTANT)
  Q_PROPERTY(bool enablePanTilt READ enablePanTilt NOTIFY enablePanTiltChanged)
  Q_PROPERTY(bool enableZoom READ enableZoom NOTIFY enableZoomChanged)

 public:
  explicit PtzController(QObject* parent = nullptr);

  void setCamera(std::shared_ptr<CameraCorv> camera);

  // Preset scenes: the camera's current position (also kept in the camera's
  // firmware slot `index` when it keeps presets), freeing that slot, and
  // moving back to a stored position. A default record without a camera.
  PTZInfo addCurrentPTZInfo(int index, const QString& name);
  PTZInfo updateCurrentPTZInfo(int index, const QString& name);
  // addCurrentPTZInfo without waiting for the camera: `then` gets the record
  // on `context`'s thread once the camera answered (an empty record without
  // a camera, or when it went).
  void RequestCurrentPTZInfo(int index, const QString& name, QObject* context, std::function<void(PTZInfo)> then);
  void deletePTZInfo(int index);
  void usePTZInfo(const PTZInfo& info, bool flag);

  double zoom() const;
  double hostPTZX() const;
  double hostPTZY() const;
  double pitch() const;
  double roll() const;
  double minRoll() const;
  double maxRoll() const;
  bool enablePanTilt() const;
  bool enableZoom() const;

  Q_INVOKABLE void setZoom(double zoom);
  Q_INVOKABLE void setHostPTZX(double x);
  Q_INVOKABLE void setHostPTZY(double y);
  Q_INVOKABLE void setPitch(double v);
  Q_INVOKABLE void setRoll(double value);
  Q_INVOKABLE void reduceZoom(double reduce_v);
  Q_INVOKABLE void addZoom(double add_v);
  Q_INVOKABLE void dragMovePanTilt(double pan_offset, double tilt_offset);
  Q_INVOKABLE void dragDropTransition();
  Q_INVOKABLE void setHostPTZ();
  Q_INVOKABLE void movePanTilt(double pan_speed, double tilt_speed, bool is_h5);
  Q_INVOKABLE void movePanTilt(double pan_speed, double tilt_speed) { movePanTilt(pan_speed, tilt_speed, false); }
  Q_INVOKABLE void addPanTilt(double pan, double tilt, bool is_h5);
  Q_INVOKABLE void addPanTilt(double pan, double tilt) { addPanTilt(pan, tilt, false); }
  Q_INVOKABLE void setPanTilt(long pan, long tilt, bool is_h5);
  Q_INVOKABLE void setPanTilt(long pan, long tilt) { setPanTilt(pan, tilt, false); }
  Q_INVOKABLE void resetPTZ(bool is_h5);
  Q_INVOKABLE void resetPTZ() { resetPTZ(false); }

 signals:
  void zoomChanged();
  void hostPTZXChanged();
  void hostPTZYChanged();
  void pitchChanged();
  void rollChanged();
  void enablePanTiltChanged();
  void enableZoomChanged();

 private:
  std::weak_ptr<CameraCorv> camera_;
};

}  // namespace Rureva
