/*
 * Gathers one day's logs into a temporary folder, packs them into a zip and uploads it, with
 * progress and results shown through an object on the interface's thread. Starting a run starts
 * the worker thread, whose started signal enters the collector; it goes through the camera's
 * storage volume, the application's logs and the camera extension's logs, then zips and uploads.
 * The worker never touches the owner's properties directly but posts each change to the owner's
 * thread, in order. Inputs and results that both threads use are guarded by one mutex, and
 * cancelling is a flag read between steps. The finish signal stops the thread again, so each run
 * is one start and stop of it.
 */
#include "modules/log_uploader/camera_log_uploader.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <algorithm>
#include <map>
#include <vector>

#include "camera/camera_corv.h"
#include "diskarbitration/disk_session.h"
#include "llog/llog.h"
#include "modules/log_uploader/camera_log_export.h"
#include "modules/log_uploader/oss_log_uploader.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/helper/zip_helper.h"

namespace Rureva {

namespace da = platform::diskarbitration;

namespace {

// The volumes mounted now, by mount point, kept current from a disk
// session's events.
class LogVolumeTable {
 public:
  // A null session is accepted: Poll then returns at once and the table stays empty.
  explicit LogVolumeTable(std::unique_ptr<da::DiskSession> session) : session_(std::move(session)) {}

  // Takes the events that arrive within `timeout_ms`.
  void Poll(int timeout_ms) {
    if (!session_) return;
    std::vector<da::DiskEvent> events;
    if (!session_->Poll(timeout_ms, &events)) {
      LLOGW << "volume watch failed; no further volumes are seen";
      // Without a session later polls do nothing, and the volumes seen so far stay in the table.
      session_.reset();
      return;
    }
    for (const auto& e : events) {
      // The table is keyed by mount point, so a disk that has none yet cannot be entered.
      if (e.disk.volumePath.empty()) continue;
      if (e.kind == da::DiskEventKind::kDisappeared) {
        // Only a disappearance removes an entry. A request to approve an unmount changes nothing,
        // since the volume is still mounted then; other events add the volume or replace its
        // description.
        mounted_.erase(e.disk.volumePath);
      } else if (e.kind != da::DiskEventKind::kUnmountApproval) {
        mounted_[e.disk.volumePath] = e.disk;
      }
    }
  }
  const std::map<std::string, da::DiskDescription>& mounted() const { return mounted_; }

 private:
  std::unique_ptr<da::DiskSession> session_;
  std::map<std::string, da::DiskDescription> mounted_;
};

void LogVolumeLine(const char* when, const da::DiskDescription& d) {
  LLOGI << when << " current display_name: " << d.volumeName << "; name: " << d.bsdName
        << "; rootPath: " << d.volumePath;
}

// Matches any part of the volume name without regard to case, so "VEYRA 1" matches "Veyra".
bool LogVolumeNamed(const da::DiskDescription& d, const char* name) {
  return QString::fromStdString(d.volumeName).contains(QLatin1String(name), Qt::CaseInsensitive);
}

}  // namespace

// ------------------------------------------------------------------ collector

CameraLogFileCollector::CameraLogFileCollector(CameraLogUploader* uploader)
    : uploader_(uploader), session_factory_([] { return da::CreateDiskSession(); }) {}

CameraLogFileCollector::~CameraLogFileCollector() = default;

// May replace the camera during a run; a camera already switched is still sent back, because
// in_storage_ holds it separately.
void CameraLogFileCollector::SetCamera(std::shared_ptr<LogCameraAccess> camera) {
  QMutexLocker locker(&lock_);
  camera_ = std::move(camera);
}

std::shared_ptr<LogCameraAccess> CameraLogFileCollector::Camera() const {
  QMutexLocker locker(&lock_);
  return camera_;
}

// The flag stops the collector at its next check, while the call passes the cancel on to an upload
// that already exists. Called with false before a run, it clears an earlier cancel.
void CameraLogFileCollector::SetCancel(bool cancel) {
  cancel_ = cancel;
  QMutexLocker locker(&lock_);
  if (oss_uploader_) oss_uploader_->setCancelFlag(cancel);
}

void CameraLogFileCollector::SetRunInputs(const QDateTime& day, const QString& remark) {
  QMutexLocker locker(&lock_);
  day_ = day;
  remark_ = remark;
}

QString CameraLogFileCollector::zipPath() const {
  QMutexLocker locker(&lock_);
  return zip_path_;
}

// Returns a copy, so the caller can go through the roots and copy files without holding the lock.
QStringList CameraLogFileCollector::volumeRoots() const {
  QMutexLocker locker(&lock_);
  return volume_roots_;
}

// Queued even when called in quick succession, so the owner sees changes in the order posted: an
// error code posted before the finish signal is in place when that signal is handled.
void CameraLogFileCollector::Post(std::function<void(CameraLogUploader*)> change) {
  CameraLogUploader* owner = uploader_;
  QMetaObject::invokeMethod(
      owner, [owner, change = std::move(change)] { change(owner); }, Qt::QueuedConnection);
}

void CameraLogFileCollector::ReturnCameraToVideo() {
  std::shared_ptr<LogCameraAccess> camera;
  {
    QMutexLocker locker(&lock_);
    // The swap empties in_storage_, so the camera is sent back once per switch. The run calls this
    // after copying, and a later Fail or EndAsCancelled calls it again without effect.
    camera.swap(in_storage_);
  }
  if (!camera || !camera->leave_storage_mode) return;
  // Runs outside the lock because it waits for the device to return; the interface thread needs
  // the same lock to cancel or to set a camera.
  const bool back = camera->leave_storage_mode();
  if (!back) LLOGW << "the camera did not come back from its storage mode";
  // Back, it is a new device on the bus, which the camera list takes up as
  // after any return.
  Post([back](CameraLogUploader* o) { o->SetCameraAway(!back); });
}

// Ends a run with a code: 1 the upload failed, 2 the camera's volume did not appear, 3 packing
// failed, 4 cancelled, 6 no temporary folder. Code 5 comes from the owner's timer instead.
void CameraLogFileCollector::Fail(int code) {
  ReturnCameraToVideo();
  Post([code](CameraLogUploader* o) {
    o->setErrcode(code);
    emit o->uploadFinished(false);
  });
}

void CameraLogFileCollector::EndAsCancelled() {
  ReturnCameraToVideo();
  Post([](CameraLogUploader* o) { o->cancelUploadImp(); });
}

void CameraLogFileCollector::logFileCollector() {
  // A re-upload keeps the earlier results and does not switch the camera again. Firmware logs
  // copied by the failed run are still in the temporary folder and are packed once more.
  if (!re_upload_) {
    {
      QMutexLocker locker(&lock_);
      volume_roots_.clear();
    }
    Post([](CameraLogUploader* o) {
      o->setErr(QString());
      o->setHostID(QString());
      o->setErrcode(0);
      o->setProgress(0);
      o->SetCameraAway(false);
    });
  }
  // Readable from this thread without a lock, since the path is set only in the owner's
  // constructor, before the thread can start.
  const QString temp = uploader_->tempDir();
  QDir().mkpath(temp);
  Post([](CameraLogUploader* o) { o->setProgress(1); });
  if (!QFileInfo(temp).isDir()) {
    LLOGW << "failed to create temp dir";
    Fail(6);
    return;
  }
  if (cancel_) return EndAsCancelled();
  Post([](CameraLogUploader* o) {
    o->setProgress(5);
    o->setHasDeviceLog(false);
  });
  // False means only that a switched camera's volume never appeared. Without a camera the result
  // is true, and the run goes on with the logs found on the computer.
  if (!re_upload_ && !switchToUPanMode()) {
    LLOGW << "failed to switch upan mode";
    Fail(2);
    return;
  }
  if (cancel_) return EndAsCancelled();
  Post([](CameraLogUploader* o) { o->setProgress(30); });
  copyCameraLogToTempDir(temp);
  ReturnCameraToVideo();
  if (cancel_) return EndAsCancelled();
  Post([](CameraLogUploader* o) { o->setProgress(40); });
  copyClientLogToTempDir(temp);
  if (cancel_) return EndAsCancelled();
  Post([](CameraLogUploader* o) { o->setProgress(50); });
  if (cancel_) return EndAsCancelled();
  copyVirtualLogToTempDir(temp);
  Post([](CameraLogUploader* o) { o->setProgress(70); });
  if (cancel_) return EndAsCancelled();
  QString zip;
  if (!zipTempDir(temp, zip)) {
    LLOGW << "failed to zip file";
    Fail(3);
    return;
  }
  {
    // The owner reads this path from its own thread to delete the zip after a successful upload.
    QMutexLocker locker(&lock_);
    zip_path_ = zip;
  }
  if (cancel_) return EndAsCancelled();
  Post([](CameraLogUploader* o) { o->setProgress(80); });
  uploadLogToServer(zip);
}

// Switches the camera and waits for its volume, leaving the mount points in volume_roots_. A
// cancel also returns true, so that the caller's own check right after ends the run as cancelled
// rather than as failed.
bool CameraLogFileCollector::switchToUPanMode() {
  // The camera's storage is told from other volumes by its name: a volume
  // named like a camera that is mounted already before the switch is not
  // the one the switch brings.
  LogVolumeTable table(session_factory_ ? session_factory_() : nullptr);
  table.Poll(0);
  std::vector<std::string> before;
  for (const auto& [path, disk] : table.mounted()) {
    LogVolumeLine("before", disk);
    if (LogVolumeNamed(disk, "Veyra")) before.push_back(path);
  }

  const std::shared_ptr<LogCameraAccess> camera = Camera();
  if (!camera) {
    LLOGW << "camera is not found";
    return true;
  }
  if (cancel_) return true;
  {
    QMutexLocker locker(&lock_);
    // Noted before the switch is asked for, so that every way out from here on, a cancel included,
    // sends the camera back.
    in_storage_ = camera;
  }
  if (camera->enter_storage_mode) camera->enter_storage_mode();
  Post([](CameraLogUploader* o) { o->setHasDeviceLog(true); });
  if (cancel_) return true;

  const char* const name = first_gen_camera_ ? "CORVANA" : "Veyra";
  QStringList found;
  // With the defaults this gives up after about 20 seconds, 20 attempts of 1000 ms. The table is
  // examined at the end of each attempt, so a volume mounted after 300 ms is picked up at about
  // 1000 ms.
  for (int attempt = 0; attempt < attempts_; ++attempt) {
    QDeadlineTimer wait(interval_ms_);
    do {
      // Polls in slices of at most 100 ms to notice a cancel soon: with 1000 ms left it waits 100,
      // with 40 left it waits 40.
      table.Poll(static_cast<int>(std::min<qint64>(wait.remainingTime(), 100)));
      if (cancel_) return true;
    } while (!wait.hasExpired());
    found.clear();
    for (const auto& [path, disk] : table.mounted()) {
      LogVolumeLine("after", disk);
      if (!LogVolumeNamed(disk, name)) continue;
      if (std::find(before.begin(), before.end(), path) != before.end()) continue;
      found << QString::fromStdString(path);
    }
    if (!found.isEmpty()) break;
  }
  QMutexLocker locker(&lock_);
  volume_roots_ = found;
  return !volume_roots_.isEmpty();
}

// A volume without a LOG folder is skipped and does not fail the run. The target is not emptied
// first, unlike those of the other two copies, which is what keeps firmware logs for a re-upload.
bool CameraLogFileCollector::copyCameraLogToTempDir(const QString& dir) {
  for (const QString& root : volumeRoots()) {
    const QString source = root + "/LOG";
    if (!QFileInfo(source).isDir()) continue;
    QDir().mkpath(dir + "/fw_log");
    Helper::CopyDirectoryContents(source, dir + "/fw_log");
  }
  return true;
}

bool CameraLogFileCollector::copyClientLogToTempDir(const QString& dir) {
  QDateTime day;
  {
    QMutexLocker locker(&lock_);
    day = day_;
  }
  const QString source = Helper::LogDirectory() + "/" + day.toString("yyyy_MM_dd");
  const QString target = dir + "/client";
  QDir().mkpath(target);
  // Empties what an earlier run left, which may belong to another day.
  Helper::DeleteDirectoryContents(target);
  Helper::CopyDirectoryContents(source, target);
  return true;
}

// Takes the extension's log of the chosen day if there is one. Otherwise it falls back to the
// extension logs last modified today, whatever day was chosen. A missing folder counts as nothing
// to copy.
bool CameraLogFileCollector::copyVirtualLogToTempDir(const QString& dir) {
  const QString folder = Helper::VirtualCameraLogDirectory();
  // An unknown folder would otherwise read as the file system's root.
  if (folder.isEmpty()) return true;
  const QString v = folder + "/";
  if (!QFileInfo(v).isDir()) return true;
  QDateTime day;
  {
    QMutexLocker locker(&lock_);
    day = day_;
  }
  const QString name = QStringLiteral("%1_system_extension.log").arg(day.toString("yyyy-MM-dd"));
  const QString target = dir + "/virtual_camera";
  QDir().mkpath(target);
  Helper::DeleteDirectoryContents(target);
  if (QFileInfo::exists(v + name)) {
    QFile::copy(v + name, target + "/" + name);
    return true;
  }
  const QDate today = QDate::currentDate();
  for (const QFileInfo& file : QDir(v).entryInfoList({"*.log"}, QDir::Files)) {
    const QString path = file.absoluteFilePath();
    if (!path.contains("system_extension.log") || file.lastModified().date() != today) continue;
    const QString copy = target + "/" + file.fileName();
    LLOGI << "path: " << path.toStdString();
    LLOGI << "newName: " << copy.toStdString();
    if (!QFile::copy(path, copy)) {
      LLOGW << "failed to copy log";
      // Tries once more only if no target exists, as QFile::copy refuses to overwrite a file.
      if (!QFileInfo::exists(copy)) QFile::copy(path, copy);
    }
  }
  return true;
}

bool CameraLogFileCollector::zipTempDir(const QString& dir, QString& zipPath) {
  // The zip lies beside the folder, not in it, so it is never packed into itself: "log_uploader"
  // becomes "log_uploader.zip".
  const QString zip = QFileInfo(dir).absoluteFilePath() + ".zip";
  const QString part = zip + ".part";
  QFile::remove(part);
  const bool packed = ZipHelper::CompressDir(part, dir, true);
  // The order matters: an earlier zip is removed only after packing succeeded, and it must be gone
  // before the rename, because QFile::rename does not replace an existing file.
  if (!packed || (QFileInfo::exists(zip) && !QFile::remove(zip)) || !QFile::rename(part, zip)) {
    QFile::remove(part);
    LLOGW << "Failed to compress file: " << dir.toStdString() << " to target: " << zip.toStdString();
    return false;
  }
  zipPath = zip;
  return true;
}

void CameraLogFileCollector::uploadLogToServer(const QString& zipPath) {
  OssExportLogUploader::TaskInfo task;
  task.path = zipPath;
  {
    QMutexLocker locker(&lock_);
    task.remark = remark_;
  }
  auto* uploader = new OssExportLogUploader(task);
  uploader->setCancelFlag(cancel_);
  // Connected and stored in oss_uploader_ before Execute, so that an early result is not missed
  // and a cancel during the transfer reaches the uploader.
  connect(uploader, &OssExportLogUploader::uploadFinsined, this, &CameraLogFileCollector::OnUploadFinished);
  {
    QMutexLocker locker(&lock_);
    oss_uploader_ = uploader;
  }
  uploader->Execute();
}

void CameraLogFileCollector::OnUploadFinished(bool success, const QString& log_id) {
  Post([log_id](CameraLogUploader* o) { o->setHostID(log_id); });
  // A cancel outweighs the upload's own result: even a transfer that succeeded is then reported
  // with code 4.
  if (cancel_) {
    Post([](CameraLogUploader* o) { o->setProgress(0); });
    LLOGW << "The user voluntarily cancels the upload operation";
    Fail(4);
  } else if (success) {
    Post([](CameraLogUploader* o) {
      o->setProgress(100);
      emit o->uploadFinished(true);
    });
  } else {
    Post([](CameraLogUploader* o) { o->setProgress(0); });
    LLOGW << "failed to upload log to server";
    Fail(1);
  }
  // Locked only now, since Fail takes the same non-recursive mutex on its way and would deadlock.
  // deleteLater is used because the uploader may still be emitting the signal that led here.
  QMutexLocker locker(&lock_);
  if (oss_uploader_) oss_uploader_->deleteLater();
  oss_uploader_ = nullptr;
}

// ------------------------------------------------------------------ controller

CameraLogUploader::CameraLogUploader(QObject* parent) : QObject(parent) {
  timeout_timer_ = new QTimer(this);
  timeout_timer_->setSingleShot(true);
  log_date_ = QDateTime::currentDateTime();
  worker_thread_ = new QThread();
  worker_thread_->setObjectName(QStringLiteral("log_uploader"));
  collector_ = new CameraLogFileCollector(this);
  // An object with a parent cannot be moved to another thread, so the collector has none and the
  // destructor deletes it.
  collector_->moveToThread(worker_thread_);
  temp_dir_ = PathHelper::GetAppLocationDataLocation() + "/log_uploader";
  connect(worker_thread_, &QThread::started, collector_, &CameraLogFileCollector::logFileCollector);
  connect(timeout_timer_, &QTimer::timeout, this, [this] { setErrcode(5); });
  // Connected before any outside listener can be, so the worker is stopped and the files are
  // tidied before others hear of the result.
  connect(this, &CameraLogUploader::uploadFinished, this, [this](bool success) {
    QMetaObject::invokeMethod(this, "onUploadFinished", Qt::AutoConnection, Q_ARG(bool, success));
  });
}

CameraLogUploader::~CameraLogUploader() {
  // The thread must have ended before the collector is deleted, as its slot may still be running
  // there.
  StopWorker();
  delete collector_;
  delete worker_thread_;
}

void CameraLogUploader::StopWorker() {
  if (worker_thread_->isRunning()) {
    // The quit takes effect once control is back in the thread's event loop, so the wait lasts
    // until a collection in progress has returned.
    worker_thread_->quit();
    worker_thread_->wait();
  }
}

void CameraLogUploader::setProgress(int value) {
  // Signals only a real change; the setters below follow the same pattern.
  if (progress_ == value) return;
  progress_ = value;
  emit progressChanged();
}
void CameraLogUploader::setErrcode(int value) {
  if (err_code_ == value) return;
  err_code_ = value;
  emit errCodeChanged();
}
void CameraLogUploader::setErr(const QString& value) {
  if (err_ == value) return;
  err_ = value;
  emit errChanged();
}
void CameraLogUploader::setLogInfo(const QString& value) {
  if (log_info_ == value) return;
  log_info_ = value;
  emit logInfoChanged();
}
void CameraLogUploader::setHostID(const QString& value) {
  if (host_id_ == value) return;
  host_id_ = value;
  emit hostIdChanged();
}
void CameraLogUploader::setLogDate(const QDateTime& value) {
  if (log_date_ == value) return;
  log_date_ = value;
  emit logDateChanged();
}
void CameraLogUploader::SetCameraAway(bool away) {
  if (camera_away_ == away) return;
  camera_away_ = away;
  emit cameraAwayChanged();
}
void CameraLogUploader::setHasDeviceLog(bool value) {
  if (has_device_log_ == value) return;
  has_device_log_ = value;
  emit hasDeviceLogChanged();
}

void CameraLogUploader::startLogUpload(bool reUpload) {
  collector_->SetCancel(false);
  collector_->SetReUpload(reUpload);
  timeout_timer_->stop();
  StopWorker();
  // Copied while the worker is stopped, so edits to the day or the description during the run do
  // not affect it.
  collector_->SetRunInputs(log_date_, log_info_);
  timeout_timer_->start(60000);
  worker_thread_->start(QThread::InheritPriority);
}

// Only asks for the end; the worker reports it at its next check, and the run finishes with code
// 4.
void CameraLogUploader::cancelLogUpload() { collector_->SetCancel(true); }

void CameraLogUploader::cancelUploadImp() {
  setErrcode(4);
  emit uploadFinished(false);
}

void CameraLogUploader::SetCamera(std::shared_ptr<CameraCorv> camera) {
  if (!camera) {
    collector_->SetCamera(nullptr);
    return;
  }
  collector_->SetFirstGenCamera(camera->isVeyra());
  auto access = std::make_shared<LogCameraAccess>();
  const UVCCameraInfo info = camera->GetUVCCameraInfo();
  // The worker reaches the camera through a controller of its own, made
  // from the camera's identity: the camera object belongs to the interface
  // thread and goes with the camera list while the camera is away. The
  // controller reads the firmware version before the switch, which names
  // the device the camera becomes.
  auto controller = std::make_shared<uvc::UVCCameraExtendController>(info);
  // Shared by both functions: entering fills it in, leaving uses it to recognise the returned
  // camera.
  auto identity = std::make_shared<DeviceInfo>();
  // Held weakly so that these functions do not keep the camera object alive; if it is gone, no
  // switch is requested.
  std::weak_ptr<CameraCorv> weak = camera;
  access->enter_storage_mode = [weak, controller, identity] {
    controller->GetDeviceInfo(*identity);
    if (auto c = weak.lock()) c->enterReadOnlyStorageMode();
  };
  access->leave_storage_mode = [controller, identity] {
    if (!controller->ReturnToVideoClass()) return false;
    return WaitForCameraReturn(*identity);
  };
  collector_->SetCamera(access);
}

void CameraLogUploader::onUploadFinished(bool success) {
  timeout_timer_->stop();
  StopWorker();
  // The window tells the user what went wrong in words; the code is kept
  // here for support.
  if (!success) LLOGE << "sending the logs failed, errCode: " << err_code_;
  // After a failure the zip and the gathered files stay, so that a re-upload can use them.
  if (success) {
    QFile::remove(collector_->zipPath());
    Helper::DeleteDirectoryContents(temp_dir_);
  }
}

}  // namespace Rureva
