/*
 * Keeps one device id, found by UID, and routes string property writes and change notifications
 * through it. The id stays 0 until a call needs the device, and returns to 0 when the device drops
 * out of the list or answers with a bad-object or bad-device status; a later call then searches
 * again. Subscriptions outlive such a loss: their listeners are detached while the old id is still
 * set and attached again once a device is found. The id and the subscriptions are guarded by one
 * mutex, which methods ending in Locked expect to be held already. Notifications arrive on the
 * channel's own queue, where the new value is read under the mutex and handed on after its
 * release.
 */
#include "virtualcameraclient/mac/cmio_property_channel.h"

#include <QtCore/QByteArray>

#include <algorithm>

#include "coremediaio/dispatch_queue.h"
#include "llog/llog.h"

namespace {

constexpr char kCmioVirtualCameraUid[] = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";

std::string CmioSelectorText(uint32_t selector) { return cmio::FourCCText(selector); }

}  // namespace

CmioPropertyChannel::CmioPropertyChannel(cmio::Hardware& hardware)
    : hardware_(hardware),
      queue_(std::make_unique<cmio::DispatchQueue>("com.corvana.veyracontroller.cmio.property", "cmio-property")) {}

CmioPropertyChannel::~CmioPropertyChannel() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    DetachListenersLocked();
    subscriptions_.clear();
  }
  // Notifications already queued still run; with no subscription left they
  // find nothing to call.
  queue_.reset();
}

cmio::ObjectID CmioPropertyChannel::device() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return device_;
}

// Sets the id only on an exact UID match and leaves it untouched on failure, so callers clear it
// first. Attaching the listeners is also left to them.
bool CmioPropertyChannel::ResolveDeviceLocked() {
  uint32_t size = 0;
  cmio::OSStatus status = hardware_.GetDeviceListSize(&size);
  if (status != cmio::kNoError || size == 0) {
    LLOGE << "[CmioProp] enumerate devices size failed, status: " << status;
    return false;
  }
  std::vector<cmio::ObjectID> devices;
  status = hardware_.GetDeviceList(&devices);
  if (status != cmio::kNoError) {
    LLOGE << "[CmioProp] enumerate devices failed, status: " << status;
    return false;
  }
  for (cmio::ObjectID device : devices) {
    std::string uid;
    // A device that cannot report its UID is passed over, so one failing device does not end the
    // search.
    if (hardware_.GetStringProperty(device, {cmio::kDevicePropertyDeviceUID}, &uid) != cmio::kNoError) continue;
    if (uid != kCmioVirtualCameraUid) continue;
    device_ = device;
    LLOGI << "[CmioProp] virtual camera resolved, device id: " << device;
    return true;
  }
  LLOGW << "[CmioProp] virtual camera device not found";
  return false;
}

bool CmioPropertyChannel::EnsureResolved() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (device_ != 0) return true;
  if (!ResolveDeviceLocked()) return false;
  for (auto& subscription : subscriptions_) AttachListenerLocked(subscription.get());
  return true;
}

bool CmioPropertyChannel::DevicePresent() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (device_ != 0) {
    // A device of an extension that ended, or was replaced by a new run,
    // is no longer listed: it is forgotten and the list searched again.
    std::vector<cmio::ObjectID> devices;
    // A failed list query counts as absence too: the id is dropped and the search below decides.
    if (hardware_.GetDeviceList(&devices) == cmio::kNoError &&
        std::find(devices.begin(), devices.end(), device_) != devices.end()) {
      return true;
    }
    // Must come before the id is cleared: with id 0 the listeners would be forgotten without being
    // removed from the device.
    DetachListenersLocked();
    device_ = 0;
  }
  if (!ResolveDeviceLocked()) return false;
  for (auto& subscription : subscriptions_) AttachListenerLocked(subscription.get());
  return true;
}

void CmioPropertyChannel::RefreshAfterDeviceChange() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  DetachListenersLocked();
  device_ = 0;
  if (!ResolveDeviceLocked()) return;
  for (auto& subscription : subscriptions_) AttachListenerLocked(subscription.get());
}

bool CmioPropertyChannel::SetData(uint32_t selector, const void* data, size_t size) {
  if (data == nullptr || size == 0) {
    LLOGE << "[CmioProp] SetData invalid payload, selector: " << CmioSelectorText(selector);
    return false;
  }
  // The raw bytes are wrapped without a copy, so they need to stay valid only during this call.
  // Base64 is plain ASCII without NUL, so binary data passes the string checks in SetString whole;
  // 5 bytes become 8 characters.
  const QByteArray text = QByteArray::fromRawData(static_cast<const char*>(data), qsizetype(size)).toBase64();
  if (text.isEmpty()) {
    LLOGE << "[CmioProp] base64 encode failed, size: " << size;
    return false;
  }
  return SetString(selector, text.toStdString());
}

bool CmioPropertyChannel::SetString(uint32_t selector, const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (device_ == 0) {
    if (!ResolveDeviceLocked()) {
      LLOGE << "[CmioProp] SetString but device unresolved, selector: " << CmioSelectorText(selector);
      return false;
    }
    for (auto& subscription : subscriptions_) AttachListenerLocked(subscription.get());
  }
  // The value is a C string: it ends at the first NUL, and must be UTF-8.
  const std::string text = value.substr(0, value.find('\0'));
  // Checked after the cut, so bytes behind a NUL do not matter: "ab", NUL, "cd" is written as
  // "ab".
  if (!cmio::IsValidUtf8(text)) {
    LLOGE << "[CmioProp] CFStringCreate failed";
    return false;
  }
  const cmio::OSStatus status = hardware_.SetStringProperty(device_, {selector}, text);
  if (status != cmio::kNoError) {
    LLOGE << "[CmioProp] SetPropertyData failed, selector: " << CmioSelectorText(selector) << ", status: " << status;
    // The failed value is not retried here; at most the id is cleared, so that the next write
    // searches afresh.
    InvalidateOnDeviceErrorLocked(status);
    return false;
  }
  return true;
}

bool CmioPropertyChannel::GetStringLocked(uint32_t selector, std::string& out) {
  std::string value;
  const cmio::OSStatus status = hardware_.GetStringProperty(device_, {selector}, &value);
  if (status != cmio::kNoError) {
    LLOGE << "[CmioProp] GetPropertyData failed, selector: " << CmioSelectorText(selector) << ", status: " << status;
    InvalidateOnDeviceErrorLocked(status);
    return false;
  }
  // Text that is not valid UTF-8 still counts as a successful read, so a subscriber receives an
  // empty string for it.
  out = cmio::IsValidUtf8(value) ? value : std::string();
  return true;
}

void CmioPropertyChannel::InvalidateOnDeviceErrorLocked(int status) {
  // Other errors, such as a refused write, keep the device and its listeners.
  if (status != cmio::kBadObjectError && status != cmio::kBadDeviceError) return;
  LLOGW << "[CmioProp] device gone (status " << status << "), invalidate and re-resolve on next call";
  DetachListenersLocked();
  device_ = 0;
}

bool CmioPropertyChannel::AttachListenerLocked(Subscription* subscription) {
  // An existing block means already registered, which lets callers run this over all subscriptions
  // without registering one twice.
  if (subscription->block) return true;
  const uint32_t selector = subscription->selector;
  // The block holds the selector rather than the subscription, so a late notification looks up
  // what is subscribed when it runs.
  auto block = std::make_shared<cmio::Hardware::ListenerBlock>([this, selector] { HandlePropertyChanged(selector); });
  const cmio::OSStatus status = hardware_.AddPropertyListener(device_, {selector}, queue_.get(), block);
  if (status != cmio::kNoError) {
    LLOGE << "[CmioProp] add listener failed, selector: " << CmioSelectorText(selector) << ", status: " << status;
    return false;
  }
  // Stored only after success; after a failure it stays null, and the next attach pass tries
  // again.
  subscription->block = std::move(block);
  return true;
}

void CmioPropertyChannel::DetachListenersLocked() {
  for (auto& subscription : subscriptions_) {
    if (!subscription->block) continue;
    if (device_ != 0) {
      const cmio::OSStatus status =
          hardware_.RemovePropertyListener(device_, {subscription->selector}, queue_.get(), subscription->block);
      if (status != cmio::kNoError) {
        LLOGW << "[CmioProp] remove listener failed, selector: " << CmioSelectorText(subscription->selector)
              << ", status: " << status;
      }
    }
    // Dropped even if removal failed, since a leftover block would keep the subscription from
    // being attached to the next device.
    subscription->block.reset();
  }
}

void CmioPropertyChannel::Subscribe(uint32_t selector, std::function<void(const std::string&)> callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto subscription = std::make_unique<Subscription>();
  subscription->selector = selector;
  subscription->callback = std::move(callback);
  // Without a device the subscription just waits in the list until one is resolved.
  if (device_ != 0) AttachListenerLocked(subscription.get());
  subscriptions_.push_back(std::move(subscription));
}

void CmioPropertyChannel::HandlePropertyChanged(uint32_t selector) {
  std::function<void(const std::string&)> callback;
  std::string text;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A notification may have been queued before the device was forgotten.
    if (device_ == 0) return;
    if (!GetStringLocked(selector, text)) return;
    for (const auto& subscription : subscriptions_) {
      if (subscription->selector == selector) {
        // Copied, so that the call below needs neither the lock nor the subscription to still
        // exist.
        callback = subscription->callback;
        break;
      }
    }
  }
  if (callback) callback(text);
}
