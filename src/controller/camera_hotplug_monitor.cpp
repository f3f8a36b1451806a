/*
 * Watches for video devices that come and go on a thread of its own and emits deviceChanged. Start
 * opens a wake pipe and then runs one of two loops: one compares directory listings at intervals,
 * the other waits for udev events. Stop writes to the pipe to end the wait, joins the thread and
 * only then closes the pipe. The signal is queued, so it is emitted in the thread this object
 * lives in.
 */
#include "controller/camera_hotplug_monitor.h"

#include <QtCore/QMetaObject>

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "iokit/kernel_seam.h"
#include "llog/llog.h"

namespace Rureva {

namespace {
constexpr const char kVideoClassDir[] = "/sys/class/video4linux";
}  // namespace

CameraHotplugMonitor::CameraHotplugMonitor(QObject* parent, Backend backend, int poll_ms)
    : QObject(parent), backend_(backend), poll_ms_(poll_ms) {
  // Auto is settled here once, so Start has only two cases to tell apart; a variable that is set
  // but empty counts as not set.
  if (backend_ == Backend::Auto) {
    const char* sim = std::getenv("VEYRA_SIMULATOR");
    backend_ = (sim != nullptr && sim[0] != '\0') ? Backend::KernelSeam : Backend::Udev;
  }
}

// The thread uses this object's members, so it must be joined before they are destroyed.
CameraHotplugMonitor::~CameraHotplugMonitor() { Stop(); }

bool CameraHotplugMonitor::Start() {
  if (running_.load()) return true;
  if (::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    LLOGE << "hot-plug monitor: cannot create its wake pipe";
    return false;
  }
  // Set before the thread starts, because both loops test it on entry.
  running_ = true;
  if (backend_ == Backend::KernelSeam) {
    thread_ = std::thread([this] { RunSeam(); });
  } else {
    thread_ = std::thread([this] { RunUdev(); });
  }
  return true;
}

void CameraHotplugMonitor::Stop() {
  // The exchange lets only one call do the work, so the destructor may follow an explicit Stop.
  if (!running_.exchange(false)) return;
  if (thread_.joinable()) {
    const char byte = 1;
    // Ends the poll at once; the udev loop waits without a time limit and would otherwise not
    // notice running_.
    if (::write(wake_fd_[1], &byte, 1) < 0) LLOGW << "hot-plug monitor: wake write failed";
    thread_.join();
  }
  for (int& fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void CameraHotplugMonitor::RunSeam() {
  pthread_setname_np(pthread_self(), "camera-hotplug");
  std::vector<std::string> last;
  bool have_last = false;
  while (running_.load()) {
    std::vector<std::string> names;
    const int rc = iokit::CurrentKernelSeam()->ListDir(kVideoClassDir, names);
    if (rc == 0 || rc == -ENOENT) {
      // No folder is no video device.
      std::sort(names.begin(), names.end());
      // The first good listing only sets the starting point. After that, {video0} followed by
      // {video0, video1} is a change. Sorting matters because a directory has no fixed order.
      if (have_last && names != last) {
        std::string joined;
        for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
        LLOGI << "video devices changed: " << joined;
        QMetaObject::invokeMethod(this, &CameraHotplugMonitor::deviceChanged, Qt::QueuedConnection);
      }
      last = std::move(names);
      have_last = true;
    }
    // A failed listing (a host that did not answer in time) says nothing
    // about the devices: compare the next good one with the last good one.
    ++listings_;
    pollfd wake{wake_fd_[0], POLLIN, 0};
    // 0 is the timeout and leads to the next listing; the wake byte makes the result 1 and ends
    // the loop.
    if (::poll(&wake, 1, poll_ms_) != 0) break;
  }
}

void CameraHotplugMonitor::RunUdev() {
  pthread_setname_np(pthread_self(), "camera-hotplug");
  udev* ctx = udev_new();
  udev_monitor* mon = ctx != nullptr ? udev_monitor_new_from_netlink(ctx, "udev") : nullptr;
  if (mon == nullptr || udev_monitor_filter_add_match_subsystem_devtype(mon, "video4linux", nullptr) < 0 ||
      udev_monitor_enable_receiving(mon) < 0) {
    // The thread ends here while running_ stays true, so Stop still joins it and closes the pipe.
    LLOGW << "hot-plug monitor: udev is not available, camera changes are seen at the next scan";
    if (mon != nullptr) udev_monitor_unref(mon);
    if (ctx != nullptr) udev_unref(ctx);
    return;
  }
  const int mon_fd = udev_monitor_get_fd(mon);
  while (running_.load()) {
    pollfd fds[2] = {{mon_fd, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) continue;
    // Tested before the device event so that a stop takes precedence over events still waiting.
    if ((fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    udev_device* dev = udev_monitor_receive_device(mon);
    if (dev == nullptr) continue;
    const char* action = udev_device_get_action(dev);
    // Worked out before the unref, since the action text belongs to the device. Other actions,
    // such as "change", are ignored.
    const bool relevant = action != nullptr && (std::string(action) == "add" || std::string(action) == "remove");
    udev_device_unref(dev);
    if (relevant) QMetaObject::invokeMethod(this, &CameraHotplugMonitor::deviceChanged, Qt::QueuedConnection);
  }
  udev_monitor_unref(mon);
  udev_unref(ctx);
}

}  // namespace Rureva
