#pragma once

// A private folder for a numpy oracle of the exposure tests: the inputs the
// test writes, the oracle script run once over the folder, its results read
// back whole. The folder goes with the object.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace ae_test {

class OracleFolder {
 public:
  OracleFolder(const OracleFolder&) = delete;
  OracleFolder& operator=(const OracleFolder&) = delete;

  template <class T>
  std::vector<T> Read(const std::string& name, size_t count) const {
    std::vector<T> v(count);
    std::ifstream f(dir_ + "/" + name, std::ios::binary);
    f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(count * sizeof(T)));
    if (!f || f.peek() != EOF) std::abort();
    return v;
  }

 protected:
  explicit OracleFolder(const std::string& prefix) {
    std::string dir = "/tmp/" + prefix + "_XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    dir_ = dir;
  }
  ~OracleFolder() {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
  }
  void Write(const std::string& name, const void* data, size_t bytes) const {
    std::ofstream f(dir_ + "/" + name, std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    if (!f) std::abort();
  }
  // Runs the oracle script of the test folder over this folder.
  void Run(const std::string& script) const {
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AE_TEST_DIR + "/" + script + " " + dir_;
    if (std::system(cmd.c_str()) != 0) std::abort();
  }

 private:
  std::string dir_;
};

// 256 entries of a list of 16-bit curves, from entry `at`, as a curve row.
inline cv::Mat CurveRow16(const std::vector<uint16_t>& v, size_t at) {
  cv::Mat m(1, 256, CV_16U);
  std::memcpy(m.data, v.data() + at, 512);
  return m;
}

}  // namespace ae_test
