/*
 * Samples /proc, `ps` and the sound server in rounds to learn which watched programs are running,
 * and reports when that picture changes. Loop calls Poll under mutex_. Poll matches processes and
 * streams to the watched names, picks one process to stand for a program, fills a SessionInfo and
 * lets the registered check decide `active`. The fresh table then replaces sessions_, and
 * SessionTablesDiffer decides whether the callback runs. Names and checks belong in place before
 * Start(), because the new thread polls at once.
 */
#include "airecording/meetingmonitor/audio_session_monitor.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "coreaudio/pulse_audio.h"

namespace Rureva {

namespace {

// The inodes of the UDP sockets the kernel lists for a process's network
// namespace.
std::set<std::string> UdpInodesOf(uint64_t pid) {
  std::set<std::string> inodes;
  for (const char* table : {"udp", "udp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field;
      // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
      for (int i = 0; i < 10 && (fields >> field); ++i) {
      }
      // After ten extractions `field` holds the tenth column, the inode; the nine before it were
      // overwritten in turn.
      if (!field.empty()) inodes.insert(field);
    }
  }
  return inodes;
}

// The inodes of a process's open UDP sockets.
std::vector<std::string> UdpSocketsOf(uint64_t pid) {
  std::vector<std::string> sockets;
  // The tables cover the whole network namespace, so a process's own sockets are those that also
  // appear among its fd links. An fd directory that cannot be opened gives an empty list, which
  // Poll counts as no sockets.
  const std::set<std::string> udp = UdpInodesOf(pid);
  if (udp.empty()) return sockets;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fd_dir.c_str());
  if (!dir) return sockets;
  while (dirent* e = ::readdir(dir)) {
    char target[128];
    const std::string link = fd_dir + "/" + e->d_name;
    // readlink writes no terminator, so one byte of the buffer is kept back for it. Entries that
    // are not links, such as "." and "..", fail here and are skipped.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    const std::string text(target);
    if (text.rfind("socket:[", 0) == 0 && text.back() == ']') {
      // "socket:[48213]" has 14 characters: 8 go before the number and 1 after it, so substr(8, 5)
      // gives "48213".
      const std::string inode = text.substr(8, text.size() - 9);
      if (udp.count(inode)) sockets.push_back(inode);
    }
  }
  ::closedir(dir);
  return sockets;
}

// The command name of every process, by process id.
std::map<uint64_t, std::string> ProcessCommands() {
  std::map<uint64_t, std::string> commands;
  DIR* proc = ::opendir("/proc");
  if (!proc) return commands;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const unsigned long long pid = std::strtoull(e->d_name, &end, 10);
    // Only names that are a number to the last character are processes: "self" parses as 0 and
    // "12ab" stops at "a".
    if (pid == 0 || !end || *end != '\0') continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/comm");
    std::string command;
    // A process that ended since readdir listed it has no readable comm and is left out.
    if (std::getline(in, command)) commands[pid] = command;
  }
  ::closedir(proc);
  return commands;
}

// The kernel keeps the first 15 bytes of a command name: a longer watched
// name matches a command that is its cut-off start.
constexpr size_t kCommandNameBytes = 15;

// "Lark Helper (Iron)" has 18 characters and appears as "Lark Helper (Ir", which the second test
// accepts. That test asks for exactly 15 bytes so that a shorter command such as "Lark" is not
// taken for a cut-off name.
bool CommandBelongsTo(const std::string& command, const std::string& name) {
  if (command.rfind(name, 0) == 0) return true;
  return name.size() > kCommandNameBytes && command.size() == kCommandNameBytes && name.rfind(command, 0) == 0;
}

// Keeps the command a single blank-free column, so a listing line can be split at its spaces; a
// missing command becomes "-" to hold its place.
std::string ListingCommand(const std::string& command) {
  std::string out;
  for (char c : command) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      out += "\\x20";
    } else {
      out += c;
    }
  }
  return out.empty() ? "-" : out;
}

void WriteRunningFailure(int status) {
  std::cerr << "[GetDeviceIsRunning] AudioObjectGetPropertyData failed, status = " << status << std::endl;
}

void WriteNameFailure(int status) { std::cerr << "获取设备名称失败，错误代码: " << status << std::endl; }

// One default device: its object number and its name.
void ReadDefaultDevice(coreaudio::Direction direction, const std::string& name, uint32_t* id, std::string* shown) {
  if (name.empty()) return;
  coreaudio::DeviceInfo info;
  const int status = coreaudio::QueryDevice(direction, name, &info, nullptr);
  // On failure the outputs keep what the caller put there, for DefaultInputOutputInfo
  // kNoAudioDevice and an empty name.
  if (status != 0) {
    WriteNameFailure(status);
    return;
  }
  *id = info.index;
  *shown = info.description;
}

// CPU use of a process in percent as `ps` prints it; 0 when it prints
// nothing. Only a number goes into the command.
double CpuUsageOf(uint64_t pid) {
  const std::string command = "ps -p " + std::to_string(pid) + " -o %cpu= 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0.0;
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  ::pclose(pipe);
  // strtod skips the blanks with which `ps` pads the number.
  return out.empty() ? 0.0 : std::strtod(out.c_str(), nullptr);
}

}  // namespace

// The two directions are read independently: a failure on one side leaves the other filled in.
DefaultInputOutputInfo GetDefaultInputOutputInfo() {
  DefaultInputOutputInfo result;
  std::string sink, source;
  if (!coreaudio::DefaultDevices(&sink, &source)) return result;
  ReadDefaultDevice(coreaudio::Direction::Output, sink, &result.output_device_id, &result.output_device_name);
  ReadDefaultDevice(coreaudio::Direction::Input, source, &result.input_device_id, &result.input_device_name);
  return result;
}

bool GetDeviceIsRunning(uint32_t device_id, bool input) {
  bool running = false;
  const int status = coreaudio::QueryDevice(input ? coreaudio::Direction::Input : coreaudio::Direction::Output,
                                            device_id, nullptr, &running);
  if (status != 0) {
    WriteRunningFailure(status);
    return false;
  }
  return running;
}

namespace {

// The binary matches by its beginning, the application name only as a whole.
bool StreamBelongsTo(const coreaudio::StreamInfo& stream, const std::string& name) {
  return (!stream.process_binary.empty() && stream.process_binary.rfind(name, 0) == 0) ||
         stream.application_name == name;
}

// mutex_ guards the tables and the callback and is held for a whole poll, so setters and
// GetSessions may wait for one to end. thread_ is outside the lock: Start and Stop belong to one
// controlling thread, and Stop must not run in the callback, where the thread would join itself.
class AudioSessionMonitorMacImpl : public IAudioSessionMonitor {
 public:
  ~AudioSessionMonitorMacImpl() override { Stop(); }

  bool Start() override {
    if (thread_.joinable()) return true;
    // Reset before the thread exists; after an earlier Stop the new Loop would otherwise end at
    // once.
    stop_requested_ = false;
    thread_ = std::thread([this] { Loop(); });
    return true;
  }

  void Stop() override {
    if (!thread_.joinable()) return;
    // The sleep under way is not cut short: this waits for the poll under
    // way and at most one further interval.
    stop_requested_ = true;
    // Joined without the lock, since the polling thread needs mutex_ to finish its round.
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // After a restart, programs that are still running count as new against the empty table and
    // are reported again.
    sessions_.clear();
  }

  // The thread keeps waking but Poll returns early, so GetSessions goes on giving the last table.
  // A poll already under way still finishes and may call back.
  void Pause() override { paused_ = true; }
  void Resume() override { paused_ = false; }

  void SetMonitorApps(const std::vector<QString>& names, const QString&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    monitor_apps_.clear();
    for (const QString& name : names) monitor_apps_.insert(name);
  }

  SessionTable GetSessions() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_;
  }

  void SetSessionUpdateCallback(std::function<void(bool)> callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    update_callback_ = std::move(callback);
  }

  // Registering a name again replaces its entry. The name is polled only if SetMonitorApps lists
  // it too.
  void RegisterApp(const QString& name, ActiveCheck check, bool pid_from_core_audio) override {
    std::lock_guard<std::mutex> lock(mutex_);
    AppEntry& entry = app_entries_[name];
    entry.active_check = std::move(check);
    entry.pid_from_core_audio = pid_from_core_audio;
  }

 private:
  void Loop() {
    // Linux allows 15 characters in a thread name; this one has 14.
    pthread_setname_np(pthread_self(), "audio-sessions");
    while (!stop_requested_) {
      {
        // The lock ends before the sleep, or callers would wait out the pause as well.
        std::lock_guard<std::mutex> lock(mutex_);
        Poll();
      }
      // Spares the sleep when Stop came during the poll.
      if (stop_requested_) break;
      std::this_thread::sleep_for(std::chrono::seconds(interval_seconds_));
    }
  }

  void Poll() {
    if (paused_) return;
    std::vector<coreaudio::StreamInfo> streams;
    coreaudio::ListStreams(&streams);  // no sound server: no process has a stream
    const std::map<uint64_t, std::string> commands = ProcessCommands();
    SessionTable fresh;
    for (const QString& name : monitor_apps_) {
      const std::string key = name.toStdString();
      // The program's processes in the order of their ids, each with its
      // streams at the sound server.
      std::map<uint64_t, std::vector<const coreaudio::StreamInfo*>> processes;
      for (const auto& [pid, command] : commands) {
        // The bare lookup is meant to insert: it enters the process with an empty stream list, so
        // programs without audio are found too.
        if (CommandBelongsTo(command, key)) processes[pid];
      }
      for (const coreaudio::StreamInfo& s : streams) {
        // Id 0 is kept out because `pid == 0` below means that no process has been chosen yet. A
        // stream also counts when its process matched by command name, whatever the stream calls
        // itself. The stored pointers hold because `streams` is not changed after this.
        if (s.process_id != 0 && (StreamBelongsTo(s, key) || processes.count(s.process_id))) {
          processes[s.process_id].push_back(&s);
        }
      }
      if (processes.empty()) continue;
      const auto entry = app_entries_.find(name);
      const bool has_entry = entry != app_entries_.end();
      const bool pid_from_audio = has_entry && entry->second.pid_from_core_audio;
      std::string listing = "COMMAND PID TYPE NAME\n";
      uint64_t pid = 0;
      int udp_count = 0;
      for (const auto& [process, process_streams] : processes) {
        const auto known = commands.find(process);
        const std::string command = ListingCommand(known != commands.end() ? known->second : std::string());
        const std::string head = command + " " + std::to_string(process) + " ";
        listing += head + "process\n";
        for (const std::string& inode : UdpSocketsOf(process)) {
          listing += head + "UDP socket:[" + inode + "]\n";
          ++udp_count;
        }
        for (const coreaudio::StreamInfo* stream : process_streams) {
          listing += head + "audio-stream " + (stream->recording ? "recording " : "playback ") +
                     stream->application_name + "\n";
        }
        // The lowest id that qualifies wins. With process 410 silent and 422 playing, the choice
        // is 410 by default and 422 when pid_from_core_audio is set.
        if (pid == 0 && (!pid_from_audio || !process_streams.empty())) pid = process;
      }
      // Reached by a program that needs audio streams and has none: it gets no session.
      if (pid == 0) continue;
      const DefaultInputOutputInfo devices = GetDefaultInputOutputInfo();
      SessionInfo info;
      // The id contains the process number, so a restarted program, say "zoom.us_410" and then
      // "zoom.us_977", is a new session.
      info.session_id = name + "_" + QString::number(pid);
      info.pid = pid;
      // CPU use is that of the chosen process alone, while udp_count sums over the program's
      // processes.
      info.cpu_usage = CpuUsageOf(pid);
      info.udp_count = udp_count;
      info.current_input_device = QString::fromStdString(devices.input_device_name);
      info.current_output_device = QString::fromStdString(devices.output_device_name);
      info.input_active = GetDeviceIsRunning(devices.input_device_id, true);
      info.output_active = GetDeviceIsRunning(devices.output_device_id, false);
      // Runs last because the checks read the fields filled above. A program without a check stays
      // inactive.
      if (has_entry && entry->second.active_check) info.active = entry->second.active_check(info, listing);
      fresh.insert(info.session_id, info);
    }
    // Compared before the old table is overwritten. The new one is stored even when nothing that
    // matters changed, so that CPU use and counts stay current.
    const bool changed = SessionTablesDiffer(sessions_, fresh);
    sessions_ = fresh;
    if (changed && update_callback_) {
      bool any_active = false;
      for (const SessionInfo& s : sessions_) any_active = any_active || s.active;
      update_callback_(any_active);
    }
  }

  std::atomic<bool> stop_requested_{false};
  int interval_seconds_ = 1;
  std::thread thread_;
  std::mutex mutex_;
  std::atomic<bool> paused_{false};
  std::unordered_set<QString> monitor_apps_;
  SessionTable sessions_;
  std::function<void(bool)> update_callback_;
  std::unordered_map<QString, AppEntry> app_entries_;
};

}  // namespace

// CPU use, counts and devices are ignored, or nearly every poll would call back. One program
// replaced by another leaves the size equal; the key lookup finds that case.
bool SessionTablesDiffer(const SessionTable& stored, const SessionTable& fresh) {
  if (stored.size() != fresh.size()) return true;
  for (auto it = fresh.begin(); it != fresh.end(); ++it) {
    const auto old = stored.find(it.key());
    if (old == stored.end() || old->active != it->active) return true;
  }
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (!fresh.contains(it.key())) return true;
  }
  return false;
}

std::unique_ptr<IAudioSessionMonitor> CreateAudioSessionMonitor() {
  return std::make_unique<AudioSessionMonitorMacImpl>();
}

}  // namespace Rureva
