#pragma once

// A check for tests of Qt code over the simulator host program: a request
// made while the host is paused waits for the camera, the interface thread
// keeps turning meanwhile, and the request ends once the host answers again.
// For test executables that link Qt Core and GoogleTest.

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <gtest/gtest.h>

#include <functional>

#include "testing/process_events.h"
#include "testing/sim_host_process.h"

namespace simtest {

// Runs `trigger` with `host` paused. `waiting` tells that the request made
// is waiting for the camera; meanwhile a zero timer must turn 200 times
// while a call of `kernel` is under way. Then the host answers again, and
// the request must end. Callers check HasFatalFailure afterwards.
inline void RunWhileHostStalled(SimHostProcess& host, const CountingKernel& kernel,
                                const std::function<void()>& trigger, const std::function<bool()>& waiting) {
  host.Pause();
  trigger();
  ASSERT_TRUE(ProcessEventsUntil(waiting, 20000)) << "no request was made";
  int ticks = 0;
  QTimer zero;
  zero.setInterval(0);
  QObject::connect(&zero, &QTimer::timeout,
                   [&] { ticks += waiting() && kernel.Ended() < kernel.Begun() ? 1 : 0; });
  zero.start();
  EXPECT_TRUE(ProcessEventsUntil([&] { return ticks >= 200 || !waiting(); }, 30000));
  zero.stop();
  EXPECT_GE(ticks, 200) << "the interface thread stopped while the camera stalled";
  EXPECT_TRUE(waiting()) << "the request ended while the camera was stalled";
  host.Resume();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !waiting(); }, 60000)) << "the request never ended";
  QCoreApplication::processEvents();
}

}  // namespace simtest
