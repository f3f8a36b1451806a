// The phone's value changes: each parameter read from the page's text or
// sub-record and handed to the one operation of the application it maps to.
// Nothing is answered; the change signals that follow tell the page.

#include <QtCore/QAbstractItemModel>
#include <algorithm>
#include <QtGui/QColor>
#include <QtCore/QTimer>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/camera_filter_info.h"
#include "controller/image_param_controller.h"
#include "controller/ptz_controller.h"
#include "llog/llog.h"
#include "modules/network/websocket/remote_control_bridge.h"
#include "modules/network/websocket/remote_control_values.h"
#include "modules/network/websocket/remote_effects.h"
#include "previewer/camera_previewer.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

constexpr int kChangeBackgroundIdRole = 256;
constexpr int kChangeBackgroundLocalSourceRole = 259;

void ReportRemoteEvent(const char* operation, bool reset) {
  ShellHooks::ReportEvent(QString::fromLatin1(operation), {reset});
}

bool IsEffectParam(ParamType type) {
  switch (type) {
    case PARAM_BLUR_SWITCH:
    case PARAM_REPLACE_SWITCH:
    case PARAM_BLUR_RADIUS:
    case PARAM_BLUR_MODE:
    case PARAM_REPLACE_INDEX:
    case PARAM_CLOSE_BLUR_REPLACE:
    case PARAM_IMAGE_BEATY:
    case PARAM_IMAGE_BEATY_TEMPLATE:
    case PARAM_GREEN_SCREEN:
    case PARAM_BACKGROUND_DETELE:
    case PARAM_AUTO_PICK_COLOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

void RemoteControlBridge::StartAdjustReport() {
  // One report for a burst of image changes, three seconds after its first.
  if (!adjust_report_timer_->isActive()) adjust_report_timer_->start();
}

void RemoteControlBridge::HandleValueChangeNotify(const Request& request) {
  const ValueChangeNotification& notify = request.valuechangenotify();
  const ParamType type = notify.paramtype();
  CameraController* controller = controller_.data();
  if (controller == nullptr) return;
  controller->setAppUIPressed(true);
  CameraCorv* camera = controller->camera();
  PtzController* ptz = controller->ptzController();
  ImageParamController* image = controller->imageParamController();
  if (camera == nullptr || image == nullptr || ptz == nullptr) return;
  if (IsEffectParam(type)) {
    ApplyEffectChange(type, notify);
    return;
  }
  using namespace remote_values;
  const std::string& text = notify.newvalue();
  const PTZParam& ptz_param = notify.ptzparam();
  switch (type) {
    case PARAM_MIRROR_VER:
      camera->setVerticallyMirrorChecked(ReadSwitch(text));
      ReportRemoteEvent("ReportH5AdjustTouchPadEvent", false);
      break;
    case PARAM_MIRROR_HOR:
      camera->setMirrorChecked(ReadSwitch(text));
      ReportRemoteEvent("ReportH5AdjustTouchPadEvent", false);
      break;
    case PARAM_RESET_PTZ: ptz->resetPTZ(true); break;
    case PARAM_ZOOM: ptz->setZoom(ReadInteger(text) / 100.0); break;
    case PARAM_VIDEO_MODE: {
      const int mode = ReadInteger(text);
      if (mode == 7) {
        camera->setDefaultTrackMode(1);
        camera->autoFramingClicked(CameraCorv::H5);
      } else if (mode == 1) {
        camera->setDefaultTrackMode(0);
        camera->autoTrackClicked(CameraCorv::H5);
      } else {
        camera->setVideoModeToCamera(static_cast<VideoMode>(mode), {});
      }
      break;
    }
    case PARAM_PTZ_MID:
      ptz->movePanTilt(static_cast<double>(ptz_param.panspeed()), static_cast<double>(ptz_param.tiltspeed()), true);
      break;
    case PARAM_PTZ_OP:
      ptz->addPanTilt(static_cast<double>(ptz_param.panvalue()), static_cast<double>(ptz_param.tiltvaule()), true);
      break;
    case PATAM_PTZ_HOST:
    case PARAM_HOST_PTZ_INFO:
      ptz->setHostPTZX(ptz_param.hostptzx());
      ptz->setHostPTZY(ptz_param.hostptzy());
      ptz->setHostPTZ();
      break;
    case PARAM_TRACK_SPEED:
      camera->setTrackingSpeed(ReadInteger(text), true);
      ReportRemoteEvent("ReportH5AdjustCameraEvent", false);
      break;
    case PARAM_COMPOSITION_STYLE: camera->setCompositionType(ReadInteger(text)); break;
    case PARAM_COMPOSITION_STYLE_SWITCH:
      camera->setAiZoomChecked(ReadSwitch(text), true);
      ReportRemoteEvent("ReportH5AdjustCameraEvent", false);
      break;
    case PARAM_AUTO_TRACK: camera->setAutoTrackingEnabled(ReadSwitch(text)); break;
    case PARAM_SINGLE_TAPTRACKING: camera->setSingleTapTrackingEnabled(ReadSwitch(text)); break;
    case PARAM_ISO_VALUE:
      camera->setIso(ReadInteger(text), true, false);
      StartAdjustReport();
      break;
    case PARAM_SHUTTER_VALUE:
      camera->setShutter(ReadInteger(text), true, false);
      StartAdjustReport();
      break;
    case PARAM_EXPOSURE_COMPENSATION:
      camera->setCompensation(static_cast<float>(ReadDecimal(text)), true, false);
      StartAdjustReport();
      break;
    case PARAM_AUTO_EXPOSURE:
      camera->setAutoExposure(ReadSwitch(text), true, false);
      StartAdjustReport();
      break;
    case PARAM_AUTO_FOCUS: camera->setAutoFocusChecked(ReadSwitch(text)); break;
    case PARAM_MANUAL_FOCUS_VALUE: camera->setManualFocusValue(static_cast<long>(ReadInteger(text))); break;
    case PARAM_AUTO_WHITEBALANCE:
      camera->setAutoWhiteBalance(ReadSwitch(text), true, false);
      StartAdjustReport();
      break;
    case PARAM_WHITE_BALANCE_TEMP:
      camera->setWhiteBalance(ReadInteger(text), true, false);
      StartAdjustReport();
      break;
    case PARAM_BRIGHTNESS:
      camera->setBrightness(ReadHundredths(text), true, false);
      StartAdjustReport();
      break;
    case PARAM_CONTRAST:
      camera->setContrast(ReadHundredths(text), true, false);
      StartAdjustReport();
      break;
    case PARAM_SATURATION:
      camera->setSaturation(ReadHundredths(text), true, false);
      StartAdjustReport();
      break;
    case PARAM_SHARPNESS:
      camera->setSharpeningLevel(ReadHundredths(text), true, false);
      StartAdjustReport();
      break;
    case PARAM_HDR:
      camera->setHdrChecked(ReadSwitch(text), true);
      ReportRemoteEvent("ReportH5AdjustCameraEvent", false);
      break;
    case PARAM_AUTI_FLICK: camera->setAntiFlash(ReadInteger(text)); break;
    case PARAM_AUDIO_CAPTURE_MODE: camera->setAudioCaptureMode(ReadInteger(text), false); break;
    case PARAM_SMART_ADJUST: camera->setSmartAdjustmentChecked(ReadSwitch(text)); break;
    case PARAM_PRIVACY_MODE: camera->setUltiPrivacyModeChecked(ReadSwitch(text)); break;
    case PARAM_LOWER_RES: camera->setLowResolution(ReadSwitch(text)); break;
    case PARAM_VERTICAL_SCREEN: camera->setVerticalModeEnabled(ReadSwitch(text)); break;
    case PARAM_GESTURE_TOTAL_SWITCH: camera->setEnableAllGestures(ReadSwitch(text)); break;
    case PARAM_GESTURE_PALM_SWITCH: camera->setUseGesturePalm(ReadSwitch(text)); break;
    case PARAM_GESTURE_V_SWITCH: camera->setUseGestureV(ReadSwitch(text)); break;
    case PARAM_GESTURE_L_SWITCH: camera->setUseGestureL(ReadSwitch(text)); break;
    case PARAM_GESTURE_ROCK_SWITCH: camera->setUseGestureRock(ReadSwitch(text)); break;
    case PARAM_GESTURE_OK_SWITCH: camera->setUseGestureOK(ReadSwitch(text)); break;
    case PARAM_IMAGE_FILTER:
      if (ImgFilterManager* filters = image->imageFilter()) filters->useFilter(ReadInteger(text));
      break;
    case PARAM_IMAGE_TEMPLATE: image->useImageTemplate(ReadInteger(text)); break;
    case PARAM_VIDEO_PRIVACY_MODE: emit openPrivacyModeWithH5(); break;
    case PARAM_FINE_TUNING: ptz->setRoll(static_cast<double>(static_cast<float>(ReadDecimal(text)))); break;
    case PARAM_VER_SCREEN_LOCK: camera->setForcedVertical(ReadSwitch(text)); break;
    case PARAM_AUDIO_MODE: camera->setAudioDirectionMode(ReadInteger(text), false); break;
    case PARAM_PITCH: ptz->setPitch(static_cast<double>(ReadInteger(text))); break;
    case PARAM_DEFAULT_TRACK: camera->setDefaultTrackMode(ReadInteger(text)); break;
    case PARAM_CHANGE_DEVICE_NAME:
      emit deviceNameChanged(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                             QString::fromUtf8(notify.curdeviceserialnum().data(),
                                               static_cast<qsizetype>(notify.curdeviceserialnum().size())));
      break;
    case PARAM_IMAGEPARAM_RESET:
      camera->resetImageSettings(true);
      ReportRemoteEvent("ReportH5AdjustImageEvent", true);
      break;
    case PARAM_SAVE_IMAGEPARAM_PRESET: camera->setStartupParamsEnabled(ReadSwitch(text)); break;
    default: LLOGE << "unsupport param type: " << static_cast<int>(type); break;
  }
}

void RemoteControlBridge::ApplyEffectChange(ParamType type, const ValueChangeNotification& notify) {
  RemoteEffects* effects = effects_.get();
  if (effects == nullptr) {
    static bool logged = false;
    if (!logged) {
      LLOGW << "the application has no virtual-camera effects; effect changes from the remote page are ignored";
      logged = true;
    }
    return;
  }
  using namespace remote_values;
  const std::string& text = notify.newvalue();
  CameraPreviewer* previewer = Previewer();
  const auto select_virtual_camera = [previewer] {
    if (previewer != nullptr) previewer->setVirturlWithH5(true);
  };
  switch (type) {
    case PARAM_BLUR_SWITCH:
      select_virtual_camera();
      effects->setIsBlurred(ReadSwitch(text));
      break;
    case PARAM_REPLACE_SWITCH:
      select_virtual_camera();
      effects->setIsBackReplace(ReadSwitch(text));
      break;
    case PARAM_BLUR_RADIUS: {
      select_virtual_camera();
      // The strength is a percentage, as the window's slider sets it: a
      // larger one from a page would make every frame take seconds.
      const int radius = std::clamp<int32_t>(ReadInteger(text), 0, 100);
      if (effects->blurredMode() != 0) {
        effects->setBlurRadiusPro(radius);
      } else {
        effects->setBlurRadius(radius);
      }
      break;
    }
    case PARAM_BLUR_MODE:
      select_virtual_camera();
      effects->setEnableBlurred(true);
      effects->setBlurredMode(ReadInteger(text));
      break;
    case PARAM_REPLACE_INDEX: {
      const int index = ReadInteger(text);
      QAbstractItemModel* model = effects->backgroundModel();
      if (model == nullptr) break;
      QString path;
      const int count = effects->backgroundCount();
      for (int row = 0; row < count; ++row) {
        const QModelIndex item = model->index(row, 0);
        if (!item.isValid()) continue;
        const QVariant id = model->data(item, kChangeBackgroundIdRole);
        if (id.isValid() && id.toInt() == index) {
          path = model->data(item, kChangeBackgroundLocalSourceRole).toString();
          break;
        }
      }
      select_virtual_camera();
      effects->backgroundReplace(true, index, path);
      break;
    }
    case PARAM_CLOSE_BLUR_REPLACE:
      if (effects->isBlurred()) {
        effects->setUseVirtualParam(true);
        effects->setEnableBlurred(false);
      } else if (effects->isBackReplace()) {
        effects->setUseVirtualParam(true);
        effects->backgroundReplace(false, -1, QString());
      }
      break;
    case PARAM_IMAGE_BEATY: {
      const BeautyParam& beauty = notify.beautyparam();
      select_virtual_camera();
      if (beauty.whitening() == -1 && beauty.smooth() == -1 && beauty.clear() == -1) {
        effects->setBeautyParam(beauty.beatyid());
      } else {
        effects->setBeautyParam(beauty.beatyid(), beauty.whitening(), beauty.smooth(), beauty.clear());
      }
      break;
    }
    case PARAM_IMAGE_BEATY_TEMPLATE: {
      const MakeupParam& makeup = notify.makeupparam();
      select_virtual_camera();
      if (makeup.intensity() == -1) {
        effects->setMakeup(makeup.templateid());
      } else {
        effects->setMakeup(makeup.templateid(), makeup.intensity());
      }
      break;
    }
    case PARAM_GREEN_SCREEN: {
      const GreenScreenParam& green = notify.greenscreenparam();
      effects->setChromaKeyEnabled(green.enabled());
      if (!green.enabled()) break;
      const QColor color = QColor::fromString(QString::fromUtf8(green.color().data(),
                                                                static_cast<qsizetype>(green.color().size())));
      if (color != effects->keyColor()) {
        effects->setKeyColor(color);
        effects->applyCurrentColorParams();
      }
      if (green.has_intensity()) effects->setSimilarity(green.intensity(), false);
      if (green.has_smooth()) effects->setSmoothness(green.smooth(), false);
      if (green.has_remove()) effects->setSpill(green.remove(), false);
      if (green.has_enhance()) effects->setEdgeEnhancement(green.enhance(), false);
      break;
    }
    case PARAM_BACKGROUND_DETELE:
      if (effects->backgroundModel() != nullptr) effects->deleteBackground(ReadInteger(text));
      break;
    case PARAM_AUTO_PICK_COLOR: effects->autoPickColor(); break;
    default: break;
  }
}

}  // namespace Rureva
