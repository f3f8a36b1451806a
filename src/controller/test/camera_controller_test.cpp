/*
 * Switches a CameraController between two simulated cameras and checks what follows the active
 * one, then checks the web address the controller builds for the remote page. ControllerServices
 * holds callbacks shared across the process; the fixture fills them with lambdas that append to
 * one ordered list, so tests can compare call order as well as content. Signals are counted with
 * QSignalSpy, and device traffic is read from the simulated cameras' transcripts. The services,
 * Develop and AppSettings outlive a single test, so what a test sets there has to be put back
 * before the next one runs.
 */
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_services.h"
#include "controller/image_param_controller.h"
#include "controller/ptz_controller.h"
#include "controller_test_env.h"
#include "llog/log_capture.h"
#include "modules/develop/develop_model.h"
#include "settings/app_settings.h"

namespace {

using Rureva::CameraController;
using Rureva::CameraCorv;
using Rureva::ControllerServices;

// Each test starts with cameras A (index 0) and B (index 1) listed, A active and calls_ empty. The
// tests use these indexes and serial numbers directly, so changing the setup order changes what
// they mean.
class CameraSwitchTest : public SimCameraTest {
 protected:
  void SetUp() override {
    SimCameraTest::SetUp();
    ControllerServices::Reset();
    auto& s = ControllerServices::Get();
    // The detach and attach recorders dereference their camera unchecked, while the switched
    // recorder accepts null: switching to no camera is announced as "none" and has no attach step.
    s.detach_camera = [this](CameraCorv* c) { calls_ << "detach:" + c->serialNum(); };
    s.attach_camera = [this](CameraCorv* c) { calls_ << "attach:" + c->serialNum(); };
    s.camera_switched = [this](const std::shared_ptr<CameraCorv>& c) {
      calls_ << "switched:" + (c ? c->serialNum() : QString("none"));
    };
    a_ = AddCamera(0x4C04, "VY2A000001");
    b_ = AddCamera(0x4C05, "VY2B000002");
    controller_ = std::make_unique<CameraController>();
    controller_->onRefreshingCameras();
    // Both conditions matter: two cameras may be listed while the refresh is still running. A
    // failed ASSERT here makes gtest skip the test body, so no test indexes a short list.
    ASSERT_TRUE(WaitUntil([&] { return controller_->cameraSize() == 2 && !controller_->refreshingCameras(); }));
    // Drops whatever was recorded while the refresh made A active, so that the tests can compare
    // the whole list.
    calls_.clear();
  }
  void TearDown() override {
    // The controller goes first, while the callbacks and simulated cameras still exist. The reset
    // then removes lambdas that hold a pointer to this fixture.
    controller_.reset();
    ControllerServices::Reset();
    SimCameraTest::TearDown();
  }

  QStringList calls_;
  std::shared_ptr<sim::SimCamera> a_, b_;
  std::unique_ptr<CameraController> controller_;
};

TEST_F(CameraSwitchTest, SwitchingRebindsEveryControllerAndService) {
  ASSERT_EQ(controller_->camera()->serialNum(), "VY2A000001");
  QSignalSpy changed(controller_.get(), &CameraController::cameraChanged);
  QSignalSpy idx(controller_.get(), &CameraController::cameraIdxChanged);
  controller_->setCameraIdx(1);
  EXPECT_EQ(controller_->cameraIdx(), 1);
  EXPECT_EQ(idx.count(), 1);
  EXPECT_EQ(changed.count(), 1);
  ASSERT_EQ(controller_->camera()->serialNum(), "VY2B000002");
  // The order is part of the check: the old camera is detached before the new one is announced,
  // and the new one is attached last.
  EXPECT_EQ(calls_, (QStringList{"detach:VY2A000001", "switched:VY2B000002", "attach:VY2B000002"}));

  // The PTZ and image controllers now drive camera B, and only B.
  a_->ClearTranscript();
  // Clearing both transcripts after the switch keeps traffic caused by the switch itself out of
  // the counts below.
  b_->ClearTranscript();
  controller_->ptzController()->addPanTilt(0.5, 0);
  ASSERT_TRUE(WaitUntil([&] { return Sets(b_, sim::Unit::kXu1, 22).size() == 2; }));
  EXPECT_EQ(Sets(b_, sim::Unit::kXu1, 22)[0], (std::vector<uint8_t>{255, 5, 0, 1}));
  controller_->imageParamController()->setBrightness(0.75);
  EXPECT_TRUE(WaitUntil([&] { return Sets(b_, sim::Unit::kProcessing, 0x02).size() == 1u; }));
  EXPECT_DOUBLE_EQ(controller_->imageParamController()->brightness(), 0.75);
  // Checked after the waits on B, so writes that are sent late have had time to show up on A too.
  EXPECT_TRUE(Sets(a_, sim::Unit::kXu1, 22).empty());
  EXPECT_TRUE(Sets(a_, sim::Unit::kProcessing, 0x02).empty());

  // Camera A's changes no longer reach the controllers' signals.
  QSignalSpy ptz_zoom(controller_->ptzController(), &Rureva::PtzController::zoomChanged);
  // Created after B's own change to 0.75, so that change is not counted.
  QSignalSpy brightness(controller_->imageParamController(), &Rureva::ImageParamController::brightnessChanged);
  controller_->cameraList()[0]->setBrightness(0.25, false, false);
  controller_->cameraList()[0]->setZoom(2.0);
  EXPECT_EQ(brightness.count(), 0);
  EXPECT_EQ(ptz_zoom.count(), 0);
}

// With two cameras the valid indexes are 0 and 1, so -1 and 2 are the nearest values outside.
// Choosing the active index 0 again differs from both: it still emits
// showAudioVolumeSettingChanged once, but no camera signal and no service call.
TEST_F(CameraSwitchTest, IndexesOutsideTheListAndTheActiveCameraChangeNothing) {
  QSignalSpy changed(controller_.get(), &CameraController::cameraChanged);
  QSignalSpy idx(controller_.get(), &CameraController::cameraIdxChanged);
  QSignalSpy audio(controller_.get(), &CameraController::showAudioVolumeSettingChanged);
  controller_->setCameraIdx(-1);
  controller_->setCameraIdx(2);
  EXPECT_EQ(changed.count() + idx.count() + audio.count(), 0);
  controller_->setCameraIdx(0);  // already active
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(idx.count(), 0);
  EXPECT_EQ(audio.count(), 1);
  EXPECT_TRUE(calls_.isEmpty());
}

TEST_F(CameraSwitchTest, NoCameraHandsAnEmptyCameraToEveryone) {
  QSignalSpy changed(controller_.get(), &CameraController::cameraChanged);
  controller_->setCamera(nullptr);
  EXPECT_EQ(controller_->camera(), nullptr);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(calls_, (QStringList{"detach:VY2A000001", "switched:none"}));
  // With no camera, the controllers report fixed values, zoom 1.0 and brightness 0.5, instead of
  // the last ones from A.
  EXPECT_DOUBLE_EQ(controller_->ptzController()->zoom(), 1.0);
  EXPECT_DOUBLE_EQ(controller_->imageParamController()->brightness(), 0.5);
}

TEST_F(CameraSwitchTest, AudioDeviceValidityByName) {
  struct Case {
    QString name;
    bool valid;
  };
  // Every listed camera's microphone is valid here; only "None" is refused.
  const std::vector<Case> cases = {
      {"None", false},
      {"Veyra 2 Pro Microphone", true},
      {"veyra 2c microphone", true},
      {"USB Headset", true},
  };
  for (const auto& c : cases) EXPECT_EQ(controller_->audioDeviceValid(c.name), c.valid) << c.name.toStdString();
}

TEST_F(CameraSwitchTest, TheNewCameraGetsTheFirmwareCheckThePreviewStateAndTheWindowMode) {
  auto& s = ControllerServices::Get();
  int previewer_state = 4;  // previewing
  // Captured by reference, so assigning previewer_state later changes what the controller reads at
  // the next switch.
  s.previewer_state = [&previewer_state] { return previewer_state; };
  s.firmware_bind = [this](CameraCorv* c) { calls_ << "firmware:" + (c ? c->serialNum() : QString("none")); };
  s.firmware_check_new = [this] { calls_ << "check"; };
  CameraCorv* a = controller_->cameraList()[0];
  CameraCorv* b = controller_->cameraList()[1];
  // A starts out active so that the switch has a flag to clear as well as one to set.
  a->SetPreviewActive(true);
  controller_->setCameraIdx(1);
  EXPECT_TRUE(b->previewActive());
  EXPECT_FALSE(a->previewActive());
  ASSERT_GE(calls_.size(), 3);
  // Takes entries 1 and 2: the firmware service is bound to B before the check is requested, and
  // both come after exactly one earlier call.
  EXPECT_EQ(calls_.mid(1, 2), (QStringList{"firmware:VY2B000002", "check"}));

  // In the main window, several people found by the camera are offered for
  // the user to pick.
  b->autoTrackClicked(CameraCorv::App);
  b->onGotRect({{0.1f, 0.1f, 0.1f, 0.2f}, {0.5f, 0.2f, 0.3f, 0.3f}});
  EXPECT_TRUE(b->selectingPerson());

  // Any other previewer state leaves the preview inactive; no camera gets
  // no firmware check.
  previewer_state = 3;
  // Going back to A in state 3 clears B's flag and does not bring back the one A had earlier.
  controller_->setCameraIdx(0);
  EXPECT_FALSE(a->previewActive());
  EXPECT_FALSE(b->previewActive());
  // The two switches above already recorded "check", which would make the contains() test below
  // fail.
  calls_.clear();
  controller_->setCamera(nullptr);
  EXPECT_FALSE(calls_.contains("check"));
  EXPECT_FALSE(calls_.contains("firmware:none"));
}

TEST_F(CameraSwitchTest, EachActivationAddsOneRescanConnection) {
  CameraCorv* a = controller_->cameraList()[0];
  controller_->setCameraIdx(1);
  // A was first activated in SetUp and its connection stays in place while B is active, so one
  // rescanDevice from A now yields two deviceChanged signals.
  controller_->setCameraIdx(0);  // A active for the second time
  QSignalSpy device(controller_.get(), &CameraController::deviceChanged);
  emit a->rescanDevice();
  EXPECT_EQ(device.count(), 0);  // queued
  ASSERT_TRUE(WaitUntil([&] { return device.count() >= 2; }));
  // One more pass over the event queue gives a third signal the chance to arrive; the wait alone
  // would accept two or more.
  QCoreApplication::processEvents();
  EXPECT_EQ(device.count(), 2);
}

TEST_F(CameraSwitchTest, LookupsBySerialNumberAreExact) {
  const struct {
    const char* sn;
    int index;
  } cases[] = {
      {"VY2A000001", 0},
      {"VY2B000002", 1},
      {"vy2a000001", -1},  // letter case counts
      {"VY2A00000", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(controller_->GetCameraIndexBySn(c.sn), c.index) << c.sn;
    const auto camera = controller_->GetCameraBySn(c.sn);
    // An index of -1 stands for no match and goes with a null camera; the list is indexed only for
    // rows that expect a match.
    EXPECT_EQ(camera.get(), c.index < 0 ? nullptr : controller_->cameraList()[c.index]) << c.sn;
  }
}

TEST(CameraControllerTest, SingletonIsBuiltOnce) {
  CameraController* first = nullptr;
  CameraController* second = nullptr;
  std::thread t([&] { first = CameraController::GetSingleton(); });
  second = CameraController::GetSingleton();
  // Joining first makes the other thread's write to first visible here. Either thread may be the
  // one that builds the instance.
  t.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(CameraController::GetSingleton()->camera(), nullptr);
}

}  // namespace

namespace {

// Only the development page endpoint logs the address, without its token;
// the release endpoint logs nothing of it.
TEST(CameraControllerRemoteTest, TheDevelopmentEndpointLogsTheAddressWithoutItsToken) {
  ControllerServices::Reset();
  CameraController controller;
  auto& services = ControllerServices::Get();
  services.server_address = [] { return QStringLiteral("ip=192.168.1.20&port=8123"); };
  int http_port = 8200;
  services.server_http_port = [&http_port] { return http_port; };
  const std::string env_line = "remote h5 env: test";
  // The expected line ends in "token=&language=": the token's value is left blank in the log while
  // the returned address carries it.
  const std::string url_line = "qr_code_url reverse_proxy: http://192.168.1.20:8200/v3/veyra/?ip=192.168.1.20&port=8123&token=&language=";
  Rureva::Develop& develop = *Rureva::Develop::GetSingleton();
  for (const bool test_server : {false, true}) {
    SCOPED_TRACE(test_server);
    develop.setUseTestServer(test_server);
    // A new capture for each round, so lines from one setting cannot satisfy or break the checks
    // for the other.
    crv::testing::LogCapture log;
    const QString address = controller.serverInfo();
    const QString token = QUrlQuery(QUrl(address).query()).queryItemValue("token");
    // Stops here if the token is missing, since searching the log for an empty string would say
    // nothing about a leak.
    ASSERT_EQ(token.size(), 30);
    EXPECT_EQ(log.Contains(env_line), test_server);
    EXPECT_EQ(log.Contains(url_line), test_server) << log.Text();
    EXPECT_FALSE(log.Contains(token.toStdString()));
  }
  // Without the machine's page proxy the phone goes to the development
  // page host, not the release one.
  http_port = 0;
  // The two hosts differ so that the start of the address shows which setting was used.
  Rureva::AppSettings::Singleton()->setRemotePageHost("pages.example.org");
  Rureva::AppSettings::Singleton()->setRemotePageTestHost("test-pages.example.org");
  EXPECT_TRUE(controller.serverInfo().startsWith("http://test-pages.example.org/v3/veyra/?ip=192.168.1.20&port=8123&token="));
  develop.setUseTestServer(false);
  EXPECT_TRUE(controller.serverInfo().startsWith("http://pages.example.org/v3/veyra/?ip="));
  // AppSettings is shared, and the next test expects an empty address when no page host is set.
  Rureva::AppSettings::Singleton()->setRemotePageHost(QString());
  Rureva::AppSettings::Singleton()->setRemotePageTestHost(QString());
  ControllerServices::Reset();
}

TEST(CameraControllerRemoteTest, PageAddressCarriesAFreshStoredToken) {
  ControllerServices::Reset();
  CameraController controller;
  EXPECT_TRUE(controller.serverInfo().isEmpty());  // no server
  auto& services = ControllerServices::Get();
  // Two ip entries: the first becomes the host of the page address, while the query keeps both in
  // their order.
  services.server_address = [] { return QStringLiteral("ip=192.168.1.20&ip=10.0.0.7&port=8123"); };
  int http_port = 8200;
  services.server_http_port = [&http_port] { return http_port; };
  const QString first = controller.serverInfo();
  const QString second = controller.serverInfo();
  const QString prefix = "http://192.168.1.20:8200/v3/veyra/?ip=192.168.1.20&ip=10.0.0.7&port=8123&token=";
  ASSERT_TRUE(first.startsWith(prefix)) << first.toStdString();
  const QUrlQuery q1(QUrl(first).query());
  const QUrlQuery q2(QUrl(second).query());
  const QString t1 = q1.queryItemValue("token");
  EXPECT_EQ(t1.size(), 30);
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{30}$").match(t1).hasMatch());
  EXPECT_NE(t1, q2.queryItemValue("token"));
  EXPECT_TRUE(Rureva::AppSettings::Singleton()->TokenValid(t1));
  // Both tokens are accepted, so building a second address does not cancel the one already handed
  // out.
  EXPECT_TRUE(Rureva::AppSettings::Singleton()->TokenValid(q2.queryItemValue("token")));
  EXPECT_FALSE(Rureva::AppSettings::Singleton()->TokenValid("not-a-stored-token"));
  EXPECT_FALSE(q1.queryItemValue("version").isEmpty());
  http_port = 80;
  EXPECT_TRUE(controller.serverInfo().startsWith("http://192.168.1.20/v3/veyra/?ip="));
  EXPECT_EQ(controller.remotePageProblem(), QString());
  // No page proxy: the page host when one is set; without one no page can
  // be reached, the address is empty and the page says why.
  http_port = 0;
  EXPECT_EQ(controller.serverInfo(), QString());
  EXPECT_EQ(controller.remotePageProblem(), "remote_control_no_page");
  Rureva::AppSettings::Singleton()->setRemotePageHost("pages.example.org");
  // The fallback address names the page host without a port, but its query still carries the
  // server's own ip and port entries.
  EXPECT_TRUE(controller.serverInfo().startsWith("http://pages.example.org/v3/veyra/?ip=192.168.1.20&ip=10.0.0.7&port=8123&token="));
  EXPECT_EQ(controller.remotePageProblem(), QString());
  Rureva::AppSettings::Singleton()->setRemotePageHost(QString());
  // A server that names no page-proxy port has none.
  services.server_http_port = nullptr;
  // An unset callback gives the same result as one that returns 0.
  EXPECT_EQ(controller.serverInfo(), QString());
  services.server_address = [] { return QStringLiteral("port=0"); };
  // The page proxy and page host are still missing here, yet the problem reported is the server's,
  // so that check takes precedence over the missing page.
  EXPECT_EQ(controller.remotePageProblem(), "remote_control_unavailable");
  ControllerServices::Reset();
}

}  // namespace
