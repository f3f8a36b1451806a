/*
 * Applies exposure gains and lens-shading gain maps to 16-bit raw mosaics and BGR images. Plain
 * gains become four lookup tables, one per position in the 2 x 2 cell, which ExApplyTables runs
 * the frame through; gain maps are blended per cell or per pixel instead. The index p stands for
 * row p >> 1 and column p & 1 of the cell, and black levels, tables and map planes share that
 * order. The outer functions check the array kind and hand over to those in curve, except
 * RawExposureComp, which does its own work.
 */
#include "isp/curve/exposure.h"

#include <array>
#include <cmath>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "isp/curve/histogram.h"
#include "llog/llog.h"

namespace vxc {
namespace isp {

namespace {

aError ExOk() { return aError(kOk, "", "vxc"); }

bool ExIsMat(cv::InputArray a) { return a.kind() == cv::_InputArray::MAT; }

// The raw frame must be whole 2 x 2 cells of continuous 16-bit samples.
bool ExRawUsable(const cv::Mat& m) {
  // Odd sizes are refused because ExApplyTables walks rows / 2 row pairs, which would leave an odd
  // last row unwritten.
  return !m.empty() && m.type() == CV_16UC1 && m.rows % 2 == 0 && m.cols % 2 == 0 && m.isContinuous();
}

void ExPrepare(const cv::Mat& src, cv::Mat& dst) {
  if (!(dst.dims == 2 && dst.rows == src.rows && dst.cols == src.cols && dst.type() == src.type() && dst.data))
    dst.create(src.rows, src.cols, src.type());
}

using ExTables = std::vector<std::vector<uint16_t>>;

// Row 5, column 8 uses table 2 * 1 + 0 = 2. Each table needs all 65536 entries, since the sample
// indexes it unchecked. A sample is read and written at one place only, so src and dst may share a
// buffer.
void ExApplyTables(const cv::Mat& src, cv::Mat& dst, const ExTables& t) {
  tbb::parallel_for(tbb::blocked_range<int>(0, src.rows / 2), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y)
      for (int dy = 0; dy < 2; ++dy) {
        const uint16_t* s = src.ptr<uint16_t>(2 * y + dy);
        uint16_t* d = dst.ptr<uint16_t>(2 * y + dy);
        for (int c = 0; c < src.cols; ++c) d[c] = t[2 * dy + (c & 1)][s[c]];
      }
  });
}

// Bilinear value at a fractional, non-negative position: fy = 1.25 mixes rows 1 and 2 with weights
// 0.75 and 0.25. At the last row or column both neighbours are the same one, so reads stay inside
// the plane.
float ExBlend(const cv::Mat& plane, float fy, float fx) {
  const int h = plane.rows, w = plane.cols;
  const int y0 = std::min(static_cast<int>(fy), h - 1), x0 = std::min(static_cast<int>(fx), w - 1);
  const int y1 = std::min(y0 + 1, h - 1), x1 = std::min(x0 + 1, w - 1);
  const float ay = fy - y0, ax = fx - x0;
  return (1 - ay) * (1 - ax) * plane.at<float>(y0, x0) + (1 - ay) * ax * plane.at<float>(y0, x1) +
         ay * (1 - ax) * plane.at<float>(y1, x0) + ay * ax * plane.at<float>(y1, x1);
}

bool ExMapUsable(const cv::Mat& m) { return m.type() == CV_32FC1 && m.rows >= 4 && m.cols >= 1; }

}  // namespace

namespace curve {

aError RawAutoExposureCPU(const cv::Mat& src, cv::Mat& dst, const DngImageParams& in, DngImageParams& out,
                          float clip_ratio) {
  if (!dst.empty() && (dst.type() != src.type() || dst.rows != src.rows || dst.cols != src.cols))
    LLOGW << "vxc: input/output size or type not matching";
  if (!ExRawUsable(src)) {
    LLOGE << "vxc: input should be a continuous CV_16UC1 mosaic of whole cells";
    return aError(kInvalidParam, "", "vxc");
  }
  std::array<unsigned int, 4096> hist{};
  // Step 4 is even, so the columns stay on greens, and rows 0, 4, 8 are all top rows of their
  // cells.
  RawHistogramG(src, in, hist, 4);
  std::array<long long, 4096> cum{};
  long long run = 0;
  for (int i = 0; i < 4096; ++i) cum[i] = run += hist[i];
  const long long total = cum[4095];
  const long long threshold = static_cast<long long>((1.f - clip_ratio) * static_cast<float>(total));
  int top = 4095;
  while (top > 0 && hist[top] == 0) --top;
  // Stops at the highest bin whose running count is below the threshold, so 16 * (i + 2) is the
  // upper edge of the bin that reaches it. With 1000 samples and a ratio of 0.25 the threshold is
  // 750; if cum[99] is 700 and cum[100] is 760, i is 99 and L is 1616.
  int i = top;
  while (i >= 0 && cum[i] >= threshold) --i;
  // Already at bin 0 (a black frame or a ratio of 1): the lowest level.
  i = std::max(i, -1);
  const float L = 16.f * static_cast<float>(i + 2);
  uint32_t code = 0;
  GetFilterFromRawType(in.raw_type, &code);
  float b = 0.f;
  // The first green position supplies the black level for the gain; the tables below still use
  // each position's own.
  for (int p = 0; p < 4; ++p)
    if (FilterColor(code, p >> 1, p & 1) == 1) {
      b = in.black_level.val[p];
      break;
    }
  // Copied before the early return, so a frame left unscaled still gets a full record with its old
  // iso.
  out = in;
  const float white = in.white_level;
  // Stretches b ... L onto b ... white: with b = 1024, L = 4864 and white = 16384 the gain is
  // 15360 / 3840 = 4.
  const float gain = (white - b) / (L - b);
  ExPrepare(src, dst);
  // Gains that would not brighten, and the negative or infinite ones from L at or below black, end
  // in a plain copy. The negated test also catches NaN.
  if (!(static_cast<double>(gain) >= 1.001) || !std::isfinite(gain)) {
    src.copyTo(dst);
    return ExOk();
  }
  ExTables t(4, std::vector<uint16_t>(65536));
  for (int p = 0; p < 4; ++p) {
    // Samples at or below black pass unchanged. Between black and white the gain pivots on black:
    // with gain 4 and black 1024, 2024 becomes 1000 * 4 + 1024 = 5024.
    const float bp = in.black_level.val[p];
    for (int v = 0; v < 65536; ++v) {
      const float fv = static_cast<float>(v);
      if (!(fv > bp))
        t[p][v] = static_cast<uint16_t>(v);
      else if (fv > white)
        t[p][v] = static_cast<uint16_t>(white + 0.5f);
      else
        t[p][v] = static_cast<uint16_t>(std::min(std::max((fv - bp) * gain + bp + 0.5f, 0.f), white));
    }
  }
  out.iso = static_cast<uint32_t>(gain * static_cast<float>(in.iso));
  ExApplyTables(src, dst, t);
  return ExOk();
}

aError RawGainMapCPU(const cv::Mat& src, cv::Mat& dst, const DngImageParams& params) {
  if (src.empty() || src.type() != CV_16UC1) {
    LLOGE << "vxc: input is empty or not CV_16UC1";
    return aError(kInvalidParam, "", "vxc");
  }
  if (!dst.empty() && (dst.type() != CV_16UC1 || dst.rows != src.rows || dst.cols != src.cols))
    LLOGW << "vxc: input/output size or type not matching";
  if (src.rows % 2 != 0 || src.cols % 2 != 0 || src.rows < 2 || !ExMapUsable(params.gain_map)) {
    LLOGE << "vxc: frame of whole cells and a float map of four planes needed";
    return aError(kInvalidParam, "", "vxc");
  }
  double m = 0;
  // m receives the smallest gain of all four planes. Dividing by slightly less than it puts the
  // weakest gain just above 1: a minimum of 1 gives 1 / 0.99999.
  cv::minMaxLoc(params.gain_map, &m);
  cv::Mat norm;
  params.gain_map.convertTo(norm, CV_32FC1, static_cast<float>(1.f / (static_cast<float>(m) - 0.00001f)));
  const int h = norm.rows / 4, W = norm.cols;
  cv::Mat planes[4];
  for (int p = 0; p < 4; ++p) planes[p] = norm.rowRange(p * h, p * h + h);
  ExPrepare(src, dst);
  const float white = params.white_level;
  const int rows = src.rows, cols = src.cols;
  tbb::parallel_for(tbb::blocked_range<int>(0, rows / 2), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y)
      for (int x = 0; x < cols / 2; ++x) {
        // 2 * y + 0.5 is the middle of the cell's two rows, so its four samples read their planes
        // at one common position.
        const float fy = (2.f * y + 0.5f) / static_cast<float>(rows - 1) * (h - 1);
        const float fx = (2.f * x + 0.5f) / static_cast<float>(std::max(cols - 1, 1)) * (W - 1);
        for (int p = 0; p < 4; ++p) {
          const float g = ExBlend(planes[p], fy, fx);
          const int yy = 2 * y + (p >> 1), xx = 2 * x + (p & 1);
          const float bp = params.black_level.val[p];
          const float v = (static_cast<float>(src.at<uint16_t>(yy, xx)) - bp) * g + bp + 0.5f;
          dst.at<uint16_t>(yy, xx) = static_cast<uint16_t>(std::min(std::max(v, 0.f), white));
        }
      }
  });
  return ExOk();
}

aError BgrGainMapCPU(cv::Mat& image, const DngImageParams& params) {
  if (image.empty() || image.type() != CV_16UC3) {
    LLOGE << "vxc: input is empty or not CV_16UC3";
    return aError(kInvalidParam, "", "vxc");
  }
  if (!ExMapUsable(params.gain_map) || image.rows < 2 || image.cols < 2) {
    LLOGE << "vxc: a float map of four planes and an image of 2 x 2 or more needed";
    return aError(kInvalidParam, "", "vxc");
  }
  const std::vector<cv::Mat> maps = GetBGRGainMap(params.raw_type, params.gain_map);
  for (const auto& m : maps)
    if (m.empty()) {
      LLOGE << "vxc: the raw type gives no plane for every colour";
      return aError(kInvalidParam, "", "vxc");
    }
  const int h = maps[0].rows, W = maps[0].cols;
  const float white = params.white_level;
  tbb::parallel_for(tbb::blocked_range<int>(0, image.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      uint16_t* row = image.ptr<uint16_t>(y);
      const float fy = static_cast<float>(y) / static_cast<float>(image.rows - 1) * (h - 1);
      for (int x = 0; x < image.cols; ++x) {
        const float fx = static_cast<float>(x) / static_cast<float>(image.cols - 1) * (W - 1);
        for (int k = 0; k < 3; ++k) {
          // The gain scales from 0, with no black level taken off first, unlike in RawGainMapCPU.
          const float v = static_cast<float>(row[3 * x + k]) * ExBlend(maps[k], fy, fx) + 0.5f;
          row[3 * x + k] = static_cast<uint16_t>(std::min(std::max(v, 0.f), white));
        }
      }
    }
  });
  return ExOk();
}

}  // namespace curve

aError RawAutoExposure(cv::InputArray src, cv::OutputArray dst, const DngImageParams& in, DngImageParams& out,
                       float clip_ratio) {
  if (!ExIsMat(src) || dst.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: unsupported data type.";
    return aError(kUnsupport, "", "vxc");
  }
  const cv::Mat s = src.getMat();
  cv::Mat& d = dst.getMatRef();
  // When both arguments share a buffer, the result goes to a new one that replaces d only on
  // success. Other headers on the old buffer keep the unprocessed pixels.
  if (d.data == s.data) {
    cv::Mat fresh;
    const aError err = curve::RawAutoExposureCPU(s, fresh, in, out, clip_ratio);
    if (err.code_ == kOk) d = fresh;
    return err;
  }
  return curve::RawAutoExposureCPU(s, d, in, out, clip_ratio);
}

aError RawExposureComp(cv::InputArray src_arr, cv::OutputArray dst_arr, const DngImageParams& params_in, float gain) {
  if (!ExIsMat(src_arr) || dst_arr.kind() != cv::_InputArray::MAT) return aError(kUnsupport, "", "vxc");
  const cv::Mat src = src_arr.getMat();
  if (!ExRawUsable(src)) {
    LLOGE << "vxc: input should be a continuous CV_16UC1 mosaic of whole cells";
    return aError(kInvalidParam, "", "vxc");
  }
  cv::Mat& dst = dst_arr.getMatRef();
  ExPrepare(src, dst);
  uint32_t filter = 0;
  const aError err = GetFilterFromRawType(params_in.raw_type, &filter);
  if (err.code_ != kOk) {
    LLOGE << "GetFilterFromRawType(params_in.raw_type, &filter)" << " failed: " << err;
    return err;
  }
  const float white = params_in.white_level;
  ExTables t(4, std::vector<uint16_t>(65536));
  for (int p = 0; p < 4; ++p) {
    const float bp = params_in.black_level.val[p];
    for (int v = 0; v < 65536; ++v) {
      const float fv = static_cast<float>(v);
      // Unlike in RawAutoExposureCPU, samples below black are scaled too: with black 64 and gain
      // 2, 60 becomes -4 * 2 + 64 = 56. The clamp at 0 keeps the cast in range.
      t[p][v] = fv > white ? static_cast<uint16_t>(white + 0.5f)
                           : static_cast<uint16_t>(std::min(std::max((fv - bp) * gain + bp + 0.5f, 0.f), white));
    }
  }
  ExApplyTables(src, dst, t);
  return ExOk();
}

aError RawGainMap(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params) {
  // Tested before the array kind, so without a map the source is copied whatever its type.
  if (params.gain_map.empty()) {
    src.copyTo(dst);
    return ExOk();
  }
  if (!ExIsMat(src) || dst.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: unsupported data type.";
    return aError(kUnsupport, "", "vxc");
  }
  return curve::RawGainMapCPU(src.getMat(), dst.getMatRef(), params);
}

aError BgrGainMap(cv::InputOutputArray image, const DngImageParams& params) {
  if (params.gain_map.empty()) {
    LLOGW << "vxc: skip since gain map is empty. ";
    return ExOk();
  }
  if (image.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: unsupported data type.";
    return aError(kUnsupport, "", "vxc");
  }
  return curve::BgrGainMapCPU(image.getMatRef(), params);
}

std::vector<cv::Mat> GetBGRGainMap(crv::RAWTYPE raw_type, cv::Mat gain_map) {
  std::vector<cv::Mat> maps;
  if (gain_map.empty()) return maps;
  maps.resize(3);
  const int h = gain_map.rows / 4;
  uint32_t code = 0;
  GetFilterFromRawType(raw_type, &code);
  for (int p = 0; p < 4; ++p) {
    // Two bits per position give the colour, and 2 - c turns it into a BGR slot: a low byte of
    // 0x94 reads 0, 1, 1, 2, that is red, green, green, blue. Code 3 has no slot and is skipped.
    const int c = static_cast<int>((code >> (2 * p)) & 3u);
    const int target = 2 - c;
    if (target < 0 || target > 2) continue;
    const cv::Mat plane = gain_map.rowRange(p * h, p * h + h);
    // A colour with one plane shares gain_map's data, while a second plane goes into a new mean,
    // leaving gain_map untouched. A colour without a plane stays an empty Mat, which BgrGainMapCPU
    // refuses.
    if (maps[target].empty()) {
      maps[target] = plane;
    } else {
      cv::Mat mean;
      cv::addWeighted(maps[target], 0.5, plane, 0.5, 0.0, mean);
      maps[target] = mean;
    }
  }
  return maps;
}

}  // namespace isp
}  // namespace vxc
