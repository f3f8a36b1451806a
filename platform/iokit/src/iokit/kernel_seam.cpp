/*
 * Carries file reads, listings, opens and ioctls either to the system calls or to a KernelService,
 * behind one interface that reports failure as a negative errno. One seam is shared by the process
 * under a mutex and is made on first request, with VEYRA_SIMULATOR deciding which kind. Callers
 * get shared ownership, so a replaced seam lives on while someone holds it. A descriptor has to go
 * back to the seam that opened it, because its number may belong to the service and not to this
 * process.
 */
#include "iokit/kernel_seam.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "llog/llog.h"
#include "sim/sim_client.h"
#include "sim/sim_kernel.h"

namespace iokit {

namespace {

// sysfs attributes and descriptor blobs are small; anything larger is not
// what we are looking for.
constexpr size_t kSeamMaxFile = 1 << 20;

class RealKernelSeam : public KernelSeam {
 public:
  int ReadFile(const std::string& path, std::string& content) override {
    // O_NOFOLLOW refuses only a symlink in the last path component; symlinked directories on the
    // way, which sysfs uses widely, still resolve.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -errno;
    content.clear();
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof(buf));
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return -err;
      }
      if (n == 0) break;
      content.append(buf, static_cast<size_t>(n));
      // Tested after the append, so exactly 1 << 20 bytes still pass; on this and read errors
      // `content` keeps what was read so far.
      if (content.size() > kSeamMaxFile) {
        ::close(fd);
        return -EFBIG;
      }
    }
    ::close(fd);
    return 0;
  }
  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return -errno;
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return 0;
  }
  int Open(const std::string& path, int flags) override {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }
  int Close(int fd) override { return ::close(fd) == 0 ? 0 : -errno; }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    for (;;) {
      const int rc = ::ioctl(fd, request, arg);
      if (rc >= 0) return rc;
      if (errno != EINTR) return -errno;
    }
  }
};

class SimulatedKernelSeam : public KernelSeam {
 public:
  explicit SimulatedKernelSeam(std::shared_ptr<sim::KernelService> service)
      : service_(std::move(service)) {}
  int ReadFile(const std::string& path, std::string& content) override {
    return service_->ReadFile(path, content);
  }
  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    return service_->ListDir(path, names);
  }
  int Open(const std::string& path, int flags) override { return service_->Open(path, flags); }
  int Close(int fd) override { return service_->Close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    // The argument's size is part of the request code; the extension-unit
    // query also points at a buffer that travels beside it.
    sim::IoctlCall call;
    call.request = static_cast<uint32_t>(request);
    // `arg` must point to at least this many bytes, since they are copied without a further check.
    const size_t size = _IOC_SIZE(request);
    const uint8_t* p = static_cast<const uint8_t*>(arg);
    call.arg.assign(p, p + size);
    uvc_xu_control_query* xu = nullptr;
    if (request == UVCIOC_CTRL_QUERY) {
      xu = static_cast<uvc_xu_control_query*>(arg);
      if (xu->size && !xu->data) return -EFAULT;
      if (xu->size) call.data.assign(xu->data, xu->data + xu->size);
      uvc_xu_control_query flat = *xu;
      // The payload travels in call.data, so the copied struct carries no address of this process.
      flat.data = nullptr;
      std::memcpy(call.arg.data(), &flat, sizeof(flat));
    }
    const int rc = service_->Ioctl(fd, call);
    // The copy back below reads `size` bytes from call.arg, so a reply of another length has to
    // stop here.
    if (call.arg.size() != size) return -EIO;
    if (xu) {
      uint8_t* data = xu->data;
      const uint16_t n = xu->size;
      // The caller's struct stays untouched, keeping its data pointer; the payload is written only
      // on success and at the requested length.
      if (rc == 0 && n && call.data.size() == n) std::memcpy(data, call.data.data(), n);
    } else {
      // Copied back on failure too, so the caller's argument may change even when rc is negative.
      std::memcpy(arg, call.arg.data(), size);
    }
    return rc;
  }

 private:
  std::shared_ptr<sim::KernelService> service_;
};

// Guards the pointer only; calls made through a seam run outside this lock.
std::mutex g_seam_mutex;
std::shared_ptr<KernelSeam> g_seam;

}  // namespace

std::shared_ptr<KernelSeam> MakeRealKernelSeam() { return std::make_shared<RealKernelSeam>(); }

std::shared_ptr<KernelSeam> MakeSimulatedKernelSeam(std::shared_ptr<sim::KernelService> service) {
  return std::make_shared<SimulatedKernelSeam>(std::move(service));
}

std::shared_ptr<KernelSeam> CurrentKernelSeam() {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  if (!g_seam) {
    // Read only while no seam is set, so a later change of the variable has no effect until
    // SetKernelSeam(nullptr). An empty value counts as unset.
    const char* socket_path = std::getenv("VEYRA_SIMULATOR");
    if (socket_path && *socket_path) {
      LLOGI << "USB cameras come from the simulator at " << socket_path;
      g_seam = MakeSimulatedKernelSeam(
          std::make_shared<sim::RemoteKernel>(socket_path, sim::SimClientTimeoutMs()));
    } else {
      g_seam = MakeRealKernelSeam();
    }
  }
  return g_seam;
}

void SetKernelSeam(std::shared_ptr<KernelSeam> seam) {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  g_seam = std::move(seam);
}

}  // namespace iokit
