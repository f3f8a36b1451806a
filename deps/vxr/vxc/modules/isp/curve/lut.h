#pragma once

// A one-dimensional table over the integers 0 ... N. Every access clamps its
// index into the table, so a lookup by an out-of-range sample reads the
// nearest end.

#include <algorithm>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "Utils/camfx_api.h"

namespace vxc {

template <typename T>
class LUT {
 public:
  LUT() = default;
  LUT(const LUT& other) { CopyFrom(other); }
  LUT& operator=(const LUT& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  ~LUT() = default;

  // Range N: N + 1 uninitialised entries. Range -1 gives no entries; a
  // range below -1 throws the allocation's failure and leaves the table empty.
  void Resize(int range) {
    data_.reset();
    size_ = 0;
    max_index_ = 0;
    if (range < -1) throw std::bad_array_new_length();
    data_.reset(new T[static_cast<size_t>(range) + 1]);
    size_ = static_cast<uint32_t>(range + 1);
    max_index_ = range;
  }

  T& operator[](int i) { return data_[Clamp(i)]; }
  const T& operator[](int i) const { return data_[Clamp(i)]; }

  int MaxIndex() const { return size_ == 0 ? 0 : max_index_; }
  uint32_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  T* Data() { return data_.get(); }
  const T* Data() const { return data_.get(); }

  // The table as filled columns on a 1000 x 1000 grey image (count tables).
  cv::Mat DrawCurve() const;

 private:
  int Clamp(int i) const { return std::min(std::max(i, 0), max_index_); }
  void CopyFrom(const LUT& other) {
    data_.reset();
    size_ = 0;
    max_index_ = 0;
    if (other.data_) {
      data_.reset(new T[other.size_ == 0 ? 1 : other.size_]);
      std::copy(other.data_.get(), other.data_.get() + other.size_, data_.get());
    }
    size_ = other.size_;
    max_index_ = other.max_index_;
  }

  std::unique_ptr<T[]> data_;
  uint32_t size_ = 0;
  int max_index_ = 0;
};

template <>
CAMFX_API cv::Mat LUT<unsigned int>::DrawCurve() const;

}  // namespace vxc
