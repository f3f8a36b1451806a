#pragma once

namespace Rureva {

class HotkeyManager;

// Joins the global hotkeys to the application: the camera controller
// builds the hotkey manager as its child (offered to QML as the singleton
// "HotkeyManager"), rebuilds the hotkeys on every camera switch and turns
// the system-wide registration on and off with the global hotkey setting;
// the actions learn from the previewer whether an area settings page is
// open and whether the preview is vertical. Call once from the
// application's service set-up, before the controller is created.
void InstallHotkeyHooks();

// The manager of the current camera controller; null before one is built.
HotkeyManager* ConnectedHotkeyManager();

}  // namespace Rureva
