#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/yolov8_detector/camera/detector_config.h"

namespace vxa {
namespace util {
class MNNPipeline;
}  // namespace util

namespace camera {

// The anchor points of a square input for the strides 8, 16 and 32, in grid
// cells; the same list as vxa::MakeAnchors.
std::vector<std::vector<float>> makeAnchors(int size, float offset);

// A camera model on the model engine. One thread at a time.
class MNNYolov8Detector : public Detector {
 public:
  MNNYolov8Detector(const std::string& model_path, const Yolov8DetectionConfig& config);
  ~MNNYolov8Detector() override;

  int IsOpen() const override { return status_; }
  int Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool flag) override;
  // The automatic editor's models: every anchor of a decoded model, or the
  // decoded candidates of a three-level raw-head model.
  int DynamicAutoEditDetect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool flag);

 private:
  int RunModel(const cv::Mat& planar);
  int ReadFirstOutput(std::vector<std::vector<float>>& rows);
  int DecodeRawHead(const cv::Point& origin, std::vector<ObjectDetection>& detections);
  // The anchor and stride tables of this detector's model, built on first
  // use from its input size; false when the model's levels do not match it.
  bool EnsureRawTables();

  int status_ = 0;
  Yolov8DetectionConfig config_;
  std::shared_ptr<util::MNNPipeline> pipeline_;
  // Raw-head decoding: anchor points in grid cells, stride of each anchor and
  // the cells of each level.
  std::vector<std::vector<float>> anchors_;
  std::vector<int> strides_;
  std::vector<int> level_cells_;
  // Letterbox of the frame being decoded.
  std::vector<float> ratio_;
  std::vector<float> pad_;
};

}  // namespace camera
}  // namespace vxa
