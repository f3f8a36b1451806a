/*
 * Runs the editing of forbidden tracking areas: camera records are loaded into the model, edits
 * and strip drags become model changes and gimbal moves, and a gimbal sweep yields the panorama.
 * Page changes and area edits queue in operations_, and each calls done once its device answer is
 * in, so the next starts from settled state; the helpers ending in Then carry that continuation.
 * Device replies are taken only while their camera is still active. The sweep has its own thread,
 * works from a PanoRun snapshot, and shares the position, image state and image path with this
 * object.
 */
#include "controller/track_forbidden_area_surface.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtCore/QMutexLocker>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/camera_corv.h"
#include "controller/elastic_blender_interface.h"
#include "controller/track_area_services.h"
#include "llog/llog.h"

namespace Rureva {

namespace {

// The selection box's left edge travels 0..420 over the strip, which spans
// pan -1370..+1370 tenths of a degree.
double ForbiddenSelectionFromPan(int pan, bool mirror) {
  // The cast drops the fraction before mirroring, so results are whole numbers: pan 10 gives 1380
  // / 2740 * 420 = 211.5, hence 211, or 209 when mirrored.
  double x = static_cast<int>((pan + 1370) / 2740.0 * 420.0);
  if (mirror) x = 420.0 - x;
  return x;
}

// Inverse of ForbiddenSelectionFromPan, up to rounding: x = 211 gives 1376.5 - 1370 = 6.5, hence
// pan 6, where pan 10 had produced 211. The cast cuts towards zero. Callers that need the exact
// pan must keep it rather than derive it again from x.
int ForbiddenPanFromSelection(double x, bool mirror) {
  const double xp = mirror ? 420.0 - x : x;
  return static_cast<int>(xp / 420.0 * 2740.0 - 1370.0);
}

// False for a null camera as well as for one without the extension controller, so callers may
// dereference the camera after a true result.
bool ForbiddenCameraHasExt(const std::shared_ptr<CameraCorv>& camera) {
  return camera && camera->GetUVCExtCamera() != nullptr;
}

// Returns true only when the finished image stands at `path`. Each failure after encoding began
// also removes the temporary file, so no hidden leftovers gather in the folder.
bool SaveMatToJpegFile(const QString& path, const cv::Mat& image) {
  if (path.isEmpty()) {
    LLOGE << "failed to save pano image: empty path";
    return false;
  }
  if (image.data == nullptr || image.dims == 0 || image.total() == 0) {
    LLOGE << "failed to save pano image: empty mat";
    return false;
  }
  const QFileInfo info(path);
  const QDir folder = info.absoluteDir();
  // mkpath creates missing parent folders too, and imwrite creates none, so this has to come
  // before the encoding.
  if (!folder.exists() && !QDir().mkpath(folder.absolutePath())) {
    LLOGE << "failed to create pano image directory: " << folder.absolutePath().toStdString();
    return false;
  }
  // Written under a temporary name (still ending ".jpg", which selects the
  // encoder) and moved into place, so a crash never leaves half an image.
  const QString temp = info.absolutePath() + QStringLiteral("/.") + info.completeBaseName() +
                       QStringLiteral(".tmp.jpg");
  // imwrite reports trouble in two ways, by returning false and by throwing cv::Exception, and
  // both must end as a plain false here.
  try {
    if (!cv::imwrite(temp.toLocal8Bit().toStdString(), image)) {
      LLOGE << "cv::imwrite returned false, path: " << path.toStdString();
      QFile::remove(temp);
      return false;
    }
  } catch (const cv::Exception& e) {
    LLOGE << "cv::imwrite exception, path: " << path.toStdString() << ", error: " << e.what();
    QFile::remove(temp);
    return false;
  }
  // QFile::rename does not overwrite an existing file, so an older image has to be removed before
  // the new one can take its name.
  if (QFile::exists(path) && !QFile::remove(path)) {
    LLOGE << "Failed to remove existing file: " << path.toStdString();
    QFile::remove(temp);
    return false;
  }
  if (!QFile::rename(temp, path)) {
    LLOGE << "Failed to rename temp file from " << temp.toStdString() << " to " << path.toStdString();
    QFile::remove(temp);
    return false;
  }
  return true;
}

}  // namespace

// The model is a child of this object and is deleted with it. The meta types are registered so
// that their values can travel through queued signals and properties.
TrackForbiddenAreaSurface::TrackForbiddenAreaSurface(QObject* parent)
    : QObject(parent), model_(new TrackFirboiddenAreaModel(this)) {
  qRegisterMetaType<TrackFirboiddenAreaModel*>("TrackFirboiddenAreaModel*");
  qRegisterMetaType<PanoImageState>("PanoImageState");
  connect(this, &TrackForbiddenAreaSurface::previewResChanged, this, &TrackForbiddenAreaSurface::onPreviewResChanged);
}

// The worker captures `this`, and destroying a std::thread that is still joinable terminates the
// program, so the run is told to stop and then waited for before the members go.
TrackForbiddenAreaSurface::~TrackForbiddenAreaSurface() {
  stop_pano_generate_ = true;
  JoinWorker();
  const PanoImageState state = pano_image_state_.load();
  if (state != None && state != Success) setPanoImageState(None);
}

// Blocks until the worker has ended; it does not ask it to stop. Without a started thread, or
// after an earlier join, it does nothing, so it can be called repeatedly.
void TrackForbiddenAreaSurface::JoinWorker() {
  if (pano_generate_thread_.joinable()) pano_generate_thread_.join();
}

void TrackForbiddenAreaSurface::setVideoSurface(QVideoSink* sink) {
  if (video_sink_ == sink) return;
  video_sink_ = sink;
  emit videoSurfaceChanged();
}

// Called from the sweep's thread as well as from the object's own, and the signal is emitted on
// the calling thread. The atomic exchange both stores the state and tells whether it changed, so
// two threads setting the same state announce it once.
void TrackForbiddenAreaSurface::setPanoImageState(PanoImageState state) {
  if (pano_image_state_.exchange(state) == state) return;
  emit panoImageStateChanged();
}

void TrackForbiddenAreaSurface::setErrInfo(const QString& text) {
  if (err_info_ == text) return;
  err_info_ = text;
  emit errInfoChanged();
}

// The lock is needed because SavePanoImage replaces the path from the sweep's thread.
QUrl TrackForbiddenAreaSurface::panoImageUrl() const {
  QMutexLocker lock(&pano_image_path_mutex_);
  return QUrl::fromLocalFile(pano_image_path_);
}

void TrackForbiddenAreaSurface::setPanoImageUrl(const QUrl& url) {
  const QString path = url.toLocalFile();
  {
    QMutexLocker lock(&pano_image_path_mutex_);
    if (pano_image_path_ == path) return;
    pano_image_path_ = path;
  }
  // Emitted after the lock's scope has closed: a directly connected handler that reads
  // panoImageUrl() takes the same non-recursive mutex and would otherwise deadlock.
  emit panoImageUrlChanged();
}

void TrackForbiddenAreaSurface::setTrackForboddenCurID(int id) {
  if (cur_id_ == id) return;
  cur_id_ = id;
  emit trackForboddenCurIDChanged();
}

// --- gimbal position

bool TrackForbiddenAreaSurface::GetPTZOf(CameraCorv* camera, int& pan, int& tilt, int& zoom, short& fourth,
                                         VideoMode& mode) {
  // Reads the device directly on the calling thread, which suits the sweep. The outputs are
  // written only after a successful read, so on false the caller's values are unchanged.
  if (camera == nullptr) return false;
  auto ext = camera->GetUVCExtCamera();
  if (!ext) return false;
  VideoMode read_mode = kVideoModeNormal;
  VideoModeAuxiliaryData aux;
  if (!ext->GetVideoMode(read_mode, aux)) {
    LLOGE << "failed to get video mode from uvc_extend";
    return false;
  }
  mode = read_mode;
  // The record keeps the yaw (the pan angle) in its `tilt` field and the
  // pitch in its `pan` field, as the camera lays them out.
  pan = aux.tilt;
  tilt = aux.pan;
  zoom = aux.zoom;
  fourth = aux.hostpitch;
  return true;
}

// Counterpart of GetPTZOf with the same crossing of fields: the pan angle goes into `tilt` and the
// tilt angle into `pan`. Both functions must keep the same crossing, or restoring a saved position
// would swap the axes.
bool TrackForbiddenAreaSurface::SetPTZOf(CameraCorv* camera, int pan, int tilt, int zoom, short fourth,
                                         VideoMode mode) {
  if (camera == nullptr) return false;
  auto ext = camera->GetUVCExtCamera();
  if (!ext) return false;
  VideoModeAuxiliaryData aux;
  aux.tilt = pan;
  aux.pan = tilt;
  aux.zoom = static_cast<int16_t>(zoom);
  aux.hostpitch = fourth;
  const bool ok = ext->SetVideoMode(mode, aux);
  if (!ok) LLOGE << "failed to set video mode with ptz: pan=" << pan << ", tilt=" << tilt << ", zoom=" << zoom;
  return ok;
}

bool TrackForbiddenAreaSurface::GetCurrentPTZInfo(int& pan, int& tilt, int& zoom, short& fourth, VideoMode& mode) {
  const auto camera = TrackAreaServices::ActiveCamera();
  return GetPTZOf(camera.get(), pan, tilt, zoom, fourth, mode);
}

bool TrackForbiddenAreaSurface::SetCurrentPTZInfo(int pan, int tilt, int zoom, short fourth, VideoMode mode) {
  const auto camera = TrackAreaServices::ActiveCamera();
  return SetPTZOf(camera.get(), pan, tilt, zoom, fourth, mode);
}

// Picks the stored variant that matches the current mirroring: mirrored but not flipped gives
// "<prefix>_1_0.jpg". An empty prefix yields an empty name, which callers test before touching the
// disk.
QString TrackForbiddenAreaSurface::PanoImageName() const {
  const QString prefix = model_->GetPanoImagePath();
  if (prefix.isEmpty()) return QString();
  // The form of arg() with several arguments substitutes in a single pass, so a percent sign
  // inside the prefix is not taken for a placeholder.
  return QStringLiteral("%1_%2_%3%4")
      .arg(prefix, mirror_ ? QStringLiteral("1") : QStringLiteral("0"),
           vertical_mirror_ ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral(".jpg"));
}

// --- camera requests

namespace {

// The gimbal position as GetPTZOf reads it, on the device worker.
struct ForbiddenPosition {
  // Stays false when the device read failed; the other fields then hold defaults and must not be
  // used as a position.
  bool read = false;
  int pan = 0;
  int tilt = 0;
  int zoom = 0;
  short fourth = 0;
  VideoMode mode = kVideoModeNormal;
};

// The variant for use inside a device request: it gets the controller from the request and returns
// a value, so nothing of the surface object is touched on the device worker.
ForbiddenPosition ForbiddenReadPosition(uvc::UVCCameraExtendController& ext) {
  ForbiddenPosition p;
  VideoModeAuxiliaryData aux;
  if (!ext.GetVideoMode(p.mode, aux)) {
    LLOGE << "failed to get video mode from uvc_extend";
    LLOGE << "failed to get current ptz info";
    return p;
  }
  p.read = true;
  p.pan = aux.tilt;
  p.tilt = aux.pan;
  p.zoom = aux.zoom;
  p.fourth = aux.hostpitch;
  return p;
}

bool ForbiddenSetPosition(uvc::UVCCameraExtendController& ext, int pan, int tilt, int zoom, short fourth,
                          VideoMode mode) {
  VideoModeAuxiliaryData aux;
  aux.tilt = pan;
  aux.pan = tilt;
  aux.zoom = static_cast<int16_t>(zoom);
  aux.hostpitch = fourth;
  const bool ok = ext.SetVideoMode(mode, aux);
  if (!ok) LLOGE << "failed to set video mode with ptz: pan=" << pan << ", tilt=" << tilt << ", zoom=" << zoom;
  return ok;
}

// To be asked when a device reply arrives, as the active camera may have changed meanwhile. The
// test for a non-null active camera matters: with no active camera and an expired target, both
// sides would be null and compare equal.
bool ForbiddenStillActive(const std::weak_ptr<CameraCorv>& camera) {
  const auto active = TrackAreaServices::ActiveCamera();
  return active && active == camera.lock();
}

}  // namespace

// Calls `then` on each path: at once without a usable camera, otherwise from the reply or the
// failure callback. Callers rely on this, because `then` usually leads to the done of the
// operation queue, and a dropped call would hold up the operations behind it. On true, the
// position fields have just been refreshed.
void TrackForbiddenAreaSurface::ReadPositionThen(std::function<void(bool read, VideoMode mode)> then) {
  const auto camera = TrackAreaServices::ActiveCamera();
  if (!ForbiddenCameraHasExt(camera)) {
    LLOGE << "failed to get current ptz info";
    then(false, kVideoModeNormal);
    return;
  }
  std::weak_ptr<CameraCorv> target = camera;
  camera->RequestFromDevice<ForbiddenPosition>(
      this, [](uvc::UVCCameraExtendController& ext) { return ForbiddenReadPosition(ext); },
      [this, target, then](ForbiddenPosition p) {
        // A position of a camera that is no longer active is not taken.
        if (!p.read || !ForbiddenStillActive(target)) return then(false, kVideoModeNormal);
        AdoptPosition(p.pan, p.tilt, p.zoom, p.fourth);
        then(true, p.mode);
      },
      [then] { then(false, kVideoModeNormal); });
}

// The sweep thread loads some of these fields while this thread stores them. They are stored one
// by one, so a reader on the other thread may see a new pan beside an old tilt.
void TrackForbiddenAreaSurface::AdoptPosition(int pan, int tilt, int zoom, short fourth) {
  pan_ = pan;
  tilt_ = tilt;
  zoom_ = zoom;
  fourth_ = fourth;
}

// --- settings page

void TrackForbiddenAreaSurface::setEnterSettingPage(bool enter) {
  operations_.Run([this, enter](CameraOperationQueue::Done done) { EnterSettingPageOp(enter, done); });
}

// Entering loads the model, puts the camera into its setting mode and then takes over its on/off
// state; leaving writes the areas back. A repeated request for the present state ends without
// signals or camera traffic.
void TrackForbiddenAreaSurface::EnterSettingPageOp(bool enter, const CameraOperationQueue::Done& done) {
  if (enter == enter_setting_page_) return done();
  // Set before the device answers, so onProcessVideoFrame starts or stops showing the preview at
  // once, whatever becomes of the camera requests.
  enter_setting_page_ = enter;
  const auto camera = TrackAreaServices::ActiveCamera();
  const bool has_ext = ForbiddenCameraHasExt(camera);
  // The page's last step, whatever came before it.
  auto finish = [this, done] {
    // The signals go out even when the read fails, so listeners learn of the page change in either
    // case; only the selection's place then keeps its old value. Pan 0 puts it at 1370 / 2740 *
    // 420 = 210, the middle of the strip.
    ReadPositionThen([this, done](bool read, VideoMode) {
      if (read) move_select_pano_image_x_ = static_cast<float>((pan_ + 1370) / 2740.0 * 420.0);
      emit enterSettingPageChanged();
      emit moveSelectPanoImageChanged();
      done();
    });
  };
  if (enter) {
    if (!has_ext) return finish();
    // These must be fetched before UpdateModelDataThen, which uses the mirror flags to choose the
    // panorama file and passes all three to the model.
    mirror_ = camera->mirrorChecked();
    vertical_mirror_ = camera->verticallyMirrorChecked();
    rotation_ = camera->cameraRotate();
    std::weak_ptr<CameraCorv> target = camera;
    UpdateModelDataThen([this, target, finish] {
      const auto entered = target.lock();
      if (!entered) return finish();
      struct Entered {
        bool status_read = false;
        bool forbidden_on = false;
      };
      entered->RequestFromDevice<Entered>(
          this,
          [](uvc::UVCCameraExtendController& ext) {
            // The setting mode is entered before the status is queried, within one device request.
            // A function absent from the status map counts as off.
            ext.EnterTrackForbiddenAreaSetting();
            Entered e;
            std::map<ExtendFuction, bool> status;
            e.status_read = ext.GetExtendFuncStatus(status);
            if (e.status_read) {
              const auto it = status.find(kExtendTrackForbiddenArea);
              e.forbidden_on = it != status.end() && it->second;
            }
            return e;
          },
          [this, finish](Entered e) {
            if (!e.status_read) return finish();
            // The camera's own state wins on entry. If it equals enable_forbidden_area_, this goes
            // straight to finish; otherwise the switch is sent and the field follows once the
            // device accepts it.
            SetEnableForbiddenAreaThen(e.forbidden_on, finish);
          },
          finish);
    });
    return;
  }
  if (!has_ext) return finish();
  // The sweep is only asked to stop here, not joined, so leaving the page does not block on it.
  // While its thread is joinable the state is left to the run and its finishing notice; without a
  // thread an unfinished state is cleared here.
  stop_pano_generate_ = true;
  const PanoImageState state = pano_image_state_.load();
  if (!pano_generate_thread_.joinable() && state != None && state != Success) setPanoImageState(None);
  FinishExitThen(finish);
}

void TrackForbiddenAreaSurface::FinishExitSettingPage() {
  operations_.Run([this](CameraOperationQueue::Done done) { FinishExitThen(done); });
}

// Writes the areas, leaves the setting mode and sends the on/off state, in that order and in one
// device request. A failed step is logged and the next is still tried, so a refused write does not
// keep the camera in setting mode.
void TrackForbiddenAreaSurface::FinishExitThen(std::function<void()> then) {
  const auto camera = TrackAreaServices::ActiveCamera();
  if (!ForbiddenCameraHasExt(camera)) return then();
  // Guards the camera's stored areas: when the load failed, the model does not reflect them, and
  // writing it back would replace them with an empty or outdated list.
  const bool write_records = model_loaded_;
  std::vector<ForbiddenAreaInfo_s> records;
  if (write_records) {
    // Records and switch state are copied here because the request's function runs on the device
    // worker, where the model and the fields of this object must not be read.
    records = model_->GetForbiddenAreaInfos();
  } else {
    LLOGE << "skip writing forbidden area: model was never loaded from camera";
  }
  const bool on = enable_forbidden_area_;
  camera->RequestFromDevice<bool>(
      this,
      [write_records, records, on](uvc::UVCCameraExtendController& ext) {
        if (write_records && !ext.SetTrackForbiddenArea(records)) {
          LLOGE << "failed to set forbidden area infos, count: " << records.size();
        }
        if (!ext.ExitTrackForbiddenAreaSetting()) LLOGE << "failed to  ExitTrackForbiddenAreaSetting";
        bool value = on;
        if (!ext.EnableTrackForbiddenArea(value)) LLOGE << "failed to  setEnableForbiddenArea: " << on;
        return true;
      },
      [then](bool) { then(); }, then);
}

void TrackForbiddenAreaSurface::setEnableForbiddenArea(bool on) {
  operations_.Run([this, on](CameraOperationQueue::Done done) { SetEnableForbiddenAreaThen(on, done); });
}

// The field changes only when the device accepted the switch and its camera is still active. The
// signal is also emitted when the field was kept, so a bound control that already flipped can
// return to the real value.
void TrackForbiddenAreaSurface::SetEnableForbiddenAreaThen(bool on, std::function<void()> then) {
  if (on == enable_forbidden_area_) return then();
  const auto camera = TrackAreaServices::ActiveCamera();
  if (!ForbiddenCameraHasExt(camera)) {
    emit enableForbiddenAreaChanged();
    return then();
  }
  std::weak_ptr<CameraCorv> target = camera;
  camera->RequestFromDevice<bool>(
      this,
      [on](uvc::UVCCameraExtendController& ext) {
        bool value = on;
        if (ext.EnableTrackForbiddenArea(value)) return true;
        LLOGE << "failed to  setEnableForbiddenArea: " << on;
        return false;
      },
      [this, target, on, then](bool switched) {
        if (switched && ForbiddenStillActive(target)) enable_forbidden_area_ = on;
        emit enableForbiddenAreaChanged();
        then();
      },
      then);
}

void TrackForbiddenAreaSurface::UpdateModelData() {
  operations_.Run([this](CameraOperationQueue::Done done) { UpdateModelDataThen(done); });
}

// Finds the stored panorama first, then reads areas and position from the camera. model_loaded_ is
// false from the start and becomes true only when both reads succeeded for the still active
// camera; FinishExitThen depends on that.
void TrackForbiddenAreaSurface::UpdateModelDataThen(std::function<void()> then) {
  model_loaded_ = false;
  const auto camera = TrackAreaServices::ActiveCamera();
  if (!camera || !camera->supportAreaTrack()) return then();
  const QString image = PanoImageName();
  // A folder or other non-file in the image's place is no panorama.
  if (!image.isEmpty() && QFileInfo(image).isFile()) {
    // The angle maps are refreshed before the records arrive, as they are what places the areas on
    // the strip.
    model_->UpdatePanoMap();
    setPanoImageUrl(QUrl::fromLocalFile(image));
    setPanoImageState(Success);
  } else {
    setPanoImageUrl(QUrl::fromLocalFile(QString()));
    setPanoImageState(None);
  }
  if (!camera->GetUVCExtCamera()) {
    emit trackForboddenCurCountChanged();
    return then();
  }
  struct Loaded {
    bool records_read = false;
    std::vector<ForbiddenAreaInfo_s> records;
    ForbiddenPosition position;
  };
  std::weak_ptr<CameraCorv> target = camera;
  camera->RequestFromDevice<Loaded>(
      this,
      [](uvc::UVCCameraExtendController& ext) {
        Loaded l;
        // Areas and position are read in the same request, so the preview rectangles are worked
        // out from the pose that belongs to this load. Without the records the position is not
        // asked for, and its `read` stays false.
        l.records_read = ext.GetTrackForbiddenArea(l.records);
        if (!l.records_read) {
          LLOGE << "failed to get track forbidden area infos";
          return l;
        }
        l.position = ForbiddenReadPosition(ext);
        return l;
      },
      [this, target, then](Loaded l) {
        // On this path the model keeps its former rows and model_loaded_ stays false, so those
        // rows are not written to the camera on leaving.
        if (!l.records_read || !l.position.read || !ForbiddenStillActive(target)) return then();
        const ForbiddenPosition& p = l.position;
        AdoptPosition(p.pan, p.tilt, p.zoom, p.fourth);
        model_->UpdateModelData(l.records, pan_, tilt_, mirror_, vertical_mirror_, rotation_);
        model_loaded_ = true;
        emit trackForboddenCurCountChanged();
        then();
      },
      then);
}

// --- area edits

void TrackForbiddenAreaSurface::addForiddenArea(QRect rect) {
  operations_.Run([this, rect](CameraOperationQueue::Done done) {
    // QRect::right() is left + width - 1, so the 1 restores the true width. The result is a centre
    // and a size as fractions of the setting window: left 53 and width 106 give centre 106, hence
    // x = 0.2 and width = 0.2 of 530.
    const double w = rect.right() - rect.left() + 1;
    const double h = rect.bottom() - rect.top() + 1;
    const double cx = rect.left() + w / 2;
    const double cy = rect.top() + h / 2;
    LLOGI << "addForiddenArea rect: x: " << cx << " y: " << cy << " width: " << w << " height: " << h;
    const double ws = model_->GetSettingWindowWidth();
    const double hs = model_->GetSettingWindowHeight();
    UVCRect normalised;
    normalised.x = static_cast<float>(cx / ws);
    normalised.y = static_cast<float>(cy / hs);
    normalised.width = static_cast<float>(w / ws);
    normalised.height = static_cast<float>(h / hs);
    LLOGI << "addForiddenArea uvc_rect: x: " << normalised.x << " y: " << normalised.y
          << " width: " << normalised.width << " height: " << normalised.height;
    const auto camera = TrackAreaServices::ActiveCamera();
    if (!ForbiddenCameraHasExt(camera)) return done();
    // The second read is the one the camera's own containment test makes.
    struct Areas {
      bool read = false;
      TrackAreaInfo info;
      bool area_read = false;
      TrackAreaInfo area;
    };
    const bool qtr3 = camera->isQtr3();
    std::weak_ptr<CameraCorv> target = camera;
    camera->RequestFromDevice<Areas>(
        this,
        [qtr3](uvc::UVCCameraExtendController& ext) {
          Areas a;
          a.read = ext.GetTrackAreaInfo(a.info);
          if (a.read && a.info.enable && qtr3) a.area_read = ext.GetTrackAreaInfo(a.area);
          return a;
        },
        [this, target, rect, normalised, qtr3, done](Areas a) {
          const auto owner = target.lock();
          // After this, `owner` is known to be the active camera and keeps it alive for the
          // containment test below.
          if (!owner || !ForbiddenStillActive(target)) return done();
          if (!a.read) {
            LLOGE << "failed to  GetTrackAreaInfo";
            return AddIgnoringFailureThen(rect, done);
          }
          // The containment test runs only for a qtr3 camera whose second read succeeded and
          // reports an enabled area. In all other cases the rectangle counts as inside and is
          // added.
          const bool inside = !qtr3 || !a.area_read || !a.area.enable ||
                              owner->TrackAreaContainSelectedObj(normalised, false, a.area);
          if (!a.info.enable || inside) return AddIgnoringFailureThen(rect, done);
          // Nothing is added in this case. The signal carries the original rectangle, so a
          // listener can hand it to addForiddenAreaIgnoreFailed to add it after all.
          emit forbiddenAreaExeceed(rect);
          done();
        },
        done);
  });
}

void TrackForbiddenAreaSurface::addForiddenAreaIgnoreFailed(QRect rect) {
  operations_.Run([this, rect](CameraOperationQueue::Done done) { AddIgnoringFailureThen(rect, done); });
}

// An area is meaningful only together with the gimbal pose at which it was drawn, so the pose is
// read afresh first and nothing is added when that fails.
void TrackForbiddenAreaSurface::AddIgnoringFailureThen(QRect rect, std::function<void()> then) {
  ReadPositionThen([this, rect, then](bool read, VideoMode) {
    if (read) {
      model_->AddForiddenArea(rect, pan_, tilt_);
      // The model chooses the id while adding, so the current id can only be fetched afterwards.
      setTrackForboddenCurID(model_->GetCurEditingID());
      emit trackForboddenCurCountChanged();
      emit moveSelectPanoImageChanged();
    }
    then();
  });
}

// Reads the pose again, as the gimbal may have moved since the area was drawn; without a valid
// pose the area keeps its former rectangle.
void TrackForbiddenAreaSurface::updateForiddenArea(int id, QRect rect) {
  operations_.Run([this, id, rect](CameraOperationQueue::Done done) {
    ReadPositionThen([this, id, rect, done](bool read, VideoMode) {
      if (read) model_->UpdateForiddenArea(id, rect, pan_, tilt_);
      done();
    });
  });
}

void TrackForbiddenAreaSurface::selectedForiddenArea(int id) {
  operations_.Run([this, id](CameraOperationQueue::Done done) {
    int yaw = 0;
    int pitch = 0;
    model_->SelectedForiddenArea(id, yaw, pitch);
    MoveGimbalThen(yaw, pitch, [id, yaw, pitch, done](bool read, bool moved) {
      // Logs only a refused move. With `read` false no move was confirmed for the active camera,
      // and that is not reported as a failure to reach the area.
      if (read && !moved) LLOGE << "failed to move to forbidden area " << id << ": pan=" << yaw << ", tilt=" << pitch;
      done();
    });
  });
}

// Reads the position and moves in one request, so zoom, fourth value and mode are written back as
// they were just read and only the angles change. An empty `tilt` keeps the present tilt. `then`
// gets (false, false) when nothing could be read or the camera changed, and (true, false) when the
// device refused the move.
void TrackForbiddenAreaSurface::MoveGimbalThen(int pan, std::optional<int> tilt,
                                               std::function<void(bool read, bool moved)> then) {
  const auto camera = TrackAreaServices::ActiveCamera();
  if (!ForbiddenCameraHasExt(camera)) {
    LLOGE << "failed to get current ptz info";
    return then(false, false);
  }
  struct Moved {
    ForbiddenPosition position;
    bool moved = false;
  };
  std::weak_ptr<CameraCorv> target = camera;
  camera->RequestFromDevice<Moved>(
      this,
      [pan, tilt](uvc::UVCCameraExtendController& ext) {
        Moved m;
        m.position = ForbiddenReadPosition(ext);
        const ForbiddenPosition& p = m.position;
        if (p.read) m.moved = ForbiddenSetPosition(ext, pan, tilt ? *tilt : p.tilt, p.zoom, p.fourth, p.mode);
        return m;
      },
      [this, target, then](Moved m) {
        if (!m.position.read || !ForbiddenStillActive(target)) return then(false, false);
        const ForbiddenPosition& p = m.position;
        // This is the position from before the move, so after a successful move pan_ still holds
        // the old angle until the caller stores the new one or the next read brings it.
        AdoptPosition(p.pan, p.tilt, p.zoom, p.fourth);
        then(true, m.moved);
      },
      [then] { then(false, false); });
}

// Edits of the areas alone wait for the operations before them, which may
// still be adding or loading areas.
void TrackForbiddenAreaSurface::useForiddenArea(int id, int enabled) {
  operations_.Run([this, id, enabled](CameraOperationQueue::Done done) {
    model_->UseForiddenArea(id, enabled != 0);
    done();
  });
}

void TrackForbiddenAreaSurface::deleteForbiddenArea(int id) {
  operations_.Run([this, id](CameraOperationQueue::Done done) {
    model_->DeleteForbiddenArea(id);
    emit trackForboddenCurCountChanged();
    done();
  });
}

void TrackForbiddenAreaSurface::clearAllForbiddenArea() {
  operations_.Run([this](CameraOperationQueue::Done done) {
    model_->ClearAllForbiddenArea();
    emit trackForboddenCurCountChanged();
    done();
  });
}

void TrackForbiddenAreaSurface::noSelectAllForbiddenArea() {
  operations_.Run([this](CameraOperationQueue::Done done) {
    model_->NoSelectAllForbiddenArea();
    done();
  });
}

// --- selection on the panorama strip

void TrackForbiddenAreaSurface::setMoveSelectPanoImage(float x) {
  // Handles a drag of the selection box by moving the gimbal. Requests are dropped while the page
  // is closed or when x is unchanged.
  operations_.Run([this, x](CameraOperationQueue::Done done) {
    if (!enter_setting_page_ || x == move_select_pano_image_x_) return done();
    // x = 105 means 685 - 1370 = -685 tenths of a degree; with mirroring it is taken as 315, which
    // gives +685.
    const int new_pan = ForbiddenPanFromSelection(x, mirror_);
    MoveGimbalThen(new_pan, std::nullopt, [this, x, new_pan, done](bool read, bool moved) {
      if (!read) return done();
      if (!moved) {
        LLOGE << "failed to move the selection to pan " << new_pan;
        return done();
      }
      // Stored only after the move succeeded, so a refused move leaves box and areas where they
      // were. pan_ has to be set here too, since MoveGimbalThen left the earlier pan in it; tilt_
      // is already right because the move kept the tilt.
      move_select_pano_image_x_ = x;
      model_->UpdatePreviewRect(new_pan, tilt_);
      pan_ = new_pan;
      emit moveSelectPanoImageChanged();
      done();
    });
  });
}

// Follows gimbal movement reported from outside. Reports are ignored during a drag, where they
// would pull the box away from the user's hand.
void TrackForbiddenAreaSurface::onGetPTZFromCamera(int yaw, int pitch) {
  operations_.Run([this, yaw, pitch](CameraOperationQueue::Done done) {
    if (!enter_setting_page_ || drag_active_) return done();
    const double x = ForbiddenSelectionFromPan(yaw, mirror_);
    // Positions are whole steps, so small pan changes fall away: pan 10 and pan 12 both give 211.
    // A changed pitch passes even then, because it shifts the preview rectangles without moving
    // the box.
    if (std::abs(x - move_select_pano_image_x_) <= 0.1 && pitch == tilt_) return done();
    move_select_pano_image_x_ = static_cast<float>(x);
    LLOGI << "move_select_panoImage_x_: " << move_select_pano_image_x_;
    // The report only triggers the update; the rectangles are computed from a fresh read, which
    // may already be further on than the reported angles.
    ReadPositionThen([this, done](bool read, VideoMode) {
      if (read) {
        model_->UpdatePreviewRect(pan_, tilt_);
        emit moveSelectPanoImageChanged();
      }
      done();
    });
  });
}

void TrackForbiddenAreaSurface::onPreviewResChanged() { emit moveSelectPanoImageChanged(); }

void TrackForbiddenAreaSurface::onCameraChanged() {
  operations_.Run([this](CameraOperationQueue::Done done) {
    // No valid frame has a size of -1, so the new camera's first frame emits previewResChanged
    // even when its resolution equals the old one's.
    preview_width_ = -1;
    preview_height_ = -1;
    UpdateModelDataThen([this, done] {
      // Runs after the load has ended, and also for a camera without area tracking, for which
      // UpdateModelDataThen returns before it looks for an image. Here the file must be readable
      // and writable as well.
      const QString image = PanoImageName();
      if (!image.isEmpty()) {
        const QFileInfo info(image);
        if (info.isFile() && info.isReadable() && info.isWritable()) {
          model_->UpdatePanoMap();
          setPanoImageUrl(QUrl::fromLocalFile(image));
        }
      }
      done();
    });
  });
}

void TrackForbiddenAreaSurface::onProcessVideoFrame(QVideoFrame frame) {
  if (!frame.isValid()) return;
  // The signal is emitted only on a change of size, not for each frame, since it makes listeners
  // lay out the selection again.
  if (frame.width() != preview_width_ || frame.height() != preview_height_) {
    preview_width_ = frame.width();
    preview_height_ = frame.height();
    emit previewResChanged();
  }
  if (enter_setting_page_) {
    if (video_sink_) video_sink_->setVideoFrame(frame);
  } else if (video_sink_) {
    // An invalid frame clears the sink, so no stale picture remains while the page is closed.
    video_sink_->setVideoFrame(QVideoFrame());
  }
}

void TrackForbiddenAreaSurface::stop() {
  if (video_sink_) video_sink_->setVideoFrame(QVideoFrame());
}

// --- panorama generation

void TrackForbiddenAreaSurface::startPanoImageGenerate() {
  // The sweep starts from the position the operations before it read.
  operations_.Run([this](CameraOperationQueue::Done done) {
    StartPanoImageGenerate();
    done();
  });
}

// Runs on the object's own thread and gathers in PanoRun what the worker needs. The join is also
// required by the assignment below: assigning to a std::thread that is still joinable terminates
// the program.
void TrackForbiddenAreaSurface::StartPanoImageGenerate() {
  // A run under way is waited for to its end; no stop is asked of it.
  JoinWorker();
  setPanoImageState(Start);
  stop_pano_generate_ = false;
  pano_generate_running_ = true;
  // Ties the finishing notice to its run: a notice still queued from an earlier run carries a
  // smaller id and is ignored.
  const uint64_t id = ++pano_generation_id_;

  PanoRun run;
  run.camera = TrackAreaServices::ActiveCamera();
  run.format = TrackAreaServices::CurrentFormat();
  run.rotation = rotation_;
  run.mirror_flag = mirror_;
  run.vertical_flag = vertical_mirror_;
  if (run.camera) {
    // Prefix, format and mirror flags are fixed now, so changing the camera or its settings during
    // the sweep cannot mix two configurations in one panorama.
    run.prefix = model_->GetPanoImagePath();
    run.mirror_frames = run.camera->mirrorChecked();
    run.vertical_frames = run.camera->verticallyMirrorChecked();
  }
  // The lambda is mutable so that the camera reference can be moved out of `run` at its end. The
  // catch blocks matter because an exception leaving a thread's function terminates the program.
  pano_generate_thread_ = std::thread([this, id, run]() mutable {
    pthread_setname_np(pthread_self(), "pano-generate");
    try {
      RunPanoImageGenerate(run);
    } catch (const cv::Exception& e) {
      LLOGE << "cv exception in pano image generate: " << (e.what() ? e.what() : "null");
      setPanoImageState(Fail);
    } catch (const std::exception& e) {
      LLOGE << "exception in pano image generate: " << (e.what() ? e.what() : "null");
      setPanoImageState(Fail);
    } catch (...) {
      LLOGE << "unknown exception in pano image generate";
      setPanoImageState(Fail);
    }
    // Cleared before the notice is posted, so that OnPanoGenerateThreadFinished finds it false and
    // may join; the thread then has only its last few statements left.
    pano_generate_running_ = false;
    // The camera reference goes back with the notice, so the camera object
    // is released on the thread it lives on.
    std::shared_ptr<CameraCorv> camera = std::move(run.camera);
    QMetaObject::invokeMethod(
        this, [this, id, camera]() { OnPanoGenerateThreadFinished(id); }, Qt::QueuedConnection);
  });
}

// Joins the ended thread and clears what is not a success, so Fail is a passing state: listeners
// see it between the worker's setting it and this call. This also resets Start when the run had no
// camera and returned at once.
void TrackForbiddenAreaSurface::OnPanoGenerateThreadFinished(qulonglong generation_id) {
  if (generation_id != pano_generation_id_) return;
  if (pano_generate_thread_.joinable() && !pano_generate_running_.load()) pano_generate_thread_.join();
  const PanoImageState state = pano_image_state_.load();
  if (state != None && state != Success) setPanoImageState(None);
}

// Blocks the caller until the run reaches its next stop check, so a device or stitching call under
// way is waited out. A run that had already succeeded keeps its Success.
void TrackForbiddenAreaSurface::stopPanoImageGenerate() {
  stop_pano_generate_ = true;
  JoinWorker();
  const PanoImageState state = pano_image_state_.load();
  if (state != None && state != Success) setPanoImageState(None);
}

void TrackForbiddenAreaSurface::delPanoImageGenerate() {
  // The run is ended first, so none of the images it writes is left behind.
  stopPanoImageGenerate();
  const QString prefix = model_->GetPanoImagePath();
  if (!prefix.isEmpty()) {
    // Covers the four mirror variants that SavePanoImage writes, for example "<prefix>_1_0.jpg",
    // so no variant reappears after the mirroring is changed.
    for (const char* name : {"%1_0_0%2", "%1_1_0%2", "%1_0_1%2", "%1_1_1%2"}) {
      const QString path = QString::fromLatin1(name).arg(prefix, QStringLiteral(".jpg"));
      if (QFile::exists(path)) QFile::remove(path);
    }
  }
  model_->DeletePanoCacheFiles();
  setPanoImageUrl(QUrl::fromLocalFile(QString()));
  // Needed although the stop above resets states: that call leaves Success standing, and after the
  // deletion there is no image to back it.
  setPanoImageState(None);
}

// Returns a stitcher ready for frames of the given size, or null when creating, opening or
// initialising it fails. The settings are applied between Open and Init.
std::shared_ptr<vxc::elasticflow::ElasticBlender> TrackForbiddenAreaSurface::CreateBlender(int width, int height,
                                                                                          float pitch_offset) {
  auto blender = vxc::elasticflow::CreateElasticBlender();
  if (!blender) {
    LLOGE << "failed to open blender";
    return nullptr;
  }
  if (blender->Open(width, height, static_cast<vxc::elasticflow::InputMode>(1207), 3.0f, vxc::eComputeType::CPU)
          .code_ != vxc::kOk) {
    LLOGE << "failed to open blender";
    return nullptr;
  }
  blender->SetPixelFormat(vxc::ePixelFormat::BGR24);
  blender->SetPitchOffset(pitch_offset);
  blender->SetTVKFov(67.3f, false);
  blender->SetTransformType(static_cast<vxc::elasticflow::TransformType>(0));
  blender->SetProgressCallBack([](float fraction) {
    LLOGI << "=====> Progress rate: " << static_cast<double>(fraction) * 100.0 << "%";
  });
  if (blender->Init().code_ != vxc::kOk) {
    LLOGE << "failed to init blender";
    return nullptr;
  }
  return blender;
}

// Runs on the worker thread: saves the pose, takes up to seven frames along one axis, restores the
// pose, stitches and stores the result. Stop requests are checked between the steps, since a
// single device or stitching call cannot be interrupted.
void TrackForbiddenAreaSurface::RunPanoImageGenerate(PanoRun& run) {
  CameraCorv* camera = run.camera.get();
  if (camera == nullptr) return;
  int saved_pan = 0;
  int saved_tilt = 0;
  int saved_zoom = 0;
  short saved_fourth = 0;
  VideoMode saved_mode = kVideoModeNormal;
  if (!GetPTZOf(camera, saved_pan, saved_tilt, saved_zoom, saved_fourth, saved_mode)) {
    LLOGE << "failed to get current ptz info";
    setPanoImageState(Fail);
    return;
  }
  if (StopRequested()) {
    setPanoImageState(None);
    return;
  }
  // A portrait format sweeps the tilt at the present pan; a landscape format sweeps the pan at the
  // present tilt. The landscape stops lie 460 tenths of a degree apart, the last step 440; with
  // rotation 2 the same stops are visited in reverse. The portrait stops lie 208 apart, the last
  // 210.
  const bool portrait = run.format.height() > run.format.width();
  static const int kLandscape[7] = {-1370, -910, -450, 10, 470, 930, 1370};
  static const int kLandscapeTurned[7] = {1370, 930, 470, 10, -450, -910, -1370};
  static const int kPortrait[7] = {850, 642, 434, 226, 18, -190, -400};
  const int* positions = portrait ? kPortrait : (run.rotation == 2 ? kLandscapeTurned : kLandscape);
  setPanoImageState(Scan);

  std::vector<cv::Mat> frames;
  std::shared_ptr<vxc::elasticflow::ElasticBlender> blender;
  for (int i = 0; i < 7; ++i) {
    const int pan = portrait ? pan_.load() : positions[i];
    const int tilt = portrait ? positions[i] : tilt_.load();
    if (!SetPTZOf(camera, pan, tilt, zoom_.load(), 100, saved_mode)) {
      // The gimbal goes back and the frames taken so far are stitched.
      LLOGE << "failed to set current ptz info";
      // Fail is only provisional when frames exist: after the loop the state moves on to Genernate
      // and can still end as Success. If the very first move fails, there are no frames and the
      // run ends as Fail.
      setPanoImageState(Fail);
      break;
    }
    if (StopRequested()) {
      setPanoImageState(None);
      return;
    }
    // The gimbal needs time to come to rest before a frame is taken. Waiting in slices lets a stop
    // request be noticed within about 50 ms; a settle time of 120 would be slept as 50, 50 and 20.
    for (int waited = 0; waited < sweep_settle_ms_; waited += 50) {
      if (StopRequested()) {
        setPanoImageState(None);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, sweep_settle_ms_ - waited)));
    }
    if (StopRequested()) {
      setPanoImageState(None);
      return;
    }
    cv::Mat frame;
    TrackAreaServices::NewestFrame(frame);
    if (frame.empty()) {
      LLOGE << "failed to get pano source frame";
      setPanoImageState(Fail);
      return;
    }
    // Created from the first frame because its size is not known earlier. If creation fails, it is
    // tried again with the next frame, and the check after the loop catches a stitcher that never
    // came up.
    if (!blender) {
      // Turns tenths of a degree into degrees: a tilt of -150 gives -15.0 in landscape. In
      // portrait the pan is measured from 900, so a pan of 950 gives 5.0.
      const float offset = portrait ? static_cast<float>(pan_.load() - 900) / 10.0f
                                    : static_cast<float>(tilt_.load()) / 10.0f;
      blender = CreateBlender(frame.cols, frame.rows, offset);
    }
    if (StopRequested()) {
      setPanoImageState(None);
      return;
    }
    // The clone gives the stored frame its own pixels, so the flips below and later captures
    // cannot alter each other's data. Flip code 1 swaps left and right, 0 swaps top and bottom.
    cv::Mat taken = frame.clone();
    if (run.mirror_frames) cv::flip(taken, taken, 1);
    if (run.vertical_frames) cv::flip(taken, taken, 0);
    frames.push_back(taken);
  }
  if (StopRequested()) {
    setPanoImageState(None);
    return;
  }
  // Done before the stitching, so the camera is back in its place while the longer computation
  // still runs.
  if (!SetPTZOf(camera, saved_pan, saved_tilt, saved_zoom, saved_fourth, saved_mode)) {
    LLOGE << "restore to set current ptz info";
    setPanoImageState(Fail);
    return;
  }
  if (!blender || frames.empty()) {
    LLOGE << "pano blender not ready, image count: " << frames.size();
    setPanoImageState(Fail);
    return;
  }
  setPanoImageState(Genernate);
  // Frames are fed in the stitcher's order, not in the order taken; GetBlendId translates a
  // feeding slot into a frame index. The range check protects the access to `frames`, which holds
  // fewer than seven entries after a broken-off sweep: with four frames an id of 5 ends the run as
  // Fail.
  for (size_t slot = 0; slot < frames.size(); ++slot) {
    const int index = blender->GetBlendId(static_cast<int>(slot));
    if (index < 0 || index >= static_cast<int>(frames.size())) {
      LLOGE << "invalid blend id: " << index;
      setPanoImageState(Fail);
      return;
    }
    if (StopRequested()) {
      setPanoImageState(None);
      return;
    }
    // The stitcher asks for more with kEagain until the last frame is in.
    const vxc::aError fed = blender->Feed(frames[static_cast<size_t>(index)]);
    // A refused frame is only logged; whether the remaining ones suffice is decided by the result
    // of Blend.
    if (fed.code_ != vxc::kOk && fed.code_ != vxc::kEagain) LLOGE << "failed to feed image";
  }
  if (StopRequested()) {
    setPanoImageState(None);
    return;
  }
  cv::Mat panorama;
  const vxc::aError blended = blender->Blend(panorama, false);
  if (blended.code_ != vxc::kOk) {
    LLOGE << "failed to init blender";
    setPanoImageState(Fail);
    return;
  }
  if (StopRequested()) {
    setPanoImageState(None);
    return;
  }
  cv::Mat yaw_map;
  cv::Mat pitch_map;
  blender->GetPanoAngleMap(yaw_map, pitch_map);
  // Landscape by the preview format the sweep was chosen for.
  if (!portrait) {
    // The landscape panorama is brought to the fixed size of the strip, 530 wide like the model's
    // default setting window. The angle maps are passed on unscaled, and a portrait panorama keeps
    // its size.
    cv::Mat small;
    cv::resize(panorama, small, cv::Size(530, 62), 0, 0, cv::INTER_LINEAR);
    panorama = small;
  }
  // The maps are handed over before the state becomes Success, so a listener that reacts to
  // Success finds maps and image of the same run.
  model_->UpdateBlenderInfo(run.prefix, run.format.width(), run.format.height(), yaw_map, pitch_map);
  setPanoImageState(SavePanoImage(run, panorama) ? Success : Fail);
}

// Writes all four mirror variants at once, so a later change of mirroring needs no new sweep.
// False for an empty prefix or image, which also clears the shown path, or when any file fails.
bool TrackForbiddenAreaSurface::SavePanoImage(const PanoRun& run, const cv::Mat& pano) {
  if (run.prefix.isEmpty() || pano.data == nullptr || pano.dims == 0 || pano.total() == 0) {
    setPanoImageUrl(QUrl::fromLocalFile(QString()));
    return false;
  }
  const QString ext = QStringLiteral(".jpg");
  cv::Mat mirrored;
  cv::Mat flipped;
  cv::Mat both;
  cv::flip(pano, mirrored, 1);
  cv::flip(pano, flipped, 0);
  cv::flip(pano, both, -1);
  // The first failure skips the remaining files, and variants already written stay on disk. The
  // shown path is not changed then.
  if (!SaveMatToJpegFile(QStringLiteral("%1_0_0%2").arg(run.prefix, ext), pano) ||
      !SaveMatToJpegFile(QStringLiteral("%1_1_0%2").arg(run.prefix, ext), mirrored) ||
      !SaveMatToJpegFile(QStringLiteral("%1_0_1%2").arg(run.prefix, ext), flipped) ||
      !SaveMatToJpegFile(QStringLiteral("%1_1_1%2").arg(run.prefix, ext), both)) {
    return false;
  }
  // Rotation 2 selects the mirrored variant just as mirroring does: with rotation 2 and both flags
  // off, "<prefix>_1_0.jpg" is shown. Having both together still gives 1, not a double flip.
  const bool first = run.mirror_flag || run.rotation == 2;
  const QString shown = QStringLiteral("%1_%2_%3%4")
                            .arg(run.prefix, first ? QStringLiteral("1") : QStringLiteral("0"),
                                 run.vertical_flag ? QStringLiteral("1") : QStringLiteral("0"), ext);
  setPanoImageUrl(QUrl::fromLocalFile(shown));
  return true;
}

}  // namespace Rureva
