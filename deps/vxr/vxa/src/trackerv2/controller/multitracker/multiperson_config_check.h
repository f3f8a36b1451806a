#pragma once

#include <string>

#include "roireid/roireid_config.h"
#include "util/model_info.h"

namespace vxa {

class TvkMultiPersonTrackerConfig;

// The engines and the re-identification task a multi-person configuration
// names, taken through the library's tables.
struct MultiPersonModelKinds {
  AIEngineType head_det_engine = kAIEngineMNN;
  AIEngineType light_head_det_engine = kAIEngineMNN;
  AIEngineType person_det_engine = kAIEngineMNN;
  AIEngineType reid_engine = kAIEngineMNN;
  RoiReIDTask reid_task = kRoiReIDTiny;
};

// Engine numbers 0 to 3 name the engine of the same value; false for any
// other number.
bool EngineFromNumber(int number, AIEngineType* engine);
// "tiny" and "full"; false for any other name.
bool ReIDTaskFromName(const std::string& name, RoiReIDTask* task);

// 0 with `kinds` filled when every engine number and the task name of the
// configuration are in the tables; 1 otherwise, with an error naming the
// first field that is not (and `kinds` unchanged).
int ResolveMultiPersonModels(const TvkMultiPersonTrackerConfig& cfg, MultiPersonModelKinds* kinds);

}  // namespace vxa
