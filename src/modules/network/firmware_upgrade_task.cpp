#include "modules/network/firmware_upgrade_task.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <algorithm>
#include <utility>

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "modules/network/network_manager.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"

namespace Rureva {

namespace {

std::mutex& FwStaticListsMutex() {
  static std::mutex mutex;
  return mutex;
}

QStringList& FwShouldReplugUuids() {
  static QStringList uuids;
  return uuids;
}

QMap<QString, QString>& FwUpgradingUuids() {
  static QMap<QString, QString> uuids;
  return uuids;
}

qint64 FwNowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The cached package's digest, checked against the version it was stored
// under; whether it carries a signature block depends on that version.
bool FwCachedPackageIntact(quint16 pid, QString* saved_version) {
  AppSettings* settings = AppSettings::Singleton();
  QString saved;
  if (!settings->GetDownloadedFirmware(saved, pid)) return false;
  if (saved_version) *saved_version = saved;
  const QString path = settings->LocalFirmwarePath(pid);
  return !path.isEmpty() && QFile::exists(path) && Helper::CheckMd5(path, UseSignedFirmwarePackage(pid, saved));
}

}  // namespace

// ---------------------------------------------------------------- upload worker

UploadFirmwareTask::UploadFirmwareTask(const QString& file_path, const UVCCameraInfo& camera_info, QObject* parent)
    : QObject(parent), file_path_(file_path), camera_info_(camera_info) {}

void UploadFirmwareTask::onStartUpload() {
  const std::string path = file_path_.toLocal8Bit().toStdString();
  uvc::UVCCameraExtendController::FirmwareUpgrade(camera_info_, path,
                                                  [this](int64_t progress, FirmwareUpgradeStatus status) {
                                                    const int value = static_cast<int>(status);
                                                    if (value == 6 || value == 7) {
                                                      Helper::InstallUsbDriver(value == 6);
                                                      return;
                                                    }
                                                    emit processUpgradeCallback(static_cast<long>(progress), status);
                                                  });
  emit finished();
}

// ---------------------------------------------------------------- task

FirmwareUpgradeTask* FirmwareUpgradeTask::Singleton() {
  static FirmwareUpgradeTask task;
  return &task;
}

FirmwareUpgradeTask::FirmwareUpgradeTask() {
  qRegisterMetaType<FirmwareUpgradeStatus>("FirmwareUpgradeStatus");
  qRegisterMetaType<VersionInfo>("VersionInfo");
  qRegisterMetaType<CameraVersionInfo>("CameraVersionInfo");
  connect(this, &FirmwareUpgradeTask::upgradeStateChanged, this, &FirmwareUpgradeTask::ProcessUpgradeCallback,
          Qt::QueuedConnection);
  connect(
      this, &FirmwareUpgradeTask::enableNewVersion, this,
      [this](const VersionInfo& info) {
        if (version_sink_) version_sink_(info);
      },
      Qt::DirectConnection);
}

FirmwareUpgradeTask::~FirmwareUpgradeTask() {
  // An upload or a package check still running holds this task's threads:
  // wait for them, so none outlives the task.
  for (QThread* thread : findChildren<QThread*>()) {
    thread->quit();
    thread->wait();
  }
}

void FirmwareUpgradeTask::SetVersionAnswerSink(std::function<void(const VersionInfo&)> sink) {
  version_sink_ = std::move(sink);
}
void FirmwareUpgradeTask::SetDownloadedSink(std::function<void()> sink) { downloaded_sink_ = std::move(sink); }
void FirmwareUpgradeTask::SetReenumeratedSink(std::function<void(const QString&)> sink) {
  reenumerated_sink_ = std::move(sink);
}
void FirmwareUpgradeTask::SetEventReports(FirmwareEventReports reports) { reports_ = std::move(reports); }
void FirmwareUpgradeTask::SetClock(std::function<QDateTime()> now) { clock_ = std::move(now); }

void FirmwareUpgradeTask::setState(State state) {
  if (state == state_) return;
  state_ = state;
  LLOGI << "state: " << static_cast<int>(state);
  emit stateChanged();
}

void FirmwareUpgradeTask::setDownloadProgress(double progress) {
  if (progress == download_progress_) return;
  download_progress_ = progress;
  emit downloadProgressChanged();
}

void FirmwareUpgradeTask::setUploadProgress(long progress) {
  if (progress == upload_progress_) return;
  upload_progress_ = progress;
  emit uploadProgressChanged();
}

void FirmwareUpgradeTask::setErrorInfo(const QString& error) {
  if (error == error_info_) return;
  error_info_ = error;
  emit errorInfoChanged();
}

QString FirmwareUpgradeTask::updateVersion() { return GetNewVersionByPid(camera_pid_); }
bool FirmwareUpgradeTask::importantUpdate() { return GetImportantUpdateByPid(camera_pid_); }
QStringList FirmwareUpgradeTask::updateNotes() { return GetUpdateNotesByPid(camera_pid_); }

QString FirmwareUpgradeTask::GetNewVersionByPid(quint16 pid) {
  std::lock_guard<std::mutex> lock(versions_mutex_);
  const auto it = new_versions_.find(pid);
  return it == new_versions_.end() ? QString() : it->second;
}

bool FirmwareUpgradeTask::GetImportantUpdateByPid(quint16 pid) {
  std::lock_guard<std::mutex> lock(important_mutex_);
  const auto it = important_updates_.find(pid);
  return it != important_updates_.end() && it->second;
}

QStringList FirmwareUpgradeTask::GetUpdateNotesByPid(quint16 pid) {
  std::lock_guard<std::mutex> lock(notes_mutex_);
  const auto it = update_notes_.find(pid);
  return it == update_notes_.end() ? QStringList() : it->second;
}

void FirmwareUpgradeTask::Init(CameraCorv* camera) {
  if (!camera) return;
  FirmwareCameraIdentity identity;
  identity.version = camera->version();
  identity.uuid = camera->GetUuid();
  identity.serial_num = camera->serialNum();
  identity.info = camera->GetUVCCameraInfo();
  identity.camera_type = camera->GetCameraType();
  identity.white_ver = camera->whiteVer();
  identity.display_name = camera->displayName();
  Init(identity);
}

void FirmwareUpgradeTask::Init(const FirmwareCameraIdentity& camera) {
  LLOGI << "FirmwareUpgradeTask Init: camera_invalid_: " << (camera_invalid_ ? 1 : 0);
  if (!camera_invalid_) return;
  cur_verison_ = camera.version;
  uuid_ = camera.uuid;
  serial_num_ = camera.serial_num;
  camera_info_ = camera.info;
  camera_type_ = camera.camera_type;
  white_ver_ = camera.white_ver;
  display_name_ = camera.display_name;
  controller_ = std::make_shared<uvc::UVCCameraExtendController>(camera_info_);
  camera_pid_ = controller_->GetPID();
  LLOGI << "FirmwareUpgradeTask Init: camera:--------------------------------";
  LLOGI << "FirmwareUpgradeTask Init: camera_pid: " << camera_pid_;
  LLOGI << "FirmwareUpgradeTask Init: cur_verison: " << cur_verison_.toStdString();
  LLOGI << "FirmwareUpgradeTask Init: uuid: " << uuid_.toStdString();
  LLOGI << "FirmwareUpgradeTask Init: serial_num: " << serial_num_.toStdString();
  LLOGI << "FirmwareUpgradeTask Init: camera_type: " << camera_type_;
  LLOGI << "FirmwareUpgradeTask Init: white_ver: " << (white_ver_ ? 1 : 0);
  LLOGI << "FirmwareUpgradeTask Init: display_name: " << display_name_.toStdString();
  LLOGI << "FirmwareUpgradeTask Init: camera:--------------------------------";
  emit curVersionChanged();
  emit curShowVersionChanged();
  emit cameraTypeChanged();
  emit whiteVerChanged();
  emit displayNameChanged();
}

void FirmwareUpgradeTask::checkCameraVersionInfo(const CameraVersionInfo& info) {
  NetWorkManager::Singleton()->CheckNewFirmware(info, this);
}

void FirmwareUpgradeTask::checkNew() {
  if (!camera_invalid_) return;
  download_url_.clear();
  setState(Checking);
  CameraVersionInfo info;
  info.serial_num_ = serial_num_;
  info.firmware_version_ = cur_verison_;
  info.pid_ = camera_pid_;
  const bool sent = NetWorkManager::Singleton()->CheckNewFirmware(info, this);
  // Without a service host nothing is asked, and nothing is waited for.
  if (!sent) setState(None);
}

bool FirmwareUpgradeTask::ImportantGateOpen() const {
  const QString format = QStringLiteral("yyyyMMdd-hhmmss");
  const QString now = (clock_ ? clock_() : QDateTime::currentDateTime()).toString(format);
  const QDateTime ignored = QDateTime::fromString(AppSettings::Singleton()->FirmwareIgnoreUpdateTime(), format);
  const QString until = ignored.addDays(1).toString(format);
  return now >= until;
}

void FirmwareUpgradeTask::CheckNewCallBack(const VersionInfo& info) {
  emit enableNewVersion(info);
  if (!info.success_) {
    LLOGE << "failed to check new";
    setState(CheckFailed);
    return;
  }
  LLOGI << "CheckNewCallBack: ver_info.new_version_: " << info.new_version_.toStdString();
  LLOGI << "CheckNewCallBack: cur_verison_: " << cur_verison_.toStdString();
  bool newer = false;
  if (!Helper::IsNewerVersion(info.new_version_, cur_verison_, newer)) {
    LLOGE << "failed to check version : " << info.new_version_.toStdString();
    setState(CheckFailed);
    return;
  }
  const quint16 pid = info.pid_;
  if (newer) {
    {
      std::lock_guard<std::mutex> lock(versions_mutex_);
      new_versions_[pid] = info.new_version_;
    }
    setState(ValidateLocalFirmware(info.new_version_) ? Downloaded : FoundNew);
    {
      std::lock_guard<std::mutex> lock(important_mutex_);
      important_updates_[pid] = info.important_;
    }
    QStringList notes;
    for (const QString& line : info.notes_.split(QLatin1Char('\n'))) {
      if (line.isEmpty()) {
        LLOGI << "note is empty()";
        continue;
      }
      notes.append(line);
    }
    {
      std::lock_guard<std::mutex> lock(notes_mutex_);
      update_notes_[pid] = notes;
    }
    if (info.important_ && pid == camera_pid_ && camera_invalid_ && ImportantGateOpen()) {
      LLOGI << "It is an important firmware update!";
      emit importantUpdateChanged();
    }
    emit updateNotesChanged();
    emit updateVersionChanged();
    emit updateShowVersionChanged();
  } else {
    {
      std::lock_guard<std::mutex> lock(versions_mutex_);
      new_versions_[pid] = QString();
    }
    {
      std::lock_guard<std::mutex> lock(notes_mutex_);
      update_notes_[pid] = QStringList();
    }
    {
      std::lock_guard<std::mutex> lock(important_mutex_);
      important_updates_[pid] = false;
    }
    setState(NoNew);
  }
  download_url_ = info.download_url_;
}

void FirmwareUpgradeTask::downloadFirmware(bool del_local_file) {
  if (!controller_) return;
  if (download_url_.isEmpty()) {
    LLOGE << "download url is empty, something wrong~";
    return;
  }
  if (state_ == Downloading) return;
  const QString version = GetNewVersionByPid(camera_pid_);
  if (del_local_file) {
    AppSettings::Singleton()->RemoveDownloadFile();
  } else if (ValidateLocalFirmware(version)) {
    setState(Downloaded);
    return;
  }
  LLOGI << "Start DownLoad";
  setState(Downloading);
  download_progress_ = 0;
  camera_invalid_ = true;
  NetWorkManager::Singleton()->DownloadFirmware(this);
  if (reports_.download_started) reports_.download_started(version);
}

bool FirmwareUpgradeTask::ValidateLocalFirmware(const QString& version) {
  if (version.isEmpty()) return false;
  AppSettings* settings = AppSettings::Singleton();
  QString saved;
  if (!settings->GetDownloadedFirmware(saved, camera_pid_)) return false;
  const QString path = settings->LocalFirmwarePath(camera_pid_);
  if (saved == version && QFile::exists(path) &&
      Helper::CheckMd5(path, UseSignedFirmwarePackage(camera_pid_, version))) {
    return true;
  }
  LLOGW << "local firmware invalid, remove it, saved version: " << saved.toStdString()
        << ", expect version: " << version.toStdString();
  settings->RemoveDownloadFile();
  return false;
}

bool FirmwareUpgradeTask::checkFileValid() {
  if (ValidateLocalFirmware(GetNewVersionByPid(camera_pid_))) return true;
  LLOGW << "local firmware invalid when upgrading, download again";
  downloadFirmware(false);
  return false;
}

void FirmwareUpgradeTask::cancleloadFirmware() {
  if (controller_) emit shouldClose();
}

void FirmwareUpgradeTask::DownloadingCallBack(double fraction) {
  if (!(fraction > download_progress_)) return;
  setDownloadProgress(fraction >= 1.0 ? 0.99 : fraction);
}

void FirmwareUpgradeTask::DownloadedCallBack(bool ok, const QByteArray& data) {
  if (!ok) {
    setState(DownloadFailed);
    return;
  }
  setDownloadProgress(1.0);
  const quint16 pid = camera_pid_;
  QPointer<FirmwareUpgradeTask> self(this);
  // Writing megabytes and hashing them stays off the interface's thread.
  QThread* worker = QThread::create([self, data, pid, this] {
    const QString version = GetNewVersionByPid(pid);
    AppSettings* settings = AppSettings::Singleton();
    bool ok_stored = settings->UpdateDownloadedFirmware(version, data, pid) &&
                     Helper::CheckMd5(settings->LocalFirmwarePath(pid), UseSignedFirmwarePackage(pid, version));
    if (!ok_stored) settings->RemoveDownloadFile();
    QMetaObject::invokeMethod(
        this,
        [self, ok_stored] {
          if (self) self->FinishDownload(ok_stored);
        },
        Qt::QueuedConnection);
  });
  worker->setObjectName(QStringLiteral("fw-package"));
  worker->setParent(this);
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start();
}

void FirmwareUpgradeTask::FinishDownload(bool ok) {
  setState(ok ? Downloaded : DownloadFailed);
  LLOGI << "res:" << (ok ? 1 : 0);
  if (!ok) return;
  if (downloaded_sink_) downloaded_sink_();
  LLOGI << "DownLoad end";
  emit downloadFinished();
}

void FirmwareUpgradeTask::upgradeFirmware() {
  if (!camera_invalid_) {
    LLOGI << "upgradeing firmware";
    return;
  }
  upload_start_ms_ = 0;
  upload_end_ms_ = 0;
  if (reports_.upgrade_started) reports_.upgrade_started(GetNewVersionByPid(camera_pid_));
  upgrade_start_ms_ = FwNowMs();
  camera_invalid_ = false;
  Upgrade();
}

void FirmwareUpgradeTask::Upgrade() {
  AppSettings* settings = AppSettings::Singleton();
  const QString path = settings->LocalFirmwarePath(camera_pid_);
  if (path.isEmpty() || !QFile::exists(path)) {
    const QString text = QStringLiteral("firmware file : ") + QString::fromLocal8Bit(path.toLocal8Bit()) +
                         QStringLiteral(" not exists");
    LLOGE << text.toStdString();
    setState(UpgradeFailed);
    ReportUpgradeFinished(false, 0, text);
    return;
  }
  // The package is checked again right before it goes to the camera: a
  // cached file changed or cut short since its download is never sent.
  QString saved;
  if (!FwCachedPackageIntact(camera_pid_, &saved)) {
    const QString text = QStringLiteral("firmware package digest mismatch");
    LLOGE << "refusing to upload firmware " << path.toStdString() << ": " << text.toStdString()
          << ", saved version: " << saved.toStdString();
    settings->RemoveDownloadFile();
    camera_invalid_ = true;
    setState(UpgradeFailed);
    ReportUpgradeFinished(false, 0, text);
    return;
  }
  setState(Prepare);
  setUploadProgress(0);
  setDownloadProgress(0);
  auto* thread = new QThread(this);
  thread->setObjectName(QStringLiteral("fw-upload"));
  auto* worker = new UploadFirmwareTask(path, camera_info_, nullptr);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &UploadFirmwareTask::onStartUpload);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(worker, &UploadFirmwareTask::processUpgradeCallback, this, &FirmwareUpgradeTask::upgradeStateChanged);
  connect(worker, &UploadFirmwareTask::finished, thread, &QThread::quit);
  thread->start(QThread::InheritPriority);
}

void FirmwareUpgradeTask::restartCamera() {
  if (controller_) controller_->SwitchNormalMode();
}

bool FirmwareUpgradeTask::ReplugPending() const { return replug_requested_ && IsShouldReplugUUID(uuid_); }

void FirmwareUpgradeTask::StoreUploadProgress(long progress) {
  if (progress == upload_progress_) return;
  upload_progress_ = progress;
  emit uploadProgressChanged();
}

void FirmwareUpgradeTask::ReportUpgradeFinished(bool success, long long upload_ms, const QString& reason) {
  const long long total_ms = FwNowMs() - upgrade_start_ms_;
  if (reports_.upgrade_finished) {
    reports_.upgrade_finished(success, upload_ms, total_ms, cur_verison_, GetNewVersionByPid(camera_pid_), reason);
  }
}

void FirmwareUpgradeTask::ProcessUpgradeCallback(long progress, FirmwareUpgradeStatus status) {
  const int value = static_cast<int>(status);
  LLOGI << "UpgradeFirmwareCallBack: progress: " << progress << ", status: " << value;
  if (state_ == UpgradeSuccess && value != 0) {
    LLOGI << "already UpgradeSuccess, ignore status " << value;
    return;
  }
  auto upload_ms = [this]() -> long long {
    const long long d = upload_end_ms_ - upload_start_ms_;
    return d < 1 ? 0 : d;
  };
  switch (value) {
    case 0:
      setState(Prepare);
      StoreUploadProgress(0);
      break;
    case 1:
      StoreUploadProgress(progress);
      if (state_ == Upgrading || state_ == UpgradeSuccess) {
        LLOGI << "Ignore Uploading status, current state is " << static_cast<int>(state_);
        return;
      }
      if (ReplugPending()) return;
      if (state_ != Uploading && upload_progress_ != 0) StoreUploadProgress(0);
      setState(Uploading);
      if (progress == 0) {
        upload_start_ms_ = FwNowMs();
        upload_end_ms_ = upload_start_ms_;
      }
      break;
    case 2:
      setState(Upgrading);
      checkNew();
      upload_end_ms_ = FwNowMs();
      break;
    case 3:
      if (!ReplugPending()) setState(Upgrading);
      break;
    case 4:
      camera_invalid_ = true;
      setState(UpgradeSuccess);
      {
        std::lock_guard<std::mutex> lock(important_mutex_);
        important_updates_[camera_pid_] = false;
      }
      ReportUpgradeFinished(true, upload_ms(), QString());
      AppSettings::Singleton()->RemoveDownloadFile();
      if (reenumerated_sink_) reenumerated_sink_(QString::fromStdString(camera_info_.unique_id));
      break;
    case 5:
      replug_requested_ = true;
      AddShouldReplugUUID(uuid_);
      emit reconnectDevice();
      break;
    case -1:
      camera_invalid_ = true;
      setState(UpgradeFailed);
      ReportUpgradeFinished(false, upload_ms(), QStringLiteral("update failed!"));
      // A failure after the switch may have left the camera anywhere on
      // the bus; whatever device it is now is opened anew.
      if (reenumerated_sink_) reenumerated_sink_(QString::fromStdString(camera_info_.unique_id));
      break;
    case -2:
      setState(UpgradeFailed);
      ReportUpgradeFinished(false, 0, QStringLiteral("open file failed!"));
      break;
    default:
      break;
  }
}

bool FirmwareUpgradeTask::IsShouldReplugUUID(const QString& uuid) {
  std::lock_guard<std::mutex> lock(FwStaticListsMutex());
  return FwShouldReplugUuids().contains(uuid);
}

void FirmwareUpgradeTask::AddShouldReplugUUID(const QString& uuid) {
  std::lock_guard<std::mutex> lock(FwStaticListsMutex());
  if (!FwShouldReplugUuids().contains(uuid)) FwShouldReplugUuids().append(uuid);
}

void FirmwareUpgradeTask::RemoveShouldReplugUUID(const QString& uuid) {
  std::lock_guard<std::mutex> lock(FwStaticListsMutex());
  FwShouldReplugUuids().removeAll(uuid);
}

void FirmwareUpgradeTask::AddUpgradeCamera(const QString& uuid, const QString& version) {
  std::lock_guard<std::mutex> lock(FwStaticListsMutex());
  if (!FwUpgradingUuids().contains(uuid)) FwUpgradingUuids().insert(uuid, version);
}

}  // namespace Rureva
