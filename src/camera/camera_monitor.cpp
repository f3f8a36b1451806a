/*
 * Polls one camera from timers and sends it movement commands, on a thread apart from the callers.
 * Public setters check their arguments and emit a signal, and the matching private slot does the
 * device call, so callers do not wait for retries when the object lives on another thread. Init
 * must run first on the monitor thread, because it creates the timers that the slots start and
 * stop. The stopped_ flag is tested both before emitting and inside the slots. Values shared
 * between threads are copied in or out under mutex_, while the mode last read by the poll decides
 * when a preset's zoom may follow.
 */
#include "camera/camera_monitor.h"

#include <QtCore/QMetaType>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <chrono>
#include <cmath>
#include <thread>

#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {
// A pause follows each refused attempt, the last included, so a command refused five times holds
// the thread for at least 5 * 50 = 250 ms.
constexpr int kMonitorAttempts = 5;
constexpr int kMonitorRetryPauseMs = 50;
constexpr qint64 kEmptyTrackStopMs = 60000;
// Two failing polls further apart than this do not count as one continuous outage.
constexpr qint64 kPollGapMs = 2000;
constexpr qint64 kRescanAfterMs = 5000;
constexpr qint64 kConnectFailedAfterMs = 10000;
}  // namespace

CameraMonitor::CameraMonitor(std::shared_ptr<uvc::UVCCameraController> controller,
                             std::shared_ptr<uvc::UVCCameraExtendController> extend_controller,
                             QObject* parent)
    : QObject(parent), controller_(controller), extend_controller_(extend_controller) {
  // Qt copies the arguments of a queued signal by their registered type, so a type missing from
  // the registry would make such a delivery fail at run time.
  qRegisterMetaType<std::vector<UVCRect>>("std::vector<UVCRect>");
  qRegisterMetaType<std::vector<DrawBoxInfo>>("std::vector<DrawBoxInfo>");
  qRegisterMetaType<VideoMode>("VideoMode");
  // Made here rather than on the monitor thread so that a request posted
  // before that thread has started is not lost.
  connect(this, &CameraMonitor::checkTrack, this, &CameraMonitor::OnCheckTrack, Qt::QueuedConnection);
  // Forced queuing makes the slot run from the event loop even when the signal is emitted on the
  // monitor's own thread.
  connect(this, &CameraMonitor::toCheckDrawRects, this, &CameraMonitor::OnCheckDrawRects, Qt::QueuedConnection);
  connect(this, &CameraMonitor::checkVideoMode, this, &CameraMonitor::OnCheckVideoMode, Qt::QueuedConnection);
  connect(this, &CameraMonitor::toMovePanTilt, this, &CameraMonitor::OnMovePanTilt, Qt::QueuedConnection);
  // These connections use the default type: queued when emitted from another thread, but a plain
  // call inside the emit when emitted on the monitor's own thread. onSetVideoModeTimeOut depends
  // on knowing this.
  connect(this, &CameraMonitor::toAddPanTile, this, &CameraMonitor::OnAddPanTilt);
  connect(this, &CameraMonitor::toSetPanTile, this, &CameraMonitor::OnSetPanTilt);
  connect(this, &CameraMonitor::toSetZoom, this, &CameraMonitor::OnSetZoom);
  connect(this, &CameraMonitor::toSetRoll, this, &CameraMonitor::OnSetRoll);
  connect(this, &CameraMonitor::toSetPresetPositionParams, this, &CameraMonitor::OnSetPresetPositionParams);
}

CameraMonitor::~CameraMonitor() { LLOGI << "destory CameraMonitor"; }

// Clamping comes before rounding, so 87 gives 100 and 450 gives 400, while 235 becomes 23.5,
// rounds to 24 and gives 240.
long CameraMonitor::NormaliseReportedZoom(long zoom) {
  if (zoom < 100) zoom = 100;
  if (zoom > 400) zoom = 400;
  return std::lround(zoom / 10.0) * 10;
}

// There is no clamping here: 124 gives 120, 125 gives 130, and 0 stays 0.
long CameraMonitor::RoundZoomToTen(long zoom) { return std::lround(zoom / 10.0) * 10; }

bool CameraMonitor::ValidRelativeSpeed(double value) {
  // Beyond this the speed no longer fits the integer it is sent as.
  return std::isfinite(value) && std::fabs(value) <= kMaxRelativeSpeed;
}

// The sign goes into the direction and the magnitude into the speed, cut to a whole number. For
// example 0.5 gives direction 255 and speed 5 (0.5 * 9 + 1 = 5.5), -1 gives direction 1 and speed
// 10, and 0 gives direction 0 and speed 1.
CameraControlRelativeInfo CameraMonitor::RelativeAxis(double value) {
  CameraControlRelativeInfo info;
  if (!ValidRelativeSpeed(value)) {
    // Callers refuse such values; should one get here, the axis stops.
    info.direction = 0;
    info.speed = 1;
    return info;
  }
  if (value > 0) {
    info.direction = 255;
  } else if (value == 0) {
    info.direction = 0;
  } else {
    info.direction = 1;
  }
  info.speed = static_cast<int64_t>(std::fabs(value) * 9 + 1);
  return info;
}

// --- camera object's thread -----------------------------------------------

void CameraMonitor::SetCheckTrack(bool check) {
  // This turns away new requests only. One already queued when the monitor stops is caught by the
  // second test in the slot.
  if (stopped_) return;
  LLOGI << "SetCheckTrack: " << check;
  emit checkTrack(check);
}

void CameraMonitor::SetCheckVideoMode(bool check) {
  if (stopped_) return;
  emit checkVideoMode(check);
}

void CameraMonitor::setCheckDrawRects(bool check) {
  if (stopped_) return;
  emit toCheckDrawRects(check);
}

void CameraMonitor::MovePanTilt(double pan_speed, double tilt_speed) {
  if (stopped_) {
    LLOGI << "stopped! return";
    return;
  }
  // Both axes are checked before anything is sent, so one bad speed refuses the whole move and the
  // other axis does not move alone.
  if (!ValidRelativeSpeed(pan_speed) || !ValidRelativeSpeed(tilt_speed)) {
    LLOGW << "refused a pan-tilt move with speeds " << pan_speed << ", " << tilt_speed;
    return;
  }
  emit toMovePanTilt(pan_speed, tilt_speed);
}

void CameraMonitor::AddPanTilt(double pan, double tilt) {
  if (stopped_) return;
  if (!ValidRelativeSpeed(pan) || !ValidRelativeSpeed(tilt)) {
    LLOGW << "refused a pan-tilt step with speeds " << pan << ", " << tilt;
    return;
  }
  emit toAddPanTile(pan, tilt);
}

void CameraMonitor::SetPanTilt(long pan, long tilt) {
  if (stopped_) return;
  emit toSetPanTile(pan, tilt);
}

void CameraMonitor::SetZoom(long zoom) {
  LLOGI << "begin set zoom : " << zoom;
  if (stopped_) return;
  LLOGI << "begin set zoom 1111: " << zoom;
  emit toSetZoom(RoundZoomToTen(zoom));
}

void CameraMonitor::SetRoll(double roll) {
  if (stopped_) return;
  // Must come before the cast below, since converting a NaN or an infinity to an integer is
  // undefined. The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (!std::isfinite(roll)) {
    LLOGW << "refused a roll of " << roll;
    return;
  }
  emit toSetRoll(static_cast<long>(std::trunc(roll)));
}

void CameraMonitor::ResetPTZ() {
  if (stopped_) return;
  // Stays 0 when Init has not yet published a range.
  long zoom_min = 0;
  {
    // The lock ends with this block, so no slot runs with it held during the emits below.
    std::lock_guard<std::mutex> lock(mutex_);
    if (zoom_range_) zoom_min = static_cast<long>(zoom_range_->min_value);
  }
  emit toSetPanTile(0, 0);
  // Emitted directly rather than through SetZoom, so the camera's own minimum is sent without
  // being rounded to tens.
  emit toSetZoom(zoom_min);
}

// Sets the count that the next track poll compares with. If that poll finds the same number of
// objects, no event is reported.
void CameraMonitor::SetTrackingInitState(const std::string& type, int number) {
  std::lock_guard<std::mutex> lock(mutex_);
  tracking_type_ = type;
  tracking_number_ = number;
}

void CameraMonitor::SetPresetPositionParams(VideoMode mode, const VideoModeAuxiliaryData& aux) {
  if (stopped_) return;
  {
    // The signal carries no data. The slot's timer reads these fields when it fires, so of several
    // requests made before a tick the latest one is used.
    std::lock_guard<std::mutex> lock(mutex_);
    preset_video_mode_ = mode;
    preset_aux_data_ = aux;
  }
  emit toSetPresetPositionParams();
}

// --- monitor thread ---------------------------------------------------------

void CameraMonitor::Init() {
  track_objs_ = std::make_shared<std::vector<UVCRect>>();
  // A QTimer belongs to the thread that creates it and must be started and stopped there, which is
  // why these are made in Init and not in the constructor.
  track_obj_timer_ = new QTimer(this);
  track_obj_timer_->setInterval(200);
  draw_rect_box_timer_ = new QTimer(this);
  draw_rect_box_timer_->setInterval(200);
  video_mode_timer_ = new QTimer(this);
  video_mode_timer_->setInterval(AppSettings::Singleton()->CameraStatusFreqTimeMs());
  set_video_mode_timer_ = new QTimer(this);
  set_video_mode_timer_->setInterval(1200);

  // A range that cannot be read stays zero: a reset then zooms to 0.
  auto range = std::make_shared<CameraControlInfo>();
  if (auto controller = controller_.lock()) {
    // Read into a separate object so that a failed call cannot leave a half-filled range behind.
    CameraControlInfo read;
    if (controller->GetZoomAbsoluteRange(read)) {
      *range = read;
    } else {
      LLOGE << "failed to get zoom range from uvc!";
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    zoom_range_ = range;
  }

  connect(track_obj_timer_, &QTimer::timeout, this, &CameraMonitor::onGetTrackObjectTimeOut, Qt::DirectConnection);
  connect(video_mode_timer_, &QTimer::timeout, this, &CameraMonitor::onGetVideoModeTimeOut, Qt::DirectConnection);
  connect(draw_rect_box_timer_, &QTimer::timeout, this, &CameraMonitor::onGetDrawRectBoxTimeOut,
          Qt::DirectConnection);
  connect(set_video_mode_timer_, &QTimer::timeout, this, &CameraMonitor::onSetVideoModeTimeOut,
          Qt::DirectConnection);
  // Only the mode poll starts by itself; the other three timers wait for a request.
  video_mode_timer_->start();
  stopped_ = false;
}

void CameraMonitor::stopAllTimers() {
  // Set before the timers are stopped, so that a start request handled later cannot set one going
  // again.
  stopped_ = true;
  for (QTimer* timer : {track_obj_timer_, video_mode_timer_, draw_rect_box_timer_, set_video_mode_timer_}) {
    // The pointers are null until Init has run.
    if (!timer) continue;
    timer->stop();
    timer->disconnect();
  }
  LLOGI << "stop all timer finished!";
  emit allTimersStopped();
}

// Blocks the whole monitor thread: polls and queued commands wait until the sleep is over.
void CameraMonitor::RetryPause() { std::this_thread::sleep_for(std::chrono::milliseconds(kMonitorRetryPauseMs)); }

void CameraMonitor::OnCheckTrack(bool check) {
  if (!track_obj_timer_) return;
  if (check && !stopped_) {
    track_obj_timer_->start();
  } else if (check) {
    track_obj_timer_->stop();
  } else {
    track_obj_timer_->stop();
    emit checkTrackObjTimerStopped();
  }
}

void CameraMonitor::OnCheckDrawRects(bool check) {
  if (!draw_rect_box_timer_) return;
  if (check && !stopped_) {
    draw_rect_box_timer_->start();
  } else {
    draw_rect_box_timer_->stop();
  }
}

void CameraMonitor::OnCheckVideoMode(bool check) {
  if (!video_mode_timer_) return;
  if (check && !stopped_) {
    video_mode_timer_->start();
  } else {
    video_mode_timer_->stop();
  }
}

void CameraMonitor::onGetTrackObjectTimeOut() {
  if (stopped_) return;
  auto ext = extend_controller_.lock();
  if (!ext) return;
  track_objs_->clear();
  // The product ID selects which of the two list requests is used; both fill the same vector.
  const bool ok = ext->GetPID() == 0x4C01 ? ext->GetTrackObjLists(*track_objs_)
                                          : ext->GetNewTrackObjLists(*track_objs_);
  LLOGI << "onGetTrackObjectTimeOut---->" << track_objs_->size();
  if (!ok) {
    LLOGE << "failed to get track obj list";
    // A failed read still emits the list but leaves the empty-track clock alone, so failures
    // neither begin nor end an empty spell.
    emit gotRect(*track_objs_);
    return;
  }
  if (track_objs_->empty()) {
    // The first empty poll starts the clock and a poll that finds an object invalidates it, so
    // only an unbroken empty spell of 60 seconds switches tracking off.
    if (!empty_track_clock_.isValid()) empty_track_clock_.start();
    if (empty_track_clock_.elapsed() >= kEmptyTrackStopMs) {
      // Without this the next switch-on would see the old spell and could stop at its first empty
      // poll.
      empty_track_clock_.invalidate();
      track_obj_timer_->stop();
      emit checkTrackObjTimerStopped();
      return;
    }
  } else {
    empty_track_clock_.invalidate();
  }
  emit gotRect(*track_objs_);
  const int number = static_cast<int>(track_objs_->size());
  std::string type;
  bool changed = false;
  {
    // Compared and updated in one locked step, because SetTrackingInitState writes the same fields
    // from another thread. The event is reported after unlocking, and only on a change: counts of
    // 0, 2, 2, 1 from a start of 0 report 2 and then 1.
    std::lock_guard<std::mutex> lock(mutex_);
    if (number != tracking_number_) {
      tracking_number_ = number;
      type = tracking_type_;
      changed = true;
    }
  }
  if (changed) {
    ShellHooks::ReportEvent(QStringLiteral("ReportTrackSuccessEvent"),
                            {QString::fromStdString(type), number});
  }
}

void CameraMonitor::onGetVideoModeTimeOut() {
  if (stopped_) return;
  auto ext = extend_controller_.lock();
  if (!ext) return;
  if (!uvc_fail_clock_.isValid()) uvc_fail_clock_.start();
  VideoMode mode = kVideoModeNormal;
  VideoModeAuxiliaryData aux;
  if (ext->GetVideoMode(mode, aux)) {
    // Any answer restarts all three clocks, so the limits below measure time since the camera last
    // replied.
    last_poll_clock_.start();
    uvc_fail_clock_.start();
    rescan_clock_.start();
    // Such an answer counts as contact, but the stored mode and status stay as they were and
    // nothing is emitted.
    if (mode == kVideoModeNone) return;
    current_video_mode_ = mode;
    const uint32_t status = static_cast<uint32_t>(aux.state);
    if (status == 2) {
      emit enterWhiteboardMode(aux.mode_data);
      // The mode signal repeats on every poll with this status, while success is announced only on
      // the poll where the status first becomes 2.
      if (last_aux_status_ != 2) emit enterWhiteBoardSuccess();
    } else if (status == 1) {
      emit detectWhiteBoard();
    } else if (status == 3) {
      LLOGI << "enterwhiteboardFaild 11111";
      if (last_aux_status_ != 3) {
        LLOGI << "enterwhiteboardFaild 2222";
        emit enterWhiteBoardFailed();
      }
    } else if (status == 17) {
      if (mode == kVideoModeDeskView && last_aux_status_ != 17) emit enterDeskViewFailed();
    }
    // Must follow the comparisons above; updated earlier, it would hide every change of status.
    last_aux_status_ = status;
    emit gotVideoMode(current_video_mode_, aux);
    if (aux.horizontal_correction_exceeded) emit horizontalCorrectExceed();
    emit zoomChangedFromCamera(NormaliseReportedZoom(aux.zoom));
    // Both coordinates must be non-zero, so a position with either one at zero is not passed on.
    if (aux.host_location_x != 0 && aux.host_location_y != 0) {
      emit hostLocationChangedFromCamera(aux.host_location_x, aux.host_location_y);
    }
    return;
  }
  LLOGE << "failed to get video mode";
  // The real mode is unknown now, so a pending preset compares against normal until a poll
  // succeeds again.
  current_video_mode_ = kVideoModeNormal;
  // A long gap means polling itself stood still, and that time is not held against the camera.
  // After failures at 0 s and 1 s and the next at 30 s, the count starts again at 30 s instead of
  // reporting at once.
  if (last_poll_clock_.isValid() && last_poll_clock_.elapsed() >= kPollGapMs) uvc_fail_clock_.start();
  // This clock first starts on a successful poll, so a camera that has never answered asks for no
  // rescan. Restarting it spaces repeated requests at least five seconds apart.
  if (rescan_clock_.isValid() && rescan_clock_.elapsed() >= kRescanAfterMs) {
    emit rescanDevice();
    rescan_clock_.start();
  }
  if (uvc_fail_clock_.isValid() && uvc_fail_clock_.elapsed() >= kConnectFailedAfterMs) {
    emit uvcConnectFailed();
    uvc_fail_clock_.start();
  }
  last_poll_clock_.start();
}

void CameraMonitor::onGetDrawRectBoxTimeOut() {
  if (stopped_) return;
  auto ext = extend_controller_.lock();
  if (!ext) return;
  draw_boxes_.clear();
  DrawBoxType type = kDrawBoxNone;
  if (!ext->GetDrawBoxStatus(type, draw_boxes_)) {
    LLOGE << "failed to get draw box status";
    // Unlike the track poll, a failed read emits nothing, so receivers keep the boxes they last
    // got.
    return;
  }
  if (!draw_boxes_.empty()) {
    const DrawBoxInfo& b = draw_boxes_.front();
    LLOGI << "x: " << b.x << "y: " << b.y << "width " << b.width << "height: " << b.height;
  }
  emit gotDrawRects(draw_boxes_);
}

void CameraMonitor::OnSetPresetPositionParams() {
  // A running timer is left alone, since starting it again would restart its 1200 ms and a stream
  // of requests could keep the tick from coming. The tick picks up the newest values anyway.
  if (stopped_ || !set_video_mode_timer_ || set_video_mode_timer_->isActive()) return;
  set_video_mode_timer_->start();
}

// Repeats every 1200 ms until the preset is done. current_video_mode_ changes only in the mode
// poll, so after a successful send the old mode is still seen here, and a preset that needs a
// separate zoom waits for a later tick.
void CameraMonitor::onSetVideoModeTimeOut() {
  if (stopped_) return;
  auto ext = extend_controller_.lock();
  if (!ext) return;
  VideoMode mode;
  VideoModeAuxiliaryData aux;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mode = preset_video_mode_;
    aux = preset_aux_data_;
  }
  if (current_video_mode_ != mode) {
    if (!ext->SetVideoMode(mode, aux)) {
      LLOGE << "failed to set video mode: " << static_cast<int>(mode);
      // The timer keeps running, so the next tick tries again.
      return;
    }
    LLOGI << "use ptz, p: " << aux.pan << ", t: " << aux.tilt << ", z: " << aux.zoom << ", roll: " << aux.roll
          << ", video mode: " << static_cast<int>(mode);
  }
  DeviceInfo info;
  const QString version = ext->GetDeviceInfo(info) ? QString::fromStdString(info.firmware_version) : QString();
  if (Helper::IsNewInterface(version) || aux.zoom <= 0) {
    set_video_mode_timer_->stop();
  } else if (current_video_mode_ == mode) {
    // The emit below runs OnSetZoom as a plain call on this thread, and that may sleep through its
    // retries. The reference is dropped first so that it does not keep the controller alive
    // meanwhile.
    ext.reset();
    emit toSetZoom(aux.zoom);
    set_video_mode_timer_->stop();
  } else {
    LLOGV << "video mode hasn`t changed from " << static_cast<int>(current_video_mode_) << " to "
          << static_cast<int>(mode) << " yet! should delay setting zoom.";
  }
}

void CameraMonitor::OnMovePanTilt(double pan_speed, double tilt_speed) {
  if (stopped_) return;
  const CameraControlRelativeInfo pan = RelativeAxis(pan_speed);
  const CameraControlRelativeInfo tilt = RelativeAxis(tilt_speed);
  for (int attempt = 0; attempt < kMonitorAttempts; ++attempt) {
    bool ok = false;
    {
      // Locked afresh for each attempt and released before the pause, so the camera can be closed
      // between tries. Once it is gone the command is dropped.
      auto ext = extend_controller_.lock();
      if (!ext) return;
      ok = ext->SetPanTiltRelative(pan, tilt);
    }
    if (ok) {
      LLOGV << "set pan speed : " << pan.speed << ", tilt speed : " << tilt.speed << ", p_value: " << pan.direction
            << ", t_value: " << tilt.direction;
      return;
    }
    RetryPause();
  }
  LLOGV << "failed to set pan or tilt relative";
}

void CameraMonitor::OnAddPanTilt(double pan_value, double tilt_value) {
  if (stopped_) return;
  const CameraControlRelativeInfo pan = RelativeAxis(pan_value);
  const CameraControlRelativeInfo tilt = RelativeAxis(tilt_value);
  auto ext = extend_controller_.lock();
  if (!ext) return;
  for (int attempt = 0; attempt < kMonitorAttempts; ++attempt) {
    if (ext->SetPanTiltRelative(pan, tilt)) {
      LLOGV << "set pan_speed: " << pan.speed << ", p_value: " << pan.direction << " -- tilt_speed: " << tilt.speed
            << ", t_value: " << tilt.direction;
      return;
    }
    RetryPause();
  }
  LLOGV << "failed to add pan tilt";
}

void CameraMonitor::OnSetPanTilt(long pan, long tilt) {
  if (stopped_) return;
  for (int attempt = 0; attempt < kMonitorAttempts; ++attempt) {
    bool ok = false;
    {
      auto ext = extend_controller_.lock();
      if (!ext) return;
      ok = ext->SetPanTiltAbsolute(static_cast<int>(pan), static_cast<int>(tilt));
    }
    if (ok) {
      LLOGV << "set pan : " << pan << " -- tilt : " << tilt;
      return;
    }
    RetryPause();
  }
  LLOGE << "failed to set pan tilt";
}

void CameraMonitor::OnSetZoom(long zoom) {
  if (stopped_) return;
  for (int attempt = 0; attempt < kMonitorAttempts; ++attempt) {
    auto controller = controller_.lock();
    if (!controller) continue;
    if (controller->SetZoomAbsolute(zoom)) {
      LLOGV << "set zoom : " << zoom;
      return;
    }
    // Released before sleeping, so that the pause does not prolong the controller's life.
    controller.reset();
    RetryPause();
  }
  LLOGE << "failed to set zoom: " << zoom;
}

void CameraMonitor::OnSetRoll(long roll) {
  if (stopped_) return;
  for (int attempt = 0; attempt < kMonitorAttempts; ++attempt) {
    auto controller = controller_.lock();
    if (!controller) continue;
    const int rc = controller->SetRollAbsoluteReturn(roll);
    // This call returns a status code, not a bool, so it has to be compared with the success
    // value.
    if (rc == kUVCReturnSuccess) {
      LLOGV << "set roll : " << roll;
      return;
    }
    controller.reset();
    RetryPause();
  }
  LLOGE << "failed to set roll";
}

}  // namespace Rureva
