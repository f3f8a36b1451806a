// The camera-features drawer of the camera page, driven through its
// controls like a user, judged by what the simulated camera received and
// holds; and changes made on the camera showing in the drawer.

#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_controller.h"
#include "audio/audio_input_device.h"
#include "avfoundation/v4l2_io.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "controller/ptz_controller.h"
#include "controller/track_area_services.h"
#include "controller/track_area_surface.h"
#include "controller/track_forbidden_area_surface.h"
#include "controller_test_env.h"
#include "modules/spline/spline.h"
#include "modules/spline/spline_manager.h"
#include "modules/translation/crv_translator.h"
#include "previewer/camera_previewer.h"
#include "utilities/shell_hooks.h"

namespace {

using Rureva::CameraController;

constexpr const char kFeaturesHost[] = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 1100; height: 760; visible: true
    Loader { anchors.fill: parent; source: "qrc:/controller/qml/CameraControlPage.qml" }
}
)";

// Items made by a Repeater have no QObject parent: search the item tree.
QQuickItem* FindItem(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = FindItem(child, name)) return found;
  }
  return nullptr;
}

QPointF FeatureCentre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }

bool FunctionBit(const std::vector<uint8_t>& mask, int bit) { return (mask.at(bit / 8) >> (bit % 8)) & 1; }

class CameraFeaturesPanelTest : public SimCameraTest {
 protected:
  void SetUp() override {
    SimCameraTest::SetUp();
    Rureva::ControllerServices::Reset();
    auto kernel = kernel_;
    Rureva::InstallPreviewerHooks([kernel](CameraController* controller) {
      return new Rureva::CameraPreviewer(std::make_shared<Rureva::ControllerPreviewServices>(controller), controller,
                                         avf::MakeSimulatedV4l2Io(kernel));
    });
    // No sound server: the microphone list is empty.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse-native", 1);
    audio_ = std::make_unique<Rureva::AudioController>();
  }
  void TearDown() override {
    audio_.reset();
    unsetenv("PULSE_SERVER");
    Rureva::ControllerServices::Reset();
    Rureva::TrackAreaServices::Reset();
    SimCameraTest::TearDown();
  }

  // Brings up the page over one simulated camera and opens the drawer with
  // its button.
  void OpenDrawer(uint16_t pid, const std::string& serial, const std::string& firmware) {
    cam_ = AddCamera(pid, serial, firmware);
    controller_ = std::make_unique<CameraController>();
    // A singleton instance serves one engine: each window registers anew.
    CameraController::RegisterQmlTypes(controller_.get());
    Rureva::RegisterPreviewerQmlTypes();
    qmlRegisterSingletonInstance("Rureva", 1, 0, "SplineManager", Rureva::SplineManager::Singleton());
    qmlRegisterUncreatableType<Rureva::ControlPoint>("Rureva", 1, 0, "ControlPoint", "from the manager");
    qmlRegisterSingletonInstance<QObject>("Rureva", 1, 0, "AudioController", audio_.get());
    qmlRegisterSingletonInstance<QObject>("Rureva", 1, 0, "AudioInputDeviceController", audio_->volumeController());
    qmlRegisterSingletonInstance<QObject>("Rureva", 1, 0, "TrackAreaSurface", &track_area_);
    qmlRegisterSingletonInstance<QObject>("Rureva", 1, 0, "TrackForbiddenAreaSurface", &forbidden_area_);
    controller_->onRefreshingCameras();
    ASSERT_TRUE(WaitUntil([&] { return controller_->camera() != nullptr && !controller_->refreshingCameras(); }));
    engine_ = std::make_unique<QQmlApplicationEngine>();
    QObject::connect(engine_.get(), &QQmlApplicationEngine::warnings, [](const QList<QQmlError>& list) {
      for (const auto& e : list) ADD_FAILURE() << e.toString().toStdString();
    });
    engine_->loadData(kFeaturesHost);
    ASSERT_EQ(engine_->rootObjects().size(), 1);
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    QQuickItem* button = Find("cameraFeaturesButton");
    ASSERT_NE(button, nullptr);
    Click(button);
    ASSERT_NE(Find("cfMirror"), nullptr) << "the drawer did not open";
    QObject* drawer = window_->findChild<QObject*>("cameraFeaturesDrawer");
    ASSERT_NE(drawer, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return drawer->property("position").toDouble() >= 1.0; }));
  }

  void CloseWindow() {
    if (window_ != nullptr) window_->close();
    engine_.reset();
    controller_.reset();
  }

  QQuickItem* Find(const char* name) {
    QQuickItem* item = nullptr;
    WaitUntil([&] {
      item = FindItem(window_->contentItem(), QString::fromLatin1(name));
      return item != nullptr && item->width() > 0;
    });
    return item;
  }

  // Scrolls the drawer so that `item` is in view.
  void ScrollTo(QQuickItem* item) {
    auto* scroll = window_->findChild<QQuickItem*>("cameraFeaturesScroll");
    ASSERT_NE(scroll, nullptr);
    auto* flick = scroll->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flick, nullptr);
    auto* content = flick->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(content, nullptr);
    // The content's height settles as the drawer lays itself out.
    ASSERT_TRUE(WaitUntil([&] {
      const double y = item->mapToItem(content, QPointF(0, 0)).y();
      const double max_y = std::max(0.0, flick->property("contentHeight").toDouble() - flick->height());
      flick->setProperty("contentY", std::clamp(y - flick->height() / 3, 0.0, max_y));
      const double in_view = item->mapToItem(flick, QPointF(0, item->height() / 2)).y();
      return in_view >= 0 && in_view <= flick->height();
    }));
  }

  void Click(QQuickItem* item) {
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, FeatureCentre(item).toPoint());
  }

  // Picks entry `index` of a labelled choice the way its box does.
  static void Choose(QQuickItem* choice, int index) {
    auto* box = choice->property("box").value<QQuickItem*>();
    ASSERT_NE(box, nullptr);
    box->setProperty("currentIndex", index);
    ASSERT_TRUE(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index)));
  }

  // The last successful SET_CUR of a control, empty when none came.
  std::vector<uint8_t> LastSet(sim::Unit unit, uint8_t selector) const {
    auto sets = Sets(cam_, unit, selector);
    return sets.empty() ? std::vector<uint8_t>() : sets.back();
  }

  std::shared_ptr<sim::SimCamera> cam_;
  std::unique_ptr<CameraController> controller_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
  std::unique_ptr<Rureva::AudioController> audio_;
  Rureva::TrackAreaSurface track_area_;
  Rureva::TrackForbiddenAreaSurface forbidden_area_;
};

// One user action in the drawer and what the camera must then hold.
struct FeatureCase {
  const char* control;  // object name
  enum Action { kToggle, kChoose, kPress } action;
  int index;  // entry to choose
  sim::Unit unit;
  uint8_t selector;
  // Whether the control's last payload is what the action asks for.
  std::function<bool(const std::vector<uint8_t>&)> took;
  // The control's state afterwards: "checked" or "currentIndex" of its box.
  int shown;
};

TEST_F(CameraFeaturesPanelTest, EachControlReachesTheCameraAndShowsItsState) {
  // The gimbal camera of the third generation offers all of these.
  ASSERT_NO_FATAL_FAILURE(OpenDrawer(0x4C06, "VY3A000010", "v0.3.5.8_build1"));
  ASSERT_NE(controller_->camera(), nullptr);
  // What the camera holds before: AI zoom on, HDR and all gestures off, the
  // OK gesture and noise reduction on; each choice below picks another value.
  const std::vector<uint8_t> functions = cam_->ControlBytes(sim::Unit::kXu1, 27);
  ASSERT_TRUE(FunctionBit(functions, 0));
  ASSERT_FALSE(FunctionBit(functions, 2));
  ASSERT_FALSE(FunctionBit(functions, 4));
  ASSERT_TRUE(FunctionBit(cam_->ControlBytes(sim::Unit::kXu1, 5), 0));
  ASSERT_EQ(cam_->ControlBytes(sim::Unit::kXu1, 7).at(0), 1);
  // Slow tracking, 50 Hz anti-flicker, head composition.
  ASSERT_EQ(cam_->ControlBytes(sim::Unit::kXu1, 18).at(0), 2);
  ASSERT_EQ(cam_->ControlBytes(sim::Unit::kProcessing, 0x05).at(0), 1);
  ASSERT_EQ(cam_->ControlBytes(sim::Unit::kXu1, 19).at(0), 1);

  auto bit = [](int n, bool on) {
    return [n, on](const std::vector<uint8_t>& b) { return !b.empty() && FunctionBit(b, n) == on; };
  };
  auto byte0 = [](int v) { return [v](const std::vector<uint8_t>& b) { return !b.empty() && b[0] == v; }; };
  const FeatureCase cases[] = {
      {"cfMirror", FeatureCase::kToggle, 0, sim::Unit::kXu1, 27, bit(3, true), 1},
      {"cfMirror", FeatureCase::kToggle, 0, sim::Unit::kXu1, 27, bit(3, false), 0},
      {"cfFlip", FeatureCase::kToggle, 0, sim::Unit::kXu1, 27, bit(12, true), 1},
      {"cfAiZoom", FeatureCase::kToggle, 0, sim::Unit::kXu1, 27, bit(0, false), 0},
      {"cfHdr", FeatureCase::kToggle, 0, sim::Unit::kXu1, 27, bit(2, true), 1},
      {"cfAllGestures", FeatureCase::kToggle, 0, sim::Unit::kXu1, 27, bit(4, true), 1},
      {"cfGestureOK", FeatureCase::kToggle, 0, sim::Unit::kXu1, 5, bit(0, false), 0},
      {"cfStrictPrivacy", FeatureCase::kToggle, 0, sim::Unit::kXu1, 27, bit(11, true), 1},
      {"cfStrictPrivacy", FeatureCase::kToggle, 0, sim::Unit::kXu1, 27, bit(11, false), 0},
      {"cfLowResolution", FeatureCase::kToggle, 0, sim::Unit::kXu1, 27, bit(13, true), 1},
      {"cfPrivacy", FeatureCase::kToggle, 0, sim::Unit::kXu2, 15, byte0(1), 1},
      {"cfPrivacy", FeatureCase::kToggle, 0, sim::Unit::kXu2, 15, byte0(0), 0},
      {"cfAudioDenoise", FeatureCase::kToggle, 0, sim::Unit::kXu1, 7, byte0(0), 0},
      // Choices: entry index, then what the camera holds.
      {"cfTrackingSpeed", FeatureCase::kChoose, 0, sim::Unit::kXu1, 18, byte0(0), 0},
      {"cfTrackingSpeed", FeatureCase::kChoose, 1, sim::Unit::kXu1, 18, byte0(1), 1},
      {"cfComposition", FeatureCase::kChoose, 2, sim::Unit::kXu1, 19, byte0(3), 2},
      // Automatic anti-flicker is the power-line control's "auto" (3).
      {"cfAntiFlicker", FeatureCase::kChoose, 2, sim::Unit::kProcessing, 0x05, byte0(2), 2},
      {"cfAntiFlicker", FeatureCase::kChoose, 0, sim::Unit::kProcessing, 0x05, byte0(3), 0},
      {"cfDefaultTrackMode", FeatureCase::kChoose, 1, sim::Unit::kXu2, 26, byte0(1), 1},
      {"cfAudioDirection", FeatureCase::kChoose, 3, sim::Unit::kXu2, 31, byte0(3), 3},
      // Mode buttons: the video-mode command carries the mode; pressing the
      // lit button again returns to the normal picture.
      {"cfModeOverhead", FeatureCase::kPress, 0, sim::Unit::kXu1, 2, byte0(5), 1},
      {"cfModeOverhead", FeatureCase::kPress, 0, sim::Unit::kXu1, 2, byte0(0), 0},
      {"cfModeDeskView", FeatureCase::kPress, 0, sim::Unit::kXu1, 2, byte0(6), 1},
      {"cfModeFraming", FeatureCase::kPress, 0, sim::Unit::kXu1, 2, byte0(7), 1},
  };
  for (const FeatureCase& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " -> " + std::to_string(c.shown));
    QQuickItem* control = Find(c.control);
    ASSERT_NE(control, nullptr) << "not shown for this camera";
    ASSERT_TRUE(control->isVisible());
    ScrollTo(control);
    ASSERT_TRUE(WaitUntil([&] { return control->isEnabled(); }));
    cam_->ClearTranscript();
    if (c.action == FeatureCase::kChoose) {
      ASSERT_NO_FATAL_FAILURE(Choose(control, c.index));
    } else {
      Click(control);
    }
    ASSERT_TRUE(WaitUntil([&] { return c.took(LastSet(c.unit, c.selector)); }))
        << "the camera did not receive it; last payload size " << LastSet(c.unit, c.selector).size();
    // The camera keeps it: a read of the control answers the value.
    std::vector<uint8_t> held = cam_->ControlBytes(c.unit, c.selector);
    if (c.unit == sim::Unit::kXu1 && c.selector == 2) {
      EXPECT_EQ(held.size(), 61u);
    } else {
      EXPECT_TRUE(c.took(held)) << "the camera does not hold it";
    }
    if (c.action == FeatureCase::kChoose) {
      auto* box = control->property("box").value<QQuickItem*>();
      EXPECT_TRUE(WaitUntil([&] { return box->property("currentIndex").toInt() == c.shown; }));
    } else {
      EXPECT_TRUE(WaitUntil([&] { return control->property("checked").toBool() == (c.shown != 0); }));
    }
    // Turning gestures on shows their guide, which the user closes to go on.
    QObject* guide = window_->findChild<QObject*>("gestureGuide");
    if (guide != nullptr && guide->property("visible").toBool()) {
      Click(Find("gestureGuideClose"));
      ASSERT_TRUE(WaitUntil([&] { return !guide->property("visible").toBool(); }));
    }
  }

  // The drawer with its controls, for a person to look at.
  ScrollTo(Find("cfMirror"));
  const QImage shot = window_->grabWindow();
  ASSERT_FALSE(shot.isNull());
  const QString path = QDir::current().absoluteFilePath("controller_camera_features.png");
  ASSERT_TRUE(shot.save(path));
  std::cout << "screenshot (" << (ControllerTestsUseXvfb() ? "Xvfb" : "offscreen") << "): " << path.toStdString()
            << "\n";
  CloseWindow();
}

// Turning gestures on in the drawer brings up their guide, whose showing and
// closing are reported; turning them off shows nothing.
TEST_F(CameraFeaturesPanelTest, TurningGesturesOnShowsTheirGuide) {
  QStringList reported;
  Rureva::ShellHooks::SetEventReporter([&reported](const QString& operation, const QVariantList& args) {
    if (operation == "ReportGestureGuideEvent") reported << args.value(0).toString();
  });
  struct ClearReporterOnExit {
    ~ClearReporterOnExit() { Rureva::ShellHooks::SetEventReporter(nullptr); }
  } clear_reporter;
  ASSERT_NO_FATAL_FAILURE(OpenDrawer(0x4C06, "VY3A000012", "v0.3.5.8_build1"));
  ASSERT_FALSE(controller_->camera()->enableAllGestures());
  QObject* guide = window_->findChild<QObject*>("gestureGuide");
  ASSERT_NE(guide, nullptr);
  QQuickItem* gestures = Find("cfAllGestures");
  ASSERT_NE(gestures, nullptr);
  auto toggle = [&] {
    ScrollTo(gestures);
    Click(gestures);
  };

  toggle();
  ASSERT_TRUE(WaitUntil([&] { return guide->property("visible").toBool(); }));
  EXPECT_TRUE(WaitUntil([&] { return FunctionBit(cam_->ControlBytes(sim::Unit::kXu1, 27), 4); }))
      << "the camera's gestures stay off";
  const Rureva::CrvTranslator* english = Rureva::CrvTranslator::GetInstance();
  const std::pair<const char*, const char*> texts[] = {
      {"gestureGuideText", "cf_all_gestures"}, {"gestureGuide_cfGesturePalm", "cf_gesture_palm"},
      {"gestureGuide_cfGestureOK", "cf_gesture_ok"}, {"gestureGuideClose", "pop_got_it"}};
  for (const auto& [name, key] : texts) {
    QQuickItem* item = Find(name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_TRUE(item->property("text").toString().endsWith(english->Str(key))) << name;
    EXPECT_FALSE(item->property("text").toString().contains(key)) << name;
  }
  EXPECT_EQ(reported, QStringList{"true"});
  Click(Find("gestureGuideClose"));
  ASSERT_TRUE(WaitUntil([&] { return !guide->property("visible").toBool(); }));
  EXPECT_EQ(reported, (QStringList{"true", "false"}));

  // Off: no guide. On again: the guide again.
  toggle();
  ASSERT_TRUE(WaitUntil([&] { return !controller_->camera()->enableAllGestures(); }));
  // The switch opens the guide, if at all, as it is clicked.
  EXPECT_FALSE(guide->property("visible").toBool());
  toggle();
  ASSERT_TRUE(WaitUntil([&] { return guide->property("visible").toBool(); }));
  EXPECT_EQ(reported, (QStringList{"true", "false", "true"}));
  CloseWindow();
}

// Settings changed on the camera itself (its buttons, a gesture, another
// application) show in the open drawer once the camera reports them.
TEST_F(CameraFeaturesPanelTest, ChangesMadeOnTheCameraShowInTheDrawer) {
  ASSERT_NO_FATAL_FAILURE(OpenDrawer(0x4C05, "VY3A000011", "v3.3.0.8_build1"));
  QQuickItem* mirror = Find("cfMirror");
  QQuickItem* speed = Find("cfTrackingSpeed");
  QQuickItem* flicker = Find("cfAntiFlicker");
  QQuickItem* overhead = Find("cfModeOverhead");
  QQuickItem* mode_text = Find("cfCurrentMode");
  ASSERT_TRUE(mirror && speed && flicker && overhead && mode_text);
  ASSERT_FALSE(mirror->property("checked").toBool());
  auto* speed_box = speed->property("box").value<QQuickItem*>();
  auto* flicker_box = flicker->property("box").value<QQuickItem*>();

  // Mirror on, through the function map (change flag 9).
  std::vector<uint8_t> functions = cam_->ControlBytes(sim::Unit::kXu1, 27);
  functions[0] |= 1 << 3;
  cam_->CameraSideChange(sim::Unit::kXu1, 27, functions, 9);
  EXPECT_TRUE(WaitUntil([&] { return mirror->property("checked").toBool(); })) << "mirror";
  // Slow tracking (flag 14) and 60 Hz anti-flicker (flag 8).
  cam_->CameraSideChange(sim::Unit::kXu1, 18, {2}, 14);
  EXPECT_TRUE(WaitUntil([&] { return speed_box->property("currentIndex").toInt() == 2; })) << "tracking speed";
  cam_->CameraSideChange(sim::Unit::kProcessing, 0x05, {2}, 8);
  EXPECT_TRUE(WaitUntil([&] { return flicker_box->property("currentIndex").toInt() == 2; })) << "anti-flicker";

  // The camera enters overhead mode by itself (its own button): the mode
  // record the camera reports carries it.
  std::vector<uint8_t> record(61, 0);
  record[0] = 5;
  uint16_t done = 0;
  ASSERT_EQ(cam_->ControlRequest(sim::kSetCur, cam_->UnitId(sim::Unit::kXu1), 2, record.data(),
                                 static_cast<uint16_t>(record.size()), &done),
            0);
  EXPECT_TRUE(WaitUntil([&] { return overhead->property("checked").toBool(); })) << "overhead mode";
  EXPECT_TRUE(mode_text->property("text").toString().contains("Overhead"))
      << mode_text->property("text").toString().toStdString();
  CloseWindow();
}

// The gimbal section steers like a joystick: a held arrow moves at the fast
// speed until it is let go, a drag on the pad moves toward the pointer and
// eases to a stop on release.
TEST_F(CameraFeaturesPanelTest, HeldArrowsAndTheDragPadSteerTheGimbal) {
  ASSERT_NO_FATAL_FAILURE(OpenDrawer(0x4C06, "VY3A000014", "v0.3.5.8_build1"));
  QQuickItem* right = Find("cfMoveRight");
  ASSERT_NE(right, nullptr);
  ScrollTo(right);
  ASSERT_TRUE(WaitUntil([&] { return right->isEnabled(); }));
  // Relative pan-tilt: pan direction (255 right, 1 left, 0 none), pan speed,
  // tilt direction, tilt speed.
  cam_->ClearTranscript();
  const QPoint at = FeatureCentre(right).toPoint();
  QTest::mousePress(window_, Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_TRUE(WaitUntil([&] {
    const auto sent = LastSet(sim::Unit::kXu1, 22);
    return sent.size() == 4 && sent[0] == 255 && sent[1] == 8 && sent[2] == 0;
  })) << "no fast move to the right";
  QTest::mouseRelease(window_, Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_TRUE(WaitUntil([&] {
    const auto sent = LastSet(sim::Unit::kXu1, 22);
    return sent.size() == 4 && sent[0] == 0 && sent[2] == 0;
  })) << "letting go did not stop the gimbal";

  QQuickItem* pad = Find("cfDragArea");
  ASSERT_NE(pad, nullptr);
  ScrollTo(pad);
  cam_->ClearTranscript();
  const QPointF centre = FeatureCentre(pad);
  QTest::mousePress(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  // Half the pad's width to the left: the left at the fastest drag speed.
  QTest::mouseMove(window_, (centre - QPointF(pad->width() / 2 - 1, 0)).toPoint());
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& sent : Sets(cam_, sim::Unit::kXu1, 22)) {
      if (sent.size() == 4 && sent[0] == 1 && sent[1] > 8) return true;
    }
    return false;
  })) << "the drag did not move the gimbal left; moves sent: " << Sets(cam_, sim::Unit::kXu1, 22).size();
  QTest::mouseRelease(window_, Qt::LeftButton, Qt::NoModifier, (centre - QPointF(pad->width() / 2 - 1, 0)).toPoint());
  ASSERT_TRUE(WaitUntil([&] {
    const auto sent = LastSet(sim::Unit::kXu1, 22);
    return sent.size() == 4 && sent[0] == 0 && sent[2] == 0;
  })) << "the drag did not end in a stop";
  CloseWindow();
}

// A preset asked for while privacy mode is on asks first; "Yes" leaves
// privacy mode on the camera.
TEST_F(CameraFeaturesPanelTest, LeavingPrivacyModeForAPresetIsConfirmed) {
  ASSERT_NO_FATAL_FAILURE(OpenDrawer(0x4C06, "VY3A000013", "v0.3.5.8_build1"));
  Rureva::CameraCorv* camera = controller_->camera();
  QQuickItem* privacy = Find("cfPrivacy");
  ASSERT_NE(privacy, nullptr);
  ScrollTo(privacy);
  Click(privacy);
  auto privacy_sent = [&](int on) {
    const auto sent = LastSet(sim::Unit::kXu2, 15);
    return !sent.empty() && sent[0] == on;
  };
  ASSERT_TRUE(WaitUntil([&] { return privacy_sent(1); }));

  emit camera->popupPrivacyConfirmation(0);
  QObject* dialog = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    dialog = window_->findChild<QObject*>("privacyConfirm");
    return dialog != nullptr && dialog->property("visible").toBool();
  }));
  cam_->ClearTranscript();
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
  EXPECT_TRUE(WaitUntil([&] { return privacy_sent(0); }));
  EXPECT_EQ(cam_->ControlBytes(sim::Unit::kXu2, 15).at(0), 0);
  EXPECT_TRUE(WaitUntil([&] { return !privacy->property("checked").toBool(); }));
  CloseWindow();
}

// What the active model lacks is not offered: a first-generation camera has
// no vertical flip, privacy mode or microphone pick-up modes, and says why
// its roll cannot be set here; the second generation has no roll to set.
TEST_F(CameraFeaturesPanelTest, ControlsFollowWhatTheModelSupports) {
  struct ModelCase {
    uint16_t pid;
    const char* serial;
    const char* firmware;
    std::vector<std::pair<const char*, bool>> shown;
  };
  const ModelCase models[] = {
      {0x4C01, "VY1A000001", "v1.3.2.0_build1",
       {{"cfFlip", false}, {"cfAudioCapture", false}, {"cfRollUnavailable", true}, {"cfRoll", false},
        {"cfPrivacy", false}, {"cfMirror", true}}},
      {0x4C04, "VY2A000012", "v3.3.0.8_build1",
       {{"cfFlip", true}, {"cfAudioCapture", true}, {"cfAudioDirection", false}, {"cfRollUnavailable", false},
        {"cfPrivacy", true}, {"cfMirror", true}}},
  };
  for (const ModelCase& m : models) {
    SCOPED_TRACE(m.serial);
    ASSERT_NO_FATAL_FAILURE(OpenDrawer(m.pid, m.serial, m.firmware));
    Rureva::CameraCorv* camera = controller_->camera();
    for (const auto& [name, expected] : m.shown) {
      SCOPED_TRACE(name);
      auto* item = FindItem(window_->contentItem(), QString::fromLatin1(name));
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->isVisible(), expected);
    }
    // The flags behind them come from the camera object's support table.
    EXPECT_EQ(FindItem(window_->contentItem(), "cfFlip")->isVisible(), camera->supportMirrorvertically());
    EXPECT_EQ(FindItem(window_->contentItem(), "cfAudioCapture")->isVisible(), camera->supportAudioCaptureMode());
    // The microphone pick-up of the second generation: "standard" (2) after
    // "far" (1).
    if (m.pid == 0x4C04) {
      ASSERT_EQ(cam_->ControlBytes(sim::Unit::kXu2, 20).at(0), 1);
      QQuickItem* capture = Find("cfAudioCapture");
      ASSERT_NE(capture, nullptr);
      ScrollTo(capture);
      ASSERT_NO_FATAL_FAILURE(Choose(capture, 2));
      EXPECT_TRUE(WaitUntil([&] {
        const auto sent = LastSet(sim::Unit::kXu2, 20);
        return !sent.empty() && sent[0] == 2;
      }));
      EXPECT_EQ(cam_->ControlBytes(sim::Unit::kXu2, 20).at(0), 2);
    }
    CloseWindow();
    bus_->Detach(cam_);
  }
}

}  // namespace
