#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"

namespace cv {
class Mat;
}

namespace vxa {
namespace mmdet {

// Runs a detection network and hands its outputs out by role. Knows nothing
// of boxes or thresholds. One caller at a time.
class MMDetector {
 public:
  virtual ~MMDetector() = default;
  // 0 when the model loaded, else its load code.
  virtual int Build() = 0;
  // The prepared input: planar float values with the model input's count.
  virtual int Infer(const cv::Mat& input) = 0;
  // Each empties the list, then adds one map per name of its role.
  virtual int GetBBoxPreds(FeatureMapList& maps) = 0;
  virtual int GetScorePreds(FeatureMapList& maps) = 0;
  virtual int GetObjectnessPreds(FeatureMapList& maps) = 0;
  virtual int GetAttrPreds(FeatureMapList& maps) = 0;
  virtual int GetPointPreds(FeatureMapList& maps) = 0;
  virtual int Infer(const cv::Mat& input, FeatureMapList& scores, FeatureMapList& boxes) = 0;
  // Hooks for engines that take detections or input memory directly; the
  // engines here keep the defaults.
  virtual int Infer(const cv::Mat& /*input*/, std::vector<ObjectDetection>& /*detections*/, bool /*flag*/) {
    return 0;
  }
  virtual void* GetModelInputBuffer(int /*index*/) { return nullptr; }
  virtual int GetModelInputBufferSize(int /*index*/) { return 0; }
  virtual void* GetModelInputTensor(int /*index*/) { return nullptr; }
  virtual int ResetModelInputTensorAs(int /*index*/, void* /*data*/) { return -1; }
  virtual int SetModelInputBuffer(int /*index*/, void* /*data*/) { return -1; }
  virtual void ReleaseCvBuffers() {}
  virtual int AllocCvBuffers() { return 0; }
  // Later getters read their names from `info`.
  virtual void ResetModelExtraInfo(const ModelExtraInfo& info) = 0;
};

class MMDectectorFactory {
 public:
  // Empty for an engine type without a back end.
  static std::shared_ptr<MMDetector> Create(const std::string& model_path, const MMDetectionConfig& config,
                                            const AIEngineType& engine);
};

}  // namespace mmdet
}  // namespace vxa
