/*
 * Turns a version string into the tensor names, shapes and normalisation of a matting model.
 * SetVersionAndParam settles the version, SetParam finds its row in a fixed table, and the filled
 * record replaces the one in the description. An unmatched version is only logged, and the
 * description then receives a default-constructed record.
 */
#include "segmentor/rvm/config/model_config/person_model_config.h"

#include <array>
#include <cstring>

#include "util/vxa_log.h"

namespace vxa {
namespace rvm {

void CustomConfig::SetVersionAndParam(std::shared_ptr<RvmModelDescription> description) {
  // A requested version wins; the aspect ratio counts only when that version is empty.
  release_version = !version.empty() ? version : GetReleaseVersion(aspect_ratio);
  ModelExtraInfo info;
  SetParam(info);
  if (description) description->MutableExtraInfo() = info;
}

std::string PersonModelConfig::GetReleaseVersion(const InputAspectRatio& aspect) {
  if (aspect == 1) return "6befe24e";
  VXA_LOGE("rvm::PersonModelConfig invaild aspect ratio");
  return "";
}

namespace {

struct RvmGeometry {
  std::array<const char*, 5> versions;  // unused slots are null
  int height;
  int width;
  std::array<int, 4> state_channels;
};

const RvmGeometry kRvmGeometries[] = {
    {{"6befe24e", "2aa1daa1", "1d7aeb29", "5ae53cbc", "db991139"}, 288, 512, {16, 20, 40, 64}},
    {{"2a66573f", "0ab28862", nullptr, nullptr, nullptr}, 512, 288, {16, 20, 40, 64}},
    {{"606ea961", "4eadeda7", nullptr, nullptr, nullptr}, 144, 256, {16, 20, 40, 64}},
    {{"e20b265c", "2df8ffa1", nullptr, nullptr, nullptr}, 256, 144, {16, 20, 40, 64}},
    {{"ed919060", nullptr, nullptr, nullptr, nullptr}, 144, 256, {8, 16, 20, 64}},
    {{"c23c6068", nullptr, nullptr, nullptr, nullptr}, 256, 144, {8, 16, 20, 64}},
    {{"1f06617c", "048d0db4", nullptr, nullptr, nullptr}, 224, 416, {16, 20, 40, 64}},
};

}  // namespace

void PersonModelConfig::SetParam(ModelExtraInfo& info) {
  for (const RvmGeometry& g : kRvmGeometries) {
    bool match = false;
    // The null test must come first, as a std::string cannot be compared with a null pointer.
    for (const char* v : g.versions) match = match || (v != nullptr && release_version == v);
    if (!match) continue;
    std::vector<std::vector<int>> inputs = {{1, 3, g.height, g.width}};
    // Each state halves the frame once more: 288 x 512 gives 144 x 256, 72 x 128, 36 x 64 and 18 x
    // 32.
    for (int k = 1; k <= 4; ++k) {
      inputs.push_back({1, g.state_channels[k - 1], g.height >> k, g.width >> k});
    }
    const float norm = 1.0f / 255.0f;
    // The segmentors rely on this input order: the image first, then the four states.
    info.SetParam({"src", "r1i", "r2i", "r3i", "r4i"}, inputs, {{1, 1, g.height, g.width}}, {"pha"},
                  {0.0f, 0.0f, 0.0f}, {norm, norm, norm});
    return;
  }
  VXA_LOGE("rvm::PersonModelConfig invaild version number");
}

}  // namespace rvm
}  // namespace vxa
