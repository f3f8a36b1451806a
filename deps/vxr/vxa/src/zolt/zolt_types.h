#pragma once

// Codes of the panoramic section analysis: the kind of a section and the
// rank of a video.

#include <cstdint>

namespace vxa {
namespace zolt {

enum SectionType : int32_t {
  kAsteroid = 0,
  kFocus1 = 1,
  kFocus2 = 2,
  kLandscape1 = 3,
  kLandscape2 = 4,
  kForward = 5,
  kNoSectionType = 6,
};

enum SectionRank : int32_t {
  kBest = 0,
  kGood = 1,
  kNormal = 2,
};

}  // namespace zolt
}  // namespace vxa
