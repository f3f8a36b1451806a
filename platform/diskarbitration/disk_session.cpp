#include "diskarbitration/disk_session.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>

#include "llog/llog.h"

namespace platform {
namespace diskarbitration {

// ------------------------------------------------------------------ scripted

struct ScriptedDiskSession::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<DiskEvent> queue;
  bool interrupted = false;
};

ScriptedDiskSession::ScriptedDiskSession() : state_(std::make_unique<State>()) {}
ScriptedDiskSession::~ScriptedDiskSession() = default;

void ScriptedDiskSession::Push(const DiskEvent& event) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->queue.push_back(event);
  }
  state_->cv.notify_all();
}

bool ScriptedDiskSession::Poll(int timeoutMs, std::vector<DiskEvent>* events) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return !state_->queue.empty() || state_->interrupted; });
  state_->interrupted = false;
  while (!state_->queue.empty()) {
    events->push_back(state_->queue.front());
    state_->queue.pop_front();
  }
  return true;
}

void ScriptedDiskSession::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->interrupted = true;
  }
  state_->cv.notify_all();
}

// ------------------------------------------------------------------ mountinfo

namespace {

std::string DecodeMountEscapes(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '3') {
      const int value = (in[i + 1] - '0') * 64 + (in[i + 2] - '0') * 8 + (in[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseMountInfo(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, devnum, root, mountPoint;
    if (!(fields >> id >> parent >> devnum >> root >> mountPoint)) continue;
    mounts.emplace_back(devnum, DecodeMountEscapes(mountPoint));
  }
  return mounts;
}

// ------------------------------------------------------------------ udev

namespace {

std::string ReadWholeFd(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

class UdevDiskSession : public DiskSession {
 public:
  UdevDiskSession(udev* u, udev_monitor* monitor, int mountFd)
      : udev_(u), monitor_(monitor), mountFd_(mountFd), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~UdevDiskSession() override {
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (mountFd_ >= 0) ::close(mountFd_);
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
  }

  bool Poll(int timeoutMs, std::vector<DiskEvent>* events) override {
    if (first_) {
      // Volumes already mounted are announced first, as a new session sees them.
      first_ = false;
      RescanMounts(events);
      if (!events->empty()) return true;
    }
    pollfd fds[3];
    fds[0] = {wakeFd_, POLLIN, 0};
    fds[1] = {mountFd_, POLLPRI | POLLERR, 0};
    int count = 2;
    if (monitor_) fds[count++] = {udev_monitor_get_fd(monitor_), POLLIN, 0};
    const int ready = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    if (fds[0].revents & POLLIN) {
      uint64_t value = 0;
      (void)!::read(wakeFd_, &value, sizeof(value));
      return true;
    }
    if (fds[1].revents & (POLLPRI | POLLERR)) RescanMounts(events);
    if (count > 2 && (fds[2].revents & POLLIN)) ReceiveUdev(events);
    return true;
  }

  bool SupportsUnmountApproval() const override { return false; }

  void Interrupt() override {
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof(one));
  }

 private:
  bool Describe(const std::string& devnum, const std::string& mountPoint, DiskDescription* d) {
    unsigned major = 0, minor = 0;
    if (std::sscanf(devnum.c_str(), "%u:%u", &major, &minor) != 2) return false;
    udev_device* dev = udev_device_new_from_devnum(udev_, 'b', makedev(major, minor));
    if (!dev) return false;
    DescribeDevice(dev, d);
    d->volumePath = mountPoint;
    udev_device_unref(dev);
    return true;
  }

  static void DescribeDevice(udev_device* dev, DiskDescription* d) {
    const char* sysname = udev_device_get_sysname(dev);
    d->bsdName = sysname ? sysname : "";
    const char* devtype = udev_device_get_devtype(dev);
    const bool partition = devtype && std::string(devtype) == "partition";
    d->hasLeaf = partition;
    d->leaf = partition;
    udev_device* disk = partition ? udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk")
                                  : dev;
    const char* removable = disk ? udev_device_get_sysattr_value(disk, "removable") : nullptr;
    if (removable) {
      d->hasRemovable = true;
      d->removable = std::string(removable) == "1";
    }
    // A USB stick often reports removable 0; its bus says what it is.
    const char* bus = udev_device_get_property_value(dev, "ID_BUS");
    if (bus) {
      d->hasProtocol = true;
      d->protocol = bus;
      if (d->protocol == "usb") {
        d->hasRemovable = true;
        d->removable = true;
      }
    } else {
      // Without bus information the device is not known to be USB.
      d->hasProtocol = true;
      d->protocol = "unknown";
    }
    d->hasNetwork = true;
    d->network = false;
    const char* label = udev_device_get_property_value(dev, "ID_FS_LABEL");
    d->volumeName = label ? label : "";
  }

  void RescanMounts(std::vector<DiskEvent>* events) {
    std::map<std::string, std::string> now;  // mount point -> devnum
    for (const auto& entry : ParseMountInfo(ReadWholeFd(mountFd_))) {
      if (entry.first.rfind("0:", 0) == 0) continue;  // virtual file systems
      now[entry.second] = entry.first;
    }
    for (const auto& [point, devnum] : mounted_) {
      auto it = now.find(point);
      if (it == now.end() || it->second != devnum.first) {
        events->push_back({DiskEventKind::kDisappeared, devnum.second});
      }
    }
    std::map<std::string, std::pair<std::string, DiskDescription>> next;
    for (const auto& [point, devnum] : now) {
      auto old = mounted_.find(point);
      if (old != mounted_.end() && old->second.first == devnum) {
        next[point] = old->second;
        continue;
      }
      DiskDescription d;
      if (!Describe(devnum, point, &d)) continue;
      next[point] = {devnum, d};
      events->push_back({DiskEventKind::kAppeared, d});
    }
    mounted_ = std::move(next);
  }

  void ReceiveUdev(std::vector<DiskEvent>* events) {
    udev_device* dev = udev_monitor_receive_device(monitor_);
    if (!dev) return;
    const char* action = udev_device_get_action(dev);
    if (action && std::string(action) == "change") {
      const dev_t devnum = udev_device_get_devnum(dev);
      const std::string key = std::to_string(major(devnum)) + ":" + std::to_string(minor(devnum));
      for (auto& [point, entry] : mounted_) {
        if (entry.first != key) continue;
        DescribeDevice(dev, &entry.second);
        entry.second.volumePath = point;
        events->push_back({DiskEventKind::kDescriptionChanged, entry.second});
      }
    }
    udev_device_unref(dev);
  }

  udev* udev_;
  udev_monitor* monitor_;
  int mountFd_;
  int wakeFd_;
  bool first_ = true;
  std::map<std::string, std::pair<std::string, DiskDescription>> mounted_;
};

}  // namespace

std::unique_ptr<DiskSession> CreateUdevDiskSession() {
  const int mountFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (mountFd < 0) {
    LLOGW << "mount table not readable; removable volumes are not watched";
    return nullptr;
  }
  udev* u = udev_new();
  if (!u) {
    ::close(mountFd);
    LLOGW << "udev not available; removable volumes are not watched";
    return nullptr;
  }
  udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
  if (monitor) {
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr);
    if (udev_monitor_enable_receiving(monitor) < 0) {
      udev_monitor_unref(monitor);
      monitor = nullptr;
    }
  }
  return std::make_unique<UdevDiskSession>(u, monitor, mountFd);
}

std::unique_ptr<DiskSession> CreateDiskSession() {
  const char* sim = std::getenv("VEYRA_SIMULATOR");
  if (!(sim && *sim)) {
    if (auto session = CreateUdevDiskSession()) return session;
  }
  return std::make_unique<ScriptedDiskSession>();
}

}  // namespace diskarbitration
}  // namespace platform
