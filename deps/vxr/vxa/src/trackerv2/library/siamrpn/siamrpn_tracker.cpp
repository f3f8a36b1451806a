/*
 * Drives the two SiamRPN branches behind the tracker interface and turns their failures into
 * return codes. ReadParam must come first: it copies the settings, checks the models and opens the
 * detect branch. Init then builds a short-lived template branch, which makes the kernels from the
 * first frame, and hands them to the detect branch. Update only forwards to that branch, and only
 * after an Init that returned 0.
 */
#include "trackerv2/library/siamrpn/siamrpn_tracker.h"

#include <string>
#include <vector>

#include "llog/llog_message.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/library/siamrpn/mnn/mnn_siamrpn_tracker.h"
#include "trackerv2/library/tracking_input.h"
#include "util/model_interact.h"
#include "util/vxa_log.h"

namespace vxt {

namespace {
constexpr int kEngineRefused = 5;
}

SiamRPNTrackerv2::SiamRPNTrackerv2() = default;
SiamRPNTrackerv2::~SiamRPNTrackerv2() = default;

bool SiamRPNTrackerv2::IsTensorRt() const { return config_.siamrpn_model_engine == "tensorrt"; }

int SiamRPNTrackerv2::CheckInput(const cv::Mat& image, const cv::Rect_<double>& box) {
  return VXT_CHECK_TRACKING_INPUT(image, box);
}

int SiamRPNTrackerv2::ReadParam(const vxt::AlgorithmParam& param) {
  config_.siamrpn_template = param.siamrpn_template;
  config_.siamrpn_template_neck = param.siamrpn_template_neck;
  config_.siamrpn_detect = param.siamrpn_detect;
  config_.siamrpn_head = param.siamrpn_head;
  config_.template_model_id = static_cast<vxa::ModelID>(param.template_model_id);
  config_.template_neck_model_id = static_cast<vxa::ModelID>(param.template_neck_model_id);
  config_.detect_model_id = static_cast<vxa::ModelID>(param.detect_model_id);
  config_.head_model_id = static_cast<vxa::ModelID>(param.head_model_id);
  config_.siamrpn_template_onnx = param.siamrpn_template_onnx;
  config_.siamrpn_search_onnx = param.siamrpn_search_onnx;
  config_.siamrpn_template_neck_onnx = param.siamrpn_template_neck_onnx;
  config_.siamrpn_head_onnx = param.siamrpn_head_onnx;
  config_.siamrpn_model_engine = param.siamrpn_model_engine;
  // Engine names other than "coreml" are checked as MNN. That includes "tensorrt", which is
  // refused only after this check, so a bad model is reported before a refused engine.
  const vxa::AIEngineType engine =
      config_.siamrpn_model_engine == "coreml" ? vxa::kAIEngineCoreML : vxa::kAIEngineMNN;
  const std::pair<vxa::ModelID, const std::string*> models[] = {
      {config_.template_model_id, &config_.siamrpn_template},
      {config_.template_neck_model_id, &config_.siamrpn_template_neck},
      {config_.detect_model_id, &config_.siamrpn_detect},
      {config_.head_model_id, &config_.siamrpn_head}};
  for (const auto& m : models) {
    // A model whose id is kModelIDNone skips the check; the others must all pass before a detect
    // branch is created.
    if (m.first != vxa::kModelIDNone && vxa::Check(*m.second, m.first, engine) != 0) {
      VXA_LOGE("model check failed\n");
      return kAlgorithmModelCheckFailed;
    }
  }
  if (IsTensorRt()) {
    VXA_LOGE("Can not use TensorRT engine.\n");
    return kEngineRefused;
  }
  detect_ = std::make_shared<SiamRPNTrackerDetectv2>(config_);
  // The branch is kept even when opening failed, which is why Init asks for IsOpen again.
  return detect_->IsOpen();
}

int SiamRPNTrackerv2::Init(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (CheckInput(image, box) != 0) {
    VXA_LOGE("SiamRPN Tracker init failed.\n");
    return kAlgorithmInvalidInput;
  }
  if (IsTensorRt()) {
    VXA_LOGE("Can not use TensorRT engine to run Init Tracker.\n");
    return kEngineRefused;
  }
  // Without an opened detect branch there is nothing to hand kernels to.
  if (!detect_ || detect_->IsOpen() != 0) {
    VXA_LOGE("SiamRPN Tracker has no usable detect models.\n");
    return kAlgorithmInvalidInput;
  }
  // Local to this call, so the template network is held only while the kernels are made.
  SiamRPNTrackerTemplatev2 branch(config_);
  if (branch.IsOpen() != 0) {
    VXA_LOGE("SiamRPN template open failed.\n");
    return branch.IsOpen();
  }
  std::vector<MNN::Tensor*> kernels;
  const int made = branch.GenerateTemplateKernels(image, box, kernels);
  if (made != 0) {
    VXA_LOGE("SiamRPN Tracker generate kernels failed.\n");
    return made;
  }
  branch.ReleaseTemplateSess();
  // Releasing also drops the kernels of an earlier Init, so it has to come before the new ones are
  // handed over; afterwards Update would find none.
  detect_->ReleaseDetectSess();
  const int c = detect_->Init(box, kernels);
  // A failure here ends any earlier tracking, because its kernels are already released. The
  // returns above come before that release and leave both the flag and the old kernels as they
  // were.
  initialized_ = c == 0;
  return c;
}

// The box to search around comes from the caller on each frame; this class stores none. The
// refusals here return before result and score are written.
int SiamRPNTrackerv2::Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
                             float& score) {
  if (CheckInput(image, box) != 0) {
    VXA_LOGE("SiamRPN Tracker Update failed.\n");
    return kAlgorithmInvalidInput;
  }
  if (!initialized_ || !detect_) {
    VXA_LOGE("SiamRPN Tracker is not initialized.\n");
    return kAlgorithmInvalidInput;
  }
  if (IsTensorRt()) {
    VXA_LOGE("Can not use TensorRT engine to run Update Tracker.\n");
    return kEngineRefused;
  }
  return detect_->Update(image, box, result, score);
}

}  // namespace vxt
