#pragma once

// The run settings a detection module hands from its model item to the
// detector configuration.

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "detector/yolov8_detector/camera/detector_config.h"

namespace vxa {
namespace dynamic_ae {

inline void CopyRunSettings(const ModelInfoItem& item, camera::Yolov8DetectionConfig& config) {
  config.mnn_params = item.mnn_params;
  config.coreml_params.compute_units = item.compute_units;
  config.run_block = item.run_block;
  config.run_extra = item.run_extra;
  config.model_id = static_cast<ModelID>(item.model_id);
}

}  // namespace dynamic_ae
}  // namespace vxa
