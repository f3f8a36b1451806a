// Video modes of the camera object and the camera-side changes carried by
// each video-mode report.

#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <cmath>

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {
constexpr qint64 kPresetStepGapMs = 3001;
constexpr qint64 kTrackAreaSettleMs = 3000;
}  // namespace

bool CameraCorv::specSceneMode() const {
  switch (video_mode_) {
    case 4: case 5: case 6: case 8: case 10: return true;
    default: return false;
  }
}

bool CameraCorv::uacStreaming() const {
  LLOGI << "uacStreaming: " << uac_streaming_;
  return uac_streaming_;
}

bool CameraCorv::NewerOrQtr3(const char* threshold) const {
  return isQtr3() || Helper::IsNewerVersion(version_, QString::fromLatin1(threshold));
}

void CameraCorv::EmitModeSignals() {
  emit videoModeChanged();
  emit whiteBoardModeChanged();
  emit autoTrackingModeChanged();
  emit overheadShotModeChanged();
  emit deskViewModeChanged();
  emit autoFramingModeChanged();
  emit smartWhiteModeChanged();
  emit specSceneModeChanged();
}

void CameraCorv::setVideoModeToCamera(VideoMode mode, std::vector<uint8_t> whiteborad_extenddata) {
  // Calls from other threads (the remote-control server) are carried out on
  // the object's own thread, one after another with its own work.
  if (!OnObjectThread()) {
    QMetaObject::invokeMethod(
        this, [this, mode, bytes = std::move(whiteborad_extenddata)] { setVideoModeToCamera(mode, bytes); },
        Qt::QueuedConnection);
    return;
  }
  CameraMonitor* monitor = monitor_.load();
  if (!uvc_extend_ || !monitor) return;
  monitor->SetCheckVideoMode(false);
  if (mode == video_mode_) {
    monitor->SetCheckVideoMode(true);
    return;
  }
  VideoModeAuxiliaryData aux;
  aux.mode_data = std::move(whiteborad_extenddata);
  if (mode == kVideoModeDeskView) {
    aux.hostpitch = static_cast<int16_t>(std::trunc(desk_view_pitch_));
    LLOGI << "Set DeskView mode with hostpitch: " << aux.hostpitch;
  }
  if (aux.mode_data.empty()) aux.mode_data.assign(36, 0);
  if (aux.mode_data.size() > 54) aux.mode_data.resize(54);
  if (!uvc_extend_->SetVideoMode(mode, aux)) {
    LLOGE << "failed to set video mode: " << static_cast<int>(mode);
    // Polling also drives the monitor's failure recovery: never leave it off.
    monitor->SetCheckVideoMode(true);
    return;
  }
  if (mode == kVideoModeTracking || mode == kVideoModeAutoFraming) {
    std::vector<UVCRect> objects;
    const bool ok = isVeyra() ? uvc_extend_->GetTrackObjLists(objects) : uvc_extend_->GetNewTrackObjLists(objects);
    const int count = ok ? static_cast<int>(objects.size()) : 1;
    const std::string type = mode == kVideoModeTracking ? "single" : "multiple";
    monitor->SetTrackingInitState(type, count);
    ShellHooks::ReportEvent(QStringLiteral("ReportTrackSuccessEvent"), {QString::fromStdString(type), count});
  }
  if (mode == kVideoModeDeskView) {
    ShellHooks::ReportEvent(QStringLiteral("ReportFinishDeskViewEvent"), {true, QStringLiteral("click"), 0});
  }
  if (uvc_extend_->GetEnableHorizontalCorrection(horizontal_correction_checked_)) {
    LLOGI << "init horizontal correction checked: " << horizontal_correction_checked_;
  } else {
    LLOGI << "failed to init horizontal correction";
  }
  horizontal_correction_notice_armed_ = horizontal_correction_checked_;
  if (mode != kVideoModeDeskView) CameraVideoModeChanged(mode, aux, pending_trigger_ != Hotkey, false);
  LLOGV << "set video mode: " << static_cast<int>(mode);
  if (video_mode_ == kVideoModeTracking && next_video_mode_ == 1) next_video_mode_ = 0;
  monitor->SetCheckVideoMode(true);
}

void CameraCorv::onGotVideoMode(VideoMode mode, VideoModeAuxiliaryData aux_data) {
  last_aux_data_ = aux_data;
  CameraVideoModeChanged(mode, aux_data, true, true);
}

void CameraCorv::CameraVideoModeChanged(VideoMode mode, VideoModeAuxiliaryData aux_data, bool report_switch,
                                        bool from_camera) {
  emit videoAuxdataChanged(mode, aux_data);
  const bool new_report_rule = NewerOrQtr3("v3.0.3.8_build1");
  if (from_camera) {
    if (pid_ != 0x4C01) {
      if (camera_clicked_ != aux_data.status_value) {
        camera_clicked_ = aux_data.status_value;
        emit cameraClickedChanged();
      }
      if (privacy_guard_timer_->isActive()) {
        LLOGI << "Privacy mode protection active, skipping video mode processing";
      } else if (privacy_mode_checked_ != aux_data.privacy) {
        privacy_mode_checked_ = aux_data.privacy;
        emit privacyModeChanged();
      }
      if (aux_data.status_bit5 && !report_data_timer_->isActive()) report_data_timer_->start(10000);
      if (new_report_rule) {
        if (aux_data.ptz_check_result == 2) {
          if (!ptz_check_toast_shown_) {
            emit ptzCheckResultFailedToast();
            ptz_check_toast_shown_ = true;
          }
          LLOGI << "aux_data.ptz_check_result: " << aux_data.ptz_check_result;
        }
        if (aux_data.status_bit11 == 0) {
          connection_reported_ = false;
          return;
        }
        if (!connection_reported_) {
          connection_reported_ = true;
          LLOGI << "mode: " << static_cast<int>(mode) << "; flag: " << aux_data.status_bit11;
          ShellHooks::ReportEvent(QStringLiteral("ReportCameraConnectionEvent"), {serial_num_});
          return;
        }
      }
      if (audio_device_valid_ != aux_data.audio_device_valid) {
        audio_device_valid_ = aux_data.audio_device_valid;
        emit audioDeviceValidChanged();
      }
      if (uac_streaming_ != aux_data.uac_streaming) {
        uac_streaming_ = aux_data.uac_streaming;
        emit uacStreamingChanged();
      }
      if (camera_rotate_ != aux_data.camera_rotate) {
        camera_rotate_ = aux_data.camera_rotate;
        emit cameraRotateChanged();
      }
      const bool exception = aux_data.track_area_exception;
      if (!track_area_status_clock_.isValid()) {
        track_area_status_clock_.start();
        if (exception != track_area_status_exception_) {
          track_area_status_exception_ = exception;
          emit trackAreaStatusExceptionChanged();
        }
      } else if (exception != track_area_status_exception_ &&
                 track_area_status_clock_.elapsed() > kTrackAreaSettleMs) {
        track_area_status_exception_ = exception;
        emit trackAreaStatusExceptionChanged();
      }
    }
    if (!connection_reported_ && !new_report_rule) {
      connection_reported_ = true;
      ShellHooks::ReportEvent(QStringLiteral("ReportCameraConnectionEvent"), {serial_num_});
    }
    HandleDataChanged(aux_data.value_changed);
  }
  if (mode == kVideoModeDeskView && support_firmware_preset_) {
    LLOGI << "aux_data.hostpitch: " << aux_data.hostpitch;
    if (desk_view_pitch_ != aux_data.hostpitch) {
      desk_view_pitch_ = aux_data.hostpitch;
      emit pitchChanged();
    }
  }
  if (mode != video_mode_) {
    const int old = video_mode_;
    if (report_switch) {
      ShellHooks::ReportEvent(QStringLiteral("ReportSwitchModeEvent"),
                              {static_cast<int>(pending_trigger_), old, static_cast<int>(mode)});
    }
    pending_trigger_ = Unknow;
    changing_to_whiteboard_ = old != kVideoModeWhiteboard && mode == kVideoModeWhiteboard;
    changing_to_desk_view_ = old != kVideoModeDeskView && mode == kVideoModeDeskView;
    video_mode_ = mode;
    LLOGV << "video mode changed: " << video_mode_;
    CameraMonitor* monitor = monitor_.load();
    if (old == kVideoModeTracking && mode != kVideoModeTracking && monitor) {
      LLOGV << "reset track mode state";
      monitor->SetCheckTrack(false);
      getting_track_objs_ = false;
      SetSelectingPerson(false);
      next_video_mode_ = 0;
    }
    if (mode == kVideoModeTracking) {
      if (monitor) monitor->SetCheckTrack(false);
      SetSelectingPerson(false);
      default_track_mode_ = 0;
      emit defaultTrackModeChanged();
      getting_track_objs_ = false;
    }
    if (mode == kVideoModeAutoFraming) {
      default_track_mode_ = 1;
      emit defaultTrackModeChanged();
    }
    if (mode == kVideoModeWhiteboard) setDefaultWhiteBoardMode(0);
    if (mode == kVideoModeSmartWhiteboard) setDefaultWhiteBoardMode(1);
    if (old == kVideoModeWhiteboard && mode != kVideoModeWhiteboard) whiteboard_extend_data_.clear();
    EmitModeSignals();
    emit enablePanTiltChanged();
    emit enableZoomChanged();
  }
  if (video_mode_ != 0 && video_mode_ != kVideoModeTracking && video_mode_ != kVideoModeAutoFraming) {
    emit enablePanTiltChanged();
    emit enableZoomChanged();
  }
}

void CameraCorv::setDefaultWhiteBoardMode(int mode) {
  if (default_white_board_mode_ == mode) return;
  default_white_board_mode_ = mode;
  emit defaultWhiteBoardModeChanged();
}

void CameraCorv::ModeButtonClicked(VideoMode button_mode, TriggerType reason, const char* log_line) {
  if (!OnObjectThread()) {
    QMetaObject::invokeMethod(
        this, [this, button_mode, reason, log_line] { ModeButtonClicked(button_mode, reason, log_line); },
        Qt::QueuedConnection);
    return;
  }
  LLOGI << log_line;
  const int current = video_mode_;
  pre_video_mode_ = current;
  pending_trigger_ = reason;
  if (current == kVideoModeTracking || next_video_mode_ == 1) exitTrackingMode();
  if (current == button_mode) {
    if (button_mode == kVideoModeWhiteboard) changing_to_whiteboard_ = false;
    if (button_mode == kVideoModeDeskView) changing_to_desk_view_ = false;
    setVideoModeToCamera(kVideoModeNormal);
  } else {
    emit requestSetSmartboard(false);
    setVideoModeToCamera(button_mode);
  }
  emit presetSceneCancelSelected();
}

void CameraCorv::whiteBoardClicked(TriggerType reason) {
  ModeButtonClicked(kVideoModeWhiteboard, reason, "white board btn clicked");
}

void CameraCorv::overheadShotClicked(TriggerType reason) {
  ModeButtonClicked(kVideoModeOverhead, reason, "overhead shot btn clicked");
}

void CameraCorv::deskViewClicked(TriggerType reason) {
  ModeButtonClicked(kVideoModeDeskView, reason, "desk view btn clicked");
}

void CameraCorv::autoFramingClicked(TriggerType reason) {
  if (!OnObjectThread()) {
    QMetaObject::invokeMethod(this, [this, reason] { autoFramingClicked(reason); }, Qt::QueuedConnection);
    return;
  }
  LLOGI << "auto framing btn clicked";
  ptz_check_toast_shown_ = false;
  pending_trigger_ = reason;
  pre_video_mode_ = video_mode_;
  if (video_mode_ == kVideoModeAutoFraming) {
    exitTrackingMode();
    setVideoModeToCamera(kVideoModeNormal);
  } else {
    if (next_video_mode_ == 1) exitTrackingMode();
    emit requestSetSmartboard(false);
    setVideoModeToCamera(kVideoModeAutoFraming);
  }
  emit presetSceneCancelSelected();
}

void CameraCorv::autoTrackClicked(TriggerType reason) {
  if (!OnObjectThread()) {
    QMetaObject::invokeMethod(this, [this, reason] { autoTrackClicked(reason); }, Qt::QueuedConnection);
    return;
  }
  ptz_check_toast_shown_ = false;
  LLOGI << "auto track clicked";
  pending_trigger_ = reason;
  pre_video_mode_ = video_mode_;
  if (video_mode_ != kVideoModeTracking && !track_no_face_hint_) {
    emit requestSetSmartboard(false);
    next_video_mode_ = 1;
  } else {
    next_video_mode_ = 0;
  }
  DeviceStatus status;
  if (!uvc_extend_ || !uvc_extend_->GetDeviceStatus(status)) {
    LLOGE << "uvc transmission failed! Ready to exit track mode";
    exitTrackingMode();
  } else if (status.camera_opened) {
    video_mode_change_attempts_ = 10;
    onHandleVideoModeChangeEvent();
  } else {
    LLOGW << "preview is closed! Waiting for opening...";
    if (!video_mode_change_timer_->isActive()) {
      video_mode_change_attempts_ = 10;
      video_mode_change_timer_->start();
    }
  }
  emit presetSceneCancelSelected();
}

void CameraCorv::onHandleVideoModeChangeEvent() {
  if (video_mode_change_attempts_ <= 0) {
    video_mode_change_timer_->stop();
    return;
  }
  --video_mode_change_attempts_;
  LLOGI << "remaining times: " << video_mode_change_attempts_;
  DeviceStatus status;
  if (!uvc_extend_ || !uvc_extend_->GetDeviceStatus(status)) {
    LLOGE << "uvc transmission failed!";
    return;
  }
  // No previewer connected counts as no preview.
  if (status.camera_opened && ShellHooks::PreviewState() > 0) {
    if (next_video_mode_ == 1) {
      if (video_mode_ >= 2) {
        LLOGI << "exit from video mode: " << video_mode_ << ", then enter tracking mode";
        setVideoModeToCamera(kVideoModeNormal);
      }
      if (selecting_person_) {
        exitTrackingMode();
      } else {
        readyAutoTrack();
      }
    } else {
      exitTrackingMode();
    }
    video_mode_change_timer_->stop();
    LLOGI << "handleVideoModeChangeEvent finished";
  } else {
    LLOGW << "preview is closed! Waiting for opening...";
  }
}

void CameraCorv::readyAutoTrack() {
  LLOGI << "ready auto track";
  if (CameraMonitor* monitor = monitor_.load()) {
    monitor->SetCheckTrack(true);
    getting_track_objs_ = true;
  }
}

void CameraCorv::exitTrackingMode() {
  CameraMonitor* monitor = monitor_.load();
  if (!monitor) return;
  monitor->SetCheckTrack(false);
  getting_track_objs_ = false;
  setVideoModeToCamera(kVideoModeNormal);
  LLOGV << "exit track mode";
  SetSelectingPerson(false);
  SetTrackNoFaceHint(false);
  next_video_mode_ = 0;
}

void CameraCorv::exitAllMode() {
  if (video_mode_ != 0) setVideoModeToCamera(kVideoModeNormal);
}

void CameraCorv::updateVideoMode() {
  if (isVeyra() || !uvc_extend_) return;
  VideoMode mode = kVideoModeNormal;
  VideoModeAuxiliaryData aux;
  const bool read = uvc_extend_->GetVideoMode(mode, aux);
  AdoptVideoModeRead(read, mode);
}

void CameraCorv::AdoptVideoModeRead(bool read, VideoMode mode) {
  if (isVeyra() || !uvc_extend_) return;
  if (!read) {
    LLOGE << "failed to get view mode";
    mode = kVideoModeNormal;
  }
  if (mode != video_mode_) {
    video_mode_ = mode;
    EmitModeSignals();
  }
  LLOGI << "[test] video mode : " << video_mode_;
}

VideoMode CameraCorv::GetCameraVideoMode() {
  if (!uvc_extend_) {
    LLOGE << "uvc camera is not init";
    return kVideoModeNormal;
  }
  VideoMode mode = kVideoModeNormal;
  VideoModeAuxiliaryData aux;
  if (!uvc_extend_->GetVideoMode(mode, aux)) {
    LLOGE << "failed to get view mode";
    return kVideoModeNormal;
  }
  return mode;
}

// --- camera-side changes ------------------------------------------------------

void CameraCorv::HandleDataChanged(const bool (&mask)[31]) {
  if (!inited_) return;
  if (app_ui_pressed_ || first_data_change_) {
    app_ui_pressed_ = false;
    first_data_change_ = false;
    return;
  }
  std::map<ExtendFuction, bool> functions;
  if (mask[9] || mask[13] || mask[15] || mask[17] || mask[18] || mask[19] || mask[20] || mask[24]) {
    if (!uvc_extend_ || !uvc_extend_->GetExtendFuncStatus(functions)) return;
  }
  auto function_on = [&functions](ExtendFuction bit) {
    auto it = functions.find(bit);
    return it != functions.end() && it->second;
  };
  // Stores a differing value, emits its signal and, with `cancel`, drops the
  // preset-scene selection.
  auto update = [this](auto& field, auto value, void (CameraCorv::*signal)(), bool cancel) {
    if (field == value) return;
    field = value;
    emit(this->*signal)();
    if (cancel) emit presetSceneCancelSelected();
  };
  auto range_fraction = [](const CameraControlInfo& info) {
    // A range without width shows as its minimum.
    if (info.max_value == info.min_value) return 0.0;
    return static_cast<double>(info.current_value - info.min_value) /
           static_cast<double>(info.max_value - info.min_value);
  };
  uvc::UVCCameraController* standard = uvc_camera_.get();
  uvc::UVCCameraExtendController* vendor = uvc_extend_.get();
  if (!standard || !vendor) return;

  if (mask[0]) {
    unsigned char wb_mode = 0;
    if (!standard->GetWhitebalanceTemperatureMode(wb_mode)) return;
    update(auto_white_balance_, wb_mode == 1, &CameraCorv::autoWhiteBalanceChanged, true);
    unsigned short wb = 0;
    if (!standard->GetWhitebalanceTemperatureValue(wb)) return;
    update(white_balance_, wb / 50 * 50, &CameraCorv::whiteBalanceChanged, true);
  }
  if (mask[7]) {
    bool ae = false;
    if (!vendor->GetAutoExposureStatus(ae)) return;
    update(auto_exposure_, ae, &CameraCorv::autoExposureChanged, true);
    if (auto_exposure_) {
      float ev = 0;
      if (!vendor->GetExposureCompensation(ev)) return;
      update(compensation_, ev, &CameraCorv::compensationChanged, true);
      emit compensationChanged();
    } else {
      iso_ = getIsoFromCamera();
      shutter_ = getShutterFromCamera();
      emit isoChanged();
      emit shutterChanged();
      emit presetSceneCancelSelected();
    }
  }
  if (mask[5]) {
    float ev = 0;
    if (!vendor->GetExposureCompensation(ev)) return;
    update(compensation_, ev, &CameraCorv::compensationChanged, true);
  }
  struct RangeBit {
    int bit;
    bool (uvc::UVCCameraController::*read)(CameraControlInfo&);
    double CameraCorv::*field;
    void (CameraCorv::*signal)();
  };
  static const RangeBit kRangeBits[] = {
      {1, &uvc::UVCCameraController::GetBrightnessRange, &CameraCorv::brightness_, &CameraCorv::brightnessChanged},
      {2, &uvc::UVCCameraController::GetContrastRange, &CameraCorv::contrast_, &CameraCorv::contrastChanged},
      {3, &uvc::UVCCameraController::GetSaturationRange, &CameraCorv::saturation_, &CameraCorv::saturationChanged},
      {4, &uvc::UVCCameraController::GetSharpnessRange, &CameraCorv::sharpening_level_,
       &CameraCorv::sharpeningLevelChanged},
  };
  for (const RangeBit& r : kRangeBits) {
    if (!mask[r.bit]) continue;
    CameraControlInfo info;
    if (!(standard->*r.read)(info)) return;
    update(this->*r.field, range_fraction(info), r.signal, true);
  }
  if (mask[6]) update(iso_, getIsoFromCamera(), &CameraCorv::isoChanged, true);
  if (mask[8]) {
    PowerLineFrequency frequency = kPowerLineFrequencyDisabled;
    if (!standard->GetPowerLineFrequency(frequency)) return;
    const int value = (frequency == kPowerLineFrequencyDisabled || frequency == kPowerLineFrequencyAuto)
                          ? 0
                          : static_cast<int>(frequency);
    update(anti_flash_, value, &CameraCorv::antiFlashChanged, true);
  }
  auto read_focus = [&]() {
    long focus = 0;
    if (!standard->GetFocusAbsolute(focus)) return false;
    update(manual_focus_value_, static_cast<int64_t>(focus), &CameraCorv::manualFocusValueChanged, true);
    return true;
  };
  if (mask[10]) {
    bool af = false;
    if (!standard->GetAutoFocusStatus(af)) return;
    update(auto_focus_checked_, af, &CameraCorv::autoFocusCheckStateChanged, true);
    if (!auto_focus_checked_ && !read_focus()) return;
  }
  if (mask[11] && !auto_focus_checked_ && !read_focus()) return;
  if (mask[13]) {
    update(ai_zoom_checked_, function_on(kExtendAIZoom), &CameraCorv::aiZoomCheckedChanged, true);
    CompositionStyle style{};
    if (!vendor->GetCompositionStyle(style)) return;
    update(composition_type_, static_cast<int>(style), &CameraCorv::compositionTypeChanged, true);
  }
  if (mask[14]) {
    TrackSpeed speed{};
    if (!vendor->GetTrackSpeed(speed)) return;
    update(tracking_speed_, static_cast<int>(speed), &CameraCorv::trackingSpeedChanged, true);
  }
  if (mask[15]) update(enable_all_gestures_, function_on(kExtendAllGesture), &CameraCorv::enableAllGesturesChanged, false);
  // A failed audio-mode read leaves the shown mode as it was.
  int audio_mode = 0;
  if (mask[16] && ReadAudioCaptureMode(*vendor, audio_mode)) {
    update(audio_capture_mode_, audio_mode, &CameraCorv::audioCaptureModeChanged, false);
  }
  if (mask[9]) update(mirror_checked_, function_on(kExtendMirror), &CameraCorv::mirrorCheckedChanged, false);
  if (mask[17]) {
    update(enable_vertically_mirror_, function_on(kExtendVerticalMirror), &CameraCorv::verticallyMirrorCheckedChanged,
           false);
  }
  if (mask[18]) {
    update(enable_vertical_mode_, function_on(kExtendVerticalScreen), &CameraCorv::verticalModeChanged, false);
  }
  if (mask[19]) {
    update(enable_low_resolution_, function_on(kExtendLowResolution), &CameraCorv::lowResolutionChanged, false);
  }
  if (mask[20]) update(enable_hdr_, function_on(kExtendHDR), &CameraCorv::hdrCheckedStateChanged, false);
  if (mask[26]) {
    bool on = false;
    if (!vendor->GetEnableHorizontalCorrection(on)) return;
    if (on != horizontal_correction_checked_) {
      horizontal_correction_checked_ = on;
      horizontal_correction_notice_armed_ = on;
      emit horizontalCorrectionCheckStateChanged();
    }
  }
  if (mask[24]) update(enable_privacy_mode_, function_on(kExtendPrivacy), &CameraCorv::ultiPrivacyModeChanged, false);
  if (mask[21]) {
    if (preset_reload_clock_.elapsed() < kPresetStepGapMs) return;
    preset_reload_clock_.start();
    InitPresetInfos(false);
    int id = 0;
    if (!vendor->GetCurrentPresetId(id)) return;
    emit presetSceneUseRequested(id, false);
  }
  if (mask[22]) {
    int id = 0;
    if (!vendor->GetCurrentPresetId(id)) return;
    emit presetSceneUseRequested(id, false);
  }
  if (mask[28] && !mask[21]) {
    if (preset_select_clock_.elapsed() < kPresetStepGapMs) return;
    preset_select_clock_.start();
    InitPresetInfos(false);
  }
  if (mask[12]) {
    std::map<::Gesture, bool> gestures;
    if (!vendor->GetGestureStatus(gestures)) return;
    auto on = [&gestures](::Gesture g) {
      auto it = gestures.find(g);
      return it != gestures.end() && it->second;
    };
    update(use_gesture_palm_, on(kGesturePalm), &CameraCorv::useGesturePalmChanged, false);
    update(use_gesture_l_, on(kGestureL), &CameraCorv::useGestureLChanged, false);
    update(use_gesture_v_, on(kGestureV), &CameraCorv::useGestureVChanged, false);
    update(use_gesture_ok_, on(kGestureOk), &CameraCorv::useGestureOKChanged, false);
    update(use_gesture_rock_, on(kGestureRock), &CameraCorv::useGestureRockChanged, false);
    const bool any = use_gesture_palm_ || use_gesture_l_ || use_gesture_v_;
    if (any != enable_all_gestures_) setEnableAllGestures(any);
  }
  if (mask[30] && supportAudioCaptureMode() && ReadAudioCaptureMode(*vendor, audio_mode)) {
    update(audio_capture_mode_, audio_mode, &CameraCorv::audioCaptureModeChanged, false);
  }
  if (mask[29] && supportSoundWall() && ReadAudioDirectionMode(*vendor, audio_mode)) {
    update(audio_direction_mode_, audio_mode, &CameraCorv::audioDirectionModeChanged, false);
  }
}

}  // namespace Rureva
