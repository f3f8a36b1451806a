// Preset edits from the phone: the active camera's preset scenes are added,
// updated, deleted, renamed, selected and marked default, and the phone is
// answered with the camera's fresh record.

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/preset_scense_managner.h"
#include "modules/network/websocket/remote_control_bridge.h"

namespace Rureva {

void RemoteControlBridge::HandlePresetUpdateRequest(const Request& request, quint64 session) {
  CameraController* controller = controller_.data();
  if (controller == nullptr) return;
  controller->setAppUIPressed(true);
  CameraCorv* camera = controller->camera();
  PresetSceneManager* presets = controller->presetSceneManager();
  if (camera == nullptr || presets == nullptr) return;
  const PresetUpdateRequest& update = request.presetupdaterequest();
  const bool same_camera = camera->serialNum().toUtf8().toStdString() == update.curdeviceserialnum();
  const QString name = QString::fromUtf8(update.name().data(), static_cast<qsizetype>(update.name().size()));
  bool success = false;
  if (same_camera) {
    switch (update.type()) {
      case PresetUpdateRequest::ADD: success = presets->save(true, -1, name, true); break;
      case PresetUpdateRequest::UPDATE: success = presets->save(false, update.position(), name, true); break;
      case PresetUpdateRequest::DELETE:
        presets->del(update.position());
        success = true;
        break;
      case PresetUpdateRequest::RENAME:
        presets->rename(update.position(), name);
        success = true;
        break;
      case PresetUpdateRequest::SELECT:
        presets->use(update.position(), true);
        success = true;
        break;
      case PresetUpdateRequest::DEFAULT:
        presets->setDefault(update.position());
        success = true;
        break;
      case PresetUpdateRequest::UNDEFAULT:
        presets->setDefault(-1);
        success = true;
        break;
      default: break;
    }
  }
  Response response;
  response.set_haspresetupdateresponse(true);
  PresetUpdateResponse* answer = response.mutable_presetupdateresponse();
  answer->set_success(success);
  if (success) {
    if (!SetDeviceInfo(answer->mutable_curdeviceinfo(), camera, true)) return;
  } else {
    answer->set_reason(same_camera ? PresetUpdateResponse::VEYRA_DISCONNECTED : PresetUpdateResponse::UNKNOW_FAILURE);
  }
  Send(response, session);
}

}  // namespace Rureva
