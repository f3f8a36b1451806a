/*
 * Runs an image through an MNN model. The constructor opens the pipeline and stops at its error
 * code if that fails; Extract prepares the image, fills the input tensor, runs the session and
 * only then reads the outputs, since they belong to the latest run. Each step's error code ends
 * the call before the result is touched.
 */
#include "perception/feature_extractor/mnn/mnn_feature_extractor.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"

namespace vxa {

MNNFeatureExtractor::MNNFeatureExtractor(const std::string& model_path, const FeatureExtractorConfig& config)
    : config_(config) {
  log_util::LogGuard guard("mnn_feature_extractor", &status_);
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.GetModelDescription(), config_.mnn_params_);
  status_ = pipeline_->IsOpen();
  if (status_ != 0) return;
  process_ = std::make_shared<FeatureExtractorProcess>(config_);
}

MNNFeatureExtractor::~MNNFeatureExtractor() = default;

int MNNFeatureExtractor::Extract(const cv::Mat& image, FeatureExtractorResult& result) {
  if (image.data == nullptr || image.total() == 0) return 2;
  cv::Mat rgb;
  if (ConvertToModelColour(image, false, rgb) != 0) return 3;
  if (status_ != 0 || !process_) return status_;
  const FeatModelExtraInfo info = config_.GetModelDescription()->GetExtraInfo();
  // A task whose description has no tensors ends here with 0 and no vectors added, before the
  // first element of either list is read.
  if (info.input_shapes.empty() || info.input_shapes[0].size() != 4 || info.input_names.empty()) return 0;
  const cv::Size size(info.input_shapes[0][3], info.input_shapes[0][2]);
  cv::Mat input;
  // The normalisation comes from the task's description, unlike in the Core ML back end, where it
  // is fixed.
  int rc = GeneralModelPreprocess(rgb, size, input, true, info.scale, info.mean_values, info.norm_values, info.to_rgb);
  if (rc != 0) return rc;
  rc = pipeline_->SetInputTensorData(input, info.input_names[0], MNN::Tensor::CAFFE);
  if (rc != 0) return rc;
  rc = pipeline_->RunSession();
  if (rc != 0) return rc;
  std::vector<std::shared_ptr<FeatureMap<float>>> maps;
  for (const auto& name : info.output_names) maps.push_back(pipeline_->GetOutputFeatureMapData<float>(name));
  return process_->AppendOutputs(maps, result);
}

}  // namespace vxa
