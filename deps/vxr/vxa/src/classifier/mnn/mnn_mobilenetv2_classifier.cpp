/*
 * Runs a classification model through MNN, either on one image matrix or, for the two
 * speaker-action tasks, on a list of frames. The matrix path leaves preparation and output reading
 * to helpers shared with the other engine, while the frame path fills the input tensor's map
 * itself. Both return the status of a failed open and write results only as their last step.
 */
#include "classifier/mnn/mnn_mobilenetv2_classifier.h"

#include <cstring>
#include <opencv2/imgproc.hpp>

#include "util/feature_map.h"
#include "util/image_process/pil_resize.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

MNNMobilenetv2Classifier::MNNMobilenetv2Classifier(const std::string& model_path, const ClassificationConfig& config)
    : config_(config) {
  log_util::LogGuard guard("mnn_mobilenetv2_classifier", &status_);
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.GetModelDescription(), config_.mnn_params_);
  status_ = pipeline_->IsOpen();
  // The class list, process object and resizer exist only after a successful open; the calls below
  // check the status and `process_` first.
  if (status_ != 0) return;
  classes_ = config_.GetClasses();
  process_ = std::make_shared<ClassifierProcess>(config_);
  resizer_ = std::make_shared<PILResize>();
}

MNNMobilenetv2Classifier::~MNNMobilenetv2Classifier() = default;

int MNNMobilenetv2Classifier::Classify(const cv::Mat& image, std::vector<ClassificationResult>& results, int top_k) {
  if (status_ != 0 || !process_) return status_ != 0 ? status_ : kClassifierNewObjsFailed;
  const ClassifyModelExtraInfo info = config_.GetExtraInfo();
  if (info.input_names.empty() || info.output_names.empty()) return kClassifierGetModelInputFailed;
  ClassifierInputs inputs;
  int rc = PrepareClassifierInputs(*process_, info, image, false, resizer_.get(), motion_, inputs);
  if (rc != 0) return rc;
  for (size_t i = 0; i < inputs.mats.size(); ++i) {
    // The check sits inside the loop, so a record with two names for three matrices sets two
    // tensors and then returns, before the session runs.
    if (i >= info.input_names.size()) return kClassifierGetModelInputFailed;
    // The tensor is given one unbroken block. `mat` also keeps a clone alive until the copy into
    // the tensor is done.
    cv::Mat mat = inputs.mats[i].isContinuous() ? inputs.mats[i] : inputs.mats[i].clone();
    rc = pipeline_->SetInputTensorData(mat, info.input_names[i], MNN::Tensor::CAFFE);
    if (rc != 0) return rc;
  }
  rc = pipeline_->RunSession();
  if (rc != 0) return rc;
  // The recurrent highlight task needs both its next features and its scores. Other tasks read the
  // first output only, even if the record lists more: for kVideoActionTwoHead that is bin_logits.
  const size_t wanted = config_.GetTaskType() == kHighlightFlow ? 2 : 1;
  std::vector<std::shared_ptr<FeatureMap<float>>> maps;
  std::vector<FeatureMap<float>*> outputs;
  for (size_t i = 0; i < wanted && i < info.output_names.size(); ++i) {
    maps.push_back(pipeline_->GetOutputFeatureMapData<float>(info.output_names[i]));
    outputs.push_back(maps.back().get());
  }
  return ReadClassifierOutputs(*process_, info, outputs, classes_, motion_, results, top_k);
}

int MNNMobilenetv2Classifier::Classify(const std::vector<cv::Mat>& frames, std::vector<ClassificationResult>& results) {
  // The order of the checks decides the code returned: an empty list gives 2 for any task, and a
  // wrong task gives 430 even when the model did not open.
  if (frames.empty()) return 2;
  const ClassificationTask task = config_.GetTaskType();
  if (task != kSpeakerAction && task != kSpeakerActionSmall) {
    VXA_LOG_AT_LINE(256, 1, ::crv::kError, "vector<cv::Mat> interface only support speak action.");
    return 430;
  }
  if (status_ != 0 || !process_) return status_ != 0 ? status_ : kClassifierNewObjsFailed;
  const ClassifyModelExtraInfo info = config_.GetExtraInfo();
  const std::vector<int32_t>& s0 = info.input_shapes[0];
  const int n = s0[0], c = s0[1], h = s0[2], w = s0[3];
  if (static_cast<int>(frames.size()) != n) return 90;
  auto map = pipeline_->GetInputFeatureMap<float>(info.input_names[0]);
  const size_t frame_floats = static_cast<size_t>(c) * h * w;
  // The map must hold all n frames of c x h x w floats, since the copy below has no bounds check
  // of its own. Three channels are required because the frames are converted to RGB.
  if (!map || map->Ptr() == nullptr || static_cast<size_t>(map->ElementSize()) < frame_floats * n || c != 3) {
    return kClassifierGetModelInputFailed;
  }
  for (int i = 0; i < n; ++i) {
    const cv::Mat& frame = frames[i];
    // A frame that cannot be prepared stops the call with its own code
    // before any colour conversion is tried.
    if (frame.data == nullptr || frame.total() == 0) return 2;
    if (frame.depth() != CV_8U || (frame.channels() != 3 && frame.channels() != 4)) return 3;
    // For an odd height the middle row belongs to the lower half: 5 rows keep rows 2 to 4.
    const cv::Mat lower = frame.rowRange(frame.rows / 2, frame.rows);
    cv::Mat rgb, out;
    cv::cvtColor(lower, rgb, frame.channels() == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
    const int rc = GeneralModelPreprocess(rgb, cv::Size(w, h), out, true, info.scale, info.mean_values,
                                          info.norm_values, info.to_rgb);
    if (rc != 0) return rc;
    // Frame i starts i x c x h x w floats into the tensor. A bad frame later in the list returns
    // before the session runs, so the results stay as they were.
    std::memcpy(map->Ptr() + i * frame_floats, out.data, frame_floats * sizeof(float));
  }
  pipeline_->SetInputFeatureMapData<float>(map, info.input_names[0]);
  const int rc = pipeline_->RunSession();
  if (rc != 0) return rc;
  MNN::Tensor* tensor = pipeline_->GetOutputTensorData(info.output_names[0]);
  if (tensor == nullptr) return kClassifierGetModelOutputFailed;
  MNNFeatureMap<float> scores;
  scores.Create(tensor, true);
  // Five is more than the two speaker labels, so both come back.
  return process_->Postprocess(scores, classes_, results, 5);
}

}  // namespace vxa
