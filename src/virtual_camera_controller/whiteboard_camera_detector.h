#pragma once

// The smart whiteboard's object detector on the vision library's camera
// detector, and its installation at start-up.

#include <memory>
#include <string>

#include "virtual_camera_controller/smart_white_board.h"

namespace Rureva {

// Boxes round the whiteboards of a frame from the camera whiteboard model.
std::shared_ptr<WhiteboardObjectDetector> MakeCameraWhiteboardDetector(const std::string& model_path, int engine,
                                                                       const std::string& model_version,
                                                                       float score_threshold, float nms_threshold);

// Installs the object detector's maker when the whiteboard model lies in
// the resource folder; without it boards are found by their tags only.
// Returns whether the maker was installed.
bool InstallWhiteboardDetectors();

}  // namespace Rureva
