/*
 * Computes the style feature of a picture with an MNN session. The constructor opens the session
 * and leaves its code in status_. A run fills the single input tensor, runs the session, then
 * reads the second output and scales it to unit length, returning early on any nonzero code.
 */
#include "neural_preset/mnn/mnn_deep_feature_extractor.h"

#include <opencv2/core.hpp>

#include "neural_preset/neural_preset_process.h"
#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

MNNDeepFeatureExtractor::MNNDeepFeatureExtractor(const std::string& model_path, const DeepFeatExtractorConfig& config)
    : config_(config) {
  log_util::LogGuard guard("mnn_deep_feature_extractor", &status_);
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.GetModelDescription(), config_.mnn_params_);
  status_ = pipeline_->IsOpen();
  process_ = std::make_shared<NeuralPresetProcess>();
}

MNNDeepFeatureExtractor::~MNNDeepFeatureExtractor() = default;

int MNNDeepFeatureExtractor::RunDeepFeatureExtractor(const cv::Mat& image, cv::Mat* feature) {
  const int checked = CheckDeepFeatureInput(image, feature);
  // Argument errors win over a failed open: an empty image gives 2 even when the model did not
  // load.
  if (checked != 0) return checked;
  if (status_ != 0) return status_;
  // Read afresh on each run, so the picture is resized to whatever input shape the shared
  // description holds now.
  const util::ModelInfo info = config_.GetModelDescription()->GetModelInfo();
  cv::Mat x;
  int rc = process_->PrepareDeepFeatureInput(info, image, &x);
  if (rc != 0) return rc;
  // CAFFE is MNN's name for batch, channel, height, width order, so x must be planar, not
  // interleaved.
  rc = pipeline_->SetInputTensorData(x, info.input_names[0], MNN::Tensor::CAFFE);
  if (rc != 0) {
    VXA_LOG_AT_LINE(50, 1, ::crv::kError, "error, failed to set ctt_l_input, error code: %d\n", rc);
    return rc;
  }
  if ((rc = pipeline_->RunSession()) != 0) {
    VXA_LOG_AT_LINE(56, 1, ::crv::kError, "error, failed to run mnn pipeline, error code: %d\n", rc);
    return rc;
  }
  cv::Mat out;
  rc = StyleOutputToMat(pipeline_->GetOutputFeatureMapData<float>(info.output_names[1]).get(), &out);
  if (rc != 0) return rc;
  FinishDeepFeature(&out);
  *feature = out;
  return 0;
}

}  // namespace vxa
