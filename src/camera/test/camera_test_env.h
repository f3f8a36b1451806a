#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "testing/process_events.h"

// A Qt application over a private home folder, so that no test touches the
// user's real files; the camera-status period is shortened so the monitor's
// polls come quickly.
class CameraQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static int StatusPeriodMs() { return 40; }
  static QString Home() { return qEnvironmentVariable("HOME"); }

 private:
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QCoreApplication> app_;
};

// Processes events until `done` answers true or `timeout_ms` has passed.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  return simtest::ProcessEventsUntil(done, timeout_ms);
}

// Every request the camera object sent from its device worker has ended and
// its answer has been taken on this thread.
template <typename Camera>
bool DeviceRequestsSettled(const Camera& camera) {
  if (!WaitUntil([&camera] { return camera.DeviceRequestsPending() == 0; })) return false;
  QCoreApplication::processEvents();
  return true;
}
