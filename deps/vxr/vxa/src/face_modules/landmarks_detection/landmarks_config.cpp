/*
 * Fills in the engine settings and the network description that preprocessing, the output size
 * check and the decoding of points later read through GetExtraInfo.
 */
#include "face_modules/landmarks_detection/landmarks_config.h"

namespace vxa {
namespace face_attr {

LandmarksConfig::LandmarksConfig() {
  mnn_params.forward_type = 0;
  mnn_params.precision = 1;
  mnn_params.num_thread = 4;
  coreml_params.compute_units = 0;
  auto description = std::make_shared<LandmarksModelDescription>();
  LandmarksModelExtraInfo info = description->GetExtraInfo();
  info.is_image_input = false;
  info.input_shapes = {{1, 3, 112, 112}};
  // 196 values are an x and a y for 98 points, so this shape and point_count must change together.
  info.output_shapes = {{1, 196}};
  info.input_names = {"input_1"};
  info.output_names = {"output_1"};
  info.mean = {0.0f, 0.0f, 0.0f};
  info.multiplier = {1.0f, 1.0f, 1.0f};
  info.enlarge = 1.1f;
  info.point_count = 98;
  description->SetExtraInfo(info);
  model_description_ = description;
}

// The downcast holds because the constructor stores a LandmarksModelDescription and nothing else
// in the class sets the pointer.
const LandmarksModelExtraInfo& LandmarksConfig::GetExtraInfo() const {
  return static_cast<const LandmarksModelExtraInfo&>(model_description_->GetModelInfo());
}

}  // namespace face_attr
}  // namespace vxa
