/*
 * Offers QML a set of read-only properties and the calls that change them. Playback properties
 * return members kept here, while the display settings are read from the store at each call and
 * share one notify signal, so a single emission refreshes them all. The private setters keep each
 * member and its signal in step, and the timer callbacks feed the same members.
 */
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <memory>

#include "teleprompter/teleprompter_clock.h"
#include "teleprompter/teleprompter_event_reporter.h"

namespace Rureva {

class TeleprompterManager;

// Runs one teleprompter playback at a time: the script in the player window,
// the countdown, play and pause, the elapsed playing time and the hand-over
// of the script text to the player (long texts in two steps). The player
// window animates the scrolling itself. Main thread only.
class TeleprompterController : public QObject {
  Q_OBJECT
  Q_PROPERTY(PlayState playState READ playState NOTIFY playStateChanged)
  Q_PROPERTY(int activeScriptId READ activeScriptId NOTIFY activeScriptIdChanged)
  Q_PROPERTY(QString activeScriptTitle READ activeScriptTitle NOTIFY activeScriptTitleChanged)
  Q_PROPERTY(QString activeScriptContent READ activeScriptContent NOTIFY activeScriptContentChanged)
  Q_PROPERTY(qint64 activeScriptUpdatedAt READ activeScriptUpdatedAt NOTIFY activeScriptUpdatedAtChanged)
  Q_PROPERTY(int remainingCountdownSec READ remainingCountdownSec NOTIFY remainingCountdownSecChanged)
  Q_PROPERTY(bool playerVisible READ playerVisible NOTIFY playerVisibleChanged)
  Q_PROPERTY(bool hasActiveScript READ hasActiveScript NOTIFY hasActiveScriptChanged)
  Q_PROPERTY(double scrollSpeed READ scrollSpeed NOTIFY activeScriptSettingsChanged)
  Q_PROPERTY(bool guideLineEnabled READ guideLineEnabled NOTIFY activeScriptSettingsChanged)
  Q_PROPERTY(bool loopEnabled READ loopEnabled NOTIFY activeScriptSettingsChanged)
  Q_PROPERTY(int fontSize READ fontSize NOTIFY activeScriptSettingsChanged)
  Q_PROPERTY(QString textColor READ textColor NOTIFY activeScriptSettingsChanged)
  Q_PROPERTY(QString backgroundColor READ backgroundColor NOTIFY activeScriptSettingsChanged)
  Q_PROPERTY(double backgroundOpacity READ backgroundOpacity NOTIFY activeScriptSettingsChanged)
  Q_PROPERTY(double elapsedSec READ elapsedSec NOTIFY playbackProgressChanged)

 public:
  // Idle goes with no active script. Countdown turns into Playing by itself when it runs out, and
  // resume() acts only in Paused, which startPaused() can enter directly.
  enum PlayState { Idle = 0, Countdown = 1, Playing = 2, Paused = 3 };
  Q_ENUM(PlayState)

  static constexpr int kCountdownIntervalMs = 1000;
  // Also the amount each tick adds to the elapsed time, so progress is signalled five times a
  // second.
  static constexpr int kPlaybackIntervalMs = 200;
  // Texts up to this many UTF-16 units are handed over whole; longer ones send a head first.
  static constexpr int kContentHeadChars = 4096;
  // The furthest position at which a line end is still taken as the cut, 512 past the normal one.
  static constexpr int kContentHeadMaxChars = 4608;
  // Wait between the head and the full text.
  static constexpr int kContentFollowUpMs = 32;

  // Created on the first call without a lock and deleted with the application object.
  static TeleprompterController* Singleton();

  // `manager` and `clock` are the store and the timers to use (the store
  // singleton and the event loop's timers in the application).
  TeleprompterController(TeleprompterManager* manager, std::shared_ptr<TeleprompterClock> clock,
                         QObject* parent = nullptr);
  ~TeleprompterController() override;

  PlayState playState() const { return play_state_; }
  int activeScriptId() const { return active_script_id_; }
  QString activeScriptTitle() const { return active_title_; }
  QString activeScriptContent() const { return active_content_; }
  qint64 activeScriptUpdatedAt() const { return active_updated_at_; }
  int remainingCountdownSec() const { return remaining_countdown_sec_; }
  bool playerVisible() const { return player_visible_; }
  bool hasActiveScript() const { return active_script_id_ >= 0; }
  double scrollSpeed() const;
  bool guideLineEnabled() const;
  bool loopEnabled() const;
  int fontSize() const;
  QString textColor() const;
  QString backgroundColor() const;
  double backgroundOpacity() const;
  double elapsedSec() const { return elapsed_sec_; }

  Q_INVOKABLE void start(int script_id);
  Q_INVOKABLE void startPaused(int script_id);
  Q_INVOKABLE void startPausedOrActivate(int script_id);
  Q_INVOKABLE void pause();
  Q_INVOKABLE void resume();
  Q_INVOKABLE void stop();
  Q_INVOKABLE void closePlayer();
  Q_INVOKABLE void reportPromptControlAction(QString action_type);
  // Gives 0 when there is nothing to scroll or no usable rate, otherwise at least 1 ms. Offsets
  // and line height must be in the same unit; a negative current offset counts as 0.
  Q_INVOKABLE int computeAutoScrollDurationMs(double current_offset, double max_offset, double line_height) const;

 signals:
  void playStateChanged();
  void activeScriptIdChanged();
  void activeScriptTitleChanged();
  void activeScriptContentChanged();
  void activeScriptUpdatedAtChanged();
  void remainingCountdownSecChanged();
  void playerVisibleChanged();
  void hasActiveScriptChanged();
  // Also emitted at each refresh of the active script, not only when the store's settings change.
  void activeScriptSettingsChanged();
  void playbackProgressChanged();
  // Emitted in place of a restart when the requested script is already in the visible player.
  void playerActivationRequested();

 private:
  bool StartChecks(int script_id);
  int PausedCountdownSeconds() const;
  void EnterState(PlayState state);
  void SetActiveScriptId(int id);
  void SetActiveTitle(const QString& title);
  void SetActiveContent(const QString& content);
  void SetActiveUpdatedAt(qint64 updated_at);
  void SetRemainingCountdown(int seconds);
  void SetPlayerVisible(bool visible);
  void SetElapsed(double seconds);
  void RefreshActiveScript(bool deferred);
  void ScheduleActiveScriptContent(const QString& content);
  void ResetRuntimeState();
  void OnCountdownTimeout();
  void OnPlaybackTimeout();
  void OnDeferredContentTimeout();

  // Not owned; becomes null by itself when the store is destroyed.
  QPointer<TeleprompterManager> manager_;
  std::unique_ptr<TeleprompterEventReporter> reporter_;
  std::shared_ptr<TeleprompterClock> clock_;
  // The timers are declared after the clock, so they are destroyed before it.
  std::unique_ptr<TeleprompterTimer> countdown_timer_;
  std::unique_ptr<TeleprompterTimer> playback_timer_;
  std::unique_ptr<TeleprompterTimer> content_timer_;
  PlayState play_state_ = Idle;
  // Negative means no script; ids from 0 up are valid.
  int active_script_id_ = -1;
  QString active_title_;
  QString active_content_;
  qint64 active_updated_at_ = 0;
  // Non-empty while the first step of the hand-over is still to come.
  QString pending_head_;
  QString pending_full_;
  // True while the full text has still to follow a shortened head.
  bool pending_full_due_ = false;
  // Kept across a pause, so that resume() can go on from it.
  int remaining_countdown_sec_ = 0;
  bool player_visible_ = false;
  double elapsed_sec_ = 0.0;
  // True from startPaused() until the first start, resume or reset.
  bool opened_paused_ = false;
};

}  // namespace Rureva
