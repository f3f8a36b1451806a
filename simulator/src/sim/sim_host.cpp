/*
 * Listens on a UNIX stream socket and answers framed requests, with one accept thread and one
 * thread per client. AcceptLoop checks the peer's uid, makes room if needed and starts Serve,
 * which reads a message, picks the service by its first byte and writes the reply until the client
 * leaves, errs or idles out. Kernel requests pass through HandleKernel, which ties each opened
 * handle to its connection, so KernelDisconnect can close what is left. mutex_ guards the
 * connection list, the service table and the handle map; handlers and hooks run without it,
 * because the kernel ones lock it themselves.
 */
#include "sim/sim_host.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "llog/llog.h"
#include "sim/sim_io.h"
#include "sim/sim_kernel.h"
#include "sim/sim_wire.h"

namespace sim {

namespace {
constexpr size_t kHostMaxConnections = 64;
// Operation codes, sent as the first byte after the service byte. Clients put these numbers on the
// wire, so renumbering them breaks clients built with the old values.
enum : uint8_t {
  kHostOpRead = 1,
  kHostOpList = 2,
  kHostOpOpen = 3,
  kHostOpClose = 4,
  kHostOpIoctl = 5,
  kHostOpPoll = 6
};

// "/run/sim/host.sock" gives "/run/sim", "/host.sock" gives "/", and a bare "host.sock" gives ".",
// the current directory.
std::string HostParentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

struct SimHost::Connection {
  uint64_t id = 0;
  int fd = -1;
  std::thread thread;
  // Set as the serving thread's last step. From then on a join returns promptly, and whoever joins
  // also closes fd.
  std::atomic<bool> done{false};
  // Set while a request is being read, answered or written.
  std::atomic<bool> in_request{false};
  // When the last request was answered (or the client connected).
  std::atomic<int64_t> idle_since_ms{0};
  // Shut down to make room for a new client; no longer counted.
  std::atomic<bool> evicted{false};
};

SimHost::SimHost(std::shared_ptr<KernelService> kernel) : kernel_(std::move(kernel)) {
  services_[kServiceKernel] = {
      [this](uint64_t c, const uint8_t* p, size_t n, std::vector<uint8_t>& reply) {
        return HandleKernel(c, p, n, reply);
      },
      [this](uint64_t c) { KernelDisconnect(c); }};
}

SimHost::~SimHost() { Stop(); }

// A second registration for the same byte replaces the first, the built-in kernel service
// included.
void SimHost::RegisterService(uint8_t service, Service handler, DisconnectHook on_disconnect) {
  std::lock_guard<std::mutex> lock(mutex_);
  services_[service] = {std::move(handler), std::move(on_disconnect)};
}

bool SimHost::Start(const std::string& socket_path, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    LLOGE << "simulator host: " << what;
    return false;
  };
  if (running_) return fail("already running");
  const std::string dir = HostParentDir(socket_path);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test below.
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || mkdir(dir.c_str(), 0700) != 0)
      return fail("cannot create folder " + dir);
    if (lstat(dir.c_str(), &st) != 0) return fail("cannot stat folder " + dir);
  }
  // Mode 0755 is refused, since 0755 & 0077 leaves 0055; 0700 leaves 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0077) != 0) {
    return fail("folder " + dir + " must be a directory of this user with mode 0700");
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= keeps one byte for the terminating zero that the copy below includes.
  if (socket_path.size() >= sizeof(addr.sun_path)) return fail("socket path too long");
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // bind fails on an existing path, so a leftover socket is removed first; anything else found
  // there is left alone and reported.
  if (lstat(socket_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(socket_path + " exists and is not a socket");
    unlink(socket_path.c_str());
  }
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    // Taken before close, which may change errno.
    const std::string why = std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    return fail("bind " + socket_path + ": " + why);
  }
  chmod(socket_path.c_str(), 0600);
  if (pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return fail("pipe failed");
  }
  socket_path_ = socket_path;
  // Must be true before the thread starts, because AcceptLoop returns as soon as it reads false.
  running_ = true;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  pthread_setname_np(accept_thread_.native_handle(), "sim-accept");
  return true;
}

void SimHost::Stop() {
  if (!running_.exchange(false)) return;
  const char c = 'x';
  if (write(wake_pipe_[1], &c, 1) < 0) {
    // The accept loop also wakes when the listening socket is shut down.
  }
  shutdown(listen_fd_, SHUT_RDWR);
  // Joined first, so that no connection can be added once the list is taken below.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::shared_ptr<Connection>> connections;
  {
    // Move the list out and release the lock before joining: each serving thread needs mutex_ to
    // collect its disconnect hooks and would otherwise block forever.
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& c : connections) {
    // Wakes a thread that waits for input. One that is inside a handler finishes that call first,
    // so Stop can take as long as a running poll.
    shutdown(c->fd, SHUT_RDWR);
    if (c->thread.joinable()) c->thread.join();
    ::close(c->fd);
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  wake_pipe_[0] = wake_pipe_[1] = -1;
  unlink(socket_path_.c_str());
}

void SimHost::AcceptLoop() {
  while (running_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents || !running_) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory the listening socket stays readable;
      // back off instead of spinning, but still wake for Stop().
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd wake{wake_pipe_[0], POLLIN, 0};
        poll(&wake, 1, 100);
      }
      continue;
    }
    // SimPeerUid gives -1 when the peer is unknown, which does not match this user either, so such
    // a peer is refused.
    if (SimPeerUid(fd) != static_cast<long>(getuid())) {
      LLOGW << "simulator host: refused a peer of another user";
      ::close(fd);
      continue;
    }
    auto conn = std::make_shared<Connection>();
    conn->fd = fd;
    // Held to the end of this pass, so reaping, the count, eviction and the insertion all see one
    // unchanged list.
    std::lock_guard<std::mutex> lock(mutex_);
    // Reap finished connections.
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Joining with mutex_ held cannot deadlock, because done is set after the thread's last use
      // of the lock.
      if ((*it)->done) {
        if ((*it)->thread.joinable()) (*it)->thread.join();
        ::close((*it)->fd);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    size_t live = 0;
    for (const auto& c : connections_) live += c->evicted ? 0 : 1;
    if (live >= kHostMaxConnections && !EvictIdleLocked()) {
      LLOGW << "simulator host: too many busy clients, refused one";
      ::close(fd);
      continue;
    }
    // Ids start at 1 and count up, so handles recorded under an old id are not taken for a new
    // client's.
    conn->id = next_connection_++;
    conn->idle_since_ms = SimMonotonicMs();
    conn->thread = std::thread([this, conn] { Serve(conn); });
    pthread_setname_np(conn->thread.native_handle(), "sim-conn");
    connections_.push_back(conn);
  }
}

size_t SimHost::ConnectionCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& c : connections_) n += (c->done || c->evicted) ? 0 : 1;
  return n;
}

// An entry can exist with an empty list, left behind by a Close, so its presence alone does not
// count as holding state.
bool SimHost::HoldsStateLocked(uint64_t connection) const {
  auto it = kernel_handles_.find(connection);
  return it != kernel_handles_.end() && !it->second.empty();
}

bool SimHost::EvictIdleLocked() {
  // The client idle the longest that holds nothing on the host goes: it
  // reconnects on its next request without losing anything.
  std::shared_ptr<Connection> oldest;
  for (const auto& c : connections_) {
    if (c->done || c->evicted || c->in_request || HoldsStateLocked(c->id)) continue;
    if (!oldest || c->idle_since_ms < oldest->idle_since_ms) oldest = c;
  }
  if (!oldest) return false;
  LLOGI << "simulator host: closing idle client " << oldest->id << " to serve a new one";
  // Set before the shutdown, so the thread woken by it sees the flag and leaves without reading a
  // request.
  oldest->evicted = true;
  shutdown(oldest->fd, SHUT_RDWR);
  return true;
}

// Runs on the connection's own thread. Every way out of the loop leads to the hooks below, so
// state is released alike after a timeout, a malformed request, an eviction or a hang-up.
void SimHost::Serve(std::shared_ptr<Connection> conn) {
  std::vector<uint8_t> request, reply;
  while (running_) {
    conn->in_request = false;
    conn->idle_since_ms = SimMonotonicMs();
    // A client that holds nothing here and stays silent longer than the
    // idle timeout is let go; one that holds open handles may wait. A
    // message once started must arrive in time.
    const int idle_ms = idle_timeout_ms_;
    pollfd p{conn->fd, POLLIN, 0};
    const int ready = poll(&p, 1, idle_ms > 0 ? idle_ms : -1);
    if (ready < 0 && errno != EINTR) break;
    if (!running_) break;
    if (ready == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (HoldsStateLocked(conn->id)) continue;
      LLOGI << "simulator host: closing client " << conn->id << ", idle for " << idle_ms << " ms";
      break;
    }
    if (ready < 0) continue;
    conn->in_request = true;
    if (conn->evicted) break;
    const int rc = SimReadMessage(conn->fd, request, SimMonotonicMs() + message_timeout_ms_);
    if (rc != 0) break;
    if (request.empty()) break;
    Service handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = services_.find(request[0]);
      // Copied out so that the handler runs without mutex_, which HandleKernel locks itself.
      if (it != services_.end()) handler = it->second.first;
    }
    reply.clear();
    if (!handler || !handler(conn->id, request.data() + 1, request.size() - 1, reply)) break;
    if (SimWriteMessage(conn->fd, reply, SimMonotonicMs() + message_timeout_ms_) != 0) break;
  }
  // Each registered hook is called, even for a service this client did not use, so a hook must
  // accept an id it has not seen.
  std::vector<DisconnectHook> hooks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& kv : services_) {
      if (kv.second.second) hooks.push_back(kv.second.second);
    }
  }
  for (auto& h : hooks) h(conn->id);
  // The descriptor is closed by whoever joins this thread: closing it here
  // would let its number be reused while Stop() may still shut it down.
  shutdown(conn->fd, SHUT_RDWR);
  conn->done = true;
}

// Returning false drops the connection and is kept for requests that cannot be decoded. A failing
// kernel call is a normal reply that carries its negative code.
bool SimHost::HandleKernel(uint64_t connection, const uint8_t* p, size_t n,
                           std::vector<uint8_t>& reply) {
  WireReader r(p, n);
  WireWriter w;
  uint8_t op = 0;
  if (!r.U8(op)) return false;
  switch (op) {
    case kHostOpRead: {
      std::string path, content;
      if (!r.Str(path)) return false;
      const int rc = kernel_->ReadFile(path, content);
      w.I32(rc);
      if (rc == 0) w.Str(content);
      break;
    }
    case kHostOpList: {
      std::string path;
      std::vector<std::string> names;
      if (!r.Str(path)) return false;
      const int rc = kernel_->ListDir(path, names);
      w.I32(rc);
      if (rc == 0) {
        w.U32(static_cast<uint32_t>(names.size()));
        for (const auto& s : names) w.Str(s);
      }
      break;
    }
    case kHostOpOpen: {
      std::string path;
      int32_t flags = 0;
      if (!r.Str(path) || !r.I32(flags)) return false;
      const int rc = kernel_->Open(path, flags);
      if (rc >= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        kernel_handles_[connection].push_back(rc);
      }
      w.I32(rc);
      break;
    }
    case kHostOpClose: {
      int32_t handle = 0;
      if (!r.I32(handle)) return false;
      // Clients share one kernel and its handle numbers, so a handle that this connection did not
      // open is answered with -EBADF.
      bool owned = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& v = kernel_handles_[connection];
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (*it == handle) {
            // Forgotten before the kernel closes it, so a repeated Close, or the disconnect, does
            // not close the same number a second time.
            v.erase(it);
            owned = true;
            break;
          }
        }
      }
      w.I32(owned ? kernel_->Close(handle) : -EBADF);
      break;
    }
    case kHostOpIoctl: {
      int32_t handle = 0;
      IoctlCall call;
      if (!r.I32(handle) || !r.U32(call.request) || !r.Bytes(call.arg) || !r.Bytes(call.data))
        return false;
      bool owned = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int h : kernel_handles_[connection]) owned = owned || h == handle;
      }
      // The call may resize both buffers, so the size is tested on what came back; 64 bytes are
      // kept for the rest of the reply.
      int rc = owned ? kernel_->Ioctl(handle, call) : -EBADF;
      // A reply the client would refuse is not sent; the frame is lost.
      if (call.arg.size() + call.data.size() + 64 > kSimMaxMessage) {
        LLOGW << "simulator host: a reply of " << call.data.size() << " bytes is too large";
        call.data.clear();
        rc = -EMSGSIZE;
      }
      w.I32(rc);
      w.Bytes(call.arg);
      w.Bytes(call.data);
      break;
    }
    case kHostOpPoll: {
      int32_t handle = 0, timeout_ms = 0;
      if (!r.I32(handle) || !r.I32(timeout_ms)) return false;
      bool owned = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int h : kernel_handles_[connection]) owned = owned || h == handle;
      }
      // A poll holds this connection's thread; keep it well inside the
      // client's deadline.
      timeout_ms = std::max(0, std::min(timeout_ms, max_poll_ms_.load()));
      w.I32(owned ? kernel_->Poll(handle, timeout_ms) : -EBADF);
      break;
    }
    default:
      return false;
  }
  reply = std::move(w.buffer());
  return true;
}

// Also runs for clients that opened nothing; they have no entry and return early. The list is
// taken under the lock and closed after its release.
void SimHost::KernelDisconnect(uint64_t connection) {
  std::vector<int> handles;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = kernel_handles_.find(connection);
    if (it == kernel_handles_.end()) return;
    handles = it->second;
    kernel_handles_.erase(it);
  }
  for (int h : handles) kernel_->Close(h);
}

}  // namespace sim
