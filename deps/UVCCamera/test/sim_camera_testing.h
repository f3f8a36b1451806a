#pragma once

// Helpers shared by every test that runs the camera layer's real code
// against simulated cameras behind the kernel seam.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iokit/kernel_seam.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "uvc_camera.h"

namespace simtest {

// A fresh simulated machine whose kernel the camera layer now talks to.
inline void InstallSimulatedKernel(std::shared_ptr<sim::SimBus>* bus, std::shared_ptr<sim::SimKernel>* kernel) {
  *bus = std::make_shared<sim::SimBus>();
  *kernel = std::make_shared<sim::SimKernel>(*bus);
  iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(*kernel));
}

// Plugs a camera into a bus of its own (bus numbers counted by `next_bus`),
// so each camera has its own location id.
inline std::shared_ptr<sim::SimCamera> AttachCamera(const std::shared_ptr<sim::SimBus>& bus, uint16_t pid,
                                                    const std::string& firmware, const std::string& serial,
                                                    int* next_bus) {
  sim::CameraIdentity id;
  id.product_id = pid;
  id.firmware_version = firmware;
  id.serial = serial;
  id.busnum = static_cast<uint8_t>(++*next_bus);
  // Every physical camera reports its own UUID.
  char tail[13];
  std::snprintf(tail, sizeof(tail), "%012x", static_cast<unsigned>(std::hash<std::string>()(serial) & 0xFFFFFFFFu));
  id.uuid = "5f1c2a9e-0000-4000-8000-" + std::string(tail);
  auto cam = std::make_shared<sim::SimCamera>(id);
  bus->Attach(cam);
  return cam;
}

// The record the camera list gives for `cam`.
inline UVCCameraInfo ListedInfoOf(const std::shared_ptr<sim::SimCamera>& cam) {
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  const auto id = cam->identity();
  for (const auto& info : list) {
    if (info.product_id == id.product_id && (info.location_id >> 24) == id.busnum) return info;
  }
  ADD_FAILURE() << "camera not listed";
  return UVCCameraInfo();
}

// Successful SET_CUR payloads of one control, in order.
inline std::vector<std::vector<uint8_t>> SuccessfulSets(const std::shared_ptr<sim::SimCamera>& cam, sim::Unit unit,
                                                        uint8_t selector) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& t : cam->Transcript()) {
    if (t.unit == unit && t.selector == selector && t.request == sim::kSetCur && t.result == 0) {
      out.push_back(t.data);
    }
  }
  return out;
}

}  // namespace simtest
