/*
 * Watches two folders below a documents folder with inotify and turns file arrivals into named
 * callbacks. Start creates the folders, the watches and a wake pipe, then a thread that sleeps in
 * poll; Stop clears the running flag, writes to the pipe and joins before the descriptors are
 * closed. The callback runs on the watching thread and gets only a notification name, not the file
 * that caused it.
 */
#include "coremediaio/downlink_notifications.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "llog/llog.h"

namespace cmio {

const char kEffectParamNotification[] = "K4T9PX2VQM.com.corvana.veyracontroller.effectParam";
const char kSwitchCameraNotification[] = "K4T9PX2VQM.com.corvana.veyracontroller.switchCamera";

std::string DownlinkSpoolFolder(const std::string& documents) { return documents + "/ipc/downlink"; }
std::string SwitchTokenPath(const std::string& documents) { return documents + "/ipc/switch_camera.token"; }

uint64_t DownlinkSequenceLimit(uint64_t now_ms) {
  // Room for ten billion messages, or a clock set back by months.
  constexpr uint64_t kHeadroom = 10000000000ULL;
  // Stops at UINT64_MAX instead of wrapping round to a tiny limit. A clock of 1000 ms gives
  // 10000001000.
  return now_ms > UINT64_MAX - kHeadroom ? UINT64_MAX : now_ms + kHeadroom;
}

uint64_t DownlinkWallClockMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

DownlinkNotificationObserver::DownlinkNotificationObserver(std::string documents, Callback callback)
    : documents_(std::move(documents)), callback_(std::move(callback)) {}

DownlinkNotificationObserver::~DownlinkNotificationObserver() { Stop(); }

bool DownlinkNotificationObserver::Start() {
  if (running_.load()) return true;
  // Parents come before children because mkdir makes one level at a time; the parent of the
  // documents folder must exist already.
  for (const std::string& folder : {documents_, documents_ + "/ipc", DownlinkSpoolFolder(documents_)}) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      LLOGE << "downlink observer: cannot create " << folder << ": " << std::strerror(errno);
      return false;
    }
  }
  inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ < 0 || ::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    LLOGE << "downlink observer: cannot watch: " << std::strerror(errno);
    // The running flag is still false here, so Stop skips the thread and only closes what was
    // opened.
    Stop();
    return false;
  }
  spool_watch_ = ::inotify_add_watch(inotify_fd_, DownlinkSpoolFolder(documents_).c_str(),
                                     IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW);
  ipc_watch_ = ::inotify_add_watch(inotify_fd_, (documents_ + "/ipc").c_str(),
                                   IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (spool_watch_ < 0 || ipc_watch_ < 0) {
    LLOGE << "downlink observer: cannot watch " << documents_ << "/ipc: " << std::strerror(errno);
    ::close(inotify_fd_);
    inotify_fd_ = -1;
    for (int& fd : wake_fd_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    return false;
  }
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void DownlinkNotificationObserver::Stop() {
  // The exchange lets one call do the wake and the join; the destructor can then call Stop again
  // after an explicit one.
  if (running_.exchange(false)) {
    const char byte = 1;
    if (::write(wake_fd_[1], &byte, 1) < 0) {
      // A full pipe already wakes the thread.
    }
    if (thread_.joinable()) thread_.join();
  }
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  inotify_fd_ = -1;
  for (int& fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void DownlinkNotificationObserver::Run() {
  pthread_setname_np(pthread_self(), "downlink-watch");
  alignas(inotify_event) char buffer[8192];
  while (running_.load()) {
    pollfd fds[2] = {{wake_fd_[0], POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (!running_.load()) break;
    if ((fds[1].revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(inotify_fd_, buffer, sizeof(buffer));
    if (n <= 0) continue;
    // One read may hold many events. They collapse into one callback of each kind, so three
    // messages can arrive as a single call.
    bool effect = false;
    bool token = false;
    for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      // Only a rename into the spool counts as a message; a file written in place does not, nor
      // does a bare ".msg" without a stem. The token below is accepted either way.
      if (event->wd == spool_watch_ && (event->mask & IN_MOVED_TO) != 0 && name.size() > 4 &&
          name.compare(name.size() - 4, 4, ".msg") == 0) {
        effect = true;
      }
      if (event->wd == ipc_watch_ && name == "switch_camera.token") token = true;
      // The name field is padded with zero bytes and its padded length is part of the record, so
      // the step uses len, not the length of the name.
      offset += ssize_t(sizeof(inotify_event) + event->len);
    }
    if (effect) callback_(kEffectParamNotification);
    if (token) callback_(kSwitchCameraNotification);
  }
}

}  // namespace cmio
