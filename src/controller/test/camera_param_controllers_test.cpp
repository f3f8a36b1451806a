/*
 * Drives the image and PTZ controllers against simulated cameras and checks both ends: the getters
 * and change signals a caller sees, and the requests the device records. A test usually binds a
 * controller with setCamera, clears the device transcript, makes a change, waits for the camera's
 * pending requests to drain and then looks at the writes. Other steps swap the camera or drop its
 * last owner, to show that a controller follows its current binding without keeping the camera
 * alive. Image records are saved, recalled and deleted together with their template slot in the
 * camera. The active camera source and the event reporter are installed through static functions,
 * so the tests that set them take them out again at the end.
 */
#include <QtCore/QElapsedTimer>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "camera/camera_corv.h"
#include "controller/camera_filter_info.h"
#include "controller/image_param_controller.h"
#include "controller/ptz_controller.h"
#include "controller_test_env.h"
#include "modules/spline/spline_manager.h"
#include "utilities/shell_hooks.h"

namespace {

using Rureva::CameraCorv;
using Rureva::ImageParamController;
using Rureva::PtzController;

TEST(CameraParamControllersTest, WithoutACameraGettersGiveTheFixedDefaults) {
  ImageParamController image;
  PtzController ptz;
  EXPECT_TRUE(image.autoExposure());
  EXPECT_TRUE(image.autoWhiteBalance());
  EXPECT_DOUBLE_EQ(image.brightness(), 0.5);
  EXPECT_EQ(image.shutterList(), QList<qreal>({1.0}));
  EXPECT_TRUE(image.isoList().isEmpty());
  EXPECT_FALSE(image.useImageTemplate(1));
  EXPECT_EQ(image.addCurrentFilterMode(), 0);
  EXPECT_DOUBLE_EQ(ptz.zoom(), 1.0);
  EXPECT_DOUBLE_EQ(ptz.hostPTZX(), 0.5);
  EXPECT_DOUBLE_EQ(ptz.hostPTZY(), 0.5);
  EXPECT_FALSE(ptz.enableZoom());
  EXPECT_FALSE(ptz.enablePanTilt());
  // Both calls have to give the same fallback record; its zoom of 100 is the default zoom of 1.0
  // in hundredths.
  for (const PTZInfo& info : {ptz.addCurrentPTZInfo(1, QStringLiteral("Desk")),
                                     ptz.updateCurrentPTZInfo(1, QStringLiteral("Desk"))}) {
    EXPECT_EQ(info.zoom, 100);
    EXPECT_DOUBLE_EQ(info.host_pitch, -450.0);
    EXPECT_EQ(info.firmware_preset_id, -1);
  }
}

class CameraParamControllersSimTest : public SimCameraTest {
 protected:
  // Keeps the simulated device in cam_ and hands the only strong reference to the opened camera to
  // the caller, which lets a test destroy the camera with reset(). It opens the only listed
  // camera, so tests call it before they add a second one. The null check is an EXPECT because a
  // fatal ASSERT cannot be used in a function that returns a value. The transcript is cleared last
  // so that traffic from opening is not counted.
  std::shared_ptr<CameraCorv> Open() {
    cam_ = AddCamera(0x4C04, "VY2A000001");
    auto camera = OpenOnlyListedCamera();
    EXPECT_NE(camera, nullptr);
    cam_->ClearTranscript();
    return camera;
  }
  // The device side of the camera, held apart from CameraCorv so that its transcript can still be
  // read after the camera object is gone.
  std::shared_ptr<sim::SimCamera> cam_;
};

TEST_F(CameraParamControllersSimTest, PtzBindingEmitsItsSignalsInOrderAndFollowsTheCamera) {
  PtzController ptz;
  std::vector<std::string> order;
  const std::vector<std::pair<const char*, void (PtzController::*)()>> signals_ = {
      {"zoom", &PtzController::zoomChanged},          {"hostPTZX", &PtzController::hostPTZXChanged},
      {"hostPTZY", &PtzController::hostPTZYChanged},  {"pitch", &PtzController::pitchChanged},
      {"roll", &PtzController::rollChanged},          {"enablePanTilt", &PtzController::enablePanTiltChanged},
      {"enableZoom", &PtzController::enableZoomChanged}};
  for (const auto& s : signals_) {
    const std::string name = s.first;
    // The lambda owns a copy of name, since the loop's string no longer exists when the signal
    // fires, while order is shared by all the connections to record one common sequence.
    QObject::connect(&ptz, s.second, &ptz, [&order, name] { order.push_back(name); });
  }
  // Setting no camera on a controller that has none is not a change, so none of the signals may
  // fire.
  ptz.setCamera(nullptr);
  EXPECT_TRUE(order.empty());
  auto camera = Open();
  ptz.setCamera(camera);
  EXPECT_EQ(order, (std::vector<std::string>{"zoom", "hostPTZX", "hostPTZY", "pitch", "roll", "enablePanTilt",
                                             "enableZoom"}));
  EXPECT_TRUE(ptz.enableZoom());
  // Zoom reaches the camera as hundredths, rounded to tens.
  ptz.setZoom(2.04);
  // With 2.04 the camera gets 204 hundredths, rounded to 200, which reads back as 2.0. Waiting for
  // more than 1.99 instead of the exact value lets the next check print a wrongly rounded zoom
  // rather than just time out.
  ASSERT_TRUE(WaitUntil([&] { return ptz.zoom() > 1.99; }));
  EXPECT_DOUBLE_EQ(ptz.zoom(), 2.0);
  // Another camera takes over: the first one is no longer heard.
  AddCamera(0x4C04, "VY2A000004");
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  ASSERT_EQ(list.size(), 2u);
  auto second = std::make_shared<CameraCorv>(list.at(1));
  ptz.setCamera(second);
  // Binding the second camera emits signals of its own; they are dropped here so that whatever is
  // recorded next can only come from the first camera's signals.
  order.clear();
  emit camera->zoomChanged();
  emit camera->enableZoomChanged();
  EXPECT_TRUE(order.empty());
  // The first camera is bound again so that the release below hits the camera the controller is
  // using; camera is its last owner.
  ptz.setCamera(camera);
  // The camera goes away: the controller falls back to its defaults.
  camera.reset();
  EXPECT_DOUBLE_EQ(ptz.zoom(), 1.0);
}

TEST_F(CameraParamControllersSimTest, LevelStepsClampToTheRangeAndReachTheWire) {
  ImageParamController image;
  auto camera = Open();
  image.setCamera(camera);
  struct Case {
    double start;
    bool add;
    double step;
    double expected;
  };
  // 0.99 + 0.03 would be 1.02 and is held at 1.0, 0.01 - 0.03 would be -0.02 and is held at 0.0,
  // and 0.5 + 0.03 gives 0.53 with no clamping.
  const std::vector<Case> cases = {{0.99, true, 0.03, 1.0}, {0.01, false, 0.03, 0.0}, {0.5, true, 0.03, 0.53}};
  for (const auto& c : cases) {
    image.setBrightness(c.start);
    // Setting the start value may cause a write too. It has to be finished before the transcript
    // is cleared, or it could be counted along with the single write expected from the step.
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; })) << c.start;
    cam_->ClearTranscript();
    if (c.add) {
      image.addBrightness(c.step);
    } else {
      image.reduceBrightness(c.step);
    }
    EXPECT_NEAR(image.brightness(), c.expected, 1e-9) << c.start;
    EXPECT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; })) << c.start;
    // A clamped step still has to produce its one write; it is not skipped for landing on the end
    // of the range.
    EXPECT_EQ(Sets(cam_, sim::Unit::kProcessing, 0x02).size(), 1u) << c.start;
  }
  // Auto exposure off through the property reaches the extension unit.
  QSignalSpy spy(&image, &ImageParamController::autoExposureChanged);
  cam_->ClearTranscript();
  image.setAutoExposure(false);
  EXPECT_FALSE(image.autoExposure());
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
  EXPECT_GT(SetCount(cam_), 0);
  // Unbinding stops the forwarding.
  image.setCamera(nullptr);
  QSignalSpy after(&image, &ImageParamController::brightnessChanged);
  // The value is changed on the camera itself, so a connection left over from the old binding
  // would make the controller emit here.
  camera->setBrightness(0.2, false, false);
  EXPECT_EQ(after.count(), 0);
}

// The controllers only look at their camera: once its last owner lets go,
// steps reach no camera and the getters fall back to their defaults.
TEST_F(CameraParamControllersSimTest, StepsReachNoCameraOnceItsOwnerLetsGo) {
  ImageParamController image;
  PtzController ptz;
  auto camera = Open();
  image.setCamera(camera);
  ptz.setCamera(camera);
  image.setContrast(0.5);
  cam_->ClearTranscript();
  image.addContrast(0.1);
  ptz.addPanTilt(0.5, 0.5);
  ASSERT_TRUE(WaitUntil([&] { return SetCount(cam_) >= 2; }));

  camera.reset();
  cam_->ClearTranscript();
  // The spy starts after the owner has let go, so it hears only what the step on the vanished
  // camera would emit.
  QSignalSpy contrast(&image, &ImageParamController::contrastChanged);
  image.addContrast(0.1);
  ptz.addPanTilt(0.5, 0.5);
  // Gives work posted to the event loop a chance to run, so that a step which was merely put off
  // would also show in the checks below.
  QCoreApplication::processEvents();
  EXPECT_EQ(SetCount(cam_), 0);
  EXPECT_TRUE(cam_->Transcript().empty());
  EXPECT_EQ(contrast.count(), 0);
  EXPECT_DOUBLE_EQ(ptz.hostPTZX(), 0.5);
  EXPECT_FALSE(ptz.enablePanTilt());
}

// The image controller's change signals, as QML binds them.
std::vector<std::pair<std::string, void (ImageParamController::*)()>> ImageSignals() {
  // The order of the entries is itself under test: binding a camera must emit exactly this
  // sequence, each signal once. A signal added to the binding, or moved within it, needs the same
  // change here.
  return {{"whiteBalanceMin", &ImageParamController::whiteBalanceMinChanged},
          {"whiteBalanceMax", &ImageParamController::whiteBalanceMaxChanged},
          {"isoList", &ImageParamController::isoListChanged},
          {"minManualFocus", &ImageParamController::minManualFocusValueChanged},
          {"maxManualFocus", &ImageParamController::maxManualFocusValueChanged},
          {"shutterList", &ImageParamController::shutterListChanged},
          {"autoExposure", &ImageParamController::autoExposureChanged},
          {"iso", &ImageParamController::isoChanged},
          {"shutter", &ImageParamController::shutterChanged},
          {"compensation", &ImageParamController::compensationChanged},
          {"autoWhiteBalance", &ImageParamController::autoWhiteBalanceChanged},
          {"whiteBalance", &ImageParamController::whiteBalanceChanged},
          {"brightness", &ImageParamController::brightnessChanged},
          {"contrast", &ImageParamController::contrastChanged},
          {"saturation", &ImageParamController::saturationChanged},
          {"sharpeningLevel", &ImageParamController::sharpeningLevelChanged},
          {"autoFocus", &ImageParamController::autoFocusCheckStateChanged},
          {"manualFocus", &ImageParamController::manualFocusValueChanged},
          {"hdr", &ImageParamController::hdrCheckedStateChanged},
          {"imageTemplateInfo", &ImageParamController::imageTemplateInfoChanged}};
}

TEST_F(CameraParamControllersSimTest, ImageBindingEmitsItsSignalsInOrderAndFollowsTheCamera) {
  ImageParamController image;
  std::vector<std::string> order;
  const auto signal_list = ImageSignals();
  for (const auto& s : signal_list) {
    const std::string name = s.first;
    QObject::connect(&image, s.second, &image, [&order, name] { order.push_back(name); });
  }
  // This signal belongs to the filter list inside the image controller and is missing from the
  // table above, so it is watched separately.
  QSignalSpy filter_flag(image.imageFilter(), &Rureva::ImgFilterManager::noUseFilterModeChanged);
  image.setCamera(nullptr);
  EXPECT_TRUE(order.empty());
  // Unlike the controller's own signals, the filter list's flag is announced even when no camera
  // replaces no camera.
  EXPECT_EQ(filter_flag.count(), 1);

  auto camera = Open();
  image.setCamera(camera);
  std::vector<std::string> expected;
  for (const auto& s : signal_list) expected.push_back(s.first);
  // Comparing the whole sequence catches a missing, repeated or misplaced signal at once.
  EXPECT_EQ(order, expected);

  // Each change the camera reports reaches QML as the controller's own.
  const std::vector<std::pair<void (CameraCorv::*)(), std::string>> forwarded = {
      {&CameraCorv::autoExposureChanged, "autoExposure"},
      {&CameraCorv::isoChanged, "iso"},
      {&CameraCorv::shutterChanged, "shutter"},
      {&CameraCorv::shutterListChanged, "shutterList"},
      {&CameraCorv::compensationChanged, "compensation"},
      {&CameraCorv::autoWhiteBalanceChanged, "autoWhiteBalance"},
      {&CameraCorv::whiteBalanceChanged, "whiteBalance"},
      {&CameraCorv::brightnessChanged, "brightness"},
      {&CameraCorv::contrastChanged, "contrast"},
      {&CameraCorv::saturationChanged, "saturation"},
      {&CameraCorv::sharpeningLevelChanged, "sharpeningLevel"},
      {&CameraCorv::autoFocusCheckStateChanged, "autoFocus"},
      {&CameraCorv::manualFocusValueChanged, "manualFocus"},
      {&CameraCorv::hdrCheckedStateChanged, "hdr"}};
  // The camera's signal is emitted through its member pointer without changing a value, which
  // tests the forwarding apart from the setters. The exact comparison also rejects a side signal:
  // autoExposureChanged may yield "autoExposure" and nothing else.
  for (const auto& f : forwarded) {
    order.clear();
    ((*camera).*(f.first))();
    EXPECT_EQ(order, std::vector<std::string>{f.second});
  }

  // Another camera takes over: the first one is no longer heard.
  AddCamera(0x4C04, "VY2A000002");
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  ASSERT_EQ(list.size(), 2u);
  auto second = std::make_shared<CameraCorv>(list.at(1));
  image.setCamera(second);
  order.clear();
  for (const auto& f : forwarded) ((*camera).*(f.first))();
  EXPECT_TRUE(order.empty());
}

// Saves the current image settings to a slot and compares three views of the result: the returned
// record, the name stored in the device and the camera object's own map of templates. Without
// template support the record is still filled but has id -1 and nothing is stored. When the table
// cannot be read after saving, the device holds the name, yet the record keeps its defaults, has
// id -1 and no signal is emitted.
TEST_F(CameraParamControllersSimTest, CurrentImageInfoNamesTheCameraSlot) {
  struct Case {
    const char* what;
    int index;
    bool templates;
    bool table_readable;
    int id;
    bool filled;  // curve and focus taken from the camera
    int signals_;
    // Slot number, a space and the given name, or empty where nothing may be written to the slot.
    std::string slot_name;
  };
  const std::vector<Case> cases = {
      {"slot saved", 2, true, true, 2, true, 1, "2 Desk"},
      {"no template support", 3, false, true, -1, true, 0, ""},
      {"table unreadable after saving", 4, true, false, -1, false, 0, "4 Desk"},
  };
  auto camera = Open();
  // Asked at once, and asked through the camera's worker as a scene is added.
  for (const bool through_worker : {false, true})
  for (Case c : cases) {
    // The worker pass moves to slots 12 to 14, so names left by the first pass in 2 to 4 cannot
    // satisfy it. Expected values move along: "2 Desk" with id 2 becomes "12 Desk" with id 12,
    // while an empty name and an id of -1 stay. Only the loop's copy of the case is changed.
    if (through_worker) c.index += 10;
    if (through_worker && !c.slot_name.empty()) c.slot_name = std::to_string(c.index) + " Desk";
    if (through_worker && c.id >= 0) c.id = c.index;
    ImageParamController image;
    camera->enableSupportImageTemplate(c.templates);
    image.setCamera(camera);
    // Autofocus is turned off first so that a filled record, which must show it as off, differs
    // from an unfilled one, where it is on.
    camera->setAutoFocusChecked(false);
    // A QML write of the focus position is truncated toward zero.
    ASSERT_TRUE(image.setProperty("manualFocusValue", 12.7)) << c.what << (through_worker ? " (worker)" : "");
    ASSERT_DOUBLE_EQ(camera->manualFocusValue(), 12.0) << c.what << (through_worker ? " (worker)" : "");
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; })) << c.what << (through_worker ? " (worker)" : "");
    if (!c.table_readable) {
      // The fault is limited to reads of this one control. The write that saves the slot still
      // gets through, which is why the case expects the name "4 Desk" in the device together with
      // an id of -1.
      sim::Fault unreadable;
      unreadable.unit = static_cast<int>(sim::Unit::kXu2);
      unreadable.selector = 4;
      unreadable.request = sim::kGetCur;
      unreadable.count = -1;
      cam_->InjectFault(unreadable);
    }
    QSignalSpy templates(&image, &ImageParamController::imageTemplateInfoChanged);
    ImageInfo info;
    if (through_worker) {
      // The answer comes through a callback after the call has returned, so info may be read only
      // once the counter has reached one.
      int answers = 0;
      image.RequestCurrentImageInfo(c.index, QStringLiteral("Desk"), [&](ImageInfo got) {
        info = std::move(got);
        ++answers;
      });
      ASSERT_TRUE(WaitUntil([&] { return answers == 1; })) << c.what << (through_worker ? " (worker)" : "");
    } else {
      info = image.addCurrentImageInfo(c.index, QStringLiteral("Desk"));
    }
    // The name check further down asks the device again, so the fault is lifted before it.
    cam_->ClearFaults();
    EXPECT_EQ(info.image_template_id, c.id) << c.what << (through_worker ? " (worker)" : "");
    EXPECT_FALSE(info.enable_hdr) << c.what << (through_worker ? " (worker)" : "");
    EXPECT_EQ(templates.count(), c.signals_) << c.what << (through_worker ? " (worker)" : "");
    if (c.filled) {
      EXPECT_FALSE(info.enable_auto_focus) << c.what << (through_worker ? " (worker)" : "");
      EXPECT_EQ(info.manual_focus_value, 12) << c.what << (through_worker ? " (worker)" : "");
      EXPECT_GE(info.exposure_curve.size(), 2u) << c.what << (through_worker ? " (worker)" : "");
      EXPECT_EQ(info.exposure_curve, Rureva::SplineManager::GetCurrentCurve(camera.get())) << c.what << (through_worker ? " (worker)" : "");
    } else {
      EXPECT_TRUE(info.enable_auto_focus) << c.what << (through_worker ? " (worker)" : "");
      EXPECT_EQ(info.manual_focus_value, 0) << c.what << (through_worker ? " (worker)" : "");
      EXPECT_TRUE(info.exposure_curve.empty()) << c.what << (through_worker ? " (worker)" : "");
    }
    // What the camera itself keeps as the slot's name.
    std::string name;
    ASSERT_TRUE(camera->GetUVCExtCamera()->GetImageTemplateName(static_cast<signed char>(c.index), name)) << c.what << (through_worker ? " (worker)" : "");
    EXPECT_EQ(name, c.slot_name) << c.what << (through_worker ? " (worker)" : "");
    const auto kept = camera->GetTemplateInfos();
    // The map lists a slot only if the save was confirmed. For the unreadable table the device has
    // "4 Desk", the id is -1 and slot 4 must be absent from the map.
    EXPECT_EQ(kept.count(c.index), c.id == c.index ? 1u : 0u) << c.what << (through_worker ? " (worker)" : "");
    if (c.id == c.index) EXPECT_EQ(kept.at(c.index), QString::fromStdString(c.slot_name)) << c.what << (through_worker ? " (worker)" : "");
  }
}

TEST_F(CameraParamControllersSimTest, RecalledImageInfoSetsFocusOnlyWhenManual) {
  ImageParamController image;
  auto camera = Open();
  image.setCamera(camera);
  // Starting with autofocus on and position 3 means that recalling the manual record has to change
  // both values to be seen as working.
  camera->setAutoFocusChecked(true);
  camera->setManualFocusValue(3);
  ImageInfo manual;
  manual.enable_auto_focus = false;
  manual.manual_focus_value = 9;
  image.useImageInfo(manual);
  EXPECT_FALSE(camera->autoFocusChecked());
  EXPECT_DOUBLE_EQ(camera->manualFocusValue(), 9.0);

  // Position 4 matches neither record, so finding it afterwards proves that the automatic record's
  // 11 was ignored and that the 9 recalled before did not return.
  camera->setManualFocusValue(4);
  ImageInfo automatic;
  automatic.enable_auto_focus = true;
  automatic.manual_focus_value = 11;
  image.useImageInfo(automatic);
  EXPECT_TRUE(camera->autoFocusChecked());
  EXPECT_DOUBLE_EQ(camera->manualFocusValue(), 4.0);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));

  // The stored slot is applied only where the camera keeps templates, and
  // never for a record without one.
  ASSERT_EQ(image.addCurrentImageInfo(6, QStringLiteral("Desk")).image_template_id, 6);
  struct Case {
    bool templates;
    int id;
    int applied;
  };
  // Only the first case has both template support and a slot id; each of the other two takes one
  // of these conditions away and expects no write that applies a slot and no signal.
  for (const Case c : {Case{true, 6, 1}, Case{false, 6, 0}, Case{true, -1, 0}}) {
    camera->enableSupportImageTemplate(c.templates);
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
    cam_->ClearTranscript();
    QSignalSpy changed(&image, &ImageParamController::imageTemplateInfoChanged);
    ImageInfo recalled;
    recalled.image_template_id = c.id;
    image.useImageInfo(recalled);
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
    // An empty device queue does not mean that signals queued for this thread were delivered, so
    // events are processed before the spy is read.
    QCoreApplication::processEvents();
    int applies = 0;
    // This control also carries writes that do not apply a slot, so only those with 2 in byte 10
    // are counted, and byte 1 must then name slot 6. The length check comes first because byte 10
    // needs at least 11 bytes.
    for (const auto& set : Sets(cam_, sim::Unit::kXu2, 4)) {
      ASSERT_GE(set.size(), 11u);
      if (set[10] == 2) {
        EXPECT_EQ(set[1], 6);
        ++applies;
      }
    }
    EXPECT_EQ(applies, c.applied) << c.templates << " " << c.id;
    EXPECT_EQ(changed.count(), c.applied) << c.templates << " " << c.id;
  }
}

TEST_F(CameraParamControllersSimTest, DeletedImageInfoFreesTheSlotOnlyWhereTemplatesExist) {
  auto camera = Open();
  ImageTemplateInfo table;
  for (const bool templates : {true, false}) {
    ImageParamController image;
    // Support is switched on in both passes so that slot 5 is occupied each time. The pass that
    // then turns it off needs an occupied slot to show that the delete leaves it alone.
    camera->enableSupportImageTemplate(true);
    image.setCamera(camera);
    ASSERT_EQ(image.addCurrentImageInfo(5, QStringLiteral("Desk")).image_template_id, 5);
    ASSERT_TRUE(camera->GetUVCExtCamera()->GetImageTemplateInfo(table));
    // Bit n of the mask stands for slot n: slot 5 is bit 5, worth 32, and shifting right by five
    // brings it down to the lowest bit.
    ASSERT_TRUE((table.slot_mask >> 5) & 1u);
    camera->enableSupportImageTemplate(templates);
    cam_->ClearTranscript();
    QSignalSpy changed(&image, &ImageParamController::imageTemplateInfoChanged);
    image.deleteImageInfo(5);
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; })) << templates;
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), templates ? 1 : 0) << templates;
    ASSERT_TRUE(camera->GetUVCExtCamera()->GetImageTemplateInfo(table));
    // The table is read again from the device, so the bit shows what the delete did there and not
    // what the controller believes.
    EXPECT_EQ((table.slot_mask >> 5) & 1u, templates ? 0u : 1u) << templates;
  }
}

// The recalled curve reaches the camera a little over a second later, and
// only while the camera it was recalled on is still the active one.
TEST_F(CameraParamControllersSimTest, RecalledCurveIsAppliedAfterTheCameraSettled) {
  auto camera = Open();
  CameraCorv* active = camera.get();
  // The lambda refers to active itself, so assigning that variable later switches the camera the
  // spline manager sees without installing another source.
  Rureva::SplineManager::SetActiveCameraSource([&active]() -> Rureva::CurveCamera* { return active; });
  ImageParamController image;
  image.setCamera(camera);
  const std::vector<QPointF> before = Rureva::SplineManager::GetCurrentCurve(camera.get());
  ImageInfo info;
  info.exposure_curve = {QPointF(0, 0), QPointF(0.25, 0.5), QPointF(1, 1)};
  // If the camera already had the recalled curve, applying it could not be noticed, so the middle
  // point moves from (0.25, 0.5) to (0.5, 0.25).
  if (before == info.exposure_curve) info.exposure_curve[1] = QPointF(0.5, 0.25);
  QElapsedTimer clock;
  // Started before the recall, so the elapsed time covers the whole delay.
  clock.start();
  image.useImageInfo(info);
  // Reads the curve back from the camera and allows each coordinate to differ by up to 0.001
  // instead of asking for exact equality. The sizes are compared first, which keeps the index
  // valid in both lists.
  const auto applied = [&] {
    const auto now = Rureva::SplineManager::GetCurrentCurve(camera.get());
    if (now.size() != info.exposure_curve.size()) return false;
    for (size_t i = 0; i < now.size(); ++i) {
      if (std::abs(now[i].x() - info.exposure_curve[i].x()) > 1e-3 ||
          std::abs(now[i].y() - info.exposure_curve[i].y()) > 1e-3)
        return false;
    }
    return true;
  };
  // Checked straight after the recall: the curve must not have been applied within the call
  // itself.
  EXPECT_FALSE(applied());
  ASSERT_TRUE(WaitUntil(applied, 10000));
  EXPECT_GE(clock.elapsed(), 1000);
  // A switch before the curve is due leaves the new camera's curve alone.
  const std::vector<QPointF> kept = Rureva::SplineManager::GetCurrentCurve(camera.get());
  ImageInfo other;
  other.exposure_curve = {QPointF(0, 0), QPointF(0.75, 0.4), QPointF(1, 1)};
  image.useImageInfo(other);
  AddCamera(0x4C04, "VY2A000003");
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  ASSERT_EQ(list.size(), 2u);
  auto second = std::make_shared<CameraCorv>(list.at(1));
  second->Init();
  // Taken before the switch as the reference for the second camera, which must still have this
  // curve once the delay has run out.
  const std::vector<QPointF> second_before = Rureva::SplineManager::GetCurrentCurve(second.get());
  image.setCamera(second);
  // The controller and the spline manager learn of the active camera separately, so both are
  // switched while the second recalled curve is still waiting.
  active = second.get();
  QElapsedTimer wait;
  wait.start();
  // Nothing is supposed to happen here, so the condition looks at time alone: 1500 ms outlasts the
  // delay of a little over a second, and a curve sent by mistake would be in place by then.
  WaitUntil([&] { return wait.elapsed() > 1500; }, 5000);
  EXPECT_EQ(Rureva::SplineManager::GetCurrentCurve(second.get()), second_before);
  // The curve must not reach the camera it was recalled on either, since that one is no longer
  // active.
  EXPECT_EQ(Rureva::SplineManager::GetCurrentCurve(camera.get()), kept);
  // The source holds a reference to a local variable, so it is removed before that variable goes
  // out of scope.
  Rureva::SplineManager::SetActiveCameraSource(nullptr);
}

// Every operation of the PTZ controller reaches the camera it is bound to.
TEST_F(CameraParamControllersSimTest, PtzOperationsReachTheCamera) {
  std::vector<std::pair<QString, QVariantList>> events;
  Rureva::ShellHooks::SetEventReporter(
      [&events](const QString& op, const QVariantList& args) { events.emplace_back(op, args); });
  PtzController ptz;
  auto camera = Open();
  ptz.setCamera(camera);
  // settled waits until the camera has no request left, sent until the device has recorded at
  // least one write. The second says something about an operation only if the transcript was
  // cleared just before it.
  const auto settled = [&] { return WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }); };
  const auto sent = [&] { return WaitUntil([&] { return SetCount(cam_) > 0; }); };
  struct Case {
    const char* what;
    std::function<void()> act;
    // Tells whether the operation arrived: by the value read from the camera or controller where
    // the case has one to compare, otherwise by the mere presence of a write.
    std::function<bool()> reached;
  };
  // The cases share one camera and run in this order, which the zoom limits rely on: 1.0 + 0.5
  // gives 1.5, above 1.49, and 1.5 - 0.3 gives 1.2, below 1.21.
  const std::vector<Case> cases = {
      {"setHostPTZX", [&] { ptz.setHostPTZX(0.3); }, [&] { return std::abs(camera->hostPTZX() - 0.3) < 1e-9; }},
      {"setHostPTZY", [&] { ptz.setHostPTZY(0.7); }, [&] { return std::abs(camera->hostPTZY() - 0.7) < 1e-9; }},
      {"setHostPTZ", [&] { ptz.setHostPTZ(); }, sent},
      {"setPitch", [&] { ptz.setPitch(45.0); }, [&] { return WaitUntil([&] { return ptz.pitch() == 45.0; }); }},
      {"addZoom", [&] { ptz.addZoom(0.5); }, [&] { return WaitUntil([&] { return ptz.zoom() > 1.49; }); }},
      {"reduceZoom", [&] { ptz.reduceZoom(0.3); }, [&] { return WaitUntil([&] { return ptz.zoom() < 1.21; }); }},
      {"movePanTilt", [&] { ptz.movePanTilt(0.3, 0.0); }, sent},
      {"stop", [&] { ptz.movePanTilt(0.0, 0.0, false); }, sent},
      {"setPanTilt", [&] { ptz.setPanTilt(10L, 5L); }, sent},
      {"dragMovePanTilt", [&] { ptz.dragMovePanTilt(0.2, 0.1); }, sent},
      {"dragDropTransition", [&] { ptz.dragDropTransition(); }, sent},
      {"resetPTZ", [&] { ptz.resetPTZ(); }, sent},
  };
  for (const auto& c : cases) {
    // A write still under way from the previous case would pass for this one's, so the queue is
    // drained and the transcript cleared before each operation.
    ASSERT_TRUE(settled()) << c.what;
    QCoreApplication::processEvents();
    cam_->ClearTranscript();
    c.act();
    EXPECT_TRUE(c.reached()) << c.what;
  }
  ASSERT_TRUE(settled());
  // The desk-view tilt goes out as an adjustment; the joystick move as one
  // of the application.
  bool desk_view = false;
  bool joystick = false;
  for (const auto& e : events) {
    if (e.first == QLatin1String("ReportFinishDeskViewEvent")) {
      desk_view = true;
      // Fatal on purpose: the argument list is indexed right after, so a shorter one must end the
      // test here.
      ASSERT_EQ(e.second.size(), 3);
      EXPECT_EQ(e.second.at(1).toString(), QStringLiteral("adjustment"));
      // The 45 is the pitch set by the setPitch case above.
      EXPECT_EQ(e.second.at(2).toInt(), 45);
    }
    if (e.first == QLatin1String("ReportMoveJoystickEvent")) {
      joystick = true;
      ASSERT_EQ(e.second.size(), 2);
      EXPECT_FALSE(e.second.at(1).toBool());
    }
  }
  EXPECT_TRUE(desk_view);
  EXPECT_TRUE(joystick);

  // A stored position is taken from the camera and sent back to it.
  // The reset's moves can still be on their way to the camera: the stored
  // position is the camera's once the two agree.
  PTZInfo stored;
  EXPECT_TRUE(WaitUntil([&] {
    // Taken anew on each poll, because the position can still change while the reset is being
    // carried out. The camera's zoom is compared in hundredths, and rounding keeps a product such
    // as 1.2 * 100 from being cut to 119 if it falls slightly short of 120.
    stored = ptz.addCurrentPTZInfo(1, QStringLiteral("Desk"));
    return stored.zoom == static_cast<int64_t>(std::lround(camera->zoom() * 100));
  })) << stored.zoom;
  const PTZInfo updated = ptz.updateCurrentPTZInfo(1, QStringLiteral("Desk"));
  // With the camera at rest, updating the stored entry has to give the same zoom as adding it did.
  EXPECT_EQ(updated.zoom, stored.zoom);
  for (const bool flag : {false, true}) {
    ASSERT_TRUE(settled());
    cam_->ClearTranscript();
    ptz.usePTZInfo(stored, flag);
    // Either value of the flag must lead to at least one write, even though the camera already
    // stands at the stored position.
    EXPECT_TRUE(sent()) << flag;
  }
  ASSERT_TRUE(settled());
  // The reporter writes into the local events list, so it is removed before that list is
  // destroyed.
  Rureva::ShellHooks::SetEventReporter(nullptr);
}

}  // namespace
