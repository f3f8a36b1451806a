/*
 * Makes gamma-encoded 8-bit gray previews from the 2 x 2 cells of 16-bit frames, and deals an
 * 8-bit image out into interleaved planes and back. The public preview functions handle array
 * kinds and hand over to the workers in the common namespace, which encode through a table from
 * MakeGammaCurveSRGB. FastBrightHalfGray needs two passes, because its gain depends on the mean of
 * the whole half image. SplitImage2Vec and MergeVecImage share one plane order, row phase times nx
 * plus column phase, so planes from one fit the other.
 */
#include "isp/common/gray_preview.h"

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "isp/curve/curve.h"
#include "llog/llog.h"

namespace vxc {
namespace isp {

namespace {

aError GpInvalid() { return aError(kInvalidParam, "", "vxc"); }

// Half image of the truncated 2 x 2 means.
void GpHalfMeans(const cv::Mat& in, cv::Mat& half) {
  // Integer halving drops an odd last row or column. The sum of four samples is at most 262140 and
  // fits an int; a cell of 1, 2, 2, 2 gives 7 >> 2 = 1.
  half.create(in.rows / 2, in.cols / 2, CV_16UC1);
  tbb::parallel_for(tbb::blocked_range<int>(0, half.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      const uint16_t* a = in.ptr<uint16_t>(2 * y);
      const uint16_t* b = in.ptr<uint16_t>(2 * y + 1);
      uint16_t* o = half.ptr<uint16_t>(y);
      for (int x = 0; x < half.cols; ++x)
        o[x] = static_cast<uint16_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
  });
}

}  // namespace

namespace common {

// Relies on FastGoodGray for the type, even-size and output-size checks. The output must already
// be allocated, since its size is the target of the final resize in full-size mode.
aError FastGoodGrayCPU(const cv::Mat& in, cv::Mat& out, crv::RAWTYPE raw_type, int max_value, bool full_size) {
  cv::Mat half_gray(in.rows / 2, in.cols / 2, CV_16UC1);
  uint32_t filter = 0;
  aError err = GetFilterFromRawType(raw_type, &filter);
  if (err.code_ != kOk) {
    LLOGE << "GetFilterFromRawType(raw_type, &filter)" << " failed: " << err;
    return err;
  }
  tbb::parallel_for(tbb::blocked_range<int>(0, half_gray.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      uint16_t* o = half_gray.ptr<uint16_t>(y);
      for (int x = 0; x < half_gray.cols; ++x) {
        uint32_t sum[3] = {0, 0, 0};
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            sum[FilterColor(filter, 2 * y + dy, 2 * x + dx)] += in.at<uint16_t>(2 * y + dy, 2 * x + dx);
        // The weights are 16-bit fractions, with green's halved because sum[1] holds two samples:
        // 13933 + 2 * 23435 + 4732 = 65535. Even a cell of 65535 throughout stays below 2^32, and
        // a flat cell of 1000 truncates to 999.
        o[x] = static_cast<uint16_t>((13933u * sum[0] + 23435u * sum[1] + 4732u * sum[2]) >> 16);
      }
    }
  });
  // In half-size mode this header shares the caller's pixels, so UseCurve writes straight into the
  // output; its create call keeps a buffer that already matches.
  cv::Mat half_gray_8U = full_size ? cv::Mat(half_gray.size(), CV_8UC1) : out;
  LUT<unsigned char> gamma_lut;
  MakeGammaCurveSRGB(max_value, gamma_lut, true);
  err = UseCurve(half_gray, half_gray_8U, CV_8UC1, gamma_lut);
  if (err.code_ != kOk) {
    LLOGE << "UseCurve(half_gray, half_gray_8U, CV_8UC1, gamma_lut)" << " failed: " << err;
    return err;
  }
  // The enlargement comes after the gamma table, so it interpolates encoded values.
  if (full_size) cv::resize(half_gray_8U, out, out.size(), 0, 0, cv::INTER_LINEAR);
  return aError(kOk, "", "vxc");
}

aError FastHalfGrayCPU(const cv::Mat& in, cv::Mat& out, int max_value) {
  if (in.empty() || in.type() != CV_16UC1 || out.type() != CV_8UC1 || out.rows != in.rows / 2 ||
      out.cols != in.cols / 2 || max_value < 0)
    return GpInvalid();
  LUT<unsigned char> table;
  MakeGammaCurveSRGB(max_value, table, true);
  tbb::parallel_for(tbb::blocked_range<int>(0, out.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      const uint16_t* a = in.ptr<uint16_t>(2 * y);
      const uint16_t* b = in.ptr<uint16_t>(2 * y + 1);
      uint8_t* o = out.ptr<uint8_t>(y);
      for (int x = 0; x < out.cols; ++x) {
        const int m = (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2;
        // The table ends at index max_value, so brighter means are held to its last entry.
        o[x] = table[std::min(m, max_value)];
      }
    }
  });
  return aError(kOk, "", "vxc");
}

}  // namespace common

aError FastGoodGray(cv::InputArray in, cv::OutputArray out, crv::RAWTYPE raw_type, int max_value, bool full_size) {
  const auto ki = in.kind(), ko = out.kind();
  // Two GPU matrices or two UMats report "not implemented"; a mixed pair or another container is
  // an invalid parameter.
  if (ki != cv::_InputArray::MAT || ko != cv::_InputArray::MAT) {
    if (ki == cv::_InputArray::CUDA_GPU_MAT && ko == cv::_InputArray::CUDA_GPU_MAT) return aError(kNotImplement, "", "vxc");
    if (ki == cv::_InputArray::UMAT && ko == cv::_InputArray::UMAT) return aError(kNotImplement, "", "vxc");
    return GpInvalid();
  }
  const cv::Mat src = in.getMat();
  // A reference to the caller's matrix is taken without creating it, because its existing size is
  // checked against the requested mode: a 4000 x 3000 input needs 2000 x 1500, or 4000 x 3000 with
  // full_size.
  cv::Mat& dst = out.getMatRef();
  if (src.type() != CV_16UC1 || (!dst.empty() && dst.type() != CV_8UC1) || max_value < 0) {
    LLOGE << "vxc: input.type == CV_16UC1 && output.type == CV_8UC1";
    return GpInvalid();
  }
  const bool size_ok = full_size ? (dst.rows == src.rows && dst.cols == src.cols)
                                 : (dst.cols * 2 == src.cols && dst.rows * 2 == src.rows);
  // The cells are read in whole: an odd frame would read past its last row.
  if (!size_ok || dst.empty() || src.rows % 2 != 0 || src.cols % 2 != 0) {
    LLOGE << "vxc: Size not matching";
    return GpInvalid();
  }
  return common::FastGoodGrayCPU(src, dst, raw_type, max_value, full_size);
}

aError FastHalfGray(cv::InputArray in, cv::OutputArray out, int max_value) {
  if (in.kind() != cv::_InputArray::MAT || out.kind() != cv::_InputArray::MAT) return GpInvalid();
  const cv::Mat src = in.getMat();
  // The output is made first; the worker then judges the input.
  out.create(src.rows / 2, src.cols / 2, CV_8UC1);
  cv::Mat& dst = out.getMatRef();
  return common::FastHalfGrayCPU(src, dst, max_value);
}

aError FastBrightHalfGray(const cv::Mat& in, cv::Mat& out, int white_level, int black_level) {
  // A white level below the black one leaves no table to read.
  if (in.empty() || in.type() != CV_16UC1 || white_level < black_level) {
    LLOGE << "vxc: input should be CV_16UC1 with white not below black";
    return GpInvalid();
  }
  cv::Mat half;
  if (in.rows > 1) {
    GpHalfMeans(in, half);
  } else {
    // A single row holds no complete cell. The empty half image then counts as mean 0, which the
    // black-frame test refuses unless the black level is negative.
    half = cv::Mat(0, in.cols / 2, CV_16UC1);
  }
  const double mean = half.empty() ? 0.0 : cv::mean(half)[0];
  // A mean at or below black would make the gain below infinite or negative.
  if (mean - black_level <= 0) {
    LLOGE << "vxc: input is probably a black frame. ";
    return GpInvalid();
  }
  // With white 1023, black 64 and a mean of 264, the target is 959 * 0.1842 = 176.6 and the gain
  // 176.6 / 200 = 0.883, so a pixel at the mean reads table entry 176.
  const double gain = static_cast<float>((white_level - black_level) * 0.1842f) / (mean - black_level);
  const int range = white_level - black_level;
  LUT<unsigned char> table;
  MakeGammaCurveSRGB(range, table, true);
  out.create(half.rows, half.cols, CV_8UC1);
  tbb::parallel_for(tbb::blocked_range<int>(0, half.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      const uint16_t* h = half.ptr<uint16_t>(y);
      uint8_t* o = out.ptr<uint8_t>(y);
      for (int x = 0; x < half.cols; ++x) {
        const double v = (static_cast<double>(h[x]) - black_level) * gain;
        // Samples below black give negative values and highlights can pass the range after the
        // gain; both are held to the ends of the table.
        const int idx = std::min(std::max(static_cast<int>(v), 0), range);
        o[x] = table[idx];
      }
    }
  });
  return aError(kOk, "", "vxc");
}

aError SplitImage2Vec(const cv::Mat& src, int nx, int ny, std::vector<cv::Mat>& planes) {
  if (src.empty() || nx <= 0 || ny <= 0 || src.depth() != CV_8U) return GpInvalid();
  // Rows and columns left over by the division are not copied to any plane.
  const int pr = src.rows / ny, pc = src.cols / nx, cn = src.channels();
  planes.resize(static_cast<size_t>(nx) * ny);
  for (auto& p : planes)
    if (p.rows != pr || p.cols != pc || p.type() != src.type()) p = cv::Mat(pr, pc, src.type());
  tbb::parallel_for(tbb::blocked_range<int>(0, pr), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y)
      for (int j = 0; j < ny; ++j) {
        // Plane j * nx + l takes every ny-th row from j and every nx-th column from l. With nx =
        // ny = 2, pixel (5, 4) has j = 1 and l = 0 and goes to plane 2 at (2, 2).
        const uint8_t* s = src.ptr<uint8_t>(y * ny + j);
        for (int l = 0; l < nx; ++l) {
          uint8_t* d = planes[j * nx + l].ptr<uint8_t>(y);
          for (int x = 0; x < pc; ++x)
            for (int c = 0; c < cn; ++c) d[x * cn + c] = s[(x * nx + l) * cn + c];
        }
      }
  });
  return aError(kOk, "", "vxc");
}

aError MergeVecImage(cv::Mat& dst, int nx, int ny, const std::vector<cv::Mat>& planes, int threshold) {
  if (dst.empty() || nx <= 0 || ny <= 0 || dst.depth() != CV_8U) return GpInvalid();
  // The planes must make up the destination, or the loop reads past them.
  if (planes.size() != static_cast<size_t>(nx) * ny) return GpInvalid();
  const int pr = planes[0].rows, pc = planes[0].cols, cn = dst.channels();
  for (const auto& p : planes)
    if (p.rows != pr || p.cols != pc || p.type() != dst.type()) return GpInvalid();
  // The planes may cover less than the destination; pixels beyond them keep their old values.
  if (pr * ny > dst.rows || pc * nx > dst.cols) return GpInvalid();
  tbb::parallel_for(tbb::blocked_range<int>(0, pr), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y)
      for (int j = 0; j < ny; ++j) {
        uint8_t* d = dst.ptr<uint8_t>(y * ny + j);
        for (int l = 0; l < nx; ++l) {
          const uint8_t* s = planes[j * nx + l].ptr<uint8_t>(y);
          for (int x = 0; x < pc; ++x)
            for (int c = 0; c < cn; ++c) {
              const uint8_t v = s[x * cn + c];
              uint8_t& o = d[(x * nx + l) * cn + c];
              // The comparison is strict: with threshold 10 and a destination of 100, a plane
              // value of 110 leaves 100 in place, while 111 is written.
              if (threshold == 0 || std::abs(static_cast<int>(v) - static_cast<int>(o)) > threshold) o = v;
            }
        }
      }
  });
  return aError(kOk, "", "vxc");
}

}  // namespace isp
}  // namespace vxc
