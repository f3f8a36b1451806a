/*
 * Picks the back end for the requested engine once, at construction, and passes each Predict call
 * on to it. The back end's open status becomes the context's own, so a model that failed to open
 * shows in IsOpen. With an unknown engine there is no back end, and the stored status answers the
 * calls instead.
 */
#include "face_modules/landmarks_detection/landmarks_context.h"

#include "face_modules/landmarks_detection/ios/coreml_pfld_landmark.h"
#include "face_modules/landmarks_detection/mnn/mnn_pfld_landmark.h"
#include "util/tools/log_guard.h"

namespace vxa {
namespace face_attr {

LandmarksContext::LandmarksContext(const std::string& model_path, const LandmarksConfig& config,
                                   const AIEngineType& engine_type)
    : engine_type_(engine_type) {
  // The guard takes the address of status_, so it can see a value set later in this scope.
  log_util::LogGuard guard("landmarks_context", &status_);
  LandmarksConfig copy = config;
  if (engine_type == kAIEngineMNN) {
    landmarks_ = std::make_shared<MNNPFLDLandmark>(model_path, copy);
  } else if (engine_type == kAIEngineCoreML) {
    landmarks_ = std::make_shared<CoreMLPFLDLandmark>(model_path, copy);
  } else {
    // landmarks_ stays null on this path, which the Predict overloads test before they forward.
    status_ = kLandmarksNoEngine;
    return;
  }
  status_ = landmarks_->IsOpen();
}

LandmarksContext::~LandmarksContext() = default;

int LandmarksContext::Predict(const cv::Mat& image, Attributes& attributes) {
  return landmarks_ ? landmarks_->Predict(image, attributes) : status_;
}

int LandmarksContext::Predict(const cv::Mat& image, cv::Rect_<double>& face_box,
                              std::vector<cv::Point_<float>>& points) {
  return landmarks_ ? landmarks_->Predict(image, face_box, points) : status_;
}

int LandmarksContext::Predict(const cv::Mat& image, std::vector<cv::Point_<float>>& points, bool to_pixels) {
  return landmarks_ ? landmarks_->Predict(image, points, to_pixels) : status_;
}

}  // namespace face_attr
}  // namespace vxa
