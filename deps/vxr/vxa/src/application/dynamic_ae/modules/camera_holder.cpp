#include "application/dynamic_ae/modules/camera_holder.h"

#include "detector/mmdetection/configs/config.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

CameraHolder::CameraHolder() = default;

CameraHolder::~CameraHolder() {
  pipeline.reset();
  model_desc.reset();
}

int CameraHolder::InitModule(std::vector<MNNParams*>& params, const ModelInfoItem& item) {
  model_item = item;
  mnn_params = model_item.mnn_params;
  if (model_item.engine == kAIEngineMNN) params.push_back(&mnn_params);
  // The pipeline reads the description once the model has loaded.
  pipeline = std::make_shared<util::MNNPipeline>(model_item.model_path, model_desc, mnn_params);
  return 0;
}

int CameraHolder::RunModule(int /*frame_id*/, const std::vector<FrameItem>& frames,
                            cvflow::AutoEditorFrontendResult& /*record*/) {
  if (!pipeline) {
    VXA_LOGE("CameraHolder: no model, InitModule has not run");
    return 702;
  }
  // A model that did not load answers its own code to every call.
  if (const int code = pipeline->IsOpen(); code != 0) return code;
  if (frames.empty()) {
    VXA_LOGE("CameraHolder: no frame to run");
    return 700;
  }
  if (!model_desc || model_desc->GetModelInfo().input_names.empty() ||
      model_desc->GetModelInfo().output_names.empty()) {
    VXA_LOGE("CameraHolder: the model description names no input or output");
    return 702;
  }
  const util::ModelInfo& names = model_desc->GetModelInfo();
  // A frame the input does not take must not run the model on stale data.
  int code = pipeline->SetInputTensorData(frames[0].image, names.input_names[0], MNN::Tensor::CAFFE);
  if (code != 0) return code;
  code = pipeline->RunSession();
  if (code == 0) pipeline->GetOutputTensorData(names.output_names[0]);
  return code;
}

}  // namespace dynamic_ae
}  // namespace vxa
