/*
 * Shared steps of the model configurations: a version is checked against a list first, and the
 * tensor description is written only on a match.
 */
#pragma once

#include <string>
#include <vector>

#include "detector/yolov8_detector/camera/detector_config.h"
#include "util/vxa_log.h"

namespace vxa {
namespace camera {

// The tensors every camera model shares: one input "images", RGB scaled to
// 0..1 with no mean.
inline void FillCameraModelInfo(ModelExtraInfo& info, const std::vector<int>& input_shape,
                                const std::vector<std::string>& output_names,
                                const std::vector<std::vector<int>>& output_shapes, int keypoint_num) {
  info.input_names = {"images"};
  info.input_shapes = {input_shape};
  info.output_names = output_names;
  // An empty list means "not given" and keeps the shapes already in the record, as a keypoint
  // count of 0 keeps its count.
  if (!output_shapes.empty()) info.output_shapes = output_shapes;
  info.mean = {0.0f, 0.0f, 0.0f};
  info.scale = {1.0f / 255.0f, 1.0f / 255.0f, 1.0f / 255.0f};
  if (keypoint_num > 0) info.keypoint_num = keypoint_num;
}

inline bool CameraVersionKnown(const std::string& version, const std::vector<const char*>& known) {
  for (const char* k : known) {
    // Compares characters, not pointers, and is case-sensitive: "BA4086F5" does not match
    // "ba4086f5".
    if (version == k) return true;
  }
  return false;
}

}  // namespace camera
}  // namespace vxa
