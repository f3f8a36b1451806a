#include "modules/network/websocket/remote_control_hooks.h"

#include <QtCore/QPointer>
#include <QtCore/QThread>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_services.h"
#include "llog/llog.h"
#include "modules/network/websocket/remote_control_bridge.h"
#include "modules/network/websocket/remote_control_server.h"
#include "modules/network/websocket/remote_effects.h"

namespace Rureva {

namespace {

struct RemoteControlLink {
  // Compared only: the controller may be in its destructor.
  const CameraController* controller = nullptr;
  RemoteControlServer* server = nullptr;
  QPointer<RemoteControlBridge> bridge;
  QPointer<QThread> thread;
  std::shared_ptr<RemoteEffects> effects;
};

RemoteControlLink& RemoteLink() {
  static RemoteControlLink link;
  return link;
}

void StopRemoteControlServer() {
  RemoteControlLink& link = RemoteLink();
  if (link.bridge) link.bridge->SetServer(nullptr);
  if (link.server != nullptr) link.server->SetCameraControllerPresent(false);
  // The server is deleted on its own thread as the thread ends; the bridge
  // goes after it, so the server never hands a request to a bridge that is
  // gone.
  if (link.thread) {
    link.thread->quit();
    link.thread->wait();
  }
  delete link.bridge.data();
  link.controller = nullptr;
  link.server = nullptr;
  link.bridge = nullptr;
  link.thread = nullptr;
}

void StartRemoteControlServer(CameraController* controller) {
  RemoteControlLink& link = RemoteLink();
  if (link.controller != nullptr) StopRemoteControlServer();
  auto* bridge = new RemoteControlBridge(controller, controller);
  auto* server = new RemoteControlServer();
  auto* thread = new QThread(controller);
  thread->setObjectName(QStringLiteral("remote-control"));
  server->SetBridge(bridge);
  server->SetCameraControllerPresent(true);
  bridge->SetServer(server);
  bridge->SetEffects(link.effects);
  server->moveToThread(thread);
  QObject::connect(thread, &QThread::started, server, &RemoteControlServer::runServer);
  QObject::connect(thread, &QThread::finished, server, &QObject::deleteLater);
  QObject::connect(server, &RemoteControlServer::serverReady, controller, &CameraController::serverInfoChanged);
  QObject::connect(server, &RemoteControlServer::toSetWebControl, controller,
                   qOverload<bool, bool, bool>(&CameraController::toSetWebControl));
  QObject::connect(bridge, &RemoteControlBridge::deviceNameChanged, controller,
                   &CameraController::webChangeDeviceName);
  QObject::connect(controller, &CameraController::serverInfoChangeTest, server, &RemoteControlServer::debugTest);
  bridge->ConnectApplication();
  if (controller->camera() != nullptr) bridge->AttachCamera(controller->camera());
  QObject::connect(controller, &QObject::destroyed, [controller] {
    if (RemoteLink().controller == controller) StopRemoteControlServer();
  });
  link.controller = controller;
  link.server = server;
  link.bridge = bridge;
  link.thread = thread;
  thread->start();
  LLOGV << "remote-control server started";
}

}  // namespace

void InstallRemoteControlHooks() {
  ControllerServices& services = ControllerServices::Get();
  services.connect_server = StartRemoteControlServer;
  services.server_address = [] {
    RemoteControlServer* server = RemoteLink().server;
    return server != nullptr ? server->GetServerInfo() : QString();
  };
  services.server_http_port = [] {
    RemoteControlServer* server = RemoteLink().server;
    return server != nullptr ? static_cast<int>(server->GetLocalHttpPort()) : 0;
  };
  services.disconnect_remote_client = [] {
    if (RemoteControlServer* server = RemoteLink().server) server->DisconnectLink();
  };
  services.server_attach_camera = [](CameraCorv* camera) {
    if (RemoteControlBridge* bridge = RemoteLink().bridge.data()) bridge->AttachCamera(camera);
  };
  services.server_detach_camera = [](CameraCorv* camera) {
    if (RemoteControlBridge* bridge = RemoteLink().bridge.data()) bridge->DetachCamera(camera);
  };
  LLOGV << "remote-control server hooks installed";
}

void SetRemoteControlEffects(std::shared_ptr<RemoteEffects> effects) {
  RemoteControlLink& link = RemoteLink();
  link.effects = std::move(effects);
  if (link.bridge) link.bridge->SetEffects(link.effects);
}

RemoteControlServer* ConnectedRemoteControlServer() { return RemoteLink().server; }
RemoteControlBridge* ConnectedRemoteControlBridge() { return RemoteLink().bridge.data(); }

}  // namespace Rureva
