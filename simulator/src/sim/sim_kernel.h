#pragma once

// The kernel side of the simulated cameras: the sysfs files and folders of
// the USB devices and their video nodes, and the uvcvideo and V4L2 ioctls of
// those nodes, answered the way the Linux driver answers them. The host
// backends of the camera layers talk to this through KernelService, either
// in the same process or over the simulator socket.

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace sim {

class SimCamera;

// One ioctl in flat form: `arg` holds the argument structure's bytes (any
// pointer inside it is meaningless); `data` holds the buffer that a pointer
// of the structure addresses (the extension-unit query's data).
struct IoctlCall {
  uint32_t request = 0;
  std::vector<uint8_t> arg;
  std::vector<uint8_t> data;
};

// Results are 0 (or a non-negative handle) on success, else a negative errno.
class KernelService {
 public:
  virtual ~KernelService() = default;
  virtual int ReadFile(const std::string& path, std::string& content) = 0;
  virtual int ListDir(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int handle) = 0;
  virtual int Ioctl(int handle, IoctlCall& call) = 0;
  // Waits at most `timeout_ms` for a filled capture buffer: 1 when one can
  // be dequeued (VIDIOC_DQBUF then returns its bytes in `data`), 0 on
  // timeout.
  virtual int Poll(int handle, int timeout_ms) {
    (void)handle;
    (void)timeout_ms;
    return -ENOTTY;
  }
};

// The cameras plugged into the simulated machine.
class SimBus {
 public:
  void Attach(std::shared_ptr<SimCamera> camera);
  void Detach(const std::shared_ptr<SimCamera>& camera);
  std::vector<std::shared_ptr<SimCamera>> Cameras() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SimCamera>> cameras_;
};

class SimKernel : public KernelService {
 public:
  explicit SimKernel(std::shared_ptr<SimBus> bus);
  ~SimKernel() override;

  int ReadFile(const std::string& path, std::string& content) override;
  int ListDir(const std::string& path, std::vector<std::string>& names) override;
  int Open(const std::string& path, int flags) override;
  int Close(int handle) override;
  int Ioctl(int handle, IoctlCall& call) override;
  int Poll(int handle, int timeout_ms) override;

  // While stalled the camera streams no frames (poll times out).
  void SetVideoStalled(const SimCamera& camera, bool stalled);
  // Frames the camera could not deliver because no buffer was queued.
  uint64_t MissedFrames(const SimCamera& camera) const;
  // The frame interval (numerator, denominator in seconds) the camera
  // streams at; (0, 0) while it does not stream.
  std::pair<uint32_t, uint32_t> StreamInterval(const SimCamera& camera) const;

  // Number of video nodes currently open (for leak checks).
  int OpenHandles() const;
  // The next `count` opens of a video node fail with `error` (an errno).
  void FailOpens(int error, int count);
  // Adds (or removes) the driver's mapping of the camera terminal's roll to
  // a V4L2 control; without it, as by default, the roll cannot be reached.
  void MapRollControl(bool mapped) { roll_mapped_ = mapped; }

 private:
  struct Node;
  struct Entry;
  std::vector<Entry> EntriesLocked() const;
  int XuQuery(SimCamera& camera, uint64_t generation, IoctlCall& call);
  int V4l2Control(SimCamera& camera, IoctlCall& call);
  int EnumFormats(SimCamera& camera, IoctlCall& call);
  int StreamIoctl(Node& node, SimCamera& camera, IoctlCall& call);
  bool NodeGoneLocked(const Node& node) const;

  struct CameraVideo {
    bool stalled = false;
    uint64_t missed = 0;
    const Node* streamer = nullptr;  // the handle that holds the buffers
  };

  std::shared_ptr<SimBus> bus_;
  mutable std::mutex mutex_;
  int next_handle_ = 3;
  int open_error_ = 0;
  int open_failures_ = 0;
  std::map<int, std::shared_ptr<Node>> handles_;
  std::condition_variable video_wake_;
  std::map<const SimCamera*, CameraVideo> video_;
  // Extension-unit control sizes and flags, learnt once per enumeration the
  // way the driver caches them.
  std::map<std::tuple<const SimCamera*, uint64_t, uint8_t, uint8_t>, std::pair<uint16_t, uint8_t>>
      xu_info_;
  // Last value written to each multi-field standard control.
  std::map<std::tuple<const SimCamera*, uint64_t, uint8_t, uint8_t>, std::vector<uint8_t>> written_;
  std::atomic<bool> roll_mapped_{false};
};

}  // namespace sim
