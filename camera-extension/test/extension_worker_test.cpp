// The effect frame worker against the real engine: the size of the frames
// it renders (the camera's, until a size is asked for) and its pool of
// output buffers, which a warm stream no longer grows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "avfoundation/capture.h"
#include "camfx_warpper.h"
#include "corevideo/corevideo.h"
#include "effect_frame_worker.h"
#include "extension_test_support.h"

namespace {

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
  EXPECT_LE(made, 4u);
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(Renders(640, 360, 640, 360));
  EXPECT_EQ(worker_->BuffersMade(), made);
  // Every buffer is let go with the worker (none leaks).
  const int alive = corevideo::LivePixelBuffers();
  worker_->Stop();
  EXPECT_LT(corevideo::LivePixelBuffers(), alive);
}

}  // namespace
