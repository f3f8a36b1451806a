#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

namespace vxa {

// Scratch memory that only ever grows. Its owner keeps one per scratch
// matrix: a matrix laid over it is valid only until the buffer grows.
struct AutoIncBuffer {
  unsigned size = 0;
  void* data = nullptr;

  AutoIncBuffer() = default;
  AutoIncBuffer(const AutoIncBuffer&) = delete;
  AutoIncBuffer& operator=(const AutoIncBuffer&) = delete;
  AutoIncBuffer(AutoIncBuffer&& other) noexcept : size(other.size), data(other.data) {
    other.size = 0;
    other.data = nullptr;
  }
  AutoIncBuffer& operator=(AutoIncBuffer&& other) noexcept;
  ~AutoIncBuffer();

  void Create(unsigned n) { IncreaseTo(n); }
  // Holds at least n bytes afterwards (unless memory runs out, which is
  // logged and leaves the buffer as it was); old contents survive and the
  // new tail is zero.
  void IncreaseTo(unsigned n);
  void* Ptr() const { return data; }
};

// Makes mat a size.height x size.width matrix of type over buf, which is
// sized for max_size on first use so that later calls allocate nothing.
void CreateMatFixSize(cv::Mat& mat, const cv::Size& size, int type, const cv::Size& max_size, AutoIncBuffer& buf);
// The same for count matrices laid one after the other.
void CreateMatArrFixSize(std::vector<cv::Mat>& mats, cv::Size size, int type, int count, const cv::Size& max_size,
                         AutoIncBuffer& buf);

}  // namespace vxa
