/*
 * Passes writes on to the real disk while they fit the remaining free bytes; one that doesn't
 * stores what fits and returns ENOSPC.
 */
#include "failing_movie_io.h"

#include <cerrno>

namespace simvideo {

int64_t FailingMovieFileIo::Write(int fd, const uint8_t* data, size_t size) {
  const int64_t free = free_;
  if (free >= 0 && int64_t(size) > free) {
    if (free > 0 && real_->Write(fd, data, size_t(free)) == free) bytes_ += free;
    free_ = 0;
    ++failed_writes_;
    return -ENOSPC;
  }
  const int64_t rc = real_->Write(fd, data, size);
  if (rc > 0) {
    bytes_ += rc;
    if (free >= 0) free_ = free - rc;
  }
  return rc;
}

}  // namespace simvideo
