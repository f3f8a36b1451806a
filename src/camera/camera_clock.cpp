#include "camera/camera_clock.h"

#include <QtCore/QDateTime>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace Rureva {

namespace {

std::atomic<camera_clock::Source>& ClockSource() {
  static std::atomic<camera_clock::Source> source{nullptr};
  return source;
}

// Every CameraTimer alive, so that an installed clock can fire them.
struct CameraTimerRegistry {
  std::mutex mutex;
  std::set<CameraTimer*> timers;
};

CameraTimerRegistry& TimerRegistry() {
  static CameraTimerRegistry registry;
  return registry;
}

}  // namespace

namespace camera_clock {

qint64 SteadyMs() {
  if (Source source = ClockSource().load()) return source();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

qint64 EpochMs() {
  if (Source source = ClockSource().load()) return source();
  return QDateTime::currentMSecsSinceEpoch();
}

void SetSource(Source source) { ClockSource() = source; }

bool HasSource() { return ClockSource().load() != nullptr; }

bool NextTimerDeadline(qint64* deadline) {
  std::lock_guard<std::mutex> lock(TimerRegistry().mutex);
  bool any = false;
  for (CameraTimer* timer : TimerRegistry().timers) {
    if (!timer->clocked_) continue;
    if (!any || timer->deadline_ms_ < *deadline) *deadline = timer->deadline_ms_;
    any = true;
  }
  return any;
}

void FireTimersDueBy(qint64 now) {
  for (;;) {
    QPointer<CameraTimer> next;
    {
      std::lock_guard<std::mutex> lock(TimerRegistry().mutex);
      CameraTimer* earliest = nullptr;
      for (CameraTimer* timer : TimerRegistry().timers) {
        if (!timer->clocked_ || timer->deadline_ms_ > now) continue;
        if (!earliest || timer->deadline_ms_ < earliest->deadline_ms_) earliest = timer;
      }
      if (!earliest) return;
      if (earliest->isSingleShot()) {
        earliest->clocked_ = false;
      } else {
        // A zero interval would fire forever within one instant.
        earliest->deadline_ms_ += std::max(1, earliest->interval());
      }
      next = earliest;
    }
    if (!next) continue;
    // The timer's own signal, so that its receivers run as they would on a
    // system timeout; queued when the timer lives on another thread.
    const Qt::ConnectionType type =
        next->thread() == QThread::currentThread() ? Qt::DirectConnection : Qt::QueuedConnection;
    QMetaObject::invokeMethod(next.data(), "timeout", type);
  }
}

}  // namespace camera_clock

void CameraElapsedTimer::start() {
  started_ms_ = camera_clock::SteadyMs();
  valid_ = true;
}

qint64 CameraElapsedTimer::restart() {
  const qint64 now = camera_clock::SteadyMs();
  const qint64 passed = valid_ ? now - started_ms_ : 0;
  started_ms_ = now;
  valid_ = true;
  return passed;
}

qint64 CameraElapsedTimer::elapsed() const { return camera_clock::SteadyMs() - started_ms_; }

CameraTimer::CameraTimer(QObject* parent) : QTimer(parent) {
  std::lock_guard<std::mutex> lock(TimerRegistry().mutex);
  TimerRegistry().timers.insert(this);
}

CameraTimer::~CameraTimer() {
  std::lock_guard<std::mutex> lock(TimerRegistry().mutex);
  TimerRegistry().timers.erase(this);
}

void CameraTimer::start() {
  if (!camera_clock::HasSource()) {
    QTimer::start();
    return;
  }
  QTimer::stop();
  std::lock_guard<std::mutex> lock(TimerRegistry().mutex);
  deadline_ms_ = camera_clock::SteadyMs() + interval();
  clocked_ = true;
}

void CameraTimer::start(int msec) {
  setInterval(msec);
  start();
}

void CameraTimer::stop() {
  {
    std::lock_guard<std::mutex> lock(TimerRegistry().mutex);
    clocked_ = false;
  }
  QTimer::stop();
}

void CameraTimer::SingleShot(int msec, QObject* context, std::function<void()> fn) {
  if (QThread::currentThread() != context->thread()) {
    // The timer becomes a child of `context`, so it is made on that thread.
    QMetaObject::invokeMethod(
        context, [msec, context, fn = std::move(fn)]() mutable { SingleShot(msec, context, std::move(fn)); },
        Qt::QueuedConnection);
    return;
  }
  auto* timer = new CameraTimer(context);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, context, [timer, fn = std::move(fn)] {
    fn();
    timer->deleteLater();
  });
  timer->start(msec);
}

bool CameraTimer::isActive() const {
  {
    std::lock_guard<std::mutex> lock(TimerRegistry().mutex);
    if (clocked_) return true;
  }
  return QTimer::isActive();
}

}  // namespace Rureva
