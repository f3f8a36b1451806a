#include "main/service_hooks.h"

#include "controller/controller_hooks.h"
#include "llog/llog.h"
#include "virtualcameraclient/virtual_cam_client_hooks.h"
#include "modules/network/network_hooks.h"
#include "modules/network/websocket/remote_control_hooks.h"

namespace Rureva {

void InstallServiceHooks() {
  // The camera controller owns discovery, the camera list and the controllers
  // the camera page drives, and builds the previewer of the active camera's
  // live picture; the previewer answers for the preview and recorder states,
  // closes the preview and finishes a recording at shutdown, and captures
  // the preset scenes' thumbnails. The virtual-camera client answers for
  // the virtual camera and its folders, installs the camera extension when
  // the controller asks, watches capture devices and keeps the shared
  // effect settings. The remote-control server starts with the controller
  // and lets a phone on the local network control the active camera.
  // The online services check for a newer client and translation package
  // once their hosts are set in the settings. Analytics, meeting manager,
  // pop-up manager, firmware task and teleprompter are not in the
  // application yet;
  // the shell runs without them (AppServiceHooks and ShellHooks answer as an
  // application without those services). Hooks are set here before the
  // application object exists; they are called later.
  InstallCameraControllerHooks();
  InstallVirtualCamClientHooks();
  InstallRemoteControlHooks();
  InstallNetworkServiceHooks();
  LLOGV << "services connected: camera controller, previewer, virtual camera client, remote-control server, "
           "online update services";
}

}  // namespace Rureva
