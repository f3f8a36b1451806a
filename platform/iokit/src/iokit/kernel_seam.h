#pragma once

// The kernel interface under the USB camera layer: sysfs reads and listings,
// opening device nodes and their ioctls. The real seam makes the system
// calls; the simulated seam hands the same calls to the simulated cameras,
// so everything above it runs unchanged in tests. Which one is used is
// decided at run time: VEYRA_SIMULATOR (the simulator host's socket path)
// selects the simulated seam.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {
class KernelService;
}

namespace iokit {

// The V4L2 control id of the camera terminal's roll. The video driver maps
// no standard id to that control; it has one only where a mapping was added
// to the driver (UVCIOC_CTRL_MAP) under this id.
constexpr uint32_t kRollAbsoluteControlId = 0x009A0900 + 0x80;

// Results: 0 (or a file descriptor) on success, else a negative errno.
class KernelSeam {
 public:
  virtual ~KernelSeam() = default;
  virtual int ReadFile(const std::string& path, std::string& content) = 0;
  virtual int ListDir(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
};

std::shared_ptr<KernelSeam> MakeRealKernelSeam();
// Hands every call to `service` (a simulator kernel in this process, or a
// simulator host reached over its socket).
std::shared_ptr<KernelSeam> MakeSimulatedKernelSeam(std::shared_ptr<sim::KernelService> service);

// The seam in use: the one set last, else the one VEYRA_SIMULATOR selects.
std::shared_ptr<KernelSeam> CurrentKernelSeam();
// Replaces the seam for the whole process; nullptr goes back to the default.
void SetKernelSeam(std::shared_ptr<KernelSeam> seam);

}  // namespace iokit
