#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace diskarbitration {

// What is known of one disk (a whole device or a partition). The optional
// facts carry a has_ flag; a missing fact is treated by the caller's rules.
struct DiskDescription {
  std::string bsdName;  // kernel name, e.g. "sdb1"
  bool hasRemovable = false;
  bool removable = false;
  bool hasLeaf = false;
  bool leaf = false;  // a partition or a disk without partitions
  bool hasNetwork = false;
  bool network = false;
  bool hasProtocol = false;
  std::string protocol;    // bus, e.g. "USB", "ATA"
  std::string volumePath;  // mount point; empty when not mounted
  std::string volumeName;  // file-system label
  // The USB device the disk belongs to, read from its device-tree
  // ancestors; unset on other buses. Labels can be chosen by anyone, so a
  // particular device is recognised by these facts.
  bool hasUsbDevice = false;
  unsigned usbVendorId = 0;
  unsigned usbProductId = 0;
  std::string usbBusNumber;  // decimal, e.g. "2"
  std::string usbPortPath;   // the device's port path on that bus, e.g. "1.4"
  std::string usbSerial;     // empty when the device has none
};

enum class DiskEventKind { kAppeared, kDisappeared, kDescriptionChanged, kUnmountApproval };

struct DiskEvent {
  DiskEventKind kind;
  DiskDescription disk;
};

// A source of disk events. Poll waits at most `timeoutMs` for events and
// appends those that arrived; false when the session has failed for good.
class DiskSession {
 public:
  virtual ~DiskSession() = default;
  virtual bool Poll(int timeoutMs, std::vector<DiskEvent>* events) = 0;
  // Whether this session can ask for unmount approval before a volume goes.
  virtual bool SupportsUnmountApproval() const = 0;
  // Makes a Poll in progress (or the next one) return at once. Any thread.
  virtual void Interrupt() = 0;
};

// Scripted events for tests: Push from any thread, Poll hands them out in
// order.
class ScriptedDiskSession : public DiskSession {
 public:
  ScriptedDiskSession();
  ~ScriptedDiskSession() override;
  void Push(const DiskEvent& event);
  bool Poll(int timeoutMs, std::vector<DiskEvent>* events) override;
  bool SupportsUnmountApproval() const override { return true; }
  void Interrupt() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Where the udev backend reads the machine's facts: sysfs, udev's device
// database and the mount table.
struct DiskSessionRoots {
  std::string sysfs = "/sys";
  std::string udevData = "/run/udev/data";
  std::string mountInfo = "/proc/self/mountinfo";
};

// Block-device events as udev announces them. Receive is called when fd()
// is readable and gives the action ("add", "remove", "change") and the
// device number "major:minor"; false when nothing usable was read.
class BlockEventSource {
 public:
  virtual ~BlockEventSource() = default;
  virtual int fd() const = 0;
  virtual bool Receive(std::string* action, std::string* devnum) = 0;
};

// The kernel's block events through udev's monitor; null when udev cannot
// be reached.
std::unique_ptr<BlockEventSource> CreateUdevBlockEvents();

// Block devices described from sysfs and udev's database, mounts from the
// mount table, events from `events` (none when null). Returns null when the
// mount table cannot be read.
std::unique_ptr<DiskSession> CreateUdevDiskSession(const DiskSessionRoots& roots,
                                                   std::unique_ptr<BlockEventSource> events);
// The same over this machine's roots and udev's monitor.
std::unique_ptr<DiskSession> CreateUdevDiskSession();

// Describes the block device "major:minor" from the files under `roots`;
// false when sysfs does not know it. The mount point is left empty.
bool DescribeBlockDevice(const DiskSessionRoots& roots, const std::string& devnum, DiskDescription* d);

// The session for this run: a scripted one (nothing happens unless pushed)
// when VEYRA_SIMULATOR is set, else the udev one. Never null.
std::unique_ptr<DiskSession> CreateDiskSession();

// Parses the text of /proc/self/mountinfo into (device number "major:minor",
// mount point) pairs, with the octal escapes of mount points decoded.
std::vector<std::pair<std::string, std::string>> ParseMountInfo(const std::string& text);

}  // namespace diskarbitration
}  // namespace platform
