#pragma once

namespace Rureva {

class OverlayController;
class VirtualCameraController;

// Joins the virtual camera's effect controller to the application: the
// camera controller builds it (as its child) when it is built itself and
// hands it every active camera; the preview, the preset scenes, the shell,
// the camera reset and the remote-control page reach it through their
// hooks. Call once from the application's service set-up, after the camera
// controller's and the virtual-camera client's hooks and before the
// start-up runs.
void InstallVirtualCameraControllerHooks();

// The effect controller the installed hooks built; null before the camera
// controller exists. Main thread.
VirtualCameraController* ConnectedVirtualCameraController();

// The overlay editor's controller, built beside the effect controller; null
// before it. Main thread.
OverlayController* ConnectedOverlayController();

}  // namespace Rureva
