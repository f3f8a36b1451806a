#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Rureva {

// One watched program that has a running process with audio streams.
struct SessionInfo {
  QString session_id;  // program name, "_", process id
  QString device_name;
  QString process_path;
  QString window_title;
  QString direction;
  uint64_t pid = 0;
  bool active = false;         // the program's check says it is in a call
  bool input_active = false;   // the program is recording
  bool output_active = false;  // the program is playing
  QString current_input_device;
  QString current_output_device;
  double cpu_usage = 0.0;
  int32_t tcp_count = 0;
  int32_t udp_count = 0;  // UDP sockets of the program's processes
};

using SessionTable = QHash<QString, SessionInfo>;

// Whether a program is in a call, from its session and its listing: a header
// line, then one line per audio stream of the program,
// "<playback|recording> <pid> <binary> <application name>".
using ActiveCheck = std::function<bool(const SessionInfo& session, const std::string& listing)>;

struct AppEntry {
  ActiveCheck active_check;
  // Kept for the callers' tables: on this platform every listed line is an
  // audio stream, so both ways of finding the process agree.
  bool pid_from_core_audio = false;
};

// Watches which of a set of programs play or record audio, on a polling
// thread of its own (one poll, then a second's pause), and calls back when a
// program appears, goes, or changes whether it is in a call.
class IAudioSessionMonitor {
 public:
  virtual ~IAudioSessionMonitor() = default;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Program names are matched against the start of a stream's process
  // binary name or the whole application name it gives the sound server.
  virtual void SetMonitorApps(const std::vector<QString>& names, const QString& extra) = 0;
  virtual SessionTable GetSessions() = 0;
  // Called on the polling thread with the lock held: it must only hand the
  // news on (for example post to another thread), never call back in.
  virtual void SetSessionUpdateCallback(std::function<void(bool any_active)> callback) = 0;
  virtual void RegisterApp(const QString& name, ActiveCheck check, bool pid_from_core_audio) = 0;
};

// The monitor over the PulseAudio server; the thread starts with Start().
std::unique_ptr<IAudioSessionMonitor> CreateAudioSessionMonitor();

// Whether the new table differs in what matters: programs that came or went
// and changes of `active`.
bool SessionTablesDiffer(const SessionTable& stored, const SessionTable& fresh);

}  // namespace Rureva
