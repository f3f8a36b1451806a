// Round trips of a gimbal move and of a status poll through the camera layer,
// against a simulated camera in this process, through the simulator host's
// socket, and against a kernel that answers at once (the layer's own cost).

#include <benchmark/benchmark.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "iokit/kernel_seam.h"
#include "llog/llog.h"
#include "sim/sim_camera.h"
#include "sim/sim_host.h"
#include "sim/sim_kernel.h"
#include "uvc_camera.h"

namespace {

// Forwards everything to the simulator but answers extension-unit queries
// itself once it knows a control's length: what remains is the cost of the
// layers above the kernel.
class InstantSeam : public iokit::KernelSeam {
 public:
  explicit InstantSeam(std::shared_ptr<iokit::KernelSeam> inner) : inner_(std::move(inner)) {}
  int ReadFile(const std::string& p, std::string& c) override { return inner_->ReadFile(p, c); }
  int ListDir(const std::string& p, std::vector<std::string>& n) override {
    return inner_->ListDir(p, n);
  }
  int Open(const std::string& p, int f) override { return inner_->Open(p, f); }
  int Close(int fd) override { return inner_->Close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (request != UVCIOC_CTRL_QUERY) return inner_->Ioctl(fd, request, arg);
    auto* q = static_cast<uvc_xu_control_query*>(arg);
    const auto key = std::make_pair(q->unit, q->selector);
    if (q->query == UVC_GET_LEN) {
      auto it = lengths_.find(key);
      if (it == lengths_.end()) {
        const int rc = inner_->Ioctl(fd, request, arg);
        if (rc == 0) lengths_[key] = static_cast<uint16_t>(q->data[0] | (q->data[1] << 8));
        return rc;
      }
      q->data[0] = it->second & 0xFF;
      q->data[1] = it->second >> 8;
      return 0;
    }
    if (q->query == UVC_GET_CUR) std::memset(q->data, 0, q->size);
    return 0;
  }

 private:
  std::shared_ptr<iokit::KernelSeam> inner_;
  std::map<std::pair<uint8_t, uint8_t>, uint16_t> lengths_;
};

enum class Path { kInProcess, kSocket, kLayerOnly };

struct Rig {
  std::shared_ptr<sim::SimBus> bus = std::make_shared<sim::SimBus>();
  std::shared_ptr<sim::SimCamera> cam = std::make_shared<sim::SimCamera>();
  std::shared_ptr<sim::SimKernel> kernel = std::make_shared<sim::SimKernel>(bus);
  std::unique_ptr<sim::SimHost> host;
  std::string dir;

  explicit Rig(Path path) {
    crv::Configuration::GetInstance().Configure(0, "ERROR");
    bus->Attach(cam);
    if (path == Path::kSocket) {
      char tmpl[] = "/tmp/uvcctl-bench-XXXXXX";
      dir = mkdtemp(tmpl);
      chmod(dir.c_str(), 0700);
      host = std::make_unique<sim::SimHost>(kernel);
      host->Start(dir + "/sim.sock", nullptr);
      iokit::SetKernelSeam(nullptr);
      setenv("VEYRA_SIMULATOR", (dir + "/sim.sock").c_str(), 1);
    } else if (path == Path::kInProcess) {
      iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel));
    } else {
      iokit::SetKernelSeam(std::make_shared<InstantSeam>(iokit::MakeSimulatedKernelSeam(kernel)));
    }
  }
  ~Rig() {
    iokit::SetKernelSeam(nullptr);
    unsetenv("VEYRA_SIMULATOR");
    if (host) {
      host->Stop();
      rmdir(dir.c_str());
    }
  }
  UVCCameraInfo Info() {
    std::vector<UVCCameraInfo> list;
    bool has_virtual = false;
    uvc::GetUVCCameraList(list, has_virtual);
    return list.empty() ? UVCCameraInfo() : list[0];
  }
};

// One absolute move and the read of the position that follows it.
void BM_PtzAbsoluteMove(benchmark::State& state) {
  Rig rig(static_cast<Path>(state.range(0)));
  uvc::UVCCameraExtendController ext(rig.Info());
  int i = 0;
  for (auto _ : state) {
    // 45 degrees either way, in arc seconds.
    const int target = (i++ % 2) ? 45 * 3600 : -45 * 3600;
    int pan = 0, tilt = 0;
    if (!ext.SetPanTiltAbsolute(target, 0) || !ext.GetPanTiltAbsoluteValue(pan, tilt)) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(pan);
  }
}

// The application's status poll: the video-mode record.
void BM_StatusPoll(benchmark::State& state) {
  Rig rig(static_cast<Path>(state.range(0)));
  uvc::UVCCameraExtendController ext(rig.Info());
  for (auto _ : state) {
    VideoMode mode = kVideoModeNone;
    VideoModeAuxiliaryData aux;
    if (!ext.GetVideoMode(mode, aux)) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(aux.pan);
  }
}

}  // namespace

BENCHMARK(BM_PtzAbsoluteMove)
    ->ArgName("path")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusPoll)->ArgName("path")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
