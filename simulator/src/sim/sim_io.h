#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// Blocking helpers on a stream socket; each waits at most until `deadline_ms`
// of CLOCK_MONOTONIC (a negative deadline waits without limit). Return 0 or a
// negative errno (-ETIMEDOUT, -ECONNRESET on a closed peer).
int SimWriteAll(int fd, const uint8_t* p, size_t n, int64_t deadline_ms);
int SimReadAll(int fd, uint8_t* p, size_t n, int64_t deadline_ms);
int SimWriteMessage(int fd, const std::vector<uint8_t>& payload, int64_t deadline_ms);
// Reads one framed message; messages above kSimMaxMessage fail with -EMSGSIZE.
int SimReadMessage(int fd, std::vector<uint8_t>& payload, int64_t deadline_ms);
int64_t SimMonotonicMs();
// The uid of the process at the other end of a UNIX socket, -1 when unknown.
long SimPeerUid(int fd);

}  // namespace sim
