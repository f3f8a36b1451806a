#pragma once

namespace Rureva {

// Connects the camera controller to the application shell: creates it at
// start-up, registers its QML types, offers its camera page to the main
// window, starts the first camera scan once the window has loaded and
// follows hot-plug events. Call once from the application's service set-up,
// before the start-up runs.
void InstallCameraControllerHooks();

}  // namespace Rureva
