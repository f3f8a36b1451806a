/*
 * Turns a caller's image into the tensors one classification task needs, and turns the raw model
 * outputs back into labelled results. PrepareClassifierInputs runs before inference and
 * ReadClassifierOutputs after it, both steered by the task type and the model record in the
 * configuration. For the highlight flow model the two share a ClassifierMotionState, so the calls
 * must alternate on the same state, frame by frame. Other tasks leave that state alone.
 */
#include "classifier/classifier_inputs.h"

#include <cstring>
#include <opencv2/imgproc.hpp>

#include "util/image_process/pil_resize.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// An empty shape gives 1, not 0. {1, 7, 512, 1} gives 3584.
int ClsShapeProduct(const std::vector<int32_t>& shape) {
  int p = 1;
  for (int v : shape) p *= v;
  return p;
}

// A clip arrives as one image whose channel count is that of all its frames together: 8 frames
// give 24 channels without alpha or 32 with it.
bool ClsStackChannels(const cv::Mat& image, int n) {
  return n >= 1 && (image.channels() == 3 * n || image.channels() == 4 * n);
}

}  // namespace

// Returns 0 on success, 2 for an empty image, 3 for an unsupported depth or channel count, or
// another non-zero code. The mats are filled just before a successful return, so after a failure
// the list is empty.
int PrepareClassifierInputs(const ClassifierProcess& process, const ClassifyModelExtraInfo& info, const cv::Mat& image,
                            bool coreml, PILResize* resizer, ClassifierMotionState& state, ClassifierInputs& inputs) {
  inputs.mats.clear();
  inputs.pixel_buffer = false;
  if (image.data == nullptr || image.total() == 0) return 2;
  if (info.input_shapes.empty() || info.input_shapes[0].size() != 4) return kClassifierGetModelInputFailed;
  const std::vector<int32_t>& s0 = info.input_shapes[0];
  const int n = s0[0], c = s0[1], h = s0[2], w = s0[3];
  const ClassificationTask task = process.config().GetTaskType();
  // The two exempt tasks hand the image to the model untouched, so their depth is not restricted
  // here; the other paths do byte arithmetic.
  if (image.depth() != CV_8U && task != kSceneTags && task != kPanoDewaste) return 3;
  switch (task) {
    case kVideoAction:
    case kVideoActionTwoHead: {
      // VideoActionPreprocess has ten frames of 112 by 112 built in, so another frame count cannot
      // be served.
      if (!ClsStackChannels(image, n) || n != 10) return 3;
      // The 30 channels only reserve storage: 112 * 112 * 30 = 376320 floats, written as ten runs
      // of three planes. With w = 112 the last plane ends exactly at the end of the buffer.
      cv::Mat input(112, 112, CV_32FC(3 * n));
      process.VideoActionPreprocess(image, reinterpret_cast<float*>(input.data), w);
      inputs.mats.push_back(input);
      return 0;
    }
    case kHighlightFlow: {
      if (image.channels() != 3 && image.channels() != 4) return 3;
      if (info.input_shapes.size() < 3) return kClassifierGetModelInputFailed;
      cv::Mat bgr;
      if (image.channels() == 4) {
        cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
      } else {
        bgr = image;
      }
      const int g = h;
      cv::Mat rgb(g, g, CV_32FC3), motion(g, g, CV_32FC4);
      const std::vector<int32_t>& s2 = info.input_shapes[2];
      // Zeros stand in for the recurrent features on the first call. For {1, 7, 512, 1} this is 7
      // rows of 512 floats; later calls find what ReadClassifierOutputs stored.
      if (state.recurrent.empty()) state.recurrent = cv::Mat::zeros(s2[0] * s2[1], s2[3] * s2[2], CV_32FC1);
      const int rc =
          process.HighlightPreprocess(bgr, reinterpret_cast<float*>(rgb.data), reinterpret_cast<float*>(motion.data), g,
                                      state.previous_grey, state.previous_image);
      if (rc != 0) return rc;
      // The order follows the input names in the task table. The third entry shares its pixels
      // with state.recurrent, so the next ReadClassifierOutputs changes it too.
      inputs.mats = {rgb, motion, state.recurrent};
      return 0;
    }
    case kWasteFullTsm:
    case kHighlight:
    case kWasteClip: {
      if (!ClsStackChannels(image, n)) return 3;
      cv::Mat input(h, w, CV_32FC(n * c));
      // The waste clip model sees whole frames, while the other two see the centre square of each
      // frame.
      const int rc = task == kWasteClip ? process.WasteTsmPreprocess(image, input, info)
                                        : process.HighlightFullTsmPreprocess(image, input, info, true);
      if (rc != 0) return rc;
      inputs.mats.push_back(input);
      return 0;
    }
    case kSceneTags:
    case kPanoDewaste:
      inputs.mats.push_back(image);
      return 0;
    default:
      break;
  }
  if (image.channels() != 3 && image.channels() != 4) return 3;
  cv::Mat converted;
  // This task keeps B, G, R order; the branches below swap to R, G, B.
  if (task == kPeopleAndBoards) {
    if (image.channels() == 4) {
      cv::cvtColor(image, converted, cv::COLOR_BGRA2BGR);
    } else {
      converted = image;
    }
  } else if (coreml) {
    cv::cvtColor(image, converted, image.channels() == 4 ? cv::COLOR_BGRA2RGBA : cv::COLOR_BGR2RGBA);
  } else {
    cv::cvtColor(image, converted, image.channels() == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
  }
  if (task == kEdgeOcclusion) {
    // Source and destination may be the same Mat because KeepEdge assigns its output last.
    const int rc = process.KeepEdge(converted, converted, 0.3f);
    if (rc != 0) return rc;
  }
  const cv::Size size(w, h);
  if (coreml && info.is_image_input) {
    cv::Mat bytes;
    process.CoremlPreprocess(converted, size, bytes);
    inputs.mats.push_back(bytes);
    inputs.pixel_buffer = true;
    return 0;
  }
  // After this resize the image already has the model's size when it reaches
  // GeneralModelPreprocess.
  if (!coreml && task == kChild && resizer != nullptr) {
    cv::Mat resized;
    if (resizer->ImplResize(converted, size, resized) != 0) return kClassifierInvalidParameters;
    converted = resized;
  }
  // The model engine normalises as the task's model says; the compiled
  // models take ImageNet statistics over 0..1 in RGB order, but for the two
  // that keep their own and the three-expression model.
  float scale = info.scale;
  std::vector<float> mean = info.mean_values, norm = info.norm_values;
  bool reverse = info.to_rgb;
  if (coreml) {
    // The colour conversion above has already put red first for the tasks that use it, so no
    // second swap is wanted.
    reverse = false;
    if (task == kExpression3) {
      scale = 1.0f;
      mean = {0.5f, 0.5f, 0.5f};
      norm = {2.0f, 2.0f, 2.0f};
    } else if (task != kEmotion && task != kPeopleAndBoards) {
      // For a table row on raw ImageNet bytes this gives the same numbers: red 255 becomes (1 -
      // 0.485) / 0.229, about 2.249, either way.
      scale = 1.0f / 255.0f;
      mean = {0.485f, 0.456f, 0.406f};
      norm = {1.0f / 0.229f, 1.0f / 0.224f, 1.0f / 0.225f};
    }
  }
  cv::Mat input(h, w, CV_32FC3);
  const int rc = GeneralModelPreprocess(converted, size, input, true, scale, mean, norm, reverse);
  if (rc != 0) return rc;
  inputs.mats.push_back(input);
  return 0;
}

int ReadClassifierOutputs(const ClassifierProcess& process, const ClassifyModelExtraInfo& info,
                          const std::vector<FeatureMap<float>*>& outputs, const std::vector<std::string>& classes,
                          ClassifierMotionState& state, std::vector<ClassificationResult>& results, int top_k) {
  if (outputs.empty() || outputs[0] == nullptr) {
    VXA_LOGE("the model gave no output \"%s\"", info.output_names.empty() ? "" : info.output_names[0].c_str());
    return kClassifierGetModelOutputFailed;
  }
  // Other tasks read the first output only, even when the model has two heads.
  if (process.config().GetTaskType() != kHighlightFlow) {
    return process.Postprocess(*outputs[0], classes, results, top_k);
  }
  if (outputs.size() < 2 || outputs[1] == nullptr || info.input_shapes.size() < 3 || info.output_shapes.size() < 2) {
    VXA_LOGE("the highlight model gave no score output");
    return kClassifierGetModelOutputFailed;
  }
  const int p = ClsShapeProduct(info.input_shapes[2]);
  const int q = ClsShapeProduct(info.output_shapes[1]);
  // All sizes are checked before anything is written, so a failure keeps the old recurrent
  // features. An empty state, as when no input was prepared, fails here too. At least two scores
  // are needed because HighlightPostprocess writes two.
  if (outputs[0]->Ptr() == nullptr || outputs[0]->ElementSize() < p ||
      state.recurrent.total() < static_cast<size_t>(p) || outputs[1]->Ptr() == nullptr ||
      outputs[1]->ElementSize() < q || q < 2) {
    VXA_LOGE("the highlight model's outputs hold %d and %d values, not %d and %d", outputs[0]->ElementSize(),
             outputs[1]->ElementSize(), p, q);
    return kClassifierGetModelOutputFailed;
  }
  std::memcpy(state.recurrent.data, outputs[0]->Ptr(), static_cast<size_t>(p) * sizeof(float));
  // Rewrites the first two scores in the output buffer as probabilities, which is why Postprocess
  // applies no softmax for this task.
  ClassifierProcess::HighlightPostprocess(outputs[1]->Ptr(), q);
  return process.Postprocess(*outputs[1], classes, results, top_k);
}

}  // namespace vxa
