#pragma once

// For tests: what the process log wrote from a point on, read back from the
// log's duplicate file. The file lives in a private folder of its own that
// goes when the process ends (with the folders of the processes it started).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "llog/llog.h"

namespace crv {
namespace testing {

class LogCapture {
 public:
  LogCapture() : start_(Size()) {}

  std::string Text() const {
    std::ifstream in(Path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  bool Contains(const std::string& s) const { return Text().find(s) != std::string::npos; }
  // A line of the level `letter` (V, I, W or E) carrying `s`.
  bool ContainsAt(char letter, const std::string& s) const {
    const std::string mark = std::string(" ") + letter + " ";
    std::istringstream lines(Text());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(mark) != std::string::npos && line.find(s) != std::string::npos) return true;
    }
    return false;
  }
  // An error-level line carrying `s`.
  bool ContainsError(const std::string& s) const { return ContainsAt('E', s); }

  static const std::string& Path() {
    static const std::string path = [] {
      // Plain copies: the exit handler runs after the strings are destroyed.
      // A process started from one that captures (a death test's child, the
      // test program run again) makes its folder inside its parent's, which
      // the parent removes whole: the child may leave without its handler.
      static char folder[4096];
      static char file[sizeof(folder) + 16];
      static pid_t owner = 0;
      const char* parent = std::getenv("LLOG_CAPTURE_FOLDER");
      if (parent != nullptr && std::strlen(parent) + 32 < sizeof(folder) && ::access(parent, W_OK) == 0) {
        std::snprintf(folder, sizeof(folder), "%s/child_XXXXXX", parent);
      } else {
        std::snprintf(folder, sizeof(folder), "/tmp/llog_capture_XXXXXX");
      }
      if (mkdtemp(folder) == nullptr) return std::string();
      ::chmod(folder, 0700);
      ::setenv("LLOG_CAPTURE_FOLDER", folder, 1);
      owner = ::getpid();
      std::snprintf(file, sizeof(file), "%s/log.txt", folder);
      crv::LLog::Instance().DupLogToFile(file, false);
      std::atexit([] {
        // A forked child that exits runs this handler too: the folder is
        // its parent's.
        if (::getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      });
      return std::string(file);
    }();
    return path;
  }

 private:
  static size_t Size() {
    std::ifstream in(Path(), std::ios::binary | std::ios::ate);
    return in ? static_cast<size_t>(in.tellg()) : 0;
  }
  size_t start_;
};

}  // namespace testing
}  // namespace crv
