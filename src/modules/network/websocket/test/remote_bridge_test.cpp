// The camera side through the application's own wiring: a camera
// controller with simulated cameras, its previewer and the remote-control
// hooks as the application installs them, driven by a phone in Python.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMap>
#include <QtCore/QStandardPaths>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "avfoundation/v4l2_io.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "controller/image_param_controller.h"
#include "controller/preset_scense_managner.h"
#include "controller/ptz_controller.h"
#include "iokit/kernel_seam.h"
#include "llog/log_capture.h"
#include "modules/network/websocket/remote_control_bridge.h"
#include "modules/network/websocket/remote_control_hooks.h"
#include "modules/network/websocket/remote_control_server.h"
#include "modules/network/websocket/remote_effects.h"
#include "previewer/camera_previewer.h"
#include "remote_test_support.h"
#include "utilities/shell_hooks.h"
#include "sim_camera_testing.h"

namespace {

using remote_test::ControlRequestOf;
using remote_test::Phone;
using remote_test::StoredToken;
using remote_test::ValueChangeOf;
using remote_test::ValueChangeWith;
using remote_test::WaitUntil;
using Rureva::CameraController;
using Rureva::CameraCorv;

// Compact JSON text for failure messages. A value that is neither an object nor an array goes
// through toArray(), which gives an empty array, so a missing value or a bare string prints as [].
QString Json(const QJsonValue& v) {
  return QString::fromUtf8(v.isObject() ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
                                        : QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
}

// Fixture that runs the application's wiring against a simulated kernel. A test attaches cameras
// with AddCamera(), may install effects, then calls StartController(), which waits for the camera
// list and creates the phone; Join() and Control() need the server and phone that
// StartController() sets. After that a test drives one end (the phone, the camera model or the
// bridge's slots) and reads the result at another.
class RemoteBridgeTest : public ::testing::Test {
 protected:
  // The simulated kernel comes first because the previewer hook below copies kernel_, which
  // InstallSimulatedKernel() receives by address. The hooks must all stand before
  // StartController() builds a controller, since that is when the application wiring is taken up.
  void SetUp() override {
    simtest::InstallSimulatedKernel(&bus_, &kernel_);
    Rureva::ControllerServices::Reset();
    // A local copy lets the lambda hold the kernel by value. Capturing the member would capture
    // the fixture's this pointer instead, and the installed hook would then depend on the fixture
    // object's lifetime.
    auto kernel = kernel_;
    // The factory runs with the controller it is given and wraps that same controller in the
    // preview services, so the previewer and the services answer for one controller. Its video
    // input comes from the simulated kernel rather than from a device node.
    Rureva::InstallPreviewerHooks([kernel](CameraController* controller) {
      return new Rureva::CameraPreviewer(std::make_shared<Rureva::ControllerPreviewServices>(controller), controller,
                                        avf::MakeSimulatedV4l2Io(kernel));
    });
    // As the application's start-up does.
    Rureva::InstallRemoteControlHooks();
  }
  // Undoes the set-up from the outside in: the phone goes before the controller it talks to, and
  // the controller before the effects, services and kernel seam are taken away. Clearing the seam
  // last means the controller is destroyed while the simulated kernel is still in place.
  void TearDown() override {
    phone_.reset();
    controller_.reset();
    Rureva::SetRemoteControlEffects(nullptr);
    Rureva::ControllerServices::Reset();
    iokit::SetKernelSeam(nullptr);
  }

  // The returned handle is the device side of the camera: through it tests read the transcript,
  // inject faults or detach it. next_bus_ is passed by address, so its value is carried from one
  // attached camera to the next. The firmware text is the same for each camera.
  std::shared_ptr<sim::SimCamera> AddCamera(uint16_t pid, const std::string& serial) {
    return simtest::AttachCamera(bus_, pid, "v3.1.0.9_build1", serial, &next_bus_);
  }

  // Attach the cameras before this call, as it waits for exactly `cameras` of them. It returns
  // void because the ASSERT macros of gtest can be used only in functions without a return value.
  void StartController(int cameras) {
    controller_ = std::make_unique<CameraController>();
    controller_->onRefreshingCameras();
    // Both conditions are needed. The expected number may be listed while a refresh is still
    // running, and with 0 expected the number alone says nothing about whether the search has
    // ended.
    ASSERT_TRUE(WaitUntil([&] { return controller_->cameraSize() == cameras && !controller_->refreshingCameras(); },
                          60000));
    // The pointer is borrowed from the application's wiring; the fixture does not delete it.
    server_ = Rureva::ConnectedRemoteControlServer();
    ASSERT_NE(server_, nullptr);
    // Port 0 means that the server is not listening yet. Join() builds its addresses from the
    // ports, so the wait has to end before a phone connects.
    ASSERT_TRUE(WaitUntil([&] { return server_->GetWebSocketPort() != 0; }));
    phone_ = std::make_unique<Phone>();
  }

  // Effects that keep their state and record their calls, installed
  // before the controller is built.
  std::shared_ptr<remote_test::RecordingEffects> InstallEffects() {
    // The same object is shared by the application and the test: the test sets its fields to play
    // a change in the effects, and reads `calls` and `bridge` from it.
    auto effects = std::make_shared<remote_test::RecordingEffects>(remote_test::RunFolder() + "/none.png");
    Rureva::SetRemoteControlEffects(effects);
    return effects;
  }

  // A phone `id` connected, not in control.
  bool Join(const QString& id) {
    // Both addresses take their port from the running server, so no fixed port is assumed.
    const QJsonObject connected = phone_->Connect(
        id, QStringLiteral("ws://127.0.0.1:%1/").arg(server_->GetWebSocketPort()),
        QStringLiteral("http://127.0.0.1:%1").arg(server_->GetLocalHttpPort()));
    // EXPECT rather than ASSERT, because this function returns a value; callers that cannot go on
    // without a connection assert on the result.
    EXPECT_TRUE(connected.value("ok").toBool()) << Json(connected).toStdString();
    return connected.value("ok").toBool();
  }

  // A phone `id` connected and in control; the responses of its handshake.
  QJsonArray Control(const QString& id = "p") {
    // A failed join is already recorded by Join() itself, so its result is not looked at again
    // here.
    Join(id);
    phone_->Send(id, ControlRequestOf(StoredToken()));
    // The frame rate is the last of the values told after a control request, so reading up to it
    // empties the handshake from the phone's queue. Stopping earlier would leave old handshake
    // values for a later NextValue() to pick up. It needs an active camera; tests without one send
    // the control request by hand.
    const QJsonObject last = phone_->RecvUntil(id, "hasValueChangeNotify", "PARAM_FRAME_RATE");
    EXPECT_TRUE(last.value("ok").toBool()) << Json(last).toStdString();
    // The messages passed over on the way come first and the frame-rate message is added at the
    // end, which keeps the order of arrival for tests that check it.
    QJsonArray all = last.value("skipped").toArray();
    all.append(last.value("response"));
    return all;
  }

  // The next value notification of `param` for the phone.
  QJsonObject NextValue(const QString& param, const QString& id = "p") {
    // If no such notification came, each missing level reads as an empty object, so the result is
    // empty. The waiting loops rely on this: an empty result ends the wait, and the check after it
    // reports the failure. Messages that arrive before the wanted one are passed over and cannot
    // be read afterwards.
    return phone_->RecvUntil(id, "hasValueChangeNotify", param).value("response").toObject()
        .value("valueChangeNotify").toObject();
  }

  // Null when no camera is attached. It is asked for anew at each use because a switch or an
  // unplugging changes the active camera.
  CameraCorv* Camera() { return controller_->camera(); }

  // A change of the holder that passes the same queue as its earlier
  // requests: once the page is told of it, those have been carried out.
  void Barrier() {
    // The opposite of the present state is sent so that it is a real change: with the mirror on,
    // "0" goes out and "0" must come back. Each call therefore flips the camera's mirror, and it
    // works only while the phone "p" is in control.
    const QString mirror = Camera()->mirrorChecked() ? "0" : "1";
    phone_->Send("p", ValueChangeOf(Camera()->serialNum(), "PARAM_MIRROR_HOR", mirror));
    QJsonObject told;
    // A mirror notification that still carries the other value is passed over; an empty result
    // stops the loop at once instead of running out the 30 seconds.
    ASSERT_TRUE(WaitUntil([&] {
      told = NextValue("PARAM_MIRROR_HOR");
      return told.value("newValue").toString() == mirror || told.isEmpty();
    }, 30000));
    ASSERT_EQ(told.value("newValue").toString(), mirror);
  }

  // An addition to `camera`, the active one, that waits for it while `lose`
  // takes that camera away: nothing is added, and the refusal names the
  // camera's loss.
  void ExpectAWaitingAddRefusedForTheCamerasLoss(const std::shared_ptr<sim::SimCamera>& camera,
                                                 const std::function<void()>& lose) {
    Control();
    // The fault is injected only after the camera has finished its start-up, so that the request
    // left hanging belongs to the addition and not to the initialisation.
    ASSERT_TRUE(WaitUntil([&] { return Camera()->Inited(); }, 60000));
    Rureva::PresetSceneManager* presets = controller_->presetSceneManager();
    // Starting from no scenes is what gives the zero at the end its meaning: a single scene added
    // to either camera's list would show.
    ASSERT_EQ(presets->presetSceneCount(), 0);
    sim::Fault hang;
    hang.kind = sim::Fault::kHang;
    camera->InjectFault(hang);
    phone_->Send("p", QJsonObject{{"hasPresetUpdateRequest", true},
                                  {"presetUpdateRequest",
                                   QJsonObject{{"type", "ADD"}, {"curDeviceSerialNum", Camera()->serialNum()}}}});
    // Two signs together prove that the addition is really waiting: the device holds one
    // unanswered request, and the preset manager counts a request as pending. Losing the camera
    // sooner would try a different path, a request made after the loss.
    ASSERT_TRUE(WaitUntil([&] { return camera->HangingRequests() == 1 && presets->cameraRequestsPending() > 0; },
                          30000));
    // The callback must also release the hanging request, as both callers do, because the answer
    // awaited next depends on it.
    lose();
    const QJsonObject got = phone_->RecvUntil("p", "hasPresetUpdateResponse", QString(), 60);
    ASSERT_TRUE(got.value("ok").toBool()) << Json(got).toStdString();
    const QJsonObject answer = got.value("response").toObject().value("presetUpdateResponse").toObject();
    EXPECT_FALSE(answer.value("success").toBool()) << Json(answer).toStdString();
    EXPECT_EQ(answer.value("reason").toString(), "VEYRA_DISCONNECTED") << Json(answer).toStdString();
    EXPECT_FALSE(answer.contains("curDeviceInfo"));
    // The manager is asked for again through the controller, so the count belongs to whatever is
    // active after the loss.
    EXPECT_EQ(controller_->presetSceneManager()->presetSceneCount(), 0);
  }

  // The simulated bus on which cameras are attached and detached.
  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
  // Carried between AddCamera() calls within one test; a new fixture starts again at 0.
  int next_bus_ = 0;
  std::unique_ptr<CameraController> controller_;
  // Not owned. Null until StartController() has run.
  Rureva::RemoteControlServer* server_ = nullptr;
  std::unique_ptr<Phone> phone_;
};

// The kinds of the responses in order, as the page tells them apart.
QStringList Kinds(const QJsonArray& responses) {
  // A value change is named by its parameter, another message by its flag without the "has"
  // prefix. So {"hasDeviceInfoNotify": true, "deviceInfoNotify": {...}} gives "DeviceInfoNotify",
  // while a brightness notification gives "PARAM_BRIGHTNESS". A message with neither adds nothing,
  // so the result can be shorter than the input.
  QStringList kinds;
  for (const QJsonValue& v : responses) {
    const QJsonObject r = v.toObject();
    if (r.contains("valueChangeNotify")) {
      kinds << r.value("valueChangeNotify").toObject().value("paramType").toString();
    } else {
      for (const QString& key : r.keys()) {
        if (key.startsWith("has")) kinds << key.mid(3);
      }
    }
  }
  return kinds;
}

TEST_F(RemoteBridgeTest, ANewControllerIsToldTheCamerasAndTheirState) {
  // The capture opens before a camera is attached, because the lines naming each camera's type,
  // checked much further down, are logged while the controller takes the cameras up.
  const crv::testing::LogCapture log;
  AddCamera(0x4C05, "VY3A000001");
  AddCamera(0x4C01, "VY1B000002");
  StartController(2);
  // The index is looked up by serial number, so the test does not depend on the order in which the
  // two cameras were found.
  controller_->setCameraIdx(controller_->GetCameraIndexBySn("VY3A000001"));
  ASSERT_EQ(Camera()->serialNum(), "VY3A000001");
  // The two values show different conversions. Brightness 0.125 is 12.5 percent and is told
  // rounded up as 13; the compensation -1.7 is told as -1, cut towards zero rather than rounded to
  // -2.
  Camera()->setBrightness(0.125, false, false);
  Camera()->setCompensation(-1.7f, false, false);

  const QJsonArray responses = Control();
  const QStringList kinds = Kinds(responses);
  // After the answer: the device list, the templates and three values, in this order.
  const QStringList expected = {"ControlResponse",  "DeviceInfoNotify",   "BackgroundTemplateUpdateNotify",
                                "PARAM_PREVIEW_STATE", "PARAM_DEFAULT_TRACK", "PARAM_FRAME_RATE"};
  // Just the first appearance of each expected kind is kept. Repeats and other notifications may
  // come in between without failing the check, but a change in the order of first arrival does
  // fail it.
  QStringList ordered;
  for (const QString& k : kinds) {
    if (expected.contains(k) && !ordered.contains(k)) ordered << k;
  }
  EXPECT_EQ(ordered, expected) << kinds.join(' ').toStdString();

  QJsonObject info;
  // If more than one device list was sent during the handshake, the last one is examined.
  for (const QJsonValue& v : responses) {
    if (v.toObject().contains("deviceInfoNotify")) info = v.toObject().value("deviceInfoNotify").toObject();
  }
  EXPECT_EQ(info.value("curDeviceSerialNum").toString(), "VY3A000001");
  const QJsonArray basics = info.value("basicInfo").toArray();
  ASSERT_EQ(basics.size(), 2) << Json(info).toStdString();
  // The conditional below chooses which of the two variables is assigned. Records are told apart
  // by serial number, so their order in the list does not matter here.
  QJsonObject qtr3, veyra;
  for (const QJsonValue& b : basics) {
    (b.toObject().value("serialNum").toString() == "VY3A000001" ? qtr3 : veyra) = b.toObject();
  }
  EXPECT_EQ(qtr3.value("cameraType").toString(), "QTR3");
  EXPECT_EQ(veyra.value("cameraType").toString(), "Veyra");
  // Only the active camera's record is complete.
  EXPECT_EQ(veyra.keys(), (QStringList{"cameraType", "deviceName", "serialNum"}));
  const QJsonObject settings = qtr3.value("settingInfos").toObject();
  EXPECT_EQ(settings.value("brightness").toInt(), 13);
  EXPECT_EQ(settings.value("exposureCompensation").toInt(), -1);
  // The default given to toBool() is the opposite of the expected value, so an absent key fails as
  // a wrong one does. The toInt(99) and toBool(true) reads below work the same way.
  EXPECT_FALSE(settings.value("supportVirtualCamera").toBool(true));
  EXPECT_EQ(settings.value("imageFilterInfos").toArray().size(), 9);
  EXPECT_EQ(settings.value("imageFilterInfos").toArray().at(3).toObject().value("name").toString(), "potrait");
  EXPECT_TRUE(qtr3.contains("hostPTZx"));
  EXPECT_EQ(qtr3.value("zoom").toObject().value("minValue").toInt(), 100);
  // No preset scene is selected; the camera's mode and the preview's state
  // are always told.
  EXPECT_EQ(qtr3.value("curPresetPos").toInt(99), -1);
  EXPECT_EQ(qtr3.value("VideoModeType").toString(), "NORMAL_MODE");
  EXPECT_EQ(settings.value("resolution").toString(), "horizontal");
  EXPECT_FALSE(settings.value("verScreenLock").toBool(true));
  EXPECT_FALSE(settings.value("enable4KResolution").toBool(true));
  EXPECT_FALSE(settings.value("isVirtualCamera").toBool(true));
  // Without virtual-camera effects nothing about them is claimed.
  for (const char* key : {"enableBackGroudBlur", "enableBackGroudReplace", "replaceIndex", "supportSuperBokeh",
                          "supportGreenScreen", "curBlurMode"}) {
    EXPECT_FALSE(settings.contains(key)) << key;
  }
  // Without effects the template notification is still sent, but it carries nothing besides the
  // camera's serial number: no templates and no selected index.
  for (const QJsonValue& v : responses) {
    const QJsonObject templates = v.toObject().value("backgroundTemplateNotify").toObject();
    if (v.toObject().contains("backgroundTemplateNotify")) {
      EXPECT_EQ(templates.keys(), QStringList{"curDeviceSerialNum"});
    }
  }

  // A camera held upright is told as vertical, in a fresh list that the
  // holder's repeated handshake brings.
  phone_->Send("p", ValueChangeOf("VY3A000001", "PARAM_VER_SCREEN_LOCK", "1"));
  // The handshake is repeated only once the camera model holds the lock; asked for earlier, the
  // list could still describe the old state.
  ASSERT_TRUE(WaitUntil([&] { return Camera()->forcedVertical(); }, 30000));
  phone_->Send("p", ControlRequestOf(StoredToken()));
  const QJsonObject upright = phone_->RecvUntil("p", "hasDeviceInfoNotify").value("response").toObject()
                                  .value("deviceInfoNotify").toObject();
  for (const QJsonValue& b : upright.value("basicInfo").toArray()) {
    if (b.toObject().value("serialNum").toString() != "VY3A000001") continue;
    const QJsonObject s = b.toObject().value("settingInfos").toObject();
    EXPECT_EQ(s.value("resolution").toString(), "vertical") << Json(s).toStdString();
    EXPECT_TRUE(s.value("verScreenLock").toBool());
  }
  // An upright picture alone, or the upright lock alone, is told as vertical.
  Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);
  // One row per combination not yet tried. Together with the check above, where only the lock was
  // sent, they show an "or": either the picture or the lock makes the told resolution vertical,
  // and it is horizontal only with both off.
  struct Upright {
    bool picture;
    bool lock;
    const char* told;
  } uprights[] = {{false, true, "vertical"}, {true, false, "vertical"}, {false, false, "horizontal"}};
  for (const Upright& u : uprights) {
    SCOPED_TRACE(u.told);
    Camera()->setForcedVertical(u.lock);
    // The picture's state is set after the lock and read back at once, so the row is known to hold
    // the pair it names even if the lock has a say in the preview's orientation.
    previewer->setIsVerticalResolution(u.picture);
    ASSERT_EQ(previewer->isVerticalResolution(), u.picture);
    phone_->Send("p", ControlRequestOf(StoredToken()));
    const QJsonObject list = phone_->RecvUntil("p", "hasDeviceInfoNotify").value("response").toObject()
                                 .value("deviceInfoNotify").toObject();
    // Counts the records matched. Without it, a list that lacks the camera would run no check in
    // the loop body and pass.
    int seen = 0;
    for (const QJsonValue& b : list.value("basicInfo").toArray()) {
      if (b.toObject().value("serialNum").toString() != "VY3A000001") continue;
      ++seen;
      const QJsonObject s = b.toObject().value("settingInfos").toObject();
      EXPECT_EQ(s.value("resolution").toString(), u.told) << Json(s).toStdString();
      EXPECT_EQ(s.value("verScreenLock").toBool(), u.lock);
    }
    EXPECT_EQ(seen, 1) << Json(list).toStdString();
  }
  EXPECT_TRUE(log.ContainsAt('I', "camera type: veyra")) << log.Text();
  // The later host model says nothing of its kind.
  EXPECT_FALSE(log.Contains("camera type: host")) << log.Text();
  EXPECT_FALSE(log.Contains("unsupport camera")) << log.Text();

  // The first-generation camera's complete record leaves out what it lacks.
  phone_->Send("p", QJsonObject{{"hasSwitchDeviceRequest", true},
                                {"switchDeviceRequest",
                                 QJsonObject{{"curDeviceSerialNum", "VY3A000001"}, {"newDeviceSerialNum", "VY1B000002"}}}});
  QJsonObject switched;
  // Lists that were already on their way still name the first camera and are passed over. Each
  // read waits briefly and the loop tries again, so here an empty result does not end the wait: a
  // switch may take longer than one read.
  ASSERT_TRUE(WaitUntil([&] {
    switched = phone_->RecvUntil("p", "hasDeviceInfoNotify", QString(), 5).value("response").toObject()
                   .value("deviceInfoNotify").toObject();
    return switched.value("curDeviceSerialNum").toString() == "VY1B000002";
  }, 60000));
  for (const QJsonValue& b : switched.value("basicInfo").toArray()) {
    if (b.toObject().value("serialNum").toString() != "VY1B000002") continue;
    const QJsonObject first = b.toObject().value("settingInfos").toObject();
    // Brightness is checked to be present so that the absences that follow mean something: the
    // record is the complete one of the active camera, not the short form sent for the others.
    EXPECT_TRUE(first.contains("brightness"));
    EXPECT_FALSE(first.contains("imageFilterInfos"));
    EXPECT_FALSE(first.contains("curImageParam"));
    EXPECT_FALSE(b.toObject().contains("hostPTZx"));
  }
}

// Three products are attached and a host model is made active, so a single handshake shows both
// the type names and which keys the active host model's record gains.
TEST_F(RemoteBridgeTest, EachProductIsToldAsItsKindAndOnlyTheHostModelsCarryTheHostView) {
  const crv::testing::LogCapture log;
  AddCamera(0x4C04, "VY2F000001");
  AddCamera(0x4C03, "VY2H000002");
  AddCamera(0x4C06, "VY3F000004");
  StartController(3);
  // Made active before the handshake, as only the active camera's record carries settings and the
  // host view.
  controller_->setCameraIdx(controller_->GetCameraIndexBySn("VY2H000002"));
  ASSERT_EQ(Camera()->serialNum(), "VY2H000002");
  QJsonObject info;
  for (const QJsonValue& v : Control()) {
    if (v.toObject().contains("deviceInfoNotify")) info = v.toObject().value("deviceInfoNotify").toObject();
  }
  const QJsonArray basics = info.value("basicInfo").toArray();
  // The cameras keep the camera list's order.
  QStringList serials;
  // The list is read in two ways: `serials` keeps the order for comparison with the controller's
  // list, while the map finds a record by serial number whatever its place.
  std::map<QString, QJsonObject> by_serial;
  for (const QJsonValue& b : basics) {
    serials << b.toObject().value("serialNum").toString();
    by_serial[serials.back()] = b.toObject();
  }
  QStringList listed;
  for (CameraCorv* camera : controller_->cameraList()) listed << camera->serialNum();
  EXPECT_EQ(serials, listed) << Json(info).toStdString();
  EXPECT_EQ(by_serial["VY2F000001"].value("cameraType").toString(), "QTR2_Flow");
  EXPECT_EQ(by_serial["VY2H000002"].value("cameraType").toString(), "QTR2");
  EXPECT_EQ(by_serial["VY3F000004"].value("cameraType").toString(), "QTR3_Flow");
  // The active host model's record carries the host view.
  EXPECT_TRUE(by_serial["VY2H000002"].contains("hostPTZx")) << Json(by_serial["VY2H000002"]).toStdString();
  EXPECT_TRUE(by_serial["VY2H000002"].contains("hostPTZy"));
  EXPECT_TRUE(by_serial["VY2H000002"].contains("settingInfos"));
  for (const char* line : {"camera type: flow qtr2", "camera type: host qtr2"}) {
    EXPECT_TRUE(log.ContainsAt('I', line)) << line << "\n" << log.Text();
  }
  EXPECT_FALSE(log.Contains("camera type: veyra")) << log.Text();
  EXPECT_FALSE(log.Contains("unsupport camera")) << log.Text();
}

// The camera's picture-level control as the simulated camera last took it.
std::vector<uint8_t> LastSet(const std::shared_ptr<sim::SimCamera>& cam, sim::Unit unit, uint8_t selector) {
  // An empty result means that no such request has succeeded since the transcript was last
  // cleared, which is why the caller waits for a non-empty one.
  const auto sets = simtest::SuccessfulSets(cam, unit, selector);
  return sets.empty() ? std::vector<uint8_t>() : sets.back();
}

QString Flag(bool on) { return on ? "1" : "0"; }
QString Number(double v) { return QString::number(v); }

TEST_F(RemoteBridgeTest, EachKindOfValueChangeReachesTheCameraAndComesBack) {
  auto sim = AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  const QString serial = "VY3A000001";
  // Each case reads the camera's value as the page writes it and offers two
  // values; the one that differs from the camera's is sent, so every case is
  // a change the camera must take.
  struct Case {
    // `now` must give the camera's value in exactly the text form of `choices`, because both the
    // choice of a new value and the final check compare strings.
    const char* param;
    std::function<QString(CameraCorv*)> now;
    QStringList choices;
  };
  // Rounding is needed because a fraction such as 0.7 may be held slightly off; the unrounded
  // product would then not read as the "70" that was sent.
  const auto percent = [](double f) { return Number(std::round(f * 100)); };
  // All cases run on one camera without a reset, so each begins from what the earlier ones left.
  // The video mode stands last because the steps after the loop build on it, and it has a single
  // choice: the camera must not be in mode 7 by then.
  const std::vector<Case> cases = {
      {"PARAM_BRIGHTNESS", [&](CameraCorv* c) { return percent(c->brightness()); }, {"30", "70"}},
      {"PARAM_SATURATION", [&](CameraCorv* c) { return percent(c->saturation()); }, {"20", "80"}},
      {"PARAM_MIRROR_HOR", [](CameraCorv* c) { return Flag(c->mirrorChecked()); }, {"1", "0"}},
      {"PARAM_MIRROR_VER", [](CameraCorv* c) { return Flag(c->verticallyMirrorChecked()); }, {"1", "0"}},
      {"PARAM_HDR", [](CameraCorv* c) { return Flag(c->hdrChecked()); }, {"1", "0"}},
      {"PARAM_ZOOM", [](CameraCorv* c) { return Number(c->GetZoomInfo().current_value); }, {"250", "150"}},
      {"PARAM_TRACK_SPEED", [](CameraCorv* c) { return Number(c->trackingSpeed()); }, {"2", "1"}},
      {"PARAM_COMPOSITION_STYLE_SWITCH", [](CameraCorv* c) { return Flag(c->aiZoomChecked()); }, {"0", "1"}},
      {"PARAM_AUTI_FLICK", [](CameraCorv* c) { return Number(c->antiFlash()); }, {"2", "1"}},
      {"PARAM_AUTO_EXPOSURE", [](CameraCorv* c) { return Flag(c->autoExposure()); }, {"0", "1"}},
      {"PARAM_AUTO_WHITEBALANCE", [](CameraCorv* c) { return Flag(c->autoWhiteBalance()); }, {"0", "1"}},
      {"PARAM_WHITE_BALANCE_TEMP", [](CameraCorv* c) { return Number(c->whiteBalance()); }, {"5200", "4000"}},
      {"PARAM_GESTURE_TOTAL_SWITCH", [](CameraCorv* c) { return Flag(c->enableAllGestures()); }, {"1", "0"}},
      {"PARAM_PRIVACY_MODE", [](CameraCorv* c) { return Flag(c->ultiPrivacyModeChecked()); }, {"1", "0"}},
      {"PARAM_AUDIO_MODE", [](CameraCorv* c) { return Number(c->audioDirectionMode()); }, {"1", "0"}},
      {"PARAM_VIDEO_MODE", [](CameraCorv* c) { return Number(c->videoMode()); }, {"7"}},
  };
  for (const Case& c : cases) {
    const QString before = c.now(Camera());
    QString value;
    // The first choice that differs is taken. With brightness at 30 the loop skips "30" and sends
    // "70"; at any other value it sends "30".
    for (const QString& choice : c.choices) {
      if (choice != before) {
        value = choice;
        break;
      }
    }
    SCOPED_TRACE(std::string(c.param) + " " + before.toStdString() + " -> " + value.toStdString());
    // An empty value means that each choice equalled the present one, so there would be no change
    // to observe.
    ASSERT_FALSE(value.isEmpty());
    // Cleared before sending, so that a successful set request found later was made for this case
    // and not for an earlier one.
    sim->ClearTranscript();
    phone_->Send("p", ValueChangeOf(serial, c.param, value));
    // The page is told the camera's new value.
    QJsonObject told;
    // The page may be told values on the way to the target, as with a moving zoom, so reading goes
    // on until the sent text comes back. An empty result ends the loop and leaves the failure to
    // the check below.
    EXPECT_TRUE(WaitUntil([&] {
      told = NextValue(c.param);
      return told.value("newValue").toString() == value || told.isEmpty();
    }, 30000));
    EXPECT_EQ(told.value("newValue").toString(), value);
    EXPECT_EQ(told.value("curDeviceSerialNum").toString(), serial);
    // The camera model holds the value (the gimbal's zoom settles on it).
    EXPECT_TRUE(WaitUntil([&] { return c.now(Camera()) == value; }, 30000)) << c.now(Camera()).toStdString();
    // The camera took a control request for it (the value shows at once;
    // the request follows from the camera's worker).
    EXPECT_TRUE(WaitUntil([&] {
      // Any set request the camera accepted counts here, whatever its unit and selector; that it
      // carried the right value is covered by the model and the notification, not by this loop.
      for (const auto& t : sim->Transcript()) {
        if (t.request == sim::kSetCur && t.result == 0) return true;
      }
      return false;
    }, 30000));
  }
  // The same video mode again leaves it: auto framing is a toggle.
  phone_->Send("p", ValueChangeOf(serial, "PARAM_VIDEO_MODE", "7"));
  QJsonObject told;
  // The loop waits for "0" and not for the "7" that was sent: asking for auto framing while it is
  // on turns it off, and the page is told the mode that results.
  EXPECT_TRUE(WaitUntil([&] {
    told = NextValue("PARAM_VIDEO_MODE");
    return told.value("newValue").toString() == "0" || told.isEmpty();
  }, 30000));
  EXPECT_EQ(told.value("newValue").toString(), "0");
  // Auto framing was asked for with the framing default; tracking asks with
  // the other default.
  EXPECT_EQ(Camera()->defaultTrackMode(), 1);
  phone_->Send("p", ValueChangeOf(serial, "PARAM_VIDEO_MODE", "1"));
  EXPECT_TRUE(WaitUntil([&] { return Camera()->defaultTrackMode() == 0; }, 30000)) << Camera()->defaultTrackMode();
  // A relative move of the gimbal arrives as the vendor pan-tilt command.
  sim->ClearTranscript();
  phone_->Send("p", ValueChangeWith(serial, "PARAM_PTZ_OP", "ptzParam", QJsonObject{{"panValue", 0.5}, {"tiltVaule", 0}}));
  // The check asks only that an accepted command arrived at this control, not what bytes it held.
  // The transcript was cleared just before, so commands from the earlier cases cannot satisfy it.
  EXPECT_TRUE(WaitUntil([&] { return !LastSet(sim, sim::Unit::kXu1, 22).empty(); }));
}

// The value changes that the camera takes without answering the page in
// the same way: each reaches the camera model as the page's text reads.
TEST_F(RemoteBridgeTest, TheOtherCameraValueChangesReachTheCameraModel) {
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  const QString serial = "VY3A000001";
  // Same shape as in the test above: the first choice unlike the present value is sent, and `now`
  // reads it back as text.
  struct Case {
    const char* param;
    std::function<QString(CameraCorv*)> now;
    QStringList choices;
  };
  const auto percent = [](double f) { return Number(std::round(f * 100)); };
  const std::vector<Case> cases = {
      {"PARAM_CONTRAST", [&](CameraCorv* c) { return percent(c->contrast()); }, {"30", "70"}},
      {"PARAM_SHARPNESS", [&](CameraCorv* c) { return percent(c->sharpeningLevel()); }, {"20", "80"}},
      {"PARAM_AUTO_FOCUS", [](CameraCorv* c) { return Flag(c->autoFocusChecked()); }, {"0", "1"}},
      {"PARAM_COMPOSITION_STYLE", [](CameraCorv* c) { return Number(c->compositionType()); }, {"2", "1"}},
      {"PARAM_AUTO_TRACK", [](CameraCorv* c) { return Flag(c->enableAutoTracking()); }, {"1", "0"}},
      {"PARAM_SINGLE_TAPTRACKING", [](CameraCorv* c) { return Flag(c->enableSingleTapTracking()); }, {"1", "0"}},
      {"PARAM_AUDIO_CAPTURE_MODE", [](CameraCorv* c) { return Number(c->audioCaptureMode()); }, {"1", "0"}},
      {"PARAM_SMART_ADJUST", [](CameraCorv* c) { return Flag(c->smartAdjustmentChecked()); }, {"1", "0"}},
      {"PARAM_LOWER_RES", [](CameraCorv* c) { return Flag(c->lowResolution()); }, {"1", "0"}},
      {"PARAM_VERTICAL_SCREEN", [](CameraCorv* c) { return Flag(c->enableVerticalMode()); }, {"1", "0"}},
      {"PARAM_GESTURE_PALM_SWITCH", [](CameraCorv* c) { return Flag(c->useGesturePalm()); }, {"1", "0"}},
      {"PARAM_GESTURE_V_SWITCH", [](CameraCorv* c) { return Flag(c->useGestureV()); }, {"1", "0"}},
      {"PARAM_GESTURE_L_SWITCH", [](CameraCorv* c) { return Flag(c->useGestureL()); }, {"1", "0"}},
      {"PARAM_GESTURE_ROCK_SWITCH", [](CameraCorv* c) { return Flag(c->useGestureRock()); }, {"1", "0"}},
      {"PARAM_GESTURE_OK_SWITCH", [](CameraCorv* c) { return Flag(c->useGestureOK()); }, {"1", "0"}},
      {"PARAM_VER_SCREEN_LOCK", [](CameraCorv* c) { return Flag(c->forcedVertical()); }, {"1", "0"}},
      {"PARAM_DEFAULT_TRACK", [](CameraCorv* c) { return Number(c->defaultTrackMode()); }, {"1", "0"}},
      {"PARAM_SAVE_IMAGEPARAM_PRESET", [](CameraCorv* c) { return Flag(c->enableStartupParams()); }, {"1", "0"}},
      {"PARAM_IMAGE_FILTER", [](CameraCorv* c) { return Number(c->filterMode()); }, {"4", "5"}},
  };
  // Here only the camera model is asked. The phone's incoming messages are left unread, so a
  // parameter that is echoed to the page in another form, or not at all, can still be listed.
  for (const Case& c : cases) {
    const QString before = c.now(Camera());
    QString value;
    for (const QString& choice : c.choices) {
      if (choice != before) {
        value = choice;
        break;
      }
    }
    SCOPED_TRACE(std::string(c.param) + " " + before.toStdString() + " -> " + value.toStdString());
    ASSERT_FALSE(value.isEmpty());
    phone_->Send("p", ValueChangeOf(serial, c.param, value));
    EXPECT_TRUE(WaitUntil([&] { return c.now(Camera()) == value; }, 5000)) << c.now(Camera()).toStdString();
  }
}

TEST_F(RemoteBridgeTest, ChangesMadeInTheApplicationAreToldToThePhone) {
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  // `change` acts on the application's side and the phone sends nothing, so the notification that
  // arrives comes from the application's own signals.
  struct Case {
    const char* what;
    std::function<void(CameraController*)> change;
    const char* param;
    QString text;
  };
  // The texts show the form of each kind: brightness as a rounded percentage (0.125 gives "13"),
  // compensation with six decimals (0.5 gives "0.500000"), zoom as a hundredfold (2.0 gives "200")
  // and a switch as "1". The two upright cases belong together, as the second undoes the first.
  // The preset case emits the manager's signal itself, so no scene has to exist.
  const std::vector<Case> cases = {
      {"brightness", [](CameraController* c) { c->camera()->setBrightness(0.125, false, false); }, "PARAM_BRIGHTNESS",
       "13"},
      {"compensation", [](CameraController* c) { c->camera()->setCompensation(0.5f, false, false); },
       "PARAM_EXPOSURE_COMPENSATION", "0.500000"},
      {"mirror", [](CameraController* c) { c->camera()->setMirrorChecked(true); }, "PARAM_MIRROR_HOR", "1"},
      {"zoom", [](CameraController* c) { c->ptzController()->setZoom(2.0); }, "PARAM_ZOOM", "200"},
      {"default tracking", [](CameraController* c) { c->camera()->setDefaultTrackMode(2); }, "PARAM_DEFAULT_TRACK",
       "2"},
      {"tracking speed", [](CameraController* c) { c->camera()->setTrackingSpeed(1); }, "PARAM_TRACK_SPEED", "1"},
      {"forced vertical", [](CameraController* c) { c->camera()->setForcedVertical(true); }, "PARAM_RESOLUTION",
       "vertical"},
      {"upright no more", [](CameraController* c) { c->camera()->setForcedVertical(false); }, "PARAM_RESOLUTION",
       "horizontal"},
      {"preset position", [](CameraController* c) { emit c->presetSceneManager()->curItemChanged(3); },
       "PARAM_PRESET_POSITION", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(controller_.get());
    QJsonObject told;
    // Notifications of the same parameter with another value, such as one left from the camera's
    // start-up, are passed over until the expected text comes.
    EXPECT_TRUE(WaitUntil([&] {
      told = NextValue(c.param);
      return told.value("newValue").toString() == c.text || told.isEmpty();
    }, 30000));
    EXPECT_EQ(told.value("newValue").toString(), c.text);
  }
  // The toast's text reaches the phone unchanged; it is a key here, not a translated sentence.
  emit Camera()->showToast(QStringLiteral("preset_scene_limit"));
  const QJsonObject toast = phone_->RecvUntil("p", "hasToastNotify").value("response").toObject();
  EXPECT_EQ(toast.value("toastNotify").toObject().value("content").toString(), "preset_scene_limit");
}

// A switch to a serial number no camera has asks for no camera; the next
// request, to a camera that is there, is the only switch asked for.
TEST_F(RemoteBridgeTest, ASwitchToASerialNumberNoCameraHasAsksForNoCamera) {
  AddCamera(0x4C05, "VY3A000001");
  AddCamera(0x4C04, "VY3B000002");
  StartController(2);
  ASSERT_EQ(Camera()->serialNum(), "VY3A000001");
  Control();
  // The spy counts requests to change the camera, not completed changes. It has to exist before
  // the first message goes out, or an early wrong match would be missed.
  QSignalSpy asked(controller_.get(), &CameraController::toSetCurCamera);
  // Near misses of the current camera's serial number come first: a loose
  // match would ask for that camera before the exact request does.
  for (const char* serial : {"", "VY3A00000", "VY3A0000011", "vy3a000001", "VY3B00000", "VY3B0000022",
                             "vy3b000002", "VY3B000002"}) {
    // The serials tried are the empty one, then each camera's number cut by a character,
    // lengthened by one and written in lower case, and last the exact number. A comparison by
    // prefix or without regard to case would ask for a camera too early.
    phone_->Send("p", QJsonObject{{"hasSwitchDeviceRequest", true},
                                  {"switchDeviceRequest",
                                   QJsonObject{{"curDeviceSerialNum", "VY3A000001"}, {"newDeviceSerialNum", serial}}}});
  }
  // The requests leave the phone in this order, so once the last one has taken effect the near
  // misses before it have been dealt with and the count below is final.
  ASSERT_TRUE(WaitUntil([&] { return Camera()->serialNum() == "VY3B000002"; }, 30000));
  ASSERT_EQ(asked.count(), 1);
  // The signal's first argument is the place in the camera list, compared with a lookup of the
  // exact serial number.
  EXPECT_EQ(asked[0][0].toInt(), controller_->GetCameraIndexBySn("VY3B000002"));
}

TEST_F(RemoteBridgeTest, AfterASwitchOnlyTheNewCameraIsHeardAndOnlyTheHolderActs) {
  auto a = AddCamera(0x4C05, "VY3A000001");
  auto b = AddCamera(0x4C04, "VY3B000002");
  StartController(2);
  ASSERT_EQ(Camera()->serialNum(), "VY3A000001");
  Control();
  // Kept so that the first camera can still be changed after the switch, when Camera() returns the
  // other one.
  CameraCorv* first = Camera();
  // The request names "x" as the current device, which no camera bears, and the switch still has
  // to happen: only the new serial number decides.
  phone_->Send("p", QJsonObject{{"hasSwitchDeviceRequest", true},
                                {"switchDeviceRequest",
                                 QJsonObject{{"curDeviceSerialNum", "x"}, {"newDeviceSerialNum", "VY3B000002"}}}});
  ASSERT_TRUE(WaitUntil([&] { return Camera()->serialNum() == "VY3B000002"; }, 30000));
  // The old camera is changed first. If the phone were still told of it, that message would arrive
  // before the awaited "20" and its serial number would be collected.
  first->setBrightness(0.9, false, false);
  Camera()->setBrightness(0.2, false, false);
  // The brightness notifications up to the new camera's change are all of
  // the new camera (its state as it became active, then the change).
  QJsonObject told;
  QStringList serials;
  // Every brightness notification read on the way is recorded, so the later check covers the whole
  // stretch up to "20" and not just the last message.
  ASSERT_TRUE(WaitUntil([&] {
    told = NextValue("PARAM_BRIGHTNESS");
    serials << told.value("curDeviceSerialNum").toString();
    return told.value("newValue").toString() == "20" || told.isEmpty();
  }, 30000));
  EXPECT_EQ(told.value("newValue").toString(), "20");
  EXPECT_FALSE(serials.contains("VY3A000001")) << serials.join(' ').toStdString();

  // A second phone without control changes nothing.
  const QJsonObject connected = phone_->Connect(
      "other", QStringLiteral("ws://127.0.0.1:%1/").arg(server_->GetWebSocketPort()),
      QStringLiteral("http://127.0.0.1:%1").arg(server_->GetLocalHttpPort()));
  ASSERT_TRUE(connected.value("ok").toBool());
  b->ClearTranscript();
  // Taken before the second phone's requests, since the check is that the number stays as it was,
  // whatever it is.
  const int presets = controller_->presetSceneManager()->presetSceneCount();
  phone_->Send("other", ValueChangeOf("VY3B000002", "PARAM_BRIGHTNESS", "80"));
  phone_->Send("other", QJsonObject{{"hasPresetUpdateRequest", true},
                                    {"presetUpdateRequest", QJsonObject{{"type", "ADD"}, {"curDeviceSerialNum", "VY3B000002"}}}});
  // Sent by the phone that does hold control. When its mirror change has come back, the other
  // phone's two requests have been read and would have shown their effect.
  Barrier();
  // The brightness was set to 0.2 above and the refused request asked for 80 percent, so 0.5 lies
  // clearly between obeyed and ignored.
  EXPECT_LT(Camera()->brightness(), 0.5);
  EXPECT_TRUE(simtest::SuccessfulSets(b, sim::Unit::kProcessing, 0x02).empty());
  EXPECT_EQ(controller_->presetSceneManager()->presetSceneCount(), presets);
}

TEST_F(RemoteBridgeTest, PresetEditsAreAnsweredWithTheFreshRecord) {
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  const QString serial = "VY3A000001";
  // Sends one edit and returns the whole reading, including the messages passed over. A null
  // QString leaves the name out of the request altogether, whereas an empty but non-null one would
  // be sent as an empty name.
  auto edit = [&](const QString& type, int position, const QString& name, const QString& target) {
    QJsonObject request{{"type", type}, {"curDeviceSerialNum", target}, {"position", position}};
    if (!name.isNull()) request.insert("name", name);
    phone_->Send("p", QJsonObject{{"hasPresetUpdateRequest", true}, {"presetUpdateRequest", request}});
    return phone_->RecvUntil("p", "hasPresetUpdateResponse", QString(), 30);
  };
  const QJsonObject added = edit("ADD", 0, QString(), serial);
  // On success the answer holds the camera's complete fresh record, so the scenes are read from it
  // instead of waiting for another device list.
  const QJsonObject answer = added.value("response").toObject().value("presetUpdateResponse").toObject();
  EXPECT_TRUE(answer.value("success").toBool()) << Json(added).toStdString();
  const QJsonArray presets = answer.value("curDeviceInfo").toObject().value("presetInfos").toArray();
  ASSERT_EQ(presets.size(), 1) << Json(answer).toStdString();
  // The id is taken from the answer and used for the edits that follow; the test does not assume
  // which number the first scene gets.
  const int id = presets.at(0).toObject().value("index").toInt();
  // The device list of the manager's change comes before the answer.
  bool listed_first = false;
  for (const QJsonValue& v : added.value("skipped").toArray()) listed_first |= v.toObject().contains("deviceInfoNotify");
  EXPECT_TRUE(listed_first);

  const QJsonObject renamed = edit("RENAME", id, "Door", serial).value("response").toObject()
                                  .value("presetUpdateResponse").toObject();
  EXPECT_TRUE(renamed.value("success").toBool());
  EXPECT_EQ(renamed.value("curDeviceInfo").toObject().value("presetInfos").toArray().at(0).toObject()
                .value("name").toString(), "Door");
  // The serial number is right except for its case, and that is enough for a refusal: the edit
  // must name the active camera exactly. The scene survives, as the later steps use it.
  const QJsonObject wrong = edit("DELETE", id, QString(), serial.toLower()).value("response").toObject()
                                .value("presetUpdateResponse").toObject();
  EXPECT_FALSE(wrong.value("success").toBool());
  EXPECT_EQ(wrong.value("reason").toString(), "UNKNOW_FAILURE");
  EXPECT_FALSE(wrong.contains("curDeviceInfo"));
  // A second addition takes the next free id and leaves the first scene.
  const QJsonObject again = edit("ADD", id, QString(), serial).value("response").toObject()
                                .value("presetUpdateResponse").toObject();
  EXPECT_TRUE(again.value("success").toBool()) << Json(again).toStdString();
  const QJsonArray two = again.value("curDeviceInfo").toObject().value("presetInfos").toArray();
  ASSERT_EQ(two.size(), 2) << Json(again).toStdString();
  QMap<int, QString> names;
  // Keyed by the scene's index, so two scenes with the same id would collapse into one entry. The
  // size of 2 below therefore proves that the ids differ.
  for (const QJsonValue& v : two) names.insert(v.toObject().value("index").toInt(), v.toObject().value("name").toString());
  ASSERT_EQ(names.size(), 2) << Json(again).toStdString();
  EXPECT_EQ(names.value(id), "Door");
  // With two entries, the second scene's id is whichever end of the sorted map is not the first
  // scene's.
  const int second = names.firstKey() == id ? names.lastKey() : names.firstKey();
  // The default mark follows DEFAULT; UNDEFAULT clears it whatever position
  // it names.
  auto defaults = [](const QJsonObject& answer) {
    QList<int> marked;
    for (const QJsonValue& v : answer.value("curDeviceInfo").toObject().value("presetInfos").toArray()) {
      if (v.toObject().value("is_default").toBool()) marked << v.toObject().value("index").toInt();
    }
    return marked;
  };
  struct Mark {
    const char* type;
    int position;
    QList<int> marked;
  };
  // The marks expected after each step are {second}, {id}, {}, {second}, {}. The second step moves
  // the mark without an UNDEFAULT in between, so marking one scene has to clear the other. The
  // last step clears it even though position 0 need not be the marked scene.
  for (const Mark& m : {Mark{"DEFAULT", second, {second}}, Mark{"DEFAULT", id, {id}}, Mark{"UNDEFAULT", id, {}},
                        Mark{"DEFAULT", second, {second}}, Mark{"UNDEFAULT", 0, {}}}) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(m.type).arg(m.position).toStdString());
    const QJsonObject got = edit(m.type, m.position, QString(), serial).value("response").toObject()
                                .value("presetUpdateResponse").toObject();
    EXPECT_TRUE(got.value("success").toBool()) << Json(got).toStdString();
    EXPECT_EQ(defaults(got), m.marked) << Json(got).toStdString();
    EXPECT_EQ(controller_->presetSceneManager()->presetSceneCount(), 2);
  }
  // The second scene goes first, so the next deletion must leave an empty list.
  edit("DELETE", second, QString(), serial);
  const QJsonObject deleted = edit("DELETE", id, QString(), serial).value("response").toObject()
                                  .value("presetUpdateResponse").toObject();
  EXPECT_TRUE(deleted.value("success").toBool());
  EXPECT_TRUE(deleted.value("curDeviceInfo").toObject().value("presetInfos").toArray().isEmpty());
}

TEST_F(RemoteBridgeTest, PresetEditsThatCannotBeDoneAreRefusedWithoutBlamingTheCamera) {
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  const QString serial = "VY3A000001";
  // Ten scenes: every slot is taken.
  std::vector<PresetSceneInfo> records;
  for (int id = 0; id < 10; ++id) {
    PresetSceneInfo record;
    record.id = id;
    record.valid = record.visible = true;
    record.name = QStringLiteral("scene %1").arg(id);
    // Each record gets its own creation time, one millisecond after the last.
    record.create_time = 1700000000000 + id;
    records.push_back(record);
  }
  // Filling the camera's records does not by itself change the manager's list as used here; the
  // reload takes them over, and the wait below makes sure that all ten have arrived before the
  // first edit.
  Camera()->UpdatePresetSceneInfo(records);
  controller_->presetSceneManager()->reloadFromCamera();
  ASSERT_TRUE(WaitUntil([&] { return controller_->presetSceneManager()->presetSceneCount() == 10; }));
  // Unlike the helper in the test above, this one always sends a name, so an ADD or UPDATE carries
  // "Door" too and would leave it behind if it were carried out by mistake.
  auto edit = [&](const QString& type, int position, const QString& name) {
    QJsonObject request{{"type", type}, {"curDeviceSerialNum", serial}, {"position", position}, {"name", name}};
    phone_->Send("p", QJsonObject{{"hasPresetUpdateRequest", true}, {"presetUpdateRequest", request}});
    return phone_->RecvUntil("p", "hasPresetUpdateResponse", QString(), 30);
  };
  struct Case {
    const char* type;
    int position;
    bool toast;  // the limit is also told as a toast, before the answer
  };
  // With ids 0 to 9 taken, ADD finds no free slot and is the one case with a toast. The others
  // name positions where no scene is: 12 and 63 above the range and -1 below it.
  const std::vector<Case> cases = {{"ADD", 0, true}, {"UPDATE", 12, false}, {"RENAME", 12, false},
                                   {"UPDATE", -1, false}, {"RENAME", 63, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.type).arg(c.position).toStdString());
    const QJsonObject got = edit(c.type, c.position, "Door");
    ASSERT_TRUE(got.value("ok").toBool()) << Json(got).toStdString();
    const QJsonObject answer = got.value("response").toObject().value("presetUpdateResponse").toObject();
    EXPECT_FALSE(answer.value("success").toBool()) << Json(answer).toStdString();
    // The camera is there: its loss is not the reason, and there is no
    // other to give.
    EXPECT_FALSE(answer.contains("reason")) << Json(answer).toStdString();
    EXPECT_FALSE(answer.contains("curDeviceInfo"));
    // The toast precedes the answer, so it is looked for among the messages passed over while
    // waiting for the answer.
    bool toasted = false;
    for (const QJsonValue& v : got.value("skipped").toArray()) {
      toasted |= v.toObject().value("toastNotify").toObject().value("content").toString() == "preset_scene_limit";
    }
    EXPECT_EQ(toasted, c.toast);
    EXPECT_EQ(controller_->presetSceneManager()->presetSceneCount(), 10);
  }
  // Nothing was renamed; once a slot is free an addition succeeds again.
  const QJsonObject freed = edit("DELETE", 4, QString()).value("response").toObject()
                                .value("presetUpdateResponse").toObject();
  ASSERT_TRUE(freed.value("success").toBool());
  const QJsonObject added = edit("ADD", 0, QString()).value("response").toObject()
                                .value("presetUpdateResponse").toObject();
  EXPECT_TRUE(added.value("success").toBool()) << Json(added).toStdString();
  const QJsonArray listed = added.value("curDeviceInfo").toObject().value("presetInfos").toArray();
  ASSERT_EQ(listed.size(), 10);
  // The refused edits all carried the name "Door" and the two successful ones an empty name, so
  // finding "Door" in the list would mean that a refusal had been carried out in part.
  QStringList names;
  for (const QJsonValue& v : listed) names << v.toObject().value("name").toString();
  EXPECT_FALSE(names.contains("Door")) << names.join(',').toStdString();
}

// An edit that waits for the camera while the phone switches to another
// camera: the scene is not added to the camera now active, and the refusal
// names the loss of the camera the edit was for.
TEST_F(RemoteBridgeTest, AnEditRefusedBecauseTheCameraChangedWhileItWaitedSaysSo) {
  auto a = AddCamera(0x4C05, "VY3A000001");
  AddCamera(0x4C04, "VY3B000002");
  StartController(2);
  ASSERT_EQ(Camera()->serialNum(), "VY3A000001");
  // The order inside the callback matters. The switch is waited for while the first camera's
  // request still hangs, and only then is the request released, so the addition resumes when
  // another camera is already active.
  ExpectAWaitingAddRefusedForTheCamerasLoss(a, [&] {
    phone_->Send("p", QJsonObject{{"hasSwitchDeviceRequest", true},
                                  {"switchDeviceRequest",
                                   QJsonObject{{"curDeviceSerialNum", "VY3A000001"},
                                               {"newDeviceSerialNum", "VY3B000002"}}}});
    ASSERT_TRUE(WaitUntil([&] { return Camera()->serialNum() == "VY3B000002"; }, 30000));
    a->ReleaseHangs();
  });
}

// The same while that camera, the only one, is unplugged.
TEST_F(RemoteBridgeTest, AnEditWaitingWhileTheOnlyCameraGoesIsRefusedForItsLoss) {
  auto a = AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  ExpectAWaitingAddRefusedForTheCamerasLoss(a, [&] {
    // The camera's requests are let go as its list empties, just before the
    // camera object goes: the edit is still waiting when it does.
    QObject::connect(controller_.get(), &CameraController::cameraListChanged, controller_.get(), [&] {
      // The signal also serves other changes of the list, so the release is tied to the list being
      // empty.
      if (controller_->cameraSize() == 0) a->ReleaseHangs();
    });
    // Detaching changes only the simulated bus; onDeviceChanged() is what makes the controller
    // look again and notice the loss.
    bus_->Detach(a);
    controller_->onDeviceChanged();
  });
  // The refusal can reach the phone before the controller has finished its refresh, so the end of
  // the refresh is awaited before the last count.
  ASSERT_TRUE(WaitUntil([&] { return controller_->cameraSize() == 0 && !controller_->refreshingCameras(); }, 60000));
  EXPECT_EQ(controller_->presetSceneManager()->presetSceneCount(), 0);
}

// Without a camera there is nothing to edit: a preset edit is dropped
// without an answer, and the phone's next request is answered as usual.
TEST_F(RemoteBridgeTest, APresetEditWithoutACameraIsDroppedWithoutAnAnswer) {
  StartController(0);
  ASSERT_EQ(Camera(), nullptr);
  // The handshake is done step by step because Control() reads on until a frame rate is told, and
  // that is a value of a camera.
  ASSERT_TRUE(Join("p"));
  phone_->Send("p", ControlRequestOf(StoredToken()));
  ASSERT_TRUE(phone_->RecvUntil("p", "hasControlResponse").value("ok").toBool());
  // The empty serial number is tried as well: with no active camera there is an empty side to
  // compare with, and the two must not be taken for a match.
  for (const char* serial : {"", "VY3A000001"}) {
    phone_->Send("p", QJsonObject{{"hasPresetUpdateRequest", true},
                                  {"presetUpdateRequest", QJsonObject{{"type", "ADD"}, {"curDeviceSerialNum", serial}}}});
  }
  // The heartbeat marks the end. It is sent after both edits on the same connection, so an answer
  // to either would be among the messages passed over before the heartbeat's own answer.
  phone_->Send("p", remote_test::HeartbeatRequestOf());
  const QJsonObject beat = phone_->RecvUntil("p", "hasHeartbeatResponse");
  ASSERT_TRUE(beat.value("ok").toBool()) << Json(beat).toStdString();
  for (const QJsonValue& v : beat.value("skipped").toArray()) {
    EXPECT_FALSE(v.toObject().contains("presetUpdateResponse")) << Json(v).toStdString();
  }
}

TEST_F(RemoteBridgeTest, PresetScenesAreListedWithTheirThumbnailsWithinTheLimits) {
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  const QString folder = remote_test::RunFolder() + "/thumbs";
  QDir().mkpath(folder);
  // Creates a file in the test's folder and returns its full path, so that it can be called inside
  // the table below. The file is closed when the lambda's local QFile is destroyed, before the
  // path is used.
  const auto write = [&](const QString& name, const QByteArray& content) {
    QFile file(folder + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
  };
  // The length is given explicitly so that the four bytes are taken as raw data.
  const QByteArray jpeg_head("\xFF\xD8\xFF\xE0", 4);
  write("qrc:local.png", jpeg_head);
  // A scene as it is stored on the camera, followed by the picture that its list entry must carry.
  struct Scene {
    int id;
    bool valid;
    bool selected;
    QString thumbnail;
    const char* image_type;  // null: listed without a picture
    // Size of the picture after decoding from base64; 0 where no picture is expected.
    int image_bytes;
  };
  // A picture of exactly 1048576 bytes is sent and one of 1048577 is not; an empty or missing file
  // gives none. The type comes from the content where it is recognised: photo.webp begins like a
  // JPEG and is told as "jpeg", with 4 + 4 = 8 bytes. Otherwise the file's extension counts, in
  // lower case, with "JPG" told as "jpeg" and "dat" left as it is.
  const std::vector<Scene> scenes = {
      {0, true, false, write("limit.JPG", QByteArray(1024 * 1024, 'j')), "jpeg", 1024 * 1024},
      {1, true, false, write("over.png", QByteArray(1024 * 1024 + 1, 'p')), nullptr, 0},
      {2, true, false, "qrc:/image/images/default_thumbnail.png", nullptr, 0},
      {3, true, false, write("empty.png", QByteArray()), nullptr, 0},
      {4, false, true, write("invalid.png", QByteArray("x")), nullptr, 0},
      {5, true, true, write("photo.webp", jpeg_head + "rest"), "jpeg", 8},
      {6, true, true, write("other.dat", QByteArray("data")), "dat", 4},
      {7, true, false, folder + "/missing.png", nullptr, 0},
      {8, true, false, "qrc:local.png", nullptr, 0},
  };
  std::vector<PresetSceneInfo> records;
  for (const Scene& scene : scenes) {
    PresetSceneInfo record;
    record.id = scene.id;
    record.valid = scene.valid;
    record.selected = scene.selected;
    record.thumbnail = scene.thumbnail;
    record.name = QStringLiteral("scene %1").arg(scene.id);
    record.create_time = 1700000000000 + scene.id;
    // Exactly one scene, the one with id 3, is marked as the default, so the check below also
    // shows that the mark is not spread to the others.
    record.is_default = scene.id == 3;
    records.push_back(record);
  }
  // "qrc:local.png" names a file of the working folder too: a resource
  // path is never read from the disk.
  const QString working = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(folder));
  Camera()->UpdatePresetSceneInfo(records);
  controller_->presetSceneManager()->reloadFromCamera();
  QJsonObject info;
  // The result is kept and not asserted here, because the working folder has to be restored first;
  // it belongs to the whole process, and an early return would leave later tests in the wrong
  // place.
  const bool told = WaitUntil([&] {
    info = phone_->RecvUntil("p", "hasDeviceInfoNotify").value("response").toObject().value("deviceInfoNotify")
               .toObject().value("basicInfo").toArray().at(0).toObject();
    // Nine scenes are stored and one is invalid, so the list is complete at eight. Device lists
    // sent before the reload have fewer and are passed over.
    return info.value("presetInfos").toArray().size() == 8 || info.isEmpty();
  }, 30000);
  QDir::setCurrent(working);
  ASSERT_TRUE(told);
  // The invalid scene is left out and cannot be the current one; of two
  // selected scenes the later one is.
  EXPECT_EQ(info.value("curPresetPos").toInt(), 6);
  const QJsonArray listed = info.value("presetInfos").toArray();
  ASSERT_EQ(listed.size(), 8);
  // Place in the told list, which runs apart from the table because the invalid scene is skipped:
  // scene 5 is found at place 4.
  int n = 0;
  for (const Scene& scene : scenes) {
    if (!scene.valid) continue;
    const QJsonObject entry = listed.at(n++).toObject();
    SCOPED_TRACE(scene.id);
    EXPECT_EQ(entry.value("index").toInt(), scene.id);
    // The time is told as text. toString() gives an empty string for a JSON number, so a numeric
    // field would fail here.
    EXPECT_EQ(entry.value("createTime").toString(), QString::number(1700000000000 + scene.id));
    EXPECT_EQ(entry.value("is_default").toBool(), scene.id == 3);
    if (scene.image_type == nullptr) {
      EXPECT_FALSE(entry.contains("imageData"));
      EXPECT_FALSE(entry.contains("imageType"));
    } else {
      EXPECT_EQ(entry.value("imageType").toString(), scene.image_type);
      // Only the decoded size is compared, which is enough to tell a whole picture from a
      // shortened one.
      EXPECT_EQ(QByteArray::fromBase64(entry.value("imageData").toString().toLatin1()).size(), scene.image_bytes);
    }
  }
}

TEST_F(RemoteBridgeTest, RenamesAndPrivacyRequestsReachTheController) {
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  QSignalSpy renamed(controller_.get(), &CameraController::webUpdateDeviceName);
  // The name holds a character outside ASCII, so the check also covers its way through JSON and
  // the socket without damage.
  phone_->Send("p", ValueChangeOf("VY3A000001", "PARAM_CHANGE_DEVICE_NAME", QString::fromUtf8("Büro")));
  ASSERT_TRUE(WaitUntil([&] { return renamed.count() == 1; }));
  // The signal carries the camera's place in the list, 0 for the only camera, and then the new
  // name.
  EXPECT_EQ(renamed.at(0).at(0).toInt(), 0);
  EXPECT_EQ(renamed.at(0).at(1).toString(), QString::fromUtf8("Büro"));
  // Privacy is switched on from the application first, so that the phone's "0" is a real change
  // that can be waited for.
  Camera()->setPrivacyModeChecked(true);
  ASSERT_TRUE(WaitUntil([&] { return Camera()->privacyModeChecked(); }));
  phone_->Send("p", ValueChangeOf("VY3A000001", "PARAM_VIDEO_PRIVACY_MODE", "0"));
  EXPECT_TRUE(WaitUntil([&] { return !Camera()->privacyModeChecked(); }));
}

TEST_F(RemoteBridgeTest, EffectChangesGoToTheEffectsAsTheyMap) {
  // The picture must be on disk before the effects are built with its path and the handshake reads
  // it. The block around the QFile closes and flushes the file in time.
  const QString picture = remote_test::RunFolder() + "/template16.png";
  {
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The 8 bytes of the PNG signature and 4 of filler make the 12 bytes that the decoded template
    // picture must have. The length is given so that the count does not depend on the bytes.
    file.write(QByteArray("\x89PNG\r\n\x1a\nfake", 12));
  }
  auto effects = std::make_shared<remote_test::RecordingEffects>(picture);
  Rureva::SetRemoteControlEffects(effects);
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  // The wiring hands its bridge to the effects while the controller is built; the test later calls
  // that bridge's slots through this pointer.
  EXPECT_NE(effects->bridge, nullptr);
  const QJsonArray responses = Control();
  for (const QJsonValue& v : responses) {
    const QJsonObject r = v.toObject();
    if (r.contains("backgroundTemplateNotify")) {
      const QJsonObject notify = r.value("backgroundTemplateNotify").toObject();
      EXPECT_EQ(notify.value("selectedIndex").toInt(), 3);
      const QJsonArray templates = notify.value("backgroundTemplates").toArray();
      ASSERT_EQ(templates.size(), 2) << Json(notify).toStdString();
      EXPECT_EQ(templates.at(1).toObject().value("index").toInt(), 16);
      EXPECT_TRUE(templates.at(1).toObject().value("isVideo").toBool());
      EXPECT_EQ(templates.at(1).toObject().value("imageType").toString(), "png");
      EXPECT_EQ(QByteArray::fromBase64(templates.at(1).toObject().value("imageData").toString().toLatin1()).size(), 12);
    }
    if (r.contains("deviceInfoNotify")) {
      const QJsonObject s = r.value("deviceInfoNotify").toObject().value("basicInfo").toArray().at(0).toObject()
                                .value("settingInfos").toObject();
      EXPECT_EQ(s.value("blurRadius").toInt(), 60);
      // The expected mode is 0, which is also what toInt() gives for an absent key, so the default
      // -1 is passed to tell the two apart.
      EXPECT_EQ(s.value("curBlurMode").toInt(-1), 0);
      EXPECT_FALSE(s.value("enableBackGroudBlur").toBool(true));
      EXPECT_FALSE(s.value("enableBackGroudReplace").toBool(true));
      EXPECT_EQ(s.value("replaceIndex").toInt(), 3);
      EXPECT_TRUE(s.value("supportSuperBokeh").toBool());
      EXPECT_FALSE(s.value("support4KSuperBokeh").toBool(true));
      EXPECT_TRUE(s.value("supportGreenScreen").toBool());
      EXPECT_TRUE(s.value("supportVirtualCamera").toBool());
      // Whole objects are compared here, so an extra or missing key fails as well as a wrong
      // value.
      EXPECT_EQ(s.value("greenScreenParam").toObject(),
                (QJsonObject{{"enabled", true}, {"color", "#00ff00"}, {"intensity", 40}, {"smooth", 8},
                             {"remove", 10}, {"enhance", 50}}));
      EXPECT_EQ(s.value("beautyParam").toObject(),
                (QJsonObject{{"beatyId", 2}, {"whitening", 30}, {"smooth", 40}, {"clear", 50}, {"enabled", true}}));
      EXPECT_EQ(s.value("supportBlurModeList").toArray(), (QJsonArray{0, 2}));
      EXPECT_EQ(s.value("greenScreenParam").toObject().value("color").toString(), "#00ff00");
      EXPECT_EQ(s.value("beautyParam").toObject().value("whitening").toInt(), 30);
      EXPECT_TRUE(s.value("makeupParam").toObject().isEmpty());
    }
  }
  const QString serial = "VY3A000001";
  // One message from the phone and the exact sequence of calls it must cause on the effects. An
  // empty list means that the message is accepted without a single call.
  struct Case {
    QJsonObject request;
    QStringList calls;
  };
  // Some rows depend on the state told above. Index 16 has a template, so its path is passed on;
  // 99 has none and the path is empty. Missing beauty levels read as 0. For the green screen,
  // "#00FF00" equals the held colour despite its case, so only the smoothness, 5 instead of 8, is
  // set; with the colour missing an invalid one is set and applied; and with the screen disabled
  // the other fields are ignored.
  const std::vector<Case> cases = {
      {ValueChangeOf(serial, "PARAM_BLUR_SWITCH", "1"), {"setIsBlurred(1)"}},
      {ValueChangeOf(serial, "PARAM_REPLACE_SWITCH", "1"), {"setIsBackReplace(1)"}},
      {ValueChangeOf(serial, "PARAM_BLUR_RADIUS", "33"), {"setBlurRadius(33)"}},
      // A radius beyond the slider's range arrives as its nearest end.
      {ValueChangeOf(serial, "PARAM_BLUR_RADIUS", "99999999999999999999"), {"setBlurRadius(100)"}},
      {ValueChangeOf(serial, "PARAM_BLUR_RADIUS", "-4"), {"setBlurRadius(0)"}},
      {ValueChangeOf(serial, "PARAM_BLUR_MODE", "2"), {"setEnableBlurred(1)", "setBlurredMode(2)"}},
      {ValueChangeOf(serial, "PARAM_REPLACE_INDEX", "16"), {"backgroundReplace(1,16,/templates/16.mp4)"}},
      {ValueChangeOf(serial, "PARAM_REPLACE_INDEX", "99"), {"backgroundReplace(1,99,)"}},
      {ValueChangeOf(serial, "PARAM_BACKGROUND_DETELE", "16"), {"deleteBackground(16)"}},
      {ValueChangeOf(serial, "PARAM_AUTO_PICK_COLOR", QString()), {"autoPickColor()"}},
      {ValueChangeWith(serial, "PARAM_IMAGE_BEATY", "beautyParam",
                       QJsonObject{{"beatyId", 3}, {"whitening", -1}, {"smooth", -1}, {"clear", -1}}),
       {"setBeautyParam(3)"}},
      {ValueChangeWith(serial, "PARAM_IMAGE_BEATY", "beautyParam", QJsonObject{{"beatyId", 3}}),
       {"setBeautyParam(3,0,0,0)"}},
      // Only all three levels at -1 ask for the preset's own levels.
      {ValueChangeWith(serial, "PARAM_IMAGE_BEATY", "beautyParam",
                       QJsonObject{{"beatyId", 3}, {"whitening", -1}, {"smooth", 10}, {"clear", 20}}),
       {"setBeautyParam(3,-1,10,20)"}},
      {ValueChangeWith(serial, "PARAM_IMAGE_BEATY", "beautyParam",
                       QJsonObject{{"beatyId", 3}, {"whitening", 5}, {"smooth", -1}, {"clear", -1}}),
       {"setBeautyParam(3,5,-1,-1)"}},
      {ValueChangeWith(serial, "PARAM_IMAGE_BEATY_TEMPLATE", "makeupParam",
                       QJsonObject{{"templateId", 4}, {"intensity", 70}}),
       {"setMakeup(4,70)"}},
      {ValueChangeWith(serial, "PARAM_GREEN_SCREEN", "greenScreenParam",
                       QJsonObject{{"enabled", false}, {"color", "#ff0000"}}),
       {"setChromaKeyEnabled(0)"}},
      {ValueChangeWith(serial, "PARAM_GREEN_SCREEN", "greenScreenParam",
                       QJsonObject{{"enabled", true}, {"color", "#00FF00"}, {"smooth", 5}}),
       {"setChromaKeyEnabled(1)", "setSmoothness(5)"}},
      {ValueChangeWith(serial, "PARAM_GREEN_SCREEN", "greenScreenParam", QJsonObject{{"enabled", true}}),
       {"setChromaKeyEnabled(1)", "setKeyColor(invalid)", "applyCurrentColorParams()"}},
      {ValueChangeOf(serial, "PARAM_CLOSE_BLUR_REPLACE", QString()), {}},
  };
  // These changes bring the preview to the virtual camera first; the rest
  // leave the preview as it is.
  const QStringList selecting = {"PARAM_BLUR_SWITCH", "PARAM_REPLACE_SWITCH", "PARAM_BLUR_RADIUS", "PARAM_BLUR_MODE",
                                 "PARAM_REPLACE_INDEX", "PARAM_IMAGE_BEATY", "PARAM_IMAGE_BEATY_TEMPLATE"};
  Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);
  // Counts how often the preview is asked to show the virtual camera, separately from the calls on
  // the effects.
  QSignalSpy selected(previewer, &Rureva::CameraPreviewer::enableVirtualCameraWithH5);
  for (const Case& c : cases) {
    // Both records are emptied before each message, and the Barrier() after it makes sure that the
    // message has been carried out before they are read.
    effects->calls.clear();
    selected.clear();
    phone_->Send("p", c.request);
    Barrier();
    EXPECT_EQ(effects->calls, c.calls) << Json(c.request).toStdString();
    const QString param = c.request.value("valueChangeNotify").toObject().value("paramType").toString();
    // One selection per message, not per call: the blur mode causes two calls on the effects but
    // asks for the virtual camera once.
    EXPECT_EQ(selected.count(), selecting.contains(param) ? 1 : 0) << Json(c.request).toStdString();
    if (!selected.isEmpty()) {
      EXPECT_TRUE(selected.at(0).at(0).toBool());
    }
  }
  // Effects that change in the application are told to the phone.
  effects->use_virtual = true;
  effects->bridge->onUseVirtualParamChanged();
  // The blur switch is read before the replacement switch because that is the order in which they
  // are sent; reading the other way round would pass over the blur message and lose it.
  EXPECT_EQ(NextValue("PARAM_BLUR_SWITCH").value("newValue").toString(), "0");
  EXPECT_EQ(NextValue("PARAM_REPLACE_SWITCH").value("newValue").toString(), "0");
  // The beauty template is told with the values the effects hold; a makeup
  // without its view model is told as an empty record.
  effects->bridge->onBeautyParamChanged();
  EXPECT_EQ(NextValue("PARAM_IMAGE_BEATY").value("beautyParam").toObject(),
            (QJsonObject{{"beatyId", 2}, {"whitening", 30}, {"smooth", 40}, {"clear", 50}, {"enabled", true}}));
  effects->bridge->onMakeupParamChanged();
  const QJsonObject makeup = NextValue("PARAM_IMAGE_BEATY_TEMPLATE");
  EXPECT_TRUE(makeup.contains("makeupParam")) << Json(makeup).toStdString();
  EXPECT_EQ(makeup.value("makeupParam").toObject(), QJsonObject());
}

// The replacement switch shows on only while the effects replace the
// background and the preview shows the virtual camera's picture.
TEST_F(RemoteBridgeTest, TheReplacementSwitchIsOnOnlyWithReplacementOnTheVirtualPicture) {
  auto effects = InstallEffects();
  Rureva::ControllerServices::Get().virtual_camera_sync_installed = [] { return true; };
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);
  ASSERT_FALSE(previewer->isVirtual());
  ASSERT_NE(effects->bridge, nullptr);
  // The three steps trace an "and". Replacement on with the ordinary picture gives "0"; turning
  // the preview virtual gives "1", told by the preview's own change without a call on the bridge;
  // replacement off while still virtual gives "0" again.
  effects->replaced = true;
  effects->bridge->onEnableBackgroundReplaceChanged();
  EXPECT_EQ(NextValue("PARAM_REPLACE_SWITCH").value("newValue").toString(), "0");
  previewer->setVirtual(true);
  ASSERT_TRUE(previewer->isVirtual());
  EXPECT_EQ(NextValue("PARAM_REPLACE_SWITCH").value("newValue").toString(), "1");
  effects->replaced = false;
  effects->bridge->onEnableBackgroundReplaceChanged();
  EXPECT_EQ(NextValue("PARAM_REPLACE_SWITCH").value("newValue").toString(), "0");
  // Nothing but the two switches is sent when the virtual parameters are
  // taken up, and nothing at all when they are let go: neither switch comes
  // before the mirror change sent after them. The camera's own reports (its
  // zoom, once the preview runs) may come in between.
  effects->use_virtual = false;
  effects->bridge->onUseVirtualParamChanged();
  effects->bridge->onMirrorChanged();
  // The mirror change marks the end of the search. Every value told before it is checked, and an
  // empty name, which means that nothing more came, fails the ASSERT and so ends the loop too.
  for (;;) {
    const QJsonObject next = phone_->RecvUntil("p", "hasValueChangeNotify").value("response").toObject();
    const QString param = next.value("valueChangeNotify").toObject().value("paramType").toString();
    ASSERT_FALSE(param.isEmpty()) << "no mirror change came";
    EXPECT_NE(param, "PARAM_BLUR_SWITCH");
    EXPECT_NE(param, "PARAM_REPLACE_SWITCH");
    if (param == "PARAM_MIRROR_HOR") break;
  }
}

// A camera unplugged while the page is in control: the page's next changes
// find no camera and are dropped; the server goes on answering.
TEST_F(RemoteBridgeTest, ChangesForACameraThatWasUnpluggedAreDropped) {
  auto sim = AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  // The device disappears from the bus first and the controller is told afterwards, as a notice
  // sent earlier would still find the camera.
  bus_->Detach(sim);
  controller_->onDeviceChanged();
  ASSERT_TRUE(WaitUntil([&] { return controller_->cameraSize() == 0 && !controller_->refreshingCameras(); }, 60000));
  ASSERT_EQ(controller_->camera(), nullptr);
  // The four parameters differ in kind (a switch, a level, a mode and a tracking default), so the
  // missing camera is met in several handlers.
  for (const char* param : {"PARAM_MIRROR_HOR", "PARAM_BRIGHTNESS", "PARAM_VIDEO_MODE", "PARAM_DEFAULT_TRACK"}) {
    phone_->Send("p", ValueChangeOf("VY3A000001", param, "1"));
  }
  // Sent on the same connection after the dropped changes, so its answer shows that they have been
  // read and that the server still works. The loss of the camera does not take control from the
  // phone.
  phone_->Send("p", remote_test::HeartbeatRequestOf());
  EXPECT_TRUE(phone_->RecvUntil("p", "hasHeartbeatResponse").value("ok").toBool());
  EXPECT_TRUE(server_->HasController());
}

// The camera's image templates are told in the order of their ids, with
// the current one given by its place in that list.
TEST_F(RemoteBridgeTest, ImageTemplatesAreToldInIdOrderWithThePlaceOfTheCurrentOne) {
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  // The ids are added out of order, 9, 2, 5, so that a list in order of addition would differ from
  // one in order of id.
  Camera()->SetTemplateInfo(9, "9 night");
  Camera()->SetTemplateInfo(2, "2 day");
  Camera()->SetTemplateInfo(5, QString::fromUtf8("5 Büro"));
  // The simulated camera comes with slot 1 in use.
  const std::map<int, QString> held = Camera()->GetTemplateInfos();
  // The four are the one the camera came with and the three just added. GetTemplateInfos() returns
  // a std::map, whose first entry is the lowest id.
  ASSERT_EQ(held.size(), 4u);
  ASSERT_EQ(held.begin()->first, 1);
  Rureva::ImageParamController* images = controller_->imageParamController();
  ASSERT_NE(images, nullptr);
  // `used` is the template's id and `place` its position from zero. The ids held are 1, 2, 5 and
  // 9, so 5 is at place 2, 9 at 3 and 2 at 1, while 7 is not held and gives -1.
  struct Case {
    int used;
    int place;
  } cases[] = {{5, 2}, {9, 3}, {2, 1}, {7, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.used);
    images->useImageTemplate(k.used);
    const QJsonObject told = phone_->RecvUntil("p", "hasImageParamPresetUpdateRequest").value("response").toObject()
                                 .value("imageParamRequest").toObject();
    EXPECT_EQ(told.value("curDeviceSerialNum").toString(), "VY3A000001");
    // The default -9 differs from each expected place, so a missing field is not taken for the -1
    // that stands for "no such template".
    EXPECT_EQ(told.value("curImageParam").toInt(-9), k.place) << Json(told).toStdString();
    EXPECT_EQ(told.value("imageParamPresetInfos").toArray(),
              (QJsonArray{QJsonObject{{"name", held.begin()->second}, {"index", 1}},
                          QJsonObject{{"name", "2 day"}, {"index", 2}},
                          QJsonObject{{"name", QString::fromUtf8("5 Büro")}, {"index", 5}},
                          QJsonObject{{"name", "9 night"}, {"index", 9}}}))
        << Json(told).toStdString();
  }
  // The device list gives the same place, -1 for an id no template has.
  for (const Case& k : {Case{9, 3}, Case{7, -1}}) {
    SCOPED_TRACE(k.used);
    images->useImageTemplate(k.used);
    // Reading this notification first shows that the new template is in effect before the device
    // list is asked for; otherwise the list could give the place of the one before.
    phone_->RecvUntil("p", "hasImageParamPresetUpdateRequest");
    phone_->Send("p", ControlRequestOf(StoredToken()));
    const QJsonObject list = phone_->RecvUntil("p", "hasDeviceInfoNotify").value("response").toObject()
                                 .value("deviceInfoNotify").toObject();
    const QJsonObject s =
        list.value("basicInfo").toArray().at(0).toObject().value("settingInfos").toObject();
    EXPECT_EQ(s.value("curImageParam").toInt(-9), k.place) << Json(list).toStdString();
  }
}

// The remote page's own changes are reported to the analytics tracker, each
// kind under its own event; parameters the page may not set are refused
// with an error line that names them.
TEST_F(RemoteBridgeTest, RemoteChangesAreReportedAndUnsettableOnesRefused) {
  struct Report {
    QString operation;
    QVariantList args;
  };
  // The records and their lock are shared pointers captured by value, so the globally installed
  // reporter owns its share of them. The lock is there because the reporter and this test may run
  // on different threads.
  auto reports = std::make_shared<std::vector<Report>>();
  auto guard = std::make_shared<std::mutex>();
  Rureva::ShellHooks::SetEventReporter([reports, guard](const QString& operation, const QVariantList& args) {
    // Reports from other parts of the application pass through the same reporter and are left out,
    // so the counts below cover the remote page only.
    if (!operation.startsWith(QLatin1String("ReportH5"))) return;
    const std::lock_guard<std::mutex> lock(*guard);
    reports->push_back({operation, args});
  });
  // Hands over what has been reported so far and leaves the store empty, in one step under the
  // lock, so that no report is returned twice or lost between reading and clearing.
  const auto taken = [reports, guard] {
    const std::lock_guard<std::mutex> lock(*guard);
    std::vector<Report> out;
    out.swap(*reports);
    return out;
  };
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  ASSERT_TRUE(WaitUntil([&] { return Camera()->Inited(); }, 60000));
  // Throws away whatever was reported during start-up and the handshake, so that the first case
  // begins from nothing.
  taken();
  // A null `value` sends the parameter without a value, as the reset needs none. `reset` is the
  // report's single argument, and it is true only for that row.
  struct Case {
    const char* param;
    const char* value;
    const char* operation;
    bool reset;
  };
  const Case cases[] = {
      {"PARAM_MIRROR_VER", "1", "ReportH5AdjustTouchPadEvent", false},
      {"PARAM_MIRROR_HOR", "1", "ReportH5AdjustTouchPadEvent", false},
      {"PARAM_TRACK_SPEED", "1", "ReportH5AdjustCameraEvent", false},
      {"PARAM_COMPOSITION_STYLE_SWITCH", "1", "ReportH5AdjustCameraEvent", false},
      {"PARAM_HDR", "1", "ReportH5AdjustCameraEvent", false},
      {"PARAM_IMAGEPARAM_RESET", nullptr, "ReportH5AdjustImageEvent", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    phone_->Send("p", ValueChangeOf("VY3A000001", c.param, c.value ? QString::fromLatin1(c.value) : QString()));
    std::vector<Report> got;
    // Each poll empties the store, so the reports are gathered in `got` across polls. More than
    // one for a single change fails the size check below.
    ASSERT_TRUE(WaitUntil([&] {
      for (Report& r : taken()) got.push_back(r);
      return !got.empty();
    }, 30000));
    EXPECT_EQ(got.front().operation.toStdString(), c.operation);
    EXPECT_EQ(got.front().args, QVariantList{c.reset});
    EXPECT_EQ(got.size(), 1u);
  }

  // Opened after the accepted changes, so that the refusals are searched for only in what is
  // logged from here on.
  const crv::testing::LogCapture log;
  phone_->Send("p", ValueChangeOf("VY3A000001", "PARAM_PRESET_POSITION", "2"));
  EXPECT_TRUE(WaitUntil([&] { return log.ContainsAt('E', "unsupport param type: 103"); })) << log.Text();
  // Without its notification the parameter reads as the roll, which is refused too.
  phone_->Send("p", QJsonObject{{"hasValueChangeNotify", true}});
  EXPECT_TRUE(WaitUntil([&] { return log.ContainsAt('E', "unsupport param type: 100"); })) << log.Text();
  // A refused parameter must not be reported as a change. By now both refusals have been logged,
  // and the store was last emptied before they were sent.
  EXPECT_TRUE(taken().empty());
  // The reporter is global, and the fixture's TearDown() does not remove it, so the test does so
  // itself.
  Rureva::ShellHooks::SetEventReporter(nullptr);
}

// A client that takes control after another one left is told every change,
// its own handshake's state included.
TEST_F(RemoteBridgeTest, TheNextControllerAfterOneLeftIsToldTheChanges) {
  auto effects = InstallEffects();
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  phone_->Close("p");
  // The server learns of the closed connection in its own time. The second client joins only when
  // no one holds control, so this covers taking a free place and not a hand-over.
  ASSERT_TRUE(WaitUntil([&] { return !server_->HasController(); }, 30000));
  // The handshake's messages are kept as a list of kinds, to show that the second holder receives
  // the same closing values as the first.
  const QStringList told = Kinds(Control("q"));
  for (const char* kind : {"PARAM_PREVIEW_STATE", "PARAM_DEFAULT_TRACK", "PARAM_FRAME_RATE"}) {
    EXPECT_TRUE(told.contains(kind)) << kind << " " << told.join(",").toStdString();
  }
  ASSERT_NE(effects->bridge, nullptr);
  // The expected texts are read from their sources before the slots are called. Nothing has been
  // changed, so each slot must tell the present value.
  const QString rate = QString::number(Rureva::ConnectedPreviewer()->GetCurrentFormat().frame_rate);
  const QString track = QString::number(Camera()->defaultTrackMode());
  effects->bridge->onPreviewingChanged();
  // Only the presence of a text is checked, because whether the preview is running at this moment
  // is not fixed by the test.
  EXPECT_FALSE(NextValue("PARAM_PREVIEW_STATE", "q").value("newValue").toString().isEmpty());
  effects->bridge->onDefaultTrackChanged();
  EXPECT_EQ(NextValue("PARAM_DEFAULT_TRACK", "q").value("newValue").toString(), track);
  effects->bridge->onFrameRateChanged();
  EXPECT_EQ(NextValue("PARAM_FRAME_RATE", "q").value("newValue").toString(), rate);
  effects->bridge->onMirrorChanged();
  EXPECT_EQ(NextValue("PARAM_MIRROR_HOR", "q").value("newValue").toString(), Camera()->mirrorChecked() ? "1" : "0");
  // The notifications that carry a record rather than a text reach the new
  // holder too.
  effects->bridge->onGreenScreenParamChanged();
  EXPECT_TRUE(NextValue("PARAM_GREEN_SCREEN", "q").contains("greenScreenParam"));
  effects->bridge->onBeautyParamChanged();
  EXPECT_TRUE(NextValue("PARAM_IMAGE_BEATY", "q").contains("beautyParam"));
  effects->bridge->onMakeupParamChanged();
  EXPECT_TRUE(NextValue("PARAM_IMAGE_BEATY_TEMPLATE", "q").contains("makeupParam"));
  effects->bridge->onHostPTZChanged();
  EXPECT_TRUE(NextValue("PARAM_HOST_PTZ_INFO", "q").contains("ptzParam"));
  emit Camera()->showToast(QStringLiteral("told to the second holder"));
  EXPECT_EQ(phone_->RecvUntil("q", "hasToastNotify").value("response").toObject().value("toastNotify").toObject()
                .value("content").toString(), "told to the second holder");
  effects->bridge->onImageTemplateChanged();
  const QJsonObject templates = phone_->RecvUntil("q", "hasImageParamPresetUpdateRequest");
  EXPECT_TRUE(templates.value("ok").toBool()) << Json(templates).toStdString();
  EXPECT_EQ(templates.value("response").toObject().value("imageParamRequest").toObject()
                .value("curDeviceSerialNum").toString(), "VY3A000001");
}

}  // namespace

namespace {

// Once a second phone has taken control, the former holder's changes reach
// no camera; the new holder's do.
TEST_F(RemoteBridgeTest, AfterAHandOverOnlyTheNewHolderActs) {
  // The handle is kept so that the transcript can show what reached the device, not just what the
  // model holds.
  auto camera = AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control("a");
  Control("b");
  const double before = Camera()->brightness();
  // The wanted value lies on the other side of the middle: below 0.5 "80" is sent, otherwise "20".
  // Obeying either phone is therefore a clear change.
  const QString wanted = before < 0.5 ? "80" : "20";
  const QString serial = Camera()->serialNum();
  const int presets = controller_->presetSceneManager()->presetSceneCount();
  camera->ClearTranscript();
  phone_->Send("a", ValueChangeOf(serial, "PARAM_BRIGHTNESS", wanted));
  phone_->Send("a", QJsonObject{{"hasPresetUpdateRequest", true},
                                {"presetUpdateRequest", QJsonObject{{"type", "ADD"}, {"curDeviceSerialNum", serial}}}});
  // The new holder's own change comes back to it once the server has read
  // everything sent before.
  const QString mirror = Camera()->mirrorChecked() ? "0" : "1";
  // The same device as Barrier(), written out because that helper sends as the phone "p" and here
  // the holder is "b".
  phone_->Send("b", ValueChangeOf(serial, "PARAM_MIRROR_HOR", mirror));
  QJsonObject told;
  ASSERT_TRUE(WaitUntil([&] {
    told = NextValue("PARAM_MIRROR_HOR", "b");
    return told.value("newValue").toString() == mirror || told.isEmpty();
  }, 30000));
  ASSERT_EQ(told.value("newValue").toString(), mirror);
  // Compared as equal and not as close: no change at all may have come from the former holder.
  EXPECT_DOUBLE_EQ(Camera()->brightness(), before);
  EXPECT_TRUE(simtest::SuccessfulSets(camera, sim::Unit::kProcessing, 0x02).empty());
  EXPECT_EQ(controller_->presetSceneManager()->presetSceneCount(), presets);

  phone_->Send("b", ValueChangeOf(serial, "PARAM_BRIGHTNESS", wanted));
  // The value is accepted within 0.02 of the one asked for, so "80" passes from just above 0.78 to
  // just below 0.82; the model need not hold the fraction exactly.
  EXPECT_TRUE(WaitUntil([&] { return std::abs(Camera()->brightness() - wanted.toDouble() / 100) < 0.02; }, 30000))
      << Camera()->brightness();
  // The control that stayed untouched above now shows a write. This confirms that the earlier
  // empty result came from the refusal and not from looking at the wrong control.
  EXPECT_FALSE(simtest::SuccessfulSets(camera, sim::Unit::kProcessing, 0x02).empty());
}

}  // namespace

namespace {

// The slots that log what they told, after telling it.
void CallTheLoggingSlots(Rureva::RemoteControlBridge* bridge) {
  bridge->onPreviewingChanged();
  bridge->on4kResolutionChanged();
  bridge->onSupportSuperBokehChanged();
  bridge->onSupport4KSuperBokehChanged();
  bridge->onPitchChanged();
}

// The slots told by the effects and the preview: each sends its parameter
// with the value of its source in the page's text form.
TEST_F(RemoteBridgeTest, EffectAndPreviewChangesAreToldWithTheirValues) {
  auto effects = InstallEffects();
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  ASSERT_NE(effects->bridge, nullptr);
  Rureva::RemoteControlBridge* bridge = effects->bridge;
  Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);
  // The expected text is taken from the previewer before the cases run, so the test does not fix
  // whether the preview starts in 4K or virtual.
  const QString is_4k = previewer->is4k() ? "1" : "0";
  const QString is_virtual = previewer->isVirtual() ? "1" : "0";
  struct Case {
    const char* what;
    // The lambdas capture by reference; `effects`, `bridge` and `previewer` live until the end of
    // the test, after the last call.
    std::function<void()> change;
    const char* param;
    QString text;
    std::string line;  // the info line that follows, if any
  };
  // Most rows call a slot directly after setting the field it reads. The pitch and the two picture
  // rows change the camera or the preview instead and rely on the application's connections to
  // reach the slot. The page is told the pitch as "45.000000" while the log has "45", hence the
  // line break at the end of the expected line: it rules out decimals.
  const std::vector<Case> cases = {
      {"blur on", [&] { effects->blurred = true; bridge->onEnableBlurChanged(); }, "PARAM_BLUR_SWITCH", "1", ""},
      {"blur off", [&] { effects->blurred = false; bridge->onEnableBlurChanged(); }, "PARAM_BLUR_SWITCH", "0", ""},
      {"blur mode", [&] { effects->mode = 2; bridge->onBlurModeChanged(); }, "PARAM_BLUR_MODE", "2", ""},
      {"blur mode back", [&] { effects->mode = 0; bridge->onBlurModeChanged(); }, "PARAM_BLUR_MODE", "0", ""},
      {"template index", [&] { bridge->onBackgroundTemplateIndexChanged(); }, "PARAM_REPLACE_INDEX", "3", ""},
      {"super bokeh", [&] { bridge->onSupportSuperBokehChanged(); }, "PARAM_SUPPORT_SUPER_BOKEH", "1",
       "on support super bokeh changed: 1"},
      {"4k super bokeh", [&] { bridge->onSupport4KSuperBokehChanged(); }, "PARAM_SUPPORT_4K_SUPER_BOKEH", "0",
       "on support 4k super bokeh changed: 0"},
      {"green screen support", [&] { bridge->onSupportGreenScreenChanged(); }, "PARAM_SUPPORT_GREEN_SCREEN", "1", ""},
      {"virtual camera", [&] { bridge->onIsVirtualCameraChanged(); }, "PARAM_IS_VIRTUAL_CAMERA", is_virtual, ""},
      {"4k", [&] { bridge->on4kResolutionChanged(); }, "PARAM_4K_RESOLUTION", is_4k,
       "on 4k resolution changed: " + is_4k.toStdString()},
      {"pitch", [&] { Camera()->setPitch(45.0); }, "PARAM_PITCH", "45.000000", "on pitch changed: 45\n"},
      {"forbidden area page", [&] { bridge->onEnterTrackForideenAreaPage(); }, "PARAM_TRACK_FIRBOIDDEN_AREA", "0",
       ""},
      // Upright when the picture is, though the camera is not held upright.
      {"upright picture", [&] { previewer->setIsVerticalResolution(true); }, "PARAM_RESOLUTION", "vertical", ""},
      {"level picture", [&] { previewer->setIsVerticalResolution(false); }, "PARAM_RESOLUTION", "horizontal", ""},
  };
  // With the camera held upright the resolution would stay vertical whatever the picture does, and
  // the last row could not turn horizontal.
  ASSERT_FALSE(Camera()->forcedVertical());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case, opened before the change, so a line logged for an earlier row
    // cannot satisfy this one.
    const crv::testing::LogCapture log;
    c.change();
    QJsonObject told;
    EXPECT_TRUE(WaitUntil([&] {
      told = NextValue(c.param);
      return told.value("newValue").toString() == c.text || told.isEmpty();
    }, 30000));
    EXPECT_EQ(told.value("newValue").toString(), c.text) << Json(told).toStdString();
    EXPECT_EQ(told.value("curDeviceSerialNum").toString(), "VY3A000001");
    if (!c.line.empty()) {
      // At info level; the pitch in the stream's own form, "45" with no
      // decimals after it.
      const std::string bare = c.line.substr(0, c.line.find('\n'));
      EXPECT_TRUE(WaitUntil([&] { return log.ContainsAt('I', bare) && log.Contains(c.line); })) << log.Text();
    }
  }
  // The host view goes as a record of its two coordinates, no text.
  Camera()->setHostPTZX(0.25);
  // Both coordinates are binary fractions that a double holds exactly, so they can be compared
  // without a tolerance after passing through JSON.
  Camera()->setHostPTZY(-0.5);
  bridge->onHostPTZChanged();
  QJsonObject ptz;
  // Setting the first coordinate may already send a record in which the second is still the old
  // one. The loop goes on until the record with -0.5 arrives.
  EXPECT_TRUE(WaitUntil([&] {
    ptz = NextValue("PARAM_HOST_PTZ_INFO");
    return ptz.isEmpty() || ptz.value("ptzParam").toObject().value("hostPTZy").toDouble() == -0.5;
  }, 30000));
  EXPECT_EQ(ptz.value("ptzParam").toObject(), (QJsonObject{{"hostPTZx", 0.25}, {"hostPTZy", -0.5}}))
      << Json(ptz).toStdString();
  EXPECT_FALSE(ptz.contains("newValue"));
  // The makeup as its view model holds it.
  effects->makeup = Rureva::RemoteEffects::BeautyEffect{4, 70, true};
  bridge->onMakeupParamChanged();
  EXPECT_EQ(NextValue("PARAM_IMAGE_BEATY_TEMPLATE").value("makeupParam").toObject(),
            (QJsonObject{{"templateId", 4}, {"intensity", 70}, {"enabled", true}}));
}

// Without a holder nothing is sent, yet the slots that log what they told
// still log it; a phone that is connected but not in control hears nothing.
TEST_F(RemoteBridgeTest, WithoutAHolderNothingIsSentButTheToldValuesAreLogged) {
  auto effects = InstallEffects();
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  ASSERT_NE(effects->bridge, nullptr);
  ASSERT_TRUE(Join("p"));
  // Reads the greeting that each connected phone gets, so that the queue has nothing left which
  // the final check could take for a notification.
  ASSERT_TRUE(phone_->RecvUntil("p", "hasConnectionNotify").value("ok").toBool());
  ASSERT_FALSE(server_->HasController());
  // Set before the capture opens, so the pitch line that is found comes from the slot called below
  // and not from this change.
  Camera()->setPitch(30.0);
  const crv::testing::LogCapture log;
  Rureva::RemoteControlBridge* bridge = effects->bridge;
  CallTheLoggingSlots(bridge);
  bridge->onMirrorChanged();
  bridge->onEnableBlurChanged();
  bridge->onGreenScreenParamChanged();
  bridge->onHostPTZChanged();
  // The first two lines are matched without their values, as the state of the preview is not fixed
  // here; the others end in values that the test or the effects determine.
  for (const char* line : {"on previewing changed: ", "on 4k resolution changed: ", "on support super bokeh changed: 1",
                           "on support 4k super bokeh changed: 0", "on pitch changed: 30"}) {
    EXPECT_TRUE(WaitUntil([&] { return log.ContainsAt('I', line); })) << line << "\n" << log.Text();
  }
  // Read only after the log lines have appeared. The slots log after telling, so anything they had
  // sent would have been on its way by then.
  EXPECT_EQ(phone_->Drain("p"), QJsonArray());
}

// A holder of an application without effects: the effect slots have no
// values to tell and send nothing, the camera's changes still go.
TEST_F(RemoteBridgeTest, WithoutEffectsTheEffectSlotsSendNothing) {
  AddCamera(0x4C05, "VY3A000001");
  StartController(1);
  Control();
  // With no effects object to receive the bridge, it is taken from the application's wiring.
  Rureva::RemoteControlBridge* bridge = Rureva::ConnectedRemoteControlBridge();
  ASSERT_NE(bridge, nullptr);
  ASSERT_EQ(bridge->effects(), nullptr);
  bridge->onGreenScreenParamChanged();
  bridge->onEnableBlurChanged();
  bridge->onBlurModeChanged();
  bridge->onBlurRadiusChanged();
  bridge->onBackgroundTemplateIndexChanged();
  bridge->onSupportSuperBokehChanged();
  bridge->onSupport4KSuperBokehChanged();
  bridge->onSupportGreenScreenChanged();
  bridge->onUseVirtualParamChanged();
  // Called last on purpose: it needs only the camera, so it must be sent, and its arrival shows
  // that all the slots above have run their course.
  bridge->onMirrorChanged();
  // The parameters that the slots above would have told, including the replacement switch, which
  // belongs to the virtual-parameter slot together with the blur switch.
  const QStringList effect_params = {"PARAM_GREEN_SCREEN", "PARAM_BLUR_SWITCH", "PARAM_BLUR_MODE",
                                     "PARAM_BLUR_RADIUS", "PARAM_REPLACE_INDEX", "PARAM_SUPPORT_SUPER_BOKEH",
                                     "PARAM_SUPPORT_4K_SUPER_BOKEH", "PARAM_SUPPORT_GREEN_SCREEN",
                                     "PARAM_REPLACE_SWITCH"};
  // Other values of the camera may come in between and are let through; only the effect parameters
  // are refused. The loop ends at the mirror change, or at the ASSERT if that never comes.
  for (;;) {
    const QJsonObject next = phone_->RecvUntil("p", "hasValueChangeNotify").value("response").toObject();
    const QString param = next.value("valueChangeNotify").toObject().value("paramType").toString();
    ASSERT_FALSE(param.isEmpty()) << "no mirror change came";
    EXPECT_FALSE(effect_params.contains(param)) << Json(next).toStdString();
    if (param == "PARAM_MIRROR_HOR") break;
  }
}

// With no camera there is nothing to tell: the slots neither send nor log.
TEST_F(RemoteBridgeTest, WithoutACameraTheSlotsNeitherSendNorLog) {
  auto effects = InstallEffects();
  StartController(0);
  ASSERT_NE(effects->bridge, nullptr);
  ASSERT_TRUE(Join("p"));
  phone_->Send("p", ControlRequestOf(StoredToken()));
  // Only the answer itself is waited for, and it must grant control even though there is no
  // camera; otherwise the silence checked below would be due to the missing holder.
  const QJsonObject answer = phone_->RecvUntil("p", "hasControlResponse");
  ASSERT_TRUE(answer.value("response").toObject().value("controlResponse").toObject().value("success").toBool())
      << Json(answer).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return server_->HasController(); }));
  // Clears what the handshake has left, so that the second Drain() shows only what the slots send.
  phone_->Drain("p");
  const crv::testing::LogCapture log;
  Rureva::RemoteControlBridge* bridge = effects->bridge;
  CallTheLoggingSlots(bridge);
  bridge->onEnableBlurChanged();
  bridge->onIsVirtualCameraChanged();
  bridge->onFrameRateChanged();
  EXPECT_EQ(phone_->Drain("p"), QJsonArray());
  // The texts are matched without values, so a line with any value would fail. This is the
  // opposite of the case without a holder, where the camera is there and the lines are logged.
  for (const char* line : {"on previewing changed: ", "on 4k resolution changed: ", "on support super bokeh changed: ",
                           "on support 4k super bokeh changed: ", "on pitch changed: "}) {
    EXPECT_FALSE(log.Contains(line)) << line << "\n" << log.Text();
  }
}

}  // namespace
