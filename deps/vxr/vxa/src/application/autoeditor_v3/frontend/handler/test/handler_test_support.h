#pragma once

// Helpers of the handler tests: a scratch folder, photographs, raw double
// files written by the Python references.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace handler_test {

// A fresh folder under /tmp, removed with what it holds.
class Scratch {
 public:
  Scratch() {
    char templ[] = "/tmp/veyra-aev3-XXXXXX";
    path_ = mkdtemp(templ) ? templ : "";
  }
  ~Scratch() {
    if (!path_.empty() && std::system(("rm -rf '" + path_ + "'").c_str()) != 0) {
      std::fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string Photo(const std::string& name) { return std::string(VEYRA_SKIMAGE_DATA) + "/" + name; }

inline std::vector<double> ReadDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<double> values;
  if (!in) return values;
  values.resize(static_cast<size_t>(in.tellg()) / sizeof(double));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
  return values;
}

// Runs one of the Python references of this folder on `request`; 0 on success.
inline int RunReference(const std::string& script, const std::string& request) {
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_HANDLER_TEST_DIR + "/" + script + " '" + request + "'";
  const int rc = std::system(cmd.c_str());
  if (rc != 0) std::fprintf(stderr, "%s failed (%d)\n", cmd.c_str(), rc);
  return rc;
}

}  // namespace handler_test
