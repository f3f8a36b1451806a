// The simulated simple-class device, driven through the seam as the camera
// code drives it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform_usb/usb.h"
#include "simple_class/simple_class_device.h"
#include "simple_class/usb_bus.h"

namespace {

std::vector<uint8_t> UploadRecord(uint32_t size, uint8_t status, const std::string& name) {
  std::vector<uint8_t> r(sim::kUploadRecordSize, 0);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(size >> (8 * i));
  r[8] = status;
  std::memcpy(r.data() + 9, name.data(), name.size());
  return r;
}

std::vector<uint8_t> DownloadRecord(uint8_t status, const std::string& path) {
  std::vector<uint8_t> r(sim::kDownloadRecordSize, 0);
  r[8] = status;
  std::memcpy(r.data() + 9, path.data(), path.size());
  return r;
}

uint32_t Le32(const std::vector<uint8_t>& r) {
  return r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<uint32_t>(r[3]) << 24);
}

class SimpleClassDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VEYRA_SIMULATOR", "in-process", 1);
    sim::UsbBus::Instance().Reset();
    sim::SimpleClassDevice::Config config;
    config.files["A:\\log\\one.txt"] = "0123456789";
    device_ = std::make_shared<sim::SimpleClassDevice>(config);
    ASSERT_EQ(pusb::Init(&ctx_), pusb::kSuccess);
  }
  void TearDown() override {
    if (handle_ != nullptr) pusb::Close(handle_);
    pusb::Exit(ctx_);
    sim::UsbBus::Instance().Reset();
  }
  // Switches the device in, waits out its re-enumeration and claims it.
  void Arrive() {
    device_->EnterSimpleClass([this](const sim::SimpleClassReturn& r) { returned_.push_back(r); });
    EXPECT_EQ(pusb::OpenDeviceWithVidPid(ctx_, 0x2E1A, 0x4C07), nullptr) << "not yet enumerated";
    pusb::Pause(3000);
    handle_ = pusb::OpenDeviceWithVidPid(ctx_, 0x2E1A, 0x4C07);
    ASSERT_NE(handle_, nullptr);
    ASSERT_EQ(pusb::ClaimInterface(handle_, 0), pusb::kSuccess);
  }
  int SetRecord(uint16_t value, std::vector<uint8_t> r) {
    return pusb::ControlTransfer(handle_, 0x41, 0x01, value, 0, r.data(),
                                 static_cast<uint16_t>(r.size()), 1000);
  }
  std::vector<uint8_t> GetRecord(uint16_t value, size_t size) {
    std::vector<uint8_t> r(size, 0xAA);
    EXPECT_EQ(pusb::ControlTransfer(handle_, 0xC1, 0x81, value, 0, r.data(),
                                    static_cast<uint16_t>(size), 1000),
              static_cast<int>(size));
    return r;
  }
  int SendChunk(uint8_t fill) {
    std::vector<uint8_t> chunk(sim::kFirmwareChunkSize, fill);
    int moved = 0;
    return pusb::BulkTransfer(handle_, 0x01, chunk.data(), static_cast<int>(chunk.size()), &moved,
                              60000);
  }

  pusb::Context* ctx_ = nullptr;
  pusb::DeviceHandle* handle_ = nullptr;
  std::shared_ptr<sim::SimpleClassDevice> device_;
  std::vector<sim::SimpleClassReturn> returned_;
};

TEST_F(SimpleClassDeviceTest, AcceptsAnAnnouncedImageAndReturnsWithIt) {
  Arrive();
  ASSERT_EQ(SetRecord(4, UploadRecord(0x80003, 1, "a:\\fw.bin")), 137);
  EXPECT_EQ(GetRecord(4, 137)[8], 1) << "upload still incomplete";
  ASSERT_EQ(SendChunk(0x11), 0);
  ASSERT_EQ(SendChunk(0x22), 0);
  const auto status = GetRecord(4, 137);
  EXPECT_EQ(status[8], 2);
  EXPECT_EQ(Le32(status), 0x80003u);
  unsigned char zero = 0;
  EXPECT_EQ(pusb::ControlTransfer(handle_, 0x41, 0x01, 2, 0, &zero, 1, 10000), 1);
  EXPECT_FALSE(device_->attached());
  ASSERT_EQ(returned_.size(), 1u);
  EXPECT_TRUE(returned_[0].accepted);
  EXPECT_EQ(returned_[0].target_name, "a:\\fw.bin");
  ASSERT_EQ(returned_[0].image.size(), 0x80003u);
  EXPECT_EQ(returned_[0].image.front(), 0x11);
  EXPECT_EQ(returned_[0].image.back(), 0x22);
}

// Only the vendor requests of its records reach the device: any other
// request, another interface or an unknown record value stalls, and the
// device stays where it is.
TEST_F(SimpleClassDeviceTest, RequestsOutsideItsRecordsStall) {
  Arrive();
  const struct {
    const char* name;
    uint8_t request_type, request;
    uint16_t value, index;
  } cases[] = {
      {"another interface", 0x41, 0x01, 4, 1},
      {"a class request", 0x21, 0x01, 4, 0},
      {"an unknown vendor request", 0x41, 0x02, 4, 0},
      {"a read sent as a write", 0x41, 0x81, 4, 0},
      {"an unknown record", 0x41, 0x01, 9, 0},
      {"an unknown record read", 0xC1, 0x81, 9, 0},
      {"the switch back on another interface", 0x41, 0x01, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> record = UploadRecord(16, 1, "a:\\fw.bin");
    EXPECT_EQ(pusb::ControlTransfer(handle_, c.request_type, c.request, c.value, c.index, record.data(),
                                    static_cast<uint16_t>(record.size()), 1000),
              pusb::kErrorPipe);
    EXPECT_TRUE(device_->attached());
  }
  // An upload record cut short is refused too.
  std::vector<uint8_t> short_record = UploadRecord(16, 1, "a:\\fw.bin");
  short_record.pop_back();
  EXPECT_EQ(SetRecord(4, short_record), pusb::kErrorPipe);
  EXPECT_EQ(GetRecord(4, 137)[8], 0) << "no upload was announced";
}

// A camera that checks its images accepts one whose trailer is the MD5 of
// the bytes before it, also when a 256-byte signature follows the digest,
// and refuses one whose digest does not match.
TEST_F(SimpleClassDeviceTest, ChecksTheDigestTrailerOfAnImage) {
  // MD5 of sixteen bytes 0x11 (Python's hashlib).
  const uint8_t kDigest[16] = {0x80, 0x57, 0xB6, 0xFE, 0xAA, 0x62, 0xD9, 0x01,
                               0x26, 0x27, 0x4C, 0xF9, 0xBA, 0x31, 0xC6, 0x42};
  const struct {
    const char* name;
    uint32_t size;
    bool digest_matches;
    uint8_t status;
  } cases[] = {
      {"digest", 32, true, 2},
      {"digest and signature", 32 + 256, true, 2},
      {"wrong digest", 32, false, 3},
      {"wrong digest and signature", 32 + 256, false, 3},
      {"no room for a digest", 16, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    sim::SimpleClassFaults checks;
    checks.check_image_digest = true;
    device_->SetFaults(checks);
    Arrive();
    ASSERT_EQ(SetRecord(4, UploadRecord(c.size, 1, "a:\\fw.bin")), 137);
    std::vector<uint8_t> chunk(sim::kFirmwareChunkSize, 0x55);
    std::fill_n(chunk.begin(), 16, 0x11);
    std::copy(kDigest, kDigest + 16, chunk.begin() + 16);
    if (!c.digest_matches) chunk[31] ^= 0x01;
    int moved = 0;
    ASSERT_EQ(pusb::BulkTransfer(handle_, 0x01, chunk.data(), static_cast<int>(chunk.size()), &moved, 60000), 0);
    EXPECT_EQ(GetRecord(4, 137)[8], c.status);
  }
}

TEST_F(SimpleClassDeviceTest, UploadFaults) {
  struct Case {
    const char* name;
    sim::SimpleClassFaults faults;
    int second_chunk_rc;
    bool gone_after_upload;
  };
  std::vector<Case> cases(3);
  cases[0] = {"failed chunk", {}, pusb::kErrorPipe, false};
  cases[0].faults.fail_chunk = 1;
  cases[1] = {"unplug after the first chunk", {}, pusb::kErrorNoDevice, true};
  cases[1].faults.unplug_after_chunks = 1;
  cases[2] = {"image rejected", {}, pusb::kSuccess, false};
  cases[2].faults.reject_image = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    device_->SetFaults(c.faults);
    Arrive();
    ASSERT_EQ(SetRecord(4, UploadRecord(2 * sim::kFirmwareChunkSize, 1, "a:\\x.bin")), 137);
    EXPECT_EQ(SendChunk(1), 0);
    EXPECT_EQ(SendChunk(2), c.second_chunk_rc);
    EXPECT_EQ(!device_->attached(), c.gone_after_upload);
    if (!c.gone_after_upload) {
      EXPECT_NE(GetRecord(4, 137)[8], 2);
    }
  }
}

TEST_F(SimpleClassDeviceTest, UnplugReportsNoAcceptedImage) {
  sim::SimpleClassFaults f;
  f.unplug_after_chunks = 1;
  device_->SetFaults(f);
  Arrive();
  ASSERT_EQ(SetRecord(4, UploadRecord(1, 1, "a:\\x.bin")), 137);
  EXPECT_EQ(SendChunk(7), 0);
  ASSERT_EQ(returned_.size(), 1u);
  EXPECT_TRUE(returned_[0].unplugged);
  EXPECT_FALSE(returned_[0].accepted);
}

TEST_F(SimpleClassDeviceTest, ServesAFileOnceItsSizeIsAnnounced) {
  Arrive();
  ASSERT_EQ(SetRecord(5, DownloadRecord(1, "A:\\log\\one.txt")), 225);
  auto r = GetRecord(5, 225);
  EXPECT_EQ(Le32(r), 0u);
  EXPECT_EQ(r[8], 1);
  pusb::Pause(600);
  r = GetRecord(5, 225);
  ASSERT_EQ(Le32(r), 10u);
  std::vector<unsigned char> buf(64);
  int moved = 0;
  ASSERT_EQ(pusb::BulkTransfer(handle_, 0x82, buf.data(), 4, &moved, 1000), 0);
  EXPECT_EQ(moved, 4);
  ASSERT_EQ(pusb::BulkTransfer(handle_, 0x82, buf.data() + 4, 60, &moved, 1000), 0);
  EXPECT_EQ(moved, 6);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 10), "0123456789");
  EXPECT_EQ(GetRecord(5, 225)[8], 2);
  // A missing file and a stalled endpoint.
  ASSERT_EQ(SetRecord(5, DownloadRecord(1, "A:\\nope.txt")), 225);
  EXPECT_EQ(GetRecord(5, 225)[8], 0x71);
  const uint64_t before = sim::UsbBus::Instance().NowMs();
  EXPECT_EQ(pusb::BulkTransfer(handle_, 0x82, buf.data(), 64, &moved, 2500), pusb::kErrorTimeout);
  EXPECT_EQ(sim::UsbBus::Instance().NowMs(), before + 2500) << "a stall lasts its deadline";
  EXPECT_EQ(pusb::BulkTransfer(handle_, 0x82, buf.data(), 64, &moved, 0), pusb::kErrorIo);
  const auto transcript = device_->Transcript();
  EXPECT_EQ(transcript.back().timeout_ms, 0u) << "the transcript shows the missing deadline";
}

}  // namespace
