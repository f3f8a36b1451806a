#pragma once

// What the tracking-area editors use of their neighbours: the active camera,
// the previewer's current format and newest frame, the documents folder and
// the analytics report. The defaults read the camera controller and the
// path helper; the previewer installs its hooks when it creates the editors.
// Set on the main thread before the editors are used.

#include <QtCore/QSize>
#include <QtCore/QString>

#include <functional>
#include <memory>

namespace cv {
class Mat;
}

namespace Rureva {

class CameraCorv;

struct TrackAreaServices {
  // The active camera; null without one. Default: the camera controller's.
  std::function<std::shared_ptr<CameraCorv>()> active_camera;
  // The previewer's current format; an invalid size without a previewer.
  std::function<QSize()> current_format;
  // The newest preview frame (BGR); left empty without one.
  std::function<void(cv::Mat& out)> newest_frame;
  // The user's documents folder. Default: the path helper's.
  std::function<QString()> documents_location;

  static TrackAreaServices& Get();
  static void Reset();

  static std::shared_ptr<CameraCorv> ActiveCamera();
  static QSize CurrentFormat();
  static void NewestFrame(cv::Mat& out);
  static QString DocumentsLocation();
};

}  // namespace Rureva
