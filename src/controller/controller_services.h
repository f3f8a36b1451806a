#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

class QObject;

namespace Rureva {

class CameraController;
class CameraCorv;
struct PresetOverlayHooks;
struct PresetVirtualCameraHooks;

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
  // Receivers of every switch of the active camera (possibly empty) that
  // take the camera itself: the log uploader and the virtual-camera
  // controller (with its colour picker, background, beauty and overlay
  // models).
  std::function<void(const std::shared_ptr<CameraCorv>& camera)> camera_switched;
  // The remote-control server, once it exists: its address text
  // ("ip=<address>&...port=<port>"), the port of its local page proxy (0
  // while the proxy does not listen), and cutting off the phone that holds
  // control. Unset: the application has no remote-control server.
  // `connect_server` is called once by the controller's constructor to
  // start the server and wire it to the controller.
  std::function<void(CameraController*)> connect_server;
  std::function<QString()> server_address;
  std::function<int()> server_http_port;
  std::function<void()> disconnect_remote_client;
  // The server's side of an active camera: connect its change signals to
  // the server (and the server's privacy request back to it), or drop every
  // connection between them.
  std::function<void(CameraCorv* camera)> server_attach_camera;
  std::function<void(CameraCorv* camera)> server_detach_camera;
  // The previewer writes its current frame as a JPEG file at `path` and
  // returns the path, or an empty text when it has no frame.
  std::function<QString(const QString& path)> generate_thumbnail;

  // The firmware-update task: bind it to a camera (null: none) and start
  // its check; check another camera's firmware (the answer comes back
  // through CameraController::EnableUpdateVersionInfo); what it knows of a
  // product id's newest firmware (empty / false when nothing is known).
  std::function<void(CameraCorv* camera)> firmware_bind;
  std::function<void()> firmware_check_new;
  std::function<void(const QString& serial, const QString& version, quint16 pid)> firmware_check_camera;
  std::function<QStringList(quint16 pid)> firmware_update_notes;
  std::function<QString(quint16 pid)> firmware_new_version;
  std::function<bool(quint16 pid)> firmware_important;
  // Drops a camera (by UUID) from the cameras that must be replugged after
  // a firmware upgrade; called on the camera-opening worker thread.
  std::function<void(const QString& uuid)> firmware_remove_replug;
  // Global hotkeys: re-read the cameras; switch the system-wide hotkeys on
  // or off.
  std::function<void()> hotkeys_init;
  std::function<void(bool enable)> hotkeys_enable_global;
  // The virtual camera: mark the camera (by serial number) as the one the
  // camera extension captures; whether this machine can have the virtual
  // camera and installing it; resetting every effect parameter; reloading
  // the background pictures after the extension's install state changed
  // (returns whether the effect controller exists); whether the
  // extension's activation waits for the user's approval in the system
  // settings; whether the client asks for a restart of the application;
  // pointing the capture-device observer at no device; ending a manual
  // key-colour pick, keeping the colour in force (returns whether a pick
  // was in progress).
  std::function<void(const QString& serial)> virtual_camera_last_used;
  std::function<bool()> virtual_camera_supported;
  std::function<void()> install_virtual_camera;
  std::function<void()> reset_effect_params;
  std::function<bool()> reload_background_templates;
  std::function<bool()> virtual_camera_awaits_approval;
  std::function<bool()> virtual_camera_restart_required;
  std::function<void()> capture_device_observer_reset;
  // The capture-device observer as the preview asks it: the device and its
  // physical camera to watch, whether that device is locked or busy in
  // another program, and the format it streams.
  std::function<void(const QString& device, const QString& physical_name)> capture_device_update;
  std::function<bool()> capture_device_locked;
  std::function<bool()> capture_device_in_use;
  std::function<bool(int& width, int& height, int& fps)> capture_device_format;
  std::function<bool()> cancel_manual_color_pick;
  // The virtual camera as the preview uses it, once the effect controller
  // and the client exist: whether the virtual camera is installed (asked of
  // the system, or also true after the user uninstalled it), the output
  // format and the "closed by the user" preview record of the active
  // camera, whether the camera is previewed through the virtual camera,
  // manual key-colour picking, the beauty effects of a preview that
  // switched to or from the virtual camera, and telling the extension to
  // capture the active camera. Unset: no virtual camera, and the preview
  // keeps each camera's choices for the run.
  std::function<bool()> virtual_camera_installed;
  std::function<bool()> virtual_camera_sync_installed;
  std::function<QString()> virtual_camera_format_id;
  std::function<void(const QString& format)> virtual_camera_set_format_id;
  std::function<bool()> virtual_camera_preview_closed;
  std::function<void(bool closed)> virtual_camera_set_preview_closed;
  std::function<bool()> virtual_camera_in_use;
  std::function<void(bool use)> virtual_camera_set_in_use;
  std::function<void(bool enable)> virtual_camera_manual_color_picking;
  std::function<void(bool virtual_shown)> virtual_camera_update_beauty;
  std::function<void()> virtual_camera_switch_camera;
  // What a preset recall applies through the virtual-camera controller and
  // its overlay editor; handed to the preset-scene manager when the
  // controller is built. Null: the recall skips those parts.
  std::shared_ptr<const PresetVirtualCameraHooks> preset_virtual_camera;
  std::shared_ptr<const PresetOverlayHooks> preset_overlay;
  // The log uploader of the interface's log export page, once it exists
  // (made with the controller as its parent). Unset or null: no log export.
  std::function<QObject*()> log_uploader;

  static ControllerServices& Get();
  static void Reset();
};

}  // namespace Rureva
