#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/preset_scense_managner.h"
#include "controller_test_env.h"

namespace {

using Rureva::CameraController;

constexpr const char kPageHost[] = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 900; height: 560; visible: true
    Loader { anchors.fill: parent; source: "qrc:/controller/qml/CameraControlPage.qml" }
}
)";

QPointF CenterInWindow(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

class CameraControlPageTest : public SimCameraTest {};

TEST_F(CameraControlPageTest, PageSwitchesCamerasAndMovesTheGimbal) {
  auto a = AddCamera(0x4C04, "VY2A000001");
  auto b = AddCamera(0x4C05, "VY2B000002");
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 2 && !controller.refreshingCameras(); }));

  QQmlApplicationEngine engine;
  QObject::connect(&engine, &QQmlApplicationEngine::warnings, [](const QList<QQmlError>& list) {
    for (const auto& e : list) ADD_FAILURE() << e.toString().toStdString();
  });
  engine.loadData(kPageHost);
  ASSERT_EQ(engine.rootObjects().size(), 1);
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QQuickItem* page = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    page = window->findChild<QQuickItem*>("cameraControlPage");
    return page != nullptr && page->width() > 0;
  }));

  // Switch to the second camera the way the camera box does.
  ASSERT_TRUE(QMetaObject::invokeMethod(page, "selectCamera", Q_ARG(QVariant, 1)));
  ASSERT_EQ(controller.cameraIdx(), 1);
  ASSERT_EQ(controller.camera()->serialNum(), "VY2B000002");
  auto* serial = page->findChild<QQuickItem*>("cameraSerial");
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->property("text").toString(), "VY2B000002");

  // A click on the pad's right arrow steps the gimbal of camera B.
  a->ClearTranscript();
  b->ClearTranscript();
  auto* right = page->findChild<QQuickItem*>("panRight");
  ASSERT_NE(right, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return right->isEnabled(); }));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CenterInWindow(right).toPoint());
  ASSERT_TRUE(WaitUntil([&] { return Sets(b, sim::Unit::kXu1, 22).size() == 2; }));
  EXPECT_EQ(Sets(b, sim::Unit::kXu1, 22)[0], (std::vector<uint8_t>{255, 5, 0, 1}));
  EXPECT_TRUE(Sets(a, sim::Unit::kXu1, 22).empty());

  // "Save current" keeps the scene of camera B.
  auto* save = page->findChild<QQuickItem*>("addPreset");
  ASSERT_NE(save, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CenterInWindow(save).toPoint());
  ASSERT_TRUE(WaitUntil([&] { return controller.presetSceneManager()->presetSceneCount() == 1; }));
  auto* presets = page->findChild<QQuickItem*>("presetList");
  ASSERT_NE(presets, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return presets->property("count").toInt() == 1; }));

  // The picture of the page, for a person to look at.
  const QImage shot = window->grabWindow();
  ASSERT_FALSE(shot.isNull());
  const QString path = QDir::current().absoluteFilePath("controller_camera_page.png");
  ASSERT_TRUE(shot.save(path));
  std::cout << "screenshot (" << (ControllerTestsUseXvfb() ? "Xvfb" : "offscreen") << "): " << path.toStdString()
            << "\n";
  int distinct = 0;
  const QRgb first = shot.pixel(0, 0);
  for (int y = 0; y < shot.height(); y += 7) {
    for (int x = 0; x < shot.width(); x += 7) distinct += shot.pixel(x, y) != first ? 1 : 0;
  }
  EXPECT_GT(distinct, 50) << "the page drew nothing";
  window->close();
}

}  // namespace
