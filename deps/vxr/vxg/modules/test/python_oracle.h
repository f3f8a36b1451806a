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
#include <vector>

// Bytes as the oracles take them: two lower-case hex digits each.
inline std::string OracleHex(const std::vector<char>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Runs `program` (a script path) on the requests, in files named after
// `tag` and this process, and returns its answers.
inline nlohmann::json RunPythonProgram(const std::string& program, const std::string& tag,
                                       const nlohmann::json& requests) {
  const std::string base = testing::TempDir() + tag + "_" + std::to_string(getpid());
  std::ofstream(base + "_in.json") << requests.dump();
  const std::string cmd = std::string(VEYRA_PYTHON " ") + program + " " + base + "_in.json " + base + "_out.json";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  nlohmann::json answers;
  std::ifstream in(base + "_out.json");
  if (in.good()) in >> answers;
  std::remove((base + "_in.json").c_str());
  std::remove((base + "_out.json").c_str());
  EXPECT_EQ(answers.size(), requests.size());
  return answers;
}

inline nlohmann::json RunPythonOracle(const std::string& script, const nlohmann::json& requests) {
  return RunPythonProgram(std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxg/modules/test/" + script, script, requests);
}

// The same for a short script given as text (reading argv[1], writing
// argv[2]).
inline nlohmann::json RunInlinePythonOracle(const std::string& tag, const std::string& source,
                                            const nlohmann::json& requests) {
  const std::string script = testing::TempDir() + tag + "_" + std::to_string(getpid()) + ".py";
  std::ofstream(script) << source;
  nlohmann::json answers = RunPythonProgram(script, tag, requests);
  std::remove(script.c_str());
  return answers;
}
