// The audio reader's whole path: a WAV file of any bytes through the music
// analysis chain (ProcessWav), both forms of ReadWave, the resamplers on the
// loaded samples, and the time-window reader (AudioReader::Init and
// GetResampleAudio) with requests of any time and length.
//
// Input: byte 0 picks the requested rate (a table of the analysis rates, or
// the 32-bit value of bytes 1 to 4, valid rates held to 96 kHz), byte 5 the resampler,
// bytes 6 to 13 two requests of the window reader (a time and a length of
// 16 bits each, see below); the rest is the file.
//
// Besides not crashing or allocating without bound (see options/), no call
// hands out more samples than the file holds at the two rates, and no
// conversion takes a file rate outside the range the conversions size for.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio_load.h"
#include "fuzz_support.h"
#include "resample/resample.h"
#include "wav_process.h"
#include "wavreader/wavreader.h"

namespace {

[[noreturn]] void AudioPathFault(const char* what, size_t got, size_t bound) {
  std::fprintf(stderr, "audio_reader: %s (%zu, bound %zu)\n", what, got, bound);
  std::abort();
}

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Samples a reader may hand out for a file of `bytes` bytes converted to
// `rate`: at most one sample a byte, at the highest ratio a conversion takes
// (or as they are, when the file's rate is the one asked for).
size_t SampleBound(size_t bytes, int rate) {
  const double ratio = rate > 0 ? std::max(1.0, static_cast<double>(rate) / kWavMinSampleRate) : 0.0;
  return static_cast<size_t>(static_cast<double>(bytes) * ratio) + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 14;
  if (size < kHead) return 0;
  veyra_fuzz::QuietLog();
  static const int kRates[] = {22050, 16000, 44100, 11025, 48000, 8000, 0};
  int rate = kRates[data[0] % 7];
  if (rate == 0) {
    rate = static_cast<int32_t>(ReadLe32(data + 1));
    // Rates the readers refuse stay as they are; a valid rate above 96 kHz
    // only costs time (the work grows with the rate asked for).
    if (WavSampleRateSupported(rate) && rate > 96000) rate = 96000;
  }
  const bool full = (data[5] & 1) != 0;
  const std::string path = veyra_fuzz::PrivateDir() + "/audio.wav";
  veyra_fuzz::WriteInputFile(path, data + kHead, size - kHead);
  const size_t file_bytes = size - kHead;

  std::vector<float> mono = {7.F};
  if (vxa::nlp::ProcessWav(path, mono, rate, full) == 0) {
    if (mono.size() > SampleBound(file_bytes, rate)) AudioPathFault("ProcessWav made more than the file holds", mono.size(), SampleBound(file_bytes, rate));
  } else if (mono.size() != 1 || mono[0] != 7.F) {
    AudioPathFault("a failed ProcessWav changed its output", mono.size(), 1);
  }

  std::vector<float> samples;
  int file_rate = 0;
  int channels = 0;
  if (vxa::wave::ReadWave(path, samples, &file_rate, &channels) == 0) {
    if (samples.size() > file_bytes / 2) AudioPathFault("ReadWave gave more samples than the file holds", samples.size(), file_bytes / 2);
    if (!WavHeaderRateReadable(file_rate)) AudioPathFault("ReadWave took a rate that is no rate", static_cast<size_t>(file_rate), 0);
    std::vector<float> same;
    // At the file's own rate nothing is converted: the same samples.
    if (vxa::wave::ReadWave(path, same, file_rate) != 0 || same != samples) AudioPathFault("ReadWave at the file's own rate differs", same.size(), samples.size());
  }
  if (vxa::wave::ReadWave(path, samples, rate) == 0) {
    if (samples.size() > SampleBound(file_bytes, rate)) AudioPathFault("ReadWave at a rate made more than the file holds", samples.size(), SampleBound(file_bytes, rate));
  }

  // The resamplers on what the loader read, into an output sized as the
  // chain sizes it (which may be no samples at all).
  vxa::nlp::AudioObj loaded;
  const bool loaded_ok = vxa::nlp::LoadWAVAudio(path.c_str(), &loaded) == 0;
  if (loaded_ok && !WavHeaderRateReadable(loaded.attr.sample_rate)) AudioPathFault("LoadWAVAudio took a rate that is no rate", static_cast<size_t>(loaded.attr.sample_rate), 0);
  if (loaded_ok && WavSampleRateSupported(rate) && WavSampleRateSupported(loaded.attr.sample_rate)) {
    vxa::nlp::AudioAttr out_attr = loaded.attr;
    out_attr.sample_rate = rate;
    const double count = static_cast<double>(loaded.attr.data_bytes / 4) * rate / loaded.attr.sample_rate;
    out_attr.data_bytes = static_cast<uint32_t>(count) * 4U;
    vxa::nlp::AudioObj out = vxa::nlp::AudioObjCreate(out_attr);
    (void)vxa::nlp::LibrosaResample(loaded, out, full ? vxa::nlp::kResampleBest : vxa::nlp::kResampleFast);
    (void)vxa::nlp::LibrosaResampleLite(loaded, out, vxa::nlp::kResampleBest);
    vxa::nlp::AudioObjDestroy(out);
  }
  vxa::nlp::AudioObjDestroy(loaded);

  vxa::nlp::AudioReader reader;
  const int target = (data[5] & 2) != 0 ? rate : 16000;
  if (reader.Init(path, 0.0, target) == 0) {
    for (size_t r = 0; r < 2; ++r) {
      const uint8_t* q = data + 6 + 4 * r;
      const uint16_t at = static_cast<uint16_t>(q[0] | q[1] << 8);
      const uint16_t len = static_cast<uint16_t>(q[2] | q[3] << 8);
      // Short form: a time in tenths of a second and a length in ms; long
      // form (top bit of the length): both in whole seconds; the last three
      // lengths stand for an infinite, a NaN and a negative length.
      const bool long_form = (len & 0x8000) != 0;
      double timestamp = static_cast<double>(at) * (long_form ? 1000.0 : 100.0);
      float seconds = long_form ? static_cast<float>(len & 0x7FFF) : static_cast<float>(len) / 1000.F;
      if (len == 0xFFFF) seconds = std::numeric_limits<float>::infinity();
      if (len == 0xFFFE) seconds = std::numeric_limits<float>::quiet_NaN();
      if (len == 0xFFFD) seconds = -1.F;
      // The output takes the caller's own size (its rate times its
      // seconds) before the window is read; a caller keeps that to what it
      // can hold, here 16 MiB. The window at the file's rate, which the file
      // must bound, may still be 768 times longer.
      constexpr double kMostOutput = 1 << 22;
      if (std::isfinite(seconds) && static_cast<double>(target) * seconds > kMostOutput)
        seconds = static_cast<float>(kMostOutput / target);
      std::vector<float> window = {7.F};
      if (reader.GetResampleAudio(timestamp, seconds, window) == 0) {
        const auto want = static_cast<size_t>(static_cast<float>(target) * seconds);
        if (window.size() != want) AudioPathFault("a window of another length", window.size(), want);
        if (window.size() > SampleBound(file_bytes, target)) AudioPathFault("a window larger than the file", window.size(), SampleBound(file_bytes, target));
      }
    }
  }
  return 0;
}
