#include "avfoundation/capture.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "corevideo/corevideo.h"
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
cv::Mat ExpectedLuma(const simvideo::Pose& pose, int w, int h, uint32_t seq, bool full_range) {
  cv::Mat bgra(h, w, CV_8UC4);
  simvideo::RenderScene(pose, w, h, seq, bgra.data, bgra.step);
  if (full_range) {
    cv::Mat gray;
    cv::cvtColor(bgra, gray, cv::COLOR_BGRA2GRAY);
    return gray;
  }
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

TEST_F(CaptureTest, ListsCaptureNodesOnlyWithStableIds) {
  simvideo::CameraNodeConfig second;
  second.name = "Veyra 2C";
  second.busnum = "3";
  second.devpath = "1.4";
  kernel_->AddCamera(second);
  const auto devices = avf::ListCaptureDevices(*kernel_);
  ASSERT_EQ(devices.size(), 2u);  // the metadata nodes are left out
  EXPECT_EQ(devices[0].node, "/dev/video0");
  EXPECT_EQ(devices[0].localized_name, "Veyra 2");
  EXPECT_EQ(devices[0].unique_id, "usb-1-2");
  EXPECT_EQ(devices[0].model_id, "3564:fef8");
  EXPECT_EQ(devices[1].node, "/dev/video2");
  EXPECT_EQ(devices[1].unique_id, "usb-3-1.4");
  EXPECT_EQ(kernel_->OpenHandles(), 0);
  kernel_->Unplug(0);
  const auto after = avf::ListCaptureDevices(*kernel_);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].localized_name, "Veyra 2C");
}

TEST_F(CaptureTest, EnumeratesFormatsAndIntervals) {
  avf::V4l2Capture capture(kernel_);
  ASSERT_TRUE(capture.Open("/dev/video0"));
  const auto formats = capture.Formats();
  const auto expected = simvideo::DefaultCameraFormats();
  ASSERT_EQ(formats.size(), expected.size());
  // The driver lists all sizes of one pixel format before the next format.
  for (const auto& want : expected) {
    bool found = false;
    for (const auto& got : formats) {
      if (got.fourcc != want.fourcc || got.width != want.width || got.height != want.height) continue;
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

class CaptureStreamTest : public CaptureTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CaptureStreamTest, DeliversConvertedFramesInOrder) {
  const StreamCase c = GetParam();
  avf::V4l2Capture capture(kernel_);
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
  cv::Mat expected = ExpectedLuma(simvideo::Pose(), c.width, c.height, last->sequence(), c.fourcc == avf::kFourCCMJPG);
  cv::Mat diff;
  cv::absdiff(LumaOf(last->buffer()), expected, diff);
  EXPECT_LT(cv::mean(diff)[0], c.fourcc == avf::kFourCCMJPG ? 4.0 : 2.0);
  const auto stats = capture.Stats();
  EXPECT_EQ(stats.delivered, frames.size());
  EXPECT_EQ(stats.convert_failed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureStreamTest,
                         ::testing::Values(StreamCase{avf::kFourCCMJPG, 1920, 1080, 30},
                                           StreamCase{avf::kFourCCMJPG, 1280, 720, 60},
                                           StreamCase{avf::kFourCCMJPG, 1088, 1920, 25},
                                           StreamCase{avf::kFourCCYUYV, 640, 360, 24},
                                           StreamCase{avf::kFourCCYUYV, 1280, 720, 30}));

TEST_F(CaptureTest, RefusesSizesTheCameraDoesNotOffer) {
  avf::V4l2Capture capture(kernel_);
  ASSERT_TRUE(capture.Open("/dev/video0"));
  EXPECT_FALSE(capture.SetFormat(avf::kFourCCYUYV, 1920, 1080, {1, 30}));
  EXPECT_FALSE(avf::V4l2Capture(kernel_).Open("/dev/video9"));
}

TEST_F(CaptureTest, PictureFollowsThePose) {
  simvideo::Pose pose;
  pose.pan_deg = 40;
  pose.tilt_deg = -10;
  pose.zoom = 2.0;
  kernel_->SetPose(camera_, [pose] { return pose; });
  avf::V4l2Capture capture(kernel_);
  ASSERT_TRUE(capture.Open("/dev/video0"));
  ASSERT_TRUE(capture.SetFormat(avf::kFourCCYUYV, 640, 360, {1, 30}));
  FrameSink sink;
  ASSERT_TRUE(capture.Start("test.capture", sink.OnFrame(), sink.OnError()));
  ASSERT_TRUE(sink.WaitFrames(1));
  capture.Stop();
  const auto frame = sink.frames.front();
  cv::Mat diff_posed, diff_straight;
  cv::absdiff(LumaOf(frame->buffer()), ExpectedLuma(pose, 640, 360, frame->sequence(), false), diff_posed);
  cv::absdiff(LumaOf(frame->buffer()), ExpectedLuma(simvideo::Pose(), 640, 360, frame->sequence(), false),
              diff_straight);
  EXPECT_LT(cv::mean(diff_posed)[0], 2.0);
  EXPECT_GT(cv::mean(diff_straight)[0], 10.0);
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

TEST(SimulatedBackend, ChosenWhileTheSimulatorIsSet) {
  auto kernel = std::make_shared<simvideo::SimVideoKernel>();
  kernel->AddCamera(simvideo::CameraNodeConfig());
  simvideo::InstallSimulatedVideo(kernel);
  setenv("VEYRA_SIMULATOR", "in-process", 1);
  EXPECT_EQ(avf::DefaultV4l2Io(), kernel);
  unsetenv("VEYRA_SIMULATOR");
  EXPECT_NE(avf::DefaultV4l2Io(), kernel);
  avf::SetSimulatedV4l2Factory(nullptr);
}

}  // namespace
