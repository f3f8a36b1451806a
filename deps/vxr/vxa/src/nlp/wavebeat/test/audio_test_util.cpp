/*
 * Supports the audio tests with a scratch folder, child processes and byte-level file access.
 * RunPython writes each program into the folder that ScratchDir makes on first use, runs it and
 * returns what it printed, so a test can compare its results with a Python library's. The folder
 * lives in a function static and is deleted when the process destroys its statics.
 */
#include "audio_test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace audio_test {

namespace {
struct Scratch {
  std::string path;
  Scratch() {
    char tmpl[] = "/tmp/audio_test_XXXXXX";
    if (const char* p = mkdtemp(tmpl)) {
      path = p;
      chmod(p, 0700);
    }
  }
  ~Scratch() {
    if (!path.empty()) {
      const std::string cmd = "rm -rf '" + path + "'";
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "could not remove %s\n", path.c_str());
      }
    }
  }
};
}  // namespace

const std::string& ScratchDir() {
  static Scratch scratch;
  return scratch.path;
}

std::string RunPython(const std::string& program) {
  static int counter = 0;
  const std::string script = ScratchDir() + "/oracle_" + std::to_string(counter++) + ".py";
  {
    // The inner block closes the stream, so the script is flushed to disk before the interpreter
    // opens it.
    std::ofstream f(script);
    f << program;
  }
  const std::string cmd = std::string(VEYRA_PYTHON) + " '" + script + "' 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot start python";
    return out;
  }
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
    out.append(buf, n);
  }
  // The output is drained before pclose waits for the child. A failing program is a non-fatal test
  // failure, and its text, stderr included, is still returned.
  EXPECT_EQ(pclose(pipe), 0) << "python failed:\n" << out;
  return out;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes little-endian, as WAV fields are: 36 becomes 24 00 00 00 in hex. The vector must already
// reach at + 4 bytes.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }
}

uint32_t GetU32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace audio_test
