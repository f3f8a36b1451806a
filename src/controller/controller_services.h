#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>

class QObject;

namespace Rureva {

class CameraController;
class CameraCorv;

// The services of the application that the camera controller hands the
// active camera to, or asks about, but does not build itself: previewer,
// virtual-camera controller, hotkeys, log uploader, firmware-update check,
// analytics context and the remote-control server. Each service installs
// its hook when it joins the application; an unset hook does nothing and
// answers as an application without that service. Set on the main thread
// before the controller is created; called on the main thread.
struct ControllerServices {
  // Called once by the controller's constructor so a service can connect
  // its own signals and slots to the controller (the previewer follows
  // cameraChanged, the audio controller follows deviceChanged, ...).
  std::function<void(CameraController*)> attach;
  // The previewer's state number (4 while previewing); -1 without one.
  std::function<int()> previewer_state;
  // A camera stops being active (`previous`, never null) or becomes active
  // (`current`, never null): the previewer and the remote-control server
  // drop or make their connections to it.
  std::function<void(CameraCorv* previous)> detach_camera;
  std::function<void(CameraCorv* current)> attach_camera;
  // Receivers of every switch of the active camera (possibly empty):
  // hotkeys, preset scenes, log uploader, virtual-camera controller,
  // firmware-update check, last-used camera record, analytics context.
  std::function<void(const std::shared_ptr<CameraCorv>& camera)> camera_switched;
  // The remote-control server, once it exists: its address text
  // ("ip=<address>&...port=<port>"), the port of its local page proxy (0
  // while the proxy does not listen), and cutting off the phone that holds
  // control. Unset: the application has no remote-control server.
  std::function<QString()> server_address;
  std::function<int()> server_http_port;
  std::function<void()> disconnect_remote_client;
  // The previewer writes its current frame as a JPEG file at `path` and
  // returns the path, or an empty text when it has no frame.
  std::function<QString(const QString& path)> generate_thumbnail;

  static ControllerServices& Get();
  static void Reset();
};

}  // namespace Rureva
