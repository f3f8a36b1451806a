/*
 * Rates single frames with a regression model and turns the sampled ratings into two per-frame
 * series. InitModule builds the config and then the regressor from it. The two overloads that take
 * a FrontendInputInfo wrap their image in a one-frame list and go through the record overload,
 * which does the inference and the timing. GetFullModuleInfo needs only the collected samples, and
 * keeps one series on the rating scale while the other is mapped to 0 to 10.
 */
#include "application/dynamic_ae/modules/relic.h"

#include <chrono>
#include <cmath>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/utils/module_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {
constexpr size_t kRelicModelItem = 5;
}  // namespace

Relic::Relic() = default;

Relic::~Relic() {
  config_.reset();
  regressor_.reset();
}

int Relic::InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) {
  config_ = std::make_shared<regressor::RegressorConfig>(regressor::kRegressionAesthetic);
  const ModelInfoItem& item = info.items[kRelicModelItem];
  config_->mnn_params = item.mnn_params;
  config_->coreml_params.compute_units = item.compute_units;
  config_->aux_runtime_b.mode = item.run_block.mode;
  config_->aux_runtime_b.first_flag = item.run_block.first_flag;
  config_->aux_runtime_b.second_flag = item.run_block.second_flag;
  config_->model_id = static_cast<ModelID>(item.model_id);
  // The list receives a pointer into config_, not a copy, so it can be used only while that config
  // object lives. The push comes before the regressor is built from the same config.
  if (item.engine == kAIEngineMNN) params.push_back(&config_->mnn_params);
  regressor_ = std::make_shared<regressor::RegressorContext>(item.model_path, *config_, item.engine);
  return regressor_->IsOpen();
}

int Relic::RunModule(const FrontendInputInfo& input) {
  // The sample is thrown away with scratch, but a successful run still counts in run_count and
  // run_ms.
  SampledModuleInfo scratch;
  return RunModule(input, scratch);
}

int Relic::RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) {
  std::vector<FrameItem> frames(1);
  frames[0].frame_id = input.frame_id;
  frames[0].image = input.image;
  cvflow::AutoEditorFrontendResult record;
  const int code = RunModule(input.frame_id, frames, record);
  if (code != 0) return code;
  // Reached only on success, and both lists grow together, so an id and its score keep the same
  // index.
  info.relic.frame_ids.push_back(record.relic.frame_id);
  info.relic.scores.push_back(record.relic.score);
  return 0;
}

int Relic::RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) {
  record.relic.valid = false;
  if (frames.size() != 1) {
    VXA_LOGE("DynamicAE: frames size is not 1");
    return 700;
  }
  if (!regressor_) return 702;
  const auto start = std::chrono::steady_clock::now();
  regressor::RegressorResult result;
  const int code = regressor_->Regress(frames[0].image, &result);
  if (code != 0) {
    VXA_LOGE("DynamicAE: relic regress error");
    return code;
  }
  // Counting microseconds and dividing by 1000.0 keeps the fraction: 1500 microseconds are 1.5 ms,
  // where a cast to milliseconds would give 1.
  const double elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 1000.0;
  VXA_LOGD("DynamicAE: relic cost time %.3f ms", elapsed);
  record.relic.valid = true;
  record.relic.frame_id = frame_id;
  record.relic.score = result.score;  // the mean rating of the distribution
  ++run_count;
  run_ms += elapsed;
  return 0;
}

int Relic::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  const int frames = info.video_info.frame_count;
  const std::vector<int32_t>& ids = info.relic.frame_ids;
  const std::vector<float>& x = info.relic.scores;
  const float w = sample_fps / static_cast<float>(std::max(1, module_config_.relic_interval));
  // Left unmapped on purpose of scale: this series holds ratings, and Scenery copies it as its own
  // original series.
  full.relic.ori_score = LinearInterp<float>(0, frames, ids, x);
  std::vector<float> mapped = autoeditor_v3::frontend::MedianSmooth(x, 1.0f, w);
  for (float& v : mapped) {
    // A rating of 2 maps to 0, 4.5 to 5 and 7 to 10, with values outside held at the ends. NaN
    // fails both comparisons, so without its own test it would stay in the list and enter the
    // interpolation; here it becomes 10.
    float y = (v - 2.0f) * 2.0f;
    if (y >= 10.0f || std::isnan(y)) y = 10.0f;
    else if (y <= 0.0f) y = 0.0f;
    v = y;
  }
  full.relic.pps_score = LinearInterp<float>(0, frames, ids, mapped);
  // Inconsistent sampled lists give empty series; there is no border to clear.
  if (frames > 0 && full.relic.ori_score.size() == static_cast<size_t>(frames) &&
      full.relic.pps_score.size() == static_cast<size_t>(frames))
    HandleBorder(full.relic, ids, frames);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
