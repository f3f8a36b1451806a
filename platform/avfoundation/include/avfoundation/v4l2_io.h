#pragma once

// The kernel interface of video capture: the sysfs files that list video
// nodes and the open/ioctl/mmap/poll/close calls on a node. The capture code
// talks to the kernel only through this seam, so that a simulated camera can
// stand behind it in tests and on machines without a camera.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {
class KernelService;
}

namespace avf {

// Every call returns 0 (or a non-negative descriptor / count) on success and
// a negative errno on failure, except Mmap, which returns null on failure.
class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  virtual int ListDir(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int ReadFile(const std::string& path, std::string& content) = 0;
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* Mmap(size_t length, int fd, off_t offset) = 0;
  virtual int Munmap(void* address, size_t length) = 0;
  // > 0 when a buffer can be dequeued, 0 on timeout.
  virtual int Poll(int fd, int timeout_ms) = 0;
  // Names the kernel behind the seam, so that the processes that share a
  // camera agree on it and cameras of two simulators are never mixed up.
  virtual std::string ShareScope() const { return "kernel"; }
};

// The machine's own kernel.
std::shared_ptr<V4l2Io> RealV4l2Io();

// The simulated cameras' kernel (in this process, or a simulator host
// reached over its socket) behind the same calls. Mapped buffers live in this
// process; each dequeued frame is copied into its buffer once.
// `scope`: what names that kernel to other processes (the simulator host's
// socket); empty for one only this process reaches.
std::shared_ptr<V4l2Io> MakeSimulatedV4l2Io(std::shared_ptr<sim::KernelService> kernel,
                                            const std::string& scope = std::string());

// Which kernel DefaultV4l2Io() hands out while VEYRA_SIMULATOR is set: the
// one registered here (the in-process simulator), else, when the variable
// names a socket, the simulator host behind it.
using V4l2IoFactory = std::function<std::shared_ptr<V4l2Io>()>;
void SetSimulatedV4l2Factory(V4l2IoFactory factory);
// Registers a simulator kernel of this process.
void UseSimulatedKernel(std::shared_ptr<sim::KernelService> kernel);
std::shared_ptr<V4l2Io> DefaultV4l2Io();

}  // namespace avf
