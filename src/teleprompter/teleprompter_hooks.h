#pragma once

namespace Rureva {

// Connects the teleprompter to the application shell: registers its view
// model, playback controller and text layout as QML singletons of module
// "Rureva" 1.0 at start-up; the main window then creates the teleprompter's
// windows.
// Call once from the application's service set-up, before the start-up runs.
void InstallTeleprompterHooks();

}  // namespace Rureva
