/*
 * Runs a classification model through Core ML: the constructor opens the pipeline, and a call
 * prepares the image, predicts and turns the output maps into labelled results. A failed open is
 * remembered in the status, which later calls return. The motion state lives in the object, so for
 * tasks that use it the order of calls matters.
 */
#include "classifier/ios/coreml_mobilenetv2_classifier.h"

#include "coreml/coreml.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {

CoremlMobilenetv2Classifier::CoremlMobilenetv2Classifier(const std::string& model_path,
                                                         const ClassificationConfig& config)
    : config_(config) {
  log_util::LogGuard guard("coreml_mobilenetv2_classifier", &status_);
  pipeline_ = std::make_shared<util::CoremlPipeline>(model_path, config_.GetModelDescription(), config_.coreml_params_);
  status_ = pipeline_->IsOpen();
  // The early return leaves `process_` null, and Classify tests both members before using either.
  if (status_ != 0) return;
  classes_ = config_.GetClasses();
  process_ = std::make_shared<ClassifierProcess>(config_);
}

CoremlMobilenetv2Classifier::~CoremlMobilenetv2Classifier() = default;

int CoremlMobilenetv2Classifier::Classify(const cv::Mat& image, std::vector<ClassificationResult>& results,
                                          int top_k) {
  if (status_ != 0 || !process_) return status_ != 0 ? status_ : kClassifierNewObjsFailed;
  const ClassifyModelExtraInfo info = config_.GetExtraInfo();
  if (info.input_names.empty() || info.output_names.empty()) return kClassifierGetModelInputFailed;
  ClassifierInputs inputs;
  int rc = PrepareClassifierInputs(*process_, info, image, true, nullptr, motion_, inputs);
  if (rc != 0) return rc;
  if (inputs.pixel_buffer) {
    rc = pipeline_->PredictWithPixelBufferInput(inputs.mats[0], info.input_names[0], false);
  } else {
    // Names beyond the prepared matrices are cut off: three names and one matrix give one name.
    std::vector<std::string> names(info.input_names.begin(),
                                   info.input_names.begin() + std::min(info.input_names.size(), inputs.mats.size()));
    rc = pipeline_->PredictWithMLMultiArrayInputs(inputs.mats, names);
  }
  if (rc != 0) return rc;
  // `maps` owns the feature maps and `outputs` only points into them, so `maps` has to live until
  // the results are read.
  std::vector<std::shared_ptr<FeatureMap<float>>> maps;
  std::vector<FeatureMap<float>*> outputs;
  for (const auto& name : info.output_names) {
    maps.push_back(pipeline_->GetOutputFeatureMapData<float>(name));
    outputs.push_back(maps.back().get());
  }
  return ReadClassifierOutputs(*process_, info, outputs, classes_, motion_, results, top_k);
}

}  // namespace vxa
