#pragma once

// Running the face tests' oracle script on files in a scratch folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace face_test {

inline void WriteBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
}

template <typename T>
std::vector<T> ReadValues(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::vector<T> v;
  if (!f) return v;
  v.resize(static_cast<size_t>(f.tellg()) / sizeof(T));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
  return v;
}

// Runs the oracle on `dir` (its args.json names the mode).
inline void RunOracle(const std::string& dir) {
  const std::string cmd = std::string(VEYRA_PYTHON " '") + VEYRA_FACE_ORACLE + "' '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace face_test
