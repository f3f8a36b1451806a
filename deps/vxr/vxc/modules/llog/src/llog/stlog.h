#pragma once

namespace crv {

// A small printf-style logger on one file descriptor (standard output until
// `setup` is called once).
class STLog {
 public:
  void setup(const char* path);

  void v(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void d(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void i(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void w(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void e(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

  void output(const char* tag, const char* letter, char* text);

  int fd() const { return fd_; }

 private:
  int fd_ = 1;
  bool inited_ = false;
};

extern STLog Log;

}  // namespace crv
