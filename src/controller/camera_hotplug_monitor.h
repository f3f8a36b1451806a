#pragma once

#include <QtCore/QObject>

#include <atomic>
#include <memory>
#include <thread>

namespace Rureva {

// Tells when video capture devices come or go. On a machine with a real
// kernel it listens to udev's video4linux events on its own thread; with
// the simulated camera selected it follows the simulated bus through the
// kernel seam, comparing the video device folder every `poll_ms`, also on
// its own thread: a listing may wait on a stalled device host, and the
// owner's thread (the interface) must not. deviceChanged() is emitted on
// the thread that owns the monitor.
class CameraHotplugMonitor : public QObject {
  Q_OBJECT
 public:
  enum class Backend { Auto, Udev, KernelSeam };

  explicit CameraHotplugMonitor(QObject* parent = nullptr, Backend backend = Backend::Auto, int poll_ms = 300);
  ~CameraHotplugMonitor() override;

  // Starts watching; false when no backend could be started (logged).
  bool Start();
  // Returns once the watching thread has ended; a listing under way is
  // waited for.
  void Stop();
  Backend backend() const { return backend_; }
  // Listings of the video device folder made so far (kernel-seam backend);
  // the first is the reference later ones are compared with.
  int ListingCount() const { return listings_.load(); }

 signals:
  void deviceChanged();

 private:
  void RunSeam();
  void RunUdev();

  Backend backend_;
  int poll_ms_;
  std::thread thread_;
  int wake_fd_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::atomic<int> listings_{0};
};

}  // namespace Rureva
