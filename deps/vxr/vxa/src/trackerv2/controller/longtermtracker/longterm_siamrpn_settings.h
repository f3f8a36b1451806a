#pragma once

#include <string>

namespace vxt {
struct AlgorithmParam;
}  // namespace vxt

namespace vxa {

class TrackerConfig;

// What the Siamese long-term trackers (ball and head) take from their own
// section of the configuration file or from their record, beside the
// algorithm's parameters. The person detector and the low-confidence limit
// are the head tracker's only.
struct LtSiamRpnSettings {
  std::string detector_model;
  int detector_engine = 1;
  // 0 skips the check of the detector model's name.
  int detector_model_id = 0;
  std::string person_detector_model;
  int person_detector_engine = 1;
  int max_unknown_try_num = 10;
  int max_low_conf_try_num = 2;
  float valid_conf = 0.85f;
  float det_score_thr = 0.55f;
};

// The layout of a tracker's own section: its name, and whether it holds the
// person detector and the low-confidence limit.
struct LtSiamRpnSection {
  const char* name;
  bool with_person;
};

// Reads the "AlgorithmParam" section and the tracker's own section of
// `config_path` (model names relative to `model_dir`, every key required).
// The settings take each value of the tracker's section as it is read, so
// that those read before a refused key keep the file's values; `param`
// (marked as Siamese parameters) only when every key was read.
// kConfigFileOk, or the reader's code.
int LtReadSiamRpnFile(const std::string& config_path, const std::string& model_dir, const LtSiamRpnSection& section,
                      LtSiamRpnSettings* settings, vxt::AlgorithmParam* param);

// The settings and algorithm parameters of a ball (solution 7) or head
// (solution 8) record. The record's id is checked before anything of it is
// read: another class gives PlaneTracker::kNoConfigClass. Numbers out of
// range (engine keys outside their tables, a give-up limit below 1, a
// threshold that is not finite) give 1. 0 with both outputs filled.
int LtSiamRpnFromRecord(const TrackerConfig& config, int solution, LtSiamRpnSettings* settings,
                        vxt::AlgorithmParam* param);

}  // namespace vxa
