#pragma once

// Conversions between decoded FFmpeg frames and OpenCV images, the
// centre-crop rule that fits a background to the camera frame, and a small
// pool of FFmpeg scaler contexts.

#include <list>
#include <memory>

#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFrame;
struct SwsContext;

namespace FrameUtil {

// A frame without buffers, freed with av_frame_free when the last owner goes.
std::shared_ptr<AVFrame> NewAVFrame();
// A frame of that size and format with buffers at that alignment (0: FFmpeg's
// choice).
std::shared_ptr<AVFrame> NewAVFrame(int width, int height, AVPixelFormat format, int align);
// Hardware formats get a frame without buffers; others NewAVFrame(..., 32).
// The frame carries the format, colour range and colour space.
std::shared_ptr<AVFrame> CreateAVFrame(int width, int height, AVPixelFormat format, AVColorRange range,
                                       AVColorSpace space);
// A new frame on the same buffers, or empty.
std::shared_ptr<AVFrame> CloneAVFrame(const std::shared_ptr<AVFrame>& frame);

// An 8-bit BGR image of the frame, converted with the matrix and range the
// frame is tagged with. Formats without a direct converter go through the
// FFmpeg scaler. Empty for a null frame or one that cannot be converted.
std::shared_ptr<cv::Mat> AVFrameToCVMat(const AVFrame* frame);
// A frame of the image's size in `format`; three-channel images are BGR,
// four-channel ones RGBA. Empty for hardware formats; left unfilled for
// formats and colour spaces without a converter.
std::shared_ptr<AVFrame> CVMatToAVFrame(const cv::Mat& image, AVPixelFormat format, AVColorRange range,
                                        AVColorSpace space);

// Fits `image` (of size `source`) to `target`: the centred window of the
// target's aspect ratio, scaled to the target when `resize` is set or when
// only scaling was needed.
cv::Mat cropFrame(cv::Mat image, cv::Size target, cv::Size source, bool resize);

class Scaler {
 public:
  Scaler(int width, int height, AVPixelFormat format, int flags);
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  bool Init(const std::shared_ptr<AVFrame>& source);
  // range 2 full, else limited; space 1 BT.709, else BT.601.
  bool SetColorAttr(int range, int space);
  // The number of output rows, or a negative error (destination emptied).
  int ScaleFrame(const std::shared_ptr<AVFrame>& source, std::shared_ptr<AVFrame>& destination);

  int width() const { return width_; }
  int height() const { return height_; }
  AVPixelFormat format() const { return format_; }

 private:
  int width_;
  int height_;
  int flags_;
  AVPixelFormat format_;
  SwsContext* context_ = nullptr;
};

// Scalers by source and destination shape, evicted in creation order. No
// lock: its users serialise their calls.
class ScalerPool {
 public:
  struct ScalerWrapper {
    std::shared_ptr<Scaler> scaler;
    int src_format;
    int src_width;
    int src_height;
  };

  explicit ScalerPool(int max);
  static std::shared_ptr<ScalerPool> Shared();

  std::shared_ptr<Scaler> getScaler(const std::shared_ptr<AVFrame>& source,
                                    const std::shared_ptr<AVFrame>& destination);
  std::shared_ptr<Scaler> findScalerBySrcFrame(const std::shared_ptr<AVFrame>& source,
                                               const std::shared_ptr<AVFrame>& destination);
  void removeLeastUsedScaler();
  size_t size() const { return scalers_.size(); }

 private:
  int max_;
  std::list<ScalerWrapper> scalers_;
};

}  // namespace FrameUtil
