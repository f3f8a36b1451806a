#pragma once

#include <memory>
#include <string>
#include <vector>

#include "roireid/roireid.h"

namespace vxa {

// Re-identification: engine 0 on the compiled-model runtime, engine 1 on the
// model engine. Read IsOpen() first; 0 means usable.
class RoiReIDContext : public RoiReID {
 public:
  RoiReIDContext(const std::string& model_path, const RoiReIDConfig& config, const AIEngineType& engine_type);
  ~RoiReIDContext() override;

  int IsOpen() const override { return status_; }
  // The back end's result; the context's own status when it has none.
  int DoRoiReID(const cv::Mat& image1, const std::vector<cv::Rect_<int>>& regions1, const cv::Mat& image2,
                const std::vector<cv::Rect_<int>>& regions2, cv::Mat* distances) override;
  int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override;

 private:
  int status_ = 0;
  std::shared_ptr<RoiReID> reid_;
  std::shared_ptr<RoiReIDFactory> factory_;
};

}  // namespace vxa
