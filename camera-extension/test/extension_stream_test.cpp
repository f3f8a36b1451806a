// The extension's stream driven in-process: the provider with its frame
// clock, worker and engine, the simulated video kernel in place of the
// cameras and a Y4M file as the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <array>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "avfoundation/capture.h"
#include "avfoundation/v4l2_io.h"
#include "coremediaio/shared_defaults.h"
#include "corevideo/corevideo.h"
#include "extension_process.h"
#include "extension_provider.h"
#include "extension_test_support.h"
#include "placeholder_renderer.h"
#include "sim_loopback.h"
#include "sim_video.h"

namespace {

using extension_test::CountOf;
using extension_test::ExtensionLog;
using extension_test::PollFor;
using extension_test::EncodeRequest;
using extension_test::SystemBase64;

constexpr char kEsSuite[] = "K4T9PX2VQM.com.corvana.veyracontroller";

// Reads a FIFO until told to stop, then closes it: a client of the stream
// that comes and goes.
class EsFifoReader {
 public:
  explicit EsFifoReader(const std::string& path)
      : thread_([this, path] {
          const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) return;
          char buffer[65536];
          while (!stop_ && ::read(fd, buffer, sizeof(buffer)) > 0) {
          }
          ::close(fd);
        }) {}
  ~EsFifoReader() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ExtensionStream : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = extension_test::MakePrivateHome("ext_stream");
    ASSERT_FALSE(root_.empty());
    kernel_ = std::make_shared<simvideo::SimVideoKernel>();
    auto kernel = kernel_;
    avf::SetSimulatedV4l2Factory([kernel] { return kernel; });
    ::setenv("VEYRA_SIMULATOR", "in-process", 1);
    // A reader that leaves is seen as a failed write, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    if (provider_) provider_->Stop();
    if (stream_.joinable()) stream_.join();
    provider_.reset();
    corevideo::faults().Reset();
    avf::SetSimulatedV4l2Factory(nullptr);
    ::unsetenv("VEYRA_SIMULATOR");
    std::system(("rm -rf " + root_).c_str());
  }

  // A camera of the product family, or of the given maker and ids.
  void AttachCamera(const std::string& manufacturer = "Corvana", const std::string& vendor = "2e1a",
                    const std::string& product = "4c04") {
    simvideo::CameraNodeConfig camera;
    camera.manufacturer = manufacturer;
    camera.vendor_id = vendor;
    camera.product_id = product;
    camera.devpath = std::to_string(2 + cameras_++);
    kernel_->AddCamera(camera);
  }

  // Starts the provider streaming format `index` to the Y4M file, or with
  // `fifo` to a FIFO whose readers come and go, streaming again for each
  // as the extension does; without `run` it only serves.
  void StartStream(int index, int64_t max_frames = -1, bool fifo = false, bool run = true) {
    crv::ExtensionOptions options;
    options.documents = documents();
    options.app_dir = root_ + "/";
    options.resources = resources_;
    // A loopback device, when there is one, takes the place of the file.
    options.output = loopback_ ? std::string() : output();
    options.loopback_io = loopback_;
    options.format_index = index;
    options.max_frames = max_frames;
    options.clock = clock_;
    options.frame_clock = frame_clock_;
    options.resume_format = resume_format_;
    if (fifo) {
      ASSERT_EQ(::mkfifo(output().c_str(), 0600), 0);
      options.create_output = false;
    }
    provider_ = std::make_unique<crv::ExtensionProvider>(options);
    ASSERT_TRUE(provider_->Start());
    if (!run) return;
    stream_ = std::thread([this, fifo] {
      do {
        stream_result_ = provider_->RunStream();
      } while (fifo && stream_result_);
    });
  }

  // The unique id of the first camera attached.
  std::string FirstCameraId() {
    const auto devices = avf::ListCaptureDevices(*kernel_);
    return devices.empty() ? std::string() : devices.front().unique_id;
  }
  std::string CameraName() const {
    return cmio::SharedDefaults(kEsSuite).StringForKey("cameraName").value_or("<unset>");
  }

  std::string documents() const { return root_ + "/Documents"; }
  std::string output() const { return root_ + "/out.y4m"; }
  uint64_t CameraFrames() const { return provider_->SentFrames() - provider_->PlaceholderFrames(); }

  std::string root_;
  std::string resources_;  // folder of the placeholder pictures; none by default
  std::shared_ptr<simvideo::SimVideoKernel> kernel_;
  int cameras_ = 0;
  std::shared_ptr<crv::WallClock> clock_;
  std::shared_ptr<crv::FrameClock> frame_clock_;
  std::shared_ptr<crv::LoopbackIo> loopback_;
  bool resume_format_ = false;  // a start takes the format kept last
  std::unique_ptr<crv::ExtensionProvider> provider_;
  std::thread stream_;
  bool stream_result_ = true;
};

// Without a camera the stream carries the placeholder: the picture of the
// frame's orientation stretched over the whole frame, as OpenCV resizes
// it, or a black frame when the pictures are missing.
TEST_F(ExtensionStream, ThePlaceholderIsItsPictureStretchedOrBlackWithoutIt) {
  const std::string photos = root_ + "/photo";
  ASSERT_EQ(::mkdir(photos.c_str(), 0700), 0);
  // Two pictures unlike each other, neither of the frames' shapes.
  cv::Mat landscape(48, 64, CV_8UC3), portrait(60, 30, CV_8UC3);
  for (int y = 0; y < landscape.rows; ++y) {
    for (int x = 0; x < landscape.cols; ++x) landscape.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(4 * x), uchar(5 * y), 200);
  }
  portrait.setTo(cv::Scalar(30, 160, 90));
  cv::rectangle(portrait, cv::Rect(5, 10, 20, 20), cv::Scalar(250, 250, 250), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(photos + "/placeholder.png", landscape));
  ASSERT_TRUE(cv::imwrite(photos + "/v_placeholder.png", portrait));
  // A picture with an alpha channel is laid over black: a transparent part
  // is black whatever colour it stores, a half-transparent one is darkened.
  const std::string translucent = root_ + "/photo_alpha";
  ASSERT_EQ(::mkdir(translucent.c_str(), 0700), 0);
  cv::Mat with_alpha(48, 64, CV_8UC4, cv::Scalar(255, 255, 255, 0));
  cv::rectangle(with_alpha, cv::Rect(0, 0, 32, 48), cv::Scalar(40, 120, 220, 255), cv::FILLED);
  cv::rectangle(with_alpha, cv::Rect(32, 0, 16, 48), cv::Scalar(200, 100, 60, 128), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(translucent + "/placeholder.png", with_alpha));
  cv::Mat over_black;
  {
    std::vector<cv::Mat> planes;
    cv::split(with_alpha, planes);
    cv::Mat alpha;
    planes[3].convertTo(alpha, CV_32F, 1.0 / 255.0);
    for (int i = 0; i < 3; ++i) {
      cv::Mat plane;
      planes[i].convertTo(plane, CV_32F);
      planes[i] = plane.mul(alpha);
    }
    planes.pop_back();
    cv::merge(planes, over_black);
    over_black.convertTo(over_black, CV_8UC3);
  }
  // A 16-bit picture is drawn at 8 bits, 65535 being full.
  const std::string deep = root_ + "/photo_16bit";
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  cv::Mat sixteen(48, 64, CV_16UC3);
  for (int y = 0; y < sixteen.rows; ++y) {
    for (int x = 0; x < sixteen.cols; ++x) {
      sixteen.at<cv::Vec3w>(y, x) = cv::Vec3w(ushort(1000 * x), ushort(65535 - 1300 * y), ushort(20000));
    }
  }
  ASSERT_TRUE(cv::imwrite(deep + "/placeholder.png", sixteen));
  cv::Mat sixteen_at_eight;
  sixteen.convertTo(sixteen_at_eight, CV_8U, 255.0 / 65535.0);
  struct Case {
    const char* name;
    std::string folder;
    int format;
    cv::Size size;
    const cv::Mat* picture;
  } cases[] = {
      {"landscape frames, pictures missing", root_ + "/no_photos", 7, {1280, 720}, nullptr},
      {"landscape frames", photos, 7, {1280, 720}, &landscape},
      {"portrait frames", photos, 8, {736, 1280}, &portrait},
      {"landscape frames, picture with alpha", translucent, 7, {1280, 720}, &over_black},
      {"landscape frames, 16-bit picture", deep, 7, {1280, 720}, &sixteen_at_eight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resources_ = c.folder;
    ::unlink(output().c_str());
    StartStream(c.format, 3);
    ASSERT_TRUE(PollFor([&] { return provider_->SentFrames() == 3; })) << ExtensionLog(documents());
    stream_.join();
    provider_->Stop();
    provider_.reset();
    const cv::Mat frame = extension_test::LastY4mFrame(output());
    ASSERT_EQ(frame.size(), c.size);
    cv::Mat expected = cv::Mat::zeros(c.size, CV_8UC3);
    if (c.picture != nullptr) cv::resize(*c.picture, expected, c.size, 0, 0, cv::INTER_AREA);
    // Through the stream's 4:2:0 frames as OpenCV converts them.
    cv::Mat i420;
    cv::cvtColor(expected, i420, cv::COLOR_BGR2YUV_I420);
    cv::cvtColor(i420, expected, cv::COLOR_YUV2BGR_I420);
    cv::Mat difference;
    cv::absdiff(frame, expected, difference);
    EXPECT_LE(cv::norm(difference.reshape(1), cv::NORM_INF), 3.0);
    EXPECT_LT(cv::mean(difference)[0], 0.5);
  }
}

// The renderer draws only into BGRA buffers: none, or one of another
// layout, is refused and left as it was.
TEST(PlaceholderRenderer, OnlyBgraBuffersAreFilled) {
  crv::PlaceholderRenderer renderer("/nonexistent");
  EXPECT_FALSE(renderer.FillPixelBuffer(nullptr));
  corevideo::PixelBuffer* planar = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(64, 48, corevideo::fmt::k420BiPlanarVideo, nullptr, &planar),
            corevideo::kReturnSuccess);
  EXPECT_FALSE(renderer.FillPixelBuffer(planar));
  EXPECT_TRUE(planar->GuardIntact());
  planar->Release();
  corevideo::PixelBuffer* bgra = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(64, 48, corevideo::fmt::k32BGRA, nullptr, &bgra), corevideo::kReturnSuccess);
  std::memset(bgra->BaseAddress(), 0x7f, bgra->Height() * bgra->BytesPerRow());
  EXPECT_TRUE(renderer.FillPixelBuffer(bgra));
  // Without a picture the frame is black.
  const auto* bytes = static_cast<const uint8_t*>(bgra->BaseAddress());
  EXPECT_EQ(std::count(bytes, bytes + bgra->Height() * bgra->BytesPerRow(), 0),
            std::ptrdiff_t(bgra->Height() * bgra->BytesPerRow()));
  EXPECT_TRUE(bgra->GuardIntact());
  bgra->Release();
}

// The picture is drawn once for each buffer layout: buffers of the layout
// drawn last get that drawing (the picture is not read again), and a
// buffer of another width, height or row length is drawn afresh.
TEST(PlaceholderRenderer, ThePictureIsDrawnOnceForEachBufferLayout) {
  const std::string folder = extension_test::MakePrivateHome("placeholder_cache");
  cv::Mat picture(40, 60, CV_8UC3);
  for (int y = 0; y < picture.rows; ++y) {
    for (int x = 0; x < picture.cols; ++x) picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(4 * x), uchar(6 * y), 90);
  }
  ASSERT_TRUE(cv::imwrite(folder + "/placeholder.png", picture));
  crv::PlaceholderRenderer renderer(folder);
  // The frame a buffer holds, as BGR.
  auto fill = [&](size_t width, size_t height, size_t alignment) {
    corevideo::PixelBufferAttributes attributes;
    attributes.bytes_per_row_alignment = alignment;
    corevideo::PixelBuffer* buffer = nullptr;
    EXPECT_EQ(corevideo::PixelBuffer::Create(width, height, corevideo::fmt::k32BGRA, &attributes, &buffer),
              corevideo::kReturnSuccess);
    if (buffer == nullptr) return cv::Mat();
    EXPECT_TRUE(renderer.FillPixelBuffer(buffer));
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(int(height), int(width), CV_8UC4, buffer->BaseAddress(), buffer->BytesPerRow()), bgr,
                 cv::COLOR_BGRA2BGR);
    buffer->Release();
    return bgr;
  };
  auto stretched = [&](int width, int height) {
    cv::Mat out;
    cv::resize(picture, out, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    return out;
  };
  EXPECT_EQ(cv::norm(fill(64, 48, 64), stretched(64, 48), cv::NORM_INF), 0);
  ASSERT_EQ(::unlink((folder + "/placeholder.png").c_str()), 0);
  // Same layout: the drawing made before, although the picture is gone.
  EXPECT_EQ(cv::norm(fill(64, 48, 64), stretched(64, 48), cv::NORM_INF), 0);
  // Another width of the same row length (62 and 64 pixels both take 256
  // bytes at this alignment), another row length, another height: drawn
  // again, without the picture now, black.
  for (const auto& layout : {std::array<size_t, 3>{62, 48, 64}, std::array<size_t, 3>{62, 48, 512},
                             std::array<size_t, 3>{62, 40, 512}}) {
    const cv::Mat frame = fill(layout[0], layout[1], layout[2]);
    EXPECT_EQ(cv::countNonZero(frame.reshape(1)), 0) << layout[0] << "x" << layout[1] << " /" << layout[2];
  }
  std::system(("rm -rf " + folder).c_str());
}

// A switch while the stream is stopped only records its token: the start
// that follows chooses its camera once and no restart comes after it; the
// same token again switches nothing, a new one restarts the capture.
TEST_F(ExtensionStream, ASwitchWhileStoppedOnlyRecordsItsToken) {
  AttachCamera();
  StartStream(7, -1, false, false);  // served, not streamed
  EXPECT_EQ(provider_->OnSwitchProperty("switch-1"), cmio::kNoError);
  const auto selected = [&] { return CountOf(ExtensionLog(documents()), "selected camera: "); };
  stream_ = std::thread([this] { stream_result_ = provider_->RunStream(); });
  // Two seconds of camera frames: past the clock's looks of the first ones.
  ASSERT_TRUE(PollFor([&] { return CameraFrames() >= 60; })) << ExtensionLog(documents());
  EXPECT_EQ(selected(), 1u);
  EXPECT_EQ(provider_->OnSwitchProperty("switch-1"), cmio::kNoError);
  EXPECT_EQ(provider_->OnSwitchProperty("switch-2"), cmio::kNoError);
  EXPECT_TRUE(PollFor([&] { return selected() == 2; })) << selected();
  const uint64_t frames = CameraFrames();
  ASSERT_TRUE(PollFor([&] { return CameraFrames() >= frames + 60; }));
  EXPECT_EQ(selected(), 2u);
}

// A placeholder buffer that cannot be made costs its tick, not the stream:
// the ticks after it send frames and the stream runs to its frame count.
TEST_F(ExtensionStream, AFailedPlaceholderBufferSkipsTheTick) {
  corevideo::faults().fail_create = 3;
  StartStream(7, 12);
  ASSERT_TRUE(PollFor([&] { return provider_->SentFrames() == 12; }))
      << provider_->SentFrames() << "\n" << ExtensionLog(documents());
  stream_.join();
  EXPECT_EQ(provider_->PlaceholderFrames(), 12u);
  EXPECT_EQ(corevideo::faults().fail_create.load(), 0);
  size_t frames = 0;
  const cv::Mat last = extension_test::LastY4mFrame(output(), &frames);
  EXPECT_EQ(frames, 12u);
  EXPECT_EQ(last.cols, 1280);
  EXPECT_EQ(last.rows, 720);
  EXPECT_TRUE(PollFor([&] { return CountOf(ExtensionLog(documents()), "out of pixel buffers ") == 3; }))
      << ExtensionLog(documents());
}

// A stream bounded to no frames ends before its first: the file holds the
// stream's header and nothing else.
TEST_F(ExtensionStream, AStreamBoundToNoFramesEndsBeforeItsFirst) {
  StartStream(7, 0);
  stream_.join();
  EXPECT_EQ(provider_->SentFrames(), 0u);
  std::ifstream in(output());
  std::string header;
  ASSERT_TRUE(std::getline(in, header));
  EXPECT_EQ(header.rfind("YUV4MPEG2 W1280 H720", 0), 0u) << header;
  size_t frames = 0;
  extension_test::LastY4mFrame(output(), &frames);
  EXPECT_EQ(frames, 0u);
}

// A frame clock that never reaches a deadline by itself: every wait lasts
// until something wakes the stream.
class EsFrozenClock : public crv::FrameClock {
 public:
  TimePoint Now() override { return TimePoint{}; }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cond, TimePoint,
                 const std::function<bool()>& wake) override {
    cond.wait(lock, wake);
  }
};

// A rate or a format a client chooses reaches the stream at once, not at
// the clock's next tick: the output starts again in the new shape.
TEST_F(ExtensionStream, AChosenRateOrFormatWakesTheStreamAtOnce) {
  frame_clock_ = std::make_shared<EsFrozenClock>();
  StartStream(7);
  auto header = [&] {
    std::ifstream in(output());
    std::string line;
    std::getline(in, line);
    return line;
  };
  ASSERT_TRUE(PollFor([&] { return header().rfind("YUV4MPEG2 W1280 H720 F30:1 ", 0) == 0; }, 10)) << header();
  ASSERT_TRUE(provider_->SetFrameRate(crv::MediaTime{1, 25}));
  EXPECT_TRUE(PollFor([&] { return header().rfind("YUV4MPEG2 W1280 H720 F25:1 ", 0) == 0; }, 10)) << header();
  provider_->SetActiveFormatIndex(9);
  EXPECT_TRUE(PollFor([&] { return header().rfind("YUV4MPEG2 W640 H360 F25:1 ", 0) == 0; }, 10)) << header();
  // One frame a second is still a rate.
  ASSERT_TRUE(provider_->SetFrameRate(crv::MediaTime{1, 1}));
  EXPECT_TRUE(PollFor([&] { return header().rfind("YUV4MPEG2 W640 H360 F1:1 ", 0) == 0; }, 10)) << header();
  EXPECT_EQ(provider_->SentFrames(), 0u);
  // A camera switch is acted on at once too: the camera is chosen afresh
  // and, its tick being due, a frame goes out.
  EXPECT_EQ(provider_->OnSwitchProperty("switch-1"), cmio::kNoError);
  EXPECT_TRUE(PollFor([&] { return provider_->SentFrames() == 1; }, 10)) << provider_->SentFrames();
  // And so is a stop.
  provider_->Stop();
  EXPECT_TRUE(PollFor([&] { return CountOf(ExtensionLog(documents()), "stream stats: sent 1 ") == 1; }, 10))
      << ExtensionLog(documents());
}

// A frame clock on which every wait ends at its deadline at once, except
// one tick that wakes late by a given time. It keeps the time of every tick
// (the stream thread writes them; the test reads them once it has ended).
class EsLateTickClock : public crv::FrameClock {
 public:
  EsLateTickClock(size_t late_tick, std::chrono::nanoseconds late_by) : late_tick_(late_tick), late_by_(late_by) {}
  TimePoint Now() override { return now_; }
  void WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint when,
                 const std::function<bool()>& wake) override {
    if (wake()) return;
    if (when > now_) now_ = when;
    if (ticks.size() == late_tick_) now_ += late_by_;
    ticks.push_back(now_);
  }
  std::vector<TimePoint> ticks;

 private:
  TimePoint now_ = std::chrono::steady_clock::now();
  size_t late_tick_;
  std::chrono::nanoseconds late_by_;
};

// The video kernel of the tests, counting how often the devices are listed.
class EsListCountingKernel : public simvideo::SimVideoKernel {
 public:
  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    ++lists;
    return SimVideoKernel::ListDir(path, names);
  }
  std::atomic<int> lists{0};
};

// The cameras are looked for once a second of the stream, not at every
// frame: 90 frames at 30 a second on a clock that is never late take a
// look at each second's start.
TEST_F(ExtensionStream, TheCamerasAreLookedForOnceASecond) {
  auto counting = std::make_shared<EsListCountingKernel>();
  kernel_ = counting;
  avf::SetSimulatedV4l2Factory([counting] { return counting; });
  frame_clock_ = std::make_shared<EsLateTickClock>(SIZE_MAX, std::chrono::nanoseconds(0));
  StartStream(7, 1);
  stream_.join();
  const int at_start = counting->lists.load();
  StartStream(7, 90);
  stream_.join();
  ASSERT_EQ(provider_->SentFrames(), 90u);
  // Each stream looks once as it starts and at its first frame; the longer
  // one twice more, at its first and second second.
  EXPECT_EQ(counting->lists.load() - at_start, at_start + 2) << at_start;
}

// At 30 frames per second a tick that wakes late by up to five intervals
// is caught up: the ticks it missed follow at once and the stream keeps its
// schedule. One later than that skips them: the next tick comes one
// interval after the late one.
TEST_F(ExtensionStream, ALateTickIsCaughtUpOnlyUpToFiveIntervals) {
  const std::chrono::nanoseconds interval(33333333);
  struct Case {
    std::chrono::nanoseconds late_by;
    size_t ticks_at_the_late_time;
    std::chrono::nanoseconds next_after_late;  // from the late tick's own deadline
  };
  const Case cases[] = {
      {interval * 3, 4, interval * 4},
      {interval * 5, 6, interval * 6},
      {interval * 5 + interval / 2, 1, interval * 6 + interval / 2},
      {interval * 10, 1, interval * 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late_by.count());
    auto clock = std::make_shared<EsLateTickClock>(5, c.late_by);
    frame_clock_ = clock;
    StartStream(9, 30);
    stream_.join();
    ASSERT_EQ(provider_->SentFrames(), 30u);
    ASSERT_EQ(clock->ticks.size(), 30u);
    const auto t0 = clock->ticks[0];
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(clock->ticks[k] - t0, interval * k) << k;
    const auto deadline = t0 + interval * 5;
    const auto late = deadline + c.late_by;
    size_t at_late = 0;
    size_t k = 5;
    for (; k < clock->ticks.size() && clock->ticks[k] == late; ++k) ++at_late;
    EXPECT_EQ(at_late, c.ticks_at_the_late_time);
    ASSERT_LT(k, clock->ticks.size());
    EXPECT_EQ(clock->ticks[k] - deadline, c.next_after_late);
    for (++k; k < clock->ticks.size(); ++k) EXPECT_EQ(clock->ticks[k] - clock->ticks[k - 1], interval) << k;
    provider_->Stop();
    provider_.reset();
  }
}

// A processed frame of another size than the stream's is logged once, with
// the size sent before and the frame's size; a camera captured at the
// stream's own size logs nothing.
TEST_F(ExtensionStream, AFrameOfAnotherSizeIsLoggedOncePerChange) {
  struct Case {
    int format;
    std::string line;
    size_t expected;
  };
  const Case cases[] = {
      // 960 x 540 is captured at 1920 x 1080, and the worker renders at the
      // camera's size.
      {10, "Changed res : req res: 960x540; dst: 1920x1080", 1},
      {7, "Changed res : req res: ", 0},
  };
  AttachCamera();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    StartStream(c.format);
    ASSERT_TRUE(PollFor([&] { return CameraFrames() >= 30; })) << ExtensionLog(documents());
    provider_->Stop();
    stream_.join();
    EXPECT_EQ(CountOf(ExtensionLog(documents()), c.line), c.expected) << ExtensionLog(documents());
    EXPECT_EQ(CountOf(ExtensionLog(documents()), "Changed res : "), c.expected) << ExtensionLog(documents());
    // The output keeps the stream's size.
    const cv::Mat last = extension_test::LastY4mFrame(output());
    EXPECT_EQ(last.cols, crv::FormatAt(c.format).width);
    EXPECT_EQ(last.rows, crv::FormatAt(c.format).height);
    provider_.reset();
    std::system(("rm -f " + documents() + "/*_system_extension.log " + output()).c_str());
  }
}

// The camera being captured is published when its capture starts and
// emptied when capture stops: when the stream ends and when the camera is
// unplugged.
TEST_F(ExtensionStream, TheCapturedCameraIsPublishedWhileItIsCaptured) {
  AttachCamera();
  const std::string id = FirstCameraId();
  ASSERT_FALSE(id.empty());
  StartStream(7);
  ASSERT_TRUE(PollFor([&] { return CameraName() == id && CameraFrames() > 0; })) << CameraName();
  provider_->Stop();
  stream_.join();
  EXPECT_EQ(CameraName(), "");
  provider_.reset();

  StartStream(7);
  ASSERT_TRUE(PollFor([&] { return CameraName() == id; })) << CameraName();
  kernel_->Unplug(0);
  EXPECT_TRUE(PollFor([&] { return CameraName().empty(); })) << CameraName();

  // Another maker's camera plugged in after the loss is a new connection
  // that finds no camera to capture, told once; the stream stays without a
  // camera until one of the family arrives.
  const auto log_count = [&](const char* what) { return CountOf(ExtensionLog(documents()), what); };
  const size_t connected = log_count("deviceConnected");
  AttachCamera("Acme Imaging", "046d", "0825");
  EXPECT_TRUE(PollFor([&] { return log_count("failed to find device") == 1; })) << ExtensionLog(documents());
  EXPECT_EQ(log_count("new connect"), 1u);
  EXPECT_EQ(log_count("deviceConnected"), connected + 1);
  const uint64_t sent = provider_->SentFrames();
  ASSERT_TRUE(PollFor([&] { return provider_->SentFrames() >= sent + 75; }));
  EXPECT_EQ(log_count("failed to find device"), 1u);
  EXPECT_EQ(CameraName(), "");
  AttachCamera();
  const std::string family = avf::ListCaptureDevices(*kernel_).back().unique_id;
  EXPECT_TRUE(PollFor([&] { return CameraName() == family; })) << CameraName();
  EXPECT_EQ(log_count("new connect"), 2u);
}

// Each end of a capture run leaves the engine as the settings file says: a
// plain picture chosen through the device while the file says blur lasts
// until the client goes away; the next client gets the blur again.
TEST_F(ExtensionStream, TheEngineReturnsToTheSettingsFileWhenACaptureRunEnds) {
  constexpr int kPlain = 2, kBlur = 3;  // the control message's effect types
  std::ofstream(documents() + "/virtual_camera_params.json")
      << R"([{"sn":"","last_used":true,"enable_backgroup_replace":false,"enable_bokeh":true,)"
      << R"("blur_mode":0,"blur_radius":50}])";
  AttachCamera();
  const std::string id = FirstCameraId();
  StartStream(7, -1, true);
  auto reader = std::make_unique<EsFifoReader>(output());
  ASSERT_TRUE(PollFor([&] { return CameraName() == id && CameraFrames() > 0; })) << CameraName();
  EXPECT_TRUE(PollFor([&] { return provider_->GetCurrentMode() == kBlur; })) << provider_->GetCurrentMode();

  const std::string plain = EncodeRequest(
      "type: CONTROL pid: \"0\" control_type { open_vb: false res_width: 1280 res_height: 720 frame_rate: 30 "
      "type: USE_NORMAL param_type: ADJUST_BLUR_RADIUS }");
  ASSERT_EQ(provider_->OnEffectParamProperty(SystemBase64(plain)), cmio::kNoError);
  ASSERT_TRUE(PollFor([&] { return provider_->GetCurrentMode() == kPlain; })) << provider_->GetCurrentMode();

  // The client goes and another comes: the worker's run ended, the file's
  // blur is back.
  reader.reset();
  ASSERT_TRUE(PollFor([&] { return CountOf(ExtensionLog(documents()), "thread exit") == 1; }));
  reader = std::make_unique<EsFifoReader>(output());
  const uint64_t camera_frames = CameraFrames();
  ASSERT_TRUE(PollFor([&] { return CameraFrames() > camera_frames + 10; }));
  EXPECT_EQ(provider_->GetCurrentMode(), kBlur);
  provider_->Stop();
  reader.reset();
}

// With a loopback device the camera is captured only while a program reads
// the device: as the module tells it by event, or, with a module that has
// no such event, while another process holds the device open.
TEST_F(ExtensionStream, ALoopbackDeviceIsFedOnlyWhileAProgramReadsIt) {
  AttachCamera();
  const std::string id = FirstCameraId();
  for (const bool events : {true, false}) {
    SCOPED_TRACE(events ? "reader events" : "openers");
    auto loopback = std::make_shared<extension_test::SimLoopback>("Corvana Virtual Camera", events);
    loopback_ = loopback;
    StartStream(7);
    auto idle_lines = [&] { return CountOf(ExtensionLog(documents()), "no program reads loopback /dev/video9"); };
    // Opened at the stream's format, with one placeholder frame so that
    // readers find the format; nobody reads, so nothing is captured.
    ASSERT_TRUE(PollFor([&] { return idle_lines() == 1; }))
        << "captured: \"" << CameraName() << "\", frames sent: " << provider_->SentFrames() << "\n"
        << ExtensionLog(documents());
    EXPECT_TRUE(loopback->WriterOpen());
    EXPECT_EQ(loopback->Width(), 1280u);
    EXPECT_EQ(loopback->Height(), 720u);
    EXPECT_EQ(loopback->Frames(), 1u);
    EXPECT_EQ(CameraName(), "");
    EXPECT_EQ(provider_->SentFrames(), 0u);

    for (const int reader : {5001, 5002}) {
      SCOPED_TRACE(reader);
      loopback->StartReader(reader);
      ASSERT_TRUE(PollFor([&] { return CameraName() == id && CameraFrames() > 10; }))
          << CameraName() << "\n" << ExtensionLog(documents());
      // The frames written are the camera's: the last one is the picture
      // the camera gives, not the placeholder's flat tone.
      const std::string last = loopback->LastFrame();
      ASSERT_EQ(last.size(), size_t(1280 * 720 * 3 / 2));
      const cv::Mat luma(720, 1280, CV_8UC1, const_cast<char*>(last.data()));
      cv::Scalar mean, deviation;
      cv::meanStdDev(luma, mean, deviation);
      EXPECT_GT(deviation[0], 20.0);
      const size_t lines = idle_lines();
      loopback->StopReader(reader);
      ASSERT_TRUE(PollFor([&] { return CameraName().empty() && idle_lines() == lines + 1; }))
          << CameraName() << "\n" << ExtensionLog(documents());
    }
    // The device stays open between readers.
    EXPECT_TRUE(loopback->WriterOpen());
    provider_->Stop();
    stream_.join();
    provider_.reset();
    EXPECT_FALSE(loopback->WriterOpen());
    std::system(("rm -f " + documents() + "/*_system_extension.log").c_str());
  }
}

// Only cameras of the product family are captured: another maker's camera
// and the two products that cannot stream are passed over, each family
// camera seen is logged, and with none the stream keeps the placeholder.
TEST_F(ExtensionStream, OnlyCamerasOfTheFamilyAreCaptured) {
  AttachCamera("Acme Imaging", "046d", "0825");
  AttachCamera("Corvana", "2e1a", "4c02");
  const std::string foreign = FirstCameraId();
  StartStream(7);
  ASSERT_TRUE(PollFor([&] { return CountOf(ExtensionLog(documents()), "not find camera device") == 1; }))
      << ExtensionLog(documents());
  const uint64_t sent = provider_->SentFrames();
  ASSERT_TRUE(PollFor([&] { return provider_->SentFrames() >= sent + 30; }));
  EXPECT_EQ(CameraFrames(), 0u);
  EXPECT_EQ(CameraName(), "");
  std::string log = ExtensionLog(documents());
  EXPECT_EQ(CountOf(log, "default_index: -1; index: -1"), 1u) << log;
  EXPECT_EQ(CountOf(log, "camera: " + foreign), 0u) << log;
  provider_->Stop();
  stream_.join();
  provider_.reset();

  // A family camera plugged in after the others is the one captured.
  AttachCamera();
  const auto devices = avf::ListCaptureDevices(*kernel_);
  ASSERT_EQ(devices.size(), 3u);
  const std::string family = devices.back().unique_id;
  StartStream(7);
  ASSERT_TRUE(PollFor([&] { return CameraName() == family && CameraFrames() > 0; })) << ExtensionLog(documents());
  log = ExtensionLog(documents());
  EXPECT_EQ(CountOf(log, "camera: " + family), 1u) << log;
  for (size_t i = 0; i + 1 < devices.size(); ++i) EXPECT_EQ(CountOf(log, "camera: " + devices[i].unique_id), 0u);
  EXPECT_EQ(CountOf(log, "default_index: 0; index: -1"), 1u) << log;
}

// A wall clock the test moves on; it counts the sleeps begun on it, so the
// test knows when the log timer waits.
class EsFakeClock : public crv::WallClock {
 public:
  explicit EsFakeClock(std::time_t now) : now_(now) {}
  std::time_t Now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  bool SleepUntil(std::time_t when) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleeps_;
    cond_.notify_all();
    cond_.wait(lock, [&] { return cancelled_ || now_ >= when; });
    return !cancelled_;
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    cond_.notify_all();
  }
  void Advance(std::time_t seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += seconds;
    cond_.notify_all();
  }
  // Waits until `count` sleeps have begun.
  bool WaitForSleeps(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(60), [&] { return sleeps_ >= count; });
  }
  int Sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::time_t now_;
  int sleeps_ = 0;
  bool cancelled_ = false;
};

// The log file is named by the date and looked at every 1800 s of the
// clock, whether or not the stream runs: started at 23:50, the first look
// after midnight (00:20) opens the new day's file, lines before it still
// go to the old one.
TEST_F(ExtensionStream, TheLogFileFollowsTheDateEveryHalfHour) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 2;
  start.tm_mday = 1;
  start.tm_hour = 23;
  start.tm_min = 50;
  auto clock = std::make_shared<EsFakeClock>(::timegm(&start));
  clock_ = clock;
  const std::string first = documents() + "/2026-03-01_system_extension.log";
  const std::string second = documents() + "/2026-03-02_system_extension.log";
  const std::string third = documents() + "/2026-03-03_system_extension.log";
  auto exists = [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; };
  StartStream(7, -1, false, false);  // served, not streamed
  ASSERT_TRUE(clock->WaitForSleeps(1));
  EXPECT_TRUE(PollFor([&] { return CountOf(extension_test::ReadFile(first), "initWithLocalizedName") == 1; }));

  // 00:06:40: a new day, but no look yet.
  clock->Advance(1000);
  provider_->SetActiveFormatIndex(20);
  EXPECT_TRUE(PollFor([&] { return CountOf(extension_test::ReadFile(first), "Invalid index") == 1; }));
  EXPECT_FALSE(exists(second));
  // 00:20: the look opens the new day's file; later lines go there alone.
  clock->Advance(800);
  ASSERT_TRUE(clock->WaitForSleeps(2));
  EXPECT_TRUE(exists(second));
  provider_->SetActiveFormatIndex(21);
  EXPECT_TRUE(PollFor([&] { return CountOf(extension_test::ReadFile(second), "Invalid index") == 1; }));
  EXPECT_EQ(CountOf(extension_test::ReadFile(first), "Invalid index"), 1u);

  // While streaming: a day and a look later, the third day's file.
  stream_ = std::thread([this] { stream_result_ = provider_->RunStream(); });
  ASSERT_TRUE(PollFor([&] { return provider_->SentFrames() > 5; }));
  clock->Advance(86400);
  ASSERT_TRUE(clock->WaitForSleeps(3));
  EXPECT_TRUE(exists(third));
  const uint64_t sent = provider_->SentFrames();
  EXPECT_TRUE(PollFor([&] { return provider_->SentFrames() > sent + 5; }));
  // Half an hour on the same day changes nothing.
  clock->Advance(1800);
  ASSERT_TRUE(clock->WaitForSleeps(4));
  provider_->Stop();
  stream_.join();
  EXPECT_TRUE(PollFor([&] { return CountOf(extension_test::ReadFile(third), "stop streaming") == 1; }));
  EXPECT_EQ(CountOf(extension_test::ReadFile(second), "stop streaming"), 0u);
  ::unsetenv("TZ");
  ::tzset();
}

// A second start on the same day writes on in that day's file: the lines
// of the first start stay.
TEST_F(ExtensionStream, ASecondStartOnTheSameDayAppendsToThatDaysFile) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 2;
  start.tm_mday = 5;
  start.tm_hour = 10;
  const std::string day = documents() + "/2026-03-05_system_extension.log";
  for (int run = 1; run <= 2; ++run) {
    // Each process has its own clock; the second start is an hour later.
    clock_ = std::make_shared<EsFakeClock>(::timegm(&start) + (run - 1) * 3600);
    StartStream(7, -1, false, false);
    EXPECT_TRUE(PollFor([&] { return CountOf(extension_test::ReadFile(day), "initWithLocalizedName") == size_t(run); }))
        << "start " << run;
    provider_.reset();
  }
  ::unsetenv("TZ");
  ::tzset();
}

// A look on the day of the open file leaves that file open as it is: one
// taken away meanwhile is not made again until the date changes.
TEST_F(ExtensionStream, ALookOnTheSameDayKeepsTheOpenFile) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 2;
  start.tm_mday = 9;
  start.tm_hour = 10;
  auto clock = std::make_shared<EsFakeClock>(::timegm(&start));
  clock_ = clock;
  const std::string day = documents() + "/2026-03-09_system_extension.log";
  StartStream(7, -1, false, false);
  ASSERT_TRUE(clock->WaitForSleeps(1));
  ASSERT_TRUE(PollFor([&] { return CountOf(extension_test::ReadFile(day), "initWithLocalizedName") == 1; }));
  ASSERT_EQ(::unlink(day.c_str()), 0);
  clock->Advance(1800);
  ASSERT_TRUE(clock->WaitForSleeps(2));
  provider_->SetActiveFormatIndex(20);
  EXPECT_NE(::access(day.c_str(), F_OK), 0);
  // The next day's look opens that day's file.
  clock->Advance(86400);
  ASSERT_TRUE(clock->WaitForSleeps(3));
  EXPECT_EQ(::access((documents() + "/2026-03-10_system_extension.log").c_str(), F_OK), 0);
  provider_.reset();
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace

// The format and rate clients chose are kept in the documents folder and
// taken by the next start; a kept file that does not hold a format of the
// table and a rate offered is not used, and an extension told its format
// on the command line neither reads nor writes it.
// The rate kept from the last choice is the one asked of the camera, which
// offers 720p at 60, 50, 30, 25 and 24 frames a second.
TEST_F(ExtensionStream, TheCameraIsAskedForTheRateKeptLast) {
  ::mkdir(documents().c_str(), 0700);
  std::ofstream(documents() + "/stream_format.json") << R"({"formatIndex": 7, "frameRate": 25})";
  AttachCamera();
  resume_format_ = true;
  StartStream(2);
  ASSERT_TRUE(PollFor([&] { return CameraFrames() > 0; })) << ExtensionLog(documents());
  const std::string log = ExtensionLog(documents());
  EXPECT_EQ(CountOf(log, "selected_framerate [1 25]"), 1u) << log;
  EXPECT_EQ(CountOf(log, "selected_framerate ["), 1u) << log;
}

TEST_F(ExtensionStream, TheNextStartTakesTheFormatChosenLast) {
  ::mkdir(documents().c_str(), 0700);
  const std::string kept = documents() + "/stream_format.json";
  auto started = [&](bool resume) {
    crv::ExtensionOptions options;
    options.documents = documents();
    options.clock = clock_;
    options.resume_format = resume;
    auto provider = std::make_unique<crv::ExtensionProvider>(options);
    const crv::MediaTime duration = provider->CurrentFrameRate();
    const int index = int(provider->CurrentFormatIndex());
    return std::make_tuple(std::move(provider), index, duration);
  };
  struct Case {
    const char* what;
    const char* file;
    int index;
    int64_t value;
    int32_t timescale;
  } cases[] = {
      {"a choice", R"({"formatIndex": 7, "frameRate": 25})", 7, 1, 25},
      {"the slowest rate offered", R"({"formatIndex": 7, "frameRate": 24})", 7, 1, 24},
      {"a rate between those of the formats", R"({"formatIndex": 7, "frameRate": 29})", 7, 1, 29},
      {"a rate under those the formats list", R"({"formatIndex": 7, "frameRate": 23})", 7, 1, 23},
      {"a rate over those the formats list", R"({"formatIndex": 7, "frameRate": 31})", 7, 1, 31},
      {"a rate of nothing", R"({"formatIndex": 7, "frameRate": 0})", 2, 1, 30},
      {"an exact duration", R"({"formatIndex": 9, "frameRate": 29, "frameDuration": [1001, 30000]})", 9, 1001, 30000},
      {"an exact duration at 24", R"({"formatIndex": 9, "frameRate": 24, "frameDuration": [1001, 24000]})", 9, 1001,
       24000},
      {"an exact duration of 20 a second", R"({"formatIndex": 9, "frameRate": 25, "frameDuration": [1, 20]})", 9, 1,
       20},
      {"an exact duration longer than a second", R"({"formatIndex": 9, "frameRate": 25, "frameDuration": [2, 1]})",
       2, 1, 30},
      {"an exact duration of nothing", R"({"formatIndex": 9, "frameRate": 25, "frameDuration": [0, 25]})", 2, 1, 30},
      {"an exact duration as text", R"({"formatIndex": 9, "frameRate": 25, "frameDuration": "1/25"})", 2, 1, 30},
      {"an exact duration's value as text",
       R"({"formatIndex": 9, "frameRate": 29, "frameDuration": ["1001", 30000]})", 2, 1, 30},
      {"an exact duration's timescale as text",
       R"({"formatIndex": 9, "frameRate": 29, "frameDuration": [1001, "30000"]})", 2, 1, 30},
      {"an exact duration of one number", R"({"formatIndex": 9, "frameRate": 25, "frameDuration": [25]})", 2, 1,
       30},
      {"an exact duration past 32 bits",
       R"({"formatIndex": 9, "frameRate": 25, "frameDuration": [1, 4294967296]})", 2, 1, 30},
      {"no format", R"({"frameRate": 25})", 2, 1, 30},
      {"a format as text", R"({"formatIndex": "7", "frameRate": 25})", 2, 1, 30},
      {"no rate", R"({"formatIndex": 7})", 2, 1, 30},
      {"a format past the table", R"({"formatIndex": 15, "frameRate": 25})", 2, 1, 30},
      {"a negative format", R"({"formatIndex": -1, "frameRate": 25})", 2, 1, 30},
      {"a rate of 60", R"({"formatIndex": 7, "frameRate": 60})", 7, 1, 60},
      {"not JSON", "7 25", 2, 1, 30},
      {"an array", "[7, 25]", 2, 1, 30},
  };
  for (const Case& c : cases) {
    std::ofstream(kept, std::ios::trunc) << c.file;
    auto [provider, index, duration] = started(true);
    EXPECT_EQ(index, c.index) << c.what;
    EXPECT_EQ(duration.value, c.value) << c.what;
    EXPECT_EQ(duration.timescale, c.timescale) << c.what;
  }
  // A choice made now is what the next start takes, whatever rate the
  // clients may choose: each is read back as it was written.
  for (const crv::MediaTime chosen :
       {crv::MediaTime{1, 24}, crv::MediaTime{1001, 30000}, crv::MediaTime{1, 30}, crv::MediaTime{1, 60}}) {
    {
      auto [provider, index, duration] = started(true);
      provider->SetActiveFormatIndex(index == 9 ? 8 : 9);
      provider->SetActiveFormatIndex(9);
      ASSERT_TRUE(provider->SetFrameRate(crv::MediaTime{1, 25}));
      ASSERT_TRUE(provider->SetFrameRate(chosen));
    }
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the kept format is readable by others";
    auto [provider, index, duration] = started(true);
    EXPECT_EQ(index, 9) << chosen.value << "/" << chosen.timescale;
    EXPECT_EQ(duration.value, chosen.value);
    EXPECT_EQ(duration.timescale, chosen.timescale);
  }
  // Told its format, the extension keeps to it and leaves the file alone.
  const std::string before = extension_test::ReadFile(kept);
  {
    auto [provider, index, duration] = started(false);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(duration.timescale / duration.value, 30);
    provider->SetActiveFormatIndex(11);
  }
  EXPECT_EQ(extension_test::ReadFile(kept), before);
}

// Spool files renamed in while the folder is read: a listing may miss a
// file and show one written after it. Each case is the folder as the
// listings of one round saw it; no file may be handed out before one
// written earlier, so none is later dropped as stale.
TEST(SpoolFilesInOrder, NoFileGoesBeforeOneWrittenEarlier) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<Names> listings;
    int max_listings;
    std::set<std::string> expected;
    bool settled;
  };
  const std::vector<Case> cases = {
      {"an empty folder", {{}}, 8, {}, true},
      {"a quiet folder", {{"10", "11"}, {"11", "10"}}, 8, {"10", "11"}, true},
      {"a file missed by the first listing", {{"12"}, {"11", "12"}, {"11", "12"}}, 8, {"11", "12"}, true},
      // 11 was renamed in while the second listing ran, which saw 12.
      {"a file first seen by the last listing",
       {{"10"}, {"10", "12"}, {"10", "11", "12", "13"}}, 3, {"10"}, false},
      {"only later files in the last listing", {{"10"}, {"10", "11"}, {"10", "11", "12"}}, 3, {"10", "11"}, false},
      {"the first file only in the last listing", {{"12"}, {"12", "13"}, {"11", "12", "13"}}, 3, {}, false},
  };
  for (const Case& c : cases) {
    size_t next = 0;
    auto list = [&] {
      const Names& listing = c.listings[std::min(next, c.listings.size() - 1)];
      ++next;
      return listing;
    };
    bool settled = !c.settled;
    EXPECT_EQ(crv::SpoolFilesInOrder(list, c.max_listings, &settled), c.expected) << c.what;
    EXPECT_EQ(settled, c.settled) << c.what;
    EXPECT_LE(next, size_t(c.max_listings)) << c.what;
  }
}
