#include "regressor/regressor_config.h"

namespace vxa {
namespace regressor {

RegressorModelDescription::RegressorModelDescription(const RegressionTask& task) {
  info_.description = "mobilenetv2";
  info_.input_shapes = {{1, 3, 224, 224}};
  switch (task) {
    case kRegressionNima:
      info_.input_names = {"input_nima"};
      info_.output_names = {"output_nima"};
      break;
    case kRegressionFeature:
      info_.input_names = {"img_in"};
      info_.output_names = {"feature_out"};
      break;
    case kRegressionAesthetic:
      info_.input_shapes = {{1, 3, 224, 224}};
      info_.input_names = {"image"};
      info_.output_names = {"outTensor"};
      info_.output_shapes = {{1, 1, 1, 10}};
      break;
    case kRegressionMobileNetV3A:
    case kRegressionMobileNetV3B:
      info_.description = "MobileNetV3";
      info_.input_names = {"input"};
      info_.output_names = {"output"};
      info_.output_shapes = {{1, 1}};
      break;
    default:
      break;
  }
}

RegressorConfig::RegressorConfig() : RegressorConfig(kRegressionNima) {}

RegressorConfig::RegressorConfig(const RegressionTask& regression_task) : task(regression_task) {
  model_description = std::make_shared<RegressorModelDescription>(task);
}

}  // namespace regressor
}  // namespace vxa
