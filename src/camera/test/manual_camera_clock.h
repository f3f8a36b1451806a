#pragma once

#include <QtCore/QDateTime>

#include <algorithm>
#include <atomic>

#include "camera/camera_clock.h"

// A camera clock the test moves by hand, installed for the life of the
// object. It never goes backwards, not even from one test to the next, so
// the process-wide throttles stay consistent; it starts no earlier than the
// system's epoch time, which those throttles may already hold.
class ManualCameraClock {
 public:
  ManualCameraClock() {
    Value() = std::max(Value().load(), QDateTime::currentMSecsSinceEpoch()) + 1000000;
    Rureva::camera_clock::SetSource(&Read);
  }
  ~ManualCameraClock() { Rureva::camera_clock::SetSource(nullptr); }
  ManualCameraClock(const ManualCameraClock&) = delete;
  ManualCameraClock& operator=(const ManualCameraClock&) = delete;

  qint64 Now() const { return Value().load(); }

  // Moves the clock forward by `ms`, firing every camera timer at its own
  // deadline on the way, earliest first.
  void Advance(qint64 ms) {
    const qint64 target = Now() + ms;
    qint64 deadline = 0;
    while (Rureva::camera_clock::NextTimerDeadline(&deadline) && deadline <= target) {
      Value() = std::max(Now(), deadline);
      Rureva::camera_clock::FireTimersDueBy(Now());
    }
    Value() = target;
  }
  void AdvanceTo(qint64 at) { Advance(std::max<qint64>(0, at - Now())); }

 private:
  static std::atomic<qint64>& Value() {
    static std::atomic<qint64> value{0};
    return value;
  }
  static qint64 Read() { return Value().load(); }
};
