#include "virtualcameraclient/virtual_cam_install_controller.h"

#include "llog/llog.h"
#include "previewer/camera_previewer.h"
#include "settings/app_settings.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"

namespace Rureva {

namespace {
constexpr char kRestartAppTitle[] = "install_virtualcam_mac_restart_app";
constexpr char kRestartAppText[] = "install_virtualcam_mac_restart_app_content2";
constexpr char kRestartPcTitle[] = "install_virtualcam_mac_restart_pc";
constexpr char kRestartPcText[] = "install_virtualcam_mac_restart_pc_content_v2";
// How often the running extension is looked at: its end is noticed within
// about this time.
constexpr int kExtensionWatchMs = 1000;
}  // namespace

VirtualCamInstallController::VirtualCamInstallController(QObject* parent) : QObject(parent) {
  check_timer_.setInterval(1000);
  VirtualCamClient& client = VirtualCamClient::GetInstance();
  connect(&client, &VirtualCamClient::virtualCameraInstallSuccess, this,
          &VirtualCamInstallController::onVirtualCameraInstallSuccess);
  connect(&client, &VirtualCamClient::virtualCameraUnInstallSuccess, this,
          &VirtualCamInstallController::onVirtualCameraUnInstallSuccess);
  connect(this, &VirtualCamInstallController::virtualCameraUnInstallStatus, this,
          [] { CameraPreviewer::Singleton()->startPreview(); });
  connect(&check_timer_, &QTimer::timeout, this, &VirtualCamInstallController::onCheckVirtualCameraStatusTimeout);
  watch_timer_.setInterval(kExtensionWatchMs);
  connect(&watch_timer_, &QTimer::timeout, this, &VirtualCamInstallController::WatchExtension);
  watch_timer_.start();
}

void VirtualCamInstallController::WatchExtension() {
  VirtualCamClient& client = VirtualCamClient::GetInstance();
  bool current = false;
  const qint64 pid = client.ServingExtensionPid(&current);
  if (pid != 0 && current) {
    watched_pid_ = pid;
  } else if (pid == 0 && watched_pid_ != 0) {
    // The extension ended without being asked to (it crashed or was
    // killed): the virtual camera is started again with the user's
    // choices, as at the start. A removal by the user, or a replacement
    // under way, ends it on purpose.
    const qint64 ended = watched_pid_;
    watched_pid_ = 0;
    if (!AppSettings::Singleton()->userUnInstallVirtualCamera() && !client.ExtensionRequestPending()) {
      LLOGW << "the camera extension (pid " << ended << ") ended; a new one is started";
      client.InstallVirtualCamera();
    }
  }
  // The page reads whether the virtual camera is usable when told that it
  // changed: it is told whenever the answer changes, not only when an
  // installation or removal finishes.
  const bool usable = hasVirtualCamera();
  if (usable != shown_usable_) {
    shown_usable_ = usable;
    emit hasVirtualCameraChanged();
  }
}

void VirtualCamInstallController::enableSupportVirtualCamera(bool enable) {
  if (support_virtual_camera_ == enable) return;
  support_virtual_camera_ = enable;
  emit supportVirtualCameraChanged();
}

bool VirtualCamInstallController::hasVirtualCamera() {
  if (AppSettings::Singleton()->userUnInstallVirtualCamera()) return has_virtual_camera_;
  return VirtualCamClient::GetInstance().HasVirtualCamera();
}

void VirtualCamInstallController::enableHasVirtualCamera(bool enable) {
  if (has_virtual_camera_ == enable) return;
  has_virtual_camera_ = enable;
  emit hasVirtualCameraChanged();
}

void VirtualCamInstallController::enableSupportVulkan(bool enable) {
  if (support_vulkan_ == enable) return;
  support_vulkan_ = enable;
  emit supportVulkanChanged();
}

void VirtualCamInstallController::installVirtualCamera() { VirtualCamClient::GetInstance().InstallVirtualCamera(); }

void VirtualCamInstallController::unInstallVirtualCamera() {
  CameraPreviewer* previewer = CameraPreviewer::Singleton();
  if (previewer->isVirtual()) previewer->setVirtual(false);
  VirtualCamClient::GetInstance().UnInstallVirtualCamera();
}

void VirtualCamInstallController::onVirtualCameraInstallSuccess(bool app_restart) {
  const bool usable = VirtualCamClient::GetInstance().HasVirtualCamera();
  if (AppSettings::Singleton()->macVirtualCameraRebootCount() > 1) {
    check_timer_.start();
    return;
  }
  if (usable) {
    enableHasVirtualCamera(true);
    emit requestUpdateVirtualCameraParam();
    emit virtualCameraInstallStatus();
    return;
  }
  if (app_restart) {
    emit systemExtensionMessage(true, kRestartAppTitle, kRestartAppText);
  } else {
    emit systemExtensionMessage(false, kRestartPcTitle, kRestartPcText);
  }
}

void VirtualCamInstallController::onCheckVirtualCameraStatusTimeout() {
  const bool usable = VirtualCamClient::GetInstance().HasVirtualCamera();
  ++check_count_;
  if (usable) {
    enableHasVirtualCamera(true);
    emit virtualCameraInstallStatus();
    emit requestUpdateVirtualCameraParam();
    AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
    check_timer_.stop();
  }
  // The count runs on across polls and is checked also on a tick that found
  // the camera: six ticks in all end the polling with the restart message.
  if (check_count_ >= 6) {
    check_timer_.stop();
    check_count_ = 0;
    emit systemExtensionMessage(false, kRestartPcTitle, kRestartPcText);
  }
}

void VirtualCamInstallController::onVirtualCameraUnInstallSuccess(bool) {
  enableHasVirtualCamera(false);
  emit virtualCameraUnInstallStatus();
  CameraPreviewer::Singleton()->setVirtual(false);
}

}  // namespace Rureva
