/*
 * Loads the area pages in a QQuickView with a real surface object and a simulated camera, then
 * checks what the user sees and what the camera holds or is sent. A test hands the surface to the
 * page, waits until the surface has entered its setting page, works the controls, and destroys the
 * view to close the page. Much of this happens asynchronously, so results are awaited with
 * AreasWaitUntil. The surface has to outlive the view, because the last checks wait for it to
 * leave the setting page.
 */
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
#include "modules/translation/crv_translator.h"

namespace {

class AreasQmlTest : public AreasSimTest {
 protected:
  void SetUp() override {
    AreasSimTest::SetUp();
    // Qt wants the graphics API chosen before the first QQuickWindow is built. The software
    // renderer needs no GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    camera_ = OpenCamera("VY3C00QM01");
  }
  void TearDown() override {
    // The fixture's own reference to the camera is dropped before the base class takes its
    // environment down.
    camera_.reset();
    AreasSimTest::TearDown();
  }

  // Shows a page with `surface` and returns its first rendered frame.
  QImage Show(const char* page, QObject* surface, bool* opened) {
    // The view is local, so returning from here destroys it and closes the page. Callers can then
    // wait for the surface to leave the setting page.
    QQuickView view;
    // Connected before setSource, so warnings raised while the page loads fail the test too.
    QObject::connect(view.engine(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
    // Initial properties are applied when the root object is created, so they have to be set
    // before the source.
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
  // Declared outside Show, so it is still alive when the page's view is destroyed.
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
  // A null root is accepted, which is what rootObject() gives when a page failed to load. The
  // search goes depth first and returns the first item with the name.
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
  // The camera must hold this area before the page opens and reads it. 0x81 is area 1 with the
  // 0x80 bit set, the bit behind the checked box.
  sim->SetControlBytes(sim::Unit::kXu2, 21, Payload({Record(0x81, 100, -50, 188, 671, 1886, 1677)}));
  Rureva::TrackForbiddenAreaSurface surface;
  {
    // The inner scope ends the view, and with it the page, while the surface lives on for the
    // checks after the block.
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
    // The item may exist before it has been laid out. Without the width test, the click could be
    // aimed at the middle of an item of no size.
    ASSERT_TRUE(AreasWaitUntil([&] {
      working = FindAreaItem(view.rootObject(), "forbiddenAreaWorking1");
      return working != nullptr && working->width() > 0;
    }));
    ASSERT_TRUE(working->property("checked").toBool());
    // mapToScene turns the item's centre into window coordinates, which mouseClick expects.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier,
                      working->mapToScene(QPointF(working->width() / 2, working->height() / 2)).toPoint());
    ASSERT_TRUE(AreasWaitUntil([&] { return !working->property("checked").toBool(); }));

    // The question, and the area added on "Yes".
    emit surface.forbiddenAreaExeceed(QRect(QPoint(265, 149), QPoint(529, 297)));
    // The signal above is raised by the test itself, in place of drawing an area by hand. The
    // dialog is looked up by name among the root's QObject children, not in the item tree.
    QObject* dialog = nullptr;
    ASSERT_TRUE(AreasWaitUntil([&] {
      dialog = view.rootObject()->findChild<QObject*>("forbiddenOutsideDialog");
      return dialog != nullptr && dialog->property("visible").toBool();
    }));
    EXPECT_FALSE(surface.errInfo().isEmpty()) << "the page says why it asks";
    // Calling accept by name answers the question without having to find a button. It returns
    // false if the dialog has no such method.
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
    ASSERT_TRUE(AreasWaitUntil([&] { return surface.trackForboddenCurCount() == 2 && !surface.cameraBusy(); }));
    EXPECT_TRUE(AreasWaitUntil([&] { return surface.errInfo().isEmpty(); }));
    EXPECT_TRUE(Sets(sim, sim::Unit::kXu2, 21).empty()) << "nothing is sent before the page closes";

  }
  // Closing starts the write, so the records are read only once the camera is no longer busy.
  ASSERT_TRUE(AreasWaitUntil([&] { return !surface.enterSettingPage() && !surface.cameraBusy(); }));
  const auto writes = Sets(sim, sim::Unit::kXu2, 21);
  // Both edits arrive in a single write that carries the full list of areas, not one write for
  // each change.
  ASSERT_EQ(writes.size(), 1u);
  const auto records = Records(writes[0]);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id_flag, 0x01) << "area 1 no longer pauses tracking";
  // The mask removes the 0x80 bit, so the test leaves open whether the new area pauses tracking.
  // The corner (265, 149) given in the signal reaches the camera as 5000, 5000.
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

// What the surface reports while the page is open reaches the user as a
// passing notification in the page: opening it with the mirror on switches
// the mirror off and says so; refused edits and the camera's status say why.
TEST_F(AreasQmlTest, TrackAreaPageShowsTheSurfacesNotices) {
  camera_->setMirrorChecked(true);
  // Makes sure the mirror is really on, as the check for "off" below would otherwise pass without
  // the page doing anything.
  ASSERT_TRUE(camera_->mirrorChecked());
  Rureva::TrackAreaSurface surface;
  // Expected texts are fetched by key, so a change of wording does not break the test.
  const Rureva::CrvTranslator* english = Rureva::CrvTranslator::GetInstance();
  {
    QQuickView view;
    QObject::connect(view.engine(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
    view.setInitialProperties({{"surface", QVariant::fromValue(static_cast<QObject*>(&surface))}});
    view.setSource(QUrl(QStringLiteral("qrc:/controller/qml/areas/TrackAreaPage.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.show();
    ASSERT_TRUE(AreasWaitUntil([&] { return view.isExposed(); }, 5000));
    QQuickItem* notice = FindAreaItem(view.rootObject(), "trackAreaNotice");
    QQuickItem* text = FindAreaItem(view.rootObject(), "trackAreaNoticeText");
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(text, nullptr);
    // A hidden notice counts as empty, whatever text its item still holds, so old text cannot
    // satisfy a wait.
    auto shown = [&] { return notice->isVisible() ? text->property("text").toString() : QString(); };

    // Opening the page switched the mirror off on the camera.
    ASSERT_TRUE(AreasWaitUntil([&] { return surface.enterSettingPage() && !surface.cameraBusy(); }));
    ASSERT_TRUE(AreasWaitUntil([&] { return !shown().isEmpty(); }));
    EXPECT_FALSE(camera_->mirrorChecked());
    EXPECT_EQ(shown(), english->Str("track_area_mirror_off"));
    // A click lets the notice go.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier,
                      notice->mapToScene(QPointF(notice->width() / 2, notice->height() / 2)).toPoint());
    ASSERT_TRUE(AreasWaitUntil([&] { return !notice->isVisible(); }));

    struct Case {
      const char* signal;
      QString expected;
    };
    // The status signal is sent with 3, and the expected text has the same 3 filled in by arg.
    const Case cases[] = {
        {"horizontalMarginToSmall", english->Str("track_area_horizontal_too_small")},
        {"verticalMarginToSmall", english->Str("track_area_vertical_too_small")},
        {"reachTheThreshold", english->Str("track_area_limit_reached")},
        {"statusExceptionChanged", english->Str("track_area_status_exception").arg(3)},
    };
    for (const Case& c : cases) {
      // Invoking a signal by name emits it. The call returns false when no signal has that name
      // and argument list, so a renamed signal fails at the next line and not after a long wait.
      const bool sent = QString(c.signal) == "statusExceptionChanged"
                            ? QMetaObject::invokeMethod(&surface, c.signal, Q_ARG(int, 3))
                            : QMetaObject::invokeMethod(&surface, c.signal);
      ASSERT_TRUE(sent) << c.signal;
      ASSERT_TRUE(AreasWaitUntil([&] { return shown() == c.expected; })) << c.signal << ": " << shown().toStdString();
      EXPECT_FALSE(c.expected.isEmpty());
      // A translator that hands back the key for an unknown text would make both sides of the
      // comparison equal, so matching alone is not enough.
      EXPECT_FALSE(c.expected.startsWith("track_area_")) << "a key without its text";
    }
    // The notice passes by itself.
    EXPECT_TRUE(AreasWaitUntil([&] { return !notice->isVisible(); }, 20000));
  }
  // Closing the page gives the mirror back.
  EXPECT_TRUE(AreasWaitUntil([&] { return !surface.enterSettingPage() && !surface.cameraBusy(); }));
  // Waited for separately, because the camera's mirror state may follow only after the surface has
  // finished closing.
  EXPECT_TRUE(AreasWaitUntil([&] { return camera_->mirrorChecked(); }));
}

}  // namespace
