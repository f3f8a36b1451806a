#include "controller/camera_hotplug_monitor.h"

#include <QtCore/QMetaObject>
#include <QtCore/QTimer>

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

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
  if (backend_ == Backend::Auto) {
    const char* sim = std::getenv("VEYRA_SIMULATOR");
    backend_ = (sim != nullptr && sim[0] != '\0') ? Backend::KernelSeam : Backend::Udev;
  }
}

CameraHotplugMonitor::~CameraHotplugMonitor() { Stop(); }

bool CameraHotplugMonitor::Start() {
  if (running_.load()) return true;
  if (backend_ == Backend::KernelSeam) {
    std::vector<std::string> names;
    iokit::CurrentKernelSeam()->ListDir(kVideoClassDir, names);
    last_nodes_.clear();
    for (const auto& n : names) last_nodes_ << QString::fromStdString(n);
    last_nodes_.sort();
    if (poll_timer_ == nullptr) {
      poll_timer_ = new QTimer(this);
      connect(poll_timer_, &QTimer::timeout, this, &CameraHotplugMonitor::PollSeam);
    }
    poll_timer_->start(poll_ms_);
    running_ = true;
    return true;
  }
  if (::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    LLOGE << "hot-plug monitor: cannot create its wake pipe";
    return false;
  }
  running_ = true;
  udev_thread_ = std::thread([this] { RunUdev(); });
  return true;
}

void CameraHotplugMonitor::Stop() {
  if (!running_.exchange(false)) return;
  if (poll_timer_ != nullptr) poll_timer_->stop();
  if (udev_thread_.joinable()) {
    const char byte = 1;
    if (::write(wake_fd_[1], &byte, 1) < 0) LLOGW << "hot-plug monitor: wake write failed";
    udev_thread_.join();
  }
  for (int& fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void CameraHotplugMonitor::PollSeam() {
  std::vector<std::string> names;
  iokit::CurrentKernelSeam()->ListDir(kVideoClassDir, names);
  QStringList nodes;
  for (const auto& n : names) nodes << QString::fromStdString(n);
  nodes.sort();
  if (nodes == last_nodes_) return;
  last_nodes_ = nodes;
  LLOGI << "video devices changed: " << nodes.join(',').toStdString();
  emit deviceChanged();
}

void CameraHotplugMonitor::RunUdev() {
  pthread_setname_np(pthread_self(), "camera-hotplug");
  udev* ctx = udev_new();
  udev_monitor* mon = ctx != nullptr ? udev_monitor_new_from_netlink(ctx, "udev") : nullptr;
  if (mon == nullptr || udev_monitor_filter_add_match_subsystem_devtype(mon, "video4linux", nullptr) < 0 ||
      udev_monitor_enable_receiving(mon) < 0) {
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
    if ((fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    udev_device* dev = udev_monitor_receive_device(mon);
    if (dev == nullptr) continue;
    const char* action = udev_device_get_action(dev);
    const bool relevant = action != nullptr && (std::string(action) == "add" || std::string(action) == "remove");
    udev_device_unref(dev);
    if (relevant) QMetaObject::invokeMethod(this, &CameraHotplugMonitor::deviceChanged, Qt::QueuedConnection);
  }
  udev_monitor_unref(mon);
  udev_unref(ctx);
}

}  // namespace Rureva
