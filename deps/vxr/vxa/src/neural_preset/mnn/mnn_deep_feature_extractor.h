/*
 * Declares the style feature extractor that runs on MNN, with the same call and error contract as
 * its base class.
 */
#pragma once

#include <memory>
#include <string>

#include "neural_preset/deep_feature_extractor.h"

namespace vxa {
namespace util {
class MNNPipeline;
}
class NeuralPresetProcess;

class MNNDeepFeatureExtractor : public DeepFeatureExtractor {
 public:
  MNNDeepFeatureExtractor(const std::string& model_path, const DeepFeatExtractorConfig& config);
  ~MNNDeepFeatureExtractor() override;
  int RunDeepFeatureExtractor(const cv::Mat& image, cv::Mat* feature) override;

 private:
  // Held by value, but the model description inside is shared with the config it was copied from.
  DeepFeatExtractorConfig config_;
  std::shared_ptr<util::MNNPipeline> pipeline_;
  std::shared_ptr<NeuralPresetProcess> process_;
};

}  // namespace vxa
