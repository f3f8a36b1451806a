#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <thread>

#include <libudev.h>
#include <sys/sysmacros.h>

#include <map>

#include "diskarbitration/disk_session.h"
#include "disk_fixture.h"

namespace {

namespace da = platform::diskarbitration;

TEST(MountInfoTest, ParsesDeviceAndDecodedMountPoint) {
  const std::string text =
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "40 35 8:17 / /media/u/MY\\040STICK rw - vfat /dev/sdb1 rw\n"
      "41 35 8:18 / /media/u/tab\\011and\\134slash rw - vfat /dev/sdb2 rw\n"
      "garbage\n";
  const auto mounts = da::ParseMountInfo(text);
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].first, "98:0");
  EXPECT_EQ(mounts[1].first, "8:17");
  EXPECT_EQ(mounts[1].second, "/media/u/MY STICK");
  EXPECT_EQ(mounts[2].second, "/media/u/tab\tand\\slash");
}

TEST(ScriptedDiskSessionTest, HandsOutEventsInOrderAndWakesOnInterrupt) {
  da::ScriptedDiskSession session;
  da::DiskEvent a{da::DiskEventKind::kAppeared, {}};
  a.disk.volumePath = "/a";
  da::DiskEvent b{da::DiskEventKind::kDisappeared, {}};
  b.disk.volumePath = "/b";
  session.Push(a);
  session.Push(b);
  std::vector<da::DiskEvent> events;
  ASSERT_TRUE(session.Poll(0, &events));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].disk.volumePath, "/a");
  EXPECT_EQ(events[1].kind, da::DiskEventKind::kDisappeared);

  // A poll that would wait a whole day returns once another thread
  // interrupts it; were it not woken, the test would run into its time limit.
  std::thread waker([&] { session.Interrupt(); });
  events.clear();
  ASSERT_TRUE(session.Poll(24 * 3600 * 1000, &events));
  EXPECT_TRUE(events.empty());
  waker.join();
}

TEST(UdevDiskSessionTest, InterruptEndsAPollOnTheRealBackend) {
  auto session = da::CreateUdevDiskSession();
  if (!session) GTEST_SKIP() << "no mount table or udev here";
  std::vector<da::DiskEvent> events;
  ASSERT_TRUE(session->Poll(0, &events));  // the first poll announces mounted volumes
  for (const auto& e : events) {
    EXPECT_EQ(e.kind, da::DiskEventKind::kAppeared);
    EXPECT_FALSE(e.disk.volumePath.empty());
  }
  std::thread waker([&] { session->Interrupt(); });
  events.clear();
  ASSERT_TRUE(session->Poll(60000, &events));
  waker.join();
  EXPECT_FALSE(session->SupportsUnmountApproval());
}

// A machine with a SATA system disk, a USB stick formatted without a
// partition table, a partitioned USB stick and a USB card reader that says
// it is not removable and has no udev record.
class DiskTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.AddDisk(disktest::DiskTree::Sata(), "sda", 8, 0, false, 2);
    tree_.SetUdevProperties("8:2", {"ID_BUS=ata", "ID_FS_LABEL=system", "DEVTYPE=partition"});
    tree_.AddDisk(disktest::DiskTree::UsbStorage(6), "sdb", 8, 16, true, 0);
    tree_.SetUdevProperties("8:16", {"ID_BUS=usb", "ID_FS_LABEL=STICK", "DEVTYPE=disk"});
    tree_.AddDisk(disktest::DiskTree::UsbStorage(7), "sdc", 8, 32, true, 1);
    tree_.SetUdevProperties("8:33", {"ID_BUS=usb", "ID_FS_LABEL=PARTED"});
    tree_.AddDisk(disktest::DiskTree::UsbStorage(8), "sdd", 8, 48, false, 1);
  }
  disktest::DiskTree tree_;
};

TEST_F(DiskTreeTest, DescribesDevicesFromSysfsAndUdevRecords) {
  struct Case {
    const char* devnum;
    const char* name;
    bool leaf;
    bool removable;
    const char* protocol;
    const char* label;
  } cases[] = {
      {"8:0", "sda", false, false, "unknown", ""},  // partitioned, no udev record
      {"8:2", "sda2", true, false, "ata", "system"},
      {"8:16", "sdb", true, true, "usb", "STICK"},  // a file system on the whole stick
      {"8:32", "sdc", false, true, "usb", ""},
      {"8:33", "sdc1", true, true, "usb", "PARTED"},
      {"8:49", "sdd1", true, true, "usb", ""},  // USB by its place in the device tree
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devnum);
    da::DiskDescription d;
    ASSERT_TRUE(da::DescribeBlockDevice(tree_.roots, c.devnum, &d));
    EXPECT_EQ(d.bsdName, c.name);
    EXPECT_TRUE(d.hasLeaf);
    EXPECT_EQ(d.leaf, c.leaf);
    EXPECT_TRUE(d.hasRemovable);
    EXPECT_EQ(d.removable, c.removable);
    EXPECT_EQ(d.protocol, c.protocol);
    EXPECT_EQ(d.volumeName, c.label);
    EXPECT_TRUE(d.volumePath.empty());
  }
  da::DiskDescription d;
  for (const char* bad : {"8:99", "", "8", "8:1x", "../8:0", "8:0/../8:16"}) {
    EXPECT_FALSE(da::DescribeBlockDevice(tree_.roots, bad, &d)) << bad;
  }
}

TEST_F(DiskTreeTest, SessionAnnouncesMountsAndFollowsEvents) {
  tree_.SetMounts({{"8:2", "/"}, {"8:16", "/media/u/STICK"}});
  auto session = da::CreateUdevDiskSession(tree_.roots, tree_.Events());
  ASSERT_NE(session, nullptr);
  std::vector<da::DiskEvent> events;
  ASSERT_TRUE(session->Poll(0, &events));
  std::map<std::string, da::DiskDescription> appeared;
  for (const auto& e : events) {
    EXPECT_EQ(e.kind, da::DiskEventKind::kAppeared);
    appeared[e.disk.volumePath] = e.disk;
  }
  ASSERT_EQ(appeared.size(), 2u);
  EXPECT_EQ(appeared["/"].bsdName, "sda2");
  EXPECT_EQ(appeared["/media/u/STICK"].bsdName, "sdb");
  EXPECT_TRUE(appeared["/media/u/STICK"].leaf);

  // The partitioned stick is mounted; udev says a disk was added.
  tree_.SetMounts({{"8:2", "/"}, {"8:16", "/media/u/STICK"}, {"8:33", "/media/u/PARTED"}});
  tree_.Send("add", "8:33");
  events.clear();
  ASSERT_TRUE(session->Poll(10000, &events));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, da::DiskEventKind::kAppeared);
  EXPECT_EQ(events[0].disk.volumePath, "/media/u/PARTED");
  EXPECT_EQ(events[0].disk.bsdName, "sdc1");

  // The label of the stick changes.
  tree_.SetUdevProperties("8:16", {"ID_BUS=usb", "ID_FS_LABEL=RENAMED"});
  tree_.Send("change", "8:16");
  events.clear();
  ASSERT_TRUE(session->Poll(10000, &events));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, da::DiskEventKind::kDescriptionChanged);
  EXPECT_EQ(events[0].disk.volumeName, "RENAMED");
  EXPECT_EQ(events[0].disk.volumePath, "/media/u/STICK");

  // The stick is pulled.
  tree_.SetMounts({{"8:2", "/"}, {"8:33", "/media/u/PARTED"}});
  tree_.Send("remove", "8:16");
  events.clear();
  ASSERT_TRUE(session->Poll(10000, &events));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, da::DiskEventKind::kDisappeared);
  EXPECT_EQ(events[0].disk.bsdName, "sdb");
}

// This machine's own block devices, as libudev (not our code) reads them:
// the same names, and every partition is a leaf.
TEST(RealSysfsTest, DescriptionsAgreeWithLibudev) {
  udev* u = udev_new();
  ASSERT_NE(u, nullptr);
  std::vector<std::string> devnums;
  if (DIR* dir = ::opendir("/sys/dev/block")) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') devnums.push_back(e->d_name);
    }
    ::closedir(dir);
  }
  if (devnums.empty()) {
    udev_unref(u);
    GTEST_SKIP() << "no block devices here";
  }
  const da::DiskSessionRoots roots;
  for (const auto& devnum : devnums) {
    SCOPED_TRACE(devnum);
    unsigned major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(devnum.c_str(), "%u:%u", &major, &minor), 2);
    udev_device* dev = udev_device_new_from_devnum(u, 'b', makedev(major, minor));
    if (!dev) continue;
    da::DiskDescription d;
    EXPECT_TRUE(da::DescribeBlockDevice(roots, devnum, &d));
    EXPECT_EQ(d.bsdName, udev_device_get_sysname(dev));
    const char* type = udev_device_get_devtype(dev);
    if (type && std::string(type) == "partition") {
      EXPECT_TRUE(d.leaf);
    }
    udev_device_unref(dev);
  }
  udev_unref(u);
}

}  // namespace

// A partition of a USB disk carries the identity of the USB device it
// belongs to (vendor, product, bus and port path, serial), read from the
// device folder above it; a disk on another bus carries none, and a USB
// device folder with an unreadable vendor id gives no identity.
TEST(DiskUsbIdentityTest, ComesFromTheUsbDeviceAboveTheDisk) {
  disktest::DiskTree tree;
  tree.AddDisk(disktest::DiskTree::Sata(), "sda", 8, 0, false, 1);
  tree.AddDisk(disktest::DiskTree::UsbStorageAt(3, "1.4", 9), "sdb", 8, 16, true, 1);
  tree.SetUsbDevice(3, "1.4", "2e1a", "4c10", "VY4C10000001");
  tree.AddDisk(disktest::DiskTree::UsbStorageAt(1, "2", 10), "sdc", 8, 32, true, 0);
  tree.SetUsbDevice(1, "2", "0781", "5583", "");
  tree.AddDisk(disktest::DiskTree::UsbStorageAt(1, "3", 11), "sdd", 8, 48, true, 0);
  tree.SetUsbDevice(1, "3", "zz", "5583", "");
  struct Case {
    const char* devnum;
    bool has;
    unsigned vid, pid;
    const char* bus;
    const char* port;
    const char* serial;
  } cases[] = {
      {"8:1", false, 0, 0, "", "", ""},
      {"8:17", true, 0x2e1a, 0x4c10, "3", "1.4", "VY4C10000001"},
      {"8:16", true, 0x2e1a, 0x4c10, "3", "1.4", "VY4C10000001"},
      {"8:32", true, 0x0781, 0x5583, "1", "2", ""},
      {"8:48", false, 0, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devnum);
    da::DiskDescription d;
    ASSERT_TRUE(da::DescribeBlockDevice(tree.roots, c.devnum, &d));
    EXPECT_EQ(d.hasUsbDevice, c.has);
    EXPECT_EQ(d.usbVendorId, c.vid);
    EXPECT_EQ(d.usbProductId, c.pid);
    EXPECT_EQ(d.usbBusNumber, c.bus);
    EXPECT_EQ(d.usbPortPath, c.port);
    EXPECT_EQ(d.usbSerial, c.serial);
  }
}
