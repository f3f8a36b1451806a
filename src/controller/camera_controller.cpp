/*
 * Keeps the list of connected cameras and one active camera, which it hands to the preset, image
 * and PTZ controllers and to the hooks in ControllerServices. A device change starts a scan on a
 * discovery thread; back on the controller's thread, known devices keep their camera object, a
 * worker thread runs Init, and onGotNewCameras swaps the list and chooses the active camera.
 * refreshing_cameras_ stays set along that whole path, so scans do not overlap, until EndScan
 * clears it. The attach and preset hooks are read during construction, so they must be set before
 * the first GetSingleton call.
 */
#include "controller/camera_controller.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QMetaType>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlEngine>

#include <pthread.h>

#include <algorithm>

#include "camera/camera_corv.h"
#include "controller/camera_device_discovery.h"
#include "controller/camera_device_info.h"
#include "controller/camera_filter_info.h"
#include "controller/camera_hotplug_monitor.h"
#include "controller/controller_services.h"
#include "controller/image_param_controller.h"
#include "controller/preset_scense_managner.h"
#include "controller/preset_scene_services.h"
#include "controller/ptz_controller.h"
#include "llog/llog.h"
#include "modules/develop/develop_model.h"
#include "modules/spline/spline_manager.h"
#include "settings/app_settings.h"
#include "utilities/build_info.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/version_info.h"
#include "utilities/mac/mac_ui_helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

std::mutex g_controller_singleton_mutex;

qint64 NowMsSinceEpoch() { return QDateTime::currentMSecsSinceEpoch(); }

// Milliseconds since start_ms, or -1 when start_ms is 0, the value scan_start_ms_ holds while no
// scan runs. The wall clock is used, so a system time change shifts the result; it feeds log
// lines.
qint64 ElapsedSince(qint64 start_ms) { return start_ms > 0 ? NowMsSinceEpoch() - start_ms : -1; }

// The translated "None" entry of the microphone list, looked up once.
const QString& TranslatedNone() {
  // The first call fixes the text for the life of the process: a translator installed later does
  // not change what audioDeviceValid compares against.
  static const QString none = QCoreApplication::translate("CameraController", "None");
  return none;
}

}  // namespace

ControllerServices& ControllerServices::Get() {
  static ControllerServices services;
  return services;
}

// Assigns into the same static object, so references obtained from Get earlier stay valid and see
// the emptied hooks.
void ControllerServices::Reset() { Get() = ControllerServices(); }

CameraController* CameraController::GetSingleton() {
  // The constructor runs while this lock is held. Code called from it, the attach hook included,
  // has to use the pointer it is given: calling GetSingleton there would lock the same
  // non-recursive mutex again.
  std::lock_guard<std::mutex> lock(g_controller_singleton_mutex);
  static CameraController instance;
  return &instance;
}

// Hands existing objects to QML instead of letting the engine create them, so the controller must
// be fully constructed first, and these objects must outlive the engine that uses them.
void CameraController::RegisterQmlTypes(CameraController* controller) {
  qmlRegisterSingletonInstance("Rureva", 1, 0, "Controller", controller);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "CameraDeviceInfo", controller->device_info_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "PresetSceneManager", controller->preset_scene_manager_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "PresetSceneProxyModel", controller->preset_scene_proxy_model_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "ImageParamController", controller->image_param_controller_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "PtzController", controller->ptz_controller_);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "ImgFilterManager", controller->image_param_controller_->imageFilter());
  // QML may name the type and read its properties and enums, but an attempt to instantiate it
  // fails with this message.
  qmlRegisterUncreatableType<CameraCorv>("Rureva", 1, 0, "CameraCorv", "cameras come from the controller");
}

CameraController::CameraController(QObject* parent) : QObject(parent) {
  refresh_timer_ = new QTimer(this);
  show_ui_timer_ = new QTimer(this);
  qRegisterMetaType<QList<Rureva::CameraCorv*>>("QList<Rureva::CameraCorv*>");
  // gotNewCameras crosses threads through a queued connection, which copies its argument by
  // metatype. The list type is registered under more than one spelling because Qt may look it up
  // by the name written in a signature.
  qRegisterMetaType<CameraPtrList>("QList<std::shared_ptr<CameraCorv>>");
  qRegisterMetaType<CameraPtrList>("Rureva::CameraController::CameraPtrList");
  qRegisterMetaType<PresetSceneManager*>("PresetSceneManager*");
  qRegisterMetaType<VersionInfo>("Rureva::VersionInfo");
  Develop::GetSingleton();

  ControllerServices& services = ControllerServices::Get();
  device_info_ = new CameraDeviceInfo(this);

  device_discovery_thread_ = new QThread(this);
  device_discovery_thread_->setObjectName(QStringLiteral("camera-discovery"));
  // Created without a parent, since QObject refuses to move an object that has one to another
  // thread. The destructor therefore deletes it by hand.
  discovery_ = new CameraDeviceDiscovery;
  discovery_->moveToThread(device_discovery_thread_);
  // One start of the thread is one scan: started runs onScanDevice on the discovery thread, and
  // the finish signal asks that thread's event loop to quit. The quit is delivered through the
  // controller's thread, so the discovery thread can still be running shortly after its result has
  // been handled.
  connect(device_discovery_thread_, &QThread::started, discovery_, &CameraDeviceDiscovery::onScanDevice);
  connect(discovery_, &CameraDeviceDiscovery::detectDeviceFinisned, device_discovery_thread_, &QThread::quit);
  connect(discovery_, &CameraDeviceDiscovery::cameraListChanged, this, &CameraController::onCameraListChanged);
  // Passing this as context makes the lambda run on the controller's thread, where the scan flags
  // are read and written without a lock.
  connect(discovery_, &CameraDeviceDiscovery::newDeviceNotFound, this, [this] {
    LLOGI << "[device-scan] newDeviceNotFound -> reset refreshing_cameras_, scan_took_ms="
          << ElapsedSince(scan_start_ms_);
    EndScan("unchanged");
  });
  // A refresh that arrived while the previous scan's thread was still
  // winding down runs once that thread has ended, so no request is lost and
  // the scan flag never stays set.
  connect(device_discovery_thread_, &QThread::finished, this, [this] {
    if (rescan_pending_ && !refreshing_cameras_) {
      // Cleared before the call, because onRefreshingCameras sets it again if it still finds the
      // thread running.
      rescan_pending_ = false;
      onRefreshingCameras();
    }
  });

  preset_scene_manager_ = new PresetSceneManager(this);
  preset_scene_proxy_model_ = new PresetSceneProxyModel(this);
  preset_scene_proxy_model_->setSourceModel(preset_scene_manager_);
  preset_scene_proxy_model_->setDynamicSortFilter(true);
  // The proxy sorts nothing until sort is called once; from then on the dynamic setting keeps the
  // descending order as the source model changes.
  preset_scene_proxy_model_->sort(0, Qt::DescendingOrder);
  image_param_controller_ = new ImageParamController(this);
  ptz_controller_ = new PtzController(this);
  preset_scene_manager_->setVirtualCameraController(services.preset_virtual_camera);
  preset_scene_manager_->setImageParamController(image_param_controller_);
  preset_scene_manager_->setPtzController(ptz_controller_);
  preset_scene_manager_->setOverlayController(services.preset_overlay);

  refresh_timer_->setSingleShot(true);
  refresh_timer_->setInterval(1000);
  connect(refresh_timer_, &QTimer::timeout, this, &CameraController::onRefreshingCameras);
  show_ui_timer_->setSingleShot(false);
  show_ui_timer_->setInterval(300);
  connect(show_ui_timer_, &QTimer::timeout, this, &CameraController::showUI);

  init_failed_timer_ = new QTimer(this);
  init_failed_timer_->setSingleShot(true);
  init_failed_timer_->setInterval(3000);
  // Raises the failure flag 3000 ms after onGotNewCameras last saw a camera whose Init failed.
  // Another such list within that time restarts the wait. The signal goes out only when the flag
  // really changes.
  connect(init_failed_timer_, &QTimer::timeout, this, [this] {
    if (!camera_init_failed_) {
      camera_init_failed_ = true;
      emit cameraInitFailedChanged();
    }
  });

  connect(this, &CameraController::toUpdateCameraDisplayName, this, &CameraController::onUpdateCameraDisplayName);
  // Emitted on the init worker but handled on the controller's thread, because the slot changes
  // the active camera, starts a timer and updates objects that live there.
  connect(this, &CameraController::gotNewCameras, this, &CameraController::onGotNewCameras, Qt::QueuedConnection);

  AppSettings* settings = AppSettings::Singleton();
  connect(settings, &AppSettings::enableHostAdjustVolumeChanged, this,
          &CameraController::onEnableHostAdjustVolumeChanged);
  connect(settings, &AppSettings::enableGlobalHotkeyChanged, this, &CameraController::onEnableGlobalHotkey);

  setUiColorMode(static_cast<UIColorMode>(settings->GetUIColorMode()));

  // Gives the spline code a borrowed pointer to whichever camera is active at the time of the
  // call, or null. The lambda captures this, so the destructor must clear it.
  SplineManager::SetActiveCameraSource([this]() -> CurveCamera* { return cur_camera_.get(); });

  // The previewer, audio and effect services join here.
  if (services.attach) services.attach(this);
  CreateRemoteCtrlServer();
  StartShowUITimer();
}

// Stops the sources of work before releasing what they use: first hotplug reports, then the
// discovery thread, then the init worker. After that the controllers let go of the camera, and the
// active reference and the list are dropped last.
CameraController::~CameraController() {
  if (hotplug_ != nullptr) hotplug_->Stop();
  if (device_discovery_thread_->isRunning()) {
    // quit ends the event loop but does not interrupt a scan in progress; wait blocks until
    // onScanDevice has returned and the thread is over.
    device_discovery_thread_->quit();
    device_discovery_thread_->wait();
  }
  // The worker holds this and emits through it, so it has to end before any member goes. This can
  // take as long as the remaining Init calls.
  JoinInitWorker();
  SplineManager::SetActiveCameraSource(nullptr);
  delete discovery_;
  preset_scene_manager_->setCameraInvalid();
  image_param_controller_->setCamera(nullptr);
  ptz_controller_->setCamera(nullptr);
  cur_camera_.reset();
  std::lock_guard<std::mutex> lock(camera_list_mutex_);
  camera_list_.clear();
}

void CameraController::StartHotplugMonitor() {
  // A second call does nothing, so there is one monitor and one deviceChanged connection. The
  // queued connection brings reports to the controller's thread, the only one allowed to start or
  // stop refresh_timer_.
  if (hotplug_ != nullptr) return;
  hotplug_ = new CameraHotplugMonitor(this);
  connect(hotplug_, &CameraHotplugMonitor::deviceChanged, this, &CameraController::onDeviceChanged,
          Qt::QueuedConnection);
  hotplug_->Start();
}

QObject* CameraController::presetSceneProxyModel() const { return preset_scene_proxy_model_; }

QObject* CameraController::logUploader() const {
  const ControllerServices& services = ControllerServices::Get();
  return services.log_uploader ? services.log_uploader() : nullptr;
}

// ---------------------------------------------------------------- list

QList<CameraCorv*> CameraController::cameraList() const {
  // The raw pointers carry no ownership: a caller that keeps one past the next list swap may hold
  // a camera that has been destroyed. CameraAt returns an owning pointer instead.
  QList<CameraCorv*> out;
  for (const auto& c : camera_list_) out << c.get();
  return out;
}

// Returns a shared pointer copied under the lock, so the camera stays alive for the caller even if
// a scan replaces the list right after. An index outside the list gives null.
CameraController::CameraPtr CameraController::CameraAt(int index) {
  std::lock_guard<std::mutex> lock(camera_list_mutex_);
  if (index < 0 || index >= camera_list_.size()) return nullptr;
  return camera_list_[index];
}

CameraController::CameraPtr CameraController::GetCameraBySn(const QString& sn) {
  std::lock_guard<std::mutex> lock(camera_list_mutex_);
  for (const auto& c : camera_list_) {
    if (c->serialNum() == sn) return c;
  }
  return nullptr;
}

// The index describes the list at this moment; since lists are sorted by serial number, a camera
// plugged in later can shift it. Returns -1 when no serial matches.
int CameraController::GetCameraIndexBySn(const QString& sn) {
  std::lock_guard<std::mutex> lock(camera_list_mutex_);
  for (int i = 0; i < camera_list_.size(); ++i) {
    if (camera_list_[i]->serialNum() == sn) return i;
  }
  return -1;
}

void CameraController::setCameraInitFailed(bool failed) {
  if (camera_init_failed_ == failed) return;
  camera_init_failed_ = failed;
  emit cameraInitFailedChanged();
}

void CameraController::onDeviceChanged() {
  emit deviceChanged();
  LLOGI << "[device-scan] onDeviceChanged -> arm refresh_timer_(10ms)";
  // Restarting the single-shot timer merges a burst of reports into one scan: reports at 0, 4 and
  // 9 ms lead to one refresh at about 19 ms.
  refresh_timer_->stop();
  refresh_timer_->start(10);
}

void CameraController::onRefreshingCameras() {
  if (refreshing_cameras_) {
    LLOGW << "[device-scan] skip onRefreshingCameras: refreshing_cameras_=true, "
          << "stuck_for_ms=" << ElapsedSince(scan_start_ms_)
          << ", discovery_thread_running=" << (device_discovery_thread_->isRunning() ? 1 : 0);
    return;
  }
  // Set before the thread starts and held through discovery, the Init calls and onGotNewCameras,
  // so refresh requests arriving in between are skipped.
  refreshing_cameras_ = true;
  scan_start_ms_ = NowMsSinceEpoch();
  LLOGI << "[device-scan] onRefreshingCameras start a new scan";
  if (device_discovery_thread_->isRunning()) {
    LLOGW << "[device-scan] device_discovery_thread_ already running, skip start() (previous scan may not have "
             "finished)";
    // No scan starts now; the thread's end runs this one.
    refreshing_cameras_ = false;
    scan_start_ms_ = 0;
    rescan_pending_ = true;
    return;
  }
  // Counts only scans that really start; the two early returns above leave it alone. ReopenCamera
  // and EndScan compare against this number to know which scan can report a returned camera.
  ++scans_begun_;
  device_discovery_thread_->start();
}

void CameraController::EndScan(const char* what) {
  LLOGV << "[device-scan] scan ended: " << what;
  refreshing_cameras_ = false;
  scan_start_ms_ = 0;
  // The cameras sent back before this scan began: the list now holds what
  // came back of them.
  QStringList reopened;
  // Example: ReopenCamera called during scan 4 stores 5. When scan 4 ends, 5 <= 4 is false and the
  // entry stays; when scan 5 ends, the entry is removed and its name reported.
  for (auto it = reopen_waits_.begin(); it != reopen_waits_.end();) {
    if (it->second <= scans_begun_) {
      reopened << it->first;
      it = reopen_waits_.erase(it);
    } else {
      ++it;
    }
  }
  if (reopen_rescan_) {
    reopen_rescan_ = false;
    onDeviceChanged();
  }
  // Emitted after the loop and the flag updates, so a receiver that calls ReopenCamera again
  // cannot change reopen_waits_ while it is being iterated.
  for (const QString& device_name : reopened) emit cameraReopened(device_name);
}

void CameraController::ReopenCamera(const QString& device_name) {
  if (device_name.isEmpty()) return;
  LLOGI << "[device-scan] camera " << device_name.toStdString() << " came back on the bus, it is opened anew";
  // Consumed by onCameraListChanged at the next scan that lists this name, which then builds a new
  // camera object instead of reusing the old one.
  reopen_devices_.insert(device_name);
  // The scan under way may have listed the bus before the camera was back:
  // it is the one after it that tells.
  reopen_waits_.append({device_name, scans_begun_ + 1});
  discovery_->MarkReenumerated(device_name.toStdString());
  // Gone from the list while away, another camera stood in for it: the
  // user's camera comes back as the active one.
  // The device may come back under another name: the camera is known by
  // its UUID.
  if (!vanished_uuid_.isEmpty()) return_to_uuid_ = vanished_uuid_;
  // A scan under way may have listed the devices before the camera was
  // back; another one follows it.
  if (refreshing_cameras_) {
    reopen_rescan_ = true;
  } else {
    onDeviceChanged();
  }
}

// Must run before init_worker_ is assigned again or destroyed: std::thread terminates the process
// if either happens while it is joinable. Before the first scan there is nothing to join.
void CameraController::JoinInitWorker() {
  if (init_worker_.joinable()) init_worker_.join();
}

// Builds the next list while the current one stays in use. A device already known by name keeps
// its CameraCorv object, and that identity lets onGotNewCameras tell an unchanged active camera
// from a replaced one by comparing pointers.
void CameraController::onCameraListChanged() {
  const std::vector<UVCCameraInfo>& infos = discovery_->GetCameraInfos();
  LLOGI << "checked camera list size is " << infos.size();
  CameraPtrList next;
  for (const auto& info : infos) {
    CameraPtr found;
    const QString device_name = QString::fromUtf8(info.unique_id.c_str());
    // A camera that came back on the bus gets a new object; the old one
    // goes with the list it belongs to.
    if (!reopen_devices_.remove(device_name)) {
      for (const auto& c : camera_list_) {
        if (c->deviceName() == device_name) {
          found = c;
          break;
        }
      }
    }
    if (found) {
      found->UpdateVideoDeviceIndex(info.capture_index);
    } else {
      found = std::make_shared<CameraCorv>(info);
      // Connected where the object is created, so a camera that survives many scans still forwards
      // each signal once.
      connect(found.get(), &CameraCorv::audioDeviceValidChanged, this, &CameraController::audioDeviceValidChanged);
      connect(found.get(), &CameraCorv::uacStreamingChanged, this, &CameraController::uacStreamingChanged);
    }
    next << found;
  }
  // The previous worker has emitted its result already (the scan flag
  // keeps scans apart); joining only reaps its thread.
  JoinInitWorker();
  // Init runs here so the interface thread does not wait for it. The worker has its own copy of
  // the list, while camera_list_ keeps the previous one until onGotNewCameras runs.
  init_worker_ = std::thread([this, next]() mutable {
    pthread_setname_np(pthread_self(), "camera-init");
    const ControllerServices& services = ControllerServices::Get();
    // i advances only past a camera that is kept. With A, B, C and B upgrading, removing index 1
    // moves C there, and the next pass must look at index 1 again.
    for (int i = 0; i < next.size();) {
      CameraPtr c = next[i];
      if (c->IsUpgrading()) {
        if (services.firmware_remove_replug) services.firmware_remove_replug(c->GetUuid());
        next.removeAt(i);
        LLOGV << "camera is upgrading, remove~";
        // The camera object belongs to the interface thread: its last
        // reference goes there.
        QMetaObject::invokeMethod(this, [c]() mutable { c.reset(); }, Qt::QueuedConnection);
        continue;
      }
      c->Init();
      if (services.firmware_remove_replug) services.firmware_remove_replug(c->GetUuid());
      ++i;
    }
    // Gives indices that do not depend on the order of discovery. Cameras with equal serial
    // numbers end up in no particular order among themselves.
    std::sort(next.begin(), next.end(),
              [](const CameraPtr& a, const CameraPtr& b) { return a->serialNum() < b->serialNum(); });
    emit gotNewCameras(next);
  });
}

void CameraController::onGotNewCameras(CameraPtrList list) {
  LLOGI << "checked camera list size is " << list.size();
  bool removed_failed = false;
  {
    std::lock_guard<std::mutex> lock(camera_list_mutex_);
    for (const auto& old : camera_list_) {
      // A failed camera that has left the list takes the failure notice with it. If another failed
      // camera is still listed, the timer below is started and raises the notice again.
      if (!list.contains(old) && !old->InitSucceed()) removed_failed = true;
    }
    // Drops the list's references to cameras that have gone. The previous active one stays alive
    // through cur_camera_ until setCamera has detached it.
    camera_list_ = list;
    // Only the first four positions get a display name by index: with six cameras, indices 0 to 3
    // are updated and 4 and 5 are left as they are.
    for (int i = 0; i < std::min<int>(4, camera_list_.size()); ++i) {
      camera_list_[i]->UpdateDisplayName(i);
      camera_list_[i]->setDeviceUpgradeShowInfo(false);
    }
  }
  // Signals go out after the lock is released: a receiver may look a camera
  // up, which takes the same (non-recursive) lock.
  if (removed_failed && camera_init_failed_) {
    camera_init_failed_ = false;
    emit cameraInitFailedChanged();
  }
  bool any_failed = false;
  for (const auto& c : list) any_failed = any_failed || !c->InitSucceed();
  if (any_failed) init_failed_timer_->start();
  emit cameraListChanged();

  // The active camera stays when its object is still listed. A camera
  // listed under the active camera's UUID but as another object (the same
  // camera re-enumerated elsewhere) takes its place, so the controllers never
  // keep a camera object whose device has gone.
  bool change = true;
  // Example: the active object has UUID u1, and the list holds a different object with u1. change
  // stays true, same_uuid points to the new object, and setCamera moves to it. Empty UUIDs are not
  // matched, since two cameras without one would look alike.
  CameraPtr same_uuid;
  if (!camera_list_.isEmpty() && cur_camera_) {
    for (const auto& c : camera_list_) {
      LLOGI << "cur camera: " << cur_camera_->GetUuid().toStdString();
      LLOGI << "item camera: " << c->GetUuid().toStdString();
      if (c == cur_camera_) {
        change = false;
      } else if (!same_uuid && !c->GetUuid().isEmpty() && c->GetUuid() == cur_camera_->GetUuid()) {
        same_uuid = c;
      }
    }
  }
  CameraPtr returning;
  // The wish to return survives scans that do not list the camera; it ends when a scan lists its
  // UUID or the user picks a camera in setCameraIdx.
  if (!return_to_uuid_.isEmpty()) {
    for (const auto& c : camera_list_) {
      if (c->GetUuid() == return_to_uuid_) returning = c;
    }
    if (returning) return_to_uuid_.clear();
  }
  LLOGI << "cur_device_change:" << (change ? 1 : 0);
  // A returning camera wins even over an active one that is still listed. Example: A leaves and B
  // takes over; ReopenCamera notes A's UUID, and the scan that lists A switches back to it
  // although B is present.
  if (returning && returning != cur_camera_) {
    setCamera(returning);
  } else if (change) {
    if (same_uuid) {
      setCamera(same_uuid);
    } else {
      // The active camera left the list: remembered, in case it only went
      // away for a simple-class job and comes back.
      if (cur_camera_) {
        vanished_uuid_ = cur_camera_->GetUuid();
        // Sent back by a simple-class job and not listed yet (this scan
        // listed the bus before it was back): it takes its place again
        // once a scan lists it.
        if (reopen_devices_.contains(cur_camera_->deviceName())) return_to_uuid_ = vanished_uuid_;
      }
      // Also reached when no camera was active before, so the first list selects its first camera.
      // An empty list clears the active camera.
      setCamera(camera_list_.isEmpty() ? nullptr : camera_list_.front());
    }
  }
  updateCameraDeviceInfo();
  emit cameraSizeChanged();
  LLOGI << "[device-scan] onGotNewCameras finished, scan_took_ms=" << ElapsedSince(scan_start_ms_)
        << ", camera_list_size=" << camera_list_.size();
  // Comes last so that receivers of cameraReopened see the new list and active camera, and no new
  // scan starts while the list is being taken over.
  EndScan("changed");
}

void CameraController::onUpdateCameraDisplayName(int index) {
  const CameraPtr camera = CameraAt(index);
  if (!camera) return;
  camera->UpdateDisplayName(index);
  device_info_->UpdateDeviceName(index, camera->displayName());
  emit cameraListChanged();
}

// ---------------------------------------------------------------- switching

void CameraController::setCameraIdx(int index) {
  const CameraPtr camera = CameraAt(index);
  if (!camera) return;
  // The user's own choice: no camera that went away takes its place back.
  vanished_uuid_.clear();
  return_to_uuid_.clear();
  if (index != camera_idx_) {
    // Listeners of cameraIdxChanged run before setCamera below, so they still find the previous
    // camera active.
    camera_idx_ = index;
    emit cameraIdxChanged();
  }
  setCamera(camera);
}

// Makes camera, or null, the active one. The old camera is detached while cur_camera_ still owns
// it, the reference is replaced, the controllers are told, and the new camera is attached last.
// Choosing the active camera again leaves all of that out and only repeats the volume signal.
void CameraController::setCamera(CameraPtr camera) {
  if (camera == cur_camera_) {
    emit showAudioVolumeSettingChanged();
    return;
  }
  ControllerServices& services = ControllerServices::Get();
  if (cur_camera_) {
    cur_camera_->SetPreviewActive(false);
    if (services.server_detach_camera) services.server_detach_camera(cur_camera_.get());
    if (services.detach_camera) services.detach_camera(cur_camera_.get());
  }
  // This can release the last reference to the old camera, so the detach hooks above, which take a
  // raw pointer, have to run first.
  cur_camera_ = camera;
  if (camera) {
    if (services.firmware_bind) services.firmware_bind(camera.get());
    if (services.firmware_check_new) services.firmware_check_new();
  }
  if (services.hotkeys_init) services.hotkeys_init();
  preset_scene_manager_->setCamera(camera);
  if (services.camera_switched) services.camera_switched(camera);
  image_param_controller_->setCamera(camera);
  ptz_controller_->setCamera(camera);
  if (camera) {
    LLOGI << "switch to camera, uuid: " << camera->GetUuid().toStdString();
    LLOGI << "switch to camera, sn: " << camera->serialNum().toStdString();
    LLOGI << "switch to camera, display_name: " << camera->property("display_name").toString().toStdString();
    // Runs after cur_camera_ is replaced, so the active camera source set in the constructor
    // already yields the new camera.
    SplineManager::Singleton()->InitSpline(camera->autoExposure());
    if (services.virtual_camera_last_used) services.virtual_camera_last_used(camera->serialNum());
  } else {
    LLOGI << "switch to camera: nullptr";
  }
  ApplyToolbarRestoreRule();
  // By now the controllers and hooks above have been given null. Everything below uses the camera
  // without checking it.
  if (!camera) {
    emit showAudioVolumeSettingChanged();
    emit cameraChanged();
    return;
  }
  camera->UpdateUIMode(cur_ui_mode_ == MainWindow);
  ShellHooks::ReportEvent(QStringLiteral("SetCameraSerialNum"), {camera->serialNum()});
  ShellHooks::ReportEvent(QStringLiteral("SetCameraModel"), {QString::fromStdString(camera->GetCameraModel())});
  // Starts the preview at once only if the hook reports state 4; with no hook installed the camera
  // starts with its preview inactive.
  camera->SetPreviewActive(services.previewer_state && services.previewer_state() == 4);
  if (services.server_attach_camera) services.server_attach_camera(camera.get());
  if (services.attach_camera) services.attach_camera(camera.get());
  if (!camera->isVeyra() && services.virtual_camera_supported && services.virtual_camera_supported() &&
      !AppSettings::Singleton()->userUnInstallVirtualCamera() && !ShellHooks::HasVirtualCamera() &&
      services.install_virtual_camera) {
    services.install_virtual_camera();
  }
  // Earlier cameras are not disconnected here, so going from A to B and back to A would connect A
  // twice and run the slot twice per signal; the unique flag prevents that.
  connect(camera.get(), &CameraCorv::uvcConnectionFailed, this, &CameraController::onUvcConnectionFailed,
          Qt::UniqueConnection);
  connect(camera.get(), &CameraCorv::verticalModeChanged, this, &CameraController::verticalModeChanged,
          Qt::UniqueConnection);
  connect(camera.get(), &CameraCorv::lowResolutionChanged, this, &CameraController::lowResolutionChanged,
          Qt::UniqueConnection);
  emit cameraChanged();
  camera->RefreshUI();
  // Not unique: each activation adds one; every delivery only re-arms the
  // same refresh timer, so the scan that follows is the same.
  connect(camera.get(), &CameraCorv::rescanDevice, this, &CameraController::onDeviceChanged, Qt::QueuedConnection);
  emit showAudioVolumeSettingChanged();
}

bool CameraController::enableDev() const { return AppSettings::Singleton()->enableDevelop(); }

Develop* CameraController::develop() const { return Develop::GetSingleton(); }

void CameraController::onVirtualCameraInstallStatus() {
  const ControllerServices& services = ControllerServices::Get();
  if (services.reload_background_templates) services.reload_background_templates();
  if (!cur_camera_) return;
  // Read before the selection is cleared. Setting -1 and then using the same id applies the
  // selected preset again instead of leaving it as already current. Without an active camera only
  // the background templates are reloaded.
  const int id = preset_scene_manager_->getSelectId();
  preset_scene_manager_->setCurItem(-1);
  preset_scene_manager_->use(id, true);
}

// Judges a microphone name by the camera model it mentions: one listed camera of that model with
// an invalid audio device makes the name invalid. A name that matches no model, or a model with no
// listed camera, counts as valid.
bool CameraController::audioDeviceValid(const QString& name) {
  if (name == TranslatedNone()) return false;
  std::lock_guard<std::mutex> lock(camera_list_mutex_);
  const bool pro = name.contains(QStringLiteral("Veyra 2 Pro"), Qt::CaseInsensitive) ||
                   name.contains(QStringLiteral("Veyra 2C Pro"), Qt::CaseInsensitive);
  // The Pro names contain the plain ones, so pro is decided first and excluded here; otherwise a
  // Pro microphone would also be judged by the plain cameras.
  const bool plain = !pro && (name.contains(QStringLiteral("Veyra 2"), Qt::CaseInsensitive) ||
                              name.contains(QStringLiteral("Veyra 2C"), Qt::CaseInsensitive));
  for (const auto& c : camera_list_) {
    if (pro && c->isQtr3() && !c->audioDeviceValid()) return false;
    if (plain && c->isQtr2() && !c->audioDeviceValid()) return false;
  }
  return true;
}

}  // namespace Rureva
