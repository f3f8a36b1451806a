/*
 * Moves pixels between cv::Mat, CVPixelBuffer and Metal buffer frames. Each converter checks its
 * input and then copies, so a result does not share pixels with its source. The two that use the
 * device record a blit, commit it and wait, which makes the output complete on return. New pixel
 * buffers and Metal buffers leave with a reference that the receiver must release. The texture
 * cache is the one piece of state kept between calls.
 */
#include "pr_pipeline/pr_util.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <typeinfo>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/imgproc.hpp>

#include "llog/llog.h"
#include "metal/algo/metal_format_convert.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "metal/metal_blit_encoder.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_command_queue.h"
#include "metal/metal_device.h"
#include "metal/metal_texture.h"
#include "mtl/metal.h"

namespace vxb {

namespace {

using corevideo::PixelBuffer;
namespace cvfmt = corevideo::fmt;

vxc::aError UtilOk() { return vxc::aError(vxc::kOk, "", "vxc"); }
vxc::aError UtilFail(vxc::errCode code, const std::string& message) { return vxc::aError(code, message, "vxc"); }

// The one texture cache of the process, on the system default device.
class MetalTextureCacheManager {
 public:
  // call_once makes concurrent first callers wait for a single creation. The attempt is not
  // repeated: if the device or the cache could not be made, later calls return null too, so
  // callers have to test the result. The pointer is borrowed and not to be released.
  static corevideo::TextureCache* GetTextureCache() {
    static std::once_flag once;
    static corevideo::TextureCache* textureCache = nullptr;
    std::call_once(once, [] {
      mtl::Device* device = mtl::CreateSystemDefaultDevice();
      if (device == nullptr) return;
      corevideo::TextureCache* cache = nullptr;
      if (corevideo::TextureCache::Create(device, &cache) == corevideo::kReturnSuccess) textureCache = cache;
      // The device object stays with the cache for the life of the process.
    });
    return textureCache;
  }
};

// The payload of the type the buffer's kind promises; false when it holds
// another type (the typed access logs it).
template <class T>
bool PayloadOf(const vxc::TkAlgoBuffer& buffer, T* out) {
  // Only bad_cast is turned into false; other exceptions travel on to the caller. After a mismatch
  // `*out` still has its old value.
  try {
    *out = vxc::any_cast<T>(buffer.GetBuffer());
    return true;
  } catch (const std::bad_cast&) {
    return false;
  }
}

// Bytes per pixel. An element_size of 0 means not declared, and then is16f decides: four half
// floats take 8 bytes, four floats take 16.
int EffectivePixelSize(const vxc::FrameInfo& info) {
  if (info.element_size != 0) return static_cast<int>(info.element_size);
  return info.is16f ? 8 : 16;
}

// A frame's buffer and layout, checked against the buffer's length so that
// no read goes past its end.
struct FrameView {
  mtl::Buffer* buffer = nullptr;
  int width = 0, height = 0, pitch = 0, pixel_size = 0;
};

// Fills `view` and establishes the bound that the row copies rely on. The view is filled step by
// step, so it may be used only when the result is kOk.
vxc::aError CheckFrameLayout(const vxc::GpuBufferFrame& frame, mtl::Buffer* buffer, FrameView* view) {
  const vxc::FrameInfo& info = frame.info;
  view->buffer = buffer;
  view->pixel_size = EffectivePixelSize(info);
  if (view->pixel_size != 4 && view->pixel_size != 8 && view->pixel_size != 16)
    return UtilFail(vxc::kInvalidParam, "element_size is not 4, 8 or 16");
  // The limit of 65536 a side keeps the casts to int exact.
  if (info.width < 1 || info.height < 1 || info.width > (1u << 16) || info.height > (1u << 16))
    return UtilFail(vxc::kInvalidParam, "frame size out of range");
  view->width = static_cast<int>(info.width);
  view->height = static_cast<int>(info.height);
  // Pitch counts pixels, not bytes, and 0 stands for tightly packed rows.
  view->pitch = info.pitch != 0 ? static_cast<int>(info.pitch) : view->width;
  if (view->pitch < view->width) return UtilFail(vxc::kInvalidParam, "pitch < width");
  // The last row counts without its padding, which the buffer need not contain. A frame of 100 x
  // 50 at pitch 128 and 4 bytes a pixel needs (49 * 128 + 100) * 4 = 25,488 bytes, not 25,600. The
  // arithmetic is done in 64 bits because the product can exceed int.
  const uint64_t need = (static_cast<uint64_t>(view->height - 1) * static_cast<uint64_t>(view->pitch) +
                         static_cast<uint64_t>(view->width)) *
                        static_cast<uint64_t>(view->pixel_size);
  if (need > buffer->length()) return UtilFail(vxc::kInvalidParam, "MTLBuffer is smaller than the frame");
  return UtilOk();
}

// Returns a BGRA buffer with a reference the caller must release, or null. Callers test the
// pointer and use `status` for logging at most, which also covers a create that reports success
// but yields nothing. `row_alignment` is in bytes.
PixelBuffer* CreateBgra(int width, int height, size_t row_alignment, bool opengl, corevideo::Return* status) {
  corevideo::PixelBufferAttributes attributes;
  attributes.bytes_per_row_alignment = row_alignment;
  attributes.opengl_compatible = opengl;
  PixelBuffer* out = nullptr;
  *status = PixelBuffer::Create(static_cast<size_t>(width), static_cast<size_t>(height), cvfmt::k32BGRA, &attributes,
                                &out);
  // A buffer delivered along with an error is given back here, which leaves null as the one sign
  // of failure.
  if (*status != corevideo::kReturnSuccess && out != nullptr) {
    out->Release();
    out = nullptr;
  }
  return out;
}

}  // namespace

// `out` takes the pixel buffer's own size, whatever size it had before, as 8-bit with four
// channels. The pixel buffer is only borrowed from `in`, hence no release on any return.
vxc::aError ConvertCVPixelBufferToMat(const vxc::TkAlgoBuffer& in, cv::Mat& out) {
  if (in.GetBufferType() != vxc::PIXEL_BUFFER) return UtilFail(vxc::kInvalidParam, "not CVPixelBuffer type");
  CVPixelBufferRef buffer = nullptr;
  if (!PayloadOf(in, &buffer)) return UtilFail(vxc::kInvalidParam, "payload is not a CVPixelBuffer");
  if (buffer == nullptr) return UtilFail(vxc::kInvalidParam, "CVPixelBuffer is nullptr");
  vxc::CVPixelBufferPack pack(buffer);
  out.create(static_cast<int>(pack.height_), static_cast<int>(pack.width_), CV_8UC4);
  return pack.Download(out);
}

// Reads the frame through its CPU mapping, row by row into a tightly packed matrix, and then
// brings float samples down to 8 bits. Channel order is kept; swapping red and blue for float
// frames is left to ProcessFrame.
vxc::aError ConvertMetalBufferToMat(const vxc::TkAlgoBuffer& in, cv::Mat& out) {
  if (in.GetBufferType() != vxc::MTL_BUFFER_FRAME) return UtilFail(vxc::kInvalidParam, "not MTLBufferFrame type");
  vxc::GpuBufferFrame frame;
  if (!PayloadOf(in, &frame)) return UtilFail(vxc::kInvalidParam, "payload is not a GpuBufferFrame");
  mtl::Buffer* buffer = mtl::As<mtl::Buffer>(frame.data);
  if (buffer == nullptr) return UtilFail(vxc::kInvalidParam, "MTLBuffer is nullptr");
  // Metal gives no CPU pointer for buffers in private storage, so such a frame ends here.
  const auto* contents = static_cast<const uint8_t*>(buffer->contents());
  if (contents == nullptr) return UtilFail(vxc::kInvalidParam, "MTLBuffer contents is nullptr");
  FrameView view;
  const vxc::aError layout = CheckFrameLayout(frame, buffer, &view);
  if (layout.code_ != vxc::kOk) {
    LLOGE << "vxc: ConvertMetalBufferToMat: " << layout.message_;
    return layout;
  }
  try {
    const int p = view.pixel_size;
    // CheckFrameLayout has let only 4, 8 and 16 through, so the last case is four 32-bit floats.
    const int type = p == 4 ? CV_8UC4 : (p == 8 ? CV_16FC4 : CV_32FC4);
    cv::Mat tmp(view.height, view.width, type);
    // Source and destination rows lie at different distances: at width 100, pitch 128 and 8 bytes
    // a pixel, each pass copies 800 bytes from rows 1,024 bytes apart.
    const size_t row_bytes = static_cast<size_t>(view.width) * p;
    const size_t stride = static_cast<size_t>(view.pitch) * p;
    for (int i = 0; i < view.height; ++i) std::memcpy(tmp.ptr(i), contents + stride * i, row_bytes);
    if (p != 4) {
      // The factor of 1.0 means that samples are not rescaled. OpenCV rounds and saturates, so
      // 127.6 becomes 128 and 300 becomes 255.
      tmp.convertTo(out, CV_8UC4, 1.0, 0.0);
    } else {
      out.create(view.height, view.width, CV_8UC4);
      tmp.copyTo(out);
    }
  } catch (const std::exception& e) {
    LLOGE << "error when convert metal buffer to mat: " << e.what();
    return UtilFail(vxc::kInvalidParam, "error when convert metal buffer to mat");
  }
  return UtilOk();
}

// Works on the device: the frame is blitted into a texture, float frames get a second pass into an
// 8-bit texture, and the result is downloaded into a new BGRA pixel buffer. Errors before that
// buffer is requested leave `out` alone, later ones set it to null. A caller that starts with
// null, as ProcessFrame does, can therefore release whatever it finds there.
vxc::aError ConvertMetalBufferToCVPixelBuffer(const vxc::TkAlgoBuffer& in, CVPixelBufferRef& out, int width,
                                              int height) {
  if (in.GetBufferType() != vxc::MTL_BUFFER_FRAME) return UtilFail(vxc::kInvalidParam, "输入不是MTLBufferFrame类型");
  vxc::GpuBufferFrame frame;
  if (!PayloadOf(in, &frame)) return UtilFail(vxc::kInvalidParam, "payload is not a GpuBufferFrame");
  mtl::Buffer* native_buffer = mtl::As<mtl::Buffer>(frame.data);
  if (native_buffer == nullptr) return UtilFail(vxc::kMetalError, "Metal缓冲区无效");
  if (native_buffer->contents() == nullptr) return UtilFail(vxc::kMetalError, "Metal缓冲区内容为空");
  FrameView view;
  vxc::aError err = CheckFrameLayout(frame, native_buffer, &view);
  if (err.code_ != vxc::kOk) {
    LLOGE << "vxc: ConvertMetalBufferToCVPixelBuffer: " << err.message_;
    return err;
  }
  // Adopt takes over the reference the create call returned, so the device is let go on every
  // return path.
  const mtl::Ref<mtl::Device> native_device = mtl::Ref<mtl::Device>::Adopt(mtl::CreateSystemDefaultDevice());
  if (!native_device) return UtilFail(vxc::kMetalError, "无法创建Metal设备");

  // The order is fixed by dependence: the queue is created from the device and the command buffer
  // from the queue.
  auto device = std::make_shared<vxc::MetalDevice>();
  if ((err = device->Create(mtl::Handle(native_device.get()))).code_ != vxc::kOk) return err;
  auto queue = std::make_shared<vxc::MetalCommandQueue>();
  if ((err = queue->Create(device)).code_ != vxc::kOk) return err;
  auto command_buffer = std::make_shared<vxc::MetalCommandBuffer>();
  if ((err = command_buffer->Create(queue)).code_ != vxc::kOk) return err;
  auto buffer = std::make_shared<vxc::MetalBuffer>();
  if ((err = buffer->Create(device, frame.data, native_buffer->length())).code_ != vxc::kOk) return err;

  const int p = view.pixel_size;
  const bool is_float = frame.info.is16f || p == 16;
  const vxc::MetalPixelFormat format =
      frame.info.is16f ? vxc::kRGBA16Float : (p == 16 ? vxc::kRGBA32Float : vxc::kBGRA8Unorm);
  if (frame.info.is16f && p != 8) return UtilFail(vxc::kInvalidParam, "is16f with an element size other than 8");
  auto texture = std::make_shared<vxc::MetalTexture>();
  if ((err = texture->Create(device, view.width, view.height, format, 3, -1, -1)).code_ != vxc::kOk) return err;
  {
    auto blit = std::make_shared<vxc::MetalBlitCommandEncoder>();
    if ((err = blit->Create(command_buffer)).code_ != vxc::kOk) return err;
    // One copy when the rows lie tightly packed, else one per row at the
    // frame's pitch.
    if (view.pitch == view.width) {
      err = blit->CopyBufferToTexture(buffer, 0, texture->metal_id_, p, cv::Rect(0, 0, view.width, view.height));
    } else {
      // Offsets are in bytes: at pitch 128 and 4 bytes a pixel, row 3 starts at 3 * 128 * 4 =
      // 1,536. The loop stops at the first failed copy and keeps its error for the check below.
      for (int y = 0; y < view.height && err.code_ == vxc::kOk; ++y)
        err = blit->CopyBufferToTexture(buffer, y * view.pitch * p, texture->metal_id_, p, cv::Rect(0, y, view.width, 1));
    }
    // Metal requires an encoder to be ended before it is destroyed, so this runs after a failed
    // copy too. The copy's error takes precedence over one from ending.
    const vxc::aError ended = blit->EndEncoding();
    if (err.code_ != vxc::kOk) return err;
    if (ended.code_ != vxc::kOk) return ended;
  }
  if ((err = command_buffer->Commit()).code_ != vxc::kOk) return err;
  // The texture has to be complete before the conversion or the download reads it.
  if ((err = command_buffer->WaitUntilCompleted()).code_ != vxc::kOk) return err;
  if (is_float) {
    auto texture8 = std::make_shared<vxc::MetalTexture>();
    if ((err = texture8->Create(device, view.width, view.height, vxc::kBGRA8Unorm, 3, -1, -1)).code_ != vxc::kOk)
      return err;
    // A committed Metal command buffer accepts no further work, so the conversion needs one of its
    // own.
    auto convert_buffer = std::make_shared<vxc::MetalCommandBuffer>();
    if ((err = convert_buffer->Create(queue)).code_ != vxc::kOk) return err;
    vxc::MetalAlgoFormatConvert convert;
    convert.Convert32FTo8U(texture, texture8, convert_buffer);
    if ((err = convert_buffer->Commit()).code_ != vxc::kOk) return err;
    if ((err = convert_buffer->WaitUntilCompleted()).code_ != vxc::kOk) return err;
    // From here on `texture` is 8-bit BGRA whichever way the frame came, which is what the
    // download into a BGRA buffer builds on.
    texture = texture8;
  }

  // A requested size below 1 means the frame's own; width and height fall back independently.
  const int out_w = width < 1 ? view.width : width;
  const int out_h = height < 1 ? view.height : height;
  corevideo::Return status = corevideo::kReturnSuccess;
  PixelBuffer* pixel_buffer = CreateBgra(out_w, out_h, static_cast<size_t>(4) * out_w, true, &status);
  if (pixel_buffer == nullptr) {
    LLOGE << "创建CVPixelBuffer失败，错误码: " << static_cast<int32_t>(status);
    out = nullptr;
    return UtilFail(vxc::kMetalError, "创建CVPixelBuffer失败");
  }
  if (pixel_buffer->PixelFormatType() != cvfmt::k32BGRA) {
    LLOGE << "CVPixelBuffer格式不是kCVPixelFormatType_32BGRA！实际格式: " << pixel_buffer->PixelFormatType();
    pixel_buffer->Release();
    out = nullptr;
    return UtilFail(vxc::kMetalError, "CVPixelBuffer格式不是32位BGRA");
  }
  // The frame's bytes go over unchanged: a frame holds its pixels in the
  // order of the pixel buffer it came from, so no channel is exchanged.
  if ((err = texture->Download(pixel_buffer)).code_ != vxc::kOk) {
    LLOGE << "从MetalTexture下载到CVPixelBuffer失败: " << err.toString();
    pixel_buffer->Release();
    out = nullptr;
    return err;
  }
  out = pixel_buffer;
  return UtilOk();
}

// Views the pixel buffer as a Metal texture through the shared cache, copies that into a new
// tightly packed Metal buffer and describes it in a GpuBufferFrame. `in` is only borrowed, and
// since the device has finished by the time of a success return, the caller may release it then.
vxc::aError ConvertCVPixelBufferToMetalBuffer(CVPixelBufferRef in, vxc::TkAlgoBuffer& out) {
  if (in == nullptr) return UtilFail(vxc::kInvalidParam, "输入CVPixelBuffer为空");
  const int w = static_cast<int>(in->Width()), h = static_cast<int>(in->Height());
  const mtl::Ref<mtl::Device> native_device = mtl::Ref<mtl::Device>::Adopt(mtl::CreateSystemDefaultDevice());
  if (!native_device) return UtilFail(vxc::kMetalError, "无法创建Metal设备");
  corevideo::TextureCache* cache = MetalTextureCacheManager::GetTextureCache();
  if (cache == nullptr) return UtilFail(vxc::kMetalError, "获取Metal纹理缓存失败");
  if (in->LockBaseAddress(1) != corevideo::kReturnSuccess) return UtilFail(vxc::kMetalError, "锁定CVPixelBuffer失败");
  // Declared after the lock has succeeded, so it unlocks on every later return and never without a
  // lock. It passes the same value as the lock, as Core Video expects the two to match.
  struct Unlock {
    CVPixelBufferRef b;
    ~Unlock() { b->UnlockBaseAddress(1); }
  } unlock{in};

  vxc::MetalPixelFormat format = vxc::kInvalid;
  int p = 0;
  // Format and p have to change together: p sizes the result buffer and becomes the frame's
  // element_size, by which the readers above choose their sample type.
  switch (in->PixelFormatType()) {
    case cvfmt::k32BGRA: format = vxc::kBGRA8Unorm, p = 4; break;
    case cvfmt::k32RGBA: format = vxc::kRGBA8Unorm, p = 4; break;
    case cvfmt::k128RGBAFloat: format = vxc::kRGBA32Float, p = 16; break;
    case cvfmt::k64RGBAHalf: format = vxc::kRGBA16Float, p = 8; break;
    default: return UtilFail(vxc::kInvalidParam, "不支持的CVPixelBuffer格式");
  }
  if (w < 1 || h < 1) return UtilFail(vxc::kInvalidParam, "不支持的CVPixelBuffer格式");

  corevideo::PlaneTexture* plane_texture = nullptr;
  if (cache->CreateTextureFromImage(in, -1, static_cast<int>(format), static_cast<size_t>(w), static_cast<size_t>(h),
                                    0, &plane_texture) != corevideo::kReturnSuccess ||
      plane_texture == nullptr) {
    // A texture handed out along with an error still has to be released.
    if (plane_texture != nullptr) plane_texture->Release();
    return UtilFail(vxc::kMetalError, "创建CVMetalTexture失败");
  }
  // Comes after the null check, so the destructor needs none. Locals are destroyed in reverse
  // order, which drops the texture while the pixel buffer is still locked.
  struct ReleasePlane {
    corevideo::PlaneTexture* t;
    ~ReleasePlane() { t->Release(); }
  } release_plane{plane_texture};
  // Borrowed from plane_texture and therefore usable only as long as release_plane exists.
  mtl::Texture* source = mtl::As<mtl::Texture>(plane_texture->Texture());
  if (source == nullptr) return UtilFail(vxc::kMetalError, "获取源纹理失败");

  // Starting with a size_t makes the whole product size_t: 1920 x 1080 at 16 bytes a pixel gives
  // 33,177,600.
  const size_t length = static_cast<size_t>(p) * w * h;
  mtl::Ref<mtl::Buffer> result = mtl::Ref<mtl::Buffer>::Adopt(native_device->newBuffer(length, 0));
  if (!result) return UtilFail(vxc::kMetalError, "创建MTLBuffer失败");

  if (p == 4) {
    // 8-bit: one copy on the device straight into the new buffer, rows 4 x w
    // bytes apart; the bytes stay as they are.
    mtl::Ref<mtl::CommandQueue> queue = mtl::Ref<mtl::CommandQueue>::Adopt(native_device->newCommandQueue());
    // A null at one step is passed down as an empty reference, so the single test of blit covers
    // queue, command buffer and encoder.
    mtl::Ref<mtl::CommandBuffer> cb = queue ? mtl::Ref<mtl::CommandBuffer>::Adopt(queue->commandBuffer())
                                            : mtl::Ref<mtl::CommandBuffer>();
    mtl::Ref<mtl::BlitCommandEncoder> blit =
        cb ? mtl::Ref<mtl::BlitCommandEncoder>::Adopt(cb->blitCommandEncoder()) : mtl::Ref<mtl::BlitCommandEncoder>();
    if (!blit) return UtilFail(vxc::kMetalError, "从MTLBuffer创建纹理失败");
    blit->copyFromTextureToBuffer(source, 0, 0, {0, 0, 0}, {w, h, 1}, result.get(), 0, static_cast<size_t>(4) * w,
                                  static_cast<size_t>(4) * w * h);
    blit->endEncoding();
    cb->commit();
    // Without the wait the caller could read the buffer before the device has filled it.
    cb->waitUntilCompleted();
  } else {
    vxc::aError err;
    auto device = std::make_shared<vxc::MetalDevice>();
    if ((err = device->Create(mtl::Handle(native_device.get()))).code_ != vxc::kOk) return err;
    auto queue = std::make_shared<vxc::MetalCommandQueue>();
    if ((err = queue->Create(device)).code_ != vxc::kOk) return err;
    // The float data go over unchanged (half floats as half floats, floats
    // as floats), as the frame's element size declares them.
    auto command_buffer = std::make_shared<vxc::MetalCommandBuffer>();
    if ((err = command_buffer->Create(queue)).code_ != vxc::kOk) return err;
    auto blit = std::make_shared<vxc::MetalBlitCommandEncoder>();
    if ((err = blit->Create(command_buffer)).code_ != vxc::kOk) return err;
    auto result_wrap = std::make_shared<vxc::MetalBuffer>();
    if ((err = result_wrap->Create(device, mtl::Handle(result.get()), length)).code_ != vxc::kOk) return err;
    err = blit->CopyTextureToBuffer(mtl::Handle(source), p, cv::Rect(0, 0, w, h), result_wrap, 0);
    // Ended before either error is returned, for the same reason as in
    // ConvertMetalBufferToCVPixelBuffer.
    const vxc::aError ended = blit->EndEncoding();
    if (err.code_ != vxc::kOk) return err;
    if (ended.code_ != vxc::kOk) return ended;
    if ((err = command_buffer->Commit()).code_ != vxc::kOk) return err;
    if ((err = command_buffer->WaitUntilCompleted()).code_ != vxc::kOk) return err;
  }

  vxc::GpuBufferFrame frame;
  frame.data = mtl::Handle(result.get());
  frame.info.width = static_cast<uint32_t>(w);
  frame.info.height = static_cast<uint32_t>(h);
  // The rows were written without padding, so the pitch in pixels equals the width.
  frame.info.pitch = static_cast<uint32_t>(w);
  frame.info.element_size = static_cast<uint32_t>(p);
  // Goes with element_size 8, the only size that ConvertMetalBufferToCVPixelBuffer accepts for
  // half floats.
  frame.info.is16f = p == 8;
  out = vxc::TkAlgoBuffer(vxc::MTL_BUFFER_FRAME, vxc::any(frame));
  // `result` drops its own reference on return, so without this one frame.data would dangle.
  // Taking it last means that no error return can leak it.
  result.get()->Retain();  // the frame's owner holds this reference
  return UtilOk();
}

// Builds a new BGRA pixel buffer from an image of three or four channels in any depth handled
// below, leaving `in` unchanged. An image that is refused leaves `out` alone; failing to create or
// lock the buffer sets it to null.
vxc::aError ConvertMatToCVPixelBuffer(const cv::Mat& in, CVPixelBufferRef& out) {
  if (in.data == nullptr || in.dims == 0 || in.total() == 0) return UtilFail(vxc::kInvalidParam, "输入Mat为空");
  cv::Mat image;
  if (in.channels() == 4) {
    // A clone has tightly packed rows even when `in` is a cut-out of a larger image with a wider
    // step.
    image = in.clone();
  } else if (in.channels() == 3) {
    cv::Mat src = in;
    // cvtColor takes only these three depths, so others, such as 64-bit floats, pass through
    // 32-bit floats. src shares its pixels with `in` at first, but the change of type makes
    // convertTo allocate new memory, and the caller's image is not overwritten.
    if (in.depth() != CV_8U && in.depth() != CV_16U && in.depth() != CV_32F) in.convertTo(src, CV_32F);
    cv::cvtColor(src, image, cv::COLOR_BGR2BGRA);
  } else {
    return UtilFail(vxc::kInvalidParam, "输入图像必须是3通道(BGR)或4通道(BGRA)");
  }
  // Rounds and saturates without rescaling, so that each pixel is the 4 bytes the buffer expects.
  if (image.type() != CV_8UC4) image.convertTo(image, CV_8UC4, 1.0, 0.0);
  corevideo::Return status = corevideo::kReturnSuccess;
  PixelBuffer* pixel_buffer = CreateBgra(image.cols, image.rows, image.step[0], false, &status);
  if (pixel_buffer == nullptr) {
    out = nullptr;
    return UtilFail(vxc::kMetalError, "创建CVPixelBuffer失败");
  }
  if (pixel_buffer->LockBaseAddress(0) != corevideo::kReturnSuccess) {
    pixel_buffer->Release();
    out = nullptr;
    return UtilFail(vxc::kMetalError, "锁定CVPixelBuffer失败");
  }
  auto* base = static_cast<uint8_t*>(pixel_buffer->BaseAddress());
  const size_t bpr = pixel_buffer->BytesPerRow();
  // The buffer may pad its rows, so each side advances by its own step and the smaller one is
  // copied: image rows of 400 bytes going into buffer rows of 448 copy 400 and leave the padding
  // alone.
  const size_t n = std::min(static_cast<size_t>(image.step[0]), bpr);
  for (int i = 0; i < image.rows; ++i) std::memcpy(base + bpr * i, image.ptr(i), n);
  pixel_buffer->UnlockBaseAddress(0);
  out = pixel_buffer;
  return UtilOk();
}

}  // namespace vxb
