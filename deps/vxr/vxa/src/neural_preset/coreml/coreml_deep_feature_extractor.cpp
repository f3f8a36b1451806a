/*
 * Turns a picture into a style feature with a Core ML model. The constructor opens the pipeline
 * and keeps the result in status_. Each run then checks its arguments, prepares one input tensor,
 * predicts, and converts the second output into a unit-length row. The first nonzero code ends a
 * run and is returned.
 */
#include "neural_preset/coreml/coreml_deep_feature_extractor.h"

#include <opencv2/core.hpp>

#include "coreml/coreml.h"
#include "neural_preset/neural_preset_process.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

CoremlDeepFeatureExtractor::CoremlDeepFeatureExtractor(const std::string& model_path,
                                                       const DeepFeatExtractorConfig& config)
    : config_(config) {
  log_util::LogGuard guard("coreml_deep_feature_extractor", &status_);
  pipeline_ = std::make_shared<util::CoremlPipeline>(model_path, config_.GetModelDescription(), config_.coreml_params_);
  // A nonzero code is only stored here; RunDeepFeatureExtractor returns it before it touches the
  // pipeline.
  status_ = pipeline_->IsOpen();
  if (status_ != 0) {
    VXA_LOG_AT_LINE(20, 1, ::crv::kError, "failed to create pipeline, error code: %d", status_);
  }
  process_ = std::make_shared<NeuralPresetProcess>();
}

CoremlDeepFeatureExtractor::~CoremlDeepFeatureExtractor() = default;

int CoremlDeepFeatureExtractor::RunDeepFeatureExtractor(const cv::Mat& image, cv::Mat* feature) {
  const int checked = CheckDeepFeatureInput(image, feature);
  if (checked != 0) return checked;
  if (status_ != 0) return status_;
  const util::ModelInfo info = config_.GetModelDescription()->GetModelInfo();
  cv::Mat x;
  int rc = process_->PrepareDeepFeatureInput(info, image, &x);
  if (rc != 0) return rc;
  rc = pipeline_->PredictWithMLMultiArrayInputs({x}, info.input_names);
  if (rc != 0) {
    VXA_LOG_AT_LINE(53, 1, ::crv::kError, "Infer error with error code: %d", rc);
    return rc;
  }
  cv::Mat out;
  // Output 1 holds the feature. The index is valid because PrepareDeepFeatureInput has already
  // refused descriptions with fewer than two output names.
  rc = StyleOutputToMat(pipeline_->GetOutputFeatureMapData<float>(info.output_names[1]).get(), &out);
  if (rc != 0) return rc;
  // Works on the local Mat, so the caller's feature is replaced only once no step can fail any
  // more.
  FinishDeepFeature(&out);
  *feature = out;
  return 0;
}

}  // namespace vxa
