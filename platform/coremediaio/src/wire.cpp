/*
 * Packets cross the socket as single messages: the send path encodes a Packet into one buffer and
 * hands it over in one call, and the receive path reads one message and decodes it. Both try the
 * socket without blocking first and poll only when it would block, against a deadline fixed at
 * entry. Failures come back as negative errno values, so callers needn't read errno.
 */
#include "wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace cmio {
namespace wire {

void PutU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(char((value >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const char* data) {
  uint32_t value = 0;
  // The uint8_t step stops sign extension: where char is signed, a byte 0x80 would otherwise widen
  // to 0xFFFFFF80 and overwrite the higher bytes.
  for (int i = 0; i < 4; ++i) value |= uint32_t(uint8_t(data[i])) << (8 * i);
  return value;
}

std::string Encode(const Packet& packet) {
  std::string out;
  out.reserve(kHeadBytes + packet.payload.size());
  out.push_back(char(packet.op));
  out.append(3, '\0');
  PutU32(&out, packet.request_id);
  PutU32(&out, packet.selector);
  PutU32(&out, uint32_t(packet.status));
  out += packet.payload;
  return out;
}

bool Decode(const char* data, size_t size, Packet* packet) {
  // The size test must come first, since it guards the reads of data[1] to data[3]. On failure the
  // packet is left untouched.
  if (size < kHeadBytes || data[1] != 0 || data[2] != 0 || data[3] != 0) return false;
  packet->op = uint8_t(data[0]);
  packet->request_id = GetU32(data + 4);
  packet->selector = GetU32(data + 8);
  packet->status = int32_t(GetU32(data + 12));
  packet->payload.assign(data + kHeadBytes, size - kHeadBytes);
  return true;
}

namespace {

int WireWait(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass so that signals can't extend the wait: interrupted 30 ms into 100,
    // poll resumes with about 70.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left < 0) return -ETIMEDOUT;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, int(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) return -ETIMEDOUT;
    return 0;
  }
}

}  // namespace

int SendPacket(int fd, const Packet& packet, int timeout_ms) {
  if (packet.payload.size() > kMaxValueBytes) return -EMSGSIZE;
  const std::string bytes = Encode(packet);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == ssize_t(bytes.size())) return 0;
    // A sequenced packet is sent whole, so a short count is treated as a broken connection and the
    // rest is not resent.
    if (n >= 0) return -EPIPE;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno == ECONNREFUSED ? -ECONNRESET : -errno;
    const int rc = WireWait(fd, POLLOUT, deadline);
    if (rc != 0) return rc;
  }
}

int ReceivePacketNow(int fd, Packet* packet) {
  thread_local std::vector<char> buffer(kMaxPacketBytes);
  for (;;) {
    // MSG_TRUNC makes recv return the message's real length even when it exceeds the buffer, which
    // is how the check below detects a cut packet.
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? -EAGAIN : -ECONNRESET;
    if (n == 0) return -ECONNRESET;
    if (size_t(n) > buffer.size()) return -EBADMSG;
    return Decode(buffer.data(), size_t(n), packet) ? 0 : -EBADMSG;
  }
}

int ReceivePacket(int fd, Packet* packet, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Reading before waiting means a queued packet is returned even with a timeout of 0.
    const int rc = ReceivePacketNow(fd, packet);
    if (rc != -EAGAIN) return rc;
    const int waited = WireWait(fd, POLLIN, deadline);
    if (waited != 0) return waited;
  }
}

int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, because the copy includes the terminating NUL.
  if (path.size() >= sizeof(address.sun_path)) return -ENAMETOOLONG;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved first because close may change errno.
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

bool PeerUid(int fd, uid_t* uid) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
    return false;
  }
  *uid = credentials.uid;
  return true;
}

}  // namespace wire
}  // namespace cmio
