/*
 * Implements a tensor in host memory, with storage that is either owned as a zeroed byte vector or
 * borrowed through a rebind. Sizes and strides are computed from the shape on each call, so
 * reshaping and rebinding replace the shape and the data pointer together. Copies in both
 * directions share one helper, which reorders 4-D data between channel-first and channel-last and
 * refuses tensors that do not correspond.
 */
#include "mnn/tensor.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace MNN {

namespace {

// TENSORFLOW alone counts as channel-last; other dimension types are handled as channel-first.
bool IsChannelLast(Tensor::DimensionType type) { return type == Tensor::TENSORFLOW; }

// Going from channel-last, {1, 224, 320, 3} becomes {1, 3, 224, 320}. Shapes that are not 4-D pass
// through unchanged.
std::vector<int> ConvertShapeOrder(const std::vector<int>& shape, Tensor::DimensionType from,
                                   Tensor::DimensionType to) {
  if (shape.size() != 4 || IsChannelLast(from) == IsChannelLast(to)) return shape;
  if (IsChannelLast(from)) return {shape[0], shape[3], shape[1], shape[2]};
  return {shape[0], shape[2], shape[3], shape[1]};
}

// Copies `src` into `dst` (same element count and type), transposing a 4-D
// tensor when its order differs.
bool CopyTensorData(const Tensor& src, Tensor& dst) {
  if (src.getType().code != dst.getType().code || src.getType().bits != dst.getType().bits) {
    return false;
  }
  if (src.elementSize() != dst.elementSize()) return false;
  // An equal element count is not enough: {1, 2, 3, 4} and {1, 4, 3, 2} in the same order both
  // hold 24 elements but are refused.
  if (ConvertShapeOrder(src.shape(), src.getDimensionType(), dst.getDimensionType()) !=
      dst.shape()) {
    return false;
  }
  const size_t esize = static_cast<size_t>(src.getType().bytes());
  const auto* s = src.host<uint8_t>();
  auto* d = dst.host<uint8_t>();
  // Must precede the null check: an empty tensor has a null data pointer after Allocate, yet
  // copying nothing succeeds.
  if (src.elementSize() == 0) return true;
  if (s == nullptr || d == nullptr) return false;
  if (src.dimensions() != 4 ||
      IsChannelLast(src.getDimensionType()) == IsChannelLast(dst.getDimensionType())) {
    std::memmove(d, s, esize * static_cast<size_t>(src.elementSize()));
    return true;
  }
  // Logical N, C, H, W extents.
  const std::vector<int> nchw =
      ConvertShapeOrder(src.shape(), src.getDimensionType(), Tensor::CAFFE);
  const size_t n = nchw[0], c = nchw[1], h = nchw[2], w = nchw[3];
  const bool src_last = IsChannelLast(src.getDimensionType());
  for (size_t in = 0; in < n; ++in) {
    for (size_t ic = 0; ic < c; ++ic) {
      for (size_t ih = 0; ih < h; ++ih) {
        for (size_t iw = 0; iw < w; ++iw) {
          // Both indices name the same element. With c = 3, h = 2, w = 4, the element at channel
          // 1, row 1, column 2 of the first batch is planar (1 * 2 + 1) * 4 + 2 = 14 and packed (1
          // * 4 + 2) * 3 + 1 = 19.
          const size_t planar = ((in * c + ic) * h + ih) * w + iw;
          const size_t packed = ((in * h + ih) * w + iw) * c + ic;
          const size_t si = src_last ? packed : planar;
          const size_t di = src_last ? planar : packed;
          std::memcpy(d + di * esize, s + si * esize, esize);
        }
      }
    }
  }
  return true;
}

}  // namespace

// The limit is tested after every factor, so the 64-bit product cannot overflow. Starting from the
// element size makes the byte count fit an int as well. A zero extent is accepted, a negative one
// is not.
bool Tensor::ShapeFits(const std::vector<int>& shape, int element_bytes) {
  int64_t total = element_bytes > 0 ? element_bytes : 1;
  for (int v : shape) {
    if (v < 0) return false;
    total *= v;
    if (total > std::numeric_limits<int>::max()) return false;
  }
  return true;
}

// Takes over only the other tensor's shape and element type, not its contents; allocated memory
// starts zeroed.
Tensor::Tensor(const Tensor* tensor, DimensionType type, bool alloc_memory) {
  type_ = tensor != nullptr ? tensor->type_ : halide_type_t{2, 32, 1};
  dim_type_ = type;
  if (tensor != nullptr) {
    shape_ = ConvertShapeOrder(tensor->shape_, tensor->dim_type_, type);
  }
  if (alloc_memory) Allocate();
}

Tensor::~Tensor() = default;

// The caller owns the result, which is null when the shape does not fit. A non-null data must hold
// size() bytes already laid out in dim_type order, as they are copied without reordering.
Tensor* Tensor::create(const std::vector<int>& shape, halide_type_t type, void* data,
                       DimensionType dim_type) {
  if (!ShapeFits(shape, type.bytes())) return nullptr;
  auto* t = new Tensor();
  t->shape_ = shape;
  t->type_ = type;
  t->dim_type_ = dim_type;
  t->Allocate();
  if (data != nullptr && t->size() > 0) std::memcpy(t->data_, data, static_cast<size_t>(t->size()));
  return t;
}

// Gives up any borrowed buffer and zeroes the owned one, even if the size is unchanged.
void Tensor::Allocate() {
  keep_.reset();
  own_.assign(static_cast<size_t>(size()), 0);
  data_ = own_.empty() ? nullptr : own_.data();
}

// Borrows data without copying; keep holds its owner alive until the next Rebind or Allocate. The
// buffer must cover the new shape.
void Tensor::Rebind(const std::vector<int>& shape, void* data, std::shared_ptr<void> keep) {
  shape_ = shape;
  own_.clear();
  own_.shrink_to_fit();
  data_ = data;
  keep_ = std::move(keep);
}

// Old contents are lost, even when the element count stays the same.
void Tensor::Reshape(const std::vector<int>& shape) {
  shape_ = shape;
  Allocate();
}

bool Tensor::copyFromHostTensor(const Tensor* host) {
  return host != nullptr && CopyTensorData(*host, *this);
}

bool Tensor::copyToHostTensor(Tensor* host) const {
  return host != nullptr && CopyTensorData(*this, *host);
}

int Tensor::wait(MapType, bool) { return 0; }

// Counted in elements, not bytes: for {2, 3, 4}, stride(0) is 12 and stride(2) is 1.
int Tensor::stride(int index) const {
  int s = 1;
  for (size_t i = static_cast<size_t>(index) + 1; i < shape_.size(); ++i) s *= shape_[i];
  return s;
}

// An empty shape is a scalar with one element; a zero extent makes the count 0.
int Tensor::elementSize() const {
  int n = 1;
  for (int v : shape_) n *= v;
  return n;
}

int Tensor::size() const { return elementSize() * type_.bytes(); }

int Tensor::batch() const { return shape_.empty() ? 1 : shape_[0]; }

int Tensor::channel() const {
  if (shape_.size() < 2) return 1;
  return IsChannelLast(dim_type_) ? shape_.back() : shape_[1];
}

int Tensor::height() const {
  if (shape_.size() < 3) return 1;
  return IsChannelLast(dim_type_) ? shape_[1] : shape_[2];
}

// A 3-D tensor reports its third axis elsewhere: channel-first {1, 98, 2} has channel 98, height 2
// and width 1.
int Tensor::width() const {
  if (shape_.size() < 3) return 1;
  if (IsChannelLast(dim_type_)) return shape_.size() >= 4 ? shape_[2] : 1;
  return shape_.size() >= 4 ? shape_[3] : 1;
}

}  // namespace MNN
