// One camera, two processes: the application's previewer and the extension
// capture the same simulated camera, which streams to one handle at a time,
// and both get its live picture; whichever stops, the other takes the
// camera over and keeps its picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>
#include <QtMultimedia/QVideoFrame>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "avfoundation/capture.h"
#include "avfoundation/v4l2_io.h"
#include "extension_process.h"
#include "extension_test_support.h"
#include "preview_record_session/mac/mac_camera_previewer.h"
#include "sim/sim_client.h"
#include "virtualcameraclient/virtualcam_param_settings.h"

namespace {

using extension_test::ExtensionLog;

// The previewer's newest frame (NV12) as BGR.
cv::Mat EsPreviewFrame(const Rureva::MacCameraPreviewer& previewer) {
  QVideoFrame frame = previewer.currentFrame();
  if (!frame.isValid() || frame.pixelFormat() != QVideoFrameFormat::Format_NV12 || !frame.map(QVideoFrame::ReadOnly)) {
    return cv::Mat();
  }
  const int width = frame.width(), height = frame.height();
  cv::Mat nv12(height * 3 / 2, width, CV_8UC1);
  for (int r = 0; r < height; ++r) std::memcpy(nv12.ptr(r), frame.bits(0) + r * frame.bytesPerLine(0), size_t(width));
  for (int r = 0; r < height / 2; ++r) {
    std::memcpy(nv12.ptr(height + r), frame.bits(1) + r * frame.bytesPerLine(1), size_t(width));
  }
  frame.unmap();
  cv::Mat bgr;
  cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
  return bgr;
}

// Whether two pictures show the same scene: compared small and smoothed, as
// the two sides see frames a moment apart and one went through a resize.
bool EsSameScene(const cv::Mat& a, const cv::Mat& b, double* difference) {
  if (a.empty() || b.empty()) return false;
  cv::Mat sa, sb, diff;
  cv::resize(a, sa, cv::Size(160, 90), 0, 0, cv::INTER_AREA);
  cv::resize(b, sb, cv::Size(160, 90), 0, 0, cv::INTER_AREA);
  cv::GaussianBlur(sa, sa, cv::Size(5, 5), 0);
  cv::GaussianBlur(sb, sb, cv::Size(5, 5), 0);
  cv::absdiff(sa, sb, diff);
  const cv::Scalar mean = cv::mean(diff);
  *difference = (mean[0] + mean[1] + mean[2]) / 3;
  return *difference < 12.0;
}

// The camera's picture rather than a placeholder.
bool EsCameraPicture(const cv::Mat& bgr) { return !bgr.empty() && !extension_test::LooksLikePlaceholder(bgr); }

class CameraShare : public ::testing::Test {
 protected:
  void SetUp() override {
    char root[] = "/tmp/ext_share_XXXXXX";
    ASSERT_NE(::mkdtemp(root), nullptr);
    root_ = root;
    ASSERT_EQ(::mkdir((root_ + "/run").c_str(), 0700), 0);
    for (const char* sub : {"/config", "/data", "/Documents"}) ASSERT_EQ(::mkdir((root_ + sub).c_str(), 0700), 0);
    // Both processes find the share in the same private runtime folder.
    ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    sim_ = extension_test::StartSimulator(root_ + "/sim.sock");
    ASSERT_GT(sim_, 0) << "the simulator did not get ready";
    io_ = avf::MakeSimulatedV4l2Io(std::make_shared<sim::RemoteKernel>(root_ + "/sim.sock"), root_ + "/sim.sock");
    const auto devices = avf::ListCaptureDevices(*io_);
    ASSERT_FALSE(devices.empty());
    camera_ = devices.front();
    previewer_ = std::make_unique<Rureva::MacCameraPreviewer>(nullptr, io_);
  }
  void TearDown() override {
    previewer_.reset();
    extension_test::Stop(extension_, SIGTERM);
    extension_test::Stop(sim_, SIGTERM);
    std::system(("rm -rf " + root_).c_str());
  }

  pid_t StartExtension(const std::string& output, const std::string& binary = VEYRA_EXTENSION_BIN) {
    return extension_test::Spawn({binary, "--output", output, "--format", "7"},
                   {"VEYRA_SIMULATOR=" + root_ + "/sim.sock", "HOME=" + root_, "XDG_CONFIG_HOME=" + root_ + "/config",
                    "XDG_DATA_HOME=" + root_ + "/data"});
  }
  void StartPreview() {
    Rureva::PreviewerParam param;
    param.device_id = QByteArray::fromStdString(camera_.unique_id);
    param.width = 1280;
    param.height = 720;
    param.fps = 30;
    previewer_->startCapture(param);
    ASSERT_EQ(previewer_->state(), Rureva::PreviewRecordEnums::PreviewState::Previewing);
  }
  // Both sides show the camera's live picture, the same scene, and each
  // keeps getting new frames.
  void ExpectBothLive(const std::string& y4m) {
    std::atomic<int> previews{0};
    auto connection = QObject::connect(previewer_.get(), &Rureva::Previewer::updateVideoFrame,
                                       [&](const QVideoFrame&) { ++previews; });
    size_t frames = 0;
    ASSERT_TRUE(extension_test::WaitFor([&] { return EsCameraPicture(extension_test::LastY4mFrame(y4m, &frames)); }));
    const size_t written = frames;
    double difference = -1;
    EXPECT_TRUE(extension_test::WaitFor([&] {
      size_t now = 0;
      return EsSameScene(EsPreviewFrame(*previewer_), extension_test::LastY4mFrame(y4m, &now), &difference);
    }))
        << "the preview and the stream differ by " << difference;
    EXPECT_TRUE(extension_test::WaitFor([&] {
      size_t now = 0;
      return previews.load() >= 10 && EsCameraPicture(extension_test::LastY4mFrame(y4m, &now)) && now >= written + 10;
    }));
    QObject::disconnect(connection);
  }

  std::string root_;
  pid_t sim_ = -1;
  pid_t extension_ = -1;
  std::shared_ptr<avf::V4l2Io> io_;
  avf::CaptureDeviceInfo camera_;
  std::unique_ptr<Rureva::MacCameraPreviewer> previewer_;
};

// The extension streams first; the preview shows the frames it shares. The
// extension is killed: the preview takes the camera over. The extension
// comes back and now reads the preview's frames.
TEST_F(CameraShare, PreviewJoinsTheExtensionAndOutlivesIt) {
  const std::string first = root_ + "/first.y4m";
  extension_ = StartExtension(first);
  ASSERT_GT(extension_, 0);
  size_t frames = 0;
  ASSERT_TRUE(extension_test::WaitFor([&] { return EsCameraPicture(extension_test::LastY4mFrame(first, &frames)); }));
  ASSERT_NO_FATAL_FAILURE(StartPreview());
  EXPECT_FALSE(avf::CaptureHeldByThisProcess(camera_.node)) << "the extension holds the camera";
  ASSERT_NO_FATAL_FAILURE(ExpectBothLive(first));

  extension_test::Stop(extension_, SIGKILL);
  extension_ = -1;
  std::atomic<int> previews{0};
  auto connection = QObject::connect(previewer_.get(), &Rureva::Previewer::updateVideoFrame,
                                     [&](const QVideoFrame&) { ++previews; });
  EXPECT_TRUE(extension_test::WaitFor([&] { return avf::CaptureHeldByThisProcess(camera_.node) && previews.load() >= 10; }));
  QObject::disconnect(connection);
  EXPECT_EQ(previewer_->state(), Rureva::PreviewRecordEnums::PreviewState::Previewing);

  const std::string second = root_ + "/second.y4m";
  extension_ = StartExtension(second);
  ASSERT_GT(extension_, 0);
  ASSERT_NO_FATAL_FAILURE(ExpectBothLive(second));
  EXPECT_TRUE(avf::CaptureHeldByThisProcess(camera_.node));
}

// The preview streams first; the extension's stream carries the camera
// through the preview's share. The preview stops: the extension takes the
// camera over and its stream goes on with the camera's picture.
TEST_F(CameraShare, ExtensionJoinsThePreviewAndOutlivesIt) {
  ASSERT_NO_FATAL_FAILURE(StartPreview());
  ASSERT_TRUE(extension_test::WaitFor([&] { return avf::CaptureHeldByThisProcess(camera_.node); }));
  const std::string output = root_ + "/stream.y4m";
  extension_ = StartExtension(output);
  ASSERT_GT(extension_, 0);
  ASSERT_NO_FATAL_FAILURE(ExpectBothLive(output));

  previewer_->stopCapture();
  EXPECT_FALSE(avf::CaptureHeldByThisProcess(camera_.node));
  size_t stopped_at = 0;
  extension_test::LastY4mFrame(output, &stopped_at);
  // Frames written well after the preview let go still show the camera.
  size_t now = 0;
  EXPECT_TRUE(extension_test::WaitFor([&] {
    return EsCameraPicture(extension_test::LastY4mFrame(output, &now)) && now >= stopped_at + 60;
  })) << now << " frames, " << stopped_at << " when the preview stopped";
  // The camera is now the extension's: another handle cannot have its buffers.
  EXPECT_TRUE(extension_test::WaitFor([&] {
    const int fd = io_->Open(camera_.node, O_RDWR | O_NONBLOCK);
    v4l2_requestbuffers request{};
    request.count = 1;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    const int rc = io_->Ioctl(fd, VIDIOC_REQBUFS, &request);
    if (rc == 0) {
      request.count = 0;
      io_->Ioctl(fd, VIDIOC_REQBUFS, &request);
    }
    io_->Close(fd);
    return rc == -EBUSY;
  }));
}

// A video replaces the background from the start, but none of its pictures
// can be decoded (ffmpeg opens the file and finds no frame in it), so the
// engine, its matting model loaded, fails on every frame. The user chose to
// hide the room: while the camera is captured and the engine has made no
// frame, the stream carries nothing, neither the camera's own picture that
// the application's preview shows at the same time nor a placeholder.
TEST_F(CameraShare, EngineFailingFromTheStartSendsNothing) {
  const std::string binary = extension_test::MakeExtensionBundle(root_, false);
  ASSERT_FALSE(binary.empty()) << "the extension's bundle could not be laid out";
  // The video's index is whole (at the front); its data is cut after the
  // first bytes.
  const std::string video = root_ + "/Documents/cut.mp4";
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=10 -t 2 -c:v libx264 -pix_fmt yuv420p "
                         "-movflags +faststart " + root_ + "/whole.mp4")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import struct,sys\n"
                         "d=open(sys.argv[1],'rb').read()\no=0\n"
                         "while d[o+4:o+8]!=b'mdat': o+=struct.unpack('>I',d[o:o+4])[0]\n"
                         "open(sys.argv[2],'wb').write(d[:o+24])\" " +
                         root_ + "/whole.mp4 " + video)
                            .c_str()),
            0);
  {
    Rureva::VirtualCamParams params(QString::fromStdString(root_ + "/Documents/virtual_camera_params.json"));
    auto param = params.GetParam("Veyra 2", "VY4C04000001");
    param->enable_backgroup_replace = true;
    param->enable_video_replace = true;
    param->video_replace_path = QString::fromStdString(video);
    params.SetLastUsedParam("VY4C04000001");
  }
  ASSERT_NO_FATAL_FAILURE(StartPreview());
  const std::string output = root_ + "/stream.y4m";
  extension_ = StartExtension(output, binary);
  ASSERT_GT(extension_, 0);
  // Well past the time the camera's first frames reach the engine.
  ASSERT_TRUE(extension_test::WaitFor([&] { return !EsPreviewFrame(*previewer_).empty(); }));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  size_t frames = 0;
  EXPECT_TRUE(extension_test::LastY4mFrame(output, &frames).empty());
  EXPECT_EQ(frames, 0u);

  extension_test::Stop(extension_, SIGTERM);
  extension_ = -1;
  // The engine had the camera's frames, failed on every one, and nothing
  // went out: no frame of the engine, no placeholder.
  const std::string log = ExtensionLog(root_ + "/Documents");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(
      log, match, std::regex("stream stats: sent (\\d+) placeholders (\\d+) processed (\\d+) dropped \\d+ failed (\\d+)")))
      << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_EQ(match[1].str(), "0");
  EXPECT_EQ(match[2].str(), "0");
  EXPECT_EQ(match[3].str(), "0");
  EXPECT_GT(std::stoul(match[4].str()), 10u);
}

}  // namespace
