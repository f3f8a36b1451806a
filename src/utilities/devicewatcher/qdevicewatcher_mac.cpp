/*
 * Watches a disk session on a worker thread and turns its events into deviceAdded and
 * deviceRemoved signals. The worker polls in slices and hands each event to a handler, which
 * filters for USB volumes, updates the process-wide list of known paths under its mutex and then
 * invokes the signal on the watcher. Stopping interrupts the session and joins the worker, so no
 * handler runs after that.
 */
#include "utilities/devicewatcher/qdevicewatcher.h"

#include <QtCore/QMetaObject>
#include <QtCore/QMutex>
#include <QtCore/QStringList>

#include <pthread.h>

#include <vector>

#include "diskarbitration/disk_session.h"
#include "llog/llog.h"

namespace da = platform::diskarbitration;

namespace {

// Volumes announced and not yet removed, shared by every watcher of the
// process.
QStringList& KnownVolumes() {
  static QStringList volumes;
  return volumes;
}

QMutex& KnownVolumesMutex() {
  static QMutex mutex;
  return mutex;
}

// The caller holds KnownVolumesMutex(); the mutex is not recursive, so locking it again here would
// deadlock.
void LogKnownVolumesLocked() {
  for (const QString& volume : KnownVolumes()) LLOGI << "now device: " << volume.toStdString();
}

// The rules a disk must pass to count as a removable USB volume.
bool QualifiesAsUsbVolume(const da::DiskDescription& d, bool checkNetwork) {
  // Each rule rejects only on a property the disk reports; a missing one passes. A disk with no
  // protocol is accepted, and "USB" matches after lowercasing.
  if (d.hasRemovable && !d.removable) return false;
  if (d.hasLeaf && !d.leaf) return false;
  if (checkNetwork && d.hasNetwork && d.network) return false;
  if (d.hasProtocol) {
    std::string lower = d.protocol;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("usb") == std::string::npos) return false;
  }
  return true;
}

}  // namespace

QDeviceWatcherPrivate::QDeviceWatcherPrivate(QDeviceWatcher* watcher,
                                             std::unique_ptr<da::DiskSession> session)
    : watcher_(watcher), session_(std::move(session)) {}

QDeviceWatcherPrivate::~QDeviceWatcherPrivate() { stop(); }

// Does nothing while the worker is serving. A worker that ended by itself is still joinable and
// must be joined first, since assigning over a joinable std::thread terminates the program.
bool QDeviceWatcherPrivate::start() {
  if (thread_.joinable()) {
    if (serving_) return true;
    thread_.join();  // ended on its own (the session failed); serve again
  }
  if (!session_) session_ = da::CreateDiskSession();
  // Both flags are set before the thread exists, so the new worker cannot see an old stop request.
  stop_ = false;
  serving_ = true;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "QDeviceWatcher");
    run();
    serving_ = false;
  });
  return true;
}

// Must not be called from the worker, which cannot join itself. The flag is set before the
// interrupt so that a poll cut short finds it at the loop test.
bool QDeviceWatcherPrivate::stop() {
  stop_ = true;
  if (session_) session_->Interrupt();
  // The session answers within one slice.
  if (thread_.joinable()) thread_.join();
  return true;
}

void QDeviceWatcherPrivate::run() {
  std::vector<da::DiskEvent> events;
  while (!stop_) {
    events.clear();
    if (!session_->Poll(1000, &events)) {
      LLOGW << "disk session failed; removable volumes are no longer watched";
      break;
    }
    for (const da::DiskEvent& event : events) {
      switch (event.kind) {
        case da::DiskEventKind::kAppeared:
          OnAppearOrChange(event.disk, "onDiskAppear");
          break;
        case da::DiskEventKind::kDescriptionChanged:
          OnAppearOrChange(event.disk, "onDescriptionChanged");
          break;
        case da::DiskEventKind::kDisappeared:
          OnDisappear(event.disk);
          break;
        case da::DiskEventKind::kUnmountApproval:
          OnUnmountApproval(event.disk);
          break;
      }
    }
  }
}

// A volume that appears before it is mounted has no path and is skipped; a later description
// change that brings the path announces it. Further changes find the path in the list and end
// there, so it is not announced twice.
void QDeviceWatcherPrivate::OnAppearOrChange(const da::DiskDescription& disk, const char* where) {
  if (!QualifiesAsUsbVolume(disk, true)) return;
  if (disk.volumePath.empty()) return;
  const QString path = QString::fromStdString(disk.volumePath);
  LLOGI << "valid disk detected: " << disk.volumePath;
  {
    QMutexLocker<QMutex> lock(&KnownVolumesMutex());
    if (KnownVolumes().contains(path) || path.isEmpty()) {
      LLOGW << "disk name is invalid!";
      return;
    }
    KnownVolumes().append(path);
    LogKnownVolumesLocked();
  }
  // Emitted after the lock is released, so no slot runs with the list locked.
  emitDeviceAdded(path);
  LLOGI << where << "-emitDeviceAdded: " << disk.volumePath;
}

void QDeviceWatcherPrivate::OnDisappear(const da::DiskDescription& disk) {
  LLOGI << "onDiskDisappear::disk_name: " << disk.bsdName;
  // The network rule is applied on arrival only, not on removal.
  if (!QualifiesAsUsbVolume(disk, false)) return;
  if (disk.volumePath.empty()) return;
  const QString path = QString::fromStdString(disk.volumePath);
  LLOGI << "disk removed: " << disk.volumePath;
  {
    QMutexLocker<QMutex> lock(&KnownVolumesMutex());
    KnownVolumes().removeAll(path);
    LogKnownVolumesLocked();
  }
  emitDeviceRemoved(path);
  LLOGI << "onDiskDisappear-emitDeviceRemoved: " << disk.volumePath;
}

void QDeviceWatcherPrivate::OnUnmountApproval(const da::DiskDescription& disk) {
  LLOGI << "onDiskUnmountApproval::disk_name: " << disk.bsdName;
  if (!QualifiesAsUsbVolume(disk, false)) return;
  std::string pathText = disk.volumePath;
  // Falls back to the usual mount point: a volume named STICK without a path becomes
  // "/Volumes/STICK".
  if (pathText.empty() && !disk.volumeName.empty()) pathText = "/Volumes/" + disk.volumeName;
  if (pathText.empty()) return;
  const QString path = QString::fromStdString(pathText);
  LLOGI << "disk removed: " << pathText;
  {
    QMutexLocker<QMutex> lock(&KnownVolumesMutex());
    KnownVolumes().removeAll(path);
    LogKnownVolumesLocked();
  }
  emitDeviceRemoved(path);
  LLOGI << "onDiskUnmountApproval-emitDeviceRemoved: " << pathText;
}

// The signal is looked up by name, so the string must match its declaration. When the watcher
// lives in another thread the call is queued, and that thread needs a running event loop to
// deliver it.
void QDeviceWatcherPrivate::emitDeviceAdded(const QString& path) {
  if (!QMetaObject::invokeMethod(watcher_, "deviceAdded", Qt::AutoConnection, Q_ARG(QString, path)))
    qWarning("invoke deviceAdded failed");
}

void QDeviceWatcherPrivate::emitDeviceRemoved(const QString& path) {
  if (!QMetaObject::invokeMethod(watcher_, "deviceRemoved", Qt::AutoConnection, Q_ARG(QString, path)))
    qWarning("invoke deviceRemoved failed");
}

QDeviceWatcher::QDeviceWatcher(QObject* parent)
    : QObject(parent), d_(new QDeviceWatcherPrivate(this, nullptr)) {}

QDeviceWatcher::QDeviceWatcher(std::unique_ptr<da::DiskSession> session, QObject* parent)
    : QObject(parent), d_(new QDeviceWatcherPrivate(this, std::move(session))) {}

// Deleting d_ joins the worker while the QObject base still exists, so the worker never invokes a
// signal on a destroyed watcher.
QDeviceWatcher::~QDeviceWatcher() { delete d_; }

bool QDeviceWatcher::start() {
  if (!d_->start()) d_->stop();
  running_ = true;
  return true;
}

bool QDeviceWatcher::stop() {
  d_->stop();
  running_ = false;
  return true;
}
