// The meeting recorder with the signal-processing library's alignment
// handler, which every recording gets unless a test installs another one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "airecording/audio/ai_reorder.h"
#include "airecording/audio/align_handler_seam.h"
#include "airecording/audio/dsp_align_handler.h"
#include "audio_probe.h"
#include "llog/log_capture.h"
#include "settings/app_settings.h"
#include "pulse_home_environment.h"
#include "pulse_test_server.h"
#include "utilities/test/test_env.h"

namespace {

using coreaudio::testing::PulsePlayer;

PulseHomeEnvironment* const kDspRecorderEnv = PulseHomeEnvironment::Add("recorder_alignment_test");

template <typename Pred>
bool DspWaitFor(Pred pred, int seconds = 60) {
  return PumpEventsUntil(pred, seconds);
}

// Plays a 440 Hz tone as the system audio from 1.0 to 2.0 s and a 1000 Hz
// tone into the microphone from 3.0 to 4.0 s, 10 ms at a time.
class TonePlayer {
 public:
  explicit TonePlayer(double seconds)
      : thread_([this, seconds] {
          PulsePlayer spk("spk", 48000, 2), mic("micfeed", 48000, 2);
          const int64_t total = int64_t(seconds * 48000);
          std::vector<float> a(960), b(960);
          for (int64_t n = 0; n < total && !stop_; n += 480) {
            for (int i = 0; i < 480; ++i) {
              const double t = double(n + i) / 48000.0;
              const float x = t >= 1.0 && t < 2.0 ? 0.5f * float(std::sin(2 * M_PI * 440 * t)) : 0.0f;
              const float y = t >= 3.0 && t < 4.0 ? 0.5f * float(std::sin(2 * M_PI * 1000 * t)) : 0.0f;
              a[2 * i] = a[2 * i + 1] = x;
              b[2 * i] = b[2 * i + 1] = y;
            }
            spk.Write(a);
            mic.Write(b);
          }
          spk.Drain();
          mic.Drain();
          done_ = true;
        }) {}
  ~TonePlayer() {
    stop_ = true;
    thread_.join();
  }
  bool done() const { return done_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class RecorderAlignmentTest : public ::testing::Test {
 protected:
  void TearDown() override { Rureva::SetAlignHandlerFactory(nullptr); }
  QTemporaryDir dir_;
};

TEST_F(RecorderAlignmentTest, RecordingsGetTheProcessingLibrarysHandler) {
  Rureva::AlignHandlerConfig config;
  config.cache = 480;
  auto handler = Rureva::CreateAlignHandler(config);
  ASSERT_NE(dynamic_cast<Rureva::DspAlignHandler*>(handler.get()), nullptr);
  ASSERT_EQ(handler->Init(), 0);
  std::vector<float> mic(480, 0.5f), spk(480, 0.5f);
  Rureva::AlignAudioView m{mic.data(), 480 * 4, 1, 0, 48000}, s{spk.data(), 480 * 4, 1, 0, 48000}, out;
  ASSERT_EQ(handler->Process(m, s, out), 0);
  EXPECT_EQ(out.size, 480 * 4);
  Rureva::AlignAudioView bad{mic.data(), 480 * 4, 1, 0, 44100};
  EXPECT_EQ(handler->Process(bad, s, out), 430);  // the recorder then mixes itself
}

// A meeting recorded with the handler every recording gets: the handler
// processes every frame (the recorder never falls back to its own mixing)
// and the whole-meeting file is written. Judged against the recorder's own
// dumps of what it captured (so the sound server's timing does not count):
// the microphone leaves the handler exactly its fixed delay late (49 blocks
// of 192 samples in its delay line, 96 samples of alignment framing, 480 +
// 512 in the chain), the system audio by that plus at most the alignment
// range.
TEST_F(RecorderAlignmentTest, RecordsThroughTheProcessingLibrarysHandler) {
  if (!kDspRecorderEnv->server()) GTEST_FAIL() << "no private PulseAudio daemon: " << kDspRecorderEnv->why();
  crv::testing::LogCapture log;
  Rureva::AppSettings::Singleton()->setEnableResampledPcmDebug(true);
  Rureva::AiRecorder recorder;
  std::mutex mutex;
  QString mp3;
  int flushes = 0;
  QObject::connect(&recorder, &Rureva::AiRecorder::mp3FileReady,
                   [&](const QString&, const QString&, const QString& p) {
                     std::lock_guard<std::mutex> lock(mutex);
                     mp3 = p;
                   });
  QObject::connect(&recorder, &Rureva::AiRecorder::allMettingFileFlushComplete, [&](const QString&) {
    std::lock_guard<std::mutex> lock(mutex);
    ++flushes;
  });
  QString id = "dsp-meeting";
  const QString folder_path = dir_.path() + "/meeting";
  ASSERT_TRUE(QDir().mkpath(folder_path));
  QString folder = folder_path;
  ASSERT_TRUE(recorder.StartRecording(id, folder));
  {
    TonePlayer player(5.5);
    ASSERT_TRUE(DspWaitFor([&] { return player.done(); }));
  }
  ASSERT_TRUE(recorder.StopRecording(true));
  ASSERT_TRUE(DspWaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return flushes == 1 && !mp3.isEmpty();
  }));
  Rureva::AppSettings::Singleton()->setEnableResampledPcmDebug(false);
  EXPECT_TRUE(log.Contains("AspAlignHandler Init. cache:480"));
  EXPECT_FALSE(log.Contains("falling back to MixAudio"));
  const QString debug = folder_path + "_debug";
  const auto mic_in = audio_test::ToneOnsets({debug + "/mic_resampled_48000hz_mono.pcm"}, {1000});
  const auto spk_in = audio_test::ToneOnsets({debug + "/speaker_resampled_48000hz_mono.pcm"}, {440});
  const auto handled = audio_test::ToneOnsets({debug + "/algorithm_output_48000hz_mono.pcm"}, {440, 1000});
  const auto written = audio_test::ToneOnsets({mp3}, {440, 1000});
  ASSERT_GT(mic_in.at(1000), 0.5);
  ASSERT_GT(spk_in.at(440), 0.5);
  const double fixed = (49.0 * 192 + 96 + 480 + 512) / 48000.0;
  EXPECT_NEAR(handled.at(1000) - mic_in.at(1000), fixed, 0.012);
  EXPECT_GE(handled.at(440) - spk_in.at(440), fixed - 49 * 0.004 - 0.012);
  EXPECT_LE(handled.at(440) - spk_in.at(440), fixed + 49 * 0.004 + 0.012);
  EXPECT_NEAR(written.at(1000), handled.at(1000), 0.012);
}

}  // namespace
