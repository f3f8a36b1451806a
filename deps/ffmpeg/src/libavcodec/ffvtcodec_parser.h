#pragma once

// Picture-order parsers of H.264 and HEVC access units: picture type, key
// flag, picture order count and, for HEVC, whether a leading picture is to
// be skipped after a random access. One parser per decoder, fed with each
// access unit in Annex B form.

#include <cstdint>

struct AVCodecContext;

struct FFVTCodecParser {
  AVCodecContext* avctx;  // private copy of the decoder's parameters
  void* priv_data;        // the codec's own state
  int pict_type;
  int repeat_pict;
  int key_frame;
  int field_order;
  int picture_structure;
  int output_picture_number;
  int width, height;
  int coded_width, coded_height;
  int format;
  int skip;
};

// Null when an allocation fails.
FFVTCodecParser* ffvtcodec_h264_parser_alloc(AVCodecContext* avctx);
FFVTCodecParser* ffvtcodec_hevc_parser_alloc(AVCodecContext* avctx);

// 0 when a slice was parsed, a negative error otherwise.
int ffvtcodec_h264_parse(FFVTCodecParser* parser, const uint8_t* buf, int buf_size);
// 1 when a slice was parsed and is to be decoded, 0 when the picture is
// skipped or the unit ends a sequence, a negative error otherwise.
int ffvtcodec_hevc_parse(FFVTCodecParser* parser, const uint8_t* buf, int buf_size);

void* ffvtcodec_h264_context(FFVTCodecParser* parser);
void* ffvtcodec_hevc_context(FFVTCodecParser* parser);
void ffvtcodec_hevc_flush(FFVTCodecParser* parser);

void ffvtcodec_h264_parser_free(FFVTCodecParser** parser);
void ffvtcodec_hevc_parser_free(FFVTCodecParser** parser);
