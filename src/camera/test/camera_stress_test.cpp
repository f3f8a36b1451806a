// Many cameras, threads, unplugs, failures and latency at once: nothing may
// crash or hang, every monitor is joined, and no camera ever sees two USB
// requests at the same time.

#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/camera_corv.h"
#include "camera_sim_fixture.h"
#include "camera_test_env.h"

namespace {

using Rureva::CameraCorv;

// Sits between the camera layer and the simulated kernel: counts requests in
// flight per device node, adds latency and fails a share of them.
class ObservingKernel : public sim::KernelService {
 public:
  explicit ObservingKernel(std::shared_ptr<sim::KernelService> inner) : inner_(std::move(inner)) {}

  int ReadFile(const std::string& path, std::string& content) override { return inner_->ReadFile(path, content); }
  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    return inner_->ListDir(path, names);
  }
  int Open(const std::string& path, int flags) override {
    const int handle = inner_->Open(path, flags);
    if (handle >= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      node_of_[handle] = path;
    }
    return handle;
  }
  int Close(int handle) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      node_of_.erase(handle);
    }
    return inner_->Close(handle);
  }
  int Ioctl(int handle, sim::IoctlCall& call) override {
    std::string node;
    bool fail = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      node = node_of_[handle];
      const int now = ++in_flight_[node];
      if (now > max_in_flight_) max_in_flight_ = now;
      const int on_handle = ++in_flight_handle_[handle];
      if (on_handle > max_in_flight_handle_) max_in_flight_handle_ = on_handle;
      if (chaos_) fail = (++counter_ % 9) == 0;
    }
    if (chaos_) std::this_thread::sleep_for(std::chrono::microseconds(300));
    const int result = fail ? -5 : inner_->Ioctl(handle, call);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --in_flight_[node];
      --in_flight_handle_[handle];
    }
    return result;
  }

  void SetChaos(bool on) { chaos_ = on; }
  // Most requests seen at once on one camera, and on one open handle.
  int MaxInFlight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_in_flight_;
  }
  int MaxInFlightPerHandle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_in_flight_handle_;
  }

 private:
  std::shared_ptr<sim::KernelService> inner_;
  std::mutex mutex_;
  std::map<int, std::string> node_of_;
  std::map<std::string, int> in_flight_;
  std::map<int, int> in_flight_handle_;
  int max_in_flight_ = 0;
  int max_in_flight_handle_ = 0;
  uint64_t counter_ = 0;
  std::atomic<bool> chaos_{false};
};

class CameraStressTest : public CameraSimTest {
 protected:
  void SetUp() override {
    CameraSimTest::SetUp();
    observer_ = std::make_shared<ObservingKernel>(kernel_);
    iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(observer_));
  }
  void RunChaos();
  std::shared_ptr<ObservingKernel> observer_;
};

void CameraStressTest::RunChaos() {
  const uint16_t pids[] = {0x4C01, 0x4C04, 0x4C05, 0x4C06};
  std::vector<std::shared_ptr<sim::SimCamera>> cams;
  std::vector<std::unique_ptr<CameraCorv>> cameras;
  for (uint16_t pid : pids) {
    cams.push_back(AddCamera(pid, "v3.3.0.8_build1", "VY2A00EF5" + std::to_string(pid & 0xF)));
    cameras.push_back(std::make_unique<CameraCorv>(InfoOf(cams.back())));
  }
  observer_->SetChaos(true);

  // Two cameras go away and come back while all of them open.
  std::atomic<bool> plugging{true};
  std::thread plugger([&] {
    while (plugging) {
      cams[1]->Unplug();
      cams[3]->Unplug();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      cams[1]->Replug();
      cams[3]->Replug();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::vector<std::unique_ptr<QThread>> openers;
  for (auto& camera : cameras) {
    CameraCorv* c = camera.get();
    openers.emplace_back(QThread::create([c] { c->Init(); }));
    openers.back()->setObjectName("camera_open");
    openers.back()->start();
  }
  for (auto& t : openers) ASSERT_TRUE(t->wait(60000));
  plugging = false;
  plugger.join();

  std::atomic<int> monitors_gone{0};
  int monitors = 0;
  for (auto& camera : cameras) {
    if (Rureva::CameraMonitor* m = camera->monitor()) {
      ++monitors;
      QObject::connect(m, &QObject::destroyed, [&monitors_gone] { ++monitors_gone; });
    }
  }
  EXPECT_EQ(monitors, 4);

  // Commands from two threads at once on every camera, with the monitors
  // polling and the object's own thread switching settings.
  std::atomic<bool> commanding{true};
  auto command_loop = [&](int which) {
    int n = 0;
    while (commanding) {
      for (auto& camera : cameras) {
        auto ext = camera->GetUVCExtCamera();
        if (which == 0) {
          ext->SetTrackSpeed(static_cast<TrackSpeed>(n % 3));
        } else {
          VideoMode mode;
          VideoModeAuxiliaryData aux;
          ext->GetVideoMode(mode, aux);
        }
      }
      ++n;
    }
  };
  std::thread first(command_loop, 0);
  std::thread second(command_loop, 1);
  for (int i = 0; i < 20; ++i) {
    for (auto& camera : cameras) {
      camera->setMirrorChecked(i % 2 == 0);
      camera->setVideoModeToCamera(i % 2 == 0 ? kVideoModeOverhead : kVideoModeNormal);
    }
    QCoreApplication::processEvents();
  }
  commanding = false;
  first.join();
  second.join();

  // Destroyed while the monitor retries a gimbal move that keeps failing.
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 22;
  fault.request = sim::kSetCur;
  fault.count = -1;
  cams[2]->InjectFault(fault);
  cameras[2]->monitor()->MovePanTilt(0.5, 0.5);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cams[2], sim::Unit::kXu1, 22, sim::kSetCur) >= 1; }));
  cameras.clear();
  EXPECT_EQ(monitors_gone.load(), monitors);
  observer_->SetChaos(false);
}

TEST_F(CameraStressTest, PlugChaosConcurrentCommandsAndTeardown) {
  RunChaos();
  if (HasFatalFailure()) return;
  // Each controller keeps to one request at a time.
  EXPECT_EQ(observer_->MaxInFlightPerHandle(), 1);
}

// One request per camera across both of its controllers. The standard and the
// vendor controller of one camera still take separate locks in the command
// layer, so a standard-control read can overlap a vendor request; enable this
// once they share one.
TEST_F(CameraStressTest, OneRequestPerCameraAcrossControllers) {
  RunChaos();
  if (HasFatalFailure()) return;
  EXPECT_EQ(observer_->MaxInFlight(), 1);
}

}  // namespace
