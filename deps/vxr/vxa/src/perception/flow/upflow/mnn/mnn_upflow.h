#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "perception/flow/processing/flow_process.h"
#include "perception/flow/upflow/flow_estimator.h"
#include "perception/flow/upflow/upflow_config.h"
#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"

namespace vxa {
namespace flow {

// The flow model on the model engine. The model input size is chosen from
// the first frames and kept; later frames are resized to it.
class MNNUPFlow : public FlowEstimator {
 public:
  MNNUPFlow(const std::string& model_path, const UPFlowConfig& config);

  int IsOpen() const override { return status; }
  int ResetOpticalFlow() override;
  int SetOutputUnfold(bool unfold) override;
  using FlowEstimator::EstimateWithMask;
  // Forward and backward flow carry the previous flows in and the new ones out.
  int EstimateWithMask(const cv::Mat& frame0, const cv::Mat& frame1, const cv::Mat& mask, cv::Mat& flow_forward,
                       cv::Mat& flow_backward) override;
  int Estimate(const cv::Mat& frame0, const cv::Mat& frame1, cv::Mat& flow) override;
  int SetModelInputSize(const cv::Size& size, int channels);
  int CalcFlows(cv::Mat& flow_forward, cv::Mat& flow_backward);

  bool output_unfold = false;
  int status = 0;
  UPFlowConfig config;
  std::shared_ptr<util::MNNPipeline> pipeline;
  std::shared_ptr<FlowProcess> flow_process;
  std::array<std::shared_ptr<MNNFeatureMap<float>>, 5> input_maps;
  std::array<std::shared_ptr<FeatureMap<float>>, 2> output_maps;
  const util::ModelInfo* model_info = nullptr;
  cv::Size model_input_size;
  float flow_scale[2] = {2.0f, 2.0f};
  bool first_frame = true;
  std::mutex mutex;

 private:
  int ChooseModelInputSize(const cv::Mat& reference, int channels);
};

}  // namespace flow
}  // namespace vxa
