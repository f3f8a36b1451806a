/*
 * Builds a USB bus, a kernel on that bus and a V4L2 backend on that kernel, then hands the file
 * and device calls straight to the backend. Cameras are addressed by their index in cameras_,
 * which only grows, so a number keeps its meaning after an unplug. Per-camera calls look the
 * number up through Camera(), and an unknown one does nothing or answers 0.
 */
#include "sim_video.h"

#include <cstdlib>

#include "sim/sim_kernel.h"

namespace simvideo {

// Each initializer uses the member before it, so the members must stay declared in the order bus_,
// kernel_, io_.
SimVideoKernel::SimVideoKernel()
    : bus_(std::make_shared<sim::SimBus>()),
      kernel_(std::make_shared<sim::SimKernel>(bus_)),
      io_(avf::MakeSimulatedV4l2Io(kernel_)) {}

SimVideoKernel::~SimVideoKernel() = default;

int SimVideoKernel::AddCamera(const CameraNodeConfig& config) {
  sim::CameraIdentity id;
  id.name = config.name;
  id.manufacturer = config.manufacturer;
  // Read as hexadecimal without a prefix: "3564" becomes 0x3564, which is 13668. Text that is no
  // number gives 0.
  id.vendor_id = static_cast<uint16_t>(std::strtoul(config.vendor_id.c_str(), nullptr, 16));
  id.product_id = static_cast<uint16_t>(std::strtoul(config.product_id.c_str(), nullptr, 16));
  id.busnum = static_cast<uint8_t>(config.busnum);
  id.port_path.clear();
  size_t start = 0;
  // One port per dot-separated part: "1.4" gives {1, 4}, "2" gives {2}. For the last part dot is
  // npos, and substr cuts the oversized length at the end of the string.
  for (;;) {
    const size_t dot = config.devpath.find('.', start);
    id.port_path.push_back(
        static_cast<uint8_t>(std::atoi(config.devpath.substr(start, dot - start).c_str())));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  auto camera = std::make_shared<sim::SimCamera>(id);
  camera->SetFrameSizes(config.formats);
  bus_->Attach(camera);
  cameras_.push_back(camera);
  return int(cameras_.size()) - 1;
}

std::shared_ptr<sim::SimCamera> SimVideoKernel::Camera(int camera) const {
  if (camera < 0 || camera >= int(cameras_.size())) return nullptr;
  return cameras_[size_t(camera)];
}

void SimVideoKernel::Unplug(int camera) {
  if (auto c = Camera(camera)) c->Unplug();
}

void SimVideoKernel::SetStalled(int camera, bool stalled) {
  if (auto c = Camera(camera)) kernel_->SetVideoStalled(*c, stalled);
}

int SimVideoKernel::OpenHandles() const { return kernel_->OpenHandles(); }

uint64_t SimVideoKernel::MissedFrames(int camera) const {
  auto c = Camera(camera);
  return c ? kernel_->MissedFrames(*c) : 0;
}

int SimVideoKernel::ListDir(const std::string& path, std::vector<std::string>& names) {
  return io_->ListDir(path, names);
}
int SimVideoKernel::ReadFile(const std::string& path, std::string& content) {
  return io_->ReadFile(path, content);
}
int SimVideoKernel::Open(const std::string& path, int flags) { return io_->Open(path, flags); }
int SimVideoKernel::Close(int fd) { return io_->Close(fd); }
int SimVideoKernel::Ioctl(int fd, unsigned long request, void* arg) { return io_->Ioctl(fd, request, arg); }
void* SimVideoKernel::Mmap(size_t length, int fd, off_t offset) { return io_->Mmap(length, fd, offset); }
int SimVideoKernel::Munmap(void* address, size_t length) { return io_->Munmap(address, length); }
int SimVideoKernel::Poll(int fd, int timeout_ms) { return io_->Poll(fd, timeout_ms); }

}  // namespace simvideo
