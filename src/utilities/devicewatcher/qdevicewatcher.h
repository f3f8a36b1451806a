#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QThread>

#include <atomic>
#include <memory>

namespace platform {
namespace diskarbitration {
class DiskSession;
struct DiskDescription;
}  // namespace diskarbitration
}  // namespace platform

class QDeviceWatcher;

// The thread that serves the disk session in one-second slices.
class QDeviceWatcherPrivate : public QThread {
  Q_OBJECT
 public:
  QDeviceWatcherPrivate(QDeviceWatcher* watcher,
                        std::unique_ptr<platform::diskarbitration::DiskSession> session);
  ~QDeviceWatcherPrivate() override;

  bool start();
  bool stop();
  void emitDeviceAdded(const QString& path);
  void emitDeviceRemoved(const QString& path);

 protected:
  void run() override;

 private:
  void OnAppearOrChange(const platform::diskarbitration::DiskDescription& disk, const char* where);
  void OnDisappear(const platform::diskarbitration::DiskDescription& disk);
  void OnUnmountApproval(const platform::diskarbitration::DiskDescription& disk);

  QDeviceWatcher* watcher_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<platform::diskarbitration::DiskSession> session_;
};

// Reports removable USB volumes as they are mounted and go away, with their
// mount paths. The signals are emitted in the watcher's own thread.
class QDeviceWatcher : public QObject {
  Q_OBJECT
 public:
  explicit QDeviceWatcher(QObject* parent = nullptr);
  // A watcher over a given session (tests script their own).
  QDeviceWatcher(std::unique_ptr<platform::diskarbitration::DiskSession> session, QObject* parent);
  ~QDeviceWatcher() override;

  bool start();
  bool stop();
  bool isRunning() const { return running_; }

 signals:
  void deviceAdded(const QString& path);
  void deviceRemoved(const QString& path);

 private:
  bool running_ = false;
  QDeviceWatcherPrivate* d_;
};
