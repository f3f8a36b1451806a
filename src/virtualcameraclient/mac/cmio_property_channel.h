#pragma once

// The application's primary channel to the camera extension: finds the
// virtual camera among the devices by its UID, writes string values of
// its custom properties ("efpr", "swcm") and listens for changes of the
// ones it publishes ("afps", "ovst"). A failed write is reported as false
// with one log line; the caller decides what to do with it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coremediaio/cmio.h"
#include "coremediaio/hardware.h"

namespace cmio {
class DispatchQueue;
}

class CmioPropertyChannel {
 public:
  struct Subscription {
    uint32_t selector = 0;
    std::function<void(const std::string&)> callback;
    // Registered for this subscription while the device is resolved.
    std::shared_ptr<cmio::Hardware::ListenerBlock> block;
  };

  explicit CmioPropertyChannel(cmio::Hardware& hardware = cmio::Hardware::Default());
  ~CmioPropertyChannel();
  CmioPropertyChannel(const CmioPropertyChannel&) = delete;
  CmioPropertyChannel& operator=(const CmioPropertyChannel&) = delete;

  bool EnsureResolved();
  // Whether the extension's device answers now: a remembered device is
  // checked against the current list, and found again when it is gone.
  bool DevicePresent();
  void RefreshAfterDeviceChange();
  // Base64 of the bytes, written with SetString.
  bool SetData(uint32_t selector, const void* data, size_t size);
  bool SetString(uint32_t selector, const std::string& value);
  // Callbacks run on the channel's queue, outside its lock. The first
  // subscription of a selector is the one served.
  void Subscribe(uint32_t selector, std::function<void(const std::string&)> callback);

  // Called by a listener on the channel's queue.
  void HandlePropertyChanged(uint32_t selector);

  // The resolved device, 0 while unresolved.
  cmio::ObjectID device() const;

 private:
  bool ResolveDeviceLocked();
  bool AttachListenerLocked(Subscription* subscription);
  void DetachListenersLocked();
  bool GetStringLocked(uint32_t selector, std::string& out);
  void InvalidateOnDeviceErrorLocked(int status);

  cmio::Hardware& hardware_;
  mutable std::recursive_mutex mutex_;
  cmio::ObjectID device_ = 0;
  std::unique_ptr<cmio::DispatchQueue> queue_;
  std::vector<std::unique_ptr<Subscription>> subscriptions_;
};
