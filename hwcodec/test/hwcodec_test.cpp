#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "codec/audio_resampler.h"
#include "codec/codec_factory.h"
#include "format/muxer.h"
#include "llog/log_capture.h"

namespace {

using hwcodec::Container;

// An MP3 encoder for 16 kHz mono, not opened yet.
std::unique_ptr<hwcodec::IEncoder> Mp3Mono16k() {
  hwcodec::AudioEncodeOptions options;
  options.sample_rate = 16000;
  options.channels = 1;
  return hwcodec::CreateAudioEncoder(AV_CODEC_ID_MP3, options);
}

TEST(HwcodecContainer, FromPathAndOpen) {
  struct Case {
    const char* path;
    const char* format;
    Container container;
    int open_status;
  };
  const Case cases[] = {
      {"/tmp/x/a.m4a", "", Container::MP4, 0},     {"/tmp/x/a.OGA", "", Container::OGG, 0},
      {"/tmp/x/a.opus", "", Container::OPUS, 0},   {"/tmp/x/a.wav", "", Container::Unknown, -1001},
      {"/tmp/x/a.avi", "", Container::AVI, -1001}, {"/tmp/x/a.part", "mp3", Container::MP3, 0},
      {"/tmp/x/noext", "", Container::Unknown, -1001},
      // A format text names the container whatever the path says; only the
      // exact lower-case names do.
      {"/tmp/x/a.part", "ogg", Container::OGG, 0},  {"/tmp/x/a.part", "opus", Container::OPUS, 0},
      {"/tmp/x/a.part", "mp4", Container::MP4, 0},  {"/tmp/x/a.part", "mov", Container::MOV, 0},
      {"/tmp/x/a.mp3", "avi", Container::AVI, -1001}, {"/tmp/x/a.ogg", "MP3", Container::OGG, 0},
      {"/tmp/x/a.part", "wav", Container::Unknown, -1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (*c.format == 0) {
      EXPECT_EQ(hwcodec::ContainerFromPath(c.path), c.container);
    }
    hwcodec::Muxer muxer;
    EXPECT_EQ(muxer.Open(c.path, c.format), c.open_status);
    if (c.open_status == 0) {
      EXPECT_EQ(muxer.container(), c.container);
    }
    EXPECT_EQ(muxer.Close(), 0);  // nothing written, nothing to fail
  }
}

TEST(HwcodecContainer, CodecRulesAndOrder) {
  EXPECT_FALSE(hwcodec::IsCodecAllowedInContainer(AV_CODEC_ID_MP3, Container::OGG));
  EXPECT_TRUE(hwcodec::IsCodecAllowedInContainer(AV_CODEC_ID_OPUS, Container::MP4));
  EXPECT_FALSE(hwcodec::IsCodecAllowedInContainer(AV_CODEC_ID_FLAC, Container::OGG));

  hwcodec::AudioEncodeOptions options;
  options.sample_rate = 16000;
  options.channels = 1;
  auto mp3 = hwcodec::CreateAudioEncoder(AV_CODEC_ID_MP3, options);
  ASSERT_TRUE(mp3);
  hwcodec::Muxer ogg;
  ASSERT_EQ(ogg.Open("/tmp/never-written.ogg", ""), 0);
  EXPECT_EQ(ogg.AddStream(mp3->Context()), -1001);
  AVPacket* packet = av_packet_alloc();
  EXPECT_EQ(ogg.WritePacket(packet, AVRational{1, 16000}), -1003);
  av_packet_free(&packet);
  EXPECT_EQ(mp3->SendFrame(nullptr), -1003);  // not opened yet
}

TEST(HwcodecContainer, TheCodecTableOfEveryContainer) {
  const AVCodecID codecs[] = {AV_CODEC_ID_MJPEG, AV_CODEC_ID_H264, AV_CODEC_ID_HEVC,      AV_CODEC_ID_MP3,
                              AV_CODEC_ID_AAC,   AV_CODEC_ID_OPUS, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_VORBIS,
                              AV_CODEC_ID_FLAC};
  struct Row {
    Container container;
    const char* name;
    const char* muxer;
    const char* allowed;  // one letter per codec above: y or n
  };
  const Row rows[] = {
      {Container::MP4, "MP4", "mp4", "yyyyyynnn"},     {Container::MOV, "MOV", "mov", "yyyyynnnn"},
      {Container::AVI, "AVI", "avi", "yyyynnynn"},     {Container::OGG, "OGG", "ogg", "nnnnnynyn"},
      {Container::OPUS, "OPUS", "ogg", "nnnnnynnn"},   {Container::MP3, "MP3", "mp3", "nnnynnnnn"},
      {Container::Unknown, "Unknown", "", "nnnnnnnnn"}, {Container(9), "Unknown", "", "nnnnnnnnn"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(hwcodec::ContainerName(r.container), r.name);
    EXPECT_STREQ(hwcodec::ContainerFormatName(r.container), r.muxer);
    for (size_t i = 0; i < sizeof(codecs) / sizeof(codecs[0]); ++i) {
      EXPECT_EQ(hwcodec::IsCodecAllowedInContainer(codecs[i], r.container), r.allowed[i] == 'y') << i;
    }
  }
}

// The output's buffer goes out only at the close; a device that takes no
// bytes fails there, and the close says so.
TEST(HwcodecContainer, AWriteThatFailsOnlyAtTheCloseIsReported) {
  auto mp3 = Mp3Mono16k();
  ASSERT_TRUE(mp3);
  ASSERT_EQ(mp3->Open(), 0);
  hwcodec::Muxer muxer;
  ASSERT_EQ(muxer.Open("/dev/full", "mp3"), 0);
  ASSERT_EQ(muxer.AddStream(mp3->Context()), 0);
  const int header = muxer.WriteHeader();
  EXPECT_TRUE(header == 0 || header == -1005) << header;
  EXPECT_EQ(muxer.Close(), -1005);
}

// Writes one second of a 440 Hz tone through the layer into `path`, in the
// order the file encoder uses, with `muxer` (which may have written a file
// before) as the container writer.
void WriteToneFile(hwcodec::Muxer& muxer, const std::string& path) {
  hwcodec::AudioEncodeOptions options;
  options.sample_rate = 48000;
  options.channels = 1;
  options.bit_rate = 64000;
  auto aac = hwcodec::CreateAudioEncoder(AV_CODEC_ID_AAC, options);
  ASSERT_TRUE(aac);
  ASSERT_EQ(aac->Open(), 0);
  AVCodecContext* ctx = aac->Context();
  ASSERT_EQ(muxer.Open(path, ""), 0);
  ASSERT_EQ(muxer.AddStream(ctx), 0);
  ASSERT_EQ(muxer.WriteHeader(), 0);
  AVPacket* packet = av_packet_alloc();
  auto drain = [&] {
    while (aac->ReceivePacket(packet) == 0) {
      packet->stream_index = 0;
      ASSERT_EQ(muxer.WritePacket(packet, ctx->time_base), 0);
      av_packet_unref(packet);
    }
  };
  const int frame = ctx->frame_size;
  for (int64_t n = 0; n < 48000; n += frame) {
    AVFrame* f = av_frame_alloc();
    f->nb_samples = frame;
    f->format = ctx->sample_fmt;
    f->sample_rate = 48000;
    av_channel_layout_default(&f->ch_layout, 1);
    ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
    auto* x = reinterpret_cast<float*>(f->data[0]);
    for (int i = 0; i < frame; ++i) x[i] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(n + i) / 48000.0));
    f->pts = n;
    ASSERT_EQ(aac->SendFrame(f), 0);
    av_frame_free(&f);
    drain();
  }
  ASSERT_EQ(aac->SendFrame(nullptr), 0);
  drain();
  av_packet_free(&packet);
  EXPECT_EQ(muxer.Close(), 0);
}

// ffprobe's reading of a file's first audio stream: "codec,duration", or
// empty when it cannot read the file.
std::string ProbeAudio(const std::string& path) {
  const std::string command = "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name:format=duration "
                              "-of csv=p=0 '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::string();
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  if (pclose(pipe) != 0) return std::string();
  for (char& ch : out) {
    if (ch == '\n') ch = ' ';
  }
  return out;
}

// A muxer closed after one file and opened again for the next finishes that
// one too: an MP4 file without its trailer has no index and cannot be read.
TEST(HwcodecContainer, AMuxerOpenedAgainWritesTheSecondFilesTrailer) {
  char folder[] = "/tmp/hwcodec_reopen_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  hwcodec::Muxer muxer;
  for (const char* name : {"/first.m4a", "/second.m4a"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(folder) + name;
    WriteToneFile(muxer, path);
    const std::string probe = ProbeAudio(path);
    ASSERT_EQ(probe.rfind("aac ", 0), 0u) << probe;
    EXPECT_NEAR(std::stod(probe.substr(4)), 1.0, 0.05) << probe;
  }
  std::filesystem::remove_all(folder);
}

// A packet is written only to a stream the header was written with.
TEST(HwcodecContainer, APacketOfAnotherStreamIsRefused) {
  auto mp3 = Mp3Mono16k();
  ASSERT_TRUE(mp3);
  ASSERT_EQ(mp3->Open(), 0);
  char folder[] = "/tmp/hwcodec_stream_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  hwcodec::Muxer muxer;
  ASSERT_EQ(muxer.Open(std::string(folder) + "/a.mp3", ""), 0);
  ASSERT_EQ(muxer.AddStream(mp3->Context()), 0);
  AVPacket* packet = av_packet_alloc();
  EXPECT_EQ(muxer.WritePacket(packet, AVRational{1, 16000}), -1003);  // no header yet
  ASSERT_EQ(muxer.WriteHeader(), 0);
  EXPECT_EQ(muxer.WritePacket(nullptr, AVRational{1, 16000}), -1002);
  for (int index : {1, 2, -1}) {
    SCOPED_TRACE(index);
    crv::testing::LogCapture log;
    packet->stream_index = index;
    EXPECT_EQ(muxer.WritePacket(packet, AVRational{1, 16000}), -1002);
    EXPECT_TRUE(log.ContainsError("WritePacket bad stream_index " + std::to_string(index))) << log.Text();
  }
  av_packet_free(&packet);
  EXPECT_EQ(muxer.Close(), 0);
  std::filesystem::remove_all(folder);
}

TEST(HwcodecEncoder, RateRules) {
  struct Case {
    AVCodecID codec;
    int requested;
    int expected;
  };
  // libmp3lame lists 8000 to 48000 Hz; Opus always runs at 48000 Hz.
  const Case cases[] = {{AV_CODEC_ID_OPUS, 16000, 48000}, {AV_CODEC_ID_MP3, 16000, 16000},
                        {AV_CODEC_ID_MP3, 12345, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    hwcodec::AudioEncodeOptions options;
    options.sample_rate = c.requested;
    options.channels = 1;
    options.sample_fmt = AV_SAMPLE_FMT_S64;  // listed by neither: the first listed one is taken
    options.bit_rate = 32000;
    auto encoder = hwcodec::CreateAudioEncoder(c.codec, options);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->Context()->bit_rate, 32000);
    EXPECT_EQ(encoder->Context()->strict_std_compliance, FF_COMPLIANCE_EXPERIMENTAL);
    EXPECT_EQ(encoder->Context()->time_base.num, 1);
    EXPECT_EQ(encoder->Context()->time_base.den, c.expected);
    EXPECT_EQ(encoder->Context()->sample_rate, c.expected);
    EXPECT_EQ(encoder->Context()->sample_fmt, encoder->Context()->codec->sample_fmts[0]);
    EXPECT_EQ(encoder->Context()->ch_layout.nb_channels, 1);
    EXPECT_EQ(encoder->Context()->profile, FF_PROFILE_UNKNOWN);  // -99 leaves the codec's own
    EXPECT_EQ(encoder->Open(), 0);
  }
  hwcodec::AudioEncodeOptions aac;
  aac.sample_rate = 48000;
  aac.channels = 2;
  aac.profile = FF_PROFILE_AAC_LOW;
  aac.global_header = true;
  auto encoder = hwcodec::CreateAudioEncoder(AV_CODEC_ID_AAC, aac);
  ASSERT_TRUE(encoder);
  EXPECT_EQ(encoder->Context()->profile, FF_PROFILE_AAC_LOW);
  EXPECT_TRUE(encoder->Context()->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  EXPECT_EQ(encoder->Context()->ch_layout.nb_channels, 2);
}

// The encoders taken for each codec, as ffmpeg lists them: the named
// library encoders for MP3, Vorbis and Opus, FFmpeg's default for any
// other codec, and nothing for a codec without an encoder.
TEST(HwcodecEncoder, EachCodecGetsItsNamedEncoder) {
  const struct {
    AVCodecID codec;
    const char* encoder;
  } cases[] = {{AV_CODEC_ID_MP3, "libmp3lame"},
               {AV_CODEC_ID_VORBIS, "libvorbis"},
               {AV_CODEC_ID_OPUS, "libopus"},
               {AV_CODEC_ID_AAC, "aac"},
               {AV_CODEC_ID_PCM_S16LE, "pcm_s16le"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoder);
    crv::testing::LogCapture log;
    auto context = hwcodec::NewAudioEncodeContext(c.codec);
    ASSERT_TRUE(context);
    ASSERT_NE(context->codec, nullptr);
    EXPECT_STREQ(context->codec->name, c.encoder);
    EXPECT_TRUE(log.Contains(std::string("audio encoder: ") + c.encoder)) << log.Text();
  }
  crv::testing::LogCapture log;
  EXPECT_FALSE(hwcodec::NewAudioEncodeContext(AV_CODEC_ID_NONE));
  EXPECT_TRUE(log.ContainsError("no audio encoder for codec id 0")) << log.Text();
  EXPECT_FALSE(hwcodec::CreateAudioEncoder(AV_CODEC_ID_NONE, hwcodec::AudioEncodeOptions()));
}

// An encoder that lists no rates keeps the rate asked for; when none was
// asked for, its time base is 1/1 rather than a division by nothing.
TEST(HwcodecEncoder, ACodecWithoutARateListKeepsTheRequestedRate) {
  const struct {
    int requested, rate, den;
  } cases[] = {{22050, 22050, 22050}, {7, 7, 7}, {0, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    hwcodec::AudioEncodeOptions options;
    options.sample_rate = c.requested;
    options.sample_fmt = AV_SAMPLE_FMT_S16;
    options.channels = 2;
    auto pcm = hwcodec::CreateAudioEncoder(AV_CODEC_ID_PCM_S16LE, options);
    ASSERT_TRUE(pcm);
    ASSERT_EQ(pcm->Context()->codec->supported_samplerates, nullptr);
    EXPECT_EQ(pcm->Context()->sample_rate, c.rate);
    EXPECT_EQ(pcm->Context()->time_base.num, 1);
    EXPECT_EQ(pcm->Context()->time_base.den, c.den);
    EXPECT_EQ(pcm->Context()->sample_fmt, AV_SAMPLE_FMT_S16);
  }
  // A context of no encoder lists nothing: the options are taken as asked.
  AVCodecContext* bare = avcodec_alloc_context3(nullptr);
  ASSERT_NE(bare, nullptr);
  hwcodec::AudioEncodeOptions options;
  options.sample_rate = 11025;
  options.sample_fmt = AV_SAMPLE_FMT_S32;
  options.channels = 3;
  hwcodec::ApplyAudioEncodeOptions(bare, options);
  EXPECT_EQ(bare->sample_rate, 11025);
  EXPECT_EQ(bare->sample_fmt, AV_SAMPLE_FMT_S32);
  EXPECT_EQ(bare->ch_layout.nb_channels, 3);
  EXPECT_EQ(bare->time_base.den, 11025);
  avcodec_free_context(&bare);
}

TEST(HwcodecEncoder, TheCodecsAnswersMapToTheLayersCodes) {
  hwcodec::AudioEncodeOptions options;
  options.sample_rate = 16000;
  options.channels = 1;
  auto mp3 = hwcodec::CreateAudioEncoder(AV_CODEC_ID_MP3, options);
  ASSERT_TRUE(mp3);
  AVPacket* packet = av_packet_alloc();
  EXPECT_EQ(mp3->ReceivePacket(packet), -1003);
  ASSERT_EQ(mp3->Open(), 0);
  EXPECT_EQ(mp3->Open(), 0);
  EXPECT_EQ(mp3->ReceivePacket(nullptr), -1002);
  EXPECT_EQ(mp3->ReceivePacket(packet), -2);  // nothing sent yet
  // A frame the codec cannot take (a sample count above its frame size).
  AVFrame* wrong = av_frame_alloc();
  wrong->nb_samples = 5000;
  wrong->format = mp3->Context()->sample_fmt;
  wrong->sample_rate = 16000;
  av_channel_layout_default(&wrong->ch_layout, 1);
  ASSERT_EQ(av_frame_get_buffer(wrong, 0), 0);
  crv::testing::LogCapture log;
  EXPECT_EQ(mp3->SendFrame(wrong), -1006);
  EXPECT_TRUE(log.Contains("avcodec_send_frame failed: "));
  EXPECT_EQ(mp3->SendFrame(nullptr), 0);
  EXPECT_EQ(mp3->ReceivePacket(packet), -1);  // flushed with nothing in it
  EXPECT_EQ(mp3->SendFrame(nullptr), -1);
  av_frame_free(&wrong);
  av_packet_free(&packet);
}

TEST(HwcodecResampler, EveryInvalidSideIsRefusedBeforeSetUp) {
  struct Case {
    const char* what;
    int in_rate, in_fmt, in_ch, out_rate, out_fmt, out_ch;
  };
  const Case cases[] = {
      {"input format none", 48000, -1, 1, 48000, AV_SAMPLE_FMT_FLT, 1},
      {"output format none", 48000, AV_SAMPLE_FMT_FLT, 1, 48000, -1, 1},
      {"no output channels", 48000, AV_SAMPLE_FMT_FLT, 1, 48000, AV_SAMPLE_FMT_FLT, 0},
      {"no input channels", 48000, AV_SAMPLE_FMT_FLT, 0, 48000, AV_SAMPLE_FMT_FLT, 1},
      {"no output rate", 48000, AV_SAMPLE_FMT_FLT, 1, 0, AV_SAMPLE_FMT_FLT, 1},
      {"negative input rate", -8000, AV_SAMPLE_FMT_FLT, 1, 48000, AV_SAMPLE_FMT_FLT, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hwcodec::AudioFormat in, out;
    in.sample_rate = c.in_rate;
    in.sample_fmt = c.in_fmt;
    in.channels = c.in_ch;
    out.sample_rate = c.out_rate;
    out.sample_fmt = c.out_fmt;
    out.channels = c.out_ch;
    crv::testing::LogCapture log;
    hwcodec::AudioResampler resampler;
    EXPECT_EQ(resampler.Init(in, out), -1002);
    EXPECT_TRUE(log.ContainsError("AudioResampler::Init invalid format: in(rate=")) << log.Text();
    EXPECT_EQ(resampler.Push(nullptr), -1003);
  }
}

TEST(HwcodecResampler, FifoHandOut) {
  hwcodec::AudioResampler resampler;
  AVFrame* in = av_frame_alloc();
  in->nb_samples = 1000;
  EXPECT_EQ(resampler.Push(in), -1003);
  hwcodec::AudioFormat bad;
  bad.sample_rate = 0;
  EXPECT_EQ(resampler.Init(bad, hwcodec::AudioFormat()), -1002);

  hwcodec::AudioFormat format;  // same rate and layout on both sides: no delay
  format.sample_fmt = AV_SAMPLE_FMT_FLT;
  format.channels = 1;
  ASSERT_EQ(resampler.Init(format, format), 0);
  in->format = AV_SAMPLE_FMT_FLT;
  in->sample_rate = 48000;
  av_channel_layout_default(&in->ch_layout, 1);
  ASSERT_EQ(av_frame_get_buffer(in, 0), 0);
  auto* samples = reinterpret_cast<float*>(in->data[0]);
  for (int i = 0; i < 1000; ++i) samples[i] = float(i) / 1000.0f;
  ASSERT_EQ(resampler.Push(in), 0);
  ASSERT_EQ(resampler.Buffered(), 1000);

  AVFrame* out = av_frame_alloc();
  EXPECT_EQ(resampler.Pop(1024, out), -2);
  EXPECT_EQ(resampler.Buffered(), 1000);
  ASSERT_EQ(resampler.Pop(300, out), 0);
  EXPECT_EQ(out->pts, 0);
  EXPECT_EQ(out->sample_rate, 48000);
  EXPECT_EQ(out->format, AV_SAMPLE_FMT_FLT);
  EXPECT_EQ(out->nb_samples, 300);
  EXPECT_EQ(out->ch_layout.nb_channels, 1);
  EXPECT_FLOAT_EQ(reinterpret_cast<float*>(out->data[0])[299], 0.299f);
  av_frame_unref(out);
  ASSERT_EQ(resampler.Pop(0, out), 0);
  EXPECT_EQ(out->nb_samples, 700);
  EXPECT_EQ(out->pts, 300);
  EXPECT_FLOAT_EQ(reinterpret_cast<float*>(out->data[0])[0], 0.3f);
  EXPECT_EQ(resampler.Pop(10, nullptr), -1002);
  // Without a rate change a single sample is converted at once.
  av_frame_unref(in);
  in->nb_samples = 1;
  in->format = AV_SAMPLE_FMT_FLT;
  in->sample_rate = 48000;
  av_channel_layout_default(&in->ch_layout, 1);
  ASSERT_EQ(av_frame_get_buffer(in, 0), 0);
  reinterpret_cast<float*>(in->data[0])[0] = 0.625f;
  ASSERT_EQ(resampler.Push(in), 0);
  EXPECT_EQ(resampler.Buffered(), 1);
  av_frame_unref(out);
  ASSERT_EQ(resampler.Pop(1, out), 0);  // exactly what is there
  EXPECT_EQ(out->nb_samples, 1);
  EXPECT_EQ(out->pts, 1000);
  EXPECT_FLOAT_EQ(reinterpret_cast<float*>(out->data[0])[0], 0.625f);
  // Nothing held back: a flush has nothing to convert and is no failure.
  EXPECT_EQ(resampler.Push(nullptr), 0);
  EXPECT_EQ(resampler.Buffered(), 0);
  av_frame_free(&out);
  av_frame_free(&in);
}

TEST(HwcodecResampler, AFirstLoneSampleIsHeldBackWithoutError) {
  hwcodec::AudioResampler idle;
  AVFrame* out = av_frame_alloc();
  EXPECT_EQ(idle.Pop(10, out), -1002);  // no FIFO yet
  EXPECT_EQ(idle.Buffered(), 0);
  hwcodec::AudioFormat in, to;
  in.sample_rate = 44100;
  in.sample_fmt = AV_SAMPLE_FMT_S16;
  in.channels = 2;
  to.sample_rate = 48000;
  to.sample_fmt = AV_SAMPLE_FMT_FLT;
  to.channels = 1;
  hwcodec::AudioResampler resampler;
  ASSERT_EQ(resampler.Init(in, to), 0);
  AVFrame* one = av_frame_alloc();
  one->nb_samples = 1;
  one->format = AV_SAMPLE_FMT_S16;
  one->sample_rate = 44100;
  av_channel_layout_default(&one->ch_layout, 2);
  ASSERT_EQ(av_frame_get_buffer(one, 0), 0);
  reinterpret_cast<int16_t*>(one->data[0])[0] = 1000;
  reinterpret_cast<int16_t*>(one->data[0])[1] = 1000;
  EXPECT_EQ(resampler.Push(one), 0);
  EXPECT_EQ(resampler.Buffered(), 0);
  EXPECT_EQ(resampler.Pop(0, out), -2);
  EXPECT_EQ(resampler.Push(nullptr), 0);
  av_frame_free(&one);
  av_frame_free(&out);
}

// A FIFO that cannot grow takes fewer samples than were converted: the push
// fails and says so, the samples already held stay. FFmpeg's own allocation
// limit makes the FIFO's growth fail while the push's working frame still
// fits.
TEST(HwcodecResampler, AFifoThatCannotGrowFailsThePush) {
  hwcodec::AudioFormat in, to;
  in.sample_rate = 48000;
  in.sample_fmt = AV_SAMPLE_FMT_S16;
  in.channels = 1;
  to = in;
  to.sample_fmt = AV_SAMPLE_FMT_FLT;
  hwcodec::AudioResampler resampler;
  ASSERT_EQ(resampler.Init(in, to), 0);
  AVFrame* block = av_frame_alloc();
  block->nb_samples = 4096;
  block->format = AV_SAMPLE_FMT_S16;
  block->sample_rate = 48000;
  av_channel_layout_default(&block->ch_layout, 1);
  ASSERT_EQ(av_frame_get_buffer(block, 0), 0);
  for (int i = 0; i < 4096; ++i) reinterpret_cast<int16_t*>(block->data[0])[i] = int16_t(i);
  // 4096 and then 8192 floats (32 KiB) fit under 40000 bytes; the third
  // block asks the FIFO for 16384 (64 KiB).
  av_max_alloc(40000);
  const int first = resampler.Push(block);
  const int second = resampler.Push(block);
  const int held = resampler.Buffered();
  const int third = resampler.Push(block);
  av_max_alloc(INT_MAX);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(held, 8192);
  EXPECT_EQ(third, -1006);
  EXPECT_EQ(resampler.Buffered(), 8192);
  av_frame_free(&block);
}

}  // namespace
