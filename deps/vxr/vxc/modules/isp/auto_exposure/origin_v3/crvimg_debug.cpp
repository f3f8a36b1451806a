#include "crvimg_debug.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "llog/llog.h"

namespace vxc {
namespace origin_v3 {

namespace {

char kBuffer[kSubtitleBufferSize] = {};
bool cap_warned = false;

void DbgAppend(const char* text) {
  const size_t used = std::strlen(kBuffer);
  const size_t room = kSubtitleBufferSize - 1 - used;
  const size_t n = std::min(room, std::strlen(text));
  std::memcpy(kBuffer + used, text, n);
  kBuffer[used + n] = '\0';
}

// Creates every missing folder of path, owner-only.
bool DbgMakeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

std::string SubtitleLogDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/corvana-veyra/log";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/corvana-veyra/log";
  return std::string();
}

std::string SubtitleLogPath() {
  const std::string dir = SubtitleLogDir();
  return dir.empty() ? std::string() : dir + "/subtitlesLog.srt";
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

  const std::string dir = SubtitleLogDir();
  const std::string path = SubtitleLogPath();
  FILE* file = nullptr;
  // Never the working folder: without a log folder there is no file.
  if (!dir.empty() && DbgMakeDirs(dir)) file = std::fopen(path.c_str(), n == 1 ? "w" : "a");
  if (file == nullptr) {
    std::perror("open subtitlesLog.srt failed!");
    return 1;
  }
  if (n == 1) cap_warned = false;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  const size_t entry = std::strlen(header) + std::strlen(kBuffer) + 1;
  if (size < 0 || static_cast<size_t>(size) + entry > kSubtitleLogCap) {
    std::fclose(file);
    if (!cap_warned) {
      LLOGW << "subtitlesLog.srt reached " << kSubtitleLogCap << " bytes: later entries are dropped";
      cap_warned = true;
    }
    std::memset(kBuffer, 0, sizeof(kBuffer));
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
