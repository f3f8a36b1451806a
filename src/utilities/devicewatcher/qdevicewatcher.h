#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <memory>
#include <thread>

namespace platform {
namespace diskarbitration {
class DiskSession;
struct DiskDescription;
}  // namespace diskarbitration
}  // namespace platform

class QDeviceWatcher;

// The thread that serves the disk session in one-second slices. A plain
// thread joined by stop(): the join orders everything the thread did to the
// session before its destruction.
class QDeviceWatcherPrivate {
 public:
  QDeviceWatcherPrivate(QDeviceWatcher* watcher,
                        std::unique_ptr<platform::diskarbitration::DiskSession> session);
  ~QDeviceWatcherPrivate();
  QDeviceWatcherPrivate(const QDeviceWatcherPrivate&) = delete;
  QDeviceWatcherPrivate& operator=(const QDeviceWatcherPrivate&) = delete;

  bool start();
  bool stop();
  void emitDeviceAdded(const QString& path);
  void emitDeviceRemoved(const QString& path);

 private:
  void run();
  void OnAppearOrChange(const platform::diskarbitration::DiskDescription& disk, const char* where);
  void OnDisappear(const platform::diskarbitration::DiskDescription& disk);
  void OnUnmountApproval(const platform::diskarbitration::DiskDescription& disk);

  QDeviceWatcher* watcher_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> serving_{false};  // run() has not returned yet
  std::thread thread_;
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
