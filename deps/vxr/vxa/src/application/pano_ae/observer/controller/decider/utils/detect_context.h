#pragma once

// A detection model of the catalogue run over panorama frames: boxes are
// mapped back without clipping at the left and right edges. Besides the
// ordinary detection it runs on a model input the caller prepared, or on the
// input it holds from the last call.

#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/mmdetection/configs/config.h"

namespace vxa {
namespace mmdet {

class DataProcess;
class MMDetector;

class PanoMMDetectionContext : public Detector {
 public:
  PanoMMDetectionContext(const std::string& model_path, const MMDetectionConfig& config,
                         const AIEngineType& engine);
  ~PanoMMDetectionContext() override;

  int IsOpen() const override;
  int Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool flag) override;
  // `input` is the model input prepared for `image`; it is shared, not copied.
  int Detect(const cv::Mat& image, const cv::Mat& input, std::vector<ObjectDetection>& detections, bool flag);
  // Runs on the input held from the last call; `update_scale` takes the
  // scale between the model input and `image` anew.
  int DetectBypassPreprocess(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool flag,
                             bool update_scale);

 private:
  int head_type_ = 0;
  std::shared_ptr<MMDetector> detector_;
  std::shared_ptr<DataProcess> data_process_;
  AIEngineType engine_type_;
  int num_classes_ = 0;
  cv::Mat input_;
};

}  // namespace mmdet
}  // namespace vxa
