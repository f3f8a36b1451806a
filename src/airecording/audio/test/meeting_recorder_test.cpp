#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "airecording/audio/ai_reorder.h"
#include "airecording/audio/align_handler_seam.h"
#include "airecording/audio/audio_encoder_ffmpeg.h"
#include "airecording/audio/screen_capture_audio.h"
#include "airecording/audio/speaker_audio_capture_mac.h"
#include "audio_probe.h"
#include "pulse_home_environment.h"
#include "pulse_test_server.h"
#include "llog/log_capture.h"
#include "settings/app_settings.h"
#include "utilities/test/test_env.h"

namespace {

using coreaudio::testing::PulsePlayer;

PulseHomeEnvironment* const kRecorderEnv =
    PulseHomeEnvironment::Add("meeting_recorder_test", [] { Rureva::ScreenCaptureAudio::SetRestartDelayUnitMs(100); });

}  // namespace

coreaudio::testing::PulseTestServer* RecorderTestServer() { return kRecorderEnv->server(); }

namespace {

#define REQUIRE_SERVER() \
  if (!kRecorderEnv->server()) GTEST_FAIL() << "no private PulseAudio daemon: " << kRecorderEnv->why()

template <typename Pred>
bool WaitFor(Pred pred, int seconds = 30) {
  return PumpEventsUntil(pred, seconds);
}

// Plays into several sinks in lock-step, 10 ms at a time: `level(sink, t)`
// gives the sample of that sink at time t (seconds since the start), on
// both channels of a 48 kHz stereo stream; `level(sink, channel, t)` gives
// each channel its own.
class SchedulePlayer {
 public:
  SchedulePlayer(std::vector<std::string> sinks, double seconds, std::function<float(size_t, double)> level)
      : SchedulePlayer(std::move(sinks), seconds, 48000, 2,
                       [level](size_t sink, int, double t) { return level(sink, t); }) {}
  SchedulePlayer(std::vector<std::string> sinks, double seconds, int rate, int channels,
                 std::function<float(size_t, int, double)> level)
      : thread_([this, sinks, seconds, rate, channels, level] {
          std::vector<std::unique_ptr<PulsePlayer>> players;
          for (const auto& s : sinks) players.push_back(std::make_unique<PulsePlayer>(s, rate, channels));
          const int block = rate / 100;
          std::vector<float> chunk(size_t(block * channels));
          const int64_t total = int64_t(seconds * rate);
          for (int64_t n = 0; n < total && !stop_; n += block) {
            for (size_t k = 0; k < players.size(); ++k) {
              for (int i = 0; i < block; ++i) {
                for (int c = 0; c < channels; ++c) chunk[size_t(i * channels + c)] = level(k, c, double(n + i) / rate);
              }
              players[k]->Write(chunk);
            }
            played_ms_ = n * 1000 / rate;
          }
          for (auto& p : players) p->Drain();
          done_ = true;
        }) {}
  ~SchedulePlayer() {
    stop_ = true;
    thread_.join();
  }
  bool done() const { return done_; }
  int64_t played_ms() const { return played_ms_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int64_t> played_ms_{0};
  std::thread thread_;
};

float ToneAt(double freq, double t, double from, double to, float amplitude = 0.5f) {
  return t >= from && t < to ? amplitude * float(std::sin(2 * M_PI * freq * t)) : 0.0f;
}

// The outputs of one recording as its signals announced them.
struct RecorderOutputs {
  std::mutex mutex;
  std::vector<std::pair<int, bool>> slices;  // index, check_disk_space
  std::vector<QString> slice_paths;
  QString mp3;
  QString mp3_name;
  int flushes = 0;
  int encoding_errors = 0;
  int capture_errors = 0;

  void Watch(Rureva::AiRecorder& r) {
    QObject::connect(&r, &Rureva::AiRecorder::oggSliceReady,
                     [this](const QString&, const QString&, const QString& path, int index, bool check) {
                       std::lock_guard<std::mutex> lock(mutex);
                       slices.emplace_back(index, check);
                       slice_paths.push_back(path);
                     });
    QObject::connect(&r, &Rureva::AiRecorder::mp3FileReady,
                     [this](const QString&, const QString& name, const QString& p) {
                       std::lock_guard<std::mutex> lock(mutex);
                       mp3_name = name;
                       mp3 = p;
                     });
    QObject::connect(&r, &Rureva::AiRecorder::allMettingFileFlushComplete, [this](const QString&) {
      std::lock_guard<std::mutex> lock(mutex);
      ++flushes;
    });
    QObject::connect(&r, &Rureva::AiRecorder::encodingError, [this] {
      std::lock_guard<std::mutex> lock(mutex);
      ++encoding_errors;
    });
    QObject::connect(&r, &Rureva::AiRecorder::captureError, [this](const QString&) {
      std::lock_guard<std::mutex> lock(mutex);
      ++capture_errors;
    });
  }
  // The slices in index order.
  std::vector<QString> OrderedSlices() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<QString> out(slices.size());
    for (size_t i = 0; i < slices.size(); ++i) {
      if (size_t(slices[i].first) < out.size()) out[size_t(slices[i].first)] = slice_paths[i];
    }
    return out;
  }
};

// The handler of the processing library, stood in for by one that holds the
// microphone back by a fixed time before averaging.
class DelayingAlignHandler : public Rureva::AlignHandler {
 public:
  explicit DelayingAlignHandler(size_t delay_samples) : line_(delay_samples, 0.0f) {}
  int Init() override { return 0; }
  int Process(const Rureva::AlignAudioView& mic, const Rureva::AlignAudioView& speaker,
              Rureva::AlignAudioView& out) override {
    const size_t frames = size_t(mic.size / 4);
    out_.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
      line_.push_back(mic.data[i]);
      const float delayed = line_.front();
      line_.pop_front();
      out_[i] = 0.5f * delayed + 0.5f * speaker.data[i];
    }
    out.data = out_.data();
    out.size = int32_t(frames * 4);
    return 0;
  }

 private:
  std::deque<float> line_;
  std::vector<float> out_;
};

// The audio controller as the recorder sees it: the chosen microphone and
// the signal of a new choice.
class TestMicChoice : public QObject {
  Q_OBJECT
 signals:
  void audioDeviceIndexChanged();
};

class TestRecorderServices : public Rureva::AiRecorderServices {
 public:
  Rureva::AudioDeviceInfo CurrentMicDevice() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_;
  }
  QObject* MicDeviceNotifier() override { return &notifier_; }
  bool MuteRecording() override { return false; }
  void Choose(const QString& source) { Set(source, source); }
  void Set(const QString& name, const QString& unique_id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      device_.name = name;
      device_.unique_id = unique_id;
    }
    emit notifier_.audioDeviceIndexChanged();
  }

 private:
  std::mutex mutex_;
  Rureva::AudioDeviceInfo device_;
  TestMicChoice notifier_;
};

class MeetingRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + "/meeting";
    ASSERT_TRUE(QDir().mkpath(folder_));
    // These tests time the recorder itself: they mix with the plain average.
    // The signal-processing handler that recordings get by default may move
    // the system audio by up to the alignment range (recorder_alignment_test
    // records through it).
    Rureva::SetAlignHandlerFactory(
        [](const Rureva::AlignHandlerConfig& c) { return std::make_shared<Rureva::AveragingAlignHandler>(c); });
  }
  void TearDown() override { Rureva::SetAlignHandlerFactory(nullptr); }

  void CheckSlicesAndMp3(RecorderOutputs& out, uint64_t recorded_ms, size_t slice_samples) {
    const double total = double(recorded_ms) / 1000.0;
    const size_t regular = size_t(double(recorded_ms) * 48.0) / slice_samples;
    const std::vector<QString> slices = out.OrderedSlices();
    ASSERT_GE(slices.size(), regular);
    for (size_t i = 0; i < slices.size(); ++i) {
      SCOPED_TRACE(slices[i].toStdString());
      const audio_test::Probe p = audio_test::ProbeFile(slices[i]);
      EXPECT_EQ(p.codec, "opus");
      EXPECT_EQ(p.sample_rate, 48000);
      EXPECT_EQ(p.channels, 1);
      const double expected = i < regular ? double(slice_samples) / 48000.0 : total - double(regular * slice_samples) / 48000.0;
      EXPECT_NEAR(p.duration, expected, 0.020);
    }
    EXPECT_EQ(out.mp3_name.toStdString(), "audio_paly_0.mp3");
    EXPECT_EQ(out.mp3.toStdString(), (folder_ + "/audio_paly_0.mp3").toStdString());
    const audio_test::Probe mp3 = audio_test::ProbeFile(out.mp3);
    EXPECT_EQ(mp3.codec, "mp3");
    EXPECT_EQ(mp3.sample_rate, 16000);  // the whole-meeting file is kept at 16 kHz
    EXPECT_EQ(mp3.channels, 1);
    EXPECT_NEAR(audio_test::DecodedSeconds(out.mp3), total, 0.020);
    for (const QString& name : QDir(folder_).entryList(QDir::Files)) {
      EXPECT_FALSE(name.endsWith(".part")) << name.toStdString();
    }
  }

  QTemporaryDir dir_;
  QString folder_;
};

TEST_F(MeetingRecorderTest, RecordsSlicesMp3AndMarkClipWithBothSourcesInTime) {
  REQUIRE_SERVER();
  Rureva::AiRecorder recorder;
  RecorderOutputs out;
  out.Watch(recorder);
  const size_t slice = 48000 * 2;
  recorder.SetSliceLength(slice);
  QString id = "meeting-1";
  ASSERT_TRUE(recorder.StartRecording(id, folder_));
  EXPECT_EQ(recorder.GetState(), Rureva::AiRecorder::Recording);
  EXPECT_FALSE(recorder.StartRecording(id, folder_));
  {
    // The system audio plays 440 Hz from 1.0 s to 2.0 s, the microphone
    // hears 1000 Hz from 3.0 s to 4.0 s.
    SchedulePlayer player({"spk", "micfeed"}, 5.5, [](size_t sink, double t) {
      return sink == 0 ? ToneAt(440, t, 1.0, 2.0) : ToneAt(1000, t, 3.0, 4.0);
    });
    ASSERT_TRUE(WaitFor([&] { return player.done(); }));
  }
  // Paused, nothing more is recorded; the mark clip holds what was.
  ASSERT_TRUE(recorder.PauseRecording());
  EXPECT_FALSE(recorder.PauseRecording());
  uint64_t last = 0;
  ASSERT_TRUE(WaitFor([&] {
    const uint64_t now = recorder.GetRecordedDurationMs();
    const bool stable = now == last && now > 0;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return stable;
  }));
  const QString clip = dir_.path() + "/mark.opus";
  EXPECT_FALSE(recorder.WriteMarkOpusFromRingBuffer("another-meeting", clip));
  ASSERT_TRUE(recorder.WriteMarkOpusFromRingBuffer(id, clip));
  const audio_test::Probe p = audio_test::ProbeFile(clip);
  EXPECT_EQ(p.codec, "opus");
  EXPECT_EQ(p.sample_rate, 48000);
  EXPECT_EQ(p.channels, 1);
  EXPECT_NEAR(p.duration, double(recorder.GetRecordedDurationMs()) / 1000.0, 0.020);
  ASSERT_TRUE(recorder.ContinueRecording());
  ASSERT_TRUE(WaitFor([&] { return recorder.GetRecordedDurationMs() > last + 500; }));

  ASSERT_TRUE(recorder.StopRecording(true));
  EXPECT_EQ(recorder.GetState(), Rureva::AiRecorder::Idle);
  EXPECT_FALSE(recorder.StopRecording(true));
  EXPECT_EQ(out.flushes, 1);
  EXPECT_EQ(out.encoding_errors, 0);
  const uint64_t recorded = recorder.GetRecordedDurationMs();
  {
    std::lock_guard<std::mutex> lock(out.mutex);
    ASSERT_FALSE(out.slices.empty());
    // Every slice but the last is a regular one; the last is the final
    // remainder, unless the stop fell on a slice's end and left none.
    for (const auto& s : out.slices) {
      if (s.first != int(out.slices.size()) - 1) {
        EXPECT_TRUE(s.second) << s.first;
      }
    }
  }
  CheckSlicesAndMp3(out, recorded, slice);

  const auto in_mp3 = audio_test::ToneOnsets({out.mp3}, {440, 1000});
  const auto in_slices = audio_test::ToneOnsets(out.OrderedSlices(), {440, 1000});
  // The two sources reach the recorder through separate server streams
  // whose backlogs differ by up to a few hundred milliseconds on a loaded
  // machine; the files keep the order and spacing within that.
  for (const auto& onsets : {in_mp3, in_slices}) {
    ASSERT_GT(onsets.at(440), 0.5);
    ASSERT_GT(onsets.at(1000), 0.5);
    EXPECT_NEAR(onsets.at(1000) - onsets.at(440), 2.0, 0.75);
  }
  // Onsets are found on 10 ms windows: the two encodings may differ by two.
  EXPECT_NEAR(in_mp3.at(440), in_slices.at(440), 0.025);
  EXPECT_NEAR(in_mp3.at(1000), in_slices.at(1000), 0.025);
}

TEST_F(MeetingRecorderTest, AlignmentFollowsTheHandlersDelay) {
  REQUIRE_SERVER();
  Rureva::SetAlignHandlerFactory([](const Rureva::AlignHandlerConfig& config) {
    EXPECT_EQ(config.samplerate, 48000);
    EXPECT_EQ(config.max_ahead_delay, 50);
    return std::make_shared<DelayingAlignHandler>(48000 * 300 / 1000);
  });
  Rureva::AppSettings::Singleton()->setEnableResampledPcmDebug(true);
  Rureva::AiRecorder recorder;
  RecorderOutputs out;
  out.Watch(recorder);
  QString id = "meeting-2";
  ASSERT_TRUE(recorder.StartRecording(id, folder_));
  {
    SchedulePlayer player({"spk", "micfeed"}, 4.0, [](size_t sink, double t) {
      return sink == 0 ? ToneAt(440, t, 1.0, 1.5) : ToneAt(1000, t, 2.0, 2.5);
    });
    ASSERT_TRUE(WaitFor([&] { return player.done(); }));
  }
  ASSERT_TRUE(recorder.StopRecording(false));
  EXPECT_EQ(recorder.GetState(), Rureva::AiRecorder::Stopping);
  ASSERT_TRUE(WaitFor([&] { return out.flushes == 1; }));
  Rureva::AppSettings::Singleton()->setEnableResampledPcmDebug(false);
  {
    // Shorter than a slice, the recording ends in one final slice: number
    // 0, made without a disk-space check, before the flush completed.
    std::lock_guard<std::mutex> lock(out.mutex);
    EXPECT_EQ(out.slices, (std::vector<std::pair<int, bool>>{{0, false}}));
  }
  // What the recorder captured (its dumps before the handler) against what
  // it wrote: the microphone comes 300 ms later, the system audio on time,
  // whatever the capture's own timing was.
  const QString debug = folder_ + "_debug";
  const auto mic_in = audio_test::ToneOnsets({debug + "/mic_resampled_48000hz_mono.pcm"}, {1000});
  const auto spk_in = audio_test::ToneOnsets({debug + "/speaker_resampled_48000hz_mono.pcm"}, {440});
  const auto written = audio_test::ToneOnsets({out.mp3}, {440, 1000});
  const auto handled = audio_test::ToneOnsets({debug + "/algorithm_output_48000hz_mono.pcm"}, {440, 1000});
  ASSERT_GT(mic_in.at(1000), 0.5);
  ASSERT_GT(spk_in.at(440), 0.5);
  // Every slice the recorder wrote is in each dump, from the first on.
  const qint64 recorded_bytes = qint64(recorder.GetRecordedDurationMs()) * 48 * 4;
  for (const char* name : {"/speaker_resampled_48000hz_mono.pcm", "/mic_resampled_48000hz_mono.pcm",
                           "/algorithm_output_48000hz_mono.pcm"}) {
    EXPECT_NEAR(double(QFileInfo(debug + name).size()), double(recorded_bytes), 48 * 4) << name;
  }
  EXPECT_NEAR(written.at(1000) - mic_in.at(1000), 0.3, 0.012);
  EXPECT_NEAR(written.at(440) - spk_in.at(440), 0.0, 0.012);
  EXPECT_NEAR(handled.at(1000), written.at(1000), 0.012);
}

TEST_F(MeetingRecorderTest, DumpsSwitchedOffMidMeetingEndWithItsMeeting) {
  REQUIRE_SERVER();
  Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
  const QString first = folder_ + "_first", second = folder_ + "_second";
  ASSERT_TRUE(QDir().mkpath(first));
  ASSERT_TRUE(QDir().mkpath(second));
  // One recorder for both meetings, as the application keeps it.
  Rureva::AiRecorder recorder;
  RecorderOutputs out;
  out.Watch(recorder);
  auto record = [&](QString id, QString folder, bool switch_off) {
    settings->setEnableResampledPcmDebug(true);
    ASSERT_TRUE(recorder.StartRecording(id, folder));
    ASSERT_TRUE(WaitFor([&] { return recorder.GetRecordedDurationMs() >= 300; }));
    if (switch_off) settings->setEnableResampledPcmDebug(false);
    ASSERT_TRUE(recorder.StopRecording(true));
  };
  record("meeting-6", first, true);
  const qint64 first_size = QFileInfo(first + "_debug/algorithm_output_48000hz_mono.pcm").size();
  EXPECT_GT(first_size, 0);
  record("meeting-7", second, false);
  settings->setEnableResampledPcmDebug(false);
  EXPECT_EQ(out.flushes, 2);
  // The second meeting's slices are in its own dumps, none in the first's.
  for (const char* name : {"/speaker_resampled_48000hz_mono.pcm", "/mic_resampled_48000hz_mono.pcm",
                           "/algorithm_output_48000hz_mono.pcm"}) {
    EXPECT_GE(QFileInfo(second + "_debug" + name).size(), 300 * 48 * 4) << name;
  }
  EXPECT_EQ(QFileInfo(first + "_debug/algorithm_output_48000hz_mono.pcm").size(), first_size);
}

TEST_F(MeetingRecorderTest, FollowsMicrophonesAndRestartsTheSystemAudio) {
  REQUIRE_SERVER();
  crv::testing::LogCapture log;
  std::string mic2_sink, mic2, mic3_sink, mic3;
  ASSERT_TRUE(kRecorderEnv->server()->Pactl("load-module module-null-sink sink_name=feed2", &mic2_sink));
  ASSERT_TRUE(kRecorderEnv->server()->Pactl("load-module module-remap-source source_name=mic2 master=feed2.monitor", &mic2));
  ASSERT_TRUE(kRecorderEnv->server()->Pactl("load-module module-null-sink sink_name=feed3", &mic3_sink));
  ASSERT_TRUE(kRecorderEnv->server()->Pactl("load-module module-remap-source source_name=mic3 master=feed3.monitor", &mic3));
  auto services = std::make_shared<TestRecorderServices>();
  Rureva::AiRecorder::SetDefaultServices(services);
  Rureva::AiRecorder recorder;
  Rureva::AiRecorder::SetDefaultServices(nullptr);
  RecorderOutputs out;
  out.Watch(recorder);
  QString id = "meeting-3";
  ASSERT_TRUE(recorder.StartRecording(id, folder_));  // no microphone chosen: the default one
  {
    SchedulePlayer player({"spk", "micfeed", "feed2", "feed3"}, 9.0, [](size_t sink, double t) {
      static const double freq[] = {440, 1000, 700, 1500};
      return sink == 0 ? ToneAt(440, t, 6.5, 7.5) : ToneAt(freq[sink], t, 0.0, 9.0);
    });
    ASSERT_TRUE(WaitFor([&] { return player.played_ms() >= 1500; }));
    ASSERT_TRUE(kRecorderEnv->server()->Pactl("set-default-source mic2"));  // another microphone becomes the default
    ASSERT_TRUE(WaitFor([&] { return player.played_ms() >= 3000; }));
    services->Choose("mic3");  // the user chooses a microphone that appeared
    ASSERT_TRUE(WaitFor([&] { return player.played_ms() >= 4500; }));
    ASSERT_TRUE(kRecorderEnv->server()->Pactl("unload-module " + mic3));  // ... and it disappears
    const uint64_t at_removal = recorder.GetRecordedDurationMs();
    ASSERT_TRUE(WaitFor([&] { return player.played_ms() >= 5500; }));
    // The sound server ends the system-audio stream.
    std::string outputs, sources;
    ASSERT_TRUE(kRecorderEnv->server()->Pactl("list short sources", &sources));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sources, m, std::regex("(\\d+)\\tspk\\.monitor")));
    ASSERT_TRUE(kRecorderEnv->server()->Pactl("list short source-outputs", &outputs));
    std::smatch o;
    ASSERT_TRUE(std::regex_search(outputs, o, std::regex("(\\d+)\\t" + m[1].str() + "\\t\\d+\\tprotocol-native")))
        << outputs;
    ASSERT_TRUE(kRecorderEnv->server()->Pacmd("kill-source-output " + o[1].str()));
    ASSERT_TRUE(WaitFor([&] { return log.Contains("Speaker capture auto-restart succeeded (attempt 1)"); }));
    ASSERT_TRUE(WaitFor([&] { return player.done(); }));
    // 4.5 s are still played after the removal; a loaded machine drops
    // some of what its processing thread cannot keep up with.
    EXPECT_GT(recorder.GetRecordedDurationMs(), at_removal + 2000);
  }
  // A new default output restarts the capture.
  ASSERT_TRUE(kRecorderEnv->server()->Pactl("set-default-sink feed2"));
  EXPECT_TRUE(WaitFor([&] { return log.Contains("System speaker device changed during recording"); }));
  ASSERT_TRUE(recorder.StopRecording(true));
  EXPECT_EQ(out.capture_errors, 0);
  ASSERT_TRUE(kRecorderEnv->server()->Pactl("set-default-sink spk"));
  ASSERT_TRUE(kRecorderEnv->server()->Pactl("set-default-source testmic"));
  for (const std::string& module : {mic2, mic3_sink, mic2_sink}) kRecorderEnv->server()->Pactl("unload-module " + module);

  // The sound server's start-up backlog, the audio dropped by each restart
  // and a loaded machine's lag move the times by up to a second each, so the
  // 1.5 s between the changes can shrink to a few tenths; the order of what
  // was heard does not change.
  const auto onsets = audio_test::ToneOnsets({out.mp3}, {1000, 700, 1500, 440});
  ASSERT_GE(onsets.at(1000), 0.0);
  EXPECT_GT(onsets.at(700), onsets.at(1000) + 0.2);   // the new default microphone
  EXPECT_GT(onsets.at(1500), onsets.at(700) + 0.2);   // then the chosen one
  EXPECT_GT(onsets.at(440), onsets.at(1500) + 0.5);   // the system audio after its restart
}

// Device notices restart the capture only while a recording runs, and a
// microphone notice only when the chosen microphone is another one; a
// choice lacking its name or its id is no choice.
TEST_F(MeetingRecorderTest, DeviceNoticesRestartOnlyWhatChanged) {
  REQUIRE_SERVER();
  auto services = std::make_shared<TestRecorderServices>();
  Rureva::AiRecorder::SetDefaultServices(services);
  Rureva::AiRecorder recorder;
  Rureva::AiRecorder::SetDefaultServices(nullptr);
  {
    crv::testing::LogCapture log;
    emit Rureva::SpeakerAudioCapture::Instance()->deviceChanged();
    services->Choose("testmic");
    EXPECT_FALSE(log.Contains("Restarting audio capture")) << log.Text();
  }
  for (const auto& [name, unique_id] : {std::pair<QString, QString>{"testmic", ""}, {"", "testmic"}}) {
    SCOPED_TRACE(name.toStdString() + "/" + unique_id.toStdString());
    crv::testing::LogCapture log;
    services->Set(name, unique_id);
    QString id = "meeting-5";
    ASSERT_TRUE(recorder.StartRecording(id, folder_));
    EXPECT_TRUE(log.Contains("No mic device selected, using default (system mic)")) << log.Text();
    EXPECT_FALSE(log.Contains("Could not find matching mic device")) << log.Text();
    services->Set(name, unique_id);
    EXPECT_TRUE(log.Contains("Mic device index changed but device name/ID unchanged, skipping reinitialization"));
    EXPECT_FALSE(log.Contains("Restarting audio capture")) << log.Text();
    ASSERT_TRUE(recorder.StopRecording(true));
    EXPECT_TRUE(log.Contains("Audio alignment processor stopped!"));
  }
}

TEST_F(MeetingRecorderTest, FolderRemovedMidMeetingIsReported) {
  REQUIRE_SERVER();
  Rureva::AiRecorder recorder;
  RecorderOutputs out;
  out.Watch(recorder);
  recorder.SetSliceLength(48000);
  QString id = "meeting-4";
  ASSERT_TRUE(recorder.StartRecording(id, folder_));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(out.mutex);
    return !out.slices.empty();
  }));
  ASSERT_TRUE(QDir(folder_).removeRecursively());
  const uint64_t at_removal = recorder.GetRecordedDurationMs();
  ASSERT_TRUE(WaitFor([&] { return recorder.GetRecordedDurationMs() > at_removal + 1500; }));
  ASSERT_TRUE(recorder.StopRecording(true));
  EXPECT_EQ(recorder.GetState(), Rureva::AiRecorder::Idle);
  EXPECT_EQ(out.flushes, 1);
  EXPECT_GE(out.encoding_errors, 2);  // the slices after the removal and the meeting's MP3
  std::lock_guard<std::mutex> lock(out.mutex);
  EXPECT_EQ(out.slices.size(), 1u);
}

}  // namespace

#include "meeting_recorder_test.moc"

// The alignment delay the recorder gives its handler is the setting when it
// is 11 or more, else 10, in both directions.
TEST_F(MeetingRecorderTest, TheAlignmentDelayIsTheSettingFromElevenOn) {
  REQUIRE_SERVER();
  const struct {
    int setting, delay;
  } cases[] = {{-3, 10}, {0, 10}, {10, 10}, {11, 11}, {12, 12}, {50, 50}, {400, 400}};
  const int kept = Rureva::AppSettings::Singleton()->audioAlignDelay();
  for (const auto& c : cases) {
    Rureva::AppSettings::Singleton()->setAudioAlignDelay(c.setting);
    int ahead = -1, behind = -1, cache = -1, rate = -1;
    Rureva::SetAlignHandlerFactory([&](const Rureva::AlignHandlerConfig& config) {
      ahead = config.max_ahead_delay;
      behind = config.max_behind_delay;
      cache = config.cache;
      rate = config.samplerate;
      return std::make_shared<Rureva::AveragingAlignHandler>(config);
    });
    Rureva::AiRecorder recorder;
    QString id = "meeting-delay";
    ASSERT_TRUE(recorder.StartRecording(id, folder_)) << c.setting;
    EXPECT_EQ(ahead, c.delay) << c.setting;
    EXPECT_EQ(behind, c.delay) << c.setting;
    EXPECT_EQ(cache, 1024);
    EXPECT_EQ(rate, 48000);
    ASSERT_TRUE(recorder.CancelRecording());
    EXPECT_EQ(recorder.GetState(), Rureva::AiRecorder::Idle);
  }
  Rureva::AppSettings::Singleton()->setAudioAlignDelay(kept);
}

// A microphone of eight channels is mixed down to mono; one of nine has no
// standard channel layout, and the recording does not start.
TEST_F(MeetingRecorderTest, AMicrophoneOfNineChannelsDoesNotStartTheRecording) {
  REQUIRE_SERVER();
  auto services = std::make_shared<TestRecorderServices>();
  for (int channels : {8, 9}) {
    SCOPED_TRACE(channels);
    const std::string n = std::to_string(channels);
    std::string sink, source;
    ASSERT_TRUE(kRecorderEnv->server()->Pactl("load-module module-null-sink sink_name=feedc" + n + " channels=" + n, &sink));
    ASSERT_TRUE(kRecorderEnv->server()->Pactl("load-module module-remap-source source_name=micc" + n + " master=feedc" +
                                                  n + ".monitor channels=" + n,
                                              &source));
    services->Choose(QString::fromStdString("micc" + n));
    crv::testing::LogCapture log;
    Rureva::AiRecorder::SetDefaultServices(services);
    {
      Rureva::AiRecorder recorder;
      QString id = "meeting-channels";
      const bool started = recorder.StartRecording(id, folder_);
      EXPECT_TRUE(log.Contains("Hz, CH=" + n + ", bytes_per_frame=" + std::to_string(4 * channels))) << log.Text();
      if (channels == 8) {
        EXPECT_TRUE(started);
        EXPECT_TRUE(log.Contains("Microphone resampler initialized: 44100Hz/8ch -> 48000Hz/1ch")) << log.Text();
        EXPECT_TRUE(recorder.CancelRecording());
      } else {
        EXPECT_FALSE(started);
        EXPECT_TRUE(log.ContainsError("Unsupported Microphone channel count: 9")) << log.Text();
        EXPECT_TRUE(log.ContainsError("Failed to initialize microphone resampler")) << log.Text();
        EXPECT_EQ(recorder.GetState(), Rureva::AiRecorder::Idle);
        // The capture it had started is stopped again.
        EXPECT_FALSE(Rureva::SpeakerAudioCapture::Instance()->IsCapturing());
      }
    }
    Rureva::AiRecorder::SetDefaultServices(nullptr);
    kRecorderEnv->server()->Pactl("unload-module " + source);
    kRecorderEnv->server()->Pactl("unload-module " + sink);
  }
}

// Each channel of an eight-channel microphone carries its own tone. The
// recording reads the channels in the default eight-channel order (front
// left, front right, centre, low frequency, back left and right, side left
// and right) and mixes them down to mono: the file holds every tone at the
// level ffmpeg's own down-mix of the same eight channels gives it, and the
// low-frequency channel not at all.
TEST_F(MeetingRecorderTest, EveryChannelOfAnEightChannelMicrophoneReachesTheMixAtItsOwnLevel) {
  REQUIRE_SERVER();
  static const int kTones[8] = {300, 500, 700, 900, 1100, 1300, 1700, 2300};
  std::string sink, source;
  ASSERT_TRUE(kRecorderEnv->server()->Pactl("load-module module-null-sink sink_name=tones8 channels=8 rate=44100", &sink));
  ASSERT_TRUE(kRecorderEnv->server()->Pactl(
      "load-module module-remap-source source_name=mictones8 master=tones8.monitor channels=8", &source));
  auto services = std::make_shared<TestRecorderServices>();
  services->Choose("mictones8");
  Rureva::AiRecorder::SetDefaultServices(services);
  RecorderOutputs out;
  {
    Rureva::AiRecorder recorder;
    out.Watch(recorder);
    QString id = "meeting-eight-tones";
    ASSERT_TRUE(recorder.StartRecording(id, folder_));
    {
      SchedulePlayer player({"tones8"}, 3.6, 44100, 8,
                            [](size_t, int channel, double t) { return ToneAt(kTones[channel], t, 0.3, 3.3, 0.1f); });
      ASSERT_TRUE(WaitFor([&] { return player.done(); }));
    }
    ASSERT_TRUE(recorder.StopRecording(true));
  }
  Rureva::AiRecorder::SetDefaultServices(nullptr);
  kRecorderEnv->server()->Pactl("unload-module " + source);
  kRecorderEnv->server()->Pactl("unload-module " + sink);
  ASSERT_FALSE(out.mp3.isEmpty());

  // numpy measures each tone's amplitude in the steady middle of the
  // recording and in ffmpeg's mono down-mix of the played channels: the
  // median over 200 ms windows, so that a block the capture filled with
  // silence on a loaded machine does not count.
  std::string tones;
  for (int f : kTones) tones += std::to_string(f) + ",";
  const std::string script =
      "import subprocess, numpy as np\n"
      "fr=[" + tones + "]\n"
      "def level(x, rate):\n"
      "  w=int(0.05*rate); r=np.array([np.sqrt(np.mean(x[i:i+w]**2)) for i in range(0,len(x)-w,w)])\n"
      "  on=np.nonzero(r>=0.5*r.max())[0]\n"
      "  seg=x[on[0]*w+int(0.3*rate):(on[-1]+1)*w-int(0.3*rate)]\n"
      "  if len(seg)<int(0.8*rate): return None\n"
      "  m=int(0.2*rate); h=np.hanning(m); n=np.arange(m)/rate\n"
      "  a=np.array([[2*abs(np.dot(seg[i:i+m]*h,np.exp(-2j*np.pi*f*n)))/h.sum() for f in fr]"
      " for i in range(0,len(seg)-m+1,m//2)])\n"
      "  return list(np.median(a,axis=0))\n"
      "t=np.arange(int(2*44100))/44100.0\n"
      "played=np.stack([0.1*np.sin(2*np.pi*f*t) for f in fr],axis=1).astype(np.float32)\n"
      "mix=np.frombuffer(subprocess.run(['ffmpeg','-v','error','-f','f32le','-ar','44100','-ac','8','-ch_layout','7.1',"
      "'-i','-','-ac','1','-ar','16000','-f','f32le','-'],input=played.tobytes(),capture_output=True).stdout,np.float32)\n"
      "got=np.frombuffer(subprocess.run(['ffmpeg','-v','error','-i','" + out.mp3.toStdString() + "','-ac','1','-ar',"
      "'16000','-f','f32le','-'],capture_output=True).stdout,np.float32)\n"
      "e=level(mix,16000); g=level(got,16000)\n"
      "if e is None or g is None: print('short'); raise SystemExit\n"
      "print('peak', max(g))\n"
      "for f,a,b in zip(fr,e,g): print(f, a/max(e), b/max(g))\n";
  const std::string result = audio_test::RunCommand("/usr/bin/python3 -c \"$(cat <<'PYEOF'\n" + script + "PYEOF\n)\"");
  std::istringstream lines(result);
  std::string word;
  double peak = 0;
  ASSERT_TRUE(lines >> word >> peak && word == "peak") << result;
  // The loudest tone, the centre channel's, is well above the codec's noise.
  EXPECT_GT(peak, 0.01) << result;
  std::map<int, std::pair<double, double>> levels;
  int f;
  double expected, got;
  while (lines >> f >> expected >> got) levels[f] = {expected, got};
  ASSERT_EQ(levels.size(), 8u) << result;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("channel " + std::to_string(i + 1) + ", " + std::to_string(kTones[i]) + " Hz");
    EXPECT_NEAR(levels[kTones[i]].second, levels[kTones[i]].first, 0.05) << result;
  }
  // ffmpeg's own rule for this layout: the centre at full level, the low
  // frequencies left out.
  EXPECT_NEAR(levels[700].first, 1.0, 1e-3) << result;
  EXPECT_LT(levels[900].first, 0.01) << result;
}

// A handler that cannot be made, or one whose Init fails, stops the start:
// the recorder stays idle and says so with the code.
TEST_F(MeetingRecorderTest, AnAlignmentHandlerThatDoesNotStartStopsTheStart) {
  REQUIRE_SERVER();
  class FailingInit : public Rureva::AlignHandler {
   public:
    int Init() override { return 1102; }
    int Process(const Rureva::AlignAudioView&, const Rureva::AlignAudioView&, Rureva::AlignAudioView&) override {
      return 0;
    }
  };
  const struct {
    bool made;
    const char* error;
  } cases[] = {{false, "Failed to initialize audio alignment: -1"}, {true, "Failed to initialize audio alignment: 1102"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Rureva::SetAlignHandlerFactory([&](const Rureva::AlignHandlerConfig&) -> std::shared_ptr<Rureva::AlignHandler> {
      if (!c.made) return nullptr;
      return std::make_shared<FailingInit>();
    });
    crv::testing::LogCapture log;
    Rureva::AiRecorder recorder;
    QString id = "meeting-nohandler";
    EXPECT_FALSE(recorder.StartRecording(id, folder_));
    EXPECT_EQ(recorder.GetState(), Rureva::AiRecorder::Idle);
    EXPECT_TRUE(log.ContainsError(c.error)) << log.Text();
    EXPECT_FALSE(log.Contains("Audio capture started!"));
  }
}

// System audio heard on one side only is recorded: the system audio is
// mixed down from both channels, not taken from the first.
TEST_F(MeetingRecorderTest, SystemAudioOnTheRightChannelOnlyIsRecorded) {
  REQUIRE_SERVER();
  Rureva::AiRecorder recorder;
  RecorderOutputs out;
  out.Watch(recorder);
  QString id = "meeting-right";
  ASSERT_TRUE(recorder.StartRecording(id, folder_));
  {
    std::thread player([] {
      PulsePlayer spk("spk", 48000, 2);
      std::vector<float> chunk(960);
      for (int64_t n = 0; n < 48000 * 3; n += 480) {
        for (int i = 0; i < 480; ++i) {
          chunk[2 * i] = 0.0f;
          chunk[2 * i + 1] = ToneAt(440, double(n + i) / 48000.0, 1.0, 2.0);
        }
        spk.Write(chunk);
      }
      spk.Drain();
    });
    player.join();
  }
  ASSERT_TRUE(recorder.StopRecording(false));
  ASSERT_TRUE(WaitFor([&] { return out.flushes == 1; }));
  const auto onsets = audio_test::ToneOnsets({out.mp3}, {440});
  EXPECT_GT(onsets.at(440), 0.5);
}
