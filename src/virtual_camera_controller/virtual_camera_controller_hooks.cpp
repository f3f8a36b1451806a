#include "virtual_camera_controller/virtual_camera_controller_hooks.h"

#include <QtCore/QPointer>

#include "app/app_service_hooks.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "controller/preset_scene_services.h"
#include "llog/llog.h"
#include "modules/network/websocket/remote_control_hooks.h"
#include "previewer/camera_previewer.h"
#include "utilities/shell_hooks.h"
#include "virtual_camera_controller/camera_business_background.h"
#include "virtual_camera_controller/remote_effects_adapter.h"
#include "virtual_camera_controller/virtual_camera_controller.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"
#include "virtualcameraclient/virtualcam_param_settings.h"

namespace Rureva {

namespace {

QPointer<VirtualCameraController>& EffectControllerLink() {
  static QPointer<VirtualCameraController> controller;
  return controller;
}

void BuildEffectController(CameraController* camera_controller) {
  if (EffectControllerLink()) return;
  auto* controller = new VirtualCameraController(camera_controller, ConnectedPreviewer());
  EffectControllerLink() = controller;
  controller->RegisterQmlSingletons();
  SetRemoteControlEffects(std::make_shared<RemoteEffectsAdapter>(controller));
  LLOGI << "virtual camera controller created";
}

}  // namespace

VirtualCameraController* ConnectedVirtualCameraController() { return EffectControllerLink().data(); }

void InstallVirtualCameraControllerHooks() {
  ControllerServices& services = ControllerServices::Get();
  // Built after the previewer, whose signals it follows.
  auto previous_attach = services.attach;
  services.attach = [previous_attach](CameraController* controller) {
    if (previous_attach) previous_attach(controller);
    BuildEffectController(controller);
  };
  auto previous_switch = services.camera_switched;
  services.camera_switched = [previous_switch](const std::shared_ptr<CameraCorv>& camera) {
    if (previous_switch) previous_switch(camera);
    if (VirtualCameraController* c = ConnectedVirtualCameraController()) c->setCamera(camera);
  };
  services.reset_effect_params = [] {
    if (VirtualCameraController* c = ConnectedVirtualCameraController()) c->resetAllParams();
  };
  services.reload_background_templates = [] {
    VirtualCameraController* c = ConnectedVirtualCameraController();
    if (c == nullptr) return false;
    c->backgroundSingleton()->UpdateImageSource();
    return true;
  };
  services.cancel_manual_color_pick = [] {
    VirtualCameraController* c = ConnectedVirtualCameraController();
    if (c == nullptr || !c->enableManualColorPicking()) return false;
    c->setEnableManualColorPicking(false);
    return true;
  };

  auto preset = std::make_shared<PresetVirtualCameraHooks>();
  preset->use_virtual_camera_info = [](const VirtualCameraInfo& info, bool desk_view) {
    if (VirtualCameraController* c = ConnectedVirtualCameraController()) c->UseVirtualCameraInfo(info, desk_view);
  };
  services.preset_virtual_camera = preset;
  CameraCorv::SetVirtualCameraHooks(
      [](const QString& name, const QString& serial) {
        std::shared_ptr<VirtualCamParam> param = VirtualCamParams::Singleton().GetParam(name, serial);
        CameraPreviewer* previewer = ConnectedPreviewer();
        return VirtualCameraController::CaptureVirtualCameraInfo(*param, previewer != nullptr && previewer->isVirtual());
      },
      [](const QString& name, const QString& serial) {
        std::shared_ptr<VirtualCamParam> param = VirtualCamParams::Singleton().GetParam(name, serial);
        VirtualCameraController::ResetVirtualCameraRecord(*param);
        VirtualCamParams::Singleton().SyncJsonFile();
      });

  services.virtual_camera_installed = [] { return ShellHooks::HasVirtualCamera(); };
  services.virtual_camera_sync_installed = [] {
    VirtualCameraController* c = ConnectedVirtualCameraController();
    return c != nullptr ? c->SyncHasVirtualCamera() : ShellHooks::HasVirtualCamera();
  };
  services.virtual_camera_format_id = [] {
    VirtualCameraController* c = ConnectedVirtualCameraController();
    return c != nullptr ? c->GetFormatId() : QStringLiteral("1920x1080P30");
  };
  services.virtual_camera_set_format_id = [](const QString& format) {
    if (VirtualCameraController* c = ConnectedVirtualCameraController()) c->SetFormatId(format);
  };
  services.virtual_camera_preview_closed = [] {
    VirtualCameraController* c = ConnectedVirtualCameraController();
    return c != nullptr ? c->UsePreview() : false;
  };
  services.virtual_camera_set_preview_closed = [](bool closed) {
    if (VirtualCameraController* c = ConnectedVirtualCameraController()) c->SetUsePreview(closed);
  };
  services.virtual_camera_in_use = [] {
    VirtualCameraController* c = ConnectedVirtualCameraController();
    return c != nullptr ? c->UseVirtualCamera() : false;
  };
  services.virtual_camera_set_in_use = [](bool use) {
    if (VirtualCameraController* c = ConnectedVirtualCameraController()) c->SetUseVirtualCamera(use);
  };
  services.virtual_camera_manual_color_picking = [](bool enable) {
    if (VirtualCameraController* c = ConnectedVirtualCameraController()) c->setEnableManualColorPicking(enable);
  };
  services.virtual_camera_update_beauty = [](bool virtual_shown) {
    if (VirtualCameraController* c = ConnectedVirtualCameraController()) c->updateBeautyInfo(virtual_shown);
  };
  services.virtual_camera_switch_camera = [] { VirtualCamClient::GetInstance().SwitchCamera(); };

  AppServiceHooks::SetManualColorPicking(
      [] {
        VirtualCameraController* c = ConnectedVirtualCameraController();
        return c != nullptr && c->enableManualColorPicking();
      },
      [](bool enable) {
        if (VirtualCameraController* c = ConnectedVirtualCameraController()) c->setEnableManualColorPicking(enable);
      });
  LLOGV << "virtual camera controller hooks installed";
}

}  // namespace Rureva
