#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "airecording/audio/ai_reorder.h"
#include "airecording/audio/audio_encoder_ffmpeg.h"
#include "audio_probe.h"
#include "llog/log_capture.h"

namespace {

using Rureva::AudioEncoderFFmpeg;

std::vector<float> Tone(size_t samples, double freq, float amplitude = 0.5f, int rate = 48000) {
  std::vector<float> x(samples);
  for (size_t i = 0; i < samples; ++i) x[i] = amplitude * float(std::sin(2 * M_PI * freq * double(i) / rate));
  return x;
}

// ffprobe's reading of the stream: its profile name and the sum of the
// sizes of the audio packets the demuxer finds.
struct PacketProbe {
  std::string profile;
  long long packet_bytes = 0;
};

PacketProbe ProbePackets(const QString& path) {
  PacketProbe p;
  p.profile = audio_test::RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=profile -of csv=p=0 '" +
                                     path.toStdString() + "' 2>/dev/null");
  while (!p.profile.empty() && (p.profile.back() == '\n' || p.profile.back() == '\r')) p.profile.pop_back();
  std::istringstream sizes(audio_test::RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" + path.toStdString() +
      "' 2>/dev/null"));
  std::string line;
  while (std::getline(sizes, line)) p.packet_bytes += std::atoll(line.c_str());
  return p;
}

// What numpy hears in the decoded file: the loudest frequency (Hz), the
// RMS level and the share of the energy within 15 Hz of `freq`.
struct Heard {
  double peak_hz = 0, rms = 0, share = 0;
};

Heard HearTone(const QString& path, double freq) {
  const std::string out = audio_test::RunCommand(
      "ffmpeg -v quiet -i '" + path.toStdString() +
      "' -ac 1 -ar 48000 -f f32le - 2>/dev/null | /usr/bin/python3 -c \"import sys, numpy as np; "
      "x=np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).astype(np.float64); "
      "p=np.abs(np.fft.rfft(x*np.hanning(len(x))))**2; f=np.fft.rfftfreq(len(x), 1/48000.0); "
      "print(f[np.argmax(p)], np.sqrt(np.mean(x*x)), p[np.abs(f-" + std::to_string(freq) + ")<15].sum()/p.sum())\"");
  Heard h;
  std::istringstream in(out);
  in >> h.peak_hz >> h.rms >> h.share;
  return h;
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
    // Short of a whole codec frame nothing is encoded; three seconds are
    // encoded as they are written, not only at the stop.
    encoder.WriteAudioData(pcm.data(), 100);
    EXPECT_EQ(encoder.BytesWritten(), 0);
    for (size_t i = 100; i < pcm.size(); i += 100) encoder.WriteAudioData(pcm.data() + i, std::min<size_t>(100, pcm.size() - i));
    EXPECT_GT(encoder.BytesWritten(), 0);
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
    // Every encoded packet the file holds is counted, and nothing else.
    const PacketProbe packets = ProbePackets(path);
    EXPECT_EQ(encoder.BytesWritten(), packets.packet_bytes);
    if (std::string(c.codec) == "aac") EXPECT_EQ(packets.profile, "LC");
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

// Samples written at a rate and channel count other than the file's are
// converted: the file lasts as long as what was written and sounds at the
// same pitch.
TEST(AudioEncoder, InputAtAnotherRateAndLayoutIsConverted) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    int in_rate, in_channels;
  } cases[] = {{"mono44.mp3", 44100, 1}, {"stereo22.opus", 22050, 2}, {"mono16.mp3", 16000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t frames = size_t(c.in_rate) * 2 + 77;
    const std::vector<float> mono = Tone(frames, 880, 0.5f, c.in_rate);
    std::vector<float> pcm;
    for (float v : mono) pcm.insert(pcm.end(), size_t(c.in_channels), v);
    const QString path = dir.path() + "/" + c.name;
    AudioEncoderFFmpeg encoder;
    ASSERT_TRUE(encoder.StartEncoding(path, AudioEncoderFFmpeg::Auto, 16000, 1, c.in_rate, c.in_channels));
    for (size_t i = 0; i < frames; i += 333) {
      encoder.WriteAudioData(pcm.data() + i * size_t(c.in_channels), std::min<size_t>(333, frames - i));
    }
    encoder.StopEncoding();
    EXPECT_FALSE(encoder.HasWriteError());
    EXPECT_NEAR(audio_test::DecodedSeconds(path), double(frames) / c.in_rate, 0.030);
    // Every sample written is heard: a tone at full level, nothing else.
    const Heard heard = HearTone(path, 880);
    EXPECT_NEAR(heard.peak_hz, 880.0, 5.0);
    EXPECT_NEAR(heard.rms, 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_GT(heard.share, 0.95);
  }
}

// The stop encodes every sample still buffered, down to the last one: an
// Opus file (48 kHz, 960-sample frames) of fifty frames and one sample decodes
// to exactly as many samples.
TEST(AudioEncoder, TheStopEncodesTheLastSampleToo) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/last.opus";
  const std::vector<float> pcm = Tone(960 * 50 + 1, 440);
  AudioEncoderFFmpeg encoder;
  ASSERT_TRUE(encoder.StartEncoding(path, AudioEncoderFFmpeg::Opus, 48000, 1, 48000, 1));
  encoder.WriteAudioData(pcm.data(), pcm.size());
  encoder.StopEncoding();
  EXPECT_FALSE(encoder.HasWriteError());
  EXPECT_EQ(std::lround(audio_test::DecodedSeconds(path) * 48000.0), long(pcm.size()));
}

// A format value outside the table is refused before any codec is looked
// for.
TEST(AudioEncoder, AFormatOutsideTheTableIsRefused) {
  QTemporaryDir dir;
  for (int format : {7, -1, 100}) {
    SCOPED_TRACE(format);
    crv::testing::LogCapture log;
    AudioEncoderFFmpeg encoder;
    EXPECT_FALSE(encoder.StartEncoding(dir.path() + "/x.mp3", AudioEncoderFFmpeg::Format(format), 16000, 1, 48000, 1));
    EXPECT_FALSE(encoder.IsEncoding());
    EXPECT_TRUE(log.ContainsError("Unsupported format: " + std::to_string(format)));
    EXPECT_FALSE(log.Contains("Initializing encoder"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/x.mp3"));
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

// A packet the full disk refuses is flagged at the write that failed, while
// the file is still being encoded: the recorder reads the flag after each
// write.
TEST(AudioEncoder, ARefusedPacketIsFlaggedAtItsWrite) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/audio_media_0.opus";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{60 * 1024, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::vector<float> pcm = Tone(48000 * 30, 440);
    AudioEncoderFFmpeg encoder;
    if (!encoder.StartEncoding(path, AudioEncoderFFmpeg::Opus, 48000, 1, 48000, 1)) ::_exit(2);
    bool flagged = false;
    for (size_t at = 0; at + 480 <= pcm.size() && !flagged; at += 480) {
      encoder.WriteAudioData(pcm.data() + at, 480);
      flagged = encoder.HasWriteError();
    }
    ::_exit(flagged && encoder.IsEncoding() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no write error was flagged while encoding";
}

// The format from the path: the suffix after the last dot, in any case; an
// unknown one is WAV, with a warning that names it.
TEST(AudioEncoder, FormatFromTheSuffix) {
  const struct {
    const char* path;
    AudioEncoderFFmpeg::Format format;
  } cases[] = {{"a.wav", AudioEncoderFFmpeg::Wav},       {"a.MP3", AudioEncoderFFmpeg::Mp3},
               {"a.m4a", AudioEncoderFFmpeg::Aac},       {"a.aac", AudioEncoderFFmpeg::Aac},
               {"a.opus", AudioEncoderFFmpeg::Opus},     {"a.flac", AudioEncoderFFmpeg::Flac},
               {"x.tar.Ogg", AudioEncoderFFmpeg::Ogg},   {"dir.mp3/a.ogg", AudioEncoderFFmpeg::Ogg}};
  for (const auto& c : cases) EXPECT_EQ(AudioEncoderFFmpeg::DetectFormatFromExtension(c.path), c.format) << c.path;
  crv::testing::LogCapture log;
  EXPECT_EQ(AudioEncoderFFmpeg::DetectFormatFromExtension("a.xyz"), AudioEncoderFFmpeg::Wav);
  EXPECT_TRUE(log.Contains("Unknown extension 'xyz', defaulting to WAV format")) << log.Text();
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

// An input rate or channel count of 0 or less means the file's own; any
// rate above 0 is the input's, 1 Hz included. At the file's rate what is
// written lasts as many seconds as its frames at that rate.
TEST(AudioEncoder, InputRatesAndChannelsOfZeroOrLessAreTheFilesOwn) {
  QTemporaryDir dir;
  const struct {
    int out_channels, in_rate, in_channels;
    const char* stored;
  } cases[] = {{1, 1, 1, "output CH=1, input SR=1Hz, input CH=1"},
               {1, 2, 2, "output CH=1, input SR=2Hz, input CH=2"},
               {1, 0, 1, "output CH=1, input SR=16000Hz, input CH=1"},
               {1, -5, 0, "output CH=1, input SR=16000Hz, input CH=1"},
               {2, 16000, 1, "output CH=2, input SR=16000Hz, input CH=1"},
               {2, 16000, -1, "output CH=2, input SR=16000Hz, input CH=2"}};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const QString path = dir.path() + "/rate" + QString::number(i++) + ".mp3";
    crv::testing::LogCapture log;
    AudioEncoderFFmpeg encoder;
    ASSERT_TRUE(encoder.StartEncoding(path, AudioEncoderFFmpeg::Auto, 16000, c.out_channels, c.in_rate, c.in_channels));
    EXPECT_TRUE(log.Contains(std::string("output SR=16000Hz, ") + c.stored)) << log.Text();
    const bool own_rate = c.in_rate <= 0 || c.in_rate == 16000;
    const size_t channels = c.in_channels > 0 ? size_t(c.in_channels) : size_t(c.out_channels);
    const size_t frames = own_rate ? 8000 : 3;
    std::vector<float> pcm(frames * channels, 0.25f);
    encoder.WriteAudioData(pcm.data(), frames);
    encoder.StopEncoding();
    EXPECT_FALSE(encoder.HasWriteError());
    if (own_rate) EXPECT_NEAR(audio_test::DecodedSeconds(path), 0.5, 0.02);
  }
}
