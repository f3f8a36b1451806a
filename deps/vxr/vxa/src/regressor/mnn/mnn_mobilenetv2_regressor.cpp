#include "regressor/mnn/mnn_mobilenetv2_regressor.h"

#include "regressor/regressor_util.h"
#include "util/feature_map.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace regressor {

MNNMobilenetv2Regressor::MNNMobilenetv2Regressor(const std::string& model_path,
                                                 const RegressorConfig& regressor_config)
    : config(regressor_config) {
  log_util::LogGuard guard("mnn_mobilenetv2_regressor", &status);
  pipeline = std::make_shared<util::MNNPipeline>(model_path, config.GetModelDescription(), config.mnn_params);
  status = pipeline->IsOpen();
  if (status != 0) return;
  status = pipeline->InitImageProcess({123.68f, 116.78f, 103.94f}, {0.01712f, 0.0175f, 0.01742f}, "RGB", "RGB",
                                      "BILINEAR");
}

int MNNMobilenetv2Regressor::Regress(const cv::Mat& image, RegressorResult* result) {
  if (image.data == nullptr || image.dims == 0 || image.total() == 0) return 2;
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
  code = pipeline->SetInputTensorData(blob, info.input_names[0], MNN::Tensor::CAFFE);
  if (code != 0) return code;
  code = pipeline->RunSession();
  if (code != 0) return code;
  MNN::Tensor* output = pipeline->GetOutputTensorData(info.output_names[0]);
  if (output == nullptr) return 23;
  MNNFeatureMap<float> map;
  map.Create(output, true);
  return ParserFeature(map, config.task, result);
}

}  // namespace regressor
}  // namespace vxa
