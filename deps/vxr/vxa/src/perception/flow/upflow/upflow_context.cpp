#include "perception/flow/upflow/upflow_context.h"

#include "util/model_interact.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace flow {

UPFlowContext::UPFlowContext(const std::string& model_path, const AIEngineType& engine, const UPFlowConfig& config) {
  status = -1;
  log_util::LogGuard guard("upflow_context", &status);
  if (config.model_id != kModelIDNone && Check(model_path, config.model_id, engine) != 0) {
    VXA_LOGE("model check failed");
    status = 500;
    return;
  }
  if (engine != kAIEngineMNN) {
    status = 140;
    return;
  }
  factory = std::make_shared<MNNUPFlowFactory>();
  estimator = factory->CreateEstimator(model_path, config);
  status = estimator ? estimator->IsOpen() : 140;
}

int UPFlowContext::ResetOpticalFlow() { return estimator ? estimator->ResetOpticalFlow() : Missing(); }

int UPFlowContext::SetOutputUnfold(bool unfold) { return estimator ? estimator->SetOutputUnfold(unfold) : Missing(); }

int UPFlowContext::EstimateWithMask(const cv::Mat& frame0, const cv::Mat& frame1, const cv::Mat& mask,
                                    cv::Mat& flow_forward, cv::Mat& flow_backward) {
  return estimator ? estimator->EstimateWithMask(frame0, frame1, mask, flow_forward, flow_backward) : Missing();
}

int UPFlowContext::Estimate(const cv::Mat& frame0, const cv::Mat& frame1, cv::Mat& flow) {
  return estimator ? estimator->Estimate(frame0, frame1, flow) : Missing();
}

int UPFlowContext::EstimateWithMask(const cv::Mat& frame0, const cv::Mat& frame1, const cv::Mat& mask,
                                    const cv::Mat& extra, cv::Mat& flow_forward, cv::Mat& flow_backward) {
  return estimator ? estimator->EstimateWithMask(frame0, frame1, mask, extra, flow_forward, flow_backward)
                   : Missing();
}

}  // namespace flow
}  // namespace vxa
