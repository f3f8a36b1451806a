/*
 * Runs the two networks on MNN for the tracker. The constructor opens the template model, then the
 * search model, and compares the listed inputs and outputs of both with what the models declare;
 * the first failure stays in the status and blocks later runs. A run copies its inputs in by
 * tensor name, starts the session and only then reads the outputs. The kernel is not kept here:
 * RunTemplate hands it to the caller, who passes it to each RunSearch.
 */
#include "feartrack/mnn/mnn_fear_tracker.h"

#include "feartrack/fear_outputs.h"
#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxt {

namespace {

// Gives one shape per name, in the order of `names`, so positions line up with the description's
// shape lists. Fewer names than listed shapes then fails the count check in FearCheckOpenedShapes.
std::vector<std::vector<int>> DeclaredShapes(vxa::util::MNNPipeline& pipeline, const std::vector<std::string>& names,
                                             bool inputs) {
  std::vector<std::vector<int>> shapes;
  for (const auto& name : names) {
    MNN::Tensor* t = inputs ? pipeline.GetInputTensorData(name) : pipeline.GetOutputTensorData(name);
    // A tensor the model does not have: an empty shape matches nothing.
    shapes.push_back(t != nullptr ? t->shape() : std::vector<int>());
  }
  return shapes;
}

}  // namespace

MNNFearTrack::MNNFearTrack(const FearTrackerConfig& config) {
  vxa::log_util::LogGuard guard("mnn_fear_tracker", &status_);
  template_description_ = config.template_description;
  search_description_ = config.search_description;
  if (!template_description_ || !search_description_) {
    status_ = kFearModelShapeMismatch;
    return;
  }
  template_info_ = template_description_->GetModelInfo();
  search_info_ = search_description_->GetModelInfo();
  const vxa::MNNParams params;  // CPU, normal precision, four threads
  template_pipeline_ = std::make_shared<vxa::util::MNNPipeline>(config.template_model, template_description_, params);
  // Returning here leaves search_pipeline_ null; the status test at the top of RunSearch keeps it
  // from being used.
  if (template_pipeline_->IsOpen() != 0) {
    status_ = template_pipeline_->IsOpen();
    VXA_LOGE("error, failed to create template mnn pipeline, error code: %d\n", status_);
    return;
  }
  search_pipeline_ = std::make_shared<vxa::util::MNNPipeline>(config.track_model, search_description_, params);
  if (search_pipeline_->IsOpen() != 0) {
    status_ = search_pipeline_->IsOpen();
    VXA_LOGE("error, failed to create search mnn pipeline, error code: %d\n", status_);
    return;
  }
  // A run addresses the first template tensors, the kernel by its four
  // dimensions, and two search tensors of each kind.
  if (template_info_.input_names.empty() || template_info_.output_names.empty() ||
      template_info_.output_shapes.empty() || template_info_.output_shapes[0].size() != 4 ||
      search_info_.input_names.size() < 2 || search_info_.output_names.size() < 2) {
    status_ = kFearModelShapeMismatch;
    return;
  }
  // Outputs are compared here as well, so a search model declaring three box planes is refused at
  // opening, before any frame is processed.
  status_ = FearCheckOpenedShapes(DeclaredShapes(*template_pipeline_, template_info_.input_names, true),
                                  DeclaredShapes(*template_pipeline_, template_info_.output_names, false),
                                  DeclaredShapes(*search_pipeline_, search_info_.input_names, true),
                                  DeclaredShapes(*search_pipeline_, search_info_.output_names, false),
                                  template_info_, search_info_);
}

MNNFearTrack::~MNNFearTrack() = default;

int MNNFearTrack::RunTemplate(const cv::Mat& input, cv::Mat& kernel) {
  if (status_ != 0) return status_;
  // CAFFE is MNN's name for N x C x H x W order, so the blob's memory must hold one whole channel
  // after another.
  int rc = template_pipeline_->SetInputTensorData(input, template_info_.input_names[0], MNN::Tensor::CAFFE);
  if (rc != 0) return rc;
  rc = template_pipeline_->RunSession();
  if (rc != 0) {
    VXA_LOGE("error, failed to run mnn pipeline, error code: %d\n", rc);
    return rc;
  }
  const auto map = template_pipeline_->GetOutputFeatureMapData<float>(template_info_.output_names[0]);
  const std::vector<int32_t>& want = template_info_.output_shapes[0];
  // The map is measured again after the run, since the data may differ from the declared shape. A
  // 1 x 256 x 8 x 8 kernel must give 256 channels, 8 x 8 cells and 16384 values.
  if (!map || map->Channel() != want[1] || map->Height() != want[2] || map->Width() != want[3] ||
      map->ElementSize() != want[1] * want[2] * want[3]) {
    return kFearOutputMissing;
  }
  cv::Mat out;
  // Converted into a local Mat, so the caller's kernel changes only on success.
  rc = vxa::ConvertFeatureMap2Mat(*map, vxa::kTensorFormatInterleaved, &out);
  if (rc != 0) return rc;
  kernel = out;
  return 0;
}

int MNNFearTrack::RunSearch(const cv::Mat& input, cv::Mat& kernel, cv::Size& grid, std::vector<float>& scores,
                            std::vector<std::vector<float>>& boxes) {
  if (status_ != 0) return status_;
  // Both inputs are set on each call, kernel at name 0 and crop at name 1, and must be in place
  // before RunSession. Swapping the names in the description would send each to the wrong tensor.
  int rc = search_pipeline_->SetInputTensorData(kernel, search_info_.input_names[0], MNN::Tensor::CAFFE);
  if (rc != 0) return rc;
  rc = search_pipeline_->SetInputTensorData(input, search_info_.input_names[1], MNN::Tensor::CAFFE);
  if (rc != 0) return rc;
  rc = search_pipeline_->RunSession();
  if (rc != 0) {
    VXA_LOGE("error, failed to run mnn pipeline, error code: %d\n", rc);
    return rc;
  }
  const auto box_map = search_pipeline_->GetOutputFeatureMapData<float>(search_info_.output_names[0]);
  const auto score_map = search_pipeline_->GetOutputFeatureMapData<float>(search_info_.output_names[1]);
  // The caller's grid, scores and boxes are first written inside the decoder, so the earlier
  // returns leave them as they were.
  if (!box_map || !score_map) return kFearOutputMissing;
  return FearDecodeSearchOutputs(*box_map, *score_map, grid, scores, boxes);
}

}  // namespace vxt
