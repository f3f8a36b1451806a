/*
 * Sets up the model's description and run parameters, and opens the beat tracker behind
 * WaveBeatContext. The constructor checks the model if an id is given, picks a factory by engine
 * and takes over the status of the object it makes. RunWaveBeat then hands its arguments on to
 * that object.
 */
#include "wavebeat_context.h"

#include "util/model_interact.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace wavebeat {

WaveBeatModelDescription::WaveBeatModelDescription() {
  info_.is_image_input = false;
  info_.description = "mobilenetv2";
  // -1 leaves the number of samples open.
  info_.input_shapes = {{1, 1, 1, -1}};
  info_.input_names = {"input_wavebeats"};
  info_.output_names = {"output_wavebeats"};
}

// Copies of a config share this one description, since only the pointer is copied.
WaveBeatConfig::WaveBeatConfig() : description_(std::make_shared<WaveBeatModelDescription>()) {
  forward_type = 0;
  precision = 0;
  num_thread = 4;
  gpu_mode = 1;
}

std::shared_ptr<WaveBeat> MNNWaveBeatFactory::CreateWaveBeat(const std::string& model_path,
                                                             const WaveBeatConfig& config) const {
  return std::make_shared<MNNWaveBeat>(model_path, config);
}

WaveBeatContext::WaveBeatContext(const std::string& model_path, const WaveBeatConfig& config,
                                 const AIEngineType& engine) {
  status_ = 0;
  log_util::LogGuard guard("wavebeat_context", &status_);
  // With the default kModelIDNone the check is skipped.
  if (config.model_id != kModelIDNone && Check(model_path, config.model_id, engine) != 0) {
    VXA_LOGE("model check failed\n");
    status_ = 500;
    return;
  }
  // The model runs on MNN for either engine choice.
  if (engine == kAIEngineMNN || engine == kAIEngineCoreML) {
    factory_ = std::make_shared<MNNWaveBeatFactory>();
  } else {
    status_ = 140;
    return;
  }
  impl_ = factory_->CreateWaveBeat(model_path, config);
  status_ = impl_ ? impl_->IsOpen() : 140;
}

int WaveBeatContext::RunWaveBeat(const std::vector<float>& samples, std::vector<float>& beats,
                                 std::vector<float>& downbeats) {
  // The early returns in the constructor leave impl_ empty with 500 or 140 in status_. A model
  // that failed to open still has an impl_, which then answers the call itself.
  if (!impl_) {
    return status_ != 0 ? status_ : 140;
  }
  return impl_->RunWaveBeat(samples, beats, downbeats);
}

}  // namespace wavebeat
}  // namespace vxa
