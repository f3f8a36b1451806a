#pragma once

// A machine's block devices as files, laid out as the kernel and udev lay
// them out: sysfs device folders with their uevent and removable
// attributes, the /sys/dev/block links, udev's database records and a mount
// table. Block events are written to a pipe, one "action major:minor" line
// each. Everything lives in a private folder removed at the end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "diskarbitration/disk_session.h"

namespace disktest {

class PipeBlockEvents : public platform::diskarbitration::BlockEventSource {
 public:
  explicit PipeBlockEvents(int read_fd) : fd_(read_fd) {}
  ~PipeBlockEvents() override { ::close(fd_); }
  int fd() const override { return fd_; }
  bool Receive(std::string* action, std::string* devnum) override {
    std::string line;
    char c = 0;
    while (::read(fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    *action = line.substr(0, space);
    *devnum = line.substr(space + 1);
    return true;
  }

 private:
  int fd_;
};

class DiskTree {
 public:
  DiskTree() {
    char tmpl[] = "/tmp/veyra-disks-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) root_ = tmpl;
    roots.sysfs = root_ + "/sys";
    roots.udevData = root_ + "/run/udev/data";
    roots.mountInfo = root_ + "/mountinfo";
    MakeDirs(roots.sysfs + "/dev/block");
    MakeDirs(roots.udevData);
    SetMounts({});
  }
  ~DiskTree() {
    if (write_fd_ >= 0) ::close(write_fd_);
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }
  DiskTree(const DiskTree&) = delete;
  DiskTree& operator=(const DiskTree&) = delete;

  // Where a disk hangs in the device tree.
  static std::string UsbStorage(int host) {
    const std::string h = std::to_string(host);
    return "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host" + h + "/target" + h + ":0:0/" + h +
           ":0:0:0";
  }
  // A mass-storage disk of the USB device at `port` (e.g. "1.4") of bus
  // `bus`.
  static std::string UsbStorageAt(int bus, const std::string& port, int host) {
    const std::string h = std::to_string(host);
    return UsbDevice(bus, port) + "/" + std::to_string(bus) + "-" + port + ":1.0/host" + h + "/target" + h +
           ":0:0/" + h + ":0:0:0";
  }
  static std::string UsbDevice(int bus, const std::string& port) {
    return "devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus) + "/" + std::to_string(bus) + "-" + port;
  }
  static std::string Sata() { return "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0"; }

  // A whole disk with the given partitions (minor numbers after the disk's).
  void AddDisk(const std::string& parent, const std::string& name, int major, int minor, bool removable,
               int partitions) {
    const std::string rel = parent + "/block/" + name;
    const std::string dir = roots.sysfs + "/" + rel;
    MakeDirs(dir);
    Write(dir + "/uevent", "MAJOR=" + std::to_string(major) + "\nMINOR=" + std::to_string(minor) +
                               "\nDEVNAME=" + name + "\nDEVTYPE=disk\nDISKSEQ=9\n");
    Write(dir + "/removable", removable ? "1\n" : "0\n");
    Write(dir + "/size", "31260672\n");
    Link(major, minor, rel);
    for (int p = 1; p <= partitions; ++p) {
      const std::string part = name + std::to_string(p);
      MakeDirs(dir + "/" + part);
      Write(dir + "/" + part + "/uevent", "MAJOR=" + std::to_string(major) + "\nMINOR=" +
                                              std::to_string(minor + p) + "\nDEVNAME=" + part +
                                              "\nDEVTYPE=partition\nPARTN=" + std::to_string(p) + "\n");
      Write(dir + "/" + part + "/partition", std::to_string(p) + "\n");
      Write(dir + "/" + part + "/start", "2048\n");
      Link(major, minor + p, rel + "/" + part);
    }
    // Holders and queue folders sit beside partitions and are not ones.
    MakeDirs(dir + "/holders");
    MakeDirs(dir + "/queue");
  }

  // The USB device's own attributes, as the kernel lists them in its folder.
  void SetUsbDevice(int bus, const std::string& port, const std::string& vid, const std::string& pid,
                    const std::string& serial) {
    const std::string dir = roots.sysfs + "/" + UsbDevice(bus, port);
    MakeDirs(dir);
    Write(dir + "/idVendor", vid + "\n");
    Write(dir + "/idProduct", pid + "\n");
    Write(dir + "/busnum", std::to_string(bus) + "\n");
    Write(dir + "/devpath", port + "\n");
    if (!serial.empty()) Write(dir + "/serial", serial + "\n");
  }

  // udev's record of a device: "E:" property lines.
  void SetUdevProperties(const std::string& devnum, const std::vector<std::string>& properties) {
    std::string text = "S:disk/by-id/fixture\nI:123456\n";
    for (const auto& p : properties) text += "E:" + p + "\n";
    text += "G:systemd\n";
    Write(roots.udevData + "/b" + devnum, text);
  }

  // Rewrites the mount table in place (the session keeps it open), with
  // the system's own virtual file systems around the given (devnum, mount
  // point) pairs.
  void SetMounts(const std::vector<std::pair<std::string, std::string>> mounts) {
    std::string text = "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
                       "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n";
    int id = 40;
    for (const auto& m : mounts) {
      text += std::to_string(id++) + " 27 " + m.first + " / " + m.second +
              " rw,nosuid,nodev,relatime shared:1 - vfat /dev/fixture rw,fmask=0022\n";
    }
    text += "26 23 0:24 / /dev/pts rw,relatime - devpts devpts rw,mode=600\n";
    const int fd = ::open(roots.mountInfo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  }

  // The event source a session reads; events are sent with Send().
  std::unique_ptr<platform::diskarbitration::BlockEventSource> Events() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    write_fd_ = fds[1];
    return std::make_unique<PipeBlockEvents>(fds[0]);
  }
  void Send(const std::string& action, const std::string& devnum) {
    const std::string line = action + " " + devnum + "\n";
    (void)!::write(write_fd_, line.data(), line.size());
  }

  platform::diskarbitration::DiskSessionRoots roots;

 private:
  static void MakeDirs(const std::string& path) {
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
      at = path.find('/', at + 1);
      partial = path.substr(0, at);
      ::mkdir(partial.c_str(), 0700);
    }
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  void Link(int major, int minor, const std::string& rel) {
    const std::string link = roots.sysfs + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    (void)!::symlink(("../../" + rel).c_str(), link.c_str());
  }

  std::string root_;
  int write_fd_ = -1;
};

}  // namespace disktest
