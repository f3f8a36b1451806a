#pragma once

// Where the effect controller and its view models hand their control
// messages: the virtual-camera client, unless another sender was put in
// front of it (the tests record the messages instead of delivering them).

#include <functional>
#include <memory>

class CameraControl;

namespace Rureva {

using EffectControlSender = std::function<bool(const std::shared_ptr<CameraControl>& control)>;

// Delivers one message; false when it could not be delivered.
bool SendEffectControl(const std::shared_ptr<CameraControl>& control);

// Replaces the sender; an empty function restores the client. Main thread.
void SetEffectControlSender(EffectControlSender sender);

}  // namespace Rureva
