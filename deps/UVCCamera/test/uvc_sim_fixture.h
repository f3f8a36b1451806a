#pragma once

// Test fixture: simulated cameras behind the kernel seam, so the camera layer
// runs its real Linux code against them, and a captured log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "iokit/kernel_seam.h"
#include "llog/llog.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "sim_camera_testing.h"
#include "uvc_camera.h"

class UvcSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simtest::InstallSimulatedKernel(&bus_, &kernel_);
    char path[] = "/tmp/uvccamera-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    log_path_ = path;
    ASSERT_FALSE(crv::LLog::Instance().DupLogToFile(log_path_, false));
  }
  void TearDown() override {
    iokit::SetKernelSeam(nullptr);
    crv::LLog::Instance().DupLogToFile("/dev/null", false);
    unlink(log_path_.c_str());
  }

  std::shared_ptr<sim::SimCamera> AddCamera(sim::CameraIdentity id = sim::CameraIdentity()) {
    auto cam = std::make_shared<sim::SimCamera>(id);
    bus_->Attach(cam);
    return cam;
  }
  // A fresh machine with one camera of this firmware and product on it, for
  // the rows of a table that each want a camera of their own.
  std::shared_ptr<sim::SimCamera> AddCameraOnFreshBus(const std::string& firmware, uint16_t pid = 0) {
    simtest::InstallSimulatedKernel(&bus_, &kernel_);
    sim::CameraIdentity id;
    id.firmware_version = firmware;
    if (pid) id.product_id = pid;
    return AddCamera(id);
  }
  // The record the camera list gives for `cam`.
  UVCCameraInfo InfoOf(const std::shared_ptr<sim::SimCamera>& cam) { return simtest::ListedInfoOf(cam); }
  std::string Log() {
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void ClearLog() { ASSERT_FALSE(crv::LLog::Instance().DupLogToFile(log_path_, false)); }

  // SET_CUR payloads the camera received, in order.
  static std::vector<sim::TranscriptEntry> Sets(const std::shared_ptr<sim::SimCamera>& cam) {
    std::vector<sim::TranscriptEntry> out;
    for (const auto& t : cam->Transcript()) {
      if (t.request == sim::kSetCur && t.result == 0) out.push_back(t);
    }
    return out;
  }

  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
  std::string log_path_;
};
