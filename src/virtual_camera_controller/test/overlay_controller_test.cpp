#include "virtual_camera_controller/overlay_controller.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <limits>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "VirtualCameraMessage.pb.h"
#include "llog/log_capture.h"
#include "camera/camera_corv.h"
#include "modules/analysis/event_tracker.h"
#include "modules/translation/crv_translator.h"
#include "utilities/shell_hooks.h"
#include "text_overlay/text_measurer.h"
#include "vcc_test_env.h"
#include "virtualcameraclient/virtualcam_param_settings.h"
#include "utilities/helper/path_helper.h"
#include "virtual_camera_controller/overlay_helper.h"

namespace {

using Rureva::OverlayController;
using Rureva::OverlayItemData;
using Rureva::OverlayItemType;

// The scene file as protoc, not our code, reads it.
QString OctDecode(const QString& path) {
  QProcess protoc;
  protoc.setStandardInputFile(path);
  protoc.start("protoc", {"--decode=OverlayScene", "-I", VEYRA_PROTO_DIR, "VirtualCameraMessage.proto"});
  if (!protoc.waitForFinished(60000) || protoc.exitCode() != 0) return "protoc failed: " + protoc.readAllStandardError();
  return QString::fromUtf8(protoc.readAllStandardOutput());
}

bool OctFfmpeg(const QStringList& args) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
  return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

// The overlay items of the recorded messages, as the extension reads them.
std::vector<std::pair<int, OverlayItem>> OctItems(const vcctest::ControlRecorder& rec) {
  std::vector<std::pair<int, OverlayItem>> out;
  for (const std::string& bytes : rec.Raw()) {
    CameraMessageRequest request;
    if (!request.ParseFromString(bytes) || request.control_type().type() != USE_OVERLAY) continue;
    out.emplace_back(request.control_type().param_type(), request.control_type().overlay_item());
  }
  return out;
}

// The red pixels the engine added to a grey camera picture.
cv::Rect OctRedBox(const cv::Mat& bgr) {
  cv::Mat red;
  cv::inRange(bgr, cv::Scalar(0, 0, 240), cv::Scalar(15, 15, 255), red);
  std::vector<cv::Point> pts;
  cv::findNonZero(red, pts);
  return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

class OverlayControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcctest::EnsureVccTestApp();
    root_ = QString::fromStdString(vcctest::VccTestRoot());
    // The editor and the engine share one document folder, as they do once
    // the virtual camera is installed.
    docs_ = root_ + "/home/Documents";
    QDir().mkpath(docs_);
    const QString docs = docs_;
    Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
    Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
    // The fonts folder lies beside the engine's folder, as in the extension.
    const QString exec_dir = QFileInfo(OVERLAY_ENGINE_PROBE).absolutePath() + "/";
    Rureva::ShellHooks::SetVirtualCameraExecDir([exec_dir] { return exec_dir; });
    src_ = root_ + "/media-src";
    QDir().mkpath(src_);
    red_png_ = src_ + "/red logo.png";
    ASSERT_TRUE(cv::imwrite(red_png_.toStdString(), cv::Mat(90, 160, CV_8UC3, cv::Scalar(0, 0, 255))));
    serial_ = QStringLiteral("OVT%1").arg(++serial_counter_);
    for (const QString& name : MediaCopies()) QFile::remove(docs_ + "/" + name);
  }
  void TearDown() override {
    Rureva::ShellHooks::SetHasVirtualCamera(nullptr);
    Rureva::ShellHooks::SetVirtualCameraDocumentDir(nullptr);
    Rureva::ShellHooks::SetVirtualCameraExecDir(nullptr);
  }
  QStringList MediaCopies() const {
    return QDir(docs_).entryList({"overlay_*"}, QDir::Files, QDir::Name);
  }

  static int serial_counter_;
  QString root_, docs_, src_, red_png_, serial_;
};
int OverlayControllerTest::serial_counter_ = 0;

// The engine's picture of a grey 1280x720 camera frame after it took in
// every recorded message so far; the engine runs in a probe process.
class OctEngine {
 public:
  explicit OctEngine(const QString& folder) : folder_(folder) {
    QDir().mkpath(folder_);
    // The engine's log passes through to the test's own error output.
    probe_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe_.start(OVERLAY_ENGINE_PROBE, QStringList());
    EXPECT_TRUE(probe_.waitForStarted(60000));
  }
  ~OctEngine() {
    probe_.closeWriteChannel();
    if (!probe_.waitForFinished(60000)) probe_.kill();
    probe_.waitForFinished(60000);
  }
  cv::Mat Feed(const vcctest::ControlRecorder& rec) {
    for (; fed_ < rec.Raw().size(); ++fed_) {
      const QString path = QStringLiteral("%1/msg_%2.bin").arg(folder_).arg(fed_);
      QFile f(path);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::fromStdString(rec.Raw()[fed_]));
      f.close();
      EXPECT_TRUE(Ask("msg " + path));
    }
    return Frame();
  }
  cv::Mat Frame() {
    const QString path = folder_ + "/frame.png";
    if (!Ask("frame " + path)) return cv::Mat();
    return cv::imread(path.toStdString());
  }
  // Frames until the red box is `want` (media load off the frame path).
  bool WaitForBox(const vcctest::ControlRecorder& rec, const cv::Rect& want, cv::Rect* got) {
    Feed(rec);
    return vcctest::VccWaitUntil([&] {
      const cv::Mat frame = Frame();
      *got = frame.empty() ? cv::Rect(-1, -1, 0, 0) : OctRedBox(frame);
      return *got == want;
    });
  }

 private:
  bool Ask(const QString& command) {
    probe_.write((command + "\n").toUtf8());
    // Its output carries answers only; other lines would be stray.
    for (;;) {
      while (!probe_.canReadLine()) {
        if (!probe_.waitForReadyRead(60000)) return false;
      }
      const QByteArray answer = probe_.readLine().trimmed();
      if (answer == "ok" || answer == "fail") return answer == "ok";
    }
  }

  QString folder_;
  QProcess probe_;
  size_t fed_ = 0;
};

TEST_F(OverlayControllerTest, EditsChangeTheSceneFileAndTheEnginePicture) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  QSignalSpy mutated(&c, &OverlayController::overlayMutated);

  const int id = c.addImageOverlay("file://" + red_png_, 0.5f, 0.5f, 0.25f, 0.25f);
  ASSERT_EQ(id, 1);
  EXPECT_TRUE(c.enabled());
  EXPECT_EQ(c.viewModel()->selectedId(), 1);
  // The media were copied in under a name of the editor's own making.
  const QStringList copies = MediaCopies();
  ASSERT_EQ(copies.size(), 1) << copies.join(",").toStdString();
  EXPECT_TRUE(QRegularExpression("^overlay_image_1_\\d+\\.png$").match(copies[0]).hasMatch()) << copies[0].toStdString();
  QFile a(red_png_), b(docs_ + "/" + copies[0]);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());

  const QString scene = c.storagePath();
  EXPECT_EQ(scene, docs_ + "/overlay/" + serial_ + "_overlay_scene.pb");
  QString decoded = OctDecode(scene);
  for (const QString& want : {QString("enabled: true"), QString("selected_id: 1"), QString("x: 0.5"),
                              QString("width: 0.25"), "content: \"" + docs_ + "/" + copies[0] + "\"",
                              QString("name: \"image1\"")}) {
    EXPECT_TRUE(decoded.contains(want)) << want.toStdString() << "\n" << decoded.toStdString();
  }

  OctEngine engine(root_ + "/engine-" + serial_);
  cv::Rect box;
  EXPECT_TRUE(engine.WaitForBox(rec, cv::Rect(480, 270, 320, 180), &box)) << box;

  // Each edit reaches the file and the picture.
  ASSERT_TRUE(c.updateOverlayGeometry(id, 0.25, 0.25, 0.125, 0.125, 0));
  decoded = OctDecode(scene);
  EXPECT_TRUE(decoded.contains("x: 0.25") && decoded.contains("width: 0.125")) << decoded.toStdString();
  EXPECT_TRUE(engine.WaitForBox(rec, cv::Rect(240, 135, 160, 90), &box)) << box;

  ASSERT_TRUE(c.updateOverlayScale(id, 2.0f));
  EXPECT_TRUE(OctDecode(scene).contains("scale: 2"));
  EXPECT_TRUE(engine.WaitForBox(rec, cv::Rect(160, 90, 320, 180), &box)) << box;

  ASSERT_TRUE(c.updateOverlayPosition(id, 0.75f, 0.5f));
  EXPECT_TRUE(OctDecode(scene).contains("x: 0.75"));
  EXPECT_TRUE(engine.WaitForBox(rec, cv::Rect(800, 270, 320, 180), &box)) << box;

  ASSERT_TRUE(c.updateOverlayVisible(id, false));
  EXPECT_TRUE(OctDecode(scene).contains("visible: false"));
  EXPECT_TRUE(engine.WaitForBox(rec, cv::Rect(), &box)) << box;
  ASSERT_TRUE(c.updateOverlayVisible(id, true));
  EXPECT_TRUE(engine.WaitForBox(rec, cv::Rect(800, 270, 320, 180), &box)) << box;

  // Half opacity over grey: OpenCV's blend of the two colours.
  ASSERT_TRUE(c.setOverlayOpacity(id, 0.5));
  EXPECT_TRUE(OctDecode(scene).contains("opacity: 0.5"));
  cv::Mat blend;
  cv::addWeighted(cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 255)), 0.5, cv::Mat(1, 1, CV_8UC3, cv::Scalar(128, 128, 128)),
                  0.5, 0, blend);
  engine.Feed(rec);
  cv::Vec3b px;
  EXPECT_TRUE(vcctest::VccWaitUntil([&] {
    const cv::Mat frame = engine.Frame();
    if (frame.empty()) return false;
    px = frame.at<cv::Vec3b>(360, 960);
    return cv::norm(cv::Vec3d(px) - cv::Vec3d(blend.at<cv::Vec3b>(0, 0))) < 12;
  })) << px;

  // Inside an interactive edit the file is written once, at its end.
  const QString before = OctDecode(scene);
  c.beginInteractiveSession();
  ASSERT_TRUE(c.updateOverlayRotation(id, 30));
  ASSERT_TRUE(c.updateOverlayRotation(id, 45));
  EXPECT_EQ(OctDecode(scene), before);
  c.endInteractiveSession();
  EXPECT_TRUE(OctDecode(scene).contains("rotation: 45"));

  // Removal hides the layer, drops the item from the file and deletes the copy.
  ASSERT_TRUE(c.removeOverlay(id));
  EXPECT_FALSE(OctDecode(scene).contains("items"));
  EXPECT_TRUE(MediaCopies().isEmpty());
  EXPECT_TRUE(engine.WaitForBox(rec, cv::Rect(), &box)) << box;
  EXPECT_GE(mutated.count(), 8);
}

// The ink of a text as FreeType draws it through PIL, scaled by `factor`
// the way the engine scales the overlay picture onto the camera frame,
// then cut where the engine's frame is cut below (more than 40 levels off
// the grey).
cv::Size OctReferenceInk(const QString& text, const QString& font, int points, double factor) {
  const QString png = QString::fromStdString(vcctest::VccTestRoot()) + "/pil_ink.png";
  QProcess py;
  py.start("/usr/bin/python3",
           {"-c",
            "import sys\nfrom PIL import Image, ImageDraw, ImageFont\n"
            "f = ImageFont.truetype(sys.argv[2], int(sys.argv[3]))\n"
            "l, t, r, b = f.getbbox(sys.argv[1])\n"
            "im = Image.new('L', (r + 8, b + 8), 0)\n"
            "ImageDraw.Draw(im).text((4, 4), sys.argv[1], font=f, fill=255)\n"
            "im.save(sys.argv[4])\n",
            text, font, QString::number(points), png});
  if (!py.waitForFinished(60000) || py.exitCode() != 0) return cv::Size(-1, -1);
  cv::Mat mask = cv::imread(png.toStdString(), cv::IMREAD_GRAYSCALE);
  if (mask.empty()) return cv::Size(-1, -1);
  cv::resize(mask, mask, cv::Size(), factor, factor, cv::INTER_LINEAR);
  cv::Mat ink = mask * (127.0 / 255.0) > 40;
  std::vector<cv::Point> pts;
  cv::findNonZero(ink, pts);
  return pts.empty() ? cv::Size() : cv::boundingRect(pts).size();
}

// Whether protoc reads an item width of `width` in the scene file.
bool OctFileHoldsWidth(const QString& path, float width) {
  const QString decoded = OctDecode(path);
  QRegularExpressionMatchIterator it = QRegularExpression("\\bwidth: ([-+0-9.eE]+)").globalMatch(decoded);
  while (it.hasNext()) {
    if (std::fabs(it.next().captured(1).toFloat() - width) < 1e-6f) return true;
  }
  return false;
}

// The white text the engine drew on the grey camera picture.
cv::Rect OctWhiteInk(const cv::Mat& bgr) {
  if (bgr.empty()) return cv::Rect(-1, -1, 0, 0);
  cv::Mat grey, ink;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  ink = grey > 128 + 40;
  std::vector<cv::Point> pts;
  cv::findNonZero(ink, pts);
  return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

// Measured text boxes fit the text the engine draws: scaled onto the
// 1280x720 camera picture, the engine's text has the proportions and size
// FreeType gives the same text through PIL, and lies inside the item's box.
TEST_F(OverlayControllerTest, TextBoxesAreMeasuredToFitTheEngineText) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const QString font = Rureva::OverlayHelper::defaultFontPath();
  ASSERT_TRUE(QFileInfo::exists(font)) << font.toStdString();
  OctEngine engine(root_ + "/engine-" + serial_);
  const double factor = 1280.0 / 1920.0;

  auto item_of = [&](int id) { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
  auto check_fit = [&](int id, const QString& text, int points) {
    const OverlayItemData item = item_of(id);
    SCOPED_TRACE(text.toStdString() + " at " + std::to_string(points));
    ASSERT_GT(item.width, 0);
    ASSERT_GT(item.height, 0);
    const cv::Size want = OctReferenceInk(text, font, points, factor);
    ASSERT_GT(want.width, 0);
    engine.Feed(rec);
    cv::Rect ink;
    const bool drawn = vcctest::VccWaitUntil([&] {
      ink = OctWhiteInk(engine.Frame());
      return std::abs(ink.width - want.width) <= 3 && std::abs(ink.height - want.height) <= 3;
    });
    EXPECT_TRUE(drawn) << "engine " << ink << " reference " << want;
    const cv::Rect2d box((item.x - item.width / 2) * 1280, (item.y - item.height / 2) * 720, item.width * 1280,
                         item.height * 720);
    EXPECT_GE(ink.x, box.x - 2);
    EXPECT_GE(ink.y, box.y - 2);
    EXPECT_LE(ink.x + ink.width, box.x + box.width + 2);
    EXPECT_LE(ink.y + ink.height, box.y + box.height + 2);
    // The file holds the measured box too.
    EXPECT_TRUE(OctFileHoldsWidth(c.storagePath(), item.width)) << OctDecode(c.storagePath()).toStdString();
  };

  // The default text item: centred, 48 points, its box unsized until the
  // page asks for it (as it does once the text's font is loaded).
  const int id = c.addDefaultTextOverlay();
  ASSERT_EQ(id, 1);
  EXPECT_EQ(item_of(id).fontPath, font);
  EXPECT_FLOAT_EQ(item_of(id).x, 0.5f);
  EXPECT_FLOAT_EQ(item_of(id).y, 0.5f);
  EXPECT_FLOAT_EQ(item_of(id).width, 0);
  EXPECT_FLOAT_EQ(item_of(id).height, 0);
  ASSERT_TRUE(c.refreshTextOverlaySize(id, 0, 0));
  check_fit(id, item_of(id).content, 48);

  // New text and a larger font: measured again.
  ASSERT_TRUE(c.updateOverlayContent(id, "Hello overlay", 0, 0));
  check_fit(id, "Hello overlay", 48);
  ASSERT_TRUE(c.updateOverlayStyle(id, QVariantMap{{"fontSize", 30}}));
  check_fit(id, "Hello overlay", 30);

  // A pinch gesture: a live scale, then committed into the font size with
  // the scale back at 1.
  ASSERT_TRUE(c.updateOverlayTransform(id, 0.5, 0.5, 2.0, 0.0, false));
  EXPECT_FLOAT_EQ(item_of(id).scale, 2.0f);
  ASSERT_TRUE(c.updateOverlayTransform(id, 0.4, 0.5, 2.0, 0.0, true));
  EXPECT_FLOAT_EQ(item_of(id).scale, 1.0f);
  EXPECT_FLOAT_EQ(item_of(id).fontSize, 60.0f);
  EXPECT_FLOAT_EQ(item_of(id).x, 0.4f);
  check_fit(id, "Hello overlay", 60);
  // The double form edits text items only.
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.1f, 0.1f, 0.05f, 0.05f), 2);
  EXPECT_FALSE(c.updateOverlayTransform(2, 0.5, 0.5, 2.0, 0.0, true));
  EXPECT_FLOAT_EQ(item_of(2).x, 0.1f);

  // A text too long is cut to 50 characters.
  const QString sixty = QString(60, QChar('m'));
  ASSERT_TRUE(c.updateOverlayContent(id, sixty, 0, 0));
  EXPECT_EQ(item_of(id).content, sixty.left(50));
  EXPECT_FALSE(c.updateOverlayContent(2, "text", 0, 0));
  // Not even with a picture it could show.
  const QString shown = item_of(2).content;
  EXPECT_FALSE(c.updateOverlayContent(2, red_png_, 0, 0));
  EXPECT_EQ(item_of(2).content, shown);

  // A move to the 3:4 bucket carries the text over centred and unsized;
  // once the canvas on screen has 3:4 proportions it is measured against
  // that bucket's 1440x1920 reference picture.
  ASSERT_TRUE(c.updateOverlayContent(id, "Hello overlay", 0, 0));
  const OverlayItemData wide = item_of(id);
  c.changeAspectKey("3_4");
  EXPECT_FLOAT_EQ(item_of(id).width, 0);
  EXPECT_FLOAT_EQ(item_of(id).height, 0);
  c.setOverlayCanvasSize(600, 800);
  const OverlayItemData tall = item_of(id);
  EXPECT_NEAR(tall.width * 1440, wide.width * 1920, 0.5);
  EXPECT_NEAR(tall.height * 1920, wide.height * 1080, 0.5);
  EXPECT_FLOAT_EQ(tall.x, 0.5f);
  EXPECT_TRUE(c.storagePath().endsWith("_overlay_scene_3_4.pb"));
  EXPECT_TRUE(OctFileHoldsWidth(c.storagePath(), tall.width)) << OctDecode(c.storagePath()).toStdString();

  // The file names the font as the engine reads it, by file name; read back,
  // the name is found in this application's font folder again, and the text
  // is still measured in it.
  EXPECT_TRUE(OctDecode(c.storagePath()).contains("font_path: \"" + QFileInfo(font).fileName() + "\""))
      << OctDecode(c.storagePath()).toStdString();
  OverlayController again;
  again.bindScene(serial_, "3_4");
  const OverlayItemData loaded = again.itemModel()->itemAt(again.itemModel()->rowForId(id));
  EXPECT_EQ(loaded.fontPath, font);
  ASSERT_TRUE(again.updateOverlayStyle(id, {{"fontSize", 96}}));
  EXPECT_GT(again.itemModel()->itemAt(again.itemModel()->rowForId(id)).width, tall.width * 1.4f);
}

// An empty text keeps a box 24 pixels of the shown surface wide and one
// space of its font high.
TEST_F(OverlayControllerTest, AnEmptyTextKeepsANarrowBoxOneLineHigh) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const int id = c.addTextOverlay("words", 0.5f, 0.5f, 0.1f, 0.1f, "", 30, "#FFFFFF", 0);
  ASSERT_GT(id, 0);
  int space_w = 0, space_h = 0;
  ASSERT_TRUE(Rureva::TextMeasurer::Instance().Measure(" ", Rureva::OverlayHelper::defaultFontPath(), 30, 0, space_w,
                                                       space_h));
  ASSERT_GT(space_h, 0);
  ASSERT_TRUE(c.updateOverlayContent(id, "", 960, 540));
  const OverlayItemData item = c.itemModel()->itemAt(c.itemModel()->rowForId(id));
  EXPECT_FLOAT_EQ(item.width, 0.025f);
  EXPECT_FLOAT_EQ(item.height, float(space_h / 1080.0));
  c.clearOverlays();
}

// Media added "to the canvas" are 240 reference pixels wide with their own
// proportions; carried-over items get that size once the canvas on screen
// has the scene's proportions, and keep a size they already have.
TEST_F(OverlayControllerTest, CanvasSizedAddsAndInheritedItemsTakeTheMediaProportions) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const QString wide = src_ + "/wide.png";
  ASSERT_TRUE(cv::imwrite(wide.toStdString(), cv::Mat(500, 1000, CV_8UC3, cv::Scalar(0, 0, 255))));
  const QString photo = src_ + "/photo.png";
  ASSERT_TRUE(cv::imwrite(photo.toStdString(), cv::Mat(600, 800, CV_8UC3, cv::Scalar(0, 0, 255))));
  const QString clip = src_ + "/clip.mp4";
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-pix_fmt", "yuv420p", clip}));
  auto item_of = [&](int id) { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };

  const int image = c.addImageOverlayToCanvas(wide, 0.5f, 0.5f, 0.3f, 0.3f);
  ASSERT_EQ(image, 1);
  EXPECT_FLOAT_EQ(item_of(image).width, 0.125f);
  EXPECT_NEAR(item_of(image).height, 500.0 * 240 / 1000 / 1080, 1e-6);
  const int video = c.addVideoOverlayToCanvas(clip, 0.5f, 0.5f, 0.3f, 0.3f);
  ASSERT_EQ(video, 2);
  EXPECT_NEAR(item_of(video).height, 240.0 * 240 / 320 / 1080, 1e-6);
  // A file whose size cannot be read keeps what QML asked for (and is
  // then refused by the checks as not decodable).
  QFile junk(src_ + "/junk.png");
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not an image");
  junk.close();
  EXPECT_EQ(c.addImageOverlayToCanvas(src_ + "/junk.png", 0.5f, 0.5f, 0.3f, 0.3f), -1);
  ASSERT_EQ(c.addImageOverlay(photo, 0.2f, 0.2f, 0.3f, 0.2f), 3);
  // A picture whose file has since become unreadable.
  ASSERT_EQ(c.addImageOverlay(wide, 0.7f, 0.7f, 0.1f, 0.1f), 4);
  {
    QFile gone(item_of(4).content);
    ASSERT_TRUE(gone.open(QIODevice::WriteOnly | QIODevice::Truncate));
    gone.write("no longer a picture");
  }

  // In a new bucket the items are centred and unsized until the canvas has
  // 3:4 proportions; then they take 240 of the 1440 reference pixels.
  c.changeAspectKey("3_4");
  EXPECT_FLOAT_EQ(item_of(3).width, 0);
  c.setOverlayCanvasSize(1000, 700);
  EXPECT_FLOAT_EQ(item_of(3).width, 0);
  c.setOverlayCanvasSize(600, 0);
  EXPECT_FLOAT_EQ(item_of(3).width, 0);
  // Any canvas of positive size counts, however small its units.
  c.setOverlayCanvasSize(0.75, 1.0);
  EXPECT_NEAR(item_of(3).width, 240.0 / 1440, 1e-6);
  c.setOverlayCanvasSize(600, 800);
  EXPECT_NEAR(item_of(3).width, 240.0 / 1440, 1e-6);
  // Media whose size cannot be read stay unsized, to be tried again.
  EXPECT_FLOAT_EQ(item_of(4).width, 0);
  EXPECT_FLOAT_EQ(item_of(4).height, 0);
  EXPECT_NEAR(item_of(3).height, 600.0 * 240 / 800 / 1920, 1e-6);
  EXPECT_NEAR(item_of(video).height, 240.0 * 240 / 320 / 1920, 1e-6);
  EXPECT_FLOAT_EQ(item_of(3).x, 0.5f);
  EXPECT_TRUE(OctFileHoldsWidth(c.storagePath(), item_of(3).width)) << OctDecode(c.storagePath()).toStdString();
  // A size already set stays through the next recompute.
  ASSERT_TRUE(c.updateOverlaySize(3, 0.3f, 0.2f));
  c.setOverlayCanvasSize(300, 400);
  EXPECT_FLOAT_EQ(item_of(3).width, 0.3f);
  EXPECT_FLOAT_EQ(item_of(3).height, 0.2f);
}

// A size that measures within 0.0001 of the stored one is not sent again;
// one further off is measured back and sent.
TEST_F(OverlayControllerTest, ATextBoxMeasuredAsStoredIsNotSentAgain) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const int id = c.addTextOverlay("Hello overlay", 0.5f, 0.5f, 0.1f, 0.1f, "", 30, "#FFFFFF", 0);
  ASSERT_GT(id, 0);
  int w = 0, h = 0;
  ASSERT_TRUE(Rureva::TextMeasurer::Instance().Measure("Hello overlay", Rureva::OverlayHelper::defaultFontPath(), 30,
                                                       0, w, h));
  auto item_of = [&] { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
  // The box QML gave is replaced by the measured one; measured again, it
  // is the same.
  EXPECT_TRUE(c.refreshTextOverlaySize(id, 960, 540));
  ASSERT_FLOAT_EQ(item_of().width, float(w / 1920.0));
  ASSERT_FLOAT_EQ(item_of().height, float(h / 1080.0));
  EXPECT_FALSE(c.refreshTextOverlaySize(id, 960, 540));
  struct Case {
    float dw, dh;
    bool sent;
  };
  for (const Case& k : std::vector<Case>{{0.00005f, 0, false}, {0, -0.00005f, false}, {0.001f, 0, true},
                                         {0, 0.001f, true}, {-0.001f, -0.001f, true}}) {
    SCOPED_TRACE(std::to_string(k.dw) + " " + std::to_string(k.dh));
    OverlayItemData item = item_of();
    item.width = float(w / 1920.0) + k.dw;
    item.height = float(h / 1080.0) + k.dh;
    c.itemModel()->upsertItem(item);
    EXPECT_EQ(c.refreshTextOverlaySize(id, 960, 540), k.sent);
    if (k.sent) {
      EXPECT_FLOAT_EQ(item_of().width, float(w / 1920.0));
      EXPECT_FLOAT_EQ(item_of().height, float(h / 1080.0));
    }
  }
  c.clearOverlays();
}

// Text boxes follow the reference picture only when it changes: a second
// refresh for the same aspect ratio measures nothing, a new one measures
// every text box against its own reference.
TEST_F(OverlayControllerTest, TextBoxesAreMeasuredAgainOnlyWhenTheReferencePictureChanges) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const int id = c.addTextOverlay("Hello overlay", 0.5f, 0.5f, 0.1f, 0.1f, "", 30, "#FFFFFF", 0);
  ASSERT_GT(id, 0);
  int w = 0, h = 0;
  ASSERT_TRUE(Rureva::TextMeasurer::Instance().Measure("Hello overlay", Rureva::OverlayHelper::defaultFontPath(), 30,
                                                       0, w, h));
  auto item_of = [&] { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
  auto resize_by_hand = [&] {
    OverlayItemData item = item_of();
    item.width = 0.3f;
    item.height = 0.2f;
    c.itemModel()->upsertItem(item);
  };
  c.refreshAllTextOverlaySizes();
  EXPECT_EQ(c.referenceCanvasPixelSize(), QSize(1920, 1080));
  resize_by_hand();
  c.refreshAllTextOverlaySizes();
  c.setOverlayCanvasSize(1280, 720);
  EXPECT_FLOAT_EQ(item_of().width, 0.3f);
  EXPECT_FLOAT_EQ(item_of().height, 0.2f);
  // The 9:16 bucket's reference is 1080 x 1920.
  c.changeAspectKey("9_16");
  EXPECT_EQ(c.referenceCanvasPixelSize(), QSize(1080, 1920));
  resize_by_hand();
  c.refreshAllTextOverlaySizes();
  EXPECT_FLOAT_EQ(item_of().width, float(w / 1080.0));
  EXPECT_FLOAT_EQ(item_of().height, float(h / 1920.0));
  c.clearOverlays();
}

// A picture carried into each bucket takes 240 of that bucket's reference
// pixels in width, with its own proportions, once the canvas on screen is
// within a tenth of the bucket's proportion.
TEST_F(OverlayControllerTest, CarriedPicturesAreSizedInEveryBucketOnceTheCanvasHasItsProportions) {
  vcctest::ControlRecorder rec;
  const QString photo = src_ + "/photo.png";
  ASSERT_TRUE(cv::imwrite(photo.toStdString(), cv::Mat(600, 800, CV_8UC3, cv::Scalar(0, 0, 255))));
  struct Case {
    const char* from;
    const char* to;
    double ref_w, ref_h;
    double off_w, off_h;  // a canvas more than a tenth away from the bucket's proportion
    double on_w, on_h;    // one within it
  };
  const std::vector<Case> cases = {
      {"4_3", "16_9", 1920, 1080, 1000, 700, 1700, 1000},
      {"16_9", "9_16", 1080, 1920, 600, 800, 580, 1000},
      {"16_9", "4_3", 1920, 1440, 1600, 900, 1000, 700},
      {"16_9", "3_4", 1440, 1920, 540, 960, 700, 1000},
      // A canvas under a pixel on each side still has proportions.
      {"4_3", "16_9", 1920, 1080, 1000, 700, 0.8, 0.45},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.from) + " -> " + k.to);
    OverlayController c;
    // A scene of its own for each case: no bucket holds an earlier case's items.
    c.bindScene(serial_ + "-" + k.to + "-" + QString::number(k.on_w), k.from);
    const int id = c.addImageOverlay(photo, 0.2f, 0.2f, 0.3f, 0.2f);
    ASSERT_GT(id, 0);
    auto item_of = [&] { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
    c.changeAspectKey(k.to);
    ASSERT_FLOAT_EQ(item_of().width, 0);
    c.setOverlayCanvasSize(k.off_w, k.off_h);
    EXPECT_FLOAT_EQ(item_of().width, 0);
    c.setOverlayCanvasSize(k.on_w, k.on_h);
    EXPECT_NEAR(item_of().width, 240.0 / k.ref_w, 1e-6);
    EXPECT_NEAR(item_of().height, 600.0 * 240 / 800 / k.ref_h, 1e-6);
    c.clearOverlays();
  }
}

// A text box is measured in the font its item names, as named: a name the
// measurer cannot open leaves the box as it was.
TEST_F(OverlayControllerTest, ATextIsMeasuredInTheFontItsItemNames) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const QString serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  ASSERT_TRUE(QFileInfo::exists(serif));
  const QString text = "Serif words";
  int w = 0, h = 0, dw = 0, dh = 0;
  ASSERT_TRUE(Rureva::TextMeasurer::Instance().Measure(text, serif, 40, 0, w, h));
  ASSERT_TRUE(Rureva::TextMeasurer::Instance().Measure(text, Rureva::OverlayHelper::defaultFontPath(), 40, 0, dw, dh));
  ASSERT_NE(w, dw);
  const int id = c.addTextOverlay(text, 0.5f, 0.5f, 0.1f, 0.1f, serif, 40, "#FFFFFF", 0);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(c.refreshTextOverlaySize(id, 960, 540));
  const OverlayItemData item = c.itemModel()->itemAt(c.itemModel()->rowForId(id));
  EXPECT_FLOAT_EQ(item.width, float(w / 1920.0));
  EXPECT_FLOAT_EQ(item.height, float(h / 1080.0));
  const int named = c.addTextOverlay(text, 0.5f, 0.5f, 0.1f, 0.1f,
                                     QFileInfo(Rureva::OverlayHelper::defaultFontPath()).fileName(), 40, "#FFFFFF", 0);
  ASSERT_GT(named, 0);
  EXPECT_FALSE(c.refreshTextOverlaySize(named, 960, 540));
  EXPECT_FLOAT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(named)).width, 0.1f);
  EXPECT_FLOAT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(named)).height, 0.1f);
  c.clearOverlays();
}

// An item with only one side of its size set counts as unsized: the next
// canvas size gives it the default size.
TEST_F(OverlayControllerTest, AnItemWithOneSideUnsetIsSizedAtTheNextCanvasSize) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const QString photo = src_ + "/photo.png";
  ASSERT_TRUE(cv::imwrite(photo.toStdString(), cv::Mat(600, 800, CV_8UC3, cv::Scalar(0, 0, 255))));
  for (const float w : {0.0f, 0.3f}) {
    SCOPED_TRACE(w);
    const int id = c.addImageOverlay(photo, 0.2f, 0.2f, 0.3f, 0.2f);
    ASSERT_GT(id, 0);
    OverlayItemData item = c.itemModel()->itemAt(c.itemModel()->rowForId(id));
    item.width = w;
    item.height = w > 0 ? 0.0f : 0.2f;
    c.itemModel()->upsertItem(item);
    c.setOverlayCanvasSize(w > 0 ? 1600 : 1280, w > 0 ? 900 : 720);
    item = c.itemModel()->itemAt(c.itemModel()->rowForId(id));
    EXPECT_NEAR(item.width, 240.0 / 1920, 1e-6);
    EXPECT_NEAR(item.height, 600.0 * 240 / 800 / 1080, 1e-6);
  }
  c.clearOverlays();
}

// The editor's analytics, as the tracker spools them: one event per user
// action; the look a duplication copies from its source reports nothing
// but the copy itself.
TEST_F(OverlayControllerTest, EditsReportTheirAnalyticsEvents) {
  vcctest::ControlRecorder rec;
  Rureva::EventTracker* tracker = Rureva::EventTracker::getInstance();
  const QString spool = root_ + "/spool-" + serial_;
  applog::Config config;
  config.host = "127.0.0.1:1";  // nobody listens: the events stay spooled
  config.spool_dir = spool.toStdString();
  config.timeout_s = 2;
  tracker->SetReportingAllowed([] { return true; });
  Rureva::AnalyticsCamera camera;
  camera.present = true;
  camera.serial_number = serial_.toStdString();
  tracker->SetCamera(camera);
  tracker->Init(config);

  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlayToCanvas(red_png_, 0.5f, 0.5f, 0, 0), 1);
  // Adds that fail report nothing.
  EXPECT_EQ(c.addImageOverlayToCanvas(src_ + "/no such picture.png", 0.5f, 0.5f, 0, 0), -1);
  EXPECT_EQ(c.addVideoOverlayToCanvas(src_ + "/no such clip.mp4", 0.5f, 0.5f, 0, 0), -1);
  ASSERT_EQ(c.addDefaultTextOverlay(), 2);
  const QString green = src_ + "/green.png";
  ASSERT_TRUE(cv::imwrite(green.toStdString(), cv::Mat(40, 80, CV_8UC3, cv::Scalar(0, 255, 0))));
  ASSERT_TRUE(c.updateOverlayContent(1, green));
  ASSERT_TRUE(c.toggleOverlayMirrorH(1));
  ASSERT_TRUE(c.updateOverlayLocked(1, true));
  ASSERT_TRUE(c.updateOverlayStyle(2, {{"fontSize", 30}, {"bold", true}}));
  // A new text is no replaced picture: nothing is reported.
  ASSERT_TRUE(c.updateOverlayContent(2, "new words", 0, 0));
  ASSERT_EQ(c.duplicateOverlay(1), 3);
  ASSERT_TRUE(c.sendOverlayToBack(3));
  ASSERT_TRUE(c.moveOverlayUp(3));
  ASSERT_TRUE(c.updateOverlayVisible(2, false));
  ASSERT_TRUE(c.removeOverlay(2));
  EXPECT_FALSE(c.removeOverlay(2));
  tracker->Terminate();
  tracker->SetReportingAllowed(nullptr);
  tracker->SetCamera({});

  QStringList events;
  QFile f(spool + "/events.jsonl");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    const QJsonObject event = QJsonDocument::fromJson(line).object();
    const QJsonObject properties = event.value("properties").toObject();
    const QString value = properties.contains("sticker_type") ? properties.value("sticker_type").toString()
                                                              : properties.value("action_type").toString();
    events << event.value("event").toString() + " " + value;
  }
  EXPECT_EQ(events, QStringList({"click_add_patch image", "click_add_patch text",
                                 "image_preview_management replace_image", "image_preview_management flip_horizontal", "sticker_material_management lock",
                                 "text_preview_management font_size", "text_preview_management bold",
                                 "sticker_material_management copy", "image_preview_management send_to_back",
                                 "sticker_material_management move_up", "sticker_material_management hide",
                                 "sticker_material_management delete"}));
}

// Style edits: the map's keys reach the item, the file and the message.
TEST_F(OverlayControllerTest, StyleEditsReachTheItemAndTheFile) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const int id = c.addTextOverlay("Style", 0.5f, 0.5f, 0, 0, "", 24, "#FFFFFF", 2);
  ASSERT_EQ(id, 1);
  auto item = [&] { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
  struct Case {
    QVariantMap style;
    int style_value;
    float font_size;
    QString color;
  } cases[] = {
      {{{"bold", true}}, 4, 24, "#FFFFFF"},
      {{{"underline", true}, {"italic", false}}, 5, 24, "#FFFFFF"},
      {{{"fontSize", 0}}, 5, 1, "#FFFFFF"},
      {{{"fontSize", 2}}, 5, 2, "#FFFFFF"},
      {{{"fontSize", 1}}, 5, 1, "#FFFFFF"},
      {{{"fontSize", 36}, {"textColor", "#ff0000"}}, 5, 36, "#FF0000"},
      {{{"textColor", QColor(0, 128, 255, 10)}}, 5, 36, "#0080FF"},
      {{{"bold", false}, {"underline", false}}, 0, 36, "#0080FF"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(QVariant(k.style).toString().toStdString());
    ASSERT_TRUE(c.updateOverlayStyle(id, k.style));
    EXPECT_EQ(item().fontStyle, k.style_value);
    EXPECT_FLOAT_EQ(item().fontSize, k.font_size);
    EXPECT_EQ(item().fontColor, k.color);
  }
  // The item named no font: a style gives it the default one.
  EXPECT_EQ(item().fontPath, Rureva::OverlayHelper::defaultFontPath());
  EXPECT_TRUE(QFileInfo::exists(item().fontPath)) << item().fontPath.toStdString();
  const QString decoded = OctDecode(c.storagePath());
  EXPECT_TRUE(decoded.contains("font_color: \"#0080FF\"")) << decoded.toStdString();
  EXPECT_TRUE(decoded.contains("font_size: 36")) << decoded.toStdString();

  // A scaled item is first set back to scale 1, then restyled.
  ASSERT_TRUE(c.updateOverlayScale(id, 1.3f));
  rec.Clear();
  ASSERT_TRUE(c.updateOverlayStyle(id, {{"italic", true}}));
  const auto sent = OctItems(rec);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, OVERLAY_SCALE);
  EXPECT_FLOAT_EQ(sent[0].second.scale(), 1.0f);
  EXPECT_EQ(sent[1].first, OVERLAY_FONT_INFO);
  EXPECT_EQ(sent[1].second.font_info().font_style(), 2);

  // A family with blanks around it names a font of the fonts folder.
  ASSERT_TRUE(c.updateOverlayStyle(id, {{"fontFamily", "  dejavusans "}}));
  EXPECT_EQ(item().fontPath, Rureva::OverlayHelper::defaultFontPath());
  EXPECT_FALSE(c.updateOverlayStyle(99, {{"bold", true}}));

  // commitTextScale: tiny and senseless factors.
  ASSERT_TRUE(c.commitTextScale(id, 0.5f, 0.5f, 0.01f, 0));
  EXPECT_FLOAT_EQ(item().fontSize, 1.0f);
  ASSERT_TRUE(c.updateOverlayFontInfo(id, "", 24, "#FFFFFF", 0));
  for (float bad : {-2.0f, std::nanf("")}) {
    ASSERT_TRUE(c.updateOverlayScale(id, 1.7f));
    ASSERT_TRUE(c.commitTextScale(id, 0.5f, 0.5f, bad, 0));
    EXPECT_FLOAT_EQ(item().fontSize, 24.0f);
    EXPECT_FLOAT_EQ(item().scale, 1.0f);
  }
}

// Each key that changes how the text is drawn measures its box again; a
// colour alone leaves the box as it is.
TEST_F(OverlayControllerTest, EachShapeKeyAloneMeasuresTheBoxAgainAndAColourAloneDoesNot) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const int id = c.addTextOverlay("Shape", 0.5f, 0.5f, 0.3f, 0.2f, "", 30, "#FFFFFF", 0);
  ASSERT_EQ(id, 1);
  auto item = [&] { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
  struct Case {
    QVariantMap style;
    bool measured;
  } cases[] = {
      {{{"bold", true}}, true},
      {{{"italic", true}}, true},
      {{{"underline", true}}, true},
      {{{"fontSize", 31}}, true},
      {{{"fontFamily", "Montserrat-Black"}}, true},
      {{{"textColor", "#00ff00"}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(QVariant(k.style).toString().toStdString());
    ASSERT_TRUE(c.updateOverlaySize(id, 0.3f, 0.2f));
    ASSERT_TRUE(c.updateOverlayStyle(id, k.style));
    EXPECT_EQ(item().width != 0.3f, k.measured);
    // A box measured as stored is not stored again.
    EXPECT_EQ(c.refreshTextOverlaySize(id, 0, 0), !k.measured);
  }
}

// Committing a live scale moves and turns the text as given and folds the
// scale into its font size, rounded half away from zero.
TEST_F(OverlayControllerTest, ACommittedTextScaleMovesTurnsAndResizesTheFont) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const int id = c.addTextOverlay("Scale", 0.5f, 0.5f, 0, 0, "", 21, "#FFFFFF", 0);
  ASSERT_EQ(id, 1);
  auto item = [&] { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
  EXPECT_FLOAT_EQ(item().fontSize, 21.0f);
  ASSERT_TRUE(c.refreshTextOverlaySize(id, 0, 0));
  // A text added with a size keeps it.
  const int sized = c.addTextOverlay("Sized", 0.5f, 0.5f, 0.3f, 0.2f, "", 24, "#FFFFFF", 0);
  ASSERT_EQ(sized, 2);
  EXPECT_FLOAT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(sized)).width, 0.3f);
  EXPECT_FLOAT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(sized)).height, 0.2f);
  // Only text items are measured.
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.125f), 3);
  EXPECT_FALSE(c.refreshTextOverlaySize(3, 0, 0));
  EXPECT_FLOAT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(3)).width, 0.25f);
  EXPECT_FLOAT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(3)).height, 0.125f);
  // A font that cannot be opened measures nothing: the box stays.
  const int unfit = c.addTextOverlay("", 0.5f, 0.5f, 0.3f, 0.2f, "/nonexistent/fonts/None.ttf", 24, "#FFFFFF", 0);
  ASSERT_EQ(unfit, 4);
  EXPECT_FALSE(c.refreshTextOverlaySize(unfit, 0, 0));
  EXPECT_FLOAT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(unfit)).width, 0.3f);
  EXPECT_FLOAT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(unfit)).height, 0.2f);
  // A new font size measures the box again: as large as a text made at
  // that size.
  const int big = c.addTextOverlay("Scale", 0.5f, 0.5f, 0, 0, "", 42, "#FFFFFF", 0);
  ASSERT_EQ(big, 5);
  ASSERT_TRUE(c.refreshTextOverlaySize(big, 0, 0));
  const int small = c.addTextOverlay("Scale", 0.5f, 0.5f, 0, 0, "", 21, "#FFFFFF", 0);
  ASSERT_TRUE(c.updateOverlayStyle(small, {{"fontSize", 42}}));
  const OverlayItemData restyled = c.itemModel()->itemAt(c.itemModel()->rowForId(small));
  const OverlayItemData made = c.itemModel()->itemAt(c.itemModel()->rowForId(big));
  EXPECT_GT(made.width, item().width * 1.5f);
  EXPECT_FLOAT_EQ(restyled.width, made.width);
  EXPECT_FLOAT_EQ(restyled.height, made.height);
  // So does a new font alone.
  const int other = c.addTextOverlay("Scale", 0.5f, 0.5f, 0, 0,
                                     Rureva::OverlayHelper::resolveFontPathForFamily("Montserrat-Black"), 42, "#FFFFFF", 0);
  ASSERT_TRUE(c.refreshTextOverlaySize(other, 0, 0));
  const OverlayItemData in_other = c.itemModel()->itemAt(c.itemModel()->rowForId(other));
  ASSERT_NE(in_other.width, made.width) << "fixture: the two fonts differ in width";
  ASSERT_TRUE(c.updateOverlayStyle(small, {{"fontFamily", "Montserrat-Black"}}));
  EXPECT_FLOAT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(small)).width, in_other.width);
  // A text added hidden stays hidden.
  const int hidden = c.addTextOverlay("Hidden", 0.5f, 0.5f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0, false);
  EXPECT_FALSE(c.itemModel()->itemAt(c.itemModel()->rowForId(hidden)).visible);
  ASSERT_TRUE(c.updateOverlayScale(id, 1.5f));
  rec.Clear();
  ASSERT_TRUE(c.commitTextScale(id, 0.25f, 0.75f, 1.5f, 30));
  EXPECT_FLOAT_EQ(item().x, 0.25f);
  EXPECT_FLOAT_EQ(item().y, 0.75f);
  EXPECT_FLOAT_EQ(item().rotation, 30.0f);
  EXPECT_FLOAT_EQ(item().fontSize, 32.0f);
  EXPECT_FLOAT_EQ(item().scale, 1.0f);
  const auto sent = OctItems(rec);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].first, OVERLAY_FONT_INFO);
  EXPECT_FLOAT_EQ(sent[0].second.y(), 0.75f);
  EXPECT_FLOAT_EQ(sent[0].second.font_info().font_size(), 32.0f);
  const QString decoded = OctDecode(c.storagePath());
  for (const char* expected : {"x: 0.25", "y: 0.75", "rotation: 30", "font_size: 32", "scale: 1"}) {
    EXPECT_TRUE(decoded.contains(expected)) << expected << "\n" << decoded.toStdString();
  }
}

// An item selected in one bucket is not selected in the next.
TEST_F(OverlayControllerTest, AnAspectChangeClearsTheSelection) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), 1);
  c.setSelectedId(1);
  ASSERT_EQ(c.viewModel()->selectedId(), 1);
  c.changeAspectKey("4_3");
  ASSERT_EQ(c.itemModel()->rowForId(1), 0) << "the item is carried into the new bucket";
  EXPECT_EQ(c.viewModel()->selectedId(), -1);
  // Back in a bucket whose file kept the item selected.
  EXPECT_TRUE(OctDecode(Rureva::OverlayItemModel::buildStoragePath(serial_, "16_9")).contains("selected_id: 1"))
      << OctDecode(Rureva::OverlayItemModel::buildStoragePath(serial_, "16_9")).toStdString();
  c.changeAspectKey("16_9");
  ASSERT_EQ(c.itemModel()->rowForId(1), 0);
  EXPECT_EQ(c.viewModel()->selectedId(), -1);
}

// The switch messages among the recorded ones: true for on, false for off.
// Those from message `from` on.
std::vector<bool> OctSwitches(const vcctest::ControlRecorder& rec, size_t from) {
  std::vector<bool> out;
  for (size_t i = from; i < rec.Raw().size(); ++i) {
    CameraMessageRequest request;
    if (!request.ParseFromString(rec.Raw()[i]) || request.control_type().type() != USE_OVERLAY) continue;
    if (request.control_type().param_type() == None) out.push_back(request.control_type().open_vb());
  }
  return out;
}

// Leaving the virtual camera switches overlays off without forgetting that
// the user wants them; coming back with items switches them on again.
TEST_F(OverlayControllerTest, OverlaysFollowThePreviewOffAndBackOnTheVirtualCamera) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  bool on_virtual = true;
  int switched = 0;
  OverlayController::PreviewerLink link;
  link.is_virtual = [&] { return on_virtual; };
  link.switch_to_virtual = [&] {
    ++switched;
    on_virtual = true;
    c.onPreviewerVirtualChanged();
  };
  c.setPreviewerLink(link);
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), 1);
  ASSERT_TRUE(c.enabled());
  EXPECT_EQ(switched, 0);
  const QString scene = c.storagePath();
  const QString stored = OctDecode(scene);
  ASSERT_TRUE(stored.contains("enabled: true")) << stored.toStdString();
  QSignalSpy mutated(&c, &OverlayController::overlayMutated);
  OctEngine engine(root_ + "/engine-" + serial_);
  cv::Rect box;
  ASSERT_TRUE(engine.WaitForBox(rec, cv::Rect(480, 270, 320, 180), &box)) << box;

  size_t mark = rec.size();
  on_virtual = false;
  c.onPreviewerVirtualChanged();
  EXPECT_FALSE(c.enabled());
  EXPECT_EQ(OctSwitches(rec, mark), std::vector<bool>{false});
  EXPECT_TRUE(engine.WaitForBox(rec, cv::Rect(), &box)) << box;
  // An explicit "off" while away changes nothing: they are off already.
  c.setEnabled(false);
  EXPECT_EQ(OctDecode(scene), stored);

  mark = rec.size();
  on_virtual = true;
  c.onPreviewerVirtualChanged();
  EXPECT_TRUE(c.enabled());
  EXPECT_EQ(OctSwitches(rec, mark), std::vector<bool>{true});
  EXPECT_TRUE(engine.WaitForBox(rec, cv::Rect(480, 270, 320, 180), &box)) << box;
  // Neither change was written or announced.
  EXPECT_EQ(OctDecode(scene), stored);
  EXPECT_EQ(mutated.count(), 0);

  // Switched off by the user, they stay off when the preview comes back.
  c.setEnabled(false);
  EXPECT_TRUE(OctDecode(scene).contains("enabled: false"));
  on_virtual = false;
  c.onPreviewerVirtualChanged();
  on_virtual = true;
  c.onPreviewerVirtualChanged();
  EXPECT_FALSE(c.enabled());

  // Switching them on, or selecting an item, brings the preview to the
  // virtual camera first.
  on_virtual = false;
  c.onPreviewerVirtualChanged();
  c.setEnabled(true);
  EXPECT_EQ(switched, 1);
  EXPECT_TRUE(c.enabled());
  EXPECT_TRUE(OctDecode(scene).contains("enabled: true"));
  on_virtual = false;
  c.onPreviewerVirtualChanged();
  EXPECT_FALSE(c.enabled());
  EXPECT_TRUE(c.selectOverlay(1));
  EXPECT_EQ(switched, 2);
  EXPECT_TRUE(c.enabled());

  // A scene without items is not switched back on.
  c.clearOverlays();
  on_virtual = false;
  c.onPreviewerVirtualChanged();
  on_virtual = true;
  c.onPreviewerVirtualChanged();
  EXPECT_FALSE(c.enabled());
}

// The camera's record of the virtual-camera settings, as the file holds it.
QJsonObject OctCameraRecord(const QString& serial) {
  QFile f(Rureva::VirtualCamParams::Singleton().file_path());
  if (!f.open(QIODevice::ReadOnly)) return QJsonObject();
  for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array()) {
    if (v.toObject().value("sn").toString() == serial) return v.toObject();
  }
  return QJsonObject();
}

class OverlayCameraTest : public vcctest::SimCameraFixture {};

// The switch is kept per camera: in its settings record and in every
// stored bucket; binding a camera whose record wants overlays while the
// preview is elsewhere leaves them off until the preview comes back.
TEST_F(OverlayCameraTest, TheSwitchIsKeptInTheCameraRecordAndFollowsItsVirtualState) {
  vcctest::ControlRecorder rec;
  const QString docs = QString::fromStdString(vcctest::VccTestRoot()) + "/home/Documents";
  QDir().mkpath(docs);
  Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
  auto camera = OpenCamera(0x4C04, "VY4C04OVL");
  ASSERT_TRUE(camera);
  // A fresh start for the camera, also when the test is repeated.
  for (const QString& name : QDir(docs + "/overlay").entryList({"VY4C04OVL_*"}, QDir::Files)) {
    QFile::remove(docs + "/overlay/" + name);
  }
  Rureva::VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum())->overlay_enabled = false;
  {
    OverlayController c;
    c.setCamera(camera);
    ASSERT_EQ(c.addTextOverlay("A", 0.5f, 0.5f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0), 1);
    // A second bucket exists as well.
    c.changeAspectKey("4_3");
    const QString other = c.storagePath();
    c.changeAspectKey("16_9");
    EXPECT_TRUE(OctCameraRecord("VY4C04OVL").value("overlay_enabled").toBool());
    c.setEnabled(false);
    EXPECT_FALSE(OctCameraRecord("VY4C04OVL").value("overlay_enabled").toBool());
    EXPECT_TRUE(OctDecode(other).contains("enabled: false")) << OctDecode(other).toStdString();
    c.setEnabled(true);
    EXPECT_TRUE(OctCameraRecord("VY4C04OVL").value("overlay_enabled").toBool());
    EXPECT_TRUE(OctDecode(other).contains("enabled: true")) << OctDecode(other).toStdString();
  }
  // The record says the camera's picture does not go through the virtual
  // camera: a new binding keeps overlays off, wanted.
  Rureva::VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum())->use_virtual = false;
  OverlayController c;
  bool on_virtual = false;
  OverlayController::PreviewerLink link;
  link.is_virtual = [&] { return on_virtual; };
  c.setPreviewerLink(link);
  c.setCamera(camera);
  EXPECT_FALSE(c.enabled());
  EXPECT_TRUE(OctCameraRecord("VY4C04OVL").value("overlay_enabled").toBool());
  on_virtual = true;
  c.onPreviewerVirtualChanged();
  EXPECT_TRUE(c.enabled());
  Rureva::VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum())->use_virtual = true;
  Rureva::ShellHooks::SetHasVirtualCamera(nullptr);
  Rureva::ShellHooks::SetVirtualCameraDocumentDir(nullptr);
}

TEST_F(OverlayControllerTest, MediaThatFailTheChecksAreRefusedWithTheirSignals) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_TRUE(cv::imwrite((src_ + "/huge.png").toStdString(), cv::Mat(1200, 2000, CV_8UC3, cv::Scalar(1, 2, 3))));
  ASSERT_TRUE(cv::imwrite((src_ + "/tall ok.png").toStdString(), cv::Mat(1920, 1080, CV_8UC3, cv::Scalar(1, 2, 3))));
  {
    // A valid picture padded past the size limit.
    QFile::copy(red_png_, src_ + "/padded.png");
    QFile f(src_ + "/padded.png");
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray(11 * 1024 * 1024, '\0'));
  }
  {
    QFile f(red_png_);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray head = f.read(40);
    QFile g(src_ + "/damaged.png");
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(head + QByteArray(300, 'x'));
  }
  {
    QFile g(src_ + "/notes.png");
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write("just some words, not a picture\n");
  }
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=60", "-t", "1", "-pix_fmt", "yuv420p",
                         src_ + "/fast.mp4"}));
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=2048x1152:rate=30", "-t", "0.2", "-pix_fmt", "yuv420p",
                         src_ + "/big.mp4"}));
  {
    QFile f(src_ + "/fast.mp4");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.read(4096);
    QFile g(src_ + "/broken.mp4");
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(bytes.left(64) + QByteArray(4096, 'z'));
  }

  struct Case {
    const char* file;
    bool video;
    void (OverlayController::*signal)();
  };
  const Case cases[] = {
      {"huge.png", false, &OverlayController::overlayImageResolutionExceeded},
      {"padded.png", false, &OverlayController::overlayImageFileSizeExceeded},
      {"damaged.png", false, &OverlayController::overlayImageDecodableExceeded},
      {"notes.png", false, &OverlayController::overlayImageDecodableExceeded},
      {"missing.png", false, &OverlayController::overlayImageDecodableExceeded},
      {"big.mp4", true, &OverlayController::overlayVideoResolutionExceeded},
      {"fast.mp4", true, &OverlayController::overlayVideoFrameRateExceeded},
      // Its rate is unknown (0), so only the decoder check refuses it.
      {"broken.mp4", true, &OverlayController::overlayVideoDecodableExceeded},
  };
  for (const Case& k : cases) {
    QSignalSpy spy(&c, k.signal);
    QSignalSpy failed(&c, &OverlayController::overlayApplyFailed);
    SCOPED_TRACE(std::string(k.file) + (k.video ? " as video" : " as image"));
    const QString path = src_ + "/" + k.file;
    const int id = k.video ? c.addVideoOverlay(path, 0.5f, 0.5f, 0.1f, 0.1f) : c.addImageOverlay(path, 0.5f, 0.5f, 0.1f, 0.1f);
    EXPECT_EQ(id, -1) << k.file;
    EXPECT_EQ(spy.count(), 1) << k.file;
  }
  EXPECT_EQ(c.itemModel()->itemCount(), 0);
  EXPECT_TRUE(MediaCopies().isEmpty());
  EXPECT_EQ(rec.size(), 0u);

  // The limits themselves pass: 1080x1920 pictures and 32 frames a second.
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=32", "-t", "1", "-pix_fmt", "yuv420p",
                         "-f", "mp4", src_ + "/clip"}));
  EXPECT_EQ(c.addImageOverlay(src_ + "/tall ok.png", 0.5f, 0.5f, 0.1f, 0.1f), 1);
  EXPECT_EQ(c.addVideoOverlay(src_ + "/clip", 0.5f, 0.5f, 0.1f, 0.1f), 2);
  const QStringList copies = MediaCopies();
  ASSERT_EQ(copies.size(), 2);
  EXPECT_TRUE(QRegularExpression("^overlay_image_1_\\d+\\.png$").match(copies[0]).hasMatch()) << copies[0].toStdString();
  // A source without a suffix gives a name without one.
  EXPECT_TRUE(QRegularExpression("^overlay_video_2_\\d+$").match(copies[1]).hasMatch()) << copies[1].toStdString();
  c.clearAllOverlays();
  EXPECT_TRUE(MediaCopies().isEmpty());
}

// Stored pictures and videos are used wherever they lie (those added while
// no virtual camera was installed lie where the user keeps them).
TEST_F(OverlayControllerTest, StoredItemsNamingMediaOutsideTheFolderAreKept) {
  const QString inside = docs_ + "/overlay_image_1_1.png";
  ASSERT_TRUE(QFile::copy(red_png_, inside));
  QDir().mkpath(docs_ + "/overlay");
  const QString scene = docs_ + "/overlay/" + serial_ + "_overlay_scene.pb";
  Rureva::OverlaySceneData stored;
  stored.enabled = true;
  const QString outside[] = {inside, red_png_, docs_ + "/../../media-src/red logo.png"};
  for (int i = 0; i < 3; ++i) {
    OverlayItemData item;
    item.id = i + 1;
    item.type = i == 2 ? OverlayItemType::Video : OverlayItemType::Image;
    item.content = outside[i];
    stored.items.append(item);
  }
  OverlayItemData text;
  text.id = 4;
  text.type = OverlayItemType::Text;
  text.content = "hello";
  stored.items.append(text);
  ASSERT_TRUE(Rureva::OverlayItemModel::serializeToFile(scene, stored));

  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  QList<int> ids;
  for (const OverlayItemData& item : c.itemModel()->allItems()) ids.append(item.id);
  EXPECT_EQ(ids, QList<int>({1, 2, 3, 4}));
  EXPECT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(2)).content, red_png_);
  EXPECT_TRUE(c.enabled());
  // The extension is told of every one of them.
  QSet<int> sent;
  for (const auto& [param, item] : OctItems(rec)) {
    if (item.id() > 0) sent.insert(item.id());
  }
  EXPECT_EQ(sent, QSet<int>({1, 2, 3, 4}));

  // A damaged file is refused and changes nothing.
  const QString junk = root_ + "/junk.pb";
  {
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xff\xff\xff\xff garbage");
  }
  QSignalSpy loaded(&c, &OverlayController::sceneLoaded);
  EXPECT_FALSE(c.loadScene(junk));
  EXPECT_EQ(c.itemModel()->itemCount(), 4);
  EXPECT_EQ(loaded.count(), 0);
}

TEST_F(OverlayControllerTest, ReorderingAndDuplicationKeepIdsAndLayerOrder) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addTextOverlay("A", 0.2f, 0.2f, 0, 0, "", 24, "#FFFFFF", 0), 1);
  ASSERT_EQ(c.addTextOverlay("B", 0.3f, 0.3f, 0, 0, "", 24, "#FFFFFF", 9), 2);
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.995f, 0.4f, 0.1f, 0.1f), 3);
  auto z_of = [&](int id) { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)).zIndex; };
  EXPECT_EQ(z_of(1), 0);
  EXPECT_EQ(z_of(2), 1);
  EXPECT_EQ(z_of(3), 2);
  EXPECT_EQ(c.itemModel()->itemAt(1).fontStyle, 0);
  EXPECT_EQ(c.itemModel()->itemAt(1).name, "text2");
  auto proxy_ids = [&] {
    QList<int> ids;
    for (int r = 0; r < c.sortedItemModel()->rowCount(); ++r) {
      ids.append(c.sortedItemModel()->index(r, 0).data(Rureva::OverlayItemModel::IdRole).toInt());
    }
    return ids;
  };
  EXPECT_EQ(proxy_ids(), QList<int>({3, 2, 1}));

  rec.Clear();
  ASSERT_TRUE(c.moveOverlayLayer(1, 0));
  EXPECT_EQ(proxy_ids(), QList<int>({1, 3, 2}));
  std::vector<std::pair<int, int>> sent;
  for (const auto& [param, item] : OctItems(rec)) {
    EXPECT_EQ(param, OVERLAY_Z_INDEX);
    sent.emplace_back(item.id(), item.z_index());
  }
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{1, 2}, {3, 1}, {2, 0}}));
  QString decoded = OctDecode(c.storagePath());
  EXPECT_TRUE(decoded.contains(QRegularExpression("id: 1\\n[^}]*z_index: 2"))) << decoded.toStdString();

  EXPECT_FALSE(c.moveOverlayUp(1));
  EXPECT_FALSE(c.moveOverlayDown(2));
  rec.Clear();
  EXPECT_TRUE(c.moveOverlayToTop(1));
  EXPECT_EQ(rec.size(), 0u);
  EXPECT_TRUE(c.moveOverlayLayer(1, 99));
  EXPECT_EQ(proxy_ids(), QList<int>({3, 2, 1}));

  // A copy of the mirrored, locked image: new id, on top, nudged and
  // clamped, with its own media copy; the others keep their ids.
  ASSERT_TRUE(Rureva::CrvTranslator::GetInstance()->load(
      VEYRA_PROTO_DIR "/../src/modules/translation/translations/en-US.json", "", "", ""));
  ASSERT_TRUE(c.updateOverlayLocked(3, true));
  ASSERT_TRUE(c.toggleOverlayMirrorH(3));
  ASSERT_TRUE(c.updateOverlayRotation(3, 30));
  const int copy = c.duplicateOverlay(3);
  ASSERT_EQ(copy, 4);
  const OverlayItemData s = c.itemModel()->itemAt(c.itemModel()->rowForId(3));
  const OverlayItemData d = c.itemModel()->itemAt(c.itemModel()->rowForId(4));
  EXPECT_FLOAT_EQ(d.x, 1.0f);
  EXPECT_FLOAT_EQ(d.y, 0.4f + 0.011111111f);
  EXPECT_EQ(d.zIndex, 3);
  EXPECT_TRUE(d.locked && d.mirrorH);
  EXPECT_FLOAT_EQ(d.rotation, 30);
  EXPECT_FLOAT_EQ(d.width, s.width);
  EXPECT_NE(d.content, s.content);
  EXPECT_EQ(MediaCopies().size(), 2);
  EXPECT_EQ(proxy_ids(), QList<int>({4, 3, 2, 1}));
  EXPECT_EQ(c.viewModel()->selectedId(), 4);
  decoded = OctDecode(c.storagePath());
  EXPECT_EQ(decoded.count(QRegularExpression("\\bid: \\d")), 4) << decoded.toStdString();
  EXPECT_TRUE(decoded.contains("mirror_h: true")) << decoded.toStdString();

  // Copies are named after their source, numbered past existing copies,
  // with the interface's own words.
  EXPECT_EQ(d.name, "image1 copy");
  EXPECT_TRUE(decoded.contains("name: \"image1 copy\"")) << decoded.toStdString();
  const int second = c.duplicateOverlay(3);
  EXPECT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(second)).name, "image1 copy 2");
  ASSERT_TRUE(c.updateOverlayName(2, " " + QString(48, QChar('n')) + " "));
  const int long_copy = c.duplicateOverlay(2);
  EXPECT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(long_copy)).name, QString(48, QChar('n')) + " c");

  // Front and back, by the layer list's order.
  ASSERT_TRUE(c.sendOverlayToBack(long_copy));
  EXPECT_EQ(proxy_ids().last(), long_copy);
  ASSERT_TRUE(c.bringOverlayToFront(1));
  EXPECT_EQ(proxy_ids().first(), 1);
  EXPECT_FALSE(c.bringOverlayToFront(42));
  EXPECT_FALSE(c.sendOverlayToBack(42));
  decoded = OctDecode(c.storagePath());
  EXPECT_TRUE(decoded.contains(QRegularExpression("id: 1\\n[^}]*z_index: 5"))) << decoded.toStdString();
  EXPECT_TRUE(decoded.contains(QRegularExpression(QString("id: %1\\n[^}]*z_index: 0\\n").arg(long_copy))))
      << decoded.toStdString();

  QSignalSpy removed(&c, &OverlayController::overlayItemRemoved);
  EXPECT_EQ(c.clearAllOverlays(), 6);
  EXPECT_EQ(removed.count(), 6);
  EXPECT_TRUE(MediaCopies().isEmpty());
}

TEST_F(OverlayControllerTest, StatusAndPresetSnapshotsRestoreTheScene) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-pix_fmt", "yuv420p",
                         src_ + "/clip.mp4"}));
  ASSERT_EQ(c.addTextOverlay("one", 0.2f, 0.2f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0), 1);
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.4f, 0.4f, 0.1f, 0.1f), 2);
  ASSERT_EQ(c.addVideoOverlay(src_ + "/clip.mp4", 0.6f, 0.6f, 0.1f, 0.1f), 3);
  ASSERT_TRUE(c.updateOverlayVisible(2, false));

  // The extension reports video 3 finished: it is stored paused, once.
  QSignalSpy status(&c, &OverlayController::overlayRuntimeStatusChanged);
  c.updateOverlayStatus(R"([{"id":"3","finished":"TRUE"},{"id":0,"finished":true}])");
  EXPECT_TRUE(c.overlayFinished(3));
  EXPECT_TRUE(OctDecode(c.storagePath()).contains("paused: true"));
  EXPECT_EQ(status.count(), 1);
  rec.Clear();
  c.updateOverlayStatus(R"({"overlay_status":[{"id":3,"finished":true}]})");
  EXPECT_EQ(status.count(), 1);
  EXPECT_EQ(rec.size(), 0u);
  c.updateOverlayStatus("not json");
  EXPECT_TRUE(c.overlayFinished(3));
  c.updateOverlayStatus("[]");
  EXPECT_FALSE(c.overlayFinished(3));
  EXPECT_EQ(status.count(), 2);
  // Ids that are not numbers count as 0 and are skipped; a text flag is
  // true only as "true" in any case or "1".
  c.updateOverlayStatus(R"([{"id":"x1","finished":true},{"id":2,"finished":"0"},{"id":5,"finished":"1"}])");
  EXPECT_FALSE(c.overlayFinished(1));
  EXPECT_FALSE(c.overlayFinished(2));
  EXPECT_TRUE(c.overlayFinished(5));
  EXPECT_EQ(status.count(), 3);

  const QString snapshot = root_ + "/" + serial_ + "_preset.pb";
  ASSERT_TRUE(c.saveScene(snapshot));
  ASSERT_TRUE(c.updateOverlayPosition(1, 0.9f, 0.9f));
  ASSERT_TRUE(c.updateOverlayVisible(2, true));
  ASSERT_TRUE(c.removeOverlay(3));
  ASSERT_EQ(c.addTextOverlay("later", 0.5f, 0.5f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0), 4);
  ASSERT_TRUE(c.updateOverlayName(1, "renamed"));

  rec.Clear();
  c.applyPresetOverlaySnapshot(snapshot);
  const OverlayItemData one = c.itemModel()->itemAt(c.itemModel()->rowForId(1));
  EXPECT_FLOAT_EQ(one.x, 0.2f);
  EXPECT_TRUE(one.visible);
  EXPECT_EQ(one.name, "renamed");
  EXPECT_FALSE(c.itemModel()->itemAt(c.itemModel()->rowForId(2)).visible);
  EXPECT_FALSE(c.itemModel()->itemAt(c.itemModel()->rowForId(4)).visible);
  std::vector<std::pair<int, int>> sent;
  for (const auto& [param, item] : OctItems(rec)) sent.emplace_back(item.id(), param);
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{
                      {1, OVERLAY_CONTENT}, {1, OVERLAY_FONT_INFO}, {2, OVERLAY_VISIBLE}, {4, OVERLAY_VISIBLE}}));
  // The deleted video was dropped from the snapshot file.
  const QString snap = OctDecode(snapshot);
  EXPECT_FALSE(snap.contains("type: VIDEO")) << snap.toStdString();
  EXPECT_TRUE(OctDecode(c.storagePath()).contains("x: 0.2"));

  // A snapshot whose items are all hidden does not switch overlays on.
  ASSERT_TRUE(c.updateOverlayVisible(1, false));
  const QString hidden = root_ + "/" + serial_ + "_hidden_preset.pb";
  ASSERT_TRUE(c.saveScene(hidden));
  c.setEnabled(false);
  ASSERT_FALSE(c.enabled());
  c.applyPresetOverlaySnapshot(hidden);
  EXPECT_FALSE(c.enabled());

  // The first id is an id like any other.
  c.updateOverlayStatus(R"([{"id":1,"finished":true}])");
  EXPECT_TRUE(c.overlayFinished(1));
}

TEST_F(OverlayControllerTest, RefusedMessagesLeaveOverlaysOffOrTheEditUnsaved) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  rec.SetFailing(true);
  QSignalSpy failed(&c, &OverlayController::overlayApplyFailed);
  c.setEnabled(true);
  EXPECT_FALSE(c.enabled());
  EXPECT_EQ(failed.count(), 1);
  EXPECT_EQ(c.addTextOverlay("x", 0.5f, 0.5f, 0, 0, "", 24, "#FFFFFF", 0), -1);
  EXPECT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.1f, 0.1f), -1);
  EXPECT_TRUE(MediaCopies().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(c.storagePath()));

  rec.SetFailing(false);
  ASSERT_EQ(c.addTextOverlay("x", 0.5f, 0.5f, 0, 0, "", 24, "#FFFFFF", 0), 1);
  rec.SetFailing(true);
  EXPECT_FALSE(c.updateOverlayPosition(1, 0.1f, 0.1f));
  EXPECT_FALSE(OctDecode(c.storagePath()).contains("x: 0.1"));
  rec.SetFailing(false);

  // Overlays off: edits are saved and nothing is sent.
  c.setEnabled(false);
  rec.Clear();
  EXPECT_TRUE(c.updateOverlayPosition(1, 0.3f, 0.3f));
  EXPECT_EQ(rec.size(), 0u);
  const QString decoded = OctDecode(c.storagePath());
  EXPECT_TRUE(decoded.contains("x: 0.3") && decoded.contains("enabled: false")) << decoded.toStdString();

  // A new aspect bucket inherits the items centred and unsized; the old
  // bucket keeps its layout.
  c.setEnabled(true);
  const QString old_path = c.storagePath();
  c.changeAspectKey("3_4");
  EXPECT_EQ(c.storagePath(), docs_ + "/overlay/" + serial_ + "_overlay_scene_3_4.pb");
  // The text is sized once the canvas on screen has the new proportions.
  const QString inherited = OctDecode(c.storagePath());
  EXPECT_TRUE(inherited.contains("x: 0.5") && inherited.contains("width: 0\n")) << inherited.toStdString();
  c.setOverlayCanvasSize(300, 400);
  const QString sized = OctDecode(c.storagePath());
  EXPECT_TRUE(sized.contains("x: 0.5") && !sized.contains("width: 0\n")) << sized.toStdString();
  EXPECT_TRUE(OctDecode(old_path).contains("x: 0.3"));
}

// The parameter types of the recorded overlay messages, in order.
std::vector<int> OctParams(const vcctest::ControlRecorder& rec) {
  std::vector<int> out;
  for (const auto& sent : OctItems(rec)) out.push_back(sent.first);
  return out;
}

// A text added without a size is sent and saved unsized; its box is measured
// when the page asks for it or at the next canvas size, not on adding.
TEST_F(OverlayControllerTest, ATextAddedWithoutASizeIsMeasuredAtTheNextCanvasSize) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  c.setOverlayCanvasSize(800, 450);
  c.setEnabled(true);
  rec.Clear();
  const int id = c.addTextOverlay("Later", 0.5f, 0.5f, 0, 0, "", 30, "#FFFFFF", 0);
  ASSERT_EQ(id, 1);
  auto item = [&] { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
  EXPECT_FLOAT_EQ(item().width, 0);
  EXPECT_FLOAT_EQ(item().height, 0);
  EXPECT_EQ(OctParams(rec), (std::vector<int>{OVERLAY_CONTENT, OVERLAY_Z_INDEX, OVERLAY_FONT_INFO}));
  EXPECT_EQ(c.viewModel()->selectedId(), id);

  int w = 0, h = 0;
  ASSERT_TRUE(Rureva::TextMeasurer::Instance().Measure("Later", Rureva::OverlayHelper::defaultFontPath(), 30, 0, w, h));
  ASSERT_GT(w, 0);
  rec.Clear();
  // The same canvas size again still sizes what has no size, then sends the
  // whole scene.
  c.setOverlayCanvasSize(800, 450);
  EXPECT_FLOAT_EQ(item().width, float(w / 1920.0));
  EXPECT_FLOAT_EQ(item().height, float(h / 1080.0));
  EXPECT_EQ(OctParams(rec), (std::vector<int>{OVERLAY_SIZE, OVERLAY_CONTENT, OVERLAY_FONT_INFO}));
  EXPECT_TRUE(OctFileHoldsWidth(c.storagePath(), item().width)) << OctDecode(c.storagePath()).toStdString();
}

// Each of the three messages of an add can be refused on its own: the
// content leaves the item unsaved, the layer or the font leave it saved;
// in every case nothing is selected and -1 comes back.
TEST_F(OverlayControllerTest, ATextWhoseLayerOrFontIsRefusedIsSavedButNotSelected) {
  struct Case {
    int refused;
    std::vector<int> sent;
    bool saved;
  } cases[] = {
      {OVERLAY_CONTENT, {}, false},
      {OVERLAY_Z_INDEX, {OVERLAY_CONTENT}, true},
      {OVERLAY_FONT_INFO, {OVERLAY_CONTENT, OVERLAY_Z_INDEX}, true},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.refused);
    vcctest::ControlRecorder rec;
    OverlayController c;
    c.bindScene(serial_ + "-" + QString::number(++round), "16_9");
    c.setEnabled(true);
    ASSERT_TRUE(c.enabled());
    QSignalSpy failed(&c, &OverlayController::overlayApplyFailed);
    rec.Clear();
    rec.RefuseParamType(k.refused);
    EXPECT_EQ(c.addTextOverlay("refused", 0.5f, 0.5f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0), -1);
    EXPECT_EQ(OctParams(rec), k.sent);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(c.viewModel()->selectedId(), -1);
    EXPECT_EQ(c.itemModel()->rowForId(1), 0) << "the item stays in the model";
    EXPECT_EQ(QFileInfo::exists(c.storagePath()) && OctDecode(c.storagePath()).contains("content: \"refused\""),
              k.saved)
        << OctDecode(c.storagePath()).toStdString();
  }
}

// A picture or a video whose content or layer message is refused is not
// added (-1): the content leaves it unsaved, the layer saved; neither is
// selected. One whose copy cannot be made (the document folder cannot be
// created) is not even kept in the model, and says why in the log.
TEST_F(OverlayControllerTest, MediaThatAreRefusedOrCannotBeCopiedInAreNotAdded) {
  const QString clip = src_ + "/refused clip.mp4";
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-pix_fmt", "yuv420p", clip}));
  struct Case {
    const char* name;
    bool video;
    int refused;  // 0: the document folder cannot be made
    std::vector<int> sent;
    bool kept, saved;
  } cases[] = {
      {"picture, content refused", false, OVERLAY_CONTENT, {}, true, false},
      {"picture, layer refused", false, OVERLAY_Z_INDEX, {OVERLAY_CONTENT}, true, true},
      {"video, content refused", true, OVERLAY_CONTENT, {}, true, false},
      {"video, layer refused", true, OVERLAY_Z_INDEX, {OVERLAY_CONTENT}, true, true},
      {"picture, no document folder", false, 0, {}, false, false},
      {"video, no document folder", true, 0, {}, false, false},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    vcctest::ControlRecorder rec;
    OverlayController c;
    c.bindScene(serial_ + "-media-" + QString::number(++round), "16_9");
    c.setEnabled(true);
    ASSERT_TRUE(c.enabled());
    const QString blocked = root_ + "/blocked-" + QString::number(round);
    if (k.refused == 0) {
      QFile file(blocked);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      const QString docs = blocked + "/Documents";
      Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
    }
    QSignalSpy failed(&c, &OverlayController::overlayApplyFailed);
    rec.Clear();
    if (k.refused != 0) rec.RefuseParamType(k.refused);
    const crv::testing::LogCapture log;
    const int id = k.video ? c.addVideoOverlay(clip, 0.5f, 0.5f, 0.2f, 0.2f) : c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.2f, 0.2f);
    const QString docs = docs_;
    Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
    EXPECT_EQ(id, -1);
    EXPECT_EQ(OctParams(rec), k.sent);
    EXPECT_EQ(failed.count(), k.refused != 0 ? 1 : 0);
    EXPECT_EQ(c.viewModel()->selectedId(), -1);
    EXPECT_EQ(c.itemModel()->itemCount(), k.kept ? 1 : 0);
    EXPECT_EQ(QFileInfo::exists(c.storagePath()) && OctDecode(c.storagePath()).contains("overlay_"), k.saved)
        << OctDecode(c.storagePath()).toStdString();
    if (k.refused == 0) {
      EXPECT_TRUE(log.ContainsError("create overlay media dir failed: " + (blocked + "/Documents").toStdString()))
          << log.Text();
    }
  }
}

// A geometry edit sends position, size and rotation in turn, sanitised; all
// three go out even when one of them is refused, and only then is it a
// success.
TEST_F(OverlayControllerTest, AGeometryEditSendsAllThreeStepsAndSucceedsOnlyWhenAllAreTaken) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const int id = c.addTextOverlay("geo", 0.5f, 0.5f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0);
  ASSERT_EQ(id, 1);
  auto item = [&] { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
  rec.Clear();
  ASSERT_TRUE(c.updateOverlayGeometry(id, std::nan(""), 0.3, 1.5, -0.2, -90));
  EXPECT_FLOAT_EQ(item().x, 0);
  EXPECT_FLOAT_EQ(item().y, 0.3f);
  EXPECT_FLOAT_EQ(item().width, 1);
  EXPECT_FLOAT_EQ(item().height, 0);
  EXPECT_FLOAT_EQ(item().rotation, 270);
  const auto sent = OctItems(rec);
  ASSERT_EQ(OctParams(rec), (std::vector<int>{OVERLAY_POSITION, OVERLAY_SIZE, OVERLAY_ROTATION}));
  EXPECT_FLOAT_EQ(sent[0].second.y(), 0.3f);
  EXPECT_FLOAT_EQ(sent[1].second.width(), 1);
  EXPECT_FLOAT_EQ(sent[2].second.rotation(), 270);

  const int steps[] = {OVERLAY_POSITION, OVERLAY_SIZE, OVERLAY_ROTATION};
  for (int refused : steps) {
    SCOPED_TRACE(refused);
    rec.Clear();
    rec.RefuseParamType(refused);
    EXPECT_FALSE(c.updateOverlayGeometry(id, 0.25, 0.75, 0.5, 0.25, 450));
    std::vector<int> taken;
    for (int step : steps) {
      if (step != refused) taken.push_back(step);
    }
    EXPECT_EQ(OctParams(rec), taken);
    EXPECT_FLOAT_EQ(item().x, 0.25f);
    EXPECT_FLOAT_EQ(item().height, 0.25f);
    EXPECT_FLOAT_EQ(item().rotation, 90);
  }
  rec.RefuseParamType(-1);
  EXPECT_FALSE(c.updateOverlayGeometry(99, 0.5, 0.5, 0.5, 0.5, 0));
}

// A gesture sends each of its steps at once but writes the scene file and
// tells the editor only when its outermost bracket closes; a close with
// nothing open is ignored, and a gesture whose every step was refused
// writes nothing.
// Choosing no item (id 0 or below) clears the selection and succeeds, and
// is no edit of the scene; an id no item has is refused. Opacity set from
// the page is clamped to 0..1; the raw update stores what it is given.
TEST_F(OverlayControllerTest, ChoosingNoItemIsNoEditAndThePagesOpacityIsClamped) {
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), 1);
  ASSERT_TRUE(c.selectOverlay(1));
  ASSERT_EQ(c.viewModel()->selectedId(), 1);
  QSignalSpy mutated(&c, &OverlayController::overlayMutated);
  EXPECT_FALSE(c.selectOverlay(7));
  EXPECT_EQ(c.viewModel()->selectedId(), 1);
  EXPECT_TRUE(c.selectOverlay(0));
  EXPECT_EQ(c.viewModel()->selectedId(), -1);
  EXPECT_EQ(mutated.count(), 0);
  const auto opacity = [&c] { return c.itemModel()->itemAt(c.itemModel()->rowForId(1)).opacity; };
  const struct {
    double given;
    float stored;
  } page[] = {{1.7, 1.0f}, {-0.3, 0.0f}, {0.25, 0.25f}};
  for (const auto& k : page) {
    ASSERT_TRUE(c.setOverlayOpacity(1, k.given));
    EXPECT_FLOAT_EQ(opacity(), k.stored) << k.given;
  }
  ASSERT_TRUE(c.updateOverlayOpacity(1, 0.75f));
  EXPECT_FLOAT_EQ(opacity(), 0.75f);
  EXPECT_FALSE(c.updateOverlayOpacity(7, 0.5f));
}

TEST_F(OverlayControllerTest, AGestureWritesTheSceneOnceWhenItsOutermostBracketCloses) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), 1);
  QSignalSpy mutated(&c, &OverlayController::overlayMutated);
  QSignalSpy saved(&c, &OverlayController::sceneSaved);
  const QString scene = c.storagePath();
  auto counts = [&] { return std::make_pair(int(saved.count()), int(mutated.count())); };
  using Counts = std::pair<int, int>;

  c.endInteractiveSession();
  c.endInteractiveSession();
  EXPECT_EQ(counts(), Counts(0, 0));

  rec.Clear();
  const QString before = OctDecode(scene);
  c.beginInteractiveSession();
  for (int i = 1; i <= 30; ++i) ASSERT_TRUE(c.updateOverlayPosition(1, i / 100.0f, 0.5f));
  EXPECT_EQ(OctParams(rec), std::vector<int>(30, OVERLAY_POSITION));
  EXPECT_EQ(OctDecode(scene), before);
  EXPECT_EQ(counts(), Counts(0, 0));
  c.endInteractiveSession();
  EXPECT_EQ(counts(), Counts(1, 1));
  EXPECT_TRUE(OctDecode(scene).contains("x: 0.3")) << OctDecode(scene).toStdString();

  // Nested brackets: the inner close writes nothing.
  c.beginInteractiveSession();
  c.beginInteractiveSession();
  ASSERT_TRUE(c.updateOverlayRotation(1, 45));
  c.endInteractiveSession();
  EXPECT_EQ(counts(), Counts(1, 1));
  c.endInteractiveSession();
  EXPECT_EQ(counts(), Counts(2, 2));
  EXPECT_TRUE(OctDecode(scene).contains("rotation: 45")) << OctDecode(scene).toStdString();
  // Outside a gesture each edit is written at once again.
  ASSERT_TRUE(c.updateOverlayRotation(1, 60));
  EXPECT_EQ(counts(), Counts(3, 3));

  rec.RefuseParamType(OVERLAY_POSITION);
  c.beginInteractiveSession();
  EXPECT_FALSE(c.updateOverlayPosition(1, 0.9f, 0.5f));
  c.endInteractiveSession();
  EXPECT_EQ(counts(), Counts(3, 3));
  rec.RefuseParamType(-1);
  EXPECT_FALSE(OctDecode(scene).contains("x: 0.9")) << OctDecode(scene).toStdString();
}

}  // namespace

namespace {

// Puts `texts` into the translator's table for the duration of a scope and
// then gives the keys back the texts they had.
class OctTranslationScope {
 public:
  OctTranslationScope(const QString& folder, const QJsonObject& texts) : folder_(folder) {
    Rureva::CrvTranslator* tr = Rureva::CrvTranslator::GetInstance();
    for (const QString& key : texts.keys()) previous_.insert(key, tr->Str(key));
    ok_ = Load("names-in.json", texts);
  }
  ~OctTranslationScope() { Load("names-out.json", previous_); }
  bool ok() const { return ok_; }

 private:
  bool Load(const QString& name, const QJsonObject& texts) {
    QFile f(folder_ + "/" + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(QJsonDocument(texts).toJson());
    f.close();
    return Rureva::CrvTranslator::GetInstance()->load(f.fileName(), "", "", "");
  }
  QString folder_;
  QJsonObject previous_;
  bool ok_ = false;
};

// Default names are the translated pattern of the kind numbered one above
// the highest number the scene's names of that kind carry; with no
// translation the key itself is the pattern.
// At start-up the preview's format is known before any camera: nothing is
// sent to the extension until a camera's scene is bound, and the bucket key
// is ready for it.
// Binding a scene drops the selection, and a restore is pending only when
// overlays are wanted while the preview is away from the virtual camera.
TEST_F(OverlayControllerTest, BindingClearsTheSelectionAndPendsOnlyAWantedRestore) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  bool on_virtual = true;
  OverlayController::PreviewerLink link;
  link.is_virtual = [&] { return on_virtual; };
  link.switch_to_virtual = [&] { on_virtual = true; };
  c.setPreviewerLink(link);
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), 1);
  c.setSelectedId(1);
  ASSERT_EQ(c.viewModel()->selectedId(), 1);
  c.bindScene(serial_, "16_9");
  EXPECT_EQ(c.viewModel()->selectedId(), -1);
  EXPECT_TRUE(c.enabled());

  struct Case {
    bool stored_on;
    bool back_on;  // switched on when the preview returns
  } cases[] = {{false, false}, {true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored_on);
    on_virtual = true;
    c.setEnabled(k.stored_on);
    ASSERT_TRUE(OctDecode(c.storagePath()).contains(k.stored_on ? "enabled: true" : "enabled: false"));
    on_virtual = false;
    c.setEnabledInternal(false, false, false);
    c.bindScene(serial_, "16_9");
    EXPECT_FALSE(c.enabled());
    const size_t mark = rec.size();
    on_virtual = true;
    c.onPreviewerVirtualChanged();
    EXPECT_EQ(c.enabled(), k.back_on);
    EXPECT_EQ(OctSwitches(rec, mark), k.back_on ? std::vector<bool>{true} : std::vector<bool>{});
  }
  c.clearOverlays();
}

// Only an id above 0 selects: it brings the preview to the virtual camera
// (also while overlays are already on) and switches overlays on.
TEST_F(OverlayControllerTest, SelectingAnItemBringsThePreviewAndTheOverlaysOn) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  bool on_virtual = true;
  int switched = 0;
  OverlayController::PreviewerLink link;
  link.is_virtual = [&] { return on_virtual; };
  link.switch_to_virtual = [&] {
    ++switched;
    on_virtual = true;
  };
  c.setPreviewerLink(link);
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), 1);
  c.setEnabled(false);
  const size_t mark = rec.size();
  c.setSelectedId(0);
  EXPECT_FALSE(c.enabled());
  EXPECT_EQ(rec.size(), mark);

  c.setEnabled(true);
  ASSERT_TRUE(c.enabled());
  // The preview has left the virtual camera; its signal has not come yet.
  on_virtual = false;
  c.setSelectedId(1);
  EXPECT_EQ(switched, 1);
  EXPECT_TRUE(on_virtual);
  EXPECT_EQ(c.viewModel()->selectedId(), 1);
  c.clearOverlays();
}

// The single-precision transform sets the four values in one step and
// sends the item once as a position change.
TEST_F(OverlayControllerTest, ATransformSetsPositionScaleAndRotationInOneMessage) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), 1);
  rec.Clear();
  ASSERT_TRUE(c.updateOverlayTransform(1, 0.3f, 0.7f, 1.5f, 30.0f));
  const OverlayItemData item = c.itemModel()->itemAt(c.itemModel()->rowForId(1));
  EXPECT_FLOAT_EQ(item.x, 0.3f);
  EXPECT_FLOAT_EQ(item.y, 0.7f);
  EXPECT_FLOAT_EQ(item.scale, 1.5f);
  EXPECT_FLOAT_EQ(item.rotation, 30.0f);
  const auto sent = OctItems(rec);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, OVERLAY_POSITION);
  EXPECT_FLOAT_EQ(sent[0].second.x(), 0.3f);
  EXPECT_FLOAT_EQ(sent[0].second.y(), 0.7f);
  EXPECT_FLOAT_EQ(sent[0].second.scale(), 1.5f);
  EXPECT_FLOAT_EQ(sent[0].second.rotation(), 30.0f);
  const QString stored = OctDecode(c.storagePath());
  EXPECT_TRUE(stored.contains("y: 0.7")) << stored.toStdString();
  EXPECT_FALSE(c.updateOverlayTransform(9, 0.1f, 0.1f, 1.0f, 0.0f));
  c.clearOverlays();
}

// The first canvas size measures the text boxes of a scene read from its
// file again, whatever size the file gave them.
TEST_F(OverlayControllerTest, TheFirstCanvasSizeMeasuresStoredTextBoxesAgain) {
  vcctest::ControlRecorder rec;
  float measured_w = 0, measured_h = 0;
  {
    OverlayController c;
    c.bindScene(serial_, "16_9");
    const int id = c.addTextOverlay("Hello overlay", 0.5f, 0.5f, 0.1f, 0.1f, "", 30, "#FFFFFF", 0);
    ASSERT_EQ(id, 1);
    OverlayItemData item = c.itemModel()->itemAt(c.itemModel()->rowForId(1));
    int w = 0, h = 0;
    ASSERT_TRUE(Rureva::TextMeasurer::Instance().Measure("Hello overlay", Rureva::OverlayHelper::defaultFontPath(), 30,
                                                         0, w, h));
    measured_w = float(w / 1920.0);
    measured_h = float(h / 1080.0);
    item.width = 0.9f;
    item.height = 0.9f;
    c.itemModel()->upsertItem(item);
    ASSERT_TRUE(c.saveScene());
  }
  OverlayController d;
  d.bindScene(serial_, "16_9");
  auto item_of = [&] { return d.itemModel()->itemAt(d.itemModel()->rowForId(1)); };
  ASSERT_FLOAT_EQ(item_of().width, 0.9f);
  // A canvas without height yet measures nothing.
  d.setOverlayCanvasSize(960, 0);
  EXPECT_FLOAT_EQ(item_of().width, 0.9f);
  d.setOverlayCanvasSize(960, 540);
  EXPECT_FLOAT_EQ(item_of().width, measured_w);
  EXPECT_FLOAT_EQ(item_of().height, measured_h);
  d.clearOverlays();
}

// Replacing an item's media admits the new file first and shows a copy of
// it from the extension's document folder, never the file itself.
TEST_F(OverlayControllerTest, ReplacedMediaIsCheckedAndCopiedIn) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), 1);
  const QString blue = src_ + "/blue.png";
  ASSERT_TRUE(cv::imwrite(blue.toStdString(), cv::Mat(40, 80, CV_8UC3, cv::Scalar(255, 0, 0))));
  const QString before = c.itemModel()->itemAt(0).content;
  ASSERT_TRUE(c.updateOverlayContent(1, blue));
  const QString now = c.itemModel()->itemAt(0).content;
  EXPECT_NE(now, blue);
  EXPECT_NE(now, before);
  EXPECT_EQ(QFileInfo(now).absolutePath(), QFileInfo(docs_ + "/x").absolutePath());
  const cv::Mat copy = cv::imread(now.toStdString());
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(copy.cols, 80);

  const QString words = src_ + "/words.png";
  {
    QFile f(words);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture\n");
  }
  QSignalSpy refused(&c, &OverlayController::overlayImageDecodableExceeded);
  EXPECT_FALSE(c.updateOverlayContent(1, words));
  EXPECT_EQ(refused.count(), 1);
  EXPECT_EQ(c.itemModel()->itemAt(0).content, now);
  c.clearAllOverlays();
}

// A family chosen for one text, blanks trimmed, becomes the font of new
// default texts.
TEST_F(OverlayControllerTest, AChosenFontFamilyBecomesTheDefaultForNewTexts) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const int first = c.addDefaultTextOverlay();
  ASSERT_GT(first, 0);
  const QString fallback = Rureva::PathHelper::GetFontPath() + "/DroidSansFallbackFull.ttf";
  ASSERT_TRUE(QFileInfo::exists(fallback));
  ASSERT_TRUE(c.updateOverlayStyle(first, {{"fontFamily", "  DroidSansFallbackFull "}}));
  EXPECT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(first)).fontPath, fallback);
  const int second = c.addDefaultTextOverlay();
  ASSERT_GT(second, 0);
  EXPECT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(second)).fontPath, fallback);
  // The other tests' default texts use the default font again.
  ASSERT_TRUE(c.updateOverlayStyle(first, {{"fontFamily", QFileInfo(Rureva::OverlayHelper::defaultFontPath()).completeBaseName()}}));
  const int third = c.addDefaultTextOverlay();
  EXPECT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(third)).fontPath, Rureva::OverlayHelper::defaultFontPath());
  c.clearOverlays();
}

TEST_F(OverlayControllerTest, BeforeACameraIsBoundOnlyTheBucketKeyFollowsThePreview) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  QString preview_key = "16_9";
  OverlayController::PreviewerLink link;
  link.is_virtual = [] { return true; };
  link.aspect_key = [&] { return preview_key; };
  c.setPreviewerLink(link);
  c.onAspectRatioChanged();
  preview_key = "3_4";
  c.onAspectRatioChanged();
  EXPECT_EQ(rec.size(), 0u) << rec.Decoded().join("\n").toStdString();
  EXPECT_EQ(c.aspectKey(), "3_4");
  EXPECT_TRUE(c.storagePath().isEmpty());
  EXPECT_FALSE(c.saveScene());

  c.bindScene(serial_, c.aspectKey());
  EXPECT_EQ(c.storagePath(), docs_ + "/overlay/" + serial_ + "_overlay_scene_3_4.pb");
  // Bound, the same format tells the extension the switch's state.
  const size_t mark = rec.size();
  c.onAspectRatioChanged();
  EXPECT_EQ(OctSwitches(rec, mark), std::vector<bool>{false});
}

TEST_F(OverlayControllerTest, TheAnalyticsGettersDescribeTheScene) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  EXPECT_EQ(c.stickerCount(), 0);
  EXPECT_FALSE(c.stickerSwitchOn());
  EXPECT_EQ(c.trackingStickerTypes(), "none");
  c.bindScene(serial_, "16_9");
  ASSERT_GT(c.addDefaultTextOverlay(), 0);
  ASSERT_GT(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), 0);
  ASSERT_GT(c.addDefaultTextOverlay(), 0);
  EXPECT_EQ(c.stickerCount(), 3);
  EXPECT_TRUE(c.stickerSwitchOn());
  EXPECT_EQ(c.trackingStickerTypes(), "image,text");
  c.setEnabled(false);
  EXPECT_FALSE(c.stickerSwitchOn());
  c.clearAllOverlays();
  EXPECT_EQ(c.trackingStickerTypes(), "none");
}

TEST_F(OverlayControllerTest, DefaultNamesNumberOnFromTheScenesNamesOfTheKind) {
  const QJsonObject untranslated{{"image%1", "image%1"}, {"video%1", "video%1"}, {"text%1", "text%1"}};
  const QJsonObject translated{{"image%1", "Bild %1"}, {"video%1", "%1. Video"}, {"text%1", "Texte (%1)"}};
  struct Case {
    const char* what;
    QJsonObject texts;
    OverlayItemType kind;
    std::vector<std::pair<OverlayItemType, QString>> scene;
    QString expected;
  } cases[] = {
      {"empty scene", untranslated, OverlayItemType::Image, {}, "image1"},
      {"numbers are not reused", untranslated, OverlayItemType::Image,
       {{OverlayItemType::Image, "image1"}, {OverlayItemType::Image, "image3"}}, "image4"},
      {"other kinds do not count", untranslated, OverlayItemType::Image,
       {{OverlayItemType::Video, "image9"}, {OverlayItemType::Text, "image8"}, {OverlayItemType::Image, "image2"}},
       "image3"},
      {"renamed, not numbered, zero or case-changed names do not count", untranslated, OverlayItemType::Text,
       {{OverlayItemType::Text, "my title"},
        {OverlayItemType::Text, "text7x"},
        {OverlayItemType::Text, "text0"},
        {OverlayItemType::Text, "Text5"},
        {OverlayItemType::Text, "text"}},
       "text1"},
      {"video with the key", untranslated, OverlayItemType::Video, {{OverlayItemType::Video, "video12"}}, "video13"},
      {"translated prefix", translated, OverlayItemType::Image,
       {{OverlayItemType::Image, "Bild 2"}, {OverlayItemType::Image, "Bild 10"}}, "Bild 11"},
      {"names of the untranslated key do not count once translated", translated, OverlayItemType::Image,
       {{OverlayItemType::Image, "image7"}, {OverlayItemType::Image, "Bild 1"}}, "Bild 2"},
      {"number in front of the text", translated, OverlayItemType::Video,
       {{OverlayItemType::Video, "1. Video"}, {OverlayItemType::Video, "4. Video"}, {OverlayItemType::Video, "x. Video"}},
       "5. Video"},
      {"number between texts", translated, OverlayItemType::Text,
       {{OverlayItemType::Text, "Texte (3)"}, {OverlayItemType::Text, "Texte (3"}, {OverlayItemType::Text, "Texte ()"}},
       "Texte (4)"},
      {"a name shorter than the texts around the number carries none", {{"image%1", "Nr%1r5"}}, OverlayItemType::Image,
       {{OverlayItemType::Image, "Nr5"}, {OverlayItemType::Image, "Nr"}}, "Nr1r5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    OctTranslationScope texts(root_, k.texts);
    ASSERT_TRUE(texts.ok());
    OverlayController c;
    c.bindScene(serial_, "16_9");
    int id = 100;
    for (const auto& [type, name] : k.scene) {
      OverlayItemData item;
      item.id = ++id;
      item.type = type;
      item.name = name;
      c.itemModel()->upsertItem(item);
    }
    EXPECT_EQ(c.nextDefaultOverlayName(k.kind), k.expected);
  }

  // An added item takes the name; the next one of its kind counts on from it.
  OctTranslationScope texts(root_, translated);
  ASSERT_TRUE(texts.ok());
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const int first = c.addTextOverlay("A", 0.5f, 0.5f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0);
  const int second = c.addTextOverlay("B", 0.5f, 0.5f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  const QString decoded = OctDecode(c.storagePath());
  EXPECT_TRUE(decoded.contains("name: \"Texte (1)\"")) << decoded.toStdString();
  EXPECT_TRUE(decoded.contains("name: \"Texte (2)\"")) << decoded.toStdString();
  c.clearOverlays();
}

}  // namespace

namespace {

// Analytics events spooled while the object lives, read back as
// "event value" lines.
class OctEventLog {
 public:
  OctEventLog(const QString& spool, const QString& serial) : spool_(spool) {
    Rureva::EventTracker* tracker = Rureva::EventTracker::getInstance();
    applog::Config config;
    config.host = "127.0.0.1:1";  // nobody listens: the events stay spooled
    config.spool_dir = spool.toStdString();
    config.timeout_s = 2;
    tracker->SetReportingAllowed([] { return true; });
    Rureva::AnalyticsCamera camera;
    camera.present = true;
    camera.serial_number = serial.toStdString();
    tracker->SetCamera(camera);
    tracker->Init(config);
  }
  ~OctEventLog() { Stop(); }
  QStringList Stop() {
    Rureva::EventTracker* tracker = Rureva::EventTracker::getInstance();
    if (running_) {
      tracker->Terminate();
      tracker->SetReportingAllowed(nullptr);
      tracker->SetCamera({});
      running_ = false;
    }
    QStringList events;
    QFile f(spool_ + "/events.jsonl");
    if (!f.open(QIODevice::ReadOnly)) return events;
    for (const QByteArray& line : f.readAll().split('\n')) {
      if (line.trimmed().isEmpty()) continue;
      const QJsonObject properties = QJsonDocument::fromJson(line).object().value("properties").toObject();
      const QString value = properties.contains("sticker_type") ? properties.value("sticker_type").toString()
                                                                : properties.value("action_type").toString();
      events << QJsonDocument::fromJson(line).object().value("event").toString() + " " + value;
    }
    return events;
  }

 private:
  QString spool_;
  bool running_ = true;
};

// Removing an item hides its layer by id and deletes the media copy the
// editor made for it, and nothing else: not a text that names a file.
TEST_F(OverlayControllerTest, RemovalHidesTheLayerAndDeletesOnlyTheEditorsOwnCopy) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.2f, 0.2f), 1);
  const QString copy = c.itemModel()->itemAt(c.itemModel()->rowForId(1)).content;
  ASSERT_TRUE(copy.startsWith(docs_ + "/overlay_image_1_")) << copy.toStdString();
  // A text whose words are the path of a file in the folder.
  const QString note = docs_ + "/overlay_note.png";
  ASSERT_TRUE(QFile::copy(red_png_, note));
  ASSERT_EQ(c.addTextOverlay(note, 0.5f, 0.5f, 0, 0, "", 24, "#FFFFFF", 0), 2);

  QSignalSpy removed(&c, &OverlayController::overlayItemRemoved);
  QSignalSpy mutated(&c, &OverlayController::overlayMutated);
  rec.Clear();
  {
    const crv::testing::LogCapture log;
    EXPECT_TRUE(c.removeOverlay(1));
    EXPECT_TRUE(log.Contains("removed copied overlay media: " + copy.toStdString())) << log.Text();
  }
  EXPECT_FALSE(QFile::exists(copy));
  EXPECT_TRUE(QFile::exists(red_png_));
  // One hide message carrying only the id: a default record otherwise.
  const auto sent = OctItems(rec);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, OVERLAY_VISIBLE);
  EXPECT_EQ(sent[0].second.id(), 1);
  EXPECT_FALSE(sent[0].second.visible());
  EXPECT_TRUE(sent[0].second.content().empty());
  EXPECT_EQ(sent[0].second.type(), OverlayItem().type());
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed.at(0).at(0).toInt(), 1);
  EXPECT_EQ(mutated.count(), 1);
  QString decoded = OctDecode(c.storagePath());
  EXPECT_EQ(decoded.count(QRegularExpression("\\bid: \\d")), 1) << decoded.toStdString();

  EXPECT_TRUE(c.removeOverlay(2));
  EXPECT_TRUE(QFile::exists(note));
  rec.Clear();
  EXPECT_FALSE(c.removeOverlay(2));
  EXPECT_EQ(rec.size(), 0u);
  EXPECT_EQ(removed.count(), 2);

  // With overlays off the item goes and is saved, and nothing is sent; a
  // refused hide message still removes and saves it, but says so.
  ASSERT_EQ(c.addTextOverlay("off", 0.5f, 0.5f, 0, 0, "", 24, "#FFFFFF", 0), 3);
  ASSERT_EQ(c.addTextOverlay("refused", 0.5f, 0.5f, 0, 0, "", 24, "#FFFFFF", 0), 4);
  c.setEnabled(false);
  rec.Clear();
  EXPECT_TRUE(c.removeOverlay(3));
  EXPECT_EQ(rec.size(), 0u);
  decoded = OctDecode(c.storagePath());
  EXPECT_FALSE(decoded.contains("\"off\"")) << decoded.toStdString();
  c.setEnabled(true);
  ASSERT_TRUE(c.enabled());
  rec.SetFailing(true);
  EXPECT_FALSE(c.removeOverlay(4));
  rec.SetFailing(false);
  EXPECT_EQ(c.itemModel()->rowForId(4), -1);
  decoded = OctDecode(c.storagePath());
  EXPECT_FALSE(decoded.contains("\"refused\"")) << decoded.toStdString();
}

// Clearing hides every layer, deletes every copy, saves the empty scene
// once and reports once; an empty scene is saved too and reports nothing.
TEST_F(OverlayControllerTest, ClearingHidesEveryLayerAndSavesTheEmptySceneOnce) {
  vcctest::ControlRecorder rec;
  OctEventLog events(root_ + "/spool-clear-" + serial_, serial_);
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.2f, 0.2f), 1);
  ASSERT_EQ(c.addTextOverlay("B", 0.3f, 0.3f, 0, 0, "", 24, "#FFFFFF", 0), 2);
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.7f, 0.7f, 0.2f, 0.2f), 3);
  ASSERT_EQ(MediaCopies().size(), 2);
  QSignalSpy removed(&c, &OverlayController::overlayItemRemoved);
  QSignalSpy mutated(&c, &OverlayController::overlayMutated);
  rec.Clear();
  EXPECT_EQ(c.clearAllOverlays(), 3);
  std::vector<int> hidden;
  for (const auto& [param, item] : OctItems(rec)) {
    EXPECT_EQ(param, OVERLAY_VISIBLE);
    EXPECT_FALSE(item.visible());
    hidden.push_back(item.id());
  }
  EXPECT_EQ(hidden, (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(removed.count(), 3);
  EXPECT_EQ(removed.at(2).at(0).toInt(), 3);
  EXPECT_EQ(mutated.count(), 1);
  EXPECT_EQ(c.viewModel()->selectedId(), -1);
  EXPECT_TRUE(MediaCopies().isEmpty());
  EXPECT_EQ(OctDecode(c.storagePath()).count(QRegularExpression("\\bid: \\d")), 0);

  ASSERT_TRUE(QFile::remove(c.storagePath()));
  rec.Clear();
  EXPECT_EQ(c.clearAllOverlays(), 0);
  EXPECT_EQ(rec.size(), 0u);
  EXPECT_EQ(mutated.count(), 2);
  EXPECT_TRUE(QFileInfo::exists(c.storagePath()));
  QStringList clear_events = events.Stop().filter("sticker_material_management");
  EXPECT_EQ(clear_events, QStringList({"sticker_material_management clear"}));
}

// The edges of the layer list: a move that leaves the bottom item where it
// was sends only the others, the top item moves down, one item is cleared
// (each reported once), and a copy of a text without a size has none.
TEST_F(OverlayControllerTest, LayerEditsAtTheEdgesOfTheList) {
  vcctest::ControlRecorder rec;
  OctEventLog events(root_ + "/spool-edges-" + serial_, serial_);
  OverlayController c;
  c.bindScene(serial_, "16_9");
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(c.addTextOverlay(QString::number(i), 0.5f, 0.5f, 0, 0, "", 24, "#FFFFFF", 0), i);
  auto z_of = [&](int id) { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)).zIndex; };
  ASSERT_EQ(std::vector<int>({z_of(1), z_of(2), z_of(3)}), (std::vector<int>{0, 1, 2}));
  rec.Clear();
  ASSERT_TRUE(c.moveOverlayLayer(2, 0));
  std::vector<std::pair<int, int>> sent;
  for (const auto& [param, item] : OctItems(rec)) {
    EXPECT_EQ(param, OVERLAY_Z_INDEX);
    sent.emplace_back(item.id(), item.z_index());
  }
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{2, 2}, {3, 1}}));
  ASSERT_EQ(c.viewModel()->overlayIndexForOverlayId(2), 0);
  EXPECT_TRUE(c.moveOverlayDown(2));
  EXPECT_EQ(c.viewModel()->overlayIndexForOverlayId(2), 1);

  const OverlayItemData unsized = c.itemModel()->itemAt(c.itemModel()->rowForId(1));
  const int copy = c.duplicateOverlay(1);
  ASSERT_GT(copy, 3);
  const OverlayItemData d = c.itemModel()->itemAt(c.itemModel()->rowForId(copy));
  EXPECT_FLOAT_EQ(d.width, unsized.width);
  EXPECT_FLOAT_EQ(d.height, unsized.height);

  for (int id : {1, 2, 3}) ASSERT_TRUE(c.removeOverlay(id));
  ASSERT_EQ(c.itemModel()->itemCount(), 1);
  EXPECT_EQ(c.clearAllOverlays(), 1);
  const QStringList reported = events.Stop().filter("sticker_material_management");
  EXPECT_EQ(reported.filter(QRegularExpression(" move_down$")).size(), 1) << reported.join('\n').toStdString();
  EXPECT_EQ(reported.filter(QRegularExpression(" clear$")).size(), 1) << reported.join('\n').toStdString();
}

// Ties in z-index are broken by id, a move renumbers the whole scene densely
// from the top, and a refused message leaves the new numbers unsaved.
TEST_F(OverlayControllerTest, MovesRenumberTheWholeSceneFromTheTopLayerDown) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(c.addTextOverlay(QString::number(i), 0.5f, 0.5f, 0, 0, "", 24, "#FFFFFF", 0), i);
  ASSERT_TRUE(c.updateOverlayZIndex(1, 5));
  ASSERT_TRUE(c.updateOverlayZIndex(2, 5));
  ASSERT_TRUE(c.updateOverlayZIndex(3, 9));
  auto proxy_ids = [&] {
    QList<int> ids;
    for (int r = 0; r < c.sortedItemModel()->rowCount(); ++r) {
      ids.append(c.sortedItemModel()->index(r, 0).data(Rureva::OverlayItemModel::IdRole).toInt());
    }
    return ids;
  };
  auto z_of = [&](int id) { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)).zIndex; };
  auto sent_z = [&] {
    std::vector<std::pair<int, int>> out;
    for (const auto& [param, item] : OctItems(rec)) {
      EXPECT_EQ(param, OVERLAY_Z_INDEX);
      out.emplace_back(item.id(), item.z_index());
    }
    return out;
  };
  EXPECT_EQ(proxy_ids(), QList<int>({3, 1, 2}));
  EXPECT_EQ(c.viewModel()->overlayIndexForOverlayId(2), 2);

  rec.Clear();
  ASSERT_TRUE(c.moveOverlayUp(2));
  EXPECT_EQ(sent_z(), (std::vector<std::pair<int, int>>{{3, 2}, {2, 1}, {1, 0}}));
  EXPECT_EQ(proxy_ids(), QList<int>({3, 2, 1}));

  // Only the items whose number changes are sent.
  rec.Clear();
  ASSERT_TRUE(c.moveOverlayLayer(1, -4));
  EXPECT_EQ(sent_z(), (std::vector<std::pair<int, int>>{{1, 2}, {3, 1}, {2, 0}}));
  rec.Clear();
  ASSERT_TRUE(c.moveOverlayDown(3));
  EXPECT_EQ(sent_z(), (std::vector<std::pair<int, int>>{{2, 1}, {3, 0}}));
  EXPECT_EQ(proxy_ids(), QList<int>({1, 2, 3}));
  ASSERT_TRUE(c.moveOverlayToBottom(1));
  EXPECT_EQ(proxy_ids(), QList<int>({2, 3, 1}));
  ASSERT_TRUE(c.moveOverlayUp(1));
  EXPECT_EQ(proxy_ids(), QList<int>({2, 1, 3}));

  // Refusals: off the ends and unknown ids send nothing.
  rec.Clear();
  EXPECT_FALSE(c.moveOverlayUp(2));
  EXPECT_FALSE(c.moveOverlayDown(3));
  EXPECT_FALSE(c.moveOverlayUp(42));
  EXPECT_FALSE(c.moveOverlayDown(42));
  EXPECT_FALSE(c.moveOverlayToTop(42));
  EXPECT_FALSE(c.moveOverlayToBottom(42));
  EXPECT_FALSE(c.moveOverlayLayer(42, 0));
  EXPECT_TRUE(c.moveOverlayToBottom(3));
  EXPECT_EQ(rec.size(), 0u);

  // The extension refuses: every changed item is still sent and kept in the
  // model, the scene file keeps the old order.
  QSignalSpy failed(&c, &OverlayController::overlayApplyFailed);
  rec.SetFailing(true);
  EXPECT_FALSE(c.moveOverlayToTop(3));
  rec.SetFailing(false);
  EXPECT_EQ(failed.count(), 3);
  EXPECT_EQ(z_of(3), 2);
  EXPECT_EQ(z_of(2), 1);
  EXPECT_EQ(z_of(1), 0);
  const QString decoded = OctDecode(c.storagePath());
  EXPECT_TRUE(decoded.contains(QRegularExpression("id: 3\\n[^}]*z_index: 0\\n"))) << decoded.toStdString();
  EXPECT_TRUE(decoded.contains(QRegularExpression("id: 2\\n[^}]*z_index: 2\\n"))) << decoded.toStdString();
}

// A copy of a video keeps its flags and loop setting but plays, lies on top,
// is selected, and reports only its loop setting and the copy; a copy of a
// text keeps its font and look.
TEST_F(OverlayControllerTest, CopiesKeepTheirSourcesLookAndFlagsAndPlay) {
  const QString clip = src_ + "/clip.mp4";
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-pix_fmt", "yuv420p", clip}));
  ASSERT_TRUE(Rureva::CrvTranslator::GetInstance()->load(
      VEYRA_PROTO_DIR "/../src/modules/translation/translations/en-US.json", "", "", ""));
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addTextOverlay("T", 0.2f, 0.2f, 0, 0, "", 30, "#FF0000", 5), 1);
  ASSERT_EQ(c.addVideoOverlay(clip, 0.995f, 0.995f, 0.3f, 0.2f), 2);
  ASSERT_TRUE(c.updateOverlayLocked(2, true));
  ASSERT_TRUE(c.updateOverlayMirrorH(2, true));
  ASSERT_TRUE(c.updateOverlayLoop(2, false));
  ASSERT_TRUE(c.updateOverlayPaused(2, true));
  ASSERT_TRUE(c.updateOverlayRotation(2, 45));
  ASSERT_TRUE(c.updateOverlayScale(2, 1.5f));
  ASSERT_TRUE(c.updateOverlayAnchor(2, 0.25f, 0.75f));
  ASSERT_TRUE(c.setOverlayOpacity(2, 0.4));
  ASSERT_TRUE(c.moveOverlayToBottom(2));
  const OverlayItemData s = c.itemModel()->itemAt(c.itemModel()->rowForId(2));

  rec.Clear();
  int copy = -1;
  QStringList reported;
  {
    OctEventLog events(root_ + "/spool-copy-" + serial_, serial_);
    copy = c.duplicateOverlay(2);
    reported = events.Stop();
  }
  ASSERT_EQ(copy, 3);
  EXPECT_EQ(reported, QStringList({"video_preview_management loop_playback_off", "sticker_material_management copy"}));
  const OverlayItemData d = c.itemModel()->itemAt(c.itemModel()->rowForId(copy));
  EXPECT_EQ(d.type, OverlayItemType::Video);
  EXPECT_FLOAT_EQ(d.x, 1.0f);
  EXPECT_FLOAT_EQ(d.y, 1.0f);
  EXPECT_FLOAT_EQ(d.width, 0.3f);
  EXPECT_FLOAT_EQ(d.height, 0.2f);
  EXPECT_TRUE(d.locked);
  EXPECT_TRUE(d.mirrorH);
  EXPECT_FALSE(d.mirrorV);
  EXPECT_TRUE(d.noLoop);
  EXPECT_FALSE(d.paused);
  EXPECT_FLOAT_EQ(d.rotation, 45);
  EXPECT_FLOAT_EQ(d.scale, 1.5f);
  EXPECT_FLOAT_EQ(d.anchorX, 0.25f);
  EXPECT_FLOAT_EQ(d.anchorY, 0.75f);
  EXPECT_FLOAT_EQ(d.opacity, 0.4f);
  EXPECT_EQ(d.zIndex, 2);
  EXPECT_EQ(c.viewModel()->selectedId(), copy);
  EXPECT_NE(d.content, s.content);
  EXPECT_TRUE(QFile::exists(d.content));
  // The extension hears each part of the look with its own message.
  std::vector<int> params;
  for (const auto& [param, item] : OctItems(rec)) {
    EXPECT_EQ(item.id(), copy);
    params.push_back(param);
  }
  EXPECT_EQ(params, (std::vector<int>{OVERLAY_CONTENT, OVERLAY_Z_INDEX, OVERLAY_SIZE, OVERLAY_ROTATION, OVERLAY_SCALE,
                                      OVERLAY_ANCHOR_X, OVERLAY_CONTENT, OVERLAY_LOCKED, OVERLAY_CONTENT,
                                      OVERLAY_CONTENT, OVERLAY_CONTENT}));
  const QString decoded = OctDecode(c.storagePath());
  EXPECT_TRUE(decoded.contains(QRegularExpression(QString("id: %1\\n[^}]*opacity: 0.4[^}]*no_loop: true").arg(copy))))
      << decoded.toStdString();

  // A text copy: font, colour, style and look; the copied name numbers on.
  ASSERT_TRUE(c.updateOverlayMirrorV(1, true));
  ASSERT_TRUE(c.updateOverlayRotation(1, -30));
  const OverlayItemData t = c.itemModel()->itemAt(c.itemModel()->rowForId(1));
  const int text_copy = c.duplicateOverlay(1);
  ASSERT_EQ(text_copy, 4);
  const OverlayItemData tc = c.itemModel()->itemAt(c.itemModel()->rowForId(text_copy));
  EXPECT_EQ(tc.content, "T");
  EXPECT_FLOAT_EQ(tc.fontSize, 30);
  EXPECT_EQ(tc.fontColor, "#FF0000");
  EXPECT_EQ(tc.fontStyle, 5);
  EXPECT_EQ(tc.fontPath, t.fontPath);
  EXPECT_TRUE(tc.mirrorV);
  EXPECT_FLOAT_EQ(tc.rotation, -30);
  EXPECT_FLOAT_EQ(tc.x, 0.2f + 0.00625f);
  EXPECT_FLOAT_EQ(tc.y, 0.2f + 0.011111111f);
  EXPECT_EQ(tc.name, t.name + " copy");
  EXPECT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(c.duplicateOverlay(1))).name, t.name + " copy 2");
  EXPECT_EQ(c.duplicateOverlay(42), -1);
  // A text sized in one direction only gives an unsized copy; a copy whose
  // addition fails (its media are gone) is -1.
  ASSERT_TRUE(c.updateOverlaySize(1, 0.3f, 0.0f));
  const int flat = c.duplicateOverlay(1);
  ASSERT_GT(flat, 0);
  const OverlayItemData fc = c.itemModel()->itemAt(c.itemModel()->rowForId(flat));
  EXPECT_FALSE(fc.width == 0.3f && fc.height == 0.0f) << fc.width << " " << fc.height;
  ASSERT_TRUE(QFile::remove(d.content));
  EXPECT_EQ(c.duplicateOverlay(copy), -1);
}

}  // namespace

// Without the virtual camera installed nothing reads the document folder:
// an added picture or video is used where it lies, given as a plain path,
// is still there at the next start and is never deleted by the editor.
TEST_F(OverlayControllerTest, MediaAddedWithoutTheVirtualCameraSurviveTheNextStart) {
  vcctest::ControlRecorder rec;
  Rureva::ShellHooks::SetHasVirtualCamera([] { return false; });
  const QString clip = src_ + "/clip one.mp4";
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-pix_fmt", "yuv420p", clip}));
  {
    OverlayController c;
    c.bindScene(serial_, "16_9");
    ASSERT_EQ(c.addImageOverlay(QUrl::fromLocalFile(red_png_).toString(), 0.5f, 0.5f, 0.2f, 0.2f), 1);
    ASSERT_EQ(c.addVideoOverlay(clip, 0.3f, 0.3f, 0.2f, 0.2f), 2);
    EXPECT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(1)).content, red_png_);
    EXPECT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(2)).content, clip);
    EXPECT_TRUE(MediaCopies().isEmpty()) << MediaCopies().join(", ").toStdString();
    // The extension is sent the same path.
    bool sent = false;
    for (const auto& [param, item] : OctItems(rec)) sent = sent || (item.id() == 1 && item.content() == red_png_.toStdString());
    EXPECT_TRUE(sent);
  }
  EXPECT_TRUE(OctDecode(docs_ + "/overlay/" + serial_ + "_overlay_scene.pb").contains("content: \"" + red_png_ + "\""));
  OverlayController again;
  again.bindScene(serial_, "16_9");
  ASSERT_EQ(again.itemModel()->itemCount(), 2);
  EXPECT_EQ(again.itemModel()->itemAt(again.itemModel()->rowForId(1)).content, red_png_);
  EXPECT_EQ(again.itemModel()->itemAt(again.itemModel()->rowForId(2)).content, clip);
  // Removing and clearing leave the user's files alone.
  EXPECT_TRUE(again.removeOverlay(1));
  EXPECT_TRUE(QFile::exists(red_png_));
  again.clearAllOverlays();
  EXPECT_TRUE(QFile::exists(clip));
  EXPECT_TRUE(MediaCopies().isEmpty());
}

namespace {

// A picture stored top row first (a negative height in its header): it
// decodes, but its size cannot be read ahead of decoding.
QByteArray OctTopDownBmp(int w, int h) {
  const int row = (w * 3 + 3) / 4 * 4;
  QByteArray pixels(row * h, '\0');
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixels[y * row + x * 3 + 2] = char(0xff);
  }
  auto le32 = [](QByteArray& out, qint32 v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xff));
  };
  auto le16 = [](QByteArray& out, qint16 v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
  };
  QByteArray out("BM");
  le32(out, 14 + 40 + pixels.size());
  le32(out, 0);
  le32(out, 14 + 40);
  le32(out, 40);
  le32(out, w);
  le32(out, -h);
  le16(out, 1);
  le16(out, 24);
  le32(out, 0);
  le32(out, pixels.size());
  le32(out, 2835);
  le32(out, 2835);
  le32(out, 0);
  le32(out, 0);
  return out + pixels;
}

QString OctFfprobeSize(const QString& path) {
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path});
  if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0) return "ffprobe failed";
  return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

}  // namespace

// A picture whose size cannot be read ahead keeps the size the page asked
// for; one whose size is read takes 240 reference pixels.
TEST_F(OverlayControllerTest, APictureWhoseSizeCannotBeReadKeepsTheSizeGiven) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const QString bmp = src_ + "/top down.bmp";
  {
    QFile f(bmp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(OctTopDownBmp(16, 8));
  }
  ASSERT_EQ(OctFfprobeSize(bmp), "16,8") << "fixture: a real 16x8 picture";
  ASSERT_LT(Rureva::OverlayHelper::imagePixelSize(bmp).width(), 0) << "fixture: its size is not known ahead";
  const int id = c.addImageOverlayToCanvas(bmp, 0.4f, 0.6f, 0.3f, 0.2f);
  ASSERT_EQ(id, 1);
  const OverlayItemData item = c.itemModel()->itemAt(c.itemModel()->rowForId(id));
  EXPECT_FLOAT_EQ(item.x, 0.4f);
  EXPECT_FLOAT_EQ(item.y, 0.6f);
  EXPECT_FLOAT_EQ(item.width, 0.3f);
  EXPECT_FLOAT_EQ(item.height, 0.2f);
}

// A copy is named by kind, id, time and the source's whole suffix; a file
// already under that name gives way to the new copy's bytes.
TEST_F(OverlayControllerTest, ACopyReplacesAFileLeftUnderItsName) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  QFile source(red_png_);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray bytes = source.readAll();
  // Stale files under every name the copy can take in the next seconds.
  const qint64 from = QDateTime::currentMSecsSinceEpoch();
  const qint64 span = 5000;
  for (qint64 t = from; t < from + span; ++t) {
    QFile stale(QStringLiteral("%1/overlay_image_1_%2.png").arg(docs_).arg(t));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
  }
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.2f, 0.2f), 1);
  const QString content = c.itemModel()->itemAt(0).content;
  const QRegularExpressionMatch name =
      QRegularExpression("/overlay_image_1_(\\d+)\\.png$").match(content);
  ASSERT_TRUE(name.hasMatch()) << content.toStdString();
  const qint64 at = name.captured(1).toLongLong();
  ASSERT_TRUE(at >= from && at < from + span) << "fixture: the copy came after the stale names";
  QFile copy(content);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), bytes);
  for (qint64 t = from; t < from + span; ++t) QFile::remove(QStringLiteral("%1/overlay_image_1_%2.png").arg(docs_).arg(t));

  // A suffix of any length and letters is kept whole.
  const QString odd = src_ + "/logo.thumbnail_v2";
  ASSERT_TRUE(QFile::copy(red_png_, odd));
  ASSERT_EQ(c.addImageOverlay(odd, 0.5f, 0.5f, 0.2f, 0.2f), 2);
  const QString second = c.itemModel()->itemAt(c.itemModel()->rowForId(2)).content;
  EXPECT_TRUE(QRegularExpression("/overlay_image_2_\\d+\\.thumbnail_v2$").match(second).hasMatch())
      << second.toStdString();
  EXPECT_TRUE(QFile::exists(second));
}

namespace {

// A scene file written by protoc from its text form.
bool OctEncode(const QString& text, const QString& path) {
  QProcess protoc;
  protoc.setStandardOutputFile(path);
  protoc.start("protoc", {"--encode=OverlayScene", "-I", VEYRA_PROTO_DIR, "VirtualCameraMessage.proto"});
  if (!protoc.waitForStarted(60000)) return false;
  protoc.write(text.toUtf8());
  protoc.closeWriteChannel();
  return protoc.waitForFinished(60000) && protoc.exitCode() == 0;
}


// A camera whose settings record wants overlays turns them on at binding,
// also when no scene of it is stored yet; a stored scene that wants them
// turns them on although the record does not.
TEST_F(OverlayCameraTest, EitherTheCameraRecordOrTheStoredSceneTurnsOverlaysOnAtBinding) {
  vcctest::ControlRecorder rec;
  const QString docs = QString::fromStdString(vcctest::VccTestRoot()) + "/home/Documents";
  QDir().mkpath(docs);
  Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
  auto camera = OpenCamera(0x4C04, "VY4C04OVW");
  ASSERT_TRUE(camera);
  for (const QString& name : QDir(docs + "/overlay").entryList({"VY4C04OVW_*"}, QDir::Files)) {
    QFile::remove(docs + "/overlay/" + name);
  }
  auto params = Rureva::VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum());
  ASSERT_TRUE(params);
  params->use_virtual = true;
  params->overlay_enabled = true;
  {
    OverlayController c;
    c.setCamera(camera);
    EXPECT_TRUE(c.enabled());
    EXPECT_EQ(OctSwitches(rec, 0), std::vector<bool>{true});
    ASSERT_EQ(c.addTextOverlay("A", 0.5f, 0.5f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0), 1);
  }
  ASSERT_TRUE(OctDecode(docs + "/overlay/VY4C04OVW_overlay_scene.pb").contains("enabled: true"));
  params->overlay_enabled = false;
  {
    OverlayController c;
    c.setCamera(camera);
    EXPECT_TRUE(c.enabled());
  }
  Rureva::ShellHooks::SetHasVirtualCamera(nullptr);
  Rureva::ShellHooks::SetVirtualCameraDocumentDir(nullptr);
}

// A bucket that has a scene file of its own keeps it: only an empty bucket
// inherits the items of the one the preview leaves.
TEST_F(OverlayControllerTest, ABucketWithItsOwnSceneDoesNotInheritAgain) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  // Nothing to inherit: the new bucket is not written.
  c.changeAspectKey("9_16");
  EXPECT_FALSE(QFileInfo::exists(c.storagePath())) << c.storagePath().toStdString();
  c.changeAspectKey("16_9");
  ASSERT_EQ(c.addTextOverlay("A", 0.2f, 0.3f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0), 1);
  c.changeAspectKey("4_3");
  ASSERT_EQ(c.itemModel()->itemCount(), 1);
  EXPECT_FLOAT_EQ(c.itemModel()->allItems()[0].x, 0.5f);
  ASSERT_TRUE(c.updateOverlayPosition(1, 0.7f, 0.6f));
  c.changeAspectKey("16_9");
  ASSERT_EQ(c.itemModel()->itemCount(), 1);
  EXPECT_FLOAT_EQ(c.itemModel()->allItems()[0].x, 0.2f);
  ASSERT_EQ(c.addTextOverlay("B", 0.4f, 0.4f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0), 2);
  c.changeAspectKey("4_3");
  ASSERT_EQ(c.itemModel()->itemCount(), 1);
  EXPECT_FLOAT_EQ(c.itemModel()->allItems()[0].x, 0.7f);
  EXPECT_FLOAT_EQ(c.itemModel()->allItems()[0].y, 0.6f);
  EXPECT_TRUE(OctDecode(c.storagePath()).contains("x: 0.7")) << OctDecode(c.storagePath()).toStdString();
  EXPECT_FALSE(OctDecode(c.storagePath()).contains("content: \"B\""));
}

// The automatic return is tried once: when the extension refuses the "on"
// message, overlays stay off and a later signal of the preview, still on
// the virtual camera, does not try again.
TEST_F(OverlayControllerTest, ARefusedReturnToTheVirtualCameraIsNotRetried) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  bool on_virtual = true;
  OverlayController::PreviewerLink link;
  link.is_virtual = [&] { return on_virtual; };
  link.switch_to_virtual = [&] { on_virtual = true; };
  c.setPreviewerLink(link);
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), 1);
  on_virtual = false;
  c.onPreviewerVirtualChanged();
  ASSERT_FALSE(c.enabled());
  QSignalSpy failed(&c, &OverlayController::overlayApplyFailed);
  rec.SetFailing(true);
  on_virtual = true;
  c.onPreviewerVirtualChanged();
  EXPECT_FALSE(c.enabled());
  EXPECT_EQ(failed.count(), 1);
  c.onPreviewerVirtualChanged();
  EXPECT_FALSE(c.enabled());
  EXPECT_EQ(failed.count(), 1) << "the return was tried again";
  rec.SetFailing(false);
}

// An explicit switch forgets a pending return: overlays that the user
// switched on and off again stay off when the preview reports the virtual
// camera.
TEST_F(OverlayControllerTest, AnExplicitSwitchForgetsAPendingReturn) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  bool on_virtual = true;
  OverlayController::PreviewerLink link;
  link.is_virtual = [&] { return on_virtual; };
  link.switch_to_virtual = [&] { on_virtual = true; };
  c.setPreviewerLink(link);
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), 1);
  on_virtual = false;
  c.onPreviewerVirtualChanged();
  ASSERT_FALSE(c.enabled());
  c.setEnabled(true);
  ASSERT_TRUE(c.enabled());
  EXPECT_TRUE(on_virtual);
  c.setEnabled(false);
  ASSERT_FALSE(c.enabled());
  const size_t mark = rec.size();
  c.onPreviewerVirtualChanged();
  EXPECT_FALSE(c.enabled());
  EXPECT_EQ(OctSwitches(rec, mark), std::vector<bool>{});
}

// Switching overlays off clears the selection, also when the extension
// refuses the "off" message.
TEST_F(OverlayControllerTest, SwitchingOffClearsTheSelection) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    c.setEnabled(true);
    ASSERT_TRUE(c.enabled());
    ASSERT_EQ(c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f), refused ? 2 : 1);
    ASSERT_EQ(c.viewModel()->selectedId(), refused ? 2 : 1);
    rec.SetFailing(refused);
    c.setEnabled(false);
    rec.SetFailing(false);
    EXPECT_FALSE(c.enabled());
    EXPECT_EQ(c.viewModel()->selectedId(), -1);
  }
}

// Loading a scene file switches overlays on only when it holds an item,
// takes its selection, and sends it while overlays are on; a file that
// cannot be read changes nothing.
TEST_F(OverlayControllerTest, ALoadedSceneWithItemsSwitchesOverlaysOn) {
  vcctest::ControlRecorder rec;
  const QString empty = root_ + "/" + serial_ + "_empty.pb";
  const QString one = root_ + "/" + serial_ + "_one.pb";
  ASSERT_TRUE(OctEncode("selected_id: -1 enabled: true", empty));
  ASSERT_TRUE(OctEncode("selected_id: 7 items { id: 7 type: TEXT x: 0.25 y: 0.75 width: 0.1 height: 0.1 z_index: 0 "
                        "rotation: 0 scale: 1 opacity: 1 locked: false visible: true content: \"hi\" "
                        "font_info { font_path: \"\" font_size: 24 font_color: \"#FFFFFF\" font_style: NORMAL } }",
                        one));
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_FALSE(c.enabled());
  QSignalSpy loaded(&c, &OverlayController::sceneLoaded);
  EXPECT_TRUE(c.loadScene(empty));
  EXPECT_FALSE(c.enabled());
  EXPECT_EQ(rec.size(), 0u);
  EXPECT_EQ(loaded.count(), 1);

  EXPECT_FALSE(c.loadScene(root_ + "/missing.pb"));
  EXPECT_EQ(loaded.count(), 1);

  EXPECT_TRUE(c.loadScene(one));
  EXPECT_TRUE(c.enabled());
  EXPECT_EQ(loaded.count(), 2);
  EXPECT_EQ(c.viewModel()->selectedId(), 7);
  ASSERT_EQ(c.itemModel()->itemCount(), 1);
  EXPECT_FLOAT_EQ(c.itemModel()->allItems()[0].y, 0.75f);
  EXPECT_EQ(OctSwitches(rec, 0), std::vector<bool>{true});
  std::vector<std::pair<int, int>> sent;
  for (const auto& [param, item] : OctItems(rec)) {
    if (param != None) sent.emplace_back(item.id(), param);
  }
  // Once as overlays come on, once more as the loaded scene.
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{
                      {7, OVERLAY_CONTENT}, {7, OVERLAY_FONT_INFO}, {7, OVERLAY_CONTENT}, {7, OVERLAY_FONT_INFO}}));

  // An unreadable file leaves the loaded scene as it is.
  QFile junk(root_ + "/" + serial_ + "_junk.pb");
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("\xff\xff\xff\xff");
  junk.close();
  EXPECT_FALSE(c.loadScene(junk.fileName()));
  EXPECT_EQ(c.itemModel()->itemCount(), 1);
  EXPECT_EQ(c.viewModel()->selectedId(), 7);
}

// The file size limits are inclusive: a picture of exactly 10 MiB and a
// video of exactly 500 MiB pass, one byte more is refused.
TEST_F(OverlayControllerTest, MediaOfExactlyTheSizeLimitPass) {
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-pix_fmt", "yuv420p",
                         src_ + "/limit.mp4"}));
  const struct {
    QString source;
    bool video;
    qint64 limit;
  } cases[] = {{red_png_, false, 10485760}, {src_ + "/limit.mp4", true, 524288000}};
  for (const auto& k : cases) {
    for (const qint64 extra : {0, 1}) {
      SCOPED_TRACE(k.source.toStdString() + " +" + std::to_string(extra));
      const QString padded = src_ + (k.video ? "/padded_limit.mp4" : "/padded_limit.png");
      QFile::remove(padded);
      ASSERT_TRUE(QFile::copy(k.source, padded));
      {
        // Zeros after the media's own bytes, without taking the disk space.
        QFile f(padded);
        ASSERT_TRUE(f.resize(k.limit + extra));
      }
      QSignalSpy too_big(&c, k.video ? &OverlayController::overlayVideoFileSizeExceeded
                                     : &OverlayController::overlayImageFileSizeExceeded);
      const bool admitted = k.video ? c.addVideoOverlaySupported(padded) : c.addImageOverlaySupported(padded);
      EXPECT_EQ(admitted, extra == 0);
      EXPECT_EQ(too_big.count(), extra == 0 ? 0 : 1);
      QFile::remove(padded);
    }
  }
}

}  // namespace

namespace {

// An item added hidden is stored, sent and saved hidden.
TEST_F(OverlayControllerTest, AnItemAddedHiddenStaysHidden) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  const int image = c.addImageOverlay(red_png_, 0.5f, 0.5f, 0.25f, 0.25f, false);
  ASSERT_EQ(image, 1);
  const int text = c.addTextOverlay("quiet", 0.5f, 0.5f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0, false);
  ASSERT_EQ(text, 2);
  for (const int id : {image, text}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(c.itemModel()->itemAt(c.itemModel()->rowForId(id)).visible);
    bool sent = false;
    for (const auto& [param, item] : OctItems(rec)) {
      if (item.id() != id) continue;
      sent = true;
      EXPECT_FALSE(item.visible()) << param;
    }
    EXPECT_TRUE(sent);
  }
  const QString stored = OctDecode(c.storagePath());
  EXPECT_EQ(stored.count("visible: false"), 2) << stored.toStdString();
}

// Only a canvas with two sides above 0 measures the texts again: a height
// of 0 forgets the former height, an endless side counts as none, and a
// canvas of one pixel by three quarters is a canvas like any other.
TEST_F(OverlayControllerTest, OnlyACanvasWithTwoPositiveSidesMeasuresTextsAgain) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  c.setOverlayCanvasSize(800, 450);
  c.changeAspectKey("4_3");
  ASSERT_EQ(c.addTextOverlay("Hi", 0.5f, 0.5f, 0.3f, 0.3f, "", 24, "#FFFFFF", 0), 1);
  auto sizes_sent = [&rec](size_t from) {
    int n = 0;
    const auto items = OctItems(rec);
    for (size_t i = from; i < items.size(); ++i) n += items[i].first == OVERLAY_SIZE;
    return n;
  };
  const struct {
    double width, height;
    bool measures;
  } steps[] = {{800, 0, false},
               {800, std::numeric_limits<double>::infinity(), false},
               {std::numeric_limits<double>::infinity(), 600, false},
               {1, 0.75, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    const size_t mark = OctItems(rec).size();
    c.setOverlayCanvasSize(s.width, s.height);
    EXPECT_EQ(sizes_sent(mark), s.measures ? 1 : 0);
    const float width = c.itemModel()->itemAt(c.itemModel()->rowForId(1)).width;
    if (s.measures) {
      EXPECT_NE(width, 0.3f);
    } else {
      EXPECT_FLOAT_EQ(width, 0.3f);
    }
  }
}

}  // namespace

// A snapshot that shows an item switches overlays on before its items go
// out, and the switch is kept in the scene file; names stay as they are now.
TEST_F(OverlayControllerTest, AShownSnapshotSwitchesOverlaysOnBeforeSendingItsItems) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addTextOverlay("one", 0.2f, 0.3f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0), 1);
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.6f, 0.6f, 0.1f, 0.1f), 2);
  ASSERT_TRUE(c.updateOverlayVisible(2, false));
  const QString snapshot = root_ + "/" + serial_ + "_shown_preset.pb";
  ASSERT_TRUE(c.saveScene(snapshot));
  ASSERT_TRUE(c.updateOverlayPosition(1, 0.8f, 0.8f));
  c.setEnabled(false);
  ASSERT_FALSE(c.enabled());
  QSignalSpy mutated(&c, &OverlayController::overlayMutated);
  rec.Clear();
  c.applyPresetOverlaySnapshot(snapshot);
  EXPECT_TRUE(c.enabled());
  EXPECT_EQ(OctSwitches(rec, 0), std::vector<bool>{true});
  CameraMessageRequest first;
  ASSERT_FALSE(rec.Raw().empty());
  ASSERT_TRUE(first.ParseFromString(rec.Raw().front()));
  EXPECT_EQ(first.control_type().param_type(), None);
  // Switching on resends the scene as it is; the snapshot's items follow.
  const auto items = OctItems(rec);
  ASSERT_GE(items.size(), 4u);
  std::vector<std::pair<int, int>> last;
  for (size_t i = items.size() - 3; i < items.size(); ++i) last.emplace_back(items[i].second.id(), items[i].first);
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::pair<int, int>>{{1, OVERLAY_CONTENT}, {1, OVERLAY_FONT_INFO}, {2, OVERLAY_VISIBLE}}));
  for (size_t i = items.size() - 3; i < items.size(); ++i) {
    if (items[i].second.id() == 1) {
      EXPECT_FLOAT_EQ(items[i].second.x(), 0.2f);
    }
  }
  EXPECT_FLOAT_EQ(c.itemModel()->itemAt(c.itemModel()->rowForId(1)).x, 0.2f);
  const QString stored = OctDecode(c.storagePath());
  EXPECT_TRUE(stored.contains("enabled: true") && stored.contains("x: 0.2")) << stored.toStdString();
  EXPECT_EQ(mutated.count(), 0);
}

// The status text in each of its shapes: a bare array, the array under
// "overlay_status", or under "overlayStatus" when the first key is missing
// or empty; an object with neither key is an empty status. A finished item
// is sent again once, however often the text names it.
TEST_F(OverlayControllerTest, StatusTextsAreReadInEachOfTheirShapes) {
  struct Case {
    const char* name;
    const char* status;
    std::vector<int> finished;  // of the ids 1 to 4
    int resent;                 // content messages for the finished items
    bool changed;               // whether the status is announced
  } cases[] = {
      {"second key", R"({"overlayStatus":[{"id":3,"finished":true}]})", {3}, 1, true},
      {"first key empty", R"({"overlay_status":[],"overlayStatus":[{"id":3,"finished":true}]})", {3}, 1, true},
      {"first key wins", R"({"overlay_status":[{"id":2,"finished":true}],"overlayStatus":[{"id":3,"finished":true}]})",
       {2}, 1, true},
      {"neither key", R"({"status":[{"id":3,"finished":true}]})", {}, 0, false},
      {"a number is no flag", R"([{"id":3,"finished":1}])", {}, 0, true},
      {"id with letters", R"([{"id":"3x","finished":true}])", {}, 0, false},
      {"negative id", R"([{"id":-3,"finished":true}])", {}, 0, false},
      {"named twice", R"([{"id":3,"finished":true},{"id":3,"finished":true},{"id":4,"finished":"True"}])", {3, 4}, 3,
       true},
      {"a later entry wins", R"([{"id":3,"finished":true},{"id":3,"finished":false}])", {}, 1, true},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    vcctest::ControlRecorder rec;
    OverlayController c;
    c.bindScene(serial_ + "-status-" + QString::number(++round), "16_9");
    for (int i = 1; i <= 4; ++i) {
      ASSERT_EQ(c.addTextOverlay("t", 0.5f, 0.5f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0), i);
    }
    QSignalSpy status(&c, &OverlayController::overlayRuntimeStatusChanged);
    rec.Clear();
    c.updateOverlayStatus(k.status);
    std::vector<int> finished;
    for (int i = 1; i <= 4; ++i) {
      if (c.overlayFinished(i)) finished.push_back(i);
    }
    EXPECT_EQ(finished, k.finished);
    EXPECT_EQ(OctParams(rec), std::vector<int>(k.resent, OVERLAY_CONTENT));
    EXPECT_EQ(status.count(), k.changed ? 1 : 0);
  }
}

// The log names every overlay message with its payload as protobuf prints
// it, every refused one with its type, each newly finished item and each
// text measured with the reference picture it is measured against.
TEST_F(OverlayControllerTest, TheLogNamesMessagesRefusalsFinishedItemsAndMeasurements) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "3_4");
  c.setEnabled(true);
  rec.Clear();
  const crv::testing::LogCapture log;
  ASSERT_EQ(c.addTextOverlay("logged", 0.5f, 0.5f, 0.1f, 0.1f, "", 24, "#FFFFFF", 0), 1);
  ASSERT_EQ(rec.size(), 3u);
  for (const std::string& bytes : rec.Raw()) {
    CameraMessageRequest request;
    ASSERT_TRUE(request.ParseFromString(bytes));
    // The log shows the message as built; the wire carries the required
    // format fields, which an overlay message leaves at 0.
    CameraControl control = request.control_type();
    EXPECT_EQ(control.res_width() + control.res_height(), 0);
    control.clear_res_width();
    control.clear_res_height();
    control.clear_frame_rate();
    const std::string line = "[OverlayProto] -> service param_type=" + std::to_string(control.param_type()) +
                             " payload=" + control.ShortDebugString();
    EXPECT_TRUE(log.ContainsAt('I', line)) << line << "\n" << log.Text();
  }
  rec.RefuseParamType(OVERLAY_POSITION);
  EXPECT_FALSE(c.updateOverlayPosition(1, 0.1f, 0.1f));
  EXPECT_TRUE(log.ContainsError("apply overlay param failed, type: 17")) << log.Text();
  rec.RefuseParamType(-1);
  c.updateOverlayStatus(R"([{"id":1,"finished":true}])");
  EXPECT_TRUE(log.ContainsAt('I', "overlay finished: 1")) << log.Text();
  c.refreshTextOverlaySize(1, 600, 800);
  EXPECT_TRUE(log.ContainsAt('I', "measureAndWriteSize id=1 frame=1440x1920")) << log.Text();
}

// Leaving an aspect bucket hides each of its layers first, by id alone: a
// hidden default image record stands in for every item, whatever it was.
TEST_F(OverlayControllerTest, LeavingABucketHidesEachLayerWithAPlaceholderOfItsId) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addTextOverlay("kept", 0.3f, 0.4f, 0.2f, 0.1f, "", 30, "#FF0000", 1), 1);
  ASSERT_EQ(c.addImageOverlay(red_png_, 0.6f, 0.7f, 0.1f, 0.1f), 2);
  ASSERT_TRUE(c.updateOverlayRotation(2, 45));
  ASSERT_TRUE(c.updateOverlayMirrorH(2, true));
  rec.Clear();
  c.changeAspectKey("9_16");
  const auto items = OctItems(rec);
  ASSERT_GE(items.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& [param, item] = items[i];
    EXPECT_EQ(param, OVERLAY_VISIBLE);
    EXPECT_EQ(item.id(), i + 1);
    EXPECT_EQ(item.type(), IMAGE);
    EXPECT_FALSE(item.visible());
    EXPECT_EQ(std::vector<float>({item.x(), item.y(), item.width(), item.height(), item.rotation()}),
              std::vector<float>(5, 0.0f));
    EXPECT_EQ(item.z_index(), 0);
    EXPECT_FLOAT_EQ(item.scale(), 1.0f);
    EXPECT_FLOAT_EQ(item.opacity(), 1.0f);
    EXPECT_FLOAT_EQ(item.anchor_x(), 0.5f);
    EXPECT_FLOAT_EQ(item.anchor_y(), 0.5f);
    EXPECT_FALSE(item.locked() || item.mirror_h() || item.mirror_v() || item.paused());
    EXPECT_TRUE(item.no_loop());
    EXPECT_TRUE(item.content().empty());
    EXPECT_TRUE(item.name().empty());
    EXPECT_FALSE(item.has_font_info());
  }
  EXPECT_EQ(c.itemModel()->itemCount(), 2);
}

// Pictures and videos added to the canvas are 240 pixels of the bucket's
// reference picture wide (1920 x 1080, 1080 x 1920, 1920 x 1440 or
// 1440 x 1920) and keep their own proportions, whatever QML asked for.
TEST_F(OverlayControllerTest, MediaAddedToTheCanvasTake240ReferencePixelsInEveryBucket) {
  const QString picture = src_ + "/tall.png";
  ASSERT_TRUE(cv::imwrite(picture.toStdString(), cv::Mat(300, 200, CV_8UC3, cv::Scalar(0, 0, 255))));
  const QString clip = src_ + "/wide clip.mp4";
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=480x270:rate=25", "-t", "1", "-pix_fmt", "yuv420p", clip}));
  struct Case {
    const char* key;
    double ref_w, ref_h;
  } cases[] = {{"16_9", 1920, 1080}, {"9_16", 1080, 1920}, {"4_3", 1920, 1440}, {"3_4", 1440, 1920}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    vcctest::ControlRecorder rec;
    OverlayController c;
    c.bindScene(serial_ + "-canvas-" + k.key, k.key);
    auto item_of = [&](int id) { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
    const int image = c.addImageOverlayToCanvas(picture, 0.4f, 0.6f, 0.5f, 0.5f);
    ASSERT_GT(image, 0);
    EXPECT_NEAR(item_of(image).width, 240 / k.ref_w, 1e-6);
    EXPECT_NEAR(item_of(image).height, 300.0 * 240 / 200 / k.ref_h, 1e-6);
    EXPECT_FLOAT_EQ(item_of(image).x, 0.4f);
    EXPECT_FLOAT_EQ(item_of(image).y, 0.6f);
    const int video = c.addVideoOverlayToCanvas(clip, 0.5f, 0.5f, 0.5f, 0.5f);
    ASSERT_GT(video, 0);
    EXPECT_NEAR(item_of(video).width, 240 / k.ref_w, 1e-6);
    EXPECT_NEAR(item_of(video).height, 270.0 * 240 / 480 / k.ref_h, 1e-6);
    // What the extension was sent is what was stored.
    for (const auto& [param, item] : OctItems(rec)) {
      if (item.id() == video) {
        EXPECT_NEAR(item.width(), 240 / k.ref_w, 1e-6);
      }
    }
  }
}

// Each flag edit stores its flag, sends the item with its own parameter
// type and reports its own action; edits of an unknown id or of the wrong
// kind report nothing.
TEST_F(OverlayControllerTest, FlagEditsStoreSendAndReportTheirOwnAction) {
  const QString clip = src_ + "/flags clip.mp4";
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-pix_fmt", "yuv420p", clip}));
  const QString other = src_ + "/flags other.mp4";
  ASSERT_TRUE(OctFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "1", "-pix_fmt", "yuv420p", other}));
  vcctest::ControlRecorder rec;
  OctEventLog events(root_ + "/spool-flags-" + serial_, serial_);
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addVideoOverlay(clip, 0.5f, 0.5f, 0.2f, 0.2f), 1);
  ASSERT_EQ(c.addTextOverlay("words", 0.5f, 0.5f, 0.2f, 0.1f, "", 24, "#FFFFFF", 0), 2);
  auto item = [&](int id) { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
  rec.Clear();
  ASSERT_TRUE(c.updateOverlayLocked(1, true));
  ASSERT_TRUE(c.updateOverlayLocked(1, false));
  ASSERT_TRUE(c.updateOverlayVisible(1, false));
  ASSERT_TRUE(c.updateOverlayVisible(1, true));
  ASSERT_TRUE(c.toggleOverlayMirrorV(1));
  EXPECT_TRUE(item(1).mirrorV);
  ASSERT_TRUE(c.toggleOverlayMirrorV(1));
  EXPECT_FALSE(item(1).mirrorV);
  ASSERT_TRUE(c.toggleOverlayLoop(1));
  EXPECT_FALSE(item(1).noLoop);
  ASSERT_TRUE(c.toggleOverlayLoop(1));
  EXPECT_TRUE(item(1).noLoop);
  ASSERT_TRUE(c.toggleOverlayPaused(1));
  EXPECT_TRUE(item(1).paused);
  ASSERT_TRUE(c.toggleOverlayPaused(1));
  EXPECT_FALSE(item(1).paused);
  ASSERT_TRUE(c.updateOverlayContent(1, other));
  ASSERT_TRUE(c.updateOverlayName(1, "clip"));
  EXPECT_EQ(item(1).name, "clip");
  EXPECT_EQ(OctParams(rec), (std::vector<int>{OVERLAY_LOCKED, OVERLAY_LOCKED, OVERLAY_VISIBLE, OVERLAY_VISIBLE,
                                              OVERLAY_CONTENT, OVERLAY_CONTENT, OVERLAY_CONTENT, OVERLAY_CONTENT,
                                              OVERLAY_CONTENT, OVERLAY_CONTENT, OVERLAY_CONTENT}));
  EXPECT_TRUE(OctDecode(c.storagePath()).contains("name: \"clip\""));
  // A text has no loop and no pause; an unknown id has nothing.
  EXPECT_FALSE(c.toggleOverlayLoop(2));
  EXPECT_FALSE(c.toggleOverlayPaused(2));
  EXPECT_FALSE(c.updateOverlayLocked(9, true));
  EXPECT_FALSE(c.updateOverlayVisible(9, true));
  EXPECT_FALSE(c.updateOverlayName(9, "x"));
  EXPECT_FALSE(c.toggleOverlayMirrorH(9));
  // One report per key, font first and colour last, whatever order the
  // map keeps its keys in.
  const QString family = QFileInfo(Rureva::OverlayHelper::defaultFontPath()).completeBaseName();
  ASSERT_TRUE(c.updateOverlayStyle(
      2, {{"textColor", "#00ff00"}, {"underline", true}, {"italic", true}, {"fontSize", 30}, {"fontFamily", family}}));
  EXPECT_EQ(item(2).fontStyle, 6);
  EXPECT_EQ(item(2).fontColor, "#00FF00");
  EXPECT_EQ(events.Stop(),
            QStringList({"sticker_material_management lock", "sticker_material_management unlock",
                         "sticker_material_management hide", "sticker_material_management show",
                         "video_preview_management flip_vertical", "video_preview_management flip_vertical",
                         "video_preview_management loop_playback_on", "video_preview_management loop_playback_off",
                         "video_preview_management pause", "video_preview_management play",
                         "video_preview_management replace_video", "sticker_material_management rename",
                         "text_preview_management font", "text_preview_management font_size",
                         "text_preview_management italic", "text_preview_management underline",
                         "text_preview_management font_color"}));
}

// A stored picture whose header gives it no width is not sized by the next
// canvas size (it is tried again later); a readable one beside it is.
TEST_F(OverlayControllerTest, AStoredPictureOfNoWidthStaysUnsized) {
  const QString flat = src_ + "/flat.gif";
  {
    QFile f(flat);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A GIF header of a 0 x 12 screen and a 0 x 12 image.
    f.write(QByteArray::fromHex("474946383961" "00000c00" "000000" "2c" "00000000" "00000c00" "00" "02024401" "00" "3b"));
  }
  ASSERT_EQ(Rureva::OverlayHelper::imagePixelSize(flat), QSize(0, 12)) << "fixture: a header of no width";
  const QString scene = root_ + "/" + serial_ + "_flat.pb";
  const QString item = "type: IMAGE x: 0.5 y: 0.5 width: 0 height: 0 z_index: 0 rotation: 0 scale: 1 opacity: 1 "
                       "locked: false visible: true content: ";
  ASSERT_TRUE(OctEncode("selected_id: -1 enabled: true items { id: 1 " + item + "\"" + flat + "\" } items { id: 2 " +
                            item + "\"" + red_png_ + "\" }",
                        scene));
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_TRUE(c.loadScene(scene));
  ASSERT_EQ(c.itemModel()->itemCount(), 2);
  c.setOverlayCanvasSize(800, 450);
  auto item_of = [&](int id) { return c.itemModel()->itemAt(c.itemModel()->rowForId(id)); };
  EXPECT_FLOAT_EQ(item_of(1).width, 0);
  EXPECT_FLOAT_EQ(item_of(1).height, 0);
  EXPECT_NEAR(item_of(2).width, 240.0 / 1920, 1e-6);
  EXPECT_NEAR(item_of(2).height, 90.0 * 240 / 160 / 1080, 1e-6);
}

// A canvas without a usable width sizes nothing and sends nothing, however
// many items lack a size; the first canvas with two sides does.
TEST_F(OverlayControllerTest, ACanvasWithoutAWidthLeavesUnsizedItemsAlone) {
  vcctest::ControlRecorder rec;
  OverlayController c;
  c.bindScene(serial_, "16_9");
  ASSERT_EQ(c.addTextOverlay("Unsized", 0.5f, 0.5f, 0, 0, "", 24, "#FFFFFF", 0), 1);
  QSignalSpy mutated(&c, &OverlayController::overlayMutated);
  const QString before = OctDecode(c.storagePath());
  rec.Clear();
  for (double width : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(width);
    c.setOverlayCanvasSize(width, 450);
    EXPECT_EQ(rec.size(), 0u);
    EXPECT_FLOAT_EQ(c.itemModel()->itemAt(0).width, 0);
  }
  EXPECT_EQ(OctDecode(c.storagePath()), before);
  c.setOverlayCanvasSize(800, 450);
  EXPECT_GT(c.itemModel()->itemAt(0).width, 0);
  EXPECT_EQ(OctParams(rec), (std::vector<int>{OVERLAY_SIZE, OVERLAY_CONTENT, OVERLAY_FONT_INFO}));
  EXPECT_EQ(mutated.count(), 0);
}
