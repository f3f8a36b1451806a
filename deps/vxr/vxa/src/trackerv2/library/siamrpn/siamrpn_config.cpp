/*
 * Supplies the tensor shapes and names of five SiamRPN networks and creates one description of
 * each for a tracker configuration. Each constructor passes its literals through one helper into
 * the ModelInfo that its getter returns. The shapes chain together: 5 x 5 neck kernels correlated
 * with 29 x 29 search maps give 29 - 5 + 1 = 25, the side the head takes.
 */
#include "trackerv2/library/siamrpn/siamrpn_config.h"

namespace vxt {

namespace {

std::vector<int32_t> Nchw(int32_t c, int32_t h, int32_t w) { return {1, c, h, w}; }

// The lists come by value so that temporaries are moved into info, while kFourOutputs is copied
// and stays whole for its next user. Shape i belongs to name i, so both lists must keep the same
// length and order.
void Fill(vxa::util::ModelInfo& info, const char* name, std::vector<std::vector<int32_t>> inputs,
          std::vector<std::string> input_names, std::vector<std::vector<int32_t>> outputs,
          std::vector<std::string> output_names) {
  info.description = name;
  info.input_shapes = std::move(inputs);
  info.input_names = std::move(input_names);
  info.output_shapes = std::move(outputs);
  info.output_names = std::move(output_names);
}

const std::vector<std::string> kFourOutputs = {"output_0", "output_1", "output_2", "output_3"};

}  // namespace

SiamrpnModelDescription::SiamrpnModelDescription() {
  Fill(info_, "siamese rpn", {Nchw(3, 255, 255)}, {"input"},
       {Nchw(128, 29, 29), Nchw(128, 29, 29), Nchw(128, 29, 29), Nchw(128, 29, 29)}, kFourOutputs);
}

SiamrpnTemplateModelDescription::SiamrpnTemplateModelDescription() {
  Fill(info_, "siamrpn_template", {Nchw(3, 127, 127)}, {"input"}, {Nchw(128, 15, 15), Nchw(128, 15, 15)},
       {"output_0", "output_1"});
}

SiamrpnSearchModelDescription::SiamrpnSearchModelDescription() {
  Fill(info_, "siamrpn_search", {Nchw(3, 255, 255)}, {"input"},
       {Nchw(128, 29, 29), Nchw(128, 29, 29), Nchw(128, 29, 29), Nchw(128, 29, 29)}, kFourOutputs);
}

SiamrpnTemplateNeckModelDescription::SiamrpnTemplateNeckModelDescription() {
  Fill(info_, "siamrpn_template_neck", {Nchw(128, 7, 7), Nchw(128, 7, 7)}, {"input_0", "input_1"},
       {Nchw(128, 5, 5), Nchw(128, 5, 5), Nchw(128, 5, 5), Nchw(128, 5, 5)}, kFourOutputs);
}

SiamrpnHeadModelDescription::SiamrpnHeadModelDescription() {
  // With five anchor shapes per cell, 20 channels are 5 x 4 offsets and 10 are 5 x 2 scores, so
  // these counts are tied to kAnchorShapes.
  Fill(info_, "siamrpn_head", {Nchw(128, 25, 25), Nchw(128, 25, 25), Nchw(128, 25, 25), Nchw(128, 25, 25)},
       {"input_0", "input_1", "input_2", "input_3"}, {Nchw(20, 25, 25), Nchw(10, 25, 25)},
       {"output_0", "output_1"});
}

SiamrpnTrackerConfig::SiamrpnTrackerConfig()
    : model_description(std::make_shared<SiamrpnModelDescription>()),
      template_model_description(std::make_shared<SiamrpnTemplateModelDescription>()),
      search_model_description(std::make_shared<SiamrpnSearchModelDescription>()),
      template_neck_model_description(std::make_shared<SiamrpnTemplateNeckModelDescription>()),
      head_model_description(std::make_shared<SiamrpnHeadModelDescription>()) {}

}  // namespace vxt
