#pragma once

// Helpers of the flow and reconstruction tests: a scratch folder, raw float
// files and the numpy/scipy oracle run, and the photographs shipped with
// python3-skimage.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace flowtest {

class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/vxc-flow-XXXXXX";
    const char* made = mkdtemp(templ);
    path_ = made ? made : "";  // no folder: nothing is written or removed
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes the matrix's elements (any depth, continuous copy) as raw bytes.
inline void WriteRaw(const std::string& path, const cv::Mat& m) {
  const cv::Mat c = m.isContinuous() ? m : m.clone();
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(c.data), static_cast<std::streamsize>(c.total() * c.elemSize()));
}

inline std::vector<double> ReadDoubles(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::vector<double> v;
  if (!f) return v;
  const std::streamsize n = f.tellg();
  f.seekg(0);
  v.resize(static_cast<size_t>(n) / sizeof(double));
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
  return v;
}

// Runs `script` over the scratch folder with `args` (JSON) as args.json.
inline bool RunOracle(const std::string& script, const ScratchDir& dir, const std::string& args) {
  {
    std::ofstream f(dir.file("args.json"));
    f << args;
  }
  const std::string cmd = VEYRA_PYTHON " '" + script + "' '" + dir.path() + "'";
  return std::system(cmd.c_str()) == 0;
}

inline cv::Mat Photo(const std::string& name, int flags = cv::IMREAD_GRAYSCALE) {
  return cv::imread("/usr/lib/python3/dist-packages/skimage/data/" + name, flags);
}

}  // namespace flowtest
