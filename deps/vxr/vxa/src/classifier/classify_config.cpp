/*
 * Holds the table that ties each classification task to its model record, class list and
 * threshold, and builds configurations from it. A ClassificationConfig first creates a
 * ClassificationModelDescription, which looks its row up and copies the tensor names, shapes and
 * normalisation, then looks up the same row again for the class names and threshold. The table is
 * built once and only read afterwards. A task without a row yields a default record, no classes
 * and an error in the log rather than an exception.
 */
#include "classifier/classify_config.h"

#include <algorithm>
#include <iterator>

#include "classifier/classifier_classes_set.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// An input normalisation: each byte p becomes (p * scale - mean[k]) * norm[k].
struct NormProfile {
  // Applied before the mean is subtracted, so mean and norm must be given in the scaled units. The
  // profiles use either 1/255 or 1.
  float scale;
  // Indexed by output plane, not by source channel; the two differ when to_rgb is set.
  float mean[3];
  // A multiplier, the reciprocal of the deviation: 1 / 0.229 is about 4.3668. Byte 128 on plane 0
  // gives about 0.0741 with kImageNetUnit, (0.50196 - 0.485) * 4.3668, and also with kImageNet255,
  // (128 - 123.675) * 0.017125.
  float norm[3];
};

// The ImageNet mean and deviation on bytes scaled to [0, 1] (the record's default).
constexpr NormProfile kImageNetUnit{0.003921569f, {0.485f, 0.456f, 0.406f}, {4.3668122f, 4.4642854f, 4.4444447f}};
// The ImageNet mean and deviation on raw bytes.
constexpr NormProfile kImageNet255{1.0f, {123.675f, 116.28f, 103.53f}, {0.017124753f, 0.017507004f, 0.017429193f}};
// The CIFAR mean and deviation on raw bytes.
constexpr NormProfile kCifar255{1.0f, {125.307f, 122.961f, 113.8575f}, {0.019384917f, 0.019666843f, 0.019510292f}};
// Raw bytes mapped onto [-1, 1].
constexpr NormProfile kSymmetric255{1.0f, {127.5f, 127.5f, 127.5f}, {0.0078431377f, 0.0078431377f, 0.0078431377f}};
// Bytes taken as they are, centred at 0.5 and doubled (for models fed [0, 1] already).
constexpr NormProfile kSymmetricUnit{1.0f, {0.5f, 0.5f, 0.5f}, {2.0f, 2.0f, 2.0f}};
// Bytes scaled to [0, 1], centred at 0.45 with a deviation of 0.225.
constexpr NormProfile kGrey45Unit{0.003921569f, {0.45f, 0.45f, 0.45f}, {4.4444447f, 4.4444447f, 4.4444447f}};
// Bytes scaled to [0, 1] and nothing more.
constexpr NormProfile kPlainUnit{0.003921569f, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};

// Bits that may be combined in TaskRow::flags. A row with 0 takes a plain tensor input and leaves
// the channel order as it comes.
enum TaskFlags : unsigned { kImageInput = 1u, kToRgb = 2u };

using Shapes = std::vector<std::vector<int32_t>>;
using Names = std::vector<std::string>;

// One task's model record, class list and decision threshold. An empty
// output shape list leaves the record's own (empty) default.
struct TaskRow {
  // The lookup key. The first matching row wins, so a second row for the same task would have no
  // effect.
  ClassificationTask task;
  const char* description;
  unsigned flags;
  // Entry i names the tensor whose shape is input_shapes[i]. For kHighlightFlow the order must
  // also match the mats that PrepareClassifierInputs pushes: image, flow, recurrent features.
  Names input_names;
  // Batch, channels, height, width, so {1, 3, 200, 400} is 200 high and 400 wide. For clip models
  // the first number is the frame count: {8, 3, 224, 224} takes eight frames.
  // PrepareClassifierInputs refuses a first shape that does not have four numbers.
  Shapes input_shapes;
  // Order matters to ReadClassifierOutputs: the first output carries the scores, except for
  // kHighlightFlow, where the first is the next recurrent state and the second the scores.
  Names output_names;
  // May be left empty where the sizes are not needed. kHighlightFlow needs both shapes, since the
  // score count, 14, is computed from the second one. A shape may be longer than the class list,
  // because Postprocess reads only as many scores as there are classes.
  Shapes output_shapes;
  // Copied into the record value by value, so rows can share a profile and a change to one profile
  // reaches all the rows that name it.
  NormProfile norm;
  // A pointer to member, so a row can say which list it uses without holding a
  // ClassiferClassesSet; the ClassificationConfig constructor applies it to a set of its own.
  // Several rows may point at the same list, as the two speaker rows do.
  std::vector<std::string> ClassiferClassesSet::*classes;
  // Copied to threshold_, which the speaker tasks compare with the speaking probability. Those two
  // rows use 0.5 and the others 0.
  float threshold;
};

// The table is a function-local static: it is built on the first call, and the language makes that
// first build happen once even with several threads. Rows are found by task and not by position,
// because the enumeration skips 31: kWasteFullTsm has the value 32 but sits at index 31.
const std::vector<TaskRow>& TaskTable() {
  static const std::vector<TaskRow> table{
      {kPlaces122, "mobilenetv2", kImageInput, {"image"}, {{1, 3, 224, 224}}, {"outTensor"}, {{1, 156}}, kImageNetUnit, &ClassiferClassesSet::places122_classes, 0.0f},
      {kImageNet156, "mobilenetv2", kImageInput, {"image"}, {{1, 3, 224, 224}}, {"outTensor"}, {{1, 156}}, kImageNetUnit, &ClassiferClassesSet::imagenet156_classes, 0.0f},
      {kPovPartFeature, "mobilenetv2", kImageInput, {"image"}, {{1, 3, 224, 224}}, {"feature"}, {}, kImageNetUnit, &ClassiferClassesSet::pov_part_feature_classes, 0.0f},
      {kYesNo, "mobilenetv2", 0, {"image"}, {{1, 3, 224, 224}}, {"outTensor"}, {}, kImageNetUnit, &ClassiferClassesSet::yes_no_classes, 0.0f},
      {kNoYesImg224, "mobilenetv2", 0, {"img224x224"}, {{1, 3, 224, 224}}, {"output2"}, {{1, 2}}, kImageNetUnit, &ClassiferClassesSet::no_yes_img224_classes, 0.0f},
      {kAutoView, "mobilenetv2", 0, {"image"}, {{1, 3, 200, 400}}, {"output"}, {{1, 2}}, kImageNetUnit, &ClassiferClassesSet::auto_view_classes, 0.0f},
      {kNoYes400, "mobilenetv2", 0, {"image"}, {{1, 3, 400, 400}}, {"output"}, {{1, 2}}, kImageNetUnit, &ClassiferClassesSet::no_yes_400_classes, 0.0f},
      {kEdgeOcclusion, "mobilenetv2", 0, {"img224x224"}, {{1, 3, 224, 224}}, {"output"}, {{1, 4}}, kImageNetUnit, &ClassiferClassesSet::edge_occlusion_classes, 0.0f},
      {kHeadTail, "mobilenetv2", 0, {"image"}, {{1, 3, 224, 224}}, {"output"}, {{1, 4}}, kImageNetUnit, &ClassiferClassesSet::head_tail_classes, 0.0f},
      {kScene59, "mobilenetv2", 0, {"input.1"}, {{1, 3, 224, 224}}, {"466"}, {{1, 59}}, kImageNetUnit, &ClassiferClassesSet::scene59_classes, 0.0f},
      {kEnvironment6, "mobilenetv2", 0, {"input.1"}, {{1, 3, 224, 224}}, {"466"}, {{1, 6}}, kImageNetUnit, &ClassiferClassesSet::environment6_classes, 0.0f},
      {kGesture6, "customnet", 0, {"input"}, {{1, 3, 96, 96}}, {"probs"}, {{1, 6}}, kImageNetUnit, &ClassiferClassesSet::gesture6_classes, 0.0f},
      {kIndoorOutdoor, "mobilenetv2", 0, {"image"}, {{1, 3, 224, 224}}, {"outTensor"}, {}, kImageNetUnit, &ClassiferClassesSet::indoor_outdoor_classes, 0.0f},
      {kEmotion, "customnet", 0, {"input"}, {{1, 3, 128, 128}}, {"probs"}, {{1, 2}}, kSymmetric255, &ClassiferClassesSet::emotion_classes, 0.0f},
      {kCleanHeavyLight, "customnet", 0, {"input"}, {{1, 3, 224, 224}}, {"probs"}, {{1, 3}}, kImageNetUnit, &ClassiferClassesSet::clean_heavy_light_classes, 0.0f},
      {kVideoAction, "customnet", 0, {"images"}, {{10, 3, 112, 112}}, {"logits"}, {{1, 2}}, kImageNetUnit, &ClassiferClassesSet::video_action_classes, 0.0f},
      {kHighlightFlow, "customnet", 0, {"image_stream", "flow_stream", "feat_stream"}, {{1, 3, 224, 224}, {1, 4, 224, 224}, {1, 7, 512, 1}}, {"next_feat", "hl_score"}, {{1, 7, 512, 1}, {1, 14}}, kImageNetUnit, &ClassiferClassesSet::no_yes_classes, 0.0f},
      {kPlacesIndoorOutdoor, "customnet", 0, {"image"}, {{1, 3, 224, 224}}, {"outTensor"}, {{1, 2}}, kImageNetUnit, &ClassiferClassesSet::places_indoor_outdoor_classes, 0.0f},
      {kAgeGroup, "shufflenetv2", 0, {"input"}, {{1, 3, 256, 256}}, {"probs"}, {{1, 4}}, kImageNetUnit, &ClassiferClassesSet::age_group_classes, 0.0f},
      {kScene29, "mobilenetv2", 0, {"input"}, {{1, 3, 224, 224}}, {"probs"}, {}, kImageNetUnit, &ClassiferClassesSet::scene29_classes, 0.0f},
      {kScene36, "mobilenetv2", 0, {"input"}, {{1, 3, 224, 224}}, {"probs"}, {}, kImageNetUnit, &ClassiferClassesSet::scene36_classes, 0.0f},
      {kScene9, "mobilenetv2", 0, {"input"}, {{1, 3, 224, 224}}, {"probs"}, {}, kImageNetUnit, &ClassiferClassesSet::scene9_classes, 0.0f},
      {kNoneScore, "customnet", 0, {"input"}, {{1, 3, 64, 64}}, {"probs"}, {{1, 2}}, kSymmetric255, &ClassiferClassesSet::none_score_classes, 0.0f},
      {kPalm, "customnet", 0, {"input"}, {{1, 3, 96, 96}}, {"probs"}, {}, kImageNetUnit, &ClassiferClassesSet::palm_classes, 0.0f},
      {kMissHit, "customnet", 0, {"input"}, {{1, 3, 224, 224}}, {"probs"}, {{1, 2}}, kImageNet255, &ClassiferClassesSet::miss_hit_classes, 0.0f},
      {kScene10, "shufflenetv2", 0, {"input"}, {{1, 3, 224, 224}}, {"probs"}, {{1, 10}}, kImageNetUnit, &ClassiferClassesSet::scene10_classes, 0.0f},
      {kPovPart, "mobilenetv2", 0, {"image"}, {{1, 3, 224, 224}}, {"feature"}, {{1, 4}}, kImageNetUnit, &ClassiferClassesSet::pov_part_classes, 0.0f},
      {kPalmV, "shufflenetv2lite", 0, {"input"}, {{1, 3, 96, 96}}, {"probs"}, {{1, 3}}, kImageNetUnit, &ClassiferClassesSet::palm_v_classes, 0.0f},
      {kNormalOcclusion, "customnet", 0, {"input"}, {{1, 3, 112, 112}}, {"probs"}, {}, kCifar255, &ClassiferClassesSet::normal_occlusion_classes, 0.0f},
      {kSpeakerAction, "tsm", 0, {"images"}, {{8, 3, 112, 112}}, {"cls"}, {}, kGrey45Unit, &ClassiferClassesSet::speaker_classes, 0.5f},
      {kSpeakerActionSmall, "tsm", 0, {"images"}, {{8, 3, 56, 112}}, {"cls"}, {}, kGrey45Unit, &ClassiferClassesSet::speaker_classes, 0.5f},
      {kWasteFullTsm, "customnet", 0, {"images"}, {{8, 3, 224, 224}}, {"score"}, {{1, 2}}, kImageNetUnit, &ClassiferClassesSet::no_yes_classes, 0.0f},
      {kVideoActionTwoHead, "customnet", 0, {"images"}, {{10, 3, 112, 112}}, {"bin_logits", "multi_logits"}, {{1, 2}, {1, 200}}, kImageNetUnit, &ClassiferClassesSet::video_action_classes, 0.0f},
      {kBackSideFront, "mobilenetv2", 0, {"idea_inputs"}, {{1, 3, 224, 224}}, {"idea_outputs"}, {{1, 3}}, kImageNetUnit, &ClassiferClassesSet::back_side_front_classes, 0.0f},
      {kPalmVGood, "shufflenetv2lite", 0, {"input"}, {{1, 3, 96, 96}}, {"probs"}, {{1, 4}}, kImageNetUnit, &ClassiferClassesSet::palm_v_good_classes, 0.0f},
      {kPalmVGoodWide, "shufflenetv2lite", 0, {"input"}, {{1, 3, 112, 80}}, {"probs"}, {{1, 4}}, kImageNetUnit, &ClassiferClassesSet::palm_v_good_classes, 0.0f},
      {kEthnicity, "mobilenetv2", kImageInput, {"input"}, {{1, 3, 112, 96}}, {"probs"}, {{1, 3}}, kCifar255, &ClassiferClassesSet::ethnicity_classes, 0.0f},
      {kRiding, "customnet", 0, {"input"}, {{1, 3, 224, 224}}, {"probs"}, {{1, 2}}, kImageNetUnit, &ClassiferClassesSet::riding_classes, 0.0f},
      {kCameraMovement, "mobilenetv2", 0, {"input_1x3x224x224"}, {{1, 3, 224, 224}}, {"output_1x37"}, {{1, 37}}, kImageNetUnit, &ClassiferClassesSet::camera_movement_classes, 0.0f},
      {kEnvironment6Wide, "mobilenetv2", 0, {"input"}, {{1, 3, 224, 448}}, {"output"}, {{1, 6}}, kImageNetUnit, &ClassiferClassesSet::environment6_classes, 0.0f},
      {kPalmVWide, "shufflenetv2lite", 0, {"input"}, {{1, 3, 112, 80}}, {"probs"}, {{1, 3}}, kImageNetUnit, &ClassiferClassesSet::palm_v_classes, 0.0f},
      {kGender, "mobilenetv2", kImageInput, {"input"}, {{1, 3, 112, 112}}, {"probs"}, {{1, 2}}, kCifar255, &ClassiferClassesSet::gender_classes, 0.0f},
      {kLensStain, "customnet", 0, {"input"}, {{1, 3, 324, 576}}, {"probs"}, {{1, 4}}, kImageNet255, &ClassiferClassesSet::lens_stain_classes, 0.0f},
      {kPalmVL, "customnet", 0, {"input"}, {{1, 3, 96, 96}}, {"probs"}, {}, kImageNetUnit, &ClassiferClassesSet::palm_v_l_classes, 0.0f},
      {kChild, "ShuffleNetV2Lite", 0, {"input"}, {{1, 3, 128, 128}}, {"probs"}, {{1, 2}}, kImageNet255, &ClassiferClassesSet::child_classes, 0.0f},
      {kExpression3, "MobileNetV3", 0, {"input"}, {{1, 3, 112, 112}}, {"probs"}, {{1, 3}}, kSymmetricUnit, &ClassiferClassesSet::expression3_classes, 0.0f},
      {kPeopleAndBoards, "mobilenetv2", 0, {"input"}, {{1, 3, 224, 224}}, {"output"}, {{1, 6}}, kPlainUnit, &ClassiferClassesSet::people_and_boards_classes, 0.0f},
      {kFaceQuality5, "customnet", kToRgb, {"input"}, {{1, 3, 112, 96}}, {"probs"}, {}, kCifar255, &ClassiferClassesSet::face_quality5_classes, 0.0f},
      {kFaceQuality6, "customnet", kToRgb, {"input"}, {{1, 3, 112, 96}}, {"probs"}, {}, kCifar255, &ClassiferClassesSet::face_quality6_classes, 0.0f},
      {kHighlight, "customnet", 0, {"images"}, {{8, 3, 224, 224}}, {"logits"}, {{1, 4}}, kImageNet255, &ClassiferClassesSet::highlight_classes, 0.0f},
      {kPov, "mobilenetv2", 0, {"input"}, {{1, 3, 224, 224}}, {"probs"}, {}, kImageNetUnit, &ClassiferClassesSet::pov_classes, 0.0f},
      {kOcclusion, "mobilenetv2", 0, {"input"}, {{1, 3, 224, 224}}, {"probs"}, {{1, 4}}, kImageNetUnit, &ClassiferClassesSet::occlusion_classes, 0.0f},
      {kSceneTags, "mobilenetv2", 0, {"input"}, {{1, 3, 256, 256}}, {"output"}, {{1, 21}}, kImageNetUnit, &ClassiferClassesSet::scene_tag_classes, 0.0f},
      {kWasteClip, "customnet", 0, {"images"}, {{5, 3, 224, 224}}, {"logits"}, {{1, 2}}, kImageNetUnit, &ClassiferClassesSet::waste_clip_classes, 0.0f},
      {kPanoDewaste, "mobilenetv2", 0, {"input"}, {{1, 3, 224, 224}}, {"output"}, {{1, 2}}, kImageNetUnit, &ClassiferClassesSet::pano_dewaste_classes, 0.0f},
  };
  return table;
}

// A linear search, run twice for each configuration. Gives null for 31 and for any value outside
// the enumeration, and both callers have to check for it.
const TaskRow* FindTask(ClassificationTask task) {
  const std::vector<TaskRow>& table = TaskTable();
  const auto it = std::find_if(table.begin(), table.end(), [task](const TaskRow& row) { return row.task == task; });
  // The pointer stays valid for the life of the program because the table is static and const.
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

ClassificationModelDescription::ClassificationModelDescription(const ClassificationTask& task) {
  ClassifyModelExtraInfo& info = extra_info_;
  // Fallback for a task without a row: one 224 by 224 image input and, from the member defaults,
  // the ImageNet normalisation. The row below overwrites the description and shape when there is
  // one.
  info.description = "mobilenetv2";
  info.input_shapes = {{1, 3, 224, 224}};
  const TaskRow* row = FindTask(task);
  if (row == nullptr) return;
  info.description = row->description;
  // The two flags are tested separately, so a row can set either, both or neither.
  info.is_image_input = (row->flags & kImageInput) != 0;
  info.to_rgb = (row->flags & kToRgb) != 0;
  info.input_names = row->input_names;
  // Replaces the fallback shape instead of adding to it, so a three-input model ends with exactly
  // three shapes.
  info.input_shapes = row->input_shapes;
  info.output_names = row->output_names;
  info.output_shapes = row->output_shapes;
  info.scale = row->norm.scale;
  // Copies the three values of the fixed array into the record's vector, replacing the defaults.
  info.mean_values.assign(std::begin(row->norm.mean), std::end(row->norm.mean));
  info.norm_values.assign(std::begin(row->norm.norm), std::end(row->norm.norm));
}

// The description is made before the lookup, so GetExtraInfo has a record to return even for an
// unknown task. In that case task_type_ keeps the unknown value, classes_ stays empty and
// threshold_ stays 0.
ClassificationConfig::ClassificationConfig(const ClassificationTask& task) : task_type_(task) {
  model_description_ = std::make_shared<ClassificationModelDescription>(task);
  const TaskRow* row = FindTask(task);
  if (row == nullptr) {
    VXA_LOG_AT_LINE(724, 1, ::crv::kError, "invalid task type");
    return;
  }
  // The set holds the lists of all tasks but lives only until the constructor ends, so the chosen
  // list is copied out of it.
  const ClassiferClassesSet set;
  classes_ = set.*(row->classes);
  threshold_ = row->threshold;
}

// The cast relies on model_description_ pointing to a ClassificationModelDescription, as the
// constructor makes it, whose GetModelInfo returns the full record. The member is public: storing
// another kind of description there, or null, breaks this method.
const ClassifyModelExtraInfo& ClassificationConfig::GetExtraInfo() const {
  return static_cast<const ClassifyModelExtraInfo&>(model_description_->GetModelInfo());
}

}  // namespace vxa
