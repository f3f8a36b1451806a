#pragma once

#include <memory>
#include <string>
#include <vector>

#include "perception/feature_extractor/feature_extractor_config.h"

namespace cv {
class Mat;
}

namespace vxa {

template <typename T>
class FeatureMap;

// One vector per model output, in the order of the output names; a result
// reused across calls keeps what earlier calls appended.
struct FeatureExtractorResult {
  std::vector<std::vector<float>> features;
};

class FeatureExtractor {
 public:
  virtual ~FeatureExtractor() = default;
  // 0 when ready, else the code opening failed with.
  virtual int IsOpen() const = 0;
  virtual int Extract(const cv::Mat& image, FeatureExtractorResult& result) = 0;
};

// Turns one output into one vector: every element, in memory order.
class FeatureExtractorProcess {
 public:
  explicit FeatureExtractorProcess(const FeatureExtractorConfig& config) : config_(config) {}
  int Postprocess(const FeatureMap<float>& map, FeatureExtractorResult& result) const;
  // One vector per output map, in order, appended to `result` only when
  // every output was read; 200 when one is missing (null).
  int AppendOutputs(const std::vector<std::shared_ptr<FeatureMap<float>>>& maps,
                    FeatureExtractorResult& result) const;

 private:
  FeatureExtractorConfig config_;
};

class FeatureExtractorFactory {
 public:
  virtual ~FeatureExtractorFactory() = default;
  virtual std::shared_ptr<FeatureExtractor> CreateFeatureExtractor(const std::string& model_path,
                                                                   const FeatureExtractorConfig& config) const = 0;
};

class CoremlFeatureExtractorFactory : public FeatureExtractorFactory {
 public:
  std::shared_ptr<FeatureExtractor> CreateFeatureExtractor(const std::string& model_path,
                                                           const FeatureExtractorConfig& config) const override;
};

class MNNFeatureExtractorFactory : public FeatureExtractorFactory {
 public:
  std::shared_ptr<FeatureExtractor> CreateFeatureExtractor(const std::string& model_path,
                                                           const FeatureExtractorConfig& config) const override;
};

// Picks the back end of an engine: 0 the compiled-model framework, 1 the
// model engine; any other engine leaves the context closed with 140.
class FeatureExtractorContext : public FeatureExtractor {
 public:
  FeatureExtractorContext(const std::string& model_path, const FeatureExtractorConfig& config,
                          const AIEngineType& engine);
  int IsOpen() const override { return status_; }
  int Extract(const cv::Mat& image, FeatureExtractorResult& result) override;

 private:
  int status_ = 0;
  std::shared_ptr<FeatureExtractor> extractor_;
  std::shared_ptr<FeatureExtractorFactory> factory_;
};

}  // namespace vxa
