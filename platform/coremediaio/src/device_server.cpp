/*
 * Serves one device's properties to local clients over a packet socket, from a single thread that
 * polls the listening socket, the clients and a wake-up pipe. Start takes the folder's lock before
 * it touches the socket, and Stop joins the thread before it tears anything down. Other threads
 * reach the loop through Publish, which stores a value and queues its selector under the mutex,
 * then writes a byte to the pipe. The connection list has no lock, because while the server runs
 * it belongs to the loop thread. Clients say hello first, then get, set or subscribe.
 */
#include "coremediaio/device_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <random>
#include <tuple>

#include "llog/llog.h"
#include "wire.h"

namespace cmio {

// One client as the loop thread sees it. The object owns no descriptor: destroying it does not
// close fd, so Close has to run before it is erased.
struct DeviceServer::Connection {
  int fd = -1;
  pid_t pid = 0;  // of the process that connected
  bool greeted = false;
  // Said in its hello that it is the application's: never the one that
  // makes room while another connection can.
  bool application = false;
  // The hello deadline counts from here and is not renewed by traffic, unlike the time below,
  // which ranks connections when one must make room.
  std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
  // The last time the client sent something.
  std::chrono::steady_clock::time_point active = accepted;
  std::set<PropertySelector> subscriptions;
};

namespace {

// Connections the application opens: one for requests, one for
// notifications.
constexpr size_t kConnectionsOfTheApplication = 2;

// A fresh object id per server run, so that a client still holding the id
// of an earlier run is told its device is gone. 0 and 1 are reserved.
ObjectID ServerNewDeviceId() {
  std::random_device random;
  std::uniform_int_distribution<uint32_t> pick(0x100, 0xFFFFFFF0u);
  return pick(random);
}

}  // namespace

// The folder is settled once here, so Start and Stop work on the same paths even if the
// environment changes in between.
DeviceServer::DeviceServer(DeviceServerOptions options) : options_(std::move(options)) {
  folder_ = options_.runtime_folder.empty() ? DefaultRuntimeFolder() : options_.runtime_folder;
  if (!options_.accept_peer) options_.accept_peer = SameUserPeerCheck();
}

DeviceServer::~DeviceServer() { Stop(); }

// Also makes the selector readable: without a value so far it gets an empty one, while a value
// already declared or published stays, since emplace does not overwrite.
void DeviceServer::SetWriteHandler(PropertySelector selector, WriteHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[selector] = std::move(handler);
  values_.emplace(selector, std::string());
}

// Overwrites the value without queuing a notification; a change that subscribers should hear of
// goes through Publish.
void DeviceServer::DeclareProperty(PropertySelector selector, const std::string& initial) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_[selector] = initial;
}

// Returns true at once when already running. On failure the descriptors opened so far are closed
// and set back to -1, so Start can be tried again.
bool DeviceServer::Start() {
  if (running_.load()) return true;
  if (!PrepareRuntimeFolder(folder_)) return false;
  const std::string lock_path = ServerLockPath(folder_);
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    LLOGE << "device server: cannot open its lock " << lock_path << ": " << std::strerror(errno);
    return false;
  }
  // The lock lasts as long as the descriptor stays open, and the kernel drops it when the process
  // dies, so a crash does not block the next server. LOCK_NB makes a second server fail here
  // instead of waiting.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    LLOGE << "device server: another server serves " << folder_;
    ::close(lock_fd_);
    lock_fd_ = -1;
    return false;
  }
  // Holding the lock, any socket left in the folder is a dead server's.
  const std::string path = DeviceSocketPath(folder_);
  ::unlink(path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its ending zero byte as well. On Linux sun_path has 108 bytes, so a
  // path of 107 characters fits and one of 108 does not.
  bool ok = path.size() < sizeof(address.sun_path);
  if (!ok) LLOGE << "device server: socket path too long: " << path;
  if (ok) {
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The order matters: bind creates the socket file, chmod closes it to other users, and only
    // listen lets clients connect, so none gets in under the wider mode.
    ok = listen_fd_ >= 0 && ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
         ::chmod(path.c_str(), 0600) == 0 && ::listen(listen_fd_, 8) == 0 &&
         ::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) == 0;
    if (!ok) LLOGE << "device server: cannot serve " << path << ": " << std::strerror(errno);
  }
  if (!ok) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    for (int& fd : wake_fd_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    ::close(lock_fd_);
    lock_fd_ = -1;
    return false;
  }
  // Set before the thread exists, since the thread reads the id without a lock. running_ must be
  // true by then too, or Run would leave its loop at once.
  device_id_ = ServerNewDeviceId();
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  LLOGI << "device server: serving " << options_.device_uid << " as object " << device_id_ << " at " << path;
  return true;
}

void DeviceServer::Stop() {
  // The exchange lets one caller through, so a second Stop, or the destructor after an explicit
  // Stop, does nothing. Write handlers run on the server thread and must not call this: the thread
  // would join itself.
  if (!running_.exchange(false)) return;
  const char byte = 1;
  if (::write(wake_fd_[1], &byte, 1) < 0) {
    // The pipe is non-blocking and only ever holds wake-ups: a full pipe
    // already wakes the thread.
  }
  if (thread_.joinable()) thread_.join();
  // With the thread joined, the connections can be touched from here. The lock is released last:
  // until then no other server can bind in this folder, so the unlink cannot remove a successor's
  // socket.
  for (auto& connection : connections_) ::close(connection->fd);
  connections_.clear();
  ::unlink(DeviceSocketPath(folder_).c_str());
  ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& fd : wake_fd_) {
    ::close(fd);
    fd = -1;
  }
  ::close(lock_fd_);
  lock_fd_ = -1;
}

// Can be called from any thread, also before Start: the selector then waits in pending_ for the
// first round of the loop. The value is cut to the largest size a packet carries. Publishing twice
// queues two notifications, and a client that reads after either one gets the value stored at that
// moment.
void DeviceServer::Publish(PropertySelector selector, const std::string& value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[selector] = value.size() > wire::kMaxValueBytes ? value.substr(0, wire::kMaxValueBytes) : value;
    pending_.push_back(selector);
  }
  if (running_.load()) {
    const char byte = 1;
    if (::write(wake_fd_[1], &byte, 1) < 0) {
      // A full pipe already wakes the thread.
    }
  }
}

// Gives an empty string both for an unknown selector and for an empty value, and does not look at
// the identity texts held in the options.
std::string DeviceServer::Value(PropertySelector selector) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(selector);
  return it == values_.end() ? std::string() : it->second;
}

// The caller holds mutex_. This must agree with what kGet answers in Serve, so that a client can
// subscribe to exactly what it can read.
bool DeviceServer::ReadableLocked(PropertySelector selector) const {
  return selector == kDevicePropertyDeviceUID || selector == kObjectPropertyName ||
         selector == kDevicePropertyModelUID || (selector == kObjectPropertyManufacturer && !options_.manufacturer.empty()) ||
         values_.count(selector) != 0;
}

// The null test is needed because Close calls this from inside remove_if, which leaves moved-from
// pointers behind. With A, B, C where A and C go, B has moved to the first place and the second is
// null while C is being closed.
size_t DeviceServer::GreetedCount() const {
  return size_t(std::count_if(connections_.begin(), connections_.end(),
                              [](const std::unique_ptr<Connection>& c) { return c && c->greeted; }));
}

// Leaves the object in connections_; the caller erases it. The greeted mark is cleared before
// counting, so the logged number no longer includes this client.
void DeviceServer::Close(Connection& connection) {
  ::close(connection.fd);
  connection.fd = -1;
  if (connection.greeted) {
    connection.greeted = false;
    LLOGI << "clientCount->disconnectClient: " << GreetedCount();
  }
}

// Time until the earliest hello deadline, or -1, which lets poll wait without limit, when no
// client still owes its hello.
int DeviceServer::PollTimeoutMs() const {
  int timeout = -1;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& connection : connections_) {
    if (connection->greeted) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          connection->accepted + std::chrono::milliseconds(options_.hello_timeout_ms) - now)
                          .count();
    // The cast drops fractions: with 0.4 ms left it yields 0, and poll would return at once, again
    // and again, until the deadline. One more millisecond makes it wake after the deadline.
    const int wait = int(std::max<long long>(0, left)) + 1;
    if (timeout < 0 || wait < timeout) timeout = wait;
  }
  return timeout;
}

void DeviceServer::DropSilentConnections() {
  const auto now = std::chrono::steady_clock::now();
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [&](const std::unique_ptr<Connection>& c) {
                                      if (c->greeted ||
                                          now - c->accepted < std::chrono::milliseconds(options_.hello_timeout_ms)) {
                                        return false;
                                      }
                                      LLOGW << "device server: dropped a client that did not say hello in time";
                                      Close(*c);
                                      return true;
                                    }),
                     connections_.end());
}

// Closes and erases one connection. Connection pointers and positions taken before the call are no
// longer valid after it.
void DeviceServer::MakeRoom() {
  if (connections_.empty()) return;
  // The application's connections are never counted nor chosen while
  // another can go: busy clients that crowd the socket push one another
  // off, not the application, however quiet it is.
  std::map<pid_t, size_t> per_process;
  for (const auto& c : connections_) {
    if (!c->application) ++per_process[c->pid];
  }
  // The application holds two connections (requests and notifications): a
  // process holding more is one that keeps connecting, and its own
  // connections go first. Otherwise the one that said nothing for longest
  // goes, one that never said hello or holds no subscription before one
  // that does.
  pid_t greedy = 0;
  // Starting at the limit means a process counts as greedy from three connections on. With process
  // 10 holding 4 and process 20 holding 3, most ends at 4 and greedy at 10; on a tie the lower pid
  // stays, as the map is ordered.
  size_t most = kConnectionsOfTheApplication;
  for (const auto& [pid, held] : per_process) {
    if (held > most) {
      most = held;
      greedy = pid;
    }
  }
  // Tuples compare from left to right and false sorts before true, so the smallest rank goes
  // first. Between two greeted clients without subscriptions the older active time decides.
  auto rank = [](const Connection& c) {
    return std::make_tuple(c.application, c.greeted, !c.subscriptions.empty(), c.active);
  };
  // Cannot stay null: the list is not empty, and a greedy process was counted by connections that
  // are not the application's, so at least one passes the filter.
  Connection* chosen = nullptr;
  for (const auto& c : connections_) {
    if (most > kConnectionsOfTheApplication && (c->pid != greedy || c->application)) continue;
    if (chosen == nullptr || rank(*c) < rank(*chosen)) chosen = c.get();
  }
  // Logged the 1st, 10th, 100th... time: a flood does not flood the log.
  ++made_room_;
  // Finds the first power of ten not below the count: 10 gives 10 and is logged, 12 gives 100 and
  // is not.
  long power = 1;
  while (power < made_room_) power *= 10;
  if (power == made_room_) {
    LLOGW << "device server: a connection of process " << chosen->pid << " made room for a newcomer (" << made_room_
          << " so far)";
  }
  Close(*chosen);
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [&](const std::unique_ptr<Connection>& c) { return c.get() == chosen; }),
                     connections_.end());
}

void DeviceServer::Run() {
  pthread_setname_np(pthread_self(), "cmio-device");
  while (running_.load()) {
    // Rebuilt on each round, because connections come and go between two polls.
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& connection : connections_) fds.push_back({connection->fd, POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), PollTimeoutMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      LLOGE << "device server: poll failed: " << std::strerror(errno);
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      // Emptying the pipe before pending_ is taken loses no wake-up: Publish queues first and
      // writes its byte afterwards, so a byte read here has its selector already waiting for
      // SendNotifications below.
      char drain[64];
      while (::read(wake_fd_[0], drain, sizeof(drain)) > 0) {
      }
    }
    if (!running_.load()) break;
    // Connections first: fds[2 + i] belongs to connections_[i] as it was
    // when polling started.
    std::vector<Connection*> gone;
    for (size_t i = 0; i < connections_.size() && i + 2 < fds.size(); ++i) {
      // Any event counts, not just POLLIN: poll also reports hang-ups and errors, and Serve finds
      // out about them by reading.
      if (fds[i + 2].revents == 0) continue;
      // Collected rather than erased on the spot, which would shift the later connections away
      // from their entries in fds.
      if (!Serve(*connections_[i])) gone.push_back(connections_[i].get());
    }
    if (!gone.empty()) {
      connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                        [&](const std::unique_ptr<Connection>& c) {
                                          if (std::find(gone.begin(), gone.end(), c.get()) == gone.end()) {
                                            return false;
                                          }
                                          Close(*c);
                                          return true;
                                        }),
                         connections_.end());
    }
    DropSilentConnections();
    // Accept comes after the serving loop because it adds connections and may erase one, which
    // would break the pairing with fds. Notifications go last, so that what a write handler
    // published in this round leaves in the same round.
    if ((fds[1].revents & POLLIN) != 0) Accept();
    SendNotifications();
  }
}

// Takes all waiting clients until the non-blocking accept fails, usually because none is left. A
// refused peer is closed before MakeRoom, so it cannot push out an accepted one.
void DeviceServer::Accept() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    uid_t peer = 0;
    if (!wire::PeerUid(fd, &peer) || !options_.accept_peer(peer)) {
      ++refused_;
      LLOGW << "device server: refused a client of user " << peer;
      ::close(fd);
      continue;
    }
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The pid is used for counting connections per process and for the log, not for admission, so
    // failing to learn it does not refuse the client.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) credentials.pid = 0;
    // A newcomer always finds a place, so that clients that took every
    // place and keep it cannot keep the application out.
    if (connections_.size() >= options_.max_connections) MakeRoom();
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->pid = credentials.pid;
    connections_.push_back(std::move(connection));
  }
}

// Echoes the request id, by which the client can match the answer to its request. False means the
// connection is to be dropped; Serve passes that on to Run, which closes it.
bool DeviceServer::Reply(Connection& connection, uint8_t op, uint32_t request_id, uint32_t selector,
                         int32_t status, const std::string& payload) {
  wire::Packet reply;
  reply.op = uint8_t(op | wire::kReply);
  reply.request_id = request_id;
  reply.selector = selector;
  reply.status = status;
  reply.payload = payload;
  // A client whose socket is full is not reading its answers: drop it
  // rather than let it hold up everyone else.
  return wire::SendPacket(connection.fd, reply, 0) == 0;
}

// Handles packets until none is waiting. True keeps the connection; false asks Run to close and
// erase it, so nothing is closed in here.
bool DeviceServer::Serve(Connection& connection) {
  for (;;) {
    wire::Packet packet;
    const int rc = wire::ReceivePacketNow(connection.fd, &packet);
    if (rc == -EAGAIN) return true;
    if (rc != 0) {
      if (rc == -EBADMSG) LLOGW << "device server: dropped a client that sent a malformed packet";
      return false;
    }
    connection.active = std::chrono::steady_clock::now();
    if (!connection.greeted && packet.op != wire::kHello) {
      LLOGW << "device server: dropped a client that did not say hello first";
      return false;
    }
    switch (packet.op) {
      case wire::kHello: {
        // The payload starts with a 32-bit protocol version, and a second 32-bit word may carry
        // flags. A client with another version gets an error reply before it is dropped, so it can
        // tell this from a lost server.
        if (packet.payload.size() < 4 || wire::GetU32(packet.payload.data()) != wire::kProtocolVersion) {
          Reply(connection, packet.op, packet.request_id, 0, kUnsupportedOperationError, std::string());
          return false;
        }
        // A repeated hello is answered again but neither counted twice nor able to change the
        // application mark.
        if (!connection.greeted) {
          connection.greeted = true;
          connection.application =
              packet.payload.size() >= 8 && (wire::GetU32(packet.payload.data() + 4) & wire::kHelloFromApplication) != 0;
          LLOGI << "clientCount->connectClient: " << GreetedCount();
        }
        std::string payload;
        wire::PutU32(&payload, wire::kProtocolVersion);
        payload += options_.device_uid;
        // The device's object id travels in the selector field, the version and device uid in the
        // payload.
        if (!Reply(connection, packet.op, packet.request_id, device_id_, kNoError, payload)) return false;
        break;
      }
      case wire::kGet: {
        std::string value;
        OSStatus status = kNoError;
        // The identity texts come from the options and win over a value published under the same
        // selector. They need no lock, as they do not change after construction.
        if (packet.selector == kDevicePropertyDeviceUID) {
          value = options_.device_uid;
        } else if (packet.selector == kObjectPropertyName) {
          value = options_.name;
        } else if (packet.selector == kDevicePropertyModelUID) {
          value = options_.model;
        } else if (packet.selector == kObjectPropertyManufacturer && !options_.manufacturer.empty()) {
          value = options_.manufacturer;
        } else {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = values_.find(packet.selector);
          if (it == values_.end()) {
            status = kUnknownPropertyError;
          } else {
            value = it->second;
          }
        }
        if (!Reply(connection, packet.op, packet.request_id, packet.selector, status, value)) return false;
        break;
      }
      case wire::kSet: {
        // Copied under the lock and called without it, so that a handler may call Publish or
        // Value, which take the same non-recursive mutex. It runs on the server thread, and other
        // clients wait until it returns.
        WriteHandler handler;
        bool readable = false;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = handlers_.find(packet.selector);
          if (it != handlers_.end()) handler = it->second;
          readable = ReadableLocked(packet.selector);
        }
        OSStatus status = kNoError;
        if (handler) {
          status = handler(packet.payload);
        } else {
          // Without a handler, a property that can be read is reported as not writable, and one
          // that cannot as unknown.
          status = readable ? kIllegalOperationError : kUnknownPropertyError;
        }
        if (!Reply(connection, packet.op, packet.request_id, packet.selector, status, std::string())) return false;
        break;
      }
      case wire::kSubscribe:
      case wire::kUnsubscribe: {
        OSStatus status = kNoError;
        // Unsubscribing from something never subscribed to succeeds as well.
        if (packet.op == wire::kUnsubscribe) {
          connection.subscriptions.erase(packet.selector);
        } else {
          bool readable = false;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            readable = ReadableLocked(packet.selector);
          }
          if (!readable) {
            status = kUnknownPropertyError;
          } else if (connection.subscriptions.size() >= options_.max_subscriptions &&
                     connection.subscriptions.count(packet.selector) == 0) {
            // The limit counts distinct selectors: a client already at it may repeat a
            // subscription it holds, but a new one is refused and the connection stays.
            status = kIllegalOperationError;
          } else {
            connection.subscriptions.insert(packet.selector);
          }
        }
        if (!Reply(connection, packet.op, packet.request_id, packet.selector, status, std::string())) return false;
        break;
      }
      default:
        LLOGW << "device server: dropped a client that sent operation " << int(packet.op);
        return false;
    }
  }
}

// Sends the selector without the value, so a subscriber has to ask for it with kGet.
void DeviceServer::SendNotifications() {
  std::vector<PropertySelector> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap empties the queue and frees the mutex before sending; a selector queued later is
    // left for another round.
    pending.swap(pending_);
  }
  if (pending.empty()) return;
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [&](const std::unique_ptr<Connection>& c) {
                                      for (PropertySelector selector : pending) {
                                        if (c->subscriptions.count(selector) == 0) continue;
                                        wire::Packet notify;
                                        notify.op = wire::kNotify;
                                        notify.selector = selector;
                                        if (wire::SendPacket(c->fd, notify, 0) != 0) {
                                          LLOGW << "device server: dropped a client that does not read its "
                                                   "notifications";
                                          Close(*c);
                                          return true;
                                        }
                                      }
                                      return false;
                                    }),
                     connections_.end());
}

}  // namespace cmio
