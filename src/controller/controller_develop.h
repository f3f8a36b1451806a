#pragma once

#include <memory>

namespace Rureva {

class CameraCorv;
class DevelopCamera;

// The developer options' view of `camera` (never null).
std::shared_ptr<DevelopCamera> MakeDevelopCamera(std::shared_ptr<CameraCorv> camera);

// Gives the developer options the controller's active camera.
void InstallDevelopCameraHooks();

}  // namespace Rureva
