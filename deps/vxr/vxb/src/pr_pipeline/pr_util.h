#pragma once

// Moves one frame between the representations the imaging algorithms
// exchange: typed algorithm buffers, OpenCV images, pixel buffers and GPU
// buffer frames. Every conversion is synchronous and keeps the channel order
// of its input; what it hands out belongs to the caller (a pixel buffer
// written to `out` carries one reference, as does the GPU buffer in a frame
// it creates).

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "render_projection/render_buffer.h"

namespace vxb {

using CVPixelBufferRef = ::corevideo::PixelBuffer*;

// A 4-byte-per-pixel pixel buffer (kind CVPixelBuffer) into an 8-bit
// four-channel image.
CAMFX_API vxc::aError ConvertCVPixelBufferToMat(const vxc::TkAlgoBuffer& in, cv::Mat& out);
// A GPU buffer frame (kind MTLBufferFrame) of 4, 8 (half float) or 16
// (float) bytes per pixel into an 8-bit four-channel image; float values
// are rounded and saturated, not rescaled.
CAMFX_API vxc::aError ConvertMetalBufferToMat(const vxc::TkAlgoBuffer& in, cv::Mat& out);
// A GPU buffer frame into a new 'BGRA' pixel buffer of the frame's size
// (width and height below 1 stand for the frame's; any other size fails).
CAMFX_API vxc::aError ConvertMetalBufferToCVPixelBuffer(const vxc::TkAlgoBuffer& in, CVPixelBufferRef& out, int width,
                                                        int height);
// A 'BGRA', 'RGBA', 'RGhA' or 'RGfA' pixel buffer into a new GPU buffer frame.
CAMFX_API vxc::aError ConvertCVPixelBufferToMetalBuffer(CVPixelBufferRef in, vxc::TkAlgoBuffer& out);
// A three- (BGR) or four-channel (BGRA) image into a new 'BGRA' pixel buffer.
CAMFX_API vxc::aError ConvertMatToCVPixelBuffer(const cv::Mat& in, CVPixelBufferRef& out);

}  // namespace vxb
