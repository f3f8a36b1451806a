/*
 * Forwards file, directory, device and poll operations to a simulator host over a Unix stream
 * socket. Each RemoteKernel method packs a service byte, an opcode and its arguments, sends them
 * through its RemoteChannel, then unpacks a reply that starts with a signed result. The channel
 * connects on first use, keeps the socket between calls and drops it after a failed exchange, so
 * the next call reconnects. Transport failures and malformed replies come back as negative errno
 * values, through the same return value as the host's own result.
 */
#include "sim/sim_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/sim_io.h"
#include "sim/sim_wire.h"

namespace sim {

// Out-of-range values are not clamped: 0, -5 or 700000 all give the default 5000. Parsing stops at
// the first non-digit, so "1500ms" counts as 1500.
int SimClientTimeoutMs() {
  const char* env = std::getenv("VEYRA_SIMULATOR_TIMEOUT_MS");
  if (env && *env) {
    const long v = std::strtol(env, nullptr, 10);
    if (v > 0 && v <= 600000) return static_cast<int>(v);
  }
  return 5000;
}

RemoteChannel::RemoteChannel(std::string socket_path, int timeout_ms)
    : path_(std::move(socket_path)), timeout_ms_(timeout_ms) {}

RemoteChannel::~RemoteChannel() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

void RemoteChannel::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int RemoteChannel::ConnectLocked() {
  if (fd_ >= 0) {
    // Between requests nothing may arrive: anything readable, or a hang-up,
    // means the host let this idle connection go. Make a new one.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    // Only a poll result of exactly 0 keeps the connection; a poll error also leads to a new one.
    if (::poll(&p, 1, 0) == 0) return 0;
    CloseLocked();
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL, which the copy below includes.
  if (path_.empty() || path_.size() >= sizeof(addr.sun_path)) return -ENAMETOOLONG;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // Saved first because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return -err;
  }
  // A socket served by another user is refused before any request bytes are sent.
  if (SimPeerUid(fd) != static_cast<long>(::getuid())) {
    ::close(fd);
    return -EPERM;
  }
  fd_ = fd;
  return 0;
}

// The mutex is held for the whole exchange, so concurrent callers queue and each reply pairs with
// its request. One deadline, started after connecting, covers both write and read.
int RemoteChannel::Call(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  int rc = ConnectLocked();
  if (rc != 0) return rc;
  const int64_t deadline = SimMonotonicMs() + timeout_ms_;
  rc = SimWriteMessage(fd_, request, deadline);
  if (rc == 0) rc = SimReadMessage(fd_, reply, deadline);
  if (rc != 0) {
    // A late reply must never be taken for the next request's.
    CloseLocked();
    return rc == -EMSGSIZE ? -EPROTO : rc;
  }
  return 0;
}

namespace {
enum : uint8_t {
  // These values travel on the wire as the second byte of a request, so the host must use the same
  // numbers.
  kSimOpRead = 1,
  kSimOpList = 2,
  kSimOpOpen = 3,
  kSimOpClose = 4,
  kSimOpIoctl = 5,
  kSimOpPoll = 6
};
}  // namespace

RemoteKernel::RemoteKernel(std::string socket_path, int timeout_ms)
    : channel_(std::move(socket_path), timeout_ms), timeout_ms_(timeout_ms) {}

int RemoteKernel::ReadFile(const std::string& path, std::string& content) {
  WireWriter w;
  w.U8(kServiceKernel);
  w.U8(kSimOpRead);
  w.Str(path);
  std::vector<uint8_t> reply;
  int rc = channel_.Call(w.buffer(), reply);
  if (rc != 0) return rc;
  WireReader r(reply);
  int32_t result = 0;
  if (!r.I32(result)) return -EPROTO;
  // The text follows only a zero result; on a host error content keeps its old value.
  if (result == 0 && !r.Str(content)) return -EPROTO;
  return result;
}

int RemoteKernel::ListDir(const std::string& path, std::vector<std::string>& names) {
  WireWriter w;
  w.U8(kServiceKernel);
  w.U8(kSimOpList);
  w.Str(path);
  std::vector<uint8_t> reply;
  int rc = channel_.Call(w.buffer(), reply);
  if (rc != 0) return rc;
  WireReader r(reply);
  int32_t result = 0;
  uint32_t n = 0;
  if (!r.I32(result)) return -EPROTO;
  // A failed call leaves names untouched up to here; a list cut short later returns -EPROTO with
  // the entries read so far.
  names.clear();
  if (result != 0) return result;
  if (!r.U32(n)) return -EPROTO;
  for (uint32_t i = 0; i < n; ++i) {
    std::string s;
    if (!r.Str(s)) return -EPROTO;
    names.push_back(s);
  }
  return 0;
}

int RemoteKernel::Open(const std::string& path, int flags) {
  WireWriter w;
  w.U8(kServiceKernel);
  w.U8(kSimOpOpen);
  w.Str(path);
  w.I32(flags);
  std::vector<uint8_t> reply;
  int rc = channel_.Call(w.buffer(), reply);
  if (rc != 0) return rc;
  WireReader r(reply);
  int32_t result = 0;
  return r.I32(result) ? result : -EPROTO;
}

int RemoteKernel::Close(int handle) {
  WireWriter w;
  w.U8(kServiceKernel);
  w.U8(kSimOpClose);
  w.I32(handle);
  std::vector<uint8_t> reply;
  int rc = channel_.Call(w.buffer(), reply);
  if (rc != 0) return rc;
  WireReader r(reply);
  int32_t result = 0;
  return r.I32(result) ? result : -EPROTO;
}

int RemoteKernel::Ioctl(int handle, IoctlCall& call) {
  WireWriter w;
  w.U8(kServiceKernel);
  w.U8(kSimOpIoctl);
  w.I32(handle);
  w.U32(call.request);
  w.Bytes(call.arg);
  w.Bytes(call.data);
  std::vector<uint8_t> reply;
  int rc = channel_.Call(w.buffer(), reply);
  if (rc != 0) return rc;
  WireReader r(reply);
  int32_t result = 0;
  std::vector<uint8_t> arg, data;
  if (!r.I32(result) || !r.Bytes(arg) || !r.Bytes(data)) return -EPROTO;
  // The reply may not change the size of what the caller handed in; only a
  // call that hands in no data (a dequeued frame) receives a buffer.
  if (arg.size() != call.arg.size() || (!call.data.empty() && data.size() != call.data.size()))
    return -EPROTO;
  // Replaced only after every check, so -EPROTO leaves the call unchanged, while a negative host
  // result still updates both buffers.
  call.arg = std::move(arg);
  call.data = std::move(data);
  return result;
}

int RemoteKernel::Poll(int handle, int timeout_ms) {
  WireWriter w;
  w.U8(kServiceKernel);
  w.U8(kSimOpPoll);
  w.I32(handle);
  // The host answers within the poll's time; leave room for the round trip.
  w.I32(std::max(0, std::min(timeout_ms, timeout_ms_ / 2)));
  std::vector<uint8_t> reply;
  int rc = channel_.Call(w.buffer(), reply);
  if (rc != 0) return rc;
  WireReader r(reply);
  int32_t result = 0;
  return r.I32(result) ? result : -EPROTO;
}

}  // namespace sim
