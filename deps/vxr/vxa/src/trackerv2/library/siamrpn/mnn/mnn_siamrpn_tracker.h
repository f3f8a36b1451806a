#pragma once

// The SiamRPN detect branch on the model engine: search network, depthwise
// correlation with the template kernels, head network, anchor decoding.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "trackerv2/library/siamrpn/siamrpn_config.h"
#include "trackerv2/library/siamrpn/siamrpn_util.h"

namespace MNN {
class Interpreter;
class Session;
class Tensor;
}  // namespace MNN

namespace vxt {

class CoremlSiamrpnDetector;

// Depthwise valid cross-correlation, stride 1, no padding, no bias: every
// channel of the planar input (channels x height x width) correlated with
// the same channel of the kernel (channels x kernel_height x kernel_width),
// not flipped, into the caller's output of channels x (height -
// kernel_height + 1) x (width - kernel_width + 1). Channels go in groups of
// four lanes; the output pixels of a group are summed in parallel, each by
// one task over the taps in row-major order, so the result does not depend
// on the number of threads. Returns false, writing nothing, when a pointer
// is null, channels < 1, or the kernel is empty or larger than the input.
bool DepthwiseConv2DPackC4_S1D1P0B0(const float* input, const float* kernel, float* output, int channels,
                                    int height, int width, int kernel_height, int kernel_width);

// Single-precision exponential of the score softmax: x clamped to [-87, 87],
// 2^k times a fifth-order polynomial of the remainder.
float SiamrpnFastExp(float x);

// Result codes of the detect branch besides the shared ones.
enum SiamrpnDetectCode : int {
  kSiamrpnModelNotLoaded = 20,
  kSiamrpnSessionNotCreated = 21,
  // A tensor of the model interface is missing or not of the shape the
  // decoding needs.
  kSiamrpnTensorMismatch = 23,
  kSiamrpnRunFailed = 25,
  kSiamrpnConvertFailed = 26,
  kSiamrpnBadFeatures = 250,
  kSiamrpnBadKernels = 251,
  kSiamrpnBadCorrelation = 252,
};

// First-frame half of the tracker: the template backbone and neck turn the
// target's crop into the four correlation kernels. Exists only inside one
// initialisation. The model shapes are checked when opened.
class SiamRPNTrackerTemplatev2 {
 public:
  explicit SiamRPNTrackerTemplatev2(const SiamrpnTrackerConfig& config);
  ~SiamRPNTrackerTemplatev2();
  SiamRPNTrackerTemplatev2(const SiamRPNTrackerTemplatev2&) = delete;
  SiamRPNTrackerTemplatev2& operator=(const SiamRPNTrackerTemplatev2&) = delete;

  // 0 when both models are ready; 20, 21 or 23 otherwise.
  int IsOpen() const { return open_status_; }
  // Appends four kernel tensors, owned by the caller; 0, 25 or 26, and
  // nothing appended on failure.
  int GenerateTemplateKernels(const cv::Mat& image, const cv::Rect_<double>& box,
                              std::vector<MNN::Tensor*>& kernels);
  void ReleaseTemplateSess();
  float CropSide() const { return crop_side_; }

 private:
  bool CheckInterface();

  float crop_side_ = 0.f;
  SiamrpnTrackerConfig config_;
  std::shared_ptr<MNN::Interpreter> template_interpreter_;
  MNN::Session* template_session_ = nullptr;
  MNN::Tensor* template_input_ = nullptr;
  std::vector<MNN::Tensor*> template_outputs_;
  std::shared_ptr<MNN::Interpreter> neck_interpreter_;
  MNN::Session* neck_session_ = nullptr;
  std::vector<MNN::Tensor*> neck_inputs_;
  std::vector<MNN::Tensor*> neck_outputs_;
  int open_status_ = 0;
};

// Per-frame half of the tracker. The search network runs on the model
// engine for the engine name "mnn" and on the compiled-model framework for
// any other name; the head always runs on the model engine. Every tensor shape the decoding relies on is checked when
// the models are opened and again on what each run returns.
class SiamRPNTrackerDetectv2 {
 public:
  explicit SiamRPNTrackerDetectv2(const SiamrpnTrackerConfig& config);
  ~SiamRPNTrackerDetectv2();
  SiamRPNTrackerDetectv2(const SiamRPNTrackerDetectv2&) = delete;
  SiamRPNTrackerDetectv2& operator=(const SiamRPNTrackerDetectv2&) = delete;

  int IsOpen() const { return open_status_; }

  // Takes ownership of the four template kernels (also when it refuses
  // them). 39 for a box whose sides sum to 10 or less, 251 for kernels that
  // are not four tensors of the template shape, 34 on a branch that did not
  // open.
  int Init(const cv::Rect_<double>& box, std::vector<MNN::Tensor*> kernels);

  // One step on a BGR 8-bit image; box is the previous result. On failure
  // result and score are left as they were.
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score);

  void ReleaseDetectSess();

 private:
  bool CheckInterface();

  float template_crop_side_ = 127.f;
  float search_crop_side_ = 255.f;
  std::vector<Anchor> anchors_;
  SiamrpnTrackerConfig config_;
  cv::Mat window_;
  cv::Point2f target_centre_;
  cv::Point2f target_size_;
  std::shared_ptr<CoremlSiamrpnDetector> coreml_detector_;
  std::string engine_;
  std::shared_ptr<MNN::Interpreter> search_interpreter_;
  MNN::Session* search_session_ = nullptr;
  MNN::Tensor* search_input_ = nullptr;
  std::vector<MNN::Tensor*> search_outputs_;
  std::vector<MNN::Tensor*> xcorr_outputs_;
  std::shared_ptr<MNN::Interpreter> head_interpreter_;
  MNN::Session* head_session_ = nullptr;
  std::vector<MNN::Tensor*> head_inputs_;
  std::vector<MNN::Tensor*> head_outputs_;
  int open_status_ = 0;
  std::vector<MNN::Tensor*> kernels_;
  // Shapes fixed at opening: search features C x FH x FW, kernels C x KH x
  // KW, score map S x S.
  int channels_ = 0;
  int feature_h_ = 0;
  int feature_w_ = 0;
  int kernel_h_ = 0;
  int kernel_w_ = 0;
  int score_size_ = 0;
};

}  // namespace vxt
