#pragma once

#include <cstdint>

namespace vxa {

// Model ids of the built-in registry; 0 names no model.
enum ModelID : int32_t { kModelIDNone = 0 };

enum Platform : int32_t {
  kPlatformNotSet = -1,
  kPlatformAndroid = 0,
  kPlatformIOS = 1,
  kPlatformAtelier = 2,
};

}  // namespace vxa
