// The video side of the simulated camera: its node streams the picture of
// the gimbal's pose in the formats it announces, in this process and over
// the host socket.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_camera.h"
#include "sim/sim_client.h"
#include "sim/sim_host.h"
#include "sim/sim_kernel.h"
#include "sim/sim_video.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

template <typename T>
sim::IoctlCall VideoCall(uint32_t request, const T& arg) {
  sim::IoctlCall call;
  call.request = request;
  call.arg.resize(sizeof(T));
  std::memcpy(call.arg.data(), &arg, sizeof(T));
  return call;
}

template <typename T>
T VideoResult(const sim::IoctlCall& call) {
  T out;
  std::memcpy(&out, call.arg.data(), sizeof(T));
  return out;
}

// Sets YUYV 640x360, queues two buffers and starts streaming.
void StartYuyvStream(sim::KernelService& k, int fd) {
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = v4l2_fourcc('Y', 'U', 'Y', 'V');
  f.fmt.pix.width = 640;
  f.fmt.pix.height = 360;
  auto set = VideoCall(VIDIOC_S_FMT, f);
  ASSERT_EQ(k.Ioctl(fd, set), 0);
  v4l2_requestbuffers req{};
  req.count = 2;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  auto reqbufs = VideoCall(VIDIOC_REQBUFS, req);
  ASSERT_EQ(k.Ioctl(fd, reqbufs), 0);
  ASSERT_EQ(VideoResult<v4l2_requestbuffers>(reqbufs).count, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    auto q = VideoCall(VIDIOC_QBUF, b);
    ASSERT_EQ(k.Ioctl(fd, q), 0);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  auto on = VideoCall(VIDIOC_STREAMON, type);
  ASSERT_EQ(k.Ioctl(fd, on), 0);
}

class SimVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<sim::SimBus>();
    cam_ = std::make_shared<sim::SimCamera>();
    bus_->Attach(cam_);
    kernel_ = std::make_shared<sim::SimKernel>(bus_);
  }
  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimCamera> cam_;
  std::shared_ptr<sim::SimKernel> kernel_;
};

TEST_F(SimVideoTest, SysfsLinksTheNodeToItsUsbDevice) {
  struct Case {
    const char* path;
    int rc;
    const char* content;
  };
  const Case cases[] = {
      {"/sys/class/video4linux/video0/device/../idVendor", 0, "2e1a\n"},
      {"/sys/class/video4linux/video1/device/../busnum", 0, "1\n"},
      {"/sys/class/video4linux/video0/device/../devpath", 0, "2\n"},
      {"/sys/class/video4linux/video0/device/../../usb1/idVendor", -ENOENT, ""},
      {"/sys/class/video4linux/video2/device/../idVendor", -ENOENT, ""},
  };
  for (const auto& c : cases) {
    std::string content;
    EXPECT_EQ(kernel_->ReadFile(c.path, content), c.rc) << c.path;
    if (c.rc == 0) {
      EXPECT_EQ(content, c.content) << c.path;
    }
  }
}

TEST_F(SimVideoTest, StreamsFramesOfTheAnnouncedFormatAndPose) {
  cam_->SetFrameSizes(sim::VeyraCaptureFormats());
  const int fd = kernel_->Open("/dev/video0", 0);
  ASSERT_GE(fd, 0);
  StartYuyvStream(*kernel_, fd);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  auto get = VideoCall(VIDIOC_G_FMT, f);
  ASSERT_EQ(kernel_->Ioctl(fd, get), 0);
  EXPECT_EQ(VideoResult<v4l2_format>(get).fmt.pix.width, 640u);
  EXPECT_EQ(VideoResult<v4l2_format>(get).fmt.pix.height, 360u);
  EXPECT_EQ(VideoResult<v4l2_format>(get).fmt.pix.sizeimage, 640u * 360 * 2);
  ASSERT_EQ(kernel_->Poll(fd, 10000), 1);
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  auto dq = VideoCall(VIDIOC_DQBUF, b);
  ASSERT_EQ(kernel_->Ioctl(fd, dq), 0);
  b = VideoResult<v4l2_buffer>(dq);
  ASSERT_EQ(dq.data.size(), 640u * 360 * 2);
  EXPECT_EQ(b.bytesused, dq.data.size());
  // The bytes are the scene at the camera's pose, frame number included.
  std::vector<uint8_t> expected;
  ASSERT_TRUE(sim::EncodeFrame(sim::PoseOf(*cam_), v4l2_fourcc('Y', 'U', 'Y', 'V'), 640, 360, b.sequence,
                               expected));
  EXPECT_EQ(dq.data, expected);
  EXPECT_EQ(kernel_->Close(fd), 0);
}

// The picture turns with the video-mode command's position as it does with
// the pan-tilt commands.
TEST_F(SimVideoTest, PictureFollowsTheVideoModePosition) {
  std::vector<uint8_t> cmd(61, 0);
  const int32_t yaw = 300, pitch = -200, roll = 3610;
  const int16_t zoom = 200;
  std::memcpy(&cmd[38], &yaw, 4);
  std::memcpy(&cmd[42], &pitch, 4);
  std::memcpy(&cmd[46], &roll, 4);
  std::memcpy(&cmd[50], &zoom, 2);
  uint16_t done = 0;
  ASSERT_EQ(cam_->ControlRequest(sim::kSetCur, cam_->UnitId(sim::Unit::kXu1), 2, cmd.data(), 61, &done), 0);
  cam_->AdvanceTime(5000);
  const sim::Pose pose = sim::PoseOf(*cam_);
  EXPECT_DOUBLE_EQ(pose.pan_deg, 30.0);
  EXPECT_DOUBLE_EQ(pose.tilt_deg, -20.0);
  EXPECT_DOUBLE_EQ(pose.zoom, 2.0);

  const int fd = kernel_->Open("/dev/video0", 0);
  ASSERT_GE(fd, 0);
  StartYuyvStream(*kernel_, fd);
  ASSERT_EQ(kernel_->Poll(fd, 10000), 1);
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  auto dq = VideoCall(VIDIOC_DQBUF, b);
  ASSERT_EQ(kernel_->Ioctl(fd, dq), 0);
  b = VideoResult<v4l2_buffer>(dq);
  const uint32_t yuyv = v4l2_fourcc('Y', 'U', 'Y', 'V');
  sim::Pose expected_pose;
  expected_pose.pan_deg = 30.0;
  expected_pose.tilt_deg = -20.0;
  expected_pose.zoom = 2.0;
  std::vector<uint8_t> expected, at_home;
  ASSERT_TRUE(sim::EncodeFrame(expected_pose, yuyv, 640, 480, b.sequence, expected));
  ASSERT_TRUE(sim::EncodeFrame(sim::Pose(), yuyv, 640, 480, b.sequence, at_home));
  EXPECT_EQ(dq.data, expected);
  EXPECT_NE(dq.data, at_home);
  EXPECT_EQ(kernel_->Close(fd), 0);
}

TEST_F(SimVideoTest, MetadataNodeAndSecondOpenerCannotStream) {
  const int meta = kernel_->Open("/dev/video1", 0);
  const int first = kernel_->Open("/dev/video0", 0);
  const int second = kernel_->Open("/dev/video0", 0);
  ASSERT_GE(meta, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  v4l2_requestbuffers req{};
  req.count = 2;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  auto on_meta = VideoCall(VIDIOC_REQBUFS, req);
  EXPECT_EQ(kernel_->Ioctl(meta, on_meta), -EINVAL);
  auto on_first = VideoCall(VIDIOC_REQBUFS, req);
  EXPECT_EQ(kernel_->Ioctl(first, on_first), 0);
  auto on_second = VideoCall(VIDIOC_REQBUFS, req);
  EXPECT_EQ(kernel_->Ioctl(second, on_second), -EBUSY);
  // Nor can it free the owner's buffers.
  req.count = 0;
  auto free_second = VideoCall(VIDIOC_REQBUFS, req);
  EXPECT_EQ(kernel_->Ioctl(second, free_second), -EBUSY);
  req.count = 2;
  // Closing the owner frees the camera for the next one.
  EXPECT_EQ(kernel_->Close(first), 0);
  auto again = VideoCall(VIDIOC_REQBUFS, req);
  EXPECT_EQ(kernel_->Ioctl(second, again), 0);
  // A wrongly sized argument is refused, not read past.
  sim::IoctlCall short_arg;
  short_arg.request = VIDIOC_DQBUF;
  short_arg.arg.resize(4);
  EXPECT_EQ(kernel_->Ioctl(second, short_arg), -EINVAL);
  kernel_->Close(second);
  kernel_->Close(meta);
  EXPECT_EQ(kernel_->OpenHandles(), 0);
}

// Over the socket: frames arrive with the dequeue, an unplug ends the poll
// with ENODEV, and a handle of another connection is not reachable.
TEST_F(SimVideoTest, StreamsOverTheHostSocket) {
  char tmpl[] = "/tmp/veyra-simv-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  const std::string path = dir + "/sim.sock";
  {
    sim::SimHost host(kernel_);
    std::string error;
    ASSERT_TRUE(host.Start(path, &error)) << error;
    sim::RemoteKernel remote(path), other(path);
    const int fd = remote.Open("/dev/video0", 0);
    ASSERT_GE(fd, 0);
    StartYuyvStream(remote, fd);
    EXPECT_EQ(other.Poll(fd, 10), -EBADF);
    ASSERT_EQ(remote.Poll(fd, 10000), 1);
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    auto dq = VideoCall(VIDIOC_DQBUF, b);
    ASSERT_EQ(remote.Ioctl(fd, dq), 0);
    // The camera's own list: YUYV 640x480 is its nearest size.
    EXPECT_EQ(dq.data.size(), 640u * 480 * 2);
    EXPECT_EQ(VideoResult<v4l2_buffer>(dq).bytesused, dq.data.size());
    kernel_->SetVideoStalled(*cam_, true);
    // A poll longer than the client's deadline is cut short, not timed out.
    sim::RemoteKernel quick(path, 300);
    const int qfd = quick.Open("/dev/video0", 0);
    ASSERT_GE(qfd, 0);
    EXPECT_EQ(quick.Poll(qfd, 60000), 0);
    cam_->Unplug();
    EXPECT_EQ(remote.Poll(fd, 10000), -ENODEV);
    EXPECT_EQ(remote.Close(fd), 0);
    host.Stop();
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace

// A still camera re-encodes only the first row of blocks of each MJPEG
// frame, where the frame number is drawn, and splices it into the code of
// the rest. The frames must be exactly what libjpeg makes of the whole
// stamped picture, and decode to the same pixels as a frame coded without
// restart markers.
TEST(SimJpegFrames, SplicedFramesEqualWholeEncodes) {
  const uint32_t mjpg = v4l2_fourcc('M', 'J', 'P', 'G');
  struct Case {
    int width, height;
  };
  const Case cases[] = {{1920, 1080}, {1280, 720}, {640, 360}, {736, 1280}, {1000, 562}, {3840, 2160}};
  sim::Pose turned;
  turned.pan_deg = 40.0;
  turned.tilt_deg = -10.0;
  turned.zoom = 1.5;
  for (const Case& c : cases) {
    for (const sim::Pose& pose : {sim::Pose(), turned}) {
      for (uint32_t sequence : {0u, 1u, 0xA5A5A5A5u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " pan " +
                     std::to_string(pose.pan_deg) + " frame " + std::to_string(sequence));
        std::vector<uint8_t> frame;
        ASSERT_TRUE(sim::EncodeFrame(pose, mjpg, c.width, c.height, sequence, frame));
        cv::Mat bgra(c.height, c.width, CV_8UC4), bgr;
        sim::RenderScene(pose, c.width, c.height, sequence, bgra.data, bgra.step);
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        std::vector<uint8_t> whole, plain;
        ASSERT_TRUE(cv::imencode(".jpg", bgr, whole,
                                 {cv::IMWRITE_JPEG_QUALITY, 85, cv::IMWRITE_JPEG_RST_INTERVAL, (c.width + 15) / 16}));
        ASSERT_TRUE(cv::imencode(".jpg", bgr, plain, {cv::IMWRITE_JPEG_QUALITY, 85}));
        EXPECT_TRUE(frame == whole) << frame.size() << " bytes against " << whole.size();
        const cv::Mat got = cv::imdecode(frame, cv::IMREAD_COLOR), want = cv::imdecode(plain, cv::IMREAD_COLOR);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
        uint32_t read = 0;
        cv::Mat grey;
        cv::cvtColor(got, grey, cv::COLOR_BGR2GRAY);
        ASSERT_TRUE(sim::ReadFrameMarker(grey.data, grey.step, grey.cols, grey.rows, &read));
        EXPECT_EQ(read, sequence);
      }
    }
  }
}

namespace {

// Runs a shell command line of fixed words and paths of our own making.
bool RunShell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Every frame of a video as ffmpeg decodes it to BGR, `width` x `height`.
std::vector<cv::Mat> FfmpegFrames(const std::string& path, int width, int height) {
  std::vector<cv::Mat> frames;
  FILE* pipe = popen(("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt bgr24 -").c_str(), "r");
  if (pipe == nullptr) return frames;
  for (;;) {
    cv::Mat frame(height, width, CV_8UC3);
    if (std::fread(frame.data, 1, frame.total() * 3, pipe) != frame.total() * 3) break;
    frames.push_back(frame);
  }
  pclose(pipe);
  return frames;
}

}  // namespace

// A video's frames are those ffmpeg decodes from it, in the order they are
// shown, with the frames a decoder holds back (B-frames) at the end of the
// file, and no more than the loop's 300.
TEST(SimSceneVideo, LoadsTheFramesFfmpegDecodes) {
  char folder[] = "/tmp/sim_scene_video_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  struct Case {
    const char* name;
    const char* encode;  // ffmpeg's options after the input
    int frames;          // in the file
    size_t loaded;
  };
  const Case cases[] = {
      {"lossless.mkv", "-c:v ffv1 -pix_fmt yuv420p", 12, 12},
      {"bframes.avi", "-c:v mpeg4 -bf 2 -q:v 4", 10, 10},
      {"long.mkv", "-c:v ffv1 -pix_fmt yuv420p", 310, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    ASSERT_TRUE(RunShell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=30 -frames:v " + std::to_string(c.frames) +
                    " " + c.encode + " '" + path + "'"));
    std::string error;
    const auto video = sim::SceneVideo::Load(path, &error);
    ASSERT_NE(video, nullptr) << error;
    ASSERT_EQ(video->FrameCount(), c.loaded);
    const std::vector<cv::Mat> want = FfmpegFrames(path, 64, 48);
    ASSERT_EQ(want.size(), size_t(c.frames));
    for (size_t i = 0; i < c.loaded; ++i) {
      cv::Mat bgra(48, 64, CV_8UC4), got;
      video->Render(uint32_t(i), sim::Pose(), 64, 48, bgra.data, bgra.step);
      cv::cvtColor(bgra, got, cv::COLOR_BGRA2BGR);
      EXPECT_LE(cv::norm(got, want[i], cv::NORM_INF), 2.0) << "frame " << i;
    }
  }
  // A picture is a loop of one frame; a file that is neither is refused.
  const std::string still = dir + "/still.png";
  cv::Mat picture(30, 40, CV_8UC3, cv::Scalar(10, 120, 230));
  ASSERT_TRUE(cv::imwrite(still, picture));
  std::string error;
  const auto one = sim::SceneVideo::Load(still, &error);
  ASSERT_NE(one, nullptr) << error;
  EXPECT_EQ(one->FrameCount(), 1u);
  const std::string text = dir + "/notes.txt";
  ASSERT_TRUE(RunShell("echo not a video > '" + text + "'"));
  EXPECT_EQ(sim::SceneVideo::Load(text, &error), nullptr);
  EXPECT_EQ(error, "no frames in " + text);
  EXPECT_EQ(sim::SceneVideo::Load(dir + "/missing.mkv", &error), nullptr);
  RunShell("rm -rf '" + dir + "'");
}

namespace {

// Every frame of a video as ffmpeg decodes it to BGR, reduced to `width` x
// `height` the way the camera's picture is.
std::vector<cv::Mat> FfmpegFramesReduced(const std::string& path, int full_width, int full_height, int width,
                                         int height) {
  std::vector<cv::Mat> frames;
  FILE* pipe = popen(("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt bgr24 -").c_str(), "r");
  if (pipe == nullptr) return frames;
  cv::Mat full(full_height, full_width, CV_8UC3);
  while (std::fread(full.data, 1, full.total() * 3, pipe) == full.total() * 3) {
    cv::Mat small;
    cv::resize(full, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    frames.push_back(small);
  }
  pclose(pipe);
  return frames;
}

long PeakResidentKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

// A 4K video keeps only the frames its byte budget holds; the others are
// decoded as they are shown, and the loop plays every frame ffmpeg decodes,
// B-frames included, round and round.
TEST(SimSceneVideo, FramesPastTheByteBudgetAreDecodedAsShown) {
  char folder[] = "/tmp/sim_scene_video_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string path = dir + "/4k.mp4";
  ASSERT_TRUE(RunShell("ffmpeg -v error -f lavfi -i testsrc2=size=3840x2160:rate=30 -frames:v 12 -c:v libx264 "
                       "-preset ultrafast -bf 2 '" + path + "'"));
  const size_t frame_bytes = size_t(3840) * 2160 * 3;
  std::string error;
  const auto video = sim::SceneVideo::Load(path, &error, 3 * frame_bytes + 100);
  ASSERT_NE(video, nullptr) << error;
  EXPECT_EQ(video->FrameCount(), 12u);
  EXPECT_EQ(video->KeptFrames(), 3u);
  EXPECT_LE(video->KeptBytes(), 3 * frame_bytes + 100);
  const std::vector<cv::Mat> want = FfmpegFramesReduced(path, 3840, 2160, 480, 270);
  ASSERT_EQ(want.size(), 12u);
  // Two loops and a bit, then a jump back into the decoded part.
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < 27; ++i) order.push_back(i);
  for (uint32_t i : {7u, 4u, 11u}) order.push_back(i);
  for (uint32_t sequence : order) {
    cv::Mat bgra(270, 480, CV_8UC4), got;
    video->Render(sequence, sim::Pose(), 480, 270, bgra.data, bgra.step);
    cv::cvtColor(bgra, got, cv::COLOR_BGRA2BGR);
    EXPECT_LE(cv::norm(got, want[sequence % 12], cv::NORM_INF), 2.0) << "frame " << sequence;
  }
  RunShell("rm -rf '" + dir + "'");
}

// The 55 KB file of 300 4K frames that once took 7.5 GB: the whole loop is
// there, in no more memory than the budget.
TEST(SimSceneVideo, ALongSmall4kFileStaysWithinTheBudget) {
  char folder[] = "/tmp/sim_scene_video_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string path = dir + "/grey4k.mp4";
  ASSERT_TRUE(RunShell("ffmpeg -v error -f lavfi -i color=c=gray:size=3840x2160:rate=30 -frames:v 300 -c:v libx264 "
                       "-preset ultrafast '" + path + "'"));
  const long before = PeakResidentKiB();
  std::string error;
  const auto video = sim::SceneVideo::Load(path, &error);
  ASSERT_NE(video, nullptr) << error;
  const long grown_mib = (PeakResidentKiB() - before) / 1024;
  EXPECT_EQ(video->FrameCount(), 300u);
  EXPECT_LE(video->KeptBytes(), sim::SceneVideo::kKeptBytes);
  EXPECT_LT(grown_mib, long(sim::SceneVideo::kKeptBytes >> 20) + 400);
  cv::Mat bgra(216, 384, CV_8UC4), got;
  video->Render(uint32_t(video->KeptFrames()), sim::Pose(), 384, 216, bgra.data, bgra.step);  // the first frame past the kept ones
  cv::cvtColor(bgra, got, cv::COLOR_BGRA2BGR);
  const cv::Scalar mean = cv::mean(got);
  EXPECT_NEAR(mean[0], 128, 3);
  RunShell("rm -rf '" + dir + "'");
}

namespace {

// The frame a camera streams as BGR: YUYV at 640 x 360 through its node.
cv::Mat StreamedFrame(sim::SimKernel& kernel) {
  const int fd = kernel.Open("/dev/video0", 0);
  EXPECT_GE(fd, 0);
  StartYuyvStream(kernel, fd);
  cv::Mat bgr;
  EXPECT_EQ(kernel.Poll(fd, 10000), 1);
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  auto dq = VideoCall(VIDIOC_DQBUF, b);
  EXPECT_EQ(kernel.Ioctl(fd, dq), 0);
  if (dq.data.size() == 640u * 360 * 2) {
    cv::cvtColor(cv::Mat(360, 640, CV_8UC2, dq.data.data()), bgr, cv::COLOR_YUV2BGR_YUY2);
  }
  kernel.Close(fd);
  return bgr;
}

// Turns the camera with its own commands: the absolute pan-tilt command in
// arc seconds and the zoom control; waits in simulated time until the
// gimbal is there.
void AimCamera(sim::SimCamera& cam, double pan_deg, double tilt_deg, int zoom) {
  std::vector<uint8_t> pt(8);
  const int32_t pan = int32_t(std::lround(pan_deg * 3600)), tilt = int32_t(std::lround(tilt_deg * 3600));
  std::memcpy(&pt[0], &pan, 4);
  std::memcpy(&pt[4], &tilt, 4);
  uint16_t done = 0;
  ASSERT_EQ(cam.ControlRequest(sim::kSetCur, cam.UnitId(sim::Unit::kXu1), 26, pt.data(), 8, &done), 0);
  std::vector<uint8_t> z = {uint8_t(zoom & 0xFF), uint8_t(zoom >> 8)};
  ASSERT_EQ(cam.ControlRequest(sim::kSetCur, cam.UnitId(sim::Unit::kTerminal), 0x0B, z.data(), 2, &done), 0);
  cam.AdvanceTime(10000);
  const sim::Pose pose = sim::PoseOf(cam);
  ASSERT_NEAR(pose.pan_deg, pan_deg, 0.05);
  ASSERT_NEAR(pose.tilt_deg, tilt_deg, 0.05);
}

// What a camera shows of `picture` when it looks `pan_deg` right and
// `tilt_deg` up at zoom `zoom`: the picture spans the lens's 67.3 degrees
// across its longer side at home; the crop keeps 1/zoom of each side, black
// past the picture's edges, resized by OpenCV to the frame.
cv::Mat ExpectedCrop(const cv::Mat& picture, double pan_deg, double tilt_deg, double zoom, cv::Size frame) {
  const double per_degree = std::max(picture.cols, picture.rows) / 67.3;
  const int w = int(std::lround(picture.cols / zoom)), h = int(std::lround(picture.rows / zoom));
  const int x = int(std::lround(picture.cols / 2.0 + pan_deg * per_degree - w / 2.0));
  const int y = int(std::lround(picture.rows / 2.0 - tilt_deg * per_degree - h / 2.0));
  cv::Mat padded;
  const int pad = std::max(picture.cols, picture.rows) * 4;
  cv::copyMakeBorder(picture, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
  cv::Mat crop = padded(cv::Rect(x + pad, y + pad, w, h)), out;
  cv::resize(crop, out, frame, 0, 0, cv::INTER_AREA);
  return out;
}

double MeanDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d);
  return (m[0] + m[1] + m[2]) / 3;
}

// A 1280 x 720 picture: the photograph of a person on the left half, the
// same person mirrored on the right half, on a grey wall.
cv::Mat TwoPeoplePicture() {
  const cv::Mat photo = cv::imread(VEYRA_PORTRAIT_PHOTO, cv::IMREAD_COLOR);
  if (photo.empty()) return photo;
  cv::Mat picture(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128)), mirrored;
  cv::resize(photo, picture(cv::Rect(0, 0, 640, 720)), cv::Size(640, 720), 0, 0, cv::INTER_AREA);
  cv::flip(picture(cv::Rect(0, 0, 640, 720)), mirrored, 1);
  mirrored.copyTo(picture(cv::Rect(640, 0, 640, 720)));
  return picture;
}

class SimVideoCropTest : public SimVideoTest {
 protected:
  void SetUp() override {
    SimVideoTest::SetUp();
    cam_->SetFrameSizes(sim::VeyraCaptureFormats());
    char folder[] = "/tmp/sim_video_crop_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    picture_ = TwoPeoplePicture();
    ASSERT_FALSE(picture_.empty()) << VEYRA_PORTRAIT_PHOTO;
    ASSERT_TRUE(cv::imwrite(dir_ + "/two.png", picture_));
    std::string error;
    video_ = sim::SceneVideo::Load(dir_ + "/two.png", &error);
    ASSERT_NE(video_, nullptr) << error;
    cam_->SetSceneVideo(video_);
  }
  void TearDown() override { RunShell("rm -rf '" + dir_ + "'"); }

  std::string dir_;
  cv::Mat picture_;
  std::shared_ptr<const sim::SceneVideo> video_;
};

}  // namespace

// Pan, tilt and zoom move and scale the part of the video the camera
// shows, as the same crop made with OpenCV from the picture; past the
// picture's edges the camera sees black.
TEST_F(SimVideoCropTest, PanTiltAndZoomCropTheVideo) {
  struct Case {
    const char* name;
    double pan, tilt;
    int zoom;
  };
  const Case cases[] = {
      {"home", 0, 0, 100},         {"panned right", 12, 0, 100},       {"tilted down", 0, -8, 100},
      {"zoomed twice", 0, 0, 200}, {"zoomed, left and up", -9.5, 4.2, 250}, {"past the right edge", 40, 0, 100},
      {"at the widest zoom's limit", 3, -2, 400},
  };
  const cv::Mat home = ExpectedCrop(picture_, 0, 0, 1, {640, 360});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AimCamera(*cam_, c.pan, c.tilt, c.zoom);
    const cv::Mat got = StreamedFrame(*kernel_);
    ASSERT_FALSE(got.empty());
    const cv::Mat want = ExpectedCrop(picture_, c.pan, c.tilt, c.zoom / 100.0, {640, 360});
    // YUYV keeps one chroma pair for two pixels and both conversions round
    // to 8 bits: a few levels on average over a photograph.
    EXPECT_LT(MeanDiff(got, want), 3.0);
    // The same crop four picture pixels off is plainly another picture.
    const double off = MeanDiff(got, ExpectedCrop(picture_, c.pan + 4 * 67.3 / 1280, c.tilt, c.zoom / 100.0, {640, 360}));
    EXPECT_GT(off, MeanDiff(got, want) + 1.0);
    if (std::string(c.name) != "home") {
      EXPECT_GT(MeanDiff(got, home), 10.0) << "the picture did not move";
    }
  }
  // Far beyond the picture the camera sees only black.
  AimCamera(*cam_, 120, 0, 100);
  const cv::Mat away = StreamedFrame(*kernel_);
  ASSERT_FALSE(away.empty());
  EXPECT_LT(cv::mean(away)[1], 2.0);
}

namespace {

// The people a camera reports through each of its lists: the tracking list
// of extension unit 2 (selector 24: count, then x, y, width, height in
// 1/10000), the first generation's list (unit 1, selector 20: count, then
// floats) and the boxes it draws (unit 1, selector 8 with type 2).
struct Reported {
  std::vector<cv::Rect2d> tracked, listed, boxes;
};

Reported PeopleReported(sim::SimCamera& cam) {
  Reported out;
  uint16_t done = 0;
  std::vector<uint8_t> r(49, 0);
  EXPECT_EQ(cam.ControlRequest(sim::kGetCur, cam.UnitId(sim::Unit::kXu2), 24, r.data(), 49, &done), 0);
  for (int i = 0; i < r[0] && 1 + 8 * i + 8 <= 49; ++i) {
    auto at = [&](int k) { return (r[1 + 8 * i + 2 * k] | r[2 + 8 * i + 2 * k] << 8) / 10000.0; };
    out.tracked.emplace_back(at(0), at(1), at(2), at(3));
  }
  std::vector<uint8_t> old(161, 0);
  EXPECT_EQ(cam.ControlRequest(sim::kGetCur, cam.UnitId(sim::Unit::kXu1), 20, old.data(), 161, &done), 0);
  for (int i = 0; i < old[0] && 1 + 16 * i + 16 <= 161; ++i) {
    float f[4];
    std::memcpy(f, &old[1 + 16 * i], 16);
    out.listed.emplace_back(f[0], f[1], f[2], f[3]);
  }
  std::vector<uint8_t> type(202, 0);
  type[0] = 2;
  EXPECT_EQ(cam.ControlRequest(sim::kSetCur, cam.UnitId(sim::Unit::kXu1), 8, type.data(), 202, &done), 0);
  std::vector<uint8_t> boxes(202, 0);
  EXPECT_EQ(cam.ControlRequest(sim::kGetCur, cam.UnitId(sim::Unit::kXu1), 8, boxes.data(), 202, &done), 0);
  for (int i = 0; i < boxes[1] && 2 + 20 * i + 20 <= 202; ++i) {
    float f[4];
    std::memcpy(f, &boxes[2 + 20 * i], 16);
    out.boxes.emplace_back(f[0], f[1], f[2], f[3]);
  }
  return out;
}

}  // namespace

// The camera's tracking sees the people of its video in the part of it
// that it shows: both at home, one after a turn that leaves the other out,
// nobody when the crop holds no face, each at the place of the face in the
// picture shown.
TEST_F(SimVideoCropTest, TrackingSeesThePeopleOfTheVideoInTheCrop) {
  // Where the faces lie in the picture (the photograph's face, on either
  // half), in picture pixels.
  const cv::Rect2d left_face(200, 80, 160, 160), right_face(1280 - 360, 80, 160, 160);
  struct Case {
    const char* name;
    double pan, tilt;
    int zoom;
    std::vector<cv::Rect2d> faces;  // those the crop holds, left to right
  };
  const Case cases[] = {
      {"home", 0, 0, 100, {left_face, right_face}},
      {"turned right", 25, 0, 100, {right_face}},
      {"turned left", -25, 0, 100, {left_face}},
      {"zoomed into the wall between", 0, -10, 300, {}},
      {"zoomed onto the left face, looking up", -20, 10, 200, {left_face}},
      // The crop's lower edge passes through the left face above its
      // middle, then its upper edge below the face: nobody in either.
      {"looking up over the left face", -20, 20.5, 200, {}},
      {"looking down below the left face", -20, -12, 200, {}},
      {"turned away from the picture", 90, 0, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AimCamera(*cam_, c.pan, c.tilt, c.zoom);
    StreamedFrame(*kernel_);
    const Reported seen = PeopleReported(*cam_);
    ASSERT_EQ(seen.tracked.size(), c.faces.size());
    EXPECT_EQ(seen.listed.size(), c.faces.size());
    EXPECT_EQ(seen.boxes.size(), c.faces.size());
    // The crop in picture pixels, to place the faces in the frame shown.
    const double zoom = c.zoom / 100.0, per_degree = 1280 / 67.3;
    const double cw = 1280 / zoom, ch = 720 / zoom;
    const double cx0 = 640 + c.pan * per_degree - cw / 2, cy0 = 360 - c.tilt * per_degree - ch / 2;
    for (size_t i = 0; i < c.faces.size(); ++i) {
      const cv::Point2d centre((c.faces[i].x + c.faces[i].width / 2 - cx0) / cw,
                               (c.faces[i].y + c.faces[i].height / 2 - cy0) / ch);
      for (const auto* list : {&seen.tracked, &seen.listed, &seen.boxes}) {
        const cv::Rect2d& r = (*list)[i];
        // Within a tenth of the face's size of its middle.
        EXPECT_NEAR(r.x + r.width / 2, centre.x, 0.1 * c.faces[i].width / cw) << i;
        EXPECT_NEAR(r.y + r.height / 2, centre.y, 0.1 * c.faces[i].height / ch) << i;
        EXPECT_GT(r.width, 0.5 * c.faces[i].width / cw) << i;
      }
    }
  }
}
