#include <gtest/gtest.h>

#include <chrono>

#include <opencv2/imgcodecs.hpp>

#include "engine_test_env.h"
#include "virtual_camera_tool_imp.h"

namespace {

using enginetest::CameraFrame;
using enginetest::Control;
using enginetest::EngineFixture;
using enginetest::WaitFor;
using fxtest::Buffer;

::testing::Environment* const kModels = ::testing::AddGlobalTestEnvironment(new enginetest::ModelsEnvironment);

class EngineCoreTest : public EngineFixture {
 protected:
  std::unique_ptr<VirtualBackgroundToolImp> MakeEngine() {
    return std::make_unique<VirtualBackgroundToolImp>(exe_dir_);
  }
  static bool Send(VirtualBackgroundToolImp& engine, const std::string& bytes) {
    return engine.InitParam(bytes.data(), static_cast<int>(bytes.size()));
  }
  int next_bus_ = 0;
  // The video-mode record the camera reports: its mode, the privacy flag
  // and the camera-click state in the status word.
  static std::vector<uint8_t> VideoModeReply(int mode, bool privacy, int click) {
    std::vector<uint8_t> r(61, 0);
    r[0] = static_cast<uint8_t>(mode);
    r[54] = static_cast<uint8_t>((privacy ? 1 : 0) | (click << 2));
    return r;
  }
};

struct OutSize {
  int w, h;
};
const OutSize kOutputSizes[] = {{1920, 1080}, {1280, 720}, {640, 480}, {640, 360}, {1080, 1920}, {720, 1280}};

TEST_F(EngineCoreTest, UntilTheModelsAreReadyFramesAreConvertedToEveryOutputSize) {
  auto engine = MakeEngine();
  Buffer src = CameraFrame(1920, 1080);
  // A blur without its model has no frame: the camera's picture would show
  // the room the user chose to hide.
  ASSERT_TRUE(Send(*engine, Control(USE_BACKGROUND_BLUR, ADJUST_BLUR_RADIUS, "50")));
  {
    Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
    EXPECT_FALSE(engine->HandleEffect(src.get(), dst.get(), 40));
    EXPECT_GT(fxtest::MeanAbsDiff(enginetest::DstBgr(dst.get()), enginetest::PlainReference(src.get(), 1280, 720)),
              20.0);
  }
  // The plain mode: the camera's picture is the effect.
  ASSERT_TRUE(Send(*engine, Control(USE_NORMAL, ADJUST_BLUR_RADIUS, "50")));
  for (const auto& s : kOutputSizes) {
    Buffer dst = fxtest::MakeBuffer(s.w, s.h, corevideo::fmt::k32BGRA);
    ASSERT_TRUE(engine->HandleEffect(src.get(), dst.get(), 40));
    EXPECT_LT(fxtest::MeanAbsDiff(enginetest::DstBgr(dst.get()), enginetest::PlainReference(src.get(), s.w, s.h)),
              3.5)
        << s.w << "x" << s.h;
    EXPECT_TRUE(dst.get()->GuardIntact());
  }
  EXPECT_EQ(engine->GetCurrentMode(), 2);
  EXPECT_FALSE(engine->ModelsReady());
}

// The frame rate is the number of frames counted in a window of at least
// one second, not scaled by the window's length; the next window starts at
// the frame that ended the last one.
TEST_F(EngineCoreTest, TheFrameRateCountsTheFramesOfWindowsOfAtLeastOneSecond) {
  auto now = std::chrono::steady_clock::now() + std::chrono::hours(1);
  VirtualBackgroundToolImp::SetFrameRateClock([&now] { return now; });
  struct ClockReset {
    ~ClockReset() { VirtualBackgroundToolImp::SetFrameRateClock(nullptr); }
  } clock_reset;
  auto engine = MakeEngine();
  ASSERT_TRUE(Send(*engine, Control(USE_NORMAL, ADJUST_BLUR_RADIUS, "50")));
  Buffer src = CameraFrame(640, 360);
  Buffer dst = fxtest::MakeBuffer(640, 360, corevideo::fmt::k32BGRA);
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) EXPECT_TRUE(engine->HandleEffect(src.get(), dst.get(), 0));
  };
  // The windows are the process's: two seconds on, whatever window an
  // earlier engine left open has ended, and one starts at this frame.
  frames(1);
  now += std::chrono::seconds(2);
  frames(1);
  const auto start = now;
  struct Step {
    int64_t at_us;  // after the window's start
    int frames;
    int fps;
  };
  const Step steps[] = {{999999, 29, 0}, {1000000, 1, 30}, {1500000, 10, 30}, {1999999, 1, 30}, {2000000, 1, 12}};
  const int before = engine->GetAlgFps();
  EXPECT_GT(before, 0);
  for (const Step& s : steps) {
    now = start + std::chrono::microseconds(s.at_us);
    frames(s.frames);
    EXPECT_EQ(engine->GetAlgFps(), s.fps == 0 ? before : s.fps) << s.at_us;
  }
}

TEST_F(EngineCoreTest, TheModelThreadNeedsTheSegmentorsAndBothStrategies) {
  auto engine = MakeEngine();
  ASSERT_TRUE(engine->InitAiModelConfig());
  ASSERT_TRUE(WaitFor([&] { return engine->ModelThreadDone(); }));
  const std::string log = Log();
  EXPECT_NE(log.find("InitSegmentorModel success"), std::string::npos) << log;
#if __has_include("effects/blur_strategy.h") && __has_include("effects/replace_strategy.h")
  EXPECT_TRUE(engine->ModelsReady()) << log;
#else
  EXPECT_FALSE(engine->ModelsReady());
  EXPECT_NE(log.find("failed to init InitReplaceConfig"), std::string::npos) << log;
#endif
  // A second call neither ends the process nor starts another thread.
  EXPECT_TRUE(engine->InitAiModelConfig());
}

TEST_F(EngineCoreTest, MissingModelsKeepTheEngineConverting) {
  ASSERT_EQ(unlink((root_ + "/app/Resources/models/4eadeda7.mlmodelc").c_str()), 0);
  auto engine = MakeEngine();
  ASSERT_TRUE(Send(*engine, Control(USE_BACKGROUND_BLUR, ADJUST_BLUR_RADIUS, "50")));
  engine->InitAiModelConfig();
  ASSERT_TRUE(WaitFor([&] { return engine->ModelThreadDone(); }));
  EXPECT_FALSE(engine->ModelsReady());
  Buffer src = CameraFrame(1280, 720);
  Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
  // The blur never comes: no frame rather than the room it should hide.
  EXPECT_FALSE(engine->HandleEffect(src.get(), dst.get(), 0));
  ASSERT_TRUE(Send(*engine, Control(USE_NORMAL, ADJUST_BLUR_RADIUS, "50")));
  ASSERT_TRUE(engine->HandleEffect(src.get(), dst.get(), 0));
  EXPECT_LE(fxtest::MaxAbsDiff(enginetest::DstBgr(dst.get()), enginetest::PlainReference(src.get(), 1280, 720)), 3);
}

TEST_F(EngineCoreTest, SavedSettingsApplyBeforeAnyControlAtStartResetAndCameraChange) {
  WriteSettings(R"([{"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": true,
                     "blur_mode": 0, "blur_radius": 50, "beaty_whiten": 12, "sn": "SN1"}])");
  auto engine = MakeEngine();
  UserConfig c = engine->ConfigSnapshot();
  EXPECT_EQ(c.mode, 3);
  EXPECT_EQ(c.blur_level, 6);
  EXPECT_EQ(c.sn, "SN1");

  WriteSettings(R"([{"last_used": true, "enable_backgroup_replace": true, "enable_video_replace": false,
                     "enable_image_replace": false, "chromaKeyEnabled": true, "backgroubImage": "/k.png",
                     "enable_bokeh": false}])");
  ASSERT_TRUE(engine->ResetParam());
  c = engine->ConfigSnapshot();
  EXPECT_EQ(c.mode, 13);
  EXPECT_EQ(c.chroma_bg_path, "/k.png");
  EXPECT_TRUE(c.chroma_bg_is_image);

  auto camera = simtest::AttachCamera(bus_, 0x4C01, "1.0.0", "VY0001", &next_bus_);
  const UVCCameraInfo info = simtest::ListedInfoOf(camera);
  WriteSettings(R"([{"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": true,
                     "blur_mode": 1, "blur_radius_gpu": 100}])");
  // A name no camera has keeps the settings; the camera's name reloads them.
  engine->SetCurrentCameraName("0xdeadbeef");
  EXPECT_EQ(engine->ConfigSnapshot().mode, 13);
  engine->SetCurrentCameraName(info.unique_id);
  c = engine->ConfigSnapshot();
  EXPECT_EQ(c.mode, 3);
  EXPECT_EQ(c.blur_level, 12);
  // The same name again changes nothing.
  WriteSettings(R"([{"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": false}])");
  engine->SetCurrentCameraName(info.unique_id);
  EXPECT_EQ(engine->ConfigSnapshot().mode, 3);
}

TEST_F(EngineCoreTest, CameraPrivacyAndClickDropTheWhiteboardAndEffects) {
  int next_bus = 0;
  auto camera = simtest::AttachCamera(bus_, 0x4C01, "1.0.0", "VY0002", &next_bus);
  const UVCCameraInfo info = simtest::ListedInfoOf(camera);
  auto engine = MakeEngine();
  engine->SetCurrentCameraName(info.unique_id);

  // Video mode 8 without privacy bypasses nothing and keeps the whiteboard.
  camera->ScriptReply(sim::Unit::kXu1, 2, VideoModeReply(8, false, 0), 1000000);
  ASSERT_TRUE(Send(*engine, Control(USE_SMART_WHITEBOARD, None)));
  camera->ClearTranscript();
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& t : camera->Transcript()) {
      if (t.unit == sim::Unit::kXu1 && t.selector == 2) return true;
    }
    return false;
  }));
  EXPECT_EQ(engine->ConfigSnapshot().mode, 6);

  camera->ScriptReply(sim::Unit::kXu1, 2, VideoModeReply(8, true, 0), 1000000);
  ASSERT_TRUE(WaitFor([&] { return engine->ConfigSnapshot().mode == 2; }));

  ASSERT_TRUE(Send(*engine, Control(USE_BACKGROUND_BLUR, None)));
  camera->ScriptReply(sim::Unit::kXu1, 2, VideoModeReply(1, false, 2), 1000000);
  ASSERT_TRUE(WaitFor([&] { return engine->ConfigSnapshot().mode == 2; }));
}

// The camera is asked for its picture mode once every two seconds, not in
// a loop: over one second after a query at most that query's own requests
// are seen, and the next query still comes.
TEST_F(EngineCoreTest, TheCameraIsAskedForItsPictureModeEveryTwoSeconds) {
  int next_bus = 0;
  auto camera = simtest::AttachCamera(bus_, 0x4C01, "1.0.0", "VY0004", &next_bus);
  const UVCCameraInfo info = simtest::ListedInfoOf(camera);
  auto engine = MakeEngine();
  camera->ScriptReply(sim::Unit::kXu1, 2, VideoModeReply(1, false, 0), 1000000);
  auto mode_queries = [&] {
    int n = 0;
    for (const auto& t : camera->Transcript()) n += (t.unit == sim::Unit::kXu1 && t.selector == 2) ? 1 : 0;
    return n;
  };
  camera->ClearTranscript();
  engine->SetCurrentCameraName(info.unique_id);
  ASSERT_TRUE(WaitFor([&] { return mode_queries() > 0; }));
  camera->ClearTranscript();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(mode_queries(), 4) << "the camera is polled without a pause";
  EXPECT_TRUE(WaitFor([&] { return mode_queries() > 0; }, 10)) << "the camera is not polled again";
}

TEST_F(EngineCoreTest, SerialNumbersComeFromTheNamedCamera) {
  int next_bus = 0;
  auto camera = simtest::AttachCamera(bus_, 0x4C01, "1.0.0", "VY0003", &next_bus);
  const UVCCameraInfo info = simtest::ListedInfoOf(camera);
  auto engine = MakeEngine();
  EXPECT_EQ(engine->GetSerialNumber(info.unique_id), "VY0003");
  EXPECT_EQ(engine->GetSerialNumber("0x1"), "");
}

TEST_F(EngineCoreTest, ControlMessagesAreRefusedWhenIncomplete) {
  auto engine = MakeEngine();
  EXPECT_FALSE(engine->InitParam("junk", 4));
  CameraMessageRequest r;
  r.ParseFromString(Control(USE_CHROMA_KEY, CHROMA_KEY_SIMILARITY, "3"));
  r.set_type(HEART_BEAT);
  const std::string heartbeat = r.SerializeAsString();
  EXPECT_FALSE(Send(*engine, heartbeat));
  EXPECT_TRUE(Send(*engine, Control(USE_CHROMA_KEY, CHROMA_KEY_SIMILARITY, "3")));
  EXPECT_EQ(engine->ConfigSnapshot().mode, 13);
}

}  // namespace
