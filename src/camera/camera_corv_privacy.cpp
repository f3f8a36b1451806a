// Privacy, vertical flip, HDR, audio modes, default modes and the reset of
// all camera settings.

#include <QtCore/QTimer>

#include <atomic>
#include <memory>
#include <optional>

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {
// The format is matched as an exact string, so any other spelling, size or rate takes the ordinary
// branch of the audio mode sync below.
const char kVertical4kFormat[] = "2176x3840P30";
}  // namespace

const char CameraCorv::kPrivacySettingKey[] = "privacy";

// The shown state lives in privacy_mode_checked_. A request for the state already shown, or one
// made with no uvc_extend_, is dropped without a command or a signal. The other device-backed
// setters here follow the same pattern: defer, drop no-ops, then go either through SendSetting or
// straight to the camera.
void CameraCorv::setPrivacyModeChecked(bool on) {
  // True means the call has been handed to the object's own thread and will run this method again
  // there, so fields, signals and privacy_guard_timer_ are used from one thread. The lambda copies
  // the argument because it runs after this call has returned.
  if (DeferToObjectThread([=] { setPrivacyModeChecked(on); })) return;
  if (!uvc_extend_ || on == privacy_mode_checked_) return;
  if (SendSettingsFromWorker()) {
    // SendSetting gets the field, the new value, the device command with its success result, the
    // change signal and a step for what follows. The command lambda captures only the value, so it
    // doesn't touch this object's fields from the worker.
    SendSetting<bool>(
        kPrivacySettingKey, privacy_mode_checked_, on,
        [on](uvc::UVCCameraExtendController& ext) {
          if (ext.SetPrivacyMode(on)) return true;
          LLOGE << "failed to set Privacy: " << on;
          return false;
        },
        [this] { emit privacyModeChanged(); },
        [this, on] {
          // The early return has ruled out a request for the current state, so an off request here
          // always means privacy was on. Starting a QTimer that is already running restarts it, so
          // switching off twice within a second extends the protection from the later switch.
          if (!on) {
            // The camera may still report the old state for a moment.
            privacy_guard_timer_->start(1000);
            LLOGI << "Privacy mode disabled, starting 1-second protection period";
          }
          LLOGI << "setPrivacyModeChecked:" << on;
        });
    return;
  }
  // On this direct path the camera is asked first. If it refuses, the field keeps its old value
  // and no signal is sent, so the interface goes on showing the state before the request.
  if (!uvc_extend_->SetPrivacyMode(on)) {
    LLOGE << "failed to set Privacy: " << on;
    return;
  }
  if (privacy_mode_checked_ && !on) {
    // The camera may still report the old state for a moment.
    privacy_guard_timer_->start(1000);
    LLOGI << "Privacy mode disabled, starting 1-second protection period";
  }
  privacy_mode_checked_ = on;
  LLOGI << "setPrivacyModeChecked:" << on;
  emit privacyModeChanged();
}

// Separate from setPrivacyModeChecked: it switches the kExtendPrivacy function, keeps its own
// field and starts no guard timer.
void CameraCorv::setUltiPrivacyModeChecked(bool on) {
  if (DeferToObjectThread([=] { setUltiPrivacyModeChecked(on); })) return;
  if (!uvc_extend_ || on == enable_privacy_mode_) return;
  if (SendSettingsFromWorker()) {
    // Sampled now, not in the completion step. A reset clears resetting_ as soon as it has issued
    // its settings, so a completion that runs later would find it false and report a reset step as
    // a user adjustment.
    const bool report = !resetting_;
    SendSetting<bool>(
        "ulti privacy", enable_privacy_mode_, on,
        [on](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableExtendFuncWork(kExtendPrivacy, on)) return true;
          LLOGE << "failed to set ExtremePrivacy: " << on;
          return false;
        },
        [this] { emit ultiPrivacyModeChanged(); },
        [on, report] {
          LLOGV << "set ExtremePrivacy: " << on;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return;
  }
  if (!uvc_extend_->EnableExtendFuncWork(kExtendPrivacy, on)) {
    LLOGE << "failed to set ExtremePrivacy: " << on;
    return;
  }
  enable_privacy_mode_ = on;
  LLOGV << "set ExtremePrivacy: " << on;
  emit ultiPrivacyModeChanged();
  ReportAdjustCamera(false);
}

// Same two paths as setUltiPrivacyModeChecked, applied to the kExtendVerticalMirror function.
void CameraCorv::setVerticallyMirrorChecked(bool on) {
  if (DeferToObjectThread([=] { setVerticallyMirrorChecked(on); })) return;
  if (!uvc_extend_ || on == enable_vertically_mirror_) return;
  if (SendSettingsFromWorker()) {
    // Captured at request time for the same reason as in the ulti privacy setter: resetting_ may
    // have been cleared before the worker finishes.
    const bool report = !resetting_;
    SendSetting<bool>(
        "vertically mirror", enable_vertically_mirror_, on,
        [on](uvc::UVCCameraExtendController& ext) {
          if (ext.EnableExtendFuncWork(kExtendVerticalMirror, on)) return true;
          LLOGE << "failed to set vertically mirror: " << on;
          return false;
        },
        [this] { emit verticallyMirrorCheckedChanged(); },
        [on, report] {
          LLOGV << "set vertically mirror: " << on;
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    return;
  }
  if (!uvc_extend_->EnableExtendFuncWork(kExtendVerticalMirror, on)) {
    LLOGE << "failed to set vertically mirror: " << on;
    return;
  }
  enable_vertically_mirror_ = on;
  LLOGV << "set vertically mirror: " << on;
  emit verticallyMirrorCheckedChanged();
  ReportAdjustCamera(false);
}

// Changes only the cached value and signals it. Nothing goes to the camera from here, so it works
// without uvc_extend_, and it doesn't defer to the object thread as the device setters do.
void CameraCorv::setAllowMultiAppAccess(bool allow) {
  if (allow == allow_multi_app_access_) return;
  allow_multi_app_access_ = allow;
  emit allowMultiAppAccessChanged();
}

// Like setAllowMultiAppAccess, this only stores and announces the value; no range is enforced on
// rotate.
void CameraCorv::setCameraRotate(int rotate) {
  if (rotate == camera_rotate_) return;
  camera_rotate_ = rotate;
  emit cameraRotateChanged();
}

// Changing HDR also changes what the exposure controls must show. Switching on clears compensation
// except on QTR3; switching off reads the exposure state back from the camera. is_h5 affects only
// the event report, while apply_preset keeps the selected preset scene from being cancelled by a
// change the preset itself makes.
void CameraCorv::setHdrCheckedImp(bool checked, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setHdrCheckedImp(checked, is_h5, apply_preset); })) return;
  if (!uvc_extend_ || checked == enable_hdr_) return;
  if (SendSettingsFromWorker()) {
    SendHdr(checked, is_h5, apply_preset);
    return;
  }
  if (!uvc_extend_->EnableExtendFuncWork(kExtendHDR, checked)) {
    LLOGE << "failed to set HDR: " << checked;
    return;
  }
  enable_hdr_ = checked;
  LLOGV << "set HDR: " << checked;
  emit hdrCheckedStateChanged();
  ReportAdjustCamera(is_h5);
  if (!apply_preset) emit presetSceneCancelSelected();
  // With HDR on there is nothing to read back. For example, a compensation of 1.5 on a camera that
  // is not QTR3 becomes 0 in the cache and is signalled; on QTR3 it stays 1.5.
  if (checked) {
    if (!isQtr3()) {
      compensation_ = 0;
      emit compensationChanged();
    }
    return;
  }
  // Starts from the shown mode. If the read fails, auto_exposure_ is left alone and the branch
  // below follows the cached mode.
  bool ae = auto_exposure_;
  if (uvc_extend_->GetAutoExposureStatus(ae)) {
    LLOGI << "get exposure status from uvc_extend: " << ae;
    auto_exposure_ = ae;
    emit autoExposureChanged();
  } else {
    LLOGI << "failed to get exposure status";
  }
  // Manual exposure is described by ISO and shutter, automatic exposure by compensation, so only
  // the values that belong to the current mode are refreshed.
  if (!auto_exposure_) {
    iso_ = getIsoFromCamera();
    shutter_ = getShutterFromCamera();
    emit isoChanged();
    emit shutterChanged();
  } else {
    compensation_ = getCompensationFromCamera();
    emit compensationChanged();
  }
}

// The switch shows at once. What follows it on the camera (the exposure the
// camera falls back to when HDR goes off) is read on the device worker right
// after the switch, and shown unless changed here since.
void CameraCorv::SendHdr(bool checked, bool is_h5, bool apply_preset) {
  // The switch and the later exposure read are separate requests, and both outlive this call, so
  // they share this flag on the heap. It stays false if the switch fails, which tells the read to
  // do nothing.
  auto switched = std::make_shared<std::atomic<bool>>(false);
  const bool report = !resetting_ && !is_h5;
  // The extra one allows for the change counted for the HDR switch itself, so that only changes
  // made after it count as newer. UpdateAudioDirectionMode makes no change of its own and
  // therefore takes the plain counter.
  const uint64_t asked = local_changes_ + 1;
  const bool clears_compensation = checked && !isQtr3();
  SendSetting<bool>(
      "hdr", enable_hdr_, checked,
      [checked, switched](uvc::UVCCameraExtendController& ext) {
        if (!ext.EnableExtendFuncWork(kExtendHDR, checked)) {
          LLOGE << "failed to set HDR: " << checked;
          return false;
        }
        switched->store(true);
        return true;
      },
      [this] { emit hdrCheckedStateChanged(); },
      [this, checked, report, clears_compensation, asked] {
        LLOGV << "set HDR: " << checked;
        if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        // By the time the switch completes, the user may have moved compensation again. Such a
        // newer value is kept instead of being overwritten with 0.
        if (clears_compensation && !ChangedHereSince(&compensation_, asked)) {
          compensation_ = 0;
          emit compensationChanged();
        }
      });
  // Sent without waiting for the camera's answer, unlike the direct path in setHdrCheckedImp,
  // which cancels the preset only after the switch has succeeded.
  if (!apply_preset) emit presetSceneCancelSelected();
  if (checked) return;
  // Carries everything the worker learned back in one value. auto_exposure is empty when the
  // status read failed, whereas exposure_auto is still filled in, because the receiver needs it to
  // know which of the numbers are meaningful.
  struct ExposureRead {
    bool switched = false;
    std::optional<bool> auto_exposure;
    // The switch the values below were read for.
    bool exposure_auto = false;
    int iso = 0;
    int shutter = 0;
    float compensation = 0;
  };
  // The worker gets its own copies. The shared pointer keeps the controller alive even if
  // uvc_camera_ is replaced meanwhile, and the lists can be searched without reading fields that
  // belong to the object thread. Copying a QList is cheap because its data is shared until
  // written.
  std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
  const QList<int> isos = iso_list_;
  const QList<qreal> shutters = shutter_list_;
  const bool auto_exposure_shown = auto_exposure_;
  // Must be issued after the SendSetting call above: the read loads the switched flag that the HDR
  // command stores, and wants the exposure the camera uses once HDR is off.
  RequestFromDevice<ExposureRead>(
      this,
      [switched, standard, isos, shutters, auto_exposure_shown](uvc::UVCCameraExtendController& ext) {
        ExposureRead r;
        r.switched = switched->load();
        // A failed switch leaves the camera's exposure as it was, so no further reads are made and
        // the receiver discards the result.
        if (!r.switched) return r;
        bool ae = auto_exposure_shown;
        if (ext.GetAutoExposureStatus(ae)) {
          LLOGI << "get exposure status from uvc_extend: " << ae;
          r.auto_exposure = ae;
        } else {
          LLOGI << "failed to get exposure status";
        }
        r.exposure_auto = ae;
        if (!ae) {
          // These helpers take the copied lists and return a position in them, so iso_ and
          // shutter_ hold indexes, not the ISO number or exposure time.
          r.iso = ReadIsoIndexOf(ext, isos);
          if (standard) r.shutter = ReadShutterIndexOf(*standard, shutters);
        } else {
          r.compensation = ReadCompensationOf(ext);
        }
        return r;
      },
      [this, asked](ExposureRead r) {
        if (!r.switched) return;
        // Needs both a successful read and no newer local choice. Either one missing leaves the
        // shown mode in place.
        if (r.auto_exposure && !ChangedHereSince(&auto_exposure_, asked)) {
          auto_exposure_ = *r.auto_exposure;
          emit autoExposureChanged();
        }
        if (!r.exposure_auto) {
          // Each value is guarded on its own. If the user changed only ISO after the switch, iso_
          // keeps that choice while shutter_ takes the camera's value. Both signals are sent
          // either way.
          if (!ChangedHereSince(&iso_, asked)) iso_ = r.iso;
          if (!ChangedHereSince(&shutter_, asked)) shutter_ = r.shutter;
          emit isoChanged();
          emit shutterChanged();
        } else {
          if (!ChangedHereSince(&compensation_, asked)) compensation_ = r.compensation;
          emit compensationChanged();
        }
      });
}

// Modes 0, 1 and 2 are reported as near, far and standard. When a preset applies the mode, neither
// the preset cancellation nor the usage event is sent, since the change isn't a departure from the
// preset.
void CameraCorv::setAudioCaptureMode(int mode, bool apply_preset) {
  if (DeferToObjectThread([=] { setAudioCaptureMode(mode, apply_preset); })) return;
  if (!uvc_extend_ || mode == audio_capture_mode_) return;
  if (SendSettingsFromWorker()) {
    SendSetting<int>(
        "audio capture mode", audio_capture_mode_, mode,
        [mode](uvc::UVCCameraExtendController& ext) {
          if (ext.SetAudioCaptureMode(static_cast<AudioCaptureMode>(mode))) return true;
          LLOGE << "failed to set audio capture mode: " << mode;
          return false;
        },
        [this] { emit audioCaptureModeChanged(); },
        [mode, apply_preset] {
          LLOGV << "set audio capture mode: " << mode;
          if (apply_preset) return;
          static const char* const kNames[] = {"near", "far", "standard"};
          // The bounds check protects the table lookup: mode 1 gives "far", while 3 or -1 gives an
          // empty name. The mode has already been sent by then, so the check limits the report,
          // not the setting.
          const QString name = (mode >= 0 && mode <= 2) ? QString::fromLatin1(kNames[mode]) : QString();
          ShellHooks::ReportEvent(QStringLiteral("ReportSwitchVoicePlusEvent"), {name});
        });
    // Cancels the preset at once, while the event above waits for the device command to complete.
    if (!apply_preset) emit presetSceneCancelSelected();
    return;
  }
  if (!uvc_extend_->SetAudioCaptureMode(static_cast<AudioCaptureMode>(mode))) {
    LLOGE << "failed to set audio capture mode: " << mode;
    return;
  }
  audio_capture_mode_ = mode;
  emit audioCaptureModeChanged();
  LLOGV << "set audio capture mode: " << mode;
  if (apply_preset) return;
  emit presetSceneCancelSelected();
  static const char* const kNames[] = {"near", "far", "standard"};
  const QString name = (mode >= 0 && mode <= 2) ? QString::fromLatin1(kNames[mode]) : QString();
  ShellHooks::ReportEvent(QStringLiteral("ReportSwitchVoicePlusEvent"), {name});
}

// Works like setAudioCaptureMode on a separate field, but the event carries the mode number
// itself, so no name table or range check is involved.
void CameraCorv::setAudioDirectionMode(int mode, bool apply_preset) {
  if (DeferToObjectThread([=] { setAudioDirectionMode(mode, apply_preset); })) return;
  if (!uvc_extend_ || mode == audio_direction_mode_) return;
  if (SendSettingsFromWorker()) {
    SendSetting<int>(
        "audio direction mode", audio_direction_mode_, mode,
        [mode](uvc::UVCCameraExtendController& ext) {
          if (ext.SetAudioDirectionMode(static_cast<AudioDirectionMode>(mode))) return true;
          LLOGE << "failed to set audio direction mode: " << mode;
          return false;
        },
        [this] { emit audioDirectionModeChanged(); },
        [mode, apply_preset] {
          LLOGV << "set audio direction mode: " << mode;
          if (!apply_preset) ShellHooks::ReportEvent(QStringLiteral("ReportAudioModeEvent"), {mode});
        });
    if (!apply_preset) emit presetSceneCancelSelected();
    return;
  }
  if (!uvc_extend_->SetAudioDirectionMode(static_cast<AudioDirectionMode>(mode))) {
    LLOGE << "failed to set audio direction mode: " << mode;
    return;
  }
  audio_direction_mode_ = mode;
  emit audioDirectionModeChanged();
  LLOGV << "set audio direction mode: " << mode;
  if (apply_preset) return;
  emit presetSceneCancelSelected();
  ShellHooks::ReportEvent(QStringLiteral("ReportAudioModeEvent"), {mode});
}

// Writes mode only on success, so a caller's value survives a failed read. It works on the
// controller passed in and uses no object fields, which lets worker code call it.
bool CameraCorv::ReadAudioCaptureMode(uvc::UVCCameraExtendController& ext, int& mode) {
  AudioCaptureMode read{};
  if (!ext.GetAudioCaptureMode(read)) {
    LLOGE << "failed to read the audio capture mode";
    return false;
  }
  mode = static_cast<int>(read);
  return true;
}

// The direction counterpart of ReadAudioCaptureMode, with the same promise that mode is untouched
// on failure. Both branches of UpdateAudioDirectionMode depend on it.
bool CameraCorv::ReadAudioDirectionMode(uvc::UVCCameraExtendController& ext, int& mode) {
  AudioDirectionMode read{};
  if (!ext.GetAudioDirectionMode(read)) {
    LLOGE << "failed to read the audio direction mode";
    return false;
  }
  mode = static_cast<int>(read);
  return true;
}

// Brings the cached direction mode in line with the camera. It signals only a real difference and
// sends no command, no usage event and no preset cancellation, because the change didn't come from
// the user.
void CameraCorv::UpdateAudioDirectionMode() {
  if (uvc_extend_ && SendSettingsFromWorker()) {
    // Taken before the read is queued, so a mode chosen here while the read is waiting or running
    // is recognised as newer.
    const uint64_t asked = local_changes_;
    RequestFromDevice<std::optional<int>>(
        this,
        [](uvc::UVCCameraExtendController& ext) -> std::optional<int> {
          int mode = 0;
          // An empty optional keeps a failed read distinct from mode 0, which is a valid result.
          if (!ReadAudioDirectionMode(ext, mode)) return std::nullopt;
          return mode;
        },
        [this, asked](std::optional<int> mode) {
          // A mode chosen here since reached the camera after this read.
          if (!mode || *mode == audio_direction_mode_ || ChangedHereSince(&audio_direction_mode_, asked)) return;
          LLOGI << "QTR3 audio direction mode update: " << audio_direction_mode_;
          audio_direction_mode_ = *mode;
          emit audioDirectionModeChanged();
        });
    return;
  }
  int mode = 0;
  if (!uvc_extend_ || !ReadAudioDirectionMode(*uvc_extend_, mode)) return;
  if (mode == audio_direction_mode_) return;
  LLOGI << "QTR3 audio direction mode update: " << audio_direction_mode_;
  audio_direction_mode_ = mode;
  emit audioDirectionModeChanged();
}

// Reads the camera directly on the calling thread, then leaves the decision to the three-argument
// overload. A caller that has already read the mode elsewhere can use that overload with its own
// result.
QString CameraCorv::SyncAudioModeForVerticalFormat(const QString& format) {
  int mode = 0;
  bool read = false;
  // The kCapture and kDirection cases are returned only when uvc_extend_ is set, so the pointer
  // needs no further check inside the switch.
  switch (AudioModeReadFor(format)) {
    case AudioModeRead::kCapture: {
      AudioCaptureMode m{};
      read = uvc_extend_->GetAudioCaptureMode(m);
      mode = static_cast<int>(m);
      break;
    }
    case AudioModeRead::kDirection: {
      AudioDirectionMode m{};
      read = uvc_extend_->GetAudioDirectionMode(m);
      mode = static_cast<int>(m);
      break;
    }
    // read stays false here. That is harmless for the vertical format and for a null uvc_extend_,
    // since the overload consults read in neither case.
    case AudioModeRead::kNone:
      break;
  }
  return SyncAudioModeForVerticalFormat(format, read, mode);
}

// Tells the caller which mode has to be read before the sync. The vertical format needs none
// because its mode is fixed, and QTR3 is tracked by direction where other cameras are tracked by
// capture mode.
CameraCorv::AudioModeRead CameraCorv::AudioModeReadFor(const QString& format) const {
  if (format == QLatin1String(kVertical4kFormat) || !uvc_extend_) return AudioModeRead::kNone;
  return isQtr3() ? AudioModeRead::kDirection : AudioModeRead::kCapture;
}

// Entering the vertical format shows a fixed audio mode, and leaving it restores what the camera
// reports. For example, capture mode 0 becomes 2 on entry and the toast gets previous mode 0; on
// leaving, a read of 0 puts 0 back and a second toast announces it. An empty string means there is
// nothing to tell the user.
QString CameraCorv::SyncAudioModeForVerticalFormat(const QString& format, bool read, int mode) {
  const bool qtr3 = isQtr3();
  if (format == QLatin1String(kVertical4kFormat)) {
    // Only the cached mode changes; no command is sent from here. If it is already 2,
    // vertical_audio_forced_ isn't set, so leaving the format later produces no toast. A repeated
    // call with the same format also ends here quietly and keeps the flag from the first entry.
    if (!qtr3 && audio_capture_mode_ != 2) {
      const int previous = audio_capture_mode_;
      audio_capture_mode_ = 2;
      emit audioCaptureModeChanged();
      vertical_audio_forced_ = true;
      emit presetSceneCancelSelected();
      return Helper::Vertical4k30AudioToast(true, false, previous);
    }
    // The same rule for QTR3, whose fixed value is direction mode 3. The second toast argument
    // says that the numbers are direction modes, not capture modes.
    if (qtr3 && audio_direction_mode_ != 3) {
      const int previous = audio_direction_mode_;
      audio_direction_mode_ = 3;
      emit audioDirectionModeChanged();
      vertical_audio_forced_ = true;
      emit presetSceneCancelSelected();
      return Helper::Vertical4k30AudioToast(true, true, previous);
    }
    return QString();
  }
  if (uvc_extend_) {
    if (!read) {
      // A failed read is no mode: the cached one stays, and a forced mode
      // is read back again at the next format change.
      LLOGE << "failed to read the audio " << (qtr3 ? "direction" : "capture") << " mode back";
      // Returning before vertical_audio_forced_ is cleared is what keeps the restore pending;
      // clearing it first would lose the closing toast after a failed read.
      return QString();
    }
    if (!qtr3) {
      audio_capture_mode_ = mode;
      emit audioCaptureModeChanged();
    } else if (mode != audio_direction_mode_) {
      LLOGI << "QTR3 audio direction mode update: " << audio_direction_mode_;
      audio_direction_mode_ = mode;
      emit audioDirectionModeChanged();
    }
  }
  // Ordinary format changes stop here. Only the first successful change after a forced mode
  // cancels the preset and produces the restore toast, using the cached mode just refreshed above.
  if (!vertical_audio_forced_) return QString();
  vertical_audio_forced_ = false;
  emit presetSceneCancelSelected();
  return Helper::Vertical4k30AudioToast(false, qtr3, qtr3 ? audio_direction_mode_ : audio_capture_mode_);
}

// Unlike the audio setters, this neither cancels a preset nor reports an event, so SendSetting
// gets no completion step.
void CameraCorv::setDefaultTrackMode(int mode) {
  if (DeferToObjectThread([=] { setDefaultTrackMode(mode); })) return;
  if (!uvc_extend_ || mode == default_track_mode_) return;
  if (SendSettingsFromWorker()) {
    SendSetting<int>(
        "default track mode", default_track_mode_, mode,
        [mode](uvc::UVCCameraExtendController& ext) {
          if (ext.SetDefaultTrackMode(mode)) return true;
          LLOGE << "failed to set default track mode: " << mode;
          return false;
        },
        [this] { emit defaultTrackModeChanged(); });
    return;
  }
  if (!uvc_extend_->SetDefaultTrackMode(mode)) {
    LLOGE << "failed to set default track mode: " << mode;
    return;
  }
  default_track_mode_ = mode;
  emit defaultTrackModeChanged();
}

// A snapshot of the cached AI zoom switch and composition style; the camera isn't asked.
// UseAiZoomInfo applies the same two fields again.
AiZoomInfo CameraCorv::AddCurrentAiZoomInfo() {
  AiZoomInfo info;
  info.enable_ai_zoom = ai_zoom_checked_;
  info.composition_style = composition_type_;
  return info;
}

AiZoomInfo CameraCorv::UpdateCurrentAiZoomInfo() { return AddCurrentAiZoomInfo(); }

void CameraCorv::UseAiZoomInfo(const AiZoomInfo& info) {
  setCompositionTypeImp(info.composition_style, true);
  setAiZoomCheckedImp(info.enable_ai_zoom, false, true);
}

// Stores no index. Only -1 has an effect, which is to cancel the selected preset scene; other
// values are ignored.
void CameraCorv::setPTZPresetIndex(int index) {
  if (index == -1) emit presetSceneCancelSelected();
}

// The lock is held through the save, so the list in memory and the one written can't be changed by
// another holder in between. No signal is sent, so a caller that needs the view refreshed must see
// to it.
void CameraCorv::UpdatePresetSceneInfo(const std::vector<PresetSceneInfo>& list) {
  std::lock_guard<std::mutex> lock(preset_scene_mutex_);
  preset_scenes_ = QList<PresetSceneInfo>(list.begin(), list.end());
  if (json_helper_) json_helper_->Save(preset_scenes_);
}

// Chooses one of three resets by camera, then clears the preset scenes for all of them. resetting_
// stays set while the settings are issued, so the setters that sample it leave out their
// adjustment events.
void CameraCorv::resetCameraSettings() {
  LLOGV << "RESET CameraSettings";
  resetting_ = true;
  if (pid_ == 0x4C01) {
    ResetVeyra1Camera();
  } else {
    SplineManager::Singleton()->ResetControlCurve(serial_num_);
    // Which reset applies depends on both the model and the version comparison. QTR3 always gets
    // the single factory command; other cameras reaching this point get it only if IsNewerVersion
    // returns true, and otherwise go through their settings one by one.
    if (!isQtr3() && !Helper::IsNewerVersion(version_, QStringLiteral("v2.5.6.8_build6"))) {
      ResetQTR2CameraLower();
    } else {
      ResetVirtualCameraParam();
      if (uvc_extend_) OnDeviceInOrder([](uvc::UVCCameraExtendController& ext) { ext.LoadFactoryDefault(); });
    }
  }
  {
    // The block ends before the signal below. std::mutex isn't recursive, so a directly connected
    // slot that takes preset_scene_mutex_ would deadlock if the lock were still held.
    std::lock_guard<std::mutex> lock(preset_scene_mutex_);
    preset_scenes_.clear();
    if (json_helper_) json_helper_->Save(preset_scenes_);
  }
  emit presetSceneInfosChanged();
  resetting_ = false;
}

// Resets through the individual setters, with no factory command around them. Setters that compare
// with the cache, such as setHdrCheckedImp, send nothing when the value already matches.
void CameraCorv::ResetVeyra1Camera() {
  LLOGV << "RESET Veyra1 CameraSettings";
  resetImageSettings(false);
  setEnableAllGestures(true);
  setUseGesturePalm(true);
  setUseGestureL(true);
  setUseGestureV(true);
  setUseGestureOK(true);
  setAiZoomCheckedImp(false, false, false);
  setTrackingSpeed(1, false);
  setAntiFlash(0);
  setAudioDenoise(true);
  setCompositionTypeImp(1, false);
  setHdrCheckedImp(false, false, false);
  setMirrorChecked(false);
  setForcedVertical(false);
  setSmartAdjustmentChecked(false);
  setRoll(0);
  setVerticalModeEnabled(false);
}

// resetting_ is still set when this returns, also on the early return; resetCameraSettings clears
// it after the preset scenes have been dropped.
void CameraCorv::ResetQTR2CameraLower() {
  LLOGV << "RESET CameraSettings";
  resetting_ = true;
  if (!uvc_extend_) return;
  // The settings below reach the camera between the two restore commands,
  // which go the same way as they do (through the device worker from the
  // interface thread), in the order they are made here.
  OnDeviceInOrder([](uvc::UVCCameraExtendController& ext) { ext.RestoreFactorySet(true); });
  setAudioCaptureMode(1, false);
  setAutoFocusChecked(true);
  // If HDR was on, the worker path also queues an exposure read whose answer comes back later. The
  // change checks in SendHdr keep that answer from replacing exposure values that the following
  // steps have changed here.
  setHdrCheckedImp(false, false, false);
  resetImageSettings(false);
  ResetVirtualCameraParam();
  VideoModeAuxiliaryData aux;
  aux.tilt = 0;
  aux.pan = 0;
  aux.roll = 0;
  aux.zoom = 100;
  aux.hostpitch = -450;
  // aux is captured by value because the command may run on the worker after this function has
  // returned.
  OnDeviceInOrder([aux](uvc::UVCCameraExtendController& ext) { ext.SetVideoMode(kVideoModeNormal, aux); });
  setAutoTrackingEnabled(false);
  setHorizontalCorrectionChecked(false);
  setSingleTapTrackingEnabled(true);
  setFilterMode(0, true);
  ClearTemplate();
  setUltiPrivacyModeChecked(false);
  setEnableAllGestures(true);
  setUseGesturePalm(true);
  setUseGestureL(true);
  setUseGestureV(true);
  setUseGestureOK(true);
  setUseGestureRock(true);
  setAiZoomCheckedImp(false, false, false);
  setPrivacyModeChecked(false);
  setTrackingSpeed(1, false);
  setAntiFlash(0);
  setAudioDenoise(true);
  setCompositionTypeImp(1, false);
  setMirrorChecked(false);
  setVerticallyMirrorChecked(false);
  setForcedVertical(false);
  setSmartAdjustmentChecked(false);
  resetPTZ(false);
  setZoom(1.0);
  setRoll(0);
  setPitch(45, "reset");
  // Only a camera that isn't the host gets its default track mode set to 0, and it ends in
  // tracking mode, while the host camera ends in normal mode.
  if (isHostCamera()) {
    setVideoModeToCamera(kVideoModeNormal);
  } else {
    setDefaultTrackMode(0);
    setVideoModeToCamera(kVideoModeTracking);
  }
  setVerticalModeEnabled(false);
  setLowResolution(false);
  OnDeviceInOrder([](uvc::UVCCameraExtendController& ext) { ext.RestoreFactorySet(false); });
}

// Gives raw commands the same route as SendSetting calls, so they keep their place among the
// settings around them. Sending one directly while settings are queued would let it overtake them.
// Nothing is returned, so the caller learns of no failure, and with no uvc_extend_ the command is
// dropped.
void CameraCorv::OnDeviceInOrder(const std::function<void(uvc::UVCCameraExtendController&)>& command) {
  if (!uvc_extend_) return;
  if (SendSettingsFromWorker()) {
    PostToDevice(command);
  } else {
    command(*uvc_extend_);
  }
}

}  // namespace Rureva
