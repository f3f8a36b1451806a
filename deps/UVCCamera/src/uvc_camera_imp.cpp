// The libusb side of camera control: the hot-plug watcher, the simple class,
// the firmware upload and the log download.

#include "uvc_camera_imp.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <utility>
#include <vector>

#include "llog/llog.h"
#include "llog/string_printf.h"
#include "platform_usb/usb.h"
#include "uvc_camera_usb_jobs.h"

namespace {

// Simple-class device: interface, endpoints and the vendor requests.
constexpr int kUjScInterface = 0;
constexpr unsigned char kUjScFirmwareEndpoint = 0x01;
constexpr unsigned char kUjScLogEndpoint = 0x82;
constexpr uint8_t kUjScOutRequestType = 0x41;
constexpr uint8_t kUjScInRequestType = 0xC1;
constexpr uint8_t kUjScSetRequest = 0x01;
constexpr uint8_t kUjScGetRequest = 0x81;
constexpr uint16_t kUjScSwitchBackValue = 2;
constexpr uint16_t kUjScUploadValue = 4;
constexpr uint16_t kUjScDownloadValue = 5;
constexpr size_t kUjScUploadRecordSize = 137;
constexpr size_t kUjScDownloadRecordSize = 225;
constexpr size_t kUjScStatusOffset = 8;
constexpr size_t kUjScNameOffset = 9;

constexpr uint16_t kUjScNewVendorId = 0x2E1A;
constexpr uint16_t kUjScNewProductId = 0x4C07;
constexpr uint16_t kUjScOldVendorId = 0x4255;
constexpr uint16_t kUjScOldProductId = 0x1234;

// Upload timing.
constexpr int kUjUpFindAttempts = 30;
constexpr unsigned kUjUpFindPauseMs = 5000;
constexpr int kUjUpClaimAttempts = 11;
constexpr unsigned kUjUpClaimPauseMs = 1000;
constexpr uint32_t kUjUpChunkSize = 0x80000;
constexpr unsigned kUjUpChunkTimeoutMs = 60000;
constexpr unsigned kUjUpControlTimeoutMs = 10000;
constexpr int kUjUpReturnPasses = 61;
constexpr unsigned kUjUpReturnPauseMs = 5000;

// Download timing. The camera may take a while to prepare a file, but every
// wait has an end: about a minute for the size to appear, ten seconds for
// each control request and bulk read.
constexpr int kUjDlOpenAttempts = 20;
constexpr unsigned kUjDlOpenPauseMs = 2000;
constexpr unsigned kUjDlPollPauseMs = 300;
constexpr int kUjDlPollLimit = 200;
constexpr unsigned kUjDlTransferTimeoutMs = 10000;
constexpr size_t kUjDlReceiveBufferSize = 0x400000;
constexpr uint8_t kUjDlStatusFailed = 0x70;
constexpr uint8_t kUjDlStatusUnreadable = 0x71;

struct UjCameraLogFile {
  const char* camera_path;
  const char* local_name;
};
constexpr UjCameraLogFile kUjCameraLogFiles[] = {
    {"A:\\AFLOG\\factory\\COMMON.txt", "COMMON.txt"},
    {"A:\\AFLOG\\factory\\STAT.txt", "STAT.txt"},
    {"A:\\AFLOG\\factory\\FOCUS.txt", "FOCUS.txt"},
};

const uint16_t kUjWatchedProducts[] = {0x00C2, 0x4C01, 0x4C03, 0x4C04, 0x4C05, 0x4C06};
constexpr uint16_t kUjWatchedVendor = 0x2E1A;

const char* UjErrorText(int code) {
  const char* name = pusb::ErrorName(code);
  return name != nullptr ? name : "null";
}

std::string UjHexId(unsigned value) { return crv::StringPrintf("%x", value); }

void UjPutLe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t UjGetLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Routes libusb's own messages into the log.
void libusbLog(pusb::Context* ctx, int level, const char* message) {
  int our_level;
  switch (level) {
    case pusb::kLogError:
      our_level = crv::kError;
      break;
    case pusb::kLogWarning:
      our_level = crv::kWarning;
      break;
    case pusb::kLogInfo:
    case pusb::kLogDebug:
      our_level = crv::kInfo;
      break;
    default:
      return;
  }
  crv::LLogMessage line(crv::LLogBaseName(__FILE__), "libusbLog", __LINE__, our_level);
  line << "[ctx: ";
  if (ctx != nullptr) {
    line << static_cast<const void*>(ctx);
  } else {
    line << "null";
  }
  line << "]: " << (message != nullptr ? message : "null");
}

void UjConfigureUsbLog(pusb::Context* ctx) {
  pusb::SetDebug(ctx, pusb::kLogDebug);
  pusb::SetLogCb(ctx, libusbLog, pusb::kLogCbGlobal);
}

int UjSendSwitchBack(pusb::DeviceHandle* handle, unsigned timeout_ms) {
  unsigned char zero = 0;
  return pusb::ControlTransfer(handle, kUjScOutRequestType, kUjScSetRequest, kUjScSwitchBackValue, 0,
                               &zero, 1, timeout_ms);
}

bool UjPortPathMatches(pusb::Device* device, const uvc::usbjobs::UsbLocation& location) {
  if (pusb::GetBusNumber(device) != location.bus_number) return false;
  uint8_t ports[8] = {};
  const int n = pusb::GetPortNumbers(device, ports, 8);
  if (n < 0) return false;
  return std::vector<uint8_t>(ports, ports + n) == location.port_path;
}

// Opens the simple-class device of the camera at `location`, or the first one
// with the ids when the location is unknown.
pusb::DeviceHandle* UjOpenSimpleClassDevice(pusb::Context* ctx, uint16_t vendor_id,
                                          uint16_t product_id,
                                          const uvc::usbjobs::UsbLocation& location) {
  if (!location.known) return pusb::OpenDeviceWithVidPid(ctx, vendor_id, product_id);
  pusb::Device** list = nullptr;
  const ssize_t count = pusb::GetDeviceList(ctx, &list);
  if (count < 0) return nullptr;
  pusb::DeviceHandle* handle = nullptr;
  for (ssize_t i = 0; i < count && handle == nullptr; ++i) {
    pusb::DeviceDescriptor d;
    if (pusb::GetDeviceDescriptor(list[i], &d) != pusb::kSuccess) continue;
    if (d.idVendor != vendor_id || d.idProduct != product_id) continue;
    if (!UjPortPathMatches(list[i], location)) continue;
    if (pusb::Open(list[i], &handle) != pusb::kSuccess) handle = nullptr;
  }
  pusb::FreeDeviceList(list, 1);
  return handle;
}

// The libusb state of one upload, freed on every way out.
class UjUpgradeSession {
 public:
  explicit UjUpgradeSession(FirmwareUpgradeCallback& callback) : callback_(callback) {}
  ~UjUpgradeSession() { Close(); }

  void Report(int64_t progress, FirmwareUpgradeStatus status) {
    if (callback_) callback_(progress, status);
  }

  // Ends the upgrade in failure. The camera stays where the failure left
  // it: a camera still in the simple class is not sent back.
  bool Fail(int64_t progress) {
    Close();
    Report(progress, kUpgradeFailed);
    return false;
  }

  void Close() {
    if (handle_ != nullptr) {
      if (claimed_) pusb::ReleaseInterface(handle_, kUjScInterface);
      pusb::Close(handle_);
    }
    handle_ = nullptr;
    claimed_ = false;
    if (ctx_ != nullptr) pusb::Exit(ctx_);
    ctx_ = nullptr;
  }

  pusb::Context* ctx_ = nullptr;
  pusb::DeviceHandle* handle_ = nullptr;
  bool claimed_ = false;

 private:
  FirmwareUpgradeCallback& callback_;
};

// Reads the firmware file into a zero-padded image of whole chunks. The size
// is checked before anything is allocated.
bool UjLoadFirmwareImage(const std::string& path, std::vector<unsigned char>& image,
                       uint32_t& file_size) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file.is_open()) {
    LLOGE << "open file failed: " << path;
    return false;
  }
  const std::streamoff end = file.tellg();
  if (end < 0 || static_cast<uint64_t>(end) > uvc::usbjobs::kMaxFirmwareFileSize) {
    LLOGE << "firmware file size not supported: " << static_cast<long long>(end);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(end);
  const uint64_t padded = (size + kUjUpChunkSize - 1) / kUjUpChunkSize * kUjUpChunkSize;
  try {
    image.assign(static_cast<size_t>(padded), 0);
  } catch (const std::bad_alloc&) {
    LLOGE << "no memory for a firmware image of " << padded << " bytes";
    return false;
  }
  file.seekg(0);
  if (size != 0 && !file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size))) {
    LLOGE << "read firmware file failed: " << path;
    return false;
  }
  file_size = static_cast<uint32_t>(size);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Jobs

namespace uvc {
namespace usbjobs {

UsbLocation LocationFromId(uint32_t location_id) {
  UsbLocation location;
  if (location_id == 0 || location_id == 0xFFFFFFFFu) return location;
  location.bus_number = static_cast<uint8_t>(location_id >> 24);
  for (int shift = 20; shift >= 0; shift -= 4) {
    const uint8_t port = static_cast<uint8_t>((location_id >> shift) & 0xF);
    if (port == 0) break;
    location.port_path.push_back(port);
  }
  location.known = location.bus_number != 0 && !location.port_path.empty();
  return location;
}

std::timed_mutex& SimpleClassJobMutex() {
  static std::timed_mutex mutex;
  return mutex;
}

std::string FirmwareTargetName(uint16_t product_id) {
  switch (product_id) {
    case 0x00C2:
    case 0x4C01:
      return "a:\\CorvanaRurEvaFW.bin";
    case 0x4C03:
      return "a:\\CorvanaVEYRA2CFW_HOST.bin";
    case 0x4C04:
      return "a:\\CorvanaVEYRA2FW_GIMBAL.bin";
    case 0x4C05:
      return "a:\\CorvanaVEYRA2CPROFW_HOST.bin";
    case 0x4C06:
      return "a:\\CorvanaVEYRA2PROFW_GIMBAL.bin";
    default:
      return std::string();
  }
}

bool ProbeCameraListOnce(const DeviceInfo& before) {
  std::vector<UVCCameraInfo> cameras;
  bool has_virtual_camera = false;
  uvc::GetUVCCameraList(cameras, has_virtual_camera);
  for (const auto& camera : cameras) {
    uvc::UVCCameraExtendController controller(camera);
    DeviceInfo now;
    if (!controller.GetDeviceInfo(now)) {
      LLOGV << "GetDeviceInfo failed for camera:" << camera.name;
      continue;
    }
    LLOGV << "find uuid: " << now.uuid << ", pre uuid: " << before.uuid;
    if (now.uuid != before.uuid) continue;
    LLOGV << "find firmware: " << now.firmware_version
          << ", pre firmware: " << before.firmware_version;
    if (now.firmware_version != before.firmware_version) {
      LLOGI << "Switch to UVC mode is ok, firmware version changed";
      return true;
    }
    DeviceStatus status;
    if (!controller.GetDeviceStatus(status)) {
      LLOGW << "GetDeviceStatus failed";
    } else if (status.upgrading) {
      LLOGV << "target camera still in firmware upgrading, wait next round";
    }
  }
  return false;
}

bool RunFirmwareUpgrade(const DeviceInfo& info, uint16_t product_id, uint64_t file_size,
                        const std::string& file_path, FirmwareUpgradeCallback& callback,
                        const UsbLocation& location, const CameraReturnProbe& probe) {
  (void)file_size;  // the image is sized from the file itself, checked before allocation
  UjUpgradeSession s(callback);
  int rc = pusb::Init(&s.ctx_);
  if (rc != pusb::kSuccess) {
    s.ctx_ = nullptr;
    LLOGV << "failed init usb context:" << UjErrorText(rc);
    return s.Fail(0);
  }
  UjConfigureUsbLog(s.ctx_);

  const bool use_new = uvc::UseNewSimpleClassUsbId(product_id, info.firmware_version);
  const uint16_t vid = use_new ? kUjScNewVendorId : kUjScOldVendorId;
  const uint16_t pid = use_new ? kUjScNewProductId : kUjScOldProductId;
  LLOGI << "simple class usb id: " << UjHexId(vid) << ":" << UjHexId(pid)
        << ", firmware: " << info.firmware_version << ", use_new_usb_id: " << use_new;

  for (int attempt = 0; attempt < kUjUpFindAttempts && s.handle_ == nullptr; ++attempt) {
    if (s.ctx_ != nullptr) pusb::Exit(s.ctx_);
    s.ctx_ = nullptr;
    rc = pusb::Init(&s.ctx_);
    if (rc != pusb::kSuccess) {
      s.ctx_ = nullptr;
      LLOGV << "failed init usb context:" << UjErrorText(rc);
      pusb::Pause(kUjUpFindPauseMs);
      continue;
    }
    UjConfigureUsbLog(s.ctx_);
    pusb::Pause(kUjUpFindPauseMs);
    LLOGI << "switch simple class mode is running";
    s.handle_ = UjOpenSimpleClassDevice(s.ctx_, vid, pid, location);
  }
  if (s.handle_ == nullptr) {
    LLOGE << "failed open device " << vid << ":" << pid;
    return s.Fail(0);
  }

  LLOGI << "switch to simple class mode successfully";
  for (int attempt = 1; !s.claimed_; ++attempt) {
    rc = pusb::ClaimInterface(s.handle_, kUjScInterface);
    if (rc == pusb::kSuccess) {
      s.claimed_ = true;
      break;
    }
    LLOGE << "libusb_claim_interface failed: " << UjErrorText(rc);
    if (attempt >= kUjUpClaimAttempts) return s.Fail(0);
    pusb::Pause(kUjUpClaimPauseMs);
  }

  s.Report(0, kUpgradeUploading);

  std::vector<unsigned char> image;
  uint32_t size = 0;
  if (!UjLoadFirmwareImage(file_path, image, size)) return s.Fail(0);

  const std::string target = FirmwareTargetName(product_id);
  if (target.empty()) {
    LLOGE << "err : pid " << product_id;
    return s.Fail(0);
  }
  LLOGI << "Firmware file name : " << target << "; pid : " << product_id;

  unsigned char record[kUjScUploadRecordSize] = {};
  UjPutLe32(record, size);
  record[kUjScStatusOffset] = 1;
  std::memcpy(record + kUjScNameOffset, target.data(), std::min<size_t>(target.size(), 127));
  rc = pusb::ControlTransfer(s.handle_, kUjScOutRequestType, kUjScSetRequest, kUjScUploadValue, 0, record,
                             sizeof(record), kUjUpControlTimeoutMs);
  if (rc < 1) {
    LLOGE << "set upload status failed, error:" << UjErrorText(rc);
    return s.Fail(0);
  }

  pusb::Pause(1000);
  LLOGI << "start upload Firmware file name : " << target << "; pid : " << product_id;
  uint64_t sent = 0;
  const uint64_t total = image.size();
  for (uint32_t index = 0; sent < total; ++index) {
    int moved = 0;
    rc = pusb::BulkTransfer(s.handle_, kUjScFirmwareEndpoint, image.data() + sent,
                            static_cast<int>(kUjUpChunkSize), &moved, kUjUpChunkTimeoutMs);
    if (rc < 0 || moved != static_cast<int>(kUjUpChunkSize)) {
      LLOGE << "ERROR: read error:" << UjErrorText(rc < 0 ? rc : 0);
      return s.Fail(static_cast<int64_t>(sent * 100 / total));
    }
    pusb::Pause(1);
    sent += kUjUpChunkSize;
    LLOGI << "update firmware data, index: " << index << "; upload_size : " << kUjUpChunkSize
          << "; total_update_size: " << sent;
    s.Report(static_cast<int64_t>(sent * 100 / total), kUpgradeUploading);
  }

  pusb::Pause(1000);
  LLOGI << "end upload Firmware file name : " << target << "; pid : " << product_id;

  // A reply too short to hold the status byte counts as no acceptance.
  std::memset(record, 0, sizeof(record));
  rc = pusb::ControlTransfer(s.handle_, kUjScInRequestType, kUjScGetRequest, kUjScUploadValue, 0, record,
                             sizeof(record), kUjUpControlTimeoutMs);
  if (rc <= static_cast<int>(kUjScStatusOffset) || record[kUjScStatusOffset] != 2) return s.Fail(100);
  LLOGI << "check upload Firmware file name : " << target << "; pid : " << product_id;
  s.Report(100, kUpgradeUploaded);

  rc = UjSendSwitchBack(s.handle_, kUjUpControlTimeoutMs);
  if (rc < 0) {
    LLOGE << "USB mode switch control transfer failed: " << UjErrorText(rc);
    return s.Fail(100);
  }
  LLOGI << "switch to uvc mode!";
  s.Report(100, kUpgradeRestarting);

  bool back = false;
  for (int pass = 0; pass < kUjUpReturnPasses && !back; ++pass) {
    pusb::Pause(kUjUpReturnPauseMs);
    back = probe && probe(info);
  }
  if (!back) {
    LLOGE << "Detect upgrade camera timeout";
    return s.Fail(100);
  }
  s.Close();
  s.Report(100, kUpgradeSucceeded);
  return true;
}

namespace {

// Fetches one file; false when it did not arrive whole. The file is received
// under a temporary name and renamed into place only once it is complete, so
// a cut-short download never passes for a whole log.
bool DownloadFileFromCamera(pusb::DeviceHandle* handle, const std::string& camera_path,
                            const std::string& local_path) {
  // A file of this name from an earlier download would pass for this one if
  // this one failed: it goes first.
  if (::unlink(local_path.c_str()) != 0 && errno != ENOENT) {
    LLOGE << "cannot remove the earlier file " << local_path << ": " << std::strerror(errno);
    return false;
  }
  const std::string partial_path = local_path + ".part";
  const int fd = ::open(partial_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        0644);
  std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (out == nullptr) {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(partial_path.c_str());
    }
    LLOGE << "out file open failed, error:" << local_path;
    return false;
  }
  struct PartialFile {
    std::FILE*& f;
    const std::string& path;
    bool keep = false;
    ~PartialFile() {
      if (f != nullptr) std::fclose(f);
      if (!keep) std::remove(path.c_str());
    }
  } partial{out, partial_path};

  unsigned char record[kUjScDownloadRecordSize] = {};
  record[kUjScStatusOffset] = 1;
  std::memcpy(record + kUjScNameOffset, camera_path.data(), std::min<size_t>(camera_path.size(), 215));
  int rc = pusb::ControlTransfer(handle, kUjScOutRequestType, kUjScSetRequest, kUjScDownloadValue, 0,
                                 record, sizeof(record), kUjDlTransferTimeoutMs);
  if (rc < 0) {
    LLOGE << "set download status failed, error:" << UjErrorText(rc);
    return false;
  }

  uint32_t size = 0;
  for (int poll = 0; size == 0; ++poll) {
    if (poll >= kUjDlPollLimit) {
      LLOGE << "download status wait timed out: " << camera_path;
      return false;
    }
    std::memset(record, 0, sizeof(record));
    rc = pusb::ControlTransfer(handle, kUjScInRequestType, kUjScGetRequest, kUjScDownloadValue, 0,
                               record, sizeof(record), kUjDlTransferTimeoutMs);
    if (rc < 0) {
      LLOGE << "get download status failed, error:" << UjErrorText(rc);
      return false;
    }
    // Fields past a short reply are not there to read.
    const uint8_t status = rc > static_cast<int>(kUjScStatusOffset) ? record[kUjScStatusOffset] : 0;
    if (status == kUjDlStatusFailed) {
      LLOGE << "failed to download file";
      return false;
    }
    if (status == kUjDlStatusUnreadable) {
      LLOGE << "failed to read file";
      return false;
    }
    pusb::Pause(kUjDlPollPauseMs);
    if (rc >= 4) size = UjGetLe32(record);
  }

  std::vector<unsigned char> buffer(kUjDlReceiveBufferSize);
  uint32_t received = 0;
  while (received < size) {
    int moved = 0;
    rc = pusb::BulkTransfer(handle, kUjScLogEndpoint, buffer.data(), static_cast<int>(buffer.size()),
                            &moved, kUjDlTransferTimeoutMs);
    if (rc < 0 || moved <= 0) {
      LLOGE << "set download status failed, error:" << UjErrorText(rc < 0 ? rc : pusb::kErrorIo);
      return false;
    }
    const uint32_t keep = std::min<uint32_t>(static_cast<uint32_t>(moved), size - received);
    if (std::fwrite(buffer.data(), 1, keep, out) != keep) {
      LLOGE << "write local file failed: " << local_path;
      return false;
    }
    received += keep;
  }
  const bool written = std::fflush(out) == 0 && fsync(fileno(out)) == 0;
  const bool closed = std::fclose(out) == 0;
  out = nullptr;
  if (!written || !closed || std::rename(partial_path.c_str(), local_path.c_str()) != 0) {
    LLOGE << "write local file failed: " << local_path;
    return false;
  }
  partial.keep = true;

  std::memset(record, 0, sizeof(record));
  rc = pusb::ControlTransfer(handle, kUjScInRequestType, kUjScGetRequest, kUjScDownloadValue, 0, record,
                             sizeof(record), kUjDlTransferTimeoutMs);
  if (rc < 0) {
    LLOGE << "set download status failed, error:" << UjErrorText(rc);
    return true;  // the file itself is complete
  }
  const uint8_t final_status = rc > static_cast<int>(kUjScStatusOffset) ? record[kUjScStatusOffset] : 0;
  if (final_status != 0 && final_status != 2) {
    std::memset(record, 0, sizeof(record));
    rc = pusb::ControlTransfer(handle, kUjScOutRequestType, kUjScSetRequest, kUjScDownloadValue, 0,
                               record, sizeof(record), kUjDlTransferTimeoutMs);
    if (rc < 0) LLOGE << "set download status failed, error:" << UjErrorText(rc);
  }
  return true;
}

std::string UjJoinLocalPath(const std::string& folder, const char* name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

int DownloadLogFiles(pusb::Context*& context, pusb::DeviceHandle*& handle, uint16_t vendor_id,
                     uint16_t product_id, const std::string& folder) {
  if (context == nullptr) {
    pusb::Context* created = nullptr;
    const int rc = pusb::Init(&created);
    if (rc != pusb::kSuccess) {
      LLOGE << "failed init usb context:" << UjErrorText(rc);
      return -1;
    }
    context = created;
  }
  for (int attempt = 0; handle == nullptr && attempt < kUjDlOpenAttempts; ++attempt) {
    pusb::Pause(kUjDlOpenPauseMs);
    handle = pusb::OpenDeviceWithVidPid(context, vendor_id, product_id);
  }
  if (handle == nullptr) {
    LLOGE << "failed open device " << vendor_id << ":" << product_id;
    return -1;
  }
  pusb::ClaimInterface(handle, kUjScInterface);
  int failed = 0;
  for (const auto& file : kUjCameraLogFiles) {
    if (!DownloadFileFromCamera(handle, file.camera_path, UjJoinLocalPath(folder, file.local_name))) {
      ++failed;
    }
  }
  if (failed != 0) {
    LLOGE << "log download incomplete, files failed: " << failed;
    return -1;
  }
  return 0;
}

void LeaveSimpleClass(pusb::Context*& context, pusb::DeviceHandle*& handle) {
  if (handle != nullptr) {
    UjSendSwitchBack(handle, kUjUpControlTimeoutMs);
    pusb::Close(handle);
    handle = nullptr;
  }
  if (context != nullptr) {
    pusb::Exit(context);
    context = nullptr;
  }
}

}  // namespace usbjobs
}  // namespace uvc

// ---------------------------------------------------------------------------
// Extension controller: simple class, log download and default bodies

UVCCameraExtendControllerImp::~UVCCameraExtendControllerImp() {
  uvc::usbjobs::LeaveSimpleClass(usb_context_, usb_handle_);
}

void UVCCameraExtendControllerImp::GetSimpleClassUsbId(uint16_t& vendor_id, uint16_t& product_id) {
  if (firmware_version_.empty()) {
    DeviceInfo info;
    if (GetDeviceInfo(info)) firmware_version_ = info.firmware_version;
  }
  const uint16_t camera_pid = GetPID();
  if (uvc::UseNewSimpleClassUsbId(camera_pid, firmware_version_)) {
    vendor_id = kUjScNewVendorId;
    product_id = kUjScNewProductId;
  } else {
    vendor_id = kUjScOldVendorId;
    product_id = kUjScOldProductId;
  }
  LLOGI << "simple class usb id: " << UjHexId(vendor_id) << ":" << UjHexId(product_id)
        << ", camera pid: " << UjHexId(camera_pid) << ", firmware: " << firmware_version_;
}

bool UVCCameraExtendControllerImp::EnableSimpleClassMode(bool enable) {
  if (enable) return SwitchSimpleClass();
  uvc::usbjobs::LeaveSimpleClass(usb_context_, usb_handle_);
  return true;
}

bool UVCCameraExtendControllerImp::ReturnToVideoClass() {
  if (usb_handle_ == nullptr) {
    // The ids of the camera's other class follow the firmware version read
    // while it was a video device.
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    GetSimpleClassUsbId(vendor_id, product_id);
    if (usb_context_ == nullptr) {
      pusb::Context* created = nullptr;
      if (pusb::Init(&created) != pusb::kSuccess) {
        LLOGE << "failed init usb context";
        return false;
      }
      usb_context_ = created;
    }
    for (int attempt = 0; usb_handle_ == nullptr && attempt < kUjDlOpenAttempts; ++attempt) {
      pusb::Pause(kUjDlOpenPauseMs);
      usb_handle_ = pusb::OpenDeviceWithVidPid(usb_context_, vendor_id, product_id);
    }
    if (usb_handle_ == nullptr) {
      LLOGE << "failed open device " << vendor_id << ":" << product_id << " to switch the camera back";
      uvc::usbjobs::LeaveSimpleClass(usb_context_, usb_handle_);
      return false;
    }
  }
  uvc::usbjobs::LeaveSimpleClass(usb_context_, usb_handle_);
  return true;
}

int UVCCameraExtendControllerImp::DownLoadLogFile(const std::string& folder) {
  std::unique_lock<std::timed_mutex> job(uvc::usbjobs::SimpleClassJobMutex(), std::try_to_lock);
  if (!job.owns_lock()) {
    LLOGE << "another simple-class job is running";
    return -1;
  }
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  GetSimpleClassUsbId(vendor_id, product_id);
  return uvc::usbjobs::DownloadLogFiles(usb_context_, usb_handle_,
                                        vendor_id, product_id, folder);
}

bool UVCCameraExtendControllerImp::FirmwareUpgrade(const DeviceInfo& info, uint16_t product_id,
                                                   uint64_t file_size, const std::string& file_path,
                                                   FirmwareUpgradeCallback& callback) {
  std::unique_lock<std::timed_mutex> job(uvc::usbjobs::SimpleClassJobMutex(), std::try_to_lock);
  if (!job.owns_lock()) {
    LLOGE << "another simple-class job is running";
    if (callback) callback(0, kUpgradeFailed);
    return false;
  }
  return uvc::usbjobs::RunFirmwareUpgrade(info, product_id, file_size, file_path, callback,
                                          uvc::usbjobs::UsbLocation(),
                                          uvc::usbjobs::ProbeCameraListOnce);
}

bool UVCCameraExtendControllerImp::RunDataCheck(int8_t& result) {
  (void)result;
  LLOGE << "you should implement before use";
  return false;
}

std::string UVCCameraExtendControllerImp::TakePhoto(const std::string&, const std::string&) {
  return std::string();
}
bool UVCCameraExtendControllerImp::GetDeviceStatus(DeviceStatus&) { return false; }
bool UVCCameraExtendControllerImp::SetSerialNumber(const std::string&) { return false; }
bool UVCCameraExtendControllerImp::StartAgingTest(std::function<void()>) { return false; }
bool UVCCameraExtendControllerImp::StopAgingTest() { return false; }
bool UVCCameraExtendControllerImp::StartPTZAgingTest(bool&, MotorStatus&, bool&, bool, uint32_t) {
  return false;
}
bool UVCCameraExtendControllerImp::StopPTZAgingTest() { return false; }
bool UVCCameraExtendControllerImp::SwitchPhotoMode(bool&) { return false; }
bool UVCCameraExtendControllerImp::SwitchUVCMode(const std::string&) { return false; }
bool UVCCameraExtendControllerImp::SetData(int, unsigned char*, int, int) { return false; }
bool UVCCameraExtendControllerImp::StartAudioRecord(const std::string&) { return false; }
bool UVCCameraExtendControllerImp::StopAudioRecord() { return false; }
bool UVCCameraExtendControllerImp::ExecInMachineScript() { return false; }
bool UVCCameraExtendControllerImp::GetScriptExecResult(int32_t&) { return false; }
bool UVCCameraExtendControllerImp::IndicatorLightTest(ColorType) { return false; }
bool UVCCameraExtendControllerImp::StartTouchPadTest() { return false; }
bool UVCCameraExtendControllerImp::GetTouchPadTestResult(int32_t&) { return false; }
bool UVCCameraExtendControllerImp::StartUSBSpeedTest(int32_t, std::function<void(int64_t, bool)>) {
  return true;
}
bool UVCCameraExtendControllerImp::StopUSBSpeedTest(int64_t& speed) {
  speed = 0;
  return true;
}
bool UVCCameraExtendControllerImp::SetCalibrationMode(CalibrationMode) { return false; }
bool UVCCameraExtendControllerImp::GetCalibrationStatus(CalibrationMode&, CalibrationStatus&) {
  return false;
}
bool UVCCameraExtendControllerImp::ClearUUID() { return false; }

// ---------------------------------------------------------------------------
// Hot-plug watcher

namespace {

int usb_hot_event_callback(pusb::Context* ctx, pusb::Device* device, int event, void* user_data) {
  (void)ctx;
  pusb::DeviceDescriptor descriptor;
  const int rc = pusb::GetDeviceDescriptor(device, &descriptor);
  if (rc != pusb::kSuccess) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), "usb_hot_event_callback", __LINE__, crv::kError)
        << "fail to get device descriptor: " << rc << ", " << UjErrorText(rc);
    return 0;
  }
  const bool watched =
      descriptor.idVendor == kUjWatchedVendor &&
      std::find(std::begin(kUjWatchedProducts), std::end(kUjWatchedProducts), descriptor.idProduct) !=
          std::end(kUjWatchedProducts);
  if (watched && user_data != nullptr) {
    static_cast<UVCCameraDeviceWatcherImp*>(user_data)->ProcessEvent(event, std::string());
  }
  return 0;
}

}  // namespace

UVCCameraDeviceWatcherImp::~UVCCameraDeviceWatcherImp() { StopWatch(); }

bool UVCCameraDeviceWatcherImp::StartWatch(DeviceWatcherCallback callback) {
  if (running_.load() || event_thread_.joinable()) {
    LLOGE << "already watching";
    return false;
  }
  int rc = pusb::Init(&context_);
  if (rc != pusb::kSuccess) {
    context_ = nullptr;
    LLOGE << "fail to init: " << rc << ", " << UjErrorText(rc);
    return false;
  }
  if (pusb::HasCapability(pusb::kCapHasHotplug) == 0) {
    LLOGW << "hot plug capability are not supported on this platform:";
    pusb::Exit(context_);
    context_ = nullptr;
    return false;
  }
  rc = pusb::HotplugRegisterCallback(context_, pusb::kHotplugDeviceArrived, 0, pusb::kHotplugMatchAny,
                                     pusb::kHotplugMatchAny, pusb::kHotplugMatchAny,
                                     usb_hot_event_callback, this, &arrived_handle_);
  if (rc != pusb::kSuccess) {
    LLOGE << "Error to register usb arrived callback";
    pusb::Exit(context_);
    context_ = nullptr;
    return false;
  }
  rc = pusb::HotplugRegisterCallback(context_, pusb::kHotplugDeviceLeft, 0, pusb::kHotplugMatchAny,
                                     pusb::kHotplugMatchAny, pusb::kHotplugMatchAny,
                                     usb_hot_event_callback, this, &left_handle_);
  if (rc != pusb::kSuccess) {
    LLOGE << "Error to register usb left callback";
    pusb::Exit(context_);
    context_ = nullptr;
    return false;
  }
  callback_ = std::move(callback);
  running_ = true;
  event_thread_ = std::thread([this] { EventLoop(); });
  return true;
}

void UVCCameraDeviceWatcherImp::EventLoop() {
  pthread_setname_np(pthread_self(), "usb-hotplug");
  while (running_.load()) {
    timeval tv{0, 100000};
    pusb::HandleEventsTimeoutCompleted(context_, &tv, nullptr);
    std::unique_lock<std::mutex> lock(wake_mutex_);
    wake_cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !running_.load(); });
  }
}

void UVCCameraDeviceWatcherImp::StopWatch() {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    running_ = false;
  }
  wake_cv_.notify_all();
  if (event_thread_.joinable()) event_thread_.join();
  if (context_ != nullptr) {
    pusb::HotplugDeregisterCallback(context_, arrived_handle_);
    pusb::HotplugDeregisterCallback(context_, left_handle_);
    pusb::Exit(context_);
    context_ = nullptr;
  }
  callback_ = nullptr;
}

void UVCCameraDeviceWatcherImp::ProcessEvent(int event, const std::string& text) {
  if (!callback_) return;
  switch (event) {
    case pusb::kHotplugDeviceArrived:
      callback_(kDeviceArrived, text);
      break;
    case pusb::kHotplugDeviceLeft:
      callback_(kDeviceLeft, text);
      break;
    default:
      crv::LLogMessage(crv::LLogBaseName(__FILE__), "ProcessEvent", __LINE__, crv::kInfo)
          << "Error: unsupported hot plug events";
      break;
  }
}
