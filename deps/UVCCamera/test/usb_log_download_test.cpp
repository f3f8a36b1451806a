// The camera log download against the simulated simple-class device.

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform_usb/usb.h"
#include "simple_class/simple_class_device.h"
#include "simple_class/usb_bus.h"
#include "uvc_camera_usb_jobs.h"

// fdopen of this program: it passes through to the C library's, unless a
// test asks the next calls to fail as they would without memory.
namespace {
int fdopen_failures_left = 0;
}  // namespace

extern "C" FILE* fdopen(int fd, const char* mode) {
  using Fdopen = FILE* (*)(int, const char*);
  static const Fdopen real = reinterpret_cast<Fdopen>(dlsym(RTLD_NEXT, "fdopen"));
  if (fdopen_failures_left > 0) {
    --fdopen_failures_left;
    errno = ENOMEM;
    return nullptr;
  }
  return real(fd, mode);
}

namespace {

int OpenFileCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

const char kCommon[] = "A:\\AFLOG\\factory\\COMMON.txt";
const char kStat[] = "A:\\AFLOG\\factory\\STAT.txt";
const char kFocus[] = "A:\\AFLOG\\factory\\FOCUS.txt";

class LogDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VEYRA_SIMULATOR", "in-process", 1);
    sim::UsbBus::Instance().Reset();
    dir_ = testing::TempDir() + "logdl_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/logs'").c_str());
    sim::SimpleClassDevice::Config config;
    config.files[kCommon] = "common log\nline two\n";
    config.files[kStat] = std::string(0x400000 + 77, 's');  // more than one receive buffer
    config.files[kFocus] = "focus";
    device_ = std::make_shared<sim::SimpleClassDevice>(config);
  }
  void TearDown() override {
    uvc::usbjobs::LeaveSimpleClass(ctx_, handle_);
    sim::UsbBus::Instance().Reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Arrive() {
    device_->EnterSimpleClass([this](const sim::SimpleClassReturn& r) { returns_.push_back(r); });
  }
  int Download(const std::string& folder) {
    return uvc::usbjobs::DownloadLogFiles(ctx_, handle_, 0x2E1A, 0x4C07, folder);
  }
  std::string Local(const std::string& name) {
    std::ifstream in(dir_ + "/logs/" + name, std::ios::binary);
    if (!in.is_open()) return "<missing>";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<sim::SimpleClassTranscriptEntry> DownloadRecordsSent() {
    std::vector<sim::SimpleClassTranscriptEntry> out;
    for (const auto& e : device_->Transcript()) {
      if (e.kind == sim::SimpleClassTranscriptEntry::kControl && e.request_type == 0x41 &&
          e.value == 5) {
        out.push_back(e);
      }
    }
    return out;
  }

  std::string dir_;
  pusb::Context* ctx_ = nullptr;
  pusb::DeviceHandle* handle_ = nullptr;
  std::shared_ptr<sim::SimpleClassDevice> device_;
  std::vector<sim::SimpleClassReturn> returns_;
};

TEST_F(LogDownloadTest, FetchesTheThreeFilesInsideTheFolder) {
  Arrive();
  ASSERT_EQ(Download(dir_ + "/logs"), 0);
  EXPECT_EQ(Local("COMMON.txt"), "common log\nline two\n");
  EXPECT_EQ(Local("STAT.txt"), std::string(0x400000 + 77, 's'));
  EXPECT_EQ(Local("FOCUS.txt"), "focus");
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/logs/COMMON.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "a log file is not executable";
  // Requests in table order, each with status 1 and the camera path; a
  // final status of 2 needs no reset.
  const auto sent = DownloadRecordsSent();
  ASSERT_EQ(sent.size(), 3u);
  const char* paths[] = {kCommon, kStat, kFocus};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(sent[i].data.size(), 225u);
    EXPECT_EQ(sent[i].data[8], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent[i].data.data() + 9)), paths[i]);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(sent[i].data[b], 0);
  }
  for (const auto& e : device_->Transcript()) {
    if (e.kind != sim::SimpleClassTranscriptEntry::kClaim) {
      EXPECT_GT(e.timeout_ms, 0u);
    }
  }
  // The device stays open until the switch back.
  EXPECT_NE(handle_, nullptr);
  uvc::usbjobs::LeaveSimpleClass(ctx_, handle_);
  EXPECT_EQ(handle_, nullptr);
  EXPECT_EQ(ctx_, nullptr);
  ASSERT_EQ(returns_.size(), 1u);
  EXPECT_FALSE(returns_[0].unplugged);
}

// Only an error of a download request fails it, not its byte count; and a
// local file may be given any descriptor, 0 included when standard input is
// closed.
TEST_F(LogDownloadTest, ARequestTakenWithNoByteAndAFileOnDescriptorZeroStillArrive) {
  for (const bool stdin_closed : {false, true}) {
    SCOPED_TRACE(stdin_closed);
    TearDown();
    SetUp();
    sim::SimpleClassFaults f;
    f.download_record_ack = stdin_closed ? -1 : 0;
    device_->SetFaults(f);
    Arrive();
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    if (stdin_closed) close(0);
    const int rc = Download(dir_ + "/logs");
    dup2(saved_stdin, 0);
    close(saved_stdin);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Local("COMMON.txt"), "common log\nline two\n");
    EXPECT_EQ(Local("FOCUS.txt"), "focus");
  }
}

// A local file the disk does not take whole (here: past the process's file
// size limit) is not kept; the small one that fits is.
TEST_F(LogDownloadTest, ALocalFileCutShortByTheDiskIsNotKept) {
  Arrive();
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int rc = Download(dir_ + "/logs");
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(Local("COMMON.txt"), "<missing>");
  EXPECT_EQ(Local("STAT.txt"), "<missing>");
  EXPECT_EQ(Local("FOCUS.txt"), "focus");
  EXPECT_EQ(Local("COMMON.txt.part"), "<missing>");
}

TEST_F(LogDownloadTest, ExtraBytesAreCutAtTheAnnouncedSize) {
  sim::SimpleClassFaults f;
  f.extra_bytes = 6;
  device_->SetFaults(f);
  Arrive();
  ASSERT_EQ(Download(dir_ + "/logs/"), 0);
  EXPECT_EQ(Local("FOCUS.txt"), "focus");
  EXPECT_EQ(Local("COMMON.txt").size(), 20u);
}

TEST_F(LogDownloadTest, FailedFilesAreReportedAndTheRestStillArrive) {
  struct Case {
    const char* name;
    uint8_t status;
    const char* log;
  };
  const Case cases[] = {{"unreadable", 0x71, "failed to read file"},
                        {"download failed", 0x70, "failed to download file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    sim::SimpleClassFaults f;
    f.file_status[kCommon] = c.status;
    device_->SetFaults(f);
    Arrive();
    const int fds_before = OpenFileCount();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Download(dir_ + "/logs"), -1) << "a failed file is a failed download";
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(OpenFileCount(), fds_before) << "a failed file's local file is closed";
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // A failed file leaves nothing that could pass for a log.
    EXPECT_EQ(Local("COMMON.txt"), "<missing>");
    EXPECT_EQ(Local("COMMON.txt.part"), "<missing>");
    EXPECT_EQ(Local("FOCUS.txt"), "focus");
  }
}

// A local file whose stream cannot be set up is given up without keeping
// its descriptor open, descriptor 0 included (standard input closed); the
// next files still arrive.
TEST_F(LogDownloadTest, ALocalFileWithoutAStreamIsClosedAndSkipped) {
  for (const bool stdin_closed : {false, true}) {
    SCOPED_TRACE(stdin_closed);
    TearDown();
    SetUp();
    Arrive();
    testing::internal::CaptureStderr();
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    if (stdin_closed) close(0);
    const int fds_before = OpenFileCount();
    fdopen_failures_left = 1;
    const int rc = Download(dir_ + "/logs");
    fdopen_failures_left = 0;
    const int fds_after = OpenFileCount();
    dup2(saved_stdin, 0);
    close(saved_stdin);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(fds_after, fds_before) << "the local file's descriptor is closed";
    EXPECT_NE(log.find("out file open failed, error:" + dir_ + "/logs/COMMON.txt"), std::string::npos)
        << log;
    EXPECT_EQ(Local("COMMON.txt"), "<missing>");
    EXPECT_EQ(Local("COMMON.txt.part"), "<missing>") << "the partial file is removed";
    EXPECT_EQ(Local("FOCUS.txt"), "focus");
  }
}

// Logs of an earlier download sit in the folder; this time the camera
// fails partway: no file of the earlier download is left under a name
// whose new download failed, while the files that arrived are new.
TEST_F(LogDownloadTest, AFailedFileLeavesNoEarlierFileBehind) {
  struct Case {
    const char* name;
    int64_t bulk_fail_after;  // -1: no bulk failure
    uint8_t common_status;    // 0: the file is served
  };
  const Case cases[] = {{"cut off after the first buffer", 0x400000, 0},
                        {"cut off before any byte", 0, 0},
                        {"refused by the camera", -1, 0x70}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (const char* name : {"COMMON.txt", "STAT.txt", "FOCUS.txt"}) {
      std::ofstream(dir_ + "/logs/" + name, std::ios::binary) << "earlier " << name;
    }
    sim::SimpleClassFaults f;
    f.bulk_in_fail_after = c.bulk_fail_after;
    if (c.common_status != 0) f.file_status[kCommon] = c.common_status;
    device_->SetFaults(f);
    Arrive();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Download(dir_ + "/logs"), -1);
    testing::internal::GetCapturedStderr();
    if (c.common_status != 0) {
      EXPECT_EQ(Local("COMMON.txt"), "<missing>");
      EXPECT_EQ(Local("FOCUS.txt"), "focus");
      EXPECT_EQ(Local("STAT.txt"), std::string(0x400000 + 77, 's'));
    } else {
      // The bulk failure hits every file that reaches it: the small ones
      // arrive in one read unless it fails at once.
      const bool small_ok = c.bulk_fail_after > 0;
      EXPECT_EQ(Local("COMMON.txt"), small_ok ? "common log\nline two\n" : "<missing>");
      EXPECT_EQ(Local("FOCUS.txt"), small_ok ? "focus" : "<missing>");
      EXPECT_EQ(Local("STAT.txt"), "<missing>");
    }
    EXPECT_EQ(Local("STAT.txt.part"), "<missing>");
  }
}

TEST_F(LogDownloadTest, AnUnfinishedFinalStatusIsCleared) {
  sim::SimpleClassFaults f;
  f.final_download_status = 1;
  device_->SetFaults(f);
  Arrive();
  ASSERT_EQ(Download(dir_ + "/logs"), 0);
  const auto sent = DownloadRecordsSent();
  ASSERT_EQ(sent.size(), 6u) << "a request and a reset per file";
  EXPECT_EQ(sent[1].data, std::vector<uint8_t>(225, 0));
}

TEST_F(LogDownloadTest, StalledCameraEndsAtADeadline) {
  struct Case {
    const char* name;
    bool never_ready;
    bool bulk_stall;
    int reply_length;
  };
  const Case cases[] = {{"size never announced", true, false, -1},
                        {"data never sent", false, true, -1},
                        {"status replies cut short of the size", false, false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    sim::SimpleClassFaults f;
    f.never_ready = c.never_ready;
    f.bulk_in_stall = c.bulk_stall;
    f.status_reply_length = c.reply_length;
    device_->SetFaults(f);
    Arrive();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Download(dir_ + "/logs"), -1);
    testing::internal::GetCapturedStderr();
    // Three files, each given up within about a minute of simulated time.
    EXPECT_LT(sim::UsbBus::Instance().NowMs(), 2000u * 20 + 3u * 70000u);
    // What arrived before the stall is not left under the log's name.
    for (const char* name : {"COMMON.txt", "STAT.txt", "FOCUS.txt", "STAT.txt.part"}) {
      EXPECT_EQ(Local(name), "<missing>") << name;
    }
  }
}

TEST_F(LogDownloadTest, NoDeviceAndNoFolder) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Download(dir_ + "/logs"), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("failed open device 11802:19463"), std::string::npos) << log;
  EXPECT_EQ(sim::UsbBus::Instance().NowMs(), 20u * 2000u);
  EXPECT_NE(ctx_, nullptr) << "the context stays for the switch back to end";
  uvc::usbjobs::LeaveSimpleClass(ctx_, handle_);
  EXPECT_EQ(ctx_, nullptr);

  Arrive();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Download(dir_ + "/no/such/folder"), -1);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("out file open failed, error:" + dir_ + "/no/such/folder/COMMON.txt"),
            std::string::npos)
      << log;
  EXPECT_TRUE(DownloadRecordsSent().empty());
}

TEST_F(LogDownloadTest, LeavingWithNothingOpenSendsNothing) {
  Arrive();
  pusb::Pause(5000);
  uvc::usbjobs::LeaveSimpleClass(ctx_, handle_);
  EXPECT_TRUE(device_->Transcript().empty());
  EXPECT_TRUE(device_->attached());
}

TEST_F(LogDownloadTest, LeavingAfterADownloadSendsTheSwitchBackAndFreesAll) {
  Arrive();
  ASSERT_EQ(Download(dir_ + "/logs"), 0);
  const size_t before = device_->Transcript().size();
  uvc::usbjobs::LeaveSimpleClass(ctx_, handle_);
  EXPECT_EQ(ctx_, nullptr);
  EXPECT_EQ(handle_, nullptr);
  const auto transcript = device_->Transcript();
  ASSERT_EQ(transcript.size(), before + 1) << "one request, nothing else";
  const auto& e = transcript.back();
  EXPECT_EQ(e.kind, sim::SimpleClassTranscriptEntry::kControl);
  EXPECT_EQ(e.request_type, 0x41);
  EXPECT_EQ(e.request, 0x01);
  EXPECT_EQ(e.value, 2);
  EXPECT_EQ(e.index, 0);
  EXPECT_EQ(e.data, (std::vector<uint8_t>{0}));
  // The export's worker sends it and is joined when the application quits:
  // a camera that never answers may not hold either forever.
  EXPECT_GT(e.timeout_ms, 0u);
  EXPECT_LE(e.timeout_ms, 10000u);
}

}  // namespace
