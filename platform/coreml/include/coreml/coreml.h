#pragma once

// Inference framework layer: compiled model folders, multi-arrays, feature
// providers and pixel buffers, running on OpenCV's DNN module.
//
// A model folder ("*.mlmodelc") holds `model.onnx` and `manifest.json`:
//   {
//     "inputs": [
//       {"name": "x", "type": "multiArray", "shape": [1, 3, 8, 8], "dataType": "float32"},
//       {"name": "img", "type": "image", "width": 4, "height": 4,
//        "colorOrder": "RGB" | "BGR", "scale": 0.0039, "bias": [0, 0, 0]}
//     ],
//     "outputs": ["y", "z"]
//   }
// dataType is "float32", "double" or "int32" (the model itself runs in
// float). An image input takes a 32-bit BGRA pixel buffer of exactly its
// size and feeds the graph a 1 x 3 x height x width tensor of
// pixel * scale + bias[channel] in the stated colour order.
//
// Everything runs on the CPU; a configuration asking for the GPU or the
// neural engine is logged and served by the CPU.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace coreml {

// The operating system's product version text ("13.0"), as the framework
// reports it. VEYRA_SYSTEM_PRODUCT_VERSION, when set, stands in for it (for
// tests that play an older system).
std::string SystemProductVersion();

enum class MLMultiArrayDataType { Float32, Double, Int32 };
enum class MLComputeUnits { CPUOnly = 0, CPUAndGPU = 1, All = 2 };
enum class MLFeatureType { Invalid, MultiArray, Image };

class MLMultiArray {
 public:
  // Null for a negative extent or when the memory cannot be had.
  static std::shared_ptr<MLMultiArray> Create(const std::vector<int64_t>& shape,
                                              MLMultiArrayDataType type);
  // An array over the caller's memory of densely packed elements, which is
  // neither copied nor freed by the array; `keep` (may be null) is held for
  // as long as the array lives. Null for a null pointer or a negative extent.
  static std::shared_ptr<MLMultiArray> CreateWithDataPointer(void* data, const std::vector<int64_t>& shape,
                                                             MLMultiArrayDataType type,
                                                             std::shared_ptr<void> keep);
  const std::vector<int64_t>& shape() const { return shape_; }
  const std::vector<int64_t>& strides() const { return strides_; }
  int64_t count() const { return count_; }
  MLMultiArrayDataType dataType() const { return type_; }
  void* dataPointer() { return data_; }
  const void* dataPointer() const { return data_; }
  static size_t ElementBytes(MLMultiArrayDataType type);

 private:
  MLMultiArray() = default;
  bool SetShape(const std::vector<int64_t>& shape);
  std::vector<int64_t> shape_;
  std::vector<int64_t> strides_;
  int64_t count_ = 0;
  MLMultiArrayDataType type_ = MLMultiArrayDataType::Float32;
  void* data_ = nullptr;
  std::vector<uint8_t> own_;
  std::shared_ptr<void> keep_;
};

// A 32-bit BGRA image whose rows may be padded.
class CVPixelBuffer {
 public:
  CVPixelBuffer(int width, int height, size_t bytes_per_row);
  int width() const { return width_; }
  int height() const { return height_; }
  size_t bytesPerRow() const { return bytes_per_row_; }
  uint8_t* baseAddress() { return locked_ ? data_.data() : nullptr; }
  void lockBaseAddress() { locked_ = true; }
  void unlockBaseAddress() { locked_ = false; }
  // Unlocked read access for the framework itself.
  const uint8_t* data() const { return data_.data(); }

 private:
  int width_;
  int height_;
  size_t bytes_per_row_;
  bool locked_ = false;
  std::vector<uint8_t> data_;
};

// Hands out buffers of one size; rows are padded to 64 bytes.
class CVPixelBufferPool {
 public:
  static std::shared_ptr<CVPixelBufferPool> Create(int width, int height);
  std::shared_ptr<CVPixelBuffer> CreatePixelBuffer();
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  CVPixelBufferPool(int width, int height) : width_(width), height_(height) {}
  int width_;
  int height_;
};

class MLFeatureValue {
 public:
  static std::shared_ptr<MLFeatureValue> FromMultiArray(std::shared_ptr<MLMultiArray> array);
  static std::shared_ptr<MLFeatureValue> FromPixelBuffer(std::shared_ptr<CVPixelBuffer> buffer);
  MLFeatureType type() const { return type_; }
  std::shared_ptr<MLMultiArray> multiArrayValue() const { return array_; }
  std::shared_ptr<CVPixelBuffer> imageBufferValue() const { return buffer_; }

 private:
  MLFeatureType type_ = MLFeatureType::Invalid;
  std::shared_ptr<MLMultiArray> array_;
  std::shared_ptr<CVPixelBuffer> buffer_;
};

class MLFeatureProvider {
 public:
  virtual ~MLFeatureProvider() = default;
  virtual std::set<std::string> featureNames() const = 0;
  virtual std::shared_ptr<MLFeatureValue> featureValueForName(const std::string& name) const = 0;
};

class MLDictionaryFeatureProvider : public MLFeatureProvider {
 public:
  explicit MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<MLFeatureValue>> values)
      : values_(std::move(values)) {}
  std::set<std::string> featureNames() const override;
  std::shared_ptr<MLFeatureValue> featureValueForName(const std::string& name) const override;

 private:
  std::map<std::string, std::shared_ptr<MLFeatureValue>> values_;
};

struct MLMultiArrayConstraint {
  std::vector<int64_t> shape;
  MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
};

struct MLImageConstraint {
  int pixelsWide = 0;
  int pixelsHigh = 0;
};

struct MLFeatureDescription {
  std::string name;
  MLFeatureType type = MLFeatureType::Invalid;
  MLMultiArrayConstraint multiArrayConstraint;
  MLImageConstraint imageConstraint;
};

struct MLModelDescription {
  // Keyed by name, in name order.
  std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
};

struct MLModelConfiguration {
  MLComputeUnits computeUnits = MLComputeUnits::All;
};

struct MLPredictionOptions {
  bool usesCPUOnly = false;
};

class MLModel {
 public:
  // Loads a compiled model folder; null and a message in `error` on failure.
  static std::shared_ptr<MLModel> modelWithContentsOfURL(const std::string& folder,
                                                         const MLModelConfiguration& configuration,
                                                         std::string* error);
  ~MLModel();
  const MLModelDescription& modelDescription() const;
  // Null and a message in `error` when an input is missing or wrong, or the
  // graph fails. The inputs are read during the call only. An output array
  // is written once and never again by a later prediction: the model reuses
  // the memory of an earlier output only after every other holder of that
  // array has let it go.
  std::shared_ptr<MLFeatureProvider> predictionFromFeatures(const MLFeatureProvider& input,
                                                            const MLPredictionOptions& options,
                                                            std::string* error);
  struct Impl;

 private:
  explicit MLModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace coreml
