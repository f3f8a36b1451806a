/*
 * Runs a beat-tracking model on audio samples through an MNN pipeline and turns its output curves
 * into beats and downbeats. The constructor builds the pipeline and keeps the outcome in status_,
 * which RunWaveBeat checks before it feeds the samples in, runs the session and picks peaks with
 * FindBeats.
 */
#include <opencv2/core.hpp>

#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"
#include "wavebeat_context.h"
#include "wavebeat_util.h"

namespace vxa {
namespace wavebeat {

MNNWaveBeat::MNNWaveBeat(const std::string& model_path, const WaveBeatConfig& config) : config_(config) {
  status_ = 0;
  log_util::LogGuard guard("mnn_wavebeat", &status_);
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.GetModelDescription(), config_);
  status_ = pipeline_->IsOpen();
}

MNNWaveBeat::~MNNWaveBeat() = default;

// Returns 0 on success; beats and downbeats are written only after every step has succeeded, so an
// error leaves them as they were. Empty input gives 2 even when the model failed to open.
int MNNWaveBeat::RunWaveBeat(const std::vector<float>& samples, std::vector<float>& beats,
                             std::vector<float>& downbeats) {
  if (samples.empty()) {
    return 2;
  }
  if (status_ != 0 || !pipeline_) {
    return status_ != 0 ? status_ : 140;
  }
  const util::ModelInfo info = config_.GetModelDescription()->GetModelInfo();
  const int n = static_cast<int>(samples.size());
  cv::Mat column(n, 1, CV_32FC1);
  std::copy(samples.begin(), samples.end(), column.ptr<float>());
  // The input shape follows the sample count, so it is set on each call before the data is copied
  // in.
  int rc = pipeline_->SetDynamicInputs({{1, 1, 1, n}}, info.input_names);
  if (rc != 0) {
    return rc;
  }
  rc = pipeline_->SetInputTensorData(column, info.input_names[0], MNN::Tensor::CAFFE);
  if (rc != 0) {
    return rc;
  }
  rc = pipeline_->RunSession();
  if (rc != 0) {
    return rc;
  }
  MNN::Tensor* tensor = pipeline_->GetOutputTensorData(info.output_names[0]);
  if (tensor == nullptr) {
    VXA_LOGE("the model gave no output \"%s\"\n", info.output_names[0].c_str());
    return 19;
  }
  MNNFeatureMap<float> map;
  map.Create(tensor, true);
  const int count = map.ElementSize();
  const float* data = map.Ptr();
  // The output holds two curves end to end: of 3000 values, the first 1500 are for beats and the
  // rest for downbeats.
  const std::vector<float> beat_curve(data, data + count / 2);
  const std::vector<float> downbeat_curve(data + count / 2, data + count);
  downbeats = FindBeats(downbeat_curve, downbeat_curve, kWaveBeatFps, "downbeat")[1];
  beats = FindBeats(beat_curve, beat_curve, kWaveBeatFps, "beat")[1];
  return 0;
}

}  // namespace wavebeat
}  // namespace vxa
