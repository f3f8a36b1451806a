// The extension's control intake under hostile input: what lies in its
// spool folder and token file, connections that never speak, and the
// application's own damaged sequence file. Each case runs the real
// extension and checks it keeps serving and applies only what it should.
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coremediaio/hardware.h"
#include "coremediaio/runtime_folder.h"
#include "extension_process.h"
#include "extension_test_support.h"

namespace {

using extension_test::PollFor;
using extension_test::CountOf;
using extension_test::SystemBase64;
using extension_test::ExtensionLog;
using extension_test::EncodeRequest;

std::string HoControl(const std::string& fields) {
  return EncodeRequest("type: CONTROL pid: \"0\" control_type { open_vb: false res_width: 1280 res_height: 720 "
                       "frame_rate: 30 " +
                       fields + " }");
}

// Kilobytes of the process's peak memory.
long HoPeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

class ExtensionHostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = extension_test::MakePrivateHome("ext_hostile");
    ASSERT_FALSE(root_.empty());
    docs_ = root_ + "/Documents";
    spool_ = docs_ + "/ipc/downlink";
    for (const std::string& path : {docs_ + "/ipc", spool_}) {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    }
    ::setenv("VEYRA_SIMULATOR", (root_ + "/sim.sock").c_str(), 1);
    sim_ = extension_test::StartSimulator(root_ + "/sim.sock");
    ASSERT_GT(sim_, 0) << "the simulator did not get ready";
    blur_ = HoControl("type: USE_BACKGROUND_BLUR param_type: CHANGE_BOKEH_MODE param: \"0\" reserved: \"100\"");
    plain_ = HoControl("type: USE_NORMAL param_type: ADJUST_BLUR_RADIUS");
    ASSERT_FALSE(blur_.empty());
    ASSERT_NE(blur_, plain_);
  }
  void TearDown() override {
    if (extension_ > 0) extension_test::Stop(extension_, SIGKILL);
    extension_test::Stop(sim_);
    std::system(("rm -rf " + root_).c_str());
  }

  // Starts the extension and waits for its device; false when it does not
  // serve.
  bool Start() {
    extension_ = extension_test::Spawn({VEYRA_EXTENSION_BIN, "--output", root_ + "/out.y4m", "--format", "7"}, {});
    if (extension_ <= 0) return false;
    return PollFor([&] {
      std::vector<cmio::ObjectID> devices;
      if (hardware_.GetDeviceList(&devices) != cmio::kNoError || devices.empty()) return false;
      device_ = devices.front();
      return true;
    });
  }
  std::string Property(const char (&fourcc)[5]) {
    cmio::PropertyAddress address;
    address.selector = cmio::FourCC(fourcc);
    std::string value = "<unread>";
    hardware_.GetStringProperty(device_, address, &value);
    return value;
  }
  // The effect message the extension holds now, as bytes.
  bool Holds(const std::string& bytes) { return Property("efpr") == SystemBase64(bytes); }
  // Writes a spool file as the application does: a temporary name first.
  void Spool(const std::string& name, const std::string& bytes) {
    std::ofstream(spool_ + "/" + name + ".tmp", std::ios::binary) << bytes;
    ASSERT_EQ(::rename((spool_ + "/" + name + ".tmp").c_str(), (spool_ + "/" + name).c_str()), 0);
  }
  std::string Name(uint64_t number) {
    char name[40];
    std::snprintf(name, sizeof(name), "%020llu.msg", static_cast<unsigned long long>(number));
    return name;
  }
  uint64_t Now() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
  }
  std::string Log() { return ExtensionLog(docs_); }
  size_t Switches() { return CountOf(Log(), "selected camera: "); }

  std::string root_, docs_, spool_, blur_, plain_;
  pid_t sim_ = -1;
  pid_t extension_ = -1;
  cmio::Hardware hardware_;
  cmio::ObjectID device_ = 0;
};

// Whatever lies in the spool folder under a spool file's name, the extension
// starts, serves, never reads more than a message's cap, ends on SIGTERM and
// then applies the next good file.
TEST_F(ExtensionHostileInput, SpoolEntriesThatAreNotTheUsersRegularFilesAreRefused) {
  const uint64_t base = Now();
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> make;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"link to /dev/zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"1 GiB file",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         const bool ok = fd >= 0 && ::ftruncate(fd, off_t(1) << 30) == 0;
         if (fd >= 0) ::close(fd);
         return ok;
       }},
      {"file of another user",
       [this](const std::string& p) {
         std::ofstream(p, std::ios::binary) << blur_;
         return ::chown(p.c_str(), 65534, 65534) == 0;
       }},
  };
  // Present before the start: a FIFO here used to hang the start.
  uint64_t number = base;
  for (const auto& c : cases) ASSERT_TRUE(c.make(spool_ + "/" + Name(++number))) << c.what;
  ASSERT_TRUE(Start()) << "the extension does not serve";
  EXPECT_EQ(Property("efpr"), SystemBase64(std::string(512, '\0')));
  Spool(Name(++number), plain_);
  EXPECT_TRUE(PollFor([&] { return Holds(plain_); }));
  // And again while it runs: the watch thread reads them and carries on.
  for (const auto& c : cases) ASSERT_TRUE(c.make(spool_ + "/" + Name(++number))) << c.what;
  Spool(Name(++number), blur_);
  EXPECT_TRUE(PollFor([&] { return Holds(blur_); }));
  EXPECT_LT(HoPeakKb(extension_), 600 * 1024) << "the extension read what it should have refused";
  // Nothing of them is left behind.
  EXPECT_TRUE(PollFor([&] {
    DIR* dir = ::opendir(spool_.c_str());
    size_t left = 0;
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) left += std::string(entry->d_name).size() > 4;
    if (dir) ::closedir(dir);
    return left == 0;
  }));
  // It ends when asked, and gives up its lock: the next one starts.
  EXPECT_EQ(extension_test::Stop(extension_, SIGTERM), 0);
  extension_ = -1;
  ASSERT_TRUE(Start());
}

// A number beyond what the application can have sent is refused and does
// not make every later file stale; a name of digits only in part counts as
// no number.
TEST_F(ExtensionHostileInput, OutOfRangeSpoolNumbersNeverSilenceTheChannel) {
  ASSERT_TRUE(Start());
  const std::vector<std::string> hostile = {"99999999999999999999.msg", "18446744073709551615.msg",
                                            "184467440737095516150.msg", "09999999999999999999.msg"};
  for (const auto& name : hostile) {
    Spool(name, plain_);
    EXPECT_TRUE(PollFor([&] { return ::access((spool_ + "/" + name).c_str(), F_OK) != 0; })) << name;
  }
  EXPECT_EQ(Property("efpr"), SystemBase64(std::string(512, '\0')));
  Spool(Name(Now()), blur_);
  EXPECT_TRUE(PollFor([&] { return Holds(blur_); }));
  EXPECT_EQ(CountOf(Log(), "stale spool file dropped"), 0u);
}

// A spool file numbered at or below the last one applied is stale: it is
// deleted without being applied.
TEST_F(ExtensionHostileInput, AStaleSpoolFileIsDeletedWithoutBeingApplied) {
  ASSERT_TRUE(Start());
  const uint64_t base = Now();
  Spool(Name(base + 2), blur_);
  ASSERT_TRUE(PollFor([&] { return Holds(blur_); }));
  for (const uint64_t stale : {base + 2, base + 1}) {
    const std::string name = Name(stale);
    Spool(name, plain_);
    EXPECT_TRUE(PollFor([&] { return ::access((spool_ + "/" + name).c_str(), F_OK) != 0; })) << name;
  }
  EXPECT_TRUE(Holds(blur_));
  EXPECT_EQ(CountOf(Log(), "effect param via file channel"), 1u);
}

// A burst of files renamed in while the extension reads the folder: every
// one is applied, in order, none dropped as stale.
TEST_F(ExtensionHostileInput, ABurstOfSpoolFilesIsAppliedInOrder) {
  ASSERT_TRUE(Start());
  const uint64_t base = Now();
  constexpr int kFiles = 4000;
  for (int i = 1; i <= kFiles; ++i) Spool(Name(base + uint64_t(i)), i == kFiles ? blur_ : plain_);
  EXPECT_TRUE(PollFor([&] { return Holds(blur_); }, 120));
  EXPECT_TRUE(PollFor([&] { return CountOf(Log(), "effect param via file channel") == size_t(kFiles); }, 120))
      << CountOf(Log(), "effect param via file channel");
  EXPECT_EQ(CountOf(Log(), "stale spool file dropped"), 0u);
}

// The token file is read as the spool files are: a FIFO, a link, an
// oversized file or one of another user switches nothing, and the next
// good token does.
TEST_F(ExtensionHostileInput, SwitchTokensThatAreNotTheUsersSmallRegularFilesAreRefused) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(PollFor([&] { return Switches() == 1; }));
  const std::string token = docs_ + "/ipc/switch_camera.token";
  const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
      {"fifo", [&] { return ::mkfifo((token + ".x").c_str(), 0600) == 0; }},
      {"link", [&] { return ::symlink("/dev/zero", (token + ".x").c_str()) == 0; }},
      {"oversized",
       [&] {
         std::ofstream(token + ".x") << std::string(4096, 'a');
         return true;
       }},
      {"other user",
       [&] {
         std::ofstream(token + ".x") << "foreign-token";
         return ::chown((token + ".x").c_str(), 65534, 65534) == 0;
       }},
      {"not UTF-8",
       [&] {
         std::ofstream(token + ".x") << "\xff\xfe\xfd";
         return true;
       }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.second()) << c.first;
    ASSERT_EQ(::rename((token + ".x").c_str(), token.c_str()), 0) << c.first;
  }
  std::ofstream(token + ".x") << "good-token";
  ASSERT_EQ(::rename((token + ".x").c_str(), token.c_str()), 0);
  EXPECT_TRUE(PollFor([&] { return Switches() == 2; }));
  EXPECT_EQ(Property("swcm"), "good-token");
  EXPECT_EQ(CountOf(Log(), "switch camera trigger via file channel"), 1u);
  EXPECT_LT(HoPeakKb(extension_), 600 * 1024);
}

// A token file gone again before the extension reads it is no refused
// file: the drain ends without a word, and the next token still switches.
TEST_F(ExtensionHostileInput, ATokenFileGoneBeforeItIsReadEndsTheDrainSilently) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(PollFor([&] { return Switches() == 1; }));
  const std::string token = docs_ + "/ipc/switch_camera.token";
  for (int i = 0; i < 20; ++i) {
    std::ofstream(token + ".x") << "passing-token-" << i;
    ASSERT_EQ(::rename((token + ".x").c_str(), token.c_str()), 0);
    ASSERT_EQ(::unlink(token.c_str()), 0);
    // Apart, so that each arrival is its own notification.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ofstream(token + ".x") << "good-token";
  ASSERT_EQ(::rename((token + ".x").c_str(), token.c_str()), 0);
  EXPECT_TRUE(PollFor([&] { return Property("swcm") == "good-token"; }));
  EXPECT_EQ(CountOf(Log(), "switch token unusable"), 0u) << Log();
}

// A spool folder others may write to, or one of another user, is not read.
TEST_F(ExtensionHostileInput, ASpoolFolderOpenToOthersOrForeignIsNotRead) {
  ASSERT_TRUE(Start());
  const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
      {"open to others", [&] { return ::chmod(spool_.c_str(), 0777) == 0; }},
      {"another user's", [&] { return ::chown(spool_.c_str(), 65534, 65534) == 0; }},
  };
  uint64_t number = Now();
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(spool_.c_str(), 0700), 0);
    ASSERT_EQ(::chown(spool_.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_TRUE(c.second()) << c.first;
    const std::string name = Name(++number);
    Spool(name, blur_);
    EXPECT_TRUE(PollFor([&] { return CountOf(Log(), "downlink is not used") > 0; })) << c.first;
    EXPECT_EQ(::access((spool_ + "/" + name).c_str(), F_OK), 0) << c.first;
    EXPECT_FALSE(Holds(blur_)) << c.first;
    ::unlink((spool_ + "/" + name).c_str());
  }
  ASSERT_EQ(::chmod(spool_.c_str(), 0700), 0);
  ASSERT_EQ(::chown(spool_.c_str(), ::geteuid(), ::getegid()), 0);
  Spool(Name(++number), blur_);
  EXPECT_TRUE(PollFor([&] { return Holds(blur_); }));
}

// Connections that never say hello lose their places after a few seconds:
// the application gets through again.
TEST_F(ExtensionHostileInput, SilentSocketClientsAreDropped) {
  ASSERT_TRUE(Start());
  const std::string socket_path = cmio::DeviceSocketPath(root_ + "/run/veyra-virtual-camera");
  std::vector<int> silent;
  // As many as the device serves at once.
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
        << socket_path << ": " << std::strerror(errno);
    silent.push_back(fd);
  }
  const auto started = std::chrono::steady_clock::now();
  // Served again within a few seconds, while the silent ones stay open.
  EXPECT_TRUE(PollFor([&] {
    cmio::Hardware fresh;
    std::vector<cmio::ObjectID> devices;
    return fresh.GetDeviceList(&devices) == cmio::kNoError && !devices.empty();
  }, 20));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The silent ones are closed by the extension (one after another: the
  // device may answer again before it has closed the last of them).
  std::vector<bool> closed(silent.size(), false);
  EXPECT_TRUE(PollFor([&] {
    for (size_t i = 0; i < silent.size(); ++i) {
      char byte = 0;
      if (!closed[i] && ::recv(silent[i], &byte, 1, MSG_DONTWAIT) == 0) closed[i] = true;
    }
    return std::count(closed.begin(), closed.end(), true) == static_cast<long>(silent.size());
  }, 10)) << std::count(closed.begin(), closed.end(), true) << " of " << silent.size() << " closed";
  for (int fd : silent) ::close(fd);
}

}  // namespace
