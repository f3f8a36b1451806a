#pragma once

// Fixtures for the overlay tests, made at test time in a private folder:
// images with OpenCV, GIFs with Pillow, videos with the ffmpeg program.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "llog/llog.h"

namespace overlay_test {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/overlay_test_XXXXXX";
    const char* p = mkdtemp(tmpl);  // mode 0700
    path_ = p != nullptr ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline int Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A clip whose picture N is a flat grey of luma 16 + 3 N (limited range).
inline bool MakeCountingVideo(const std::string& path, int frames, int fps, int w = 64, int h = 48,
                              const std::string& codec = "libx264 -qp 0") {
  std::ostringstream cmd;
  cmd << "ffmpeg -y -f lavfi -i nullsrc=s=" << w << "x" << h << ":r=" << fps
      << " -vf \"geq=lum='16+3*N':cb=128:cr=128\" -frames:v " << frames << " -c:v " << codec
      << " -pix_fmt yuv420p " << path;
  return Run(cmd.str()) == 0;
}

// Picture number of a counting clip from its first RGBA pixel.
inline int PictureIndex(const uint8_t* rgba) {
  const double y = rgba[1] * 219.0 / 255.0 + 16.0;
  return static_cast<int>(std::lround((y - 16.0) / 3.0));
}

// A GIF of solid frames (red, green, blue, ...) with the given delays in ms.
inline bool MakeGif(const std::string& path, const std::vector<int>& delays, int w = 8, int h = 6) {
  std::ostringstream py;
  py << "from PIL import Image\n"
     << "cols=[(255,0,0),(0,255,0),(0,0,255),(255,255,0),(0,255,255)]\n"
     << "d=[";
  for (size_t i = 0; i < delays.size(); ++i) py << (i ? "," : "") << delays[i];
  py << "]\n"
     << "fr=[Image.new('RGB',(" << w << "," << h << "),cols[i%5]) for i in range(len(d))]\n"
     << "fr[0].save('" << path << "',save_all=True,append_images=fr[1:],duration=d,loop=0,optimize=False,disposal=1)\n";
  const std::string script = path + ".py";
  std::ofstream(script) << py.str();
  const bool ok = Run(VEYRA_PYTHON " " + script) == 0;
  std::remove(script.c_str());
  return ok;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `cond` until it holds or a generous time-out passes.
inline bool WaitFor(const std::function<bool()>& cond, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

// Sends the process log to a file for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(const std::string& path) : path_(path) { crv::LLog::Instance().DupLogToFile(path_, false); }
  ~LogCapture() { crv::LLog::Instance().DupLogToFile("/dev/null", false); }
  std::string Text() const { return ReadFile(path_); }
  size_t Count(const std::string& needle) const {
    const std::string t = Text();
    size_t n = 0;
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
};

}  // namespace overlay_test
