// The picture-order frame queue between the session's output callback and
// the take operation, driven through the callback as a session drives it.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "corevideo/coremedia.h"
#include "corevideo/corevideo.h"
#include "videotoolbox/videotoolbox.h"
#include "videotoolboxasync.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

std::string& Logged() {
  static std::string text;
  return text;
}

void Capture(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  Logged() += line;
}

class FrameQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(AV_CODEC_ID_H264); }
  void TearDown() override { Close(); }

  void Open(AVCodecID id) {
    avctx_ = avcodec_alloc_context3(nullptr);
    avctx_->codec_id = id;
    avctx_->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
    s_ = static_cast<VideoToolboxAsyncContext*>(av_mallocz(sizeof(VideoToolboxAsyncContext)));
    avctx_->priv_data = s_;
    pthread_mutex_init(&s_->lock, nullptr);
    s_->frame_queue = VTFrameQueueCreate();
    s_->reorder = 1;
    s_->reorder_depth = 5;
    s_->last_poc = -1;
    s_->cv_pix_width = 4;
    s_->cv_pix_height = 4;
    frame_ = av_frame_alloc();
  }

  void Close() {
    av_frame_free(&frame_);
    VTFrameQueueFree(&s_->frame_queue);
    pthread_mutex_destroy(&s_->lock);
    av_freep(&avctx_->priv_data);
    avcodec_free_context(&avctx_);
    EXPECT_EQ(0, corevideo::LivePixelBuffers());
  }

  // Delivers a picture as the session's callback would; pts identifies it.
  void Deliver(int64_t poc, int64_t pts, int generation_delta = 0, bool image = true) {
    auto* info = static_cast<VTAsyncSampleInfo*>(av_mallocz(sizeof(VTAsyncSampleInfo)));
    info->generation = s_->generation + generation_delta;
    info->pts = pts;
    info->poc = poc;
    info->owner = s_;
    corevideo::PixelBuffer* pb = nullptr;
    if (image) corevideo::PixelBuffer::Create(4, 4, corevideo::fmt::k420BiPlanarVideo, nullptr, &pb);
    videotoolboxasync_decoder_callback(avctx_, info, 0, 0, pb, coremedia::TimeInvalid(), coremedia::TimeInvalid());
    if (pb) pb->Release();
  }

  // Takes until take asks for input; the pts of what came out.
  std::vector<int64_t> TakeAll() {
    std::vector<int64_t> out;
    for (;;) {
      const int ret = videotoolboxasync_session_take_frame(avctx_, frame_);
      if (ret != 0) {
        EXPECT_EQ(AVERROR(EAGAIN), ret);
        return out;
      }
      EXPECT_NE(nullptr, frame_->data[3]);
      EXPECT_EQ(4, frame_->width);
      out.push_back(frame_->pts);
      av_frame_unref(frame_);
    }
  }

  AVCodecContext* avctx_ = nullptr;
  VideoToolboxAsyncContext* s_ = nullptr;
  AVFrame* frame_ = nullptr;
};

using Pts = std::vector<int64_t>;

TEST_F(FrameQueueTest, EachPictureLeavesAsSoonAsItIsTheNextPoc) {
  s_->last_poc = 0;
  Deliver(4, 4);
  EXPECT_EQ(Pts{}, TakeAll());
  Deliver(2, 2);
  EXPECT_EQ(Pts{}, TakeAll());
  Deliver(1, 1);
  EXPECT_EQ((Pts{1, 2}), TakeAll());
  Deliver(3, 3);
  EXPECT_EQ((Pts{3, 4}), TakeAll());
}

// A count below 0 after picture 0 was handed out is late too (H.264
// counts can be negative), and a frame that still holds a picture lets it go
// when the next one is taken into it.
TEST_F(FrameQueueTest, ACountBelowAHandedOutZeroIsLateAndATakenFrameIsReleased) {
  s_->last_poc = 0;
  Deliver(-2, 50);
  EXPECT_EQ(Pts{}, TakeAll());
  EXPECT_EQ(1, s_->drop_count);
  Deliver(1, 51);
  Deliver(2, 52);
  ASSERT_EQ(0, videotoolboxasync_session_take_frame(avctx_, frame_));
  EXPECT_EQ(51, frame_->pts);
  ASSERT_EQ(0, videotoolboxasync_session_take_frame(avctx_, frame_));
  EXPECT_EQ(52, frame_->pts);
  av_frame_unref(frame_);
  EXPECT_EQ(0, corevideo::LivePixelBuffers()) << "the first picture was let go when the second was taken";
}

TEST_F(FrameQueueTest, LatePicturesAreDroppedUntilTooManyInARow) {
  s_->last_poc = 7;
  for (int i = 0; i < 30; ++i) Deliver(5, 100 + i);
  EXPECT_EQ(Pts{}, TakeAll());
  EXPECT_EQ(30, s_->drop_count);
  Deliver(5, 200);
  EXPECT_EQ(Pts{200}, TakeAll());
  EXPECT_EQ(5, s_->last_poc);
  EXPECT_EQ(0, s_->drop_count);
}

TEST_F(FrameQueueTest, AMissingPocIsGivenUpOnceTheQueueIsFull) {
  for (AVCodecID id : {AV_CODEC_ID_HEVC, AV_CODEC_ID_H264}) {
    Close();
    Open(id);
    s_->last_poc = 8;
    for (int poc = 10; poc < 14; ++poc) Deliver(poc, poc);
    EXPECT_EQ(Pts{}, TakeAll()) << id;
    Deliver(14, 14);
    Logged().clear();
    av_log_set_callback(Capture);
    const Pts out = TakeAll();
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ((Pts{10, 11, 12, 13, 14}), out) << id;
    // Only HEVC says that it gave the missing picture up.
    const bool warned = Logged().find("expect poc: 9, current: 10, assume frame lost") != std::string::npos;
    EXPECT_EQ(id == AV_CODEC_ID_HEVC, warned) << Logged();
  }
}

TEST_F(FrameQueueTest, SingleReferenceH264LeavesInCallbackOrder) {
  s_->reorder = 0;
  for (int poc : {6, 2, 4}) Deliver(poc, poc);
  EXPECT_EQ((Pts{2, 4, 6}), TakeAll());  // sorted on insertion, handed out at once
  Deliver(0, 0);
  EXPECT_EQ(Pts{0}, TakeAll());
}

TEST_F(FrameQueueTest, EqualPocsKeepTheirArrivalOrder) {
  s_->last_poc = 2;
  Deliver(3, 31);
  Deliver(3, 30);
  Deliver(3, 32);
  EXPECT_EQ((Pts{31, 30, 32}), TakeAll());
}

TEST_F(FrameQueueTest, OlderGenerationsAndImagelessPicturesNeverReachTheQueue) {
  Deliver(0, 0, -1);
  Deliver(1, 1, 0, false);
  EXPECT_EQ(0, s_->frame_queue->count);
  // A failed status changes the session state only.
  auto* info = static_cast<VTAsyncSampleInfo*>(av_mallocz(sizeof(VTAsyncSampleInfo)));
  info->owner = s_;
  videotoolboxasync_decoder_callback(avctx_, info, videotoolbox::kVTInvalidSessionErr, 0, nullptr,
                                     coremedia::TimeInvalid(), coremedia::TimeInvalid());
  EXPECT_EQ(21, s_->vtsession_status);
  EXPECT_EQ(1, s_->restart_count);
  EXPECT_EQ(0, s_->frame_queue->count);
  // The next good picture is queued and clears the restart count.
  Deliver(2, 2);
  EXPECT_EQ(1, s_->frame_queue->count);
  EXPECT_EQ(0, s_->restart_count);
}

// A sample info that another decoder submitted is refused before anything is
// touched: nothing is queued and the info is left to its owner.
TEST_F(FrameQueueTest, ASampleInfoOfAnotherDecoderIsRefused) {
  VideoToolboxAsyncContext other{};
  auto* info = static_cast<VTAsyncSampleInfo*>(av_mallocz(sizeof(VTAsyncSampleInfo)));
  info->owner = &other;
  info->poc = 0;
  corevideo::PixelBuffer* pb = nullptr;
  corevideo::PixelBuffer::Create(4, 4, corevideo::fmt::k420BiPlanarVideo, nullptr, &pb);
  Logged().clear();
  av_log_set_callback(Capture);
  videotoolboxasync_decoder_callback(avctx_, info, 0, 0, pb, coremedia::TimeInvalid(), coremedia::TimeInvalid());
  av_log_set_callback(av_log_default_callback);
  EXPECT_EQ(0, s_->frame_queue->count);
  EXPECT_NE(std::string::npos, Logged().find("sample_info carry from input packet invalid!")) << Logged();
  EXPECT_EQ(&other, info->owner) << "the info was not the callback's to clear";
  av_free(info);
  pb->Release();
}

TEST_F(FrameQueueTest, GrowsPastItsFirstSlotsAndEndOfInputEmptiesIt) {
  // The slots double when a picture arrives at a full queue: 128 fill the
  // first slots, the 129th doubles them.
  for (int i = 299; i >= 172; --i) Deliver(i, i);
  EXPECT_EQ(128, s_->frame_queue->count);
  EXPECT_EQ(128, s_->frame_queue->capacity);
  Deliver(171, 171);
  EXPECT_EQ(256, s_->frame_queue->capacity);
  for (int i = 170; i >= 0; --i) Deliver(i, i);
  EXPECT_EQ(300, s_->frame_queue->count);
  EXPECT_EQ(512, s_->frame_queue->capacity);
  s_->eof = 1;
  const Pts out = TakeAll();
  ASSERT_EQ(300u, out.size());
  for (int i = 0; i < 300; ++i) EXPECT_EQ(i, out[i]);
}

}  // namespace
