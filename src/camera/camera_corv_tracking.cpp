// Tracking, framing and gesture switches of the camera object.

#include <QtCore/QStringList>

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

// Changes the camera's tracking, framing, gesture and picture switches and keeps this object's
// copy of each value. A setter first moves itself to the object's thread, then compares the new
// value with the stored one, and then sends the command either through SendSetting() on the device
// worker or directly. On the direct path the member changes only once the camera has accepted,
// followed by the change signal and, for most setters, the usage report. The report is left out
// while resetting_ is set; the worker path reads that flag when the setter is called, not when the
// camera answers.
void CameraCorv::ReportAdjustCamera(bool is_h5) {
  if (resetting_ || is_h5) return;
  ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
}

// Shared body of the gesture setters; state is the caller's member and notify emits its signal.
// False means no controller, no change or, on the direct path, a refusal. On the worker path true
// only means that the command was handed over, so it does not prove that the camera accepted it.
bool CameraCorv::SetGestureEnabled(::Gesture gesture, const char* key, bool enable, bool& state,
                                   const std::function<void()>& notify) {
  if (!uvc_extend_ || enable == state) return false;
  if (SendSettingsFromWorker()) {
    // Taken now because the closure that reports may run later, when a reset has begun or ended. A
    // change made during a reset thus stays unreported even if it completes afterwards.
    const bool report = !resetting_;
    SendSetting<bool>(
        key, state, enable,
        [gesture, enable](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableGestureWork(gesture, enable)) return true;
          LLOGE << "failed to set gesture";
          return false;
        },
        notify,
        [enable, report] {
          LLOGV << "set gesture to " << enable;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return true;
  }
  if (!uvc_extend_->EnableGestureWork(gesture, enable)) {
    LLOGE << "failed to set gesture";
    return false;
  }
  // The member is stored before notify(), so a listener that reads the property on the signal gets
  // the new value.
  state = enable;
  LLOGV << "set gesture to " << enable;
  notify();
  ReportAdjustCamera(false);
  return true;
}

// On another thread, DeferToObjectThread() takes a closure that calls this setter again with the
// same value and returns true, so this call must stop there. On the object's thread it returns
// false and the work goes on. The other setters below begin the same way, which keeps reads and
// writes of the members on one thread.
void CameraCorv::setUseGesturePalm(bool is_use) {
  if (DeferToObjectThread([=] { setUseGesturePalm(is_use); })) return;
  SetGestureEnabled(kGesturePalm, "gesture palm", is_use, use_gesture_palm_, [this] { emit useGesturePalmChanged(); });
}
void CameraCorv::setUseGestureL(bool is_use) {
  if (DeferToObjectThread([=] { setUseGestureL(is_use); })) return;
  SetGestureEnabled(kGestureL, "gesture L", is_use, use_gesture_l_, [this] { emit useGestureLChanged(); });
}
void CameraCorv::setUseGestureV(bool is_use) {
  if (DeferToObjectThread([=] { setUseGestureV(is_use); })) return;
  SetGestureEnabled(kGestureV, "gesture V", is_use, use_gesture_v_, [this] { emit useGestureVChanged(); });
}
void CameraCorv::setUseGestureRock(bool is_use) {
  if (DeferToObjectThread([=] { setUseGestureRock(is_use); })) return;
  SetGestureEnabled(kGestureRock, "gesture rock", is_use, use_gesture_rock_, [this] { emit useGestureRockChanged(); });
}
void CameraCorv::setUseGestureOK(bool is_use) {
  if (DeferToObjectThread([=] { setUseGestureOK(is_use); })) return;
  SetGestureEnabled(kGestureOk, "gesture OK", is_use, use_gesture_ok_, [this] { emit useGestureOKChanged(); });
}

// Counterpart of SetGestureEnabled() for switches that are one ExtendFuction value. ok_text has
// two uses on the worker path: it is the key of the setting as well as the start of the success
// log line. Give each switch its own text, or two settings would share a key. The result means the
// same as for gestures.
bool CameraCorv::SetExtendFlag(ExtendFuction bit, bool value, bool& state, const char* ok_text, const char* fail_text,
                               const std::function<void()>& notify) {
  if (!uvc_extend_ || value == state) return false;
  if (SendSettingsFromWorker()) {
    const bool report = !resetting_;
    // The closures keep their own copies of the texts, as they may run after this call has
    // returned and the caller's buffers are gone.
    const std::string ok(ok_text);
    const std::string fail(fail_text);
    SendSetting<bool>(
        ok_text, state, value,
        [bit, value, fail](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableExtendFuncWork(bit, value)) return true;
          LLOGE << fail << value;
          return false;
        },
        notify,
        [ok, value, report] {
          LLOGV << ok << value;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return true;
  }
  if (!uvc_extend_->EnableExtendFuncWork(bit, value)) {
    LLOGE << fail_text << value;
    return false;
  }
  state = value;
  LLOGV << ok_text << value;
  notify();
  ReportAdjustCamera(false);
  return true;
}

// Sends one command for all gestures and stores only enable_all_gestures_. The members of the
// single gestures, such as use_gesture_palm_, are not changed here, so their setters still compare
// against their own old values.
void CameraCorv::setEnableAllGestures(bool is_use) {
  if (DeferToObjectThread([=] { setEnableAllGestures(is_use); })) return;
  if (!uvc_extend_ || is_use == enable_all_gestures_) return;
  if (SendSettingsFromWorker()) {
    const bool report = !resetting_;
    SendSetting<bool>(
        "all gestures", enable_all_gestures_, is_use,
        [is_use](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableAllGesture(is_use)) return true;
          LLOGE << "failed to set enable all gestures status: " << is_use;
          return false;
        },
        [this] { emit enableAllGesturesChanged(); },
        [is_use, report] {
          LLOGV << "set enable all gestures: " << is_use;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return;
  }
  if (!uvc_extend_->EnableAllGesture(is_use)) {
    LLOGE << "failed to set enable all gestures status: " << is_use;
    return;
  }
  enable_all_gestures_ = is_use;
  LLOGV << "set enable all gestures: " << is_use;
  emit enableAllGesturesChanged();
  ReportAdjustCamera(false);
}

// is_h5 marks a change that must not be reported; it has no effect on what is sent. The speed is
// cast to TrackSpeed without a range check, so the caller has to pass a value the enumeration
// knows.
void CameraCorv::setTrackingSpeed(int speed, bool is_h5) {
  if (DeferToObjectThread([=] { setTrackingSpeed(speed, is_h5); })) return;
  if (!uvc_extend_ || speed == tracking_speed_) return;
  if (SendSettingsFromWorker()) {
    const bool report = !resetting_ && !is_h5;
    SendSetting<int>(
        "tracking speed", tracking_speed_, speed,
        [speed](uvc::UVCCameraExtendController& ext) {
          if (ext.SetTrackSpeed(static_cast<TrackSpeed>(speed))) return true;
          LLOGE << "failed to set tracking speed: " << speed;
          return false;
        },
        [this] { emit trackingSpeedChanged(); },
        [speed, report] {
          LLOGV << "set tracking speed: " << speed;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return;
  }
  if (!uvc_extend_->SetTrackSpeed(static_cast<TrackSpeed>(speed))) {
    LLOGE << "failed to set tracking speed: " << speed;
    return;
  }
  tracking_speed_ = speed;
  LLOGV << "set tracking speed: " << speed;
  emit trackingSpeedChanged();
  ReportAdjustCamera(is_h5);
}

void CameraCorv::setCompositionTypeImp(int type, bool apply_preset) {
  if (DeferToObjectThread([=] { setCompositionTypeImp(type, apply_preset); })) return;
  if (!uvc_extend_) return;
  // The comparison is part of the condition instead of an early return, so an unchanged type skips
  // both branches and still reaches the preset signal at the end.
  if (type != composition_type_ && SendSettingsFromWorker()) {
    const bool report = !resetting_;
    SendSetting<int>(
        "composition style", composition_type_, type,
        [type](uvc::UVCCameraExtendController& ext) {
          if (ext.SetCompositionStyle(static_cast<CompositionStyle>(type))) return true;
          LLOGE << "failed to set composition type: " << type;
          return false;
        },
        [this] { emit compositionTypeChanged(); },
        [type, report] {
          LLOGV << "set composition style: " << type;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
  } else if (type != composition_type_) {
    if (!uvc_extend_->SetCompositionStyle(static_cast<CompositionStyle>(type))) {
      LLOGE << "failed to set composition type: " << type;
      return;
    }
    composition_type_ = type;
    LLOGV << "set composition style: " << type;
    emit compositionTypeChanged();
    ReportAdjustCamera(false);
  }
  // Sent even for an unchanged type: choosing the current style by hand still counts as leaving
  // the preset scene. With apply_preset the change comes from the scene itself, so its selection
  // must stay.
  if (!apply_preset) emit presetSceneCancelSelected();
}

// Direct path of the switch; SendAiZoom() is the worker's version. Switching on can make the
// camera choose another composition style, so that style is read back and stored. Switching off
// leaves composition_type_ as it is.
void CameraCorv::setAiZoomCheckedImp(bool v, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setAiZoomCheckedImp(v, is_h5, apply_preset); })) return;
  if (!uvc_extend_ || v == ai_zoom_checked_) return;
  if (SendSettingsFromWorker()) {
    SendAiZoom(v, is_h5, apply_preset);
    return;
  }
  if (!uvc_extend_->EnableExtendFuncWork(kExtendAIZoom, v)) {
    LLOGE << "failed to set ai zoom: " << v;
    return;
  }
  ai_zoom_checked_ = v;
  LLOGV << "set ai zoom: " << v;
  if (v) {
    CompositionStyle style{};
    if (uvc_extend_->GetCompositionStyle(style)) {
      // On a host camera, a reported style of 2 is stored as 1 unless a preset is being applied.
      // So 2 becomes 1 for a switch by hand and stays 2 for a preset; other styles are taken as
      // reported.
      composition_type_ = (isHostCamera() && style == 2 && !apply_preset) ? 1 : static_cast<int>(style);
      LLOGV << "get composition style from uvc_extend: " << composition_type_;
    } else {
      // If the style cannot be read, 1 is assumed; the switch itself has succeeded and is kept.
      composition_type_ = 1;
    }
    emit compositionTypeChanged();
  }
  emit aiZoomCheckedChanged();
  if (!apply_preset) emit presetSceneCancelSelected();
  ReportAdjustCamera(is_h5);
}

// The switch shows at once; switching on then reads the composition style
// the camera chose, on the device worker right after the switch.
void CameraCorv::SendAiZoom(bool v, bool is_h5, bool apply_preset) {
  // Carries the outcome of the switch to the style request below. Both closures share it because
  // they run after this method may have returned, and it is atomic because it is written away from
  // the thread that made it.
  auto switched = std::make_shared<std::atomic<bool>>(false);
  const bool report = !resetting_ && !is_h5;
  SendSetting<bool>(
      "ai zoom", ai_zoom_checked_, v,
      [v, switched](uvc::UVCCameraExtendController& ext) {
        if (!ext.EnableExtendFuncWork(kExtendAIZoom, v)) {
          LLOGE << "failed to set ai zoom: " << v;
          return false;
        }
        switched->store(true);
        return true;
      },
      [this] { emit aiZoomCheckedChanged(); },
      [this, v, report, apply_preset] {
        LLOGV << "set ai zoom: " << v;
        // A refused switch keeps the selected scene.
        if (!apply_preset) emit presetSceneCancelSelected();
        if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
      });
  if (v) {
    // Taken after SendSetting(), so the switch itself does not count as a later change. The reply
    // compares against it to notice a composition type set here in the meantime.
    const uint64_t asked = local_changes_;
    // Asked here on the object's thread and passed by value, so the worker closure need not touch
    // this object.
    const bool host = isHostCamera();
    RequestFromDevice<int>(
        this,
        [switched, host, apply_preset](uvc::UVCCameraExtendController& ext) {
          // -1: the switch failed, nothing to adopt.
          if (!switched->load()) return -1;
          CompositionStyle style{};
          // The same fallback as on the direct path: an unreadable style becomes 1, which the
          // reply adopts, unlike -1.
          if (!ext.GetCompositionStyle(style)) return 1;
          LLOGV << "get composition style from uvc_extend: " << static_cast<int>(style);
          return (host && style == 2 && !apply_preset) ? 1 : static_cast<int>(style);
        },
        [this, asked](int style) {
          // A style picked while the read was under way is newer than the camera's answer. Without
          // this test the late answer would overwrite it.
          if (style < 0 || ChangedHereSince(&composition_type_, asked)) return;
          composition_type_ = style;
          emit compositionTypeChanged();
        });
  }
}

// Works on the standard controller, uvc_camera_, not on the extension controller the other setters
// use. The member keeps the value the caller chose: for type 0 the camera receives 3 while
// anti_flash_ becomes 0, so a second call with 0 is still seen as no change.
void CameraCorv::setAntiFlash(int type) {
  if (DeferToObjectThread([=] { setAntiFlash(type); })) return;
  if (!uvc_camera_ || type == anti_flash_) return;
  // 0 (off) is sent as the camera's automatic setting.
  const int sent = type == 0 ? 3 : type;
  if (SendSettingsFromWorker()) {
    // The closure holds its own reference, so the controller stays alive until the command has
    // run, even if uvc_camera_ is reset before then. The extension controller passed to the
    // closure is not used.
    std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
    const bool report = !resetting_;
    SendSetting<int>(
        "anti flash", anti_flash_, type,
        [standard, type, sent](uvc::UVCCameraExtendController&) {
          if (standard->SetPowerLineFrequency(static_cast<PowerLineFrequency>(sent))) return true;
          LLOGE << "failed to set power line frequency: " << type;
          return false;
        },
        [this] { emit antiFlashChanged(); },
        [sent, report] {
          LLOGV << "set power line frequency: " << sent;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return;
  }
  if (!uvc_camera_->SetPowerLineFrequency(static_cast<PowerLineFrequency>(sent))) {
    LLOGE << "failed to set power line frequency: " << type;
    return;
  }
  anti_flash_ = type;
  LLOGV << "set power line frequency: " << sent;
  emit antiFlashChanged();
  ReportAdjustCamera(false);
}

// Unlike its neighbours, this setter sends no usage report on either path.
void CameraCorv::setAudioDenoise(bool is_use) {
  if (DeferToObjectThread([=] { setAudioDenoise(is_use); })) return;
  if (!uvc_extend_ || is_use == audio_denoise_) return;
  if (SendSettingsFromWorker()) {
    SendSetting<bool>(
        "audio denoise", audio_denoise_, is_use,
        [is_use](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableAudioNoiseReduction(is_use)) return true;
          LLOGE << "failed to set audio denoise: " << is_use;
          return false;
        },
        [this] { emit audioDenoiseChanged(); }, [is_use] { LLOGV << "change audio denoise : " << is_use; });
    return;
  }
  if (!uvc_extend_->EnableAudioNoiseReduction(is_use)) {
    LLOGE << "failed to set audio denoise: " << is_use;
    return;
  }
  audio_denoise_ = is_use;
  emit audioDenoiseChanged();
  LLOGV << "change audio denoise : " << is_use;
}

// Shares mirror_checked_ with SetUiMirrorStatus(), which changes it without a command to the
// camera. If that method has already stored the same value, this setter sees no change and sends
// nothing.
void CameraCorv::setMirrorChecked(bool v) {
  if (DeferToObjectThread([=] { setMirrorChecked(v); })) return;
  SetExtendFlag(kExtendMirror, v, mirror_checked_, "set mirror: ", "failed to set mirror: ",
                [this] { emit mirrorCheckedChanged(); });
}

void CameraCorv::setAutoTrackingEnabled(bool v) {
  if (DeferToObjectThread([=] { setAutoTrackingEnabled(v); })) return;
  SetExtendFlag(kExtendAutoTracking, v, enable_auto_tracking_, "set enable_auto_tracking: ",
                "failed to set enable_auto_tracking: ", [this] { emit enableAutoTrackingChanged(); });
}

void CameraCorv::setSingleTapTrackingEnabled(bool v) {
  if (DeferToObjectThread([=] { setSingleTapTrackingEnabled(v); })) return;
  SetExtendFlag(kExtendSingleTapTracking, v, enable_single_tap_tracking_, "set enable_single_tap_tracking: ",
                "failed to set enable_single_tap_tracking: ", [this] { emit enableSingleTapTrackingChanged(); });
}

// An unchanged value sends no command but still emits the signal and reports, so a view that has
// drifted from the member is refreshed.
void CameraCorv::setVerticalModeEnabled(bool v) {
  if (DeferToObjectThread([=] { setVerticalModeEnabled(v); })) return;
  if (!uvc_extend_) return;
  if (v != enable_vertical_mode_ && SendSettingsFromWorker()) {
    const bool report = !resetting_;
    SendSetting<bool>(
        "vertical mode", enable_vertical_mode_, v,
        [v](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableVerticalScreen(v)) return true;
          LLOGE << "failed to set vertical mode!";
          return false;
        },
        [this] { emit verticalModeChanged(); },
        [v, report] {
          LLOGI << "set vertical mode: " << v;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return;
  }
  if (v != enable_vertical_mode_) {
    if (!uvc_extend_->EnableVerticalScreen(v)) {
      LLOGE << "failed to set vertical mode!";
      return;
    }
    enable_vertical_mode_ = v;
  }
  LLOGI << "set vertical mode: " << v;
  emit verticalModeChanged();
  ReportAdjustCamera(false);
}

// The value is kept even where the camera lacks the function or no controller exists: the flag is
// then stored, signalled and reported without a command. Only a refusal by a camera that supports
// it leaves the old value in place.
void CameraCorv::setSmartAdjustmentChecked(bool v) {
  if (DeferToObjectThread([=] { setSmartAdjustmentChecked(v); })) return;
  if (v == smart_adjustment_checked_) return;
  if (supportSmartAdjustment() && uvc_extend_ && SendSettingsFromWorker()) {
    const bool report = !resetting_;
    SendSetting<bool>(
        "smart adjustment", smart_adjustment_checked_, v,
        [v](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableExtendFuncWork(kExtendSmartAdjust, v)) return true;
          LLOGE << "failed to set smart Adjustment: " << v;
          return false;
        },
        [this] { emit smartAdjustmentCheckStateChanged(); },
        [v, report] {
          LLOGV << "set smart Adjustment: " << v;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return;
  }
  if (supportSmartAdjustment() && uvc_extend_) {
    if (!uvc_extend_->EnableExtendFuncWork(kExtendSmartAdjust, v)) {
      LLOGE << "failed to set smart Adjustment: " << v;
      return;
    }
  }
  smart_adjustment_checked_ = v;
  LLOGV << "set smart Adjustment: " << v;
  emit smartAdjustmentCheckStateChanged();
  ReportAdjustCamera(false);
}

// Follows the same rule as smart adjustment: without support or a controller the choice is still
// stored locally. It also keeps horizontal_correction_notice_armed_ equal to the switch, and sets
// it before the signal so that listeners find both values in step.
void CameraCorv::setHorizontalCorrectionChecked(bool enable) {
  if (DeferToObjectThread([=] { setHorizontalCorrectionChecked(enable); })) return;
  if (enable == horizontal_correction_checked_) return;
  if (supportHorizontalCorrection() && uvc_extend_ && SendSettingsFromWorker()) {
    const bool report = !resetting_;
    SendSetting<bool>(
        "horizontal correction", horizontal_correction_checked_, enable,
        [enable](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableHorizontalCorrection(enable)) return true;
          LLOGE << "failed to set horizontal correction: " << enable;
          return false;
        },
        [this] {
          // Copies the member, not the requested value, so the notice follows whatever the setting
          // holds at the time of the signal.
          horizontal_correction_notice_armed_ = horizontal_correction_checked_;
          emit horizontalCorrectionCheckStateChanged();
        },
        [enable, report] {
          LLOGV << "set horizontal correction: " << enable;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return;
  }
  if (supportHorizontalCorrection() && uvc_extend_) {
    if (!uvc_extend_->EnableHorizontalCorrection(enable)) {
      LLOGE << "failed to set horizontal correction: " << enable;
      return;
    }
  }
  horizontal_correction_checked_ = enable;
  horizontal_correction_notice_armed_ = enable;
  LLOGV << "set horizontal correction: " << enable;
  emit horizontalCorrectionCheckStateChanged();
  ReportAdjustCamera(false);
}

// With an unchanged value no command goes out, but the signal and the report still do.
void CameraCorv::setForcedVertical(bool value) {
  if (DeferToObjectThread([=] { setForcedVertical(value); })) return;
  if (!uvc_extend_) return;
  if (value != forced_vertical_ && SendSettingsFromWorker()) {
    const bool report = !resetting_;
    SendSetting<bool>(
        "forced vertical", forced_vertical_, value,
        [value](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableExtendFuncWork(kExtendForcedVertical, value)) return true;
          LLOGE << "failed to set forced vertical: " << value;
          return false;
        },
        [this] { emit forcedVerticalChanged(); },
        [value, report] {
          LLOGV << "set forced vertical: " << value;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return;
  }
  if (value != forced_vertical_) {
    if (!uvc_extend_->EnableExtendFuncWork(kExtendForcedVertical, value)) {
      LLOGE << "failed to set forced vertical: " << value;
      return;
    }
    forced_vertical_ = value;
    LLOGV << "set forced vertical: " << value;
  }
  emit forcedVerticalChanged();
  ReportAdjustCamera(false);
}

// An unchanged value is handled differently from forced vertical: it is reported, but
// lowResolutionChanged() is not emitted.
void CameraCorv::setLowResolution(bool value) {
  if (DeferToObjectThread([=] { setLowResolution(value); })) return;
  if (!uvc_extend_) return;
  if (value != enable_low_resolution_ && SendSettingsFromWorker()) {
    const bool report = !resetting_;
    SendSetting<bool>(
        "low resolution", enable_low_resolution_, value,
        [value](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableLowResolution(value)) return true;
          LLOGE << "failed to set low resolution mode: " << value;
          return false;
        },
        [this] { emit lowResolutionChanged(); },
        [value, report] {
          LLOGI << "set low resolution mode: " << value;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return;
  }
  if (value != enable_low_resolution_) {
    if (!uvc_extend_->EnableLowResolution(value)) {
      LLOGE << "failed to set low resolution mode: " << value;
      return;
    }
    enable_low_resolution_ = value;
    LLOGI << "set low resolution mode: " << value;
    emit lowResolutionChanged();
  }
  ReportAdjustCamera(false);
}

// This and the next three setters hold state for the interface only: they store the value and
// signal a real change, without a command to the camera or a usage report.
void CameraCorv::setCameraClicked(int v) {
  if (DeferToObjectThread([=] { setCameraClicked(v); })) return;
  if (v == camera_clicked_) return;
  camera_clicked_ = v;
  emit cameraClickedChanged();
}

void CameraCorv::setDeviceUpgradeShowInfo(bool v) {
  if (DeferToObjectThread([=] { setDeviceUpgradeShowInfo(v); })) return;
  if (v == device_upgrade_show_info_) return;
  device_upgrade_show_info_ = v;
  emit deviceUpgradeShowInfoChanged();
}

void CameraCorv::setOtherChecked(bool v) {
  if (DeferToObjectThread([=] { setOtherChecked(v); })) return;
  if (v == other_checked_) return;
  other_checked_ = v;
  emit otherCheckedChanged();
}

void CameraCorv::setCompatibilityChecked(bool v) {
  if (DeferToObjectThread([=] { setCompatibilityChecked(v); })) return;
  if (v == compatibility_checked_) return;
  compatibility_checked_ = v;
  emit compatibilityCheckedChanged();
}

// Brings the shown mirror state in line without sending a command, for a state that the camera
// need not be told.
void CameraCorv::SetUiMirrorStatus(bool on) {
  if (DeferToObjectThread([=] { SetUiMirrorStatus(on); })) return;
  if (on == mirror_checked_) return;
  mirror_checked_ = on;
  emit mirrorCheckedChanged();
}

// First-generation firmware before 1.3.5.15 cannot stream 4K at 30 fps. The
// version text reads "v1.3.5.14_build2"; without a build part it is too old.
bool CameraCorv::Enable30FPSOn4KPreview() const {
  // Only product id 0x4C01 is held to the version test; for any other camera the version text is
  // not read.
  if (pid_ != 0x4C01) return true;
  QString text = version_;
  text.remove(QLatin1Char('v'));
  text.replace(QLatin1String("_build"), QLatin1String("."));
  const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
  if (parts.size() <= 4) return false;
  // The newest version that is still refused, as the comparison asks for a greater one.
  static const int kFirst30FpsVersion[4] = {1, 3, 5, 14};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    int value = parts[i].toInt(&ok, 10);
    // A part that is empty, not a number or too large for an int counts as 0.
    if (!ok) value = 0;
    if (value != kFirst30FpsVersion[i]) return value > kFirst30FpsVersion[i];
  }
  return false;
}

}  // namespace Rureva
