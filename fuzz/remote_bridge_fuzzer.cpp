// What a phone's request does to the application once the remote-control
// server has decoded it: the input is one binary message of the controlling
// client; it is decoded by the server's own step and handed to the bridge
// the way the server hands it over (value changes, preset edits, camera
// switches, and the snapshot a new controller is sent), against a camera
// controller with one simulated camera, made once for the process with the
// previewer and a stand-in for the virtual-camera effects. Refusals and
// ignored values are fine; crashes, hangs and reads past a buffer are not.
//
// State the handlers change stays for the next input (camera settings,
// presets, the device name), as it would for a phone sending one request
// after another; only the privacy mode, which shuts the camera's image off
// and makes most later requests moot, is switched off again after an input.

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QStandardItemModel>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "WebTransport.pb.h"
#include "avfoundation/v4l2_io.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "iokit/kernel_seam.h"
#include "modules/network/websocket/remote_control_bridge.h"
#include "modules/network/websocket/remote_control_server.h"
#include "modules/network/websocket/remote_effects.h"
#include "previewer/camera_previewer.h"
#include "qt_fuzz_support.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"

namespace {

constexpr char kBridgeSerial[] = "VY3A000001";

// The virtual-camera effects as plain values, with a template list of a few
// built-in pictures and one of the user's.
class BridgeFuzzEffects : public Rureva::RemoteEffects {
 public:
  BridgeFuzzEffects() {
    for (int i = 0; i < 4; ++i) {
      auto* item = new QStandardItem();
      item->setData(i, 256);
      item->setData(i < 3 ? QStringLiteral("image") : QStringLiteral("custom"), 257);
      item->setData(false, 258);
      item->setData(QStringLiteral("/templates/%1.png").arg(i), 259);
      model_.appendRow(item);
    }
  }
  void ConnectChanges(Rureva::RemoteControlBridge*) override {}
  bool hasVirtualCamera() override { return true; }
  bool isBlurred() override { return blurred_; }
  void setIsBlurred(bool on) override { blurred_ = on; }
  bool isBackReplace() override { return replaced_; }
  void setIsBackReplace(bool on) override { replaced_ = on; }
  void setEnableBlurred(bool on) override { blurred_ = on; }
  int blurredMode() override { return mode_; }
  void setBlurredMode(int mode) override { mode_ = mode; }
  int blurRadius() override { return radius_; }
  int blurRadiusPro() override { return radius_pro_; }
  void setBlurRadius(int r) override { radius_ = r; }
  void setBlurRadiusPro(int r) override { radius_pro_ = r; }
  void backgroundReplace(bool on, int index, const QString&) override {
    replaced_ = on;
    selected_ = index;
  }
  bool useVirtualParam() override { return use_virtual_; }
  void setUseVirtualParam(bool use) override { use_virtual_ = use; }
  bool supportSupperBokeh() override { return true; }
  std::optional<bool> support4KBokeh() override { return false; }
  QAbstractItemModel* backgroundModel() override { return &model_; }
  int backgroundSelectIndex() override { return selected_; }
  int backgroundCount() override { return model_.rowCount(); }
  // The user's own pictures may go; the built-in ones stay, so the list
  // never runs dry over a long run.
  void deleteBackground(int index) override {
    if (index >= 3 && index < model_.rowCount()) model_.removeRow(index);
  }
  bool supportChromaKey() override { return true; }
  bool chromaKeyEnabled() override { return chroma_; }
  void setChromaKeyEnabled(bool on) override { chroma_ = on; }
  QColor keyColor() override { return key_; }
  void setKeyColor(const QColor& c) override { key_ = c; }
  void applyCurrentColorParams() override {}
  int similarity() override { return similarity_; }
  int smoothness() override { return smoothness_; }
  int spill() override { return spill_; }
  int edgeEnhancement() override { return edge_; }
  void setSimilarity(int v, bool) override { similarity_ = v; }
  void setSmoothness(int v, bool) override { smoothness_ = v; }
  void setSpill(int v, bool) override { spill_ = v; }
  void setEdgeEnhancement(int v, bool) override { edge_ = v; }
  bool autoPickColor() override { return true; }
  std::optional<BeautyTemplate> beautyTemplate() override { return beauty_; }
  std::optional<BeautyEffect> beautyEffect() override { return makeup_; }
  void setBeautyParam(int t) override { beauty_.select_index = t; }
  void setBeautyParam(int t, int w, int s, int c) override { beauty_ = BeautyTemplate{t, w, s, c, true}; }
  void setMakeup(int i) override { makeup_.select_index = i; }
  void setMakeup(int i, int s) override { makeup_ = BeautyEffect{i, s, true}; }

 private:
  QStandardItemModel model_;
  bool blurred_ = false, replaced_ = false, use_virtual_ = false, chroma_ = false;
  int mode_ = 0, radius_ = 50, radius_pro_ = 50, selected_ = 0;
  int similarity_ = 40, smoothness_ = 8, spill_ = 10, edge_ = 50;
  QColor key_ = QColor(0, 255, 0);
  BeautyTemplate beauty_;
  BeautyEffect makeup_;
};

// Runs the events the last input queued (camera answers, preset saves on the
// camera's worker), for a short while at most: a request that keeps the
// application busy longer goes on under the next input.
void BridgeFuzzSettle() {
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 4 && clock.elapsed() < 20; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

struct BridgeFuzzApp {
  std::shared_ptr<sim::SimBus> bus = std::make_shared<sim::SimBus>();
  std::shared_ptr<sim::SimKernel> kernel = std::make_shared<sim::SimKernel>(bus);
  // Deleted at exit (BridgeFuzzTearDown), with its children.
  Rureva::CameraController* controller = nullptr;
  Rureva::RemoteControlServer* server = nullptr;
  Rureva::RemoteControlBridge* bridge = nullptr;

  BridgeFuzzApp() {
    // The in-process simulator stands behind every kernel interface the
    // controller reaches (camera list, hot-plug, secrets).
    setenv("VEYRA_SIMULATOR", "in-process", 1);
    veyra_fuzz::StartQtApplication<QGuiApplication>();
    google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
    iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel));
    sim::CameraIdentity id;
    id.product_id = 0x4C05;
    id.firmware_version = "v3.1.0.9_build1";
    id.serial = kBridgeSerial;
    id.busnum = 1;
    id.uuid = "5f1c2a9e-0000-4000-8000-00000000f022";
    bus->Attach(std::make_shared<sim::SimCamera>(id));

    Rureva::ControllerServices::Reset();
    auto k = kernel;
    Rureva::InstallPreviewerHooks([k](Rureva::CameraController* c) {
      return new Rureva::CameraPreviewer(std::make_shared<Rureva::ControllerPreviewServices>(c), c,
                                        avf::MakeSimulatedV4l2Io(k));
    });
    controller = new Rureva::CameraController();
    controller->onRefreshingCameras();
    QElapsedTimer clock;
    clock.start();
    while (controller->cameraSize() != 1 || controller->refreshingCameras() || controller->camera() == nullptr) {
      if (clock.elapsed() > 60000) {
        std::fprintf(stderr, "remote_bridge: the simulated camera does not show up\n");
        std::abort();
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Wired as the application wires them, without the network side: a
    // server that never listens, so what the bridge sends is serialised and
    // handed over but reaches no one.
    bridge = new Rureva::RemoteControlBridge(controller, controller);
    server = new Rureva::RemoteControlServer(controller);
    server->SetBridge(bridge);
    server->SetCameraControllerPresent(true);
    bridge->SetServer(server);
    bridge->SetEffects(std::make_shared<BridgeFuzzEffects>());
    QObject::connect(bridge, &Rureva::RemoteControlBridge::deviceNameChanged, controller,
                     &Rureva::CameraController::webChangeDeviceName);
    bridge->ConnectApplication();
    bridge->AttachCamera(controller->camera());
    BridgeFuzzSettle();
    ClosePreview();
  }

  // The preview's capture thread draws and encodes the simulated camera's
  // frames: work apart from the handlers, and a thread that must not run
  // on while exit() tears the libraries' objects down. The user's close
  // keeps it closed; a request that opens it again has it closed after.
  void ClosePreview() {
    Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
    if (previewer == nullptr) return;
    if (!closed_by_user) {
      previewer->closePreviewByUser();
      closed_by_user = true;
    } else {
      using State = Rureva::PreviewRecordEnums::PreviewState;
      const State state = previewer->state();
      if (state != State::PreviewClosed && state != State::PreviewNull) previewer->closePreview();
    }
  }
  bool closed_by_user = false;
};

BridgeFuzzApp* g_bridge_fuzz_app = nullptr;

// The controller's threads (camera workers, the preview) must stop before
// the process's static objects go, or they run on into destroyed ones. The
// handler is registered once all of it exists, so it runs before their
// destructors when the fuzzer or the replay leaves through exit().
void BridgeFuzzTearDown() {
  BridgeFuzzApp* app = g_bridge_fuzz_app;
  if (app == nullptr) return;
  delete app->controller;  // also its children, the bridge and the server
  app->controller = nullptr;
  app->bridge = nullptr;
  app->server = nullptr;
  Rureva::ControllerServices::Reset();
  iokit::SetKernelSeam(nullptr);
}

BridgeFuzzApp& BridgeFuzzInstance() {
  static BridgeFuzzApp* app = [] {
    g_bridge_fuzz_app = new BridgeFuzzApp();
    std::atexit(BridgeFuzzTearDown);
    return g_bridge_fuzz_app;
  }();
  return *app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BridgeFuzzApp& app = BridgeFuzzInstance();
  const QByteArray message = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  Request request;
  if (!Rureva::RemoteControlServer::DecodeRequest(message, &request)) return 0;
  // A session number no client holds: what the bridge answers is built in
  // full and then dropped by the server.
  constexpr quint64 kSession = 1;
  if (request.hascontrolrequest()) {
    app.bridge->SendControlSnapshot(kSession);
  } else if (request.hasswitchdevicerequest()) {
    app.bridge->HandleSwitchDeviceRequest(request);
  } else if (request.haspresetupdaterequest()) {
    app.bridge->HandlePresetUpdateRequest(request, kSession);
  } else if (request.hasvaluechangenotify()) {
    app.bridge->HandleValueChangeNotify(request);
  }
  BridgeFuzzSettle();
  if (Rureva::CameraCorv* camera = app.controller->camera()) {
    if (camera->ultiPrivacyModeChecked()) camera->setUltiPrivacyModeChecked(false);
  }
  app.ClosePreview();
  return 0;
}
