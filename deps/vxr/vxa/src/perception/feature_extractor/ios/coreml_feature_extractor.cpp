/*
 * Runs an image through a Core ML model. The constructor opens the pipeline and creates the output
 * step only if that succeeded; Extract then prepares the image, predicts and reads one map per
 * output name. The output step appends the maps to the result together, so a failing call adds
 * nothing.
 */
#include "perception/feature_extractor/ios/coreml_feature_extractor.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "coreml/coreml.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"

namespace vxa {

CoremlFeatureExtractor::CoremlFeatureExtractor(const std::string& model_path, const FeatureExtractorConfig& config)
    : config_(config) {
  log_util::LogGuard guard("coreml_feature_extractor", &status_);
  pipeline_ = std::make_shared<util::CoremlPipeline>(model_path, config_.GetModelDescription(), config_.coreml_params_);
  status_ = pipeline_->IsOpen();
  if (status_ != 0) return;
  process_ = std::make_shared<FeatureExtractorProcess>(config_);
}

CoremlFeatureExtractor::~CoremlFeatureExtractor() = default;

int CoremlFeatureExtractor::Extract(const cv::Mat& image, FeatureExtractorResult& result) {
  // The image is judged before the status, so an empty image gives 2 and an unsupported colour
  // format 3 even on an extractor that did not open.
  if (image.data == nullptr || image.total() == 0) return 2;
  cv::Mat rgba;
  if (ConvertToModelColour(image, true, rgba) != 0) return 3;
  if (status_ != 0 || !process_) return status_;
  const FeatModelExtraInfo info = config_.GetModelDescription()->GetExtraInfo();
  if (info.input_shapes.empty() || info.input_shapes[0].size() != 4 || info.input_names.empty()) return 0;
  // Shapes are in N, C, H, W order while cv::Size takes the width first, hence index 3 before
  // index 2.
  const cv::Size size(info.input_shapes[0][3], info.input_shapes[0][2]);
  // The compiled models were converted with the ImageNet statistics, whatever
  // the task's own normalisation is.
  cv::Mat input;
  // The scale is 1/255, and the last three factors are reciprocals of the ImageNet deviations:
  // 1/0.229 = 4.366812.
  int rc = GeneralModelPreprocess(rgba, size, input, true, 0.003921569f, {0.485f, 0.456f, 0.406f},
                                  {4.366812f, 4.464285f, 4.444445f}, false);
  if (rc != 0) return rc;
  rc = pipeline_->PredictWithMLMultiArrayInputs({input}, {info.input_names[0]});
  if (rc != 0) return rc;
  std::vector<std::shared_ptr<FeatureMap<float>>> maps;
  for (const auto& name : info.output_names) maps.push_back(pipeline_->GetOutputFeatureMapData<float>(name));
  return process_->AppendOutputs(maps, result);
}

}  // namespace vxa
