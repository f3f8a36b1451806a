#pragma once

// The simulated camera's video: the video nodes of the simulated cameras as
// the kernel shows them (sysfs entries, format enumeration, mmap streaming),
// with frames rendered from a synthetic scene at the camera's current pan,
// tilt and zoom, in YUYV or MJPEG as the camera announces them.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "avfoundation/v4l2_io.h"

namespace simvideo {

struct Pose {
  double pan_deg = 0.0;   // -180 .. 180, positive to the right
  double tilt_deg = 0.0;  // -90 .. 90, positive up
  double zoom = 1.0;      // 1 = widest
};
using PoseProvider = std::function<Pose()>;

struct VideoFormat {
  uint32_t fourcc = 0;  // V4L2 four-character code (YUYV or MJPG)
  int width = 0;
  int height = 0;
  std::vector<std::pair<uint32_t, uint32_t>> intervals;  // (numerator, denominator) seconds
};

// The formats a Veyra camera announces on its video node.
std::vector<VideoFormat> DefaultCameraFormats();

struct CameraNodeConfig {
  std::string name = "Veyra 2";
  std::string vendor_id = "3564";
  std::string product_id = "fef8";
  std::string busnum = "1";
  std::string devpath = "2";
  std::vector<VideoFormat> formats = DefaultCameraFormats();
  PoseProvider pose;  // empty: the camera looks straight ahead at zoom 1
};

// Renders the scene into a BGRA image of the given size. The top-left 32
// blocks of 16 x 16 pixels carry `sequence` in binary (white = 1, most
// significant bit first) so that a test can tell frames apart.
void RenderScene(const Pose& pose, int width, int height, uint32_t sequence, uint8_t* bgra,
                 size_t stride);
// Reads that number back from a luma plane; returns false when the blocks
// are not plainly black or white.
bool ReadFrameMarker(const uint8_t* luma, size_t stride, int width, int height, uint32_t* sequence);

class SimVideoKernel : public avf::V4l2Io {
 public:
  SimVideoKernel();
  ~SimVideoKernel() override;

  // Plugs a camera in; its capture node is /dev/video<2n>, its metadata node
  // /dev/video<2n+1>. Returns n.
  int AddCamera(CameraNodeConfig config);
  // The camera leaves the machine: its nodes disappear and every open
  // handle answers ENODEV.
  void Unplug(int camera);
  // While stalled the camera streams no frames (poll times out).
  void SetStalled(int camera, bool stalled);
  void SetPose(int camera, PoseProvider pose);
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

 private:
  struct Camera;
  struct Handle;
  int IoctlLocked(Handle& h, Camera& c, unsigned long request, void* arg);
  bool RenderInto(const Camera& c, const Handle& h, uint32_t sequence, std::vector<uint8_t>& out,
                  uint32_t* used) const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Camera>> cameras_;
  std::map<int, std::shared_ptr<Handle>> handles_;
  int next_fd_ = 1000;
};

// Makes `kernel` the simulated kernel that the capture layer uses while
// VEYRA_SIMULATOR is set.
void InstallSimulatedVideo(std::shared_ptr<SimVideoKernel> kernel);

}  // namespace simvideo
