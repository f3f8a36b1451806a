/*
 * Client side of the virtual camera's device socket: lists the device, reads and writes its string
 * properties and delivers change notifications. The control connection carries requests answered
 * on the calling thread; the listening connection carries subscriptions, and its packets are read
 * by a listening thread after the greeting. One mutex guards both connections, and a property
 * request holds it while it waits. Only listing the devices opens the control connection, so a
 * caller must list before it uses a property or adds a listener, and must pass the id it got.
 */
#include "coremediaio/hardware.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "coremediaio/dispatch_queue.h"
#include "llog/llog.h"
#include "wire.h"

namespace cmio {

Hardware::Hardware(HardwareOptions options) : options_(std::move(options)) {
  if (!options_.accept_peer) options_.accept_peer = SameUserPeerCheck();
  if (options_.timeout_ms <= 0) options_.timeout_ms = 2000;
}

Hardware::~Hardware() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    WakeListenerLocked();
  }
  // Joined without the mutex, which the listener needs in order to see the stop. The descriptors
  // are closed only afterwards, as the thread may be polling them.
  if (listen_thread_.joinable()) listen_thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked(&control_);
  CloseLocked(&listen_);
  for (int& fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

Hardware& Hardware::Default() {
  static Hardware hardware;
  return hardware;
}

std::string Hardware::Folder() const {
  return options_.runtime_folder.empty() ? DefaultRuntimeFolder() : options_.runtime_folder;
}

void Hardware::CloseLocked(Connection* connection) {
  if (connection->fd >= 0) ::close(connection->fd);
  connection->fd = -1;
  connection->device = 0;
}

// Fills the slot with a greeted connection or leaves it closed. The folder must be private, the
// path must be a socket of this user, the serving user must pass the peer check, and the greeting
// must return the same protocol version and a device id above kSystemObject. The mutex is held
// throughout, so a slow greeting holds up other callers.
bool Hardware::ConnectLocked(Connection* connection) {
  CloseLocked(connection);
  const std::string folder = Folder();
  struct stat st {};
  // A missing folder or socket is the normal state without a camera and fails silently; the wrong
  // kind or owner is logged.
  if (::lstat(folder.c_str(), &st) != 0) return false;  // no extension has run
  std::string why;
  if (!IsPrivateFolder(folder, &why)) {
    LLOGW << "virtual camera runtime folder " << folder << " is not used: it " << why;
    return false;
  }
  const std::string path = DeviceSocketPath(folder);
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    LLOGW << "virtual camera device socket " << path << " is not this user's socket";
    return false;
  }
  const int fd = wire::Connect(path);
  if (fd < 0) return false;  // a socket left by an extension that ended
  uid_t peer = 0;
  if (!wire::PeerUid(fd, &peer) || !options_.accept_peer(peer)) {
    LLOGW << "virtual camera device socket is served by user " << peer << ", not used";
    ::close(fd);
    return false;
  }
  wire::Packet hello;
  hello.op = wire::kHello;
  hello.request_id = next_request_++;
  wire::PutU32(&hello.payload, wire::kProtocolVersion);
  wire::PutU32(&hello.payload, wire::kHelloFromApplication);
  wire::Packet reply;
  if (wire::SendPacket(fd, hello, options_.timeout_ms) != 0 ||
      wire::ReceivePacket(fd, &reply, options_.timeout_ms) != 0 ||
      reply.op != (wire::kHello | wire::kReply) || reply.status != kNoError || reply.payload.size() < 4 ||
      wire::GetU32(reply.payload.data()) != wire::kProtocolVersion || reply.selector <= kSystemObject) {
    LLOGW << "virtual camera device did not answer its greeting";
    ::close(fd);
    return false;
  }
  connection->fd = fd;
  connection->device = reply.selector;
  return true;
}

// Polls without waiting: nothing pending counts as alive, a hangup as dead. Pending packets are
// read away until the socket is empty, so that late answers do not pile up.
bool Hardware::AliveLocked(Connection* connection) {
  if (connection->fd < 0) return false;
  pollfd p{connection->fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  if ((p.revents & (POLLHUP | POLLERR)) != 0) return false;
  // Answers that came after their request timed out.
  wire::Packet stale;
  for (;;) {
    const int rc = wire::ReceivePacketNow(connection->fd, &stale);
    if (rc == -EAGAIN) return true;
    if (rc != 0) return false;
  }
}

OSStatus Hardware::GetDeviceListSize(uint32_t* bytes) {
  std::vector<ObjectID> devices;
  const OSStatus status = GetDeviceList(&devices);
  if (status == kNoError && bytes != nullptr) *bytes = uint32_t(devices.size() * sizeof(ObjectID));
  return status;
}

OSStatus Hardware::GetDeviceList(std::vector<ObjectID>* devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices->clear();
  // A missing camera is no error: the result of the connect is ignored and the caller gets
  // kNoError with an empty list. Otherwise the list holds one device.
  if (!AliveLocked(&control_)) ConnectLocked(&control_);
  if (control_.fd >= 0) devices->push_back(control_.device);
  return kNoError;
}

// Sends one request on the control connection and waits for the answer with its id. After a
// timeout the connection stays open, since a late answer is skipped by its id; after another
// socket error it is closed, and calls return kBadObjectError until the device list is asked for
// again.
OSStatus Hardware::RequestLocked(ObjectID device, uint8_t op, PropertySelector selector, const std::string& payload,
                                 std::string* answer) {
  if (device == kObjectUnknown || control_.fd < 0 || control_.device != device) return kBadObjectError;
  if (payload.size() > wire::kMaxValueBytes) return kBadPropertySizeError;
  wire::Packet request;
  request.op = op;
  request.request_id = next_request_++;
  if (next_request_ == 0) next_request_ = 1;
  request.selector = selector;
  request.payload = payload;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timeout_ms);
  int rc = wire::SendPacket(control_.fd, request, options_.timeout_ms);
  if (rc == -ETIMEDOUT) return kTimeoutError;
  if (rc != 0) {
    LLOGW << "virtual camera device connection lost: " << std::strerror(-rc);
    CloseLocked(&control_);
    return kBadDeviceError;
  }
  for (;;) {
    // The deadline was set before the send, so skipped packets do not extend the wait. If 1500 of
    // 2000 ms are gone, the next receive gets 500; past the deadline it gets 0, not a negative
    // number.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    wire::Packet reply;
    rc = wire::ReceivePacket(control_.fd, &reply, int(std::max<long long>(0, left)));
    if (rc == -ETIMEDOUT) {
      LLOGW << "virtual camera device did not answer within " << options_.timeout_ms << " ms";
      return kTimeoutError;
    }
    if (rc != 0) {
      LLOGW << "virtual camera device connection lost: " << std::strerror(-rc);
      CloseLocked(&control_);
      return kBadDeviceError;
    }
    if (reply.request_id != request.request_id || reply.op != (op | wire::kReply)) continue;
    if (reply.status == kNoError && answer != nullptr) *answer = std::move(reply.payload);
    return reply.status;
  }
}

OSStatus Hardware::GetStringProperty(ObjectID device, const PropertyAddress& address, std::string* value) {
  if (address.scope != kScopeGlobal || address.element != kElementMain) return kUnknownPropertyError;
  std::lock_guard<std::mutex> lock(mutex_);
  std::string answer;
  const OSStatus status = RequestLocked(device, wire::kGet, address.selector, std::string(), &answer);
  if (status == kNoError && value != nullptr) *value = std::move(answer);
  return status;
}

OSStatus Hardware::SetStringProperty(ObjectID device, const PropertyAddress& address, const std::string& value) {
  if (address.scope != kScopeGlobal || address.element != kElementMain) return kUnknownPropertyError;
  std::lock_guard<std::mutex> lock(mutex_);
  return RequestLocked(device, wire::kSet, address.selector, value, nullptr);
}

void Hardware::WakeListenerLocked() {
  // The pipe is made before the listening thread starts, so without a pipe there is no thread to
  // wake.
  if (wake_fd_[1] < 0) return;
  const char byte = 1;
  if (::write(wake_fd_[1], &byte, 1) < 0) {
    // A full pipe already wakes the thread.
  }
}

// Sends a request on the listening connection and waits until the listening thread has put the
// answer into answers_. The caller's lock is released during the wait, or that thread could not
// store the answer; listen_ and listeners_ may therefore have changed on return.
OSStatus Hardware::SubscribeLocked(std::unique_lock<std::mutex>& lock, uint8_t op, PropertySelector selector) {
  if (listen_.fd < 0) return kBadDeviceError;
  wire::Packet request;
  request.op = op;
  request.request_id = next_request_++;
  if (next_request_ == 0) next_request_ = 1;
  request.selector = selector;
  const uint32_t id = request.request_id;
  answers_[id] = {false, kNoError};
  if (wire::SendPacket(listen_.fd, request, options_.timeout_ms) != 0) {
    answers_.erase(id);
    return kBadDeviceError;
  }
  const bool answered = answered_.wait_for(lock, std::chrono::milliseconds(options_.timeout_ms),
                                           [&] { return answers_[id].first || stopping_; });
  // A wait ended by the stop flag has no answer and counts as a timeout. The entry is erased
  // either way, so a late answer finds nothing to fill.
  const OSStatus status = answered && answers_[id].first ? answers_[id].second : kTimeoutError;
  answers_.erase(id);
  return status;
}

OSStatus Hardware::AddPropertyListener(ObjectID device, const PropertyAddress& address, DispatchQueue* queue,
                                       std::shared_ptr<ListenerBlock> block) {
  if (queue == nullptr || !block) return kIllegalOperationError;
  if (address.scope != kScopeGlobal || address.element != kElementMain) return kUnknownPropertyError;
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return kIllegalOperationError;
  if (device == kObjectUnknown || control_.fd < 0 || control_.device != device) return kBadObjectError;
  if (listen_.fd < 0 || listen_.device != device) {
    if (!ConnectLocked(&listen_)) return kBadDeviceError;
    // The two connections are greeted separately, so another extension may have taken over the
    // socket in between; its id then differs from the one the caller holds.
    if (listen_.device != device) {
      CloseLocked(&listen_);
      return kBadDeviceError;
    }
    if (wake_fd_[0] < 0 && ::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
      CloseLocked(&listen_);
      return kUnspecifiedError;
    }
    // Must run before the first subscription, whose answer only this thread reads. It is started
    // once and outlives reconnections.
    if (!listen_thread_.joinable()) listen_thread_ = std::thread([this] { RunListener(); });
    // The thread may be polling the old descriptor or the pipe alone; the wake makes it pick up
    // the new one.
    WakeListenerLocked();
    // A new connection to the same device (the old one was dropped) hears
    // nothing until the selectors still listened to are subscribed again.
    std::vector<PropertySelector> again;
    for (const Listener& l : listeners_) {
      if (l.device == device && std::find(again.begin(), again.end(), l.selector) == again.end()) {
        again.push_back(l.selector);
      }
    }
    for (PropertySelector selector : again) {
      const OSStatus status = SubscribeLocked(lock, wire::kSubscribe, selector);
      if (status != kNoError) return status;
    }
  }
  const bool subscribed = std::any_of(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.device == device && l.selector == address.selector;
  });
  // One subscription for a selector serves all its listeners. The listener is added only after the
  // device has agreed, so a refusal leaves the list as it was.
  if (!subscribed) {
    const OSStatus status = SubscribeLocked(lock, wire::kSubscribe, address.selector);
    if (status != kNoError) return status;
  }
  listeners_.push_back({device, address.selector, queue, std::move(block)});
  return kNoError;
}

OSStatus Hardware::RemovePropertyListener(ObjectID device, const PropertyAddress& address, DispatchQueue* queue,
                                          const std::shared_ptr<ListenerBlock>& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Blocks are compared by pointer, so the caller must pass the shared pointer it registered. A
  // pair added twice needs two removals, and the device is told only after the last one for the
  // selector.
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.device == device && l.selector == address.selector && l.queue == queue && l.block == block;
  });
  if (it == listeners_.end()) return kIllegalOperationError;
  listeners_.erase(it);
  const bool still = std::any_of(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.device == device && l.selector == address.selector;
  });
  if (!still && listen_.fd >= 0 && listen_.device == device) {
    // Nobody waits for this answer; the listening thread drops it.
    wire::Packet request;
    request.op = wire::kUnsubscribe;
    request.request_id = next_request_++;
    if (next_request_ == 0) next_request_ = 1;
    request.selector = address.selector;
    wire::SendPacket(listen_.fd, request, 0);
  }
  return kNoError;
}

void Hardware::RunListener() {
  pthread_setname_np(pthread_self(), "cmio-listen");
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Descriptors are copied under the lock and polled without it, otherwise a sleeping listener
    // would block every other call.
    const int fd = listen_.fd;
    const int wake = wake_fd_[0];
    lock.unlock();
    pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = ::poll(fds, fd >= 0 ? 2 : 1, -1);
    lock.lock();
    if (n < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      char drain[64];
      // Emptied completely, because poll would return at once for as long as a byte is left.
      while (::read(wake, drain, sizeof(drain)) > 0) {
      }
    }
    if (stopping_) break;
    // The connection may have been closed or replaced during the poll; its events are then out of
    // date and the next round polls the current one.
    if (fd < 0 || fds[1].revents == 0 || listen_.fd != fd) continue;
    for (;;) {
      wire::Packet packet;
      const int rc = wire::ReceivePacketNow(fd, &packet);
      if (rc == -EAGAIN) break;
      if (rc != 0) {
        LLOGI << "virtual camera device stopped sending notifications";
        CloseLocked(&listen_);
        // Releases waiting subscribers at once instead of letting them run into their timeout.
        for (auto& answer : answers_) answer.second = {true, kBadDeviceError};
        answered_.notify_all();
        break;
      }
      if (packet.op == wire::kNotify) {
        // Queued under the lock: once a listener is removed, its queue is
        // never touched again from here.
        for (const Listener& l : listeners_) {
          if (l.device != listen_.device || l.selector != packet.selector) continue;
          std::shared_ptr<ListenerBlock> block = l.block;
          // The queued call shares ownership of the block. One queued before a removal can still
          // run after the removal has returned.
          l.queue->Async([block] { (*block)(); });
        }
      } else if ((packet.op & wire::kReply) != 0) {
        auto it = answers_.find(packet.request_id);
        // Answers to an unsubscribe, or to a subscription that gave up waiting, have no entry and
        // are dropped.
        if (it != answers_.end()) {
          it->second = {true, packet.status};
          answered_.notify_all();
        }
      }
    }
  }
}

}  // namespace cmio
