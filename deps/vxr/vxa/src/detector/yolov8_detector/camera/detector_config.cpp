/*
 * Turns a task and a version string into the configuration a camera detector is opened with. The
 * task picks a model configuration, a class list and a head type. The model configuration then
 * checks the version and fills a tensor record, which is stored in the description that copies of
 * the configuration share. A refused task or version ends construction early instead of throwing,
 * so the result has to be checked before use.
 */
#include "detector/yolov8_detector/camera/detector_config.h"

#include "detector/detector_classes_set.h"
#include "detector/yolov8_detector/camera/model_configs/coco80cls_model_config.h"
#include "detector/yolov8_detector/camera/model_configs/dynamic_ae_merge_det_rmpost_nnapi_model_config.h"
#include "detector/yolov8_detector/camera/model_configs/dynamic_ae_model_config.h"
#include "detector/yolov8_detector/camera/model_configs/dynamic_ae_rmpost_model_config.h"
#include "detector/yolov8_detector/camera/model_configs/dynamic_ae_scenery_det_rmpost_nnapi_model_config.h"
#include "detector/yolov8_detector/camera/model_configs/dynamic_ae_scenery_model_config.h"
#include "detector/yolov8_detector/camera/model_configs/face5kpt_model_config.h"
#include "detector/yolov8_detector/camera/model_configs/horse1cls_model_config.h"
#include "detector/yolov8_detector/camera/model_configs/horse8kpt_model_config.h"
#include "detector/yolov8_detector/camera/model_configs/whiteboard1cls_model_config.h"
#include "util/vxa_log.h"

namespace vxa {
namespace camera {

// Replaces the other fields but appends to output_names, so a second call on the same record
// leaves the names of both calls there.
void ModelExtraInfo::SetParam(const std::vector<std::string>& input_names_in,
                              const std::vector<std::vector<int>>& input_shapes_in,
                              const std::vector<std::vector<int>>& output_shapes_in,
                              const std::vector<std::string>& cls_output_names_in,
                              const std::vector<std::string>& box_output_names_in,
                              const std::vector<std::string>& obj_output_names_in, const std::vector<float>& mean_in,
                              const std::vector<float>& scale_in, const std::vector<int>& output_level_index_in,
                              const int& keypoint_num_in) {
  // Copies first: an argument may be one of this record's own members.
  std::vector<std::string> cls = cls_output_names_in;
  std::vector<std::string> box = box_output_names_in;
  std::vector<int> levels = output_level_index_in;
  input_names = std::vector<std::string>(input_names_in);
  input_shapes = std::vector<std::vector<int>>(input_shapes_in);
  output_shapes = std::vector<std::vector<int>>(output_shapes_in);
  obj_output_names = std::vector<std::string>(obj_output_names_in);
  mean = std::vector<float>(mean_in);
  scale = std::vector<float>(scale_in);
  keypoint_num = keypoint_num_in;
  // Three class-score names and no levels give {0, 1, 2, 0, 1, 2}. The count comes from the
  // class-score names alone, so without them the list stays empty.
  if (levels.empty()) {
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < cls.size(); ++i) levels.push_back(static_cast<int>(i));
    }
  }
  output_level_index = levels;
  // Class-score names go in before box names. The order matters because the detectors read
  // output_names[0] as the model's first output.
  for (const std::string& n : cls) output_names.push_back(n);
  for (const std::string& n : box) output_names.push_back(n);
  cls_output_names = std::move(cls);
  box_output_names = std::move(box);
}

namespace {

// There is no default case, so a task value outside the enum reaches the null return, which the
// constructor treats as a refused task.
std::unique_ptr<CustomConfig> CameraModelConfigOf(Yolov8DetectionTask task, const std::string& version) {
  switch (task) {
    case kHorse: return std::make_unique<HorseModelConfig>(version);
    case kFace: return std::make_unique<FaceModelConfig>(version);
    case kCoco: return std::make_unique<CocoModelConfig>(version);
    case kHorsedet: return std::make_unique<HorsedetModelConfig>(version);
    case kWhiteboard: return std::make_unique<WhiteboardModelConfig>(version);
    case kDynamicAutoEdit: return std::make_unique<DynamicAutoEditModelConfig>(version);
    case kDynamicAutoEditRmPost: return std::make_unique<DynamicAutoEditRmPostModelConfig>(version);
    case kDynamicAutoEditScenery: return std::make_unique<DynamicAutoEditSceneryModelConfig>(version);
    case kDynamicAutoEditMergeDetRmPostNnapi:
      return std::make_unique<DynamicAutoEditMergeDetRmPostNnapiModelConfig>(version);
    case kDynamicAutoEditSceneryDetRmPostNnapi:
      return std::make_unique<DynamicAutoEditSceneryDetRmPostNnapiModelConfig>(version);
  }
  return nullptr;
}

// Returns a reference into `set`, which must outlive its use; the constructor copies the list at
// once. The default case serves the five automatic-editor tasks, which share one class list.
const std::vector<std::string>& CameraClassesOf(Yolov8DetectionTask task, const DetectorClassesSet& set) {
  switch (task) {
    case kHorse:
    case kHorsedet: return set.horse_classes;
    case kFace: return set.face_classes;
    case kCoco: return set.coco_classes;
    case kWhiteboard: return set.whiteboard_classes;
    default: return set.auto_edit_classes;
  }
}

}  // namespace

Yolov8DetectionConfig::Yolov8DetectionConfig(const Yolov8DetectionTask& task_in, const std::string& version_in)
    : task(task_in), model_description(std::make_shared<Yolov8DetectionModelDescription>()) {
  // The initialiser list has already set `task`, so it can be used here in place of the argument.
  std::unique_ptr<CustomConfig> model_config = CameraModelConfigOf(task, version_in);
  if (!model_config) {
    // head_type stays kInvalidHead: no detector decodes such a configuration.
    VXA_LOGE("invalid task: %d\n", static_cast<int>(task));
    return;
  }
  const DetectorClassesSet set;
  classes = CameraClassesOf(task, set);
  // Only the horse and face models produce keypoint rows. kHorsedet shares the horse class list
  // but has a box head.
  head_type = (task == kHorse || task == kFace) ? kKeypointHead : kBoxHead;
  mnn_params.precision = 1;
  ModelExtraInfo info;
  // A refused version returns with the classes and head type already set, while the description
  // holds no tensors and `version` is empty. A valid head type alone therefore does not prove that
  // the configuration is complete.
  if (model_config->SetParam(info) != 0) return;
  model_description->SetModelInfo(info);
  // Taken from the model configuration after SetParam, not from version_in, so it records the
  // version the tensors were filled for.
  version = model_config->version_;
  VXA_LOGV("model version: %s\n", version.c_str());
}

}  // namespace camera
}  // namespace vxa
