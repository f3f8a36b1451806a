// The firmware upload against the simulated simple-class device.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "simple_class/simple_class_device.h"
#include "simple_class/usb_bus.h"
#include "uvc_camera.h"
#include "uvc_camera_imp.h"
#include "uvc_camera_usb_jobs.h"

namespace {

using Report = std::pair<int64_t, int>;
constexpr uint32_t kChunk = 0x80000;

// Fixture that calls the upload job directly, without a camera list. SwitchedCamera puts a
// simple-class device on the simulated bus, WriteFirmware makes the image, and Run starts the
// upgrade with a return check of its own. The two ends meet in back_with_new_version_: the
// device's return callback sets it when an image was accepted, and the return check given to
// RunFirmwareUpgrade reads it. Tests that loop over cases must reset that flag along with reports_
// and returns_.
class FirmwareUpgradeTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VEYRA_SIMULATOR", "in-process", 1);
    sim::UsbBus::Instance().Reset();
    dir_ = testing::TempDir() + "fwup_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
    info_.uuid = "cam-uuid-1";
    info_.firmware_version = "v3.3.0.8_build1";
  }
  void TearDown() override {
    sim::UsbBus::Instance().Reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // A camera at bus 1, `port` that has been told to switch: its simple-class
  // device appears after the re-enumeration delay.
  template <typename Device = sim::SimpleClassDevice>
  std::shared_ptr<Device> SwitchedCamera(uint8_t port, uint16_t vid = 0x2E1A, uint16_t pid = 0x4C07,
                                         uint8_t bus = 1) {
    sim::SimpleClassDevice::Config config;
    config.vendor_id = vid;
    config.product_id = pid;
    config.bus_number = bus;
    config.port_path = {port};
    auto device = std::make_shared<Device>(config);
    // The callback runs when the device leaves the simple class and records what it took with it.
    // With camera_takes_new_version_ off, the camera does come back but the return check keeps
    // answering no, as for an image that did not take effect.
    device->EnterSimpleClass([this](const sim::SimpleClassReturn& r) {
      returns_.push_back(r);
      // A camera that took a new image restarts with a new version.
      if (r.accepted && camera_takes_new_version_) back_with_new_version_ = true;
    });
    return device;
  }

  std::string WriteFirmware(size_t size) {
    const std::string path = dir_ + "/fw.bin";
    std::vector<char> bytes(size);
    // The pattern repeats every 7 bytes, which does not divide the chunk size: the second chunk
    // begins with 0xA2, not 0xA0, so swapped or repeated chunks are noticed. No byte of it is 0,
    // so the padding can be told from the file.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(0xA0 + (i % 7));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path;
  }

  bool Run(const std::string& path, uint16_t camera_pid, uvc::usbjobs::UsbLocation location) {
    FirmwareUpgradeCallback cb = [this](int64_t p, FirmwareUpgradeStatus s) {
      reports_.emplace_back(p, static_cast<int>(s));
    };
    return uvc::usbjobs::RunFirmwareUpgrade(
        info_, camera_pid, 0, path, cb, location,
        [this](const DeviceInfo& before) {
          EXPECT_EQ(before.uuid, "cam-uuid-1");
          return back_with_new_version_;
        });
  }

  static uvc::usbjobs::UsbLocation At(uint8_t port, uint8_t bus = 1) {
    uvc::usbjobs::UsbLocation loc;
    // With known set, the job matches bus and port path as well as the ids, which is how it picks
    // one of several equal cameras.
    loc.known = true;
    loc.bus_number = bus;
    loc.port_path = {port};
    return loc;
  }

  static int SwitchBacks(const sim::SimpleClassDevice& d) {
    int n = 0;
    // Requests are counted when they are sent, whether or not the camera accepted them, so a
    // refused switch-back counts too.
    for (const auto& e : d.Transcript()) {
      if (e.kind == sim::SimpleClassTranscriptEntry::kControl && e.request_type == 0x41 &&
          e.value == 2) {
        ++n;
      }
    }
    return n;
  }
  static bool SentSwitchBack(const sim::SimpleClassDevice& d) { return SwitchBacks(d) > 0; }

  std::string dir_;
  DeviceInfo info_;
  bool camera_takes_new_version_ = true;
  bool back_with_new_version_ = false;
  std::vector<sim::SimpleClassReturn> returns_;
  std::vector<Report> reports_;
};

// Short names that keep the report tables below readable. kUpgradeSwitching has none, because that
// state is reported by the public FirmwareUpgrade before this job starts.
constexpr int U = kUpgradeUploading;
constexpr int F = kUpgradeFailed;
constexpr int A = kUpgradeUploaded;
constexpr int R = kUpgradeRestarting;
constexpr int S = kUpgradeSucceeded;

TEST_F(FirmwareUpgradeTest, OutcomesAndReports) {
  struct Case {
    const char* name;
    size_t file_size;
    uint16_t camera_pid;
    std::string firmware;  // the camera's version before the upgrade
    uint16_t sc_pid;       // the simple-class product id the camera answers under
    bool takes_new_version;
    bool result;
    std::vector<Report> reports;
    bool switched_back;  // the camera was told to return to its video class
  };
  const std::string v = "v3.3.0.8_build1";
  // The progress is the share of chunks sent, rounded down: 2 * kChunk + 1 bytes make three
  // chunks, so the first one gives 33. An empty file sends no chunk and goes straight to uploaded.
  // A claim that never succeeds fails before the first uploading report, while a missing target
  // name or a refused start record fails right after it. A failure repeats the last progress
  // reached.
  std::vector<Case> cases = {
      {"one byte", 1, 0x4C04, v, 0x4C07, true, true,
       {{0, U}, {100, U}, {100, A}, {100, R}, {100, S}}, true},
      {"one MiB", 2 * kChunk, 0x4C04, v, 0x4C07, true, true,
       {{0, U}, {50, U}, {100, U}, {100, A}, {100, R}, {100, S}}, true},
      {"empty file", 0, 0x4C04, v, 0x4C07, true, true,
       {{0, U}, {100, A}, {100, R}, {100, S}}, true},
      {"old ids", 1, 0x4C03, "v3.2.9.9_build1", 0x1234, true, true,
       {{0, U}, {100, U}, {100, A}, {100, R}, {100, S}}, true},
      {"failed chunk", 2 * kChunk + 1, 0x4C04, v, 0x4C07, true, false,
       {{0, U}, {33, U}, {33, F}}, false},
      {"unplug mid-upload", 2 * kChunk, 0x4C04, v, 0x4C07, true, false,
       {{0, U}, {50, U}, {50, F}}, false},
      {"status of failure", 1, 0x4C04, v, 0x4C07, true, false,
       {{0, U}, {100, U}, {100, F}}, false},
      {"start record refused", 1, 0x4C04, v, 0x4C07, true, false, {{0, U}, {0, F}}, false},
      {"busy twice, then claimed", 1, 0x4C04, v, 0x4C07, true, true,
       {{0, U}, {100, U}, {100, A}, {100, R}, {100, S}}, true},
      {"never claimed", 1, 0x4C04, v, 0x4C07, true, false, {{0, F}}, false},
      {"no target name", 1, 0x4C02, "v6.0.6.8_build1", 0x4C07, true, false,
       {{0, U}, {0, F}}, false},
      {"back with the same version", 1, 0x4C04, v, 0x4C07, false, false,
       {{0, U}, {100, U}, {100, A}, {100, R}, {100, F}}, true},
      {"switch back refused", 1, 0x4C04, v, 0x4C07, true, false,
       {{0, U}, {100, U}, {100, A}, {100, F}}, true},
      {"status reply cut before its status byte", 1, 0x4C04, v, 0x4C07, true, false,
       {{0, U}, {100, U}, {100, F}}, false},
      // The start record counts as sent once the camera took a byte of it.
      {"start record taken with one byte", 1, 0x4C04, v, 0x4C07, true, true,
       {{0, U}, {100, U}, {100, A}, {100, R}, {100, S}}, true},
      {"start record taken with no byte", 1, 0x4C04, v, 0x4C07, true, false, {{0, U}, {0, F}}, false},
      // Only an error of the switch-back request is a failure, not its byte count.
      {"switch back taken with no byte", 1, 0x4C04, v, 0x4C07, true, true,
       {{0, U}, {100, U}, {100, A}, {100, R}, {100, S}}, true},
  };
  // The faults are matched to the cases by index, so a case put in the middle of the table shifts
  // the numbers below. Cases without an entry run with the default faults, that is, with none.
  std::vector<sim::SimpleClassFaults> faults(cases.size());
  faults[4].fail_chunk = 1;
  faults[5].unplug_after_chunks = 1;
  faults[6].reject_image = true;
  faults[7].fail_upload_record = true;
  // Two refusals are got over by asking again; eleven are enough to use up the tries.
  faults[8].claim_failures = 2;
  faults[9].claim_failures = 11;
  faults[12].reject_switch_back = true;
  faults[13].status_reply_length = 8;
  faults[14].upload_record_ack = 1;
  faults[15].upload_record_ack = 0;
  faults[16].switch_back_ack = 0;

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    reports_.clear();
    returns_.clear();
    back_with_new_version_ = false;
    camera_takes_new_version_ = c.takes_new_version;
    // SetUp puts the default version back into info_, so the version of the case has to be set
    // after it.
    info_.firmware_version = c.firmware;
    // The two generations of ids come as pairs: product 0x1234 goes with vendor 0x4255, and 0x4C07
    // with 0x2E1A.
    const uint16_t sc_vid = c.sc_pid == 0x1234 ? 0x4255 : 0x2E1A;
    auto device = SwitchedCamera(2, sc_vid, c.sc_pid);
    device->SetFaults(faults[i]);
    const std::string path = WriteFirmware(c.file_size);
    const uint64_t start = sim::UsbBus::Instance().NowMs();
    const size_t contexts_before = sim::UsbBus::Instance().ListenerCount();

    EXPECT_EQ(Run(path, c.camera_pid, At(2)), c.result);
    EXPECT_EQ(reports_, c.reports);
    EXPECT_EQ(sim::UsbBus::Instance().ListenerCount(), contexts_before)
        << "every libusb context of the upgrade has been ended";

    // The camera is told to go back only once it accepted the image, and
    // once: a refused switch-back is not repeated. A failure before that
    // leaves it in the simple class.
    EXPECT_EQ(SwitchBacks(*device), c.switched_back ? 1 : 0);
    // A refused request was sent but had no effect, so the camera is still attached. Besides going
    // back, only an unplug takes it off the bus; a negative unplug_after_chunks means that none
    // was asked for.
    const bool went_back = c.switched_back && !faults[i].reject_switch_back;
    EXPECT_EQ(device->attached(), !went_back && faults[i].unplug_after_chunks < 0);
    // Interface 0, once claimed, is released after its last transfer; the
    // camera sees the release when it is still there (it did not go back
    // to its video class).
    bool claimed = false;
    int busy_claims = 0;
    int releases = 0;
    bool transfer_after_release = false;
    for (const auto& e : device->Transcript()) {
      if (e.kind == sim::SimpleClassTranscriptEntry::kClaim && e.result == sim::kUsbSuccess) claimed = true;
      if (e.kind == sim::SimpleClassTranscriptEntry::kClaim && e.result == sim::kUsbErrorBusy) ++busy_claims;
      if (e.kind == sim::SimpleClassTranscriptEntry::kRelease) {
        EXPECT_EQ(e.interface_number, 0);
        ++releases;
      }
      // The transcript is in the order of the calls, so a bulk transfer met after a release was
      // counted came after it in time.
      if (releases > 0 && e.kind == sim::SimpleClassTranscriptEntry::kBulk) transfer_after_release = true;
    }
    EXPECT_EQ(claimed, faults[i].claim_failures < 11);
    // A camera that is not busy is claimed at the first try; a busy one is
    // asked again until it gives way.
    if (claimed) EXPECT_EQ(busy_claims, faults[i].claim_failures);
    // A camera that is gone no longer sees the release, so the exact count is checked only while
    // it is attached.
    if (device->attached()) EXPECT_EQ(releases, claimed ? 1 : 0);
    EXPECT_LE(releases, 1);
    EXPECT_FALSE(transfer_after_release);
    // Every wait has an end: every transfer carried a deadline, and the
    // whole run stays inside the worst case of its pauses.
    for (const auto& e : device->Transcript()) {
      if (e.kind == sim::SimpleClassTranscriptEntry::kControl ||
          e.kind == sim::SimpleClassTranscriptEntry::kBulk) {
        // libusb takes a timeout of 0 as no limit, so such a transfer could hang the upgrade for
        // good.
        EXPECT_GT(e.timeout_ms, 0u);
      }
    }
    // The bound adds up the longest waits: 30 tries to open at 5 s, 11 s for the claims, the two
    // pauses of 1 s around the chunks and 61 looks for the camera at 5 s, with 30 s on top. That
    // makes 498 s of simulated time.
    EXPECT_LE(sim::UsbBus::Instance().NowMs() - start, 150000u + 11000u + 2000u + 61u * 5000u + 30000u);

    if (c.result) {
      ASSERT_EQ(returns_.size(), 1u);
      ASSERT_TRUE(returns_[0].accepted);
      const auto received = device->ReceivedData();
      EXPECT_EQ(received.size() % kChunk, 0u) << "whole chunks only";
      // The size is rounded up to whole chunks: 1 byte gives 0x80000, two full chunks stay
      // 0x100000, and an empty file stays 0. The image below is cut to the size in the start
      // record, so padding must not be counted there.
      EXPECT_EQ(received.size(), (c.file_size + kChunk - 1) / kChunk * kChunk);
      ASSERT_EQ(returns_[0].image.size(), c.file_size) << "record carries the file's own size";
      for (size_t i = 0; i < c.file_size; ++i) {
        // ASSERT ends the test at the first wrong byte; with EXPECT a shifted image would report
        // up to a million failures.
        ASSERT_EQ(received[i], static_cast<uint8_t>(0xA0 + (i % 7))) << i;
      }
      for (size_t i = c.file_size; i < received.size(); ++i) ASSERT_EQ(received[i], 0) << i;
      EXPECT_EQ(returns_[0].target_name, uvc::usbjobs::FirmwareTargetName(c.camera_pid));
    }
  }
}

TEST_F(FirmwareUpgradeTest, NoSimpleClassDeviceEndsAfterThirtyAttempts) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Run(WriteFirmware(1), 0x4C04, At(2)));
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string info = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("failed open device 11802:19463"), std::string::npos) << log;
  // libusb's own messages reach the log at info level, with their context.
  EXPECT_NE(info.find("I uvc_camera_imp.cpp"), std::string::npos);
  EXPECT_NE(info.find("[ctx: 0x"), std::string::npos) << info;
  // The only report is the failure at 0: uploading is not announced until a device has been opened
  // and claimed. 30 tries at 5 s each make the 150 s checked below.
  EXPECT_EQ(reports_, (std::vector<Report>{{0, F}}));
  EXPECT_EQ(sim::UsbBus::Instance().NowMs(), 30u * 5000u);
  EXPECT_EQ(sim::UsbBus::Instance().DeviceLists(), 0) << "every list searched, empty or not, is freed";
}

TEST_F(FirmwareUpgradeTest, WaitsSixtyOnePassesForTheCameraToReturn) {
  auto device = SwitchedCamera(2);
  int passes = 0;
  FirmwareUpgradeCallback cb = [this](int64_t p, FirmwareUpgradeStatus s) {
    reports_.emplace_back(p, static_cast<int>(s));
  };
  // The job is called without Run because the return check has to count its calls and never say
  // yes. The upload itself succeeds, so the failure comes at 100.
  EXPECT_FALSE(uvc::usbjobs::RunFirmwareUpgrade(info_, 0x4C04, 0, WriteFirmware(1), cb, At(2),
                                                [&](const DeviceInfo&) {
                                                  ++passes;
                                                  return false;
                                                }));
  EXPECT_EQ(passes, 61);
  EXPECT_EQ(reports_.back(), (Report{100, F}));
}

// A device of other ids at the camera's place on the bus (its video device
// not yet gone) is neither opened nor sent anything.
class OtherIdsDevice : public sim::UsbDeviceModel {
 public:
  OtherIdsDevice(uint16_t vid, uint16_t pid) : vid_(vid), pid_(pid) {}
  sim::UsbDeviceIdentity Identity() const override {
    sim::UsbDeviceIdentity id;
    id.vendor_id = vid_;
    id.product_id = pid_;
    return id;
  }
  // A claim succeeds here, so a job that opened the wrong device would not be stopped by it and
  // would show up in calls. Releases are not counted.
  int ClaimInterface(int) override {
    ++calls;
    return 0;
  }
  int ReleaseInterface(int) override { return 0; }
  int ControlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t, unsigned) override {
    ++calls;
    return sim::kUsbErrorPipe;
  }
  int BulkTransfer(uint8_t, uint8_t*, int, int*, unsigned) override {
    ++calls;
    return sim::kUsbErrorPipe;
  }
  int calls = 0;

 private:
  uint16_t vid_;
  uint16_t pid_;
};

TEST_F(FirmwareUpgradeTest, OpensOnlyTheSimpleClassIdsAtTheCamerasPlace) {
  // Each pair is wrong in its own way: the product id of the video device, a foreign vendor with
  // the right product id, and the older product id under the newer vendor. Both ids have to match.
  for (const auto& other_vid_pid : {std::make_pair(0x2E1A, 0x4C04), std::make_pair(0x1111, 0x4C07),
                                    std::make_pair(0x2E1A, 0x1234)}) {
    SCOPED_TRACE(other_vid_pid.second);
    TearDown();
    SetUp();
    reports_.clear();
    back_with_new_version_ = false;
    auto other = std::make_shared<OtherIdsDevice>(other_vid_pid.first, other_vid_pid.second);
    // The other device shares bus 1 and port 2 with the camera and is there at once, while the
    // camera appears only after its delay. The job must therefore keep looking instead of settling
    // for the first device at that place.
    sim::UsbBus::Instance().Attach(other, 1, {2});  // listed before the camera
    auto device = SwitchedCamera(2);
    EXPECT_TRUE(Run(WriteFirmware(1), 0x4C04, At(2)));
    EXPECT_EQ(other->calls, 0);
    EXPECT_EQ(device->chunks_received(), 1);
    EXPECT_EQ(sim::UsbBus::Instance().DeviceReferences(), 0)
        << "the devices of the list searched are all given back";
  }
}

TEST_F(FirmwareUpgradeTest, TargetsTheCameraItWasStartedFor) {
  auto first = SwitchedCamera(2);
  auto second = SwitchedCamera(3);
  // Both devices have the same ids and the one at port 2 was attached first, so only the location
  // leads to the one at port 3.
  EXPECT_TRUE(Run(WriteFirmware(10), 0x4C04, At(3)));
  EXPECT_TRUE(first->Transcript().empty()) << "the other camera is left alone";
  EXPECT_EQ(second->chunks_received(), 1);
  EXPECT_TRUE(first->attached());
  // The same two cameras with the location unknown: the first device found.
  first->Unplug();
}

// A failed upgrade leaves the camera in its simple class, unswitched; a
// failed check of the camera's status is reported only by the callback.
TEST_F(FirmwareUpgradeTest, AFailedUpgradeLeavesTheCameraInTheSimpleClass) {
  struct Case {
    const char* name;
    sim::SimpleClassFaults faults;
  };
  std::vector<Case> cases(3);
  cases[0].name = "image rejected";
  cases[0].faults.reject_image = true;
  cases[1].name = "status read fails";
  cases[1].faults.fail_upload_status_read = true;
  cases[2].name = "chunk fails";
  cases[2].faults.fail_chunk = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    reports_.clear();
    auto device = SwitchedCamera(2);
    device->SetFaults(c.faults);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Run(WriteFirmware(1), 0x4C04, At(2)));
    const std::string log = testing::internal::GetCapturedStderr();
    // Only the state is compared, since the progress differs: a failed first chunk ends at 0, the
    // other two cases after the one chunk was sent, at 100.
    EXPECT_EQ(reports_.back().second, F);
    EXPECT_EQ(SwitchBacks(*device), 0);
    EXPECT_TRUE(device->attached());
    EXPECT_EQ(log.find("upload status failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("switch back"), std::string::npos) << log;
  }
}

// libusb's own messages reach the log through the upgrade's callback: its
// error and warning levels as such, info and debug as info, other levels
// not at all; a message of no context names none.
TEST_F(FirmwareUpgradeTest, TheLibrarysMessagesReachTheLogAtTheirLevels) {
  auto device = SwitchedCamera(2);
  struct Case {
    int level;
    const char* text;
    bool with_context;
    const char* letter;  // the log's level letter; none: not logged
  };
  const Case cases[] = {
      {1, "lib-msg-error", true, "E"},   {2, "lib-msg-warning", true, "W"},
      {3, "lib-msg-info", true, "I"},    {4, "lib-msg-debug", true, "I"},
      {0, "lib-msg-none", true, nullptr}, {2, "lib-msg-no-context", false, "W"},
      {3, "", true, "I"},  // no message: logged as null
  };
  for (const Case& c : cases) {
    sim::UsbBus::LibraryMessage m;
    m.level = c.level;
    m.text = c.text;
    m.with_context = c.with_context;
    // The messages are queued before the run because they are passed on through the context that
    // the upgrade opens.
    sim::UsbBus::Instance().QueueLibraryMessage(m);
  }
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Run(WriteFirmware(1), 0x4C04, At(2)));
  // Errors and info lines go to different streams, so both are joined before the search.
  const std::string log = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  for (const Case& c : cases) {
    const std::string text = *c.text != 0 ? c.text : "null";
    SCOPED_TRACE(text);
    // The text follows the closing bracket of the context tag, and matching through to the line
    // end keeps a longer message from passing for this one.
    const size_t at = log.find("]: " + text + "\n");
    if (c.letter == nullptr) {
      EXPECT_EQ(log.find(c.text), std::string::npos) << log;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << log;
    // Cuts out the line that holds the message. For the first line rfind finds nothing, and npos +
    // 1 wraps round to 0, the start of the log. The 3 is the length of the bracket, colon and
    // space before the text.
    const size_t begin = log.rfind('\n', at) + 1;
    const std::string line = log.substr(begin, at + 3 + text.size() - begin);
    EXPECT_NE(line.find(std::string(" ") + c.letter + " "), std::string::npos) << line;
    if (c.with_context) {
      EXPECT_NE(line.find("[ctx: 0x"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find("[ctx: null]: "), std::string::npos) << line;
    }
  }
}

TEST_F(FirmwareUpgradeTest, TheBusNumberIsPartOfTheCamerasPlace) {
  auto other_bus = SwitchedCamera(2, 0x2E1A, 0x4C07, 1);  // listed first
  auto camera = SwitchedCamera(2, 0x2E1A, 0x4C07, 2);
  // Both cameras are at port 2 with the same ids, so matching the port path alone would pick the
  // one on bus 1.
  EXPECT_TRUE(Run(WriteFirmware(10), 0x4C04, At(2, 2)));
  EXPECT_TRUE(other_bus->Transcript().empty());
  EXPECT_EQ(camera->chunks_received(), 1);
}

// Notes the simulated time of every transfer the camera receives.
class TimedSimpleClassDevice : public sim::SimpleClassDevice {
 public:
  using sim::SimpleClassDevice::SimpleClassDevice;
  int ControlTransfer(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                      uint8_t* data, uint16_t length, unsigned timeout_ms) override {
    // Names each control transfer by one letter: S for the start record, G for the status read and
    // B for the switch-back. S and G share the value 4 and differ in the direction bit of the
    // request type, 0x41 towards the device and 0xC1 from it. Bulk transfers are noted as C.
    const char kind = request_type == 0x41 && value == 4   ? 'S'
                      : request_type == 0xC1 && value == 4 ? 'G'
                      : value == 2                         ? 'B'
                                                           : '?';
    times.emplace_back(kind, sim::UsbBus::Instance().NowMs());
    return sim::SimpleClassDevice::ControlTransfer(request_type, request, value, index, data, length,
                                                   timeout_ms);
  }
  int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred,
                   unsigned timeout_ms) override {
    times.emplace_back('C', sim::UsbBus::Instance().NowMs());
    return sim::SimpleClassDevice::BulkTransfer(endpoint, data, length, transferred, timeout_ms);
  }
  std::vector<std::pair<char, uint64_t>> times;
};

// The start record is followed by a 1 s pause, each chunk by 1 ms, the last
// one by a further 1 s before the status is read back.
TEST_F(FirmwareUpgradeTest, PausesBetweenTheRecordTheChunksAndTheStatusCheck) {
  auto device = SwitchedCamera<TimedSimpleClassDevice>(2);
  ASSERT_TRUE(Run(WriteFirmware(2 * kChunk + 1), 0x4C04, At(2)));
  ASSERT_EQ(device->times.size(), 6u);
  // Times are compared with that of the start record, because the moment the device is opened
  // depends on its delay and on the tries before it. Three chunks follow at 1000, 1001 and 1002
  // ms; then 1 ms and a further 1000 ms lead to the status read at 2003. The switch-back follows
  // without a pause.
  const uint64_t t = device->times[0].second;
  const std::vector<std::pair<char, uint64_t>> expected = {
      {'S', t},        {'C', t + 1000}, {'C', t + 1001},
      {'C', t + 1002}, {'G', t + 2003}, {'B', t + 2003}};
  EXPECT_EQ(device->times, expected);
}

TEST_F(FirmwareUpgradeTest, OversizedFileIsRefusedBeforeAnyAllocation) {
  auto device = SwitchedCamera(2);
  const std::string path = dir_ + "/huge.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // ftruncate makes a sparse file, so the size costs no disk space. The limit is 4294443008, or
  // 2^32 - 0x80000: the largest size that still fits in 32 bits when rounded up to whole chunks.
  // One byte more would round up to 2^32.
  ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(uvc::usbjobs::kMaxFirmwareFileSize + 1)), 0);
  std::fclose(f);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Run(path, 0x4C04, At(2)));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("firmware file size not supported: 4294443009"), std::string::npos) << log;
  EXPECT_EQ(reports_, (std::vector<Report>{{0, U}, {0, F}}));
  EXPECT_EQ(device->chunks_received(), 0);
  EXPECT_FALSE(SentSwitchBack(*device));
}

TEST_F(FirmwareUpgradeTest, OneUpgradeAtATimePerProcess) {
  auto device = SwitchedCamera(2);
  std::unique_lock<std::timed_mutex> busy(uvc::usbjobs::SimpleClassJobMutex());
  FirmwareUpgradeCallback cb = [this](int64_t p, FirmwareUpgradeStatus s) {
    reports_.emplace_back(p, static_cast<int>(s));
  };
  // While the lock is held, the upgrade must end with a single failure at 0 and without a transfer
  // to the camera, although one is ready to be used.
  EXPECT_FALSE(UVCCameraExtendControllerImp::FirmwareUpgrade(info_, 0x4C04, 1, WriteFirmware(1), cb));
  EXPECT_EQ(reports_, (std::vector<Report>{{0, F}}));
  EXPECT_TRUE(device->Transcript().empty());
  busy.unlock();
  // Free again: the imp's own entry runs (the location is unknown there).
  reports_.clear();
  EXPECT_FALSE(UVCCameraExtendControllerImp::FirmwareUpgrade(info_, 0x4C04, 1, WriteFirmware(1), cb))
      << "no camera list here, so the return is never seen";
  // The upload has run to its end this time: the chunk arrived and the failure comes at 100, from
  // the wait for the camera's return and not from the lock.
  EXPECT_EQ(device->chunks_received(), 1);
  EXPECT_EQ(reports_.back(), (Report{100, F}));
}

TEST_F(FirmwareUpgradeTest, FacadeRefusesOnlyFilesTooLargeForTheRecord) {
  struct Case {
    uint64_t size;
    const char* log;  // the step that ended it: no camera here, so the device-info read
  };
  // The size is checked before the device info is read. An empty file and one of exactly the
  // largest size get past that check and fail at the next step; one byte more is stopped by the
  // check itself.
  const Case cases[] = {
      {0, "failed to get device info "},
      {uvc::usbjobs::kMaxFirmwareFileSize, "failed to get device info "},
      {uvc::usbjobs::kMaxFirmwareFileSize + 1, "firmware file size not supported: 4294443009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = dir_ + "/sparse.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(c.size)), 0);
    std::fclose(f);
    std::vector<Report> seen;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(uvc::UVCCameraExtendController::FirmwareUpgrade(
        UVCCameraInfo(), path,
        [&](int64_t p, FirmwareUpgradeStatus s) { seen.emplace_back(p, static_cast<int>(s)); }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // The reports are the same in all three cases, so only the log shows which step ended the
    // upgrade.
    EXPECT_EQ(seen, (std::vector<Report>{{0, kUpgradeSwitching}, {0, F}}));
    std::remove(path.c_str());
  }
}

TEST_F(FirmwareUpgradeTest, FacadeStopsEarlyWithoutCallbackOrFile) {
  UVCCameraInfo camera;
  // Without a callback the call returns false even though the file exists. With a callback and no
  // file, the switching state is still reported first, and the missing file has a state of its own
  // instead of the general failure.
  EXPECT_FALSE(uvc::UVCCameraExtendController::FirmwareUpgrade(camera, WriteFirmware(1), nullptr));
  std::vector<Report> seen;
  EXPECT_FALSE(uvc::UVCCameraExtendController::FirmwareUpgrade(
      camera, dir_ + "/missing.bin",
      [&](int64_t p, FirmwareUpgradeStatus s) { seen.emplace_back(p, static_cast<int>(s)); }));
  EXPECT_EQ(seen, (std::vector<Report>{{0, kUpgradeSwitching}, {0, kUpgradeFileOpenFailed}}));
  EXPECT_EQ(sim::UsbBus::Instance().NowMs(), 0u) << "no USB step was taken";
}

}  // namespace
