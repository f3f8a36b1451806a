#pragma once

// The host of the session-backed codecs. The system's libavcodec lets no
// outside codec join its codec list, so these codecs have a list, records
// and a send/receive driver of their own: a codec is found by name, opened
// on an ordinary AVCodecContext with its options, fed packets through its
// bitstream filter and a packet queue, and asked for frames or packets.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

struct FFVTCodec {
  const char* name;
  const char* long_name;
  AVMediaType type;
  AVCodecID id;
  int capabilities;  // AV_CODEC_CAP_*
  const AVClass* priv_class;
  int priv_data_size;
  int (*init)(AVCodecContext* avctx);
  int (*close)(AVCodecContext* avctx);
  // Decoders.
  int (*receive_frame)(AVCodecContext* avctx, AVFrame* frame);
  void (*flush)(AVCodecContext* avctx);
  // Encoders.
  int (*encode2)(AVCodecContext* avctx, AVPacket* pkt, const AVFrame* frame, int* got_packet);
  const char* bsfs;                    // comma-separated bitstream filters applied to input packets
  const AVPixelFormat* pix_fmts;       // encoders, ends with AV_PIX_FMT_NONE
  const AVCodecHWConfig* hw_configs;   // ends with an entry of AV_PIX_FMT_NONE
  const char* wrapper_name;
  int max_lowres;
  int caps_internal;
};

// Internal capabilities.
constexpr int FFVT_CODEC_CAP_INIT_THREADSAFE = 1 << 0;
constexpr int FFVT_CODEC_CAP_INIT_CLEANUP = 1 << 1;  // close runs after a failed init
constexpr int FFVT_CODEC_CAP_SETS_PKT_DTS = 1 << 2;

// The lookup and the driver are what a user of the codecs calls; libcamfx
// exports them.
#define FFVT_API __attribute__((visibility("default")))

// The codecs in list order, decoders first; null after the last.
FFVT_API const FFVTCodec* ffvt_codec_iterate(void** opaque);
FFVT_API const FFVTCodec* ffvt_find_decoder_by_name(const char* name);
FFVT_API const FFVTCodec* ffvt_find_encoder_by_name(const char* name);

struct FFVTHost;

// A codec context ready to be given parameters (width, height, extradata,
// time base...) before ffvt_host_open. The host owns it.
FFVT_API FFVTHost* ffvt_host_alloc(const FFVTCodec* codec);
FFVT_API AVCodecContext* ffvt_host_context(FFVTHost* host);
// Applies the options (entries it used are taken out of the dictionary),
// sets up the bitstream filters and initialises the codec.
FFVT_API int ffvt_host_open(FFVTHost* host, AVDictionary** options);
// Decoding. A null packet ends the input. AVERROR(EAGAIN) when frames must
// be received before more input is taken.
FFVT_API int ffvt_host_send_packet(FFVTHost* host, const AVPacket* packet);
FFVT_API int ffvt_host_receive_frame(FFVTHost* host, AVFrame* frame);
FFVT_API void ffvt_host_flush(FFVTHost* host);
// Encoding: one call per frame, a null frame drains.
FFVT_API int ffvt_host_encode(FFVTHost* host, AVPacket* packet, const AVFrame* frame, int* got_packet);
FFVT_API void ffvt_host_free(FFVTHost** host);

// For the codecs: the next filtered input packet; AVERROR(EAGAIN) when none
// waits, AVERROR_EOF once the input has ended and every packet was taken.
int ffvt_decode_get_packet(AVCodecContext* avctx, AVPacket* packet);
// For encoders: a packet of size bytes.
int ffvt_alloc_packet(AVCodecContext* avctx, AVPacket* packet, int64_t size);
