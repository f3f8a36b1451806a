/*
 * Turns a camera's text form into an identity, moves simulated time along with the wall clock, and
 * keeps the cameras' state between runs. WallClock and FlashFile each run a thread that holds the
 * mutex except while it waits; Stop sets a flag, wakes the thread and joins it. The serial number
 * made while parsing is the key by which FlashFile finds a camera's section again. Load belongs
 * before StartKeeping, since it sets the saved count and the absent sections without taking the
 * mutex.
 */
#include "sim/sim_machine.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "sim/sim_kernel.h"

namespace sim {

bool ParseCameraText(const std::string& text, int index, CameraIdentity* id) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For the last field comma is npos, and substr cuts the huge length off at the end of the
    // text. Even an empty text gives one field.
    fields.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  char* end = nullptr;
  const unsigned long pid = std::strtoul(fields[0].c_str(), &end, 16);
  if (fields[0].empty() || *end || pid > 0xFFFF) return false;
  id->product_id = static_cast<uint16_t>(pid);
  id->port_path = {static_cast<uint8_t>(2 + index)};
  // An empty firmware field keeps the version already in id, so a location can be given without
  // one, as in "1A2B,,1-2.3".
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
      // "1-2.3" gives bus 1 and ports 2 and 3. atoi returns 0 for an empty part, as in "1-2..3",
      // and the lower bound then rejects it.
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
  // The number follows the camera's place in the list, so reordering the cameras changes which
  // saved section each one finds. Product 0x1A2B at index 0 gives "VY1A2B000001".
  std::snprintf(serial, sizeof(serial), "VY%04X%06d", id->product_id, index + 1);
  id->serial = serial;
  // Every camera of a machine has a UUID of its own, as real ones do: the
  // first keeps the default one.
  char uuid[40];
  std::snprintf(uuid, sizeof(uuid), "5f1c2a9e-0000-4000-8000-%012x", 0xc0de + index);
  id->uuid = uuid;
  return true;
}

WallClock::WallClock(std::shared_ptr<SimBus> bus, std::function<void(int64_t)> also)
    : bus_(std::move(bus)), also_(std::move(also)) {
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
  // The mutex stays locked during a step, so Stop waits for the step to finish, and also_ must not
  // call Stop itself.
  while (!cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; })) {
    const auto now = std::chrono::steady_clock::now();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    // Only the whole milliseconds handed out are taken off: after 20.7 ms the cameras advance by
    // 20, and 0.7 counts towards the next step instead of being lost.
    last += std::chrono::milliseconds(ms);
    for (auto& cam : bus_->Cameras()) cam->AdvanceTime(ms);
    if (also_ && ms > 0) also_(ms);
  }
}

namespace {

constexpr char kFlashFileHeader[] = "veyra-simulator-state 1";

// Creates the folders above `path` that are missing, private to the user.
void FlashMakeParents(const std::string& path) {
  // Starting at 1 skips the root's slash: "/a/b/state" makes "/a" and "/a/b". Results are ignored
  // because a folder that exists already is normal; a real failure shows when Save opens its file.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

FlashFile::FlashFile(std::string path, std::shared_ptr<SimBus> bus) : path_(std::move(path)), bus_(std::move(bus)) {}

FlashFile::~FlashFile() { Stop(); }

uint64_t FlashFile::ChangesNow() const {
  uint64_t sum = 0;
  for (const auto& cam : bus_->Cameras()) sum += cam->StateChanges();
  return sum;
}

bool FlashFile::Load(std::string* error) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    saved_changes_ = ChangesNow();
    return true;
  }
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  auto fail = [&](const std::string& why) {
    if (error) *error = path_ + ": " + why;
    return false;
  };
  if (text.compare(0, sizeof(kFlashFileHeader) - 1, kFlashFileHeader) != 0 ||
      text.size() < sizeof(kFlashFileHeader) || text[sizeof(kFlashFileHeader) - 1] != '\n') {
    return fail("not a simulated camera's state file");
  }
  // serial -> the camera's lines
  std::map<std::string, std::string> sections;
  std::string current;
  bool in_section = false;
  // sizeof counts the terminating null, which stands in for the newline here: the header has 23
  // characters, its newline is at 23 and the sections start at 24.
  size_t at = sizeof(kFlashFileHeader);
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return fail("the file is cut off");
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!in_section && line.compare(0, 7, "camera ") == 0 && line.size() > 7) {
      current = line.substr(7);
      if (sections.count(current)) return fail("camera " + current + " appears twice");
      sections[current];
      in_section = true;
    } else if (in_section && line == "end") {
      in_section = false;
    } else if (in_section) {
      sections[current] += line + "\n";
    } else {
      return fail("unexpected line: " + line.substr(0, 60));
    }
  }
  if (in_section) return fail("the section of camera " + current + " has no end");
  // Every section must be readable before any camera takes its own.
  const auto cameras = bus_->Cameras();
  for (const auto& cam : cameras) {
    auto it = sections.find(cam->identity().serial);
    if (it == sections.end()) continue;
    SimCamera scratch(cam->identity());
    std::string why;
    if (!scratch.RestoreState(it->second, &why)) return fail("camera " + it->first + ", " + why);
  }
  for (const auto& cam : cameras) {
    auto it = sections.find(cam->identity().serial);
    if (it == sections.end()) continue;
    // The scratch camera has accepted the same text above, so the result is not checked again.
    cam->RestoreState(it->second, nullptr);
    sections.erase(it);
  }
  absent_ = std::move(sections);
  // Counted after restoring, so that restoring does not itself set off a save.
  saved_changes_ = ChangesNow();
  return true;
}

bool FlashFile::Save(std::string* error) {
  // Taken before the states are read: a change that arrives during the save leaves the sum
  // different, and the next check saves it.
  const uint64_t changes = ChangesNow();
  std::string text = std::string(kFlashFileHeader) + "\n";
  std::map<std::string, std::string> sections = absent_;
  for (const auto& cam : bus_->Cameras()) sections[cam->identity().serial] = cam->SavedState();
  // A saved state must be empty or end in a newline, and hold no line "end" of its own, or Load
  // would misread where the section stops.
  for (const auto& section : sections) text += "camera " + section.first + "\n" + section.second + "end\n";
  FlashMakeParents(path_);
  const std::string temp = path_ + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = temp + ": " + std::strerror(errno);
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += size_t(n);
  }
  // Synced before the rename, so that path_ does not come to name a file whose contents have not
  // reached the disk.
  const bool ok = written == text.size() && ::fsync(fd) == 0;
  const int saved_errno = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) {
    if (error) *error = path_ + ": " + std::strerror(ok ? errno : saved_errno);
    ::unlink(temp.c_str());
    return false;
  }
  // A failed save leaves the old count in place, so Keep tries again after the next interval.
  saved_changes_ = changes;
  return true;
}

void FlashFile::StartKeeping(int interval_ms) {
  if (thread_.joinable()) return;
  thread_ = std::thread([this, interval_ms] { Keep(interval_ms); });
  pthread_setname_np(thread_.native_handle(), "sim-flash");
}

void FlashFile::Keep(int interval_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The check below also runs when stopping, which saves the changes made since the last
    // interval before the thread ends.
    const bool stopping =
        cv_.wait_for(lock, std::chrono::milliseconds(interval_ms), [this] { return stopping_; });
    if (ChangesNow() != saved_changes_) {
      std::string error;
      if (!Save(&error)) std::fprintf(stderr, "cannot keep the cameras' state: %s\n", error.c_str());
    }
    if (stopping) return;
  }
}

void FlashFile::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace sim
