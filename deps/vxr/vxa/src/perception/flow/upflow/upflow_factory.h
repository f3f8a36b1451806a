#pragma once

#include <memory>
#include <string>

#include "perception/flow/upflow/flow_estimator.h"
#include "perception/flow/upflow/upflow_config.h"

namespace vxa {
namespace flow {

class UPFlowFactory {
 public:
  virtual ~UPFlowFactory() = default;
  virtual std::shared_ptr<FlowEstimator> CreateEstimator(const std::string& model_path,
                                                         const UPFlowConfig& config) const = 0;
};

class MNNUPFlowFactory : public UPFlowFactory {
 public:
  std::shared_ptr<FlowEstimator> CreateEstimator(const std::string& model_path,
                                                 const UPFlowConfig& config) const override;
};

}  // namespace flow
}  // namespace vxa
