#include "application/dynamic_ae/modules/sscd.h"

#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {
constexpr size_t kSscdModelItem = 13;
}  // namespace

SscdExtractor::SscdExtractor() = default;
SscdExtractor::~SscdExtractor() = default;

int SscdExtractor::InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) {
  // The configuration lives as long as the module, so that the run
  // parameters handed to the caller stay valid.
  config_ = std::make_shared<FeatureExtractorConfig>(kSscd224);
  const ModelInfoItem& item = info.items[kSscdModelItem];
  config_->mnn_params_ = item.mnn_params;
  if (item.engine == kAIEngineMNN) params.push_back(&config_->mnn_params_);
  feature_extractor_ = std::make_shared<FeatureExtractorContext>(item.model_path, *config_, item.engine);
  const int code = feature_extractor_->IsOpen();
  if (code != 0) VXA_LOGE("VXA PanoAEFilterSecond init error: %d", code);
  return code;
}

int SscdExtractor::RunModule(int frame_id, const std::vector<FrameItem>& frames,
                             cvflow::AutoEditorFrontendResult& record) {
  // The dispatcher never runs a module whose set-up failed nor hands over an
  // empty task; refuse both all the same.
  if (!feature_extractor_) return 702;
  if (frames.empty()) return 700;
  FeatureExtractorResult result;
  const int code = feature_extractor_->Extract(frames[0].image, result);
  if (code != 0) {
    VXA_LOGE("PanoAEFilterSecond: feature_extractor extract error: %d", code);
    return code;
  }
  if (result.features.empty()) return 707;
  record.sscd.valid = true;
  record.sscd.frame_id = frame_id;
  record.sscd.values = std::move(result.features[0]);
  return 0;
}

int SscdExtractor::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  full.sscd.frame_ids = info.sscd.frame_ids;
  full.sscd.dedup_feats = info.sscd.dedup_feats;
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
