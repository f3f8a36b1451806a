/*
 * Recolours a full-size picture with an MNN session. The object remembers the shape of the
 * session's full-size input, so that runs on pictures of one size pay for a resize once at most. A
 * run goes in a fixed order: check, resize if needed, prepare three tensors, set them, run, and
 * convert output 0. Runs change the session and the remembered shape, so two runs on one object
 * must not overlap.
 */
#include "neural_preset/mnn/mnn_neural_preset.h"

#include <opencv2/core.hpp>

#include "neural_preset/neural_preset_process.h"
#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

MNNNeuralPreset::MNNNeuralPreset(const std::string& model_path, const NeuralPresetConfig& config) : config_(config) {
  log_util::LogGuard guard("mnn_neural_preset", &status_);
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.GetModelDescription(), config_.mnn_params_);
  status_ = pipeline_->IsOpen();
  const auto& shapes = config_.GetModelDescription()->GetModelInfo().input_shapes;
  // Starts from the shape in the description the pipeline was opened with. With the default
  // description, a first picture 1920 wide and 1080 high needs no resize.
  if (shapes.size() > 1 && shapes[1].size() >= 4) {
    dynamic_input_shape_.assign(shapes[1].begin(), shapes[1].begin() + 4);
  } else {
    dynamic_input_shape_ = {1, 3, 0, 0};
  }
  process_ = std::make_shared<NeuralPresetProcess>();
}

MNNNeuralPreset::~MNNNeuralPreset() = default;

int MNNNeuralPreset::RunNeuralPreset(const cv::Mat& ctt_l, const cv::Mat& ctt_h, const cv::Mat& sty,
                                     cv::Mat* output, bool ctt_l_rgb, bool ctt_h_rgb) {
  const int checked = CheckStyleInputs(ctt_l, ctt_h, sty, output);
  if (checked != 0) return checked;
  // Must come before any use of the pipeline, which may have failed to open in the constructor.
  if (status_ != 0) return status_;
  const util::ModelInfo info = config_.GetModelDescription()->GetModelInfo();
  // Without these counts the reads of shapes 0 and 2, names 0 to 2 and output 0 below could run
  // past the end.
  if (info.input_shapes.size() < 3 || info.input_names.size() < 3 || info.output_names.empty()) return 131;
  // The session is resized only when the full-size picture changes size.
  const int wanted[4] = {1, 3, ctt_h.rows, ctt_h.cols};
  bool changed = false;
  // Goes through all four entries instead of stopping at the first difference, because each one
  // must be brought up to date. Going from 1080 by 1920 to 720 by 1280 changes entries 2 and 3 but
  // leads to one resize.
  for (int i = 0; i < 4; ++i) {
    if (dynamic_input_shape_[i] != wanted[i]) {
      dynamic_input_shape_[i] = wanted[i];
      ::vxa::log_internal::Emit(::crv::LLogBaseName(__FILE__), __func__, 69, ::crv::kInfo,
                                ::vxa::AnalyzeLogFunc("MNNNeuralPreset : input_dim_changed"));
      changed = true;
    }
  }
  int rc = 0;
  if (changed) {
    // Has to precede the SetInputTensorData calls, so that the full-size tensor already has the
    // picture's dimensions when b is put in.
    rc = pipeline_->SetDynamicInputs({dynamic_input_shape_}, {info.input_names[1]});
    if (rc != 0) return rc;
  }
  cv::Mat a, b, c;
  // The results a, b and c follow the order of the input names: small picture, full-size picture,
  // style.
  process_->PrepareStyleInputs(ctt_l, ctt_h, sty, info.input_shapes[0], info.input_shapes[2], ctt_l_rgb, ctt_h_rgb,
                               &a, &b, &c);
  if ((rc = pipeline_->SetInputTensorData(a, info.input_names[0], MNN::Tensor::CAFFE)) != 0) {
    VXA_LOG_AT_LINE(110, 1, ::crv::kError, "error, failed to set ctt_l_input, error code: %d\n", rc);
    return rc;
  }
  if ((rc = pipeline_->SetInputTensorData(b, info.input_names[1], MNN::Tensor::CAFFE)) != 0) {
    VXA_LOG_AT_LINE(116, 1, ::crv::kError, "error, failed to set ctt_h_input, error code: %d\n", rc);
    return rc;
  }
  if ((rc = pipeline_->SetInputTensorData(c, info.input_names[2], MNN::Tensor::CAFFE)) != 0) {
    VXA_LOG_AT_LINE(122, 1, ::crv::kError, "error, failed to set sty_l_input, error code: %d\n", rc);
    return rc;
  }
  // The session runs on what its input tensors hold, so all three must have been set for this
  // picture first.
  if ((rc = pipeline_->RunSession()) != 0) {
    VXA_LOG_AT_LINE(128, 1, ::crv::kError, "error, failed to run mnn pipeline, error code: %d\n", rc);
    return rc;
  }
  cv::Mat out;
  // The holder returned by the pipeline is a temporary that lives to the end of this statement, so
  // the raw pointer must not be kept.
  rc = StyleOutputToMat(pipeline_->GetOutputFeatureMapData<float>(info.output_names[0]).get(), &out);
  if (rc != 0) return rc;
  *output = out;
  return 0;
}

}  // namespace vxa
