#pragma once

// Configuration of the beat-tracking model: run parameters, model id and
// the description of its input and output.

#include <memory>
#include <string>
#include <vector>

#include "Utils/camfx_api.h"
#include "util/model_info.h"
#include "util/util_model_id.h"

namespace vxa {
namespace wavebeat {

// "input_wavebeats" (1 x 1 x 1 x n samples at 22050 Hz) to
// "output_wavebeats" (the beat curve, then the downbeat curve).
class CAMFX_API WaveBeatModelDescription : public util::ModelDescription {
 public:
  WaveBeatModelDescription();
  ~WaveBeatModelDescription() override = default;
  const util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  util::ModelInfo info_;
};

class CAMFX_API WaveBeatConfig : public MNNParams {
 public:
  WaveBeatConfig();
  WaveBeatConfig(const WaveBeatConfig&) = default;
  WaveBeatConfig& operator=(const WaveBeatConfig&) = default;
  std::shared_ptr<util::ModelDescription> GetModelDescription() const { return description_; }

  ModelID model_id = kModelIDNone;

 private:
  std::shared_ptr<util::ModelDescription> description_;
};

// Frames per second of the model's curves: 22050 / 256.
constexpr float kWaveBeatFps = 86.1328125F;

}  // namespace wavebeat
}  // namespace vxa
