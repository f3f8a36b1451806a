/*
 * Plain structs laid out in file order: 12, 24 and 8 bytes make 44, and with each field on its
 * natural alignment no padding comes between them. Reordering or resizing a field would break that
 * match.
 */
#pragma once

// The pieces of the canonical 44-byte PCM header.

#include <cstdint>

#include "Utils/camfx_api.h"

namespace wave {

struct RIFFHeader {
  char chunk_id[4];
  uint32_t chunk_size;
  char format[4];
};

struct FMTHeader {
  char sub_chunk_1_id[4];
  uint32_t sub_chunk_1_size;
  uint16_t audio_format;
  uint16_t num_channel;
  uint32_t sample_rate;
  uint32_t byte_rate;
  uint16_t byte_per_block;
  uint16_t bits_per_sample;
};

struct DataHeader {
  char sub_chunk_2_id[4];
  uint32_t sub_chunk_2_size;
};

struct WAVEHeader {
  RIFFHeader riff;
  FMTHeader fmt;
  DataHeader data;
};

CAMFX_API RIFFHeader MakeRIFFHeader();
CAMFX_API FMTHeader MakeFMTHeader();
CAMFX_API DataHeader MakeDataHeader();
CAMFX_API WAVEHeader MakeWAVEHeader();

}  // namespace wave
