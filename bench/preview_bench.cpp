// Capture to preview frame, and movie encoding beside the ffmpeg command line.
//
//   bench_preview --benchmark_filter=Capture   (about 5 s of preview)
//   bench_preview --benchmark_filter=Record    (encodes 150 frames twice)

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <time.h>
#include <vector>

#include "avfoundation/capture.h"
#include "avfoundation/movie_writer.h"
#include "corevideo/corevideo.h"
#include "libyuv/convert_from_argb.h"
#include "preview_record_session/mac/mac_camera_previewer.h"
#include "sim_video.h"

namespace {

// Measures how late and how completely simulated camera frames reach the preview handler, and how
// fast 150 rendered NV12 frames are encoded in process and by an ffmpeg process. The capture run
// collects a latency and a sequence number per frame in the handler, then turns them into counters
// once capture has stopped. Both encoding runs get their frames from SceneFrames before the timed
// loop and own them until they call Release, so rendering does not count in their fps.
int64_t BenchMonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

QCoreApplication* BenchApp() {
  // QCoreApplication keeps references to argc and argv for its whole life, so they are static like
  // the application itself, which is created once and not deleted.
  static int argc = 1;
  static char name[] = "bench_preview";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

// The camera streams MJPEG 1920x1080 at 30 fps; the previewer decodes each
// frame to NV12 and copies it into a QVideoFrame. Latency runs from the
// frame's capture time to the moment the preview frame is announced.
void BM_CapturePreview1080p30(benchmark::State& state) {
  BenchApp();
  auto kernel = std::make_shared<simvideo::SimVideoKernel>();
  const int camera = kernel->AddCamera(simvideo::CameraNodeConfig());
  for (auto _ : state) {
    Rureva::MacCameraPreviewer previewer(nullptr, kernel);
    std::mutex m;
    std::vector<int64_t> latencies;
    std::atomic<uint64_t> first_sequence{UINT64_MAX}, last_sequence{0};
    previewer.SetRawVideoSampleHandler([&](const std::shared_ptr<avf::VideoSample>& s) {
      // The clock is read before the lock is taken, so waiting for the mutex does not count as
      // latency.
      const int64_t now = BenchMonotonicUs();
      std::lock_guard<std::mutex> lock(m);
      latencies.push_back(now - s->pts_us());
      if (first_sequence == UINT64_MAX) first_sequence = s->sequence();
      last_sequence = s->sequence();
    });
    Rureva::PreviewerParam p;
    p.device_id = "0x12000003564fef8";
    const uint64_t missed_before = kernel->MissedFrames(camera);
    previewer.startCapture(p);
    const auto start = std::chrono::steady_clock::now();
    // qWait keeps the Qt event loop running for the five seconds, so queued events are still
    // delivered; a plain sleep would hold them back.
    QTest::qWait(5000);
    previewer.stopCapture();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard<std::mutex> lock(m);
    std::sort(latencies.begin(), latencies.end());
    const double delivered = double(latencies.size());
    const double expected = double(last_sequence - first_sequence + 1);
    state.counters["delivered"] = delivered;
    state.counters["delivered_fps"] = delivered / seconds;
    // Adds the gaps in the delivered sequence to the frames the kernel missed during this run.
    // With sequences 10 to 159, 147 deliveries and 2 misses: 150 - 147 + 2 = 5.
    state.counters["dropped"] = expected - delivered + double(kernel->MissedFrames(camera) - missed_before);
    state.counters["latency_ms_mean"] =
        latencies.empty() ? 0 : double(std::accumulate(latencies.begin(), latencies.end(), int64_t(0))) /
                                    delivered / 1000.0;
    // Needs the sorted vector. For 150 latencies the index is 142.5 cut to 142; the factor below 1
    // keeps it inside the vector.
    state.counters["latency_ms_p95"] = latencies.empty() ? 0 : latencies[size_t(delivered * 0.95)] / 1000.0;
  }
}
BENCHMARK(BM_CapturePreview1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr int kBenchFrames = 150;

// NV12 frames of the scene, as the capture layer hands them on.
std::vector<corevideo::PixelBuffer*> SceneFrames(int count) {
  std::vector<corevideo::PixelBuffer*> out;
  std::vector<uint8_t> bgra(1920 * 1080 * 4);
  for (int i = 0; i < count; ++i) {
    simvideo::Pose pose;
    // The pan grows from 0 to 29.8 degrees over 150 frames, so the encoders get a moving picture.
    pose.pan_deg = i * 0.2;
    simvideo::RenderScene(pose, 1920, 1080, uint32_t(i), bgra.data(), 1920 * 4);
    corevideo::PixelBuffer* b = nullptr;
    corevideo::PixelBuffer::Create(1920, 1080, corevideo::fmt::k420BiPlanarVideo, nullptr, &b);
    libyuv::ARGBToNV12(bgra.data(), 1920 * 4, static_cast<uint8_t*>(b->BaseAddressOfPlane(0)),
                       int(b->BytesPerRowOfPlane(0)), static_cast<uint8_t*>(b->BaseAddressOfPlane(1)),
                       int(b->BytesPerRowOfPlane(1)), 1920, 1080);
    out.push_back(b);
  }
  return out;
}

void BM_RecordMovieWriter1080p30(benchmark::State& state) {
  const auto frames = SceneFrames(kBenchFrames);
  QTemporaryDir dir;
  for (auto _ : state) {
    avf::MovieWriter writer;
    avf::MovieSettings s;
    s.path = (dir.path() + "/bench.mp4").toStdString();
    s.width = 1920;
    s.height = 1080;
    s.fps = 30;
    writer.Open(s);
    writer.StartSession(0);
    // Timestamps are in microseconds. Multiplying before dividing keeps the rounding from adding
    // up: frames 1, 2 and 3 get 33333, 66666 and 100000.
    for (int i = 0; i < kBenchFrames; ++i) writer.AppendVideo(frames[size_t(i)], int64_t(i) * 1000000 / 30);
    writer.Finish();
  }
  state.counters["fps"] = benchmark::Counter(double(kBenchFrames) * state.iterations(), benchmark::Counter::kIsRate);
  for (auto* f : frames) f->Release();
}
BENCHMARK(BM_RecordMovieWriter1080p30)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frames and encoder settings through the ffmpeg command line.
void BM_RecordFfmpegCommandLine1080p30(benchmark::State& state) {
  const auto frames = SceneFrames(kBenchFrames);
  QTemporaryDir dir;
  const QString raw = dir.path() + "/input.nv12";
  {
    FILE* f = std::fopen(raw.toLocal8Bit().constData(), "wb");
    for (auto* b : frames) {
      for (size_t p = 0; p < 2; ++p) {
        const auto* base = static_cast<const uint8_t*>(b->BaseAddressOfPlane(p));
        // Written row by row because rawvideo input has no padding, while the buffer's rows may be
        // longer than the picture. 1920 bytes fit both planes: the chroma plane holds 960
        // interleaved U and V pairs per row.
        for (size_t r = 0; r < b->HeightOfPlane(p); ++r) std::fwrite(base + r * b->BytesPerRowOfPlane(p), 1, 1920, f);
      }
    }
    std::fclose(f);
  }
  for (auto* f : frames) f->Release();
  // -y lets the second iteration overwrite the first one's ff.mp4. Preset, tune and crf come from
  // the movie writer's own constants, so the two encoders stay comparable when those change.
  const QStringList args = {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "nv12", "-s", "1920x1080", "-r", "30",
                            "-i", raw, "-c:v", "libx264", "-preset", avf::kMovieVideoPreset, "-tune",
                            avf::kMovieVideoTune, "-crf", QString::number(avf::kMovieVideoCrf), dir.path() + "/ff.mp4"};
  for (auto _ : state) {
    QProcess::execute("ffmpeg", args);
  }
  state.counters["fps"] = benchmark::Counter(double(kBenchFrames) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordFfmpegCommandLine1080p30)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
