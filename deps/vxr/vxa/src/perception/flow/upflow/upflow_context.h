#pragma once

#include <memory>
#include <string>

#include "perception/flow/upflow/flow_estimator.h"
#include "perception/flow/upflow/upflow_config.h"
#include "perception/flow/upflow/upflow_factory.h"

namespace vxa {
namespace flow {

// Optical flow on the model engine (engine 1 only). When the configuration
// names a model id, the model file is checked against the registry first.
// The forwarding operations return the context's status while it holds no
// estimator.
class UPFlowContext : public FlowEstimator {
 public:
  UPFlowContext(const std::string& model_path, const AIEngineType& engine, const UPFlowConfig& config);

  int IsOpen() const override { return status; }
  int ResetOpticalFlow() override;
  int SetOutputUnfold(bool unfold) override;
  int EstimateWithMask(const cv::Mat& frame0, const cv::Mat& frame1, const cv::Mat& mask, cv::Mat& flow_forward,
                       cv::Mat& flow_backward) override;
  int Estimate(const cv::Mat& frame0, const cv::Mat& frame1, cv::Mat& flow) override;
  int EstimateWithMask(const cv::Mat& frame0, const cv::Mat& frame1, const cv::Mat& mask, const cv::Mat& extra,
                       cv::Mat& flow_forward, cv::Mat& flow_backward) override;

  int status = -1;
  std::shared_ptr<FlowEstimator> estimator;
  std::shared_ptr<UPFlowFactory> factory;

 private:
  int Missing() const { return status != 0 ? status : 140; }
};

}  // namespace flow
}  // namespace vxa
