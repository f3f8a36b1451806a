/*
 * Runs the matting model through Core ML one frame at a time, feeding the state outputs of one
 * frame back as inputs to the next. The constructor opens the pipeline and leaves a failure in
 * status, which Segment returns before it touches the pipeline. Segment prepares the image,
 * predicts, checks the matte and the states, and only then writes the mask and swaps the states. A
 * result depends on earlier frames, so one segmentor should see one sequence in order.
 */
#include "segmentor/rvm/coreml/coreml_rvmsegmentor.h"

#include <vector>

#include "coreml/coreml.h"
#include "segmentor/rvm/rvm_preprocess.h"
#include "segmentor/segment_util.h"
#include "util/feature_map.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {
namespace rvm {

namespace {

// The shape {1, 16, 144, 256} gives 589824 values; an empty shape gives 1.
int64_t CoremlRvmElements(const std::vector<int>& shape) {
  int64_t n = 1;
  for (int v : shape) n *= v;
  return n;
}

}  // namespace

CoremlRvmSegmentor::CoremlRvmSegmentor(const std::string& model_path, const RvmConfig& rvm_config)
    : config(rvm_config) {
  status = 0;
  log_util::LogGuard guard("coreml_rvmsegmentor", &status);
  // On this path the pipeline stays null, and the nonzero status is what keeps Segment from using
  // it.
  if (!config.model_description || !RvmDescriptionUsable(config.model_description->GetExtraInfo())) {
    VXA_LOGE("CoremlRvmSegmentor: no matting model is described for version \"%s\"", config.version.c_str());
    status = 148;
    return;
  }
  model_info = config.model_description->GetModelInfo();
  pipeline = std::make_shared<util::CoremlPipeline>(model_path, config.model_description, config.coreml_params);
  if (pipeline->IsOpen() != 0) {
    VXA_LOGE("CoremlRvmSegmentor::Create CoremlRvmSegmentor failed, please check model path");
    status = pipeline->IsOpen();
  }
}

int CoremlRvmSegmentor::Segment(const cv::Mat& image, SegmentationResult& result) {
  // The image is tested first, so an empty one gives 2 even if the model failed to open.
  if (image.data == nullptr || image.total() == 0) return 2;
  if (status != 0) return status;
  cv::Mat& blob = blob_;
  RvmPreprocessFrame(image, config, blob);
  // Testing the first state is enough because the four are filled and replaced together. Index k +
  // 1 skips the image input.
  if (recurrent_states[0].empty()) {
    for (size_t k = 0; k < 4; ++k) {
      recurrent_states[k] = cv::Mat::zeros(static_cast<int>(CoremlRvmElements(model_info.input_shapes[k + 1])), 1,
                                           CV_32FC1);
    }
  }
  // Copies of a cv::Mat share their data, so building this list copies no state values.
  const std::vector<cv::Mat> inputs = {blob, recurrent_states[0], recurrent_states[1], recurrent_states[2],
                                       recurrent_states[3]};
  const int rc = pipeline->PredictWithMLMultiArrayInputs(inputs, model_info.input_names);
  if (rc != 0) {
    VXA_LOGE("CoremlRvmSegmentor::RunInference failed");
    return rc;
  }
  const auto matte = pipeline->GetOutputData(model_info.output_names);
  static const std::vector<std::string> kStateOutputs = {"r1o", "r2o", "r3o", "r4o"};
  const auto states = pipeline->GetOutputData(kStateOutputs);
  // Everything is checked before anything is written, so a model that
  // breaks the contract leaves the matte and the states as they were.
  const std::vector<int>& out_shape = model_info.output_shapes[0];
  if (matte.empty() || !matte[0] || states.size() != 4) {
    VXA_LOGE("CoremlRvmSegmentor: the model gave no matte \"%s\"", model_info.output_names[0].c_str());
    return 23;
  }
  CoremlFeatureMap<float> matte_map(matte[0].get());
  if (matte[0]->dataType() != coreml::MLMultiArrayDataType::Float32 || matte_map.Height() != out_shape[2] ||
      matte_map.Width() != out_shape[3] || matte_map.ElementSize() != out_shape[2] * out_shape[3]) {
    VXA_LOGE("CoremlRvmSegmentor: matte of %d x %d, expected %d x %d", matte_map.Width(), matte_map.Height(),
             out_shape[3], out_shape[2]);
    return 14;
  }
  for (size_t k = 0; k < 4; ++k) {
    if (!states[k]) {
      VXA_LOGE("CoremlRvmSegmentor: the model gave no state r%zuo", k + 1);
      return 23;
    }
    // The count must equal the column length, because the wrap below keeps the old row count and
    // would read past the end of a shorter array.
    if (states[k]->dataType() != coreml::MLMultiArrayDataType::Float32 ||
        states[k]->count() != static_cast<int64_t>(recurrent_states[k].total())) {
      VXA_LOGE("CoremlRvmSegmentor: state r%zuo holds %lld values, expected %zu", k + 1,
               static_cast<long long>(states[k]->count()), recurrent_states[k].total());
      return 14;
    }
  }
  FeatureMapToSeg(matte_map, result.mask, 1);
  // The state outputs become the next frame's states as they are: the
  // segmentor keeps the arrays and reads them in place.
  for (size_t k = 0; k < 4; ++k) {
    // The matrix on the next line only borrows the array's memory, so state_arrays_ must hold the
    // array until a later successful frame replaces both.
    state_arrays_[k] = states[k];
    recurrent_states[k] = cv::Mat(recurrent_states[k].rows, 1, CV_32FC1, states[k]->dataPointer());
  }
  return 0;
}

}  // namespace rvm
}  // namespace vxa
