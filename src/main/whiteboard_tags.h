#pragma once

namespace Rureva {

// Gives the smart whiteboard its tag board detector: the fiducial-tag search
// of the vision library, which needs no trained model.
void InstallWhiteboardTagDetector();

}  // namespace Rureva
