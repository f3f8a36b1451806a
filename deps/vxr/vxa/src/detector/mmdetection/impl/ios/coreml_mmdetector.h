#pragma once

#include <memory>
#include <string>

#include "detector/mmdetection/impl/named_output_detector.h"

namespace vxa {
namespace util {
class CoremlPipeline;
}
namespace mmdet {

class CoremlMMDetector : public NamedOutputDetector {
 public:
  CoremlMMDetector(const std::string& model_path, const MMDetectionConfig& config);
  ~CoremlMMDetector() override;
  int Build() override;
  int Infer(const cv::Mat& input) override;
  int Infer(const cv::Mat& input, FeatureMapList& scores, FeatureMapList& boxes) override;
  using MMDetector::Infer;

 private:
  int GetMaps(const std::vector<std::string>& names, FeatureMapList& maps) override;

  std::shared_ptr<util::CoremlPipeline> pipeline_;
};

}  // namespace mmdet
}  // namespace vxa
