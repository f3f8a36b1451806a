#pragma once

// What the vision log wrote (at the info level) while `run` ran.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "util/vxa_log.h"

namespace ltlog {

inline std::string CapturedLog(const std::function<void()>& run) {
  const int32_t level = vxa::GetLogLevel();
  vxa::GetLogLevel() = 3;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  run();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  vxa::GetLogLevel() = level;
  return err + out;
}

}  // namespace ltlog
