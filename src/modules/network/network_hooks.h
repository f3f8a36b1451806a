#pragma once

namespace Rureva {

// Connects the online services to the application shell: the service hosts
// from the settings, the client update task (QML singleton "AppUpgradeTask")
// with its first check, and the translation update.
void InstallNetworkServiceHooks();

}  // namespace Rureva
