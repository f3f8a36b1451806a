// The overlay editor page as the application shows it: loaded from the
// interface's resources against the real controller, used with the mouse,
// and photographed (under Xvfb when the machine has it); the picture is
// read back with OpenCV.

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlExpression>
#include <QtCore/QRegularExpression>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <QtMultimedia/QVideoSink>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/qqml.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>

#include "previewer/camera_previewer.h"
#include "modules/translation/crv_translator.h"
#include "utilities/helper/qml_helper.h"
#include "utilities/shell_hooks.h"
#include "vcc_test_env.h"
#include "virtual_camera_controller/overlay_controller.h"
#include "utilities/helper/path_helper.h"
#include "virtual_camera_controller/overlay_helper.h"
#include "virtual_camera_controller/virtual_camera_controller.h"

namespace {

// The ids of the layers from the front one back, as the list shows them.
QList<int> OptLayerIds(const Rureva::OverlayController& c) {
  QList<int> ids;
  for (int row : c.viewModel()->overlayRows()) ids.append(c.itemModel()->itemAt(row).id);
  return ids;
}

using Rureva::OverlayController;

// Points the shell at a fresh documents folder `root`/`name` and at the
// overlay engine beside the test; the folder's path.
QString UseOverlayPageFolders(const QString& root, const QString& name) {
  const QString docs = root + "/" + name;
  QDir().mkpath(docs);
  Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
  const QString exec_dir = QFileInfo(OVERLAY_ENGINE_PROBE).absolutePath() + "/";
  Rureva::ShellHooks::SetVirtualCameraExecDir([exec_dir] { return exec_dir; });
  return docs;
}

void ForgetOverlayPageFolders() {
  Rureva::ShellHooks::SetHasVirtualCamera(nullptr);
  Rureva::ShellHooks::SetVirtualCameraDocumentDir(nullptr);
  Rureva::ShellHooks::SetVirtualCameraExecDir(nullptr);
}

// A test's page window loaded from `host`, once it is on the screen.
::testing::AssertionResult ShowOverlayPage(QQmlApplicationEngine& engine, const QByteArray& host,
                                           QQuickWindow** window) {
  engine.loadData(host);
  if (engine.rootObjects().isEmpty()) return ::testing::AssertionFailure() << "the page did not load";
  *window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (*window == nullptr) return ::testing::AssertionFailure() << "the page is not a window";
  QQuickWindow* shown = *window;
  if (!vcctest::VccWaitUntil([&] { return shown->isExposed(); })) {
    return ::testing::AssertionFailure() << "the page window was not shown";
  }
  return ::testing::AssertionSuccess();
}

// A one-second test-pattern video at `path`, made by ffmpeg.
::testing::AssertionResult MakeOverlayPageClip(const QString& path) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1",
                          "-pix_fmt", "yuv420p", path});
  if (!ffmpeg.waitForFinished(60000)) return ::testing::AssertionFailure() << "ffmpeg did not finish";
  if (ffmpeg.exitCode() != 0) return ::testing::AssertionFailure() << ffmpeg.readAllStandardError().toStdString();
  return ::testing::AssertionSuccess();
}

QQuickItem* FindOverlayPageItem(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = FindOverlayPageItem(child, name)) return found;
  }
  return nullptr;
}

// The pixels of one colour in a window picture, as OpenCV finds them.
cv::Rect OptColourBox(const cv::Mat& bgr, const cv::Scalar& colour, int tolerance) {
  cv::Mat hit;
  cv::inRange(bgr, colour - cv::Scalar::all(tolerance), colour + cv::Scalar::all(tolerance), hit);
  std::vector<cv::Point> pts;
  cv::findNonZero(hit, pts);
  return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

// One field of item `id` in the scene file, as protoc reads the file.
double PageSceneField(const QString& scene, int id, const QString& field) {
  QProcess protoc;
  protoc.setStandardInputFile(scene);
  protoc.start("protoc", {"--decode=OverlayScene", "-I", VEYRA_PROTO_DIR, "VirtualCameraMessage.proto"});
  if (!protoc.waitForFinished(60000) || protoc.exitCode() != 0) return std::nan("");
  const QString text = QString::fromUtf8(protoc.readAllStandardOutput());
  for (const QString& block : text.split(QStringLiteral("items {"))) {
    if (!block.contains(QRegularExpression(QStringLiteral("^\\s*id: %1\\n").arg(id)))) continue;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\n\\s*%1: ([-+0-9.eE]+)\\n").arg(field)).match(block);
    if (m.hasMatch()) return m.captured(1).toDouble();
  }
  return std::nan("");
}

// Every item of the scene file as protoc prints it: id to field to value
// (strings without their quotes).
std::map<int, std::map<QString, QString>> PageSceneItems(const QString& scene) {
  std::map<int, std::map<QString, QString>> items;
  QProcess protoc;
  protoc.setStandardInputFile(scene);
  protoc.start("protoc", {"--decode=OverlayScene", "-I", VEYRA_PROTO_DIR, "VirtualCameraMessage.proto"});
  if (!protoc.waitForFinished(60000) || protoc.exitCode() != 0) return items;
  const QString text = QString::fromUtf8(protoc.readAllStandardOutput());
  const QStringList blocks = text.split(QStringLiteral("items {"));
  for (int b = 1; b < blocks.size(); ++b) {
    std::map<QString, QString> fields;
    for (const QString& line : blocks[b].split('\n')) {
      const int colon = line.indexOf(':');
      if (colon < 0) continue;
      QString value = line.mid(colon + 1).trimmed();
      if (value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
      fields[line.left(colon).trimmed()] = value;
    }
    items[fields["id"].toInt()] = fields;
  }
  return items;
}

QStringList& OverlayPageWarnings() {
  static QStringList warnings;
  return warnings;
}
QtMessageHandler g_previous_overlay_page_handler = nullptr;

void CollectOverlayPageWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg && message.contains("qml")) OverlayPageWarnings() << message;
  if (g_previous_overlay_page_handler) g_previous_overlay_page_handler(type, context, message);
}

// The page's singletons, as the application registers them; the page is
// made once per test, against the test's own controller.
void RegisterOverlayPageTypes(OverlayController& c) {
  qmlRegisterSingletonInstance("Rureva", 1, 0, "OverlayController", &c);
  qmlRegisterSingletonInstance("Rureva", 1, 0, "OverlayViewModel", c.viewModel());
  // The canvas borrows the previewer's picture, as in the window.
  qmlRegisterSingletonInstance("Rureva", 1, 0, "Previewer", Rureva::CameraPreviewer::Singleton());
  // The page asks it where its file chooser opens.
  qmlRegisterSingletonInstance("Rureva", 1, 0, "QmlHelper", Rureva::QmlHelper::Singleton());
  // Registered with every page: another test of the suite may have cleared
  // the type registrations since.
  qmlRegisterSingletonType(QUrl("qrc:/qml/qml/custom/CrvUI.qml"), "CrvUI", 1, 0, "CrvUI");
  // The translator outlives every engine of the tests: each engine is
  // handed the one instance, which stays the application's.
  qmlRegisterSingletonType<Rureva::CrvTranslator>("Corv.ts", 1, 0, "CorvTS", [](QQmlEngine*, QJSEngine*) -> QObject* {
    Rureva::CrvTranslator* translator = Rureva::CrvTranslator::GetInstance();
    QQmlEngine::setObjectOwnership(translator, QQmlEngine::CppOwnership);
    return translator;
  });
}

// Clicks `item` `fx` of the way along, as a user does: scrolled into view
// in the side panel first, once the layout has settled (a panel section
// that just appeared moves the controls below it).
void ClickOverlayPageItem(QQuickWindow* window, QQuickItem* item, double fx = 0.5) {
  auto settle = [item] {
    QRectF last;
    return vcctest::VccWaitUntil([&] {
      const QRectF now = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
      const bool settled = now == last;
      last = now;
      return settled;
    });
  };
  EXPECT_TRUE(settle()) << item->objectName().toStdString();
  if (QQuickItem* panel = FindOverlayPageItem(window->contentItem(), "overlaySidePanel")) {
    if (panel->isAncestorOf(item)) {
      QObject* flick = panel->property("contentItem").value<QObject*>();
      const QRectF at = item->mapRectToItem(panel, QRectF(0, 0, item->width(), item->height()));
      if (flick != nullptr && (at.top() < 0 || at.bottom() > panel->height())) {
        const double top = flick->property("contentY").toDouble() + at.center().y() - panel->height() / 2;
        flick->setProperty("contentY", std::max(0.0, top));
      }
    }
  }
  EXPECT_TRUE(settle()) << item->objectName().toStdString();
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                    item->mapToScene(QPointF(item->width() * fx, item->height() / 2)).toPoint());
}

constexpr char kOverlayPageHost[] = R"(
import QtQuick
import QtQuick.Window
Window {
    width: 1100
    height: 560
    visible: true
    color: "#101010"
    Loader {
        anchors.fill: parent
        source: "qrc:/qml/qml/virtualcamera/OverlayEditorPage.qml"
    }
}
)";

TEST(OverlayPageTest, TheCanvasAndTheListShowTheSceneAndTheMouseEditsIt) {
  vcctest::EnsureVccTestApp();
  // The colours judged below are the dark theme's: the page follows a dark
  // desktop.
  const QPalette desktop = QGuiApplication::palette();
  QPalette dark = desktop;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  QGuiApplication::setPalette(dark);
  struct RestorePalette {
    QPalette palette;
    ~RestorePalette() { QGuiApplication::setPalette(palette); }
  } restore_palette{desktop};
  vcctest::ControlRecorder rec;
  const QString root = QString::fromStdString(vcctest::VccTestRoot());
  const QString docs = UseOverlayPageFolders(root, "page-docs");
  const QString red = root + "/page-red.png";
  ASSERT_TRUE(cv::imwrite(red.toStdString(), cv::Mat(90, 160, CV_8UC3, cv::Scalar(0, 0, 255))));

  OverlayController c;
  c.bindScene("PAGE1", "16_9");
  RegisterOverlayPageTypes(c);
  const int image = c.addImageOverlay(red, 0.25f, 0.5f, 0.2f, 0.2f);
  ASSERT_EQ(image, 1);

  OverlayPageWarnings().clear();
  g_previous_overlay_page_handler = qInstallMessageHandler(CollectOverlayPageWarnings);
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  ASSERT_TRUE(ShowOverlayPage(engine, kOverlayPageHost, &window));
  QQuickItem* canvas = nullptr;
  ASSERT_TRUE(vcctest::VccWaitUntil([&] {
    canvas = FindOverlayPageItem(window->contentItem(), "overlayCanvas");
    return canvas != nullptr && canvas->width() > 0;
  }));
  auto find = [&](const QString& name) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(vcctest::VccWaitUntil([&] {
      item = FindOverlayPageItem(window->contentItem(), name);
      return item != nullptr && item->isVisible() && item->width() > 0;
    })) << name.toStdString();
    return item;
  };
  auto centre = [](QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  };

  // A text item added with the page's button comes without a box: the page
  // has it measured as soon as it is on the canvas.
  QQuickItem* add_text = find("addTextButton");
  ASSERT_NE(add_text, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(add_text));
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.itemModel()->itemCount() == 2; }));
  const int text = 2;
  auto sized = [&](int id) {
    const Rureva::OverlayItemData item = c.itemModel()->itemAt(c.itemModel()->rowForId(id));
    return item.width > 0 && item.height > 0;
  };
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return sized(text); }));
  const Rureva::OverlayItemData text_item = c.itemModel()->itemAt(c.itemModel()->rowForId(text));
  EXPECT_EQ(c.viewModel()->selectedId(), text);

  // The image is picked on the canvas; the list marks its row.
  const QRectF canvas_rect = canvas->mapRectToScene(QRectF(0, 0, canvas->width(), canvas->height()));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                    (canvas_rect.topLeft() + QPointF(0.25 * canvas_rect.width(), 0.5 * canvas_rect.height())).toPoint());
  QQuickItem* image_layer = find("overlayLayer_1");
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.viewModel()->selectedId() == image; }))
      << "image layer at "
      << (image_layer ? image_layer->mapRectToScene(QRectF(0, 0, image_layer->width(), image_layer->height())).x() : -1)
      << ", canvas at " << canvas_rect.x() << "," << canvas_rect.y() << " " << canvas_rect.width();
  ASSERT_NE(find("overlayRow_1"), nullptr);
  ASSERT_NE(find("overlayRow_2"), nullptr);
  ASSERT_NE(find("overlayLayer_1_handle3"), nullptr);

  QCoreApplication::processEvents();
  QImage shot = window->grabWindow().convertToFormat(QImage::Format_RGB888);
  ASSERT_FALSE(shot.isNull());
  const QString path = QDir::current().absoluteFilePath("overlay_editor_page.png");
  ASSERT_TRUE(shot.save(path));
  std::cout << "screenshot (" << (vcctest::VccUsesXvfb() ? "Xvfb" : "offscreen") << "): " << path.toStdString()
            << "\n";
  cv::Mat bgr = cv::imread(path.toStdString());
  ASSERT_FALSE(bgr.empty());
  const double sx = bgr.cols / static_cast<double>(window->width());
  const double sy = bgr.rows / static_cast<double>(window->height());
  // The red image where the scene puts it: centred at 0.25/0.5, a fifth of
  // the canvas wide and high.
  const cv::Rect want(static_cast<int>((canvas_rect.x() + 0.15 * canvas_rect.width()) * sx),
                      static_cast<int>((canvas_rect.y() + 0.4 * canvas_rect.height()) * sy),
                      static_cast<int>(0.2 * canvas_rect.width() * sx), static_cast<int>(0.2 * canvas_rect.height() * sy));
  const cv::Rect red_box = OptColourBox(bgr, cv::Scalar(0, 0, 255), 30);
  EXPECT_LE(std::abs(red_box.x - want.x), 3) << red_box << " want " << want;
  EXPECT_LE(std::abs(red_box.y - want.y), 3) << red_box << " want " << want;
  EXPECT_LE(std::abs(red_box.width - want.width), 4) << red_box << " want " << want;
  EXPECT_LE(std::abs(red_box.height - want.height), 4) << red_box << " want " << want;
  // Four handles, one centred on each corner of the selected image.
  // The theme's accent colour (#2f7cf6), looked for on the canvas only: the
  // selected row of the list has it too.
  const cv::Scalar accent(0xF6, 0x7C, 0x2F);
  const cv::Rect canvas_px(static_cast<int>(canvas_rect.x() * sx), static_cast<int>(canvas_rect.y() * sy),
                           static_cast<int>(canvas_rect.width() * sx), static_cast<int>(canvas_rect.height() * sy));
  cv::Mat handle_px = cv::Mat::zeros(bgr.size(), CV_8U);
  cv::inRange(bgr(canvas_px), accent - cv::Scalar::all(30), accent + cv::Scalar::all(30), handle_px(canvas_px));
  cv::Mat labels, stats, centroids;
  const int found = cv::connectedComponentsWithStats(handle_px, labels, stats, centroids) - 1;
  ASSERT_EQ(found, 4);
  std::vector<cv::Point2d> corners = {{double(want.x), double(want.y)},
                                      {double(want.br().x), double(want.y)},
                                      {double(want.x), double(want.br().y)},
                                      {double(want.br().x), double(want.br().y)}};
  for (const cv::Point2d& corner : corners) {
    double nearest = 1e9;
    for (int i = 1; i <= found; ++i) {
      nearest = std::min(nearest, cv::norm(cv::Point2d(centroids.at<double>(i, 0), centroids.at<double>(i, 1)) - corner));
    }
    EXPECT_LT(nearest, 4) << "no handle at " << corner;
  }
  // Only the selected item is framed: the text has no handles.
  // The list: two rows, the image's (selected) below the text's, which lies
  // on top.
  QQuickItem* row_text = find("overlayRow_2");
  QQuickItem* row_image = find("overlayRow_1");
  const QPointF image_row_at = row_image->mapToScene(QPointF(row_image->width() - 4, row_image->height() / 2));
  const QPointF text_row_at = row_text->mapToScene(QPointF(row_text->width() - 4, row_text->height() / 2));
  EXPECT_LT(text_row_at.y(), image_row_at.y());
  const cv::Vec3b selected_px = bgr.at<cv::Vec3b>(static_cast<int>(image_row_at.y() * sy), static_cast<int>(image_row_at.x() * sx));
  const cv::Vec3b other_px = bgr.at<cv::Vec3b>(static_cast<int>(text_row_at.y() * sy), static_cast<int>(text_row_at.x() * sx));
  EXPECT_LT(cv::norm(cv::Vec3d(selected_px) - cv::Vec3d(0xF6, 0x7C, 0x2F)), 20) << selected_px;
  EXPECT_LT(cv::norm(cv::Vec3d(other_px) - cv::Vec3d(0x2B, 0x26, 0x24)), 20) << other_px;

  // A drag moves the image; the scene file is written once, at the end.
  const QPoint from = (canvas_rect.topLeft() + QPointF(0.25 * canvas_rect.width(), 0.5 * canvas_rect.height())).toPoint();
  const QPoint to = from + QPoint(static_cast<int>(0.25 * canvas_rect.width()), 0);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
  QSignalSpy saved(&c, &OverlayController::sceneSaved);
  for (int i = 1; i <= 5; ++i) QTest::mouseMove(window, from + (to - from) * i / 5);
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return saved.count() >= 1; }));
  const Rureva::OverlayItemData moved = c.itemModel()->itemAt(c.itemModel()->rowForId(image));
  EXPECT_NEAR(moved.x, 0.5, 0.01);
  EXPECT_NEAR(moved.y, 0.5, 0.01);
  EXPECT_EQ(saved.count(), 1);

  // The bottom-right handle is dragged: the top-left corner stays where it
  // was and the box takes the pointer's corner. The file is written once.
  saved.clear();
  {
    const QPoint grab = (canvas_rect.topLeft() + QPointF(0.6 * canvas_rect.width(), 0.6 * canvas_rect.height())).toPoint();
    ASSERT_LT((centre(find("overlayLayer_1_handle3")) - grab).manhattanLength(), 3);
    const QPoint drop = grab + QPoint(qRound(0.1 * canvas_rect.width()), qRound(0.05 * canvas_rect.height()));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, grab);
    for (int i = 1; i <= 5; ++i) QTest::mouseMove(window, grab + (drop - grab) * i / 5);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, drop);
  }
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return saved.count() >= 1; }));
  EXPECT_EQ(saved.count(), 1);
  const QString scene = c.storagePath();
  const double tol = 2.0 / canvas_rect.height();
  EXPECT_NEAR(PageSceneField(scene, image, "width"), 0.3, tol);
  EXPECT_NEAR(PageSceneField(scene, image, "height"), 0.25, tol);
  EXPECT_NEAR(PageSceneField(scene, image, "x"), 0.55, tol);
  EXPECT_NEAR(PageSceneField(scene, image, "y"), 0.525, tol);

  // The rotation handle is dragged round the box's centre to 30 degrees
  // right of straight up.
  saved.clear();
  {
    const QPointF box_centre = canvas_rect.topLeft() + QPointF(0.55 * canvas_rect.width(), 0.525 * canvas_rect.height());
    const QPoint grab = centre(find("overlayLayer_1_rotate"));
    EXPECT_NEAR(grab.x(), box_centre.x(), 2);
    EXPECT_LT(grab.y(), box_centre.y() - 0.125 * canvas_rect.height());
    const double radius = 150;
    const QPoint drop = (box_centre + QPointF(radius * std::sin(M_PI / 6), -radius * std::cos(M_PI / 6))).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, grab);
    for (int i = 1; i <= 5; ++i) QTest::mouseMove(window, grab + (drop - grab) * i / 5);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, drop);
  }
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return saved.count() >= 1; }));
  EXPECT_EQ(saved.count(), 1);
  EXPECT_NEAR(PageSceneField(scene, image, "rotation"), 30, 1);
  EXPECT_NEAR(PageSceneField(scene, image, "width"), 0.3, tol) << "a turn keeps the size";
  EXPECT_NEAR(PageSceneField(scene, image, "x"), 0.55, tol) << "a turn keeps the centre";

  // The box as drawn: OpenCV's smallest rectangle round the image and its
  // frame is the turned box.
  {
    QCoreApplication::processEvents();
    const QString turned_path = QDir::current().absoluteFilePath("overlay_editor_page_turned.png");
    ASSERT_TRUE(window->grabWindow().convertToFormat(QImage::Format_RGB888).save(turned_path));
    cv::Mat turned = cv::imread(turned_path.toStdString());
    ASSERT_FALSE(turned.empty());
    cv::Mat fill, frame;
    cv::inRange(turned, cv::Scalar(0, 0, 255) - cv::Scalar::all(40), cv::Scalar(0, 0, 255) + cv::Scalar::all(40), fill);
    // The frame in the theme's text colour (#eceef2 on the dark theme).
    cv::inRange(turned, cv::Scalar(0xF2, 0xEE, 0xEC) - cv::Scalar::all(20), cv::Scalar(0xF2, 0xEE, 0xEC) + cv::Scalar::all(20),
                frame);
    cv::Mat only_canvas = cv::Mat::zeros(turned.size(), CV_8U);
    only_canvas(canvas_px).setTo(255);
    frame &= only_canvas;
    std::vector<cv::Point> pts;
    cv::findNonZero(fill | frame, pts);
    ASSERT_GT(pts.size(), 100u);
    cv::RotatedRect drawn = cv::minAreaRect(pts);
    // The long side first, the angle from the x axis toward y.
    if (drawn.size.width < drawn.size.height) {
      std::swap(drawn.size.width, drawn.size.height);
      drawn.angle += 90;
    }
    const double angle = std::fmod(drawn.angle + 360.0, 180.0);
    EXPECT_NEAR(angle, 30, 1.5) << drawn.angle;
    EXPECT_NEAR(drawn.size.width, 0.3 * canvas_rect.width() * sx, 4);
    EXPECT_NEAR(drawn.size.height, 0.25 * canvas_rect.height() * sy, 4);
    EXPECT_NEAR(drawn.center.x, (canvas_rect.x() + 0.55 * canvas_rect.width()) * sx, 3);
    EXPECT_NEAR(drawn.center.y, (canvas_rect.y() + 0.525 * canvas_rect.height()) * sy, 3);
  }

  // A text is scaled by its corner handle and keeps its shape: once the drag
  // ends, the scale becomes the font size (48 to half as large again) and
  // the scale goes back to 1.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(find("overlayRow_2")));
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.viewModel()->selectedId() == text; }));
  saved.clear();
  {
    QQuickItem* box = find("overlayLayer_2");
    ASSERT_NE(box, nullptr);
    const QPointF fixed = box->mapToScene(QPointF(0, 0));
    const QPointF corner = box->mapToScene(QPointF(box->width(), box->height()));
    const QPoint grab = centre(find("overlayLayer_2_handle3"));
    ASSERT_LT((QPointF(grab) - corner).manhattanLength(), 3);
    const QPoint drop = (fixed + (corner - fixed) * 1.5).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, grab);
    for (int i = 1; i <= 5; ++i) QTest::mouseMove(window, grab + (drop - grab) * i / 5);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, drop);
  }
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return saved.count() >= 1; }));
  EXPECT_EQ(saved.count(), 1);
  EXPECT_NEAR(PageSceneField(scene, text, "font_size"), 72, 3);
  EXPECT_EQ(PageSceneField(scene, text, "scale"), 1);
  EXPECT_NEAR(PageSceneField(scene, text, "width"), 1.5 * text_item.width, 0.25 * text_item.width)
      << "the box is measured again for the new size";
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(find("overlayRow_1")));
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.viewModel()->selectedId() == image; }));

  // Duplicate, to the back, remove: through the buttons.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(find("duplicateButton")));
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.itemModel()->itemCount() == 3; }));
  EXPECT_EQ(c.viewModel()->selectedId(), 3);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(find("backButton")));
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return OptLayerIds(c).last() == 3; }));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(find("removeButton")));
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.itemModel()->itemCount() == 2; }));
  window->close();
  qInstallMessageHandler(g_previous_overlay_page_handler);
  EXPECT_TRUE(OverlayPageWarnings().isEmpty()) << OverlayPageWarnings().join("\n").toStdString();
  c.clearOverlays();
  ForgetOverlayPageFolders();
}

}  // namespace

namespace {

// The side panel: the file chooser adds pictures and videos and refuses what
// the camera cannot show, with a message; every layer setting, the order,
// the text style and the scene commands reach the stored scene, read back
// by protoc.
// Texts that come without a box (added elsewhere than by the button, two in
// one go, one in a font named by the shipped file's name alone, which the
// page draws in its default font) are each measured once the page has them
// on its canvas; until then they stay unsized.
TEST(OverlayPageTest, EveryTextWithoutABoxIsMeasuredOnceItIsOnTheCanvas) {
  vcctest::EnsureVccTestApp();
  vcctest::ControlRecorder rec;
  const QString root = QString::fromStdString(vcctest::VccTestRoot());
  UseOverlayPageFolders(root, "page-measure-docs");
  OverlayController c;
  c.bindScene("PAGE4", "16_9");
  RegisterOverlayPageTypes(c);
  auto sized = [&](int id) {
    const Rureva::OverlayItemData item = c.itemModel()->itemAt(c.itemModel()->rowForId(id));
    return item.width > 0 && item.height > 0;
  };
  const int before = c.addTextOverlay("before", 0.5f, 0.8f, 0, 0, "", 30, "#FFFFFF", 0);
  ASSERT_EQ(before, 1);
  EXPECT_FALSE(sized(before));

  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  ASSERT_TRUE(ShowOverlayPage(engine, kOverlayPageHost, &window));
  ASSERT_TRUE(vcctest::VccWaitUntil([&] {
    QQuickItem* canvas = FindOverlayPageItem(window->contentItem(), "overlayCanvas");
    return canvas != nullptr && canvas->width() > 0;
  }));
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return sized(before); })) << "the text the page found";
  const int plain = c.addTextOverlay("plain", 0.2f, 0.2f, 0, 0, "", 30, "#FFFFFF", 0);
  const int named = c.addTextOverlay("named", 0.7f, 0.2f, 0, 0, Rureva::PathHelper::GetFontPath() + "/Anton-Regular.ttf",
                                     30, "#FFFFFF", 0);
  ASSERT_EQ(plain, 2);
  ASSERT_EQ(named, 3);
  EXPECT_FALSE(sized(plain)) << "sized on adding, before the page asked";
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return sized(plain) && sized(named); }))
      << "plain " << sized(plain) << ", named " << sized(named);
}

TEST(OverlayPageTest, TheSidePanelReachesEverySettingOfALayerAndTheScene) {
  vcctest::EnsureVccTestApp();
  vcctest::ControlRecorder rec;
  const QString root = QString::fromStdString(vcctest::VccTestRoot());
  const QString docs = UseOverlayPageFolders(root, "panel-docs");

  // The files a user might choose: a picture, a text file named like a
  // picture, a picture larger than the camera takes, a short video.
  const QString picture = root + "/panel-green.png";
  ASSERT_TRUE(cv::imwrite(picture.toStdString(), cv::Mat(90, 160, CV_8UC3, cv::Scalar(0, 255, 0))));
  const QString fake = root + "/panel-fake.png";
  {
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a picture\n");
  }
  const QString huge = root + "/panel-huge.png";
  ASSERT_TRUE(cv::imwrite(huge.toStdString(), cv::Mat(1200, 2000, CV_8UC3, cv::Scalar(40, 40, 40))));
  const QString video = root + "/panel-clip.mp4";
  ASSERT_TRUE(MakeOverlayPageClip(video));

  OverlayController c;
  c.bindScene("PANEL1", "16_9");
  RegisterOverlayPageTypes(c);
  QQmlApplicationEngine engine;
  // Taller than the other test's window, still smaller than the test
  // display; the panel is scrolled to what is clicked.
  QQuickWindow* window = nullptr;
  ASSERT_TRUE(ShowOverlayPage(engine, QByteArray(kOverlayPageHost).replace("height: 560", "height: 760"), &window));
  auto find = [&](const QString& name) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(vcctest::VccWaitUntil([&] {
      item = FindOverlayPageItem(window->contentItem(), name);
      return item != nullptr && item->isVisible() && item->width() > 0 && item->isEnabled();
    })) << name.toStdString();
    return item;
  };
  auto click = [&](const QString& name, double fx = 0.5) {
    QQuickItem* item = find(name);
    if (item != nullptr) ClickOverlayPageItem(window, item, fx);
  };
  QQuickItem* page = find("overlayEditorPage");
  ASSERT_NE(page, nullptr);
  // The button opens the chooser; the file is then handed to what the
  // chooser's acceptance runs (the window test types it into the chooser).
  auto choose = [&](const QString& button, const QString& path) {
    click(button);
    QObject* chooser = page->findChild<QObject*>("overlayFileChooser");
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return chooser->property("visible").toBool(); })) << button.toStdString();
    ASSERT_TRUE(QMetaObject::invokeMethod(chooser, "reject"));
    QVariant result;
    ASSERT_TRUE(QMetaObject::invokeMethod(page, "useChosenFile", Q_RETURN_ARG(QVariant, result),
                                          Q_ARG(QVariant, page->property("chooserPurpose")), Q_ARG(QVariant, path)));
  };
  auto notice = [&] {
    QQuickItem* label = FindOverlayPageItem(window->contentItem(), "overlayNotice");
    return label != nullptr && label->isVisible() ? label->property("text").toString() : QString();
  };
  Rureva::CrvTranslator* tr = Rureva::CrvTranslator::GetInstance();
  const QString scene = c.storagePath();
  auto field = [&](int id, const char* name) {
    const auto items = PageSceneItems(scene);
    const auto item = items.find(id);
    if (item == items.end()) return QStringLiteral("<no item>");
    const auto value = item->second.find(QString::fromLatin1(name));
    return value == item->second.end() ? QStringLiteral("<unset>") : value->second;
  };

  // Refused files leave the scene as it was and say why.
  struct Refusal {
    QString file;
    const char* message;
  };
  for (const Refusal& refusal : {Refusal{fake, "overlay_image_unreadable"}, Refusal{huge, "overlay_image_too_large"}}) {
    choose("addImageButton", refusal.file);
    EXPECT_EQ(c.itemModel()->itemCount(), 0) << refusal.file.toStdString();
    EXPECT_EQ(notice(), tr->Str(refusal.message)) << refusal.file.toStdString();
  }

  // A picture and a video through the chooser, a text through its button.
  choose("addImageButton", picture);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.itemModel()->itemCount() == 1; })) << notice().toStdString();
  const int image = c.viewModel()->selectedId();
  EXPECT_EQ(field(image, "type"), "IMAGE");
  EXPECT_NE(field(image, "content"), picture) << "the scene keeps its own copy";
  EXPECT_TRUE(QFileInfo::exists(field(image, "content")));
  choose("addVideoButton", video);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.itemModel()->itemCount() == 2; })) << notice().toStdString();
  const int clip = c.viewModel()->selectedId();
  EXPECT_EQ(field(clip, "type"), "VIDEO");
  click("addTextButton");
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.itemModel()->itemCount() == 3; }));
  const int text = c.viewModel()->selectedId();

  // The list from the top: text, video, image. The order buttons move the
  // selected layer.
  click("overlayRow_" + QString::number(image));
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.viewModel()->selectedId() == image; }));
  struct Move {
    const char* button;
    QList<int> order;
  };
  for (const Move& move : {Move{"layerUpButton", {text, image, clip}}, Move{"layerTopButton", {image, text, clip}},
                           Move{"layerDownButton", {text, image, clip}},
                           Move{"layerBottomButton", {text, clip, image}}}) {
    click(move.button);
    EXPECT_TRUE(vcctest::VccWaitUntil([&] { return OptLayerIds(c) == move.order; })) << move.button;
    // The stored layer values follow the list: higher is nearer the top.
    EXPECT_GT(field(move.order[0], "z_index").toInt(), field(move.order[2], "z_index").toInt()) << move.button;
  }

  // Flags of the selected picture, each once on and once off where the
  // control toggles.
  struct Flag {
    QString control;
    const char* field;
    const char* want;
  };
  const QString id_suffix = "_" + QString::number(image);
  for (const Flag& flag : {Flag{"overlayMirrorHBox", "mirror_h", "true"}, Flag{"flipHButton", "mirror_h", "false"},
                           Flag{"overlayMirrorVBox", "mirror_v", "true"}, Flag{"flipVButton", "mirror_v", "false"},
                           Flag{"overlayLockBox" + id_suffix, "locked", "true"},
                           Flag{"overlayLockBox" + id_suffix, "locked", "false"},
                           Flag{"overlayVisibleBox" + id_suffix, "visible", "false"},
                           Flag{"overlayVisibleBox" + id_suffix, "visible", "true"}}) {
    click(flag.control);
    EXPECT_TRUE(vcctest::VccWaitUntil([&] { return field(image, flag.field) == flag.want; }))
        << flag.control.toStdString() << " " << flag.field << " is " << field(image, flag.field).toStdString();
  }
  // A locked layer's settings cannot be changed from the panel.
  click("overlayLockBox" + id_suffix);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return field(image, "locked") == "true"; }));
  EXPECT_FALSE(FindOverlayPageItem(window->contentItem(), "overlaySettings")->isEnabled());
  click("overlayLockBox" + id_suffix);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return field(image, "locked") == "false"; }));

  // Opacity: a click a quarter along the slider, then fully opaque again.
  // The slider's value where it was clicked is what the scene keeps.
  auto slider_value = [&](const char* name) { return find(name)->property("value").toDouble(); };
  click("overlayOpacitySlider", 0.25);
  EXPECT_TRUE(vcctest::VccWaitUntil([&] {
    const double kept = field(image, "opacity").toDouble();
    return kept > 0.1 && kept < 0.4 && std::abs(kept - slider_value("overlayOpacitySlider")) < 1e-3;
  })) << field(image, "opacity").toStdString();
  click("overlayOpaqueButton");
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return field(image, "opacity") == "1"; })) << field(image, "opacity").toStdString();
  // Scale: a click at the slider's middle, 0.1 to 4.
  click("overlayScaleSlider", 0.5);
  EXPECT_TRUE(vcctest::VccWaitUntil([&] {
    const double kept = field(image, "scale").toDouble();
    return kept > 1.5 && kept < 2.6 && std::abs(kept - slider_value("overlayScaleSlider")) < 1e-3;
  })) << field(image, "scale").toStdString();

  // Numbers typed into the boxes, and the anchor chosen from its list.
  struct Typed {
    const char* box;
    int value;
    const char* field;
    double want;
  };
  for (const Typed& typed : {Typed{"overlayXSpin", 30, "x", 0.3}, Typed{"overlayYSpin", 70, "y", 0.7},
                             Typed{"overlayWidthSpin", 40, "width", 0.4}, Typed{"overlayHeightSpin", 20, "height", 0.2},
                             Typed{"overlayRotationSpin", 45, "rotation", 45}, Typed{"overlayZSpin", 9, "z_index", 9}}) {
    QQuickItem* box = find(typed.box);
    ASSERT_NE(box, nullptr) << typed.box;
    box->setProperty("value", typed.value);
    ASSERT_TRUE(QMetaObject::invokeMethod(box, "valueModified")) << typed.box;
    EXPECT_TRUE(vcctest::VccWaitUntil([&] { return std::abs(field(image, typed.field).toDouble() - typed.want) < 1e-4; }))
        << typed.box << " gave " << field(image, typed.field).toStdString();
  }
  {
    QQuickItem* anchor = find("overlayAnchorBox");
    ASSERT_NE(anchor, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(anchor, "activated", Q_ARG(int, 8)));
    EXPECT_TRUE(vcctest::VccWaitUntil([&] { return field(image, "anchor_x") == "1" && field(image, "anchor_y") == "1"; }));
  }
  // The place in the list, counted from the top.
  {
    QQuickItem* place = find("overlayPlaceSpin");
    ASSERT_NE(place, nullptr);
    place->setProperty("value", 2);
    ASSERT_TRUE(QMetaObject::invokeMethod(place, "valueModified"));
    EXPECT_TRUE(vcctest::VccWaitUntil([&] { return OptLayerIds(c).value(1) == image; }));
  }

  // The video's loop and pause buttons in its row.
  const QString clip_suffix = "_" + QString::number(clip);
  const QString loop_before = field(clip, "no_loop");
  click("overlayLoopButton" + clip_suffix);
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return field(clip, "no_loop") != loop_before; }));
  click("overlayPauseButton" + clip_suffix);
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return field(clip, "paused") == "true"; }));

  // The text's style and size.
  click("overlayRow_" + QString::number(text));
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.viewModel()->selectedId() == text; }));
  click("overlayBoldButton");
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return field(text, "font_style") == "BOLD"; }))
      << field(text, "font_style").toStdString();
  click("overlayItalicButton");
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return field(text, "font_style") == "BOLD_ITALIC"; }))
      << field(text, "font_style").toStdString();
  {
    QQuickItem* size = find("overlayFontSizeSpin");
    ASSERT_NE(size, nullptr);
    const double width_before = field(text, "width").toDouble();
    size->setProperty("value", 96);
    ASSERT_TRUE(QMetaObject::invokeMethod(size, "valueModified"));
    EXPECT_TRUE(vcctest::VccWaitUntil([&] { return field(text, "font_size") == "96"; }));
    EXPECT_GT(field(text, "width").toDouble(), width_before * 1.5) << "the box is measured again";
  }

  // Renaming in the list.
  click("renameLayersBox");
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.viewModel()->overlayListEditing(); }));
  {
    QQuickItem* name = find("overlayNameField_" + QString::number(text));
    ASSERT_NE(name, nullptr);
    name->setProperty("text", "Greeting");
    ASSERT_TRUE(QMetaObject::invokeMethod(name, "editingFinished"));
    EXPECT_TRUE(vcctest::VccWaitUntil([&] { return field(text, "name") == "Greeting"; }));
  }
  click("renameLayersBox");

  // The scene saved to a file of the user's, everything hidden, the file
  // opened again: the items come back as saved.
  const QString copy = root + "/panel-scene.pb";
  QFile::remove(copy);
  choose("saveSceneButton", copy);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return QFileInfo::exists(copy); }));
  EXPECT_EQ(PageSceneItems(copy).size(), 3u);
  EXPECT_EQ(notice(), tr->Str("overlay_scene_saved"));
  click("hideAllButton");
  EXPECT_TRUE(vcctest::VccWaitUntil([&] {
    return field(image, "visible") == "false" && field(clip, "visible") == "false" && field(text, "visible") == "false";
  }));
  choose("openSceneButton", copy);
  EXPECT_TRUE(vcctest::VccWaitUntil([&] {
    const Rureva::OverlayItemModel* m = c.itemModel();
    return m->rowForId(image) >= 0 && m->itemAt(m->rowForId(image)).visible && m->rowForId(text) >= 0 &&
           m->itemAt(m->rowForId(text)).name == "Greeting";
  }));
  // A damaged scene file is refused with a message; the scene stays.
  {
    QFile f(root + "/panel-damaged.pb");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xff\xff\xff\xff not a scene");
  }
  choose("openSceneButton", root + "/panel-damaged.pb");
  EXPECT_EQ(notice(), tr->Str("overlay_scene_load_failed"));
  EXPECT_EQ(c.itemModel()->itemCount(), 3);

  // A picture dropped on the canvas lands where it was dropped, in its own
  // proportions (160x90 is 16:9 like the canvas: equal parts of each side);
  // a second text takes the selected text's look.
  {
    QVariant added;
    ASSERT_TRUE(QMetaObject::invokeMethod(page, "addDropped", Q_RETURN_ARG(QVariant, added),
                                          Q_ARG(QVariant, QVariantList{QUrl::fromLocalFile(picture)}),
                                          Q_ARG(QVariant, 0.2), Q_ARG(QVariant, 0.3)));
    EXPECT_EQ(added.toInt(), 1);
    const int dropped = c.viewModel()->selectedId();
    EXPECT_NEAR(field(dropped, "x").toDouble(), 0.2, 1e-4);
    EXPECT_NEAR(field(dropped, "y").toDouble(), 0.3, 1e-4);
    EXPECT_NEAR(field(dropped, "width").toDouble(), field(dropped, "height").toDouble(), 1e-3);
    click("overlayRow_" + QString::number(text));
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.viewModel()->selectedId() == text; }));
    click("addTextButton");
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return c.itemModel()->itemCount() == 5; }));
    const int second = c.viewModel()->selectedId();
    EXPECT_EQ(field(second, "font_size"), field(text, "font_size"));
    EXPECT_EQ(field(second, "font_style"), field(text, "font_style"));
  }

  // Clear all asks first; then the scene is empty.
  click("clearAllButton");
  QObject* confirm = page->findChild<QObject*>("overlayClearConfirm");
  ASSERT_NE(confirm, nullptr);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return confirm->property("visible").toBool(); }));
  EXPECT_EQ(c.itemModel()->itemCount(), 5) << "nothing is removed before the answer";
  ASSERT_TRUE(QMetaObject::invokeMethod(confirm, "accept"));
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return c.itemModel()->itemCount() == 0 && PageSceneItems(scene).empty(); }));

  window->close();
  ForgetOverlayPageFolders();
}

}  // namespace

namespace {

// The side panel shows the selected item through the view model: its
// conversions (font size, colour, opacity, scale), its row order, the
// video's run-time state and the scene's file, each followed when the
// model changes under the page.
TEST(OverlayPageTest, TheSidePanelShowsTheSelectedItemAsTheViewModelReadsIt) {
  vcctest::EnsureVccTestApp();
  vcctest::ControlRecorder rec;
  const QString root = QString::fromStdString(vcctest::VccTestRoot());
  const QString docs = UseOverlayPageFolders(root, "view-docs");
  const QString picture = docs + "/view-blue.png";
  ASSERT_TRUE(cv::imwrite(picture.toStdString(), cv::Mat(90, 160, CV_8UC3, cv::Scalar(255, 0, 0))));
  const QString clip = docs + "/view-clip.mp4";
  ASSERT_TRUE(MakeOverlayPageClip(clip));

  OverlayController c;
  c.bindScene("VIEW1", "16_9");
  Rureva::OverlayItemData text;
  text.id = 1;
  text.type = Rureva::OverlayItemType::Text;
  text.name = "Greeting";
  text.content = "Shown";
  text.x = 0.3f;
  text.y = 0.7f;
  text.width = 0.2f;
  text.height = 0.1f;
  text.zIndex = 3;
  text.fontPath = Rureva::OverlayHelper::defaultFontPath();
  text.fontSize = 31.9f;
  text.fontColor = "darkorange";
  text.fontStyle = 5;  // bold and underlined
  text.opacity = 1.7f;
  text.scale = 0;
  Rureva::OverlayItemData image;
  image.id = 2;
  image.type = Rureva::OverlayItemType::Image;
  image.name = "Logo";
  image.content = picture;
  image.x = 0.8f;
  image.y = 0.2f;
  image.width = 0.15f;
  image.height = 0.15f;
  image.zIndex = 1;
  Rureva::OverlayItemData video;
  video.id = 3;
  video.type = Rureva::OverlayItemType::Video;
  video.name = "Clip";
  video.content = clip;
  video.x = 0.25f;
  video.y = 0.25f;
  video.width = 0.2f;
  video.height = 0.2f;
  video.zIndex = 2;
  video.noLoop = false;
  c.itemModel()->setItems({text, image, video});

  RegisterOverlayPageTypes(c);
  OverlayPageWarnings().clear();
  g_previous_overlay_page_handler = qInstallMessageHandler(CollectOverlayPageWarnings);
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  ASSERT_TRUE(ShowOverlayPage(engine, QByteArray(kOverlayPageHost).replace("height: 560", "height: 760"), &window));
  auto item = [&](const char* name) { return FindOverlayPageItem(window->contentItem(), name); };
  // A property of a page item, once it reads `want`.
  auto shows = [&](const char* name, const char* property, const QVariant& want) {
    QVariant got;
    const bool ok = vcctest::VccWaitUntil([&] {
      QQuickItem* it = item(name);
      got = it ? it->property(property) : QVariant();
      return got == want;
    });
    return ok ? ::testing::AssertionSuccess()
              : ::testing::AssertionFailure() << name << "." << property << " is "
                                              << got.toString().toStdString() << ", not "
                                              << want.toString().toStdString();
  };

  // The scene's file as QML reads it, re-read whenever it is notified.
  QQuickItem* page = item("overlayEditorPage");
  ASSERT_NE(page, nullptr);
  QQmlExpression stored_path(qmlContext(page), page, "OverlayViewModel.storagePath");
  stored_path.setNotifyOnValueChanged(true);
  int path_notified = 0;
  QObject::connect(&stored_path, &QQmlExpression::valueChanged, [&] { ++path_notified; });
  EXPECT_TRUE(stored_path.evaluate().toString().endsWith("/overlay/VIEW1_overlay_scene.pb"));

  // Nothing selected: no settings.
  EXPECT_TRUE(shows("overlaySettings", "visible", false));

  // The text: its size truncated, its colour parsed, its opacity clamped,
  // a scale of 0 read as 1, its style as three buttons, front-most.
  c.setSelectedId(1);
  EXPECT_TRUE(c.enabled()) << "a selection switches overlays on";
  EXPECT_TRUE(shows("overlaySwitch", "checked", true));
  EXPECT_TRUE(shows("overlaySettings", "visible", true));
  EXPECT_TRUE(shows("overlayTextSettings", "visible", true));
  EXPECT_TRUE(shows("overlayFontSizeSpin", "value", 31));
  EXPECT_TRUE(shows("overlayColourSwatch", "color", QColor(255, 140, 0)));
  EXPECT_TRUE(shows("overlayOpacitySlider", "value", 1.0));
  EXPECT_TRUE(shows("overlayScaleSlider", "value", 1.0));
  EXPECT_TRUE(shows("overlayBoldButton", "checked", true));
  EXPECT_TRUE(shows("overlayItalicButton", "checked", false));
  EXPECT_TRUE(shows("overlayUnderlineButton", "checked", true));
  EXPECT_TRUE(shows("overlayTextField", "text", "Shown"));
  EXPECT_TRUE(shows("overlayFontBox", "displayText", QFileInfo(Rureva::OverlayHelper::defaultFontPath()).completeBaseName()));
  {
    // The families offered are those of the application's own font files,
    // and the one chosen is the file the text is then written in.
    QQuickItem* box = item("overlayFontBox");
    ASSERT_NE(box, nullptr);
    const QStringList offered = box->property("model").toStringList();
    ASSERT_EQ(offered.size(), Rureva::OverlayHelper::availableFontFiles().size());
    EXPECT_EQ(offered.first(), "Alegreya-Black");
    EXPECT_EQ(offered[41], "Orbitron Bold");
    EXPECT_EQ(offered.last(), "荆南波波黑-Bold");
    const int lora = offered.indexOf("Lora-Regular");
    ASSERT_GE(lora, 0);
    ASSERT_TRUE(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, lora)));
    EXPECT_TRUE(vcctest::VccWaitUntil([&] {
      return c.itemModel()->itemAt(c.itemModel()->rowForId(1)).fontPath ==
             Rureva::PathHelper::GetFontPath() + "/Lora-Regular.ttf";
    }));
    EXPECT_TRUE(shows("overlayFontBox", "displayText", "Lora-Regular"));
    c.itemModel()->upsertItem(text);
  }
  EXPECT_TRUE(shows("overlayNameField", "text", "Greeting"));
  EXPECT_TRUE(shows("overlayXSpin", "value", 30));
  EXPECT_TRUE(shows("overlayYSpin", "value", 70));
  EXPECT_TRUE(shows("overlayPlaceSpin", "value", 1));
  EXPECT_TRUE(shows("overlayPlaceSpin", "to", 3));
  {
    // Scrolled to the text's settings, as a user scrolls to them.
    QQuickItem* panel = item("overlaySidePanel");
    QQuickItem* settings = item("overlayTextSettings");
    ASSERT_TRUE(panel != nullptr && settings != nullptr);
    QObject* flick = panel->property("contentItem").value<QObject*>();
    ASSERT_NE(flick, nullptr);
    auto settled = [&] {
      QRectF last(-1, -1, -1, -1);
      return vcctest::VccWaitUntil([&] {
        const QRectF now = settings->mapRectToItem(panel, QRectF(0, 0, settings->width(), settings->height()));
        const bool same = now == last;
        last = now;
        return same;
      });
    };
    ASSERT_TRUE(settled());
    const QRectF at = settings->mapRectToItem(panel, QRectF(0, 0, settings->width(), settings->height()));
    flick->setProperty("contentY", flick->property("contentY").toDouble() + at.bottom() - panel->height() + 8);
    ASSERT_TRUE(settled());
    const QString shot = QDir::current().absoluteFilePath("overlay_view_model_text.png");
    ASSERT_TRUE(window->grabWindow().save(shot));
    std::cout << "screenshot (" << (vcctest::VccUsesXvfb() ? "Xvfb" : "offscreen") << "): " << shot.toStdString()
              << std::endl;
  }

  // Changed under the page: an unparsable colour shows white, an opacity
  // below 0 shows 0, and the text moved to the back shows its new place.
  text.fontColor = "no such colour";
  text.opacity = -0.2f;
  text.zIndex = 0;
  c.itemModel()->upsertItem(text);
  EXPECT_TRUE(shows("overlayColourSwatch", "color", QColor(Qt::white)));
  EXPECT_TRUE(shows("overlayOpacitySlider", "value", 0.0));
  EXPECT_TRUE(shows("overlayPlaceSpin", "value", 3));

  // The video: its loop flag, and its end as the camera reports it, shown
  // once the controller says the run-time state changed.
  c.setSelectedId(3);
  EXPECT_TRUE(shows("overlayTextSettings", "visible", false));
  EXPECT_TRUE(shows("overlayLoopBox", "checked", true));
  EXPECT_TRUE(shows("overlayPausedBox", "checked", false));
  EXPECT_TRUE(shows("overlayFinishedLabel", "visible", false));
  QQuickItem* clip_row = item("overlayRow_3");
  ASSERT_NE(clip_row, nullptr);
  EXPECT_FALSE(clip_row->property("finished").toBool());
  c.updateOverlayStatus(R"({"overlay_status":[{"id":3,"finished":true}]})");
  EXPECT_TRUE(shows("overlayFinishedLabel", "visible", true));
  EXPECT_TRUE(shows("overlayRow_3", "finished", true)) << "the list marks the clip that ended";
  EXPECT_TRUE(shows("overlayPausedBox", "checked", true)) << "a video that ended is paused";
  EXPECT_TRUE(shows("overlayPlaceSpin", "value", 1));

  // A hidden item shows so in its settings.
  c.setSelectedId(2);
  EXPECT_TRUE(shows("overlayVisibleSetting", "checked", true));
  ASSERT_TRUE(c.updateOverlayVisible(2, false));
  EXPECT_TRUE(shows("overlayVisibleSetting", "checked", false));
  ASSERT_TRUE(c.updateOverlayVisible(2, true));
  EXPECT_TRUE(shows("overlayVisibleSetting", "checked", true));

  // A locked item's settings cannot be changed.
  EXPECT_TRUE(shows("overlaySettings", "enabled", true));
  ASSERT_TRUE(c.updateOverlayLocked(2, true));
  EXPECT_TRUE(shows("overlaySettings", "enabled", false));
  {
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->grabWindow().save(QDir::current().absoluteFilePath("overlay_view_model_locked.png")));
  }

  // Another camera: the file named follows; an empty scene leaves nothing
  // to clear.
  EXPECT_TRUE(shows("clearAllButton", "enabled", true));
  c.bindScene("VIEW2", "16_9");
  EXPECT_TRUE(shows("overlaySettings", "visible", false));
  EXPECT_EQ(path_notified, 1);
  EXPECT_TRUE(stored_path.evaluate().toString().endsWith("/overlay/VIEW2_overlay_scene.pb"));
  EXPECT_TRUE(shows("clearAllButton", "enabled", false));

  window->close();
  qInstallMessageHandler(g_previous_overlay_page_handler);
  EXPECT_TRUE(OverlayPageWarnings().isEmpty()) << OverlayPageWarnings().join("\n").toStdString();
  ForgetOverlayPageFolders();
}

class OverlayColourPickTest : public vcctest::SimCameraFixture {};

// The pipette beside the text colour takes the colour of the camera's
// picture where the user clicks the canvas, for the selected text only: the
// chroma key's colour stays, and the pick ends after one click.
TEST_F(OverlayColourPickTest, ThePipetteTakesTheSelectedTextsColourFromTheCameraPicture) {
  vcctest::ControlRecorder rec;
  const QString root = QString::fromStdString(vcctest::VccTestRoot());
  UseOverlayPageFolders(root, "pick-docs");
  Rureva::VirtualCameraController effects;
  effects.RegisterQmlSingletons();
  auto camera = OpenCamera(0x4C04, "VY4C04PICK");
  effects.setCamera(camera);
  // The camera's picture: red on the left half, blue on the right (BGR).
  cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(255, 0, 0));
  frame(cv::Rect(0, 0, 320, 360)).setTo(cv::Scalar(0, 0, 255));
  effects.colorPicker()->SetFrameSource([frame](cv::Mat& out) { out = frame.clone(); });
  const QColor key_before = effects.keyColor();

  OverlayController c;
  c.bindScene("PICK1", "16_9");
  Rureva::OverlayItemData text;
  text.id = 1;
  text.type = Rureva::OverlayItemType::Text;
  text.name = "Caption";
  text.content = "Hello";
  text.x = 0.5f;
  text.y = 0.85f;
  text.width = 0.2f;
  text.height = 0.08f;
  text.fontPath = Rureva::OverlayHelper::defaultFontPath();
  text.fontSize = 30;
  text.fontColor = "#ffffff";
  c.itemModel()->setItems({text});
  RegisterOverlayPageTypes(c);
  OverlayPageWarnings().clear();
  g_previous_overlay_page_handler = qInstallMessageHandler(CollectOverlayPageWarnings);
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  ASSERT_TRUE(ShowOverlayPage(engine, QByteArray(kOverlayPageHost).replace("height: 560", "height: 760"), &window));
  auto find = [&](const char* name) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(vcctest::VccWaitUntil([&] {
      item = FindOverlayPageItem(window->contentItem(), name);
      return item != nullptr && item->isVisible() && item->width() > 0 && item->isEnabled();
    })) << name;
    return item;
  };
  auto text_colour = [&] {
    for (int row = 0; row < c.itemModel()->itemCount(); ++row) {
      if (c.itemModel()->itemAt(row).id == 1) return QColor(c.itemModel()->itemAt(row).fontColor);
    }
    return QColor();
  };
  Rureva::CrvTranslator* tr = Rureva::CrvTranslator::GetInstance();
  c.setSelectedId(1);
  QQuickItem* pipette = find("overlayColourPickButton");
  ASSERT_NE(pipette, nullptr);
  EXPECT_EQ(pipette->property("text").toString(), tr->Str("overlay_colour_from_picture"));
  QQuickItem* canvas = find("overlayCanvas");
  ASSERT_NE(canvas, nullptr);

  struct Pick {
    double fx;  // where along the canvas the user clicks
    QColor expected;
  };
  for (const Pick& pick : {Pick{0.25, QColor(255, 0, 0)}, Pick{0.75, QColor(0, 0, 255)}}) {
    SCOPED_TRACE(pick.expected.name().toStdString());
    // The pick starts the moment the button takes the click; a click that
    // the page did not take (it landed while the side panel was still
    // being laid out on a loaded machine) leaves the button off and is
    // made again.
    bool picking = false;
    for (int attempt = 0; attempt < 3 && !picking; ++attempt) {
      if (pipette->property("checked").toBool()) break;
      ClickOverlayPageItem(window, pipette);
      picking = vcctest::VccWaitUntil([&] { return effects.enableManualColorPicking(); }, 15000);
    }
    ASSERT_TRUE(picking || vcctest::VccWaitUntil([&] { return effects.enableManualColorPicking(); }));
    EXPECT_EQ(effects.colorPickPurpose(), 1);
    QQuickItem* hint = find("overlayColourPickHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->property("text").toString(), tr->Str("overlay_colour_pick_hint"));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      canvas->mapToScene(QPointF(canvas->width() * pick.fx, canvas->height() * 0.3)).toPoint());
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return text_colour() == pick.expected; }))
        << text_colour().name().toStdString();
    // One click, one colour: the pick is over and the pipette is off.
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return !effects.enableManualColorPicking(); }));
    EXPECT_EQ(effects.colorPickPurpose(), 0);
    EXPECT_FALSE(pipette->property("checked").toBool());
    EXPECT_TRUE(vcctest::VccWaitUntil([&] { return !hint->isVisible(); }));
    QQuickItem* notice = FindOverlayPageItem(window->contentItem(), "overlayNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->property("text").toString(), tr->Str("overlay_colour_taken"));
    EXPECT_TRUE(vcctest::VccWaitUntil([&] {
      QQuickItem* swatch = FindOverlayPageItem(window->contentItem(), "overlayColourSwatch");
      return swatch != nullptr && swatch->property("color").value<QColor>() == pick.expected;
    }));
  }
  EXPECT_EQ(effects.keyColor(), key_before) << "the chroma key's colour moved";

  // The pipette ends with the text's selection.
  ClickOverlayPageItem(window, pipette);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return effects.enableManualColorPicking(); }));
  c.setSelectedId(-1);
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return !effects.enableManualColorPicking(); }));

  window->close();
  qInstallMessageHandler(g_previous_overlay_page_handler);
  EXPECT_TRUE(OverlayPageWarnings().isEmpty()) << OverlayPageWarnings().join("\n").toStdString();
  ForgetOverlayPageFolders();
}

constexpr char kHiddenOverlayPageHost[] = R"(
import QtQuick
import QtQuick.Window
Window {
    width: 1100
    height: 560
    visible: true
    Loader {
        objectName: "overlayPageLoader"
        anchors.fill: parent
        source: "qrc:/qml/qml/virtualcamera/OverlayEditorPage.qml"
    }
}
)";

// The canvas borrows the preview's one picture surface while it is on
// screen only: with the page hidden behind another tab or page, the camera
// page's own view gets the picture back, and takes it again when shown.
TEST(OverlayPageTest, TheCanvasGivesThePictureBackWhileThePageIsHidden) {
  vcctest::EnsureVccTestApp();
  const QString root = QString::fromStdString(vcctest::VccTestRoot());
  UseOverlayPageFolders(root, "hidden-docs");
  OverlayController c;
  c.bindScene("PAGE3", "16_9");
  RegisterOverlayPageTypes(c);
  Rureva::CameraPreviewer* previewer = Rureva::CameraPreviewer::Singleton();
  QVideoSink main_view;
  previewer->setVideoSurface(&main_view);
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  ASSERT_TRUE(ShowOverlayPage(engine, kHiddenOverlayPageHost, &window));
  QQuickItem* picture = nullptr;
  ASSERT_TRUE(vcctest::VccWaitUntil([&] {
    picture = FindOverlayPageItem(window->contentItem(), "overlayCameraPicture");
    return picture != nullptr && picture->isVisible();
  }));
  auto* canvas_sink = picture->property("videoSink").value<QVideoSink*>();
  ASSERT_NE(canvas_sink, nullptr);
  EXPECT_EQ(previewer->videoSurface(), canvas_sink) << "the shown page does not borrow the picture";
  QQuickItem* loader = FindOverlayPageItem(window->contentItem(), "overlayPageLoader");
  ASSERT_NE(loader, nullptr);
  for (int round = 0; round < 2; ++round) {
    loader->setVisible(false);
    EXPECT_EQ(previewer->videoSurface(), &main_view) << "the hidden page keeps the picture, round " << round;
    loader->setVisible(true);
    EXPECT_EQ(previewer->videoSurface(), canvas_sink) << "the page shown again has no picture, round " << round;
  }
  // The page that goes gives it back too.
  loader->setProperty("source", QString());
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return previewer->videoSurface() == &main_view; }));
  previewer->setVideoSurface(nullptr);
  ForgetOverlayPageFolders();
}

}  // namespace
