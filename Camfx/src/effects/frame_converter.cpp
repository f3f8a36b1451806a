/*
 * Scales NV12 pixel buffers, fills BGR24 working frames and writes BGRA output with libyuv, on
 * memory that is reused between frames. Scale compares the source with the destination's size,
 * resizes into a kept buffer when they differ, and hands the planes to one of the extract methods,
 * which swap a pooled frame into the references given at construction. ConvertNV12ToBGRA uses none
 * of that state and writes straight into its destination. In both, plane pointers are good only
 * while the buffer's lock is held.
 */
#include "effects/frame_converter.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>

#include <opencv2/core/utility.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include "llog/llog_message.h"

namespace {

// Guards the pool, including the step from finding a free frame to taking a reference: without it
// two threads could both see a use count of 1 and share one frame.
std::mutex frameCacheMutex_;
// Oldest first; entries stay for the process's lifetime and are reused.
std::list<std::shared_ptr<AVFrame>>* FrameCache() {
  // Never deleted, so no destructor at process exit can free frames that are still in use.
  static auto* cache = new std::list<std::shared_ptr<AVFrame>>();
  return cache;
}

// Size and format must be set before av_frame_get_buffer, which lays out the planes from them. An
// align of 0 lets FFmpeg choose the alignment. Null means that either allocation failed.
std::shared_ptr<AVFrame> FcNewFrame(size_t width, size_t height, int format, int align) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->width = static_cast<int>(width);
  frame->height = static_cast<int>(height);
  frame->format = format;
  if (av_frame_get_buffer(frame, align) < 0) {
    LLOGE << "allocating a " << width << "x" << height << " frame of format " << format
          << " failed";
    av_frame_free(&frame);
    return nullptr;
  }
  return std::shared_ptr<AVFrame>(frame, [](AVFrame* f) { av_frame_free(&f); });
}

// Keeps the base address locked for a scope, so each return path unlocks it. A null buffer makes
// both ends do nothing; a copy would unlock twice, hence no copying.
class FcLock {
 public:
  explicit FcLock(CVPixelBufferRef buffer) : buffer_(buffer) {
    if (buffer_) buffer_->LockBaseAddress(0);
  }
  ~FcLock() {
    if (buffer_) buffer_->UnlockBaseAddress(0);
  }
  FcLock(const FcLock&) = delete;
  FcLock& operator=(const FcLock&) = delete;

 private:
  CVPixelBufferRef buffer_;
};

double FcElapsedMs(std::chrono::steady_clock::time_point start) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  return static_cast<double>(us) / 1000.0;
}

}  // namespace

// Binds references: an extract method that assigns a new frame changes the caller's own pointer,
// which must outlive the converter.
FrameConverter::FrameConverter(ScratchRefs refs)
    : blur_frame_(refs.blur_frame), whiteboard_frame_(refs.whiteboard_frame) {}

FrameConverter::~FrameConverter() {
  if (scaled_buffer_) scaled_buffer_->Release();
}

void FrameConverter::ReadPlanes(CVPixelBufferRef buffer, VideoFrame& frame) {
  frame = VideoFrame{};
  if (!buffer) return;
  frame.width = buffer->Width();
  frame.height = buffer->Height();
  const size_t planes = buffer->PlaneCount();
  // A planar buffer such as NV12 lists its planes, luma at 0 and interleaved chroma at 1. A packed
  // one such as BGRA reports none and is read through the address and stride of the whole buffer.
  if (planes > 0) {
    frame.plane_count = static_cast<int32_t>(planes);
    for (size_t i = 0; i < planes && i < 4; ++i) {
      frame.data[i] = static_cast<uint8_t*>(buffer->BaseAddressOfPlane(i));
      frame.linesize[i] = static_cast<int32_t>(buffer->BytesPerRowOfPlane(i));
    }
  } else {
    frame.data[0] = static_cast<uint8_t*>(buffer->BaseAddress());
    frame.linesize[0] = static_cast<int32_t>(buffer->BytesPerRow());
  }
}

std::shared_ptr<AVFrame> FrameConverter::GetFrameFromCache(size_t width, size_t height,
                                                           int format, int align) {
  std::lock_guard<std::mutex> lock(frameCacheMutex_);
  auto* cache = FrameCache();
  for (const auto& frame : *cache) {
    // A use count of 1 means that only the list holds the frame. Its pixels are whatever the last
    // user left, so the caller must overwrite them.
    if (frame.use_count() == 1 && static_cast<size_t>(frame->width) == width &&
        static_cast<size_t>(frame->height) == height && frame->format == format) {
      return frame;
    }
  }
  auto frame = FcNewFrame(width, height, format, align);
  if (frame) cache->push_back(frame);
  return frame;
}

void FrameConverter::BlurScratchSize(size_t w, size_t h, size_t& out_w, size_t& out_h) {
  // Cross-multiplying compares shapes without division: 1280x720 gives 9 * 1280 = 16 * 720 =
  // 11520, hence 640x360. The sizes listed one by one miss the exact test: 1920x1088 gives 17280
  // against 17408. A shape that matches nothing, such as a square, is stretched to 640x360.
  if (9 * w == 16 * h || (w == 1920 && h == 1088)) {
    out_w = 640, out_h = 360;
  } else if (16 * w == 9 * h || (w == 736 && h == 1280) || (w == 2176 && h == 3840) ||
             (w == 1088 && h == 1920)) {
    out_w = 360, out_h = 640;
  } else if (3 * w == 4 * h) {
    out_w = 480, out_h = 360;
  } else if (4 * w == 3 * h) {
    out_w = 360, out_h = 480;
  } else {
    out_w = 640, out_h = 360;
  }
}

void FrameConverter::ExtractBlurScratch(const VideoFrame& frame, size_t width, size_t height) {
  size_t rw = 0, rh = 0;
  BlurScratchSize(width, height, rw, rh);
  auto nv12 = GetFrameFromCache(rw, rh, AV_PIX_FMT_NV12, 0);
  auto bgr = GetFrameFromCache(rw, rh, AV_PIX_FMT_BGR24, 0);
  // Tested before the member changes, so a failed allocation leaves the previous working frame in
  // place.
  if (!nv12 || !bgr) return;
  // The frame replaced here becomes free for reuse once its last reader drops it; until then its
  // use count keeps the pool from handing it out.
  blur_frame_ = bgr;
  libyuv::NV12Scale(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1],
                    static_cast<int>(width), static_cast<int>(height), nv12->data[0],
                    nv12->linesize[0], nv12->data[1], nv12->linesize[1], static_cast<int>(rw),
                    static_cast<int>(rh), libyuv::kFilterBilinear);
  // libyuv's RGB24 is blue, green, red in memory: BGR24 as FFmpeg names it.
  libyuv::NV12ToRGB24(nv12->data[0], nv12->linesize[0], nv12->data[1], nv12->linesize[1],
                      bgr->data[0], bgr->linesize[0], static_cast<int>(rw),
                      static_cast<int>(rh));
}

void FrameConverter::ExtractWhiteboardScratch(const VideoFrame& frame, size_t width,
                                              size_t height) {
  auto bgr = GetFrameFromCache(width, height, AV_PIX_FMT_BGR24, 0);
  if (!bgr) return;
  whiteboard_frame_ = bgr;
  libyuv::NV12ToRGB24(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1],
                      bgr->data[0], bgr->linesize[0], static_cast<int>(width),
                      static_cast<int>(height));
}

// With equal sizes nothing is scaled: scaled stays false, buffer stays null and the caller goes on
// with src. Otherwise the result points at scaled_buffer_, which a later scaling call overwrites
// or releases.
ScaleResult FrameConverter::Scale(CVPixelBufferRef src, CVPixelBufferRef dst, int mode,
                                  unsigned long long frame_number) {
  const auto start = std::chrono::steady_clock::now();
  ScaleResult result;
  result.width = dst->Width();
  result.height = dst->Height();
  const bool blur_scratch = mode == 3 || mode == 4 || mode == 5;
  const bool board_scratch = mode == 6;
  {
    FcLock src_lock(src);
    VideoFrame in;
    ReadPlanes(src, in);
    if (in.width == result.width && in.height == result.height) {
      if (blur_scratch) ExtractBlurScratch(in, in.width, in.height);
      if (board_scratch) ExtractWhiteboardScratch(in, in.width, in.height);
    } else {
      // The buffer is replaced only when the target size changes, so a steady stream allocates
      // once.
      if (scaled_buffer_ && (scaled_buffer_->Width() != result.width ||
                             scaled_buffer_->Height() != result.height)) {
        scaled_buffer_->Release();
        scaled_buffer_ = nullptr;
      }
      if (!scaled_buffer_) {
        corevideo::PixelBufferAttributes attributes;
        attributes.metal_compatible = true;
        attributes.opengl_compatible = true;
        const auto status =
            corevideo::PixelBuffer::Create(result.width, result.height,
                                           corevideo::fmt::k420BiPlanarVideo, &attributes,
                                           &scaled_buffer_);
        if (status != corevideo::kReturnSuccess) {
          scaled_buffer_ = nullptr;
          LLOGE << "vxc: CVPixelBufferCreate error:" << status;
          return result;
        }
      }
      FcLock scaled_lock(scaled_buffer_);
      VideoFrame out;
      ReadPlanes(scaled_buffer_, out);
      libyuv::NV12Scale(in.data[0], in.linesize[0], in.data[1], in.linesize[1],
                        static_cast<int>(in.width), static_cast<int>(in.height), out.data[0],
                        out.linesize[0], out.data[1], out.linesize[1],
                        static_cast<int>(out.width), static_cast<int>(out.height),
                        libyuv::kFilterBilinear);
      // Reads the scaled planes, so it has to run before scaled_lock ends.
      if (blur_scratch) ExtractBlurScratch(out, out.width, out.height);
      if (board_scratch) ExtractWhiteboardScratch(out, out.width, out.height);
      result.scaled = true;
      result.buffer = scaled_buffer_;
    }
  }
  if (frame_number % 300 == 0) LLOGI << "ConvertNV12Scale cost: " << FcElapsedMs(start);
  return result;
}

void FrameConverter::ConvertNV12ToBGRA(CVPixelBufferRef src, CVPixelBufferRef dst) {
  if (!src || !dst) return;
  FcLock src_lock(src);
  FcLock dst_lock(dst);
  VideoFrame in, out;
  ReadPlanes(src, in);
  ReadPlanes(dst, out);
  if (in.width == out.width && in.height == out.height) {
    // In bands of an even number of rows, each starting on a chroma row,
    // spread over the cores: the same bytes as one call over the frame.
    const int height = static_cast<int>(out.height);
    // One band below 32 rows, rising to eight from 128 rows on.
    const int bands = std::max(1, std::min(8, height / 16));
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
      for (int band = range.start; band < range.end; ++band) {
        // Rounds down to an even row, because one chroma row serves two luma rows. With 1080 rows
        // in 8 bands, band 1 starts at 135 / 2 * 2 = 134, chroma row 67, and ends at 270, where
        // band 2 starts. The last band ends at the height itself, which may be odd.
        const int y0 = band * height / bands / 2 * 2;
        const int y1 = band + 1 == bands ? height : (band + 1) * height / bands / 2 * 2;
        libyuv::NV12ToARGB(in.data[0] + static_cast<ptrdiff_t>(y0) * in.linesize[0], in.linesize[0],
                           in.data[1] + static_cast<ptrdiff_t>(y0 / 2) * in.linesize[1], in.linesize[1],
                           out.data[0] + static_cast<ptrdiff_t>(y0) * out.linesize[0], out.linesize[0],
                           static_cast<int>(out.width), y1 - y0);
      }
    });
    return;
  }
  // Scaling happens in NV12, so the colour conversion runs once, at the destination's size.
  auto nv12 = GetFrameFromCache(out.width, out.height, AV_PIX_FMT_NV12, 0);
  if (!nv12) return;
  // A 640x480 destination gets point sampling, which picks single source pixels; other sizes blend
  // neighbours.
  const auto filter = (out.width == 640 && out.height == 480) ? libyuv::kFilterNone
                                                               : libyuv::kFilterBilinear;
  libyuv::NV12Scale(in.data[0], in.linesize[0], in.data[1], in.linesize[1],
                    static_cast<int>(in.width), static_cast<int>(in.height), nv12->data[0],
                    nv12->linesize[0], nv12->data[1], nv12->linesize[1],
                    static_cast<int>(out.width), static_cast<int>(out.height), filter);
  libyuv::NV12ToARGB(nv12->data[0], nv12->linesize[0], nv12->data[1], nv12->linesize[1],
                     out.data[0], out.linesize[0], static_cast<int>(out.width),
                     static_cast<int>(out.height));
}
