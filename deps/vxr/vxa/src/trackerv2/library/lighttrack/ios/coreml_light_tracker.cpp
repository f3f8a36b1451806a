#include "lighttrack/ios/coreml_light_tracker.h"

#include <algorithm>

#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxt {

namespace {

bool CompiledSameShape(const std::vector<int>& a, const std::vector<int32_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The features a model gave, as the next model takes them: channel-major
// values in a height x width matrix of one channel per feature channel.
int CompiledFeatures(vxa::util::CoremlPipeline& pipeline, const vxa::util::ModelInfo& info, cv::Mat& out) {
  const auto map = pipeline.GetOutputFeatureMapData<float>(info.output_names[0]);
  const std::vector<int32_t>& want = info.output_shapes[0];
  if (!map || want.size() != 4 || map->Channel() != want[1] || map->Height() != want[2] || map->Width() != want[3] ||
      map->ElementSize() != want[1] * want[2] * want[3]) {
    return kLightRunFailed;
  }
  cv::Mat m;
  if (vxa::ConvertFeatureMap2Mat(*map, vxa::kTensorFormatInterleaved, &m) != 0) return kLightRunFailed;
  out = m;
  return 0;
}

}  // namespace

CoremlLightTracker::CoremlLightTracker(const LightTrackerConfig& config) : config_(config) {
  vxa::log_util::LogGuard guard("coreml_light_tracker", &status_);
  const auto usable = [](const vxa::util::ModelInfo& i, size_t n) {
    return i.input_names.size() >= n && i.input_shapes.size() >= n && i.output_names.size() >= n &&
           i.output_shapes.size() >= n;
  };
  if (!usable(config_.template_info, 1) || !usable(config_.search_info, 1) || !usable(config_.head_info, 2)) {
    VXA_LOGE("the LightTrack settings name no tensors: no known model name was applied\n");
    status_ = 20;
    return;
  }
  vxa::CoremlParams params;
  params.compute_units = 2;
  auto open = [&params](const std::string& path, const vxa::util::ModelInfo& info) {
    return std::make_shared<vxa::util::CoremlPipeline>(
        path, std::make_shared<vxa::util::PlainModelDescription>(info), params);
  };
  template_pipeline_ = open(config_.template_model, config_.template_info);
  search_pipeline_ = open(config_.search_model, config_.search_info);
  head_pipeline_ = open(config_.head_model, config_.head_info);
  if (template_pipeline_->IsOpen() != 0) {
    status_ = template_pipeline_->IsOpen();
    VXA_LOGE("CoremlLightTracker::Create template net failed, please check model path");
    return;
  }
  if (search_pipeline_->IsOpen() != 0) {
    status_ = search_pipeline_->IsOpen();
    VXA_LOGE("CoremlLightTracker::Create search net failed, please check model path");
    return;
  }
  if (head_pipeline_->IsOpen() != 0) {
    status_ = head_pipeline_->IsOpen();
    VXA_LOGE("CoremlLightTracker::Create head net failed, please check model path");
    return;
  }
  // Each head input must take the features that feed it as they come.
  const std::vector<std::vector<int>> head_in = head_pipeline_->GetInputShapes();
  if (head_in.size() < 2 || !CompiledSameShape(head_in[0], config_.template_info.output_shapes[0]) ||
      !CompiledSameShape(head_in[1], config_.search_info.output_shapes[0])) {
    VXA_LOGE("the LightTrack head does not take the template and search features as they are made\n");
    status_ = kLightModelShapeMismatch;
  }
}

CoremlLightTracker::~CoremlLightTracker() = default;

int CoremlLightTracker::CreateTemplate(const cv::Mat& input) {
  if (status_ != 0) return status_;
  const int rc = template_pipeline_->PredictWithMLMultiArrayInputs({input}, config_.template_info.input_names);
  if (rc != 0) {
    VXA_LOGE("CoremlLightTracker::CreateTemplate failed");
    return rc;
  }
  return CompiledFeatures(*template_pipeline_, config_.template_info, template_features_);
}

int CoremlLightTracker::RunInference(const cv::Mat& input, cv::Size_<int>& map_size, std::vector<float>& cls,
                                     std::vector<std::vector<float>>& reg) {
  if (status_ != 0) return status_;
  if (template_features_.empty()) return kLightNoTemplate;
  int rc = search_pipeline_->PredictWithMLMultiArrayInputs({input}, config_.search_info.input_names);
  if (rc != 0) {
    VXA_LOGE("CoremlLightTracker::RunInference search failed");
    return rc;
  }
  cv::Mat search_features;
  rc = CompiledFeatures(*search_pipeline_, config_.search_info, search_features);
  if (rc != 0) return rc;
  rc = head_pipeline_->PredictWithMLMultiArrayInputs({template_features_, search_features},
                                                     config_.head_info.input_names);
  if (rc != 0) {
    VXA_LOGE("CoremlLightTracker::RunInference head failed");
    return rc;
  }
  return ReadHeadOutputs(head_pipeline_->GetOutputFeatureMapData<float>(config_.head_info.output_names[0]),
                         head_pipeline_->GetOutputFeatureMapData<float>(config_.head_info.output_names[1]), map_size,
                         cls, reg);
}

}  // namespace vxt
