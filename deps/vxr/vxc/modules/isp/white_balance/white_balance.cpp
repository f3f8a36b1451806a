/*
 * Applies given white balance values, black levels and vignetting gains to 16-bit mosaics and BGR
 * images, and can reverse the raw balance. The public balance functions check for a cv::Mat and
 * hand over to the CPU versions; overloads taking DngImageParams unpack it first. Raw work is
 * organised in 2 x 2 cells, where position 2 * row + column selects black level and gain, and
 * WbForCells runs a per-sample function over row pairs in parallel. White balance values are
 * ordered red, green, blue and used relative to green.
 */
#include "isp/white_balance/white_balance.h"

#include <chrono>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "llog/llog.h"

namespace vxc {
namespace isp {

namespace {

bool WbIsMat(cv::InputArray a) { return a.kind() == cv::_InputArray::MAT; }
aError WbOk() { return aError(kOk, "", "vxc"); }

// The colour of each cell position of a layout (red for an unknown one).
void WbCellColours(crv::RAWTYPE type, int colour[4]) {
  uint32_t code = 0;
  GetFilterFromRawType(type, &code);
  for (int p = 0; p < 4; ++p) colour[p] = FilterColor(code, p >> 1, p & 1);
}

// Prepares dst for a sample-by-sample raw operation; false (logged) when
// src and dst do not make a pair of whole-cell 16-bit mosaics.
bool WbRawPair(const cv::Mat& src, cv::OutputArray dst_arr, cv::Mat& dst, int type) {
  // Only an empty destination is allocated. One that already holds an image must match in size and
  // type, otherwise the call fails instead of reallocating it.
  if (dst_arr.empty()) dst_arr.create(src.rows, src.cols, src.type());
  dst = dst_arr.getMat();
  // Whole 2 x 2 cells of continuous samples: the loops walk row pairs.
  if (src.type() != type || dst.rows != src.rows || dst.cols != src.cols || dst.type() != type ||
      (type == CV_16UC1 && (src.rows % 2 != 0 || src.cols % 2 != 0)) || !src.isContinuous() || !dst.isContinuous()) {
    LLOGE << "vxc: input output data type not matched. ";
    return false;
  }
  return true;
}

// f receives a sample and its position in the 2 x 2 cell and returns the new sample. Each sample
// is read just before its own place is written, so src and dst can be the same image. An odd last
// row would not be visited, which is why callers demand even sizes.
template <typename F>
void WbForCells(const cv::Mat& src, cv::Mat& dst, F f) {
  const int cols = src.cols;
  tbb::parallel_for(tbb::blocked_range<int>(0, src.rows / 2), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) {
      for (int dy = 0; dy < 2; ++dy) {
        const uint16_t* s = src.ptr<uint16_t>(2 * i + dy);
        uint16_t* d = dst.ptr<uint16_t>(2 * i + dy);
        for (int x = 0; x < cols; ++x) d[x] = f(s[x], 2 * dy + (x & 1));
      }
    }
  });
}

}  // namespace

namespace internal {

aError RawWhiteBalancingCPU(const cv::Mat& src, cv::OutputArray dst_arr, crv::RAWTYPE raw_type,
                            const cv::Matx<float, 2, 2>& black, float white, const cv::Vec3f& wb) {
  cv::Mat dst;
  if (!WbRawPair(src, dst_arr, dst, CV_16UC1)) return aError(kInvalidParam, "", "vxc");
  int colour[4];
  WbCellColours(raw_type, colour);
  // White is cut to a multiple of 16 for the gain only. With white 1023, black 64 and equal white
  // balance values the gain is (1008 - 64) / 1023, so raw 1008 already maps to 1023 and higher
  // samples are clipped to white.
  const float w16 = static_cast<float>(static_cast<int>(white) / 16 * 16);
  float gain[4], blk[4];
  for (int p = 0; p < 4; ++p) {
    blk[p] = black.val[p];
    gain[p] = (w16 - blk[p]) * (wb[colour[p]] / wb[1]) / white;
  }
  WbForCells(src, dst, [&](uint16_t v, int p) {
    const float o = std::min(std::max((static_cast<float>(v) - blk[p]) / gain[p] + 0.5f, 0.f), white);
    return static_cast<uint16_t>(o);
  });
  return WbOk();
}

// Scales samples back and adds black again, the reverse of RawWhiteBalancingCPU. White is not cut
// to a multiple of 16 here, so the gains of the two agree only when white is such a multiple.
// Samples clipped on the way forward do not come back.
aError InvRawWhiteBalancingCPU(const cv::Mat& src, cv::OutputArray dst_arr, crv::RAWTYPE raw_type,
                               const cv::Matx<float, 2, 2>& black, float white, const cv::Vec3f& wb) {
  cv::Mat dst;
  if (!WbRawPair(src, dst_arr, dst, CV_16UC1)) return aError(kInvalidParam, "", "vxc");
  int colour[4];
  WbCellColours(raw_type, colour);
  float gain[4], blk[4];
  for (int p = 0; p < 4; ++p) {
    blk[p] = black.val[p];
    gain[p] = (white - blk[p]) * (wb[colour[p]] / wb[1]) / white;
  }
  const float top = std::trunc(white);
  WbForCells(src, dst, [&](uint16_t v, int p) {
    // The fraction is dropped instead of rounded, and the result is kept between the whole parts
    // of black and white.
    const float e = std::trunc(static_cast<float>(v) * gain[p] + blk[p]);
    return static_cast<uint16_t>(std::min(std::max(e, std::trunc(blk[p])), top));
  });
  return WbOk();
}

aError BgrWhiteBalancingCPU(const cv::Mat& src, cv::OutputArray dst_arr, const cv::Vec3f& black, float white,
                            const cv::Vec3f& wb) {
  cv::Mat dst;
  if (!WbRawPair(src, dst_arr, dst, CV_16UC3)) return aError(kInvalidParam, "", "vxc");
  float gain[3];
  // wb is reversed to match the pixels, while black is already expected in blue, green, red order.
  const float wbc[3] = {wb[2], wb[1], wb[0]};
  for (int ch = 0; ch < 3; ++ch) gain[ch] = (white - black[ch]) * (wbc[ch] / wb[1]) / white;
  tbb::parallel_for(tbb::blocked_range<int>(0, src.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      const uint16_t* s = src.ptr<uint16_t>(y);
      uint16_t* d = dst.ptr<uint16_t>(y);
      for (int i = 0; i < 3 * src.cols; ++i) {
        const int ch = i % 3;
        const float o = std::min(std::max((static_cast<float>(s[i]) - black[ch]) / gain[ch] + 0.5f, 0.f), white);
        d[i] = static_cast<uint16_t>(o);
      }
    }
  });
  return WbOk();
}

aError RawProcessCPU(const cv::Mat& src, cv::Mat& dst, crv::RAWTYPE raw_type, const cv::Vec3f& wb,
                     cv::Matx<float, 2, 2> black, const cv::Mat& gain_map, cv::Mat& vignette_map,
                     RawProcessOption option) {
  const auto start = std::chrono::steady_clock::now();
  const uint32_t code = FilterCodeFromRawType(raw_type);
  float wbg[4], add[4], blk[4];
  for (int p = 0; p < 4; ++p) {
    const int c = FilterColor(code, p >> 1, p & 1);
    // A step that is not selected gets a neutral value. Black is subtracted in every case so that
    // the gains do not scale it, and add puts it back unless its removal was requested: 300 with
    // black 64 and ratio 0.5 gives 472, or 536 with black kept.
    wbg[p] = (option & RAW_PROCESS_WHITE_BALANCE) ? wb[c] / wb[1] : 1.f;
    blk[p] = black.val[p];
    add[p] = (option & RAW_PROCESS_REMOVE_BLACK) ? 0.f : blk[p];
  }
  bool vignette = (option & RAW_PROCESS_VIGNETTE) && !gain_map.empty();
  cv::Mat work;
  // The planes are normalised in place below, so the clone keeps the caller's gain map unchanged.
  if (!gain_map.empty()) work = gain_map.clone();
  int hg = 0, wg = 0;
  if (vignette) {
    // The map holds one plane per cell position, stacked vertically, so plane k starts at row k *
    // hg.
    if (work.type() != CV_32FC1 || work.rows < 4 || work.cols < 1) {
      LLOGE << "vxc: gain map should be CV_32FC1 of four planes";
      return aError(kInvalidParam, "", "vxc");
    }
    hg = work.rows / 4;
    wg = work.cols;
    vignette_map.create(hg, wg, work.type());
    for (int y = 0; y < hg; ++y)
      for (int x = 0; x < wg; ++x) {
        // The smallest of the four gains is divided out at each grid point, which leaves the image
        // only the differences between positions. The square root of that gain goes to
        // vignette_map for the caller. Gains 4, 4.4, 5 and 6 become 1, 1.1, 1.25 and 1.5, with 2
        // in the map.
        float m = 1000.f;
        for (int k = 0; k < 4; ++k) m = std::min(m, work.at<float>(k * hg + y, x));
        for (int k = 0; k < 4; ++k) work.at<float>(k * hg + y, x) /= m;
        vignette_map.at<float>(y, x) = std::sqrt(m);
      }
  }
  dst.create(src.rows, src.cols, src.type());
  const int H = src.rows, W = src.cols;
  // Rounding up includes the last row of an odd height; the checks on y + dy and x + dx keep
  // incomplete cells inside the image.
  tbb::parallel_for(tbb::blocked_range<int>(0, (H + 1) / 2), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) {
      const int y = 2 * i;
      for (int x = 0; x < W; x += 2) {
        float v[4] = {1.f, 1.f, 1.f, 1.f};
        if (vignette) {
          // One grid position serves the whole 2 x 2 cell. For W = 4001 and 17 grid columns, x =
          // 2000 gives 2000.5 / 4000 * 16 = 8.002, just past column 8. At the far edge x0 and x1
          // both end on the last column, and the maximum with 1 avoids dividing by zero for a
          // single row or column.
          const float sx = (static_cast<float>(x) + 0.5f) / static_cast<float>(std::max(W - 1, 1)) * (wg - 1);
          const float sy = (static_cast<float>(y) + 0.5f) / static_cast<float>(std::max(H - 1, 1)) * (hg - 1);
          const int x0 = std::min(static_cast<int>(sx), wg - 1), y0 = std::min(static_cast<int>(sy), hg - 1);
          const int x1 = std::min(x0 + 1, wg - 1), y1 = std::min(y0 + 1, hg - 1);
          const float fx = sx - x0, fy = sy - y0;
          for (int k = 0; k < 4; ++k) {
            const int o = k * hg;
            v[k] = (1 - fx) * (1 - fy) * work.at<float>(o + y0, x0) + fx * (1 - fy) * work.at<float>(o + y0, x1) +
                   (1 - fx) * fy * work.at<float>(o + y1, x0) + fx * fy * work.at<float>(o + y1, x1);
          }
        }
        for (int dy = 0; dy < 2 && y + dy < H; ++dy) {
          const uint16_t* s = src.ptr<uint16_t>(y + dy);
          uint16_t* d = dst.ptr<uint16_t>(y + dy);
          for (int dx = 0; dx < 2 && x + dx < W; ++dx) {
            const int p = 2 * dy + dx;
            const float out = v[p] * (static_cast<float>(s[x + dx]) - blk[p]) / wbg[p] + add[p];
            // Results saturate at 0 and 65535; there is no clamp to a white level as in
            // RawWhiteBalancingCPU.
            d[x + dx] = cv::saturate_cast<uint16_t>(std::nearbyint(out));
          }
        }
      }
    }
  });
  if (verbose) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    LLOGI << "White Balance and Vignette: " << static_cast<int>(ns / 1000000);
  }
  return WbOk();
}

}  // namespace internal

aError RawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, crv::RAWTYPE raw_type,
                         const cv::Matx<float, 2, 2>& black, float white, const cv::Vec3f& wb) {
  if (!WbIsMat(src)) {
    LLOGE << "vxc: unsupported data type.";
    return aError(kUnsupport, "", "vxc");
  }
  return internal::RawWhiteBalancingCPU(src.getMat(), dst, raw_type, black, white, wb);
}

aError RawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const DngImageParams& p) {
  return RawWhiteBalancing(src, dst, p.raw_type, p.black_level, p.white_level, p.white_balance);
}

aError InvRawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, crv::RAWTYPE raw_type,
                            const cv::Matx<float, 2, 2>& black, float white, const cv::Vec3f& wb) {
  if (!WbIsMat(src)) {
    LLOGE << "vxc: unsupported data type.";
    return aError(kUnsupport, "", "vxc");
  }
  return internal::InvRawWhiteBalancingCPU(src.getMat(), dst, raw_type, black, white, wb);
}

aError InvRawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const DngImageParams& p) {
  return InvRawWhiteBalancing(src, dst, p.raw_type, p.black_level, p.white_level, p.white_balance);
}

aError BgrWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const cv::Vec3f& black, float white,
                         const cv::Vec3f& wb) {
  if (!WbIsMat(src)) {
    LLOGE << "vxc: unsupported data type.";
    return aError(kUnsupport, "", "vxc");
  }
  return internal::BgrWhiteBalancingCPU(src.getMat(), dst, black, white, wb);
}

// Reduces the four positional black levels to one per channel, taking the first position of each
// colour. Without a mosaic layout the black levels stay 0.
aError BgrWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const DngImageParams& p) {
  cv::Vec3f black(0.f, 0.f, 0.f);
  if (p.raw_type != crv::RAW_NONE) {
    int colour[4];
    WbCellColours(p.raw_type, colour);
    // Blue, green, red: the black level of the first position of that colour.
    const int want[3] = {2, 1, 0};
    for (int ch = 0; ch < 3; ++ch)
      for (int pos = 0; pos < 4; ++pos)
        if (colour[pos] == want[ch]) {
          black[ch] = p.black_level.val[pos];
          break;
        }
  }
  return BgrWhiteBalancing(src, dst, black, p.white_level, p.white_balance);
}

namespace {

template <typename F>
aError WbBlackOp(cv::InputArray src_arr, cv::OutputArray dst_arr, const DngImageParams& p, F f) {
  if (!WbIsMat(src_arr)) {
    LLOGE << "vxc: ?";
    return WbOk();
  }
  const cv::Mat src = src_arr.getMat();
  if (src.type() != CV_16UC1 || src.rows % 2 != 0 || src.cols % 2 != 0 || !src.isContinuous()) {
    LLOGE << "vxc: input should be a continuous CV_16UC1 mosaic of whole cells";
    return aError(kInvalidParam, "", "vxc");
  }
  // Unlike WbRawPair, this reallocates a destination that does not fit instead of refusing it.
  dst_arr.create(src.rows, src.cols, src.type());
  cv::Mat dst = dst_arr.getMat();
  int b[4];
  for (int k = 0; k < 4; ++k) b[k] = static_cast<int>(p.black_level.val[k]);
  // Both values reach f as int, so v - b can go below 0 before f clamps it.
  WbForCells(src, dst, [&](uint16_t v, int pos) { return f(static_cast<int>(v), b[pos]); });
  return WbOk();
}

}  // namespace

aError RawSubtractBlack(cv::InputArray src, cv::OutputArray dst, const DngImageParams& p) {
  return WbBlackOp(src, dst, p, [](int v, int b) { return static_cast<uint16_t>(std::max(v - b, 0)); });
}

// Samples that RawSubtractBlack clipped do not return to their old value: 5 with black 64 becomes
// 0 there and 64 here. The sum is limited to the white level.
aError RawAddBackBlack(cv::InputArray src, cv::OutputArray dst, const DngImageParams& p) {
  const int white = static_cast<uint16_t>(static_cast<int>(p.white_level));
  return WbBlackOp(src, dst, p,
                   [white](int v, int b) { return static_cast<uint16_t>(std::min(std::max(v + b, 0), white)); });
}

// Raises samples below black to black, which equals subtracting and adding back as long as white
// is not exceeded.
aError RawFillBlack(cv::InputArray src, cv::OutputArray dst, const DngImageParams& p) {
  return WbBlackOp(src, dst, p, [](int v, int b) { return static_cast<uint16_t>(std::max(v, b)); });
}

// One-sided in spite of its name: it keeps how far a sample lies below black and gives 0 above.
// With black 64, 60 gives 4 and 70 gives 0. Taking this away from the RawFillBlack result restores
// the sample.
aError RawBlackAbsDiff(cv::InputArray src, cv::OutputArray dst, const DngImageParams& p) {
  return WbBlackOp(src, dst, p, [](int v, int b) { return static_cast<uint16_t>(std::max(b - v, 0)); });
}

aError RawProcess(cv::InputArray src_arr, cv::OutputArray dst_arr, crv::RAWTYPE raw_type, const cv::Vec3f& wb,
                  cv::Matx<float, 2, 2> black, const cv::Mat& gain_map, cv::OutputArray vignette_arr,
                  RawProcessOption option) {
  if (!WbIsMat(src_arr)) {
    LLOGE << "vxc: unsupported data type.";
    return aError(kUnsupport, "", "vxc");
  }
  const cv::Mat src = src_arr.getMat();
  if (src.empty() || src.type() != CV_16UC1) {
    LLOGE << "vxc: input invalid.";
    return aError(kInvalidParam, "", "vxc");
  }
  cv::Mat out;
  // The output may be the input itself: write into a fresh image then.
  if (dst_arr.kind() == cv::_InputArray::MAT && dst_arr.getMat().data != src.data) out = dst_arr.getMat();
  cv::Mat vignette;
  const bool want_map = vignette_arr.needed();
  if (want_map) vignette = vignette_arr.getMat();
  // The one error RawProcessCPU returns comes before it creates its outputs, so a refused gain map
  // leaves the caller's images unchanged.
  const aError err = internal::RawProcessCPU(src, out, raw_type, wb, black, gain_map, vignette, option);
  if (err.code_ != kOk) return err;
  dst_arr.assign(out);
  // The map is still empty when vignetting was off or had no gain map and the caller supplied
  // none.
  if (want_map && !vignette.empty()) vignette_arr.assign(vignette);
  return err;
}

aError RawProcess(cv::InputArray src, cv::OutputArray dst, const DngImageParams& p, cv::OutputArray vignette_map,
                  RawProcessOption option) {
  return RawProcess(src, dst, p.raw_type, p.white_balance, p.black_level, p.gain_map, vignette_map, option);
}

}  // namespace isp
}  // namespace vxc
