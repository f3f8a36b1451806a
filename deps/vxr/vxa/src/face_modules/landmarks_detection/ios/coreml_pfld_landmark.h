/*
 * Declares the Core ML back end of the landmark models, which is both the public PFLDLandmarks
 * interface and the runner that the shared prediction helpers work with.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "face_modules/landmarks_detection/landmarks.h"

namespace vxa {
namespace util {
class CoremlPipeline;
}
namespace face_attr {

// LandmarksRunner is a private base: members can pass `*this` as the runner, while outside code
// cannot convert to it or call RunModel.
class CoreMLPFLDLandmark : public PFLDLandmarks, private LandmarksRunner {
 public:
  CoreMLPFLDLandmark(const std::string& model_path, LandmarksConfig& config);
  ~CoreMLPFLDLandmark() override;

  int IsOpen() const override { return status_; }
  int Predict(const cv::Mat& image, Attributes& attributes) override;
  int Predict(const cv::Mat& image, cv::Rect_<double>& face_box, std::vector<cv::Point_<float>>& points) override;
  int Predict(const cv::Mat& image, std::vector<cv::Point_<float>>& points, bool to_pixels) override;

 private:
  int RunModel(const cv::Mat& input, std::shared_ptr<FeatureMap<float>>& output) override;

  int status_ = 0;
  LandmarksConfig config_;
  std::shared_ptr<util::CoremlPipeline> pipeline_;
};

}  // namespace face_attr
}  // namespace vxa
