#pragma once

// Waiting in tests for something that happens through the event loop of
// this thread. For test executables that link Qt Core.

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>

#include <functional>

namespace simtest {

// Processes events until `done` answers true or `timeout_ms` has passed.
// Between turns the thread sleeps `pause_ms`, so that a wait with no events
// pending does not spin; a `done` that costs much wants a longer pause.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeout_ms, int pause_ms = 1) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(pause_ms);
  }
  return true;
}

}  // namespace simtest
