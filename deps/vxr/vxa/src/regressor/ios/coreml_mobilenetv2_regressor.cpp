#include "regressor/ios/coreml_mobilenetv2_regressor.h"

#include <vector>

#include "coreml/coreml.h"
#include "llog/llog_message.h"
#include "regressor/regressor_util.h"
#include "util/feature_map.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace regressor {

CoremlMobilenetv2Regressor::CoremlMobilenetv2Regressor(const std::string& model_path,
                                                       const RegressorConfig& regressor_config)
    : config(regressor_config) {
  log_util::LogGuard guard("coreml_mobilenetv2_regressor", &status);
  pipeline = std::make_shared<util::CoremlPipeline>(model_path, config.GetModelDescription(), config.coreml_params);
  status = pipeline->IsOpen();
}

int CoremlMobilenetv2Regressor::Regress(const cv::Mat& image, RegressorResult* result) {
  if (image.data == nullptr || image.dims == 0 || image.total() == 0) {
    LLOGE << "Error! Image is empty!";
    return 2;
  }
  if (status != 0) return status;
  const auto& info = config.GetModelDescription()->GetModelInfo();
  if (info.input_names.empty() || info.output_names.empty()) {
    VXA_LOGE("regressor: task %d names no tensors", static_cast<int>(config.task));
    return 148;
  }
  cv::Mat rgb, blob;
  int code = RegressorToRgb(image, rgb);
  if (code != 0) return code;
  code = RegressorBlob(rgb, config, blob);
  if (code != 0) return code;
  code = pipeline->PredictWithMLMultiArrayInputs({blob}, info.input_names);
  if (code != 0) return code;
  const auto outputs = pipeline->GetOutputData(info.output_names);
  if (outputs.empty() || !outputs[0] || outputs[0]->dataType() != coreml::MLMultiArrayDataType::Float32) {
    VXA_LOGE("regressor: the model gave no float output \"%s\"", info.output_names[0].c_str());
    return 23;
  }
  CoremlFeatureMap<float> map(outputs[0].get());
  return ParserFeature(map, config.task, result);
}

}  // namespace regressor
}  // namespace vxa
