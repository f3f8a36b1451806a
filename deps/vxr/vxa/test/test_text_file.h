#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The whole content of a text file; empty when it cannot be read.
inline std::string VxaReadTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file of native doubles, as the numpy oracles write them; empty when it
// cannot be read.
inline std::vector<double> VxaReadDoublesFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::vector<double> v;
  if (!f) return v;
  v.resize(static_cast<size_t>(f.tellg()) / sizeof(double));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
  return v;
}
