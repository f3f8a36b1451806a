#pragma once

// A private folder under /tmp for one test's files (an oracle's inputs and
// answers, generated models), removed with its contents when the object
// goes. When no folder can be made the path is empty: writes into it fail
// and nothing else is ever removed.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vxa_test {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "vxa-test") {
    std::string templ = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) {
      path_ = templ;
    } else {
      std::fprintf(stderr, "cannot make a folder %s\n", templ.c_str());
    }
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (ec) std::fprintf(stderr, "could not remove %s: %s\n", path_.c_str(), ec.message().c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A scratch folder for a configuration reader's tests: it holds the
// configuration file and names a model folder inside it.
class ConfigFolder : public ScratchDir {
 public:
  using ScratchDir::ScratchDir;

  // Writes `text` to tracker.json in the folder; the file's path.
  std::string Write(const std::string& text) const {
    const std::string path = file("tracker.json");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The model folder, with its closing slash.
  std::string Models() const { return path() + "/models/"; }
};

}  // namespace vxa_test
