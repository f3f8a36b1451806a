#pragma once

#include <memory>
#include <string>

#include "regressor/regressor.h"
#include "regressor/regressor_config.h"

namespace vxa {
namespace regressor {

class RegressorFactory {
 public:
  virtual ~RegressorFactory() = default;
  virtual std::shared_ptr<Regressor> CreateRegressor(const std::string& model_path,
                                                     const RegressorConfig& config) const = 0;
};

class CoremlRegressorFactory : public RegressorFactory {
 public:
  std::shared_ptr<Regressor> CreateRegressor(const std::string& model_path,
                                             const RegressorConfig& config) const override;
};

class MNNRegressorFactory : public RegressorFactory {
 public:
  std::shared_ptr<Regressor> CreateRegressor(const std::string& model_path,
                                             const RegressorConfig& config) const override;
};

}  // namespace regressor
}  // namespace vxa
