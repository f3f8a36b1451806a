/*
 * Chooses a back end by engine type, opens it through its factory and forwards the calls to it.
 * The constructor settles status_ in order: model check, engine choice, then the back end's own
 * status. A back end that failed to open is still kept, so later calls reach it and it answers
 * with its own code.
 */
#include "roireid/roireid_context.h"

#include "roireid/ios/coreml_roireid.h"
#include "roireid/mnn/mnn_roireid.h"
#include "util/model_interact.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {

std::shared_ptr<RoiReID> CoremlRoiReIDFactory::CreateRoiReID(const std::string& model_path,
                                                             const RoiReIDConfig& config) const {
  return std::make_shared<CoremlRoiReID>(model_path, config);
}

std::shared_ptr<RoiReID> MNNRoiReIDFactory::CreateRoiReID(const std::string& model_path,
                                                          const RoiReIDConfig& config) const {
  return std::make_shared<MNNRoiReID>(model_path, config);
}

RoiReIDContext::RoiReIDContext(const std::string& model_path, const RoiReIDConfig& config,
                               const AIEngineType& engine_type) {
  log_util::LogGuard guard("roireid_context", &status_);
  // The check runs only when a model id is set, and before the engine is looked at, so its 500
  // comes ahead of the 140 for an unknown engine.
  if (config.model_id != kModelIDNone && Check(model_path, config.model_id, engine_type) != 0) {
    VXA_LOGE("model check failed\n");
    status_ = 500;
    return;
  }
  if (engine_type == kAIEngineCoreML) {
    factory_ = std::make_shared<CoremlRoiReIDFactory>();
  } else if (engine_type == kAIEngineMNN) {
    factory_ = std::make_shared<MNNRoiReIDFactory>();
  } else {
    status_ = kRoiReIDNoEngineStatus;
    return;
  }
  reid_ = factory_->CreateRoiReID(model_path, config);
  status_ = reid_ ? reid_->IsOpen() : kRoiReIDNoEngineStatus;
}

RoiReIDContext::~RoiReIDContext() {
  // Members would otherwise be destroyed in reverse order of declaration, the factory first; this
  // releases the back end before it.
  reid_.reset();
  factory_.reset();
}

int RoiReIDContext::DoRoiReID(const cv::Mat& image1, const std::vector<cv::Rect_<int>>& regions1,
                              const cv::Mat& image2, const std::vector<cv::Rect_<int>>& regions2,
                              cv::Mat* distances) {
  if (!reid_) return status_;
  return reid_->DoRoiReID(image1, regions1, image2, regions2, distances);
}

int RoiReIDContext::GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions,
                                  cv::Mat* features) {
  if (!reid_) return status_;
  return reid_->GetRoiFeature(image, regions, features);
}

}  // namespace vxa
