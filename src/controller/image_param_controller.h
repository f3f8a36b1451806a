#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>

#include <functional>
#include <memory>

#include "utilities/helper/preset_records.h"

namespace uvc {
class UVCCameraExtendController;
}  // namespace uvc

namespace Rureva {

class CameraCorv;
class ImgFilterManager;

// Image settings of the active camera for the interface and the
// remote-control page: exposure, white balance, picture levels, focus and
// HDR. Holds no values of its own: reads and forwards to the active camera
// and re-emits its change signals.
class ImageParamController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool autoExposure READ autoExposure WRITE setAutoExposure NOTIFY autoExposureChanged)
  Q_PROPERTY(int iso READ iso WRITE setIso NOTIFY isoChanged)
  Q_PROPERTY(int shutter READ shutter WRITE setShutter NOTIFY shutterChanged)
  Q_PROPERTY(float compensation READ compensation WRITE setCompensation NOTIFY compensationChanged)
  Q_PROPERTY(QList<int> isoList READ isoList NOTIFY isoListChanged)
  Q_PROPERTY(QList<qreal> shutterList READ shutterList NOTIFY shutterListChanged)
  Q_PROPERTY(bool autoWhiteBalance READ autoWhiteBalance WRITE setAutoWhiteBalance NOTIFY autoWhiteBalanceChanged)
  Q_PROPERTY(int whiteBalance READ whiteBalance WRITE setWhiteBalance NOTIFY whiteBalanceChanged)
  Q_PROPERTY(int whiteBalanceMin READ whiteBalanceMin NOTIFY whiteBalanceMinChanged)
  Q_PROPERTY(int whiteBalanceMax READ whiteBalanceMax NOTIFY whiteBalanceMaxChanged)
  Q_PROPERTY(double brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
  Q_PROPERTY(double contrast READ contrast WRITE setContrast NOTIFY contrastChanged)
  Q_PROPERTY(double saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
  Q_PROPERTY(double sharpeningLevel READ sharpeningLevel WRITE setSharpeningLevel NOTIFY sharpeningLevelChanged)
  Q_PROPERTY(bool autoFocusChecked READ autoFocusChecked WRITE setAutoFocusChecked NOTIFY autoFocusCheckStateChanged)
  Q_PROPERTY(double manualFocusValue READ manualFocusValue WRITE setManualFocusValueQml NOTIFY manualFocusValueChanged)
  Q_PROPERTY(double minManualFocusValue READ minManualFocusValue NOTIFY minManualFocusValueChanged)
  Q_PROPERTY(double maxManualFocusValue READ maxManualFocusValue NOTIFY maxManualFocusValueChanged)
  Q_PROPERTY(bool hdrChecked READ hdrChecked WRITE setHdrChecked NOTIFY hdrCheckedStateChanged)

 public:
  explicit ImageParamController(QObject* parent = nullptr);

  void setCamera(std::shared_ptr<CameraCorv> camera);

  bool autoExposure() const;
  int iso() const;
  int shutter() const;
  float compensation() const;
  QList<int> isoList() const;
  QList<qreal> shutterList() const;
  bool autoWhiteBalance() const;
  int whiteBalance() const;
  int whiteBalanceMin() const;
  int whiteBalanceMax() const;
  double brightness() const;
  double contrast() const;
  double saturation() const;
  double sharpeningLevel() const;
  bool autoFocusChecked() const;
  double manualFocusValue() const;
  double minManualFocusValue() const;
  double maxManualFocusValue() const;
  bool hdrChecked() const;

  // Property writes pass false for both flags.
  void setAutoExposure(bool on) { setAutoExposure(on, false, false); }
  void setIso(int index) { setIso(index, false, false); }
  void setShutter(int index) { setShutter(index, false, false); }
  void setCompensation(float ev) { setCompensation(ev, false, false); }
  void setAutoWhiteBalance(bool on) { setAutoWhiteBalance(on, false, false); }
  void setWhiteBalance(int kelvin) { setWhiteBalance(kelvin, false, false); }
  void setBrightness(double v) { setBrightness(v, false, false); }
  void setContrast(double v) { setContrast(v, false, false); }
  void setSaturation(double v) { setSaturation(v, false, false); }
  void setSharpeningLevel(double v) { setSharpeningLevel(v, false, false); }
  void setHdrChecked(bool on) { setHdrChecked(on, false); }
  void setManualFocusValueQml(double v) { setManualFocusValue(static_cast<long>(v)); }

  Q_INVOKABLE void setAutoExposure(bool on, bool is_h5, bool apply_preset);
  Q_INVOKABLE void setIso(int index, bool is_h5, bool apply_preset);
  Q_INVOKABLE void setShutter(int index, bool is_h5, bool apply_preset);
  Q_INVOKABLE void setCompensation(float ev, bool is_h5, bool apply_preset);
  Q_INVOKABLE void setAutoWhiteBalance(bool on, bool is_h5, bool apply_preset);
  Q_INVOKABLE void setWhiteBalance(int kelvin, bool is_h5, bool apply_preset);
  Q_INVOKABLE void setBrightness(double v, bool is_h5, bool apply_preset);
  Q_INVOKABLE void setContrast(double v, bool is_h5, bool apply_preset);
  Q_INVOKABLE void setSaturation(double v, bool is_h5, bool apply_preset);
  Q_INVOKABLE void setSharpeningLevel(double v, bool is_h5, bool apply_preset);
  Q_INVOKABLE void setAutoFocusChecked(bool on);
  Q_INVOKABLE void setManualFocusValue(long value);
  Q_INVOKABLE void setHdrChecked(bool on, bool is_h5);

  Q_INVOKABLE void reduceBrightness(double reduce_v);
  Q_INVOKABLE void addBrightness(double add_v);
  Q_INVOKABLE void reduceContrast(double reduce_v);
  Q_INVOKABLE void addContrast(double add_v);
  Q_INVOKABLE void reduceSaturation(double reduce_v);
  Q_INVOKABLE void addSaturation(double add_v);
  Q_INVOKABLE void reduceSharpness(double reduce_v);
  Q_INVOKABLE void addSharpness(double add_v);
  Q_INVOKABLE void resetImageSettings(bool is_h5_reset);
  Q_INVOKABLE void resetImageSettings() { resetImageSettings(false); }
  Q_INVOKABLE bool useImageTemplate(int index);

  // Preset scenes: the image part of a scene. Adding stores the camera's
  // current image settings as its template `index` when the camera keeps
  // templates; the record always carries the exposure curve and focus.
  ImageInfo addCurrentImageInfo(int index, const QString& name);
  ImageInfo updateCurrentImageInfo(int index, const QString& name) { return addCurrentImageInfo(index, name); }
  // addCurrentImageInfo without waiting for the camera: the slot is saved
  // on the camera's device worker, after every request made before it, and
  // `then` gets the record on this object's thread.
  void RequestCurrentImageInfo(int index, const QString& name, std::function<void(ImageInfo)> then);
  void deleteImageInfo(int index);
  void useImageInfo(const ImageInfo& info);

  ImgFilterManager* imageFilter() const { return image_filter_; }
  int addCurrentFilterMode() const;
  int updateCurrentFilterMode() const { return addCurrentFilterMode(); }
  // Applies a preset's filter without cancelling the preset selection.
  void useFilterMode(int mode);

 signals:
  void autoExposureChanged();
  void isoChanged();
  void shutterChanged();
  void compensationChanged();
  void isoListChanged();
  void shutterListChanged();
  void autoWhiteBalanceChanged();
  void whiteBalanceChanged();
  void whiteBalanceMinChanged();
  void whiteBalanceMaxChanged();
  void brightnessChanged();
  void contrastChanged();
  void saturationChanged();
  void sharpeningLevelChanged();
  void autoFocusCheckStateChanged();
  void manualFocusValueChanged();
  void minManualFocusValueChanged();
  void maxManualFocusValueChanged();
  void hdrCheckedStateChanged();
  void filterModeChanged();
  void imageTemplateInfoChanged();

 private:
  static QString TemplateText(int index, const QString& name);
  // Saves the camera's image settings in slot `index`; false when the slot
  // table could not be read afterwards.
  static bool SaveImageTemplate(uvc::UVCCameraExtendController& ext, int index, const QString& text);
  // The focus and exposure curve a scene keeps of `camera`.
  static ImageInfo CurrentImageInfoOf(CameraCorv& camera);
  // Steps one picture level: reads it (0.5 without a reading), clamps the
  // result to 0..1 and sends it as a manual change.
  void StepLevel(double (CameraCorv::*get)() const, void (CameraCorv::*set)(double, bool, bool), double delta);

  std::weak_ptr<CameraCorv> camera_;
  ImgFilterManager* image_filter_ = nullptr;
};

}  // namespace Rureva
