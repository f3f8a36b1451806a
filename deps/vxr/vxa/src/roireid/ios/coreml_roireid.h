#pragma once

#include <memory>
#include <string>
#include <vector>

#include "roireid/roireid.h"

namespace vxa {
namespace util {
class CoremlPipeline;
}  // namespace util

// Re-identification on the compiled-model runtime: RGBA pixel buffers for
// image-input versions, normalised planar arrays for the others.
class CoremlRoiReID : public RoiReID {
 public:
  CoremlRoiReID(const std::string& model_path, const RoiReIDConfig& config);
  ~CoremlRoiReID() override;

  int IsOpen() const override { return status_; }
  int DoRoiReID(const cv::Mat& image1, const std::vector<cv::Rect_<int>>& regions1, const cv::Mat& image2,
                const std::vector<cv::Rect_<int>>& regions2, cv::Mat* distances) override;
  int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override;
  // The features of regions of an image already in the model's colour order.
  int GetReIDFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features);

 private:
  int status_ = 0;
  std::shared_ptr<util::CoremlPipeline> pipeline_;
  RoiReIDConfig config_;
  int feature_length_ = 512;
};

}  // namespace vxa
