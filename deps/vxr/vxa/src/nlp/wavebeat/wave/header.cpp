/*
 * Decodes one chunk header at a given offset and works out where the next one starts, so that a
 * caller can walk a file by feeding next_position back into Init. RIFF counts as 12 bytes, which
 * makes the walk enter it instead of jumping over its contents.
 */
#include "header.h"

namespace wave {

Error Header::Init(std::ifstream* stream, uint64_t position) {
  position_ = position;
  id_.clear();
  size_ = 0;
  if (stream == nullptr || !stream->is_open()) {
    return kNotOpen;
  }
  // Error bits left by an earlier read would make the seek and both reads fail.
  stream->clear();
  stream->seekg(static_cast<std::streamoff>(position));
  char id[4] = {0, 0, 0, 0};
  unsigned char sz[4] = {0, 0, 0, 0};
  stream->read(id, 4);
  const std::streamsize got = stream->gcount();
  id_.assign(id, static_cast<size_t>(got));
  stream->read(reinterpret_cast<char*>(sz), 4);
  const uint32_t field = static_cast<uint32_t>(sz[0]) | (static_cast<uint32_t>(sz[1]) << 8) |
                         (static_cast<uint32_t>(sz[2]) << 16) | (static_cast<uint32_t>(sz[3]) << 24);
  size_ = static_cast<uint64_t>(field) + 8;
  stream->clear();
  return kNoError;
}

uint64_t Header::chunk_size() const { return id_ == "RIFF" ? 12 : size_; }

uint64_t Header::next_position(std::ifstream* stream) const {
  const uint64_t next = position_ + chunk_size();
  if (id_ == "RIFF" || size_ % 2 == 0 || stream == nullptr || !stream->is_open()) {
    return next;
  }
  stream->clear();
  stream->seekg(static_cast<std::streamoff>(next));
  // With position_ 36 and a size field of 5, size_ is 13 and next is 49; a zero byte there gives
  // 50, another byte or the end of the file leaves 49.
  const int c = stream->get();
  stream->clear();
  return c == 0 ? next + 1 : next;
}

}  // namespace wave
