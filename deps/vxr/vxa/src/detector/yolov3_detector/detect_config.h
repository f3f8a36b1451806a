#pragma once

#include <opencv2/core/types.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/model_info.h"
#include "util/util_model_id.h"

namespace vxa {

enum Yolov3DetectionTask : int32_t { Coco80 = 0, PersonCarDog = 1 };

// The tensors of the network: input "img" of 416 x 416 and one map per
// output scale, each of 3 x (5 + classes) channels.
class Yolov3DetectionModelDescription : public util::ModelDescription {
 public:
  explicit Yolov3DetectionModelDescription(const Yolov3DetectionTask& task);
  const util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  util::ModelInfo info_;
};

// Everything a Yolov3 detector opens with. A copy shares the description.
class Yolov3DetectionConfig {
 public:
  explicit Yolov3DetectionConfig(const Yolov3DetectionTask& task);

  const std::shared_ptr<util::ModelDescription>& GetModelDescription() const { return model_description; }
  const std::vector<std::vector<cv::Size_<float>>>& GetAnchorBoxes() const { return anchor_boxes; }
  const std::vector<std::string>& GetClasses() const { return classes; }

  float score_threshold = 0.1f;
  float nms_threshold = 0.45f;
  CoremlParams coreml_params;
  MNNParams mnn_params;
  ModelID model_id = kModelIDNone;
  std::shared_ptr<util::ModelDescription> model_description;
  Yolov3DetectionTask task = PersonCarDog;
  std::vector<std::string> classes;
  // Index = output scale: 0 the coarsest grid ("feature0"), 2 the finest.
  std::vector<std::vector<cv::Size_<float>>> anchor_boxes;
  // The anchor tables of task 0 and task 1.
  std::vector<std::vector<std::vector<cv::Size_<float>>>> task_anchor_boxes;
};

}  // namespace vxa
