#pragma once

// One chunk header of a RIFF file.

#include <cstdint>
#include <fstream>
#include <string>

#include "error.h"

namespace wave {

class CAMFX_API Header {
 public:
  // Reads the id and the size field at position; 2 when the stream is not open.
  Error Init(std::ifstream* stream, uint64_t position);
  std::string chunk_id() const { return id_; }
  // Length of the whole chunk with its 8-byte header (12 for the RIFF
  // header itself), kept in 64 bits so that no size field wraps to 0.
  uint64_t chunk_size() const;
  uint64_t position() const { return position_; }
  // Where the next chunk starts: after this one and, after an odd-sized
  // chunk, after the zero pad byte that follows it when there is one.
  uint64_t next_position(std::ifstream* stream) const;

 private:
  std::string id_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

}  // namespace wave
