#include "util/model_info.h"

#include "mnn/interpreter.h"

namespace vxa {

int32_t MNNForwardTypeFromCode(int32_t forward_type) {
  switch (forward_type) {
    case -1:
      return MNN::MNN_FORWARD_AUTO;
    case 0:
      return MNN::MNN_FORWARD_CPU;
    case 1:
      return MNN::MNN_FORWARD_OPENCL;
    case 2:
      return MNN::MNN_FORWARD_OPENGL;
    case 3:
      return MNN::MNN_FORWARD_VULKAN;
    case 4:
      return MNN::MNN_FORWARD_METAL;
    case 5:
      return MNN::MNN_FORWARD_USER_0;
    case 6:
      return MNN::MNN_FORWARD_NN;
    case 7:
      return MNN::MNN_FORWARD_CUDA;
    default:
      return MNN::MNN_FORWARD_CPU;
  }
}

int32_t MNNPrecisionFromCode(int32_t precision) {
  switch (precision) {
    case 1:
      return MNN::BackendConfig::Precision_Low;
    case 2:
      return MNN::BackendConfig::Precision_High;
    default:
      return MNN::BackendConfig::Precision_Normal;
  }
}

int32_t CoremlComputeUnitsFromCode(int32_t compute_units) {
  if (compute_units == 0) return 0;
  if (compute_units == 1) return 1;
  return 2;
}

}  // namespace vxa

namespace vxa {
namespace util {

void NormalisedModelInfo::SetParam(const std::vector<std::string>& input_names_in,
                                   const std::vector<std::vector<int>>& input_shapes_in,
                                   const std::vector<std::vector<int>>& output_shapes_in,
                                   const std::vector<std::string>& output_names_in,
                                   const std::vector<float>& means_in, const std::vector<float>& norms_in) {
  if (&input_names_in != &input_names) input_names = input_names_in;
  if (&input_shapes_in != &input_shapes) input_shapes = input_shapes_in;
  if (&output_shapes_in != &output_shapes) output_shapes = output_shapes_in;
  // A record that already names its outputs keeps them.
  if (output_names.empty()) output_names = output_names_in;
  if (&means_in != &means) means = means_in;
  if (&norms_in != &norms) norms = norms_in;
}

}  // namespace util
}  // namespace vxa
