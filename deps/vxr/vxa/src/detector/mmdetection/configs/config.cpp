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
#include "detector/mmdetection/configs/model_config/bikemoto_model_config.h"
#include "detector/mmdetection/configs/model_config/car_model_config.h"
#include "detector/mmdetection/configs/model_config/coco_model_config.h"
#include "detector/mmdetection/configs/model_config/face_and_mask_model_config.h"
#include "detector/mmdetection/configs/model_config/face_model_config.h"
#include "detector/mmdetection/configs/model_config/hand_model_config.h"
#include "detector/mmdetection/configs/model_config/head_model_config.h"
#include "detector/mmdetection/configs/model_config/openimages_model_config.h"
#include "detector/mmdetection/configs/model_config/person_car_dog_model_config.h"
#include "detector/mmdetection/configs/model_config/person_model_config.h"
#include "detector/mmdetection/configs/model_config/person_rider_model_config.h"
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
    case kMMDetTaskPersonRider:
      model = std::make_shared<PersonRiderModelConfig>(aspect_ratio, version_in);
      classes = sets.person_rider_classes;
      break;
    default:
      VXA_LOGE("invalid task: %d\n", static_cast<int>(task));
      return;
  }
  mnn_params.precision = precision;
  const int status = model->SetVersionAndParam(model_description, bbox_head);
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

}  // namespace

int CheckConfigConsistency(const MMDetectionConfig& config, std::string* why) {
  std::string reason;
  const ModelExtraInfo& info = config.model_description->GetExtraInfo();
  const BboxHead& head = config.bbox_head;
  const LevelChannels expected = ExpectedChannels(head);
  const size_t levels = head.strides.size();
  if (config.version.empty()) {
    reason = "no model: the task or its version is unknown";
  } else if (!expected.known) {
    reason = Describe("head type %d has no head here", static_cast<int>(head.head_type));
  } else if (info.input_shapes.empty() || info.input_shapes[0].size() != 4) {
    reason = "no model input shape";
  } else if (static_cast<int>(config.classes.size()) != expected.labels) {
    reason = Describe("%d class names for a model of %d classes", static_cast<int>(config.classes.size()),
                      expected.labels);
  } else if (info.cls_output_names.size() != levels || info.box_output_names.size() != levels) {
    reason = Describe("%d strides, %d classification and %d box outputs", static_cast<int>(levels),
                      static_cast<int>(info.cls_output_names.size()),
                      static_cast<int>(info.box_output_names.size()));
  } else if (!info.output_shapes.empty()) {
    // Each level's maps must have that level's grid, and the level's channel
    // counts must be the head's, in whatever order the model lists them.
    const int height = info.input_shapes[0][2], width = info.input_shapes[0][3];
    if (info.output_shapes.size() != levels * expected.channels.size()) {
      reason = Describe("%d output maps for %d levels of %d maps", static_cast<int>(info.output_shapes.size()),
                        static_cast<int>(levels), static_cast<int>(expected.channels.size()));
    }
    for (size_t l = 0; l < levels && reason.empty(); ++l) {
      const int gh = static_cast<int>(std::ceil(height / head.strides[l]));
      const int gw = static_cast<int>(std::ceil(width / head.strides[l]));
      std::vector<int> found;
      for (size_t k = 0; k < expected.channels.size(); ++k) {
        const std::vector<int32_t>& shape = info.output_shapes[k * levels + l];
        if (shape.size() != 4 || shape[2] != gh || shape[3] != gw) {
          reason = Describe("output map %d does not have the %d x %d grid of its level",
                            static_cast<int>(k * levels + l), gh, gw);
          break;
        }
        found.push_back(shape[1]);
      }
      if (!reason.empty()) break;
      if (!ChannelsMatch(found, expected.channels)) {
        reason = Describe("level %d maps have channels other than the head's (first %d, want %d)",
                          static_cast<int>(l), found.empty() ? 0 : found[0], expected.channels[0]);
      }
    }
  }
  if (reason.empty()) return 0;
  if (why) *why = reason;
  return kWrongConfig;
}

}  // namespace mmdet
}  // namespace vxa
