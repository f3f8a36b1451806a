// The MJPEG decoder and encoder on their sessions, judged by the system's
// ffmpeg: decoded pictures against its framemd5, encoded files decoded by it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "corevideo/corevideo.h"
#include "ffvt_host_decode.h"
#include "ffvt_stream_support.h"
#include "ffvtcodec_host.h"
#include "videotoolbox/videotoolbox.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/md5.h>
}

// A machine out of memory for one block: the next allocation of exactly
// `g_refused_size` bytes through operator new fails once.
namespace {
// Zero means disarmed, which is why operator new leaves requests of zero bytes out of the
// comparison. Atomic, because the replaced operator new serves every thread of the process, not
// only the one that runs the test.
std::atomic<size_t> g_refused_size{0};
// Counts the refusals so that a test can prove the failure it armed was met, and met once. Nothing
// here clears it on its own; the test that reads it sets it to 0 first.
std::atomic<int> g_refusals{0};
}  // namespace

// Replaces the global allocator for the whole test binary. The compare-exchange matches the size
// and disarms in one step, so if two threads ask for the armed size together, only one of them is
// refused. It works on the copy `want` because a failed exchange overwrites its argument with the
// armed value, and `n` is still needed for malloc.
void* operator new(std::size_t n) {
  size_t want = n;
  if (n != 0 && g_refused_size.compare_exchange_strong(want, 0)) {
    ++g_refusals;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would be taken for a lack of memory, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
// Must stay paired with the operator new above, which takes its blocks from malloc. The array
// forms reach both through the standard library's defaults.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The shared clip's size and length. The ffmpeg command lines spell out 176x144 as text, so a
// change of kW or kH has to be made there as well.
constexpr int kW = 176, kH = 144, kFrames = 12;

// Bytes in use on the main heap (exact with glibc's per-thread cache off).
int64_t HeapInUse() {
  // uordblks counts bytes in ordinary heap blocks and hblkhd bytes in blocks mapped on their own.
  // malloc picks between the two by block size, so only the sum tells whether everything came
  // back.
  const struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

using ffvttest::RunAndRead;

// Makes the clip on first use and hands out the same path afterwards. The flag becomes true only
// when ffmpeg succeeds, so a failed run is tried again by the next caller. An empty string means
// there is no file, and callers assert on that before they go on.
std::string MjpegFile() {
  const std::string path = ffvttest::TempPath("mjpeg.mov");
  static bool made = false;
  if (!made) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v " +
                            std::to_string(kFrames) + " -c:v mjpeg -q:v 3 '" + path + "'";
    made = std::system(cmd.c_str()) == 0;
  }
  return made ? path : std::string();
}

// pts (in 1/25 s) to the md5 of the picture as ffmpeg decodes it.
std::map<int64_t, std::string> MjpegReference(const std::string& path) {
  // Sorted by pts, so a test can walk the map in step with the decoder's output and check order as
  // well as content. Two pictures with one pts would fall into a single entry, which the size
  // checks in the tests would show.
  std::map<int64_t, std::string> out;
  AVRational tb{0, 1};
  // Passthrough keeps ffmpeg from repeating or dropping pictures to hold a steady rate, so the
  // reference has just the pictures that are in the file.
  for (const ffvttest::Picture& p : ffvttest::Reference(path, &tb, "-fps_mode passthrough")) out[p.pts] = p.md5;
  // DecodeMjpeg rescales its timestamps to 1/25 s; the keys of this map match them only if ffmpeg
  // reported in that unit too.
  EXPECT_EQ(1, tb.num);
  EXPECT_EQ(25, tb.den);
  return out;
}

// The planar md5 of a full-range NV12 pixel buffer, as framemd5 hashes yuvj420p.
std::string Md5OfNv12(corevideo::PixelBuffer* pb) {
  // Gathers the picture without row padding. The buffer's bytes per row may exceed the width, and
  // padding bytes in the hash would make equal pictures differ.
  std::vector<uint8_t> planar;
  const size_t w = pb->Width(), h = pb->Height();
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(pb->BaseAddressOfPlane(0)) + y * pb->BytesPerRowOfPlane(0);
    planar.insert(planar.end(), row, row + w);
  }
  // NV12 stores chroma as Cb, Cr pairs in one plane. The pass with c = 0 takes the even bytes
  // (Cb), the pass with c = 1 the odd ones (Cr), which gives the two separate planes of yuvj420p.
  // Halves round up: a width of 35 gives 18 samples a row.
  for (int c = 0; c < 2; ++c)
    for (size_t y = 0; y < (h + 1) / 2; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(pb->BaseAddressOfPlane(1)) + y * pb->BytesPerRowOfPlane(1);
      for (size_t x = 0; x < (w + 1) / 2; ++x) planar.push_back(row[2 * x + c]);
    }
  uint8_t d[16];
  av_md5_sum(d, planar.data(), planar.size());
  // Two digits for each of 16 bytes and a closing zero make 33. Each snprintf writes its own zero
  // as a third byte, which the next pair overwrites.
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// What one decoder run produced, kept so that it can be judged after the decoder is gone. `end` is
// AVERROR_EOF after a complete drain, or the negative code of a failed open. It stays 0 when the
// file itself could not be opened.
struct Decoded {
  // The first member is the pts in 1/25 s, as in MjpegReference. The two duration maps below are
  // keyed in the stream's own time base instead, so their keys are not comparable with these.
  std::vector<std::pair<int64_t, std::string>> pictures;
  int null_pictures = 0;
  int not_key_or_not_full_range = 0;  // every picture is a key frame in full-range NV12, as ffmpeg marks them
  std::vector<int> errors;  // failures returned by receive, in order
  int end = 0;
  std::map<int64_t, int64_t> packet_durations;  // by pts, as the demuxer reads them
  std::map<int64_t, int64_t> frame_durations;   // by pts, as the frames carry them
};

// Runs a whole file through a fresh decoder: send one packet, receive until nothing more comes,
// and repeat, then drain. `after_open` runs between the open and the first packet, for scripted
// failures that must not touch the open. `options` is a list such as "a=1:b=2" handed to the open.
Decoded DecodeMjpeg(const std::string& path, int width, int height, const std::function<void()>& after_open = {},
                    const char* options = nullptr) {
  Decoded r;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return r;
  avformat_find_stream_info(fmt, nullptr);
  FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name("mjpeg_videotoolbox_decoder"));
  AVCodecContext* avctx = ffvt_host_context(host);
  avcodec_parameters_to_context(avctx, fmt->streams[0]->codecpar);
  // The caller's size is set after the container's parameters are copied into the context; the
  // other way round the copy would overwrite it.
  avctx->width = width;
  avctx->height = height;
  AVDictionary* opts = nullptr;
  if (options) av_dict_parse_string(&opts, options, "=", ":", 0);
  r.end = ffvt_host_open(host, &opts);
  // Entries that the open did not take are still in the dictionary, so it is freed here, before
  // the success and failure paths part.
  av_dict_free(&opts);
  if (r.end < 0) {
    ffvt_host_free(&host);
    avformat_close_input(&fmt);
    return r;
  }
  if (after_open) after_open();
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool input = true;
  // A bound, so that a decoder which never reports its end fails the test instead of hanging it:
  // `end` then keeps the open's result and the check for AVERROR_EOF fails. A clip of 12 packets
  // needs 13 sends, one of them the null packet, so 1000 rounds leave ample room.
  for (int guard = 0; guard < 1000; ++guard) {
    if (input) {
      if (av_read_frame(fmt, pkt) < 0) {
        // The end of the file is passed on as a null packet just once; later rounds only receive,
        // until the decoder reports its end.
        input = false;
        ffvt_host_send_packet(host, nullptr);
      } else {
        // Read before av_packet_unref, which resets the packet's fields.
        r.packet_durations[pkt->pts] = pkt->duration;
        ffvt_host_send_packet(host, pkt);
        av_packet_unref(pkt);
      }
    }
    int ret;
    while ((ret = ffvt_host_receive_frame(host, frame)) == 0) {
      // FFmpeg's VideoToolbox frames carry their pixel buffer in data[3]. The frame holds the
      // reference to it, so the hash has to be taken before av_frame_unref.
      auto* pb = reinterpret_cast<corevideo::PixelBuffer*>(frame->data[3]);
      if (!frame->key_frame || frame->color_range != AVCOL_RANGE_JPEG || frame->format != AV_PIX_FMT_VIDEOTOOLBOX)
        ++r.not_key_or_not_full_range;
      if (pb == nullptr) ++r.null_pictures;
      else r.pictures.push_back({av_rescale_q(frame->pts, fmt->streams[0]->time_base, AVRational{1, 25}), Md5OfNv12(pb)});
      r.frame_durations[frame->pts] = frame->pkt_duration;
      av_frame_unref(frame);
    }
    if (ret == AVERROR_EOF) {
      r.end = ret;
      break;
    }
    // EAGAIN only asks for more input. Any other failure is noted and the loop goes on with the
    // next packet, which is how the tests see whether decoding survives an error.
    if (ret != AVERROR(EAGAIN)) r.errors.push_back(ret);
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  ffvt_host_free(&host);
  avformat_close_input(&fmt);
  return r;
}

// Appends `count` equal statuses to one of the scripted session's lists. Zero is an ordinary
// success, so leading zeros place a failure: four zeros and then an error strike the fifth
// picture. It takes the script's mutex itself, so a caller that already holds that mutex would
// deadlock.
void Queue(std::deque<int32_t>& list, int32_t status, int count) {
  std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
  for (int i = 0; i < count; ++i) list.push_back(status);
}

TEST(VtMjpegDecoderTest, PicturesEqualFfmpegsWithTheirTimestamps) {
  // The script is state of the whole process, so tests clear it first; statuses left over from an
  // earlier test would otherwise strike this one's session.
  videotoolbox::script().Reset();
  const std::string path = MjpegFile();
  ASSERT_FALSE(path.empty());
  const auto ref = MjpegReference(path);
  ASSERT_EQ(static_cast<size_t>(kFrames), ref.size());
  const Decoded got = DecodeMjpeg(path, kW, kH);
  EXPECT_EQ(AVERROR_EOF, got.end);
  EXPECT_TRUE(got.errors.empty());
  EXPECT_EQ(0, got.not_key_or_not_full_range);
  ASSERT_EQ(ref.size(), got.pictures.size());
  // Compared position by position, not looked up by pts: a right picture in the wrong place fails
  // here too.
  auto it = ref.begin();
  for (size_t i = 0; i < got.pictures.size(); ++i, ++it) {
    EXPECT_EQ(it->first, got.pictures[i].first) << i;
    EXPECT_EQ(it->second, got.pictures[i].second) << i;
  }
  // Each picture keeps its packet's duration.
  EXPECT_EQ(got.packet_durations, got.frame_durations);
  // Two maps full of zeros would also be equal; this shows that real durations were compared.
  EXPECT_GT(got.frame_durations.begin()->second, 0);
  // The frames and the decoder were freed inside DecodeMjpeg, so a pixel buffer still alive here
  // is a reference that somebody failed to release.
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

// With no picture allowed in flight beyond the one submitted, each packet
// waits for its picture; nothing is waited for while none is in flight.
TEST(VtMjpegDecoderTest, InputLimitOfZeroDecodesEveryPicture) {
  videotoolbox::script().Reset();
  const std::string path = MjpegFile();
  ASSERT_FALSE(path.empty());
  const auto ref = MjpegReference(path);
  const Decoded got = DecodeMjpeg(path, kW, kH, {}, "videotoolbox_mjpegdec_max_input=0");
  EXPECT_EQ(AVERROR_EOF, got.end);
  EXPECT_TRUE(got.errors.empty());
  ASSERT_EQ(ref.size(), got.pictures.size());
  auto it = ref.begin();
  for (size_t i = 0; i < got.pictures.size(); ++i, ++it) {
    EXPECT_EQ(it->first, got.pictures[i].first) << i;
    EXPECT_EQ(it->second, got.pictures[i].second) << i;
  }
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

// A stream that ends while its only picture is still being decoded: the end
// of input waits for that picture before the decoder reports the end.
TEST(VtMjpegDecoderTest, EndOfInputWithAPictureStillInTheSessionGivesThatPicture) {
  videotoolbox::script().Reset();
  // A large picture keeps the session busy while the end of input is sent; a small one might be
  // finished by then. Both sides are multiples of 16 (120 and 68 blocks), so no block is cut at
  // the edge.
  const std::string path = ffvttest::TempPath("mjpeg_one_large.mov");
  const std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1088:rate=25 -frames:v 1 "
      "-c:v mjpeg -q:v 2 '" + path + "'";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  const auto ref = MjpegReference(path);
  ASSERT_EQ(1u, ref.size());
  const Decoded got = DecodeMjpeg(path, 1920, 1088);
  EXPECT_EQ(AVERROR_EOF, got.end);
  EXPECT_TRUE(got.errors.empty());
  ASSERT_EQ(1u, got.pictures.size());
  EXPECT_EQ(ref.begin()->first, got.pictures[0].first);
  EXPECT_EQ(ref.begin()->second, got.pictures[0].second);
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

// A packet whose sample buffer cannot be made is an error of its own: that
// picture is missing, the rest decode.
TEST(VtMjpegDecoderTest, APacketWithoutMemoryForItsSampleFailsAndDecodingGoesOn) {
  videotoolbox::script().Reset();
  const std::string path = MjpegFile();
  ASSERT_FALSE(path.empty());
  const auto ref = MjpegReference(path);
  // The sizes are read in a pass of their own because the failure is aimed by size: arming the
  // byte count of one packet picks out the block made for that packet's data.
  std::vector<int> sizes;
  AVFormatContext* fmt = nullptr;
  ASSERT_GE(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    sizes.push_back(pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  ASSERT_EQ(static_cast<size_t>(kFrames), sizes.size());
  // With a second packet of the same size, the refusal could strike that one and the run would no
  // longer test what it claims.
  ASSERT_EQ(1, std::count(sizes.begin(), sizes.end(), sizes[3])) << "the fourth packet's size is its own";
  g_refusals = 0;
  g_refused_size = static_cast<size_t>(sizes[3]);
  testing::internal::CaptureStderr();
  const Decoded got = DecodeMjpeg(path, kW, kH);
  const std::string log = testing::internal::GetCapturedStderr();
  // Disarmed even if nothing took it, so that no later allocation in this process can fail by
  // chance. The refusal count is then checked first, since the checks after it mean nothing unless
  // the failure took place.
  g_refused_size = 0;
  ASSERT_EQ(1, g_refusals.load());
  EXPECT_NE(log.find("failed create sample buffer"), std::string::npos) << log;
  ASSERT_EQ(1u, got.errors.size());
  EXPECT_EQ(AVERROR_EXTERNAL, got.errors[0]);
  EXPECT_EQ(AVERROR_EOF, got.end);
  ASSERT_EQ(ref.size() - 1, got.pictures.size());
  // Looked up by pts here, because one picture is missing and positions after the gap no longer
  // line up with the reference.
  for (const auto& [pts, md5] : got.pictures) {
    ASSERT_TRUE(ref.count(pts)) << pts;
    EXPECT_EQ(ref.at(pts), md5) << pts;
  }
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
  EXPECT_EQ(0, coremedia::LiveBlockBuffers());
  EXPECT_EQ(0, coremedia::LiveSampleBuffers());
  // The same run again hands back every byte the failed packet took.
  size_t errors = 0;
  // Capturing starts before the first heap reading and ends after the second, so its own
  // allocations stay out of the difference. The second run is the one measured: whatever is
  // allocated once and kept for the life of the process was already there after the first.
  testing::internal::CaptureStderr();
  const int64_t before = HeapInUse();
  {
    // The inner block makes the run's results die before the second reading. Only the number of
    // errors leaves it, in a plain variable declared outside.
    g_refused_size = static_cast<size_t>(sizes[3]);
    const Decoded again = DecodeMjpeg(path, kW, kH);
    g_refused_size = 0;
    errors = again.errors.size();
  }
  const int64_t after = HeapInUse();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(1u, errors);
  EXPECT_EQ(0, after - before) << "bytes in use changed (counted exactly only with "
                                  "GLIBC_TUNABLES=glibc.malloc.tcache_count=0, as ctest runs it)";
}

TEST(VtMjpegDecoderTest, PictureDroppedBySessionMakesNoFrame) {
  videotoolbox::script().Reset();
  const std::string path = MjpegFile();
  ASSERT_FALSE(path.empty());
  const auto ref = MjpegReference(path);
  // The fourth picture comes back without an image: three decode as usual
  // through the output list's zero entries, then the drop is taken.
  Queue(videotoolbox::script().output, 0, 3);
  {
    std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
    // Set only after the three zero entries are queued, and before the decoder exists, so the
    // fourth picture is the one to lose its image.
    videotoolbox::script().drop_outputs = 1;
  }
  const Decoded got = DecodeMjpeg(path, kW, kH);
  EXPECT_EQ(AVERROR_EOF, got.end);
  EXPECT_TRUE(got.errors.empty());
  // A dropped picture must not come out as a frame with an empty data[3]. The number of pictures
  // alone would be one short in that case too, so it could not tell the difference.
  EXPECT_EQ(0, got.null_pictures);
  EXPECT_EQ(ref.size() - 1, got.pictures.size());
  for (const auto& p : got.pictures) EXPECT_EQ(ref.at(p.first), p.second) << p.first;
}

// A log callback is a plain function pointer with no room for a capture, so the text it gathers
// lives in a static that callback and test both reach.
std::string& DecLog() {
  static std::string log;
  return log;
}

// Larger level numbers are less serious in FFmpeg, so this keeps info and everything graver. The
// message arrives without the prefix that the default callback adds, so tests can match its exact
// text. vsnprintf cuts it at 511 characters and closes it with a zero.
void CaptureDecLog(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_INFO) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  DecLog() += line;
}

TEST(VtMjpegDecoderTest, InvalidSessionIsRecreatedAndDecodingGoesOn) {
  videotoolbox::script().Reset();
  const std::string path = MjpegFile();
  ASSERT_FALSE(path.empty());
  const auto ref = MjpegReference(path);
  // Four pictures decode and the fifth reports that the session is invalid.
  Queue(videotoolbox::script().output, 0, 4);
  Queue(videotoolbox::script().output, videotoolbox::kVTInvalidSessionErr, 1);
  DecLog().clear();
  av_log_set_callback(CaptureDecLog);
  const Decoded got = DecodeMjpeg(path, kW, kH);
  // The callback serves the whole process, so the default goes back in before any check that might
  // end the test.
  av_log_set_callback(av_log_default_callback);
  // One quick re-creation: the retry is told, the long-retry warning (for
  // more than 5 s of retries) is not.
  EXPECT_NE(DecLog().find("session invalid, retry\n"), std::string::npos) << DecLog();
  EXPECT_EQ(DecLog().find("retry session more than"), std::string::npos) << DecLog();
  EXPECT_EQ(AVERROR_EOF, got.end);
  EXPECT_TRUE(got.errors.empty());
  {
    std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
    // One session from the open and one in its place; a third would mean that the retry did not
    // settle at once.
    EXPECT_EQ(2, videotoolbox::script().sessions_created);
  }
  // Lost: the failed picture and those still in flight with it (at most
  // the default two more); all others are ffmpeg's pictures.
  EXPECT_LT(got.pictures.size(), ref.size());
  // With 12 pictures in the reference, 9 to 11 may come out: at least the failed one is lost, at
  // most three are.
  EXPECT_GE(got.pictures.size(), ref.size() - 3);
  for (const auto& p : got.pictures) EXPECT_EQ(ref.at(p.first), p.second) << p.first;
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

TEST(VtMjpegDecoderTest, SessionThatStaysInvalidIsGivenUp) {
  videotoolbox::script().Reset();
  const std::string path = MjpegFile();
  ASSERT_FALSE(path.empty());
  // The failures are queued once the decoder is open. Queued earlier, the failing creates would
  // strike the open's own session instead of its replacement. One invalid submit starts the
  // re-creation, and the long run of failing creates stands for a session that does not come back.
  const Decoded got = DecodeMjpeg(path, kW, kH, [] {
    Queue(videotoolbox::script().submit, videotoolbox::kVTInvalidSessionErr, 1);
    Queue(videotoolbox::script().create, videotoolbox::kVTInvalidSessionErr, 100000);
  });
  ASSERT_FALSE(got.errors.empty());
  EXPECT_EQ(AVERROR_EXTERNAL, got.errors.front());
}

TEST(VtMjpegDecoderTest, BadDataDropsThePacketAndKeepsTheSession) {
  videotoolbox::script().Reset();
  const std::string path = MjpegFile();
  ASSERT_FALSE(path.empty());
  const auto ref = MjpegReference(path);
  // Two packets are accepted and the third is refused as bad data.
  Queue(videotoolbox::script().submit, 0, 2);
  Queue(videotoolbox::script().submit, videotoolbox::kVTVideoDecoderBadDataErr, 1);
  const Decoded got = DecodeMjpeg(path, kW, kH);
  ASSERT_EQ(1u, got.errors.size());
  EXPECT_EQ(AVERROR_EXTERNAL, got.errors[0]);
  EXPECT_EQ(AVERROR_EOF, got.end);
  EXPECT_EQ(ref.size() - 1, got.pictures.size());
  std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
  // Bad data is laid to the packet, not to the session: one error comes out, one picture is
  // missing, and the session made at the open serves to the end. An invalid session, in contrast,
  // is replaced.
  EXPECT_EQ(1, videotoolbox::script().sessions_created);
}

// A flush keeps a sound session; one whose wait for its pictures fails is
// replaced, and the stream decodes again from its start on the new one.
TEST(VtMjpegDecoderTest, FlushReplacesOnlyASessionThatFailed) {
  videotoolbox::script().Reset();
  const std::string path = MjpegFile();
  ASSERT_FALSE(path.empty());
  const auto ref = MjpegReference(path);
  // Driven by hand and not through DecodeMjpeg, because the flushes have to fall between runs on
  // one and the same decoder.
  FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name("mjpeg_videotoolbox_decoder"));
  AVCodecContext* avctx = ffvt_host_context(host);
  avctx->width = kW;
  avctx->height = kH;
  ASSERT_EQ(0, ffvt_host_open(host, nullptr));
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  // Reads the count under the script's mutex, as the session may be at work on other threads.
  auto sessions = [] {
    std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
    return videotoolbox::script().sessions_created;
  };
  // Sends the file's first `count` packets (all when -1), then drains;
  // the pictures received.
  auto run = [&](int count, bool end) {
    // Opens the file anew on each call, so a run begins with the first packet whatever was sent
    // before it.
    AVFormatContext* fmt = nullptr;
    EXPECT_EQ(0, avformat_open_input(&fmt, path.c_str(), nullptr, nullptr));
    size_t pictures = 0;
    for (int i = 0; count < 0 || i < count; ++i) {
      if (av_read_frame(fmt, pkt) < 0) break;
      ffvt_host_send_packet(host, pkt);
      av_packet_unref(pkt);
      while (ffvt_host_receive_frame(host, frame) == 0) ++pictures, av_frame_unref(frame);
    }
    if (end) {
      // Only a run that is asked to end sends the null packet. The shorter runs leave the decoder
      // in mid-stream, which is the state a flush has to deal with.
      ffvt_host_send_packet(host, nullptr);
      int ret;
      while ((ret = ffvt_host_receive_frame(host, frame)) == 0) ++pictures, av_frame_unref(frame);
      EXPECT_EQ(AVERROR_EOF, ret);
    }
    avformat_close_input(&fmt);
    return pictures;
  };
  run(4, false);
  ffvt_host_flush(host);
  // Still the session made at the open: a flush whose wait succeeds does not replace it.
  EXPECT_EQ(1, sessions());
  run(4, false);
  // Queued right before the flush, so that the flush's own wait for the session meets it and not
  // one made while packets were being sent.
  Queue(videotoolbox::script().wait, videotoolbox::kVTVideoDecoderMalfunctionErr, 1);
  ffvt_host_flush(host);
  EXPECT_EQ(2, sessions());
  // Exactly the file's 12 pictures: none is missing on the new session, and none from the packets
  // sent before the flush comes out late and adds to the count.
  EXPECT_EQ(ref.size(), run(-1, true));
  av_frame_free(&frame);
  av_packet_free(&pkt);
  ffvt_host_free(&host);
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

TEST(VtMjpegDecoderTest, OpeningWithoutSizeFails) {
  struct Case {
    int width, height, code;
  };
  // Any set size opens, down to one pixel; a side left at 0 does not.
  for (const Case& c : {Case{0, 144, AVERROR(EINVAL)}, Case{176, 0, AVERROR(EINVAL)}, Case{1, 1, 0}}) {
    FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name("mjpeg_videotoolbox_decoder"));
    ffvt_host_context(host)->width = c.width;
    ffvt_host_context(host)->height = c.height;
    EXPECT_EQ(c.code, ffvt_host_open(host, nullptr)) << c.width << "x" << c.height;
    // The host is freed in the same way whether its open succeeded or failed.
    ffvt_host_free(&host);
  }
}

// ------------------------------------------------------------------ encoder

std::vector<uint8_t> RawPictures(const std::string& path, int frames) {
  // The same test source as in MjpegFile, but uncompressed: planes Y, Cb and Cr without padding,
  // 176 x 144 x 3 / 2 = 38016 bytes a picture. The file stays at `path`, where the PSNR comparison
  // reads it later.
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v " +
                          std::to_string(frames) + " -pix_fmt yuvj420p -f rawvideo '" + path + "'";
  // An empty result stands for a failed ffmpeg run; callers assert on it before they index into
  // the pictures.
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Copies one tightly packed 4:2:0 picture into a new frame, which the caller frees. It walks three
// planes, so it does not serve for NV12. `picture` must hold the whole picture at the given size.
AVFrame* FrameOf(const uint8_t* picture, int w, int h, AVPixelFormat format, int64_t pts) {
  AVFrame* f = av_frame_alloc();
  f->format = format;
  f->width = w;
  f->height = h;
  // Needs the format and size set beforehand. FFmpeg picks the alignment, so line sizes may exceed
  // the plane widths; that is why the rows are copied one at a time below.
  av_frame_get_buffer(f, 0);
  const uint8_t* src = picture;
  for (int p = 0; p < 3; ++p) {
    const int pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
    for (int y = 0; y < ph; ++y) std::memcpy(f->data[p] + y * f->linesize[p], src + y * pw, pw);
    src += pw * ph;
  }
  f->pts = pts;
  return f;
}

// Owns one encoder for the length of a scope, so leaving the scope is how a test closes it. The
// open's result is stored instead of asserted, because gtest's fatal assertions cannot be used in
// a constructor; each test checks `open` before it encodes.
struct Encoder {
  FFVTHost* host = nullptr;
  explicit Encoder(int w, int h, int qscale_lambda = -1, AVRational time_base = AVRational{1, 25}) {
    host = ffvt_host_alloc(ffvt_find_encoder_by_name("mjpeg_videotoolbox_encoder"));
    AVCodecContext* c = ffvt_host_context(host);
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    c->time_base = time_base;
    // Zero is a real value for the fixed quality, so only a negative one leaves the encoder at its
    // default.
    if (qscale_lambda >= 0) {
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->global_quality = qscale_lambda;
    }
    open = ffvt_host_open(host, nullptr);
  }
  ~Encoder() { ffvt_host_free(&host); }
  int open = 0;
};

// Lets ffmpeg compare the encoded file with the raw one and returns the average PSNR in dB. Raw
// video has no header, so its size and pixel format stand before its input. The summary goes to
// stderr, hence the redirect. Without one the result is -1, which is below any threshold used
// here, so a failed run fails the test.
double PsnrOfEncoded(const std::string& jpeg_path, const std::string& raw_path) {
  const std::string text = RunAndRead("ffmpeg -nostdin -hide_banner -i '" + jpeg_path +
                                 "' -f rawvideo -pix_fmt yuvj420p -s 176x144 -i '" + raw_path +
                                 "' -lavfi '[0:v][1:v]psnr' -f null - 2>&1");
  const size_t at = text.find("average:");
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 8);
}

// Encodes every picture, then drains; the packets in order.
std::vector<std::vector<uint8_t>> EncodeAll(Encoder& enc, const std::vector<uint8_t>& raw, int frames,
                                           std::vector<int64_t>* pts) {
  std::vector<std::vector<uint8_t>> out;
  // Bytes of one raw picture at the clip's size, 38016, and the step between pictures in `raw`.
  // The encoder therefore has to be open at kW by kH.
  const size_t size = kW * kH * 3 / 2;
  AVPacket* pkt = av_packet_alloc();
  // Encodes one frame, or drains when given null, and copies the packet out before it is
  // unreferenced. The return value says whether a packet came, which is what ends the drain loop.
  auto take = [&](const AVFrame* f) {
    int got = 0;
    const int ret = ffvt_host_encode(enc.host, pkt, f, &got);
    EXPECT_EQ(0, ret);
    if (got) {
      out.emplace_back(pkt->data, pkt->data + pkt->size);
      if (pts) pts->push_back(pkt->pts);
      av_packet_unref(pkt);
    }
    return got;
  };
  for (int i = 0; i < frames; ++i) {
    // The index serves as pts, so packets in the right order carry 0, 1, 2 and so on.
    AVFrame* f = FrameOf(raw.data() + i * size, kW, kH, AV_PIX_FMT_YUVJ420P, i);
    take(f);
    av_frame_free(&f);
  }
  // One call yields at most one packet, so draining repeats until none comes. The bound keeps an
  // encoder that goes on handing out packets from looping forever.
  for (int guard = 0; guard < frames + 2 && take(nullptr); ++guard) {
  }
  av_packet_free(&pkt);
  return out;
}

TEST(VtMjpegEncoderTest, DefaultQualityDecodesAbove40Db) {
  videotoolbox::script().Reset();
  const std::string raw_path = ffvttest::TempPath("enc_ref.yuv");
  const std::vector<uint8_t> raw = RawPictures(raw_path, 10);
  ASSERT_EQ(size_t(kW * kH * 3 / 2 * 10), raw.size());
  Encoder enc(kW, kH);
  ASSERT_EQ(0, enc.open);
  std::vector<int64_t> pts;
  const auto packets = EncodeAll(enc, raw, 10, &pts);
  ASSERT_EQ(10u, packets.size());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i, pts[i]);
  const std::string jpeg_path = ffvttest::TempPath("enc.mjpeg");
  std::ofstream(jpeg_path, std::ios::binary).close();
  {
    // The block closes the stream, so the bytes are on disk before ffmpeg opens the file. Each
    // packet is a complete JPEG image, and images written one after another form a stream that
    // ffmpeg reads as MJPEG.
    std::ofstream out(jpeg_path, std::ios::binary);
    for (const auto& p : packets) out.write(reinterpret_cast<const char*>(p.data()), p.size());
  }
  const double psnr = PsnrOfEncoded(jpeg_path, raw_path);
  EXPECT_GT(psnr, 40.0);
  // The framework's worst fixed quality (quantiser 31) costs quality and bytes.
  Encoder worst(kW, kH, 31 * 118);
  ASSERT_EQ(0, worst.open);
  const auto small = EncodeAll(worst, raw, 10, nullptr);
  ASSERT_EQ(10u, small.size());
  size_t big_bytes = 0, small_bytes = 0;
  for (size_t i = 0; i < 10; ++i) big_bytes += packets[i].size(), small_bytes += small[i].size();
  // The worst quality must take less than half the bytes of the default; if the setting had no
  // effect, the two sums would be about equal.
  EXPECT_LT(small_bytes * 2, big_bytes);
  // Both encoders are still open at this point, so the buffers wrapped around the input frames
  // must be gone once the encoders are drained, not only when they close.
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

constexpr uint32_t FourCc(const char (&c)[5]) {
  // The first character goes to the top byte: "420v" becomes 0x34323076. The parameter type admits
  // only arrays of five, that is four characters and the closing zero.
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
         uint8_t(c[3]);
}

// A host for the encoder at a size, pixel format and range of its own.
FFVTHost* OpenedEncoder(int w, int h, AVPixelFormat format, AVColorRange range) {
  FFVTHost* host = ffvt_host_alloc(ffvt_find_encoder_by_name("mjpeg_videotoolbox_encoder"));
  AVCodecContext* c = ffvt_host_context(host);
  c->width = w;
  c->height = h;
  c->pix_fmt = format;
  c->color_range = range;
  c->time_base = AVRational{1, 25};
  // Not fatal: the host is returned even if the open failed, and the caller has to free it in
  // either case.
  EXPECT_EQ(ffvt_host_open(host, nullptr), 0);
  return host;
}

// The session is asked for hardware and told the source layout that the
// context's pixel format and range give; pixel buffers come with none.
TEST(VtMjpegEncoderTest, TheSessionIsToldTheSourceLayoutOfTheContext) {
  struct SourceCase {
    AVPixelFormat format;
    AVColorRange range;
    const char* fourcc;  // empty: no source attributes
  };
  const SourceCase cases[] = {
      {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, "f420"}, {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, "f420"},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, "y420"},         {AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, "420f"},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_UNSPECIFIED, "420v"},     {AV_PIX_FMT_VIDEOTOOLBOX, AVCOL_RANGE_JPEG, ""},
  };
  for (const SourceCase& c : cases) {
    // Cleared for each case, so what the script recorded belongs to the session opened just below.
    videotoolbox::script().Reset();
    FFVTHost* host = OpenedEncoder(35, 21, c.format, c.range);
    const videotoolbox::Script& sc = videotoolbox::script();
    EXPECT_TRUE(sc.created_choice.enable_hardware) << c.fourcc;
    EXPECT_FALSE(sc.created_choice.require_hardware) << c.fourcc;
    if (*c.fourcc == 0) {
      EXPECT_FALSE(sc.created_with_source);
    } else {
      // FourCc takes an array of five and the table holds a pointer, so the text is copied into an
      // array with its closing zero.
      char want[5];
      std::memcpy(want, c.fourcc, 5);
      EXPECT_TRUE(sc.created_with_source) << c.fourcc;
      EXPECT_EQ(sc.created_source.pixel_format, FourCc(want)) << c.fourcc << " " << c.format << " " << c.range;
      EXPECT_EQ(sc.created_source.width, 35);
      EXPECT_EQ(sc.created_source.height, 21);
    }
    ffvt_host_free(&host);
  }
}

// A software frame goes to the session as a pixel buffer over its own planes:
// the pixel format of its layout and range, plane sizes with halves rounded
// up, its line sizes, and the planes' total size when each plane ends where
// the next begins (else 0).
TEST(VtMjpegEncoderTest, EachFrameIsWrappedWithThePlanesAndFormatOfItsLayout) {
  struct WrapCase {
    AVPixelFormat format;
    AVColorRange range;
    int gaps;  // bit p: a gap after plane p
    const char* fourcc;
  };
  // Range decides between the full and video variants, and an unset range counts as video. The
  // fourth case shows the exception: YUVJ420P is full range by its format, so it stays "f420" even
  // with the range marked MPEG.
  const WrapCase cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, 0, "y420"}, {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 7, "f420"},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 2, "y420"},        {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_MPEG, 0, "f420"},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 0, "420v"},           {AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, 1, "420f"},
  };
  // Odd on purpose, so that rounding shows: chroma is 18 x 11, where plain halving would give 17 x
  // 10.
  const int w = 35, h = 21;
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fourcc << ", gaps " << c.gaps);
    videotoolbox::script().Reset();
    // The context is the same in each case and only the frame varies, so the format expected below
    // has to come from the frame itself.
    FFVTHost* host = OpenedEncoder(w, h, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG);
    const bool nv12 = c.format == AV_PIX_FMT_NV12;
    const int planes = nv12 ? 2 : 3;
    // Wider than the planes, so that a wrap which took the width for the line size would be
    // noticed.
    const int strides[3] = {48, nv12 ? 48 : 32, 32};
    const int rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
    AVFrame* f = av_frame_alloc();
    f->format = c.format;
    f->width = w;
    f->height = h;
    f->color_range = c.range;
    f->pts = 0;
    size_t total = 0;
    // Counts the planes without gaps: 21 x 48 + 11 x 32 + 11 x 32 = 1712 bytes for the planar
    // layouts, 21 x 48 + 11 x 48 = 1536 for NV12.
    for (int p = 0; p < planes; ++p) total += static_cast<size_t>(rows[p]) * strides[p];
    // One buffer holds the planes, with room for a gap of 64 bytes after each. The frame owns it
    // through buf[0], so freeing the frame frees it as well.
    f->buf[0] = av_buffer_allocz(static_cast<int>(total + 3 * 64));
    uint8_t* at = f->buf[0]->data;
    for (int p = 0; p < planes; ++p) {
      f->data[p] = at;
      f->linesize[p] = strides[p];
      // Steps over the plane and, if its bit is set, 64 more bytes. A value of 2 parts only the
      // second plane from the third; 7 sets a gap after each one.
      at += static_cast<size_t>(rows[p]) * strides[p] + ((c.gaps >> p) & 1 ? 64 : 0);
    }
    AVPacket* pkt = av_packet_alloc();
    int got = 0;
    EXPECT_EQ(ffvt_host_encode(host, pkt, f, &got), 0);
    const videotoolbox::Script::ImageLayout& sent = videotoolbox::script().submitted_image;
    char want[5];
    std::memcpy(want, c.fourcc, 5);
    EXPECT_EQ(sent.format, FourCc(want));
    EXPECT_EQ(sent.widths, (nv12 ? std::vector<size_t>{35, 18} : std::vector<size_t>{35, 18, 18}));
    EXPECT_EQ(sent.heights, (nv12 ? std::vector<size_t>{21, 11} : std::vector<size_t>{21, 11, 11}));
    EXPECT_EQ(sent.bytes_per_row, (nv12 ? std::vector<size_t>{48, 48} : std::vector<size_t>{48, 32, 32}));
    // A gap after the last plane does not matter.
    const bool one_block = (c.gaps & ((1 << (planes - 1)) - 1)) == 0;
    // The mask keeps the bits of all planes but the last. With three planes it is 3, so gaps of 7
    // and 2 both give a size of 0; with NV12 it is 1, so a gap after luma does the same. Without
    // gaps the full total is expected.
    EXPECT_EQ(sent.data_size, one_block ? total : 0u);
    while (ffvt_host_encode(host, pkt, nullptr, &got) == 0 && got) av_packet_unref(pkt);
    av_packet_free(&pkt);
    av_frame_free(&f);
    ffvt_host_free(&host);
  }
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

// The session runs on time-base numerator x pts over the denominator; the
// packets carry the frames' own pts again, whatever the numerator.
TEST(VtMjpegEncoderTest, PacketsKeepTheFramesTimestampsInAnyTimeBase) {
  videotoolbox::script().Reset();
  const std::vector<uint8_t> raw = RawPictures(ffvttest::TempPath("enc_tb.yuv"), 4);
  ASSERT_FALSE(raw.empty());
  // Both numerators differ from 1, so a missing conversion shows. With 4/100, a frame at pts 3
  // runs in the session at 12 over 100, and its packet has to come back as 3, not 12.
  for (const AVRational tb : {AVRational{4, 100}, AVRational{1001, 30000}}) {
    Encoder enc(kW, kH, -1, tb);
    ASSERT_EQ(0, enc.open);
    std::vector<int64_t> pts;
    EXPECT_EQ(EncodeAll(enc, raw, 4, &pts).size(), 4u);
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 1, 2, 3})) << tb.num << "/" << tb.den;
  }
}

// Lives as long as the process, so a test clears it before it installs a callback.
std::string& EncLog() {
  static std::string text;
  return text;
}

// Keeps warnings and graver messages only, so info lines do not get into the text that the tests
// search.
void CaptureEncLog(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  EncLog() += line;
}

// Admits info messages too, but only those that mention quality, because its test compares the
// gathered text as a whole and any other line would break the match.
void CaptureQualityLog(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_INFO) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  if (std::strstr(line, "quality")) EncLog() += line;
}

// A sample the session drops (status 0, no sample) is a failure of the
// encoder that the next call reports.
TEST(VtMjpegEncoderTest, ADroppedSampleFailsTheNextCall) {
  videotoolbox::script().Reset();
  const std::vector<uint8_t> raw = RawPictures(ffvttest::TempPath("enc_drop.yuv"), 1);
  ASSERT_FALSE(raw.empty());
  Encoder enc(kW, kH);
  ASSERT_EQ(0, enc.open);
  videotoolbox::script().drop_outputs = 1;
  EncLog().clear();
  av_log_set_callback(CaptureEncLog);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = FrameOf(raw.data(), kW, kH, AV_PIX_FMT_YUVJ420P, 0);
  int got = 0;
  // The result is not judged here. The drain that follows is the call that has to report the drop.
  ffvt_host_encode(enc.host, pkt, f, &got);
  EXPECT_EQ(AVERROR_EXTERNAL, ffvt_host_encode(enc.host, pkt, nullptr, &got));
  EXPECT_EQ(got, 0);
  av_log_set_callback(av_log_default_callback);
  // The status in the message is 0: the session named no error, and the missing sample alone makes
  // this a failure.
  EXPECT_NE(EncLog().find("Error encoding frame: 0"), std::string::npos) << EncLog();
  av_frame_free(&f);
  av_packet_free(&pkt);
}

// A fixed quantiser in the framework's lambda units (118 a step) maps 2 to
// the best quality 1.0 and 31 to the worst 0.0, linearly in between; values
// outside are held to that range.
TEST(VtMjpegEncoderTest, FixedQuantiserSetsTheSessionsQuality) {
  struct Case {
    int lambda;
    const char* quality;
  };
  // With q = lambda / 118, the quality is (31 - q) / 29. For 15 x 118 that is 16 / 29 = 0.551724;
  // 236 is 2 x 118 and 3658 is 31 x 118, the two ends of the range, while 0 and 100000 lie outside
  // and are held to those ends.
  for (const Case& c : {Case{236, "1.000000"}, Case{0, "1.000000"}, Case{15 * 118, "0.551724"},
                        Case{3658, "0.000000"}, Case{100000, "0.000000"}}) {
    videotoolbox::script().Reset();
    EncLog().clear();
    // Installed before the encoder is made, because the quality is set, and logged, while it
    // opens.
    av_log_set_callback(CaptureQualityLog);
    Encoder enc(kW, kH, c.lambda);
    av_log_set_callback(av_log_default_callback);
    ASSERT_EQ(0, enc.open);
    EXPECT_EQ(std::string("setting quality property: ") + c.quality + ", status 0\n", EncLog()) << c.lambda;
  }
}

// Software frames of each accepted layout are wrapped as they lie and come
// out as JPEG that ffmpeg decodes close to the source.
TEST(VtMjpegEncoderTest, WrapsEachSoftwareLayout) {
  struct Layout {
    const char* ffmpeg_name;
    AVPixelFormat format;
    AVColorRange range;
    // How often the warning about an unset range may appear over all five frames: once for an
    // encoder, not once a frame, and not at all when the range is given.
    int range_warnings;
  };
  const Layout layouts[] = {
      {"yuv420p", AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, 1},
      {"yuv420p", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 0},
      {"nv12", AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 0},
  };
  constexpr int frames = 5;
  for (const Layout& l : layouts) {
    videotoolbox::script().Reset();
    const std::string raw_path = ffvttest::TempPath(std::string("layout_") + l.ffmpeg_name + ".yuv");
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v " +
                            std::to_string(frames) + " -pix_fmt " + l.ffmpeg_name + " -f rawvideo '" + raw_path + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    std::ifstream in(raw_path, std::ios::binary);
    const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t size = kW * kH * 3 / 2;
    ASSERT_EQ(size * frames, raw.size());
    // Opened as YUVJ420P while the frames come in other layouts, so the encoder has to go by each
    // frame's own format.
    Encoder enc(kW, kH);
    ASSERT_EQ(0, enc.open);
    EncLog().clear();
    av_log_set_callback(CaptureEncLog);
    AVPacket* pkt = av_packet_alloc();
    std::vector<uint8_t> jpeg;
    int packets = 0, got = 0;
    for (int i = 0; i < frames; ++i) {
      AVFrame* f = av_frame_alloc();
      f->format = l.format;
      f->width = kW;
      f->height = kH;
      f->color_range = l.range;
      av_frame_get_buffer(f, 0);
      const uint8_t* src = raw.data() + i * size;
      const int planes = l.format == AV_PIX_FMT_NV12 ? 2 : 3;
      for (int p = 0; p < planes; ++p) {
        // An NV12 chroma row holds 88 pairs and is as wide in bytes as a luma row, 176; a planar
        // chroma row has 88 bytes. Chroma has half the rows in both layouts.
        const int bw = p == 0 || planes == 2 ? kW : kW / 2, ph = p ? kH / 2 : kH;
        for (int y = 0; y < ph; ++y) std::memcpy(f->data[p] + y * f->linesize[p], src + y * bw, bw);
        src += bw * ph;
      }
      f->pts = i;
      EXPECT_EQ(0, ffvt_host_encode(enc.host, pkt, f, &got));
      if (got) ++packets, jpeg.insert(jpeg.end(), pkt->data, pkt->data + pkt->size), av_packet_unref(pkt);
      av_frame_free(&f);
    }
    while (ffvt_host_encode(enc.host, pkt, nullptr, &got) == 0 && got)
      ++packets, jpeg.insert(jpeg.end(), pkt->data, pkt->data + pkt->size), av_packet_unref(pkt);
    av_log_set_callback(av_log_default_callback);
    av_packet_free(&pkt);
    EXPECT_EQ(frames, packets);
    size_t warnings = 0;
    for (size_t at = EncLog().find("Color range not set"); at != std::string::npos;
         at = EncLog().find("Color range not set", at + 1))
      ++warnings;
    EXPECT_EQ(static_cast<size_t>(l.range_warnings), warnings) << l.ffmpeg_name;
    const std::string jpeg_path = raw_path + ".mjpeg";
    {
      std::ofstream out(jpeg_path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    }
    const std::string text = RunAndRead("ffmpeg -nostdin -hide_banner -i '" + jpeg_path + "' -f rawvideo -pix_fmt " +
                                   l.ffmpeg_name + " -s 176x144 -i '" + raw_path +
                                   "' -lavfi '[0:v][1:v]psnr' -f null - 2>&1");
    const size_t at = text.find("average:");
    ASSERT_NE(std::string::npos, at) << text;
    EXPECT_GT(std::atof(text.c_str() + at + 8), 40.0) << l.ffmpeg_name;
  }
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

// The decoder's pixel buffers go to the encoder as they are: every picture
// comes back as JPEG that ffmpeg decodes close to its own decode of the
// source file.
TEST(VtMjpegEncoderTest, HardwareFramesPassThrough) {
  videotoolbox::script().Reset();
  const std::string path = MjpegFile();
  ASSERT_FALSE(path.empty());
  AVFormatContext* fmt = nullptr;
  ASSERT_EQ(0, avformat_open_input(&fmt, path.c_str(), nullptr, nullptr));
  FFVTHost* dec = ffvt_host_alloc(ffvt_find_decoder_by_name("mjpeg_videotoolbox_decoder"));
  ffvt_host_context(dec)->width = kW;
  ffvt_host_context(dec)->height = kH;
  ASSERT_EQ(0, ffvt_host_open(dec, nullptr));
  FFVTHost* enc = ffvt_host_alloc(ffvt_find_encoder_by_name("mjpeg_videotoolbox_encoder"));
  AVCodecContext* c = ffvt_host_context(enc);
  c->width = kW;
  c->height = kH;
  c->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  c->time_base = AVRational{1, 25};
  ASSERT_EQ(0, ffvt_host_open(enc, nullptr));
  AVPacket* in = av_packet_alloc();
  AVPacket* out = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> jpeg;
  std::vector<int64_t> pts;
  int64_t n = 0;
  int got = 0;
  // Encodes one frame, or drains with null, and takes at most one packet. `got` lies outside the
  // lambda because the final drain loop reads it to know when to stop.
  auto encode = [&](AVFrame* f) {
    EXPECT_EQ(0, ffvt_host_encode(enc, out, f, &got));
    if (got) jpeg.insert(jpeg.end(), out->data, out->data + out->size), pts.push_back(out->pts), av_packet_unref(out);
  };
  // Moves whatever the decoder has ready straight into the encoder and returns the code that
  // stopped it: EAGAIN while input goes on, AVERROR_EOF after the null packet.
  auto drain_decoder = [&] {
    int ret;
    while ((ret = ffvt_host_receive_frame(dec, frame)) == 0) {
      EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, frame->format);
      // Renumbered from 0, so the packets can be checked against a plain count whatever the file's
      // time base is.
      frame->pts = n++;
      encode(frame);
      av_frame_unref(frame);
    }
    return ret;
  };
  while (av_read_frame(fmt, in) >= 0) {
    ffvt_host_send_packet(dec, in);
    av_packet_unref(in);
    drain_decoder();
  }
  // The decoder is drained before the encoder, since the decoder's last pictures are still input
  // for the encoder.
  ffvt_host_send_packet(dec, nullptr);
  EXPECT_EQ(AVERROR_EOF, drain_decoder());
  for (int guard = 0; guard < kFrames + 2; ++guard) {
    encode(nullptr);
    if (!got) break;
  }
  av_frame_free(&frame);
  av_packet_free(&in);
  av_packet_free(&out);
  ffvt_host_free(&enc);
  ffvt_host_free(&dec);
  avformat_close_input(&fmt);
  ASSERT_EQ(static_cast<size_t>(kFrames), pts.size());
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(i, pts[i]);
  const std::string jpeg_path = ffvttest::TempPath("passthrough.mjpeg");
  {
    std::ofstream o(jpeg_path, std::ios::binary);
    o.write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  }
  const std::string text = RunAndRead("ffmpeg -nostdin -hide_banner -i '" + jpeg_path + "' -i '" + path +
                                      "' -lavfi '[0:v][1:v]psnr' -f null - 2>&1");
  const size_t at = text.find("average:");
  ASSERT_NE(std::string::npos, at) << text;
  // The reference is ffmpeg's decode of the source file and these pictures went through JPEG a
  // second time; the bar is 35 dB here, against 40 in the tests that start from raw video.
  EXPECT_GT(std::atof(text.c_str() + at + 8), 35.0);
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
}

TEST(VtMjpegEncoderTest, FrameOfAnotherSizeIsRefusedNotOverRead) {
  videotoolbox::script().Reset();
  const std::vector<uint8_t> raw = RawPictures(ffvttest::TempPath("enc_small.yuv"), 1);
  ASSERT_FALSE(raw.empty());
  Encoder enc(kW, kH);
  ASSERT_EQ(0, enc.open);
  AVPacket* pkt = av_packet_alloc();
  // Starts at 1 so that the check for 0 below shows that the refused call itself cleared it.
  int got = 1;
  // A smaller frame than the encoder's: its planes end before the
  // encoder's size would.
  AVFrame* small = FrameOf(raw.data(), 88, 72, AV_PIX_FMT_YUVJ420P, 0);
  EXPECT_EQ(AVERROR(EINVAL), ffvt_host_encode(enc.host, pkt, small, &got));
  EXPECT_EQ(0, got);
  av_frame_free(&small);
  AVFrame* rgb = av_frame_alloc();
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = kW;
  rgb->height = kH;
  av_frame_get_buffer(rgb, 0);
  // A pixel format without a session counterpart gives AVERROR_EXTERNAL, while a wrong size or
  // unusable planes give EINVAL.
  EXPECT_EQ(AVERROR_EXTERNAL, ffvt_host_encode(enc.host, pkt, rgb, &got));
  av_frame_free(&rgb);
  // Planes that cannot be wrapped as they are: a missing chroma plane, and
  // a plane stored bottom-up (a negative line size).
  AVFrame* holed = FrameOf(raw.data(), kW, kH, AV_PIX_FMT_YUVJ420P, 0);
  // Only the pointer is cleared; the memory still belongs to the frame's buffer references and
  // goes with the frame.
  holed->data[2] = nullptr;
  EXPECT_EQ(AVERROR(EINVAL), ffvt_host_encode(enc.host, pkt, holed, &got));
  av_frame_free(&holed);
  AVFrame* flipped = FrameOf(raw.data(), kW, kH, AV_PIX_FMT_YUVJ420P, 0);
  // Points at the last chroma row, 71 rows down, and then negates the line size: the same picture,
  // walked from the bottom up.
  flipped->data[1] += (kH / 2 - 1) * flipped->linesize[1];
  flipped->linesize[1] = -flipped->linesize[1];
  EXPECT_EQ(AVERROR(EINVAL), ffvt_host_encode(enc.host, pkt, flipped, &got));
  av_frame_free(&flipped);
  EXPECT_EQ(0, got);
  // The encoder goes on with frames of its size.
  AVFrame* right = FrameOf(raw.data(), kW, kH, AV_PIX_FMT_YUVJ420P, 0);
  EXPECT_EQ(0, ffvt_host_encode(enc.host, pkt, right, &got));
  av_frame_free(&right);
  // The packet may come with the frame or only while draining, so both are counted. A total of 1
  // also shows that the refused frames left nothing behind in the encoder.
  int packets = got;
  av_packet_unref(pkt);
  while (ffvt_host_encode(enc.host, pkt, nullptr, &got) == 0 && got) {
    ++packets;
    av_packet_unref(pkt);
  }
  EXPECT_EQ(1, packets);
  av_packet_free(&pkt);
}

// Closing lets the session finish the frames it was given: every submitted
// frame reaches the encoder before the session stops, none is cut off.
TEST(VtMjpegEncoderTest, CloseFinishesTheFramesStillInTheSession) {
  videotoolbox::script().Reset();
  // Large frames, so that some are likely to be still in the session when the scope ends.
  constexpr int w = 1280, h = 720, frames = 8;
  std::vector<uint8_t> raw(static_cast<size_t>(w * h * 3 / 2));
  // A varied pattern computed in place, so this test needs no ffmpeg and the pictures are not
  // flat.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  {
    // Nothing drains this encoder: the end of the scope closes it with whatever is still in
    // flight.
    Encoder enc(w, h);
    ASSERT_EQ(0, enc.open);
    // One ordinary outcome per frame: the session takes one as it encodes each.
    Queue(videotoolbox::script().output, 0, frames);
    AVPacket* pkt = av_packet_alloc();
    for (int i = 0; i < frames; ++i) {
      AVFrame* f = FrameOf(raw.data(), w, h, AV_PIX_FMT_YUVJ420P, i);
      int got = 0;
      EXPECT_EQ(0, ffvt_host_encode(enc.host, pkt, f, &got));
      av_packet_unref(pkt);
      av_frame_free(&f);
    }
    av_packet_free(&pkt);
  }
  // Read after the encoder is gone. An entry left in the list is a frame that was never encoded,
  // so three entries would mean that three of the eight were cut off.
  std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
  EXPECT_TRUE(videotoolbox::script().output.empty())
      << videotoolbox::script().output.size() << " frames were never encoded";
}

// A session that reports a sample after CompleteFrames has returned, as it
// stops: closing must stop the session before it empties the queue and
// frees its lock, or the late sample lands in a queue nobody empties again
// (its sample and block buffers outlive the encoder).
TEST(VtMjpegEncoderTest, ASampleReportedAsTheSessionStopsIsFreedByClose) {
  videotoolbox::script().Reset();
  constexpr int w = 64, h = 48;
  std::vector<uint8_t> raw(static_cast<size_t>(w * h * 3 / 2), 128);
  // Taken before the encoder exists, so the comparison at the end covers only the buffers this
  // test made.
  const int samples_before = coremedia::LiveSampleBuffers();
  const int blocks_before = coremedia::LiveBlockBuffers();
  {
    Encoder enc(w, h);
    ASSERT_EQ(0, enc.open);
    {
      std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
      videotoolbox::script().late_outputs = 1;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = FrameOf(raw.data(), w, h, AV_PIX_FMT_YUVJ420P, 0);
    int got = 0;
    EXPECT_EQ(0, ffvt_host_encode(enc.host, pkt, f, &got));
    EXPECT_EQ(0, got) << "the session holds the sample back";
    av_frame_free(&f);
    av_packet_free(&pkt);
  }
  {
    std::lock_guard<std::mutex> lock(videotoolbox::script().mutex);
    // If the count were still 1, no sample had been held back and the leak checks below would pass
    // without testing anything.
    EXPECT_EQ(0, videotoolbox::script().late_outputs) << "the frame was encoded and held";
  }
  EXPECT_EQ(samples_before, coremedia::LiveSampleBuffers());
  EXPECT_EQ(blocks_before, coremedia::LiveBlockBuffers());
  videotoolbox::script().Reset();
}

TEST(VtMjpegEncoderTest, SessionFailureReachesTheNextCall) {
  videotoolbox::script().Reset();
  const std::vector<uint8_t> raw = RawPictures(ffvttest::TempPath("enc_fail.yuv"), 1);
  ASSERT_FALSE(raw.empty());
  Encoder enc(kW, kH);
  ASSERT_EQ(0, enc.open);
  Queue(videotoolbox::script().output, videotoolbox::kVTVideoEncoderMalfunctionErr, 1);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = FrameOf(raw.data(), kW, kH, AV_PIX_FMT_YUVJ420P, 0);
  int got = 0;
  ffvt_host_encode(enc.host, pkt, f, &got);
  // Draining waits for the session, whose failure then comes out.
  EXPECT_EQ(AVERROR_EXTERNAL, ffvt_host_encode(enc.host, pkt, nullptr, &got));
  // The failure stays: a new frame is refused as well, not only the first call after the session
  // failed.
  EXPECT_EQ(AVERROR_EXTERNAL, ffvt_host_encode(enc.host, pkt, f, &got));
  av_frame_free(&f);
  av_packet_free(&pkt);
}

// The encoder's record as the codec lookup hands it out: a delayed
// hardware MJPEG video encoder taking pixel buffers or full-range planar
// frames, with its one option.
TEST(VtMjpegEncoderTest, TheRecordNamesTheEncoderItsFormatsAndItsOption) {
  const FFVTCodec* c = ffvt_find_encoder_by_name("mjpeg_videotoolbox_encoder");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name, "mjpeg_videotoolbox_encoder");
  EXPECT_STREQ(c->long_name, "VideoToolbox Mjpeg Encoder");
  EXPECT_EQ(c->type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(c->id, AV_CODEC_ID_MJPEG);
  // Compared for equality, so a capability that is added fails this test just as one that is
  // missing does.
  EXPECT_EQ(c->capabilities, AV_CODEC_CAP_DELAY | AV_CODEC_CAP_HARDWARE);
  EXPECT_EQ(c->caps_internal, FFVT_CODEC_CAP_INIT_THREADSAFE | FFVT_CODEC_CAP_INIT_CLEANUP);
  ASSERT_NE(c->pix_fmts, nullptr);
  std::vector<AVPixelFormat> formats;
  // The list ends at AV_PIX_FMT_NONE; the limit of eight stops the walk if that end mark is
  // absent.
  for (const AVPixelFormat* f = c->pix_fmts; *f != AV_PIX_FMT_NONE && formats.size() < 8; ++f) formats.push_back(*f);
  EXPECT_EQ(formats, (std::vector<AVPixelFormat>{AV_PIX_FMT_VIDEOTOOLBOX, AV_PIX_FMT_YUVJ420P}));
  ASSERT_NE(c->priv_class, nullptr);
  EXPECT_STREQ(c->priv_class->class_name, "mjpeg_videotoolbox_encoder");
  const AVOption* o = c->priv_class->option;
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o[0].name, nullptr);
  EXPECT_STREQ(o[0].name, "realtime");
  EXPECT_STREQ(o[0].help, "Hint that encoding should happen in real-time if not faster (e.g. capturing from camera).");
  EXPECT_EQ(o[0].type, AV_OPT_TYPE_BOOL);
  EXPECT_EQ(o[0].default_val.i64, 0);
  EXPECT_EQ(o[0].min, 0);
  EXPECT_EQ(o[0].max, 1);
  EXPECT_EQ(o[0].flags, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  // An option list ends with an entry whose name is null, so the second entry has to be that end
  // mark.
  EXPECT_EQ(o[1].name, nullptr) << "one option";
  // The option belongs to the encoder's own context: opening takes it from the options given.
  videotoolbox::script().Reset();
  FFVTHost* host = ffvt_host_alloc(c);
  AVCodecContext* ctx = ffvt_host_context(host);
  ctx->width = kW;
  ctx->height = kH;
  ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  ctx->time_base = AVRational{1, 25};
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "realtime", "1", 0);
  EXPECT_EQ(ffvt_host_open(host, &opts), 0);
  // The open removes the options it recognises from the dictionary. An empty one therefore shows
  // that "realtime" was found, and a leftover entry that it was not.
  EXPECT_EQ(av_dict_count(opts), 0) << "the option was not taken";
  av_dict_free(&opts);
  ffvt_host_free(&host);
}

}  // namespace
