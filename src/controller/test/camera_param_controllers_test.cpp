#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "camera/camera_corv.h"
#include "controller/camera_filter_info.h"
#include "controller/image_param_controller.h"
#include "controller/ptz_controller.h"
#include "controller_test_env.h"
#include "modules/spline/spline_manager.h"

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
}

class CameraParamControllersSimTest : public SimCameraTest {
 protected:
  std::shared_ptr<CameraCorv> Open() {
    cam_ = AddCamera(0x4C04, "VY2A000001");
    std::vector<UVCCameraInfo> list;
    bool has_virtual = false;
    uvc::GetUVCCameraList(list, has_virtual);
    EXPECT_EQ(list.size(), 1u);
    auto camera = std::make_shared<CameraCorv>(list.at(0));
    camera->Init();
    cam_->ClearTranscript();
    return camera;
  }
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
    QObject::connect(&ptz, s.second, &ptz, [&order, name] { order.push_back(name); });
  }
  ptz.setCamera(nullptr);
  EXPECT_TRUE(order.empty());
  auto camera = Open();
  ptz.setCamera(camera);
  EXPECT_EQ(order, (std::vector<std::string>{"zoom", "hostPTZX", "hostPTZY", "pitch", "roll", "enablePanTilt",
                                             "enableZoom"}));
  EXPECT_TRUE(ptz.enableZoom());
  // Zoom reaches the camera as hundredths, rounded to tens.
  ptz.setZoom(2.04);
  ASSERT_TRUE(WaitUntil([&] { return ptz.zoom() > 1.99; }));
  EXPECT_DOUBLE_EQ(ptz.zoom(), 2.0);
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
  const std::vector<Case> cases = {{0.99, true, 0.03, 1.0}, {0.01, false, 0.03, 0.0}, {0.5, true, 0.03, 0.53}};
  for (const auto& c : cases) {
    image.setBrightness(c.start);
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; })) << c.start;
    cam_->ClearTranscript();
    if (c.add) {
      image.addBrightness(c.step);
    } else {
      image.reduceBrightness(c.step);
    }
    EXPECT_NEAR(image.brightness(), c.expected, 1e-9) << c.start;
    EXPECT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; })) << c.start;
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
  QSignalSpy contrast(&image, &ImageParamController::contrastChanged);
  image.addContrast(0.1);
  ptz.addPanTilt(0.5, 0.5);
  QCoreApplication::processEvents();
  EXPECT_EQ(SetCount(cam_), 0);
  EXPECT_TRUE(cam_->Transcript().empty());
  EXPECT_EQ(contrast.count(), 0);
  EXPECT_DOUBLE_EQ(ptz.hostPTZX(), 0.5);
  EXPECT_FALSE(ptz.enablePanTilt());
}

// The image controller's change signals, as QML binds them.
std::vector<std::pair<std::string, void (ImageParamController::*)()>> ImageSignals() {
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
  QSignalSpy filter_flag(image.imageFilter(), &Rureva::ImgFilterManager::noUseFilterModeChanged);
  image.setCamera(nullptr);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(filter_flag.count(), 1);

  auto camera = Open();
  image.setCamera(camera);
  std::vector<std::string> expected;
  for (const auto& s : signal_list) expected.push_back(s.first);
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

TEST_F(CameraParamControllersSimTest, CurrentImageInfoNamesTheCameraSlot) {
  struct Case {
    const char* what;
    int index;
    bool templates;
    bool table_readable;
    int id;
    bool filled;  // curve and focus taken from the camera
    int signals_;
    std::string slot_name;
  };
  const std::vector<Case> cases = {
      {"slot saved", 2, true, true, 2, true, 1, "2 Desk"},
      {"no template support", 3, false, true, -1, true, 0, ""},
      {"table unreadable after saving", 4, true, false, -1, false, 0, "4 Desk"},
  };
  auto camera = Open();
  for (const auto& c : cases) {
    ImageParamController image;
    camera->enableSupportImageTemplate(c.templates);
    image.setCamera(camera);
    camera->setAutoFocusChecked(false);
    // A QML write of the focus position is truncated toward zero.
    ASSERT_TRUE(image.setProperty("manualFocusValue", 12.7)) << c.what;
    ASSERT_DOUBLE_EQ(camera->manualFocusValue(), 12.0) << c.what;
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; })) << c.what;
    if (!c.table_readable) {
      sim::Fault unreadable;
      unreadable.unit = static_cast<int>(sim::Unit::kXu2);
      unreadable.selector = 4;
      unreadable.request = sim::kGetCur;
      unreadable.count = -1;
      cam_->InjectFault(unreadable);
    }
    QSignalSpy templates(&image, &ImageParamController::imageTemplateInfoChanged);
    const ImageInfo info = image.addCurrentImageInfo(c.index, QStringLiteral("Desk"));
    cam_->ClearFaults();
    EXPECT_EQ(info.image_template_id, c.id) << c.what;
    EXPECT_FALSE(info.enable_hdr) << c.what;
    EXPECT_EQ(templates.count(), c.signals_) << c.what;
    if (c.filled) {
      EXPECT_FALSE(info.enable_auto_focus) << c.what;
      EXPECT_EQ(info.manual_focus_value, 12) << c.what;
      EXPECT_GE(info.exposure_curve.size(), 2u) << c.what;
      EXPECT_EQ(info.exposure_curve, Rureva::SplineManager::GetCurrentCurve(camera.get())) << c.what;
    } else {
      EXPECT_TRUE(info.enable_auto_focus) << c.what;
      EXPECT_EQ(info.manual_focus_value, 0) << c.what;
      EXPECT_TRUE(info.exposure_curve.empty()) << c.what;
    }
    // What the camera itself keeps as the slot's name.
    std::string name;
    ASSERT_TRUE(camera->GetUVCExtCamera()->GetImageTemplateName(static_cast<signed char>(c.index), name)) << c.what;
    EXPECT_EQ(name, c.slot_name) << c.what;
    const auto kept = camera->GetTemplateInfos();
    EXPECT_EQ(kept.count(c.index), c.id == c.index ? 1u : 0u) << c.what;
    if (c.id == c.index) EXPECT_EQ(kept.at(c.index), QString::fromStdString(c.slot_name)) << c.what;
  }
}

TEST_F(CameraParamControllersSimTest, RecalledImageInfoSetsFocusOnlyWhenManual) {
  ImageParamController image;
  auto camera = Open();
  image.setCamera(camera);
  camera->setAutoFocusChecked(true);
  camera->setManualFocusValue(3);
  ImageInfo manual;
  manual.enable_auto_focus = false;
  manual.manual_focus_value = 9;
  image.useImageInfo(manual);
  EXPECT_FALSE(camera->autoFocusChecked());
  EXPECT_DOUBLE_EQ(camera->manualFocusValue(), 9.0);

  camera->setManualFocusValue(4);
  ImageInfo automatic;
  automatic.enable_auto_focus = true;
  automatic.manual_focus_value = 11;
  image.useImageInfo(automatic);
  EXPECT_TRUE(camera->autoFocusChecked());
  EXPECT_DOUBLE_EQ(camera->manualFocusValue(), 4.0);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
}

}  // namespace
