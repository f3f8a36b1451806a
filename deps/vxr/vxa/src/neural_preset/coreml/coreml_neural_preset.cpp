/*
 * Recolours a full-size picture with a Core ML model that takes three inputs: the small picture,
 * the full-size one and the style. The constructor opens the pipeline and stores its code in
 * status_. A run validates, declares the full-size shape, prepares the tensors, predicts and
 * converts output 0, stopping at the first nonzero code.
 */
#include "neural_preset/coreml/coreml_neural_preset.h"

#include <opencv2/core.hpp>

#include "coreml/coreml.h"
#include "neural_preset/neural_preset_process.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

CoremlNeuralPreset::CoremlNeuralPreset(const std::string& model_path, const NeuralPresetConfig& config)
    : config_(config) {
  log_util::LogGuard guard("coreml_neural_preset", &status_);
  pipeline_ = std::make_shared<util::CoremlPipeline>(model_path, config_.GetModelDescription(), config_.coreml_params_);
  status_ = pipeline_->IsOpen();
  process_ = std::make_shared<NeuralPresetProcess>();
}

CoremlNeuralPreset::~CoremlNeuralPreset() = default;

int CoremlNeuralPreset::RunNeuralPreset(const cv::Mat& ctt_l, const cv::Mat& ctt_h, const cv::Mat& sty,
                                        cv::Mat* output, bool ctt_l_rgb, bool ctt_h_rgb) {
  const int checked = CheckStyleInputs(ctt_l, ctt_h, sty, output);
  if (checked != 0) return checked;
  if (status_ != 0) return status_;
  const util::ModelInfo info = config_.GetModelDescription()->GetModelInfo();
  // Guards the fixed indexes used below: input shapes 0 and 2, input names up to 2, and output
  // name 0.
  if (info.input_shapes.size() < 3 || info.input_names.size() < 3 || info.output_names.empty()) return 131;
  // The full-size input takes its shape from the picture on each run, height before width: a
  // picture 1920 wide and 1080 high gives {1, 3, 1080, 1920}. The small picture is instead resized
  // to the description's shape 0.
  int rc = pipeline_->SetDynamicInputs({{1, 3, ctt_h.rows, ctt_h.cols}}, {info.input_names[1]});
  if (rc != 0) return rc;
  cv::Mat a, b, c;
  process_->PrepareStyleInputs(ctt_l, ctt_h, sty, info.input_shapes[0], info.input_shapes[2], ctt_l_rgb, ctt_h_rgb,
                               &a, &b, &c);
  rc = pipeline_->PredictWithMLMultiArrayInputs({a, b, c}, info.input_names);
  if (rc != 0) {
    VXA_LOG_AT_LINE(81, 1, ::crv::kError, "Infer error with error code: %d", 15);
    return rc;
  }
  cv::Mat out;
  // Converts into a local Mat, so a failure here leaves the caller's output as it was.
  rc = StyleOutputToMat(pipeline_->GetOutputFeatureMapData<float>(info.output_names[0]).get(), &out);
  if (rc != 0) return rc;
  *output = out;
  return 0;
}

}  // namespace vxa
