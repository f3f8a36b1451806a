#pragma once

#include <memory>
#include <string>
#include <vector>

#include "face_modules/landmarks_detection/landmarks.h"

namespace vxa {
namespace face_attr {

// The landmark model on the engine it was created for (0 the compiled-model
// framework, 1 the model engine); 201 for any other engine.
class LandmarksContext : public PFLDLandmarks {
 public:
  LandmarksContext(const std::string& model_path, const LandmarksConfig& config, const AIEngineType& engine_type);
  ~LandmarksContext() override;

  int IsOpen() const override { return status_; }
  int Predict(const cv::Mat& image, Attributes& attributes) override;
  int Predict(const cv::Mat& image, cv::Rect_<double>& face_box, std::vector<cv::Point_<float>>& points) override;
  int Predict(const cv::Mat& image, std::vector<cv::Point_<float>>& points, bool to_pixels) override;

 private:
  int status_ = 0;
  AIEngineType engine_type_;
  std::shared_ptr<PFLDLandmarks> landmarks_;
};

}  // namespace face_attr
}  // namespace vxa
