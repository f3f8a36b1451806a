#pragma once

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "airecording/meetingmonitor/audio_session_monitor.h"

namespace Rureva {

// The meeting programs that are watched: a program id and the process name
// that the audio-session monitor looks for. Only the names are used.
extern const std::unordered_map<std::string, std::string> id_session_name;

// One process's session as the model sees it; both halves hold the same
// record.
struct SessionPair {
  SessionInfo inputSession;
  SessionInfo outputSession;
};

// How a watched program shows that it is in a call, given to the monitor.
struct MeetingAppCheck {
  QString process_name;
  ActiveCheck check;
  bool pid_from_core_audio = false;
};

// The programs' call checks, in the order they are registered.
std::vector<MeetingAppCheck> MeetingAppActiveChecks();

// Watches the meeting programs through the audio-session monitor and reminds
// the user to record a call (`remindStartMeeeting`: a program is in a call
// while the camera's microphone streams, and both are still so five seconds
// later) or to stop the recording that a reminder started once the calls end
// (`remindStopMeeeting`). Lives on the main thread; the monitor's thread only
// posts a refresh to it.
class MonitorMeetingListModel : public QObject {
  Q_OBJECT

 public:
  // The active camera's microphone, as the application knows it.
  struct CameraMicrophone {
    // False when there is no active camera; otherwise `streaming` says
    // whether its microphone streams to the computer.
    std::function<bool(bool& streaming)> read;
    // Calls `on_change` in `context`'s thread whenever a camera's microphone
    // starts or stops streaming, for as long as `context` lives.
    std::function<void(QObject* context, std::function<void()> on_change)> connect_changes;
  };
  // Installed by the application before the model is made.
  static void SetCameraMicrophone(CameraMicrophone source);
  // Runs the start-reminder check of `model` on every change of a camera's
  // microphone; nothing while no source is installed.
  static void ConnectCameraMicrophoneChanges(MonitorMeetingListModel* model);

  explicit MonitorMeetingListModel(QObject* parent = nullptr);
  ~MonitorMeetingListModel() override;

  void CreateSessionMonitor();
  void StopSessionMonitor();
  void UpdateSessionApp();
  void onUseAutoSessionChanged();
  void onAudioUacInputChanged();
  void setEnableAutoSession(bool enable);

  // For the owner's checks: what the model holds.
  bool enableAutoSessionValue() const { return enableAutoSession; }
  const QMap<QString, SessionPair>& sessionPairsValue() const { return sessionPairs; }
  const QMap<QString, qint64>& remindedSessionsValue() const { return remindedSessions; }
  bool HasSessionMonitor() const { return sessionMonitor != nullptr; }

 signals:
  void remindStartMeeeting();
  void remindStopMeeeting();

 public slots:
  void onRefreshSessions();

 private:
  void LogSnapshot(const SessionTable& sessions) const;
  void OnReminderDelayElapsed(const QString& key);

  std::unique_ptr<IAudioSessionMonitor> sessionMonitor;
  QMap<QString, SessionPair> sessionPairs;
  bool enableAutoSession = false;
  QMap<QString, qint64> remindedSessions;
};

}  // namespace Rureva
