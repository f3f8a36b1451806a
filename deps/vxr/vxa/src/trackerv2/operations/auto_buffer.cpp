/*
 * Keeps reusable scratch memory and lays OpenCV matrix headers over it, so that repeated calls
 * need no new allocation once the buffer is large enough. A request is turned into bytes, the
 * buffer is grown if it is too small, and the headers are then built on its current address. The
 * headers do not own the memory, so the buffer must outlive them and must not grow while they are
 * in use.
 */
#include "trackerv2/operations/auto_buffer.h"

#include <algorithm>
#include <cstring>
#include <opencv2/core.hpp>

#include "util/vxa_log.h"

namespace vxa {

AutoIncBuffer& AutoIncBuffer::operator=(AutoIncBuffer&& other) noexcept {
  if (this != &other) {
    // A non-zero size is the mark of ownership here and in the destructor; clearing it in other
    // keeps the block from being freed twice.
    if (size != 0) cv::fastFree(data);
    size = other.size;
    data = other.data;
    other.size = 0;
    other.data = nullptr;
  }
  return *this;
}

AutoIncBuffer::~AutoIncBuffer() {
  if (size != 0) {
    cv::fastFree(data);
    data = nullptr;
    size = 0;
  }
}

void AutoIncBuffer::IncreaseTo(unsigned n) {
  if (size >= n) return;
  void* grown = nullptr;
  try {
    grown = cv::fastMalloc(n);
  } catch (const cv::Exception&) {
    grown = nullptr;
  }
  // fastMalloc reports exhaustion by throwing, which the handler turns into null. The old block is
  // still held at this point, so returning leaves the buffer usable at its old size.
  if (grown == nullptr) {
    VXA_LOG_AT_LINE(41, 1, ::crv::kError, "fastMalloc %d failed!", static_cast<int>(n));
    return;
  }
  // Zeroing comes before the copy so that only the tail stays zero: growing from 100 to 160 bytes
  // keeps bytes 0 to 99 and clears 100 to 159.
  std::memset(grown, 0, n);
  if (size != 0) {
    std::memcpy(grown, data, size);
    cv::fastFree(data);
  }
  data = grown;
  size = n;
}

namespace {

// Room for one matrix of max(area, max_area) elements. The buffer is grown
// by bytes, not by area: a buffer sized for a small element type and reused
// with a larger one must grow too, or the matrix would reach past its end.
size_t ScratchStride(const cv::Size& size, int type, const cv::Size& max_size) {
  const long long area = static_cast<long long>(size.width) * size.height;
  const long long max_area = static_cast<long long>(max_size.width) * max_size.height;
  // With size 10 x 10, max_size 20 x 20 and CV_32FC1 this is 400 * 4 = 1600 bytes.
  return static_cast<size_t>(std::max(std::max(area, max_area), 0LL)) * CV_ELEM_SIZE(type);
}

bool ReserveScratch(AutoIncBuffer& buf, size_t bytes, bool larger_than_max) {
  // A buffer that is already large enough is handed out with its old values; zeroing happens only
  // when it grows or the request exceeds max_size.
  if (larger_than_max || buf.size == 0 || buf.size < bytes) {
    if (bytes > 0xffffffffu) {
      VXA_LOGE("scratch request of %zu bytes is too large", bytes);
      return false;
    }
    buf.IncreaseTo(static_cast<unsigned>(bytes));
    // IncreaseTo returns nothing, so a failed allocation shows only in the unchanged size.
    if (buf.size < bytes) return false;
    if (bytes != 0) std::memset(buf.data, 0, bytes);
  }
  return true;
}

}  // namespace

void CreateMatFixSize(cv::Mat& mat, const cv::Size& size, int type, const cv::Size& max_size, AutoIncBuffer& buf) {
  const int area = size.width * size.height;
  const int max_area = max_size.width * max_size.height;
  if (area > max_area) {
    VXA_LOG_AT_LINE(70, 1, ::crv::kError, "CreateMatFixSize: max_size = [%d, %d], disired size = [%d, %d].\r\n", max_size.width, max_size.height,
             size.width, size.height);
  }
  // Dropped before the buffer can move, so that mat does not keep a pointer into a freed block.
  mat.release();
  if (!ReserveScratch(buf, ScratchStride(size, type, max_size), area > max_area)) {
    // No memory: OpenCV refuses a header without data for a non-empty size.
    mat = cv::Mat(size.height, size.width, type, static_cast<void*>(nullptr));
    return;
  }
  mat = cv::Mat(size.height, size.width, type, buf.data);
}

void CreateMatArrFixSize(std::vector<cv::Mat>& mats, cv::Size size, int type, int count, const cv::Size& max_size,
                         AutoIncBuffer& buf) {
  const int area = size.width * size.height;
  const int max_area = max_size.width * max_size.height;
  if (area > max_area) {
    VXA_LOG_AT_LINE(108, 1, ::crv::kError, "CreateMatArrFixSize: max_size = [%d, %d], disired size = [%d, %d].\r\n", max_size.width,
             max_size.height, size.width, size.height);
  }
  const size_t stride = ScratchStride(size, type, max_size);
  const size_t total = stride * static_cast<size_t>(std::max(count, 0));
  mats.clear();
  if (count <= 0) return;
  if (!ReserveScratch(buf, total, area > max_area)) {
    mats.assign(static_cast<size_t>(count), cv::Mat(size.height, size.width, type, static_cast<void*>(nullptr)));
    return;
  }
  mats.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Matrices start a whole stride apart even when size is below max_size: with a stride of 1600
    // bytes they begin at 0, 1600 and 3200.
    mats[static_cast<size_t>(i)] = cv::Mat(size.height, size.width, type, static_cast<uint8_t*>(buf.data) + i * stride);
  }
}

}  // namespace vxa
