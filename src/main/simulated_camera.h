#pragma once

#include <memory>
#include <vector>

namespace sim {
class SimCamera;
struct CameraIdentity;
}  // namespace sim

namespace Rureva {

// Whether VEYRA_SIMULATOR asks for the simulated camera inside this process.
bool InProcessSimulatorRequested();

// Plugs the simulated cameras named by VEYRA_SIM_CAMERA ("<pid>[,<firmware>
// [,<bus>-<ports>]]", several separated by ";"; the default model when
// unset or empty) into a simulated machine of this process, and points the
// camera layer and the video capture at it. The machine lives until the
// process ends. False, logged, when the camera text is malformed: the
// application then runs without a camera.
bool StartInProcessSimulator();

// Plugs one more USB video device into the in-process machine, as a user
// plugs a camera in or sets up a video loopback device; false when no
// machine was started.
bool PlugInProcessSimulatedDevice(const sim::CameraIdentity& identity);

// The cameras of the in-process machine; empty when none was started.
std::vector<std::shared_ptr<sim::SimCamera>> InProcessSimulatedCameras();

}  // namespace Rureva
