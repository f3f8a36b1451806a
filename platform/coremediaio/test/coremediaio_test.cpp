// The device socket between two real processes: this test is the
// application's end (cmio::Hardware), the camera-extension stand-in the
// other, each in a private runtime folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coremediaio/cmio.h"
#include "coremediaio/device_server.h"
#include "coremediaio/dispatch_queue.h"
#include "coremediaio/downlink_notifications.h"
#include "coremediaio/hardware.h"
#include "coremediaio/runtime_folder.h"
#include "coremediaio/shared_defaults.h"
#include "standin_process.h"

namespace {

using vcamtest::FilesWithPrefix;
using vcamtest::ReadWholeFile;
using vcamtest::WaitUntil;

// The UID the tests expect the device to report. It is also given to the in-process DeviceServer
// that AFolderOthersMayEnterIsNeverUsed starts.
constexpr char kDeviceUid[] = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";
const cmio::PropertyAddress kEfpr{cmio::FourCC("efpr")};
const cmio::PropertyAddress kAfps{cmio::FourCC("afps")};
const cmio::PropertyAddress kOvst{cmio::FourCC("ovst")};

// Whether the process is stopped by a signal: kill() returns before the
// stop takes effect, and until then the process may still answer.
bool ProcessStopped(pid_t pid) {
  // The second field of the stat line is the program's name in parentheses, and that name may hold
  // spaces or parentheses itself, so the state letter is looked for from the last ')'. In "1234
  // (standin) T 1" that is at index 13, and the state is two further on, at 15. A process that is
  // gone gives an empty line, which counts as not stopped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
}

// test/greedy_clients.py under Python: clients of the device socket that
// are not the application's, holding places; its output read line by line.
class GreedyClients {
 public:
  // The process is ended and reaped before the object goes, so its connections do not reach into
  // the next case. The check on pid_ matters: kill() with -1 would signal every process this user
  // may signal.
  ~GreedyClients() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // Runs the script with its standard output on a pipe. The arguments are the mode, the socket
  // path and, for some modes, a number. Call it once for an object, since it overwrites pid_ and
  // out_.
  bool Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/python3", CMIO_TEST_DIR "/greedy_clients.py"});
    std::vector<char*> argv;
    // argv points into the strings of `arguments`, so that vector must not change between here and
    // the spawn. The terminating null is required by posix_spawn.
    for (auto& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    int out[2];
    // With O_CLOEXEC the child inherits neither pipe end by its own number; the copy made as
    // descriptor 1 does not carry the flag and stays open across the exec. This process then
    // closes its own write end, without which the end of the child would not show up as end of
    // file in WaitForLine.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    // After a failed spawn the content of pid_ is unspecified, so it is set back to -1 for the
    // destructor and Signal().
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  // Reads output until a line satisfies `wanted` (true) or the time is up.
  bool WaitForLine(const std::function<bool(const std::string&)>& wanted, int timeout_ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Buffered lines are tested before the clock is looked at, so a line that has already been
      // read still counts when the time is up. With "opened 1\nopened 2\nope" two lines are tested
      // and "ope" waits for its remainder.
      for (size_t end; (end = output_.find('\n')) != std::string::npos;) {
        last_ = output_.substr(0, end);
        output_.erase(0, end + 1);
        if (wanted(last_)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      // Nothing to read or an interrupted poll is not an error here: the loop goes round again and
      // the deadline check above decides.
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof(buffer));
      if (n <= 0) return false;
      output_.append(buffer, size_t(n));
    }
  }
  // The last line tested, matching or not. The tests read counts from it after a successful wait
  // and print it when a wait fails.
  const std::string& last_line() const { return last_; }
  void Signal(int signal_number) {
    if (pid_ > 0) ::kill(pid_, signal_number);
  }

 private:
  // Stays -1 until a spawn succeeds; the destructor and Signal() do nothing to a process before
  // that.
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::string last_;
};

// The connections a "reconnect" line says were opened.
int OpenedIn(const std::string& line) {
  // sscanf needs just the start of the line to match, so "opened 48 answered 40 open 9" gives 48.
  // Another line gives -1, which fails the "at least" comparisons the callers make.
  int opened = 0;
  return std::sscanf(line.c_str(), "opened %d", &opened) == 1 ? opened : -1;
}

// The kept connections a "reconnect" line says the server has not closed.
int StillOpenIn(const std::string& line) {
  // All three numbers must be there: "opened 48 answered 40 open 9" gives 9, while "opened 48"
  // gives -1, which the caller leaves out of its minimum.
  int opened = 0, answered = 0, open = 0;
  return std::sscanf(line.c_str(), "opened %d answered %d open %d", &opened, &answered, &open) == 3 ? open : -1;
}

class DeviceSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp keeps the test body from running. With an empty root the paths
    // below would lie directly under "/".
    ASSERT_FALSE(root_.path().empty());
    runtime_ = root_.path() + "/veyra-virtual-camera";
    documents_ = root_.path() + "/documents";
    records_ = documents_ + "/standin";
  }

  vcamtest::StandinProcess::Options StandinOptions() const {
    vcamtest::StandinProcess::Options options;
    options.xdg_runtime = root_.path();
    options.documents = documents_;
    return options;
  }

  // Each call makes a new client with nothing connected yet, which is how tests ask again from a
  // fresh start. An empty check leaves the default peer check in place, and the timeout can be
  // shortened for tests that wait for it to pass.
  std::unique_ptr<cmio::Hardware> MakeHardware(cmio::PeerCheck check = cmio::PeerCheck(), int timeout_ms = 5000) {
    cmio::HardwareOptions options;
    options.runtime_folder = runtime_;
    options.accept_peer = std::move(check);
    options.timeout_ms = timeout_ms;
    return std::make_unique<cmio::Hardware>(options);
  }

  // Returns 0 when the list cannot be read, is empty or holds more than one device, so callers
  // compare with 0 to ask whether exactly one device is there.
  static cmio::ObjectID OnlyDevice(cmio::Hardware& hardware) {
    std::vector<cmio::ObjectID> devices;
    if (hardware.GetDeviceList(&devices) != cmio::kNoError || devices.size() != 1) return 0;
    return devices.front();
  }

  vcamtest::PrivateFolder root_;
  std::string runtime_;
  std::string documents_;
  std::string records_;
};

TEST_F(DeviceSocketTest, AWrittenValueArrivesByteForByteAndTooLargeOnesAreRefused) {
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(StandinOptions()));
  auto hardware = MakeHardware();
  const cmio::ObjectID device = OnlyDevice(*hardware);
  ASSERT_NE(device, 0u);
  std::string uid;
  ASSERT_EQ(hardware->GetStringProperty(device, {cmio::kDevicePropertyDeviceUID}, &uid), cmio::kNoError);
  EXPECT_EQ(uid, kDeviceUid);

  // Base64 text, UTF-8 beyond ASCII, and a value at the size cap.
  const std::string values[] = {"CAISATAaBggDEAEYAA==", u8"Gr\u00fc\u00dfe \u2603 \U0001F600",
                                std::string(64 * 1024, 'A')};
  // The values go over as bytes, not characters: the second one has 9 characters but 16 bytes. The
  // third has 65536 bytes, the largest size accepted.
  for (const std::string& value : values) {
    ASSERT_EQ(hardware->SetStringProperty(device, kEfpr, value), cmio::kNoError);
  }
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(records_, "efpr-").size() == 3; }));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadWholeFile(records_ + "/efpr-" + std::to_string(i + 1) + ".txt"), values[i]) << i;
  }
  // One byte more, 65537, is refused. The count of four at the end of the test fits only if
  // neither this write nor the ones refused below left a record.
  EXPECT_EQ(hardware->SetStringProperty(device, kEfpr, std::string(64 * 1024 + 1, 'A')), cmio::kBadPropertySizeError);
  // A read-only property and one the device does not have.
  EXPECT_EQ(hardware->SetStringProperty(device, kAfps, "5"), cmio::kIllegalOperationError);
  EXPECT_EQ(hardware->SetStringProperty(device, {cmio::FourCC("zzzz")}, "5"), cmio::kUnknownPropertyError);
  std::string value;
  EXPECT_EQ(hardware->GetStringProperty(device, {cmio::FourCC("zzzz")}, &value), cmio::kUnknownPropertyError);
  EXPECT_EQ(hardware->GetStringProperty(device, kAfps, &value), cmio::kNoError);
  EXPECT_EQ(value, "0");
  // The device still serves after all of that.
  EXPECT_EQ(hardware->SetStringProperty(device, kEfpr, "again"), cmio::kNoError);
  EXPECT_TRUE(WaitUntil([&] { return FilesWithPrefix(records_, "efpr-").size() == 4; }));
}

TEST_F(DeviceSocketTest, ADeviceThatWentAwayIsReportedGoneAndTheNextOneHasANewId) {
  auto hardware = MakeHardware();
  std::vector<cmio::ObjectID> devices;
  ASSERT_EQ(hardware->GetDeviceList(&devices), cmio::kNoError);
  EXPECT_TRUE(devices.empty()) << "no extension runs yet";

  auto first = std::make_unique<vcamtest::StandinProcess>();
  ASSERT_TRUE(first->Start(StandinOptions()));
  const cmio::ObjectID old_device = OnlyDevice(*hardware);
  ASSERT_NE(old_device, 0u);
  ASSERT_EQ(hardware->SetStringProperty(old_device, kEfpr, "one"), cmio::kNoError);
  ASSERT_EQ(first->Stop(), 0);

  // The first write after the end may fail in either of two ways: the loss is noticed during this
  // very request, or it was noticed before and the id is already dropped. From the second write on
  // just kBadObjectError is right.
  const cmio::OSStatus gone = hardware->SetStringProperty(old_device, kEfpr, "two");
  EXPECT_TRUE(gone == cmio::kBadDeviceError || gone == cmio::kBadObjectError) << cmio::FourCCText(uint32_t(gone));
  EXPECT_EQ(hardware->SetStringProperty(old_device, kEfpr, "three"), cmio::kBadObjectError);
  ASSERT_EQ(hardware->GetDeviceList(&devices), cmio::kNoError);
  EXPECT_TRUE(devices.empty());

  vcamtest::StandinProcess second;
  ASSERT_TRUE(second.Start(StandinOptions()));
  const cmio::ObjectID new_device = OnlyDevice(*hardware);
  ASSERT_NE(new_device, 0u);
  EXPECT_NE(new_device, old_device);
  // The old id must stay dead although a device with the same UID serves again; an application
  // holding on to it may not reach the new device by accident.
  EXPECT_EQ(hardware->SetStringProperty(old_device, kEfpr, "four"), cmio::kBadObjectError);
  EXPECT_EQ(hardware->SetStringProperty(new_device, kEfpr, "five"), cmio::kNoError);
  // The second run numbers its records from 1 again.
  EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(records_ + "/efpr-1.txt") == "five"; }));
  EXPECT_EQ(FilesWithPrefix(records_, "efpr-").size(), 1u);
}

TEST_F(DeviceSocketTest, SubscribersHearPublishedValuesOnTheirQueue) {
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(StandinOptions()));
  auto hardware = MakeHardware();
  const cmio::ObjectID device = OnlyDevice(*hardware);
  ASSERT_NE(device, 0u);

  cmio::DispatchQueue queue("test.listen");
  std::mutex mutex;
  std::vector<std::string> heard;
  // Combined with "and" in each call, so a single call outside the queue leaves it false for good.
  bool on_queue = true;
  auto listener = [&](const cmio::PropertyAddress& address, const char* tag) {
    // The block captures the locals by reference but the address and tag by value, since those
    // belong to a call of the factory that has returned by then. The shared pointer is kept
    // because the same one must be given to RemovePropertyListener.
    return std::make_shared<cmio::Hardware::ListenerBlock>([&, address, tag] {
      std::string value;
      // A listener is told that something changed, not the new value, so it reads the property
      // back. The request is made before the lock is taken, so the test thread can go on counting
      // meanwhile.
      const cmio::OSStatus status = hardware->GetStringProperty(device, address, &value);
      std::lock_guard<std::mutex> lock(mutex);
      on_queue = on_queue && queue.IsCurrent();
      heard.push_back(std::string(tag) + "=" + (status == cmio::kNoError ? value : "?"));
    });
  };
  auto afps = listener(kAfps, "afps");
  auto ovst = listener(kOvst, "ovst");
  ASSERT_EQ(hardware->AddPropertyListener(device, kAfps, &queue, afps), cmio::kNoError);
  ASSERT_EQ(hardware->AddPropertyListener(device, kOvst, &queue, ovst), cmio::kNoError);
  EXPECT_EQ(hardware->AddPropertyListener(device, {cmio::FourCC("zzzz")}, &queue, afps), cmio::kUnknownPropertyError);

  ASSERT_TRUE(standin.Command("afps 30"));
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return heard.size();
  };
  // Each change is waited for before the next command. This fixes the order of the entries and
  // makes sure the value read back is the one just published, not a later one.
  ASSERT_TRUE(WaitUntil([&] { return count() == 1; }));
  ASSERT_TRUE(standin.Command(R"(ovst [{"id":3,"finished":true}])"));
  ASSERT_TRUE(WaitUntil([&] { return count() == 2; }));
  {
    // The lock lives in its own block, as count() takes the same mutex, which is not recursive;
    // held any longer it would block the waits further down.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(heard[0], "afps=30");
    EXPECT_EQ(heard[1], R"(ovst=[{"id":3,"finished":true}])");
    EXPECT_TRUE(on_queue);
  }

  // A removed listener hears nothing more; the other one still does.
  ASSERT_EQ(hardware->RemovePropertyListener(device, kAfps, &queue, afps), cmio::kNoError);
  // The afps change goes first on purpose: a removed listener that still ran would put "afps=25"
  // in third place, where "ovst=[]" is expected.
  ASSERT_TRUE(standin.Command("afps 25"));
  ASSERT_TRUE(standin.Command("ovst []"));
  ASSERT_TRUE(WaitUntil([&] { return count() == 3; }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(heard[2], "ovst=[]");
}

TEST_F(DeviceSocketTest, ClientsHoldingEveryPlaceKeepTheApplicationOutOfNone) {
  struct Case {
    const char* name;
    const char* mode;
  } cases[] = {{"sixteen clients of their own processes say hello and sit idle", "idle"},
               {"one client keeps connecting again, keeping its connections", "reconnect"}};
  // The clients are in place before the application connects, so it arrives at a crowded socket.
  // In the "reconnect" case 48 opened connections are three times the 16 places, so places have
  // had to be given up already.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcamtest::StandinProcess standin;
    ASSERT_TRUE(standin.Start(StandinOptions()));
    GreedyClients greedy;
    const std::string socket = cmio::DeviceSocketPath(runtime_);
    const bool idle = std::string(c.mode) == "idle";
    if (idle) {
      ASSERT_TRUE(greedy.Start({c.mode, socket, "16"}));
      ASSERT_TRUE(greedy.WaitForLine([](const std::string& line) { return line == "ready"; })) << greedy.last_line();
    } else {
      ASSERT_TRUE(greedy.Start({c.mode, socket}));
      ASSERT_TRUE(greedy.WaitForLine([](const std::string& line) { return OpenedIn(line) >= 48; }))
          << greedy.last_line();
    }

    // The application comes: it finds the device, its writes are taken and
    // it hears what the extension publishes, again and again.
    auto hardware = MakeHardware();
    const cmio::ObjectID device = OnlyDevice(*hardware);
    ASSERT_NE(device, 0u);
    cmio::DispatchQueue queue("test.greedy");
    std::atomic<int> heard{0};
    auto block = std::make_shared<cmio::Hardware::ListenerBlock>([&] { ++heard; });
    ASSERT_EQ(hardware->AddPropertyListener(device, kAfps, &queue, block), cmio::kNoError);
    // The base for the progress check in the loop. If it is 50, the rounds wait for 58, 66, 74, 82
    // and 90 opened connections, so each round happens while the other client is still connecting.
    const int opened_before = idle ? 0 : OpenedIn(greedy.last_line());
    for (int i = 1; i <= 5; ++i) {
      EXPECT_EQ(hardware->SetStringProperty(device, kEfpr, "write " + std::to_string(i)), cmio::kNoError) << i;
      ASSERT_TRUE(standin.Command("afps " + std::to_string(20 + i)));
      EXPECT_TRUE(WaitUntil([&] { return heard.load() >= i; }, std::chrono::milliseconds(10000))) << i;
      if (!idle) {
        // The other client went on connecting meanwhile.
        ASSERT_TRUE(greedy.WaitForLine([&](const std::string& line) { return OpenedIn(line) >= opened_before + 8 * i; }))
            << greedy.last_line();
      }
    }
    EXPECT_EQ(ReadWholeFile(records_ + "/efpr-5.txt"), "write 5");
    // The block refers to `heard`, a local of this round, and so is taken off before the round
    // ends.
    ASSERT_EQ(hardware->RemovePropertyListener(device, kAfps, &queue, block), cmio::kNoError);
    standin.Stop();
  }
}

// Nine busy clients of the same user, two greeted and subscribed
// connections each and a request every 50 ms, crowd the socket past its
// places after the application connected: however quiet the application
// is, its requests and its notifications go on, without connecting again.
TEST_F(DeviceSocketTest, BusyPeersCrowdingTheSocketNeverPushTheApplicationOff) {
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(StandinOptions()));
  auto hardware = MakeHardware();
  const cmio::ObjectID device = OnlyDevice(*hardware);
  ASSERT_NE(device, 0u);
  cmio::DispatchQueue queue("test.busy");
  std::atomic<int> heard{0};
  auto block = std::make_shared<cmio::Hardware::ListenerBlock>([&] { ++heard; });
  ASSERT_EQ(hardware->AddPropertyListener(device, kAfps, &queue, block), cmio::kNoError);
  // Made before the crowd comes, this write becomes efpr-1.txt and shifts the numbers of the five
  // that follow.
  ASSERT_EQ(hardware->SetStringProperty(device, kEfpr, "before"), cmio::kNoError);

  GreedyClients busy;
  // Nine clients with two connections each are 18, more than the 16 places even without the
  // application's own. The longer wait of 60 seconds leaves time for all of them to report.
  ASSERT_TRUE(busy.Start({"busy", cmio::DeviceSocketPath(runtime_), "9"}));
  ASSERT_TRUE(busy.WaitForLine([](const std::string& line) { return line == "ready"; }, 60000)) << busy.last_line();
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(hardware->SetStringProperty(device, kEfpr, "write " + std::to_string(i)), cmio::kNoError) << i;
    ASSERT_TRUE(standin.Command("afps " + std::to_string(20 + i)));
    EXPECT_TRUE(WaitUntil([&] { return heard.load() >= i; }, std::chrono::milliseconds(10000))) << i;
  }
  EXPECT_EQ(ReadWholeFile(records_ + "/efpr-6.txt"), "write 5");  // the sixth write
  ASSERT_EQ(hardware->RemovePropertyListener(device, kAfps, &queue, block), cmio::kNoError);
  standin.Stop();
}

// Processes that keep connecting beside six quiet clients, each of its own
// process with one connection that said hello and nothing since: every
// place is taken again and again, and whoever holds more connections than
// the application needs gives up its own. The quiet clients keep theirs
// (they are older and quieter than any greedy connection), two greedy
// processes share what is left, and the application is served throughout.
TEST_F(DeviceSocketTest, ProcessesThatKeepConnectingGiveUpTheirOwnPlacesNotTheQuietClients) {
  for (int greedy_count : {1, 2}) {
    SCOPED_TRACE(std::to_string(greedy_count) + " greedy processes");
    vcamtest::StandinProcess standin;
    ASSERT_TRUE(standin.Start(StandinOptions()));
    const std::string socket = cmio::DeviceSocketPath(runtime_);
    // The application connects and subscribes before the others, then the quiet clients, then the
    // greedy ones. The expectations about who keeps a place depend on this order of age.
    auto hardware = MakeHardware();
    const cmio::ObjectID device = OnlyDevice(*hardware);
    ASSERT_NE(device, 0u);
    cmio::DispatchQueue queue("test.quiet");
    std::atomic<int> heard{0};
    auto block = std::make_shared<cmio::Hardware::ListenerBlock>([&] { ++heard; });
    ASSERT_EQ(hardware->AddPropertyListener(device, kAfps, &queue, block), cmio::kNoError);

    GreedyClients quiet;
    ASSERT_TRUE(quiet.Start({"quiet", socket, "6"}));
    ASSERT_TRUE(quiet.WaitForLine([](const std::string& line) { return line == "ready"; })) << quiet.last_line();
    // Held by pointer because the destructor of GreedyClients kills its process: if the vector
    // copied the objects while growing, destroying the old ones would end clients still in use.
    std::vector<std::unique_ptr<GreedyClients>> greedy;
    for (int i = 0; i < greedy_count; ++i) {
      greedy.push_back(std::make_unique<GreedyClients>());
      ASSERT_TRUE(greedy.back()->Start({"reconnect", socket}));
    }
    // Long past every place: 16 places, 8 of them the application's and
    // the quiet clients'.
    for (auto& g : greedy) {
      // 150 connections from one process are more than nine times the 16 places, so places have
      // been given up many times over before the checks begin.
      ASSERT_TRUE(g->WaitForLine([](const std::string& line) { return OpenedIn(line) >= 150; })) << g->last_line();
    }
    if (greedy_count == 2) {
      // The one holding more goes first: neither is left with fewer than
      // three of the eight places the two of them share.
      for (auto& g : greedy) {
        // Sixty lines are read from each process and the lowest open count is kept; 1000 merely
        // lies above any real count. An even split of the eight places is 4 and 4, and 3 and 5 is
        // the most uneven one accepted. Open counts of 4, 3 and 5 leave `fewest` at 3.
        int fewest = 1000, lines = 0;
        ASSERT_TRUE(g->WaitForLine([&](const std::string& line) {
          const int open = StillOpenIn(line);
          if (open >= 0) fewest = std::min(fewest, open);
          return ++lines == 60;
        })) << g->last_line();
        EXPECT_GE(fewest, 3) << g->last_line();
      }
    }
    // The signal makes the quiet clients report how many of their connections still work. rfind
    // with position 0 is a "starts with" test.
    quiet.Signal(SIGUSR1);
    ASSERT_TRUE(quiet.WaitForLine([](const std::string& line) { return line.rfind("alive ", 0) == 0; }))
        << quiet.last_line();
    EXPECT_EQ(quiet.last_line(), "alive 6 of 6");
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(hardware->SetStringProperty(device, kEfpr, "write " + std::to_string(i)), cmio::kNoError) << i;
      ASSERT_TRUE(standin.Command("afps " + std::to_string(20 + i)));
      EXPECT_TRUE(WaitUntil([&] { return heard.load() >= i; }, std::chrono::milliseconds(10000))) << i;
    }
    ASSERT_EQ(hardware->RemovePropertyListener(device, kAfps, &queue, block), cmio::kNoError);
    standin.Stop();
  }
}

TEST_F(DeviceSocketTest, PeersOfAnotherUserAreRefusedAtBothEnds) {
  struct Case {
    const char* name;
    bool server_refuses;
  } cases[] = {{"the extension refuses the application", true}, {"the application refuses the extension", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcamtest::StandinProcess standin;
    auto options = StandinOptions();
    // Both processes really run as the same user. Accepting just the uid after one's own makes the
    // real peer count as another user, so no second account is needed.
    if (c.server_refuses) options.env["VEYRA_STANDIN_ACCEPT_UID"] = std::to_string(::geteuid() + 1);
    ASSERT_TRUE(standin.Start(options));
    auto hardware = MakeHardware(c.server_refuses ? cmio::PeerCheck()
                                                  : cmio::PeerCheck([](uid_t peer) { return peer == ::geteuid() + 1; }));
    std::vector<cmio::ObjectID> devices;
    // A refused peer is no error to the caller: the list is read successfully and is empty, as if
    // no extension ran.
    ASSERT_EQ(hardware->GetDeviceList(&devices), cmio::kNoError);
    EXPECT_TRUE(devices.empty());
    // With the default check on both ends the device is served, unless the
    // extension itself accepts only the other user.
    if (c.server_refuses) {
      // A fresh client with the default check tells which end did the refusing: it still finds
      // nothing if the extension refuses, and finds the device if it was the first client's own
      // check.
      EXPECT_EQ(OnlyDevice(*MakeHardware()), 0u);
    } else {
      EXPECT_NE(OnlyDevice(*MakeHardware()), 0u);
    }
    standin.Stop();
  }
}

TEST_F(DeviceSocketTest, AFolderOthersMayEnterIsNeverUsed) {
  ASSERT_EQ(::mkdir(runtime_.c_str(), 0755), 0);
  cmio::DeviceServerOptions options;
  options.runtime_folder = runtime_;
  options.device_uid = kDeviceUid;
  cmio::DeviceServer server(options);
  // Start() refuses a folder of mode 0755 and does not tighten it. The same server object can be
  // started once the mode is 0700.
  EXPECT_FALSE(server.Start());

  ASSERT_EQ(::chmod(runtime_.c_str(), 0700), 0);
  ASSERT_TRUE(server.Start());
  auto hardware = MakeHardware();
  ASSERT_NE(OnlyDevice(*hardware), 0u);
  // Opened up while serving: the application stops using it.
  ASSERT_EQ(::chmod(runtime_.c_str(), 0711), 0);
  // Mode 0711 lets others pass through the folder without listing it, and that is already too
  // much. A new client is used because the first one has connected before the change.
  auto later = MakeHardware();
  std::vector<cmio::ObjectID> devices;
  ASSERT_EQ(later->GetDeviceList(&devices), cmio::kNoError);
  EXPECT_TRUE(devices.empty());
  // Put back so that the second server below can fail for one reason alone, the server already
  // running in this folder, and not because of the mode.
  ASSERT_EQ(::chmod(runtime_.c_str(), 0700), 0);

  // One server per folder.
  cmio::DeviceServer second(options);
  EXPECT_FALSE(second.Start());
}

TEST_F(DeviceSocketTest, ARefusedWriteKeepsTheDeviceAndAStalledExtensionTimesOut) {
  vcamtest::StandinProcess standin;
  auto options = StandinOptions();
  options.env["VEYRA_STANDIN_REFUSE"] = "efpr";
  ASSERT_TRUE(standin.Start(options));
  auto hardware = MakeHardware(cmio::PeerCheck(), 1000);
  const cmio::ObjectID device = OnlyDevice(*hardware);
  ASSERT_NE(device, 0u);
  EXPECT_EQ(hardware->SetStringProperty(device, kEfpr, "busy"), cmio::kUnspecifiedError);
  ASSERT_TRUE(standin.Command("refuse efpr off"));
  EXPECT_EQ(hardware->SetStringProperty(device, kEfpr, "taken"), cmio::kNoError);

  // A stopped extension answers nothing: the write times out, the device
  // is kept, and once it runs again the late answer is not taken for the
  // next one.
  ASSERT_EQ(::kill(standin.pid(), SIGSTOP), 0);
  ASSERT_TRUE(WaitUntil([&] { return ProcessStopped(standin.pid()); }));
  EXPECT_EQ(hardware->SetStringProperty(device, kEfpr, "late"), cmio::kTimeoutError);
  ASSERT_EQ(::kill(standin.pid(), SIGCONT), 0);
  std::string value;
  // The answer to the timed-out write may arrive around this request. Asking for the UID, a
  // different kind of answer, shows a mix-up at once.
  EXPECT_EQ(hardware->GetStringProperty(device, {cmio::kDevicePropertyDeviceUID}, &value), cmio::kNoError);
  EXPECT_EQ(value, kDeviceUid);
  // A timeout does not mean the write was lost: the request was waiting in the socket and is
  // carried out once the process continues. A caller that repeats such a write may therefore have
  // it done twice.
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(records_, "efpr-").size() == 2; }));
  EXPECT_EQ(ReadWholeFile(records_ + "/efpr-1.txt"), "taken");
  EXPECT_EQ(ReadWholeFile(records_ + "/efpr-2.txt"), "late");
}

TEST_F(DeviceSocketTest, TheExtensionPublishesItsFoldersAndVersion) {
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(StandinOptions()));
  cmio::SharedDefaults defaults("K4T9PX2VQM.com.corvana.veyracontroller", runtime_);
  // A missing key becomes "?", which differs from the expected values, so it shows as an ordinary
  // failed comparison.
  EXPECT_EQ(defaults.StringForKey("documentPath").value_or("?"), documents_);
  EXPECT_EQ(defaults.StringForKey("version").value_or("?"), "1.0.72");
  const std::string app_path = defaults.StringForKey("appPath").value_or("");
  // The published folder keeps its trailing slash: a program at "/x/bin/standin" gives "/x/bin/".
  EXPECT_EQ(app_path, vcamtest::StandinProgram().substr(0, vcamtest::StandinProgram().rfind('/') + 1));
  EXPECT_FALSE(defaults.StringForKey("cameraName").has_value());

  // Written for this user alone.
  struct stat st {};
  ASSERT_EQ(::stat(defaults.path().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DownlinkNotificationTest, ARenamedSpoolFileAndAWrittenTokenWakeTheObserver) {
  vcamtest::PrivateFolder root;
  std::mutex mutex;
  std::vector<std::string> heard;
  cmio::DownlinkNotificationObserver observer(root.path() + "/docs", [&](const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    heard.push_back(name);
  });
  // The observer must be running before the first file appears. The test makes neither the
  // documents folder nor the spool folder itself and counts on the latter being there for the
  // write below.
  ASSERT_TRUE(observer.Start());
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return heard.size();
  };
  const std::string spool = cmio::DownlinkSpoolFolder(root.path() + "/docs");
  // A temporary file alone is no notification.
  { std::ofstream(spool + "/00000000000000000001.msg.tmp") << "x"; }
  // The rename is what counts as the notification: the message appears under its final name
  // complete, so a reader does not meet half of it.
  ASSERT_EQ(::rename((spool + "/00000000000000000001.msg.tmp").c_str(),
                     (spool + "/00000000000000000001.msg").c_str()),
            0);
  ASSERT_TRUE(WaitUntil([&] { return count() == 1; }));
  ASSERT_TRUE(cmio::WriteFileAtomically(cmio::SwitchTokenPath(root.path() + "/docs"), "TOKEN"));
  ASSERT_TRUE(WaitUntil([&] { return count() == 2; }));
  std::lock_guard<std::mutex> lock(mutex);
  // Had the temporary file been announced too, the second entry would be another effect
  // notification and not the camera switch.
  EXPECT_EQ(heard[0], cmio::kEffectParamNotification);
  EXPECT_EQ(heard[1], cmio::kSwitchCameraNotification);
}

TEST(Utf8Test, OnlyWellFormedTextPasses) {
  // Both ends of the rule are covered: empty text passes, and each malformed case breaks one rule.
  // "\xC0\xAF" spends two bytes on 0x2F, a plain '/', which fits in one; "\xF4\x90\x80\x80" works
  // out to 0x110000, one past the last code point.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {{"", true},
               {u8"caf\u00e9 \u2603 \U0001F600", true},
               {"\xC3", false},              // cut short
               {"\xC0\xAF", false},          // overlong
               {"\xED\xA0\x80", false},      // surrogate
               {"\xF4\x90\x80\x80", false},  // above U+10FFFF
               {"\xFF", false}};
  for (const Case& c : cases) EXPECT_EQ(cmio::IsValidUtf8(c.text), c.valid) << c.text;
}

}  // namespace
