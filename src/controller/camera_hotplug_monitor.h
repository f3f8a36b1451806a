#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <atomic>
#include <memory>
#include <thread>

class QTimer;

namespace Rureva {

// Tells when video capture devices come or go. On a machine with a real
// kernel it listens to udev's video4linux events on its own thread; with
// the simulated camera selected it follows the simulated bus through the
// kernel seam, comparing the video device folder every `poll_ms`.
// deviceChanged() is emitted on the thread that owns the monitor.
class CameraHotplugMonitor : public QObject {
  Q_OBJECT
 public:
  enum class Backend { Auto, Udev, KernelSeam };

  explicit CameraHotplugMonitor(QObject* parent = nullptr, Backend backend = Backend::Auto, int poll_ms = 300);
  ~CameraHotplugMonitor() override;

  // Starts watching; false when no backend could be started (logged).
  bool Start();
  void Stop();
  Backend backend() const { return backend_; }

 signals:
  void deviceChanged();

 private:
  void PollSeam();
  void RunUdev();

  Backend backend_;
  int poll_ms_;
  QTimer* poll_timer_ = nullptr;
  QStringList last_nodes_;
  std::thread udev_thread_;
  int wake_fd_[2] = {-1, -1};
  std::atomic<bool> running_{false};
};

}  // namespace Rureva
