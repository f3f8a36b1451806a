/*
 * Fills in the default tensor names and shapes of the two models; callers may replace the shapes,
 * but the names stay.
 */
#include "neural_preset/neural_preset_config.h"

namespace vxa {

NeuralPresetModelDescription::NeuralPresetModelDescription() {
  info_.description = "unknow";
  info_.input_names = {"ctt_l_img", "ctt_h_img", "sty_l_img"};
  // Order matters, as runs read these by index: small picture, full-size picture, style. Shapes
  // are batch, channels, height, width.
  info_.input_shapes = {{1, 3, 256, 256}, {1, 3, 1080, 1920}, {1, 3, 256, 256}};
  info_.output_names = {"output"};
  info_.output_shapes = {{1, 3, 1080, 1920}};
}

DeepFeatExtractorModelDescription::DeepFeatExtractorModelDescription() {
  info_.description = "unknow";
  info_.input_names = {"input"};
  info_.input_shapes = {{1, 3, 224, 224}};
  // The extractors read index 1, so "avgpool" must stay second.
  info_.output_names = {"output", "avgpool"};
  info_.output_shapes = {{1, 365}, {1, 512}};
}

}  // namespace vxa
