#pragma once

// The folder install_models.py lays the installed models out in, for the
// tests that load them: VEYRA_MODELS_DIR when it is set, else the per-user
// data folder.

#include <cstdlib>
#include <string>

namespace veyra_models_test {

inline std::string ModelsFolder() {
  if (const char* d = std::getenv("VEYRA_MODELS_DIR")) return d;
  if (const char* d = std::getenv("XDG_DATA_HOME")) return std::string(d) + "/veyra/models";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/veyra/models";
}

}  // namespace veyra_models_test
