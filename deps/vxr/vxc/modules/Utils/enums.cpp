/*
 * Converts pixel formats and compute types to names and back, and prints media types and HDR
 * levels by name. Both pixel format directions read one table, while compute types use a switch
 * one way and comparisons the other, so a new compute type has to be added in two places. Input
 * without a match gives a fallback value, not an error.
 */
#include "Utils/enums.h"

#include <ostream>

namespace vxc {

namespace {

struct PixelFormatName {
  ePixelFormat format;
  const char* name;
};

// In enumeration order; Str2PixelFormat takes the first match.
constexpr PixelFormatName kPixelFormatNames[] = {
    {RGB24, "RGB24"},   {BGR24, "BGR24"}, {BGRA32, "BGRA32"}, {RGBA32, "RGBA32"},
    {YUV444, "YUV444"}, {YUV420, "YUV420"}, {YV12, "YV12"},   {NV12, "NV12"},
    {NV21, "NV21"},     {GRAY, "GRAY"},
};

}  // namespace

std::string PixelFormat2Str(const ePixelFormat& format) {
  for (const auto& entry : kPixelFormatNames) {
    if (entry.format == format) return entry.name;
  }
  return "UNKNOWN";
}

ePixelFormat Str2PixelFormat(std::string name) {
  for (const auto& entry : kPixelFormatNames) {
    if (name == entry.name) return entry.format;
  }
  // Failures stay failures on a round trip: -1 prints as "UNKNOWN", which is not in the table and
  // so parses to -1 again.
  return static_cast<ePixelFormat>(-1);
}

std::string GetComputeTypeStr(eComputeType type) {
  switch (type) {
    case CPU: return "cpu";
    case SIMD: return "simd";
    case METAL: return "metal";
    case OPENCL: return "opencl";
    case CUDA: return "cuda";
    case OPENGL: return "opengl";
    case VULKAN: return "vulkan";
  }
  // Only values cast from outside the enumeration get here.
  return "unknown";
}

eComputeType GetComputeTypeByName(std::string name) {
  if (name == "cpu") return CPU;
  if (name == "metal") return METAL;
  if (name == "opencl") return OPENCL;
  if (name == "cuda") return CUDA;
  if (name == "opengl") return OPENGL;
  if (name == "vulkan") return VULKAN;
  return static_cast<eComputeType>(-1);
}

std::ostream& operator<<(std::ostream& os, const eComputeType& type) {
  return os << GetComputeTypeStr(type);
}

std::ostream& operator<<(std::ostream& os, const eMediaType& type) {
  switch (type) {
    case VIDEO: return os << "video";
    case IMAGE: return os << "image";
  }
  return os << "unknown";
}

std::ostream& operator<<(std::ostream& os, const eSingleImageHdrEffectLevel& level) {
  switch (level) {
    case NORMAL: return os << "normal";
    case SOFT: return os << "soft";
  }
  return os << "unknown";
}

}  // namespace vxc

namespace crv {

// A full specialization is an ordinary function, not a template, so its body belongs in one source
// file while the header declares it.
template <>
LLogMessage& LLogMessage::operator<<(const vxc::ePixelFormat& value) {
  stream_ << vxc::PixelFormat2Str(value);
  return *this;
}

}  // namespace crv
