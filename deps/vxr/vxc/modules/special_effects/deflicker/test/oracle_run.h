// Runs one of the numpy models beside these tests and reads the JSON it
// writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <unistd.h>

namespace deflicker_test {

// The model SCRIPT of this folder run with ARGS after its output file; a
// discarded document when it could not run or wrote no JSON.
inline nlohmann::json RunOracle(const std::string& script, const std::string& args) {
  char dir[] = "/tmp/deflicker_oracle_XXXXXX";
  if (mkdtemp(dir) == nullptr) return nlohmann::json::value_t::discarded;
  const std::string path = std::string(dir) + "/oracle.json";
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxc/modules/special_effects/deflicker/test/" + script + " " + path + " " + args;
  nlohmann::json oracle = nlohmann::json::value_t::discarded;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(path);
    oracle = nlohmann::json::parse(in, nullptr, false);
  }
  std::remove(path.c_str());
  rmdir(dir);
  return oracle;
}

}  // namespace deflicker_test
