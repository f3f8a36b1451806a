// A 3-minute stereo 44.1 kHz 16-bit track: reading it, mixing and bringing
// it to 22.05 kHz with the best filter, and its loudness and mel features;
// beside them the same steps by the reference reader and resampler (Python)
// and by sox's very-high-quality rate conversion, each timed once as a
// counter, so the ratios can be read off one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio_load.h"
#include "common.h"
#include "features/features.h"
#include "file.h"
#include "resample/resample.h"
#include "util/vxa_log.h"
#include "wav_process.h"

namespace {

// Owns the temporary folder, the WAV file in it and an in-memory mono mix. The mix comes from the
// float samples before they are written as 16-bit, so it does not depend on reading the file back.
struct MusicBenchTrack {
  std::string dir;
  std::string path;
  std::vector<float> mono;  // 44.1 kHz
  MusicBenchTrack() {
    vxa::g_log_level = 0;
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/music_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/track.wav";
    const size_t frames = 44100U * 180U;
    std::vector<float> x(frames * 2);
    // A fixed seed makes the noise, and so the track, the same in each run.
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.F, 0.05F);
    for (size_t i = 0; i < frames; ++i) {
      const float t = static_cast<float>(i) / 44100.F;
      // The envelope restarts at 1 every half second and decays quickly: 0.1 s after a beat it is
      // exp(-3), about 0.05. This gives the left channel distinct onsets, while the right channel
      // holds a steady tone.
      const float beat = std::exp(-std::fmod(t, 0.5F) * 30.F);
      x[2 * i] = 0.4F * std::sin(6.2831853F * 220.F * t) * beat + g(rng);
      x[2 * i + 1] = 0.3F * std::sin(6.2831853F * 330.F * t) + g(rng);
    }
    wave::File file;
    if (file.Open(path, wave::kOut) == wave::kNoError) {
      file.set_channel_number(2);
      file.set_sample_rate(44100);
      file.set_bits_per_sample(16);
      file.Write(x, true);
    }
    mono.resize(frames);
    // Averaging the channels gives 44,100 * 180 = 7,938,000 samples, the length the checks below
    // build on.
    for (size_t i = 0; i < frames; ++i) mono[i] = 0.5F * (x[2 * i] + x[2 * i + 1]);
  }
  ~MusicBenchTrack() {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
};

// The sum is kept in double because adding millions of small squares in float would lose
// precision. An empty vector gives 0, which fails the callers' 0.01 threshold just as silence
// does.
double MusicBenchRms(const std::vector<float>& x) {
  double sum = 0;
  for (const float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(sum / x.size());
}

// The track is built on first use and shared by the rows, and its destructor removes the folder at
// normal process exit. The first row to call this pays for the synthesis before its timed loop
// starts.
const MusicBenchTrack& Track() {
  static MusicBenchTrack track;
  return track;
}

void BM_ReadWave(benchmark::State& state) {
  const auto& t = Track();
  std::vector<float> s;
  for (auto _ : state) {
    int rate = 0;
    int channels = 0;
    vxa::wave::ReadWave(t.path, s, &rate, &channels);
    benchmark::DoNotOptimize(s.data());
  }
  // The whole track read: three minutes of two channels.
  if (s.size() < t.mono.size() * 2 || MusicBenchRms(s) < 0.01) state.SkipWithError("the track was not read");
}
BENCHMARK(BM_ReadWave)->Unit(benchmark::kMillisecond);

void BM_ProcessWavTo22050(benchmark::State& state) {
  const auto& t = Track();
  std::vector<float> s;
  for (auto _ : state) {
    vxa::nlp::ProcessWav(t.path, s, 22050, true);
    benchmark::DoNotOptimize(s.data());
  }
  // Half the samples of the mono track, with its sound in them.
  const double want = t.mono.size() / 2.0;
  // About 3,969,000 samples are expected, and one percent of slack, about 39,690, leaves room for
  // how the resampler treats the ends. The right channel's tone alone gives a mono level near 0.3
  // * 0.5 / 1.414 = 0.106, far above the 0.01 limit.
  if (std::fabs(static_cast<double>(s.size()) - want) > 0.01 * want || MusicBenchRms(s) < 0.01) {
    state.SkipWithError("the track was not read and resampled");
  }
}
BENCHMARK(BM_ProcessWavTo22050)->Unit(benchmark::kMillisecond);

void BM_ResampleBest44To22(benchmark::State& state) {
  const auto& t = Track();
  vxa::nlp::AudioAttr a;
  a.data_type = 0;
  a.channel = 1;
  a.sample_rate = 44100;
  // Sizes are in bytes, four per float sample: 7,938,000 samples make 31,752,000 bytes.
  a.data_bytes = static_cast<uint32_t>(t.mono.size() * 4);
  vxa::nlp::AudioObj in = vxa::nlp::AudioObjCreate(a);
  std::memcpy(in.data, t.mono.data(), a.data_bytes);
  vxa::nlp::AudioAttr o = a;
  o.sample_rate = 22050;
  // Half the rate needs half the bytes, 15,876,000, or 3,969,000 samples. Rate and size have to
  // change together.
  o.data_bytes = a.data_bytes / 2;
  vxa::nlp::AudioObj out = vxa::nlp::AudioObjCreate(o);
  for (auto _ : state) {
    vxa::nlp::LibrosaResample(in, out, vxa::nlp::kResampleBest);
    benchmark::DoNotOptimize(out.data);
  }
  std::vector<float> resampled(o.data_bytes / 4);
  // The result is copied out for the check before the audio objects are destroyed below.
  std::memcpy(resampled.data(), out.data, o.data_bytes);
  if (MusicBenchRms(resampled) < 0.01) {
    state.SkipWithError("nothing was resampled");
  }
  vxa::nlp::AudioObjDestroy(in);
  vxa::nlp::AudioObjDestroy(out);
}
BENCHMARK(BM_ResampleBest44To22)->Unit(benchmark::kMillisecond);

void BM_FeaturesAt22050(benchmark::State& state) {
  const auto& t = Track();
  std::vector<float> y(t.mono.size() / 2);
  // Taking every second sample without a low-pass filter folds higher noise down. That is enough
  // here, as the row needs a signal of the right length, not a faithful one.
  for (size_t i = 0; i < y.size(); ++i) y[i] = t.mono[2 * i];
  size_t mel_frames = 0, rms_frames = 0;
  for (auto _ : state) {
    std::vector<std::vector<float>> rms;
    vxa::nlp::Features::RMS(y, rms, 44100, 44100, false, "constant");
    auto mel = vxa::nlp::Features::MelSpectrogram(y, 22050, 2048, 512, "hann", true, "reflect", 2.F, 128, 0, 11025);
    benchmark::DoNotOptimize(mel.data());
    // The counts are carried out of the loop because the feature vectors themselves live for a
    // single pass.
    mel_frames = mel.size();
    rms_frames = rms.size();
  }
  if (mel_frames == 0 || rms_frames == 0) state.SkipWithError("no features came out");
}
BENCHMARK(BM_FeaturesAt22050)->Unit(benchmark::kMillisecond);

// Measures wall time around a shell command, so starting the shell and the program is included. A
// non-zero exit status gives -1, which no real duration can be.
double TimedSeconds(const std::string& cmd) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return rc == 0 ? s : -1.0;
}

// Reference reading and resampling with the same filter (one timed run
// after a warm-up run that compiles the resampler).
void BM_ReferenceReadAndResample(benchmark::State& state) {
  // The script times its own second run and writes the figure to ref.txt, so interpreter start,
  // imports and the warm-up stay out of the counter. The row's own time still covers all of them.
  const auto& t = Track();
  const std::string script = t.dir + "/ref.py";
  std::FILE* f = std::fopen(script.c_str(), "w");
  std::fprintf(f,
               "import time, sys, numpy as np, soundfile as sf, resampy, scipy.signal as ss\n"
               "win = lambda n: ss.get_window(('kaiser', 14.769656459379492), n, fftbins=False)\n"
               "def run():\n"
               "    d, r = sf.read('%s', dtype='float32')\n"
               "    m = d.mean(axis=1)\n"
               "    return resampy.resample(m, r, 22050, filter='sinc_window', num_zeros=64, precision=9,\n"
               "                            window=win, rolloff=0.9475937167399596)\n"
               "run()\n"
               "t = time.perf_counter(); run(); open('%s/ref.txt', 'w').write(str(time.perf_counter() - t))\n",
               t.path.c_str(), t.dir.c_str());
  std::fclose(f);
  double seconds = -1;
  for (auto _ : state) {
    // The returned duration serves only as a success test; the reported number is read from
    // ref.txt. If the script fails, the counter stays at -1.
    if (TimedSeconds(std::string(VEYRA_PYTHON) + " '" + script + "' > /dev/null 2>&1") >= 0) {
      std::FILE* r = std::fopen((t.dir + "/ref.txt").c_str(), "r");
      if (r != nullptr) {
        if (std::fscanf(r, "%lf", &seconds) != 1) seconds = -1;
        std::fclose(r);
      }
    }
  }
  state.counters["reference_seconds"] = seconds;
}
// A single iteration is fixed, as otherwise the library could repeat this slow external command
// while it settles on a count.
BENCHMARK(BM_ReferenceReadAndResample)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SoxVeryHighQuality(benchmark::State& state) {
  const auto& t = Track();
  double seconds = -1;
  for (auto _ : state) {
    // Unlike the reference counter, this figure covers the whole command: process start, reading,
    // mixing to one channel, resampling and writing the result. It is -1 if sox is missing or
    // fails.
    seconds = TimedSeconds("sox '" + t.path + "' -r 22050 -c 1 '" + t.dir + "/sox.wav' rate -v 2>/dev/null");
  }
  state.counters["sox_seconds"] = seconds;
}
BENCHMARK(BM_SoxVeryHighQuality)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
