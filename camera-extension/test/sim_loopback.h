/*
 * Stands in for the kernel behind crv::LoopbackIo, so that a loopback output can be driven without
 * a device. One side is the test's script: StartReader and StopReader change a set of reader pids.
 * The other side is the LoopbackIo overrides, which answer from that same set, either through
 * queued usage events or through /proc entries. One mutex guards the changing state. Events are
 * queued only between a successful subscription and Close, which drops the subscription and
 * whatever is still queued.
 */
#pragma once

// A simulated v4l2loopback device behind the loopback output's kernel
// calls: its node and card label in sysfs, the output format, the module's
// event of the number of streaming readers (as newer modules send it; older
// ones refuse the subscription), the frames written, and the /proc listing
// in which reader processes hold the node open.

#include <errno.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "loopback_io.h"

namespace extension_test {

// Failures come back as negative errno values in the return value; errno itself is not set.
class SimLoopback : public crv::LoopbackIo {
 public:
  // `reader_events`: the module tells the readers by event.
  SimLoopback(const std::string& label, bool reader_events) : label_(label), reader_events_(reader_events) {}

  // A program opens the node and streams from it; then stops and closes it.
  void StartReader(int pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pid must differ from 1 and kSelf: ListDir answers for those two first, so such a
    // reader's descriptor 7 would not be listed.
    readers_.insert(pid);
    // The event tells "someone reads", not how many: pids 100 and 200 starting in turn queue a
    // single 1.
    if (subscribed_ && readers_.size() == 1) QueueLocked(1);
  }
  void StopReader(int pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown pid leaves here, or it would queue a 0 although no reader had stopped.
    if (readers_.erase(pid) == 0) return;
    if (subscribed_ && readers_.empty()) QueueLocked(0);
  }
  // Frames written so far, and the last one (planar 4:2:0).
  size_t Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::string LastFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  uint32_t Width() {
    std::lock_guard<std::mutex> lock(mutex_);
    return width_;
  }
  uint32_t Height() {
    std::lock_guard<std::mutex> lock(mutex_);
    return height_;
  }
  bool WriterOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writer_ >= 0;
  }

  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path == "/sys/class/video4linux") {
      names = {"video0", "video9"};
      return 0;
    }
    if (path == "/proc") {
      names = {"self", "1", std::to_string(kSelf)};
      for (int pid : readers_) names.push_back(std::to_string(pid));
      return 0;
    }
    if (path == "/proc/1/fd") return -EACCES;  // another user's process
    if (path == "/proc/" + std::to_string(kSelf) + "/fd") {
      names = {"0", "1", "2"};
      // The writer's own descriptor is listed too, so a scan for readers has to leave out SelfPid
      // or it finds itself.
      if (writer_ >= 0) names.push_back(std::to_string(writer_));
      return 0;
    }
    for (int pid : readers_) {
      if (path == "/proc/" + std::to_string(pid) + "/fd") {
        names = {"0", "1", "2", "7"};
        return 0;
      }
    }
    return -ENOENT;
  }
  // Takes no lock, as label_ is const.
  int ReadFile(const std::string& path, std::string& content) override {
    if (path == "/sys/class/video4linux/video0/name") {
      content = "Integrated Camera\n";
      return 0;
    }
    if (path == "/sys/class/video4linux/video9/name") {
      // The newline is part of the content, as in sysfs; a comparison with the bare label must
      // allow for it.
      content = label_ + "\n";
      return 0;
    }
    return -ENOENT;
  }
  int ReadLink(const std::string& path, std::string& target) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string self = "/proc/" + std::to_string(kSelf) + "/fd/";
    if (writer_ >= 0 && path == self + std::to_string(writer_)) {
      target = kNode;
      return 0;
    }
    for (int pid : readers_) {
      const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
      if (path == folder + "7") {
        target = kNode;
        return 0;
      }
      // A prefix test that must follow the check for descriptor 7, which it would otherwise
      // swallow.
      if (path.rfind(folder, 0) == 0) {
        target = "/dev/pts/0";
        return 0;
      }
    }
    if (path.rfind("/proc/", 0) == 0) {
      target = "/dev/null";
      return 0;
    }
    return -ENOENT;
  }
  int Open(const std::string& path, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path != kNode) return -ENOENT;
    // One writer at a time; a second Open fails until Close.
    if (writer_ >= 0) return -EBUSY;
    writer_ = kWriterFd;
    return writer_;
  }
  int Close(int fd) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd != writer_) return -EBADF;
    writer_ = -1;
    // Readers, format, frame count and last frame outlive the close, so a test can still look at
    // them.
    subscribed_ = false;
    events_.clear();
    return 0;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd != writer_) return -EBADF;
    if (request == VIDIOC_S_FMT) {
      auto* format = static_cast<v4l2_format*>(arg);
      if (format->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return -EINVAL;
      width_ = format->fmt.pix.width;
      height_ = format->fmt.pix.height;
      return 0;
    }
    if (request == VIDIOC_S_PARM) return 0;
    if (request == VIDIOC_SUBSCRIBE_EVENT) {
      auto* subscription = static_cast<v4l2_event_subscription*>(arg);
      if (!reader_events_ || subscription->type != crv::kLoopbackClientUsageEvent) return -EINVAL;
      subscribed_ = true;
      // Gives the subscriber the present state at once; without it, a reader that started earlier
      // would go unnoticed until the next change.
      if (subscription->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) QueueLocked(readers_.empty() ? 0 : 1);
      return 0;
    }
    if (request == VIDIOC_DQEVENT) {
      if (events_.empty()) return -ENOENT;
      auto* event = static_cast<v4l2_event*>(arg);
      std::memset(event, 0, sizeof(*event));
      event->type = crv::kLoopbackClientUsageEvent;
      const uint32_t count = events_.front();
      std::memcpy(event->u.data, &count, sizeof(count));
      events_.pop_front();
      // Counts what is left after this one: with two events queued, the first call reports 1.
      event->pending = uint32_t(events_.size());
      return 0;
    }
    return -ENOTTY;
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd != writer_) return -EBADF;
    ++frames_;
    last_.assign(static_cast<const char*>(data), size);
    return ssize_t(size);
  }
  int Poll(int fd, short events, int timeout_ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (fd != writer_) return -EBADF;
    // The wait gives up the mutex, so another thread can queue an event meanwhile. Only an event
    // or the timeout ends it; POLLOUT is reported either way.
    cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !events_.empty(); });
    short ready = events & POLLOUT;
    if ((events & POLLPRI) && !events_.empty()) ready |= POLLPRI;
    return ready;
  }
  pid_t SelfPid() override { return kSelf; }

  static constexpr const char* kNode = "/dev/video9";

 private:
  // The caller holds mutex_.
  void QueueLocked(uint32_t count) {
    events_.push_back(count);
    cond_.notify_all();
  }

  static constexpr int kSelf = 4242;
  static constexpr int kWriterFd = 31;
  const std::string label_;
  const bool reader_events_;
  std::mutex mutex_;
  std::condition_variable cond_;
  int writer_ = -1;
  bool subscribed_ = false;
  std::deque<uint32_t> events_;
  std::set<int> readers_;
  uint32_t width_ = 0, height_ = 0;
  size_t frames_ = 0;
  std::string last_;
};

}  // namespace extension_test
