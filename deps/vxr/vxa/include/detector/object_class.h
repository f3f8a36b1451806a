#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vxa {

// Class ids of the objects the trackers follow, shared by every detection
// record that is not tied to one model's own class list.
enum ObjectClassId : int32_t {
  kUnknownClass = -1,
  kPersonClass = 0,
  kCarClass = 1,
  kDogClass = 2,
  kBallClass = 3,
  kHeadClass = 4,
  kPointClass = 5,
  kFaceClass = 6,
  kHorseClass = 7,
  kPetClass = 8,
  kCatClass = 9,
  kAdultClass = 10,
  kBabyKidsClass = 11,
};

// Class id to class name. Looking up an id outside the table with at()
// throws std::out_of_range.
extern const std::map<int32_t, std::string> kObjectClassIdToNameMapping;

// The names of the table, for comparing with a detection's label.
inline constexpr const char* kUnknownTarget = "unknown";
inline constexpr const char* kPersonTarget = "person";
inline constexpr const char* kCarTarget = "car";
inline constexpr const char* kDogTarget = "dog";
inline constexpr const char* kBallTarget = "ball";
inline constexpr const char* kHeadTarget = "head";
inline constexpr const char* kPointTarget = "point";
inline constexpr const char* kFaceTarget = "face";
inline constexpr const char* kHorseTarget = "horse";
inline constexpr const char* kPetTarget = "pet";
inline constexpr const char* kCatTarget = "cat";
inline constexpr const char* kAdultTarget = "adult";
inline constexpr const char* kBabyKidsTarget = "baby_kids";

}  // namespace vxa
