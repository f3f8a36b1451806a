#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/model_info.h"
#include "util/util_model_id.h"

namespace vxa {

// The classification task; 31 names none.
enum ClassificationTask : int32_t {
  kPlaces122 = 0,
  kImageNet156 = 1,
  kPovPartFeature = 2,
  kYesNo = 3,
  kNoYesImg224 = 4,
  kAutoView = 5,
  kNoYes400 = 6,
  kEdgeOcclusion = 7,
  kHeadTail = 8,
  kScene59 = 9,
  kEnvironment6 = 10,
  kGesture6 = 11,
  kIndoorOutdoor = 12,
  kEmotion = 13,
  kCleanHeavyLight = 14,
  kVideoAction = 15,
  kHighlightFlow = 16,
  kPlacesIndoorOutdoor = 17,
  kAgeGroup = 18,
  kScene29 = 19,
  kScene36 = 20,
  kScene9 = 21,
  kNoneScore = 22,
  kPalm = 23,
  kMissHit = 24,
  kScene10 = 25,
  kPovPart = 26,
  kPalmV = 27,
  kNormalOcclusion = 28,
  kSpeakerAction = 29,
  kSpeakerActionSmall = 30,
  kWasteFullTsm = 32,
  kVideoActionTwoHead = 33,
  kBackSideFront = 34,
  kPalmVGood = 35,
  kPalmVGoodWide = 36,
  kEthnicity = 37,
  kRiding = 38,
  kCameraMovement = 39,
  kEnvironment6Wide = 40,
  kPalmVWide = 41,
  kGender = 42,
  kLensStain = 43,
  kPalmVL = 44,
  kChild = 45,
  kExpression3 = 46,
  kPeopleAndBoards = 47,
  kFaceQuality5 = 48,
  kFaceQuality6 = 49,
  kHighlight = 50,
  kPov = 51,
  kOcclusion = 52,
  kSceneTags = 53,
  kWasteClip = 54,
  kPanoDewaste = 55,
};

// A classification model record: the tensors plus the input normalisation.
// Output plane k comes from source channel k (channel 2 - k with to_rgb),
// each byte p becoming (p * scale - mean_values[k]) * norm_values[k].
struct ClassifyModelExtraInfo : public util::ModelInfo {
  bool to_rgb = false;
  float scale = 0.003921569f;
  std::vector<float> mean_values{0.485f, 0.456f, 0.406f};
  std::vector<float> norm_values{4.3668122f, 4.4642854f, 4.4444447f};
};

class ClassificationModelDescription : public util::ModelDescription {
 public:
  explicit ClassificationModelDescription(const ClassificationTask& task);
  // The classifier back ends read this as the full ClassifyModelExtraInfo.
  const util::ModelInfo& GetModelInfo() const override { return extra_info_; }
  const ClassifyModelExtraInfo& GetExtraInfo() const { return extra_info_; }

 private:
  ClassifyModelExtraInfo extra_info_;
};

// A task's table row, class names, decision threshold and engine
// parameters. Copies share one description.
class ClassificationConfig {
 public:
  explicit ClassificationConfig(const ClassificationTask& task);

  const std::vector<std::string>& GetClasses() const { return classes_; }
  const std::shared_ptr<util::ModelDescription>& GetModelDescription() const { return model_description_; }
  ClassificationTask GetTaskType() const { return task_type_; }
  // The description's record with the normalisation members.
  const ClassifyModelExtraInfo& GetExtraInfo() const;

  float threshold_ = 0.0f;
  CoremlParams coreml_params_;
  MNNParams mnn_params_;
  ModelID model_id_ = kModelIDNone;
  ClassificationTask task_type_ = kPlaces122;
  std::vector<std::string> classes_;
  std::shared_ptr<util::ModelDescription> model_description_;
};

}  // namespace vxa
