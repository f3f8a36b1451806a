/*
 * Fills the settings of the trackers and detectors: model names, the engine that runs each model,
 * and a few tuning values. Most names are looked up by model number in the ModelInteract registry,
 * as an MNN or a CoreML name. Several constructors first check the platform or engine and return
 * early on a mismatch, which leaves the model fields at their initial values; a caller sees no
 * error code, at most a log line. The file name swap set by SetEncrypt() acts in GetModelName()
 * only, not in the free helpers MnnName() and CoreMLName().
 */
#include "trackerv2/tracker_config.h"

#include "util/model_interact.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

bool EndsWithCrv(const std::string& name) {
  static const std::string kCrv = ".crv";
  // The size test comes first because the subtraction would wrap around for a name shorter than
  // four characters, and compare() throws on a start past the end.
  return name.size() >= kCrv.size() && name.compare(name.size() - kCrv.size(), kCrv.size(), kCrv) == 0;
}

ModelID ConfigModelId(int id) { return static_cast<ModelID>(id); }

// A model record of the second-generation head tracker: its name comes
// from the registry when the registry has any platform.
bool RegistryHasPlatform(const char* record_name, int line) {
  // Any platform that is set will do here, whereas PlatformServes() ties each engine to one
  // platform.
  const Platform platform = ModelInteract::GetInstance().GetPlatform();
  if (platform == kPlatformNotSet) {
    VXA_LOG_AT_LINE(line, 1, ::crv::kError, "%s: failed to create tracker config, platform error, current platform: %d\n",
                    record_name, static_cast<int>(platform));
    return false;
  }
  return true;
}

std::string MnnName(int id) { return ModelInteract::GetInstance().GetModelInfo(ConfigModelId(id)).mnn.model_name; }

std::string CoreMLName(int id) { return ModelInteract::GetInstance().GetModelInfo(ConfigModelId(id)).coreml.model_name; }

}  // namespace

TrackerConfig::TrackerConfig() : model_registry_(&ModelInteract::GetInstance()) {}

void TrackerConfig::SetEncrypt(bool enable) {
  // Logged on every call, also when the flag is turned off.
  VXA_LOG_AT_LINE(82, 2, ::crv::kWarning, "TrackerConfig: SetEncrypt only in debug for mnn");
  encrypt_ = enable;
}

std::string TrackerConfig::GetModelName(const ModelID& id, int engine) const {
  if (engine == kTrackerEngineMNN) {
    std::string name = model_registry_->GetModelInfo(id).mnn.model_name;
    // With the flag set, "a.crv" becomes "a.mnn"; a name with another ending is returned as the
    // registry gives it.
    if (encrypt_ && EndsWithCrv(name)) name.replace(name.size() - 4, 4, ".mnn");
    return name;
  }
  if (engine == kTrackerEngineCoreML) return model_registry_->GetModelInfo(id).coreml.model_name;
  // An engine other than these two, kTrackerEngineMNNPlain included, gets an empty name, so
  // callers map it to kTrackerEngineMNN first.
  return std::string();
}

// MNN is accepted on Android only and CoreML on iOS only. Those mismatches are logged under
// config_name; any other engine value is refused without a log line.
bool TrackerConfig::PlatformServes(int engine, const char* config_name) const {
  const Platform platform = model_registry_->GetPlatform();
  if (engine == kTrackerEngineMNN) {
    if (platform == kPlatformAndroid) return true;
    VXA_LOGE("%s: failed to create tracker config on android, platform error, current platform: %d\n", config_name,
             static_cast<int>(platform));
    return false;
  }
  if (engine == kTrackerEngineCoreML) {
    if (platform == kPlatformIOS) return true;
    VXA_LOGE("%s: failed to create tracker config on ios, platform error, current platform: %d\n", config_name,
             static_cast<int>(platform));
    return false;
  }
  return false;
}

LongTermLightTrackerConfig::LongTermLightTrackerConfig(int engine_number) {
  if (!PlatformServes(engine_number, "LongTermLightTrackerConfig")) return;
  // Whichever engine passed the check, the three models are the MNN ones, and the engine field is
  // set to match.
  template_model = MnnName(112);
  search_model = MnnName(113);
  head_model = MnnName(114);
  engine = kTrackerEngineMNN;
}

LongTermFearTrackerConfig::LongTermFearTrackerConfig(int engine_number) {
  // These file names are fixed here rather than read from the registry, and no platform is
  // checked: any number other than kTrackerEngineMNN selects the CoreML files.
  if (engine_number == kTrackerEngineMNN) {
    template_model = "feartrack_template_f2c67e14.FP16.crv";
    tracker_model = "feartrack_tracker_a0625511.FP16.crv";
    engine = kTrackerEngineMNN;
  } else {
    template_model = "feartrack_template_f2c67e14.FP16.mlmodelc";
    tracker_model = "feartrack_tracker_a0625511.FP16.mlmodelc";
    engine = kTrackerEngineCoreML;
  }
}

TvkHeadTrackerConfig::TvkHeadTrackerConfig(int kind) {
  if (!PlatformServes(kind, "TvkHeadTrackerConfig")) return;
  // The check above leaves two cases, so one flag is enough to choose between the names. On iOS
  // the two detectors run on CoreML while re-identification still runs on MNN.
  const bool coreml = kind == kTrackerEngineCoreML;
  detector_model_ = coreml ? CoreMLName(18) : MnnName(18);
  detector_engine_ = kind;
  head_detector_model_ = coreml ? CoreMLName(19) : MnnName(19);
  head_engine_ = kind;
  // Re-identification has no CoreML model.
  roi_reid_ = MnnName(115);
  roi_reid_engine_ = kTrackerEngineMNN;
}

// requested_engine is set before the platform check, so it holds the caller's number even when the
// constructor returns early.
LongTermPetTrackerConfig::LongTermPetTrackerConfig(int engine_number) : requested_engine(engine_number) {
  if (!PlatformServes(engine_number, "LongTermPetTrackerConfig")) return;
  const bool coreml = engine_number == kTrackerEngineCoreML;
  det_model = coreml ? CoreMLName(83) : MnnName(83);
  det_engine = engine_number;
  second_det_model = coreml ? CoreMLName(96) : MnnName(96);
  second_det_engine = engine_number;
  reid_model = MnnName(115);
  reid_engine = kTrackerEngineMNN;
  // Only MNN overrides these three; with CoreML they keep their initial values.
  if (!coreml) {
    det_interval = 6;
    setting_b = 3;
    threshold = 0.2f;
  }
}

LongTermHorseTrackerConfig::LongTermHorseTrackerConfig(int engine_number) {
  if (!PlatformServes(engine_number, "LongTermHorseTrackerConfig")) return;
  det_model = engine_number == kTrackerEngineCoreML ? CoreMLName(80) : MnnName(80);
  det_engine = engine_number;
  // Re-identification uses the MNN model with either detector engine, so reid_engine can differ
  // from det_engine.
  reid_model = MnnName(115);
  reid_engine = kTrackerEngineMNN;
}

PersonDetConfig::PersonDetConfig() {
  // Without a platform the registry is not asked and model_ keeps its initial value; the three
  // constructors below work the same way.
  if (RegistryHasPlatform("PersonDetConfig", 1524)) model_ = MnnName(87);
}

LightPersonDetConfig::LightPersonDetConfig() {
  if (RegistryHasPlatform("LightPersonDetConfig", 1541)) model_ = MnnName(86);
}

HeadDetConfig::HeadDetConfig() {
  if (RegistryHasPlatform("HeadDetConfig", 1558)) model_ = MnnName(19);
}

PersonReIDConfig::PersonReIDConfig() {
  if (RegistryHasPlatform("PersonReIDConfig", 1575)) model_ = MnnName(90);
}

Tvk2HeadTrackerConfig::Tvk2HeadTrackerConfig(int run_type, bool use_keypoints)
    : use_keypoints_(use_keypoints), run_type_(run_type) {
  const bool mnn = run_type == kTrackerEngineMNN || run_type == kTrackerEngineMNNPlain;
  const bool coreml = run_type == kTrackerEngineCoreML;
  // An unknown run type leaves only use_keypoints_ and run_type_ set by this constructor.
  if (!mnn && !coreml) return;
  auto name = [coreml](int id) { return coreml ? CoreMLName(id) : MnnName(id); };
  // Both MNN run types become kTrackerEngineMNN in the engine fields; run_type_ still tells them
  // apart.
  const int engine = coreml ? kTrackerEngineCoreML : kTrackerEngineMNN;
  person_det_.model_ = name(87);
  person_det_.engine_ = engine;
  // Model, version and task describe one detector and have to change together.
  if (use_keypoints_) {
    light_person_det_.model_ = name(85);
    light_person_det_.version_ = "cf5ebe7c";
    light_person_det_.task_ = 33;
  } else {
    light_person_det_.model_ = name(86);
    light_person_det_.version_ = "5bf8f20a";
    light_person_det_.task_ = 2;
  }
  light_person_det_.engine_ = engine;
  head_det_.model_ = name(19);
  head_det_.engine_ = engine;
  person_reid_.model_ = name(90);
  person_reid_.engine_ = engine;
  // The light detector's limits and the head filter noise depend on the engine, not on
  // use_keypoints_.
  if (mnn) {
    light_max_detections_ = 3;
    light_strategy_ = 2;
    head_filter_noise_ = 0.1f;
  } else {
    light_max_detections_ = 5;
    light_strategy_ = 0;
    head_filter_noise_ = 1.0f;
  }
}

PanoPersonDeepDetTrackerConfig::PanoPersonDeepDetTrackerConfig(int engine_number) {
  if (engine_number == kTrackerEngineMNNPlain) {
    // Has to come before the GetModelName() calls, which read the flag. The engine number is then
    // mapped to MNN, since the plain value would be turned away by the next check.
    SetEncrypt(true);
    engine_number = kTrackerEngineMNN;
  }
  if (engine_number != kTrackerEngineMNN && engine_number != kTrackerEngineCoreML) return;
  // The person detector and the light detector share model 86 here.
  person_det_model_path = GetModelName(ConfigModelId(86), engine_number);
  light_det_model_path = GetModelName(ConfigModelId(86), engine_number);
  reid_model_path = GetModelName(ConfigModelId(94), engine_number);
  tracker_head_model_path = GetModelName(ConfigModelId(103), engine_number);
  tracker_template_model_path = GetModelName(ConfigModelId(105), engine_number);
  tracker_search_model_path = GetModelName(ConfigModelId(104), engine_number);
  person_det_engine = light_det_engine = reid_engine = tracker_engine = engine_number;
}

}  // namespace vxa
