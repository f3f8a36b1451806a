#pragma once

// Simulated cameras behind the kernel seam, so the camera layer runs its
// real code against them, plus a recorder for analytics reports.

#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "iokit/kernel_seam.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "sim_camera_testing.h"
#include "utilities/shell_hooks.h"
#include "uvc_camera.h"

class CameraSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simtest::InstallSimulatedKernel(&bus_, &kernel_);
    events_ = std::make_shared<Events>();
    auto events = events_;
    Rureva::ShellHooks::SetEventReporter([events](const QString& op, const QVariantList& args) {
      std::lock_guard<std::mutex> lock(events->mutex);
      events->list.emplace_back(op, args);
    });
  }
  void TearDown() override {
    Rureva::ShellHooks::ResetAll();
    iokit::SetKernelSeam(nullptr);
  }

  // Every later read of the camera's video mode (and its desk-view pitch
  // and gimbal record) fails.
  static void FailVideoModeReads(sim::SimCamera& camera) {
    sim::Fault fault;
    fault.unit = static_cast<int>(sim::Unit::kXu1);
    fault.selector = 2;
    fault.request = sim::kGetCur;
    fault.count = -1;
    camera.InjectFault(fault);
  }
  std::shared_ptr<sim::SimCamera> AddCamera(uint16_t pid, const std::string& firmware,
                                            const std::string& serial) {
    return simtest::AttachCamera(bus_, pid, firmware, serial, &next_bus_);
  }

  UVCCameraInfo InfoOf(const std::shared_ptr<sim::SimCamera>& cam) { return simtest::ListedInfoOf(cam); }

  // Successful SET_CUR payloads of one control, in order.
  static std::vector<std::vector<uint8_t>> Sets(const std::shared_ptr<sim::SimCamera>& cam, sim::Unit unit,
                                                uint8_t selector) {
    return simtest::SuccessfulSets(cam, unit, selector);
  }
  static int Requests(const std::shared_ptr<sim::SimCamera>& cam, sim::Unit unit, uint8_t selector,
                      uint8_t request) {
    int n = 0;
    for (const auto& t : cam->Transcript()) {
      if (t.unit == unit && t.selector == selector && t.request == request) ++n;
    }
    return n;
  }

  int EventCount(const QString& op) {
    std::lock_guard<std::mutex> lock(events_->mutex);
    int n = 0;
    for (const auto& e : events_->list) n += e.first == op ? 1 : 0;
    return n;
  }
  std::vector<QVariantList> EventArgs(const QString& op) {
    std::lock_guard<std::mutex> lock(events_->mutex);
    std::vector<QVariantList> out;
    for (const auto& e : events_->list) {
      if (e.first == op) out.push_back(e.second);
    }
    return out;
  }

  // A video-mode reply of the camera: mode, status code, the state word
  // (bit 11 marks a valid state report) and the change mask.
  static std::vector<uint8_t> ModeRecord(uint8_t mode, uint8_t status, uint16_t state_word, uint32_t mask,
                                         int16_t zoom = 100) {
    std::vector<uint8_t> r(61, 0);
    r[0] = mode;
    r[1] = status;
    auto put = [&r](size_t at, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(38, 3610, 4);
    put(42, 3610, 4);
    put(46, 3610, 4);
    put(50, static_cast<uint16_t>(zoom), 2);
    put(52, static_cast<uint16_t>(int16_t(-450)), 2);
    put(54, state_word, 2);
    put(56, mask, 4);
    r[60] = 0x01;
    return r;
  }

  // A failure of the matching requests, `count` times (-1: from now on).
  static sim::Fault Failing(sim::Unit unit, int selector, int request, int count = 1) {
    sim::Fault fault;
    fault.unit = static_cast<int>(unit);
    fault.selector = selector;
    fault.request = request;
    fault.count = count;
    return fault;
  }

  struct Events {
    std::mutex mutex;
    std::vector<std::pair<QString, QVariantList>> list;
  };
  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
  std::shared_ptr<Events> events_;
  int next_bus_ = 0;
};
