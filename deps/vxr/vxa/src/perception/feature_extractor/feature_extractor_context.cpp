/*
 * Chooses a back end from the engine type, builds its extractor through a factory and passes each
 * image on to it. The output step that both back ends share is here too: they give their output
 * maps to AppendOutputs, which turns each map into one float vector through Postprocess. The
 * constructor settles the status, so a caller can learn from IsOpen whether Extract has a model to
 * run.
 */
#include <cstring>

#include "perception/feature_extractor/feature_extractor.h"
#include "perception/feature_extractor/ios/coreml_feature_extractor.h"
#include "perception/feature_extractor/mnn/mnn_feature_extractor.h"
#include "util/feature_map.h"
#include "util/tools/log_guard.h"

namespace vxa {

namespace {
constexpr int kFeatOutputMissing = 200;
}  // namespace

namespace {
constexpr int kFeatureExtractorNotMade = 140;
}  // namespace

// Exactly one vector is appended per call, which keeps the vectors in step with the maps. An
// element count of zero or less gives an empty vector, and a map without data gives zeros, since
// the vector is zero-filled before the copy.
int FeatureExtractorProcess::Postprocess(const FeatureMap<float>& map, FeatureExtractorResult& result) const {
  const int n = map.ElementSize();
  std::vector<float> values(n > 0 ? static_cast<size_t>(n) : 0u);
  if (!values.empty() && map.Ptr() != nullptr) std::memcpy(values.data(), map.Ptr(), values.size() * sizeof(float));
  result.features.push_back(std::move(values));
  return 0;
}

int FeatureExtractorProcess::AppendOutputs(const std::vector<std::shared_ptr<FeatureMap<float>>>& maps,
                                           FeatureExtractorResult& result) const {
  // Vectors are collected in a local result and moved over only when each map has been read. If
  // the third of six maps is missing, the caller's result keeps just what it held before.
  FeatureExtractorResult read;
  for (const auto& map : maps) {
    if (!map) return kFeatOutputMissing;
    const int rc = Postprocess(*map, read);
    if (rc != 0) return rc;
  }
  for (auto& v : read.features) result.features.push_back(std::move(v));
  return 0;
}

std::shared_ptr<FeatureExtractor> CoremlFeatureExtractorFactory::CreateFeatureExtractor(
    const std::string& model_path, const FeatureExtractorConfig& config) const {
  return std::make_shared<CoremlFeatureExtractor>(model_path, config);
}

std::shared_ptr<FeatureExtractor> MNNFeatureExtractorFactory::CreateFeatureExtractor(
    const std::string& model_path, const FeatureExtractorConfig& config) const {
  return std::make_shared<MNNFeatureExtractor>(model_path, config);
}

FeatureExtractorContext::FeatureExtractorContext(const std::string& model_path, const FeatureExtractorConfig& config,
                                                 const AIEngineType& engine) {
  log_util::LogGuard guard("feature_extractor_context", &status_);
  if (engine == kAIEngineCoreML) {
    factory_ = std::make_shared<CoremlFeatureExtractorFactory>();
  } else if (engine == kAIEngineMNN) {
    factory_ = std::make_shared<MNNFeatureExtractorFactory>();
  } else {
    status_ = kFeatureExtractorNotMade;
    return;
  }
  extractor_ = factory_->CreateFeatureExtractor(model_path, config);
  status_ = extractor_ ? extractor_->IsOpen() : kFeatureExtractorNotMade;
}

int FeatureExtractorContext::Extract(const cv::Mat& image, FeatureExtractorResult& result) {
  if (!extractor_) return status_ != 0 ? status_ : kFeatureExtractorNotMade;
  return extractor_->Extract(image, result);
}

}  // namespace vxa
