#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "segmentor/rvm/config/model_config/person_model_config.h"
#include "util/model_info.h"

namespace vxa {
namespace rvm {

// 0: packed 8-bit BGR or BGRA; 1: planar I420 in one single-channel matrix
// of height x 3/2 rows.
using InputFormat = int32_t;

class RvmConfig {
 public:
  RvmConfig(const InputAspectRatio& aspect, const InputFormat& format, const std::string& requested_version);
  virtual ~RvmConfig() = default;

  InputFormat GetInputFormat() const { return input_format; }
  const std::shared_ptr<RvmModelDescription>& GetModelDescription() const { return model_description; }

  OrtParams ort_params;
  MNNParams mnn_params;
  CoremlParams coreml_params;
  InputFormat input_format = 0;
  std::string cache_dir;
  std::string version;
  bool input_blur = false;
  std::shared_ptr<RvmModelDescription> model_description;
};

}  // namespace rvm
}  // namespace vxa
