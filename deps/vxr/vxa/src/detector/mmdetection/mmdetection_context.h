#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/mmdetection/configs/config.h"

namespace cv {
class Mat;
}

namespace vxa {
namespace mmdet {

class MMDetectionContextImpl;

// The detector through which callers run a catalogue model: pre-processing,
// the network on the chosen engine, the box head and the mapping of boxes
// back onto the image passed in. One call at a time.
class MMDetectionContext : public Detector {
 public:
  // `pano`: panoramic input, whose boxes are not clipped left and right.
  MMDetectionContext(const std::string& model_path, const MMDetectionConfig& config, const AIEngineType& engine,
                     bool pano);
  ~MMDetectionContext() override;

  // 0 when open, else the code construction ended with.
  int IsOpen() const override;
  int Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool with_nms) override;
  int MultiDetect(const cv::Mat& image, std::vector<std::vector<ObjectDetection>>& detections,
                  bool with_nms) override;

  // "pano" or "flat"; anything else is logged and changes nothing.
  void SetInputType(const std::string& type);
  // The model input used instead of pre-processing while the configuration
  // asks for it; shared, not copied.
  int SetPreprocessResult(const cv::Mat& input);

 private:
  std::shared_ptr<MMDetectionContextImpl> impl_;
};

}  // namespace mmdet
}  // namespace vxa
