#pragma once

// The application's view of the devices the camera extension publishes:
// the system object's device list, string properties of a device, and
// listeners called on a dispatch queue when a property changes. The device
// lives behind the extension's socket in the runtime folder; the socket
// is used only when the folder is private and the peer passes the peer
// check. Every request waits at most the time-out; a device whose
// extension went away answers kBadDeviceError, and its object id stays
// unknown (kBadObjectError) until the device list is read again.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coremediaio/cmio.h"
#include "coremediaio/runtime_folder.h"

namespace cmio {

class DispatchQueue;

struct HardwareOptions {
  std::string runtime_folder;  // empty: DefaultRuntimeFolder() at each connection
  PeerCheck accept_peer;       // empty: SameUserPeerCheck()
  int timeout_ms = 2000;
};

class Hardware {
 public:
  using ListenerBlock = std::function<void()>;

  explicit Hardware(HardwareOptions options = HardwareOptions());
  ~Hardware();
  Hardware(const Hardware&) = delete;
  Hardware& operator=(const Hardware&) = delete;

  // The process-wide hardware, built on first use.
  static Hardware& Default();

  // The size in bytes of the device list (4 per device), and the list.
  // Without a running extension both succeed with no device.
  OSStatus GetDeviceListSize(uint32_t* bytes);
  OSStatus GetDeviceList(std::vector<ObjectID>* devices);

  // A string property of a device. kUnknownPropertyError for a property the
  // device does not have.
  OSStatus GetStringProperty(ObjectID device, const PropertyAddress& address, std::string* value);
  OSStatus SetStringProperty(ObjectID device, const PropertyAddress& address, const std::string& value);

  // Registers `block` to run on `queue` whenever the device reports a new
  // value of the property. The block is identified by its pointer; the
  // queue must outlive the registration. Removing a block of a device that
  // is gone succeeds: the registration is dropped all the same.
  OSStatus AddPropertyListener(ObjectID device, const PropertyAddress& address, DispatchQueue* queue,
                               std::shared_ptr<ListenerBlock> block);
  OSStatus RemovePropertyListener(ObjectID device, const PropertyAddress& address, DispatchQueue* queue,
                                  const std::shared_ptr<ListenerBlock>& block);

 private:
  struct Listener {
    ObjectID device;
    PropertySelector selector;
    DispatchQueue* queue;
    std::shared_ptr<ListenerBlock> block;
  };
  struct Connection {
    int fd = -1;
    ObjectID device = 0;
  };

  std::string Folder() const;
  bool ConnectLocked(Connection* connection);
  void CloseLocked(Connection* connection);
  bool AliveLocked(Connection* connection);
  OSStatus RequestLocked(ObjectID device, uint8_t op, PropertySelector selector, const std::string& payload,
                         std::string* answer);
  OSStatus SubscribeLocked(std::unique_lock<std::mutex>& lock, uint8_t op, PropertySelector selector);
  void RunListener();
  void WakeListenerLocked();

  HardwareOptions options_;
  std::mutex mutex_;
  Connection control_;
  uint32_t next_request_ = 1;

  // The listening connection, read by the thread "cmio-listen", which also
  // routes the answers to subscriptions.
  Connection listen_;
  std::vector<Listener> listeners_;
  std::map<uint32_t, std::pair<bool, int32_t>> answers_;  // request id -> (answered, status)
  std::condition_variable answered_;
  std::thread listen_thread_;
  int wake_fd_[2] = {-1, -1};
  bool stopping_ = false;
};

}  // namespace cmio
