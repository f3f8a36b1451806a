// The bridge's wiring, its sending, the device list with the active
// camera's settings, the background templates and the camera switch.

#include "modules/network/websocket/remote_control_bridge.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <cmath>
#include <limits>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/image_param_controller.h"
#include "controller/preset_scense_managner.h"
#include "controller/track_forbidden_area_surface.h"
#include "llog/llog.h"
#include "modules/network/websocket/remote_control_server.h"
#include "modules/network/websocket/remote_control_values.h"
#include "modules/network/websocket/remote_effects.h"
#include "previewer/camera_previewer.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

// Preset thumbnails larger than this are not sent.
constexpr qint64 kMaxThumbnailBytes = 1024 * 1024;
// Background pictures larger than this are listed without their picture.
constexpr qint64 kMaxBackgroundImageBytes = 8 * 1024 * 1024;
// The built-in background templates come first in the template list.
constexpr int kBuiltInBackgroundCount = 15;
constexpr int kAdjustReportDelayMs = 3000;

// Background-template roles of the template manager.
constexpr int kBackgroundIdRole = 256;
constexpr int kBackgroundModelTypeRole = 257;
constexpr int kBackgroundModelVideoRole = 258;
constexpr int kBackgroundSourceRole = 261;
constexpr int kBackgroundCreateTimeRole = 263;

// The application's image filters, by position.
const char* const kRemoteFilterNames[] = {"standard", "reserved1", "reserved2", "potrait", "bright",
                                          "vintage1", "vintage2",  "neon",      "clear"};

std::string RemoteUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// A double truncated toward zero into the 32-bit range.
int32_t RemoteTruncated(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Reads a whole file of at most `limit` bytes; empty when it is missing,
// not a regular file, larger or unreadable.
QByteArray RemoteReadSmallFile(const QString& path, qint64 limit) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() > limit) return QByteArray();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  QByteArray content = file.read(limit + 1);
  file.close();
  return content.size() > limit ? QByteArray() : content;
}

}  // namespace

RemoteControlBridge::RemoteControlBridge(CameraController* controller, QObject* parent)
    : QObject(parent), controller_(controller) {
  adjust_report_timer_ = new QTimer(this);
  adjust_report_timer_->setSingleShot(true);
  adjust_report_timer_->setInterval(kAdjustReportDelayMs);
  connect(adjust_report_timer_, &QTimer::timeout, this,
          [] { ShellHooks::ReportEvent(QStringLiteral("ReportH5AdjustImageEvent"), {false}); });
}

RemoteControlBridge::~RemoteControlBridge() = default;

void RemoteControlBridge::SetEffects(std::shared_ptr<RemoteEffects> effects) {
  effects_ = std::move(effects);
  if (effects_) effects_->ConnectChanges(this);
}

CameraCorv* RemoteControlBridge::ActiveCamera() const { return controller_ ? controller_->camera() : nullptr; }

CameraPreviewer* RemoteControlBridge::Previewer() const { return ConnectedPreviewer(); }

bool RemoteControlBridge::ControlHeld() const { return server_ != nullptr && server_->HasController(); }

void RemoteControlBridge::Send(const Response& response, quint64 session) {
  if (server_ == nullptr) return;
  if (session == 0 && !server_->HasController()) return;
  QByteArray bytes;
  if (!RemoteControlServer::SerializeResponse(response, &bytes)) return;
  server_->PostToController(bytes, session);
}

// ---------------------------------------------------------------- wiring

void RemoteControlBridge::ConnectApplication() {
  CameraController* controller = controller_.data();
  if (controller == nullptr) return;
  connect(controller, &CameraController::cameraChanged, this, &RemoteControlBridge::onCameraChanged);
  connect(controller, &CameraController::cameraListChanged, this, &RemoteControlBridge::onCameraListChanged);
  connect(controller, &CameraController::isVerticalResolutionChanged, this,
          &RemoteControlBridge::onResolutionDirectionChanged);
  if (PresetSceneManager* presets = controller->presetSceneManager()) {
    connect(presets, &PresetSceneManager::presetSceneCountChanged, this, &RemoteControlBridge::onPresetPosNumChanged);
    connect(presets, &PresetSceneManager::toUpdateModel, this, &RemoteControlBridge::onPresetPosNumChanged);
    connect(presets, &PresetSceneManager::presetPosRenamed, this, &RemoteControlBridge::onPresetPosNumChanged);
    connect(presets, &PresetSceneManager::curItemChanged, this, &RemoteControlBridge::onPresetPosChanged);
  }
  if (ImageParamController* image = controller->imageParamController()) {
    connect(image, &ImageParamController::filterModeChanged, this, &RemoteControlBridge::onImageFilterModeChanged);
    connect(image, &ImageParamController::imageTemplateInfoChanged, this,
            &RemoteControlBridge::onImageTemplateChanged);
  }
  if (CameraPreviewer* previewer = Previewer()) {
    connect(previewer, &CameraPreviewer::stateChanged, this, &RemoteControlBridge::onPreviewingChanged);
    connect(previewer, &CameraPreviewer::is4kChanged, this, &RemoteControlBridge::on4kResolutionChanged);
    connect(previewer, &CameraPreviewer::isVirtualChanged, this,
            &RemoteControlBridge::onEnableBackgroundReplaceChanged);
    connect(previewer, &CameraPreviewer::isVirtualChanged, this, &RemoteControlBridge::onIsVirtualCameraChanged);
    connect(previewer, &CameraPreviewer::curFormatChanged, this, &RemoteControlBridge::onFrameRateChanged);
    connect(previewer, &CameraPreviewer::isVerticalResolutionChanged, this,
            &RemoteControlBridge::onResolutionDirectionChanged);
    if (auto* surface = previewer->findChild<TrackForbiddenAreaSurface*>()) {
      connect(surface, &TrackForbiddenAreaSurface::enterSettingPageChanged, this,
              &RemoteControlBridge::onEnterTrackForideenAreaPage);
    }
  }
}

void RemoteControlBridge::AttachCamera(CameraCorv* camera) {
  if (camera == nullptr) return;
  if (camera_ && camera_ != camera) DetachCamera(camera_.data());
  camera_ = camera;
  using B = RemoteControlBridge;
  using C = CameraCorv;
  connect(camera, &C::verticallyMirrorCheckedChanged, this, &B::onVerticallyMirrorChanged);
  connect(camera, &C::mirrorCheckedChanged, this, &B::onMirrorChanged);
  connect(camera, &C::zoomChanged, this, &B::onCameraZoomChanged);
  connect(camera, &C::videoModeChanged, this, &B::onVideoModeChanged);
  connect(camera, &C::trackingSpeedChanged, this, &B::onTrackingSpeedChanged);
  connect(camera, &C::compositionTypeChanged, this, &B::onCompositionTypeChanged);
  connect(camera, &C::aiZoomCheckedChanged, this, &B::onAiZoomCheckedChanged);
  connect(camera, &C::enableAutoTrackingChanged, this, &B::onAutoTrackingChanged);
  connect(camera, &C::enableSingleTapTrackingChanged, this, &B::onTapTrackChanged);
  connect(camera, &C::isoChanged, this, &B::onIsoValueChanged);
  connect(camera, &C::shutterChanged, this, &B::onShutterValueChanged);
  connect(camera, &C::compensationChanged, this, &B::onCompensationValueChanged);
  connect(camera, &C::autoExposureChanged, this, &B::onAutoExposureChanged);
  connect(camera, &C::autoFocusCheckStateChanged, this, &B::onAutoFocusChanged);
  connect(camera, &C::manualFocusValueChanged, this, &B::onManualFocusChanged);
  connect(camera, &C::autoWhiteBalanceChanged, this, &B::onAutoWhiteBalanceChanged);
  connect(camera, &C::whiteBalanceChanged, this, &B::onWhiteBalanceValueChanged);
  connect(camera, &C::brightnessChanged, this, &B::onBrightnessChanged);
  connect(camera, &C::contrastChanged, this, &B::onContrastChanged);
  connect(camera, &C::saturationChanged, this, &B::onSaturationChanged);
  connect(camera, &C::sharpeningLevelChanged, this, &B::onSharpeningLevelChanged);
  connect(camera, &C::hdrCheckedStateChanged, this, &B::onHdrChanged);
  connect(camera, &C::antiFlashChanged, this, &B::onAutoFlickerChanged);
  connect(camera, &C::audioCaptureModeChanged, this, &B::onAudioCaptureDistanceChanged);
  connect(camera, &C::smartAdjustmentCheckStateChanged, this, &B::onSmartAdjustChanged);
  connect(camera, &C::ultiPrivacyModeChanged, this, &B::onPrivacyModeChanged);
  connect(camera, &C::lowResolutionChanged, this, &B::onLowerResChanged);
  connect(camera, &C::verticalModeChanged, this, &B::onVerticallyScreenChanged);
  connect(camera, &C::enableAllGesturesChanged, this, &B::onEnableAllGestureChanged);
  connect(camera, &C::useGesturePalmChanged, this, &B::onGesturePlamChanged);
  connect(camera, &C::useGestureVChanged, this, &B::onGestureVChanged);
  connect(camera, &C::useGestureLChanged, this, &B::onGestureLChanged);
  connect(camera, &C::useGestureRockChanged, this, &B::onGestureRockChanged);
  connect(camera, &C::useGestureOKChanged, this, &B::onGestureOKChanged);
  connect(camera, &C::hostPTZChanged, this, &B::onHostPTZChanged);
  connect(camera, &C::privacyModeChanged, this, &B::onVideoPrivacyModeChanged);
  connect(camera, &C::rollChanged, this, &B::onFuneTuningChanged);
  connect(camera, &C::forcedVerticalChanged, this, &B::onForcedVerticalChanged);
  connect(camera, &C::forcedVerticalChanged, this, &B::onResolutionDirectionChanged);
  connect(camera, &C::audioDirectionModeChanged, this, &B::onAudioDirectionModeChanged);
  connect(camera, &C::pitchChanged, this, &B::onPitchChanged);
  connect(camera, &C::defaultTrackModeChanged, this, &B::onDefaultTrackChanged);
  connect(camera, &C::showToast, this, &B::onShowToast);
  connect(this, &B::openPrivacyModeWithH5, camera, &C::setOpenPrivacyModeWithH5);
}

void RemoteControlBridge::DetachCamera(CameraCorv* camera) {
  if (camera == nullptr) return;
  disconnect(camera, nullptr, this, nullptr);
  disconnect(this, nullptr, camera, nullptr);
  if (camera_ == camera) camera_ = nullptr;
}

// ---------------------------------------------------------------- what a new controller is told

void RemoteControlBridge::SendControlSnapshot(quint64 session) {
  SendDeviceInfoToWeb(session);
  SendBackgroundTemplatesNotification(session);
  SendPreviewState(session);
  SendDefaultTrack(session);
  SendFrameRate(session);
}

void RemoteControlBridge::HandleSwitchDeviceRequest(const Request& request) {
  CameraController* controller = controller_.data();
  if (controller == nullptr) return;
  const std::string& wanted = request.switchdevicerequest().newdeviceserialnum();
  const QList<CameraCorv*> cameras = controller->cameraList();
  for (int i = 0; i < cameras.size(); ++i) {
    if (RemoteUtf8(cameras[i]->serialNum()) == wanted) {
      emit controller->toSetCurCamera(i);
      return;
    }
  }
}

// ---------------------------------------------------------------- device list

void RemoteControlBridge::onCameraChanged() { SendDeviceInfoToWeb(); }
void RemoteControlBridge::onCameraListChanged() { SendDeviceInfoToWeb(); }
void RemoteControlBridge::onPresetPosNumChanged() { SendDeviceInfoToWeb(); }

void RemoteControlBridge::SendDeviceInfoToWeb(quint64 session) {
  CameraController* controller = controller_.data();
  if (controller == nullptr) return;
  if (session == 0 && !ControlHeld()) return;
  Response response;
  response.set_hasdeviceinfonotify(true);
  DeviceInfoNotification* notify = response.mutable_deviceinfonotify();
  CameraCorv* active = ActiveCamera();
  notify->set_curdeviceserialnum(active != nullptr ? RemoteUtf8(active->serialNum()) : std::string());
  for (CameraCorv* camera : controller->cameraList()) {
    DeviceBasicInfo info;
    const bool full = active != nullptr && active->serialNum() == camera->serialNum();
    if (SetDeviceInfo(&info, camera, full)) *notify->add_basicinfo() = std::move(info);
  }
  Send(response, session);
}

bool RemoteControlBridge::SetDeviceInfo(DeviceBasicInfo* info, CameraCorv* camera, bool full) {
  if (camera == nullptr) return false;
  const auto extension = camera->GetUVCExtCamera();
  if (!extension) return false;
  const uint16_t pid = extension->GetPID();
  MettingCameraType type = Veyra;
  bool host_ptz = false;
  switch (pid) {
    case 0x4C01:
      type = Veyra;
      LLOGI << "camera type: veyra";
      break;
    case 0x4C03:
      type = QTR2;
      host_ptz = true;
      LLOGI << "camera type: host qtr2";
      break;
    case 0x4C04:
      type = QTR2_Flow;
      LLOGI << "camera type: flow qtr2";
      break;
    case 0x4C05:
      type = QTR3;
      host_ptz = true;
      break;
    case 0x4C06:
      type = QTR3_Flow;
      break;
    default:
      LLOGI << "unsupport camera: " << pid;
      return false;
  }
  info->set_cameratype(type);
  info->set_devicename(RemoteUtf8(camera->displayName()));
  info->set_serialnum(RemoteUtf8(camera->serialNum()));
  if (!full) return true;

  const CameraControlInfo& zoom = camera->GetZoomInfo();
  ZoomInfo* zoom_info = info->mutable_zoom();
  zoom_info->set_minvalue(static_cast<uint32_t>(zoom.min_value));
  zoom_info->set_maxvalue(static_cast<uint32_t>(zoom.max_value));
  zoom_info->set_curvalue(static_cast<uint32_t>(std::max(zoom.current_value, zoom.min_value)));
  // A mode number the schema does not name would not read back on the page.
  if (VideoModeType_IsValid(camera->videoMode())) {
    info->set_videomodetype(static_cast<VideoModeType>(camera->videoMode()));
  }
  info->set_verticallymirror(camera->verticallyMirrorChecked());
  info->set_horizontallymirror(camera->mirrorChecked());
  if (host_ptz) {
    info->set_hostptzx(static_cast<float>(camera->hostPTZX()));
    info->set_hostptzy(static_cast<float>(camera->hostPTZY()));
  }

  int current_preset = -1;
  if (PresetSceneManager* presets = controller_ ? controller_->presetSceneManager() : nullptr) {
    for (const int id : presets->GetUsePTZId()) {
      const PresetSceneInfo& scene = presets->Item(id);
      if (!scene.valid) continue;
      if (scene.selected) current_preset = scene.id;
      PresetPosInfo* entry = info->add_presetinfos();
      entry->set_name(RemoteUtf8(scene.name));
      entry->set_index(scene.id);
      entry->set_is_default(scene.is_default);
      entry->set_createtime(scene.create_time);
      if (!scene.thumbnail.isEmpty() && !scene.thumbnail.startsWith(QLatin1String("qrc:"))) {
        const QByteArray content = RemoteReadSmallFile(scene.thumbnail, kMaxThumbnailBytes);
        if (!content.isEmpty()) {
          entry->set_imagetype(remote_values::ImageTypeOf(scene.thumbnail, content));
          entry->set_imagedata(content.constData(), static_cast<size_t>(content.size()));
        }
      }
    }
  }
  info->set_curpresetpos(current_preset);
  FillSettings(info->mutable_settinginfos(), camera, !camera->isVeyra());
  return true;
}

void RemoteControlBridge::FillSettings(DeviceSettingInfo* s, CameraCorv* camera, bool later_model) {
  using remote_values::PercentOf;
  CameraPreviewer* previewer = Previewer();
  RemoteEffects* effects = effects_.get();
  s->set_compositionstyle(camera->compositionType());
  s->set_trackspeed(camera->trackingSpeed());
  s->set_enableautotrack(camera->enableAutoTracking());
  s->set_enablesingletaptracking(camera->enableSingleTapTracking());
  s->set_compositionstyleenabled(camera->aiZoomChecked());
  s->set_hdr(camera->hdrChecked());
  s->set_brightness(PercentOf(camera->brightness()));
  s->set_contrast(PercentOf(camera->contrast()));
  s->set_satutation(PercentOf(camera->saturation()));
  s->set_sharpening(PercentOf(camera->sharpeningLevel()));
  s->set_autoexposure(camera->autoExposure());
  s->set_isovalue(camera->iso());
  s->set_shuttervalue(camera->shutter());
  s->set_exposurecompensation(RemoteTruncated(camera->compensation()));
  s->set_autowhitebalance(camera->autoWhiteBalance());
  s->set_whitebalancevalue(camera->whiteBalance());
  s->set_antiflicker(camera->antiFlash());
  s->set_enableautofocus(camera->autoFocusChecked());
  s->set_maualfocus(RemoteTruncated(camera->manualFocusValue()));
  s->set_supportvirtualcamera(effects != nullptr ? effects->hasVirtualCamera() : ShellHooks::HasVirtualCamera());
  s->set_audiocapturemode(camera->audioCaptureMode());
  s->set_enablesmartadjust(camera->smartAdjustmentChecked());
  s->set_enableprivacymode(camera->ultiPrivacyModeChecked());
  s->set_enablelowerres(camera->lowResolution());
  s->set_gestureenabled(camera->enableAllGestures());
  s->set_gestureplamenabled(camera->useGesturePalm());
  s->set_gesturevenabled(camera->useGestureV());
  s->set_gesturelenabled(camera->useGestureL());
  s->set_gesturerockenabled(camera->useGestureRock());
  s->set_gestureokenabled(camera->useGestureOK());
  s->set_enableverticalscreen(camera->enableVerticalMode());
  s->set_videoprivacymode(camera->privacyModeChecked());
  const bool vertical = (previewer != nullptr && previewer->isVerticalResolution()) || camera->forcedVertical();
  s->set_resolution(vertical ? "vertical" : "horizontal");
  s->set_funetuningvalue(static_cast<float>(camera->roll()));
  s->set_verscreenlock(camera->forcedVertical());
  auto* surface = previewer != nullptr ? previewer->findChild<TrackForbiddenAreaSurface*>() : nullptr;
  s->set_enabletrackforiddenarea(surface != nullptr && surface->enterSettingPage());
  s->set_audiodirectionmode(camera->audioDirectionMode());
  BeautyParam* beauty = s->mutable_beautyparam();
  if (effects != nullptr) {
    if (const auto values = effects->beautyTemplate()) {
      beauty->set_beatyid(values->select_index);
      beauty->set_whitening(values->whitening);
      beauty->set_smooth(values->smooth);
      beauty->set_clear(values->clear);
      beauty->set_enabled(values->enabled);
    }
  }
  MakeupParam* makeup = s->mutable_makeupparam();
  if (effects != nullptr) {
    if (const auto values = effects->beautyEffect()) {
      makeup->set_templateid(values->select_index);
      makeup->set_intensity(values->strength);
      makeup->set_enabled(values->enabled);
    }
  }
  FillGreenScreen(s->mutable_greenscreenparam());
  if (previewer != nullptr) s->set_enable4kresolution(previewer->is4k());
  if (effects != nullptr) {
    s->set_supportsuperbokeh(effects->supportSupperBokeh());
    if (const auto bokeh = effects->support4KBokeh()) s->set_support4ksuperbokeh(*bokeh);
    s->set_supportgreenscreen(effects->supportChromaKey());
  }
  s->set_pitch(static_cast<int32_t>(std::round(camera->pitch())));
  if (previewer != nullptr) s->set_isvirtualcamera(previewer->isVirtual());

  if (!later_model) return;
  for (int i = 0; i < static_cast<int>(std::size(kRemoteFilterNames)); ++i) {
    ImageFilter* filter = s->add_imagefilterinfos();
    filter->set_name(kRemoteFilterNames[i]);
    filter->set_index(i);
  }
  s->set_curimagefilter(camera->filterMode());
  const std::map<int, QString> templates = camera->GetTemplateInfos();
  const int current_template = camera->GetCurTemplateId();
  int position = 0;
  int current_position = -1;
  for (const auto& entry : templates) {
    ImageParamPreset* preset = s->add_imageparampresetinfos();
    preset->set_name(RemoteUtf8(entry.second));
    preset->set_index(entry.first);
    if (entry.first == current_template) current_position = position;
    ++position;
  }
  s->set_curimageparam(current_position);
  if (effects == nullptr) return;
  s->set_enablebackgroudblur(effects->isBlurred());
  s->set_enablebackgroudreplace(effects->isBackReplace());
  const int mode = effects->blurredMode();
  s->set_curblurmode(mode);
  s->set_blurradius(mode != 0 ? effects->blurRadiusPro() : effects->blurRadius());
  s->add_supportblurmodelist(0);
  if (effects->supportSupperBokeh()) s->add_supportblurmodelist(2);
  if (effects->backgroundModel() != nullptr) s->set_replaceindex(effects->backgroundSelectIndex());
}

void RemoteControlBridge::FillGreenScreen(GreenScreenParam* param) {
  RemoteEffects* effects = effects_.get();
  if (effects == nullptr) return;
  param->set_enabled(effects->chromaKeyEnabled());
  param->set_color(RemoteUtf8(effects->keyColor().name()));
  param->set_intensity(effects->similarity());
  param->set_smooth(effects->smoothness());
  param->set_remove(effects->spill());
  param->set_enhance(effects->edgeEnhancement());
}

// ---------------------------------------------------------------- background templates

void RemoteControlBridge::onBackgroundTemplatesChanged() { SendBackgroundTemplatesNotification(); }

void RemoteControlBridge::SendBackgroundTemplatesNotification(quint64 session) {
  if (!controller_) return;
  CameraCorv* active = ActiveCamera();
  Response response;
  response.set_hasbackgroundtemplateupdatenotify(true);
  BackgroundTemplateUpdateNotification* notify = response.mutable_backgroundtemplatenotify();
  notify->set_curdeviceserialnum(active != nullptr ? RemoteUtf8(active->serialNum()) : std::string());
  QAbstractItemModel* model = effects_ ? effects_->backgroundModel() : nullptr;
  const int count = model != nullptr ? effects_->backgroundCount() : 0;
  // Nobody to tell: the pictures are not read.
  if (session == 0 && !ControlHeld()) {
    LLOGI << "background templates changed, count: " << count;
    return;
  }
  if (model != nullptr) {
    notify->set_selectedindex(effects_->backgroundSelectIndex());
    if (count > kBuiltInBackgroundCount) {
      for (int row = 0; row < count; ++row) {
        const QModelIndex index = model->index(row, 0);
        if (!index.isValid() || !model->data(index, kBackgroundIdRole).isValid()) continue;
        if (model->data(index, kBackgroundModelTypeRole).toString() != QLatin1String("custom")) continue;
        BackgroundTemplate* entry = notify->add_backgroundtemplates();
        entry->set_index(model->data(index, kBackgroundIdRole).toInt());
        entry->set_type("custom");
        entry->set_isvideo(model->data(index, kBackgroundModelVideoRole).toBool());
        const QVariant created = model->data(index, kBackgroundCreateTimeRole);
        if (created.isValid() && !created.isNull()) entry->set_createtime(created.toLongLong());
        const QVariant source = model->data(index, kBackgroundSourceRole);
        QString path = source.toUrl().toLocalFile();
        if (path.isEmpty()) path = source.toString();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
          LLOGW << "Failed to open background file: " << path.toStdString();
          continue;
        }
        if (file.size() > kMaxBackgroundImageBytes) {
          LLOGW << "background file too large to send: " << path.toStdString();
          continue;
        }
        const QByteArray content = file.read(kMaxBackgroundImageBytes);
        file.close();
        entry->set_imagetype(RemoteUtf8(QFileInfo(path).suffix().toLower()));
        entry->set_imagedata(content.constData(), static_cast<size_t>(content.size()));
      }
    }
  }
  Send(response, session);
  LLOGI << "background templates changed, count: " << count;
}

}  // namespace Rureva
