/*
 * Hands control messages to one process-wide sender when one is installed, and to VirtualCamClient
 * otherwise.
 */
#include "virtual_camera_controller/effect_control_sender.h"

#include <utility>

#include "VirtualCameraMessage.pb.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"

namespace Rureva {

namespace {

EffectControlSender& InstalledEffectSender() {
  // Created on the first call, so setting and sending may come in either order.
  static EffectControlSender sender;
  return sender;
}

}  // namespace

bool SendEffectControl(const std::shared_ptr<CameraControl>& control) {
  const EffectControlSender& sender = InstalledEffectSender();
  if (sender) return sender(control);
  return VirtualCamClient::GetInstance().AddTask(control);
}

void SetEffectControlSender(EffectControlSender sender) { InstalledEffectSender() = std::move(sender); }

}  // namespace Rureva
