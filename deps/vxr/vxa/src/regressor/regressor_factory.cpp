#include "regressor/regressor_factory.h"

#include "regressor/ios/coreml_mobilenetv2_regressor.h"
#include "regressor/mnn/mnn_mobilenetv2_regressor.h"

namespace vxa {
namespace regressor {

std::shared_ptr<Regressor> CoremlRegressorFactory::CreateRegressor(const std::string& model_path,
                                                                   const RegressorConfig& config) const {
  return std::make_shared<CoremlMobilenetv2Regressor>(model_path, config);
}

std::shared_ptr<Regressor> MNNRegressorFactory::CreateRegressor(const std::string& model_path,
                                                                const RegressorConfig& config) const {
  return std::make_shared<MNNMobilenetv2Regressor>(model_path, config);
}

}  // namespace regressor
}  // namespace vxa
