#pragma once

// The simulated USB bus served over the simulator socket, so that a process
// other than the host drives the simple-class devices through the same calls.
//
// Requests (after the service byte) start with an operation byte; replies
// start with a signed 32-bit result (0 or a negative USB result code).
//   'L'                                  list: u32 n, n x device
//   'c' i64 id, i32 interface            claim
//   'r' i64 id, i32 interface            release
//   'T' i64 id, u8 type, u8 request, u32 value, u32 index, u32 length,
//       u32 timeout, bytes out           control: bytes in (device to host)
//   'B' i64 id, u8 endpoint, u32 length, u32 timeout, bytes out
//                                        bulk: i32 transferred, bytes in
//   'P' u32 ms                           advance simulated time
//   'E' i64 from                         events: i64 next, u32 n, n x (u8 arrived, device)
//   'H'                                  host faults: i32 init failure, u8 hot-plug support
// device = i64 id, u32 vendor, u32 product, u32 bcd, u8 class, u8 bus, bytes port path
// A negative `from` asks only for the next event number.

#include <cstdint>
#include <vector>

namespace sim {

class SimHost;

void RegisterUsbService(SimHost& host);

// Answers one request; false for a malformed one.
bool HandleUsbRequest(const uint8_t* request, size_t size, std::vector<uint8_t>& reply);

// Largest transfer the service moves in one request.
constexpr uint32_t kUsbServiceMaxTransfer = 8u << 20;

}  // namespace sim
