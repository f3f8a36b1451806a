/*
 * Turns an engine choice into a style or deep-feature back end and forwards later runs to it. A
 * context's constructor picks a factory, lets it build the back end from the model path and
 * configuration, and stores that back end's open result as its own status. A caller should check
 * this status before the first run, since a run without a back end returns it instead of a result.
 * The last function brings a raw feature into its final form, one row of unit length.
 */
#include <opencv2/core.hpp>

#include "neural_preset/coreml/coreml_deep_feature_extractor.h"
#include "neural_preset/coreml/coreml_neural_preset.h"
#include "neural_preset/deep_feature_extractor.h"
#include "neural_preset/mnn/mnn_deep_feature_extractor.h"
#include "neural_preset/mnn/mnn_neural_preset.h"
#include "neural_preset/neural_preset.h"
#include "neural_preset/neural_preset_process.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {
constexpr int kStyleEngineNotSupported = 201;
// Kept apart from a back end that exists but did not open: that one reports its own code, this one
// means the factory gave null.
constexpr int kStyleNoBackEnd = 398;
}  // namespace

std::shared_ptr<NeuralPreset> CoremlNeuralPresetFactory::CreateNeuralPreset(const std::string& model_path,
                                                                            const NeuralPresetConfig& config) const {
  return std::make_shared<CoremlNeuralPreset>(model_path, config);
}

std::shared_ptr<NeuralPreset> MNNNeuralPresetFactory::CreateNeuralPreset(const std::string& model_path,
                                                                         const NeuralPresetConfig& config) const {
  return std::make_shared<MNNNeuralPreset>(model_path, config);
}

NeuralPresetContext::NeuralPresetContext(const std::string& model_path, const AIEngineType& engine,
                                         const NeuralPresetConfig& config) {
  // The guard gets the address of status_ rather than its value because the code is only decided
  // further down; as a local it lives until whichever return ends the constructor.
  log_util::LogGuard guard("neural_preset_context", &status_);
  std::shared_ptr<NeuralPresetFactory> factory;
  if (engine == kAIEngineCoreML) {
    factory = std::make_shared<CoremlNeuralPresetFactory>();
  } else if (engine == kAIEngineMNN) {
    factory = std::make_shared<MNNNeuralPresetFactory>();
  } else {
    // The record goes through Emit directly, not through the levelled macro used below, so it is
    // written even at log level 0.
    status_ = kStyleEngineNotSupported;
    ::vxa::log_internal::Emit(::crv::LLogBaseName(__FILE__), __func__, 32, ::crv::kError,
                              ::vxa::AnalyzeLogFunc("Use Engine not supported"));
    return;
  }
  preset_ = factory->CreateNeuralPreset(model_path, config);
  if (!preset_) {
    status_ = kStyleNoBackEnd;
    VXA_LOG_AT_LINE(38, 1, ::crv::kError, "Create NeuralPreset Error");
    return;
  }
  // A back end that did not open is still kept, so a later run reaches it and not the stored
  // status.
  status_ = preset_->IsOpen();
  if (status_ != 0) {
    VXA_LOG_AT_LINE(44, 1, ::crv::kError, "Create NeuralPreset Error, ErrorCode: %d", status_);
  }
}

int NeuralPresetContext::RunNeuralPreset(const cv::Mat& ctt_l, const cv::Mat& ctt_h, const cv::Mat& sty,
                                         cv::Mat* output, bool ctt_l_rgb, bool ctt_h_rgb) {
  // preset_ stays null after the constructor's early returns, which set 201 or 398, so the caller
  // gets that code and `output` is untouched.
  if (!preset_) return status_;
  return preset_->RunNeuralPreset(ctt_l, ctt_h, sty, output, ctt_l_rgb, ctt_h_rgb);
}

std::shared_ptr<DeepFeatureExtractor> CoremlDeepFeatureExtractorFactory::CreateDeepFeatureExtractor(
    const std::string& model_path, const DeepFeatExtractorConfig& config) const {
  return std::make_shared<CoremlDeepFeatureExtractor>(model_path, config);
}

std::shared_ptr<DeepFeatureExtractor> MNNDeepFeatureExtractorFactory::CreateDeepFeatureExtractor(
    const std::string& model_path, const DeepFeatExtractorConfig& config) const {
  return std::make_shared<MNNDeepFeatureExtractor>(model_path, config);
}

DeepFeatureExtractorContext::DeepFeatureExtractorContext(const std::string& model_path, const AIEngineType& engine,
                                                         const DeepFeatExtractorConfig& config) {
  log_util::LogGuard guard("deep_feature_extractor_context", &status_);
  std::shared_ptr<DeepFeatureExtractorFactory> factory;
  if (engine == kAIEngineCoreML) {
    factory = std::make_shared<CoremlDeepFeatureExtractorFactory>();
  } else if (engine == kAIEngineMNN) {
    factory = std::make_shared<MNNDeepFeatureExtractorFactory>();
  } else {
    // The record carries 31 here and 32 in the other context, which tells two refusals with the
    // same text apart in a log.
    status_ = kStyleEngineNotSupported;
    ::vxa::log_internal::Emit(::crv::LLogBaseName(__FILE__), __func__, 31, ::crv::kError,
                              ::vxa::AnalyzeLogFunc("Use Engine not supported"));
    return;
  }
  extractor_ = factory->CreateDeepFeatureExtractor(model_path, config);
  if (!extractor_) {
    status_ = kStyleNoBackEnd;
    VXA_LOG_AT_LINE(37, 1, ::crv::kError, "Create DeepFeatureExtractor Error");
    return;
  }
  status_ = extractor_->IsOpen();
  if (status_ != 0) {
    VXA_LOG_AT_LINE(43, 1, ::crv::kError, "Create DeepFeatureExtractor Error, ErrorCode: %d", status_);
  }
}

int DeepFeatureExtractorContext::RunDeepFeatureExtractor(const cv::Mat& image, cv::Mat* feature) {
  if (!extractor_) return status_;
  return extractor_->RunDeepFeatureExtractor(image, feature);
}

// Works in place. A 1 x 1 matrix of 256 channels becomes 1 x 256 with one channel; the clone gives
// it memory of its own, since reshape only puts a new header on the same values.
void FinishDeepFeature(cv::Mat* feature) {
  // A pooled output of shape (1, C, 1, 1) comes as one pixel of C channels:
  // the feature is all of its values, not the first.
  if (feature->channels() > 1 || feature->rows > 1) *feature = feature->reshape(1, 1).clone();
  // cols equals the number of values only because the feature is a single one-channel row by now.
  NeuralPresetProcess().NormalizeFeature(*feature, feature->cols);
}

}  // namespace vxa
