/*
 * Decodes one file in two ways and brings both results into the same form, a list of timestamps
 * and MD5 strings that a test can compare entry by entry. Reference runs the ffmpeg tool and
 * parses its text, while DecodeThroughHost demuxes the file, feeds the host and hashes the pixel
 * buffers with PlanarMd5. The time base that Reference reports has to be passed to
 * DecodeThroughHost, or the timestamps do not compare.
 */
#include "ffvt_host_decode.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "corevideo/corevideo.h"
#include "ffvt_stream_support.h"
#include "ffvtcodec_host.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
#include <libavutil/opt.h>
}

namespace ffvttest {
namespace {

std::string Hex(const uint8_t* d, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

}  // namespace

std::string PlanarMd5(corevideo::PixelBuffer* pb) {
  const bool ten = pb->PixelFormatType() == corevideo::fmt::k420BiPlanar10Video ||
                   pb->PixelFormatType() == corevideo::fmt::k420BiPlanar10Full;
  // Chroma sizes round up, so an odd width of 171 has 86 chroma columns.
  const size_t w = pb->Width(), h = pb->Height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> out;
  auto put = [&](unsigned v) {
    if (ten) {
      out.push_back(static_cast<uint8_t>(v & 0xFF));
      out.push_back(static_cast<uint8_t>(v >> 8));
    } else {
      out.push_back(static_cast<uint8_t>(v));
    }
  };
  // x counts samples, not bytes, and rows are found by the plane's stride, which keeps row padding
  // out of the hash.
  auto sample = [&](size_t plane, size_t x, size_t y) -> unsigned {
    const uint8_t* row = static_cast<const uint8_t*>(pb->BaseAddressOfPlane(plane)) + y * pb->BytesPerRowOfPlane(plane);
    if (!ten) return row[x];
    // The ten bits sit at the top of a little-endian word: bytes 40 80 make 0x8040, which shifted
    // by 6 gives 513.
    return (row[2 * x] | (row[2 * x + 1] << 8)) >> 6;
  };
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) put(sample(0, x, y));
  // Plane 1 interleaves Cb and Cr, so the first pass takes the even samples and the second the odd
  // ones.
  for (int c = 0; c < 2; ++c)
    for (size_t y = 0; y < ch; ++y)
      for (size_t x = 0; x < cw; ++x) put(sample(1, 2 * x + c, y));
  uint8_t digest[16];
  av_md5_sum(digest, out.data(), out.size());
  return Hex(digest, 16);
}

// The path goes into single quotes and so must not contain one. When ffmpeg fails without output
// the list is empty and tb keeps its old value.
std::vector<Picture> Reference(const std::string& path, AVRational* tb, const std::string& output_options) {
  const std::string text = RunAndRead("ffmpeg -nostdin -hide_banner -loglevel error -i '" + path + "' " + output_options +
                                      " -f framemd5 - 2>/dev/null");
  std::vector<Picture> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    int num = 0, den = 0;
    // Read before comment lines are skipped, because the time base itself stands in one: "#tb 0:
    // 1/25" sets 1/25.
    if (std::sscanf(line.c_str(), "#tb 0: %d/%d", &num, &den) == 2) *tb = AVRational{num, den};
    if (line.empty() || line[0] == '#') continue;
    long long dts = 0, pts = 0, dur = 0, size = 0;
    int stream = 0;
    char hash[64] = {};
    if (std::sscanf(line.c_str(), "%d, %lld, %lld, %lld, %lld, %63s", &stream, &dts, &pts, &dur, &size, hash) == 6)
      out.push_back({pts, hash});
  }
  return out;
}

DecodeResult DecodeThroughHost(const std::string& path, const char* codec_name, const char* options, AVRational tb) {
  DecodeResult r;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return r;
  avformat_find_stream_info(fmt, nullptr);
  const AVStream* st = fmt->streams[0];
  FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name(codec_name));
  EXPECT_NE(nullptr, host);
  if (!host) return r;
  AVCodecContext* avctx = ffvt_host_context(host);
  avcodec_parameters_to_context(avctx, st->codecpar);
  avctx->pkt_timebase = st->time_base;
  AVDictionary* opts = nullptr;
  if (options) av_dict_parse_string(&opts, options, "=", ":", 0);
  const int open = ffvt_host_open(host, &opts);
  av_dict_free(&opts);
  EXPECT_EQ(0, open);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool input_done = false, done = false;
  // Takes frames until the host wants more input (EAGAIN) or returns another error, end of stream
  // included, which sets done.
  auto drain = [&]() {
    for (;;) {
      const int ret = ffvt_host_receive_frame(host, frame);
      if (ret == AVERROR(EAGAIN)) return;
      if (ret < 0) {
        r.final_ret = ret;
        // Asked once more so that a test can check what the host answers after its final code.
        r.after_final = ffvt_host_receive_frame(host, frame);
        done = true;
        return;
      }
      EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, frame->format);
      // For this pixel format data[3] carries the pixel buffer itself, not a pointer to samples.
      auto* pb = reinterpret_cast<corevideo::PixelBuffer*>(frame->data[3]);
      EXPECT_NE(nullptr, pb);
      // Hashed before the unref, which may release the buffer. With a stream time base of
      // 1/1200000 and tb 1/25, a pts of 48000 becomes 1.
      if (pb) r.pictures.push_back({av_rescale_q(frame->pts, st->time_base, tb), PlanarMd5(pb)});
      av_frame_unref(frame);
    }
  };
  while (!done && !input_done) {
    if (av_read_frame(fmt, pkt) < 0) {
      input_done = true;
      // A null packet signals the end of input; the drain below then fetches the frames still held
      // back.
      ffvt_host_send_packet(host, nullptr);
    } else {
      while (ffvt_host_send_packet(host, pkt) == AVERROR(EAGAIN) && !done) drain();
      // Kept until the send loop ends, since a packet refused with EAGAIN is sent again after
      // draining.
      av_packet_unref(pkt);
    }
    drain();
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  ffvt_host_free(&host);
  avformat_close_input(&fmt);
  return r;
}

}  // namespace ffvttest
