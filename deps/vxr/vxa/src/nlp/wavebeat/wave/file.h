/*
 * Declares a move-only handle that keeps all its state behind impl_, so the layout of File stays
 * the same when the implementation changes. Failures come back either as the returned Error or
 * through an std::error_code argument, in overloads of the same calls. A writer such as SaveWave
 * opens the file, sets rate, sample width and channel count, and only then writes.
 */
#pragma once

// PCM WAV files over file streams: 8-, 16-, 24- and 32-bit integer samples
// read as and written from floats, with the header kept up to date as
// samples are appended.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "error.h"

namespace wave {

namespace internal {
// Both have the signature of the callbacks that Read and Write take, so either can be passed
// there.
CAMFX_API void NoEncrypt(char* data, size_t size);
CAMFX_API void NoDecrypt(char* data, size_t size);
}  // namespace internal

class CAMFX_API File {
 public:
  File();
  // Defined out of line because unique_ptr needs the complete Impl to delete it, and Impl is only
  // declared here.
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Error Open(const std::string& path, OpenMode mode);
  void Open(const std::string& path, OpenMode mode, std::error_code& err);

  uint16_t channel_number() const;
  void set_channel_number(uint16_t channel_number);
  uint32_t sample_rate() const;
  void set_sample_rate(uint32_t sample_rate);
  uint16_t bits_per_sample() const;
  void set_bits_per_sample(uint16_t bits_per_sample);
  uint64_t frame_number() const;

  Error Read(std::vector<float>* output);
  Error Read(uint64_t frame_number, std::vector<float>* output);
  Error Read(void (*decrypt)(char* data, size_t size), std::vector<float>* output);
  Error Read(uint64_t frame_number, void (*decrypt)(char* data, size_t size),
             std::vector<float>* output);
  std::vector<float> Read(std::error_code& err);
  std::vector<float> Read(uint64_t frame_number, std::error_code& err);

  Error Write(const std::vector<float>& data, bool clip = false);
  Error Write(const std::vector<float>& data, void (*encrypt)(char* data, size_t size),
              bool clip = false);
  void Write(const std::vector<float>& data, std::error_code& err, bool clip = false);

  Error Seek(uint64_t frame_index);
  uint64_t Tell() const;

 private:
  // Hidden so that exporting File does not also export Impl's symbols.
  class __attribute__((visibility("hidden"))) Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wave
