#pragma once

// Client side of the simulator socket: one connection, one request at a
// time, every wait bounded by a deadline.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_kernel.h"

namespace sim {

class RemoteChannel {
 public:
  // `timeout_ms` bounds each request's round trip.
  explicit RemoteChannel(std::string socket_path, int timeout_ms = 5000);
  ~RemoteChannel();

  RemoteChannel(const RemoteChannel&) = delete;
  RemoteChannel& operator=(const RemoteChannel&) = delete;

  // Sends `request` (service byte first) and waits for the reply. Returns 0,
  // or a negative errno: -ETIMEDOUT when the deadline passed, -ECONNREFUSED
  // or -ENOENT when there is no host, -EPERM when the host belongs to another
  // user, -EPROTO on a malformed reply. The connection is re-made on the next
  // call after a failure.
  int Call(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);

  const std::string& socket_path() const { return path_; }

 private:
  int ConnectLocked();
  void CloseLocked();

  std::string path_;
  int timeout_ms_;
  std::mutex mutex_;
  int fd_ = -1;
};

// The kernel service of a simulator host reached over its socket.
class RemoteKernel : public KernelService {
 public:
  explicit RemoteKernel(std::string socket_path, int timeout_ms = 5000);
  int ReadFile(const std::string& path, std::string& content) override;
  int ListDir(const std::string& path, std::vector<std::string>& names) override;
  int Open(const std::string& path, int flags) override;
  int Close(int handle) override;
  int Ioctl(int handle, IoctlCall& call) override;
  int Poll(int handle, int timeout_ms) override;

 private:
  RemoteChannel channel_;
  int timeout_ms_;
};

// Reads the message timeout for clients from VEYRA_SIMULATOR_TIMEOUT_MS, else 5000.
int SimClientTimeoutMs();

}  // namespace sim
