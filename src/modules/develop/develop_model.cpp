/*
 * Backs the developer page: property setters store a value and notify QML, device actions go to
 * the active camera and finish in a callback, and a firmware upgrade runs on a worker thread. The
 * camera and upgrade hooks come from a mutex-guarded service table that SetServices fills. An
 * upgrade passes from startUpgrade through the camera's answer to BeginUpgrade, whose worker sends
 * each report back to this object's thread, where ApplyUpgradeReport changes the state. Apart from
 * the atomic worker_running_, the upgrade fields have no lock and rely on that thread.
 */
#include "modules/develop/develop_model.h"

#include <pthread.h>

#include <QtCore/QFile>
#include <QtCore/QPointer>

#include <cstdio>
#include <mutex>

#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"

namespace Rureva {

namespace {

// A function-local static is built on first use, so the table and its mutex work even when called
// during static initialization.
std::mutex& DevelopServicesMutex() {
  static std::mutex mutex;
  return mutex;
}

DevelopServices& DevelopServicesTable() {
  static DevelopServices services;
  return services;
}

// Hands out a copy so that hooks run without the lock held. The mutex is not recursive, so a hook
// that called Services() under it would deadlock.
DevelopServices CurrentDevelopServices() {
  std::lock_guard<std::mutex> lock(DevelopServicesMutex());
  return DevelopServicesTable();
}

// Gives null both when no hook is set and when the hook has no camera, so callers need one check.
std::shared_ptr<DevelopCamera> DevelopActiveCamera() {
  DevelopServices services = CurrentDevelopServices();
  return services.activeCamera ? services.activeCamera() : nullptr;
}

}  // namespace

// The instance belongs to the thread that makes the first call, and queued reports are delivered
// there.
Develop* Develop::GetSingleton() {
  static std::mutex mutex;
  static Develop* instance = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (instance == nullptr) instance = new Develop();
  return instance;
}

DevelopServices Develop::Services() { return CurrentDevelopServices(); }

// Replaces the whole table. A service that adds its own hooks has to start from Services(), or the
// others are lost.
void Develop::SetServices(DevelopServices services) {
  std::lock_guard<std::mutex> lock(DevelopServicesMutex());
  DevelopServicesTable() = std::move(services);
}

Develop::Develop() = default;

// The worker uses this object, and destroying a joinable std::thread ends the process, so the join
// comes first.
Develop::~Develop() { WaitForUpgradeWorker(); }

bool Develop::useTestServer() const { return AppSettings::Singleton()->useTestServer(); }
bool Develop::printParamsFromCamera() const { return AppSettings::Singleton()->printParams(); }
Develop::AiServiceEnvironment Develop::aiServiceEnvironment() const {
  return static_cast<AiServiceEnvironment>(AppSettings::Singleton()->aiServiceEnvironment());
}
bool Develop::useAlgoAlign() const { return AppSettings::Singleton()->useAlgoAlign(); }
int Develop::audioAlignDelay() const { return AppSettings::Singleton()->audioAlignDelay(); }
bool Develop::enableResampledPcmDebug() const { return AppSettings::Singleton()->enableResampledPcmDebug(); }

void Develop::setShowFPS(bool v) {
  if (show_fps_ == v) return;
  show_fps_ = v;
  emit showFPSChanged();
}

void Develop::setShowUI(bool v) {
  if (show_ui_ == v) return;
  show_ui_ = v;
  emit showUIChanged();
}

void Develop::setAlgoDetectTrackingRect(bool v) {
  if (show_algo_detect_tracking_rect_ == v) return;
  show_algo_detect_tracking_rect_ = v;
  emit algoDetectTrackingRectChanged();
}

void Develop::setUpgradeProgress(long progress) {
  if (upgrade_progress_ == progress) return;
  upgrade_progress_ = progress;
  emit upgradeProgressChanged();
}

void Develop::setUpgradeState(UpgradeState state) {
  if (upgrade_state_ == state) return;
  upgrade_state_ = state;
  emit upgradeStateChanged();
}

// The old value is read before the write, as the setting itself is the only copy; the signal
// follows only a real change.
void Develop::setUseTestServer(bool v) {
  const bool before = useTestServer();
  AppSettings::Singleton()->setUseTestServer(v);
  if (before != v) emit useTestServerChanged();
}

void Develop::setPrintParamsFromCamera(bool v) {
  const bool before = printParamsFromCamera();
  AppSettings::Singleton()->setPrintParams(v);
  if (before != v) emit printParamsFromCameraChanged();
}

void Develop::setAiServiceEnvironment(AiServiceEnvironment env) {
  if (env == aiServiceEnvironment()) return;
  AppSettings::Singleton()->setAiServiceEnvironment(static_cast<int>(env));
  emit aiServiceEnvironmentChanged();
}

// Writes and notifies on every call, even with an unchanged value, as do the two setters below.
void Develop::setUseAlgoAlign(bool use) {
  AppSettings::Singleton()->setUseAlgoAlign(use);
  emit useAlgoAlignChanged();
}

void Develop::setAudioAlignDelay(int delay) {
  AppSettings::Singleton()->setAudioAlignDelay(delay);
  emit audioAlignDelayChanged();
}

void Develop::setEnableResampledPcmDebug(bool enable) {
  AppSettings::Singleton()->setEnableResampledPcmDebug(enable);
  emit enableResampledPcmDebugChanged();
}

void Develop::SendToCamera(std::shared_ptr<DevelopCamera> camera,
                           const std::function<void(DevelopCamera&, std::function<void(bool)>)>& send,
                           CameraAnswer done) {
  // The camera is held here, on this object's thread, until its answer is
  // in: the request itself holds no camera object.
  const uint64_t id = ++next_camera_request_;
  // The reference is taken before the pointer moves into the map, whose entry then keeps the
  // camera alive.
  DevelopCamera& target = *camera;
  cameras_awaiting_[id] = std::move(camera);
  send(target, [this, id, done = std::move(done)](bool ok) {
    auto it = cameras_awaiting_.find(id);
    // An id that is no longer listed was already answered, so a second answer does nothing.
    if (it == cameras_awaiting_.end()) return;
    // The entry is removed before done runs, so done can send another request and the pending
    // count no longer includes this one. The local pointer keeps the camera until done returns.
    std::shared_ptr<DevelopCamera> answered = std::move(it->second);
    cameras_awaiting_.erase(it);
    done(ok, *answered);
  });
}

void Develop::enterStorageMode() {
  std::shared_ptr<DevelopCamera> camera = DevelopActiveCamera();
  if (!camera || !camera->HasVendorInterface()) return;
  SendToCamera(
      std::move(camera),
      [this](DevelopCamera& c, std::function<void(bool)> answer) { c.SwitchStorageMode(this, std::move(answer)); },
      [](bool ok, DevelopCamera&) {
        std::fputs(ok ? "successed\n" : "failed\n", stdout);
        // Flushed so that a reader of a piped stdout gets the result at once.
        std::fflush(stdout);
      });
}

void Develop::setShowTrackingRect(bool v) {
  std::shared_ptr<DevelopCamera> camera = DevelopActiveCamera();
  if (!camera || !camera->HasVendorInterface()) return;
  SendToCamera(
      std::move(camera),
      [this, v](DevelopCamera& c, std::function<void(bool)> answer) {
        c.SetDrawBoxType(v ? 1 : 0, this, std::move(answer));
      },
      [v](bool ok, DevelopCamera&) {
        if (ok) {
          LLOGV << "set draw box type DrawInCamera, enable draw box: " << (v ? 1 : 0);
        } else {
          LLOGE << "failed to set draw box type!";
        }
      });
}

void Develop::setShowTrackingRectInApp(bool v) {
  // Compares with the last request, not the shown flag, so repeating a request whose answer is
  // still due sends nothing.
  if (v == requested_tracking_rect_in_app_) return;
  std::shared_ptr<DevelopCamera> camera = DevelopActiveCamera();
  if (!camera || !camera->HasVendorInterface()) return;
  // Set only once a camera is known to take the request; without one, the same call can be made
  // again later.
  requested_tracking_rect_in_app_ = v;
  SendToCamera(
      std::move(camera),
      [this, v](DevelopCamera& c, std::function<void(bool)> answer) {
        c.SetDrawBoxType(v ? 2 : 0, this, std::move(answer));
      },
      [this, v](bool ok, DevelopCamera& c) {
        if (ok) {
          LLOGV << "set draw box type DrawInClient, enable draw box: " << (v ? 1 : 0);
        } else {
          LLOGE << "failed to set draw box type!";
        }
        c.setDrawTrackingRects(v);
        if (show_tracking_rect_in_app_ == v) return;
        show_tracking_rect_in_app_ = v;
        emit showTrackingRectInAppChanged();
      });
}

// Joins only a worker that has cleared its flag, so it never waits for a running upgrade.
void Develop::JoinFinishedWorker() {
  if (worker_.joinable() && !worker_running_) worker_.join();
}

void Develop::WaitForUpgradeWorker() {
  if (worker_.joinable()) worker_.join();
}

void Develop::startUpgrade(QString path) {
  std::shared_ptr<DevelopCamera> camera = DevelopActiveCamera();
  if (!camera) return;
  // One upgrade at a time: a second request while the worker still runs, or
  // while the camera is being asked, is treated like a camera that reports
  // an upgrade in progress.
  if (worker_running_ || upgrade_check_pending_) {
    LLOGI << "camera is on upgrading! return";
    return;
  }
  // Set before asking and cleared first in the answer, so every outcome lets a later request
  // through.
  upgrade_check_pending_ = true;
  camera->ReadUpgrading(this, [this, camera, path](std::optional<bool> upgrading) {
    upgrade_check_pending_ = false;
    if (!upgrading) {
      LLOGE << "the camera went before it told whether it is upgrading";
      return;
    }
    if (*upgrading || worker_running_) {
      LLOGI << "camera is on upgrading! return";
      return;
    }
    BeginUpgrade(camera, path);
  });
}

void Develop::BeginUpgrade(const std::shared_ptr<DevelopCamera>& camera, QString path) {
  setUpgradeState(PrepareState);
  setUpgradeProgress(0);
  path.remove(QStringLiteral("file://"));
  if (!QFile::exists(path)) {
    LLOGE << "error occurred! file exists: " << 0;
    setUpgradeState(UpgradeFailed);
    return;
  }
  // Kept for the replug checks, which run when later reports arrive.
  upgrade_uuid_ = camera->GetUuid();
  DevelopServices services = CurrentDevelopServices();
  if (services.addUpgradeCamera) services.addUpgradeCamera(upgrade_uuid_, camera->version());

  // Assigning to a std::thread that is still joinable ends the process, so the finished one is
  // joined first.
  JoinFinishedWorker();
  // Raised before the thread starts, so a second startUpgrade is refused even if the worker has
  // not run yet.
  worker_running_ = true;
  const std::string local_path = path.toLocal8Bit().toStdString();
  // The worker holds its own reference to the camera, so an unplug during
  // the upgrade cannot free it under the worker. The camera restarts during
  // the upgrade and the application may let go of it meanwhile; the
  // reference goes back to this object's thread, which owns the camera
  // object, so that the camera never ends on the worker.
  worker_ = std::thread([this, camera, local_path]() mutable {
    pthread_setname_np(pthread_self(), "fw-upgrade");
    // The returned bool is not used; the page learns the outcome from the reported statuses.
    camera->FirmwareUpgrade(local_path, [this](long progress, int status) {
      UpgradeFirmwareCallBack(progress, status);
    });
    QMetaObject::invokeMethod(this, [held = std::move(camera)]() mutable { held.reset(); }, Qt::QueuedConnection);
    // Cleared as the last step, so a join after seeing it false waits only for the thread to
    // return.
    worker_running_ = false;
  });
}

void Develop::UpgradeFirmwareCallBack(long progress, int status) {
  LLOGI << "UpgradeFirmwareCallBack: progress: " << progress << ", status: " << status;
  // QML reads the upgrade properties on the main thread: apply the report
  // there, in the order the reports arrive.
  QPointer<Develop> self(this);
  // AutoConnection runs the lambda directly on this object's own thread and queues it from any
  // other. A queued report finds self empty if the object has gone.
  QMetaObject::invokeMethod(
      this, [self, progress, status] {
        if (self) self->ApplyUpgradeReport(progress, status);
      },
      Qt::AutoConnection);
}

// True once a report has asked for a replug and the camera's uuid is still on the replug list.
bool Develop::ReplugPending() {
  if (!replug_seen_) return false;
  DevelopServices services = CurrentDevelopServices();
  return services.isShouldReplugUUID && services.isShouldReplugUUID(upgrade_uuid_);
}

// Progress is set before the state, so a handler of the state signal already reads the new
// progress.
void Develop::ApplyUpgradeReport(long progress, int status) {
  setUpgradeProgress(progress);
  switch (status) {
    case -2:
    case -1:
      setUpgradeState(UpgradeFailed);
      break;
    case 0:
      setUpgradeState(PrepareState);
      break;
    case 1:
      // While a replug is pending this report leaves the state alone. Otherwise the field is
      // assigned directly, not through the setter, so the signal goes out even if the state was
      // already Uploading.
      if (!ReplugPending()) {
        upgrade_state_ = Uploading;
        emit upgradeStateChanged();
      }
      break;
    case 2:
      setUpgradeState(Upgrading);
      break;
    case 3:
      // Same rule as status 1, but for Upgrading; status 2 reaches that state without the replug
      // check.
      if (!ReplugPending()) {
        upgrade_state_ = Upgrading;
        emit upgradeStateChanged();
      }
      break;
    case 4:
      setUpgradeState(UpgradeSuccess);
      break;
    case 5: {
      // The flag and the list entry are in place before reconnectDevice is emitted, so a handler,
      // and any later status 1 or 3, sees the replug as pending.
      replug_seen_ = true;
      DevelopServices services = CurrentDevelopServices();
      if (services.addShouldReplugUUID) services.addShouldReplugUUID(upgrade_uuid_);
      emit reconnectDevice();
      break;
    }
    case 6:
    case 7:
      // Both statuses share this call: 6 passes true and 7 passes false.
      Helper::InstallUsbDriver(status == 6);
      break;
    default:
      break;
  }
}

}  // namespace Rureva
