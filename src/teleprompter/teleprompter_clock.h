#pragma once

#include <functional>
#include <memory>

class QObject;

namespace Rureva {

// A timer of the playback controller. The application's timers run on the Qt
// event loop; tests give the controller timers they advance by hand.
class TeleprompterTimer {
 public:
  virtual ~TeleprompterTimer() = default;
  // Starts, or starts again from now, with the interval in milliseconds.
  virtual void Start(int interval_ms) = 0;
  virtual void Stop() = 0;
  virtual bool IsActive() const = 0;
  virtual int IntervalMs() const = 0;
};

class TeleprompterClock {
 public:
  virtual ~TeleprompterClock() = default;
  // A stopped timer that calls `timeout` on expiry; a single-shot timer stops
  // before it calls.
  virtual std::unique_ptr<TeleprompterTimer> CreateTimer(QObject* owner, bool single_shot,
                                                         std::function<void()> timeout) = 0;
  // Timers of the Qt event loop.
  static std::shared_ptr<TeleprompterClock> EventLoopClock();
};

}  // namespace Rureva
