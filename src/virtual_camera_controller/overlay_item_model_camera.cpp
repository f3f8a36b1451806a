// The item model's camera binding lives with the controller: readers of
// scene files (the engine, the fuzzers) link the model without the camera.
#include "camera/camera_corv.h"
#include "virtual_camera_controller/overlay_item_model.h"

namespace Rureva {

void OverlayItemModel::setCamera(const std::shared_ptr<CameraCorv>& camera) {
  camera_ = camera;
  BindSerial(camera ? camera->serialNum() : QString());
}

}  // namespace Rureva
