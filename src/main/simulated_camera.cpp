/*
 * Builds a simulated USB machine inside the process and keeps it behind one process-wide pointer,
 * which is read and set under one mutex. Starting it parses the environment text first, then
 * attaches a camera for each identity to a bus, builds the kernel on that bus and points the
 * camera layer and the video capture at it. Plugging in and listing cameras work on the same bus,
 * and until the pointer is set they report false or an empty list.
 */
#include "main/simulated_camera.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "avfoundation/v4l2_io.h"
#include "iokit/kernel_seam.h"
#include "llog/llog.h"
#include "platform_usb/usb.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "sim/sim_machine.h"
#include "sim/sim_video.h"

namespace Rureva {
namespace {

constexpr const char kDefaultSimulatedCamera[] = "4c04";

struct InProcessMachine {
  std::shared_ptr<sim::SimBus> bus;
  std::shared_ptr<sim::SimKernel> kernel;
  std::unique_ptr<sim::WallClock> clock;
};

// A function-local static is constructed on first use and in a thread-safe way, so the lock works
// however early a caller arrives.
std::mutex& InProcessMachineMutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: the camera layer's worker threads may still reach the
// machine while the process ends.
InProcessMachine*& TheInProcessMachine() {
  static InProcessMachine* machine = nullptr;
  return machine;
}

}  // namespace

bool InProcessSimulatorRequested() {
  const char* where = std::getenv("VEYRA_SIMULATOR");
  return where != nullptr && std::string(where) == pusb::kInProcessSimulator;
}

bool StartInProcessSimulator() {
  std::lock_guard<std::mutex> lock(InProcessMachineMutex());
  // A second call succeeds without reading the environment again, so the machine keeps the cameras
  // of the first start.
  if (TheInProcessMachine() != nullptr) return true;
  const char* named = std::getenv("VEYRA_SIM_CAMERA");
  const std::string camera_text = (named != nullptr && named[0] != '\0') ? named : kDefaultSimulatedCamera;
  // Several cameras are separated by ";".
  std::vector<sim::CameraIdentity> identities;
  size_t start = 0;
  // "4c04;4c04" gives end 4 and the piece "4c04" with index 0, then start 5, no further separator,
  // and the same piece with index 1. A trailing ";" hands an empty last piece to the parser.
  for (;;) {
    const size_t end = camera_text.find(';', start);
    const std::string one = camera_text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    sim::CameraIdentity identity;
    if (!sim::ParseCameraText(one, static_cast<int>(identities.size()), &identity)) {
      LLOGE << "VEYRA_SIM_CAMERA is not a camera (<pid>[,<firmware>[,<bus>-<ports>]], several separated by \";\"): "
            << camera_text;
      // Nothing has been allocated or connected yet, so a failed start leaves no half-built
      // machine behind.
      return false;
    }
    identities.push_back(identity);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  auto* machine = new InProcessMachine;
  machine->bus = std::make_shared<sim::SimBus>();
  // VEYRA_SIM_SCENE: a scene of the simulator's own ("tagged-board").
  const char* scene = std::getenv("VEYRA_SIM_SCENE");
  const auto scene_video = scene != nullptr ? sim::SceneVideo::Named(scene) : nullptr;
  // An unknown scene is only logged: the cameras are still attached, without a scene video, and
  // the start succeeds.
  if (scene != nullptr && scene_video == nullptr) LLOGE << "VEYRA_SIM_SCENE names no scene: " << scene;
  for (const sim::CameraIdentity& identity : identities) {
    machine->bus->Attach(std::make_shared<sim::SimCamera>(identity));
    if (scene_video) machine->bus->Cameras().back()->SetSceneVideo(scene_video);
  }
  machine->kernel = std::make_shared<sim::SimKernel>(machine->bus);
  iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(machine->kernel));
  avf::UseSimulatedKernel(machine->kernel);
  machine->clock = std::make_unique<sim::WallClock>(machine->bus);
  // Set last, so the other functions find either no machine or a complete one.
  TheInProcessMachine() = machine;
  for (const sim::CameraIdentity& identity : identities) {
    LLOGI << "simulated camera in this process: " << camera_text << ", serial " << identity.serial;
  }
  return true;
}

bool PlugInProcessSimulatedDevice(const sim::CameraIdentity& identity) {
  std::lock_guard<std::mutex> lock(InProcessMachineMutex());
  InProcessMachine* machine = TheInProcessMachine();
  if (machine == nullptr) return false;
  machine->bus->Attach(std::make_shared<sim::SimCamera>(identity));
  LLOGI << "simulated device plugged in: " << identity.name << ", serial " << identity.serial;
  return true;
}

std::vector<std::shared_ptr<sim::SimCamera>> InProcessSimulatedCameras() {
  std::lock_guard<std::mutex> lock(InProcessMachineMutex());
  InProcessMachine* machine = TheInProcessMachine();
  return machine ? machine->bus->Cameras() : std::vector<std::shared_ptr<sim::SimCamera>>();
}

}  // namespace Rureva
