#pragma once

// The time by which the camera code measures its windows, throttles and
// deferred commands. Production reads the system clocks and runs plain Qt
// timers; a test installs a clock of its own and moves it by hand, so that a
// threshold can be checked on both of its sides without waiting for it.

#include <QtCore/QTimer>
#include <QtCore/QtGlobal>

#include <functional>

namespace Rureva {

namespace camera_clock {

// A replacement clock: milliseconds, never going backwards.
using Source = qint64 (*)();

// Milliseconds on a monotonic clock: the time windows of the monitor and of
// the device-status handling.
qint64 SteadyMs();
// Milliseconds since the Unix epoch: the process-wide PTZ throttles.
qint64 EpochMs();

// Installs `source` in place of both system clocks; nullptr restores them.
// Install before the camera objects are built and restore after they are
// gone: a clock started on one time base reads nonsense on the other.
void SetSource(Source source);
bool HasSource();

// With a source installed: the earliest deadline of a running CameraTimer,
// or false when none runs.
bool NextTimerDeadline(qint64* deadline);
// With a source installed: fires, earliest deadline first, every running
// CameraTimer whose deadline is at or before `now`; a repeating timer fires
// once per interval that has passed. Run it on the timers' thread.
void FireTimersDueBy(qint64 now);

}  // namespace camera_clock

// QElapsedTimer on the camera clock.
class CameraElapsedTimer {
 public:
  void start();
  qint64 restart();
  qint64 elapsed() const;
  bool isValid() const { return valid_; }
  void invalidate() { valid_ = false; }

 private:
  bool valid_ = false;
  qint64 started_ms_ = 0;
};

// A QTimer of the camera object that counts the camera clock. With the system
// clock it is exactly a QTimer. With an installed clock, start() arms a
// deadline on that clock instead of a system timer, and the timer fires (its
// timeout signal, single-shot or repeating as set) when FireTimersDueBy
// passes the deadline. start, stop and isActive hide QTimer's own: hold the
// timer as a CameraTimer to get them.
class CameraTimer : public QTimer {
 public:
  explicit CameraTimer(QObject* parent = nullptr);
  ~CameraTimer() override;

  void start();
  void start(int msec);
  void stop();
  bool isActive() const;

  // QTimer::singleShot on the camera clock: runs `fn` once, `msec` after the
  // call, on `context`'s thread; dropped when `context` goes away first.
  static void SingleShot(int msec, QObject* context, std::function<void()> fn);

 private:
  friend bool camera_clock::NextTimerDeadline(qint64* deadline);
  friend void camera_clock::FireTimersDueBy(qint64 now);
  // Armed on an installed clock.
  bool clocked_ = false;
  qint64 deadline_ms_ = 0;
};

}  // namespace Rureva
