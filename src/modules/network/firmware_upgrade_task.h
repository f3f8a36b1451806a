#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "utilities/helper/version_info.h"
#include "uvc_camera.h"

namespace uvc {
class UVCCameraExtendController;
}

namespace Rureva {

class CameraCorv;

// What the upgrade task reports to usage analytics: the start of a firmware
// download (its end is reported by the transfer itself) and the start and
// end of an upgrade. Unset members report nothing.
struct FirmwareEventReports {
  std::function<void(const QString& new_version)> download_started;
  std::function<void(const QString& new_version)> upgrade_started;
  std::function<void(bool success, long long upload_ms, long long total_ms, const QString& old_version,
                     const QString& new_version, const QString& reason)>
      upgrade_finished;
};

// The identity of the camera the task works for, as the camera object
// reports it.
struct FirmwareCameraIdentity {
  QString version;
  QString uuid;
  QString serial_num;
  QString display_name;
  int camera_type = -1;
  bool white_ver = false;
  UVCCameraInfo info;
};

// Runs the camera layer's blocking upgrade call on a thread of its own and
// hands every report to the task's thread.
class UploadFirmwareTask : public QObject {
  Q_OBJECT

 public:
  UploadFirmwareTask(const QString& file_path, const UVCCameraInfo& camera_info, QObject* parent);

 signals:
  void processUpgradeCallback(long progress, FirmwareUpgradeStatus status);
  void finished();

 public slots:
  void onStartUpload();

 private:
  QString file_path_;
  UVCCameraInfo camera_info_;
};

// Brings the bound camera to the newest firmware: asks the update service,
// downloads the package into the local cache, checks it and follows the
// upload to the camera to its end.
class FirmwareUpgradeTask : public QObject {
  Q_OBJECT
  Q_PROPERTY(State state READ state NOTIFY stateChanged)
  Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
  Q_PROPERTY(qint64 uploadProgress READ uploadProgress NOTIFY uploadProgressChanged)
  Q_PROPERTY(QString errorInfo READ errorInfo NOTIFY errorInfoChanged)
  Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateVersionChanged)
  Q_PROPERTY(QString updateShowVersion READ updateVersion NOTIFY updateShowVersionChanged)
  Q_PROPERTY(QString curVersion READ curVersion NOTIFY curVersionChanged)
  Q_PROPERTY(QString curShowVersion READ curVersion NOTIFY curShowVersionChanged)
  Q_PROPERTY(bool importantUpdate READ importantUpdate NOTIFY importantUpdateChanged)
  Q_PROPERTY(QStringList updateNotes READ updateNotes NOTIFY updateNotesChanged)
  Q_PROPERTY(int cameraType READ cameraType NOTIFY cameraTypeChanged)
  Q_PROPERTY(bool whiteVer READ whiteVer NOTIFY whiteVerChanged)
  Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)

 public:
  enum State {
    None = 0,
    Checking = 1,
    NoNew = 2,
    FoundNew = 3,
    CheckFailed = 4,
    Downloading = 5,
    DownloadFailed = 6,
    Downloaded = 7,
    Prepare = 8,
    Uploading = 9,
    Upgrading = 10,
    UpgradeSuccess = 11,
    UpgradeFailed = 12,
  };
  Q_ENUM(State)

  static FirmwareUpgradeTask* Singleton();
  ~FirmwareUpgradeTask() override;

  // Binds the task to a camera unless an upgrade runs.
  void Init(CameraCorv* camera);
  void Init(const FirmwareCameraIdentity& camera);

  // Where the update check and the package download report back; virtual
  // so that a recording task can stand in for this one.
  virtual void CheckNewCallBack(const VersionInfo& info);
  virtual void DownloadingCallBack(double fraction);
  virtual void DownloadedCallBack(bool ok, const QByteArray& data);

  QString GetNewVersionByPid(quint16 pid);
  bool GetImportantUpdateByPid(quint16 pid);
  QStringList GetUpdateNotesByPid(quint16 pid);
  virtual QString GetDownloadUrl() const { return download_url_; }
  bool ValidateLocalFirmware(const QString& version);

  static bool IsShouldReplugUUID(const QString& uuid);
  static void AddShouldReplugUUID(const QString& uuid);
  static void RemoveShouldReplugUUID(const QString& uuid);
  static void AddUpgradeCamera(const QString& uuid, const QString& version);

  // Where answers go to the camera list, and where download and upgrade
  // events are reported; set by the application.
  void SetVersionAnswerSink(std::function<void(const VersionInfo&)> sink);
  void SetDownloadedSink(std::function<void()> sink);
  // Told the device name of the camera when an upload that sent it to its
  // simple class has ended: it comes back as a new device.
  void SetReenumeratedSink(std::function<void(const QString&)> sink);
  void SetEventReports(FirmwareEventReports reports);
  // Where the important-update prompt reads the local time; the system
  // clock unless set.
  void SetClock(std::function<QDateTime()> now);

  State state() const { return state_; }
  double downloadProgress() const { return download_progress_; }
  qint64 uploadProgress() const { return upload_progress_; }
  QString errorInfo() const { return error_info_; }
  QString updateVersion();
  QString curVersion() const { return cur_verison_; }
  bool importantUpdate();
  QStringList updateNotes();
  int cameraType() const { return camera_type_; }
  bool whiteVer() const { return white_ver_; }
  QString displayName() const { return display_name_; }
  quint16 cameraPid() const { return camera_pid_; }
  bool upgradeRunning() const { return !camera_invalid_; }

 public slots:
  void setState(State state);
  void setDownloadProgress(double progress);
  void setUploadProgress(long progress);
  void setErrorInfo(const QString& error);
  void checkCameraVersionInfo(const CameraVersionInfo& info);
  void checkNew();
  void downloadFirmware(bool del_local_file = false);
  void cancleloadFirmware();
  void upgradeFirmware();
  bool checkFileValid();
  void Upgrade();
  void restartCamera();
  void ProcessUpgradeCallback(long progress, FirmwareUpgradeStatus status);

 signals:
  void stateChanged();
  void downloadProgressChanged();
  void uploadProgressChanged();
  void errorInfoChanged();
  void updateVersionChanged();
  void updateShowVersionChanged();
  void curVersionChanged();
  void curShowVersionChanged();
  void importantUpdateChanged();
  void updateNotesChanged();
  void cameraTypeChanged();
  void whiteVerChanged();
  void displayNameChanged();
  void downloadFinished();
  void enableNewVersion(const VersionInfo& ver_infos);
  void upgradeStateChanged(long progress, FirmwareUpgradeStatus status);
  void shouldClose();
  void reconnectDevice();

 protected:
  FirmwareUpgradeTask();

 private:
  bool ImportantGateOpen() const;
  void FinishDownload(bool ok);
  void ReportUpgradeFinished(bool success, long long upload_ms, const QString& reason);
  bool ReplugPending() const;
  void StoreUploadProgress(long progress);

  std::shared_ptr<uvc::UVCCameraExtendController> controller_;
  State state_ = None;
  double download_progress_ = 0;
  qint64 upload_progress_ = 0;
  QString cur_verison_;
  QString uuid_;
  QString download_url_;
  QString error_info_;
  QString serial_num_;
  QString display_name_;
  quint16 camera_pid_ = 0;
  bool camera_invalid_ = true;
  bool replug_requested_ = false;
  std::map<quint16, QString> new_versions_;
  std::map<quint16, QStringList> update_notes_;
  std::map<quint16, bool> important_updates_;
  mutable std::mutex versions_mutex_;
  mutable std::mutex notes_mutex_;
  mutable std::mutex important_mutex_;
  qint64 upgrade_start_ms_ = 0;
  qint64 upload_start_ms_ = 0;
  qint64 upload_end_ms_ = 0;
  int camera_type_ = -1;
  bool white_ver_ = false;
  UVCCameraInfo camera_info_;
  std::function<void(const VersionInfo&)> version_sink_;
  std::function<void()> downloaded_sink_;
  std::function<void(const QString&)> reenumerated_sink_;
  FirmwareEventReports reports_;
  std::function<QDateTime()> clock_;
};

}  // namespace Rureva
