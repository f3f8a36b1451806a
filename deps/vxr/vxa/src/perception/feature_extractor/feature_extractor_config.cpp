#include "perception/feature_extractor/feature_extractor_config.h"

#include <string>

namespace vxa {

FeatureExtractorModelDescription::FeatureExtractorModelDescription(const FeatureExtractorTask& task) {
  FeatModelExtraInfo& info = extra_info_;
  switch (task) {
    case kImageFeature224:
      info.input_shapes = {{1, 3, 224, 224}};
      info.input_names = {"image"};
      info.output_names = {"feature"};
      break;
    case kMultiOutput320:
      info.input_shapes = {{1, 3, 320, 320}};
      info.input_names = {"input.1"};
      info.output_names = {"876", "879", "910", "913", "944", "947"};
      break;
    case kFace112:
      info.input_shapes = {{1, 3, 112, 112}};
      info.output_shapes = {{1, 256}};
      info.input_names = {"img"};
      info.output_names = {"feat"};
      info.to_rgb = false;
      info.scale = 0.003921569f;
      info.mean_values = {0.5f, 0.5f, 0.5f};
      info.norm_values = {2.0f, 2.0f, 2.0f};
      break;
    case kSscd224:
      info.input_shapes = {{1, 3, 224, 224}};
      info.output_shapes = {{1, 512}};
      info.input_names = {"img"};
      info.output_names = {"output"};
      break;
    default:
      break;
  }
}

FeatureExtractorConfig::FeatureExtractorConfig(const FeatureExtractorTask& task)
    : task_type_(task), model_description_(std::make_shared<FeatureExtractorModelDescription>(task)) {}

}  // namespace vxa
