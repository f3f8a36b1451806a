#include "controller/image_param_controller.h"

#include <QtCore/QTimer>

#include <algorithm>
#include <memory>
#include <optional>

#include "camera/camera_corv.h"
#include "controller/camera_filter_info.h"
#include "llog/llog.h"
#include "modules/spline/spline_manager.h"

namespace Rureva {

ImageParamController::ImageParamController(QObject* parent) : QObject(parent) {
  image_filter_ = new ImgFilterManager(this);
  connect(image_filter_, &ImgFilterManager::filterModeChanged, this, &ImageParamController::filterModeChanged);
}

void ImageParamController::setCamera(std::shared_ptr<CameraCorv> camera) {
  if (auto previous = camera_.lock()) QObject::disconnect(previous.get(), nullptr, this, nullptr);
  camera_ = camera;
  image_filter_->setCamera(camera);
  if (!camera) return;
  CameraCorv* c = camera.get();
  connect(c, &CameraCorv::autoExposureChanged, this, &ImageParamController::autoExposureChanged);
  connect(c, &CameraCorv::isoChanged, this, &ImageParamController::isoChanged);
  connect(c, &CameraCorv::shutterChanged, this, &ImageParamController::shutterChanged);
  connect(c, &CameraCorv::shutterListChanged, this, &ImageParamController::shutterListChanged);
  connect(c, &CameraCorv::compensationChanged, this, &ImageParamController::compensationChanged);
  connect(c, &CameraCorv::autoWhiteBalanceChanged, this, &ImageParamController::autoWhiteBalanceChanged);
  connect(c, &CameraCorv::whiteBalanceChanged, this, &ImageParamController::whiteBalanceChanged);
  connect(c, &CameraCorv::brightnessChanged, this, &ImageParamController::brightnessChanged);
  connect(c, &CameraCorv::contrastChanged, this, &ImageParamController::contrastChanged);
  connect(c, &CameraCorv::saturationChanged, this, &ImageParamController::saturationChanged);
  connect(c, &CameraCorv::sharpeningLevelChanged, this, &ImageParamController::sharpeningLevelChanged);
  connect(c, &CameraCorv::autoFocusCheckStateChanged, this, &ImageParamController::autoFocusCheckStateChanged);
  connect(c, &CameraCorv::manualFocusValueChanged, this, &ImageParamController::manualFocusValueChanged);
  connect(c, &CameraCorv::hdrCheckedStateChanged, this, &ImageParamController::hdrCheckedStateChanged);
  emit whiteBalanceMinChanged();
  emit whiteBalanceMaxChanged();
  emit isoListChanged();
  emit minManualFocusValueChanged();
  emit maxManualFocusValueChanged();
  emit shutterListChanged();
  emit autoExposureChanged();
  emit isoChanged();
  emit shutterChanged();
  emit compensationChanged();
  emit autoWhiteBalanceChanged();
  emit whiteBalanceChanged();
  emit brightnessChanged();
  emit contrastChanged();
  emit saturationChanged();
  emit sharpeningLevelChanged();
  emit autoFocusCheckStateChanged();
  emit manualFocusValueChanged();
  emit hdrCheckedStateChanged();
  emit imageTemplateInfoChanged();
}

#define VX_IMAGE_GETTER(type, name, fallback) \
  type ImageParamController::name() const {   \
    auto c = camera_.lock();                  \
    return c ? c->name() : (fallback);        \
  }
VX_IMAGE_GETTER(bool, autoExposure, true)
VX_IMAGE_GETTER(int, iso, 0)
VX_IMAGE_GETTER(int, shutter, 0)
VX_IMAGE_GETTER(float, compensation, 0.0f)
VX_IMAGE_GETTER(QList<int>, isoList, QList<int>())
VX_IMAGE_GETTER(QList<qreal>, shutterList, QList<qreal>({1.0}))
VX_IMAGE_GETTER(bool, autoWhiteBalance, true)
VX_IMAGE_GETTER(int, whiteBalance, 0)
VX_IMAGE_GETTER(int, whiteBalanceMin, 0)
VX_IMAGE_GETTER(int, whiteBalanceMax, 0)
VX_IMAGE_GETTER(double, brightness, 0.5)
VX_IMAGE_GETTER(double, contrast, 0.5)
VX_IMAGE_GETTER(double, saturation, 0.5)
VX_IMAGE_GETTER(double, sharpeningLevel, 0.5)
VX_IMAGE_GETTER(bool, autoFocusChecked, false)
VX_IMAGE_GETTER(double, manualFocusValue, 0.0)
VX_IMAGE_GETTER(double, minManualFocusValue, 0.0)
VX_IMAGE_GETTER(double, maxManualFocusValue, 0.0)
VX_IMAGE_GETTER(bool, hdrChecked, false)
#undef VX_IMAGE_GETTER

#define VX_IMAGE_SETTER(name, type)                                                  \
  void ImageParamController::name(type value, bool is_h5, bool apply_preset) {       \
    if (auto c = camera_.lock()) c->name(value, is_h5, apply_preset);                \
  }
VX_IMAGE_SETTER(setAutoExposure, bool)
VX_IMAGE_SETTER(setIso, int)
VX_IMAGE_SETTER(setShutter, int)
VX_IMAGE_SETTER(setCompensation, float)
VX_IMAGE_SETTER(setAutoWhiteBalance, bool)
VX_IMAGE_SETTER(setWhiteBalance, int)
VX_IMAGE_SETTER(setBrightness, double)
VX_IMAGE_SETTER(setContrast, double)
VX_IMAGE_SETTER(setSaturation, double)
VX_IMAGE_SETTER(setSharpeningLevel, double)
#undef VX_IMAGE_SETTER

void ImageParamController::setAutoFocusChecked(bool on) {
  if (auto c = camera_.lock()) c->setAutoFocusChecked(on);
}
void ImageParamController::setManualFocusValue(long value) {
  if (auto c = camera_.lock()) c->setManualFocusValue(value);
}
void ImageParamController::setHdrChecked(bool on, bool is_h5) {
  if (auto c = camera_.lock()) c->setHdrChecked(on, is_h5);
}

void ImageParamController::StepLevel(double (CameraCorv::*get)() const,
                                     void (CameraCorv::*set)(double, bool, bool), double delta) {
  auto c = camera_.lock();
  if (!c) return;
  const double next = std::clamp(((*c).*get)() + delta, 0.0, 1.0);
  ((*c).*set)(next, false, false);
}

void ImageParamController::reduceBrightness(double v) {
  StepLevel(&CameraCorv::brightness, &CameraCorv::setBrightness, -v);
}
void ImageParamController::addBrightness(double v) {
  StepLevel(&CameraCorv::brightness, &CameraCorv::setBrightness, v);
}
void ImageParamController::reduceContrast(double v) { StepLevel(&CameraCorv::contrast, &CameraCorv::setContrast, -v); }
void ImageParamController::addContrast(double v) { StepLevel(&CameraCorv::contrast, &CameraCorv::setContrast, v); }
void ImageParamController::reduceSaturation(double v) {
  StepLevel(&CameraCorv::saturation, &CameraCorv::setSaturation, -v);
}
void ImageParamController::addSaturation(double v) {
  StepLevel(&CameraCorv::saturation, &CameraCorv::setSaturation, v);
}
void ImageParamController::reduceSharpness(double v) {
  StepLevel(&CameraCorv::sharpeningLevel, &CameraCorv::setSharpeningLevel, -v);
}
void ImageParamController::addSharpness(double v) {
  StepLevel(&CameraCorv::sharpeningLevel, &CameraCorv::setSharpeningLevel, v);
}

void ImageParamController::resetImageSettings(bool is_h5_reset) {
  if (auto c = camera_.lock()) c->resetImageSettings(is_h5_reset);
}

bool ImageParamController::useImageTemplate(int index) {
  auto c = camera_.lock();
  if (!c) return false;
  // False when the camera refused at once; true when it took the slot or
  // has yet to answer.
  auto answered = std::make_shared<std::optional<bool>>();
  c->RequestImageTemplate(index, this, [this, answered](bool applied) {
    *answered = applied;
    if (applied) emit imageTemplateInfoChanged();
  });
  return answered->value_or(true);
}

ImageInfo ImageParamController::addCurrentImageInfo(int index, const QString& name) {
  ImageInfo info;
  auto c = camera_.lock();
  if (!c) return info;
  auto ext = c->GetUVCExtCamera();
  if (c->supportImageTemplate() && ext) {
    const QString text = TemplateText(index, name);
    // A slot the camera cannot confirm leaves nothing worth keeping.
    if (!SaveImageTemplate(*ext, index, text)) return info;
    c->SetTemplateInfo(index, text);
    emit imageTemplateInfoChanged();
    info = CurrentImageInfoOf(*c);
    info.image_template_id = index;
    return info;
  }
  return CurrentImageInfoOf(*c);
}

void ImageParamController::RequestCurrentImageInfo(int index, const QString& name, std::function<void(ImageInfo)> then) {
  auto c = camera_.lock();
  if (!c) return then(ImageInfo());
  if (!c->supportImageTemplate() || !c->GetUVCExtCamera()) return then(CurrentImageInfoOf(*c));
  if (!c->SendsFromDeviceWorker()) return then(addCurrentImageInfo(index, name));
  // The settings as they are when asked; the slot keeps what the camera has
  // once the requests before this one have run.
  const ImageInfo info = CurrentImageInfoOf(*c);
  const QString text = TemplateText(index, name);
  std::weak_ptr<CameraCorv> asked = c;
  c->RequestFromDevice<bool>(
      this, [index, text](uvc::UVCCameraExtendController& ext) { return SaveImageTemplate(ext, index, text); },
      [this, asked, index, text, info, then](bool saved) {
        if (!saved) return then(ImageInfo());
        ImageInfo result = info;
        if (const auto camera = asked.lock()) {
          camera->SetTemplateInfo(index, text);
          if (camera == camera_.lock()) emit imageTemplateInfoChanged();
          result.image_template_id = index;
        }
        then(result);
      },
      [info, then] { then(info); });
}

QString ImageParamController::TemplateText(int index, const QString& name) {
  return QString::number(index) + QLatin1Char(' ') + name;
}

bool ImageParamController::SaveImageTemplate(uvc::UVCCameraExtendController& ext, int index, const QString& text) {
  const auto slot = static_cast<signed char>(index);
  ext.SetImageTemplateName(slot, text.toUtf8().toStdString());
  ext.SetImageTemplate(slot, kImageOperationSave);
  ImageTemplateInfo table;
  if (!ext.GetImageTemplateInfo(table)) {
    LLOGI << "get image template info err";
    return false;
  }
  return true;
}

ImageInfo ImageParamController::CurrentImageInfoOf(CameraCorv& camera) {
  ImageInfo info;
  info.exposure_curve = SplineManager::GetCurrentCurve(&camera);
  info.enable_auto_focus = camera.autoFocusChecked();
  info.manual_focus_value = static_cast<int32_t>(camera.manualFocusValue());
  return info;
}

void ImageParamController::deleteImageInfo(int index) {
  auto c = camera_.lock();
  if (!c || !c->supportImageTemplate()) return;
  // Listeners read the slot names again: they hear once the camera answered.
  c->RequestRemoveImageTemplate(index, this, [this](bool) { emit imageTemplateInfoChanged(); });
}

void ImageParamController::useImageInfo(const ImageInfo& info) {
  auto c = camera_.lock();
  if (!c) return;
  if (c->supportImageTemplate()) {
    c->RequestImageTemplate(info.image_template_id, this, [this](bool applied) {
      if (applied) emit imageTemplateInfoChanged();
    });
  }
  c->setAutoFocusCheckedImp(info.enable_auto_focus, true);
  if (!info.enable_auto_focus) c->setManualFocusValueImp(info.manual_focus_value, true);
  const std::vector<QPointF> curve = info.exposure_curve;
  // The curve belongs to the camera the scene was recalled on: a switch to
  // another camera in the meantime drops it.
  std::weak_ptr<CameraCorv> recalled = c;
  QTimer::singleShot(1100, this, [this, recalled, curve] {
    const auto target = recalled.lock();
    if (!target || target != camera_.lock()) {
      LLOGI << "active camera changed, preset exposure curve dropped";
      return;
    }
    SplineManager::Singleton()->SetPresetScenceCurve(curve);
  });
}

int ImageParamController::addCurrentFilterMode() const { return image_filter_->addCurrentFilterMode(); }

void ImageParamController::useFilterMode(int mode) { image_filter_->useFilterMode(mode, true); }

}  // namespace Rureva
