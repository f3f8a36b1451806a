#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "camera/camera_corv.h"
#include "controller/image_param_controller.h"
#include "controller/ptz_controller.h"
#include "controller_test_env.h"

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

}  // namespace
