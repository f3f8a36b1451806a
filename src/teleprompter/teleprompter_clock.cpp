#include "teleprompter/teleprompter_clock.h"

#include <QtCore/QTimer>

namespace Rureva {

namespace {

class TeleprompterQtTimer : public TeleprompterTimer {
 public:
  // The timer lives on the owner's thread; the owner holds this object, so
  // the timer is not also made the owner's child.
  TeleprompterQtTimer(QObject* owner, bool single_shot, std::function<void()> timeout) {
    if (owner != nullptr) timer_.moveToThread(owner->thread());
    timer_.setSingleShot(single_shot);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(timeout));
  }
  void Start(int interval_ms) override { timer_.start(interval_ms); }
  void Stop() override { timer_.stop(); }
  bool IsActive() const override { return timer_.isActive(); }
  int IntervalMs() const override { return timer_.interval(); }

 private:
  QTimer timer_;
};

class TeleprompterQtClock : public TeleprompterClock {
 public:
  std::unique_ptr<TeleprompterTimer> CreateTimer(QObject* owner, bool single_shot,
                                                 std::function<void()> timeout) override {
    return std::make_unique<TeleprompterQtTimer>(owner, single_shot, std::move(timeout));
  }
};

}  // namespace

std::shared_ptr<TeleprompterClock> TeleprompterClock::EventLoopClock() {
  static const std::shared_ptr<TeleprompterClock> clock = std::make_shared<TeleprompterQtClock>();
  return clock;
}

}  // namespace Rureva
