#pragma once

// A simulated machine for capture tests: a USB bus of simulated Veyra
// cameras and the simulator's kernel, reached through the capture layer's
// simulated backend. The cameras are the simulator's own (controls, gimbal,
// faults); this only assembles them and names them by number.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avfoundation/v4l2_io.h"
#include "sim/sim_camera.h"
#include "sim/sim_video.h"

namespace sim {
class SimBus;
class SimKernel;
}  // namespace sim

namespace simvideo {

using sim::Pose;
using sim::ReadFrameMarker;
using sim::RenderScene;

struct CameraNodeConfig {
  std::string name = "Veyra 2";
  std::string vendor_id = "3564";  // hexadecimal
  std::string product_id = "fef8";
  std::string manufacturer = "Corvana";
  int busnum = 1;
  std::string devpath = "2";  // ports joined by dots
  std::vector<sim::SimFrameSize> formats = sim::VeyraCaptureFormats();
};

class SimVideoKernel : public avf::V4l2Io {
 public:
  SimVideoKernel();
  ~SimVideoKernel() override;

  // Plugs a camera in; its capture node is /dev/video<2n>, its metadata node
  // /dev/video<2n+1>. Returns n.
  int AddCamera(const CameraNodeConfig& config);
  std::shared_ptr<sim::SimCamera> Camera(int camera) const;
  const std::shared_ptr<sim::SimKernel>& kernel() const { return kernel_; }
  // The camera leaves the machine: its nodes disappear and every open
  // handle answers ENODEV.
  void Unplug(int camera);
  // While stalled the camera streams no frames (poll times out).
  void SetStalled(int camera, bool stalled);
  int OpenHandles() const;
  // Frames the camera could not deliver because no buffer was queued.
  uint64_t MissedFrames(int camera) const;

  int ListDir(const std::string& path, std::vector<std::string>& names) override;
  int ReadFile(const std::string& path, std::string& content) override;
  int Open(const std::string& path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void* Mmap(size_t length, int fd, off_t offset) override;
  int Munmap(void* address, size_t length) override;
  int Poll(int fd, int timeout_ms) override;
  std::string ShareScope() const override { return io_->ShareScope(); }

 private:
  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
  std::shared_ptr<avf::V4l2Io> io_;
  std::vector<std::shared_ptr<sim::SimCamera>> cameras_;
};

}  // namespace simvideo
