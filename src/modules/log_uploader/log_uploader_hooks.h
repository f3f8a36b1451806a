#pragma once

namespace Rureva {

// The log export joins the camera controller: its uploader is made with the
// controller as parent, answers the controller's logUploader() and follows
// the active camera.
void InstallLogUploaderHooks();

}  // namespace Rureva
