#include "airecording/meetingmonitor/audio_session_monitor.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
      if (!field.empty()) inodes.insert(field);
    }
  }
  return inodes;
}

// How many of a process's open files are UDP sockets.
int UdpSocketCount(uint64_t pid) {
  const std::set<std::string> udp = UdpInodesOf(pid);
  if (udp.empty()) return 0;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fd_dir.c_str());
  if (!dir) return 0;
  int count = 0;
  while (dirent* e = ::readdir(dir)) {
    char target[128];
    const std::string link = fd_dir + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    const std::string text(target);
    if (text.rfind("socket:[", 0) == 0 && text.back() == ']' && udp.count(text.substr(8, text.size() - 9))) ++count;
  }
  ::closedir(dir);
  return count;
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
  return out.empty() ? 0.0 : std::strtod(out.c_str(), nullptr);
}

bool StreamBelongsTo(const coreaudio::StreamInfo& stream, const std::string& name) {
  return (!stream.process_binary.empty() && stream.process_binary.rfind(name, 0) == 0) ||
         stream.application_name == name;
}

class AudioSessionMonitorPulseImpl : public IAudioSessionMonitor {
 public:
  ~AudioSessionMonitorPulseImpl() override { Stop(); }

  bool Start() override {
    if (thread_.joinable()) return true;
    stop_requested_ = false;
    thread_ = std::thread([this] { Loop(); });
    return true;
  }

  void Stop() override {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> wake(wake_mutex_);
      stop_requested_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.clear();
  }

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

  void RegisterApp(const QString& name, ActiveCheck check, bool pid_from_core_audio) override {
    std::lock_guard<std::mutex> lock(mutex_);
    AppEntry& entry = app_entries_[name];
    entry.active_check = std::move(check);
    entry.pid_from_core_audio = pid_from_core_audio;
  }

 private:
  void Loop() {
    pthread_setname_np(pthread_self(), "audio-sessions");
    while (!stop_requested_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        Poll();
      }
      std::unique_lock<std::mutex> wait(wake_mutex_);
      wake_.wait_for(wait, std::chrono::seconds(interval_seconds_), [this] { return stop_requested_.load(); });
    }
  }

  void Poll() {
    if (paused_) return;
    std::vector<coreaudio::StreamInfo> streams;
    coreaudio::ListStreams(&streams);  // no server: no program has a session
    std::string default_sink, default_source;
    if (!streams.empty()) coreaudio::DefaultDevices(&default_sink, &default_source);
    SessionTable fresh;
    for (const QString& name : monitor_apps_) {
      const std::string key = name.toStdString();
      std::string listing = "DIRECTION PID BINARY NAME\n";
      uint64_t pid = 0;
      bool playing = false, recording = false;
      std::set<uint64_t> pids;
      for (const coreaudio::StreamInfo& s : streams) {
        if (!StreamBelongsTo(s, key) || s.process_id == 0) continue;
        listing += std::string(s.recording ? "recording " : "playback ") + std::to_string(s.process_id) + " " +
                   (s.process_binary.empty() ? "-" : s.process_binary) + " " + s.application_name + "\n";
        if (pid == 0) pid = s.process_id;
        pids.insert(s.process_id);
        (s.recording ? recording : playing) = true;
      }
      if (pid == 0) continue;
      const auto entry = app_entries_.find(name);
      SessionInfo info;
      info.session_id = name + "_" + QString::number(pid);
      info.pid = pid;
      info.cpu_usage = CpuUsageOf(pid);
      for (uint64_t p : pids) info.udp_count += UdpSocketCount(p);
      info.input_active = recording;
      info.output_active = playing;
      info.current_input_device = QString::fromStdString(default_source);
      info.current_output_device = QString::fromStdString(default_sink);
      if (entry != app_entries_.end() && entry->second.active_check) {
        info.active = entry->second.active_check(info, listing);
      }
      fresh.insert(info.session_id, info);
    }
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
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::mutex mutex_;
  std::atomic<bool> paused_{false};
  std::unordered_set<QString> monitor_apps_;
  SessionTable sessions_;
  std::function<void(bool)> update_callback_;
  std::unordered_map<QString, AppEntry> app_entries_;
};

}  // namespace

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
  return std::make_unique<AudioSessionMonitorPulseImpl>();
}

}  // namespace Rureva
