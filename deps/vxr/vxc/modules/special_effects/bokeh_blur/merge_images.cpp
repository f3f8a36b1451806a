/*
 * Packs the pixels of two equally sized images into one, splitting the rows among TBB tasks. Each
 * task writes only its own rows of the output, so the tasks need no lock.
 */
#include "bokeh_blur/merge_images.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstring>

#include "llog/llog.h"

namespace vxc {

cv::Mat MergeImages(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size()) {
    LLOGE << "vxc: " << "MergeImages" << ": " << "a.size() != b.size()";
    return cv::Mat();
  }
  if (a.depth() != b.depth()) {
    LLOGE << "vxc: " << "MergeImages" << ": " << "a.depth() != b.depth()";
    return cv::Mat();
  }
  const int channel_sum = a.channels() + b.channels();
  if (channel_sum > 4) {
    LLOGE << "vxc: " << "MergeImages" << ": " << "channel_sum > 4";
    return cv::Mat();
  }
  cv::Mat out(a.rows, a.cols, CV_MAKETYPE(a.depth(), channel_sum));
  const size_t ea = a.elemSize();
  const size_t eb = b.elemSize();
  if (a.rows < 1) return out;
  tbb::parallel_for(tbb::blocked_range<int>(0, a.rows), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y != rows.end(); ++y) {
      const uint8_t* pa = a.ptr<uint8_t>(y);
      const uint8_t* pb = b.ptr<uint8_t>(y);
      uint8_t* po = out.ptr<uint8_t>(y);
      // Shortcut for two single-byte planes: 8-bit U and V planes become one UV plane, with a at
      // even bytes and b at odd ones.
      if (ea == 1 && eb == 1) {
        for (int x = 0; x < a.cols; ++x) {
          po[2 * x] = pa[x];
          po[2 * x + 1] = pb[x];
        }
        continue;
      }
      // Works in bytes per pixel, so it suits any depth: CV_8UC3 with CV_8UC1 copies 3 + 1 bytes
      // and moves po on by 4.
      for (int x = 0; x < a.cols; ++x) {
        std::memcpy(po, pa, ea);
        std::memcpy(po + ea, pb, eb);
        pa += ea;
        pb += eb;
        po += ea + eb;
      }
    }
  });
  return out;
}

}  // namespace vxc
