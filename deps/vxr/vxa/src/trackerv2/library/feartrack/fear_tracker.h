#pragma once

#include <memory>

#include "trackerv2/fear_tracker_config.h"
#include "trackerv2/tracker_algorithm.h"

namespace vxt {

class FearTrackerImpl;

// The FEAR Siamese tracker as a tracking algorithm: ReadParam names the two
// networks and the engine, Init builds the kernel, Update follows the box.
class FearTracker : public vxa::TrackerAlgorithm {
 public:
  FearTracker();
  ~FearTracker() override;

  int Init(const cv::Mat& image, const cv::Rect_<double>& box) override;
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
             float& score) override;
  int ReInit(const cv::Mat& image, const cv::Rect_<double>& box) override;
  // Takes the model names and ids, engine, penalty, window weight and size
  // rate of the FEAR section; the grid step and crop sizes stay this
  // tracker's own. Returns the creation status of the new implementation.
  int ReadParam(const vxt::AlgorithmParam& param) override;

  int CheckInput(const cv::Mat& image, const cv::Rect_<double>& box) const;
  const std::shared_ptr<FearTrackerImpl>& impl() const { return impl_; }
  const FearTrackerConfig& config() const { return config_; }

 private:
  std::shared_ptr<FearTrackerImpl> impl_;
  bool initialized_ = false;
  FearTrackerConfig config_;
};

}  // namespace vxt
