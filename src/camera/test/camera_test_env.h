#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>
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

// A thread of its own for a camera object, as when it is opened off the
// main thread: Run() makes a call there and waits for it; at the end the
// object is destroyed there and the thread stops.
template <typename Camera>
class CameraOwnerThread {
 public:
  explicit CameraOwnerThread(std::unique_ptr<Camera>& camera) : camera_(camera) {
    owner_.setObjectName(QStringLiteral("camera_opener"));
    owner_.start();
    camera_->moveToThread(&owner_);
    on_owner_.moveToThread(&owner_);
  }
  ~CameraOwnerThread() {
    QMetaObject::invokeMethod(
        &on_owner_,
        [this] {
          camera_.reset();
          on_owner_.moveToThread(QCoreApplication::instance()->thread());
        },
        Qt::BlockingQueuedConnection);
    owner_.quit();
    owner_.wait();
  }
  CameraOwnerThread(const CameraOwnerThread&) = delete;
  CameraOwnerThread& operator=(const CameraOwnerThread&) = delete;

  bool Run(const std::function<void()>& fn) {
    return QMetaObject::invokeMethod(&on_owner_, fn, Qt::BlockingQueuedConnection);
  }

 private:
  std::unique_ptr<Camera>& camera_;
  QThread owner_;
  QObject on_owner_;
};
