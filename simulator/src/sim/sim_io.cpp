/*
 * Moves length-prefixed messages over a stream socket, with waiting bounded by a deadline.
 * SimWriteMessage and SimReadMessage pass four length bytes and then the payload through
 * SimWriteAll and SimReadAll, which wait in SimWaitFd and then transfer without blocking. One
 * absolute deadline covers the whole message, so a peer that trickles bytes cannot extend it.
 */
#include "sim/sim_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sim/sim_wire.h"

namespace sim {

int64_t SimMonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// A hang-up or socket error also counts as ready and gives 0; the send or recv that follows
// reports it. After a signal the remaining time is worked out afresh.
int SimWaitFd(int fd, short events, int64_t deadline_ms) {
  for (;;) {
    int wait = -1;
    if (deadline_ms >= 0) {
      const int64_t left = deadline_ms - SimMonotonicMs();
      if (left <= 0) return -ETIMEDOUT;
      wait = static_cast<int>(left);
    }
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, wait);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (rc == 0) return -ETIMEDOUT;
    return 0;
  }
}

}  // namespace

int SimWriteAll(int fd, const uint8_t* p, size_t n, int64_t deadline_ms) {
  while (n > 0) {
    int rc = SimWaitFd(fd, POLLOUT, deadline_ms);
    if (rc != 0) return rc;
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) {
      // EAGAIN after a ready poll is a false wake-up, so wait again.
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == EPIPE ? -ECONNRESET : -errno;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int SimReadAll(int fd, uint8_t* p, size_t n, int64_t deadline_ms) {
  while (n > 0) {
    int rc = SimWaitFd(fd, POLLIN, deadline_ms);
    if (rc != 0) return rc;
    const ssize_t r = recv(fd, p, n, MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -errno;
    }
    if (r == 0) return -ECONNRESET;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

int SimWriteMessage(int fd, const std::vector<uint8_t>& payload, int64_t deadline_ms) {
  if (payload.size() > kSimMaxMessage) return -EMSGSIZE;
  uint8_t head[4];
  // Least significant byte first: 300 bytes are announced as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) head[i] = static_cast<uint8_t>(payload.size() >> (8 * i));
  int rc = SimWriteAll(fd, head, 4, deadline_ms);
  if (rc == 0) rc = SimWriteAll(fd, payload.data(), payload.size(), deadline_ms);
  return rc;
}

// A failure can leave part of a message unread on the stream, so the connection cannot carry
// further messages after one.
int SimReadMessage(int fd, std::vector<uint8_t>& payload, int64_t deadline_ms) {
  uint8_t head[4];
  int rc = SimReadAll(fd, head, 4, deadline_ms);
  if (rc != 0) return rc;
  const uint32_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (uint32_t(head[3]) << 24);
  if (n > kSimMaxMessage) return -EMSGSIZE;
  // The buffer grows with the bytes that really arrive: a peer that
  // announces a large message and sends little costs little.
  constexpr size_t kChunk = 64u << 10;
  payload.clear();
  size_t got = 0;
  while (got < n) {
    // A message of 150000 bytes is read as 65536, 65536 and 18928.
    const size_t chunk = std::min<size_t>(kChunk, n - got);
    payload.resize(got + chunk);
    rc = SimReadAll(fd, payload.data() + got, chunk, deadline_ms);
    if (rc != 0) return rc;
    got += chunk;
  }
  return 0;
}

long SimPeerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.uid);
}

}  // namespace sim
