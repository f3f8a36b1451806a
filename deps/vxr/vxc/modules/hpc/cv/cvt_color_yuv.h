#pragma once

#include <cstdint>

#include "Utils/enums.h"

namespace vxc {

// Row-parallel 8-bit colour kernels. Pointers address the first byte of a
// plane, strides are in bytes, `channels` is 3 or 4 and `blue_index` (0 or 2)
// is the byte of blue within an RGB pixel (red sits at blue_index ^ 2). The
// 4:2:0 kernels need an even width and height.

using RGBtoYUV420Fun = void (*)(int width, int height, const uint8_t* src, int src_stride,
                                uint8_t* dst_y, int y_stride, uint8_t* dst_u, int u_stride,
                                uint8_t* dst_v, int v_stride, int channels, int blue_index);
using RGBtoNV12Fun = void (*)(int width, int height, const uint8_t* src, int src_stride,
                              uint8_t* dst_y, int y_stride, uint8_t* dst_uv, int uv_stride,
                              int channels, int blue_index);
// Also the type of the grey kernel.
using RGBtoYUV444Fun = void (*)(int width, int height, const uint8_t* src, int src_stride,
                                uint8_t* dst, int dst_stride, int channels, int blue_index);
using RGBtoGRAYFun = RGBtoYUV444Fun;

using YUV420toRGBFun = void (*)(int width, int height, const uint8_t* src_y, int y_stride,
                                const uint8_t* src_u, int u_stride, const uint8_t* src_v,
                                int v_stride, uint8_t* dst, int dst_stride, int channels,
                                int blue_index);
using NV12toRGBFun = void (*)(int width, int height, const uint8_t* src_y, int y_stride,
                              const uint8_t* src_uv, int uv_stride, uint8_t* dst, int dst_stride,
                              int channels, int blue_index);
using YUV444toRGBFun = void (*)(int width, int height, const uint8_t* src, int src_stride,
                                uint8_t* dst, int dst_stride, int channels, int blue_index);

// Each getter returns the kernel for a (matrix, range) pair, or null for a
// pair it has no kernel for (grey exists for full range only).
RGBtoYUV420Fun GetRGBtoYUV420Fun(eYuvEnc enc, eColorRange range);
RGBtoNV12Fun GetRGBtoNV12Fun(eYuvEnc enc, eColorRange range);
RGBtoYUV444Fun GetRGBtoYUV444Fun(eYuvEnc enc, eColorRange range);
RGBtoGRAYFun GetRGBtoGRAYFun(eYuvEnc enc, eColorRange range);

YUV420toRGBFun GetYUV420toRGBFun(eYuvEnc enc, eColorRange range);
NV12toRGBFun GetNV12toRGBFun(eYuvEnc enc, eColorRange range);
YUV444toRGBFun GetYUV444toRGBFun(eYuvEnc enc, eColorRange range);

// Tests only: how many leading columns of a row `width` pixels wide the
// kernels convert with AVX2 on this machine (a multiple of 32, or 0).
int CvtAVX2ColumnsForTest(int width);

}  // namespace vxc
