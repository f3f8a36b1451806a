#include "header_list.h"

namespace wave {

Header HeaderList::Iterator::operator*() {
  Header h;
  h.Init(stream_, position_);
  return h;
}

HeaderList::Iterator& HeaderList::Iterator::operator++() {
  Header h;
  h.Init(stream_, position_);
  position_ = h.next_position(stream_);
  return *this;
}

HeaderList::Iterator HeaderList::Iterator::operator++(int) {
  Iterator before = *this;
  ++*this;
  return before;
}

Error HeaderList::Init(const std::string& path) {
  stream_.open(path, std::ios::in | std::ios::binary);
  return stream_.is_open() ? kNoError : kFailedToOpen;
}

namespace {
// The file's length, taken again at every step of a walk.
uint64_t Length(std::ifstream& stream) {
  if (!stream.is_open()) {
    return 0;
  }
  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::streamoff end = stream.tellg();
  stream.clear();
  return end > 0 ? static_cast<uint64_t>(end) : 0;
}
}  // namespace

HeaderList::Iterator HeaderList::end() { return Iterator(&stream_, Length(stream_)); }

Header HeaderList::header(const std::string& id) {
  uint64_t position = 0;
  // Every chunk is at least its 8-byte header long (12 for RIFF), so the
  // walk always moves forward and ends at the end of the file.
  while (position < Length(stream_)) {
    Header h;
    h.Init(&stream_, position);
    if (h.chunk_id() == id) {
      return h;
    }
    position = h.next_position(&stream_);
  }
  Header first;
  first.Init(&stream_, 0);
  return first;
}

}  // namespace wave
