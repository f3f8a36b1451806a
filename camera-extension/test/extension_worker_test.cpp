// The effect frame worker against the real engine: the size of the frames
// it renders (the camera's, until a size is asked for), its pool of output
// buffers, which a warm stream no longer grows, and the capture time it
// hands the engine, which times the overlays.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unistd.h>

#include "avfoundation/capture.h"
#include "camfx_warpper.h"
#include "corevideo/corevideo.h"
#include "effect_frame_worker.h"
#include "extension_test_support.h"

namespace {

using extension_test::EncodeRequest;
using extension_test::PollFor;

// A grey NV12 camera frame taken at `pts_us` on the capture clock.
avf::VideoSamplePtr EwCameraFrameAt(size_t width, size_t height, int64_t pts_us, uint32_t sequence) {
  corevideo::PixelBuffer* buffer = nullptr;
  if (corevideo::PixelBuffer::Create(width, height, corevideo::fmt::k420BiPlanarVideo, nullptr, &buffer) !=
      corevideo::kReturnSuccess) {
    return nullptr;
  }
  std::memset(buffer->BaseAddressOfPlane(0), 128, buffer->BytesPerRowOfPlane(0) * height);
  std::memset(buffer->BaseAddressOfPlane(1), 128, buffer->BytesPerRowOfPlane(1) * (height / 2));
  return std::make_shared<avf::VideoSample>(buffer, pts_us, sequence);
}

avf::VideoSamplePtr EwCameraFrame(size_t width, size_t height, uint32_t sequence) {
  return EwCameraFrameAt(width, height, int64_t(sequence) * 33333, sequence);
}

// The BGRA pixel in the middle of a frame, as (B, G, R).
std::array<int, 3> EwCentre(const crv::FramePtr& frame) {
  frame->LockBaseAddress(0);
  const auto* row = static_cast<const uint8_t*>(frame->BaseAddress()) + frame->BytesPerRow() * (frame->Height() / 2);
  const uint8_t* px = row + 4 * (frame->Width() / 2);
  const std::array<int, 3> bgr = {px[0], px[1], px[2]};
  frame->UnlockBaseAddress(0);
  return bgr;
}

// The file whose presence makes the engine fail on frames of an effect that
// hides the room. The engine reads the variable once per process, at the
// first such frame of any test.
std::string EwEngineFailMarker() { return "/tmp/ext_worker_engine_fails_" + std::to_string(::getpid()); }
// Named before any test of the executable has the engine render a frame.
[[maybe_unused]] const bool kEwEngineFailMarkerNamed =
    ::setenv("VEYRA_TEST_ENGINE_FAIL_FILE", EwEngineFailMarker().c_str(), 1) == 0;

class ExtensionWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = extension_test::MakePrivateHome("ext_worker");
    ASSERT_FALSE(home_.empty());
    worker_ = std::make_unique<crv::EffectFrameWorker>(std::make_shared<crv::CamfxTools>());
  }
  void TearDown() override {
    worker_.reset();
    std::remove(EwEngineFailMarker().c_str());
    std::system(("rm -rf " + home_).c_str());
  }

  // Submits camera frames of this size until one of them comes out at
  // `out_width` x `out_height`.
  bool Renders(size_t width, size_t height, size_t out_width, size_t out_height) {
    return PollFor([&] {
      worker_->SubmitRawFrame(EwCameraFrame(width, height, ++sequence_), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const crv::FramePtr frame = worker_->CopyCurrentProcessedFrame(1);
      return frame && frame->Width() == out_width && frame->Height() == out_height;
    });
  }

  std::string home_;
  std::unique_ptr<crv::EffectFrameWorker> worker_;
  uint32_t sequence_ = 0;
};

TEST_F(ExtensionWorker, TheOutputFollowsTheCameraUntilASizeIsAsked) {
  // Started for 960 x 540 while the camera sends 1920 x 1080: the first
  // frame sets the size.
  worker_->StartWithDstWidth(960, 540);
  EXPECT_TRUE(Renders(1920, 1080, 1920, 1080));
  // Asked for 960 x 540: kept although the camera's size is unchanged.
  worker_->MarkResChanged(960, 540);
  EXPECT_TRUE(Renders(1920, 1080, 960, 540));
  EXPECT_EQ(worker_->DstWidth(), 960u);
  // The camera changes its size without a request: the output follows.
  EXPECT_TRUE(Renders(1280, 720, 1280, 720));

  // Stopped: nothing published; a new start publishes only after its
  // first frame.
  worker_->Stop();
  EXPECT_EQ(worker_->CopyCurrentProcessedFrame(1), nullptr);
  worker_->StartWithDstWidth(640, 360);
  EXPECT_EQ(worker_->CopyCurrentProcessedFrame(1), nullptr);
  EXPECT_TRUE(Renders(640, 360, 640, 360));
}

TEST_F(ExtensionWorker, AChangeOfOneSideOnlyIsASizeChange) {
  worker_->StartWithDstWidth(640, 360);
  EXPECT_TRUE(Renders(640, 360, 640, 360));
  EXPECT_TRUE(Renders(640, 480, 640, 480));  // height only
  EXPECT_TRUE(Renders(800, 480, 800, 480));  // width only
}

// Frames that arrive before the worker takes one replace each other: only
// the newest is rendered, the others are let go unrendered.
TEST_F(ExtensionWorker, OnlyTheNewestWaitingFrameIsRendered) {
  const int alive = corevideo::LivePixelBuffers();
  // The last one is stamped now on the monotonic clock, as the capture
  // stamps its frames.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t now_us = int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  const size_t sizes[][2] = {{640, 360}, {480, 270}, {320, 180}};
  for (const auto& size : sizes) {
    worker_->SubmitRawFrame(EwCameraFrameAt(size[0], size[1], now_us, ++sequence_), 1);
  }
  // Only the last one is still held.
  EXPECT_EQ(corevideo::LivePixelBuffers(), alive + 1);
  EXPECT_EQ(worker_->Dropped(), 2u);
  worker_->StartWithDstWidth(640, 360);
  ASSERT_TRUE(PollFor([&] { return worker_->Processed() + worker_->Failed() == 1; }));
  EXPECT_EQ(worker_->Processed(), 1u);
  const crv::FramePtr frame = worker_->CopyCurrentProcessedFrame(1);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Width(), 320u);
  EXPECT_EQ(frame->Height(), 180u);
  EXPECT_EQ(worker_->Dropped(), 2u);
  // From its capture to its rendering, well under the 60 s waited at most.
  EXPECT_GE(worker_->LastLatencyUs(), 0);
  EXPECT_LT(worker_->LastLatencyUs(), 60000000);
}

// An effect that hides the room fails while the marker file the engine's
// test hook watches exists: the frame published before stays published,
// the same buffer, until the engine succeeds again.
TEST_F(ExtensionWorker, AFailedFrameKeepsTheLastGoodOnePublished) {
  const std::string marker = EwEngineFailMarker();
  auto tools = std::make_shared<crv::CamfxTools>();
  worker_ = std::make_unique<crv::EffectFrameWorker>(tools);
  ASSERT_TRUE(tools->initConfigParam(EncodeRequest(
      "type: CONTROL pid: \"0\" control_type { open_vb: true res_width: 320 res_height: 180 frame_rate: 30 "
      "type: USE_BACKGROUND_BLUR param_type: CHANGE_BOKEH_MODE param: \"0\" reserved: \"100\" }")));
  worker_->StartWithDstWidth(320, 180);
  // The matting model loads in the background; frames fail until it has.
  ASSERT_TRUE(Renders(320, 180, 320, 180));
  // No frame left in work: each one given was rendered, failed or dropped.
  ASSERT_TRUE(
      PollFor([&] { return worker_->Processed() + worker_->Failed() + worker_->Dropped() == sequence_; }));
  const crv::FramePtr good = worker_->CopyCurrentProcessedFrame(1);
  ASSERT_NE(good, nullptr);
  ASSERT_TRUE(std::ofstream(marker).good());
  const uint64_t failed = worker_->Failed(), processed = worker_->Processed();
  EXPECT_TRUE(PollFor([&] {
    worker_->SubmitRawFrame(EwCameraFrame(320, 180, ++sequence_), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return worker_->Failed() >= failed + 5;
  }));
  EXPECT_EQ(worker_->Processed(), processed);
  EXPECT_EQ(worker_->CopyCurrentProcessedFrame(1), good);
  std::remove(marker.c_str());
  EXPECT_TRUE(PollFor([&] {
    worker_->SubmitRawFrame(EwCameraFrame(320, 180, ++sequence_), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const crv::FramePtr now = worker_->CopyCurrentProcessedFrame(1);
    return now != nullptr && now != good;
  }));
}

TEST_F(ExtensionWorker, AWarmPoolMakesNoBuffers) {
  worker_->StartWithDstWidth(640, 360);
  ASSERT_TRUE(Renders(640, 360, 640, 360));
  // Warm: a published frame and one in work, with one held by a reader.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Renders(640, 360, 640, 360));
  const uint64_t made = worker_->BuffersMade();
  EXPECT_GE(made, 1u);
  EXPECT_LE(made, 4u);
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(Renders(640, 360, 640, 360));
  EXPECT_EQ(worker_->BuffersMade(), made);
  // Every buffer is let go with the worker (none leaks).
  const int alive = corevideo::LivePixelBuffers();
  worker_->Stop();
  EXPECT_LT(corevideo::LivePixelBuffers(), alive);
}


// The bridge's overlay status text, read back with a JSON parser that is
// not the one that wrote it: one compact object per overlay the engine
// holds, with exactly an integer id and whether it finished.
TEST_F(ExtensionWorker, TheOverlayStatusTextListsEachOverlayOfTheEngine) {
  crv::CamfxTools tools;
  tools.initAiModelConfig();  // as the worker does when it takes the bridge
  EXPECT_EQ(tools.getOverlayStatuses().dump(), "[]");
  for (const int id : {3, 7}) {
    const std::string request = EncodeRequest(
        "type: CONTROL pid: \"0\" control_type { open_vb: true res_width: 640 res_height: 360 frame_rate: 30 "
        "type: USE_OVERLAY param_type: OVERLAY_POSITION overlay_item { id: " +
        std::to_string(id) +
        " type: TEXT x: 0.1 y: 0.2 width: 0.3 height: 0.2 z_index: 1 rotation: 0 scale: 1 opacity: 1"
        " locked: false visible: true content: \"hello\" } }");
    ASSERT_TRUE(tools.initConfigParam(request)) << id;
  }
  corevideo::PixelBuffer* out = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(640, 360, corevideo::fmt::k32BGRA, nullptr, &out),
            corevideo::kReturnSuccess);
  std::string text;
  uint32_t sequence = 0;
  EXPECT_TRUE(PollFor([&] {
    ++sequence;
    const avf::VideoSamplePtr frame = EwCameraFrameAt(640, 360, int64_t(sequence) * 33000, sequence);
    tools.handleEffect(*frame, out);
    text = tools.getOverlayStatuses().dump();
    return text != "[]";
  })) << text;
  out->Release();
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
  const nlohmann::json statuses = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(statuses.is_array()) << text;
  std::set<int> ids;
  for (const nlohmann::json& status : statuses) {
    ASSERT_TRUE(status.is_object()) << text;
    EXPECT_EQ(status.size(), 2u) << text;
    ASSERT_TRUE(status.contains("id") && status["id"].is_number_integer()) << text;
    ASSERT_TRUE(status.contains("finished") && status["finished"].is_boolean()) << text;
    EXPECT_FALSE(status["finished"].get<bool>()) << "a text overlay never finishes: " << text;
    ids.insert(status["id"].get<int>());
  }
  EXPECT_EQ(ids, (std::set<int>{3, 7})) << text;
}

// Through the bridge: the statuses are those of the overlays the last frame
// drew; releasing the render resources drops them until the next frame
// draws again, and a change of camera leaves the last camera's scene.
TEST_F(ExtensionWorker, OverlayStatusesFollowTheReleaseOfTheirResourcesAndTheCamera) {
  crv::CamfxTools tools;
  tools.initAiModelConfig();  // as the worker does when it takes the bridge
  for (const int id : {3, 7}) {
    ASSERT_TRUE(tools.initConfigParam(EncodeRequest(
        "type: CONTROL pid: \"0\" control_type { open_vb: true res_width: 640 res_height: 360 frame_rate: 30 "
        "type: USE_OVERLAY param_type: OVERLAY_POSITION overlay_item { id: " +
        std::to_string(id) +
        " type: TEXT x: 0.1 y: 0.2 width: 0.3 height: 0.2 z_index: 1 rotation: 0 scale: 1 opacity: 1"
        " locked: false visible: true content: \"hello\" } }")))
        << id;
  }
  corevideo::PixelBuffer* out = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(640, 360, corevideo::fmt::k32BGRA, nullptr, &out),
            corevideo::kReturnSuccess);
  uint32_t sequence = 0;
  auto process = [&] {
    ++sequence;
    const avf::VideoSamplePtr frame = EwCameraFrameAt(640, 360, int64_t(sequence) * 33000, sequence);
    tools.handleEffect(*frame, out);
  };
  const std::string both = "[{\"id\":3,\"finished\":false},{\"id\":7,\"finished\":false}]";
  // Frames before the models are ready only convert.
  EXPECT_TRUE(PollFor([&] {
    process();
    return tools.getOverlayStatuses().dump() != "[]";
  }));
  EXPECT_EQ(tools.getOverlayStatuses().dump(), both);
  tools.releaseOverlayRenderResources();
  EXPECT_EQ(tools.getOverlayStatuses().dump(), "[]");
  process();
  EXPECT_EQ(tools.getOverlayStatuses().dump(), both);
  // No camera has this id.
  tools.setCameraName("0x1");
  process();
  EXPECT_EQ(tools.getOverlayStatuses().dump(), "[]");
  EXPECT_EQ(tools.getSerialNumber("0x1"), "");
  out->Release();
}

// The bridge hands back the engine's own answers: no frame without a
// destination, the settings file's blur after a reset, the mode the frames
// went through and their rate once a second of them is over.
TEST_F(ExtensionWorker, TheBridgeHandsBackTheEnginesAnswers) {
  crv::CamfxTools tools;
  tools.initAiModelConfig();  // as the worker does when it takes the bridge
  const avf::VideoSamplePtr first = EwCameraFrame(640, 360, 1);
  EXPECT_FALSE(tools.handleEffect(*first, nullptr));
  EXPECT_EQ(tools.getCurrentMode(), 2);
  {
    const std::string path = home_ + "/Documents/virtual_camera_params.json";
    std::ofstream(path + ".tmp") << R"([{"sn":"VY4C04000001","last_used":true,"enable_backgroup_replace":false,)"
                                 << R"("enable_bokeh":true,"blur_mode":0,"blur_radius":100}])";
    ASSERT_EQ(::rename((path + ".tmp").c_str(), path.c_str()), 0);
  }
  EXPECT_TRUE(tools.resetParam());
  corevideo::PixelBuffer* out = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(640, 360, corevideo::fmt::k32BGRA, nullptr, &out),
            corevideo::kReturnSuccess);
  uint32_t sequence = 1;
  EXPECT_TRUE(PollFor([&] {
    ++sequence;
    const avf::VideoSamplePtr frame = EwCameraFrameAt(640, 360, int64_t(sequence) * 33000, sequence);
    tools.handleEffect(*frame, out);
    return tools.getCurrentMode() == 3;
  })) << tools.getCurrentMode();
  EXPECT_TRUE(PollFor([&] {
    ++sequence;
    const avf::VideoSamplePtr frame = EwCameraFrameAt(640, 360, int64_t(sequence) * 33000, sequence);
    tools.handleEffect(*frame, out);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return tools.getAlgFps() > 0;
  }));
  out->Release();
}

// The engine plays an animated picture overlay by the timestamps the worker
// hands it, the camera frames' capture times in milliseconds: a GIF that
// Pillow made, red for 100 ms and then green for 200 ms, starts on the first
// frame that shows it and comes round every 300 ms of capture time. The
// last frame comes a day later on the camera clock, where a conversion off
// by a thousandth or a millionth would land the picture in the other colour.
TEST_F(ExtensionWorker, AnAnimatedOverlayPlaysByTheCameraFramesCaptureTimes) {
  const std::string gif = home_ + "/Documents/anim.gif";
  const std::string make =
      "/usr/bin/python3 -c \"from PIL import Image\n"
      "fr = [Image.new('RGB', (16, 9), c) for c in ((255, 0, 0), (0, 255, 0))]\n"
      "fr[0].save('" + gif + "', save_all=True, append_images=fr[1:], duration=[100, 200], loop=0, "
      "optimize=False, disposal=1)\"";
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto tools = std::make_shared<crv::CamfxTools>();
  worker_ = std::make_unique<crv::EffectFrameWorker>(tools);
  // The picture covers the whole frame.
  ASSERT_TRUE(tools->initConfigParam(EncodeRequest(
      "type: CONTROL pid: \"0\" control_type { open_vb: true res_width: 640 res_height: 360 frame_rate: 30 "
      "type: USE_OVERLAY param_type: OVERLAY_POSITION overlay_item { id: 1 type: IMAGE x: 0 y: 0 width: 1 "
      "height: 1 anchor_x: 0 anchor_y: 0 z_index: 1 rotation: 0 scale: 1 opacity: 1 locked: false visible: true "
      "content: \"" + gif + "\" } }")));
  worker_->StartWithDstWidth(640, 360);
  const std::array<int, 3> red = {0, 0, 255}, green = {0, 255, 0};
  auto near = [](const std::array<int, 3>& got, const std::array<int, 3>& want) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(got[c] - want[c]) > 8) return false;
    }
    return true;
  };
  // Every frame given is processed, failed or dropped for a newer one.
  uint64_t submitted = 0;
  auto submit = [&](int64_t pts_us) {
    worker_->SubmitRawFrame(EwCameraFrameAt(640, 360, pts_us, ++sequence_), 1);
    ++submitted;
  };
  auto settled = [&] { return worker_->Processed() + worker_->Failed() + worker_->Dropped() == submitted; };
  // Frames taken at 10 s until the picture shows: its clock starts there.
  const int64_t start_us = 10000000;
  ASSERT_TRUE(PollFor([&] {
    submit(start_us);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const crv::FramePtr frame = worker_->CopyCurrentProcessedFrame(1);
    return frame && near(EwCentre(frame), red);
  }));
  ASSERT_TRUE(PollFor(settled));
  crv::FramePtr shown = worker_->CopyCurrentProcessedFrame(1);
  ASSERT_TRUE(shown && near(EwCentre(shown), red));
  const struct {
    int64_t after_ms;
    std::array<int, 3> want;
  } cases[] = {{150, green}, {320, red}, {460, green}, {610, red}, {86499950, red}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_ms);
    const uint64_t processed = worker_->Processed();
    submit(start_us + c.after_ms * 1000);
    ASSERT_TRUE(PollFor(settled));
    ASSERT_EQ(worker_->Processed(), processed + 1);
    // The frame held here keeps its buffer: the one published now is another.
    crv::FramePtr next;
    ASSERT_TRUE(PollFor([&] {
      next = worker_->CopyCurrentProcessedFrame(1);
      return next && next != shown;
    }));
    const std::array<int, 3> got = EwCentre(next);
    EXPECT_TRUE(near(got, c.want)) << got[0] << "," << got[1] << "," << got[2];
    shown = next;
  }
}

}  // namespace
