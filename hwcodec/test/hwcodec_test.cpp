#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/audio_resampler.h"
#include "codec/codec_factory.h"
#include "format/muxer.h"

namespace {

using hwcodec::Container;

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
    hwcodec::AudioEncodeOptions options;
    options.sample_rate = c.requested;
    options.channels = 1;
    options.sample_fmt = AV_SAMPLE_FMT_S64;  // listed by neither: the first listed one is taken
    auto encoder = hwcodec::CreateAudioEncoder(c.codec, options);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->Context()->sample_rate, c.expected);
    EXPECT_EQ(encoder->Context()->sample_fmt, encoder->Context()->codec->sample_fmts[0]);
    EXPECT_EQ(encoder->Context()->ch_layout.nb_channels, 1);
    EXPECT_EQ(encoder->Open(), 0);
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
  EXPECT_FLOAT_EQ(reinterpret_cast<float*>(out->data[0])[299], 0.299f);
  av_frame_unref(out);
  ASSERT_EQ(resampler.Pop(0, out), 0);
  EXPECT_EQ(out->nb_samples, 700);
  EXPECT_EQ(out->pts, 300);
  EXPECT_FLOAT_EQ(reinterpret_cast<float*>(out->data[0])[0], 0.3f);
  av_frame_free(&out);
  av_frame_free(&in);
}

}  // namespace
