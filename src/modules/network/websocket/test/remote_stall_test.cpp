// The phone edits preset scenes while the camera stalls: the simulated
// camera's host stops answering (as a hung device would) when the request
// comes. The interface thread keeps running, the phone hears nothing until
// the camera has done its part, and then hears the fresh record.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "avfoundation/v4l2_io.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "controller/preset_scense_managner.h"
#include "iokit/kernel_seam.h"
#include "modules/network/websocket/remote_control_hooks.h"
#include "modules/network/websocket/remote_control_server.h"
#include "previewer/camera_previewer.h"
#include "remote_test_support.h"
#include "sim/sim_client.h"
#include "testing/sim_host_process.h"
#include "testing/stalled_host.h"

namespace {

using remote_test::ControlRequestOf;
using remote_test::Phone;
using remote_test::StoredToken;
using remote_test::WaitUntil;
using Rureva::CameraController;
using Rureva::CameraCorv;

// Used just for failure messages; the compact form keeps each one on a single line.
QString StallJson(const QJsonObject& v) { return QString::fromUtf8(QJsonDocument(v).toJson(QJsonDocument::Compact)); }

// The phone, the remote control server and the controller all work on one simulated camera, which
// runs in its own host process and can therefore be paused without stopping this one. SetUp leaves
// the camera initialised and the phone connected with its control request answered, so a test body
// can send edits at once.
class RemoteStallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Start(VEYRA_SIMULATOR_PROGRAM, {"--camera", "4c06,v0.3.5.8_build1"}));
    // One counting kernel is shared by the seam, the previewer hook and the stall helper, so they
    // all see the same traffic to the host.
    kernel_ = std::make_shared<simtest::CountingKernel>(std::make_shared<sim::RemoteKernel>(host_.path(), 30000));
    iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel_));
    Rureva::ControllerServices::Reset();
    // A local copy lets the hook own a share of the kernel instead of reaching it through the
    // fixture's this pointer, which keeps it valid for as long as the hook is held.
    auto kernel = kernel_;
    Rureva::InstallPreviewerHooks([kernel](CameraController* controller) {
      return new Rureva::CameraPreviewer(std::make_shared<Rureva::ControllerPreviewServices>(controller), controller,
                                        avf::MakeSimulatedV4l2Io(kernel));
    });
    // As the application's start-up does.
    Rureva::InstallRemoteControlHooks();
    controller_ = std::make_unique<CameraController>();
    controller_->onRefreshingCameras();
    // Both conditions count: the list may already hold the camera while the refresh is still going
    // on.
    ASSERT_TRUE(
        WaitUntil([&] { return controller_->cameraSize() == 1 && !controller_->refreshingCameras(); }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return controller_->camera() != nullptr && controller_->camera()->Inited(); }, 60000));
    server_ = Rureva::ConnectedRemoteControlServer();
    ASSERT_NE(server_, nullptr);
    // A port of 0 means that the server is not listening yet, and the phone's URL is built from
    // this number.
    ASSERT_TRUE(WaitUntil([&] { return server_->GetWebSocketPort() != 0; }));
    phone_ = std::make_unique<Phone>();
    const QJsonObject connected =
        phone_->Connect("p", QStringLiteral("ws://127.0.0.1:%1/").arg(server_->GetWebSocketPort()),
                        QStringLiteral("http://127.0.0.1:%1").arg(server_->GetLocalHttpPort()));
    ASSERT_TRUE(connected.value("ok").toBool()) << StallJson(connected).toStdString();
    // StoredToken runs before Send, so the settings already know the token when the request
    // arrives.
    phone_->Send("p", ControlRequestOf(StoredToken()));
    const QJsonObject last = phone_->RecvUntil("p", "hasValueChangeNotify", "PARAM_FRAME_RATE");
    ASSERT_TRUE(last.value("ok").toBool()) << StallJson(last).toStdString();
  }
  // This also runs when SetUp or the test stopped early, so the host may still be paused and some
  // pointers may be null. Resuming comes first so that what follows does not meet a camera that
  // cannot answer, and the host itself goes last, after its users.
  void TearDown() override {
    host_.Resume();
    phone_.reset();
    controller_.reset();
    Rureva::ControllerServices::Reset();
    iokit::SetKernelSeam(nullptr);
    host_.Stop();
  }

  CameraCorv* Camera() { return controller_->camera(); }
  Rureva::PresetSceneManager* Presets() { return controller_->presetSceneManager(); }

  // No request of the camera or of the scenes is waiting for the camera.
  bool Settled() {
    // Both counts have to be zero in the same look, since an edit can be pending on either side.
    return WaitUntil([&] { return Camera()->DeviceRequestsPending() == 0 && Presets()->cameraRequestsPending() == 0; },
                     30000);
  }

  QJsonObject EditRequest(const QString& type, int position) {
    return QJsonObject{{"hasPresetUpdateRequest", true},
                       {"presetUpdateRequest", QJsonObject{{"type", type},
                                                           {"curDeviceSerialNum", Camera()->serialNum()},
                                                           {"position", position}}}};
  }

  simtest::SimHostProcess host_;
  std::shared_ptr<simtest::CountingKernel> kernel_;
  std::unique_ptr<CameraController> controller_;
  // Not owned: TearDown leaves it alone.
  Rureva::RemoteControlServer* server_ = nullptr;
  std::unique_ptr<Phone> phone_;
};

// Each edit that asks the camera: sent with the host paused, answered only
// after the host answers again, with the record as the camera left it.
TEST_F(RemoteStallTest, PresetEditsAreAnsweredOnceTheStalledCameraHasDoneThem) {
  // Filled in by the ADD check and read by the later cases through their reference captures, so
  // the order of the table matters. If ADD lists the scene with index 3, then UPDATE, SELECT and
  // DELETE all send position 3.
  int scene = -1;
  struct Case {
    const char* type;
    // A function and not a number, because the table is built while scene is still -1.
    std::function<int()> position;
    // The answer's device record, once the host runs again.
    std::function<void(const QJsonObject& info)> check;
  };
  const Case cases[] = {
      {"ADD", [] { return 0; },
       [&](const QJsonObject& info) {
         const QJsonArray listed = info.value("presetInfos").toArray();
         // A fatal failure here leaves just this lambda; the loop looks at HasFatalFailure after
         // the check to stop the test.
         ASSERT_EQ(listed.size(), 1) << StallJson(info).toStdString();
         scene = listed.at(0).toObject().value("index").toInt();
         EXPECT_EQ(scene, Presets()->curItem());
         EXPECT_EQ(Presets()->presetSceneCount(), 1);
       }},
      {"UPDATE", [&] { return scene; },
       [&](const QJsonObject& info) {
         EXPECT_EQ(info.value("presetInfos").toArray().size(), 1) << StallJson(info).toStdString();
       }},
      {"SELECT", [&] {
         // The scene is recalled from elsewhere.
         Presets()->setCurItem(-1);
         return scene;
       },
       [&](const QJsonObject& info) {
         EXPECT_EQ(info.value("curPresetPos").toInt(), scene) << StallJson(info).toStdString();
         // The phone's record and the camera's own state are compared separately, so an answer
         // that merely echoes the request would not pass.
         EXPECT_EQ(Camera()->GetCurTemplateId(), scene);
       }},
      {"DELETE", [&] { return scene; },
       [&](const QJsonObject& info) {
         EXPECT_TRUE(info.value("presetInfos").toArray().isEmpty()) << StallJson(info).toStdString();
         EXPECT_EQ(Camera()->GetTemplateInfos().count(scene), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(Settled());
    const QJsonObject request = EditRequest(QString::fromLatin1(c.type), c.position());
    // Working out the position may itself ask something of the camera, as SELECT does with
    // setCurItem, so the counts have to return to zero again before the stall.
    ASSERT_TRUE(Settled());
    // The second function sees the count rise from the zero that Settled waited for, which shows
    // that the edit is waiting on the paused camera.
    simtest::RunWhileHostStalled(
        host_, *kernel_, [&] { phone_->Send("p", request); },
        [&] { return Presets()->cameraRequestsPending() > 0; });
    if (HasFatalFailure()) return;
    // The null param leaves that filter out of the command, so the key alone picks the answer.
    const QJsonObject got = phone_->RecvUntil("p", "hasPresetUpdateResponse", QString(), 30);
    ASSERT_TRUE(got.value("ok").toBool()) << StallJson(got).toStdString();
    const QJsonObject answer = got.value("response").toObject().value("presetUpdateResponse").toObject();
    EXPECT_TRUE(answer.value("success").toBool()) << StallJson(answer).toStdString();
    c.check(answer.value("curDeviceInfo").toObject());
    if (HasFatalFailure()) return;
  }
}

}  // namespace
