#pragma once

// Records of the version-3 automatic editor that its front-end handlers
// read and write: the models, the sampling of a video, one frame handed to
// the handlers, what they collect over a video and the scores they give,
// per sampled frame and per frame.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "detector/detector.h"
#include "util/model_info.h"

namespace vxa {
namespace mmdet {
class MMDetectionContext;
}  // namespace mmdet

namespace autoeditor_v3 {
namespace frontend {

// One decoded frame kept by a handler; copies share the image data.
struct FrameBuffer {
  cv::Mat image;
  // Index of the frame in its video, from 0.
  int32_t frame_id = 0;
};

}  // namespace frontend

// The model a handler runs.
struct ModelInfo {
  std::string model_path;
  AIEngineType engine = kAIEngineCoreML;
  // Run parameters on the MNN engine, among them the GPU mode and the
  // tuning cache file.
  MNNParams mnn_params;
};

// The model contexts the handlers create, shared with every frame input.
struct ModelGroup {
  std::shared_ptr<mmdet::MMDetectionContext> person_detector;
};

struct SampleConfig {
  // Frames per second of the video.
  float fps = 0.0f;
  // Sampling interval in frames.
  int32_t interval = 0;
};

// One frame handed to the handlers.
struct FrontendInputInfo {
  ModelGroup model_group;
  // Sequence number of the frame, tested against the sampling interval.
  int32_t frame_index = 0;
  frontend::FrameBuffer frame;
};

// What the handlers collect over one video. The three person lists hold one
// element per handled frame, in handling order.
struct FrontendResult {
  std::vector<int32_t> person_frame_ids;
  std::vector<std::vector<ObjectDetection>> person_detections;
  // 1 where the detector ran, 0 where the placeholder box was recorded.
  std::vector<int32_t> person_detected;
  // Detector time in milliseconds, summed over the handled frames.
  double person_cost = 0.0;
  float fps = 0.0f;
  // Preprocessed frames by frame id.
  std::map<int32_t, cv::Mat> prepro_mats;
};

// One analysis on the sampled frames: one score per frame id.
struct SampledModuleItem {
  std::vector<int32_t> frame_ids;
  std::vector<float> scores;
};

struct SampledModuleInfo {
  // Number of frames of the video.
  int32_t frame_num = 0;
  SampledModuleItem person;
};

// One analysis on every frame of the video.
struct FullModuleItem {
  std::vector<float> interp_scores;
  std::vector<float> smooth_scores;
};

struct FullModuleInfo {
  FullModuleItem person;
};

// Description of the video the handlers analyse; no handler reads it yet.
struct VideoInfo {};

}  // namespace autoeditor_v3
}  // namespace vxa
