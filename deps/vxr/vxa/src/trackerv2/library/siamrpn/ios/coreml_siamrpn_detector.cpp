#include "trackerv2/library/siamrpn/ios/coreml_siamrpn_detector.h"

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "coreml/coreml.h"
#include "mnn/tensor.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxt {

namespace {
constexpr int kEmptyPatch = 2;
constexpr int kNotThreeChannels = 3;
constexpr int kOutputsUnfit = 38;
}  // namespace

CoremlSiamrpnDetector::CoremlSiamrpnDetector(const std::string& model_path, const SiamrpnTrackerConfig& config)
    : config_(config) {
  vxa::log_util::LogGuard guard("coreml_siamrpn_detector", &open_status_);
  pipeline_ = std::make_shared<vxa::util::CoremlPipeline>(model_path, config_.model_description, config_.coreml_params);
  if (pipeline_->IsOpen() != 0) open_status_ = pipeline_->IsOpen();
}

CoremlSiamrpnDetector::~CoremlSiamrpnDetector() = default;

int CoremlSiamrpnDetector::Detect(const cv::Mat& patch, std::vector<MNN::Tensor*>& outputs) {
  if (patch.empty() || patch.dims == 0 || patch.total() == 0) return kEmptyPatch;
  if (patch.channels() != 3) return kNotThreeChannels;
  if (outputs.empty()) return kOutputsUnfit;
  for (MNN::Tensor* t : outputs) {
    if (t == nullptr) return kOutputsUnfit;
  }
  if (open_status_ != 0) return open_status_;
  const auto& info = config_.model_description->GetModelInfo();
  const int h = info.input_shapes[0][2], w = info.input_shapes[0][3];
  cv::Mat value;
  patch.convertTo(value, CV_32F);
  if (value.cols != w || value.rows != h) cv::resize(value, value, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  cv::Mat planar;
  vxa::ChangeMatLayout(value, planar, 0);
  const int run = pipeline_->PredictWithMLMultiArrayInputs({planar}, info.input_names);
  if (run != 0) return run;
  const auto arrays = pipeline_->GetOutputData(info.output_names);
  // Every array is read as a feature map (its last axes taken as channels,
  // rows and columns, the batch axis optional) and copied as one block of
  // its channels x rows x columns floats. A float array whose block is not
  // the size of the tensor it fills is refused: a larger one would overrun
  // it, a smaller one leave the last frame's values in its tail. All are
  // checked before anything is copied.
  if (arrays.size() < outputs.size()) return kOutputsUnfit;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const auto& a = arrays[i];
    if (!a || a->dataType() != coreml::MLMultiArrayDataType::Float32) {
      VXA_LOGE("search output %d is missing or not float\n", static_cast<int>(i));
      return kOutputsUnfit;
    }
    const vxa::CoremlFeatureMap<float> map(a.get());
    const int64_t count = int64_t{map.Channel()} * map.Height() * map.Width();
    if (count != outputs[i]->elementSize()) {
      VXA_LOGE("search output %d does not hold as many values as its tensor\n", static_cast<int>(i));
      return kOutputsUnfit;
    }
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    const vxa::CoremlFeatureMap<float> map(arrays[i].get());
    const size_t count = static_cast<size_t>(map.Channel()) * static_cast<size_t>(map.Height()) *
                         static_cast<size_t>(map.Width());
    std::memcpy(outputs[i]->host<float>(), map.Ptr(), count * sizeof(float));
  }
  return 0;
}

}  // namespace vxt
