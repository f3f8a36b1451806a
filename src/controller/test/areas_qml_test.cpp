#include <QtGui/QImage>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGRendererInterface>
#include <gtest/gtest.h>

#include "areas_test_env.h"
#include "controller/track_area_surface.h"
#include "controller/track_forbidden_area_surface.h"

namespace {

class AreasQmlTest : public AreasSimTest {
 protected:
  void SetUp() override {
    AreasSimTest::SetUp();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    camera_ = OpenCamera("VY3C00QM01");
  }
  void TearDown() override {
    camera_.reset();
    AreasSimTest::TearDown();
  }

  // Shows a page with `surface` and returns its first rendered frame.
  QImage Show(const char* page, QObject* surface, bool* opened) {
    QQuickView view;
    QObject::connect(view.engine(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
    view.setInitialProperties({{"surface", QVariant::fromValue(surface)}});
    view.setSource(QUrl(QStringLiteral("qrc:/controller/qml/areas/%1").arg(QLatin1String(page))));
    EXPECT_EQ(view.status(), QQuickView::Ready);
    for (const auto& e : view.errors()) ADD_FAILURE() << e.toString().toStdString();
    view.show();
    AreasWaitUntil([&] { return view.isExposed(); }, 5000);
    // The page opens once the camera has answered.
    *opened = AreasWaitUntil([&] { return surface->property("enterSettingPage").toBool(); });
    return view.grabWindow();
  }

  std::shared_ptr<Rureva::CameraCorv> camera_;
};

TEST_F(AreasQmlTest, ForbiddenAreaPageOpensTheEditor) {
  Rureva::TrackForbiddenAreaSurface surface;
  bool opened = false;
  const QImage shot = Show("ForbiddenAreaPage.qml", &surface, &opened);
  EXPECT_TRUE(opened);
  EXPECT_FALSE(shot.isNull());
  // Closing the page (destroying the view) closes the editor.
  EXPECT_TRUE(AreasWaitUntil([&] { return !surface.enterSettingPage() && !surface.cameraBusy(); }));
}

TEST_F(AreasQmlTest, TrackAreaPageOpensTheEditor) {
  Rureva::TrackAreaSurface surface;
  bool opened = false;
  const QImage shot = Show("TrackAreaPage.qml", &surface, &opened);
  EXPECT_TRUE(opened);
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(AreasWaitUntil([&] { return !surface.enterSettingPage(); }));
}

}  // namespace
