#include "regressor/regressor_context.h"

#include "util/model_interact.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace regressor {

RegressorContext::RegressorContext(const std::string& model_path, const RegressorConfig& config,
                                   const AIEngineType& engine) {
  status = 0;
  log_util::LogGuard guard("regressor_context", &status);
  if (config.model_id != kModelIDNone && Check(model_path, config.model_id, engine) != 0) {
    VXA_LOGE("model check failed");
    status = 500;
    return;
  }
  if (engine == kAIEngineCoreML) {
    factory = std::make_shared<CoremlRegressorFactory>();
  } else if (engine == kAIEngineMNN) {
    factory = std::make_shared<MNNRegressorFactory>();
  } else {
    status = 140;
    return;
  }
  regressor = factory->CreateRegressor(model_path, config);
  status = regressor ? regressor->IsOpen() : 140;
}

int RegressorContext::Regress(const cv::Mat& image, RegressorResult* result) {
  if (!regressor) return status != 0 ? status : 140;
  return regressor->Regress(image, result);
}

}  // namespace regressor
}  // namespace vxa
