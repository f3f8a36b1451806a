#pragma once

// Byte-level routines of the asynchronous decoders' session set-up: the
// Annex B start-code scan, removal of emulation-prevention bytes, the
// classification of session status codes, and the avcC and hvcC decoder
// configuration records built from the stream's parameter sets.

#include <cstdint>
#include <vector>

// The first start code at or after p that leaves at least one byte after
// it, one byte earlier when it is a four-byte start code; end when none.
const uint8_t* vt_avc_find_startcode(const uint8_t* p, const uint8_t* end);

// Copies src into a new buffer (av_malloc, len + 4 bytes) without the 03
// bytes that follow two zero bytes; 0, or AVERROR(ENOMEM).
int annexb_data_unescape(const uint8_t* src, int len, uint8_t** out, int* out_len);

// Session states a status maps to.
enum VTSessionKind { kVTSessionHealthy = 0, kVTSessionPixelTransfer = 20, kVTSessionRestart = 21, kVTSessionFatal = 22 };

// 0 for status 0; otherwise logs the status, stores its kind and returns
// AVERROR_EXTERNAL.
int HandleVTStatus(void* log_ctx, int32_t status, int* kind);

// The AVC decoder configuration record of H.264 extradata (an avcC record,
// used as it is, or Annex B parameter sets). The parameter sets go into the
// record exactly as they stand in the stream. 0 with the record, or a
// negative error and no record.
int videotoolboxasync_build_avcc(void* log_ctx, const uint8_t* extradata, int size, std::vector<uint8_t>* record);

// The HEVC decoder configuration record of HEVC extradata (hvcC or Annex B).
int videotoolboxasync_build_hvcc(void* log_ctx, const uint8_t* extradata, int size, std::vector<uint8_t>* record);
