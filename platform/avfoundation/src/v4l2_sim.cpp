#include <linux/videodev2.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "avfoundation/v4l2_io.h"
#include "sim/sim_kernel.h"

namespace avf {
namespace {

// Hands every call to a simulator kernel. The kernel has no memory to share
// with this process (it may be in another one), so a mapping is a buffer
// here and a dequeued frame arrives with the dequeue and is copied into it.
class SimulatedV4l2Io : public V4l2Io {
 public:
  SimulatedV4l2Io(std::shared_ptr<sim::KernelService> kernel, std::string scope)
      : kernel_(std::move(kernel)), scope_(std::move(scope)) {}
  std::string ShareScope() const override { return scope_; }

  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    return kernel_->ListDir(path, names);
  }
  int ReadFile(const std::string& path, std::string& content) override {
    return kernel_->ReadFile(path, content);
  }
  int Open(const std::string& path, int flags) override { return kernel_->Open(path, flags); }
  int Close(int fd) override { return kernel_->Close(fd); }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    const size_t size = _IOC_SIZE(request);
    if (size && !arg) return -EFAULT;
    sim::IoctlCall call;
    call.request = static_cast<uint32_t>(request);
    if (size) call.arg.assign(static_cast<uint8_t*>(arg), static_cast<uint8_t*>(arg) + size);
    const int rc = kernel_->Ioctl(fd, call);
    if (call.arg.size() != size) return -EIO;
    if (size) std::memcpy(arg, call.arg.data(), size);
    if (rc == 0 && request == VIDIOC_DQBUF) return Deliver(fd, *static_cast<v4l2_buffer*>(arg), call.data);
    return rc;
  }

  void* Mmap(size_t length, int fd, off_t offset) override {
    if (length == 0) return nullptr;
    std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[length]);
    if (!memory) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    Mapping& m = mappings_[{fd, offset}];
    m.memory = std::move(memory);
    m.length = length;
    return m.memory.get();
  }

  int Munmap(void* address, size_t /*length*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = mappings_.begin(); it != mappings_.end(); ++it) {
      if (it->second.memory.get() == address) {
        mappings_.erase(it);
        return 0;
      }
    }
    return -EINVAL;
  }

  int Poll(int fd, int timeout_ms) override { return kernel_->Poll(fd, timeout_ms); }

 private:
  struct Mapping {
    std::unique_ptr<uint8_t[]> memory;
    size_t length = 0;
  };

  int Deliver(int fd, v4l2_buffer& b, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = mappings_.find({fd, off_t(b.m.offset)});
    b.bytesused = static_cast<uint32_t>(bytes.size());
    // A buffer nobody mapped has nowhere to show its bytes.
    if (it == mappings_.end()) return 0;
    if (bytes.size() > it->second.length) {
      // The kernel never fills a buffer past its length; deliver it empty.
      b.bytesused = 0;
      return 0;
    }
    std::memcpy(it->second.memory.get(), bytes.data(), bytes.size());
    b.bytesused = static_cast<uint32_t>(bytes.size());
    return 0;
  }

  std::shared_ptr<sim::KernelService> kernel_;
  std::string scope_;
  std::mutex mutex_;
  std::map<std::pair<int, off_t>, Mapping> mappings_;
};

}  // namespace

std::shared_ptr<V4l2Io> MakeSimulatedV4l2Io(std::shared_ptr<sim::KernelService> kernel, const std::string& scope) {
  // A kernel only this process reaches is named so that no other process
  // can mistake it for its own.
  const std::string name = scope.empty() ? "sim-process-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<uintptr_t>(kernel.get()))
                                         : "sim:" + scope;
  return std::make_shared<SimulatedV4l2Io>(std::move(kernel), name);
}

}  // namespace avf
