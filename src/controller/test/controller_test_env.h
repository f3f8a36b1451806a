#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "iokit/kernel_seam.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "sim_camera_testing.h"
#include "testing/process_events.h"
#include "uvc_camera.h"

// Processes events until `done` answers true or `timeout_ms` has passed.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 15000) {
  return simtest::ProcessEventsUntil(done, timeout_ms);
}

// A camera controller brings up the main window on the first tick of its
// 300 ms show-UI timer after it is built; tests that switch windows wait for
// that tick first so that it cannot land in their middle.
inline bool WaitForShowUiTick(QObject* controller, int timeout_ms = 5000) {
  return WaitUntil(
      [controller] {
        for (QTimer* t : controller->findChildren<QTimer*>()) {
          if (t->isActive() && t->interval() == 300 && !t->isSingleShot()) return false;
        }
        return true;
      },
      timeout_ms);
}

namespace Rureva {
class CameraCorv;
}

// The camera the system lists, opened and initialised as discovery opens
// it; null unless exactly one camera is listed.
std::shared_ptr<Rureva::CameraCorv> OpenOnlyListedCamera();

// Whether the tests' windows go to the Xvfb server started for the run
// (else, when it could not start, to Qt's offscreen platform).
bool ControllerTestsUseXvfb();

// Simulated cameras plugged into a simulated kernel seam, so discovery and
// the camera objects run their real code against them.
class SimCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simtest::InstallSimulatedKernel(&bus_, &kernel_);
  }
  void TearDown() override { iokit::SetKernelSeam(nullptr); }

  std::shared_ptr<sim::SimCamera> AddCamera(uint16_t pid, const std::string& serial,
                                            const std::string& firmware = "v3.1.0.9_build1") {
    return simtest::AttachCamera(bus_, pid, firmware, serial, &next_bus_);
  }

  // Successful SET_CUR payloads of one control, in order.
  static std::vector<std::vector<uint8_t>> Sets(const std::shared_ptr<sim::SimCamera>& cam, sim::Unit unit,
                                                uint8_t selector) {
    return simtest::SuccessfulSets(cam, unit, selector);
  }
  static int SetCount(const std::shared_ptr<sim::SimCamera>& cam) {
    int n = 0;
    for (const auto& t : cam->Transcript()) n += (t.request == sim::kSetCur && t.result == 0) ? 1 : 0;
    return n;
  }

  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
  int next_bus_ = 0;
};
