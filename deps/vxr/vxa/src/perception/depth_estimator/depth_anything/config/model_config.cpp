/*
 * Resolves a model version to its tensor names, shapes and normalisation values. The version is
 * taken as requested or, if empty, derived from the aspect ratio, and then looked up in a table.
 * The result goes into the description that DepthAnythingConfig hands out; an unknown version or
 * ratio is logged and leaves the info as constructed.
 */
#include "perception/depth_estimator/depth_anything/config/model_config.h"

#include "util/vxa_log.h"

namespace vxa {
namespace depth_anything {

void CustomConfig::SetVersionAndParam(std::shared_ptr<DepthAnythingModelDescription> description) {
  release_version = !version.empty() ? version : GetReleaseVersion(aspect_ratio);
  ModelExtraInfo info;
  // SetParam looks up release_version, so this must follow the assignment above.
  SetParam(info);
  if (description) description->MutableExtraInfo() = info;
}

std::string DepthAnythingModelConfig::GetReleaseVersion(const InputAspectRatio& aspect) {
  // The other versions in the table are reached only by naming them.
  if (aspect == 3) return "1c694174";
  VXA_LOGE("depth_anything::DepthAnythingModelConfig invalid aspect ratio %d", static_cast<int>(aspect));
  return "";
}

void DepthAnythingModelConfig::SetParam(ModelExtraInfo& info) {
  struct Entry {
    const char* version;
    int height;
    int width;
  };
  static const Entry kEntries[] = {
      {"1c694174", 196, 392}, {"79564151", 196, 392}, {"cf9ecd19", 196, 308},
      {"d096f3b0", 126, 224}, {"325f4edd", 168, 308},
  };
  for (const Entry& e : kEntries) {
    if (release_version != e.version) continue;
    info.SetParam({"x_1"}, {{1, 3, e.height, e.width}}, {{1, 1, e.height, e.width}}, {"var_1537"},
                  {123.675f, 116.28f, 103.53f}, {1.0f / 58.395f, 1.0f / 57.12f, 1.0f / 57.375f});
    return;
  }
  VXA_LOGE("depth_anything::DepthAnythingModelConfig invalid version number \"%s\"", release_version.c_str());
}

DepthAnythingConfig::DepthAnythingConfig(const InputAspectRatio& aspect, const InputFormat& format,
                                         const std::string& requested_version)
    : input_format(format), version(requested_version) {
  model_description = std::make_shared<DepthAnythingModelDescription>();
  DepthAnythingModelConfig model_config(aspect, requested_version);
  // Fills the description through the shared pointer; model_config itself is gone after this
  // constructor.
  model_config.SetVersionAndParam(model_description);
}

}  // namespace depth_anything
}  // namespace vxa
