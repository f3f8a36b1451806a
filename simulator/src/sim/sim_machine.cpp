#include "sim/sim_machine.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/sim_kernel.h"

namespace sim {

bool ParseCameraText(const std::string& text, int index, CameraIdentity* id) {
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

WallClock::WallClock(std::shared_ptr<SimBus> bus) : bus_(std::move(bus)) {
  thread_ = std::thread([this] { Run(); });
  pthread_setname_np(thread_.native_handle(), "sim-clock");
}

WallClock::~WallClock() { Stop(); }

void WallClock::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WallClock::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto last = std::chrono::steady_clock::now();
  while (!cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; })) {
    const auto now = std::chrono::steady_clock::now();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    last += std::chrono::milliseconds(ms);
    for (auto& cam : bus_->Cameras()) cam->AdvanceTime(ms);
  }
}

}  // namespace sim
