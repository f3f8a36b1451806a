/*
 * Runs the four codecs of a private list on an ordinary AVCodecContext. Allocation ties a host to
 * the context through its opaque field; opening applies options, builds the bitstream filter for
 * decoders and calls the codec's init. Packets sent in are referenced, filtered and queued, and a
 * decoder pulls them back out through ffvt_decode_get_packet from inside its receive_frame.
 * Encoders bypass both filter and queue. The end of input is a flag that turns an empty queue from
 * "try again" into end of file, and a flush clears it.
 */
#include "ffvtcodec_host.h"

#include <cstring>
#include <deque>
#include <string>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/opt.h>
}

extern const FFVTCodec ff_h264_videotoolboxasync_decoder;
extern const FFVTCodec ff_hevc_videotoolboxasync_decoder;
extern const FFVTCodec ff_mjpeg_videotoolbox_decoder;
extern const FFVTCodec ff_mjpeg_videotoolbox_encoder;

namespace {

// The system's own h264, hevc and mjpeg codecs come before these in any
// lookup by codec id; here only names find them.
const FFVTCodec* const kCodecList[] = {
    &ff_h264_videotoolboxasync_decoder,
    &ff_hevc_videotoolboxasync_decoder,
    &ff_mjpeg_videotoolbox_decoder,
    &ff_mjpeg_videotoolbox_encoder,
    nullptr,
};

// Packets held between the caller and the codec.
constexpr size_t kMaxQueuedPackets = 16;

// The list holds no kind field: a codec with an encode2 callback counts as an encoder, one without
// it as a decoder.
bool IsEncoder(const FFVTCodec* c) { return c->encode2 != nullptr; }

}  // namespace

struct FFVTHost {
  const FFVTCodec* codec = nullptr;
  AVCodecContext* avctx = nullptr;
  AVBSFContext* bsf = nullptr;
  std::deque<AVPacket*> queue;
  bool input_ended = false;
  bool opened = false;
};

// The caller's opaque pointer holds the list index itself, not an address, so it must start as
// null. The index stops at the closing null entry, and further calls keep returning null.
const FFVTCodec* ffvt_codec_iterate(void** opaque) {
  auto i = reinterpret_cast<uintptr_t>(*opaque);
  const FFVTCodec* c = kCodecList[i];
  if (c != nullptr) *opaque = reinterpret_cast<void*>(i + 1);
  return c;
}

static const FFVTCodec* FindByName(const char* name, bool encoder) {
  if (name == nullptr) return nullptr;
  void* it = nullptr;
  while (const FFVTCodec* c = ffvt_codec_iterate(&it)) {
    if (IsEncoder(c) == encoder && std::strcmp(c->name, name) == 0) return c;
  }
  return nullptr;
}

const FFVTCodec* ffvt_find_decoder_by_name(const char* name) { return FindByName(name, false); }
const FFVTCodec* ffvt_find_encoder_by_name(const char* name) { return FindByName(name, true); }

FFVTHost* ffvt_host_alloc(const FFVTCodec* codec) {
  if (codec == nullptr) return nullptr;
  auto* host = new FFVTHost();
  host->codec = codec;
  host->avctx = avcodec_alloc_context3(nullptr);
  if (host->avctx == nullptr) {
    delete host;
    return nullptr;
  }
  host->avctx->codec_type = codec->type;
  host->avctx->codec_id = codec->id;
  // ffvt_decode_get_packet finds the host again through this field, so a codec must leave opaque
  // alone.
  host->avctx->opaque = host;
  if (codec->priv_data_size > 0) {
    host->avctx->priv_data = av_mallocz(codec->priv_data_size);
    if (host->avctx->priv_data == nullptr) {
      avcodec_free_context(&host->avctx);
      delete host;
      return nullptr;
    }
    // AVOptions expects the AVClass pointer as the first member of the private struct, and it must
    // be in place before the defaults are set.
    if (codec->priv_class != nullptr) {
      *static_cast<const AVClass**>(host->avctx->priv_data) = codec->priv_class;
      av_opt_set_defaults(host->avctx->priv_data);
    }
  }
  return host;
}

AVCodecContext* ffvt_host_context(FFVTHost* host) { return host ? host->avctx : nullptr; }

static int SetUpFilters(FFVTHost* host) {
  if (host->codec->bsfs == nullptr || *host->codec->bsfs == '\0') return 0;
  AVBSFContext* bsf = nullptr;
  int ret = av_bsf_list_parse_str(host->codec->bsfs, &bsf);
  if (ret < 0) return ret;
  ret = avcodec_parameters_from_context(bsf->par_in, host->avctx);
  if (ret >= 0) {
    // The packet time base is preferred when its numerator is set, otherwise the codec's own is
    // used. It must be given before av_bsf_init.
    bsf->time_base_in = host->avctx->pkt_timebase.num ? host->avctx->pkt_timebase : host->avctx->time_base;
    ret = av_bsf_init(bsf);
  }
  if (ret < 0) {
    av_bsf_free(&bsf);
    return ret;
  }
  host->bsf = bsf;
  return 0;
}

int ffvt_host_open(FFVTHost* host, AVDictionary** options) {
  if (host == nullptr || host->opened) return AVERROR(EINVAL);
  int ret = 0;
  if (options != nullptr && *options != nullptr) {
    // Each av_opt_set_dict leaves in the dictionary only the entries it did not recognise, so the
    // codec's private options get what the context did not take.
    ret = av_opt_set_dict(host->avctx, options);
    if (ret >= 0 && host->avctx->priv_data && host->codec->priv_class)
      ret = av_opt_set_dict(host->avctx->priv_data, options);
    if (ret < 0) return ret;
  }
  if (!IsEncoder(host->codec)) {
    // Filters are built from the context's parameters before init runs, so the caller has to set
    // the extradata ahead of opening.
    ret = SetUpFilters(host);
    if (ret < 0) return ret;
  }
  ret = host->codec->init ? host->codec->init(host->avctx) : 0;
  if (ret < 0) {
    if ((host->codec->caps_internal & FFVT_CODEC_CAP_INIT_CLEANUP) && host->codec->close) host->codec->close(host->avctx);
    return ret;
  }
  host->opened = true;
  return 0;
}

static void Enqueue(FFVTHost* host, AVPacket* filtered) {
  AVPacket* p = av_packet_alloc();
  if (p == nullptr) return;
  av_packet_move_ref(p, filtered);
  host->queue.push_back(p);
}

int ffvt_host_send_packet(FFVTHost* host, const AVPacket* packet) {
  if (host == nullptr || !host->opened || IsEncoder(host->codec)) return AVERROR(EINVAL);
  if (host->input_ended) return AVERROR_EOF;
  const bool end = packet == nullptr || (packet->size == 0 && packet->data == nullptr);
  // The limit is tested before filtering, so a filter that splits packets can take the queue past
  // 16. An end marker is accepted even when the queue is full.
  if (!end && host->queue.size() >= kMaxQueuedPackets) return AVERROR(EAGAIN);
  AVPacket* copy = nullptr;
  if (!end) {
    copy = av_packet_alloc();
    if (copy == nullptr || av_packet_ref(copy, packet) < 0) {
      av_packet_free(&copy);
      return AVERROR(ENOMEM);
    }
  }
  if (host->bsf == nullptr) {
    if (copy != nullptr) host->queue.push_back(copy);
  } else {
    // A null copy tells the filter that input has ended, so the loop below also collects what it
    // held back. On success the filter takes over the reference and only the empty packet is freed
    // here.
    int ret = av_bsf_send_packet(host->bsf, copy);
    av_packet_free(&copy);
    if (ret < 0) return ret;
    AVPacket* out = av_packet_alloc();
    while (out != nullptr && av_bsf_receive_packet(host->bsf, out) == 0) Enqueue(host, out);
    av_packet_free(&out);
  }
  if (end) host->input_ended = true;
  return 0;
}

int ffvt_decode_get_packet(AVCodecContext* avctx, AVPacket* packet) {
  auto* host = static_cast<FFVTHost*>(avctx ? avctx->opaque : nullptr);
  if (host == nullptr) return AVERROR_BUG;
  if (host->queue.empty()) return host->input_ended ? AVERROR_EOF : AVERROR(EAGAIN);
  AVPacket* p = host->queue.front();
  host->queue.pop_front();
  av_packet_move_ref(packet, p);
  av_packet_free(&p);
  return 0;
}

int ffvt_host_receive_frame(FFVTHost* host, AVFrame* frame) {
  if (host == nullptr || !host->opened || host->codec->receive_frame == nullptr) return AVERROR(EINVAL);
  return host->codec->receive_frame(host->avctx, frame);
}

static void ClearQueue(FFVTHost* host) {
  for (AVPacket* p : host->queue) av_packet_free(&p);
  host->queue.clear();
}

void ffvt_host_flush(FFVTHost* host) {
  if (host == nullptr || !host->opened) return;
  // Waiting packets are dropped and input_ended is cleared, so a decoder that reached the end can
  // be fed again without reopening.
  ClearQueue(host);
  if (host->bsf) av_bsf_flush(host->bsf);
  host->input_ended = false;
  if (host->codec->flush) host->codec->flush(host->avctx);
}

int ffvt_alloc_packet(AVCodecContext*, AVPacket* packet, int64_t size) {
  // av_new_packet adds the padding to an int size, so the largest size accepted is INT_MAX less
  // that padding.
  if (size < 0 || size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return AVERROR(EINVAL);
  av_packet_unref(packet);
  return av_new_packet(packet, static_cast<int>(size));
}

int ffvt_host_encode(FFVTHost* host, AVPacket* packet, const AVFrame* frame, int* got_packet) {
  if (host == nullptr || !host->opened || !IsEncoder(host->codec) || got_packet == nullptr) return AVERROR(EINVAL);
  *got_packet = 0;
  return host->codec->encode2(host->avctx, packet, frame, got_packet);
}

void ffvt_host_free(FFVTHost** hostp) {
  if (hostp == nullptr || *hostp == nullptr) return;
  FFVTHost* host = *hostp;
  // The codec closes first, while its private data and context still exist. Option values are then
  // released before the block that holds them.
  if (host->opened && host->codec->close) host->codec->close(host->avctx);
  ClearQueue(host);
  av_bsf_free(&host->bsf);
  if (host->avctx->priv_data && host->codec->priv_class) av_opt_free(host->avctx->priv_data);
  av_freep(&host->avctx->priv_data);
  avcodec_free_context(&host->avctx);
  delete host;
  *hostp = nullptr;
}
