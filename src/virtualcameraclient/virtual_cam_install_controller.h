#pragma once

// What the interface shows of the camera extension's installation: whether
// the virtual camera is supported and installed, the restart messages, and
// the install and uninstall buttons.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>

namespace Rureva {

class VirtualCamInstallController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool supportVirtualCamera READ supportVirtualCamera WRITE enableSupportVirtualCamera NOTIFY
                 supportVirtualCameraChanged)
  Q_PROPERTY(bool hasVirtualCamera READ hasVirtualCamera WRITE enableHasVirtualCamera NOTIFY hasVirtualCameraChanged)
  Q_PROPERTY(bool supportVulkan READ supportVulkan WRITE enableSupportVulkan NOTIFY supportVulkanChanged)

 public:
  explicit VirtualCamInstallController(QObject* parent = nullptr);

  bool supportVirtualCamera() const { return support_virtual_camera_; }
  void enableSupportVirtualCamera(bool enable);
  bool hasVirtualCamera();
  void enableHasVirtualCamera(bool enable);
  bool supportVulkan() const { return support_vulkan_; }
  void enableSupportVulkan(bool enable);

  Q_INVOKABLE void installVirtualCamera();
  Q_INVOKABLE void unInstallVirtualCamera();

  int checkCount() const { return check_count_; }
  const QTimer& checkTimer() const { return check_timer_; }
  // One look at the running extension (the watch timer's tick): an
  // extension that served and has ended is started again, unless the user
  // removed it or a request is under way; the page hears of every change of
  // whether the virtual camera is usable.
  void WatchExtension();

 signals:
  void supportVirtualCameraChanged();
  void hasVirtualCameraChanged();
  void supportVulkanChanged();
  void virtualCameraInstallStatus();
  void virtualCameraUnInstallStatus();
  void systemExtensionMessage(bool enable, const QString& title, const QString& des);
  void requestUpdateVirtualCameraParam();
  void requestExitManualColorPicking();

 public slots:
  void onVirtualCameraInstallSuccess(bool app_restart);
  void onVirtualCameraUnInstallSuccess(bool app_restart);
  void onCheckVirtualCameraStatusTimeout();

 private:
  bool support_virtual_camera_ = true;
  bool has_virtual_camera_ = false;
  bool support_vulkan_ = true;
  int check_count_ = 0;
  QTimer check_timer_;
  QTimer watch_timer_;
  // The extension last seen serving this application, 0 when none.
  qint64 watched_pid_ = 0;
  // What the page was last told of the virtual camera.
  bool shown_usable_ = false;
};

}  // namespace Rureva
