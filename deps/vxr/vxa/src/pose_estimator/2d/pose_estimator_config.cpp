#include "pose_estimator/2d/pose_estimator_config.h"

namespace vxa {

PoseEstimatorModelDescription::PoseEstimatorModelDescription() {
  info_.description = "mnet";
  info_.is_image_input = true;
  info_.input_shapes = {{1, 3, 256, 192}};
  info_.input_names = {"image"};
  info_.output_names = {"feature"};
}

PoseEstimatorConfig::PoseEstimatorConfig() : model_description(std::make_shared<PoseEstimatorModelDescription>()) {}

}  // namespace vxa
