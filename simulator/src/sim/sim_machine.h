#pragma once

// What a simulated machine needs besides its cameras: reading a camera from
// its command-line form, and a clock that moves the cameras' simulated time
// with the wall clock. Shared by the host program and the in-process
// simulator of the application.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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
  // `also` hears every step as well (the host program's USB bus).
  explicit WallClock(std::shared_ptr<SimBus> bus, std::function<void(int64_t ms)> also = nullptr);
  ~WallClock();
  WallClock(const WallClock&) = delete;
  WallClock& operator=(const WallClock&) = delete;

  void Stop();

 private:
  void Run();

  std::shared_ptr<SimBus> bus_;
  std::function<void(int64_t)> also_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

// The flash memory of the cameras of a simulated machine, kept in one file
// so that a camera remembers its settings, presets and firmware when the
// host program restarts. Each camera has its section, found by its serial
// number. The file is replaced whole (a temporary file renamed into place),
// and keeps the sections of cameras that are not plugged in this time, so
// that a camera left out of one run finds its own state again in the next.
class FlashFile {
 public:
  FlashFile(std::string path, std::shared_ptr<SimBus> bus);
  ~FlashFile();
  FlashFile(const FlashFile&) = delete;
  FlashFile& operator=(const FlashFile&) = delete;

  // Gives the cameras what the file holds for them. A missing file is a
  // machine whose cameras never ran (true). A file that cannot be read
  // whole is left alone and changes no camera: false, `error` says why.
  bool Load(std::string* error);
  bool Save(std::string* error);
  // From now on saves, on a thread named "sim-flash", whenever a camera's
  // state changed (checked every `interval_ms`), and once more on Stop().
  void StartKeeping(int interval_ms = 200);
  void Stop();

 private:
  uint64_t ChangesNow() const;
  void Keep(int interval_ms);

  const std::string path_;
  std::shared_ptr<SimBus> bus_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  uint64_t saved_changes_ = 0;
  // serial -> the saved lines of a camera the file holds but the bus lacks
  std::map<std::string, std::string> absent_;
  std::thread thread_;
};

}  // namespace sim
