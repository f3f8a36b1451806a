#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audio_test {

// A private scratch folder for the test process, removed at exit.
const std::string& ScratchDir();
// Runs a Python program with the test's oracle interpreter; its output.
std::string RunPython(const std::string& program);
// Runs a shell command; its exit status.
int Shell(const std::string& command);
std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v);
uint32_t GetU32(const std::vector<uint8_t>& b, size_t at);
template <typename T>
std::vector<T> ReadRaw(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  std::vector<T> v(bytes.size() / sizeof(T));
  for (size_t i = 0; i < v.size(); ++i) {
    __builtin_memcpy(&v[i], bytes.data() + i * sizeof(T), sizeof(T));
  }
  return v;
}

}  // namespace audio_test
