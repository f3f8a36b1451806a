#include "segmentor/rvm/mnn/mnn_rvmsegmentor.h"

#include <string>
#include <vector>

#include "segmentor/rvm/rvm_preprocess.h"
#include "segmentor/segment_util.h"
#include "util/feature_map.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace rvm {

MNNRvmSegmentor::MNNRvmSegmentor(const std::string& model_path, const RvmConfig& rvm_config) : config(rvm_config) {
  status = 0;
  log_util::LogGuard guard("mnn_rvmsegmentor", &status);
  if (!config.model_description || !RvmDescriptionUsable(config.model_description->GetExtraInfo())) {
    VXA_LOGE("MNNRvmSegmentor: no matting model is described for version \"%s\"", config.version.c_str());
    status = 148;
    return;
  }
  const ModelExtraInfo& info = config.model_description->GetExtraInfo();
  model_info = info;
  if (!config.cache_dir.empty() && config.mnn_params.forward_type == 1) {
    config.mnn_params.cache_file =
        config.cache_dir + "/" + "cl_cache_" + config.version + "_GpuMode" + std::to_string(config.mnn_params.gpu_mode);
  }
  pipeline = std::make_shared<util::MNNPipeline>(model_path, config.model_description, config.mnn_params);
  status = pipeline->IsOpen();
  if (status != 0) return;
  status = pipeline->InitImageProcess(info.means, info.norms, "RGB", "RGB", "BILINEAR");
  if (status != 0) return;
  for (size_t k = 1; k <= 4; ++k) {
    int n = 1;
    for (int v : info.input_shapes[k]) n *= v;
    pipeline->SetInputTensorData(cv::Mat::zeros(n, 1, CV_32FC1), info.input_names[k], MNN::Tensor::CAFFE);
  }
}

int MNNRvmSegmentor::Segment(const cv::Mat& image, SegmentationResult& result) {
  if (image.data == nullptr || image.total() == 0) return 2;
  if (status != 0) return status;
  cv::Mat& blob = blob_;
  RvmPreprocessFrame(image, config, blob);
  int code = pipeline->SetInputTensorData(blob, model_info.input_names[0], MNN::Tensor::CAFFE);
  if (code != 0) return code;
  code = pipeline->RunSession();
  if (code != 0) return code;

  MNN::Tensor* matte = pipeline->GetOutputTensorData(model_info.output_names[0]);
  if (matte == nullptr) {
    VXA_LOGE("MNNRvmSegmentor: the model gave no matte \"%s\"", model_info.output_names[0].c_str());
    return 23;
  }
  MNNFeatureMap<float> matte_map;
  matte_map.Create(matte, true);
  const std::vector<int>& out_shape = model_info.output_shapes[0];
  if (matte_map.Height() != out_shape[2] || matte_map.Width() != out_shape[3] ||
      matte_map.ElementSize() != out_shape[2] * out_shape[3]) {
    VXA_LOGE("MNNRvmSegmentor: matte of %d x %d, expected %d x %d", matte_map.Width(), matte_map.Height(),
             out_shape[3], out_shape[2]);
    return 14;
  }
  // The state copies are checked before anything is written, so a model
  // that breaks the contract leaves the matte and the states as they were.
  const auto& outputs = pipeline->GetOutputTensorDataAll();
  const auto inputs = pipeline->GetInputTensorDataAll();
  MNN::Tensor* from[4] = {nullptr, nullptr, nullptr, nullptr};
  MNN::Tensor* to[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int k = 0; k < 4; ++k) {
    const std::string n = std::to_string(k + 1);
    auto o = outputs.find("r" + n + "o");
    auto i = inputs.find("r" + n + "i");
    if (o == outputs.end() || i == inputs.end()) {
      VXA_LOGE("MNNRvmSegmentor: the model lacks state r%so or r%si", n.c_str(), n.c_str());
      return 23;
    }
    if (o->second->shape() != i->second->shape() || o->second->getType().bits != i->second->getType().bits) {
      VXA_LOGE("MNNRvmSegmentor: state r%so does not fit r%si", n.c_str(), n.c_str());
      return 14;
    }
    from[k] = o->second;
    to[k] = i->second;
  }
  FeatureMapToSeg(matte_map, result.mask, 1);
  for (int k = 0; k < 4; ++k) to[k]->copyFromHostTensor(from[k]);
  return 0;
}

}  // namespace rvm
}  // namespace vxa
