#include "detector/mmdetection/impl/mnn/mnn_mmdetector.h"

#include <opencv2/core/mat.hpp>

#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

namespace {
constexpr int kMnnNoOutput = 28;
}  // namespace

MNNMMDetector::MNNMMDetector(const std::string& model_path, const MMDetectionConfig& config)
    : NamedOutputDetector(config.GetModelDescription()->GetExtraInfo()),
      pipeline_(std::make_shared<util::MNNPipeline>(model_path, config.GetModelDescription(), config.mnn_params)) {}

MNNMMDetector::~MNNMMDetector() = default;

int MNNMMDetector::Build() {
  if (!pipeline_) {
    VXA_LOGE("mnn pipeline build failed, there is not enough memory to allocate objects\n");
    return DETECTOR_NEW_OBJS_FAILED;
  }
  return pipeline_->IsOpen();
}

int MNNMMDetector::Infer(const cv::Mat& input) {
  const std::string name = model_extra_info_.input_names.empty() ? std::string() : model_extra_info_.input_names[0];
  int code = pipeline_->SetInputTensorData(input, name, MNN::Tensor::CAFFE);
  if (code != 0) {
    VXA_LOGE("error: mmdetect SetInputTensorData failed, error_code is %d", code);
    return code;
  }
  code = pipeline_->RunSession();
  if (code != 0) {
    VXA_LOGE("error: mmdetect RunSession failed, error_code is %d", code);
    return code;
  }
  return 0;
}

int MNNMMDetector::GetMaps(const std::vector<std::string>& names, FeatureMapList& maps) {
  for (const std::string& name : names) {
    MNN::Tensor* tensor = pipeline_->GetOutputTensorData(name);
    if (tensor == nullptr) return kMnnNoOutput;
    auto map = std::make_shared<MNNFeatureMap<float>>();
    map->Create(tensor, true);
    maps.push_back(map);
  }
  return 0;
}

int MNNMMDetector::Infer(const cv::Mat& input, FeatureMapList& scores, FeatureMapList& boxes) {
  const std::string name = model_extra_info_.input_names.empty() ? std::string() : model_extra_info_.input_names[0];
  int code = pipeline_->SetInputTensorData(input, name, MNN::Tensor::CAFFE);
  if (code != 0) return code;
  code = pipeline_->RunSession();
  if (code != 0) return code;
  scores.clear();
  boxes.clear();
  code = GetMaps(model_extra_info_.cls_output_names, scores);
  if (code != 0) return code;
  return GetMaps(model_extra_info_.box_output_names, boxes);
}

}  // namespace mmdet
}  // namespace vxa
