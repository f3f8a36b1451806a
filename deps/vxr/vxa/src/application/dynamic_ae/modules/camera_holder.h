#pragma once

// The camera-holder module: runs one model on the first frame of a task and
// answers the run's status; it writes nothing into the frame's result. Its
// owner initialises it from a single model item instead of the model set.

#include <memory>
#include <vector>

#include "application/dynamic_ae/modules/module_base.h"

namespace vxa {
namespace mmdet {
class MMDetectionModelDescription;
}
namespace util {
class MNNPipeline;
}

namespace dynamic_ae {

class CameraHolder : public ModuleBase {
 public:
  CameraHolder();
  ~CameraHolder() override;

  CameraHolder(const CameraHolder&) = delete;
  CameraHolder& operator=(const CameraHolder&) = delete;

  using ModuleBase::InitModule;
  using ModuleBase::RunModule;

  // Keeps a copy of `item`, hands the address of its run parameters to
  // `params` when the item runs on MNN and loads the item's model in a new
  // pipeline. Always 0: a model that did not load shows in later runs.
  int InitModule(std::vector<MNNParams*>& params, const ModelInfoItem& item);

  // Runs the model on the first frame, taken as channel-first data for the
  // description's first input. 0 on success; otherwise the runtime's code
  // (a model that did not load, an input the frame does not fit, a failed
  // run), 700 without a frame, 702 without a loaded pipeline or without a
  // description naming the model's first input and output. `frame_id` and
  // `record` are not used.
  int RunModule(int frame_id, const std::vector<FrameItem>& frames,
                cvflow::AutoEditorFrontendResult& record) override;

  // The model's tensor names; the owner sets it before InitModule.
  std::shared_ptr<mmdet::MMDetectionModelDescription> model_desc;
  ModelInfoItem model_item;
  MNNParams mnn_params;
  std::shared_ptr<util::MNNPipeline> pipeline;
};

}  // namespace dynamic_ae
}  // namespace vxa
