#pragma once

namespace Rureva {

// Connects the virtual-camera client to the application: the shell's
// questions about the installed virtual camera and its folders, the
// capture-device observer whose device changes trigger camera scans, and
// the camera controller's installation, approval, restart, observer-reset
// and last-used-camera hooks. Call once from the application's service
// set-up, before the start-up runs.
void InstallVirtualCamClientHooks();

}  // namespace Rureva
