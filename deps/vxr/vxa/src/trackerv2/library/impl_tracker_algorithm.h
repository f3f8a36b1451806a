#pragma once

#include <memory>

#include "trackerv2/library/tracking_input.h"
#include "trackerv2/tracker_algorithm.h"

namespace vxt {

// An algorithm that runs an implementation its ReadParam builds. Init and
// Update hold frames and boxes to the input rule first; Update reaches the
// implementation only after an Init that took. The implementation's type
// needs to be complete only where the algorithm's own functions are
// defined.
template <class Impl>
class ImplTrackerAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat& image, const cv::Rect_<double>& box) override {
    const int check = CheckInput(image, box);
    if (check != 0) return check;
    if (!impl_) return kAlgorithmInvalidInput;
    const int rc = impl_->Init(image, box);
    initialized_ = rc == 0;
    return rc;
  }
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
             float& score) override {
    const int refused = CheckUpdate(name_, image, box, initialized_ && impl_);
    if (refused != 0) return refused;
    return impl_->Update(image, box, result, score);
  }
  int ReInit(const cv::Mat& image, const cv::Rect_<double>& box) override { return Init(image, box); }

  int CheckInput(const cv::Mat& image, const cv::Rect_<double>& box) const {
    return VXT_CHECK_TRACKING_INPUT(image, box);
  }
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 protected:
  // `name` starts the log lines of a refused Update.
  explicit ImplTrackerAlgorithm(const char* name) : name_(name) {}

  std::shared_ptr<Impl> impl_;

 private:
  const char* name_;
  bool initialized_ = false;
};

}  // namespace vxt
