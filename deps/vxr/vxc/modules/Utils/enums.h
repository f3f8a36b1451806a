#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "llog/llog_message.h"

namespace vxc {

enum ePixelFormat : int32_t {
  RGB24 = 1,   // R G B
  BGR24 = 2,   // B G R
  BGRA32 = 3,  // B G R A
  RGBA32 = 4,  // R G B A
  YUV444 = 5,  // packed Y U V
  YUV420 = 6,  // planar: Y, then U, then V
  YV12 = 7,    // planar: Y, then V, then U
  NV12 = 8,    // Y, then interleaved U,V
  NV21 = 9,    // Y, then interleaved V,U
  GRAY = 10,
};

// Sample depth of a frame.
enum eBitType : int32_t {
  BIT_8 = 1,
  BIT_10 = 2,
  BIT_12 = 3,
  BIT_16 = 4,
};

enum eComputeType : int32_t {
  CPU = 1,
  SIMD = 2,
  METAL = 3,
  OPENCL = 4,
  CUDA = 5,
  OPENGL = 6,
  VULKAN = 7,
};

// Colour matrix of a YUV image.
enum eYuvEnc : int32_t {
  BT601 = 0,
  BT709 = 1,
};

// Value range of a YUV image.
enum eColorRange : int32_t {
  FULL_RANGE = 0,   // Y, U, V in 0..255
  VIDEO_RANGE = 1,  // Y in 16..235, U and V in 16..240
};

enum eMediaType : int32_t {
  VIDEO = 1,
  IMAGE = 2,
};

enum eSingleImageHdrEffectLevel : int32_t {
  NORMAL = 0,
  SOFT = 1,
};

// "UNKNOWN" for a value outside the enumeration.
std::string PixelFormat2Str(const ePixelFormat& format);
// Exact, case-sensitive; -1 for an unknown name.
ePixelFormat Str2PixelFormat(std::string name);

// "unknown" for a value outside the enumeration.
std::string GetComputeTypeStr(eComputeType type);
// Accepts the names of the back ends an algorithm can be opened on; -1 otherwise
// ("simd" is a name but not a back end of its own).
eComputeType GetComputeTypeByName(std::string name);

std::ostream& operator<<(std::ostream& os, const eComputeType& type);
std::ostream& operator<<(std::ostream& os, const eMediaType& type);
std::ostream& operator<<(std::ostream& os, const eSingleImageHdrEffectLevel& level);

}  // namespace vxc

namespace crv {

// A pixel format in a log line shows by its name.
template <>
LLogMessage& LLogMessage::operator<<(const vxc::ePixelFormat& value);

}  // namespace crv
