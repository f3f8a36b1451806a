#pragma once

// Small helpers the extension's tests share: waiting without an event loop,
// reading files and the extension's log, encoding control requests with
// protoc and text with coreutils' base64 (encoders that are not ours).

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace extension_test {

// A private home for one test under /tmp/`prefix`_XXXXXX: its "run" and
// "Documents" folders (0700) are the runtime and documents folders, and
// HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME point into it, as a user
// session would have them. Empty when it cannot be made.
inline std::string MakePrivateHome(const std::string& prefix) {
  std::string root = "/tmp/" + prefix + "_XXXXXX";
  if (::mkdtemp(&root[0]) == nullptr) return std::string();
  for (const char* sub : {"/run", "/Documents"}) {
    if (::mkdir((root + sub).c_str(), 0700) != 0) return std::string();
  }
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  return root;
}

// Polls `condition` until it holds or `seconds` passed.
inline bool PollFor(const std::function<bool()>& condition, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The whole content of `path`; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// How often `what` occurs in `text`, overlapping occurrences included.
inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What coreutils' base64 makes of `bytes`.
inline std::string SystemBase64(const std::string& bytes) {
  char path[] = "/tmp/ext_b64_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return std::string();
  ::close(fd);
  std::ofstream(path, std::ios::binary) << bytes;
  std::string out;
  if (FILE* pipe = ::popen(("base64 -w0 " + std::string(path)).c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  ::unlink(path);
  return out;
}

// The camera message request that protoc encodes from its text form.
inline std::string EncodeRequest(const std::string& text) {
  char path[] = "/tmp/ext_proto_XXXXXX";
  const int fd = ::mkstemp(path);
  ::close(fd);
  std::ofstream(std::string(path) + ".txt") << text;
  const std::string cmd = "protoc --proto_path=" VEYRA_PROTO_DIR " --encode=CameraMessageRequest " VEYRA_PROTO_DIR
                          "/VirtualCameraMessage.proto < " + std::string(path) + ".txt > " + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  const std::string bytes = ReadFile(path);
  ::unlink(path);
  ::unlink((std::string(path) + ".txt").c_str());
  return bytes;
}

// The extension's log under `documents`, as written so far.
inline std::string ExtensionLog(const std::string& documents) {
  std::string text;
  if (DIR* dir = ::opendir(documents.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.find("_system_extension.log") == std::string::npos) continue;
      text += ReadFile(documents + "/" + name);
    }
    ::closedir(dir);
  }
  return text;
}

}  // namespace extension_test
