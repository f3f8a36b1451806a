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

// The services of the hotkey actions (part of InstallHotkeyHooks): the
// previewer's pages and modes, the pending forced client update that holds
// every hotkey back, and the usage event of each press that acts (sent
// through the shell's event reporter with the chord, the action's name and
// the global hotkey flag).
void InstallHotkeyActionServices();

// The manager of the current camera controller; null before one is built.
HotkeyManager* ConnectedHotkeyManager();

}  // namespace Rureva
