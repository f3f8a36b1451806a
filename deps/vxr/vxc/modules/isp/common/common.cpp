/*
 * Converts between a single-channel mosaic and four half-size planes, one for each position of the
 * 2 x 2 cell. Split4 sends even rows to planes 0 and 1 and odd rows to planes 2 and 3; Merge4
 * reverses the same indexing, so a split followed by a merge restores the image. Both check types
 * and sizes first because the loops use unchecked row pointers. Each parallel task writes its own
 * rows, so no locking is needed.
 */
#include "isp/common/common.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "llog/llog.h"

namespace vxc {
namespace isp {

template <typename T>
aError Split4(const cv::Mat& full, std::vector<cv::Mat>& planes) {
  if (full.empty() || full.channels() != 1 || full.type() != cv::DataType<T>::type) {
    LLOGE << "vxc: invalid input";
    return aError(kInvalidParam, "", "vxc");
  }
  if (full.rows % 2 != 0 || full.cols % 2 != 0) {
    LLOGE << "vxc: size must be even number";
    return aError(kInvalidParam, "", "vxc");
  }
  const int rows = full.rows / 2, cols = full.cols / 2;
  planes.resize(4);
  for (auto& p : planes) {
    // A plane that already fits is reused, so its buffer is overwritten in place, also for other
    // headers that share it.
    if (p.rows != rows || p.cols != cols || p.type() != full.type() || p.data == nullptr)
      p = cv::Mat(rows, cols, full.type());
  }
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 1), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      const T* s0 = full.ptr<T>(2 * y);
      const T* s1 = full.ptr<T>(2 * y + 1);
      T* p0 = planes[0].ptr<T>(y);
      T* p1 = planes[1].ptr<T>(y);
      T* p2 = planes[2].ptr<T>(y);
      T* p3 = planes[3].ptr<T>(y);
      // Sample (3, 4) of the mosaic is read at y = 1, x = 2 from the second row pointer and lands
      // in plane 2.
      for (int x = 0; x < cols; ++x) {
        p0[x] = s0[2 * x];
        p1[x] = s0[2 * x + 1];
        p2[x] = s1[2 * x];
        p3[x] = s1[2 * x + 1];
      }
    }
  });
  return aError(kOk, "", "vxc");
}

template <typename T>
aError Merge4(const std::vector<cv::Mat>& planes, cv::Mat& full) {
  if (planes.empty() || planes[0].empty() || planes[0].channels() != 1) {
    LLOGE << "vxc: invalid input";
    return aError(kInvalidParam, "", "vxc");
  }
  const int rows = planes[0].rows, cols = planes[0].cols;
  // Reading past a short list or a smaller plane would run off its buffer.
  bool same = planes.size() == 4;
  for (size_t i = 0; same && i < 4; ++i)
    same = planes[i].rows == rows && planes[i].cols == cols && planes[i].type() == cv::DataType<T>::type;
  if (!same) {
    LLOGE << "vxc: invalid input";
    return aError(kInvalidParam, "", "vxc");
  }
  // Assigning a new matrix only drops this header's reference, so planes that share pixels with
  // the old image stay readable.
  full = cv::Mat(2 * rows, 2 * cols, cv::DataType<T>::type);
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 1), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      T* d0 = full.ptr<T>(2 * y);
      T* d1 = full.ptr<T>(2 * y + 1);
      const T* p0 = planes[0].ptr<T>(y);
      const T* p1 = planes[1].ptr<T>(y);
      const T* p2 = planes[2].ptr<T>(y);
      const T* p3 = planes[3].ptr<T>(y);
      for (int x = 0; x < cols; ++x) {
        d0[2 * x] = p0[x];
        d0[2 * x + 1] = p1[x];
        d1[2 * x] = p2[x];
        d1[2 * x + 1] = p3[x];
      }
    }
  });
  return aError(kOk, "", "vxc");
}

// The template bodies are in this source file, so another element type needs its own line here to
// link.
template CAMFX_API aError Split4<float>(const cv::Mat&, std::vector<cv::Mat>&);
template CAMFX_API aError Split4<double>(const cv::Mat&, std::vector<cv::Mat>&);
template CAMFX_API aError Split4<unsigned short>(const cv::Mat&, std::vector<cv::Mat>&);
template CAMFX_API aError Merge4<float>(const std::vector<cv::Mat>&, cv::Mat&);
template CAMFX_API aError Merge4<double>(const std::vector<cv::Mat>&, cv::Mat&);
template CAMFX_API aError Merge4<unsigned short>(const std::vector<cv::Mat>&, cv::Mat&);

}  // namespace isp
}  // namespace vxc
