#include <gtest/gtest.h>

#include <limits>

#include <opencv2/imgcodecs.hpp>

#include "engine_test_env.h"
#include "virtual_camera_tool_imp.h"

namespace {

using enginetest::CameraFrame;
using enginetest::Control;
using enginetest::WaitFor;
using fxtest::Buffer;

class EngineModesTest : public enginetest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    image_ = MakeBackgroundImage(background_dir_, "default0.jpg");
    video_ = MakeBackgroundVideo(background_dir_, "default13.mp4");
    corners_ = docs_ + "/corners.json";
    enginetest::WriteFile(corners_, R"({"rectangles": [{"points": [{"x": 0.2, "y": 0.2}, {"x": 0.8, "y": 0.25},
      {"x": 0.78, "y": 0.8}, {"x": 0.22, "y": 0.75}]}], "select": 0})");
  }

  std::unique_ptr<VirtualBackgroundToolImp> ReadyEngine() {
    auto engine = std::make_unique<VirtualBackgroundToolImp>(exe_dir_);
    engine->InitAiModelConfig();
    EXPECT_TRUE(WaitFor([&] { return engine->ModelThreadDone(); }));
    EXPECT_TRUE(engine->ModelsReady()) << Log();
    return engine;
  }
  static bool Send(VirtualBackgroundToolImp& engine, const std::string& bytes) {
    return engine.InitParam(bytes.data(), static_cast<int>(bytes.size()));
  }
  // Frames until the engine reports one to show (a background video needs
  // its first decoded frame).
  static bool Render(VirtualBackgroundToolImp& engine, corevideo::PixelBuffer* src, corevideo::PixelBuffer* dst,
                     long long& timestamp) {
    return WaitFor([&] { return engine.HandleEffect(src, dst, timestamp += 33); });
  }
  // The camera's own picture mode as its status reply says it: normal, no
  // privacy.
  static std::vector<uint8_t> NormalVideoMode() {
    std::vector<uint8_t> reply(61, 0);
    reply[0] = 1;
    return reply;
  }
  // How often the camera was told to keep its whiteboard view.
  static int WhiteboardCommands(const sim::SimCamera& camera) {
    int n = 0;
    for (const auto& t : camera.Transcript()) {
      if (t.unit == sim::Unit::kXu2 && t.selector == 27 && t.data == std::vector<uint8_t>{8}) ++n;
    }
    return n;
  }
  std::string image_, video_, corners_;
};

struct ModeCase {
  int mode;
  const char* name;
};

class EngineEveryMode : public EngineModesTest, public ::testing::WithParamInterface<ModeCase> {};

// Control messages in, camera frames through the engine, BGRA frames out at
// each output size, with the mode's effect applied.
TEST_P(EngineEveryMode, RendersEveryOutputSize) {
  const ModeCase c = GetParam();
  auto engine = ReadyEngine();
  Buffer src = CameraFrame(1920, 1080, 1, c.mode == 13);
  std::string control;
  switch (c.mode) {
    case 2: control = Control(USE_NORMAL, None); break;
    case 3: control = Control(USE_BACKGROUND_BLUR, CHANGE_BOKEH_MODE, "0", "100"); break;
    case 4: control = Control(USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, image_); break;
    case 5: control = Control(USE_BACKGROUND_REPLACE_VIDEO, IMAGE_VIDEO_PATH, video_); break;
    case 6: control = Control(USE_SMART_WHITEBOARD, WHITEBOARD_JSON_PATH, corners_); break;
    case 13: control = Control(USE_CHROMA_KEY, CHROMA_KEY_BACKGROUD_IMAGE, image_); break;
  }
  long long timestamp = 0;
  const struct {
    int w, h;
  } sizes[] = {{1920, 1080}, {1280, 720}, {640, 360}, {640, 480}, {1080, 1920}, {720, 1280}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    Buffer dst = fxtest::MakeBuffer(s.w, s.h, corevideo::fmt::k32BGRA);
    // The whiteboard gives way to the plain picture when the frame changes
    // its aspect ratio; the application selects it again.
    if (c.mode == 6) {
      ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
    }
    ASSERT_TRUE(Send(*engine, control));
    ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
    ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
    EXPECT_EQ(engine->ConfigSnapshot().mode, c.mode) << Log();
    EXPECT_TRUE(dst.get()->GuardIntact());
    const cv::Mat got = enginetest::DstBgr(dst.get());
    const cv::Mat plain = enginetest::PlainReference(src.get(), s.w, s.h);
    if (c.mode == 2) {
      EXPECT_LT(fxtest::MeanAbsDiff(got, plain), 3.5);
      EXPECT_EQ(engine->GetCurrentMode(), 2);
    } else {
      EXPECT_GT(fxtest::MeanAbsDiff(got, plain), 3.0) << "the effect left the plain picture";
      if (c.mode != 13) {
        EXPECT_EQ(engine->GetCurrentMode(), c.mode);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineEveryMode,
                         ::testing::Values(ModeCase{2, "Plain"}, ModeCase{3, "Blur"}, ModeCase{4, "Image"},
                                           ModeCase{5, "Video"}, ModeCase{6, "Whiteboard"},
                                           ModeCase{13, "ChromaKey"}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// A mode whose file is missing, or lies outside the folders the system keeps
// such files in, shows the plain picture and says why.
TEST_F(EngineModesTest, MissingOrForeignFilesFallBackToThePlainPicture) {
  const std::string foreign = MakeBackgroundImage(root_ + "/elsewhere", "foreign.jpg");
  ASSERT_EQ(symlink(foreign.c_str(), (docs_ + "/link.jpg").c_str()), 0);
  const std::string foreign_video = MakeBackgroundVideo(root_ + "/elsewhere", "foreign.mp4");
  enginetest::WriteFile(root_ + "/elsewhere/corners.json", enginetest::ReadFile(corners_));
  struct Case {
    std::string control;
    const char* why;
  };
  const Case cases[] = {
      {Control(USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, docs_ + "/missing.jpg"), "background image refused"},
      {Control(USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, foreign), "background image refused"},
      {Control(USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, docs_ + "/link.jpg"), "background image refused"},
      {Control(USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, background_dir_ + "/../../elsewhere/foreign.jpg"),
       "background image refused"},
      {Control(USE_BACKGROUND_REPLACE_VIDEO, IMAGE_VIDEO_PATH, foreign_video), "background video refused"},
      {Control(USE_BACKGROUND_REPLACE_VIDEO, IMAGE_VIDEO_PATH, "/dev/zero"), "background video refused"},
      {Control(USE_SMART_WHITEBOARD, WHITEBOARD_JSON_PATH, docs_ + "/none.json"), "json is not exist"},
      {Control(USE_SMART_WHITEBOARD, WHITEBOARD_JSON_PATH, root_ + "/elsewhere/corners.json"), "json is not exist"},
      {Control(USE_CHROMA_KEY, CHROMA_KEY_BACKGROUD_IMAGE, docs_ + "/none.png"), "video is not exist"},
      {Control(USE_CHROMA_KEY, CHROMA_KEY_BACKGROUD_IMAGE, foreign), "chroma-key background refused"},
  };
  auto engine = ReadyEngine();
  Buffer src = CameraFrame(1280, 720);
  Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
  long long timestamp = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(Send(*engine, Control(USE_NORMAL, None)));
    ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
    ClearLog();
    ASSERT_TRUE(Send(*engine, c.control));
    ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
    EXPECT_EQ(engine->ConfigSnapshot().mode, 2) << c.why;
    EXPECT_NE(Log().find(c.why), std::string::npos) << c.why << "\n" << Log();
    ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
    EXPECT_LT(fxtest::MeanAbsDiff(enginetest::DstBgr(dst.get()), enginetest::PlainReference(src.get(), 1280, 720)),
              3.5)
        << c.why;
  }
}

// While the camera reports privacy, or after a pause, frames are only
// converted; a bypassed video mode without privacy keeps the engine from
// its background effect as well.
TEST_F(EngineModesTest, PrivacyBypassAndPauseOnlyConvert) {
  int next_bus = 0;
  auto camera = simtest::AttachCamera(bus_, 0x4C01, "1.0.0", "VY0009", &next_bus);
  const UVCCameraInfo info = simtest::ListedInfoOf(camera);
  auto engine = ReadyEngine();
  engine->SetCurrentCameraName(info.unique_id);
  Buffer src = CameraFrame(1280, 720);
  Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
  long long timestamp = 0;
  const cv::Mat plain = enginetest::PlainReference(src.get(), 1280, 720);
  auto shows_plain = [&] {
    if (!engine->HandleEffect(src.get(), dst.get(), timestamp += 33)) return false;
    return fxtest::MeanAbsDiff(enginetest::DstBgr(dst.get()), plain) < 3.5;
  };
  ASSERT_TRUE(Send(*engine, Control(USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, image_)));
  ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
  ASSERT_FALSE(shows_plain());

  std::vector<uint8_t> reply(61, 0);
  reply[0] = 1;
  reply[54] = 1;  // privacy
  camera->ScriptReply(sim::Unit::kXu1, 2, reply, 1000000);
  EXPECT_TRUE(WaitFor(shows_plain));
  // Each picture mode as a poll has read it from the camera: whiteboard (4),
  // desk view (6) and the smart whiteboard option (10) bypass the effects;
  // auto tracking (1) and the smart whiteboard the engine itself commands
  // (8) do not. The selected effect stays selected throughout.
  const std::pair<uint8_t, bool> modes[] = {{8, false}, {4, true},  {1, false}, {6, true},
                                            {8, false}, {10, true}, {1, false}};
  reply[54] = 0;
  for (const auto& [mode, bypassed] : modes) {
    camera->ClearTranscript();
    reply[0] = mode;
    camera->ScriptReply(sim::Unit::kXu1, 2, reply, 1000000);
    ASSERT_TRUE(WaitFor([&, m = mode] {
      for (const auto& t : camera->Transcript()) {
        if (t.unit == sim::Unit::kXu1 && t.selector == 2 && t.data.size() > 54 && t.data[0] == m && t.data[54] == 0) {
          return true;
        }
      }
      return false;
    })) << "picture mode " << int(mode) << " was never read";
    EXPECT_TRUE(WaitFor([&, b = bypassed] { return shows_plain() == b; })) << "picture mode " << int(mode);
    EXPECT_EQ(engine->ConfigSnapshot().mode, 4);
  }

  ASSERT_TRUE(Send(*engine, Control(PAUSE_APPLY_EFFECT, None)));
  EXPECT_TRUE(shows_plain());
  ASSERT_TRUE(Send(*engine, Control(USE_BACKGROUND_REPLACE_IMAGE, None)));
  EXPECT_FALSE(shows_plain());
}

// The sizes the camera delivers with padding rows or columns count as the
// size they pad: across a change between such a size and its true size, or
// to another size of the same shape, the whiteboard stays on and the camera
// is told again to keep its whiteboard view; a change of shape gives way to
// the plain picture.
TEST_F(EngineModesTest, TheWhiteboardFollowsTheFrameShapeThroughPaddedSizes) {
  int next_bus = 0;
  auto camera = simtest::AttachCamera(bus_, 0x4C01, "1.0.0", "VY0010", &next_bus);
  camera->ScriptReply(sim::Unit::kXu1, 2, NormalVideoMode(), 1000000);
  auto engine = ReadyEngine();
  engine->SetCurrentCameraName(simtest::ListedInfoOf(camera).unique_id);
  Buffer src = CameraFrame(1920, 1080);
  long long timestamp = 0;

  // The first frame has no shape to compare with: the camera is told.
  ASSERT_TRUE(Send(*engine, Control(USE_SMART_WHITEBOARD, WHITEBOARD_JSON_PATH, corners_)));
  camera->ClearTranscript();
  {
    Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
    ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
  }
  EXPECT_EQ(WhiteboardCommands(*camera), 1);
  EXPECT_EQ(engine->ConfigSnapshot().mode, 6);

  struct Case {
    int from_w, from_h, to_w, to_h;
    bool keeps;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1088, true},  {1920, 1088, 1920, 1080, true}, {1920, 1088, 1280, 720, true},
      {736, 1280, 720, 1280, true},    {720, 1280, 736, 1280, true},   {2176, 3840, 2160, 3840, true},
      {2160, 3840, 2176, 3840, true},  {1920, 1080, 1280, 720, true},  {1920, 1080, 1080, 1920, false},
      {1280, 720, 640, 480, false},    {720, 1280, 1280, 720, false},
      // Only the camera's own paddings count.
      {1280, 720, 1280, 736, false},   {1080, 1920, 1088, 1920, false}, {3840, 2160, 3840, 2176, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from_w) + "x" + std::to_string(c.from_h) + " -> " + std::to_string(c.to_w) + "x" +
                 std::to_string(c.to_h));
    // The plain picture at the first size, then the whiteboard on it.
    ASSERT_TRUE(Send(*engine, Control(USE_NORMAL, None)));
    Buffer from = fxtest::MakeBuffer(c.from_w, c.from_h, corevideo::fmt::k32BGRA);
    ASSERT_TRUE(Render(*engine, src.get(), from.get(), timestamp));
    ASSERT_TRUE(Send(*engine, Control(USE_SMART_WHITEBOARD, WHITEBOARD_JSON_PATH, corners_)));
    ASSERT_TRUE(Render(*engine, src.get(), from.get(), timestamp));
    ASSERT_EQ(engine->ConfigSnapshot().mode, 6);

    camera->ClearTranscript();
    Buffer to = fxtest::MakeBuffer(c.to_w, c.to_h, corevideo::fmt::k32BGRA);
    ASSERT_TRUE(Render(*engine, src.get(), to.get(), timestamp));
    EXPECT_EQ(WhiteboardCommands(*camera), c.keeps ? 1 : 0);
    EXPECT_EQ(engine->ConfigSnapshot().mode, c.keeps ? 6 : 2);
    EXPECT_EQ(engine->GetCurrentMode(), c.keeps ? 6 : 2);
    EXPECT_TRUE(to.get()->GuardIntact());
    const double from_plain = fxtest::MeanAbsDiff(enginetest::DstBgr(to.get()),
                                                  enginetest::PlainReference(src.get(), c.to_w, c.to_h));
    if (c.keeps) {
      EXPECT_GT(from_plain, 3.0) << "the whiteboard left the plain picture";
    } else {
      EXPECT_LT(from_plain, 3.5);
    }
    // Steady frames of the new size tell the camera nothing more.
    ASSERT_TRUE(Render(*engine, src.get(), to.get(), timestamp));
    EXPECT_EQ(WhiteboardCommands(*camera), c.keeps ? 1 : 0);
  }
}

// A frame whose orientation differs from the last one rebuilds the blur and
// replacement contexts once; frames of the same orientation, at any size,
// rebuild nothing. Frames of either orientation keep the person (the red
// parts of the picture, as the test models see it) and replace the rest.
TEST_F(EngineModesTest, AnOrientationChangeRebuildsTheContextsOnce) {
  auto engine = ReadyEngine();
  ASSERT_TRUE(Send(*engine, Control(USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, image_)));
  const cv::Vec3b backdrop = cv::imread(image_).at<cv::Vec3b>(180, 320);
  struct Step {
    int w, h;
    int rebuilds;
  };
  const Step steps[] = {{1280, 720, 0}, {720, 1280, 1}, {1080, 1920, 0}, {1920, 1080, 1}, {640, 360, 0},
                        {360, 640, 1},  {360, 640, 0},  {1280, 720, 1},  {720, 1280, 1}};
  long long timestamp = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    // The person is a red block in the middle third of a red-free room.
    cv::Mat scene(s.h, s.w, CV_8UC3, cv::Scalar(150, 170, 0));
    const cv::Rect person(s.w / 3, s.h / 3, s.w / 3, s.h / 3);
    scene(person).setTo(cv::Scalar(60, 90, 255));
    Buffer src = fxtest::MakeNv12(scene);
    Buffer dst = fxtest::MakeBuffer(s.w, s.h, corevideo::fmt::k32BGRA);
    ClearLog();
    ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
    ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
    const std::string log = Log();
    int rebuilds = 0;
    for (size_t at = log.find("BlurStrategy::InitNormal"); at != std::string::npos;
         at = log.find("BlurStrategy::InitNormal", at + 1)) {
      ++rebuilds;
    }
    EXPECT_EQ(rebuilds, s.rebuilds);
    EXPECT_EQ(engine->GetCurrentMode(), 4);

    const cv::Mat out = enginetest::DstBgr(dst.get());
    const cv::Mat plain = enginetest::PlainReference(src.get(), s.w, s.h);
    const int margin = std::min(s.w, s.h) / 12;
    const cv::Rect inner(person.x + margin, person.y + margin, person.width - 2 * margin,
                         person.height - 2 * margin);
    EXPECT_LT(fxtest::MeanAbsDiff(out(inner), plain(inner)), 3.0) << "person";
    const cv::Rect corners[] = {{0, 0, person.x - margin, person.y - margin},
                                {person.br().x + margin, person.br().y + margin, s.w - person.br().x - margin,
                                 s.h - person.br().y - margin}};
    for (const cv::Rect& r : corners) {
      const cv::Mat want(r.size(), CV_8UC3, cv::Scalar(backdrop));
      EXPECT_LT(fxtest::MeanAbsDiff(out(r), want), 3.0) << "background";
    }
  }
}

// The frame numbering goes on from its largest value at 1: the frames are
// rendered as before, and the converter's timing line, written on every
// 300th frame, comes on frame 300 of the new count and not on its frame 0.
TEST_F(EngineModesTest, TheFrameCounterWrapsToOne) {
  auto engine = ReadyEngine();
  ASSERT_TRUE(Send(*engine, Control(USE_NORMAL, None)));
  Buffer src = CameraFrame(640, 360);
  Buffer dst = fxtest::MakeBuffer(640, 360, corevideo::fmt::k32BGRA);
  const cv::Mat plain = enginetest::PlainReference(src.get(), 640, 360);
  long long timestamp = 0;
  ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
  const std::string timing = "ConvertNV12Scale cost";
  // Frames numbered from 2^64 - 1 (the last number before the wrap) to 299
  // of the new count, then frame 300.
  engine->SetFrameCounter(std::numeric_limits<uint64_t>::max() - 1);
  ClearLog();
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(engine->HandleEffect(src.get(), dst.get(), timestamp += 33)) << i;
    if (i < 3) {
      EXPECT_LT(fxtest::MeanAbsDiff(enginetest::DstBgr(dst.get()), plain), 3.5) << i;
    }
  }
  EXPECT_EQ(Log().find(timing), std::string::npos) << Log();
  ASSERT_TRUE(engine->HandleEffect(src.get(), dst.get(), timestamp += 33));
  EXPECT_LT(fxtest::MeanAbsDiff(enginetest::DstBgr(dst.get()), plain), 3.5);
  const std::string log = Log();
  const size_t first = log.find(timing);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(timing, first + 1), std::string::npos) << log;
}

// An empty camera name (the camera went away) drops the camera: its overlays
// go, its privacy no longer holds the effects back, it is asked nothing more,
// and a whiteboard gives way to the plain picture. A name the engine already
// has changes nothing.
TEST_F(EngineModesTest, AnEmptyCameraNameDropsTheCamera) {
  int next_bus = 0;
  auto camera = simtest::AttachCamera(bus_, 0x4C01, "1.0.0", "VY0011", &next_bus);
  camera->ScriptReply(sim::Unit::kXu1, 2, NormalVideoMode(), 1000000);
  const std::string name = simtest::ListedInfoOf(camera).unique_id;
  auto engine = ReadyEngine();
  Buffer src = CameraFrame(1280, 720);
  Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
  const cv::Mat plain = enginetest::PlainReference(src.get(), 1280, 720);
  long long timestamp = 0;
  auto plain_diff = [&] { return fxtest::MeanAbsDiff(enginetest::DstBgr(dst.get()), plain); };

  // The engine starts without a name: an empty one is no change.
  ASSERT_TRUE(Send(*engine, Control(USE_SMART_WHITEBOARD, WHITEBOARD_JSON_PATH, corners_)));
  ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
  engine->SetCurrentCameraName("");
  ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
  EXPECT_EQ(engine->GetCurrentMode(), 6);
  EXPECT_GT(plain_diff(), 3.0);

  // The whiteboard of a camera that goes away.
  engine->SetCurrentCameraName(name);
  ASSERT_TRUE(Send(*engine, Control(USE_SMART_WHITEBOARD, WHITEBOARD_JSON_PATH, corners_)));
  ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
  ASSERT_EQ(engine->GetCurrentMode(), 6);
  engine->SetCurrentCameraName("");
  EXPECT_EQ(engine->ConfigSnapshot().mode, 2);
  ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
  EXPECT_LT(plain_diff(), 3.5);

  // An overlay over the replaced background, then the camera's privacy.
  engine->SetCurrentCameraName(name);
  ASSERT_TRUE(cv::imwrite(docs_ + "/overlay/logo.png", cv::Mat(90, 160, CV_8UC3, cv::Scalar(0, 0, 255))));
  ASSERT_TRUE(Send(*engine, enginetest::OverlayControl(1, docs_ + "/overlay/logo.png", 0.5f, 0.5f)));
  ASSERT_TRUE(Send(*engine, Control(USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, image_)));
  const cv::Rect item(480, 270, 320, 180);
  auto overlay_share = [&] {
    cv::Mat red;
    cv::inRange(enginetest::DstBgr(dst.get())(item), cv::Scalar(0, 0, 250), cv::Scalar(5, 5, 255), red);
    return static_cast<double>(cv::countNonZero(red)) / item.area();
  };
  ASSERT_TRUE(WaitFor([&] { return Render(*engine, src.get(), dst.get(), timestamp) && overlay_share() > 0.99; }));
  EXPECT_GT(plain_diff(), 3.0);
  std::vector<uint8_t> privacy = NormalVideoMode();
  privacy[54] = 1;
  camera->ScriptReply(sim::Unit::kXu1, 2, privacy, 1000000);
  ASSERT_TRUE(WaitFor([&] { return Render(*engine, src.get(), dst.get(), timestamp) && plain_diff() < 3.5; }));

  // The camera goes away: the effect comes back at once, without the
  // camera's overlay, and the camera still in privacy is no longer asked.
  engine->SetCurrentCameraName("");
  camera->ClearTranscript();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  int frames = 0;
  while (std::chrono::steady_clock::now() < until || frames < 3) {
    ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
    ASSERT_GT(plain_diff(), 3.0) << "frame " << frames;
    ASSERT_LT(overlay_share(), 0.05) << "frame " << frames;
    ++frames;
  }
  EXPECT_EQ(engine->GetCurrentMode(), 4);
  for (const auto& t : camera->Transcript()) {
    EXPECT_FALSE(t.unit == sim::Unit::kXu1 && t.selector == 2) << "the camera was asked for its picture mode";
  }
}

// When the keyer has no background (the file could not be used when it was
// chosen), the engine looks at the chosen file again: a file that is gone
// gives way to the plain picture; a picture or a video that is usable now is
// loaded by the next frame and shows where the green screen was.
TEST_F(EngineModesTest, TheChromaKeyLooksAgainAtABackgroundItCouldNotLoad) {
  enum class Now { kGone, kPicture, kVideo };
  struct Case {
    const char* name;
    Now now;
  };
  const Case cases[] = {{"later.png", Now::kGone}, {"later.png", Now::kPicture}, {"later.mp4", Now::kVideo}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(c.now)));
    const std::string path = background_dir_ + "/" + c.name;
    enginetest::WriteFile(path, "neither a picture nor a video");
    auto engine = ReadyEngine();
    Buffer src = CameraFrame(1280, 720, 1, true);
    Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
    const cv::Mat plain = enginetest::PlainReference(src.get(), 1280, 720);
    long long timestamp = 0;
    ASSERT_TRUE(Send(*engine, Control(USE_CHROMA_KEY, CHROMA_KEY_BACKGROUD_IMAGE, path)));
    ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
    ASSERT_EQ(engine->ConfigSnapshot().mode, 2) << Log();

    // What the background should look like, as OpenCV and ffmpeg make it.
    cv::Vec3b want;
    switch (c.now) {
      case Now::kGone:
        ASSERT_EQ(unlink(path.c_str()), 0);
        break;
      case Now::kPicture:
        ASSERT_TRUE(cv::imwrite(path, cv::Mat(360, 640, CV_8UC3, cv::Scalar(40, 120, 220))));
        want = cv::Vec3b(40, 120, 220);
        break;
      case Now::kVideo: {
        const std::string first = root_ + "/first.png";
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=0x2050d0:size=320x180:rate=15 -t 2 "
                                "-pix_fmt yuv420p -f mp4 " + path + " && ffmpeg -v error -y -i " + path +
                                " -frames:v 1 " + first;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const cv::Scalar mean = cv::mean(cv::imread(first));
        want = cv::Vec3b(cv::saturate_cast<uchar>(mean[0]), cv::saturate_cast<uchar>(mean[1]),
                         cv::saturate_cast<uchar>(mean[2]));
        break;
      }
    }
    // A setting of the key selects it again with the file as it is now; the
    // keyer has no background for that frame and shows nothing.
    ASSERT_TRUE(Send(*engine, Control(USE_CHROMA_KEY, CHROMA_KEY_SIMILARITY, "77")));
    ASSERT_EQ(engine->ConfigSnapshot().mode, 13);
    EXPECT_FALSE(engine->HandleEffect(src.get(), dst.get(), timestamp += 33));
    ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
    const cv::Mat out = enginetest::DstBgr(dst.get());
    if (c.now == Now::kGone) {
      EXPECT_EQ(engine->ConfigSnapshot().mode, 2);
      EXPECT_LT(fxtest::MeanAbsDiff(out, plain), 3.5);
      continue;
    }
    EXPECT_EQ(engine->ConfigSnapshot().mode, 13) << Log();
    const cv::Rect screen(640 + 40, 40, 640 - 80, 720 - 80);
    EXPECT_LT(fxtest::MeanAbsDiff(out(screen), cv::Mat(screen.size(), CV_8UC3, cv::Scalar(want))), 3.0)
        << "background";
    const cv::Rect room(0, 0, 600, 720);
    EXPECT_LT(fxtest::MeanAbsDiff(out(room), plain(room)), 3.0) << "camera";
  }
}

// Settings saved by the application bring the effect back before any control.
TEST_F(EngineModesTest, SavedSettingsRenderTheirEffectFromTheFirstFrames) {
  WriteSettings(std::string(R"([{"last_used": true, "enable_backgroup_replace": true, "enable_video_replace": false,
    "enable_image_replace": true, "image_replace_path": ")") + image_ + R"(", "enable_bokeh": false}])");
  auto engine = ReadyEngine();
  Buffer src = CameraFrame(1280, 720);
  Buffer dst = fxtest::MakeBuffer(1280, 720, corevideo::fmt::k32BGRA);
  long long timestamp = 0;
  ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
  EXPECT_EQ(engine->GetCurrentMode(), 4);
  EXPECT_GT(fxtest::MeanAbsDiff(enginetest::DstBgr(dst.get()), enginetest::PlainReference(src.get(), 1280, 720)), 3.0);
}

// A camera chosen again while frames of a portrait size flow gets the scene
// of that size at once, not the landscape one its settings name first.
TEST_F(EngineModesTest, ACameraChosenAgainGetsTheSceneOfTheCurrentFrameShape) {
  int next_bus = 0;
  auto camera = simtest::AttachCamera(bus_, 0x4C01, "1.0.0", "VY0012", &next_bus);
  camera->ScriptReply(sim::Unit::kXu1, 2, NormalVideoMode(), 1000000);
  const std::string name = simtest::ListedInfoOf(camera).unique_id;
  WriteSettings(R"([{"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": false, "sn": "SN7"}])");
  ASSERT_TRUE(cv::imwrite(docs_ + "/overlay/red.png", cv::Mat(90, 160, CV_8UC3, cv::Scalar(0, 0, 255))));
  ASSERT_TRUE(cv::imwrite(docs_ + "/overlay/blue.png", cv::Mat(90, 160, CV_8UC3, cv::Scalar(255, 0, 0))));
  // The landscape scene's item sits low, the portrait scene's high.
  auto write_scene = [&](const std::string& file, const std::string& media, float y) {
    CameraMessageRequest r;
    EXPECT_TRUE(r.ParseFromString(enginetest::OverlayControl(1, docs_ + "/overlay/" + media, 0.5f, y)));
    OverlayScene scene;
    *scene.add_items() = r.control_type().overlay_item();
    enginetest::WriteFile(docs_ + "/overlay/" + file, scene.SerializeAsString());
  };
  write_scene("SN7_overlay_scene.pb", "red.png", 0.75f);
  write_scene("SN7_overlay_scene_9_16.pb", "blue.png", 0.25f);

  auto engine = ReadyEngine();
  engine->SetCurrentCameraName(name);
  Buffer src = CameraFrame(720, 1280);
  Buffer dst = fxtest::MakeBuffer(720, 1280, corevideo::fmt::k32BGRA);
  long long timestamp = 0;
  const cv::Point high(360, 320), low(360, 960);
  auto at = [&](cv::Point p) { return enginetest::DstBgr(dst.get()).at<cv::Vec3b>(p); };
  const cv::Vec3b red(0, 0, 255), blue(255, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return Render(*engine, src.get(), dst.get(), timestamp) && at(high) == blue; }));
  EXPECT_NE(at(low), red);

  engine->SetCurrentCameraName("");
  ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
  engine->SetCurrentCameraName(name);
  ASSERT_TRUE(Render(*engine, src.get(), dst.get(), timestamp));
  EXPECT_EQ(at(high), blue);
  EXPECT_NE(at(low), red);
}

}  // namespace
