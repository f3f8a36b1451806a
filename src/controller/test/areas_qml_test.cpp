#include <QtGui/QImage>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGRendererInterface>
#include <QtTest/QTest>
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

// Items made by a Repeater have no QObject parent: search the item tree.
QQuickItem* FindAreaItem(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = FindAreaItem(child, name)) return found;
  }
  return nullptr;
}

// The page's own controls: an area's "tracking pauses here" box, and the
// question asked when a drawn area lies outside the tracking area. What the
// camera holds when the page closes is the judge.
TEST_F(AreasQmlTest, ForbiddenAreaPageSwitchesAnAreaAndAddsOneOutsideTheTrackingArea) {
  auto sim = sims_.back();
  sim->SetControlBytes(sim::Unit::kXu2, 21, Payload({Record(0x81, 100, -50, 188, 671, 1886, 1677)}));
  Rureva::TrackForbiddenAreaSurface surface;
  {
    QQuickView view;
    QObject::connect(view.engine(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
    view.setInitialProperties({{"surface", QVariant::fromValue(static_cast<QObject*>(&surface))}});
    view.setSource(QUrl(QStringLiteral("qrc:/controller/qml/areas/ForbiddenAreaPage.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.show();
    ASSERT_TRUE(AreasWaitUntil([&] { return view.isExposed(); }, 5000));
    ASSERT_TRUE(AreasWaitUntil([&] { return surface.enterSettingPage() && !surface.cameraBusy(); }));
    ASSERT_TRUE(AreasWaitUntil([&] { return surface.trackForboddenCurCount() == 1; }));

    QQuickItem* working = nullptr;
    ASSERT_TRUE(AreasWaitUntil([&] {
      working = FindAreaItem(view.rootObject(), "forbiddenAreaWorking1");
      return working != nullptr && working->width() > 0;
    }));
    ASSERT_TRUE(working->property("checked").toBool());
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier,
                      working->mapToScene(QPointF(working->width() / 2, working->height() / 2)).toPoint());
    ASSERT_TRUE(AreasWaitUntil([&] { return !working->property("checked").toBool(); }));

    // The question, and the area added on "Yes".
    emit surface.forbiddenAreaExeceed(QRect(QPoint(265, 149), QPoint(529, 297)));
    QObject* dialog = nullptr;
    ASSERT_TRUE(AreasWaitUntil([&] {
      dialog = view.rootObject()->findChild<QObject*>("forbiddenOutsideDialog");
      return dialog != nullptr && dialog->property("visible").toBool();
    }));
    EXPECT_FALSE(surface.errInfo().isEmpty()) << "the page says why it asks";
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
    ASSERT_TRUE(AreasWaitUntil([&] { return surface.trackForboddenCurCount() == 2 && !surface.cameraBusy(); }));
    EXPECT_TRUE(AreasWaitUntil([&] { return surface.errInfo().isEmpty(); }));
    EXPECT_TRUE(Sets(sim, sim::Unit::kXu2, 21).empty()) << "nothing is sent before the page closes";
  }
  ASSERT_TRUE(AreasWaitUntil([&] { return !surface.enterSettingPage() && !surface.cameraBusy(); }));
  const auto writes = Sets(sim, sim::Unit::kXu2, 21);
  ASSERT_EQ(writes.size(), 1u);
  const auto records = Records(writes[0]);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id_flag, 0x01) << "area 1 no longer pauses tracking";
  EXPECT_EQ(records[1].id_flag & 0x7F, 2);
  EXPECT_EQ(records[1].left, 5000);
  EXPECT_EQ(records[1].top, 5000);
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
