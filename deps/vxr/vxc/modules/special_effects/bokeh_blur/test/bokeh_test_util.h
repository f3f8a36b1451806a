#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "llog/llog.h"

namespace bokeh_test {

// Everything logged from construction on, read back from the log's
// duplicate file.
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
  // An error-level line carrying `s`.
  bool ContainsError(const std::string& s) const {
    std::istringstream lines(Text());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(" E ") != std::string::npos && line.find(s) != std::string::npos) return true;
    }
    return false;
  }
  static const std::string& Path() {
    static const std::string path = [] {
      std::string p = "/tmp/vxc_bokeh_blur_test_" + std::to_string(getpid()) + ".log";
      crv::LLog::Instance().DupLogToFile(p, false);
      // A plain copy: the handler runs after the string above is destroyed.
      static char file[128];
      std::snprintf(file, sizeof(file), "%s", p.c_str());
      std::atexit([] { std::remove(file); });
      return p;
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

}  // namespace bokeh_test
