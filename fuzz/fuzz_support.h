#pragma once

// Small helpers the harnesses share.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "llog/llog.h"

namespace veyra_fuzz {

// A private (0700) folder of this process under the temp folder, made once
// and removed when the process leaves.
inline const std::string& PrivateDir() {
  // Never destroyed: the exit handler below still needs the name.
  static const std::string& dir = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/veyra-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) {
      std::perror("fuzz: mkdtemp");
      std::abort();
    }
    chmod(templ.c_str(), 0700);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(PrivateDir(), ec);
    });
    return templ;
  }());
  return dir;
}

// Refusals are logged; a line on the terminal for every input would slow
// the run to a crawl. Every level goes to stdout, which scripts/fuzz has
// libFuzzer close; the log is still formatted, as in the product.
inline void QuietLog() {
  static const bool done = [] {
    crv::log_to_stderr = false;
    crv::warn_error_to_stderr = false;
    crv::LLog::Instance().DupLogToFile("/dev/null", false);
    return true;
  }();
  (void)done;
}

// Writes the input to `path` whole (truncating what was there).
inline void WriteInputFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror("fuzz: fopen");
    std::abort();
  }
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

// A model folder in the private folder, for readers that must keep model
// paths inside it: a sub-folder "sub", a link "escape" to a folder outside
// it and a link "inner" to its own sub-folder. No trailing separator.
inline const std::string& ModelFolderWithLinks() {
  static const std::string dir = [] {
    const std::string models = PrivateDir() + "/models";
    const std::string outside = PrivateDir() + "/outside";
    std::error_code ec;
    std::filesystem::create_directories(models + "/sub", ec);
    std::filesystem::create_directories(outside, ec);
    std::filesystem::create_directory_symlink(outside, models + "/escape", ec);
    std::filesystem::create_directory_symlink(models + "/sub", models + "/inner", ec);
    return models;
  }();
  return dir;
}

}  // namespace veyra_fuzz
