// Preset edits from the phone: the active camera's preset scenes are added,
// updated, deleted, renamed, selected and marked default, and the phone is
// answered with the camera's fresh record.

#include <QtCore/QPointer>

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
  // The answer carries the camera's record as it is once the edit is done.
  // A refusal names the camera's loss only when the camera asked is no
  // longer the active one; a full list or an id that names no scene is a
  // refusal without a reason.
  QPointer<CameraCorv> asked(camera);
  auto reply = [this, session, asked](bool done, bool for_this_camera, bool unknown_type = false) {
    CameraController* current = controller_.data();
    CameraCorv* active = current != nullptr ? current->camera() : nullptr;
    Response response;
    response.set_haspresetupdateresponse(true);
    PresetUpdateResponse* answer = response.mutable_presetupdateresponse();
    answer->set_success(done);
    if (done) {
      if (active == nullptr || !SetDeviceInfo(answer->mutable_curdeviceinfo(), active, true)) return;
    } else if (!for_this_camera) {
      answer->set_reason(PresetUpdateResponse::UNKNOW_FAILURE);
    } else if (unknown_type || asked.isNull() || active != asked.data()) {
      answer->set_reason(PresetUpdateResponse::VEYRA_DISCONNECTED);
    }
    Send(response, session);
  };
  bool success = false;
  if (same_camera) {
    switch (update.type()) {
      case PresetUpdateRequest::ADD:
      case PresetUpdateRequest::UPDATE: {
        // The camera reads its position and saves its image slot on its
        // worker; the phone hears once it has.
        QPointer<RemoteControlBridge> self(this);
        const bool is_add = update.type() == PresetUpdateRequest::ADD;
        presets->Save(is_add, is_add ? -1 : update.position(), true, [self, reply](bool saved) {
          if (self) reply(saved, true);
        });
        return;
      }
      case PresetUpdateRequest::DELETE: {
        // The scene leaves the list at once; the phone hears once the camera
        // has freed its slots.
        QPointer<RemoteControlBridge> self(this);
        presets->Del(update.position(), [self, reply](bool deleted) {
          if (self) reply(deleted, true);
        });
        return;
      }
      case PresetUpdateRequest::RENAME: {
        // A camera that keeps the scenes takes the name on its worker first.
        QPointer<RemoteControlBridge> self(this);
        presets->Rename(update.position(), name, [self, reply](bool renamed) {
          if (self) reply(renamed, true);
        });
        return;
      }
      case PresetUpdateRequest::SELECT: {
        // The answer carries the camera's state once it took the scene.
        QPointer<RemoteControlBridge> self(this);
        presets->Use(update.position(), true, [self, reply](bool used) {
          if (self) reply(used, true);
        });
        return;
      }
      case PresetUpdateRequest::DEFAULT:
        presets->setDefault(update.position());
        success = true;
        break;
      case PresetUpdateRequest::UNDEFAULT:
        presets->setDefault(-1);
        success = true;
        break;
      default:
        reply(false, true, true);
        return;
    }
  }
  reply(success, same_camera);
}

}  // namespace Rureva
