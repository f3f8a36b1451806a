/*
 * Samples transfer curves into lookup tables, applies such tables to 16-bit images and counts
 * 16-bit samples into histograms. The table makers pass a formula to CurveFill, which sizes the
 * table and evaluates the formula at even steps over [0, 1]. One UseCurve overload is a plain
 * lookup per sample; the other chains gain, matrix, tone and output curves in a single pass.
 * MakeHistogram lets four tasks count into private tables and adds them up afterwards, so no
 * counter is shared between threads.
 */
#include "isp/curve/curve.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>

#include "isp/color/color.h"
#include "llog/llog.h"

namespace vxc {

// Plots the table as a white area under the curve on a black square, scaled so that the largest
// entry spans the full height. An empty or all-zero table returns the black square, which also
// avoids a division by a zero peak.
template <>
cv::Mat LUT<unsigned int>::DrawCurve() const {
  cv::Mat img(1000, 1000, CV_8UC1, cv::Scalar(0));
  if (size_ == 0) return img;
  float peak = 0.f;
  for (uint32_t k = 0; k < size_; ++k) peak = std::max(peak, static_cast<float>(data_[k]));
  if (peak <= 0.f) return img;
  const float unit = 1000.f / peak;
  for (int j = 0; j < 1000; ++j) {
    // Each column takes the nearest entry, with the first and last columns on the first and last
    // entries. For 256 entries, column 500 gives 127.6 and reads entry 128.
    const int k = static_cast<int>(static_cast<float>(size_ - 1) * (static_cast<float>(j) / 999.f) + 0.5f);
    const float v = static_cast<float>((*this)[k]);
    for (int i = 0; i < 1000; ++i) {
      // Row 0 is the top, so the height is counted from the bottom. With a peak of 200 the unit is
      // 5, and an entry of 100 fills rows 501 to 999.
      if (v > static_cast<float>(1000 - i) / unit) img.at<uint8_t>(i, j) = 255;
    }
  }
  return img;
}

namespace isp {

namespace {

// The straight part ends at 0.00304, where 12.9231 * 0.00304 = 0.039286 is the decoder's own
// threshold. The two constants must change together or the functions stop being inverses near
// black. The BT.709 pair is tied in the same way: 4.5 * 0.018 = 0.081.
double CurveSrgbEncode(double x) { return x < 0.00304 ? 12.9231 * x : 1.055 * std::pow(x, 0.4166666666666667) - 0.055; }
double CurveSrgbDecode(double x) { return x < 0.039286 ? x / 12.9231 : std::pow((x + 0.055) / 1.055, 2.4); }
double CurveBt709Encode(double x) { return x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099; }
double CurveBt709Decode(double x) {
  return x < 0.081 ? x / 4.5 : std::pow((x + 0.099) / 1.099, 2.2222222222222223);
}
// A sine segment centred on 0.5 that steepens the mid-tones. The factor is 1 / sin(pi / 2.6),
// which makes 0, 0.5 and 1 map to themselves.
double CurveContrast(double y) { return 0.5 * (1.0 + 1.069500137375099 * std::sin((y - 0.5) * CV_PI / 1.3)); }

// An encoder's value into an entry of T: 8- and 16-bit tables scale,
// clamp and truncate; float tables clamp to [0, 1].
template <typename T>
T CurveStoreEncoded(double y);
template <>
unsigned char CurveStoreEncoded<unsigned char>(double y) {
  // The clamp must come before the cast, since converting a double outside the target range is
  // undefined. Truncation turns 0.5 into 127.
  return static_cast<unsigned char>(std::min(std::max(y * 255.0, 0.0), 255.0));
}
template <>
unsigned short CurveStoreEncoded<unsigned short>(double y) {
  return static_cast<unsigned short>(std::min(std::max(y * 65535.0, 0.0), 65535.0));
}
template <>
float CurveStoreEncoded<float>(double y) {
  return static_cast<float>(std::min(std::max(y, 0.0), 1.0));
}

template <typename T, typename F>
void CurveFill(int range, LUT<T>& table, F f) {
  // Resize takes the highest index, not the count: a range of 1023 gives 1024 entries, with the
  // last one sampled at exactly 1.
  table.Resize(range);
  // A table of one entry (range 0) holds the curve's value at 0.
  for (int i = 0; i <= range; ++i) table[i] = f(range > 0 ? static_cast<double>(i) / range : 0.0);
}

bool CurveIsPlainMat(cv::InputArray a) { return a.kind() == cv::_InputArray::MAT; }
bool CurveIsPlainMat(cv::OutputArray a) { return a.kind() == cv::_InputArray::MAT; }

}  // namespace

template <typename T>
void MakeGammaCurveSRGB(int range, LUT<T>& table, bool contrast) {
  // Contrast is applied to the encoded value, not to linear light. A linear 0.1842 encodes to
  // about 0.466, contrast lowers it to about 0.457, and an 8-bit table stores 116.
  CurveFill(range, table, [contrast](double x) {
    double y = CurveSrgbEncode(x);
    if (contrast) y = CurveContrast(y);
    return CurveStoreEncoded<T>(y);
  });
}

void MakeInvGammaCurveSRGB(int range, LUT<unsigned short>& table) {
  // The input stays within [0, 1] and the decoder keeps it there, so this cast needs no clamp.
  CurveFill(range, table, [](double x) { return static_cast<unsigned short>(CurveSrgbDecode(x) * 65535.0); });
}

template <typename T>
void MakeGammaCurveBT709(int range, LUT<T>& table) {
  CurveFill(range, table, [](double x) { return CurveStoreEncoded<T>(CurveBt709Encode(x)); });
}

void MakeInvGammaCurveBT709(int range, LUT<unsigned short>& table) {
  CurveFill(range, table, [](double x) { return static_cast<unsigned short>(CurveBt709Decode(x) * 65535.0); });
}

// The curve tops out at the given peak instead of full scale, so the peak must fit in 8 bits. With
// peak 235 and gamma 0.5, an input of 0.25 gives 117.5 and is stored as 117.
void MakeSimpleGammaCurveSRGB(int range, int peak, LUT<unsigned char>& table, double gamma) {
  CurveFill(range, table, [peak, gamma](double x) {
    const double y = std::pow(x, gamma) * peak;
    return static_cast<unsigned char>(static_cast<int>(std::min(std::max(y, 0.0), static_cast<double>(peak))));
  });
}

template <typename T>
aError UseCurve(cv::InputArray src_arr, cv::OutputArray dst_arr, int out_type, const LUT<T>& table) {
  if (!CurveIsPlainMat(src_arr) || !CurveIsPlainMat(dst_arr)) {
    LLOGE << "vxc: invalid";
    return aError(kInvalidParam, "", "vxc");
  }
  // This header holds its own reference to the pixels. If input and output are the same matrix and
  // the create call below reallocates it, the source stays readable.
  const cv::Mat src = src_arr.getMat();
  if (src.depth() != CV_16U) {
    LLOGE << "vxc: input depth should be 16U";
    return aError(kInvalidParam, "", "vxc");
  }
  const int type = CV_MAKETYPE(CV_MAT_DEPTH(out_type), CV_MAT_CN(out_type));
  dst_arr.create(src.rows, src.cols, type);
  cv::Mat dst = dst_arr.getMat();
  // The output is written through a pointer to T, so an element of another width would make the
  // writes overrun the buffer or fill only part of it.
  if (dst.elemSize1() != sizeof(T)) {
    LLOGE << "vxc: lut type not match with output.";
    return aError(kInvalidParam, "", "vxc");
  }
  // The samples are taken in memory order; a view or a channel count that
  // differs from the output's would read or write past the images.
  if (!src.isContinuous() || dst.channels() != src.channels() || table.Empty()) {
    LLOGE << "vxc: invalid";
    return aError(kInvalidParam, "", "vxc");
  }
  const int total = static_cast<int>(src.total() * src.channels());
  const unsigned short* in = src.ptr<unsigned short>();
  T* out = reinterpret_cast<T*>(dst.data);
  tbb::parallel_for(tbb::blocked_range<int>(0, total, 1), [&](const tbb::blocked_range<int>& r) {
    for (int s = r.begin(); s < r.end(); ++s) out[s] = table[in[s]];
  });
  return aError(kOk, "", "vxc");
}

// Multiplies each channel by its gain-curve factor and the local gain, after the optional matrix,
// then looks the result up in the tone curve and the output curve. Unlike the single-table
// overload, it never allocates the output, which must already have the right size and type.
template <typename T>
aError UseCurve(cv::InputArray src_arr, cv::OutputArray dst_arr, const cv::Matx<float, 3, 3>& matrix,
                const LUT<float>& gain_curve, const LUT<float>& tone_curve, const LUT<T>& out_curve,
                cv::InputArray gain_map_arr, cv::InputArray lumi_map_arr) {
  if (!CurveIsPlainMat(src_arr) || !CurveIsPlainMat(dst_arr)) {
    LLOGE << "vxc: invalid";
    return aError(kInvalidParam, "", "vxc");
  }
  const cv::Mat src = src_arr.getMat();
  if (src.type() != CV_16UC3) {
    LLOGE << "vxc: invalid";
    return aError(kInvalidParam, "", "vxc");
  }
  cv::Mat dst = dst_arr.getMat();
  const cv::Mat gain_map = gain_map_arr.empty() ? cv::Mat() : gain_map_arr.getMat();
  const cv::Mat lumi_map = lumi_map_arr.empty() ? cv::Mat() : lumi_map_arr.getMat();
  const bool has_gain = !gain_map.empty();
  const bool has_lumi = !lumi_map.empty();
  // What the loop below relies on: an output of the input's size with three
  // channels of T, filled tables and float maps large enough to be read.
  if (dst.rows != src.rows || dst.cols != src.cols || dst.type() != CV_MAKETYPE(cv::DataType<T>::depth, 3) ||
      gain_curve.Empty() || tone_curve.Empty() || out_curve.Empty() ||
      (has_gain && (gain_map.type() != CV_32FC1 || src.rows < 2 || src.cols < 2)) ||
      (has_lumi && (lumi_map.type() != CV_32FC1 || lumi_map.rows < src.rows || lumi_map.cols < src.cols))) {
    LLOGE << "vxc: invalid";
    return aError(kInvalidParam, "", "vxc");
  }
  // The last gain index also scales tone values into indices of the output curve, so that curve is
  // expected to be sampled over the same index range.
  const float M = static_cast<float>(gain_curve.MaxIndex());
  const bool apply_matrix = !IsIdentity(matrix);
  const int R = src.rows, C = src.cols;
  tbb::parallel_for(tbb::blocked_range<int>(0, R, 1), [&](const tbb::blocked_range<int>& range) {
    for (int r = range.begin(); r < range.end(); ++r) {
      const unsigned short* in = src.ptr<unsigned short>(r);
      T* out = dst.ptr<T>(r);
      const float* lrow = has_lumi ? lumi_map.ptr<float>(r) : nullptr;
      float fy = 0.f, wy = 1.f;
      int y0 = 0, y1 = 0;
      if (has_gain) {
        // Stretches the gain map over the image, corner to corner. For 3001 rows and a map of 13,
        // row 1625 falls at 6.5 and blends map rows 6 and 7 equally. Dividing by R - 1 is why a
        // gain map requires at least two image rows, and likewise two columns.
        fy = (static_cast<float>(r) / static_cast<float>(R - 1)) * static_cast<float>(gain_map.rows - 1);
        y0 = static_cast<int>(fy);
        // The last image row falls on the last map row, which has no successor, so it is paired
        // with itself.
        y1 = std::min(y0 + 1, gain_map.rows - 1);
        wy = 1.f - (fy - static_cast<float>(y0));
      }
      for (int c = 0; c < C; ++c) {
        float g = 1.f;
        if (has_gain) {
          const float fx = (static_cast<float>(c) / static_cast<float>(C - 1)) * static_cast<float>(gain_map.cols - 1);
          const int x0 = static_cast<int>(fx);
          const int x1 = std::min(x0 + 1, gain_map.cols - 1);
          const float wx = 1.f - (fx - static_cast<float>(x0));
          g = wy * wx * gain_map.at<float>(y0, x0) + wy * (1.f - wx) * gain_map.at<float>(y0, x1) +
              (1.f - wy) * wx * gain_map.at<float>(y1, x0) + (1.f - wy) * (1.f - wx) * gain_map.at<float>(y1, x1);
        }
        const unsigned short* q = in + 3 * c;
        float v[3] = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
        if (apply_matrix) {
          for (int k = 0; k < 3; ++k)
            v[k] = matrix(k, 0) * static_cast<float>(q[0]) + matrix(k, 1) * static_cast<float>(q[1]) +
                   matrix(k, 2) * static_cast<float>(q[2]);
        }
        // The gain curve is indexed by the original samples, not by the matrix results, so the
        // matrix does not change which gain is chosen.
        const float a[3] = {gain_curve[q[0]], gain_curve[q[1]], gain_curve[q[2]]};
        T* o = out + 3 * c;
        if (!has_lumi) {
          for (int k = 0; k < 3; ++k) {
            const int t = static_cast<int>(a[k] * g * v[k] + 0.5f);
            const float u = tone_curve[t];
            const int w = static_cast<unsigned short>(M * u);
            o[k] = out_curve[w];
          }
        } else {
          // With a luminance map, one gain averaged over the channels replaces the separate ones,
          // so this step keeps the channel ratios of the matrix result.
          const float A = g * ((a[0] + a[1] + a[2]) / 3.f);
          float u[3];
          for (int k = 0; k < 3; ++k) u[k] = tone_curve[static_cast<int>(v[k] * A + 0.5f)];
          // The weights follow BGR order. The pixel is then scaled so that its luma meets the map:
          // tone values 0.2, 0.4, 0.6 have luma 0.437, a target of 0.874 doubles them, and the
          // third is clipped from 1.2 to 1.
          const double Y = 0.114 * u[0] + 0.587 * u[1] + 0.299 * u[2];
          const double H = static_cast<double>(lrow[c]) / Y;
          for (int k = 0; k < 3; ++k) {
            double s = u[k] * H;
            // A pixel that is zero in all channels has zero luma, and 0 / 0 or 0 times infinity
            // gives NaN. It is set to black here, before the conversion to an integer index.
            s = std::isnan(s) ? 0.0 : std::min(std::max(s, 0.0), 1.0);
            const int w = static_cast<unsigned short>(M * s);
            o[k] = out_curve[w];
          }
        }
      }
    }
  });
  return aError(kOk, "", "vxc");
}

template <typename T>
aError MakeHistogram(cv::InputArray src_arr, LUT<unsigned int>& hist, float max_value, float bin_width, int step,
                     cv::InputArray mask_arr, cv::Point offset, int channel, int value_offset) {
  // A range and width that give no bin (or a count that is not a number or
  // beyond the int range) leave no counter to count into: refused before the
  // table is touched.
  const float count = (0.5f * bin_width + max_value) / bin_width + 1.f;
  if (!(bin_width > 0.f) || !(count >= 1.f && count < 2147483648.f)) {
    LLOGE << "vxc: range or bin width gives no bin";
    return aError(kInvalidParam, "", "vxc");
  }
  // Bins are centred on multiples of the width. With a maximum of 1023 and width 4, the count is
  // 257.25, cut to 257, and the value 1023 falls at 256.25, in the last bin, 256.
  const int bins = static_cast<int>(count);
  hist.Resize(bins - 1);
  // The table is cleared before the image is checked, so an error returned from here on leaves it
  // with zero counts.
  std::fill(hist.Data(), hist.Data() + hist.Size(), 0u);
  if (src_arr.kind() != cv::_InputArray::MAT) {
    LLOGE << "vxc: unsupport type.";
    return aError(kUnsupport, "", "vxc");
  }
  const cv::Mat src = src_arr.getMat();
  if (src.empty()) {
    LLOGE << "vxc: empty input.";
    return aError(kInvalidParam, "", "vxc");
  }
  cv::Mat mask;
  if (!mask_arr.empty()) {
    mask = mask_arr.getMat();
    if (mask.rows != src.rows || mask.cols != src.cols) {
      cv::Mat scaled;
      // Nearest-neighbour scaling copies mask values unchanged; interpolation would create new
      // non-zero values along the edges and let extra pixels in.
      cv::resize(mask, scaled, src.size(), 0, 0, cv::INTER_NEAREST);
      mask = scaled;
    }
    if (mask.type() != CV_8UC1) {
      LLOGE << "vxc: mask type should be CV_8UC1";
      return aError(kInvalidParam, "", "vxc");
    }
  }
  if (channel > src.channels() - 1 || channel < 0) {
    LLOGE << "vxc: invalid channel";
    return aError(kInvalidParam, "", "vxc");
  }
  if (src.channels() != 1 && src.channels() != 3) {
    LLOGE << "vxc: channels other than 1 or 3 is not supported yet.";
    return aError(kInvalidParam, "", "vxc");
  }
  if (src.depth() != cv::DataType<T>::depth || step < 1 || !(bin_width > 0.f)) {
    LLOGE << "vxc: invalid";
    return aError(kInvalidParam, "", "vxc");
  }
  const int rows = src.rows, cols = src.cols, cn = src.channels();
  // Rounding up makes four chunks cover all rows: 10 rows give chunks of 3, 3, 3 and 1. On very
  // small images the later chunks are empty.
  const int q = (rows + 3) / 4;
  std::vector<LUT<unsigned int>> parts(4);
  const std::vector<int> chunks = {0, 1, 2, 3};
  const int last = hist.MaxIndex();
  tbb::parallel_for_each(chunks.begin(), chunks.end(), [&](int ch) {
    LUT<unsigned int>& part = parts[ch];
    part.Resize(bins - 1);
    unsigned int* counts = part.Data();
    std::fill(counts, counts + part.Size(), 0u);
    const int lo = ch * q, hi = std::min((ch + 1) * q, rows);
    int y = offset.y;
    // Moves to the first sampled row inside the chunk while staying on the grid that starts at the
    // offset. With offset 1, step 4 and a chunk from row 6, it goes to row 9, so the chunk borders
    // do not affect which rows are counted.
    if (y < lo) y += ((lo - y + step - 1) / step) * step;
    for (; y < hi; y += step) {
      if (y < 0) continue;
      const T* row = src.ptr<T>(y);
      const uint8_t* mrow = mask.empty() ? nullptr : mask.ptr<uint8_t>(y);
      for (int x = std::max(offset.x, 0); x < cols; x += step) {
        if (mrow && mrow[x] == 0) continue;
        const int value = static_cast<int>(row[x * cn + channel]) - value_offset;
        int bin = static_cast<int>((static_cast<float>(value) + 0.5f * bin_width) / bin_width);
        // Samples below the value offset or above the maximum are counted in the end bins, so no
        // sampled pixel is lost.
        bin = std::min(std::max(bin, 0), last);
        ++counts[bin];
      }
    }
  });
  // The parallel call has returned by now, so the partial counts are final and can be added
  // without synchronisation.
  for (auto& part : parts) {
    if (part.Size() != hist.Size()) continue;
    for (uint32_t i = 0; i < hist.Size(); ++i) hist.Data()[i] += part.Data()[i];
  }
  return aError(kOk, "", "vxc");
}

// The template bodies are in this source file, so each supported table type is instantiated here.
// The histogram is instantiated separately, for 16-bit samples only.
#define VXC_ISP_CURVE_INSTANCES(T)                                                                              \
  template CAMFX_API void MakeGammaCurveSRGB<T>(int, LUT<T>&, bool);                                            \
  template CAMFX_API void MakeGammaCurveBT709<T>(int, LUT<T>&);                                                 \
  template CAMFX_API aError UseCurve<T>(cv::InputArray, cv::OutputArray, int, const LUT<T>&);                  \
  template CAMFX_API aError UseCurve<T>(cv::InputArray, cv::OutputArray, const cv::Matx<float, 3, 3>&,        \
                                        const LUT<float>&, const LUT<float>&, const LUT<T>&, cv::InputArray,   \
                                        cv::InputArray);
VXC_ISP_CURVE_INSTANCES(unsigned char)
VXC_ISP_CURVE_INSTANCES(unsigned short)
VXC_ISP_CURVE_INSTANCES(float)
#undef VXC_ISP_CURVE_INSTANCES

template CAMFX_API aError MakeHistogram<unsigned short>(cv::InputArray, LUT<unsigned int>&, float, float, int,
                                                        cv::InputArray, cv::Point, int, int);

}  // namespace isp
}  // namespace vxc
