// The camera the extension shows, driven in-process against the simulated
// video kernel: once the camera in use is unplugged the stream has no
// camera, whichever way the unplug and the once-a-second look at the
// devices interleave, and another camera attached all along is taken only
// when the application asks for a switch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <errno.h>
#include <linux/videodev2.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "avfoundation/capture.h"
#include "corevideo/corevideo.h"
#include "llog/llog.h"
#include "sim_video.h"
#include "video_capture.h"

namespace {

bool EcapWaitFor(const std::function<bool()>& condition, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The simulated kernel, with a hook run once at the next open of a node:
// a point inside a look at the devices where the test acts.
class EcapHookedIo : public avf::V4l2Io {
 public:
  explicit EcapHookedIo(std::shared_ptr<simvideo::SimVideoKernel> kernel) : kernel_(std::move(kernel)) {}

  void ArmOnOpen(const std::string& node, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    node_ = node;
    hook_ = std::move(hook);
  }
  bool Armed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(hook_);
  }

  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    return kernel_->ListDir(path, names);
  }
  int ReadFile(const std::string& path, std::string& content) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = files_.find(path);
      if (it != files_.end()) {
        content = it->second;
        return 0;
      }
    }
    return kernel_->ReadFile(path, content);
  }
  // From now on `path` reads as `content`.
  void SetFile(const std::string& path, const std::string& content) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = content;
  }
  int Open(const std::string& path, int flags) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (path == node_) hook.swap(hook_);
    }
    if (hook) hook();
    return kernel_->Open(path, flags);
  }
  int Close(int fd) override { return kernel_->Close(fd); }
  // From now on every frame taken from a driver fails as a broken device's
  // would, while the camera stays listed.
  void FailFrames(bool fail) { fail_frames_ = fail; }
  // From now on a driver refuses to start streaming.
  void FailStreamOn(bool fail) { fail_stream_on_ = fail; }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (request == VIDIOC_DQBUF && fail_frames_) return -EIO;
    if (request == VIDIOC_STREAMON && fail_stream_on_) return -EIO;
    if (request == VIDIOC_S_PARM) {
      const auto* parm = static_cast<const v4l2_streamparm*>(arg);
      std::lock_guard<std::mutex> lock(mutex_);
      asked_interval_ = {parm->parm.capture.timeperframe.numerator, parm->parm.capture.timeperframe.denominator};
    }
    return kernel_->Ioctl(fd, request, arg);
  }
  // The frame interval last asked of the driver, seconds = first / second.
  std::pair<uint32_t, uint32_t> AskedInterval() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_interval_;
  }
  void* Mmap(size_t length, int fd, off_t offset) override { return kernel_->Mmap(length, fd, offset); }
  int Munmap(void* address, size_t length) override { return kernel_->Munmap(address, length); }
  int Poll(int fd, int timeout_ms) override { return kernel_->Poll(fd, timeout_ms); }
  std::string ShareScope() const override { return kernel_->ShareScope(); }

 private:
  std::shared_ptr<simvideo::SimVideoKernel> kernel_;
  std::mutex mutex_;
  std::string node_;
  std::function<void()> hook_;
  std::pair<uint32_t, uint32_t> asked_interval_{0, 0};
  std::atomic<bool> fail_frames_{false};
  std::atomic<bool> fail_stream_on_{false};
  std::map<std::string, std::string> files_;
};

class ExtensionCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    char root[] = "/tmp/ext_capture_XXXXXX";
    ASSERT_NE(::mkdtemp(root), nullptr);
    root_ = root;
    // A camera's frames are offered to other processes from here.
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    capture_.reset();
    std::system(("rm -rf " + root_).c_str());
  }

  // A machine of two cameras and a capture that has opened neither.
  void TwoCameras() {
    capture_.reset();
    kernel_ = std::make_shared<simvideo::SimVideoKernel>();
    simvideo::CameraNodeConfig first;
    first.devpath = "1";
    kernel_->AddCamera(first);  // /dev/video0
    simvideo::CameraNodeConfig second;
    second.devpath = "2";
    kernel_->AddCamera(second);  // /dev/video2
    io_ = std::make_shared<EcapHookedIo>(kernel_);
    const auto devices = avf::ListCaptureDevices(*io_);
    ASSERT_EQ(devices.size(), 2u);
    first_id_ = devices[0].unique_id;
    second_id_ = devices[1].unique_id;
    ASSERT_NE(first_id_, second_id_);
    capture_ = std::make_unique<crv::VideoCapture>(io_, [this](const avf::VideoSamplePtr& sample, uint64_t session) {
      last_width_ = int(sample->buffer()->Width());
      last_height_ = int(sample->buffer()->Height());
      ++frames_;
      last_session_ = session;
    });
    capture_->SetTarget(1280, 720, 30);
  }

  // The same, the second camera offering only `formats`.
  void ACameraAndOneOf(std::vector<sim::SimFrameSize> formats) {
    capture_.reset();
    kernel_ = std::make_shared<simvideo::SimVideoKernel>();
    simvideo::CameraNodeConfig first;
    first.devpath = "1";
    kernel_->AddCamera(first);
    simvideo::CameraNodeConfig second;
    second.devpath = "2";
    second.formats = std::move(formats);
    kernel_->AddCamera(second);
    io_ = std::make_shared<EcapHookedIo>(kernel_);
    capture_ = std::make_unique<crv::VideoCapture>(io_, [this](const avf::VideoSamplePtr&, uint64_t) { ++frames_; });
    capture_->SetTarget(1280, 720, 30);
  }
  void ACameraAndOneOf640x360Only() { ACameraAndOneOf({{avf::kFourCCMJPG, 640, 360, {{1, 30}}}}); }

  // Plugs in another camera of the family; its unique id.
  std::string PlugCamera(const char* devpath) {
    simvideo::CameraNodeConfig config;
    config.devpath = devpath;
    const int n = kernel_->AddCamera(config);
    for (const auto& device : avf::ListCaptureDevices(*io_)) {
      if (device.node == "/dev/video" + std::to_string(2 * n)) return device.unique_id;
    }
    return std::string();
  }

  // The same, streaming the first.
  void StreamTheFirstOfTwoCameras() {
    ASSERT_NO_FATAL_FAILURE(TwoCameras());
    capture_->Refresh(true);
    ASSERT_TRUE(capture_->Streaming());
    ASSERT_EQ(capture_->CurrentCamera(), first_id_);
    ASSERT_TRUE(FramesFlow());
    first_session_ = capture_->Session();
    ASSERT_NE(first_session_, 0u);
    ASSERT_EQ(last_session_.load(), first_session_);
  }

  // Frames delivered from now on reach `count` more.
  bool FramesFlow(int count = 3) {
    const int from = frames_.load();
    return EcapWaitFor([&] { return frames_.load() >= from + count; });
  }

  std::string root_;
  std::shared_ptr<simvideo::SimVideoKernel> kernel_;
  std::shared_ptr<EcapHookedIo> io_;
  std::string first_id_, second_id_;
  std::atomic<int> frames_{0};
  std::atomic<int> last_width_{0}, last_height_{0};
  std::atomic<uint64_t> last_session_{0};
  uint64_t first_session_ = 0;
  std::unique_ptr<crv::VideoCapture> capture_;
};

TEST_F(ExtensionCapture, AnUnpluggedCameraLeavesTheStreamWithoutACameraUntilASwitch) {
  struct Case {
    const char* name;
    // Unplugs the first camera around the look Refresh takes at the devices.
    std::function<void()> unplug;
  };
  const Case cases[] = {
      {"the camera is gone before the look",
       [this] {
         kernel_->Unplug(0);
         ASSERT_TRUE(EcapWaitFor([this] { return !capture_->Streaming(); }));
         capture_->Refresh(false);
       }},
      // The look lists the first camera, then the camera stops with an
      // error before the look is over: this look still shows it, the next
      // one no longer does.
      {"the camera fails while the look still lists it",
       [this] {
         io_->ArmOnOpen("/dev/video2", [this] {
           kernel_->Unplug(0);
           EXPECT_TRUE(EcapWaitFor([this] { return !capture_->Streaming(); }));
         });
         capture_->Refresh(false);
         EXPECT_FALSE(io_->Armed()) << "the look did not reach the second camera";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StreamTheFirstOfTwoCameras());
    ASSERT_NO_FATAL_FAILURE(c.unplug());
    for (int look = 0; look < 3; ++look) {
      capture_->Refresh(false);
      EXPECT_FALSE(capture_->Streaming()) << "look " << look;
      // No capture streams: the stream sends its placeholder.
      EXPECT_EQ(capture_->Session(), 0u) << "look " << look;
      EXPECT_EQ(capture_->CurrentCamera(), "") << "look " << look;
      EXPECT_FALSE(avf::CaptureHeldByThisProcess("/dev/video2")) << "look " << look;
    }
    // The application asks for a switch: the camera attached all along.
    capture_->Refresh(true);
    EXPECT_TRUE(capture_->Streaming());
    EXPECT_EQ(capture_->CurrentCamera(), second_id_);
    EXPECT_TRUE(FramesFlow());
    // The other camera's frames are told apart from the first camera's.
    EXPECT_NE(capture_->Session(), first_session_);
    EXPECT_EQ(last_session_.load(), capture_->Session());
  }
}

// A capture that stopped with an error (a camera that left the video class
// for a moment and came back between two looks) is opened again at the next
// look, on the camera it had; another camera that arrived meanwhile is not
// taken over.
TEST_F(ExtensionCapture, ACameraThatStopsDeliveringIsReopenedAtTheNextLook) {
  ASSERT_NO_FATAL_FAILURE(StreamTheFirstOfTwoCameras());
  io_->FailFrames(true);
  ASSERT_TRUE(EcapWaitFor([this] { return !capture_->Streaming(); }));
  io_->FailFrames(false);
  simvideo::CameraNodeConfig third;
  third.devpath = "3";
  kernel_->AddCamera(third);
  ASSERT_EQ(avf::ListCaptureDevices(*io_).size(), 3u);
  capture_->Refresh(false);
  EXPECT_TRUE(capture_->Streaming());
  EXPECT_EQ(capture_->CurrentCamera(), first_id_);
  EXPECT_TRUE(FramesFlow());
  EXPECT_EQ(capture_->Session(), first_session_ + 1);
  // Once it streams again, looks leave it alone.
  capture_->Refresh(false);
  EXPECT_EQ(capture_->Session(), first_session_ + 1);
}

// The camera a capability check looks at while nothing is bound becomes
// the bound one: the looks that follow start nothing while it stays
// attached, whatever else comes and goes; once it is unplugged, a camera
// plugged in is captured.
TEST_F(ExtensionCapture, TheCameraACapabilityCheckChoseStaysBound) {
  const struct {
    const char* name;
    bool choose_second;
  } cases[] = {{"no chooser: the first", false}, {"the application's camera: the second", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(TwoCameras());
    if (c.choose_second) {
      capture_->SetChooser([](const std::vector<avf::CaptureDeviceInfo>& devices) { return devices.size() > 1 ? 1 : -1; });
    }
    const int kept = c.choose_second ? 1 : 0;
    EXPECT_TRUE(capture_->IsSupportRes(1280, 720));
    capture_->Refresh(false);
    EXPECT_FALSE(capture_->Streaming()) << "a look started the camera the check only looked at";
    kernel_->Unplug(1 - kept);
    capture_->Refresh(false);
    ASSERT_FALSE(PlugCamera("3").empty());
    capture_->Refresh(false);
    EXPECT_FALSE(capture_->Streaming()) << "an arrival was taken while the bound camera stays attached";
    kernel_->Unplug(kept);
    capture_->Refresh(false);
    EXPECT_FALSE(capture_->Streaming()) << "the camera attached all along was taken without an arrival";
    const std::string fourth = PlugCamera("4");
    capture_->Refresh(false);
    EXPECT_TRUE(capture_->Streaming());
    EXPECT_EQ(capture_->CurrentCamera(), c.choose_second ? fourth : avf::ListCaptureDevices(*io_).at(0).unique_id);
    EXPECT_TRUE(FramesFlow());
  }
}

// The chooser's index picks among the family's cameras in listing order;
// none, or one past the list, falls back to the first.
TEST_F(ExtensionCapture, TheChoosersIndexOrTheFirstCamera) {
  const struct {
    int index;
    bool second;
  } cases[] = {{-1, false}, {0, false}, {1, true}, {2, false}, {7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    ASSERT_NO_FATAL_FAILURE(TwoCameras());
    const int index = c.index;
    capture_->SetChooser([index](const std::vector<avf::CaptureDeviceInfo>&) { return index; });
    capture_->Refresh(true);
    EXPECT_TRUE(capture_->Streaming());
    EXPECT_EQ(capture_->CurrentCamera(), c.second ? second_id_ : first_id_);
  }
}

// The camera is named as it is chosen, before it is opened: one that then
// fails to open, does not offer the size or will not stream stays named
// until the capture stops.
TEST_F(ExtensionCapture, TheCameraIsNamedAsItIsChosen) {
  const struct {
    const char* name;
    int width, height;
    bool unplug_at_open;
    bool streams;
  } cases[] = {
      {"it streams", 1280, 720, false, true},
      {"it does not offer the size", 1280, 960, false, false},
      {"it is gone when it is opened", 1280, 720, true, false},
      {"it will not stream", 1280, 720, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(TwoCameras());
    std::mutex mutex;
    std::vector<std::string> named;
    capture_->SetBindHandler([&](const std::string& id) {
      std::lock_guard<std::mutex> lock(mutex);
      named.push_back(id);
    });
    capture_->SetTarget(c.width, c.height, 30);
    if (c.unplug_at_open) {
      // The look opens the node once to list it; the camera leaves just
      // before the capture opens it.
      io_->ArmOnOpen("/dev/video0", [this] { io_->ArmOnOpen("/dev/video0", [this] { kernel_->Unplug(0); }); });
    }
    io_->FailStreamOn(std::string(c.name) == "it will not stream");
    capture_->Refresh(true);
    EXPECT_EQ(capture_->Streaming(), c.streams);
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(named, std::vector<std::string>{first_id_});
    }
    io_->FailStreamOn(false);
    capture_->Stop();
    capture_->SetBindHandler(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(named, (std::vector<std::string>{first_id_, ""}));
  }
}

// A change of a running capture chooses the camera again: while the choice
// is the running camera it changes in place; another chosen camera takes
// over for a new size, while a new rate leaves it to a new start.
TEST_F(ExtensionCapture, AChangeOfARunningCaptureChoosesTheCameraAgain) {
  ASSERT_NO_FATAL_FAILURE(StreamTheFirstOfTwoCameras());
  std::atomic<int> choice{0};
  capture_->SetChooser([&choice](const std::vector<avf::CaptureDeviceInfo>&) { return choice.load(); });
  std::mutex mutex;
  std::vector<std::string> named;
  capture_->SetBindHandler([&](const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    named.push_back(id);
  });
  const auto last_named = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return named.empty() ? std::string("<none>") : named.back();
  };

  ASSERT_TRUE(capture_->ChangedResolution(960, 540));
  EXPECT_EQ(last_named(), first_id_);
  EXPECT_EQ(capture_->Session(), first_session_);

  choice = 1;
  EXPECT_FALSE(capture_->ChangedFrameRate(25));
  EXPECT_EQ(last_named(), second_id_);
  // The running capture is left as it was for the restart.
  EXPECT_EQ(capture_->CurrentCamera(), first_id_);
  EXPECT_EQ(capture_->Session(), first_session_);
  EXPECT_EQ(io_->AskedInterval(), std::make_pair(1u, 30u));

  ASSERT_TRUE(capture_->ChangedResolution(1280, 720));
  EXPECT_EQ(last_named(), second_id_);
  EXPECT_EQ(capture_->CurrentCamera(), second_id_);
  const uint64_t second_session = capture_->Session();
  EXPECT_NE(second_session, first_session_);
  EXPECT_NE(second_session, 0u);
  EXPECT_TRUE(EcapWaitFor([&] { return last_session_.load() == second_session; }));
  EXPECT_TRUE(EcapWaitFor([this] { return last_width_ == 1280 && last_height_ == 720; }));
  EXPECT_TRUE(avf::CaptureHeldByThisProcess("/dev/video2"));
  EXPECT_FALSE(avf::CaptureHeldByThisProcess("/dev/video0"));
  // The camera taken over is the bound one: a look keeps it.
  capture_->Refresh(false);
  EXPECT_EQ(capture_->Session(), second_session);
  EXPECT_TRUE(FramesFlow());

  // A capture that stopped with an error is not changed: no camera is
  // chosen or named for it.
  io_->FailFrames(true);
  ASSERT_TRUE(EcapWaitFor([this] { return !capture_->Streaming(); }));
  const size_t names = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return named.size();
  }();
  EXPECT_FALSE(capture_->ChangedResolution(960, 540));
  EXPECT_FALSE(capture_->ChangedFrameRate(25));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(named.size(), names);
  }
  io_->FailFrames(false);
  capture_->SetBindHandler(nullptr);
}

// Another camera that a size change takes over but that will not stream
// stays the one named, with nothing streaming, until the capture stops.
TEST_F(ExtensionCapture, ACameraASizeChangeTakesOverThatWillNotStreamStaysNamed) {
  ASSERT_NO_FATAL_FAILURE(StreamTheFirstOfTwoCameras());
  capture_->SetChooser([](const std::vector<avf::CaptureDeviceInfo>&) { return 1; });
  std::mutex mutex;
  std::vector<std::string> named;
  capture_->SetBindHandler([&](const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    named.push_back(id);
  });
  io_->FailStreamOn(true);
  EXPECT_FALSE(capture_->ChangedResolution(1280, 720));
  io_->FailStreamOn(false);
  EXPECT_FALSE(capture_->Streaming());
  EXPECT_EQ(capture_->Session(), 0u);
  EXPECT_EQ(capture_->CurrentCamera(), "");
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(named, std::vector<std::string>{second_id_});
  }
  capture_->Stop();
  capture_->SetBindHandler(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(named, (std::vector<std::string>{second_id_, ""}));
}

// The capability check looks at the chooser's camera; no index, or one
// past the list, means the first.
TEST_F(ExtensionCapture, TheCapabilityCheckLooksAtTheChoosersCamera) {
  const int indices[] = {-1, 0, 1, 2, 5};
  for (int index : indices) {
    SCOPED_TRACE(index);
    ASSERT_NO_FATAL_FAILURE(ACameraAndOneOf640x360Only());
    capture_->SetChooser([index](const std::vector<avf::CaptureDeviceInfo>&) { return index; });
    EXPECT_EQ(capture_->IsSupportRes(1280, 720), index != 1);
    EXPECT_EQ(capture_->IsSupportRes(640, 360), true);
  }
}

// While a capture runs, the capability check looks at the camera it
// captures, not at the one a new choice would take.
TEST_F(ExtensionCapture, TheCapabilityCheckOfARunningCaptureLooksAtItsCamera) {
  ASSERT_NO_FATAL_FAILURE(ACameraAndOneOf640x360Only());
  capture_->Refresh(true);
  ASSERT_TRUE(capture_->Streaming());
  capture_->SetChooser([](const std::vector<avf::CaptureDeviceInfo>&) { return 1; });
  EXPECT_TRUE(capture_->IsSupportRes(1280, 720));
  EXPECT_FALSE(capture_->IsSupportRes(1280, 960));
  capture_->Stop();
  EXPECT_FALSE(capture_->IsSupportRes(1280, 720));
}

// Cameras of other makers, the virtual camera itself (its maker text is
// longer) and the two products that cannot stream to the effect path are
// never captured, even when they are the only cameras there.
TEST_F(ExtensionCapture, OnlyTheFamilysStreamingCamerasAreCandidates) {
  kernel_ = std::make_shared<simvideo::SimVideoKernel>();
  const struct {
    const char* manufacturer;
    const char* vendor;
    const char* product;
  } others[] = {{"Corvana", "3564", "4c01"}, {"Corvana", "3564", "4C02"}, {"Corvana Manufacturer", "3564", "fef8"},
                {"Other", "3564", "fef8"},   {"corvana", "3564", "fef8"}, {"Corvana", "2e1a", ""},
                {"Corvana", "", "4c04"}};
  int port = 1;
  io_ = std::make_shared<EcapHookedIo>(kernel_);
  for (const auto& o : others) {
    simvideo::CameraNodeConfig config;
    config.manufacturer = o.manufacturer;
    config.devpath = std::to_string(port++);
    const int n = kernel_->AddCamera(config);
    // The USB device's id files as the test writes them, also empty.
    const std::string usb = "/sys/class/video4linux/video" + std::to_string(2 * n) + "/device/../";
    io_->SetFile(usb + "idVendor", std::string(o.vendor) + "\n");
    io_->SetFile(usb + "idProduct", std::string(o.product) + "\n");
  }
  const auto listed = avf::ListCaptureDevices(*io_);
  ASSERT_EQ(listed.size(), 7u);
  // A model id without its product or its vendor half.
  EXPECT_EQ(listed[5].model_id, "2e1a:");
  EXPECT_EQ(listed[6].model_id, ":4c04");
  capture_ = std::make_unique<crv::VideoCapture>(io_, [this](const avf::VideoSamplePtr&, uint64_t) { ++frames_; });
  capture_->SetTarget(1280, 720, 30);
  EXPECT_FALSE(capture_->IsSupportRes(1280, 720));
  capture_->Refresh(true);
  EXPECT_FALSE(capture_->Streaming());
  // A neighbouring product id is one of the family.
  simvideo::CameraNodeConfig near;
  near.product_id = "4c03";
  near.devpath = "9";
  const int n = kernel_->AddCamera(near);
  capture_->Refresh(true);
  EXPECT_TRUE(capture_->Streaming());
  const std::string node = "/dev/video" + std::to_string(2 * n);
  EXPECT_TRUE(avf::CaptureHeldByThisProcess(node));
}

// A running capture follows a new output size or rate in place: the same
// camera and capture keep streaming, at the capture size the output size
// maps to and at the interval asked for; a size the camera does not offer
// is refused and the capture streams on as it was.
// Without any camera no size is supported, and asking says so.
TEST_F(ExtensionCapture, WithoutACameraNoSizeIsSupported) {
  kernel_ = std::make_shared<simvideo::SimVideoKernel>();
  io_ = std::make_shared<EcapHookedIo>(kernel_);
  ASSERT_TRUE(avf::ListCaptureDevices(*io_).empty());
  capture_ = std::make_unique<crv::VideoCapture>(io_, [](const avf::VideoSamplePtr&, uint64_t) {});
  EXPECT_FALSE(capture_->IsSupportRes(1280, 720));
  EXPECT_FALSE(capture_->Streaming());
}

TEST_F(ExtensionCapture, ARunningCaptureChangesSizeAndRateInPlace) {
  ASSERT_NO_FATAL_FAILURE(StreamTheFirstOfTwoCameras());
  ASSERT_TRUE(EcapWaitFor([this] { return last_width_ == 1280 && last_height_ == 720; }));
  struct SupportCase {
    int width, height;
    bool supported;
  };
  // The simulated camera offers, among others, 1920 x 1080, 1280 x 720,
  // 640 x 360 and 1088 x 1920, but neither 1920 x 1440 nor 1080 x 1920.
  const SupportCase support[] = {
      {960, 540, true}, {640, 360, true}, {1280, 960, false}, {640, 480, false}, {360, 640, false}, {1088, 1920, true},
  };
  for (const auto& c : support) {
    EXPECT_EQ(capture_->IsSupportRes(c.width, c.height), c.supported) << c.width << "x" << c.height;
  }

  // 960 x 540 is captured at 1920 x 1080.
  ASSERT_TRUE(capture_->ChangedResolution(960, 540));
  EXPECT_TRUE(EcapWaitFor([this] { return last_width_ == 1920 && last_height_ == 1080; }))
      << last_width_ << "x" << last_height_;
  EXPECT_EQ(capture_->Session(), first_session_);
  EXPECT_EQ(capture_->CurrentCamera(), first_id_);

  EXPECT_FALSE(capture_->ChangedResolution(1280, 960));
  EXPECT_TRUE(capture_->Streaming());
  EXPECT_TRUE(FramesFlow());
  EXPECT_EQ(last_width_, 1920);

  ASSERT_TRUE(capture_->ChangedFrameRate(24));
  EXPECT_EQ(io_->AskedInterval(), std::make_pair(1u, 24u));
  EXPECT_TRUE(FramesFlow());
  EXPECT_EQ(last_width_, 1920);
  EXPECT_EQ(capture_->Session(), first_session_);
  // The camera offers 60, 50, 30, 25 and 24 at 1920 x 1080: 27 takes the
  // fixed rate closest to it.
  ASSERT_TRUE(capture_->ChangedFrameRate(27));
  EXPECT_EQ(io_->AskedInterval(), std::make_pair(1u, 25u));
  // A size change keeps the rate last asked for.
  ASSERT_TRUE(capture_->ChangedResolution(1280, 720));
  EXPECT_TRUE(EcapWaitFor([this] { return last_width_ == 1280 && last_height_ == 720; }));
  ASSERT_TRUE(capture_->ChangedResolution(960, 540));
  EXPECT_EQ(io_->AskedInterval(), std::make_pair(1u, 25u));
  // The camera's first format is one it can be switched to.
  ASSERT_TRUE(capture_->ChangedResolution(3840, 2160));
  EXPECT_TRUE(EcapWaitFor([this] { return last_width_ == 3840 && last_height_ == 2160; }))
      << last_width_ << "x" << last_height_;
  ASSERT_TRUE(capture_->ChangedResolution(960, 540));
  // A new start keeps the size and rate of the last changes.
  capture_->Refresh(true);
  ASSERT_TRUE(capture_->Streaming());
  EXPECT_TRUE(FramesFlow());
  EXPECT_NE(capture_->Session(), first_session_);
  EXPECT_TRUE(EcapWaitFor([this] { return last_width_ == 1920 && last_height_ == 1080; }))
      << last_width_ << "x" << last_height_;
  EXPECT_EQ(io_->AskedInterval(), std::make_pair(1u, 25u));

  // Nothing runs: nothing to change.
  capture_->Stop();
  EXPECT_FALSE(capture_->ChangedResolution(1280, 720));
  EXPECT_FALSE(capture_->ChangedFrameRate(30));
}

// A camera whose rate is a fraction of its own (29.97 frames a second) is
// asked for that very interval.
TEST_F(ExtensionCapture, ACamerasOwnFractionalIntervalIsAskedAsItIs) {
  kernel_ = std::make_shared<simvideo::SimVideoKernel>();
  simvideo::CameraNodeConfig config;
  config.formats = {{avf::kFourCCMJPG, 1280, 720, {{1001, 30000}}}};
  kernel_->AddCamera(config);
  io_ = std::make_shared<EcapHookedIo>(kernel_);
  capture_ = std::make_unique<crv::VideoCapture>(io_, [this](const avf::VideoSamplePtr&, uint64_t) { ++frames_; });
  capture_->SetTarget(1280, 720, 30);
  capture_->Refresh(true);
  EXPECT_TRUE(capture_->Streaming());
  EXPECT_EQ(io_->AskedInterval(), std::make_pair(1001u, 30000u));
}

// The look and the format search are logged with their values: each
// choice's default and chosen index, each format's size and highest rate,
// and "deviceConnected" for a camera plugged in after the first look, not
// for those there at the start.
TEST_F(ExtensionCapture, TheChoiceAndTheFormatsAreLoggedWithTheirValues) {
  const std::string path = root_ + "/capture.log";
  crv::LLog::Instance().DupLogToFile(path, false);
  // What was logged since the last call.
  const auto take = [&path] {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    crv::LLog::Instance().DupLogToFile(path, false);
    return text.str();
  };
  const auto count = [](const std::string& log, const std::string& line) {
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  // Rates out of order, and one of a frame every two seconds.
  ASSERT_NO_FATAL_FAILURE(ACameraAndOneOf(
      {{avf::kFourCCMJPG, 1280, 720, {{1, 15}, {1, 30}, {1, 24}}}, {avf::kFourCCYUYV, 640, 360, {{2, 1}}}}));
  capture_->SetChooser([](const std::vector<avf::CaptureDeviceInfo>&) { return 1; });
  capture_->Refresh(true);
  ASSERT_TRUE(capture_->Streaming());
  std::string log = take();
  EXPECT_EQ(count(log, "default_index: 0; index: 1"), 1u) << log;
  EXPECT_EQ(count(log, "res: 1280:720; fps: 30\n"), 1u) << log;
  EXPECT_EQ(count(log, "res: 640:360; fps: 0.5\n"), 1u) << log;
  EXPECT_EQ(count(log, "deviceConnected"), 0u) << log;

  // Another camera arrives: logged once, and nothing else is chosen.
  ASSERT_FALSE(PlugCamera("3").empty());
  capture_->Refresh(false);
  capture_->Refresh(false);
  log = take();
  EXPECT_EQ(count(log, "deviceConnected"), 1u) << log;
  EXPECT_EQ(count(log, "default_index: "), 0u) << log;

  // No chooser's camera: the default alone.
  capture_->SetChooser(nullptr);
  capture_->Refresh(true);
  log = take();
  EXPECT_EQ(count(log, "default_index: 0; index: -1"), 1u) << log;

  // No camera at all, for a start and for a capability check.
  capture_->Stop();
  for (int camera = 0; camera < 3; ++camera) kernel_->Unplug(camera);
  capture_->Refresh(true);
  log = take();
  EXPECT_EQ(count(log, "default_index: -1; index: -1"), 1u) << log;
  EXPECT_FALSE(capture_->IsSupportRes(1280, 720));
  log = take();
  EXPECT_EQ(count(log, "default_index: -1; index: -1"), 1u) << log;
  EXPECT_EQ(count(log, "not find camera device"), 1u) << log;
  crv::LLog::Instance().DupLogToFile("/dev/null", false);
}

// The format captured is the camera's first of the size in a subtype the
// extension converts, in the camera's own order.
TEST(ExtensionCaptureRates, TheFirstFormatOfTheSizeInTheCamerasOrder) {
  const uint32_t nv12 = uint32_t('N') | uint32_t('V') << 8 | uint32_t('1') << 16 | uint32_t('2') << 24;
  auto format = [](uint32_t fourcc, int width, int height) {
    avf::CaptureFormat f;
    f.fourcc = fourcc;
    f.width = width;
    f.height = height;
    return f;
  };
  struct Case {
    std::vector<avf::CaptureFormat> formats;
    int index;
  } cases[] = {
      {{format(avf::kFourCCMJPG, 1920, 1080), format(avf::kFourCCYUYV, 1920, 1080)}, 0},
      {{format(avf::kFourCCYUYV, 1920, 1080), format(avf::kFourCCMJPG, 1920, 1080)}, 0},
      {{format(avf::kFourCCYUYV, 1280, 720), format(avf::kFourCCMJPG, 1920, 1080)}, 1},
      {{format(nv12, 1920, 1080), format(avf::kFourCCMJPG, 1920, 1080)}, 1},
      {{format(avf::kFourCCYUYV, 1920, 1088), format(nv12, 1920, 1080)}, -1},
      {{}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(crv::CaptureChooseFormat(c.formats, 1920, 1080), c.index);
}

// Five output sizes are captured larger; every other size, among them the
// mixed 720 x 480 and 640 x 540, is captured as it is.
TEST(ExtensionCaptureSizes, FiveOutputSizesAreCapturedLarger) {
  const struct {
    int w, h, cw, ch;
  } cases[] = {{960, 540, 1920, 1080}, {540, 960, 1080, 1920}, {720, 540, 1920, 1440}, {640, 480, 1920, 1440},
               {360, 640, 1080, 1920}, {1280, 720, 1280, 720},  {720, 480, 720, 480},    {640, 540, 640, 540},
               {1920, 1080, 1920, 1080}, {480, 640, 480, 640}};
  for (const auto& c : cases) {
    int cw = 0, ch = 0;
    crv::CaptureSizeFor(c.w, c.h, &cw, &ch);
    EXPECT_EQ(cw, c.cw) << c.w << "x" << c.h;
    EXPECT_EQ(ch, c.ch) << c.w << "x" << c.h;
  }
}

// The rate range chosen for a requested rate and the frame duration set
// for it.
TEST(ExtensionCaptureRates, RangeChoiceAndFrameDuration) {
  auto fixed = [](double rate, int64_t value, int32_t timescale) {
    return crv::CaptureRateRange{rate, rate, {value, timescale}, {value, timescale}};
  };
  const crv::CaptureRateRange five_to_thirty{5, 30, {1, 30}, {1, 5}};
  struct RangeCase {
    std::vector<crv::CaptureRateRange> ranges;
    double fps;
    int index;
  };
  const RangeCase ranges[] = {
      {{five_to_thirty}, 25, 0},
      {{fixed(15, 1, 15), fixed(30, 1, 30)}, 24, 1},
      {{fixed(15, 1, 15), fixed(30, 1, 30)}, 22.5, 0},  // a tie: the earlier
      {{fixed(29.97, 1001, 30000)}, 30, 0},
      {{fixed(60, 1, 60), five_to_thirty, fixed(25, 1, 25)}, 25, 1},
      {{{5, 60, {1, 60}, {1, 5}}, fixed(25, 1, 25)}, 24, 0},  // the first range holds it
      {{fixed(29.95, 599, 17940), {20, 40, {1, 40}, {1, 20}}}, 30, 0},  // near a fixed rate beats holding it
      // 0.2 lies exactly 0.1 from a fixed 0.1: not near enough.
      {{fixed(0.1, 10, 1), fixed(0.25, 4, 1)}, 0.2, 1},
      // A range holds its own top rate.
      {{five_to_thirty, fixed(30, 1, 30)}, 30, 0},

      {{}, 30, -1},
  };
  for (const auto& c : ranges) EXPECT_EQ(crv::SelectRateRange(c.ranges, c.fps), c.index) << c.fps;

  struct DurationCase {
    crv::CaptureRateRange range;
    double fps;
    int64_t value;
    int32_t timescale;
  };
  const DurationCase bounds[] = {
      {fixed(29.97, 1001, 30000), 30, 1001, 30000},  // a fixed rate: its own duration
      {five_to_thirty, 5, 1, 5},                      // at or below the lowest rate
      {five_to_thirty, 2, 1, 5},
      {five_to_thirty, 30, 1, 30},  // at or above the highest
      {five_to_thirty, 45, 1, 30},
      {{5, 29.97, {1001, 30000}, {1, 5}}, 29.97, 1001, 30000},
      // Less than 0.1 wide counts as fixed: its shortest duration, also below it.
      {{29.95, 30, {1, 30}, {599, 17940}}, 29.9, 1, 30},
      // Exactly 0.1 wide is not fixed: 0.15 lies inside and is searched
      // for, and a duration over a second ends at the upper bound 1/1.
      {{0.1, 0.2, {5, 1}, {10, 1}}, 0.15, 1, 1},
  };
  for (const auto& c : bounds) {
    const crv::CaptureDuration d = crv::FrameDurationFor(c.range, c.fps);
    EXPECT_EQ(d.value, c.value) << c.fps;
    EXPECT_EQ(d.timescale, c.timescale) << c.fps;
  }

  // The worked values: the denominator-bounded mediant search between 0/1
  // and 1/1 gives these, not the plain best approximation (6.4951890882510375
  // fps gives 105/682 here, 103/669 as the best approximation).
  const DurationCase worked[] = {
      {five_to_thirty, 29.97, 33, 989}, {five_to_thirty, 25, 1, 25}, {five_to_thirty, 7.5, 2, 15},
      {five_to_thirty, 6.4951890882510375, 105, 682},
  };
  for (const auto& c : worked) {
    const crv::CaptureDuration d = crv::FrameDurationFor(c.range, c.fps);
    EXPECT_EQ(d.value, c.value) << c.fps;
    EXPECT_EQ(d.timescale, c.timescale) << c.fps;
  }

  // Other in-between rates against the search done step by step: bounds
  // 0/1 and 1/1; a mediant within 1e-6 of 1/fps is taken if its denominator
  // is at most 1000, else the bound of the larger denominator (the lower on
  // a tie); the mediant replaces the lower bound when 1/fps lies above it,
  // else the upper; a bound past 1000 ends the search with the other bound.
  const std::vector<double> rates = {29.97, 25, 7.5, 23.976, 12.5, 14.985, 27.3, 5.5, 29, 6.25, 19.99, 8.333,
                                     6.4951890882510375, 9.87654321, 17.123456789, 29.999,
                                     // bounds and mediants of denominator exactly 1000
                                     14.493, 25.642, 12.048, 5.291};
  std::string program =
      "def search(fps):\n"
      "    t = 1.0 / fps\n"
      "    a, b, c, d = 0, 1, 1, 1\n"
      "    while True:\n"
      "        n, m = a + c, b + d\n"
      "        if abs(t - n / m) < 1e-6:\n"
      "            if m <= 1000:\n"
      "                return n, m\n"
      "            return (c, d) if d > b else (a, b)\n"
      "        if t > n / m:\n"
      "            a, b = n, m\n"
      "        else:\n"
      "            c, d = n, m\n"
      "        if b > 1000:\n"
      "            return c, d\n"
      "        if d > 1000:\n"
      "            return a, b\n";
  for (double fps : rates) {
    char line[96];
    std::snprintf(line, sizeof(line), "print(*search(%.17g))\n", fps);
    program += line;
  }
  FILE* python = ::popen(("/usr/bin/python3 -c '" + program + "'").c_str(), "r");
  ASSERT_NE(python, nullptr);
  for (double fps : rates) {
    long long num = 0, den = 0;
    ASSERT_EQ(std::fscanf(python, "%lld %lld", &num, &den), 2) << fps;
    const crv::CaptureDuration d = crv::FrameDurationFor(five_to_thirty, fps);
    EXPECT_EQ(d.value, num) << fps;
    EXPECT_EQ(d.timescale, den) << fps;
  }
  ::pclose(python);
}

}  // namespace
