// The capture-device observer over the simulated video kernel: formats
// read through V4L2, a device held by another handle reported busy, and
// devices coming and going.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/videodev2.h>

#include <QtCore/QObject>
#include <QtCore/QThread>

#include <cerrno>
#include <map>
#include <mutex>
#include <sstream>

#include "avfoundation/capture.h"
#include "client_test_env.h"
#include "llog/log_capture.h"
#include "controller/controller_previewer.h"
#include "virtualcameraclient/virtual_cam_client_hooks.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"

namespace {

using vclienttest::ProcessEventsUntil;

// Must equal the identifier the observer compares with, or the virtual camera would not be found
// by its name.
constexpr char kObserverTestVirtualUid[] = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";

// Describes a camera with a single MJPG format. The interval is in seconds per frame, so {1, 25}
// means 25 frames a second.
simvideo::CameraNodeConfig ObserverCamera(const std::string& devpath, uint32_t width, uint32_t height,
                                          std::pair<uint32_t, uint32_t> interval) {
  simvideo::CameraNodeConfig config;
  config.devpath = devpath;
  config.formats = {{v4l2_fourcc('M', 'J', 'P', 'G'), width, height, {interval}}};
  return config;
}

// Looks a device up by part of its name, counting matches from 0. Without a match the result is
// empty, which the observer matches to no device.
std::string UniqueIdOf(avf::V4l2Io& io, const std::string& name_part, int nth = 0) {
  int seen = 0;
  for (const auto& device : avf::ListCaptureDevices(io)) {
    if (device.localized_name.find(name_part) == std::string::npos) continue;
    if (seen++ == nth) return device.unique_id;
  }
  return std::string();
}

// Another program's hold on a device: it took the device's buffers.
class OtherProgram {
 public:
  OtherProgram(avf::V4l2Io& io, const std::string& node) : io_(io) {
    fd_ = io_.Open(node, O_RDWR);
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // holds_ records whether the buffers were granted at construction. A failed open skips the
    // request and counts as not holding.
    holds_ = fd_ >= 0 && io_.Ioctl(fd_, VIDIOC_REQBUFS, &request) == 0;
  }
  ~OtherProgram() { Release(); }
  // Closing the handle gives the buffers back. holds_ keeps the outcome of the construction, and a
  // second call does nothing.
  void Release() {
    if (fd_ >= 0) io_.Close(fd_);
    fd_ = -1;
  }
  bool holds() const { return holds_; }

 private:
  avf::V4l2Io& io_;
  int fd_ = -1;
  bool holds_ = false;
};

// A device whose format another program changes: the format and frame
// interval of one node are the same for every handle, as a camera's are.
class SharedFormatIo : public avf::V4l2Io {
 public:
  SharedFormatIo(std::shared_ptr<avf::V4l2Io> inner, std::string node) : inner_(std::move(inner)), node_(std::move(node)) {}

  // Until the first call, reads pass the inner device's own values through; afterwards all four
  // values replace them on each read.
  void Set(uint32_t width, uint32_t height, uint32_t numerator, uint32_t denominator) {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    width_ = width;
    height_ = height;
    numerator_ = numerator;
    denominator_ = denominator;
  }
  // While failing, the node's frame interval cannot be read, and so
  // neither can its format as a whole.
  void SetFailing(bool failing) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_ = failing;
  }
  // How often the node's format has been read so far.
  int FormatReads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return format_reads_;
  }
  // Waits until the node's format has been read `reads` more times (each
  // look of the observer reads it once).
  bool WaitForReads(int reads) {
    // The count starts at this call. Because one look runs to its end before the next begins,
    // waiting for two reads means that the first of them has been fully dealt with, stored values
    // and announcement included.
    const int until = FormatReads() + reads;
    return vcamtest::WaitUntil([&] { return FormatReads() >= until; });
  }

  int ListDir(const std::string& path, std::vector<std::string>& names) override { return inner_->ListDir(path, names); }
  int ReadFile(const std::string& path, std::string& content) override { return inner_->ReadFile(path, content); }
  int Open(const std::string& path, int flags) override {
    const int fd = inner_->Open(path, flags);
    std::lock_guard<std::mutex> lock(mutex_);
    // Ioctl() gets only a descriptor, so the path is kept here to recognise the node.
    if (fd >= 0) nodes_[fd] = path;
    return fd;
  }
  int Close(int fd) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Forgotten before the real close: once closed, the number can be given to another thread's
      // Open(), and erasing it later would remove that new entry.
      nodes_.erase(fd);
    }
    return inner_->Close(fd);
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    // The inner device answers first, so its own errors pass through and only successful reads are
    // altered.
    const int rc = inner_->Ioctl(fd, request, arg);
    std::lock_guard<std::mutex> lock(mutex_);
    if (rc != 0 || nodes_[fd] != node_) return rc;
    // Counted before the failure below, so WaitForReads() also makes progress while the node is
    // unreadable.
    if (request == VIDIOC_G_FMT) ++format_reads_;
    // Only the interval query fails. The observer needs both queries, so this is enough to make
    // the whole reading fail.
    if (request == VIDIOC_G_PARM && failing_) return -EIO;
    if (!set_) return rc;
    if (request == VIDIOC_G_FMT) {
      auto* format = static_cast<v4l2_format*>(arg);
      format->fmt.pix.width = width_;
      format->fmt.pix.height = height_;
    } else if (request == VIDIOC_G_PARM) {
      auto* parm = static_cast<v4l2_streamparm*>(arg);
      parm->parm.capture.timeperframe.numerator = numerator_;
      parm->parm.capture.timeperframe.denominator = denominator_;
    }
    return rc;
  }
  void* Mmap(size_t length, int fd, off_t offset) override { return inner_->Mmap(length, fd, offset); }
  int Munmap(void* address, size_t length) override { return inner_->Munmap(address, length); }
  int Poll(int fd, int timeout_ms) override { return inner_->Poll(fd, timeout_ms); }

 private:
  std::shared_ptr<avf::V4l2Io> inner_;
  std::string node_;
  std::mutex mutex_;
  std::map<int, std::string> nodes_;
  bool set_ = false;
  bool failing_ = false;
  int format_reads_ = 0;
  uint32_t width_ = 0, height_ = 0, numerator_ = 0, denominator_ = 0;
};

class CaptureDeviceObserverTest : public testing::Test {
 protected:
  void SetUp() override {
    vclienttest::EnsureClientTestApp();
    kernel_ = vclienttest::FreshVideoKernel();
  }
  std::shared_ptr<simvideo::SimVideoKernel> kernel_;
};

// The table covers an even rate, one that is cut off (30000 / 1001 gives 29) and a zero duration,
// for which the first reading falls back to 30.
TEST_F(CaptureDeviceObserverTest, ReportsTheObservedDevicesFormat) {
  struct Case {
    const char* name;
    std::pair<uint32_t, uint32_t> interval;
    int fps;
  } cases[] = {{"15 frames a second", {1, 15}, 15}, {"1001/30000 s a frame", {1001, 30000}, 29}, {"no duration", {0, 30}, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new kernel for each case, so the lookup by name finds this case's camera and not the one
    // before.
    kernel_ = vclienttest::FreshVideoKernel();
    kernel_->AddCamera(ObserverCamera("2", 1280, 720, c.interval));
    CaptureDeviceObserver observer;
    int width = -1, height = -1, fps = -1;
    EXPECT_FALSE(observer.GetCurFormat(width, height, fps)) << "nothing observed yet";
    // The untouched -1 shows that the arguments are not written before a device was asked for.
    EXPECT_EQ(width, -1);
    EXPECT_FALSE(observer.Locked());
    EXPECT_FALSE(observer.IsInUseByAnotherApplication());
    observer.UpdateDeviceInfo(QString::fromStdString(UniqueIdOf(*kernel_, "Veyra")), QString());
    ASSERT_TRUE(observer.GetCurFormat(width, height, fps));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    EXPECT_EQ(fps, c.fps);
  }
}

TEST_F(CaptureDeviceObserverTest, TheVirtualCameraIsItsLoopbackDeviceAndTheCameraBehindItCounts) {
  kernel_->AddCamera(ObserverCamera("2", 1920, 1080, {1, 30}));  // /dev/video0
  simvideo::CameraNodeConfig loopback = ObserverCamera("9", 1280, 720, {1, 25});
  // The name is what ties this device to the virtual identifier, which differs from the identifier
  // in its listing.
  loopback.name = VirtualCamClient::kVirtualCameraName;
  kernel_->AddCamera(loopback);  // /dev/video2
  const std::string physical = UniqueIdOf(*kernel_, "Veyra");
  CaptureDeviceObserver observer;
  observer.UpdateDeviceInfo(kObserverTestVirtualUid, QString::fromStdString(physical));
  int width = 0, height = 0, fps = 0;
  ASSERT_TRUE(observer.GetCurFormat(width, height, fps));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  // 25 is the loopback device's rate; the camera behind it runs at 30, so this shows whose format
  // is reported.
  EXPECT_EQ(fps, 25);

  // Another program takes the physical camera: the virtual camera is not
  // in use, but its configuration is locked.
  {
    OtherProgram other(*kernel_, "/dev/video0");
    ASSERT_TRUE(other.holds());
    EXPECT_FALSE(observer.IsInUseByAnotherApplication());
    // Locked() also asks the physical camera, while IsInUseByAnotherApplication() looks only at
    // the loopback device.
    EXPECT_TRUE(observer.Locked());
  }
  EXPECT_FALSE(observer.Locked());
  {
    OtherProgram other(*kernel_, "/dev/video2");
    ASSERT_TRUE(other.holds());
    EXPECT_TRUE(observer.IsInUseByAnotherApplication());
    EXPECT_TRUE(observer.Locked());
  }
  // Asking left the devices free for others.
  OtherProgram after(*kernel_, "/dev/video2");
  // This would fail if the observer's trial request had kept its buffer, or if its handle were
  // still open.
  EXPECT_TRUE(after.holds());
  after.Release();

  // No camera: nothing observed, the last format is kept.
  observer.UpdateDeviceInfo("Unknown", "Unknown");
  OtherProgram again(*kernel_, "/dev/video2");
  // The device is held during the next checks, so their false results mean that it is no longer
  // observed, not that it is free.
  ASSERT_TRUE(again.holds());
  EXPECT_FALSE(observer.IsInUseByAnotherApplication());
  EXPECT_FALSE(observer.Locked());
  ASSERT_TRUE(observer.GetCurFormat(width, height, fps));
  EXPECT_EQ(width, 1280);
  // Only the pair of two "Unknown" means no camera: with one real
  // identifier beside one "Unknown", that device is observed again.
  observer.UpdateDeviceInfo(kObserverTestVirtualUid, "Unknown");
  // `again` still holds the device, so a true answer proves that it was looked up anew.
  EXPECT_TRUE(observer.IsInUseByAnotherApplication());
}

// The order matters: the observer first faces the application's own capture, then a foreign handle
// on the same node, and must answer differently although the buffers are taken both times.
TEST_F(CaptureDeviceObserverTest, TheApplicationsOwnCaptureIsNeitherALockNorAnotherProgram) {
  kernel_->AddCamera(ObserverCamera("2", 1280, 720, {1, 30}));  // /dev/video0
  CaptureDeviceObserver observer;
  observer.UpdateDeviceInfo(QString::fromStdString(UniqueIdOf(*kernel_, "Veyra")), QString());
  avf::V4l2Capture preview(kernel_);
  ASSERT_TRUE(preview.Open("/dev/video0"));
  // Starting the capture is what takes the buffers; the callbacks are empty because no frame is
  // looked at.
  ASSERT_TRUE(preview.Start("observer-preview", [](const avf::VideoSamplePtr&) {}, [](int) {}));
  EXPECT_TRUE(avf::CaptureHeldByThisProcess("/dev/video0"));
  // Proves that the device really refuses others at this point. Without it, the false answers
  // below could come from a device that is simply free.
  OtherProgram refused(*kernel_, "/dev/video0");
  EXPECT_FALSE(refused.holds()) << "the preview holds the device's buffers";
  refused.Release();
  EXPECT_FALSE(observer.Locked());
  EXPECT_FALSE(observer.IsInUseByAnotherApplication());
  preview.Close();
  EXPECT_FALSE(avf::CaptureHeldByThisProcess("/dev/video0"));
  // This handle lives in the same process, yet it counts as another program because it does not go
  // through V4l2Capture.
  OtherProgram other(*kernel_, "/dev/video0");
  ASSERT_TRUE(other.holds());
  EXPECT_TRUE(observer.Locked());
  EXPECT_TRUE(observer.IsInUseByAnotherApplication());
}

TEST_F(CaptureDeviceObserverTest, ThePreviewAsksTheObserverThroughTheHooksTheStartUpInstalls) {
  kernel_->AddCamera(ObserverCamera("2", 1280, 720, {1, 25}));  // /dev/video0
  // The hooks are installed before the services are used, in the order the start-up follows.
  Rureva::InstallVirtualCamClientHooks();
  Rureva::ControllerPreviewServices services(nullptr);
  services.UpdateDeviceInfo(QString::fromStdString(UniqueIdOf(*kernel_, "Veyra")), QString());
  int width = 0, height = 0, fps = 0;
  ASSERT_TRUE(services.GetCurFormat(width, height, fps));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  // 25 differs from the fallback of 30, so the value must come from the device.
  EXPECT_EQ(fps, 25);
  EXPECT_FALSE(services.Locked());
  {
    OtherProgram other(*kernel_, "/dev/video0");
    ASSERT_TRUE(other.holds());
    EXPECT_TRUE(services.Locked());
    EXPECT_TRUE(services.IsInUseByAnotherApplication());
  }
  // Stops the observation, so that nothing is reported as in use afterwards.
  services.UpdateDeviceInfo("Unknown", "Unknown");
  EXPECT_FALSE(services.IsInUseByAnotherApplication());
}

TEST_F(CaptureDeviceObserverTest, AFormatChangedByAnotherProgramIsAnnounced) {
  kernel_->AddCamera(ObserverCamera("2", 1920, 1080, {1, 30}));
  auto shared = std::make_shared<SharedFormatIo>(kernel_, "/dev/video0");
  // Put in place before the observer exists, so that its baseline and its later looks go through
  // the same device.
  vclienttest::UseVideoIo(shared);
  CaptureDeviceObserver observer;
  std::mutex mutex;
  std::vector<std::vector<int>> announced;
  // With a direct connection the slot runs on the watch thread. No event loop is needed, but the
  // list has to be guarded by the mutex.
  QObject::connect(&observer, &CaptureDeviceObserver::resChanged, &observer, [&](int w, int h, int fps) {
    std::lock_guard<std::mutex> lock(mutex);
    announced.push_back({w, h, fps});
  }, Qt::DirectConnection);
  observer.UpdateDeviceInfo(QString::fromStdString(UniqueIdOf(*kernel_, "Veyra")), QString());
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return announced.size();
  };
  // Only the size differs from 1920x1080 at 1/30, so the known rate of 30 is kept and announced
  // with it.
  shared->Set(1280, 720, 1, 30);
  // The first announcement is awaited before the next change. Otherwise both could fall into one
  // look and be announced together.
  ASSERT_TRUE(vcamtest::WaitUntil([&] { return count() == 1; }));
  shared->Set(1280, 720, 1, 15);
  ASSERT_TRUE(vcamtest::WaitUntil([&] { return count() == 2; }));
  // Declared after the observer, so it is released before the observer's destructor waits for the
  // thread whose slot takes this mutex.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(announced[0], (std::vector<int>{1280, 720, 30}));
  EXPECT_EQ(announced[1], (std::vector<int>{1280, 720, 15}));
}

TEST_F(CaptureDeviceObserverTest, DevicesComingAndGoingAreAnnouncedOnTheObserversThread) {
  CaptureDeviceObserver observer;
  int changes = 0;
  bool on_main = true;
  // The signal comes from another thread as a queued call, so it arrives only while events are
  // processed. The plain counter needs no lock because slot and test share a thread.
  QObject::connect(&observer, &CaptureDeviceObserver::deviceChanged, &observer, [&] {
    ++changes;
    on_main = on_main && QThread::currentThread() == observer.thread();
  });
  const int camera = kernel_->AddCamera(ObserverCamera("3", 640, 360, {1, 30}));
  // At least one, since a plug may be announced more than once; the exact number is not fixed.
  ASSERT_TRUE(ProcessEventsUntil([&] { return changes >= 1; }));
  // The removal is measured from here, so signals already counted for the arrival do not pass for
  // it.
  const int after_plug = changes;
  kernel_->Unplug(camera);
  ASSERT_TRUE(ProcessEventsUntil([&] { return changes > after_plug; }));
  EXPECT_TRUE(on_main);
}

// A camera at 1920 x 1080, 30 frames a second, observed through a kernel
// whose format another program sets; what it announces.
class ObservedFormatChange {
 public:
  // `unreadable`: the camera's format cannot be read when its observation
  // starts.
  explicit ObservedFormatChange(const std::shared_ptr<simvideo::SimVideoKernel>& kernel, bool unreadable = false)
      : shared_(std::make_shared<SharedFormatIo>(kernel, "/dev/video0")) {
    // The camera has to exist before UpdateDeviceInfo() below, which looks the devices up when it
    // is called.
    kernel->AddCamera(ObserverCamera("2", 1920, 1080, {1, 30}));
    // Set before the observation starts, so that the baseline reading fails too when `unreadable`
    // is given.
    shared_->SetFailing(unreadable);
    vclienttest::UseVideoIo(shared_);
    // Connected before the device is chosen, so no announcement can be missed. The slot runs on
    // the watch thread, hence the lock.
    QObject::connect(&observer_, &CaptureDeviceObserver::resChanged, &observer_, [this](int w, int h, int fps) {
      std::lock_guard<std::mutex> lock(mutex_);
      announced_.push_back({w, h, fps});
    }, Qt::DirectConnection);
    observer_.UpdateDeviceInfo(QString::fromStdString(UniqueIdOf(*kernel, "Veyra")), QString());
  }
  SharedFormatIo& io() { return *shared_; }
  CaptureDeviceObserver& observer() { return observer_; }
  std::vector<std::vector<int>> Announced() {
    std::lock_guard<std::mutex> lock(mutex_);
    return announced_;
  }
  bool WaitForAnnouncements(size_t n) {
    // Each check takes a copy through Announced() and holds the mutex only briefly, so the
    // announcing thread is not kept waiting.
    return vcamtest::WaitUntil([&] { return Announced().size() >= n; });
  }

 private:
  std::shared_ptr<SharedFormatIo> shared_;
  // Before the observer, whose thread announces into them until it ends.
  std::mutex mutex_;
  std::vector<std::vector<int>> announced_;
  CaptureDeviceObserver observer_;
};

// Each case starts from 1920x1080 at 1/30 and changes the size, one side of it, or the interval.
// 2/30 gives 15, and 1001/30000 gives 29. With a side of 0 the format is stored but not announced.
TEST_F(CaptureDeviceObserverTest, AChangeIsAnnouncedOnceAndOnlyWithAllThreeValues) {
  struct Case {
    uint32_t width, height, numerator, denominator;
    bool announced;
    int fps;  // the rate reported afterwards
  } cases[] = {{1280, 720, 1, 30, true, 30}, {1280, 1080, 1, 30, true, 30}, {1920, 720, 1, 30, true, 30},
               {1, 1, 1, 30, true, 30},     {0, 720, 1, 30, false, 30},    {1280, 0, 1, 30, false, 30},
               {1920, 1080, 1, 15, true, 15}, {1920, 1080, 2, 30, true, 15}, {1920, 1080, 1001, 30000, true, 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.numerator << "/" << c.denominator);
    kernel_ = vclienttest::FreshVideoKernel();
    ObservedFormatChange watch(kernel_);
    crv::testing::LogCapture log;
    watch.io().Set(c.width, c.height, c.numerator, c.denominator);
    if (c.announced) {
      ASSERT_TRUE(watch.WaitForAnnouncements(1));
    }
    // Further looks at the unchanged device announce nothing more.
    ASSERT_TRUE(watch.io().WaitForReads(2));
    const auto announced = watch.Announced();
    if (c.announced) {
      ASSERT_EQ(announced.size(), 1u);
      EXPECT_EQ(announced[0], (std::vector<int>{int(c.width), int(c.height), c.fps}));
      EXPECT_TRUE(log.Contains("[format]  activeFormat is changed, width: " + std::to_string(c.width) +
                               ", height: " + std::to_string(c.height) + ", fps: " + std::to_string(c.fps)))
          << log.Text();
    } else {
      EXPECT_TRUE(announced.empty());
    }
    EXPECT_FALSE(log.Contains("cannot calculate fps")) << log.Text();
    int width = -1, height = -1, fps = -1;
    // The result is false for a zero side, yet the three values are still handed out, as the next
    // lines check.
    EXPECT_EQ(watch.observer().GetCurFormat(width, height, fps), c.announced);
    EXPECT_EQ(width, int(c.width));
    EXPECT_EQ(height, int(c.height));
    EXPECT_EQ(fps, c.fps);
  }
}

TEST_F(CaptureDeviceObserverTest, AZeroFrameDurationIsLoggedAndLeavesNoRateUntilADurationComes) {
  ObservedFormatChange watch(kernel_);
  const std::string duration_zero =
      "[format] activeVideoMinFrameDuration changed but min_frame_duration.value is 0, cannot calculate fps";
  const std::string format_zero = "[format] activeFormat changed but min_frame_duration.value is 0, cannot calculate fps";
  // Counts the lines that carry both the warning mark and the text, so a repeated warning shows as
  // 2.
  auto warned = [](const crv::testing::LogCapture& log, const std::string& text) {
    std::istringstream lines(log.Text());
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" W ") != std::string::npos && line.find(text) != std::string::npos) ++n;
    }
    return n;
  };
  int width = 0, height = 0, fps = 0;
  {
    // Only the duration changes, to nothing: no rate, nothing announced.
    crv::testing::LogCapture log;
    // The numerator is zero, so the rate falls from 30 to 0 and the announcement is held back.
    watch.io().Set(1920, 1080, 0, 30);
    ASSERT_TRUE(vcamtest::WaitUntil([&] { return warned(log, duration_zero) == 1; })) << log.Text();
    ASSERT_TRUE(watch.io().WaitForReads(2));
    // The observer remembers the zero duration as its last reading, so later looks see no change.
    EXPECT_EQ(warned(log, duration_zero), 1) << "said once, for the change";
    EXPECT_EQ(warned(log, format_zero), 0);
    EXPECT_FALSE(watch.observer().GetCurFormat(width, height, fps));
    EXPECT_EQ(fps, 0);
  }
  {
    // Then only the format, the duration still nothing.
    crv::testing::LogCapture log;
    // The size changes while the rate is already 0, so the observer tries to work it out from the
    // interval and warns with the other text.
    watch.io().Set(640, 360, 0, 30);
    ASSERT_TRUE(vcamtest::WaitUntil([&] { return warned(log, format_zero) == 1; })) << log.Text();
    ASSERT_TRUE(watch.io().WaitForReads(2));
    // The interval is still 0/30, so the branch for a changed duration is not entered.
    EXPECT_EQ(warned(log, duration_zero), 0) << log.Text();
    EXPECT_FALSE(watch.observer().GetCurFormat(width, height, fps));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
    EXPECT_EQ(fps, 0);
  }
  EXPECT_TRUE(watch.Announced().empty());
  {
    // A duration again: the three values are known.
    crv::testing::LogCapture log;
    // Size unchanged, interval from 0/30 to 1/15: the rate becomes 15, all three values are
    // non-zero, and the first announcement follows.
    watch.io().Set(640, 360, 1, 15);
    ASSERT_TRUE(watch.WaitForAnnouncements(1));
    EXPECT_EQ(watch.Announced()[0], (std::vector<int>{640, 360, 15}));
    EXPECT_FALSE(log.Contains("cannot calculate fps")) << log.Text();
  }
}

TEST_F(CaptureDeviceObserverTest, AFormatThatCouldNotBeReadAtFirstIsAnnouncedOnceItCanBe) {
  ObservedFormatChange watch(kernel_, true);
  int width = -1, height = -1, fps = -1;
  EXPECT_FALSE(watch.observer().GetCurFormat(width, height, fps));
  // The -1 has become 0: a device is observed, so the arguments are written, but no reading has
  // succeeded yet.
  EXPECT_EQ(width, 0);
  // The looks go on while reading fails and are counted all the same; none of them may announce
  // anything.
  ASSERT_TRUE(watch.io().WaitForReads(2));
  EXPECT_TRUE(watch.Announced().empty());
  watch.io().SetFailing(false);
  ASSERT_TRUE(watch.WaitForAnnouncements(1));
  ASSERT_TRUE(watch.io().WaitForReads(2));
  // The camera's format never changed, but without a baseline the first good reading counts as a
  // change. The later looks add no second entry.
  EXPECT_EQ(watch.Announced(), (std::vector<std::vector<int>>{{1920, 1080, 30}}));
  ASSERT_TRUE(watch.observer().GetCurFormat(width, height, fps));
  EXPECT_EQ(fps, 30);
}

}  // namespace
