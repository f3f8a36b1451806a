#pragma once

#include <cstdint>

namespace vxa {

// A pairing of a target tracker with a tracking algorithm. 9 is unused.
enum TrackerSolution : int32_t {
  LONG_TERM_CF = 1,
  LONG_TERM_DEEP = 2,
  STAPLE_PERSON = 3,
  PERSON_V2 = 4,
  SHORT_TERM_STAPLE = 5,
  SHORT_TERM_SIAM = 6,
  LONG_TERM_BALL = 7,
  LONG_TERM_HEAD = 8,
  INFINITE = 10,
  UAV_PERSON = 11,
  LONG_TERM_FACE = 12,
  LONG_TERM_SHOULDER = 13,
  LONG_TERM_LIGHT = 14,
  TVK_PERSON = 15,
  LONG_TERM_TEST = 16,
  LONG_TERM_LIGHT_MB = 17,
  TVK_HEAD = 18,
  LONG_TERM_PET = 19,
  TVK_FACE = 20,
  LONG_TERM_TIMELAPSE = 21,
  UAV_PERSON_DEEP = 22,
  LONG_TERM_FEAR = 23,
  TVK_HORSE = 24,
  TVK_AUTO_CAPTURE = 25,
  TVK_MULTI_PERSON = 26,
  TVK2_HEAD = 27,
  TVK_PET = 28,
  PANO_PERSON_DEEP_DET = 29,
};

}  // namespace vxa
