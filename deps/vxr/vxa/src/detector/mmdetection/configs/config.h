#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "util/model_info.h"

namespace vxa {
namespace mmdet {

// Which box head decodes a model's outputs.
enum HeadType : int32_t {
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

// The model record of a detection model: the runtime's record plus its
// normalisation and letterbox settings.
struct ModelExtraInfo : public util::ModelInfo {
  std::vector<float> mean;
  std::vector<float> scale;
  int32_t pad_value = 127;
  bool keep_ratio = true;
  bool center_pad = true;
};

class MMDetectionModelDescription : public util::ModelDescription {
 public:
  const ModelExtraInfo& GetModelInfo() const override { return info_; }
  void SetModelInfo(const ModelExtraInfo& info) { info_ = info; }

 private:
  ModelExtraInfo info_;
};

// The description of one box head.
struct BboxHead {
  bool use_sigmoid_cls = false;
  bool use_anchor_centers = false;
  bool background_first = false;
  int32_t num_classes = 0;
  int32_t num_keypoints = 0;
  float center_offset = 0.0f;
  float keypoint_variance = 0.0f;
  HeadType head_type = KYOLOXHead;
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
};

// A detection configuration: the settings, the model and box-head
// descriptions and the class names of one model.
class MMDetectionConfig {
 public:
  MMDetectionConfig() : model_description_(std::make_shared<MMDetectionModelDescription>()) {}

  const MMDetectionModelDescription& GetModelDescription() const { return *model_description_; }
  const BboxHead& GetBboxHead() const { return bbox_head_; }
  const std::vector<BboxHead>& GetMultiBboxHead() const { return multi_bbox_head_; }
  const std::vector<std::string>& GetClasses() const { return classes_; }
  const std::vector<std::string>& GetClasses(int head) const { return multi_classes_[head]; }
  const std::vector<std::vector<std::string>>& GetMultiClasses() const { return multi_classes_; }
  int GetTaskName() const { return task_; }

  // Filled by the catalogue when it builds the configuration of a task.
  void SetModelInfo(const ModelExtraInfo& info) { model_description_->SetModelInfo(info); }
  void SetBboxHead(const BboxHead& head) { bbox_head_ = head; }
  void SetMultiBboxHead(const std::vector<BboxHead>& heads) { multi_bbox_head_ = heads; }
  void SetClasses(const std::vector<std::string>& classes) { classes_ = classes; }
  void SetMultiClasses(const std::vector<std::vector<std::string>>& classes) { multi_classes_ = classes; }
  void SetTask(int task) { task_ = task; }

  DetectionParams detection_params;
  std::vector<DetectionParams> multi_detection_params;

  // Pre-processing settings.
  bool normalize = true;
  bool format_from_channels = true;
  int32_t input_data_type = 0;
  int32_t model_data_type = 0;
  int32_t input_pixel_format = 6;
  int32_t model_pixel_format = 7;

 private:
  int task_ = 0;
  std::shared_ptr<MMDetectionModelDescription> model_description_;
  BboxHead bbox_head_;
  std::vector<std::string> classes_;
  std::vector<std::vector<std::string>> multi_classes_;
  std::vector<BboxHead> multi_bbox_head_;
};

}  // namespace mmdet
}  // namespace vxa
