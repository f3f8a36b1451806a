/*
 * Maps a task or an explicit version to the tensor names, shapes and normalisation that the back
 * ends read. The constructor picks the task's default, lets a non-empty version replace it and
 * hands the result to SetVersion, which fills the shared description. A refused task or version
 * leaves that description untouched, so after construction it is still empty.
 */
#include "roireid/roireid_config.h"

#include <opencv2/core/utils/logger.hpp>

namespace vxa {

const std::map<std::string, RoiReIDTask> kNameToReIDTask = {{"tiny", kRoiReIDTiny}, {"full", kRoiReIDFull}};

void RoiReIDModelExtraInfo::SetParam(const std::string& model_name,
                                     const std::vector<std::vector<int32_t>>& input_shapes_in,
                                     const std::vector<std::vector<int32_t>>& output_shapes_in,
                                     const std::vector<std::string>& input_names_in,
                                     const std::vector<std::string>& output_names_in,
                                     const std::vector<util::ElementSize>& input_sizes,
                                     const std::vector<util::ElementSize>& output_sizes, bool image_input,
                                     float scale_in, const std::vector<float>& mean_in,
                                     const std::vector<float>& multiplier_in) {
  description = model_name;
  input_shapes = input_shapes_in;
  output_shapes = output_shapes_in;
  input_names = input_names_in;
  output_names = output_names_in;
  input_element_sizes = input_sizes;
  output_element_sizes = output_sizes;
  is_image_input = image_input;
  scale = scale_in;
  mean = mean_in;
  multiplier = multiplier_in;
}

RoiReIDConfig::RoiReIDConfig(const RoiReIDTask& task_in, const std::string& version)
    : model_description(std::make_shared<RoiReIDModelDescription>()), task(task_in) {
  std::string chosen;
  if (task == kRoiReIDTiny) {
    chosen = "a9aebc2a";
  } else if (task == kRoiReIDFull) {
    chosen = "b35491f9";
  } else {
    // Returning here skips SetVersion, so an unknown task gets no settings even when a valid
    // version came with it.
    CV_LOG_ERROR(nullptr, "invalid task");
    return;
  }
  if (!version.empty()) chosen = version;
  SetVersion(chosen);
}

int32_t RoiReIDConfig::SetVersion(const std::string& version) {
  // Decides both the input size and whether the input is an image, so these two settings change
  // together.
  bool large;
  if (version == "b35491f9" || version == "a687a02b") {
    large = true;
  } else if (version == "a9aebc2a") {
    large = false;
  } else {
    CV_LOG_ERROR(nullptr, "invalid version number");
    return 9;
  }
  RoiReIDModelExtraInfo info;
  const std::vector<int32_t> input = large ? std::vector<int32_t>{1, 3, 256, 128} : std::vector<int32_t>{1, 3, 128, 64};
  // With this scale, mean and multiplier a first-channel value of 255 becomes (1 - 0.485) x
  // 4.366812, about 2.249, and 0 becomes about -2.118.
  info.SetParam("osnet", {input}, {{1, 1, 1, 512}}, {"img"}, {"feature0"}, {1}, {4}, large, 1.0f / 255.0f,
                {0.485f, 0.456f, 0.406f}, {4.366812f, 4.4642854f, 4.4444447f});
  // Replaces the contents but not the object, so copies of this configuration see the new version
  // too.
  model_description->SetExtraInfo(info);
  return 0;
}

}  // namespace vxa
