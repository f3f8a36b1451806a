#pragma once

// A small RIFF/WAVE scanner: finds the format and the sample data of a
// file and hands out the raw data bytes, or the positioned file handle.

#include <cstdint>
#include <cstdio>

#include "Utils/camfx_api.h"

extern "C" {

struct wav_read_context;

// Opens and scans the file; the file then stands at the first data byte.
// Null when the file cannot be opened. "-" is an ordinary file name.
CAMFX_API wav_read_context* wav_read_open(const char* path);
// Frees the context and closes its file.
CAMFX_API void wav_read_close(wav_read_context* ctx);
// 1 when a format chunk with a non-zero format and rate was found.
CAMFX_API int wav_get_header(wav_read_context* ctx, int32_t* format, int32_t* channels,
                             int32_t* sample_rate, int32_t* bits_per_sample, uint32_t* data_length);
// Bytes read into data, at most length; -1 without a file.
CAMFX_API int32_t wav_read_data(wav_read_context* ctx, unsigned char* data, uint32_t length);
CAMFX_API FILE* wav_get_file_ptr(wav_read_context* ctx);
// Position of the first data byte (0 when no data chunk was found) and
// whether the sizes of the file could not be trusted.
int64_t wav_get_data_offset(wav_read_context* ctx);
int wav_is_streamed(wav_read_context* ctx);
}

// A header's sample rate is a count of frames a second: any positive 32-bit
// number. Readers that hand out the file's own samples take it as it stands;
// zero, or a field whose top bit is set (it reads as a negative int), names
// no rate at all.
inline bool WavHeaderRateReadable(int64_t rate) { return rate > 0 && rate <= INT32_MAX; }

// The sample rates a conversion takes, in Hz, at either end. PCM audio in
// use lies between the low rates of speech (4 to 8 kHz) and 768 kHz; within
// these bounds a conversion to the analysis rates (16 and 22.05 kHz) makes
// at most 22 samples of each sample the file holds, and the resampler's
// filter step stays at least 14 table entries. Buffers sized by the rate
// ratio of a header outside them would be gigabytes for a file of kilobytes.
constexpr int32_t kWavMinSampleRate = 1000;
constexpr int32_t kWavMaxSampleRate = 768000;
inline bool WavSampleRateSupported(int64_t rate) {
  return rate >= kWavMinSampleRate && rate <= kWavMaxSampleRate;
}
