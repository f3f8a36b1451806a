#pragma once

#include <memory>
#include <vector>

#include "util/model_info.h"

namespace vxa {

// A description that the caller may give new tensor shapes.
class ShapedModelDescription : public util::ModelDescription {
 public:
  const util::ModelInfo& GetModelInfo() const override { return info_; }
  void SetModelInfo(const std::vector<std::vector<int>>& input_shapes,
                    const std::vector<std::vector<int>>& output_shapes) {
    info_.input_shapes = input_shapes;
    info_.output_shapes = output_shapes;
  }

 protected:
  util::ModelInfo info_;
};

// Inputs "ctt_l_img" (the picture at the style-analysis size), "ctt_h_img"
// (the picture at full size) and "sty_l_img" (a style picture, or a style
// vector when its height or width is 1); output "output".
class NeuralPresetModelDescription : public ShapedModelDescription {
 public:
  NeuralPresetModelDescription();
};

// Input "input"; the style feature is the pooled layer, output 1.
class DeepFeatExtractorModelDescription : public ShapedModelDescription {
 public:
  DeepFeatExtractorModelDescription();
};

// Engine parameters and a description that copies share: new shapes set
// through one copy are seen by all.
template <typename Description>
struct StyleModelConfig {
  void SetModelConfig(const std::vector<std::vector<int>>& input_shapes,
                      const std::vector<std::vector<int>>& output_shapes) {
    model_description_->SetModelInfo(input_shapes, output_shapes);
  }
  const std::shared_ptr<Description>& GetModelDescription() const { return model_description_; }

  MNNParams mnn_params_;
  CoremlParams coreml_params_;
  std::shared_ptr<Description> model_description_ = std::make_shared<Description>();
};

struct NeuralPresetConfig : StyleModelConfig<NeuralPresetModelDescription> {
  NeuralPresetConfig() {
    mnn_params_.forward_type = 0;
    mnn_params_.precision = 0;
  }
};

struct DeepFeatExtractorConfig : StyleModelConfig<DeepFeatExtractorModelDescription> {
  DeepFeatExtractorConfig() {
    mnn_params_.forward_type = 1;
    mnn_params_.precision = 0;
  }
};

}  // namespace vxa
