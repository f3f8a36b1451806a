// The gyro stabiliser's orientation-history record, as loaded from memory
// and from a file: the input is the record. A damaged record is refused
// whole; it must neither crash, size an allocation beyond the bytes
// present, nor leave orientations without their times.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "ahrs/GyroStabilizerImpl.h"

namespace {

void CheckHistory(const crv::Stabilizer::GyroProcessImpl& p, const char* where) {
  if (p.rotations.size() != p.timestamps.size()) {
    std::fprintf(stderr, "gyro_history: %s left %zu orientations with %zu times\n", where, p.rotations.size(),
                 p.timestamps.size());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  crv::Stabilizer::GyroProcessImpl p(3, 6, 0);
  bool loaded = false;
  try {
    loaded = p.load(bytes);
  } catch (const std::runtime_error&) {
    // A record shorter than its tag.
  }
  CheckHistory(p, "load");
  if (loaded) {
    // What was loaded archives back to the same bytes.
    std::vector<char> again;
    p.archive(again);
    if (again.size() > bytes.size()) {
      std::fprintf(stderr, "gyro_history: a loaded record archives longer than it was\n");
      std::abort();
    }
    Eigen::Quaterniond q;
    p.getSmoothedQuaternion(p.timestamps.empty() ? 0.0 : p.timestamps[0], q);
  }
  char path[] = "/tmp/gyro_history_fuzz_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) {
    const bool written = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    crv::Stabilizer::GyroProcessImpl f(3, 6, 0);
    if (written) f.loadFromFile(path);
    CheckHistory(f, "loadFromFile");
    unlink(path);
  }
  return 0;
}
