#include "modules/log_uploader/camera_log_export.h"

#include <pthread.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <vector>

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "platform_usb/usb.h"

namespace Rureva {

namespace {
// Seconds a camera may take to come back from its simple class.
constexpr int kLogExportReturnAttempts = 30;
}  // namespace

bool WaitForCameraReturn(const DeviceInfo& before) {
  for (int attempt = 0; attempt < kLogExportReturnAttempts; ++attempt) {
    pusb::Pause(1000);
    std::vector<UVCCameraInfo> cameras;
    bool has_virtual_camera = false;
    uvc::GetUVCCameraList(cameras, has_virtual_camera);
    for (const auto& listed : cameras) {
      DeviceInfo now;
      if (uvc::UVCCameraExtendController(listed).GetDeviceInfo(now) && now.uuid == before.uuid) return true;
    }
  }
  return false;
}

int DownloadCameraLogs(const UVCCameraInfo& camera, const std::string& folder,
                       const std::function<void(int)>& progress) {
  uvc::UVCCameraExtendController ext(camera);
  // The simple-class ids depend on the firmware version, read while the
  // camera is still a video device.
  DeviceInfo info;
  if (!ext.GetDeviceInfo(info)) {
    LLOGE << "camera log export: the camera did not tell its firmware version";
    return 1;
  }
  progress(10);
  if (!ext.EnableSimpleClassMode(true)) {
    LLOGE << "camera log export: the camera did not switch to its simple class";
    ext.EnableSimpleClassMode(false);
    return 2;
  }
  progress(30);
  const int result = ext.DownLoadLogFile(folder);
  progress(90);
  ext.EnableSimpleClassMode(false);
  // The camera restarts as a video device; the export ends once it is back,
  // so that the user does not pick it while it is away.
  if (!WaitForCameraReturn(info)) LLOGW << "camera log export: the camera is not back as a video device yet";
  if (result != 0) {
    LLOGE << "camera log export: the camera's log files did not all arrive";
    return 3;
  }
  return 0;
}

CameraLogExport::CameraLogExport(QObject* parent) : QObject(parent), job_(DownloadCameraLogs) {
  reopen_timer_.setSingleShot(true);
  connect(&reopen_timer_, &QTimer::timeout, this, [this] {
    LLOGW << "camera log export: the camera list did not take the camera up again in time";
    awaiting_device_.clear();
    EndRun();
  });
}

CameraLogExport::~CameraLogExport() { JoinWorker(); }

void CameraLogExport::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

void CameraLogExport::SetCamera(std::shared_ptr<CameraCorv> camera) { camera_ = std::move(camera); }

void CameraLogExport::SetProgress(int value) {
  if (value == progress_) return;
  progress_ = value;
  emit progressChanged();
}

void CameraLogExport::SetError(const QString& key) {
  if (key == error_) return;
  error_ = key;
  emit errorChanged();
}

bool CameraLogExport::exportTo(const QString& folder) {
  if (running_) return false;
  const QString path = folder.startsWith(QStringLiteral("file:")) ? QUrl(folder).toLocalFile() : folder;
  // The default folder (the photo folder) may not have been made yet.
  if (!path.isEmpty()) QDir().mkpath(path);
  const QFileInfo where(path);
  if (path.isEmpty() || !where.isDir() || !where.isWritable()) {
    LLOGE << "camera log export: cannot write into " << path.toStdString();
    SetError(QStringLiteral("camera_log_export_folder_error"));
    return false;
  }
  if (!camera_) {
    SetError(QStringLiteral("camera_log_export_no_camera"));
    return false;
  }
  const QString name = QStringLiteral("camera-log-%1-%2")
                           .arg(camera_->serialNum().isEmpty() ? QStringLiteral("camera") : camera_->serialNum(),
                                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
  const QString final_folder = QDir(where.absoluteFilePath()).filePath(name);
  const QString part_folder = final_folder + QStringLiteral(".part");
  if (QFileInfo::exists(final_folder) || !QDir().mkpath(part_folder)) {
    SetError(QStringLiteral("camera_log_export_folder_error"));
    return false;
  }
  JoinWorker();
  SetError(QString());
  SetProgress(0);
  running_ = true;
  emit runningChanged();
  // The worker talks to the camera through its own controller, made from
  // the camera's identity; it holds no camera object. The camera leaves the
  // bus during the export, and an object the interface thread owns, whose
  // monitor posts to it, must end on that thread when it is let go of.
  const UVCCameraInfo info = camera_->GetUVCCameraInfo();
  QPointer<CameraLogExport> self(this);
  Job job = job_;
  const QString device_name = QString::fromStdString(info.unique_id);
  worker_ = std::thread([self, info, job, part_folder, final_folder, device_name] {
    pthread_setname_np(pthread_self(), "log-export");
    auto report = [self](int value) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [self, value] {
            if (self) self->SetProgress(value);
          },
          Qt::QueuedConnection);
    };
    const int code = job(info, part_folder.toStdString(), report);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, code, part_folder, final_folder, device_name] {
          if (self) self->Finish(code, part_folder, final_folder, device_name);
        },
        Qt::QueuedConnection);
  });
  return true;
}

void CameraLogExport::Finish(int code, const QString& part_folder, const QString& final_folder,
                             const QString& device_name) {
  QDir part(part_folder);
  const QStringList files = part.entryList(QDir::Files, QDir::Name);
  if (code == 0 && !files.isEmpty() && QDir().rename(part_folder, final_folder)) {
    LLOGI << "camera log export: " << files.size() << " files in " << final_folder.toStdString();
    exported_folder_ = final_folder;
    exported_files_ = files;
    emit exportedFolderChanged();
    SetError(QString());
    SetProgress(100);
  } else {
    part.removeRecursively();
    SetError(code == 1   ? QStringLiteral("camera_log_export_no_answer")
             : code == 2 ? QStringLiteral("camera_log_export_switch_failed")
                         : QStringLiteral("camera_log_export_download_failed"));
  }
  // Unless the camera never answered, it was asked to leave the bus (and
  // sent back); the camera object of the window no longer reaches it.
  if (code != 1) {
    if (reopen_limit_ms_ > 0 && !device_name.isEmpty()) {
      awaiting_device_ = device_name;
      reopen_timer_.start(reopen_limit_ms_);
    }
    emit cameraReenumerated(device_name);
    if (!awaiting_device_.isEmpty()) return;
  }
  EndRun();
}

void CameraLogExport::CameraReopened(const QString& device_name) {
  if (awaiting_device_.isEmpty() || device_name != awaiting_device_) return;
  awaiting_device_.clear();
  reopen_timer_.stop();
  EndRun();
}

void CameraLogExport::EndRun() {
  running_ = false;
  emit runningChanged();
  emit finished(error_.isEmpty());
}

void CameraLogExport::WaitForWorker() {
  JoinWorker();
  // The result is applied through the event loop.
  while (running_) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace Rureva
