#pragma once

// The file calls of movie writing: the movie writer reaches the file system
// only through this seam, so that a test can stand a failing disk (full,
// unwritable, gone) behind the writer's real code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace avf {

// Every call returns 0 (or a non-negative descriptor or count) on
// success and a negative errno on failure.
class MovieFileIo {
 public:
  virtual ~MovieFileIo() = default;
  // Creates or truncates `path` for writing; never follows a symbolic link.
  virtual int Open(const std::string& path) = 0;
  // Writes all of `data` or fails.
  virtual int64_t Write(int fd, const uint8_t* data, size_t size) = 0;
  virtual int Truncate(int fd, int64_t size) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Remove(const std::string& path) = 0;
};

// The machine's own file system.
std::shared_ptr<MovieFileIo> RealMovieFileIo();

}  // namespace avf
