#pragma once

// The values every window renderer exchanges with its callers: tagged frame
// buffers, GPU buffer frames, window parameters and the settings a renderer
// is opened with.

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Utils/camfx_api.h"
#include "Utils/enums.h"
#include "render_projection/any"

namespace corevideo {
class PixelBuffer;
}
// A pixel buffer reference as renderers receive it.
using __CVBuffer = ::corevideo::PixelBuffer;  // NOLINT: the name callers use

namespace vxc {

enum TkAlgoBufferType : int32_t {
  NONE = 0,
  MAT = 1,
  MAT_PTR = 2,
  PIXEL_BUFFER = 3,
  MTL_BUFFER_FRAME = 5,
  CL_BUFFER_FRAME = 7,
};

struct RenderRoi {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Layout of an image in a GPU buffer; GPU kernels read this record as it is,
// so its layout is fixed at 36 bytes.
struct FrameInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;  // row length in pixels
  uint32_t element_size = 0;
  bool is16f = false;
  bool use_roi = false;
  RenderRoi roi;

  // The rectangle lies inside the image. Sums are taken in 64 bits: a
  // rectangle whose corner wraps past 2^32 lies outside, not at its origin.
  CAMFX_API bool ValidRoi() const;
};
static_assert(sizeof(FrameInfo) == 36, "FrameInfo is read by GPU kernels");
static_assert(offsetof(FrameInfo, roi) == 20, "FrameInfo is read by GPU kernels");

struct GpuBufferFrame {
  void* data = nullptr;  // borrowed GPU buffer object
  FrameInfo info;
};

class CAMFX_API TkAlgoBuffer {
 public:
  TkAlgoBuffer() = default;
  TkAlgoBuffer(TkAlgoBufferType type, const any& buffer);

  any GetBuffer() const { return buffer_; }
  TkAlgoBufferType GetBufferType() const { return buffer_type_; }

  TkAlgoBufferType buffer_type_ = NONE;
  any buffer_;
};

struct TkQuat {
  float x = 0.f;
  float y = 0.f;
  float z = 0.f;
  float w = 1.f;
};

class CAMFX_API TkRenderProjectParam {
 public:
  TkRenderProjectParam();
  TkRenderProjectParam(const TkRenderProjectParam& other);
  // Takes over the values; the matrix shares the source's data.
  TkRenderProjectParam& operator=(const TkRenderProjectParam& other);
  ~TkRenderProjectParam();

  // Exact comparison of every member: any difference in any bit is a new
  // window.
  bool operator==(const TkRenderProjectParam& other) const;
  bool operator!=(const TkRenderProjectParam& other) const { return !(*this == other); }

  float fov = 49.f;
  float distance = 1.f;
  float aspect = 16.f / 9.f;
  float paniniAlpha = 0.f;
  cv::Point viewSize{1, 1};
  TkQuat rotation;
  TkQuat extraRotation;
  cv::Mat rotationMatrix;
};

struct RenderGPUDeviceInfo {
  void* context = nullptr;
  void* device_id = nullptr;
  void* queue = nullptr;
  void* reserved0 = nullptr;
  void* reserved1 = nullptr;
  void* reserved2 = nullptr;
};

struct Equi2planeConfig {
  int32_t src_width = 0;
  int32_t src_height = 0;
};

struct RenderConfig {
  ePixelFormat pixel_format = BGR24;
  int32_t reserved_type = 2;
  eBitType bit_type = BIT_8;
  eComputeType type = CPU;
  std::shared_ptr<RenderGPUDeviceInfo> device_info;
  std::shared_ptr<Equi2planeConfig> equi2plane_config;
};

}  // namespace vxc
