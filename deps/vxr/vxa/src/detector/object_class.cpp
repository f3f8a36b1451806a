/*
 * Defines the one table from class id to class name; as a const std::map it is ordered by id and
 * has no operator[], so lookups go through find() or at().
 */
#include "detector/object_class.h"

namespace vxa {

const std::map<int32_t, std::string> kObjectClassIdToNameMapping = {
    {kUnknownClass, kUnknownTarget}, {kPersonClass, kPersonTarget}, {kCarClass, kCarTarget},
    {kDogClass, kDogTarget},         {kBallClass, kBallTarget},     {kHeadClass, kHeadTarget},
    {kPointClass, kPointTarget},     {kFaceClass, kFaceTarget},     {kHorseClass, kHorseTarget},
    {kPetClass, kPetTarget},         {kCatClass, kCatTarget},       {kAdultClass, kAdultTarget},
    {kBabyKidsClass, kBabyKidsTarget},
};

}  // namespace vxa
