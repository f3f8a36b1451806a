/*
 * Fits Core ML and MNN tensors to one N, C, H, W indexing scheme by storing a size and a stride
 * per axis. The Core ML map points into the array's memory, while the MNN map allocates a host
 * tensor and deletes it.
 */
#include "util/feature_map.h"

#include "coreml/coreml.h"
#include "mnn/tensor.h"

namespace vxa {

template <typename T>
CoremlFeatureMap<T>::CoremlFeatureMap(const coreml::MLMultiArray* array) {
  if (array == nullptr) return;
  count_ = static_cast<int32_t>(array->count());
  const auto& shape = array->shape();
  const auto& strides = array->strides();
  const int r = static_cast<int>(shape.size());
  const int m = r < 4 ? r : 4;
  for (int i = 0; i < m; ++i) {
    // Axes are aligned to the right, so a 3 x 5 x 7 array becomes C = 3, H = 5, W = 7 with N left
    // at 1.
    shape_[4 - m + i] = static_cast<int32_t>(shape[r - m + i]);
    strides_[4 - m + i] = static_cast<int32_t>(strides[r - m + i]);
  }
  // A view: the array's memory stays the array's, though callers may write it.
  data_ = static_cast<T*>(const_cast<void*>(array->dataPointer()));
}

template <typename T>
MNNFeatureMap<T>::~MNNFeatureMap() {
  if (owns_ && host_tensor_ != nullptr) delete host_tensor_;
}

template <typename T>
void MNNFeatureMap<T>::Create(MNN::Tensor* tensor, bool copy) {
  // Only the first successful call has an effect; later ones keep the existing tensor.
  if (tensor == nullptr || host_tensor_ != nullptr) return;
  const auto dim_type = tensor->getDimensionType();
  dimension_type_ = dim_type;
  host_tensor_ = new MNN::Tensor(tensor, dim_type, true);
  if (copy) {
    tensor->copyToHostTensor(host_tensor_);
    tensor->wait(MNN::Tensor::MAP_TENSOR_WRITE, true);
  }
  owns_ = true;
  data_ = host_tensor_->host<T>();
  const std::vector<int> shape = host_tensor_->shape();
  count_ = 1;
  for (int v : shape) count_ *= v;
  int32_t dims[5] = {1, 1, 1, 1, 1};
  int32_t strides[5] = {1, 1, 1, 1, 1};
  const int k = static_cast<int>(shape.size());
  for (int i = 0; i < k && i < 5; ++i) {
    const int src = k - (k < 5 ? k : 5) + i;
    const int slot = 5 - (k < 5 ? k : 5) + i;
    dims[slot] = shape[src];
    strides[slot] = host_tensor_->stride(src);
  }
  n_ = dims[1];
  sn_ = strides[1];
  // TENSORFLOW order keeps channels last, so the same slots are read as H, W, C.
  if (dim_type == MNN::Tensor::TENSORFLOW) {
    h_ = dims[2], w_ = dims[3], c_ = dims[4];
    sh_ = strides[2], sw_ = strides[3], sc_ = strides[4];
  } else {
    c_ = dims[2], h_ = dims[3], w_ = dims[4];
    sc_ = strides[2], sh_ = strides[3], sw_ = strides[4];
  }
}

// The template bodies live in this source file, so other element types would fail to link without
// a line here.
template class CoremlFeatureMap<float>;
template class CoremlFeatureMap<unsigned char>;
template class MNNFeatureMap<float>;
template class MNNFeatureMap<unsigned char>;

}  // namespace vxa
