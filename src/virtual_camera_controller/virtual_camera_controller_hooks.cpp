#include "virtual_camera_controller/virtual_camera_controller_hooks.h"

#include <QtCore/QPointer>
#include <QtQml/qqml.h>

#include "app/app_service_hooks.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "controller/preset_scene_services.h"
#include "controller/preset_scense_managner.h"
#include "llog/llog.h"
#include "modules/network/websocket/remote_control_hooks.h"
#include "previewer/camera_previewer.h"
#include "utilities/shell_hooks.h"
#include "VirtualCameraMessage.pb.h"
#include "virtual_camera_controller/camera_business_background.h"
#include "virtual_camera_controller/overlay_controller.h"
#include "virtual_camera_controller/overlay_helper.h"
#include "virtual_camera_controller/remote_effects_adapter.h"
#include "virtual_camera_controller/smart_video_surface.h"
#include "virtual_camera_controller/smart_white_board.h"
#include "virtual_camera_controller/virtual_camera_controller.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"
#include "virtualcameraclient/virtual_cam_install_controller.h"
#include "virtualcameraclient/virtualcam_param_settings.h"

namespace Rureva {

namespace {

QPointer<VirtualCameraController>& EffectControllerLink() {
  static QPointer<VirtualCameraController> controller;
  return controller;
}

QPointer<OverlayController>& OverlayControllerLink() {
  static QPointer<OverlayController> controller;
  return controller;
}

QPointer<PresetSceneManager>& PresetManagerLink() {
  static QPointer<PresetSceneManager> manager;
  return manager;
}

void JoinOverlayToPresets() {
  OverlayController* o = OverlayControllerLink().data();
  PresetSceneManager* manager = PresetManagerLink().data();
  if (o == nullptr || manager == nullptr) return;
  QObject::connect(o, &OverlayController::overlayMutated, manager, &PresetSceneManager::onOverlayMutated,
                   Qt::UniqueConnection);
  QObject::connect(o, &OverlayController::overlayItemRemoved, manager, &PresetSceneManager::onOverlayItemRemoved,
                   Qt::UniqueConnection);
}

// The preset payloads carry each overlay item as its serialized message and
// the scene's selection and switch as a map.
bool VchReadPresetScene(const QString& path, PresetOverlayScene* out) {
  OverlaySceneData scene;
  if (out == nullptr || !OverlayItemModel::deserializeFromFile(path, scene)) return false;
  out->items.clear();
  for (const OverlayItemData& item : scene.items) {
    OverlayItem message;
    OverlayItemModel::toProtoItem(item, &message);
    out->items.append({item.id, QByteArray::fromStdString(message.SerializeAsString())});
  }
  out->payload = QVariantMap{{"selectedId", scene.selectedId}, {"enabled", scene.enabled}};
  return true;
}

bool VchWritePresetScene(const QString& path, const PresetOverlayScene& in) {
  OverlaySceneData scene;
  const QVariantMap payload = in.payload.toMap();
  scene.selectedId = payload.value("selectedId", -1).toInt();
  scene.enabled = payload.value("enabled", false).toBool();
  for (const PresetOverlayScene::Item& item : in.items) {
    OverlayItem message;
    const QByteArray bytes = item.payload.toByteArray();
    if (!message.ParseFromArray(bytes.constData(), bytes.size())) return false;
    OverlayItemData data = OverlayItemModel::fromProtoItem(message);
    data.id = item.id;
    scene.items.append(data);
  }
  return OverlayItemModel::serializeToFile(path, scene);
}

// The smart-whiteboard view, a child of the previewer whose frames and
// requests it takes.
void BuildSmartWhiteboard() {
  CameraPreviewer* previewer = ConnectedPreviewer();
  if (previewer == nullptr) return;
  auto* surface = new SmartWhiteboardSurface(previewer);
  surface->setObjectName(QStringLiteral("smartWhiteboardSurface"));
  qmlRegisterUncreatableType<SmartWhiteBoard>("Rureva", 1, 0, "SmartWhiteBoard",
                                              QStringLiteral("the view's own board model"));
  qmlRegisterSingletonInstance("Rureva", 1, 0, "SmartVideo", surface);
  ConnectSmartWhiteboard(surface, surface);
  surface->setLandScreen(!previewer->isVerticalResolution());
}

void BuildEffectController(CameraController* camera_controller) {
  if (EffectControllerLink()) return;
  auto* controller = new VirtualCameraController(camera_controller, ConnectedPreviewer());
  EffectControllerLink() = controller;
  // A virtual camera that became usable gets the background images from
  // its own folder and the camera's remembered preset again.
  if (camera_controller != nullptr) {
    QObject::connect(controller->installController(), &VirtualCamInstallController::virtualCameraInstallStatus,
                     camera_controller, &CameraController::onVirtualCameraInstallStatus);
  }
  controller->RegisterQmlSingletons();
  OverlayController* overlay = controller->overlayController();
  OverlayControllerLink() = overlay;
  qmlRegisterSingletonInstance("Rureva", 1, 0, "OverlayController", overlay);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "OverlayViewModel", overlay->viewModel());
  JoinOverlayToPresets();
  QObject::connect(&VirtualCamClient::GetInstance(), &VirtualCamClient::updateOverlayStatus, overlay,
                   &OverlayController::updateOverlayStatus);
  if (CameraPreviewer* previewer = ConnectedPreviewer()) {
    QPointer<CameraPreviewer> weak(previewer);
    OverlayController::PreviewerLink link;
    link.aspect_key = [weak] {
      return weak ? OverlayHelper::aspectRatioKeyOfFormat(weak->curFormat()) : QStringLiteral("16_9");
    };
    link.is_virtual = [weak] { return weak && weak->isVirtual(); };
    link.switch_to_virtual = [weak] {
      if (weak) weak->setVirtualImp(true, true);
    };
    link.is_4k = [weak] { return weak && weak->is4k(); };
    overlay->setPreviewerLink(std::move(link));
    QObject::connect(previewer, &CameraPreviewer::isVirtualChanged, overlay,
                     &OverlayController::onPreviewerVirtualChanged);
    QObject::connect(previewer, &CameraPreviewer::is4kChanged, overlay, &OverlayController::refreshOverlayAvailable);
    QObject::connect(previewer, &CameraPreviewer::curFormatChanged, overlay, &OverlayController::onAspectRatioChanged);
    overlay->onAspectRatioChanged();
  }
  SetRemoteControlEffects(std::make_shared<RemoteEffectsAdapter>(controller));
  BuildSmartWhiteboard();
  LLOGI << "virtual camera controller created";
}

}  // namespace

VirtualCameraController* ConnectedVirtualCameraController() { return EffectControllerLink().data(); }

OverlayController* ConnectedOverlayController() { return OverlayControllerLink().data(); }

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
    // The effect controller hands the camera on to the overlay editor.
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

  auto overlay = std::make_shared<PresetOverlayHooks>();
  overlay->enabled = [] {
    OverlayController* o = ConnectedOverlayController();
    return o != nullptr && o->enabled();
  };
  overlay->item_count = [] {
    OverlayController* o = ConnectedOverlayController();
    return o != nullptr ? o->itemModel()->itemCount() : 0;
  };
  overlay->aspect_ratio_key = [] {
    OverlayController* o = ConnectedOverlayController();
    return o != nullptr ? o->aspectKey() : QString();
  };
  overlay->hide_all_overlays = [] {
    if (OverlayController* o = ConnectedOverlayController()) o->hideAllOverlays();
  };
  overlay->save_scene = [](const QString& path) {
    OverlayController* o = ConnectedOverlayController();
    return o != nullptr && o->saveScene(path);
  };
  overlay->apply_preset_overlay_snapshot = [](const QString& path) {
    if (OverlayController* o = ConnectedOverlayController()) o->applyPresetOverlaySnapshot(path);
  };
  overlay->deserialize_from_file = VchReadPresetScene;
  overlay->serialize_to_file = VchWritePresetScene;
  // The manager is made before the overlay editor: whichever comes second
  // joins them.
  overlay->attach = [](PresetSceneManager* manager) {
    PresetManagerLink() = manager;
    JoinOverlayToPresets();
  };
  services.preset_overlay = overlay;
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
