/*
 * Declares the style feature extractor that runs on Core ML, opened once on construction and then
 * run once per picture.
 */
#pragma once

#include <memory>
#include <string>

#include "neural_preset/deep_feature_extractor.h"

namespace vxa {
namespace util {
class CoremlPipeline;
}
class NeuralPresetProcess;

class CoremlDeepFeatureExtractor : public DeepFeatureExtractor {
 public:
  CoremlDeepFeatureExtractor(const std::string& model_path, const DeepFeatExtractorConfig& config);
  ~CoremlDeepFeatureExtractor() override;
  int RunDeepFeatureExtractor(const cv::Mat& image, cv::Mat* feature) override;

 private:
  // This copy still shares its model description with the caller's config, so shapes set there
  // later are seen here.
  DeepFeatExtractorConfig config_;
  std::shared_ptr<util::CoremlPipeline> pipeline_;
  std::shared_ptr<NeuralPresetProcess> process_;
};

}  // namespace vxa
