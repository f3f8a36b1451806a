#pragma once

// The packets of the device socket (a UNIX sequenced-packet socket, one
// packet per message). Every packet starts with a 16-byte head, numbers
// little-endian:
//   u8 op, 3 bytes zero, u32 request id, u32 selector, i32 status
// followed by the payload (a property value, at most kMaxValueBytes).
//   hello      -> reply: selector = the device's object id, payload = u32
//                 protocol version + the device UID
//   get        -> reply: status, payload = value
//   set        -> reply: status            (payload = value)
//   subscribe  -> reply: status; then notify packets for the selector
//   unsubscribe-> reply: status
//   notify     <- server only, request id 0: the selector's value changed

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace cmio {
namespace wire {

constexpr uint32_t kProtocolVersion = 1;
// Flags of a hello, after the version (a hello without them has none).
constexpr uint32_t kHelloFromApplication = 1;  // the application's own client
constexpr size_t kHeadBytes = 16;
constexpr size_t kMaxValueBytes = 64 * 1024;
constexpr size_t kMaxPacketBytes = kHeadBytes + kMaxValueBytes + 64;

enum Op : uint8_t {
  kHello = 1,
  kGet = 2,
  kSet = 3,
  kSubscribe = 4,
  kUnsubscribe = 5,
  kNotify = 6,
  kReply = 0x80,
};

struct Packet {
  uint8_t op = 0;
  uint32_t request_id = 0;
  uint32_t selector = 0;
  int32_t status = 0;
  std::string payload;
};

std::string Encode(const Packet& packet);
bool Decode(const char* data, size_t size, Packet* packet);

// 0, or a negative errno: -ETIMEDOUT, -EPIPE / -ECONNRESET (peer gone),
// -EMSGSIZE (too large).
int SendPacket(int fd, const Packet& packet, int timeout_ms);
// 0, or -ETIMEDOUT, -ECONNRESET when the peer closed, -EBADMSG for a
// packet that is truncated or malformed.
int ReceivePacket(int fd, Packet* packet, int timeout_ms);
// The same without waiting: -EAGAIN when nothing is there.
int ReceivePacketNow(int fd, Packet* packet);

// A connected sequenced-packet socket to `path` (close-on-exec), or a
// negative errno.
int Connect(const std::string& path);
bool PeerUid(int fd, uid_t* uid);

void PutU32(std::string* out, uint32_t value);
uint32_t GetU32(const char* data);

}  // namespace wire
}  // namespace cmio
