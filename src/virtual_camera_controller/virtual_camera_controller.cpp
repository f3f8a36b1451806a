/*
 * Turns the user's effect choices (blur, background replacement, chroma key, makeup, beauty) into
 * control messages for the effect engine, and keeps them in a settings record per camera. Setters
 * without the Imp ending mostly serve the user; they and the preset code meet in the Imp methods,
 * which update params_, save, send through Send and emit change signals. setCamera has to bind a
 * camera first: with no record in params_, most setters return at once and getters give fixed
 * defaults. Blur and replacement exclude each other, so switching one on clears the other in the
 * record. Signals from the preview and the camera drive pausing, 4K limits and portrait handling.
 */
#include "virtual_camera_controller/virtual_camera_controller.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtQml/QQmlEngine>

#include "VirtualCameraMessage.pb.h"
#include "camera/camera_corv.h"
#include "controller/controller_services.h"
#include "llog/llog.h"
#include "previewer/camera_previewer.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"
#include "virtual_camera_controller/background_blur_view_model.h"
#include "virtual_camera_controller/camera_beauty_info.h"
#include "virtual_camera_controller/camera_beauty_template_info.h"
#include "virtual_camera_controller/effect_control_sender.h"
#include "virtual_camera_controller/overlay_controller.h"
#include "virtualcameraclient/virtual_cam_install_controller.h"
#include "virtualcameraclient/virtualcam_param_settings.h"

namespace Rureva {

namespace {

// The id reads width x height P rate, the form that saveCurrentFormatWithVertical takes apart. It
// stands in while no camera record is bound.
constexpr char kDefaultFormatId[] = "1920x1080P30";

// Comparisons with this colour are exact: a picked (0, 254, 0) is not the green key, so it gets
// neither the green defaults nor the green slots in the record.
const QColor& PureGreenKey() {
  static const QColor green(0, 255, 0);
  return green;
}

const QColor& PureBlueKey() {
  static const QColor blue(0, 0, 255);
  return blue;
}

// Filled by position in ChromaDefaultsFor, so the field order is part of the meaning: {77, 9, 10,
// 50} is similarity 77, smoothness 9, spill 10, edge 50.
struct ChromaDefaults {
  int similarity;
  int smoothness;
  int spill;
  int edge;
};

// Any colour but exact green or blue takes the last row, so (0, 250, 0) gets similarity 40 and not
// 77. The green and blue rows are repeated in resetAllChromaKeyParamsToDefault and
// ResetVirtualCameraRecord; a change here has to be made there too.
ChromaDefaults ChromaDefaultsFor(const QColor& color) {
  if (color == PureGreenKey()) return {77, 9, 10, 50};
  if (color == PureBlueKey()) return {33, 8, 10, 50};
  return {40, 8, 10, 20};
}

// Goes by the text after the last dot and matches its beginning in any case, so "clip.MP4" and
// "clip.mp4v" are both videos. backgroundReplaceImp treats whatever fails this test as an image.
bool IsVideoMediaPath(const QString& path) {
  const QString suffix = QFileInfo(path).suffix();
  return suffix.startsWith("mp4", Qt::CaseInsensitive) || suffix.startsWith("avi", Qt::CaseInsensitive) ||
         suffix.startsWith("mov", Qt::CaseInsensitive);
}

// Every blur mode has a radius of its own in the record, so changing the mode brings back the
// strength last used with it. A mode outside 0 to 2 yields 1.
int RadiusOfBlurMode(const VirtualCamParam& p, int mode) {
  if (mode == 0) return p.blur_radius;
  if (mode == 1) return p.blur_radius_gpu;
  if (mode == 2) return p.blur_radius_pro;
  return 1;
}

// The position in this list is the makeup id that UseVirtualCameraInfo selects, so
// "style_makeup/oumei" is id 4. Reordering would make presets pick another style. A name that is
// not listed gives -1, which is also the id for no makeup.
const QStringList& MakeupStyleNames() {
  static const QStringList names = {"style_makeup/qise",        "style_makeup/naicha", "style_makeup/ailingzhuang",
                                    "style_makeup/touxianggan", "style_makeup/oumei",
                                    "style_makeup/zhiyafangzhuang"};
  return names;
}

// Works like the makeup list: the position is the template id, with "nature_mode" as 1 and an
// unknown name as -1.
const QStringList& BeautyTemplateModeNames() {
  static const QStringList names = {"native_mode", "nature_mode", "elegant_mode"};
  return names;
}

}  // namespace

// The helper objects are made as children of the controller, so Qt deletes them with it.
// ConnectPreview comes last because it connects preview signals to background_blur_, which must
// exist by then. The two GPU flags are read once here and only combined later, in
// supportChromaKey.
VirtualCameraController::VirtualCameraController(QObject* parent, CameraPreviewer* previewer) : QObject(parent) {
  chroma_key_gpu_supported_ = Helper::SupportChromaKeyGPUMode();
  chroma_key_4k_gpu_supported_ = Helper::SupportChromaKey4kGPUMode();
  // Makes the pointer types known to Qt's meta-object system by name, so that properties and
  // signals can carry them into QML.
  qRegisterMetaType<BackgroundTemplateManager*>("BackgroundTemplateManager*");
  qRegisterMetaType<BeautyTemplateInfoRoleViewModel*>("BeautyTemplateInfoRoleViewModel*");
  qRegisterMetaType<BeautyInfoRoleViewModel*>("BeautyInfoRoleViewModel*");
  qRegisterMetaType<ColorPicker*>("ColorPicker*");
  qRegisterMetaType<BackgroundBlurViewModel*>("BackgroundBlurViewModel*");
  qRegisterMetaType<OverlayController*>("OverlayController*");
  qRegisterMetaType<OverlayItemModel*>("OverlayItemModel*");
  qRegisterMetaType<OverlayViewModel*>("OverlayViewModel*");

  install_controller_ = new VirtualCamInstallController(this);
  connect(install_controller_, &VirtualCamInstallController::requestUpdateVirtualCameraParam, this,
          &VirtualCameraController::UpdateVirtualCameraParam);
  connect(install_controller_, &VirtualCamInstallController::requestExitManualColorPicking, this,
          [this] { EndManualColorPicking(); });

  beauty_template_ = new BeautyTemplateInfoRoleViewModel(this);
  image_beauty_ = new BeautyInfoRoleViewModel(this);
  color_picker_ = new ColorPicker(this, this);
  background_ = new BackgroundTemplateManager(this);
  background_sort_ = new BackgroundTemplateProxyModel(this);
  background_sort_->setSourceModel(background_);
  background_sort_->sort(0, Qt::DescendingOrder);

  // The controller listens to its own signal: emitting enableChromakeyChanged is how
  // emitAllChanged and updateBeautyInfo ask for the 4K check. The handler emits
  // chromaKeyEnabledChanged, a different signal, so this does not loop.
  connect(this, &VirtualCameraController::enableChromakeyChanged, this,
          &VirtualCameraController::onEnableChromakeyChanged);

  // The view model asks through the callback each time it needs the answer, so it follows the
  // preview_ hooks and also works when there is no previewer.
  background_blur_ = new BackgroundBlurViewModel(this, BackgroundBlurViewModel::FactsSource(), [this] {
    return PreviewIs4k();
  });
  connect(background_blur_, &BackgroundBlurViewModel::showMainWindow, this, &VirtualCameraController::showMainWindow);
  overlay_controller_ = new OverlayController(this);
  ConnectPreview(previewer);
}

// Lets go of the record and the camera first. The child objects are deleted afterwards, by the
// QObject destructor.
VirtualCameraController::~VirtualCameraController() {
  params_.reset();
  paused_replace_source_.clear();
  bound_camera_.reset();
}

// A null previewer is allowed. The Preview* queries then rely on the hooks in preview_, or answer
// false.
void VirtualCameraController::ConnectPreview(CameraPreviewer* previewer) {
  previewer_ = previewer;
  if (previewer == nullptr) return;
  // Going into or out of 4K touches several things at once: beauty is allowed or switched off, the
  // bokeh state and its tooltip change, and supportChromaKey starts to look at the other GPU flag.
  connect(previewer, &CameraPreviewer::is4kChanged, this, &VirtualCameraController::on4kChanged);
  connect(previewer, &CameraPreviewer::is4kChanged, background_blur_, &BackgroundBlurViewModel::bokehEnabledChanged);
  connect(previewer, &CameraPreviewer::is4kChanged, background_blur_, &BackgroundBlurViewModel::bokehToolTipChanged);
  connect(previewer, &CameraPreviewer::is4kChanged, this, &VirtualCameraController::supportChromaKeyChanged);
  connect(previewer, &CameraPreviewer::isVerticalResolutionChanged, this,
          &VirtualCameraController::onVerticalResolutionChanged);
  // The preview pauses the background effect while the camera is in a
  // mode that the effect would spoil, and resumes it after.
  connect(previewer, &CameraPreviewer::pauseApplyEffect, this, &VirtualCameraController::onPauseApplyEffect);
  connect(previewer, &CameraPreviewer::resumeApplyEffect, this, &VirtualCameraController::onResumeApplyEffect);
}

// Has to run before QML that uses these names from "Rureva" 1.0 is loaded. The instances still
// belong to the controller, so it must outlive the QML engine that uses them.
void VirtualCameraController::RegisterQmlSingletons() {
  qmlRegisterSingletonInstance("Rureva", 1, 0, "VirtualController", this);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "BeautyTemplateInfo", beauty_template_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "BeautyInfo", image_beauty_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "ColorPicker", color_picker_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "BackgroundBlur", background_blur_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "VirtualCamInstall", install_controller_);
}

QSortFilterProxyModel* VirtualCameraController::backgroundSortListSingleton() const { return background_sort_; }

// A hook set in preview_ wins over the previewer, even when it answers false; with neither there
// the answer is false. PreviewIsVirtual and PreviewIsVertical follow the same order.
bool VirtualCameraController::PreviewIs4k() const {
  if (preview_.is4k) return preview_.is4k();
  return previewer_ ? previewer_->is4k() : false;
}

bool VirtualCameraController::PreviewIsVirtual() const {
  if (preview_.is_virtual) return preview_.is_virtual();
  return previewer_ ? previewer_->isVirtual() : false;
}

bool VirtualCameraController::PreviewIsVertical() const {
  if (preview_.is_vertical_resolution) return preview_.is_vertical_resolution();
  return previewer_ ? previewer_->isVerticalResolution() : false;
}

// Changing params_ alone does not write the file. Some setters, such as setIsBlurred and
// setUseVirtualParam, change the record in memory and leave the writing to a later call that
// saves.
void VirtualCameraController::Save() { VirtualCamParams::Singleton().SyncJsonFile(); }

// Empty strings leave their message fields unset, while "0" is a value and is sent. Choosing blur
// mode 2 with a radius of 60 gives type USE_BACKGROUND_BLUR, param type CHANGE_BOKEH_MODE, param
// "2" and reserved "60". The result is that of SendEffectControl; callers decide whether a failure
// also stops the record from changing.
bool VirtualCameraController::Send(int type, int param_type, const QString& param, const QString& reserved) {
  auto control = std::make_shared<CameraControl>();
  control->set_type(static_cast<ControlType>(type));
  control->set_param_type(static_cast<ControlParamType>(param_type));
  if (!param.isEmpty()) control->set_param(param.toStdString());
  if (!reserved.isEmpty()) control->set_reserved(reserved.toStdString());
  return SendEffectControl(control);
}

// Tells the bound camera that its preset scene no longer matches the settings. Callers pass
// keepPreset as true when the change comes from a preset or from the program restoring its own
// state; otherwise applying a preset would deselect that same preset.
void VirtualCameraController::CancelPresetScene(bool keepPreset) {
  if (keepPreset) return;
  if (std::shared_ptr<CameraCorv> camera = LiveCamera()) emit camera->presetSceneCancelSelected();
}

// The test matters: setEnableManualColorPicking(false) also puts the pick purpose back to
// KeyColor, which should not happen while no picking is going on.
void VirtualCameraController::EndManualColorPicking() {
  if (enable_manual_color_picking_) setEnableManualColorPicking(false);
}

// ---------------------------------------------------------------- binding

void VirtualCameraController::setCamera(std::shared_ptr<CameraCorv> camera) {
  // Cuts the old camera's connections to the controller. UpdateVirtualCameraParam may bind the
  // same camera again, and without this the pause and resume slots would then run twice per
  // signal.
  if (std::shared_ptr<CameraCorv> old = LiveCamera()) disconnect(old.get(), nullptr, this, nullptr);
  bound_camera_ = camera;
  if (camera) {
    // The record is looked up by name and serial number together, so two cameras with the same
    // name are still told apart.
    params_ = VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum());
    const auto& supported = ControllerServices::Get().virtual_camera_supported;
    // A missing virtual_camera_supported hook counts as not supported. Cameras for which isVeyra()
    // is true get no virtual camera, chroma key or beauty from here.
    install_controller_->enableSupportVirtualCamera(supported && supported() && !camera->isVeyra());
    install_controller_->enableHasVirtualCamera(ShellHooks::HasVirtualCamera());
    if (chroma_key_camera_supported_ != !camera->isVeyra()) {
      chroma_key_camera_supported_ = !camera->isVeyra();
      emit supportChromaKeyChanged();
    }
    if (support_beauty_ != !camera->isVeyra()) {
      support_beauty_ = !camera->isVeyra();
      emit supportBeautyChanged();
    }
    // Once the virtual camera is present again, the note that the user removed it must go; while
    // it is set, SyncHasVirtualCamera answers without looking at the system.
    if (install_controller_->hasVirtualCamera()) AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
    connect(camera.get(), &CameraCorv::pauseApplyEffect, this, &VirtualCameraController::onPauseApplyEffect);
    connect(camera.get(), &CameraCorv::resumeApplyEffect, this, &VirtualCameraController::onResumeApplyEffect);
  } else {
    params_.reset();
  }
  // Listeners read the new values back through the getters, so this has to follow the change of
  // params_.
  emitAllChanged();
  color_picker_->destroyAll();
  color_picker_->setCamera(camera);
  background_->SetCamera(camera);
  beauty_template_->SetCamera(camera);
  image_beauty_->SetCamera(camera);
  overlay_controller_->setCamera(camera);
  if (!params_) return;
  // Holds the record for the whole restore, even if a handler run by the calls below replaces
  // params_.
  const std::shared_ptr<VirtualCamParam> p = params_;
  // With both flags stored, replacement comes first and clears enable_bokeh, so the blur part
  // below is skipped. If the stored file is gone, backgroundReplaceImp switches replacement off
  // and leaves enable_bokeh alone, and blur is restored instead.
  if (p->enable_bokeh || p->enable_backgroup_replace) {
    if (p->enable_backgroup_replace) {
      const QString path = p->enable_video_replace   ? p->video_replace_path
                           : p->enable_image_replace ? p->image_replace_path
                                                     : QString();
      backgroundReplaceImp(true, p->blackground_replace_id, path, true, true);
      setChromaKeyEnabledImp(p->chromaKeyEnabled, true);
    }
    if (p->enable_bokeh) {
      setEnableBlurredImp(true, true);
      // This message carries the mode together with its stored radius. The radius calls that
      // follow find an equal value, so they send nothing and just emit their signals.
      setBlurredModeImp(p->blur_mode, true);
      if (p->blur_mode == 2) setBlurRadiusProImp(p->blur_radius_pro, true);
      if (p->blur_mode == 0) setBlurRadiusImp(p->blur_radius, true);
    }
  } else {
    // Neither effect is stored for this camera, so the engine is told to drop whatever it was
    // applying before, and the -1 clears the selected background.
    setEnableBlurredImp(false, true);
    backgroundReplaceImp(false, -1, QString(), false, true);
  }
}

// Moving the store comes before the camera test, so that even with no camera bound the next
// setCamera reads from the new place. When choices were carried over, the full setCamera applies
// them to the engine; otherwise it is enough to fetch the record again and tell the listeners.
void VirtualCameraController::UpdateVirtualCameraParam() {
  // The settings live in the extension's document folder from now on; when
  // the store was opened before the extension ran, the choices kept there
  // are taken up and applied again.
  const bool moved = VirtualCamParams::Singleton().MoveTo(PathHelper::GetVirtualCameraDocumentPath() +
                                                          QStringLiteral("/virtual_camera_params.json"));
  std::shared_ptr<CameraCorv> camera = LiveCamera();
  if (!camera) return;
  if (moved) {
    setCamera(camera);
  } else {
    params_ = VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum());
    emitAllChanged();
  }
  // The extension's document folder exists now: the overlay scene is read
  // again from there and sent.
  overlay_controller_->reloadStorageForVirtualCameraReady();
}

// enableChromakeyChanged goes last because it does more than notify: it runs
// onEnableChromakeyChanged, which may switch chroma key off and emit further signals of its own.
void VirtualCameraController::emitAllChanged() {
  emit supportSupperBokehChanged();
  emit supportChromaKeyChanged();
  emit supportBeautyChanged();
  emit similarityChanged();
  emit smoothnessChanged();
  emit spillChanged();
  emit edgeEnhancementChanged();
  emit keyColorChanged();
  emit backgroundImageChanged();
  emit enableManualColorPickingChanged();
  emit chromaKeyEnabledChanged();
  emit backgroundTemplateChanged();
  emit isBlurredChanged();
  emit showBlurredPopChanged();
  emit blurredModeChanged();
  emit isBackReplaceChanged();
  emit useVirtualParamChanged();
  emit blurRadiusChanged();
  emit blurRadiusProChanged();
  emit blurRadiusGPUChanged();
  emit spotTypeChanged();
  emit enableChromakeyChanged();
}

// The camera must allow it, and then just one GPU flag counts: the 4K one while the preview is 4K,
// the general one otherwise. The answer can thus change with the resolution alone, which is why
// is4kChanged is also connected to supportChromaKeyChanged.
bool VirtualCameraController::supportChromaKey() const {
  if (!chroma_key_camera_supported_) return false;
  return PreviewIs4k() ? chroma_key_4k_gpu_supported_ : chroma_key_gpu_supported_;
}

// Without a bound camera the format is dropped, not kept for later. An unchanged format causes no
// file write.
void VirtualCameraController::SetFormatId(const QString& format) {
  if (!params_ || params_->format_id == format) return;
  params_->format_id = format;
  Save();
}

QString VirtualCameraController::GetFormatId() const {
  return params_ ? params_->format_id : QString::fromLatin1(kDefaultFormatId);
}

void VirtualCameraController::SetUsePreview(bool on) {
  if (!params_ || params_->previewSwitch == on) return;
  params_->previewSwitch = on;
  Save();
}

bool VirtualCameraController::UsePreview() const { return params_ ? params_->previewSwitch : true; }

// Turns the stored landscape format into its portrait form: "1920x1080P30" splits into 1920, 1080
// and 30 and is saved as "1088x1920P30". An id that does not split into two parts at "P" and again
// at "x" is left alone.
void VirtualCameraController::saveCurrentFormatWithVertical() {
  const QString format = params_ ? params_->format_id : QString::fromLatin1(kDefaultFormatId);
  if (format.isEmpty()) return;
  LLOGI << "new format type: " << format.toStdString();
  const QStringList parts = format.split('P', Qt::KeepEmptyParts, Qt::CaseSensitive);
  if (parts.size() != 2) return;
  const QStringList size = parts[0].split('x', Qt::KeepEmptyParts, Qt::CaseSensitive);
  if (size.size() != 2) return;
  const int width = size[0].toInt();
  const int height = size[1].toInt();
  const int rate = parts[1].toInt();
  // A format that is already portrait stays as it is, so a second call does not swap
  // "1088x1920P30" back.
  if (width < height) return;
  // The three listed heights go up to the next multiple of 32: 720 is 22.5 times 32 and becomes
  // 736, 1080 becomes 1088 and 2160 becomes 2176. Other heights pass through unchanged.
  int padded = height;
  if (height == 720) padded = 736;
  if (height == 1080) padded = 1088;
  if (height == 2160) padded = 2176;
  const QString portrait = QStringLiteral("%1x%2P%3").arg(padded).arg(width).arg(rate);
  LLOGI << "new format type: " << portrait.toStdString();
  SetFormatId(portrait);
}

void VirtualCameraController::SetUseVirtualCamera(bool on) {
  if (!params_ || params_->use_virtual == on) return;
  params_->use_virtual = on;
  Save();
  // Colour picking works on the virtual picture, so it ends and its windows are closed when that
  // picture is switched off.
  if (!on) {
    EndManualColorPicking();
    color_picker_->destroyAll();
  }
}

// More than a getter: while the virtual camera is in use it also brings use_virtual_param in line
// with the effects. With blur or replacement on, the flag becomes false; with neither,
// setUseVirtualParam(true) clears the background selection and any pending pause. Expect signals,
// and possibly messages to the engine, from a call. Without a record the answer is true.
bool VirtualCameraController::UseVirtualCamera() {
  if (!params_) return true;
  if (params_->use_virtual) {
    if (!params_->enable_bokeh && !params_->enable_backgroup_replace) {
      setUseVirtualParam(true);
      if (params_->enable_bokeh) {
        params_->enable_bokeh = false;
        emit isBlurredChanged();
      }
      params_->blackground_replace_id = -1;
      params_->enable_backgroup_replace = false;
      EndManualColorPicking();
      emit isBackReplaceChanged();
    } else if (params_->enable_backgroup_replace) {
      emit isBackReplaceChanged();
      params_->use_virtual_param = false;
      emit useVirtualParamChanged();
    } else {
      params_->use_virtual_param = false;
      emit useVirtualParamChanged();
    }
  }
  // params_ is tested again because handlers of the signals above may have bound another camera.
  return params_ ? params_->use_virtual : true;
}

// After an uninstall by the user the answer is true without a look at the system, and the install
// controller's flag stays as it was.
bool VirtualCameraController::SyncHasVirtualCamera() {
  if (AppSettings::Singleton()->userUnInstallVirtualCamera()) return true;
  const bool has = ShellHooks::HasVirtualCamera();
  install_controller_->enableHasVirtualCamera(has);
  return has;
}

void VirtualCameraController::resetAllParams() {
  image_beauty_->resetCameraSettings();
  beauty_template_->resetCameraSettings();
  if (params_) {
    if (params_->use_virtual) {
      params_->use_virtual = false;
      Save();
      EndManualColorPicking();
      color_picker_->destroyAll();
    }
    params_->use_virtual_param = false;
    emit useVirtualParamChanged();
  }
  // A changed radius is sent as a blur message, so the radius calls come before the ones that
  // switch the effects off; in the other order a blur message would follow USE_NORMAL.
  setBlurRadiusImp(60, false);
  setBlurRadiusProImp(60, false);
  setBlurRadiusGPU(50);
  setEnableBlurredImp(false, false);
  backgroundReplaceImp(false, -1, QString(), false, false);
  // Replacement is off by now, so this sends USE_NORMAL. Called earlier, it would send the
  // background picture again as a plain replacement.
  setChromaKeyEnabledImp(false, false);
  resetAllChromaKeyParamsToDefault();
}

// ---------------------------------------------------------------- flags

void VirtualCameraController::enableSupportSupperBokeh(bool on) {
  if (support_supper_bokeh_ == on) return;
  support_supper_bokeh_ = on;
  emit supportSupperBokehChanged();
}

void VirtualCameraController::enableSupportChromaKey(bool on) {
  if (chroma_key_camera_supported_ == on) return;
  chroma_key_camera_supported_ = on;
  emit supportChromaKeyChanged();
}

void VirtualCameraController::enableSupportBeauty(bool on) {
  if (support_beauty_ == on) return;
  support_beauty_ = on;
  emit supportBeautyChanged();
}

void VirtualCameraController::setPauseBackRed(bool on) {
  if (pause_back_red_ == on) return;
  pause_back_red_ = on;
  emit pauseBackRedChanged();
}

// Emits on every call, even when the value stays the same, unlike setPauseBackRed above.
// setNoUseBlurTimeLine does likewise.
void VirtualCameraController::setNoUseBackTimeLine(bool on) {
  no_use_back_time_line_ = on;
  emit noUseBackTimeLineChanged();
}

void VirtualCameraController::setPauseBlurred(bool on) {
  if (pause_blurred_ == on) return;
  pause_blurred_ = on;
  emit pauseBlurredChanged();
}

void VirtualCameraController::setNoUseBlurTimeLine(bool on) {
  no_use_blur_time_line_ = on;
  emit noUseBlurTimeLineChanged();
}

void VirtualCameraController::setShowBlurredPop(bool on) {
  if (show_blurred_pop_ == on) return;
  show_blurred_pop_ = on;
  emit showBlurredPopChanged();
}

void VirtualCameraController::setOpenMorePictureColor(bool on) {
  if (open_more_picture_color_ == on) return;
  open_more_picture_color_ = on;
  emit openMorePictureColorChanged();
}

// Choose the purpose before picking starts: setEnableManualColorPicking(true) looks at it to
// decide whether to pause the effects, and ending the picking puts it back to KeyColor.
void VirtualCameraController::setColorPickPurpose(ColorPickPurpose purpose) {
  if (color_pick_purpose_ == purpose) return;
  color_pick_purpose_ = purpose;
  emit colorPickPurposeChanged();
}

// The getters from here on answer from the record, or with a fixed default while no camera is
// bound, so QML can read them at any time.
bool VirtualCameraController::isBackReplace() const { return params_ ? params_->enable_backgroup_replace : false; }
bool VirtualCameraController::useVirtualParam() const { return params_ ? params_->use_virtual_param : true; }
bool VirtualCameraController::isBlurred() const { return params_ ? params_->enable_bokeh : false; }
int VirtualCameraController::blurRadius() const { return params_ ? params_->blur_radius : 60; }
int VirtualCameraController::blurRadiusPro() const { return params_ ? params_->blur_radius_pro : 60; }
int VirtualCameraController::blurRadiusGPU() const { return params_ ? params_->blur_radius_gpu : 60; }
bool VirtualCameraController::useSpot() const { return params_ ? params_->enable_spot : false; }
// Without a record the bool becomes the mode: 1 when support_supper_bokeh_ is set, otherwise 0.
int VirtualCameraController::blurredMode() const { return params_ ? params_->blur_mode : int(support_supper_bokeh_); }
bool VirtualCameraController::chromaKeyEnabled() const { return params_ ? params_->chromaKeyEnabled : false; }
int VirtualCameraController::similarity() const { return params_ ? params_->similarity : 40; }
int VirtualCameraController::smoothness() const { return params_ ? params_->smoothness : 8; }
int VirtualCameraController::spill() const { return params_ ? params_->spill : 10; }
int VirtualCameraController::edgeEnhancement() const { return params_ ? params_->edgeEnhancement : 50; }
QColor VirtualCameraController::keyColor() const { return params_ ? params_->keyColor : PureGreenKey(); }
QString VirtualCameraController::backgroundImage() const { return params_ ? params_->backgroundImage : QString(); }
int VirtualCameraController::imageBackgroundCount() const { return background_->GetCount(); }

// Both flags are needed. Turning blur on or replacement off leaves chromaKeyEnabled set in the
// record, so on its own it does not mean that chroma key is showing.
bool VirtualCameraController::ChromaKeyInUse() const {
  return params_ && params_->enable_backgroup_replace && params_->chromaKeyEnabled;
}

// Changes the record and notifies, but neither sends to the engine nor saves; backgroundReplaceImp
// does the full switch. The signal goes out even without a record or a change.
void VirtualCameraController::setIsBackReplace(bool on) {
  if (params_) {
    if (!on) params_->blackground_replace_id = -1;
    if (params_->enable_backgroup_replace != on) params_->enable_backgroup_replace = on;
    if (!on) EndManualColorPicking();
  }
  emit isBackReplaceChanged();
}

void VirtualCameraController::setIsBlurred(bool on) {
  if (!params_ || params_->enable_bokeh == on) return;
  params_->enable_bokeh = on;
  emit isBlurredChanged();
}

// True stands for no effect chosen, so switching it on also drops the selected background and both
// effects. Switching it off just records the value.
void VirtualCameraController::setUseVirtualParam(bool on) {
  if (on) {
    background_->NoUseFun();
    // A paused effect is already off in the engine and in the record, so there is nothing more to
    // clear. The pause flags are reset after this test, and VirtualRepRestore then finds nothing
    // to bring back.
    if (!pause_blurred_ && !pause_back_red_) {
      setEnableBlurredImp(false, true);
      backgroundReplaceImp(false, -1, QString(), false, true);
    }
    setPauseBlurred(false);
    setPauseBackRed(false);
  }
  if (params_) params_->use_virtual_param = on;
  emit useVirtualParamChanged();
}

// ------------------------------------------------------ pause and resume

void VirtualCameraController::PauseApplyEffect() {
  // This message leaves the record untouched. VirtualRepPause, by contrast, switches the effect
  // off in the record and remembers what to restore.
  if (!Send(PAUSE_APPLY_EFFECT, None)) LLOGE << "PauseApplyEffect error!";
}

void VirtualCameraController::VirtualRepPause() {
  if (!params_) return;
  // The pause flag is set before the effect goes off, because switching off clears enable_bokeh
  // and afterwards that flag alone tells what to resume. A second pause finds both effects off and
  // changes nothing.
  if (params_->enable_bokeh) {
    setPauseBlurred(true);
    setEnableBlurredImp(false, false);
    // One notice per pause: the count goes back to 0 in VirtualRepRestore, and until then further
    // pauses stay silent.
    if (pause_notice_count_ == 0) {
      emit noticeBlurredTimeLine();
      ++pause_notice_count_;
    }
  } else if (params_->enable_backgroup_replace) {
    setPauseBackRed(true);
    background_->PauseCurItem();
    // Index and source are noted before replacement is switched off. Passing the real index
    // instead of -1 keeps backgroundReplaceImp from setting the current item to none.
    paused_replace_index_ = background_->GetSelectIndex();
    paused_replace_source_ = background_->GetSelectSource();
    backgroundReplaceImp(false, paused_replace_index_, QString(), false, false);
    if (pause_notice_count_ < 1) {
      emit noticeBackgroudTimeLine();
      ++pause_notice_count_;
    }
  }
}

void VirtualCameraController::VirtualRepRestore() {
  pause_notice_count_ = 0;
  if (pause_blurred_) {
    // The mode message is what puts the engine back to blur. setEnableBlurredImp(true) after it
    // sends nothing and only updates the record and the listeners.
    setBlurredModeImp(blurredMode(), true);
    setEnableBlurredImp(true, true);
    // The pause saved blur as off; saved on again, it is still on after the
    // next start.
    Save();
    pause_blurred_ = false;
    emit pauseBlurredChanged();
  } else if (pause_back_red_) {
    // Saves by itself, so this branch needs no Save of its own. If the file vanished during the
    // pause, the call switches replacement off instead of bringing it back.
    backgroundReplaceImp(true, paused_replace_index_, paused_replace_source_, false, true);
    pause_back_red_ = false;
    emit pauseBackRedChanged();
  }
}

// ------------------------------------------------- blur and replacement

void VirtualCameraController::setEnableBlurredImp(bool on, bool keepPreset) {
  // Switching on neither sends nor saves. The callers here pair it with setBlurredModeImp, which
  // does both; without that call the engine would not start to blur.
  if (on) {
    if (params_) {
      params_->use_virtual_param = false;
      emit useVirtualParamChanged();
      params_->blackground_replace_id = -1;
      params_->enable_backgroup_replace = false;
      EndManualColorPicking();
      emit isBackReplaceChanged();
      if (!params_->enable_bokeh) {
        params_->enable_bokeh = true;
        emit isBlurredChanged();
      }
    }
    background_->NoUseFun();
    LLOGI << "enter setEnableBlurred Success";
    return;
  }
  if (!params_) return;
  if (params_->enable_bokeh) {
    params_->enable_bokeh = false;
    emit isBlurredChanged();
  }
  // USE_NORMAL ends replacement as well as blur, so the record drops both. isBackReplaceChanged is
  // not emitted here; callers that need it go on to backgroundReplaceImp(false).
  params_->enable_backgroup_replace = false;
  LLOGI << "exit setEnableBlurred Success";
  Save();
  if (!Send(USE_NORMAL, None)) LLOGE << "background replace error!";
  CancelPresetScene(keepPreset);
}

// Sends the mode together with the radius kept for that mode: mode 1 with blur_radius_gpu at 50
// sends "1" and "50". It is sent even when the mode is unchanged, which setCamera and
// VirtualRepRestore need in order to start the blur again. The record keeps the mode even if the
// message fails.
void VirtualCameraController::setBlurredModeImp(int mode, bool keepPreset) {
  if (!params_) return;
  params_->blur_mode = mode;
  const int radius = RadiusOfBlurMode(*params_, mode);
  emit blurRadiusChanged();
  emit blurredModeChanged();
  Save();
  if (!Send(USE_BACKGROUND_BLUR, CHANGE_BOKEH_MODE, QString::number(mode), QString::number(radius))) {
    LLOGE << "background replace error!";
  }
  ReportFinishBackground(QString());
  CancelPresetScene(keepPreset);
}

void VirtualCameraController::setBlurRadiusImp(int radius, bool keepPreset) {
  if (!params_) return;
  // An equal value still emits the signal but is neither saved, sent nor reported, and the preset
  // scene stays selected.
  if (radius == params_->blur_radius) {
    emit blurRadiusChanged();
    return;
  }
  LLOGI << "SetBlurRadius" << radius;
  params_->blur_radius = radius;
  Save();
  emit blurRadiusChanged();
  if (!Send(USE_BACKGROUND_BLUR, ADJUST_BLUR_RADIUS, QString::number(radius))) LLOGE << "background replace error!";
  ReportFinishBackground(QString());
  CancelPresetScene(keepPreset);
}

// Same path as setBlurRadiusImp but with the field for mode 2. The ADJUST_BLUR_RADIUS message
// holds just the number and does not say which mode it belongs to.
void VirtualCameraController::setBlurRadiusProImp(int radius, bool keepPreset) {
  if (!params_) return;
  if (radius == params_->blur_radius_pro) {
    emit blurRadiusProChanged();
    return;
  }
  params_->blur_radius_pro = radius;
  Save();
  emit blurRadiusProChanged();
  if (!Send(USE_BACKGROUND_BLUR, ADJUST_BLUR_RADIUS, QString::number(radius))) LLOGE << "background replace error!";
  ReportFinishBackground(QString());
  CancelPresetScene(keepPreset);
}

// The radius for mode 1. There is no keepPreset here: a change leaves the selected preset scene as
// it is.
void VirtualCameraController::setBlurRadiusGPU(int radius) {
  if (!params_) return;
  if (radius == params_->blur_radius_gpu) {
    emit blurRadiusGPUChanged();
    return;
  }
  params_->blur_radius_gpu = radius;
  Save();
  emit blurRadiusGPUChanged();
  if (!Send(USE_BACKGROUND_BLUR, ADJUST_BLUR_RADIUS, QString::number(radius))) LLOGE << "background replace error!";
  ReportFinishBackground(QString());
}

// Touches only the record and the listeners. enableSpot also tells the engine.
void VirtualCameraController::setUseSpot(bool on) {
  if (!params_ || params_->enable_spot == on) return;
  params_->enable_spot = on;
  Save();
  emit spotTypeChanged();
}

// The message goes out even when the record already holds this value or no camera is bound, so a
// call can bring the engine back in line.
void VirtualCameraController::enableSpot(bool enable) {
  if (params_ && params_->enable_spot != enable) {
    params_->enable_spot = enable;
    Save();
    emit spotTypeChanged();
  }
  if (!Send(USE_BACKGROUND_BLUR, ENABLE_SPOT, enable ? QStringLiteral("1") : QStringLiteral("0"))) {
    LLOGE << "background replace error!";
  }
}

// Repairs a stored path into the camera extension's folder whose file is gone by looking for the
// same file name in the template folder's "background" directory. There default3.mp4 is replaced
// by default13.mp4 and default4.mp4 by default14.mp4. The result is not checked, so callers test
// that it exists. Empty, existing and other paths come back unchanged.
QString VirtualCameraController::ResolveMediaPath(const QString& path) const {
  if (path.isEmpty() || QFileInfo::exists(path)) return path;
  if (!path.contains("com.corvana.veyracontroller.camera-extension.systemextension")) return path;
  const QString folder = BackgroundTemplateManager::GetDefaultTemplatePath();
  QString result = folder + "/background/" + QFileInfo(path).fileName();
  if (QFileInfo(path).suffix().startsWith("mp4", Qt::CaseInsensitive)) {
    if (result == folder + "/background/default3.mp4") result = folder + "/background/default13.mp4";
    if (result == folder + "/background/default4.mp4") result = folder + "/background/default14.mp4";
  }
  return result;
}

void VirtualCameraController::backgroundReplace(bool is_back_rep, int id, QString url) {
  backgroundReplaceImp(is_back_rep, id, url, true, false);
}

// The single route for replacement on and off: repair the path, choose the picture for the
// orientation, check the file, update the record, send, then save. A file that does not exist
// turns an "on" into an "off". The record changes whether or not the message gets through. report
// sends the usage event, and keepPreset leaves the preset scene selected.
void VirtualCameraController::backgroundReplaceImp(bool on, int id, const QString& path, bool report,
                                                   bool keepPreset) {
  if (!params_) return;
  QString p = ResolveMediaPath(path);
  // Built-in pictures with ids 3 to 12 come in two shapes, and the name is built from the id: id 5
  // gives "default5_horizontal.jpg" while the preview is vertical and "default5.jpg" otherwise. If
  // that file is missing, the given path stays. Pictures whose name does not start with "default"
  // are left alone.
  if (on && id >= 3 && id <= 12 && !p.isEmpty()) {
    const QFileInfo info(p);
    const QString suffix = info.suffix();
    if (info.fileName().startsWith("default") &&
        (suffix.startsWith("jpg", Qt::CaseInsensitive) || suffix.startsWith("png", Qt::CaseInsensitive))) {
      const QString candidate = info.path() + "/" + "default" + QString::number(id) +
                                (PreviewIsVertical() ? "_horizontal.jpg" : ".jpg");
      if (QFileInfo::exists(candidate)) {
        p = candidate;
      } else {
        LLOGI << "AdjustBackgroundPathForResolution: path not exists: " << candidate.toStdString();
      }
    }
  }
  // An empty path counts as present, because the off calls pass none; for them the id alone
  // decides what happens to the selection.
  const bool exists = p.isEmpty() || QFileInfo::exists(p);
  if (!exists) on = false;
  if (on) {
    background_->SetCurItem(id);
    params_->blackground_replace_id = id;
    params_->use_virtual_param = false;
    emit useVirtualParamChanged();
    if (params_->enable_bokeh) {
      params_->enable_bokeh = false;
      emit isBlurredChanged();
    }
    params_->enable_backgroup_replace = true;
    emit isBackReplaceChanged();
    const bool video = IsVideoMediaPath(p);
    // Just one of the two flags is true afterwards, while the path of the other kind stays from
    // earlier use. Readers must therefore go by the flags and not by which path is filled.
    params_->enable_video_replace = video;
    params_->enable_image_replace = !video;
    if (video) {
      params_->video_replace_path = p;
    } else {
      params_->image_replace_path = p;
    }
    // With chroma key on, the picture goes to the engine as the key's background together with all
    // key settings, not as a plain replacement.
    if (params_->chromaKeyEnabled) {
      LLOGI << "USE_CHROMAKEY";
      updateBackgroundImage(p);
    } else {
      LLOGI << (video ? "USE_BACKGROUND_REPLACE_VIDEO" : "USE_BACKGROUND_REPLACE_IMAGE");
      LLOGI << "enter black replace success";
      if (!Send(video ? USE_BACKGROUND_REPLACE_VIDEO : USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, p)) {
        LLOGE << "background replace error!";
      }
    }
    emit backgroundTemplateChanged();
  } else {
    params_->blackground_replace_id = -1;
    params_->enable_backgroup_replace = false;
    EndManualColorPicking();
    emit isBackReplaceChanged();
    // Id -1 or a missing file clears the current item. Any other id, as passed by VirtualRepPause,
    // is cancelled but stays the current item.
    if (id == -1 || !exists) background_->SetCurItem(-1);
    background_->CancelCurItem(id);
    LLOGI << "exit black replace success";
    if (!Send(USE_NORMAL, None)) LLOGE << "background replace error!";
  }
  Save();
  if (report) ReportFinishBackground(QString());
  CancelPresetScene(keepPreset);
}

// Applies the same built-in image again so that backgroundReplaceImp picks the shape for the new
// orientation. This works in both directions because the name is built from the id: a stored
// "default5_horizontal.jpg" leads back to "default5.jpg". Videos and other ids have no second
// shape and are skipped.
void VirtualCameraController::onVerticalResolutionChanged() {
  if (!params_ || !params_->enable_backgroup_replace) return;
  const int id = params_->blackground_replace_id;
  if (id < 3 || id > 12 || !params_->enable_image_replace || params_->image_replace_path.isEmpty()) return;
  backgroundReplaceImp(true, id, params_->image_replace_path, false, true);
}

void VirtualCameraController::appendFiles(QList<QUrl> urls) {
  std::shared_ptr<CameraCorv> camera = LiveCamera();
  if (urls.isEmpty() || !camera) return;
  int added = 0;
  for (const QUrl& url : urls) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    bool is_video = false;
    // AddItem returns 0 for success. Any other code goes to the toast, and the remaining files are
    // still tried.
    const int result = background_->AddItem(path, is_video);
    if (result != 0) {
      emit addBackGroundTemplateFailedToast(result, is_video);
    } else {
      ++added;
    }
  }
  // In desk view, whiteboard, smart white or privacy mode the files join the list but are not
  // applied. Otherwise the last background in the list becomes the active one at once.
  if (added > 0 && !camera->deskViewMode() && !camera->whiteBoardMode() && !camera->smartWhiteMode() &&
      !camera->privacyModeChecked()) {
    int id = -1;
    QString source;
    if (background_->GetLastBackBackgroundId(id, source)) backgroundReplaceImp(true, id, source, true, false);
  }
  emit imageBackgroundCountChanged();
  ReportFinishBackground(QStringLiteral("add"));
}

void VirtualCameraController::removeCustomReplace(int id) {
  if (!LiveCamera()) return;
  // Read before the item is deleted, as the deletion can change the selection. Replacement is
  // switched off only if the deleted background was the selected one.
  const int selected = background_->GetSelectIndex();
  background_->DelItem(id);
  if (selected == id) backgroundReplaceImp(false, -1, QString(), true, false);
  emit imageBackgroundCountChanged();
  ReportFinishBackground(QStringLiteral("delete"));
}

void VirtualCameraController::reportAddBackground() {
  ShellHooks::ReportEvent(QStringLiteral("ReportAddBackgroundEvent"), {background_->GetCount()});
}

// The type is "add" or "delete" for changes to the list and empty for changes to the effect.
void VirtualCameraController::ReportFinishBackground(const QString& current_type) {
  ShellHooks::ReportEvent(QStringLiteral("ReportFinishBackgroundEvent"), {current_type});
}

// ------------------------------------------------------------ chroma key

void VirtualCameraController::setChromaKeyEnabled(bool on) {
  setChromaKeyEnabledImp(on, false);
  // The first use is the first time chroma key is on: a switch that stays
  // off (no background chosen yet) neither spends the automatic pick nor
  // pauses the effects for a colour that would not be applied.
  if (on && chromaKeyEnabled() && AppSettings::Singleton()->isFirstTimeChromaKey()) {
    color_picker_->autoPickColor();
    AppSettings::Singleton()->setFirstTimeChromaKey(false);
  }
}

// Needs a background file that exists: the switch in the record changes only in that case. On
// sends the picture with all key settings; off goes back to the same picture as a plain
// replacement, or to USE_NORMAL when replacement is not active.
void VirtualCameraController::setChromaKeyEnabledImp(bool on, bool keepPreset) {
  LLOGI << "setChromaKeyEnabled: " << int(on);
  if (!params_ || params_->chromaKeyEnabled == on) return;
  const QString media = ResolveMediaPath(params_->enable_image_replace   ? params_->image_replace_path
                                         : params_->enable_video_replace ? params_->video_replace_path
                                                                         : QString());
  if (!media.isEmpty() && QFileInfo::exists(media)) {
    if (!on) {
      bool sent = true;
      if (params_->enable_backgroup_replace) {
        if (params_->enable_image_replace) {
          sent = Send(USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, media);
        } else if (params_->enable_video_replace) {
          sent = Send(USE_BACKGROUND_REPLACE_VIDEO, IMAGE_VIDEO_PATH, media);
        }
      } else {
        sent = Send(USE_NORMAL, None);
      }
      if (!sent) LLOGW << "setChromaKeyEnabled error!";
    } else {
      updateBackgroundImage(media);
    }
    params_->chromaKeyEnabled = on;
  } else {
    // Without usable media the switch keeps its value. chromaKeyEnabledChanged is still emitted
    // below, so a control that was already toggled reads the kept value back.
    if (!Send(USE_NORMAL, None)) LLOGW << "setChromaKeyEnabled error!";
  }
  Save();
  if (!on) EndManualColorPicking();
  emit chromaKeyEnabledChanged();
  CancelPresetScene(keepPreset);
}

// Gives the engine the key's background and then the whole set of key settings, so that it matches
// the record whatever it held before. An empty path is allowed; a path to a missing file just
// clears the stored background.
void VirtualCameraController::updateBackgroundImage(const QString& path) {
  if (!params_) return;
  const QString p = ResolveMediaPath(path);
  if (!p.isEmpty() && !QFileInfo::exists(p)) {
    params_->backgroundImage.clear();
    return;
  }
  if (!Send(USE_CHROMA_KEY, CHROMA_KEY_BACKGROUD_IMAGE, path)) {
    LLOGW << "updateBackgroundImage error!";
    return;
  }
  params_->backgroundImage = p;
  // The && chain stops at the first message that fails, and the save and the signal are then
  // skipped. The colour travels as text, pure green as "#00ff00".
  const bool sent = Send(USE_CHROMA_KEY, CHROMA_KEY_SIMILARITY, QString::number(params_->similarity)) &&
                    Send(USE_CHROMA_KEY, CHROMA_KEY_SMOOTHNESS, QString::number(params_->smoothness)) &&
                    Send(USE_CHROMA_KEY, CHROMA_KEY_SPILL, QString::number(params_->spill)) &&
                    Send(USE_CHROMA_KEY, CHROMA_KEY_EDGE_ENHANCEMENT, QString::number(params_->edgeEnhancement)) &&
                    Send(USE_CHROMA_KEY, CHROMA_KEY_COLOR, params_->keyColor.name());
  if (!sent) {
    LLOGW << "updateBackgroundImage error!";
    return;
  }
  Save();
  emit backgroundImageChanged();
}

void VirtualCameraController::setBackgroundImageImp(const QString& path, bool keepPreset) {
  if (!params_ || path == params_->backgroundImage) return;
  updateBackgroundImage(path);
  CancelPresetScene(keepPreset);
}

namespace {

// The public setters call this before the value is applied, so values that turn out equal or fail
// to send are counted too. is_reset is true when they come from resetParamsToCurrentColorDefault.
void ReportChromaValue(const char* param_type, int value, bool is_reset) {
  ShellHooks::ReportEvent(QStringLiteral("ReportGreenScreenParamsAdjustEvent"),
                          {QString::fromLatin1(param_type), value, is_reset});
}

}  // namespace

// This and the three setters below report the change and drop the selected preset scene. Applying
// a preset calls the Imp versions directly and so does neither.
void VirtualCameraController::setSimilarity(int value, bool is_reset) {
  ReportChromaValue("color_range", value, is_reset);
  setSimilarityImp(value, false);
}
void VirtualCameraController::setSmoothness(int value, bool is_reset) {
  ReportChromaValue("edge_smooth", value, is_reset);
  setSmoothnessImp(value, false);
}
void VirtualCameraController::setSpill(int value, bool is_reset) {
  ReportChromaValue("reflection_reduction", value, is_reset);
  setSpillImp(value, false);
}
void VirtualCameraController::setEdgeEnhancement(int value, bool is_reset) {
  ReportChromaValue("detail_enhance", value, is_reset);
  setEdgeEnhancementImp(value, false);
}

// Shared by the four key settings; the member pointers name the live field and its green and blue
// slots. With pure green as the key, a similarity of 60 goes to similarity and green_similarity,
// while blue_similarity keeps its value. Here the message goes first: if it fails, the record
// stays as it was. True means the value changed, and callers emit their signal only then.
bool VirtualCameraController::SetChromaValueImp(int value, int param_type, const char* name,
                                                int VirtualCamParam::*field, int VirtualCamParam::*green,
                                                int VirtualCamParam::*blue) {
  LLOGI << name << ": " << value;
  if (!params_ || (*params_).*field == value) return false;
  if (!Send(USE_CHROMA_KEY, param_type, QString::number(value))) {
    LLOGW << name << " error!";
    return false;
  }
  (*params_).*field = value;
  // The slots remember the values per key colour, so applyCurrentColorParams can bring them back.
  // With any other colour, only the live field is written.
  if (params_->keyColor == PureGreenKey()) (*params_).*green = value;
  if (params_->keyColor == PureBlueKey()) (*params_).*blue = value;
  Save();
  return true;
}

void VirtualCameraController::setSimilarityImp(int value, bool keepPreset) {
  if (!SetChromaValueImp(value, CHROMA_KEY_SIMILARITY, "setSimilarity", &VirtualCamParam::similarity,
                         &VirtualCamParam::green_similarity, &VirtualCamParam::blue_similarity)) {
    return;
  }
  emit similarityChanged();
  CancelPresetScene(keepPreset);
}

void VirtualCameraController::setSmoothnessImp(int value, bool keepPreset) {
  if (!SetChromaValueImp(value, CHROMA_KEY_SMOOTHNESS, "setSmoothness", &VirtualCamParam::smoothness,
                         &VirtualCamParam::green_smoothness, &VirtualCamParam::blue_smoothness)) {
    return;
  }
  emit smoothnessChanged();
  CancelPresetScene(keepPreset);
}

void VirtualCameraController::setSpillImp(int value, bool keepPreset) {
  if (!SetChromaValueImp(value, CHROMA_KEY_SPILL, "setSpill", &VirtualCamParam::spill,
                         &VirtualCamParam::green_spill, &VirtualCamParam::blue_spill)) {
    return;
  }
  emit spillChanged();
  CancelPresetScene(keepPreset);
}

void VirtualCameraController::setEdgeEnhancementImp(int value, bool keepPreset) {
  if (!SetChromaValueImp(value, CHROMA_KEY_EDGE_ENHANCEMENT, "setEdgeEnhancement",
                         &VirtualCamParam::edgeEnhancement, &VirtualCamParam::green_edge_enhancement,
                         &VirtualCamParam::blue_edge_enhancement)) {
    return;
  }
  emit edgeEnhancementChanged();
  CancelPresetScene(keepPreset);
}

// Sends even an unchanged colour, and stores it only once the message got through. The values
// remembered for the new colour are not loaded here; that takes applyCurrentColorParams.
void VirtualCameraController::setKeyColorImp(const QColor& color, bool keepPreset) {
  LLOGI << "setKeyColor: " << color.name().toStdString();
  if (!params_) return;
  if (!Send(USE_CHROMA_KEY, CHROMA_KEY_COLOR, color.name())) {
    LLOGW << "setKeyColor error!";
    return;
  }
  params_->keyColor = color;
  Save();
  emit keyColorChanged();
  CancelPresetScene(keepPreset);
}

void VirtualCameraController::resetAllChromaKeyParamsToDefault() {
  if (!params_) return;
  LLOGI << "Resetting all chroma key parameters to default values";
  params_->green_similarity = 77;
  params_->green_smoothness = 9;
  params_->green_spill = 10;
  params_->green_edge_enhancement = 50;
  params_->blue_similarity = 33;
  params_->blue_smoothness = 8;
  params_->blue_spill = 10;
  params_->blue_edge_enhancement = 50;
  // The order counts: the slots are filled first, then green becomes the key, and then
  // applyCurrentColorParams copies the slots of the current key to the live fields and the engine.
  setKeyColorImp(PureGreenKey(), false);
  applyCurrentColorParams();
  // The calls above save only after a message has gone through; this keeps the reset slots even
  // when none did.
  Save();
  LLOGI << "All chroma key parameters reset to default values successfully";
}

// Resets the settings of the current key colour alone. For pure green or blue the setters also
// write that colour's slots; the other colour keeps its values.
void VirtualCameraController::resetParamsToCurrentColorDefault() {
  const ChromaDefaults d = ChromaDefaultsFor(keyColor());
  setSimilarity(d.similarity, true);
  setSmoothness(d.smoothness, true);
  setSpill(d.spill, true);
  setEdgeEnhancement(d.edge, true);
}

// For a colour other than pure green or blue nothing is remembered, so the live values stay.
void VirtualCameraController::applyCurrentColorParams() {
  if (!params_) return;
  const std::shared_ptr<VirtualCamParam> p = params_;
  if (p->keyColor == PureGreenKey()) {
    setSimilarity(p->green_similarity, false);
    setSmoothness(p->green_smoothness, false);
    setSpill(p->green_spill, false);
    setEdgeEnhancement(p->green_edge_enhancement, false);
  } else if (p->keyColor == PureBlueKey()) {
    setSimilarity(p->blue_similarity, false);
    setSmoothness(p->blue_smoothness, false);
    setSpill(p->blue_spill, false);
    setEdgeEnhancement(p->blue_edge_enhancement, false);
  }
}

void VirtualCameraController::setEnableManualColorPicking(bool on) {
  // Picking a key colour pauses the effects. This comes before the comparison, so asking for it
  // again while picking is already on sends the pause again.
  if (on && color_pick_purpose_ == KeyColor) PauseApplyEffect();
  if (on != enable_manual_color_picking_) {
    enable_manual_color_picking_ = on;
    emit enableManualColorPickingChanged();
    LLOGI << "set manual color picking: " << int(on);
  }
  // Another purpose holds for one round of picking only: ending it returns to KeyColor.
  if (!on && color_pick_purpose_ != KeyColor) {
    color_pick_purpose_ = KeyColor;
    emit colorPickPurposeChanged();
  }
}

// Switches chroma key off when the virtual preview is 4K and the machine cannot key at that size,
// but keeps the chosen background as a plain replacement. It returns early if any of these
// conditions is not met.
void VirtualCameraController::onEnableChromakeyChanged() {
  if (!LiveCamera() || !PreviewIsVirtual() || !params_ || !PreviewIs4k() || supportChromaKey() ||
      !params_->chromaKeyEnabled) {
    return;
  }
  LLOGI << "4K resolution detected, auto disabling chromakey but keeping background replace mode";
  const int index = params_->blackground_replace_id;
  const QString path = params_->enable_video_replace ? params_->video_replace_path : params_->image_replace_path;
  // Must come before backgroundReplaceImp, which looks at chromaKeyEnabled to choose between
  // keying and plain replacement.
  setChromaKeyEnabledImp(false, false);
  if (index < 0 || path.isEmpty()) {
    backgroundReplaceImp(false, -1, QString(), false, true);
  } else {
    backgroundReplaceImp(true, index, path, false, true);
  }
  emit showToast(QStringLiteral("chromakey_disabled_tip"));
}

// ------------------------------------------------ beauty and presets

void VirtualCameraController::setMakeup(int id) { image_beauty_->setSelectId(id); }

// The style is selected first because the strength goes to whichever id is selected. The longer
// setBeautyParam relies on the same order.
void VirtualCameraController::setMakeup(int id, int strength) {
  image_beauty_->setSelectId(id);
  image_beauty_->setSelectIdStrength(strength);
}

void VirtualCameraController::setBeautyParam(int id) { beauty_template_->setSelectId(id); }

void VirtualCameraController::setBeautyParam(int id, int whitening, int smooth, int clear) {
  beauty_template_->setSelectId(id);
  beauty_template_->setSelectIdWhitening(whitening);
  beauty_template_->setSelectIdSmooth(smooth);
  beauty_template_->setSelectIdClear(clear);
}

// In 4K, beauty stays on only where the machine supports it; otherwise both models are disabled
// and deselected with -1. Back at a lower resolution, updateBeautyInfo selects the stored names
// again.
void VirtualCameraController::on4kChanged() {
  const bool allowed = !PreviewIs4k() || Helper::Support4kBeauty();
  image_beauty_->setEnable(allowed);
  beauty_template_->setEnable(allowed);
  if (allowed) {
    updateBeautyInfo(PreviewIsVirtual());
  } else {
    image_beauty_->setSelectIdImp(-1, false, true);
    beauty_template_->setSelectIdImp(-1, false, true);
  }
}

void VirtualCameraController::updateBeautyInfo(bool virtualShown) {
  if (!LiveCamera()) return;
  if (PreviewIs4k() && !Helper::Support4kBeauty()) {
    image_beauty_->setEnable(false);
    beauty_template_->setEnable(false);
    return;
  }
  // Leaving the virtual camera switches makeup and template off; the record
  // keeps their names (it is written only while the virtual camera is in
  // use), so coming back chooses them again.
  if (virtualShown) {
    if (params_) {
      image_beauty_->updateInfo(params_->beaty_name, true);
      beauty_template_->updateInfo(params_->beaty_template, true);
    }
  } else {
    image_beauty_->setSelectIdImp(-1, false, true);
    beauty_template_->setSelectIdImp(-1, false, true);
  }
  // Has onEnableChromakeyChanged check whether chroma key can stay on in the preview now shown.
  emit enableChromakeyChanged();
}

// Applies the effects stored in a preset, or clears them if it has none. The Imp methods get
// keepPreset as true throughout, since a false would deselect the preset being applied. Nothing
// happens unless the virtual camera is installed.
void VirtualCameraController::UseVirtualCameraInfo(const VirtualCameraInfo& info, bool deskView) {
  if (!install_controller_->hasVirtualCamera()) {
    LLOGW << "virtual camera is not installed";
    return;
  }
  LLOGI << "info.beauty_info.name: " << info.beauty_info.name.toStdString();
  LLOGI << "info.beauty_template_info.name: " << info.beauty_template_info.name.toStdString();
  LLOGI << "info.beauty_info.insensity: " << info.beauty_info.insensity;
  LLOGI << "info.beauty_template_info.whiten: " << info.beauty_template_info.whiten;
  LLOGI << "info.beauty_template_info.smooth: " << info.beauty_template_info.smooth;
  LLOGI << "info.beauty_template_info.clear: " << info.beauty_template_info.clear;
  // A name that is empty or not listed gives -1, which counts as no makeup or template in the test
  // below and is later passed on to deselect.
  int makeup = MakeupStyleNames().indexOf(info.beauty_info.name);
  int beauty = BeautyTemplateModeNames().indexOf(info.beauty_template_info.name);
  const auto& replace = info.background_replace_info;
  const auto& blur = info.blur_info;
  const bool has_effects = info.virtual_camera_opened &&
                           (makeup >= 0 || beauty >= 0 || replace.enable_background_replace || blur.enable_blur);
  if (has_effects) {
    if (!PreviewIsVirtual()) {
      if (preview_.set_virtual) {
        preview_.set_virtual(true, true);
      } else if (previewer_) {
        previewer_->setVirtualImp(true, true);
      }
    }
    if (replace.enable_background_replace) {
      if (replace.enable_image_replace || replace.enable_video_replace) {
        backgroundReplaceImp(true, replace.backgroud_id,
                             replace.enable_image_replace ? replace.image_replace_path : replace.video_replace_path,
                             true, true);
      }
      if (replace.enable_chroma_key) {
        background_->SetCurItem(replace.backgroud_id);
        setChromaKeyEnabledImp(true, true);
        // The colour goes before the values, because each value is also stored in the slot of the
        // current key colour. With a blue preset applied over green, the reverse order would put
        // the blue values into the green slots.
        setKeyColorImp(QColor(replace.chroma_key_color), true);
        setSimilarityImp(replace.similarity, true);
        setSmoothnessImp(replace.smoothness, true);
        setSpillImp(replace.spill, true);
        setEdgeEnhancementImp(replace.edge_enhancement, true);
        if (params_ && params_->backgroundImage != replace.chroma_key_path) {
          updateBackgroundImage(replace.chroma_key_path);
        }
      } else {
        setChromaKeyEnabledImp(false, true);
      }
    }
    // If a preset has both effects on, blur wins here, because switching it on clears the
    // replacement made above. The mode message first carries the radius from the record; the
    // radius call then sends the preset's one if it differs. Mode 1 presets bring no radius.
    if (blur.enable_blur) {
      setEnableBlurredImp(true, true);
      setBlurredModeImp(blur.blur_mode, true);
      if (blur.blur_mode == 2) setBlurRadiusProImp(blur.blur_radius, true);
      if (blur.blur_mode == 0) setBlurRadiusImp(blur.blur_radius, true);
    }
    // A preset with beauty alone still has to remove the blur or background left from before.
    if (!replace.enable_background_replace && !blur.enable_blur) {
      setEnableBlurredImp(false, true);
      backgroundReplaceImp(false, -1, QString(), false, true);
    }
    if (PreviewIs4k() && !Helper::Support4kBeauty()) {
      makeup = -1;
      beauty = -1;
    }
    // The ids are selected before the strengths, which apply to the selected item.
    image_beauty_->setSelectIdImp(makeup, false, true);
    image_beauty_->setSelectIdInfoImp(BeautyStrengthRole, info.beauty_info.insensity, false, true);
    beauty_template_->setSelectIdImp(beauty, false, true);
    beauty_template_->setSelectIdInfoImp(BeautyTemplateWhiteningRole, info.beauty_template_info.whiten, false, true);
    beauty_template_->setSelectIdInfoImp(BeautyTemplateSmoothRole, info.beauty_template_info.smooth, false, true);
    beauty_template_->setSelectIdInfoImp(BeautyTemplateClearRole, info.beauty_template_info.clear, false, true);
    return;
  }
  // A preset without effects clears them from a timer: with 0 ms on the next pass of the event
  // loop, in desk view after two seconds. In desk view the record shows both effects as off during
  // the wait.
  int delay_ms = 0;
  if (deskView) {
    if (params_) {
      params_->enable_bokeh = false;
      params_->enable_backgroup_replace = false;
    }
    delay_ms = 2000;
  }
  // One timer per clearing, so that a pending one still runs when another
  // preset comes in the meantime.
  auto* clearing = new QTimer(this);
  clearing->setObjectName(QStringLiteral("effectClearing"));
  clearing->setSingleShot(true);
  clearing->setInterval(delay_ms);
  // The timer cannot be deleted inside its own signal, hence deleteLater. With the controller as
  // context object and parent, the callback cannot run after the controller is gone.
  connect(clearing, &QTimer::timeout, this, [this, deskView, clearing] {
    clearing->deleteLater();
    if (deskView && params_) {
      // The flags were cleared when the wait began. Raised again, they let
      // setEnableBlurredImp(false) see a change and emit isBlurredChanged, which it skips when
      // blur is already off.
      params_->enable_bokeh = true;
      params_->enable_backgroup_replace = true;
    }
    setEnableBlurredImp(false, true);
    backgroundReplaceImp(false, -1, QString(), false, true);
    image_beauty_->setSelectIdImp(-1, false, true);
    beauty_template_->setSelectIdImp(-1, false, true);
  });
  clearing->start();
}

// Copies a record into the form that UseVirtualCameraInfo applies, without touching the
// controller's state. The radius is taken for blur modes 0 and 2; for mode 1 it keeps the value
// the struct starts with.
VirtualCameraInfo VirtualCameraController::CaptureVirtualCameraInfo(const VirtualCamParam& p, bool virtual_shown) {
  VirtualCameraInfo info;
  info.virtual_camera_opened = virtual_shown;
  info.blur_info.enable_blur = p.enable_bokeh;
  info.blur_info.blur_mode = p.blur_mode;
  if (p.blur_mode == 0) info.blur_info.blur_radius = p.blur_radius;
  if (p.blur_mode == 2) info.blur_info.blur_radius = p.blur_radius_pro;
  auto& r = info.background_replace_info;
  r.enable_background_replace = p.enable_backgroup_replace;
  r.enable_image_replace = p.enable_image_replace;
  r.enable_video_replace = p.enable_video_replace;
  r.enable_chroma_key = p.chromaKeyEnabled;
  r.backgroud_id = p.blackground_replace_id;
  r.image_replace_path = p.image_replace_path;
  r.video_replace_path = p.video_replace_path;
  r.chroma_key_path = p.backgroundImage;
  // Stored as text such as "#00ff00", which UseVirtualCameraInfo turns back into a QColor.
  r.chroma_key_color = p.keyColor.name();
  r.similarity = p.similarity;
  r.smoothness = p.smoothness;
  r.spill = p.spill;
  r.edge_enhancement = p.edgeEnhancement;
  info.beauty_info.name = p.beaty_name;
  info.beauty_info.insensity = p.beaty_strength;
  info.beauty_template_info.name = p.beaty_template;
  info.beauty_template_info.whiten = p.beaty_whiten;
  info.beauty_template_info.smooth = p.beaty_smooth;
  info.beauty_template_info.clear = p.beaty_clear;
  LLOGI << "info.beauty_info.name: " << info.beauty_info.name.toStdString();
  LLOGI << "info.beauty_info.insensity: " << info.beauty_info.insensity;
  LLOGI << "info.beauty_template_info.name: " << info.beauty_template_info.name.toStdString();
  LLOGI << "info.beauty_template_info.whiten: " << info.beauty_template_info.whiten;
  LLOGI << "info.beauty_template_info.smooth: " << info.beauty_template_info.smooth;
  LLOGI << "info.beauty_template_info.clear: " << info.beauty_template_info.clear;
  return info;
}

// Works on the given record alone: nothing is sent, emitted or saved, so the caller has to do
// that. The radii (60, 60, 50) and the colour slots repeat the numbers used by resetAllParams and
// must be kept in step with them.
void VirtualCameraController::ResetVirtualCameraRecord(VirtualCamParam& p) {
  p.use_virtual_param = false;
  p.use_virtual = false;
  p.enable_bokeh = false;
  p.blur_radius = 60;
  p.blur_radius_pro = 60;
  p.blur_radius_gpu = 50;
  p.enable_backgroup_replace = false;
  p.blackground_replace_id = -1;
  p.chromaKeyEnabled = false;
  p.keyColor = PureGreenKey();
  p.green_similarity = 77;
  p.green_smoothness = 9;
  p.green_spill = 10;
  p.green_edge_enhancement = 50;
  p.blue_similarity = 33;
  p.blue_smoothness = 8;
  p.blue_spill = 10;
  p.blue_edge_enhancement = 50;
}

}  // namespace Rureva
