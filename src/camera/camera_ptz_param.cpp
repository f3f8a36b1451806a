// Pan, tilt, zoom, roll and desk-view pitch of the camera object. Continuous
// moves and zooms go to the monitor; rapid repeats are throttled to one
// command per 100 ms, process-wide.

#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "llog/string_printf.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

constexpr qint64 kPtzThrottleMs = 100;

std::atomic<qint64>& LastImmediateZoomMs() {
  static std::atomic<qint64> value{0};
  return value;
}
std::atomic<qint64>& LastImmediateMoveMs() {
  static std::atomic<qint64> value{-1};
  return value;
}
std::atomic<qint64>& LastDragStepMs() {
  static std::atomic<qint64> value{0};
  return value;
}

qint64 PtzNowMs() { return camera_clock::EpochMs(); }

double QuantiseJoystickSpeed(double s) {
  const double a = std::fabs(s);
  if (a > 0.5) return s > 0 ? 0.8 : -0.8;
  if (a > 1e-6) return s > 0 ? 0.4 : -0.4;
  return s;
}

CameraControlRelativeInfo NudgeAxis(double v) {
  CameraControlRelativeInfo info;
  info.speed = static_cast<int64_t>(std::fabs(v) * 9 + 1);
  info.direction = std::fabs(v) <= 1e-6 ? 0 : (v > 0 ? 255 : 1);
  return info;
}

}  // namespace

void CameraCorv::setZoom(double zoom) {
  if (DeferToObjectThread([=] { setZoom(zoom); })) return;
  long value = static_cast<long>(std::trunc(zoom * 100));
  if (value < 100) value = 100;
  if (value > 400) value = 400;
  LLOGI << "set zoom : " << value;
  const long target = CameraMonitor::RoundZoomToTen(value);
  if (target == zoom_info_.current_value) {
    LLOGI << "zoom: " << zoom << ", need not change";
    emit zoomChanged();
    return;
  }
  CameraMonitor* monitor = monitor_.load();
  if (!monitor) return;
  const qint64 now = PtzNowMs();
  if (now - LastImmediateZoomMs().load() <= kPtzThrottleMs) {
    zoom_timer_->setProperty("zoom", static_cast<int>(target));
    zoom_timer_->start();
    emit zoomChanged();
    return;
  }
  LastImmediateZoomMs() = now;
  zoom_timer_->stop();
  monitor->SetZoom(target);
  zoom_info_.current_value = target;
  if (!zoom_report_timer_->isActive()) {
    zoom_report_timer_->setProperty("reason", QStringLiteral("app"));
    zoom_report_timer_->setProperty("start_value", static_cast<int>(zoom_info_.current_value));
    zoom_report_timer_->start();
  }
  emit appZoomChanged(static_cast<long>(zoom_info_.current_value), static_cast<VideoMode>(video_mode_),
                      ai_zoom_checked_);
  emit zoomChanged();
}

void CameraCorv::addZoom(double add_v) {
  const double next =
      static_cast<double>(zoom_info_.current_value + static_cast<int64_t>(std::trunc(add_v * 100))) / 100.0;
  setZoom(next);
  if (!zoom_report_timer_->isActive()) {
    zoom_report_timer_->setProperty("reason", QStringLiteral("app"));
    zoom_report_timer_->setProperty("start_value", static_cast<int>(std::trunc(next * 100)));
    zoom_report_timer_->start();
  }
  emit presetSceneCancelSelected();
}

void CameraCorv::reduceZoom(double reduce_v) {
  const double next =
      static_cast<double>(zoom_info_.current_value - static_cast<int64_t>(std::trunc(reduce_v * 100))) / 100.0;
  setZoom(next);
  if (!zoom_report_timer_->isActive()) {
    zoom_report_timer_->setProperty("reason", QStringLiteral("app"));
    zoom_report_timer_->setProperty("start_value", static_cast<int>(std::trunc(next * 100)));
    zoom_report_timer_->start();
  }
  emit presetSceneCancelSelected();
}

double CameraCorv::pitch() const {
  return std::round(Helper::MapRange(desk_view_pitch_, -800, -100, 10, 80));
}

const char CameraCorv::kPitchSettingKey[] = "desk view pitch";

bool CameraCorv::SendHostPitch(uvc::UVCCameraExtendController& ext, int video_mode, int16_t host_pitch) {
  VideoMode mode = kVideoModeNormal;
  VideoModeAuxiliaryData aux;
  if (!ext.GetVideoMode(mode, aux)) {
    LLOGE << "failed to get video mode";
    return false;
  }
  LLOGV << "set host pitch to " << host_pitch;
  aux.hostpitch = host_pitch;
  if (ext.SetVideoMode(static_cast<VideoMode>(video_mode), aux)) return true;
  LLOGE << "failed to set video mode";
  return false;
}

void CameraCorv::setPitch(double v, std::string op_type) {
  if (DeferToObjectThread([=] { setPitch(v, op_type); })) return;
  if (!uvc_extend_) return;
  const double hp = Helper::MapRange(v, 10, 80, -800, -100);
  // A phone can send any number; the camera takes tenths of a degree as a
  // 16-bit value.
  if (!std::isfinite(hp) || std::fabs(hp) > 32767.0) {
    LLOGW << "refused desk-view pitch " << v;
    return;
  }
  const int16_t host_pitch = static_cast<int16_t>(std::trunc(hp));
  const int mode = video_mode_;
  auto report = [op_type, v](bool success) {
    if (op_type == "reset") return;
    ShellHooks::ReportEvent(QStringLiteral("ReportFinishDeskViewEvent"),
                            {success, QString::fromStdString(op_type), static_cast<int>(std::trunc(v))});
  };
  if (SendSettingsFromWorker()) {
    // The slider shows the pitch at once; the camera's refusal brings back
    // the pitch it last took.
    SendSetting<float>(
        kPitchSettingKey, desk_view_pitch_, static_cast<float>(hp),
        [mode, host_pitch](uvc::UVCCameraExtendController& ext) { return SendHostPitch(ext, mode, host_pitch); },
        [this] { emit pitchChanged(); }, [report] { report(true); }, [report] { report(false); });
    return;
  }
  const bool success = SendHostPitch(*uvc_extend_, mode, host_pitch);
  if (success) {
    desk_view_pitch_ = static_cast<float>(hp);
    emit pitchChanged();
  }
  report(success);
}

void CameraCorv::RequestHostPitchFromCamera(QObject* context, std::function<void(std::optional<float>)> then) {
  if (!uvc_extend_) return then(std::nullopt);
  auto read = [](uvc::UVCCameraExtendController& ext) -> std::optional<float> {
    VideoMode mode = kVideoModeNormal;
    VideoModeAuxiliaryData aux;
    if (!ext.GetVideoMode(mode, aux)) {
      LLOGE << "failed to get video mode";
      return std::nullopt;
    }
    return static_cast<float>(aux.hostpitch);
  };
  if (!SendSettingsFromWorker()) return then(read(*uvc_extend_));
  RequestFromDevice<std::optional<float>>(context, read, then, [then] { then(std::nullopt); });
}

void CameraCorv::setRoll(double value) {
  if (DeferToObjectThread([=] { setRoll(value); })) return;
  if (std::fabs(value - roll_) <= 1e-6 || !uvc_camera_ || !roll_available_) return;
  // The control takes tenths of a degree as a 32-bit value.
  if (!std::isfinite(value) || std::fabs(10.0 * value) > 2147483647.0) {
    LLOGW << "refused roll " << value;
    return;
  }
  const long tenths = static_cast<long>(std::trunc(10.0 * value));
  auto adopt_unsupported = [this] {
    roll_available_ = false;
    enableSupportRollAdjustment(false);
    LLOGI << "roll control is not available on this system, roll adjustment is off";
  };
  // A roll set by the reset is not the user's adjustment.
  auto accepted = [value](bool resetting) {
    LLOGV << "set roll value: " << value;
    if (!resetting) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
  };
  if (SendSettingsFromWorker()) {
    std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
    // What the camera answered, kept for the main thread's refusal.
    auto rc = std::make_shared<std::atomic<int>>(kUVCReturnSuccess);
    const bool resetting = resetting_;
    SendSetting<double>(
        "roll", roll_, value,
        [standard, tenths, value, rc](uvc::UVCCameraExtendController&) {
          *rc = standard->SetRollAbsoluteReturn(tenths);
          if (*rc == kUVCReturnSuccess) return true;
          if (*rc != kUVCReturnUnsupported) LLOGE << "failed to set roll value: " << crv::StringPrintf("%f", value);
          return false;
        },
        [this] { emit rollChanged(); },
        [accepted, resetting] { accepted(resetting); },
        [rc, adopt_unsupported] {
          if (*rc == kUVCReturnUnsupported) adopt_unsupported();
        });
    return;
  }
  const int rc = uvc_camera_->SetRollAbsoluteReturn(tenths);
  if (rc == kUVCReturnUnsupported) {
    adopt_unsupported();
    return;
  }
  if (rc != kUVCReturnSuccess) {
    LLOGE << "failed to set roll value: " << crv::StringPrintf("%f", value);
    return;
  }
  roll_ = value;
  emit rollChanged();
  accepted(resetting_);
}

void CameraCorv::movePanTilt(double pan_speed, double tilt_speed, bool is_h5) {
  if (DeferToObjectThread([=] { movePanTilt(pan_speed, tilt_speed, is_h5); })) return;
  CameraMonitor* monitor = monitor_.load();
  if (isHostCamera() || !monitor) return;
  const double pan = QuantiseJoystickSpeed(pan_speed);
  const double tilt = QuantiseJoystickSpeed(tilt_speed);
  if (std::fabs(pan) <= 1e-6 && std::fabs(tilt) <= 1e-6) {
    pan_tilt_timer_->stop();
    monitor->MovePanTilt(pan, tilt);
    return;
  }
  ptz_check_toast_shown_ = false;
  const qint64 now = PtzNowMs();
  qint64 expected = -1;
  LastImmediateMoveMs().compare_exchange_strong(expected, now);
  if (now - LastImmediateMoveMs().load() <= kPtzThrottleMs) {
    pan_tilt_timer_->stop();
    pan_tilt_timer_->setProperty("pan_speed", pan);
    pan_tilt_timer_->setProperty("tilt_speed", tilt);
    pan_tilt_timer_->start();
  } else {
    LastImmediateMoveMs() = now;
    pan_tilt_timer_->stop();
    monitor->MovePanTilt(pan, tilt);
  }
  emit presetSceneCancelSelected();
  ShellHooks::ReportEvent(QStringLiteral("ReportMoveJoystickEvent"), {false, is_h5});
}

void CameraCorv::addPanTilt(double pan, double tilt, bool is_h5) {
  if (DeferToObjectThread([=] { addPanTilt(pan, tilt, is_h5); })) return;
  LLOGI << "addPanTilt pan:" << pan << "; tilt: " << tilt;
  ptz_check_toast_shown_ = false;
  if (!CameraMonitor::ValidRelativeSpeed(pan) || !CameraMonitor::ValidRelativeSpeed(tilt)) {
    // A phone can send any number; its speed must fit the integer it is sent as.
    LLOGW << "refused a pan-tilt step with speeds " << pan << ", " << tilt;
    return;
  }
  if (!uvc_extend_) return;
  const CameraControlRelativeInfo pan_step = NudgeAxis(pan);
  const CameraControlRelativeInfo tilt_step = NudgeAxis(tilt);
  auto nudge = [pan_step, tilt_step](uvc::UVCCameraExtendController& ext) {
    CameraControlRelativeInfo unused_pan;
    CameraControlRelativeInfo unused_tilt;
    ext.GetPanTiltRelative(unused_pan, unused_tilt);
    if (ext.SetPanTiltRelative(pan_step, tilt_step)) return true;
    LLOGV << "failed to add pan tilt";
    return false;
  };
  // The step is stopped a while after the camera started it, unless a
  // preset recall has taken over the gimbal since.
  nudge_unstopped_ = true;
  const uint64_t generation = ++nudge_generation_;
  auto started = [this, generation](bool moving) {
    if (moving && generation == nudge_generation_) pan_tilt_stop_timer_->start();
  };
  if (SendSettingsFromWorker()) {
    RequestFromDevice<bool>(this, nudge, started);
  } else {
    started(nudge(*uvc_extend_));
  }
  emit presetSceneCancelSelected();
  ShellHooks::ReportEvent(QStringLiteral("ReportMoveJoystickEvent"), {true, is_h5});
}

void CameraCorv::setPanTilt(long pan, long tilt, bool is_h5) {
  (void)is_h5;
  if (!uvc_extend_) return;
  VideoModeAuxiliaryData aux;
  aux.tilt = static_cast<int32_t>(std::trunc(static_cast<float>(pan) * 10.0f));
  aux.pan = static_cast<int32_t>(std::trunc(static_cast<float>(tilt) * 10.0f));
  SendGimbalPosition(aux);
}

void CameraCorv::setPanTilt(float pan, float tilt, bool is_h5) {
  (void)is_h5;
  if (!uvc_extend_) return;
  VideoModeAuxiliaryData aux;
  // The names cross on purpose: the record's `tilt` is the gimbal's yaw (the
  // horizontal angle, bytes 38..41 of the video-mode command) and its `pan`
  // the pitch (bytes 42..45), so pan goes to `tilt` and tilt to `pan`.
  aux.tilt = static_cast<int32_t>(std::trunc(pan));
  aux.pan = static_cast<int32_t>(std::trunc(tilt));
  SendGimbalPosition(aux);
}

void CameraCorv::SendGimbalPosition(const VideoModeAuxiliaryData& aux) {
  const int mode = video_mode_;
  OnDeviceInOrder([mode, aux](uvc::UVCCameraExtendController& ext) {
    if (!ext.SetVideoMode(static_cast<VideoMode>(mode), aux)) LLOGE << "failed to set video mode: " << mode;
  });
}

void CameraCorv::dragMovePanTilt(double pan_offset, double tilt_offset) {
  CameraMonitor* monitor = monitor_.load();
  if (!monitor) return;
  const qint64 now = PtzNowMs();
  const bool moving = std::fabs(pan_offset) > 1e-6 || std::fabs(tilt_offset) > 1e-6;
  if (moving && now - LastDragStepMs().load() < kPtzThrottleMs) return;
  LastDragStepMs() = now;
  if (mirror_checked_) pan_offset = -pan_offset;
  if (std::fabs(pan_offset - last_drag_pan_) <= 1e-6 && std::fabs(tilt_offset - last_drag_tilt_) <= 1e-6) return;
  ptz_check_toast_shown_ = false;
  monitor->AddPanTilt(pan_offset, tilt_offset);
  last_drag_pan_ = pan_offset;
  last_drag_tilt_ = tilt_offset;
  emit presetSceneCancelSelected();
}

void CameraCorv::dragDropTransition() {
  CameraMonitor* monitor = monitor_.load();
  if (!monitor) return;
  double p = last_drag_pan_;
  double t = last_drag_tilt_;
  while (p * t != 0) {
    p = std::trunc(p / 1.5);
    t = std::trunc(t / 1.5);
    last_drag_pan_ = p;
    last_drag_tilt_ = t;
    monitor->AddPanTilt(p, t);
  }
  ptz_check_toast_shown_ = false;
  last_drag_pan_ = 0;
  last_drag_tilt_ = 0;
  monitor->AddPanTilt(0, 0);
}

void CameraCorv::resetPTZ(bool is_h5) {
  if (DeferToObjectThread([=] { resetPTZ(is_h5); })) return;
  LLOGV << "reset ptz clicked";
  CameraMonitor* monitor = monitor_.load();
  if (!uvc_extend_ || !monitor) return;
  if (video_mode_ == kVideoModeOverhead || video_mode_ == kVideoModeDeskView) {
    const int mode_now = video_mode_;
    OnDeviceInOrder([mode_now](uvc::UVCCameraExtendController& ext) {
      VideoMode mode = kVideoModeNormal;
      VideoModeAuxiliaryData aux;
      if (!ext.GetVideoMode(mode, aux)) {
        LLOGE << "failed to get video mode";
        return;
      }
      LLOGI << "reset ptz of deskview";
      aux.mode_data.resize(36, 0);
      aux.tilt = 0;
      aux.roll = 0;
      aux.zoom = 100;
      aux.pan = mode_now == kVideoModeDeskView ? -450 : -802;
      if (!ext.SetVideoMode(static_cast<VideoMode>(mode_now), aux)) LLOGE << "failed to set video mode: " << mode_now;
    });
  } else if (video_mode_ == kVideoModeTracking || video_mode_ == kVideoModeAutoFraming) {
    if (isHostCamera()) return;
    OnDeviceInOrder([](uvc::UVCCameraExtendController& ext) {
      if (ext.SetCompositionBias(32767, 32767)) {
        LLOGV << "reset bias to (32767, 32767)";
      } else {
        LLOGE << "reset bias failed";
      }
    });
    if (!ai_zoom_checked_) setZoom(1.0);
  } else {
    monitor->ResetPTZ();
    zoom_info_.current_value = zoom_info_.min_value;
    emit zoomChanged();
    LLOGV << "reset ptz";
  }
  emit presetSceneCancelSelected();
  if (is_h5) {
    ShellHooks::ReportEvent(QStringLiteral("ReportH5AdjustTouchPadEvent"), {true});
  } else {
    ShellHooks::ReportEvent(QStringLiteral("ReportResetPTZEvent"), {videoMode()});
  }
}

void CameraCorv::setHostPTZX(double x) {
  // A phone can send any number; a position that is not one is never stored.
  if (!std::isfinite(x)) {
    LLOGW << "refused host position x " << x;
    return;
  }
  if (std::fabs(x - host_ptz_x_) <= 1e-6) return;
  host_ptz_x_ = x;
  emit hostPTZXChanged();
}

void CameraCorv::setHostPTZY(double y) {
  if (!std::isfinite(y)) {
    LLOGW << "refused host position y " << y;
    return;
  }
  if (std::fabs(y - host_ptz_y_) <= 1e-6) return;
  host_ptz_y_ = y;
  emit hostPTZYChanged();
}

bool CameraCorv::enablePanTilt() const {
  switch (video_mode_) {
    case 4: case 5: case 8: case 10: return false;
    case 6: case 7: return !isHostCamera();
    default: return true;
  }
}

bool CameraCorv::enableZoom() const {
  switch (video_mode_) {
    case 4: case 8: case 10: return false;
    default: return true;
  }
}

}  // namespace Rureva

// --- PTZ part of preset scenes ----------------------------------------------

namespace Rureva {

namespace {

CameraCorv::PreviewQuery& VerticalPreviewQuerySlot() {
  static CameraCorv::PreviewQuery query;
  return query;
}

std::mutex& VerticalPreviewQueryMutex() {
  static std::mutex mutex;
  return mutex;
}

bool PreviewIsVertical() {
  CameraCorv::PreviewQuery query;
  {
    std::lock_guard<std::mutex> lock(VerticalPreviewQueryMutex());
    query = VerticalPreviewQuerySlot();
  }
  return query ? query() : false;
}

}  // namespace

void CameraCorv::SetVerticalPreviewQuery(PreviewQuery query) {
  std::lock_guard<std::mutex> lock(VerticalPreviewQueryMutex());
  VerticalPreviewQuerySlot() = std::move(query);
}

CameraCorv::PTZReadInputs CameraCorv::CurrentPTZReadInputs() const {
  PTZReadInputs in;
  in.new_interface = Helper::IsNewInterface(version_);
  in.video_mode = video_mode_;
  in.zoom = zoom_info_.current_value;
  in.roll_available = roll_available_;
  in.ai_zoom_checked = ai_zoom_checked_;
  in.ptz_drag = supportPTZDrag();
  in.desk_view_pitch = desk_view_pitch_;
  in.whiteboard_extend = whiteboard_extend_data_;
  in.firmware_preset = support_firmware_preset_;
  return in;
}

PTZInfo CameraCorv::ReadPTZInfo(const PTZReadInputs& in, uvc::UVCCameraController& standard,
                                uvc::UVCCameraExtendController& ext, int index, const QString& name) {
  PTZInfo info;
  int mode = 0;
  if (!in.new_interface) {
    mode = in.video_mode;
    int first = 0;
    int second = 0;
    if (!ext.GetPanTiltAbsoluteValue(first, second)) {
      LLOGE << "faile to get pan tilt absolute value from uvc_extend";
      return PTZInfo();
    }
    info.zoom = in.zoom;
    info.yaw = second / 360;
    info.pitch = first / 360;
    if (mode == kVideoModeOverhead && in.roll_available) {
      long roll = 0;
      if (!standard.GetRollAbsolute(roll)) {
        LLOGE << "failed to get roll absolute value from uvc";
        return info;
      }
      info.roll = roll;
    }
  } else {
    VideoMode read_mode = kVideoModeNormal;
    VideoModeAuxiliaryData aux;
    if (!ext.GetVideoMode(read_mode, aux)) {
      LLOGE << "faile to get video mode from uvc_extend";
      return PTZInfo();
    }
    const bool no_zoom =
        (in.video_mode == kVideoModeTracking && in.ai_zoom_checked) || in.video_mode == kVideoModeWhiteboard;
    info.zoom = no_zoom ? 0 : aux.zoom;
    if (in.ptz_drag) {
      info.yaw = aux.tilt;
    } else {
      info.host_ptzx = aux.host_location_x;
      info.host_ptzy = aux.host_location_y;
    }
    info.pitch = aux.pan;
    info.roll = aux.roll;
    mode = read_mode;
  }
  info.video_mode = mode == kVideoModeSmartWhiteboard ? 0 : mode;
  if (in.video_mode == kVideoModeDeskView) {
    info.host_pitch = in.desk_view_pitch;
  } else if (in.video_mode == kVideoModeWhiteboard) {
    info.whiteboard_extend = in.whiteboard_extend;
  }
  info.firmware_preset_id = -1;
  if (in.firmware_preset && ext.SyncPresetInfoToCamera(JsonHelper::ToLocalPresetInfo(info, index, name))) {
    info.firmware_preset_id = index;
  }
  return info;
}

PTZInfo CameraCorv::AddCurrentPTZInfo(int index, const QString& name) {
  if (!uvc_extend_ || !uvc_camera_) return PTZInfo();
  return ReadPTZInfo(CurrentPTZReadInputs(), *uvc_camera_, *uvc_extend_, index, name);
}

void CameraCorv::RequestCurrentPTZInfo(int index, const QString& name, QObject* context,
                                       std::function<void(PTZInfo)> then) {
  if (!uvc_extend_ || !uvc_camera_) return then(PTZInfo());
  if (!SendSettingsFromWorker()) return then(AddCurrentPTZInfo(index, name));
  std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
  const PTZReadInputs in = CurrentPTZReadInputs();
  RequestFromDevice<PTZInfo>(
      context,
      [standard, in, index, name](uvc::UVCCameraExtendController& ext) {
        return ReadPTZInfo(in, *standard, ext, index, name);
      },
      then, [then] { then(PTZInfo()); });
}

void CameraCorv::DeletePTZInfo(int index) {
  if (!support_firmware_preset_ || !uvc_extend_) return;
  LocalPresetInfo record;
  record.id = static_cast<uint8_t>(index);
  record.valid = false;
  record.zoom = 100;
  auto send = [record, index](uvc::UVCCameraExtendController& ext) {
    if (!ext.SyncPresetInfoToCamera(record)) LLOGE << "failed to set preset status, id: " << index;
  };
  if (SendSettingsFromWorker()) return PostToDevice(send);
  send(*uvc_extend_);
}

bool CameraCorv::TakeNudgeStop() {
  ++nudge_generation_;
  pan_tilt_stop_timer_->stop();
  const bool pending = nudge_unstopped_;
  nudge_unstopped_ = false;
  return pending;
}

CameraCorv::PresetPositionSent CameraCorv::SendPresetPosition(uvc::UVCCameraExtendController& ext, int mode,
                                                              const VideoModeAuxiliaryData& aux, int track_mode,
                                                              bool firmware_preset, int firmware_preset_id) {
  PresetPositionSent sent;
  sent.set = ext.SetVideoMode(static_cast<VideoMode>(mode), aux);
  if (!sent.set) return sent;
  if (track_mode >= 0) {
    sent.track_mode_set = ext.SetDefaultTrackMode(track_mode) ? 1 : 0;
    if (sent.track_mode_set == 0) LLOGE << "failed to set default track mode: " << track_mode;
  }
  LLOGI << "use ptz, p: " << aux.pan << ", t: " << aux.tilt << ", z: " << aux.zoom << ", roll: " << aux.roll
        << ", video mode: " << mode;
  if (firmware_preset && !ext.SetCurrentPresetId(firmware_preset_id)) {
    LLOGE << "goto preset failed, id: " << firmware_preset_id;
  }
  return sent;
}

void CameraCorv::AdoptPresetPosition(const PTZInfo& info, int mode, int64_t previous_zoom, int track_mode,
                                     const PresetPositionSent& sent) {
  if (!sent.set) {
    // The object keeps the scene's zoom: the camera's next zoom report
    // brings its own.
    LLOGE << "failed to set video mode: " << info.video_mode;
    return;
  }
  ShellHooks::ReportEvent(QStringLiteral("ReportZoomEvent"),
                          {QStringLiteral("preset"), static_cast<int>(previous_zoom), static_cast<int>(info.zoom)});
  pending_trigger_ = Preset;
  if (sent.track_mode_set == 1 && default_track_mode_ != track_mode) {
    default_track_mode_ = track_mode;
    emit defaultTrackModeChanged();
  }
  if (mode == kVideoModeTracking || mode == kVideoModeAutoFraming) {
    if (smartWhiteMode() || deskViewMode() || whiteBoardMode()) emit resumeApplyEffect();
    video_mode_ = 0;
    emit videoModeChanged();
    if (mode == kVideoModeTracking) {
      if (CameraMonitor* monitor = monitor_.load()) monitor->SetCheckTrack(true);
    }
  } else if (mode == kVideoModeDeskView) {
    next_video_mode_ = kVideoModeDeskView;
  }
}

void CameraCorv::UsePTZInfo(const PTZInfo& info, bool smart_whiteboard) {
  if (DeferToObjectThread([=] { UsePTZInfo(info, smart_whiteboard); })) return;
  (void)smart_whiteboard;
  if (privacy_mode_checked_) {
    emit popupPrivacyConfirmation(0);
    return;
  }
  CameraMonitor* monitor = monitor_.load();
  if (!monitor || !uvc_extend_) return;
  monitor->SetCheckTrack(false);
  getting_track_objs_ = false;
  const bool from_worker = SendSettingsFromWorker();
  // A nudge's stop still to come would halt the gimbal on its way to the
  // preset (a stop ends every move): the nudge is stopped now, ahead of the
  // preset's position, and its own stop is not sent.
  const bool stop_nudge = TakeNudgeStop();
  VideoModeAuxiliaryData aux;
  if (Helper::IsNewInterface(version_)) {
    if (PreviewIsVertical() && info.video_mode == kVideoModeDeskView) {
      LLOGI << "can`t use deskview on vertical resolution!!!";
      return;
    }
    LLOGI << "SupportFirmwarePreset: " << support_firmware_preset_;
    const int mode = info.video_mode == kVideoModeSmartWhiteboard ? 0 : info.video_mode;
    aux.mode_data = info.whiteboard_extend;
    if (supportPTZDrag()) {
      aux.tilt = static_cast<int32_t>(info.yaw);
    } else {
      aux.host_location_x = static_cast<uint16_t>(static_cast<int64_t>(std::trunc(info.host_ptzx)) & 0xFFFF);
      aux.host_location_y = static_cast<uint16_t>(static_cast<int64_t>(std::trunc(info.host_ptzy)) & 0xFFFF);
    }
    if (mode == kVideoModeDeskView) {
      aux.hostpitch = static_cast<int16_t>(std::trunc(info.host_pitch));
      desk_view_pitch_ = static_cast<float>(info.host_pitch);
      emit pitchChanged();
      LLOGI << "Apply DeskView preset with host_pitch: " << info.host_pitch;
    }
    aux.pan = static_cast<int32_t>(info.pitch);
    aux.roll = static_cast<int32_t>(info.roll);
    const int64_t previous_zoom = zoom_info_.current_value;
    zoom_info_.current_value = info.zoom;
    aux.zoom = mode == kVideoModeWhiteboard ? 0 : static_cast<int16_t>(info.zoom);
    // A tracking or framing scene also makes its kind the default tracking
    // mode; the camera is asked only when that changes.
    int track_mode = -1;
    if (mode == kVideoModeTracking || mode == kVideoModeAutoFraming) {
      const int wanted = mode == kVideoModeTracking ? 0 : 1;
      if (wanted != default_track_mode_) track_mode = wanted;
    }
    const bool firmware_preset = support_firmware_preset_;
    const int firmware_preset_id = info.firmware_preset_id;
    if (!from_worker) {
      if (stop_nudge) uvc_extend_->SetPanTiltRelative(NudgeAxis(0), NudgeAxis(0));
      const PresetPositionSent sent =
          SendPresetPosition(*uvc_extend_, mode, aux, track_mode, firmware_preset, firmware_preset_id);
      AdoptPresetPosition(info, mode, previous_zoom, track_mode, sent);
      return;
    }
    auto adopt = [this, info, mode, previous_zoom, track_mode](PresetPositionSent sent) {
      AdoptPresetPosition(info, mode, previous_zoom, track_mode, sent);
    };
    RequestFromDevice<PresetPositionSent>(
        this,
        [mode, aux, track_mode, firmware_preset, firmware_preset_id, stop_nudge](uvc::UVCCameraExtendController& ext) {
          if (stop_nudge) ext.SetPanTiltRelative(NudgeAxis(0), NudgeAxis(0));
          return SendPresetPosition(ext, mode, aux, track_mode, firmware_preset, firmware_preset_id);
        },
        adopt, [adopt] { adopt(PresetPositionSent()); });
    return;
  }
  if (stop_nudge) monitor->MovePanTilt(0, 0);
  // The mode the camera is in once the commands below have reached it.
  int mode_then = video_mode_;
  if (video_mode_ == kVideoModeOverhead && info.video_mode != kVideoModeOverhead) {
    // The old interface needs the camera out of overhead, and half a second,
    // before it moves. From the worker the pause is the worker's: the move
    // follows it there.
    if (from_worker) {
      requestVideoModeToCamera(kVideoModeNormal, {});
      PostToDevice([](uvc::UVCCameraExtendController&) { QThread::msleep(500); });
    } else {
      setVideoModeToCamera(kVideoModeNormal);
      QThread::msleep(500);
    }
    mode_then = from_worker ? kVideoModeNormal : video_mode_;
  }
  if (info.video_mode == kVideoModeWhiteboard) {
    if (mode_then != kVideoModeWhiteboard) pending_trigger_ = Preset;
    if (from_worker) {
      requestVideoModeToCamera(kVideoModeWhiteboard, info.whiteboard_extend);
    } else {
      setVideoModeToCamera(kVideoModeWhiteboard, info.whiteboard_extend);
    }
    return;
  }
  monitor->SetPanTilt(static_cast<long>(info.pitch * 360), static_cast<long>(info.yaw * 360));
  if (info.video_mode == kVideoModeTracking) {
    LLOGI << "enter track from preset position";
    autoTrackClicked(Preset);
  } else if (info.video_mode == kVideoModeOverhead) {
    if (roll_available_) monitor->SetRoll(static_cast<double>(info.roll));
    aux.zoom = static_cast<int16_t>(info.zoom);
    if (mode_then != kVideoModeOverhead) pending_trigger_ = Preset;
    monitor->SetPresetPositionParams(kVideoModeOverhead, aux);
    return;
  } else {
    aux.zoom = -1;
    if (info.video_mode != mode_then) pending_trigger_ = Preset;
    monitor->SetPresetPositionParams(static_cast<VideoMode>(info.video_mode), aux);
  }
  ShellHooks::ReportEvent(QStringLiteral("ReportZoomEvent"),
                          {QStringLiteral("preset"), static_cast<int>(zoom_info_.current_value), static_cast<int>(info.zoom)});
  setZoom(info.zoom / 100.0);
}

}  // namespace Rureva
