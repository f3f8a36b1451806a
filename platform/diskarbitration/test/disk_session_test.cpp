#include <gtest/gtest.h>

#include <thread>

#include "diskarbitration/disk_session.h"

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

}  // namespace
