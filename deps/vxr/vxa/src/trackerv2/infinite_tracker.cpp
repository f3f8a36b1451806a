#include "trackerv2/infinite_tracker.h"

#include "util/vxa_log.h"

namespace vxa {

InfiniteTracker::InfiniteTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm) : algorithm_(algorithm) {}

int InfiniteTracker::SetParameter(const std::string&, const std::string&) { return 0; }

int InfiniteTracker::Init(const cv::Mat& image, long long, const cv::Rect_<double>& box, std::string) {
  if (!algorithm_) {
    VXA_LOGE("InfiniteTracker: no tracking algorithm\n");
    return kAlgorithmFailed;
  }
  if (algorithm_->Init(image, box) != 0) return kAlgorithmFailed;
  target_ = box;
  return 0;
}

int InfiniteTracker::Update(const cv::Mat& image, long long, const cv::Rect_<double>& box) {
  if (!algorithm_) {
    VXA_LOGE("InfiniteTracker: no tracking algorithm\n");
    return kAlgorithmFailed;
  }
  if (box.width > 0) target_ = box;
  // The algorithm may write its result only partly before it fails: search
  // from a copy so that a failure keeps the box.
  cv::Rect_<double> result = target_;
  float score = 0.0f;
  if (algorithm_->Update(image, target_, result, score) != 0) return kAlgorithmFailed;
  target_ = result;
  return 0;
}

}  // namespace vxa
