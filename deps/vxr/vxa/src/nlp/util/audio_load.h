#pragma once

// Loading audio files into audio buffers, mono mixing, loudness and the
// chain from a WAV file to mono samples at a rate.

#include <cstdint>
#include <string>
#include <vector>

#include "Utils/camfx_api.h"
#include "common.h"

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

}  // namespace nlp
}  // namespace vxa
