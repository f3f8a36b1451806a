// Motion JPEG encoder on a compression session: pixel buffers pass as they
// are, software 4:2:0 frames are wrapped in pixel buffers without a copy,
// and encoded samples wait in a queue between the session's callback and
// the encode call.

#include <pthread.h>

#include <cstring>

#include "corevideo/coremedia.h"
#include "corevideo/corevideo.h"
#include "ffvtcodec_host.h"
#include "videotoolbox/videotoolbox.h"

extern "C" {
#include <libavutil/avassert.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

// One link in the queue of encoded samples. The node owns one reference to its sample, which
// passes to whoever takes the node off the queue.
struct VTMJpegEncNode {
  coremedia::SampleBuffer* sample;
  VTMJpegEncNode* next;
};

// The lock guards async_error and the queue, which the session's callback and the encode call
// share. The two frame counts and flushing are changed by the encode call alone; equal counts
// while flushing mean that the drain is complete.
struct VTMJpegEncContext {
  const AVClass* av_class;
  int codec_id;
  videotoolbox::CompressionSession* session;
  pthread_mutex_t lock;
  pthread_cond_t cv_sample_sent;
  int async_error;
  VTMJpegEncNode* q_head;
  VTMJpegEncNode* q_tail;
  int64_t frames_received;
  int64_t frames_sent;
  int realtime;
  uint8_t color_range_warned;
  uint8_t flushing;
};

VTMJpegEncContext* EncCtx(AVCodecContext* avctx) { return static_cast<VTMJpegEncContext*>(avctx->priv_data); }

// Packs four characters into a pixel format code, first character in the top byte: 'y420' becomes
// 0x79343230. The casts to uint8_t keep a negative char from spreading its sign bits over the
// other bytes.
constexpr uint32_t EncTag(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

// Drops every waiting sample together with its node. The caller holds the lock. q_tail must go
// back to null with the head, since the callback appends to q_tail whenever it is set and would
// otherwise write to a freed node.
void ClearSamples(VTMJpegEncContext* s) {
  while (VTMJpegEncNode* n = s->q_head) {
    s->q_head = n->next;
    if (n->sample) n->sample->Release();
    av_free(n);
  }
  s->q_tail = nullptr;
}

// Takes one result from the session, on a thread of the session's choosing, and hands it to
// vt_mjpeg_enc_frame through the queue. The first error is kept in async_error and ends the
// queueing; samples that come later are ignored without being retained.
void vtenc_output_callback(void* refcon, void*, int32_t status, uint32_t, coremedia::SampleBuffer* sample) {
  auto* avctx = static_cast<AVCodecContext*>(refcon);
  VTMJpegEncContext* s = EncCtx(avctx);
  pthread_mutex_lock(&s->lock);
  const bool failed_before = s->async_error != 0;
  pthread_mutex_unlock(&s->lock);
  if (failed_before) return;
  if (status != 0 || sample == nullptr) {
    av_log(avctx, AV_LOG_ERROR, "Error encoding frame: %d\n", static_cast<int>(status));
    // The error and the emptying of the queue happen under one hold of the lock, so the encode
    // call sees both or neither. The signal matters here too: a draining call may be asleep on the
    // condition with no further sample to wake it.
    pthread_mutex_lock(&s->lock);
    s->async_error = AVERROR_EXTERNAL;
    ClearSamples(s);
    pthread_cond_signal(&s->cv_sample_sent);
    pthread_mutex_unlock(&s->lock);
    return;
  }
  // Zeroed memory leaves next null, which is what ends the list once this node is the tail.
  auto* node = static_cast<VTMJpegEncNode*>(av_mallocz(sizeof(VTMJpegEncNode)));
  pthread_mutex_lock(&s->lock);
  if (node == nullptr) {
    s->async_error = AVERROR(ENOMEM);
    ClearSamples(s);
  } else {
    // The queue needs its own reference, because the sample is used after this callback has
    // returned. vt_mjpeg_enc_frame or ClearSamples gives it back.
    node->sample = sample->Retain();
    if (s->q_tail) s->q_tail->next = node;
    else s->q_head = node;
    s->q_tail = node;
  }
  pthread_cond_signal(&s->cv_sample_sent);
  pthread_mutex_unlock(&s->lock);
}

// Runs when the pixel buffer made by WrapFrame gives up its planes, and frees the frame reference
// that kept them alive.
void free_avframe(void* refcon, const void*, size_t, size_t, const void**) {
  AVFrame* frame = static_cast<AVFrame*>(refcon);
  av_frame_free(&frame);
}

int vt_mjpeg_enc_close(AVCodecContext* avctx);

int vt_mjpeg_enc_init(AVCodecContext* avctx) {
  VTMJpegEncContext* s = EncCtx(avctx);
  s->codec_id = avctx->codec_id;
  s->session = nullptr;
  videotoolbox::EncoderChoice choice;
  choice.enable_hardware = true;
  videotoolbox::SourceAttributes source;
  // Frames that are pixel buffers already describe themselves, so the session then gets no source
  // attributes. For software frames the format chosen here follows the same table as WrapFrame,
  // but from the context's colour range and not the frame's.
  const bool with_source = avctx->pix_fmt != AV_PIX_FMT_VIDEOTOOLBOX;
  if (with_source) {
    const bool jpeg = avctx->color_range == AVCOL_RANGE_JPEG;
    if (avctx->pix_fmt == AV_PIX_FMT_YUVJ420P) source.pixel_format = EncTag('f', '4', '2', '0');
    else if (avctx->pix_fmt == AV_PIX_FMT_YUV420P) source.pixel_format = jpeg ? EncTag('f', '4', '2', '0') : EncTag('y', '4', '2', '0');
    else source.pixel_format = jpeg ? EncTag('4', '2', '0', 'f') : EncTag('4', '2', '0', 'v');
    source.width = avctx->width;
    source.height = avctx->height;
  }
  // The lock and the condition must exist before the session, whose callback uses both. As they
  // are also set up before the first failing return, vt_mjpeg_enc_close can destroy them after a
  // failed start.
  pthread_mutex_init(&s->lock, nullptr);
  pthread_cond_init(&s->cv_sample_sent, nullptr);
  int32_t status = videotoolbox::CompressionSessionCreate(avctx->width, avctx->height, coremedia::kVideoCodecType_JPEG,
                                                          &choice, with_source ? &source : nullptr,
                                                          vtenc_output_callback, avctx, &s->session);
  if (status != 0 || s->session == nullptr) {
    av_log(avctx, AV_LOG_ERROR, "Error: cannot create compression session: %d\n", static_cast<int>(status));
    return AVERROR_EXTERNAL;
  }
  if (s->realtime) {
    status = videotoolbox::CompressionSessionSetRealTime(s->session, true);
    if (status != 0) av_log(avctx, AV_LOG_ERROR, "Error setting realtime property: %d\n", static_cast<int>(status));
  }
  if (avctx->flags & AV_CODEC_FLAG_QSCALE) {
    // Turns a quantiser scale, where low is good, into a session quality, where 1.0 is best. The
    // scale is held to 2..31, so 2 gives 1.0 and 31 gives 0.0. A global_quality of 1180 gives q =
    // 10 and a quality of 1 - 8/29, about 0.72. A refused setting is logged and encoding goes on.
    double q = avctx->global_quality / 118.0;
    if (q < 2.0) q = 2.0;
    if (q > 31.0) q = 31.0;
    const float quality = static_cast<float>(1.0 + (2.0 - q) / 29.0);
    status = videotoolbox::CompressionSessionSetQuality(s->session, quality);
    av_log(avctx, AV_LOG_INFO, "setting quality property: %f, status %d\n", quality, static_cast<int>(status));
  }
  status = videotoolbox::CompressionSessionPrepareToEncodeFrames(s->session);
  if (status != 0) {
    av_log(avctx, AV_LOG_ERROR, "Error: cannot prepare encoder: %d\n", static_cast<int>(status));
    return AVERROR_EXTERNAL;
  }
  return 0;
}

const char* RangeName(int range) {
  return range == AVCOL_RANGE_MPEG ? "MPEG" : range == AVCOL_RANGE_JPEG ? "JPEG" : "Unknown";
}

// Wraps a software frame's planes in a pixel buffer over a new reference to
// the frame; the buffer keeps the reference until it goes.
int WrapFrame(AVCodecContext* avctx, VTMJpegEncContext* s, const AVFrame* frame, corevideo::PixelBuffer** image) {
  uint32_t type = 0;
  const int range = frame->color_range;
  switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
      type = range == AVCOL_RANGE_JPEG ? EncTag('f', '4', '2', '0') : EncTag('y', '4', '2', '0');
      break;
    case AV_PIX_FMT_YUVJ420P:
      type = EncTag('f', '4', '2', '0');
      break;
    case AV_PIX_FMT_NV12:
      type = range == AVCOL_RANGE_JPEG ? EncTag('4', '2', '0', 'f') : EncTag('4', '2', '0', 'v');
      break;
    default: {
      const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
      av_log(avctx, AV_LOG_ERROR, "Could not get pixel format for color format '%s' range '%s'.\n", name ? name : "none",
             RangeName(range));
      av_log(avctx, AV_LOG_ERROR, "Error: Cannot convert format %d color_range %d: %d\n", frame->format, range,
             AVERROR(EINVAL));
      return AVERROR_EXTERNAL;
    }
  }
  // An unset range was treated as MPEG range in the switch above. The warning is given once per
  // context, and not for YUVJ420P, whose format itself means full range.
  if (frame->format != AV_PIX_FMT_YUVJ420P && range != AVCOL_RANGE_MPEG && range != AVCOL_RANGE_JPEG &&
      !s->color_range_warned) {
    s->color_range_warned = 1;
    av_log(avctx, AV_LOG_WARNING, "Color range not set for %s. Using MPEG range.\n",
           av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)));
  }
  // The planes are those of the frame: a frame of another size than the
  // session's would be read past its end or encoded cut.
  if (frame->width != avctx->width || frame->height != avctx->height) {
    av_log(avctx, AV_LOG_ERROR, "frame size %dx%d differs from the encoder's %dx%d\n", frame->width, frame->height,
           avctx->width, avctx->height);
    return AVERROR(EINVAL);
  }
  const int w = frame->width, h = frame->height;
  const bool nv12 = frame->format == AV_PIX_FMT_NV12;
  const size_t planes = nv12 ? 2 : 3;
  // Chroma sizes are rounded up, so that an odd edge keeps its samples: a 5x5 frame has 3x3
  // chroma. For NV12 the second plane's width counts CbCr pairs, not bytes.
  size_t widths[3] = {size_t(w), size_t((w + 1) / 2), size_t((w + 1) / 2)};
  size_t heights[3] = {size_t(h), size_t((h + 1) / 2), size_t((h + 1) / 2)};
  size_t strides[3];
  void* bases[3];
  for (size_t i = 0; i < planes; ++i) {
    // A missing plane or a bottom-up frame with negative line size is refused, as the strides
    // passed on are unsigned.
    if (frame->data[i] == nullptr || frame->linesize[i] <= 0) return AVERROR(EINVAL);
    strides[i] = static_cast<size_t>(frame->linesize[i]);
    bases[i] = frame->data[i];
  }
  // Total byte size when each plane starts exactly where the one before it ends, otherwise 0. A
  // 4x4 planar frame with strides 4, 2 and 2 in one block gives 16 + 4 + 4 = 24; a gap between two
  // planes gives 0.
  size_t contiguous = 0;
  for (size_t i = 0; i < planes; ++i) {
    if (i + 1 < planes && static_cast<uint8_t*>(bases[i]) + heights[i] * strides[i] != bases[i + 1]) {
      contiguous = 0;
      break;
    }
    contiguous += heights[i] * strides[i];
  }
  AVFrame* ref = av_frame_alloc();
  if (ref == nullptr || av_frame_ref(ref, frame) < 0) {
    av_frame_free(&ref);
    return AVERROR_EXTERNAL;
  }
  // The addresses come from the new reference, since that is what the pixel buffer keeps alive;
  // the caller's frame may go at any time after this call.
  for (size_t i = 0; i < planes; ++i) bases[i] = ref->data[i];
  const int status = corevideo::PixelBuffer::CreateWithPlanarBytes(
      static_cast<size_t>(w), static_cast<size_t>(h), type, contiguous, planes, bases, widths, heights, strides,
      free_avframe, ref, image);
  // Until creation succeeds the reference belongs to this function and is freed here. After
  // success free_avframe frees it.
  if (status != corevideo::kReturnSuccess) {
    av_log(avctx, AV_LOG_ERROR, "Error: Could not create CVPixelBuffer: %d\n", status);
    av_frame_free(&ref);
    return AVERROR_EXTERNAL;
  }
  return 0;
}

// Submits a frame, or starts the drain when frame is null, then hands out at most one finished
// packet. With a frame it does not wait: an empty queue returns 0 with got_packet 0. Without one
// it sleeps until the next sample or an error arrives.
int vt_mjpeg_enc_frame(AVCodecContext* avctx, AVPacket* pkt, const AVFrame* frame, int* got_packet) {
  VTMJpegEncContext* s = EncCtx(avctx);
  if (frame != nullptr) {
    corevideo::PixelBuffer* image = nullptr;
    if (avctx->pix_fmt == AV_PIX_FMT_VIDEOTOOLBOX) {
      av_assert0(frame->format == AV_PIX_FMT_VIDEOTOOLBOX);
      av_assert0(frame->data[3]);
      // The extra reference makes this path equal to WrapFrame's, so a single Release after
      // submission serves both.
      image = reinterpret_cast<corevideo::PixelBuffer*>(frame->data[3])->Retain();
    } else {
      const int ret = WrapFrame(avctx, s, frame, &image);
      if (ret < 0) {
        av_packet_unref(pkt);
        return ret;
      }
    }
    // Times go in as units of 1/den and are divided by num again on the way out. With a time base
    // of 1001/30000, pts 3 becomes 3003/30000, and 3003 / 1001 gives 3 back.
    const coremedia::Time pts = coremedia::TimeMake(avctx->time_base.num * frame->pts, avctx->time_base.den);
    const int32_t status =
        videotoolbox::CompressionSessionEncodeFrame(s->session, image, pts, coremedia::TimeInvalid(), nullptr, nullptr);
    image->Release();
    if (status != 0) {
      av_log(avctx, AV_LOG_ERROR, "Error: cannot encode frame: %d\n", static_cast<int>(status));
      av_packet_unref(pkt);
      return AVERROR_EXTERNAL;
    }
    ++s->frames_sent;
  } else if (!s->flushing) {
    // The session is told to finish its frames once, on the first null frame; the later drain
    // calls go straight to the queue.
    s->flushing = 1;
    const int32_t status = videotoolbox::CompressionSessionCompleteFrames(s->session, coremedia::TimeIndefinite());
    if (status != 0) {
      av_log(avctx, AV_LOG_ERROR, "Error flushing frames: %d\n", static_cast<int>(status));
      av_packet_unref(pkt);
      return AVERROR_EXTERNAL;
    }
  }

  *got_packet = 0;
  pthread_mutex_lock(&s->lock);
  if (s->async_error) {
    const int err = s->async_error;
    pthread_mutex_unlock(&s->lock);
    av_packet_unref(pkt);
    return err;
  }
  // Each accepted frame is expected to yield one sample. When as many were taken as were sent,
  // waiting on the condition would have no end, so the drain stops with no packet.
  if (s->flushing && s->frames_received == s->frames_sent) {
    pthread_mutex_unlock(&s->lock);
    return 0;
  }
  if (s->q_head == nullptr) {
    if (frame != nullptr) {
      pthread_mutex_unlock(&s->lock);
      return 0;
    }
    while (s->q_head == nullptr && !s->async_error) pthread_cond_wait(&s->cv_sample_sent, &s->lock);
    if (s->q_head == nullptr) {
      pthread_mutex_unlock(&s->lock);
      return 0;
    }
  }
  VTMJpegEncNode* node = s->q_head;
  s->q_head = node->next;
  // Taking the last node must clear the tail as well, or the callback would link its next node to
  // one that is freed below.
  if (s->q_head == nullptr) s->q_tail = nullptr;
  pthread_mutex_unlock(&s->lock);
  ++s->frames_received;
  // From here the sample's reference belongs to this call, so each return below releases it first.
  coremedia::SampleBuffer* sample = node->sample;
  av_free(node);
  if (sample->Format() == nullptr) {
    av_log(avctx, AV_LOG_ERROR, "Cannot get format description.\n");
    sample->Release();
    av_packet_unref(pkt);
    return AVERROR_EXTERNAL;
  }
  int ret = ffvt_alloc_packet(avctx, pkt, static_cast<int64_t>(sample->TotalSampleSize()));
  if (ret < 0) {
    sample->Release();
    return ret;
  }
  const int32_t status = sample->DataBuffer()->CopyDataBytes(0, sample->TotalSampleSize(), pkt->data);
  if (status != 0) {
    av_log(avctx, AV_LOG_ERROR, "Error copying packet data: %d\n", static_cast<int>(status));
    sample->Release();
    av_packet_unref(pkt);
    return status;
  }
  const int num = avctx->time_base.num > 0 ? avctx->time_base.num : 1;
  pkt->pts = pkt->dts = sample->PresentationTimeStamp().value / num;
  pkt->size = static_cast<int>(sample->TotalSampleSize());
  if (sample->KeyFrame()) pkt->flags |= AV_PKT_FLAG_KEY;
  sample->Release();
  *got_packet = 1;
  return 0;
}

// Lets the session finish, stops it, empties the queue, and after that destroys the lock the
// callback was using. Packets not yet fetched are lost.
int vt_mjpeg_enc_close(AVCodecContext* avctx) {
  VTMJpegEncContext* s = EncCtx(avctx);
  if (s->session != nullptr) videotoolbox::CompressionSessionCompleteFrames(s->session, coremedia::TimeIndefinite());
  // The session is stopped first, so that no callback comes after the queue is emptied.
  videotoolbox::CompressionSessionInvalidate(s->session);
  pthread_mutex_lock(&s->lock);
  s->async_error = 0;
  ClearSamples(s);
  pthread_mutex_unlock(&s->lock);
  pthread_cond_destroy(&s->cv_sample_sent);
  pthread_mutex_destroy(&s->lock);
  videotoolbox::CompressionSessionRelease(s->session);
  s->session = nullptr;
  return 0;
}

const AVOption mjpeg_options[] = {
    {"realtime", "Hint that encoding should happen in real-time if not faster (e.g. capturing from camera).",
     offsetof(VTMJpegEncContext, realtime), AV_OPT_TYPE_BOOL, {.i64 = 0}, 0, 1,
     AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM},
    {nullptr},
};

const AVClass mjpeg_videotoolbox_encoder_class = {
    "mjpeg_videotoolbox_encoder", av_default_item_name, mjpeg_options, LIBAVUTIL_VERSION_INT,
};

const AVPixelFormat mjpeg_enc_pix_fmts[] = {AV_PIX_FMT_VIDEOTOOLBOX, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NONE};

}  // namespace

// The delay capability makes the caller go on with null frames at the end of input, which
// vt_mjpeg_enc_frame relies on to hand out the samples still in the queue.
extern const FFVTCodec ff_mjpeg_videotoolbox_encoder = {
    "mjpeg_videotoolbox_encoder", "VideoToolbox Mjpeg Encoder", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MJPEG,
    AV_CODEC_CAP_DELAY | AV_CODEC_CAP_HARDWARE, &mjpeg_videotoolbox_encoder_class, sizeof(VTMJpegEncContext),
    vt_mjpeg_enc_init, vt_mjpeg_enc_close, nullptr, nullptr, vt_mjpeg_enc_frame, nullptr, mjpeg_enc_pix_fmts, nullptr,
    nullptr, 0, FFVT_CODEC_CAP_INIT_THREADSAFE | FFVT_CODEC_CAP_INIT_CLEANUP,
};
