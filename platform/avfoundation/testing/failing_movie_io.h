#pragma once

// A disk for movie-writing tests: the machine's own file system, which can
// be made to run out of space from a chosen moment on.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "avfoundation/movie_file_io.h"

namespace simvideo {

class FailingMovieFileIo : public avf::MovieFileIo {
 public:
  FailingMovieFileIo() : real_(avf::RealMovieFileIo()) {}

  // From now on `bytes` more fit; a write that does not fit stores what
  // fits and fails with ENOSPC, as a filling disk does. Negative: no limit.
  void SetFreeBytes(int64_t bytes) { free_ = bytes; }
  int64_t BytesWritten() const { return bytes_; }
  int FailedWrites() const { return failed_writes_; }

  int Open(const std::string& path) override { return real_->Open(path); }
  int64_t Write(int fd, const uint8_t* data, size_t size) override;
  int Truncate(int fd, int64_t size) override { return real_->Truncate(fd, size); }
  int Close(int fd) override { return real_->Close(fd); }
  int Rename(const std::string& from, const std::string& to) override { return real_->Rename(from, to); }
  int Remove(const std::string& path) override { return real_->Remove(path); }

 private:
  std::shared_ptr<avf::MovieFileIo> real_;
  std::atomic<int64_t> free_{-1};
  std::atomic<int64_t> bytes_{0};
  std::atomic<int> failed_writes_{0};
};

}  // namespace simvideo
