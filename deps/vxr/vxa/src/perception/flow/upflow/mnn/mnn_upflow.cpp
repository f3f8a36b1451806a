#include "perception/flow/upflow/mnn/mnn_upflow.h"

#include <iostream>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace flow {

MNNUPFlow::MNNUPFlow(const std::string& model_path, const UPFlowConfig& flow_config) : config(flow_config) {
  canceled.store(false);
  status = 0;
  log_util::LogGuard guard("mnn_upflow", &status);
  model_info = &config.model_description->GetModelInfo();
  pipeline = std::make_shared<util::MNNPipeline>(model_path, config.model_description, config.mnn_params);
  status = pipeline->IsOpen();
  if (status != 0) return;
  flow_process = std::make_shared<FlowProcess>(config);
}

int MNNUPFlow::ResetOpticalFlow() {
  first_frame = true;
  return 0;
}

int MNNUPFlow::SetOutputUnfold(bool unfold) {
  output_unfold = unfold;
  return 0;
}

int MNNUPFlow::SetModelInputSize(const cv::Size& size, int channels) {
  if (status != 0) return status;
  const std::string& type = model_info->description;
  if ((type == "normal" || type == "normal_deflick") && model_info->input_names.size() >= 2) {
    const std::vector<int> shape = {1, channels, size.height, size.width};
    return pipeline->SetDynamicInputs({shape, shape}, {model_info->input_names[0], model_info->input_names[1]});
  }
  if (type == "bino_stitch" && model_info->input_names.size() >= 5) {
    const std::vector<int> image = {1, 1, size.height, size.width};
    const std::vector<int> flow = {1, 2, size.height / 8, size.width / 8};
    return pipeline->SetDynamicInputs({image, image, image, flow, flow},
                                      std::vector<std::string>(model_info->input_names.begin(),
                                                               model_info->input_names.begin() + 5));
  }
  VXA_LOGE("SetModelInputSize: unknown flow model type \"%s\"", type.c_str());
  return 0;
}

int MNNUPFlow::ChooseModelInputSize(const cv::Mat& reference, int channels) {
  if (!model_input_size.empty()) return 0;
  const float w = static_cast<float>(reference.cols);
  const float h = static_cast<float>(reference.rows);
  const cv::Size target(static_cast<int>(w * config.input_scale), static_cast<int>(h * config.input_scale));
  cv::Size size;
  flow_process->FindDynamicInput(target, &size);
  if (size.width <= 0 || size.height <= 0) {
    VXA_LOGE("flow: input scale %f leaves no model input for %d x %d", config.input_scale, reference.cols,
             reference.rows);
    return 148;
  }
  const int code = SetModelInputSize(size, channels);
  if (code != 0) return code;
  model_input_size = size;
  flow_scale[0] = w / static_cast<float>(size.width);
  flow_scale[1] = h / static_cast<float>(size.height);
  return 0;
}

int MNNUPFlow::Estimate(const cv::Mat& frame0, const cv::Mat& frame1, cv::Mat& flow) {
  if (status != 0) return status;
  int code = flow_process->LegitimacyCheck(frame0, frame1);
  if (code != 0) return code;
  if (model_info->input_names.size() < 2 || model_info->output_names.empty()) {
    VXA_LOGE("flow: the model description names no frame inputs");
    return 148;
  }
  const int channels = static_cast<int>(config.channels);
  code = ChooseModelInputSize(frame1, channels);
  if (code != 0) return code;
  input_maps[0] = pipeline->GetInputFeatureMap<float>(model_info->input_names[0]);
  input_maps[1] = pipeline->GetInputFeatureMap<float>(model_info->input_names[1]);
  cv::Mat a = frame0, b = frame1;
  if (frame0.cols != model_input_size.width || frame0.rows != model_input_size.height) {
    cv::resize(frame0, a, model_input_size, 0, 0, cv::INTER_AREA);
    cv::resize(frame1, b, model_input_size, 0, 0, cv::INTER_AREA);
  }
  for (int i = 0; i < 2; ++i) {
    code = flow_process->Preprocess(i == 0 ? a : b, input_maps[i], channels, 0.0f, 255.0f, config.norm_scale,
                                    config.norm_mean);
    if (code != 0) return code;
  }
  pipeline->SetInputFeatureMapData<float>(input_maps[0], model_info->input_names[0]);
  pipeline->SetInputFeatureMapData<float>(input_maps[1], model_info->input_names[1]);
  if (canceled.load()) {
    VXA_LOGW("operation canceled by user");
    return 206;
  }
  code = pipeline->RunSession();
  if (code != 0) return code;
  output_maps[0] = pipeline->GetOutputFeatureMapData<float>(model_info->output_names[0]);
  const int rows = static_cast<int>(config.flow_height);
  const int cols = static_cast<int>(config.flow_width);
  if (rows <= 0 || cols <= 0) return 148;
  // Unfolded, the model's two planes are copied as they lie, horizontal
  // above vertical, in one run of the horizontal factor.
  cv::Mat image = output_unfold ? cv::Mat::zeros(2 * rows, cols, CV_32FC1) : cv::Mat(rows, cols, CV_32FC2);
  code = flow_process->PostprocessFlowNet(output_maps[0], &image, output_unfold ? 1 : 2, -4096.0f, 4096.0f,
                                          flow_scale[0], flow_scale[1]);
  flow = image;
  return code;
}

int MNNUPFlow::EstimateWithMask(const cv::Mat& frame0, const cv::Mat& frame1, const cv::Mat& mask,
                                cv::Mat& flow_forward, cv::Mat& flow_backward) {
  std::lock_guard<std::mutex> lock(mutex);
  if (status != 0) return status;
  int code = flow_process->LegitimacyCheckGray(frame0, frame1, mask);
  if (mask.data != nullptr && mask.total() > 0) {
    // The caller's mask becomes 0 and 1 in place.
    cv::Mat shared = mask;
    const cv::Mat on = shared > 0;
    shared.setTo(0);
    shared.setTo(1, on);
  }
  if (code != 0) return code;
  if (model_info->input_names.size() < 5 || model_info->output_names.size() < 2) {
    VXA_LOGE("flow: the masked estimation needs the two-way model layout");
    return 148;
  }
  code = ChooseModelInputSize(frame1, 1);
  if (code != 0) return code;
  for (int i = 0; i < 3; ++i) input_maps[i] = pipeline->GetInputFeatureMap<float>(model_info->input_names[i]);
  cv::Mat a = frame0, b = frame1, m = mask;
  if (frame0.size() != model_input_size) {
    cv::resize(frame0, a, model_input_size, 0, 0, cv::INTER_AREA);
    cv::resize(frame1, b, model_input_size, 0, 0, cv::INTER_AREA);
    cv::resize(mask, m, model_input_size, 0, 0, cv::INTER_NEAREST);
  }
  const int results[3] = {
      flow_process->Preprocess(a, input_maps[0], 1, -1.0f, 1.0f, 0.0039216f, 110.1753f),
      flow_process->Preprocess(b, input_maps[1], 1, -1.0f, 1.0f, 0.0039216f, 110.1753f),
      flow_process->Preprocess(m, input_maps[2], 1, 0.0f, 1.0f, 1.0f, 0.0f),
  };
  for (int r : results) {
    if (r != 0) return r;
  }
  if (first_frame) {
    flow_forward.release();
    flow_backward.release();
    code = CalcFlows(flow_forward, flow_backward);
    if (code == 0) first_frame = false;
  } else {
    code = CalcFlows(flow_forward, flow_backward);
  }
  return code;
}

int MNNUPFlow::CalcFlows(cv::Mat& flow_forward, cv::Mat& flow_backward) {
  if (model_info->input_names.size() < 5 || model_info->output_names.size() < 2 || model_input_size.empty()) {
    return 148;
  }
  for (int i = 0; i < 3; ++i) pipeline->SetInputFeatureMapData<float>(input_maps[i], model_info->input_names[i]);
  const int h8 = model_input_size.height / 8, w8 = model_input_size.width / 8;
  int code = 0;
  const bool carried = flow_forward.rows == h8 && flow_forward.cols == w8 && flow_backward.rows == flow_forward.rows &&
                       flow_backward.cols == flow_forward.cols && input_maps[3] && input_maps[4];
  if (carried) {
    code = flow_process->Preprocess(flow_forward, input_maps[3], 2, -8.0f, 8.0f, 1.0f, 0.0f);
    if (code == 0) code = flow_process->Preprocess(flow_backward, input_maps[4], 2, -8.0f, 8.0f, 1.0f, 0.0f);
  } else {
    input_maps[3] = pipeline->GetInputFeatureMap<float>(model_info->input_names[3]);
    input_maps[4] = pipeline->GetInputFeatureMap<float>(model_info->input_names[4]);
    const cv::Mat zero_f = cv::Mat::zeros(h8, w8, CV_32FC2);
    const cv::Mat zero_b = cv::Mat::zeros(h8, w8, CV_32FC2);
    code = flow_process->Preprocess(zero_f, input_maps[3], 2, -8.0f, 8.0f, 1.0f, 0.0f);
    if (code == 0) code = flow_process->Preprocess(zero_b, input_maps[4], 2, -8.0f, 8.0f, 1.0f, 0.0f);
    std::cout << " Init input_flows" << std::endl;
    std::cout << "[" << zero_f.cols << " x " << zero_f.rows << "]" << std::endl;
    std::cout << "[" << zero_b.cols << " x " << zero_b.rows << "]" << std::endl;
  }
  if (code != 0) return code;
  pipeline->SetInputFeatureMapData<float>(input_maps[3], model_info->input_names[3]);
  pipeline->SetInputFeatureMapData<float>(input_maps[4], model_info->input_names[4]);
  if (canceled.load()) {
    VXA_LOGW("operation canceled by user");
    return 206;
  }
  code = pipeline->RunSession();
  if (code != 0) return code;
  output_maps[0] = pipeline->GetOutputFeatureMapData<float>(model_info->output_names[0]);
  output_maps[1] = pipeline->GetOutputFeatureMapData<float>(model_info->output_names[1]);
  cv::Mat forward(model_input_size.height / 4, model_input_size.width / 4, CV_32FC2);
  cv::Mat backward(model_input_size.height / 4, model_input_size.width / 4, CV_32FC2);
  code = flow_process->PostprocessFlowNet(output_maps[0], &forward, 2, -16.0f, 16.0f, flow_scale[0], flow_scale[1]);
  if (code != 0) return code;
  code = flow_process->PostprocessFlowNet(output_maps[1], &backward, 2, -16.0f, 16.0f, flow_scale[0], flow_scale[1]);
  if (code != 0) return code;
  flow_forward = forward;
  flow_backward = backward;
  return 0;
}

}  // namespace flow
}  // namespace vxa
