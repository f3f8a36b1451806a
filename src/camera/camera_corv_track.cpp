// Tracked objects, target selection and the tracking area of the camera
// object.

#include <QtCore/QThread>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

// Turns the person boxes found in the camera picture into one tracking target for the camera.
// Boxes arrive in onGotRect(), which either picks a person itself or publishes the list for a
// choice. selectRect() then tests the point against the tracking area, sends it and, through
// OnTrackTargetSet(), asks for tracking mode. When SendSettingsFromWorker() holds, the same steps
// run as a chain of device requests whose replies carry on the work. video_mode_, next_video_mode_
// and getting_track_objs_ are the shared state that decides which step applies.
constexpr qint64 kAutoTrackRepeatMs = 501;
constexpr int kPreviewing = 4;

// One value for the whole process, so the repeat limit in OnTrackTargetSet() spans all camera
// objects.
std::atomic<qint64>& LastAutoTrackStartMs() {
  static std::atomic<qint64> value{0};
  return value;
}

// The returned pointers are borrowed: the shared_ptr list keeps ownership, and onGotRect() or
// onGotDrawRects() clears that list on the next result. Read the list again after a change signal
// instead of keeping pointers.
QList<DetectedRect*> RawRects(const std::vector<std::shared_ptr<DetectedRect>>& list) {
  QList<DetectedRect*> out;
  for (const auto& r : list) out.append(r.get());
  return out;
}

}  // namespace

QList<DetectedRect*> CameraCorv::rects() const { return RawRects(rects_); }
QList<DetectedRect*> CameraCorv::drawRects() const { return RawRects(draw_rects_); }

void CameraCorv::onGotRect(std::vector<UVCRect> objs) {
  rects_.clear();
  // While tracking, boxes are not offered for choice, so the list stays empty.
  if (video_mode_ == kVideoModeTracking) {
    emit rectsChanged();
    return;
  }
  if (AppSettings::Singleton()->printParams()) LLOGI << "get head Rects size: " << objs.size();
  // The hint shows only while a target is being looked for and this result holds nobody; the next
  // result with a person turns it off again.
  SetTrackNoFaceHint(getting_track_objs_ && video_mode_ == 0 && next_video_mode_ == 1 && objs.empty());
  if (objs.empty()) {
    emit rectsChanged();
    return;
  }
  if (video_mode_ == 0 && next_video_mode_ == 1) {
    const UVCRect* chosen = nullptr;
    if (objs.size() == 1) {
      chosen = &objs[0];
    } else if (main_window_) {
      // With a main window, several people are a choice for the user: publish the boxes and return
      // without sending a target.
      SetSelectingPerson(true);
      for (const UVCRect& r : objs) rects_.push_back(std::make_shared<DetectedRect>(r.x, r.y, r.width, r.height, 1));
      emit rectsChanged();
      return;
    } else {
      // Without a window, the largest area wins. A tie keeps the earlier box, and a box of zero
      // area is not chosen.
      float best = 0;
      for (const UVCRect& r : objs) {
        if (r.width * r.height > best) {
          best = r.width * r.height;
          chosen = &r;
        }
      }
    }
    if (chosen) {
      const UVCRect r = *chosen;
      // The box is given by its corner but selectRect() wants the centre: x 100, y 40, width 60,
      // height 80 becomes the point 130, 80.
      selectRect(0, r.x + r.width / 2, r.y + r.height / 2, r.width, r.height);
    }
  } else if (video_mode_ == kVideoModeAutoFraming) {
    SetSelectingPerson(false);
    for (const UVCRect& r : objs) rects_.push_back(std::make_shared<DetectedRect>(r.x, r.y, r.width, r.height, 0));
    emit rectsChanged();
    return;
  }
  SetSelectingPerson(false);
  emit rectsChanged();
}

void CameraCorv::onGotDrawRects(std::vector<DrawBoxInfo> objs) {
  draw_rects_.clear();
  if (AppSettings::Singleton()->printParams()) LLOGI << "get draw Rects size: " << objs.size();
  for (const DrawBoxInfo& b : objs) draw_rects_.push_back(std::make_shared<DetectedRect>(b.x, b.y, b.width, b.height, 0));
  emit drawRectsChanged();
}

void CameraCorv::setDrawTrackingRects(bool on) {
  draw_tracking_rects_ = on;
  if (CameraMonitor* monitor = monitor_.load()) monitor->setCheckDrawRects(on);
  // No further result need arrive after switching off, so the boxes already shown are dropped
  // here.
  if (!on) {
    draw_rects_.clear();
    emit drawRectsChanged();
  }
}

void CameraCorv::OnTrackTargetSet() {
  LLOGV << "set obj finished!";
  if (ShellHooks::PreviewState() == kPreviewing && video_mode_ != kVideoModeTracking) {
    if (CameraMonitor* monitor = monitor_.load()) monitor->SetCheckTrack(false);
    getting_track_objs_ = false;
  }
  const qint64 now = camera_clock::EpochMs();
  // A last start later than now is a clock set back since: it holds back
  // nothing, or tracking could not start for as long as the clock was moved.
  const qint64 last = LastAutoTrackStartMs().load();
  // With a last start at 10000, a target set at 10400 is held back (400 is below 501), while one
  // at 10501 starts tracking.
  if (next_video_mode_ == 1 && video_mode_ != kVideoModeTracking && (now < last || now - last >= kAutoTrackRepeatMs)) {
    setVideoModeToCamera(kVideoModeTracking);
    LastAutoTrackStartMs() = now;
  }
}

void CameraCorv::OnTrackTargetOutsideArea() {
  if (CameraMonitor* monitor = monitor_.load()) monitor->SetCheckTrack(false);
  emit trackingAreaExceeded();
  setVideoModeToCamera(kVideoModeNormal);
  getting_track_objs_ = false;
}

// Sends the centre of a chosen person to the camera. Outside tracking and auto framing, the point
// must lie in the tracking area first. Kind 2 instead moves the target to another head while
// tracking runs.
void CameraCorv::selectRect(int kind, float x, float y, float w, float h) {
  if (!uvc_extend_) return;
  if (SendSettingsFromWorker()) {
    SelectRectFromWorker(kind, x, y, w, h);
    return;
  }
  if (video_mode_ != kVideoModeTracking && video_mode_ != kVideoModeAutoFraming) {
    LLOGI << "selectRect uvc_rect: x: " << x << " y: " << y << " width: " << w << " height: " << h;
    UVCRect area{x, y, w, h};
    // point_only is true, so only x and y are tested; the width and height serve the log.
    if (!TrackAreaContainSelectedObj(area, true)) {
      OnTrackTargetOutsideArea();
    } else {
      UVCRect target{x, y, 0, 0};
      if (uvc_extend_->SetTrackObj(target)) {
        OnTrackTargetSet();
      } else {
        LLOGE << "cur video mode: " << video_mode_ << ", failed to select obj";
      }
    }
  }
  // A separate test, not an else: OnTrackTargetSet() above may have changed the mode, so
  // video_mode_ is read again.
  if (kind == 2 && video_mode_ == kVideoModeTracking) {
    LLOGI << "select person head";
    UVCRect target{x, y, 0, 0};
    if (!uvc_extend_->SetTrackObj(target)) LLOGE << "cur video mode: " << video_mode_ << ", failed to select obj";
  }
  SetSelectingPerson(false);
}

// selectRect with the camera's reads and commands on the device worker, in
// the same order: the tracking area is read (QTR3 only), the target set,
// then the mode changed; a head chosen in tracking mode is set last.
void CameraCorv::SelectRectFromWorker(int kind, float x, float y, float w, float h) {
  // Reads video_mode_ when called, not when created, so in the reply below it sees the mode as
  // OnTrackTargetSet() left it.
  auto select_head = [this, kind, x, y] {
    if (kind != 2 || video_mode_ != kVideoModeTracking) return;
    LLOGI << "select person head";
    const UVCRect target{x, y, 0, 0};
    PostToDevice([target](uvc::UVCCameraExtendController& ext) {
      if (!ext.SetTrackObj(target)) LLOGE << "failed to select obj in tracking mode";
    });
  };
  if (video_mode_ == kVideoModeTracking || video_mode_ == kVideoModeAutoFraming) {
    select_head();
    SetSelectingPerson(false);
    return;
  }
  LLOGI << "selectRect uvc_rect: x: " << x << " y: " << y << " width: " << w << " height: " << h;
  const UVCRect area{x, y, w, h};
  // Holds its values and select_head by copy, because it may run from a reply after this method
  // has returned.
  auto set_target = [this, x, y, select_head] {
    const UVCRect target{x, y, 0, 0};
    RequestFromDevice<bool>(
        this, [target](uvc::UVCCameraExtendController& ext) { return ext.SetTrackObj(target); },
        [this, select_head](bool set) {
          if (!set) {
            LLOGE << "cur video mode: " << video_mode_ << ", failed to select obj";
            return;
          }
          OnTrackTargetSet();
          select_head();
        });
  };
  if (!isQtr3()) {
    set_target();
  } else {
    struct AreaRead {
      bool read = false;
      TrackAreaInfo area;
    };
    RequestFromDevice<AreaRead>(
        this,
        [](uvc::UVCCameraExtendController& ext) {
          AreaRead r;
          r.read = ext.GetTrackAreaInfo(r.area);
          return r;
        },
        [this, area, set_target](AreaRead r) {
          // No record, or one switched off, limits nothing.
          if (r.read && r.area.enable && !TrackAreaContainSelectedObj(area, true, r.area)) {
            OnTrackTargetOutsideArea();
          } else {
            set_target();
          }
        });
  }
  SetSelectingPerson(false);
}

void CameraCorv::stopSelecting() {
  CameraMonitor* monitor = monitor_.load();
  // Without a monitor nothing is reset, not even the selecting flag.
  if (!monitor) return;
  SetSelectingPerson(false);
  monitor->SetCheckTrack(false);
  getting_track_objs_ = false;
  SetTrackNoFaceHint(false);
}

// -1: the list could not be read; else whether it held an object.
int CameraCorv::ReadTrackObjPresence(uvc::UVCCameraExtendController& ext, bool veyra) {
  std::vector<UVCRect> list;
  const bool ok = veyra ? ext.GetTrackObjLists(list) : ext.GetNewTrackObjLists(list);
  if (!ok) return -1;
  return list.empty() ? 0 : 1;
}

// Tells whether the camera sees a person to track. An unreadable list counts as a person, so only
// an empty list that was really read, or a missing controller, gives false.
bool CameraCorv::HasTrackObj(const std::function<bool()>& give_up) {
  if (!uvc_extend_) {
    LLOGE << "NULLPTR!!!";
    return false;
  }
  const bool veyra = uvc_extend_->GetPID() == 0x4C01;
  int presence = -1;
  CameraMonitor* monitor = monitor_.load();
  if (monitor == nullptr || QThread::currentThread() == monitor->thread()) {
    presence = ReadTrackObjPresence(*uvc_extend_, veyra);
  } else if (OnObjectThread() && SendSettingsFromWorker()) {
    // The interface never waits for the camera: it gets what the last read
    // found (a person, before any read, as when a read fails) and a fresh
    // read is asked for the next call.
    std::shared_ptr<std::atomic<int>> seen = track_obj_seen_;
    // The closure shares ownership of the value, so the worker can store its result without
    // touching this object.
    PostToDevice([seen, veyra](uvc::UVCCameraExtendController& ext) { seen->store(ReadTrackObjPresence(ext, veyra)); });
    presence = seen->load();
  } else {
    // Another thread (the colour picker's) waits for the read, which runs on
    // the device worker behind the camera's other requests, until it gives up.
    struct Answer {
      std::mutex mutex;
      std::condition_variable done;
      bool answered = false;
      int presence = -1;
    };
    // Shared by both sides: a caller that gives up leaves while the worker may still have to write
    // its answer.
    auto answer = std::make_shared<Answer>();
    std::shared_ptr<std::atomic<int>> seen = track_obj_seen_;
    RunOnDeviceWorker([answer, seen, veyra](uvc::UVCCameraExtendController* ext) {
      // Without a controller the answer is -1, yet it is still marked as answered, or the caller
      // would wait on. The last known result is left alone.
      const int read = ext ? ReadTrackObjPresence(*ext, veyra) : -1;
      if (ext) seen->store(read);
      std::lock_guard<std::mutex> lock(answer->mutex);
      answer->presence = read;
      answer->answered = true;
      answer->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(answer->mutex);
    // Testing the flag under the lock covers both an answer that came before the wait and a
    // spurious wakeup. The 10 ms limit lets give_up be asked again; without give_up, only an
    // answer ends the loop.
    while (!answer->answered) {
      if (give_up && give_up()) {
        LLOGI << "track obj list not read: the caller stopped waiting";
        break;
      }
      answer->done.wait_for(lock, std::chrono::milliseconds(10));
    }
    presence = answer->presence;
  }
  if (presence < 0) {
    LLOGI << "failed to get track obj list";
    return true;
  }
  if (presence > 0) {
    LLOGI << "track obj is not empty";
    return true;
  }
  LLOGI << "track obj is empty";
  return false;
}

bool CameraCorv::TrackAreaContainSelectedObj(const UVCRect& rect, bool point_only) {
  if (!isQtr3() || !uvc_extend_) return true;
  TrackAreaInfo area;
  if (!uvc_extend_->GetTrackAreaInfo(area) || !area.enable) return true;
  return TrackAreaContainSelectedObj(rect, point_only, area);
}

// Converts each point to a motor position and compares it with the stored limits, widened by a
// margin that shrinks as zoom grows. At zoom 2 the margin is 178.5, so a right limit of 1000
// accepts 1100; at zoom 4 it is 89.25 and 1100 is outside.
bool CameraCorv::TrackAreaContainSelectedObj(const UVCRect& rect, bool point_only, const TrackAreaInfo& area) const {
  std::vector<std::pair<double, double>> points;
  const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  if (point_only) {
    points.emplace_back(x, y);
  } else {
    // Here x and y are the centre: x 130 with width 60 gives corners at 100 and 160.
    points = {{x - w / 2, y - h / 2}, {x + w / 2, y - h / 2}, {x - w / 2, y + h / 2}, {x + w / 2, y + h / 2}};
  }
  // A zoom of zero or less counts as 1, which avoids dividing by zero.
  const double z = zoom() > 0 ? zoom() : 1.0;
  const double half_w = 357 / z;
  const double half_h = 284 / z;
  // The low 16 bits are read as a signed number: 0xFF38 becomes -200.
  const short yaw = static_cast<short>(last_aux_data_.tilt & 0xFFFF);
  const short pitch = static_cast<short>(last_aux_data_.pan & 0xFFFF);
  for (const auto& p : points) {
    short target_x = 0;
    short target_y = 0;
    if (Helper::FovPointToPos(yaw, pitch, static_cast<float>(p.first), static_cast<float>(p.second),
                              static_cast<uint8_t>(camera_rotate_), &target_x, &target_y, true) != 0) {
      // A failed conversion accepts the whole rectangle, without testing the points left.
      return true;
    }
    LLOGI << "center_pos_yaw: " << yaw << " center_pos_pitch: " << pitch << " point.x(): " << p.first
          << " point.y(): " << p.second << " camera_rotate_: " << camera_rotate_ << " target_x: " << target_x
          << " target_y: " << target_y;
    int base = 0;
    if (camera_rotate_ == 0 || camera_rotate_ == 2) {
      base = 0;
    } else if (camera_rotate_ == 1 || camera_rotate_ == 3) {
      // limits holds two sets of four: entries 0 to 3 serve rotations 0 and 2, entries 4 to 7
      // serve 1 and 3.
      base = 4;
    } else {
      continue;
    }
    const double left = area.limits[base + 0] - half_w;
    const double right = area.limits[base + 1] + half_w;
    const double top = area.limits[base + 2] + half_h;
    const double bottom = area.limits[base + 3] - half_h;
    LLOGW << "target out of range: target_x=" << target_x << " target_y=" << target_y << " left=" << left
          << " right=" << right << " bottom=" << bottom << " top=" << top;
    // The comparison is strict, so a point exactly on a border is outside, and one point outside
    // is enough to refuse.
    if (!(left < target_x && target_x < right && bottom < target_y && target_y < top)) return false;
  }
  return true;
}

}  // namespace Rureva
