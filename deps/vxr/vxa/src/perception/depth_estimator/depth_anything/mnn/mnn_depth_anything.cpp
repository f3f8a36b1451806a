#include "perception/depth_estimator/depth_anything/mnn/mnn_depth_anything.h"

#include <string>

#include "perception/depth_estimator/depth_anything/depth_anything_preprocess.h"
#include "util/feature_map.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace depth_anything {

MNNDepthAnything::MNNDepthAnything(const std::string& model_path, const DepthAnythingConfig& depth_config)
    : config(depth_config) {
  status = 0;
  log_util::LogGuard guard("mnn_depth_anything", &status);
  if (!config.model_description || !DepthDescriptionUsable(config.model_description->GetExtraInfo())) {
    VXA_LOGE("MNNDepthAnything: no depth model is described for version \"%s\"", config.version.c_str());
    status = 148;
    return;
  }
  model_info = config.model_description->GetModelInfo();
  if (!config.cache_dir.empty() && config.mnn_params.forward_type == 1) {
    config.mnn_params.cache_file =
        config.cache_dir + "/" + "cl_cache_" + config.version + "_GpuMode" + std::to_string(config.mnn_params.gpu_mode);
  }
  pipeline = std::make_shared<util::MNNPipeline>(model_path, config.model_description, config.mnn_params);
  status = pipeline->IsOpen();
  if (status != 0) VXA_LOGE("MNNDepthAnything::Create dpt model failed, please check model path");
}

int MNNDepthAnything::Estimate(const cv::Mat& image, DepthResult& result) {
  if (image.data == nullptr || image.total() == 0) return 2;
  if (status != 0) return status;
  cv::Mat blob;
  int code = DepthPreprocessFrame(image, config, blob);
  if (code != 0) return code;
  code = pipeline->SetInputTensorData(blob, model_info.input_names[0], MNN::Tensor::CAFFE);
  if (code != 0) return code;
  code = pipeline->RunSession();
  if (code != 0) return code;
  MNN::Tensor* output = pipeline->GetOutputTensorData(model_info.output_names[0]);
  if (output == nullptr) return 23;
  MNNFeatureMap<float> map;
  map.Create(output, true);
  return DepthWriteOutput(map, config.model_description->GetExtraInfo(), result.depth);
}

}  // namespace depth_anything
}  // namespace vxa
