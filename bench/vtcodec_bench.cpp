// Decoding 1080p30 H.264 and HEVC through the asynchronous decoders, and
// MJPEG encoding through the session encoder, each beside the ffmpeg command
// line doing the same work on the same file. Counters: our time, ffmpeg's
// time, and their ratio (ours / ffmpeg's; below 1 is faster). Run it on
// the cores it is to be judged on, e.g. taskset -c 4,5 bench_vtcodec; the
// ffmpeg child inherits them.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ffvtcodec_host.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr int kFrames = 60;

const std::string& BenchDir() {
  static const std::string dir = [] {
    std::string templ = "/tmp/vtcodec-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so templ holds the real path afterwards.
    if (!mkdtemp(templ.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(BenchDir(), ec);
    });
    return templ;
  }();
  return dir;
}

// Makes a test clip of 60 frames at 30 a second (2 s) once and reuses it. The file name alone
// decides reuse: different args need a different name. An empty string means ffmpeg failed, and
// the callers test for it.
std::string MakeClip(const std::string& name, const std::string& args) {
  const std::string path = BenchDir() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
                          std::to_string(kFrames) + " " + args + " '" + path + "'";
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of the whole command, so shell and process start-up, reading the file and closing down
// all count. The null muxer throws the output away.
double FfmpegSeconds(const std::string& args) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(("ffmpeg -nostdin -hide_banner -loglevel error " + args + " -f null -").c_str());
  return rc == 0 ? Seconds(start) : -1;
}

// Owns its parameters and packets but has no destructor: Decode frees both after its loop.
struct Clip {
  AVCodecParameters* par = nullptr;
  AVRational time_base{1, 1};
  std::vector<AVPacket*> packets;
};

// Loads the packets into memory up front, so that our timed decoding reads no file. The decoder
// parameters and time base come from stream 0, the one video stream MakeClip's commands produce.
bool ReadClip(const std::string& path, Clip* clip) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  avformat_find_stream_info(fmt, nullptr);
  clip->par = avcodec_parameters_alloc();
  avcodec_parameters_copy(clip->par, fmt->streams[0]->codecpar);
  clip->time_base = fmt->streams[0]->time_base;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    // The clone holds its own reference to the data, so it outlives the unref that readies pkt for
    // the next read.
    clip->packets.push_back(av_packet_clone(pkt));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return true;
}

// Decodes the whole clip; the number of frames.
int DecodeClip(const Clip& clip, const char* name) {
  FFVTHost* host = ffvt_host_alloc(ffvt_find_decoder_by_name(name));
  AVCodecContext* avctx = ffvt_host_context(host);
  avcodec_parameters_to_context(avctx, clip.par);
  // Gives the decoder the unit of the packets' timestamps, which the codec parameters do not
  // carry.
  avctx->pkt_timebase = clip.time_base;
  if (ffvt_host_open(host, nullptr) < 0) {
    ffvt_host_free(&host);
    return -1;
  }
  AVFrame* frame = av_frame_alloc();
  int frames = 0;
  // Takes every frame that is ready and returns the code that stopped it, which the flush below
  // uses to tell "not yet" from "finished".
  auto drain = [&] {
    int ret;
    while ((ret = ffvt_host_receive_frame(host, frame)) == 0) {
      ++frames;
      av_frame_unref(frame);
    }
    return ret;
  };
  // A packet refused with EAGAIN is offered again after frames have been taken out, so a full
  // decoder loses no input.
  for (AVPacket* p : clip.packets) {
    while (ffvt_host_send_packet(host, p) == AVERROR(EAGAIN)) drain();
    drain();
  }
  // A null packet marks the end of the stream. Frames may still be in flight in an asynchronous
  // decoder, so EAGAIN here means ask again; another code ends the loop.
  ffvt_host_send_packet(host, nullptr);
  while (drain() == AVERROR(EAGAIN)) {
  }
  av_frame_free(&frame);
  ffvt_host_free(&host);
  return frames;
}

// Runs our decoder and ffmpeg in turn within each iteration, so both see similar machine
// conditions. Only our time is given to the benchmark as the iteration's time; ffmpeg's goes into
// the counters.
void Decode(benchmark::State& state, const char* clip_name, const char* clip_args, const char* decoder,
            const char* ffmpeg_decoder) {
  const std::string path = MakeClip(clip_name, clip_args);
  Clip clip;
  if (path.empty() || !ReadClip(path, &clip)) {
    state.SkipWithError("could not make the clip");
    return;
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int frames = DecodeClip(clip, decoder);
    const double t = Seconds(start);
    state.SetIterationTime(t);
    // Checked before the times are added: a decoder that drops frames would otherwise look fast.
    if (frames != kFrames) {
      state.SkipWithError("wrong number of frames");
      break;
    }
    ours += t;
    theirs += FfmpegSeconds(std::string("-c:v ") + ffmpeg_decoder + " -i '" + path + "'");
  }
  for (AVPacket* p : clip.packets) av_packet_free(&p);
  avcodec_parameters_free(&clip.par);
  // Frames over total seconds: 3 iterations of 60 frames in 0.9 s give 200 fps.
  state.counters["ours_fps"] = benchmark::Counter(kFrames * state.iterations() / ours);
  state.counters["ffmpeg_fps"] = benchmark::Counter(kFrames * state.iterations() / theirs);
  state.counters["ratio"] = ours / theirs;
}

void BM_DecodeH264(benchmark::State& state) {
  // B-frames make decoding order differ from display order, so the decoder has to reorder; -g 30
  // puts a keyframe at least every 30 frames.
  Decode(state, "h264.mp4", "-c:v libx264 -preset veryfast -bf 3 -g 30", "h264_videotoolboxasync", "h264");
}
void BM_DecodeHevc(benchmark::State& state) {
  Decode(state, "hevc.mp4", "-c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=3:keyint=30 -tag:v hvc1",
         "hevc_videotoolboxasync", "hevc");
}

void BM_EncodeMjpeg(benchmark::State& state) {
  const std::string raw = MakeClip("frames.yuv", "-pix_fmt yuvj420p -f rawvideo");
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int w = 1920, h = 1080;
  // One 4:2:0 frame: 1920 x 1080 luma bytes plus two 960 x 540 chroma planes, 2,073,600 + 2 x
  // 518,400 = 3,110,400 bytes.
  const size_t size = size_t(w) * h * 3 / 2;
  // Also catches a truncated file, which the copies below would read past.
  if (raw.empty() || bytes.size() != size * kFrames) {
    state.SkipWithError("could not make the frames");
    return;
  }
  std::vector<AVFrame*> frames;
  for (int i = 0; i < kFrames; ++i) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUVJ420P;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    const uint8_t* src = bytes.data() + i * size;
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
      // Copied row by row because the frame's linesize may be padded beyond the plane's width,
      // while the raw file has no padding.
      for (int y = 0; y < ph; ++y) std::copy(src + y * pw, src + (y + 1) * pw, f->data[p] + y * f->linesize[p]);
      src += pw * ph;
    }
    // Counts in units of the encoder's 1/30 s time base set below.
    f->pts = i;
    frames.push_back(f);
  }
  double ours = 0, theirs = 0;
  AVPacket* pkt = av_packet_alloc();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A new encoder for each iteration, since a flushed one has ended its stream. Set-up and
    // teardown fall inside our time, as they do in ffmpeg's.
    FFVTHost* host = ffvt_host_alloc(ffvt_find_encoder_by_name("mjpeg_videotoolbox_encoder"));
    AVCodecContext* c = ffvt_host_context(host);
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    c->time_base = AVRational{1, 30};
    ffvt_host_open(host, nullptr);
    int packets = 0, got = 0;
    // A call may succeed without giving a packet, so got is tested too. The null frames afterwards
    // fetch what the encoder still holds, until it has no more.
    for (AVFrame* f : frames) {
      if (ffvt_host_encode(host, pkt, f, &got) == 0 && got) ++packets, av_packet_unref(pkt);
    }
    while (ffvt_host_encode(host, pkt, nullptr, &got) == 0 && got) ++packets, av_packet_unref(pkt);
    ffvt_host_free(&host);
    const double t = Seconds(start);
    state.SetIterationTime(t);
    if (packets != kFrames) {
      state.SkipWithError("wrong number of packets");
      break;
    }
    ours += t;
    // The session's default quality is quantiser 2.87.
    theirs += FfmpegSeconds("-f rawvideo -pix_fmt yuvj420p -s 1920x1080 -i '" + raw + "' -c:v mjpeg -q:v 2.87");
  }
  av_packet_free(&pkt);
  for (AVFrame* f : frames) av_frame_free(&f);
  state.counters["ours_fps"] = benchmark::Counter(kFrames * state.iterations() / ours);
  state.counters["ffmpeg_fps"] = benchmark::Counter(kFrames * state.iterations() / theirs);
  state.counters["ratio"] = ours / theirs;
}

}  // namespace

// Manual time keeps the ffmpeg run out of the reported figure, and the fixed count limits how
// often that child process is started.
BENCHMARK(BM_DecodeH264)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeHevc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EncodeMjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
