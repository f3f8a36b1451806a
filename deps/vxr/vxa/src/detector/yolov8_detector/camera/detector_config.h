#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/model_info.h"
#include "util/util_model_id.h"

namespace vxa {
namespace camera {

// The models of the camera detector; each selects a model configuration, a
// head kind and a class list.
enum Yolov8DetectionTask : int32_t {
  kHorse = 0,
  kFace = 1,
  kCoco = 2,
  kHorsedet = 3,
  kWhiteboard = 4,
  kDynamicAutoEdit = 5,
  kDynamicAutoEditRmPost = 6,
  kDynamicAutoEditScenery = 7,
  kDynamicAutoEditMergeDetRmPostNnapi = 8,
  kDynamicAutoEditSceneryDetRmPostNnapi = 9,
};

// Rows of box and class scores, or rows of box, one score and keypoints.
// A configuration whose task was refused carries kInvalidHead, which no
// detector decodes.
enum Yolov8HeadType : int32_t { kBoxHead = 0, kKeypointHead = 1, kInvalidHead = -1 };

// The tensors and input normalisation of one model.
struct ModelExtraInfo : public util::ModelInfo {
  std::vector<std::string> cls_output_names;
  std::vector<std::string> box_output_names;
  std::vector<std::string> obj_output_names;
  // value × scale[c] − mean[c], per RGB channel.
  std::vector<float> mean;
  std::vector<float> scale;
  std::vector<int> output_level_index;
  int32_t keypoint_num = 0;

  // Fills the record in one call; class-score and box names are appended to
  // the output names, and an empty level list numbers the levels twice over.
  void SetParam(const std::vector<std::string>& input_names_in, const std::vector<std::vector<int>>& input_shapes_in,
                const std::vector<std::vector<int>>& output_shapes_in,
                const std::vector<std::string>& cls_output_names_in,
                const std::vector<std::string>& box_output_names_in,
                const std::vector<std::string>& obj_output_names_in, const std::vector<float>& mean_in,
                const std::vector<float>& scale_in, const std::vector<int>& output_level_index_in,
                const int& keypoint_num_in);
};

class Yolov8DetectionModelDescription : public util::ModelDescription {
 public:
  Yolov8DetectionModelDescription() { model_info_.description = "yolov8"; }
  const ModelExtraInfo& GetModelInfo() const override { return model_info_; }
  void SetModelInfo(const ModelExtraInfo& info) { model_info_ = info; }

 private:
  ModelExtraInfo model_info_;
};

// Base of the per-task model configurations: each accepts only the model
// versions it knows.
class CustomConfig {
 public:
  explicit CustomConfig(std::string version) : version_(std::move(version)) {}
  virtual ~CustomConfig() = default;
  virtual std::string GetReleaseVersion() = 0;
  // 0 when the version is known and `info` was filled; -1 (and `info`
  // untouched) otherwise.
  virtual int SetParam(ModelExtraInfo& info) = 0;

  std::string version_;
};

// Everything a camera detector is opened with. Copies share one model
// description.
class Yolov8DetectionConfig {
 public:
  Yolov8DetectionConfig(const Yolov8DetectionTask& task_in, const std::string& version_in);
  Yolov8DetectionConfig(const Yolov8DetectionConfig&) = default;
  Yolov8DetectionConfig& operator=(const Yolov8DetectionConfig&) = default;
  ~Yolov8DetectionConfig() = default;

  const std::shared_ptr<Yolov8DetectionModelDescription>& GetModelDescription() const { return model_description; }
  Yolov8DetectionTask GetTaskName() const { return task; }
  int32_t GetHeadName() const { return head_type; }
  const std::vector<std::string>& GetClasses() const { return classes; }

  float score_threshold = 0.1f;
  float nms_threshold = 0.45f;
  CoremlParams coreml_params;
  MNNParams mnn_params;
  Yolov8DetectionTask task;
  int32_t head_type = kInvalidHead;
  int32_t pad_value = 114;
  bool center_crop = true;
  bool ignore_box = false;
  std::shared_ptr<Yolov8DetectionModelDescription> model_description;
  std::vector<std::string> classes;
  std::string version;
  // The run settings and the model identifier of the model item the
  // detector was opened from; the first run setting is the CoreML compute
  // choice above.
  ModelRunBlock run_block;
  int32_t run_extra = 0;
  ModelID model_id = kModelIDNone;
};

}  // namespace camera
}  // namespace vxa
