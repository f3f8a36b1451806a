#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace MNN {
class Tensor;
}
namespace coreml {
class MLMultiArray;
}

namespace vxa {

// Read view of one model tensor of up to four axes N, C, H, W.
template <typename T>
class FeatureMap {
 public:
  virtual ~FeatureMap() = default;
  virtual int Channel() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Number of elements of the whole tensor.
  virtual int ElementSize() const = 0;
  // First element; callers that fill an input map write through it.
  virtual T* Ptr() const = 0;
  virtual T At(int n, int c, int h, int w) const = 0;
};

// A view over a multi-array; no element is copied and the array is not kept
// alive by the map.
template <typename T>
class CoremlFeatureMap : public FeatureMap<T> {
 public:
  explicit CoremlFeatureMap(const coreml::MLMultiArray* array);
  ~CoremlFeatureMap() override = default;

  int Channel() const override { return shape_[1]; }
  int Width() const override { return shape_[3]; }
  int Height() const override { return shape_[2]; }
  int ElementSize() const override { return count_; }
  T* Ptr() const override { return data_; }
  T At(int n, int c, int h, int w) const override {
    return data_[n * strides_[0] + c * strides_[1] + h * strides_[2] + w * strides_[3]];
  }

 private:
  int32_t count_ = 0;
  T* data_ = nullptr;
  std::vector<int32_t> shape_ = std::vector<int32_t>(4, 1);
  std::vector<int32_t> strides_ = std::vector<int32_t>(4, 1);
};

// Holds its own host copy of a model tensor.
template <typename T>
class MNNFeatureMap : public FeatureMap<T> {
 public:
  MNNFeatureMap() = default;
  ~MNNFeatureMap() override;
  MNNFeatureMap(const MNNFeatureMap&) = delete;
  MNNFeatureMap& operator=(const MNNFeatureMap&) = delete;

  // Makes the host tensor for `tensor`; with `copy` the contents come along.
  void Create(MNN::Tensor* tensor, bool copy);

  int Channel() const override { return c_; }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  int ElementSize() const override { return count_; }
  T* Ptr() const override { return data_; }
  T At(int n, int c, int h, int w) const override {
    return data_[n * sn_ + c * sc_ + h * sh_ + w * sw_];
  }

  MNN::Tensor* host_tensor() const { return host_tensor_; }
  bool owns_host_tensor() const { return owns_; }

 private:
  MNN::Tensor* host_tensor_ = nullptr;
  T* data_ = nullptr;
  int32_t n_ = 1, c_ = 1, h_ = 1, w_ = 1;
  int32_t sn_ = 1, sc_ = 1, sh_ = 1, sw_ = 1;
  int32_t count_ = 0;
  int32_t dimension_type_ = 1;
  bool owns_ = false;
};

extern template class CoremlFeatureMap<float>;
extern template class CoremlFeatureMap<unsigned char>;
extern template class MNNFeatureMap<float>;
extern template class MNNFeatureMap<unsigned char>;

}  // namespace vxa
