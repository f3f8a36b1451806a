// The effect frame worker against the real engine: the size of the frames
// it renders (the camera's, until a size is asked for) and its pool of
// output buffers, which a warm stream no longer grows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "avfoundation/capture.h"
#include "camfx_warpper.h"
#include "corevideo/corevideo.h"
#include "effect_frame_worker.h"
#include "extension_test_support.h"

namespace {

using extension_test::EncodeRequest;
using extension_test::PollFor;

// A grey NV12 camera frame.
avf::VideoSamplePtr EwCameraFrame(size_t width, size_t height, uint32_t sequence) {
  corevideo::PixelBuffer* buffer = nullptr;
  if (corevideo::PixelBuffer::Create(width, height, corevideo::fmt::k420BiPlanarVideo, nullptr, &buffer) !=
      corevideo::kReturnSuccess) {
    return nullptr;
  }
  std::memset(buffer->BaseAddressOfPlane(0), 128, buffer->BytesPerRowOfPlane(0) * height);
  std::memset(buffer->BaseAddressOfPlane(1), 128, buffer->BytesPerRowOfPlane(1) * (height / 2));
  return std::make_shared<avf::VideoSample>(buffer, int64_t(sequence) * 33333, sequence);
}

class ExtensionWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = extension_test::MakePrivateHome("ext_worker");
    ASSERT_FALSE(home_.empty());
    worker_ = std::make_unique<crv::EffectFrameWorker>(std::make_shared<crv::CamfxWarpper>());
  }
  void TearDown() override {
    worker_.reset();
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
  crv::CamfxWarpper warpper;
  EXPECT_EQ(warpper.OverlayStatusJson(), "[]");
  for (const int id : {3, 7}) {
    const std::string request = EncodeRequest(
        "type: CONTROL pid: \"0\" control_type { open_vb: true res_width: 640 res_height: 360 frame_rate: 30 "
        "type: USE_OVERLAY param_type: OVERLAY_POSITION overlay_item { id: " +
        std::to_string(id) +
        " type: TEXT x: 0.1 y: 0.2 width: 0.3 height: 0.2 z_index: 1 rotation: 0 scale: 1 opacity: 1"
        " locked: false visible: true content: \"hello\" } }");
    ASSERT_TRUE(warpper.ApplyParam(request)) << id;
  }
  corevideo::PixelBuffer* out = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(640, 360, corevideo::fmt::k32BGRA, nullptr, &out),
            corevideo::kReturnSuccess);
  std::string text;
  uint32_t sequence = 0;
  EXPECT_TRUE(PollFor([&] {
    const avf::VideoSamplePtr frame = EwCameraFrame(640, 360, ++sequence);
    warpper.Process(frame->buffer(), out, int64_t(sequence) * 33);
    text = warpper.OverlayStatusJson();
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

}  // namespace
