/*
 * Renders with a delay of one frame: a run draws the frame queued by the run before, using the map
 * queued beside it, then queues its own frame and new map. The context makes the maps from the
 * working copies, and SendToBlur hands each over once processing is done. Pixel-buffer runs queue
 * in source_buffers_ and matrix runs in frames_, but both share maps_, so a stream must keep to
 * one form until InitBlur empties the queues. Open supplies the context and InitBlur the GPU blur;
 * pixel-buffer runs are refused until both are there.
 */
#include "bokeh_wrapper/bokeh_wrapper.h"

#include <tbb/parallel_invoke.h>

#include <exception>
#include <string>
#include <utility>

#include "application/bokeh/blur_config.h"
#include "application/bokeh/bokeh_context.h"
#include "bokeh_blur/bokeh_blur_metal.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"

namespace vxb {
namespace bokeh_blur {

namespace {

// The level the capture paths hand the context. Below 1 the context would
// not segment at all and every capture would reuse a stale map (or none);
// 2 is the level of the engine's own background replacement.
constexpr int kBlurWrapperCaptureLevel = 2;

// Both run forms take an empty frame as the request to drain the queue. A matrix with a size but
// no pixels, such as 0 x 640, counts as empty too.
bool BlurWrapperFrameEmpty(const cv::Mat& frame) {
  return frame.data == nullptr || frame.dims == 0 || frame.total() == 0;
}

bool BlurWrapperIsNV12(uint32_t format) {
  return format == corevideo::fmt::k420BiPlanarVideo || format == corevideo::fmt::k420BiPlanarFull;
}

// The first frame after a reset goes out unblurred: a plain copy when both
// buffers share their layout, else an NV12 to 32-bit RGB conversion.
vxc::aError CopyCvPixelBufWithYUV420ToRGBAConversion(vxc::CVPixelBufferRef src, vxc::CVPixelBufferRef dst) {
  if (src->PixelFormatType() == dst->PixelFormatType() && src->Width() == dst->Width() &&
      src->Height() == dst->Height()) {
    vxc::CVPixelBufferPack pack(src);
    return pack.CopyTo(dst);
  }
  const uint32_t dst_format = dst->PixelFormatType();
  // The format is tested before the size, so two NV12 buffers of different sizes end here with the
  // format message.
  if (!BlurWrapperIsNV12(src->PixelFormatType()) ||
      (dst_format != corevideo::fmt::k32BGRA && dst_format != corevideo::fmt::k32RGBA)) {
    return vxc::aError(vxc::kInvalidParam,
                       "CopyCvPixelBuf: src must be NV12 (420YpCbCr8BiPlanarFull/VideoRange), dst must be 32RGBA or "
                       "32BGRA",
                       "vxc");
  }
  if (src->Width() != dst->Width() || src->Height() != dst->Height()) {
    return vxc::aError(vxc::kInvalidParam, "src/dst CVPixelBuffer size mismatch for YUV->RGBA", "vxc");
  }
  vxc::CVPixelBufferPack src_pack(src);
  // One single-channel matrix holds the luma rows with the interleaved chroma rows below: 1280 x
  // 720 needs 720 + 360 = 1080 rows of 1280 bytes.
  cv::Mat nv12(static_cast<int>(src->Height() + src->HeightOfPlane(1)), static_cast<int>(src->Width()), CV_8UC1);
  vxc::aError err = src_pack.DownloadNV12(nv12);
  if (err.code_ != vxc::kOk) return err;
  // Video-range samples read as full range would lift the blacks and dim the
  // whites of this one frame against the blurred ones that follow it.
  const vxc::eColorRange range =
      src->PixelFormatType() == corevideo::fmt::k420BiPlanarFull ? vxc::FULL_RANGE : vxc::VIDEO_RANGE;
  cv::Mat rgba;
  // The channel order follows the destination, so for a BGRA buffer `rgba` holds BGRA and Upload
  // gets bytes already in the right order.
  err = vxc::ConvertImageFormat(nv12, vxc::NV12, dst_format == corevideo::fmt::k32BGRA ? vxc::BGRA32 : vxc::RGBA32,
                                rgba, false, range, vxc::BT601);
  if (err.code_ != vxc::kOk) return err;
  vxc::CVPixelBufferPack dst_pack(dst);
  return dst_pack.Upload(rgba);
}

}  // namespace

BokehWrapper::BokehWrapper() = default;

BokehWrapper::~BokehWrapper() {
  // The queue holds raw pointers, so the retain taken in RunPixelBuffers has to be given back by
  // hand.
  for (vxc::CVPixelBufferRef buffer : source_buffers_) buffer->Release();
  source_buffers_.clear();
}

// Entries are paired by position, so the queues are emptied together. A map left behind would make
// the next run take the pipeline for primed and read the front of an empty queue.
void BokehWrapper::ClearQueues() {
  frames_.clear();
  maps_.clear();
  for (vxc::CVPixelBufferRef buffer : source_buffers_) buffer->Release();
  source_buffers_.clear();
}

// Needs a queued buffer and map. Call it only after the render has finished, because this release
// may drop the last reference to the buffer.
void BokehWrapper::PopQueuedBuffer() {
  source_buffers_.front()->Release();
  source_buffers_.pop_front();
  maps_.pop_front();
}

vxc::aError BokehWrapper::InitBlur(int width, int height, bool spot, int mode) {
  vxc::aError result;
  // Zeroed before anything can fail, so after any early return RunPixelBuffers sees width 0 and
  // refuses.
  init_width_ = 0;
  init_height_ = 0;
  ClearQueues();
  if (width <= 0 || height <= 0) {
    // A frame without pixels gives the blur nothing to size its textures by;
    // without a blur every run refuses until a usable size comes.
    blur_.reset();
    result = vxc::aError(vxc::kInvalidParam, "frame size must be positive", "vxc");
    LLOGE << "InitBlur refused " << width << " x " << height << ": vxc: " << result;
    return result;
  }
  try {
    blur_ = std::make_shared<vxc::BokehBlurMetal>();
  } catch (const std::exception&) {
    blur_.reset();
  }
  if (!blur_) {
    LLOGE << "create blur handle failed, no supported backend available";
    result.code_ = vxc::kException;
    return result;
  }
  result = blur_->Init(width, height, spot, mode);
  // A failed Init leaves blur_ set, so the recorded size, not the pointer, tells the pixel-buffer
  // path that the blur is ready.
  if (result.code_ == vxc::kOk) {
    init_width_ = width;
    init_height_ = height;
  }
  return result;
}

int BokehWrapper::Open(vxa::bokeh::BlurConfig& config, std::shared_ptr<vxa::Segmentor> segmentor,
                       std::shared_ptr<vxa::DepthEstimator> depth_estimator) {
  // The queues and the blur stay as they are, so a frame already queued is still rendered with its
  // old map unless InitBlur comes in between.
  context_ = std::make_shared<vxa::bokeh::BokehContext>(config);
  return context_->Open(std::move(segmentor), std::move(depth_estimator));
}

// Reads the queue fronts without popping them, which lets it run beside the context call; the
// caller pops once both are done. Both queues must be non-empty, and `level` matters to the blur
// pass only.
vxc::aError BokehWrapper::RenderQueued(GpuPass pass, vxc::CVPixelBufferRef dst, int level) {
  cv::Mat& map = maps_.front();
  if (pass == GpuPass::kBlur) return blur_->BlurYUV(source_buffers_.front(), map, level, dst);
  return blur_->BackGroundCap(source_buffers_.front(), map, dst);
}

int BokehWrapper::RunPixelBuffers(const char* operation, GpuPass pass, const cv::Mat& frame,
                                  vxc::CVPixelBufferRef src, vxc::CVPixelBufferRef dst, int level) {
  if (!context_ || !blur_ || init_width_ == 0) {
    LLOGE << operation << " refused: the wrapper has no " << (context_ ? "initialised GPU blur" : "opened context");
    return kPassThroughFailed;
  }
  if (src == nullptr || dst == nullptr) {
    LLOGE << operation << " refused: " << (src == nullptr ? "no source" : "no destination") << " pixel buffer";
    return kPassThroughFailed;
  }
  // Buffers of another size than the blur was made for would fail on the
  // GPU one call later, after being queued; they are turned away at once.
  const auto width = static_cast<size_t>(init_width_);
  const auto height = static_cast<size_t>(init_height_);
  if (src->Width() != width || src->Height() != height || dst->Width() != width || dst->Height() != height) {
    const vxc::aError mismatch(vxc::kInvalidParam, "src/dst CVPixelBuffer size mismatch for YUV->RGBA", "vxc");
    LLOGE << operation << " vxc: " << mismatch;
    return kPassThroughFailed;
  }

  const bool frame_empty = BlurWrapperFrameEmpty(frame);
  const int process_level = pass == GpuPass::kBlur ? level : kBlurWrapperCaptureLevel;
  vxa::bokeh::BokehContextResult processed;
  vxc::aError gpu;
  // Draining renders the last queued frame and queues nothing. Frames A, B, C and then an empty
  // one give A unblurred, A, B and C. The entry is popped even when the GPU fails, so it is not
  // tried again.
  if (frame_empty && !maps_.empty()) {
    gpu = RenderQueued(pass, dst, level);
    PopQueuedBuffer();
    if (gpu.code_ != vxc::kOk) {
      LLOGE << operation << " vxc: " << gpu;
      return kPassThroughFailed;
    }
    return 0;
  }
  if (!maps_.empty()) {
    // The context and the GPU touch different objects: the current frame and
    // the renderer's next map, the queued buffer and its map.
    tbb::parallel_invoke([&] { context_->BokehContextProcess(frame, process_level, processed); },
                         [&] { gpu = RenderQueued(pass, dst, level); });
    // parallel_invoke returns only when both tasks have ended, so the GPU no longer uses the
    // buffer. Its result is checked further down, after the current frame is queued.
    PopQueuedBuffer();
  } else {
    context_->BokehContextProcess(frame, process_level, processed);
    // A failed copy returns before anything is queued, so the next run is treated as a first frame
    // again.
    const vxc::aError copied = CopyCvPixelBufWithYUV420ToRGBAConversion(src, dst);
    if (copied.code_ != vxc::kOk) {
      LLOGE << operation << " vxc: " << copied;
      return kPassThroughFailed;
    }
    gpu.code_ = vxc::kOk;
  }

  // The queue keeps the buffer itself, not a copy of its pixels, so the caller must leave them
  // unchanged until the next run has rendered them.
  source_buffers_.push_back(src->Retain());
  cv::Mat kept_frame, map;
  // Must come after the processing above to fetch this frame's map. kept_frame is dropped because
  // the GPU renders from the source buffer.
  context_->SendToBlur(kept_frame, map);
  maps_.push_back(map);
  // The queued frame still goes on; only this output is missing.
  if (gpu.code_ != vxc::kOk) {
    LLOGE << operation << " vxc: " << gpu;
    return kPassThroughFailed;
  }
  return 0;
}

int BokehWrapper::RunBLur(cv::Mat frame, vxc::CVPixelBufferRef src, vxc::CVPixelBufferRef dst, int level) {
  return RunPixelBuffers("RunBLur", GpuPass::kBlur, frame, src, dst, level);
}

int BokehWrapper::RunBackGroundCap(cv::Mat frame, vxc::CVPixelBufferRef src, vxc::CVPixelBufferRef dst) {
  // The 0 is unused: captures process at kBlurWrapperCaptureLevel and the GPU capture takes no
  // level.
  return RunPixelBuffers("RunBackGroundCap", GpuPass::kBackGroundCap, frame, src, dst, 0);
}

// The same delay for matrices, with frames_ in place of source_buffers_. The queued matrix is
// rendered in place and handed out as `output`; with use_gpu_ off, the context does the rendering
// as well.
int BokehWrapper::RunMatrices(GpuPass pass, cv::Mat& frame, cv::Mat& output, int level) {
  if (!context_ || (use_gpu_ && !blur_)) {
    LLOGE << "matrix run refused: the wrapper has no " << (context_ ? "GPU blur" : "opened context");
    return kPassThroughFailed;
  }
  const int process_level = pass == GpuPass::kBlur ? level : kBlurWrapperCaptureLevel;
  vxa::bokeh::BokehContextResult processed;
  auto gpu_pass = [&](cv::Mat& queued, cv::Mat& map) {
    if (pass == GpuPass::kBlur) return blur_->BlurYUV(queued, map, level);
    return blur_->BackGroundCap(queued, map);
  };
  if (BlurWrapperFrameEmpty(frame) && !maps_.empty()) {
    gpu_pass(frames_.front(), maps_.front());
    // Matrix assignment shares the pixels, so they outlive the pop below.
    output = frames_.front();
    frames_.pop_front();
    maps_.pop_front();
    return 0;
  }
  if (!maps_.empty()) {
    cv::Mat& queued = frames_.front();
    cv::Mat& map = maps_.front();
    if (use_gpu_) {
      tbb::parallel_invoke([&] { context_->BokehContextProcess(frame, process_level, processed); },
                           [&] { gpu_pass(queued, map); });
    } else {
      // Here the context both renders and segments, so the two steps run one after the other
      // instead of in parallel.
      if (pass == GpuPass::kBlur) {
        int cpu_level = level;
        context_->BlurImage(queued, map, cpu_level);
      } else {
        context_->BackGroundCap(queued, background_, map);
      }
      context_->BokehContextProcess(frame, process_level, processed);
    }
    output = queued;
    frames_.pop_front();
    maps_.pop_front();
  } else {
    context_->BokehContextProcess(frame, process_level, processed);
    // `output` shares its pixels with the caller's frame here, so writing to one changes the
    // other.
    output = frame;
  }
  cv::Mat kept_frame, map;
  context_->SendToBlur(kept_frame, map);
  // Unlike the pixel-buffer path, this one queues the frame the context hands back, always
  // together with its map, so both queues keep the same length.
  frames_.push_back(kept_frame);
  maps_.push_back(map);
  return 0;
}

int BokehWrapper::RunBlur(cv::Mat& frame, cv::Mat& output, int level) {
  return RunMatrices(GpuPass::kBlur, frame, output, level);
}

int BokehWrapper::RunBackGroundCap(cv::Mat& frame, cv::Mat& output) {
  return RunMatrices(GpuPass::kBackGroundCap, frame, output, kBlurWrapperCaptureLevel);
}

vxc::aError BokehWrapper::UpdateBackGround(cv::Mat& background) {
  // background_ serves only the CPU replacement in RunMatrices. It is a public member, so the
  // address test skips assigning it to itself.
  if (!use_gpu_ && &background_ != &background) background_ = background;
  if (!blur_) {
    vxc::aError err(vxc::kUninited, "UpdateBackGround before InitBlur", "vxc");
    LLOGE << "vxc: " << err;
    return err;
  }
  // The background goes to the blur held now. InitBlur replaces that object and does not pass the
  // background on, so set it again afterwards.
  return blur_->UpdateBackGround(background);
}

}  // namespace bokeh_blur
}  // namespace vxb
