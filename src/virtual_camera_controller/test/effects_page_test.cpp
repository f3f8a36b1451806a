// The virtual camera's effect page as the application shows it: loaded
// from the interface's resources against the real controller and its
// models, used with the mouse, and photographed (under Xvfb when the
// machine has it).

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <iostream>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "modules/translation/crv_translator.h"
#include "settings/app_settings.h"
#include "utilities/helper/qml_helper.h"
#include "utilities/shell_hooks.h"
#include "vcc_test_env.h"
#include "previewer/camera_previewer.h"
#include "virtual_camera_controller/background_blur_view_model.h"
#include "virtual_camera_controller/camera_beauty_info.h"
#include "virtual_camera_controller/camera_business_background.h"
#include "virtual_camera_controller/virtual_camera_controller.h"
#include "virtualcameraclient/virtual_cam_stream_format.h"

namespace {

using Rureva::VirtualCameraController;

QStringList& PageWarnings() {
  static QStringList warnings;
  return warnings;
}
QtMessageHandler g_previous_page_handler = nullptr;

void CollectPageWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg) PageWarnings() << message;
  if (g_previous_page_handler) g_previous_page_handler(type, context, message);
}

// Items by object name through the visual tree (delegates of repeaters
// have no object parent to be found by).
QQuickItem* FindPageItem(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = FindPageItem(child, name)) return found;
  }
  return nullptr;
}

QPoint CentreInWindow(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

constexpr char kEffectsPageHost[] = R"(
import QtQuick
import QtQuick.Window
Window {
    objectName: "effectsWindow"
    width: 1000
    height: 780
    visible: true
    Loader {
        anchors.fill: parent
        source: "qrc:/qml/qml/virtualcamera/VirtualCameraEffectsPage.qml"
    }
}
)";

class EffectsPageTest : public vcctest::SimCameraFixture {};

// The built-in English table, installed as the application installs it, and
// the singletons the page reads besides the effect controller.
struct EffectsPageSingletons {
  Rureva::CrvTranslator english;
  // The camera controller words some of the page's notices.
  Rureva::CameraController camera_controller;
  bool loaded = false;
  EffectsPageSingletons() {
    loaded = english.load(QStringLiteral(VEYRA_SOURCE_DIR "/src/modules/translation/translations/en-US.json"),
                          QString(), QString(), QString());
    QCoreApplication::installTranslator(&english);
    // Texts of the page's own keys come from the translator the window knows.
    qmlRegisterSingletonInstance("Corv.ts", 1, 0, "CorvTS", &english);
    qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/qml/custom/CustomTranslation.qml")), "CrvTS", 1, 0, "TS");
    qmlRegisterSingletonType(QUrl("qrc:/qml/qml/custom/CrvUI.qml"), "CrvUI", 1, 0, "CrvUI");
    qmlRegisterSingletonInstance("Rureva", 1, 0, "Previewer", Rureva::CameraPreviewer::Singleton());
    qmlRegisterSingletonInstance("Rureva", 1, 0, "QmlHelper", Rureva::QmlHelper::Singleton());
    qmlRegisterSingletonInstance("Rureva", 1, 0, "Controller", &camera_controller);
    qmlRegisterSingletonInstance("Rureva", 1, 0, "VirtualCamStreamFormat",
                                 Rureva::VirtualCamStreamFormat::Singleton());
  }
  ~EffectsPageSingletons() { QCoreApplication::removeTranslator(&english); }
};

TEST_F(EffectsPageTest, EveryControlReachesTheControllerAndThePageLoadsCleanly) {
  vcctest::ControlRecorder rec;
  Rureva::AppSettings::Singleton()->setFirstTimeChromaKey(false);
  VirtualCameraController controller;
  VirtualCameraController::PreviewQueries queries;
  queries.is4k = [] { return false; };
  queries.is_virtual = [] { return true; };
  queries.is_vertical_resolution = [] { return false; };
  controller.SetPreviewQueries(queries);
  controller.RegisterQmlSingletons();
  auto camera = OpenCamera(0x4C04, "VY4C04PAGE");
  controller.setCamera(camera);
  controller.on4kChanged();  // below 4K: beauty and makeup offered

  EffectsPageSingletons texts;
  ASSERT_TRUE(texts.loaded);
  Rureva::CrvTranslator& english = texts.english;
  // The usage events of the page's controls as the reporter receives them.
  QStringList reported;
  Rureva::ShellHooks::SetEventReporter([&reported](const QString& operation, const QVariantList& args) {
    QStringList texts{operation};
    for (const QVariant& arg : args) texts << arg.toString();
    reported << texts.join(' ');
  });
  struct ClearReporterOnExit {
    ~ClearReporterOnExit() { Rureva::ShellHooks::SetEventReporter(nullptr); }
  } clear_reporter;

  PageWarnings().clear();
  g_previous_page_handler = qInstallMessageHandler(CollectPageWarnings);
  QQmlApplicationEngine engine;
  engine.loadData(kEffectsPageHost);
  ASSERT_FALSE(engine.rootObjects().isEmpty());
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  ASSERT_NE(window, nullptr);
  QQuickItem* page = nullptr;
  ASSERT_TRUE(vcctest::VccWaitUntil([&] {
    page = window->findChild<QQuickItem*>("virtualCameraEffectsPage");
    return page != nullptr && page->width() > 0 && window->isExposed();
  }));
  auto find = [&](const char* name) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(vcctest::VccWaitUntil([&] {
      item = FindPageItem(window->contentItem(), QString::fromLatin1(name));
      return item != nullptr && item->isVisible() && item->width() > 0;
    })) << name;
    return item;
  };
  auto click = [&](const char* name) {
    QQuickItem* item = find(name);
    if (item != nullptr) QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CentreInWindow(item));
  };

  // The style names and the blur tip come as text keys: the page shows their
  // texts, never the keys.
  struct ShownText {
    const char* item;
    QString key;
  };
  for (const ShownText& shown : {ShownText{"makeup1", "milk_tea"}, ShownText{"makeup5", "intelligent_makeup _imitation"},
                                 ShownText{"beautyTemplate0", "native_mode"},
                                 // No graphics-card blur on this machine: the page
                                 // says where the effects run instead.
                                 ShownText{"bokehTip", "effects_run_on_cpu"}}) {
    QQuickItem* item = find(shown.item);
    ASSERT_NE(item, nullptr) << shown.item;
    const QString text = item->property("text").toString();
    EXPECT_NE(text, shown.key) << shown.item;
    EXPECT_EQ(text, english.Str(shown.key)) << shown.item;
  }

  rec.Clear();
  click("blurSwitch");
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return controller.isBlurred(); }));
  click("spotLight");
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return controller.useSpot(); }));
  // A click a fifth along the colour-range slider, which starts near its
  // far end: the range is 0 to 100, so the click sets 20. The point is
  // placed as the slider measures it, between the handle's centres at either
  // end of its track.
  QQuickItem* similarity = find("similarity");
  ASSERT_NE(similarity, nullptr);
  auto* track = similarity->findChildren<QQuickItem*>().value(0);
  QQuickItem* slider = nullptr;
  for (QQuickItem* child : similarity->findChildren<QQuickItem*>()) {
    if (QString(child->metaObject()->className()).contains("Slider")) slider = child;
  }
  ASSERT_NE(slider, nullptr) << (track ? track->metaObject()->className() : "");
  controller.setSimilarityProperty(90);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return slider->property("value").toDouble() == 90.0; }));
  auto* handle = slider->property("handle").value<QQuickItem*>();
  ASSERT_NE(handle, nullptr);
  const double handle_width = handle->width();
  const double extent = slider->property("availableWidth").toDouble() - handle_width;
  ASSERT_GT(extent, 100.0);
  const double x = slider->property("leftPadding").toDouble() + handle_width / 2 + 0.2 * extent;
  const QPointF at = slider->mapToScene(QPointF(x, slider->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return controller.similarity() != 90; }));
  // Half a pixel of rounding moves the value by far less than one step.
  EXPECT_NEAR(controller.similarity(), 20, 1);
  click("makeup4");
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return controller.imageBeautySingleton()->selectIndex() == 4; }));
  click("beautyTemplate2");
  // The green-screen controls: the blue key colour, the more options, the
  // pipette and the switch (refused without a background, reported all the
  // same).
  reported.clear();
  click("keyColorChoice1");
  // Opening the more options is reported, closing them is not.
  controller.setOpenMorePictureColor(false);
  click("moreColorOptions");
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return controller.openMorePictureColor(); }));
  click("manualPickColor");
  click("chromaKeySwitch");
  const QStringList green_screen{"ReportGreenScreenColorSelectEvent blue 0,0,255 preset",
                                 "ReportGreenScreenSettingClickEvent", "ReportGreenScreenPipetteClickEvent",
                                 "ReportGreenScreenToggleClickEvent true"};
  QStringList seen;
  for (const QString& r : reported) {
    if (r.startsWith("ReportGreenScreen") && !r.startsWith("ReportGreenScreenParamsAdjust")) seen << r;
  }
  EXPECT_EQ(seen, green_screen) << reported.join("\n").toStdString();

  const QStringList sent = rec.Decoded();
  EXPECT_TRUE(sent.contains("USE_BACKGROUND_BLUR CHANGE_BOKEH_MODE 0 60")) << sent.join("\n").toStdString();
  EXPECT_TRUE(sent.contains("USE_BACKGROUND_BLUR ENABLE_SPOT 1 -"));
  EXPECT_TRUE(sent.contains(QStringLiteral("USE_CHROMA_KEY CHROMA_KEY_SIMILARITY %1 -").arg(controller.similarity())));
  EXPECT_TRUE(sent.contains("USE_BYTEDANCE_EFFECT None style_makeup/oumei 35"));
  EXPECT_TRUE(sent.contains("USE_BYTEDANCE_TEMEPLATE BEAUTY_SMOOTH elegant_mode 40"));

  // The picture of the page, for a person to look at.
  QCoreApplication::processEvents();
  const QImage shot = window->grabWindow();
  ASSERT_FALSE(shot.isNull());
  const QString path = QDir::current().absoluteFilePath("virtual_camera_effects_page.png");
  ASSERT_TRUE(shot.save(path));
  std::cout << "screenshot (" << (vcctest::VccUsesXvfb() ? "Xvfb" : "offscreen") << "): " << path.toStdString()
            << "\n";
  int distinct = 0;
  const QRgb first = shot.pixel(0, 0);
  for (int y = 0; y < shot.height(); y += 7) {
    for (int x = 0; x < shot.width(); x += 7) distinct += shot.pixel(x, y) != first ? 1 : 0;
  }
  EXPECT_GT(distinct, 200) << "the page drew nothing";
  window->close();
  qInstallMessageHandler(g_previous_page_handler);
  QStringList qml_warnings;
  for (const QString& w : PageWarnings()) {
    if (w.contains("qrc:/qml/") || w.contains("QML") || w.contains("qml")) qml_warnings << w;
  }
  EXPECT_TRUE(qml_warnings.isEmpty()) << qml_warnings.join("\n").toStdString();
}

// A refused file is worded by why it was refused: an unreadable picture while
// the list has room, the full list once it holds every background it can.
TEST_F(EffectsPageTest, ARefusedBackgroundSaysWhetherTheListIsFullOrThePictureUnreadable) {
  VirtualCameraController controller;
  VirtualCameraController::PreviewQueries queries;
  queries.is4k = [] { return false; };
  queries.is_virtual = [] { return true; };
  queries.is_vertical_resolution = [] { return false; };
  controller.SetPreviewQueries(queries);
  controller.RegisterQmlSingletons();
  auto camera = OpenCamera(0x4C04, "VY4C04FULL");
  controller.setCamera(camera);
  EffectsPageSingletons texts;
  ASSERT_TRUE(texts.loaded);

  QQmlApplicationEngine engine;
  engine.loadData(kEffectsPageHost);
  ASSERT_FALSE(engine.rootObjects().isEmpty());
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return window->findChild<QQuickItem*>("virtualCameraEffectsPage") != nullptr; }));
  auto shown_notice = [&]() -> QString {
    QQuickItem* toast = FindPageItem(window->contentItem(), "effectsToast");
    QQuickItem* text = FindPageItem(window->contentItem(), "effectsToastText");
    if (toast == nullptr || text == nullptr || !toast->isVisible()) return QString();
    return text->property("text").toString();
  };
  auto hide_notice = [&] { FindPageItem(window->contentItem(), "effectsToast")->setVisible(false); };

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto picture = [&](int n) {
    const QString path = dir.filePath(QStringLiteral("background%1.png").arg(n));
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(QColor(20 + n * 5, 90, 160));
    image.save(path);
    return path;
  };
  QFile broken(dir.filePath("broken.png"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a picture");
  broken.close();

  // The files the chooser hands over, as its acceptance passes them on.
  const QList<QUrl> unreadable{QUrl::fromLocalFile(broken.fileName())};
  controller.appendFiles(unreadable);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return !shown_notice().isEmpty(); }));
  EXPECT_EQ(shown_notice(), texts.english.Str("background_picture_unreadable"));
  hide_notice();

  // Fill the list to its end: the manager itself says when it is full.
  int added = 0;
  for (; added < 60; ++added) {
    bool is_video = false;
    if (controller.backgroundSingleton()->AddItem(picture(added), is_video) != 0) break;
  }
  ASSERT_LT(added, 60) << "the list never filled";
  ASSERT_GE(controller.imageBackgroundCount(), 35);
  controller.appendFiles({QUrl::fromLocalFile(picture(99))});
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return !shown_notice().isEmpty(); }));
  EXPECT_EQ(shown_notice(), texts.english.Str("background_count_exceed"));
  EXPECT_NE(shown_notice(), QStringLiteral("background_count_exceed"));
  window->close();
}

}  // namespace
