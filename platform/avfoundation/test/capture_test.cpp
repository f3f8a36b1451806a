#include "avfoundation/capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "corevideo/corevideo.h"
#include "libyuv/convert.h"
#include "sim/sim_camera.h"
#include "sim/sim_client.h"
#include "sim/sim_host.h"
#include "sim/sim_kernel.h"
#include "sim/sim_video.h"
#include "sim_video.h"

namespace {

struct FrameSink {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<avf::VideoSamplePtr> frames;
  int errors = 0;
  int last_error = 0;

  avf::V4l2Capture::FrameHandler OnFrame() {
    return [this](const avf::VideoSamplePtr& s) {
      std::lock_guard<std::mutex> lock(mutex);
      frames.push_back(s);
      cv.notify_all();
    };
  }
  avf::V4l2Capture::ErrorHandler OnError() {
    return [this](int e) {
      std::lock_guard<std::mutex> lock(mutex);
      ++errors;
      last_error = e;
      cv.notify_all();
    };
  }
  bool WaitFrames(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return frames.size() >= n; });
  }
  bool WaitError() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return errors > 0; });
  }
};

cv::Mat LumaOf(corevideo::PixelBuffer* b) {
  return cv::Mat(int(b->Height()), int(b->Width()), CV_8UC1, b->BaseAddressOfPlane(0), b->BytesPerRowOfPlane(0));
}

// Independent reference: the scene rendered directly, converted by OpenCV.
// The luma of the scene as every frame leaves the capture: BT.601 video
// range, whatever the camera sent (YUYV or full-range JPEG).
cv::Mat ExpectedLuma(const simvideo::Pose& pose, int w, int h, uint32_t seq) {
  cv::Mat bgra(h, w, CV_8UC4);
  simvideo::RenderScene(pose, w, h, seq, bgra.data, bgra.step);
  cv::Mat bgr, i420;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  return i420.rowRange(0, h).clone();
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = std::make_shared<simvideo::SimVideoKernel>();
    camera_ = kernel_->AddCamera(simvideo::CameraNodeConfig());
  }
  std::shared_ptr<simvideo::SimVideoKernel> kernel_;
  int camera_ = 0;
};

TEST_F(CaptureTest, ListsCaptureNodesOnlyWithTheCameraLayersIds) {
  simvideo::CameraNodeConfig second;
  second.name = "Veyra 2C";
  second.busnum = 3;
  second.devpath = "1.4";
  kernel_->AddCamera(second);
  simvideo::CameraNodeConfig third;
  third.vendor_id = "2e1a";
  third.product_id = "4c05";
  third.busnum = 2;
  third.devpath = "2.10.3";
  kernel_->AddCamera(third);
  simvideo::CameraNodeConfig deep;
  deep.busnum = 33;
  deep.devpath = "10.11.12.13.14.15";
  kernel_->AddCamera(deep);
  const auto devices = avf::ListCaptureDevices(*kernel_);
  ASSERT_EQ(devices.size(), 4u);  // the metadata nodes are left out
  EXPECT_EQ(devices[0].node, "/dev/video0");
  EXPECT_EQ(devices[0].localized_name, "Veyra 2");
  EXPECT_EQ(devices[0].model_id, "3564:fef8");
  EXPECT_EQ(devices[1].node, "/dev/video2");
  // Location (bus, then a nibble per port), vendor id, product id.
  const char* const ids[] = {"0x12000003564fef8", "0x31400003564fef8", "0x22a30002e1a4c05", "0x21abcdef3564fef8"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(devices[i].unique_id, ids[i]) << i;
  EXPECT_EQ(kernel_->OpenHandles(), 0);
  kernel_->Unplug(0);
  const auto after = avf::ListCaptureDevices(*kernel_);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].localized_name, "Veyra 2C");
  EXPECT_EQ(after[0].unique_id, ids[1]);
}

TEST_F(CaptureTest, EnumeratesFormatsAndIntervals) {
  avf::V4l2Capture capture(kernel_);
  ASSERT_TRUE(capture.Open("/dev/video0"));
  const auto formats = capture.Formats();
  const auto expected = sim::VeyraCaptureFormats();
  ASSERT_EQ(formats.size(), expected.size());
  // The driver lists all sizes of one pixel format before the next format.
  for (const auto& want : expected) {
    bool found = false;
    for (const auto& got : formats) {
      if (got.fourcc != want.fourcc || uint32_t(got.width) != want.width || uint32_t(got.height) != want.height)
        continue;
      found = true;
      ASSERT_EQ(got.intervals.size(), want.intervals.size());
      for (size_t i = 0; i < got.intervals.size(); ++i) {
        EXPECT_EQ(got.intervals[i].numerator, want.intervals[i].first);
        EXPECT_EQ(got.intervals[i].denominator, want.intervals[i].second);
      }
    }
    EXPECT_TRUE(found) << want.width << "x" << want.height;
  }
  capture.Close();
  EXPECT_EQ(kernel_->OpenHandles(), 0);
}

struct StreamCase {
  uint32_t fourcc;
  int width, height, fps;
};

// A simulator host program serving a camera that announces every capture
// format; VEYRA_SIMULATOR names its socket while it runs.
class SimulatorProcess {
 public:
  SimulatorProcess() {
    char tmpl[] = "/tmp/veyra-avf-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    chmod(dir_.c_str(), 0700);
    path_ = dir_ + "/sim.sock";
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(VEYRA_SIMULATOR_PROGRAM, "veyra-simulator", "--socket", path_.c_str(), "--all-formats",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char ch;
    while (pid_ > 0 && read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    close(out[0]);
    ready_ = line == "ready " + path_;
  }
  ~SimulatorProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  bool ready() const { return ready_; }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

void ExpectOrderedConvertedFrames(const std::shared_ptr<avf::V4l2Io>& io, const StreamCase& c) {
  avf::V4l2Capture capture(io);
  ASSERT_TRUE(capture.Open("/dev/video0"));
  ASSERT_TRUE(capture.SetFormat(c.fourcc, c.width, c.height, {1, uint32_t(c.fps)}));
  EXPECT_EQ(capture.interval().denominator, uint32_t(c.fps));
  FrameSink sink;
  ASSERT_TRUE(capture.Start("test.capture", sink.OnFrame(), sink.OnError()));
  ASSERT_TRUE(sink.WaitFrames(4));
  capture.Stop();
  std::vector<avf::VideoSamplePtr> frames;
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    frames = sink.frames;
  }
  uint32_t previous = 0;
  int64_t previous_pts = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    corevideo::PixelBuffer* b = frames[i]->buffer();
    ASSERT_EQ(b->PixelFormatType(), corevideo::fmt::k420BiPlanarVideo);
    ASSERT_EQ(int(b->Width()), c.width);
    ASSERT_EQ(int(b->Height()), c.height);
    uint32_t marker = 0;
    ASSERT_TRUE(simvideo::ReadFrameMarker(static_cast<uint8_t*>(b->BaseAddressOfPlane(0)),
                                          b->BytesPerRowOfPlane(0), c.width, c.height, &marker));
    EXPECT_EQ(marker, frames[i]->sequence());
    if (i > 0) {
      EXPECT_GT(marker, previous);
      EXPECT_GT(frames[i]->pts_us(), previous_pts);
    }
    previous = marker;
    previous_pts = frames[i]->pts_us();
  }
  // The picture itself: compare the luma of the last frame with the scene.
  const auto& last = frames.back();
  cv::Mat expected = ExpectedLuma(simvideo::Pose(), c.width, c.height, last->sequence());
  cv::Mat diff;
  cv::absdiff(LumaOf(last->buffer()), expected, diff);
  EXPECT_LT(cv::mean(diff)[0], c.fourcc == avf::kFourCCMJPG ? 4.0 : 2.0);
  const auto stats = capture.Stats();
  EXPECT_EQ(stats.delivered, frames.size());
  EXPECT_EQ(stats.convert_failed, 0u);
}


class CaptureStreamTest : public CaptureTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CaptureStreamTest, DeliversConvertedFramesInOrder) { ExpectOrderedConvertedFrames(kernel_, GetParam()); }

// The same capture code against a camera living in another process.
class HostCaptureStreamTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  static void SetUpTestSuite() { host_ = new SimulatorProcess(); }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  static SimulatorProcess* host_;
};
SimulatorProcess* HostCaptureStreamTest::host_ = nullptr;

TEST_P(HostCaptureStreamTest, DeliversConvertedFramesInOrder) {
  ASSERT_TRUE(host_->ready());
  setenv("VEYRA_SIMULATOR", host_->path().c_str(), 1);
  const auto io = avf::DefaultV4l2Io();
  unsetenv("VEYRA_SIMULATOR");
  const auto devices = avf::ListCaptureDevices(*io);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].unique_id, "0x12000002e1a4c04");
  EXPECT_EQ(devices[0].model_id, "2e1a:4c04");
  ExpectOrderedConvertedFrames(io, GetParam());
}

// Every resolution class the camera offers, landscape and portrait, at
// several of its frame rates, in both pixel formats.
const StreamCase kStreamCases[] = {
    {avf::kFourCCMJPG, 3840, 2160, 30}, {avf::kFourCCMJPG, 1920, 1080, 30}, {avf::kFourCCMJPG, 1280, 720, 60},
    {avf::kFourCCMJPG, 640, 360, 25},   {avf::kFourCCMJPG, 2176, 3840, 24}, {avf::kFourCCMJPG, 1088, 1920, 50},
    {avf::kFourCCMJPG, 736, 1280, 24},  {avf::kFourCCYUYV, 1280, 720, 30},  {avf::kFourCCYUYV, 640, 360, 24},
};
INSTANTIATE_TEST_SUITE_P(Formats, CaptureStreamTest, ::testing::ValuesIn(kStreamCases));
INSTANTIATE_TEST_SUITE_P(Formats, HostCaptureStreamTest, ::testing::ValuesIn(kStreamCases));

TEST_F(CaptureTest, RefusesSizesTheCameraDoesNotOffer) {
  avf::V4l2Capture capture(kernel_);
  ASSERT_TRUE(capture.Open("/dev/video0"));
  EXPECT_FALSE(capture.SetFormat(avf::kFourCCYUYV, 1920, 1080, {1, 30}));
  EXPECT_FALSE(avf::V4l2Capture(kernel_).Open("/dev/video9"));
}

// Points the camera's gimbal (degrees) and zoom (100 = widest) through its
// own controls, and lets the gimbal get there.
void AimCamera(sim::SimCamera& camera, double pan_deg, double tilt_deg, int zoom) {
  const uint8_t terminal = camera.UnitId(sim::Unit::kTerminal);
  const int32_t pan = int32_t(pan_deg * 3600), tilt = int32_t(tilt_deg * 3600);
  uint8_t pan_tilt[8];
  for (int i = 0; i < 4; ++i) {
    pan_tilt[i] = uint8_t(uint32_t(pan) >> (8 * i));
    pan_tilt[4 + i] = uint8_t(uint32_t(tilt) >> (8 * i));
  }
  uint8_t zoom_bytes[2] = {uint8_t(zoom & 0xFF), uint8_t(zoom >> 8)};
  uint16_t done = 0;
  ASSERT_EQ(camera.ControlRequest(sim::kSetCur, terminal, 0x0D, pan_tilt, 8, &done), 0);
  ASSERT_EQ(camera.ControlRequest(sim::kSetCur, terminal, 0x0B, zoom_bytes, 2, &done), 0);
  camera.AdvanceTime(10000);
}

avf::VideoSamplePtr OneFrame(const std::shared_ptr<avf::V4l2Io>& io, uint32_t fourcc, int w, int h) {
  avf::V4l2Capture capture(io);
  if (!capture.Open("/dev/video0") || !capture.SetFormat(fourcc, w, h, {1, 30})) return nullptr;
  FrameSink sink;
  if (!capture.Start("test.capture", sink.OnFrame(), sink.OnError()) || !sink.WaitFrames(1)) return nullptr;
  capture.Stop();
  std::lock_guard<std::mutex> lock(sink.mutex);
  return sink.frames.front();
}

TEST_F(CaptureTest, PictureFollowsTheGimbalAndZoom) {
  auto camera = kernel_->Camera(camera_);
  AimCamera(*camera, 40, -10, 200);
  const sim::Pose pose = sim::PoseOf(*camera);
  EXPECT_DOUBLE_EQ(pose.pan_deg, 40);
  EXPECT_DOUBLE_EQ(pose.tilt_deg, -10);
  EXPECT_DOUBLE_EQ(pose.zoom, 2);
  const auto frame = OneFrame(kernel_, avf::kFourCCYUYV, 640, 360);
  ASSERT_TRUE(frame);
  cv::Mat diff_posed, diff_straight;
  cv::absdiff(LumaOf(frame->buffer()), ExpectedLuma(pose, 640, 360, frame->sequence()), diff_posed);
  cv::absdiff(LumaOf(frame->buffer()), ExpectedLuma(simvideo::Pose(), 640, 360, frame->sequence()),
              diff_straight);
  EXPECT_LT(cv::mean(diff_posed)[0], 2.0);
  EXPECT_GT(cv::mean(diff_straight)[0], 10.0);
}

// Panning right moves the scene left in the picture, tilting up moves it
// down, by the focal length times the angle's tangent (a pinhole lens of 67.3
// degrees across at zoom 1).
TEST_F(CaptureTest, GimbalMoveShiftsThePictureTheOtherWay) {
  auto camera = kernel_->Camera(camera_);
  AimCamera(*camera, 0, 0, 100);
  const auto before = OneFrame(kernel_, avf::kFourCCYUYV, 640, 360);
  AimCamera(*camera, 5, 3, 100);
  const auto after = OneFrame(kernel_, avf::kFourCCYUYV, 640, 360);
  ASSERT_TRUE(before && after);
  // Leave out the frame-number blocks along the top.
  const cv::Rect body(0, 32, 640, 328);
  cv::Mat a, b;
  LumaOf(before->buffer())(body).convertTo(a, CV_64F);
  LumaOf(after->buffer())(body).convertTo(b, CV_64F);
  const cv::Point2d shift = cv::phaseCorrelate(a, b);
  const double focal = 320.0 / std::tan(67.3 / 2 * CV_PI / 180);
  EXPECT_NEAR(shift.x, -focal * std::tan(5 * CV_PI / 180), 3.0);
  EXPECT_NEAR(shift.y, focal * std::tan(3 * CV_PI / 180), 3.0);
}

TEST_F(CaptureTest, UnplugEndsStreamingWithAnError) {
  avf::V4l2Capture capture(kernel_);
  ASSERT_TRUE(capture.Open("/dev/video0"));
  ASSERT_TRUE(capture.SetFormat(avf::kFourCCYUYV, 640, 360, {1, 30}));
  FrameSink sink;
  ASSERT_TRUE(capture.Start("test.capture", sink.OnFrame(), sink.OnError()));
  ASSERT_TRUE(sink.WaitFrames(1));
  kernel_->Unplug(camera_);
  ASSERT_TRUE(sink.WaitError());
  EXPECT_EQ(sink.last_error, -ENODEV);
  capture.Close();
  EXPECT_EQ(kernel_->OpenHandles(), 0);
}

TEST_F(CaptureTest, StalledCameraDeliversNothingUntilItResumes) {
  const int fd = kernel_->Open("/dev/video0", 0);
  ASSERT_GE(fd, 0);
  v4l2_requestbuffers req{};
  req.count = 2;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  ASSERT_EQ(kernel_->Ioctl(fd, VIDIOC_REQBUFS, &req), 0);
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    ASSERT_EQ(kernel_->Ioctl(fd, VIDIOC_QBUF, &b), 0);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(kernel_->Ioctl(fd, VIDIOC_STREAMON, &type), 0);
  kernel_->SetStalled(camera_, true);
  EXPECT_EQ(kernel_->Poll(fd, 50), 0);
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  EXPECT_EQ(kernel_->Ioctl(fd, VIDIOC_DQBUF, &b), -EAGAIN);
  kernel_->SetStalled(camera_, false);
  EXPECT_EQ(kernel_->Poll(fd, 10000), 1);
  EXPECT_EQ(kernel_->Ioctl(fd, VIDIOC_DQBUF, &b), 0);
  EXPECT_GT(b.bytesused, 0u);
  EXPECT_EQ(kernel_->Close(fd), 0);
}

TEST_F(CaptureTest, RestartsAfterStopOnTheSameHandle) {
  avf::V4l2Capture capture(kernel_);
  ASSERT_TRUE(capture.Open("/dev/video0"));
  ASSERT_TRUE(capture.SetFormat(avf::kFourCCYUYV, 640, 360, {1, 30}));
  for (int round = 0; round < 2; ++round) {
    FrameSink sink;
    ASSERT_TRUE(capture.Start("test.capture", sink.OnFrame(), sink.OnError()));
    ASSERT_TRUE(sink.WaitFrames(2));
    capture.Stop();
    // A new format between the runs is accepted once streaming stopped.
    ASSERT_TRUE(capture.SetFormat(avf::kFourCCMJPG, 1280, 720, {1, 30}));
  }
}

struct ConvertCase {
  const char* name;
  uint32_t fourcc;
  size_t size;
  bool corrupt;
};

TEST(ConvertToNv12, RejectsShortOrUndecodableData) {
  corevideo::PixelBuffer* out = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(64, 32, corevideo::fmt::k420BiPlanarVideo, nullptr, &out), 0);
  std::vector<uint8_t> data(64 * 32 * 2, 0x80);
  const ConvertCase cases[] = {
      {"short YUYV", avf::kFourCCYUYV, 64 * 32 * 2 - 1, false},
      {"garbage MJPEG", avf::kFourCCMJPG, data.size(), true},
      {"unknown format", avf::V4l2FourCC('R', 'G', 'B', '3'), data.size(), false},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(avf::ConvertToNv12(c.fourcc, data.data(), c.size, 64, 32, out)) << c.name;
  }
  EXPECT_TRUE(avf::ConvertToNv12(avf::kFourCCYUYV, data.data(), data.size(), 64, 32, out));
  // Size mismatch between the frame and the buffer.
  EXPECT_FALSE(avf::ConvertToNv12(avf::kFourCCYUYV, data.data(), data.size(), 32, 32, out));
  out->Release();
}

// A JPEG frame's samples (full range) leave the capture in video range,
// each rounded to its nearest level: luma 16 + 219 v / 255, chroma
// 128 + 224 (v - 128) / 255, against the frame as libyuv decodes it. Noise
// gives every level; the width leaves rows of no whole sixteen bytes.
TEST(ConvertToNv12, JpegSamplesComeToVideoRangeRoundedToNearest) {
  for (const cv::Size size : {cv::Size(198, 118), cv::Size(1920, 1080), cv::Size(2, 2)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    cv::Mat noise(size, CV_8UC3);
    cv::RNG(size.width).fill(noise, cv::RNG::UNIFORM, 0, 256);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", noise, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100}));
    const int w = size.width, h = size.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y(size_t(w) * h), uv(size_t(cw) * 2 * ch);
    ASSERT_EQ(libyuv::MJPGToNV12(jpeg.data(), jpeg.size(), y.data(), w, uv.data(), cw * 2, w, h, w, h), 0);
    corevideo::PixelBuffer* out = nullptr;
    ASSERT_EQ(corevideo::PixelBuffer::Create(size_t(w), size_t(h), corevideo::fmt::k420BiPlanarVideo, nullptr, &out), 0);
    ASSERT_TRUE(avf::ConvertToNv12(avf::kFourCCMJPG, jpeg.data(), jpeg.size(), w, h, out));
    std::set<int> levels;
    int wrong = 0;
    for (int row = 0; row < h; ++row) {
      const auto* got = static_cast<const uint8_t*>(out->BaseAddressOfPlane(0)) + size_t(row) * out->BytesPerRowOfPlane(0);
      for (int x = 0; x < w; ++x) {
        const uint8_t v = y[size_t(row) * w + x];
        levels.insert(v);
        wrong += got[x] != std::lround(16.0 + 219.0 * v / 255.0);
      }
    }
    for (int row = 0; row < ch; ++row) {
      const auto* got = static_cast<const uint8_t*>(out->BaseAddressOfPlane(1)) + size_t(row) * out->BytesPerRowOfPlane(1);
      for (int x = 0; x < cw * 2; ++x) {
        const uint8_t v = uv[size_t(row) * cw * 2 + x];
        wrong += got[x] != std::lround(128.0 + 224.0 * (v - 128.0) / 255.0);
      }
    }
    EXPECT_EQ(wrong, 0);
    if (w > 100) EXPECT_EQ(levels.size(), 256u) << "the noise should give every luma level";
    out->Release();
  }
}

// A colour chart (the 24 patches of the common checker, 8-bit sRGB, in
// rows of six), 32 pixels a patch.
cv::Mat ColourChart() {
  static const int kPatches[24][3] = {
      {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
      {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
      {56, 61, 150},   {70, 148, 73},   {175, 54, 60},   {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
      {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52}};
  cv::Mat chart(128, 192, CV_8UC3);
  for (int i = 0; i < 24; ++i) {
    const auto& rgb = kPatches[i];
    chart(cv::Rect(i % 6 * 32, i / 6 * 32, 32, 32)).setTo(cv::Scalar(rgb[2], rgb[1], rgb[0]));
  }
  return chart;
}

std::vector<uint8_t> ChartFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// The camera's frame kinds, made by ffmpeg from a colour chart: YUYV
// (BT.601, video range) and MJPEG (JFIF: BT.601, full range) with 4:2:0 and
// 4:2:2 chroma. The NV12
// the capture makes of either, read back by OpenCV as BT.601 video range
// (what the capture promises its frames are), gives the chart's colours.
TEST(ConvertToNv12, BothCameraFormatsGiveTheChartsColoursInBt601VideoRange) {
  char folder[] = "/tmp/nv12-chart-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const cv::Mat chart = ColourChart();
  {
    FILE* raw = std::fopen((dir + "/chart.bgr").c_str(), "wb");
    ASSERT_NE(raw, nullptr);
    std::fwrite(chart.data, 1, chart.total() * chart.elemSize(), raw);
    std::fclose(raw);
  }
  const std::string input = "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 192x128 -i " + dir + "/chart.bgr ";
  ASSERT_EQ(std::system((input + "-f rawvideo -pix_fmt yuyv422 " + dir + "/chart.yuyv").c_str()), 0);
  ASSERT_EQ(std::system((input + "-c:v mjpeg -pix_fmt yuvj420p -q:v 1 -f image2 " + dir + "/chart.jpg").c_str()), 0);
  // Many cameras send their JPEG frames with 4:2:2 chroma.
  ASSERT_EQ(std::system((input + "-c:v mjpeg -pix_fmt yuvj422p -q:v 1 -f image2 " + dir + "/chart422.jpg").c_str()),
            0);
  struct Case {
    const char* name;
    uint32_t fourcc;
    std::string file;
  } cases[] = {{"YUYV", avf::kFourCCYUYV, dir + "/chart.yuyv"},
               {"MJPEG", avf::kFourCCMJPG, dir + "/chart.jpg"},
               {"MJPEG 4:2:2", avf::kFourCCMJPG, dir + "/chart422.jpg"}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = ChartFileBytes(c.file);
    ASSERT_FALSE(data.empty()) << c.name;
    corevideo::PixelBuffer* out = nullptr;
    ASSERT_EQ(corevideo::PixelBuffer::Create(192, 128, corevideo::fmt::k420BiPlanarVideo, nullptr, &out), 0);
    ASSERT_TRUE(avf::ConvertToNv12(c.fourcc, data.data(), data.size(), 192, 128, out)) << c.name;
    const cv::Mat luma(128, 192, CV_8UC1, out->BaseAddressOfPlane(0), out->BytesPerRowOfPlane(0));
    const cv::Mat chroma(64, 96, CV_8UC2, out->BaseAddressOfPlane(1), out->BytesPerRowOfPlane(1));
    cv::Mat bgr;
    cv::cvtColorTwoPlane(luma, chroma, bgr, cv::COLOR_YUV2BGR_NV12);
    for (int i = 0; i < 24; ++i) {
      const cv::Rect centre(i % 6 * 32 + 8, i / 6 * 32 + 8, 16, 16);
      const cv::Scalar got = cv::mean(bgr(centre)), want = cv::mean(chart(centre));
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got[k], want[k], 4.0) << c.name << " patch " << i << " channel " << "BGR"[k];
      }
    }
    out->Release();
  }
  std::system(("rm -rf " + dir).c_str());
}

// In-process: the capture layer streams from the very camera whose controls
// the test drives through the same simulator kernel.
TEST(SimulatedBackend, InProcessKernelIsTheControlledCamera) {
  auto bus = std::make_shared<sim::SimBus>();
  auto camera = std::make_shared<sim::SimCamera>();
  bus->Attach(camera);
  auto kernel = std::make_shared<sim::SimKernel>(bus);
  avf::UseSimulatedKernel(kernel);
  setenv("VEYRA_SIMULATOR", "in-process", 1);
  const auto io = avf::DefaultV4l2Io();
  EXPECT_EQ(avf::DefaultV4l2Io(), io);
  unsetenv("VEYRA_SIMULATOR");
  avf::UseSimulatedKernel(nullptr);
  AimCamera(*camera, -30, 20, 150);
  // The format list is the camera's own.
  avf::V4l2Capture capture(io);
  ASSERT_TRUE(capture.Open("/dev/video0"));
  ASSERT_EQ(capture.Formats().size(), camera->FrameSizes().size());
  capture.Close();
  const auto frame = OneFrame(io, avf::kFourCCMJPG, 1280, 720);
  ASSERT_TRUE(frame);
  cv::Mat diff;
  cv::absdiff(LumaOf(frame->buffer()), ExpectedLuma(sim::PoseOf(*camera), 1280, 720, frame->sequence()),
              diff);
  EXPECT_LT(cv::mean(diff)[0], 4.0);
  EXPECT_EQ(kernel->OpenHandles(), 0);
}

// Through the host socket, an unplug while streaming ends capture with the
// same error as the kernel's.
TEST(SimulatedBackend, UnplugOverTheSocketEndsCapture) {
  auto bus = std::make_shared<sim::SimBus>();
  auto camera = std::make_shared<sim::SimCamera>();
  bus->Attach(camera);
  auto kernel = std::make_shared<sim::SimKernel>(bus);
  char tmpl[] = "/tmp/veyra-avfu-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  const std::string path = dir + "/sim.sock";
  {
    sim::SimHost host(kernel);
    std::string error;
    ASSERT_TRUE(host.Start(path, &error)) << error;
    auto io = avf::MakeSimulatedV4l2Io(std::make_shared<sim::RemoteKernel>(path));
    avf::V4l2Capture capture(io);
    ASSERT_TRUE(capture.Open("/dev/video0"));
    ASSERT_TRUE(capture.SetFormat(avf::kFourCCMJPG, 1280, 720, {1, 30}));
    FrameSink sink;
    ASSERT_TRUE(capture.Start("test.capture", sink.OnFrame(), sink.OnError()));
    ASSERT_TRUE(sink.WaitFrames(2));
    camera->Unplug();
    ASSERT_TRUE(sink.WaitError());
    EXPECT_EQ(sink.last_error, -ENODEV);
    capture.Close();
    host.Stop();
    EXPECT_EQ(kernel->OpenHandles(), 0);
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
}

// The machine's own kernel behind the same seam: errors come back as
// negative errno values, and a node that is no video device is refused.
TEST(RealBackend, ReportsKernelErrorsAndRefusesNonVideoNodes) {
  const auto io = avf::RealV4l2Io();
  EXPECT_EQ(io->Open("/dev/veyra-no-such-node", O_RDWR), -ENOENT);
  for (const auto& d : avf::ListCaptureDevices(*io)) EXPECT_EQ(d.node.rfind("/dev/video", 0), 0u);
  const int fd = io->Open("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  v4l2_capability cap{};
  EXPECT_EQ(io->Ioctl(fd, VIDIOC_QUERYCAP, &cap), -ENOTTY);
  EXPECT_EQ(io->Close(fd), 0);
  avf::V4l2Capture capture(io);
  ASSERT_TRUE(capture.Open("/dev/null"));
  EXPECT_TRUE(capture.Formats().empty());
  EXPECT_FALSE(capture.SetFormat(avf::kFourCCYUYV, 640, 360, {1, 30}));
  FrameSink sink;
  EXPECT_FALSE(capture.Start("test.capture", sink.OnFrame(), sink.OnError()));
  capture.Close();
}

// Streaming and controls share the node: a stalled camera still answers
// controls, and an unplugged one fails both.
TEST_F(CaptureTest, StreamingNodeAlsoAnswersControls) {
  avf::V4l2Capture capture(kernel_);
  ASSERT_TRUE(capture.Open("/dev/video0"));
  ASSERT_TRUE(capture.SetFormat(avf::kFourCCYUYV, 640, 360, {1, 30}));
  FrameSink sink;
  ASSERT_TRUE(capture.Start("test.capture", sink.OnFrame(), sink.OnError()));
  ASSERT_TRUE(sink.WaitFrames(1));
  const int fd = kernel_->Open("/dev/video0", 0);
  ASSERT_GE(fd, 0);
  v4l2_control zoom{};
  zoom.id = V4L2_CID_ZOOM_ABSOLUTE;
  zoom.value = 300;
  EXPECT_EQ(kernel_->Ioctl(fd, VIDIOC_S_CTRL, &zoom), 0);
  EXPECT_DOUBLE_EQ(sim::PoseOf(*kernel_->Camera(camera_)).zoom, 3.0);
  // A second opener cannot take the buffers of the streaming one.
  v4l2_requestbuffers req{};
  req.count = 2;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  EXPECT_EQ(kernel_->Ioctl(fd, VIDIOC_REQBUFS, &req), -EBUSY);
  kernel_->Unplug(camera_);
  EXPECT_EQ(kernel_->Ioctl(fd, VIDIOC_G_CTRL, &zoom), -ENODEV);
  ASSERT_TRUE(sink.WaitError());
  EXPECT_EQ(sink.last_error, -ENODEV);
  EXPECT_EQ(kernel_->Close(fd), 0);
  capture.Close();
  EXPECT_EQ(kernel_->OpenHandles(), 0);
}

// Two captures of one camera, as two processes would have them: the second
// finds the camera streaming and reads the first one's frames, the same
// pictures; when the first stops, the second takes the camera over and its
// frames come from the camera again.
TEST_F(CaptureTest, SecondCaptureSharesTheFirstsFramesAndTakesOver) {
  char root[] = "/tmp/veyra-share-XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  // The share's socket goes to a runtime folder of this test's own; the
  // process's own one comes back afterwards, as the sound tests that follow
  // find their server through it.
  struct RuntimeFolder {
    explicit RuntimeFolder(const char* dir) {
      if (const char* old = getenv("XDG_RUNTIME_DIR")) saved = old, had = true;
      setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    ~RuntimeFolder() { had ? (void)setenv("XDG_RUNTIME_DIR", saved.c_str(), 1) : (void)unsetenv("XDG_RUNTIME_DIR"); }
    std::string saved;
    bool had = false;
  } runtime_folder(root);
  AimCamera(*kernel_->Camera(camera_), 10, -5, 100);
  avf::V4l2Capture first(kernel_);
  avf::V4l2Capture second(kernel_);
  ASSERT_TRUE(first.Open("/dev/video0"));
  ASSERT_TRUE(second.Open("/dev/video0"));
  ASSERT_TRUE(first.SetFormat(avf::kFourCCYUYV, 640, 360, {1, 30}));
  ASSERT_TRUE(second.SetFormat(avf::kFourCCYUYV, 640, 360, {1, 30}));
  FrameSink first_sink, second_sink;
  ASSERT_TRUE(first.Start("test.first", first_sink.OnFrame(), first_sink.OnError()));
  ASSERT_TRUE(second.Start("test.second", second_sink.OnFrame(), second_sink.OnError()));
  EXPECT_FALSE(first.Shared());
  EXPECT_TRUE(second.Shared());
  ASSERT_TRUE(second_sink.WaitFrames(5));
  ASSERT_TRUE(first_sink.WaitFrames(5));
  {
    std::lock_guard<std::mutex> lock(second_sink.mutex);
    const avf::VideoSamplePtr& shared = second_sink.frames.back();
    ASSERT_EQ(shared->buffer()->Width(), 640u);
    ASSERT_EQ(shared->buffer()->Height(), 360u);
    // The scene the camera rendered for that frame, converted by OpenCV.
    cv::Mat diff;
    cv::absdiff(LumaOf(shared->buffer()),
                ExpectedLuma(sim::PoseOf(*kernel_->Camera(camera_)), 640, 360, shared->sequence()), diff);
    EXPECT_LT(cv::mean(diff)[0], 4.0);
  }
  EXPECT_EQ(first_sink.errors, 0);

  first.Stop();
  size_t before = 0;
  {
    std::lock_guard<std::mutex> lock(second_sink.mutex);
    before = second_sink.frames.size();
  }
  ASSERT_TRUE(second_sink.WaitFrames(before + 5));
  EXPECT_FALSE(second.Shared());
  EXPECT_TRUE(avf::CaptureHeldByThisProcess("/dev/video0"));
  EXPECT_EQ(second_sink.errors, 0);
  // And the other way round: the first now reads the second's frames.
  ASSERT_TRUE(first.Start("test.first", first_sink.OnFrame(), first_sink.OnError()));
  EXPECT_TRUE(first.Shared());
  {
    std::lock_guard<std::mutex> lock(first_sink.mutex);
    before = first_sink.frames.size();
  }
  ASSERT_TRUE(first_sink.WaitFrames(before + 5));
  // An unplug ends both: the one that streams meets the device's error, the
  // reader fails taking the camera over.
  kernel_->Unplug(camera_);
  ASSERT_TRUE(second_sink.WaitError());
  ASSERT_TRUE(first_sink.WaitError());
  EXPECT_EQ(second_sink.last_error, -ENODEV);
  EXPECT_EQ(first_sink.last_error, -ENODEV);
  first.Close();
  second.Close();
  EXPECT_EQ(kernel_->OpenHandles(), 0);
  std::system((std::string("rm -rf ") + root).c_str());
}

}  // namespace
