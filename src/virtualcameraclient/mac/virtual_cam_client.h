#pragma once

// The application's end of the link to the camera extension
// (VirtualCamClient), the delegate of the extension's activation requests
// (SystemExtensionActivationDelegate) and the observer of capture devices
// (CaptureDeviceObserver, over the platform object AVCaptureDeviceObserver).

#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coremediaio/system_extensions.h"

class CameraControl;
class CmioPropertyChannel;
class DownlinkFileChannel;
class VirtualCamClient;

namespace cmio {
class SharedDefaults;
}

// The delegate of the activation and deactivation requests. Its calls
// arrive on the main thread.
class SystemExtensionActivationDelegate : public sysext::RequestDelegate {
 public:
  explicit SystemExtensionActivationDelegate(VirtualCamClient* client);

  bool isInstalled() const { return installed_; }
  bool isHasUserRequest() const { return has_user_request_; }
  bool isError() const { return has_error_; }
  QString lastErrorMessage() const { return last_error_message_; }
  VirtualCamClient* client() const { return client_; }

  sysext::ReplacementAction ActionForReplacingExtension(const sysext::ExtensionProperties& existing,
                                                        const sysext::ExtensionProperties& replacement) override;
  void RequestNeedsUserApproval() override;
  void RequestDidFailWithError(const sysext::Error& error) override;
  void RequestDidFinishWithResult(sysext::RequestResult result) override;

 private:
  bool installed_ = false;
  bool has_user_request_ = false;
  bool has_error_ = false;
  QString last_error_message_;
  VirtualCamClient* client_;
};

class VirtualCamClient : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kVirtualCameraName = "Corvana Virtual Camera";
  static const char* const kExpectedExtensionVersion;
  static constexpr const char* kAppGroup = "K4T9PX2VQM.com.corvana.veyracontroller";
  static constexpr const char* kExtensionIdentifier = "com.corvana.veyracontroller.camera-extension";

  static VirtualCamClient& GetInstance();

  explicit VirtualCamClient(QObject* parent = nullptr);
  ~VirtualCamClient() override;

  bool SupportVirtualCamera();
  bool FindVirtualCameraDevice();
  void LoadExtensionPathsFromSharedDefaults();
  bool IsExtensionVersionUpToDate();
  bool HasVirtualCamera();
  QString GetVirtualCameraDocumentDir() const { return document_dir_; }
  QString GetVirtualCameraExecDir() const { return app_dir_; }
  QString GetVirtualCameraLogDir() const { return log_dir_; }

  bool AddTask(std::shared_ptr<CameraControl> control);
  void SwitchCamera();
  bool RestartApp() const { return restart_required_; }

  // Installation of the extension.
  void InstallVirtualCamera();
  void UnInstallVirtualCamera();
  bool isOpenSystempreferences();
  void NotifyAppNeedToReboot();
  // The extension that answers on the device socket now: its pid, 0 when
  // none does; `current` tells whether it serves this application's set-up.
  pid_t ServingExtensionPid(bool* current) const;
  // Whether an activation or deactivation is queued or under way, or the
  // user's uninstall has not finished yet.
  bool ExtensionRequestPending() const;
  const SystemExtensionActivationDelegate* ActivationDelegate() const { return delegate_.get(); }

  // The request manager of the extension, made on first use (tests may
  // hand in their own before).
  sysext::ExtensionManager& ExtensionManager();
  void SetExtensionManager(std::unique_ptr<sysext::ExtensionManager> manager);
  // The options the application starts its extension with: the executable
  // from VEYRA_CAMERA_EXTENSION, else the one beside the application.
  static sysext::ManagerOptions DefaultManagerOptions();

 signals:
  void virtualCameraInstallSuccess(bool app_restart);
  void virtualCameraUnInstallSuccess(bool app_restart);
  void requestOpenVirtualCamera(const QString& camera_name, bool, bool);
  void updateAlgFps(int fps);
  void updateOverlayStatus(const QString& status_json);

 private:
  friend class SystemExtensionActivationDelegate;

  void OnDeviceChanged();
  // The options of the manager, made or not.
  sysext::ManagerOptions ManagerOptionsInUse() const;
  void OnAlgFps(const std::string& text);
  void OnOverlayStatus(const std::string& text);
  void OpenExtensionSettings();
  void Submit(sysext::Request::Kind kind);

  std::shared_ptr<SystemExtensionActivationDelegate> delegate_;
  QString document_dir_;
  QString app_dir_;
  QString log_dir_;
  bool uninstall_in_progress_ = false;
  bool restart_required_ = false;
  std::unique_ptr<CmioPropertyChannel> property_channel_;
  std::unique_ptr<DownlinkFileChannel> spool_channel_;
  int last_alg_fps_ = -1;
  // The app group's shared defaults, opened the first time the virtual
  // camera's capture device is found.
  std::unique_ptr<cmio::SharedDefaults> shared_defaults_;
  std::unique_ptr<sysext::ExtensionManager> manager_;
  // The extension last found serving another set-up, reported once.
  pid_t reported_stale_extension_ = 0;
};

class CaptureDeviceObserverPrivate;

// Tells the application the active format of the camera it previews,
// whether someone else holds that camera, and when capture devices come and
// go. Device arrivals and removals come from udev (or, with the simulated
// camera, from watching the video device folder through the kernel seam);
// formats from V4L2; "in use by another application" from the device
// refusing its buffers (EBUSY).
class CaptureDeviceObserver : public QObject {
  Q_OBJECT
 public:
  static CaptureDeviceObserver& GetInstance();

  explicit CaptureDeviceObserver(QObject* parent = nullptr);
  ~CaptureDeviceObserver() override;

  void UpdateDeviceInfo(const QString& deviceUid, const QString& physicalUid);
  bool Locked() const;
  bool GetCurFormat(int& width, int& height, int& fps);
  bool IsInUseByAnotherApplication() const;

 signals:
  void deviceChanged();
  void resChanged(int width, int height, int fps);

 private:
  friend class CaptureDeviceObserverPrivate;
  mutable std::mutex mutex_;
  std::unique_ptr<CaptureDeviceObserverPrivate> d_;
};
