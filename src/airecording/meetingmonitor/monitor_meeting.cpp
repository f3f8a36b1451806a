/*
 * Turns the monitor's session tables into start and stop reminders for meeting recordings. A
 * change on the polling thread is posted as onRefreshSessions, which regroups the sessions by
 * process id, forgets reminders that are over, looks for the end of the last call and stores the
 * new pairs. onAudioUacInputChanged then looks for a call to remind about, and runs by itself when
 * the camera's microphone changes. A candidate waits five seconds before OnReminderDelayElapsed
 * tests it again and emits. sessionPairs, remindedSessions and enableAutoSession carry the state
 * from one refresh to the next.
 */
#include "airecording/meetingmonitor/monitor_meeting.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <mutex>
#include <sstream>

#include "llog/llog.h"
#include "settings/app_settings.h"

namespace Rureva {

// The names must equal the process_name values in MeetingAppActiveChecks letter for letter, since
// the monitor finds a program's check by this name. A row without a check is watched but never
// becomes active.
const std::unordered_map<std::string, std::string> id_session_name = {
    {"1003", "Lark Helper (Iron)"}, {"1004", "zoom.us"},      {"1005", "TencentMeeting"}, {"1006", "MSTeams"},
    {"1007", "Slack"},              {"1011", "WebexHelper"}, {"1012", "DingMeeting"},    {"1014", "Tblive"},
};

namespace {

// Function-local statics are built on first use, so a source can be installed from any point of
// start-up.
std::mutex& CameraMicrophoneMutex() {
  static std::mutex mutex;
  return mutex;
}

MonitorMeetingListModel::CameraMicrophone& InstalledCameraMicrophone() {
  static MonitorMeetingListModel::CameraMicrophone source;
  return source;
}

// Returns a copy, so the source's functions run without the mutex and may themselves install
// another source.
MonitorMeetingListModel::CameraMicrophone CameraMicrophoneSource() {
  std::lock_guard<std::mutex> lock(CameraMicrophoneMutex());
  return InstalledCameraMicrophone();
}

// False without an active camera.
bool ReadCameraMicrophone(bool& streaming) {
  // Gives the caller a defined value even when no source is installed.
  streaming = false;
  const MonitorMeetingListModel::CameraMicrophone source = CameraMicrophoneSource();
  return source.read && source.read(streaming);
}

bool PairComplete(const SessionPair& pair) {
  return !pair.inputSession.session_id.isEmpty() && !pair.outputSession.session_id.isEmpty();
}

bool PairAnyActive(const SessionPair& pair) { return pair.inputSession.active || pair.outputSession.active; }

}  // namespace

// The monitor runs these checks on its polling thread with its lock held, so they must not touch
// the model or call the monitor. They judge by the session's numbers and ignore the listing. CPU
// use is that of one process, while the UDP count covers the whole program. Most of the limits
// differ in strictness: `>` excludes the limit itself, `>=` includes it. TencentMeeting needs
// either sign, so 1.0% with 3 sockets is a call; DingMeeting needs both, so 3.0% with 3 sockets is
// not.
std::vector<MeetingAppCheck> MeetingAppActiveChecks() {
  using S = const SessionInfo&;
  using L = const std::string&;
  // The unit is percent: 0.8 means 0.8%, not 80%.
  const auto browser = [](S s, L) { return s.cpu_usage > 0.8; };
  return {
      {"MSTeams", [](S s, L) { return s.udp_count >= 6; }, false},
      {"WebexHelper", [](S s, L) { return s.cpu_usage > 2.0; }, false},
      {"Lark Helper (Iron)", [](S, L) { return true; }, false},
      {"zoom.us", [](S s, L) { return s.udp_count >= 5; }, false},
      {"Slack", [](S s, L) { return s.cpu_usage > 0.2 && s.udp_count >= 2; }, false},
      {"DingMeeting", [](S s, L) { return s.cpu_usage > 2.0 && s.udp_count >= 4; }, false},
      {"Tblive", [](S s, L) { return s.cpu_usage > 2.0 && s.udp_count >= 4; }, false},
      {"TencentMeeting", [](S s, L) { return s.cpu_usage > 5.0 || s.udp_count >= 3; }, false},
      {"Google Chrome Helper", browser, true},
      {"Brave Browser Helper", browser, true},
      {"Microsoft Edge Helper", browser, true},
      {"Arc", browser, true},
  };
}

void MonitorMeetingListModel::SetCameraMicrophone(CameraMicrophone source) {
  std::lock_guard<std::mutex> lock(CameraMicrophoneMutex());
  InstalledCameraMicrophone() = std::move(source);
}

void MonitorMeetingListModel::ConnectCameraMicrophoneChanges(MonitorMeetingListModel* model) {
  const CameraMicrophone source = CameraMicrophoneSource();
  if (!model || !source.connect_changes) return;
  // The callback holds a bare pointer; passing the model as context as well is what ends the calls
  // with the model's life.
  source.connect_changes(model, [model] { model->onAudioUacInputChanged(); });
}

MonitorMeetingListModel::MonitorMeetingListModel(QObject* parent) : QObject(parent) {
  // This already starts the polling thread, so a poll can run before the pause below.
  // onRefreshSessions checks the setting again and drops what such a poll posts.
  CreateSessionMonitor();
  if (!sessionMonitor) return;
  if (AppSettings::Singleton()->enableMeetingReminder()) {
    LLOGI << "monitor resume";
    sessionMonitor->Resume();
  } else {
    StopSessionMonitor();
  }
}

MonitorMeetingListModel::~MonitorMeetingListModel() {
  // The polling thread ends before anything it could post to goes.
  sessionMonitor.reset();
}

void MonitorMeetingListModel::CreateSessionMonitor() {
  // Assigning over an existing monitor destroys it, which waits for its thread to end.
  sessionMonitor = CreateAudioSessionMonitor();
  if (!sessionMonitor) return;
  UpdateSessionApp();
  for (MeetingAppCheck& entry : MeetingAppActiveChecks()) {
    sessionMonitor->RegisterApp(entry.process_name, std::move(entry.check), entry.pid_from_core_audio);
  }
  QPointer<MonitorMeetingListModel> self(this);
  // Runs on the polling thread under the monitor's lock. The queued call is essential: run
  // directly, onRefreshSessions would call GetSessions and wait for that same lock forever. The
  // slot is looked up by its name as text, so a rename must be made here too. The flag is only
  // logged; the refresh works it out again from the table.
  sessionMonitor->SetSessionUpdateCallback([self](bool has_active_session) {
    LLOGI << "update session call back";
    LLOGI << "has_active_session: " << (has_active_session ? 1 : 0);
    if (self) QMetaObject::invokeMethod(self.data(), "onRefreshSessions", Qt::QueuedConnection);
  });
  // Started last, so that the first poll already knows the names, the checks and the callback.
  sessionMonitor->Start();
}

void MonitorMeetingListModel::UpdateSessionApp() {
  if (!sessionMonitor) return;
  std::vector<QString> names;
  for (const auto& row : id_session_name) names.push_back(QString::fromUtf8(row.second.c_str()));
  sessionMonitor->SetMonitorApps(names, QString());
}

// Only pauses: the thread and its last table stay, and Resume continues from them.
void MonitorMeetingListModel::StopSessionMonitor() {
  if (!sessionMonitor) return;
  LLOGI << "monitor pause";
  sessionMonitor->Pause();
}

// Follows the meeting-reminder setting; enableAutoSession is not involved. After a resume, a
// refresh comes only if the sessions differ from those before the pause.
void MonitorMeetingListModel::onUseAutoSessionChanged() {
  const bool enable = AppSettings::Singleton()->enableMeetingReminder();
  if (!sessionMonitor) return;
  if (!enable) {
    StopSessionMonitor();
    return;
  }
  LLOGI << "monitor resume";
  sessionMonitor->Resume();
}

// Arms the stop reminder: onRefreshSessions emits it only while this flag is true.
void MonitorMeetingListModel::setEnableAutoSession(bool enable) { enableAutoSession = enable; }

void MonitorMeetingListModel::LogSnapshot(const SessionTable& sessions) const {
  LLOGI << "========== 当前快照信息 ==========";
  LLOGI << "sessions size: " << sessions.size();
  LLOGI << "-----------------------------------";
  int i = 0;
  // QHash has no fixed order, so the index of a session can change from one snapshot to the next.
  for (auto it = sessions.begin(); it != sessions.end(); ++it, ++i) {
    const SessionInfo& s = it.value();
    std::ostringstream cpu;
    cpu << s.cpu_usage;
    LLOGI << "[" << i << "] Session ID: " << it.key().toStdString();
    LLOGI << "    - PID: " << s.pid;
    LLOGI << "    - Device Name: " << s.device_name.toStdString();
    LLOGI << "    - Process Path: " << s.process_path.toStdString();
    LLOGI << "    - Window Title: " << s.window_title.toStdString();
    LLOGI << "    - Direction: " << s.direction.toStdString();
    LLOGI << "    - Active: " << (s.active ? "true" : "false");
    LLOGI << "    - Input Active: " << (s.input_active ? "true" : "false");
    LLOGI << "    - Output Active: " << (s.output_active ? "true" : "false");
    LLOGI << "    - Current Input Device: " << s.current_input_device.toStdString();
    LLOGI << "    - Current Output Device: " << s.current_output_device.toStdString();
    LLOGI << "    - CPU Usage: " << cpu.str() << "%";
    LLOGI << "    - TCP Count: " << s.tcp_count;
    LLOGI << "    - UDP Count: " << s.udp_count;
    LLOGI << "-----------------------------------";
  }
  LLOGI << "========== 快照信息结束 ==========";
}

void MonitorMeetingListModel::onRefreshSessions() {
  // A refresh posted before the setting was switched off can still arrive afterwards.
  if (!sessionMonitor || !AppSettings::Singleton()->enableMeetingReminder()) return;
  const SessionTable sessions = sessionMonitor->GetSessions();
  if (AppSettings::Singleton()->enableDevelop()) LogSnapshot(sessions);

  QMap<QString, SessionPair> pairs;
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    // Keyed by process id as text, the same key OnReminderDelayElapsed looks up later.
    SessionPair& pair = pairs[QString::number(it->pid)];
    pair.inputSession = it.value();
    pair.outputSession = it.value();
  }

  // A reminded session is forgotten once its process is gone or its call
  // has ended, so that a new call of the program reminds again.
  for (auto reminded = remindedSessions.begin(); reminded != remindedSessions.end();) {
    QString match;
    bool matched = false;
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
      // sessionPairs still holds the previous refresh here. "zoom.us_410" is matched when key
      // "410" is in the new pairs and the old pair under "410" has that session id; value() gives
      // an empty id for a key that was not there.
      if (sessionPairs.value(it.key()).inputSession.session_id == reminded.key()) {
        match = it.key();
        matched = true;
      }
    }
    bool forget = !matched;
    if (matched) {
      const SessionPair& now = pairs[match];
      forget = PairComplete(now) && !now.inputSession.active && !now.outputSession.active;
    }
    if (forget) {
      reminded = remindedSessions.erase(reminded);
    } else {
      ++reminded;
    }
  }

  bool new_active = false;
  // Together with old_active below, this finds the step from some call to none. While one of two
  // calls goes on, new_active stays true and no stop reminder is sent.
  for (const SessionPair& pair : pairs) new_active = new_active || (PairComplete(pair) && PairAnyActive(pair));
  bool old_active = false;
  for (const SessionPair& pair : sessionPairs) old_active = old_active || PairAnyActive(pair);
  LLOGI << "session active: " << (new_active ? 1 : 0) << " " << (old_active ? 1 : 0) << " "
        << (enableAutoSession ? 1 : 0);
  if (!new_active && old_active && enableAutoSession) {
    LLOGI << "sessionPairLost";
    emit remindStopMeeeting();
  }
  // Replaced only after the comparisons above have used the old pairs, and before the call below,
  // which reads the new ones.
  sessionPairs = pairs;
  onAudioUacInputChanged();
}

// Runs after a refresh and on a microphone change, so the reminder comes whichever of the two, the
// call or the microphone, starts last.
void MonitorMeetingListModel::onAudioUacInputChanged() {
  if (!AppSettings::Singleton()->enableMeetingReminder()) return;
  bool camera_microphone = false;
  if (!ReadCameraMicrophone(camera_microphone)) return;
  for (auto it = sessionPairs.begin(); it != sessionPairs.end(); ++it) {
    const bool input_active = it->inputSession.active;
    const bool output_active = it->outputSession.active;
    const QString session_id = it->inputSession.session_id;
    const bool is_new = !remindedSessions.contains(session_id);
    LLOGI << "session id: " << session_id.toStdString() << " input active: " << (input_active ? 1 : 0)
          << " output active: " << (output_active ? 1 : 0) << " is new session: " << (is_new ? 1 : 0)
          << " uac input active: " << (camera_microphone ? 1 : 0);
    if (!(is_new && camera_microphone && output_active && input_active)) continue;
    const QString key = it.key();
    LLOGI << "New meeting session detected, wait time 5s to " << key.toStdString();
    // Marked before the wait, so another run within the five seconds starts no second timer. The
    // mark stays even if the wait ends without a reminder, until onRefreshSessions forgets the
    // session.
    remindedSessions.insert(session_id, QDateTime::currentMSecsSinceEpoch());
    // With `this` as context the timer is dropped if the model goes first. The key is captured by
    // value because a refresh may replace sessionPairs meanwhile.
    QTimer::singleShot(5000, Qt::CoarseTimer, this, [this, key] { OnReminderDelayElapsed(key); });
  }
}

void MonitorMeetingListModel::OnReminderDelayElapsed(const QString& key) {
  // Tests the state at this moment only; an interruption during the wait goes unnoticed if
  // everything is active again by now.
  bool camera_microphone = false;
  if (!ReadCameraMicrophone(camera_microphone) || !camera_microphone) return;
  const auto pair = sessionPairs.constFind(key);
  if (pair == sessionPairs.constEnd() || !pair->inputSession.active || !pair->outputSession.active) return;
  LLOGI << "remind start meeting";
  emit remindStartMeeeting();
  // Cleared after the signal, so a value set by a directly connected slot is overwritten. The stop
  // reminder needs a later setEnableAutoSession(true).
  enableAutoSession = false;
}

}  // namespace Rureva
