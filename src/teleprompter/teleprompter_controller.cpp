/*
 * Runs playback as a four-state machine on three timers: one counts the countdown down, one adds
 * up playing time and one hands over the script text. Public calls, store signals and timer
 * callbacks mostly change state through small setters that store a value and emit its signal on a
 * real change, so bindings are not told twice. The store is held weakly, so code that reads it
 * tests the pointer first. Idle is entered through ResetRuntimeState(), which also clears the
 * script.
 */
#include "teleprompter/teleprompter_controller.h"

#include <QtCore/QCoreApplication>

#include <cmath>

#include "teleprompter/teleprompter_manager.h"

namespace Rureva {

TeleprompterController* TeleprompterController::Singleton() {
  static TeleprompterController* instance = nullptr;
  if (instance == nullptr) {
    instance = new TeleprompterController(TeleprompterManager::Singleton(), TeleprompterClock::EventLoopClock());
    // Qt runs post routines while the application object is being destroyed, so the controller and
    // its timers go then and not during static destruction. Clearing the pointer leaves nothing
    // dangling.
    qAddPostRoutine([] {
      delete instance;
      instance = nullptr;
    });
  }
  return instance;
}

TeleprompterController::TeleprompterController(TeleprompterManager* manager, std::shared_ptr<TeleprompterClock> clock,
                                               QObject* parent)
    : QObject(parent),
      manager_(manager),
      reporter_(std::make_unique<TeleprompterEventReporter>()),
      clock_(std::move(clock)) {
  // The callbacks capture a plain `this`, which holds because the controller owns the timers and
  // they are destroyed with it. Countdown and playback timers repeat; the content timer is
  // single-shot and is started again for its second step. All three are made before the manager
  // test because other methods use them unchecked.
  countdown_timer_ = clock_->CreateTimer(this, false, [this] { OnCountdownTimeout(); });
  playback_timer_ = clock_->CreateTimer(this, false, [this] { OnPlaybackTimeout(); });
  content_timer_ = clock_->CreateTimer(this, true, [this] { OnDeferredContentTimeout(); });
  if (!manager_) return;
  connect(manager_, &TeleprompterManager::startRequested, this, [this](int script_id) { start(script_id); });
  connect(manager_, &TeleprompterManager::scriptUpdated, this, [this](int row) {
    // The signal gives a row but playback goes by id, so the row is looked up and other scripts'
    // edits are ignored. A visible player gets the new text through the deferred path, a hidden
    // one at once.
    if (active_script_id_ < 0 || !manager_) return;
    const TeleprompterScript* script = manager_->scriptAt(row);
    if (script != nullptr && script->id == active_script_id_) RefreshActiveScript(player_visible_);
  });
  connect(manager_, &TeleprompterManager::settingsChanged, this, [this] {
    if (active_script_id_ >= 0) emit activeScriptSettingsChanged();
  });
  connect(manager_, &TeleprompterManager::scriptRemoved, this, [this](int) {
    // Whether the active id still resolves decides, not the signal's argument, so removing another
    // script leaves playback running.
    if (active_script_id_ >= 0 && manager_ && manager_->scriptById(active_script_id_) == nullptr) {
      ResetRuntimeState();
    }
  });
}

TeleprompterController::~TeleprompterController() = default;

double TeleprompterController::scrollSpeed() const { return manager_ ? manager_->settings().scrollSpeed : 1.0; }
bool TeleprompterController::guideLineEnabled() const {
  return manager_ ? manager_->settings().guideLineEnabled : false;
}
bool TeleprompterController::loopEnabled() const { return manager_ ? manager_->settings().loopEnabled : false; }
int TeleprompterController::fontSize() const { return manager_ ? manager_->settings().fontSize : 32; }
QString TeleprompterController::textColor() const {
  return manager_ ? manager_->settings().textColor : QStringLiteral("default");
}
QString TeleprompterController::backgroundColor() const {
  return manager_ ? manager_->settings().backgroundColor : QStringLiteral("default");
}
double TeleprompterController::backgroundOpacity() const {
  return manager_ ? manager_->settings().backgroundOpacity : 1.0;
}

void TeleprompterController::EnterState(PlayState state) {
  // Stopped before the equality test, so entering a non-playing state again still leaves the
  // playback timer off. Starting a timer is left to the caller, and so is stopping the countdown
  // timer.
  if (state != Playing) playback_timer_->Stop();
  if (state == play_state_) return;
  play_state_ = state;
  emit playStateChanged();
}

void TeleprompterController::SetActiveScriptId(int id) {
  if (id == active_script_id_) return;
  // Taken before the id changes, so hasActiveScriptChanged goes out only when crossing between
  // none and some: -1 to 7 emits both signals, 3 to 7 only the id signal.
  const bool had = active_script_id_ >= 0;
  active_script_id_ = id;
  emit activeScriptIdChanged();
  if (had != (id >= 0)) emit hasActiveScriptChanged();
}

void TeleprompterController::SetActiveTitle(const QString& title) {
  if (title == active_title_) return;
  active_title_ = title;
  emit activeScriptTitleChanged();
}

void TeleprompterController::SetActiveContent(const QString& content) {
  if (content == active_content_) return;
  active_content_ = content;
  emit activeScriptContentChanged();
}

void TeleprompterController::SetActiveUpdatedAt(qint64 updated_at) {
  if (updated_at == active_updated_at_) return;
  active_updated_at_ = updated_at;
  emit activeScriptUpdatedAtChanged();
}

void TeleprompterController::SetRemainingCountdown(int seconds) {
  if (seconds == remaining_countdown_sec_) return;
  remaining_countdown_sec_ = seconds;
  emit remainingCountdownSecChanged();
}

void TeleprompterController::SetPlayerVisible(bool visible) {
  if (visible == player_visible_) return;
  player_visible_ = visible;
  emit playerVisibleChanged();
}

void TeleprompterController::SetElapsed(double seconds) {
  // Differences under a millisecond count as no change. Playback ticks bypass this setter and emit
  // by themselves.
  if (std::abs(seconds - elapsed_sec_) < 0.001) return;
  elapsed_sec_ = seconds;
  emit playbackProgressChanged();
}

bool TeleprompterController::StartChecks(int script_id) {
  // The order matters: a null store or a negative id ends the test before the store is asked to
  // select anything.
  return manager_ && script_id >= 0 && manager_->selectScript(script_id) && manager_->scriptById(script_id) != nullptr;
}

int TeleprompterController::PausedCountdownSeconds() const {
  if (!manager_) return 0;
  const TeleprompterSettings& settings = manager_->settings();
  // A disabled countdown and a length below 1 both give 0, which resume() takes as "play at once".
  return settings.countdownEnabled && settings.countdownSec >= 1 ? settings.countdownSec : 0;
}

void TeleprompterController::start(int script_id) {
  if (!StartChecks(script_id)) return;
  reporter_->ReportPromptControlActionsEvent(QStringLiteral("play"));
  // A start may come in the middle of another playback, so both old timers are stopped before the
  // state is rebuilt.
  countdown_timer_->Stop();
  playback_timer_->Stop();
  opened_paused_ = false;
  SetActiveScriptId(script_id);
  SetPlayerVisible(true);
  SetElapsed(0.0);
  RefreshActiveScript(true);
  // The signals emitted above can run arbitrary connected code, so the weak store pointer is
  // tested again before its settings are read.
  if (!manager_) return;
  const TeleprompterSettings& settings = manager_->settings();
  if (settings.countdownEnabled && settings.countdownSec > 0) {
    // Set before the state changes, so a playStateChanged handler already reads the right number.
    SetRemainingCountdown(settings.countdownSec);
    EnterState(Countdown);
    countdown_timer_->Start(kCountdownIntervalMs);
  } else {
    SetRemainingCountdown(0);
    EnterState(Playing);
    playback_timer_->Start(kPlaybackIntervalMs);
  }
}

void TeleprompterController::startPaused(int script_id) {
  if (!StartChecks(script_id)) return;
  countdown_timer_->Stop();
  playback_timer_->Stop();
  opened_paused_ = true;
  SetActiveScriptId(script_id);
  SetPlayerVisible(true);
  SetElapsed(0.0);
  RefreshActiveScript(true);
  SetRemainingCountdown(PausedCountdownSeconds());
  EnterState(Paused);
}

void TeleprompterController::startPausedOrActivate(int script_id) {
  if (script_id < 0) return;
  if (manager_) {
    if (const TeleprompterScript* script = manager_->scriptById(script_id)) {
      // Reported before the activation test, so asking for a script that is already open counts
      // too. The count is in UTF-16 units, not words.
      reporter_->ReportStartPrompting(static_cast<int>(script->content.size()));
    }
  }
  if (player_visible_ && script_id == active_script_id_) {
    emit playerActivationRequested();
    return;
  }
  startPaused(script_id);
}

void TeleprompterController::pause() {
  // EnterState() stops the playback timer here, while the countdown branch has to stop its own. In
  // Idle or Paused nothing changes and nothing is reported.
  if (play_state_ == Playing) {
    EnterState(Paused);
    reporter_->ReportPromptControlActionsEvent(QStringLiteral("pause"));
  } else if (play_state_ == Countdown) {
    countdown_timer_->Stop();
    EnterState(Paused);
    reporter_->ReportPromptControlActionsEvent(QStringLiteral("pause"));
  }
}

void TeleprompterController::resume() {
  if (play_state_ != Paused) return;
  // Only a player opened paused and not yet played reads the countdown length afresh, so a setting
  // changed meanwhile takes effect. Otherwise the kept value counts: paused with 2 seconds left,
  // it goes on from 2; paused while playing, the value is 0 and playing resumes at once.
  if (opened_paused_ && manager_) SetRemainingCountdown(PausedCountdownSeconds());
  reporter_->ReportPromptControlActionsEvent(QStringLiteral("play"));
  opened_paused_ = false;
  if (remaining_countdown_sec_ >= 1) {
    EnterState(Countdown);
    countdown_timer_->Start(kCountdownIntervalMs);
  } else {
    EnterState(Playing);
    playback_timer_->Start(kPlaybackIntervalMs);
  }
}

void TeleprompterController::stop() {
  // Reported before the reset, which clears both the id and the elapsed time. A second stop finds
  // no active script and reports nothing.
  if (active_script_id_ >= 0) reporter_->ReportStopPrompting(elapsed_sec_ < 0 ? 0.0 : elapsed_sec_);
  ResetRuntimeState();
}

void TeleprompterController::closePlayer() { stop(); }

void TeleprompterController::reportPromptControlAction(QString action_type) {
  const QString action = action_type.trimmed();
  if (!action.isEmpty()) reporter_->ReportPromptControlActionsEvent(action);
}

int TeleprompterController::computeAutoScrollDurationMs(double current_offset, double max_offset,
                                                         double line_height) const {
  if (current_offset >= max_offset || line_height <= 0) return 0;
  const double offset = current_offset < 0 ? 0 : current_offset;
  double distance = max_offset - offset;
  if (distance < 0) distance = 0;
  if (distance == 0) return 0;
  const double speed = manager_ ? manager_->settings().scrollSpeed : 1.0;
  // Speed acts as lines per second. With speed 1.5, line height 40 and 600 left to scroll, the
  // rate is 60 and the result 10000 ms. A rate of 0 returns early, which also avoids the division.
  double rate = speed * line_height;
  if (rate < 0) rate = 0;
  if (rate == 0) return 0;
  const double ms = std::ceil(distance / rate * 1000.0);
  return ms < 1 ? 1 : static_cast<int>(ms);
}

void TeleprompterController::ResetRuntimeState() {
  // Timers stop before the first signal goes out, so no tick can fall into a half-cleared state.
  countdown_timer_->Stop();
  playback_timer_->Stop();
  content_timer_->Stop();
  EnterState(Idle);
  SetRemainingCountdown(0);
  SetPlayerVisible(false);
  SetActiveScriptId(-1);
  SetElapsed(0.0);
  opened_paused_ = false;
  pending_head_.clear();
  pending_full_.clear();
  pending_full_due_ = false;
  SetActiveTitle(QString());
  SetActiveContent(QString());
  SetActiveUpdatedAt(0);
}

void TeleprompterController::RefreshActiveScript(bool deferred) {
  if (!manager_ || active_script_id_ < 0) return;
  const TeleprompterScript* script = manager_->scriptById(active_script_id_);
  if (script == nullptr) {
    ResetRuntimeState();
    return;
  }
  const QString content = script->content;
  SetActiveTitle(script->title);
  SetActiveUpdatedAt(script->updatedAt);
  if (deferred) {
    ScheduleActiveScriptContent(content);
  } else {
    SetActiveContent(content);
  }
  emit activeScriptSettingsChanged();
}

void TeleprompterController::ScheduleActiveScriptContent(const QString& content) {
  // Drops a hand-over still under way, so the newest text wins.
  content_timer_->Stop();
  if (content.isEmpty()) {
    pending_head_.clear();
    pending_full_.clear();
    pending_full_due_ = false;
    SetActiveContent(QString());
    return;
  }
  QString head;
  if (content.size() <= kContentHeadChars) {
    head = content;
  } else {
    // Prefers to cut at a line end: a feed at 4300 gives a head of 4300 characters without the
    // feed, while one at 5000 lies past the limit and the cut falls at exactly 4096.
    const qsizetype feed = content.indexOf(QLatin1Char('\n'), kContentHeadChars);
    head = feed >= 0 && feed <= kContentHeadMaxChars ? content.left(feed) : content.left(kContentHeadChars);
  }
  pending_head_ = head;
  pending_full_ = content;
  pending_full_due_ = head != content;
  content_timer_->Start(0);
}

void TeleprompterController::OnCountdownTimeout() {
  // From 3, the ticks show 2, then 1, and the third starts playing, so the countdown lasts its
  // full three intervals.
  if (remaining_countdown_sec_ > 1) {
    SetRemainingCountdown(remaining_countdown_sec_ - 1);
    return;
  }
  countdown_timer_->Stop();
  SetRemainingCountdown(0);
  EnterState(Playing);
  playback_timer_->Start(kPlaybackIntervalMs);
}

void TeleprompterController::OnPlaybackTimeout() {
  if (play_state_ != Playing) return;
  // Adds the nominal interval, not measured time: five ticks of 200 ms make one second, and a part
  // interval before a pause is not counted.
  elapsed_sec_ += playback_timer_->IntervalMs() / 1000.0;
  emit playbackProgressChanged();
}

void TeleprompterController::OnDeferredContentTimeout() {
  if (!pending_head_.isEmpty()) {
    // Taken out before the signal is emitted, so code it runs finds this step done. The empty head
    // also sends the next timeout to the second branch, which delivers the full text.
    const QString head = pending_head_;
    pending_head_.clear();
    SetActiveContent(head);
    if (pending_full_due_) {
      content_timer_->Start(kContentFollowUpMs);
      return;
    }
    pending_full_.clear();
  } else if (pending_full_due_) {
    pending_full_due_ = false;
    const QString full = pending_full_;
    pending_full_.clear();
    SetActiveContent(full);
  }
}

}  // namespace Rureva
