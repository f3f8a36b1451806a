/*
 * Keeps a local copy of the camera's tracking-area record and turns its eight limits into four
 * screen margins for the current rotation. Work that needs the device is queued: an operation
 * sends its request, updates the local copy and emits signals in the reply, then calls done so
 * that the next one can start. Except when the page closes, a reply for a camera that is no longer
 * active leaves the record alone. Gimbal positions arrive outside the queue and supply the angle
 * that a new margin is taken from.
 */
#include "controller/track_area_surface.h"

#include <QtCore/QStringList>
#include <QtCore/QVariantList>

#include <memory>

#include "camera/camera_corv.h"
#include "controller/track_area_services.h"
#include "llog/llog.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

// Tenths of a degree in gimbal sense. Elements 0 to 3 serve the landscape rotations and 4 to 7 the
// portrait ones, so a reset reads as -100, 100, 30 and -30 degrees (left, right, top, bottom) at
// rotation 0 and as -30, 30, 45 and -45 at rotation 1.
constexpr int16_t kTrackAreaResetAngles[8] = {-1000, 1000, 300, -300, -450, 450, 300, -300};

// Mirror settings that opening the page switched off, kept with the camera
// they were switched off on, so closing restores that camera and no other.
struct TrackAreaMirrorRestore {
  // Weak, so remembering the settings does not keep a removed camera alive; once it is gone there
  // is nothing to restore.
  std::weak_ptr<CameraCorv> camera;
  bool mirror = false;
  bool vertical = false;
};

// A function-local static shared by all surfaces: opening the page overwrites it and closing
// clears it.
TrackAreaMirrorRestore& MirrorRestoreState() {
  static TrackAreaMirrorRestore state;
  return state;
}

// Null both without a camera and for a camera without the extension controller, so callers need
// only one test before they use the record.
std::shared_ptr<uvc::UVCCameraExtendController> TrackAreaExtOf(const std::shared_ptr<CameraCorv>& camera) {
  return camera ? camera->GetUVCExtCamera() : nullptr;
}

}  // namespace

TrackAreaSurface::TrackAreaSurface(QObject* parent) : QObject(parent) {}

TrackAreaSurface::~TrackAreaSurface() = default;

void TrackAreaSurface::setVideoSurface(QVideoSink* sink) {
  // The setters return early on an equal value so that a change signal means a real change and
  // bindings in the page do not run again for nothing.
  if (video_sink_ == sink) return;
  video_sink_ = sink;
  emit videoSurfaceChanged();
}

void TrackAreaSurface::setCameraRotate(int rotation) {
  if (rotation_ == rotation) return;
  rotation_ = rotation;
  emit cameraRotateChanged();
}

void TrackAreaSurface::setIsGuiding(bool guiding) {
  if (is_guiding_ == guiding) return;
  is_guiding_ = guiding;
  emit isGuidingChanged();
}

void TrackAreaSurface::setEditState(int state) {
  if (edit_state_ == state) return;
  edit_state_ = state;
  emit editStateChanged();
}

// --- screen geometry

int TrackAreaSurface::MarginTenths(Edge edge) const {
  // Each row lists left, right, top and bottom in screen sense. A half turn swaps and negates:
  // with limits -1000, 1000, 300, -300, rotation 2 takes left from -a[1] = -1000 and top from
  // -a[3] = 300. In portrait, screen left and right are limits on gimbal pitch, held in elements 6
  // and 7.
  const int16_t* a = record_.limits;
  switch (rotation_) {
    case 0: {
      const int v[4] = {a[0], a[1], a[2], a[3]};
      return v[edge];
    }
    case 1: {
      const int v[4] = {a[7], a[6], -a[4], -a[5]};
      return v[edge];
    }
    case 2: {
      const int v[4] = {-a[1], -a[0], -a[3], -a[2]};
      return v[edge];
    }
    case 3: {
      const int v[4] = {-a[6], -a[7], a[5], a[4]};
      return v[edge];
    }
    default:
      return 0;
  }
}

float TrackAreaSurface::leftMargin() const { return MarginTenths(kLeft) / 10.0f; }
float TrackAreaSurface::rightMargin() const { return MarginTenths(kRight) / 10.0f; }
float TrackAreaSurface::topMargin() const { return MarginTenths(kTop) / 10.0f; }
float TrackAreaSurface::bottomMargin() const { return MarginTenths(kBottom) / 10.0f; }

// Horizontal angle as seen on the screen, so in portrait it comes from gimbal pitch: at rotation 3
// a pitch of 200 reads as -20.0. The signs have to match those in MarginTenths, or position and
// margins could not be compared.
float TrackAreaSurface::currentYaw() const {
  switch (rotation_) {
    case 0: return cur_yaw_ / 10.0f;
    case 1: return cur_pitch_ / 10.0f;
    case 2: return -cur_yaw_ / 10.0f;
    case 3: return -cur_pitch_ / 10.0f;
    default: return 0.0f;
  }
}

float TrackAreaSurface::currentPitch() const {
  switch (rotation_) {
    case 0: return cur_pitch_ / 10.0f;
    case 1: return -cur_yaw_ / 10.0f;
    case 2: return -cur_pitch_ / 10.0f;
    case 3: return cur_yaw_ / 10.0f;
    default: return 0.0f;
  }
}

// The value passed in is ignored in all four setters. Writing the property means "take the present
// gimbal angle as this edge".
void TrackAreaSurface::setLeftMargin(float) { SetMargin(kLeft); }
void TrackAreaSurface::setRightMargin(float) { SetMargin(kRight); }
void TrackAreaSurface::setTopMargin(float) { SetMargin(kTop); }
void TrackAreaSurface::setBottomMargin(float) { SetMargin(kBottom); }

void TrackAreaSurface::SetMargin(Edge edge) {
  // The limit is where the gimbal stands now, even when the operation has
  // to wait for earlier ones.
  const float yaw = cur_yaw_;
  const float pitch = cur_pitch_;
  operations_.Run([this, edge, yaw, pitch](CameraOperationQueue::Done done) { SetMarginOp(edge, yaw, pitch, done); });
}

void TrackAreaSurface::SetMarginOp(Edge edge, float yaw, float pitch, const CameraOperationQueue::Done& done) {
  const bool portrait = rotation_ == 1 || rotation_ == 3;
  const bool horizontal = edge == kLeft || edge == kRight;
  // Picks the gimbal axis that moves the picture across this edge. From here p stays in gimbal
  // sense, which the record stores, and s is the same angle in screen sense, which can be compared
  // with MarginTenths.
  const float raw = horizontal ? (portrait ? pitch : yaw) : (portrait ? yaw : pitch);
  const int p = static_cast<int>(raw);
  const bool negate = horizontal ? (rotation_ == 2 || rotation_ == 3) : (rotation_ == 1 || rotation_ == 2);
  const int16_t s = static_cast<int16_t>(negate ? -p : p);
  static const Edge kOpposite[4] = {kRight, kLeft, kBottom, kTop};
  const int16_t o = static_cast<int16_t>(MarginTenths(kOpposite[edge]));
  bool refused = false;
  // Opposite edges must stay at least 100 tenths (10 degrees) apart. With the right edge at 300, a
  // left edge at 200 leaves 100 and is accepted, while 201 leaves 99 and is refused. Crossed edges
  // give a negative gap and are refused too.
  switch (edge) {
    case kLeft: refused = o - s <= 99; break;
    case kRight: refused = s - o <= 99; break;
    case kTop: refused = s - o <= 99; break;
    case kBottom: refused = o - s <= 99; break;
  }
  if (refused) {
    if (horizontal) {
      emit horizontalMarginToSmall();
    } else {
      emit verticalMarginToSmall();
    }
    // Refusal also ends the operation; without this call the operations queued behind it would go
    // on waiting.
    done();
    return;
  }
  // Element of the record that holds each screen edge, per rotation.
  static const int kSlot[4][4] = {
      {0, 1, 2, 3},  // rotation 0: left, right, top, bottom
      {7, 6, 4, 5},  // rotation 1
      {1, 0, 3, 2},  // rotation 2
      {6, 7, 5, 4},  // rotation 3
  };
  // Stores p rather than s, because MarginTenths applies the sign again when it reads. The slot
  // table has to mirror the rows there.
  if (rotation_ >= 0 && rotation_ <= 3) record_.limits[kSlot[rotation_][edge]] = static_cast<int16_t>(p);
  // Signal and report wait for the read-back, so after a successful one they carry the limits the
  // device returned.
  WriteAndReadBack([this, edge, done] {
    switch (edge) {
      case kLeft: emit leftMarginChanged(); break;
      case kRight: emit rightMarginChanged(); break;
      case kTop: emit topMarginChanged(); break;
      case kBottom: emit bottomMarginChanged(); break;
    }
    reportAreaTrackingOperationEvent(true);
    done();
  });
}

void TrackAreaSurface::EmitMarginSignals() {
  emit topMarginChanged();
  emit bottomMarginChanged();
  emit leftMarginChanged();
  emit rightMarginChanged();
}

// enterSettingPageChanged goes last, so a page that appears on it has already been told of the
// margins and the rotation.
void TrackAreaSurface::EmitPageSignals() {
  emit topMarginChanged();
  emit cameraRotateChanged();
  emit bottomMarginChanged();
  emit leftMarginChanged();
  emit rightMarginChanged();
  emit enterSettingPageChanged();
}

// --- page, switch and record

bool TrackAreaSurface::StillActive(const std::weak_ptr<CameraCorv>& camera) {
  // A destroyed camera locks to null, and the test on active keeps null from matching null.
  const auto active = TrackAreaServices::ActiveCamera();
  return active && active == camera.lock();
}

void TrackAreaSurface::setEnterSettingPage(bool enter) {
  operations_.Run([this, enter](CameraOperationQueue::Done done) { EnterSettingPageOp(enter, done); });
}

void TrackAreaSurface::EnterSettingPageOp(bool enter, const CameraOperationQueue::Done& done) {
  // Compared when the operation runs, not when it is queued. An open followed at once by a close
  // would otherwise see the page still closed and drop the close.
  if (enter == enter_setting_page_) return done();
  const auto camera = TrackAreaServices::ActiveCamera();
  if (!camera) {
    enter_setting_page_ = false;
    emit enterSettingPageChanged();
    return done();
  }
  if (!TrackAreaExtOf(camera)) {
    // The value has not changed, but the signal makes a page control that already flipped read the
    // real state again.
    emit enterSettingPageChanged();
    return done();
  }
  std::weak_ptr<CameraCorv> target = camera;
  if (enter) {
    camera->stopSelecting();
    camera->requestVideoModeToCamera(kVideoModeNormal, {});
    // Set without a signal here; EmitPageSignals announces it once the page really opens.
    rotation_ = camera->cameraRotate();
    struct Opened {
      bool read = false;
      bool written = false;
      TrackAreaInfo record;
    };
    // The device step runs on the camera's worker, so it takes no this and hands its findings back
    // in Opened. The record and the page state change in the reply.
    camera->RequestFromDevice<Opened>(
        this,
        [](uvc::UVCCameraExtendController& ext) {
          Opened o;
          o.read = ext.GetTrackAreaInfo(o.record);
          if (!o.read) return o;
          // The record just read goes back with only this flag changed, so the limits held by the
          // device survive the write.
          o.record.editing = true;
          o.written = ext.SetTrackAreaInfo(o.record);
          return o;
        },
        [this, target, done](Opened o) {
          // The record of a camera that is no longer active is not shown.
          const auto owner = target.lock();
          if (!owner || !StillActive(target)) return done();
          if (!o.read) {
            LLOGE << "failed to getTrackAreaInfo";
            return done();
          }
          record_ = o.record;
          enable_track_area_ = record_.enable;
          emit enableTrackAreaChanged();
          // Limits and switch are already updated here, but the page stays closed when the editing
          // flag could not be written.
          if (!o.written) {
            LLOGE << "failed to setTrackAreaInfo";
            return done();
          }
          auto& restore = MirrorRestoreState();
          // Cleared first, so flags from an earlier opening cannot switch on a mirror that was off
          // this time.
          restore = TrackAreaMirrorRestore();
          restore.camera = owner;
          if (owner->mirrorChecked()) {
            restore.mirror = true;
            owner->setMirrorChecked(false);
          }
          if (owner->verticallyMirrorChecked()) {
            restore.vertical = true;
            owner->setVerticallyMirrorChecked(false);
          }
          if (restore.mirror || restore.vertical) emit closeMirrorToast();
          enter_setting_page_ = true;
          EmitPageSignals();
          done();
        },
        done);
    return;
  }
  record_.editing = false;
  // A copy for the worker, which must not read record_ while this thread may be changing it.
  const TrackAreaInfo record = record_;
  camera->RequestFromDevice<bool>(
      this, [record](uvc::UVCCameraExtendController& ext) { return ext.SetTrackAreaInfo(record); },
      [this, done](bool written) {
        // The page closes whichever camera is active by now.
        if (!written) {
          LLOGE << "failed to setTrackAreaInfo";
          return done();
        }
        auto& restore = MirrorRestoreState();
        // Goes to the camera the mirrors were switched off on, even if another is active now, and
        // skips a mirror that has been switched on again meanwhile.
        if (const auto owner = restore.camera.lock()) {
          if (restore.mirror && !owner->mirrorChecked()) owner->setMirrorChecked(true);
          if (restore.vertical && !owner->verticallyMirrorChecked()) owner->setVerticallyMirrorChecked(true);
        }
        restore = TrackAreaMirrorRestore();
        enter_setting_page_ = false;
        EmitPageSignals();
        done();
      },
      done);
}

void TrackAreaSurface::setEnableTrackArea(bool on) {
  operations_.Run([this, on](CameraOperationQueue::Done done) {
    if (on == enable_track_area_) return done();
    const auto camera = TrackAreaServices::ActiveCamera();
    if (!TrackAreaExtOf(camera)) {
      emit enableTrackAreaChanged();
      return done();
    }
    record_.enable = on;
    const TrackAreaInfo record = record_;
    std::weak_ptr<CameraCorv> target = camera;
    camera->RequestFromDevice<bool>(
        this, [record](uvc::UVCCameraExtendController& ext) { return ext.SetTrackAreaInfo(record); },
        [this, target, on, done](bool written) {
          if (!StillActive(target)) return done();
          // The value the page reads changes only after a good write. The signal below goes out in
          // both cases, so a switch whose write failed returns to the old position.
          if (written) {
            enable_track_area_ = on;
          } else {
            LLOGE << "failed to set tracking area enable: " << on;
          }
          emit enableTrackAreaChanged();
          reportAreaTrackingOperationEvent(false);
          done();
        },
        done);
  });
}

void TrackAreaSurface::UpdateTrackAreaData() {
  operations_.Run([this](CameraOperationQueue::Done done) { WriteAndReadBack(done); });
}

// Runs inside a queued operation and does not queue itself. Callers pass their done through then,
// so each early exit has to call it, including those without a camera or with a reply that came
// too late.
void TrackAreaSurface::WriteAndReadBack(std::function<void()> then) {
  const auto camera = TrackAreaServices::ActiveCamera();
  if (!TrackAreaExtOf(camera)) return then();
  struct Written {
    bool written = false;
    bool read = false;
    TrackAreaInfo record;
  };
  const TrackAreaInfo record = record_;
  std::weak_ptr<CameraCorv> target = camera;
  camera->RequestFromDevice<Written>(
      this,
      [record](uvc::UVCCameraExtendController& ext) {
        Written w;
        w.written = ext.SetTrackAreaInfo(record);
        // Read only after a good write, so record_ takes over what the device holds rather than
        // what was sent.
        if (w.written) w.read = ext.GetTrackAreaInfo(w.record);
        return w;
      },
      [this, target, then](Written w) {
        if (!StillActive(target)) return then();
        if (!w.written) {
          LLOGE << "failed to setTrackAreaInfo";
        } else if (!w.read) {
          LLOGE << "failed to read the tracking area back";
        } else {
          record_ = w.record;
          EmitMarginSignals();
        }
        then();
      },
      then);
}

void TrackAreaSurface::resetTrackArea() {
  operations_.Run([this](CameraOperationQueue::Done done) {
    // Only the limits are replaced; the enable and editing flags of the record go back as they
    // were.
    for (int i = 0; i < 8; ++i) record_.limits[i] = kTrackAreaResetAngles[i];
    WriteAndReadBack(done);
  });
}

// --- gimbal position and edit guard

void TrackAreaSurface::onGetPTZFromCamera(int yaw, int pitch) {
  // While the page is closed the stored position stands still, so a margin is only as current as
  // the last notice received with the page open.
  if (!enter_setting_page_) return;
  int out_yaw = 0;
  int out_pitch = 0;
  // Past the bound the gimbal is steered back to the corrected angles. The reported position is
  // still stored below, since that is where the gimbal stands until it has moved.
  if (!canUpdatePTZPosition(yaw, pitch, out_yaw, out_pitch)) {
    emit reachTheThreshold();
    if (const auto camera = TrackAreaServices::ActiveCamera()) {
      camera->setPanTilt(static_cast<float>(out_yaw), static_cast<float>(out_pitch), false);
    }
  }
  const bool portrait = rotation_ == 1 || rotation_ == 3;
  if (static_cast<float>(yaw) != cur_yaw_) {
    cur_yaw_ = static_cast<float>(yaw);
    // In portrait a change of gimbal yaw is a vertical move on the screen, so the other signal is
    // the right one.
    if (portrait) {
      emit currentPitchChanged();
    } else {
      emit currentYawChanged();
    }
  }
  if (static_cast<float>(pitch) != cur_pitch_) {
    cur_pitch_ = static_cast<float>(pitch);
    if (portrait) {
      emit currentYawChanged();
    } else {
      emit currentPitchChanged();
    }
  }
}

bool TrackAreaSurface::canUpdatePTZPosition(int yaw, int pitch, int& outYaw, int& outPitch) const {
  // States 1 to 4 mean that the top, bottom, left or right edge is being moved, and each is held
  // 10 degrees from its opposite. With state 2, rotation 0 and a top margin of 30, a pitch of 250
  // is 25 degrees, above the allowed 20, so outPitch becomes 200 and the result is false. The out
  // values are left alone when the result is true.
  if (!enter_setting_page_ || edit_state_ < 1 || edit_state_ > 4) return true;
  float x = 0;
  float y = 0;
  switch (rotation_) {
    case 0: x = yaw / 10.0f; y = pitch / 10.0f; break;
    case 1: x = pitch / 10.0f; y = -yaw / 10.0f; break;
    case 2: x = -yaw / 10.0f; y = -pitch / 10.0f; break;
    case 3: x = -pitch / 10.0f; y = yaw / 10.0f; break;
    default: break;
  }
  switch (edit_state_) {
    case 1:
      if (bottomMargin() + 10 > y) {
        y = bottomMargin() + 10;
        break;
      }
      return true;
    case 2:
      if (y > topMargin() - 10) {
        y = topMargin() - 10;
        break;
      }
      return true;
    case 3:
      if (x > rightMargin() - 10) {
        x = rightMargin() - 10;
        break;
      }
      return true;
    // Only state 4 reaches this branch, because the guard at the top has let through nothing but 1
    // to 4.
    default:
      if (leftMargin() + 10 > x) {
        x = leftMargin() + 10;
        break;
      }
      return true;
  }
  // The inverse of the first switch, from screen degrees back to gimbal tenths; a sign changed in
  // one must be changed in the other, or the gimbal would be sent the wrong way.
  switch (rotation_) {
    case 0: outYaw = static_cast<int>(10 * x); outPitch = static_cast<int>(10 * y); break;
    case 1: outYaw = static_cast<int>(-10 * y); outPitch = static_cast<int>(10 * x); break;
    case 2: outYaw = static_cast<int>(-10 * x); outPitch = static_cast<int>(-10 * y); break;
    case 3: outYaw = static_cast<int>(10 * y); outPitch = static_cast<int>(-10 * x); break;
    default: break;
  }
  return false;
}

// --- camera notices

void TrackAreaSurface::onCameraChanged() {
  operations_.Run([this](CameraOperationQueue::Done done) {
    const auto camera = TrackAreaServices::ActiveCamera();
    if (!camera || !camera->isQtr3()) return done();
    // Dropping the old connections first keeps a repeated notice for the same camera from calling
    // the slots twice.
    disconnect(camera.get(), nullptr, this, nullptr);
    connect(camera.get(), &CameraCorv::cameraRotateChanged, this, &TrackAreaSurface::onCameraRotatedChanged);
    connect(camera.get(), &CameraCorv::trackAreaStatusExceptionChanged, this,
            &TrackAreaSurface::onTrackAreaStatusExceptionChanged);
    if (!camera->GetUVCExtCamera()) {
      emit enableTrackAreaChanged();
      EmitMarginSignals();
      return done();
    }
    struct Read {
      bool read = false;
      TrackAreaInfo record;
    };
    std::weak_ptr<CameraCorv> target = camera;
    camera->RequestFromDevice<Read>(
        this,
        [](uvc::UVCCameraExtendController& ext) {
          Read r;
          r.read = ext.GetTrackAreaInfo(r.record);
          return r;
        },
        [this, target, done](Read r) {
          if (!StillActive(target)) return done();
          if (!r.read) {
            LLOGE << "failed to getTrackAreaInfo";
            return done();
          }
          record_ = r.record;
          enable_track_area_ = record_.enable;
          emit enableTrackAreaChanged();
          EmitMarginSignals();
          done();
        },
        done);
  });
}

void TrackAreaSurface::onCameraRotatedChanged() {
  const auto camera = TrackAreaServices::ActiveCamera();
  if (!camera) return;
  const int rotation = camera->cameraRotate();
  if (rotation != rotation_) {
    rotation_ = rotation;
    emit cameraRotateChanged();
  }
  // Margins are worked out from the rotation on each read, so a turn needs signals but no device
  // access, and therefore no place in the queue.
  EmitMarginSignals();
}

void TrackAreaSurface::onTrackAreaStatusExceptionChanged() {
  operations_.Run([this](CameraOperationQueue::Done done) {
    const auto camera = TrackAreaServices::ActiveCamera();
    if (!TrackAreaExtOf(camera)) return done();
    struct Acknowledged {
      bool read = false;
      bool written = false;
      TrackAreaInfo record;
      int status = 0;
    };
    std::weak_ptr<CameraCorv> target = camera;
    camera->RequestFromDevice<Acknowledged>(
        this,
        [](uvc::UVCCameraExtendController& ext) {
          Acknowledged a;
          a.read = ext.GetTrackAreaInfo(a.record);
          if (!a.read) return a;
          // The status is saved before the byte is cleared, because the record that goes back to
          // the camera carries zero as the acknowledgement. Only a nonzero status is announced,
          // even if that write failed.
          a.status = a.record.area_byte;
          a.record.area_byte = 0;
          a.written = ext.SetTrackAreaInfo(a.record);
          return a;
        },
        [this, target, done](Acknowledged a) {
          if (!StillActive(target)) return done();
          if (!a.read) {
            LLOGE << "failed to getTrackAreaInfo";
            return done();
          }
          record_ = a.record;
          if (a.status != 0) emit statusExceptionChanged(a.status);
          if (!a.written) LLOGE << "failed to setTrackAreaInfo";
          done();
        },
        done);
  });
}

// --- frames and analytics

void TrackAreaSurface::onProcessVideoFrame(QVideoFrame frame) {
  // Nothing is shown while the tracking area is switched off.
  if (!frame.isValid() || !enable_track_area_) return;
  // With the page closed an empty frame replaces the last picture, which would otherwise stay on
  // the sink.
  if (enter_setting_page_) {
    if (video_sink_) video_sink_->setVideoFrame(frame);
  } else if (video_sink_) {
    video_sink_->setVideoFrame(QVideoFrame());
  }
}

void TrackAreaSurface::stop() {
  if (video_sink_) video_sink_->setVideoFrame(QVideoFrame());
}

void TrackAreaSurface::reportAreaTrackingOperationEvent(bool adjust) {
  // The margins travel as one string in the order left, right, top, bottom with six decimals, for
  // example "-100.000000,100.000000,30.000000,-30.000000" after a reset at rotation 0.
  QStringList parts;
  for (float margin : {leftMargin(), rightMargin(), topMargin(), bottomMargin()}) {
    parts << QString::number(static_cast<double>(margin), 'f', 6);
  }
  const QString action = adjust ? QStringLiteral("adjust")
                                : (enable_track_area_ ? QStringLiteral("enable") : QStringLiteral("disable"));
  const QString status = enable_track_area_ ? QStringLiteral("true") : QStringLiteral("false");
  ShellHooks::ReportEvent(QStringLiteral("ReportAreaTrackingOperationEvent"),
                          QVariantList{action, status, parts.join(QLatin1Char(','))});
}

}  // namespace Rureva
