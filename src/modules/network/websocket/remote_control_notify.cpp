// Change notifications: whenever a setting of the active camera, the
// preview or the effects changes, whoever changed it, the controlling
// client is told its current value.

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/track_forbidden_area_surface.h"
#include "llog/llog.h"
#include "modules/network/websocket/remote_control_bridge.h"
#include "modules/network/websocket/remote_control_values.h"
#include "modules/network/websocket/remote_effects.h"
#include "previewer/camera_previewer.h"

namespace Rureva {

namespace {

std::string NotifyUtf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

bool RemoteControlBridge::StartValue(Response* response, ParamType type) const {
  CameraCorv* camera = ActiveCamera();
  if (camera == nullptr) return false;
  response->set_hasvaluechangenotify(true);
  ValueChangeNotification* notify = response->mutable_valuechangenotify();
  notify->set_curdeviceserialnum(NotifyUtf8(camera->serialNum()));
  notify->set_paramtype(type);
  return true;
}

void RemoteControlBridge::SendText(ParamType type, const std::string& text, quint64 session) {
  if (session == 0 && !ControlHeld()) return;
  Response response;
  if (!StartValue(&response, type)) return;
  response.mutable_valuechangenotify()->set_newvalue(text);
  Send(response, session);
}

// ---------------------------------------------------------------- camera values

#define REMOTE_CAMERA_VALUE(slot, type, expression)        \
  void RemoteControlBridge::slot() {                       \
    if (!ControlHeld()) return;                            \
    CameraCorv* camera = ActiveCamera();                   \
    if (camera == nullptr) return;                         \
    using namespace remote_values;                         \
    SendText(type, expression);                            \
  }

REMOTE_CAMERA_VALUE(onVerticallyMirrorChanged, PARAM_MIRROR_VER, FlagText(camera->verticallyMirrorChecked()))
REMOTE_CAMERA_VALUE(onMirrorChanged, PARAM_MIRROR_HOR, FlagText(camera->mirrorChecked()))
REMOTE_CAMERA_VALUE(onCameraZoomChanged, PARAM_ZOOM,
                    IntegerText(std::max(camera->GetZoomInfo().current_value, camera->GetZoomInfo().min_value)))
REMOTE_CAMERA_VALUE(onVideoModeChanged, PARAM_VIDEO_MODE, IntegerText(camera->videoMode()))
REMOTE_CAMERA_VALUE(onTrackingSpeedChanged, PARAM_TRACK_SPEED, IntegerText(camera->trackingSpeed()))
REMOTE_CAMERA_VALUE(onCompositionTypeChanged, PARAM_COMPOSITION_STYLE, IntegerText(camera->compositionType()))
REMOTE_CAMERA_VALUE(onAiZoomCheckedChanged, PARAM_COMPOSITION_STYLE_SWITCH, FlagText(camera->aiZoomChecked()))
REMOTE_CAMERA_VALUE(onAutoTrackingChanged, PARAM_AUTO_TRACK, FlagText(camera->enableAutoTracking()))
REMOTE_CAMERA_VALUE(onTapTrackChanged, PARAM_SINGLE_TAPTRACKING, FlagText(camera->enableSingleTapTracking()))
REMOTE_CAMERA_VALUE(onIsoValueChanged, PARAM_ISO_VALUE, IntegerText(camera->iso()))
REMOTE_CAMERA_VALUE(onShutterValueChanged, PARAM_SHUTTER_VALUE, IntegerText(camera->shutter()))
REMOTE_CAMERA_VALUE(onCompensationValueChanged, PARAM_EXPOSURE_COMPENSATION,
                    SixDecimalsText(static_cast<double>(camera->compensation())))
REMOTE_CAMERA_VALUE(onAutoExposureChanged, PARAM_AUTO_EXPOSURE, FlagText(camera->autoExposure()))
REMOTE_CAMERA_VALUE(onAutoFocusChanged, PARAM_AUTO_FOCUS, FlagText(camera->autoFocusChecked()))
REMOTE_CAMERA_VALUE(onManualFocusChanged, PARAM_MANUAL_FOCUS_VALUE, SixDecimalsText(camera->manualFocusValue()))
REMOTE_CAMERA_VALUE(onAutoWhiteBalanceChanged, PARAM_AUTO_WHITEBALANCE, FlagText(camera->autoWhiteBalance()))
REMOTE_CAMERA_VALUE(onWhiteBalanceValueChanged, PARAM_WHITE_BALANCE_TEMP, IntegerText(camera->whiteBalance()))
REMOTE_CAMERA_VALUE(onBrightnessChanged, PARAM_BRIGHTNESS, PercentText(camera->brightness()))
REMOTE_CAMERA_VALUE(onContrastChanged, PARAM_CONTRAST, PercentText(camera->contrast()))
REMOTE_CAMERA_VALUE(onSaturationChanged, PARAM_SATURATION, PercentText(camera->saturation()))
REMOTE_CAMERA_VALUE(onSharpeningLevelChanged, PARAM_SHARPNESS, PercentText(camera->sharpeningLevel()))
REMOTE_CAMERA_VALUE(onHdrChanged, PARAM_HDR, FlagText(camera->hdrChecked()))
REMOTE_CAMERA_VALUE(onAutoFlickerChanged, PARAM_AUTI_FLICK, IntegerText(camera->antiFlash()))
REMOTE_CAMERA_VALUE(onAudioCaptureDistanceChanged, PARAM_AUDIO_CAPTURE_MODE, IntegerText(camera->audioCaptureMode()))
REMOTE_CAMERA_VALUE(onSmartAdjustChanged, PARAM_SMART_ADJUST, FlagText(camera->smartAdjustmentChecked()))
REMOTE_CAMERA_VALUE(onPrivacyModeChanged, PARAM_PRIVACY_MODE, FlagText(camera->ultiPrivacyModeChecked()))
REMOTE_CAMERA_VALUE(onLowerResChanged, PARAM_LOWER_RES, FlagText(camera->lowResolution()))
REMOTE_CAMERA_VALUE(onVerticallyScreenChanged, PARAM_VERTICAL_SCREEN, FlagText(camera->enableVerticalMode()))
REMOTE_CAMERA_VALUE(onEnableAllGestureChanged, PARAM_GESTURE_TOTAL_SWITCH, FlagText(camera->enableAllGestures()))
REMOTE_CAMERA_VALUE(onGesturePlamChanged, PARAM_GESTURE_PALM_SWITCH, FlagText(camera->useGesturePalm()))
REMOTE_CAMERA_VALUE(onGestureVChanged, PARAM_GESTURE_V_SWITCH, FlagText(camera->useGestureV()))
REMOTE_CAMERA_VALUE(onGestureLChanged, PARAM_GESTURE_L_SWITCH, FlagText(camera->useGestureL()))
REMOTE_CAMERA_VALUE(onGestureRockChanged, PARAM_GESTURE_ROCK_SWITCH, FlagText(camera->useGestureRock()))
REMOTE_CAMERA_VALUE(onGestureOKChanged, PARAM_GESTURE_OK_SWITCH, FlagText(camera->useGestureOK()))
REMOTE_CAMERA_VALUE(onImageFilterModeChanged, PARAM_IMAGE_FILTER, IntegerText(camera->filterMode()))
REMOTE_CAMERA_VALUE(onVideoPrivacyModeChanged, PARAM_VIDEO_PRIVACY_MODE, FlagText(camera->privacyModeChecked()))
REMOTE_CAMERA_VALUE(onFuneTuningChanged, PARAM_FINE_TUNING, SixDecimalsText(camera->roll()))
REMOTE_CAMERA_VALUE(onForcedVerticalChanged, PARAM_VER_SCREEN_LOCK, FlagText(camera->forcedVertical()))
REMOTE_CAMERA_VALUE(onAudioDirectionModeChanged, PARAM_AUDIO_MODE, IntegerText(camera->audioDirectionMode()))

#undef REMOTE_CAMERA_VALUE

void RemoteControlBridge::onHostPTZChanged() {
  if (!ControlHeld()) return;
  CameraCorv* camera = ActiveCamera();
  Response response;
  if (camera == nullptr || !StartValue(&response, PARAM_HOST_PTZ_INFO)) return;
  PTZParam* ptz = response.mutable_valuechangenotify()->mutable_ptzparam();
  ptz->set_hostptzx(camera->hostPTZX());
  ptz->set_hostptzy(camera->hostPTZY());
  Send(response, 0);
}

void RemoteControlBridge::onPitchChanged() {
  CameraCorv* camera = ActiveCamera();
  if (camera == nullptr) return;
  const double pitch = camera->pitch();
  SendText(PARAM_PITCH, remote_values::SixDecimalsText(pitch));
  LLOGI << "on pitch changed: " << pitch;
}

void RemoteControlBridge::onDefaultTrackChanged() { SendDefaultTrack(0); }

void RemoteControlBridge::SendDefaultTrack(quint64 session) {
  CameraCorv* camera = ActiveCamera();
  if (camera == nullptr) return;
  SendText(PARAM_DEFAULT_TRACK, remote_values::IntegerText(camera->defaultTrackMode()), session);
}

void RemoteControlBridge::onShowToast(const QString& toast) {
  if (!ControlHeld()) return;
  CameraCorv* camera = ActiveCamera();
  if (camera == nullptr) return;
  Response response;
  response.set_hastoastnotify(true);
  response.mutable_toastnotify()->set_curdeviceserialnum(NotifyUtf8(camera->serialNum()));
  response.mutable_toastnotify()->set_content(NotifyUtf8(toast));
  Send(response, 0);
}

void RemoteControlBridge::onImageTemplateChanged() {
  if (!ControlHeld()) return;
  CameraCorv* camera = ActiveCamera();
  if (camera == nullptr) return;
  Response response;
  response.set_hasimageparampresetupdaterequest(true);
  ImageParamPresetUpdateRequest* templates = response.mutable_imageparamrequest();
  templates->set_curdeviceserialnum(NotifyUtf8(camera->serialNum()));
  const std::map<int, QString> infos = camera->GetTemplateInfos();
  const int current = camera->GetCurTemplateId();
  int position = 0;
  int current_position = -1;
  for (const auto& entry : infos) {
    ImageParamPreset* preset = templates->add_imageparampresetinfos();
    preset->set_name(NotifyUtf8(entry.second));
    preset->set_index(entry.first);
    if (entry.first == current) current_position = position;
    ++position;
  }
  templates->set_curimageparam(current_position);
  Send(response, 0);
}

void RemoteControlBridge::onPresetPosChanged(int index) { SendText(PARAM_PRESET_POSITION, remote_values::IntegerText(index)); }

// ---------------------------------------------------------------- preview

void RemoteControlBridge::onPreviewingChanged() { SendPreviewState(0); }

void RemoteControlBridge::SendPreviewState(quint64 session) {
  CameraPreviewer* previewer = Previewer();
  CameraCorv* camera = ActiveCamera();
  if (previewer == nullptr || camera == nullptr) return;
  bool previewing = false;
  switch (previewer->state()) {
    case PreviewRecordEnums::PreviewState::PreviewNull:
    case PreviewRecordEnums::PreviewState::Previewing: previewing = true; break;
    case PreviewRecordEnums::PreviewState::PreviewOccupied:
      previewing = camera->selectingPerson() && !camera->autoTrackingMode();
      break;
    default: previewing = false; break;
  }
  SendText(PARAM_PREVIEW_STATE, remote_values::FlagText(previewing), session);
  LLOGI << "on previewing changed: " << previewing;
}

void RemoteControlBridge::on4kResolutionChanged() {
  // Without an active camera there is nothing to tell, nor to log.
  CameraPreviewer* previewer = Previewer();
  if (previewer == nullptr || ActiveCamera() == nullptr) return;
  const bool is_4k = previewer->is4k();
  SendText(PARAM_4K_RESOLUTION, remote_values::FlagText(is_4k));
  LLOGI << "on 4k resolution changed: " << is_4k;
}

void RemoteControlBridge::onIsVirtualCameraChanged() {
  if (CameraPreviewer* previewer = Previewer()) SendText(PARAM_IS_VIRTUAL_CAMERA, remote_values::FlagText(previewer->isVirtual()));
}

void RemoteControlBridge::onFrameRateChanged() { SendFrameRate(0); }

void RemoteControlBridge::SendFrameRate(quint64 session) {
  CameraPreviewer* previewer = Previewer();
  if (previewer == nullptr) return;
  SendText(PARAM_FRAME_RATE, remote_values::IntegerText(previewer->GetCurrentFormat().frame_rate), session);
}

void RemoteControlBridge::onResolutionDirectionChanged() {
  CameraCorv* camera = ActiveCamera();
  if (camera == nullptr) return;
  CameraPreviewer* previewer = Previewer();
  const bool vertical = (previewer != nullptr && previewer->isVerticalResolution()) || camera->forcedVertical();
  SendText(PARAM_RESOLUTION, vertical ? "vertical" : "horizontal");
}

void RemoteControlBridge::onEnterTrackForideenAreaPage() {
  CameraPreviewer* previewer = Previewer();
  auto* surface = previewer != nullptr ? previewer->findChild<TrackForbiddenAreaSurface*>() : nullptr;
  SendText(PARAM_TRACK_FIRBOIDDEN_AREA, remote_values::FlagText(surface != nullptr && surface->enterSettingPage()));
}

// ---------------------------------------------------------------- effects

void RemoteControlBridge::onEnableBlurChanged() {
  if (effects_) SendText(PARAM_BLUR_SWITCH, remote_values::FlagText(effects_->isBlurred()));
}

void RemoteControlBridge::onEnableBackgroundReplaceChanged() {
  // Replacement shows only on the virtual camera's picture.
  CameraPreviewer* previewer = Previewer();
  const bool shown = effects_ && effects_->isBackReplace() && previewer != nullptr && previewer->isVirtual();
  if (effects_) SendText(PARAM_REPLACE_SWITCH, remote_values::FlagText(shown));
}

void RemoteControlBridge::onBlurRadiusChanged() {
  if (!effects_) return;
  const int radius = effects_->blurredMode() != 0 ? effects_->blurRadiusPro() : effects_->blurRadius();
  SendText(PARAM_BLUR_RADIUS, remote_values::IntegerText(radius));
}

void RemoteControlBridge::onBlurModeChanged() {
  if (effects_) SendText(PARAM_BLUR_MODE, remote_values::IntegerText(effects_->blurredMode()));
}

void RemoteControlBridge::onBackgroundTemplateIndexChanged() {
  if (effects_ && effects_->backgroundModel() != nullptr) {
    SendText(PARAM_REPLACE_INDEX, remote_values::IntegerText(effects_->backgroundSelectIndex()));
  }
}

void RemoteControlBridge::onBeautyParamChanged() {
  if (!ControlHeld()) return;
  Response response;
  if (!StartValue(&response, PARAM_IMAGE_BEATY)) return;
  BeautyParam* beauty = response.mutable_valuechangenotify()->mutable_beautyparam();
  if (effects_) {
    if (const auto values = effects_->beautyTemplate()) {
      beauty->set_beatyid(values->select_index);
      beauty->set_whitening(values->whitening);
      beauty->set_smooth(values->smooth);
      beauty->set_clear(values->clear);
      beauty->set_enabled(values->enabled);
    }
  }
  Send(response, 0);
}

void RemoteControlBridge::onMakeupParamChanged() {
  if (!ControlHeld()) return;
  Response response;
  if (!StartValue(&response, PARAM_IMAGE_BEATY_TEMPLATE)) return;
  MakeupParam* makeup = response.mutable_valuechangenotify()->mutable_makeupparam();
  if (effects_) {
    if (const auto values = effects_->beautyEffect()) {
      makeup->set_templateid(values->select_index);
      makeup->set_intensity(values->strength);
      makeup->set_enabled(values->enabled);
    }
  }
  Send(response, 0);
}

void RemoteControlBridge::onGreenScreenParamChanged() {
  if (!effects_ || !ControlHeld()) return;
  Response response;
  if (!StartValue(&response, PARAM_GREEN_SCREEN)) return;
  FillGreenScreen(response.mutable_valuechangenotify()->mutable_greenscreenparam());
  Send(response, 0);
}

void RemoteControlBridge::onSupportSuperBokehChanged() {
  if (!effects_ || ActiveCamera() == nullptr) return;
  const bool support = effects_->supportSupperBokeh();
  SendText(PARAM_SUPPORT_SUPER_BOKEH, remote_values::FlagText(support));
  LLOGI << "on support super bokeh changed: " << support;
}

void RemoteControlBridge::onSupport4KSuperBokehChanged() {
  if (!effects_ || ActiveCamera() == nullptr) return;
  const auto support = effects_->support4KBokeh();
  if (!support) return;
  SendText(PARAM_SUPPORT_4K_SUPER_BOKEH, remote_values::FlagText(*support));
  LLOGI << "on support 4k super bokeh changed: " << *support;
}

void RemoteControlBridge::onSupportGreenScreenChanged() {
  if (effects_) SendText(PARAM_SUPPORT_GREEN_SCREEN, remote_values::FlagText(effects_->supportChromaKey()));
}

void RemoteControlBridge::onUseVirtualParamChanged() {
  if (!effects_ || !effects_->useVirtualParam()) return;
  SendText(PARAM_BLUR_SWITCH, "0");
  SendText(PARAM_REPLACE_SWITCH, "0");
}

}  // namespace Rureva
