#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MNN {
struct RuntimeInfo;
}

namespace vxa {

enum AIEngineType : int32_t { kAIEngineCoreML = 0, kAIEngineMNN = 1 };

// Memory layout of a model tensor.
enum TensorFormat : int32_t { kTensorFormatPlanar = 0, kTensorFormatInterleaved = 1 };

namespace util {

using ElementSize = int32_t;

// The tensor interface of one model.
struct ModelInfo {
  bool is_image_input = false;
  std::string description;
  std::vector<std::vector<int32_t>> input_shapes;
  std::vector<std::vector<int32_t>> output_shapes;
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
  std::vector<ElementSize> input_element_sizes;
  std::vector<ElementSize> output_element_sizes;
};

// A model record plus the per-channel input normalisation of an image
// model, indexed by the model's input channel (red, green, blue).
struct NormalisedModelInfo : public ModelInfo {
  std::vector<float> means;
  std::vector<float> norms;

  // Assigns each list to its member, except the output names, which are
  // taken only while the record has none; a list that is the member itself
  // is left alone.
  void SetParam(const std::vector<std::string>& input_names_in,
                const std::vector<std::vector<int>>& input_shapes_in,
                const std::vector<std::vector<int>>& output_shapes_in,
                const std::vector<std::string>& output_names_in, const std::vector<float>& means_in,
                const std::vector<float>& norms_in);
};

class ModelDescription {
 public:
  virtual ~ModelDescription() = default;
  virtual const ModelInfo& GetModelInfo() const = 0;
};

// A description that simply holds its record.
class PlainModelDescription : public ModelDescription {
 public:
  explicit PlainModelDescription(ModelInfo info) : info_(std::move(info)) {}
  const ModelInfo& GetModelInfo() const override { return info_; }

 private:
  ModelInfo info_;
};

}  // namespace util

struct MNNParams {
  bool option_flag = false;
  int32_t forward_type = 0;
  int32_t precision = 0;
  int32_t num_thread = 4;
  int32_t gpu_mode = 1;
  std::shared_ptr<MNN::RuntimeInfo> runtime;
  std::string cache_file;
};

// The 16-byte run block of a model item and of the configurations built
// from it: the mode and two switches of a further inference back end.
struct ModelRunBlock {
  int32_t mode = 2;
  bool first_flag = false;
  bool second_flag = false;
  std::array<int32_t, 2> reserved{0, 0};
};

struct CoremlParams {
  int32_t compute_units = 2;
};

struct OrtParams {
  int32_t value0 = -1;
  int32_t value1 = 2;
  int32_t value2 = 1;
  int32_t value3 = 1;
  std::string text0;
  std::string text1;
  bool flag = false;
};

// Engine codes of the records mapped to the engine's own values.
int32_t MNNForwardTypeFromCode(int32_t forward_type);
int32_t MNNPrecisionFromCode(int32_t precision);
int32_t CoremlComputeUnitsFromCode(int32_t compute_units);

}  // namespace vxa
