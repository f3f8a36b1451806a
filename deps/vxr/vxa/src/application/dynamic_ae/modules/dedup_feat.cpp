/*
 * Turns each frame into a feature vector with the HSV histogram extractor and collects the vectors
 * beside their frame numbers. The overload filling a SampledModuleInfo builds a one-frame list,
 * calls the record overload and moves the vector on into the sampled series, which
 * GetFullModuleInfo later copies to the full result. InitModule must run first, as it creates the
 * extractor.
 */
#include "application/dynamic_ae/modules/dedup_feat.h"

#include <chrono>

#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

DedupFeat::DedupFeat() = default;
DedupFeat::~DedupFeat() = default;

int DedupFeat::InitModule(std::vector<MNNParams*>& /*params*/, const ModelInfo& info) {
  hsv_hist_feat_extractor_.reset(new cvflow::HsvHistFeatExtractor(info.hsv_feature_flag));
  return 0;
}

int DedupFeat::RunModule(const FrontendInputInfo& input) {
  SampledModuleInfo scratch;
  return RunModule(input, scratch);
}

int DedupFeat::RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) {
  std::vector<FrameItem> frames(1);
  frames[0].frame_id = input.frame_id;
  frames[0].image = input.image;
  cvflow::AutoEditorFrontendResult record;
  const int code = RunModule(input.frame_id, frames, record);
  if (code != 0) return code;
  info.dedup_feat.frame_ids.push_back(record.dedup_feat.frame_id);
  // The record is local and no longer needed, so its vector is moved instead of copied. Both lists
  // grow together: index i in one belongs to index i in the other.
  info.dedup_feat.dedup_feats.push_back(std::move(record.dedup_feat.values));
  return 0;
}

int DedupFeat::RunModule(int frame_id, const std::vector<FrameItem>& frames,
                         cvflow::AutoEditorFrontendResult& record) {
  if (!hsv_hist_feat_extractor_) {
    VXA_LOGE("cv hsv_hist_feat_extractor is nullptr");
    return 702;
  }
  if (frames.size() != 1) {
    VXA_LOGE("DynamicAE: frames size is not 1");
    return 700;
  }
  const auto start = std::chrono::steady_clock::now();
  // The extractor fills a local result, so a failure code or an invalid result leaves `record` as
  // the caller passed it.
  cvflow::AutoEditorVectorResult result;
  const int code = hsv_hist_feat_extractor_->GetModuleResult(frames[0].image, frame_id, result, false);
  if (code != 0) {
    VXA_LOGE("DynamicAE: calc dedup_feats error");
    return code;
  }
  if (!result.valid) {
    VXA_LOGE("DynamicAE: dedup feat result is invalid");
    return 707;
  }
  const double ms =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 1000.0;
  VXA_LOGD("DynamicAE: calc dedup_feats cost time %.3f ms", ms);
  record.dedup_feat.frame_id = result.frame_id;
  record.dedup_feat.values = std::move(result.values);
  record.dedup_feat.valid = true;
  ++run_count;
  run_ms += ms;
  return 0;
}

int DedupFeat::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  // The vectors are not interpolated over the video: samples at frames 0, 10 and 20 give three
  // entries in the full result, not 21.
  full.dedup_feat.frame_ids = info.dedup_feat.frame_ids;
  full.dedup_feat.dedup_feats = info.dedup_feat.dedup_feats;
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
