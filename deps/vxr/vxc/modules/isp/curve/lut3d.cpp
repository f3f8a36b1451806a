/*
 * Recolours 8-bit three-channel images through a table of colour nodes held as one cv::Mat. The
 * constructor leaves the nodes black, so ResetToIdentity or LoadFromMat has to fill them before
 * Apply gives a useful picture. Apply checks both images, then splits the pixels among TBB tasks
 * that share the table for reading. With a stride of 1 it copies nodes directly, otherwise
 * InterpTetrahedral blends four nodes per pixel.
 */
#include "isp/curve/lut3d.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "isp/common/isp_types.h"
#include "llog/llog.h"

namespace vxc {

// The table is built in the body because it is declared before size: an initialiser list entry
// would read size before its default is set.
template <typename T, typename E>
LUT3d<T, E>::LUT3d() { table = cv::Mat(size * size, size, CV_8UC3, cv::Scalar::all(0)); }

template <typename T, typename E>
void LUT3d<T, E>::ResetToIdentity() {
  // A table that already has the right shape is rewritten in place, so cv::Mat headers sharing its
  // pixels see the new nodes too.
  if (table.dims != 2 || table.type() != CV_8UC3 || table.rows != size * size || table.cols != size ||
      table.data == nullptr)
    table.create(size * size, size, CV_8UC3);
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j)
      for (int k = 0; k < size; ++k) {
        auto& node = table.at<cv::Vec3b>(i * size + j, k);
        // The last node would be 16 * 16 = 256, which does not fit a byte, so it is held at 255.
        node[0] = static_cast<uchar>(std::min(255, i * stride));
        node[1] = static_cast<uchar>(std::min(255, j * stride));
        node[2] = static_cast<uchar>(std::min(255, k * stride));
      }
}

template <typename T, typename E>
aError LUT3d<T, E>::LoadFromMat(cv::InputArray src_arr) {
  const cv::Mat src = src_arr.getMat();
  const bool byte3 = src.channels() == 3 && src.elemSize1() == 1;
  // The source must be continuous because the nodes are copied as one block of 17 * 17 * 17 * 3 =
  // 14739 bytes. The channel order is not checked: channel 0 of a node becomes channel 0 of the
  // output.
  if (src.dims != 2 || src.rows != table.rows || src.cols != table.cols || !byte3 || !src.isContinuous()) {
    LLOGE << "vxc: invalid matrix. ";
    return aError(kInvalidParam, "", "vxc");
  }
  std::memcpy(table.data, src.data, static_cast<size_t>(size) * size * size * 3);
  return aError(kOk, "", "vxc");
}

// Walks from the near corner of the cell to the far one, one axis at a time, largest fraction
// first. p1 and p2 are the corners after the first and second step, and w1 >= w2 >= w3 are the
// fractions in that order. Fractions (10, 2, 6) step along axis 0, then 2, then 1: p1 = (1,0,0),
// p2 = (1,0,1), weights 10, 6, 2.
template <typename T, typename E>
cv::Vec<int, 3> LUT3d<T, E>::InterpTetrahedral(cv::Vec<int, 3> in) const {
  // Both ends are clamped: a component below 0 would index in front of the
  // table.
  const int top = range - 1;
  const int in0 = std::clamp(in[0], 0, top), in1 = std::clamp(in[1], 0, top), in2 = std::clamp(in[2], 0, top);
  // The far corner is one node further, so the cell index must stay below size - 1. With the
  // defaults, 255 / 16 = 15 and the corner is node 16, the last of 17.
  const int i = in0 / stride, j = in1 / stride, k = in2 / stride;
  const int f0 = in0 % stride, f1 = in1 % stride, f2 = in2 % stride;
  auto node = [&](int a, int b, int c) -> const cv::Vec3b& {
    return table.at<cv::Vec3b>((i + a) * size + (j + b), k + c);
  };
  const cv::Vec3b& c000 = node(0, 0, 0);
  const cv::Vec3b& c111 = node(1, 1, 1);
  const cv::Vec3b* p1;
  const cv::Vec3b* p2;
  int w1, w2, w3;
  // Ties may take either branch: with w1 == w2 the terms of p1 cancel, and with w2 == w3 those of
  // p2 do.
  if (f0 > f1) {
    if (f1 > f2) {
      p1 = &node(1, 0, 0); p2 = &node(1, 1, 0); w1 = f0; w2 = f1; w3 = f2;
    } else if (f0 > f2) {
      p1 = &node(1, 0, 0); p2 = &node(1, 0, 1); w1 = f0; w2 = f2; w3 = f1;
    } else {
      p1 = &node(0, 0, 1); p2 = &node(1, 0, 1); w1 = f2; w2 = f0; w3 = f1;
    }
  } else if (f0 > f2) {
    p1 = &node(0, 1, 0); p2 = &node(1, 1, 0); w1 = f1; w2 = f0; w3 = f2;
  } else if (f1 > f2) {
    p1 = &node(0, 1, 0); p2 = &node(0, 1, 1); w1 = f1; w2 = f2; w3 = f0;
  } else {
    p1 = &node(0, 0, 1); p2 = &node(0, 1, 1); w1 = f2; w2 = f1; w3 = f0;
  }
  const double scale = 1.0 / stride;
  cv::Vec<int, 3> out;
  for (int c = 0; c < 3; ++c) {
    const int s = w1 * ((*p1)[c] - c000[c]) + w2 * ((*p2)[c] - (*p1)[c]) + w3 * (c111[c] - (*p2)[c]);
    // The sum stays an integer until this single division, so there is one rounding. In the
    // default rounding mode halves go to the even number: 120 / 16 = 7.5 adds 8, and 136 / 16 =
    // 8.5 adds 8 as well.
    out[c] = c000[c] + static_cast<int>(std::nearbyint(s * scale));
  }
  return out;
}

template <typename T, typename E>
template <typename Tin, typename Tout>
aError LUT3d<T, E>::Apply(cv::InputArray src_arr, cv::OutputArray dst_arr) const {
  const cv::Mat src = src_arr.getMat();
  // The output is not allocated here: the caller passes an image of the right size and type.
  cv::Mat dst = dst_arr.getMat();
  const char* fault = nullptr;
  if (table.empty()) fault = "vxc: lut is empty. ";
  else if (src.channels() != 3) fault = "vxc: input should be 3 channel. ";
  else if (src.elemSize1() != 1) fault = "vxc: input type doesn't match. ";
  else if (dst.rows != src.rows || dst.cols != src.cols) fault = "vxc: input output size doesn't match. ";
  else if (dst.elemSize1() != 1) fault = "vxc: output type doesn't match. ";
  else if (dst.channels() != 3) fault = "vxc: output should be 3 channel. ";
  else if (!src.isContinuous() || !dst.isContinuous()) fault = "vxc: input output should be continuous. ";
  if (fault) {
    LLOGE << fault;
    return aError(kInvalidParam, "", "vxc");
  }
  const auto start = std::chrono::steady_clock::now();
  const int pixels = static_cast<int>(src.total());
  const uchar* in = src.data;
  uchar* out = dst.data;
  // With one node per input value the three bytes are the node's indices, and nothing is
  // interpolated.
  if (stride == 1) {
    tbb::parallel_for(tbb::blocked_range<int>(0, pixels), [&](const tbb::blocked_range<int>& r) {
      for (int p = r.begin(); p < r.end(); ++p) {
        const uchar* s = in + 3 * p;
        const cv::Vec3b& node = table.at<cv::Vec3b>(s[0] * size + s[1], s[2]);
        std::memcpy(out + 3 * p, node.val, 3);
      }
    });
  } else {
    tbb::parallel_for(tbb::blocked_range<int>(0, pixels), [&](const tbb::blocked_range<int>& r) {
      for (int p = r.begin(); p < r.end(); ++p) {
        const uchar* s = in + 3 * p;
        const cv::Vec<int, 3> v = InterpTetrahedral(cv::Vec<int, 3>(s[0], s[1], s[2]));
        uchar* d = out + 3 * p;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uchar>(std::min(255, std::max(0, v[c])));
      }
    });
  }
  if (isp::verbose) {
    // Milliseconds, cut to whole microseconds first; the checks above are not timed.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    LLOGI << "3D LUT: " << static_cast<float>((ns / 1000) / 1000.0);
  }
  return aError(kOk, "", "vxc");
}

template class CAMFX_API LUT3d<unsigned char>;
// Instantiating the class does not instantiate its member templates, so Apply needs a line of its
// own to be linkable from other sources.
template CAMFX_API aError LUT3d<unsigned char>::Apply<unsigned char, unsigned char>(cv::InputArray,
                                                                                    cv::OutputArray) const;

}  // namespace vxc
