#pragma once

// The UAV trackers' line for a configuration file they could not read: an
// error-level line whose message begins with the fixed wording and that
// closes with a carriage return before its newline. What follows the
// wording is not looked at.

#include <sstream>
#include <string>

namespace uavtest {

inline bool HasReadErrorLine(const std::string& log) {
  static const std::string kWording = "Error reading configuration file for tracker: ";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // "[time]  pid tid E file:line:  message"
    const size_t level = line.find(" E ");
    if (level == std::string::npos) continue;
    const size_t head_end = line.find(":  ", level);
    if (head_end == std::string::npos) continue;
    if (line.compare(head_end + 3, kWording.size(), kWording) == 0 && line.back() == '\r') return true;
  }
  return false;
}

}  // namespace uavtest
