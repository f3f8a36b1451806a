#include "virtualcameraclient/virtual_cam_install_controller.h"

#include "previewer/camera_previewer.h"
#include "settings/app_settings.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"

namespace Rureva {

namespace {
constexpr char kRestartAppTitle[] = "install_virtualcam_mac_restart_app";
constexpr char kRestartAppText[] = "install_virtualcam_mac_restart_app_content2";
constexpr char kRestartPcTitle[] = "install_virtualcam_mac_restart_pc";
constexpr char kRestartPcText[] = "install_virtualcam_mac_restart_pc_content_v2";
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
    // Found: no restart is needed, and a later check starts counting anew.
    check_count_ = 0;
    return;
  }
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
