/*
 * Finds the user's home, documents and data folders from environment variables, with fallbacks
 * when they are unset or empty. MhHome feeds the other lookups, and an empty string means failure
 * throughout. The folders are neither created nor checked for existence.
 */
#include "mac_helper.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "llog/llog_message.h"

namespace {

std::string MhHome() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // The account's password entry serves when HOME is unset or empty.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// The documents entry of the XDG user-dirs file, "$HOME/..." expanded.
std::string MhUserDirsDocuments(const std::string& home) {
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config = xdg;
  } else if (!home.empty()) {
    config = home + "/.config";
  } else {
    return {};
  }
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    // The length check stops a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // With home "/home/u", "$HOME/Papers" loses its first five characters and becomes
    // "/home/u/Papers".
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    // Only an absolute path is accepted; after any other value the scan goes on to later lines.
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

}  // namespace

std::string GetDocumentPath() {
  const std::string home = MhHome();
  std::string docs = MhUserDirsDocuments(home);
  if (docs.empty() && !home.empty()) docs = home + "/Documents";
  return docs;
}

std::string GetLogPath() {
  std::string path;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    path = xdg;
  } else if (const std::string home = MhHome(); !home.empty()) {
    path = home + "/.local/share";
  }
  if (path.empty()) {
    LLOGE << "Library Directory not found.";
  } else {
    LLOGI << "Application Support Directory: " << path;
  }
  return path;
}

std::string GetHomeDir() {
  const std::string home = MhHome();
  if (home.empty()) {
    LLOGE << "Library Directory not found.";
  } else {
    LLOGI << "User Home Directory: " << home;
  }
  return home;
}

// A constant answer: no hardware is probed.
bool isSupportNPU() { return true; }
