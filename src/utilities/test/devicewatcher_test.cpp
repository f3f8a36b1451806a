#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QMutex>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diskarbitration/disk_session.h"
#include "diskarbitration/test/disk_fixture.h"
#include "llog/log_capture.h"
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
  // The volume that counted goes again: the known volumes are the process's.
  script_->Push({da::DiskEventKind::kDisappeared, unknownProtocol});
  Flush("/marker3b");
}

TEST_F(DeviceWatcherTest, UnmountApprovalWithoutPathUsesVolumeName) {
  auto d = UsbVolume("");
  const crv::testing::LogCapture log;
  script_->Push({da::DiskEventKind::kUnmountApproval, d});
  Flush("/marker4");
  ASSERT_EQ(removed_->count(), 2);
  EXPECT_EQ(removed_->at(0).at(0).toString(), "/Volumes/STICK");
  // The log names the same path.
  EXPECT_TRUE(log.Contains("disk removed: /Volumes/STICK\n")) << log.Text();
  EXPECT_TRUE(log.Contains("onDiskUnmountApproval-emitDeviceRemoved: /Volumes/STICK\n")) << log.Text();
}

// A watcher destroyed while it serves stops its thread first.
TEST(DeviceWatcherSessionTest, DestroyingAServingWatcherStopsIt) {
  auto session = std::make_unique<da::ScriptedDiskSession>();
  auto watcher = std::make_unique<QDeviceWatcher>(std::move(session), nullptr);
  ASSERT_TRUE(watcher->start());
  ASSERT_TRUE(watcher->isRunning());
  watcher.reset();
}

// Missing description values pass the test; the network rule is only for
// volumes that come, so a network-flagged volume still goes. A volume that
// went is announced again when it comes back.
TEST_F(DeviceWatcherTest, RulesAtRemovalAndVolumesThatComeBack) {
  auto bare = UsbVolume("/media/bare");
  bare.hasRemovable = bare.hasLeaf = bare.hasNetwork = false;
  bare.removable = bare.leaf = false;
  bare.network = true;
  auto mixedCase = UsbVolume("/media/mixed");
  mixedCase.protocol = "Generic uSb 3.1";
  script_->Push({da::DiskEventKind::kAppeared, bare});
  script_->Push({da::DiskEventKind::kAppeared, mixedCase});
  Flush("/marker5");
  ASSERT_EQ(added_->count(), 2);
  EXPECT_EQ(added_->at(0).at(0).toString(), "/media/bare");
  EXPECT_EQ(added_->at(1).at(0).toString(), "/media/mixed");

  auto network = UsbVolume("/media/bare");
  network.network = true;
  script_->Push({da::DiskEventKind::kDisappeared, network});
  script_->Push({da::DiskEventKind::kUnmountApproval, UsbVolume("/media/mixed")});
  Flush("/marker6");
  ASSERT_EQ(removed_->count(), 4);  // with the two markers
  EXPECT_EQ(removed_->at(1).at(0).toString(), "/media/bare");
  EXPECT_EQ(removed_->at(2).at(0).toString(), "/media/mixed");

  script_->Push({da::DiskEventKind::kAppeared, UsbVolume("/media/mixed")});
  script_->Push({da::DiskEventKind::kDescriptionChanged, UsbVolume("/media/bare")});
  Flush("/marker7");
  ASSERT_EQ(added_->count(), 4);
  EXPECT_EQ(added_->at(2).at(0).toString(), "/media/mixed");
  EXPECT_EQ(added_->at(3).at(0).toString(), "/media/bare");
  script_->Push({da::DiskEventKind::kDisappeared, UsbVolume("/media/mixed")});
  script_->Push({da::DiskEventKind::kDisappeared, UsbVolume("/media/bare")});
  Flush("/marker8");
}

// The list of announced volumes belongs to the process: a second watcher
// does not announce what the first one did.
TEST_F(DeviceWatcherTest, TwoWatchersShareTheAnnouncedVolumes) {
  auto session = std::make_unique<da::ScriptedDiskSession>();
  da::ScriptedDiskSession* second = session.get();
  QDeviceWatcher other(std::move(session), nullptr);
  QSignalSpy otherAdded(&other, &QDeviceWatcher::deviceAdded);
  QSignalSpy otherRemoved(&other, &QDeviceWatcher::deviceRemoved);
  ASSERT_TRUE(other.start());
  EXPECT_TRUE(other.isRunning());
  script_->Push({da::DiskEventKind::kAppeared, UsbVolume("/media/shared")});
  Flush("/marker9");
  ASSERT_EQ(added_->count(), 1);
  second->Push({da::DiskEventKind::kAppeared, UsbVolume("/media/shared")});
  second->Push({da::DiskEventKind::kDisappeared, UsbVolume("/marker10")});
  ASSERT_TRUE(otherRemoved.wait(5000));
  EXPECT_EQ(otherAdded.count(), 0);
  second->Push({da::DiskEventKind::kDisappeared, UsbVolume("/media/shared")});
  while (otherRemoved.count() < 2) ASSERT_TRUE(otherRemoved.wait(5000));
  // Gone from the shared list: the first watcher announces it again.
  script_->Push({da::DiskEventKind::kAppeared, UsbVolume("/media/shared")});
  Flush("/marker11");
  EXPECT_EQ(added_->count(), 2);
  other.stop();
  EXPECT_FALSE(other.isRunning());
  script_->Push({da::DiskEventKind::kDisappeared, UsbVolume("/media/shared")});
  Flush("/marker12");
}

// What the log tells of a volume that comes, is described again, is
// unmounted and goes: the path or the BSD name on each line, a warning for
// the repeated announcement, and the known volumes in the order they came.
TEST_F(DeviceWatcherTest, TheLogFollowsAVolumeThatComesAndGoes) {
  const crv::testing::LogCapture log;
  auto first = UsbVolume("/media/log/ONE");
  auto second = UsbVolume("/media/log/TWO");
  second.bsdName = "sdc1";
  script_->Push({da::DiskEventKind::kAppeared, first});
  script_->Push({da::DiskEventKind::kDescriptionChanged, second});
  script_->Push({da::DiskEventKind::kDescriptionChanged, first});
  script_->Push({da::DiskEventKind::kUnmountApproval, first});
  script_->Push({da::DiskEventKind::kDisappeared, second});
  Flush("/marker15");
  const struct {
    const char* level;
    const char* tail;
  } lines[] = {
      {" I ", "valid disk detected: /media/log/ONE"},
      {" I ", "now device: /media/log/ONE"},
      {" I ", "onDiskAppear-emitDeviceAdded: /media/log/ONE"},
      {" I ", "valid disk detected: /media/log/TWO"},
      {" I ", "now device: /media/log/ONE"},
      {" I ", "now device: /media/log/TWO"},
      {" I ", "onDescriptionChanged-emitDeviceAdded: /media/log/TWO"},
      {" I ", "valid disk detected: /media/log/ONE"},
      {" W ", "disk name is invalid!"},
      {" I ", "onDiskUnmountApproval::disk_name: sdb1"},
      {" I ", "disk removed: /media/log/ONE"},
      {" I ", "now device: /media/log/TWO"},
      {" I ", "onDiskUnmountApproval-emitDeviceRemoved: /media/log/ONE"},
      {" I ", "onDiskDisappear::disk_name: sdc1"},
      {" I ", "disk removed: /media/log/TWO"},
      {" I ", "onDiskDisappear-emitDeviceRemoved: /media/log/TWO"},
      {" I ", "onDiskDisappear::disk_name: sdb1"},  // the marker's first line
  };
  // The watcher's own lines, in order, up to the marker's path: the marker
  // is signalled before its last line is written.
  std::vector<std::string> got;
  std::istringstream text(log.Text());
  for (std::string line; std::getline(text, line);) {
    if (line.find("marker15") != std::string::npos) break;
    for (const char* level : {" I ", " W "}) {
      if (line.find(level) != std::string::npos) got.push_back(line);
    }
  }
  ASSERT_EQ(got.size(), std::size(lines)) << log.Text();
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string& line = got[i];
    const std::string tail = lines[i].tail;
    EXPECT_NE(line.find(lines[i].level), std::string::npos) << line;
    EXPECT_TRUE(line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        << i << ": " << line << " is not ..." << tail;
  }
  EXPECT_EQ(added_->count(), 2);
}

// What the watcher warns about, from any thread.
QMutex g_watcher_warnings_mutex;
QStringList g_watcher_warnings;
void WatcherTestCollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtWarningMsg) return;
  QMutexLocker<QMutex> lock(&g_watcher_warnings_mutex);
  g_watcher_warnings << text;
}

TEST_F(DeviceWatcherTest, SignalsAreDeliveredWithoutWarnings) {
  {
    QMutexLocker<QMutex> lock(&g_watcher_warnings_mutex);
    g_watcher_warnings.clear();
  }
  const QtMessageHandler previous = qInstallMessageHandler(WatcherTestCollectWarnings);
  script_->Push({da::DiskEventKind::kAppeared, UsbVolume("/media/quiet")});
  script_->Push({da::DiskEventKind::kUnmountApproval, UsbVolume("/media/quiet")});
  Flush("/marker13");
  qInstallMessageHandler(previous);
  EXPECT_EQ(added_->count(), 1);
  QMutexLocker<QMutex> lock(&g_watcher_warnings_mutex);
  EXPECT_TRUE(g_watcher_warnings.isEmpty()) << g_watcher_warnings.join("; ").toStdString();
}

// Started again while it serves, after a stop, or after its session failed:
// the watcher serves (again).
TEST_F(DeviceWatcherTest, ServesAgainAfterAStop) {
  EXPECT_TRUE(watcher_->start());  // already serving: returns at once
  script_->Push({da::DiskEventKind::kAppeared, UsbVolume("/media/again")});
  Flush("/marker14");
  EXPECT_EQ(added_->count(), 1);
  watcher_->stop();
  EXPECT_FALSE(watcher_->isRunning());
  EXPECT_TRUE(watcher_->start());
  EXPECT_TRUE(watcher_->isRunning());
  script_->Push({da::DiskEventKind::kDisappeared, UsbVolume("/media/again")});
  Flush("/media/again");
}

// A session that fails once when told to, then hands out scripted events.
class WatcherTestFailingSession : public da::DiskSession {
 public:
  bool Poll(int timeoutMs, std::vector<da::DiskEvent>* events) override {
    if (fail_next.exchange(false)) return false;
    return script.Poll(timeoutMs, events);
  }
  bool SupportsUnmountApproval() const override { return true; }
  void Interrupt() override { script.Interrupt(); }
  std::atomic<bool> fail_next{false};
  da::ScriptedDiskSession script;
};

TEST(DeviceWatcherSessionTest, ServesAgainAfterItsSessionFailed) {
  auto session = std::make_unique<WatcherTestFailingSession>();
  WatcherTestFailingSession* s = session.get();
  QDeviceWatcher watcher(std::move(session), nullptr);
  QSignalSpy added(&watcher, &QDeviceWatcher::deviceAdded);
  QSignalSpy removed(&watcher, &QDeviceWatcher::deviceRemoved);
  crv::testing::LogCapture log;
  ASSERT_TRUE(watcher.start());
  s->fail_next = true;
  s->Interrupt();
  const QDeadlineTimer deadline(10000);
  while (!log.Contains("disk session failed; removable volumes are no longer watched")) {
    ASSERT_FALSE(deadline.hasExpired()) << log.Text();
    QThread::msleep(5);
  }
  ASSERT_TRUE(watcher.start());
  s->script.Push({da::DiskEventKind::kAppeared, UsbVolume("/media/after_failure")});
  ASSERT_TRUE(added.wait(5000));
  EXPECT_EQ(added.at(0).at(0).toString(), "/media/after_failure");
  s->script.Push({da::DiskEventKind::kDisappeared, UsbVolume("/media/after_failure")});
  ASSERT_TRUE(removed.wait(5000));
  watcher.stop();
}

// A session with nothing to report that answers a poll only when it is
// interrupted, however long the slice asked for.
class WatcherTestQuietSession : public da::DiskSession {
 public:
  bool Poll(int timeoutMs, std::vector<da::DiskEvent>*) override {
    std::unique_lock<std::mutex> lock(mutex);
    slice_ms = timeoutMs;
    ++polls;
    changed.notify_all();
    changed.wait(lock, [this] { return interrupted; });
    interrupted = false;
    return true;
  }
  bool SupportsUnmountApproval() const override { return true; }
  void Interrupt() override {
    std::lock_guard<std::mutex> lock(mutex);
    interrupted = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool interrupted = false;
  int polls = 0;
  int slice_ms = 0;
};

// The watcher waits for the system in slices of one second, and stopping
// it interrupts the slice in progress rather than waiting for it to end.
TEST(DeviceWatcherSessionTest, StopInterruptsTheSliceInProgress) {
  auto session = std::make_unique<WatcherTestQuietSession>();
  WatcherTestQuietSession* s = session.get();
  QDeviceWatcher watcher(std::move(session), nullptr);
  ASSERT_TRUE(watcher.start());
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    ASSERT_TRUE(s->changed.wait_for(lock, std::chrono::seconds(10), [s] { return s->polls > 0; }));
    EXPECT_EQ(s->slice_ms, 1000);
  }
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    watcher.stop();
    stopped = true;
  });
  const QDeadlineTimer deadline(10000);
  while (!stopped && !deadline.hasExpired()) QThread::msleep(5);
  const bool prompt = stopped;
  if (!prompt) s->Interrupt();  // let the watcher thread go before failing
  stopper.join();
  EXPECT_TRUE(prompt) << "stop waited for a poll nobody interrupted";
  EXPECT_FALSE(watcher.isRunning());
}

// The settings store's way: no session given, the machine's own is made at
// the start.
TEST(DeviceWatcherSessionTest, AWatcherWithoutASessionMakesItsOwn) {
  QDeviceWatcher watcher(nullptr);
  EXPECT_TRUE(watcher.start());
  EXPECT_TRUE(watcher.isRunning());
  EXPECT_TRUE(watcher.stop());
  EXPECT_FALSE(watcher.isRunning());
}

// The real backend over a machine laid out in files: a USB stick with a
// file system on the whole device (no partition table) is announced like a
// partition of one; the system disk is not.
TEST(DeviceWatcherOverFilesTest, WholeDiskStickIsAnnounced) {
  disktest::DiskTree tree;
  tree.AddDisk(disktest::DiskTree::Sata(), "sda", 8, 0, false, 2);
  tree.SetUdevProperties("8:2", {"ID_BUS=ata"});
  tree.AddDisk(disktest::DiskTree::UsbStorage(6), "sdb", 8, 16, true, 0);
  tree.SetUdevProperties("8:16", {"ID_BUS=usb", "ID_FS_LABEL=STICK"});
  tree.AddDisk(disktest::DiskTree::UsbStorage(7), "sdc", 8, 32, true, 1);
  tree.SetUdevProperties("8:33", {"ID_BUS=usb"});
  tree.SetMounts({{"8:2", "/"}, {"8:16", "/media/fixture/WHOLE"}});
  auto session = da::CreateUdevDiskSession(tree.roots, tree.Events());
  ASSERT_NE(session, nullptr);
  QDeviceWatcher watcher(std::move(session), nullptr);
  QSignalSpy added(&watcher, &QDeviceWatcher::deviceAdded);
  QSignalSpy removed(&watcher, &QDeviceWatcher::deviceRemoved);
  // The watcher remembers volumes process-wide; these paths are this test's own.
  ASSERT_TRUE(watcher.start());
  ASSERT_TRUE(added.wait(10000));
  EXPECT_EQ(added.at(0).at(0).toString(), "/media/fixture/WHOLE");
  // The partitioned stick comes, then the whole-disk one goes.
  tree.SetMounts({{"8:2", "/"}, {"8:16", "/media/fixture/WHOLE"}, {"8:33", "/media/fixture/PARTED"}});
  tree.Send("add", "8:33");
  while (added.count() < 2) ASSERT_TRUE(added.wait(10000));
  EXPECT_EQ(added.at(1).at(0).toString(), "/media/fixture/PARTED");
  tree.SetMounts({{"8:2", "/"}, {"8:33", "/media/fixture/PARTED"}});
  tree.Send("remove", "8:16");
  while (removed.isEmpty()) ASSERT_TRUE(removed.wait(10000));
  EXPECT_EQ(removed.at(0).at(0).toString(), "/media/fixture/WHOLE");
  watcher.stop();
  EXPECT_EQ(added.count(), 2) << "the system disk was announced";
}

}  // namespace
