#pragma once

namespace Rureva {

// Connects the online services to the application shell: the service hosts
// from the settings, the client update task (QML singleton "AppUpgradeTask")
// with its first check, and the translation update.
void InstallNetworkServiceHooks();
// The camera firmware upgrade task (QML singleton "FWTask"): bound to the
// active camera by the camera controller, which also shows its answers.
void InstallFirmwareTaskHooks();

}  // namespace Rureva
