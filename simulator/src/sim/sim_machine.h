#pragma once

// What a simulated machine needs besides its cameras: reading a camera from
// its command-line form, and a clock that moves the cameras' simulated time
// with the wall clock. Shared by the host program and the in-process
// simulator of the application.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/sim_camera.h"

namespace sim {

class SimBus;

// "<pid>[,<firmware>[,<bus>-<port.port>]]": the product id in hexadecimal,
// optionally the firmware version and the bus and port path. `index` is the
// camera's place among the cameras given: it picks the default port and the
// serial number ("VY<PID><index+1, six digits>"). False for a malformed text.
bool ParseCameraText(const std::string& text, int index, CameraIdentity* id);

// Advances the simulated time of every camera on the bus in steps of about
// 20 ms of wall-clock time, on a thread named "sim-clock", until stopped or
// destroyed.
class WallClock {
 public:
  explicit WallClock(std::shared_ptr<SimBus> bus);
  ~WallClock();
  WallClock(const WallClock&) = delete;
  WallClock& operator=(const WallClock&) = delete;

  void Stop();

 private:
  void Run();

  std::shared_ptr<SimBus> bus_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sim
