#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QThread;
class QTimer;

namespace platform {
namespace diskarbitration {
class DiskSession;
}
}  // namespace platform

namespace Rureva {

class CameraCorv;
class CameraLogUploader;
class OssExportLogUploader;

// What the log collection needs of a camera: how to switch it into
// read-only storage mode and back.
struct LogCameraAccess {
  std::function<void()> enter_storage_mode;
  // Sends the camera back to its video class once its storage is no longer
  // needed and waits until it is a video device again; true when it is.
  std::function<bool()> leave_storage_mode;
};

// Gathers the camera's firmware logs, the application's and the camera
// extension's logs of one day into the owner's temporary folder, packs them
// into one zip and uploads it. Runs on the owner's worker thread.
class CameraLogFileCollector : public QObject {
  Q_OBJECT

 public:
  using SessionFactory = std::function<std::unique_ptr<platform::diskarbitration::DiskSession>()>;

  explicit CameraLogFileCollector(CameraLogUploader* uploader);
  ~CameraLogFileCollector() override;

  bool switchToUPanMode();
  bool copyCameraLogToTempDir(const QString& dir);
  bool copyClientLogToTempDir(const QString& dir);
  bool copyVirtualLogToTempDir(const QString& dir);
  bool zipTempDir(const QString& dir, QString& zipPath);
  void uploadLogToServer(const QString& zipPath);

  // Main thread, between runs or during one.
  void SetCamera(std::shared_ptr<LogCameraAccess> camera);
  // Whether the camera set last is of the first generation, whose storage
  // volume carries the maker's name rather than the product's.
  void SetFirstGenCamera(bool first_gen) { first_gen_camera_ = first_gen; }
  bool firstGenCamera() const { return first_gen_camera_; }
  void SetCancel(bool cancel);
  void SetReUpload(bool re_upload) { re_upload_ = re_upload; }
  // The owner's day to export and the user's description, as they were
  // when the run started.
  void SetRunInputs(const QDateTime& day, const QString& remark);
  // The source of volume events, and how long and how often the switch
  // waits for the camera's volume (20 attempts, 1000 ms apart by default).
  void SetDiskSessionFactory(SessionFactory factory) { session_factory_ = std::move(factory); }
  void SetVolumeWait(int attempts, int interval_ms) {
    attempts_ = attempts;
    interval_ms_ = interval_ms;
  }
  QString zipPath() const;
  QStringList volumeRoots() const;

 public slots:
  void logFileCollector();

 private:
  void EndAsCancelled();
  // A camera that the run sent into its storage mode is sent back to video
  // once its storage is no longer read, before the run reports anything
  // further: the user gets the camera back whatever the outcome.
  void ReturnCameraToVideo();
  void OnUploadFinished(bool success, const QString& log_id);
  std::shared_ptr<LogCameraAccess> Camera() const;
  // Applies a change to the owner on its own thread, in the order made.
  void Post(std::function<void(CameraLogUploader*)> change);
  void Fail(int code);

  std::shared_ptr<LogCameraAccess> camera_;
  QStringList volume_roots_;
  CameraLogUploader* uploader_;
  OssExportLogUploader* oss_uploader_ = nullptr;
  QString zip_path_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> re_upload_{false};
  std::atomic<bool> first_gen_camera_{false};
  // The camera asked into its storage mode and not sent back yet; kept
  // here, since the camera list lets go of it while it is away.
  std::shared_ptr<LogCameraAccess> in_storage_;
  SessionFactory session_factory_;
  int attempts_ = 20;
  int interval_ms_ = 1000;
  QDateTime day_;
  QString remark_;
  mutable QMutex lock_;  // camera_, in_storage_, oss_uploader_, zip_path_, volume_roots_, day_, remark_
};

// The interface's log export: the day and the user's problem description,
// progress, result code and, after success, the log id.
class CameraLogUploader : public QObject {
  Q_OBJECT
  Q_PROPERTY(int progress READ progress WRITE setProgress NOTIFY progressChanged)
  Q_PROPERTY(int errCode READ errCode WRITE setErrcode NOTIFY errCodeChanged)
  Q_PROPERTY(QString err READ err WRITE setErr NOTIFY errChanged)
  Q_PROPERTY(QString logInfo READ logInfo WRITE setLogInfo NOTIFY logInfoChanged)
  Q_PROPERTY(QString hostID READ hostID WRITE setHostID NOTIFY hostIdChanged)
  Q_PROPERTY(QDateTime logDate READ logDate WRITE setLogDate NOTIFY logDateChanged)
  Q_PROPERTY(bool hasDeviceLog READ hasDeviceLog WRITE setHasDeviceLog NOTIFY hasDeviceLogChanged)
  // The camera stayed out of its video class after the run (it did not
  // come back from its storage mode): the user has to replug it.
  Q_PROPERTY(bool cameraAway READ cameraAway NOTIFY cameraAwayChanged)

 public:
  explicit CameraLogUploader(QObject* parent = nullptr);
  ~CameraLogUploader() override;

  int progress() const { return progress_; }
  int errCode() const { return err_code_; }
  QString err() const { return err_; }
  QString logInfo() const { return log_info_; }
  QString hostID() const { return host_id_; }
  QDateTime logDate() const { return log_date_; }
  bool hasDeviceLog() const { return has_device_log_; }
  bool cameraAway() const { return camera_away_; }
  void SetCameraAway(bool away);
  void setProgress(int value);
  void setErrcode(int value);
  void setErr(const QString& value);
  void setLogInfo(const QString& value);
  void setHostID(const QString& value);
  void setLogDate(const QDateTime& value);
  void setHasDeviceLog(bool value);

  Q_INVOKABLE void startLogUpload(bool reUpload = false);
  Q_INVOKABLE void cancelLogUpload();
  void SetCamera(std::shared_ptr<CameraCorv> camera);
  void cancelUploadImp();

  QString tempDir() const { return temp_dir_; }
  CameraLogFileCollector* collector() const { return collector_; }

 signals:
  void progressChanged();
  void errCodeChanged();
  void errChanged();
  void logInfoChanged();
  void logDateChanged();
  void hostIdChanged();
  void hasDeviceLogChanged();
  void uploadFinished(bool success);
  void cameraAwayChanged();

 protected slots:
  void onUploadFinished(bool success);

 private:
  void StopWorker();

  int progress_ = 0;
  int err_code_ = 0;
  bool has_device_log_ = false;
  bool camera_away_ = false;
  QString log_info_;
  QString err_;
  QString temp_dir_;
  QString host_id_;
  QDateTime log_date_;
  QThread* worker_thread_ = nullptr;
  QTimer* timeout_timer_ = nullptr;
  CameraLogFileCollector* collector_ = nullptr;
};

}  // namespace Rureva
