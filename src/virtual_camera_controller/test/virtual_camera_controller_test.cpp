// The effect controller driven the way its pages drive it (QML property
// writes and invokables), judged by the control messages as Python's
// protobuf runtime decodes them and by the saved records file.

#include <functional>
#include <tuple>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <opencv2/core.hpp>

#include "appkit/appkit.h"
#include "camera/camera_corv.h"
#include "controller/controller_services.h"
#include "llog/log_capture.h"
#include "settings/app_settings.h"
#include "utilities/helper/color_picker.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"
#include "vcc_test_env.h"
#include "virtual_camera_controller/camera_beauty_info.h"
#include "virtual_camera_controller/camera_beauty_template_info.h"
#include "virtual_camera_controller/overlay_controller.h"
#include "virtual_camera_controller/virtual_camera_controller.h"
#include "virtualcameraclient/virtual_cam_install_controller.h"
#include "virtualcameraclient/virtualcam_param_settings.h"

namespace {

using Rureva::VirtualCameraController;
using vcctest::ControlRecorder;

// The record of `serial` in the saved file, read back from disk.
QJsonObject SavedRecord(const QString& serial) {
  QFile file(vcctest::ParamsFilePath());
  if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
  for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).array()) {
    if (v.toObject().value("sn").toString() == serial) return v.toObject();
  }
  return QJsonObject();
}

QString WriteImage(const QString& path, int w = 64, int h = 36) {
  QDir().mkpath(QFileInfo(path).path());
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  image.save(path);
  return path;
}

class VirtualCameraControllerTest : public vcctest::SimCameraFixture {
 protected:
  void SetUp() override {
    SimCameraFixture::SetUp();
    media_ = QString::fromStdString(vcctest::VccTestRoot()) + "/media/" +
             QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
    QDir().mkpath(media_);
    Rureva::AppSettings::Singleton()->setFirstTimeChromaKey(false);
    controller_ = std::make_unique<VirtualCameraController>();
    VirtualCameraController::PreviewQueries queries;
    queries.is4k = [this] { return is4k_; };
    queries.is_virtual = [this] { return virtual_shown_; };
    queries.is_vertical_resolution = [this] { return vertical_; };
    queries.set_virtual = [this](bool on, bool) { virtual_shown_ = on; };
    controller_->SetPreviewQueries(queries);
  }
  void TearDown() override {
    controller_.reset();
    SimCameraFixture::TearDown();
  }
  void Set(const char* property, const QVariant& value) { ASSERT_TRUE(controller_->setProperty(property, value)); }
  QVariant Get(const char* property) const { return controller_->property(property); }

  std::unique_ptr<VirtualCameraController> controller_;
  QString media_;
  bool is4k_ = false;
  bool virtual_shown_ = false;
  bool vertical_ = false;
};

TEST_F(VirtualCameraControllerTest, UnboundReadsTheFallbacksAndABoundCameraItsRecordsDefaults) {
  ControlRecorder rec;
  EXPECT_EQ(Get("similarity").toInt(), 40);
  EXPECT_EQ(Get("blurRadiusGPU").toInt(), 60);
  EXPECT_EQ(Get("keyColor").value<QColor>(), QColor(0, 255, 0));
  EXPECT_TRUE(Get("useVirtualParam").toBool());
  Set("blurRadius", 30);  // no record: nothing stored, nothing sent
  EXPECT_EQ(rec.size(), 0u);

  auto camera = OpenCamera(0x4C04, "VY4C04UNBOUND");
  controller_->setCamera(camera);
  EXPECT_EQ(Get("similarity").toInt(), 77);
  EXPECT_EQ(Get("blurRadiusGPU").toInt(), 50);
  EXPECT_TRUE(Get("supportBeauty").toBool());
  // Neither blur nor replacement stored: the normal mode is sent twice.
  EXPECT_EQ(rec.DecodedEffects(), QStringList({"USE_NORMAL None - -", "USE_NORMAL None - -"}));
  // The bound camera's makeup and template are switched off as well.
  EXPECT_EQ(rec.Decoded().mid(0, 2), QStringList({"USE_BYTEDANCE_TEMEPLATE None  0", "USE_BYTEDANCE_EFFECT None  0"}));
}

TEST_F(VirtualCameraControllerTest, FirstGenerationCameraHasNoChromaKeyNorBeauty) {
  ControlRecorder rec;
  controller_->setCamera(OpenCamera(0x4C01, "VY4C01FIRST"));
  EXPECT_FALSE(Get("supportChromaKey").toBool());
  EXPECT_FALSE(Get("supportBeauty").toBool());
  EXPECT_FALSE(controller_->installController()->supportVirtualCamera());
}

// The installation page learns from each binding whether this computer and
// camera can have the virtual camera and whether it is installed; an
// installed one clears the note that the user removed it.
TEST_F(VirtualCameraControllerTest, BindingTellsTheInstallationWhetherTheVirtualCameraIsPossibleAndPresent) {
  struct Case {
    const char* serial;
    uint16_t pid;
    bool computer_supports;
    bool installed;
    bool want_supported;
    bool want_uninstall_note;
  };
  const std::vector<Case> cases = {
      {"VY4C04INS1", 0x4C04, true, true, true, false},
      {"VY4C04INS2", 0x4C04, false, false, false, true},
      {"VY4C01INS3", 0x4C01, true, true, false, false},
      {"VY4C04INS4", 0x4C04, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    Rureva::ControllerServices::Get().virtual_camera_supported = [&c] { return c.computer_supports; };
    Rureva::ShellHooks::SetHasVirtualCamera([&c] { return c.installed; });
    Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
    controller_->setCamera(OpenCamera(c.pid, c.serial));
    EXPECT_EQ(controller_->installController()->supportVirtualCamera(), c.want_supported);
    EXPECT_EQ(Rureva::AppSettings::Singleton()->userUnInstallVirtualCamera(), c.want_uninstall_note);
    // With the note set the system is not asked; without it, it is.
    EXPECT_EQ(controller_->SyncHasVirtualCamera(), c.want_uninstall_note || c.installed);
  }
  Rureva::ControllerServices::Get().virtual_camera_supported = nullptr;
  Rureva::ShellHooks::SetHasVirtualCamera(nullptr);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
}

TEST_F(VirtualCameraControllerTest, BlurPageControlsSendTheirMessagesAndSaveTheRecord) {
  ControlRecorder rec;
  auto camera = OpenCamera(0x4C04, "VY4C04BLUR");
  controller_->setCamera(camera);
  rec.Clear();
  QSignalSpy preset_cancel(camera.get(), &Rureva::CameraCorv::presetSceneCancelSelected);

  // The blur page's sequence: flags, then the mode, then the switch.
  Set("isBlurred", true);
  Set("isBackReplace", false);
  Set("blurredMode", 2);
  ASSERT_TRUE(QMetaObject::invokeMethod(controller_.get(), "setEnableBlurred", Q_ARG(bool, true)));
  Set("blurRadiusPro", 40);
  Set("blurRadiusPro", 40);  // unchanged: nothing sent
  Set("blurredMode", 0);
  Set("blurRadius", 25);
  Set("blurRadiusGPU", 70);
  ASSERT_TRUE(QMetaObject::invokeMethod(controller_.get(), "enableSpot", Q_ARG(bool, true)));
  ASSERT_TRUE(QMetaObject::invokeMethod(controller_.get(), "enableSpot", Q_ARG(bool, true)));
  Set("blurredMode", 7);
  EXPECT_EQ(rec.Decoded(), QStringList({
                               "USE_BACKGROUND_BLUR CHANGE_BOKEH_MODE 2 60",
                               "USE_BACKGROUND_BLUR ADJUST_BLUR_RADIUS 40 -",
                               "USE_BACKGROUND_BLUR CHANGE_BOKEH_MODE 0 60",
                               "USE_BACKGROUND_BLUR ADJUST_BLUR_RADIUS 25 -",
                               "USE_BACKGROUND_BLUR ADJUST_BLUR_RADIUS 70 -",
                               "USE_BACKGROUND_BLUR ENABLE_SPOT 1 -",
                               "USE_BACKGROUND_BLUR ENABLE_SPOT 1 -",
                               "USE_BACKGROUND_BLUR CHANGE_BOKEH_MODE 7 1",
                           }));
  // User changes deselect the preset scene; the GPU radius and spot never do.
  EXPECT_EQ(preset_cancel.count(), 5);
  const QJsonObject saved = SavedRecord("VY4C04BLUR");
  EXPECT_TRUE(saved.value("enable_bokeh").toBool());
  EXPECT_FALSE(saved.value("use_virtual_param").toBool());
  EXPECT_EQ(saved.value("blur_mode").toInt(), 7);
  EXPECT_EQ(saved.value("blur_radius").toInt(), 25);
  EXPECT_EQ(saved.value("blur_radius_pro").toInt(), 40);
  EXPECT_EQ(saved.value("blur_radius_gpu").toInt(), 70);
  EXPECT_TRUE(saved.value("enable_spot").toBool());

  rec.Clear();
  ASSERT_TRUE(QMetaObject::invokeMethod(controller_.get(), "setEnableBlurred", Q_ARG(bool, false)));
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_NORMAL None - -"}));
  EXPECT_FALSE(SavedRecord("VY4C04BLUR").value("enable_bokeh").toBool());
}

TEST_F(VirtualCameraControllerTest, FailedSendsKeepBlurValuesButNotChromaKeyValues) {
  ControlRecorder rec;
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04FAIL"));
  rec.SetFailing(true);
  QSignalSpy radius(controller_.get(), &VirtualCameraController::blurRadiusChanged);
  Set("blurRadius", 30);
  EXPECT_EQ(Get("blurRadius").toInt(), 30);
  EXPECT_EQ(SavedRecord("VY4C04FAIL").value("blur_radius").toInt(), 30);
  EXPECT_EQ(radius.count(), 1);
  Set("similarity", 30);
  EXPECT_EQ(Get("similarity").toInt(), 77);
  Set("keyColor", QColor(0, 0, 255));
  EXPECT_EQ(Get("keyColor").value<QColor>(), QColor(0, 255, 0));

  // Each sender says once that its message was not delivered, at its
  // level, and says nothing when it was.
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* text;
    bool error;
  };
  const QString picture = WriteImage(media_ + "/fail.png");
  const std::vector<Case> cases = {
      {"replacement on", [&] { controller_->backgroundReplace(true, 20, picture); }, "background replace error!", true},
      {"replacement off", [&] { controller_->backgroundReplace(false); }, "background replace error!", true},
      {"blur off", [&] { controller_->setEnableBlurred(false); }, "background replace error!", true},
      {"similarity", [&] { Set("similarity", 31); }, "setSimilarity error!", false},
      {"blur mode", [&] { Set("blurredMode", 2); }, "background replace error!", true},
      {"pro radius", [&] { Set("blurRadiusPro", 44); }, "background replace error!", true},
      {"GPU radius", [&] { Set("blurRadiusGPU", 45); }, "background replace error!", true},
      {"spot", [&] { controller_->enableSpot(true); }, "background replace error!", true},
      {"smoothness", [&] { Set("smoothness", 3); }, "setSmoothness error!", false},
      {"spill", [&] { Set("spill", 4); }, "setSpill error!", false},
      {"edge", [&] { Set("edgeEnhancement", 5); }, "setEdgeEnhancement error!", false},
      {"key colour", [&] { Set("keyColor", QColor(0, 0, 255)); }, "setKeyColor error!", false},
      {"pause", [&] { controller_->PauseApplyEffect(); }, "PauseApplyEffect error!", true},
  };
  for (const bool failing : {true, false}) {
    rec.SetFailing(failing);
    for (const Case& c : cases) {
      const crv::testing::LogCapture log;
      c.act();
      if (!failing) {
        EXPECT_FALSE(log.Contains(c.text)) << c.what << "\n" << log.Text();
      } else if (c.error) {
        EXPECT_TRUE(log.ContainsError(c.text)) << c.what << "\n" << log.Text();
      } else {
        EXPECT_TRUE(log.Contains(c.text)) << c.what << "\n" << log.Text();
        EXPECT_FALSE(log.ContainsError(c.text)) << c.what << ": a warning";
      }
    }
  }
  // A keying value equal to the one in force is not sent again.
  rec.Clear();
  Set("smoothness", 3);
  Set("spill", 4);
  EXPECT_EQ(rec.DecodedEffects(), QStringList());
}

TEST_F(VirtualCameraControllerTest, BackgroundReplacementSendsTheMediaOfItsKind) {
  ControlRecorder rec;
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04REPL"));
  const QString image = WriteImage(media_ + "/beach.png");
  const QString video = media_ + "/clip.MOV";
  QFile(image).copy(video);  // the kind follows the name; the file only has to exist
  const QString avi = media_ + "/clip.avi", mp4 = media_ + "/clip.Mp4";
  QFile(image).copy(avi);
  QFile(image).copy(mp4);
  rec.Clear();
  struct Case {
    bool on;
    int id;
    QString path;
    QString message;
    bool replace_after;
    const char* kind;  // the media kind stored for a replacement, null when it is off
  };
  const std::vector<Case> cases = {
      {true, 16, image, "USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + image + " -", true, "image"},
      {true, 19, avi, "USE_BACKGROUND_REPLACE_VIDEO IMAGE_VIDEO_PATH " + avi + " -", true, "video"},
      {true, 20, mp4, "USE_BACKGROUND_REPLACE_VIDEO IMAGE_VIDEO_PATH " + mp4 + " -", true, "video"},
      {true, 17, video, "USE_BACKGROUND_REPLACE_VIDEO IMAGE_VIDEO_PATH " + video + " -", true, "video"},
      {true, 18, media_ + "/gone.png", "USE_NORMAL None - -", false, nullptr},
      {true, 4, QString(), "USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH - -", true, "image"},
      {false, -1, QString(), "USE_NORMAL None - -", false, nullptr},
  };
  for (const Case& c : cases) {
    rec.Clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(controller_.get(), "backgroundReplace", Q_ARG(bool, c.on), Q_ARG(int, c.id),
                                          Q_ARG(QString, c.path)));
    EXPECT_EQ(rec.Decoded(), QStringList({c.message})) << c.path.toStdString();
    EXPECT_EQ(Get("isBackReplace").toBool(), c.replace_after) << c.path.toStdString();
    const QJsonObject saved = SavedRecord("VY4C04REPL");
    EXPECT_EQ(saved.value("enable_backgroup_replace").toBool(), c.replace_after);
    EXPECT_EQ(saved.value("blackground_replace_id").toInt(), c.replace_after ? c.id : -1);
    if (c.kind != nullptr) {
      EXPECT_EQ(saved.value("enable_image_replace").toBool(), QString(c.kind) == "image") << c.id;
      EXPECT_EQ(saved.value("enable_video_replace").toBool(), QString(c.kind) == "video") << c.id;
    }
  }
  // Turning replacement off keeps the last media and its kind for chroma key.
  const QJsonObject saved = SavedRecord("VY4C04REPL");
  EXPECT_TRUE(saved.value("enable_image_replace").toBool());
  EXPECT_EQ(saved.value("video_replace_path").toString(), video);
}

// Files the user adds: the last one added becomes the background; a
// refused one is reported and changes nothing; removing the chosen one
// turns replacement off.
TEST_F(VirtualCameraControllerTest, AnAddedBackgroundIsChosenARefusedOneIsReportedOnly) {
  ControlRecorder rec;
  auto camera = OpenCamera(0x4C04, "VY4C04ADD");
  controller_->setCamera(camera);
  QSignalSpy refused(controller_.get(), &VirtualCameraController::addBackGroundTemplateFailedToast);
  QSignalSpy counted(controller_.get(), &VirtualCameraController::imageBackgroundCountChanged);
  rec.Clear();
  controller_->appendFiles({QUrl::fromLocalFile(WriteImage(media_ + "/added.png"))});
  int id = -1;
  QString source;
  ASSERT_TRUE(controller_->backgroundSingleton()->GetLastBackBackgroundId(id, source));
  EXPECT_EQ(refused.count(), 0);
  EXPECT_EQ(counted.count(), 1);
  EXPECT_EQ(rec.DecodedEffects(), QStringList({"USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + source + " -"}));
  EXPECT_TRUE(Get("isBackReplace").toBool());
  EXPECT_EQ(SavedRecord("VY4C04ADD").value("blackground_replace_id").toInt(), id);

  QFile broken(media_ + "/broken.png");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a picture");
  broken.close();
  rec.Clear();
  controller_->appendFiles({QUrl::fromLocalFile(broken.fileName())});
  EXPECT_EQ(refused.count(), 1);
  EXPECT_EQ(counted.count(), 2);
  EXPECT_EQ(rec.DecodedEffects(), QStringList());

  controller_->removeCustomReplace(id);
  EXPECT_EQ(rec.DecodedEffects(), QStringList({"USE_NORMAL None - -"}));
  EXPECT_FALSE(Get("isBackReplace").toBool());
}

TEST_F(VirtualCameraControllerTest, PortraitPreviewPicksThePortraitVariantOfBuiltInPictures) {
  ControlRecorder rec;
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04PORT"));
  const QString five = WriteImage(media_ + "/background/default5.jpg");
  const QString five_portrait = WriteImage(media_ + "/background/default5_horizontal.jpg");
  const QString two = WriteImage(media_ + "/background/default2.jpg");
  WriteImage(media_ + "/background/default2_horizontal.jpg");
  vertical_ = true;
  rec.Clear();
  controller_->backgroundReplace(true, 5, five);
  controller_->backgroundReplace(true, 2, two);  // outside 3..12: as given
  vertical_ = false;
  controller_->onVerticalResolutionChanged();  // only id 3..12 are re-sent; 2 is not
  controller_->backgroundReplace(true, 5, five_portrait);
  EXPECT_EQ(rec.Decoded(), QStringList({
                               "USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + five_portrait + " -",
                               "USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + two + " -",
                               "USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + five + " -",
                           }));
}

// A turn of the preview re-sends only a built-in picture of index 3 to 12
// that is the replacement in force, in the variant of the new orientation.
TEST_F(VirtualCameraControllerTest, ATurnOfThePreviewResendsOnlyABuiltInPictureInForce) {
  ControlRecorder rec;
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04TURN"));
  const QString folder = media_ + "/background/";
  for (const char* n : {"3", "12", "13"}) {
    WriteImage(folder + "default" + n + ".jpg");
    WriteImage(folder + "default" + n + "_horizontal.jpg");
  }
  const QString clip = folder + "clip.mp4";
  QFile(folder + "default3.jpg").copy(clip);
  struct Choice {
    bool on;
    int id;
    QString path;
  };
  struct Case {
    const char* what;
    std::vector<Choice> choices;  // made in landscape
    QStringList sent;             // on the turn to portrait
    // Then, through the interface: 0 nothing, 1 blur off (which keeps the
    // picture's index), 2 replacement off and on again (which drops it).
    int after = 0;
  };
  const std::vector<Case> cases = {
      {"index 12", {{true, 12, folder + "default12.jpg"}},
       {"USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + folder + "default12_horizontal.jpg -"}},
      {"index 3", {{true, 3, folder + "default3.jpg"}},
       {"USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + folder + "default3_horizontal.jpg -"}},
      {"index 13", {{true, 13, folder + "default13.jpg"}}, {}},
      {"a video after a picture, whose path is kept", {{true, 12, folder + "default12.jpg"}, {true, 5, clip}}, {}},
      {"a picture of no file", {{true, 4, QString()}}, {}},
      {"replacement off, its picture kept", {{true, 12, folder + "default12.jpg"}, {false, -1, QString()}}, {}},
      {"blur turned off after the picture", {{true, 12, folder + "default12.jpg"}}, {}, 1},
      {"replacement switched off and on again", {{true, 12, folder + "default12.jpg"}}, {}, 2},
  };
  for (const Case& c : cases) {
    vertical_ = false;
    for (const Choice& choice : c.choices) controller_->backgroundReplace(choice.on, choice.id, choice.path);
    if (c.after == 1) controller_->setEnableBlurred(false);
    if (c.after == 2) {
      Set("isBackReplace", false);
      Set("isBackReplace", true);
    }
    rec.Clear();
    vertical_ = true;
    controller_->onVerticalResolutionChanged();
    EXPECT_EQ(rec.Decoded(), c.sent) << c.what;
  }
}

TEST_F(VirtualCameraControllerTest, ChromaKeyUsesTheReplacementMediaAndRemembersEachColoursValues) {
  ControlRecorder rec;
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04KEY"));
  // Without replacement media ever chosen chroma key stays off.
  rec.Clear();
  Set("chromaKeyEnabled", true);
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_NORMAL None - -"}));
  EXPECT_FALSE(Get("chromaKeyEnabled").toBool());

  const QString image = WriteImage(media_ + "/studio.png");
  controller_->backgroundReplace(true, 15, image);
  rec.Clear();
  Set("chromaKeyEnabled", true);
  EXPECT_EQ(rec.Decoded(), QStringList({
                               "USE_CHROMA_KEY CHROMA_KEY_BACKGROUD_IMAGE " + image + " -",
                               "USE_CHROMA_KEY CHROMA_KEY_SIMILARITY 77 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SMOOTHNESS 9 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SPILL 10 -",
                               "USE_CHROMA_KEY CHROMA_KEY_EDGE_ENHANCEMENT 50 -",
                               "USE_CHROMA_KEY CHROMA_KEY_COLOR #00ff00 -",
                           }));
  EXPECT_TRUE(Get("chromaKeyEnabled").toBool());
  EXPECT_EQ(Get("backgroundImage").toString(), image);
  // The background in force is not sent again.
  rec.Clear();
  controller_->setBackgroundImage(image);
  EXPECT_EQ(rec.Decoded(), QStringList());

  rec.Clear();
  Set("similarity", 60);
  Set("smoothness", 12);
  Set("spill", 20);
  Set("edgeEnhancement", 30);
  Set("keyColor", QColor(0, 0, 255));
  ASSERT_TRUE(QMetaObject::invokeMethod(controller_.get(), "applyCurrentColorParams"));
  Set("similarity", 35);  // a blue key: stored as blue memory
  Set("keyColor", QColor(200, 200, 0));
  Set("similarity", 50);  // neither green nor blue: no memory
  Set("keyColor", QColor(0, 255, 0));
  ASSERT_TRUE(QMetaObject::invokeMethod(controller_.get(), "applyCurrentColorParams"));
  ASSERT_TRUE(QMetaObject::invokeMethod(controller_.get(), "resetParamsToCurrentColorDefault"));
  EXPECT_EQ(rec.Decoded(), QStringList({
                               "USE_CHROMA_KEY CHROMA_KEY_SIMILARITY 60 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SMOOTHNESS 12 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SPILL 20 -",
                               "USE_CHROMA_KEY CHROMA_KEY_EDGE_ENHANCEMENT 30 -",
                               "USE_CHROMA_KEY CHROMA_KEY_COLOR #0000ff -",
                               "USE_CHROMA_KEY CHROMA_KEY_SIMILARITY 33 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SMOOTHNESS 8 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SPILL 10 -",
                               "USE_CHROMA_KEY CHROMA_KEY_EDGE_ENHANCEMENT 50 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SIMILARITY 35 -",
                               "USE_CHROMA_KEY CHROMA_KEY_COLOR #c8c800 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SIMILARITY 50 -",
                               "USE_CHROMA_KEY CHROMA_KEY_COLOR #00ff00 -",
                               // the green memories come back
                               "USE_CHROMA_KEY CHROMA_KEY_SIMILARITY 60 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SMOOTHNESS 12 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SPILL 20 -",
                               "USE_CHROMA_KEY CHROMA_KEY_EDGE_ENHANCEMENT 30 -",
                               // green defaults
                               "USE_CHROMA_KEY CHROMA_KEY_SIMILARITY 77 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SMOOTHNESS 9 -",
                               "USE_CHROMA_KEY CHROMA_KEY_SPILL 10 -",
                               "USE_CHROMA_KEY CHROMA_KEY_EDGE_ENHANCEMENT 50 -",
                           }));
  const QJsonObject saved = SavedRecord("VY4C04KEY");
  EXPECT_EQ(saved.value("blue_similarity").toInt(), 35);
  EXPECT_EQ(saved.value("green_similarity").toInt(), 77);
  EXPECT_EQ(saved.value("keyColor").toString(), "#00ff00");
  EXPECT_TRUE(saved.value("chromaKeyEnabled").toBool());
  EXPECT_EQ(saved.value("backgroundImage").toString(), image);
  EXPECT_EQ(saved.value("backgroubImage").toString(), image);

  // Off again while replacement is on: the replacement picture comes back.
  rec.Clear();
  Set("chromaKeyEnabled", false);
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + image + " -"}));
  EXPECT_FALSE(SavedRecord("VY4C04KEY").value("chromaKeyEnabled").toBool());
}

// The first use of chroma key is the first time it is on: a switch that
// stays off for want of a background leaves the automatic pick to the turn
// that keys, and pauses nothing.
TEST_F(VirtualCameraControllerTest, TheFirstTurnThatKeysPicksTheColourNotASwitchThatStayedOff) {
  ControlRecorder rec;
  auto camera = OpenCamera(0x4C04, "VY4C04FIRSTKEY");
  controller_->setCamera(camera);
  Rureva::ColorPicker* picker = controller_->colorPicker();
  picker->SetPauseSettleMs(0);
  picker->SetFrameSource([](cv::Mat& out) { out.release(); });
  QSignalSpy picks(picker, &Rureva::ColorPicker::pickFinished);
  Rureva::AppSettings::Singleton()->setFirstTimeChromaKey(true);

  rec.Clear();
  Set("chromaKeyEnabled", true);
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_NORMAL None - -"}));
  EXPECT_FALSE(Get("chromaKeyEnabled").toBool());
  EXPECT_TRUE(Rureva::AppSettings::Singleton()->isFirstTimeChromaKey());

  controller_->backgroundReplace(true, 15, WriteImage(media_ + "/studio.png"));
  rec.Clear();
  Set("chromaKeyEnabled", true);
  EXPECT_TRUE(Get("chromaKeyEnabled").toBool());
  EXPECT_FALSE(Rureva::AppSettings::Singleton()->isFirstTimeChromaKey());
  // The six keying messages, then the automatic pick pauses the effects.
  const QStringList sent = rec.Decoded();
  ASSERT_EQ(sent.size(), 7) << sent.join('\n').toStdString();
  EXPECT_EQ(sent.last(), "PAUSE_APPLY_EFFECT None - -");
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return picks.count() == 1; }, 30000));

  // Later turns keep the stored colour: no pick.
  Set("chromaKeyEnabled", false);
  rec.Clear();
  Set("chromaKeyEnabled", true);
  EXPECT_EQ(rec.Decoded().size(), 6);
  EXPECT_FALSE(rec.Decoded().join(' ').contains("PAUSE_APPLY_EFFECT"));
}

TEST_F(VirtualCameraControllerTest, SwitchingCamerasRestoresEachCamerasRecord) {
  ControlRecorder rec;
  auto a = OpenCamera(0x4C04, "VY4C04AAAA");
  auto b = OpenCamera(0x4C04, "VY4C04BBBB");
  const QString image = WriteImage(media_ + "/office.jpg");
  controller_->setCamera(a);
  Set("isBlurred", true);
  Set("blurredMode", 2);
  Set("blurRadiusPro", 45);
  controller_->setEnableBlurred(true);
  controller_->setCamera(b);
  controller_->backgroundReplace(true, 16, image);
  Set("similarity", 61);
  rec.Clear();
  controller_->setCamera(a);
  EXPECT_TRUE(Get("isBlurred").toBool());
  EXPECT_EQ(Get("blurRadiusPro").toInt(), 45);
  EXPECT_EQ(Get("similarity").toInt(), 77);
  controller_->setCamera(b);
  EXPECT_TRUE(Get("isBackReplace").toBool());
  EXPECT_EQ(Get("similarity").toInt(), 61);
  // Each binding re-sends the stored effect; an unchanged radius is not re-sent.
  EXPECT_EQ(rec.DecodedEffects(), QStringList({
                               "USE_BACKGROUND_BLUR CHANGE_BOKEH_MODE 2 45",
                               "USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + image + " -",
                           }));
  // A fresh store reading the file finds both records as they were.
  Rureva::VirtualCamParams reread(vcctest::ParamsFilePath());
  EXPECT_EQ(reread.GetParam("x", "VY4C04AAAA")->blur_radius_pro, 45);
  EXPECT_EQ(reread.GetParam("x", "VY4C04BBBB")->image_replace_path, image);
}

TEST_F(VirtualCameraControllerTest, PauseAndResumeFromTheCamera) {
  ControlRecorder rec;
  auto camera = OpenCamera(0x4C04, "VY4C04PAUS");
  controller_->setCamera(camera);
  Set("isBlurred", true);
  Set("blurredMode", 0);
  controller_->setEnableBlurred(true);
  controller_->backgroundReplace(false);
  controller_->setEnableBlurred(true);
  QSignalSpy blur_notice(controller_.get(), &VirtualCameraController::noticeBlurredTimeLine);
  QSignalSpy back_notice(controller_.get(), &VirtualCameraController::noticeBackgroudTimeLine);
  rec.Clear();
  emit camera->pauseApplyEffect();
  emit camera->pauseApplyEffect();
  EXPECT_TRUE(Get("pauseBlurred").toBool());
  EXPECT_FALSE(Get("isBlurred").toBool());
  EXPECT_FALSE(SavedRecord("VY4C04PAUS").value("enable_bokeh").toBool());
  EXPECT_EQ(blur_notice.count(), 1);
  emit camera->resumeApplyEffect();
  EXPECT_FALSE(Get("pauseBlurred").toBool());
  EXPECT_TRUE(Get("isBlurred").toBool());
  // Blur back on is what the next start finds in the file.
  EXPECT_TRUE(SavedRecord("VY4C04PAUS").value("enable_bokeh").toBool());
  EXPECT_TRUE(Rureva::VirtualCamParams(vcctest::ParamsFilePath()).GetParam("x", "VY4C04PAUS")->enable_bokeh);
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_NORMAL None - -", "USE_BACKGROUND_BLUR CHANGE_BOKEH_MODE 0 60"}));

  // A replacement pause keeps template and picture, and resume sends them again.
  const QString image = WriteImage(media_ + "/paused.png");
  bool is_video = true;
  ASSERT_EQ(controller_->backgroundSingleton()->AddItem(image, is_video), 0);
  int id = -1;
  QString source;
  ASSERT_TRUE(controller_->backgroundSingleton()->GetLastBackBackgroundId(id, source));
  controller_->backgroundReplace(true, id, source);
  rec.Clear();
  auto item_of = [this](int template_id) -> QStandardItem* {
    Rureva::BackgroundTemplateManager* model = controller_->backgroundSingleton();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->item(row)->data(Rureva::BackgroundIdRole).toInt() == template_id) return model->item(row);
    }
    return nullptr;
  };
  ASSERT_NE(item_of(id), nullptr);
  emit camera->pauseApplyEffect();
  EXPECT_TRUE(Get("pauseBackRed").toBool());
  EXPECT_EQ(back_notice.count(), 1);
  EXPECT_TRUE(item_of(id)->data(Rureva::BackgroundPauseRole).toBool());
  EXPECT_EQ(SavedRecord("VY4C04PAUS").value("blackground_replace_id").toInt(), -1);
  emit camera->resumeApplyEffect();
  EXPECT_FALSE(Get("pauseBackRed").toBool());
  // The same template is chosen again.
  EXPECT_EQ(SavedRecord("VY4C04PAUS").value("blackground_replace_id").toInt(), id);
  EXPECT_TRUE(item_of(id)->data(Rureva::BackgroundSelectRole).toBool());
  EXPECT_EQ(rec.DecodedEffects(), QStringList({"USE_NORMAL None - -",
                                               "USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + image + " -"}));

  // Between two resumes one notice at most: the replacement chosen again
  // during a pause and paused once more raises none.
  emit camera->pauseApplyEffect();
  EXPECT_EQ(back_notice.count(), 2);
  controller_->backgroundReplace(true, id, source);
  emit camera->pauseApplyEffect();
  EXPECT_EQ(back_notice.count(), 2);
  EXPECT_EQ(blur_notice.count(), 1);

  // Choosing no effect during a pause ends the pause without a message of
  // its own; the resume that follows restores nothing.
  ASSERT_TRUE(Get("pauseBackRed").toBool());
  rec.Clear();
  Set("useVirtualParam", true);
  EXPECT_FALSE(Get("pauseBackRed").toBool());
  EXPECT_TRUE(Get("useVirtualParam").toBool());
  EXPECT_EQ(rec.DecodedEffects(), QStringList());
  emit camera->resumeApplyEffect();
  EXPECT_EQ(rec.DecodedEffects(), QStringList());
  EXPECT_FALSE(Get("isBackReplace").toBool());
}

TEST_F(VirtualCameraControllerTest, FormatRecordAndPortraitFormat) {
  ControlRecorder rec;
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04FMT"));
  const std::vector<std::pair<QString, QString>> cases = {{"1920x1080P30", "1088x1920P30"},
                                                           {"1280x720P60", "736x1280P60"},
                                                           {"3840x2160P25", "2176x3840P25"},
                                                           {"1080x1920P30", "1080x1920P30"},
                                                           // square: turned and padded like a landscape one
                                                           {"1080x1080P30", "1088x1080P30"},
                                                           {"800x600P24", "600x800P24"},
                                                           // a size that is no number reads as 0
                                                           {"1920xwideP30", "0x1920P30"},
                                                           {"640x480", "640x480"}};
  for (const auto& c : cases) {
    controller_->SetFormatId(c.first);
    ASSERT_TRUE(QMetaObject::invokeMethod(controller_.get(), "saveCurrentFormatWithVertical"));
    EXPECT_EQ(controller_->GetFormatId(), c.second) << c.first.toStdString();
    EXPECT_EQ(SavedRecord("VY4C04FMT").value("format_id").toString(), c.second);
  }
  controller_->SetUsePreview(true);
  EXPECT_TRUE(SavedRecord("VY4C04FMT").value("previewSwitch").toBool());
  // Only the binding sent anything: formats travel with the preview, not as messages.
  EXPECT_EQ(rec.DecodedEffects(), QStringList({"USE_NORMAL None - -", "USE_NORMAL None - -"}));
}

// The preview's use of the virtual camera is kept per camera; leaving it
// ends a manual colour pick, coming to it does not.
TEST_F(VirtualCameraControllerTest, LeavingTheVirtualCameraEndsManualColourPickingAndComingToItDoesNot) {
  controller_->SetUseVirtualCamera(false);  // no camera: nothing to keep
  auto camera = OpenCamera(0x4C04, "VY4C04USEV");
  controller_->setCamera(camera);
  Set("enableManualColorPicking", true);
  // Not in use already: nothing changes, the pick goes on.
  controller_->SetUseVirtualCamera(false);
  EXPECT_TRUE(Get("enableManualColorPicking").toBool());
  controller_->SetUseVirtualCamera(true);
  EXPECT_TRUE(Get("enableManualColorPicking").toBool());
  EXPECT_TRUE(SavedRecord("VY4C04USEV").value("use_virtual").toBool());
  EXPECT_TRUE(controller_->UseVirtualCamera());
  controller_->SetUseVirtualCamera(false);
  EXPECT_FALSE(Get("enableManualColorPicking").toBool());
  EXPECT_FALSE(SavedRecord("VY4C04USEV").value("use_virtual").toBool());
  EXPECT_FALSE(controller_->UseVirtualCamera());
}

// Blur put on directly over a chosen picture and then paused leaves neither
// effect on; asking for the virtual camera then forgets the picture, so the
// next save stores no background index.
TEST_F(VirtualCameraControllerTest, AskingForTheVirtualCameraDuringABlurPauseForgetsTheChosenPicture) {
  auto camera = OpenCamera(0x4C04, "VY4C04PAUSEID");
  controller_->setCamera(camera);
  controller_->SetUseVirtualCamera(true);
  controller_->backgroundReplace(true, 15, WriteImage(media_ + "/p.png"));
  ASSERT_EQ(SavedRecord("VY4C04PAUSEID").value("blackground_replace_id").toInt(), 15);
  Set("isBlurred", true);
  controller_->VirtualRepPause();
  ASSERT_FALSE(Get("isBlurred").toBool());
  ASSERT_FALSE(Get("isBackReplace").toBool());
  EXPECT_TRUE(controller_->UseVirtualCamera());
  Set("blurRadius", 33);  // any change that saves the record
  ASSERT_EQ(SavedRecord("VY4C04PAUSEID").value("blur_radius").toInt(), 33);
  EXPECT_EQ(SavedRecord("VY4C04PAUSEID").value("blackground_replace_id").toInt(), -1);
}

// Asking whether a camera uses the virtual camera first brings the record's
// effect flags into line: no effect stored means "no background effect"
// chosen (and the normal mode sent), a stored effect means it is not.
TEST_F(VirtualCameraControllerTest, AskingForTheVirtualCameraAlignsTheEffectFlags) {
  struct Case {
    const char* serial;
    bool use_virtual;
    bool start_no_effect;
    bool blur;
    bool replace;
    bool want_no_effect;
    QStringList want_sent;
    int want_back_replace_signals;
  };
  const QStringList normal_twice = {"USE_NORMAL None - -", "USE_NORMAL None - -"};
  const std::vector<Case> cases = {
      {"VY4C04ALN0", true, false, false, false, true, normal_twice, 2},
      {"VY4C04ALNB", true, true, true, false, false, {}, 0},
      {"VY4C04ALNR", true, true, false, true, false, {}, 1},
      // not in use: nothing is touched, though a blur flag alone is stored
      {"VY4C04ALNX", false, true, true, false, true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    ControlRecorder rec;
    auto camera = OpenCamera(0x4C04, c.serial);
    controller_->setCamera(camera);
    Set("useVirtualParam", c.start_no_effect);
    controller_->SetUseVirtualCamera(c.use_virtual);
    Set("isBlurred", c.blur);
    Set("isBackReplace", c.replace);
    if (c.use_virtual && !c.blur && !c.replace) Set("enableManualColorPicking", true);
    rec.Clear();
    QSignalSpy no_effect(controller_.get(), &VirtualCameraController::useVirtualParamChanged);
    QSignalSpy back(controller_.get(), &VirtualCameraController::isBackReplaceChanged);
    QSignalSpy blurred(controller_.get(), &VirtualCameraController::isBlurredChanged);
    EXPECT_EQ(controller_->UseVirtualCamera(), c.use_virtual);
    EXPECT_EQ(blurred.count(), 0);  // no case changes the blur flag
    EXPECT_EQ(Get("useVirtualParam").toBool(), c.want_no_effect);
    EXPECT_EQ(no_effect.count(), c.use_virtual ? 1 : 0);
    EXPECT_EQ(back.count(), c.want_back_replace_signals);
    EXPECT_EQ(rec.DecodedEffects(), c.want_sent);
    EXPECT_EQ(Get("isBlurred").toBool(), c.blur);
    EXPECT_EQ(Get("isBackReplace").toBool(), c.replace);
    EXPECT_FALSE(Get("enableManualColorPicking").toBool());
  }
}

TEST_F(VirtualCameraControllerTest, MakeupAndBeautyTemplateChoicesSendAndSave) {
  ControlRecorder rec;
  auto camera = OpenCamera(0x4C04, "VY4C04BEAU");
  controller_->setCamera(camera);
  controller_->SetUseVirtualCamera(true);
  rec.Clear();
  controller_->setMakeup(4, 55);
  controller_->setMakeup(2, 1);
  controller_->setBeautyParam(1);
  controller_->beautyTemplateSingleton()->setProperty("selectIdSmooth", 77);
  controller_->setMakeup(-1);
  EXPECT_EQ(rec.Decoded(), QStringList({
                               "USE_BYTEDANCE_EFFECT None style_makeup/oumei 35",
                               "USE_BYTEDANCE_EFFECT None style_makeup/oumei 38",
                               "USE_BYTEDANCE_EFFECT None style_makeup/ailingzhuang 40",
                               "USE_BYTEDANCE_EFFECT None style_makeup/ailingzhuang 0",
                               "USE_BYTEDANCE_TEMEPLATE BEAUTY_WHITENING nature_mode 30",
                               "USE_BYTEDANCE_TEMEPLATE BEAUTY_SMOOTH nature_mode 20",
                               "USE_BYTEDANCE_TEMEPLATE BEAUTY_CLEAR nature_mode 20",
                               "USE_BYTEDANCE_TEMEPLATE BEAUTY_SMOOTH nature_mode 38",
                               "USE_BYTEDANCE_EFFECT None  0",
                           }));
  const QJsonObject saved = SavedRecord("VY4C04BEAU");
  EXPECT_EQ(saved.value("beaty_name").toString(), "");
  EXPECT_EQ(saved.value("beaty_template").toString(), "nature_mode");
  EXPECT_EQ(saved.value("beaty_smooth").toInt(), 77);
  EXPECT_EQ(saved.value("beaty_whiten").toInt(), 30);
  EXPECT_EQ(saved.value("beauty_whiten").toInt(), 30);
}

// The preview leaving the virtual camera switches makeup and template off
// in the extension but keeps their names in the record; coming back chooses
// them again with the record's levels.
TEST_F(VirtualCameraControllerTest, LeavingTheVirtualCameraSwitchesBeautyOffAndComingBackRestoresIt) {
  ControlRecorder rec;
  auto camera = OpenCamera(0x4C04, "VY4C04LEAV");
  controller_->setCamera(camera);
  virtual_shown_ = true;
  controller_->SetUseVirtualCamera(true);
  controller_->setMakeup(4, 55);
  controller_->setBeautyParam(2, 11, 23, 33);
  QSignalSpy cancelled(camera.get(), &Rureva::CameraCorv::presetSceneCancelSelected);

  rec.Clear();
  virtual_shown_ = false;
  controller_->SetUseVirtualCamera(false);
  controller_->updateBeautyInfo(false);
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_EFFECT None  0", "USE_BYTEDANCE_TEMEPLATE None  0"}));
  EXPECT_EQ(controller_->imageBeautySingleton()->selectIndex(), -1);
  EXPECT_EQ(controller_->beautyTemplateSingleton()->selectIndex(), -1);
  EXPECT_EQ(cancelled.count(), 0);  // the controller's own clearing keeps a preset scene
  QJsonObject saved = SavedRecord("VY4C04LEAV");
  EXPECT_FALSE(saved.value("use_virtual").toBool());
  EXPECT_EQ(saved.value("beaty_name").toString(), "style_makeup/oumei");
  EXPECT_EQ(saved.value("beaty_strength").toInt(), 55);
  EXPECT_EQ(saved.value("beaty_template").toString(), "elegant_mode");

  // Choices made while the camera's own picture is shown reach the
  // extension but not the record.
  rec.Clear();
  controller_->setMakeup(0, 20);
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_EFFECT None style_makeup/qise 50",
                                        "USE_BYTEDANCE_EFFECT None style_makeup/qise 20"}));
  saved = SavedRecord("VY4C04LEAV");
  EXPECT_EQ(saved.value("beaty_name").toString(), "style_makeup/oumei");
  EXPECT_EQ(saved.value("beaty_strength").toInt(), 55);

  rec.Clear();
  virtual_shown_ = true;
  controller_->SetUseVirtualCamera(true);
  controller_->updateBeautyInfo(true);
  EXPECT_EQ(controller_->imageBeautySingleton()->selectIndex(), 4);
  EXPECT_EQ(controller_->beautyTemplateSingleton()->selectIndex(), 2);
  const QStringList sent = rec.Decoded();
  ASSERT_FALSE(sent.isEmpty());
  EXPECT_EQ(sent.front(), "USE_BYTEDANCE_EFFECT None style_makeup/oumei 38");
  EXPECT_TRUE(sent.contains("USE_BYTEDANCE_TEMEPLATE BEAUTY_WHITENING elegant_mode 11")) << sent.join("\n").toStdString();
  EXPECT_TRUE(sent.contains("USE_BYTEDANCE_TEMEPLATE BEAUTY_CLEAR elegant_mode 33")) << sent.join("\n").toStdString();
}

TEST_F(VirtualCameraControllerTest, PresetWithoutVirtualCameraClearsOnTheNextTurnAndCaptureMapsTheRecord) {
  ControlRecorder rec;
  auto camera = OpenCamera(0x4C04, "VY4C04PRST");
  controller_->setCamera(camera);
  // The installation view model counts the virtual camera as present.
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
  controller_->installController()->enableHasVirtualCamera(true);
  Set("isBlurred", true);
  Set("blurredMode", 2);
  Set("blurRadiusPro", 33);
  controller_->setEnableBlurred(true);

  const VirtualCameraInfo captured = VirtualCameraController::CaptureVirtualCameraInfo(*controller_->params(), true);
  EXPECT_TRUE(captured.virtual_camera_opened);
  EXPECT_TRUE(captured.blur_info.enable_blur);
  EXPECT_EQ(captured.blur_info.blur_mode, 2);
  EXPECT_EQ(captured.blur_info.blur_radius, 33);
  EXPECT_EQ(captured.background_replace_info.chroma_key_color, "#00ff00");

  rec.Clear();
  VirtualCameraInfo none;
  controller_->UseVirtualCameraInfo(none, false);
  EXPECT_EQ(rec.size(), 0u);  // deferred to the event loop
  const QList<QTimer*> pending = controller_->findChildren<QTimer*>("effectClearing");
  ASSERT_EQ(pending.size(), 1);
  EXPECT_EQ(pending[0]->interval(), 0);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return rec.size() >= 4u; }));
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_NORMAL None - -", "USE_NORMAL None - -",
                                        "USE_BYTEDANCE_EFFECT None  0", "USE_BYTEDANCE_TEMEPLATE None  0"}));
  EXPECT_FALSE(Get("isBlurred").toBool());

  // A preset with blur in mode 2 switches the preview to the virtual camera.
  rec.Clear();
  VirtualCameraInfo blur;
  blur.virtual_camera_opened = true;
  blur.blur_info.enable_blur = true;
  blur.blur_info.blur_mode = 2;
  blur.blur_info.blur_radius = 40;
  QSignalSpy preset_cancel(camera.get(), &Rureva::CameraCorv::presetSceneCancelSelected);
  controller_->UseVirtualCameraInfo(blur, false);
  EXPECT_TRUE(virtual_shown_);
  const QStringList sent = rec.Decoded();
  ASSERT_GE(sent.size(), 2);
  EXPECT_EQ(sent[0], "USE_BACKGROUND_BLUR CHANGE_BOKEH_MODE 2 33");
  EXPECT_EQ(sent[1], "USE_BACKGROUND_BLUR ADJUST_BLUR_RADIUS 40 -");
  EXPECT_EQ(preset_cancel.count(), 0);
  EXPECT_EQ(SavedRecord("VY4C04PRST").value("blur_radius_pro").toInt(), 40);

  // A camera reset puts the record's effect values back, without sending.
  rec.Clear();
  VirtualCameraController::ResetVirtualCameraRecord(*controller_->params());
  EXPECT_FALSE(controller_->params()->enable_bokeh);
  EXPECT_EQ(controller_->params()->blur_radius_pro, 60);
  EXPECT_EQ(rec.size(), 0u);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
}

// A preset scene takes every effect field from the camera's record under
// its own name; the blur radius comes from the field of the blur mode.
TEST_F(VirtualCameraControllerTest, APresetCaptureCopiesEachFieldOfTheRecord) {
  Rureva::VirtualCamParam p;
  p.enable_bokeh = true;
  p.blur_mode = 0;
  p.blur_radius = 41;
  p.blur_radius_pro = 42;
  p.enable_backgroup_replace = true;
  p.enable_image_replace = true;
  p.enable_video_replace = false;
  p.chromaKeyEnabled = true;
  p.blackground_replace_id = 7;
  p.image_replace_path = "/pictures/a.png";
  p.video_replace_path = "/videos/b.mp4";
  p.backgroundImage = "/pictures/key.png";
  p.keyColor = QColor(0x12, 0xAB, 0xEF);
  p.similarity = 61;
  p.smoothness = 62;
  p.spill = 63;
  p.edgeEnhancement = 64;
  p.beaty_name = "style_makeup/oumei";
  p.beaty_strength = 38;
  p.beaty_template = "elegant_mode";
  p.beaty_whiten = 11;
  p.beaty_smooth = 22;
  p.beaty_clear = 33;
  const VirtualCameraInfo c = VirtualCameraController::CaptureVirtualCameraInfo(p, false);
  EXPECT_FALSE(c.virtual_camera_opened);
  EXPECT_TRUE(c.blur_info.enable_blur);
  EXPECT_EQ(c.blur_info.blur_mode, 0);
  EXPECT_EQ(c.blur_info.blur_radius, 41);
  const auto& r = c.background_replace_info;
  EXPECT_TRUE(r.enable_background_replace);
  EXPECT_TRUE(r.enable_image_replace);
  EXPECT_FALSE(r.enable_video_replace);
  EXPECT_TRUE(r.enable_chroma_key);
  EXPECT_EQ(r.backgroud_id, 7);
  EXPECT_EQ(r.image_replace_path, "/pictures/a.png");
  EXPECT_EQ(r.video_replace_path, "/videos/b.mp4");
  EXPECT_EQ(r.chroma_key_path, "/pictures/key.png");
  EXPECT_EQ(r.chroma_key_color, "#12abef");
  EXPECT_EQ(r.similarity, 61);
  EXPECT_EQ(r.smoothness, 62);
  EXPECT_EQ(r.spill, 63);
  EXPECT_EQ(r.edge_enhancement, 64);
  EXPECT_EQ(c.beauty_info.name, "style_makeup/oumei");
  EXPECT_EQ(c.beauty_info.insensity, 38);
  EXPECT_EQ(c.beauty_template_info.name, "elegant_mode");
  EXPECT_EQ(c.beauty_template_info.whiten, 11);
  EXPECT_EQ(c.beauty_template_info.smooth, 22);
  EXPECT_EQ(c.beauty_template_info.clear, 33);
  // Mode 1 has no radius of its own: the default 0 stays.
  p.blur_mode = 1;
  EXPECT_EQ(VirtualCameraController::CaptureVirtualCameraInfo(p, true).blur_info.blur_radius, 0);
}

// The 4K rule follows what the computer can key: a computer that keys at 4K
// keeps the key on there, and below 4K the key is never touched, whatever
// the GPU can do.
TEST_F(VirtualCameraControllerTest, TheFourKRuleFollowsTheComputersKeyingAbility) {
  struct Case {
    const char* serial;
    bool gpu;
    bool gpu_4k;
    bool is4k;
    bool want_key_on;
  };
  const std::vector<Case> cases = {
      {"VY4C04GPU0", false, false, false, true},
      {"VY4C04GPU1", true, true, true, true},
      {"VY4C04GPU2", true, false, true, false},
      {"VY4C04GPU3", false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    ControlRecorder rec;
    auto camera = OpenCamera(0x4C04, c.serial);
    controller_->setCamera(camera);
    virtual_shown_ = true;
    is4k_ = false;
    controller_->backgroundReplace(true, 15, WriteImage(media_ + "/" + c.serial + ".png"));
    Set("chromaKeyEnabled", true);
    ASSERT_TRUE(Get("chromaKeyEnabled").toBool());
    controller_->SetChromaKeyGpuSupportForTest(c.gpu, c.gpu_4k);
    is4k_ = c.is4k;
    QSignalSpy toast(controller_.get(), &VirtualCameraController::showToast);
    rec.Clear();
    emit controller_->enableChromakeyChanged();
    EXPECT_EQ(Get("chromaKeyEnabled").toBool(), c.want_key_on);
    EXPECT_EQ(toast.count(), c.want_key_on ? 0 : 1);
    if (c.want_key_on) EXPECT_EQ(rec.DecodedEffects(), QStringList());
  }
}

// At 4K, where the computer cannot key, a chroma key that is on is switched
// off with a notice and the replacement goes on; one that is off is left
// alone without a message.
TEST_F(VirtualCameraControllerTest, AtFourKAKeyThatIsOnIsSwitchedOffAndOneThatIsOffStaysQuiet) {
  ControlRecorder rec;
  auto camera = OpenCamera(0x4C04, "VY4C044K");
  controller_->setCamera(camera);
  virtual_shown_ = true;
  const QString image = WriteImage(media_ + "/k.png");
  controller_->backgroundReplace(true, 15, image);
  QSignalSpy toast(controller_.get(), &VirtualCameraController::showToast);
  is4k_ = true;
  rec.Clear();
  emit controller_->enableChromakeyChanged();
  EXPECT_EQ(rec.DecodedEffects(), QStringList());
  EXPECT_EQ(toast.count(), 0);

  is4k_ = false;
  Set("chromaKeyEnabled", true);
  ASSERT_TRUE(Get("chromaKeyEnabled").toBool());
  // Below 4K the key is left on.
  rec.Clear();
  emit controller_->enableChromakeyChanged();
  EXPECT_TRUE(Get("chromaKeyEnabled").toBool());
  EXPECT_EQ(toast.count(), 0);
  EXPECT_EQ(rec.DecodedEffects(), QStringList());
  is4k_ = true;
  // The physical camera in the preview: the virtual camera's key is left on.
  virtual_shown_ = false;
  rec.Clear();
  emit controller_->enableChromakeyChanged();
  EXPECT_TRUE(Get("chromaKeyEnabled").toBool());
  EXPECT_EQ(toast.count(), 0);
  EXPECT_EQ(rec.DecodedEffects(), QStringList());
  virtual_shown_ = true;
  emit controller_->enableChromakeyChanged();
  EXPECT_FALSE(Get("chromaKeyEnabled").toBool());
  EXPECT_EQ(toast.count(), 1);
  ASSERT_FALSE(rec.DecodedEffects().isEmpty());
  EXPECT_EQ(rec.DecodedEffects().last(), "USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + image + " -");
  EXPECT_TRUE(Get("isBackReplace").toBool());
}

// A preset with chroma key sends its chroma-key background only when it is
// not the one in force.
TEST_F(VirtualCameraControllerTest, APresetsChromaKeyBackgroundIsSentOnlyWhenItChanged) {
  ControlRecorder rec;
  auto camera = OpenCamera(0x4C04, "VY4C04PCK");
  controller_->setCamera(camera);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
  controller_->installController()->enableHasVirtualCamera(true);
  const QString image = WriteImage(media_ + "/office.png");
  const QString key_background = WriteImage(media_ + "/beach.png");
  VirtualCameraInfo preset;
  preset.virtual_camera_opened = true;
  auto& replace = preset.background_replace_info;
  replace.enable_background_replace = true;
  replace.enable_image_replace = true;
  replace.image_replace_path = image;
  replace.backgroud_id = 15;
  replace.enable_chroma_key = true;
  replace.chroma_key_color = "#0000ff";
  // Applied twice: the second time the replacement sends its picture as
  // the chroma-key background, and the preset's own follows only when it is
  // another one.
  for (const QString& path : {key_background, image}) {
    replace.chroma_key_path = path;
    controller_->UseVirtualCameraInfo(preset, false);
    rec.Clear();
    controller_->UseVirtualCameraInfo(preset, false);
    const QString message = "USE_CHROMA_KEY CHROMA_KEY_BACKGROUD_IMAGE " + path + " -";
    EXPECT_EQ(rec.DecodedEffects().count(message), 1) << rec.DecodedEffects().join("\n").toStdString();
    EXPECT_EQ(Get("backgroundImage").toString(), path);
    EXPECT_TRUE(Get("chromaKeyEnabled").toBool());
  }
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
}

// The preview going to 4K on a computer without 4K beauty deselects the
// makeup and the template; with 4K beauty they stay as chosen.
TEST_F(VirtualCameraControllerTest, AtFourKBeautyIsDeselectedUnlessTheComputerHasFourKBeauty) {
  auto camera = OpenCamera(0x4C04, "VY4C044KB");
  controller_->setCamera(camera);
  virtual_shown_ = true;
  controller_->setMakeup(4, 30);
  controller_->setBeautyParam(1, 10, 20, 30);
  ASSERT_EQ(controller_->imageBeautySingleton()->property("selectId").toInt(), 4);
  ASSERT_EQ(controller_->beautyTemplateSingleton()->property("selectId").toInt(), 1);
  is4k_ = true;
  controller_->on4kChanged();
  const bool kept = Rureva::Helper::Support4kBeauty();
  EXPECT_EQ(controller_->imageBeautySingleton()->property("selectId").toInt(), kept ? 4 : -1);
  EXPECT_EQ(controller_->beautyTemplateSingleton()->property("selectId").toInt(), kept ? 1 : -1);

  // A preset applied at 4K: its makeup and template the same way.
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
  controller_->installController()->enableHasVirtualCamera(true);
  VirtualCameraInfo preset;
  preset.virtual_camera_opened = true;
  preset.beauty_info.name = "style_makeup/oumei";
  preset.beauty_info.insensity = 25;
  preset.beauty_template_info.name = "nature_mode";
  controller_->UseVirtualCameraInfo(preset, false);
  EXPECT_EQ(controller_->imageBeautySingleton()->property("selectId").toInt(), kept ? 4 : -1);
  EXPECT_EQ(controller_->beautyTemplateSingleton()->property("selectId").toInt(), kept ? 1 : -1);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
}

// Whether beauty runs at 4K is the processor's. At 4K without it both
// beauty models are switched off and deselected; back below 4K they are
// offered again; where the processor renders it at 4K the choices and
// the levels the remote control set are kept throughout.
TEST_F(VirtualCameraControllerTest, FourKBeautyFollowsTheProcessorAndComesBackBelowFourK) {
  const struct {
    const char* cpu;
    const char* serial;
    bool beauty4k;
  } cases[] = {
      {"Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", "VY4C04K4I7", true},
      {"Apple M1", "VY4C04K4M1", false},
  };
  for (const auto& c : cases) {
    auto system = std::make_shared<platform::appkit::ScriptedSystem>();
    system->files = {{"/proc/cpuinfo", std::string("processor\t: 0\nmodel name\t: ") + c.cpu + "\n"}};
    platform::appkit::SetCurrentSystem(system);
    ASSERT_EQ(Rureva::Helper::Support4kBeauty(), c.beauty4k) << c.cpu;
    is4k_ = false;
    virtual_shown_ = true;
    controller_->setCamera(OpenCamera(0x4C04, c.serial));
    controller_->SetUseVirtualCamera(true);
    controller_->setMakeup(4, 30);
    controller_->setBeautyParam(1, 10, 20, 30);
    auto* makeup = controller_->imageBeautySingleton();
    auto* tmpl = controller_->beautyTemplateSingleton();
    const auto levels = [tmpl] {
      return std::make_tuple(tmpl->property("selectIdWhitening").toInt(), tmpl->property("selectIdSmooth").toInt(),
                             tmpl->property("selectIdClear").toInt());
    };
    EXPECT_EQ(levels(), std::make_tuple(10, 20, 30)) << c.cpu;

    is4k_ = true;
    controller_->on4kChanged();
    EXPECT_EQ(makeup->enable(), c.beauty4k) << c.cpu;
    EXPECT_EQ(tmpl->enable(), c.beauty4k) << c.cpu;
    EXPECT_EQ(makeup->property("selectId").toInt(), c.beauty4k ? 4 : -1) << c.cpu;
    EXPECT_EQ(tmpl->property("selectId").toInt(), c.beauty4k ? 1 : -1) << c.cpu;

    is4k_ = false;
    controller_->on4kChanged();
    EXPECT_TRUE(makeup->enable()) << c.cpu;
    EXPECT_TRUE(tmpl->enable()) << c.cpu;
    if (c.beauty4k) {
      EXPECT_EQ(makeup->property("selectId").toInt(), 4) << c.cpu;
      EXPECT_EQ(tmpl->property("selectId").toInt(), 1) << c.cpu;
      EXPECT_EQ(levels(), std::make_tuple(10, 20, 30)) << c.cpu;
    }
  }
  platform::appkit::SetCurrentSystem(nullptr);
}

// A preset's effects land in the controller, the beauty models and the
// background list: the blur radius goes to the field of its mode (the
// graphics card's mode keeps its own), a chroma key chooses the preset's
// template and leaves blur as it was, a preset with neither blur nor
// replacement switches both off,
// and its makeup strength and template levels are the preset's. None of it
// counts as the user's choice: nothing is reported.
TEST_F(VirtualCameraControllerTest, APresetsEffectsLandWhereTheirModeAndModelKeepThem) {
  auto camera = OpenCamera(0x4C04, "VY4C04PFLD");
  controller_->setCamera(camera);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
  controller_->installController()->enableHasVirtualCamera(true);
  QStringList reported;
  Rureva::ShellHooks::SetEventReporter(
      [&reported](const QString& op, const QVariantList&) { reported << op; });
  const struct {
    const char* what;
    bool blur;
    int mode;
    bool chroma;
    int radius, radius_pro, radius_gpu;  // the controller's after the preset
    bool blurred;
  } cases[] = {
      {"blur, standard mode", true, 0, false, 25, 61, 62, true},
      {"blur, graphics card's mode", true, 1, false, 60, 61, 62, true},
      {"blur, enhanced mode", true, 2, false, 60, 25, 62, true},
      {"chroma key, no blur", false, 0, true, 60, 61, 62, true},
      {"makeup and template only", false, 0, false, 60, 61, 62, false},
  };
  for (const auto& c : cases) {
    virtual_shown_ = true;
    controller_->SetUseVirtualCamera(true);
    Set("blurRadius", 60);
    Set("blurRadiusPro", 61);
    Set("blurRadiusGPU", 62);
    Set("blurredMode", 0);
    controller_->setEnableBlurred(true);
    ASSERT_TRUE(Get("isBlurred").toBool()) << c.what;
    reported.clear();
    VirtualCameraInfo preset;
    preset.virtual_camera_opened = true;
    preset.blur_info.enable_blur = c.blur;
    preset.blur_info.blur_mode = c.mode;
    preset.blur_info.blur_radius = 25;
    auto& replace = preset.background_replace_info;
    replace.enable_background_replace = c.chroma;
    replace.enable_chroma_key = c.chroma;
    replace.backgroud_id = 7;
    replace.chroma_key_color = "#0000ff";
    preset.beauty_info.name = "style_makeup/oumei";
    preset.beauty_info.insensity = 45;
    preset.beauty_template_info.name = "elegant_mode";
    preset.beauty_template_info.whiten = 12;
    preset.beauty_template_info.smooth = 34;
    preset.beauty_template_info.clear = 56;
    controller_->UseVirtualCameraInfo(preset, false);
    EXPECT_EQ(Get("blurRadius").toInt(), c.radius) << c.what;
    EXPECT_EQ(Get("blurRadiusPro").toInt(), c.radius_pro) << c.what;
    EXPECT_EQ(Get("blurRadiusGPU").toInt(), c.radius_gpu) << c.what;
    EXPECT_EQ(Get("isBlurred").toBool(), c.blurred) << c.what;
    if (c.blur) EXPECT_EQ(Get("blurredMode").toInt(), c.mode) << c.what;
    // A key without a replacement picture stays off (the key's own rule);
    // the preset's template is chosen all the same.
    EXPECT_FALSE(Get("chromaKeyEnabled").toBool()) << c.what;
    if (c.chroma) EXPECT_EQ(controller_->backgroundSingleton()->GetSelectIndex(), 7) << c.what;
    auto* makeup = controller_->imageBeautySingleton();
    auto* tmpl = controller_->beautyTemplateSingleton();
    EXPECT_EQ(makeup->property("selectId").toInt(), 4) << c.what;
    EXPECT_EQ(makeup->property("selectIdStrength").toInt(), 45) << c.what;
    EXPECT_EQ(tmpl->property("selectId").toInt(), 2) << c.what;
    EXPECT_EQ(std::make_tuple(tmpl->property("selectIdWhitening").toInt(), tmpl->property("selectIdSmooth").toInt(),
                              tmpl->property("selectIdClear").toInt()),
              std::make_tuple(12, 34, 56))
        << c.what;
    EXPECT_TRUE(reported.filter("Beauty").isEmpty()) << c.what << ": " << reported.join(", ").toStdString();
  }
  Rureva::ShellHooks::SetEventReporter(nullptr);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
}

// Called on its own when the preview changes sides: without a camera it
// leaves everything alone; at 4K without 4K beauty it only switches both
// models off; away from the virtual camera it deselects them; each time it
// reaches the choices it asks for the chroma-key rule to run again.
TEST_F(VirtualCameraControllerTest, TheBeautyUpdateOfAPreviewChangeActsOnlyWithACamera) {
  auto* makeup = controller_->imageBeautySingleton();
  auto* tmpl = controller_->beautyTemplateSingleton();
  QSignalSpy chroma_rule(controller_.get(), &VirtualCameraController::enableChromakeyChanged);
  QStringList reported;
  Rureva::ShellHooks::SetEventReporter(
      [&reported](const QString& op, const QVariantList&) { reported << op; });
  makeup->setEnable(true);
  tmpl->setEnable(true);
  controller_->updateBeautyInfo(false);  // no camera yet
  EXPECT_EQ(chroma_rule.count(), 0);
  EXPECT_TRUE(makeup->enable());
  EXPECT_TRUE(tmpl->enable());

  auto system = std::make_shared<platform::appkit::ScriptedSystem>();
  system->files = {{"/proc/cpuinfo", "processor\t: 0\nmodel name\t: Apple M1\n"}};
  platform::appkit::SetCurrentSystem(system);
  auto camera = OpenCamera(0x4C04, "VY4C04BUPD");
  controller_->setCamera(camera);
  virtual_shown_ = true;
  controller_->SetUseVirtualCamera(true);
  controller_->setMakeup(4, 30);
  controller_->setBeautyParam(1, 10, 20, 30);
  makeup->setEnable(true);
  tmpl->setEnable(true);
  chroma_rule.clear();
  is4k_ = true;
  controller_->updateBeautyInfo(true);
  EXPECT_FALSE(makeup->enable());
  EXPECT_FALSE(tmpl->enable());
  EXPECT_EQ(makeup->property("selectId").toInt(), 4);
  EXPECT_EQ(tmpl->property("selectId").toInt(), 1);
  EXPECT_EQ(chroma_rule.count(), 0);

  is4k_ = false;
  virtual_shown_ = false;
  reported.clear();
  controller_->on4kChanged();  // below 4K, the camera's own picture shown
  EXPECT_TRUE(makeup->enable());
  EXPECT_TRUE(tmpl->enable());
  EXPECT_EQ(makeup->property("selectId").toInt(), -1);
  EXPECT_EQ(tmpl->property("selectId").toInt(), -1);
  EXPECT_EQ(chroma_rule.count(), 1);
  EXPECT_TRUE(reported.filter("Beauty").isEmpty()) << reported.join(", ").toStdString();

  // Back on the virtual camera: the record's names are chosen again and
  // told to the extension, which is not the user's choice either.
  virtual_shown_ = true;
  controller_->SetUseVirtualCamera(true);
  controller_->setMakeup(4, 30);
  controller_->setBeautyParam(1);
  virtual_shown_ = false;
  controller_->SetUseVirtualCamera(false);
  controller_->updateBeautyInfo(false);
  ASSERT_EQ(makeup->property("selectId").toInt(), -1);
  reported.clear();
  virtual_shown_ = true;
  controller_->SetUseVirtualCamera(true);
  controller_->updateBeautyInfo(true);
  EXPECT_EQ(makeup->property("selectId").toInt(), 4);
  EXPECT_EQ(tmpl->property("selectId").toInt(), 1);
  EXPECT_EQ(reported.count("ReportBeautyChoice"), 1) << reported.join(", ").toStdString();
  platform::appkit::SetCurrentSystem(nullptr);
  Rureva::ShellHooks::SetEventReporter(nullptr);
}

// A preset is the virtual camera's only when it opens it and has an effect:
// the first template of the table alone is one; a blur of a preset that
// does not open the virtual camera is not applied.
TEST_F(VirtualCameraControllerTest, APresetAppliesEffectsOnlyWhenItOpensTheVirtualCamera) {
  ControlRecorder rec;
  auto camera = OpenCamera(0x4C04, "VY4C04POPN");
  controller_->setCamera(camera);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
  controller_->installController()->enableHasVirtualCamera(true);
  VirtualCameraInfo template_only;
  template_only.virtual_camera_opened = true;
  template_only.beauty_template_info.name = "native_mode";
  controller_->UseVirtualCameraInfo(template_only, false);
  EXPECT_TRUE(virtual_shown_);

  virtual_shown_ = false;
  VirtualCameraInfo closed;
  closed.blur_info.enable_blur = true;
  closed.blur_info.blur_radius = 20;
  rec.Clear();
  controller_->UseVirtualCameraInfo(closed, false);
  EXPECT_FALSE(virtual_shown_);
  EXPECT_EQ(rec.size(), 0u) << "cleared on the next turn, nothing applied now";
  EXPECT_FALSE(Get("isBlurred").toBool());
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
}

// A media path kept from the time the extension carried its own copy of the
// built-in backgrounds points into a folder that is gone; it is found again
// in the built-in folder, two renamed videos under their new names.
TEST_F(VirtualCameraControllerTest, AMediaPathIntoTheFormerExtensionFolderIsFoundInTheBuiltInFolder) {
  const QString exec_dir = media_ + "/exec/";
  QDir().mkpath(exec_dir);
  Rureva::ShellHooks::SetVirtualCameraExecDir([exec_dir] { return exec_dir; });
  const QString builtin = exec_dir + "../Resources/background/";
  QDir().mkpath(builtin);
  for (const char* name : {"default13.mp4", "default14.mp4", "default5.mp4", "default3.mp4"}) {
    QFile f(builtin + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  WriteImage(builtin + "beach.jpg");
  const QString old_folder = "/gone/com.corvana.veyracontroller.camera-extension.systemextension/Contents/Resources/background/";
  const QString kept_folder = media_ + "/com.corvana.veyracontroller.camera-extension.systemextension/";
  const QString kept = WriteImage(kept_folder + "kept.jpg");
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04RSLV"));
  const std::vector<std::pair<QString, QString>> cases = {
      {old_folder + "default3.mp4", "USE_BACKGROUND_REPLACE_VIDEO IMAGE_VIDEO_PATH " + builtin + "default13.mp4 -"},
      {old_folder + "default4.mp4", "USE_BACKGROUND_REPLACE_VIDEO IMAGE_VIDEO_PATH " + builtin + "default14.mp4 -"},
      {old_folder + "default5.mp4", "USE_BACKGROUND_REPLACE_VIDEO IMAGE_VIDEO_PATH " + builtin + "default5.mp4 -"},
      {old_folder + "beach.jpg", "USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + builtin + "beach.jpg -"},
      // a file that still exists is used where it is
      {kept, "USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + kept + " -"},
      // a missing file elsewhere is not looked for: replacement goes off
      {"/gone/elsewhere/default3.mp4", "USE_NORMAL None - -"},
  };
  for (const auto& c : cases) {
    ControlRecorder rec;
    controller_->backgroundReplace(true, 20, c.first);
    EXPECT_EQ(rec.DecodedEffects(), QStringList({c.second})) << c.first.toStdString();
  }
  Rureva::ShellHooks::SetVirtualCameraExecDir(nullptr);
}

// A preset opens the virtual camera for a makeup or template it names by
// exact text, the first entry of each table included; an unknown name or a
// near miss is no effect and opens nothing.
TEST_F(VirtualCameraControllerTest, APresetsBeautyNamesAreLookedUpByExactText) {
  struct Case {
    const char* makeup;
    const char* templ;
    bool want_virtual;
    int want_makeup;
    int want_template;
  };
  const std::vector<Case> cases = {
      {"style_makeup/qise", "", true, 0, -1},
      {"style_makeup/oumei", "", true, 4, -1},
      {"", "native_mode", true, -1, 0},
      {"style_makeup/zhiyafangzhuang", "elegant_mode", true, 5, 2},
      {"Style_makeup/qise", "native", false, -1, -1},
  };
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04PNAM"));
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
  controller_->installController()->enableHasVirtualCamera(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.makeup) + " / " + c.templ);
    virtual_shown_ = false;
    VirtualCameraInfo info;
    info.virtual_camera_opened = true;
    info.beauty_info.name = c.makeup;
    info.beauty_info.insensity = 30;
    info.beauty_template_info.name = c.templ;
    controller_->UseVirtualCameraInfo(info, false);
    EXPECT_EQ(virtual_shown_, c.want_virtual);
    if (c.want_virtual) {
      EXPECT_EQ(controller_->imageBeautySingleton()->property("selectId").toInt(), c.want_makeup);
      EXPECT_EQ(controller_->beautyTemplateSingleton()->property("selectId").toInt(), c.want_template);
    }
  }
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
}

// Picking the key colour by hand pauses the effects first, every time it is
// asked for; picking for an overlay does not, and ending it goes back to
// picking the key colour.
TEST_F(VirtualCameraControllerTest, ManualKeyColourPickingPausesTheEffectsAndOverlayPickingDoesNot) {
  ControlRecorder rec;
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04MPCK"));
  rec.Clear();
  Set("enableManualColorPicking", true);
  Set("enableManualColorPicking", true);
  EXPECT_EQ(rec.DecodedEffects(), QStringList({"PAUSE_APPLY_EFFECT None - -", "PAUSE_APPLY_EFFECT None - -"}));
  Set("enableManualColorPicking", false);
  rec.Clear();
  Set("colorPickPurpose", int(VirtualCameraController::Overlay));
  Set("enableManualColorPicking", true);
  EXPECT_TRUE(Get("enableManualColorPicking").toBool());
  EXPECT_EQ(Get("colorPickPurpose").toInt(), int(VirtualCameraController::Overlay));
  EXPECT_EQ(rec.DecodedEffects(), QStringList());
  QSignalSpy purpose(controller_.get(), &VirtualCameraController::colorPickPurposeChanged);
  Set("enableManualColorPicking", false);
  EXPECT_EQ(Get("colorPickPurpose").toInt(), int(VirtualCameraController::KeyColor));
  EXPECT_EQ(purpose.count(), 1);
  EXPECT_EQ(rec.DecodedEffects(), QStringList());
}

// Switching blur off also ends a background replacement that was on.
TEST_F(VirtualCameraControllerTest, BlurOffEndsAReplacementToo) {
  ControlRecorder rec;
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04BOFF"));
  controller_->backgroundReplace(true, 20, WriteImage(media_ + "/b.png"));
  ASSERT_TRUE(Get("isBackReplace").toBool());
  rec.Clear();
  controller_->setEnableBlurred(false);
  EXPECT_FALSE(Get("isBackReplace").toBool());
  EXPECT_FALSE(SavedRecord("VY4C04BOFF").value("enable_backgroup_replace").toBool());
  EXPECT_EQ(rec.DecodedEffects(), QStringList({"USE_NORMAL None - -"}));
}

// Turning replacement off without a template leaves no template marked as
// chosen on the background page.
TEST_F(VirtualCameraControllerTest, ReplacementOffUnmarksTheChosenTemplate) {
  ControlRecorder rec;
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04UNMK"));
  Rureva::BackgroundTemplateManager* model = controller_->backgroundSingleton();
  bool is_video = true;
  ASSERT_EQ(model->AddItem(WriteImage(media_ + "/u.png"), is_video), 0);
  int id = -1;
  QString source;
  ASSERT_TRUE(model->GetLastBackBackgroundId(id, source));
  auto marked = [model] {
    int n = 0;
    for (int row = 0; row < model->rowCount(); ++row) n += model->item(row)->data(Rureva::BackgroundSelectRole).toBool();
    return n;
  };
  controller_->backgroundReplace(true, id, source);
  ASSERT_EQ(marked(), 1);
  controller_->backgroundReplace(false);
  EXPECT_EQ(marked(), 0);
  EXPECT_EQ(rec.DecodedEffects().last(), "USE_NORMAL None - -");
}

// The portrait variants are looked for from template 3 to template 12, for
// built-in pictures ("default" + index, jpg or png) only.
TEST_F(VirtualCameraControllerTest, PortraitVariantsAreLookedForFromTemplateThreeToTwelve) {
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04PRNG"));
  const QString dir = media_ + "/background/";
  for (int i : {2, 3, 12, 13}) WriteImage(dir + QString("default%1_horizontal.jpg").arg(i));
  const QString png12 = WriteImage(dir + "default12.PNG");
  const QString own = WriteImage(dir + "mine12.jpg");
  struct Case {
    int id;
    QString path;
    QString sent;
  };
  const std::vector<Case> cases = {
      {2, WriteImage(dir + "default2.jpg"), dir + "default2.jpg"},
      {3, WriteImage(dir + "default3.jpg"), dir + "default3_horizontal.jpg"},
      {12, WriteImage(dir + "default12.jpg"), dir + "default12_horizontal.jpg"},
      {12, png12, dir + "default12_horizontal.jpg"},
      {12, own, own},
      {13, WriteImage(dir + "default13.jpg"), dir + "default13.jpg"},
  };
  vertical_ = true;
  for (const Case& c : cases) {
    ControlRecorder rec;
    controller_->backgroundReplace(true, c.id, c.path);
    EXPECT_EQ(rec.DecodedEffects(), QStringList({"USE_BACKGROUND_REPLACE_IMAGE IMAGE_VIDEO_PATH " + c.sent + " -"}))
        << c.id << " " << c.path.toStdString();
  }
}

// A desk-view preset without effects switches blur and replacement off in
// the record at once; the messages follow when the controller's two-second
// single-shot timer runs out.
TEST_F(VirtualCameraControllerTest, ADeskViewPresetWithoutEffectsClearsTheRecordAtOnce) {
  ControlRecorder rec;
  controller_->setCamera(OpenCamera(0x4C04, "VY4C04DESK"));
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
  controller_->installController()->enableHasVirtualCamera(true);
  for (const bool blur : {false, true}) {
    SCOPED_TRACE(blur ? "blur" : "replacement");
    if (blur) {
      Set("isBlurred", true);
    } else {
      controller_->backgroundReplace(true, 4, QString());  // a built-in template
      ASSERT_EQ(controller_->backgroundSingleton()->GetSelectIndex(), 4);
    }
    ASSERT_TRUE(Get(blur ? "isBlurred" : "isBackReplace").toBool());
    rec.Clear();
    controller_->UseVirtualCameraInfo(VirtualCameraInfo(), true);
    EXPECT_FALSE(Get("isBlurred").toBool());
    EXPECT_FALSE(Get("isBackReplace").toBool());
    EXPECT_EQ(rec.DecodedEffects(), QStringList());
    QSignalSpy blurred(controller_.get(), &VirtualCameraController::isBlurredChanged);
    QList<QTimer*> pending;  // a clearing that ran is deleted later
    for (QTimer* timer : controller_->findChildren<QTimer*>("effectClearing")) {
      if (timer->isActive()) pending << timer;
    }
    ASSERT_EQ(pending.size(), 1);
    EXPECT_TRUE(pending[0]->isSingleShot());
    EXPECT_EQ(pending[0]->interval(), 2000);
    const QPointer<QTimer> timer = pending[0];
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return timer.isNull() || !timer->isActive(); }, 10000));
    // Set on again just before, so both switches send their change.
    EXPECT_EQ(rec.DecodedEffects(), QStringList({"USE_NORMAL None - -", "USE_NORMAL None - -"}));
    EXPECT_EQ(blurred.count(), 1);  // the page hears blur go off
    EXPECT_FALSE(controller_->params()->enable_bokeh);
    EXPECT_FALSE(controller_->params()->enable_backgroup_replace);
    Rureva::BackgroundTemplateManager* templates = controller_->backgroundSingleton();
    EXPECT_EQ(templates->GetSelectIndex(), -1);
    for (int row = 0; row < templates->rowCount(); ++row) {
      EXPECT_FALSE(templates->item(row)->data(Rureva::BackgroundSelectRole).toBool()) << "template row " << row;
    }
  }
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
}

TEST_F(VirtualCameraControllerTest, ResetAllParamsLeavesDefaults) {
  ControlRecorder rec;
  auto camera = OpenCamera(0x4C04, "VY4C04RSET");
  controller_->setCamera(camera);
  controller_->SetUseVirtualCamera(true);
  Set("enableManualColorPicking", true);
  const QString image = WriteImage(media_ + "/r.png");
  controller_->backgroundReplace(true, 15, image);
  Set("chromaKeyEnabled", true);
  Set("keyColor", QColor(0, 0, 255));
  Set("blurRadius", 20);
  // Every remembered per-colour value away from its default.
  {
    auto record = Rureva::VirtualCamParams::Singleton().GetParam("Veyra", "VY4C04RSET");
    int odd = 1;
    for (int* v : {&record->green_similarity, &record->green_smoothness, &record->green_spill,
                   &record->green_edge_enhancement, &record->blue_similarity, &record->blue_smoothness,
                   &record->blue_spill, &record->blue_edge_enhancement}) {
      *v = odd++;
    }
  }
  QSignalSpy preset_deselected(camera.get(), &Rureva::CameraCorv::presetSceneCancelSelected);
  controller_->resetAllParams();
  const QJsonObject saved = SavedRecord("VY4C04RSET");
  // The reset leaves the virtual camera, ends a colour pick and chooses
  // neither "no effect" nor an effect.
  EXPECT_FALSE(saved.value("use_virtual").toBool());
  EXPECT_FALSE(controller_->UseVirtualCamera());
  EXPECT_FALSE(Get("enableManualColorPicking").toBool());
  EXPECT_FALSE(Get("useVirtualParam").toBool());
  EXPECT_GE(preset_deselected.count(), 1);
  const std::vector<std::pair<const char*, int>> memories = {
      {"green_similarity", 77}, {"green_smoothness", 9}, {"green_spill", 10}, {"green_edge_enhancement", 50},
      {"blue_similarity", 33},  {"blue_smoothness", 8},  {"blue_spill", 10},  {"blue_edge_enhancement", 50}};
  for (const auto& [key, value] : memories) EXPECT_EQ(saved.value(key).toInt(), value) << key;
  EXPECT_EQ(saved.value("blur_radius").toInt(), 60);
  EXPECT_EQ(saved.value("blur_radius_pro").toInt(), 60);
  EXPECT_EQ(saved.value("blur_radius_gpu").toInt(), 50);
  EXPECT_FALSE(saved.value("enable_bokeh").toBool());
  EXPECT_FALSE(saved.value("enable_backgroup_replace").toBool());
  EXPECT_FALSE(saved.value("chromaKeyEnabled").toBool());
  EXPECT_EQ(saved.value("keyColor").toString(), "#00ff00");
  EXPECT_EQ(saved.value("similarity").toInt(), 77);
}

}  // namespace

namespace {

// Binding a camera binds the overlay editor to it as well; once the
// installation reports the extension ready, the editor reads the camera's
// scene again, now from the extension's document folder.
TEST_F(VirtualCameraControllerTest, TheOverlayEditorFollowsTheCameraAndRereadsItsSceneOnceTheExtensionIsReady) {
  ControlRecorder rec;
  const QString extension = media_ + "/extension-documents";
  auto installed = std::make_shared<bool>(false);
  Rureva::ShellHooks::SetHasVirtualCamera([installed] { return *installed; });
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([extension] { return extension; });
  struct ResetHooks {
    ~ResetHooks() {
      Rureva::ShellHooks::SetHasVirtualCamera(nullptr);
      Rureva::ShellHooks::SetVirtualCameraDocumentDir(nullptr);
    }
  } reset_hooks;
  Rureva::OverlaySceneData stored;
  Rureva::OverlayItemData item;
  item.id = 1;
  item.type = Rureva::OverlayItemType::Text;
  item.x = item.y = 0.5f;
  item.width = item.height = 0.1f;
  item.content = "from the extension";
  item.name = "banner";
  stored.items.append(item);
  ASSERT_TRUE(QDir().mkpath(extension + "/overlay"));
  ASSERT_TRUE(Rureva::OverlayItemModel::serializeToFile(extension + "/overlay/VY4C04OVL_overlay_scene.pb", stored));

  auto camera = OpenCamera(0x4C04, "VY4C04OVL");
  controller_->setCamera(camera);
  Rureva::OverlayController* overlay = controller_->overlayController();
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->storagePath().endsWith("/overlay/VY4C04OVL_overlay_scene.pb")) << overlay->storagePath().toStdString();
  EXPECT_FALSE(overlay->storagePath().startsWith(extension));
  EXPECT_EQ(overlay->itemModel()->itemCount(), 0);

  *installed = true;
  const QString opened_on = Rureva::VirtualCamParams::Singleton().file_path();
  ASSERT_FALSE(opened_on.startsWith(extension));
  struct ReopenStore {
    QString path;
    ~ReopenStore() { Rureva::VirtualCamParams::Singleton().MoveTo(path); }
  } reopen_store{opened_on};
  emit controller_->installController()->requestUpdateVirtualCameraParam();
  EXPECT_EQ(overlay->storagePath(), extension + "/overlay/VY4C04OVL_overlay_scene.pb");
  // The effect settings follow the extension too: a choice saved from now
  // on is in the file that the extension and the next start read.
  controller_->setBlurRadius(37);
  QFile shared(extension + "/virtual_camera_params.json");
  ASSERT_TRUE(shared.open(QIODevice::ReadOnly));
  int radius = -1;
  for (const QJsonValue& record : QJsonDocument::fromJson(shared.readAll()).array()) {
    if (record.toObject().value("sn").toString() == "VY4C04OVL") radius = record.toObject().value("blur_radius").toInt();
  }
  EXPECT_EQ(radius, 37);
  ASSERT_EQ(overlay->itemModel()->itemCount(), 1);
  EXPECT_EQ(overlay->itemModel()->allItems().first().name, "banner");

  // Unbound, the editor holds no camera's scene.
  controller_->setCamera(nullptr);
  EXPECT_EQ(overlay->itemModel()->itemCount(), 0);
}


// A camera reset puts back the blur, the background replacement and the
// chroma-key defaults of both key colours, and leaves the pictures, videos,
// beauty, current key values, format and preview choices as the user set them.
TEST_F(VirtualCameraControllerTest, AResetRestoresTheEffectDefaultsAndKeepsTheUsersChoices) {
  Rureva::VirtualCamParam p;
  p.use_virtual_param = true;
  p.use_virtual = true;
  p.overlay_enabled = true;
  p.enable_bokeh = true;
  p.enable_spot = true;
  p.blur_radius = 11;
  p.blur_radius_pro = 12;
  p.blur_radius_gpu = 13;
  p.enable_backgroup_replace = true;
  p.enable_image_replace = true;
  p.image_replace_path = "/pictures/a.png";
  p.enable_video_replace = true;
  p.video_replace_path = "/videos/b.mp4";
  p.blackground_replace_id = 4;
  p.format_id = "1280x720P60";
  p.beaty_name = "style_makeup/oumei";
  p.beaty_strength = 38;
  p.beaty_template = "elegant_mode";
  p.beaty_whiten = 21;
  p.beaty_smooth = 22;
  p.beaty_clear = 23;
  p.blur_mode = 2;
  p.previewSwitch = true;
  p.similarity = 61;
  p.smoothness = 62;
  p.spill = 63;
  p.edgeEnhancement = 64;
  p.chromaKeyEnabled = true;
  p.keyColor = QColor(0x12, 0x34, 0x56, 0x80);
  p.backgroundImage = "/pictures/key.png";
  p.green_similarity = 1;
  p.green_smoothness = 2;
  p.green_spill = 3;
  p.green_edge_enhancement = 4;
  p.blue_similarity = 5;
  p.blue_smoothness = 6;
  p.blue_spill = 7;
  p.blue_edge_enhancement = 8;
  VirtualCameraController::ResetVirtualCameraRecord(p);

  EXPECT_FALSE(p.use_virtual_param);
  EXPECT_FALSE(p.use_virtual);
  EXPECT_FALSE(p.enable_bokeh);
  EXPECT_EQ(p.blur_radius, 60);
  EXPECT_EQ(p.blur_radius_pro, 60);
  EXPECT_EQ(p.blur_radius_gpu, 50);
  EXPECT_FALSE(p.enable_backgroup_replace);
  EXPECT_EQ(p.blackground_replace_id, -1);
  EXPECT_FALSE(p.chromaKeyEnabled);
  EXPECT_EQ(p.keyColor.rgba(), 0xFF00FF00u);
  EXPECT_EQ(std::make_tuple(p.green_similarity, p.green_smoothness, p.green_spill, p.green_edge_enhancement),
            std::make_tuple(77, 9, 10, 50));
  EXPECT_EQ(std::make_tuple(p.blue_similarity, p.blue_smoothness, p.blue_spill, p.blue_edge_enhancement),
            std::make_tuple(33, 8, 10, 50));

  EXPECT_TRUE(p.overlay_enabled);
  EXPECT_TRUE(p.enable_spot);
  EXPECT_TRUE(p.enable_image_replace);
  EXPECT_EQ(p.image_replace_path, "/pictures/a.png");
  EXPECT_TRUE(p.enable_video_replace);
  EXPECT_EQ(p.video_replace_path, "/videos/b.mp4");
  EXPECT_EQ(p.format_id, "1280x720P60");
  EXPECT_EQ(p.beaty_name, "style_makeup/oumei");
  EXPECT_EQ(p.beaty_strength, 38);
  EXPECT_EQ(p.beaty_template, "elegant_mode");
  EXPECT_EQ(std::make_tuple(p.beaty_whiten, p.beaty_smooth, p.beaty_clear), std::make_tuple(21, 22, 23));
  EXPECT_EQ(p.blur_mode, 2);
  EXPECT_TRUE(p.previewSwitch);
  EXPECT_EQ(std::make_tuple(p.similarity, p.smoothness, p.spill, p.edgeEnhancement), std::make_tuple(61, 62, 63, 64));
  EXPECT_EQ(p.backgroundImage, "/pictures/key.png");
}

}  // namespace
