// The picture-order frame queue between the session's output callback and
// the take operation, driven through the callback as a session drives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corevideo/coremedia.h"
#include "corevideo/corevideo.h"
#include "ffvt_stream_support.h"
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

  // A session whose every submission holds only an H.264 end-of-sequence
  // unit, which its codec takes without a picture: `reorder_depth` of them
  // stay in flight (the worker has taken them all when this returns).
  void StartSessionHoldingEveryFrame(coremedia::FormatDescription** format) {
    videotoolbox::script().Reset();
    ASSERT_EQ(0, coremedia::FormatDescription::CreateVideo(coremedia::kVideoCodecType_H264, 64, 48, nullptr, format));
    videotoolbox::DecompressionOutputCallbackRecord record{&videotoolboxasync_decoder_callback, avctx_};
    ASSERT_EQ(0, videotoolbox::DecompressionSessionCreate(*format, nullptr, nullptr, &record, &s_->session));
    const uint8_t end_of_sequence[] = {0, 0, 0, 1, 0x0A};
    for (int i = 0; i < s_->reorder_depth; ++i) Submit(*format, end_of_sequence, sizeof end_of_sequence, i, i);
  }

  // Drains the held frames (each reported dropped, with a warning) and ends
  // the session.
  void DrainAndEndTheSession(coremedia::FormatDescription* format) {
    av_log_set_callback(Capture);
    const auto drained = videotoolbox::DecompressionSessionWaitForAsynchronousFrames(s_->session);
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(0, drained);
    videotoolbox::DecompressionSessionRelease(s_->session);
    s_->session = nullptr;
    format->Release();
    videotoolbox::script().Reset();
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

  // Submits one packet of `bytes` to the session as the decoder would,
  // with a sample info for pts and poc.
  void Submit(coremedia::FormatDescription* format, const uint8_t* bytes, size_t size, int64_t poc, int64_t pts) {
    auto* info = static_cast<VTAsyncSampleInfo*>(av_mallocz(sizeof(VTAsyncSampleInfo)));
    info->generation = s_->generation;
    info->pts = pts;
    info->poc = poc;
    info->owner = s_;
    coremedia::BlockBuffer* block = nullptr;
    coremedia::BlockBuffer::CreateWithMemoryBlock(nullptr, size, nullptr, &block);
    block->AssureBlockMemory();
    std::copy(bytes, bytes + size, block->DataPointer());
    coremedia::SampleBuffer* sample = nullptr;
    coremedia::SampleBuffer::Create(block, true, format, {}, &sample);
    block->Release();
    EXPECT_EQ(0, videotoolbox::DecompressionSessionDecodeFrame(
                     s_->session, sample, videotoolbox::kVTDecodeFrame_EnableAsynchronousDecompression, info, nullptr));
    sample->Release();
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

// The callback-order shortcut is H.264's alone: HEVC's set-up never sets the
// reference flag, and its pictures still wait for the next count.
TEST_F(FrameQueueTest, HevcWithoutTheReferenceFlagStillLeavesInPictureOrder) {
  Close();
  Open(AV_CODEC_ID_HEVC);
  s_->reorder = 0;
  s_->last_poc = 0;
  for (int poc : {6, 2, 4}) Deliver(poc, poc);
  EXPECT_EQ(Pts{}, TakeAll()) << "picture 1 is still missing";
  Deliver(1, 1);
  EXPECT_EQ((Pts{1, 2}), TakeAll());
  Deliver(3, 3);
  EXPECT_EQ((Pts{3, 4}), TakeAll());
  Deliver(5, 5);
  EXPECT_EQ((Pts{5, 6}), TakeAll());
}

TEST_F(FrameQueueTest, EqualPocsKeepTheirArrivalOrder) {
  s_->last_poc = 2;
  Deliver(3, 31);
  Deliver(3, 30);
  Deliver(3, 32);
  EXPECT_EQ((Pts{31, 30, 32}), TakeAll());
}

// The handed-out frame takes its size from the decoder's output size, not
// from the picture, its format, aspect ratio and colour description from
// the codec context, its timing from the packet, and carries nothing of the
// picture's type: those fields stay as a reset frame has them.
TEST_F(FrameQueueTest, AHandedOutFrameHasTheOutputSizeAndAResetFramesPictureType) {
  s_->cv_pix_width = 6;
  s_->cv_pix_height = 2;
  s_->last_poc = 0;
  avctx_->sample_aspect_ratio = AVRational{4, 3};
  avctx_->color_range = AVCOL_RANGE_JPEG;
  avctx_->colorspace = AVCOL_SPC_BT709;
  auto* info = static_cast<VTAsyncSampleInfo*>(av_mallocz(sizeof(VTAsyncSampleInfo)));
  info->generation = s_->generation;
  info->pts = 41;
  info->duration = 3;
  info->dts = 39;
  info->poc = 1;
  info->pict_type = AV_PICTURE_TYPE_P;
  info->owner = s_;
  corevideo::PixelBuffer* pb = nullptr;
  corevideo::PixelBuffer::Create(4, 4, corevideo::fmt::k420BiPlanarVideo, nullptr, &pb);
  videotoolboxasync_decoder_callback(avctx_, info, 0, 0, pb, coremedia::TimeInvalid(), coremedia::TimeInvalid());
  pb->Release();
  ASSERT_EQ(0, videotoolboxasync_session_take_frame(avctx_, frame_));
  EXPECT_EQ(41, frame_->pts);
  EXPECT_EQ(3, frame_->pkt_duration);
  EXPECT_EQ(39, frame_->pkt_dts);
  EXPECT_EQ(6, frame_->width);
  EXPECT_EQ(2, frame_->height);
  // The rest of the description is the codec context's.
  EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, frame_->format);
  EXPECT_EQ(0, av_cmp_q(AVRational{4, 3}, frame_->sample_aspect_ratio));
  EXPECT_EQ(AVCOL_RANGE_JPEG, frame_->color_range);
  EXPECT_EQ(AVCOL_SPC_BT709, frame_->colorspace);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(pb), frame_->data[3]);
  ASSERT_NE(nullptr, frame_->buf[0]);
  EXPECT_EQ(8u, static_cast<size_t>(frame_->buf[0]->size));
  AVFrame* fresh = av_frame_alloc();
  EXPECT_EQ(fresh->pict_type, frame_->pict_type);
  EXPECT_EQ(fresh->key_frame, frame_->key_frame);
  av_frame_free(&fresh);
  av_frame_unref(frame_);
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

// One JPEG picture made by the system's ffmpeg; every submission below
// carries it, and the JPEG codec gives each picture out as soon as it has
// decoded it, so a session holds back only what its worker has not reached.
std::vector<uint8_t> OneJpeg() {
  static std::vector<uint8_t> bytes;
  if (bytes.empty()) {
    const std::string path = ffvttest::TempPath("queue_picture.jpg");
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=64x48 "
                            "-frames:v 1 -c:v mjpeg -f mjpeg '" + path + "'";
    if (std::system(cmd.c_str()) == 0) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return bytes;
}

// Stands between a session and the decoder's callback and keeps every
// picture back until take has counted the frames still being decoded: the
// test scripts one frames-being-decoded query, and the gate opens once take
// has used it up (or the test opens it when take has returned without
// counting). The callback then waits for the decoder's lock, which take
// holds until it returns or asks the session to finish delayed frames.
struct SessionGate {
  AVCodecContext* avctx = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;

  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  static bool Counted() {
    std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
    return videotoolbox::script().property.empty();
  }
  static void Callback(void* refcon, void* info, videotoolbox::OSStatus status, uint32_t flags,
                       corevideo::PixelBuffer* image, coremedia::Time pts, coremedia::Time duration) {
    auto* gate = static_cast<SessionGate*>(refcon);
    {
      std::unique_lock<std::mutex> lock(gate->mutex);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!gate->open && !Counted() && std::chrono::steady_clock::now() < until)
        gate->changed.wait_for(lock, std::chrono::milliseconds(1));
      gate->open = true;
    }
    videotoolboxasync_decoder_callback(gate->avctx, info, status, flags, image, pts, duration);
  }
};

// Pictures still inside the session count towards the reorder depth: when
// they and the queued ones reach it, take asks the session for them and
// waits instead of asking for more input. Expected values follow take's
// steps: S = frames being decoded + queued (or the frames being decoded
// alone for an empty queue) against a depth of 5.
TEST_F(FrameQueueTest, PicturesStillInTheSessionCountTowardsTheReorderDepth) {
  const std::vector<uint8_t> jpeg = OneJpeg();
  ASSERT_FALSE(jpeg.empty());
  struct Case {
    const char* name;
    int64_t last_poc;
    std::vector<int64_t> queued;     // delivered before take
    std::vector<int64_t> in_flight;  // submitted, not yet reported
    int first;                       // what the first take returns
    int64_t first_poc;               // the picture it hands out
    std::vector<int64_t> rest;       // what later takes hand out once the session is idle
  };
  const Case cases[] = {
      // One queued behind a gap and four in the session make 5: take waits
      // and hands out the missing picture.
      {"gap_one_queued_four_in_flight", 1, {6}, {2, 3, 4, 5}, 0, 2, {3, 4, 5, 6}},
      // Empty queue, five in the session.
      {"empty_queue_five_in_flight", 1, {}, {2, 3, 4, 5, 6}, 0, 2, {3, 4, 5, 6}},
      // Nothing handed out yet: the wait fills the queue to its depth and
      // the lowest POC leaves first.
      {"first_picture_one_queued_four_in_flight", -1, {7}, {3, 5, 9, 1}, 0, 1, {}},
      // Two queued and two in the session make 4: more input, at once.
      {"gap_two_queued_two_in_flight", 1, {4, 5}, {2, 3}, AVERROR(EAGAIN), -1, {2, 3, 4, 5}},
      {"empty_queue_four_in_flight", 1, {}, {2, 3, 4, 5}, AVERROR(EAGAIN), -1, {2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    Open(AV_CODEC_ID_HEVC);
    videotoolbox::script().Reset();
    s_->last_poc = c.last_poc;
    for (int64_t poc : c.queued) Deliver(poc, 100 + poc);

    coremedia::FormatDescription* format = nullptr;
    ASSERT_EQ(0, coremedia::FormatDescription::CreateVideo(coremedia::kVideoCodecType_JPEG, 64, 48, nullptr, &format));
    SessionGate gate;
    gate.avctx = avctx_;
    videotoolbox::DecompressionOutputCallbackRecord record{&SessionGate::Callback, &gate};
    videotoolbox::DestinationAttributes attributes;
    attributes.pixel_format = corevideo::fmt::k420BiPlanarVideo;
    ASSERT_EQ(0, videotoolbox::DecompressionSessionCreate(format, nullptr, &attributes, &record, &s_->session));
    {
      std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
      videotoolbox::script().property.push_back(0);  // answered as usual; used up by take's first count
    }
    for (int64_t poc : c.in_flight) Submit(format, jpeg.data(), jpeg.size(), poc, 100 + poc);

    const int ret = videotoolboxasync_session_take_frame(avctx_, frame_);
    gate.Open();
    EXPECT_EQ(c.first, ret);
    if (ret == 0) {
      EXPECT_EQ(100 + c.first_poc, frame_->pts);
      EXPECT_EQ(c.first_poc, s_->last_poc);
    }
    av_frame_unref(frame_);
    ASSERT_EQ(0, videotoolbox::DecompressionSessionWaitForAsynchronousFrames(s_->session));
    Pts rest;
    for (int64_t poc : c.rest) rest.push_back(100 + poc);
    EXPECT_EQ(rest, TakeAll());

    videotoolbox::DecompressionSessionRelease(s_->session);
    s_->session = nullptr;
    format->Release();
  }
  videotoolbox::script().Reset();
}

// A session that holds its frames and gives none of them out when asked to
// finish delayed frames: take asks once, sees that nothing moved, and asks
// for more input instead of polling the session. Each submission holds
// only an H.264 end-of-sequence unit, which the session's codec takes
// without a picture, so every one of them stays in flight.
TEST_F(FrameQueueTest, TakeAsksForInputWhenFinishingDelayedFramesBringsNothing) {
  coremedia::FormatDescription* format = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartSessionHoldingEveryFrame(&format));
  // The session's worker has taken every submission, and all are still in
  // flight.
  ASSERT_EQ(0, videotoolbox::DecompressionSessionFinishDelayedFrames(s_->session));
  int32_t in_flight = 0;
  ASSERT_EQ(0, videotoolbox::DecompressionSessionCopyFramesBeingDecoded(s_->session, &in_flight));
  ASSERT_EQ(s_->reorder_depth, in_flight);
  const int finishes_before = videotoolbox::script().delayed_finishes;

  // Take runs on a thread of its own so that a take that keeps polling
  // fails here instead of hanging: after a generous wait the input is ended
  // and a picture delivered, which lets such a take hand it out.
  std::promise<int> taken;
  std::future<int> result = taken.get_future();
  std::thread taker([&] { taken.set_value(videotoolboxasync_session_take_frame(avctx_, frame_)); });
  const bool returned = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!returned) {
    pthread_mutex_lock(&s_->lock);
    s_->eof = 1;
    pthread_mutex_unlock(&s_->lock);
    Deliver(0, 0);
  }
  taker.join();
  EXPECT_TRUE(returned) << "take kept waiting for frames the session never gives out";
  EXPECT_EQ(AVERROR(EAGAIN), result.get());
  EXPECT_EQ(1, videotoolbox::script().delayed_finishes - finishes_before);
  EXPECT_EQ(0, s_->frame_queue->count);

  // Draining reports the held frames as dropped, each with a warning.
  ASSERT_NO_FATAL_FAILURE(DrainAndEndTheSession(format));
}

// A session whose count of frames in flight changes on every poll but which
// never gives out a picture: take does not poll it for ever but gives up
// while it still moves and asks for more input. The session's count is
// scripted: each poll reads it three times (the wait, before and after
// finishing delayed frames), and the third read fails, which counts none.
TEST_F(FrameQueueTest, TakeGivesUpOnASessionThatMovesOnEveryPollWithoutAPicture) {
  coremedia::FormatDescription* format = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartSessionHoldingEveryFrame(&format));
  ASSERT_EQ(0, videotoolbox::DecompressionSessionFinishDelayedFrames(s_->session));
  const int finishes_before = videotoolbox::script().delayed_finishes;
  constexpr int kScriptedPolls = 3000;  // far more than take waits for
  {
    std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
    for (int i = 0; i < kScriptedPolls; ++i) {
      videotoolbox::script().property.push_back(0);
      videotoolbox::script().property.push_back(0);
      videotoolbox::script().property.push_back(-12903);
    }
  }

  std::promise<int> taken;
  std::future<int> result = taken.get_future();
  std::thread taker([&] { taken.set_value(videotoolboxasync_session_take_frame(avctx_, frame_)); });
  const bool returned = result.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  if (!returned) {
    std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
    videotoolbox::script().property.clear();
  }
  taker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(AVERROR(EAGAIN), result.get());
  const int polls = videotoolbox::script().delayed_finishes - finishes_before;
  EXPECT_GT(polls, 1) << "take gave up on a session that was still moving at once";
  EXPECT_LT(polls, kScriptedPolls) << "take waited until the session stopped moving";
  {
    std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
    EXPECT_FALSE(videotoolbox::script().property.empty());
    videotoolbox::script().property.clear();
  }
  EXPECT_EQ(0, s_->frame_queue->count);

  ASSERT_NO_FATAL_FAILURE(DrainAndEndTheSession(format));
}

}  // namespace
