// Encoding cost of one minute of meeting audio (the time of one iteration),
// and the latency from the
// system audio's output to the recorder's file writer.
//
//   bench_audio_encode --benchmark_filter=Encode   (no sound server needed)
//   bench_audio_encode --benchmark_filter=Latency  (starts a private PulseAudio daemon)

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "airecording/audio/ai_reorder.h"
#include "airecording/audio/align_handler_seam.h"
#include "airecording/audio/audio_encoder_ffmpeg.h"
#include "pulse_test_server.h"

namespace {

std::vector<float> MinuteOfSpeechLikeAudio() {
  std::vector<float> x(48000 * 60);
  uint32_t seed = 1;
  for (size_t i = 0; i < x.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * double(i) / 48000.0);
    x[i] = float(envelope * (0.3 * std::sin(2 * M_PI * 220.0 * double(i) / 48000.0) +
                             0.05 * (double(seed >> 8) / double(1u << 24) - 0.5)));
  }
  return x;
}

void EncodeMinute(benchmark::State& state, Rureva::AudioEncoderFFmpeg::Format format, const char* name) {
  const std::vector<float> pcm = MinuteOfSpeechLikeAudio();
  QTemporaryDir dir;
  const QString path = dir.path() + "/" + name;
  for (auto _ : state) {
    Rureva::AudioEncoderFFmpeg encoder;
    encoder.StartEncoding(path, format, 16000, 1, 48000, 1);
    // The recorder hands over 480 samples per 10 ms task (MP3) or 1024 per
    // write (slices and mark clips).
    const size_t chunk = format == Rureva::AudioEncoderFFmpeg::Mp3 ? 480 : 1024;
    for (size_t i = 0; i < pcm.size(); i += chunk) encoder.WriteAudioData(pcm.data() + i, std::min(chunk, pcm.size() - i));
    encoder.StopEncoding();
  }
}

void BM_EncodeMp3Minute(benchmark::State& state) { EncodeMinute(state, Rureva::AudioEncoderFFmpeg::Mp3, "m.mp3"); }
void BM_EncodeOpusMinute(benchmark::State& state) { EncodeMinute(state, Rureva::AudioEncoderFFmpeg::Opus, "s.opus"); }
BENCHMARK(BM_EncodeMp3Minute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOpusMinute)->Unit(benchmark::kMillisecond);

// The recorder's own per-task work for one minute: two streams mixed.
void BM_MixMinute(benchmark::State& state) {
  std::vector<float> a(480, 0.25f), b(480, -0.125f), mixed;
  std::deque<float> left_a, left_b;
  for (auto _ : state) {
    for (int task = 0; task < 6000; ++task) {
      std::vector<float> x = a, y = b;
      Rureva::AiRecorder::EnsureFixedFrameCount(x, 480, left_a, "speaker");
      Rureva::AiRecorder::EnsureFixedFrameCount(y, 480, left_b, "microphone");
      Rureva::AiRecorder::MixAudio(x, 480, y, 480, mixed);
      benchmark::DoNotOptimize(mixed.data());
    }
  }
}
BENCHMARK(BM_MixMinute)->Unit(benchmark::kMillisecond);

// Notes when the system audio first carries a loud block.
class OnsetWatch : public Rureva::AlignHandler {
 public:
  explicit OnsetWatch(std::atomic<int64_t>* seen) : seen_(seen) {}
  int Init() override { return 0; }
  int Process(const Rureva::AlignAudioView& mic, const Rureva::AlignAudioView& speaker,
              Rureva::AlignAudioView& out) override {
    const size_t n = size_t(speaker.size / 4);
    out_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      if (std::fabs(speaker.data[i]) > 0.2f && *seen_ == 0) {
        *seen_ = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
      }
      out_[i] = 0.5f * speaker.data[i] + 0.5f * mic.data[i];
    }
    out.data = out_.data();
    out.size = int32_t(n * 4);
    return 0;
  }

 private:
  std::atomic<int64_t>* seen_;
  std::vector<float> out_;
};

// Wall time from handing a burst to the sound server until the recorder's
// processing thread, which writes the file, sees it.
void BM_CaptureToFileLatency(benchmark::State& state) {
  int argc = 1;
  char name[] = "bench_audio_encode";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  coreaudio::testing::PulseTestServer server;
  std::string why;
  if (!server.Start(&why)) {
    state.SkipWithError(("no PulseAudio daemon: " + why).c_str());
    return;
  }
  std::atomic<int64_t> seen{0};
  Rureva::SetAlignHandlerFactory([&seen](const Rureva::AlignHandlerConfig&) { return std::make_shared<OnsetWatch>(&seen); });
  QTemporaryDir dir;
  QString folder = dir.path() + "/m";
  QDir().mkpath(folder);
  QString id = "bench";
  Rureva::AiRecorder recorder;
  if (!recorder.StartRecording(id, folder)) {
    state.SkipWithError("the recorder did not start");
    return;
  }
  coreaudio::testing::PulsePlayer player("spk", 48000, 2);
  std::vector<float> quiet(960, 0.0f), loud(960, 0.8f);
  double total_ms = 0;
  int rounds = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) player.Write(quiet);  // one second of silence settles the stream
    seen = 0;
    const int64_t sent = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    for (int i = 0; i < 10; ++i) player.Write(loud);
    for (int i = 0; i < 100 && seen == 0; ++i) player.Write(quiet);
    while (seen == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double ms = double(seen - sent) / 1000.0;
    state.SetIterationTime(ms / 1000.0);
    total_ms += ms;
    ++rounds;
  }
  recorder.StopRecording(true);
  Rureva::SetAlignHandlerFactory(nullptr);
  state.counters["latency_ms"] = rounds ? total_ms / rounds : 0;
}
BENCHMARK(BM_CaptureToFileLatency)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
