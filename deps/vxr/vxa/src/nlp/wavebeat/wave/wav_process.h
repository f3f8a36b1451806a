#pragma once

// Reading 16-bit WAV files into float samples, writing float samples as
// WAV files, and the linear rate change of 16-bit samples.

#include <cstdint>
#include <string>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxa {
namespace wave {

// The interleaved samples ÷ 32767 with the file's rate and channel count;
// 0, or 400 on any failure (only 16-bit integer files are read).
CAMFX_API int ReadWave(const std::string& path, std::vector<float>& samples, int* sample_rate,
                       int* channels);
// The samples at the requested rate; 0, or 400.
CAMFX_API int ReadWave(const std::string& path, std::vector<float>& samples, int sample_rate);
// 0, or -1 when the file cannot be written.
CAMFX_API int SaveWave(const std::string& path, const std::vector<float>& samples, int sample_rate,
                       int bits_per_sample, int channels);
// Linear interpolation; -1 when dst_len is not trunc(dst_rate / src_rate * src_len).
CAMFX_API int resampleData(const int16_t* src, int src_rate, uint32_t src_len, int16_t* dst,
                           int dst_rate, uint32_t dst_len);

}  // namespace wave
}  // namespace vxa
