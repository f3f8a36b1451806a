#include <gtest/gtest.h>
#include <pthread.h>

#include <QDataStream>
#include <QDebug>
#include <QMetaType>
#include <QSignalSpy>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <linux/videodev2.h>

#include "corevideo/corevideo.h"
#include "llog/log_capture.h"
#include "iokit/kernel_seam.h"
#include "sim/sim_client.h"
#include "sim/sim_kernel.h"
#include "preview_record_session/mac/mac_camera_previewer.h"
#include "sim_video.h"
#include "test_app.h"
#include "testing/sim_host_process.h"
#include "uvc_camera.h"

namespace {

using Rureva::PreviewRecordEnums;
using State = PreviewRecordEnums::PreviewState;

TEST(PreviewRecordEnums, MetaTypesCompareByValueAndPrintNames) {
  preview_test::EnsureApp();
  Rureva::MacCameraPreviewer previewer(nullptr, std::make_shared<simvideo::SimVideoKernel>());
  const QMetaType type = QMetaType::fromType<State>();
  const State a = State::PreviewClosed, b = State::Previewing;
  EXPECT_EQ(type.compare(&a, &b), QPartialOrdering::Less);  // by integer value
  EXPECT_TRUE(type.equals(&a, &a));
  QString text;
  QDebug(&text) << State::Previewing;
  EXPECT_TRUE(text.contains("Previewing"));
  // The short name that signals use resolves to the same type.
  EXPECT_EQ(QMetaType::fromName("PreviewRecordEnums::PreviewState").id(), type.id());
  EXPECT_EQ(QMetaType::fromName("RecoderStatus").isValid(), false);  // registered by the recorder only
}

// Exits with 0 when none of the five types was known by its full name
// before `registration` ran and all five are afterwards.
[[noreturn]] void ExitWithTheTypesRegisteredBy(void (*registration)()) {
  const char* const names[] = {
      "Rureva::PreviewRecordEnums::PreviewState", "Rureva::PreviewRecordEnums::PreviewError",
      "Rureva::PreviewRecordEnums::RecorderState", "Rureva::PreviewRecordEnums::RecorderError",
      "Rureva::PreviewRecordEnums::FinishRecordReason"};
  int before = 0, after = 0;
  for (const char* n : names) before += QMetaType::fromName(n).isValid() ? 1 : 0;
  registration();
  for (const char* n : names) after += QMetaType::fromName(n).isValid() ? 1 : 0;
  std::exit(before == 0 && after == 5 ? 0 : 10 + 10 * before + after);
}

// Variants and QML name the five types in full: a previewer registers
// them. Run in a fresh process, where nothing registered them before.
TEST(PreviewRecordEnumsDeathTest, APreviewerRegistersTheFiveTypesByName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's log capture goes into this process's folder.
  crv::testing::LogCapture::Path();
  EXPECT_EXIT(ExitWithTheTypesRegisteredBy([] {
                preview_test::EnsureApp();
                Rureva::MacCameraPreviewer previewer(nullptr, std::make_shared<simvideo::SimVideoKernel>());
              }),
              ::testing::ExitedWithCode(0), "");
}

// The camera previewer and the recorder register the five types without
// making a previewer: the registration alone must name them all.
TEST(PreviewRecordEnumsDeathTest, TheRegistrationNamesAllFiveTypes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's log capture goes into this process's folder.
  crv::testing::LogCapture::Path();
  EXPECT_EXIT(ExitWithTheTypesRegisteredBy(&PreviewRecordEnums::RegisterMetaTypes), ::testing::ExitedWithCode(0), "");
}

// A source that sets its state directly, as every implementation does.
class DirectStatePreviewer : public Rureva::Previewer {
 public:
  void startCapture(const Rureva::PreviewerParam&) override {}
  void stopCapture() override {}
  using Rureva::Previewer::SetState;
};

TEST(Previewer, AStateChangeIsAnnouncedOnlyWhenTheStateDiffers) {
  DirectStatePreviewer previewer;
  QSignalSpy states(&previewer, &Rureva::Previewer::previewerStateChanged);
  EXPECT_EQ(previewer.state(), State::PreviewNull);
  EXPECT_FALSE(previewer.currentFrame().isValid());
  previewer.SetState(State::PreviewNull);
  EXPECT_EQ(states.count(), 0);
  const State sequence[] = {State::Previewing, State::Previewing, State::PreviewClosed, State::PreviewClosed,
                            State::Previewing};
  for (const State s : sequence) previewer.SetState(s);
  ASSERT_EQ(states.count(), 3);
  EXPECT_EQ(states[0][0].value<State>(), State::Previewing);
  EXPECT_EQ(states[1][0].value<State>(), State::PreviewClosed);
  EXPECT_EQ(states[2][0].value<State>(), State::Previewing);
  EXPECT_EQ(previewer.state(), State::Previewing);
}

TEST(PreviewRecordEnums, TravelThroughDataStreamsAsThirtyTwoBitIntegers) {
  const auto value = PreviewRecordEnums::RecorderError::Unknown;
  QByteArray bytes;
  {
    QDataStream out(&bytes, QIODevice::WriteOnly);
    ASSERT_TRUE(QMetaType::fromType<PreviewRecordEnums::RecorderError>().save(out, &value));
  }
  EXPECT_EQ(bytes, QByteArray::fromHex("00000006"));
  QDataStream in(bytes);
  auto back = PreviewRecordEnums::RecorderError::NoError;
  ASSERT_TRUE(QMetaType::fromType<PreviewRecordEnums::RecorderError>().load(in, &back));
  EXPECT_EQ(back, value);
}

TEST(PreviewerParam, DefaultsToFullHdAt30) {
  Rureva::PreviewerParam p;
  EXPECT_EQ(p.width, 1920);
  EXPECT_EQ(p.height, 1080);
  EXPECT_EQ(p.fps, 30);
  EXPECT_TRUE(p.device_id.isEmpty());
  EXPECT_FALSE(p.is_virtual);
}

TEST(FrameRates, RealToFraction) {
  struct Case {
    double x;
    int64_t n, d;
  } cases[] = {{1.0 / 30, 1, 30}, {1.0 / 29.97, 33, 989}, {1.0 / 24, 1, 24}, {0.0, 1, 30}, {-1.0, 1, 30},
               {std::nan(""), 1, 30},
               // Python's Fraction(x).limit_denominator(1000) gives the same:
               // the first close mediant is taken, and a denominator of
               // exactly 1000 is still allowed.
               {1.0 / 10.09, 89, 898}, {1.0 / 11.11, 82, 911}, {1.0 / 1000, 1, 1000},
               // The upper bound's denominator reaches 1001 first: the walk
               // ends there with the lower bound, as limit_denominator does.
               {1.0 / 66.74, 4, 267},
               // The first close mediant is 2/1001 itself, its denominator
               // past 1000: the bound with the larger denominator is given.
               {2.0 / 1001, 1, 501}};
  for (const auto& c : cases) {
    int64_t n = 0, d = 0;
    Rureva::RealToFraction(c.x, &n, &d);
    EXPECT_EQ(n, c.n) << c.x;
    EXPECT_EQ(d, c.d) << c.x;
  }
}

Rureva::FrameRateRange Range(double lo, double hi) {
  Rureva::FrameRateRange r;
  r.min_rate = lo;
  r.max_rate = hi;
  r.min_duration_value = 1;
  r.min_duration_timescale = int64_t(hi);
  r.max_duration_value = 1;
  r.max_duration_timescale = int64_t(lo);
  return r;
}

TEST(FrameRates, RangeSelectionAndDuration) {
  struct Case {
    std::vector<Rureva::FrameRateRange> ranges;
    double fps;
    int selected;
  } cases[] = {
      {{Range(30, 30), Range(60, 60)}, 25, 0},  // nearest maximum
      {{Range(60, 60), Range(30, 30)}, 30, 1},
      {{Range(1, 30)}, 24, 0},
      {{}, 30, -1},
      // The first range that fits ends the walk, fixed or not.
      {{Range(30, 30), Range(15, 60)}, 30, 0},
      {{Range(60, 60), Range(15, 60)}, 30, 1},
      {{Range(60, 60), Range(30, 60)}, 30, 1},  // a request at a range's ends fits it
      {{Range(60, 60), Range(15, 30)}, 30, 1},
      // None fits: the maximum nearest the request, the earliest of a tie.
      {{Range(60, 60), Range(30, 30)}, 25, 1},
      {{Range(10, 10), Range(30, 30)}, 25, 1},
      {{Range(20, 20), Range(30, 30)}, 25, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rureva::SelectFrameRateRange(c.ranges, c.fps), c.selected) << c.fps << " of " << c.ranges.size();
  }
  auto d = Rureva::AdjustedFrameDuration(Range(30, 30), 30);
  EXPECT_EQ(d.value, 1);
  EXPECT_EQ(d.timescale, 30);
  d = Rureva::AdjustedFrameDuration(Range(1, 30), 24);
  EXPECT_EQ(d.value, 1);
  EXPECT_EQ(d.timescale, 24);
  d = Rureva::AdjustedFrameDuration(Range(1, 30), 0);  // invalid: the minimum duration
  EXPECT_EQ(d.timescale, 30);
  // A request below the range takes its longest duration, above it its
  // shortest; the range's own durations, not ones made from the rate.
  d = Rureva::AdjustedFrameDuration(Range(30, 60), 24);
  EXPECT_EQ(d.value, 1);
  EXPECT_EQ(d.timescale, 30);
  d = Rureva::AdjustedFrameDuration(Range(1, 30), 60);
  EXPECT_EQ(d.value, 1);
  EXPECT_EQ(d.timescale, 30);
  // One frame a second inside a range is a duration of one second: 1 is a
  // rate like any other, not an invalid one.
  d = Rureva::AdjustedFrameDuration(Range(0.5, 30), 1);
  EXPECT_EQ(d.value, 1);
  EXPECT_EQ(d.timescale, 1);
  Rureva::FrameRateRange ntsc = Range(1, 29.97);
  ntsc.min_duration_value = 1001;
  ntsc.min_duration_timescale = 30000;
  d = Rureva::AdjustedFrameDuration(ntsc, 29.97);
  EXPECT_EQ(d.value, 1001);
  EXPECT_EQ(d.timescale, 30000);
}

TEST(FrameFormats, FollowThePixelFormatTable) {
  using F = QVideoFrameFormat;
  struct Case {
    uint32_t code;
    bool valid;
    F::PixelFormat format;
    F::ColorRange range;
  } cases[] = {
      {32u, true, F::Format_ARGB8888, F::ColorRange_Unknown},
      {corevideo::fmt::k32BGRA, true, F::Format_BGRA8888, F::ColorRange_Unknown},
      {corevideo::FourCC('y', '4', '2', '0'), true, F::Format_YUV420P, F::ColorRange_Unknown},
      {corevideo::FourCC('f', '4', '2', '0'), true, F::Format_YUV420P, F::ColorRange_Full},
      {corevideo::fmt::k420BiPlanarVideo, true, F::Format_NV12, F::ColorRange_Video},
      {corevideo::fmt::k420BiPlanarFull, true, F::Format_NV12, F::ColorRange_Full},
      {corevideo::FourCC('x', '4', '2', '0'), true, F::Format_P010, F::ColorRange_Video},
      {corevideo::FourCC('x', 'f', '2', '0'), true, F::Format_P010, F::ColorRange_Full},
      {corevideo::FourCC('2', 'v', 'u', 'y'), true, F::Format_UYVY, F::ColorRange_Video},
      {corevideo::FourCC('y', 'u', 'v', 's'), true, F::Format_YUYV, F::ColorRange_Video},
      {corevideo::FourCC('L', '0', '0', '8'), true, F::Format_Y8, F::ColorRange_Unknown},
      {corevideo::FourCC('L', '0', '1', '6'), true, F::Format_Y16, F::ColorRange_Unknown},
      {corevideo::FourCC('j', 'p', 'e', 'g'), true, F::Format_Jpeg, F::ColorRange_Unknown},
      {corevideo::FourCC('d', 'm', 'b', '1'), true, F::Format_Jpeg, F::ColorRange_Full},
      {corevideo::fmt::k32RGBA, false, F::Format_Invalid, F::ColorRange_Unknown},
      {corevideo::FourCC('Y', 'V', '1', '2'), false, F::Format_Invalid, F::ColorRange_Unknown},
  };
  for (const auto& c : cases) {
    F::PixelFormat f = F::Format_Invalid;
    F::ColorRange r = F::ColorRange_Unknown;
    EXPECT_EQ(Rureva::FrameFormatForPixelFormat(c.code, &f, &r), c.valid) << c.code;
    if (c.valid) {
      EXPECT_EQ(f, c.format) << c.code;
      EXPECT_EQ(r, c.range) << c.code;
    }
  }
}

TEST(FrameFormats, FrameCopiesThePixels) {
  corevideo::PixelBuffer* b = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(64, 32, corevideo::fmt::k420BiPlanarVideo, nullptr, &b), 0);
  auto* y = static_cast<uint8_t*>(b->BaseAddressOfPlane(0));
  auto* uv = static_cast<uint8_t*>(b->BaseAddressOfPlane(1));
  for (size_t r = 0; r < 32; ++r) std::memset(y + r * b->BytesPerRowOfPlane(0), int(r), 64);
  for (size_t r = 0; r < 16; ++r) std::memset(uv + r * b->BytesPerRowOfPlane(1), 200, 64);
  QVideoFrame frame = Rureva::VideoFrameFromPixelBuffer(b);
  b->Release();
  ASSERT_TRUE(frame.isValid());
  EXPECT_EQ(frame.pixelFormat(), QVideoFrameFormat::Format_NV12);
  EXPECT_EQ(frame.surfaceFormat().colorRange(), QVideoFrameFormat::ColorRange_Video);
  ASSERT_TRUE(frame.map(QVideoFrame::ReadOnly));
  EXPECT_EQ(frame.bits(0)[31 * frame.bytesPerLine(0) + 5], 31);
  EXPECT_EQ(frame.bits(1)[15 * frame.bytesPerLine(1) + 63], 200);
  frame.unmap();

  // Planes in memory of their own, each exactly its rows: nothing past a
  // plane's last row is read.
  std::vector<uint8_t> own_y(64 * 32, 7), own_uv(64 * 16, 90);
  void* bases[2] = {own_y.data(), own_uv.data()};
  const size_t widths[2] = {64, 32}, heights[2] = {32, 16}, strides[2] = {64, 64};
  ASSERT_EQ(corevideo::PixelBuffer::CreateWithPlanarBytes(64, 32, corevideo::fmt::k420BiPlanarVideo, 0, 2, bases,
                                                          widths, heights, strides, nullptr, nullptr, &b),
            0);
  frame = Rureva::VideoFrameFromPixelBuffer(b);
  b->Release();
  ASSERT_TRUE(frame.isValid());
  ASSERT_TRUE(frame.map(QVideoFrame::ReadOnly));
  EXPECT_EQ(frame.bits(0)[31 * frame.bytesPerLine(0) + 63], 7);
  EXPECT_EQ(frame.bits(1)[15 * frame.bytesPerLine(1) + 63], 90);
  frame.unmap();

  // A packed buffer is one plane, copied row by row.
  ASSERT_EQ(corevideo::PixelBuffer::Create(16, 8, corevideo::fmt::k32BGRA, nullptr, &b), 0);
  auto* bgra = static_cast<uint8_t*>(b->BaseAddress());
  for (size_t r = 0; r < 8; ++r) std::memset(bgra + r * b->BytesPerRow(), int(10 + r), 16 * 4);
  frame = Rureva::VideoFrameFromPixelBuffer(b);
  b->Release();
  ASSERT_TRUE(frame.isValid());
  EXPECT_EQ(frame.pixelFormat(), QVideoFrameFormat::Format_BGRA8888);
  ASSERT_TRUE(frame.map(QVideoFrame::ReadOnly));
  ASSERT_EQ(frame.planeCount(), 1);
  EXPECT_EQ(frame.bits(0)[7 * frame.bytesPerLine(0) + 63], 17);
  frame.unmap();
}

class MacCameraPreviewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    preview_test::EnsureApp();
    kernel_ = std::make_shared<simvideo::SimVideoKernel>();
    camera_ = kernel_->AddCamera(simvideo::CameraNodeConfig());
  }
  Rureva::PreviewerParam Param(int w, int h, int fps) {
    Rureva::PreviewerParam p;
    p.device_id = "0x12000003564fef8";
    p.width = w;
    p.height = h;
    p.fps = fps;
    return p;
  }
  std::shared_ptr<simvideo::SimVideoKernel> kernel_;
  int camera_ = 0;
};

// Passes everything to the simulated machine and notes the frame intervals
// the previewer asks the driver for.
class FrameIntervalWatchIo : public avf::V4l2Io {
 public:
  explicit FrameIntervalWatchIo(std::shared_ptr<simvideo::SimVideoKernel> k) : k_(std::move(k)) {}
  int ListDir(const std::string& path, std::vector<std::string>& names) override { return k_->ListDir(path, names); }
  int ReadFile(const std::string& path, std::string& content) override { return k_->ReadFile(path, content); }
  int Open(const std::string& path, int flags) override { return k_->Open(path, flags); }
  int Close(int fd) override { return k_->Close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (request == VIDIOC_S_PARM) {
      const auto& t = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
      std::lock_guard<std::mutex> lock(m_);
      asked_.push_back({t.numerator, t.denominator});
    }
    return k_->Ioctl(fd, request, arg);
  }
  void* Mmap(size_t length, int fd, off_t offset) override { return k_->Mmap(length, fd, offset); }
  int Munmap(void* address, size_t length) override { return k_->Munmap(address, length); }
  int Poll(int fd, int timeout_ms) override { return k_->Poll(fd, timeout_ms); }
  std::string ShareScope() const override { return k_->ShareScope(); }
  std::vector<std::pair<uint32_t, uint32_t>> asked() {
    std::lock_guard<std::mutex> lock(m_);
    return asked_;
  }

 private:
  std::shared_ptr<simvideo::SimVideoKernel> k_;
  std::mutex m_;
  std::vector<std::pair<uint32_t, uint32_t>> asked_;
};

// The camera offers 60, 50, 30, 25 and 24 fps at 1280x720 and 30, 25 and
// 24 at 640x360: a rate it has is asked for as it is, another one by the
// nearest rate it has, and no rate as 30.
TEST_F(MacCameraPreviewerTest, AsksTheCameraForTheRateOfTheRequest) {
  struct Case {
    int width, height, fps;
    uint32_t numerator, denominator;
  } cases[] = {{1280, 720, 24, 1, 24}, {1280, 720, 60, 1, 60}, {1280, 720, 50, 1, 50},
               {1280, 720, 27, 1, 25}, {1280, 720, 0, 1, 30},  {640, 360, 60, 1, 30}};
  for (const auto& c : cases) {
    auto io = std::make_shared<FrameIntervalWatchIo>(kernel_);
    Rureva::MacCameraPreviewer previewer(nullptr, io);
    previewer.startCapture(Param(c.width, c.height, c.fps));
    ASSERT_EQ(previewer.state(), State::Previewing) << c.fps;
    const auto asked = io->asked();
    ASSERT_FALSE(asked.empty()) << c.fps;
    EXPECT_EQ(asked.back(), std::make_pair(c.numerator, c.denominator)) << c.width << "x" << c.height << "@" << c.fps;
    previewer.stopCapture();
  }
}

TEST_F(MacCameraPreviewerTest, AStopBeforeAnyStartClosesOnce) {
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  QSignalSpy states(&previewer, &Rureva::Previewer::previewerStateChanged);
  EXPECT_EQ(previewer.state(), State::PreviewNull);
  previewer.stopCapture();
  ASSERT_EQ(states.count(), 1);
  EXPECT_EQ(states[0][0].value<State>(), State::PreviewClosed);
  previewer.stopCapture();
  EXPECT_EQ(states.count(), 1);
}

TEST_F(MacCameraPreviewerTest, ListsDevices) {
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  const auto devices = previewer.availableDevices();
  ASSERT_EQ(devices.size(), 1);
  const auto m = devices[0].toMap();
  EXPECT_EQ(m["uniqueID"].toString(), "0x12000003564fef8");
  EXPECT_EQ(m["localizedName"].toString(), "Veyra 2");
  EXPECT_EQ(m["modelID"].toString(), "3564:fef8");
}

// The camera layer names a camera by the id under which its capture device
// is listed, so the id the rest of the system passes around opens it as it is.
TEST_F(MacCameraPreviewerTest, TheCameraLayersIdOpensTheCamerasPicture) {
  simvideo::CameraNodeConfig veyra;
  veyra.vendor_id = "2e1a";
  veyra.product_id = "4c04";
  veyra.busnum = 3;
  veyra.devpath = "1.4.2";
  kernel_->AddCamera(veyra);
  iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel_->kernel()));
  std::vector<UVCCameraInfo> cameras;
  bool has_virtual = false;
  uvc::GetUVCCameraList(cameras, has_virtual);
  iokit::SetKernelSeam(nullptr);
  const auto camera = std::find_if(cameras.begin(), cameras.end(),
                                   [](const UVCCameraInfo& c) { return c.product_id == 0x4C04; });
  ASSERT_NE(camera, cameras.end());
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  auto p = Param(1280, 720, 30);
  p.device_id = QByteArray::fromStdString(camera->unique_id);
  previewer.startCapture(p);
  EXPECT_EQ(previewer.state(), State::Previewing);
  EXPECT_EQ(previewer.deviceId().toStdString(), camera->unique_id);
  EXPECT_EQ(previewer.resolution(), QSize(1280, 720));
  previewer.stopCapture();
}

TEST_F(MacCameraPreviewerTest, UnknownDeviceChangesNothing) {
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  QSignalSpy states(&previewer, &Rureva::Previewer::previewerStateChanged);
  auto p = Param(1280, 720, 30);
  p.device_id = "0x19900003564fef8";
  // The physical camera's id in the record opens nothing for a camera that
  // is not the virtual one.
  p.device_name = "0x12000003564fef8";
  previewer.startCapture(p);
  EXPECT_EQ(previewer.state(), State::PreviewNull);
  EXPECT_EQ(states.count(), 0);
  EXPECT_EQ(kernel_->OpenHandles(), 0);
}

// Samples arrive on the preview's own queue, whose thread bears the
// queue's name as far as a thread name goes (15 characters).
TEST_F(MacCameraPreviewerTest, SamplesArriveOnThePreviewQueue) {
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  std::mutex m;
  std::string thread_name;
  previewer.SetRawVideoSampleHandler([&](const std::shared_ptr<avf::VideoSample>&) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(m);
    thread_name = name;
  });
  previewer.startCapture(Param(640, 360, 30));
  ASSERT_TRUE(preview_test::WaitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return !thread_name.empty();
  }));
  previewer.SetRawVideoSampleHandler(nullptr);
  previewer.stopPreview();
  EXPECT_EQ(thread_name, std::string("com.uvc.preview.queue").substr(0, 15));
}

TEST_F(MacCameraPreviewerTest, RemovingTheRawHookWaitsForTheCallUnderWay) {
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  std::atomic<int> order{0}, handler_done{-1}, removal_done{-1}, calls{0};
  std::atomic<bool> release{false};
  std::mutex m;
  std::condition_variable cv;
  previewer.SetRawVideoSampleHandler([&](const std::shared_ptr<avf::VideoSample>&) {
    if (calls++ == 0) {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return release.load(); });  // the first call is held until released
      handler_done = order++;
    }
  });
  std::atomic<int> frames{0};
  QObject::connect(&previewer, &Rureva::Previewer::updateVideoFrame, &previewer,
                   [&](const QVideoFrame&) { ++frames; }, Qt::DirectConnection);
  previewer.startCapture(Param(640, 360, 30));
  ASSERT_TRUE(preview_test::WaitFor([&] { return calls >= 1; }));
  std::thread remover([&] {
    previewer.SetRawVideoSampleHandler(nullptr);  // must not return while the call runs
    removal_done = order++;
  });
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  remover.join();
  EXPECT_EQ(handler_done, 0);
  EXPECT_EQ(removal_done, 1);
  const int after = calls;
  const int frames_before = frames;
  ASSERT_TRUE(preview_test::WaitFor([&] { return frames >= frames_before + 3; }));
  EXPECT_EQ(calls, after);  // the hook is gone
  previewer.stopPreview();
}

// A thread that made a call of the hook itself earlier still waits, when
// it removes the hook, for a call under way on another thread; and what
// the hook holds is released before the removal returns.
TEST_F(MacCameraPreviewerTest, ARemovalAfterOwnCallsWaitsAndReleasesTheHook) {
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  std::atomic<int> calls{0};
  std::atomic<bool> release{false}, held_released{false};
  std::mutex m;
  std::condition_variable cv;
  // Slow to let go: a removal that returned before it was gone sees it alive.
  struct Held {
    explicit Held(std::atomic<bool>* r) : released(r) {}
    std::atomic<bool>* released;
    ~Held() {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      *released = true;
    }
  };
  auto held = std::make_shared<Held>(&held_released);
  previewer.SetRawVideoSampleHandler([&, held](const std::shared_ptr<avf::VideoSample>&) {
    if (calls++ == 1) {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return release.load(); });  // the second call is held until released
    }
  });
  held.reset();
  std::atomic<bool> removed{false}, released_at_removal{false};
  std::mutex step_m;
  std::condition_variable step_cv;
  bool own_call_done = false;
  std::thread remover([&] {
    previewer.DispatchRawVideoSample(nullptr);  // its own call, finished
    {
      std::lock_guard<std::mutex> lock(step_m);
      own_call_done = true;
    }
    step_cv.notify_all();
    while (calls < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    previewer.SetRawVideoSampleHandler(nullptr);
    released_at_removal = held_released.load();
    removed = true;
  });
  {
    std::unique_lock<std::mutex> lock(step_m);
    step_cv.wait(lock, [&] { return own_call_done; });
  }
  std::thread caller([&] { previewer.DispatchRawVideoSample(nullptr); });
  const bool returned_while_held = preview_test::WaitFor([&] { return removed.load(); }, 1000);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  caller.join();
  remover.join();
  EXPECT_FALSE(returned_while_held);
  EXPECT_TRUE(released_at_removal);
}

// Replacing the hook by another one does not wait for a call of the old
// one that is under way.
TEST_F(MacCameraPreviewerTest, ReplacingTheRawHookDoesNotWait) {
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  std::mutex m;
  std::condition_variable cv;
  previewer.SetRawVideoSampleHandler([&](const std::shared_ptr<avf::VideoSample>&) {
    if (calls++ == 0) {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return release.load(); });  // the first call is held until released
    }
  });
  previewer.startCapture(Param(640, 360, 30));
  ASSERT_TRUE(preview_test::WaitFor([&] { return calls >= 1; }));
  std::atomic<bool> replaced{false};
  std::thread replacer([&] {
    previewer.SetRawVideoSampleHandler([](const std::shared_ptr<avf::VideoSample>&) {});
    replaced = true;
  });
  const bool returned_while_held = preview_test::WaitFor([&] { return replaced.load(); }, 5000);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  replacer.join();
  EXPECT_TRUE(returned_while_held);
  previewer.stopPreview();
}

// A hook may remove itself: the removal does not wait for the call it is
// made from.
TEST_F(MacCameraPreviewerTest, TheRawHookCanRemoveItself) {
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  std::atomic<int> calls{0}, frames{0};
  previewer.SetRawVideoSampleHandler([&](const std::shared_ptr<avf::VideoSample>&) {
    ++calls;
    previewer.SetRawVideoSampleHandler(nullptr);
  });
  QObject::connect(&previewer, &Rureva::Previewer::updateVideoFrame, &previewer,
                   [&](const QVideoFrame&) { ++frames; }, Qt::DirectConnection);
  previewer.startCapture(Param(640, 360, 30));
  ASSERT_TRUE(preview_test::WaitFor([&] { return frames >= 4; })) << "the capture stopped in the hook";
  EXPECT_EQ(calls, 1);
  previewer.stopPreview();
}

TEST_F(MacCameraPreviewerTest, PreviewsFramesAndRestartsThroughClosed) {
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  QSignalSpy states(&previewer, &Rureva::Previewer::previewerStateChanged);
  std::atomic<int> frames{0}, wrong{0};
  QObject::connect(&previewer, &Rureva::Previewer::updateVideoFrame, &previewer,
                   [&](const QVideoFrame& f) {
                     if (f.size() != QSize(1280, 720) && f.size() != QSize(640, 360)) ++wrong;
                     if (f.pixelFormat() != QVideoFrameFormat::Format_NV12) ++wrong;
                     ++frames;
                   },
                   Qt::DirectConnection);
  std::atomic<int> raw{0};
  previewer.SetRawVideoSampleHandler([&](const std::shared_ptr<avf::VideoSample>&) { ++raw; });
  previewer.startCapture(Param(1280, 720, 30));
  EXPECT_EQ(previewer.state(), State::Previewing);
  EXPECT_EQ(previewer.resolution(), QSize(1280, 720));
  EXPECT_EQ(previewer.fps(), 30);
  ASSERT_TRUE(preview_test::WaitFor([&] { return frames >= 3 && raw >= 3; }));
  EXPECT_TRUE(previewer.currentFrame().isValid());

  previewer.startCapture(Param(640, 360, 24));
  ASSERT_EQ(states.count(), 3);
  EXPECT_EQ(states[1][0].value<State>(), State::PreviewClosed);
  EXPECT_EQ(states[2][0].value<State>(), State::Previewing);
  EXPECT_EQ(previewer.resolution(), QSize(640, 360));

  previewer.stopPreview();
  EXPECT_FALSE(previewer.currentFrame().isValid());
  previewer.stopPreview();
  EXPECT_EQ(states.count(), 4);  // the second stop emits nothing
  EXPECT_EQ(kernel_->OpenHandles(), 0);

  // A bare start reopens the same device in the same format.
  frames = 0;
  ASSERT_TRUE(previewer.startPreview());
  ASSERT_TRUE(preview_test::WaitFor([&] { return frames >= 1; }));
  EXPECT_EQ(previewer.currentFrame().size(), QSize(640, 360));
  EXPECT_EQ(wrong, 0);
}

struct ClassCase {
  int width, height, fps;
};

class PreviewClassTest : public MacCameraPreviewerTest, public ::testing::WithParamInterface<ClassCase> {};

// Every resolution class of the format table, in a rate the class offers.
TEST_P(PreviewClassTest, PreviewsTheClass) {
  const ClassCase c = GetParam();
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  std::atomic<int> frames{0};
  QObject::connect(&previewer, &Rureva::Previewer::updateVideoFrame, &previewer, [&] { ++frames; },
                   Qt::DirectConnection);
  previewer.startCapture(Param(c.width, c.height, c.fps));
  ASSERT_EQ(previewer.state(), State::Previewing);
  EXPECT_EQ(previewer.resolution(), QSize(c.width, c.height));
  ASSERT_TRUE(preview_test::WaitFor([&] { return frames >= 2; }));
  EXPECT_EQ(previewer.currentFrame().size(), QSize(c.width, c.height));
  previewer.stopPreview();
}

INSTANTIATE_TEST_SUITE_P(Classes, PreviewClassTest,
                         ::testing::Values(ClassCase{3840, 2160, 24}, ClassCase{1920, 1080, 60},
                                           ClassCase{1280, 720, 50}, ClassCase{640, 360, 25},
                                           ClassCase{2176, 3840, 30}, ClassCase{1088, 1920, 24},
                                           ClassCase{736, 1280, 60}));

TEST_F(MacCameraPreviewerTest, ResolutionRequests) {
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  EXPECT_FALSE(previewer.setResolution(1280, 720, 30));  // no device yet
  ASSERT_TRUE(previewer.selectDevice("0x12000003564fef8"));
  EXPECT_FALSE(previewer.setResolution(0, 720, 30));
  EXPECT_FALSE(previewer.setResolution(1280, 0, 30));
  // One pixel is a size: not offered, so the active format is kept.
  EXPECT_TRUE(previewer.setResolution(1, 1, 30));
  EXPECT_TRUE(previewer.setResolution(1280, 720, 1));
  EXPECT_EQ(previewer.fps(), 1);
  EXPECT_TRUE(previewer.setResolution(1280, 720, 0));
  EXPECT_EQ(previewer.fps(), 30);
  EXPECT_EQ(previewer.resolution(), QSize(1280, 720));
  // A size the camera does not offer falls back to the active format.
  EXPECT_TRUE(previewer.setResolution(1000, 500, 30));
  EXPECT_EQ(previewer.resolution(), QSize(1280, 720));
}

// A driver with faults: no height for its active format (nothing to fall
// back to), opens that fail after a number of them, a stream that does not
// start.
class FaultyDriverIo : public avf::V4l2Io {
 public:
  explicit FaultyDriverIo(std::shared_ptr<simvideo::SimVideoKernel> k) : k_(std::move(k)) {}
  bool zero_height = false;
  std::atomic<int> opens_left{-1};  // -1: every open succeeds
  bool fail_stream_on = false;
  int ListDir(const std::string& path, std::vector<std::string>& names) override { return k_->ListDir(path, names); }
  int ReadFile(const std::string& path, std::string& content) override { return k_->ReadFile(path, content); }
  int Open(const std::string& path, int flags) override {
    if (opens_left.load() == 0) return -1;
    if (opens_left.load() > 0) --opens_left;
    return k_->Open(path, flags);
  }
  int Close(int fd) override { return k_->Close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (request == VIDIOC_STREAMON && fail_stream_on) return -1;
    const int rc = k_->Ioctl(fd, request, arg);
    if (request == VIDIOC_G_FMT && rc == 0 && zero_height) static_cast<v4l2_format*>(arg)->fmt.pix.height = 0;
    return rc;
  }
  void* Mmap(size_t length, int fd, off_t offset) override { return k_->Mmap(length, fd, offset); }
  int Munmap(void* address, size_t length) override { return k_->Munmap(address, length); }
  int Poll(int fd, int timeout_ms) override { return k_->Poll(fd, timeout_ms); }
  std::string ShareScope() const override { return k_->ShareScope(); }

 private:
  std::shared_ptr<simvideo::SimVideoKernel> k_;
};

std::shared_ptr<FaultyDriverIo> NoActiveHeight(std::shared_ptr<simvideo::SimVideoKernel> k) {
  auto io = std::make_shared<FaultyDriverIo>(std::move(k));
  io->zero_height = true;
  return io;
}

TEST_F(MacCameraPreviewerTest, NoActiveFormatToFallBackTo) {
  Rureva::MacCameraPreviewer previewer(nullptr, NoActiveHeight(kernel_));
  ASSERT_TRUE(previewer.selectDevice("0x12000003564fef8"));
  EXPECT_FALSE(previewer.setResolution(1000, 500, 30));
  EXPECT_EQ(previewer.resolution(), QSize(-1, -1));
  // A size the camera has is still set.
  EXPECT_TRUE(previewer.setResolution(1280, 720, 30));
  EXPECT_EQ(previewer.resolution(), QSize(1280, 720));
}

// A new selection lets the camera of the previous one go, even when the
// new one names no device.
TEST_F(MacCameraPreviewerTest, SelectingAgainReleasesThePreviousCamera) {
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  ASSERT_TRUE(previewer.selectDevice("0x12000003564fef8"));
  EXPECT_EQ(kernel_->OpenHandles(), 1);
  EXPECT_FALSE(previewer.selectDevice("0x19900003564fef8"));
  EXPECT_EQ(kernel_->OpenHandles(), 0);
}

TEST_F(MacCameraPreviewerTest, UnplugReportsARuntimeError) {
  const crv::testing::LogCapture log;
  Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
  QSignalSpy errors(&previewer, &Rureva::Previewer::previewerError);
  previewer.startCapture(Param(640, 360, 30));
  ASSERT_EQ(previewer.state(), State::Previewing);
  kernel_->Unplug(camera_);
  ASSERT_TRUE(preview_test::WaitFor([&] { return errors.count() > 0; }));
  EXPECT_EQ(errors[0][0].value<PreviewRecordEnums::PreviewError>(), PreviewRecordEnums::PreviewError::SessionError);
  EXPECT_EQ(errors[0][1].toString(), "Runtime camera error");
  EXPECT_TRUE(log.ContainsAt('I', "errorMsg: Runtime camera error")) << log.Text();
  previewer.stopPreview();
  EXPECT_EQ(previewer.state(), State::PreviewClosed);
}

// Each refusal and each step of a start writes its own line, at its level.
TEST_F(MacCameraPreviewerTest, EachStepAndRefusalWritesItsLine) {
  struct Line {
    char level;
    const char* text;
  };
  const auto expect = [](const crv::testing::LogCapture& log, std::initializer_list<Line> lines) {
    // The log file may get a line a moment after it was written.
    for (const Line& l : lines) {
      EXPECT_TRUE(preview_test::WaitFor([&] { return log.ContainsAt(l.level, l.text); }, 5000))
          << l.text << "\n" << log.Text();
    }
  };
  {
    const crv::testing::LogCapture log;
    int64_t n = 0, d = 0;
    Rureva::RealToFraction(-1.0, &n, &d);
    Rureva::AdjustedFrameDuration(Range(1, 30), 0);
    Rureva::MacCameraPreviewer previewer(nullptr, kernel_);
    previewer.setResolution(1280, 720, 30);
    ASSERT_TRUE(previewer.selectDevice("0x12000003564fef8"));
    previewer.setResolution(0, 720, 30);
    previewer.setResolution(1280, 720, 0);
    previewer.setResolution(1000, 500, 30);
    EXPECT_FALSE(previewer.selectDevice("0x19900003564fef8"));
    expect(log, {{'W', "Invalid value for fraction conversion: -1"},
                 {'W', "Invalid fps value: 0, using minFrameDuration"},
                 {'E', "m_videoInput is null"},
                 {'I', "deviceID: 0x12000003564fef8"},
                 {'E', "Invalid resolution: 0x720"},
                 {'E', "Invalid fps value: 0, using default fps 30"},
                 {'W', "setResolution: requested 1000x500 not available, fallback to active format 1280x720"},
                 {'I', "m_videoInput is not null"},
                 {'E', "device is null"}});
  }
  {
    const crv::testing::LogCapture log;
    Rureva::MacCameraPreviewer previewer(nullptr, NoActiveHeight(kernel_));
    previewer.startCapture(Param(1000, 500, 30));
    EXPECT_EQ(previewer.state(), State::Previewing);
    EXPECT_TRUE(previewer.startPreview());
    previewer.stopPreview();
    expect(log, {{'E', "setResolution failed"},
                 {'W', "failed to set resolution, width: 1000, height: 500, fps: 30"},
                 {'I', "startPreview success"},
                 {'I', "state_ == PreviewRecordEnums::PreviewState::Previewing"}});
  }
  {
    const crv::testing::LogCapture log;
    Rureva::MacCameraPreviewer previewer(nullptr, std::make_shared<simvideo::SimVideoKernel>());
    EXPECT_FALSE(previewer.startPreview());
    expect(log, {{'E', "device is null"}, {'E', "selectDevice failed"}});
  }
  {
    // Listed (one open), then not opened again.
    const crv::testing::LogCapture log;
    auto io = std::make_shared<FaultyDriverIo>(kernel_);
    io->opens_left = 1;
    Rureva::MacCameraPreviewer previewer(nullptr, io);
    previewer.startCapture(Param(1280, 720, 30));
    EXPECT_EQ(previewer.state(), State::PreviewNull);
    expect(log, {{'E', "failed to select preview device: 0x12000003564fef8"}});
  }
  {
    const crv::testing::LogCapture log;
    auto io = std::make_shared<FaultyDriverIo>(kernel_);
    io->fail_stream_on = true;
    Rureva::MacCameraPreviewer previewer(nullptr, io);
    previewer.startCapture(Param(1280, 720, 30));
    EXPECT_NE(previewer.state(), State::Previewing);
    expect(log, {{'E', "failed to start preview"}});
  }
  {
    // A size the camera lists without any frame rate.
    const crv::testing::LogCapture log;
    auto kernel = std::make_shared<simvideo::SimVideoKernel>();
    simvideo::CameraNodeConfig camera;
    camera.formats = sim::VeyraCaptureFormats();
    for (auto& f : camera.formats) {
      if (f.width == 1280 && f.height == 720) f.intervals.clear();
    }
    kernel->AddCamera(camera);
    Rureva::MacCameraPreviewer previewer(nullptr, kernel);
    ASSERT_TRUE(previewer.selectDevice(""));
    previewer.setResolution(1280, 720, 30);
    expect(log, {{'E', "selected_range is null"}});
  }
}

// A restart after an error works on the device thread; a stop while the
// camera does not answer supersedes it, and a start once the camera answers
// again gets the device (the superseded restart never holds it) and streams.
TEST(MacCameraPreviewerStallTest, AStopSupersedesARestartUnderWay) {
  preview_test::EnsureApp();
  simtest::SimHostProcess host;
  ASSERT_TRUE(host.Start(VEYRA_SIMULATOR_PROGRAM, {"--camera", "4c04", "--all-formats"}));
  auto kernel = std::make_shared<simtest::CountingKernel>(std::make_shared<sim::RemoteKernel>(host.path(), 2000));
  auto io = avf::MakeSimulatedV4l2Io(kernel);
  const auto devices = avf::ListCaptureDevices(*io);
  ASSERT_EQ(devices.size(), 1u);
  Rureva::PreviewerParam param;
  param.device_id = QByteArray::fromStdString(devices[0].unique_id);
  param.width = 640;
  param.height = 360;
  param.fps = 30;
  {
    Rureva::MacCameraPreviewer previewer(nullptr, io);
    QSignalSpy restarts(&previewer, &Rureva::MacCameraPreviewer::restartFinished);
    std::atomic<int> frames{0};
    QObject::connect(&previewer, &Rureva::Previewer::updateVideoFrame, &previewer, [&] { ++frames; },
                     Qt::DirectConnection);
    previewer.startCapture(param);
    ASSERT_EQ(previewer.state(), State::Previewing);
    ASSERT_TRUE(preview_test::WaitFor([&] { return frames >= 2; }));

    host.Pause();
    previewer.restartCaptureAsync(param);
    EXPECT_EQ(previewer.state(), State::PreviewClosed);
    // Back here while the device thread waits on the camera.
    ASSERT_TRUE(preview_test::WaitFor([&] { return kernel->Ended() < kernel->Begun(); }));
    previewer.stopCapture();
    EXPECT_EQ(previewer.state(), State::PreviewClosed);
    host.Resume();

    previewer.startCapture(param);
    ASSERT_EQ(previewer.state(), State::Previewing) << "the device was still held";
    const int before = frames;
    ASSERT_TRUE(preview_test::WaitFor([&] { return frames >= before + 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(restarts.count(), 0) << "a superseded restart was adopted";
    EXPECT_EQ(previewer.state(), State::Previewing);
    previewer.stopCapture();
  }
}

}  // namespace
