// The chroma-key colour picker with the installed matting model, on a
// frame of the simulated camera and on synthetic green and blue scenes;
// its results must reach the effect controller that owns it.

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/camera_corv.h"
#include "llog/log_capture.h"
#include "settings/app_settings.h"
#include "sim/sim_video.h"
#include "utilities/helper/color_picker.h"
#include "utilities/shell_hooks.h"
#include "vcc_test_env.h"
#include "virtual_camera_controller/virtual_camera_controller.h"

namespace {

using Rureva::ColorPicker;
using Rureva::VirtualCameraController;

std::string PickerTestModels() {
  if (const char* d = std::getenv("VEYRA_MODELS_DIR")) return d;
  if (const char* d = std::getenv("XDG_DATA_HOME_ORIGINAL")) return std::string(d) + "/veyra/models";
  return std::string(VEYRA_SOURCE_DIR) + "/build/src/Resources/models";
}

bool PickerModelsInstalled() {
  for (const char* v : {"0ab28862", "db991139"}) {
    if (!QFileInfo::exists(QString::fromStdString(PickerTestModels() + "/" + v + ".mlmodelc/model.onnx"))) {
      return false;
    }
  }
  return true;
}

// A backdrop of `screen` (B, G, R) with sensor noise and, when given, a
// portrait photograph over its middle.
cv::Mat ScreenScene(const cv::Scalar& screen, int w, int h, bool portrait) {
  cv::Mat frame(h, w, CV_8UC3, screen);
  cv::Mat noise(frame.size(), CV_16SC3);
  cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 4);
  cv::Mat wide;
  frame.convertTo(wide, CV_16SC3);
  wide += noise;
  wide.convertTo(frame, CV_8UC3);
  if (portrait) {
    cv::Mat photo = cv::imread(VEYRA_PORTRAIT_PHOTO, cv::IMREAD_COLOR);
    if (!photo.empty()) {
      const int side = std::min(w, h);
      cv::resize(photo, photo, cv::Size(side * 3 / 4, side * 3 / 4), 0, 0, cv::INTER_AREA);
      photo.copyTo(frame(cv::Rect((w - photo.cols) / 2, h - photo.rows, photo.cols, photo.rows)));
    }
  }
  return frame;
}

// OpenCV's hue (0..180) of an RGB colour.
int HueOf(const QColor& c) {
  cv::Mat px(1, 1, CV_8UC3, cv::Scalar(c.blue(), c.green(), c.red()));
  cv::Mat hsv;
  cv::cvtColor(px, hsv, cv::COLOR_BGR2HSV);
  return hsv.at<cv::Vec3b>(0, 0)[0];
}

class ColorPickerTest : public vcctest::SimCameraFixture {
 protected:
  void SetUp() override {
    SimCameraFixture::SetUp();
    if (!PickerModelsInstalled()) GTEST_FAIL() << "no installed matting models in " << PickerTestModels();
    Rureva::AppSettings::Singleton()->setFirstTimeChromaKey(false);
    rec_ = std::make_unique<vcctest::ControlRecorder>();
    controller_ = std::make_unique<VirtualCameraController>();
    camera_ = OpenCamera(0x4C04, "VY4C04PICK" + std::to_string(++count_));
    controller_->setCamera(camera_);
    // Chroma key in use: replacement with a picture, then the key on.
    const QString picture = QString::fromStdString(vcctest::VccTestRoot()) + "/picker-bg.png";
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::gray);
    image.save(picture);
    controller_->backgroundReplace(true, 15, picture);
    controller_->setChromaKeyEnabled(true);
    ColorPicker* picker = controller_->colorPicker();
    picker->SetModelLocator([](const std::string& v) { return PickerTestModels() + "/" + v + ".mlmodelc"; });
    picker->SetPauseSettleMs(0);
    picker->SetFrameSource([this](cv::Mat& out) { out = frame_.clone(); });
    picker->SetPersonQuery([this] { return person_; });
    // The key-colour choices as the analytics reporter receives them.
    Rureva::ShellHooks::SetEventReporter([this](const QString& operation, const QVariantList& args) {
      if (operation != QLatin1String("ReportGreenScreenColorSelectEvent")) return;
      QStringList texts;
      for (const QVariant& arg : args) texts << arg.toString();
      colour_events_ << texts.join(' ');
    });
  }
  void TearDown() override {
    Rureva::ShellHooks::SetEventReporter(nullptr);
    controller_.reset();
    rec_.reset();
    SimCameraFixture::TearDown();
  }
  bool PickAndWait(bool automatic, const QColor& color = QColor()) {
    ColorPicker* picker = controller_->colorPicker();
    QSignalSpy finished(picker, &ColorPicker::pickFinished);
    if (automatic) {
      picker->autoPickColor();
    } else {
      picker->choosePickColor(color, false);
    }
    return vcctest::VccWaitUntil([&] { return finished.count() > 0; }, 300000);
  }

  std::unique_ptr<vcctest::ControlRecorder> rec_;
  std::unique_ptr<VirtualCameraController> controller_;
  std::shared_ptr<Rureva::CameraCorv> camera_;
  cv::Mat frame_;
  bool person_ = false;
  QStringList colour_events_;
  static int count_;
};
int ColorPickerTest::count_ = 0;

// A screen of one colour with sensor noise and nobody in front of it: the
// picked colour is the screen's, every pixel lies within the smallest
// target distance of it and none in the protected area, so the first
// similarity probe (50) removes the whole frame and the search ends at
// 50 - 7; with nothing to protect every smoothness is accepted and the scan
// runs to 100. Above 70 an automatic pick of a green or blue screen falls
// back to that screen's pure colour and its defaults: (0, 255, 0) with 77
// and 9, (0, 0, 255) with 33 and 8. Spill and edge enhancement are 30 and
// 20. With a person in front of a blue screen the picked colour is kept.
TEST_F(ColorPickerTest, GreenAndBlueScreensGiveAKeyColourOfTheirHueAndTunedValues) {
  struct Case {
    const char* name;
    cv::Scalar screen;  // B, G, R
    bool person;
    int hue_low;
    int hue_high;
    QColor key;  // invalid: only the hue is known
    int similarity, smoothness;
    int width = 640;
  };
  // A frame 650 wide has rows shorter than the tuner's buffer rows (which
  // start on 64-byte boundaries): the tuner must see the same picture.
  for (const Case& c : {Case{"green", cv::Scalar(60, 180, 40), false, 60, 60, QColor(0, 255, 0), 77, 9},
                        Case{"green, padded rows", cv::Scalar(60, 180, 40), false, 60, 60, QColor(0, 255, 0), 77, 9, 650},
                        Case{"blue", cv::Scalar(200, 70, 20), false, 120, 120, QColor(0, 0, 255), 33, 8},
                        Case{"blue with a person", cv::Scalar(200, 70, 20), true, 100, 125, QColor(), -1, -1}}) {
    vcctest::ControlRecorder& rec = *rec_;
    rec.Clear();
    colour_events_.clear();
    frame_ = ScreenScene(c.screen, c.width, 360, c.person);
    person_ = c.person;
    ASSERT_TRUE(PickAndWait(true)) << c.name;
    const QColor key = controller_->keyColor();
    ASSERT_TRUE(key.isValid()) << c.name;
    // The applied colour is reported once, as the automatic choice.
    const QString type = key == QColor(0, 255, 0) ? "green" : key == QColor(0, 0, 255) ? "blue" : "custom";
    EXPECT_EQ(colour_events_, QStringList{QStringLiteral("%1 %2,%3,%4 auto")
                                              .arg(type)
                                              .arg(key.red())
                                              .arg(key.green())
                                              .arg(key.blue())})
        << c.name;
    EXPECT_GE(HueOf(key), c.hue_low) << c.name << " " << key.name().toStdString();
    EXPECT_LE(HueOf(key), c.hue_high) << c.name << " " << key.name().toStdString();
    const QStringList sent = rec.Decoded();
    EXPECT_TRUE(sent.contains("USE_CHROMA_KEY CHROMA_KEY_COLOR " + key.name() + " -")) << sent.join("\n").toStdString();
    if (c.key.isValid()) {
      EXPECT_EQ(key, c.key) << c.name << " " << key.name().toStdString();
      EXPECT_EQ(controller_->similarity(), c.similarity) << c.name;
      EXPECT_EQ(controller_->smoothness(), c.smoothness) << c.name;
    } else {
      // The picked colour is kept: a blend of the screen's colour bins,
      // each named by its lowest value, so at or a little below the screen.
      const int screen[3] = {static_cast<int>(c.screen[2]), static_cast<int>(c.screen[1]),
                             static_cast<int>(c.screen[0])};
      const int picked[3] = {key.red(), key.green(), key.blue()};
      for (int i = 0; i < 3; ++i) {
        EXPECT_LE(picked[i], screen[i]) << c.name << " " << key.name().toStdString();
        EXPECT_GE(picked[i], screen[i] - 10) << c.name << " " << key.name().toStdString();
      }
      EXPECT_LE(controller_->similarity(), 100) << c.name;
      EXPECT_LE(controller_->smoothness(), 100) << c.name;
    }
    EXPECT_EQ(controller_->spill(), 30) << c.name;
    EXPECT_EQ(controller_->edgeEnhancement(), 20) << c.name;
    // The tuned values are in force and saved.
    EXPECT_EQ(controller_->params()->keyColor, key);
  }
  EXPECT_EQ(controller_->colorPicker()->LoadedModelVersion(), "db991139");
}

TEST_F(ColorPickerTest, AFrameOfTheSimulatedCameraGivesItsMostCommonColour) {
  ASSERT_FALSE(cams_.empty());
  cv::Mat bgra(720, 1280, CV_8UC4);
  sim::RenderScene(sim::PoseOf(*cams_.front()), bgra.cols, bgra.rows, 1, bgra.data, bgra.step);
  cv::cvtColor(bgra, frame_, cv::COLOR_BGRA2BGR);
  vcctest::ControlRecorder& rec = *rec_;
  rec.Clear();
  ASSERT_TRUE(PickAndWait(true));
  const QColor key = controller_->keyColor();
  ASSERT_TRUE(key.isValid());
  // A key colour covers a good share of the frame (counted by OpenCV).
  cv::Mat near;
  const cv::Scalar k(key.blue(), key.green(), key.red());
  cv::inRange(frame_, k - cv::Scalar::all(40), k + cv::Scalar::all(40), near);
  EXPECT_GT(cv::countNonZero(near), frame_.total() / 20) << key.name().toStdString();
  EXPECT_TRUE(rec.Decoded().contains("USE_CHROMA_KEY CHROMA_KEY_COLOR " + key.name() + " -"));
}

TEST_F(ColorPickerTest, AChosenColourIsAppliedBeforeTuningAndOrientationPicksTheModel) {
  frame_ = ScreenScene(cv::Scalar(60, 180, 40), 360, 640, false);  // taller than wide
  // A chosen colour leaves manual picking as it was; an automatic pick
  // switches it off before its worker starts.
  controller_->setEnableManualColorPicking(true);
  ASSERT_TRUE(PickAndWait(false, QColor(10, 170, 70)));
  EXPECT_TRUE(controller_->enableManualColorPicking());
  EXPECT_EQ(controller_->keyColor(), QColor(10, 170, 70));
  EXPECT_EQ(colour_events_, QStringList{"custom 10,170,70 pipette"});
  EXPECT_EQ(controller_->colorPicker()->LoadedModelVersion(), "0ab28862");
  // A square frame counts as landscape; each change of orientation loads
  // the other model again.
  for (const auto& size : {std::make_pair(480, 480), std::make_pair(360, 640), std::make_pair(640, 360)}) {
    frame_ = ScreenScene(cv::Scalar(60, 180, 40), size.first, size.second, false);
    ASSERT_TRUE(PickAndWait(false, QColor(10, 170, 70)));
    EXPECT_EQ(controller_->colorPicker()->LoadedModelVersion(), size.second > size.first ? "0ab28862" : "db991139")
        << size.first << "x" << size.second;
  }

  // Meant for an overlay: only the signal, no pick.
  controller_->setColorPickPurpose(VirtualCameraController::Overlay);
  QSignalSpy overlay(controller_->colorPicker(), &ColorPicker::overlayColorPicked);
  controller_->colorPicker()->choosePickColor(QColor(1, 2, 3));
  EXPECT_EQ(overlay.count(), 1);
  EXPECT_FALSE(controller_->colorPicker()->picking());
}

// The effect controller's properties are bound to the interface: the
// pick's results reach them on the application's thread, never on the
// worker's, whichever path produced them.
TEST_F(ColorPickerTest, ResultsReachTheControllerOnTheApplicationsThread) {
  QThread* const app = QCoreApplication::instance()->thread();
  QStringList off_thread;
  auto watch = [&](const char* name) {
    return [&off_thread, app, name] {
      if (QThread::currentThread() != app) off_thread << name;
    };
  };
  QObject::connect(controller_.get(), &VirtualCameraController::keyColorChanged, controller_.get(),
                   watch("keyColor"), Qt::DirectConnection);
  QObject::connect(controller_.get(), &VirtualCameraController::similarityChanged, controller_.get(),
                   watch("similarity"), Qt::DirectConnection);
  QObject::connect(controller_.get(), &VirtualCameraController::edgeEnhancementChanged, controller_.get(),
                   watch("edgeEnhancement"), Qt::DirectConnection);
  QSignalSpy key(controller_.get(), &VirtualCameraController::keyColorChanged);
  QSignalSpy edge(controller_.get(), &VirtualCameraController::edgeEnhancementChanged);
  frame_ = ScreenScene(cv::Scalar(40, 200, 30), 640, 360, false);
  controller_->setEdgeEnhancement(0, false);
  ASSERT_TRUE(PickAndWait(true));
  ASSERT_TRUE(PickAndWait(false, QColor(12, 160, 80)));
  EXPECT_GE(key.count(), 2);
  EXPECT_GE(edge.count(), 1);
  EXPECT_TRUE(off_thread.isEmpty()) << off_thread.join(' ').toStdString();
}

// Without a model file, or with one that does not open, a pick ends before
// any result and keeps nothing; the next pick looks for the model again.
TEST_F(ColorPickerTest, AMissingOrBrokenModelEndsThePickAndTheNextPickTriesAgain) {
  frame_ = ScreenScene(cv::Scalar(60, 180, 40), 640, 360, false);
  ColorPicker* picker = controller_->colorPicker();
  const QColor before = controller_->keyColor();
  const std::string root = vcctest::VccTestRoot();
  {
    picker->SetModelLocator([root](const std::string& v) { return root + "/no-models/" + v + ".mlmodelc"; });
    crv::testing::LogCapture log;
    ASSERT_TRUE(PickAndWait(true));
    EXPECT_TRUE(log.ContainsError("model file is not exist")) << log.Text();
    EXPECT_TRUE(log.ContainsError("failed to create segmentor!")) << log.Text();
    EXPECT_FALSE(picker->HasComponents());
    EXPECT_EQ(controller_->keyColor(), before);
    EXPECT_TRUE(colour_events_.isEmpty());
  }
  {
    // The landscape model's folder exists but holds no model.
    const std::string broken = root + "/broken-models";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(broken + "/db991139.mlmodelc")));
    picker->SetModelLocator([broken](const std::string& v) { return broken + "/" + v + ".mlmodelc"; });
    crv::testing::LogCapture log;
    ASSERT_TRUE(PickAndWait(true));
    EXPECT_FALSE(log.Contains("model file is not exist")) << log.Text();
    EXPECT_TRUE(log.ContainsError("failed to create segmentor!")) << log.Text();
    EXPECT_FALSE(picker->HasComponents());
    EXPECT_EQ(controller_->keyColor(), before);
    EXPECT_TRUE(colour_events_.isEmpty());
  }
  picker->SetModelLocator([](const std::string& v) { return PickerTestModels() + "/" + v + ".mlmodelc"; });
  ASSERT_TRUE(PickAndWait(true));
  EXPECT_TRUE(picker->HasComponents());
  EXPECT_EQ(picker->LoadedModelVersion(), "db991139");
  EXPECT_EQ(colour_events_.size(), 1) << colour_events_.join('\n').toStdString();
}

TEST_F(ColorPickerTest, ResultsWaitForChromaKeyInUse) {
  controller_->setChromaKeyEnabled(false);
  const QColor before = controller_->keyColor();
  frame_ = ScreenScene(cv::Scalar(200, 70, 20), 640, 360, false);
  controller_->setEnableManualColorPicking(true);
  ASSERT_TRUE(PickAndWait(true));
  EXPECT_FALSE(controller_->enableManualColorPicking());
  EXPECT_EQ(controller_->keyColor(), before);
  EXPECT_TRUE(colour_events_.isEmpty()) << colour_events_.join('\n').toStdString();
}

// Only a request that paused the effect waits for it to settle: with a
// settle time far beyond the wait below, a chosen colour without a pause is
// still applied.
TEST_F(ColorPickerTest, AChosenColourWithoutAPauseDoesNotWaitForTheEffectToSettle) {
  ColorPicker* picker = controller_->colorPicker();
  picker->SetPauseSettleMs(600000);
  frame_ = ScreenScene(cv::Scalar(60, 180, 40), 640, 360, false);
  QSignalSpy finished(picker, &ColorPicker::pickFinished);
  picker->choosePickColor(QColor(10, 200, 30), false);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return finished.count() > 0; }, 60000));
  EXPECT_EQ(controller_->keyColor(), QColor(10, 200, 30));
}

// A pick that paused the effect waits 500 ms for it to settle before it
// takes the frame; one that did not takes it at once.
TEST_F(ColorPickerTest, APausedPickWaitsHalfASecondBeforeItTakesTheFrame) {
  ColorPicker picker(nullptr);
  picker.setCamera(camera_);
  std::atomic<int> slept{0};
  std::atomic<int> slept_at_grab{-1};
  picker.SetSleeper([&](int ms) { slept += ms; });
  picker.SetFrameSource([&](cv::Mat& out) {
    slept_at_grab = slept.load();
    out.release();
  });
  struct Case {
    bool automatic;
    bool pause;
    int settle_ms;
  };
  for (const Case& c : {Case{true, true, 500}, Case{false, true, 500}, Case{false, false, 0}}) {
    slept = 0;
    slept_at_grab = -1;
    QSignalSpy finished(&picker, &ColorPicker::pickFinished);
    if (c.automatic) {
      picker.autoPickColor();
    } else {
      picker.choosePickColor(QColor(10, 200, 30), c.pause);
    }
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return finished.count() > 0; }, 60000));
    EXPECT_EQ(slept_at_grab.load(), c.settle_ms) << c.automatic << c.pause;
    EXPECT_EQ(slept.load(), c.settle_ms) << c.automatic << c.pause;
  }

  // Left to itself the worker really sleeps: a sleep never ends early, so
  // the frame cannot be taken sooner than half a second after the request.
  ColorPicker sleeping(nullptr);
  sleeping.setCamera(camera_);
  std::atomic<int64_t> grab_after_ms{-1};
  const auto asked = std::chrono::steady_clock::now();
  sleeping.SetFrameSource([&](cv::Mat& out) {
    grab_after_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    out.release();
  });
  QSignalSpy finished(&sleeping, &ColorPicker::pickFinished);
  sleeping.autoPickColor();
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return finished.count() > 0; }, 60000));
  EXPECT_GE(grab_after_ms.load(), 500);
}

TEST_F(ColorPickerTest, DestroyDuringAPickIsDeferredAndTheWorkerNeverOutlivesThePicker) {
  frame_ = ScreenScene(cv::Scalar(60, 180, 40), 640, 360, false);
  ASSERT_TRUE(PickAndWait(true));
  ColorPicker* picker = controller_->colorPicker();
  EXPECT_TRUE(picker->HasComponents());
  QSignalSpy finished(picker, &ColorPicker::pickFinished);
  picker->autoPickColor();
  ASSERT_TRUE(picker->picking());
  picker->autoPickColor();  // dropped while one runs
  picker->destroyAll();
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return finished.count() > 0; }, 300000));
  EXPECT_FALSE(picker->HasComponents());
  EXPECT_EQ(finished.count(), 1);

  // Destroying the owner while a pick waits for the effect to pause ends
  // the wait and the pick at once: no frame is taken (a destructor that
  // waited out the pause would outlast the test's time limit).
  int grabs = 0;
  picker->SetFrameSource([this, &grabs](cv::Mat& out) {
    ++grabs;
    out = frame_.clone();
  });
  picker->SetPauseSettleMs(600000);
  picker->autoPickColor();
  ASSERT_TRUE(picker->picking());
  controller_.reset();
  EXPECT_EQ(grabs, 0);
  QCoreApplication::processEvents();
}

TEST_F(ColorPickerTest, ManualSampleReadsOnePixel) {
  frame_ = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
  frame_.at<cv::Vec3b>(1077, 1917) = cv::Vec3b(30, 200, 12);
  ColorPicker* picker = controller_->colorPicker();
  QSignalSpy picked(picker, &ColorPicker::mouseColorPicked);
  picker->munalPickColor(640, 10, 640, 360);
  EXPECT_EQ(picked.count(), 0);
  picker->munalPickColor(639, 359, 640, 360);
  ASSERT_EQ(picked.count(), 1);
  EXPECT_EQ(picked.at(0).at(0).value<QColor>().name(), "#0cc81e");
  EXPECT_EQ(picked.at(0).at(0).value<QColor>().alpha(), 255);

  // The image point is the video point scaled and truncated; the edges of
  // the video are inside, one step past them is not.
  struct Point {
    int x, y;
    int column, row;  // -1: no signal
  };
  for (const Point& p : {Point{0, 0, 0, 0}, Point{0, 359, 0, 1077}, Point{639, 0, 1917, 0}, Point{1, 1, 3, 3},
                         Point{213, 120, 639, 360}, Point{-1, 10, -1, -1}, Point{10, -1, -1, -1},
                         Point{10, 360, -1, -1}}) {
    frame_ = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
    if (p.column >= 0) frame_.at<cv::Vec3b>(p.row, p.column) = cv::Vec3b(7, 8, 9);
    picked.clear();
    crv::testing::LogCapture log;
    picker->munalPickColor(p.x, p.y, 640, 360);
    if (p.column < 0) {
      EXPECT_EQ(picked.count(), 0) << p.x << "," << p.y;
      // Either coordinate alone past an edge counts as outside the video.
      EXPECT_TRUE(log.Contains("Relative position outside video region, using screen capture"))
          << p.x << "," << p.y;
      continue;
    }
    ASSERT_EQ(picked.count(), 1) << p.x << "," << p.y;
    EXPECT_EQ(picked.at(0).at(0).value<QColor>().name(), "#090807") << p.x << "," << p.y;
  }
}

}  // namespace
