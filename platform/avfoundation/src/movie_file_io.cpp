/*
 * Carries out movie file operations through POSIX calls and returns each failure as a negated
 * errno value.
 */
#include "avfoundation/movie_file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace avf {
namespace {

class PosixMovieFileIo : public MovieFileIo {
 public:
  int Open(const std::string& path) override {
    // An existing file is emptied; a symbolic link as the last path component makes the open fail.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    return fd >= 0 ? fd : -errno;
  }
  int64_t Write(int fd, const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      // Resumes after a short write: if 40 of 100 bytes go out, the next call sends the remaining
      // 60.
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return -errno;
      }
      // Zero progress sets no errno and could otherwise loop forever.
      if (n == 0) return -EIO;
      done += size_t(n);
    }
    return int64_t(done);
  }
  int Truncate(int fd, int64_t size) override { return ::ftruncate(fd, off_t(size)) == 0 ? 0 : -errno; }
  int Close(int fd) override { return ::close(fd) == 0 ? 0 : -errno; }
  int Rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -errno;
  }
  int Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : -errno; }
};

}  // namespace

std::shared_ptr<MovieFileIo> RealMovieFileIo() {
  // The object holds no state, so callers can share one.
  static const std::shared_ptr<MovieFileIo> io = std::make_shared<PosixMovieFileIo>();
  return io;
}

}  // namespace avf
