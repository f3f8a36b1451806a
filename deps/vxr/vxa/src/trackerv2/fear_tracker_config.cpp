/*
 * Describes the inputs and outputs of two models that share a tensor: the "kernel" output of the
 * template model, {1, 256, 8, 8}, is the first input of the search model, so its name and shape
 * must stay equal in both descriptions.
 */
#include "trackerv2/fear_tracker_config.h"

namespace vxt {

FearTrackerTemplateModelDescription::FearTrackerTemplateModelDescription() {
  info_.description = "template";
  info_.input_names = {"template"};
  info_.input_shapes = {{1, 3, 128, 128}};
  info_.output_names = {"kernel"};
  info_.output_shapes = {{1, 256, 8, 8}};
}

FearTrackerSearchModelDescription::FearTrackerSearchModelDescription() {
  info_.description = "search";
  info_.input_names = {"kernel", "search"};
  info_.input_shapes = {{1, 256, 8, 8}, {1, 3, 256, 256}};
  info_.output_names = {"bbox_pred", "cls_score"};
  info_.output_shapes = {{1, 4, 16, 16}, {1, 1, 16, 16}};
}

FearTrackerConfig::FearTrackerConfig()
    : template_description(std::make_shared<FearTrackerTemplateModelDescription>()),
      search_description(std::make_shared<FearTrackerSearchModelDescription>()) {}

}  // namespace vxt
