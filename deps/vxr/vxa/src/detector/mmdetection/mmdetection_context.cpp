#include "detector/mmdetection/mmdetection_context.h"

#include "detector/mmdetection/mmdetection_context_impl.h"

namespace vxa {
namespace mmdet {

MMDetectionContext::MMDetectionContext(const std::string& model_path, const MMDetectionConfig& config,
                                       const AIEngineType& engine, bool pano)
    : impl_(std::make_shared<MMDetectionContextImpl>(model_path, config, engine, pano)) {
  model_info = impl_->model_extra_info();
  detection_params = impl_->detection_params();
}

MMDetectionContext::~MMDetectionContext() = default;

int MMDetectionContext::IsOpen() const { return impl_->IsOpen(); }

int MMDetectionContext::Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool with_nms) {
  return impl_->Detect(image, detections, with_nms);
}

int MMDetectionContext::MultiDetect(const cv::Mat& image, std::vector<std::vector<ObjectDetection>>& detections,
                                    bool with_nms) {
  return impl_->MultiDetect(image, detections, with_nms);
}

void MMDetectionContext::SetInputType(const std::string& type) { impl_->SetInputType(type); }

int MMDetectionContext::SetPreprocessResult(const cv::Mat& input) { return impl_->SetPreprocessResult(input); }

}  // namespace mmdet
}  // namespace vxa
