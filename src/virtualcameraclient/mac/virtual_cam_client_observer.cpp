// The capture-device observer: the platform object that watches one
// capture device (AVCaptureDeviceObserver) and the Qt object the
// application talks to (CaptureDeviceObserver).
#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <QtCore/QMetaObject>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <vector>

#include "avfoundation/capture.h"
#include "avfoundation/v4l2_io.h"
#include "llog/llog.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"

namespace {

// Has to stay equal to kVirtualDeviceUid in the install code, which hands that value to the
// extension manager as the device's identifier.
constexpr char kObserverVirtualUid[] = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";
constexpr char kObserverVideoClass[] = "/sys/class/video4linux";
constexpr int kObserverFormatPollMs = 500;
constexpr int kObserverSeamPollMs = 300;

// The device's current format and frame interval, as any handle reads them.
struct ObservedFormat {
  int width = 0;
  int height = 0;
  uint32_t numerator = 0;  // seconds per frame = numerator / denominator
  uint32_t denominator = 0;
};

// Opens a handle of its own for each reading and closes it before looking at the outcome, so a
// failed query leaves no descriptor behind. On failure *format is untouched. The caller's thread
// and the watch thread both use it.
bool ObserverReadFormat(const std::shared_ptr<avf::V4l2Io>& kernel, const std::string& node, ObservedFormat* format) {
  if (!kernel) return false;
  avf::V4l2Io& io = *kernel;
  const int fd = io.Open(node, O_RDWR | O_NONBLOCK);
  if (fd < 0) return false;
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Both queries must succeed, so a size is never paired with an interval that was not read.
  const bool ok = io.Ioctl(fd, VIDIOC_G_FMT, &f) == 0 && io.Ioctl(fd, VIDIOC_G_PARM, &p) == 0;
  io.Close(fd);
  if (!ok) return false;
  format->width = int(f.fmt.pix.width);
  format->height = int(f.fmt.pix.height);
  format->numerator = p.parm.capture.timeperframe.numerator;
  format->denominator = p.parm.capture.timeperframe.denominator;
  return true;
}

// Whether another handle holds the device's buffers: it streams, so its
// format cannot change and it cannot be had. A free device is asked for
// one buffer, which is given back at once.
bool ObserverDeviceBusy(const std::shared_ptr<avf::V4l2Io>& kernel, const std::string& node) {
  if (!kernel) return false;
  // The application's own preview holds the camera's buffers too; that is
  // neither a lock nor another program.
  if (avf::CaptureHeldByThisProcess(node)) return false;
  avf::V4l2Io& io = *kernel;
  const int fd = io.Open(node, O_RDWR | O_NONBLOCK);
  if (fd < 0) return false;
  v4l2_requestbuffers request{};
  request.count = 1;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  const int rc = io.Ioctl(fd, VIDIOC_REQBUFS, &request);
  if (rc == 0) {
    request.count = 0;
    io.Ioctl(fd, VIDIOC_REQBUFS, &request);
  }
  io.Close(fd);
  // Only -EBUSY counts as held. A device that cannot be opened, or that refuses the request for
  // another reason, is reported as not busy.
  return rc == -EBUSY;
}

// An empty identifier matches nothing, so a caller without a physical camera can pass an empty
// string.
bool ObserverMatches(const avf::CaptureDeviceInfo& device, const std::string& uid) {
  if (uid.empty()) return false;
  if (device.unique_id == uid) return true;
  // The virtual camera is the loopback device that carries its name.
  return uid == kObserverVirtualUid &&
         device.localized_name.find(VirtualCamClient::kVirtualCameraName) != std::string::npos;
}

// Frames per second of a frame duration; `fallback` for a zero duration.
int ObserverFps(const ObservedFormat& format, int fallback) {
  // The division drops the fraction: 1001/30000 gives 29, and 2/30 gives 15.
  return format.numerator == 0 ? fallback : int(format.denominator / format.numerator);
}

}  // namespace

// Keeps the chosen devices and one thread that rereads the observed device's format. The sizes and
// the rate are atomics because that thread writes them while callers read them. registerKVO()
// starts the thread, and unregisterKVO() stops it and waits for it. The object holds a plain
// pointer to its owner, which must outlive it.
class AVCaptureDeviceObserver {
 public:
  explicit AVCaptureDeviceObserver(CaptureDeviceObserverPrivate* observer) : observer_(observer) {}
  ~AVCaptureDeviceObserver() {
    // The thread uses this object's members, and destroying a std::thread that is still joinable
    // ends the process, so the thread is joined first.
    unregisterKVO();
    device_.reset();
    physics_device_.reset();
  }

  void updateDeviceInfo();
  void registerKVO();
  void unregisterKVO();
  bool configIsLocked();
  bool isInUseByAnotherApplication();

  int width() const { return width_.load(); }
  int height() const { return height_.load(); }
  int fps() const { return fps_.load(); }
  CaptureDeviceObserverPrivate* observer() const { return observer_; }
  const std::optional<avf::CaptureDeviceInfo>& device() const { return device_; }
  const std::optional<avf::CaptureDeviceInfo>& physicsDevice() const { return physics_device_; }

 private:
  void WatchFormat(std::string node, ObservedFormat last, bool have_last);
  void ReadActiveFormat();

  bool kvo_registered_ = false;
  // Zero in any of the three means not known; GetCurFormat() then returns false and WatchFormat()
  // announces nothing.
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<int> fps_{0};
  CaptureDeviceObserverPrivate* observer_;
  // device_ is the device whose format is reported. physics_device_ is the camera behind it and is
  // consulted only by configIsLocked().
  std::optional<avf::CaptureDeviceInfo> device_;
  std::optional<avf::CaptureDeviceInfo> physics_device_;

  // Linux tells no one when another program changes a device's format: a
  // thread reads it twice a second while the device is observed.
  std::thread watch_;
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  // Guarded by watch_mutex_, and the condition that watch_wake_ waits for.
  bool watch_stop_ = false;
};

// Joins the Qt object to its two sources of news: the arrivals_ thread for devices coming and
// going, and the platform object for format changes. Both call back into q_, so both must have
// ended before q_ is gone.
class CaptureDeviceObserverPrivate {
 public:
  explicit CaptureDeviceObserverPrivate(CaptureDeviceObserver* q) : q_(q) { StartWatchingDevices(); }
  ~CaptureDeviceObserverPrivate() {
    StopWatchingDevices();
    av_observer_.reset();
  }

  // Called from the arrivals_ thread; the queued call makes the signal run in the thread q_ lives
  // in, which needs an event loop there.
  void EmitDeviceChanged() {
    QMetaObject::invokeMethod(q_, &CaptureDeviceObserver::deviceChanged, Qt::QueuedConnection);
  }
  // Emits straight from the calling thread, which is the format watch thread. Slots connected
  // directly therefore run there and must lock what they share.
  void EmitResChanged(int width, int height, int fps) { emit q_->resChanged(width, height, fps); }

  // The pair last asked for. updateDeviceInfo() reads it from here, so both strings are set before
  // that call.
  std::string observed_uid_;
  std::string physical_uid_;
  std::unique_ptr<AVCaptureDeviceObserver> av_observer_;

 private:
  void StartWatchingDevices();
  void StopWatchingDevices();
  void RunUdev();
  void RunSeam(std::vector<std::string> last, bool have_last);
  static bool ListVideoNodes(std::vector<std::string>* names);

  CaptureDeviceObserver* q_;
  std::thread arrivals_;
  // The thread polls the read end, [0]; StopWatchingDevices() writes one byte to [1] to end the
  // wait. -1 marks an end that is not open.
  int wake_fd_[2] = {-1, -1};
  std::atomic<bool> running_{false};
};

// ---------------------------------------------------------------- platform object

void AVCaptureDeviceObserver::ReadActiveFormat() {
  ObservedFormat format;
  // With no device or a failed reading, the former values stay.
  if (!device_ || !ObserverReadFormat(avf::DefaultV4l2Io(), device_->node, &format)) return;
  width_ = format.width;
  height_ = format.height;
  // A device that states no duration, such as 0/30, counts as 30 frames a second here, whereas
  // WatchFormat() falls back to 0.
  if (fps_.load() == 0) fps_ = ObserverFps(format, 30);
}

void AVCaptureDeviceObserver::updateDeviceInfo() {
  const std::string observed = observer_->observed_uid_;
  const std::string physical = observer_->physical_uid_;
  // Joining the old thread first keeps a late reading of the former device from overwriting the
  // values of the new one.
  unregisterKVO();
  physics_device_.reset();
  device_.reset();
  if (observed == "Unknown" && physical == "Unknown") return;
  // Width, height and rate keep the previous device's values until the new
  // device's format is read.
  const std::shared_ptr<avf::V4l2Io> io = avf::DefaultV4l2Io();
  if (!io) return;
  for (const avf::CaptureDeviceInfo& device : avf::ListCaptureDevices(*io)) {
    // The first device that matches the observed identifier wins. If it is also the physical one,
    // this branch takes it and physics_device_ stays empty, so configIsLocked() asks that device
    // once.
    if (!device_ && ObserverMatches(device, observed)) {
      device_ = device;
      // The baseline is taken before the values are read, so a change that falls between the two
      // still differs from the baseline and is noticed by the thread.
      registerKVO();
      ReadActiveFormat();
    } else if (ObserverMatches(device, physical)) {
      physics_device_ = device;
      if (!physical.empty() && device_) ReadActiveFormat();
    }
  }
}

void AVCaptureDeviceObserver::registerKVO() {
  if (!device_) return;
  // Assigning to a std::thread that is still joinable would end the process.
  if (kvo_registered_) unregisterKVO();
  {
    std::lock_guard<std::mutex> lock(watch_mutex_);
    // The previous stop left this true; without the reset the new thread would leave at its first
    // check.
    watch_stop_ = false;
  }
  // Changes are counted from the format as it is at registration.
  ObservedFormat now;
  const bool read = ObserverReadFormat(avf::DefaultV4l2Io(), device_->node, &now);
  // The thread gets its own copy of the node and never touches device_. If the baseline could not
  // be read, its first successful reading counts as a change.
  watch_ = std::thread([this, node = device_->node, now, read] { WatchFormat(node, now, read); });
  kvo_registered_ = true;
}

// May be called when nothing is watched. The join waits for a pass in progress, including slots
// connected directly to resChanged; after it no more announcements come from this thread.
void AVCaptureDeviceObserver::unregisterKVO() {
  if (watch_.joinable()) {
    {
      // The flag is set under the mutex so that it cannot slip in between the thread's check and
      // its going to sleep, which would lose the wake-up.
      std::lock_guard<std::mutex> lock(watch_mutex_);
      watch_stop_ = true;
    }
    watch_wake_.notify_all();
    watch_.join();
  }
  kvo_registered_ = false;
}

void AVCaptureDeviceObserver::WatchFormat(std::string node, ObservedFormat last, bool have_last) {
  pthread_setname_np(pthread_self(), "capture-format");
  std::unique_lock<std::mutex> lock(watch_mutex_);
  // A timeout with no stop request yields false and runs one look at the device; a stop yields
  // true and ends the thread.
  while (!watch_wake_.wait_for(lock, std::chrono::milliseconds(kObserverFormatPollMs), [this] { return watch_stop_; })) {
    // Device calls and slots run without the lock, so unregisterKVO() can set the stop flag in the
    // meantime.
    lock.unlock();
    ObservedFormat now;
    if (ObserverReadFormat(avf::DefaultV4l2Io(), node, &now)) {
      bool changed = false;
      if (!have_last || now.width != last.width || now.height != last.height) {
        // The active format changed.
        width_ = now.width;
        height_ = now.height;
        // A known rate is kept when only the size changes; a new interval is dealt with by the
        // branch below.
        if (fps_.load() == 0) {
          if (now.numerator == 0) {
            LLOGW << "[format] activeFormat changed but min_frame_duration.value is 0, cannot calculate fps";
          } else {
            fps_ = ObserverFps(now, 0);
          }
        }
        changed = true;
      }
      if (have_last && (now.numerator != last.numerator || now.denominator != last.denominator)) {
        // The frame duration changed.
        if (now.numerator == 0) {
          LLOGW << "[format] activeVideoMinFrameDuration changed but min_frame_duration.value is 0, cannot "
                   "calculate fps";
        }
        // From 1/30 to 1/15 the rate becomes 15. A zero numerator gives 0, which also holds back
        // the announcement below.
        fps_ = ObserverFps(now, 0);
        changed = true;
      }
      // Remembered even when nothing is announced, so one change is handled and warned about once,
      // not at each look.
      last = now;
      have_last = true;
      // A format such as 0x720 is stored but not announced. When size and interval change in the
      // same look, a single signal carries both.
      if (changed && observer_ != nullptr && width_ != 0 && height_ != 0 && fps_ != 0) {
        observer_->EmitResChanged(width_, height_, fps_);
        LLOGI << "[format]  activeFormat is changed, width: " << width_.load() << ", height: " << height_.load()
              << ", fps: " << fps_.load();
      }
    }
    lock.lock();
  }
}

// Either device being held counts, because the virtual camera depends on the camera behind it;
// isInUseByAnotherApplication() asks only about the observed device.
bool AVCaptureDeviceObserver::configIsLocked() {
  if (device_ && ObserverDeviceBusy(avf::DefaultV4l2Io(), device_->node)) return true;
  LLOGI << "[format] config is locked: " << "False";
  if (physics_device_ && ObserverDeviceBusy(avf::DefaultV4l2Io(), physics_device_->node)) return true;
  LLOGI << "[format] physics config is locked: " << "False";
  return false;
}

bool AVCaptureDeviceObserver::isInUseByAnotherApplication() {
  return device_ && ObserverDeviceBusy(avf::DefaultV4l2Io(), device_->node);
}

// ---------------------------------------------------------------- device arrivals and removals

void CaptureDeviceObserverPrivate::StartWatchingDevices() {
  if (::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Without the pipe a thread could not be woken, so none is started. running_ stays false and
    // StopWatchingDevices() has nothing to join.
    LLOGE << "capture-device observer: cannot create its wake pipe";
    return;
  }
  running_ = true;
  const char* sim = std::getenv("VEYRA_SIMULATOR");
  // A variable that is set but empty counts as not simulated and leads to udev.
  const bool simulated = sim != nullptr && sim[0] != '\0';
  if (simulated) {
    // The devices as they are now are what later listings are compared
    // with: a device that comes right after construction is a change.
    std::vector<std::string> names;
    const bool listed = ListVideoNodes(&names);
    arrivals_ = std::thread([this, names, listed] { RunSeam(names, listed); });
  } else {
    arrivals_ = std::thread([this] { RunUdev(); });
  }
}

void CaptureDeviceObserverPrivate::StopWatchingDevices() {
  // exchange() lets only one call go on to join. A thread that left early because udev was missing
  // is still joinable and is collected here too.
  if (running_.exchange(false) && arrivals_.joinable()) {
    const char byte = 1;
    if (::write(wake_fd_[1], &byte, 1) < 0) {
      // A full pipe already wakes the thread.
    }
    arrivals_.join();
  }
  // Closed only after the join, since the thread polls the read end. Resetting to -1 makes a
  // second call harmless.
  for (int& fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void CaptureDeviceObserverPrivate::RunUdev() {
  pthread_setname_np(pthread_self(), "capture-watch");
  udev* context = udev_new();
  udev_monitor* monitor = context != nullptr ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
  // The filter is installed before receiving starts, so events of other subsystems do not reach
  // this monitor.
  if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    LLOGW << "capture-device observer: udev is not available, capture devices coming and going are not seen";
    if (monitor != nullptr) udev_monitor_unref(monitor);
    if (context != nullptr) udev_unref(context);
    return;
  }
  const int monitor_fd = udev_monitor_get_fd(monitor);
  while (running_.load()) {
    pollfd fds[2] = {{monitor_fd, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    // An interrupted wait is not an end; the loop checks running_ and polls again.
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake-up is looked at before the device events, so pending events do not delay the stop.
    if ((fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    udev_device* device = udev_monitor_receive_device(monitor);
    if (device == nullptr) continue;
    const char* action = udev_device_get_action(device);
    // Copied because the action's text belongs to the device, which is released on the next line.
    const std::string what = action != nullptr ? action : "";
    udev_device_unref(device);
    // Other actions, such as "change", leave the set of devices as it was and are dropped.
    if (what == "add" || what == "remove") EmitDeviceChanged();
  }
  udev_monitor_unref(monitor);
  udev_unref(context);
}

bool CaptureDeviceObserverPrivate::ListVideoNodes(std::vector<std::string>* names) {
  const std::shared_ptr<avf::V4l2Io> io = avf::DefaultV4l2Io();
  const int rc = io ? io->ListDir(kObserverVideoClass, *names) : -ENODEV;
  // No folder is no video device; a failed listing (a host that did not
  // answer in time) says nothing.
  if (rc != 0 && rc != -ENOENT) return false;
  // Sorted so that two listings of the same devices compare equal whatever order the folder gave.
  std::sort(names->begin(), names->end());
  return true;
}

void CaptureDeviceObserverPrivate::RunSeam(std::vector<std::string> last, bool have_last) {
  pthread_setname_np(pthread_self(), "capture-watch");
  for (;;) {
    pollfd wake{wake_fd_[0], POLLIN, 0};
    // Only a timeout, result 0, goes on to a new listing; a wake-up byte or an error ends the
    // thread.
    if (::poll(&wake, 1, kObserverSeamPollMs) != 0 || !running_.load()) break;
    std::vector<std::string> names;
    // A failed listing leaves the last good one in place, so it does not look like every device
    // was removed.
    if (!ListVideoNodes(&names)) continue;
    // Without an earlier listing there is nothing to compare with, so the first good one is stored
    // silently.
    if (have_last && names != last) EmitDeviceChanged();
    last = std::move(names);
    have_last = true;
  }
}

// ---------------------------------------------------------------- Qt object

CaptureDeviceObserver& CaptureDeviceObserver::GetInstance() {
  static CaptureDeviceObserver observer;
  return observer;
}

CaptureDeviceObserver::CaptureDeviceObserver(QObject* parent)
    : QObject(parent), d_(std::make_unique<CaptureDeviceObserverPrivate>(this)) {
  emit deviceChanged();
}

// Defined here because CaptureDeviceObserverPrivate is complete only in this source. d_ goes
// before the QObject base, so both threads have ended while the base still exists.
CaptureDeviceObserver::~CaptureDeviceObserver() = default;

void CaptureDeviceObserver::UpdateDeviceInfo(const QString& deviceUid, const QString& physicalUid) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string observed = deviceUid.toUtf8().toStdString();
  const std::string physical = physicalUid.toUtf8().toStdString();
  // An unchanged pair leaves the running watch alone. On a new object two empty identifiers equal
  // the initial strings, so no platform object is created.
  if (observed == d_->observed_uid_ && physical == d_->physical_uid_) return;
  d_->observed_uid_ = observed;
  d_->physical_uid_ = physical;
  if (!d_->av_observer_) d_->av_observer_ = std::make_unique<AVCaptureDeviceObserver>(d_.get());
  d_->av_observer_->updateDeviceInfo();
}

bool CaptureDeviceObserver::Locked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return d_->av_observer_ ? d_->av_observer_->configIsLocked() : false;
}

// The arguments are untouched while nothing has been observed. After that they are written even if
// the result is false, for example with a rate of 0.
bool CaptureDeviceObserver::GetCurFormat(int& width, int& height, int& fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!d_->av_observer_) return false;
  width = d_->av_observer_->width();
  height = d_->av_observer_->height();
  fps = d_->av_observer_->fps();
  return width != 0 && height != 0 && fps != 0;
}

bool CaptureDeviceObserver::IsInUseByAnotherApplication() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return d_->av_observer_ ? d_->av_observer_->isInUseByAnotherApplication() : false;
}
