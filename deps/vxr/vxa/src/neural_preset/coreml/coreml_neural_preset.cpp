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
  for (const cv::Mat* m : {&ctt_l, &ctt_h, &sty}) {
    if (m->data == nullptr || m->total() == 0) return 2;
  }
  if (ctt_l.type() != CV_8UC3 || ctt_h.type() != CV_8UC3) return 5;
  if (output == nullptr) return 148;
  if (status_ != 0) return status_;
  const util::ModelInfo info = config_.GetModelDescription()->GetModelInfo();
  if (info.input_shapes.size() < 3 || info.input_names.size() < 3 || info.output_names.empty()) return 131;
  int rc = pipeline_->SetDynamicInputs({{1, 3, ctt_h.rows, ctt_h.cols}}, {info.input_names[1]});
  if (rc != 0) return rc;
  const auto& s0 = info.input_shapes[0];
  const auto& s2 = info.input_shapes[2];
  cv::Mat a, b, c;
  process_->Preprocess(ctt_l, &a, cv::Size(s0[3], s0[2]), ctt_l_rgb);
  process_->Preprocess(ctt_h, &b, cv::Size(ctt_h.cols, ctt_h.rows), ctt_h_rgb);
  if (s2[2] == 1 || s2[3] == 1) {
    process_->PreprocessVec(sty, &c, cv::Size(s2[3], s2[2]));
  } else {
    process_->Preprocess(sty, &c, cv::Size(s2[3], s2[2]), true);
  }
  rc = pipeline_->PredictWithMLMultiArrayInputs({a, b, c}, info.input_names);
  if (rc != 0) {
    VXA_LOGE("Infer error with error code: %d", 15);
    return rc;
  }
  const std::shared_ptr<FeatureMap<float>> map = pipeline_->GetOutputFeatureMapData<float>(info.output_names[0]);
  if (!map) return 200;
  cv::Mat out;
  rc = ConvertFeatureMap2Mat(*map, kTensorFormatPlanar, &out);
  if (rc != 0) return rc;
  *output = out;
  return 0;
}

}  // namespace vxa
