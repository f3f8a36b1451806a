#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "generated_models_env.h"

// The Yolov3 test networks, generated once per test program into a private
// folder, and the reference decoder run over a folder of inputs.
inline std::string& Yolov3ModelDir() {
  static std::string dir;
  return dir;
}

inline testing::Environment* NewYolov3ModelsEnvironment() {
  return new vxa_test::GeneratedModelsEnvironment(Yolov3ModelDir(), "vxa_yolov3_",
                                                  std::string(VEYRA_YOLOV3_TEST_DIR) + "/yolov3_oracle.py", "models");
}

// The compiled-model folder for engine 0, the sealed file for engine 1.
inline std::string Yolov3Model(const std::string& name, int engine) {
  return vxa_test::EngineModel(Yolov3ModelDir() + "/" + name, engine == 0, ".crv");
}

inline bool Yolov3Oracle(const std::string& mode, const std::string& dir, const std::string& args) {
  {
    std::ofstream f(dir + "/args.json");
    f << args;
  }
  const std::string cmd =
      std::string(VEYRA_PYTHON " ") + VEYRA_YOLOV3_TEST_DIR + "/yolov3_oracle.py " + mode + " '" + dir + "'";
  return std::system(cmd.c_str()) == 0;
}

inline void Yolov3WriteBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Rows of six values: class, score, x, y, width, height.
inline std::vector<std::vector<double>> Yolov3ReadRows(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::vector<std::vector<double>> rows;
  if (!f) return rows;
  const size_t n = static_cast<size_t>(f.tellg()) / sizeof(double);
  f.seekg(0);
  std::vector<double> v(n);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(double)));
  for (size_t i = 0; i + 6 <= n; i += 6) rows.emplace_back(v.begin() + i, v.begin() + i + 6);
  return rows;
}
