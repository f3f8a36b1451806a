/*
 * Declares the Core ML back end of the feature extractor, with the pipeline class only
 * forward-declared so that including this header does not pull in its definition.
 */
#pragma once

#include <memory>
#include <string>

#include "perception/feature_extractor/feature_extractor.h"

namespace vxa {
namespace util {
class CoremlPipeline;
}

class CoremlFeatureExtractor : public FeatureExtractor {
 public:
  CoremlFeatureExtractor(const std::string& model_path, const FeatureExtractorConfig& config);
  ~CoremlFeatureExtractor() override;

  int IsOpen() const override { return status_; }
  int Extract(const cv::Mat& image, FeatureExtractorResult& result) override;

 private:
  // Zero means open; otherwise it holds the code the pipeline reported.
  int status_ = 0;
  FeatureExtractorConfig config_;
  std::shared_ptr<util::CoremlPipeline> pipeline_;
  std::shared_ptr<FeatureExtractorProcess> process_;
};

}  // namespace vxa
