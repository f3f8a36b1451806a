/*
 * Runs the two networks through CoreML pipelines for the tracker. The constructor opens both
 * models and compares their declared inputs with the descriptions; a failure stays in the status,
 * and both run methods then return it without touching a pipeline. RunTemplate produces the
 * kernel, which the caller keeps and passes back to RunSearch with each search crop. Output shapes
 * are judged after a run, the kernel's here and the search maps' in FearDecodeSearchOutputs.
 */
#include "feartrack/ios/coreml_fear_tracker.h"

#include "feartrack/fear_outputs.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxt {

CoremlFearTrack::CoremlFearTrack(const FearTrackerConfig& config) {
  vxa::log_util::LogGuard guard("coreml_fear_tracker", &status_);
  template_description_ = config.template_description;
  search_description_ = config.search_description;
  if (!template_description_ || !search_description_) {
    status_ = kFearModelShapeMismatch;
    return;
  }
  template_info_ = template_description_->GetModelInfo();
  search_info_ = search_description_->GetModelInfo();
  vxa::CoremlParams params;
  params.compute_units = 0;  // the CPU only
  template_pipeline_ = std::make_shared<vxa::util::CoremlPipeline>(config.template_model, template_description_, params);
  search_pipeline_ = std::make_shared<vxa::util::CoremlPipeline>(config.track_model, search_description_, params);
  // Both pipelines have been created by now. If both failed, the search model's code and message
  // are the ones reported.
  if (search_pipeline_->IsOpen() != 0) {
    status_ = search_pipeline_->IsOpen();
    VXA_LOGE("error, failed to create coreml search pipeline, error code: %d\n", status_);
  } else if (template_pipeline_->IsOpen() != 0) {
    status_ = template_pipeline_->IsOpen();
    VXA_LOGE("error, failed to create coreml template pipeline, error code: %d\n", status_);
  } else if (template_info_.input_names.empty() || template_info_.output_names.empty() ||
             template_info_.output_shapes.empty() || template_info_.output_shapes[0].size() != 4 ||
             search_info_.input_names.size() < 2 || search_info_.output_names.size() < 2) {
    status_ = kFearModelShapeMismatch;
  } else {
    // The compiled models' declared inputs must be those of the descriptions;
    // their outputs are checked after every run.
    const std::vector<std::vector<int>> none;
    status_ = FearCheckOpenedShapes(template_pipeline_->GetInputShapes(), none, search_pipeline_->GetInputShapes(),
                                    none, [this] {
                                      // The output shapes are cleared in a copy because no
                                      // declared outputs are passed: an empty list against listed
                                      // shapes would count as too few tensors. The member keeps
                                      // its shapes, which RunTemplate reads.
                                      vxa::util::ModelInfo t = template_info_;
                                      t.output_shapes.clear();
                                      return t;
                                    }(),
                                    [this] {
                                      vxa::util::ModelInfo s = search_info_;
                                      s.output_shapes.clear();
                                      return s;
                                    }());
  }
}

CoremlFearTrack::~CoremlFearTrack() = default;

int CoremlFearTrack::RunTemplate(const cv::Mat& input, cv::Mat& kernel) {
  if (status_ != 0) return status_;
  const int rc = template_pipeline_->PredictWithMLMultiArrayInputs({input}, template_info_.input_names);
  if (rc != 0) return rc;
  const auto map = template_pipeline_->GetOutputFeatureMapData<float>(template_info_.output_names[0]);
  if (!map) return kFearOutputMissing;
  const std::vector<int32_t>& want = template_info_.output_shapes[0];
  // The total alone would not tell shapes apart: 1 x 256 x 8 x 8 and 2 x 128 x 8 x 8 both hold
  // 16384 values.
  if (map->Channel() != want[1] || map->Height() != want[2] || map->Width() != want[3] ||
      map->ElementSize() != want[1] * want[2] * want[3]) {
    return kFearOutputMissing;
  }
  cv::Mat out;
  const int conv = vxa::ConvertFeatureMap2Mat(*map, vxa::kTensorFormatInterleaved, &out);
  if (conv != 0) return conv;
  // Assigned last, so a failed run or conversion leaves the caller's kernel as it was.
  kernel = out;
  return 0;
}

int CoremlFearTrack::RunSearch(const cv::Mat& input, cv::Mat& kernel, cv::Size& grid, std::vector<float>& scores,
                               std::vector<std::vector<float>>& boxes) {
  if (status_ != 0) return status_;
  // The values pair with input_names by position: the kernel first, then the search crop.
  const int rc = search_pipeline_->PredictWithMLMultiArrayInputs({kernel, input}, search_info_.input_names);
  if (rc != 0) return rc;
  // The description must name the box map first and the score map second. The decoder tells them
  // apart by channel count, so swapped names fail instead of giving wrong boxes.
  const auto box_map = search_pipeline_->GetOutputFeatureMapData<float>(search_info_.output_names[0]);
  const auto score_map = search_pipeline_->GetOutputFeatureMapData<float>(search_info_.output_names[1]);
  if (!box_map || !score_map) return kFearOutputMissing;
  return FearDecodeSearchOutputs(*box_map, *score_map, grid, scores, boxes);
}

}  // namespace vxt
