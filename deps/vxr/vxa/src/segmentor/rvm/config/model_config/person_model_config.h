/*
 * Defines the record that describes a matting model and the scheme that fills it: CustomConfig
 * settles the version and leaves the default version and the parameters to its subclass.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/model_info.h"

namespace vxa {
namespace rvm {

using InputAspectRatio = int32_t;

using ModelExtraInfo = util::NormalisedModelInfo;

class RvmModelDescription : public util::ModelDescription {
 public:
  const util::ModelInfo& GetModelInfo() const override { return info_; }
  // The whole record, normalisation included.
  const ModelExtraInfo& GetExtraInfo() const { return info_; }
  // Lets SetVersionAndParam replace the record in place, so holders of the shared description see
  // the new values.
  ModelExtraInfo& MutableExtraInfo() { return info_; }

 private:
  ModelExtraInfo info_;
};

class CustomConfig {
 public:
  CustomConfig(const InputAspectRatio& aspect, const std::string& requested_version)
      : aspect_ratio(aspect), version(requested_version) {}
  virtual ~CustomConfig() = default;

  virtual std::string GetReleaseVersion(const InputAspectRatio& aspect) = 0;
  virtual void SetParam(ModelExtraInfo& info) = 0;

  void SetVersionAndParam(std::shared_ptr<RvmModelDescription> description);

  InputAspectRatio aspect_ratio;
  std::string version;
  // Empty until SetVersionAndParam sets it, which happens before SetParam reads it.
  std::string release_version;
};

class PersonModelConfig : public CustomConfig {
 public:
  using CustomConfig::CustomConfig;
  std::string GetReleaseVersion(const InputAspectRatio& aspect) override;
  void SetParam(ModelExtraInfo& info) override;
};

}  // namespace rvm
}  // namespace vxa
