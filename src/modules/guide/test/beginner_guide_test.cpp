/*
 * Checks the guide's stored rectangles, index handling and notifications using plain QQuickItems
 * without a window. The fixture nests the controls in a container shifted by (10, 20), and
 * ItemAt() takes root coordinates and undoes that shift, so the expected values can be read
 * directly in root coordinates. Each test has its own guide and sets the root item itself, because
 * what happens without one is tested too.
 */
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtTest/QSignalSpy>

#include <memory>
#include <string>

#include "modules/guide/beginner_guide.h"

namespace {

void EnsureGuideApp() {
  static int argc = 1;
  static char name[] = "guide_test";
  static char* argv[] = {name, nullptr};
  // Quick items need a QGuiApplication, not merely a core one. It is created once and lives until
  // the process ends.
  if (QCoreApplication::instance() == nullptr) new QGuiApplication(argc, argv);
}

int CountOccurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes one character after each match, so overlapping matches would be counted as
  // well.
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

class GuideTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureGuideApp();
    root_ = std::make_unique<QQuickItem>();
    // The controls sit inside a shifted container so that mapping into the
    // root's coordinates matters.
    container_ = new QQuickItem(root_.get());
    container_->setParentItem(root_.get());
    container_->setPosition(QPointF(10, 20));
  }

  QQuickItem* ItemAt(qreal x_in_root, qreal y_in_root, const char* name = "control") {
    auto* item = new QQuickItem(container_);
    item->setParentItem(container_);
    item->setObjectName(name);
    // Takes off the container's offset: a control wanted at (100, 200) is placed at (90, 180)
    // inside it.
    item->setPosition(QPointF(x_in_root - 10, y_in_root - 20));
    return item;
  }

  std::unique_ptr<QQuickItem> root_;
  QQuickItem* container_ = nullptr;
  Rureva::BeginnerGuide guide_;
};

TEST_F(GuideTest, StepRectanglesAreMappedAdjustedAndTruncated) {
  guide_.addRootItem(root_.get());
  struct Case {
    int idx;
    qreal x, y;
    int w, h;
    bool veyra;
    QRect expected;
  } cases[] = {
      {1, 100, 200, 300, 60, false, QRect(95, 190, 300, 60)},
      {2, 12.9, 40.2, 110, 84, false, QRect(12, 4, 110, 84)},
      {3, 7.7, 8.2, 50, 40, false, QRect(7, 8, 50, 40)},
      {5, 30, 500, 248, 284, false, QRect(30, 380, 248, 284)},
      {6, 30, 500, 248, 284, true, QRect(30, 500, 248, 284)},
  };
  for (const Case& c : cases) {
    // Everything is registered before anything is read, so a step that overwrote another would
    // show up below.
    guide_.addFocusItem(c.idx, ItemAt(c.x, c.y), c.w, c.h, c.veyra);
  }
  for (const Case& c : cases) {
    guide_.setGuideIndex(c.idx);
    EXPECT_EQ(guide_.focusItem(), c.expected) << "step " << c.idx;
    // QRect::right() is left + width - 1: for step 1 that is 95 + 300 - 1 = 394.
    EXPECT_EQ(guide_.focusItem().right(), c.expected.left() + c.w - 1);
  }
  // Step 5 with the camera flag keeps its place.
  guide_.clearMap();
  // Without the flag this step would move up by 120 to 380. The map has to be cleared first, as
  // step 5 is already taken.
  guide_.addFocusItem(5, ItemAt(30, 500), 248, 284, true);
  guide_.setGuideIndex(5);
  EXPECT_EQ(guide_.focusItem().top(), 500);
}

TEST_F(GuideTest, FirstRegistrationWinsUntilCleared) {
  guide_.addRootItem(root_.get());
  guide_.addFocusItem(3, ItemAt(10, 10), 20, 20);
  // Ignored because step 3 is taken; the rectangle stays at (10, 10).
  guide_.addFocusItem(3, ItemAt(50, 50), 20, 20);
  guide_.setGuideIndex(3);
  EXPECT_EQ(guide_.focusItem().topLeft(), QPoint(10, 10));
  guide_.clearMap();
  EXPECT_EQ(guide_.focusItem(), QRect());
  EXPECT_EQ(guide_.guideIndex(), 3) << "clearing keeps the index";
  guide_.addFocusItem(3, ItemAt(50, 50), 20, 20);
  EXPECT_EQ(guide_.focusItem().topLeft(), QPoint(50, 50));
}

TEST_F(GuideTest, RegistrationsWithoutRootOrQuickItemAreDropped) {
  // No root is set yet, so there is nothing to measure against and both registrations are dropped,
  // not postponed.
  guide_.addFocusItem(1, ItemAt(10, 10), 20, 20);
  guide_.addSettingFocus(ItemAt(10, 10), 20, 20);
  guide_.addRootItem(root_.get());
  guide_.setGuideIndex(1);
  EXPECT_EQ(guide_.focusItem(), QRect()) << "a later root does not recover a dropped step";
  guide_.setSettingsIndex(0);
  EXPECT_EQ(guide_.settingFocusItem(), QRect());

  // A plain QObject passes the null check but fails the cast to QQuickItem.
  QObject plain;
  guide_.addFocusItem(2, &plain, 5, 5);
  guide_.addFocusItem(2, nullptr, 5, 5);
  guide_.setGuideIndex(2);
  EXPECT_EQ(guide_.focusItem(), QRect());
  // A step that was refused as non-visual is still free for a real item.
  guide_.addFocusItem(2, ItemAt(40, 80), 5, 5);
  // Step 2 is raised by 36, so y goes from 80 to 44.
  EXPECT_EQ(guide_.focusItem(), QRect(40, 44, 5, 5));

  // A root that is gone counts as none.
  auto gone = std::make_unique<QQuickItem>();
  guide_.addRootItem(gone.get());
  // The guide does not own its root; destroying it turns the guide's pointer to null, and the
  // later registrations are dropped.
  gone.reset();
  guide_.addFocusItem(4, ItemAt(10, 10), 20, 20);
  guide_.addSettingFocus(ItemAt(10, 10), 20, 20);
  guide_.setGuideIndex(4);
  EXPECT_EQ(guide_.focusItem(), QRect());
}

TEST_F(GuideTest, SettingsListKeepsOrderAndDuplicates) {
  guide_.addRootItem(root_.get());
  QQuickItem* a = ItemAt(-0.5, 3.7);
  guide_.addSettingFocus(a, 30, 40);
  guide_.addSettingFocus(ItemAt(100, 100), 10, 10);
  // The same item again gets an entry of its own: unlike the steps, settings are not checked for
  // duplicates. Index 3 is then the first one past the end.
  guide_.addSettingFocus(a, 30, 40);

  struct Case {
    int index;
    QRect expected;
  } cases[] = {{-1, QRect()}, {0, QRect(-4, 0, 30, 40)}, {1, QRect(96, 96, 10, 10)},
               {2, QRect(-4, 0, 30, 40)}, {3, QRect()}};
  for (const Case& c : cases) {
    guide_.setSettingsIndex(c.index);
    // The getter logs the index on each read, so it is called once inside the capture and its
    // result kept for the comparison.
    testing::internal::CaptureStdout();
    QRect r = guide_.settingFocusItem();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.expected) << "index " << c.index;
    EXPECT_EQ(CountOccurrences(out, "cur_settings_idx_: " + std::to_string(c.index)), 1);
  }
}

TEST_F(GuideTest, IndexSettersNotifyOnlyOnChangeAndInOrder) {
  std::string order;
  QObject::connect(&guide_, &Rureva::BeginnerGuide::guideIndexChanged, [&] { order += "g"; });
  QObject::connect(&guide_, &Rureva::BeginnerGuide::focusItemChanged, [&] { order += "f"; });
  QObject::connect(&guide_, &Rureva::BeginnerGuide::settingsIndexChanged, [&] { order += "s"; });
  QObject::connect(&guide_, &Rureva::BeginnerGuide::settingFocusItemChanged, [&] { order += "S"; });
  QObject::connect(&guide_, &Rureva::BeginnerGuide::adjustContentYChanged, [&] { order += "y"; });
  // Setting the starting values 0, -1 and 0 must add no letter. Each real change adds its own,
  // with the index announced before the rectangle that depends on it.
  guide_.setGuideIndex(0);
  guide_.setGuideIndex(1);
  guide_.setGuideIndex(1);
  guide_.setSettingsIndex(-1);
  guide_.setSettingsIndex(2);
  guide_.setAdjustContentY(0);
  guide_.setAdjustContentY(7);
  guide_.setAdjustContentY(7);
  EXPECT_EQ(order, "gfsSy");
  EXPECT_EQ(guide_.adjustContentY(), 7);
}

TEST_F(GuideTest, PreviewerSizeNotifiesOnRealChangesOnly) {
  QSignalSpy spy(&guide_, &Rureva::BeginnerGuide::focusItemChanged);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // One zero and one negative size: each is refused with a warning and without a notification, so
  // two warnings are expected.
  guide_.setPreviewerSize(0, 300);
  guide_.setPreviewerSize(640, -1);
  std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOccurrences(err, "assert failed!"), 2);
  EXPECT_EQ(spy.count(), 0);
  guide_.setPreviewerSize(640, 360);
  guide_.setPreviewerSize(640, 360);
  EXPECT_EQ(spy.count(), 1);
  // A change in one dimension is enough to notify.
  guide_.setPreviewerSize(640, 480);
  EXPECT_EQ(spy.count(), 2);
  // The smallest sizes that count.
  guide_.setPreviewerSize(1, 480);
  guide_.setPreviewerSize(1, 1);
  EXPECT_EQ(spy.count(), 4);
}

TEST(GuideSingleton, IsOneObject) {
  // Run without the fixture, so the application is created here. The indices checked are the
  // starting values, which hold because the tests above use guides of their own.
  EnsureGuideApp();
  EXPECT_EQ(Rureva::BeginnerGuide::Singleton(), Rureva::BeginnerGuide::Singleton());
  EXPECT_EQ(Rureva::BeginnerGuide::Singleton()->guideIndex(), 0);
  EXPECT_EQ(Rureva::BeginnerGuide::Singleton()->settingsIndex(), -1);
}

}  // namespace
