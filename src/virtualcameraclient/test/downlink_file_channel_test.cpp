// The spool channel's files, and their numbering across runs of the
// application judged by the extension's own rule (the stand-in deletes,
// unapplied, a file whose number is not above the highest it applied).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "client_test_env.h"
#include "llog/log_capture.h"
#include "virtualcameraclient/mac/downlink_file_channel.h"

namespace {
// While armed, the next owner check of a file read leaves ERANGE in errno,
// as a library call may leave any value there on success.
std::atomic<bool> g_downlink_stale_erange{false};
}  // namespace

extern "C" uid_t geteuid() noexcept {
  const uid_t uid = static_cast<uid_t>(::syscall(SYS_geteuid));
  if (g_downlink_stale_erange.exchange(false)) errno = ERANGE;
  return uid;
}

namespace {

using vcamtest::FilesWithPrefix;
using vcamtest::ReadWholeFile;
using vcamtest::WaitUntil;

constexpr uint64_t kSpoolStart = 1700000000000ull;

std::string SpoolName(uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof(name), "%020llu.msg", static_cast<unsigned long long>(number));
  return name;
}

class DownlinkFileChannelTest : public testing::Test {
 protected:
  void SetUp() override { vclienttest::EnsureClientTestApp(); }

  DownlinkFileChannel MakeChannel(uint64_t start) {
    return DownlinkFileChannel([this] { return published(); }, [start] { return start; });
  }
  std::string published() {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
  }
  void Publish(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    published_ = folder;
  }
  std::string Spool() const { return folders_.documents + "/ipc/downlink"; }

  vclienttest::ExtensionFolders folders_;
  std::mutex mutex_;
  std::string published_;
};

TEST_F(DownlinkFileChannelTest, MessagesGetRisingNumbersAndExactlyTheirBytes) {
  Publish(folders_.documents);
  DownlinkFileChannel channel = MakeChannel(kSpoolStart);
  const char nothing[] = "x";
  EXPECT_FALSE(channel.Send(nullptr, 4));
  EXPECT_FALSE(channel.Send(nothing, 0));
  struct stat st {};
  EXPECT_NE(::stat(Spool().c_str(), &st), 0) << "an empty message creates nothing";

  const std::string first("\x08\x02\x12\x01\x30\x00\xff", 7);
  const std::string second = "second";
  ASSERT_TRUE(channel.Send(first.data(), first.size()));
  ASSERT_TRUE(channel.Send(second.data(), second.size()));
  // The empty sends did not use up numbers.
  EXPECT_EQ(FilesWithPrefix(Spool(), "0"),
            (std::vector<std::string>{SpoolName(kSpoolStart + 1), SpoolName(kSpoolStart + 2)}));
  EXPECT_EQ(ReadWholeFile(Spool() + "/" + SpoolName(kSpoolStart + 1)), first);
  EXPECT_EQ(ReadWholeFile(Spool() + "/" + SpoolName(kSpoolStart + 2)), second);
  ::stat((Spool() + "/" + SpoolName(kSpoolStart + 1)).c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// While a stored message waits for the extension, later messages must take
// the spool too; once the extension has removed every file, the device
// property may carry them again.
TEST_F(DownlinkFileChannelTest, WaitsWhileAStoredMessageIsInTheSpool) {
  Publish(folders_.documents);
  DownlinkFileChannel channel = MakeChannel(kSpoolStart);
  EXPECT_FALSE(channel.HasWaiting()) << "nothing stored yet";
  const std::string message = "m";
  ASSERT_TRUE(channel.Send(message.data(), message.size()));
  ASSERT_TRUE(channel.Send(message.data(), message.size()));
  EXPECT_TRUE(channel.HasWaiting());
  ASSERT_EQ(::unlink((Spool() + "/" + SpoolName(kSpoolStart + 1)).c_str()), 0);  // the first one applied
  EXPECT_TRUE(channel.HasWaiting()) << "the second still waits";
  ASSERT_EQ(::unlink((Spool() + "/" + SpoolName(kSpoolStart + 2)).c_str()), 0);
  EXPECT_FALSE(channel.HasWaiting());
  // A file that is not one of the spool's messages does not hold it up,
  // nor does a name of the right length that is not twenty digits.
  std::ofstream(Spool() + "/notes.txt") << "x";
  std::ofstream(Spool() + "/" + std::to_string(kSpoolStart + 9).insert(0, 6, '0') + "x.msg") << "x";
  EXPECT_FALSE(channel.HasWaiting());
}

TEST_F(DownlinkFileChannelTest, NumbersKeepRisingAcrossRunsHoweverTheClockMoved) {
  Publish(folders_.documents);
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
  const std::string message = "m";
  {
    DownlinkFileChannel run = MakeChannel(kSpoolStart);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.Send(message.data(), message.size()));
  }
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "spool-").size() == 3; }));
  struct Case {
    const char* name;
    uint64_t start;
  } cases[] = {
      {"the wall clock went back", kSpoolStart - 60000},
      {"the earlier run sent more messages than milliseconds passed", kSpoolStart + 1},
      {"the clock went on", kSpoolStart + 60000},
  };
  size_t applied = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownlinkFileChannel run = MakeChannel(c.start);
    ASSERT_TRUE(run.Send(message.data(), message.size()));
    ++applied;
    ASSERT_TRUE(WaitUntil([&] {
      return FilesWithPrefix(folders_.records, "spool-").size() + FilesWithPrefix(folders_.records, "stale-").size() ==
             applied;
    }));
    EXPECT_TRUE(FilesWithPrefix(folders_.records, "stale-").empty()) << "a message was deleted unapplied";
  }
  const auto names = FilesWithPrefix(folders_.records, "spool-");
  EXPECT_EQ(names.back(), "spool-" + SpoolName(kSpoolStart + 60001));
}

// A damaged sequence file or a planted spool name with a number beyond what
// the extension accepts is not counted from: the numbers go on from the
// clock, and never wrap to the start.
TEST_F(DownlinkFileChannelTest, ADamagedSequenceNeverMakesTheCounterWrapOrLeaveTheRange) {
  Publish(folders_.documents);
  ASSERT_EQ(std::system(("mkdir -p " + Spool()).c_str()), 0);
  const std::string stored[] = {"99999999999999999999", "18446744073709551615", "18446744073709551614"};
  for (const std::string& damaged : stored) {
    SCOPED_TRACE(damaged);
    std::ofstream(folders_.documents + "/ipc/downlink.seq") << damaged;
    std::ofstream(Spool() + "/" + damaged + ".msg") << "planted";
    {
      DownlinkFileChannel run = MakeChannel(kSpoolStart);
      const std::string message = "m";
      ASSERT_TRUE(run.Send(message.data(), message.size()));
      ASSERT_TRUE(run.Send(message.data(), message.size()));
    }
    EXPECT_EQ(ReadWholeFile(Spool() + "/" + SpoolName(kSpoolStart + 1)), "m");
    EXPECT_EQ(ReadWholeFile(Spool() + "/" + SpoolName(kSpoolStart + 2)), "m");
    EXPECT_EQ(ReadWholeFile(folders_.documents + "/ipc/downlink.seq"), std::to_string(kSpoolStart + 2));
    std::system(("rm -f " + Spool() + "/*").c_str());
  }
}

// Each number is judged by its own conversion: an ERANGE left in errno by
// the file reading, or by a stored sequence too large to convert, does not
// make a good number count as damaged and the numbering start again from
// the clock.
TEST_F(DownlinkFileChannelTest, AStaleRangeErrorDoesNotRestartTheNumbering) {
  Publish(folders_.documents);
  struct Case {
    const char* name;
    bool stale;          // the file reading leaves ERANGE behind
    std::string stored;  // in the sequence file
    uint64_t waiting;    // a spool file's number, 0 for none
    uint64_t first_number;
  } cases[] = {
      {"left by the file reading", true, std::to_string(kSpoolStart + 5000), 0, kSpoolStart + 5001},
      {"left by the stored sequence", false, "99999999999999999999", kSpoolStart + 7000, kSpoolStart + 7001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(("rm -rf " + folders_.documents + "/ipc && mkdir -p " + Spool()).c_str()), 0);
    std::ofstream(folders_.documents + "/ipc/downlink.seq") << c.stored;
    if (c.waiting != 0) std::ofstream(Spool() + "/" + SpoolName(c.waiting)) << "waiting";
    DownlinkFileChannel run = MakeChannel(kSpoolStart);
    g_downlink_stale_erange = c.stale;
    const std::string message = "m";
    ASSERT_TRUE(run.Send(message.data(), message.size()));
    EXPECT_FALSE(g_downlink_stale_erange.exchange(false)) << "the stored sequence was read";
    EXPECT_EQ(ReadWholeFile(Spool() + "/" + SpoolName(c.first_number)), message);
  }
  ASSERT_EQ(std::system(("rm -rf " + folders_.documents + "/ipc").c_str()), 0);
}

// The last number the extension accepts (ten billion above the clock) is
// given out, and none after it: a counter that stood one below sends one
// more message under exactly that number, then the channel refuses; a
// counter standing at it refuses at once; one past it is not counted from.
TEST_F(DownlinkFileChannelTest, TheLastNumberTheExtensionAcceptsIsGivenOutAndNoneAfterIt) {
  Publish(folders_.documents);
  const uint64_t limit = kSpoolStart + 10000000000ull;
  struct Case {
    const char* name;
    uint64_t stored;        // in the sequence file
    uint64_t waiting;       // a spool file's number, 0 for none
    int sent;               // messages the channel takes
    uint64_t first_number;  // the number of the first of them
  } cases[] = {
      {"stored one below", limit - 1, 0, 1, limit},
      {"stored at it", limit, 0, 0, 0},
      {"stored past it", limit + 1, 0, 2, kSpoolStart + 1},
      {"waiting one below", 0, limit - 1, 1, limit},
      {"waiting at it", 0, limit, 0, 0},
      {"waiting past it", 0, limit + 1, 2, kSpoolStart + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(("rm -rf " + folders_.documents + "/ipc && mkdir -p " + Spool()).c_str()), 0);
    if (c.stored != 0) std::ofstream(folders_.documents + "/ipc/downlink.seq") << c.stored;
    if (c.waiting != 0) std::ofstream(Spool() + "/" + SpoolName(c.waiting)) << "waiting";
    DownlinkFileChannel run = MakeChannel(kSpoolStart);
    const std::string message = "m";
    int sent = 0;
    for (int i = 0; i < 2; ++i) sent += run.Send(message.data(), message.size()) ? 1 : 0;
    EXPECT_EQ(sent, c.sent);
    if (c.sent > 0) {
      EXPECT_EQ(ReadWholeFile(Spool() + "/" + SpoolName(c.first_number)), "m");
    }
    std::vector<std::string> written;
    for (const std::string& name : FilesWithPrefix(Spool(), "0")) {
      if (ReadWholeFile(Spool() + "/" + name) == "m") written.push_back(name);
    }
    EXPECT_EQ(written.size(), size_t(c.sent));
    for (const std::string& name : written) EXPECT_LE(name, SpoolName(limit)) << "beyond what the extension accepts";
  }
  ASSERT_EQ(std::system(("rm -rf " + folders_.documents + "/ipc").c_str()), 0);
}

// Before any extension published its folder, messages and tokens go to the
// user's documents folder as the desktop names it (asked of the desktop's
// own tool), which is where the next extension looks when it starts; the
// folder is kept for the run, and a folder an extension publishes later
// takes the files from then on.
TEST_F(DownlinkFileChannelTest, BeforeAnyFolderIsPublishedTheUsersDocumentsFolderTakesTheFiles) {
  std::string documents;
  {
    vclienttest::UserDocumentsName name("\"$HOME/Papers\"");
    documents = vclienttest::DesktopDocumentsFolder();
    ASSERT_EQ(documents, vclienttest::TestRoot() + "/Papers");
    DownlinkFileChannel channel = MakeChannel(kSpoolStart);
    const std::string message = "m";
    ASSERT_TRUE(channel.Send(message.data(), message.size()));
    ASSERT_TRUE(channel.SendSwitchToken("TOKEN"));
    const std::string spool = documents + "/ipc/downlink";
    EXPECT_EQ(FilesWithPrefix(spool, "0"), std::vector<std::string>{SpoolName(kSpoolStart + 1)});
    EXPECT_EQ(ReadWholeFile(documents + "/ipc/switch_camera.token"), "TOKEN");
    // Only this user may write there: the extension reads no other folder.
    struct stat st {};
    ASSERT_EQ(::stat((documents + "/ipc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // The desktop names another folder meanwhile: the one in use is kept.
    {
      vclienttest::UserDocumentsName renamed("\"$HOME/Other\"");
      ASSERT_TRUE(channel.Send(message.data(), message.size()));
    }
    EXPECT_EQ(FilesWithPrefix(spool, "0"),
              (std::vector<std::string>{SpoolName(kSpoolStart + 1), SpoolName(kSpoolStart + 2)}));

    // An extension published its folder: the files follow it, numbered on.
    vcamtest::PrivateFolder other;
    Publish(other.path());
    ASSERT_TRUE(channel.Send(message.data(), message.size()));
    EXPECT_EQ(FilesWithPrefix(other.path() + "/ipc/downlink", "0"),
              std::vector<std::string>{SpoolName(kSpoolStart + 3)});
    EXPECT_EQ(FilesWithPrefix(spool, "0").size(), 2u);
  }
  struct stat st {};
  EXPECT_NE(::stat((vclienttest::TestRoot() + "/Other").c_str(), &st), 0);
  std::system(("rm -rf " + documents).c_str());
}

TEST_F(DownlinkFileChannelTest, AFailedRenameLeavesNoFileBehind) {
  Publish(folders_.documents);
  DownlinkFileChannel channel = MakeChannel(kSpoolStart);
  const std::string message = "m";
  ASSERT_TRUE(channel.Send(message.data(), message.size()));
  // A folder (not empty) under the next file's name: the rename fails.
  const std::string blocker = Spool() + "/" + SpoolName(kSpoolStart + 2);
  ASSERT_EQ(::mkdir(blocker.c_str(), 0700), 0);
  std::ofstream(blocker + "/keep") << "x";
  {
    const crv::testing::LogCapture log;
    EXPECT_FALSE(channel.Send(message.data(), message.size()));
    EXPECT_TRUE(log.ContainsError("[Downlink] rename failed: " + blocker)) << log.Text();
  }
  EXPECT_EQ(FilesWithPrefix(Spool(), "0"),
            (std::vector<std::string>{SpoolName(kSpoolStart + 1), SpoolName(kSpoolStart + 2)}));
  EXPECT_TRUE(FilesWithPrefix(Spool(), SpoolName(kSpoolStart + 2) + ".").empty()) << "no temporary file";
  // The number was used; the next message takes the next one.
  ASSERT_TRUE(channel.Send(message.data(), message.size()));
  EXPECT_EQ(ReadWholeFile(Spool() + "/" + SpoolName(kSpoolStart + 3)), message);
}

TEST_F(DownlinkFileChannelTest, TheTokenFileHoldsOnlyTheNewestToken) {
  Publish(folders_.documents);
  DownlinkFileChannel channel = MakeChannel(kSpoolStart);
  const std::string token = folders_.documents + "/ipc/switch_camera.token";
  ASSERT_TRUE(channel.SendSwitchToken(""));
  struct stat st {};
  ASSERT_EQ(::stat(token.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_TRUE(channel.SendSwitchToken("3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
  ASSERT_TRUE(channel.SendSwitchToken("B"));
  EXPECT_EQ(ReadWholeFile(token), "B");
  ASSERT_EQ(::stat(token.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only this user reads and writes the token";

  // Without a spool folder there is no token either.
  vcamtest::PrivateFolder other;
  std::ofstream(other.path() + "/ipc") << "a file where the folder belongs";
  Publish(other.path());
  {
    const crv::testing::LogCapture log;
    EXPECT_FALSE(channel.SendSwitchToken("C"));
    EXPECT_TRUE(log.ContainsError("[Downlink] create spool dir failed: " + other.path() + "/ipc/downlink, "))
        << log.Text();
  }
  const std::string message = "m";
  EXPECT_FALSE(channel.Send(message.data(), message.size()));
}

}  // namespace
