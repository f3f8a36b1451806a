#pragma once

// Shared by the toolkit's tests: a private scratch folder, raw files to hand
// images to the outside references (numpy, ffmpeg) and back, and a runner
// for their scripts.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace isp_test {

class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/isp_test_XXXXXX";
    const char* made = mkdtemp(templ);
    path_ = made ? made : "/tmp";
    ::chmod(path_.c_str(), 0700);
  }
  ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const void* data, size_t n) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

inline std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A continuous image as its raw samples.
inline void WriteMat(const std::string& path, const cv::Mat& m) {
  const cv::Mat c = m.isContinuous() ? m : m.clone();
  WriteBytes(path, c.data, c.total() * c.elemSize());
}

// Reads rows x cols of `type` written by a script; empty when the size is wrong.
inline cv::Mat ReadMat(const std::string& path, int rows, int cols, int type) {
  const std::vector<char> bytes = ReadBytes(path);
  cv::Mat m(rows, cols, type);
  if (bytes.size() != m.total() * m.elemSize()) return cv::Mat();
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(m.data));
  return m;
}

// Runs a Python script (numpy and scipy from Debian) in `dir`; its status.
inline int RunPython(const ScratchDir& dir, const std::string& script) {
  const std::string file = dir.File("script.py");
  std::ofstream(file) << "import numpy as np\nimport os\nos.chdir('" << dir.Path() << "')\n" << script;
  return std::system((std::string(VEYRA_PYTHON) + " " + file).c_str());
}

}  // namespace isp_test
