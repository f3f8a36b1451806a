// The whole path against simulated cameras: the camera list and vendor
// commands through the kernel seam, the simple class through the libusb seam.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "iokit/kernel_seam.h"
#include "mac/uvc_camera_mac.h"
#include "platform_usb/usb.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "simple_class/camera_binding.h"
#include "simple_class/usb_bus.h"
#include "uvc_camera.h"
#include "uvc_camera_usb_jobs.h"

namespace {

using E2eReport = std::pair<int64_t, int>;

// Fixture that runs the public controller code against simulated cameras in the same process. Plug
// puts one SimCamera on two sides: bus_ serves the camera list and the vendor commands through the
// kernel seam, and a SimpleClassBinding serves libusb once the camera has switched. Listed finds
// the camera as an application would, and Upgrade collects its progress in reports_. The kernel
// seam and the UsbBus are shared by the whole process, so SetUp and TearDown both reset them.
class UsbEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VEYRA_SIMULATOR", "in-process", 1);
    sim::UsbBus::Instance().Reset();
    // The process id and the test name keep this directory apart from those of other tests and of
    // parallel runs. It is wiped first because a process id can come round again and find old
    // files.
    dir_ = testing::TempDir() + "usbe2e_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
    bus_ = std::make_shared<sim::SimBus>();
    iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(std::make_shared<sim::SimKernel>(bus_)));
  }
  void TearDown() override {
    iokit::SetKernelSeam(nullptr);
    sim::UsbBus::Instance().Reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::shared_ptr<sim::SimCamera> Plug(uint8_t port, const std::string& uuid,
                                       uint16_t product_id = 0x4C04,
                                       const std::string& firmware = "v3.3.0.8_build1") {
    sim::CameraIdentity id;
    id.product_id = product_id;
    id.firmware_version = firmware;
    // Listed builds its location id from bus 1, so the two must change together.
    id.busnum = 1;
    id.port_path = {port};
    id.uuid = uuid;
    id.serial = "VY2A00000" + std::to_string(port);
    auto camera = std::make_shared<sim::SimCamera>(id);
    bus_->Attach(camera);
    // Bindings are kept in plug order, so bindings_[0] belongs to the first camera plugged. A test
    // that calls SetUp again has to clear the vector, or that index would still mean the camera of
    // an earlier pass.
    bindings_.push_back(sim::SimpleClassBinding::Bind(camera));
    return camera;
  }

  UVCCameraInfo Listed(uint8_t port) {
    std::vector<UVCCameraInfo> cameras;
    bool has_virtual = false;
    uvc::GetUVCCameraList(cameras, has_virtual);
    for (const auto& c : cameras) {
      // The bus number sits in the top byte and the port in the four bits below it: port 2 on bus
      // 1 gives 0x01200000. A port above 15 would spill into the bus number.
      if (c.location_id == ((1u << 24) | (static_cast<uint32_t>(port) << 20))) return c;
    }
    // ADD_FAILURE fails the test without leaving the function, which has to return a value; the
    // caller goes on with an empty camera info.
    ADD_FAILURE() << "camera at port " << int(port) << " not listed";
    return UVCCameraInfo();
  }

  std::string Firmware(size_t size) {
    const std::string path = dir_ + "/fw.bin";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the upgrade opens it.
    std::ofstream(path, std::ios::binary) << std::string(size, 'F');
    return path;
  }

  bool Upgrade(const UVCCameraInfo& info, const std::string& path) {
    return uvc::UVCCameraExtendController::FirmwareUpgrade(
        info, path, [this](int64_t p, FirmwareUpgradeStatus s) {
          reports_.emplace_back(p, static_cast<int>(s));
        });
  }

  std::string dir_;
  std::shared_ptr<sim::SimBus> bus_;
  std::vector<std::shared_ptr<sim::SimpleClassBinding>> bindings_;
  std::vector<E2eReport> reports_;
};

TEST_F(UsbEndToEndTest, UpgradeBringsTheCameraBackWithItsNewFirmware) {
  auto camera = Plug(2, "uuid-a");
  ASSERT_TRUE(Upgrade(Listed(2), Firmware(1000)));
  // 1000 bytes fit in one chunk, so the progress goes from 0 to 100 in one step. The later states
  // all carry 100, and the order of the reports is checked along with their values.
  EXPECT_EQ(reports_, (std::vector<E2eReport>{{0, kUpgradeSwitching},
                                              {0, kUpgradeUploading},
                                              {100, kUpgradeUploading},
                                              {100, kUpgradeUploaded},
                                              {100, kUpgradeRestarting},
                                              {100, kUpgradeSucceeded}}));
  EXPECT_EQ(camera->state(), sim::UsbState::kUvc);
  EXPECT_EQ(camera->identity().firmware_version, "v3.3.0.8_build2");
  const auto received = bindings_[0]->device()->ReceivedData();
  // The upload goes out in whole chunks of 0x80000 bytes, so a shorter file arrives padded: byte
  // 999 is the last one of the file and byte 1000 the first zero after it.
  ASSERT_EQ(received.size(), 0x80000u);
  EXPECT_EQ(received[999], 'F');
  EXPECT_EQ(received[1000], 0);
}

// While the camera is back with the same firmware, each look at the camera
// list says why it is not done yet: still upgrading, or its status could
// not be read.
TEST_F(UsbEndToEndTest, ALookForTheReturnedCameraTellsWhyItWaits) {
  auto camera = Plug(7, "uuid-w");
  DeviceInfo before;
  before.uuid = "uuid-w";
  before.firmware_version = "v3.3.0.8_build1";
  // One look at the camera list, and what it wrote to the log.
  auto look = [&before](std::string* log) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool back = uvc::usbjobs::ProbeCameraListOnce(before);
    *log = testing::internal::GetCapturedStderr();
    *log += testing::internal::GetCapturedStdout();
    return back;
  };
  const std::string upgrading = "target camera still in firmware upgrading, wait next round";
  const std::string unreadable = "GetDeviceStatus failed";
  // The byte at index 4 of this status is what tells a camera still upgrading from one that is
  // done. The size check guards the write to it, and the other bytes keep the camera's own values.
  auto status = camera->ControlBytes(sim::Unit::kXu1, 11);
  ASSERT_GE(status.size(), 5u);
  status[4] = 1;
  camera->SetControlBytes(sim::Unit::kXu1, 11, status);
  std::string log;
  EXPECT_FALSE(look(&log));
  EXPECT_NE(log.find(upgrading), std::string::npos) << log;
  EXPECT_EQ(log.find(unreadable), std::string::npos) << log;

  status[4] = 0;
  camera->SetControlBytes(sim::Unit::kXu1, 11, status);
  // The status now reads as done, but the version is still the one remembered, so the look fails
  // with neither message.
  EXPECT_FALSE(look(&log));
  EXPECT_EQ(log.find(upgrading), std::string::npos) << log;
  EXPECT_EQ(log.find(unreadable), std::string::npos) << log;

  // With the status read failing, the log must blame the read and not an upgrade under way. The
  // fault has to be cleared before the last two looks, which need a readable camera.
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 11;
  fault.count = -1;
  camera->InjectFault(fault);
  EXPECT_FALSE(look(&log));
  EXPECT_NE(log.find(unreadable), std::string::npos) << log;
  EXPECT_EQ(log.find(upgrading), std::string::npos) << log;
  camera->ClearFaults();
  // The camera itself still reports build1. Changing the remembered version to build0 makes the
  // two differ, and that difference is what counts as the camera being back.
  before.firmware_version = "v3.3.0.8_build0";
  EXPECT_TRUE(look(&log)) << "a changed firmware version ends the wait";
  before.uuid = "uuid-other";
  EXPECT_FALSE(look(&log)) << "another camera's firmware says nothing of this one";
}

TEST_F(UsbEndToEndTest, FailuresAreReportedAndTheCameraStaysWhereItFailed) {
  struct Case {
    const char* name;
    int fault;  // 0 failed chunk, 1 status of failure, 2 unplug mid-upload
    E2eReport last;
    sim::UsbState state_after;
  };
  // The file is one byte longer than a chunk, so two chunks are sent. fail_chunk counts from 0:
  // the value 1 breaks the second chunk, after the first has brought the progress to 50. A status
  // of failure is read only after both chunks, hence 100.
  const Case cases[] = {
      {"failed chunk", 0, {50, kUpgradeFailed}, sim::UsbState::kSimpleClass},
      {"status of failure", 1, {100, kUpgradeFailed}, sim::UsbState::kSimpleClass},
      {"unplug mid-upload", 2, {50, kUpgradeFailed}, sim::UsbState::kDetached},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass starts with a fresh bus and a fresh kernel. SetUp does not touch bindings_ and
    // reports_, so they are emptied by hand; otherwise the faults would go to the camera of the
    // first pass.
    TearDown();
    SetUp();
    bindings_.clear();
    reports_.clear();
    auto camera = Plug(2, "uuid-a");
    sim::SimpleClassFaults faults;
    if (c.fault == 0) faults.fail_chunk = 1;
    if (c.fault == 1) faults.reject_image = true;
    if (c.fault == 2) faults.unplug_after_chunks = 1;
    bindings_[0]->SetFaults(faults);
    EXPECT_FALSE(Upgrade(Listed(2), Firmware(0x80000 + 1)));
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.back(), c.last);
    // By the end of this pause a camera told to restart would be a video device again, so finding
    // it in the simple class shows that it was never sent back.
    pusb::Pause(10000);  // the camera's restart
    EXPECT_EQ(camera->state(), c.state_after);
    EXPECT_EQ(camera->identity().firmware_version, "v3.3.0.8_build1");
  }
}

TEST_F(UsbEndToEndTest, OnlyTheChosenCameraIsUpgraded) {
  auto first = Plug(2, "uuid-a");
  auto second = Plug(3, "uuid-b");
  // Both cameras have the same product id and firmware, so nothing but their place on the bus and
  // their uuid tells them apart.
  ASSERT_TRUE(Upgrade(Listed(3), Firmware(10)));
  EXPECT_EQ(second->identity().firmware_version, "v3.3.0.8_build2");
  EXPECT_EQ(first->identity().firmware_version, "v3.3.0.8_build1");
  EXPECT_EQ(bindings_[0]->device(), nullptr) << "the other camera never left its video class";
}

TEST_F(UsbEndToEndTest, LogDownloadThroughTheController) {
  struct Case {
    uint16_t product_id;
    std::string firmware;  // decides the ids the camera answers under in the simple class
  };
  const Case cases[] = {{0x4C04, "v3.3.0.8_build1"}, {0x4C03, "v3.2.9.9_build1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firmware);
    TearDown();
    SetUp();
    bindings_.clear();
    auto camera = Plug(2, "uuid-a", c.product_id, c.firmware);
    MacUVCCameraExtendController controller(Listed(2));
    // The firmware version is read while the camera is still a video device.
    DeviceInfo info;
    ASSERT_TRUE(controller.GetDeviceInfo(info));
    ASSERT_TRUE(controller.EnableSimpleClassMode(true));
    EXPECT_EQ(controller.DownLoadLogFile(dir_), 0);
    std::ifstream in(dir_ + "/COMMON.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "boot ok\nsensor ok\nusb3 link up\n");
    EXPECT_EQ(camera->state(), sim::UsbState::kSimpleClass);
    controller.EnableSimpleClassMode(false);
    pusb::Pause(10000);
    EXPECT_EQ(camera->state(), sim::UsbState::kUvc);
    EXPECT_EQ(camera->identity().firmware_version, c.firmware);
  }
}

// Entering gives the camera command's own answer; leaving with nothing open
// sends nothing and leaves no libusb context behind.
TEST_F(UsbEndToEndTest, EnableSimpleClassModeAnswersForTheSwitchAndLeavesNothingOpen) {
  auto camera = Plug(2, "uuid-a");
  uvc::UVCCameraExtendController controller(Listed(2));
  // The number of listeners on the bus shows how many libusb contexts are open. It is compared
  // with this starting count, not with 0.
  const size_t contexts = sim::UsbBus::Instance().ListenerCount();
  sim::Fault refused;
  refused.unit = static_cast<int>(sim::Unit::kXu1);
  refused.selector = 17;
  refused.count = -1;
  camera->InjectFault(refused);
  EXPECT_FALSE(controller.EnableSimpleClassMode(true));
  camera->ClearFaults();
  EXPECT_EQ(camera->state(), sim::UsbState::kUvc);
  controller.EnableSimpleClassMode(false);
  EXPECT_EQ(sim::UsbBus::Instance().ListenerCount(), contexts);
  // The simulated clock starts at 0 and moves when code pauses, so 0 means that nobody waited for
  // a device.
  EXPECT_EQ(sim::UsbBus::Instance().NowMs(), 0u);
  EXPECT_EQ(bindings_[0]->device(), nullptr);
  EXPECT_EQ(camera->state(), sim::UsbState::kUvc);
  EXPECT_TRUE(controller.EnableSimpleClassMode(true));
  EXPECT_EQ(camera->state(), sim::UsbState::kSimpleClass);
}

// One simple-class job at a time: a download while another job holds the
// simple class is refused before any USB work.
TEST_F(UsbEndToEndTest, ALogDownloadWaitsForNoOtherSimpleClassJob) {
  Plug(2, "uuid-a");
  uvc::UVCCameraExtendController controller(Listed(2));
  DeviceInfo info;
  ASSERT_TRUE(controller.GetDeviceInfo(info));
  ASSERT_TRUE(controller.EnableSimpleClassMode(true));
  {
    // The inner scope bounds the lock: the download inside it must be refused, and the same
    // download after it must succeed on the same controller.
    std::unique_lock<std::timed_mutex> busy(uvc::usbjobs::SimpleClassJobMutex());
    testing::internal::CaptureStderr();
    EXPECT_EQ(controller.DownLoadLogFile(dir_), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("another simple-class job is running"), std::string::npos) << log;
    EXPECT_EQ(sim::UsbBus::Instance().NowMs(), 0u);
  }
  EXPECT_EQ(controller.DownLoadLogFile(dir_), 0);
  controller.EnableSimpleClassMode(false);
}

// The way back from the simple class for whoever sent the camera there: the
// device is looked for every 2 s, 20 times, under the ids of the firmware
// read while the camera was a video device; the camera gets one switch-back
// request and every libusb context is ended.
TEST_F(UsbEndToEndTest, ReturnToVideoClassFindsTheDeviceAndSendsItBackOnce) {
  // What happens to the camera before ReturnToVideoClass is called; the steps below are chosen by
  // it.
  enum Before { kSwitched, kSwitchedAndDownloaded, kNotSwitched, kDownloadFoundNothing, kNoContext };
  struct Case {
    const char* name;
    Before before;
    uint16_t product_id;
    std::string firmware;
    bool result;
    // The pause comes before each look, so the second look ends at 4000 ms and the twentieth at
    // 40000 ms. An open device or a failed context costs no time at all.
    uint64_t elapsed_ms;  // simulated time ReturnToVideoClass took
    const char* log;      // expected in the error log, or null
  };
  const Case cases[] = {
      // The device shows up 3 s after the switch: found at the second look.
      {"switched", kSwitched, 0x4C04, "v3.3.0.8_build1", true, 4000, nullptr},
      {"switched, old ids", kSwitched, 0x4C03, "v3.2.9.9_build1", true, 4000, nullptr},
      // The device is still open from the download: no looking.
      {"after a log download", kSwitchedAndDownloaded, 0x4C04, "v3.3.0.8_build1", true, 0, nullptr},
      {"never switched", kNotSwitched, 0x4C04, "v3.3.0.8_build1", false, 40000,
       "failed open device 11802:19463 to switch the camera back"},
      // The download's context is kept and used again.
      {"download found no device", kDownloadFoundNothing, 0x4C04, "v3.3.0.8_build1", true, 4000, nullptr},
      {"no libusb context", kNoContext, 0x4C04, "v3.3.0.8_build1", false, 0, "failed init usb context"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    bindings_.clear();
    auto camera = Plug(2, "uuid-a", c.product_id, c.firmware);
    const size_t contexts = sim::UsbBus::Instance().ListenerCount();
    uvc::UVCCameraExtendController controller(Listed(2));
    DeviceInfo info;
    ASSERT_TRUE(controller.GetDeviceInfo(info));
    // A download before the switch finds no device and fails, but its context stays with the
    // controller. The count taken later during the search must still be one above the start, not
    // two.
    if (c.before == kDownloadFoundNothing) {
      ASSERT_EQ(controller.DownLoadLogFile(dir_), -1);
      ASSERT_EQ(sim::UsbBus::Instance().ListenerCount(), contexts + 1);
    }
    if (c.before != kNotSwitched) ASSERT_TRUE(controller.EnableSimpleClassMode(true));
    if (c.before == kSwitchedAndDownloaded) ASSERT_EQ(controller.DownLoadLogFile(dir_), 0);
    if (c.before == kNoContext) sim::UsbBus::Instance().SetInitFailure(sim::kUsbErrorNoMem);
    // While it looks for the device, the controller holds a context of its own.
    size_t contexts_while_looking = 0;
    // The count has to be taken from a scheduled callback, because this thread is then inside
    // ReturnToVideoClass. It is checked only in the cases that search. The callback writes to a
    // local variable, and the pause further down lets it run before that variable goes away.
    sim::UsbBus::Instance().Schedule(1000, [&] {
      contexts_while_looking = sim::UsbBus::Instance().ListenerCount();
    });

    // The time is measured from here because an earlier download may have moved the clock already.
    const uint64_t start = sim::UsbBus::Instance().NowMs();
    testing::internal::CaptureStderr();
    EXPECT_EQ(controller.ReturnToVideoClass(), c.result);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sim::UsbBus::Instance().NowMs() - start, c.elapsed_ms);
    if (c.log != nullptr) EXPECT_NE(log.find(c.log), std::string::npos) << log;
    if (c.elapsed_ms > 1000) EXPECT_EQ(contexts_while_looking, contexts + 1);
    EXPECT_EQ(sim::UsbBus::Instance().ListenerCount(), contexts) << "every context has been ended";
    sim::UsbBus::Instance().SetInitFailure(0);

    const auto device = bindings_[0]->device();
    // The transcript is searched for the switch-back request by its type, request and value. A
    // success must show exactly one; a device that never appeared counts as none.
    int switch_backs = 0;
    if (device != nullptr) {
      for (const auto& e : device->Transcript()) {
        if (e.kind == sim::SimpleClassTranscriptEntry::kControl && e.request_type == 0x41 &&
            e.request == 0x01 && e.value == 2) {
          ++switch_backs;
          EXPECT_EQ(e.index, 0);
          EXPECT_EQ(e.data, std::vector<uint8_t>{0});
        }
      }
    }
    EXPECT_EQ(switch_backs, c.result ? 1 : 0);
    pusb::Pause(10000);  // the camera's restart
    // A camera that was never switched is a video device although the call failed. Only the case
    // without a context leaves the camera in the simple class.
    EXPECT_EQ(camera->state(), c.result || c.before == kNotSwitched ? sim::UsbState::kUvc
                                                                     : sim::UsbState::kSimpleClass);
    // The second call has nothing left open and looks again.
    if (c.result) {
      const uint64_t again = sim::UsbBus::Instance().NowMs();
      EXPECT_FALSE(controller.ReturnToVideoClass()) << "the camera is a video device again";
      EXPECT_EQ(sim::UsbBus::Instance().NowMs() - again, 40000u);
    }
  }
}

TEST_F(UsbEndToEndTest, SimpleClassIdsComeFromTheFirmwareReadWhileStillAVideoDevice) {
  struct Case {
    uint16_t product_id;
    std::string firmware;
    uint16_t vendor_id;
    uint16_t simple_product_id;
    std::string log;
  };
  const Case cases[] = {
      {0x4C04, "v3.3.0.8_build1", 0x2E1A, 0x4C07,
       "simple class usb id: 2e1a:4c07, camera pid: 4c04, firmware: v3.3.0.8_build1"},
      {0x4C03, "v3.2.9.9_build1", 0x4255, 0x1234,
       "simple class usb id: 4255:1234, camera pid: 4c03, firmware: v3.2.9.9_build1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firmware);
    TearDown();
    SetUp();
    bindings_.clear();
    Plug(2, "uuid-a", c.product_id, c.firmware);
    // A fresh controller: nothing has read the firmware version yet.
    MacUVCCameraExtendController controller(Listed(2));
    uint16_t vid = 0;
    uint16_t pid = 0;
    testing::internal::CaptureStdout();
    // The controller has to read the firmware version by itself here, which works because the
    // camera is still a video device. The log line shows which version the ids were chosen from.
    controller.GetSimpleClassUsbId(vid, pid);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vid, c.vendor_id);
    EXPECT_EQ(pid, c.simple_product_id);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
}

#ifdef VEYRA_SIMULATOR_PROGRAM

// The application's view: the cameras live in the simulator host program, a
// separate process, reached through VEYRA_SIMULATOR by both seams.
class UsbAcrossProcessesTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "usbhost_" + std::to_string(getpid());
    std::system(("rm -rf '" + dir_ + "'").c_str());
    socket_ = dir_ + "/sim.sock";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    host_ = fork();
    ASSERT_GE(host_, 0);
    if (host_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(VEYRA_SIMULATOR_PROGRAM, VEYRA_SIMULATOR_PROGRAM, "--socket", socket_.c_str(),
            "--camera", "4c04,v3.3.0.8_build1,1-2", static_cast<char*>(nullptr));
      // If execl returns, it has failed. _exit ends the child without running the exit handlers or
      // flushing the buffers it inherited from the test process.
      _exit(127);
    }
    // Once the parent's write end is closed, the pipe reports its end when the host dies, so the
    // loop below stops early instead of waiting for the deadline.
    close(out[1]);
    // Wait for "ready" with a deadline.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    // Reading byte by byte stops exactly at the newline. poll waits up to 10 s before each byte,
    // and a timeout, an error or the end of the pipe leaves a line that the check below refuses.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1 &&
           read(out[0], &c, 1) == 1) {
      line.push_back(c);
    }
    close(out[0]);
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    setenv("VEYRA_SIMULATOR", socket_.c_str(), 1);
    iokit::SetKernelSeam(nullptr);  // back to the one the variable selects
  }
  void TearDown() override {
    // TearDown runs even when SetUp has failed, and host_ is then still -1 or 0 or less. The check
    // matters because kill with -1 signals every process the user may signal. waitpid then
    // collects the child so that no zombie is left.
    if (host_ > 0) {
      kill(host_, SIGTERM);
      int status = 0;
      waitpid(host_, &status, 0);
    }
    setenv("VEYRA_SIMULATOR", "in-process", 1);
    iokit::SetKernelSeam(nullptr);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string dir_;
  std::string socket_;
  pid_t host_ = -1;
};

TEST_F(UsbAcrossProcessesTest, UpgradeThroughTheHostProgram) {
  std::vector<UVCCameraInfo> cameras;
  bool has_virtual = false;
  uvc::GetUVCCameraList(cameras, has_virtual);
  ASSERT_EQ(cameras.size(), 1u);
  const std::string path = dir_ + "/fw.bin";
  // Five bytes over a chunk make the upload cross the process boundary twice, the second time with
  // a padded chunk.
  std::ofstream(path, std::ios::binary) << std::string(0x80000 + 5, 'x');
  std::vector<E2eReport> reports;
  EXPECT_TRUE(uvc::UVCCameraExtendController::FirmwareUpgrade(
      cameras[0], path,
      [&](int64_t p, FirmwareUpgradeStatus s) { reports.emplace_back(p, static_cast<int>(s)); }));
  EXPECT_EQ(reports.back(), (E2eReport{100, kUpgradeSucceeded}));
  uvc::GetUVCCameraList(cameras, has_virtual);
  ASSERT_EQ(cameras.size(), 1u);
  uvc::UVCCameraExtendController controller(cameras[0]);
  DeviceInfo info;
  ASSERT_TRUE(controller.GetDeviceInfo(info));
  EXPECT_EQ(info.firmware_version, "v3.3.0.8_build2");
}

#endif  // VEYRA_SIMULATOR_PROGRAM

}  // namespace
