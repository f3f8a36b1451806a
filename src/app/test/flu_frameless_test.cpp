/*
 * Loads a small QML window with a FluFrameless item and drives it with synthetic mouse events,
 * checking edges, cursor, size limits and window state. Load builds the scene and replaces the
 * item's clock by now_, so a test sets the time between two presses itself. Move and Press send
 * events synchronously, so results can be checked on the next line. Hooks for the beginner guide
 * and colour picking are set per test and are shared by the process.
 */
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QCursor>
#include <QtGui/QMouseEvent>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <memory>

#include "app/app_service_hooks.h"
#include "app/flu_frameless.h"
#include "app_test_support.h"

namespace {

// FIXSIZE and DISABLED are filled in by Load. The bar's height of 40.4 is fractional to bring out
// how it is added to the window's heights. The button btn is not given to the item, so that a test
// can register it later; defCamera spans 100 to 300 in both directions.
const char kFramelessScene[] = R"(
import QtQuick
import QtQuick.Window
import FluFrameless 1.0
Window {
    width: 800; height: 600; minimumHeight: 300; maximumHeight: 900
    visible: true
    property alias frameless: frameless
    Rectangle {
        id: bar; objectName: "bar"; width: parent.width; height: 40.4
        Rectangle { id: btn; objectName: "btn"; x: 700; width: 100; height: 40 }
        Rectangle { id: maxBtn; x: 600; width: 40; height: 40 }
        Rectangle { id: minBtn; x: 550; width: 40; height: 40 }
        Rectangle { id: closeBtn; x: 500; width: 40; height: 40 }
    }
    Item { objectName: "defCamera"; x: 100; y: 100; width: 200; height: 200
        Item { objectName: "inner" } }
    FluFrameless { id: frameless; appbar: bar; fixSize: FIXSIZE; disabled: DISABLED
        maximizeButton: maxBtn; minimizedButton: minBtn; closeButton: closeBtn }
}
)";

class FramelessTest : public testing::Test {
 protected:
  void SetUp() override {
    appshell_test::EnsureTestApp();
    qmlRegisterType<FluFrameless>("FluFrameless", 1, 0, "FluFrameless");
    // The hooks belong to the process, so they are reset on both sides of a test and one test's
    // hook cannot steer the next.
    Rureva::AppServiceHooks::ResetAll();
    engine_ = std::make_unique<QQmlEngine>();
  }
  void TearDown() override {
    // The window goes before the engine that created it.
    window_.reset();
    engine_.reset();
    Rureva::AppServiceHooks::ResetAll();
  }

  void Load(bool fix_size = false, bool disabled = false) {
    QByteArray text(kFramelessScene);
    // The values are put into the text before it is parsed, so they already hold when the item
    // completes and styles the window.
    text.replace("FIXSIZE", fix_size ? "true" : "false");
    text.replace("DISABLED", disabled ? "true" : "false");
    QQmlComponent component(engine_.get());
    component.setData(text, QUrl("qrc:/frameless_scene.qml"));
    // A second Load in one test destroys the previous window here; the item pointers are then
    // looked up anew in the new one.
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    frameless_ = window_->property("frameless").value<FluFrameless*>();
    ASSERT_NE(frameless_, nullptr);
    // With the test's own clock the double-click limit can be met to the millisecond, however
    // slowly the test runs.
    frameless_->setClock([this] { return now_; });
    // The content item takes the window's size once the window is shown.
    QCoreApplication::processEvents();
    bar_ = findChildByObjectName(window_->contentItem(), "bar");
    btn_ = findChildByObjectName(window_->contentItem(), "btn");
    ASSERT_NE(bar_, nullptr);
  }

  void Move(qreal x, qreal y) {
    QMouseEvent ev(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), window_->mapToGlobal(QPointF(x, y)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &ev);
  }
  // A press at window position (x, y) with the cursor there too.
  void Press(qreal x, qreal y, Qt::MouseButton button = Qt::LeftButton) {
    // The camera-view check goes by the global cursor and not by the event, so both must agree.
    // The cursor takes whole pixels by truncation: a press at 99.5 puts it at 99.
    QCursor::setPos(window_->mapToGlobal(QPoint(int(x), int(y))));
    QMouseEvent ev(QEvent::MouseButtonPress, QPointF(x, y), QPointF(x, y),
                   window_->mapToGlobal(QPointF(x, y)), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &ev);
    // The release completes the click and also clears the edges, so a test that needs them again
    // has to move first.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(x, y), QPointF(x, y),
                   window_->mapToGlobal(QPointF(x, y)), button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &up);
  }
  bool Maximized() const { return window_->windowStates().testFlag(Qt::WindowMaximized); }

  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  FluFrameless* frameless_ = nullptr;
  QQuickItem* bar_ = nullptr;
  QQuickItem* btn_ = nullptr;
  // Far from zero, so that the first press of a test counts as a single one.
  qint64 now_ = 1000000;
};

TEST_F(FramelessTest, CompletionStylesTheWindowAndAddsTheBarHeight) {
  Load();
  EXPECT_TRUE(window_->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window_->width(), 800);
  EXPECT_EQ(window_->height(), 640) << "600 + 40.4 rounded";
  EXPECT_EQ(window_->minimumHeight(), 340) << "300 + 40.4 truncated";
  EXPECT_EQ(window_->maximumHeight(), 940);
  EXPECT_FALSE(window_->flags().testFlag(Qt::WindowStaysOnTopHint));
  // The hint has to follow the property after completion as well, in both directions.
  frameless_->setTopmost(true);
  EXPECT_TRUE(window_->flags().testFlag(Qt::WindowStaysOnTopHint));
  frameless_->setTopmost(false);
  EXPECT_FALSE(window_->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(FramelessTest, DisabledLeavesTheWindowAlone) {
  Load(false, true);
  EXPECT_FALSE(window_->flags().testFlag(Qt::FramelessWindowHint));
  // The bar's height is not added either: 600 stays 600.
  EXPECT_EQ(window_->height(), 600);
  Move(2, 300);
  EXPECT_EQ(frameless_->edges(), 0);
}

// The bands are the positions closer than 8 to a border after rounding. With a window of 800 by
// 640, x = 792 is still inside and 793 is the right edge; y = 632 is inside and 633 the bottom
// edge. So 7.4 rounds to 7 and hits the left band, while 7.5 rounds to 8 and misses it.
TEST_F(FramelessTest, EdgeBandsFollowRoundedPositions) {
  Load();
  // Read from the window, because completion has already added the bar to the height.
  const int w = window_->width();
  const int h = window_->height();
  struct Case {
    qreal x, y;
    int edges;
    Qt::CursorShape cursor;
  } cases[] = {
      {7, 300, Qt::LeftEdge, Qt::SizeHorCursor},
      {8, 300, 0, Qt::ArrowCursor},
      {qreal(w - 8), 300, 0, Qt::ArrowCursor},
      {qreal(w - 7), 300, Qt::RightEdge, Qt::SizeHorCursor},
      {400, 7, Qt::TopEdge, Qt::SizeVerCursor},
      {400, qreal(h - 7), Qt::BottomEdge, Qt::SizeVerCursor},
      {7.4, 300, Qt::LeftEdge, Qt::SizeHorCursor},
      {7.5, 300, 0, Qt::ArrowCursor},
      {2, 2, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
      {qreal(w - 2), qreal(h - 2), Qt::BottomEdge | Qt::RightEdge, Qt::SizeFDiagCursor},
      {qreal(w - 2), 2, Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor},
      {2, qreal(h - 2), Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor},
      // On the inner line of one band and in the band across it: one edge.
      {8, 3, Qt::TopEdge, Qt::SizeVerCursor},
      {qreal(w - 8), 3, Qt::TopEdge, Qt::SizeVerCursor},
      {3, 8, Qt::LeftEdge, Qt::SizeHorCursor},
      {3, qreal(h - 8), Qt::LeftEdge, Qt::SizeHorCursor},
      {qreal(w - 3), qreal(h - 8), Qt::RightEdge, Qt::SizeHorCursor},
      {8, qreal(h - 3), Qt::BottomEdge, Qt::SizeVerCursor},
  };
  // The cases run on one window, each starting from the edges and cursor the one before left
  // behind; the arrow after a resize cursor shows the reset.
  for (const Case& c : cases) {
    Move(c.x, c.y);
    EXPECT_EQ(frameless_->edges(), c.edges) << c.x << "," << c.y;
    EXPECT_EQ(window_->cursor().shape(), c.cursor) << c.x << "," << c.y;
  }
  // Inside again after the inner area only resets once.
  Move(2, 300);
  window_->setCursor(Qt::SizeHorCursor);
  // Going from the left edge to none is the change that sets the arrow.
  Move(400, 300);
  EXPECT_EQ(window_->cursor().shape(), Qt::ArrowCursor);
  // The text cursor is a marker the item does not set itself: as long as it stays, the item has
  // not touched the cursor.
  window_->setCursor(Qt::IBeamCursor);
  Move(401, 300);
  EXPECT_EQ(window_->cursor().shape(), Qt::IBeamCursor) << "no edge change, no cursor change";
  // The inner area's own border lines are inside too.
  for (QPointF p : {QPointF(400, 8), QPointF(8, 300), QPointF(w - 8, 300), QPointF(400, h - 8)}) {
    Move(p.x(), p.y());
    EXPECT_EQ(frameless_->edges(), 0) << p.x() << "," << p.y();
    EXPECT_EQ(window_->cursor().shape(), Qt::IBeamCursor) << p.x() << "," << p.y();
  }
  // A release clears the edges without touching the cursor.
  Move(2, 300);
  // Built by hand because Press would send a press first and start a resize.
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(2, 300), QPointF(2, 300), QPointF(2, 300),
                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window_.get(), &up);
  EXPECT_EQ(frameless_->edges(), 0);
  EXPECT_EQ(window_->cursor().shape(), Qt::SizeHorCursor);
}

// A left press in a band resizes from there and shows the band's cursor; a
// right press in it does nothing.
TEST_F(FramelessTest, OnlyTheLeftButtonResizesFromABand) {
  Load();
  Move(2, 300);
  // The move has already set the resize cursor, so it is overwritten with a marker; what a press
  // does to the cursor then shows.
  window_->setCursor(Qt::IBeamCursor);
  Press(2, 300, Qt::RightButton);
  EXPECT_EQ(window_->cursor().shape(), Qt::IBeamCursor);
  // The release within Press cleared the edges, so the band has to be entered again.
  Move(2, 300);
  window_->setCursor(Qt::IBeamCursor);
  Press(2, 300, Qt::LeftButton);
  EXPECT_EQ(window_->cursor().shape(), Qt::SizeHorCursor);
}

// The title bar's buttons given to the item count as controls from the
// start: quick presses on them never maximise.
TEST_F(FramelessTest, ButtonsGivenAtCompletionDoNotMoveTheWindow) {
  Load();
  // The middles of the three buttons, which cover 600 to 640, 550 to 590 and 500 to 540.
  for (qreal x : {620.0, 570.0, 520.0}) {
    // A full second separates the pairs, so that only the two presses 100 ms apart could count as
    // a double click.
    now_ += 1000;
    Press(x, 20);
    now_ += 100;
    Press(x, 20);
    EXPECT_FALSE(Maximized()) << x;
  }
  now_ += 1000;
  // Same timing, but x = 450 lies left of the buttons, which shows that the buttons and not the
  // timing held the window back above.
  Press(450, 20);
  now_ += 100;
  Press(450, 20);
  EXPECT_TRUE(Maximized()) << "the bar beside the buttons";
}

TEST_F(FramelessTest, FixedSizeOrMaximisedIgnoresMoves) {
  Load(true);
  // The size is pinned after the bar was added, hence 640 and not the 600 of the scene.
  EXPECT_EQ(window_->minimumSize(), QSize(800, 640));
  EXPECT_EQ(window_->maximumSize(), QSize(800, 640));
  Move(2, 300);
  EXPECT_EQ(frameless_->edges(), 0);

  // A fresh window of free size, so that now only the maximised state can suppress the edges.
  Load();
  frameless_->showMaximized();
  ASSERT_TRUE(Maximized());
  Move(2, 300);
  EXPECT_EQ(frameless_->edges(), 0);
}

TEST_F(FramelessTest, DoubleClickOnTheAppBarTogglesMaximised) {
  Load();
  Press(50, 20);  // far from the start of the clock: a move
  EXPECT_FALSE(Maximized());
  now_ += 300;
  Press(50, 20);
  EXPECT_FALSE(Maximized()) << "300 ms apart is not a double click";
  // The limit is exclusive: 300 ms was too long, 299 ms is enough. The interval runs from the
  // previous press, even if that one did not count as a double click.
  now_ += 299;
  Press(50, 20);
  EXPECT_TRUE(Maximized());
  // The press that maximised also starts the next pair, so one more press 200 ms later restores
  // the window.
  now_ += 200;
  Press(50, 20);
  EXPECT_FALSE(Maximized()) << "every press restarts the interval";

  // Presses below the bar or on a registered button do not count.
  frameless_->setHitTestVisible(btn_);
  // Registering the same button twice must do no harm.
  frameless_->setHitTestVisible(btn_);
  now_ += 1000;
  // x = 750 lies within btn, which covers 700 to 800 of the bar.
  Press(750, 20);
  now_ += 100;
  Press(750, 20);
  EXPECT_FALSE(Maximized());
  now_ += 1000;
  Press(400, 300);
  now_ += 100;
  Press(400, 300);
  EXPECT_FALSE(Maximized());
}

// The item only watches: presses on the app bar, in a resize band and in
// the window's body all reach the items under them.
TEST_F(FramelessTest, PressesAndMovesGoOnToTheWindowsItems) {
  // This test needs a scene with a counting MouseArea, so it does not call Load. The members Load
  // fills, other than the window, stay null; Move and Press use the window only.
  QQmlComponent component(engine_.get());
  component.setData(R"(
import QtQuick
import QtQuick.Window
import FluFrameless 1.0
Window {
    width: 400; height: 300; visible: true
    property int presses: 0
    property int moves: 0
    MouseArea { anchors.fill: parent; hoverEnabled: true
        onPressed: presses = presses + 1
        onPositionChanged: moves = moves + 1 }
    Rectangle { id: bar; width: parent.width; height: 30 }
    FluFrameless { appbar: bar }
}
)", QUrl("qrc:/frameless_pass_on.qml"));
  window_.reset(qobject_cast<QQuickWindow*>(component.create()));
  ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
  QCoreApplication::processEvents();
  Move(200, 150);
  Move(210, 160);
  const int moves_inside = window_->property("moves").toInt();
  // At least one and not exactly two: the first move may count as entering the area.
  EXPECT_GE(moves_inside, 1);
  Move(2, 200);
  EXPECT_GT(window_->property("moves").toInt(), moves_inside) << "a move into a band";
  Press(2, 200);  // resize band
  // The counts add up over the three presses, so each must arrive once and not twice.
  EXPECT_EQ(window_->property("presses").toInt(), 1);
  Press(200, 15);  // app bar
  EXPECT_EQ(window_->property("presses").toInt(), 2);
  Press(200, 200);  // body
  EXPECT_EQ(window_->property("presses").toInt(), 3);
}

TEST_F(FramelessTest, ShowSlotsSetTheWindowsVisibility) {
  Load();
  // Between two special states the window returns to normal, so that each one is reached from the
  // windowed state.
  struct Case {
    void (FluFrameless::*slot)();
    QWindow::Visibility visibility;
  } cases[] = {{&FluFrameless::showMaximized, QWindow::Maximized},
               {&FluFrameless::showNormal, QWindow::Windowed},
               {&FluFrameless::showFullScreen, QWindow::FullScreen},
               {&FluFrameless::showNormal, QWindow::Windowed},
               {&FluFrameless::showMinimized, QWindow::Minimized},
               {&FluFrameless::showNormal, QWindow::Windowed}};
  for (const Case& c : cases) {
    (frameless_->*c.slot)();
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->visibility(), c.visibility);
  }
}

TEST_F(FramelessTest, BeginnerGuideBlocksDoubleClickAndResizing) {
  Load();
  bool guide_open = true;
  Rureva::AppServiceHooks::SetBeginnerGuidePopupOpen([&] { return guide_open; });
  // Two presses 100 ms apart on the bar, which would maximise if the guide were closed.
  Press(50, 20);
  now_ += 100;
  Press(50, 20);
  EXPECT_FALSE(Maximized());

  const QSize size = window_->size();
  frameless_->setResizeFlag(false);
  EXPECT_EQ(window_->minimumSize(), size);
  EXPECT_EQ(window_->maximumSize(), size);
  // The second call finds the limits already pinned to the current size. It must not save those as
  // the free limits, or the call with true would not bring back 340 and 940.
  frameless_->setResizeFlag(false);
  frameless_->setResizeFlag(true);
  EXPECT_EQ(window_->minimumHeight(), 340);
  EXPECT_EQ(window_->maximumHeight(), 940);
}

TEST_F(FramelessTest, ColourPickingEndsOnPressesOutsideTheCameraView) {
  Load();
  bool picking = true;
  Rureva::AppServiceHooks::SetManualColorPicking([&] { return picking; }, [&](bool v) { picking = v; });
  // The view spans 100 to 300 and its near corner belongs to it. At x = 99.5 the cursor lands on
  // 99, just outside, and picking ends. Left and right presses are treated alike.
  struct Case {
    qreal x, y;
    Qt::MouseButton button;
    bool still_picking;
  } cases[] = {
      {150, 150, Qt::LeftButton, true},
      {299, 299, Qt::RightButton, true},
      {100, 100, Qt::LeftButton, true},
      {99.5, 100, Qt::LeftButton, false},
      {400, 400, Qt::LeftButton, false},
      {50, 20, Qt::RightButton, false},
  };
  for (const Case& c : cases) {
    // A press outside ends picking, so it is switched on again for each case.
    picking = true;
    Press(c.x, c.y, c.button);
    EXPECT_EQ(picking, c.still_picking) << c.x << "," << c.y;
  }
  // Neither press moves: two quick presses on the bar do not maximise.
  picking = true;
  now_ += 1000;
  Press(50, 20);
  // The first press has ended picking. Without this the second would be an ordinary press and
  // would not show that a press which ends picking is no part of a double click.
  picking = true;
  now_ += 100;
  Press(50, 20);
  EXPECT_FALSE(Maximized());
  // A middle press is handled as without picking: a double click maximises.
  picking = true;
  now_ += 1000;
  Press(50, 20, Qt::MiddleButton);
  now_ += 100;
  Press(50, 20, Qt::MiddleButton);
  EXPECT_TRUE(picking);
  EXPECT_TRUE(Maximized());
}

TEST_F(FramelessTest, FindsChildrenDepthFirstAndCursorContainment) {
  Load();
  QQuickItem* content = window_->contentItem();
  EXPECT_EQ(findChildByObjectName(nullptr, "bar"), nullptr);
  EXPECT_EQ(findChildByObjectName(content, "nothing"), nullptr);
  QQuickItem* camera = findChildByObjectName(content, "defCamera");
  ASSERT_NE(camera, nullptr);
  // The item lies one level deeper than the camera view, so it is found only by descending into
  // children.
  EXPECT_EQ(findChildByObjectName(content, "inner")->parentItem(), camera);

  // The view's far border is 100 + 200 = 300 and still counts; 301 does not. On the near side 100
  // counts and 99 does not.
  QCursor::setPos(window_->mapToGlobal(QPoint(300, 300)));
  EXPECT_TRUE(containsCursorToItem(camera)) << "the far corner is inside";
  QCursor::setPos(window_->mapToGlobal(QPoint(100, 100)));
  EXPECT_TRUE(containsCursorToItem(camera)) << "the near corner is inside";
  QCursor::setPos(window_->mapToGlobal(QPoint(100, 99)));
  EXPECT_FALSE(containsCursorToItem(camera));
  QCursor::setPos(window_->mapToGlobal(QPoint(99, 100)));
  EXPECT_FALSE(containsCursorToItem(camera));
  QCursor::setPos(window_->mapToGlobal(QPoint(301, 300)));
  EXPECT_FALSE(containsCursorToItem(camera));
  // Position alone is not enough: the cursor is put in the middle of the view, but a hidden item
  // contains nothing.
  camera->setVisible(false);
  QCursor::setPos(window_->mapToGlobal(QPoint(150, 150)));
  EXPECT_FALSE(containsCursorToItem(camera));
  EXPECT_FALSE(containsCursorToItem(nullptr));
}

}  // namespace
