#include "crvimg_debug.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vxc {
namespace origin_v3 {

namespace {

char kBuffer[kSubtitleBufferSize] = {};

void DbgAppend(const char* text) {
  const size_t used = std::strlen(kBuffer);
  const size_t room = kSubtitleBufferSize - 1 - used;
  const size_t n = std::min(room, std::strlen(text));
  std::memcpy(kBuffer + used, text, n);
  kBuffer[used + n] = '\0';
}

void DbgTime(int ms, int& h, int& m, int& s, int& r) {
  h = ms / 3600000;
  const int rest = ms % 3600000;
  m = rest / 60000;
  s = (rest % 60000) / 1000;
  r = (rest % 60000) % 1000;
}

}  // namespace

void concat_print_impl(const char* format, va_list args) {
  char scratch[256];
  std::vsnprintf(scratch, sizeof(scratch), format, args);
  DbgAppend(scratch);
  DbgAppend("\n");
}

void concat_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  concat_print_impl(format, args);
  va_end(args);
}

const char* SubtitlePending() { return kBuffer; }

int log_print(int n) {
  const int start = static_cast<int>(static_cast<float>(n - 1) * 33.333f);
  const int end = static_cast<int>(static_cast<float>(n) * 33.333f);
  int t[8];
  DbgTime(start, t[0], t[1], t[2], t[3]);
  DbgTime(end, t[4], t[5], t[6], t[7]);
  char header[100];
  std::snprintf(header, sizeof(header), "%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\n", n, t[0], t[1], t[2],
                t[3], t[4], t[5], t[6], t[7]);

  // Opened by its plain name: the file lies in the working folder.
  FILE* file = std::fopen(kSubtitleLogName, n == 1 ? "w" : "a");
  if (file == nullptr) {
    std::perror("open subtitlesLog.srt failed!");
    return 1;
  }
  std::fputs(header, file);
  std::fputs(kBuffer, file);
  std::fputs("\n", file);
  std::fclose(file);
  std::memset(kBuffer, 0, sizeof(kBuffer));
  return 0;
}

}  // namespace origin_v3
}  // namespace vxc
