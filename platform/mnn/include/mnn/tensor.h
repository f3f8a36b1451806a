#pragma once

// Host tensors of the model engine layer. Dense memory; the dimension type
// tells the order of a 4-D shape: TENSORFLOW is N,H,W,C and CAFFE is N,C,H,W.

#include <cstdint>
#include <memory>
#include <vector>

namespace MNN {

struct halide_type_t {
  uint8_t code;  // 0 signed integer, 1 unsigned integer, 2 floating point
  uint8_t bits;
  uint16_t lanes;
  int bytes() const { return (bits + 7) / 8; }
};

template <typename T>
halide_type_t halide_type_of();
template <>
inline halide_type_t halide_type_of<float>() { return {2, 32, 1}; }
template <>
inline halide_type_t halide_type_of<int32_t>() { return {0, 32, 1}; }
template <>
inline halide_type_t halide_type_of<uint8_t>() { return {1, 8, 1}; }
template <>
inline halide_type_t halide_type_of<int8_t>() { return {0, 8, 1}; }
template <>
inline halide_type_t halide_type_of<int16_t>() { return {0, 16, 1}; }
template <>
inline halide_type_t halide_type_of<uint32_t>() { return {1, 32, 1}; }

class Tensor {
 public:
  enum DimensionType { TENSORFLOW = 0, CAFFE = 1, CAFFE_C4 = 2 };
  enum MapType { MAP_TENSOR_WRITE = 0, MAP_TENSOR_READ = 1 };

  // A tensor shaped like `tensor` in the order of `type`, float like the source.
  Tensor(const Tensor* tensor, DimensionType type = CAFFE, bool alloc_memory = true);
  ~Tensor();

  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;

  // `data` is copied when given. Returns null for a negative extent.
  static Tensor* create(const std::vector<int>& shape, halide_type_t type, void* data = nullptr,
                        DimensionType dim_type = TENSORFLOW);
  template <typename T>
  static Tensor* create(const std::vector<int>& shape, void* data = nullptr,
                        DimensionType dim_type = TENSORFLOW) {
    return create(shape, halide_type_of<T>(), data, dim_type);
  }

  // Copies between tensors of the same logical shape and element type,
  // converting the 4-D order when the dimension types differ. False on a
  // shape or type mismatch; nothing is written then.
  bool copyFromHostTensor(const Tensor* host);
  bool copyToHostTensor(Tensor* host) const;
  // Every copy is complete when it returns; kept for the callers' sake.
  int wait(MapType type, bool finish);

  DimensionType getDimensionType() const { return dim_type_; }
  halide_type_t getType() const { return type_; }
  template <typename T>
  T* host() const {
    return static_cast<T*>(data_);
  }
  int dimensions() const { return static_cast<int>(shape_.size()); }
  std::vector<int> shape() const { return shape_; }
  int length(int index) const { return shape_[index]; }
  // Stride of a dimension in elements.
  int stride(int index) const;
  int size() const;  // bytes
  int elementSize() const;
  int batch() const;
  int channel() const;
  int height() const;
  int width() const;

  // Layer-internal: rebinds the tensor to memory owned by `keep`.
  void Rebind(const std::vector<int>& shape, void* data, std::shared_ptr<void> keep);
  // Layer-internal: reshapes and reallocates own memory (zeroed).
  void Reshape(const std::vector<int>& shape);
  // False when an extent is negative or the byte size does not fit an int.
  static bool ShapeFits(const std::vector<int>& shape, int element_bytes);

 private:
  Tensor() = default;
  void Allocate();

  std::vector<int> shape_;
  halide_type_t type_{2, 32, 1};
  DimensionType dim_type_ = CAFFE;
  void* data_ = nullptr;
  std::vector<uint8_t> own_;
  std::shared_ptr<void> keep_;
};

}  // namespace MNN
