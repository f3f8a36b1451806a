#pragma once

#include "Utils/aError.h"
#include "Utils/enums.h"

namespace cv {
class Mat;
}  // namespace cv

namespace vxc {

// RGB -> YUV matrices (rows Y, U, V; columns R, G, B).
extern const float bt601_rgb2yuv_full[3][3];
extern const float bt601_rgb2yuv_video[3][3];
extern const float bt709_rgb2yuv_full[3][3];
extern const float bt709_rgb2yuv_video[3][3];
// YUV -> RGB matrices (rows R, G, B; columns Y, U, V), U and V centred on 0.
extern const float bt601_yuv2rgb_full[3][3];
extern const float bt601_yuv2rgb_video[3][3];
extern const float bt709_yuv2rgb_full[3][3];
extern const float bt709_yuv2rgb_video[3][3];

// 8-bit converters between packed RGB (RGB24, BGR24, BGRA32, RGBA32) and the
// YUV layouts. `dst` is (re)allocated as needed and must not be `src`.
// YUV420 and NV12 images are single-channel, rows * 3 / 2 by cols.
aError ConvertRGBtoYUV420(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc);
aError ConvertYUV420toRGB(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc);
aError ConvertRGBtoYUV444(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc);
aError ConvertYUV444toRGB(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc);
// 8-bit (full range only), 16-bit unsigned and float sources.
aError ConvertRGBtoGRAY(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                        ePixelFormat dst_format, eColorRange range, eYuvEnc enc);

// Converts between any supported pair of formats; `src` and `dst` may be the
// same image. Equal formats copy (deep_copy) or share the pixels.
aError ConvertImageFormat(const cv::Mat& src, ePixelFormat src_format, ePixelFormat dst_format,
                          cv::Mat& dst, bool deep_copy, eColorRange range, eYuvEnc enc);

// Stretches a video-range grey image (8-bit, 16-bit unsigned or float with
// the given white level) to full range; `dst` may be `src`.
aError ConvertGrayVideo2FullRange(cv::Mat& src, cv::Mat& dst, float white);

}  // namespace vxc
