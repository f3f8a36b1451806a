#include "perception/flow/upflow/upflow_factory.h"

#include "perception/flow/upflow/mnn/mnn_upflow.h"

namespace vxa {
namespace flow {

std::shared_ptr<FlowEstimator> MNNUPFlowFactory::CreateEstimator(const std::string& model_path,
                                                                 const UPFlowConfig& config) const {
  return std::make_shared<MNNUPFlow>(model_path, config);
}

}  // namespace flow
}  // namespace vxa
