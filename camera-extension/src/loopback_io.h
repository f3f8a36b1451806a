#pragma once

// The calls the virtual camera's loopback output makes to the kernel: the
// sysfs listing that names the loopback devices, the device node's open,
// ioctl, write, poll and close, and the /proc listing that shows which
// processes hold a node open. A test puts a simulated loopback device
// behind the same calls.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace crv {

class LoopbackIo {
 public:
  virtual ~LoopbackIo() = default;
  // 0, or -errno.
  virtual int ListDir(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int ReadFile(const std::string& path, std::string& content) = 0;
  virtual int ReadLink(const std::string& path, std::string& target) = 0;
  // A descriptor, or -errno.
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  // 0, or -errno.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // The bytes written, or -errno.
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  // The events that are ready (0 on timeout), or -errno.
  virtual int Poll(int fd, short events, int timeout_ms) = 0;
  // This process's id as the /proc listing names it.
  virtual pid_t SelfPid() = 0;
};

// The machine's own kernel.
std::shared_ptr<LoopbackIo> RealLoopbackIo();

// v4l2loopback's event of the number of readers that stream from the
// device (in modules that have it; older ones refuse the subscription).
constexpr unsigned kLoopbackClientUsageEvent = 0x08000000u + 0x08E00000u + 1u;

}  // namespace crv
