#pragma once

// The camera extension's end of the device socket: publishes one device
// (its object id, UID, name and model) and its custom
// properties to the application. Each connection's peer must pass the peer
// check (by default: the same user) or is closed at once. Clients get and
// set property values, subscribe to selectors and are told when a
// subscribed value was published. Values, connections and subscriptions
// are capped; a client that does not read its notifications is dropped.
// When every place is taken, a newcomer still gets one: a process holding
// more connections than the application needs gives up its quietest, or
// else the connection quiet for longest goes; a connection whose hello
// said it is the application's goes only when every other one is such.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "coremediaio/cmio.h"
#include "coremediaio/runtime_folder.h"

namespace cmio {

struct DeviceServerOptions {
  std::string runtime_folder;  // empty: DefaultRuntimeFolder()
  std::string device_uid;
  std::string name;
  std::string model;
  std::string manufacturer;  // readable as kObjectPropertyManufacturer
  PeerCheck accept_peer;  // empty: SameUserPeerCheck()
  size_t max_connections = 16;
  size_t max_subscriptions = 32;
  // A connection that has not said hello by then is closed, so that silent
  // clients cannot take every place.
  int hello_timeout_ms = 3000;
};

class DeviceServer {
 public:
  // Called on the server's thread with the value a client wrote; the
  // status goes back to the client. Keep it short: every client waits.
  using WriteHandler = std::function<OSStatus(const std::string& value)>;

  explicit DeviceServer(DeviceServerOptions options);
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  // Set before Start. A selector with a handler is writable; its readable
  // value is what Publish last stored (empty until then).
  void SetWriteHandler(PropertySelector selector, WriteHandler handler);
  // Makes a selector readable (and subscribable) before anything is
  // published for it.
  void DeclareProperty(PropertySelector selector, const std::string& initial);

  // Prepares the runtime folder, takes its lock (one server per folder),
  // binds the socket and starts serving on the thread "cmio-device". False,
  // logged, when the folder is not private, another server holds it or the
  // socket cannot be made.
  bool Start();
  void Stop();

  // Stores `value` and notifies every client subscribed to `selector`,
  // also when the value is unchanged (whether to publish is the caller's
  // decision). Any thread.
  void Publish(PropertySelector selector, const std::string& value);
  std::string Value(PropertySelector selector) const;

  ObjectID device_id() const { return device_id_; }
  const std::string& runtime_folder() const { return folder_; }
  // Connections closed because their peer failed the peer check.
  int RefusedPeers() const { return refused_.load(); }

 private:
  struct Connection;
  void Run();
  void Accept();
  bool Serve(Connection& connection);
  void SendNotifications();
  void DropSilentConnections();
  void MakeRoom();
  int PollTimeoutMs() const;
  size_t GreetedCount() const;
  void Close(Connection& connection);
  bool Reply(Connection& connection, uint8_t op, uint32_t request_id, uint32_t selector, int32_t status,
             const std::string& payload);
  bool ReadableLocked(PropertySelector selector) const;

  DeviceServerOptions options_;
  std::string folder_;
  ObjectID device_id_ = 0;
  int listen_fd_ = -1;
  int lock_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int> refused_{0};
  long made_room_ = 0;  // server thread only

  mutable std::mutex mutex_;  // values_, handlers_, pending_
  std::map<PropertySelector, std::string> values_;
  std::map<PropertySelector, WriteHandler> handlers_;
  std::vector<PropertySelector> pending_;

  std::vector<std::unique_ptr<Connection>> connections_;  // server thread only
};

}  // namespace cmio
