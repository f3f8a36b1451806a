#include "detector/mmdetection/configs/config.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "detector/detector_classes_set.h"
#include "detector/mmdetection/configs/model_config/animal4cls_model_config.h"
#include "detector/mmdetection/configs/model_config/animal8cls_model_config.h"
#include "detector/mmdetection/configs/model_config/animal9cls_model_config.h"
#include "detector/mmdetection/configs/model_config/ball_model_config.h"
#include "detector/mmdetection/configs/model_config/basketball3cls_model_config.h"
#include "detector/mmdetection/configs/model_config/bikemoto_model_config.h"
#include "detector/mmdetection/configs/model_config/building_model_config.h"
#include "detector/mmdetection/configs/model_config/building_sculpture_config.h"
#include "detector/mmdetection/configs/model_config/camholder_model_config.h"
#include "detector/mmdetection/configs/model_config/car_model_config.h"
#include "detector/mmdetection/configs/model_config/coco_model_config.h"
#include "detector/mmdetection/configs/model_config/face_and_mask_model_config.h"
#include "detector/mmdetection/configs/model_config/face_model_config.h"
#include "detector/mmdetection/configs/model_config/hand_model_config.h"
#include "detector/mmdetection/configs/model_config/landscape_model_config.h"
#include "detector/mmdetection/configs/model_config/head_model_config.h"
#include "detector/mmdetection/configs/model_config/horse_model_config.h"
#include "detector/mmdetection/configs/model_config/multidet_person_model_config.h"
#include "detector/mmdetection/configs/model_config/openimages_model_config.h"
#include "detector/mmdetection/configs/model_config/person_car_dog_model_config.h"
#include "detector/mmdetection/configs/model_config/pet2cls_model_config.h"
#include "detector/mmdetection/configs/model_config/person_model_config.h"
#include "detector/mmdetection/configs/model_config/person_pet_model_config.h"
#include "detector/mmdetection/configs/model_config/person_rbkc_model_config.h"
#include "detector/mmdetection/configs/model_config/person_rider_model_config.h"
#include "detector/mmdetection/configs/model_config/sculpture_model_config.h"
#include "detector/mmdetection/configs/model_config/sportequip_model_config.h"
#include "detector/mmdetection/configs/model_config/tvk10cls_model_config.h"
#include "detector/mmdetection/configs/model_config/vehicle_model_config.h"
#include "detector/mmdetection/configs/model_config/vehicle_sport_model_config.h"
#include "detector/mmdetection/configs/model_config/whiteboard2cls_model_config.h"
#include "detector/mmdetection/configs/model_config/whiteboard_model_config.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

namespace {

template <typename T>
void AssignUnlessSelf(T& field, const T& value) {
  if (&field != &value) field = value;
}

constexpr int kWrongConfig = 0xB0010;

}  // namespace

void ModelExtraInfo::SetParam(const std::vector<std::string>& input_names_in,
                              const std::vector<std::vector<int32_t>>& input_shapes_in,
                              const std::vector<std::vector<int32_t>>& output_shapes_in,
                              const std::vector<std::string>& cls_output_names_in,
                              const std::vector<std::string>& box_output_names_in,
                              const std::vector<std::string>& obj_output_names_in,
                              const std::vector<float>& mean_in, const std::vector<float>& scale_in,
                              const std::vector<int32_t>& output_level_index_in) {
  AssignUnlessSelf(input_names, input_names_in);
  AssignUnlessSelf(input_shapes, input_shapes_in);
  AssignUnlessSelf(output_shapes, output_shapes_in);
  AssignUnlessSelf(cls_output_names, cls_output_names_in);
  AssignUnlessSelf(box_output_names, box_output_names_in);
  AssignUnlessSelf(obj_output_names, obj_output_names_in);
  AssignUnlessSelf(mean, mean_in);
  AssignUnlessSelf(scale, scale_in);
  if (output_level_index_in.empty()) {
    // The classification levels, then the box levels, each 0..n-1.
    output_level_index.clear();
    const int32_t n = static_cast<int32_t>(cls_output_names.size());
    for (int32_t i = 0; i < 2 * n; ++i) output_level_index.push_back(i % n);
  } else {
    AssignUnlessSelf(output_level_index, output_level_index_in);
  }
  if (output_names.empty()) {
    for (const auto* list :
         {&cls_output_names, &box_output_names, &obj_output_names, &kpt_output_names, &attr_output_names}) {
      output_names.insert(output_names.end(), list->begin(), list->end());
    }
  }
}

void MMDetectionModelDescription::SetModelInfo(const ModelExtraInfo& info) {
  info_ = info;
  info_.SetParam(info_.input_names, info_.input_shapes, info_.output_shapes, info_.cls_output_names,
                 info_.box_output_names, info_.obj_output_names, info_.mean, info_.scale, {});
}

void BboxHead::SetModelParam(const HeadType& type, const int& classes, const bool& sigmoid, bool bg_first) {
  head_type = type;
  num_classes = classes;
  use_sigmoid_cls = sigmoid;
  background_first = bg_first;
}

void BboxHead::SetBodyParam(const std::vector<float>& ratios, const std::vector<float>& level_strides,
                            const std::vector<float>& scales, const std::vector<float>& base_sizes,
                            const std::vector<float>& means, const std::vector<float>& stds,
                            const bool& anchor_center, const float& offset, std::vector<float> centers) {
  AssignUnlessSelf(anchor_ratios, ratios);
  AssignUnlessSelf(strides, level_strides);
  AssignUnlessSelf(anchor_scales, scales);
  AssignUnlessSelf(anchor_base_sizes, base_sizes);
  AssignUnlessSelf(target_means, means);
  AssignUnlessSelf(target_stds, stds);
  use_anchor_centers = anchor_center;
  center_offset = offset;
  anchor_centers = std::move(centers);
}

int CustomConfig::MultiSetParam(ModelExtraInfo& /*info*/, std::vector<BboxHead>& /*heads*/) { return 0; }

int CustomConfig::SetVersionAndParam(std::shared_ptr<MMDetectionModelDescription> description, BboxHead& head) {
  if (version_.empty()) version_ = GetReleaseVersion(aspect_ratio_);
  ModelExtraInfo info;
  if (SetParam(info, head) != 0) return -1;
  description->SetModelInfo(info);
  return 0;
}

int CustomConfig::MultiSetVersionAndParam(std::shared_ptr<MMDetectionModelDescription> description,
                                          std::vector<BboxHead>& heads) {
  if (version_.empty()) version_ = GetReleaseVersion(aspect_ratio_);
  ModelExtraInfo info;
  if (MultiSetParam(info, heads) != 0) return -1;
  description->SetModelInfo(info);
  return 0;
}

MMDetectionConfig::MMDetectionConfig() : model_description(std::make_shared<MMDetectionModelDescription>()) {}

MMDetectionConfig::MMDetectionConfig(const MMDetectionTask& task_in, const InputAspectRatio& aspect_ratio,
                                     const std::string& version_in)
    : MMDetectionConfig() {
  task = task_in;
  const DetectorClassesSet sets;
  std::shared_ptr<CustomConfig> model;
  int precision = 1;
  switch (static_cast<int>(task)) {
    case kMMDetTaskPersonCarDog:
      model = std::make_shared<PersonCarDogModelConfig>(aspect_ratio, version_in);
      classes = sets.person_car_dog_classes;
      break;
    case kMMDetTaskCar:
      model = std::make_shared<CarModelConfig>(aspect_ratio, version_in);
      classes = sets.car_classes;
      break;
    case kMMDetTaskPerson:
    case kMMDetTaskPerson33:
    case kMMDetTaskPerson39:
      model = std::make_shared<PersonModelConfig>(aspect_ratio, version_in);
      classes = sets.person_classes;
      break;
    case kMMDetTaskPersonSport:
      model = std::make_shared<PersonModelConfig>(aspect_ratio, version_in);
      classes = sets.person_sports_classes;
      break;
    case kMMDetTaskSinglePerson:
      model = std::make_shared<PersonModelConfig>(aspect_ratio, version_in);
      classes = sets.person_single_classes;
      break;
    case kMMDetTaskFaceAmbarella:
      model = std::make_shared<FaceAmbarellaModelConfig>(aspect_ratio, version_in);
      classes = sets.face_classes;
      precision = 0;
      break;
    case kMMDetTaskFace:
      model = std::make_shared<FaceModelConfig>(aspect_ratio, version_in);
      classes = sets.face_classes;
      break;
    case kMMDetTaskFace34:
      // The same model as the face task, with the engine's own precision.
      model = std::make_shared<FaceModelConfig>(aspect_ratio, version_in);
      classes = sets.face_classes;
      precision = mnn_params.precision;
      break;
    case kMMDetTaskFaceMedium:
      model = std::make_shared<FaceMediumModelConfig>(aspect_ratio, version_in);
      classes = sets.face_classes;
      precision = 0;
      break;
    case kMMDetTaskHead:
      model = std::make_shared<HeadModelConfig>(aspect_ratio, version_in);
      classes = sets.head_classes;
      break;
    case kMMDetTaskBall:
      model = std::make_shared<BallModelConfig>(aspect_ratio, version_in);
      classes = sets.ball_classes;
      break;
    case kMMDetTaskCoco:
      model = std::make_shared<CocoModelConfig>(aspect_ratio, version_in);
      classes = sets.coco_classes;
      precision = 0;
      break;
    case kMMDetTaskOpenImages:
      model = std::make_shared<OpenImagesModelConfig>(aspect_ratio, version_in);
      classes = sets.open_images_classes;
      precision = 0;
      break;
    case kMMDetTaskAnimal8:
      model = std::make_shared<Aninal8CLSModelConfig>(aspect_ratio, version_in);
      classes = sets.animal_8cls_classes;
      precision = 0;
      break;
    case kMMDetTaskAnimal9:
      model = std::make_shared<Aninal9CLSModelConfig>(aspect_ratio, version_in);
      classes = sets.animal_9cls_classes;
      precision = 0;
      break;
    case kMMDetTaskBikeMoto:
      model = std::make_shared<BikeMotoModelConfig>(aspect_ratio, version_in);
      classes = sets.bike_moto_classes;
      break;
    case kMMDetTaskHand:
      model = std::make_shared<HandModelConfig>(aspect_ratio, version_in);
      classes = sets.hand_classes;
      break;
    case kMMDetTaskAnimal4:
      model = std::make_shared<Aninal4CLSModelConfig>(aspect_ratio, version_in);
      classes = sets.animal_4cls_classes;
      precision = 0;
      break;
    case kMMDetTaskWhiteBoard2:
      model = std::make_shared<WhiteBoard2clsModelConfig>(aspect_ratio, version_in);
      classes = sets.whiteboard_2cls_classes;
      break;
    case kMMDetTaskFaceAndMask:
      model = std::make_shared<FaceAndMaskModelConfig>(aspect_ratio, version_in);
      classes = sets.face_and_mask_classes;
      break;
    case kMMDetTaskWhiteBoard:
      model = std::make_shared<WhiteBoardModelConfig>(aspect_ratio, version_in);
      classes = sets.whiteboard_classes;
      detection_params.score_threshold = 0.001f;
      break;
    case kMMDetTaskPet2:
      model = std::make_shared<Pet2ClsModelConfig>(aspect_ratio, version_in);
      classes = sets.pet2cls_classes;
      break;
    case kMMDetTaskTVK:
      model = std::make_shared<TVKModelConfig>(aspect_ratio, version_in);
      classes = sets.tvk_classes;
      precision = 0;
      break;
    case kMMDetTaskBasketBall:
      model = std::make_shared<BasketBall3ClsModelConfig>(aspect_ratio, version_in);
      classes = sets.basketball_3cls_classes;
      break;
    case kMMDetTaskVehicle:
      model = std::make_shared<VehicleModelConfig>(aspect_ratio, version_in);
      classes = sets.vehicle_classes;
      break;
    case kMMDetTaskBuilding:
      model = std::make_shared<BuildingModelConfig>(aspect_ratio, version_in);
      classes = sets.building_classes;
      break;
    case kMMDetTaskSculpture:
      model = std::make_shared<SculptureModelConfig>(aspect_ratio, version_in);
      classes = sets.sculpture_classes;
      break;
    case kMMDetTaskCamholder:
      model = std::make_shared<CamholderModelConfig>(aspect_ratio, version_in);
      classes = sets.camholder_classes;
      break;
    case kMMDetTaskSportEquipment:
      model = std::make_shared<SportEquipmentModelConfig>(aspect_ratio, version_in);
      classes = sets.sport_equipment_classes;
      break;
    case kMMDetTaskLandscape:
      model = std::make_shared<LandscapeModelConfig>(aspect_ratio, version_in);
      classes = sets.landscape_classes;
      break;
    case kMMDetTaskBuildingSculpture:
      model = std::make_shared<BuildingSculptureModelConfig>(aspect_ratio, version_in);
      classes = sets.building_sculpture_classes;
      break;
    case kMMDetTaskVehicleSport:
      model = std::make_shared<VehicleSportModelConfig>(aspect_ratio, version_in);
      classes = sets.vehicle_sport_classes;
      break;
    case kMMDetTaskPersonRBKC:
      model = std::make_shared<PersonRBKCModelConfig>(aspect_ratio, version_in);
      classes = sets.person_rbkc_classes;
      break;
    case kMMDetTaskHorse:
      model = std::make_shared<HorseModelConfig>(aspect_ratio, version_in);
      classes = sets.horse_classes;
      break;
    case kMMDetTaskMultiPersonHead:
      model = std::make_shared<MultiDetPersonHeadFaceModelConfig>(aspect_ratio, version_in);
      multi_classes = sets.multi_person_head_classes;
      break;
    case kMMDetTaskPersonPet:
      model = std::make_shared<PersonPetModelConfig>(aspect_ratio, version_in);
      classes = sets.person_pet_classes;
      break;
    case kMMDetTaskPersonRider:
      model = std::make_shared<PersonRiderModelConfig>(aspect_ratio, version_in);
      classes = sets.person_rider_classes;
      break;
    default:
      VXA_LOGE("invalid task: %d\n", static_cast<int>(task));
      return;
  }
  mnn_params.precision = precision;
  const int status = task == kMMDetTaskMultiPersonHead
                         ? model->MultiSetVersionAndParam(model_description, multi_bbox_heads)
                         : model->SetVersionAndParam(model_description, bbox_head);
  if (status == 0) {
    version = model->Version();
    VXA_LOGV("model version: %s\n", version.c_str());
  }
}

namespace {

// A keypoint map holds three values per point, however many points.
constexpr int kAnyTriple = -3;

// Output map channels of one level, in the head's order of output lists.
struct LevelChannels {
  std::vector<int> channels;
  int labels = 0;
  bool known = true;
};

LevelChannels ExpectedChannels(const BboxHead& head) {
  LevelChannels e;
  const int anchors = static_cast<int>(head.anchor_ratios.size() * head.anchor_scales.size());
  switch (head.head_type) {
    case KAnchorAHead:
    case KAnchorBHead:
    case KAnchorCHead: {
      const int k = head.use_sigmoid_cls ? head.num_classes - 1 : head.num_classes;
      e.channels = {anchors * k, anchors * 4};
      e.labels = head.num_classes - 1;
      break;
    }
    case KYOLOXHead:
      e.channels = {head.num_classes, 4, 1};
      e.labels = head.num_classes;
      break;
    case KFoveaAttrHead: {
      int attrs = 0;
      for (const int c : head.attr_class_counts) attrs += c;
      e.channels = {head.num_classes, 4, attrs};
      e.labels = head.num_classes;
      break;
    }
    case KRetinaFaceHead:
      // Background and face scores, box deltas and landmark pairs per anchor.
      e.channels = {2 * anchors, 4 * anchors, 2 * head.num_keypoints * anchors};
      e.labels = 1;
      break;
    case KYOLOv8KptHead:
      e.channels = {head.num_classes, 4, kAnyTriple};
      e.labels = head.num_classes;
      break;
    case KYOLOv5Head: {
      // Width-height pairs per level give the anchors per location.
      const int per_cell = head.strides.empty()
                               ? 0
                               : static_cast<int>(head.anchor_base_sizes.size() / (2 * head.strides.size()));
      e.channels = {per_cell * head.num_classes, 4 * per_cell, per_cell};
      e.labels = head.num_classes;
      break;
    }
    case KMultiYOLOXHead:
      e.channels = {head.num_classes, 4, 1};
      e.labels = head.num_classes;
      break;
    case KYOLOv8Head:
    case KYOLOv11Head:
      e.channels = {head.num_classes, 4};
      e.labels = head.num_classes;
      break;
    default:
      e.known = false;
      break;
  }
  return e;
}

std::string Describe(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Describe(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// Whether the channels found on one level are those wanted, in any order.
bool ChannelsMatch(std::vector<int> found, const std::vector<int>& want) {
  std::vector<int> open;
  for (const int w : want) {
    if (w == kAnyTriple) {
      open.push_back(w);
      continue;
    }
    const auto at = std::find(found.begin(), found.end(), w);
    if (at == found.end()) return false;
    found.erase(at);
  }
  if (found.size() != open.size()) return false;
  for (const int f : found) {
    if (f <= 0 || f % 3 != 0) return false;
  }
  return true;
}

// The contradictions of one head against its outputs (`shapes`, the maps of
// its kinds level by level, kind after kind); empty when there are none.
// Class names are not among them: a detection beyond the names goes
// unnamed, and names beyond the model's classes are never used.
std::string CheckHead(const BboxHead& head, const std::vector<int32_t>& input,
                      const std::vector<std::vector<int32_t>>& shapes, size_t cls_outputs, size_t box_outputs) {
  const LevelChannels expected = ExpectedChannels(head);
  const size_t levels = head.strides.size();
  if (!expected.known) return Describe("head type %d has no head here", static_cast<int>(head.head_type));
  if (input.size() != 4) return "no model input shape";
  if (levels == 0 || cls_outputs != levels || box_outputs != levels) {
    return Describe("%d strides, %d classification and %d box outputs", static_cast<int>(levels),
                    static_cast<int>(cls_outputs), static_cast<int>(box_outputs));
  }
  if (shapes.empty()) return "";
  // Each level's maps must have that level's grid, and the level's channel
  // counts must be the head's, in whatever order the model lists its kinds.
  if (shapes.size() != levels * expected.channels.size()) {
    return Describe("%d output maps for %d levels of %d maps", static_cast<int>(shapes.size()),
                    static_cast<int>(levels), static_cast<int>(expected.channels.size()));
  }
  for (size_t l = 0; l < levels; ++l) {
    const int gh = static_cast<int>(std::ceil(input[2] / head.strides[l]));
    const int gw = static_cast<int>(std::ceil(input[3] / head.strides[l]));
    std::vector<int> found;
    for (size_t k = 0; k < expected.channels.size(); ++k) {
      const std::vector<int32_t>& shape = shapes[k * levels + l];
      if (shape.size() != 4 || shape[2] != gh || shape[3] != gw) {
        return Describe("output map %d does not have the %d x %d grid of its level", static_cast<int>(k * levels + l),
                        gh, gw);
      }
      found.push_back(shape[1]);
    }
    if (!ChannelsMatch(found, expected.channels)) {
      return Describe("level %d maps have channels other than the head's (first %d, want %d)", static_cast<int>(l),
                      found[0], expected.channels[0]);
    }
  }
  return "";
}

}  // namespace

int CheckConfigConsistency(const MMDetectionConfig& config, std::string* why) {
  std::string reason;
  const ModelExtraInfo& info = config.model_description->GetExtraInfo();
  const std::vector<int32_t> input = info.input_shapes.empty() ? std::vector<int32_t>{} : info.input_shapes[0];
  if (config.version.empty()) {
    reason = "no model: the task or its version is unknown";
  } else if (config.multi_bbox_heads.empty()) {
    reason = CheckHead(config.bbox_head, input, info.output_shapes, info.cls_output_names.size(),
                       info.box_output_names.size());
  } else {
    // A head list: each head's maps follow the previous head's.
    const size_t count = config.multi_bbox_heads.size();
    if (config.multi_bbox_heads[0].head_type != KMultiYOLOXHead || config.multi_classes.size() != count ||
        info.multi_cls_output_names.size() != count || info.multi_box_output_names.size() != count) {
      reason = "a head list without a multi-head first head, or without names for every head";
    }
    size_t first = 0;
    for (size_t h = 0; h < count && reason.empty(); ++h) {
      const BboxHead& head = config.multi_bbox_heads[h];
      const size_t maps = head.strides.size() * ExpectedChannels(head).channels.size();
      std::vector<std::vector<int32_t>> shapes;
      if (!info.output_shapes.empty()) {
        if (first + maps > info.output_shapes.size()) {
          reason = "fewer output maps than the heads read";
          break;
        }
        shapes.assign(info.output_shapes.begin() + static_cast<std::ptrdiff_t>(first),
                      info.output_shapes.begin() + static_cast<std::ptrdiff_t>(first + maps));
      }
      first += maps;
      reason = CheckHead(head, input, shapes, info.multi_cls_output_names[h].size(),
                         info.multi_box_output_names[h].size());
      if (!reason.empty()) reason = Describe("head %d: ", static_cast<int>(h)) + reason;
    }
    if (reason.empty() && !info.output_shapes.empty() && first != info.output_shapes.size()) {
      reason = "more output maps than the heads read";
    }
  }
  if (reason.empty()) return 0;
  if (why) *why = reason;
  return kWrongConfig;
}

}  // namespace mmdet
}  // namespace vxa
