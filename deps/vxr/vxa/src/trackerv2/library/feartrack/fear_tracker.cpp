#include "feartrack/fear_tracker.h"

#include <opencv2/core/mat.hpp>

#include "feartrack/fear_tracker_impl.h"
#include "tracking_input.h"
#include "trackerv2/algorithm_param.h"
#include "util/vxa_log.h"

namespace vxt {

FearTracker::FearTracker() = default;
FearTracker::~FearTracker() = default;

int FearTracker::CheckInput(const cv::Mat& image, const cv::Rect_<double>& box) const {
  return VXT_CHECK_TRACKING_INPUT(image, box);
}

int FearTracker::Init(const cv::Mat& image, const cv::Rect_<double>& box) {
  const int check = CheckInput(image, box);
  if (check != 0) return check;
  if (!impl_) return kAlgorithmInvalidInput;
  const int rc = impl_->Init(image, box);
  initialized_ = rc == 0;
  return rc;
}

int FearTracker::ReInit(const cv::Mat& image, const cv::Rect_<double>& box) { return Init(image, box); }

int FearTracker::Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
                        float& score) {
  if (CheckInput(image, box) != 0) {
    VXA_LOGE("FearTracker Update failed.\n");
    return kAlgorithmInvalidInput;
  }
  if (!initialized_ || !impl_) {
    VXA_LOGE("FearTracker is not initialized.\n");
    return kAlgorithmInvalidInput;
  }
  return impl_->Update(image, box, result, score);
}

int FearTracker::ReadParam(const vxt::AlgorithmParam& param) {
  const FearTrackerParam& p = param.fear_param;
  config_.template_model = p.template_model;
  config_.track_model = p.track_model;
  config_.template_model_id = p.template_model_id;
  config_.track_model_id = p.track_model_id;
  config_.engine_type = p.engine_type;
  config_.penalty_k = p.penalty_k;
  config_.window_influence = p.window_influence;
  config_.lr = p.lr;
  impl_ = std::make_shared<FearTrackerImpl>(config_, static_cast<vxa::AIEngineType>(config_.engine_type));
  return impl_->status();
}

}  // namespace vxt
