/*
 * Sets up a matting model's configuration by creating an empty description and letting a temporary
 * PersonModelConfig fill it for the requested version and aspect ratio.
 */
#include "segmentor/rvm/config/config.h"

namespace vxa {
namespace rvm {

RvmConfig::RvmConfig(const InputAspectRatio& aspect, const InputFormat& format,
                     const std::string& requested_version)
    : input_format(format), version(requested_version) {
  model_description = std::make_shared<RvmModelDescription>();
  PersonModelConfig model_config(aspect, requested_version);
  model_config.SetVersionAndParam(model_description);
}

}  // namespace rvm
}  // namespace vxa
