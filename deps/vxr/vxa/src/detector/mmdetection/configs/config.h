#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "util/model_info.h"

namespace vxa {
namespace mmdet {

// Which box head decodes a model's outputs; 0 is no head.
enum HeadType : int32_t {
  KNoHead = 0,
  KYOLOXHead = 1,
  KFoveaAttrHead = 2,
  KAnchorAHead = 3,
  KAnchorBHead = 4,
  KAnchorCHead = 5,
  KRetinaFaceHead = 6,
  KYOLOv5Head = 7,
  KYOLOv8Head = 8,
  KYOLOv8KptHead = 9,
  KMultiYOLOXHead = 10,
  KYOLOv11Head = 11,
};

// Picks the release version of a model.
enum InputAspectRatio : int32_t {
  kRatio1x1 = 0,
  kRatio16x9 = 1,
  kRatio9x16 = 2,
  kRatioReserved = 3,
  kRatio3x1 = 4,
};

// The model record of a detection model: the runtime's record plus the
// per-level output names, normalisation and letterbox settings.
struct ModelExtraInfo : public util::ModelInfo {
  std::vector<std::string> cls_output_names;
  std::vector<std::string> box_output_names;
  std::vector<std::string> obj_output_names;
  std::vector<std::string> attr_output_names;
  std::vector<std::string> kpt_output_names;
  std::vector<float> mean;
  std::vector<float> scale;
  std::vector<int32_t> output_level_index;
  bool keep_ratio = true;
  bool center_pad = true;
  int32_t pad_value = 127;
  std::vector<std::vector<std::string>> multi_cls_output_names;
  std::vector<std::vector<std::string>> multi_box_output_names;
  std::vector<std::vector<std::string>> multi_obj_output_names;

  // Assigns the nine lists, then derives the level index (when the given
  // one is empty) and the output names (when there are none yet).
  void SetParam(const std::vector<std::string>& input_names_in,
                const std::vector<std::vector<int32_t>>& input_shapes_in,
                const std::vector<std::vector<int32_t>>& output_shapes_in,
                const std::vector<std::string>& cls_output_names_in,
                const std::vector<std::string>& box_output_names_in,
                const std::vector<std::string>& obj_output_names_in, const std::vector<float>& mean_in,
                const std::vector<float>& scale_in, const std::vector<int32_t>& output_level_index_in);
};

class MMDetectionModelDescription : public util::ModelDescription {
 public:
  MMDetectionModelDescription() { info_.description = "RetinaNet"; }
  const util::ModelInfo& GetModelInfo() const override { return info_; }
  // The whole record, with the detection fields.
  const ModelExtraInfo& GetExtraInfo() const { return info_; }
  // Copies the record in and derives the level index and output names.
  void SetModelInfo(const ModelExtraInfo& info);

 private:
  ModelExtraInfo info_;
};

// The description of one box head. Scalars a configuration leaves alone
// stay zero.
struct BboxHead {
  bool use_sigmoid_cls = false;
  bool use_anchor_centers = false;
  bool background_first = false;
  int32_t num_classes = 0;
  int32_t num_keypoints = 0;
  float center_offset = 0.0f;
  float keypoint_variance = 0.0f;
  HeadType head_type = KNoHead;
  std::vector<float> anchor_ratios;
  std::vector<float> strides;
  std::vector<float> target_means;
  std::vector<float> target_stds;
  std::vector<float> anchor_base_sizes;
  std::vector<float> anchor_scales;
  std::vector<float> anchor_centers;
  std::vector<float> base_edges;
  std::vector<int32_t> attr_class_counts;
  std::vector<std::vector<std::string>> attr_class_names;

  void SetModelParam(const HeadType& type, const int& classes, const bool& sigmoid, bool bg_first);
  // Scales come before base sizes, the centre list last.
  void SetBodyParam(const std::vector<float>& ratios, const std::vector<float>& level_strides,
                    const std::vector<float>& scales, const std::vector<float>& base_sizes,
                    const std::vector<float>& means, const std::vector<float>& stds, const bool& anchor_center,
                    const float& offset, std::vector<float> centers);
};

// Base of every per-model configuration: one model family, its release
// versions and the parameters of each known version.
class CustomConfig {
 public:
  CustomConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : aspect_ratio_(aspect_ratio), version_(version) {}
  virtual ~CustomConfig() = default;
  virtual std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) = 0;
  virtual int SetParam(ModelExtraInfo& info, BboxHead& head) = 0;
  virtual int MultiSetParam(ModelExtraInfo& info, std::vector<BboxHead>& heads);

  // Resolves an empty version to the release of the aspect ratio, fills a
  // fresh record and the caller's head, and stores the record in the
  // description; 0 on success, -1 with nothing changed otherwise.
  int SetVersionAndParam(std::shared_ptr<MMDetectionModelDescription> description, BboxHead& head);
  int MultiSetVersionAndParam(std::shared_ptr<MMDetectionModelDescription> description,
                              std::vector<BboxHead>& heads);

  const std::string& Version() const { return version_; }

 protected:
  InputAspectRatio aspect_ratio_;
  std::string version_;
};

enum MMDetectionTask : int32_t {
  kMMDetTaskPersonCarDog = 0,
  kMMDetTaskCar = 1,
  kMMDetTaskPerson = 2,
  kMMDetTaskFaceAmbarella = 3,
  kMMDetTaskFace = 4,
  kMMDetTaskHead = 5,
  kMMDetTaskBall = 6,
  kMMDetTaskInvalid = 7,
  kMMDetTaskFaceMedium = 8,
  kMMDetTaskCoco = 9,
  kMMDetTaskOpenImages = 10,
  kMMDetTaskAnimal8 = 11,
  kMMDetTaskAnimal9 = 12,
  kMMDetTaskBikeMoto = 13,
  kMMDetTaskHand = 14,
  kMMDetTaskAnimal4 = 15,
  kMMDetTaskWhiteBoard2 = 16,
  kMMDetTaskFaceAndMask = 17,
  kMMDetTaskPet2 = 18,
  kMMDetTaskTVK = 19,
  kMMDetTaskBasketBall = 20,
  kMMDetTaskVehicle = 21,
  kMMDetTaskBuilding = 22,
  kMMDetTaskSculpture = 23,
  kMMDetTaskCamholder = 24,
  kMMDetTaskSportEquipment = 25,
  kMMDetTaskLandscape = 26,
  kMMDetTaskBuildingSculpture = 27,
  kMMDetTaskWhiteBoard = 28,
  kMMDetTaskPersonRider = 29,
  kMMDetTaskPersonRBKC = 30,
  kMMDetTaskVehicleSport = 31,
  kMMDetTaskHorse = 32,
  kMMDetTaskPerson33 = 33,
  kMMDetTaskFace34 = 34,
  kMMDetTaskMultiPersonHead = 35,
  kMMDetTaskPersonPet = 36,
  kMMDetTaskPersonSport = 37,
  kMMDetTaskSinglePerson = 38,
  kMMDetTaskPerson39 = 39,
};

// The configuration every mmdetection-style detector is opened with: the
// settings, the model and box-head descriptions and the class names of one
// task's model.
class MMDetectionConfig {
 public:
  // A configuration with the defaults and no model, filled by hand.
  MMDetectionConfig();
  // Picks the task's model, resolves and applies the version; an invalid
  // task or an unknown version leaves the defaults (CheckConfigConsistency refuses it).
  MMDetectionConfig(const MMDetectionTask& task, const InputAspectRatio& aspect_ratio, const std::string& version);

  const std::shared_ptr<MMDetectionModelDescription>& GetModelDescription() const { return model_description; }
  const BboxHead& GetBboxHead() const { return bbox_head; }
  const std::vector<BboxHead>& GetMultiBboxHead() const { return multi_bbox_heads; }
  const std::vector<std::string>& GetClasses() const { return classes; }
  const std::vector<std::string>& GetClasses(int head) const { return multi_classes[head]; }
  int GetTaskName() const { return task; }

  DetectionParams detection_params;
  bool resize_input = true;
  bool detect_pixel_format = true;
  bool aux_preprocess_flag = true;
  int32_t input_data_type = 0;
  int32_t model_data_type = 0;
  int32_t input_pixel_format = 6;
  int32_t model_pixel_format = 7;
  MNNParams mnn_params;
  CoremlParams coreml_params;
  // Engine settings this catalogue only carries.
  int32_t engine_value0 = -1;
  bool engine_flag0 = false;
  int32_t engine_value1 = 7;
  std::vector<int32_t> engine_data_types;
  int32_t engine_value2 = 8;
  int32_t engine_value3 = 1;
  int32_t engine_value4 = -1;
  int32_t engine_value5 = 0;
  bool engine_flag1 = false;
  bool engine_flag2 = false;
  int64_t engine_handle0 = 0;
  std::string engine_text;
  bool engine_flag3 = false;
  int32_t engine_value6 = 2;
  bool engine_flag4 = false;
  bool engine_flag5 = false;
  int64_t engine_handle1 = 0;
  int32_t engine_value7 = 0;
  int32_t model_id = 0;
  std::vector<DetectionParams> head_detection_params;
  std::shared_ptr<MMDetectionModelDescription> model_description;
  BboxHead bbox_head;
  int32_t task = 0;
  std::vector<std::string> classes;
  std::vector<std::vector<std::string>> multi_classes;
  std::string version;
  std::vector<BboxHead> multi_bbox_heads;
};

// Checks that a built configuration describes a model its head can decode:
// a head type with a head, output maps whose channels follow the head's rule
// for the class count and anchors, grids that follow the input size and
// strides. A configuration
// whose task or version did not resolve has no model and fails. Returns 0, or
// DETECTOR_GET_WRONG_CONFIG with the first contradiction in `why`.
int CheckConfigConsistency(const MMDetectionConfig& config, std::string* why);

}  // namespace mmdet
}  // namespace vxa
