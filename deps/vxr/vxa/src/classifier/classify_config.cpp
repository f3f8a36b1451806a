#include "classifier/classify_config.h"

#include "classifier/classifier_classes_set.h"
#include "util/vxa_log.h"

namespace vxa {

ClassificationModelDescription::ClassificationModelDescription(const ClassificationTask& task) {
  ClassifyModelExtraInfo& info = extra_info_;
  info.description = "mobilenetv2";
  info.input_shapes = {{1, 3, 224, 224}};
  switch (task) {
    case kPlaces122:
    case kImageNet156:
      info.is_image_input = true;
      info.input_names = {"image"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"outTensor"};
      info.output_shapes = {{1, 156}};
      break;
    case kPovPartFeature:
      info.is_image_input = true;
      info.input_names = {"image"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"feature"};
      break;
    case kYesNo:
      info.input_names = {"image"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"outTensor"};
      break;
    case kNoYesImg224:
      info.input_names = {"img224x224"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"output2"};
      info.output_shapes = {{1, 2}};
      break;
    case kAutoView:
      info.input_names = {"image"};
      info.input_shapes = {{1, 3, 200, 400}};
      info.output_names = {"output"};
      info.output_shapes = {{1, 2}};
      break;
    case kNoYes400:
      info.input_names = {"image"};
      info.input_shapes = {{1, 3, 400, 400}};
      info.output_names = {"output"};
      info.output_shapes = {{1, 2}};
      break;
    case kEdgeOcclusion:
      info.input_names = {"img224x224"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"output"};
      info.output_shapes = {{1, 4}};
      break;
    case kHeadTail:
      info.input_names = {"image"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"output"};
      info.output_shapes = {{1, 4}};
      break;
    case kScene59:
      info.input_names = {"input.1"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"466"};
      info.output_shapes = {{1, 59}};
      break;
    case kEnvironment6:
      info.input_names = {"input.1"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"466"};
      info.output_shapes = {{1, 6}};
      break;
    case kGesture6:
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 96, 96}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 6}};
      break;
    case kIndoorOutdoor:
      info.input_names = {"image"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"outTensor"};
      break;
    case kEmotion:
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 128, 128}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 2}};
      info.scale = 1.0f;
      info.mean_values = {127.5f, 127.5f, 127.5f};
      info.norm_values = {0.0078431377f, 0.0078431377f, 0.0078431377f};
      break;
    case kCleanHeavyLight:
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 3}};
      break;
    case kVideoAction:
      info.description = "customnet";
      info.input_names = {"images"};
      info.input_shapes = {{10, 3, 112, 112}};
      info.output_names = {"logits"};
      info.output_shapes = {{1, 2}};
      break;
    case kHighlightFlow:
      info.description = "customnet";
      info.input_names = {"image_stream", "flow_stream", "feat_stream"};
      info.input_shapes = {{1, 3, 224, 224}, {1, 4, 224, 224}, {1, 7, 512, 1}};
      info.output_names = {"next_feat", "hl_score"};
      info.output_shapes = {{1, 7, 512, 1}, {1, 14}};
      break;
    case kPlacesIndoorOutdoor:
      info.description = "customnet";
      info.input_names = {"image"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"outTensor"};
      info.output_shapes = {{1, 2}};
      break;
    case kAgeGroup:
      info.description = "shufflenetv2";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 256, 256}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 4}};
      break;
    case kScene29:
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"probs"};
      break;
    case kScene36:
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"probs"};
      break;
    case kScene9:
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"probs"};
      break;
    case kNoneScore:
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 64, 64}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 2}};
      info.scale = 1.0f;
      info.mean_values = {127.5f, 127.5f, 127.5f};
      info.norm_values = {0.0078431377f, 0.0078431377f, 0.0078431377f};
      break;
    case kPalm:
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 96, 96}};
      info.output_names = {"probs"};
      break;
    case kMissHit:
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 2}};
      info.scale = 1.0f;
      info.mean_values = {123.675f, 116.28f, 103.53f};
      info.norm_values = {0.017124753f, 0.017507004f, 0.017429193f};
      break;
    case kScene10:
      info.description = "shufflenetv2";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 10}};
      break;
    case kPovPart:
      info.input_names = {"image"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"feature"};
      info.output_shapes = {{1, 4}};
      break;
    case kPalmV:
      info.description = "shufflenetv2lite";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 96, 96}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 3}};
      break;
    case kNormalOcclusion:
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 112, 112}};
      info.output_names = {"probs"};
      info.scale = 1.0f;
      info.mean_values = {125.307f, 122.961f, 113.8575f};
      info.norm_values = {0.019384917f, 0.019666843f, 0.019510292f};
      break;
    case kSpeakerAction:
      info.description = "tsm";
      info.input_names = {"images"};
      info.input_shapes = {{8, 3, 112, 112}};
      info.output_names = {"cls"};
      info.scale = 0.003921569f;
      info.mean_values = {0.45f, 0.45f, 0.45f};
      info.norm_values = {4.4444447f, 4.4444447f, 4.4444447f};
      break;
    case kSpeakerActionSmall:
      info.description = "tsm";
      info.input_names = {"images"};
      info.input_shapes = {{8, 3, 56, 112}};
      info.output_names = {"cls"};
      info.scale = 0.003921569f;
      info.mean_values = {0.45f, 0.45f, 0.45f};
      info.norm_values = {4.4444447f, 4.4444447f, 4.4444447f};
      break;
    case kWasteFullTsm:
      info.description = "customnet";
      info.input_names = {"images"};
      info.input_shapes = {{8, 3, 224, 224}};
      info.output_names = {"score"};
      info.output_shapes = {{1, 2}};
      break;
    case kVideoActionTwoHead:
      info.description = "customnet";
      info.input_names = {"images"};
      info.input_shapes = {{10, 3, 112, 112}};
      info.output_names = {"bin_logits", "multi_logits"};
      info.output_shapes = {{1, 2}, {1, 200}};
      break;
    case kBackSideFront:
      info.input_names = {"idea_inputs"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"idea_outputs"};
      info.output_shapes = {{1, 3}};
      break;
    case kPalmVGood:
      info.description = "shufflenetv2lite";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 96, 96}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 4}};
      break;
    case kPalmVGoodWide:
      info.description = "shufflenetv2lite";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 112, 80}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 4}};
      break;
    case kEthnicity:
      info.is_image_input = true;
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 112, 96}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 3}};
      info.scale = 1.0f;
      info.mean_values = {125.307f, 122.961f, 113.8575f};
      info.norm_values = {0.019384917f, 0.019666843f, 0.019510292f};
      break;
    case kRiding:
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 2}};
      break;
    case kCameraMovement:
      info.input_names = {"input_1x3x224x224"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"output_1x37"};
      info.output_shapes = {{1, 37}};
      break;
    case kEnvironment6Wide:
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 448}};
      info.output_names = {"output"};
      info.output_shapes = {{1, 6}};
      break;
    case kPalmVWide:
      info.description = "shufflenetv2lite";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 112, 80}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 3}};
      break;
    case kGender:
      info.is_image_input = true;
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 112, 112}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 2}};
      info.scale = 1.0f;
      info.mean_values = {125.307f, 122.961f, 113.8575f};
      info.norm_values = {0.019384917f, 0.019666843f, 0.019510292f};
      break;
    case kLensStain:
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 324, 576}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 4}};
      info.scale = 1.0f;
      info.mean_values = {123.675f, 116.28f, 103.53f};
      info.norm_values = {0.017124753f, 0.017507004f, 0.017429193f};
      break;
    case kPalmVL:
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 96, 96}};
      info.output_names = {"probs"};
      break;
    case kChild:
      info.description = "ShuffleNetV2Lite";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 128, 128}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 2}};
      info.scale = 1.0f;
      info.mean_values = {123.675f, 116.28f, 103.53f};
      info.norm_values = {0.017124753f, 0.017507004f, 0.017429193f};
      break;
    case kExpression3:
      info.description = "MobileNetV3";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 112, 112}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 3}};
      info.scale = 1.0f;
      info.mean_values = {0.5f, 0.5f, 0.5f};
      info.norm_values = {2.0f, 2.0f, 2.0f};
      break;
    case kPeopleAndBoards:
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"output"};
      info.output_shapes = {{1, 6}};
      info.scale = 0.003921569f;
      info.mean_values = {0.0f, 0.0f, 0.0f};
      info.norm_values = {1.0f, 1.0f, 1.0f};
      break;
    case kFaceQuality5:
      info.to_rgb = true;
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 112, 96}};
      info.output_names = {"probs"};
      info.scale = 1.0f;
      info.mean_values = {125.307f, 122.961f, 113.8575f};
      info.norm_values = {0.019384917f, 0.019666843f, 0.019510292f};
      break;
    case kFaceQuality6:
      info.to_rgb = true;
      info.description = "customnet";
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 112, 96}};
      info.output_names = {"probs"};
      info.scale = 1.0f;
      info.mean_values = {125.307f, 122.961f, 113.8575f};
      info.norm_values = {0.019384917f, 0.019666843f, 0.019510292f};
      break;
    case kHighlight:
      info.description = "customnet";
      info.input_names = {"images"};
      info.input_shapes = {{8, 3, 224, 224}};
      info.output_names = {"logits"};
      info.output_shapes = {{1, 4}};
      info.scale = 1.0f;
      info.mean_values = {123.675f, 116.28f, 103.53f};
      info.norm_values = {0.017124753f, 0.017507004f, 0.017429193f};
      break;
    case kPov:
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"probs"};
      break;
    case kOcclusion:
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"probs"};
      info.output_shapes = {{1, 4}};
      break;
    case kSceneTags:
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 256, 256}};
      info.output_names = {"output"};
      info.output_shapes = {{1, 21}};
      break;
    case kWasteClip:
      info.description = "customnet";
      info.input_names = {"images"};
      info.input_shapes = {{5, 3, 224, 224}};
      info.output_names = {"logits"};
      info.output_shapes = {{1, 2}};
      break;
    case kPanoDewaste:
      info.input_names = {"input"};
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_names = {"output"};
      info.output_shapes = {{1, 2}};
      break;
    default:
      break;
  }
}

ClassificationConfig::ClassificationConfig(const ClassificationTask& task) : task_type_(task) {
  model_description_ = std::make_shared<ClassificationModelDescription>(task);
  const ClassiferClassesSet set;
  switch (task) {
    case kPlaces122:
      classes_ = set.places122_classes;
      break;
    case kImageNet156:
      classes_ = set.imagenet156_classes;
      break;
    case kPovPartFeature:
      classes_ = set.pov_part_feature_classes;
      break;
    case kYesNo:
      classes_ = set.yes_no_classes;
      break;
    case kNoYesImg224:
      classes_ = set.no_yes_img224_classes;
      break;
    case kAutoView:
      classes_ = set.auto_view_classes;
      break;
    case kNoYes400:
      classes_ = set.no_yes_400_classes;
      break;
    case kEdgeOcclusion:
      classes_ = set.edge_occlusion_classes;
      break;
    case kHeadTail:
      classes_ = set.head_tail_classes;
      break;
    case kScene59:
      classes_ = set.scene59_classes;
      break;
    case kEnvironment6:
      classes_ = set.environment6_classes;
      break;
    case kGesture6:
      classes_ = set.gesture6_classes;
      break;
    case kIndoorOutdoor:
      classes_ = set.indoor_outdoor_classes;
      break;
    case kEmotion:
      classes_ = set.emotion_classes;
      break;
    case kCleanHeavyLight:
      classes_ = set.clean_heavy_light_classes;
      break;
    case kVideoAction:
      classes_ = set.video_action_classes;
      break;
    case kHighlightFlow:
      classes_ = set.no_yes_classes;
      break;
    case kPlacesIndoorOutdoor:
      classes_ = set.places_indoor_outdoor_classes;
      break;
    case kAgeGroup:
      classes_ = set.age_group_classes;
      break;
    case kScene29:
      classes_ = set.scene29_classes;
      break;
    case kScene36:
      classes_ = set.scene36_classes;
      break;
    case kScene9:
      classes_ = set.scene9_classes;
      break;
    case kNoneScore:
      classes_ = set.none_score_classes;
      break;
    case kPalm:
      classes_ = set.palm_classes;
      break;
    case kMissHit:
      classes_ = set.miss_hit_classes;
      break;
    case kScene10:
      classes_ = set.scene10_classes;
      break;
    case kPovPart:
      classes_ = set.pov_part_classes;
      break;
    case kPalmV:
      classes_ = set.palm_v_classes;
      break;
    case kNormalOcclusion:
      classes_ = set.normal_occlusion_classes;
      break;
    case kSpeakerAction:
      classes_ = set.speaker_classes;
      break;
    case kSpeakerActionSmall:
      classes_ = set.speaker_classes;
      break;
    case kWasteFullTsm:
      classes_ = set.no_yes_classes;
      break;
    case kVideoActionTwoHead:
      classes_ = set.video_action_classes;
      break;
    case kBackSideFront:
      classes_ = set.back_side_front_classes;
      break;
    case kPalmVGood:
      classes_ = set.palm_v_good_classes;
      break;
    case kPalmVGoodWide:
      classes_ = set.palm_v_good_classes;
      break;
    case kEthnicity:
      classes_ = set.ethnicity_classes;
      break;
    case kRiding:
      classes_ = set.riding_classes;
      break;
    case kCameraMovement:
      classes_ = set.camera_movement_classes;
      break;
    case kEnvironment6Wide:
      classes_ = set.environment6_classes;
      break;
    case kPalmVWide:
      classes_ = set.palm_v_classes;
      break;
    case kGender:
      classes_ = set.gender_classes;
      break;
    case kLensStain:
      classes_ = set.lens_stain_classes;
      break;
    case kPalmVL:
      classes_ = set.palm_v_l_classes;
      break;
    case kChild:
      classes_ = set.child_classes;
      break;
    case kExpression3:
      classes_ = set.expression3_classes;
      break;
    case kPeopleAndBoards:
      classes_ = set.people_and_boards_classes;
      break;
    case kFaceQuality5:
      classes_ = set.face_quality5_classes;
      break;
    case kFaceQuality6:
      classes_ = set.face_quality6_classes;
      break;
    case kHighlight:
      classes_ = set.highlight_classes;
      break;
    case kPov:
      classes_ = set.pov_classes;
      break;
    case kOcclusion:
      classes_ = set.occlusion_classes;
      break;
    case kSceneTags:
      classes_ = set.scene_tag_classes;
      break;
    case kWasteClip:
      classes_ = set.waste_clip_classes;
      break;
    case kPanoDewaste:
      classes_ = set.pano_dewaste_classes;
      break;
    default:
      VXA_LOGE("invalid task type");
      return;
  }
  if (task == kSpeakerAction || task == kSpeakerActionSmall) threshold_ = 0.5f;
}

const ClassifyModelExtraInfo& ClassificationConfig::GetExtraInfo() const {
  return static_cast<const ClassifyModelExtraInfo&>(model_description_->GetModelInfo());
}

}  // namespace vxa
