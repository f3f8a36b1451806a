#pragma once

// Runs one of this folder's Python oracles on a JSON list of requests and
// returns the list of its answers, in their order.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

inline nlohmann::json RunPythonOracle(const std::string& script, const nlohmann::json& requests) {
  const std::string base = testing::TempDir() + script + "_" + std::to_string(getpid());
  std::ofstream(base + "_in.json") << requests.dump();
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR + "/deps/vxr/vxg/modules/test/" + script +
                          " " + base + "_in.json " + base + "_out.json";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  nlohmann::json answers;
  std::ifstream in(base + "_out.json");
  if (in.good()) in >> answers;
  std::remove((base + "_in.json").c_str());
  std::remove((base + "_out.json").c_str());
  EXPECT_EQ(answers.size(), requests.size());
  return answers;
}
