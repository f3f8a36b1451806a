#pragma once

#include <memory>
#include <string>

#include "neural_preset/neural_preset_config.h"

namespace cv {
class Mat;
}

namespace vxa {

// The style feature of a picture: the pooled layer of an image network as
// one row of unit length, so that dot products are cosine similarities.
class DeepFeatureExtractor {
 public:
  virtual ~DeepFeatureExtractor() = default;
  virtual int IsOpen() const { return status_; }
  virtual int RunDeepFeatureExtractor(const cv::Mat& image, cv::Mat* feature) = 0;

 protected:
  int status_ = 0;
};

class DeepFeatureExtractorFactory {
 public:
  virtual ~DeepFeatureExtractorFactory() = default;
  virtual std::shared_ptr<DeepFeatureExtractor> CreateDeepFeatureExtractor(
      const std::string& model_path, const DeepFeatExtractorConfig& config) const = 0;
};

class CoremlDeepFeatureExtractorFactory : public DeepFeatureExtractorFactory {
 public:
  std::shared_ptr<DeepFeatureExtractor> CreateDeepFeatureExtractor(
      const std::string& model_path, const DeepFeatExtractorConfig& config) const override;
};

class MNNDeepFeatureExtractorFactory : public DeepFeatureExtractorFactory {
 public:
  std::shared_ptr<DeepFeatureExtractor> CreateDeepFeatureExtractor(
      const std::string& model_path, const DeepFeatExtractorConfig& config) const override;
};

class DeepFeatureExtractorContext : public DeepFeatureExtractor {
 public:
  DeepFeatureExtractorContext(const std::string& model_path, const AIEngineType& engine,
                              const DeepFeatExtractorConfig& config);
  int RunDeepFeatureExtractor(const cv::Mat& image, cv::Mat* feature) override;

 private:
  std::shared_ptr<DeepFeatureExtractor> extractor_;
};

// Makes `feature` (a model output as ConvertFeatureMap2Mat lays it out) one
// row of every value, scaled to unit length.
void FinishDeepFeature(cv::Mat* feature);

}  // namespace vxa
