#pragma once

// What the face engine's test and benchmark share: the engine's face
// detector as a generated network of its configuration's shape (it is
// opened, never run), and the most certain face the camera detector's
// installed face model finds.

#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "detector/detector.h"
#include "detector/mmdetection/configs/config.h"
#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"
#include "models_folder.h"
#include "util/model_dencrypt.h"
#include "util/tools/file_utils.h"

namespace face_engine_support {

inline std::string EngineShape(const std::vector<int32_t>& s) {
  std::ostringstream o;
  o << "[";
  for (size_t i = 0; i < s.size(); ++i) o << (i ? "," : "") << s[i];
  o << "]";
  return o.str();
}

// A network of a model description's tensors whose outputs are all zero,
// named `name`, as a compiled folder and a sealed file: (folder, file).
inline std::pair<std::string, std::string> EngineZeroModel(const vxa::util::ModelInfo& info, const std::string& name,
                                                           const std::string& dir) {
  std::ostringstream layout;
  layout << "{\"dir\":\"" << dir << "\",\"name\":\"" << name << "\",\"input\":[\"" << info.input_names[0] << "\","
         << EngineShape(info.input_shapes[0]) << "],\"outputs\":[";
  for (size_t k = 0; k < info.output_names.size(); ++k) {
    const std::vector<int32_t>& shape = info.output_shapes[k];
    size_t count = 1;
    for (int32_t d : shape) count *= static_cast<size_t>(d);
    const std::string raw = dir + "/zero_" + std::to_string(k) + ".f32";
    const std::vector<float> zeros(count, 0.0f);
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(zeros.data()),
                                               static_cast<std::streamsize>(count * sizeof(float)));
    layout << (k ? "," : "") << "[\"" << info.output_names[k] << "\"," << EngineShape(shape) << ",\"" << raw << "\"]";
  }
  layout << "]}";
  std::ofstream(dir + "/layout.json") << layout.str();
  const std::string cmd = VEYRA_PYTHON " '" VEYRA_DETECTOR_MODELS "' '" + dir + "/layout.json'";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string base = dir + "/" + name;
  if (!vxa::file_utils::FileExists(base + ".mnn") &&
      vxa::ModelDencrypt::GetInstance()->EncryptModel(base + ".onnx", base + ".mnn", 1) != 0) {
    return {};
  }
  return {base + ".mlmodelc", base + ".mnn"};
}

// A detection network of the configuration's shape with zero maps.
inline std::pair<std::string, std::string> EngineDetectorModelFor(const vxa::mmdet::MMDetectionConfig& config,
                                                                  const std::string& dir) {
  return EngineZeroModel(config.GetModelDescription()->GetExtraInfo(), config.version, dir);
}

// The face task's detection network with zero maps.
inline std::pair<std::string, std::string> EngineDetectorModel(const std::string& dir) {
  return EngineDetectorModelFor(
      vxa::mmdet::MMDetectionConfig(vxa::mmdet::kMMDetTaskFaceAmbarella, vxa::mmdet::kRatio1x1, ""), dir);
}

// The camera detector's most certain face.
inline bool EngineFindFace(const cv::Mat& image, vxa::ObjectDetection* face) {
  const vxa::camera::Yolov8DetectionConfig config(vxa::camera::kFace, "abcd1234");
  vxa::camera::Yolov8DetectorContext context(veyra_models_test::ModelsFolder() + "/abcd1234.mnn", config,
                                             vxa::kAIEngineMNN);
  if (context.IsOpen() != 0) return false;
  std::vector<vxa::ObjectDetection> faces;
  if (context.Detect(image, faces, true) != 0 || faces.empty()) return false;
  *face = faces[0];
  for (const auto& f : faces) {
    if (f.score > face->score) *face = f;
  }
  face->keypoints.clear();
  face->keypoint_scores.clear();
  return true;
}

}  // namespace face_engine_support
