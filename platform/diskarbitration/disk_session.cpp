/*
 * Turns mount table changes, sysfs attributes and udev records into disk events that a caller
 * collects through Poll. The udev session waits on a wake descriptor, the open mount table and, if
 * given, a block event source; either kind of news ends in a rescan that compares the table with
 * the mounts remembered from the last one. Each newly seen mount is described from its device
 * number, and that stored description is sent again when the mount goes. The scripted session
 * replaces all this with a locked queue, and the last function chooses between the two.
 */
#include "diskarbitration/disk_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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
  // Guards both the queue and the flag; the condition variable waits on it.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<DiskEvent> queue;
  // Stays set until a Poll consumes it, so an Interrupt made between two Polls is not lost.
  bool interrupted = false;
};

ScriptedDiskSession::ScriptedDiskSession() : state_(std::make_unique<State>()) {}
// Defined here because the unique_ptr can only delete State where the type is complete; the header
// merely declares it.
ScriptedDiskSession::~ScriptedDiskSession() = default;

void ScriptedDiskSession::Push(const DiskEvent& event) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->queue.push_back(event);
  }
  // Notified after the lock is released, so the woken thread need not wait for it again.
  state_->cv.notify_all();
}

bool ScriptedDiskSession::Poll(int timeoutMs, std::vector<DiskEvent>* events) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The predicate is tested before sleeping, so events already queued return at once, and a
  // spurious wakeup goes back to waiting for the rest of the time.
  state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return !state_->queue.empty() || state_->interrupted; });
  // Several interrupts before one Poll collapse into a single early return.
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

// The mount table writes awkward characters as a backslash and three octal digits: a space is
// \040, and 0*64 + 4*8 + 0 = 32.
std::string DecodeMountEscapes(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte (\377 is 255). A backslash with
    // fewer than three characters after it is copied as it stands.
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '3') {
      const int value = (in[i + 1] - '0') * 64 + (in[i + 2] - '0') * 8 + (in[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      // Skips the three digits; the loop's own increment passes the backslash.
      i += 3;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace

// Splits on white space first and decodes afterwards; the other way round, a decoded space would
// cut the mount point short. "40 27 8:17 / /media/My\040Disk rw" gives "8:17" and "/media/My
// Disk". Table order and repeated mount points are kept.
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

// ------------------------------------------------------------------ sysfs

namespace {

// False only when the file cannot be opened. A read error part way still returns true with the
// text read so far.
bool DiskReadText(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buffer[4096];
  // sysfs attributes and udev records are small; a bound keeps a strange
  // file from being read without end.
  while (text->size() < (1u << 20)) {
    // The bound is checked before each read, so the text can pass 1 MiB by less than one buffer.
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string DiskTrimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// KEY=VALUE lines (a sysfs uevent file), or "E:KEY=VALUE" lines (a udev
// database record) when `prefix` is "E:".
std::map<std::string, std::string> DiskKeyValues(const std::string& text, const std::string& prefix) {
  // A key that occurs twice keeps its last value.
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // An empty prefix matches every line, which is how plain uevent files get through.
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    // Splits at the first '=', so a value may contain more of them. In "E:ID_BUS=usb" it is at 8,
    // and the key is the 6 characters from 2.
    const size_t eq = line.find('=', prefix.size());
    if (eq == std::string::npos) continue;
    out[line.substr(prefix.size(), eq - prefix.size())] = DiskTrimmed(line.substr(eq + 1));
  }
  return out;
}

std::string DiskBaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives an empty string once no slash is left, which ends the upward walk in
// DiskDescribeUsbDevice.
std::string DiskParentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A disk's partitions are the folders below it that carry a "partition"
// attribute.
bool DiskHasPartitions(const std::string& diskDir) {
  DIR* dir = ::opendir(diskDir.c_str());
  // A folder that cannot be opened counts as having no partitions, which makes the disk a leaf.
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::stat((diskDir + "/" + name + "/partition").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The nearest device-tree ancestor of `dir` (below `sysRoot`) that is a USB
// device, recognised by its idVendor attribute.
void DiskDescribeUsbDevice(const std::string& sysRoot, std::string dir, DiskDescription* d) {
  // Each pass drops one path component, and the walk stops before sysRoot itself. Both paths must
  // be resolved alike for the prefix test to hold.
  while (dir.size() > sysRoot.size() && dir.compare(0, sysRoot.size(), sysRoot) == 0) {
    std::string vendor, product;
    // Both attributes are required. Folders between the disk and its device, such as the interface
    // "2-1:1.0", lack them, so the walk goes on up to "2-1".
    if (DiskReadText(dir + "/idVendor", &vendor) && DiskReadText(dir + "/idProduct", &product)) {
      char* end = nullptr;
      const std::string v = DiskTrimmed(vendor), p = DiskTrimmed(product);
      const unsigned long vid = std::strtoul(v.c_str(), &end, 16);
      // strtoul turns an empty string into 0 without complaint, hence the separate test. A
      // malformed id ends the search with the description untouched, instead of going on to a hub
      // higher up.
      if (v.empty() || *end != '\0' || vid > 0xFFFF) return;
      const unsigned long pid = std::strtoul(p.c_str(), &end, 16);
      if (p.empty() || *end != '\0' || pid > 0xFFFF) return;
      std::string text;
      d->hasUsbDevice = true;
      d->usbVendorId = static_cast<unsigned>(vid);
      d->usbProductId = static_cast<unsigned>(pid);
      // These three are optional: a missing attribute leaves its field as it was.
      if (DiskReadText(dir + "/busnum", &text)) d->usbBusNumber = DiskTrimmed(text);
      if (DiskReadText(dir + "/devpath", &text)) d->usbPortPath = DiskTrimmed(text);
      if (DiskReadText(dir + "/serial", &text)) d->usbSerial = DiskTrimmed(text);
      return;
    }
    dir = DiskParentDir(dir);
  }
}

// The trailing %c catches leftovers: "8:17" converts two items, "8:17x" three and "8" one. The
// text becomes part of file paths in DescribeBlockDevice, so nothing may follow the minor number.
bool DiskValidDevnum(const std::string& devnum) {
  unsigned major = 0, minor = 0;
  char tail = 0;
  return std::sscanf(devnum.c_str(), "%u:%u%c", &major, &minor, &tail) == 2;
}

}  // namespace

bool DescribeBlockDevice(const DiskSessionRoots& roots, const std::string& devnum, DiskDescription* d) {
  if (!DiskValidDevnum(devnum)) return false;
  char resolved[PATH_MAX];
  // The entry is a link into the device tree; resolving it gives the real folder, whose parents
  // can then be walked. It fails when the device is gone.
  if (!::realpath((roots.sysfs + "/dev/block/" + devnum).c_str(), resolved)) return false;
  const std::string devDir = resolved;
  std::string text;
  if (!DiskReadText(devDir + "/uevent", &text)) return false;
  const auto uevent = DiskKeyValues(text, "");
  auto name = uevent.find("DEVNAME");
  d->bsdName = name != uevent.end() ? DiskBaseName(name->second) : DiskBaseName(devDir);
  auto type = uevent.find("DEVTYPE");
  const bool partition = type != uevent.end() && type->second == "partition";
  // A partition's folder lies inside its disk's, and the disk's folder is the one used below for
  // the removable flag and the USB search.
  const std::string diskDir = partition ? DiskParentDir(devDir) : devDir;
  // A partition is a leaf, and so is a whole disk without a partition table
  // (a stick formatted as one file system).
  d->hasLeaf = true;
  d->leaf = partition || !DiskHasPartitions(diskDir);
  if (DiskReadText(diskDir + "/removable", &text)) {
    d->hasRemovable = true;
    d->removable = DiskTrimmed(text) == "1";
  }
  std::map<std::string, std::string> properties;
  // udev names a block device's record "b" plus its number, such as b8:17. Without a record the
  // map stays empty: the bus is then judged by the path and the label is empty.
  if (DiskReadText(roots.udevData + "/b" + devnum, &text)) properties = DiskKeyValues(text, "E:");
  auto bus = properties.find("ID_BUS");
  d->hasProtocol = true;
  char sysResolved[PATH_MAX];
  // devDir is already resolved, so the root has to be too; a link in the configured root would
  // otherwise defeat the prefix comparisons.
  const std::string sysRoot = ::realpath(roots.sysfs.c_str(), sysResolved) ? sysResolved : roots.sysfs;
  if (bus != properties.end()) {
    d->protocol = bus->second;
  } else {
    // Without udev's word the device's place says it: below a USB host
    // controller's "usbN" folder of the device tree.
    const std::string inTree =
        devDir.compare(0, sysRoot.size(), sysRoot) == 0 ? devDir.substr(sysRoot.size()) : devDir;
    // Only the part below the root is searched, so a root folder with "/usb" in its own path does
    // not count.
    const bool underUsb = inTree.find("/usb") != std::string::npos;
    d->protocol = underUsb ? "usb" : "unknown";
  }
  // A USB stick often reports removable 0; its bus says what it is.
  if (d->protocol == "usb") {
    d->hasRemovable = true;
    d->removable = true;
    DiskDescribeUsbDevice(sysRoot, diskDir, d);
  }
  d->hasNetwork = true;
  d->network = false;
  auto label = properties.find("ID_FS_LABEL");
  d->volumeName = label != properties.end() ? label->second : "";
  return true;
}

// ------------------------------------------------------------------ udev

namespace {

// Rewinds first because the same descriptor is read at each rescan; without that, the second read
// would start at the end and find nothing.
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

// Owns one reference to the monitor and one to the udev context, and drops both when destroyed.
class UdevBlockEvents : public BlockEventSource {
 public:
  UdevBlockEvents(udev* u, udev_monitor* monitor) : udev_(u), monitor_(monitor) {}
  ~UdevBlockEvents() override {
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }
  int fd() const override { return udev_monitor_get_fd(monitor_); }
  bool Receive(std::string* action, std::string* devnum) override {
    udev_device* dev = udev_monitor_receive_device(monitor_);
    if (!dev) return false;
    // The string belongs to the device object, so it is copied before the unref below.
    const char* a = udev_device_get_action(dev);
    *action = a ? a : "";
    // Written in the mount table's "major:minor" form, because ReceiveBlockEvent compares the two
    // as text.
    const dev_t number = udev_device_get_devnum(dev);
    *devnum = std::to_string(major(number)) + ":" + std::to_string(minor(number));
    udev_device_unref(dev);
    return true;
  }

 private:
  udev* udev_;
  udev_monitor* monitor_;
};

// Takes ownership of mountFd. The mount state has no lock, so Poll belongs to one thread at a
// time; Interrupt touches only the wake descriptor and may come from another.
class UdevDiskSession : public DiskSession {
 public:
  UdevDiskSession(const DiskSessionRoots& roots, std::unique_ptr<BlockEventSource> events, int mountFd)
      : roots_(roots),
        events_(std::move(events)),
        mountFd_(mountFd),
        wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~UdevDiskSession() override {
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (mountFd_ >= 0) ::close(mountFd_);
  }

  bool Poll(int timeoutMs, std::vector<DiskEvent>* events) override {
    if (first_) {
      // Volumes already mounted are announced first, as a new session sees them.
      first_ = false;
      // With nothing mounted yet, the call goes on to a normal wait.
      RescanMounts(events);
      if (!events->empty()) return true;
    }
    pollfd fds[3];
    fds[0] = {wakeFd_, POLLIN, 0};
    // The kernel signals a changed mount table with POLLPRI and POLLERR. POLLIN would be no use,
    // as the file is readable at any time.
    fds[1] = {mountFd_, POLLPRI | POLLERR, 0};
    int count = 2;
    if (events_) fds[count++] = {events_->fd(), POLLIN, 0};
    const int ready = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    // A signal that cuts the wait short is not a failure; the caller just gets no events.
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    if (fds[0].revents & POLLIN) {
      // Reading takes the whole eventfd counter back to zero, so several interrupts end one wait.
      // Without the read, each later poll would return at once.
      uint64_t value = 0;
      (void)!::read(wakeFd_, &value, sizeof(value));
      return true;
    }
    if (fds[1].revents & (POLLPRI | POLLERR)) RescanMounts(events);
    if (count > 2 && (fds[2].revents & POLLIN)) ReceiveBlockEvent(events);
    return true;
  }

  bool SupportsUnmountApproval() const override { return false; }

  void Interrupt() override {
    // Adds to the eventfd counter, which keeps its value until read, so an interrupt that comes
    // before the wait still ends it.
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof(one));
  }

 private:
  // Compares the current table with mounted_, announces the differences and makes the new state
  // the remembered one. Running it again with no change in between announces nothing for mounts
  // already known.
  void RescanMounts(std::vector<DiskEvent>* events) {
    std::map<std::string, std::string> now;  // mount point -> devnum
    for (const auto& entry : ParseMountInfo(ReadWholeFd(mountFd_))) {
      // Major number 0 marks mounts with no block device behind them, such as "0:20" for proc.
      if (entry.first.rfind("0:", 0) == 0) continue;  // virtual file systems
      // When mounts are stacked on one point, the later line wins.
      now[entry.second] = entry.first;
    }
    // Departures go out before arrivals: a point that passes from 8:17 to 8:33 gives a
    // disappearance with the old description, then an appearance with the new one.
    for (const auto& [point, devnum] : mounted_) {
      auto it = now.find(point);
      if (it == now.end() || it->second != devnum.first) {
        events->push_back({DiskEventKind::kDisappeared, devnum.second});
      }
    }
    std::map<std::string, std::pair<std::string, DiskDescription>> next;
    for (const auto& [point, devnum] : now) {
      auto old = mounted_.find(point);
      // An unchanged mount keeps its stored description, so sysfs is not read again for it.
      if (old != mounted_.end() && old->second.first == devnum) {
        next[point] = old->second;
        continue;
      }
      DiskDescription d;
      // A device that cannot be described is not remembered, so the next rescan tries it again and
      // no disappearance is ever sent for it.
      if (!DescribeBlockDevice(roots_, devnum, &d)) continue;
      d.volumePath = point;
      next[point] = {devnum, d};
      events->push_back({DiskEventKind::kAppeared, d});
    }
    mounted_ = std::move(next);
  }

  void ReceiveBlockEvent(std::vector<DiskEvent>* events) {
    std::string action, devnum;
    if (!events_->Receive(&action, &devnum)) return;
    if (action == "change") {
      // One device can be mounted at several points; each gets its own event with its own path.
      for (auto& [point, entry] : mounted_) {
        if (entry.first != devnum) continue;
        DiskDescription d;
        // On failure the earlier description stays, ready for a later disappearance event.
        if (!DescribeBlockDevice(roots_, devnum, &d)) continue;
        d.volumePath = point;
        entry.second = d;
        events->push_back({DiskEventKind::kDescriptionChanged, d});
      }
    }
    // A device that came or went may take its mounts with it before the
    // mount table says so.
    RescanMounts(events);
  }

  DiskSessionRoots roots_;
  std::unique_ptr<BlockEventSource> events_;
  // Kept open for the session's whole life, since poll reports changes on this descriptor.
  int mountFd_;
  int wakeFd_;
  bool first_ = true;
  // Mount point to device number and the description last announced for it.
  std::map<std::string, std::pair<std::string, DiskDescription>> mounted_;
};

}  // namespace

std::unique_ptr<BlockEventSource> CreateUdevBlockEvents() {
  udev* u = udev_new();
  if (!u) {
    LLOGW << "udev not available; removable volumes are seen only as they are mounted";
    return nullptr;
  }
  // The "udev" source delivers events after udev has processed its rules, unlike the raw "kernel"
  // one. The filter goes on before receiving is enabled, and its null device type admits disks and
  // partitions alike.
  udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
  if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    if (monitor) udev_monitor_unref(monitor);
    udev_unref(u);
    LLOGW << "udev events not available; removable volumes are seen only as they are mounted";
    return nullptr;
  }
  // Both references pass to the new object, which releases them.
  return std::make_unique<UdevBlockEvents>(u, monitor);
}

// If the table cannot be opened, the event source passed in is destroyed along with the parameter.
std::unique_ptr<DiskSession> CreateUdevDiskSession(const DiskSessionRoots& roots,
                                                   std::unique_ptr<BlockEventSource> events) {
  const int mountFd = ::open(roots.mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
  if (mountFd < 0) {
    LLOGW << "mount table not readable; removable volumes are not watched";
    return nullptr;
  }
  return std::make_unique<UdevDiskSession>(roots, std::move(events), mountFd);
}

std::unique_ptr<DiskSession> CreateUdevDiskSession() {
  return CreateUdevDiskSession(DiskSessionRoots(), CreateUdevBlockEvents());
}

std::unique_ptr<DiskSession> CreateDiskSession() {
  const char* sim = std::getenv("VEYRA_SIMULATOR");
  // A variable that is set but empty counts as unset.
  if (!(sim && *sim)) {
    if (auto session = CreateUdevDiskSession()) return session;
  }
  // Also reached when the udev session could not be made, so the caller still gets a session, one
  // that stays silent unless events are pushed.
  return std::make_unique<ScriptedDiskSession>();
}

}  // namespace diskarbitration
}  // namespace platform
