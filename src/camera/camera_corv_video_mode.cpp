// Video modes of the camera object and the camera-side changes carried by
// each video-mode report.

#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {
// Smallest gap in milliseconds between two preset steps set off by change reports. It is compared
// with >=, so 3000 ms after the last step is still too early and 3001 ms is enough.
constexpr qint64 kPresetStepGapMs = 3001;
constexpr qint64 kTrackAreaSettleMs = 3000;
}  // namespace

// Worked out from video_mode_ on each call instead of being stored, so EmitModeSignals has to
// announce specSceneModeChanged whenever the mode changes.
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

// The version string is compared only when isQtr3() is false; a Qtr3 device passes whatever
// threshold is given.
bool CameraCorv::NewerOrQtr3(const char* threshold) const {
  return isQtr3() || Helper::IsNewerVersion(version_, QString::fromLatin1(threshold));
}

// Emits the whole set without looking at which mode was left or entered, because the properties
// behind these signals depend on the one mode value. Callers assign video_mode_ first, so a slot
// that reads back gets the new mode.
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
    // The bytes move into the queued call, which then owns them, so the caller's vector may be
    // gone by the time it runs. The caller returns before any mode is set and learns nothing about
    // the outcome.
    QMetaObject::invokeMethod(
        this, [this, mode, bytes = std::move(whiteborad_extenddata)] { setVideoModeToCamera(mode, bytes); },
        Qt::QueuedConnection);
    return;
  }
  // From the interface the commands go to the device worker.
  if (SendSettingsFromWorker()) {
    requestVideoModeToCamera(mode, std::move(whiteborad_extenddata));
    return;
  }
  // The pointer is loaded once, so the null test and the later calls act on the same monitor.
  CameraMonitor* monitor = monitor_.load();
  if (!uvc_extend_ || !monitor) return;
  // The mode poll is held while the mode is set directly. Each way out from here on has to switch
  // it on again, as the branch for an unchanged mode does, or camera reports would stop arriving.
  monitor->SetCheckVideoMode(false);
  if (mode == video_mode_) {
    monitor->SetCheckVideoMode(true);
    return;
  }
  const VideoModeAuxiliaryData aux = VideoModeRequestData(mode, std::move(whiteborad_extenddata));
  // A switch asked for by hotkey is not reported as a switch event. The trigger has to be read
  // before CameraVideoModeChanged runs, since that resets it to Unknow on a mode change.
  const bool report_switch = pending_trigger_ != Hotkey;
  VideoModeSent sent = SendVideoMode(*uvc_extend_, mode, aux, isVeyra());
  AdoptVideoModeSent(mode, aux, report_switch, sent, true);
  monitor->SetCheckVideoMode(true);
}

// Sends the mode through the device worker and shows it before the answer where it can. Several
// requests may be open at once: video_mode_requests_ counts them, the ticket tells the latest from
// older ones, requested_video_mode_ holds the last mode asked for and confirmed_video_mode_ the
// last one the camera took.
void CameraCorv::requestVideoModeToCamera(VideoMode mode, std::vector<uint8_t> whiteborad_extenddata) {
  CameraMonitor* monitor = monitor_.load();
  if (!uvc_extend_ || !monitor) return;
  // The mode to compare with is the one the camera has once the requests
  // already on their way are answered.
  const int expected = video_mode_requests_ > 0 ? requested_video_mode_ : video_mode_;
  if (mode == expected) return;
  // The camera's own mode reports would undo the change while it is on its
  // way: the poll waits for the last answer.
  monitor->SetCheckVideoMode(false);
  const VideoModeAuxiliaryData aux = VideoModeRequestData(mode, std::move(whiteborad_extenddata));
  const bool veyra = isVeyra();
  // Only the first of several overlapping requests records the shown mode as confirmed, because
  // later the shown mode may be one the camera has not taken yet. With mode A confirmed and B,
  // then C asked for, a refusal of both brings back A.
  if (video_mode_requests_ == 0) confirmed_video_mode_ = video_mode_;
  ++video_mode_requests_;
  const int ticket = ++video_mode_sent_;
  requested_video_mode_ = mode;
  const bool report_switch = pending_trigger_ != Hotkey;
  // A mode the user switches to shows at once. The tracking modes need the
  // camera's first tracked objects, and the desk view its own report: those
  // show once the camera has them, as when set directly.
  const bool shown_now = mode != kVideoModeTracking && mode != kVideoModeAutoFraming && mode != kVideoModeDeskView;
  // A switch shown at once is reported once the camera took it, with what
  // asked for it.
  const int trigger = static_cast<int>(pending_trigger_);
  const int old_mode = video_mode_;
  // The switch is not reported here: the camera may still refuse it, and settle sends the event
  // once the mode is taken.
  if (shown_now) CameraVideoModeChanged(mode, aux, false, false);
  const uint64_t asked = local_changes_;
  // Runs once the request is over, whether the worker delivered a result or the fallback callback
  // was called. Both have to end here: a request that skipped the countdown would keep the poll
  // switched off and make later comparisons use a stale requested mode.
  auto settle = [this, mode, aux, report_switch, shown_now, trigger, old_mode, ticket, asked](VideoModeSent sent) {
    --video_mode_requests_;
    // The correction read after the mode came before a switch made here since.
    if (sent.correction_read && ChangedHereSince(&horizontal_correction_checked_, asked)) {
      sent.correction = horizontal_correction_checked_;
    }
    if (sent.set) {
      confirmed_video_mode_ = mode;
      // The old and new mode can be equal here. If tracking is asked for but not shown yet and
      // normal mode is asked for next, the request goes out because tracking is expected, yet the
      // shown mode was normal all along and no switch is reported.
      if (shown_now && report_switch && old_mode != mode) {
        ShellHooks::ReportEvent(QStringLiteral("ReportSwitchModeEvent"), {trigger, old_mode, static_cast<int>(mode)});
      }
      // A later request's mode shows already, or will.
      AdoptVideoModeSent(mode, aux, report_switch && !shown_now, sent, ticket == video_mode_sent_);
    } else {
      LLOGE << "failed to set video mode: " << static_cast<int>(mode);
      // The latest request refused: the mode the camera last took comes back.
      if (ticket == video_mode_sent_ && video_mode_ != confirmed_video_mode_) {
        CameraVideoModeChanged(static_cast<VideoMode>(confirmed_video_mode_), last_aux_data_, false, false);
      }
    }
    // Only the last open answer restarts the poll. Restarting it earlier would let a report bring
    // back a mode that a later request is about to replace.
    if (video_mode_requests_ == 0) {
      requested_video_mode_ = video_mode_;
      if (CameraMonitor* m = monitor_.load()) m->SetCheckVideoMode(true);
    }
  };
  RequestFromDevice<VideoModeSent>(
      this,
      [mode, aux, veyra](uvc::UVCCameraExtendController& ext) { return SendVideoMode(ext, mode, aux, veyra); },
      settle, [settle] { settle(VideoModeSent()); });
}

// Builds the payload for a mode request. Empty bytes become 36 zero bytes, 1 to 54 bytes go out as
// given, and anything longer is cut to 54.
VideoModeAuxiliaryData CameraCorv::VideoModeRequestData(VideoMode mode, std::vector<uint8_t> bytes) const {
  VideoModeAuxiliaryData aux;
  aux.mode_data = std::move(bytes);
  if (mode == kVideoModeDeskView) {
    // The fraction is dropped toward zero, so a pitch of 12.9 is sent as 12 and -12.9 as -12.
    aux.hostpitch = static_cast<int16_t>(std::trunc(desk_view_pitch_));
    LLOGI << "Set DeskView mode with hostpitch: " << aux.hostpitch;
  }
  if (aux.mode_data.empty()) aux.mode_data.assign(36, 0);
  if (aux.mode_data.size() > 54) aux.mode_data.resize(54);
  return aux;
}

// Does the device traffic for a mode switch and touches no member of the object, so it can run on
// the device worker as well as directly. All that the object needs afterwards travels back in the
// result, which AdoptVideoModeSent applies on the object's side.
CameraCorv::VideoModeSent CameraCorv::SendVideoMode(uvc::UVCCameraExtendController& ext, VideoMode mode,
                                                    const VideoModeAuxiliaryData& aux, bool veyra) {
  VideoModeSent sent;
  sent.set = ext.SetVideoMode(mode, aux);
  // A refused mode ends the exchange, so neither the tracked objects nor the correction are read
  // for it.
  if (!sent.set) return sent;
  if (mode == kVideoModeTracking || mode == kVideoModeAutoFraming) {
    std::vector<UVCRect> objects;
    const bool ok = veyra ? ext.GetTrackObjLists(objects) : ext.GetNewTrackObjLists(objects);
    // A failed read counts as one tracked object, so it is not passed on as an empty scene.
    sent.tracked = ok ? static_cast<int>(objects.size()) : 1;
  }
  sent.correction_read = ext.GetEnableHorizontalCorrection(sent.correction);
  return sent;
}

// Applies the result of SendVideoMode to the object. With show_mode false, for an answer overtaken
// by a later request, the tracking count, events and correction are still taken over but the shown
// mode stays untouched.
void CameraCorv::AdoptVideoModeSent(VideoMode mode, const VideoModeAuxiliaryData& aux, bool report_switch,
                                    const VideoModeSent& sent, bool show_mode) {
  if (!sent.set) {
    LLOGE << "failed to set video mode: " << static_cast<int>(mode);
    return;
  }
  if (mode == kVideoModeTracking || mode == kVideoModeAutoFraming) {
    const std::string type = mode == kVideoModeTracking ? "single" : "multiple";
    // The count of tracked objects is handed to the monitor before the mode is shown further down.
    if (CameraMonitor* monitor = monitor_.load()) monitor->SetTrackingInitState(type, sent.tracked);
    ShellHooks::ReportEvent(QStringLiteral("ReportTrackSuccessEvent"), {QString::fromStdString(type), sent.tracked});
  }
  if (mode == kVideoModeDeskView) {
    ShellHooks::ReportEvent(QStringLiteral("ReportFinishDeskViewEvent"), {true, QStringLiteral("click"), 0});
  }
  if (sent.correction_read) {
    horizontal_correction_checked_ = sent.correction;
    LLOGI << "init horizontal correction checked: " << horizontal_correction_checked_;
  } else {
    LLOGI << "failed to init horizontal correction";
  }
  // Runs after a failed read too; the notice then follows the correction state known so far.
  horizontal_correction_notice_armed_ = horizontal_correction_checked_;
  // Desk view is left out even when show_mode is set: it becomes visible through the camera's own
  // report, which also brings the pitch.
  if (show_mode && mode != kVideoModeDeskView) CameraVideoModeChanged(mode, aux, report_switch, false);
  LLOGV << "set video mode: " << static_cast<int>(mode);
  // Once tracking is the shown mode, the wish to enter it is fulfilled. Leaving it at 1 would make
  // the next mode button treat a tracking start as still pending and call exitTrackingMode.
  if (video_mode_ == kVideoModeTracking && next_video_mode_ == 1) next_video_mode_ = 0;
}

void CameraCorv::onGotVideoMode(VideoMode mode, VideoModeAuxiliaryData aux_data) {
  // Kept even while requests are open, because a refused request restores the earlier mode with
  // this data.
  last_aux_data_ = aux_data;
  // A report read before the camera answered the modes asked here still
  // has the mode it had: the mode asked for stays shown.
  if (video_mode_requests_ > 0) mode = static_cast<VideoMode>(video_mode_);
  CameraVideoModeChanged(mode, aux_data, true, true);
}

// Where a mode becomes the shown one, both for camera reports and for switches made here. With
// from_camera set, the status fields of the report are taken over first, and an early return there
// also skips the mode part below. Without it, only the pitch and mode parts run.
void CameraCorv::CameraVideoModeChanged(VideoMode mode, VideoModeAuxiliaryData aux_data, bool report_switch,
                                        bool from_camera) {
  emit videoAuxdataChanged(mode, aux_data);
  const bool new_report_rule = NewerOrQtr3("v3.0.3.8_build1");
  if (from_camera) {
    // For product id 0x4C01 none of these status fields is taken over; its reports go on to the
    // change mask and the mode.
    if (pid_ != 0x4C01) {
      if (camera_clicked_ != aux_data.status_value) {
        camera_clicked_ = aux_data.status_value;
        emit cameraClickedChanged();
      }
      // The reported privacy state is ignored while the guard timer runs or a privacy request is
      // unanswered, as a report from before the switch would flip it back. Only the privacy state
      // is held; the rest of the report is still used.
      if (privacy_guard_timer_->isActive()) {
        LLOGI << "Privacy mode protection active, skipping video mode processing";
      } else if (SettingUnanswered(kPrivacySettingKey)) {
        LLOGI << "privacy switch not answered yet, keeping the state asked for";
      } else if (privacy_mode_checked_ != aux_data.privacy) {
        privacy_mode_checked_ = aux_data.privacy;
        emit privacyModeChanged();
      }
      // A countdown that is already running is left alone, so a stream of reports with this bit
      // set does not keep pushing the 10 seconds back.
      if (aux_data.status_bit5 && !report_data_timer_->isActive()) report_data_timer_->start(10000);
      if (new_report_rule) {
        if (aux_data.ptz_check_result == 2) {
          // Shown once for a run of failed checks. Clicking auto framing or auto track clears the
          // flag, so a new attempt can show it again.
          if (!ptz_check_toast_shown_) {
            emit ptzCheckResultFailedToast();
            ptz_check_toast_shown_ = true;
          }
          LLOGI << "aux_data.ptz_check_result: " << aux_data.ptz_check_result;
        }
        // Under the newer report rule a report without this bit ends here and rearms the
        // connection event. The first report with the bit sends the event and ends too, so its
        // mode and change mask are not used; from the second one on, reports run through to the
        // mode part.
        if (aux_data.status_bit11 == 0) {
          connection_reported_ = false;
          return;
        }
        if (!connection_reported_) {
          connection_reported_ = true;
          LLOGI << "mode: " << static_cast<int>(mode) << "; flag: " << aux_data.status_bit11;
          ShellHooks::ReportEvent(QStringLiteral("ReportCameraConnectionEvent"), {serial_num_, static_cast<int>(mode), version_});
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
      // The first report starts the clock and its state is taken at once. Afterwards a different
      // state is accepted only when more than 3000 ms have passed since that start: a change
      // reported at 2500 ms is ignored, and if reports still differ at 3001 ms it is taken. The
      // clock is not restarted here.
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
    // Older versions have no connected bit to wait for, so the first report that gets here counts
    // as the connection, and it is processed further.
    if (!connection_reported_ && !new_report_rule) {
      connection_reported_ = true;
      ShellHooks::ReportEvent(QStringLiteral("ReportCameraConnectionEvent"), {serial_num_, static_cast<int>(mode), version_});
    }
    HandleDataChanged(aux_data.value_changed);
  }
  if (mode == kVideoModeDeskView && support_firmware_preset_) {
    LLOGI << "aux_data.hostpitch: " << aux_data.hostpitch;
    // A report read before the camera took a pitch set here would undo it.
    if (!SettingUnanswered(kPitchSettingKey) && desk_view_pitch_ != aux_data.hostpitch) {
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
    // Both flags are true only for the switch that enters the mode. Going from overhead to
    // whiteboard sets the first; the next change away from whiteboard clears it again.
    changing_to_whiteboard_ = old != kVideoModeWhiteboard && mode == kVideoModeWhiteboard;
    changing_to_desk_view_ = old != kVideoModeDeskView && mode == kVideoModeDeskView;
    video_mode_ = mode;
    LLOGV << "video mode changed: " << video_mode_;
    CameraMonitor* monitor = monitor_.load();
    // Leaving tracking by whatever route ends the search for objects and the person selection, and
    // drops a pending wish to enter tracking.
    if (old == kVideoModeTracking && mode != kVideoModeTracking && monitor) {
      LLOGV << "reset track mode state";
      monitor->SetCheckTrack(false);
      getting_track_objs_ = false;
      SetSelectingPerson(false);
      next_video_mode_ = 0;
    }
    // Entering tracking also stops the search and the selection, since they only lead up to this
    // mode.
    if (mode == kVideoModeTracking) {
      if (monitor) monitor->SetCheckTrack(false);
      SetSelectingPerson(false);
      // Remembers which of the two tracking kinds was entered last: 0 for tracking, 1 for auto
      // framing. Leaving the mode keeps the value.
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
  // This runs on each call that gets this far, with or without a mode change. In the modes it
  // covers, a change therefore emits both signals twice and an unchanged report emits them once.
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

// Shared toggle for the mode buttons: pressing the button of the current mode returns to normal,
// and another button goes straight to its mode. log_line is kept as a bare pointer in the queued
// call, so it has to outlive it; the callers here pass string literals.
void CameraCorv::ModeButtonClicked(VideoMode button_mode, TriggerType reason, const char* log_line) {
  if (!OnObjectThread()) {
    QMetaObject::invokeMethod(
        this, [this, button_mode, reason, log_line] { ModeButtonClicked(button_mode, reason, log_line); },
        Qt::QueuedConnection);
    return;
  }
  LLOGI << log_line;
  // A button pressed again before the camera answered the last press
  // compares with the mode asked for then.
  const int current = video_mode_requests_ > 0 ? requested_video_mode_ : video_mode_;
  pre_video_mode_ = current;
  pending_trigger_ = reason;
  // A tracking start that is still pending is dropped as well. This may already ask for normal
  // mode, but `current` was copied before, so the toggle below still compares with the mode at the
  // time of the press.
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
    // exitTrackingMode already asks for normal mode. The request after it finds that mode shown or
    // expected and then sends nothing.
    exitTrackingMode();
    setVideoModeToCamera(kVideoModeNormal);
  } else {
    // A tracking start still waiting for its preview would otherwise take over from auto framing
    // later.
    if (next_video_mode_ == 1) exitTrackingMode();
    emit requestSetSmartboard(false);
    setVideoModeToCamera(kVideoModeAutoFraming);
  }
  emit presetSceneCancelSelected();
}

// Does not set tracking itself. It notes the wish in next_video_mode_ (1 to enter, 0 to leave) and
// reads the device status: a failed read leaves tracking, an open camera handles the wish at once,
// and a closed one starts the timer that retries.
void CameraCorv::autoTrackClicked(TriggerType reason) {
  if (!OnObjectThread()) {
    QMetaObject::invokeMethod(this, [this, reason] { autoTrackClicked(reason); }, Qt::QueuedConnection);
    return;
  }
  ptz_check_toast_shown_ = false;
  LLOGI << "auto track clicked";
  pending_trigger_ = reason;
  pre_video_mode_ = video_mode_;
  // While the no-face hint is up, a click means giving up, so it takes the leaving branch even
  // though tracking is not the shown mode.
  if (video_mode_ != kVideoModeTracking && !track_no_face_hint_) {
    emit requestSetSmartboard(false);
    next_video_mode_ = 1;
  } else {
    next_video_mode_ = 0;
  }
  ReadDeviceStatus([this](std::optional<DeviceStatus> status) {
    if (!status) {
      LLOGE << "uvc transmission failed! Ready to exit track mode";
      exitTrackingMode();
    } else if (status->camera_opened) {
      video_mode_change_attempts_ = 10;
      onHandleVideoModeChangeEvent();
    } else {
      LLOGW << "preview is closed! Waiting for opening...";
      // Another click while the timer runs does not refill the attempts; it only changes the wish
      // that the next successful check reads.
      if (!video_mode_change_timer_->isActive()) {
        video_mode_change_attempts_ = 10;
        video_mode_change_timer_->start();
      }
    }
  });
  emit presetSceneCancelSelected();
}

// Hands the status to `then`, or nullopt when there is no controller or the read fails. Without
// the worker `then` runs before this returns, with it later on, so a caller has to finish setting
// its state before the call.
void CameraCorv::ReadDeviceStatus(std::function<void(std::optional<DeviceStatus>)> then) {
  if (!uvc_extend_) return then(std::nullopt);
  auto read = [](uvc::UVCCameraExtendController& ext) -> std::optional<DeviceStatus> {
    DeviceStatus status;
    if (!ext.GetDeviceStatus(status)) return std::nullopt;
    return status;
  };
  if (!SendSettingsFromWorker()) return then(read(*uvc_extend_));
  RequestFromDevice<std::optional<DeviceStatus>>(this, read, then, [then] { then(std::nullopt); });
}

// One retry step. Starting from 10 attempts, ten status reads are made at most, and the tick that
// finds 0 left stops the timer. Ticks skipped while an answer is due use up no attempt.
void CameraCorv::onHandleVideoModeChangeEvent() {
  if (video_mode_change_attempts_ <= 0) {
    video_mode_change_timer_->stop();
    return;
  }
  // The timer's later ticks wait while the camera has not answered.
  if (video_mode_status_pending_) return;
  --video_mode_change_attempts_;
  LLOGI << "remaining times: " << video_mode_change_attempts_;
  // Has to be set before the call: on the direct route the callback clears it before
  // ReadDeviceStatus returns, and setting it afterwards would block all later steps.
  video_mode_status_pending_ = true;
  ReadDeviceStatus([this](std::optional<DeviceStatus> status) {
    video_mode_status_pending_ = false;
    HandleVideoModeChangeStatus(status);
  });
}

// Acts on the wish once the preview is up. After a failed read or a closed preview it returns with
// the timer untouched, so a running timer tries again at its next tick.
void CameraCorv::HandleVideoModeChangeStatus(const std::optional<DeviceStatus>& read) {
  if (!read) {
    LLOGE << "uvc transmission failed!";
    return;
  }
  const DeviceStatus& status = *read;
  // No previewer connected counts as no preview.
  if (status.camera_opened && ShellHooks::PreviewState() > 0) {
    if (next_video_mode_ == 1) {
      // Modes 0 and 1 go straight on; from 2 upward the camera is first brought back to normal
      // mode.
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

// Only starts the monitor's search for objects; the video mode itself is not changed here.
void CameraCorv::readyAutoTrack() {
  LLOGI << "ready auto track";
  if (CameraMonitor* monitor = monitor_.load()) {
    monitor->SetCheckTrack(true);
    getting_track_objs_ = true;
  }
}

// Ends tracking and also cancels one that has not started yet, so it may be called in other modes.
// Without a monitor it does nothing, and next_video_mode_ keeps its value.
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
  // A desk view on its way does not show yet, and is left as well.
  const int mode = video_mode_requests_ > 0 ? requested_video_mode_ : video_mode_;
  if (mode != 0) setVideoModeToCamera(kVideoModeNormal);
}

void CameraCorv::updateVideoMode() {
  if (isVeyra() || !uvc_extend_) return;
  VideoMode mode = kVideoModeNormal;
  VideoModeAuxiliaryData aux;
  const bool read = uvc_extend_->GetVideoMode(mode, aux);
  AdoptVideoModeRead(read, mode);
}

// Takes over a mode that was read directly. Unlike CameraVideoModeChanged it sends no switch event
// and leaves the tracking and whiteboard state alone. A failed read shows normal mode.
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

// Asks the camera itself and leaves video_mode_ as it is. Normal mode is also the answer when
// there is no controller or the read fails, so a caller cannot tell those cases apart.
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

namespace {

// What the device worker read for one change report, in the report's order.
// The reading stops at the first failed read that ends the report; what was
// not read stays empty.
struct ChangeReadings {
  bool functions_read = false;
  std::map<ExtendFuction, bool> functions;
  std::optional<unsigned char> wb_mode;
  std::optional<unsigned short> wb;
  std::optional<bool> auto_exposure;
  std::optional<float> auto_compensation;
  // Plain numbers without an empty state; they mean something only when auto_exposure was read as
  // false.
  int held_iso = 0;
  int held_shutter = 0;
  std::optional<float> compensation;
  // In the order brightness, contrast, saturation, sharpness, for mask bits 1 to 4.
  std::optional<CameraControlInfo> ranges[4];
  int iso = 0;
  std::optional<PowerLineFrequency> power_line;
  std::optional<bool> auto_focus;
  std::optional<long> focus;
  std::optional<CompositionStyle> composition;
  std::optional<TrackSpeed> track_speed;
  std::optional<int> audio_capture;
  std::optional<bool> horizontal_correction;
  std::optional<int> preset_id_reloaded;
  std::optional<int> preset_id_selected;
  std::optional<std::map<::Gesture, bool>> gestures;
  // Kept apart from audio_capture because bits 16 and 30 report the same setting at different
  // points of the order.
  std::optional<int> audio_capture_late;
  std::optional<int> audio_direction;
};

// What the reading needs from the object, taken when the report came.
struct ChangeReadingInputs {
  std::array<bool, 31> mask{};
  QList<int> isos;
  QList<qreal> shutters;
  // Decides whether bit 11 needs a focus read when bit 10 is not in the same report.
  bool auto_focus_shown = false;
  bool preset_reload_due = false;
  bool preset_select_due = false;
  bool audio_capture_supported = false;
  bool sound_wall_supported = false;
  // Local setting changes made before the report came.
  uint64_t local_changes = 0;
};

// Lists the bits whose settings come from the one function map. A bit that is looked up with
// function_on but missing here could find the map unread, and its setting would then show as off.
bool ChangeReportNeedsFunctions(const std::array<bool, 31>& mask) {
  return mask[9] || mask[13] || mask[15] || mask[17] || mask[18] || mask[19] || mask[20] || mask[24];
}

// Works only on the copies in `in` and the two controllers, as it runs on the device worker. The
// order of the steps has to match the code in HandleDataChanged that shows them: an empty field
// there ends the report at the same point as the failed read here.
ChangeReadings ReadChangeReport(const ChangeReadingInputs& in, uvc::UVCCameraController& standard,
                                uvc::UVCCameraExtendController& vendor) {
  ChangeReadings r;
  const auto& mask = in.mask;
  if (ChangeReportNeedsFunctions(mask)) {
    r.functions_read = vendor.GetExtendFuncStatus(r.functions);
    if (!r.functions_read) return r;
  }
  if (mask[0]) {
    unsigned char mode = 0;
    if (!standard.GetWhitebalanceTemperatureMode(mode)) return r;
    // Stored before the value is read, so the mode is still shown if the second read fails.
    r.wb_mode = mode;
    unsigned short wb = 0;
    if (!standard.GetWhitebalanceTemperatureValue(wb)) return r;
    r.wb = wb;
  }
  if (mask[7]) {
    bool ae = false;
    if (!vendor.GetAutoExposureStatus(ae)) return r;
    r.auto_exposure = ae;
    if (ae) {
      float ev = 0;
      if (!vendor.GetExposureCompensation(ev)) return r;
      r.auto_compensation = ev;
    } else {
      r.held_iso = CameraCorv::ReadIsoIndexOf(vendor, in.isos);
      r.held_shutter = CameraCorv::ReadShutterIndexOf(standard, in.shutters);
    }
  }
  if (mask[5]) {
    float ev = 0;
    if (!vendor.GetExposureCompensation(ev)) return r;
    r.compensation = ev;
  }
  static bool (uvc::UVCCameraController::*const kRangeReads[4])(CameraControlInfo&) = {
      &uvc::UVCCameraController::GetBrightnessRange, &uvc::UVCCameraController::GetContrastRange,
      &uvc::UVCCameraController::GetSaturationRange, &uvc::UVCCameraController::GetSharpnessRange};
  for (int i = 0; i < 4; ++i) {
    // Bit i + 1 belongs to entry i: brightness is entry 0 and bit 1, sharpness entry 3 and bit 4.
    if (!mask[i + 1]) continue;
    CameraControlInfo info;
    if (!(standard.*kRangeReads[i])(info)) return r;
    r.ranges[i] = info;
  }
  if (mask[6]) r.iso = CameraCorv::ReadIsoIndexOf(vendor, in.isos);
  if (mask[8]) {
    PowerLineFrequency frequency = kPowerLineFrequencyDisabled;
    if (!standard.GetPowerLineFrequency(frequency)) return r;
    r.power_line = frequency;
  }
  // Starts from the state shown when the report came and is replaced by a fresh reading if bit 10
  // is set. With auto focus on, bit 11 reads no focus value.
  bool auto_focus = in.auto_focus_shown;
  auto read_focus = [&] {
    long focus = 0;
    if (!standard.GetFocusAbsolute(focus)) return false;
    r.focus = focus;
    return true;
  };
  if (mask[10]) {
    bool af = false;
    if (!standard.GetAutoFocusStatus(af)) return r;
    r.auto_focus = af;
    auto_focus = af;
    if (!auto_focus && !read_focus()) return r;
  }
  if (mask[11] && !auto_focus && !read_focus()) return r;
  if (mask[13]) {
    CompositionStyle style{};
    if (!vendor.GetCompositionStyle(style)) return r;
    r.composition = style;
  }
  if (mask[14]) {
    TrackSpeed speed{};
    if (!vendor.GetTrackSpeed(speed)) return r;
    r.track_speed = speed;
  }
  int audio_mode = 0;
  // The audio reads, here and at the end, do not stop the report when they fail; the field just
  // stays empty.
  if (mask[16] && CameraCorv::ReadAudioCaptureMode(vendor, audio_mode)) r.audio_capture = audio_mode;
  if (mask[26]) {
    bool on = false;
    if (!vendor.GetEnableHorizontalCorrection(on)) return r;
    r.horizontal_correction = on;
  }
  if (mask[21]) {
    // A reload that comes too soon ends the whole reading, so the preset, gesture and audio bits
    // handled after it are dropped as well.
    if (!in.preset_reload_due) return r;
    int id = 0;
    if (!vendor.GetCurrentPresetId(id)) return r;
    r.preset_id_reloaded = id;
  }
  if (mask[22]) {
    int id = 0;
    if (!vendor.GetCurrentPresetId(id)) return r;
    r.preset_id_selected = id;
  }
  // Bit 28 has nothing to read, but too soon after the last step it ends the report. With bit 21
  // also set it is passed over, because that bit already reloads the presets.
  if (mask[28] && !mask[21] && !in.preset_select_due) return r;
  if (mask[12]) {
    std::map<::Gesture, bool> gestures;
    if (!vendor.GetGestureStatus(gestures)) return r;
    r.gestures = std::move(gestures);
  }
  if (mask[30] && in.audio_capture_supported && CameraCorv::ReadAudioCaptureMode(vendor, audio_mode)) {
    r.audio_capture_late = audio_mode;
  }
  if (mask[29] && in.sound_wall_supported && CameraCorv::ReadAudioDirectionMode(vendor, audio_mode)) {
    r.audio_direction = audio_mode;
  }
  return r;
}

}  // namespace

// The settings a camera-side change report names are read back on the
// device worker, after every request made before the report came; the
// object shows them when the worker has read them.
void CameraCorv::HandleDataChanged(const bool (&mask)[31]) {
  if (!inited_) return;
  // Swallows one report after a press in the app, and the first report of all. Both flags are
  // cleared together, so a single report uses up both.
  if (app_ui_pressed_ || first_data_change_) {
    app_ui_pressed_ = false;
    first_data_change_ = false;
    return;
  }
  if (!uvc_camera_ || !uvc_extend_) return;
  ChangeReadingInputs in;
  // The mask belongs to the caller's report, while the worker and the answer use it after this
  // call has returned, so it is copied.
  std::copy(std::begin(mask), std::end(mask), in.mask.begin());
  in.isos = iso_list_;
  in.shutters = shutter_list_;
  in.auto_focus_shown = auto_focus_checked_;
  in.preset_reload_due = preset_reload_clock_.elapsed() >= kPresetStepGapMs;
  in.preset_select_due = preset_select_clock_.elapsed() >= kPresetStepGapMs;
  in.audio_capture_supported = supportAudioCaptureMode();
  in.sound_wall_supported = supportSoundWall();
  in.local_changes = local_changes_;
  // The copy in the worker's lambda keeps the standard controller alive until the reading is done,
  // even if the object lets go of its own pointer meanwhile.
  std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
  RequestFromDevice<ChangeReadings>(
      this,
      [in, standard](uvc::UVCCameraExtendController& vendor) { return ReadChangeReport(in, *standard, vendor); },
      [this, in](ChangeReadings r) {
        const auto& mask = in.mask;
        // Without the function map nothing of the report is shown, not even settings that do not
        // depend on it.
        if (ChangeReportNeedsFunctions(mask) && !r.functions_read) return;
        auto function_on = [&r](ExtendFuction bit) {
          auto it = r.functions.find(bit);
          // A function the camera did not list counts as off.
          return it != r.functions.end() && it->second;
        };
        // Stores a differing value, emits its signal and, with `cancel`, drops the
        // preset-scene selection. A setting changed here after the report
        // came keeps its newer value.
        auto update = [this, &in](auto& field, auto value, void (CameraCorv::*signal)(), bool cancel) {
          // The address of the member identifies the setting here, so `field` has to stay a
          // reference to the member; a copy would not match any recorded change.
          if (ChangedHereSince(&field, in.local_changes)) return;
          if (field == value) return;
          field = value;
          emit(this->*signal)();
          if (cancel) emit presetSceneCancelSelected();
        };
        auto range_fraction = [](const CameraControlInfo& info) {
          // A range without width shows as its minimum.
          if (info.max_value == info.min_value) return 0.0;
          // Gives the position within the range from 0 to 1: with a minimum of 0, a maximum of 200
          // and a current value of 50 it is 0.25.
          return static_cast<double>(info.current_value - info.min_value) /
                 static_cast<double>(info.max_value - info.min_value);
        };

        if (mask[0]) {
          if (!r.wb_mode) return;
          update(auto_white_balance_, *r.wb_mode == 1, &CameraCorv::autoWhiteBalanceChanged, true);
          if (!r.wb) return;
          // Integer division rounds down to a multiple of 50, so 4630 is shown as 4600.
          update(white_balance_, *r.wb / 50 * 50, &CameraCorv::whiteBalanceChanged, true);
        }
        if (mask[7]) {
          if (!r.auto_exposure) return;
          update(auto_exposure_, *r.auto_exposure, &CameraCorv::autoExposureChanged, true);
          if (*r.auto_exposure) {
            if (!r.auto_compensation) return;
            update(compensation_, *r.auto_compensation, &CameraCorv::compensationChanged, true);
            // Sent even when the value is the same, because update stays silent in that case.
            emit compensationChanged();
          } else {
            iso_ = r.held_iso;
            shutter_ = r.held_shutter;
            emit isoChanged();
            emit shutterChanged();
            emit presetSceneCancelSelected();
          }
        }
        if (mask[5]) {
          if (!r.compensation) return;
          update(compensation_, *r.compensation, &CameraCorv::compensationChanged, true);
        }
        struct RangeBit {
          double CameraCorv::*field;
          void (CameraCorv::*signal)();
        };
        static const RangeBit kRangeBits[4] = {
            {&CameraCorv::brightness_, &CameraCorv::brightnessChanged},
            {&CameraCorv::contrast_, &CameraCorv::contrastChanged},
            {&CameraCorv::saturation_, &CameraCorv::saturationChanged},
            {&CameraCorv::sharpening_level_, &CameraCorv::sharpeningLevelChanged},
        };
        for (int i = 0; i < 4; ++i) {
          if (!mask[i + 1]) continue;
          if (!r.ranges[i]) return;
          update(this->*kRangeBits[i].field, range_fraction(*r.ranges[i]), kRangeBits[i].signal, true);
        }
        if (mask[6]) update(iso_, r.iso, &CameraCorv::isoChanged, true);
        if (mask[8]) {
          if (!r.power_line) return;
          const PowerLineFrequency frequency = *r.power_line;
          // Disabled and automatic both show as 0; another frequency is shown by its enum number.
          const int value = (frequency == kPowerLineFrequencyDisabled || frequency == kPowerLineFrequencyAuto)
                                ? 0
                                : static_cast<int>(frequency);
          update(anti_flash_, value, &CameraCorv::antiFlashChanged, true);
        }
        bool focus_taken = false;
        auto take_focus = [&]() {
          if (!r.focus) return false;
          // Bits 10 and 11 can both ask for the focus value. It is applied once, and the second
          // call only confirms that a value was read.
          if (!focus_taken) {
            update(manual_focus_value_, static_cast<int64_t>(*r.focus), &CameraCorv::manualFocusValueChanged, true);
            focus_taken = true;
          }
          return true;
        };
        if (mask[10]) {
          if (!r.auto_focus) return;
          update(auto_focus_checked_, *r.auto_focus, &CameraCorv::autoFocusCheckStateChanged, true);
          if (!*r.auto_focus && !take_focus()) return;
        }
        const bool auto_focus = r.auto_focus ? *r.auto_focus : auto_focus_checked_;
        if (mask[11] && !auto_focus && !take_focus()) return;
        if (mask[13]) {
          update(ai_zoom_checked_, function_on(kExtendAIZoom), &CameraCorv::aiZoomCheckedChanged, true);
          if (!r.composition) return;
          update(composition_type_, static_cast<int>(*r.composition), &CameraCorv::compositionTypeChanged, true);
        }
        if (mask[14]) {
          if (!r.track_speed) return;
          update(tracking_speed_, static_cast<int>(*r.track_speed), &CameraCorv::trackingSpeedChanged, true);
        }
        if (mask[15]) {
          update(enable_all_gestures_, function_on(kExtendAllGesture), &CameraCorv::enableAllGesturesChanged, false);
        }
        // A failed audio-mode read leaves the shown mode as it was.
        if (mask[16] && r.audio_capture) {
          update(audio_capture_mode_, *r.audio_capture, &CameraCorv::audioCaptureModeChanged, false);
        }
        if (mask[9]) update(mirror_checked_, function_on(kExtendMirror), &CameraCorv::mirrorCheckedChanged, false);
        if (mask[17]) {
          update(enable_vertically_mirror_, function_on(kExtendVerticalMirror),
                 &CameraCorv::verticallyMirrorCheckedChanged, false);
        }
        if (mask[18]) {
          update(enable_vertical_mode_, function_on(kExtendVerticalScreen), &CameraCorv::verticalModeChanged, false);
        }
        if (mask[19]) {
          update(enable_low_resolution_, function_on(kExtendLowResolution), &CameraCorv::lowResolutionChanged, false);
        }
        if (mask[20]) update(enable_hdr_, function_on(kExtendHDR), &CameraCorv::hdrCheckedStateChanged, false);
        if (mask[26]) {
          if (!r.horizontal_correction) return;
          const bool on = *r.horizontal_correction;
          // Handled without update because the notice has to be armed or disarmed together with
          // the value.
          const bool newer_here = ChangedHereSince(&horizontal_correction_checked_, in.local_changes);
          if (on != horizontal_correction_checked_ && !newer_here) {
            horizontal_correction_checked_ = on;
            horizontal_correction_notice_armed_ = on;
            emit horizontalCorrectionCheckStateChanged();
          }
        }
        if (mask[24]) {
          update(enable_privacy_mode_, function_on(kExtendPrivacy), &CameraCorv::ultiPrivacyModeChanged, false);
        }
        if (mask[21]) {
          // The gap is tested again because an earlier answer may have restarted the clock. Two
          // reports 100 ms apart can both be due on arrival; the first answer restarts the clock,
          // and the second then finds too little time passed and ends here.
          if (!in.preset_reload_due || preset_reload_clock_.elapsed() < kPresetStepGapMs) return;
          preset_reload_clock_.start();
          // The presets are reloaded before the id is announced, so a listener works with the new
          // list.
          InitPresetInfos(false);
          if (!r.preset_id_reloaded) return;
          emit presetSceneUseRequested(*r.preset_id_reloaded, false);
        }
        if (mask[22]) {
          if (!r.preset_id_selected) return;
          emit presetSceneUseRequested(*r.preset_id_selected, false);
        }
        if (mask[28] && !mask[21]) {
          if (!in.preset_select_due || preset_select_clock_.elapsed() < kPresetStepGapMs) return;
          preset_select_clock_.start();
          InitPresetInfos(false);
        }
        if (mask[12]) {
          if (!r.gestures) return;
          const auto& gestures = *r.gestures;
          auto on = [&gestures](::Gesture g) {
            auto it = gestures.find(g);
            return it != gestures.end() && it->second;
          };
          update(use_gesture_palm_, on(kGesturePalm), &CameraCorv::useGesturePalmChanged, false);
          update(use_gesture_l_, on(kGestureL), &CameraCorv::useGestureLChanged, false);
          update(use_gesture_v_, on(kGestureV), &CameraCorv::useGestureVChanged, false);
          update(use_gesture_ok_, on(kGestureOk), &CameraCorv::useGestureOKChanged, false);
          update(use_gesture_rock_, on(kGestureRock), &CameraCorv::useGestureRockChanged, false);
          // Only palm, L and V count for the master switch. If OK alone is on, the result is
          // false, and a master switch that is on gets turned off through setEnableAllGestures.
          const bool any = use_gesture_palm_ || use_gesture_l_ || use_gesture_v_;
          if (any != enable_all_gestures_) setEnableAllGestures(any);
        }
        // Comes after bit 16, so when a report carries both, this later reading is the one that
        // stays.
        if (mask[30] && r.audio_capture_late) {
          update(audio_capture_mode_, *r.audio_capture_late, &CameraCorv::audioCaptureModeChanged, false);
        }
        if (mask[29] && r.audio_direction) {
          update(audio_direction_mode_, *r.audio_direction, &CameraCorv::audioDirectionModeChanged, false);
        }
      });
}

}  // namespace Rureva
