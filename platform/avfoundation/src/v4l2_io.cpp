/*
 * Supplies the V4L2 calls that capture runs on, either as direct system calls or through a
 * simulator, and picks between them at run time. DefaultV4l2Io reads VEYRA_SIMULATOR on each call:
 * unset or empty gives the kernel, otherwise an installed factory wins, then a value containing a
 * slash is taken as a simulator socket, and anything else falls back to the kernel. One mutex
 * guards the factory, the socket connections and the one-time warning.
 */
#include "avfoundation/v4l2_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "llog/llog.h"
#include "sim/sim_client.h"

namespace avf {
namespace {

// Turns errno failures into negative return values, so callers need not read errno; Mmap is the
// exception and reports failure only as null.
class KernelV4l2Io : public V4l2Io {
 public:
  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    DIR* dir = opendir(path.c_str());
    if (!dir) return -errno;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return 0;
  }
  int ReadFile(const std::string& path, std::string& content) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) return -ENOENT;
    std::ostringstream text;
    text << in.rdbuf();
    content = text.str();
    return 0;
  }
  int Open(const std::string& path, int flags) override {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }
  int Close(int fd) override { return ::close(fd) < 0 ? -errno : 0; }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int rc;
    // A signal can interrupt the call, so EINTR is retried instead of reaching the caller as a
    // failure.
    do {
      rc = ::ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -errno : rc;
  }
  void* Mmap(size_t length, int fd, off_t offset) override {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return p == MAP_FAILED ? nullptr : p;
  }
  int Munmap(void* address, size_t length) override {
    return ::munmap(address, length) < 0 ? -errno : 0;
  }
  int Poll(int fd, int timeout_ms) override {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -errno;
    // poll counts error conditions as a ready descriptor, so a result of 1 with POLLHUP set
    // becomes -ENODEV even when POLLIN is set too; otherwise 1 means readable and 0 a timeout.
    if (rc > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -ENODEV;
    return rc;
  }
};

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}
V4l2IoFactory& Factory() {
  static V4l2IoFactory f;
  return f;
}

}  // namespace

std::shared_ptr<V4l2Io> RealV4l2Io() { return std::make_shared<KernelV4l2Io>(); }

void SetSimulatedV4l2Factory(V4l2IoFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  Factory() = std::move(factory);
}

void UseSimulatedKernel(std::shared_ptr<sim::KernelService> kernel) {
  if (!kernel) {
    SetSimulatedV4l2Factory(nullptr);
    return;
  }
  auto io = MakeSimulatedV4l2Io(std::move(kernel));
  // The lambda holds one backend, so each DefaultV4l2Io call that uses this factory gets the same
  // object.
  SetSimulatedV4l2Factory([io] { return io; });
}

std::shared_ptr<V4l2Io> DefaultV4l2Io() {
  const char* sim = std::getenv("VEYRA_SIMULATOR");
  if (sim && *sim) {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    // The factory runs with the mutex held, so it must not call SetSimulatedV4l2Factory or
    // DefaultV4l2Io itself.
    if (Factory()) return Factory()();
    const std::string where = sim;
    if (where.find('/') != std::string::npos) {
      // One connection per socket for the process: the host keeps the open
      // handles of a connection.
      static std::map<std::string, std::shared_ptr<V4l2Io>> remotes;
      auto& io = remotes[where];
      if (!io) {
        LLOGI << "video capture comes from the simulator at " << where;
        io = MakeSimulatedV4l2Io(std::make_shared<sim::RemoteKernel>(where, sim::SimClientTimeoutMs()), where);
      }
      return io;
    }
    static bool logged = false;
    if (!logged) {
      logged = true;
      LLOGW << "VEYRA_SIMULATOR is set but no simulated video is linked; using the kernel";
    }
  }
  return RealV4l2Io();
}

}  // namespace avf
