#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "airecording/audio/ai_reorder.h"
#include "airecording/audio/audio_encoder_ffmpeg.h"
#include "audio_probe.h"

namespace {

using Rureva::AudioEncoderFFmpeg;

std::vector<float> Tone(size_t samples, double freq, float amplitude = 0.5f, int rate = 48000) {
  std::vector<float> x(samples);
  for (size_t i = 0; i < samples; ++i) x[i] = amplitude * float(std::sin(2 * M_PI * freq * double(i) / rate));
  return x;
}

TEST(AudioEncoder, FilesAsFfprobeSeesThem) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    AudioEncoderFFmpeg::Format format;
    bool starts;
    const char* codec;
    int rate;
  };
  const Case cases[] = {
      {"a.mp3", AudioEncoderFFmpeg::Auto, true, "mp3", 16000},
      {"b.opus", AudioEncoderFFmpeg::Opus, true, "opus", 48000},
      {"c.m4a", AudioEncoderFFmpeg::Auto, true, "aac", 16000},
      {"d.wav", AudioEncoderFFmpeg::Auto, false, "", 0},
      {"e.xyz", AudioEncoderFFmpeg::Auto, false, "", 0},
      {"f.ogg", AudioEncoderFFmpeg::Flac, false, "", 0},
  };
  const std::vector<float> pcm = Tone(48000 * 3 + 123, 440);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.path() + "/" + c.name;
    AudioEncoderFFmpeg encoder;
    ASSERT_EQ(encoder.StartEncoding(path, c.format, 16000, 1, 48000, 1), c.starts);
    if (!c.starts) {
      EXPECT_FALSE(encoder.IsEncoding());
      EXPECT_FALSE(QFileInfo::exists(path));
      EXPECT_FALSE(QFileInfo::exists(AudioEncoderFFmpeg::TemporaryPathFor(path)));
      continue;
    }
    EXPECT_FALSE(encoder.StartEncoding(path, c.format, 16000, 1, 48000, 1));  // already encoding
    for (size_t i = 0; i < pcm.size(); i += 100) encoder.WriteAudioData(pcm.data() + i, std::min<size_t>(100, pcm.size() - i));
    // Until the stop, only the temporary file exists.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(AudioEncoderFFmpeg::TemporaryPathFor(path)));
    encoder.StopEncoding();
    encoder.StopEncoding();  // a second stop does nothing
    EXPECT_FALSE(encoder.HasWriteError());
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(AudioEncoderFFmpeg::TemporaryPathFor(path)));
    EXPECT_GT(encoder.BytesWritten(), 0);
    EXPECT_LT(encoder.BytesWritten(), QFileInfo(path).size());
    const audio_test::Probe p = audio_test::ProbeFile(path);
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.sample_rate, c.rate);
    EXPECT_EQ(p.channels, 1);
    // The container's duration of an MP3 counts whole frames and the
    // encoder's delay; its decoded length is what a player plays.
    const std::string codec = c.codec;
    if (codec == "opus") {
      EXPECT_NEAR(p.duration, double(pcm.size()) / 48000.0, 0.020);
    }
    if (codec == "mp3") {
      EXPECT_NEAR(audio_test::DecodedSeconds(path), double(pcm.size()) / 48000.0, 0.020);
    }
  }
}

TEST(AudioEncoder, MarkClipAndSliceEntryPoints) {
  QTemporaryDir dir;
  const std::vector<float> pcm = Tone(48000 * 2, 1000);
  const QString clip = dir.path() + "/clip.opus";
  EXPECT_TRUE(Rureva::AiRecorder::EncodePcm48kMonoToOpusAtPath(clip, pcm));
  const audio_test::Probe p = audio_test::ProbeFile(clip);
  EXPECT_EQ(p.codec, "opus");
  EXPECT_NEAR(p.duration, 2.0, 0.020);
  EXPECT_FALSE(Rureva::AiRecorder::EncodePcm48kMonoToOpusAtPath(clip, {}));
  EXPECT_FALSE(Rureva::AiRecorder::EncodePcm48kMonoToOpusAtPath(dir.path() + "/missing/clip.opus", pcm));
  EXPECT_FALSE(Rureva::AiRecorder::EncodeSlice(pcm, 0, dir.path() + "/s.opus"));
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/s.opus"));
}

// A disk that fills while a slice is written: the encoder runs in a child
// whose file size is capped, the way a full disk refuses writes.
TEST(AudioEncoder, FullDiskLeavesAPlayableShortSliceAndReportsIt) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/audio_media_0.opus";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{60 * 1024, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::vector<float> pcm = Tone(48000 * 30, 440);
    const bool whole = Rureva::AiRecorder::EncodeSlice(pcm, 480000, path);
    ::_exit(whole ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the short slice was reported as complete";
  ASSERT_TRUE(QFileInfo::exists(path));
  EXPECT_FALSE(QFileInfo::exists(AudioEncoderFFmpeg::TemporaryPathFor(path)));
  EXPECT_LE(QFileInfo(path).size(), 60 * 1024);
  const double seconds = audio_test::DecodedSeconds(path);
  EXPECT_GT(seconds, 1.0);
  EXPECT_LT(seconds, 30.0);
}

}  // namespace
