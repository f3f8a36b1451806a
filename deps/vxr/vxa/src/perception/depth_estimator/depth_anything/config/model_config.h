/*
 * Holds the settings of a depth model and the two-step scheme that fills its description.
 * CustomConfig fixes the order, first the version and then its parameters, while a subclass
 * supplies both lookups. DepthAnythingConfig runs this in its constructor and keeps the filled
 * description for the inference code.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/model_info.h"

namespace vxa {
namespace depth_anything {

using InputAspectRatio = int32_t;
// 0: packed 8-bit BGR or BGRA; 1: planar I420 in one single-channel matrix.
using InputFormat = int32_t;

using ModelExtraInfo = util::NormalisedModelInfo;

// Both getters return the same info_, so what is written through MutableExtraInfo shows in each.
// The references last only as long as the description.
class DepthAnythingModelDescription : public util::ModelDescription {
 public:
  const util::ModelInfo& GetModelInfo() const override { return info_; }
  const ModelExtraInfo& GetExtraInfo() const { return info_; }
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

  // A null description is allowed: release_version is still set, but the parameters are dropped.
  void SetVersionAndParam(std::shared_ptr<DepthAnythingModelDescription> description);

  InputAspectRatio aspect_ratio;
  std::string version;
  // Empty until SetVersionAndParam runs, and afterwards too if no version fits the aspect ratio.
  std::string release_version;
};

class DepthAnythingModelConfig : public CustomConfig {
 public:
  using CustomConfig::CustomConfig;
  std::string GetReleaseVersion(const InputAspectRatio& aspect) override;
  void SetParam(ModelExtraInfo& info) override;
};

class DepthAnythingConfig {
 public:
  DepthAnythingConfig(const InputAspectRatio& aspect, const InputFormat& format, const std::string& requested_version);
  virtual ~DepthAnythingConfig() = default;

  InputFormat GetInputFormat() const { return input_format; }
  const std::shared_ptr<DepthAnythingModelDescription>& GetModelDescription() const { return model_description; }

  OrtParams ort_params;
  MNNParams mnn_params;
  CoremlParams coreml_params;
  InputFormat input_format = 0;
  std::string cache_dir;
  // As requested; it stays empty when the aspect ratio chose the version.
  std::string version;
  std::shared_ptr<DepthAnythingModelDescription> model_description;
};

}  // namespace depth_anything
}  // namespace vxa
