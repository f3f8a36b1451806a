#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include "diskarbitration/disk_session.h"
#include "utilities/devicewatcher/qdevicewatcher.h"

namespace {

namespace da = platform::diskarbitration;

da::DiskDescription UsbVolume(const std::string& path) {
  da::DiskDescription d;
  d.bsdName = "sdb1";
  d.hasRemovable = d.removable = true;
  d.hasLeaf = d.leaf = true;
  d.hasNetwork = true;
  d.network = false;
  d.hasProtocol = true;
  d.protocol = "USB";
  d.volumePath = path;
  d.volumeName = "STICK";
  return d;
}

class DeviceWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = std::make_unique<da::ScriptedDiskSession>();
    script_ = session.get();
    watcher_ = std::make_unique<QDeviceWatcher>(std::move(session), nullptr);
    added_ = std::make_unique<QSignalSpy>(watcher_.get(), &QDeviceWatcher::deviceAdded);
    removed_ = std::make_unique<QSignalSpy>(watcher_.get(), &QDeviceWatcher::deviceRemoved);
    watcher_->start();
  }
  void TearDown() override {
    watcher_->stop();
    EXPECT_FALSE(watcher_->isRunning());
  }
  // A marker event that always produces a signal, so that waiting for it
  // proves every earlier event was handled.
  void Flush(const std::string& marker) {
    script_->Push({da::DiskEventKind::kDisappeared, UsbVolume(marker)});
    const QString expected = QString::fromStdString(marker);
    while (removed_->isEmpty() || removed_->last().at(0).toString() != expected)
      ASSERT_TRUE(removed_->wait(5000));
  }

  da::ScriptedDiskSession* script_ = nullptr;
  std::unique_ptr<QDeviceWatcher> watcher_;
  std::unique_ptr<QSignalSpy> added_, removed_;
};

TEST_F(DeviceWatcherTest, UsbVolumeAnnouncedOnceAndRemoved) {
  script_->Push({da::DiskEventKind::kAppeared, UsbVolume("/media/u/STICK")});
  script_->Push({da::DiskEventKind::kDescriptionChanged, UsbVolume("/media/u/STICK")});
  script_->Push({da::DiskEventKind::kDescriptionChanged, UsbVolume("/media/u/STICK")});
  script_->Push({da::DiskEventKind::kUnmountApproval, UsbVolume("/media/u/STICK")});
  Flush("/marker1");
  ASSERT_EQ(added_->count(), 1);
  EXPECT_EQ(added_->at(0).at(0).toString(), "/media/u/STICK");
  ASSERT_EQ(removed_->count(), 2);
  EXPECT_EQ(removed_->at(0).at(0).toString(), "/media/u/STICK");
}

TEST_F(DeviceWatcherTest, OtherDisksAreIgnored) {
  auto network = UsbVolume("/media/net");
  network.network = true;
  auto fixed = UsbVolume("/media/fixed");
  fixed.removable = false;
  auto whole = UsbVolume("/media/whole");
  whole.leaf = false;
  auto sata = UsbVolume("/media/sata");
  sata.protocol = "ATA";
  auto noPath = UsbVolume("");
  for (const auto& d : {network, fixed, whole, sata, noPath})
    script_->Push({da::DiskEventKind::kAppeared, d});
  auto unknownProtocol = UsbVolume("/media/noproto");
  unknownProtocol.hasProtocol = false;
  script_->Push({da::DiskEventKind::kAppeared, unknownProtocol});
  Flush("/marker2");
  ASSERT_EQ(added_->count(), 1);
  EXPECT_EQ(added_->at(0).at(0).toString(), "/media/noproto");
  script_->Push({da::DiskEventKind::kDisappeared, sata});
  Flush("/marker3");
  EXPECT_EQ(removed_->count(), 2);  // the two markers only
}

TEST_F(DeviceWatcherTest, UnmountApprovalWithoutPathUsesVolumeName) {
  auto d = UsbVolume("");
  script_->Push({da::DiskEventKind::kUnmountApproval, d});
  Flush("/marker4");
  ASSERT_EQ(removed_->count(), 2);
  EXPECT_EQ(removed_->at(0).at(0).toString(), "/Volumes/STICK");
}

}  // namespace
