// The player window scrolling a script and the script manager window, as
// the application builds them, with screenshots (under Xvfb when it is
// installed).
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "modules/translation/crv_translator.h"
#include "settings/app_settings.h"
#include "teleprompter/teleprompter_controller.h"
#include "teleprompter/teleprompter_manager.h"
#include "teleprompter/teleprompter_text_layout.h"
#include "teleprompter/teleprompter_view_model.h"
#include "teleprompter_test_env.h"
#include "utilities/helper/qml_helper.h"

using Rureva::TeleprompterController;
using Rureva::TeleprompterManager;
using Rureva::TeleprompterTextLayout;
using Rureva::TeleprompterViewModel;

namespace {

QQuickItem* FindTeleprompterItem(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = FindTeleprompterItem(child, name)) return found;
  }
  return nullptr;
}

// The share of sampled pixels that differ from the most common colour.
double TeleprompterBusyness(const QImage& image) {
  std::map<QRgb, int> counts;
  int total = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      ++counts[image.pixel(x, y)];
      ++total;
    }
  }
  int most = 0;
  for (const auto& c : counts) most = std::max(most, c.second);
  return total == 0 ? 0 : 1.0 - double(most) / total;
}

QString SaveTeleprompterShot(const QImage& image, const QString& name) {
  const QString dir = QDir::currentPath() + "/teleprompter_screenshots";
  QDir().mkpath(dir);
  const QString path = dir + "/" + name + ".png";
  image.save(path);
  std::cout << "screenshot (" << (TeleprompterTestsUseXvfb() ? "Xvfb" : "offscreen") << "): " << path.toStdString()
            << std::endl;
  return path;
}

// The application's controller as these windows use it: the available
// area of a window's screen, or, when a test sets one, that area instead
// (a screen of other bounds, or one that reports no area).
class TeleprompterScreenArea : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE QRect screenAvailableGeometryForWindow(QObject* window) {
    if (forced_) return area_;
    auto* quick = qobject_cast<QQuickWindow*>(window);
    return quick != nullptr && quick->screen() != nullptr ? quick->screen()->availableGeometry() : QRect();
  }
  void Force(const QRect& area) {
    forced_ = true;
    area_ = area;
  }
  void Release() { forced_ = false; }

 private:
  bool forced_ = false;
  QRect area_;
};

class TeleprompterWindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // What the application's start-up registers for these windows.
    qmlRegisterSingletonType(QUrl("qrc:/qml/qml/custom/CrvUI.qml"), "CrvUI", 1, 0, "CrvUI");
    qmlRegisterSingletonType(QUrl("qrc:/qml/qml/custom/CustomTranslation.qml"), "CrvTS", 1, 0, "TS");
    qmlRegisterSingletonInstance("Corv.ts", 1, 0, "CorvTS", Rureva::CrvTranslator::GetInstance());
    qmlRegisterSingletonInstance("Rureva", 1, 0, "Settings", Rureva::AppSettings::Singleton());
    qmlRegisterSingletonInstance("Rureva", 1, 0, "QmlHelper", Rureva::QmlHelper::Singleton());
    qmlRegisterSingletonInstance("Rureva", 1, 0, "TeleprompterViewModel", TeleprompterViewModel::Singleton());
    qmlRegisterSingletonInstance("Rureva", 1, 0, "TeleprompterController", TeleprompterController::Singleton());
    qmlRegisterSingletonInstance("Rureva", 1, 0, "TeleprompterTextLayout", TeleprompterTextLayout::Singleton());
    qmlRegisterSingletonInstance("Rureva", 1, 0, "Controller", &screen_area_);
    // One engine for the suite, as the application has one.
    engine_ = new QQmlApplicationEngine();
    QObject::connect(engine_, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const QQmlError& e : warnings) warnings_ += e.toString() + "\n";
    });
    engine_->load(QUrl("qrc:/qml/qml/modules/teleprompter/TeleprompterWindows.qml"));
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }

  void SetUp() override {
    warnings_.clear();
    store_ = TeleprompterManager::Singleton();
    while (store_->hasScripts()) store_->deleteScript(store_->scripts().front().id);
    ASSERT_EQ(engine_->rootObjects().size(), 1) << warnings_.toStdString();
    windows_ = engine_->rootObjects().first();
    player_ = qobject_cast<QQuickWindow*>(windows_->property("player").value<QObject*>());
    manager_ = qobject_cast<QQuickWindow*>(windows_->property("manager").value<QObject*>());
    ASSERT_NE(player_, nullptr);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    screen_area_.Release();
    TeleprompterController::Singleton()->closePlayer();
    QMetaObject::invokeMethod(manager_, "hide");
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.toStdString();
  }

  // A script of 60 numbered lines, more than the player shows at once.
  static QString KeynoteText() {
    QString text;
    for (int i = 1; i <= 60; ++i) text += QString("Line %1 of the keynote script\n").arg(i, 2, 10, QChar('0'));
    return text;
  }
  // Whether the layout holds the 60 lines of the keynote script and the
  // empty line after them.
  static bool KeynoteLaidOut() {
    return TeleprompterWaitUntil([] { return TeleprompterTextLayout::Singleton()->lineCount() >= 61; });
  }
  QQuickItem* Item(QQuickWindow* window, const char* name) {
    return FindTeleprompterItem(window->contentItem(), QString::fromLatin1(name));
  }
  bool Exposed(QQuickWindow* window) {
    return TeleprompterWaitUntil([window] { return window->isVisible() && window->isExposed(); });
  }
  // The player's store of its kept size and place, and the screen area it
  // keeps itself within.
  void PlayerStoreAndArea(QObject** kept, QRect* area) {
    *kept = player_->findChild<QObject*>("teleprompterPlayerSizeStore");
    ASSERT_NE(*kept, nullptr);
    *area = AvailableArea(player_);
    ASSERT_FALSE(area->isNull());
  }
  // Shows the manager and finds one of its items and one of its boxes.
  void OpenManagerWithBox(const char* item, const char* box, QQuickItem** found_item, QObject** found_box) {
    QMetaObject::invokeMethod(windows_, "openFromEntry");
    ASSERT_TRUE(Exposed(manager_));
    *found_item = Item(manager_, item);
    *found_box = manager_->findChild<QObject*>(QString::fromLatin1(box));
    ASSERT_NE(*found_item, nullptr);
    ASSERT_NE(*found_box, nullptr);
  }
  // The screen area a window keeps itself within, as the window reads it.
  static QRect AvailableArea(QQuickWindow* window) {
    QVariant got;
    if (!QMetaObject::invokeMethod(window, "availableArea", Q_RETURN_ARG(QVariant, got))) return QRect();
    return got.toRectF().toRect();
  }

  static QQmlApplicationEngine* engine_;
  static QString warnings_;
  static TeleprompterScreenArea screen_area_;
  TeleprompterManager* store_ = nullptr;
  QObject* windows_ = nullptr;
  QQuickWindow* player_ = nullptr;
  QQuickWindow* manager_ = nullptr;
};

QQmlApplicationEngine* TeleprompterWindowsTest::engine_ = nullptr;
QString TeleprompterWindowsTest::warnings_;
TeleprompterScreenArea TeleprompterWindowsTest::screen_area_;

TEST_F(TeleprompterWindowsTest, ThePlayerScrollsTheScriptPastTheReadingLine) {
  const QString text = KeynoteText();
  const int id = store_->createScript("Keynote", text);
  store_->setCountdownEnabled(false);
  store_->setScrollSpeed(2.5);
  store_->setLoopEnabled(false);
  store_->setGuideLineEnabled(true);
  TeleprompterController* controller = TeleprompterController::Singleton();
  controller->startPaused(id);
  ASSERT_TRUE(Exposed(player_));
  auto* view = Item(player_, "teleprompterTextView");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(KeynoteLaidOut());
  const QImage before = player_->grabWindow();
  SaveTeleprompterShot(before, "player_before");
  EXPECT_DOUBLE_EQ(view->property("contentY").toDouble(), 0.0);

  controller->resume();
  ASSERT_EQ(controller->playState(), TeleprompterController::Playing);
  const double line = TeleprompterTextLayout::Singleton()->lineHeight();
  ASSERT_GT(line, 0);
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return view->property("contentY").toDouble() > 4 * line; }, 60000))
      << view->property("contentY").toDouble();
  const QImage after = player_->grabWindow();
  SaveTeleprompterShot(after, "player_scrolled");
  EXPECT_GT(TeleprompterBusyness(after), 0.02);
  EXPECT_NE(before, after);
  // The line under the reading line is no longer the first one, and the
  // lines drawn are those the layout gives for the view.
  const QVariantList shown = view->property("shownLines").toList();
  ASSERT_FALSE(shown.isEmpty());
  QString under_reading_line;
  for (const QVariant& v : shown) {
    if (v.toMap().value("alpha").toDouble() == 1.0) under_reading_line = v.toMap().value("text").toString();
  }
  EXPECT_TRUE(under_reading_line.startsWith("Line ")) << under_reading_line.toStdString();
  EXPECT_FALSE(under_reading_line.startsWith("Line 01")) << under_reading_line.toStdString();
  // The position shown below the text names that line of the layout,
  // counted from 1, of all its lines.
  {
    auto* position = Item(player_, "teleprompterLinePosition");
    ASSERT_NE(position, nullptr);
    const QString label = position->property("text").toString();
    QList<int> numbers;
    for (auto it = QRegularExpression("\\d+").globalMatch(label); it.hasNext();) numbers.append(it.next().captured().toInt());
    ASSERT_EQ(numbers.size(), 2) << label.toStdString();
    const auto& lines = TeleprompterTextLayout::Singleton()->lines();
    ASSERT_GE(numbers[0], 1) << label.toStdString();
    ASSERT_LE(numbers[0], int(lines.size())) << label.toStdString();
    const auto& named = lines[numbers[0] - 1];
    EXPECT_EQ(text.mid(named.start, named.end - named.start), under_reading_line) << label.toStdString();
    EXPECT_EQ(numbers[1], TeleprompterTextLayout::Singleton()->lineCount()) << label.toStdString();
  }
  EXPECT_GT(controller->elapsedSec(), 0.0);

  // Pausing stops the text where it is.
  QMetaObject::invokeMethod(player_, "togglePlay");
  EXPECT_EQ(controller->playState(), TeleprompterController::Paused);
  const double paused_at = view->property("contentY").toDouble();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(view->property("contentY").toDouble(), paused_at);
}

// Dragging the reading line down scrolls the text down by the same
// distance, so the text under the line stays under it.
TEST_F(TeleprompterWindowsTest, DraggingTheReadingLineScrollsTheTextAlongWithIt) {
  const QString text = KeynoteText();
  const int id = store_->createScript("Keynote", text);
  store_->setCountdownEnabled(false);
  store_->setGuideLineEnabled(true);
  TeleprompterController::Singleton()->startPaused(id);
  ASSERT_TRUE(Exposed(player_));
  auto* view = Item(player_, "teleprompterTextView");
  auto* line = Item(player_, "teleprompterReadingLine");
  ASSERT_NE(view, nullptr);
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(KeynoteLaidOut());
  ASSERT_DOUBLE_EQ(view->property("contentY").toDouble(), 0.0);
  const double offset = view->property("readingLineOffset").toDouble();
  ASSERT_LE(offset + 50, 0.8 * view->height());
  const QPoint start = line->mapToScene(QPointF(line->width() / 2, line->height() / 2)).toPoint();
  QTest::mousePress(player_, Qt::LeftButton, Qt::NoModifier, start);
  for (int dy = 10; dy <= 50; dy += 10) QTest::mouseMove(player_, start + QPoint(0, dy));
  QTest::mouseRelease(player_, Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 50));
  EXPECT_DOUBLE_EQ(view->property("readingLineOffset").toDouble(), offset + 50);
  EXPECT_DOUBLE_EQ(view->property("contentY").toDouble(), 50.0);
}

TEST_F(TeleprompterWindowsTest, ANonLoopingScriptEndsPausedAtTheTopAndPlaysAgainFromThere) {
  const int id = store_->createScript("Short", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight");
  store_->setCountdownEnabled(false);
  store_->setScrollSpeed(2.5);
  store_->setLoopEnabled(false);
  TeleprompterController* controller = TeleprompterController::Singleton();
  controller->start(id);
  ASSERT_EQ(controller->playState(), TeleprompterController::Playing);
  ASSERT_TRUE(Exposed(player_));
  auto* view = Item(player_, "teleprompterTextView");
  ASSERT_NE(view, nullptr);
  double furthest = 0;
  ASSERT_TRUE(TeleprompterWaitUntil(
      [&] {
        furthest = std::max(furthest, view->property("contentY").toDouble());
        return player_->property("playbackEnded").toBool();
      },
      60000));
  EXPECT_GT(furthest, 1.0);
  EXPECT_EQ(controller->playState(), TeleprompterController::Paused);
  EXPECT_DOUBLE_EQ(view->property("contentY").toDouble(), 0.0);
  QMetaObject::invokeMethod(player_, "togglePlay");
  EXPECT_EQ(controller->playState(), TeleprompterController::Playing);
  EXPECT_FALSE(player_->property("playbackEnded").toBool());
}

// Both windows keep to the area the controller gives for their screen; an
// area of no width or no height is none, and the desktop's is taken.
TEST_F(TeleprompterWindowsTest, TheWindowsKeepToTheControllersAreaOrElseTheDesktops) {
  const QRect screen = player_->screen()->availableGeometry();
  ASSERT_GE(screen.width(), 800);
  ASSERT_GE(screen.height(), 700);
  const QRect desktop(0, 0, player_->screen()->virtualSize().width(), player_->screen()->virtualSize().height());
  const QRect inner(screen.x() + 100, screen.y() + 60, 700, 640);
  const struct {
    const char* what;
    QRect given;
    QRect taken;
  } cases[] = {{"an area", inner, inner},
               {"one pixel high", QRect(10, 20, 300, 1), QRect(10, 20, 300, 1)},
               {"one pixel wide", QRect(10, 20, 1, 300), QRect(10, 20, 1, 300)},
               {"no width", QRect(10, 20, 0, 300), desktop},
               {"no height", QRect(10, 20, 300, 0), desktop},
               {"nothing", QRect(), desktop}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_area_.Force(c.given);
    EXPECT_EQ(AvailableArea(player_), c.taken);
    EXPECT_EQ(AvailableArea(manager_), c.taken);
  }
  // The player's first place is the top right of the controller's area.
  const int id = store_->createScript("Notes", "one\ntwo\nthree");
  store_->setCountdownEnabled(false);
  QObject* kept = player_->findChild<QObject*>("teleprompterPlayerSizeStore");
  ASSERT_NE(kept, nullptr);
  kept->setProperty("normalWidth", 0);
  kept->setProperty("normalHeight", 0);
  player_->setProperty("normalX", -1);
  player_->setProperty("normalY", -1);
  screen_area_.Force(inner);
  TeleprompterController::Singleton()->startPaused(id);
  ASSERT_TRUE(Exposed(player_));
  const QRect expected(inner.x() + inner.width() - 330 - 8, inner.y() + 8, 330, 560);
  EXPECT_TRUE(TeleprompterWaitUntil([&] { return player_->geometry() == expected; }))
      << player_->x() << "," << player_->y() << " " << player_->width() << "x" << player_->height();
}

// Up and Down move the text by one line height within its scroll range;
// while playing, the scrolling goes on from there.
TEST_F(TeleprompterWindowsTest, UpAndDownMoveTheTextByOneLine) {
  const QString text = KeynoteText();
  const int id = store_->createScript("Keynote", text);
  store_->setCountdownEnabled(false);
  store_->setScrollSpeed(2.5);
  TeleprompterController* controller = TeleprompterController::Singleton();
  controller->startPaused(id);
  ASSERT_TRUE(Exposed(player_));
  auto* view = Item(player_, "teleprompterTextView");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(KeynoteLaidOut());
  player_->requestActivate();
  const double line = TeleprompterTextLayout::Singleton()->lineHeight();
  ASSERT_GT(line, 0);
  auto y = [&] { return view->property("contentY").toDouble(); };
  ASSERT_DOUBLE_EQ(y(), 0.0);
  QTest::keyClick(player_, Qt::Key_Up);
  EXPECT_DOUBLE_EQ(y(), 0.0) << "above the first line";
  QTest::keyClick(player_, Qt::Key_Down);
  EXPECT_DOUBLE_EQ(y(), line);
  QTest::keyClick(player_, Qt::Key_Down);
  EXPECT_DOUBLE_EQ(y(), 2 * line);
  QTest::keyClick(player_, Qt::Key_Up);
  EXPECT_DOUBLE_EQ(y(), line);
  // Playing, a step down is followed by the scrolling from the new place.
  controller->resume();
  ASSERT_EQ(controller->playState(), TeleprompterController::Playing);
  QTest::keyClick(player_, Qt::Key_Down);
  EXPECT_GE(y(), 2 * line);
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return y() > 2 * line + 1; }, 30000)) << y();
  // During a countdown the keys move nothing.
  controller->pause();
  store_->setCountdownEnabled(true);
  store_->setCountdownSec(3);
  controller->start(id);
  ASSERT_EQ(controller->playState(), TeleprompterController::Countdown);
  const double before = y();
  QTest::keyClick(player_, Qt::Key_Down);
  QTest::keyClick(player_, Qt::Key_Down);
  EXPECT_DOUBLE_EQ(y(), before);
  store_->setCountdownEnabled(false);
}

// Playing on from the end: a looping script goes back to the top and
// scrolls on; one that does not loop ends there, paused at the top.
TEST_F(TeleprompterWindowsTest, PlayingOnFromTheEndLoopsOrEndsThePlayback) {
  const QString text = KeynoteText();
  const int id = store_->createScript("Keynote", text);
  store_->setCountdownEnabled(false);
  store_->setScrollSpeed(2.5);
  TeleprompterController* controller = TeleprompterController::Singleton();
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "looping" : "not looping");
    store_->setLoopEnabled(loop);
    controller->startPaused(id);
    ASSERT_TRUE(Exposed(player_));
    auto* view = Item(player_, "teleprompterTextView");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(KeynoteLaidOut());
    QVariant end;
    ASSERT_TRUE(QMetaObject::invokeMethod(player_, "maxOffset", Q_RETURN_ARG(QVariant, end)));
    ASSERT_GT(end.toDouble(), 100.0);
    view->setProperty("contentY", end.toDouble());
    controller->resume();
    if (loop) {
      EXPECT_EQ(controller->playState(), TeleprompterController::Playing);
      EXPECT_FALSE(player_->property("playbackEnded").toBool());
      EXPECT_LT(view->property("contentY").toDouble(), end.toDouble() / 2);
      EXPECT_TRUE(TeleprompterWaitUntil([&] { return view->property("contentY").toDouble() > 1.0; }, 30000));
    } else {
      EXPECT_EQ(controller->playState(), TeleprompterController::Paused);
      EXPECT_TRUE(player_->property("playbackEnded").toBool());
      EXPECT_DOUBLE_EQ(view->property("contentY").toDouble(), 0.0);
    }
    controller->closePlayer();
    ASSERT_TRUE(TeleprompterWaitUntil([&] { return !player_->isVisible(); }));
  }
  store_->setLoopEnabled(false);
}

// A settings panel opened while playing pauses the playback, and closing
// the panels resumes it; a playback the user paused, or one counting down,
// is left as it is by the panels.
TEST_F(TeleprompterWindowsTest, ASettingsPanelPausesAPlayingScriptUntilThePanelsClose) {
  const int id = store_->createScript("Notes", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten");
  store_->setCountdownEnabled(false);
  store_->setScrollSpeed(0.3);
  store_->setLoopEnabled(true);
  TeleprompterController* controller = TeleprompterController::Singleton();
  controller->start(id);
  ASSERT_TRUE(Exposed(player_));
  ASSERT_EQ(controller->playState(), TeleprompterController::Playing);
  QQuickItem* style = Item(player_, "teleprompterStyleButton");
  QQuickItem* playback = Item(player_, "teleprompterPlaybackButton");
  ASSERT_NE(style, nullptr);
  ASSERT_NE(playback, nullptr);
  auto click = [](QQuickItem* button) { ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked")); };
  click(style);
  EXPECT_EQ(controller->playState(), TeleprompterController::Paused);
  click(playback);  // the other panel instead: still paused
  EXPECT_EQ(controller->playState(), TeleprompterController::Paused);
  click(playback);
  EXPECT_EQ(controller->playState(), TeleprompterController::Playing);

  // Paused by the user, the playback stays paused after the panels.
  QMetaObject::invokeMethod(player_, "togglePlay");
  ASSERT_EQ(controller->playState(), TeleprompterController::Paused);
  click(style);
  click(style);
  EXPECT_EQ(controller->playState(), TeleprompterController::Paused);

  // A countdown is neither paused by a panel nor resumed after it.
  store_->setCountdownEnabled(true);
  store_->setCountdownSec(3);
  controller->start(id);
  ASSERT_EQ(controller->playState(), TeleprompterController::Countdown);
  click(style);
  EXPECT_EQ(controller->playState(), TeleprompterController::Countdown);
  click(style);
  EXPECT_EQ(controller->playState(), TeleprompterController::Countdown);
  store_->setCountdownEnabled(false);
}

// The elapsed time beside the play button: minutes and seconds, hours too
// from one hour on, every field two digits, whole seconds.
TEST_F(TeleprompterWindowsTest, TheElapsedTimeIsMinutesAndSecondsWithHoursFromOneHourOn) {
  const struct {
    double seconds;
    const char* shown;
  } cases[] = {{0, "00:00"},      {9.9, "00:09"},       {10, "00:10"},        {59, "00:59"},
               {61, "01:01"},     {600, "10:00"},       {3599, "59:59"},      {3600, "01:00:00"},
               {3725, "01:02:05"}, {36000, "10:00:00"}, {-5, "00:00"}};
  for (const auto& c : cases) {
    QVariant got;
    ASSERT_TRUE(QMetaObject::invokeMethod(player_, "formatElapsed", Q_RETURN_ARG(QVariant, got),
                                          Q_ARG(QVariant, c.seconds)));
    EXPECT_EQ(got.toString().toStdString(), c.shown) << c.seconds;
  }
}

// Where the player shows: the size kept from the last time, brought within
// the screen's available area and the window's minimum; the last position
// when the window still fits there, else the top right of the area.
TEST_F(TeleprompterWindowsTest, ThePlayerShowsAtItsKeptSizeAndPlaceWithinTheScreen) {
  const int id = store_->createScript("Notes", "one\ntwo\nthree");
  store_->setCountdownEnabled(false);
  TeleprompterController* controller = TeleprompterController::Singleton();
  QObject* kept = nullptr;
  QRect a;
  PlayerStoreAndArea(&kept, &a);
  if (HasFatalFailure()) return;
  ASSERT_GE(a.width(), 500);
  ASSERT_GE(a.height(), 560);
  struct Case {
    const char* what;
    QSize stored;    // the size kept from the last time (0 x 0: none)
    QPoint before;   // where the window was when it was hidden
    bool remembered; // that place is the remembered one
    QRect expected;
  };
  const Case cases[] = {
      {"first show", {0, 0}, {a.x() + 5, a.y() + 5}, false,
       {a.x() + a.width() - 330 - 8, a.y() + 8, 330, 560}},
      {"kept size and place", {400, 520}, {a.x() + 40, a.y() + 30}, true, {a.x() + 40, a.y() + 30, 400, 520}},
      {"place no longer fits", {400, 520}, {a.x() + a.width() - 100, a.y() + 30}, true,
       {a.x() + a.width() - 400 - 8, a.y() + 8, 400, 520}},
      {"place above the area", {400, 520}, {a.x() + 40, a.y() - 20}, true,
       {a.x() + a.width() - 400 - 8, a.y() + 8, 400, 520}},
      {"at the corner of the area", {400, 520}, {a.x(), a.y()}, true, {a.x(), a.y(), 400, 520}},
      {"touching the right and bottom edges", {400, 520}, {a.x() + a.width() - 400, a.y() + a.height() - 520}, true,
       {a.x() + a.width() - 400, a.y() + a.height() - 520, 400, 520}},
      {"place past the bottom", {400, 520}, {a.x() + 40, a.y() + a.height() - 100}, true,
       {a.x() + a.width() - 400 - 8, a.y() + 8, 400, 520}},
      {"below the minimum", {100, 100}, {a.x() + 40, a.y() + 30}, true, {a.x() + 40, a.y() + 30, 296, 500}},
      {"a kept height of one pixel", {400, 1}, {a.x() + 40, a.y() + 30}, true, {a.x() + 40, a.y() + 30, 400, 500}},
      {"a kept width of one pixel", {1, 520}, {a.x() + 40, a.y() + 30}, true, {a.x() + 40, a.y() + 30, 296, 520}},
      {"larger than the screen", {20000, 20000}, {a.x() + 40, a.y() + 30}, true,
       {a.x(), a.y(), a.width(), a.height()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller->closePlayer();
    ASSERT_TRUE(TeleprompterWaitUntil([&] { return !player_->isVisible(); }));
    // The size the window had is the one it shows with when none is kept.
    player_->setWidth(330);
    player_->setHeight(560);
    player_->setPosition(c.before);
    player_->setProperty("normalX", c.remembered ? c.before.x() : -1);
    player_->setProperty("normalY", c.remembered ? c.before.y() : -1);
    kept->setProperty("normalWidth", c.stored.width());
    kept->setProperty("normalHeight", c.stored.height());
    controller->startPaused(id);
    ASSERT_TRUE(Exposed(player_));
    EXPECT_TRUE(TeleprompterWaitUntil([&] { return player_->geometry() == c.expected; }))
        << player_->x() << "," << player_->y() << " " << player_->width() << "x" << player_->height();
  }
  // A window left full screen comes back as a normal window.
  controller->closePlayer();
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return !player_->isVisible(); }));
  player_->setWindowStates(Qt::WindowFullScreen);
  controller->startPaused(id);
  ASSERT_TRUE(Exposed(player_));
  EXPECT_TRUE(TeleprompterWaitUntil([&] { return player_->windowStates() == Qt::WindowNoState; }))
      << player_->windowStates();
}

// The maximise button fills the available area and gives the size and place
// back; so do the edit button and hiding the filled window. Only the
// unfilled size is kept.
TEST_F(TeleprompterWindowsTest, FillingTheScreenIsUndoneByTheButtonOrByHiding) {
  const int id = store_->createScript("Notes", "one\ntwo\nthree");
  store_->setCountdownEnabled(false);
  TeleprompterController* controller = TeleprompterController::Singleton();
  QObject* kept = nullptr;
  QRect a;
  PlayerStoreAndArea(&kept, &a);
  if (HasFatalFailure()) return;
  controller->startPaused(id);
  ASSERT_TRUE(Exposed(player_));
  const QRect normal(a.x() + 30, a.y() + 20, 320, 540);
  player_->setGeometry(normal);
  // The window's own size and place follow once the platform has told it.
  ASSERT_TRUE(TeleprompterWaitUntil([&] {
    return kept->property("normalWidth").toInt() == 320 && kept->property("normalHeight").toInt() == 540 &&
           player_->property("normalX").toInt() == normal.x() && player_->property("normalY").toInt() == normal.y();
  })) << kept->property("normalWidth").toInt() << "x" << kept->property("normalHeight").toInt();
  // Within a pixel of the area counts as filling it: that size is not kept.
  // As wide as the area but shorter is an ordinary size.
  for (const QSize& near : {QSize(a.width(), a.height() - 1), QSize(a.width() - 1, a.height())}) {
    SCOPED_TRACE(near.width());
    player_->setGeometry(QRect(a.topLeft(), near));
    ASSERT_TRUE(TeleprompterWaitUntil([&] { return player_->size() == near; }));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(kept->property("normalWidth").toInt(), 320);
    EXPECT_EQ(kept->property("normalHeight").toInt(), 540);
  }
  player_->setGeometry(a.x(), a.y() + 10, a.width(), 520);
  EXPECT_TRUE(TeleprompterWaitUntil([&] {
    return kept->property("normalWidth").toInt() == a.width() && kept->property("normalHeight").toInt() == 520;
  })) << kept->property("normalWidth").toInt() << "x" << kept->property("normalHeight").toInt();
  player_->setGeometry(normal);
  ASSERT_TRUE(TeleprompterWaitUntil([&] {
    return kept->property("normalWidth").toInt() == 320 && kept->property("normalHeight").toInt() == 540;
  }));
  QQuickItem* fill = Item(player_, "teleprompterFillButton");
  QQuickItem* edit = Item(player_, "teleprompterEditButton");
  ASSERT_NE(fill, nullptr);
  ASSERT_NE(edit, nullptr);
  // Filled once and given back, then moved by hand: the edit button leaves
  // a window that does not fill the area where it is.
  QMetaObject::invokeMethod(fill, "clicked");
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return player_->geometry() == a; }));
  QMetaObject::invokeMethod(fill, "clicked");
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return player_->geometry() == normal; }));
  const QRect moved = normal.translated(40, 30);
  player_->setGeometry(moved);
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return player_->property("normalX").toInt() == moved.x(); }));
  QMetaObject::invokeMethod(edit, "clicked");
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(player_->geometry(), moved);
  player_->setGeometry(normal);
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return player_->property("normalX").toInt() == normal.x(); }));
  enum class Undo { kFillButton, kEditButton, kHiding };
  for (Undo undo : {Undo::kFillButton, Undo::kEditButton, Undo::kHiding}) {
    SCOPED_TRACE(static_cast<int>(undo));
    QMetaObject::invokeMethod(fill, "clicked");
    EXPECT_TRUE(TeleprompterWaitUntil([&] { return player_->geometry() == a; }));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(player_->property("filled").toBool());
    EXPECT_EQ(kept->property("normalWidth").toInt(), 320);
    EXPECT_EQ(kept->property("normalHeight").toInt(), 540);
    if (undo == Undo::kHiding) {
      controller->closePlayer();
      ASSERT_TRUE(TeleprompterWaitUntil([&] { return !player_->isVisible(); }));
    } else {
      QMetaObject::invokeMethod(undo == Undo::kFillButton ? fill : edit, "clicked");
    }
    EXPECT_TRUE(TeleprompterWaitUntil([&] { return !player_->property("filled").toBool(); }));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(TeleprompterWaitUntil([&] { return player_->geometry() == normal; }))
        << player_->x() << "," << player_->y() << " " << player_->width() << "x" << player_->height();
  }
}

// The manager comes up centred on the main window, never at a negative
// place; a window already shown keeps its place; its top edge never goes
// below the available area.
TEST_F(TeleprompterWindowsTest, TheManagerComesUpCentredOnTheMainWindow) {
  store_->createScript("Notes", "one");
  QQuickWindow main;
  windows_->setProperty("mainWindow", QVariant::fromValue<QObject*>(&main));
  struct Case {
    QRect main;
    QPoint expected;
  };
  const Case cases[] = {
      {{100, 50, 1200, 800}, {280, 150}},
      {{300, 200, 400, 300}, {80, 50}},
      {{0, 0, 600, 400}, {0, 0}},
      {{500, 10, 300, 900}, {230, 160}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.x());
    manager_->hide();
    main.setGeometry(c.main);
    QMetaObject::invokeMethod(windows_, "openFromEntry");
    ASSERT_TRUE(Exposed(manager_));
    EXPECT_TRUE(TeleprompterWaitUntil([&] { return manager_->position() == c.expected; }))
        << manager_->x() << "," << manager_->y();
    // Whatever the main window's size, the manager keeps its own fixed one.
    EXPECT_EQ(manager_->size(), QSize(840, 600));
    EXPECT_EQ(manager_->minimumSize(), QSize(840, 600));
    EXPECT_EQ(manager_->maximumSize(), QSize(840, 600));
  }
  // Shown already: brought to the front where it is.
  main.setGeometry(100, 50, 1200, 800);
  QMetaObject::invokeMethod(manager_, "showAndActivate");
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(manager_->position(), cases[3].expected);

  const QRect a = AvailableArea(manager_);
  ASSERT_FALSE(a.isNull());
  manager_->setY(a.y() + a.height() + 50);
  EXPECT_TRUE(TeleprompterWaitUntil([&] { return manager_->y() == a.y() + a.height(); })) << manager_->y();
  manager_->setY(a.y() + a.height() - 10);
  EXPECT_TRUE(TeleprompterWaitUntil([&] { return manager_->y() == a.y() + a.height() - 10; })) << manager_->y();
  // On a screen below another one the manager moves freely over that
  // screen and stops only at its bottom edge.
  const QRect lower(0, 900, 1920, 1080);
  screen_area_.Force(lower);
  manager_->setY(1500);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(manager_->y(), 1500);
  manager_->setY(2100);
  EXPECT_TRUE(TeleprompterWaitUntil([&] { return manager_->y() == lower.bottom() + 1; })) << manager_->y();
  screen_area_.Release();
  // A minimised manager is only restored.
  manager_->showMinimized();
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return manager_->windowStates() & Qt::WindowMinimized; }));
  QMetaObject::invokeMethod(windows_, "openFromEntry");
  EXPECT_TRUE(TeleprompterWaitUntil([&] { return !(manager_->windowStates() & Qt::WindowMinimized); }))
      << manager_->windowStates();
  manager_->hide();
  windows_->setProperty("mainWindow", QVariant::fromValue<QObject*>(nullptr));
}

// Every child of a box's content lies within the box's content area.
void ExpectWithinContent(QObject* box) {
  auto* content = box->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  const double room = box->property("availableWidth").toDouble();
  EXPECT_GT(room, 0);
  for (QQuickItem* child : content->childItems()) {
    const QRectF r = child->mapRectToItem(content, QRectF(0, 0, child->width(), child->height()));
    EXPECT_GE(r.left(), 0) << child->metaObject()->className();
    EXPECT_LE(r.right(), room) << child->metaObject()->className() << " " << r.width() << " in " << room;
  }
}

// Deleting a script asks first, in a box titled with the question and a
// confirm button in the error colour; only confirming deletes, and it
// deletes the script the row named.
TEST_F(TeleprompterWindowsTest, DeletingAScriptAsksFirstAndDeletesOnlyThatScript) {
  const int kept = store_->createScript("Agenda", "first");
  const int doomed = store_->createScript(QString(48, QChar('W')), "second");
  QQuickItem* list = nullptr;
  QObject* box = nullptr;
  OpenManagerWithBox("teleprompterScriptList", "teleprompterDeleteConfirm", &list, &box);
  if (HasFatalFailure()) return;
  auto text = [&](const char* key) {
    QVariant got;
    EXPECT_TRUE(QMetaObject::invokeMethod(manager_, "tr", Q_RETURN_ARG(QVariant, got), Q_ARG(QVariant, QString(key))));
    return got.toString();
  };
  auto has = [&](int id) {
    const auto& all = store_->scripts();
    return std::any_of(all.begin(), all.end(), [id](const auto& s) { return s.id == id; });
  };
  const QString doomed_title(48, QChar('W'));
  auto* theme = engine_->singletonInstance<QObject*>(qmlTypeId("CrvUI", 1, 0, "CrvUI"));
  ASSERT_NE(theme, nullptr);
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
    ASSERT_TRUE(QMetaObject::invokeMethod(list, "deleteRequested", Q_ARG(int, doomed),
                                          Q_ARG(QString, doomed_title)));
    ASSERT_TRUE(TeleprompterWaitUntil([&] { return box->property("opened").toBool(); }));
    auto* content = box->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(content, nullptr);
    ASSERT_FALSE(content->childItems().isEmpty());
    EXPECT_EQ(content->childItems().first()->property("text").toString(), text("delete_script"));
    QQuickItem* yes = FindTeleprompterItem(content, "teleprompterDeleteConfirmButton");
    ASSERT_NE(yes, nullptr);
    EXPECT_EQ(yes->property("text").toString(), text("delete_preset"));
    auto* face = yes->property("background").value<QQuickItem*>();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->property("color").value<QColor>(), theme->property("dangerColor").value<QColor>());
    ExpectWithinContent(box);
    QQuickItem* row = yes->parentItem();
    ASSERT_NE(row, nullptr);
    EXPECT_LE(row->width(), box->property("availableWidth").toDouble());
    QQuickItem* no = row->childItems().first();
    ASSERT_NE(no, yes);
    QMetaObject::invokeMethod(confirm ? yes : no, "clicked");
    EXPECT_TRUE(TeleprompterWaitUntil([&] { return !box->property("visible").toBool(); }));
    EXPECT_EQ(has(doomed), !confirm);
    EXPECT_TRUE(has(kept));
  }
}

// An import error comes in a box with the error's text, wrapped within the
// box, and a button that closes it.
TEST_F(TeleprompterWindowsTest, AnImportErrorIsShownInABoxUntilItIsDismissed) {
  store_->createScript("Notes", "Some words.");
  QQuickItem* editor = nullptr;
  QObject* box = nullptr;
  OpenManagerWithBox("teleprompterScriptEditor", "teleprompterImportError", &editor, &box);
  if (HasFatalFailure()) return;
  const QString message = QString("The file could not be read because ").repeated(6);
  ASSERT_TRUE(QMetaObject::invokeMethod(editor, "errorRequested", Q_ARG(QString, message)));
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return box->property("opened").toBool(); }));
  auto* content = box->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  ASSERT_EQ(content->childItems().size(), 2);
  QQuickItem* shown = content->childItems().at(0);
  QQuickItem* button = content->childItems().at(1);
  EXPECT_EQ(shown->property("text").toString(), message);
  EXPECT_GT(shown->property("lineCount").toInt(), 1);
  ExpectWithinContent(box);
  QVariant got_it;
  ASSERT_TRUE(QMetaObject::invokeMethod(manager_, "tr", Q_RETURN_ARG(QVariant, got_it),
                                        Q_ARG(QVariant, QString("pop_got_it"))));
  EXPECT_EQ(button->property("text").toString(), got_it.toString());
  QMetaObject::invokeMethod(button, "clicked");
  EXPECT_TRUE(TeleprompterWaitUntil([&] { return !box->property("visible").toBool(); }));
}

// A title at its longest refuses the next character with a short note that
// shows its whole text inside the window and goes away by itself.
TEST_F(TeleprompterWindowsTest, ATitleAtItsLongestRefusesMoreWithANote) {
  const QString longest(50, QChar('t'));
  store_->createScript(longest, "Some words.");
  QMetaObject::invokeMethod(windows_, "openFromEntry");
  ASSERT_TRUE(Exposed(manager_));
  auto* title = Item(manager_, "teleprompterTitleField");
  auto* toast = Item(manager_, "teleprompterToast");
  ASSERT_NE(title, nullptr);
  ASSERT_NE(toast, nullptr);
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return title->property("text").toString() == longest; }));
  title->forceActiveFocus();
  manager_->requestActivate();
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return title->hasActiveFocus(); }));
  QMetaObject::invokeMethod(title, "deselect");
  QTest::keyClick(manager_, Qt::Key_End);
  ASSERT_FALSE(toast->isVisible());
  QTest::keyClick(manager_, 'x');
  EXPECT_EQ(title->property("text").toString(), longest);
  ASSERT_TRUE(toast->isVisible());
  QVariant expected;
  ASSERT_TRUE(QMetaObject::invokeMethod(manager_, "tr", Q_RETURN_ARG(QVariant, expected),
                                        Q_ARG(QVariant, QString("ach_max_title_chars"))));
  EXPECT_EQ(toast->property("text").toString(), expected.toString());
  QQuickItem* label = nullptr;
  for (QQuickItem* child : toast->childItems()) {
    if (child->property("text").toString() == expected.toString()) label = child;
  }
  ASSERT_NE(label, nullptr);
  EXPECT_GE(toast->width(), label->implicitWidth());
  EXPECT_GE(toast->height(), label->implicitHeight());
  const QRectF shown = toast->mapRectToScene(QRectF(0, 0, toast->width(), toast->height()));
  EXPECT_TRUE(QRectF(0, 0, manager_->width(), manager_->height()).contains(shown))
      << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
  EXPECT_TRUE(TeleprompterWaitUntil([&] { return !toast->isVisible(); }, 10000));
}

// The store's limit notes reach the user at most once in 1200 ms, with the
// suffix for an import or a paste.
TEST_F(TeleprompterWindowsTest, LimitNotesComeAtMostOnceIn1200Milliseconds) {
  store_->createScript("Notes", "Some words.");
  QMetaObject::invokeMethod(windows_, "openFromEntry");
  ASSERT_TRUE(Exposed(manager_));
  QQuickItem* editor = Item(manager_, "teleprompterScriptEditor");
  ASSERT_NE(editor, nullptr);
  QSignalSpy toasts(editor, SIGNAL(toastRequested(QString)));
  auto text = [&](const char* key) {
    QVariant got;
    EXPECT_TRUE(QMetaObject::invokeMethod(manager_, "tr", Q_RETURN_ARG(QVariant, got), Q_ARG(QVariant, QString(key))));
    return got.toString();
  };
  TeleprompterViewModel* model = TeleprompterViewModel::Singleton();
  emit model->scriptContentLimitReached(TeleprompterViewModel::ContentSourcePaste);
  emit model->scriptContentLimitReached(TeleprompterViewModel::ContentSourceManualInput);
  ASSERT_EQ(toasts.count(), 1);
  EXPECT_EQ(toasts.at(0).at(0).toString(), text("ach_support_input_chars_with_suffix"));
  QTest::qWait(1300);
  emit model->scriptContentLimitReached(TeleprompterViewModel::ContentSourceManualInput);
  ASSERT_EQ(toasts.count(), 2);
  EXPECT_EQ(toasts.at(1).at(0).toString(), text("ach_support_input_chars"));
  QTest::qWait(1300);
  emit model->scriptContentLimitReached(TeleprompterViewModel::ContentSourceImport);
  ASSERT_EQ(toasts.count(), 3);
  EXPECT_EQ(toasts.at(2).at(0).toString(), text("ach_support_input_chars_with_suffix"));
}

// A paste that overflows the limit loses what lies just before the cursor,
// so that exactly the limit is kept, and says so with the paste's note; a
// paste that just reaches the limit is kept whole without a note.
TEST_F(TeleprompterWindowsTest, APasteOverTheLimitKeepsTheLimitAndNotesThePaste) {
  const QString line = QString(99, QChar('a')) + "\n";
  const QString start = line.repeated(990);
  ASSERT_EQ(start.size(), 99000);
  struct Case {
    const char* what;
    int cursor;
    int pasted;
    QString kept;
    int cursor_after;
    bool note;
  };
  const Case cases[] = {
      {"over, at the end", 99000, 2000, start + QString(1000, QChar('b')), 100000, true},
      {"over, in the middle", 50000, 2000, start.left(50000) + QString(1000, QChar('b')) + start.mid(50000), 51000,
       true},
      {"just reaching", 99000, 1000, start + QString(1000, QChar('b')), 100000, false},
  };
  QVariant suffix;
  ASSERT_TRUE(QMetaObject::invokeMethod(manager_, "tr", Q_RETURN_ARG(QVariant, suffix),
                                        Q_ARG(QVariant, QString("ach_support_input_chars_with_suffix"))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int id = store_->createScript("Long", start);
    QMetaObject::invokeMethod(windows_, "openFromEntry");
    ASSERT_TRUE(Exposed(manager_));
    QQuickItem* editor = Item(manager_, "teleprompterScriptEditor");
    auto* content = Item(manager_, "teleprompterContentArea");
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(TeleprompterWaitUntil([&] { return content->property("length").toInt() == 99000; }));
    editor->setProperty("lastLimitToastMs", 0);
    QSignalSpy toasts(editor, SIGNAL(toastRequested(QString)));
    content->forceActiveFocus();
    manager_->requestActivate();
    ASSERT_TRUE(TeleprompterWaitUntil([&] { return content->hasActiveFocus(); }));
    content->setProperty("cursorPosition", c.cursor);
    QGuiApplication::clipboard()->setText(QString(c.pasted, QChar('b')));
    QTest::keySequence(manager_, QKeySequence::Paste);
    ASSERT_TRUE(TeleprompterWaitUntil([&] { return store_->scriptById(id)->content != start; }, 5000));
    EXPECT_EQ(content->property("text").toString().size(), c.kept.size());
    EXPECT_TRUE(content->property("text").toString() == c.kept);
    EXPECT_TRUE(store_->scriptById(id)->content == c.kept) << store_->scriptById(id)->content.size();
    EXPECT_EQ(content->property("cursorPosition").toInt(), c.cursor_after);
    ASSERT_EQ(toasts.count(), c.note ? 1 : 0);
    if (c.note) EXPECT_EQ(toasts.at(0).at(0).toString(), suffix.toString());
    // The line under the title: the time of the last change and the count,
    // in the error colour at the limit.
    auto* meta = Item(manager_, "teleprompterMeta");
    ASSERT_NE(meta, nullptr);
    QVariant words;
    ASSERT_TRUE(QMetaObject::invokeMethod(manager_, "tr", Q_RETURN_ARG(QVariant, words),
                                          Q_ARG(QVariant, QString("%1words"))));
    TeleprompterViewModel* model = TeleprompterViewModel::Singleton();
    ASSERT_TRUE(TeleprompterWaitUntil([&] { return model->currentScriptWordCount() == 100000; }));
    EXPECT_EQ(meta->property("text").toString(),
              model->formatTimestamp(store_->scriptById(id)->updatedAt) + "   " +
                  words.toString().replace("%1", "100000"));
    auto* theme = engine_->singletonInstance<QObject*>(qmlTypeId("CrvUI", 1, 0, "CrvUI"));
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(meta->property("color").value<QColor>(), theme->property("dangerColor").value<QColor>());
    manager_->hide();
  }
}

// Text is saved once, 400 ms after the last keystroke; a paste shortcut
// marks it pasted even when it adds one character, typing marks it typed.
TEST_F(TeleprompterWindowsTest, TextIsSavedAPauseAfterTheLastKeyAndMarkedPastedOrTyped) {
  QSignalSpy completed(store_, &TeleprompterManager::scriptCreationCompleted);
  struct Case {
    const char* what;
    std::function<void(QQuickWindow*)> keys;
    QString text;
    bool paste;
  };
  const Case cases[] = {
      // Two characters typed 250 ms apart, the second with Shift.
      {"typed", [](QQuickWindow* w) { QTest::keyClick(w, 'w');
                                      QTest::qWait(250);
                                      QTest::keyClick(w, 'T', Qt::ShiftModifier); }, "wT", false},
      {"pasted with the paste key", [](QQuickWindow* w) {
         QGuiApplication::clipboard()->setText("P");
         QTest::keySequence(w, QKeySequence::Paste); }, "P", true},
      {"pasted with Shift+Insert", [](QQuickWindow* w) {
         QGuiApplication::clipboard()->setText("I");
         QTest::keyClick(w, Qt::Key_Insert, Qt::ShiftModifier); }, "I", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool paste = c.paste;
    const int id = store_->createScript(c.what, "");
    QMetaObject::invokeMethod(windows_, "openFromEntry");
    ASSERT_TRUE(Exposed(manager_));
    auto* content = Item(manager_, "teleprompterContentArea");
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(TeleprompterWaitUntil([&] { return store_->currentScriptId() == id && content->property("text").toString().isEmpty(); }));
    content->forceActiveFocus();
    manager_->requestActivate();
    ASSERT_TRUE(TeleprompterWaitUntil([&] { return content->hasActiveFocus(); }));
    QSignalSpy updated(store_, &TeleprompterManager::scriptUpdated);
    c.keys(manager_);
    QElapsedTimer since_key;
    since_key.start();
    ASSERT_EQ(content->property("text").toString(), c.text);
    QTest::qWait(300);
    EXPECT_EQ(updated.count(), 0) << since_key.elapsed();
    EXPECT_TRUE(store_->scriptById(id)->content.isEmpty());
    ASSERT_TRUE(TeleprompterWaitUntil([&] { return !store_->scriptById(id)->content.isEmpty(); }, 2000));
    EXPECT_GE(since_key.elapsed(), 390);
    EXPECT_EQ(store_->scriptById(id)->content, c.text);
    QTest::qWait(200);
    EXPECT_EQ(updated.count(), 1);
    ASSERT_FALSE(completed.isEmpty());
    EXPECT_EQ(completed.last().at(0).toInt(), id);
    EXPECT_EQ(completed.last().at(1).toInt(),
              int(paste ? TeleprompterManager::SourcePaste : TeleprompterManager::SourceManualInput));
    manager_->hide();
  }
}

// An import asked for while one waits to start is refused; one cancelled
// before it started leaves the script as it was.
TEST_F(TeleprompterWindowsTest, ASecondImportIsRefusedAndOneCancelledBeforeItsStartDoesNothing) {
  const QString folder = QDir::currentPath() + "/teleprompter_import_files";
  QDir().mkpath(folder);
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(folder + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return QUrl::fromLocalFile(f.fileName()).toString();
  };
  const QString first = write("first.txt", "The first file's words.");
  const QString second = write("second.txt", "The second file's words.");
  const int id = store_->createScript("Notes", "");
  QMetaObject::invokeMethod(windows_, "openFromEntry");
  ASSERT_TRUE(Exposed(manager_));
  QQuickItem* editor = Item(manager_, "teleprompterScriptEditor");
  ASSERT_NE(editor, nullptr);
  // Cancelled before it started: nothing reaches the store.
  ASSERT_TRUE(QMetaObject::invokeMethod(editor, "beginImport", Q_ARG(QVariant, first)));
  ASSERT_TRUE(QMetaObject::invokeMethod(editor, "cancelImport"));
  QTest::qWait(500);
  EXPECT_EQ(store_->scriptById(id)->content, "");
  EXPECT_FALSE(editor->property("importBusy").toBool());
  // Two asked for at once: the first is imported, the second refused.
  ASSERT_TRUE(QMetaObject::invokeMethod(editor, "beginImport", Q_ARG(QVariant, first)));
  EXPECT_TRUE(editor->property("importBusy").toBool());
  ASSERT_TRUE(QMetaObject::invokeMethod(editor, "beginImport", Q_ARG(QVariant, second)));
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return store_->scriptById(id)->content == "The first file's words."; }))
      << store_->scriptById(id)->content.toStdString();
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return !editor->property("importBusy").toBool(); }));
  QTest::qWait(500);
  EXPECT_EQ(store_->scriptById(id)->content, "The first file's words.");
  QDir(folder).removeRecursively();
}

// The title typed is saved; a title left blank shows the one the store
// kept, while one the store trims stays as typed.
TEST_F(TeleprompterWindowsTest, TypedTitlesAreSavedAndABlankOneShowsTheStoredTitle) {
  const int id = store_->createScript("Quarterly review", "Some words.");
  QMetaObject::invokeMethod(windows_, "openFromEntry");
  ASSERT_TRUE(Exposed(manager_));
  auto* title = Item(manager_, "teleprompterTitleField");
  ASSERT_NE(title, nullptr);
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return title->property("text").toString() == "Quarterly review"; }));
  title->forceActiveFocus();
  manager_->requestActivate();
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return title->hasActiveFocus(); }));
  auto retype = [&](const QString& text) {
    QMetaObject::invokeMethod(title, "selectAll");
    QTest::keyClick(manager_, Qt::Key_Backspace);
    for (const QChar c : text) QTest::keyClick(manager_, c.toLatin1());
    QTest::keyClick(manager_, Qt::Key_Return);
  };
  retype("  Budget  ");
  EXPECT_EQ(store_->scriptById(id)->title, "Budget");
  EXPECT_EQ(title->property("text").toString(), "  Budget  ");
  retype("");
  EXPECT_FALSE(store_->scriptById(id)->title.trimmed().isEmpty());
  EXPECT_EQ(title->property("text").toString(), store_->scriptById(id)->title);
}

// Text typed into one script and not yet saved goes to that script when
// another is chosen; the script shown follows the store while the area is
// not being typed in.
TEST_F(TeleprompterWindowsTest, PendingTextGoesToItsOwnScriptAndTheAreaFollowsTheStore) {
  const int first = store_->createScript("First", "");
  const int second = store_->createScript("Second", "Second words.");
  ASSERT_TRUE(store_->selectScript(first));
  QMetaObject::invokeMethod(windows_, "openFromEntry");
  ASSERT_TRUE(Exposed(manager_));
  auto* content = Item(manager_, "teleprompterContentArea");
  ASSERT_NE(content, nullptr);
  content->forceActiveFocus();
  manager_->requestActivate();
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return content->hasActiveFocus(); }));
  for (char c : std::string("Draft")) QTest::keyClick(manager_, c);
  ASSERT_TRUE(store_->selectScript(second));
  EXPECT_EQ(store_->scriptById(first)->content, "Draft");
  EXPECT_EQ(store_->scriptById(second)->content, "Second words.");
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return content->property("text").toString() == "Second words."; }));
  // Changed in the store while nobody types in the area: the area shows it.
  auto* title = Item(manager_, "teleprompterTitleField");
  ASSERT_NE(title, nullptr);
  title->forceActiveFocus();
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return !content->hasActiveFocus(); }));
  store_->updateScriptContent(second, "Words from elsewhere.", TeleprompterViewModel::ContentSourceImport);
  EXPECT_TRUE(TeleprompterWaitUntil([&] { return content->property("text").toString() == "Words from elsewhere."; }))
      << content->property("text").toString().toStdString();
  // An import that cannot start says so.
  QSignalSpy errors(Item(manager_, "teleprompterScriptEditor"), SIGNAL(errorRequested(QString)));
  ASSERT_TRUE(QMetaObject::invokeMethod(Item(manager_, "teleprompterScriptEditor"), "beginImport",
                                        Q_ARG(QVariant, QString(" "))));
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return errors.count() == 1; }));
  QVariant expected;
  ASSERT_TRUE(QMetaObject::invokeMethod(manager_, "tr", Q_RETURN_ARG(QVariant, expected),
                                        Q_ARG(QVariant, QString("teleprompter_import_error_unknown"))));
  EXPECT_EQ(errors.at(0).at(0).toString(), expected.toString());
}

TEST_F(TeleprompterWindowsTest, TheScriptManagerListsScriptsAndSavesWhatIsTyped) {
  TeleprompterReports reports;
  const int first = store_->createScript("Opening remarks", "Welcome to the show.");
  const int second = store_->createScript("Product demo", "");
  QMetaObject::invokeMethod(windows_, "openFromEntry");
  ASSERT_TRUE(Exposed(manager_));
  EXPECT_EQ(reports.Of("ReportClickTeleprompterEvent").size(), 1u);
  auto* rows = Item(manager_, "teleprompterScriptRows");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->property("count").toInt(), 2);
  auto* title = Item(manager_, "teleprompterTitleField");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), "Product demo");
  // An empty script offers the drop zone and no start button.
  EXPECT_TRUE(Item(manager_, "teleprompterDropZone")->isVisible());
  EXPECT_FALSE(Item(manager_, "teleprompterStartButton")->isVisible());

  auto* content = Item(manager_, "teleprompterContentArea");
  ASSERT_NE(content, nullptr);
  content->forceActiveFocus();
  manager_->requestActivate();
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return content->hasActiveFocus(); }));
  for (char c : std::string("Hello there")) QTest::keyClick(manager_, c);
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return store_->scriptById(second)->content == "Hello there"; }))
      << store_->scriptById(second)->content.toStdString();
  EXPECT_TRUE(TeleprompterWaitUntil([&] { return Item(manager_, "teleprompterStartButton")->isVisible(); }));

  ASSERT_TRUE(store_->selectScript(first));
  ASSERT_TRUE(TeleprompterWaitUntil([&] { return title->property("text").toString() == "Opening remarks"; }));
  EXPECT_EQ(content->property("text").toString(), "Welcome to the show.");
  const QImage shot = manager_->grabWindow();
  SaveTeleprompterShot(shot, "script_manager");
  EXPECT_EQ(shot.size(), QSize(840, 600) * manager_->devicePixelRatio());
  EXPECT_GT(TeleprompterBusyness(shot), 0.02);

  // Hiding the window saves at once.
  QFile::remove(store_->StoragePath());
  ASSERT_TRUE(manager_->isVisible());
  manager_->hide();
  EXPECT_TRUE(TeleprompterWaitUntil([this] { return QFile::exists(store_->StoragePath()); }));
}

}  // namespace

#include "teleprompter_windows_test.moc"
