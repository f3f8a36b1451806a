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
  bool input_active = false;   // a stream of any program records from the default input
  bool output_active = false;  // a stream of any program plays into the default output
  QString current_input_device;   // the default input's name, empty without one
  QString current_output_device;  // the default output's name, empty without one
  double cpu_usage = 0.0;
  int32_t tcp_count = 0;
  int32_t udp_count = 0;  // UDP sockets of the program's processes
};

using SessionTable = QHash<QString, SessionInfo>;

// Whether a program is in a call, from its session and its listing: a header
// line, then for each process of the program, in the order of their ids,
// "<command> <pid> process", one "<command> <pid> UDP socket:[<inode>]" per
// UDP socket and one "<command> <pid> audio-stream <playback|recording>
// <application name>" per stream at the sound server. Blanks inside a
// command are written as \x20.
using ActiveCheck = std::function<bool(const SessionInfo& session, const std::string& listing)>;

struct AppEntry {
  ActiveCheck active_check;
  // Programs of many processes (web browsers) are represented by the process
  // that has audio streams; others by their first process.
  bool pid_from_core_audio = false;
};

// The default audio devices: names as the sound server shows them to
// people, ids the server's object numbers (kNoAudioDevice when there is
// none: 0 is a device there).
constexpr uint32_t kNoAudioDevice = 0xFFFFFFFFu;
struct DefaultInputOutputInfo {
  std::string input_device_name;
  uint32_t input_device_id = kNoAudioDevice;
  std::string output_device_name;
  uint32_t output_device_id = kNoAudioDevice;
};

// Never fails: a device whose name cannot be read has an empty name and the
// failure is written to the standard error.
DefaultInputOutputInfo GetDefaultInputOutputInfo();
// Whether a stream of any program uses the device; false, with the failure
// on the standard error, when the device cannot be asked.
bool GetDeviceIsRunning(uint32_t device_id, bool input);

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
  // A program is every process whose command name begins with the name,
  // and every process whose streams give the sound server the name as their
  // application name or a process binary that begins with it.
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
