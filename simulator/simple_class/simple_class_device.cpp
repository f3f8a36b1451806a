#include "simple_class_device.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {
namespace {

uint32_t ScReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void ScWriteLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A NUL-terminated text inside a fixed field; an unterminated field is cut at
// its end.
std::string ScFieldText(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

SimpleClassDevice::SimpleClassDevice(Config config) : config_(std::move(config)) {}

void SimpleClassDevice::EnterSimpleClass(ReturnHandler on_return) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    on_return_ = std::move(on_return);
    left_ = false;
    upload_started_ = false;
    upload_size_ = 0;
    upload_name_.clear();
    received_.clear();
    chunks_ = 0;
    download_ = Download{};
  }
  std::weak_ptr<SimpleClassDevice> weak = weak_from_this();
  UsbBus::Instance().Schedule(config_.enumerate_delay_ms, [weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->left_ || self->on_bus_) return;
      self->on_bus_ = true;
    }
    const UsbBus::DeviceId id =
        UsbBus::Instance().Attach(self, self->config_.bus_number, self->config_.port_path);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->bus_id_ = id;
  });
}

void SimpleClassDevice::Unplug() { Leave(true); }

bool SimpleClassDevice::attached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_bus_;
}

void SimpleClassDevice::Leave(bool unplugged) {
  UsbBus::DeviceId id;
  ReturnHandler handler;
  SimpleClassReturn info;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (left_) return;
    left_ = true;
    id = on_bus_ ? bus_id_ : 0;
    on_bus_ = false;
    handler = std::move(on_return_);
    on_return_ = nullptr;
    info.unplugged = unplugged;
    info.target_name = upload_name_;
    info.accepted = !unplugged && upload_started_ && !faults_.reject_image &&
                    received_.size() >= upload_size_ && ImageDigestOkLocked();
    if (info.accepted) {
      info.image.assign(received_.begin(), received_.begin() + upload_size_);
    }
  }
  if (id != 0) UsbBus::Instance().Detach(id);
  if (handler) handler(info);
}

void SimpleClassDevice::SetFaults(const SimpleClassFaults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

std::vector<SimpleClassTranscriptEntry> SimpleClassDevice::Transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_;
}

void SimpleClassDevice::ClearTranscript() {
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.clear();
}

std::vector<uint8_t> SimpleClassDevice::ReceivedData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

int SimpleClassDevice::chunks_received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return chunks_;
}

UsbDeviceIdentity SimpleClassDevice::Identity() const {
  UsbDeviceIdentity id;
  id.vendor_id = config_.vendor_id;
  id.product_id = config_.product_id;
  id.bcd_device = 0x0100;
  id.device_class = 0xFF;
  return id;
}

void SimpleClassDevice::Record(SimpleClassTranscriptEntry entry) {
  transcript_.push_back(std::move(entry));
}

// A stalled transfer ends at its deadline. One without a deadline would hang
// the host forever; the simulation answers it with an I/O error instead, and
// the transcript shows the missing deadline.
int SimpleClassDevice::Stall(unsigned timeout_ms, uint64_t* waited_ms) {
  if (timeout_ms == 0) return kUsbErrorIo;
  *waited_ms = timeout_ms;
  return kUsbErrorTimeout;
}

int SimpleClassDevice::ClaimInterface(int interface_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  SimpleClassTranscriptEntry e;
  e.kind = SimpleClassTranscriptEntry::kClaim;
  e.interface_number = interface_number;
  if (interface_number != 0) {
    e.result = kUsbErrorNotFound;
  } else if (faults_.claim_failures > 0) {
    --faults_.claim_failures;
    e.result = kUsbErrorBusy;
  } else {
    e.result = kUsbSuccess;
  }
  Record(e);
  return e.result;
}

int SimpleClassDevice::ReleaseInterface(int interface_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  SimpleClassTranscriptEntry e;
  e.kind = SimpleClassTranscriptEntry::kRelease;
  e.interface_number = interface_number;
  e.result = interface_number == 0 ? kUsbSuccess : kUsbErrorNotFound;
  Record(e);
  return e.result;
}

int SimpleClassDevice::ControlTransfer(uint8_t request_type, uint8_t request, uint16_t value,
                                       uint16_t index, uint8_t* data, uint16_t length,
                                       unsigned timeout_ms) {
  SimpleClassTranscriptEntry e;
  e.kind = SimpleClassTranscriptEntry::kControl;
  e.request_type = request_type;
  e.request = request;
  e.value = value;
  e.index = index;
  e.length = length;
  e.timeout_ms = timeout_ms;
  bool switch_back = false;
  uint64_t waited_ms = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool out = request_type == kSimpleClassOutRequestType && request == kSimpleClassSetRequest;
    const bool in = request_type == kSimpleClassInRequestType && request == kSimpleClassGetRequest;
    if (out && data != nullptr) e.data.assign(data, data + length);
    if (index != 0 || (!out && !in)) {
      e.result = kUsbErrorPipe;
    } else if (out && value == kSimpleClassValueSwitchBack) {
      if (faults_.reject_switch_back) {
        e.result = Stall(timeout_ms, &waited_ms);
      } else {
        e.result = faults_.switch_back_ack >= 0 ? faults_.switch_back_ack : length;
        switch_back = true;
      }
    } else if (out && value == kSimpleClassValueUpload) {
      e.result = faults_.fail_upload_record ? kUsbErrorPipe : HandleUploadRecordSet(data, length);
      if (e.result >= 0 && faults_.upload_record_ack >= 0) e.result = faults_.upload_record_ack;
    } else if (in && value == kSimpleClassValueUpload) {
      e.result = faults_.fail_upload_status_read ? kUsbErrorPipe : HandleUploadRecordGet(data, length);
    } else if (out && value == kSimpleClassValueDownload) {
      e.result = HandleDownloadRecordSet(data, length);
      if (e.result >= 0 && faults_.download_record_ack >= 0) e.result = faults_.download_record_ack;
    } else if (in && value == kSimpleClassValueDownload) {
      e.result = HandleDownloadRecordGet(data, length);
    } else {
      e.result = kUsbErrorPipe;
    }
    if (in && e.result > 0) e.data.assign(data, data + e.result);
    Record(e);
  }
  if (waited_ms != 0) UsbBus::Instance().Advance(waited_ms);
  // The device answers the switch-back request, then leaves the bus.
  if (switch_back) Leave(false);
  return e.result;
}

int SimpleClassDevice::HandleUploadRecordSet(const uint8_t* data, uint16_t length) {
  if (data == nullptr || length < kUploadRecordSize) return kUsbErrorPipe;
  if (data[8] != kRecordStatusRequested) return kUsbErrorPipe;
  upload_started_ = true;
  upload_size_ = ScReadLe32(data);
  upload_name_ = ScFieldText(data + 9, 128);
  received_.clear();
  chunks_ = 0;
  return length;
}

int SimpleClassDevice::HandleUploadRecordGet(uint8_t* data, uint16_t length) {
  if (data == nullptr || length < kUploadRecordSize) return kUsbErrorPipe;
  std::vector<uint8_t> record(kUploadRecordSize, 0);
  ScWriteLe32(record.data(), upload_size_);
  uint8_t status = 0;
  if (upload_started_) {
    const bool complete = received_.size() >= upload_size_;
    status = !complete ? kRecordStatusRequested
                       : (faults_.reject_image || !ImageDigestOkLocked() ? kRecordStatusRejected : kRecordStatusDone);
  }
  record[8] = status;
  std::memcpy(record.data() + 9, upload_name_.data(), std::min<size_t>(upload_name_.size(), 127));
  return Reply(record, data);
}

int SimpleClassDevice::HandleDownloadRecordSet(const uint8_t* data, uint16_t length) {
  if (data == nullptr || length < kDownloadRecordSize) return kUsbErrorPipe;
  if (data[8] == 0) {
    download_ = Download{};  // the host clears the record
    return length;
  }
  if (data[8] != kRecordStatusRequested) return kUsbErrorPipe;
  download_ = Download{};
  download_.active = true;
  download_.path = ScFieldText(data + 9, 216);
  download_.status = kRecordStatusRequested;
  auto fault = faults_.file_status.find(download_.path);
  auto file = config_.files.find(download_.path);
  if (fault != faults_.file_status.end()) {
    download_.status = fault->second;
  } else if (file == config_.files.end()) {
    download_.status = kDownloadStatusUnreadable;
  } else {
    download_.contents = file->second;
    download_.ready_at_ms = UsbBus::Instance().NowMs() + config_.file_ready_delay_ms;
  }
  return length;
}

int SimpleClassDevice::HandleDownloadRecordGet(uint8_t* data, uint16_t length) {
  if (data == nullptr || length < kDownloadRecordSize) return kUsbErrorPipe;
  std::vector<uint8_t> record(kDownloadRecordSize, 0);
  ScWriteLe32(record.data(), download_.size);
  record[8] = download_.status;
  std::memcpy(record.data() + 9, download_.path.data(),
              std::min<size_t>(download_.path.size(), 215));
  return Reply(record, data);
}

// Copies a record to the host. A short reply moves only its first bytes; the
// rest of the host's buffer keeps what it held.
int SimpleClassDevice::Reply(const std::vector<uint8_t>& record, uint8_t* data) const {
  size_t n = record.size();
  if (faults_.status_reply_length >= 0) {
    n = std::min(n, static_cast<size_t>(faults_.status_reply_length));
  }
  std::memcpy(data, record.data(), n);
  return static_cast<int>(n);
}

void SimpleClassDevice::OnTimeAdvanced(uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (download_.active && download_.status == kRecordStatusRequested && download_.size == 0 &&
      !download_.contents.empty() && !faults_.never_ready && now_ms >= download_.ready_at_ms) {
    download_.size = static_cast<uint32_t>(download_.contents.size());
    // Bytes past the announced size, as a misbehaving camera might send.
    download_.contents.append(faults_.extra_bytes, '#');
  }
}

int SimpleClassDevice::BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred,
                                    unsigned timeout_ms) {
  SimpleClassTranscriptEntry e;
  e.kind = SimpleClassTranscriptEntry::kBulk;
  e.endpoint = endpoint;
  e.length = length;
  e.timeout_ms = timeout_ms;
  *transferred = 0;
  bool unplug = false;
  uint64_t waited_ms = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (length < 0 || (length > 0 && data == nullptr)) {
      e.result = kUsbErrorInvalidParam;
    } else if (endpoint == kFirmwareEndpoint) {
      if (!upload_started_) {
        e.result = kUsbErrorPipe;
      } else if (chunks_ == faults_.fail_chunk) {
        e.result = kUsbErrorPipe;
      } else {
        received_.insert(received_.end(), data, data + length);
        ++chunks_;
        *transferred = length;
        e.result = kUsbSuccess;
        unplug = chunks_ == faults_.unplug_after_chunks;
      }
    } else if (endpoint == kLogEndpoint) {
      if (faults_.bulk_in_stall || !download_.active || download_.size == 0) {
        e.result = Stall(timeout_ms, &waited_ms);
      } else if (faults_.bulk_in_fail_after >= 0 &&
                 download_.sent >= static_cast<size_t>(faults_.bulk_in_fail_after)) {
        e.result = kUsbErrorPipe;
      } else {
        const size_t left = download_.contents.size() - download_.sent;
        const size_t n = std::min<size_t>(left, static_cast<size_t>(length));
        std::memcpy(data, download_.contents.data() + download_.sent, n);
        download_.sent += n;
        *transferred = static_cast<int>(n);
        if (download_.sent >= download_.size) download_.status = faults_.final_download_status;
        e.result = kUsbSuccess;
      }
    } else {
      e.result = kUsbErrorPipe;
    }
    Record(e);
  }
  if (waited_ms != 0) UsbBus::Instance().Advance(waited_ms);
  if (unplug) Leave(true);
  return e.result;
}

bool SimpleClassDevice::ImageDigestOkLocked() const {
  if (!faults_.check_image_digest) return true;
  auto digest_matches = [this](size_t trailer) {
    if (upload_size_ <= trailer || received_.size() < upload_size_) return false;
    const size_t payload = upload_size_ - trailer;
    uint8_t md5[EVP_MAX_MD_SIZE];
    unsigned int md5_length = 0;
    if (EVP_Digest(received_.data(), payload, md5, &md5_length, EVP_md5(), nullptr) != 1 || md5_length != 16) {
      return false;
    }
    return std::memcmp(md5, received_.data() + payload, 16) == 0;
  };
  return digest_matches(16) || digest_matches(16 + 256);
}

}  // namespace sim
