#pragma once

// Loading audio files into audio buffers, mono mixing, loudness and the
// chain from a WAV file to mono samples at a rate.

#include <cstdint>
#include <string>
#include <vector>

#include "Utils/camfx_api.h"
#include "common.h"

struct wav_read_context;

namespace vxa {
namespace nlp {

// A RIFF/WAVE file's data chunk into a new buffer; 0 or -1. The buffer may
// be set on failure; the caller frees it.
CAMFX_API int LoadWAVAudio(const char* path, AudioObj* audio);
// A headerless file, described by the default attributes; 0 or -1.
CAMFX_API int LoadPCMAudio(const char* path, AudioObj* audio);
// Float samples into a 32-bit floating-point WAV file.
CAMFX_API void Float2Wav(const std::string& path, const std::vector<float>& samples, uint32_t sample_rate,
                         uint16_t channels);
// Interleaved channels to one float channel; out is created at its final size.
CAMFX_API int ConvertAudioMono(const AudioObj& in, AudioObj* out);
CAMFX_API int NormalizeVolume(const std::vector<float>& in, std::vector<float>& out, int target_db,
                              bool increase_only, bool decrease_only);
CAMFX_API int PeakVolume(const std::vector<float>& in, std::vector<float>& out, int target_db,
                         bool increase_only, bool decrease_only);
CAMFX_API int PreprocessAudio(const std::vector<float>& in, std::vector<float>& out);
CAMFX_API int PreprocessVADAudio(const std::vector<float>& in, std::vector<float>& out);
// Mono samples at sample_rate; 0, or -1 with out untouched.
CAMFX_API int ProcessWav(const std::string& path, std::vector<float>& out, int sample_rate, bool full_resampler);

// Windows of a 16-bit WAV file by time, converted to a third of its rate.
// Timestamps are milliseconds; the first one is the time of sample 0.
class CAMFX_API AudioReader {
 public:
  AudioReader() = default;
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  // 0, or the negative result of InitWavFile.
  int Init(const std::string& path, double first_timestamp, int target_rate);
  // 0; -1 when the file does not open as WAV; -2 without a usable 16-bit format.
  int InitWavFile(const std::string& path);
  // The `seconds` of audio that end at `timestamp`, at the target rate.
  int GetResampleAudio(double timestamp, float seconds, std::vector<float>& out);
  // The `count` raw samples that end at the sample of `timestamp`; 0 or -1 to -5.
  int GetAudioBufFromFile(double timestamp, int count);

 private:
  wav_read_context* reader_ = nullptr;
  int initialised_ = 0;
  std::vector<int16_t> raw_;
  std::vector<float> samples_;
  double first_timestamp_ = 0;
  int source_rate_ = 0;
  int channels_ = 0;
  int target_rate_ = 0;
  int bytes_per_sample_ = 0;
  uint32_t data_length_ = 0;
  int total_samples_ = 0;
  double ratio_ = 0;
  int64_t data_offset_ = 0;
};

}  // namespace nlp
}  // namespace vxa
