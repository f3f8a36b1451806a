#pragma once

#include <memory>
#include <string>

#include "detector/mmdetection/mmdetector.h"

namespace vxa {
namespace util {
class MNNPipeline;
}
namespace mmdet {

class MNNMMDetector : public MMDetector {
 public:
  MNNMMDetector(const std::string& model_path, const MMDetectionConfig& config);
  ~MNNMMDetector() override;
  int Build() override;
  int Infer(const cv::Mat& input) override;
  int GetBBoxPreds(FeatureMapList& maps) override;
  int GetScorePreds(FeatureMapList& maps) override;
  int GetObjectnessPreds(FeatureMapList& maps) override;
  int GetAttrPreds(FeatureMapList& maps) override;
  int GetPointPreds(FeatureMapList& maps) override;
  int Infer(const cv::Mat& input, FeatureMapList& scores, FeatureMapList& boxes) override;
  using MMDetector::Infer;
  void ResetModelExtraInfo(const ModelExtraInfo& info) override;

 private:
  int GetMaps(const std::vector<std::string>& names, FeatureMapList& maps);

  ModelExtraInfo model_extra_info_;
  std::shared_ptr<util::MNNPipeline> pipeline_;
};

}  // namespace mmdet
}  // namespace vxa
