// The asynchronous H.264 and HEVC decoders against the system's ffmpeg:
// every picture of its test streams, in presentation order with the
// stream's timestamps, and the session failures a decoder must survive.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "corevideo/corevideo.h"
#include "ffvt_host_decode.h"
#include "ffvt_stream_support.h"
#include "ffvtcodec_host.h"
#include "videotoolbox/videotoolbox.h"
#include "videotoolboxasync.h"
#include "videotoolboxasync_record.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

// libavutil out of memory on demand: the test binary is linked with
// av_packet_alloc and av_buffer_create wrapped, so the codecs' calls come
// here first. The next packet allocation fails once `g_refuse_packets` is
// set; buffer creation records, for each 8-byte buffer (a picture's
// reference), how many sessions existed, and refuses the one numbered
// `g_refuse_buffer` (counted from 1 since the last reset).
namespace {
std::atomic<int> g_refuse_packets{0};
std::atomic<int> g_refuse_buffer{0};
std::mutex g_buffers_lock;
std::vector<int> g_buffer_sessions;
}  // namespace

extern "C" {
AVPacket* __real_av_packet_alloc(void);
AVBufferRef* __real_av_buffer_create(uint8_t* data, size_t size, void (*free)(void*, uint8_t*), void* opaque,
                                     int flags);
AVPacket* __wrap_av_packet_alloc(void) {
  int want = 1;
  if (g_refuse_packets.compare_exchange_strong(want, 0)) return nullptr;
  return __real_av_packet_alloc();
}
AVBufferRef* __wrap_av_buffer_create(uint8_t* data, size_t size, void (*free)(void*, uint8_t*), void* opaque,
                                     int flags) {
  if (size == 8) {
    std::lock_guard<std::mutex> hold(g_buffers_lock);
    g_buffer_sessions.push_back(videotoolbox::script().sessions_created);
    if (static_cast<int>(g_buffer_sessions.size()) == g_refuse_buffer.load()) return nullptr;
  }
  return __real_av_buffer_create(data, size, free, opaque, flags);
}
}

namespace {

using ffvttest::StreamRecipe;

using ffvttest::DecodeResult;
using ffvttest::Picture;
using ffvttest::PlanarMd5;
using ffvttest::Reference;

// Decodes a file through the host with the named codec; pts rescaled to tb.
DecodeResult Decode(const std::string& path, const char* codec_name, const char* options, AVRational tb) {
  DecodeResult r = ffvttest::DecodeThroughHost(path, codec_name, options, tb);
  std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
  r.sessions = videotoolbox::script().sessions_created;
  return r;
}

const StreamRecipe* Find(const char* name) {
  for (const StreamRecipe& s : ffvttest::Streams())
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

std::string Mp4Of(const char* name) {
  const StreamRecipe* recipe = Find(name);
  if (!recipe) return {};
  return ffvttest::StreamMp4(*recipe);
}

struct Case {
  const char* stream;
  const char* options;
};

class VtAsyncDecoderFramesTest : public ::testing::TestWithParam<Case> {};

std::string& WarningLog();
void CaptureWarnings(void*, int level, const char* format, va_list args);

TEST_P(VtAsyncDecoderFramesTest, EqualsFfmpegInPresentationOrder) {
  videotoolbox::script().Reset();
  const Case c = GetParam();
  const StreamRecipe* recipe = Find(c.stream);
  ASSERT_NE(nullptr, recipe);
  const std::string mp4 = Mp4Of(c.stream);
  ASSERT_FALSE(mp4.empty());
  AVRational tb{0, 1};
  const std::vector<Picture> ref = Reference(mp4, &tb);
  ASSERT_FALSE(ref.empty());
  ASSERT_GT(tb.num, 0);
  const std::string codec = std::string(recipe->codec) + "_videotoolboxasync";
  WarningLog().clear();
  av_log_set_callback(CaptureWarnings);
  const DecodeResult got = Decode(mp4, codec.c_str(), c.options, tb);
  av_log_set_callback(av_log_default_callback);
  EXPECT_EQ(AVERROR_EOF, got.final_ret);
  // Pictures handed out in presentation order raise no order complaint.
  EXPECT_EQ(std::string::npos, WarningLog().find("unexpected frame order")) << c.stream << ": " << WarningLog();
  // ffmpeg's own streams parse cleanly: no parse error is reported.
  EXPECT_EQ(std::string::npos, WarningLog().find("nalu error")) << c.stream << ": " << WarningLog();
  ASSERT_EQ(ref.size(), got.pictures.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    EXPECT_EQ(ref[i].pts, got.pictures[i].pts) << c.stream << " picture " << i;
    EXPECT_EQ(ref[i].md5, got.pictures[i].md5) << c.stream << " picture " << i;
  }
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, VtAsyncDecoderFramesTest,
    ::testing::Values(Case{"h264_bpyramid", nullptr}, Case{"h264_opengop", nullptr},
                      Case{"h264_10bit", "cv_pix_fmt_type=kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange"},
                      Case{"h264_slices", "cv_pix_fmt_type=auto"}, Case{"h264_baseline", nullptr},
                      Case{"h264_interlaced", nullptr}, Case{"hevc_bpyramid", nullptr}, Case{"hevc_opengop", nullptr},
                      Case{"hevc_10bit", "cv_pix_fmt_type=auto"}, Case{"hevc_slices", nullptr},
                      Case{"h264_cropped", nullptr}, Case{"hevc_cropped", nullptr},
                      Case{"hevc_two_picture_gops", nullptr}, Case{"h264_still", nullptr},
                      Case{"hevc_short_first_gop", nullptr}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.stream); });

void Push(std::deque<int32_t>& list, int32_t status, int count) {
  std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
  for (int i = 0; i < count; ++i) list.push_back(status);
}

TEST(VtAsyncDecoderRestartTest, OneMalfunctionRestartsAndLosesOnlyUntilTheNextKeyFrame) {
  videotoolbox::script().Reset();
  const std::string mp4 = Mp4Of("h264_bpyramid");  // a key frame every 12 pictures
  ASSERT_FALSE(mp4.empty());
  AVRational tb{0, 1};
  const std::vector<Picture> ref = Reference(mp4, &tb);
  ASSERT_EQ(30u, ref.size());
  // Pictures 0 to 4 decode; the sixth in decode order fails.
  Push(videotoolbox::script().output, 0, 5);
  Push(videotoolbox::script().output, videotoolbox::kVTVideoDecoderMalfunctionErr, 1);
  const DecodeResult got = Decode(mp4, "h264_videotoolboxasync", nullptr, tb);
  EXPECT_EQ(AVERROR_EOF, got.final_ret);
  EXPECT_EQ(2, got.sessions);
  std::map<int64_t, std::string> by_pts;
  for (const Picture& p : ref) by_pts[p.pts] = p.md5;
  std::set<int64_t> seen;
  for (const Picture& p : got.pictures) {
    ASSERT_TRUE(by_pts.count(p.pts)) << p.pts;
    EXPECT_EQ(by_pts[p.pts], p.md5) << "picture at " << p.pts;
    EXPECT_TRUE(seen.insert(p.pts).second) << "twice: " << p.pts;
  }
  // Everything from the next key frame (presentation index 12) on is back.
  for (size_t i = 12; i < ref.size(); ++i) EXPECT_TRUE(seen.count(ref[i].pts)) << "lost picture " << i;
  EXPECT_LT(seen.size(), ref.size());
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

TEST(VtAsyncDecoderRestartTest, InvalidSessionEveryTimeFailsAfterTwoRestarts) {
  videotoolbox::script().Reset();
  const std::string mp4 = Mp4Of("hevc_bpyramid");
  ASSERT_FALSE(mp4.empty());
  // Refused at every submission: each failure is seen before the next packet.
  Push(videotoolbox::script().submit, videotoolbox::kVTInvalidSessionErr, 1000);
  const DecodeResult got = Decode(mp4, "hevc_videotoolboxasync", nullptr, AVRational{1, 25});
  EXPECT_TRUE(got.pictures.empty());
  EXPECT_EQ(AVERROR_EXTERNAL, got.final_ret);
  EXPECT_EQ(AVERROR_EXTERNAL, got.after_final);
  EXPECT_EQ(3, got.sessions);  // the first and two restarts
}

// A restart whose new session cannot be made fails with the creation's
// error, and the decoder stays failed afterwards.
TEST(VtAsyncDecoderRestartTest, ARestartThatCannotMakeASessionLeavesTheDecoderFailed) {
  videotoolbox::script().Reset();
  const std::string mp4 = Mp4Of("h264_bpyramid");
  ASSERT_FALSE(mp4.empty());
  Push(videotoolbox::script().submit, videotoolbox::kVTInvalidSessionErr, 1);
  Push(videotoolbox::script().create, 0, 1);
  Push(videotoolbox::script().create, -12913, 1);
  const DecodeResult got = Decode(mp4, "h264_videotoolboxasync", nullptr, AVRational{1, 25});
  EXPECT_TRUE(got.pictures.empty());
  EXPECT_EQ(AVERROR(ENOSYS), got.final_ret);
  EXPECT_EQ(AVERROR_EXTERNAL, got.after_final);
  EXPECT_EQ(1, got.sessions);
}

// Two refused key frames restart the session twice; the input ends before a
// third key frame, so the count stands at its limit but the state is sound:
// the end drains as usual instead of failing.
TEST(VtAsyncDecoderRestartTest, EndAfterTheSecondRestartDrainsWithoutFailure) {
  videotoolbox::script().Reset();
  const std::string mp4 = ffvttest::TempPath("two_keys.mp4");
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 "
                          "-frames:v 20 -c:v libx264 -bf 2 -g 12 -sc_threshold 0 '" + mp4 + "'";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  Push(videotoolbox::script().submit, videotoolbox::kVTInvalidSessionErr, 2);
  const DecodeResult got = Decode(mp4, "h264_videotoolboxasync", nullptr, AVRational{1, 25});
  EXPECT_TRUE(got.pictures.empty());
  EXPECT_EQ(AVERROR_EOF, got.final_ret);
  EXPECT_EQ(3, got.sessions);  // the first and two restarts
}

// Every picture a key frame, so that each restart is followed at once by a
// submission that can fail again.
std::string IntraOnlyMp4() {
  const std::string path = ffvttest::TempPath("intra.mp4");
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 "
                          "-frames:v 30 -c:v libx264 -g 1 '" + path + "'";
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

TEST(VtAsyncDecoderRestartTest, PixelTransferFailuresRestartUncountedButNotForEver) {
  const std::string mp4 = IntraOnlyMp4();
  ASSERT_FALSE(mp4.empty());
  AVRational tb{0, 1};
  const std::vector<Picture> ref = Reference(mp4, &tb);
  ASSERT_EQ(30u, ref.size());
  struct Run {
    int failures;
    bool recovers;
  };
  for (const Run run : {Run{6, true}, Run{1000, false}}) {
    videotoolbox::script().Reset();
    Push(videotoolbox::script().submit, videotoolbox::kVTPixelTransferNotSupportedErr, run.failures);
    const DecodeResult got = Decode(mp4, "h264_videotoolboxasync", nullptr, tb);
    if (run.recovers) {
      // More restarts than an invalid session would be allowed: these are
      // not counted, and only the failed pictures are lost.
      EXPECT_EQ(AVERROR_EOF, got.final_ret);
      EXPECT_EQ(run.failures + 1, got.sessions);
      ASSERT_EQ(ref.size() - run.failures, got.pictures.size());
      for (size_t i = 0; i < got.pictures.size(); ++i) EXPECT_EQ(ref[i + run.failures].md5, got.pictures[i].md5);
    } else {
      EXPECT_EQ(AVERROR_EXTERNAL, got.final_ret);
      EXPECT_EQ(AVERROR_EXTERNAL, got.after_final);
      EXPECT_TRUE(got.pictures.empty());
      EXPECT_EQ(1 + kVTAsyncMaxTransferRestarts, got.sessions);
    }
  }
}

TEST(VtAsyncDecoderTakeTest, PicturesTheCodecHoldsBackAskForInputInsteadOfAWaitWithoutEnd) {
  videotoolbox::script().Reset();
  const std::string mp4 = Mp4Of("h264_bpyramid");
  ASSERT_FALSE(mp4.empty());
  AVFormatContext* fmt = nullptr;
  ASSERT_EQ(0, avformat_open_input(&fmt, mp4.c_str(), nullptr, nullptr));
  avformat_find_stream_info(fmt, nullptr);
  FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name("h264_videotoolboxasync"));
  AVCodecContext* avctx = ffvt_host_context(host);
  avcodec_parameters_to_context(avctx, fmt->streams[0]->codecpar);
  avctx->pkt_timebase = fmt->streams[0]->time_base;
  ASSERT_EQ(0, ffvt_host_open(host, nullptr));
  auto* s = static_cast<VideoToolboxAsyncContext*>(avctx->priv_data);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<int64_t> pts;
  auto drain = [&] {
    int ret;
    while ((ret = ffvt_host_receive_frame(host, frame)) == 0) {
      pts.push_back(frame->pts);
      av_frame_unref(frame);
    }
    return ret;
  };
  int held_asks = 0;
  while (av_read_frame(fmt, pkt) >= 0) {
    ASSERT_EQ(0, ffvt_host_send_packet(host, pkt));
    av_packet_unref(pkt);
    // Each call comes back: with pictures in the codec's reorder buffer,
    // the decoder asks for the next packet rather than waiting for them.
    EXPECT_EQ(AVERROR(EAGAIN), drain());
    int32_t in_codec = 0;
    videotoolbox::DecompressionSessionCopyFramesBeingDecoded(s->session, &in_codec);
    if (in_codec > 0 && in_codec + s->frame_queue->count >= s->reorder_depth) ++held_asks;
  }
  EXPECT_GT(held_asks, 0);  // the case that used to wait for ever did occur
  EXPECT_LT(pts.size(), 30u);
  ffvt_host_send_packet(host, nullptr);
  EXPECT_EQ(AVERROR_EOF, drain());
  ASSERT_EQ(30u, pts.size());
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_LT(pts[i - 1], pts[i]);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  ffvt_host_free(&host);
  avformat_close_input(&fmt);
}

// The decoder's warnings and errors while a test listens; and, in a log of
// their own, its messages down to the informative ones.
std::string& WarningLog() {
  static std::string text;
  return text;
}

std::string& InfoLog() {
  static std::string text;
  return text;
}

void KeepLogLine(std::string* log, int max_level, int level, const char* format, va_list args) {
  if (level > max_level) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  *log += line;
}

void CaptureWarnings(void*, int level, const char* format, va_list args) {
  KeepLogLine(&WarningLog(), AV_LOG_WARNING, level, format, args);
}

void CaptureInfo(void*, int level, const char* format, va_list args) {
  KeepLogLine(&InfoLog(), AV_LOG_INFO, level, format, args);
}

TEST(VtAsyncDecoderRandomAccessTest, FlushThenOpenGopEntrySkipsItsLeadingPictures) {
  videotoolbox::script().Reset();
  const std::string mp4 = Mp4Of("hevc_opengop");  // CRA every 8 pictures with leading pictures
  ASSERT_FALSE(mp4.empty());
  AVRational tb{0, 1};
  const std::vector<Picture> ref = Reference(mp4, &tb);
  ASSERT_EQ(30u, ref.size());
  AVFormatContext* fmt = nullptr;
  ASSERT_EQ(0, avformat_open_input(&fmt, mp4.c_str(), nullptr, nullptr));
  avformat_find_stream_info(fmt, nullptr);
  const AVStream* st = fmt->streams[0];
  std::vector<AVPacket*> packets;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) packets.push_back(av_packet_clone(pkt)), av_packet_unref(pkt);
  size_t cra = 0;
  for (size_t i = 1; i < packets.size() && !cra; ++i)
    if (packets[i]->flags & AV_PKT_FLAG_KEY) cra = i;
  ASSERT_GT(cra, 0u);
  const int64_t cra_pts = av_rescale_q(packets[cra]->pts, st->time_base, tb);
  FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name("hevc_videotoolboxasync"));
  AVCodecContext* avctx = ffvt_host_context(host);
  avcodec_parameters_to_context(avctx, st->codecpar);
  avctx->pkt_timebase = st->time_base;
  ASSERT_EQ(0, ffvt_host_open(host, nullptr));
  AVFrame* frame = av_frame_alloc();
  std::vector<Picture> got;
  auto drain = [&] {
    int ret;
    while ((ret = ffvt_host_receive_frame(host, frame)) == 0) {
      got.push_back({av_rescale_q(frame->pts, st->time_base, tb),
                     PlanarMd5(reinterpret_cast<corevideo::PixelBuffer*>(frame->data[3]))});
      av_frame_unref(frame);
    }
    return ret;
  };
  // A few pictures of the first group, then a jump (as a seek does) to the
  // next random-access point.
  for (size_t i = 0; i < 3; ++i) ffvt_host_send_packet(host, packets[i]), drain();
  ffvt_host_flush(host);
  got.clear();
  WarningLog().clear();
  av_log_set_callback(CaptureWarnings);
  for (size_t i = cra; i < packets.size(); ++i) ffvt_host_send_packet(host, packets[i]), drain();
  ffvt_host_send_packet(host, nullptr);
  const int end = drain();
  av_log_set_callback(av_log_default_callback);
  EXPECT_EQ(AVERROR_EOF, end);
  // The leading pictures of the first group after the jump reference
  // pictures before it: skipped with a warning each, nothing else lost.
  std::vector<Picture> want;
  for (const Picture& p : ref)
    if (p.pts >= cra_pts) want.push_back(p);
  const size_t after = packets.size() - cra;
  size_t skipped = 0;
  for (size_t at = WarningLog().find("skip packet"); at != std::string::npos; at = WarningLog().find("skip packet", at + 1)) ++skipped;
  EXPECT_GT(skipped, 0u);
  EXPECT_EQ(after - skipped, want.size());
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].pts, got[i].pts) << i;
    EXPECT_EQ(want[i].md5, got[i].md5) << i;
  }
  for (AVPacket*& p : packets) av_packet_free(&p);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  ffvt_host_free(&host);
  avformat_close_input(&fmt);
}

// A decoder opened on a stream's packets, for tests that flush in between.
class FlushRun {
 public:
  explicit FlushRun(const std::string& mp4) {
    if (avformat_open_input(&fmt_, mp4.c_str(), nullptr, nullptr) != 0) {
      ADD_FAILURE() << "cannot open '" << mp4 << "'";
      return;
    }
    avformat_find_stream_info(fmt_, nullptr);
    st_ = fmt_->streams[0];
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt_, pkt) >= 0) packets.push_back(av_packet_clone(pkt)), av_packet_unref(pkt);
    av_packet_free(&pkt);
    host_ = ffvt_host_alloc(ffvt_find_decoder_by_name("h264_videotoolboxasync"));
    AVCodecContext* avctx = ffvt_host_context(host_);
    avcodec_parameters_to_context(avctx, st_->codecpar);
    avctx->pkt_timebase = st_->time_base;
    EXPECT_EQ(0, ffvt_host_open(host_, nullptr));
    frame_ = av_frame_alloc();
  }
  ~FlushRun() {
    for (AVPacket*& p : packets) av_packet_free(&p);
    av_frame_free(&frame_);
    ffvt_host_free(&host_);
    avformat_close_input(&fmt_);
  }
  // Sends packets [from, to), or the end of input when to is past the last,
  // and takes what comes out; the last receive result.
  int Send(size_t from, size_t to, AVRational tb) {
    int ret = 0;
    for (size_t i = from; i < to; ++i) {
      ffvt_host_send_packet(host_, i < packets.size() ? packets[i] : nullptr);
      while ((ret = ffvt_host_receive_frame(host_, frame_)) == 0) {
        got.push_back({av_rescale_q(frame_->pts, st_->time_base, tb),
                       PlanarMd5(reinterpret_cast<corevideo::PixelBuffer*>(frame_->data[3]))});
        av_frame_unref(frame_);
      }
    }
    return ret;
  }
  void Flush() { ffvt_host_flush(host_); }
  std::vector<AVPacket*> packets;
  std::vector<Picture> got;

 private:
  AVFormatContext* fmt_ = nullptr;
  const AVStream* st_ = nullptr;
  FFVTHost* host_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// The B-pyramid stream (a key frame every 12 pictures) from a clean script:
// ffmpeg's own pictures of it with their time base, and a decoder run over
// its packets.
struct BpyramidFlush {
  static std::string Fresh() {
    videotoolbox::script().Reset();
    return Mp4Of("h264_bpyramid");
  }
  BpyramidFlush() : mp4(Fresh()), ref(mp4.empty() ? std::vector<Picture>() : Reference(mp4, &tb)), run(mp4) {}
  std::string mp4;
  AVRational tb{0, 1};
  std::vector<Picture> ref;
  FlushRun run;
};

// A flush after the end of input starts over: the whole stream sent again
// decodes again, every picture as ffmpeg's, and ends again.
TEST(VtAsyncDecoderFlushTest, AFlushAfterTheEndDecodesTheStreamAgain) {
  BpyramidFlush b;
  ASSERT_FALSE(b.mp4.empty());
  const std::vector<Picture>& ref = b.ref;
  const AVRational tb = b.tb;
  FlushRun& run = b.run;
  const size_t n = run.packets.size();
  ASSERT_EQ(AVERROR_EOF, run.Send(0, n + 1, tb));
  ASSERT_EQ(ref.size(), run.got.size());
  run.Flush();
  run.got.clear();
  EXPECT_EQ(AVERROR_EOF, run.Send(0, n + 1, tb));
  ASSERT_EQ(ref.size(), run.got.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    EXPECT_EQ(ref[i].pts, run.got[i].pts) << i;
    EXPECT_EQ(ref[i].md5, run.got[i].md5) << i;
  }
}

// Pictures whose timestamps run backwards in picture order are handed out
// in picture order all the same, and the receive loop reports the order it
// found.
TEST(VtAsyncDecoderFlushTest, TimestampsRunningBackwardsAreReported) {
  BpyramidFlush b;
  ASSERT_FALSE(b.mp4.empty());
  const std::vector<Picture>& ref = b.ref;
  const AVRational tb = b.tb;
  FlushRun& run = b.run;
  const size_t n = run.packets.size();
  int64_t top = 0;
  for (AVPacket* p : run.packets) top = std::max(top, p->pts);
  for (AVPacket* p : run.packets) p->pts = top - p->pts;
  WarningLog().clear();
  av_log_set_callback(CaptureWarnings);
  const int ret = run.Send(0, n + 1, tb);
  av_log_set_callback(av_log_default_callback);
  EXPECT_EQ(AVERROR_EOF, ret);
  ASSERT_EQ(ref.size(), run.got.size());
  for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(ref[i].md5, run.got[i].md5) << i;
  EXPECT_NE(std::string::npos, WarningLog().find("unexpected frame order, last pts: ")) << WarningLog();
}

// A flush that finds the session broken says so and has it replaced at the
// next packet; a flush that finds it well keeps it.
TEST(VtAsyncDecoderFlushTest, AFlushThatFindsTheSessionBrokenHasItReplaced) {
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken" : "well");
    BpyramidFlush b;
    ASSERT_FALSE(b.mp4.empty());
    const std::vector<Picture>& ref = b.ref;
    const AVRational tb = b.tb;
    FlushRun& run = b.run;
    const size_t n = run.packets.size();
    size_t key = 0;
    for (size_t i = 1; i < n && !key; ++i)
      if (run.packets[i]->flags & AV_PKT_FLAG_KEY) key = i;
    ASSERT_GT(key, 0u);
    run.Send(0, 4, tb);
    if (broken) Push(videotoolbox::script().property, videotoolbox::kVTVideoDecoderMalfunctionErr, 1);
    WarningLog().clear();
    av_log_set_callback(CaptureWarnings);
    run.Flush();
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(broken, WarningLog().find("videotoolboxasync_decode_flush error session status detected") != std::string::npos)
        << WarningLog();
    if (broken) EXPECT_NE(std::string::npos, WarningLog().find("detected: decoder malfunction")) << WarningLog();
    run.got.clear();
    EXPECT_EQ(AVERROR_EOF, run.Send(key, n + 1, tb));
    {
      std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
      EXPECT_EQ(broken ? 2 : 1, videotoolbox::script().sessions_created);
    }
    // Everything from the key frame on, in presentation order.
    const int64_t key_pts = ref[12].pts;
    std::vector<Picture> want;
    for (const Picture& p : ref)
      if (p.pts >= key_pts) want.push_back(p);
    ASSERT_EQ(want.size(), run.got.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i].md5, run.got[i].md5) << i;
  }
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

// What opening an HEVC decoder learns from the stream's parameter sets:
// display size, reorder depth, colour description and frame rate, as
// ffprobe reads them from the same file.
TEST(VtAsyncDecoderSetUpTest, HevcStreamFieldsAreFfprobes) {
  for (const char* name : {"hevc_bpyramid", "hevc_cropped", "hevc_colour", "hevc_10bit"}) {
    SCOPED_TRACE(name);
    videotoolbox::script().Reset();
    const std::string mp4 = Mp4Of(name);
    ASSERT_FALSE(mp4.empty());
    const auto probe = ffvttest::ProbeStream(mp4);
    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(0, avformat_open_input(&fmt, mp4.c_str(), nullptr, nullptr));
    avformat_find_stream_info(fmt, nullptr);
    FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name("hevc_videotoolboxasync"));
    AVCodecContext* avctx = ffvt_host_context(host);
    avcodec_parameters_to_context(avctx, fmt->streams[0]->codecpar);
    avctx->color_primaries = AVCOL_PRI_RESERVED;
    avctx->color_trc = AVCOL_TRC_RESERVED;
    avctx->colorspace = AVCOL_SPC_RESERVED;
    avctx->has_b_frames = 99;
    ASSERT_EQ(0, ffvt_host_open(host, nullptr));
    EXPECT_EQ(probe.at("width"), std::to_string(avctx->width));
    EXPECT_EQ(probe.at("height"), std::to_string(avctx->height));
    EXPECT_EQ(probe.at("has_b_frames"), std::to_string(avctx->has_b_frames));
    auto named = [](const char* n) { return std::string(n ? n : "unknown"); };
    EXPECT_EQ(probe.at("color_primaries"), named(av_color_primaries_name(avctx->color_primaries)));
    EXPECT_EQ(probe.at("color_transfer"), named(av_color_transfer_name(avctx->color_trc)));
    EXPECT_EQ(probe.at("color_space"), named(av_color_space_name(avctx->colorspace)));
    EXPECT_EQ(probe.at("r_frame_rate"), std::to_string(avctx->framerate.num) + "/" + std::to_string(avctx->framerate.den));
    ffvt_host_free(&host);
    avformat_close_input(&fmt);
  }
}

struct SetUpCase {
  const char* stream;
  const char* options;
  uint32_t pix_fmt;
  AVColorRange range;
  int reorder_depth;
};

TEST(VtAsyncDecoderSetUpTest, OutputFormatAndReorderFollowTheStreamAndOptions) {
  using namespace corevideo::fmt;
  const SetUpCase cases[] = {
      {"h264_bpyramid", nullptr, k420BiPlanarVideo, AVCOL_RANGE_MPEG, 5},
      {"h264_slices", "cv_pix_fmt_type=auto", k420BiPlanarFull, AVCOL_RANGE_JPEG, 5},
      {"h264_baseline", "cv_pix_fmt_type=kCVPixelFormatType_420YpCbCr8BiPlanarFullRange", k420BiPlanarFull,
       AVCOL_RANGE_JPEG, 5},
      {"h264_baseline", "cv_pix_fmt_type=yuv420p", k420BiPlanarVideo, AVCOL_RANGE_MPEG, 5},
      {"hevc_10bit", "cv_pix_fmt_type=auto", k420BiPlanar10Video, AVCOL_RANGE_MPEG, 5},
      {"hevc_10bit", "cv_pix_fmt_type=auto:force_10bit_output_nv12=1", k420BiPlanarVideo, AVCOL_RANGE_MPEG, 5},
      {"hevc_bpyramid", "cv_pix_fmt_type=kCVPixelFormatType_420YpCbCr10BiPlanarFullRange", k420BiPlanar10Full,
       AVCOL_RANGE_JPEG, 5},
  };
  for (const SetUpCase& c : cases) {
    const std::string mp4 = Mp4Of(c.stream);
    ASSERT_FALSE(mp4.empty());
    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(0, avformat_open_input(&fmt, mp4.c_str(), nullptr, nullptr));
    avformat_find_stream_info(fmt, nullptr);
    const std::string name = std::string(Find(c.stream)->codec) + "_videotoolboxasync";
    FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name(name.c_str()));
    AVCodecContext* avctx = ffvt_host_context(host);
    avcodec_parameters_to_context(avctx, fmt->streams[0]->codecpar);
    AVDictionary* opts = nullptr;
    if (c.options) av_dict_parse_string(&opts, c.options, "=", ":", 0);
    ASSERT_EQ(0, ffvt_host_open(host, &opts)) << c.stream << " " << (c.options ? c.options : "");
    av_dict_free(&opts);
    auto* s = static_cast<VideoToolboxAsyncContext*>(avctx->priv_data);
    const std::string what = std::string(c.stream) + " " + (c.options ? c.options : "");
    EXPECT_EQ(c.pix_fmt, s->cv_pix_fmt) << what;
    EXPECT_EQ(c.range, avctx->color_range) << what;
    EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, avctx->pix_fmt) << what;
    EXPECT_EQ(176, s->cv_pix_width) << what;
    EXPECT_EQ(144, s->cv_pix_height) << what;
    if (avctx->codec_id == AV_CODEC_ID_H264) {
      EXPECT_EQ(c.reorder_depth, s->reorder_depth) << what;
    }
    ffvt_host_free(&host);
    avformat_close_input(&fmt);
  }
}

// A decoder of the named codec on a file's stream parameters, opened with
// the options after `before` has had its say; closed with the object.
struct OpenedDecoder {
  OpenedDecoder(const std::string& path, const char* codec, const char* options = nullptr,
                const std::function<void(AVCodecContext*)>& before = {}) {
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return;
    avformat_find_stream_info(fmt, nullptr);
    host = ffvt_host_alloc(ffvt_find_decoder_by_name(codec));
    avctx = ffvt_host_context(host);
    avcodec_parameters_to_context(avctx, fmt->streams[0]->codecpar);
    if (before) before(avctx);
    AVDictionary* opts = nullptr;
    if (options) av_dict_parse_string(&opts, options, "=", ":", 0);
    ret = ffvt_host_open(host, &opts);
    av_dict_free(&opts);
  }
  ~OpenedDecoder() {
    ffvt_host_free(&host);
    avformat_close_input(&fmt);
  }
  VideoToolboxAsyncContext* context() const { return static_cast<VideoToolboxAsyncContext*>(avctx->priv_data); }
  AVFormatContext* fmt = nullptr;
  FFVTHost* host = nullptr;
  AVCodecContext* avctx = nullptr;
  int ret = -1;
};

// Opens the named decoder on a file with options; what it logged on the way.
struct Opened {
  int ret = -1;
  uint32_t pix_fmt = 0;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  std::string log;
};
Opened OpenOn(const std::string& mp4, const char* codec, const char* options,
              const std::function<void(AVCodecContext*)>& before = {}) {
  Opened o;
  InfoLog().clear();
  av_log_set_callback(CaptureInfo);
  OpenedDecoder d(mp4, codec, options, before);
  av_log_set_callback(av_log_default_callback);
  o.ret = d.ret;
  o.log = InfoLog();
  if (o.ret == 0) {
    o.pix_fmt = d.context()->cv_pix_fmt;
    o.range = d.avctx->color_range;
  }
  return o;
}

// An HEVC output format named by the option forces its range on a stream
// of the other range, with a warning that says so; the automatic choice
// follows the stream's range.
TEST(VtAsyncDecoderSetUpTest, HevcFormatOptionsForceTheirRange) {
  using namespace corevideo::fmt;
  const std::string limited = Mp4Of("hevc_bpyramid");
  const std::string full = ffvttest::TempPath("hevc_full_range.mp4");
  ASSERT_EQ(0, std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 "
                            "-frames:v 5 -c:v libx265 -color_range pc -x265-params log-level=error '" + full + "'")
                               .c_str()));
  ASSERT_EQ("pc", ffvttest::ProbeStream(full).at("color_range"));
  struct RangeCase {
    const std::string* stream;
    const char* format;
    uint32_t pix_fmt;
    AVColorRange range;
    const char* warning;
  };
  const RangeCase cases[] = {
      {&full, "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange", k420BiPlanarVideo, AVCOL_RANGE_MPEG,
       "force nv12 fullrange to videorange\n"},
      {&limited, "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange", k420BiPlanarVideo, AVCOL_RANGE_MPEG, nullptr},
      {&limited, "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange", k420BiPlanarFull, AVCOL_RANGE_JPEG,
       "force nv12 videorange to fullrange\n"},
      {&full, "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange", k420BiPlanarFull, AVCOL_RANGE_JPEG, nullptr},
      {&full, "kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange", k420BiPlanar10Video, AVCOL_RANGE_MPEG,
       "force nv12 10bit fullrange to videorange\n"},
      {&limited, "kCVPixelFormatType_420YpCbCr10BiPlanarFullRange", k420BiPlanar10Full, AVCOL_RANGE_JPEG,
       "force nv12 10bit videorange to fullrange\n"},
      {&full, "kCVPixelFormatType_420YpCbCr10BiPlanarFullRange", k420BiPlanar10Full, AVCOL_RANGE_JPEG, nullptr},
      {&full, "auto", k420BiPlanarFull, AVCOL_RANGE_JPEG, nullptr},
      {&limited, "auto", k420BiPlanarVideo, AVCOL_RANGE_MPEG, nullptr},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(*c.stream + " " + c.format);
    const std::string option = std::string("cv_pix_fmt_type=") + c.format;
    const Opened o = OpenOn(*c.stream, "hevc_videotoolboxasync", option.c_str());
    ASSERT_EQ(0, o.ret);
    EXPECT_EQ(c.pix_fmt, o.pix_fmt);
    EXPECT_EQ(c.range, o.range);
    if (c.warning) EXPECT_NE(std::string::npos, o.log.find(c.warning)) << o.log;
    else EXPECT_EQ(std::string::npos, o.log.find("force nv12 ")) << o.log;
    // The format description says full range exactly when the range is.
    EXPECT_EQ(c.range == AVCOL_RANGE_JPEG,
              o.log.find("kCMFormatDescriptionExtension_FullRangeVideo to true") != std::string::npos);
  }
}

// The size an H.264 SPS gives is announced when it differs from the size
// the caller had set, and only then.
TEST(VtAsyncDecoderSetUpTest, H264SizeChangeIsAnnounced) {
  const std::string mp4 = Mp4Of("h264_cropped");
  ASSERT_FALSE(mp4.empty());
  struct SizeCase {
    int w, h;
    const char* message;
  };
  const SizeCase cases[] = {{170, 98, nullptr},
                            {0, 0, "video size changed, 0x0->170x98\n"},
                            {170, 100, "video size changed, 170x100->170x98\n"},
                            {176, 98, "video size changed, 176x98->170x98\n"}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Opened o = OpenOn(mp4, "h264_videotoolboxasync", nullptr, [&](AVCodecContext* avctx) {
      avctx->width = c.w;
      avctx->height = c.h;
    });
    ASSERT_EQ(0, o.ret);
    if (c.message) EXPECT_NE(std::string::npos, o.log.find(c.message)) << o.log;
    else EXPECT_EQ(std::string::npos, o.log.find("video size changed")) << o.log;
  }
}

// An HEVC decoder opened without parameter sets says it found none, and
// the session is made without a configuration record.
TEST(VtAsyncDecoderSetUpTest, HevcWithoutExtradataSaysItFoundNoParameterSets) {
  const std::string mp4 = Mp4Of("hevc_bpyramid");
  ASSERT_FALSE(mp4.empty());
  const Opened o = OpenOn(mp4, "hevc_videotoolboxasync", nullptr, [](AVCodecContext* avctx) {
    av_freep(&avctx->extradata);
    avctx->extradata_size = 0;
  });
  EXPECT_NE(std::string::npos, o.log.find("Could not extract VPS/PPS/SPS from extradata")) << o.log;
}

// A session that cannot be made fails the opening with the error and the
// message its status stands for.
TEST(VtAsyncDecoderSetUpTest, SessionCreationStatusesMapToTheirErrors) {
  const std::string mp4 = Mp4Of("h264_baseline");
  ASSERT_FALSE(mp4.empty());
  struct StatusCase {
    int32_t status;
    int error;
    const char* message;
  };
  const StatusCase cases[] = {
      {-12913, AVERROR(ENOSYS), "VideoToolbox session not available.\n"},
      {-12911, AVERROR(EINVAL), "VideoToolbox malfunction.\n"},
      {-12910, AVERROR(ENOSYS), "VideoToolbox does not support this format.\n"},
      {-12909, AVERROR_INVALIDDATA, "VideoToolbox reported invalid data.\n"},
      {-12906, AVERROR(ENOSYS), "VideoToolbox decoder for this format not found.\n"},
      {-12903, AVERROR_UNKNOWN, "Unknown VideoToolbox session creation error -12903\n"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.status);
    videotoolbox::script().Reset();
    Push(videotoolbox::script().create, c.status, 1);
    const Opened o = OpenOn(mp4, "h264_videotoolboxasync", nullptr);
    EXPECT_EQ(c.error, o.ret);
    EXPECT_NE(std::string::npos, o.log.find(c.message)) << o.log;
  }
  videotoolbox::script().Reset();
  EXPECT_EQ(0, OpenOn(mp4, "h264_videotoolboxasync", nullptr).ret);
}

// At the end of the input the session's state decides: a sound session, or
// one that a restart would cure while pictures are still queued, hands the
// queued pictures out in picture order; a fatal state, a restart count at
// its limit, or a curable state with nothing queued fails the decoder.
TEST(VtAsyncDecoderEndOfInputTest, TheSessionStateDecidesBetweenDrainingAndFailing) {
  const std::string mp4 = Mp4Of("h264_bpyramid");
  ASSERT_FALSE(mp4.empty());
  struct EndCase {
    int state, restart_count;
    bool queued;
    int result;  // of the first receive after the end
    const char* message;
  };
  const EndCase cases[] = {
      {0, 0, true, 0, nullptr},
      {kVTSessionPixelTransfer, 0, true, 0, "session needs restart while drain to eof, some frames may lost\n"},
      {kVTSessionRestart, 3, true, 0, "session needs restart while drain to eof, some frames may lost\n"},
      {kVTSessionRestart, 4, true, AVERROR_EXTERNAL, nullptr},
      {kVTSessionFatal, 0, true, AVERROR_EXTERNAL, nullptr},
      {kVTSessionPixelTransfer, 0, false, AVERROR_EXTERNAL, "session can restart but met eof, can't resume\n"},
      {kVTSessionRestart, 1, false, AVERROR_EXTERNAL, "session can restart but met eof, can't resume\n"},
      {0, 0, false, AVERROR_EOF, nullptr},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << ", " << c.restart_count << " restarts"
                                    << (c.queued ? ", pictures queued" : ""));
    videotoolbox::script().Reset();
    OpenedDecoder d(mp4, "h264_videotoolboxasync");
    ASSERT_EQ(0, d.ret);
    FFVTHost* host = d.host;
    AVCodecContext* avctx = d.avctx;
    auto* s = d.context();
    if (c.queued) {
      // Two pictures that wait for the pictures before them (counts 7, 5).
      for (const int64_t poc : {7, 5}) {
        auto* info = static_cast<VTAsyncSampleInfo*>(av_mallocz(sizeof(VTAsyncSampleInfo)));
        info->generation = s->generation;
        info->pts = 100 + poc;
        info->poc = poc;
        info->owner = s;
        corevideo::PixelBuffer* pb = nullptr;
        corevideo::PixelBuffer::Create(8, 8, corevideo::fmt::k420BiPlanarVideo, nullptr, &pb);
        videotoolboxasync_decoder_callback(avctx, info, 0, 0, pb, coremedia::TimeInvalid(), coremedia::TimeInvalid());
        pb->Release();
      }
    }
    pthread_mutex_lock(&s->lock);
    s->vtsession_status = c.state;
    s->restart_count = c.restart_count;
    pthread_mutex_unlock(&s->lock);
    AVFrame* frame = av_frame_alloc();
    ffvt_host_send_packet(host, nullptr);
    InfoLog().clear();
    av_log_set_callback(CaptureInfo);
    std::vector<int64_t> out;
    int ret = 0;
    while ((ret = ffvt_host_receive_frame(host, frame)) == 0) {
      out.push_back(frame->pts);
      av_frame_unref(frame);
      if (out.size() > 2) break;
    }
    av_log_set_callback(av_log_default_callback);
    if (c.result == 0) {
      EXPECT_EQ((std::vector<int64_t>{105, 107}), out);
      EXPECT_EQ(AVERROR_EOF, ret);
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(c.result, ret);
    }
    if (c.message) EXPECT_NE(std::string::npos, InfoLog().find(c.message)) << InfoLog();
    else EXPECT_EQ(std::string::npos, InfoLog().find("eof")) << InfoLog();
    av_frame_free(&frame);
  }
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

// A packet is rewritten with a 4-byte length in place of each 3-byte start
// code, into room for the packet and 1,024 bytes more: a key frame of 1,023
// two-byte slices still fits and is submitted, one of 1,024 reaches the end
// of that room and is refused as invalid data, with the counts it reached.
TEST(VtAsyncDecoderPacketTest, APacketWhoseSlicesOutgrowTheRoomIsRefused) {
  // The raw stream's parameter sets are Annex B: packets reach the decoder
  // as they are sent.
  const std::string mp4 = ffvttest::StreamFile(*Find("h264_baseline"));
  ASSERT_FALSE(mp4.empty());
  for (const int slices : {1023, 1024}) {
    SCOPED_TRACE(slices);
    videotoolbox::script().Reset();
    OpenedDecoder d(mp4, "h264_videotoolboxasync");
    ASSERT_EQ(0, d.ret);
    FFVTHost* host = d.host;
    AVPacket* pkt = av_packet_alloc();
    ASSERT_EQ(0, av_new_packet(pkt, 5 * slices));
    for (int i = 0; i < slices; ++i) {
      const uint8_t unit[5] = {0, 0, 1, 0x65, 0x88};
      std::memcpy(pkt->data + 5 * i, unit, 5);
    }
    pkt->flags = AV_PKT_FLAG_KEY;
    pkt->pts = pkt->dts = 0;
    ASSERT_EQ(0, ffvt_host_send_packet(host, pkt));
    AVFrame* frame = av_frame_alloc();
    InfoLog().clear();
    av_log_set_callback(CaptureInfo);
    const int ret = ffvt_host_receive_frame(host, frame);
    av_log_set_callback(av_log_default_callback);
    if (slices == 1023) {
      EXPECT_EQ(AVERROR(EAGAIN), ret);
      EXPECT_EQ(std::string::npos, InfoLog().find("out_capacity")) << InfoLog();
    } else {
      EXPECT_EQ(AVERROR_INVALIDDATA, ret);
      EXPECT_NE(std::string::npos,
                InfoLog().find("vt_avc_parse_nal_units slice_count 1023, (out_offset 6138 + nalu_size 2 ) > "
                               "out_capacity 6144\n"))
          << InfoLog();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
}

// The first value of a field that ffmpeg's trace_headers shows for a file.
int TracedField(const std::string& path, const char* field) {
  const std::string out = ffvttest::RunAndRead("ffmpeg -nostdin -hide_banner -i '" + path +
                                               "' -c copy -bsf:v trace_headers -f null - 2>&1 | grep -m1 ' " + field + " '");
  const size_t eq = out.rfind('=');
  return eq == std::string::npos ? -1 : std::atoi(out.c_str() + eq + 1);
}

// What opening an H.264 decoder learns from the SPS: the display size,
// every crop taken off (ffprobe's size, a left and top crop among them), and
// the reference flag set only when the SPS allows more than one reference
// frame (as ffmpeg's trace of the SPS counts them).
TEST(VtAsyncDecoderSetUpTest, H264SizeAndReferenceFlagAreTheStreams) {
  const std::string cropped = Mp4Of("h264_cropped");
  ASSERT_FALSE(cropped.empty());
  const std::string left_top = ffvttest::TempPath("crop_left_top.mp4");
  const std::string one_ref = ffvttest::TempPath("one_ref.mp4");
  const std::string head = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  ASSERT_EQ(0, std::system((head + "-i '" + cropped + "' -c copy -bsf:v h264_metadata=crop_left=4:crop_top=2 '" +
                            left_top + "'").c_str()));
  ASSERT_EQ(0, std::system((head + "-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 -c:v libx264 -refs 1 "
                                   "-bf 0 '" + one_ref + "'").c_str()));
  for (const std::string& mp4 : {cropped, left_top, one_ref}) {
    SCOPED_TRACE(mp4);
    const auto probe = ffvttest::ProbeStream(mp4);
    const int refs = TracedField(mp4, "max_num_ref_frames");
    ASSERT_GE(refs, 1);
    OpenedDecoder d(mp4, "h264_videotoolboxasync", nullptr,
                    [](AVCodecContext* avctx) { avctx->width = avctx->height = 0; });
    ASSERT_EQ(0, d.ret);
    EXPECT_EQ(probe.at("width"), std::to_string(d.avctx->width));
    EXPECT_EQ(probe.at("height"), std::to_string(d.avctx->height));
    EXPECT_EQ(d.avctx->width, d.context()->cv_pix_width);
    EXPECT_EQ(refs > 1, d.context()->reorder != 0) << refs << " reference frames";
  }
}

// A new session starts the picture ordering afresh: nothing submitted yet,
// no picture handed out, the count's base and highest value 0, no drops.
TEST(VtAsyncDecoderSetUpTest, ANewSessionStartsThePictureOrderAfresh) {
  videotoolbox::script().Reset();
  const std::string mp4 = Mp4Of("hevc_bpyramid");
  ASSERT_FALSE(mp4.empty());
  OpenedDecoder d(mp4, "hevc_videotoolboxasync");
  ASSERT_EQ(0, d.ret);
  auto* s = d.context();
  videotoolbox::DecompressionSessionInvalidate(s->session);
  videotoolbox::DecompressionSessionRelease(s->session);
  s->session = nullptr;
  s->cm_fmt_desc->Release();
  s->cm_fmt_desc = nullptr;
  s->session_started = 1;
  s->last_poc = 17;
  s->poc_base = 40;
  s->max_poc = 9;
  s->drop_count = 3;
  s->last_pts = 1234;
  ASSERT_EQ(0, videotoolboxsession_create(d.avctx));
  EXPECT_NE(nullptr, s->session);
  EXPECT_EQ(0, s->session_started);
  EXPECT_EQ(-1, s->last_poc);
  EXPECT_EQ(0, s->poc_base);
  EXPECT_EQ(0, s->max_poc);
  EXPECT_EQ(0, s->drop_count);
  EXPECT_EQ(AV_NOPTS_VALUE, s->last_pts);
}

TEST(VtAsyncDecoderSetUpTest, OutputSizeOptionScalesThePictures) {
  videotoolbox::script().Reset();
  const std::string mp4 = Mp4Of("hevc_slices");
  ASSERT_FALSE(mp4.empty());
  AVFormatContext* fmt = nullptr;
  ASSERT_EQ(0, avformat_open_input(&fmt, mp4.c_str(), nullptr, nullptr));
  avformat_find_stream_info(fmt, nullptr);
  FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name("hevc_videotoolboxasync"));
  AVCodecContext* avctx = ffvt_host_context(host);
  avcodec_parameters_to_context(avctx, fmt->streams[0]->codecpar);
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "cv_pix_width", "88", 0);
  av_dict_set(&opts, "cv_pix_height", "72", 0);
  ASSERT_EQ(0, ffvt_host_open(host, &opts));
  av_dict_free(&opts);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int frames = 0;
  bool more = true;
  while (more) {
    if (av_read_frame(fmt, pkt) < 0) {
      more = false;
      ffvt_host_send_packet(host, nullptr);
    } else {
      ffvt_host_send_packet(host, pkt);
      av_packet_unref(pkt);
    }
    while (ffvt_host_receive_frame(host, frame) == 0) {
      auto* pb = reinterpret_cast<corevideo::PixelBuffer*>(frame->data[3]);
      EXPECT_EQ(88, frame->width);
      EXPECT_EQ(88u, pb->Width());
      EXPECT_EQ(72u, pb->Height());
      ++frames;
      av_frame_unref(frame);
    }
  }
  EXPECT_EQ(30, frames);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  ffvt_host_free(&host);
  avformat_close_input(&fmt);
}

// Two encodes of the same size, one after the other in one Annex B file:
// `first` then `second` ffmpeg output options, ten pictures each.
std::string ConcatenatedStream(const char* name, const char* first, const char* second,
                               const char* second_size = "176x144") {
  const std::string a = ffvttest::TempPath(std::string(name) + "_a.h264");
  const std::string b = ffvttest::TempPath(std::string(name) + "_b.h264");
  const std::string out = ffvttest::TempPath(std::string(name) + ".h264");
  const std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=rate=25:size=";
  const std::string cmd = make + "176x144 -frames:v 10 " + first + " -f h264 '" + a + "' && " + make + second_size +
                          " -ss 0.4 -frames:v 10 " + second + " -f h264 '" + b + "' && cat '" + a + "' '" + b + "' > '" +
                          out + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return out;
}

// A stream whose parameter sets change at a key frame decodes through the
// change: every picture equals ffmpeg's decode of the same file, in order.
TEST(VtAsyncDecoderFormatChangeTest, ParameterSetsChangingAtAKeyFrameDecodeThrough) {
  struct Change {
    const char* name;
    const char* first;
    const char* second;
    const char* second_size;
  };
  const Change changes[] = {
      {"baseline_to_high", "-c:v libx264 -profile:v baseline -g 10", "-c:v libx264 -profile:v high -bf 2 -g 10",
       "176x144"},
      {"high_to_baseline", "-c:v libx264 -profile:v high -bf 2 -g 10", "-c:v libx264 -profile:v baseline -g 10",
       "176x144"},
      {"larger_pictures", "-c:v libx264 -profile:v main -bf 2 -g 10", "-c:v libx264 -profile:v high -bf 2 -g 10",
       "352x288"},
  };
  for (const Change& c : changes) {
    videotoolbox::script().Reset();
    const std::string path = ConcatenatedStream(c.name, c.first, c.second, c.second_size);
    ASSERT_FALSE(path.empty()) << c.name;
    AVRational tb{0, 1};
    // Each picture at its own size.
    const std::vector<Picture> ref = Reference(path, &tb, "-autoscale 0");
    ASSERT_EQ(20u, ref.size()) << c.name;
    const DecodeResult got = Decode(path, "h264_videotoolboxasync", nullptr, tb);
    EXPECT_EQ(AVERROR_EOF, got.final_ret) << c.name;
    ASSERT_EQ(ref.size(), got.pictures.size()) << c.name;
    for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(ref[i].md5, got.pictures[i].md5) << c.name << " picture " << i;
    EXPECT_EQ(0, corevideo::LivePixelBuffers());
    if (std::strcmp(c.name, "larger_pictures") != 0) continue;
    // A width alone is no output size: the pictures still follow the
    // stream's size across the change.
    videotoolbox::script().Reset();
    const DecodeResult width_only = Decode(path, "h264_videotoolboxasync", "cv_pix_width=88", tb);
    EXPECT_EQ(AVERROR_EOF, width_only.final_ret);
    ASSERT_EQ(ref.size(), width_only.pictures.size());
    for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(ref[i].md5, width_only.pictures[i].md5) << "picture " << i;
  }
}

// Out of memory for the reference of a picture the old session hands out
// while the parameter sets change: the receive call reports it, after the
// pictures before that one.
TEST(VtAsyncDecoderFormatChangeTest, APictureLeftWithoutItsReferenceAtTheChangeIsReported) {
  const std::string path = ConcatenatedStream("baseline_to_high", "-c:v libx264 -profile:v baseline -g 10",
                                              "-c:v libx264 -profile:v high -bf 2 -g 10", "176x144");
  ASSERT_FALSE(path.empty());
  AVRational tb{0, 1};
  const std::vector<Picture> ref = Reference(path, &tb, "-autoscale 0");
  ASSERT_EQ(20u, ref.size());
  // Which pictures come out of the old session at the change: the last ones
  // referenced while it is the only session made.
  videotoolbox::script().Reset();
  {
    std::lock_guard<std::mutex> hold(g_buffers_lock);
    g_buffer_sessions.clear();
  }
  g_refuse_buffer = 0;
  ASSERT_EQ(20u, Decode(path, "h264_videotoolboxasync", nullptr, tb).pictures.size());
  int at_change = 0;
  {
    std::lock_guard<std::mutex> hold(g_buffers_lock);
    ASSERT_EQ(20u, g_buffer_sessions.size());
    for (size_t k = 0; k < g_buffer_sessions.size(); ++k)
      if (g_buffer_sessions[k] == 1) at_change = static_cast<int>(k) + 1;
    ASSERT_LT(at_change, 20);
    g_buffer_sessions.clear();
  }
  ASSERT_GT(at_change, 0);
  videotoolbox::script().Reset();
  g_refuse_buffer = at_change;
  const DecodeResult got = Decode(path, "h264_videotoolboxasync", nullptr, tb);
  g_refuse_buffer = 0;
  EXPECT_EQ(AVERROR(ENOMEM), got.final_ret);
  ASSERT_EQ(static_cast<size_t>(at_change - 1), got.pictures.size());
  for (size_t i = 0; i < got.pictures.size(); ++i) EXPECT_EQ(ref[i].md5, got.pictures[i].md5) << "picture " << i;
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

// A decoder that cannot allocate its packet does not open: the error is
// libavutil's, and no session is made.
TEST(VtAsyncDecoderSetUpTest, NoPacketNoDecoder) {
  for (const auto& [codec, stream] : {std::pair<const char*, const char*>{"h264_videotoolboxasync", "h264_baseline"},
                                      {"hevc_videotoolboxasync", "hevc_bpyramid"}}) {
    SCOPED_TRACE(codec);
    const std::string mp4 = Mp4Of(stream);
    ASSERT_FALSE(mp4.empty());
    videotoolbox::script().Reset();
    const Opened o = OpenOn(mp4, codec, nullptr, [](AVCodecContext*) { g_refuse_packets = 1; });
    EXPECT_EQ(0, g_refuse_packets.load()) << "the decoder asked for its packet";
    g_refuse_packets = 0;
    EXPECT_EQ(AVERROR(ENOMEM), o.ret);
    EXPECT_EQ(0, videotoolbox::script().sessions_created);
    videotoolbox::script().Reset();
    EXPECT_EQ(0, OpenOn(mp4, codec, nullptr).ret);
  }
}

// A baseline SPS (id 0) and PPS (id 0) for a picture of `mb_width` x
// `mb_height` macroblocks, as a stream might claim it.
std::vector<uint8_t> ClaimedParameterSets(uint32_t mb_width, uint32_t mb_height) {
  ffvttest::BitWriter sps;
  sps.Put(66, 8);  // profile_idc
  sps.Put(0, 8);   // constraint flags
  sps.Put(62, 8);  // level_idc
  sps.Ue(0);       // seq_parameter_set_id
  sps.Ue(0);       // log2_max_frame_num_minus4
  sps.Ue(2);       // pic_order_cnt_type
  sps.Ue(1);       // max_num_ref_frames
  sps.Put(0, 1);   // gaps_in_frame_num_value_allowed_flag
  sps.Ue(mb_width - 1);
  sps.Ue(mb_height - 1);
  sps.Put(1, 1);  // frame_mbs_only_flag
  sps.Put(1, 1);  // direct_8x8_inference_flag
  sps.Put(0, 1);  // frame_cropping_flag
  sps.Put(0, 1);  // vui_parameters_present_flag
  ffvttest::BitWriter pps;
  pps.Ue(0);      // pic_parameter_set_id
  pps.Ue(0);      // seq_parameter_set_id
  pps.Put(0, 1);  // entropy_coding_mode_flag
  pps.Put(0, 1);  // bottom_field_pic_order_in_frame_present_flag
  pps.Ue(0);      // num_slice_groups_minus1
  pps.Ue(0);      // num_ref_idx_l0_default_active_minus1
  pps.Ue(0);      // num_ref_idx_l1_default_active_minus1
  pps.Put(0, 3);  // weighted_pred_flag, weighted_bipred_idc
  pps.Se(0);      // pic_init_qp_minus26
  pps.Se(0);      // pic_init_qs_minus26
  pps.Se(0);      // chroma_qp_index_offset
  pps.Put(1, 1);  // deblocking_filter_control_present_flag
  pps.Put(0, 2);  // constrained_intra_pred_flag, redundant_pic_cnt_present_flag
  std::vector<uint8_t> out = sps.Nal({0x67});
  const std::vector<uint8_t> p = pps.Nal({0x68});
  out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Streams that claim pictures larger than any level of the codec allows are
// refused before a session exists, at the limit itself too.
TEST(VtAsyncDecoderPixelBudgetTest, ClaimedPicturesBeyondTheLargestLevelAreRefusedAtOpen) {
  struct Claim {
    uint32_t mb_width, mb_height;
    bool opens;
  };
  // 139,264 macroblocks is the largest picture of the highest level.
  for (const Claim& c : {Claim{1000, 1000, false}, Claim{512, 273, false}, Claim{512, 272, true},
                         Claim{11, 9, true}}) {
    videotoolbox::script().Reset();
    FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name("h264_videotoolboxasync"));
    ASSERT_NE(nullptr, host);
    AVCodecContext* avctx = ffvt_host_context(host);
    const std::vector<uint8_t> sets = ClaimedParameterSets(c.mb_width, c.mb_height);
    avctx->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(avctx->extradata, sets.data(), sets.size());
    avctx->extradata_size = static_cast<int>(sets.size());
    const int open = ffvt_host_open(host, nullptr);
    int sessions = 0;
    {
      std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
      sessions = videotoolbox::script().sessions_created;
    }
    EXPECT_EQ(c.opens ? 0 : AVERROR(ENOSYS), open) << c.mb_width << "x" << c.mb_height;
    EXPECT_EQ(c.opens ? 1 : 0, sessions) << c.mb_width << "x" << c.mb_height;
    ffvt_host_free(&host);
  }
}

// The same claim in the middle of a stream that ffmpeg made: the pictures
// before it come out as ffmpeg decodes them, then the decoder fails for
// good with the same error, without decoding into the huge picture.
TEST(VtAsyncDecoderPixelBudgetTest, ClaimedPictureMidStreamEndsTheStreamWithTheSameError) {
  videotoolbox::script().Reset();
  const std::string path = ffvttest::TempPath("claim_midstream.h264");
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 "
                          "-frames:v 10 -c:v libx264 -profile:v baseline -g 10 -f h264 '" + path + "'";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  AVRational tb{0, 1};
  const std::vector<Picture> ref = Reference(path, &tb);
  ASSERT_EQ(10u, ref.size());
  std::vector<ffvttest::Packet> packets;
  std::vector<uint8_t> extradata;
  ASSERT_TRUE(ffvttest::ReadPackets(path, &packets, &extradata));
  ASSERT_EQ(10u, packets.size());
  FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name("h264_videotoolboxasync"));
  AVCodecContext* avctx = ffvt_host_context(host);
  avctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(avctx->extradata, extradata.data(), extradata.size());
  avctx->extradata_size = static_cast<int>(extradata.size());
  ASSERT_EQ(0, ffvt_host_open(host, nullptr));
  // The first packet again, its parameter sets replaced by the claim.
  std::vector<uint8_t> claim = ClaimedParameterSets(1000, 1000);
  const std::vector<uint8_t>& first = packets[0].data;
  for (size_t i = 0; i + 4 < first.size(); ++i) {
    if (first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && (first[i + 3] & 0x1F) == 5) {
      claim.insert(claim.end(), first.begin() + static_cast<std::ptrdiff_t>(i), first.end());
      break;
    }
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::string> got;
  int final_ret = 0;
  auto send = [&](const std::vector<uint8_t>& bytes, int64_t pts) {
    ASSERT_EQ(0, av_new_packet(pkt, static_cast<int>(bytes.size())));
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    pkt->pts = pkt->dts = pts;
    if (pts == 0 || &bytes == &claim) pkt->flags |= AV_PKT_FLAG_KEY;
    while (final_ret == 0 && ffvt_host_send_packet(host, pkt) == AVERROR(EAGAIN)) {
      const int r = ffvt_host_receive_frame(host, frame);
      if (r == 0) {
        got.push_back(PlanarMd5(reinterpret_cast<corevideo::PixelBuffer*>(frame->data[3])));
        av_frame_unref(frame);
      } else if (r != AVERROR(EAGAIN)) {
        final_ret = r;
      }
    }
    av_packet_unref(pkt);
  };
  for (size_t i = 0; i < packets.size(); ++i) send(packets[i].data, static_cast<int64_t>(i));
  send(claim, 10);
  ffvt_host_send_packet(host, nullptr);
  while (final_ret == 0) {
    const int r = ffvt_host_receive_frame(host, frame);
    if (r == 0) {
      got.push_back(PlanarMd5(reinterpret_cast<corevideo::PixelBuffer*>(frame->data[3])));
      av_frame_unref(frame);
    } else if (r != AVERROR(EAGAIN)) {
      final_ret = r;
    }
  }
  EXPECT_EQ(AVERROR(ENOSYS), final_ret);
  EXPECT_EQ(AVERROR_EXTERNAL, ffvt_host_receive_frame(host, frame));
  ASSERT_EQ(ref.size(), got.size());
  for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(ref[i].md5, got[i]) << "picture " << i;
  {
    std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
    EXPECT_EQ(1, videotoolbox::script().sessions_created);
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  ffvt_host_free(&host);
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

TEST(VtAsyncDecoderHostTest, FindsTheCodecsByNameWithTheirOptions) {
  struct Name {
    const char* name;
    bool decoder;
    AVCodecID id;
    const char* option;
  };
  const Name names[] = {
      {"h264_videotoolboxasync", true, AV_CODEC_ID_H264, "cv_pix_fmt_type"},
      {"hevc_videotoolboxasync", true, AV_CODEC_ID_HEVC, "force_10bit_output_nv12"},
      {"mjpeg_videotoolbox_decoder", true, AV_CODEC_ID_MJPEG, "videotoolbox_mjpegdec_max_input"},
      {"mjpeg_videotoolbox_encoder", false, AV_CODEC_ID_MJPEG, "realtime"},
  };
  for (const Name& n : names) {
    const FFVTCodec* c = n.decoder ? ffvt_find_decoder_by_name(n.name) : ffvt_find_encoder_by_name(n.name);
    ASSERT_NE(nullptr, c) << n.name;
    EXPECT_EQ(n.id, c->id);
    EXPECT_TRUE(c->capabilities & AV_CODEC_CAP_HARDWARE);
    EXPECT_TRUE(c->capabilities & AV_CODEC_CAP_DELAY);
    const AVClass* cls = c->priv_class;
    EXPECT_NE(nullptr, av_opt_find2(&cls, n.option, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr)) << n.option;
    EXPECT_EQ(nullptr, n.decoder ? ffvt_find_encoder_by_name(n.name) : ffvt_find_decoder_by_name(n.name));
  }
  EXPECT_EQ(nullptr, ffvt_find_decoder_by_name("h264"));
  // A lookup by id still gives the system's own codec.
  EXPECT_STREQ("h264", avcodec_find_decoder(AV_CODEC_ID_H264)->name);
}

}  // namespace
