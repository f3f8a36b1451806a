/*
 * Runs the depth model through Core ML. The constructor checks the description, opens the pipeline
 * and leaves the outcome in status. Estimate turns a frame into a blob, predicts, and writes the
 * first output into result.depth; a non-zero code from a step ends the call and is returned.
 */
#include "perception/depth_estimator/depth_anything/coreml/coreml_depth_anything.h"

#include <vector>

#include "coreml/coreml.h"
#include "perception/depth_estimator/depth_anything/depth_anything_preprocess.h"
#include "util/feature_map.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace depth_anything {

CoremlDepthAnything::CoremlDepthAnything(const std::string& model_path, const DepthAnythingConfig& depth_config)
    : config(depth_config) {
  status = 0;
  log_util::LogGuard guard("coreml_depth_anything", &status);
  // Checked before the pipeline is made, so after 148 pipeline is still null and Estimate must
  // test status before using it.
  if (!config.model_description || !DepthDescriptionUsable(config.model_description->GetExtraInfo())) {
    VXA_LOGE("CoremlDepthAnything: no depth model is described for version \"%s\"", config.version.c_str());
    status = 148;
    return;
  }
  model_info = config.model_description->GetModelInfo();
  pipeline = std::make_shared<util::CoremlPipeline>(model_path, config.model_description, config.coreml_params);
  status = pipeline->IsOpen();
  if (status != 0) VXA_LOGE("CoremlDepthAnything::Create dpt model failed, please check model path");
}

int CoremlDepthAnything::Estimate(const cv::Mat& image, DepthResult& result) {
  // The image is checked first, so an empty one gives 2 even when the model did not open.
  if (image.data == nullptr || image.total() == 0) return 2;
  if (status != 0) return status;
  cv::Mat blob;
  int code = DepthPreprocessFrame(image, config, blob);
  if (code != 0) return code;
  code = pipeline->PredictWithMLMultiArrayInputs({blob}, model_info.input_names);
  if (code != 0) {
    VXA_LOGE("CoremlDepthAnything::Estimate prediction failed: %d", code);
    return code;
  }
  const auto outputs = pipeline->GetOutputData(model_info.output_names);
  // The type is checked because the map below reads the array as float.
  if (outputs.empty() || !outputs[0] || outputs[0]->dataType() != coreml::MLMultiArrayDataType::Float32) {
    VXA_LOGE("CoremlDepthAnything: the model gave no float output \"%s\"", model_info.output_names[0].c_str());
    return 23;
  }
  // The map gets a bare pointer, so outputs must stay alive until DepthWriteOutput returns.
  CoremlFeatureMap<float> map(outputs[0].get());
  return DepthWriteOutput(map, config.model_description->GetExtraInfo(), result.depth);
}

}  // namespace depth_anything
}  // namespace vxa
