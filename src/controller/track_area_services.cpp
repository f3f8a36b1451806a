/*
 * Hands each query to its installed hook, or to a fallback when the hook is empty. Camera and
 * documents folder fall back to the application's own sources, while format and frame have none
 * and give an invalid size or an untouched Mat. One static instance holds the hooks.
 */
#include "controller/track_area_services.h"

#include <opencv2/core/mat.hpp>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "utilities/helper/path_helper.h"

namespace Rureva {

TrackAreaServices& TrackAreaServices::Get() {
  static TrackAreaServices services;
  return services;
}

void TrackAreaServices::Reset() { Get() = TrackAreaServices(); }

std::shared_ptr<CameraCorv> TrackAreaServices::ActiveCamera() {
  const auto& fn = Get().active_camera;
  if (fn) return fn();
  return CameraController::GetSingleton()->currentCamera();
}

QSize TrackAreaServices::CurrentFormat() {
  const auto& fn = Get().current_format;
  return fn ? fn() : QSize();
}

void TrackAreaServices::NewestFrame(cv::Mat& out) {
  const auto& fn = Get().newest_frame;
  if (fn) fn(out);
}

QString TrackAreaServices::DocumentsLocation() {
  const auto& fn = Get().documents_location;
  return fn ? fn() : PathHelper::GetDocumentsLocation();
}

}  // namespace Rureva
