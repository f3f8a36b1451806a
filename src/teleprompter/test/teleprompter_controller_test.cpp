// Playback on a clock the test advances by hand: countdown, play, pause,
// elapsed time, the hand-over of long texts and the reports.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "teleprompter/teleprompter_controller.h"
#include "teleprompter/teleprompter_manager.h"
#include "teleprompter_test_env.h"

using Rureva::TeleprompterClock;
using Rureva::TeleprompterController;
using Rureva::TeleprompterManager;
using Rureva::TeleprompterTimer;

namespace {

// Simulated time: timers fire when the test advances past their due time,
// in the order of their due times.
class ManualTeleprompterClock : public TeleprompterClock {
 public:
  // Does nothing by itself: it only records when it is due, and Advance reads these fields and
  // makes the calls.
  class Timer : public TeleprompterTimer {
   public:
    Timer(ManualTeleprompterClock* clock, bool single_shot, std::function<void()> timeout)
        : clock_(clock), single_shot_(single_shot), timeout_(std::move(timeout)) {}
    // Starting a running timer again moves its due time, counted from the simulated present, and
    // puts it behind timers started earlier for the same moment.
    void Start(int interval_ms) override {
      interval_ = interval_ms;
      active_ = true;
      due_ = clock_->now_ + interval_ms;
      order_ = ++clock_->starts_;
    }
    void Stop() override { active_ = false; }
    bool IsActive() const override { return active_; }
    int IntervalMs() const override { return interval_; }

    ManualTeleprompterClock* clock_;
    bool single_shot_;
    std::function<void()> timeout_;
    bool active_ = false;
    int interval_ = 0;
    long long due_ = 0;
    long long order_ = 0;
  };

  // The caller owns the timer and the clock keeps a plain pointer that it does not drop. Advance
  // may therefore be called only while the timers made here are still alive.
  std::unique_ptr<TeleprompterTimer> CreateTimer(QObject*, bool single_shot, std::function<void()> timeout) override {
    auto timer = std::make_unique<Timer>(this, single_shot, std::move(timeout));
    timers_.push_back(timer.get());
    return timer;
  }

  // Runs the due timers one by one up to the target time, then stands at the target. With a
  // repeating timer of 1000 ms, Advance(2500) calls it at 1000 and 2000 and ends at 2500.
  // Advance(0) runs what is due right now.
  void Advance(long long ms) {
    const long long target = now_ + ms;
    for (;;) {
      Timer* next = nullptr;
      // Searched afresh after each callback, because a callback may start or stop any timer, even
      // for a time within this same advance.
      for (Timer* t : timers_) {
        if (!t->active_ || t->due_ > target) continue;
        // The earliest due time wins; between equal times, the timer started first.
        if (next == nullptr || t->due_ < next->due_ || (t->due_ == next->due_ && t->order_ < next->order_)) next = t;
      }
      if (next == nullptr) break;
      // Set before the callback, so that a timer started inside it counts from this moment and not
      // from the target.
      now_ = next->due_;
      if (next->single_shot_) {
        // Switched off before the callback, so that a callback which starts its own timer again is
        // not undone.
        next->active_ = false;
      } else {
        // Moved on from the due time, so the beat does not drift. An interval of 0 counts as 1 ms,
        // otherwise time would stand still and the loop would not end.
        next->due_ += std::max(next->interval_, 1);
      }
      next->timeout_();
    }
    now_ = target;
  }

  long long now_ = 0;
  // Gives timers their rank when due times are equal.
  long long starts_ = 0;
  std::vector<Timer*> timers_;
};

class TeleprompterPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removes what an earlier run left on disk, so that the store starts with no scripts and
    // default settings.
    QDir(TeleprompterTestDataFolder() + "/teleprompter").removeRecursively();
    store_ = std::make_unique<TeleprompterManager>();
    clock_ = std::make_shared<ManualTeleprompterClock>();
    controller_ = std::make_unique<TeleprompterController>(store_.get(), clock_);
    script_ = store_->createScript("Talk", "one\ntwo\nthree");
  }
  void TearDown() override {
    // The controller holds a plain pointer to the store, so it has to go first. The folder is
    // removed last, when no store is left to write to it.
    controller_.reset();
    store_.reset();
    QDir(TeleprompterTestDataFolder() + "/teleprompter").removeRecursively();
  }

  // The first member, so it exists before SetUp builds the store and the controller. Tests read
  // the recorded calls by name, with their arguments.
  TeleprompterReports reports_;
  std::unique_ptr<TeleprompterManager> store_;
  std::shared_ptr<ManualTeleprompterClock> clock_;
  std::unique_ptr<TeleprompterController> controller_;
  int script_ = -1;
};

TEST_F(TeleprompterPlaybackTest, ACountdownShowsEachSecondThenPlaysAndTimeGrowsOnlyWhilePlaying) {
  store_->setCountdownEnabled(true);
  store_->setCountdownSec(3);
  std::vector<int> shown;
  QObject::connect(controller_.get(), &TeleprompterController::remainingCountdownSecChanged, controller_.get(),
                   [&] { shown.push_back(controller_->remainingCountdownSec()); });
  controller_->start(script_);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Countdown);
  EXPECT_TRUE(controller_->playerVisible());
  EXPECT_EQ(controller_->activeScriptId(), script_);
  // One millisecond short of three seconds: the steps at 1000 and 2000 have run, which leaves 1.
  clock_->Advance(2999);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Countdown);
  EXPECT_EQ(controller_->remainingCountdownSec(), 1);
  clock_->Advance(1);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Playing);
  // The full count is announced at the start and 0 at the end, so three seconds give four values.
  EXPECT_EQ(shown, (std::vector<int>{3, 2, 1, 0}));
  // The three seconds of countdown do not count as playing time.
  EXPECT_DOUBLE_EQ(controller_->elapsedSec(), 0.0);
  clock_->Advance(1000);
  EXPECT_NEAR(controller_->elapsedSec(), 1.0, 1e-9);
  controller_->pause();
  EXPECT_EQ(controller_->playState(), TeleprompterController::Paused);
  clock_->Advance(5000);
  EXPECT_NEAR(controller_->elapsedSec(), 1.0, 1e-9);
  controller_->resume();
  EXPECT_EQ(controller_->playState(), TeleprompterController::Playing);
  clock_->Advance(600);
  // One second before the pause plus 0.6 after it; the 5 seconds paused add nothing.
  EXPECT_NEAR(controller_->elapsedSec(), 1.6, 1e-9);
  // Starting again while playing restarts the time, and it keeps growing.
  store_->setCountdownEnabled(false);
  controller_->start(script_);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Playing);
  EXPECT_DOUBLE_EQ(controller_->elapsedSec(), 0.0);
  clock_->Advance(400);
  EXPECT_NEAR(controller_->elapsedSec(), 0.4, 1e-9);
  controller_->stop();
  const auto stops = reports_.Of("ReportStopPromptingEvent");
  ASSERT_EQ(stops.size(), 1u);
  // Only the time since the latest start is reported, not the 1.6 seconds played before it.
  EXPECT_NEAR(stops[0].at(0).toDouble(), 0.4, 1e-9);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Idle);
  EXPECT_FALSE(controller_->playerVisible());
  EXPECT_FALSE(controller_->hasActiveScript());
  std::vector<QString> actions;
  for (const auto& a : reports_.Of("ReportPromptControlActionsEvent")) actions.push_back(a.at(0).toString());
  // In order: start, pause, resume and the second start. The end of the countdown adds no entry of
  // its own, and neither does stop.
  EXPECT_EQ(actions, (std::vector<QString>{"play", "pause", "play", "play"}));
  // No active script: no stop report.
  controller_->stop();
  EXPECT_EQ(reports_.Of("ReportStopPromptingEvent").size(), 1u);
}

TEST_F(TeleprompterPlaybackTest, PausingACountdownKeepsItsSecondsAndAPausedOpeningUsesTheSettingAtResume) {
  // The countdown is not switched on here; the test relies on that being the default in a new
  // store.
  store_->setCountdownSec(3);
  controller_->start(script_);
  clock_->Advance(1000);
  EXPECT_EQ(controller_->remainingCountdownSec(), 2);
  controller_->pause();
  clock_->Advance(10000);
  EXPECT_EQ(controller_->remainingCountdownSec(), 2);
  controller_->resume();
  EXPECT_EQ(controller_->playState(), TeleprompterController::Countdown);
  // After the resume the two seconds left run in full: 1999 ms are not enough, 2000 are.
  clock_->Advance(1999);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Countdown);
  clock_->Advance(1);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Playing);

  controller_->startPaused(script_);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Paused);
  // While paused at the opening, the player shows the setting of that moment. Resume reads it
  // again, hence 5 below and not 3.
  EXPECT_EQ(controller_->remainingCountdownSec(), 3);
  store_->setCountdownSec(5);
  controller_->resume();
  EXPECT_EQ(controller_->remainingCountdownSec(), 5);
  clock_->Advance(4999);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Countdown);
  clock_->Advance(1);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Playing);

  // Without a countdown, or with 0 seconds, playing starts at once.
  store_->setCountdownSec(0);
  controller_->start(script_);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Playing);
  EXPECT_EQ(controller_->remainingCountdownSec(), 0);
  // Calls that do not apply change nothing.
  controller_->resume();
  EXPECT_EQ(controller_->playState(), TeleprompterController::Playing);
  // An invalid id and an unknown one are both ignored, and the open script stays active.
  controller_->start(-1);
  controller_->start(4242);
  EXPECT_EQ(controller_->activeScriptId(), script_);
}

TEST_F(TeleprompterPlaybackTest, OpeningTheOpenScriptOnlyActivatesThePlayerAndDeletingItClosesWithoutAReport) {
  QSignalSpy activation(controller_.get(), &TeleprompterController::playerActivationRequested);
  controller_->startPausedOrActivate(script_);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Paused);
  // The first call opens the player, so there is nothing to bring to the front yet.
  EXPECT_EQ(activation.size(), 0);
  controller_->startPausedOrActivate(script_);
  EXPECT_EQ(activation.size(), 1);
  const auto starts = reports_.Of("ReportStartPromptingEvent");
  // Both calls are reported as starts, even though the second one only activates the player.
  ASSERT_EQ(starts.size(), 2u);
  // The length of the text with its line feeds: 3 + 1 + 3 + 1 + 5.
  EXPECT_EQ(starts[0].at(0).toInt(), 13);  // "one\ntwo\nthree"
  const int other = store_->createScript("Other", "x");
  ASSERT_TRUE(store_->selectScript(script_));
  ASSERT_TRUE(store_->deleteScript(other));
  // Deleting a script that is not the open one leaves the player alone.
  EXPECT_TRUE(controller_->playerVisible());
  ASSERT_TRUE(store_->deleteScript(script_));
  EXPECT_FALSE(controller_->playerVisible());
  EXPECT_EQ(controller_->playState(), TeleprompterController::Idle);
  // Closing because the script was deleted is not a stop by the user, so no stop report is
  // expected.
  EXPECT_TRUE(reports_.Of("ReportStopPromptingEvent").empty());
}

TEST_F(TeleprompterPlaybackTest, LongTextsReachThePlayerHeadFirstThenWhole) {
  struct Case {
    int feed_at;
    int head;
  };
  // The head is 4096 characters, or longer if that lets it end at a line feed no later than 4608.
  // A feed at 4200 gives a head of 4200, without the feed itself; one at 4609 comes too late and
  // the cut falls back to 4096.
  for (const Case& c : {Case{4200, 4200}, Case{5000, 4096}, Case{4608, 4608}, Case{4609, 4096}, Case{4096, 4096}}) {
    QString text(10000, QLatin1Char('w'));
    text[c.feed_at] = QLatin1Char('\n');
    ASSERT_TRUE(store_->updateScriptContent(script_, text, 0));
    // Closes the player left open by the previous round before the listener is connected, so that
    // the sizes below come from this start alone.
    controller_->stop();
    std::vector<int> sizes;
    auto connection = QObject::connect(controller_.get(), &TeleprompterController::activeScriptContentChanged,
                                       controller_.get(), [&] { sizes.push_back(int(controller_->activeScriptContent().size())); });
    store_->setCountdownEnabled(false);
    controller_->start(script_);
    // start itself does not send the text; the head waits for a timer of 0 ms.
    EXPECT_TRUE(sizes.empty());
    clock_->Advance(0);
    EXPECT_EQ(sizes, (std::vector<int>{c.head}));
    // The whole text follows 32 ms after the head: 31 ms bring nothing new, one more brings it.
    clock_->Advance(31);
    EXPECT_EQ(sizes.size(), 1u);
    clock_->Advance(1);
    EXPECT_EQ(sizes, (std::vector<int>{c.head, 10000}));
    EXPECT_EQ(controller_->activeScriptContent(), text);
    // The lambda refers to sizes, which ends with this round.
    QObject::disconnect(connection);
  }
  // A short edit of the open script reaches the player in one step.
  ASSERT_TRUE(store_->updateScriptContent(script_, "short", 0));
  clock_->Advance(0);
  EXPECT_EQ(controller_->activeScriptContent(), "short");
}

TEST_F(TeleprompterPlaybackTest, AutoScrollDurationFollowsDistanceSpeedAndLineHeight) {
  struct Case {
    // speed is in lines per second; offset, end and line are in pixels.
    double speed, offset, end, line;
    int ms;
  };
  // The time is the distance left divided by speed times line height: 1000 / (1.0 * 40) is 25 s,
  // and 500 / (0.3 * 25) is 66.667 s. A negative offset counts as 0, an end already reached gives
  // 0, and a tiny rest such as 0.01 pixels, 0.25 ms, is raised to 1.
  const std::vector<Case> cases = {
      {1.0, 0, 1000, 40, 25000}, {2.5, 0, 1000, 40, 10000}, {1.0, -50, 1000, 40, 25000},
      {1.0, 1000, 1000, 40, 0},  {1.0, 1200, 1000, 40, 0},  {1.0, 0, 1000, 0, 0},
      {1.0, 999.99, 1000, 40, 1}, {0.3, 500, 1000, 25, 66667}, {1.0, -50, 0, 40, 0}, {1.0, -50, -10, 40, 0},
      // A line so low that the slowest speed times its height is no
      // pixel per second at all: no scrolling, not the shortest one.
      {0.3, 0, 1000, 5e-324, 0},
  };
  for (const Case& c : cases) {
    store_->setScrollSpeed(c.speed);
    EXPECT_EQ(controller_->computeAutoScrollDurationMs(c.offset, c.end, c.line), c.ms)
        << c.speed << " " << c.offset << " " << c.end << " " << c.line;
  }
  // With no store the controller falls back to speed 1.0 and font size 32, and start finds no
  // script to play.
  TeleprompterController orphan(nullptr, clock_);
  EXPECT_EQ(orphan.computeAutoScrollDurationMs(0, 1000, 40), 25000);
  EXPECT_EQ(orphan.fontSize(), 32);
  orphan.start(script_);
  EXPECT_EQ(orphan.playState(), TeleprompterController::Idle);
}

// Resuming applies only to a paused playback; a last second left is still
// counted down before playing.
TEST_F(TeleprompterPlaybackTest, ResumeAppliesOnlyWhenPausedAndALastSecondLeftIsCounted) {
  // Counts control actions of every kind, so a pause would raise it as well.
  auto plays = [&] { return reports_.Of("ReportPromptControlActionsEvent").size(); };
  const size_t before = plays();
  controller_->resume();
  EXPECT_EQ(controller_->playState(), TeleprompterController::Idle);
  EXPECT_EQ(plays(), before);
  store_->setCountdownEnabled(false);
  controller_->start(script_);
  EXPECT_EQ(plays(), before + 1);
  // Already playing, so this resume neither changes the state nor leaves a report.
  controller_->resume();
  EXPECT_EQ(plays(), before + 1);

  store_->setCountdownEnabled(true);
  store_->setCountdownSec(2);
  controller_->start(script_);
  clock_->Advance(1000);
  ASSERT_EQ(controller_->remainingCountdownSec(), 1);
  controller_->pause();
  // The remaining second begins anew: pausing at 1 does not skip to playing, and it takes a full
  // 1000 ms from here.
  controller_->resume();
  EXPECT_EQ(controller_->playState(), TeleprompterController::Countdown);
  EXPECT_EQ(controller_->remainingCountdownSec(), 1);
  clock_->Advance(999);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Countdown);
  clock_->Advance(1);
  EXPECT_EQ(controller_->playState(), TeleprompterController::Playing);
}

}  // namespace
