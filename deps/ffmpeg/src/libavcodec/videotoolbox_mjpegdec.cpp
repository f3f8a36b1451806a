// Motion JPEG decoder on a decompression session: a bounded number of
// pictures in flight, full-range NV12 pixel buffers out, and a new session
// when the old one turns invalid.

#include <pthread.h>

#include <climits>
#include <cstring>

#include "corevideo/coremedia.h"
#include "corevideo/corevideo.h"
#include "ffvtcodec_host.h"
#include "videotoolbox/videotoolbox.h"
#include "videotoolboxasync_record.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

namespace {

struct VTMJpegTiming {
  int64_t pts, dts, duration;
};

struct VTMJpegDecodedFrame {
  VTMJpegDecodedFrame* next;
  VTMJpegDecodedFrame* prev;
  int32_t status;
  corevideo::PixelBuffer* pixel_buffer;
  uint32_t info_flags;
  coremedia::Time presentation, duration;
  VTMJpegTiming* timing;
};

struct VTMJpegDecContext {
  const AVClass* av_class;
  AVCodecContext* avctx;
  videotoolbox::DecompressionSession* session;
  coremedia::FormatDescription* cm_fmt_desc;
  videotoolbox::DestinationAttributes* buffer_attributes;
  int sent;
  int received;
  int error;
  int needs_recreate;
  pthread_mutex_t lock;
  VTMJpegDecodedFrame* head;
  VTMJpegDecodedFrame* tail;
  int count;
  int eof;
  int max_input;
};

// Re-creations of an invalid session within one receive call, 30 ms apart.
constexpr int kMaxSessionRetries = 100;

VTMJpegDecContext* MjpegDecCtx(AVCodecContext* avctx) { return static_cast<VTMJpegDecContext*>(avctx->priv_data); }

int convert_osstatus(void* log_ctx, int32_t status, int* invalid) {
  if (invalid) *invalid = status == videotoolbox::kVTInvalidSessionErr;
  if (status == 0) return 0;
  return HandleVTStatus(log_ctx, status, nullptr);
}

void on_frame_decoded(void* refcon, void* source_ref, int32_t status, uint32_t flags, corevideo::PixelBuffer* image,
                      coremedia::Time pts, coremedia::Time duration) {
  auto* s = static_cast<VTMJpegDecContext*>(refcon);
  auto* f = static_cast<VTMJpegDecodedFrame*>(av_mallocz(sizeof(VTMJpegDecodedFrame)));
  auto* timing = static_cast<VTMJpegTiming*>(source_ref);
  if (f == nullptr) {
    av_free(timing);
    return;
  }
  f->status = status;
  f->pixel_buffer = image ? image->Retain() : nullptr;
  f->info_flags = flags;
  f->presentation = pts;
  f->duration = duration;
  f->timing = timing;
  pthread_mutex_lock(&s->lock);
  f->prev = s->tail;
  if (s->tail) s->tail->next = f;
  else s->head = f;
  s->tail = f;
  ++s->count;
  pthread_mutex_unlock(&s->lock);
}

VTMJpegDecodedFrame* PopFront(VTMJpegDecContext* s) {
  VTMJpegDecodedFrame* f = s->head;
  if (f == nullptr) return nullptr;
  s->head = f->next;
  if (s->head) s->head->prev = nullptr;
  else s->tail = nullptr;
  --s->count;
  return f;
}

void FreeEntry(VTMJpegDecodedFrame* f) {
  if (f->pixel_buffer) f->pixel_buffer->Release();
  av_free(f->timing);
  av_free(f);
}

void frame_buffer_release(void*, uint8_t* data) { reinterpret_cast<corevideo::PixelBuffer*>(data)->Release(); }

int CreateSession(VTMJpegDecContext* s) {
  videotoolbox::DecompressionOutputCallbackRecord record{on_frame_decoded, s};
  return videotoolbox::DecompressionSessionCreate(s->cm_fmt_desc, nullptr, s->buffer_attributes, &record, &s->session);
}

int vtmjpegdec_init(AVCodecContext* avctx) {
  VTMJpegDecContext* s = MjpegDecCtx(avctx);
  if (avctx->width <= 0 || avctx->height <= 0) {
    av_log(avctx, AV_LOG_ERROR, "width or height not set\n");
    return AVERROR(EINVAL);
  }
  if (coremedia::FormatDescription::CreateVideo(coremedia::kVideoCodecType_JPEG, avctx->width, avctx->height, nullptr,
                                                &s->cm_fmt_desc) != 0)
    return AVERROR_EXTERNAL;
  avctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  avctx->sw_pix_fmt = AV_PIX_FMT_NV12;
  avctx->color_range = AVCOL_RANGE_JPEG;
  s->buffer_attributes = static_cast<videotoolbox::DestinationAttributes*>(av_mallocz(sizeof(videotoolbox::DestinationAttributes)));
  if (s->buffer_attributes == nullptr) {
    s->cm_fmt_desc->Release();
    s->cm_fmt_desc = nullptr;
    return AVERROR(ENOMEM);
  }
  s->buffer_attributes->pixel_format = corevideo::fmt::k420BiPlanarFull;
  s->buffer_attributes->io_surface = true;
  s->buffer_attributes->width = avctx->width;
  s->buffer_attributes->height = avctx->height;
  s->buffer_attributes->opengl_compatible = true;
  pthread_mutex_init(&s->lock, nullptr);
  const int status = CreateSession(s);
  if (status != 0) {
    s->cm_fmt_desc->Release();
    s->cm_fmt_desc = nullptr;
    av_freep(&s->buffer_attributes);
    pthread_mutex_destroy(&s->lock);
    av_log(avctx, AV_LOG_ERROR, "Init decoder session failed status= %d", status);
    return AVERROR_EXTERNAL;
  }
  s->avctx = avctx;
  return 0;
}

int decode_packet(AVCodecContext* avctx, AVPacket* packet) {
  VTMJpegDecContext* s = MjpegDecCtx(avctx);
  if (packet == nullptr || packet->size <= 0) {
    s->eof = 1;
    videotoolbox::DecompressionSessionFinishDelayedFrames(s->session);
    return 0;
  }
  auto* timing = static_cast<VTMJpegTiming*>(av_mallocz(sizeof(VTMJpegTiming)));
  coremedia::BlockBuffer* block = nullptr;
  coremedia::SampleBuffer* sample = nullptr;
  bool ok = timing != nullptr &&
            coremedia::BlockBuffer::CreateWithMemoryBlock(nullptr, static_cast<size_t>(packet->size), nullptr, &block) == 0 &&
            block->AssureBlockMemory() == 0 && block->DataPointer() != nullptr;
  if (ok) {
    timing->pts = packet->pts;
    timing->dts = packet->dts;
    timing->duration = packet->duration;
    std::memcpy(block->DataPointer(), packet->data, static_cast<size_t>(packet->size));
    coremedia::SampleTiming t{coremedia::TimeInvalid(), coremedia::TimeInvalid(), coremedia::TimeInvalid()};
    ok = coremedia::SampleBuffer::Create(block, true, s->cm_fmt_desc, t, &sample) == 0;
  }
  if (block) block->Release();
  if (!ok) {
    av_log(avctx, AV_LOG_ERROR, "failed create sample buffer, pts: %lld, size: %d\n", static_cast<long long>(packet->pts),
           packet->size);
    av_free(timing);
    s->error = AVERROR_EXTERNAL;
    return s->error;
  }
  uint32_t flags = 0;
  const int32_t status = videotoolbox::DecompressionSessionDecodeFrame(
      s->session, sample, videotoolbox::kVTDecodeFrame_EnableAsynchronousDecompression, timing, &flags);
  sample->Release();
  int invalid = 0;
  const int ret = convert_osstatus(avctx, status, &invalid);
  if (ret < 0) {
    s->error = ret;
    s->needs_recreate = invalid;
    av_free(timing);
    return ret;
  }
  ++s->sent;
  return 0;
}

int take_output_frame(AVCodecContext* avctx, AVFrame* frame) {
  VTMJpegDecContext* s = MjpegDecCtx(avctx);
  pthread_mutex_lock(&s->lock);
  for (;;) {
    while (s->head == nullptr) {
      const int in_flight = s->sent - s->received;
      if (!s->eof && in_flight <= s->max_input) {
        pthread_mutex_unlock(&s->lock);
        return AVERROR(EAGAIN);
      }
      if (s->eof && in_flight < 1) {
        pthread_mutex_unlock(&s->lock);
        return AVERROR_EOF;
      }
      pthread_mutex_unlock(&s->lock);
      videotoolbox::DecompressionSessionFinishDelayedFrames(s->session);
      av_usleep(5000);
      pthread_mutex_lock(&s->lock);
    }
    VTMJpegDecodedFrame* f = PopFront(s);
    int invalid = 0;
    int ret = convert_osstatus(avctx, f->status, &invalid);
    if (ret < 0) {
      s->error = ret;
      s->needs_recreate = invalid;
    } else if (f->pixel_buffer == nullptr) {
      // The session reported the picture without an image (it dropped it):
      // no frame is made of it, and the next picture is taken.
      av_log(avctx, AV_LOG_WARNING, "picture dropped by the session, pts: %lld\n",
             static_cast<long long>(f->timing ? f->timing->pts : AV_NOPTS_VALUE));
      FreeEntry(f);
      ++s->received;
      continue;
    } else {
      av_frame_unref(frame);
      frame->width = avctx->width;
      frame->height = avctx->height;
      frame->format = avctx->pix_fmt;
      frame->sample_aspect_ratio = avctx->sample_aspect_ratio;
      frame->color_range = avctx->color_range;
      frame->colorspace = avctx->colorspace;
      if (f->timing) {
        frame->pts = f->timing->pts;
        frame->pkt_dts = f->timing->dts;
        frame->pkt_duration = f->timing->duration;
      }
      frame->key_frame = 1;
      frame->data[3] = reinterpret_cast<uint8_t*>(f->pixel_buffer);
      frame->buf[0] = av_buffer_create(reinterpret_cast<uint8_t*>(f->pixel_buffer->Retain()), 8, frame_buffer_release,
                                       nullptr, AV_BUFFER_FLAG_READONLY);
      if (frame->buf[0] == nullptr) {
        f->pixel_buffer->Release();
        frame->data[3] = nullptr;
        ret = AVERROR(ENOMEM);
      }
    }
    FreeEntry(f);
    ++s->received;
    pthread_mutex_unlock(&s->lock);
    return ret;
  }
}

void flush_dec(AVCodecContext* avctx, int force) {
  VTMJpegDecContext* s = MjpegDecCtx(avctx);
  if (s->session != nullptr) {
    const int32_t status = videotoolbox::DecompressionSessionWaitForAsynchronousFrames(s->session);
    if (status != 0) {
      if (!force) av_log(avctx, AV_LOG_INFO, "flushing: wait async frames failed, will re-create session\n");
      s->error = convert_osstatus(avctx, status, nullptr);
    }
  }
  pthread_mutex_lock(&s->lock);
  while (VTMJpegDecodedFrame* f = PopFront(s)) {
    if (convert_osstatus(avctx, f->status, nullptr) < 0) s->error = AVERROR_EXTERNAL;
    FreeEntry(f);
  }
  s->count = 0;
  pthread_mutex_unlock(&s->lock);
  s->sent = s->received = s->eof = s->needs_recreate = 0;
  if (force || s->error != 0) {
    videotoolbox::DecompressionSessionInvalidate(s->session);
    videotoolbox::DecompressionSessionRelease(s->session);
    s->session = nullptr;
    // Invalidation reports what was still in flight; none of it counts.
    pthread_mutex_lock(&s->lock);
    while (VTMJpegDecodedFrame* f = PopFront(s)) FreeEntry(f);
    pthread_mutex_unlock(&s->lock);
    const int status = CreateSession(s);
    if (status == 0) {
      s->error = 0;
    } else {
      av_log(avctx, AV_LOG_ERROR, "flushing: re-create session failed status= %d", status);
      s->error = AVERROR_EXTERNAL;
      convert_osstatus(avctx, status, &s->needs_recreate);
    }
  }
}

void vtmjpegdec_flush(AVCodecContext* avctx) { flush_dec(avctx, 0); }

int vtmjpegdec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
  VTMJpegDecContext* s = MjpegDecCtx(avctx);
  const int64_t start = av_gettime();
  if (s->session == nullptr) return s->error;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return AVERROR(ENOMEM);
  bool retry = false, warned = false;
  int retries = 0, ret = 0;
  for (;;) {
    int failure = 0;
    if (retry) {
      retry = false;
      if (!warned) {
        const int64_t elapsed = av_gettime() - start;
        if (elapsed > 5000000) {
          av_log(avctx, AV_LOG_WARNING, "retry session more than %d seconds, retry count: %d\n",
                 static_cast<int>(elapsed / 1000000), retries);
          warned = true;
        }
      }
      if (retries >= kMaxSessionRetries) {
        av_log(avctx, AV_LOG_ERROR, "session still invalid after %d re-creations\n", retries);
        ret = AVERROR_EXTERNAL;
        break;
      }
      av_usleep(30000);
      av_log(avctx, AV_LOG_INFO, "session invalid, retry\n");
      if (s->received < s->sent)
        av_log(avctx, AV_LOG_ERROR, "invalid session, will re-create, but some packets have sent(send: %d, recv: %d)\n",
               s->sent, s->received);
      ++retries;
      flush_dec(avctx, 1);
      if (s->error != 0) failure = s->error;
    }
    if (failure == 0) {
      ret = take_output_frame(avctx, frame);
      if (ret == 0 || ret == AVERROR_EOF) break;
      if (ret != AVERROR(EAGAIN)) failure = ret;
    }
    if (failure == 0 && packet->size <= 0) {
      ret = ffvt_decode_get_packet(avctx, packet);
      if (ret == AVERROR_EOF) {
        decode_packet(avctx, nullptr);
        continue;
      }
      if (ret == AVERROR(EAGAIN)) {
        ret = take_output_frame(avctx, frame);
        if (ret == 0 || ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) break;
        failure = ret;
      } else if (ret != 0) {
        break;
      }
    }
    if (failure == 0) {
      ret = decode_packet(avctx, packet);
      if (ret == 0) {
        av_packet_unref(packet);
        continue;
      }
      failure = ret;
    }
    if (s->needs_recreate) {
      retry = true;
      continue;
    }
    av_packet_unref(packet);
    ret = failure;
    break;
  }
  av_packet_free(&packet);
  return ret;
}

int vtmjpegdec_close(AVCodecContext* avctx) {
  VTMJpegDecContext* s = MjpegDecCtx(avctx);
  if (s == nullptr || s->avctx == nullptr) return 0;
  av_log(avctx, AV_LOG_INFO, "close videotoolbox mjpeg decoder\n");
  videotoolbox::DecompressionSessionInvalidate(s->session);
  videotoolbox::DecompressionSessionRelease(s->session);
  s->session = nullptr;
  if (s->cm_fmt_desc) s->cm_fmt_desc->Release();
  s->cm_fmt_desc = nullptr;
  av_freep(&s->buffer_attributes);
  pthread_mutex_lock(&s->lock);
  while (VTMJpegDecodedFrame* f = PopFront(s)) FreeEntry(f);
  pthread_mutex_unlock(&s->lock);
  pthread_mutex_destroy(&s->lock);
  s->avctx = nullptr;
  return 0;
}

const AVOption mjpegdec_options[] = {
    {"videotoolbox_mjpegdec_max_input", "max input buffer count for videotoolbox decoder",
     offsetof(VTMJpegDecContext, max_input), AV_OPT_TYPE_INT, {.i64 = 2}, 0, INT_MAX,
     AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM},
    {nullptr},
};

const AVClass videotoolbox_mjpegdec_class = {
    "videotoolbox mjpeg decoder", av_default_item_name, mjpegdec_options, LIBAVUTIL_VERSION_INT,
};

const AVCodecHWConfig mjpeg_videotoolbox_hw_configs[] = {
    {AV_PIX_FMT_VIDEOTOOLBOX, AV_CODEC_HW_CONFIG_METHOD_INTERNAL, AV_HWDEVICE_TYPE_NONE},
    {AV_PIX_FMT_NONE, 0, AV_HWDEVICE_TYPE_NONE},
};

}  // namespace

extern const FFVTCodec ff_mjpeg_videotoolbox_decoder = {
    "mjpeg_videotoolbox_decoder", "videotoolbox mjpeg decoder", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MJPEG,
    AV_CODEC_CAP_DELAY | AV_CODEC_CAP_AVOID_PROBING | AV_CODEC_CAP_HARDWARE, &videotoolbox_mjpegdec_class,
    sizeof(VTMJpegDecContext), vtmjpegdec_init, vtmjpegdec_close, vtmjpegdec_receive_frame, vtmjpegdec_flush, nullptr,
    nullptr, nullptr, mjpeg_videotoolbox_hw_configs, nullptr, 3, 0,
};
