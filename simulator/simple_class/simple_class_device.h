#pragma once

// The camera in its simple USB class: a vendor-specific device with interface
// 0, bulk OUT endpoint 0x01 for firmware data and bulk IN endpoint 0x82 for
// downloaded files. It takes the upload record and the firmware chunks,
// serves its log files through the download record, and leaves the bus on
// the switch-back request, telling its owner whether a new firmware image was
// accepted.
//
// The owner (the simulated camera) calls EnterSimpleClass() when the camera
// is told to switch; the device then appears on the simulated USB bus after
// the re-enumeration delay. On the switch back (or an unplug) the owner's
// ReturnHandler runs; the camera is expected to come back as a video device,
// with a changed firmware version when `accepted` is true.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb_bus.h"

namespace sim {

// Upload and download records and the requests that carry them.
constexpr uint8_t kSimpleClassOutRequestType = 0x41;
constexpr uint8_t kSimpleClassInRequestType = 0xC1;
constexpr uint8_t kSimpleClassSetRequest = 0x01;
constexpr uint8_t kSimpleClassGetRequest = 0x81;
constexpr uint16_t kSimpleClassValueSwitchBack = 2;
constexpr uint16_t kSimpleClassValueUpload = 4;
constexpr uint16_t kSimpleClassValueDownload = 5;
constexpr size_t kUploadRecordSize = 137;
constexpr size_t kDownloadRecordSize = 225;
constexpr uint8_t kFirmwareEndpoint = 0x01;
constexpr uint8_t kLogEndpoint = 0x82;
constexpr uint32_t kFirmwareChunkSize = 0x80000;

// Status byte values of the records.
constexpr uint8_t kRecordStatusRequested = 1;
constexpr uint8_t kRecordStatusDone = 2;
constexpr uint8_t kRecordStatusRejected = 3;
constexpr uint8_t kDownloadStatusFailed = 0x70;
constexpr uint8_t kDownloadStatusUnreadable = 0x71;

struct SimpleClassFaults {
  int claim_failures = 0;           // claims answered "busy" before one succeeds
  int unplug_after_chunks = -1;     // leave the bus once this many chunks arrived
  int fail_chunk = -1;              // chunk index answered with a stall (pipe error)
  bool reject_image = false;        // upload status stays short of "done"
  bool reject_switch_back = false;  // the switch-back request stalls
  bool fail_upload_record = false;  // the upload record is refused
  bool fail_upload_status_read = false;  // reading the upload record back stalls
  int upload_record_ack = -1;       // the upload record's transfer reports this many bytes moved
  int switch_back_ack = -1;         // the switch-back request's transfer reports this many bytes moved
  int download_record_ack = -1;     // a download record's transfer reports this many bytes moved
  bool never_ready = false;         // a requested file never gets its size
  bool bulk_in_stall = false;       // reads of endpoint 0x82 time out
  int64_t bulk_in_fail_after = -1;  // reads of endpoint 0x82 fail (pipe error) once a file sent this many bytes
  uint32_t extra_bytes = 0;         // bytes sent beyond a file's announced size
  int status_reply_length = -1;     // status records read back cut to this many bytes
  uint8_t final_download_status = kRecordStatusDone;  // status after a file went out
  // camera-side path -> status reported at once instead of the file (0x70, 0x71)
  std::map<std::string, uint8_t> file_status;
  // Not a fault: the camera checks the digest trailer of a firmware package
  // (the MD5 of the bytes before it, optionally followed by a 256-byte
  // signature) and refuses an image whose digest does not match, as shipped
  // firmware does.
  bool check_image_digest = false;
};

struct SimpleClassTranscriptEntry {
  enum Kind { kClaim, kRelease, kControl, kBulk } kind = kControl;
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint8_t endpoint = 0;
  int interface_number = 0;
  int length = 0;
  unsigned timeout_ms = 0;
  int result = 0;
  std::vector<uint8_t> data;  // control data as it crossed the wire (both directions)
};

struct SimpleClassReturn {
  bool accepted = false;           // a complete image was accepted (status 2)
  bool unplugged = false;          // left without a switch-back request
  std::string target_name;         // file name of the upload record
  std::vector<uint8_t> image;      // bytes as announced by the record's size
};

class SimpleClassDevice : public UsbDeviceModel,
                          public std::enable_shared_from_this<SimpleClassDevice> {
 public:
  using ReturnHandler = std::function<void(const SimpleClassReturn&)>;

  struct Config {
    uint16_t vendor_id = 0x2E1A;
    uint16_t product_id = 0x4C07;
    uint8_t bus_number = 1;
    std::vector<uint8_t> port_path{1};
    uint64_t enumerate_delay_ms = 3000;  // from EnterSimpleClass to the device on the bus
    uint64_t file_ready_delay_ms = 600;  // from a file request to its announced size
    // camera-side path -> contents
    std::map<std::string, std::string> files;
  };

  explicit SimpleClassDevice(Config config);

  // Schedules the device's arrival on the bus after the re-enumeration delay.
  void EnterSimpleClass(ReturnHandler on_return);
  // Pulls the device off the bus as a cable pull would.
  void Unplug();
  bool attached() const;

  void SetFaults(const SimpleClassFaults& faults);
  std::vector<SimpleClassTranscriptEntry> Transcript() const;
  void ClearTranscript();
  // The firmware bytes received so far (chunks as sent, padding included).
  std::vector<uint8_t> ReceivedData() const;
  int chunks_received() const;

  UsbDeviceIdentity Identity() const override;
  int ClaimInterface(int interface_number) override;
  int ReleaseInterface(int interface_number) override;
  int ControlTransfer(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                      uint8_t* data, uint16_t length, unsigned timeout_ms) override;
  int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred,
                   unsigned timeout_ms) override;
  void OnTimeAdvanced(uint64_t now_ms) override;

 private:
  struct Download {
    bool active = false;
    std::string path;
    std::string contents;
    uint8_t status = 0;
    uint32_t size = 0;  // 0 until the file is ready
    uint64_t ready_at_ms = 0;
    size_t sent = 0;
  };

  int Stall(unsigned timeout_ms, uint64_t* waited_ms);
  void Leave(bool unplugged);
  void Record(SimpleClassTranscriptEntry entry);
  int HandleUploadRecordSet(const uint8_t* data, uint16_t length);
  int HandleUploadRecordGet(uint8_t* data, uint16_t length);
  // Whether the received image passes the camera's digest check (always,
  // unless the check is on).
  bool ImageDigestOkLocked() const;
  int HandleDownloadRecordSet(const uint8_t* data, uint16_t length);
  int HandleDownloadRecordGet(uint8_t* data, uint16_t length);
  int Reply(const std::vector<uint8_t>& record, uint8_t* data) const;

  const Config config_;
  mutable std::mutex mutex_;
  SimpleClassFaults faults_;
  ReturnHandler on_return_;
  UsbBus::DeviceId bus_id_ = 0;
  bool on_bus_ = false;
  bool left_ = false;
  std::vector<SimpleClassTranscriptEntry> transcript_;
  // upload
  bool upload_started_ = false;
  uint32_t upload_size_ = 0;
  std::string upload_name_;
  std::vector<uint8_t> received_;
  int chunks_ = 0;
  // download
  Download download_;
};

}  // namespace sim
