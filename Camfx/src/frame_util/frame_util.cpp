#include "frame_util/frame_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "libyuv/convert.h"
#include "libyuv/convert_argb.h"
#include "libyuv/convert_from.h"
#include "libyuv/convert_from_argb.h"
#include "llog/llog_message.h"

namespace FrameUtil {
namespace {

void FuFreeFrame(AVFrame* frame) { av_frame_free(&frame); }

bool FuIsHardwareFormat(AVPixelFormat format) {
  return format == AV_PIX_FMT_CUDA || format == AV_PIX_FMT_VIDEOTOOLBOX;
}

// Thin wrappers over libyuv's matrix converters for the sets libyuv has no
// named function for.
int F420ToRGB24_(const uint8_t* y, int sy, const uint8_t* u, int su, const uint8_t* v, int sv, uint8_t* dst,
                 int sd, int w, int h) {
  return libyuv::I420ToRGB24Matrix(y, sy, u, su, v, sv, dst, sd, &libyuv::kYuvF709Constants, w, h);
}
int FNV12ToRGB24_(const uint8_t* y, int sy, const uint8_t* uv, int suv, uint8_t* dst, int sd, int w, int h) {
  return libyuv::NV12ToRGB24Matrix(y, sy, uv, suv, dst, sd, &libyuv::kYuvF709Constants, w, h);
}
int HNV12ToRGB24_(const uint8_t* y, int sy, const uint8_t* uv, int suv, uint8_t* dst, int sd, int w, int h) {
  return libyuv::NV12ToRGB24Matrix(y, sy, uv, suv, dst, sd, &libyuv::kYuvH709Constants, w, h);
}
int JNV12ToRGB24_(const uint8_t* y, int sy, const uint8_t* uv, int suv, uint8_t* dst, int sd, int w, int h) {
  return libyuv::NV12ToRGB24Matrix(y, sy, uv, suv, dst, sd, &libyuv::kYuvJPEGConstants, w, h);
}

// BT.709 BGRA to planar 4:2:0 (this libyuv has no such converter); chroma is
// the mean of each 2 x 2 block.
void FuBgraTo709I420(const uint8_t* src, int src_stride, uint8_t* y, int sy, uint8_t* u, int su, uint8_t* v, int sv,
                     int w, int h, bool full) {
  const double kr = 0.2126, kb = 0.0722, kg = 1.0 - kr - kb;
  const double ys = full ? 255.0 / 255.0 : 219.0 / 255.0, yo = full ? 0.0 : 16.0;
  const double cs = full ? 255.0 / 255.0 : 224.0 / 255.0;
  auto clamp8 = [](double x) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(x)))); };
  for (int r = 0; r < h; ++r) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(r) * src_stride;
    for (int c = 0; c < w; ++c) {
      const double l = kr * p[4 * c + 2] + kg * p[4 * c + 1] + kb * p[4 * c];
      y[static_cast<ptrdiff_t>(r) * sy + c] = clamp8(yo + ys * l);
    }
  }
  for (int r = 0; r < (h + 1) / 2; ++r) {
    for (int c = 0; c < (w + 1) / 2; ++c) {
      double pb = 0, pr = 0;
      int n = 0;
      for (int dr = 0; dr < 2; ++dr) {
        for (int dc = 0; dc < 2; ++dc) {
          const int rr = std::min(h - 1, 2 * r + dr), cc = std::min(w - 1, 2 * c + dc);
          const uint8_t* p = src + static_cast<ptrdiff_t>(rr) * src_stride + 4 * cc;
          const double l = kr * p[2] + kg * p[1] + kb * p[0];
          pb += (p[0] - l) / (2.0 * (1.0 - kb));
          pr += (p[2] - l) / (2.0 * (1.0 - kr));
          ++n;
        }
      }
      u[static_cast<ptrdiff_t>(r) * su + c] = clamp8(128.0 + cs * pb / n);
      v[static_cast<ptrdiff_t>(r) * sv + c] = clamp8(128.0 + cs * pr / n);
    }
  }
}

// Converts a planar 4:2:0 frame by its colour space and range.
void FuConvertI420(const AVFrame* f, AVPixelFormat format, cv::Mat& bgr) {
  const int w = f->width, h = f->height;
  const bool full = f->color_range == AVCOL_RANGE_JPEG;
  const uint8_t *y = f->data[0], *u = f->data[1], *v = f->data[2];
  const int sy = f->linesize[0], su = f->linesize[1], sv = f->linesize[2];
  uint8_t* d = bgr.data;
  const int sd = static_cast<int>(bgr.step);
  if (format == AV_PIX_FMT_YUVJ420P) {
    if (f->colorspace == AVCOL_SPC_BT709) {
      F420ToRGB24_(y, sy, u, su, v, sv, d, sd, w, h);
    } else {
      libyuv::J420ToRGB24(y, sy, u, su, v, sv, d, sd, w, h);
    }
    return;
  }
  if (f->colorspace == AVCOL_SPC_SMPTE170M) {
    if (full) {
      libyuv::J420ToRGB24(y, sy, u, su, v, sv, d, sd, w, h);
    } else {
      libyuv::I420ToRGB24(y, sy, u, su, v, sv, d, sd, w, h);
    }
  } else if (f->colorspace == AVCOL_SPC_BT709) {
    if (full) {
      F420ToRGB24_(y, sy, u, su, v, sv, d, sd, w, h);
    } else {
      libyuv::H420ToRGB24(y, sy, u, su, v, sv, d, sd, w, h);
    }
  } else {
    libyuv::I420ToRGB24(y, sy, u, su, v, sv, d, sd, w, h);
  }
}

bool FuConvertWithScaler(const AVFrame* f, cv::Mat& bgr) {
  SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                   AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (sws == nullptr) return false;
  uint8_t* dst[4] = {bgr.data, nullptr, nullptr, nullptr};
  int dst_stride[4] = {static_cast<int>(bgr.step), 0, 0, 0};
  const int rows = sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dst_stride);
  sws_freeContext(sws);
  return rows == f->height;
}

// Fills a planar 4:2:0 frame from a BGR image; false when the colour space
// has no converter.
bool FuFillI420(const cv::Mat& bgr, AVFrame* f, AVColorRange range, AVColorSpace space) {
  const int w = bgr.cols, h = bgr.rows;
  const bool full = range == AVCOL_RANGE_JPEG;
  if (space == AVCOL_SPC_SMPTE170M) {
    if (full) {
      libyuv::RGB24ToJ420(bgr.data, static_cast<int>(bgr.step), f->data[0], f->linesize[0], f->data[1],
                          f->linesize[1], f->data[2], f->linesize[2], w, h);
    } else {
      libyuv::RGB24ToI420(bgr.data, static_cast<int>(bgr.step), f->data[0], f->linesize[0], f->data[1],
                          f->linesize[1], f->data[2], f->linesize[2], w, h);
    }
    return true;
  }
  if (space == AVCOL_SPC_BT709) {
    cv::Mat bgra(h, w, CV_8UC4);
    libyuv::RGB24ToARGB(bgr.data, static_cast<int>(bgr.step), bgra.data, static_cast<int>(bgra.step), w, h);
    FuBgraTo709I420(bgra.data, static_cast<int>(bgra.step), f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                    f->data[2], f->linesize[2], w, h, full);
    return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<AVFrame> NewAVFrame() {
  AVFrame* frame = av_frame_alloc();
  LCHECK(frame != nullptr) << "alloc frame nullptr";
  return std::shared_ptr<AVFrame>(frame, FuFreeFrame);
}

std::shared_ptr<AVFrame> NewAVFrame(int width, int height, AVPixelFormat format, int align) {
  std::shared_ptr<AVFrame> frame = NewAVFrame();
  frame->width = width;
  frame->height = height;
  frame->format = format;
  av_frame_get_buffer(frame.get(), align);
  return frame;
}

std::shared_ptr<AVFrame> CreateAVFrame(int width, int height, AVPixelFormat format, AVColorRange range,
                                       AVColorSpace space) {
  std::shared_ptr<AVFrame> frame;
  if (FuIsHardwareFormat(format)) {
    frame = NewAVFrame();
    frame->width = width;
    frame->height = height;
  } else {
    frame = NewAVFrame(width, height, format, 32);
  }
  frame->format = format;
  frame->color_range = range;
  frame->colorspace = space;
  return frame;
}

std::shared_ptr<AVFrame> CloneAVFrame(const std::shared_ptr<AVFrame>& frame) {
  if (!frame) {
    LLOGW << "clone null avframe?";
    return nullptr;
  }
  AVFrame* clone = av_frame_clone(frame.get());
  if (clone == nullptr) {
    LLOGE << "clone avframe failed";
    return nullptr;
  }
  return std::shared_ptr<AVFrame>(clone, FuFreeFrame);
}

std::shared_ptr<cv::Mat> AVFrameToCVMat(const AVFrame* f) {
  if (f == nullptr || f->width <= 0 || f->height <= 0 || f->data[0] == nullptr) return nullptr;
  auto bgr = std::make_shared<cv::Mat>(f->height, f->width, CV_8UC3);
  const int w = f->width, h = f->height;
  uint8_t* d = bgr->data;
  const int sd = static_cast<int>(bgr->step);
  const bool full = f->color_range == AVCOL_RANGE_JPEG;
  switch (static_cast<AVPixelFormat>(f->format)) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      FuConvertI420(f, static_cast<AVPixelFormat>(f->format), *bgr);
      break;
    case AV_PIX_FMT_UYVY422: {
      std::shared_ptr<AVFrame> tmp = NewAVFrame(w, h, AV_PIX_FMT_YUV420P, 32);
      tmp->color_range = f->color_range;
      tmp->colorspace = f->colorspace;
      libyuv::UYVYToI420(f->data[0], f->linesize[0], tmp->data[0], tmp->linesize[0], tmp->data[1], tmp->linesize[1],
                         tmp->data[2], tmp->linesize[2], w, h);
      FuConvertI420(tmp.get(), AV_PIX_FMT_YUV420P, *bgr);
      break;
    }
    case AV_PIX_FMT_NV12: {
      const uint8_t *y = f->data[0], *uv = f->data[1];
      const int sy = f->linesize[0], suv = f->linesize[1];
      if (f->colorspace == AVCOL_SPC_SMPTE170M) {
        if (full) {
          JNV12ToRGB24_(y, sy, uv, suv, d, sd, w, h);
        } else {
          libyuv::NV12ToRGB24(y, sy, uv, suv, d, sd, w, h);
        }
      } else if (f->colorspace == AVCOL_SPC_BT709) {
        if (full) {
          FNV12ToRGB24_(y, sy, uv, suv, d, sd, w, h);
        } else {
          HNV12ToRGB24_(y, sy, uv, suv, d, sd, w, h);
        }
      } else {
        libyuv::NV12ToRGB24(y, sy, uv, suv, d, sd, w, h);
      }
      break;
    }
    case AV_PIX_FMT_RGBA: {
      const size_t stride = f->linesize[0] != 0 ? static_cast<size_t>(f->linesize[0]) : static_cast<size_t>(4 * w);
      cv::Mat rgba(h, w, CV_8UC4, f->data[0], stride);
      cv::cvtColor(rgba, *bgr, cv::COLOR_RGBA2BGR);
      break;
    }
    default:
      // Formats without a direct converter (4:2:2, 4:4:4, RGB, 10-bit, ...)
      // go through the FFmpeg scaler rather than being left unfilled.
      if (!FuConvertWithScaler(f, *bgr)) return nullptr;
      break;
  }
  return bgr;
}

std::shared_ptr<AVFrame> CVMatToAVFrame(const cv::Mat& image, AVPixelFormat format, AVColorRange range,
                                        AVColorSpace space) {
  if (format == AV_PIX_FMT_YUVJ420P && range == AVCOL_RANGE_MPEG) format = AV_PIX_FMT_YUV420P;
  else if (format == AV_PIX_FMT_YUV420P && range == AVCOL_RANGE_JPEG) format = AV_PIX_FMT_YUVJ420P;
  if (FuIsHardwareFormat(format) || image.empty() || image.depth() != CV_8U) return nullptr;
  std::shared_ptr<AVFrame> frame = CreateAVFrame(image.cols, image.rows, format, range, space);
  cv::Mat bgr;
  if (image.channels() == 4) {
    cv::cvtColor(image, bgr, cv::COLOR_RGBA2BGR);
  } else if (image.channels() == 3) {
    bgr = image.isContinuous() ? image : image.clone();
  } else {
    return frame;
  }
  const int w = bgr.cols, h = bgr.rows;
  switch (format) {
    case AV_PIX_FMT_YUV420P:
      FuFillI420(bgr, frame.get(), range, space);
      break;
    case AV_PIX_FMT_YUVJ420P: {
      cv::Mat bgra(h, w, CV_8UC4);
      libyuv::RGB24ToARGB(bgr.data, static_cast<int>(bgr.step), bgra.data, static_cast<int>(bgra.step), w, h);
      libyuv::ARGBToJ420(bgra.data, static_cast<int>(bgra.step), frame->data[0], frame->linesize[0], frame->data[1],
                         frame->linesize[1], frame->data[2], frame->linesize[2], w, h);
      break;
    }
    case AV_PIX_FMT_UYVY422: {
      std::shared_ptr<AVFrame> tmp = NewAVFrame(w, h, AV_PIX_FMT_YUV420P, 32);
      if (FuFillI420(bgr, tmp.get(), range, space)) {
        libyuv::I420ToUYVY(tmp->data[0], tmp->linesize[0], tmp->data[1], tmp->linesize[1], tmp->data[2],
                           tmp->linesize[2], frame->data[0], frame->linesize[0], w, h);
      }
      break;
    }
    case AV_PIX_FMT_NV12: {
      if (space == AVCOL_SPC_SMPTE170M && range != AVCOL_RANGE_JPEG) {
        cv::Mat bgra(h, w, CV_8UC4);
        libyuv::RGB24ToARGB(bgr.data, static_cast<int>(bgr.step), bgra.data, static_cast<int>(bgra.step), w, h);
        libyuv::ARGBToNV12(bgra.data, static_cast<int>(bgra.step), frame->data[0], frame->linesize[0],
                           frame->data[1], frame->linesize[1], w, h);
      } else {
        std::shared_ptr<AVFrame> tmp = NewAVFrame(w, h, AV_PIX_FMT_YUV420P, 32);
        if (FuFillI420(bgr, tmp.get(), range, space)) {
          libyuv::I420ToNV12(tmp->data[0], tmp->linesize[0], tmp->data[1], tmp->linesize[1], tmp->data[2],
                             tmp->linesize[2], frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                             w, h);
        }
      }
      break;
    }
    default:
      break;
  }
  return frame;
}

cv::Mat cropFrame(cv::Mat image, cv::Size target, cv::Size source, bool resize) {
  if (target == source) return image;
  if (image.empty() || target.width <= 0 || target.height <= 0 || source.width <= 0 || source.height <= 0) {
    return cv::Mat();
  }
  if (static_cast<int64_t>(target.width) * source.height == static_cast<int64_t>(source.width) * target.height) {
    cv::Mat scaled;
    cv::resize(image, scaled, target, 0, 0, cv::INTER_LINEAR);
    return scaled;
  }
  const double r = static_cast<double>(target.width) / target.height;
  cv::Rect window;
  if (r > static_cast<double>(source.width) / source.height) {
    const int full = static_cast<int>(source.width / r);
    window = cv::Rect(0, (source.height - full) / 2, source.width, full % 2 != 0 ? full - 1 : full);
  } else {
    const int full = static_cast<int>(r * source.height);
    window = cv::Rect((source.width - full) / 2, 0, full % 2 != 0 ? full - 1 : full, source.height);
  }
  window &= cv::Rect(0, 0, image.cols, image.rows);
  if (window.empty()) return cv::Mat();
  cv::Mat cropped = image(window).clone();
  if (resize && cropped.size() != target) {
    cv::Mat scaled;
    cv::resize(cropped, scaled, target, 0, 0, cv::INTER_LINEAR);
    return scaled;
  }
  return cropped;
}

Scaler::Scaler(int width, int height, AVPixelFormat format, int flags)
    : width_(width), height_(height), flags_(flags), format_(format) {}

Scaler::~Scaler() {
  if (context_ != nullptr) sws_freeContext(context_);
}

bool Scaler::Init(const std::shared_ptr<AVFrame>& source) {
  if (context_ == nullptr && source) {
    context_ = sws_getContext(source->width, source->height, static_cast<AVPixelFormat>(source->format), width_,
                              height_, format_, flags_, nullptr, nullptr, nullptr);
  }
  return context_ != nullptr;
}

bool Scaler::SetColorAttr(int range, int space) {
  if (context_ == nullptr) return false;
  int* inv_table = nullptr;
  int* table = nullptr;
  int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(context_, &inv_table, &src_range, &table, &dst_range, &brightness, &contrast,
                               &saturation) < 0) {
    LLOGE << "sws_getColorspaceDetails failed, ";
    return false;
  }
  const int full = range == AVCOL_RANGE_JPEG ? 1 : 0;
  const int* coefficients = sws_getCoefficients(space == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
  if (sws_setColorspaceDetails(context_, coefficients, full, coefficients, full, brightness, contrast, saturation) <
      0) {
    LLOGE << "sws_setColorspaceDetails ";
    return false;
  }
  return true;
}

int Scaler::ScaleFrame(const std::shared_ptr<AVFrame>& source, std::shared_ptr<AVFrame>& destination) {
  if (!source) return AVERROR(EINVAL);
  if (source->format == AV_PIX_FMT_VIDEOTOOLBOX) return 0;
  if (!Init(source)) return AVERROR(EINVAL);
  std::shared_ptr<AVFrame> out = NewAVFrame(width_, height_, format_, 32);
  const int rows = sws_scale(context_, source->data, source->linesize, 0, source->height, out->data, out->linesize);
  if (rows < 0) {
    LLOGE << "scale err:" << rows;
    destination.reset();
    return rows;
  }
  av_frame_copy_props(out.get(), source.get());
  destination = out;
  return rows;
}

ScalerPool::ScalerPool(int max) : max_(max) {}

std::shared_ptr<ScalerPool> ScalerPool::Shared() {
  static std::shared_ptr<ScalerPool> pool = std::make_shared<ScalerPool>(5);
  return pool;
}

std::shared_ptr<Scaler> ScalerPool::findScalerBySrcFrame(const std::shared_ptr<AVFrame>& source,
                                                         const std::shared_ptr<AVFrame>& destination) {
  if (!source || !destination) return nullptr;
  for (const ScalerWrapper& entry : scalers_) {
    const Scaler& s = *entry.scaler;
    if (s.format() == destination->format && s.width() == destination->width && s.height() == destination->height &&
        entry.src_format == source->format && entry.src_width == source->width &&
        entry.src_height == source->height) {
      return entry.scaler;
    }
  }
  return nullptr;
}

std::shared_ptr<Scaler> ScalerPool::getScaler(const std::shared_ptr<AVFrame>& source,
                                              const std::shared_ptr<AVFrame>& destination) {
  if (!source || !destination) return nullptr;
  if (std::shared_ptr<Scaler> found = findScalerBySrcFrame(source, destination)) return found;
  if (static_cast<int>(scalers_.size()) >= max_) removeLeastUsedScaler();
  auto scaler = std::make_shared<Scaler>(destination->width, destination->height,
                                         static_cast<AVPixelFormat>(destination->format), SWS_BILINEAR);
  scaler->Init(source);
  scaler->SetColorAttr(source->color_range, source->colorspace);
  scalers_.push_back({scaler, source->format, source->width, source->height});
  return scaler;
}

void ScalerPool::removeLeastUsedScaler() {
  if (!scalers_.empty()) scalers_.pop_front();
}

}  // namespace FrameUtil
