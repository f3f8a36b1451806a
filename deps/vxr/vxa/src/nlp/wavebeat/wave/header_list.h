#pragma once

// Walks the chunk headers of a RIFF file over a stream of its own.

#include <cstdint>
#include <fstream>
#include <string>

#include "header.h"

namespace wave {

class CAMFX_API HeaderList {
 public:
  class CAMFX_API Iterator {
   public:
    Iterator(std::ifstream* stream, uint64_t position) : stream_(stream), position_(position) {}
    Header operator*();
    Iterator& operator++();
    Iterator operator++(int);
    bool operator==(const Iterator& other) const {
      return stream_ == other.stream_ && position_ == other.position_;
    }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    std::ifstream* stream_;
    uint64_t position_;
  };

  // 1 when the file does not open.
  Error Init(const std::string& path);
  Iterator begin() { return Iterator(&stream_, 0); }
  Iterator end();
  // First header with that id; the header at position 0 when there is none.
  Header header(const std::string& id);
  Header riff() { return header("RIFF"); }
  Header fmt() { return header("fmt "); }
  Header data() { return header("data"); }

 private:
  std::ifstream stream_;
};

}  // namespace wave
