/*
 * Gathers the settings of the Siamese ball and head trackers, either from two sections of a
 * configuration file or from a record object. Both ways fill a local set of algorithm parameters
 * and hand it over only on success, marked as Siamese. The file reader starts from the caller's
 * parameters and writes the tracker's own settings key by key; the record reader starts from
 * defaults, checks engines and thresholds first, and then writes both outputs together.
 */
#include "trackerv2/controller/longtermtracker/longterm_siamrpn_settings.h"

#include <cmath>
#include <limits>

#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_tracker.h"
#include "trackerv2/plane_tracker.h"
#include "trackerv2/tracker_config.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// The full range of int, so the reads that use these limits turn down no integer for its size.
constexpr int kSettingIntMax = std::numeric_limits<int>::max();
constexpr int kSettingIntMin = std::numeric_limits<int>::min();
// Engine names of the Siamese algorithm, by engine key.
const char* const kSiamRpnEngineNames[] = {"coreml", "mnn", "tensorrt"};
// Must equal the number of names above, since it is the bound checked before the table is indexed.
constexpr int kSiamRpnEngineCount = 3;

// The Siamese part of a record, whichever tracker it belongs to.
struct SiamRpnModels {
  // Pointers into the record, not copies: they are valid only while the record lives, so this
  // struct must not outlast the call that built it. The order is template, template neck, detect,
  // head, for paths and ids alike.
  const std::string* paths[4];
  int ids[4];
  int engine;
};

// A template because it needs only the field names the ball and head records have in common, so
// one body serves both classes.
template <typename Record>
SiamRpnModels ModelsOf(const Record& r) {
  return {{&r.siamrpn_template, &r.siamrpn_template_neck, &r.siamrpn_detect, &r.siamrpn_head},
          {r.siamrpn_template_id, r.siamrpn_template_neck_id, r.siamrpn_detect_id, r.siamrpn_head_id},
          r.siamrpn_engine};
}

// Checks detector engines only; the Siamese engine has its own, separate table of names.
bool EngineKnown(int engine) { return engine >= 0 && engine < TrackerConfigFile::kEngineCount; }

}  // namespace

int LtReadSiamRpnFile(const std::string& config_path, const std::string& model_dir, const LtSiamRpnSection& section,
                      LtSiamRpnSettings* settings, vxt::AlgorithmParam* param) {
  // Work goes on in a copy of the caller's parameters: values the file does not set are kept, and
  // an error on the way out leaves *param unchanged.
  vxt::AlgorithmParam algorithm = *param;
  {
    // Each Load names one section, so the shared algorithm section and the tracker's own are read
    // through two separate readers.
    TrackerConfigFile file;
    int code = file.Load(config_path, "AlgorithmParam", model_dir);
    if (code == kConfigFileOk) code = LtReadAlgorithmSection(file, &algorithm);
    if (code != kConfigFileOk) return code;
  }
  // Set after the section has been read, so that nothing read from it can clear the flag.
  algorithm.siamrpn_flag = true;
  TrackerConfigFile file;
  int code = file.Load(config_path, section.name, model_dir);
  if (code != kConfigFileOk) return code;
  // The keys in the order the trackers have always read them, so that the
  // first missing one is the one reported; each is taken as it is read.
  if ((code = file.GetModelPath("model_path", "detector_model", &settings->detector_model)) != kConfigFileOk ||
      (code = file.GetEngine("model_path", "detector_engine", &settings->detector_engine)) != kConfigFileOk)
    return code;
  // The ball tracker's section is not expected to hold these keys. For it the test ends at
  // with_person, and the person settings keep the values the caller passed in.
  if (section.with_person &&
      ((code = file.GetModelPath("model_path", "person_detector_model", &settings->person_detector_model)) !=
           kConfigFileOk ||
       (code = file.GetEngine("model_path", "person_detector_engine", &settings->person_detector_engine)) !=
           kConfigFileOk))
    return code;
  if ((code = file.GetInt("param", "max_unknown_try_num", &settings->max_unknown_try_num, kSettingIntMin,
                          kSettingIntMax)) != kConfigFileOk)
    return code;
  if (section.with_person && (code = file.GetInt("param", "max_low_conf_try_num", &settings->max_low_conf_try_num,
                                                 kSettingIntMin, kSettingIntMax)) != kConfigFileOk)
    return code;
  if ((code = file.GetFloat("param", "det_score_thr", &settings->det_score_thr)) != kConfigFileOk ||
      (code = file.GetFloat("param", "valid_conf", &settings->valid_conf)) != kConfigFileOk)
    return code;
  *param = algorithm;
  return kConfigFileOk;
}

int LtSiamRpnFromRecord(const TrackerConfig& config, int solution, LtSiamRpnSettings* settings,
                        vxt::AlgorithmParam* param) {
  // The solution number says which record this is; a cast to the wrong
  // class would read past the end of a smaller one.
  const int id = const_cast<TrackerConfig&>(config).GetTrackerSolution();
  // Compared before the casts below, so a record meant for another tracker is reported with both
  // numbers and nothing of it is copied.
  if (id != solution) {
    VXA_LOGE("long-term tracker: configuration of solution %d given to the tracker of solution %d.\n", id, solution);
    return PlaneTracker::kNoConfigClass;
  }
  // Values are collected here and copied to the outputs at the very end, so each refusal below
  // leaves the caller's settings and parameters untouched. What a ball record does not set, such
  // as the person detector's engine (1), keeps its default.
  LtSiamRpnSettings read;
  SiamRpnModels models{};
  // The cast is tried only for the matching solution. Any number other than 7 or 8 therefore falls
  // through to the last branch, even if it equals the record's own.
  if (const auto* ball = solution == 7 ? dynamic_cast<const LongTermBallTrackerConfig*>(&config) : nullptr) {
    read.detector_model = ball->detector_model;
    read.detector_engine = ball->detector_engine;
    read.detector_model_id = ball->detector_model_id;
    read.max_unknown_try_num = ball->max_unknown_try_num;
    read.valid_conf = ball->valid_conf;
    read.det_score_thr = ball->det_score_thr;
    models = ModelsOf(*ball);
  } else if (const auto* head = solution == 8 ? dynamic_cast<const LongTermHeadTrackerConfig*>(&config) : nullptr) {
    read.detector_model = head->detector_model;
    read.detector_engine = head->detector_engine;
    read.detector_model_id = head->detector_model_id;
    read.person_detector_model = head->person_detector_model;
    read.person_detector_engine = head->person_detector_engine;
    read.max_unknown_try_num = head->max_unknown_try_num;
    read.max_low_conf_try_num = head->max_low_conf_try_num;
    read.valid_conf = head->valid_conf;
    read.det_score_thr = head->det_score_thr;
    models = ModelsOf(*head);
  } else {
    VXA_LOGE("long-term tracker: the configuration of solution %d is not of its class.\n", id);
    return PlaneTracker::kNoConfigClass;
  }
  // The Siamese engine key indexes kSiamRpnEngineNames further down, so 0 to 2 pass and 3 would
  // read beyond the table.
  if (!EngineKnown(read.detector_engine) || !EngineKnown(read.person_detector_engine) || models.engine < 0 ||
      models.engine >= kSiamRpnEngineCount) {
    VXA_LOGE("long-term tracker: engine keys %d, %d or %d refused.\n", read.detector_engine,
             read.person_detector_engine, models.engine);
    return LongTermTracker::kError;
  }
  // A NaN threshold makes every comparison with it false and an infinite one can never be crossed,
  // so either would silently disable a decision.
  if (!std::isfinite(read.valid_conf) || !std::isfinite(read.det_score_thr)) {
    VXA_LOGE("long-term tracker: thresholds %f and %f refused.\n", read.valid_conf, read.det_score_thr);
    return LongTermTracker::kError;
  }
  // Starts from defaults, not from *param: whatever the caller had in it is replaced as a whole.
  vxt::AlgorithmParam algorithm;
  // The indices follow the order in which ModelsOf lists the models; changing one side alone would
  // load a model into the wrong role.
  algorithm.siamrpn_template = *models.paths[0];
  algorithm.siamrpn_template_neck = *models.paths[1];
  algorithm.siamrpn_detect = *models.paths[2];
  algorithm.siamrpn_head = *models.paths[3];
  algorithm.template_model_id = models.ids[0];
  algorithm.template_neck_model_id = models.ids[1];
  algorithm.detect_model_id = models.ids[2];
  algorithm.head_model_id = models.ids[3];
  algorithm.siamrpn_model_engine = kSiamRpnEngineNames[models.engine];
  algorithm.siamrpn_flag = true;
  *settings = read;
  *param = algorithm;
  return 0;
}

}  // namespace vxa
