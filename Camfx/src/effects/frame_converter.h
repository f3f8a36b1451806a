#pragma once

// Moves camera frames between pixel layouts for the effect engine: brings
// each NV12 camera frame to the working size, refreshes the working frames
// the strategies read, and converts NV12 into the BGRA destination.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "corevideo/corevideo.h"

struct AVFrame;

using CVPixelBufferRef = ::corevideo::PixelBuffer*;

// A non-owning view of the planes of a locked pixel buffer.
struct VideoFrame {
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t linesize[4] = {0, 0, 0, 0};
  uint64_t width = 0;
  uint64_t height = 0;
  int32_t plane_count = 0;
};

struct ScaleResult {
  bool scaled = false;
  CVPixelBufferRef buffer = nullptr;  // owned by the converter
  uint64_t width = 0;
  uint64_t height = 0;
};

class FrameConverter {
 public:
  struct ScratchRefs {
    std::shared_ptr<AVFrame>& blur_frame;
    std::shared_ptr<AVFrame>& whiteboard_frame;
  };

  explicit FrameConverter(ScratchRefs refs);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // Brings `src` to the size of `dst` (dst is only measured) and refreshes
  // the working frame the mode needs. `mode` is a ControlType value.
  ScaleResult Scale(CVPixelBufferRef src, CVPixelBufferRef dst, int mode,
                    unsigned long long frame_number);

  void ExtractBlurScratch(const VideoFrame& frame, size_t width, size_t height);
  void ExtractWhiteboardScratch(const VideoFrame& frame, size_t width, size_t height);

  // NV12 `src` into BGRA `dst`, scaled to the size of `dst` when it differs.
  static void ConvertNV12ToBGRA(CVPixelBufferRef src, CVPixelBufferRef dst);

  // A frame of that size and FFmpeg pixel format (23 NV12, 3 BGR24) that no
  // other caller holds; it returns to the process-wide pool when dropped.
  static std::shared_ptr<AVFrame> GetFrameFromCache(size_t width, size_t height, int format,
                                                    int align);

  // The reduced size the segmentation strategies work at, by frame shape.
  static void BlurScratchSize(size_t width, size_t height, size_t& out_width,
                              size_t& out_height);

  // Fills `frame` from a buffer whose base address the caller has locked.
  static void ReadPlanes(CVPixelBufferRef buffer, VideoFrame& frame);

 private:
  std::shared_ptr<AVFrame>& blur_frame_;
  std::shared_ptr<AVFrame>& whiteboard_frame_;
  CVPixelBufferRef scaled_buffer_ = nullptr;
};
