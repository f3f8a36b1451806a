// Hosts simulated cameras for other processes:
//   veyra-simulator --socket <path> [--camera <pid>[,<firmware>[,<bus>-<port.port>]]]...
//       [--manual-clock] [--all-formats]
// Prints "ready <path>" on standard output once it serves, and runs until
// SIGINT or SIGTERM. Clients find it through VEYRA_SIMULATOR=<path>.
// Simulated time follows the wall clock unless --manual-clock is given; the
// control service ('C') then advances it: op 1 with the milliseconds (i64).
// --all-formats makes every camera announce (and stream) the capture formats
// of every resolution class instead of the short built-in list.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "llog/llog.h"
#include "sim/sim_camera.h"
#include "sim/sim_extensions.h"
#include "sim/sim_host.h"
#include "sim/sim_kernel.h"
#include "sim/sim_video.h"
#include "sim/sim_wire.h"

namespace {

bool ParseCamera(const std::string& text, int index, sim::CameraIdentity* id) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  char* end = nullptr;
  const unsigned long pid = std::strtoul(fields[0].c_str(), &end, 16);
  if (fields[0].empty() || *end || pid > 0xFFFF) return false;
  id->product_id = static_cast<uint16_t>(pid);
  id->port_path = {static_cast<uint8_t>(2 + index)};
  if (fields.size() > 1 && !fields[1].empty()) id->firmware_version = fields[1];
  if (fields.size() > 2) {
    const std::string& loc = fields[2];
    const size_t dash = loc.find('-');
    if (dash == std::string::npos) return false;
    const int busnum = std::atoi(loc.substr(0, dash).c_str());
    if (busnum <= 0 || busnum > 255) return false;
    id->busnum = static_cast<uint8_t>(busnum);
    id->port_path.clear();
    size_t p = dash + 1;
    for (;;) {
      const size_t dot = loc.find('.', p);
      const int port = std::atoi(loc.substr(p, dot - p).c_str());
      if (port <= 0 || port > 15) return false;
      id->port_path.push_back(static_cast<uint8_t>(port));
      if (dot == std::string::npos) break;
      p = dot + 1;
    }
    if (id->busnum == 0 || id->port_path.empty() || id->port_path.size() > 6) return false;
  }
  char serial[32];
  std::snprintf(serial, sizeof(serial), "VY%04X%06d", id->product_id, index + 1);
  id->serial = serial;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path;
  auto bus = std::make_shared<sim::SimBus>();
  int cameras = 0;
  bool manual_clock = false;
  bool all_formats = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--socket" && i + 1 < argc) {
      socket_path = argv[++i];
    } else if (arg == "--manual-clock") {
      manual_clock = true;
    } else if (arg == "--all-formats") {
      all_formats = true;
    } else if (arg == "--camera" && i + 1 < argc) {
      sim::CameraIdentity id;
      if (!ParseCamera(argv[++i], cameras, &id)) {
        std::fprintf(stderr, "bad camera: %s\n", argv[i]);
        return 2;
      }
      bus->Attach(std::make_shared<sim::SimCamera>(id));
      ++cameras;
    } else {
      std::fprintf(stderr,
                   "usage: %s --socket <path> [--camera <pid>[,<firmware>[,<bus>-<ports>]]]... "
                   "[--manual-clock] [--all-formats]\n",
                   argv[0]);
      return 2;
    }
  }
  if (socket_path.empty()) {
    const char* env = std::getenv("VEYRA_SIMULATOR");
    if (env) socket_path = env;
  }
  if (socket_path.empty()) {
    std::fprintf(stderr, "no socket path (--socket or VEYRA_SIMULATOR)\n");
    return 2;
  }
  if (cameras == 0) bus->Attach(std::make_shared<sim::SimCamera>());
  if (all_formats) {
    for (auto& cam : bus->Cameras()) cam->SetFrameSizes(sim::VeyraCaptureFormats());
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto kernel = std::make_shared<sim::SimKernel>(bus);
  sim::SimHost host(kernel);
  host.RegisterService(sim::kServiceControl,
                       [bus](uint64_t, const uint8_t* p, size_t n, std::vector<uint8_t>& reply) {
                         sim::WireReader r(p, n);
                         uint8_t op = 0;
                         int64_t ms = 0;
                         if (!r.U8(op) || op != 1 || !r.I64(ms) || ms < 0 || ms > 3600000)
                           return false;
                         for (auto& cam : bus->Cameras()) cam->AdvanceTime(ms);
                         sim::WireWriter w;
                         w.I32(0);
                         reply = std::move(w.buffer());
                         return true;
                       });
  sim::InstallSimpleClass(host, bus);
  std::string error;
  if (!host.Start(socket_path, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("ready %s\n", socket_path.c_str());
  std::fflush(stdout);
  // Simulated time follows the wall clock in steps of 20 ms.
  std::mutex clock_mutex;
  std::condition_variable clock_cv;
  bool stopping = false;
  std::thread clock;
  if (!manual_clock) {
    clock = std::thread([&] {
      std::unique_lock<std::mutex> lock(clock_mutex);
      auto last = std::chrono::steady_clock::now();
      while (!clock_cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopping; })) {
        const auto now = std::chrono::steady_clock::now();
        const int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        last += std::chrono::milliseconds(ms);
        for (auto& cam : bus->Cameras()) cam->AdvanceTime(ms);
      }
    });
    pthread_setname_np(clock.native_handle(), "sim-clock");
  }
  int sig = 0;
  sigwait(&signals, &sig);
  {
    std::lock_guard<std::mutex> lock(clock_mutex);
    stopping = true;
  }
  clock_cv.notify_all();
  if (clock.joinable()) clock.join();
  host.Stop();
  return 0;
}
