#pragma once

#include <memory>
#include <string>
#include <vector>

#include "roireid/roireid.h"

namespace vxa {
namespace util {
class MNNPipeline;
}  // namespace util

// Re-identification on the model engine; regions are normalised by the
// engine's image conversion.
class MNNRoiReID : public RoiReID {
 public:
  MNNRoiReID(const std::string& model_path, const RoiReIDConfig& config);
  ~MNNRoiReID() override;

  int IsOpen() const override { return status_; }
  int DoRoiReID(const cv::Mat& image1, const std::vector<cv::Rect_<int>>& regions1, const cv::Mat& image2,
                const std::vector<cv::Rect_<int>>& regions2, cv::Mat* distances) override;
  int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override;
  // The features of regions of an RGB image.
  int GetReIDFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features);

 private:
  int feature_length_ = 512;
  int status_ = 0;
  RoiReIDConfig config_;
  std::shared_ptr<util::MNNPipeline> pipeline_;
};

}  // namespace vxa
