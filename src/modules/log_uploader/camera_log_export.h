#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "uvc_camera.h"

namespace Rureva {

class CameraCorv;

// Saves the active camera's own log files into a folder the user chose: the
// camera is switched to its simple USB class, its files are read over the
// bulk channel, and it is sent back to its video class. The files land in a
// new folder named after the camera and the time, which appears only once
// every file arrived.
class CameraLogExport : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
  // The translation key of the last failure; empty after a success.
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(QString exportedFolder READ exportedFolder NOTIFY exportedFolderChanged)
  Q_PROPERTY(QStringList exportedFiles READ exportedFiles NOTIFY exportedFolderChanged)

 public:
  explicit CameraLogExport(QObject* parent = nullptr);
  ~CameraLogExport() override;

  bool running() const { return running_; }
  int progress() const { return progress_; }
  QString error() const { return error_; }
  QString exportedFolder() const { return exported_folder_; }
  QStringList exportedFiles() const { return exported_files_; }

  // Starts an export into `folder` (a path or a file: URL); false, with the
  // reason in `error`, when it cannot start.
  Q_INVOKABLE bool exportTo(const QString& folder);

  void SetCamera(std::shared_ptr<CameraCorv> camera);
  // The camera layer's work for one camera; tests put a stand-in here.
  using Job = std::function<int(const UVCCameraInfo& camera, const std::string& folder,
                                const std::function<void(int)>& progress)>;
  void SetJob(Job job) { job_ = std::move(job); }
  // Waits until a running export has ended and its result is applied.
  void WaitForWorker();
  // Once the camera is sent back, the export stays running until the camera
  // list has taken the camera up again (CameraReopened), for at most
  // `limit_ms`: until then the window's camera object holds the handles of
  // the device that left, and whatever the user sets through it is lost.
  // 0 (the default) ends the export as soon as the camera is back.
  void WaitForReopen(int limit_ms) { reopen_limit_ms_ = limit_ms; }
  // The camera list has taken up the camera of `device_name` again.
  void CameraReopened(const QString& device_name);

 signals:
  void runningChanged();
  void progressChanged();
  void errorChanged();
  void exportedFolderChanged();
  void finished(bool success);
  // The camera of device `device_name` was sent to its simple class and
  // back: it is a new device on the bus, whose old handles are dead.
  void cameraReenumerated(const QString& device_name);

 private:
  void SetProgress(int value);
  void SetError(const QString& key);
  void Finish(int code, const QString& part_folder, const QString& final_folder, const QString& device_name);
  void JoinWorker();
  void EndRun();

  std::shared_ptr<CameraCorv> camera_;
  Job job_;
  bool running_ = false;
  int progress_ = 0;
  QString error_;
  QString exported_folder_;
  QStringList exported_files_;
  std::thread worker_;
  int reopen_limit_ms_ = 0;
  // The device whose return to the camera list the run waits for.
  QString awaiting_device_;
  QTimer reopen_timer_;
};

// Waits up to half a minute for the camera of `before` (known by its UUID)
// to be listed as a video device again; true once it is.
bool WaitForCameraReturn(const DeviceInfo& before);

// The camera layer's export: device information, the switch to the simple
// class, the download and the switch back. 0, or the step that failed: 1 the
// camera did not answer, 2 it did not switch, 3 a file did not arrive.
int DownloadCameraLogs(const UVCCameraInfo& camera, const std::string& folder,
                       const std::function<void(int)>& progress);

}  // namespace Rureva
