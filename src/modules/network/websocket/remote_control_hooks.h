#pragma once

// Connects the remote-control server to the camera controller: when the
// controller is built it starts the server on a thread of its own with the
// bridge to the application's camera state, answers the controller's
// questions about the page address, and follows its camera switches. Call
// once from the application's service set-up, before the controller is
// created.

#include <memory>

namespace Rureva {

class RemoteControlBridge;
class RemoteControlServer;
class RemoteEffects;

void InstallRemoteControlHooks();

// The virtual-camera effects the bridge reads and changes; installed by the
// virtual-camera controller when it exists. Null removes them.
void SetRemoteControlEffects(std::shared_ptr<RemoteEffects> effects);

// The server and bridge of the current camera controller; null before one
// is built or after it is gone. Main thread.
RemoteControlServer* ConnectedRemoteControlServer();
RemoteControlBridge* ConnectedRemoteControlBridge();

}  // namespace Rureva
