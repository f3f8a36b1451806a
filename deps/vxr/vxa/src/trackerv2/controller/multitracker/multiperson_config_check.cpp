/*
 * Turns the engine numbers and the task name of a multi-person configuration into enum values and
 * logs the first one it refuses. ResolveMultiPersonModels runs the four engine fields through
 * EngineFromNumber, then the task name through ReIDTaskFromName. Results gather in a local struct
 * that reaches the caller only after every check has passed.
 */
#include "trackerv2/controller/multitracker/multiperson_config_check.h"

#include "trackerv2/tracker_config.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {
// Numbers 0 to 3 pass and 4 is the first refused; the error text below spells the range out and
// has to change with it.
constexpr int kMultiPersonEngineCount = 4;
}  // namespace

bool EngineFromNumber(int number, AIEngineType* engine) {
  if (number < 0 || number >= kMultiPersonEngineCount) return false;
  *engine = static_cast<AIEngineType>(number);
  return true;
}

bool ReIDTaskFromName(const std::string& name, RoiReIDTask* task) {
  const auto it = kNameToReIDTask.find(name);
  if (it == kNameToReIDTask.end()) return false;
  *task = it->second;
  return true;
}

int ResolveMultiPersonModels(const TvkMultiPersonTrackerConfig& cfg, MultiPersonModelKinds* kinds) {
  MultiPersonModelKinds out;
  struct EngineField {
    const char* name;
    int number;
    AIEngineType* engine;
  };
  // Row order decides which bad field is reported when several are.
  const EngineField fields[] = {
      {"head detector", cfg.head_det_engine_, &out.head_det_engine},
      {"light head detector", cfg.light_head_det_engine_, &out.light_head_det_engine},
      {"person detector", cfg.person_det_engine_, &out.person_det_engine},
      {"re-identification", cfg.reid_engine_, &out.reid_engine},
  };
  for (const EngineField& f : fields) {
    if (!EngineFromNumber(f.number, f.engine)) {
      VXA_LOGE("TvkMultiPersonTrackerConfig: %s engine number %d is not one of 0 to 3", f.name, f.number);
      return 1;
    }
  }
  if (!ReIDTaskFromName(cfg.reid_task_name_, &out.reid_task)) {
    VXA_LOGE("TvkMultiPersonTrackerConfig: re-identification task \"%s\" is neither \"tiny\" nor \"full\"",
             cfg.reid_task_name_.c_str());
    return 1;
  }
  *kinds = out;
  return 0;
}

}  // namespace vxa
