#pragma once

#include <system_error>

#include "Utils/camfx_api.h"

namespace wave {

// Result of the WAV file operations.
enum Error {
  kNoError = 0,
  kFailedToOpen = 1,
  kNotOpen = 2,
  kInvalidFormat = 3,
  kWriteError = 4,
  kReadError = 5,
  kInvalidSeek = 6,
};

enum OpenMode { kIn = 0, kOut = 1 };

CAMFX_API std::error_code make_error_code(Error error);

}  // namespace wave
