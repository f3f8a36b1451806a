/*
 * Converts images between packed RGB, YUV and grey layouts. ConvertImageFormat is the general
 * entry: it settles empty input, equal formats and shared pixels, then lets DispatchConversion
 * pick either an OpenCV conversion or one of the Convert functions here. Those check the input,
 * size the destination, fetch a kernel for the matrix and range, and hand it raw plane pointers
 * and strides. Failures detected by the checks come back as an aError, and OpenCV exceptions from
 * cvtColor are turned into one as well.
 */
#include "hpc/cv/cvt_color.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hpc/cv/cvt_color_yuv.h"
#include "llog/llog.h"

namespace vxc {

namespace {

// Video range leaves 219 steps for luma and 224 for chroma out of 255. Scaling a full-range row by
// these gives the video-range row; the offsets 16 and 128 are not part of the matrices.
constexpr float kVideoY = 219.0f / 255.0f;
constexpr float kVideoC = 224.0f / 255.0f;

}  // namespace

// Each luma row sums to 1 and each chroma row to 0, so a grey pixel keeps its level and gets no
// chroma; an edited factor must keep those sums. This file reads only the luma rows, through
// GrayWeights, while the 8-bit kernels carry their own fixed-point factors.
const float bt601_rgb2yuv_full[3][3] = {
    {0.299f, 0.587f, 0.114f},
    {-0.168736f, -0.331264f, 0.5f},
    {0.5f, -0.418688f, -0.081312f}};
const float bt601_rgb2yuv_video[3][3] = {
    {0.299f * kVideoY, 0.587f * kVideoY, 0.114f * kVideoY},
    {-0.168736f * kVideoC, -0.331264f * kVideoC, 0.5f * kVideoC},
    {0.5f * kVideoC, -0.418688f * kVideoC, -0.081312f * kVideoC}};
const float bt709_rgb2yuv_full[3][3] = {
    {0.2126f, 0.7152f, 0.0722f},
    {-0.114572f, -0.385428f, 0.5f},
    {0.5f, -0.454153f, -0.045847f}};
const float bt709_rgb2yuv_video[3][3] = {
    {0.2126f * kVideoY, 0.7152f * kVideoY, 0.0722f * kVideoY},
    {-0.114572f * kVideoC, -0.385428f * kVideoC, 0.5f * kVideoC},
    {0.5f * kVideoC, -0.454153f * kVideoC, -0.045847f * kVideoC}};

const float bt601_yuv2rgb_full[3][3] = {
    {1.0f, 0.0f, 1.402f}, {1.0f, -0.344136f, -0.714136f}, {1.0f, 1.772f, 0.0f}};
// The luma factor is 255 / 219 and expects 16 to be subtracted from Y first. Chroma factors are
// the full-range ones times 255 / 224, for example 1.402 * 255 / 224 = 1.596.
const float bt601_yuv2rgb_video[3][3] = {{1.164384f, 0.0f, 1.596027f},
                                         {1.164384f, -0.391762f, -0.812968f},
                                         {1.164384f, 2.017232f, 0.0f}};
const float bt709_yuv2rgb_full[3][3] = {
    {1.0f, 0.0f, 1.5748f}, {1.0f, -0.187324f, -0.468124f}, {1.0f, 1.8556f, 0.0f}};
const float bt709_yuv2rgb_video[3][3] = {{1.164384f, 0.0f, 1.792741f},
                                         {1.164384f, -0.213249f, -0.532909f},
                                         {1.164384f, 2.112402f, 0.0f}};

// A failed check logs "vxc: <operation>: <condition>" and returns the
// condition text as the error message.
#define VXC_CVT_CHECK(op, cond, code)                            \
  if (cond) {                                                    \
    LLOGE << "vxc: " << (op) << ": " << #cond;                   \
    return aError((code), #cond, "vxc");                         \
  }

namespace {

// Channel position of blue; red is then at this value ^ 2. Any format other than RGB24 and RGBA32
// counts as blue first.
int CvtBlueIndex(ePixelFormat format) {
  return (format == ePixelFormat::RGB24 || format == ePixelFormat::RGBA32) ? 2 : 0;
}

int CvtRgbChannels(ePixelFormat format) {
  return (format == ePixelFormat::BGRA32 || format == ePixelFormat::RGBA32) ? 4 : 3;
}

bool IsRgbFormat(ePixelFormat f) {
  return f == RGB24 || f == BGR24 || f == BGRA32 || f == RGBA32;
}

// Returns a pointer to the first row of the matrix, so [0] on the result is the luma row. Any
// matrix other than BT709 gets the BT601 weights, and any range other than VIDEO_RANGE the
// full-range ones.
const float (*GrayWeights(eYuvEnc enc, eColorRange range))[3] {
  if (enc == BT709) return range == VIDEO_RANGE ? bt709_rgb2yuv_video : bt709_rgb2yuv_full;
  return range == VIDEO_RANGE ? bt601_rgb2yuv_video : bt601_rgb2yuv_full;
}

// Grey of 16-bit unsigned or float RGB pixels with the luma row of a matrix.
template <typename T>
void ConvertAnyRGBX2Gray(const cv::Mat& src, cv::Mat& dst, int red, int blue, const float* w) {
  const int cn = src.channels();
  // Each task writes only its own destination row, so the rows need no locking.
  tbb::parallel_for(0, src.rows, 1, [&](int y) {
    const T* s = src.ptr<T>(y);
    T* d = dst.ptr<T>(y);
    for (int x = 0; x < src.cols; ++x) {
      const T* p = s + x * cn;
      // Green sits at channel 1 in both channel orders, so only red and blue need an index.
      const float gray = (w[0] * static_cast<float>(p[red]) + w[1] * static_cast<float>(p[1])) +
                         w[2] * static_cast<float>(p[blue]);
      // For uint16_t this rounds and clamps to 0..65535; for float it passes the value through, so
      // samples beyond the nominal range survive.
      d[x] = cv::saturate_cast<T>(gray);
    }
  });
}

// Moves `black` to 0 and stretches the rest; `black` is in the units of T. For 8 bits, 16 becomes
// 0 and 235 becomes 219 * 1.1643835 = 255. Each pixel depends only on the one at its own position,
// which is what allows src and dst to share a buffer.
template <typename T>
void CvtGrayVideo2Full(cv::Mat& src, cv::Mat& dst, float black) {
  constexpr float kStretch = 1.1643835f;  // 255 / 219
  tbb::parallel_for(0, src.rows, 1, [&](int y) {
    const T* s = src.ptr<T>(y);
    T* d = dst.ptr<T>(y);
    for (int x = 0; x < src.cols; ++x) {
      // Samples below black clamp to 0 in the integer types but turn negative in float.
      d[x] = cv::saturate_cast<T>((static_cast<float>(s[x]) - black) * kStretch);
    }
  });
}

}  // namespace

aError ConvertRGBtoYUV420(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc) {
  const char* op = "ConvertRGBtoYUV420";
  const int rgb_cn = src.channels();
  VXC_CVT_CHECK(op, src.depth() != CV_8U, kUnsupport);
  VXC_CVT_CHECK(op, (ePixelFormat::BGR24 == src_format || ePixelFormat::RGB24 == src_format) && (rgb_cn != 3), kInvalidParam);
  VXC_CVT_CHECK(op, (ePixelFormat::BGRA32 == src_format || ePixelFormat::RGBA32 == src_format) && (rgb_cn != 4), kInvalidParam);
  VXC_CVT_CHECK(op, ePixelFormat::YUV420 != dst_format && ePixelFormat::NV12 != dst_format, kInvalidParam);
  // One U and one V sample serve a 2 x 2 block of pixels, so both dimensions must be even.
  VXC_CVT_CHECK(op, (src.cols & 1) || (src.rows & 1), kInvalidParam);
  // Luma rows plus half as many rows for chroma: a 4-row picture needs 6. The step and data
  // pointer must be read after this call, because create may allocate a new buffer.
  dst.create(src.rows + src.rows / 2, src.cols, CV_8UC1);
  const int step = static_cast<int>(dst.step[0]);
  uint8_t* base = dst.data;
  // The cast comes before the product, so a large image is not multiplied out in int.
  const size_t chroma_offset = static_cast<size_t>(src.rows) * step;
  if (dst_format == ePixelFormat::NV12) {
    const RGBtoNV12Fun cvt_fun = GetRGBtoNV12Fun(enc, range);
    VXC_CVT_CHECK(op, !cvt_fun, kNotImplement);
    // Interleaved U and V take two bytes for every two columns, so the chroma rows use the full
    // luma step.
    cvt_fun(src.cols, src.rows, src.data, static_cast<int>(src.step[0]), base, step,
            base + chroma_offset, step, rgb_cn, CvtBlueIndex(src_format));
  } else {
    const RGBtoYUV420Fun cvt_fun = GetRGBtoYUV420Fun(enc, range);
    VXC_CVT_CHECK(op, !cvt_fun, kNotImplement);
    // U and V rows are half a luma step long and U fills a quarter of the luma size, so V starts
    // at 5/4 of the chroma offset. With 4 rows and a step of 8, luma ends at 32, U takes 2 * 4
    // bytes and V starts at 40.
    cvt_fun(src.cols, src.rows, src.data, static_cast<int>(src.step[0]), base, step,
            base + chroma_offset, step / 2, base + chroma_offset * 5 / 4, step / 2, rgb_cn,
            CvtBlueIndex(src_format));
  }
  return aError(kOk, "", "vxc");
}

aError ConvertYUV420toRGB(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc) {
  const char* op = "ConvertYUV420toRGB";
  VXC_CVT_CHECK(op, src.depth() != CV_8U, kUnsupport);
  // The image has 3/2 as many rows as the picture. Divisibility by 3 also makes the picture height
  // even: 6 rows give 4, 9 give 6.
  VXC_CVT_CHECK(op, (src.cols & 1) || (src.rows % 3 != 0), kInvalidParam);
  VXC_CVT_CHECK(op, src.channels() != 1, kInvalidParam);
  const int channels = CvtRgbChannels(dst_format);
  const int blue_index = CvtBlueIndex(dst_format);
  dst.create(src.rows * 2 / 3, src.cols, CV_8UC(channels));
  const int step = static_cast<int>(src.step[0]);
  // After create, dst.rows is the picture height, which is also the number of luma rows in src.
  const size_t chroma_offset = static_cast<size_t>(dst.rows) * step;
  if (src_format == ePixelFormat::NV12) {
    const NV12toRGBFun cvt_fun = GetNV12toRGBFun(enc, range);
    VXC_CVT_CHECK(op, !cvt_fun, kNotImplement);
    cvt_fun(dst.cols, dst.rows, src.data, step, src.data + chroma_offset, step, dst.data,
            static_cast<int>(dst.step[0]), channels, blue_index);
  } else if (src_format == ePixelFormat::YUV420) {
    const YUV420toRGBFun cvt_fun = GetYUV420toRGBFun(enc, range);
    VXC_CVT_CHECK(op, !cvt_fun, kNotImplement);
    cvt_fun(dst.cols, dst.rows, src.data, step, src.data + chroma_offset, step / 2,
            src.data + chroma_offset * 5 / 4, step / 2, dst.data, static_cast<int>(dst.step[0]),
            channels, blue_index);
  } else {
    // DispatchConversion sends only YUV420 and NV12 here, so this branch answers direct calls with
    // another source format.
    LLOGE << "ConvertYUV420toRGB" << ": unsupport format: " << src_format;
    return aError(kUnsupport, "", "vxc");
  }
  return aError(kOk, "", "vxc");
}

// The destination format is ignored: the result is one 3-channel image with Y, U and V side by
// side in each pixel.
aError ConvertRGBtoYUV444(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat /*dst_format*/, eColorRange range, eYuvEnc enc) {
  const char* op = "ConvertRGBtoYUV444";
  const int rgb_cn = src.channels();
  VXC_CVT_CHECK(op, src.depth() != CV_8U, kUnsupport);
  VXC_CVT_CHECK(op, (ePixelFormat::BGR24 == src_format || ePixelFormat::RGB24 == src_format) && (rgb_cn != 3), kInvalidParam);
  VXC_CVT_CHECK(op, (ePixelFormat::BGRA32 == src_format || ePixelFormat::RGBA32 == src_format) && (rgb_cn != 4), kInvalidParam);
  // Looked up before dst is created, so a pair without a kernel leaves dst untouched.
  const RGBtoYUV444Fun cvt_fun = GetRGBtoYUV444Fun(enc, range);
  VXC_CVT_CHECK(op, !cvt_fun, kNotImplement);
  dst.create(src.rows, src.cols, CV_8UC3);
  cvt_fun(src.cols, src.rows, src.data, static_cast<int>(src.step[0]), dst.data,
          static_cast<int>(dst.step[0]), rgb_cn, CvtBlueIndex(src_format));
  return aError(kOk, "", "vxc");
}

// The source format is ignored too; three 8-bit channels are taken as Y, U, V.
aError ConvertYUV444toRGB(const cv::Mat& src, cv::Mat& dst, ePixelFormat /*src_format*/,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc) {
  const char* op = "ConvertYUV444toRGB";
  VXC_CVT_CHECK(op, src.depth() != CV_8U, kUnsupport);
  VXC_CVT_CHECK(op, src.channels() != 3, kInvalidParam);
  const YUV444toRGBFun cvt_fun = GetYUV444toRGBFun(enc, range);
  VXC_CVT_CHECK(op, !cvt_fun, kNotImplement);
  // The 32-bit formats get four channels, and the kernel sets the fourth to 255.
  const int channels = CvtRgbChannels(dst_format);
  dst.create(src.rows, src.cols, CV_8UC(channels));
  cvt_fun(src.cols, src.rows, src.data, static_cast<int>(src.step[0]), dst.data,
          static_cast<int>(dst.step[0]), channels, CvtBlueIndex(dst_format));
  return aError(kOk, "", "vxc");
}

// The source depth picks the method: 8-bit images use a fixed-point kernel, 16-bit and float ones
// the luma row of a float matrix.
aError ConvertRGBtoGRAY(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                        ePixelFormat /*dst_format*/, eColorRange range, eYuvEnc enc) {
  const char* op = "ConvertRGBtoGRAY";
  const int rgb_cn = src.channels();
  VXC_CVT_CHECK(op, (ePixelFormat::BGR24 == src_format || ePixelFormat::RGB24 == src_format) && (rgb_cn != 3), kInvalidParam);
  VXC_CVT_CHECK(op, (ePixelFormat::BGRA32 == src_format || ePixelFormat::RGBA32 == src_format) && (rgb_cn != 4), kInvalidParam);
  const int blue_index = CvtBlueIndex(src_format);
  switch (src.depth()) {
    case CV_8U: {
      const RGBtoGRAYFun cvt_fun = GetRGBtoGRAYFun(enc, range);
      // The getter has grey kernels for full range only, so an 8-bit request for video range ends
      // here with kNotImplement.
      VXC_CVT_CHECK(op, !cvt_fun, kNotImplement);
      dst.create(src.rows, src.cols, CV_8UC1);
      cvt_fun(src.cols, src.rows, src.data, static_cast<int>(src.step[0]), dst.data,
              static_cast<int>(dst.step[0]), rgb_cn, blue_index);
      return aError(kOk, "", "vxc");
    }
    case CV_16U:
    case CV_32F: {
      // Keeps the source depth and drops to one channel.
      dst.create(src.rows, src.cols, CV_MAKETYPE(src.depth(), 1));
      const float* w = GrayWeights(enc, range)[0];
      // Only the blue-first layouts keep red at channel 2; any other format
      // reads red from channel 0.
      const bool blue_first = src_format == ePixelFormat::BGR24 || src_format == ePixelFormat::BGRA32;
      const int red = blue_first ? 2 : 0;
      if (src.depth() == CV_16U) {
        // red ^ 2 gives the blue channel: 0 becomes 2 and 2 becomes 0.
        ConvertAnyRGBX2Gray<uint16_t>(src, dst, red, red ^ 2, w);
      } else {
        ConvertAnyRGBX2Gray<float>(src, dst, red, red ^ 2, w);
      }
      return aError(kOk, "", "vxc");
    }
    default:
      // Nothing is logged here; ConvertImageFormat logs the returned error, while a direct caller
      // has only the return value.
      return aError(kUnsupport, "unsupport cv format:" + std::to_string(src.depth()), "vxc");
  }
}

namespace {

// Runs cv::cvtColor without letting an OpenCV exception leave the library.
aError CvtColorNoThrow(const cv::Mat& src, cv::Mat& dst, int code) {
  try {
    // The last argument 0 lets OpenCV derive the destination channel count from the code.
    cv::cvtColor(src, dst, code, 0);
  } catch (const cv::Exception& e) {
    // OpenCV's text spans several lines; keep the log line in one piece.
    std::string message = e.err;
    std::replace(message.begin(), message.end(), '\n', ' ');
    return aError(kOpencvError, message, "vxc");
  }
  return aError(kOk, "", "vxc");
}

// The conversion of one (source, destination) pair into `out`. Returns false
// when the pair is not supported.
bool DispatchConversion(const cv::Mat& src, ePixelFormat s, ePixelFormat d, cv::Mat& out,
                        eColorRange range, eYuvEnc enc, aError* result) {
  struct CvPair {
    ePixelFormat from, to;
    int code;
  };
  // The 12 ordered pairs of different packed formats. They only move, add or drop channels, so
  // matrix and range play no part. Equal formats are absent because ConvertImageFormat answers
  // them before dispatch.
  static const CvPair kReorder[] = {
      {RGB24, BGR24, cv::COLOR_RGB2BGR},    {RGB24, BGRA32, cv::COLOR_RGB2BGRA},
      {RGB24, RGBA32, cv::COLOR_RGB2RGBA},  {BGR24, RGB24, cv::COLOR_BGR2RGB},
      {BGR24, BGRA32, cv::COLOR_BGR2BGRA},  {BGR24, RGBA32, cv::COLOR_BGR2RGBA},
      {BGRA32, RGB24, cv::COLOR_BGRA2RGB},  {BGRA32, BGR24, cv::COLOR_BGRA2BGR},
      {BGRA32, RGBA32, cv::COLOR_BGRA2RGBA}, {RGBA32, RGB24, cv::COLOR_RGBA2RGB},
      {RGBA32, BGR24, cv::COLOR_RGBA2BGR},  {RGBA32, BGRA32, cv::COLOR_RGBA2BGRA},
  };
  for (const auto& pair : kReorder) {
    if (pair.from == s && pair.to == d) {
      *result = CvtColorNoThrow(src, out, pair.code);
      return true;
    }
  }
  // A packed source is settled inside this block, either by a conversion or by returning false.
  if (IsRgbFormat(s)) {
    if (d == YUV444) {
      *result = ConvertRGBtoYUV444(src, out, s, d, range, enc);
      return true;
    }
    if (d == YUV420 || d == NV12) {
      *result = ConvertRGBtoYUV420(src, out, s, d, range, enc);
      return true;
    }
    if (d == GRAY) {
      // OpenCV's grey uses the full-range BT.601 weights, so it can stand in for this pair only;
      // other pairs need the matrix-aware converter.
      if (range == FULL_RANGE && enc == BT601) {
        // IsRgbFormat has already limited the source to four formats, so the last branch means
        // RGBA32.
        const int code = s == RGB24   ? cv::COLOR_RGB2GRAY
                         : s == BGR24 ? cv::COLOR_BGR2GRAY
                         : s == BGRA32 ? cv::COLOR_BGRA2GRAY
                                       : cv::COLOR_RGBA2GRAY;
        *result = CvtColorNoThrow(src, out, code);
      } else {
        *result = ConvertRGBtoGRAY(src, out, s, d, range, enc);
      }
      return true;
    }
    return false;
  }
  if (s == YUV444 && IsRgbFormat(d)) {
    *result = ConvertYUV444toRGB(src, out, s, d, range, enc);
    return true;
  }
  if (s == YUV420 || s == NV12) {
    if (IsRgbFormat(d)) {
      *result = ConvertYUV420toRGB(src, out, s, d, range, enc);
      return true;
    }
    // Both layouts begin with the luma plane, so one code serves them. The Y values are taken as
    // they are: range and matrix are not applied, and video-range luma stays video range.
    if (d == GRAY) {
      *result = CvtColorNoThrow(src, out, cv::COLOR_YUV2GRAY_420);
      return true;
    }
    return false;
  }
  if (s == GRAY) {
    // Grey is repeated in all colour channels, so the BGR code also gives a correct RGB image.
    if (d == RGB24 || d == BGR24) {
      *result = CvtColorNoThrow(src, out, cv::COLOR_GRAY2BGR);
      return true;
    }
    if (d == BGRA32 || d == RGBA32) {
      *result = CvtColorNoThrow(src, out, cv::COLOR_GRAY2BGRA);
      return true;
    }
  }
  // False leaves *result unassigned, so the caller must test the return value before looking at
  // the result.
  return false;
}

}  // namespace

aError ConvertImageFormat(const cv::Mat& src, ePixelFormat src_format, ePixelFormat dst_format,
                          cv::Mat& dst, bool deep_copy, eColorRange range, eYuvEnc enc) {
  // Empty input also empties dst, so that a caller cannot mistake an earlier image for the result.
  if (src.data == nullptr || src.dims == 0 || src.total() == 0) {
    dst.release();
    return aError(kInvalidParam, "", "vxc");
  }
  // Range and matrix are ignored here: equal formats never cause a range conversion.
  if (src_format == dst_format) {
    if (deep_copy) {
      src.copyTo(dst);
    } else if (&dst != &src && dst.data != src.data) {
      // Copies the header only. Both images then refer to one buffer, and a write through either
      // shows in the other.
      dst = src;
    }
    return aError(kOk, "", "vxc");
  }
  // A destination that shares the source's pixels gets the result through a
  // temporary, so that a conversion in place reads an intact source.
  const bool use_temp = dst.data == src.data;
  cv::Mat temp;
  cv::Mat& out = use_temp ? temp : dst;
  aError result;
  if (!DispatchConversion(src, src_format, dst_format, out, range, enc, &result)) {
    LLOGE << "Convert from " << PixelFormat2Str(src_format) << " to "
          << PixelFormat2Str(dst_format) << " is not support.";
    return aError(kUnsupport, "", "vxc");
  }
  // Returning before the copy below means that a failed conversion through the temporary leaves
  // the shared pixels as they were.
  if (result.code_ != kOk) {
    LLOGE << "vxc: " << result;
    return result;
  }
  // With equal size and type, as from RGB24 to BGR24, this writes into the shared buffer and src
  // changes too. With a different shape, as from BGR24 to GRAY, dst gets a new buffer.
  if (use_temp) temp.copyTo(dst);
  return aError(kOk, "", "vxc");
}

aError ConvertGrayVideo2FullRange(cv::Mat& src, cv::Mat& dst, float white) {
  const char* op = "ConvertGrayVideo2FullRange";
  VXC_CVT_CHECK(op, src.empty(), kInvalidParam);
  VXC_CVT_CHECK(op, src.channels() != 1, kInvalidParam);
  // When dst is src, size and type already match, so create keeps the buffer and its pixels.
  dst.create(src.rows, src.cols, src.type());
  switch (src.depth()) {
    case CV_8U:
      CvtGrayVideo2Full<uint8_t>(src, dst, 16.0f);
      break;
    case CV_16U:
      // Black in 16 bits is the 8-bit level times 256: 16 * 256 = 4096.
      CvtGrayVideo2Full<uint16_t>(src, dst, 4096.0f);
      break;
    case CV_32F:
      // Black is one sixteenth of white, so a white of 1.0 puts it at 0.0625. The integer depths
      // do not use `white`.
      CvtGrayVideo2Full<float>(src, dst, white * 0.0625f);
      break;
    default: {
      // Other depths have no black level: say so rather than hand back an
      // image that was never written.
      const std::string message = "unsupport cv format:" + std::to_string(src.depth());
      LLOGE << "vxc: " << op << ": " << message;
      return aError(kUnsupport, message, "vxc");
    }
  }
  return aError(kOk, "", "vxc");
}

#undef VXC_CVT_CHECK

}  // namespace vxc
