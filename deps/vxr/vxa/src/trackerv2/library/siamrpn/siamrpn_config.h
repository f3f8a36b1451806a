#pragma once

// Settings of the SiamRPN tracker and the tensor interfaces of its models.

#include <memory>
#include <string>

#include "util/model_info.h"
#include "util/util_model_id.h"

namespace vxt {

// The whole search model: one image in, four 29 x 29 feature maps out.
class SiamrpnModelDescription : public vxa::util::ModelDescription {
 public:
  SiamrpnModelDescription();
  const vxa::util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  vxa::util::ModelInfo info_;
};

// Template backbone: the 127 x 127 exemplar to two 15 x 15 feature maps.
class SiamrpnTemplateModelDescription : public vxa::util::ModelDescription {
 public:
  SiamrpnTemplateModelDescription();
  const vxa::util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  vxa::util::ModelInfo info_;
};

// Search backbone: the 255 x 255 search crop to four 29 x 29 feature maps.
class SiamrpnSearchModelDescription : public vxa::util::ModelDescription {
 public:
  SiamrpnSearchModelDescription();
  const vxa::util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  vxa::util::ModelInfo info_;
};

// Template neck: two 7 x 7 maps to the four 5 x 5 correlation kernels.
class SiamrpnTemplateNeckModelDescription : public vxa::util::ModelDescription {
 public:
  SiamrpnTemplateNeckModelDescription();
  const vxa::util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  vxa::util::ModelInfo info_;
};

// Head: four 25 x 25 correlation maps to box offsets (20 channels) and
// class scores (10 channels).
class SiamrpnHeadModelDescription : public vxa::util::ModelDescription {
 public:
  SiamrpnHeadModelDescription();
  const vxa::util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  vxa::util::ModelInfo info_;
};

// The numeric settings are fixed by the models' shapes: the score map side
// (search_size - exemplar_size) / stride + 9 must stay 25.
struct SiamrpnTrackerConfig {
  SiamrpnTrackerConfig();

  std::string siamrpn_template;
  std::string siamrpn_template_neck;
  std::string siamrpn_detect;
  std::string siamrpn_head;
  vxa::ModelID template_model_id = vxa::kModelIDNone;
  vxa::ModelID template_neck_model_id = vxa::kModelIDNone;
  vxa::ModelID detect_model_id = vxa::kModelIDNone;
  vxa::ModelID head_model_id = vxa::kModelIDNone;
  std::string siamrpn_template_onnx;
  std::string siamrpn_search_onnx;
  std::string siamrpn_template_neck_onnx;
  std::string siamrpn_head_onnx;
  std::string siamrpn_model_engine = "mnn";
  int exemplar_size = 127;
  int search_size = 255;
  int stride = 8;
  float penalty_k = 0.14f;
  float window_influence = 0.35f;
  float lr = 0.55f;
  vxa::CoremlParams coreml_params;
  std::shared_ptr<vxa::util::ModelDescription> model_description;
  std::shared_ptr<vxa::util::ModelDescription> template_model_description;
  std::shared_ptr<vxa::util::ModelDescription> search_model_description;
  std::shared_ptr<vxa::util::ModelDescription> template_neck_model_description;
  std::shared_ptr<vxa::util::ModelDescription> head_model_description;

  const vxa::util::ModelDescription& GetModelDescription() const { return *model_description; }
};

}  // namespace vxt
