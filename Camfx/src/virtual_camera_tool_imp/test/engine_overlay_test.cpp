#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "engine_test_env.h"
#include "virtual_camera_tool_imp.h"

namespace {

using enginetest::CameraFrame;
using enginetest::EngineFixture;
using enginetest::OverlayControl;
using enginetest::WaitFor;
using fxtest::Buffer;

class EngineOverlayTest : public EngineFixture {};

// With the camera in a bypassed video mode (whiteboard) frames are only
// converted, and the user's overlays are still drawn on them.
TEST_F(EngineOverlayTest, AnOverlayItemShowsOnTheOutputFrame) {
  int next_bus = 0;
  auto camera = simtest::AttachCamera(bus_, 0x4C01, "1.0.0", "VY0099", &next_bus);
  const UVCCameraInfo info = simtest::ListedInfoOf(camera);
  std::vector<uint8_t> whiteboard(61, 0);
  whiteboard[0] = 4;
  camera->ScriptReply(sim::Unit::kXu1, 2, whiteboard, 1000000);
  VirtualBackgroundToolImp engine(exe_dir_);
  engine.SetCurrentCameraName(info.unique_id);

  const cv::Mat red(90, 160, CV_8UC3, cv::Scalar(0, 0, 255));
  ASSERT_TRUE(cv::imwrite(docs_ + "/overlay/logo.png", red));
  ASSERT_TRUE(cv::imwrite(root_ + "/elsewhere/logo.png", red));
  for (const std::string& bytes : {OverlayControl(1, docs_ + "/overlay/logo.png", 0.5f, 0.5f),
                                   OverlayControl(2, root_ + "/elsewhere/logo.png", 0.15f, 0.15f)}) {
    ASSERT_TRUE(engine.InitParam(bytes.data(), static_cast<int>(bytes.size())));
  }

  Buffer src = CameraFrame(1280, 720);
  Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
  long long t = 0;
  ASSERT_TRUE(WaitFor([&] {
    EXPECT_TRUE(engine.HandleEffect(src.get(), dst.get(), t += 33));
    return enginetest::DstBgr(dst.get()).at<cv::Vec3b>(360, 640) == cv::Vec3b(0, 0, 255);
  }));
  const cv::Mat out = enginetest::DstBgr(dst.get());
  const cv::Mat plain = enginetest::PlainReference(src.get(), 1280, 720);
  cv::Mat is_red;
  cv::inRange(out, cv::Scalar(0, 0, 250), cv::Scalar(5, 5, 255), is_red);
  cv::Mat was_red;
  cv::inRange(plain, cv::Scalar(0, 0, 250), cv::Scalar(5, 5, 255), was_red);
  is_red &= ~was_red;
  std::vector<cv::Point> pts;
  cv::findNonZero(is_red, pts);
  // The item's rectangle, centred, a quarter of each side.
  EXPECT_EQ(cv::boundingRect(pts), cv::Rect(480, 270, 320, 180));
  // The item outside the overlay folders is not drawn.
  EXPECT_LT(fxtest::MeanAbsDiff(out(cv::Rect(32, 18, 320, 180)), plain(cv::Rect(32, 18, 320, 180))), 3.5);
  const auto statuses = engine.GetOverlayStatuses();
  ASSERT_EQ(statuses.size(), 2u);
  for (const auto& s : statuses) EXPECT_FALSE(s.finished);
  EXPECT_NE(Log().find("outside the overlay media folders"), std::string::npos);
}

// With the models ready, a frame of the plain mode goes through the
// strategy, the beauty stage and the compositor.
TEST_F(EngineOverlayTest, BeautyAndOverlaysFollowTheStrategy) {
  MakeBackgroundImage(background_dir_, "default0.jpg");
  VirtualBackgroundToolImp engine(exe_dir_);
  engine.InitAiModelConfig();
  ASSERT_TRUE(WaitFor([&] { return engine.ModelThreadDone(); }));
  ASSERT_TRUE(engine.ModelsReady()) << Log();

  ASSERT_TRUE(cv::imwrite(docs_ + "/overlay/logo.png", cv::Mat(90, 160, CV_8UC3, cv::Scalar(0, 0, 255))));
  for (const std::string& bytes :
       {enginetest::Control(USE_NORMAL, None), OverlayControl(1, docs_ + "/overlay/logo.png", 0.5f, 0.5f),
        enginetest::Control(USE_BYTEDANCE_TEMEPLATE, BEAUTY_WHITENING, "natural", "60")}) {
    ASSERT_TRUE(engine.InitParam(bytes.data(), static_cast<int>(bytes.size())));
  }
  Buffer src = CameraFrame(1280, 720);
  Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
  long long t = 0;
  ASSERT_TRUE(WaitFor([&] { return engine.HandleEffect(src.get(), dst.get(), t += 33); }));
  const cv::Mat out = enginetest::DstBgr(dst.get());
  EXPECT_EQ(out.at<cv::Vec3b>(360, 640), cv::Vec3b(0, 0, 255));
  // Whitening brightened the picture around the item.
  const cv::Mat plain = enginetest::PlainReference(src.get(), 1280, 720);
  const cv::Rect left(0, 0, 400, 720);
  cv::Mat g_out, g_plain;
  cv::cvtColor(out(left), g_out, cv::COLOR_BGR2GRAY);
  cv::cvtColor(plain(left), g_plain, cv::COLOR_BGR2GRAY);
  EXPECT_GT(cv::mean(g_out)[0], cv::mean(g_plain)[0] + 8.0);
  EXPECT_EQ(engine.GetCurrentMode(), 2);
}

// A video item plays on: the compositor keeps its layers from frame to frame
// and lets them go only when asked (a camera change), so the clip's later
// pictures reach the output.
TEST_F(EngineOverlayTest, AVideoItemPlaysOnAcrossFrames) {
  int next_bus = 0;
  auto camera = simtest::AttachCamera(bus_, 0x4C01, "1.0.0", "VY0098", &next_bus);
  const UVCCameraInfo info = simtest::ListedInfoOf(camera);
  std::vector<uint8_t> whiteboard(61, 0);
  whiteboard[0] = 4;
  camera->ScriptReply(sim::Unit::kXu1, 2, whiteboard, 1000000);
  VirtualBackgroundToolImp engine(exe_dir_);
  engine.SetCurrentCameraName(info.unique_id);

  // Picture N of the clip is a flat grey of luma 16 + 3 N.
  const std::string clip = docs_ + "/overlay/count.mp4";
  ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i nullsrc=s=64x48:r=30 -vf \"geq=lum='16+3*N':cb=128:cr=128\" "
                         "-frames:v 60 -c:v libx264 -qp 0 -pix_fmt yuv420p " + clip + " >/dev/null 2>&1").c_str()),
            0);
  CameraMessageRequest request;
  ASSERT_TRUE(request.ParseFromString(OverlayControl(5, clip, 0.5f, 0.5f)));
  request.mutable_control_type()->mutable_overlay_item()->set_type(VIDEO);
  const std::string bytes = request.SerializeAsString();
  ASSERT_TRUE(engine.InitParam(bytes.data(), static_cast<int>(bytes.size())));

  Buffer src = CameraFrame(1280, 720);
  Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
  long long t = 0;
  cv::Vec3b centre;
  // Picture 30 or later: full-range grey of at least (106 - 16) * 255 / 219.
  EXPECT_TRUE(WaitFor([&] {
    EXPECT_TRUE(engine.HandleEffect(src.get(), dst.get(), t += 33));
    centre = enginetest::DstBgr(dst.get()).at<cv::Vec3b>(360, 640);
    return centre[0] == centre[1] && centre[1] == centre[2] && centre[0] >= 104;
  })) << "the clip did not play on; the centre is " << centre;
  const auto statuses = engine.GetOverlayStatuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].id, 5);
}

}  // namespace
